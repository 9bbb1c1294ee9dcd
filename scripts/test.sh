#!/usr/bin/env bash
# Checks that the includes of src/ point down its layers (src/LAYERS), builds everything for
# both targets and runs every test: Linux under AddressSanitizer and
# UndefinedBehaviorSanitizer, 32-bit Windows under Wine, the thread tests under
# ThreadSanitizer, the fuzzer's regression inputs and a bounded fuzzing run (replayed on
# Windows too), memcheck over aviprobe and a quick run of the benchmark. Ends with one line
# "tests: N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" || { echo "setup failed"; exit 1; }

build="$root/build"
jobs=$(nproc)
logs="$build/logs"
mkdir -p "$logs"
passed=0
failed=0
problems=()

step() { printf '\n== %s\n' "$*"; }

configure_and_build() {  # name, cmake args... (targets in $targets, all when empty)
  local name=$1
  shift
  step "build $name"
  if ! cmake -S "$root" -B "$build/$name" -G Ninja "$@" >"$logs/$name-configure.log" 2>&1; then
    cat "$logs/$name-configure.log"
    problems+=("$name: configure failed")
    return 1
  fi
  local target_args=()
  for t in ${targets:-}; do target_args+=(--target "$t"); done
  if ! cmake --build "$build/$name" -j "$jobs" "${target_args[@]}" >"$logs/$name-build.log" 2>&1; then
    grep -E 'error|Error' "$logs/$name-build.log" | head -40
    problems+=("$name: build failed")
    return 1
  fi
}

# Runs a GoogleTest program and adds its counts; a program that dies before its summary
# counts as one failure.
run_gtest() {  # label, command...
  local label=$1
  shift
  local log="$logs/$label.log"
  step "test $label"
  "$@" --gtest_color=no >"$log" 2>&1 </dev/null
  local rc=$?
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -1)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
    tail -30 "$log"
    problems+=("$label: exited with $rc before reporting")
  fi
  grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sort -u
  echo "$label: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
}

