/*
 * Wraps the parser as a COM outer object: Create starts the count and fetches the inner IUnknown,
 * which answers queries for anything but IUnknown until the last Release drops it.
 */
#include "outer_object.h"

#include "host_failure.h"

namespace fuzzhost {

HRESULT STDMETHODCALLTYPE OuterObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  if (!inner_) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  return inner_->QueryInterface(iid, out);
}

ULONG STDMETHODCALLTYPE OuterObject::Release() {
  if (references_ == 0) Fail("the outer object released once too often");
  const ULONG left = --references_;
  if (left == 0 && inner_) {
    IUnknown* inner = inner_;
    // Cleared first, so that an AddRef and Release during the teardown (0 to 1 to 0) cannot
    // release the inner object twice.
    inner_ = nullptr;
    inner->Release();
  }
  return left;
}

HRESULT OuterObject::Create(IClassFactory* factory) {
  references_ = 1;
  // Aggregated, the parser hands out its inner IUnknown only.
  void* refused = reinterpret_cast<void*>(1);
  // The pointer starts as 1, so a factory that refuses without nulling it is caught too.
  if (factory->CreateInstance(this, IID_IContainerParser, &refused) != CLASS_E_NOAGGREGATION ||
      refused != nullptr) {
    Fail("aggregation asked for another interface than IUnknown is not CLASS_E_NOAGGREGATION");
  }
  return factory->CreateInstance(this, IID_IUnknown, reinterpret_cast<void**>(&inner_));
}

}  // namespace fuzzhost
