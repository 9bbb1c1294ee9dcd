/*
 * Checks the conversion of UTF-8 bytes to UTF-16 units, including what becomes of malformed input.
 * One table of byte sequences and expected units serves two tests: one measures first and then
 * writes into a buffer of that size, the other tries each smaller buffer as well. Buffers are
 * filled with 0x1111 beforehand where a test must notice writes past the end. The remaining tests
 * cover input without work to do and a long mixed text.
 */
#include "velqunicode/utf8_to_utf16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Units = std::vector<WCHAR>;

// U+FFFD, the replacement character, which stands in for malformed input.
constexpr WCHAR kBad = 0xFFFD;

struct Case {
  const char* label;
  Bytes source;
  Units expected;
};

// A cut sequence that was valid so far gives one replacement: F0 9F 98 becomes one. Where the
// second byte is already not allowed, the bytes are replaced one by one: after E0 a byte of 80 is
// too low, so E0 80 AF becomes three.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"ascii", {'A', 'v', 'i'}, {'A', 'v', 'i'}},
      {"zero byte", {'a', 0, 'b'}, {'a', 0, 'b'}},
      {"two bytes", {0xC3, 0xA9}, {0x00E9}},
      {"three bytes", {0xE2, 0x82, 0xAC}, {0x20AC}},
      {"last below surrogates", {0xED, 0x9F, 0xBF}, {0xD7FF}},
      {"first above surrogates", {0xEE, 0x80, 0x80}, {0xE000}},
      {"byte order mark kept", {0xEF, 0xBB, 0xBF}, {0xFEFF}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0xD83D, 0xDE00}},
      {"highest", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}},
      {"lone continuation", {0x80}, {kBad}},
      {"continuations", {0x80, 0xBF}, {kBad, kBad}},
      {"overlong two", {0xC0, 0x80}, {kBad, kBad}},
      {"overlong two C1", {0xC1, 0xBF}, {kBad, kBad}},
      {"overlong three", {0xE0, 0x80, 0xAF}, {kBad, kBad, kBad}},
      {"overlong four", {0xF0, 0x80, 0x80, 0xAF}, {kBad, kBad, kBad, kBad}},
      {"surrogate", {0xED, 0xA0, 0x80}, {kBad, kBad, kBad}},
      {"past U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, {kBad, kBad, kBad, kBad}},
      {"F5 and up", {0xF5, 0xFF, 0xFE}, {kBad, kBad, kBad}},
      {"truncated three at end", {0xE2, 0x82}, {kBad}},
      {"truncated four at end", {0xF0, 0x9F, 0x98}, {kBad}},
      {"truncated then ascii", {0xE2, 0x82, 'A'}, {kBad, 'A'}},
      {"lead then lead", {0xC3, 0xC3, 0xA9}, {kBad, 0x00E9}},
      // The Unicode standard's own example of maximal subparts (table 3-8).
      {"unicode example",
       {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64},
       {'a', kBad, kBad, kBad, 'b', kBad, 'c', kBad, kBad, 'd'}},
  };
  return cases;
}

int Convert(const Bytes& source, WCHAR* destination, int capacity) {
  return Utf8ToUtf16(source.empty() ? nullptr : source.data(), static_cast<int>(source.size()),
                     destination, capacity);
}

TEST(Utf8ToUtf16, DecodesValidAndReplacesInvalidSequences) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    const int measured = Convert(c.source, nullptr, 0);
    EXPECT_EQ(measured, static_cast<int>(c.expected.size()));
    // The spare units beyond the measured size hold the filler, so an added terminator would show.
    Units out(c.expected.size() + 2, 0x1111);
    const int written = Convert(c.source, out.data(), measured);
    EXPECT_EQ(written, measured);
    EXPECT_EQ(Units(out.begin(), out.begin() + written), c.expected);
    EXPECT_EQ(out[c.expected.size()], 0x1111);  // no terminator
  }
}

TEST(Utf8ToUtf16, AShortBufferGetsAWholeCharacterPrefix) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.label);
    for (int capacity = 0; capacity <= static_cast<int>(c.expected.size()); ++capacity) {
      Units out(c.expected.size() + 1, 0x1111);
      const int written = Convert(c.source, out.data(), capacity);
      ASSERT_LE(written, capacity);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + written, c.expected.begin()));
      EXPECT_EQ(out[capacity], 0x1111);
      // Only a surrogate pair that does not fit may leave a unit of room unused.
      if (written < capacity) {
        // The pair D83D DE00 with room for one unit writes nothing, so the result is one below the
        // capacity and the next expected unit is the high surrogate.
        EXPECT_EQ(written + 1, capacity);
        EXPECT_GE(c.expected[written], 0xD800);
        EXPECT_LE(c.expected[written], 0xDBFF);
      }
      if (written > 0) {
        EXPECT_FALSE(out[written - 1] >= 0xD800 && out[written - 1] <= 0xDBFF);
      }
    }
  }
}

TEST(Utf8ToUtf16, NothingToDoGivesZero) {
  const unsigned char text[] = {'a', 'b'};
  WCHAR out[4] = {0x1111, 0x1111, 0x1111, 0x1111};
  EXPECT_EQ(Utf8ToUtf16(text, 0, out, 4), 0);
  EXPECT_EQ(Utf8ToUtf16(nullptr, 0, nullptr, 0), 0);
  // A negative length counts as no input; it does not ask for reading up to a terminator.
  EXPECT_EQ(Utf8ToUtf16(text, -1, out, 4), 0);
  EXPECT_EQ(Utf8ToUtf16(text, 2, out, 0), 0);
  EXPECT_EQ(Utf8ToUtf16(text, 2, out, -1), 0);
  EXPECT_EQ(out[0], 0x1111);
  // A null destination measures whatever the capacity says.
  EXPECT_EQ(Utf8ToUtf16(text, 2, nullptr, 1), 2);
}

TEST(Utf8ToUtf16, LongInputAgreesBetweenMeasureAndWrite) {
  Bytes source;
  Units expected;
  for (int i = 0; i < 5000; ++i) {
    // U+10348 lies 0x348 above 0x10000, which gives the pair D800 and DC00 + 348 = DF48. E2 is cut
    // off by the F0 of the next round, or by the end of input in the last. The 5000 rounds make
    // 30000 bytes and 20000 units.
    source.insert(source.end(), {0xF0, 0x90, 0x8D, 0x88, 'x', 0xE2});  // U+10348, x, a cut lead
    expected.insert(expected.end(), {0xD800, 0xDF48, 'x', kBad});
  }
  const int measured = Convert(source, nullptr, 0);
  ASSERT_EQ(measured, static_cast<int>(expected.size()));
  Units out(measured);
  ASSERT_EQ(Convert(source, out.data(), measured), measured);
  EXPECT_EQ(out, expected);
}

}  // namespace
