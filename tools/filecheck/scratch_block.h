// A block of scratch bytes, allocated on first use and never cleared: the check of a small file
// then touches only the bytes it reads, not a fresh block of zeroed pages per reader. A freed
// block waits on its thread for the next file that thread checks: many files checked at once
// on many threads otherwise spend their time in the kernel, mapping, faulting in and unmapping
// pages for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace filecheck {

template <uint32_t kBytes>
class ScratchBlock {
 public:
  ScratchBlock() = default;
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ~ScratchBlock() {
    if (!bytes_) return;
    Spare& spare = Spares();
    if (spare.count < Spare::kKept) spare.blocks[spare.count++] = std::move(bytes_);
  }

  static constexpr uint32_t size() noexcept { return kBytes; }
  uint8_t* data() {
    if (!bytes_) {
      Spare& spare = Spares();
      if (spare.count > 0) {
        bytes_ = std::move(spare.blocks[--spare.count]);
      } else {
        bytes_.reset(new uint8_t[kBytes]);
      }
    }
    return bytes_.get();
  }

 private:
  // A check holds four blocks at most: the reader's, the walk's two and the payload scan's.
  struct Spare {
    static constexpr size_t kKept = 4;
    std::unique_ptr<uint8_t[]> blocks[kKept];
    size_t count = 0;
  };
  static Spare& Spares() {
    thread_local Spare spare;
    return spare;
  }

  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace filecheck
