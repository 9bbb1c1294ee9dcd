#!/usr/bin/env python3
"""Damages a clean AVI every way that files break in practice, at offsets taken from the
file's own structure, and appends one line per damaged copy to a manifest:
file, original, damage kind, then the named byte positions the check is expected to name.

usage: damage-avi.py [--repair] ORIGINAL.avi OTHER.avi OUT_FOLDER MANIFEST
       damage-avi.py --reference ORIGINAL.avi
OTHER is a second clean file, for the joined case. Everything is deterministic.

With --repair (scripts/make-repair-media.sh) the damages are those avirepair mends: the
payload damages, which a copy keeps as they are, are left out, and a few more are made
(no index, sizes of 0xFFFFFFFF, stream lengths of 0, index entries of the wrong size, a cut
inside an OpenDML standard index, OpenDML standard indexes left empty by a crash). Each line
then says, in place of the positions, which packets of the original a repair must keep:
"all", "before=BYTE" (those whose data ends at or before BYTE) or "except=START-END" (all but
those whose chunk overlaps the bytes START..END-1). Positions are those of the original,
which every damage keeps in place.

With --reference it prints what the writer put in the file, one line per chunk of the first
"movi" (tab-separated, after a header line): stream, its type (vids, auds, ...), the position
of the data, its size, 1 where the file's index flags it a keyframe (the OpenDML standard
indexes where there are, else idx1), and the CRC-32 of the data in hex."""
import os
import struct
import sys
import zlib


def le32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Layout:
    """The parts of the file the damages aim at, from a walk bounded by each list."""

    def __init__(self, data):
        self.data = data
        self.movi = None  # offset of the first LIST "movi"
        self.movi_end = None
        self.idx1 = None  # offset of the idx1 chunk
        self.chunks = []  # (offset, id, size) of the stream chunks of the first "movi"
        self.ix = []  # offsets of the OpenDML standard index chunks
        self.video_codec = b""
        self.avih = None  # offset of the avih chunk
        self.strh = []  # offsets of the strh chunks
        self.types = []  # fccType of each stream, in order
        self.dmlh = None  # offset of the OpenDML header chunk
        self.audio_tag = None
        self.walk_riff(0)

    def walk_list(self, start, end, depth):
        at = start
        while at + 8 <= end:
            cid = self.data[at:at + 4]
            size = le32(self.data, at + 4)
            if size > end - at - 8:
                size = end - at - 8
            if cid == b"LIST" and size >= 4:
                kind = self.data[at + 8:at + 12]
                if kind == b"movi" and self.movi is None:
                    self.movi = at
                    self.movi_end = at + 8 + size
                    self.in_movi = True
                    self.walk_list(at + 12, at + 8 + size, depth + 1)
                    self.in_movi = False
                else:
                    self.walk_list(at + 12, at + 8 + size, depth + 1)
            elif cid == b"idx1" and self.idx1 is None:
                self.idx1 = at
            elif cid[:2] == b"ix":
                self.ix.append(at)
            elif cid == b"avih" and self.avih is None:
                self.avih = at
            elif cid == b"dmlh" and self.dmlh is None:
                self.dmlh = at
            elif cid == b"strh":
                self.strh.append(at)
                self.types.append(self.data[at + 8:at + 12])
                self.last_type = self.data[at + 8:at + 12]
                if self.last_type == b"vids" and not self.video_codec:
                    self.video_codec = self.data[at + 12:at + 16]
            elif cid == b"strf" and getattr(self, "last_type", b"") == b"auds":
                if self.audio_tag is None:
                    self.audio_tag = struct.unpack_from("<H", self.data, at + 8)[0]
            elif getattr(self, "in_movi", False) and cid[:2].isdigit():
                self.chunks.append((at, cid, size))
            at += 8 + size + (size & 1)

    def walk_riff(self, at):
        size = le32(self.data, at + 4)
        self.walk_list(at + 12, min(len(self.data), at + 8 + size), 0)
        self.riff_end = at + 8 + size

    def stream_chunks(self, stream):
        want = b"%02d" % stream
        return [c for c in self.chunks if c[1][:2] == want and c[2] > 0]


