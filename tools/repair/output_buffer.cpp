/*
 * Gathers bytes of many sizes into blocks and passes full ones to the output in order. The append
 * methods all go through Room and Commit, which hand a block on as it fills; Flush must end the
 * writing, or a short last block stays behind. The first failure seen is kept, and later writes
 * are refused.
 */
#include "repair/output_buffer.h"

#include <cstring>

namespace repair {

// A block size of 0 becomes 1, so Room can always offer a byte and the append loops advance.
OutputBuffer::OutputBuffer(Output& output, size_t blockSize)
    : output_(output),
      blockSize_(blockSize > 0 ? blockSize : 1),
      block_(blockSize_),
      handoff_(output) {}

void OutputBuffer::Fail(const std::string& error) {
  failed_ = true;
  error_ = error.empty() ? "the output could not be written" : error;
}

bool OutputBuffer::Settle() {
  if (failed_) return false;
  std::string error;
  if (!handoff_.Wait(&error)) {
    Fail(error);
    return false;
  }
  return true;
}

bool OutputBuffer::HandOn() {
  if (failed_) return false;
  std::string error;
  if (!handoff_.Send(block_.data(), used_, &error)) {
    Fail(error);
    return false;
  }
  // The block sent stays as it is until the next hand-off returns: the other one is filled.
  if (spare_.empty()) spare_.resize(blockSize_);
  // Swapping vectors exchanges their storage without moving bytes, so the pointer given to Send
  // stays valid.
  block_.swap(spare_);
  used_ = 0;
  return true;
}

bool OutputBuffer::Flush() {
  // This write bypasses the handoff, so the block before it must be finished first to keep the
  // order.
  if (!Settle()) return false;
  if (used_ == 0) return true;
  std::string error;
  if (!output_.Write(block_.data(), used_, &error)) {
    Fail(error);
    return false;
  }
  used_ = 0;
  return true;
}

bool OutputBuffer::Append(const void* data, size_t size) {
  const uint8_t* from = static_cast<const uint8_t*>(data);
  while (size > 0) {
    size_t room = 0;
    // With 5 of 8 bytes used, appending 10 copies 3, hands the block on, then copies 7.
    uint8_t* to = Room(size, &room);
    if (!to) return false;
    std::memcpy(to, from, room);
    from += room;
    size -= room;
    if (!Commit(room)) return false;
  }
  return !failed_;
}

bool OutputBuffer::AppendLE16(uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Append(bytes, sizeof(bytes));
}

bool OutputBuffer::AppendLE32(uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return Append(bytes, sizeof(bytes));
}

bool OutputBuffer::AppendLE64(uint64_t v) {
  return AppendLE32(static_cast<uint32_t>(v)) && AppendLE32(static_cast<uint32_t>(v >> 32));
}

bool OutputBuffer::AppendZeros(size_t count) {
  while (count > 0) {
    size_t room = 0;
    uint8_t* to = Room(count, &room);
    if (!to) return false;
    std::memset(to, 0, room);
    count -= room;
    if (!Commit(room)) return false;
  }
  return !failed_;
}

uint8_t* OutputBuffer::Room(size_t wanted, size_t* room) {
  if (failed_) return nullptr;
  if (used_ == block_.size() && !HandOn()) return nullptr;
  const size_t free = block_.size() - used_;
  *room = wanted < free ? wanted : free;
  return block_.data() + used_;
}

bool OutputBuffer::Commit(size_t filled) {
  used_ += filled;
  written_ += filled;
  if (used_ == block_.size()) return HandOn();
  return !failed_;
}

}  // namespace repair
