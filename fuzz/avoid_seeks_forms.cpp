#include "avoid_seeks_forms.h"

#include <vector>

#include "com/com_ptr.h"
#include "host_failure.h"
#include "platform/win.h"
#include "refhost/message_sink.h"

namespace fuzzhost {

namespace {

// "AvoidSeeks" as a host may give it: a VARIANT of any form, which the parser takes as
// oleaut's conversion to VT_BOOL reads it, or refuses as that conversion does. What a VT_BYREF
// form points at belongs to the host, which frees it after the write.
struct AvoidSeeksValue {
  // What the host knows of the answer: taken with the value's truth, refused, or as the
  // conversion says (a text, a form whose conversion the host leaves to oleaut).
  enum class Expect { kTaken, kRefused, kAsConverted };

  AvoidSeeksValue() {
    VariantInit(&value);
    VariantInit(&inner);
  }
  ~AvoidSeeksValue() {
    VariantClear(&value);
    VariantClear(&inner);
    if (text) SysFreeString(text);
    if (array) SafeArrayDestroy(array);
  }
  AvoidSeeksValue(const AvoidSeeksValue&) = delete;
  AvoidSeeksValue& operator=(const AvoidSeeksValue&) = delete;

  VARIANT value;
  Expect expect = Expect::kTaken;
  bool truth = false;  // with kTaken
  LONG number = 0;
  VARIANT_BOOL flag = VARIANT_FALSE;
  BSTR text = nullptr;
  VARIANT inner;
  SAFEARRAY* array = nullptr;
  // An object of the host's (any will do: its message sink), with the references that the
  // host's own VARIANT holds of it besides this one; nobody else may keep one.
  ComPtr<refhost::RecordingSink> object;
  LONG heldByValue = 0;
  IUnknown* objectReference = nullptr;  // what a by-reference form points at
};

// The text of a string form: the time bytes of the seeks the input does not make, up to the
// first zero byte, one character each.
BSTR AvoidSeeksText(const HostOptions& options) {
  std::vector<OLECHAR> characters;
  for (size_t i = options.seekCount; i < HostOptions::kMaxSeeks; ++i) {
    for (int b = 0; b < 8; ++b) {
      const uint8_t byte = static_cast<uint8_t>(options.seeks[i].time >> (8 * b));
      if (byte == 0)
        return SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size()));
      characters.push_back(static_cast<OLECHAR>(byte));
    }
  }
  return SysAllocStringLen(characters.data(), static_cast<UINT>(characters.size()));
}

