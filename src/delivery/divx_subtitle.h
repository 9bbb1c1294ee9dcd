// DivX subtitle chunks begin with their display times as text: "[00:01:02.500-00:01:05.000]".
#pragma once

#include <cstdint>

constexpr uint32_t kDivxSubtitleHeaderSize = 27;

// Parses the eight fields of the header (27 bytes, followed by a zero byte) into start and
// stop times in nanoseconds; false when a separator or a digit is missing.
bool ParseDivxSubtitleTimes(const uint8_t* header, int64_t& start, int64_t& stop) noexcept;
