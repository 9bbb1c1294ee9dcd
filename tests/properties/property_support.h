// What the property tests share: VARIANTs of every type a caller might pass in, readers of
// the answers that check their exact shape, and parsers opened on files of chosen streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "harness/open_file.h"
#include "platform/win.h"
#include "refhost/text.h"
#include "support/avi_builder.h"

namespace props {

using refhost::OleString;

// A VARIANT that is cleared when the holder goes, whatever a test left in it.
class Variant {
 public:
  Variant() {
    std::memset(&value_, 0, sizeof(value_));
    VariantInit(&value_);
  }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;

  VARIANT* Get() { return &value_; }
  const VARIANT& operator*() const { return value_; }
  const VARIANT* operator->() const { return &value_; }
  VARTYPE Type() const { return value_.vt; }

 private:
  VARIANT value_;
};

// The bytes of a VARIANT, to show that a refused call left it exactly as it was.
struct Snapshot {
  unsigned char bytes[sizeof(VARIANT)];
  explicit Snapshot(const VARIANT& v) { std::memcpy(bytes, &v, sizeof(v)); }
  bool Same(const VARIANT& v) const { return std::memcmp(bytes, &v, sizeof(v)) == 0; }
};

// An object that a VARIANT can hold; it lives for the whole run and only counts.
struct ParkedUnknown : public IUnknown {
  LONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
};

// The types a caller may hand in, each of which the sample below fills with a real value:
// scalars, a string, an object, a byte array, references, and a type that does not exist.
inline std::vector<VARTYPE> SampleTypes() {
  return {VT_EMPTY,
          VT_NULL,
          VT_I2,
          VT_I4,
          VT_R4,
          VT_R8,
          VT_CY,
          VT_DATE,
          VT_BSTR,
          VT_ERROR,
          VT_BOOL,
          VT_UNKNOWN,
          VT_DECIMAL,
          VT_I1,
          VT_UI1,
          VT_UI2,
          VT_UI4,
          VT_I8,
          VT_UI8,
          VT_INT,
          VT_UINT,
          static_cast<VARTYPE>(VT_ARRAY | VT_UI1),
          static_cast<VARTYPE>(VT_BYREF | VT_UI4),
          static_cast<VARTYPE>(VT_BYREF | VT_BSTR),
          static_cast<VARTYPE>(0x7FF)};
}

// Fills an empty holder with a value of type vt.
inline void FillSample(Variant& holder, VARTYPE vt) {
  static ParkedUnknown parked;
  static ULONG referencedNumber = 7;
  // A null BSTR is the empty string; one allocated here would outlive every leak check.
  static BSTR referencedText = nullptr;
  VARIANT* v = holder.Get();
  VariantClear(v);
  std::memset(v, 0, sizeof(*v));
  // Non-pointer payloads get a pattern, so that a write into one shows.
  v->llVal = 0x0123456789ABCDEFll;
  v->vt = vt;
  switch (vt) {
    case VT_BSTR:
      v->bstrVal = SysAllocString(WSTR("held"));
      break;
    case VT_UNKNOWN:
      parked.AddRef();
      v->punkVal = &parked;
      break;
    case VT_ARRAY | VT_UI1: {
      v->parray = SafeArrayCreateVector(VT_UI1, 0, 3);
      void* data = nullptr;
      if (v->parray && SUCCEEDED(SafeArrayAccessData(v->parray, &data))) {
        std::memcpy(data, "abc", 3);
        SafeArrayUnaccessData(v->parray);
      }
      break;
    }
    case VT_BYREF | VT_UI4:
      v->pulVal = &referencedNumber;
      break;
    case VT_BYREF | VT_BSTR:
      v->pbstrVal = &referencedText;
      break;
    default:
      break;
  }
}

inline std::string TypeName(VARTYPE vt) {
  char text[16];
  std::snprintf(text, sizeof(text), "vt 0x%04X", static_cast<unsigned>(vt));
  return text;
}

// --- Reading answers ---

// The text of a VT_BSTR answer, by its length: zero characters inside count.
inline ::testing::AssertionResult HoldsText(const VARIANT& v, const OleString& expected) {
  if (v.vt != VT_BSTR) return ::testing::AssertionFailure() << "type " << TypeName(v.vt);
  if (!v.bstrVal) return ::testing::AssertionFailure() << "null string";
  const OleString text(v.bstrVal, SysStringLen(v.bstrVal));
  if (text != expected) {
    return ::testing::AssertionFailure()
           << "text \"" << refhost::ToUtf8(text) << "\" (" << text.size() << " units), expected \""
           << refhost::ToUtf8(expected) << "\" (" << expected.size() << " units)";
  }
  return ::testing::AssertionSuccess();
}

// The bytes of a one-dimensional VT_UI1 array with lower bound 0.
inline ::testing::AssertionResult HoldsBytes(const VARIANT& v, const fixture::Bytes& expected) {
  if (v.vt != (VT_ARRAY | VT_UI1)) return ::testing::AssertionFailure() << TypeName(v.vt);
  SAFEARRAY* array = v.parray;
  if (!array || SafeArrayGetDim(array) != 1) return ::testing::AssertionFailure() << "dims";
  VARTYPE elements = VT_EMPTY;
  LONG lower = -1;
  LONG upper = -2;
  if (FAILED(SafeArrayGetVartype(array, &elements)) || elements != VT_UI1 ||
      FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)) || lower != 0) {
    return ::testing::AssertionFailure() << "element type or bounds";
  }
  fixture::Bytes bytes;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return ::testing::AssertionFailure() << "access";
  bytes.Raw(data, static_cast<size_t>(upper + 1));
  SafeArrayUnaccessData(array);
  if (bytes != expected) {
    return ::testing::AssertionFailure()
           << ::testing::PrintToString(bytes) << " expected " << ::testing::PrintToString(expected);
  }
  return ::testing::AssertionSuccess();
}

