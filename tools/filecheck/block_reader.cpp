#include "filecheck/block_reader.h"

#include <cstring>

namespace filecheck {

BlockReader::BlockReader(IByteSource* source, uint64_t fileSize)
    : source_(source), fileSize_(fileSize), block_(kBlockSize) {}

bool BlockReader::Fill(uint64_t position) {
  const uint64_t left = fileSize_ - position;
  ULONG wanted = static_cast<ULONG>(left < kBlockSize ? left : kBlockSize);
  ++sourceCalls_;
  ULONG delivered = wanted;
  const HRESULT hr = source_->ReadAt(position, block_.data(), &delivered);
  if (FAILED(hr) || delivered > wanted) {
    sourceFailed_ = true;
    blockLength_ = 0;
    return false;
  }
  blockPosition_ = position;
  blockLength_ = delivered;
  return true;
}

bool BlockReader::Read(uint64_t position, void* out, uint32_t count) {
  if (count > kBlockSize || position > fileSize_ || fileSize_ - position < count) return false;
  if (count == 0) return true;
  const bool inside = position >= blockPosition_ && position - blockPosition_ <= blockLength_ &&
                      blockLength_ - (position - blockPosition_) >= count;
  if (!inside) {
    if (!Fill(position) || blockLength_ < count) {
      if (blockLength_ < count) sourceFailed_ = true;
      return false;
    }
  }
  std::memcpy(out, block_.data() + (position - blockPosition_), count);
  return true;
}

}  // namespace filecheck
