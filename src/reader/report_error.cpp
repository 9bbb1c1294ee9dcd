/*
 * Builds a prefixed copy of an error text as a BSTR and passes it to the host's sink.
 */
#include "reader/report_error.h"

#include <cstring>

void ReportError(IMessageSink* sink, const OLECHAR* text) noexcept {
  if (!sink) return;
  static const OLECHAR kPrefix[] = WSTR("AVI: ");
  const UINT prefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  UINT textLength = 0;
  while (text[textLength] != 0) ++textLength;
  BSTR message = SysAllocStringLen(nullptr, prefixLength + textLength);
  if (!message) return;
  std::memcpy(message, kPrefix, prefixLength * sizeof(OLECHAR));
  std::memcpy(message + prefixLength, text, textLength * sizeof(OLECHAR));
  // The string is valid only during this call, as it is freed next.
  sink->Report(message);
  SysFreeString(message);
}
