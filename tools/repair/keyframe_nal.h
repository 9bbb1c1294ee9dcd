// H.264 and HEVC: a chunk is an access unit of NAL units, in the Annex B byte stream that
// FFmpeg, GStreamer and MEncoder write in AVI (each unit behind 00 00 01), or behind 4-byte
// big-endian lengths where a writer stores them so. The first slice decides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repair::keyframe {

// The bytes of a chunk the H.264 and HEVC rules read: parameter sets and SEI come before the
// first slice (x264 writes its settings, near 1 KiB, in the first frame). Fewer bytes given
// mean the whole chunk.
constexpr size_t kNalUnitBytes = 4096;

// Key when the first slice is an IDR slice, or a recovery point SEI stands before it (open
// GOPs, intra refresh). When the bytes end before any slice, a sequence parameter set
// decides: encoders repeat it before their keyframes.
bool H264Key(const uint8_t* data, size_t size);

// Key when the first picture's slices are IRAP (NAL types 16 to 23: BLA, IDR, CRA). When the
// bytes end before any slice, a video or sequence parameter set decides.
bool HevcKey(const uint8_t* data, size_t size);

}  // namespace repair::keyframe
