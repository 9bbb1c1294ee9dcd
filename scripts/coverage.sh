#!/usr/bin/env bash
# The line coverage that the fuzz corpus reaches: builds the fuzz target with clang's source
# coverage (-fprofile-instr-generate -fcoverage-mapping) in its own folder, replays
# fuzz/regression, the seeds and the fuzzer's corpus through it, and prints with llvm-profdata
# and llvm-cov the line coverage of src/, of the check (tools/filecheck) and of the repair
# (tools/repair), each on its own (src/ also without its platform layer, and without what only
# registration runs), with the lines never reached in each named by function.
# Not part of the test command.
#
#   scripts/coverage.sh [--functions N] [FOLDER_OR_FILE...]
#
# The inputs are fuzz/regression, the seeds made by the seed generator, and FUZZ_BUILD's
# (default build/fuzz) seeds/ and corpus/ when scripts/fuzz.sh has made them, then any
# folders or files given. --functions N lists at most N functions with unreached lines per
# area (all by default). COVERAGE_BUILD names the build folder (default build/coverage); its report.txt
# keeps the last report.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

limit=0
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --functions) limit=$2; shift 2 ;;
    -*) echo "usage: scripts/coverage.sh [--functions N] [FOLDER_OR_FILE...]" >&2; exit 2 ;;
    *) extra+=("$1"); shift ;;
  esac
done

# Debian's llvm-14 puts its tools here; a plain llvm-cov on the path is taken otherwise.
llvm_bin=/usr/lib/llvm-14/bin
[ -x "$llvm_bin/llvm-cov" ] || llvm_bin=$(dirname "$(command -v llvm-cov || echo /none/llvm-cov)")
for tool in llvm-cov llvm-profdata llvm-cxxfilt; do
  if [ ! -x "$llvm_bin/$tool" ]; then
    echo "coverage: no $tool (scripts/setup.sh installs llvm-14)" >&2
    exit 2
  fi
done

build=${COVERAGE_BUILD:-$root/build/coverage}
fuzz_build=${FUZZ_BUILD:-$root/build/fuzz}
logs="$build/logs"
profiles="$build/profiles"
# A failing input's crash file goes there, not into the folder the script was started from.
mkdir -p "$logs" "$build/artifacts"
build_jobs=$(nproc)
[ "$build_jobs" -gt 4 ] && build_jobs=4

echo "== build the fuzz target with source coverage"
flags="-fprofile-instr-generate -fcoverage-mapping"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build/linux" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAVI_FUZZ=ON -DAVI_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$logs/configure.log" 2>&1 ||
  ! cmake --build "$build/linux" -j "$build_jobs" --target avi_fuzzer avi_fuzz_seeds \
    >"$logs/build.log" 2>&1; then
  grep -E 'error' "$logs/configure.log" "$logs/build.log" | head -20
  echo "coverage: the fuzz target does not build (logs in $logs)" >&2
  exit 2
fi
fuzzer="$build/linux/fuzz/avi_fuzzer"

seeds="$build/seeds"
rm -rf "$seeds" "$profiles"
mkdir -p "$seeds" "$profiles"
# The generator is built with coverage too: its profile goes nowhere it would be counted.
LLVM_PROFILE_FILE=/dev/null "$build/linux/fuzz/avi_fuzz_seeds" "$seeds" >/dev/null || exit 2
inputs=("$root/fuzz/regression" "$seeds")
for folder in "$fuzz_build/seeds" "$fuzz_build/corpus"; do
  [ -d "$folder" ] && inputs+=("$folder")
done
inputs+=("${extra[@]}")

