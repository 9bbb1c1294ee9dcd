// The buffered sequential reader through which all header and index parsing reads the file.
// One 2048-byte buffer; moving the position never reads, so skipping a chunk's body costs
// no source call.
#pragma once

#include <cstdint>

#include "host/host_interfaces.h"

class ChunkReader {
 public:
  static constexpr uint32_t kBufferSize = 2048;

  // No reference is taken: the parser holds the source. A null source detaches.
  void Attach(IByteSource* source, uint64_t base) noexcept;

  uint64_t Position() const noexcept { return bufferStart_ + cursor_; }
  // The next byte, or -1 when none can be had.
  int ReadByte() noexcept;
  // 0 when fewer than four bytes can be had; the bytes that did arrive stay consumed.
  uint32_t ReadLE32() noexcept;
  void SkipBytes(uint64_t count) noexcept;
  void SetPosition(uint64_t target) noexcept;
  // True when all count bytes were delivered. What the buffer holds is copied; the rest comes
  // from one source call straight into destination. A negative count delivers nothing.
  [[nodiscard]] bool ReadBlock(void* destination, int32_t count) noexcept;
  // RIFF chunks are padded to even lengths counted from the base, not from position 0.
  void AlignToWord() noexcept;

 private:
  [[nodiscard]] bool Refill() noexcept;

  uint8_t buffer_[kBufferSize] = {};
  uint64_t bufferStart_ = 0;
  uint32_t cursor_ = 0;
  ULONG validLength_ = 0;  // also the refill's length argument
  IByteSource* source_ = nullptr;
  uint64_t base_ = 0;
};
