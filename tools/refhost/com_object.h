// The COM plumbing every reference-host object shares: an atomic reference count that
// starts at 1 for the creator, QueryInterface for IUnknown and the one interface the object
// implements, and a peek at the count so tests can state exact reference counts.
#pragma once

#include <atomic>
#include <type_traits>

#include "platform/win.h"

namespace refhost {

// Base is the class the object derives from: the interface itself, or a class that implements
// the interface's methods for several objects (the packets share one). Self, when named, is
// the object's own class, whose LastReferenceGone says what becomes of it when its last
// reference goes (the pooled objects go back to their pool); without it the object is deleted.
// LastReferenceGone is called without a virtual call: the pooled packets take that path once
// a packet.
template <class Interface, const IID& kInterfaceId, class Base = Interface, class Self = void>
class ComObject : public Base {
  static_assert(std::is_base_of<Interface, Base>::value, "Base implements Interface");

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
    // When the caller's reference is the only one, no other thread holds one to add or drop,
    // so the count needs no locked subtraction. The acquire pairs with the release of
    // whichever thread dropped the count to 1, so its writes come before the object's end.
    if (references_.load(std::memory_order_acquire) == 1) {
      references_.store(0, std::memory_order_relaxed);
      LastReference();
      return 0;
    }
    const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) LastReference();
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
  // For an object that is handed out again after its last reference went: the new holder's.
  void RestartReferences() noexcept { references_.store(1, std::memory_order_relaxed); }

 private:
  void LastReference() noexcept {
    if constexpr (std::is_void<Self>::value) {
      delete this;
    } else {
      static_cast<Self*>(this)->LastReferenceGone();
    }
  }

  std::atomic<LONG> references_{1};
};

}  // namespace refhost
