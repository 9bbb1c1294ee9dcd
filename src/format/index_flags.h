// The flags of the two kinds of index: the dwFlags of an "idx1" entry, and the bit that an
// OpenDML standard index entry sets in its size.
#pragma once

#include <cstdint>

// AVIIF_LIST: the entry names a "rec " list, not a stream's chunk.
constexpr uint32_t kLegacyIndexList = 0x1;
// AVIIF_KEYFRAME
constexpr uint32_t kLegacyIndexKeyframe = 0x10;
// AVIIF_NO_TIME: the chunk takes no time, as a palette change does.
constexpr uint32_t kLegacyIndexNoTime = 0x100;

// In a standard index entry's dwSize bit 31 marks a chunk that is not a keyframe; the bits
// below are the size.
constexpr uint32_t kStandardIndexNotKeyframe = 0x80000000u;
constexpr uint32_t kStandardIndexSizeMask = 0x7FFFFFFFu;
