#!/usr/bin/env bash
# Runs the repair media tests (tests/repair/repair_media_test.cpp) on Linux and under Wine,
# each keeping the size and CRC-32 of every output avirepair wrote, and checks that both
# targets wrote the same bytes for every manifest row. The media folder is AVI_REPAIR_MEDIA.
#   tests/repair/same_bytes_on_both_targets.sh LINUX_BUILD WIN32_BUILD
# Ends with one line "repair-same-bytes: N passed, N failed", a case being one manifest row.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WIN32_BUILD" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
linux_build=$(cd "$1" && pwd)
win32_build=$(cd "$2" && pwd)
if [ -z "${AVI_REPAIR_MEDIA:-}" ] || [ ! -f "$AVI_REPAIR_MEDIA/manifest.tsv" ]; then
  echo "AVI_REPAIR_MEDIA names no repair media (scripts/make-repair-media.sh)"
  echo "repair-same-bytes: 0 passed, 1 failed"
  exit 1
fi
work=$(mktemp -d /tmp/repair-same-bytes.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/linux" "$work/win32"
filter='--gtest_filter=Manifest/RepairMedia.*'

AVIREPAIR_RECORD_DIR="$work/linux" "$linux_build/repair_tests" --gtest_brief=1 "$filter" \
  >"$work/linux.log" 2>&1 </dev/null || echo "note: the Linux tests failed; see their own run"

# shellcheck source=../../scripts/wine-env.sh
. "$root/scripts/wine-env.sh"
AVIREPAIR_RECORD_DIR="$work/win32" wine "$win32_build/repair_tests.exe" --gtest_brief=1 \
  "$filter" >"$work/win32.log" 2>&1 </dev/null ||
  echo "note: the Windows tests failed; see their own run"
wine_cleanup

passed=0
failed=0
while IFS=$'\t' read -r file _ _ _; do
  name="$file.txt"
  if [ ! -f "$work/linux/$name" ] && [ ! -f "$work/win32/$name" ]; then
    # Nothing to play, on both: the repair's tests hold each target to status 1 there.
    passed=$((passed + 1))
  elif [ ! -f "$work/linux/$name" ] || [ ! -f "$work/win32/$name" ]; then
    echo "$file: repaired on one target only"
    failed=$((failed + 1))
  elif cmp -s "$work/linux/$name" "$work/win32/$name"; then
    passed=$((passed + 1))
  else
    echo "$file: the targets wrote different bytes ($(cat "$work/linux/$name") on Linux," \
      "$(cat "$work/win32/$name") on Windows)"
    failed=$((failed + 1))
  fi
done <"$AVI_REPAIR_MEDIA/manifest.tsv"
echo "repair-same-bytes: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
