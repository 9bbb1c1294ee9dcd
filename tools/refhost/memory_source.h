// An IByteSource over bytes held in memory, answering as a host does: a read past the end
// delivers what there is (0 at the end) with S_OK, and a read-ahead hint delivers nothing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"
#include "refhost/read_counters.h"

namespace refhost {

// Copies what bytes[position, position + wanted) holds into destination and returns the count
// copied: fewer than wanted past the end, 0 from the end on.
ULONG CopyFromBytes(const std::vector<uint8_t>& bytes, ULONGLONG position, void* destination,
                    ULONG wanted) noexcept;

class MemoryByteSource final : public ComObject<IByteSource, IID_IByteSource> {
 public:
  static ComPtr<MemoryByteSource> Create(std::vector<uint8_t> bytes);

  // Thread-safe: the bytes never change after construction.
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

  const std::vector<uint8_t>& Data() const noexcept { return bytes_; }
  ULONGLONG Size() const noexcept { return bytes_.size(); }
  const ReadCounters& Counters() const noexcept { return counters_; }
  ReadCounters& Counters() noexcept { return counters_; }

 private:
  explicit MemoryByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<uint8_t> bytes_;
  ReadCounters counters_;
};

}  // namespace refhost
