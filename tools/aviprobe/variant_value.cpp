/*
 * Reads a property from the parser's bag and turns the answer into JSON that owns its data, so
 * nothing refers to COM memory afterwards. ReadProperty manages the VARIANT's life, VariantToJson
 * picks the conversion by type, and the string and byte array helpers copy out what the VARIANT
 * points to.
 */
#include "aviprobe/variant_value.h"

#include <cstdint>
#include <cstdio>

#include "refhost/text.h"

namespace aviprobe {

namespace {

// The high half of each byte comes first: 0x2F becomes "2f".
std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

Json ByteArrayToJson(SAFEARRAY* array) {
  if (!array) return "";
  LONG lower = 0;
  // An upper bound one below the lower one is how an empty array looks.
  LONG upper = -1;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return "(unreadable byte array)";
  }
  // Bounds are inclusive, so 0 to 3 is 4 bytes. The sum is done in 64 bits because extreme bounds
  // would overflow a LONG.
  const int64_t count = int64_t{upper} - lower + 1;
  if (count <= 0) return "";
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data)) || !data) return "(unreadable byte array)";
  // The bytes are copied into text while the array is still locked; the pointer must not be used
  // after the unaccess call.
  Json text = Hex(static_cast<const uint8_t*>(data), static_cast<size_t>(count));
  SafeArrayUnaccessData(array);
  return text;
}

}  // namespace

std::string BstrToUtf8(BSTR text) {
  if (!text) return std::string();
  return refhost::ToUtf8(refhost::OleString(text, SysStringLen(text)));
}

// Signedness carries over into the JSON number, and the text report's Number accepts unsigned ones
// only. The type must match exactly: by-reference values and arrays of other elements reach the
// default case, as 0x2008 does for an array of BSTRs.
Json VariantToJson(VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return nullptr;
    case VT_BOOL:
      return value.boolVal != VARIANT_FALSE;
    case VT_UI1:
      return value.bVal;
    case VT_UI2:
      return value.uiVal;
    case VT_UI4:
      return value.ulVal;
    case VT_UINT:
      return value.uintVal;
    case VT_UI8:
      return value.ullVal;
    case VT_I1:
      return static_cast<int>(value.cVal);
    case VT_I2:
      return value.iVal;
    case VT_I4:
      return value.lVal;
    case VT_INT:
      return value.intVal;
    case VT_I8:
      return value.llVal;
    case VT_R4:
      return value.fltVal;
    case VT_R8:
      return value.dblVal;
    case VT_BSTR:
      return BstrToUtf8(value.bstrVal);
    case VT_ARRAY | VT_UI1:
      return ByteArrayToJson(value.parray);
    default: {
      char text[40];
      std::snprintf(text, sizeof(text), "(VARIANT of type 0x%04X)", unsigned{value.vt});
      return text;
    }
  }
}

HRESULT ReadProperty(IPropertyBag* bag, LPCOLESTR name, Json& value) {
  VARIANT answer;
  // Makes the VARIANT empty, so that clearing it below is valid even when Read stored nothing.
  VariantInit(&answer);
  const HRESULT hr = bag->Read(name, &answer, nullptr);
  if (hr == S_OK) value = VariantToJson(answer);
  // Frees the string or array held by the answer, and so has to follow the conversion. It runs
  // whatever Read returned.
  VariantClear(&answer);
  return hr;
}

}  // namespace aviprobe
