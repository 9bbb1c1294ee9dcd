/*
 * Reads a byte source forward through one buffer. The next byte sits at cursor_ in the buffer and
 * at bufferStart_ + cursor_ in the source, and cursor_ never passes validLength_. Moves that leave
 * the buffered bytes just empty the buffer, and the next ReadByte then calls Refill.
 */
#include "reader/chunk_reader.h"

#include <cstring>

void ChunkReader::Attach(IByteSource* source, uint64_t base) noexcept {
  source_ = source;
  base_ = base;
}

bool ChunkReader::Refill() noexcept {
  // Folding cursor_ into the start keeps Position() unchanged, even when the read fails.
  bufferStart_ += cursor_;
  cursor_ = 0;
  validLength_ = kBufferSize;
  if (!source_ || FAILED(source_->ReadAt(bufferStart_, buffer_, &validLength_))) validLength_ = 0;
  // The source is trusted not to report more than it was asked for; keep the invariant anyway.
  if (validLength_ > kBufferSize) validLength_ = kBufferSize;
  return validLength_ > 0;
}

int ChunkReader::ReadByte() noexcept {
  if (cursor_ < validLength_ || Refill()) return buffer_[cursor_++];
  return -1;
}

uint32_t ChunkReader::ReadLE32() noexcept {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = ReadByte();
    if (b < 0) return 0;
    value |= static_cast<uint32_t>(b) << (8 * i);
  }
  return value;
}

void ChunkReader::SkipBytes(uint64_t count) noexcept {
  const uint32_t available = validLength_ - cursor_;
  if (count < available) {
    cursor_ += static_cast<uint32_t>(count);
    return;
  }
  bufferStart_ += cursor_ + count;
  cursor_ = validLength_ = 0;
}

void ChunkReader::SetPosition(uint64_t target) noexcept {
  // Only a forward move inside the buffered bytes keeps them.
  if (Position() <= target && target - bufferStart_ < validLength_) {
    cursor_ = static_cast<uint32_t>(target - bufferStart_);
    return;
  }
  bufferStart_ = target;
  cursor_ = validLength_ = 0;
}

bool ChunkReader::ReadBlock(void* destination, int32_t count) noexcept {
  if (count < 0) return false;
  const uint32_t wanted = static_cast<uint32_t>(count);
  const uint32_t available = validLength_ - cursor_;
  const uint32_t n = wanted < available ? wanted : available;
  if (n > 0) std::memcpy(destination, buffer_ + cursor_, n);
  // The held bytes count as consumed even if the source call then fails. With 100 held and 300
  // wanted, the source is asked for 200.
  cursor_ += n;
  const uint32_t remaining = wanted - n;
  if (remaining == 0) return true;

  bufferStart_ += cursor_;
  cursor_ = validLength_ = 0;
  if (!source_) return false;
  ULONG delivered = remaining;
  if (FAILED(source_->ReadAt(bufferStart_, static_cast<uint8_t*>(destination) + n, &delivered)) ||
      delivered != remaining) {
    return false;
  }
  bufferStart_ += remaining;
  return true;
}

void ChunkReader::AlignToWord() noexcept {
  // With base 13 and position 18 the distance is 5, so one byte is skipped.
  if (((Position() - base_) & 1) != 0) ReadByte();
}
