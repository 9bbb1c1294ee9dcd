#include "repair/keyframe_nal.h"

#include "repair/keyframe_start_codes.h"

namespace repair::keyframe {

namespace {

// The first bit of every unit header, H.264's and HEVC's alike: always 0.
constexpr uint8_t kForbiddenBit = 0x80;

// Whether data reads as units behind 4-byte lengths: each unit's header has its forbidden
// bit clear, and the lengths end where the bytes do, or run past them when the bytes may be
// the start of a longer chunk.
bool LengthsChain(const uint8_t* data, size_t size) {
  const bool maybeCut = size >= kNalUnitBytes;
  size_t at = 0;
  while (size - at >= 4) {
    const uint64_t length = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) |
                            (uint64_t{data[at + 2]} << 8) | data[at + 3];
    if (length == 0) return false;
    if (size - at > 4 && (data[at + 4] & kForbiddenBit) != 0) return false;
    if (length > size - at - 4) return maybeCut;
    at += 4 + static_cast<size_t>(length);
  }
  return at == size || maybeCut;
}

// One NAL unit's bytes, its header included.
struct Unit {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// The units of a chunk in order, whichever of the two framings it uses. Every step moves
// forward by at least three bytes, so a walk ends within the bytes read.
class Units {
 public:
  Units(const uint8_t* data, size_t size) : data_(data), size_(size) {
    // The byte stream begins with zero bytes and a 01, as a rule a 4-byte start code (the
    // first unit of an access unit takes the zero_byte); anything else is read as lengths. A
    // first unit of 256 to 511 bytes behind a length begins 00 00 01 too: there the lengths
    // are taken when the byte stream's first header has its forbidden bit set, or when they
    // chain through the bytes read.
    size_t zeros = 0;
    while (zeros < size && data[zeros] == 0) ++zeros;
    annexB_ = zeros >= 2 && zeros < size && data[zeros] == 1;
    if (annexB_ && zeros == 2 &&
        ((size > 3 && (data[3] & kForbiddenBit) != 0) || LengthsChain(data, size))) {
      annexB_ = false;
    }
    if (annexB_) at_ = zeros - 2;
  }

  bool Next(Unit& unit) {
    if (annexB_) {
      if (at_ >= size_) return false;
      const size_t begin = at_ + 3;
      const size_t next = FindStartCode(data_, size_, begin);
      unit = {data_ + begin, next - begin};
      at_ = next;
      return true;
    }
    if (size_ - at_ < 5) return false;  // a length and at least one byte of header
    const uint64_t length = (uint64_t{data_[at_]} << 24) | (uint64_t{data_[at_ + 1]} << 16) |
                            (uint64_t{data_[at_ + 2]} << 8) | data_[at_ + 3];
    const size_t begin = at_ + 4;
    // The last unit may run past the bytes read: it is kept to what was read.
    const size_t available = size_ - begin;
    const size_t taken = length < available ? static_cast<size_t>(length) : available;
    if (taken == 0) return false;  // a unit of no bytes: not a length framing after all
    unit = {data_ + begin, taken};
    at_ = begin + taken;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool annexB_ = false;
};

// The bytes of a unit's payload with emulation prevention taken out (the 03 of 00 00 03).
class Payload {
 public:
  Payload(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte; false past the end.
  bool Read(uint8_t& byte) {
    if (at_ >= size_) return false;
    if (zeros_ >= 2 && data_[at_] == 3) {
      zeros_ = 0;
      if (++at_ >= size_) return false;
    }
    byte = data_[at_++];
    zeros_ = byte == 0 ? zeros_ + 1 : 0;
    return true;
  }
  // The next byte without taking it, emulation prevention skipped as by Read.
  bool Peek(uint8_t& byte) const {
    Payload copy = *this;
    return copy.Read(byte);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  int zeros_ = 0;
};

// An SEI value: bytes of 0xFF add 255 each, the first other byte ends it.
bool ReadSeiValue(Payload& payload, uint64_t& value) {
  value = 0;
  uint8_t byte = 0;
  while (payload.Read(byte)) {
    value += byte;
    if (byte != 0xFF) return true;
  }
  return false;
}

constexpr uint64_t kRecoveryPoint = 6;  // an SEI payloadType, the same in H.264 and HEVC
constexpr uint8_t kRbspStopByte = 0x80;

// Whether an SEI unit's messages (after its header of headerSize bytes) hold a recovery point.
// Each message costs at least two bytes of the unit, so the loop ends within it.
bool HoldsRecoveryPoint(const Unit& unit, size_t headerSize) {
  if (unit.size <= headerSize) return false;
  Payload payload(unit.data + headerSize, unit.size - headerSize);
  for (;;) {
    uint8_t next = 0;
    if (!payload.Peek(next) || next == kRbspStopByte) return false;
    uint64_t type = 0, size = 0;
    if (!ReadSeiValue(payload, type) || !ReadSeiValue(payload, size)) return false;
    if (type == kRecoveryPoint) return true;
    for (uint64_t i = 0; i < size; ++i) {
      uint8_t skipped = 0;
      if (!payload.Read(skipped)) return false;
    }
  }
}

namespace h264 {
constexpr uint8_t kSliceFirst = 1, kSliceLast = 4;  // non-IDR slices and data partitions
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSei = 6;
constexpr uint8_t kSps = 7;
}  // namespace h264

namespace hevc {
constexpr uint8_t kFirstIrap = 16, kLastIrap = 23;
constexpr uint8_t kLastVcl = 31;  // 24..31 are reserved picture types, none of them IRAP
constexpr uint8_t kVps = 32, kSps = 33;
}  // namespace hevc

}  // namespace

bool H264Key(const uint8_t* data, size_t size) {
  bool recoveryPoint = false, sps = false;
  Units units(data, size);
  Unit unit;
  while (units.Next(unit)) {
    if (unit.size == 0) continue;
    const uint8_t type = unit.data[0] & 0x1F;
    if (type == h264::kIdrSlice) return true;
    if (type >= h264::kSliceFirst && type <= h264::kSliceLast) return recoveryPoint;
    if (type == h264::kSps) sps = true;
    if (type == h264::kSei && HoldsRecoveryPoint(unit, 1)) recoveryPoint = true;
  }
  return recoveryPoint || sps;
}

bool HevcKey(const uint8_t* data, size_t size) {
  bool parameterSets = false;
  Units units(data, size);
  Unit unit;
  while (units.Next(unit)) {
    if (unit.size < 2) continue;  // the header takes two bytes
    const uint8_t type = (unit.data[0] >> 1) & 0x3F;
    if (type <= hevc::kLastVcl) return type >= hevc::kFirstIrap && type <= hevc::kLastIrap;
    if (type == hevc::kVps || type == hevc::kSps) parameterSets = true;
  }
  return parameterSets;
}

}  // namespace repair::keyframe
