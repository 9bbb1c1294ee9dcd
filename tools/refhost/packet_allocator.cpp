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

// DirectShow's code for a sample without times.
constexpr HRESULT kSampleTimeNotSet = static_cast<HRESULT>(0x80040249L);

}  // namespace

RecordedPacket* RecordedPacket::From(IPacketSample* sample) {
  if (!sample) return nullptr;
  void* found = nullptr;
  if (FAILED(sample->QueryInterface(kRecordedPacketId, &found)) || !found) return nullptr;
  RecordedPacket* packet = static_cast<RecordedPacket*>(found);
  packet->Release();
  return packet;
}

RecordedPacket::RecordedPacket(ULONG allocContext, ULONG size, size_t serial,
                               std::shared_ptr<PacketCounts> counts)
    : allocContext_(allocContext),
      size_(size),
      serial_(serial),
      counts_(std::move(counts)),
      buffer_(static_cast<size_t>(size) + kGuardSize, 0),
      actualLength_(static_cast<LONG>(size)) {
  std::fill(buffer_.begin() + size, buffer_.end(), kGuardByte);
  counts_->created.fetch_add(1);
}

RecordedPacket::~RecordedPacket() { counts_->destroyed.fetch_add(1); }

void* RecordedPacket::QueryExtra(REFIID iid) noexcept {
  return IsEqualIID(iid, kRecordedPacketId) ? this : nullptr;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  if (FAILED(getPointerResult_)) {
    *buffer = nullptr;
    return getPointerResult_;
  }
  *buffer = buffer_.data();
  return S_OK;
}

LONG STDMETHODCALLTYPE RecordedPacket::GetSize() { return static_cast<LONG>(size_); }

HRESULT STDMETHODCALLTYPE RecordedPacket::GetTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!start_) return kSampleTimeNotSet;
  *start = *start_;
  if (!stop_) {
    *end = *start_ + 1;
    return S_FALSE;
  }
  *end = *stop_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::SetTime(LONGLONG* start, LONGLONG* end) {
  start_.reset();
  stop_.reset();
  if (start) start_ = *start;
  if (start && end) stop_ = *end;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::IsSyncPoint() { return syncPoint_ ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE RecordedPacket::SetSyncPoint(BOOL isSyncPoint) {
  syncPoint_ = isSyncPoint != FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::IsPreroll() { return preroll_ ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE RecordedPacket::SetPreroll(BOOL isPreroll) {
  preroll_ = isPreroll != FALSE;
  return S_OK;
}

LONG STDMETHODCALLTYPE RecordedPacket::GetActualDataLength() { return actualLength_; }

HRESULT STDMETHODCALLTYPE RecordedPacket::SetActualDataLength(LONG length) {
  if (length < 0 || static_cast<ULONG>(length) > size_) return E_INVALIDARG;
  actualLength_ = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::GetMediaType(HostMediaType** mediaType) {
  if (!mediaType) return E_POINTER;
  *mediaType = nullptr;
  return S_FALSE;  // the type has not changed
}

HRESULT STDMETHODCALLTYPE RecordedPacket::SetMediaType(HostMediaType*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE RecordedPacket::IsDiscontinuity() {
  return discontinuity_ ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::SetDiscontinuity(BOOL isDiscontinuity) {
  discontinuity_ = isDiscontinuity != FALSE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::GetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE RecordedPacket::SetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE RecordedPacket::GetProperties(DWORD size, BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  PacketProperties record = {};
  if (HasProperties()) {
    record = Properties();
  } else {
    record.cbData = sizeof(record);
    DWORD flags = 0;
    if (syncPoint_) flags |= kSampleSplicePoint;
    if (start_) flags |= kSampleTimeValid;
    if (stop_) flags |= kSampleStopValid;
    record.dwSampleFlags = flags;
    record.lActual = actualLength_;
    record.tStart = start_.value_or(0);
    record.tStop = stop_.value_or(0);
    record.pbBuffer = buffer_.data();
    record.cbBuffer = static_cast<LONG>(size_);
  }
  if (size != 0) std::memcpy(properties, &record, std::min<size_t>(size, sizeof(record)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  rawProperties_.assign(properties, properties + size);
  ++setPropertiesCalls_;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordedPacket::HostReserved() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE RecordedPacket::SetTrackIndex(ULONG stream) {
  trackIndex_ = stream;
  return S_OK;
}

std::vector<uint8_t> RecordedPacket::Contents(size_t count) const {
  count = std::min<size_t>(count, size_);
  return std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + count);
}

bool RecordedPacket::GuardIntact() const noexcept {
  return std::all_of(buffer_.begin() + size_, buffer_.end(),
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
  const size_t number = log_.size();
  bool makePacket = true;
  if (!packet) {
    call.result = E_POINTER;
    makePacket = false;
  } else if (failAlways_ || failures_.count(number)) {
    const Failure failure = failAlways_ ? *failAlways_ : failures_[number];
    call.result = failure.code;
    makePacket = failure.stillReturnPacket;
  } else if (size > sizeLimit_) {
    call.result = E_OUTOFMEMORY;
    makePacket = false;
  }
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

void RecordingAllocator::ResetLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

}  // namespace refhost
