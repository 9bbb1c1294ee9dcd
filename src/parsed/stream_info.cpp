/*
 * Builds a stream header from its stored little-endian bytes, one field at a time, so that neither
 * struct padding nor the host's byte order affects the result.
 */
#include "parsed/stream_info.h"
#include "format/little_endian.h"

StreamHeader StreamHeader::FromBytes(const uint8_t (&bytes)[kStoredSize]) noexcept {
  StreamHeader h;
  h.fccType = LoadLE32(bytes + 0);
  h.fccHandler = LoadLE32(bytes + 4);
  h.dwFlags = LoadLE32(bytes + 8);
  h.wPriority = LoadLE16(bytes + 12);
  h.wLanguage = LoadLE16(bytes + 14);
  h.dwInitialFrames = LoadLE32(bytes + 16);
  h.dwScale = LoadLE32(bytes + 20);
  h.dwRate = LoadLE32(bytes + 24);
  h.dwStart = LoadLE32(bytes + 28);
  h.dwLength = LoadLE32(bytes + 32);
  h.dwSuggestedBufferSize = LoadLE32(bytes + 36);
  h.dwQuality = LoadLE32(bytes + 40);
  h.dwSampleSize = LoadLE32(bytes + 44);
  // The rectangle's edges are signed 16-bit values: bytes FE FF load as 65534, and the cast makes
  // that -2.
  h.rcFrame.left = static_cast<int16_t>(LoadLE16(bytes + 48));
  h.rcFrame.top = static_cast<int16_t>(LoadLE16(bytes + 50));
  h.rcFrame.right = static_cast<int16_t>(LoadLE16(bytes + 52));
  h.rcFrame.bottom = static_cast<int16_t>(LoadLE16(bytes + 54));
  return h;
}
