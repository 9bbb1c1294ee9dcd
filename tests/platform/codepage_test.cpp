/*
 * Checks MultiByteToWideChar for code page 1252, which is also the ANSI code page here. The tests
 * compare the mapping of each byte value with a table, then cover the two ways to give a length,
 * the call that only measures, and the errors. Failure shows as a return of 0 with the reason in
 * the last error, so the tests clear that value before a call they expect to fail.
 */
#include <gtest/gtest.h>

#include "platform/win.h"

namespace {

// Windows-1252 for 0x80..0x9F; the five bytes it leaves unassigned come out as the
// C1 controls of the same value.
const WCHAR kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

TEST(CodePage1252, IsTheAnsiCodePage) { EXPECT_EQ(GetACP(), 1252u); }

TEST(CodePage1252, MapsEveryByteAsWindowsDoes) {
  // Where char is signed, the bytes from 0x80 up are negative, so this also catches a conversion
  // that indexes or widens them without going through unsigned.
  char bytes[256];
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
  for (UINT codePage : {static_cast<UINT>(CP_ACP), 1252u}) {
    WCHAR wide[256] = {};
    ASSERT_EQ(MultiByteToWideChar(codePage, 0, bytes, 256, wide, 256), 256) << codePage;
    for (int i = 0; i < 256; ++i) {
      // Only 0x80..0x9F need the table: 0x80 becomes 0x20AC, while 0xA0 lies past it and keeps its
      // value.
      const WCHAR expected = (i >= 0x80 && i < 0xA0) ? kHighControls[i - 0x80] : WCHAR(i);
      EXPECT_EQ(wide[i], expected) << "byte " << i << " code page " << codePage;
    }
  }
}

TEST(CodePage1252, CountedRunsKeepZeroBytesAndUncountedOnesIncludeTheTerminator) {
  const char run[] = {'a', '\0', 'b'};
  WCHAR wide[8];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, run, 3, wide, 8), 3);
  EXPECT_EQ(wide[0], WCHAR('a'));
  EXPECT_EQ(wide[1], 0);
  EXPECT_EQ(wide[2], WCHAR('b'));

  // A length of -1 converts up to and including the terminator, so 'a', 0x80 and the zero make
  // three.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\x80", -1, wide, 8), 3);
  EXPECT_EQ(wide[1], 0x20AC);
  EXPECT_EQ(wide[2], 0);
  // The run ends at the first zero byte.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, run, -1, wide, 8), 2);
}

TEST(CodePage1252, MeasuresAndRefusesABufferThatIsTooSmall) {
  // A capacity of 0 asks for the size needed and writes nothing, which is why a null destination
  // is allowed here. The terminator counts only with -1.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);

  // The filler in the fourth place shows whether the conversion writes past its result; a counted
  // run gets no terminator.
  WCHAR wide[4] = {0x1111, 0x1111, 0x1111, 0x1111};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 3), 3);
  EXPECT_EQ(wide[3], 0x1111);

  SetLastError(0);
  // The text fits but its terminator does not: four places are needed and three are given.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage1252, RefusesBadArguments) {
  WCHAR wide[8];
  // Each row spoils one argument and keeps the others valid, so the error can be traced to it. The
  // null destination is refused because its capacity is 8 and not 0.
  const struct {
    const char* label;
    UINT codePage;
    DWORD flags;
    const char* source;
    int count;
    WCHAR* destination;
    int capacity;
    LONG error;
  } cases[] = {
      {"empty run", CP_ACP, 0, "abc", 0, wide, 8, ERROR_INVALID_PARAMETER},
      {"null source", CP_ACP, 0, nullptr, 3, wide, 8, ERROR_INVALID_PARAMETER},
      {"null destination", CP_ACP, 0, "abc", 3, nullptr, 8, ERROR_INVALID_PARAMETER},
      {"negative capacity", CP_ACP, 0, "abc", 3, wide, -1, ERROR_INVALID_PARAMETER},
      {"unknown flag", CP_ACP, 0x100, "abc", 3, wide, 8, ERROR_INVALID_FLAGS},
      {"unknown code page", 99999, 0, "abc", 3, wide, 8, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(
        MultiByteToWideChar(c.codePage, c.flags, c.source, c.count, c.destination, c.capacity), 0)
        << c.label;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.label;
  }
  // The flags that make no difference to this code page are accepted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "a\x81", 2, wide, 8), 2);
  // Byte 0x81 is unassigned in this code page but maps to the control of the same value, so even
  // the strict flag finds nothing invalid.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x81", 2, wide, 8), 2);
  EXPECT_EQ(wide[1], 0x0081);
}

}  // namespace