// Form 0 is VT_BOOL or VT_I4 as the options say; forms 1 to 31 are the others, each with a
// value that is true when the options set AvoidSeeks (a number not zero) and false otherwise.
void MakeAvoidSeeks(const HostOptions& options, AvoidSeeksValue& v) {
  const bool on = options.avoidSeeks;
  VARIANT& value = v.value;
  v.truth = on;
  switch (options.avoidSeeksForm) {
    case 0:
      if (options.avoidSeeksAsI4) {
        value.vt = VT_I4;
        value.lVal = on ? 7 : 0;
      } else {
        value.vt = VT_BOOL;
        value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return;
    case 1:
      value.vt = VT_BSTR;
      value.bstrVal = AvoidSeeksText(options);
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    case 2:
      v.text = AvoidSeeksText(options);
      value.vt = VT_BYREF | VT_BSTR;
      value.pbstrVal = &v.text;
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    case 3:
      value.vt = VT_UI1;
      value.bVal = on ? 0x80 : 0;
      return;
    case 4:
      value.vt = VT_I1;
      value.cVal = static_cast<CHAR>(on ? -1 : 0);
      return;
    case 5:
      value.vt = VT_I2;
      value.iVal = static_cast<SHORT>(on ? -2 : 0);
      return;
    case 6:
      value.vt = VT_UI2;
      value.uiVal = on ? 0x8000 : 0;
      return;
    case 7:
      value.vt = VT_UI4;
      value.ulVal = on ? 0x10000u : 0;
      return;
    case 8:
      value.vt = VT_INT;
      value.intVal = on ? -5 : 0;
      return;
    case 9:
      value.vt = VT_UINT;
      value.uintVal = on ? 0x80000000u : 0;
      return;
    case 10:
      value.vt = VT_I8;
      value.llVal = on ? (LONGLONG{1} << 40) : 0;
      return;
    case 11:
      value.vt = VT_UI8;
      value.ullVal = on ? (ULONGLONG{1} << 63) : 0;
      return;
    case 12:
      value.vt = VT_R4;
      value.fltVal = on ? 0.5f : 0.0f;
      return;
    case 13:
      value.vt = VT_R8;
      value.dblVal = on ? -1e-300 : 0.0;
      return;
    case 14:
      value.vt = VT_DATE;
      value.date = on ? 2.25 : 0.0;
      return;
    case 15:
      value.vt = VT_CY;
      value.cyVal.int64 = on ? 1 : 0;
      return;
    case 16:
      // The decimal lies over the whole VARIANT, its type word too: the type is set last.
      value.decVal.scale = 4;
      value.decVal.sign = 0x80;
      value.decVal.Hi32 = 0;
      value.decVal.Lo64 = on ? 3 : 0;
      value.vt = VT_DECIMAL;
      return;
    case 17:
      // True as any value not zero, not only as VARIANT_TRUE.
      value.vt = VT_BOOL;
      value.boolVal = static_cast<VARIANT_BOOL>(on ? 1 : 0);
      return;
    case 18: {
      // By reference to a number of the width the options choose, in storage of the host's.
      static const VARTYPE kTypes[] = {VT_I4,   VT_I1,   VT_UI1,     VT_I2,   VT_UI2, VT_UI4,
                                       VT_INT,  VT_UINT, VT_I8,      VT_UI8,  VT_R4,  VT_R8,
                                       VT_DATE, VT_CY,   VT_DECIMAL, VT_ERROR};
      const VARTYPE type = kTypes[options.byReferenceType % (sizeof kTypes / sizeof kTypes[0])];
      VARIANT& target = v.inner;
      switch (type) {
        case VT_R4:
          target.fltVal = on ? 0.25f : 0.0f;
          break;
        case VT_R8:
        case VT_DATE:
          target.dblVal = on ? 1e300 : 0.0;
          break;
        case VT_DECIMAL:
          target.decVal.Lo64 = on ? 7 : 0;
          break;
        default:
          // The lowest byte set: true for every width.
          target.ullVal = on ? 0x0101010101010101ull : 0;
          break;
      }
      value.vt = static_cast<VARTYPE>(VT_BYREF | type);
      // Every by-reference member is one pointer: to the value's own storage.
      value.byref = type == VT_DECIMAL ? static_cast<void*>(&target.decVal)
                                       : static_cast<void*>(&target.ullVal);
      if (type == VT_ERROR) v.expect = AvoidSeeksValue::Expect::kAsConverted;
      // The storage's own type word stays VT_EMPTY (a decimal's value lies past it): the
      // destructor frees nothing there.
      return;
    }
    case 19:
      v.flag = on ? VARIANT_TRUE : VARIANT_FALSE;
      value.vt = VT_BYREF | VT_BOOL;
      value.pboolVal = &v.flag;
      return;
    case 20:
      v.inner.vt = VT_I4;
      v.inner.lVal = on ? 3 : 0;
      value.vt = VT_BYREF | VT_VARIANT;
      value.pvarVal = &v.inner;
      return;
    case 21:
      // A reference to a reference: the conversion decides.
      v.number = on ? 1 : 0;
      v.inner.vt = VT_BYREF | VT_I4;
      v.inner.plVal = &v.number;
      value.vt = VT_BYREF | VT_VARIANT;
      value.pvarVal = &v.inner;
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    case 22:
      // Empty reads as false, whatever the options say.
      value.vt = VT_EMPTY;
      v.truth = false;
      return;
    case 23:
      value.vt = VT_NULL;
      v.expect = AvoidSeeksValue::Expect::kRefused;
      return;
    case 24:
      value.vt = VT_ERROR;
      value.scode = E_FAIL;
      v.expect = AvoidSeeksValue::Expect::kRefused;
      return;
    case 25:
      // An object, or none: whatever the conversion makes of it, its references come back.
      value.vt = VT_UNKNOWN;
      value.punkVal = nullptr;
      if (on) {
        v.object = refhost::RecordingSink::Create();
        v.object->AddRef();
        v.heldByValue = 1;
        value.punkVal = v.object.Get();
      }
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    case 26:
      // No dispatch object, or by reference to the host's object.
      value.vt = VT_DISPATCH;
      value.pdispVal = nullptr;
      if (on) {
        v.object = refhost::RecordingSink::Create();
        v.objectReference = v.object.Get();
        value.vt = VT_BYREF | VT_UNKNOWN;
        value.ppunkVal = &v.objectReference;
      }
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    case 27:
    case 28: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 2);
      if (!array) Fail("the host cannot make a byte array");
      if (options.avoidSeeksForm == 27) {
        value.vt = VT_ARRAY | VT_UI1;
        value.parray = array;
      } else {
        v.array = array;
        value.vt = VT_BYREF | VT_ARRAY | VT_UI1;
        value.pparray = &v.array;
      }
      v.expect = AvoidSeeksValue::Expect::kRefused;
      return;
    }
    case 29:
      value.vt = VT_VECTOR | VT_I4;
      v.expect = AvoidSeeksValue::Expect::kRefused;
      return;
    case 30:
      v.number = on ? -1 : 0;
      value.vt = VT_BYREF | VT_UI4;
      value.pulVal = reinterpret_cast<ULONG*>(&v.number);
      return;
    default: {
      // A text by reference to a VARIANT.
      v.inner.vt = VT_BSTR;
      v.inner.bstrVal = AvoidSeeksText(options);
      value.vt = VT_BYREF | VT_VARIANT;
      value.pvarVal = &v.inner;
      v.expect = AvoidSeeksValue::Expect::kAsConverted;
      return;
    }
  }
}

}  // namespace

