/*
 * Decides and logs each AllocatePacket call under one mutex: a null out pointer comes first, then
 * a scripted failure, then the size limit, and otherwise a new RecordedPacket is made. The script
 * setters take the same mutex and affect later calls only. A test gets from a sample to its
 * RecordedPacket through From, and reads there what the parser wrote and passed. That recorded
 * state is outside the mutex, so it should be read once the parser is done with the packet.
 */
#include "refhost/packet_allocator.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace refhost {

namespace {

// Answered only by RecordedPacket, so From can tell our packets from anything else.
// {3E0F4B7A-91C2-4D6E-A58B-0C7D2E94F613}
const IID kRecordedPacketId = {
    0x3E0F4B7A, 0x91C2, 0x4D6E, {0xA5, 0x8B, 0x0C, 0x7D, 0x2E, 0x94, 0xF6, 0x13}};

}  // namespace

RecordedPacket* RecordedPacket::From(IPacketSample* sample) {
  if (!sample) return nullptr;
  void* found = nullptr;
  if (FAILED(sample->QueryInterface(kRecordedPacketId, &found)) || !found) return nullptr;
  RecordedPacket* packet = static_cast<RecordedPacket*>(found);
  // Gives back the reference that QueryInterface added; the pointer stays valid only while the
  // caller holds its own.
  packet->Release();
  return packet;
}

// A size of 100 gives a buffer of 116 bytes, with bytes 100 to 115 set to the guard value. The
// size is widened before the addition so that it cannot wrap in 32 bits. The created count goes up
// last: if the buffer allocation throws, the destructor does not run and the two counts still
// agree.
RecordedPacket::RecordedPacket(ULONG allocContext, ULONG size, size_t serial,
                               std::shared_ptr<PacketCounts> counts)
    : allocContext_(allocContext),
      serial_(serial),
      counts_(std::move(counts)),
      buffer_(static_cast<size_t>(size) + kGuardSize, 0) {
  std::fill(buffer_.begin() + size, buffer_.end(), kGuardByte);
  Begin(buffer_.data(), size);
  counts_->created.fetch_add(1);
}

RecordedPacket::~RecordedPacket() { counts_->destroyed.fetch_add(1); }

void* RecordedPacket::QueryExtra(REFIID iid) noexcept {
  // The pointer leaves as void* and From casts it straight back to RecordedPacket*, so it must be
  // this object and not one of its base interfaces.
  return IsEqualIID(iid, kRecordedPacketId) ? this : nullptr;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  if (FAILED(getPointerResult_)) {
    *buffer = nullptr;
    return getPointerResult_;
  }
  return Packet::GetPointer(buffer);
}

HRESULT STDMETHODCALLTYPE RecordedPacket::SetProperties(DWORD size, const BYTE* properties) {
  // The base class checks the arguments first, so a refused call changes neither the recorded
  // bytes nor the call count. A call with size 0 is accepted: it empties the recorded bytes but
  // still counts.
  const HRESULT hr = Packet::SetProperties(size, properties);
  if (FAILED(hr)) return hr;
  rawProperties_.assign(properties, properties + size);
  ++setPropertiesCalls_;
  return S_OK;
}

std::vector<uint8_t> RecordedPacket::Contents(size_t count) const {
  // Clamped to the requested size, which keeps the guard bytes out of the result.
  count = std::min<size_t>(count, RequestedSize());
  return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + count);
}

bool RecordedPacket::GuardIntact() const noexcept {
  return std::all_of(buffer_.begin() + RequestedSize(), buffer_.end(),
                     [](uint8_t b) { return b == kGuardByte; });
}

PacketProperties RecordedPacket::Properties() const noexcept {
  PacketProperties record = {};
  if (!rawProperties_.empty()) {
    std::memcpy(&record, rawProperties_.data(), std::min(rawProperties_.size(), sizeof(record)));
  }
  return record;
}

ComPtr<RecordingAllocator> RecordingAllocator::Create() {
  ComPtr<RecordingAllocator> allocator;
  allocator.Attach(new RecordingAllocator());
  return allocator;
}

HRESULT STDMETHODCALLTYPE RecordingAllocator::AllocatePacket(ULONG allocContext, ULONG size,
                                                             IPacketSample** packet) {
  AllocationCall call;
  call.allocContext = allocContext;
  call.size = size;
  std::lock_guard<std::mutex> lock(mutex_);
  // The log's length is the number of this call. The lock is held until the entry is pushed, so
  // two threads cannot get the same number.
  const size_t number = log_.size();
  bool makePacket = true;
  if (!packet) {
    call.result = E_POINTER;
    makePacket = false;
  } else if (failAlways_ || failures_.count(number)) {
    // A failure set for every call wins over one set for this number. Both are tested before the
    // size limit, so a scripted call that still returns a packet is not held to that limit.
    const Failure failure = failAlways_ ? *failAlways_ : failures_[number];
    call.result = failure.code;
    makePacket = failure.stillReturnPacket;
  } else if (size > sizeLimit_) {
    call.result = E_OUTOFMEMORY;
    makePacket = false;
  }
  // Cleared before the packet is made, so the caller sees null when the allocation throws.
  if (packet) *packet = nullptr;
  if (makePacket) {
    try {
      RecordedPacket* made = new RecordedPacket(allocContext, size, serial_++, counts_);
      made->SetGetPointerResult(getPointerResult_);
      *packet = made;
      call.returnedPacket = true;
    } catch (const std::bad_alloc&) {
      call.result = E_OUTOFMEMORY;
    }
  }
  log_.push_back(call);
  return call.result;
}

void RecordingAllocator::FailAtCall(size_t call, HRESULT code, bool stillReturnPacket) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_[call] = Failure{code, stillReturnPacket};
}

void RecordingAllocator::FailEveryCall(HRESULT code, bool stillReturnPacket) {
  std::lock_guard<std::mutex> lock(mutex_);
  failAlways_ = Failure{code, stillReturnPacket};
}

void RecordingAllocator::SetGetPointerResult(HRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  getPointerResult_ = result;
}

void RecordingAllocator::SetSizeLimit(ULONG limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  sizeLimit_ = limit;
}

// The log stays, so call numbers go on from where they were, and packets already made keep the
// GetPointer result they were given.
void RecordingAllocator::ClearScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
  failAlways_.reset();
  getPointerResult_ = S_OK;
  sizeLimit_ = kDefaultSizeLimit;
}

std::vector<AllocationCall> RecordingAllocator::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

size_t RecordingAllocator::CallCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_.size();
}

// The script stays: a failure set for call 0 applies again to the next call. Serials and packet
// counts are not restarted.
void RecordingAllocator::ResetLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace refhost
