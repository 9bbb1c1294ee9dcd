#!/usr/bin/env bash
# Writes the conformance corpus into OUTDIR: AVI files that FFmpeg makes from its synthetic
# sources, and beside each NAME.avi what FFmpeg reads in it:
#   NAME.ffprobe.json  streams, format tags and every packet with its CRC-32;
#   NAME.ffseek.json   (files with video) the video packet at which FFmpeg's backward seek
#                      lands for the start time of each of a set of frames:
#                      {"units": [u, ...], "time_base": "N/D", "ffprobe": {"packets": [...]}}
#                      with one packet per unit, in the same order.
# corpus.txt lists the names. The file over 1 GiB is made only when it is missing, so that
# repeated runs stay fast; the others are made anew each time (a few seconds in all).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

seconds=3
video="testsrc=size=160x120:rate=25:duration=$seconds"
tone="sine=frequency=440:sample_rate=44100:duration=$seconds"
tone48="sine=frequency=660:sample_rate=48000:duration=$seconds"
names=()

ffmpeg_to() {  # output file, ffmpeg arguments...
  local file=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$file"
}

describe() {  # name
  local avi="$out/$1.avi"
  # Decoding complaints (the MP3 lead) go to a log, kept only when it holds any.
  if ! ffprobe -v error -of json -show_streams -show_format -show_packets -show_data_hash CRC32 \
    "$avi" >"$out/$1.ffprobe.json.part" 2>"$out/$1.ffprobe.log"; then
    cat "$out/$1.ffprobe.log" >&2
    exit 1
  fi
  [ -s "$out/$1.ffprobe.log" ] || rm "$out/$1.ffprobe.log"
  mv "$out/$1.ffprobe.json.part" "$out/$1.ffprobe.json"
  local video
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=index -of csv=p=0 "$avi" \
    2>/dev/null)
  if [ -n "$video" ]; then seek_answers "$1"; fi
}

