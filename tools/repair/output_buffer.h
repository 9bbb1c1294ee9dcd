// The writer's side of Output: bytes gathered into one large block and handed on when it is
// full, so that Output sees few, large, sequential writes whatever the sizes of the chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/repair.h"

namespace repair {

class OutputBuffer {
 public:
  // As large as the blocks avirepair's file writes: it hands a write this large to the system
  // as it is, without a copy into its own block.
  static constexpr size_t kBlockSize = size_t{4} << 20;

  explicit OutputBuffer(Output& output, size_t blockSize = kBlockSize);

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
  // Hands the rest to Output.
  bool Flush();

  uint64_t Written() const noexcept { return written_; }  // appended, flushed or not
  const std::string& Error() const noexcept { return error_; }

 private:
  Output& output_;
  std::vector<uint8_t> block_;
  size_t used_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace repair
