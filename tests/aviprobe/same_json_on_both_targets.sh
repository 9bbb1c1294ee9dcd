#!/usr/bin/env bash
# Runs aviprobe's tests on Linux and under Wine, keeping every JSON document aviprobe wrote
# (without "timing"), and checks that both targets wrote the same bytes for each run.
#   tests/aviprobe/same_json_on_both_targets.sh LINUX_BUILD WIN32_BUILD
# Ends with one line "aviprobe-same-json: N passed, N failed", a run being one document.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WIN32_BUILD" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "$1" && pwd)
win32_build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/aviprobe-same-json.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/win32"

AVIPROBE_RECORD_DIR="$work/linux" "$linux_build/aviprobe_tests" --gtest_brief=1 \
  >"$work/linux.log" 2>&1 </dev/null || echo "note: the Linux tests failed; see their own run"

# shellcheck source=../../scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
AVIPROBE_RECORD_DIR="$work/win32" wine "$win32_build/aviprobe_tests.exe" --gtest_brief=1 \
  >"$work/win32.log" 2>&1 </dev/null || echo "note: the Windows tests failed; see their own run"
wine_cleanup

passed=0
failed=0
for name in $(cd "$work" && { ls linux; ls win32; } | sort -u); do
  if [ ! -f "$work/linux/$name" ] || [ ! -f "$work/win32/$name" ]; then
    echo "$name: written on one target only"
    failed=$((failed + 1))
  elif cmp -s "$work/linux/$name" "$work/win32/$name"; then
    passed=$((passed + 1))
  else
    echo "$name: the targets differ"
    diff "$work/linux/$name" "$work/win32/$name" | head -10
    failed=$((failed + 1))
  fi
done
if [ $((passed + failed)) -eq 0 ]; then
  echo "no documents were written"
  failed=1
fi
echo "aviprobe-same-json: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
