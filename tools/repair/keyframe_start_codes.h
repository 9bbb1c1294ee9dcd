// The codecs whose bitstream is cut by MPEG start codes (00 00 01 xx): MPEG-4 Part 2 and
// MPEG-1/2 video read the coding type of the first picture; the NAL codecs find their units
// with the same search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace repair::keyframe {

// The position of the next "00 00 01" at or after from, or size when there is none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

// The bytes of a chunk the MPEG-4 Part 2 rule reads: FFmpeg and Xvid put 60 bytes of headers
// before a keyframe's first VOP. Fewer bytes given mean the whole chunk.
constexpr size_t kMpeg4Part2Bytes = 256;

// Key when the first VOP is a coded I-VOP; a chunk that packs a B-VOP behind it (DivX and
// Xvid's packed B-frames) is judged by that first VOP too. When the bytes end before any VOP,
// the headers seen decide: a VOL or a GOV stands only before an I-VOP.
bool Mpeg4Part2Key(const uint8_t* data, size_t size);

// Key when the first picture header says I (picture_coding_type 1). When the bytes end
// before any picture, a sequence or GOP header decides, as it stands only before an I picture.
bool MpegVideoKey(const uint8_t* data, size_t size);

}  // namespace repair::keyframe
