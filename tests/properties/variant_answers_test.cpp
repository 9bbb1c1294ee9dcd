// The routines that write one answer into a caller's VARIANT: which types they accept, what
// they do with a string already held, the texts they make, and exact name matching.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/heap_testing.h"
#include "properties/property_support.h"
#include "properties/variant_answers.h"

namespace {

using props::HoldsBytes;
using props::HoldsText;
using props::OleString;
using props::Snapshot;
using props::Variant;

const uint8_t kPayload[] = {0x00, 0x7F, 0x80, 0xFF, 0x00};

struct Routine {
  const char* name;
  VARTYPE own;  // besides VT_EMPTY, the one type it writes over; VT_EMPTY for none
  std::function<HRESULT(VARIANT*)> call;
  std::function<::testing::AssertionResult(const VARIANT&)> written;
};

std::vector<Routine> Routines() {
  return {
      {"UI4", VT_UI4, [](VARIANT* v) { return SetVariantUI4(v, 0xFEDCBA98u); },
       [](const VARIANT& v) {
         return v.vt == VT_UI4 && v.ulVal == 0xFEDCBA98u ? ::testing::AssertionSuccess()
                                                         : ::testing::AssertionFailure();
       }},
      {"UI8", VT_UI8, [](VARIANT* v) { return SetVariantUI8(v, 0x8877665544332211ull); },
       [](const VARIANT& v) {
         return v.vt == VT_UI8 && v.ullVal == 0x8877665544332211ull ? ::testing::AssertionSuccess()
                                                                    : ::testing::AssertionFailure();
       }},
      {"BoolTrue", VT_BOOL, [](VARIANT* v) { return SetVariantBool(v, true); },
       [](const VARIANT& v) {
         return v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE ? ::testing::AssertionSuccess()
                                                             : ::testing::AssertionFailure();
       }},
      {"BoolFalse", VT_BOOL, [](VARIANT* v) { return SetVariantBool(v, false); },
       [](const VARIANT& v) {
         return v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE ? ::testing::AssertionSuccess()
                                                              : ::testing::AssertionFailure();
       }},
      {"Utf8", VT_BSTR, [](VARIANT* v) { return SetVariantUtf8(v, "A_MS/ACM"); },
       [](const VARIANT& v) { return HoldsText(v, WSTR("A_MS/ACM")); }},
      {"Ansi", VT_BSTR, [](VARIANT* v) { return SetVariantAnsi(v, kPayload + 1, 1); },
       [](const VARIANT& v) { return HoldsText(v, WSTR("\x7F")); }},
      {"Bytes", VT_EMPTY, [](VARIANT* v) { return SetVariantBytes(v, kPayload, 5); },
       [](const VARIANT& v) {
         return HoldsBytes(v, fixture::Bytes{0x00, 0x7F, 0x80, 0xFF, 0x00});
       }},
  };
}

// Every routine against every type a caller might pass: VT_EMPTY and the routine's own type
// are written over, anything else is refused with E_FAIL and left exactly as it came. A
// byte array goes only into VT_EMPTY, an array already held included.
TEST(VariantAnswers, AcceptOnlyEmptyOrTheirOwnType) {
  for (const Routine& routine : Routines()) {
    for (VARTYPE vt : props::SampleTypes()) {
      SCOPED_TRACE(std::string(routine.name) + " into " + props::TypeName(vt));
      Variant v;
      props::FillSample(v, vt);
      const Snapshot before(*v);
      const HRESULT hr = routine.call(v.Get());
      if (vt == VT_EMPTY || vt == routine.own) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(routine.written(*v));
      } else {
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_TRUE(before.Same(*v));
      }
    }
  }
}

// A string already in the VARIANT is freed and the new one takes its place; the leak
// shows as a live allocation on Linux, where the platform heap backs BSTRs, and to ASan.
TEST(VariantAnswers, StringRoutinesReplaceTheStringHeld) {
  const long live = platform::LiveAllocations();
  {
    Variant v;
    props::FillSample(v, VT_BSTR);
    ASSERT_EQ(SetVariantUtf8(v.Get(), "S_DIVX"), S_OK);
    EXPECT_TRUE(HoldsText(*v, WSTR("S_DIVX")));
    const uint8_t text[] = {'r', 'a', 't', 'e', 'd'};
    ASSERT_EQ(SetVariantAnsi(v.Get(), text, sizeof(text)), S_OK);
    EXPECT_TRUE(HoldsText(*v, WSTR("rated")));
  }
  EXPECT_EQ(platform::LiveAllocations(), live);
}

struct Utf8Case {
  const char* label;
  const char* text;
  OleString expected;
};

TEST(VariantAnswers, Utf8TextEndsAtItsFirstZeroByte) {
  const Utf8Case cases[] = {
      {"ascii", "V_MS/VFW/FOURCC", WSTR("V_MS/VFW/FOURCC")},
      {"empty", "", OleString()},
      {"zero inside", "ab\0cd", WSTR("ab")},
      // Two-, three- and four-byte sequences; the last is a surrogate pair.
      {"non-ascii", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC",
       OleString{0x00E9, 0x20AC, 0xD83C, 0xDFAC}},
  };
  for (const Utf8Case& c : cases) {
    Variant v;
    EXPECT_EQ(SetVariantUtf8(v.Get(), c.text), S_OK) << c.label;
    EXPECT_TRUE(HoldsText(*v, c.expected)) << c.label;
  }
}

