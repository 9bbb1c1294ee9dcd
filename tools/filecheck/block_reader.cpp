#include "filecheck/block_reader.h"

#include <algorithm>

namespace filecheck {

BlockReader::BlockReader(IByteSource* source, uint64_t fileSize)
    : source_(source), fileSize_(fileSize) {}

bool BlockReader::Fill(uint64_t position, uint32_t count) {
  // A whole block where the reads go on from the last one, as through a list of small chunks;
  // a small one for a jump, as from one large chunk's header to the next.
  // A read that begins inside the block and runs past its end goes on through the file too:
  // the payload scan reading the rest of a chunk whose header the walk read. A short gap after
  // a whole block goes on as well; after a small one it is one more jump: the header of a DV
  // frame after a short audio chunk's.
  const uint64_t blockEnd = blockPosition_ + blockLength_;
  const bool onwards = blockLength_ > 0 && position >= blockPosition_ &&
                       (position < blockEnd ||
                        (blockLength_ > kSmallBlockSize && position - blockEnd < kOnwardsGap));
  const uint32_t size = std::max(count, onwards ? kBlockSize : kSmallBlockSize);
  const uint64_t left = fileSize_ - position;
  const uint32_t wanted = static_cast<uint32_t>(left < size ? left : size);
  blockPosition_ = position;
  blockLength_ = 0;
  uint32_t got = 0;
  if (!ReadFromSource(position, block_.data(), wanted, got)) return false;
  blockLength_ = got;
  return blockLength_ >= count;
}

bool BlockReader::ReadFromSource(uint64_t position, uint8_t* out, uint32_t count, uint32_t& got) {
  // A source may deliver less than asked at a time; it is asked again until it gives nothing.
  got = 0;
  while (got < count) {
    const ULONG asked = count - got;
    ULONG delivered = asked;
    const HRESULT hr = source_->ReadAt(position + got, out + got, &delivered);
    if (FAILED(hr) || delivered > asked) return false;
    if (delivered == 0) break;
    got += delivered;
  }
  return true;
}

bool BlockReader::ReadDirect(uint64_t position, void* out, uint32_t count) {
  // The same bounds as a view's, so that a read answers the same whichever way it goes.
  if (count > kBlockSize || position > fileSize_ || fileSize_ - position < count) return false;
  uint32_t got = 0;
  return ReadFromSource(position, static_cast<uint8_t*>(out), count, got) && got == count;
}

const uint8_t* BlockReader::ViewOutside(uint64_t position, uint32_t count) {
  if (count > kBlockSize || position > fileSize_ || fileSize_ - position < count) return nullptr;
  if (count == 0) return block_.data();
  if (!Holds(position, count) && !Fill(position, count)) return nullptr;
  return block_.data() + (position - blockPosition_);
}

}  // namespace filecheck
