// The COM plumbing every reference-host object shares: an atomic reference count that
// starts at 1 for the creator, QueryInterface for IUnknown and the one interface the object
// implements, and a peek at the count so tests can state exact reference counts.
#pragma once

#include <atomic>

#include "platform/win.h"

namespace refhost {

template <class Interface, const IID& kInterfaceId>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterfaceId)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    if (void* extra = QueryExtra(iid)) {
      *out = extra;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // The current count; only meaningful while no other thread holds or drops references.
  LONG RefCount() const noexcept { return references_.load(std::memory_order_acquire); }

 protected:
  ComObject() = default;
  // Objects die through Release only.
  virtual ~ComObject() = default;
  // A further interface an object answers besides IUnknown and its own; null for none.
  virtual void* QueryExtra(REFIID) noexcept { return nullptr; }

 private:
  std::atomic<LONG> references_{1};
};

}  // namespace refhost
