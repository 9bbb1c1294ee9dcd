// The allocator for speed, which aviprobe and the benchmark hand the parser (tests use
// RecordingAllocator): packets come back to a pool when their last reference goes and are
// handed out again, their buffers kept and grown only for a larger request, so that reading a
// file costs no allocation per packet once the pool has warmed up. Thread-safe.
#pragma once

#include <atomic>
#include <memory>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"

namespace refhost {

class PooledAllocator;

class PooledPacket final : public IPacketSample {
 public:
  // The packet behind a sample that a PooledAllocator handed out; null for any other object.
  // No reference is taken: the caller's sample keeps it alive.
  static PooledPacket* From(IPacketSample* sample);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMediaSample
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE SetTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL isSyncPoint) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override;
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL isPreroll) override;
  LONG STDMETHODCALLTYPE GetActualDataLength() override;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(HostMediaType** mediaType) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(HostMediaType* mediaType) override;
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL isDiscontinuity) override;
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) override;
  // IMediaSample2
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;
  // The host's own
  HRESULT STDMETHODCALLTYPE HostReserved() override;
  HRESULT STDMETHODCALLTYPE SetTrackIndex(ULONG track) override;

  // What the report shows. The state is the host's view of the sample: SetProperties and the
  // single setters change the same fields, as a DirectShow sample's do.
  const PacketProperties& State() const noexcept { return state_; }
  // The size the parser asked of the allocator.
  ULONG RequestedSize() const noexcept { return requested_; }
  const uint8_t* Data() const noexcept { return buffer_.get(); }
  bool HasTrackIndex() const noexcept { return hasTrack_; }
  ULONG TrackIndex() const noexcept { return track_; }

 private:
  friend class PooledAllocator;
  PooledPacket() = default;
  ~PooledPacket() = default;
  // Makes the packet a fresh one of size bytes for its owner; false when no buffer was had.
  bool Prepare(PooledAllocator* owner, ULONG size) noexcept;

  std::atomic<LONG> references_{0};
  PooledAllocator* owner_ = nullptr;
  PooledPacket* nextIdle_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  ULONG capacity_ = 0;
  ULONG requested_ = 0;
  PacketProperties state_ = {};
  bool hasTrack_ = false;
  ULONG track_ = 0;
};

class PooledAllocator final : public IPacketAllocator {
 public:
  // A damaged file can name a chunk of gigabytes; no real one is this large.
  static constexpr ULONG kSizeLimit = 256u << 20;

  static ComPtr<PooledAllocator> Create();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG allocContext, ULONG size,
                                           IPacketSample** packet) override;

 private:
  friend class PooledPacket;
  PooledAllocator() = default;
  ~PooledAllocator();
  PooledAllocator(const PooledAllocator&) = delete;
  PooledAllocator& operator=(const PooledAllocator&) = delete;
  // Takes back a packet whose last reference went; it held a reference on the pool.
  void Recycle(PooledPacket* packet) noexcept;
  void Lock() noexcept;
  void Unlock() noexcept;

  std::atomic<LONG> references_{1};
  // Held for a push or a pop of the idle list only: a spin is cheaper there than a mutex,
  // which costs the ReadPacket loop two calls a packet.
  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  PooledPacket* idle_ = nullptr;  // linked through nextIdle_
  // Under busy_: the packets handed out and not yet back, and whether the last reference to
  // the pool went. Counted here rather than as references, which would cost two atomic
  // operations a packet.
  LONG out_ = 0;
  bool abandoned_ = false;
};

}  // namespace refhost
