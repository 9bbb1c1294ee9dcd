// The writer's side of Output: bytes gathered into one large block and handed on when it is
// full, so that Output sees few, large, sequential writes whatever the sizes of the chunks. A
// full block goes to Output from a thread of its own (BlockHandoff) while the writer fills a
// second one; the last block, short, is written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/block_handoff.h"
#include "repair/repair.h"

namespace repair {

class OutputBuffer {
 public:
  // As large as the blocks avirepair's file writes: it hands a write this large to the system
  // as it is, without a copy into its own block. Two of them are held while a large output is
  // written.
  static constexpr size_t kBlockSize = size_t{2} << 20;

  explicit OutputBuffer(Output& output, size_t blockSize = kBlockSize);
  // Waits for a block still being written: Output reads it until then.
  ~OutputBuffer() = default;

  // Each false once a write of Output failed; Error() then says why.
  bool Append(const void* data, size_t size);
  bool AppendLE16(uint16_t v);
  bool AppendLE32(uint32_t v);
  bool AppendLE64(uint64_t v);
  bool AppendZeros(size_t count);
  // Room for up to wanted bytes at the end of the block, for a read straight into it: the
  // pointer and in *room how many (at least 1); Commit then takes the bytes filled.
  uint8_t* Room(size_t wanted, size_t* room);
  bool Commit(size_t filled);
  // Hands the rest to Output and waits until all of it is written.
  bool Flush();
  // Waits for the block being written; false once a write failed. A failure after the writer
  // stopped for a reason of its own is told by Error(): it came first in the output.
  bool Settle();

  uint64_t Written() const noexcept { return written_; }  // appended, flushed or not
  bool Failed() const noexcept { return failed_; }
  const std::string& Error() const noexcept { return error_; }

 private:
  // Sends the full block to Output and goes on in the other one.
  bool HandOn();
  void Fail(const std::string& error);

  Output& output_;
  const size_t blockSize_;
  std::vector<uint8_t> spare_;  // the other block, made at the first hand-off
  std::vector<uint8_t> block_;  // the one being filled
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
  std::string error_;
  // Last: destroyed first, it waits for the block out while both blocks still stand.
  BlockHandoff handoff_;
};

}  // namespace repair
