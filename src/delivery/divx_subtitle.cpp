/*
 * Turns the text times of a DivX subtitle header into nanoseconds, reading eight pairs of
 * separator and number from left to right.
 */
#include "delivery/divx_subtitle.h"

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDivxSubtitleTimes(const uint8_t* header, int64_t& start, int64_t& stop) noexcept {
  static const char kSeparators[8] = {'[', ':', ':', '.', '-', ':', ':', '.'};
  uint32_t fields[8];
  const uint8_t* p = header;
  for (int i = 0; i < 8; ++i) {
    // The terminating zero byte after the header stops a run of digits at the end.
    if (*p == 0 || IsDigit(*p) || *p != static_cast<uint8_t>(kSeparators[i])) return false;
    ++p;
    if (!IsDigit(*p)) return false;
    uint32_t value = 0;
    while (IsDigit(*p)) value = value * 10 + (*p++ - '0');
    fields[i] = value;
  }
  // 00:01:02.500 gives 62500 ms; widened to 64 bits before the multiplication, that becomes
  // 62500000000 ns.
  const auto nanoseconds = [](const uint32_t* f) {
    const uint32_t milliseconds = ((f[0] * 60 + f[1]) * 60 + f[2]) * 1000 + f[3];
    return static_cast<int64_t>(uint64_t{milliseconds} * 1000000);
  };
  // Written only once all eight fields have parsed, so a failure leaves both outputs untouched.
  start = nanoseconds(fields);
  stop = nanoseconds(fields + 4);
  return true;
}
