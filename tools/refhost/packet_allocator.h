// An IPacketAllocator that records every request and hands out packets a test can inspect:
// buffers of exactly the size asked for with guard bytes after them, the properties record
// as the caller passed it, and the track index. Failures can be injected per call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace refhost {

// Counts shared by an allocator and its packets, so a packet may outlive its allocator.
struct PacketCounts {
  std::atomic<LONG> created{0};
  std::atomic<LONG> destroyed{0};
};

class RecordedPacket final : public ComObject<IPacketSample, IID_IPacketSample> {
 public:
  static constexpr size_t kGuardSize = 16;
  static constexpr uint8_t kGuardByte = 0xFD;

  // The packet behind a sample that a RecordingAllocator made; null for any other object.
  // No reference is taken: the caller's sample keeps it alive.
  static RecordedPacket* From(IPacketSample* sample);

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
  HRESULT STDMETHODCALLTYPE SetTrackIndex(ULONG stream) override;

  // What a test inspects.
  ULONG AllocContext() const noexcept { return allocContext_; }
  // The n-th packet its allocator made, counting from 0.
  size_t Serial() const noexcept { return serial_; }
  ULONG Size() const noexcept { return size_; }
  const uint8_t* Data() const noexcept { return buffer_.data(); }
  uint8_t* Data() noexcept { return buffer_.data(); }
  // The first count bytes of the buffer (all of it when count is larger).
  std::vector<uint8_t> Contents(size_t count) const;
  std::vector<uint8_t> Contents() const { return Contents(size_); }
  // False once anything wrote past the size asked for.
  bool GuardIntact() const noexcept;

  bool HasProperties() const noexcept { return setPropertiesCalls_ > 0; }
  int SetPropertiesCalls() const noexcept { return setPropertiesCalls_; }
  // The last record SetProperties got, as many bytes as the caller said it passed.
  const std::vector<uint8_t>& RawProperties() const noexcept { return rawProperties_; }
  // That record read as PacketProperties; bytes the caller did not pass read as zero.
  PacketProperties Properties() const noexcept;
  std::optional<ULONG> TrackIndex() const noexcept { return trackIndex_; }

  // What GetPointer returns from now on; a failure stores a null pointer.
  void SetGetPointerResult(HRESULT result) noexcept { getPointerResult_ = result; }

 private:
  friend class RecordingAllocator;
  RecordedPacket(ULONG allocContext, ULONG size, size_t serial,
                 std::shared_ptr<PacketCounts> counts);
  ~RecordedPacket() override;
  void* QueryExtra(REFIID iid) noexcept override;

  const ULONG allocContext_;
  const ULONG size_;
  const size_t serial_;
  const std::shared_ptr<PacketCounts> counts_;
  std::vector<uint8_t> buffer_;
  HRESULT getPointerResult_ = S_OK;
  std::optional<LONGLONG> start_;
  std::optional<LONGLONG> stop_;
  bool syncPoint_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  LONG actualLength_;
  int setPropertiesCalls_ = 0;
  std::vector<uint8_t> rawProperties_;
  std::optional<ULONG> trackIndex_;
};

struct AllocationCall {
  ULONG allocContext = 0;
  ULONG size = 0;
  HRESULT result = S_OK;
  bool returnedPacket = false;  // *packet was not null on return
};

class RecordingAllocator final : public ComObject<IPacketAllocator, IID_IPacketAllocator> {
 public:
  // Larger requests fail with E_OUTOFMEMORY unless SetSizeLimit says otherwise: a bogus size
  // from a damaged file must not take the test process down.
  static constexpr ULONG kDefaultSizeLimit = 256u << 20;

  static ComPtr<RecordingAllocator> Create();

  // Thread-safe.
  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG allocContext, ULONG size,
                                           IPacketSample** packet) override;

  // The script. Calls are numbered from 0; the numbering restarts with the log.
  // With stillReturnPacket the failing call hands out a packet all the same, which the
  // caller must release.
  void FailAtCall(size_t call, HRESULT code, bool stillReturnPacket = false);
  void FailEveryCall(HRESULT code, bool stillReturnPacket = false);
  // Packets made from now on answer GetPointer with result (S_OK: succeed).
  void SetGetPointerResult(HRESULT result);
  void SetSizeLimit(ULONG limit);
  void ClearScript();

  std::vector<AllocationCall> Calls() const;
  size_t CallCount() const;
  void ResetLog();

  // Packets made and not yet destroyed, by this allocator since its creation.
  LONG LivePackets() const noexcept { return counts_->created - counts_->destroyed; }
  LONG PacketsCreated() const noexcept { return counts_->created; }

 private:
  struct Failure {
    HRESULT code;
    bool stillReturnPacket;
  };
  RecordingAllocator() : counts_(std::make_shared<PacketCounts>()) {}

  const std::shared_ptr<PacketCounts> counts_;
  mutable std::mutex mutex_;
  std::map<size_t, Failure> failures_;
  std::optional<Failure> failAlways_;
  HRESULT getPointerResult_ = S_OK;
  ULONG sizeLimit_ = kDefaultSizeLimit;
  std::vector<AllocationCall> log_;
  size_t serial_ = 0;
};

}  // namespace refhost
