/*
 * Keeps a sample's flags, times and data length in one properties record, over a buffer that it
 * points to but does not own. A derived class calls Begin before handing the packet out; after
 * that the single setters edit fields of the record, SetProperties replaces it, and the getters
 * and GetProperties read from it. The track index is held beside the record, so SetProperties does
 * not touch it. Nothing here locks, so callers that share a packet between threads must order
 * their calls themselves.
 */
#include "refhost/packet.h"

#include <algorithm>
#include <cstring>

namespace refhost {

namespace {

// The flags of AM_SAMPLE2_PROPERTIES that the host header does not name.
constexpr DWORD kSampleDiscontinuity = 0x2;
constexpr DWORD kSamplePreroll = 0x4;
// DirectShow's code for a sample without times.
constexpr HRESULT kSampleTimeNotSet = static_cast<HRESULT>(0x80040249L);

// Changes the given bit and leaves the others: clearing 0x2 in 0x6 gives 0x4.
void SetFlag(DWORD& flags, DWORD flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

}  // namespace

// Starts from a zeroed record so that nothing of an earlier use shows through, which matters to
// PooledPacket, whose objects are handed out repeatedly. For a size of 100, both lActual and
// cbBuffer become 100.
void Packet::Begin(uint8_t* buffer, ULONG size) noexcept {
  buffer_ = buffer;
  size_ = size;
  state_ = {};
  state_.cbData = sizeof(state_);
  state_.lActual = static_cast<LONG>(size);
  state_.pbBuffer = buffer;
  state_.cbBuffer = static_cast<LONG>(size);
  hasTrack_ = false;
  track_ = 0;
}

HRESULT STDMETHODCALLTYPE Packet::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = buffer_;
  return S_OK;
}

LONG STDMETHODCALLTYPE Packet::GetSize() { return static_cast<LONG>(size_); }

HRESULT STDMETHODCALLTYPE Packet::GetTime(LONGLONG* start, LONGLONG* end) {
  if (!start || !end) return E_POINTER;
  if (!(state_.dwSampleFlags & kSampleTimeValid)) return kSampleTimeNotSet;
  *start = state_.tStart;
  // With a start but no stop, the end is reported as one unit after the start, and S_FALSE tells
  // the caller that it was made up: a start of 400 gives 400 and 401.
  if (!(state_.dwSampleFlags & kSampleStopValid)) {
    *end = state_.tStart + 1;
    return S_FALSE;
  }
  *end = state_.tStop;
  return S_OK;
}

// A stop counts only together with a start: a null start clears both flags and zeroes both times,
// even when end is given.
HRESULT STDMETHODCALLTYPE Packet::SetTime(LONGLONG* start, LONGLONG* end) {
  SetFlag(state_.dwSampleFlags, kSampleTimeValid, start != nullptr);
  SetFlag(state_.dwSampleFlags, kSampleStopValid, start != nullptr && end != nullptr);
  state_.tStart = start ? *start : 0;
  state_.tStop = start && end ? *end : 0;
  return S_OK;
}

// The answer is S_OK for yes and S_FALSE for no. Both are success codes, so callers must compare
// with S_OK; SUCCEEDED cannot tell them apart.
HRESULT STDMETHODCALLTYPE Packet::IsSyncPoint() {
  return state_.dwSampleFlags & kSampleSplicePoint ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE Packet::SetSyncPoint(BOOL isSyncPoint) {
  SetFlag(state_.dwSampleFlags, kSampleSplicePoint, isSyncPoint != FALSE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Packet::IsPreroll() {
  return state_.dwSampleFlags & kSamplePreroll ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE Packet::SetPreroll(BOOL isPreroll) {
  SetFlag(state_.dwSampleFlags, kSamplePreroll, isPreroll != FALSE);
  return S_OK;
}

LONG STDMETHODCALLTYPE Packet::GetActualDataLength() { return state_.lActual; }

HRESULT STDMETHODCALLTYPE Packet::SetActualDataLength(LONG length) {
  // With a size of 100, a length of 100 is accepted, while 101 and -1 are refused and leave the
  // old length in place.
  if (length < 0 || static_cast<ULONG>(length) > size_) return E_INVALIDARG;
  state_.lActual = length;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Packet::GetMediaType(HostMediaType** mediaType) {
  if (!mediaType) return E_POINTER;
  *mediaType = nullptr;
  return S_FALSE;  // the type has not changed
}

HRESULT STDMETHODCALLTYPE Packet::SetMediaType(HostMediaType*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE Packet::IsDiscontinuity() {
  return state_.dwSampleFlags & kSampleDiscontinuity ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE Packet::SetDiscontinuity(BOOL isDiscontinuity) {
  SetFlag(state_.dwSampleFlags, kSampleDiscontinuity, isDiscontinuity != FALSE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Packet::GetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE Packet::SetMediaTime(LONGLONG*, LONGLONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE Packet::GetProperties(DWORD size, BYTE* properties) {
  if (!properties && size != 0) return E_POINTER;
  // Copies the smaller of the two sizes, so a short caller gets a prefix of the record and the
  // tail of an oversized buffer is left as it was.
  if (size != 0) std::memcpy(properties, &state_, std::min<size_t>(size, sizeof(state_)));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Packet::SetProperties(DWORD size, const BYTE* properties) {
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

HRESULT STDMETHODCALLTYPE Packet::HostReserved() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE Packet::SetTrackIndex(ULONG track) {
  hasTrack_ = true;
  track_ = track;
  return S_OK;
}

}  // namespace refhost
