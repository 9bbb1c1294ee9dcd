// The benchmark's one host object of its own: a memory source without counters or locks, for
// the parser's own cost per packet. Everything else comes from refhost, as aviprobe's does.
#pragma once

#include <cstdint>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/com_object.h"

namespace bench {

// The file's bytes in memory, served without counting or locking: what is left of a
// ReadPacket loop over it is the parser's own cost, the packet's and one memcpy. Unlike
// refhost::MemoryByteSource it counts nothing and serves bytes it does not own.
class LeanMemorySource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  // The bytes must outlive the source.
  static ComPtr<LeanMemorySource> Create(const std::vector<uint8_t>& bytes);

  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override;

 private:
  explicit LeanMemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  const std::vector<uint8_t>& bytes_;
};

}  // namespace bench
