#!/usr/bin/env bash
# aviprobe --check as a user runs it, beside FFmpeg's own pass over the same file: the wall
# time of `aviprobe --check FILE`, `aviprobe --check=structure FILE` and
# `ffmpeg -v warning -i FILE -c copy -f null -`, each a process of its own, the three taken in
# turn in every round so that the machine's load falls on all alike; the medians of the
# rounds, with the file in the page cache.
#
#   scripts/bench-check.sh [--reps N] [--aviprobe "COMMAND"] [FILE...]
#
# Without FILE it checks the two big files it writes into build/bench-data when they are
# missing (a few minutes, once): raw BGR24 video of 160 x 120 for 820 s (1.18 GB) and MJPEG
# 640 x 480 with MP3 for 1800 s (1.1 GB), both by FFmpeg. COMMAND defaults to the Release
# build's aviprobe (build/bench/aviprobe, made by scripts/bench.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reps=7
probe="$root/build/bench/aviprobe"
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --aviprobe) probe=$2; shift 2 ;;
    *) break ;;
  esac
done
read -r -a probe_cmd <<<"$probe"
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  data="$root/build/bench-data"
  mkdir -p "$data"
  make_file() {  # name, ffmpeg arguments...
    local name=$1
    shift
    [ -s "$data/$name" ] && return 0
    echo "bench-check: writing $data/$name" >&2
    ffmpeg -v error -y "$@" -f avi "$data/$name.part"
    mv "$data/$name.part" "$data/$name"
  }
  make_file check-raw.avi -f lavfi -i testsrc=size=160x120:rate=25 -t 820 \
    -c:v rawvideo -pix_fmt bgr24
  make_file check-mjpeg.avi -f lavfi -i testsrc=size=640x480:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1800 -c:v mjpeg -q:v 3 \
    -c:a libmp3lame -b:a 64k
  files=("$data/check-raw.avi" "$data/check-mjpeg.avi")
fi

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds() {  # command...: the wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 </dev/null || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}' 
}

printf '| %-22s | %10s | %10s | %10s | %8s |\n' file FFmpeg "--check" "structure" "FFmpeg / check"
printf '| %-22s | %10s | %10s | %10s | %8s |\n' --- ---: ---: ---: ---:
for file in "${files[@]}"; do
  cat "$file" >/dev/null
  ff=() check=() structure=()
  for _ in $(seq "$reps"); do
    ff+=("$(seconds ffmpeg -v warning -i "$file" -c copy -f null -)")
    check+=("$(seconds "${probe_cmd[@]}" --check "$file")")
    structure+=("$(seconds "${probe_cmd[@]}" --check=structure "$file")")
  done
  f=$(printf '%s\n' "${ff[@]}" | median)
  c=$(printf '%s\n' "${check[@]}" | median)
  s=$(printf '%s\n' "${structure[@]}" | median)
  printf '| %-22s | %8.3f s | %8.3f s | %8.3f s | %7.2fx |\n' "$(basename "$file")" "$f" "$c" "$s" \
    "$(awk -v a="$f" -v b="$c" 'BEGIN {print a / b}')"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
