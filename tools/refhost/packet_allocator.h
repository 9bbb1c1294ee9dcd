// An IPacketAllocator that records every request and hands out packets a test can inspect:
// buffers of exactly the size asked for with guard bytes after them, the properties record
// as the caller passed it besides the sample's state, and the track index. Failures can be
// injected per call.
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
#include "refhost/packet.h"

namespace refhost {

// Counts shared by an allocator and its packets, so a packet may outlive its allocator.
struct PacketCounts {
  std::atomic<LONG> created{0};
  std::atomic<LONG> destroyed{0};
};

// A packet whose buffer is exactly the size asked for with guard bytes after it, which also
// keeps every record SetProperties was given, as the caller passed it.
class RecordedPacket final : public ComObject<IPacketSample, IID_IPacketSample, Packet> {
 public:
  static constexpr size_t kGuardSize = 16;
  static constexpr uint8_t kGuardByte = 0xFD;

  // The packet behind a sample that a RecordingAllocator made; null for any other object.
  // No reference is taken: the caller's sample keeps it alive.
  static RecordedPacket* From(IPacketSample* sample);

  // What the script makes of GetPointer; SetProperties also records the record.
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;

  // What a test inspects.
  ULONG AllocContext() const noexcept { return allocContext_; }
  // The n-th packet its allocator made, counting from 0.
  size_t Serial() const noexcept { return serial_; }
  // The first count bytes of the buffer (all of it when count is larger).
  std::vector<uint8_t> Contents(size_t count) const;
  std::vector<uint8_t> Contents() const { return Contents(RequestedSize()); }
  // False once anything wrote past the size asked for.
  bool GuardIntact() const noexcept;

  bool HasProperties() const noexcept { return setPropertiesCalls_ > 0; }
  int SetPropertiesCalls() const noexcept { return setPropertiesCalls_; }
  // The last record SetProperties got, as many bytes as the caller said it passed.
  const std::vector<uint8_t>& RawProperties() const noexcept { return rawProperties_; }
  // That record read as PacketProperties, the caller's buffer fields included; bytes the
  // caller did not pass read as zero. State() is the sample it made.
  PacketProperties Properties() const noexcept;

  // What GetPointer returns from now on; a failure stores a null pointer.
  void SetGetPointerResult(HRESULT result) noexcept { getPointerResult_ = result; }

 private:
  friend class RecordingAllocator;
  RecordedPacket(ULONG allocContext, ULONG size, size_t serial,
                 std::shared_ptr<PacketCounts> counts);
  ~RecordedPacket() override;
  void* QueryExtra(REFIID iid) noexcept override;

  const ULONG allocContext_;
  const size_t serial_;
  const std::shared_ptr<PacketCounts> counts_;
  std::vector<uint8_t> buffer_;
  HRESULT getPointerResult_ = S_OK;
  int setPropertiesCalls_ = 0;
  std::vector<uint8_t> rawProperties_;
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
