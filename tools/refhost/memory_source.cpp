/*
 * Serves reads from a fixed byte vector: ReadAt sorts out hints and bad pointers, CopyFromBytes
 * clamps and copies, and each call with a length pointer is counted.
 */
#include "refhost/memory_source.h"

#include <cstring>
#include <utility>

namespace refhost {

ULONG CopyFromBytes(const std::vector<uint8_t>& bytes, ULONGLONG position, void* destination,
                    ULONG wanted) noexcept {
  // Must precede the subtraction, which would wrap for a position past the end.
  if (position >= bytes.size() || wanted == 0) return 0;
  const ULONGLONG available = bytes.size() - position;
  // With 10 bytes, position 8 and wanted 4, available is 2, so 2 are copied.
  const ULONG count = available < wanted ? static_cast<ULONG>(available) : wanted;
  std::memcpy(destination, bytes.data() + position, count);
  return count;
}

ComPtr<MemoryByteSource> MemoryByteSource::Create(std::vector<uint8_t> bytes) {
  ComPtr<MemoryByteSource> source;
  // The object starts with one reference, which Attach takes over without adding another.
  source.Attach(new MemoryByteSource(std::move(bytes)));
  return source;
}

HRESULT STDMETHODCALLTYPE MemoryByteSource::ReadAt(ULONGLONG position, void* destination,
                                                   ULONG* length) {
  if (!length) return E_POINTER;
  // Decided before *length, both request and result, is overwritten.
  const bool hint = destination == nullptr && *length == 0;
  if (!destination && !hint) {
    *length = 0;
    counters_.Count(false, 0);
    return E_POINTER;
  }
  *length = hint ? 0 : CopyFromBytes(bytes_, position, destination, *length);
  counters_.Count(hint, *length);
  return S_OK;
}

}  // namespace refhost
