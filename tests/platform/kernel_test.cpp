/*
 * Checks module file names, the thread locale and the last-error value through the Windows API
 * calls declared by platform/win.h, on Windows and elsewhere. The module tests turn a code address
 * into a handle with ModuleOf and the handle into a path with FileName, then compare paths or
 * handles. The locale and last-error tests run on threads of their own, because both values belong
 * to a thread. Where a failure's code is checked, SetLastError(0) runs first, so a code left by an
 * earlier call cannot pass for a fresh one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/win.h"
#include "velqunicode/utf8_to_utf16.h"
#ifndef _WIN32
#include "platform/posix/module_address.h"
#endif

namespace {

using WString = std::basic_string<WCHAR>;

HMODULE ModuleOf(const void* address) {
#ifdef _WIN32
  HMODULE module = nullptr;
  // With the FROM_ADDRESS flag the string argument is read as an address inside the module, hence
  // the cast. UNCHANGED_REFCOUNT takes no reference, so callers have nothing to free.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(address), &module);
  return module;
#else
  return PlatformModuleFromAddress(address);
#endif
}

WString FileName(HMODULE module) {
  WCHAR buffer[4096];
  const DWORD length = GetModuleFileNameW(module, buffer, 4096);
  EXPECT_GT(length, 0u);
  // A return equal to the buffer size means a cut name, so a smaller one shows that the path is
  // whole.
  EXPECT_LT(length, 4096u);
  EXPECT_EQ(buffer[length], 0);
  return WString(buffer, length);
}

#ifdef _WIN32
WString Lower(WString text) {
  for (WCHAR& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
  }
  return text;
}
#endif

bool EndsWith(const WString& text, const WString& end) {
  // The size check must come first: for a shorter text the subtraction would wrap around and
  // compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void AFunctionInTheExecutable() {}

TEST(ModuleFileName, NamesTheExecutableByItsFullPath) {
  const WString path = FileName(nullptr);
#ifdef _WIN32
  ASSERT_GE(path.size(), 3u);
  // A full path starts with a drive, as in "C:", or with the two backslashes of a network path.
  EXPECT_TRUE(path[1] == ':' || path.compare(0, 2, WSTR("\\\\")) == 0);
  EXPECT_TRUE(EndsWith(Lower(path), WSTR(".exe")));
#else
  EXPECT_EQ(path[0], '/');
#endif
  EXPECT_EQ(FileName(ModuleOf(reinterpret_cast<const void*>(&AFunctionInTheExecutable))), path);
}

TEST(ModuleFileName, NamesTheLibraryHoldingAnAddress) {
  const WString path = FileName(ModuleOf(reinterpret_cast<const void*>(&Utf8ToUtf16)));
#ifdef _WIN32
  EXPECT_TRUE(EndsWith(Lower(path), WSTR("\\velqunicode.dll"))) << path.size();
#else
  EXPECT_TRUE(EndsWith(path, WSTR("/velqunicode.so"))) << path.size();
#endif
  EXPECT_NE(path, FileName(nullptr));
}

TEST(ModuleFileName, TruncatesToTheBufferAndSaysSo) {
  const WString path = FileName(nullptr);
  const DWORD full = static_cast<DWORD>(path.size());
  // The last size is one short of enough: a path of full characters needs full + 1 units with its
  // terminator.
  for (DWORD size : {DWORD(1), DWORD(5), full}) {
    SCOPED_TRACE(size);
    WCHAR buffer[4096];
    // The filler lets the check of buffer[size] show that nothing was written past the size given.
    for (WCHAR& c : buffer) c = 0x1111;
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, size), size);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WString(buffer, size - 1), path.substr(0, size - 1));
    // Windows since Vista terminates the cut name; Wine, like XP, fills the buffer.
    EXPECT_TRUE(buffer[size - 1] == 0 || buffer[size - 1] == path[size - 1]);
    EXPECT_EQ(buffer[size], 0x1111);
  }
  WCHAR buffer[4096];
  // On success the return leaves out the terminator, while a cut name returns the whole buffer
  // size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, full + 1), full);
  EXPECT_EQ(buffer[full], 0);
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(ModuleFileName, FailsForAnAddressOutsideEveryModule) {
  WCHAR buffer[MAX_PATH];
  long onTheStack = 0;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&onTheStack), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

#ifndef _WIN32
TEST(ModuleFileName, EveryAddressInAModuleGivesTheSameHandle) {
  const auto* library = reinterpret_cast<const unsigned char*>(&Utf8ToUtf16);
  // An address eight bytes further on must give the same handle, so the handle stands for the
  // module and not for the address asked about.
  EXPECT_EQ(PlatformModuleFromAddress(library), PlatformModuleFromAddress(library + 8));
  EXPECT_EQ(PlatformModuleFromAddress(reinterpret_cast<const void*>(&AFunctionInTheExecutable)),
            PlatformModuleFromAddress(reinterpret_cast<const void*>(&FileName)));
  EXPECT_NE(PlatformModuleFromAddress(library),
            PlatformModuleFromAddress(reinterpret_cast<const void*>(&FileName)));
}
#endif

// Runs `body` on a thread of its own, so the test's thread keeps its locale.
template <typename Body>
void OnNewThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(ThreadLocale, StartsAtTheUserDefaultAndIsPerThread) {
  OnNewThread([] {
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
    ASSERT_TRUE(SetThreadLocale(0x0407));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // The inner thread must start at the user default and not inherit the locale of the thread
    // that made it.
    OnNewThread([] { EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID()); });
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    ASSERT_TRUE(SetThreadLocale(0x0809));
    EXPECT_EQ(GetThreadLocale(), 0x0809u);
  });
}

TEST(ThreadLocale, DefaultsResolveAndInvalidLocalesAreRefused) {
  OnNewThread([] {
    ASSERT_TRUE(SetThreadLocale(0x0407));
    // The two LOCALE_ defaults are placeholders: reading the locale back gives the identifier they
    // resolve to.
    EXPECT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
    ASSERT_TRUE(SetThreadLocale(0x0407));
    EXPECT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID());

    ASSERT_TRUE(SetThreadLocale(0x0407));
    for (LCID bad : {LCID(0x12345), LCID(0x07FF)}) {
      SetLastError(0);
      EXPECT_FALSE(SetThreadLocale(bad)) << bad;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(GetThreadLocale(), 0x0407u);
    }
  });
}

TEST(LastError, IsKeptPerThread) {
  // Each thread sets its own value, then checks it once the other has set its
  // own. Only atomics come in between: any Windows call may change the value.
  std::atomic<int> set{0};
  DWORD seen[2] = {};
  const auto body = [&](int index, DWORD value) {
    SetLastError(value);
    ++set;
    // Waits until both values are set. If the threads shared one value, at least one of them would
    // now read the other's.
    while (set.load() < 2) {
    }
    seen[index] = GetLastError();
  };
  std::thread first(body, 0, DWORD(1234));
  std::thread second(body, 1, DWORD(42));
  first.join();
  second.join();
  EXPECT_EQ(seen[0], 1234u);
  EXPECT_EQ(seen[1], 42u);
}

}  // namespace
