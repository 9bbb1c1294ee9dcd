#include "filecheck/block_reader.h"

#include <algorithm>

namespace filecheck {

BlockReader::BlockReader(IByteSource* source, uint64_t fileSize)
    : source_(source), fileSize_(fileSize) {}

bool BlockReader::Fill(uint64_t position, uint32_t count) {
  // A whole block where the reads go on from the last one, as through a list of small chunks;
  // a small one for a jump, as from one large chunk's header to the next.
  // A read that begins inside the block and runs past its end goes on through the file too:
  // the payload scan reading the rest of a chunk whose header the walk read.
  const uint64_t blockEnd = blockPosition_ + blockLength_;
  const bool onwards = blockLength_ > 0 && position >= blockPosition_ &&
                       (position < blockEnd || position - blockEnd < kSmallBlockSize);
  const uint32_t size = std::max(count, onwards ? kBlockSize : kSmallBlockSize);
  const uint64_t left = fileSize_ - position;
  const uint32_t wanted = static_cast<uint32_t>(left < size ? left : size);
  blockPosition_ = position;
  blockLength_ = 0;
  // A source may deliver less than asked at a time; it is asked again until it gives nothing.
  while (blockLength_ < wanted) {
    const ULONG asked = wanted - blockLength_;
    ULONG delivered = asked;
    const HRESULT hr =
        source_->ReadAt(position + blockLength_, block_.data() + blockLength_, &delivered);
    if (FAILED(hr) || delivered > asked) {
      blockLength_ = 0;
      return false;
    }
    if (delivered == 0) break;
    blockLength_ += delivered;
  }
  return blockLength_ >= count;
}

const uint8_t* BlockReader::ViewOutside(uint64_t position, uint32_t count) {
  if (count > kBlockSize || position > fileSize_ || fileSize_ - position < count) return nullptr;
  if (count == 0) return block_.data();
  const bool inside = position >= blockPosition_ && position - blockPosition_ <= blockLength_ &&
                      blockLength_ - (position - blockPosition_) >= count;
  if (!inside && !Fill(position, count)) return nullptr;
  return block_.data() + (position - blockPosition_);
}

}  // namespace filecheck
