/*
 * Checks how variants are initialised, cleared, copied and converted to VT_BOOL, and above all who
 * owns the strings, arrays and objects they hold. Several tests note the number of live
 * allocations first and expect the same number at the end, so both a leak and a missing release
 * show up. The conversion tests go through ExpectBool, which gives ToBool a destination with a
 * known value and checks the result, or that a failure left that value alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/heap_testing.h"
#include "platform/win.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Counts references; it never deletes itself, living on the test's stack.
struct CountedUnknown : public IUnknown {
  LONG references = 1;
  // Offers no interface at all, so the tests using it can pass just when the code under test works
  // with AddRef and Release alone.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

// The returned variant owns a newly allocated string, so the caller has to clear it or hand it on.
VARIANT StringVariant(const WCHAR* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

TEST(Variant, InitMakesItEmpty) {
  VARIANT v;
  // Starts from another type, so that the change to VT_EMPTY can be seen.
  v.vt = VT_I4;
  v.lVal = 12;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearFreesWhatTheVariantOwns) {
  const long live = platform::LiveAllocations();
  VARIANT text = StringVariant(WSTR("owned"));
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = SafeArrayCreateVector(VT_UI1, 0, 10);
  ASSERT_NE(array.parray, nullptr);
  EXPECT_EQ(VariantClear(&array), S_OK);
  EXPECT_EQ(array.vt, VT_EMPTY);
  EXPECT_EQ(platform::LiveAllocations(), live);

  CountedUnknown unknown;
  // This second reference is the one the variant takes over below. Clearing the variant releases
  // it, which brings the count back to 1.
  unknown.AddRef();
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  object.punkVal = &unknown;
  EXPECT_EQ(VariantClear(&object), S_OK);
  EXPECT_EQ(unknown.references, 1);
}

TEST(Variant, ClearLeavesWhatItOnlyRefersTo) {
  BSTR text = SysAllocString(WSTR("kept"));
  VARIANT reference;
  VariantInit(&reference);
  // A VT_BYREF variant points at the caller's BSTR and does not own it. Clearing must leave the
  // string readable, and the test frees it itself.
  reference.vt = VT_BYREF | VT_BSTR;
  reference.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&reference), S_OK);
  EXPECT_EQ(reference.vt, VT_EMPTY);
  EXPECT_EQ(WString(text), WSTR("kept"));
  SysFreeString(text);
}

TEST(Variant, ClearOfALockedArrayFailsButEmptiesTheVariant) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  void* data = nullptr;
  // Accessing the data locks the array until SafeArrayUnaccessData, and a locked array cannot be
  // destroyed.
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = array;
  // The clear fails, yet the variant ends up empty and no longer leads to the array. The test can
  // still unlock and destroy it, because it kept its own pointer.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(Variant, ClearRefusesTypesNoVariantCanHold) {
  // The last two entries combine flags with VT_EMPTY and VT_NULL, which have no data that an array
  // could hold or a reference point to.
  const VARTYPE bad[] = {15, 0x7F, VT_VECTOR | VT_I4, VT_ARRAY | VT_EMPTY, VT_BYREF | VT_NULL};
  for (VARTYPE vt : bad) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
    // A refused clear leaves the type as it was, unlike the locked array above.
    EXPECT_EQ(v.vt, vt);
  }
}

TEST(Variant, CopyDuplicatesStringsAndArraysAndAddsReferences) {
  const long live = platform::LiveAllocations();
  VARIANT source = StringVariant(WSTR("copied"));
  VARIANT copy;
  VariantInit(&copy);
  copy.vt = VT_I4;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  // The copy must have a string of its own. That is why its text can still be read after the
  // source is cleared.
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(WString(copy.bstrVal), WSTR("copied"));
  VariantClear(&source);
  EXPECT_EQ(WString(copy.bstrVal), WSTR("copied"));
  VariantClear(&copy);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_UI1;
  // The array has 2 elements with a lower bound of 3. pvData points at the first element whatever
  // the bound is, so index 1 below is element 4.
  array.parray = SafeArrayCreateVector(VT_UI1, 3, 2);
  ASSERT_NE(array.parray, nullptr);
  static_cast<unsigned char*>(array.parray->pvData)[1] = 0x42;
  ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
  ASSERT_NE(copy.parray, array.parray);
  LONG lower = 0;
  // The copy has to keep the lower bound as well as the bytes; a copy rebuilt from the size alone
  // would start at 0.
  SafeArrayGetLBound(copy.parray, 1, &lower);
  EXPECT_EQ(lower, 3);
  EXPECT_EQ(static_cast<unsigned char*>(copy.parray->pvData)[1], 0x42);
  VariantClear(&array);
  VariantClear(&copy);
  EXPECT_EQ(platform::LiveAllocations(), live);

  CountedUnknown unknown;
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_UNKNOWN;
  object.punkVal = &unknown;
  ASSERT_EQ(VariantCopy(&copy, &object), S_OK);
  // For an object the copy shares the pointer and adds a reference, giving 2. The object variant
  // is not cleared at the end, since it took the pointer without adding a reference of its own.
  EXPECT_EQ(unknown.references, 2);
  VariantClear(&copy);
  EXPECT_EQ(unknown.references, 1);
}

TEST(Variant, CopyOntoItselfChangesNothingAndBadTypesAreRefused) {
  VARIANT v = StringVariant(WSTR("same"));
  const BSTR before = v.bstrVal;
  // A copy that cleared its destination first would free the very string it is about to read. The
  // unchanged pointer shows that the call leaves the variant alone.
  EXPECT_EQ(VariantCopy(&v, &v), S_OK);
  EXPECT_EQ(v.bstrVal, before);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7F;
  // A bad type is refused on either side and before anything is changed: the bad destination keeps
  // its type, and the good one below keeps its string.
  EXPECT_EQ(VariantCopy(&bad, &v), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, 0x7F);
  EXPECT_EQ(VariantCopy(&v, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(v.bstrVal, before);
  VariantClear(&v);
}

// --- Conversion to VT_BOOL ---------------------------------------------------

constexpr HRESULT kOk = S_OK;
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
constexpr VARIANT_BOOL kUnchanged = 0x5A5A;  // what a failed conversion leaves

// Converts into a destination holding VT_I2 kUnchanged; returns its result.
HRESULT ToBool(VARIANT& source, VARIANT& destination) {
  // Initialising frees nothing, so the destination may come in uninitialised but must not own
  // anything.
  VariantInit(&destination);
  destination.vt = VT_I2;
  destination.iVal = kUnchanged;
  return VariantChangeType(&destination, &source, 0, VT_BOOL);
}

// Converts the source and checks the destination as well as the result. When a failure is
// expected, the destination must still hold VT_I2 with kUnchanged, and expectedValue is not looked
// at; the tables put 0 there.
void ExpectBool(VARIANT& source, HRESULT expectedResult, VARIANT_BOOL expectedValue,
                const std::string& label) {
  VARIANT destination;
  const HRESULT hr = ToBool(source, destination);
  EXPECT_EQ(hr, expectedResult) << label;
  if (SUCCEEDED(expectedResult)) {
    EXPECT_EQ(destination.vt, VT_BOOL) << label;
    EXPECT_EQ(destination.boolVal, expectedValue) << label;
  } else {
    EXPECT_EQ(destination.vt, VT_I2) << label;
    EXPECT_EQ(destination.iVal, kUnchanged) << label;
  }
  VariantClear(&destination);
}

TEST(VariantToBool, NumbersAreTrueWhenNonZero) {
  struct Case {
    const char* label;
    VARTYPE vt;
    long long integer;
    double real;
    HRESULT hr;
    VARIANT_BOOL result;
  };
  // Several values would go wrong in a careless test for zero. The low 32 bits of 2^40 are all
  // zero, 1e-300 would become 0 as a float, and -0.0 has its sign bit set but counts as zero. A
  // VT_CY counts ten-thousandths, so the integer 1 is 0.0001 and must be true without rounding.
  const Case cases[] = {
      {"empty", VT_EMPTY, 0, 0, kOk, VARIANT_FALSE},
      {"null", VT_NULL, 0, 0, kMismatch, 0},
      {"error", VT_ERROR, 0, 0, kMismatch, 0},
      {"bool true", VT_BOOL, VARIANT_TRUE, 0, kOk, VARIANT_TRUE},
      {"bool false", VT_BOOL, VARIANT_FALSE, 0, kOk, VARIANT_FALSE},
      // Already the target type: copied as it is, not normalised.
      {"bool 1", VT_BOOL, 1, 0, kOk, 1},
      {"i1 -128", VT_I1, -128, 0, kOk, VARIANT_TRUE},
      {"ui1 255", VT_UI1, 255, 0, kOk, VARIANT_TRUE},
      {"ui1 0", VT_UI1, 0, 0, kOk, VARIANT_FALSE},
      {"i2 0", VT_I2, 0, 0, kOk, VARIANT_FALSE},
      {"i2 5", VT_I2, 5, 0, kOk, VARIANT_TRUE},
      {"ui2 1", VT_UI2, 1, 0, kOk, VARIANT_TRUE},
      {"i4 -1", VT_I4, -1, 0, kOk, VARIANT_TRUE},
      {"i4 0", VT_I4, 0, 0, kOk, VARIANT_FALSE},
      {"ui4 0", VT_UI4, 0, 0, kOk, VARIANT_FALSE},
      {"ui4 high bit", VT_UI4, 0x80000000ll, 0, kOk, VARIANT_TRUE},
      {"i8 2^40", VT_I8, 1ll << 40, 0, kOk, VARIANT_TRUE},
      {"ui8 high bit", VT_UI8, static_cast<long long>(1ull << 63), 0, kOk, VARIANT_TRUE},
      {"int 3", VT_INT, 3, 0, kOk, VARIANT_TRUE},
      {"uint 0", VT_UINT, 0, 0, kOk, VARIANT_FALSE},
      {"cy 0.0001", VT_CY, 1, 0, kOk, VARIANT_TRUE},
      {"cy 0", VT_CY, 0, 0, kOk, VARIANT_FALSE},
      {"r4 0", VT_R4, 0, 0.0, kOk, VARIANT_FALSE},
      {"r4 0.1", VT_R4, 0, 0.1, kOk, VARIANT_TRUE},
      {"r8 -0", VT_R8, 0, -0.0, kOk, VARIANT_FALSE},
      {"r8 tiny", VT_R8, 0, 1e-300, kOk, VARIANT_TRUE},
      {"date 0", VT_DATE, 0, 0.0, kOk, VARIANT_FALSE},
      {"date 2", VT_DATE, 0, 2.0, kOk, VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    VARIANT source;
    VariantInit(&source);
    source.vt = c.vt;
    // Stores the number in the union member that fits the type. Reals come from the real column
    // and the other types from the integer column.
    switch (c.vt) {
      case VT_R4:
        source.fltVal = static_cast<float>(c.real);
        break;
      case VT_R8:
      case VT_DATE:
        source.dblVal = c.real;
        break;
      case VT_CY:
        source.cyVal.int64 = c.integer;
        break;
      case VT_I1:
        source.cVal = static_cast<CHAR>(c.integer);
        break;
      case VT_UI1:
        source.bVal = static_cast<BYTE>(c.integer);
        break;
      case VT_I2:
      case VT_BOOL:
        // VT_BOOL can share this case because boolVal is also a 16-bit member at the same place in
        // the union.
        source.iVal = static_cast<SHORT>(c.integer);
        break;
      case VT_UI2:
        source.uiVal = static_cast<USHORT>(c.integer);
        break;
      case VT_I4:
      case VT_INT:
      case VT_ERROR:
        source.lVal = static_cast<LONG>(c.integer);
        break;
      case VT_UI4:
      case VT_UINT:
        source.ulVal = static_cast<ULONG>(c.integer);
        break;
      // Serves the 64-bit types, where the unsigned one keeps its bits, and VT_EMPTY and VT_NULL,
      // whose value has no meaning.
      default:
        source.llVal = c.integer;
        break;
    }
    ExpectBool(source, c.hr, c.result, c.label);
  }
}

TEST(VariantToBool, StringsAreEnglishNamesOrNumbers) {
  struct Case {
    const WCHAR* text;
    HRESULT hr;
    VARIANT_BOOL result;
  };
  // True and False match in any letter case but without blanks around them, while numbers may have
  // blanks, a sign, grouping commas, parentheses or a currency sign. The forms between # signs
  // match in capitals alone. A value too small for a double, as 1e-400, becomes 0 and false, but
  // 1e400 overflows. &H100000000 needs 33 bits and overflows too, though a decimal number of 20
  // digits is accepted.
  const Case cases[] = {
      {WSTR("True"), kOk, VARIANT_TRUE},
      {WSTR("true"), kOk, VARIANT_TRUE},
      {WSTR("TRUE"), kOk, VARIANT_TRUE},
      {WSTR("tRuE"), kOk, VARIANT_TRUE},
      {WSTR("False"), kOk, VARIANT_FALSE},
      {WSTR("false"), kOk, VARIANT_FALSE},
      {WSTR("FALSE"), kOk, VARIANT_FALSE},
      {WSTR("#TRUE#"), kOk, VARIANT_TRUE},
      {WSTR("#FALSE#"), kOk, VARIANT_FALSE},
      {WSTR("0"), kOk, VARIANT_FALSE},
      {WSTR("1"), kOk, VARIANT_TRUE},
      {WSTR("-1"), kOk, VARIANT_TRUE},
      {WSTR("+1"), kOk, VARIANT_TRUE},
      {WSTR(" 2 "), kOk, VARIANT_TRUE},
      {WSTR("\t1\t"), kOk, VARIANT_TRUE},
      {WSTR("1.5"), kOk, VARIANT_TRUE},
      {WSTR("0.5"), kOk, VARIANT_TRUE},
      {WSTR(".5"), kOk, VARIANT_TRUE},
      {WSTR("5."), kOk, VARIANT_TRUE},
      {WSTR("0.0"), kOk, VARIANT_FALSE},
      {WSTR("-0"), kOk, VARIANT_FALSE},
      {WSTR("000.000"), kOk, VARIANT_FALSE},
      {WSTR("0.0000001"), kOk, VARIANT_TRUE},
      {WSTR("1e3"), kOk, VARIANT_TRUE},
      {WSTR("1E-5"), kOk, VARIANT_TRUE},
      {WSTR("0e5"), kOk, VARIANT_FALSE},
      {WSTR("1e-400"), kOk, VARIANT_FALSE},
      {WSTR("1,000"), kOk, VARIANT_TRUE},
      {WSTR("0,0"), kOk, VARIANT_FALSE},
      {WSTR("(1)"), kOk, VARIANT_TRUE},
      {WSTR("(0)"), kOk, VARIANT_FALSE},
      {WSTR("1-"), kOk, VARIANT_TRUE},
      {WSTR("$1"), kOk, VARIANT_TRUE},
      {WSTR("&H10"), kOk, VARIANT_TRUE},
      {WSTR("&h0"), kOk, VARIANT_FALSE},
      {WSTR("&O7"), kOk, VARIANT_TRUE},
      {WSTR("99999999999999999999"), kOk, VARIANT_TRUE},
      {WSTR(""), kMismatch, 0},
      {WSTR(" "), kMismatch, 0},
      {WSTR("yes"), kMismatch, 0},
      {WSTR("no"), kMismatch, 0},
      {WSTR("On"), kMismatch, 0},
      {WSTR(" True"), kMismatch, 0},
      {WSTR("True "), kMismatch, 0},
      {WSTR("Tru"), kMismatch, 0},
      {WSTR("Truex"), kMismatch, 0},
      {WSTR("#True#"), kMismatch, 0},
      {WSTR("1 2"), kMismatch, 0},
      {WSTR("1.2.3"), kMismatch, 0},
      {WSTR("--1"), kMismatch, 0},
      {WSTR("."), kMismatch, 0},
      {WSTR(",1"), kMismatch, 0},
      {WSTR("1e"), kMismatch, 0},
      {WSTR("1e5.5"), kMismatch, 0},
      {WSTR("0x1"), kMismatch, 0},
      {WSTR("&H"), kMismatch, 0},
      {WSTR("&O8"), kMismatch, 0},
      {WSTR("(1"), kMismatch, 0},
      {WSTR("1)"), kMismatch, 0},
      {WSTR("12%"), kMismatch, 0},
      {WSTR("1e400"), DISP_E_OVERFLOW, 0},
      {WSTR("&H100000000"), DISP_E_OVERFLOW, 0},
  };
  for (const Case& c : cases) {
    VARIANT source = StringVariant(c.text);
    std::string label = "string [";
    // The narrowing to char loses nothing, as the texts in the table are plain ASCII.
    for (const WCHAR* p = c.text; *p; ++p) label += static_cast<char>(*p);
    ExpectBool(source, c.hr, c.result, label + "]");
    VariantClear(&source);
  }
}

TEST(VariantToBool, StringsEndAtTheirFirstZeroAndNullIsEmpty) {
  const WCHAR zeroThenOne[] = {WCHAR('0'), 0, WCHAR('1')};
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  // The length is given, so the BSTR holds all 3 characters including the zero in the middle. The
  // conversion reads "0" and gives false.
  source.bstrVal = SysAllocStringLen(zeroThenOne, 3);
  ExpectBool(source, kOk, VARIANT_FALSE, "0\\01");
  VariantClear(&source);

  source.vt = VT_BSTR;
  // A null BSTR counts as an empty string, which is no number and no name, so it gives a type
  // mismatch. It owns nothing that would need clearing.
  source.bstrVal = nullptr;
  ExpectBool(source, kMismatch, 0, "null BSTR");
}

TEST(VariantToBool, InPlaceConversionReplacesTheStringOnlyOnSuccess) {
  const long live = platform::LiveAllocations();
  VARIANT v = StringVariant(WSTR("true"));
  // Source and destination are the same variant, so the string has to be read before it is freed.
  // The allocation count below shows that it was freed.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BOOL), S_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  EXPECT_EQ(platform::LiveAllocations(), live);

  // Overwriting v without clearing it loses nothing, because it holds a boolean at this point.
  v = StringVariant(WSTR("maybe"));
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(WString(v.bstrVal), WSTR("maybe"));
  VariantClear(&v);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST(VariantToBool, ADestinationStringIsFreedOnSuccessAndKeptOnFailure) {
  const long live = platform::LiveAllocations();
  VARIANT source = StringVariant(WSTR("nonsense"));
  VARIANT destination = StringVariant(WSTR("keep"));
  // The destination's old string may be freed just after the source has been converted. "nonsense"
  // fails, so "keep" must still be there.
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_BOOL), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(destination.vt, VT_BSTR);
  EXPECT_EQ(WString(destination.bstrVal), WSTR("keep"));
  VariantClear(&source);

  source = StringVariant(WSTR("0"));
  // This time the conversion succeeds and must free "keep". The test never clears the destination,
  // so the allocation count at the end would show that string if it had stayed.
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_BOOL), S_OK);
  EXPECT_EQ(destination.vt, VT_BOOL);
  EXPECT_EQ(destination.boolVal, VARIANT_FALSE);
  EXPECT_EQ(source.vt, VT_BSTR);
  VariantClear(&source);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST(VariantToBool, ReferencesAreFollowed) {
  VARIANT_BOOL truth = VARIANT_TRUE;
  LONG zero = 0;
  BSTR text = SysAllocString(WSTR("False"));
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = 7;

  VARIANT source;
  VariantInit(&source);
  // The source is given new references below without being cleared, since a VT_BYREF variant owns
  // nothing.
  source.vt = VT_BYREF | VT_BOOL;
  source.pboolVal = &truth;
  ExpectBool(source, kOk, VARIANT_TRUE, "byref bool");
  source.vt = VT_BYREF | VT_I4;
  source.plVal = &zero;
  // The pointer itself is not zero, so false shows that the number behind it was read.
  ExpectBool(source, kOk, VARIANT_FALSE, "byref i4");
  source.vt = VT_BYREF | VT_BSTR;
  source.pbstrVal = &text;
  ExpectBool(source, kOk, VARIANT_FALSE, "byref bstr");
  source.vt = VT_BYREF | VT_VARIANT;
  source.pvarVal = &inner;
  // Two steps are followed here: from the source to the inner variant, and from there to its VT_I2
  // value 7, which is true.
  ExpectBool(source, kOk, VARIANT_TRUE, "byref variant");
  // The conversions read the string through the reference and must not free it; that is left to
  // the test.
  EXPECT_EQ(WString(text), WSTR("False"));
  SysFreeString(text);
}

TEST(VariantToBool, BadTypesAreRefusedAndChangeNothing) {
  VARIANT source;
  VariantInit(&source);
  source.vt = 15;
  ExpectBool(source, DISP_E_BADVARTYPE, 0, "source type 15");
  source.vt = VT_BYREF | VT_EMPTY;
  ExpectBool(source, DISP_E_BADVARTYPE, 0, "byref empty");

  source.vt = VT_I4;
  source.lVal = 1;
  VARIANT destination;
  VariantInit(&destination);
  destination.vt = VT_I2;
  destination.iVal = kUnchanged;
  // Here the source is good and the target type is bad. The destination must keep its type, as
  // with a bad source.
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, 0x7F), DISP_E_BADVARTYPE);
  EXPECT_EQ(destination.vt, VT_I2);
  // Now the destination's own type is bad. The call is refused although VT_I4 to VT_BOOL would
  // work, and the type stays as it was.
  destination.vt = 0x7F;
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_BOOL), DISP_E_BADVARTYPE);
  EXPECT_EQ(destination.vt, 0x7F);
}

}  // namespace
