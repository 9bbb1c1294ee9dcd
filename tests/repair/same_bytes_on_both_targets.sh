#!/usr/bin/env bash
# Runs the repair media tests (tests/repair/repair_media_test.cpp) on Linux and under Wine,
# each keeping the size and CRC-32 of every output avirepair wrote, and checks that both
# targets wrote the same bytes for every manifest row. The media folder is AVI_REPAIR_MEDIA.
# With --records, the two folders hold what runs of those tests already kept
# (AVIREPAIR_RECORD_DIR), and only the comparison is made.
#   tests/repair/same_bytes_on_both_targets.sh LINUX_BUILD WIN32_BUILD
#   tests/repair/same_bytes_on_both_targets.sh --records LINUX_RECORDS WIN32_RECORDS
# Ends with one line "repair-same-bytes: N passed, N failed", a case being one manifest row.
set -uo pipefail
records=false
if [ "${1:-}" = --records ]; then
  records=true
  shift
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WIN32_BUILD | --records LINUX_RECORDS WIN32_RECORDS" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${AVI_REPAIR_MEDIA:-}" ] || [ ! -f "$AVI_REPAIR_MEDIA/manifest.tsv" ]; then
  echo "AVI_REPAIR_MEDIA names no repair media (scripts/make-repair-media.sh)"
  echo "repair-same-bytes: 0 passed, 1 failed"
  exit 1
fi
if $records; then
  if ! linux_records=$(cd "$1" && pwd) || ! win32_records=$(cd "$2" && pwd); then
    echo "repair-same-bytes: 0 passed, 1 failed"
    exit 1
  fi
else
  linux_build=$(cd "$1" && pwd)
  win32_build=$(cd "$2" && pwd)
  work=$(mktemp -d /tmp/repair-same-bytes.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  linux_records=$work/linux
  win32_records=$work/win32
  mkdir -p "$linux_records" "$win32_records"
  filter='--gtest_filter=Manifest/RepairMedia.*'

  AVIREPAIR_RECORD_DIR="$linux_records" "$linux_build/repair_tests" --gtest_brief=1 "$filter" \
    >"$work/linux.log" 2>&1 </dev/null || echo "note: the Linux tests failed; see their own run"

  # shellcheck source=../../scripts/wine-env.sh
  . "$root/scripts/wine-env.sh"
  AVIREPAIR_RECORD_DIR="$win32_records" wine "$win32_build/repair_tests.exe" --gtest_brief=1 \
    "$filter" >"$work/win32.log" 2>&1 </dev/null ||
    echo "note: the Windows tests failed; see their own run"
  wine_cleanup
fi

passed=0
failed=0
while IFS=$'\t' read -r file _ _ _; do
  name="$file.txt"
  if [ ! -f "$linux_records/$name" ] && [ ! -f "$win32_records/$name" ]; then
    # Nothing to play, on both: the repair's tests hold each target to status 1 there.
    passed=$((passed + 1))
  elif [ ! -f "$linux_records/$name" ] || [ ! -f "$win32_records/$name" ]; then
    echo "$file: repaired on one target only"
    failed=$((failed + 1))
  elif cmp -s "$linux_records/$name" "$win32_records/$name"; then
    passed=$((passed + 1))
  else
    echo "$file: the targets wrote different bytes ($(cat "$linux_records/$name") on Linux," \
      "$(cat "$win32_records/$name") on Windows)"
    failed=$((failed + 1))
  fi
done <"$AVI_REPAIR_MEDIA/manifest.tsv"
echo "repair-same-bytes: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
