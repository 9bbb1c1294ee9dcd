#include "bench_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bench {

// --- LeanPacket

HRESULT STDMETHODCALLTYPE LeanPacket::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPacketSample)) {
    *out = static_cast<IPacketSample*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LeanPacket::Release() {
  const ULONG left = --references_;
  if (left == 0) owner_->Recycle(this);
  return left;
}

HRESULT STDMETHODCALLTYPE LeanPacket::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_.data();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::GetTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  *start = record_.tStart;
  *end = record_.tStop;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::SetTime(LONGLONG* start, LONGLONG* end) {
  record_.tStart = start ? *start : 0;
  record_.tStop = end ? *end : 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::IsSyncPoint() {
  return record_.dwSampleFlags & kSampleSplicePoint ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE LeanPacket::SetSyncPoint(BOOL isSyncPoint) {
  record_.dwSampleFlags = isSyncPoint ? record_.dwSampleFlags | kSampleSplicePoint
                                      : record_.dwSampleFlags & ~DWORD{kSampleSplicePoint};
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::SetActualDataLength(LONG length) {
  if (length < 0 || static_cast<ULONG>(length) > size_) return E_INVALIDARG;
  record_.lActual = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::GetMediaType(HostMediaType** mediaType) {
  if (!mediaType) return E_POINTER;
  *mediaType = nullptr;
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE LeanPacket::GetProperties(DWORD size, BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  std::memcpy(properties, &record_, std::min<size_t>(size, sizeof(record_)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::SetProperties(DWORD size, const BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  std::memcpy(&record_, properties, std::min<size_t>(size, sizeof(record_)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE LeanPacket::SetTrackIndex(ULONG track) {
  track_ = track;
  return S_OK;
}

// --- LeanAllocator

ComPtr<LeanAllocator> LeanAllocator::Create() {
  ComPtr<LeanAllocator> allocator;
  allocator.Attach(new LeanAllocator());
  return allocator;
}

LeanAllocator::~LeanAllocator() {
  while (idle_) {
    LeanPacket* next = idle_->nextIdle_;
    delete idle_;
    idle_ = next;
  }
}

HRESULT STDMETHODCALLTYPE LeanAllocator::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPacketAllocator)) {
    *out = static_cast<IPacketAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LeanAllocator::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE LeanAllocator::AllocatePacket(ULONG, ULONG size, IPacketSample** packet) {
  if (!packet) return E_POINTER;
  *packet = nullptr;
  if (size > kSizeLimit) return E_OUTOFMEMORY;
  LeanPacket* p = idle_;
  if (p) {
    idle_ = p->nextIdle_;
  } else {
    p = new LeanPacket();
  }
  // Never an empty buffer: a null pointer from GetPointer reads as a failure.
  if (p->buffer_.size() < size || p->buffer_.empty()) p->buffer_.resize(std::max<ULONG>(size, 1));
  p->owner_ = this;
  p->size_ = size;
  p->references_ = 1;
  p->record_ = {};
  p->track_ = 0;
  // A packet holds its allocator, as a host's packets do.
  AddRef();
  *packet = p;
  return S_OK;
}

void LeanAllocator::Recycle(LeanPacket* packet) noexcept {
  packet->nextIdle_ = idle_;
  idle_ = packet;
  Release();
}

// --- ReadAheadFileSource

ComPtr<ReadAheadFileSource> ReadAheadFileSource::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  ComPtr<ReadAheadFileSource> source;
  source.Attach(new ReadAheadFileSource(fd));
  return source;
}

ReadAheadFileSource::~ReadAheadFileSource() { ::close(fd_); }

HRESULT STDMETHODCALLTYPE ReadAheadFileSource::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IByteSource)) {
    *out = static_cast<IByteSource*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ReadAheadFileSource::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

bool ReadAheadFileSource::ReadFully(uint64_t position, uint8_t* destination, ULONG count,
                                    ULONG* delivered) noexcept {
  *delivered = 0;
  while (*delivered < count) {
    ++preads_;
    const ssize_t got = ::pread(fd_, destination + *delivered, count - *delivered,
                                static_cast<off_t>(position + *delivered));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    *delivered += static_cast<ULONG>(got);
  }
  return true;
}

bool ReadAheadFileSource::Fill(uint64_t position) noexcept {
  windowStart_ = position;
  windowLength_ = 0;
  return ReadFully(position, window_.data(), kWindow, &windowLength_);
}

HRESULT STDMETHODCALLTYPE ReadAheadFileSource::ReadAt(ULONGLONG position, void* destination,
                                                      ULONG* length) {
  if (!length) return E_POINTER;
  ++calls_;
  const bool inWindow = position >= windowStart_ && position - windowStart_ < windowLength_;
  if (!destination) {
    if (*length != 0) return E_POINTER;
    // A hint: the bytes there are wanted soon.
    if (!inWindow && !Fill(position)) return E_FAIL;
    return S_OK;
  }
  const ULONG wanted = *length;
  if (inWindow && position - windowStart_ + wanted <= windowLength_) {
    std::memcpy(destination, window_.data() + (position - windowStart_), wanted);
    return S_OK;
  }
  if (wanted >= kDirect) {
    return ReadFully(position, static_cast<uint8_t*>(destination), wanted, length) ? S_OK : E_FAIL;
  }
  if (!Fill(position)) {
    *length = 0;
    return E_FAIL;
  }
  *length = std::min(wanted, windowLength_);
  std::memcpy(destination, window_.data(), *length);
  return S_OK;
}

// --- LeanMemorySource

ComPtr<LeanMemorySource> LeanMemorySource::Create(const std::vector<uint8_t>& bytes) {
  ComPtr<LeanMemorySource> source;
  source.Attach(new LeanMemorySource(bytes));
  return source;
}

HRESULT STDMETHODCALLTYPE LeanMemorySource::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IByteSource)) {
    *out = static_cast<IByteSource*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE LeanMemorySource::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE LeanMemorySource::ReadAt(ULONGLONG position, void* destination,
                                                   ULONG* length) {
  if (!length) return E_POINTER;
  if (!destination) return *length == 0 ? S_OK : E_POINTER;
  const uint64_t size = bytes_.size();
  const ULONG count =
      position >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(*length, size - position));
  std::memcpy(destination, bytes_.data() + position, count);
  *length = count;
  return S_OK;
}

}  // namespace bench