// One expected answer of a property bag: a refusal with its code, or a typed value.
struct Answer {
  enum Kind { kRefused, kUI4, kUI8, kBool, kText, kBytes };
  Kind kind = kRefused;
  HRESULT hr = E_INVALIDARG;
  uint64_t number = 0;
  OleString text{};
  fixture::Bytes bytes{};

  static Answer Refused(HRESULT code = E_INVALIDARG) { return {kRefused, code}; }
  static Answer UI4(uint32_t n) { return {kUI4, S_OK, n}; }
  static Answer UI8(uint64_t n) { return {kUI8, S_OK, n}; }
  static Answer Bool(bool b) { return {kBool, S_OK, b ? 1u : 0u}; }
  static Answer Text(OleString t) { return {kText, S_OK, 0, std::move(t)}; }
  static Answer Utf8(const std::string& t) { return Text(refhost::FromUtf8(t)); }
  static Answer Array(fixture::Bytes b) { return {kBytes, S_OK, 0, {}, std::move(b)}; }
};

// Reads name into an empty VARIANT and checks code and answer; a refusal leaves it empty.
inline ::testing::AssertionResult Answers(IPropertyBag* bag, const OLECHAR* name,
                                          const Answer& expected) {
  Variant v;
  const HRESULT hr = bag->Read(name, v.Get(), nullptr);
  if (hr != expected.hr) {
    return ::testing::AssertionFailure() << "result 0x" << std::hex << static_cast<uint32_t>(hr)
                                         << ", expected 0x" << static_cast<uint32_t>(expected.hr);
  }
  switch (expected.kind) {
    case Answer::kRefused:
      if (v.Type() != VT_EMPTY) return ::testing::AssertionFailure() << "written on refusal";
      return ::testing::AssertionSuccess();
    case Answer::kUI4:
      if (v.Type() != VT_UI4 || v->ulVal != expected.number) {
        return ::testing::AssertionFailure()
               << TypeName(v.Type()) << " " << v->ulVal << ", expected VT_UI4 " << expected.number;
      }
      return ::testing::AssertionSuccess();
    case Answer::kUI8:
      if (v.Type() != VT_UI8 || v->ullVal != expected.number) {
        return ::testing::AssertionFailure()
               << TypeName(v.Type()) << " " << v->ullVal << ", expected VT_UI8 " << expected.number;
      }
      return ::testing::AssertionSuccess();
    case Answer::kBool: {
      const VARIANT_BOOL want = expected.number ? VARIANT_TRUE : VARIANT_FALSE;
      if (v.Type() != VT_BOOL || v->boolVal != want) {
        return ::testing::AssertionFailure() << TypeName(v.Type()) << " " << v->boolVal;
      }
      return ::testing::AssertionSuccess();
    }
    case Answer::kText:
      return HoldsText(*v, expected.text);
    case Answer::kBytes:
      return HoldsBytes(*v, expected.bytes);
  }
  return ::testing::AssertionFailure() << "unknown kind";
}

