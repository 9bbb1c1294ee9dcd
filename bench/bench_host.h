// The host side of the benchmark: a lean packet allocator whose packets are reused, and a
// file source that serves reads from a read-ahead window, as a host's buffered reader does.
// Both are for one thread, which is how the benchmark drives the parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host_interfaces.h"
#include "parser/com_ptr.h"

namespace bench {

class LeanAllocator;

// A packet whose buffer is kept and grown only for a larger request; it goes back to its
// allocator when its last reference goes.
class LeanPacket final : public IPacketSample {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(size_); }
  HRESULT STDMETHODCALLTYPE GetTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE SetTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL isSyncPoint) override;
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return record_.lActual; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  HRESULT STDMETHODCALLTYPE GetMediaType(HostMediaType** mediaType) override;
  HRESULT STDMETHODCALLTYPE SetMediaType(HostMediaType*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) override;
  HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) override;
  HRESULT STDMETHODCALLTYPE HostReserved() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTrackIndex(ULONG track) override;

  const PacketProperties& Record() const noexcept { return record_; }
  ULONG Track() const noexcept { return track_; }
  const uint8_t* Data() const noexcept { return buffer_.data(); }

 private:
  friend class LeanAllocator;
  LeanPacket() = default;
  ~LeanPacket() = default;

  ULONG references_ = 0;
  LeanAllocator* owner_ = nullptr;
  LeanPacket* nextIdle_ = nullptr;
  std::vector<uint8_t> buffer_;
  ULONG size_ = 0;
  PacketProperties record_ = {};
  ULONG track_ = 0;
};

class LeanAllocator final : public IPacketAllocator {
 public:
  // A damaged file can name a chunk of gigabytes; none of the benchmark's files does.
  static constexpr ULONG kSizeLimit = 256u << 20;

  static ComPtr<LeanAllocator> Create();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE AllocatePacket(ULONG allocContext, ULONG size,
                                           IPacketSample** packet) override;

 private:
  friend class LeanPacket;
  LeanAllocator() = default;
  ~LeanAllocator();
  void Recycle(LeanPacket* packet) noexcept;

  ULONG references_ = 1;
  LeanPacket* idle_ = nullptr;
};

// A file read with pread through a window of kWindow bytes: a read inside the window is a
// copy; a small read outside it, or a read-ahead hint outside it, refills the window from
// that position with one pread; a read of kDirect bytes or more goes straight to the file,
// since copying it twice would cost more than the call it saves.
class ReadAheadFileSource final : public IByteSource {
 public:
  static constexpr ULONG kWindow = 1u << 20;
  static constexpr ULONG kDirect = 32u << 10;

  // Null when the file cannot be opened.
  static ComPtr<ReadAheadFileSource> Open(const std::string& path);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

  // Source calls (hints included) and the preads they cost.
  uint64_t Calls() const noexcept { return calls_; }
  uint64_t Preads() const noexcept { return preads_; }

 private:
  explicit ReadAheadFileSource(int fd) : fd_(fd), window_(kWindow) {}
  ~ReadAheadFileSource();
  bool Fill(uint64_t position) noexcept;
  // Reads until count bytes arrived or the file ended; false on an I/O error.
  bool ReadFully(uint64_t position, uint8_t* destination, ULONG count, ULONG* delivered) noexcept;

  ULONG references_ = 1;
  const int fd_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  ULONG windowLength_ = 0;
  uint64_t calls_ = 0;
  uint64_t preads_ = 0;
};

// The file's bytes in memory, served without counting or locking: what is left of a
// ReadPacket loop over it is the parser's own cost, the packet's and one memcpy.
class LeanMemorySource final : public IByteSource {
 public:
  // The bytes must outlive the source.
  static ComPtr<LeanMemorySource> Create(const std::vector<uint8_t>& bytes);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

 private:
  explicit LeanMemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  ~LeanMemorySource() = default;

  ULONG references_ = 1;
  const std::vector<uint8_t>& bytes_;
};

}  // namespace bench
