#!/usr/bin/env bash
# Writes small real AVI files by FFmpeg, GStreamer, MEncoder and dvgrab (OpenDML) into the
# folder given as argument, each NAME.avi with NAME.ref beside it: what its writer put in it,
# per chunk "stream, type, pos, size, key, crc32" (damage-avi.py --reference), checked
# against ffprobe's reading of the same file. Then copies of each damaged every way
# avirepair mends (scripts/damage-avi.py --repair), and FOLDER/manifest.tsv: one line per
# file, "file, original, damage kind, packets kept" ("all", "before=BYTE" or
# "except=START-END", see damage-avi.py; the damage kind "none" for the originals).
# tests/repair/repair_media_test.cpp reads the folder from AVI_REPAIR_MEDIA (generate it here
# first for the Windows run, where the writers are not at hand).
#
# No FFmpeg file here is OpenDML: its muxer starts an AVIX RIFF at 1 GiB only and has no
# setting for a smaller one, so the OpenDML file is dvgrab's, and no damage here falls inside
# an AVIX RIFF.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 folder" >&2
  exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/clean"
src=$out/clean
: >"$out/manifest.tsv"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Two seconds of small frames: enough for a few GOPs of 12, and the whole set in seconds.
# Times are left as they are, so that FFmpeg writes no empty chunk for a negative one.
video="testsrc=size=160x120:rate=25:duration=2"
tone() { echo "sine=frequency=$1:sample_rate=$2:duration=2"; }
ffv() {  # name, ffmpeg options after the inputs...
  local name=$1
  shift
  ff -f lavfi -i "$video" -f lavfi -i "$(tone 440 44100)" -f lavfi -i "$(tone 660 48000)" \
    "$@" -avoid_negative_ts disabled "$src/$name.avi"
}

# FFmpeg: one file per codec the keyframe rules name, with PCM, MP3 and AC-3, some with three
# streams (video and two audio).
ffv ffmpeg_mpeg4_mp3 -map 0 -map 1 -c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1
ffv ffmpeg_h264_ac3_pcm -map 0 -map 1 -map 2 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p \
  -c:a:0 ac3 -b:a:0 96k -c:a:1 pcm_s16le -ac 1
ffv ffmpeg_hevc_pcm -map 0 -map 1 -c:v libx265 -x265-params log-level=error:keyint=12 \
  -pix_fmt yuv420p -c:a pcm_s16le -ac 1
ffv ffmpeg_mjpeg_pcm -map 0 -map 1 -c:v mjpeg -q:v 8 -c:a pcm_s16le -ac 2
ffv ffmpeg_mpeg2_ac3_mp3 -map 0 -map 1 -map 2 -c:v mpeg2video -g 12 -bf 2 \
  -c:a:0 ac3 -b:a:0 96k -c:a:1 libmp3lame -b:a:1 64k -ac 1
# FFV1 with a keyframe every 10 frames: the frames between are not keyframes.
ffv ffmpeg_ffv1_pcm -map 0 -map 1 -c:v ffv1 -g 10 -c:a pcm_s16le -ac 1
ffv ffmpeg_huffyuv_pcm -map 0 -map 2 -c:v huffyuv -c:a pcm_s16le -ac 1
ffv ffmpeg_vp8_mp3 -map 0 -map 2 -c:v libvpx -g 12 -c:a libmp3lame -b:a 64k -ac 1
ffv ffmpeg_msmpeg4v3_mp3_pcm -map 0 -map 1 -map 2 -c:v msmpeg4 -g 12 -c:a:0 libmp3lame \
  -b:a:0 64k -c:a:1 pcm_s16le -ac 1
# DV (PAL, one second: frames of 144000 bytes) with 48 kHz PCM.
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -f lavfi -i "$(tone 440 48000)" \
  -t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -avoid_negative_ts disabled \
  "$src/ffmpeg_dv_pcm.avi"

# GStreamer's avimux: VP8 and Motion JPEG, each with MP3.
gst() {  # name, video encoder...
  local name=$1
  shift
  gst-launch-1.0 -q videotestsrc num-buffers=50 \
    ! video/x-raw,width=160,height=120,framerate=25/1 ! "$@" ! avimux name=mux \
    ! filesink location="$src/$name.avi" \
    audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=22050,channels=1 \
    ! lamemp3enc ! mpegaudioparse ! mux.
}
gst gst_vp8_mp3 vp8enc keyframe-max-dist=12
gst gst_mjpeg_mp3 jpegenc

# MEncoder: its own MPEG-4 with PCM and with MP3, and Xvid with B-frames packed into the chunk
# of the frame before them (DivX-style), from a file FFmpeg made.
ff -f lavfi -i "$video" -f lavfi -i "$(tone 440 22050)" -c:v mpeg4 -c:a pcm_s16le -ac 1 \
  "$out/mencoder-source.avi"
mencoder -really-quiet "$out/mencoder-source.avi" -ovc lavc -lavcopts vcodec=mpeg4:keyint=12 \
  -oac pcm -o "$src/mencoder_mpeg4_pcm.avi" >/dev/null 2>&1
