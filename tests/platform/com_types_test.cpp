// The values and layouts the system relies on; on Windows these check the table
// itself against the real headers, on Linux the stand-ins against the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win.h"

namespace {

using WString = std::basic_string<WCHAR>;

// Both values are held as unsigned 32-bit numbers, so a negative HRESULT can be compared with the
// hexadecimal form in which it is usually written. The name is there for the failure message.
struct Constant {
  const char* name;
  std::uint32_t actual;
  std::uint32_t windows;
};

// The # operator takes the argument before macro expansion, so the message shows the constant's
// name and not its value. The cast brings signed and unsigned constants to one type.
#define CONSTANT(name, value) \
  { #name, static_cast < std::uint32_t>(name), value }

TEST(ComTypes, ResultCodesHaveWindowsValues) {
  const Constant codes[] = {
      CONSTANT(S_OK, 0),
      CONSTANT(S_FALSE, 1),
      CONSTANT(E_NOTIMPL, 0x80004001),
      CONSTANT(E_NOINTERFACE, 0x80004002),
      CONSTANT(E_POINTER, 0x80004003),
      CONSTANT(E_FAIL, 0x80004005),
      CONSTANT(E_UNEXPECTED, 0x8000FFFF),
      CONSTANT(E_OUTOFMEMORY, 0x8007000E),
      CONSTANT(E_INVALIDARG, 0x80070057),
      CONSTANT(E_ACCESSDENIED, 0x80070005),
      CONSTANT(CLASS_E_NOAGGREGATION, 0x80040110),
      CONSTANT(CLASS_E_CLASSNOTAVAILABLE, 0x80040111),
      CONSTANT(SELFREG_E_CLASS, 0x80040201),
      CONSTANT(DISP_E_TYPEMISMATCH, 0x80020005),
      CONSTANT(DISP_E_BADVARTYPE, 0x80020008),
      CONSTANT(DISP_E_OVERFLOW, 0x8002000A),
      CONSTANT(DISP_E_BADINDEX, 0x8002000B),
      CONSTANT(DISP_E_ARRAYISLOCKED, 0x8002000D),
      CONSTANT(ERROR_SUCCESS, 0),
      CONSTANT(ERROR_FILE_NOT_FOUND, 2),
      CONSTANT(ERROR_ACCESS_DENIED, 5),
      CONSTANT(ERROR_INVALID_HANDLE, 6),
      CONSTANT(ERROR_OUTOFMEMORY, 14),
      CONSTANT(ERROR_INVALID_PARAMETER, 87),
      CONSTANT(ERROR_INSUFFICIENT_BUFFER, 122),
      CONSTANT(ERROR_MORE_DATA, 234),
      CONSTANT(ERROR_NO_MORE_ITEMS, 259),
      CONSTANT(ERROR_KEY_DELETED, 1018),
  };
  for (const Constant& c : codes) EXPECT_EQ(c.actual, c.windows) << c.name;

  // Success must stay 0 and not gain the failure bits. Other codes go into the low half of
  // 0x80070000: 5 gives 0x80070005, and 87, which is 0x57, gives 0x80070057.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), E_OUTOFMEMORY);
  // Success is decided by the sign and not by comparison with S_OK. S_FALSE is 1 and so succeeds,
  // while E_FAIL has the top bit set.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_FALSE(FAILED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(ComTypes, AutomationConstantsHaveWindowsValues) {
  // VT_ARRAY and VT_BYREF are single bits that are combined with an element type, so they must not
  // overlap the small numbers. VARIANT_TRUE is -1 in 16 bits, and the widening cast extends its
  // sign to 0xFFFFFFFF.
  const Constant constants[] = {
      CONSTANT(VT_EMPTY, 0),
      CONSTANT(VT_NULL, 1),
      CONSTANT(VT_I2, 2),
      CONSTANT(VT_I4, 3),
      CONSTANT(VT_R4, 4),
      CONSTANT(VT_R8, 5),
      CONSTANT(VT_CY, 6),
      CONSTANT(VT_DATE, 7),
      CONSTANT(VT_BSTR, 8),
      CONSTANT(VT_ERROR, 10),
      CONSTANT(VT_BOOL, 11),
      CONSTANT(VT_VARIANT, 12),
      CONSTANT(VT_UNKNOWN, 13),
      CONSTANT(VT_I1, 16),
      CONSTANT(VT_UI1, 17),
      CONSTANT(VT_UI2, 18),
      CONSTANT(VT_UI4, 19),
      CONSTANT(VT_I8, 20),
      CONSTANT(VT_UI8, 21),
      CONSTANT(VT_INT, 22),
      CONSTANT(VT_UINT, 23),
      CONSTANT(VT_ARRAY, 0x2000),
      CONSTANT(VT_BYREF, 0x4000),
      CONSTANT(VARIANT_TRUE, 0xFFFFFFFF),
      CONSTANT(VARIANT_FALSE, 0),
      CONSTANT(LOCALE_SYSTEM_DEFAULT, 0x0800),
      CONSTANT(LOCALE_USER_DEFAULT, 0x0400),
      CONSTANT(CP_ACP, 0),
      CONSTANT(MAX_PATH, 260),
      CONSTANT(TRUE, 1),
  };
  for (const Constant& c : constants) EXPECT_EQ(c.actual, c.windows) << c.name;
}

// The sizes can't be taken from the similar C++ types: on 64-bit Linux long has eight bytes and
// wchar_t four, where LONG must have four and WCHAR two.
TEST(ComTypes, TypesHaveWindowsSizes) {
  EXPECT_EQ(sizeof(BYTE), 1u);
  EXPECT_EQ(sizeof(WORD), 2u);
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(ULONG), 4u);
  EXPECT_EQ(sizeof(BOOL), 4u);
  EXPECT_EQ(sizeof(LONGLONG), 8u);
  EXPECT_EQ(sizeof(WCHAR), 2u);
  EXPECT_EQ(sizeof(OLECHAR), 2u);
  EXPECT_EQ(sizeof(HRESULT), 4u);
  EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
  EXPECT_EQ(sizeof(VARTYPE), 2u);
  EXPECT_EQ(sizeof(GUID), 16u);
  // Size alone doesn't tell signed from unsigned, so -1 is converted: it stays below zero as a
  // LONG and becomes the largest value as a DWORD.
  EXPECT_LT(LONG(-1), LONG(0));
  EXPECT_GT(DWORD(-1), DWORD(0));
}

// The 39 is 32 hexadecimal digits, 4 hyphens, 2 braces and the terminator, which the returned
// length includes. The buffer starts zeroed, so building the string still ends if the conversion
// wrote nothing.
WString Text(REFGUID guid) {
  WCHAR buffer[64] = {};
  const int length = StringFromGUID2(guid, buffer, 64);
  EXPECT_EQ(length, 39);
  return WString(buffer);
}

TEST(ComTypes, InterfaceIdentifiersAreWindowsOnes) {
  EXPECT_EQ(Text(IID_IUnknown), WSTR("{00000000-0000-0000-C000-000000000046}"));
  EXPECT_EQ(Text(IID_IClassFactory), WSTR("{00000001-0000-0000-C000-000000000046}"));
  EXPECT_EQ(Text(IID_IEnumUnknown), WSTR("{00000100-0000-0000-C000-000000000046}"));
  EXPECT_EQ(Text(IID_IPropertyBag), WSTR("{55272A00-42CB-11CE-8135-00AA004BB851}"));
  EXPECT_EQ(Text(IID_IErrorLog), WSTR("{3127CA40-446E-11CE-8135-00AA004BB851}"));
}

TEST(ComTypes, GuidsCompareOnEveryField) {
  const GUID base = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_TRUE(IsEqualGUID(base, base));
  // Eleven rounds cover Data1, Data2, Data3 and the eight bytes of Data4; round 3 changes Data4[0]
  // and round 10 Data4[7]. One flipped bit per round means that a comparison which skips a field
  // fails in that field's round.
  for (int field = 0; field < 11; ++field) {
    GUID other = base;
    if (field == 0) other.Data1 ^= 0x80000000u;
    if (field == 1) other.Data2 ^= 1;
    if (field == 2) other.Data3 ^= 0x8000;
    if (field >= 3) other.Data4[field - 3] ^= 0x80;
    EXPECT_FALSE(IsEqualGUID(base, other)) << field;
    EXPECT_FALSE(IsEqualIID(base, other)) << field;
    EXPECT_FALSE(IsEqualCLSID(base, other)) << field;
  }
  EXPECT_FALSE(IsEqualIID(IID_IUnknown, IID_IClassFactory));
}

TEST(ComTypes, GuidTextNeedsRoomForTheTerminator) {
  WCHAR buffer[39];
  // One place short is refused outright with 0 instead of giving cut-off text.
  EXPECT_EQ(StringFromGUID2(IID_IPropertyBag, buffer, 38), 0);
  EXPECT_EQ(StringFromGUID2(IID_IPropertyBag, buffer, 39), 39);
  EXPECT_EQ(buffer[38], 0);
}

}  // namespace
