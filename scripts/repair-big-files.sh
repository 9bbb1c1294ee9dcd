#!/usr/bin/env bash
# avirepair on real OpenDML files cut inside their AVIX RIFFs: FFmpeg's 1.19 GB and 5.3 GB
# files of the benchmark (raw video and PCM, scripts/bench-repair.sh) and its 1.22 GB one of
# MPEG-4 video (one keyframe in 12) and MP3, GStreamer's avimux (1.22 GB of raw video and PCM
# from its test sources: its own remux of FFmpeg's file through avidemux stalls, writing
# nothing) and MEncoder's muxer (a copy of FFmpeg's 1.19 GB file through
# `mencoder -ovc copy -oac copy`). Each damage is a copy of the original cut short with
# `head -c` (the original is only read): inside a chunk of the first AVIX RIFF, inside an
# AVIX's standard index, at and inside an AVIX RIFF's header, and on the 5.3 GB file past
# 4 GiB (inside a chunk, a standard index and an AVIX header); beside them each 1.2 GB file
# whole, uncut. For each, the promise the repair makes:
#   - `avirepair DAMAGED OUT` exits 0, `aviprobe OUT` exits 0 and `aviprobe --check OUT`
#     finds no warning or error;
#   - `ffmpeg -v warning -i OUT -map 0 -f null -` prints nothing but what it prints for the
#     original (for these files "Guessed Channel Layout": mono PCM without a channel mask, in
#     the header list the repair keeps as it was);
#   - OUT's packets (FFmpeg's CRC-32 of each) are those of the original whose data ends at or
#     before the cut, in their order per stream, with the same keyframe flags;
#   - each stream of OUT lasts what its kept packets last, within one of its packets;
#   - repairing OUT again gives the same bytes;
#   - with --windows, the Windows build's repair of the damaged copy (under Wine) gives the
#     same bytes as OUT.
# Prints a Markdown table, one row per case, and exits 1 when any promise is broken.
#
#   scripts/repair-big-files.sh [--avirepair PROGRAM] [--aviprobe PROGRAM]
#                               [--windows AVIREPAIR.EXE] [CASE...]
#
# CASE picks the rows whose name holds it (e.g. `5g`, `gstreamer`, `avix-ix`). The originals
# live in build/bench-data: those missing are written there (FFmpeg's as bench-repair.sh writes
# them) and kept for the next run; a symbolic link there to another checkout's file is used as
# it is. Disk: the originals take 10 GB (FFmpeg's 7.7 GB, GStreamer's and MEncoder's 1.2 GB
# each); a case needs twice its cut copy beside them at once (the cut copy and the repair,
# then the repair and its repair; with --windows three: the cut copy and both repairs), 9 GB
# (14 GB) for the cut past 4 GiB: 19 GB (24 GB) free in all when nothing is there yet. The damaged copies and outputs go beside the originals and are
# removed after each case. Not part of the test command. PROGRAM defaults to the Release
# build (build/release, made here when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repair="$root/build/release/avirepair"
probe="$root/build/release/aviprobe"
windows=""
while [ $# -gt 0 ]; do
  case "$1" in
    --avirepair) repair=$(realpath "$2"); shift 2 ;;
    --aviprobe) probe=$(realpath "$2"); shift 2 ;;
    --windows) windows=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
if [ ! -x "$repair" ] || [ ! -x "$probe" ]; then
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DAVI_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" -j 4 --target avirepair aviprobe >/dev/null
fi
data="$root/build/bench-data"
mkdir -p "$data"
part=""
cleanup() {
  [ -z "$part" ] || rm -f "$part"  # a writer that fails leaves no half file
  [ -z "$windows" ] || wine_cleanup
}
trap cleanup EXIT
if [ -n "$windows" ]; then
  # shellcheck source=scripts/wine-env.sh
  . "$root/scripts/wine-env.sh"
fi

