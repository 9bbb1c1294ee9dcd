// Linux stand-ins for VariantInit, VariantClear, VariantCopy and VariantChangeType.
// Type checks and results follow what Windows' oleaut32 gives (Wine as reference).
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/win.h"

namespace {

bool IsScalar(unsigned base) {
  return (base >= VT_I2 && base <= VT_DECIMAL) || (base >= VT_I1 && base <= VT_UINT);
}

// Which types a variant may hold at all; anything else is DISP_E_BADVARTYPE.
bool IsValidVariantType(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  const unsigned base = vt & VT_TYPEMASK;
  const bool flagged = (vt & (VT_ARRAY | VT_BYREF)) != 0;
  if (base == VT_EMPTY || base == VT_NULL) return !flagged;
  return IsScalar(base) || base == VT_RECORD || base == VT_CLSID;
}

// ---------------------------------------------------------------------------
// Strings read as booleans.

enum class Reading { kFalse, kTrue, kMismatch, kOverflow };

bool IsSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int DigitValue(char16_t c, int base) {
  int value = -1;
  if (c >= u'0' && c <= u'9') value = c - u'0';
  if (c >= u'a' && c <= u'f') value = c - u'a' + 10;
  if (c >= u'A' && c <= u'F') value = c - u'A' + 10;
  return value < base ? value : -1;
}

bool EqualsIgnoringCase(const char16_t* text, const char* word) {
  for (; *word; ++text, ++word) {
    char16_t c = *text;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(*word)) return false;
  }
  return *text == 0;
}

bool Equals(const char16_t* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (*text != static_cast<char16_t>(*word)) return false;
  }
  return *text == 0;
}

// Zero or not, for the decimal digits `digits` with the point after `pointAt` of
// them, times ten to `exponent`. Past a double's range it overflows; below it, the
// value becomes zero, as Windows' conversion through a double does.
Reading ReadDecimal(const std::string& digits, long long pointAt, long long exponent) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return Reading::kFalse;
  // The value is 0.<significant digits> times ten to `magnitude`.
  const long long magnitude = pointAt + exponent - static_cast<long long>(first);
  if (magnitude > 400) return Reading::kOverflow;
  if (magnitude < -400) return Reading::kFalse;
  // More digits than a double holds cannot move it across zero or infinity.
  std::string text = "0." + digits.substr(first, 800) + "e" + std::to_string(magnitude);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    return magnitude > 0 ? Reading::kOverflow : Reading::kFalse;
  }
  if (error != std::errc() || std::isinf(value)) return Reading::kOverflow;
  return value != 0 ? Reading::kTrue : Reading::kFalse;
}

