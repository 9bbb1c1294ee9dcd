#include "properties/indexed_enumerator.h"

#include <cstdint>

HRESULT IndexedEnumerator::Next(ULONG count, IUnknown** elements, ULONG* fetched) {
  if (!elements && count > 0) return E_POINTER;
  platform::Locked guard(lock_);
  ULONG n = 0;
  while (n < count && position_ < ItemCount()) {
    IUnknown* item = ItemAt(position_);
    if (!item) {
      // An item that cannot be made is never handed out as a null element: the call
      // fails as a whole, gives back what it made and leaves the position where it was.
      for (ULONG i = 0; i < n; ++i) {
        elements[i]->Release();
        elements[i] = nullptr;
      }
      position_ -= n;
      if (fetched) *fetched = 0;
      return E_OUTOFMEMORY;
    }
    elements[n++] = item;
    ++position_;
  }
  if (fetched) *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT IndexedEnumerator::Skip(ULONG count) {
  platform::Locked guard(lock_);
  if (uint64_t{position_} + count > ItemCount()) return S_FALSE;
  position_ += count;
  return S_OK;
}

HRESULT IndexedEnumerator::Reset() {
  platform::Locked guard(lock_);
  position_ = 0;
  return S_OK;
}

HRESULT IndexedEnumerator::Clone(IEnumUnknown** copy) {
  if (!copy) return E_POINTER;
  IndexedEnumerator* fresh = nullptr;
  const HRESULT hr = NewEnumerator(&fresh);
  if (FAILED(hr)) return hr;
  {
    platform::Locked guard(lock_);
    fresh->position_ = position_;
  }
  *copy = fresh;
  return S_OK;
}
