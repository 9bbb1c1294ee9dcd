#!/usr/bin/env bash
# Conformance against FFmpeg: makes the corpus in the Linux build folder, then runs the
# comparison (conformance_tests, from the Linux build) once with the Linux aviprobe and, when
# a Windows build folder is given, once with aviprobe.exe under Wine. Builds nothing. Ends
# with one line "conformance: N passed, N failed" (tests of both runs together).
#
#   tests/conformance/run.sh LINUX_BUILD [WINDOWS_BUILD]
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 LINUX_BUILD [WINDOWS_BUILD]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=$(cd "$1" && pwd) || exit 2
windows=""
if [ $# -eq 2 ]; then
  windows=$(cd "$2" && pwd) || exit 2
fi

for program in "$linux/conformance_tests" "$linux/aviprobe" ${windows:+"$windows/aviprobe.exe"}; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is missing; build it first" >&2
    exit 2
  fi
done

corpus="$linux/conformance-corpus"
logs="$linux/conformance-logs"
mkdir -p "$logs"
passed=0
failed=0

if ! "$here/make-corpus.sh" "$corpus"; then
  echo "conformance: 0 passed, 1 failed (the corpus could not be made)"
  exit 1
fi

# One run of the comparison; a run that dies before its summary counts as one failure.
compare() {  # label, the command that runs aviprobe
  local label=$1 probe=$2
  local log="$logs/$label.log"
  printf '\n== conformance %s: %s\n' "$label" "$probe"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    AVI_CONFORMANCE_DIR="$corpus" AVI_PROBE="$probe" \
    "$linux/conformance_tests" --gtest_color=no >"$log" 2>&1 </dev/null
  local rc=$?
  local p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$log" | tail -1)
  p=${p:-0}
  f=${f:-0}
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
    tail -30 "$log"
  fi
  grep -E '^\[  FAILED  \] [A-Za-z]' "$log" | sort -u
  echo "$label: $p passed, $f failed (log: $log)"
  passed=$((passed + p))
  failed=$((failed + f))
}

compare linux "$linux/aviprobe"
if [ -n "$windows" ]; then
  # shellcheck source=../../scripts/wine-env.sh
  . "$root/scripts/wine-env.sh"
  compare win32 "wine $windows/aviprobe.exe"
  wine_cleanup
fi

echo
echo "conformance: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
