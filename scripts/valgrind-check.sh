#!/usr/bin/env bash
# Runs aviprobe under Valgrind's memcheck over every .avi in each MEDIA_DIR (the test media,
# the conformance corpus) and over samples/sample.avi, reading every packet: a file passes
# when memcheck finds no invalid access, no use of an uninitialised value and no lost block,
# and aviprobe opened the file and exited cleanly. Ends with one line "valgrind: N passed, N failed" (one count per file).
#
# BUILD_DIR is a Linux build without sanitizers, whose aviprobe loads avi.so from beside it:
# the test command's plain Release, build/linux-release. Memcheck cannot run a program built
# with AddressSanitizer or ThreadSanitizer.
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR MEDIA_DIR..." >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
probe="$build/aviprobe"

give_up() {
  echo "valgrind: $*" >&2
  echo "valgrind: 0 passed, 1 failed"
  exit 1
}
command -v valgrind >/dev/null || give_up "valgrind is not installed"
[ -x "$probe" ] || give_up "no aviprobe in $build"
[ -f "$build/avi.so" ] || give_up "no avi.so in $build"
for media in "$@"; do
  [ -d "$media" ] || give_up "no folder $media"
done
for binary in "$probe" "$build/avi.so"; do
  if readelf -d "$binary" 2>/dev/null | grep -Eq 'lib(a|t)san'; then
    give_up "$binary is built with a sanitizer; build without one (build/linux-release)"
  fi
done

files=()
for media in "$@"; do
  while IFS= read -r f; do files+=("$f"); done \
    < <(find "$media" -maxdepth 1 -name '*.avi' | sort)
done
files+=("$root/samples/sample.avi")

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
passed=0
failed=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  log="$logs/$name.log"
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --log-file="$log" \
    "$probe" --json --packets "$file" >/dev/null 2>"$logs/$name.stderr" </dev/null
  status=$?
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  if [ "$status" -eq 0 ] && [ "${errors:-1}" -eq 0 ]; then
    echo "pass $name"
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  if [ "${errors:-1}" -ne 0 ]; then
    echo "FAIL $name: memcheck found ${errors:-?} errors"
    grep -E '^==[0-9]+== ' "$log" | head -60
  else
    # No memcheck error: aviprobe's own status (1: the open failed, 3: objects left alive).
    echo "FAIL $name: aviprobe exited with $status"
    head -20 "$logs/$name.stderr"
  fi
done
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