mencoder -really-quiet "$out/mencoder-source.avi" -ovc lavc \
  -lavcopts vcodec=mpeg4:keyint=12:vmax_b_frames=2 -oac mp3lame -lameopts cbr:br=64 \
  -o "$src/mencoder_mpeg4b_mp3.avi" >/dev/null 2>&1
mencoder -really-quiet "$out/mencoder-source.avi" -ovc xvid \
  -xvidencopts packed:max_bframes=2:max_key_interval=12:bitrate=300 -oac mp3lame \
  -lameopts cbr:br=64 -o "$src/mencoder_xvid_packed_mp3.avi" >/dev/null 2>&1
rm -f "$out/mencoder-source.avi"

originals=(ffmpeg_mpeg4_mp3 ffmpeg_h264_ac3_pcm ffmpeg_hevc_pcm ffmpeg_mjpeg_pcm
  ffmpeg_mpeg2_ac3_mp3 ffmpeg_ffv1_pcm ffmpeg_huffyuv_pcm ffmpeg_vp8_mp3
  ffmpeg_msmpeg4v3_mp3_pcm ffmpeg_dv_pcm gst_vp8_mp3 gst_mjpeg_mp3 mencoder_mpeg4_pcm
  mencoder_mpeg4b_mp3 mencoder_xvid_packed_mp3)

# dvgrab: OpenDML (super and standard indexes) with DV and PCM, 1 s of PAL. It ignores
# SIGTERM and now and then never ends after the last frame (see make-damaged-media.sh): killed
# after 10 s, tried three times, then left out with a note.
ff -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -f lavfi -i "$(tone 440 48000)" \
  -t 1 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$out/dvgrab-source.dv"
for attempt in 1 2 3; do
  rm -f "$out"/dvgrab_odml-*.avi
  (cd "$out" && timeout -s KILL 10 dvgrab -input dvgrab-source.dv -format dv2 -opendml -size 0 \
    dvgrab_odml- </dev/null >/dev/null 2>&1) || true
  if [ -f "$out/dvgrab_odml-001.avi" ] && [ "$(stat -c %s "$out/dvgrab_odml-001.avi")" -gt 3600000 ]; then
    mv "$out/dvgrab_odml-001.avi" "$src/dvgrab_odml.avi"
    originals+=(dvgrab_odml)
    break
  fi
  echo "dvgrab did not finish (attempt $attempt)" >&2
done
rm -f "$out/dvgrab-source.dv" "$out"/dvgrab_odml-*.avi
[[ " ${originals[*]} " == *" dvgrab_odml "* ]] || touch "$out/opendml-missing"

# What the writer wrote, from the file's own chunks and index; checked against FFmpeg's
# reading with its parsers off: per stream the same bytes, the same packets where FFmpeg reads
# one per chunk (it cuts large PCM chunks in pieces), the same keyframes in video (it flags
# every audio packet a keyframe, whatever the index says).
reference() {  # name
  local file=$src/$1.avi
  python3 "$here/damage-avi.py" --reference "$file" >"$out/$1.ref"
  ffprobe -v error -fflags +noparse+nofillin -show_data_hash CRC32 \
    -show_entries packet=stream_index,size,flags,data_hash -of compact=p=0:nk=1 "$file" |
    python3 -c '
import collections, sys
ref = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])][1:]
ours, theirs = collections.defaultdict(list), collections.defaultdict(list)
kinds = {}
for stream, kind, pos, size, key, crc in ref:
    if int(size) > 0:
        ours[int(stream)].append((int(size), key == "1", crc))
    kinds[int(stream)] = kind
for line in sys.stdin:
    stream, size, flags, crc = line.strip().split("|")
    theirs[int(stream)].append((int(size), "K" in flags, crc.replace("CRC32:", "")))
bad = [] if ours else ["no chunks"]
for s in sorted(set(ours) | set(theirs)):
    a, b = ours[s], theirs[s]
    if sum(p[0] for p in a) != sum(p[0] for p in b):
        bad.append("stream %d: %d bytes, FFmpeg %d" % (s, sum(p[0] for p in a), sum(p[0] for p in b)))
    elif len(a) == len(b) and [p[::2] for p in a] != [p[::2] for p in b]:
        bad.append("stream %d: other packets than FFmpeg reads" % s)
    elif kinds.get(s) == "vids" and [p[1] for p in a] != [p[1] for p in b]:
        bad.append("stream %d: other keyframes than FFmpeg reads" % s)
if bad:
    sys.exit("the reference of %s disagrees with FFmpeg: %s" % (sys.argv[1], "; ".join(bad)))
' "$out/$1.ref"
}

for i in "${!originals[@]}"; do
  name=${originals[$i]}
  # The file joined after it is the next original.
  other=${originals[$(((i + 1) % ${#originals[@]}))]}
  reference "$name"
  cp "$src/$name.avi" "$out/$name.avi"
  printf '%s\t%s\tnone\tall\n' "$name.avi" "$name.avi" >>"$out/manifest.tsv"
  python3 "$here/damage-avi.py" --repair "$src/$name.avi" "$src/$other.avi" "$out" \
    "$out/manifest.tsv"
done
rm -rf "$src"
echo "repair media: ${#originals[@]} originals, $(($(wc -l <"$out/manifest.tsv"))) files in $out"
