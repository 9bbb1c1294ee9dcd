// Linux stand-in for ole32's StringFromGUID2.
#include "platform/win.h"

// Returns 39, the terminator included, or 0 with nothing written when the text is null or too
// small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  constexpr int kLength = 39;  // 38 characters and the terminator
  if (!text || capacity < kLength) return 0;
  static const char kHex[] = "0123456789ABCDEF";
  int at = 0;
  // Writes the highest digit first and keeps leading zeros: 0x1A2 with 4 digits uses shifts 12, 8,
  // 4 and 0 and gives 01A2.
  const auto put = [&](unsigned long long value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
      text[at++] = kHex[(value >> shift) & 0xF];
  };
  text[at++] = u'{';
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text[at++] = u'-';
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at++] = u'}';
  text[at++] = u'\0';
  return at;
}
