// The words and numbers of the check's sentences, alike on every target: counts with their
// noun in the plural English wants, milliseconds as seconds with three decimals.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace filecheck {

inline std::string N(uint64_t value) { return std::to_string(value); }

// "1 chunk", "2 chunks".
inline std::string Count(uint64_t value, const std::string& one, const std::string& many) {
  return N(value) + " " + (value == 1 ? one : many);
}

inline std::string Seconds(uint64_t milliseconds) {
  char text[48];
  std::snprintf(text, sizeof(text), "%" PRIu64 ".%03" PRIu64 " s", milliseconds / 1000,
                milliseconds % 1000);
  return text;
}

// Seconds of a time line as whole milliseconds; a broken rate's nonsense is held in range.
inline uint64_t Milliseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds > 1e12) return UINT64_MAX / 2;
  return static_cast<uint64_t>(seconds * 1000.0 + 0.5);
}

}  // namespace filecheck
