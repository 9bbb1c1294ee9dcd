// A stream's time base: one unit lasts dwScale / dwRate seconds. Conversions are done in
// IEEE double arithmetic in a fixed order, so that every target truncates alike.
#pragma once

#include <cstdint>

// dwScale × units × 10⁹ ÷ dwRate nanoseconds, truncated toward zero. A value beyond the
// 64-bit range (only crafted headers get there) saturates instead of being undefined.
int64_t UnitsToNanoseconds(uint32_t dwScale, uint32_t units, uint32_t dwRate) noexcept;

// time × dwRate × 10⁻⁹ ÷ dwScale units, truncated toward zero; the low 32 bits of that
// whole number.
uint32_t NanosecondsToUnits(uint64_t time, uint32_t dwRate, uint32_t dwScale) noexcept;

// Truncates toward zero, saturating at the 64-bit limits.
int64_t TruncateToInt64(double value) noexcept;
