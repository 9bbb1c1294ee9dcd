#!/usr/bin/env bash
# Builds the Release benchmark into build/bench, writes its input files into build/bench-data
# when they are missing, and runs it: the parser (avi.so) against libavformat and against the
# limit of the same work, printed as tables of medians and ratios.
#
#   scripts/bench.sh            the full set: about 1.7 GB of files, a few minutes
#   scripts/bench.sh --quick    small files and one repetition, for the test command; ends
#                               with "bench quick: N passed, N failed"
#
# Further arguments go to avi_bench (--reps N, --seeks N, --measures open,demux,seek,memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# BENCH_BUILD names another build folder configured the same way (the test command's Release).
build=${BENCH_BUILD:-$root/build/bench}
data="$root/build/bench-data"

quick=0
args=()
for a in "$@"; do
  if [ "$a" = "--quick" ]; then quick=1; else args+=("$a"); fi
done

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAVI_BENCH=ON \
  -DAVI_BUILD_TESTS=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target avi_bench avi_bench_gen >"$build/build.log" 2>&1 || { grep -E 'error|Error' "$build/build.log" | head -40; exit 1; }

# Each file is written under a temporary name first, so that an interrupted run leaves none
# half-written behind.
make_file() {  # name, generator arguments...
  local name=$1
  shift
  [ -s "$dir/$name" ] && return 0
  echo "bench: writing $dir/$name" >&2
  "$build/avi_bench_gen" "$@" "$dir/$name.part"
  mv "$dir/$name.part" "$dir/$name"
}

files=()
if [ "$quick" -eq 1 ]; then
  dir="$data/quick"
  mkdir -p "$dir"
  make_file idx1-1k.avi idx1 1000
  make_file idx1-10k.avi idx1 10000
  make_file odml-10k-100.avi odml 10000 100
  make_file odml-10k-10.avi odml 10000 10
  files=(
    "idx1 10^3=$dir/idx1-1k.avi"
    "idx1 10^4=$dir/idx1-10k.avi"
    "OpenDML 10^4 / 100 ix=$dir/odml-10k-100.avi"
    "OpenDML 10^4 / 1,000 ix=$dir/odml-10k-10.avi"
  )
  run=(--reps 1 --seeks 1000)
else
  dir="$data"
  mkdir -p "$dir"
  make_file idx1-10k.avi idx1 10000
  make_file idx1-100k.avi idx1 100000
  make_file idx1-1m.avi idx1 1000000
  make_file odml-1m-10000.avi odml 1000000 10000
  make_file odml-1m-100.avi odml 1000000 100
  make_file odml-1m-10.avi odml 1000000 10
  # (b): FFmpeg writes OpenDML indexes and AVIX RIFFs only past 1 GiB; raw video gets there
  # in seconds. 820 s of 160x120 BGR at 25 fps is 1.19 GB.
  if [ ! -s "$dir/ffmpeg-odml.avi" ]; then
    echo "bench: writing $dir/ffmpeg-odml.avi" >&2
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 \
      -f lavfi -i sine=frequency=440:sample_rate=8000 -t 820 \
      -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -f avi "$dir/ffmpeg-odml.avi.part"
    mv "$dir/ffmpeg-odml.avi.part" "$dir/ffmpeg-odml.avi"
  fi
  files=(
    "idx1 10^4=$dir/idx1-10k.avi"
    "idx1 10^5=$dir/idx1-100k.avi"
    "(a) idx1 10^6=$dir/idx1-1m.avi"
    "OpenDML 10^6 / 100 ix=$dir/odml-1m-10000.avi"
    "(c) OpenDML 10^6 / 10,000 ix=$dir/odml-1m-100.avi"
    "OpenDML 10^6 / 100,000 ix=$dir/odml-1m-10.avi"
    "(b) FFmpeg OpenDML 1.19 GB=$dir/ffmpeg-odml.avi"
  )
  run=()
fi

if [ "$quick" -eq 0 ]; then
  exec "$build/avi_bench" "${run[@]}" "${args[@]}" "${files[@]}"
fi
# The quick run is a check for the test command: the parser opened every file and delivered
# every indexed packet. Speed never decides it.
if "$build/avi_bench" "${run[@]}" "${args[@]}" "${files[@]}"; then
  echo "bench quick: 1 passed, 0 failed"
else
  echo "bench quick: 0 passed, 1 failed"
  exit 1
fi