echo "== replay: ${inputs[*]}"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One process for all; an input that aborts takes its profile with it, so then every input
# runs in a process of its own and the ones that fail are named.
if ! LLVM_PROFILE_FILE="$profiles/all-%p.profraw" "$fuzzer" -runs=0 \
  -artifact_prefix="$build/artifacts/" "${inputs[@]}" \
  >"$logs/replay.log" 2>&1; then
  rm -f "$profiles"/*.profraw
  echo "an input fails: replaying one input a process"
  n=0
  while IFS= read -r input; do
    n=$((n + 1))
    if LLVM_PROFILE_FILE="$profiles/one-$n.profraw" "$fuzzer" -artifact_prefix="$build/artifacts/" "$input" \
      >"$logs/replay-one.log" 2>&1; then
      continue
    fi
    # An input that breaks a promise of the repair (an open finding in fuzz/findings, whose
    # inputs the timed run grows while they stay open) still counts for the parser and the
    # check: it runs again without the repair mode.
    if AVI_FUZZ_NO_REPAIR=1 LLVM_PROFILE_FILE="$profiles/one-$n.profraw" "$fuzzer" \
      -artifact_prefix="$build/artifacts/" "$input" \
      >"$logs/replay-one.log" 2>&1; then
      echo "  fails in the repair, counted without it: $input"
    else
      echo "  fails, not counted: $input"
    fi
  done < <(find "${inputs[@]}" -type f ! -name '*.md' | sort)
fi
if ! compgen -G "$profiles/*.profraw" >/dev/null; then
  echo "coverage: no profile written" >&2
  exit 2
fi
"$llvm_bin/llvm-profdata" merge -sparse "$profiles"/*.profraw -o "$build/merged.profdata" || exit 2
"$llvm_bin/llvm-cov" export "$fuzzer" -instr-profile="$build/merged.profdata" \
  >"$build/coverage.json" || exit 2

# The official line counts, file by file, for naming the lines never reached by function.
"$llvm_bin/llvm-cov" show "$fuzzer" -instr-profile="$build/merged.profdata" \
  -show-instantiations=false -use-color=false "$root/src" "$root/tools/filecheck" \
  "$root/tools/repair" >"$build/lines.txt" 2>/dev/null || exit 2

# Lines and unreached functions per area, from the exported data.
python3 - "$build/coverage.json" "$root" "$limit" "$llvm_bin/llvm-cxxfilt" "$build/lines.txt" <<'PYTHON' |
import json
import re
import subprocess
import sys

data = json.load(open(sys.argv[1]))["data"][0]
root = sys.argv[2].rstrip("/") + "/"
limit = int(sys.argv[3])
areas = [("src/", "src"), ("tools/filecheck/", "the check (tools/filecheck)"),
         ("tools/repair/", "the repair (tools/repair)")]
# What only registration (DllRegisterServer, DllUnregisterServer) or the Windows loader
# (DllMain) runs: the registry's Linux stand-in, the writing of the keys, the module's file
# name, the thread locale and the Win32 error codes that registration alone uses. No host path
# reaches them: the fuzz target's registration path does, over the registry stand-in, and the
# share without them counts only those of them that no input reached.
registration_files = ("src/module/registration.cpp", "src/platform/posix/registry.cpp")
registration_functions = {
    "src/module/module_entry.cpp": ("DllRegisterServer", "DllUnregisterServer"),
    "src/platform/posix/module.cpp": ("GetModuleFileNameW", "(anonymous namespace)::ModulePath",
                                      "(anonymous namespace)::ExecutablePath",
                                      "(anonymous namespace)::ExecutableBase",
                                      "(anonymous namespace)::Utf16FromFileName"),
    "src/platform/posix/kernel.cpp": ("GetThreadLocale", "SetThreadLocale",
                                      "DisableThreadLibraryCalls"),
    "src/platform/posix/win_errors.h": ("MAKE_HRESULT", "HRESULT_CODE", "HRESULT_FACILITY",
                                        "HRESULT_FROM_WIN32"),
}


def registration_only(file, name):
    if file in registration_files:
        return True
    return any(name == f or name.startswith(f + "(") for f in registration_functions.get(file, ()))


def area_of(path):
    if not path.startswith(root):
        return None
    relative = path[len(root):]
    for prefix, _ in areas:
        if relative.startswith(prefix):
            return prefix
    return None


def share(covered, count):
    return 100.0 * covered / count if count else 0.0


lines = {prefix: [0, 0] for prefix, _ in areas}
# src/platform/ is the stand-in for Windows on Linux (registry, VARIANTs, module loading), much
# of which no host path reaches: src/ is also given without it, and without registration.
parser_lines = [0, 0]
unregistered_lines = [0, 0]
for f in data["files"]:
    prefix = area_of(f["filename"])
    if prefix:
        summary = f["summary"]["lines"]
        relative = f["filename"][len(root):]
        lines[prefix][0] += summary["covered"]
        lines[prefix][1] += summary["count"]
        if prefix == "src/" and not relative.startswith("src/platform/"):
            parser_lines[0] += summary["covered"]
            parser_lines[1] += summary["count"]
        if prefix == "src/":
            unregistered_lines[0] += summary["covered"]
            unregistered_lines[1] += summary["count"]

# Lines with a count of 0, per file, as llvm-cov shows them.
zero_lines = {}
current = None
for line in open(sys.argv[5], errors="replace"):
    if line.startswith("/") and line.rstrip().endswith(":"):
        current = line.rstrip()[:-1]
        zero_lines[current] = set()
        continue
    match = re.match(r"^ *(\d+)\| *0\|", line)
    if match and current:
        zero_lines[current].add(int(match.group(1)))

# A function counts as reached when any of its instances ran (templates, inline copies); its
# span is its first region's lines.
reached = {}
where = {}
spans = {}
for fn in data["functions"]:
    if not fn["filenames"] or not fn["regions"]:
        continue
    prefix = area_of(fn["filenames"][0])
    if not prefix:
        continue
    key = (prefix, fn["name"])
    reached[key] = reached.get(key, False) or fn["count"] > 0
    where[key] = fn["filenames"][0]
    first = fn["regions"][0]
    spans[key] = (first[0], first[2])
names = sorted(reached)
demangled = subprocess.run([sys.argv[4]], input="\n".join(n for _, n in names),
                           capture_output=True, text=True).stdout.splitlines() if names else []
readable = dict(zip(names, demangled)) if len(demangled) == len(names) else {}

# Each line never reached goes to the smallest function span that holds it.
unreached = {}
for key in names:
    zeros = zero_lines.get(where[key], set())
    low, high = spans[key]
    unreached[key] = {n for n in zeros if low <= n <= high}
for key in names:
    low, high = spans[key]
    for other in names:
        if other == key or where[other] != where[key]:
            continue
        olow, ohigh = spans[other]
        if low <= olow and ohigh <= high and (olow, ohigh) != (low, high):
            unreached[key] -= set(range(olow, ohigh + 1))

# Instances of one template share their lines: one row for them all.
rows_of = {prefix: {} for prefix, _ in areas}
for key in names:
    if not unreached[key]:
        continue
    file = where[key][len(root):]
    name = readable.get(key, key[1])
    # A function of one file only carries its file's name in front.
    own = file.rsplit("/", 1)[-1] + ":"
    name = name[len(own):] if name.startswith(own) else name
    low, high = spans[key]
    row = rows_of[key[0]].setdefault((file, low, high), {"names": [], "lines": set(),
                                                         "reached": False})
    row["names"].append(name)
    row["lines"] |= unreached[key]
    row["reached"] = row["reached"] or reached[key]
for (file, low, high), row in rows_of["src/"].items():
    if not row["reached"] and any(registration_only(file, n) for n in row["names"]):
        unregistered_lines[1] -= len(row["lines"])

for prefix, title in areas:
    covered, count = lines[prefix]
    print(f"{title}: {share(covered, count):.1f}% of lines ({covered} of {count})")
    if prefix == "src/":
        covered, count = parser_lines
        print(f"  src/ without platform/: {share(covered, count):.1f}% of lines "
              f"({covered} of {count})")
        covered, count = unregistered_lines
        print(f"  src/ without what only registration or the Windows loader runs: "
              f"{share(covered, count):.1f}% of lines ({covered} of {count})")
for prefix, title in areas:
    rows = []
    for (file, low, high), row in rows_of[prefix].items():
        name = row["names"][0]
        if len(row["names"]) > 1:
            name += f" (and {len(row['names']) - 1} more instances)"
        state = "partly" if row["reached"] else "never reached"
        if state != "partly" and prefix == "src/" and registration_only(file, row["names"][0]):
            state = "registration"
        rows.append((file, low, name, len(row["lines"]), state))
    rows.sort()
    total = sum(r[3] for r in rows)
    never = sum(1 for r in rows if r[4] != "partly")
    print(f"\nlines never reached in {title}: {total}, in {len(rows)} functions "
          f"({never} never reached at all)")
    shown = rows if limit <= 0 else rows[:limit]
    for file, low, name, count, state in shown:
        note = {"partly": "", "never reached": " (never reached)",
                "registration": " (never reached: registration or the Windows loader only)"}
        print(f"  {file}:{low}: {name}: {count} lines{note[state]}")
    if len(shown) < len(rows):
        print(f"  ... and {len(rows) - len(shown)} more")
PYTHON
  tee "$build/report.txt"
