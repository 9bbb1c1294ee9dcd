/*
 * Fills a caller's VARIANT with one typed answer. The setters check the type they find before they
 * change anything. Numbers are then overwritten in place, strings first free the old BSTR, and
 * byte arrays demand an empty VARIANT, so they have nothing to free. Callers choose the answer by
 * comparing property names with NameIs.
 */
#include "properties/variant_answers.h"

#include <cstring>

#include "velqunicode/utf8_to_utf16.h"

namespace {

bool Accepts(const VARIANT* value, VARTYPE type) {
  return value->vt == VT_EMPTY || value->vt == type;
}

}  // namespace

HRESULT SetVariantUI4(VARIANT* value, uint32_t number) noexcept {
  if (!Accepts(value, VT_UI4)) return E_FAIL;
  value->vt = VT_UI4;
  value->ulVal = number;
  return S_OK;
}

HRESULT SetVariantUI8(VARIANT* value, uint64_t number) noexcept {
  if (!Accepts(value, VT_UI8)) return E_FAIL;
  value->vt = VT_UI8;
  value->ullVal = number;
  return S_OK;
}

HRESULT SetVariantBool(VARIANT* value, bool flag) noexcept {
  if (!Accepts(value, VT_BOOL)) return E_FAIL;
  value->vt = VT_BOOL;
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT SetVariantUtf8(VARIANT* value, const char* text) noexcept {
  if (!text) return E_INVALIDARG;
  if (!Accepts(value, VT_BSTR)) return E_FAIL;
  // Clearing leaves VT_EMPTY, so the caller is not left with a freed string if the allocation
  // below fails.
  VariantClear(value);
  const int length = static_cast<int>(std::strlen(text));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // This first call only measures: the bytes C3 A9 give 1 unit. SysAllocStringLen adds the
  // terminator that Utf8ToUtf16 does not write.
  const int units = Utf8ToUtf16(bytes, length, nullptr, 0);
  BSTR string = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!string) return E_OUTOFMEMORY;
  Utf8ToUtf16(bytes, length, reinterpret_cast<WCHAR*>(string), units);
  value->vt = VT_BSTR;
  value->bstrVal = string;
  return S_OK;
}

HRESULT SetVariantAnsi(VARIANT* value, const uint8_t* bytes, uint32_t count) noexcept {
  if (!Accepts(value, VT_BSTR)) return E_FAIL;
  if (!bytes) return E_INVALIDARG;
  VariantClear(value);
  const LPCSTR source = reinterpret_cast<LPCSTR>(bytes);
  const int length = static_cast<int>(count);
  // MultiByteToWideChar fails on a length of 0, so an empty text skips it and becomes an empty
  // BSTR.
  const int units = count == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, source, length, nullptr, 0);
  BSTR string = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (!string) return E_OUTOFMEMORY;
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, source, length, string, units);
  value->vt = VT_BSTR;
  value->bstrVal = string;
  return S_OK;
}

HRESULT SetVariantBytes(VARIANT* value, const uint8_t* bytes, uint32_t count) noexcept {
  if (value->vt != VT_EMPTY) return E_FAIL;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_FAIL;
  }
  if (count > 0) std::memcpy(data, bytes, count);
  // The array must be unlocked before it is handed over, as VariantClear refuses a locked one.
  SafeArrayUnaccessData(array);
  value->vt = VT_ARRAY | VT_UI1;
  value->parray = array;
  return S_OK;
}

bool NameIs(LPCOLESTR name, const OLECHAR* expected) noexcept {
  while (*name != 0 && *name == *expected) {
    ++name;
    ++expected;
  }
  // True only if both strings ended together: "Type" against "TypeX" stops at 0 and 'X'.
  return *name == *expected;
}
