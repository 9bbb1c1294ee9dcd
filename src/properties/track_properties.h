// One track's description, read property by property in the Matroska vocabulary.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "com/com_ptr.h"
#include "com/object_root.h"
#include "parsed/stream_info.h"

class TrackProperties final : public IPropertyBag, public ObjectRoot {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog* errorLog) override;
  // Every track property is read-only.
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override;

  // Holds a counted reference on the parser through its IUnknown, which keeps streams alive.
  void Bind(IUnknown* parserUnknown, const GrowableArray<StreamInfo>* streams,
            uint32_t stream) noexcept;
  ~TrackProperties() = default;

 private:
  ComPtr<IUnknown> parserReference_;
  const GrowableArray<StreamInfo>* streams_ = nullptr;
  uint32_t stream_ = 0;
};
