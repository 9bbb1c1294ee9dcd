#!/usr/bin/env bash
# The README's recipe for a collection split across machines, run here as shards on one
# machine: a list split into N parts, each part checked with its own cache and --json-lines,
# the lines merged, and compared with one unsharded run over the same list.
#   tests/aviprobe/shard_recipe.sh AVIPROBE FOLDER...
# Ends with one line "shard-recipe: N passed, N failed".
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 AVIPROBE FOLDER..." >&2
  exit 2
fi
aviprobe=$1
shift
work=$(mktemp -d /tmp/aviprobe-shards.XXXXXX)
trap 'rm -rf "$work"' EXIT
shards=4
passed=0
failed=0

# Only "time_ns" differs between two runs over the same files.
untimed() { sed 's/,"time_ns":[0-9]*}$/}/' "$@"; }

verdict() {  # name, then a command that succeeds when the step did
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "$name: FAILED"
    failed=$((failed + 1))
  fi
}

find "$@" -type f | LC_ALL=C sort >"$work/list.txt"
if [ ! -s "$work/list.txt" ]; then
  echo "no files in $*"
  echo "shard-recipe: 0 passed, 1 failed"
  exit 1
fi

"$aviprobe" --check --json-lines --files-from "$work/list.txt" >"$work/whole.jsonl" \
  2>"$work/whole.err"
whole_status=$?

# The recipe: split the list, one run per part with its own cache, the parts' lines joined.
run_shards() {  # suffix, extra options...
  local suffix=$1
  shift
  local worst=0 part status
  for part in "$work"/part.??; do
    "$aviprobe" --check --json-lines --jobs 2 --cache "$part.cache" --files-from "$part" "$@" \
      >"$part.$suffix.jsonl" 2>"$part.$suffix.err"
    status=$?
    # The worst status of the parts: 0, then 4, then 1, then 2.
    case "$worst:$status" in
      *:2 | 2:*) worst=2 ;;
      *:1 | 1:*) worst=1 ;;
      *:4 | 4:*) worst=4 ;;
    esac
  done
  echo "$worst" >"$work/$suffix.status"
  cat "$work"/part.??."$suffix".jsonl >"$work/$suffix.jsonl"
}

split -n l/$shards -d "$work/list.txt" "$work/part."
verdict "the list split into $shards parts" \
  test "$(cat "$work"/part.?? | cmp - "$work/list.txt" && echo same)" = same
run_shards first
verdict "merged lines equal the unsharded run's, in its order" \
  cmp -s <(untimed "$work/first.jsonl") <(untimed "$work/whole.jsonl")
verdict "the worst status of the parts is the unsharded run's ($whole_status)" \
  test "$(cat "$work/first.status")" = "$whole_status"

# Again: every part from its cache, the lines as before, their times too.
run_shards again
verdict "a second run of the parts takes every line from the caches" \
  cmp -s "$work/again.jsonl" "$work/first.jsonl"

# Lines as the files finish, merged by sort: the same set of lines.
rm -f "$work"/part.??.cache
run_shards unordered --unordered
verdict "sorted lines of unordered parts equal the sorted unsharded lines" \
  cmp -s <(untimed "$work/unordered.jsonl" | LC_ALL=C sort) \
  <(untimed "$work/whole.jsonl" | LC_ALL=C sort)

# A part stopped midway (as Ctrl-C stops it), then run again: it resumes from its cache.
rm -f "$work"/part.??.cache
"$aviprobe" --check --json-lines --jobs 2 --cache "$work/part.00.cache" \
  --files-from "$work/part.00" --stop-after 3 >/dev/null 2>"$work/stopped.err"
verdict "the stopped part ended with 130" test $? -eq 130
run_shards resumed
verdict "lines after the resumed part equal the unsharded run's" \
  cmp -s <(untimed "$work/resumed.jsonl") <(untimed "$work/whole.jsonl")

echo "checked $(wc -l <"$work/list.txt") files in $shards parts"
tail -n +2 "$work/whole.err"
echo "shard-recipe: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
