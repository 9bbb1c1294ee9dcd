/*
 * Keeps bytes in one heap block, a header with reference count and size followed by the data,
 * which copies share and the last holder frees. A failed allocation yields a null holder, so the
 * result of Create needs an IsNull test, as in CopyOf.
 */
#include "parsed/shared_buffer.h"

#include <cstring>

#include "platform/heap.h"

SharedBuffer::SharedBuffer(const SharedBuffer& other) noexcept : block_(other.block_) {
  if (block_) InterlockedIncrement(&block_->references);
}

SharedBuffer& SharedBuffer::operator=(const SharedBuffer& other) noexcept {
  Block* fresh = other.block_;
  // Counted before Reset, so that self-assignment takes a sole reference from 1 to 2 and back
  // instead of freeing the block.
  if (fresh) InterlockedIncrement(&fresh->references);
  Reset();
  block_ = fresh;
  return *this;
}

SharedBuffer& SharedBuffer::operator=(SharedBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}

SharedBuffer SharedBuffer::Create(uint32_t size) noexcept {
  SharedBuffer holder;
  // Summed in 64 bits, so a size near the 32-bit limit cannot wrap; the extra byte holds a
  // terminating zero that Size leaves out.
  const uint64_t bytes = uint64_t{sizeof(Block)} + size + 1;
  if (bytes > SIZE_MAX) return holder;
  void* memory = platform::Allocate(static_cast<size_t>(bytes));
  if (!memory) return holder;
  Block* block = static_cast<Block*>(memory);
  block->references = 1;
  block->size = size;
  reinterpret_cast<uint8_t*>(block + 1)[size] = 0;
  holder.block_ = block;
  return holder;
}

SharedBuffer SharedBuffer::CopyOf(const uint8_t* bytes, uint32_t size) noexcept {
  SharedBuffer holder = Create(size);
  if (!holder.IsNull() && size > 0) std::memcpy(holder.Data(), bytes, size);
  return holder;
}

void SharedBuffer::Reset() noexcept {
  Block* block = block_;
  block_ = nullptr;
  if (block && InterlockedDecrement(&block->references) == 0) platform::Free(block);
}

uint32_t SharedBuffer::Size() const noexcept { return block_ ? block_->size : 0; }

uint8_t* SharedBuffer::Data() noexcept {
  return block_ ? reinterpret_cast<uint8_t*>(block_ + 1) : nullptr;
}

const uint8_t* SharedBuffer::Data() const noexcept {
  return block_ ? reinterpret_cast<const uint8_t*>(block_ + 1) : nullptr;
}
