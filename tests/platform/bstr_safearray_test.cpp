/*
 * Pins down the BSTR and SAFEARRAY behaviour that callers get through platform/win.h. The string
 * tests compare the length functions with the raw memory around the characters. The array tests
 * create an array, read its bounds, pair data access with unaccess and destroy the array last,
 * because it refuses to go while its data is accessed. The live allocation count shows whether
 * everything was given back. Two tests build only off Windows, where strings and arrays come from
 * the platform heap and an allocation can be made to fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/heap_testing.h"
#include "platform/win.h"

namespace {

using WString = std::basic_string<WCHAR>;

// A BSTR points at its first character, and its length in bytes sits in the four bytes before
// that. Copying them out avoids reading an integer through a character pointer. For "abc" the
// result is 6.
std::uint32_t LengthPrefix(BSTR text) {
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  return bytes;
}

TEST(Bstr, CarriesItsByteLengthBeforeAndATerminatorAfter) {
  // The last case passes its count, 3 + 1 + 6 = 10, because building the string from the literal
  // alone would stop at the embedded zero.
  const WString cases[] = {WSTR(""), WSTR("a"), WSTR("abc"), WString(WSTR("nul\0inside"), 10)};
  for (const WString& text : cases) {
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(LengthPrefix(b), text.size() * 2);
    EXPECT_EQ(SysStringLen(b), text.size());
    EXPECT_EQ(SysStringByteLen(b), text.size() * 2);
    // The length has to be passed here too, or the comparison would lose what follows the embedded
    // zero.
    EXPECT_EQ(WString(b, SysStringLen(b)), text);
    EXPECT_EQ(b[text.size()], 0);
    SysFreeString(b);
  }
}

TEST(Bstr, AllocatesFromTheSourceLengthGivenOrUninitialised) {
  BSTR whole = SysAllocString(WSTR("hello"));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(SysStringLen(whole), 5u);
  EXPECT_EQ(WString(whole), WSTR("hello"));

  BSTR part = SysAllocStringLen(WSTR("hello"), 2);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(WString(part), WSTR("he"));

  // A null source reserves the characters without filling them. Only the length and the terminator
  // at index 7 can be relied on, so the loop below writes before anything reads.
  BSTR blank = SysAllocStringLen(nullptr, 7);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 7u);
  EXPECT_EQ(blank[7], 0);
  for (UINT i = 0; i < 7; ++i) blank[i] = WCHAR('x');

  // A byte length need not be even. Three bytes are kept exactly, while the length in characters
  // rounds down: 3 / 2 = 1.
  BSTR odd = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 3u);
  EXPECT_EQ(SysStringLen(odd), 1u);
  EXPECT_EQ(std::memcmp(odd, "abc", 3), 0);

  SysFreeString(whole);
  SysFreeString(part);
  SysFreeString(blank);
  SysFreeString(odd);
}

TEST(Bstr, NullIsAnEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

#ifndef _WIN32
TEST(Bstr, StandInAllocatesFromThePlatformHeap) {
  const long live = platform::LiveAllocations();
  // The failure is spent on the next attempt alone, so it is armed again before the second
  // function is tried.
  platform::FailAllocations(0, false);
  EXPECT_EQ(SysAllocString(WSTR("x")), nullptr);
  platform::FailAllocations(0, false);
  EXPECT_EQ(SysAllocStringLen(nullptr, 3), nullptr);
  platform::StopFailingAllocations();
  BSTR b = SysAllocString(WSTR("x"));
  EXPECT_EQ(platform::LiveAllocations(), live + 1);
  SysFreeString(b);
  EXPECT_EQ(platform::LiveAllocations(), live);
}
#endif

TEST(SafeArray, OneDimensionWithItsBoundsAndZeroedData) {
  // A bound gives the element count first and the lower bound second. Three elements from -2 have
  // the indexes -2, -1 and 0, so the upper bound is -2 + 3 - 1 = 0.
  SAFEARRAYBOUND bound = {3, -2};
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, -2);
  EXPECT_EQ(upper, 0);
  // Dimensions are numbered from one, which puts both 0 and 2 outside this array.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);

  unsigned char* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
  ASSERT_NE(data, nullptr);
  // The OR is zero only if all three bytes are zero.
  EXPECT_EQ(data[0] | data[1] | data[2], 0);
  data[2] = 0x7F;
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The pointer handed out is the array's own storage and not a copy, so the write is still there
  // after the access ends.
  EXPECT_EQ(static_cast<unsigned char*>(array->pvData)[2], 0x7F);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// Accesses nest and are counted in cLocks. Each needs its own unaccess, and a refused destroy
// leaves the array intact, so it can be tried again once the count is back at zero.
TEST(SafeArray, CannotBeDestroyedWhileItsDataIsAccessed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 16);
  ASSERT_NE(array, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &first), S_OK);
  ASSERT_EQ(SafeArrayAccessData(array, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // An unaccess too many is refused without taking the count below zero, so the destroy that
  // follows still succeeds.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, VectorsMayBeEmpty) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 5, 0);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 5);
  // With no elements the upper bound falls one below the lower: 5 + 0 - 1 = 4. A loop from lower
  // to upper then runs zero times.
  EXPECT_EQ(upper, 4);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  SAFEARRAYBOUND none = {0, 0};
  array = SafeArrayCreate(VT_UI1, 1, &none);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, DimensionsCountFromOneInTheOrderGivenAndAreStoredLastFirst) {
  // The first dimension has 2 elements from 1, so it spans 1..2; the second has 3 from 10, so it
  // spans 10..12.
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 10}};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 2);
  SafeArrayGetLBound(array, 2, &lower);
  SafeArrayGetUBound(array, 2, &upper);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 12);
  // The stored order is reversed: rgsabound[0] holds the last dimension given. Code that reads the
  // field directly must count from the other end than the bound functions do.
  EXPECT_EQ(array->rgsabound[0].cElements, 3u);
  EXPECT_EQ(array->rgsabound[0].lLbound, 10);
  EXPECT_EQ(SafeArrayGetElemsize(array), 4u);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, ElementSizesFollowTheirType) {
  const struct {
    VARTYPE vt;
    UINT size;
  } cases[] = {{VT_I1, 1},
               {VT_I2, 2},
               {VT_BOOL, 2},
               {VT_I4, 4},
               {VT_R4, 4},
               {VT_R8, 8},
               {VT_I8, 8},
               {VT_CY, 8},
               {VT_BSTR, sizeof(BSTR)},
               {VT_VARIANT, sizeof(VARIANT)},
               {VT_UNKNOWN, sizeof(IUnknown*)}};
  // The sizes written with sizeof depend on the width of a pointer, so they have no fixed number
  // in the table.
  for (const auto& c : cases) {
    SAFEARRAY* array = SafeArrayCreateVector(c.vt, 0, 2);
    ASSERT_NE(array, nullptr) << c.vt;
    EXPECT_EQ(SafeArrayGetElemsize(array), c.size) << c.vt;
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}

TEST(SafeArray, RefusesWhatCannotBeAnArray) {
  SAFEARRAYBOUND bound = {4, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
  LONG value = 0;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &value), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  // These two return plain counts and have no room for an error code, so a null array reads as
  // zero. Destroying null counts as success, which lets cleanup code skip the check.
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  EXPECT_EQ(SafeArrayGetElemsize(nullptr), 0u);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, DestroyingAStringArrayFreesItsStrings) {
  const long live = platform::LiveAllocations();
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(array, nullptr);
  BSTR* items = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)), S_OK);
  // Elements start as null, so items[1], which is left unset, is valid for the destroy to pass
  // over.
  EXPECT_EQ(items[0], nullptr);
  // The array takes over the strings stored in it. Freeing them here as well would free them
  // twice.
  items[0] = SysAllocString(WSTR("one"));
  items[2] = SysAllocString(WSTR("three"));
  // Without this the destroy below would be refused and the strings would stay allocated.
  SafeArrayUnaccessData(array);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  // Counts the platform heap: exact on Linux, where strings come from it too.
  EXPECT_EQ(platform::LiveAllocations(), live);
}

#ifndef _WIN32
TEST(SafeArray, StandInFailsCleanlyAtEveryAllocation) {
  const long live = platform::LiveAllocations();
  SAFEARRAYBOUND bound = {8, 0};
  // Creation makes at least two allocations. When the second fails, the first has to be given
  // back, which the live count checks.
  for (long nth = 0; nth < 2; ++nth) {
    platform::FailAllocations(nth, false);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, &bound), nullptr) << nth;
    platform::StopFailingAllocations();
    EXPECT_EQ(platform::LiveAllocations(), live);
  }
  platform::FailAllocations(0, false);
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, 0, 8), nullptr);
  platform::StopFailingAllocations();
  EXPECT_EQ(platform::LiveAllocations(), live);
}
#endif

}  // namespace