# Seek targets are frames, counted on the video stream's time base (for AVI video FFmpeg's
# dts is the frame's number, empty chunks included): about a dozen spread over the file, and
# the frames around the first keyframes and around gaps of empty chunks, where a rule that is
# off by one entry shows. FFmpeg seeks backward to each target's start time and reports the
# first video packet it reads there.
seek_answers() {  # name
  local avi="$out/$1.avi" tb units intervals
  tb=$(ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 "$avi")
  units=$(ffprobe -v error -select_streams v:0 -show_entries packet=dts,flags -of csv=p=0 "$avi" |
    awk -F, '
      { dts[NR] = $1; key[NR] = ($2 ~ /K/) }
      END {
        last = dts[NR]
        step = int(last / 12); if (step < 1) step = 1
        for (u = 1; u <= last; u += step) pick[u] = 1
        keys = 0
        for (i = 2; i <= NR; i++) {
          if (key[i] && keys < 3) {
            keys++
            pick[dts[i] - 1] = 1; pick[dts[i]] = 1; pick[dts[i] + 1] = 1
          }
          if (dts[i] > dts[i - 1] + 1) {
            pick[dts[i - 1] + 1] = 1; pick[dts[i] - 1] = 1; pick[dts[i]] = 1
          }
        }
        for (u = 1; u <= last; u++) if (u in pick) print u
      }')
  intervals=$(echo "$units" | awk -v tb="$tb" '
    BEGIN { split(tb, f, "/") }
    { printf "%s%.6f%%+#1", (NR > 1 ? "," : ""), $1 * f[1] / f[2] }')
  {
    printf '{"units": [%s], "time_base": "%s", "ffprobe": ' "$(echo "$units" | paste -sd,)" "$tb"
    ffprobe -v error -of json -select_streams v:0 -read_intervals "$intervals" -show_packets \
      -show_data_hash CRC32 "$avi"
    printf '}\n'
  } >"$out/$1.ffseek.json.part"
  mv "$out/$1.ffseek.json.part" "$out/$1.ffseek.json"
}

add() {  # name, ffmpeg arguments...
  local name=$1
  shift
  rm -f "$out/$name".*
  ffmpeg_to "$out/$name.avi" "$@"
  describe "$name"
  names+=("$name")
}

overwrite() {  # file, offset, bytes as printf %b escapes: the same number of bytes, in place
  printf '%b' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

first_offset() {  # file, text: the byte offset of its first occurrence
  grep -abo "$2" "$1" | head -1 | cut -d: -f1
}

# Video codecs, with and without B-frames and with different keyframe distances.
add mpeg4_bframes_gop12_mp3 -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v mpeg4 -g 12 -bf 2 -c:a libmp3lame -b:a 64k -ac 1
add mpeg4_gop25_pcm_stereo -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v mpeg4 -g 25 -bf 0 -c:a pcm_s16le -ac 2
# 30000/1001 frames a second: times that are no whole number of nanoseconds.
add mpeg4_ntsc_rate_mp3 -f lavfi -i "testsrc=size=160x120:rate=30000/1001:duration=$seconds" \
  -f lavfi -i "$tone48" -c:v mpeg4 -g 15 -bf 1 -c:a libmp3lame -b:a 96k -ac 1
add h264_bframes_aac -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v libx264 -preset veryfast -bf 2 -g 20 -c:a aac -b:a 96k -ac 2
# One keyframe at the start: every backward seek ends there.
add mpeg4_one_keyframe_video_only -f lavfi -i "$video" -c:v mpeg4 -g 1000 -bf 0
add mjpeg_pcm_u8 -f lavfi -i "$video" -f lavfi -i "sine=sample_rate=22050:duration=$seconds" \
  -c:v mjpeg -q:v 6 -c:a pcm_u8 -ac 1
add ffv1_ac3 -f lavfi -i "$video" -f lavfi -i "$tone48" -c:v ffv1 -c:a ac3 -b:a 128k -ac 2
add huffyuv_adpcm_ms -f lavfi -i "$video" -f lavfi -i "$tone" -c:v huffyuv -c:a adpcm_ms -ac 2
# Raw RGB stored bottom-up (a positive biHeight), as Windows bitmaps are.
add bgr24_bottom_up_adpcm_ima -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1 -c:a adpcm_ima_wav -ac 1
# Planar YUV, top-down.
add yuv420p_raw_pcm -f lavfi -i "$video" -f lavfi -i "$tone" \
  -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 1
# Frames 5 to 7 and 40 to 49 dropped: the writer fills the gaps with empty chunks.
add mjpeg_empty_chunks_mp3_vbr -f lavfi -i "$video" -f lavfi -i "$tone" \
  -vf "select='not(between(n,5,7)+between(n,40,49))'" -fps_mode passthrough \
  -c:v mjpeg -c:a libmp3lame -q:a 4 -ac 2
# Two audio tracks beside the video.
add mpeg4_bframes_two_audio -f lavfi -i "$video" -f lavfi -i "$tone" -f lavfi -i "$tone48" \
  -map 0 -map 1 -map 2 -c:v mpeg4 -g 18 -bf 1 \
  -c:a:0 libmp3lame -b:a:0 96k -ac:a:0 2 -c:a:1 ac3 -b:a:1 96k -ac:a:1 1
# INFO tags (in ASCII: FFmpeg writes UTF-8, which the parser reads in the ANSI code page),
# and stream names ("strn", UTF-8 for both); the other files carry only the writer's own
# software tag, and the next one none. The audio is 24-bit PCM.
add mjpeg_info_tags_names -f lavfi -i "$video" -f lavfi -i "$tone" -c:v mjpeg -c:a pcm_s24le \
  -metadata title="Test Pattern" -metadata artist="Conformance Corpus" \
  -metadata copyright="(c) nobody" -metadata comment="tone and bars" \
  -metadata:s:v:0 title="Bars" -metadata:s:a:0 title="Töne"
add mjpeg_bitexact_untagged -f lavfi -i "$video" -c:v mjpeg -fflags +bitexact \
  -flags:v +bitexact
# PCM in chunks of 4410 samples, which FFmpeg's demuxer cuts into pieces of 1024.
add mjpeg_pcm_long_chunks -f lavfi -i "$video" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds:samples_per_frame=4410" \
  -c:v mjpeg -c:a pcm_s16le -ac 2

# An MP3 stream with 256 bytes of text before its first frame header, as other writers leave
# a tag there. FFmpeg writes MP3 chunks only from whole frames, so the stream goes in as raw
# A-law bytes (at the MP3's byte rate of 16000 a second, one byte a sample, so that chunks of
# 640 bytes cut frames of 384 anywhere), and the format's tag, sample rate and bit depth are
# then written over to say MPEG layer 3, 48000 Hz.
name=mp3_lead_bytes_before_first_frame
rm -f "$out/$name".*
ffmpeg_to "$out/$name.mp3" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:a libmp3lame -b:a 128k -ac 1 -id3v2_version 0 -write_xing 0 -f mp3
{
  printf '%.256s' "$(printf 'Bytes that are no MPEG audio frame. %.0s' 1 2 3 4 5 6 7 8)"
  cat "$out/$name.mp3"
} >"$out/$name.lead.mp3"
ffmpeg_to "$out/$name.avi" -f alaw -ar 16000 -ac 1 -i "$out/$name.lead.mp3" -c:a copy
rm "$out/$name.mp3" "$out/$name.lead.mp3"
strf=$(first_offset "$out/$name.avi" strf)
overwrite "$out/$name.avi" $((strf + 8)) '\x55\x00\x01\x00\x80\xbb\x00\x00'
overwrite "$out/$name.avi" $((strf + 22)) '\x00\x00'
describe "$name"
names+=("$name")

# Audio only.
add mp3_vbr_audio_only -f lavfi -i "$tone" -c:a libmp3lame -q:a 2 -ac 2
add mp3_cbr_audio_only -f lavfi -i "$tone48" -c:a libmp3lame -b:a 128k -ac 1
add pcm_s16le_audio_only -f lavfi -i "$tone48" -c:a pcm_s16le -ac 2
add adpcm_ms_audio_only -f lavfi -i "$tone" -c:a adpcm_ms -ac 1 -block_size 512
# Six channels: FFmpeg writes a WAVEFORMATEXTENSIBLE.
add pcm_5_1_extensible_audio_only -f lavfi -i "$tone" \
  -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a pcm_s16le

# Over 1 GiB: 48 s of 640x480 raw RGB beside MPEG-4 with B-frames and PCM. Below 1 GiB FFmpeg
# indexes a file with "idx1" alone; here it goes on in a second RIFF "AVIX" and indexes the
# streams the OpenDML way, with a super index per stream and a standard index per stream and
# RIFF. The seeks are made on the raw video.
big=odml_over_1gib_raw_mpeg4_pcm
# Making it needs about 1.2 GB; on a machine short of disk the corpus goes without it and
# says so, rather than failing half-written.
free_kib=$(df -Pk "$out" | awk 'NR == 2 { print $4 }')
if [ -s "$out/$big.avi" ] && [ -s "$out/$big.ffprobe.json" ] && [ -s "$out/$big.ffseek.json" ]; then
  names+=("$big")
elif [ "${free_kib:-0}" -lt $((3 * 1024 * 1024)) ]; then
  echo "make-corpus: less than 3 GiB free in $out; the file over 1 GiB is left out" >&2
else
  rm -f "$out/$big".*
  ffmpeg_to "$out/$big.part.avi" -f lavfi -i "testsrc=size=640x480:rate=25:duration=48" \
    -f lavfi -i "testsrc2=size=160x120:rate=25:duration=48" \
    -f lavfi -i "sine=frequency=300:sample_rate=22050:duration=48" -map 0 -map 1 -map 2 \
    -c:v:0 rawvideo -pix_fmt:v:0 bgr24 -c:v:1 mpeg4 -g:v:1 12 -bf:v:1 2 -c:a pcm_s16le -ac 1
  mv "$out/$big.part.avi" "$out/$big.avi"
  describe "$big"
  names+=("$big")
fi

printf '%s\n' "${names[@]}" >"$out/corpus.txt"
echo "corpus: ${#names[@]} files in $out"
