#include "headers/chunk_data.h"

#include <cstring>

SharedBuffer ReadChunkData(ChunkReader& reader, uint64_t& chunkBufferBudget,
                           const ListChunk& chunk) noexcept {
  SharedBuffer data;
  if (chunk.size <= chunkBufferBudget) data = SharedBuffer::Create(chunk.size);
  if (!data.IsNull()) {
    chunkBufferBudget -= chunk.size;
    // A source that ends inside the chunk leaves the rest of the bytes zero, so a short read
    // is no failure here.
    std::memset(data.Data(), 0, chunk.size);
    static_cast<void>(reader.ReadBlock(data.Data(), static_cast<int32_t>(chunk.size)));
  }
  reader.SetPosition(chunk.End());
  return data;
}
