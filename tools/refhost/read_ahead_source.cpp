#include "refhost/read_ahead_source.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/heap.h"

namespace refhost {

namespace {

// A miss at most this far past the bytes served last still reads as a sequential scan: the
// chunk headers and padding between two payloads.
constexpr uint64_t kSequentialGap = 4096;

}  // namespace

ComPtr<ReadAheadByteSource> ReadAheadByteSource::Create(IByteSource* inner) {
  ComPtr<ReadAheadByteSource> source;
  if (!inner) return source;
  source.Attach(new (std::nothrow) ReadAheadByteSource(inner));
  return source;
}

ReadAheadByteSource::ReadAheadByteSource(IByteSource* inner) noexcept { inner_.Assign(inner); }

ReadAheadByteSource::~ReadAheadByteSource() { platform::Free(window_); }

uint64_t ReadAheadByteSource::InnerReads() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return innerReads_;
}

HRESULT ReadAheadByteSource::ReadFully(uint64_t position, uint8_t* destination, ULONG count,
                                       ULONG* delivered) noexcept {
  *delivered = 0;
  while (*delivered < count) {
    const ULONG wanted = count - *delivered;
    ULONG got = wanted;
    ++innerReads_;
    const HRESULT hr = inner_->ReadAt(position + *delivered, destination + *delivered, &got);
    if (FAILED(hr)) return hr;
    // A source that claims more than it was asked for has delivered nothing to trust beyond it.
    if (got == 0 || got > wanted) break;
    *delivered += got;
    // Nothing lies beyond the last position there is.
    if (position + *delivered < position) break;
  }
  return S_OK;
}

void ReadAheadByteSource::Adapt(uint64_t position) noexcept {
  const bool sequential = position >= servedEnd_ && position - servedEnd_ <= kSequentialGap;
  if (!sequential) {
    size_ = kMinWindow;
  } else if (lastWasDirect_) {
    // Between large payloads read straight into their buffers only the small reads remain.
    size_ = kMinWindow;
  } else if (length_ != 0 && size_ < kMaxWindow) {
    size_ *= 2;
  }
}

HRESULT ReadAheadByteSource::Refill(uint64_t position, ULONG wanted) noexcept {
  // Emptied first: whatever happens below, the old bytes are not served for the new place.
  start_ = position;
  length_ = 0;
  // A read the window is too small for is served by one refill, not by a refill per size
  // the window would double through.
  const ULONG size = std::max(size_, wanted);
  if (capacity_ < size) {
    void* larger = platform::Allocate(size);
    if (!larger) return E_OUTOFMEMORY;
    platform::Free(window_);
    window_ = static_cast<uint8_t*>(larger);
    capacity_ = size;
  }
  ULONG got = 0;
  const HRESULT hr = ReadFully(position, window_, size, &got);
  if (FAILED(hr)) return hr;
  length_ = got;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ReadAheadByteSource::ReadAt(ULONGLONG position, void* destination,
                                                      ULONG* length) {
  if (!length) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!destination) {
    if (*length != 0) {
      *length = 0;
      counters_.CountUnderLock(false, 0);
      return E_POINTER;
    }
    // A hint: the bytes there are wanted soon. Like every source's, it answers S_OK; a
    // refill that fails leaves the window empty for the read to try again.
    counters_.CountUnderLock(true, 0);
    if (!InWindow(position)) {
      size_ = kMaxWindow;
      lastWasDirect_ = false;
      static_cast<void>(Refill(position, 0));
    }
    return S_OK;
  }

  uint8_t* const out = static_cast<uint8_t*>(destination);
  const ULONG wanted = *length;
  ULONG done = 0;
  HRESULT hr = S_OK;
  while (done < wanted) {
    const uint64_t at = position + done;
    if (at < position) break;  // past the last position there is
    if (InWindow(at)) {
      const ULONG count = std::min<ULONG>(wanted - done, length_ - static_cast<ULONG>(at - start_));
      std::memcpy(out + done, window_ + (at - start_), count);
      done += count;
      servedEnd_ = position + done;
      lastWasDirect_ = false;
      continue;
    }
    if (wanted - done >= kDirect) {
      ULONG got = 0;
      hr = ReadFully(at, out + done, wanted - done, &got);
      done += got;
      lastWasDirect_ = true;
      break;
    }
    Adapt(at);
    hr = Refill(at, wanted - done);
    if (FAILED(hr) || length_ == 0) break;
  }
  servedEnd_ = position + done;
  *length = done;
  counters_.CountUnderLock(false, done);
  return hr;
}

}  // namespace refhost