written() {  # name, then the command that writes $part: skipped when the file is there
  local name=$1
  shift
  [ -s "$data/$name" ] && return 0
  echo "repair-big-files: writing $data/$name" >&2
  part="$data/$name.part"
  rm -f "$part"
  "$@"
  mv "$part" "$data/$name"
}
ffmpeg_raw() {  # seconds: FFmpeg's raw video and PCM, OpenDML past 1 GiB
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=8000 -t "$1" \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_u8 -f avi "$part"
}
gstreamer_raw() {  # 21000 frames of 25 fps and 840 s of 8 kHz PCM: 1.22 GB, one AVIX RIFF
  gst-launch-1.0 -q videotestsrc num-buffers=21000 pattern=smpte \
    ! video/x-raw,format=BGR,width=160,height=120,framerate=25/1 ! queue \
    ! avimux name=mux ! filesink location="$part" \
    audiotestsrc num-buffers=5250 samplesperbuffer=1280 \
    ! audio/x-raw,format=U8,rate=8000,channels=1 ! queue ! mux.
}
ffmpeg_mpeg4() {  # MPEG-4 video, a keyframe in 12, of noise (1 MB a frame) and MP3: 1.22 GB
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25,noise=alls=60:allf=t" \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 42 -c:v mpeg4 -q:v 2 -g 12 -c:a mp3 \
    -f avi "$part"
}
mencoder_copy() {  # FFmpeg's 1.19 GB file through MEncoder's muxer
  mencoder -really-quiet "$data/ffmpeg-odml.avi" -ovc copy -oac copy -of avi -o "$part" \
    >/dev/null 2>&1
}
written ffmpeg-odml.avi ffmpeg_raw 820
written ffmpeg-odml-5g.avi ffmpeg_raw 3660
written ffmpeg-odml-mpeg4.avi ffmpeg_mpeg4
written gstreamer-odml.avi gstreamer_raw
written mencoder-odml.avi mencoder_copy

python3 - "$data" "$repair" "$probe" "$windows" "$@" <<'EOF'
import json, os, struct, subprocess, sys, time

data, avirepair, aviprobe, windows = sys.argv[1:5]
wanted = sys.argv[5:]
GIB = 1 << 30


class Layout:
    """The RIFFs of a file, and per RIFF its "movi" stream chunks and standard indexes; a walk
    by seek, bounded by each RIFF and list."""

    def __init__(self, path):
        self.riffs = []  # (position, form), form b"AVI " or b"AVIX"
        self.chunks = []  # (position of the header, id, size) of every stream chunk, per RIFF
        self.ix = []  # (position, id, size) of the standard indexes, per RIFF
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            at = 0
            while at + 12 <= size:
                f.seek(at)
                cid, length, form = struct.unpack("<4sI4s", f.read(12))
                if cid != b"RIFF":
                    break
                end = min(size, at + 8 + length)
                self.riffs.append((at, form))
                self.chunks.append([])
                self.ix.append([])
                self.walk(f, at + 12, end, False)
                at += 8 + length + (length & 1)

    def walk(self, f, at, end, in_movi):
        while at + 8 <= end:
            f.seek(at)
            cid, length = struct.unpack("<4sI", f.read(8))
            if cid == b"LIST":
                kind = f.read(4)
                self.walk(f, at + 12, min(end, at + 8 + length), in_movi or kind == b"movi")
            elif in_movi and cid[:2] == b"ix":
                self.ix[-1].append((at, cid, length))
            elif in_movi and cid[:2].isdigit():
                self.chunks[-1].append((at, cid, length))
            at += 8 + length + (length & 1)


def packets(path):
    """Per stream, FFmpeg's packets in order: (data position, size, crc32, key, pts, duration),
    and per stream its time base and duration in seconds."""
    run = subprocess.run(["ffprobe", "-v", "error", "-show_data_hash", "CRC32",
                          "-show_entries", "packet=stream_index,pos,size,flags,pts,duration,"
                          "data_hash:stream=index,time_base,duration", "-of", "json", path],
                         capture_output=True, text=True, check=True)
    doc = json.loads(run.stdout)
    per = {}
    for p in doc["packets"]:
        per.setdefault(p["stream_index"], []).append(
            (int(p["pos"]), int(p["size"]), p["data_hash"], "K" in p["flags"],
             int(p.get("pts", 0)), int(p.get("duration", 0))))
    streams = {}
    for s in doc["streams"]:
        num, den = map(int, s["time_base"].split("/"))
        streams[s["index"]] = (num / den, float(s.get("duration", "nan")))
    return per, streams