bool WriteAvoidSeeks(IPropertyBag* bag, const HostOptions& options) {
  AvoidSeeksValue v;
  MakeAvoidSeeks(options, v);
  // What oleaut's conversion makes of it, on a copy: the parser must take the same.
  VARIANT converted;
  VariantInit(&converted);
  HRESULT expected = VariantCopy(&converted, &v.value);
  if (SUCCEEDED(expected)) expected = VariantChangeType(&converted, &converted, 0, VT_BOOL);
  if (expected == E_OUTOFMEMORY) Fail("the host's copy of AvoidSeeks ran out of memory");
  const bool convertedTruth =
      SUCCEEDED(expected) && converted.vt == VT_BOOL && converted.boolVal != VARIANT_FALSE;
  VariantClear(&converted);

  const VARTYPE before = v.value.vt;
  const HRESULT hr = bag->Write(WSTR("AvoidSeeks"), &v.value);
  // The host's VARIANT holds one of them while it still holds the object (a conversion in
  // place would have let it go).
  const LONG held = v.value.vt == VT_UNKNOWN && v.value.punkVal ? v.heldByValue : 0;
  if (v.object && v.object->RefCount() != 1 + held) {
    Fail("a reference of the host's object in AvoidSeeks was kept or dropped");
  }
  if (FAILED(hr)) {
    // Refused: the value is the host's as it was, to free as it would have.
    if (v.value.vt != before) Fail("a refused AvoidSeeks changed the host's VARIANT");
    if (v.expect == AvoidSeeksValue::Expect::kTaken) Fail("AvoidSeeks not taken", Hex(hr));
    if (v.expect == AvoidSeeksValue::Expect::kAsConverted && SUCCEEDED(expected)) {
      Fail("AvoidSeeks refused where the conversion reads it", Hex(hr));
    }
    return false;
  }
  if (v.expect == AvoidSeeksValue::Expect::kRefused || FAILED(expected)) {
    Fail("AvoidSeeks taken from a value without a truth", Hex(before));
  }
  if (v.expect == AvoidSeeksValue::Expect::kTaken && convertedTruth != v.truth) {
    Fail("the conversion reads AvoidSeeks against its value", Hex(before));
  }
  return convertedTruth;
}

}  // namespace fuzzhost
