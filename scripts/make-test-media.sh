#!/usr/bin/env bash
# Writes AVI files made by FFmpeg into the folder given as argument, and beside each NAME.avi
# what ffprobe reports for it: NAME.counts holds the number of streams on the first line,
# then one line per stream, "index packets keyframes"; NAME.packets lists every packet with
# its stream, size, position, flags and CRC-32, and NAME.streams every stream's description,
# one "key=value|..." line each. The tests read the folder from AVI_TEST_MEDIA (generate it
# here first for the Windows run, where ffmpeg is not at hand).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 folder" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

video="testsrc=size=160x120:rate=25:duration=4"
audio="sine=frequency=440:sample_rate=44100:duration=4"

# A writer's AVI is legacy-indexed below 1 GiB. FFmpeg writes an empty chunk for the
# packet whose time is negative unless such times are left as they are; ffprobe does not
# report empty chunks, so they would make the counts disagree with the index.
make() {  # name, ffmpeg output options...
  local name=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "$video" -f lavfi -i "$audio" "$@" -avoid_negative_ts disabled "$out/$name.avi"
  {
    ffprobe -v error -show_entries stream=index -of csv=p=0 "$out/$name.avi" | wc -l
    ffprobe -v error -show_entries packet=stream_index,flags -of csv=p=0 "$out/$name.avi" |
      awk -F, '{ n[$1]++; if ($2 ~ /K/) k[$1]++ }
               END { for (s in n) print s, n[s], k[s] + 0 }' | sort -n
  } >"$out/$name.counts"
  ffprobe -v error -show_data_hash CRC32 \
    -show_entries packet=stream_index,size,pos,flags,data_hash -of compact=p=0 \
    "$out/$name.avi" >"$out/$name.packets"
  ffprobe -v error -show_streams -of compact=p=0 "$out/$name.avi" >"$out/$name.streams"
}

# MPEG-4 video with B-frames and MP3 audio: the block counting rule and the MP3 trim.
make mpeg4_mp3 -c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1
# Motion JPEG and 16-bit PCM: every frame a keyframe, and the byte counting rule.
make mjpeg_pcm -c:v mjpeg -q:v 8 -c:a pcm_s16le -ac 2
# DV (PAL, one second, no audio): frames of 144000 bytes whose headers the check's payload
# test reads.
make dv -t 1 -vf scale=720:576 -c:v dvvideo -pix_fmt yuv420p -an
