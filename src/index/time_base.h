// A stream's time base: one unit lasts dwScale / dwRate seconds. Conversions are done in
// IEEE double arithmetic in a fixed order, so that every target truncates alike.
#pragma once

#include <cstdint>

// Truncates toward zero, saturating at the 64-bit limits.
inline int64_t TruncateToInt64(double value) noexcept {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return INT64_MAX;
  if (value <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// dwScale × units × 10⁹ ÷ dwRate nanoseconds, truncated toward zero. A value beyond the
// 64-bit range (only crafted headers get there) saturates instead of being undefined.
// Inline: packet delivery converts once per packet.
inline int64_t UnitsToNanoseconds(uint32_t dwScale, uint32_t units, uint32_t dwRate) noexcept {
  const double product = static_cast<double>(dwScale) * static_cast<double>(units) * 1e9;
  return TruncateToInt64(product / static_cast<double>(dwRate));
}

// time × dwRate × 10⁻⁹ ÷ dwScale units, truncated toward zero; the low 32 bits of that
// whole number.
uint32_t NanosecondsToUnits(uint64_t time, uint32_t dwRate, uint32_t dwScale) noexcept;
