// The host's outer object, for the inputs that have the parser aggregated (COM aggregation):
// it holds the parser's inner IUnknown and counts every reference to the parser's interfaces.
// Apart from the host path, which only makes it and checks at the end that it let go.
#pragma once

#include "host/host_interfaces.h"
#include "platform/win.h"

namespace fuzzhost {

// The host's object that holds the parser inside it: it answers for the parser's interfaces
// through the parser's inner IUnknown, and every reference to any of them counts on it. It
// lives on the host path's stack; its count must be back at zero at the end.
class OuterObject final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // The parser made inside it: the host's reference on it, then one per interface handed out.
  HRESULT Create(IClassFactory* factory);
  ULONG References() const { return references_; }
  bool HoldsInner() const { return inner_ != nullptr; }

 private:
  ULONG references_ = 0;
  IUnknown* inner_ = nullptr;
};

}  // namespace fuzzhost
