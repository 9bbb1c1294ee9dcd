#!/usr/bin/env bash
# The line coverage that the fuzz corpus reaches: builds the fuzz target with clang's source
# coverage (-fprofile-instr-generate -fcoverage-mapping) in its own folder, replays
# fuzz/regression, the seeds and the fuzzer's corpus through it, and prints with llvm-profdata
# and llvm-cov the line coverage of src/, of the check (tools/filecheck) and of the repair
# (tools/repair), each on its own (src/ also without its platform layer), with the functions
# never reached in each by name.
# Not part of the test command.
#
#   scripts/coverage.sh [--functions N] [FOLDER_OR_FILE...]
#
# The inputs are fuzz/regression, the seeds made by the seed generator, and FUZZ_BUILD's
# (default build/fuzz) seeds/ and corpus/ when scripts/fuzz.sh has made them, then any
# folders or files given. --functions N lists at most N unreached functions per area (all by
# default). COVERAGE_BUILD names the build folder (default build/coverage); its report.txt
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
mkdir -p "$logs"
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
if ! LLVM_PROFILE_FILE="$profiles/all-%p.profraw" "$fuzzer" -runs=0 "${inputs[@]}" \
  >"$logs/replay.log" 2>&1; then
  rm -f "$profiles"/*.profraw
  echo "an input fails: replaying one input a process"
  n=0
  while IFS= read -r input; do
    n=$((n + 1))
    if ! LLVM_PROFILE_FILE="$profiles/one-$n.profraw" "$fuzzer" "$input" \
      >"$logs/replay-one.log" 2>&1; then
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

# Lines and unreached functions per area, from the exported data.
python3 - "$build/coverage.json" "$root" "$limit" "$llvm_bin/llvm-cxxfilt" <<'EOF' |
import json
import subprocess
import sys

data = json.load(open(sys.argv[1]))["data"][0]
root = sys.argv[2].rstrip("/") + "/"
limit = int(sys.argv[3])
areas = [("src/", "src"), ("tools/filecheck/", "the check (tools/filecheck)"),
         ("tools/repair/", "the repair (tools/repair)")]


def area_of(path):
    if not path.startswith(root):
        return None
    relative = path[len(root):]
    for prefix, _ in areas:
        if relative.startswith(prefix):
            return prefix
    return None


lines = {prefix: [0, 0] for prefix, _ in areas}
# src/platform/ is the stand-in for Windows on Linux (registry, VARIANTs, module loading), much
# of which no host path reaches: src/ is also given without it.
parser_lines = [0, 0]
for f in data["files"]:
    prefix = area_of(f["filename"])
    if prefix:
        summary = f["summary"]["lines"]
        lines[prefix][0] += summary["covered"]
        lines[prefix][1] += summary["count"]
        if prefix == "src/" and not f["filename"][len(root):].startswith("src/platform/"):
            parser_lines[0] += summary["covered"]
            parser_lines[1] += summary["count"]

# A function counts as reached when any of its instances ran (templates, inline copies).
reached = {}
where = {}
for fn in data["functions"]:
    if not fn["filenames"]:
        continue
    prefix = area_of(fn["filenames"][0])
    if not prefix:
        continue
    key = (prefix, fn["name"])
    reached[key] = reached.get(key, False) or fn["count"] > 0
    where[key] = fn["filenames"][0][len(root):]
never = sorted(key for key, ran in reached.items() if not ran)
names = [name for _, name in never]
demangled = subprocess.run([sys.argv[4]], input="\n".join(names), capture_output=True,
                           text=True).stdout.splitlines() if names else []
readable = dict(zip(never, demangled)) if len(demangled) == len(never) else {}

for prefix, title in areas:
    covered, count = lines[prefix]
    share = 100.0 * covered / count if count else 0.0
    print(f"{title}: {share:.1f}% of lines ({covered} of {count})")
    if prefix == "src/":
        covered, count = parser_lines
        share = 100.0 * covered / count if count else 0.0
        print(f"  src/ without platform/: {share:.1f}% of lines ({covered} of {count})")
for prefix, title in areas:
    missing = [(where[k], readable.get(k, k[1])) for k in never if k[0] == prefix]
    missing.sort()
    print(f"\nnever reached in {title}: {len(missing)} functions")
    shown = missing if limit <= 0 else missing[:limit]
    for file, name in shown:
        # A function of one file only carries its file's name in front.
        own = file.rsplit("/", 1)[-1] + ":"
        print(f"  {file}: {name[len(own):] if name.startswith(own) else name}")
    if len(shown) < len(missing):
        print(f"  ... and {len(missing) - len(shown)} more")
EOF
  tee "$build/report.txt"