// A number as Windows parses one in en-US: white space around; a sign, '$' and
// an opening parenthesis before it (a sign or '$' may also follow it); "&H" hex or
// "&O" octal; or digits with ',' grouping, a '.' fraction and an 'e' exponent.
Reading ReadNumber(const char16_t* p) {
  const auto skipSpace = [&p] {
    while (IsSpace(*p)) ++p;
  };
  bool plus = false, minus = false, currency = false, parenthesis = false;
  skipSpace();
  for (;; ++p, skipSpace()) {
    if (*p == u'+' && !plus) {
      plus = true;
    } else if (*p == u'-' && !minus) {
      minus = true;
    } else if (*p == u'$' && !currency) {
      currency = true;
    } else if (*p == u'(' && !parenthesis) {
      parenthesis = true;
    } else {
      break;
    }
  }

  Reading reading;
  if (*p == u'&') {
    ++p;
    int base = 0;
    if (*p == u'H' || *p == u'h') base = 16;
    if (*p == u'O' || *p == u'o') base = 8;
    if (base == 0) return Reading::kMismatch;
    ++p;
    unsigned long long value = 0;
    bool any = false, overflow = false;
    for (int digit; (digit = DigitValue(*p, base)) >= 0; ++p) {
      any = true;
      if (!overflow) value = value * base + digit;
      if (value > 0xFFFFFFFFull) overflow = true;
    }
    if (!any) return Reading::kMismatch;
    reading = overflow ? Reading::kOverflow : (value != 0 ? Reading::kTrue : Reading::kFalse);
  } else {
    std::string digits;
    long long integerDigits = 0;
    // Grouping commas may come anywhere after the first digit.
    for (; IsDigit(*p) || (*p == u',' && integerDigits > 0); ++p) {
      if (*p == u',') continue;
      digits.push_back(static_cast<char>(*p));
      ++integerDigits;
    }
    if (*p == u'.') {
      for (++p; IsDigit(*p); ++p) digits.push_back(static_cast<char>(*p));
    }
    if (digits.empty()) return Reading::kMismatch;
    long long exponent = 0;
    if (*p == u'e' || *p == u'E') {
      ++p;
      bool negative = false;
      if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
      if (!IsDigit(*p)) return Reading::kMismatch;
      for (; IsDigit(*p); ++p) {
        if (exponent < 100000) exponent = exponent * 10 + (*p - u'0');
      }
      if (negative) exponent = -exponent;
    }
    reading = ReadDecimal(digits, integerDigits, exponent);
  }

  skipSpace();
  bool trailingSign = false, closed = false;
  for (;; ++p, skipSpace()) {
    if ((*p == u'+' || *p == u'-') && !plus && !minus && !trailingSign) {
      trailingSign = true;
    } else if (*p == u'$' && !currency) {
      currency = true;
    } else if (*p == u')' && parenthesis && !closed) {
      closed = true;
    } else {
      break;
    }
  }
  if (*p != 0 || parenthesis != closed) return Reading::kMismatch;
  return reading;
}

// Reads up to the first zero character, as Windows does for a BSTR.
Reading ReadBoolean(BSTR text) {
  if (!text) return Reading::kMismatch;
  if (EqualsIgnoringCase(text, "true") || Equals(text, "#TRUE#")) return Reading::kTrue;
  if (EqualsIgnoringCase(text, "false") || Equals(text, "#FALSE#")) return Reading::kFalse;
  return ReadNumber(text);
}

