#!/usr/bin/env bash
# Writes one short AVI per codec made by FFmpeg into the folder given as argument, each with
# audio of another codec, and a few by MEncoder and GStreamer (Xvid's packed B-frames, x264,
# VP8), and beside each NAME.avi what ffprobe reports of its video packets
# (NAME.flags: "flags,size" per packet, the listing of
# `ffprobe -select_streams v:0 -show_entries packet=flags,size -of csv`). The keyframe rules'
# media test reads the folder from AVI_CODEC_MEDIA and compares, chunk by chunk, what the
# bitstream says with the flags FFmpeg wrote in the file's own index. Generate it here first
# for the Windows run, where ffmpeg is not at hand.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 folder" >&2
  exit 2
fi
out=$1
mkdir -p "$out"

# Moving content, so that the inter-coding codecs write real P- and B-frames.
video="testsrc2=size=176x144:rate=25:duration=2"
audio="sine=frequency=440:sample_rate=44100:duration=2"
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)

# name, video encoder, ffmpeg output options... A codec whose encoder this FFmpeg lacks is
# left out and said so.
make() {
  local name=$1 encoder=$2
  shift 2
  if ! grep -qE "^ [A-Z.]{6} $encoder " <<<"$encoders"; then
    echo "make-codec-media: no $encoder encoder in this ffmpeg, $name left out" >&2
    return 0
  fi
  # Written beside the target and renamed when whole: a failed encoding leaves no NAME.avi.
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "$video" -f lavfi -i "$audio" -c:v "$encoder" "$@" \
    -avoid_negative_ts disabled "$out/$name.avi.part"; then
    rm -f "$out/$name.avi.part"
    echo "make-codec-media: $name failed" >&2
    return 1
  fi
  mv "$out/$name.avi.part" "$out/$name.avi"
  ffprobe -v error -select_streams v:0 -show_entries packet=flags,size -of csv=p=0 \
    "$out/$name.avi" >"$out/$name.flags"
}

make mpeg4 mpeg4 -g 12 -bf 0 -c:a pcm_s16le -f avi
# B-frames in AVI: FFmpeg packs each B-VOP with the P-VOP before it into one chunk.
make mpeg4_bframes mpeg4 -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1 -f avi
make mpeg4_divx mpeg4 -g 12 -bf 1 -vtag DIVX -c:a ac3 -b:a 96k -f avi
make xvid libxvid -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1 -f avi
make h264 libx264 -g 12 -bf 3 -preset veryfast -c:a ac3 -b:a 96k -f avi
# Open GOPs: the intra pictures after the first are not IDR but carry a recovery point.
make h264_open_gop libx264 -g 12 -bf 3 -preset veryfast -x264-params open-gop=1:keyint=12 \
  -c:a pcm_s16le -f avi
# Intra refresh: no intra pictures after the first, keyframes where a recovery point starts.
make h264_intra_refresh libx264 -preset veryfast -x264-params intra-refresh=1:keyint=12 \
  -c:a ac3 -b:a 96k -f avi
# HEVC has no tag of its own in FFmpeg's AVI muxer: it is given one, as writers do.
make hevc libx265 -vtag HEVC -g 12 -bf 2 -preset ultrafast -x265-params log-level=error \
  -c:a libmp3lame -b:a 64k -ac 1 -f avi
make mpeg2 mpeg2video -g 12 -bf 2 -c:a ac3 -b:a 96k -f avi
make mpeg1 mpeg1video -g 12 -bf 2 -c:a pcm_s16le -f avi
make msmpeg4v3 msmpeg4 -g 12 -c:a libmp3lame -b:a 64k -ac 1 -f avi
make msmpeg4v2 msmpeg4v2 -g 12 -c:a pcm_s16le -f avi
make vp8 libvpx -g 12 -b:v 200k -c:a ac3 -b:a 96k -f avi
make h263 h263 -g 12 -s 352x288 -c:a pcm_s16le -f avi
# H.263+ (its picture type in PLUSPTYPE), at a size H.263 has no format for.
make h263p h263p -g 12 -c:a libmp3lame -b:a 64k -ac 1 -f avi
make ffv1 ffv1 -c:a libmp3lame -b:a 64k -ac 1 -f avi
make ffv1_g10 ffv1 -g 10 -c:a pcm_s16le -f avi
make ffv1_v3 ffv1 -level 3 -g 10 -slices 4 -c:a pcm_s16le -f avi
make mjpeg mjpeg -q:v 8 -c:a pcm_s16le -f avi
make dv dvvideo -s 720x576 -pix_fmt yuv420p -r 25 -an -f avi
make huffyuv huffyuv -pix_fmt yuv422p -c:a ac3 -b:a 96k -f avi
make rawvideo rawvideo -pix_fmt yuv420p -c:a pcm_s16le -f avi