inline std::string Utf8(const OLECHAR* name) { return refhost::ToUtf8(OleString(name)); }

// Reads name from bag into a VARIANT of each sample type. Only an empty one, or one of the
// answer's own type, takes the answer, which is then of type own (VT_EMPTY for an answer that
// only an empty VARIANT takes: a byte array); any other type fails with E_FAIL and the
// caller's VARIANT is left exactly as it was.
inline void ExpectOnlyEmptyOrOwnType(IPropertyBag* bag, const OLECHAR* name, VARTYPE own) {
  for (VARTYPE vt : SampleTypes()) {
    SCOPED_TRACE(Utf8(name) + " into " + TypeName(vt));
    Variant v;
    FillSample(v, vt);
    const Snapshot before(*v);
    const HRESULT hr = bag->Read(name, v.Get(), nullptr);
    if (vt == VT_EMPTY || vt == own) {
      EXPECT_EQ(hr, S_OK);
      if (own != VT_EMPTY) {
        EXPECT_EQ(v.Type(), own);
      } else {
        EXPECT_NE(v.Type(), VT_EMPTY);
      }
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_TRUE(before.Same(*v));
    }
  }
}

// --- Files and tracks ---

// A file of the given streams, each with one 4-byte packet in the legacy index, so that
// every stream passes the open.
inline fixture::BuiltAvi FileOfStreams(const std::vector<fixture::StreamDesc>& streams) {
  fixture::AviFileBuilder builder;
  for (const fixture::StreamDesc& stream : streams) builder.AddStream(stream);
  for (size_t s = 0; s < streams.size(); ++s) builder.AddPacket(s, 4);
  builder.WithIdx1();
  return builder.Build();
}

inline OpenedFile OpenStreams(const std::vector<fixture::StreamDesc>& streams) {
  return OpenBytes(FileOfStreams(streams).Vector());
}

inline ComPtr<IEnumUnknown> TracksOf(IContainerParser* parser) {
  ComPtr<IEnumUnknown> tracks;
  if (FAILED(parser->GetTracks(tracks.Receive()))) return nullptr;
  return tracks;
}

inline ComPtr<IPropertyBag> AsBag(IUnknown* element) {
  ComPtr<IPropertyBag> bag;
  if (!element ||
      FAILED(element->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive())))) {
    return nullptr;
  }
  return bag;
}

// The track of stream number index, through a fresh enumerator.
inline ComPtr<IPropertyBag> TrackAt(IContainerParser* parser, ULONG index) {
  ComPtr<IEnumUnknown> tracks = TracksOf(parser);
  if (!tracks || tracks->Skip(index) != S_OK) return nullptr;
  IUnknown* element = nullptr;
  if (tracks->Next(1, &element, nullptr) != S_OK) return nullptr;
  ComPtr<IPropertyBag> bag = AsBag(element);
  element->Release();
  return bag;
}

// The parser's own property bag.
inline ComPtr<IPropertyBag> SegmentBag(IContainerParser* parser) { return AsBag(parser); }

}  // namespace props
