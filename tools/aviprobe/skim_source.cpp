#include "aviprobe/skim_source.h"

#include <new>

namespace aviprobe {

ComPtr<SkimSource> SkimSource::Create(IByteSource* inner, uint64_t size) {
  ComPtr<SkimSource> source;
  if (!inner) return source;
  source.Attach(new (std::nothrow) SkimSource(inner, size));
  return source;
}

SkimSource::SkimSource(IByteSource* inner, uint64_t size) noexcept : size_(size) {
  inner_.Assign(inner);
}

HRESULT STDMETHODCALLTYPE SkimSource::ReadAt(ULONGLONG position, void* destination, ULONG* length) {
  if (!length) return E_POINTER;
  if (!skimming_.load(std::memory_order_relaxed)) {
    return inner_->ReadAt(position, destination, length);
  }
  // A hint names payloads about to be read: none will be.
  if (!destination && *length == 0) return S_OK;
  if (*length <= kPassedOn) return inner_->ReadAt(position, destination, length);
  if (!destination) {
    *length = 0;
    return E_POINTER;
  }
  // What a source that reads fully delivers: everything asked, short only at the end.
  const uint64_t left = position < size_ ? size_ - position : 0;
  if (left < *length) *length = static_cast<ULONG>(left);
  return S_OK;
}

}  // namespace aviprobe