# Other writers, where they are installed. flags: the same listing for their files.
flags() {
  ffprobe -v error -select_streams v:0 -show_entries packet=flags,size -of csv=p=0 \
    "$out/$1.avi" >"$out/$1.flags"
}
if command -v mencoder >/dev/null; then
  # MEncoder reads a file FFmpeg makes of the same pictures.
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$video" -f lavfi -i "$audio" \
    -c:v mpeg4 -q:v 2 -c:a pcm_s16le "$out/mencoder-source.avi"
  # name, options...: written beside the target and renamed when whole.
  mencode() {
    local name=$1
    shift
    if ! mencoder -really-quiet "$out/mencoder-source.avi" "$@" -oac pcm \
      -o "$out/$name.avi.part" >/dev/null 2>&1; then
      rm -f "$out/$name.avi.part" "$out/mencoder-source.avi"
      echo "make-codec-media: $name failed" >&2
      return 1
    fi
    mv "$out/$name.avi.part" "$out/$name.avi"
    flags "$name"
  }
  # Xvid's packed bitstream: a P-VOP and the B-VOP after it in one chunk.
  mencode mencoder_xvid_packed -ovc xvid \
    -xvidencopts bitrate=300:max_bframes=2:packed:max_key_interval=12
  mencode mencoder_x264 -ovc x264 -x264encopts bitrate=300:bframes=3:keyint=12
  rm -f "$out/mencoder-source.avi"
else
  echo "make-codec-media: no mencoder, its files left out" >&2
fi
if command -v gst-launch-1.0 >/dev/null && gst-inspect-1.0 vp8enc >/dev/null 2>&1; then
  if ! gst-launch-1.0 -q videotestsrc num-buffers=50 pattern=ball \
    ! video/x-raw,width=176,height=144,framerate=25/1 ! vp8enc keyframe-max-dist=12 \
    ! avimux ! filesink location="$out/gst_vp8.avi.part"; then
    rm -f "$out/gst_vp8.avi.part"
    echo "make-codec-media: gst_vp8 failed" >&2
    exit 1
  fi
  mv "$out/gst_vp8.avi.part" "$out/gst_vp8.avi"
  flags gst_vp8
  # Motion JPEG with MP3: GStreamer's flags for an intra-only codec and for audio.
  if ! gst-launch-1.0 -q videotestsrc num-buffers=50 \
    ! video/x-raw,width=176,height=144,framerate=25/1 ! jpegenc ! avimux name=mux \
    ! filesink location="$out/gst_mjpeg.avi.part" \
    audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=22050,channels=1 \
    ! lamemp3enc ! mpegaudioparse ! mux.; then
    rm -f "$out/gst_mjpeg.avi.part"
    echo "make-codec-media: gst_mjpeg failed" >&2
    exit 1
  fi
  mv "$out/gst_mjpeg.avi.part" "$out/gst_mjpeg.avi"
  flags gst_mjpeg
else
  echo "make-codec-media: no GStreamer VP8 encoder, its file left out" >&2
fi

# A copy from MP4 keeps H.264's and HEVC's units behind 4-byte lengths, their parameter sets
# in the format: FFmpeg's AVI muxer does not rewrite them. name, tag ("" for FFmpeg's own),
# encoder, options...
remux() {
  local name=$1 tag=$2 encoder=$3
  shift 3
  if ! grep -qE "^ [A-Z.]{6} $encoder " <<<"$encoders"; then
    echo "make-codec-media: no $encoder encoder in this ffmpeg, $name left out" >&2
    return 0
  fi
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$video" -f lavfi -i "$audio" \
    -c:v "$encoder" "$@" -c:a aac -b:a 64k "$out/$name-source.mp4"
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y -i "$out/$name-source.mp4" -c copy \
    ${tag:+-vtag "$tag"} -f avi "$out/$name.avi.part"; then
    rm -f "$out/$name.avi.part" "$out/$name-source.mp4"
    echo "make-codec-media: $name failed" >&2
    return 1
  fi
  rm -f "$out/$name-source.mp4"
  mv "$out/$name.avi.part" "$out/$name.avi"
  flags "$name"
}
remux h264_lengths "" libx264 -g 12 -bf 2 -preset veryfast
remux hevc_lengths HEVC libx265 -g 12 -bf 2 -preset ultrafast -x265-params log-level=error
