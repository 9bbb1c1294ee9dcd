// MPEG audio frame headers: the test by which the MP3 start trim finds the first frame of a
// stream, and the rule for which streams are trimmed. aviprobe's check applies the same two,
// so that what it says of a stream is what the parser does.
#pragma once

#include <cstdint>

#include "format/avi_headers.h"
#include "format/fourcc.h"

// Four bytes that look like an MPEG-1 or MPEG-2 audio frame header: a 12-bit sync (MPEG-2.5's
// 11-bit one is not taken), a layer, a bitrate other than free or bad, a valid sampling rate
// and emphasis.
constexpr bool IsMpegFrameHeader(const uint8_t* h) noexcept {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return false;
  if ((h[1] & 0x06) == 0) return false;  // reserved layer
  const uint8_t bitrate = h[2] >> 4;
  if (bitrate == 0 || bitrate == 15) return false;  // free format or bad
  if ((h[2] & 0x0C) == 0x0C) return false;          // reserved sampling rate
  if ((h[3] & 0x03) == 2) return false;             // reserved emphasis
  return true;
}

// Offset of the first frame header in length bytes, or -1.
[[nodiscard]] constexpr int32_t FindMpegFrameHeader(const uint8_t* bytes,
                                                    uint32_t length) noexcept {
  for (uint32_t p = 0; length >= 4 && p <= length - 4; ++p) {
    if (IsMpegFrameHeader(bytes + p)) return static_cast<int32_t>(p);
  }
  return -1;
}

// The streams whose start is trimmed: audio whose format is a whole WAVEFORMATEX tagged MPEG
// layer 3. A shorter format is not taken as MP3, whatever its tag says.
constexpr bool IsTrimmedMpegAudio(uint32_t fccType, uint16_t formatTag,
                                  uint32_t formatSize) noexcept {
  return fccType == kAudioStreamType && formatSize >= WaveFormatEx::kSize &&
         formatTag == kWaveFormatMpegLayer3;
}
