// Keyframes from the bitstream, without a decoder: for a stream whose index cannot say, each
// chunk's first bytes tell whether a decoder can start there. One table maps a stream's codec
// (its fccType, fccHandler, biCompression or wFormatTag) to a rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repair {

enum class KeyRule {
  kEveryChunk,      // intra-only video (MJPEG, DV, uncompressed, HuffYUV, ...), audio, text
  kFirstChunkOnly,  // a codec the table does not know
  kMpeg4Part2,      // also Xvid and DivX, packed B-frames included
  kH264,
  kHevc,
  kMpegVideo,  // MPEG-1 and MPEG-2
  kMsMpeg4,    // MS-MPEG-4 v2 and v3
  kVp8,
  kH263,
  kFfv1,
};

struct CodecRule {
  KeyRule rule = KeyRule::kFirstChunkOnly;
  // A person's name for it: "MPEG-4 Part 2", "H.264", "PCM"; for a codec the table does not
  // know its FourCC ("cvid"), or the number when the FourCC is not printable ("0x00000001").
  // Held here, not pointed to, so that a name made for one stream outlives the call.
  char codec[24] = "";
  // Leading bytes of each chunk the rule reads: 0 for kFirstChunkOnly, which reads none; 1 for
  // kEveryChunk, which only tells an empty chunk from the others.
  uint32_t bytesNeeded = 0;
};

// The rule for a stream, from its header (fccType, fccHandler) and its format (biCompression
// for video, wFormatTag for audio). FourCCs compare without regard to case. For video the
// format's biCompression is looked up first and the header's fccHandler after it, except that
// a biCompression of 0 (BI_RGB, also what a format too short to hold one gives) yields to an
// fccHandler that names a compressed codec.
CodecRule RuleFor(uint32_t type, uint32_t handler, uint32_t compression, uint16_t formatTag);

// A video stream whose format names no codec (biCompression 0 and no fccHandler: FFmpeg writes
// HEVC so, having no AVI code for it) yet whose first chunk begins with an Annex B start code
// and a parameter set or access unit delimiter holds H.264 or HEVC, not pixels: the rule of
// the codec its NAL header names. Any other stream keeps byHeader. data holds the first
// chunk's first size bytes; kSniffedBytes are enough.
constexpr uint32_t kSniffedBytes = 8;
CodecRule RuleForFirstChunk(const CodecRule& byHeader, uint32_t type, uint32_t handler,
                            uint32_t compression, const uint8_t* data, size_t size);

// Whether a chunk starts a keyframe, from its first bytes (data holds min(the chunk's size,
// bytesNeeded) bytes; size may be 0, and data null then). index is the chunk's number in its
// stream, for the rules that say "the first chunk only". Never reads past size. A chunk of 0
// bytes (a dropped frame, an audio chunk of encoder delay) is never a keyframe, as writers
// flag it, except under kFirstChunkOnly, where the first chunk is the keyframe however long.
bool IsKeyframe(KeyRule rule, const uint8_t* data, size_t size, uint64_t index);

}  // namespace repair
