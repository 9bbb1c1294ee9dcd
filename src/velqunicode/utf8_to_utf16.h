// Stand-in for the host maker's velqunicode library: UTF-8 to UTF-16 conversion.
#pragma once

#include "platform/win.h"

#ifdef _WIN32
#ifdef VELQUNICODE_BUILD
#define VELQ_API __declspec(dllexport)
#else
#define VELQ_API __declspec(dllimport)
#endif
#else
#define VELQ_API __attribute__((visibility("default")))
#endif

// Decodes sourceCount bytes. With a null destination, returns how many UTF-16
// code units the whole source gives; otherwise writes at most destinationCapacity
// of them (no terminator, never half a surrogate pair) and returns how many it
// wrote, so a second call with the measured capacity writes exactly that many.
// Malformed input gives U+FFFD for each maximal subpart, as the Unicode standard
// recommends and the WHATWG decoder does. A negative count or capacity gives 0.
extern "C" VELQ_API int Utf8ToUtf16(const unsigned char* source, int sourceCount,
                                    WCHAR* destination, int destinationCapacity);
