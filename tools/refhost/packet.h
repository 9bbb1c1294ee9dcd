// The host's packet as both reference allocators hand it out: the sample's state and every
// method of the packet interface but IUnknown's. The state is one properties record that
// SetProperties and the single setters change alike, as a DirectShow sample's are; the buffer
// stays the packet's own whatever a caller passes. Where the buffer comes from and what
// becomes of the packet when its last reference goes are the allocator's: RecordedPacket
// and PooledPacket derive from this class through ComObject.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

namespace refhost {

class Packet : public IPacketSample {
 public:
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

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

  // What a host reads back without the interface: the sample as GetProperties reports it.
  const PacketProperties& State() const noexcept { return state_; }
  // The size the parser asked of the allocator.
  ULONG RequestedSize() const noexcept { return size_; }
  const uint8_t* Data() const noexcept { return buffer_; }
  bool HasTrackIndex() const noexcept { return hasTrack_; }
  ULONG TrackIndex() const noexcept { return track_; }

 protected:
  Packet() = default;
  ~Packet() = default;
  // Makes this a new packet of size bytes over buffer, which the caller keeps: no times, no
  // flags, all of it valid, no track index.
  void Begin(uint8_t* buffer, ULONG size) noexcept;

 private:
  uint8_t* buffer_ = nullptr;
  ULONG size_ = 0;
  PacketProperties state_ = {};
  bool hasTrack_ = false;
  ULONG track_ = 0;
};

}  // namespace refhost