# Runs a script whose last line reads "name: N passed, N failed" and adds its counts.
run_counted() {  # label, command...
  local label=$1
  shift
  local log="$logs/$label.log"
  step "test $label"
  "$@" >"$log" 2>&1 </dev/null
  local rc=$?
  local line p f
  line=$(grep -E '[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  p=$(echo "$line" | sed -n 's/.* \([0-9]*\) passed.*/\1/p')
  f=$(echo "$line" | sed -n 's/.* \([0-9]*\) failed.*/\1/p')
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
    problems+=("$label: exited with $rc")
  fi
  if [ "$f" -ne 0 ]; then tail -30 "$log"; fi
  echo "$label: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
}

step "format"
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror >"$logs/format.log" 2>&1; then
  head -20 "$logs/format.log"
  problems+=("clang-format: files are not formatted")
  failed=$((failed + 1))
fi

# Includes point down only: each file of src/ against the layers of src/LAYERS.
run_counted include-order "$root/scripts/check-includes.sh"

# Writes a folder of media once, for both targets' tests, and names it in an environment
# variable; a generation that fails counts as one failure.
make_media() {  # name, script, variable
  local name=$1 script=$2 variable=$3
  step "$name"
  if "$root/scripts/$script" "$build/${name// /-}" >"$logs/${name// /-}.log" 2>&1; then
    export "$variable=$build/${name// /-}"
  else
    tail -20 "$logs/${name// /-}.log"
    problems+=("$name: generation failed")
    failed=$((failed + 1))
  fi
}
# Files made by FFmpeg, with what ffprobe reports of them.
make_media "test media" make-test-media.sh AVI_TEST_MEDIA
# Real files of FFmpeg, GStreamer, MEncoder and dvgrab damaged every way, with a manifest of
# where, for the aviprobe tests.
make_media "damaged media" make-damaged-media.sh AVI_DAMAGED_MEDIA
# One short file per codec by FFmpeg, with its video packets' flags, for the keyframe rules.
make_media "codec media" make-codec-media.sh AVI_CODEC_MEDIA
# Real files of the same writers and more codecs, damaged every way avirepair mends, with what
# each writer wrote and which packets a repair keeps, for the repair tests.
make_media "repair media" make-repair-media.sh AVI_REPAIR_MEDIA

if configure_and_build linux-asan -DCMAKE_BUILD_TYPE=Debug -DAVI_SANITIZE=ON; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
  run_gtest linux "$build/linux-asan/unit_tests"
  run_gtest linux-module "$build/linux-asan/module_tests"
  run_gtest linux-aviprobe "$build/linux-asan/aviprobe_tests"
  # Each output's size and CRC-32, kept for the comparison of both targets' bytes below.
  rm -rf "$build/repair-records" && mkdir -p "$build/repair-records/linux" "$build/repair-records/win32"
  AVIREPAIR_RECORD_DIR="$build/repair-records/linux" run_gtest linux-repair \
    "$build/linux-asan/repair_tests"
  unset ASAN_OPTIONS UBSAN_OPTIONS
  # FFmpeg reads every repaired file without a word.
  run_counted repair-ffmpeg-reads "$root/tests/repair/ffmpeg_reads_repaired.sh" \
    "$build/linux-asan/avirepair" "$build/repair-media"
else
  failed=$((failed + 1))
fi

# The fuzzer's replay program is built with the rest, for the replay under Wine below.
if configure_and_build win32 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DAVI_FUZZ_REPLAY=ON; then
  # shellcheck source=wine-env.sh
  . "$root/scripts/wine-env.sh"
  run_gtest win32 wine "$build/win32/unit_tests.exe"
  run_gtest win32-module wine "$build/win32/module_tests.exe"
  run_counted win32-registration "$root/scripts/wine-module-test.sh" "$build/win32"
  run_gtest win32-aviprobe wine "$build/win32/aviprobe_tests.exe"
  AVIREPAIR_RECORD_DIR="$build/repair-records/win32" run_gtest win32-repair wine \
    "$build/win32/repair_tests.exe"
  # aviprobe writes the same JSON on both targets.
  run_counted aviprobe-same-json "$root/tests/aviprobe/same_json_on_both_targets.sh" \
    "$build/linux-asan" "$build/win32"
  # avirepair writes the same bytes on both targets: the records of the two runs above.
  run_counted repair-same-bytes "$root/tests/repair/same_bytes_on_both_targets.sh" \
    --records "$build/repair-records/linux" "$build/repair-records/win32"
  wine_cleanup
  # Both targets' aviprobe against FFmpeg's reading of the same files.
  run_counted conformance "$root/tests/conformance/run.sh" "$build/linux-asan" "$build/win32"
else
  failed=$((failed + 1))
fi

# aviprobe writes the same document with its read-ahead source as with one read per call, on
# both targets, over the test media and the conformance corpus.
if [ -x "$build/linux-asan/aviprobe" ]; then
  run_counted linux-same-packets "$root/tests/aviprobe/same_packets_both_sources.sh" \
    "$build/linux-asan/aviprobe" "$build/test-media" "$build/linux-asan/conformance-corpus"
fi
# The README's recipe for checking a collection in shards, with one cache each, merged.
if [ -x "$build/linux-asan/aviprobe" ]; then
  run_counted shard-recipe "$root/tests/aviprobe/shard_recipe.sh" "$build/linux-asan/aviprobe" \
    "$build/test-media" "$build/damaged-media"
fi
if [ -f "$build/win32/aviprobe.exe" ]; then
  # shellcheck source=wine-env.sh
  . "$root/scripts/wine-env.sh"
  run_counted win32-same-packets "$root/tests/aviprobe/same_packets_both_sources.sh" \
    "wine $build/win32/aviprobe.exe" "$build/test-media" "$build/linux-asan/conformance-corpus"
  wine_cleanup
fi

# The tests that run threads against one parser, under ThreadSanitizer.
if targets=unit_tests configure_and_build linux-tsan -DCMAKE_BUILD_TYPE=Debug -DAVI_TSAN=ON; then
  TSAN_OPTIONS=halt_on_error=1 run_gtest linux-tsan "$build/linux-tsan/unit_tests" \
    --gtest_filter='*Thread*:*Concurren*:*Race*'
else
  failed=$((failed + 1))
fi

# The fuzzer: every input that once failed, then two minutes of fuzzing seeded from the
# fixtures and both media folders; the regression inputs, seeds and corpus are then replayed
# through avi.dll on 32-bit Windows, where every crafted size meets 32-bit arithmetic.
run_counted fuzz "$root/scripts/fuzz.sh" 120 --media "$build/test-media" \
  --media "$build/linux-asan/conformance-corpus" --win32-build "$build/win32"

# A plain Release build: memcheck cannot run sanitized programs, and the benchmark's quick run
# (small files, one repetition; it fails only when the parser does) uses the same build.
if targets="aviprobe avi_bench avi_bench_gen" configure_and_build linux-release \
  -DCMAKE_BUILD_TYPE=Release -DAVI_BUILD_TESTS=OFF -DAVI_BENCH=ON; then
  run_counted valgrind "$root/scripts/valgrind-check.sh" "$build/linux-release" \
    "$build/test-media" "$build/linux-asan/conformance-corpus"
  BENCH_BUILD="$build/linux-release" run_counted bench-quick "$root/scripts/bench.sh" --quick
else
  failed=$((failed + 1))
fi

# The packages of scripts/package.sh, made from the two Release builds above, each used from a
# fresh folder with only what it holds (Windows under Wine in a new prefix).
run_counted package "$root/scripts/package-test.sh"

if [ ${#problems[@]} -gt 0 ]; then
  printf '\nproblems:\n'
  printf '  %s\n' "${problems[@]}"
fi
echo
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
