/*
 * Decodes a stored stream header from little-endian bytes at fixed offsets, so neither host
 * alignment nor struct padding matters.
 */
#include "avi/stream_info.h"

namespace {
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LE32(const uint8_t* p) {
  // Each byte is widened before its shift: as a signed int, a top byte of 0x80 or more would
  // overflow.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
}  // namespace

StreamHeader StreamHeader::FromBytes(const uint8_t (&bytes)[kStoredSize]) noexcept {
  StreamHeader h;
  h.fccType = LE32(bytes + 0);
  h.fccHandler = LE32(bytes + 4);
  h.dwFlags = LE32(bytes + 8);
  h.wPriority = LE16(bytes + 12);
  h.wLanguage = LE16(bytes + 14);
  h.dwInitialFrames = LE32(bytes + 16);
  h.dwScale = LE32(bytes + 20);
  h.dwRate = LE32(bytes + 24);
  h.dwStart = LE32(bytes + 28);
  h.dwLength = LE32(bytes + 32);
  h.dwSuggestedBufferSize = LE32(bytes + 36);
  h.dwQuality = LE32(bytes + 40);
  h.dwSampleSize = LE32(bytes + 44);
  // The rectangle's sides are signed: bytes FF FF give -1, not 65535.
  h.rcFrame.left = static_cast<int16_t>(LE16(bytes + 48));
  h.rcFrame.top = static_cast<int16_t>(LE16(bytes + 50));
  h.rcFrame.right = static_cast<int16_t>(LE16(bytes + 52));
  h.rcFrame.bottom = static_cast<int16_t>(LE16(bytes + 54));
  return h;
}
