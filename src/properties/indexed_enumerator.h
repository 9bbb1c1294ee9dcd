// IEnumUnknown over items that are numbered 0 to ItemCount() - 1; the concrete class says
// how many there are, makes each one and makes a fresh enumerator for Clone.
#pragma once

#include "com/object_root.h"

class IndexedEnumerator : public IEnumUnknown, public ObjectRoot {
 public:
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** elements, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumUnknown** copy) override;

  // Read again before every element, so that a count that grows is followed.
  virtual ULONG ItemCount() noexcept = 0;
  // A new item with one reference for the caller, or null when it cannot be made.
  virtual IUnknown* ItemAt(ULONG index) noexcept = 0;
  // A new enumerator over the same items at position 0, with one reference for the caller.
  virtual HRESULT NewEnumerator(IndexedEnumerator** result) noexcept = 0;
  virtual ~IndexedEnumerator() = default;

 protected:
  ULONG position_ = 0;
};
