// The allocator for speed, which aviprobe and the benchmark hand the parser (tests use
// RecordingAllocator): packets come back to a pool when their last reference goes and are
// handed out again, their buffers kept and grown only for a larger request, so that reading a
// file costs no allocation per packet once the pool has warmed up. Thread-safe.
#pragma once

#include <atomic>
#include <memory>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"
#include "refhost/packet.h"

namespace refhost {

class PooledAllocator;

class PooledPacket final
    : public ComObject<IPacketSample, IID_IPacketSample, Packet, PooledPacket> {
 public:
  // The packet behind a sample that a PooledAllocator handed out; null for any other object.
  // No reference is taken: the caller's sample keeps it alive.
  static PooledPacket* From(IPacketSample* sample);

 private:
  friend class PooledAllocator;
  friend class ComObject<IPacketSample, IID_IPacketSample, Packet, PooledPacket>;
  PooledPacket() = default;
  ~PooledPacket() override = default;
  void* QueryExtra(REFIID iid) noexcept override;
  // Makes the packet a fresh one of size bytes for its owner; false when no buffer was had.
  bool Prepare(PooledAllocator* owner, ULONG size) noexcept;
  // Back to the pool, which frees it with itself.
  void LastReferenceGone() noexcept;

  PooledAllocator* owner_ = nullptr;
  PooledPacket* nextIdle_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  ULONG capacity_ = 0;
};

class PooledAllocator final
    : public ComObject<IPacketAllocator, IID_IPacketAllocator, IPacketAllocator, PooledAllocator> {
 public:
  // A damaged file can name a chunk of gigabytes; no real one is this large.
  static constexpr ULONG kSizeLimit = 256u << 20;

  static ComPtr<PooledAllocator> Create();

  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG allocContext, ULONG size,
                                           IPacketSample** packet) override;

 private:
  friend class PooledPacket;
  friend class ComObject<IPacketAllocator, IID_IPacketAllocator, IPacketAllocator, PooledAllocator>;
  PooledAllocator() = default;
  ~PooledAllocator() override;
  // The packets still out keep the pool; the last of them to come back frees it.
  void LastReferenceGone() noexcept;
  // Takes back a packet whose last reference went; it held a reference on the pool.
  void Recycle(PooledPacket* packet) noexcept;
  void Lock() noexcept;
  void Unlock() noexcept;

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
