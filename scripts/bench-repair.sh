#!/usr/bin/env bash
# avirepair beside `cp` and FFmpeg's remux of the same file, each timed as a process of its own
# until its output is flushed, the three taken in turn in every round, the input in the page
# cache; and `avirepair --dry-run`, and the memory of both (maximum resident set). Beside them,
# the time to read the file once (`cat F > /dev/null`): the least a plan that looks at every
# chunk header can take, where chunks are small enough that every page holds one.
#
#   scripts/bench-repair.sh [--reps N] [--avirepair PROGRAM] [FILE...]
#
# Without FILE it repairs the benchmark's files, writing into build/bench-data those that are
# missing: FFmpeg's OpenDML files of 1.19 GB (scripts/bench.sh makes it too) and 5.3 GB (raw
# video, AVIX RIFFs), and the 10^6-entry idx1 file (avi_bench_gen) with its index cut off. The
# outputs go to a folder beside the inputs and are removed after each run. PROGRAM defaults to
# the Release build's avirepair (build/bench/avirepair, made here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reps=3
repair="$root/build/bench/avirepair"
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps=$2; shift 2 ;;
    --avirepair) repair=$2; shift 2 ;;
    *) break ;;
  esac
done
data="$root/build/bench-data"
mkdir -p "$data"
if [ ! -x "$repair" ] || [ $# -eq 0 ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAVI_BENCH=ON \
    -DAVI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" -j "$(nproc)" --target avirepair avi_bench_gen >/dev/null
fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  raw() {  # name, seconds: FFmpeg's raw video and PCM, OpenDML past 1 GiB
    [ -s "$data/$1" ] && return 0
    echo "bench-repair: writing $data/$1" >&2
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 \
      -f lavfi -i sine=frequency=440:sample_rate=8000 -t "$2" \
      -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -f avi "$data/$1.part"
    mv "$data/$1.part" "$data/$1"
  }
  raw ffmpeg-odml.avi 820
  raw ffmpeg-odml-5g.avi 3660
  if [ ! -s "$data/idx1-1m-noindex.avi" ]; then
    [ -s "$data/idx1-1m.avi" ] || "$root/build/bench/avi_bench_gen" idx1 1000000 "$data/idx1-1m.avi"
    # Cut where the idx1 begins: the RIFF's last chunk, after "movi".
    python3 - "$data/idx1-1m.avi" "$data/idx1-1m-noindex.avi.part" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(data):
    cid, size = struct.unpack_from('<4sI', data, at)
    if cid == b'idx1':
        break
    at += 8 + size + (size & 1)
open(sys.argv[2], 'wb').write(data[:at])
PY
    mv "$data/idx1-1m-noindex.avi.part" "$data/idx1-1m-noindex.avi"
  fi
  files=("$data/ffmpeg-odml.avi" "$data/ffmpeg-odml-5g.avi" "$data/idx1-1m-noindex.avi")
fi

out="$data/bench-repair-out"
mkdir -p "$out"
trap 'rm -rf "$out"' EXIT
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# The wall time in seconds of a command and the largest resident set in KiB, as "s kib".
measure() {
  local log="$out/time.log"
  /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null 2>&1 </dev/null || true
  tail -1 "$log"
}
timed_cp() { cp "$1" "$2" && sync "$2"; }
# The output just removed is discarded on the disk at the file system's next commit: forced
# now, so that no command is timed while the one before it is still being freed.
settle() { sync -f "$out"; }
timed_ffmpeg() { ffmpeg -nostdin -v error -y -i "$1" -map 0 -c copy -f avi "$2" && sync "$2"; }
export -f timed_cp timed_ffmpeg

printf '| %-20s | %7s | %9s | %9s | %9s | %9s | %9s | %7s | %7s | %8s | %12s |\n' file size cp \
  avirepair "ffmpeg copy" "dry run" "read" "vs cp" "ffmpeg /" "repair /" "bytes/chunk"
printf '| %-20s | %7s | %9s | %9s | %9s | %9s | %9s | %7s | %7s | %8s | %12s |\n' --- ---: ---: \
  ---: ---: ---: ---: ---: ---: ---: ---:
for file in "${files[@]}"; do
  cat "$file" >/dev/null
  bytes=$(stat -c %s "$file")
  chunks=$("$repair" --dry-run --json "$file" "$out/x.avi" 2>/dev/null |
    python3 -c 'import json,sys; print(sum(s["chunks"] for s in json.load(sys.stdin)["plan"]["streams"]))')
  c=() r=() f=() d=() g=() rm_kib=() dm_kib=()
  for _ in $(seq "$reps"); do
    read -r t _ < <(measure bash -c 'timed_cp "$0" "$1"' "$file" "$out/cp.avi"); c+=("$t")
    rm -f "$out/cp.avi"; settle
    read -r t k < <(measure "$repair" "$file" "$out/r.avi"); r+=("$t"); rm_kib+=("$k")
    rm -f "$out/r.avi"; settle
    read -r t _ < <(measure bash -c 'timed_ffmpeg "$0" "$1"' "$file" "$out/f.avi"); f+=("$t")
    rm -f "$out/f.avi"; settle
    read -r t k < <(measure "$repair" --dry-run "$file" "$out/d.avi"); d+=("$t"); dm_kib+=("$k")
    read -r t _ < <(measure cat "$file"); g+=("$t")
  done
  mc=$(printf '%s\n' "${c[@]}" | median)
  mr=$(printf '%s\n' "${r[@]}" | median)
  mf=$(printf '%s\n' "${f[@]}" | median)
  md=$(printf '%s\n' "${d[@]}" | median)
  mg=$(printf '%s\n' "${g[@]}" | median)
  kib=$(printf '%s\n' "${rm_kib[@]}" | sort -n | tail -1)
  awk -v n="$(basename "$file")" -v b="$bytes" -v c="$mc" -v r="$mr" -v f="$mf" -v d="$md" \
    -v g="$mg" -v k="$kib" -v ch="$chunks" 'BEGIN {
      printf "| %-20s | %5.2f GB | %7.2f s | %7.2f s | %7.2f s | %7.3f s | %7.3f s | %6.2fx | %6.2fx | %7.1fx | %5.1f (%d MiB) |\n",
        n, b / 1e9, c, r, f, d, g, (r > 0 ? c / r : 0), (r > 0 ? f / r : 0), (d > 0 ? r / d : 0),
        (ch > 0 ? (k - 4096) * 1024 / ch : 0), k / 1024 }'
done
echo "vs cp: cp's time over avirepair's (the throughput against cp's); ffmpeg /: FFmpeg's"
echo "time over avirepair's; repair /: the repair's time over --dry-run's; bytes/chunk: the"
echo "repair's largest resident set less 4 MiB, over the chunks kept (its whole set in brackets);"
echo "read: cat of the input to /dev/null."
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
