// The codecs whose frame header stands at the chunk's first byte and names the frame's type
// in its first bits: MS-MPEG-4 v2 and v3, VP8, H.263 and FFV1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repair::keyframe {

// The picture type in the first two bits: 0 intra, 1 predicted.
bool MsMpeg4Key(const uint8_t* data, size_t size);

// The frame tag's bit 0 is 0 for a key frame, whose start code 9D 01 2A follows the tag.
bool Vp8Key(const uint8_t* data, size_t size);

// The picture start code, then PTYPE's coding type: its bit 9, or for H.263+ (source format
// 7, PLUSPTYPE) the picture type of MPPTYPE.
bool H263Key(const uint8_t* data, size_t size);

// The frame's first bit, range coded with state 128: the keyframe bit, in every version.
bool Ffv1Key(const uint8_t* data, size_t size);

}  // namespace repair::keyframe
