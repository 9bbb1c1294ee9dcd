#include "repair/keyframe_start_codes.h"

namespace repair::keyframe {

size_t FindStartCode(const uint8_t* data, size_t size, size_t from) {
  // Subtraction-form bound: three bytes must fit after i.
  for (size_t i = from; size >= 3 && i <= size - 3; ++i) {
    if (data[i + 2] > 1) {
      i += 2;  // no start code can have its 01 before i + 3
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return size;
}

namespace {

constexpr uint8_t kVop = 0xB6;
constexpr uint8_t kVisualObjectSequence = 0xB0;
constexpr uint8_t kVisualObject = 0xB5;
constexpr uint8_t kGroupOfVops = 0xB3;
constexpr uint8_t kLastVideoObjectLayer = 0x2F;
constexpr uint8_t kVopIntra = 0;  // vop_coding_type: I, P, B, S(prite)
// Bytes after the start code: the header of a coded I-VOP (time, quantiser) and one
// macroblock take more than this.
constexpr size_t kSmallestCodedVop = 5;

constexpr uint8_t kPicture = 0x00;
constexpr uint8_t kFirstSlice = 0x01, kLastSlice = 0xAF;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kGroupOfPictures = 0xB8;
constexpr uint8_t kPictureIntra = 1;  // picture_coding_type: 1 I, 2 P, 3 B, 4 D

}  // namespace

bool Mpeg4Part2Key(const uint8_t* data, size_t size) {
  bool headers = false;
  for (size_t at = FindStartCode(data, size, 0); at < size;
       at = FindStartCode(data, size, at + 3)) {
    if (size - at < 4) break;
    const uint8_t code = data[at + 3];
    if (code == kVop) {
      if (size - at < 5) break;  // the coding type lies past the bytes read
      if ((data[at + 4] >> 6) != kVopIntra) return false;
      // A VOP that ends within a few bytes holds no macroblocks: it is not coded, a
      // placeholder for a dropped frame or behind a packed one (Xvid writes them with the
      // intra type). Only where the VOP's end was read can that be told.
      const size_t end = FindStartCode(data, size, at + 4);
      const bool endRead = end < size || size < kMpeg4Part2Bytes;
      return !(endRead && end - (at + 4) < kSmallestCodedVop);
    }
    // Video objects (00..1F) and their layers (20..2F) come before a stream's first I-VOP.
    if (code == kVisualObjectSequence || code == kVisualObject || code == kGroupOfVops ||
        code <= kLastVideoObjectLayer) {
      headers = true;
    }
  }
  return headers;
}

bool MpegVideoKey(const uint8_t* data, size_t size) {
  bool headers = false;
  for (size_t at = FindStartCode(data, size, 0); at < size;
       at = FindStartCode(data, size, at + 3)) {
    if (size - at < 4) break;
    const uint8_t code = data[at + 3];
    if (code == kPicture) {
      // temporal_reference (10 bits), then picture_coding_type (3 bits).
      if (size - at < 6) break;
      return ((data[at + 5] >> 3) & 7) == kPictureIntra;
    }
    if (code >= kFirstSlice && code <= kLastSlice) return false;  // a picture's continuation
    if (code == kSequenceHeader || code == kGroupOfPictures) headers = true;
  }
  return headers;
}

}  // namespace repair::keyframe
