#include "velqunicode/utf8_to_utf16.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at source[*at] and moves *at past it. A malformed
// sequence ends at the first byte that cannot continue it; that byte is not
// consumed, so it starts the next character.
char32_t DecodeOne(const unsigned char* source, int count, int* at) {
  const unsigned char lead = source[(*at)++];
  if (lead < 0x80) return lead;
  int needed;
  char32_t code;
  // The second byte's range rules out overlong forms, surrogates and values past
  // U+10FFFF at the first byte where they show.
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return kReplacement;
  }
  for (; needed > 0; --needed) {
    if (*at >= count) return kReplacement;
    const unsigned char next = source[*at];
    if (next < lower || next > upper) return kReplacement;
    code = (code << 6) | (next & 0x3F);
    lower = 0x80;
    upper = 0xBF;
    ++*at;
  }
  return code;
}

}  // namespace

extern "C" VELQ_API int Utf8ToUtf16(const unsigned char* source, int sourceCount,
                                    WCHAR* destination, int destinationCapacity) {
  if (sourceCount <= 0 || !source || destinationCapacity < 0) return 0;
  int written = 0;
  int at = 0;
  while (at < sourceCount) {
    const char32_t code = DecodeOne(source, sourceCount, &at);
    const int units = code >= 0x10000 ? 2 : 1;
    if (destination) {
      if (destinationCapacity - written < units) break;
      if (units == 2) {
        destination[written] = static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10));
        destination[written + 1] = static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        destination[written] = static_cast<WCHAR>(code);
      }
    }
    written += units;
  }
  return written;
}
