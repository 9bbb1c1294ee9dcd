// MPEG audio frame headers, for trimming the start of MP3 streams.
#pragma once

#include <cstdint>

// Offset of the first four bytes that look like an MPEG-1 or MPEG-2 audio frame header
// (12-bit sync, a layer, a bitrate other than free or bad, a valid rate and emphasis), or -1.
int32_t FindMpegFrameHeader(const uint8_t* bytes, uint32_t length) noexcept;
