#!/usr/bin/env bash
# aviprobe as a user runs it, on each file: `aviprobe --json --packets --hash none FILE` with
# its default source and allocator (or what further arguments say), the median over the runs
# of the "timing" it reports: Open in ms, and the packet loop in ns per packet.
#
#   scripts/bench-aviprobe.sh [--reps N] [--args "ARGS"] "AVIPROBE COMMAND" FILE...
#   scripts/bench-aviprobe.sh build/bench/aviprobe build/bench-data/idx1-1m.avi
#   scripts/bench-aviprobe.sh "wine build/win32/aviprobe.exe" build/bench-data/idx1-1m.avi
set -euo pipefail
reps=5
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2 ;;
    --args) read -r -a extra <<<"$2" ;;
    *) break ;;
  esac
  shift 2
done
if [ $# -lt 2 ]; then
  echo "usage: $0 [--reps N] [--args \"ARGS\"] \"AVIPROBE COMMAND\" FILE..." >&2
  exit 2
fi
read -r -a probe <<<"$1"
shift
out=$(mktemp /tmp/bench-aviprobe.XXXXXX)
trap 'rm -f "$out"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-24s %10s %14s %10s\n' file "open ms" "ns per packet" packets
for file in "$@"; do
  opens=()
  packets=()
  count=0
  for _ in $(seq "$reps"); do
    "${probe[@]}" --json --packets --hash none "${extra[@]}" "$file" >"$out" </dev/null
    count=$(grep -c '^    {"track"' "$out" || true)
    open_ns=$(sed -n 's/^ *"open_ns": \([0-9]*\).*/\1/p' "$out")
    packets_ns=$(sed -n 's/^ *"packets_ns": \([0-9]*\).*/\1/p' "$out")
    opens+=("$open_ns")
    [ "$count" -gt 0 ] && packets+=("$((packets_ns / count))")
  done
  open=$(printf '%s\n' "${opens[@]}" | median)
  per=$(printf '%s\n' "${packets[@]:-0}" | median)
  printf '%-24s %10s %14s %10s\n' "$(basename "$file")" \
    "$(awk -v n="$open" 'BEGIN {printf "%.1f", n / 1e6}')" "$per" "$count"
done
