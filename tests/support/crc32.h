// CRC-32 of a payload as zlib computes it, which is what ffprobe's data hash and aviprobe
// report.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

inline uint32_t Crc32(const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes 32-bit lengths: a larger buffer goes in pieces.
  while (size > 0) {
    const uInt piece = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = crc32(crc, data, piece);
    data += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}
