// The OpenDML index records: the 24-byte header that an "indx" chunk and a standard index
// chunk ("ix##") begin with, the 16-byte entries of a super index and the 8-byte entries of a
// standard index.
#pragma once

#include <cstdint>

#include "format/index_flags.h"
#include "format/little_endian.h"

struct OpenDmlIndexHeader {
  static constexpr uint32_t kSize = 24;
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;
  uint32_t nEntriesInUse;
  uint64_t qwBaseOffset;

  static OpenDmlIndexHeader Parse(const uint8_t* bytes) noexcept {
    OpenDmlIndexHeader header;
    header.wLongsPerEntry = LoadLE16(bytes);
    header.bIndexSubType = bytes[2];
    header.bIndexType = bytes[3];
    header.nEntriesInUse = LoadLE32(bytes + 4);
    // bytes 8 to 11: the chunk id the index covers
    header.qwBaseOffset = LoadLE64(bytes + 12);
    return header;
  }
  bool IsSuperIndex() const { return bIndexType == 0 && bIndexSubType == 0 && wLongsPerEntry == 4; }
  bool IsStandardIndex() const {
    return bIndexType == 1 && bIndexSubType == 0 && wLongsPerEntry == 2;
  }
};

// One entry of a super index: where a standard index chunk lies and how long it is.
struct SuperIndexEntry {
  static constexpr uint32_t kSize = 16;
  uint64_t qwOffset;  // the standard index chunk, from its id
  uint32_t dwSize;    // the chunk's size, its 8-byte header included
  uint32_t dwDuration;

  static SuperIndexEntry Parse(const uint8_t* bytes) noexcept {
    return {LoadLE64(bytes), LoadLE32(bytes + 8), LoadLE32(bytes + 12)};
  }
};

// One entry of a standard index: where a chunk's data lies, from the index's base, and its
// size with the not-a-keyframe bit.
struct StandardIndexEntry {
  static constexpr uint32_t kSize = 8;
  uint32_t dwOffset;  // of the chunk's data, not its header
  uint32_t dwSize;

  static StandardIndexEntry Parse(const uint8_t* bytes) noexcept {
    return {LoadLE32(bytes), LoadLE32(bytes + 4)};
  }
  uint32_t DataSize() const noexcept { return dwSize & kStandardIndexSizeMask; }
  bool IsKeyframe() const noexcept { return (dwSize & kStandardIndexNotKeyframe) == 0; }
};
