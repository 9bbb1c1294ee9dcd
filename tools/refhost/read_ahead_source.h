// An IByteSource that serves reads from a window over another source, as a host's buffered
// reader does: a read inside the window is a copy; a small read outside it refills the window
// from there; a read of kDirect bytes or more that the window cannot serve goes straight into
// the caller's buffer. It answers exactly as the source below it reads fully: the same bytes,
// short only at the end of the data, and the failures of that source (a failed refill empties
// the window, so nothing stale is served after it).
//
// A small read that the window cannot hold whole refills it with at least the read's own
// bytes, in one read of the source below.
//
// The window adapts to the pattern of reads. A miss at most a few KiB past the bytes served
// last doubles the window: sequential packet reads, and standard indexes that lie close
// together, end at kMaxWindow, one read of the source for many of them. A miss anywhere else
// starts again at kMinWindow, so the scattered small reads of an open (a standard index here,
// the next far away) pull little each; 2 KiB holds the header and entries of an index of 250
// entries, and a larger one grows the window as it is read. A read-ahead hint outside the
// window refills it at kMaxWindow from the hinted position: the parser names a gap it is about
// to read across.
//
// Thread-safe: one lock covers the window and the reads below it.
#pragma once

#include <cstdint>
#include <mutex>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"
#include "refhost/read_counters.h"

namespace refhost {

class ReadAheadByteSource final : public ComObject<IByteSource, IID_IByteSource> {
 public:
  static constexpr ULONG kMinWindow = 2u << 10;
  static constexpr ULONG kMaxWindow = 1u << 20;
  static constexpr ULONG kDirect = 32u << 10;

  // Holds a reference on inner. Null only when inner is null or no object could be had.
  static ComPtr<ReadAheadByteSource> Create(IByteSource* inner);

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

  // The calls this source answered (hints included) and the bytes it delivered.
  const ReadCounters& Counters() const noexcept { return counters_; }
  // The reads it made of the source below, window refills and direct reads alike.
  uint64_t InnerReads() const noexcept;

 private:
  explicit ReadAheadByteSource(IByteSource* inner) noexcept;
  ~ReadAheadByteSource() override;

  bool InWindow(uint64_t position) const noexcept {
    return position >= start_ && position - start_ < length_;
  }
  // Reads until count bytes arrived, the data ended or the source below failed.
  [[nodiscard]] HRESULT ReadFully(uint64_t position, uint8_t* destination, ULONG count,
                                  ULONG* delivered) noexcept;
  // Sizes the window for a miss at position.
  void Adapt(uint64_t position) noexcept;
  // Refills the window at position with at least wanted bytes (below kDirect).
  [[nodiscard]] HRESULT Refill(uint64_t position, ULONG wanted) noexcept;

  ComPtr<IByteSource> inner_;
  mutable std::mutex mutex_;
  uint8_t* window_ = nullptr;  // capacity_ bytes, from the platform heap
  ULONG capacity_ = 0;
  ULONG size_ = kMinWindow;  // what the next refill asks for
  uint64_t start_ = 0;       // the window holds [start_, start_ + length_)
  ULONG length_ = 0;
  uint64_t servedEnd_ = 0;  // just after the last byte delivered
  bool lastWasDirect_ = false;
  uint64_t innerReads_ = 0;
  ReadCounters counters_;
};

}  // namespace refhost
