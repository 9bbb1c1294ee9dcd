#!/usr/bin/env bash
# avirepair beside the two remedies people reach for, on the same damaged files of the repair
# media (scripts/make-repair-media.sh): a remux by `ffmpeg -c copy` into AVI and
# `mencoder -forceidx -oac copy -ovc copy`. For each file and tool: the exit status, the time
# taken, the video packets of the original the output holds of those a repair must keep, how
# many of them carry the keyframe flag their writer gave them, and the duration FFmpeg reads
# (beside that of the original). Prints a Markdown table, one line per file and tool, and the
# totals per tool. The test command does not run it.
#   scripts/compare-repair.sh MEDIA_FOLDER [AVIREPAIR] [DAMAGE_KIND...]
# AVIREPAIR defaults to build/release/avirepair, then build/dev/avirepair; with damage kinds,
# only the files of those kinds.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 MEDIA_FOLDER [AVIREPAIR] [DAMAGE_KIND...]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
media=$(cd "$1" && pwd)
shift
avirepair=""
if [ $# -gt 0 ] && [ -x "$1" ]; then
  avirepair=$(realpath "$1")
  shift
fi
for candidate in "$root/build/release/avirepair" "$root/build/dev/avirepair"; do
  [ -n "$avirepair" ] || { [ -x "$candidate" ] && avirepair=$candidate; } || true
done
[ -n "$avirepair" ] || { echo "no avirepair built; name one" >&2; exit 2; }
work=$(mktemp -d /tmp/compare-repair.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 - "$media" "$avirepair" "$work" "$@" <<'EOF'
import collections, os, subprocess, sys, time

media, avirepair, work = sys.argv[1:4]
kinds = set(sys.argv[4:])


def keep_holds(keep, pos, size):
    if keep == "all":
        return True
    if keep.startswith("before="):
        return pos + size <= int(keep[7:])
    start, end = map(int, keep[7:].split("-"))
    return not (pos - 8 < end and start < pos + size)


def reference(original):
    rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(media, original[:-4] + ".ref"))]
    return [(int(s), t, int(p), int(z), k == "1", c) for s, t, p, z, k, c in rows[1:]]


def packets(path):
    """(stream, key, crc32) of every packet FFmpeg reads, parsers off; None when it cannot."""
    run = subprocess.run(["ffprobe", "-v", "error", "-fflags", "+noparse+nofillin",
                          "-show_data_hash", "CRC32", "-show_entries",
                          "packet=stream_index,flags,data_hash", "-of", "compact=p=0:nk=1", path],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None
    out = []
    for line in run.stdout.splitlines():
        fields = line.split("|")
        if len(fields) == 3:
            out.append((int(fields[0]), "K" in fields[1], fields[2].replace("CRC32:", "")))
    return out


def duration(path):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "csv=p=0", path], capture_output=True, text=True)
    try:
        return float(run.stdout.strip())
    except ValueError:
        return None


tools = {
    "avirepair": lambda i, o: [avirepair, i, o],
    "ffmpeg -c copy": lambda i, o: ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", i, "-map",
                                    "0", "-c", "copy", "-f", "avi", o],
    "mencoder -forceidx": lambda i, o: ["mencoder", "-really-quiet", "-forceidx", i, "-oac",
                                        "copy", "-ovc", "copy", "-o", o],
}
totals = {name: collections.Counter() for name in tools}
print("| file | tool | exit | seconds | video packets kept | keyframes right | duration (original) |")
print("| --- | --- | --- | --- | --- | --- | --- |")
for line in open(os.path.join(media, "manifest.tsv")):
    file, original, kind, keep = line.rstrip("\n").split("\t")
    if kind == "none" or (kinds and kind not in kinds):
        continue
    ref = reference(original)
    video = {s for s, t, *_ in ref if t == "vids"}
    want = {}  # crc32 -> the writer's key flag, of the video packets a repair keeps
    for s, t, pos, size, key, crc in ref:
        if s in video and keep_holds(keep, pos, size):
            want[crc] = key
    before = duration(os.path.join(media, original))
    for name, command in tools.items():
        out = os.path.join(work, "out.avi")
        if os.path.exists(out):
            os.remove(out)
        started = time.monotonic()
        run = subprocess.run(command(os.path.join(media, file), out), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - started
        got = packets(out) if os.path.exists(out) else None
        kept = right = 0
        matched = set()  # a packet read twice (a joined copy of the same file) counts once
        if got is not None:
            for s, key, crc in got:
                if s in video and crc in want and crc not in matched:
                    matched.add(crc)
                    kept += 1
                    right += key == want[crc]
        lasted = duration(out) if got is not None else None
        t = totals[name]
        t["files"] += 1
        t["ok"] += run.returncode == 0 and got is not None
        t["want"] += len(want)
        t["kept"] += kept
        t["right"] += right
        t["seconds"] += seconds
        print("| %s | %s | %d | %.3f | %d / %d | %d / %d | %s (%s) |" % (
            file, name, run.returncode, seconds, kept, len(want), right, kept,
            "-" if lasted is None else "%.2f" % lasted, "-" if before is None else "%.2f" % before))
print()
print("| tool | outputs read | video packets kept | keyframes right | seconds |")
print("| --- | --- | --- | --- | --- |")
for name, t in totals.items():
    print("| %s | %d / %d | %d / %d | %d / %d | %.2f |" % (
        name, t["ok"], t["files"], t["kept"], t["want"], t["right"], t["kept"], t["seconds"]))
EOF