HRESULT ToBoolean(const VARIANT& value, VARIANT_BOOL& result) {
  bool truth = false;
  switch (value.vt) {
    case VT_EMPTY:
      truth = false;
      break;
    case VT_I1:
      truth = value.cVal != 0;
      break;
    case VT_UI1:
      truth = value.bVal != 0;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      truth = value.uiVal != 0;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      truth = value.ulVal != 0;
      break;
    case VT_I8:
    case VT_UI8:
      truth = value.ullVal != 0;
      break;
    case VT_R4:
      truth = value.fltVal != 0;
      break;
    case VT_R8:
    case VT_DATE:
      truth = value.dblVal != 0;
      break;
    case VT_CY:
      truth = value.cyVal.int64 != 0;
      break;
    case VT_DECIMAL:
      truth = value.decVal.Hi32 != 0 || value.decVal.Lo64 != 0;
      break;
    case VT_BSTR:
      switch (ReadBoolean(value.bstrVal)) {
        case Reading::kTrue:
          truth = true;
          break;
        case Reading::kFalse:
          truth = false;
          break;
        case Reading::kOverflow:
          return DISP_E_OVERFLOW;
        case Reading::kMismatch:
          return DISP_E_TYPEMISMATCH;
      }
      break;
    default:
      // VT_NULL, VT_ERROR, interfaces, records and arrays have no truth value.
      return DISP_E_TYPEMISMATCH;
  }
  result = truth ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The value a by-reference variant points at, as a variant of its own. The
// result shares any string or interface with the original: it is only read.
HRESULT Dereference(const VARIANT& source, VARIANT& value) {
  value = source;
  if (!(source.vt & VT_BYREF)) return S_OK;
  const VARTYPE vt = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
  if (!source.byref) return E_INVALIDARG;
  value.vt = vt;
  if (vt & VT_ARRAY) {
    value.parray = *source.pparray;
    return S_OK;
  }
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      value.bVal = *source.pbVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      value.uiVal = *source.puiVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      value.ulVal = *source.pulVal;
      break;
    case VT_R4:
      value.fltVal = *source.pfltVal;
      break;
    case VT_I8:
    case VT_UI8:
      value.ullVal = *source.pullVal;
      break;
    case VT_R8:
    case VT_DATE:
      value.dblVal = *source.pdblVal;
      break;
    case VT_CY:
      value.cyVal = *source.pcyVal;
      break;
    case VT_BSTR:
      value.bstrVal = *source.pbstrVal;
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      value.punkVal = *source.ppunkVal;
      break;
    case VT_DECIMAL:
      value.decVal = *source.pdecVal;
      value.vt = VT_DECIMAL;
      break;
    case VT_VARIANT:
      // One level only: a variant that refers on again is refused, as Windows does.
      value = *source.pvarVal;
      if ((value.vt & VT_BYREF) || !IsValidVariantType(value.vt)) return E_INVALIDARG;
      break;
    default:
      return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* v) { std::memset(v, 0, sizeof *v); }

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = S_OK;
  if (!(v->vt & VT_BYREF)) {
    if (v->vt & VT_ARRAY) {
      hr = SafeArrayDestroy(v->parray);
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  // Even a locked array leaves the variant empty: the caller still owns the lock.
  v->vt = VT_EMPTY;
  return hr;
}

HRESULT VariantCopy(VARIANTARG* destination, VARIANTARG* source) {
  if (!destination || !source) return E_INVALIDARG;
  if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  if (destination == source) return S_OK;
  const HRESULT cleared = VariantClear(destination);
  if (FAILED(cleared)) return cleared;
  VARIANT copy = *source;
  if (!(source->vt & VT_BYREF)) {
    if (source->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR && source->bstrVal) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                           SysStringByteLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
      source->punkVal->AddRef();
    }
  }
  *destination = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* destination, VARIANTARG* source, LCID /*locale*/,
                            USHORT /*flags*/, VARTYPE vt) {
  if (!destination || !source) return E_INVALIDARG;
  if (!IsValidVariantType(source->vt) || (source->vt & VT_TYPEMASK) == VT_CLSID) {
    return DISP_E_BADVARTYPE;
  }
  if (!IsValidVariantType(destination->vt)) return DISP_E_BADVARTYPE;
  if (!IsValidVariantType(vt) || (vt & VT_TYPEMASK) == VT_CLSID) return DISP_E_BADVARTYPE;
  VARIANT value;
  HRESULT hr = Dereference(*source, value);
  if (FAILED(hr)) return hr;

  VARIANT result;
  VariantInit(&result);
  if (value.vt == vt) {
    if (destination == source && !(source->vt & VT_BYREF)) return S_OK;
    hr = VariantCopy(&result, &value);
    if (FAILED(hr)) return hr;
  } else if (vt == VT_BOOL) {
    VARIANT_BOOL truth = VARIANT_FALSE;
    hr = ToBoolean(value, truth);
    if (FAILED(hr)) return hr;
    result.vt = VT_BOOL;
    result.boolVal = truth;
  } else if (vt == VT_DISPATCH || vt == VT_ERROR || vt == VT_VARIANT || vt == VT_UNKNOWN ||
             vt == VT_RECORD) {
    return DISP_E_TYPEMISMATCH;
  } else {
    // Conversions to other types are not needed by the system.
    return E_NOTIMPL;
  }
  // Only now, with the result in hand, is the old content let go.
  hr = VariantClear(destination);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *destination = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, VARIANTARG* source, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(destination, source, LOCALE_USER_DEFAULT, flags, vt);
}
