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
  // What a jump reads: a chunk header and the first bytes that the payload tests look at. Many
  // jobs at once share the memory bus, so a header costs a page, not the chunk around it.
  static constexpr uint32_t kSmallBlockSize = 4u << 10;
  // A read that starts at most this far past the block's end goes on with a whole block: the
  // chunks between are short enough that one read costs less than a read per header.
  static constexpr uint32_t kOnwardsGap = 16u << 10;
  // A read this large that the block does not hold goes straight into the caller's bytes: a
  // scan through the file then copies each byte once, not into the block and again out of it.
  static constexpr uint32_t kDirectReadSize = 16u << 10;

  BlockReader(IByteSource* source, uint64_t fileSize);

  uint64_t FileSize() const noexcept { return fileSize_; }
  // count bytes at position, all of them or false (past the end, or the source failed).
  // count is at most kBlockSize.
  [[nodiscard]] bool Read(uint64_t position, void* out, uint32_t count) {
    if (count >= kDirectReadSize && !Holds(position, count)) {
      return ReadDirect(position, out, count);
    }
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
    if (count > 0 && Holds(position, count)) return block_.data() + (position - blockPosition_);
    return ViewOutside(position, count);
  }

 private:
  bool Holds(uint64_t position, uint32_t count) const noexcept {
    return position >= blockPosition_ && position - blockPosition_ <= blockLength_ &&
           blockLength_ - (position - blockPosition_) >= count;
  }
  // Read for bytes the block does not hold, from the source into out; the block stays as it is.
  [[nodiscard]] bool ReadDirect(uint64_t position, void* out, uint32_t count);
  // Asks the source for count bytes at position into out until it gives nothing; how many came,
  // or nothing when it failed.
  [[nodiscard]] bool ReadFromSource(uint64_t position, uint8_t* out, uint32_t count, uint32_t& got);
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
