#include "repair/keyframe_headers.h"

namespace repair::keyframe {

namespace {

// Bits from the most significant of each byte on; past the end every bit reads 0 and
// Overrun() says so.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t Read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      uint32_t bit = 0;
      if (at_ / 8 < size_) {
        bit = (data_[at_ / 8] >> (7 - at_ % 8)) & 1;
      } else {
        overrun_ = true;
      }
      value = (value << 1) | bit;
      ++at_;
    }
    return value;
  }
  bool Overrun() const noexcept { return overrun_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool overrun_ = false;
};

}  // namespace

bool MsMpeg4Key(const uint8_t* data, size_t size) { return size >= 1 && (data[0] >> 6) == 0; }

bool Vp8Key(const uint8_t* data, size_t size) {
  // The frame tag takes three bytes; a key frame's start code the next three.
  return size >= 6 && (data[0] & 1) == 0 && data[3] == 0x9D && data[4] == 0x01 && data[5] == 0x2A;
}

bool H263Key(const uint8_t* data, size_t size) {
  constexpr uint32_t kPictureStartCode = 0x20;          // 22 bits: 0000 0000 0000 0000 1000 00
  constexpr uint32_t kExtendedType = 7;                 // source format: PLUSPTYPE follows
  constexpr uint32_t kUpdateFull = 1, kUpdateNone = 0;  // UFEP
  Bits bits(data, size);
  if (bits.Read(22) != kPictureStartCode) return false;
  bits.Read(8);                         // temporal reference
  if (bits.Read(2) != 2) return false;  // PTYPE begins with 1, 0
  bits.Read(3);                         // split screen, camera, freeze release
  const uint32_t format = bits.Read(3);
  if (format == 0) return false;  // forbidden
  bool intra = false;
  if (format != kExtendedType) {
    intra = bits.Read(1) == 0;
  } else {
    const uint32_t update = bits.Read(3);
    if (update == kUpdateFull) {
      bits.Read(18);  // OPPTYPE
    } else if (update != kUpdateNone) {
      return false;
    }
    intra = bits.Read(3) == 0;  // MPPTYPE's picture type: 0 I, 1 P, 2 PB, 3 B, 4 EI, 5 EP
  }
  return intra && !bits.Overrun();
}

bool Ffv1Key(const uint8_t* data, size_t size) {
  // The range decoder starts with low = the first two bytes and range = 0xFF00; a bit of
  // state 128 splits the range in two halves of 0x7F80, and the upper half reads 1.
  if (size < 2) return false;
  const uint32_t low = (uint32_t{data[0]} << 8) | data[1];
  return low >= 0x7F80;
}

}  // namespace repair::keyframe
