#include "bench_host.h"

#include <algorithm>
#include <cstring>

namespace bench {

ComPtr<LeanMemorySource> LeanMemorySource::Create(const std::vector<uint8_t>& bytes) {
  ComPtr<LeanMemorySource> source;
  source.Attach(new LeanMemorySource(bytes));
  return source;
}

HRESULT STDMETHODCALLTYPE LeanMemorySource::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IByteSource)) {
    *out = static_cast<IByteSource*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LeanMemorySource::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE LeanMemorySource::ReadAt(ULONGLONG position, void* destination,
                                                   ULONG* length) {
  if (!length) return E_POINTER;
  if (!destination) return *length == 0 ? S_OK : E_POINTER;
  const uint64_t size = bytes_.size();
  const ULONG count =
      position >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(*length, size - position));
  std::memcpy(destination, bytes_.data() + position, count);
  *length = count;
  return S_OK;
}

}  // namespace bench
