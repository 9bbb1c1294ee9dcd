#include "refhost/pooled_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace refhost {

namespace {

// Answered only by PooledPacket, so From can tell our packets from anything else.
// {65550E19-EB03-486B-BA44-2630A93A8A29}
const IID kPooledPacketId = {
    0x65550E19, 0xEB03, 0x486B, {0xBA, 0x44, 0x26, 0x30, 0xA9, 0x3A, 0x8A, 0x29}};

// The flags of AM_SAMPLE2_PROPERTIES that the host header does not name.
constexpr DWORD kSampleDiscontinuity = 0x2;
constexpr DWORD kSamplePreroll = 0x4;
// DirectShow's code for a sample without times.
constexpr HRESULT kSampleTimeNotSet = static_cast<HRESULT>(0x80040249L);

// Buffers grow in steps, so that a run of slowly growing packets does not reallocate each time.
constexpr ULONG kCapacityStep = 4096;

void SetFlag(DWORD& flags, DWORD flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

}  // namespace

PooledPacket* PooledPacket::From(IPacketSample* sample) {
  if (!sample) return nullptr;
  void* found = nullptr;
  if (FAILED(sample->QueryInterface(kPooledPacketId, &found)) || !found) return nullptr;
  PooledPacket* packet = static_cast<PooledPacket*>(found);
  packet->Release();
  return packet;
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
  requested_ = size;
  state_ = {};
  state_.cbData = sizeof(state_);
  state_.lActual = static_cast<LONG>(size);
  state_.pbBuffer = buffer_.get();
  state_.cbBuffer = static_cast<LONG>(size);
  hasTrack_ = false;
  track_ = 0;
  references_.store(1, std::memory_order_relaxed);
  return true;
}

HRESULT STDMETHODCALLTYPE PooledPacket::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPacketSample) ||
      IsEqualIID(iid, kPooledPacketId)) {
    *out = static_cast<IPacketSample*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE PooledPacket::AddRef() {
  return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE PooledPacket::Release() {
  // The caller's reference is the only one: no other thread holds one to add or drop, so the
  // count needs no locked subtraction. The acquire pairs with the release of whichever thread
  // dropped the count to 1, so its writes to the packet come before the packet's reuse.
  if (references_.load(std::memory_order_acquire) == 1) {
    references_.store(0, std::memory_order_relaxed);
    owner_->Recycle(this);
    return 0;
  }
  const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) owner_->Recycle(this);
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE PooledPacket::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_.get();
  return S_OK;
}

LONG STDMETHODCALLTYPE PooledPacket::GetSize() { return static_cast<LONG>(requested_); }

HRESULT STDMETHODCALLTYPE PooledPacket::GetTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!(state_.dwSampleFlags & kSampleTimeValid)) return kSampleTimeNotSet;
  *start = state_.tStart;
  if (!(state_.dwSampleFlags & kSampleStopValid)) {
    *end = state_.tStart + 1;
    return S_FALSE;
  }
  *end = state_.tStop;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetTime(LONGLONG* start, LONGLONG* end) {
  SetFlag(state_.dwSampleFlags, kSampleTimeValid, start != nullptr);
  SetFlag(state_.dwSampleFlags, kSampleStopValid, start != nullptr && end != nullptr);
  state_.tStart = start ? *start : 0;
  state_.tStop = start && end ? *end : 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::IsSyncPoint() {
  return state_.dwSampleFlags & kSampleSplicePoint ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetSyncPoint(BOOL isSyncPoint) {
  SetFlag(state_.dwSampleFlags, kSampleSplicePoint, isSyncPoint != FALSE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::IsPreroll() {
  return state_.dwSampleFlags & kSamplePreroll ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetPreroll(BOOL isPreroll) {
  SetFlag(state_.dwSampleFlags, kSamplePreroll, isPreroll != FALSE);
  return S_OK;
}

LONG STDMETHODCALLTYPE PooledPacket::GetActualDataLength() { return state_.lActual; }

HRESULT STDMETHODCALLTYPE PooledPacket::SetActualDataLength(LONG length) {
  if (length < 0 || static_cast<ULONG>(length) > requested_) return E_INVALIDARG;
  state_.lActual = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::GetMediaType(HostMediaType** mediaType) {
  if (!mediaType) return E_POINTER;
  *mediaType = nullptr;
  return S_FALSE;  // the type has not changed
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetMediaType(HostMediaType*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PooledPacket::IsDiscontinuity() {
  return state_.dwSampleFlags & kSampleDiscontinuity ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetDiscontinuity(BOOL isDiscontinuity) {
  SetFlag(state_.dwSampleFlags, kSampleDiscontinuity, isDiscontinuity != FALSE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::GetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PooledPacket::SetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PooledPacket::GetProperties(DWORD size, BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  if (size != 0) std::memcpy(properties, &state_, std::min<size_t>(size, sizeof(state_)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  // Bytes the caller did not pass read as zero; the buffer stays the packet's own.
  PacketProperties record = {};
  // The whole record, which is what a parser passes, as one copy of a known size: a copy of a
  // variable size goes in small pieces that the read of the record after it stalls on.
  if (size >= sizeof(record)) {
    std::memcpy(&record, properties, sizeof(record));
  } else if (size != 0) {
    std::memcpy(&record, properties, size);
  }
  record.pbBuffer = state_.pbBuffer;
  record.cbBuffer = state_.cbBuffer;
  state_ = record;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PooledPacket::HostReserved() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PooledPacket::SetTrackIndex(ULONG track) {
  hasTrack_ = true;
  track_ = track;
  return S_OK;
}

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

HRESULT STDMETHODCALLTYPE PooledAllocator::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPacketAllocator)) {
    *out = static_cast<IPacketAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE PooledAllocator::AddRef() {
  return static_cast<ULONG>(references_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE PooledAllocator::Release() {
  const LONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // The packets still out keep the pool; the last of them to come back frees it.
    Lock();
    abandoned_ = true;
    const bool last = out_ == 0;
    Unlock();
    if (last) delete this;
  }
  return static_cast<ULONG>(left);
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
