// The one UTF-8 / UTF-16 conversion of the tools and tests: what aviprobe prints of a
// property text, which file a UTF-8 name opens, and what a test expects of a message.
#include <gtest/gtest.h>

#include <string>

#include "refhost/text.h"

namespace {

using refhost::FromUtf8;
using refhost::OleString;
using refhost::ToUtf8;

constexpr OLECHAR kReplacement = 0xFFFD;
const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

struct Both {
  const char* name;
  OleString wide;
  std::string utf8;
};

// Texts that convert both ways without loss.
TEST(Text, WellFormedTextsConvertBothWays) {
  const Both cases[] = {
      {"empty", {}, ""},
      {"ASCII with an embedded zero", {'a', 0, 'b'}, std::string("a\0b", 3)},
      {"two bytes", {0xE9}, "\xC3\xA9"},
      {"three bytes", {0x20AC}, "\xE2\x82\xAC"},
      {"the replacement character itself", {kReplacement}, kReplacementUtf8},
      {"four bytes, a surrogate pair", {0xD83C, 0xDFAC}, "\xF0\x9F\x8E\xAC"},
      {"the last code point", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
  };
  for (const Both& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
    EXPECT_EQ(ToUtf8(c.wide.data(), c.wide.size()), c.utf8);
    bool malformed = true;
    EXPECT_EQ(FromUtf8(c.utf8, &malformed), c.wide);
    EXPECT_FALSE(malformed);
  }
}

TEST(Text, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
  const Both cases[] = {
      {"a high one at the end", {'a', 0xD800}, "a" + kReplacementUtf8},
      {"a low one alone", {0xDC00, 'z'}, kReplacementUtf8 + "z"},
      {"a high one before another character", {0xD83C, 'x'}, kReplacementUtf8 + "x"},
      {"two high ones", {0xD800, 0xD800, 0xDC00}, kReplacementUtf8 + "\xF0\x90\x80\x80"},
  };
  for (const Both& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
  }
  // Only as many units as the length says, whatever follows.
  const OLECHAR pair[] = {0xD83C, 0xDFAC};
  EXPECT_EQ(ToUtf8(pair, 1), kReplacementUtf8);
}

// Each byte that starts no well-formed sequence becomes one replacement character, and says so:
// a file name that is not UTF-8 names no file.
TEST(Text, MalformedUtf8IsReplacedAndReported) {
  const OLECHAR r = kReplacement;
  const Both cases[] = {
      {"a byte no sequence starts with",
       {'a', r, 'b'},
       "a\xFF"
       "b"},
      {"a lone continuation byte", {r}, "\x80"},
      {"a sequence cut short", {r, r}, "\xE2\x82"},
      {"a sequence cut by another character",
       {r, r, 'c'},
       "\xE2\x82"
       "c"},
      {"an overlong form", {r, r}, "\xC0\xAF"},
      {"an encoded surrogate", {r, r, r}, "\xED\xA0\x80"},
      {"past the last code point", {r, r, r, r}, "\xF4\x90\x80\x80"},
  };
  for (const Both& c : cases) {
    SCOPED_TRACE(c.name);
    bool malformed = false;
    EXPECT_EQ(FromUtf8(c.utf8, &malformed), c.wide);
    EXPECT_TRUE(malformed);
    EXPECT_EQ(FromUtf8(c.utf8), c.wide);
  }
}

}  // namespace
