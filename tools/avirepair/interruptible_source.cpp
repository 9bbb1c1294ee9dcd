/*
 * Wraps a byte source so that each read first asks Interrupted() and, once that is true, fails
 * with E_ABORT without reaching the wrapped source.
 */
#include "avirepair/interruptible_source.h"

#include <new>

#include "avirepair/interruption.h"

namespace avirepair {

ComPtr<InterruptibleSource> InterruptibleSource::Create(IByteSource* inner) {
  ComPtr<InterruptibleSource> source;
  if (!inner) return source;
  source.Attach(new (std::nothrow) InterruptibleSource(inner));
  return source;
}

InterruptibleSource::InterruptibleSource(IByteSource* inner) noexcept { inner_.Assign(inner); }

HRESULT STDMETHODCALLTYPE InterruptibleSource::ReadAt(ULONGLONG position, void* destination,
                                                      ULONG* length) {
  if (Interrupted()) {
    // A caller that looks at the count rather than the result must see that nothing was read.
    if (length) *length = 0;
    return E_ABORT;
  }
  return inner_->ReadAt(position, destination, length);
}

}  // namespace avirepair
