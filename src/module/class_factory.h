// The class factory of the parser class. The module's class table keeps one reference of
// its own; the factory counts on the module only while someone outside holds it too.
#pragma once

#include "platform/heap.h"
#include "platform/win.h"

class ClassFactory final : public IClassFactory, public platform::HeapObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  LONG volatile references_ = 0;
};