TEST(VariantAnswers, Utf8WithoutTextIsRefusedBeforeAnythingElse) {
  // Before the type check, so even a refused type gets E_INVALIDARG ...
  Variant number;
  props::FillSample(number, VT_I4);
  const Snapshot numberBefore(*number);
  EXPECT_EQ(SetVariantUtf8(number.Get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(numberBefore.Same(*number));
  // ... and before the clear, so a string held stays.
  Variant text;
  props::FillSample(text, VT_BSTR);
  EXPECT_EQ(SetVariantUtf8(text.Get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(HoldsText(*text, WSTR("held")));
}

TEST(VariantAnswers, AnsiConvertsEveryByteCountedInCodePage1252) {
  struct AnsiCase {
    const char* label;
    fixture::Bytes bytes;
    OleString expected;
  };
  const AnsiCase cases[] = {
      // A zero byte becomes a zero character and the text goes on after it.
      {"zero inside and at the end", fixture::Bytes{'T', 'i', 0, 'e', 0},
       OleString{'T', 'i', 0, 'e', 0}},
      {"high bytes", fixture::Bytes{'C', 'a', 'f', 0xE9, ' ', 0x80},
       OleString{'C', 'a', 'f', 0x00E9, ' ', 0x20AC}},
      {"none", fixture::Bytes{}, OleString()},
  };
  for (const AnsiCase& c : cases) {
    Variant v;
    const uint8_t some = 0;
    const uint8_t* bytes = c.bytes.empty() ? &some : c.bytes.data();
    EXPECT_EQ(SetVariantAnsi(v.Get(), bytes, static_cast<uint32_t>(c.bytes.size())), S_OK)
        << c.label;
    EXPECT_TRUE(HoldsText(*v, c.expected)) << c.label;
  }
}

TEST(VariantAnswers, AnsiWithoutBytesIsRefusedAfterTheTypeCheck) {
  Variant number;
  props::FillSample(number, VT_I4);
  const Snapshot numberBefore(*number);
  EXPECT_EQ(SetVariantAnsi(number.Get(), nullptr, 0), E_FAIL);
  EXPECT_TRUE(numberBefore.Same(*number));

  Variant empty;
  EXPECT_EQ(SetVariantAnsi(empty.Get(), nullptr, 3), E_INVALIDARG);
  EXPECT_EQ(empty.Type(), VT_EMPTY);
  Variant text;
  props::FillSample(text, VT_BSTR);
  EXPECT_EQ(SetVariantAnsi(text.Get(), nullptr, 3), E_INVALIDARG);
  EXPECT_TRUE(HoldsText(*text, WSTR("held")));
}

TEST(VariantAnswers, BytesMakeAZeroBasedArrayOfExactlyCountBytes) {
  Variant some;
  ASSERT_EQ(SetVariantBytes(some.Get(), kPayload, 3), S_OK);
  EXPECT_TRUE(HoldsBytes(*some, fixture::Bytes{0x00, 0x7F, 0x80}));
  Variant none;
  ASSERT_EQ(SetVariantBytes(none.Get(), kPayload, 0), S_OK);
  EXPECT_TRUE(HoldsBytes(*none, fixture::Bytes{}));
}

#ifndef _WIN32
// Only on Linux does the platform heap back BSTRs and SAFEARRAYs, so that their allocation
// can be made to fail; Windows' oleaut32 cannot be.
TEST(VariantAnswers, OutOfMemoryLeavesTheVariantEmpty) {
  const long live = platform::LiveAllocations();
  const std::function<HRESULT(VARIANT*)> calls[] = {
      [](VARIANT* v) { return SetVariantUtf8(v, "text"); },
      [](VARIANT* v) { return SetVariantAnsi(v, kPayload, 2); },
  };
  for (const auto& call : calls) {
    Variant v;
    props::FillSample(v, VT_BSTR);
    platform::FailAllocations(0, true);
    const HRESULT hr = call(v.Get());
    platform::StopFailingAllocations();
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    // The string held was let go before the new one was asked for.
    EXPECT_EQ(v.Type(), VT_EMPTY);
    EXPECT_EQ(platform::LiveAllocations(), live);
  }
  // Each allocation of the array in turn, until none is left to fail.
  for (long nth = 0;; ++nth) {
    Variant v;
    platform::FailAllocations(nth, false);
    const HRESULT hr = SetVariantBytes(v.Get(), kPayload, 5);
    platform::StopFailingAllocations();
    if (hr == S_OK) {
      EXPECT_TRUE(HoldsBytes(*v, fixture::Bytes{0x00, 0x7F, 0x80, 0xFF, 0x00}));
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY) << nth;
    EXPECT_EQ(v.Type(), VT_EMPTY) << nth;
    EXPECT_EQ(platform::LiveAllocations(), live) << nth;
  }
  EXPECT_EQ(platform::LiveAllocations(), live);
}
#endif

TEST(PropertyNames, MatchExactlyCodeUnitByCodeUnit) {
  const struct {
    const OLECHAR* name;
    const OLECHAR* expected;
    bool match;
  } cases[] = {
      {WSTR("Type"), WSTR("Type"), true},
      {WSTR("type"), WSTR("Type"), false},
      {WSTR("TYPE"), WSTR("Type"), false},
      {WSTR("Type "), WSTR("Type"), false},
      {WSTR(" Type"), WSTR("Type"), false},
      {WSTR("Typ"), WSTR("Type"), false},
      {WSTR("Types"), WSTR("Type"), false},
      {WSTR(""), WSTR("Type"), false},
      {WSTR("Type"), WSTR(""), false},
      {WSTR(""), WSTR(""), true},
      {WSTR("Video.PixelWidth"), WSTR("Video.PixelWidth"), true},
      {WSTR("Video.PixelWidt"), WSTR("Video.PixelWidth"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NameIs(c.name, c.expected), c.match)
        << props::Utf8(c.name) << " against " << props::Utf8(c.expected);
  }
}

}  // namespace
