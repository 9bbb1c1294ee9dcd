// A reference-counted, fixed-size byte buffer in one heap block: count, size, bytes.
// A null holder reads as size 0. Filled once by its creator, only read afterwards.
#pragma once

#include <cstdint>

#include "platform/win.h"

class SharedBuffer {
 public:
  SharedBuffer() noexcept = default;
  SharedBuffer(const SharedBuffer& other) noexcept;
  SharedBuffer(SharedBuffer&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedBuffer& operator=(const SharedBuffer& other) noexcept;
  SharedBuffer& operator=(SharedBuffer&& other) noexcept;
  ~SharedBuffer() { Reset(); }

  // A buffer of size bytes, left for the caller to fill, with one zero byte after them so
  // that text in it is always terminated; a null holder when the block cannot be had.
  static SharedBuffer Create(uint32_t size) noexcept;
  static SharedBuffer CopyOf(const uint8_t* bytes, uint32_t size) noexcept;

  void Reset() noexcept;
  bool IsNull() const noexcept { return block_ == nullptr; }
  uint32_t Size() const noexcept;
  uint8_t* Data() noexcept;
  const uint8_t* Data() const noexcept;

 private:
  struct Block {
    LONG volatile references;
    uint32_t size;
    // The data bytes follow.
  };
  Block* block_ = nullptr;
};
