// Kernel services: last error, locks, atomics, code page, module names, locale.
#pragma once

#include "platform/posix/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// Re-entrant by the owning thread, like Windows'. The storage holds a recursive
// mutex; nothing outside the platform looks inside.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using RTL_CRITICAL_SECTION = CRITICAL_SECTION;

// Fails (FALSE) when the platform heap's failure injection fails this attempt,
// standing for the allocation Windows may make for the section.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Each returns what Windows' does: the new value.
inline LONG InterlockedIncrement(LONG volatile* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

// The ANSI code page is Windows-1252, as on an English or Western European Windows.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_COMPOSITE = 0x2;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x4;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;

UINT GetACP();
// CP_ACP, CP_THREAD_ACP and 1252 only; other pages fail with ERROR_INVALID_PARAMETER.
// MB_PRECOMPOSED and MB_ERR_INVALID_CHARS are accepted (1252 has no invalid byte).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH source, int sourceCount,
                        LPWSTR destination, int destinationCapacity);

// A null module is the executable. A module handle comes from
// PlatformModuleFromAddress (platform/posix/module_address.h).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL DisableThreadLibraryCalls(HMODULE module);

#define MAKELANGID(primary, sub) static_cast<WORD>((static_cast<WORD>(sub) << 10) | (primary))
#define MAKELCID(lang, sort) \
  static_cast<DWORD>((static_cast<DWORD>(sort) << 16) | static_cast<WORD>(lang))
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SORT_DEFAULT 0x0
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400

// The user's locale here is English (United States), 0x0409.
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
// Per thread, starting at the user's locale.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
