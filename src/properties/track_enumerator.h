// The parser's tracks, one TrackProperties per stream record, in stream order.
#pragma once

#include "base/growable_array.h"
#include "com/com_ptr.h"
#include "parsed/stream_info.h"
#include "properties/indexed_enumerator.h"

class TrackEnumerator final : public IndexedEnumerator {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  ULONG ItemCount() noexcept override;
  IUnknown* ItemAt(ULONG index) noexcept override;
  HRESULT NewEnumerator(IndexedEnumerator** result) noexcept override;

  // Holds a counted reference on the parser through its IUnknown, which keeps streams alive.
  void Bind(IUnknown* parserUnknown, const GrowableArray<StreamInfo>* streams) noexcept;

 private:
  ComPtr<IUnknown> parserReference_;
  const GrowableArray<StreamInfo>* streams_ = nullptr;
};

// A new enumerator, with one reference for the caller, over the streams of the parser whose
// IUnknown (asked of parser) it holds.
HRESULT NewTrackEnumerator(IUnknown* parser, const GrowableArray<StreamInfo>& streams,
                           IEnumUnknown** tracks) noexcept;