def foreign(n, seed):
    """Bytes that look like nothing: an LCG, with no 0xFF so that no MPEG sync appears."""
    out = bytearray()
    x = seed
    while len(out) < n:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        b = (x >> 16) & 0xFF
        out.append(b if b != 0xFF else 0x5A)
    return bytes(out)


def index_flags(data, lay):
    """Position of a chunk's data -> whether the index flags it a keyframe."""
    keys = {}
    if lay.ix:
        for ix in lay.ix:
            count = le32(data, ix + 12)
            base = struct.unpack_from("<Q", data, ix + 20)[0]
            for k in range(min(count, (le32(data, ix + 4) - 24) // 8)):
                offset, size = struct.unpack_from("<II", data, ix + 8 + 24 + 8 * k)
                keys[base + offset] = not size & 0x80000000
    elif lay.idx1 is not None:
        entries = min(le32(data, lay.idx1 + 4), len(data) - lay.idx1 - 8) // 16
        first = le32(data, lay.idx1 + 16)
        rel = 0 if data[first:first + 4] == data[lay.idx1 + 8:lay.idx1 + 12] else lay.movi + 8
        for k in range(entries):
            flags, offset = struct.unpack_from("<II", data, lay.idx1 + 8 + 16 * k + 4)
            keys[rel + offset + 8] = bool(flags & 0x10)
    return keys


def reference(original):
    data = open(original, "rb").read()
    lay = Layout(data)
    keys = index_flags(data, lay)
    print("stream\ttype\tpos\tsize\tkey\tcrc32")
    for at, cid, size in lay.chunks:
        stream = int(cid[:2])
        kind = lay.types[stream].decode("latin-1") if stream < len(lay.types) else "????"
        crc = zlib.crc32(data[at + 8:at + 8 + size]) & 0xFFFFFFFF
        print("%d\t%s\t%d\t%d\t%d\t%08x" % (stream, kind, at + 8, size,
                                            keys.get(at + 8, False), crc))


def repair_damages(data, lay, emit, patched):
    """The damages beyond the check's that avirepair mends, every packet of the original kept
    unless a cut says otherwise."""
    if lay.idx1 is not None and not lay.ix:
        size = le32(data, lay.idx1 + 4)
        after = lay.idx1 + 8 + size + (size & 1)
        # A writer that never wrote its index, the RIFF size right for what it did write.
        body = bytearray(data[:lay.idx1] + data[after:])
        struct.pack_into("<I", body, 4, le32(data, 4) - (after - lay.idx1))
        emit("no-index", bytes(body))
        # A recorder that crashed with its sizes at 0xFFFFFFFF, the way streaming writers
        # leave them.
        unset = bytearray(data[:lay.idx1])
        struct.pack_into("<I", unset, 4, 0xFFFFFFFF)
        struct.pack_into("<I", unset, lay.movi + 4, 0xFFFFFFFF)
        emit("crashed-sizes-ff", bytes(unset))
        # One video entry with a size its chunk does not have.
        entries = size // 16
        k = next(i for i in range(entries)
                 if data[lay.idx1 + 8 + 16 * i:lay.idx1 + 10 + 16 * i] == b"00"
                 and le32(data, lay.idx1 + 20 + 16 * i) > 0 and i >= entries // 2)
        entry = lay.idx1 + 8 + 16 * k
        emit("entry-wrong-size",
             patched([(entry + 12, struct.pack("<I", le32(data, entry + 12) + 64))]))
    if lay.ix:
        # A download cut inside the first standard index, and one of its entries with a size
        # its chunk does not have.
        ix = lay.ix[0]
        count = le32(data, ix + 12)
        entry = ix + 8 + 24 + 8 * (count // 2)
        cut = entry + 4
        emit("cut-in-ix", data[:cut], keep="before=%d" % cut)
        size = le32(data, entry + 4)
        wrong = (size & 0x80000000) | ((size & 0x7FFFFFFF) + 64)
        emit("ix-entry-wrong-size", patched([(entry + 4, struct.pack("<I", wrong))]))
        # A recorder that crashed: its standard indexes, reserved at the start of "movi", still
        # empty, no idx1, the RIFF and "movi" sizes 0.
        if lay.idx1 is not None:
            crashed = bytearray(data[:lay.idx1])
            struct.pack_into("<I", crashed, 4, 0)
            struct.pack_into("<I", crashed, lay.movi + 4, 0)
            for at in lay.ix:
                if at + 16 <= len(crashed):
                    struct.pack_into("<I", crashed, at + 12, 0)
            emit("crashed-ix-empty", bytes(crashed))
    # A writer that never went back to fill in its lengths: avih total frames, every strh
    # length and the OpenDML total frames all 0.
    zeros = [(lay.avih + 8 + 16, bytes(4))] + [(at + 8 + 32, bytes(4)) for at in lay.strh]
    if lay.dmlh is not None:
        zeros.append((lay.dmlh + 8, bytes(4)))
    emit("lengths-zero", patched(zeros))


def main():
    args = sys.argv[1:]
    if args[:1] == ["--reference"]:
        reference(args[1])
        return
    repair = args[:1] == ["--repair"]
    if repair:
        args = args[1:]
    original, other, folder, manifest = args[:4]
    data = open(original, "rb").read()
    other_data = open(other, "rb").read()
    base = os.path.splitext(os.path.basename(original))[0]
    lay = Layout(data)
    rows = []

    def emit(kind, content, keep="all", payload=False, **positions):
        # A damaged payload is copied as it stands: not a case for the repair.
        if repair and payload:
            return
        name = "%s.%s.avi" % (base, kind)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        fields = keep if repair else ",".join("%s=%d" % kv for kv in sorted(positions.items()))
        rows.append("\t".join([name, os.path.basename(original), kind, fields]))

    def patched(edits):
        out = bytearray(data)
        for at, payload in edits:
            out[at:at + len(payload)] = payload
        return bytes(out)

    video = lay.stream_chunks(0)
    mid = video[len(video) // 2]
    mid_at = lay.chunks.index(mid)

    # Downloads cut short: inside a chunk's payload, inside a chunk header, inside idx1.
    cut = mid[0] + 8 + mid[2] // 2
    emit("cut-in-chunk", data[:cut], keep="before=%d" % cut, at=mid[0], end=cut)
    cut = mid[0] + 4
    emit("cut-in-header", data[:cut], keep="before=%d" % cut, at=lay.movi, end=cut)
    if lay.idx1 is not None:
        entries = le32(data, lay.idx1 + 4) // 16
        cut = lay.idx1 + 8 + (entries // 2) * 16 + 8
        emit("cut-in-idx1", data[:cut], keep="before=%d" % cut, at=lay.idx1, end=cut)

    # A recorder that crashed: no idx1, the RIFF and "movi" sizes 0 or at their start values.
    if lay.idx1 is not None and not lay.ix:
        body = data[:lay.idx1]
        zero = bytearray(body)
        struct.pack_into("<I", zero, 4, 0)
        struct.pack_into("<I", zero, lay.movi + 4, 0)
        emit("crashed-sizes-zero", bytes(zero), at=lay.movi, riff=0)
        start = bytearray(body)
        struct.pack_into("<I", start, 4, lay.movi + 12 - 8)
        struct.pack_into("<I", start, lay.movi + 4, 4)
        emit("crashed-sizes-at-start", bytes(start), at=lay.movi, riff=0)

    # Two files joined, and a download resumed from the start after it stopped mid-chunk.
    emit("joined", data + other_data, at=len(data))
    resumed = mid[0] + 8 + mid[2] // 2
    emit("resumed-download", data[:resumed] + data, keep="before=%d" % resumed, at=resumed)

    # Junk after the last RIFF.
    emit("junk-appended", data + foreign(3000, 7), at=len(data))

    # The idx1 of an OpenDML file is not the index the parser uses: its entries are left alone.
    if lay.idx1 is not None and not lay.ix:
        size = le32(data, lay.idx1 + 4)
        entries = size // 16
        # Offsets count from the "movi" id unless the first entry names the file's own bytes.
        first = le32(data, lay.idx1 + 16)
        rel = 0 if data[first:first + 4] == data[lay.idx1 + 8:lay.idx1 + 12] else lay.movi + 8
        # Bit rot over the whole index: entries zeroed, the size kept.
        emit("idx1-zeroed", patched([(lay.idx1 + 8, bytes(size))]), at=lay.idx1)
        # One video entry pointing at another chunk (the next audio one), one past the end.
        k = next(i for i in range(entries)
                 if data[lay.idx1 + 8 + 16 * i:lay.idx1 + 10 + 16 * i] == b"00"
                 and le32(data, lay.idx1 + 20 + 16 * i) > 0 and i >= entries // 2)
        entry = lay.idx1 + 8 + 16 * k
        others = [i for i in range(k + 1, entries)
                  if data[lay.idx1 + 8 + 16 * i:lay.idx1 + 10 + 16 * i] == b"01"]
        target = le32(data, lay.idx1 + 16 + 16 * others[0])
        emit("entry-elsewhere", patched([(entry + 8, struct.pack("<I", target))]),
             at=entry, target=rel + target)
        emit("entry-outside", patched([(entry + 8, struct.pack("<I", 0x7FFFFF00))]),
             at=entry, target=rel + 0x7FFFFF00)

    if lay.idx1 is not None:
        size = le32(data, lay.idx1 + 4)
        # The size field too large, every entry still there (idx1 ends the file).
        if lay.idx1 + 8 + size == len(data):
            emit("idx1-size-too-large",
                 patched([(lay.idx1 + 4, struct.pack("<I", size + 16 * 64))]),
                 at=lay.idx1, declared=size + 16 * 64, held=size)

    # OpenDML: one standard index entry pointing far past the end of the file.
    if lay.ix:
        ix = lay.ix[0]
        count = le32(data, ix + 12)
        k = count // 2
        entry = ix + 8 + 24 + 8 * k
        emit("ix-entry-outside", patched([(entry, struct.pack("<I", 0x7FFFFF00))]), at=entry)

    # A 4 KiB run of zeros inside the largest video chunk that holds one with room around it;
    # not in DV, whose frames hold long runs of zeros of their own (its header is tested below).
    big = [c for c in video if c[2] >= 4096 + 64]
    if big and lay.video_codec.lower() not in (b"dvsd", b"dv25", b"dvhd", b"cdvc"):
        c = big[len(big) // 2]
        run = c[0] + 8 + (c[2] - 4096) // 2
        emit("zeros-in-chunk", patched([(run, bytes(4096))]), payload=True, at=c[0], run=run)

    # Runs over chunk headers in "movi": from a chunk's header to past the next one's.
    if mid_at + 2 < len(lay.chunks):
        first, second, resume = lay.chunks[mid_at], lay.chunks[mid_at + 1], lay.chunks[mid_at + 2]
        length = second[0] + 8 + min(16, second[2]) - first[0]
        hidden = "except=%d-%d" % (first[0], first[0] + length)
        emit("foreign-over-headers", patched([(first[0], foreign(length, 11))]), keep=hidden,
             at=first[0], resume=resume[0], bytes=length)
        emit("zeros-over-headers", patched([(first[0], bytes(length))]), keep=hidden,
             at=first[0], resume=resume[0], bytes=length)

    # Payloads that the codec's own markers show broken.
    if data[mid[0] + 8:mid[0] + 10] == b"\xff\xd8":
        emit("jpeg-without-soi", patched([(mid[0] + 8, b"\x00\x00")]), payload=True, at=mid[0])
    if lay.audio_tag in (0x50, 0x55):
        audio = lay.stream_chunks(1)
        a = audio[len(audio) // 2]
        emit("mp3-without-sync", patched([(a[0] + 8, foreign(a[2], 13))]), payload=True,
             at=a[0])
    if lay.video_codec.lower() in (b"dvsd", b"dv25", b"dvhd", b"cdvc"):
        emit("dv-header-broken", patched([(mid[0] + 8, foreign(8, 17))]), payload=True,
             at=mid[0])

    if repair:
        repair_damages(data, lay, emit, patched)

    with open(manifest, "a") as f:
        for row in rows:
            f.write(row + "\n")


if __name__ == "__main__":
    main()
