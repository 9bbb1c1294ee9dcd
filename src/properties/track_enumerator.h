// The parser's tracks, one TrackProperties per stream record, in stream order.
#pragma once

#include "parser/avi_parser.h"
#include "properties/indexed_enumerator.h"

class TrackEnumerator final : public IndexedEnumerator {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  ULONG ItemCount() noexcept override;
  IUnknown* ItemAt(ULONG index) noexcept override;
  HRESULT NewEnumerator(IndexedEnumerator** result) noexcept override;

  // Holds a counted reference on the parser through its IUnknown.
  void Bind(IUnknown* parserUnknown, AviParser* parser) noexcept;

 private:
  ComPtr<IUnknown> parserReference_;
  AviParser* parser_ = nullptr;
};
