#!/usr/bin/env bash
# Runs aviprobe over every AVI file of the given folders with its default read-ahead source
# and with --source plain, and checks that both wrote the same document (without "timing"):
# the whole packet list with CRC-32s, then a backward seek and the packets after it.
#   tests/aviprobe/same_packets_both_sources.sh "AVIPROBE COMMAND" FOLDER...
# Ends with one line "same-packets: N passed, N failed", a pass being one file and one run.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 \"AVIPROBE COMMAND\" FOLDER..." >&2
  exit 2
fi
read -r -a probe <<<"$1"
shift
work=$(mktemp -d /tmp/aviprobe-sources.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The document without its timing, which is the last member.
document() {  # output file, aviprobe arguments...
  local out=$1
  shift
  "${probe[@]}" --json "$@" 2>"$out.err" </dev/null | sed '/^  "timing": /,$d' >"$out"
  echo "exit ${PIPESTATUS[0]}" >>"$out"
}

passed=0
failed=0
for folder in "$@"; do
  for file in "$folder"/*.avi; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    for run in "--packets" "--packets --seek 1000000000:1 --max-packets 300"; do
      read -r -a args <<<"$run"
      document "$work/read-ahead" "${args[@]}" "$file"
      document "$work/plain" --source plain "${args[@]}" "$file"
      if cmp -s "$work/read-ahead" "$work/plain" && [ "$(wc -l <"$work/plain")" -gt 1 ]; then
        passed=$((passed + 1))
      else
        echo "$name ($run): the sources' documents differ"
        diff "$work/read-ahead" "$work/plain" | head -10
        failed=$((failed + 1))
      fi
    done
  done
done
if [ $((passed + failed)) -eq 0 ]; then
  echo "no files were found"
  failed=1
fi
echo "same-packets: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
