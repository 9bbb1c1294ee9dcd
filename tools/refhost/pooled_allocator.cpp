#include "refhost/pooled_allocator.h"

#include <algorithm>
#include <new>
#include <thread>

namespace refhost {

namespace {

// Answered only by PooledPacket, so From can tell our packets from anything else.
// {65550E19-EB03-486B-BA44-2630A93A8A29}
const IID kPooledPacketId = {
    0x65550E19, 0xEB03, 0x486B, {0xBA, 0x44, 0x26, 0x30, 0xA9, 0x3A, 0x8A, 0x29}};

// Buffers grow in steps, so that a run of slowly growing packets does not reallocate each time.
constexpr ULONG kCapacityStep = 4096;

}  // namespace

PooledPacket* PooledPacket::From(IPacketSample* sample) {
  if (!sample) return nullptr;
  void* found = nullptr;
  if (FAILED(sample->QueryInterface(kPooledPacketId, &found)) || !found) return nullptr;
  PooledPacket* packet = static_cast<PooledPacket*>(found);
  packet->Release();
  return packet;
}

void* PooledPacket::QueryExtra(REFIID iid) noexcept {
  return IsEqualIID(iid, kPooledPacketId) ? this : nullptr;
}

bool PooledPacket::Prepare(PooledAllocator* owner, ULONG size) noexcept {
  // Always a buffer, even for 0 bytes: a null pointer from GetPointer means a failure.
  const ULONG wanted = std::max<ULONG>(size, 1);
  if (capacity_ < wanted) {
    const ULONG rounded = std::min<ULONG>(
        PooledAllocator::kSizeLimit, (wanted + kCapacityStep - 1) / kCapacityStep * kCapacityStep);
    // Zero-filled, so that bytes the parser leaves unwritten hash the same on every run.
    uint8_t* fresh = new (std::nothrow) uint8_t[rounded]();
    if (!fresh) return false;
    buffer_.reset(fresh);
    capacity_ = rounded;
  }
  owner_ = owner;
  Begin(buffer_.get(), size);
  RestartReferences();
  return true;
}

void PooledPacket::LastReferenceGone() noexcept { owner_->Recycle(this); }

ComPtr<PooledAllocator> PooledAllocator::Create() {
  ComPtr<PooledAllocator> pool;
  pool.Attach(new PooledAllocator());
  return pool;
}

PooledAllocator::~PooledAllocator() {
  while (idle_) {
    PooledPacket* next = idle_->nextIdle_;
    delete idle_;
    idle_ = next;
  }
}

void PooledAllocator::LastReferenceGone() noexcept {
  Lock();
  abandoned_ = true;
  const bool last = out_ == 0;
  Unlock();
  if (last) delete this;
}

HRESULT STDMETHODCALLTYPE PooledAllocator::AllocatePacket(ULONG, ULONG size,
                                                          IPacketSample** packet) {
  if (!packet) return E_POINTER;
  *packet = nullptr;
  if (size > kSizeLimit) return E_OUTOFMEMORY;
  // Counted out before it is prepared: a packet that fails to be comes back through Recycle.
  Lock();
  PooledPacket* chosen = idle_;
  if (chosen) idle_ = chosen->nextIdle_;
  ++out_;
  Unlock();
  if (!chosen) chosen = new (std::nothrow) PooledPacket();
  if (!chosen || !chosen->Prepare(this, size)) {
    if (chosen) {
      Recycle(chosen);
    } else {
      Lock();
      --out_;
      Unlock();
    }
    return E_OUTOFMEMORY;
  }
  *packet = chosen;
  return S_OK;
}

void PooledAllocator::Recycle(PooledPacket* packet) noexcept {
  Lock();
  packet->nextIdle_ = idle_;
  idle_ = packet;
  --out_;
  const bool last = abandoned_ && out_ == 0;
  Unlock();
  // Last, since this frees every idle packet with the pool.
  if (last) delete this;
}

void PooledAllocator::Lock() noexcept {
  while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

void PooledAllocator::Unlock() noexcept { busy_.clear(std::memory_order_release); }

}  // namespace refhost
