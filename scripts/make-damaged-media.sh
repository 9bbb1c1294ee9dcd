#!/usr/bin/env bash
# Writes small real AVI files by FFmpeg, GStreamer, MEncoder and dvgrab (OpenDML) into the
# folder given as argument, then copies of each damaged every way files break in practice
# (scripts/damage-avi.py), and FOLDER/manifest.tsv: one line per file, "file, original,
# damage kind, positions" (the damage kind "none" for the clean originals; positions as
# "name=byte,..."). tests/aviprobe/damaged_media_test.cpp reads the folder from
# AVI_DAMAGED_MEDIA (generate it here first for the Windows run, where the writers are not
# at hand).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 folder" >&2
  exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/originals"
src=$out/originals
: >"$out/manifest.tsv"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
video="testsrc=size=160x120:rate=25:duration=3"
audio="sine=frequency=440:duration=3"

# FFmpeg: MPEG-4 with B-frames and MP3; Motion JPEG and PCM.
ff -f lavfi -i "$video" -f lavfi -i "$audio:sample_rate=44100" \
  -c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1 "$src/ffmpeg_mpeg4_mp3.avi"
ff -f lavfi -i "$video" -f lavfi -i "$audio:sample_rate=22050" \
  -c:v mjpeg -q:v 8 -c:a pcm_s16le -ac 1 "$src/ffmpeg_mjpeg_pcm.avi"

# GStreamer's avimux: Motion JPEG and MP3, 3 s.
gst-launch-1.0 -q videotestsrc num-buffers=75 \
  ! video/x-raw,width=160,height=120,framerate=25/1 ! jpegenc ! avimux name=mux \
  ! filesink location="$src/gst_mjpeg_mp3.avi" \
  audiotestsrc num-buffers=65 samplesperbuffer=1024 ! audio/x-raw,rate=22050,channels=1 \
  ! lamemp3enc ! mpegaudioparse ! mux.

# MEncoder: its own MPEG-4 and PCM, from a file FFmpeg made.
ff -f lavfi -i "$video" -f lavfi -i "$audio:sample_rate=22050" \
  -c:v mpeg4 -c:a pcm_s16le -ac 1 "$out/mencoder-source.avi"
mencoder -really-quiet "$out/mencoder-source.avi" -ovc lavc -lavcopts vcodec=mpeg4 -oac pcm \
  -o "$src/mencoder_mpeg4_pcm.avi" >/dev/null 2>&1
rm -f "$out/mencoder-source.avi"

# dvgrab: OpenDML (super and standard indexes) with DV video and a PCM stream, 1 s of PAL.
# It reads commands from its standard input, ignores SIGTERM and now and then never ends
# after the last frame, so it is killed after 10 s, tried three times, and the OpenDML file is
# then left out.
originals=(ffmpeg_mpeg4_mp3 ffmpeg_mjpeg_pcm gst_mjpeg_mp3 mencoder_mpeg4_pcm)
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=1 \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$out/dvgrab-source.dv"
for attempt in 1 2 3; do
  rm -f "$out"/dvgrab_odml-*.avi
  (cd "$out" && timeout -s KILL 10 dvgrab -input dvgrab-source.dv -format dv2 -opendml -size 0 \
    dvgrab_odml- </dev/null >/dev/null 2>&1) || true
  # A whole file ends with its idx1, after 25 frames of 144000 bytes.
  if [ -f "$out/dvgrab_odml-001.avi" ] && [ "$(stat -c %s "$out/dvgrab_odml-001.avi")" -gt 3600000 ]; then
    mv "$out/dvgrab_odml-001.avi" "$src/dvgrab_odml.avi"
    originals+=(dvgrab_odml)
    break
  fi
  echo "dvgrab did not finish (attempt $attempt)" >&2
done
rm -f "$out/dvgrab-source.dv" "$out"/dvgrab_odml-*.avi
# The test then passes over the damage kinds only that file has, and says why.
[[ " ${originals[*]} " == *" dvgrab_odml "* ]] || touch "$out/opendml-missing"

for i in "${!originals[@]}"; do
  name=${originals[$i]}
  # The file joined after it is the next original.
  other=${originals[$(((i + 1) % ${#originals[@]}))]}
  cp "$src/$name.avi" "$out/$name.avi"
  printf '%s\t%s\tnone\t\n' "$name.avi" "$name.avi" >>"$out/manifest.tsv"
  python3 "$here/damage-avi.py" "$src/$name.avi" "$src/$other.avi" "$out" "$out/manifest.tsv"
done
rm -rf "$src"
echo "damaged media: $(($(wc -l <"$out/manifest.tsv"))) files in $out"
