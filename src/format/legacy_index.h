// The 16-byte entries of the legacy "idx1" index, one list for all streams.
#pragma once

#include <cstdint>

#include "format/little_endian.h"

struct LegacyIndexEntry {
  static constexpr uint32_t kSize = 16;
  uint32_t ckid;           // the chunk id, "##dc" and the like (see chunk_id.h)
  uint32_t dwFlags;        // see index_flags.h
  uint32_t dwChunkOffset;  // of the chunk header, from "movi" or from the file's start
  uint32_t dwChunkLength;  // of the chunk data

  static LegacyIndexEntry Parse(const uint8_t* bytes) noexcept {
    return {LoadLE32(bytes), LoadLE32(bytes + 4), LoadLE32(bytes + 8), LoadLE32(bytes + 12)};
  }
};
