// Reads of an untrusted file through the host's byte source, a block at a time, so that the
// headers of many small chunks cost one source call. Every read is bounded by the file's size:
// a read that the file cannot satisfy whole fails here, not in each caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include "filecheck/scratch_block.h"
#include "host/host_interfaces.h"

namespace filecheck {

class BlockReader {
 public:
  static constexpr uint32_t kBlockSize = 256u << 10;
  static constexpr uint32_t kSmallBlockSize = 16u << 10;

  BlockReader(IByteSource* source, uint64_t fileSize);

  uint64_t FileSize() const noexcept { return fileSize_; }
  // count bytes at position, all of them or false (past the end, or the source failed).
  // count is at most kBlockSize.
  [[nodiscard]] bool Read(uint64_t position, void* out, uint32_t count);
  // The same bytes in the reader's own block, without a copy; null where Read fails. Valid
  // until the next Read or View.
  [[nodiscard]] const uint8_t* View(uint64_t position, uint32_t count);

 private:
  // Reads a block at position holding at least count bytes.
  [[nodiscard]] bool Fill(uint64_t position, uint32_t count);

  IByteSource* source_;
  uint64_t fileSize_;
  ScratchBlock<kBlockSize> block_;
  uint64_t blockPosition_ = 0;
  uint32_t blockLength_ = 0;
};

}  // namespace filecheck