def said_of(path):
    """The lines FFmpeg prints at -v warning reading all of a file: those it prints for the
    original (e.g. "Guessed Channel Layout" for PCM without a channel mask, from the header
    list the repair keeps as it was) are not the repair's."""
    f = subprocess.run(["ffmpeg", "-nostdin", "-v", "warning", "-i", path, "-map", "0", "-f",
                        "null", "-"], capture_output=True, text=True)
    return set((f.stdout + f.stderr).splitlines())


def video_chunks(chunks):
    return [c for c in chunks if c[1][2:] in (b"db", b"dc") and c[2] > 0]


def cases(lay, size, kinds):
    """(case, cut) for the damages of those kinds ("avix", "past-4gib") the file allows."""
    out = []
    avix = [i for i, (_, form) in enumerate(lay.riffs) if form == b"AVIX"]
    if not avix:
        return out
    if "whole" in kinds:
        out.append(("whole", size))  # nothing cut: the repair keeps every packet
    if "avix" not in kinds:
        return past_4gib(lay, avix, out)
    first = avix[0]
    video = video_chunks(lay.chunks[first])
    mid = video[len(video) // 2]
    out.append(("avix-chunk", mid[0] + 8 + mid[2] // 2))
    if lay.ix[first]:
        at, _, length = lay.ix[first][0]
        entries = (length - 24) // 8
        out.append(("avix-ix", at + 8 + 24 + 8 * (entries // 2) + 4))
    riff = lay.riffs[first][0]
    out.append(("avix-header-at", riff))
    out.append(("avix-header-inside", riff + 16))  # inside the LIST "movi" header
    return past_4gib(lay, avix, out) if "past-4gib" in kinds else out


def past_4gib(lay, avix, out):
    """Cuts past 4 GiB, where 32-bit positions wrap: inside a video chunk 256 MiB past it (the
    AVIX it is in keeps many chunks there), inside the first standard index there and inside
    the header of the first AVIX RIFF there."""
    chunks = [c for i in avix for c in video_chunks(lay.chunks[i]) if c[0] > 4 * GIB + (256 << 20)]
    if chunks:
        out.append(("past-4gib-chunk", chunks[0][0] + 8 + chunks[0][2] // 2))
    ix = [x for i in avix for x in lay.ix[i] if x[0] > 4 * GIB]
    if ix:
        at, _, length = ix[0]
        out.append(("past-4gib-ix", at + 8 + 24 + 8 * ((length - 24) // 16) + 4))
    riffs = [lay.riffs[i][0] for i in avix if lay.riffs[i][0] > 4 * GIB]
    if riffs:
        out.append(("past-4gib-header-inside", riffs[0] + 16))
    return out


def run_case(original, label, cut, ref, ref_streams, ref_said):
    """Returns (kept packets of the original, the keyframes among them, failures, repair
    seconds)."""
    base = os.path.join(data, "%s.%s" % (os.path.basename(original)[:-4], label))
    damaged, out, again = base + ".avi", base + ".repaired.avi", base + ".repaired-again.avi"
    win = base + ".repaired-windows.avi"
    failures = []
    seconds = 0.0
    try:
        with open(damaged, "wb") as f:
            subprocess.run(["head", "-c", str(cut), original], stdout=f, check=True)
        started = time.monotonic()
        r = subprocess.run([avirepair, "--json", damaged, out], capture_output=True, text=True)
        seconds = time.monotonic() - started
        if windows and r.returncode == 0:
            w = subprocess.run(["wine", windows, damaged, win], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL)
            if w.returncode != 0:
                failures.append("Windows repair exit %d" % w.returncode)
            elif subprocess.run(["cmp", "-s", out, win]).returncode != 0:
                failures.append("the Windows repair differs from the Linux one")
            if os.path.exists(win):
                os.remove(win)
        os.remove(damaged)
        if r.returncode != 0 or not os.path.exists(out):
            failures.append("avirepair exit %d: %s" % (r.returncode, r.stderr.strip()[:200]))
            return 0, 0, failures, seconds
        try:
            plan = json.loads(r.stdout)["plan"]
        except (ValueError, KeyError):
            failures.append("avirepair --json printed no plan")
            plan = {"streams": []}
        if subprocess.run([aviprobe, out], capture_output=True).returncode != 0:
            failures.append("aviprobe OUT failed")
        c = subprocess.run([aviprobe, "--check", out], capture_output=True, text=True)
        if c.returncode != 0:
            findings = [l.strip() for l in c.stdout.splitlines()
                        if l.strip().startswith(("warning", "error"))]
            more = " (and %d more)" % (len(findings) - 2) if len(findings) > 2 else ""
            failures.append("aviprobe --check exit %d: %s%s" % (
                c.returncode, "; ".join(" ".join(f.split()[:12]) for f in findings[:2]), more))
        f = subprocess.run(["ffmpeg", "-nostdin", "-v", "warning", "-i", out, "-map", "0",
                            "-f", "null", "-"], capture_output=True, text=True)
        said = [l for l in (f.stdout + f.stderr).splitlines() if l not in ref_said]
        if f.returncode != 0 or said:
            failures.append("ffmpeg said: %s" % said[0] if said else
                            "ffmpeg exit %d" % f.returncode)
        got, got_streams = packets(out)
        kept = keys = 0
        for s, plist in ref.items():
            want = [p for p in plist if p[0] + p[1] <= cut]
            have = got.get(s, [])
            kept += len(want)
            keys += sum(p[3] for p in want)
            same = [w[1:4] for w in want] == [h[1:4] for h in have]
            if not same:
                k = next((i for i, (w, h) in enumerate(zip(want, have)) if w[1:4] != h[1:4]),
                         min(len(want), len(have)))
                failures.append("stream %d: %d packets, want %d; first difference at packet %d"
                                % (s, len(have), len(want), k))
            tb = ref_streams[s][0]
            lasts = sum(p[5] for p in want) * tb
            frame = max((p[5] for p in want), default=0) * tb
            read = got_streams.get(s, (tb, float("nan")))[1]
            if read != read and have:  # no stream duration (PCM): the end of its packets
                read = (have[-1][4] + have[-1][5] - have[0][4]) * tb
            claimed = next((x["seconds_after"] for x in plan["streams"] if x["stream"] == s),
                           float("nan"))
            for who, value in (("FFmpeg reads", read), ("the plan says", claimed)):
                if not abs(value - lasts) <= frame:
                    failures.append("stream %d: %s %.3f s, kept data lasts %.3f s"
                                    % (s, who, value, lasts))
        extra = set(got) - set(ref)
        if extra:
            failures.append("streams the original has not: %s" % sorted(extra))
        a = subprocess.run([avirepair, out, again], capture_output=True, text=True)
        if a.returncode != 0:
            failures.append("second repair exit %d: %s" % (a.returncode, a.stderr.strip()[:200]))
        elif subprocess.run(["cmp", "-s", out, again]).returncode != 0:
            failures.append("second repair differs from the first")
        return kept, keys, failures, seconds
    finally:
        for path in (damaged, out, again, win):
            if os.path.exists(path):
                os.remove(path)


# The first AVIX of the 5.3 GB file is like that of the 1.19 GB one: only its cuts past 4 GiB.
originals = [("FFmpeg", "ffmpeg-odml.avi", ("whole", "avix")),
             ("FFmpeg", "ffmpeg-odml-5g.avi", ("past-4gib",)),
             ("FFmpeg", "ffmpeg-odml-mpeg4.avi", ("whole", "avix")),
             ("GStreamer", "gstreamer-odml.avi", ("whole", "avix")),
             ("MEncoder", "mencoder-odml.avi", ("whole", "avix"))]
broken = 0
print("| file | damage | cut at | kept packets of original | keyframes among them | result "
      "| repair time |")
print("| --- | --- | ---: | ---: | ---: | --- | ---: |")
for writer, name, kinds in originals:
    path = os.path.join(data, name)
    lay = Layout(path)
    todo = [(label, cut) for label, cut in cases(lay, os.path.getsize(path), kinds)
            if not wanted or any(w in "%s %s %s" % (writer.lower(), name, label) for w in wanted)]
    if not todo:
        continue
    ref, ref_streams = packets(path)
    ref_said = said_of(path)
    total = sum(len(v) for v in ref.values())
    for label, cut in todo:
        kept, keys, failures, seconds = run_case(path, label, cut, ref, ref_streams, ref_said)
        broken += bool(failures)
        print("| %s | %s | %d | %d / %d | %d | %s | %.2f s |" % (
            name, label, cut, kept, total, keys, "; ".join(failures) if failures else "ok",
            seconds), flush=True)
sys.exit(1 if broken else 0)
EOF
