// Linux stand-ins for kernel32: last error, critical sections, code page 1252 and
// the thread locale.
#include <pthread.h>

#include <new>

#include "platform/heap.h"
#include "platform/win.h"

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

constexpr LCID kUserLocale = 0x0409;
thread_local LCID t_threadLocale = kUserLocale;

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque), "mutex fits");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "mutex is aligned");

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

void InitializeMutex(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  new (section->opaque) pthread_mutex_t;
  pthread_mutex_init(MutexOf(section), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

// Windows-1252 for 0x80..0x9F. The five bytes the page leaves unassigned map to the
// C1 control of the same value, as Windows' MultiByteToWideChar does.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

WCHAR FromCp1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD /*spinCount*/) {
  if (!platform::TakeAllocationAttempt()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  InitializeMutex(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(MutexOf(section)); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(MutexOf(section)); }

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(MutexOf(section)); }

UINT GetACP() { return 1252; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH source, int sourceCount,
                        LPWSTR destination, int destinationCapacity) {
  if (codePage != CP_ACP && codePage != CP_THREAD_ACP && codePage != 1252) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (!source || sourceCount == 0 || destinationCapacity < 0 ||
      (!destination && destinationCapacity != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Any negative count means "through the terminator", which is converted too.
  int count = sourceCount;
  if (count < 0) {
    count = 0;
    while (source[count] != '\0') ++count;
    ++count;
  }
  // One character per byte: the measured size is the byte count.
  if (destinationCapacity == 0) return count;
  if (destinationCapacity < count) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < count; ++i)
    destination[i] = FromCp1252(static_cast<unsigned char>(source[i]));
  return count;
}

BOOL DisableThreadLibraryCalls(HMODULE /*module*/) { return TRUE; }

LCID GetUserDefaultLCID() { return kUserLocale; }

LCID GetSystemDefaultLCID() { return kUserLocale; }

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  if (locale == 0 || locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) {
    t_threadLocale = kUserLocale;
    return TRUE;
  }
  const DWORD primary = locale & 0x3FF;
  const DWORD sub = (locale >> 10) & 0x3F;
  // Windows knows its locales from a table; these bounds hold every real one and
  // turn away what cannot be a locale (sort orders, private-use languages).
  if ((locale >> 16) != 0 || primary == 0 || primary > 0x92 || sub > 0x14) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A language without a country stands for its default country.
  t_threadLocale = sub == 0 ? (locale | (SUBLANG_DEFAULT << 10)) : locale;
  return TRUE;
}
