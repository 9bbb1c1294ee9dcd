// Reads of an untrusted file through the host's byte source, a block at a time, so that the
// headers of many small chunks cost one source call. Every read is bounded by the file's size:
// a read that the file cannot satisfy whole fails here, not in each caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
  [[nodiscard]] bool Read(uint64_t position, void* out, uint32_t count) {
    const uint8_t* bytes = View(position, count);
    if (!bytes) return false;
    if (count > 0) std::memcpy(out, bytes, count);
    return true;
  }
  // The same bytes in the reader's own block, without a copy; null where Read fails. Valid
  // until the next Read or View. Inline for the bytes the block holds: the walk asks for each
  // chunk header of the file.
  [[nodiscard]] const uint8_t* View(uint64_t position, uint32_t count) {
    // The block lies inside the file, and holds at most kBlockSize bytes: whatever it holds
    // passes the bounds.
    if (count > 0 && position >= blockPosition_ && position - blockPosition_ <= blockLength_ &&
        blockLength_ - (position - blockPosition_) >= count) {
      return block_.data() + (position - blockPosition_);
    }
    return ViewOutside(position, count);
  }

 private:
  // View for bytes the block does not hold, and for no bytes.
  [[nodiscard]] const uint8_t* ViewOutside(uint64_t position, uint32_t count);
  // Reads a block at position holding at least count bytes.
  [[nodiscard]] bool Fill(uint64_t position, uint32_t count);

  IByteSource* source_;
  uint64_t fileSize_;
  ScratchBlock<kBlockSize> block_;
  uint64_t blockPosition_ = 0;
  uint32_t blockLength_ = 0;
};

}  // namespace filecheck
