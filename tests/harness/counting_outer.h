// A controlling outer object for aggregation tests: it only counts what the aggregated object
// delegates to it, owns nothing and answers no interface, so that a test can state exactly
// which calls reached the outer object. It lives on the stack or in static storage.
#pragma once

#include "platform/win.h"

namespace testhost {

class CountingOuter : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    ++queries;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++addRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return ++releases; }

  int queries = 0;
  ULONG addRefs = 0;
  ULONG releases = 0;
};

}  // namespace testhost
