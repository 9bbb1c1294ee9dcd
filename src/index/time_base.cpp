#include "index/time_base.h"

#include <cmath>

int64_t TruncateToInt64(double value) noexcept {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return INT64_MAX;
  if (value <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(value);
}

int64_t UnitsToNanoseconds(uint32_t dwScale, uint32_t units, uint32_t dwRate) noexcept {
  const double product = static_cast<double>(dwScale) * static_cast<double>(units) * 1e9;
  return TruncateToInt64(product / static_cast<double>(dwRate));
}

uint32_t NanosecondsToUnits(uint64_t time, uint32_t dwRate, uint32_t dwScale) noexcept {
  const double units =
      static_cast<double>(time) * static_cast<double>(dwRate) * 1e-9 / static_cast<double>(dwScale);
  // The low 32 bits of the truncated whole number; fmod is exact, so this holds for values
  // of any size.
  return static_cast<uint32_t>(std::fmod(std::trunc(units), 4294967296.0));
}
