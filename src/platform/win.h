// The Windows services the system uses. On Windows these are the real headers;
// on Linux, our own stand-ins with the same names, types and behaviour.
#pragma once

#ifdef _WIN32
// <windows.h> must come first.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>
#include <olectl.h>
// clang-format on
// A wide literal written once for both targets: L"..." here, u"..." on Linux.
#define WSTR(s) L##s
#else
#include "platform/posix/windows.h"
#define WSTR(s) u##s
#endif
