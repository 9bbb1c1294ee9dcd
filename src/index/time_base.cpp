#include "index/time_base.h"

#include <cmath>

uint32_t NanosecondsToUnits(uint64_t time, uint32_t dwRate, uint32_t dwScale) noexcept {
  const double units =
      static_cast<double>(time) * static_cast<double>(dwRate) * 1e-9 / static_cast<double>(dwScale);
  // The low 32 bits of the truncated whole number. Below 2^64 the 64-bit conversion gives
  // them directly; beyond, fmod, which is exact, gives them for values of any size.
  if (units >= 0 && units < 18446744073709551616.0) {
    return static_cast<uint32_t>(static_cast<uint64_t>(units));
  }
  return static_cast<uint32_t>(std::fmod(std::trunc(units), 4294967296.0));
}
