// A block of scratch bytes, allocated on first use and never cleared: the check of a small file
// then touches only the bytes it reads, not a fresh block of zeroed pages per reader. Where a
// thread checks many files in a row, a ScratchPool on that thread keeps the blocks one check
// frees for the next: many files checked at once on many threads otherwise spend their time in
// the kernel, mapping, faulting in and unmapping pages for every file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace filecheck {

// The blocks a thread's checks hand on to its next, for as long as the pool lives; installed
// for its thread by being constructed there, and removed (its blocks freed) by its destruction,
// before the thread ends. Only a pointer is thread-local: nothing is left for the thread's exit
// to destroy.
class ScratchPool {
 public:
  ScratchPool() noexcept : previous_(current_) { current_ = this; }
  ~ScratchPool() { current_ = previous_; }
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;

  static ScratchPool* Current() noexcept { return current_; }

  // A kept block of size bytes, or null.
  std::unique_ptr<uint8_t[]> Take(uint32_t size) noexcept {
    for (size_t i = count_; i-- > 0;) {
      if (sizes_[i] != size) continue;
      std::unique_ptr<uint8_t[]> block = std::move(blocks_[i]);
      blocks_[i] = std::move(blocks_[count_ - 1]);
      sizes_[i] = sizes_[count_ - 1];
      --count_;
      return block;
    }
    return nullptr;
  }
  // Keeps block for the next check, or frees it when the pool is full.
  void Give(std::unique_ptr<uint8_t[]> block, uint32_t size) noexcept {
    if (count_ == kKept) return;
    blocks_[count_] = std::move(block);
    sizes_[count_] = size;
    ++count_;
  }

 private:
  // A check holds three blocks at most: the reader's and the walk's two.
  static constexpr size_t kKept = 3;
  static inline thread_local ScratchPool* current_ = nullptr;

  std::unique_ptr<uint8_t[]> blocks_[kKept];
  uint32_t sizes_[kKept] = {};
  size_t count_ = 0;
  ScratchPool* previous_;
};

template <uint32_t kBytes>
class ScratchBlock {
 public:
  ScratchBlock() = default;
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  ~ScratchBlock() {
    if (!bytes_) return;
    if (ScratchPool* pool = ScratchPool::Current()) pool->Give(std::move(bytes_), kBytes);
  }

  static constexpr uint32_t size() noexcept { return kBytes; }
  uint8_t* data() {
    if (!bytes_) {
      if (ScratchPool* pool = ScratchPool::Current()) bytes_ = pool->Take(kBytes);
      if (!bytes_) bytes_.reset(new uint8_t[kBytes]);
    }
    return bytes_.get();
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace filecheck
