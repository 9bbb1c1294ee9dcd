// Little-endian fields of the file, read from bytes already in memory.
#pragma once

#include <cstdint>

inline uint16_t LoadLE16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLE32(const uint8_t* p) noexcept {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint64_t LoadLE64(const uint8_t* p) noexcept {
  return LoadLE32(p) | (uint64_t{LoadLE32(p + 4)} << 32);
}
