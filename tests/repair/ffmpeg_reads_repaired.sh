#!/usr/bin/env bash
# Repairs every file of the repair media (scripts/make-repair-media.sh) with the avirepair
# given, and has FFmpeg read each output through: its demuxer must say nothing at all, not a
# warning. Packets are copied, not decoded: a repair that cut a damaged run leaves a gap that
# a decoder may rightly report.
#   tests/repair/ffmpeg_reads_repaired.sh AVIREPAIR MEDIA_FOLDER
# Ends with one line "repair-ffmpeg-reads: N passed, N failed", a case being one manifest row.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 AVIREPAIR MEDIA_FOLDER" >&2
  exit 2
fi
avirepair=$1
media=$2
work=$(mktemp -d /tmp/repair-ffmpeg-reads.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ ! -f "$media/manifest.tsv" ]; then
  echo "no manifest in $media"
  echo "repair-ffmpeg-reads: 0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
# What FFmpeg says of a file, one line a sentence.
ffmpeg_says() { ffmpeg -nostdin -hide_banner -v warning -i "$1" -map 0 -c copy -f null - 2>&1; }
while IFS=$'\t' read -r file original _ _; do
  out="$work/repaired.avi"
  rm -f "$out"
  "$avirepair" "$media/$file" "$out" >"$work/repair.log" 2>&1
  status=$?
  # A file cut before its first whole chunk holds nothing to play: the repair's tests hold
  # avirepair to that; there is no output to read.
  if [ "$status" -eq 1 ]; then
    passed=$((passed + 1))
    continue
  fi
  if [ "$status" -ne 0 ]; then
    echo "$file: avirepair failed: $(tail -1 "$work/repair.log")"
    failed=$((failed + 1))
    continue
  fi
  # What FFmpeg says of the undamaged original too (a PCM stream's guessed channel layout) is
  # no fault of the repair.
  ffmpeg_says "$media/$original" | sort -u >"$work/original.said"
  said=$(ffmpeg_says "$out" | sort -u | comm -23 - "$work/original.said")
  if [ -n "$said" ]; then
    echo "$file: FFmpeg says:"
    echo "$said" | head -5
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
done <"$media/manifest.tsv"
echo "repair-ffmpeg-reads: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
