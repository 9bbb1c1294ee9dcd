// What every small COM object of the module shares: an interlocked reference count that
// starts at 0 for the creator's first AddRef, one lock on the module for the object's
// lifetime, and a lock of its own. Objects are made only through Make, which never throws.
#pragma once

#include "com/module_lock.h"
#include "platform/critical_section.h"
#include "platform/heap.h"
#include "platform/win.h"

class ObjectRoot : public platform::HeapObject {
 public:
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  bool CreateLock() noexcept { return lock_.Create(); }

 protected:
  ObjectRoot() noexcept = default;
  ~ObjectRoot() = default;

  ULONG AddRefRoot() noexcept { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  // The new count; the caller destroys the object at 0.
  LONG ReleaseRoot() noexcept { return InterlockedDecrement(&references_); }

  // Declared first so that it goes last: the module stays loaded until the object is gone.
  ModuleLockHolder moduleLock_;
  platform::CriticalSection lock_;

 private:
  LONG volatile references_ = 0;
};

// Allocates and constructs T (count 0) and creates its lock. A null result gives
// E_POINTER; on any failure *result stays null and nothing is left behind.
template <class T, class... Args>
HRESULT MakeObject(T** result, Args&&... args) noexcept {
  if (!result) return E_POINTER;
  *result = nullptr;
  T* object = new T(static_cast<Args&&>(args)...);
  if (!object) return E_OUTOFMEMORY;
  if (!object->CreateLock()) {
    delete object;
    return E_OUTOFMEMORY;
  }
  *result = object;
  return S_OK;
}
