#include "headers/info_tags.h"

#include <utility>

#include "format/fourcc.h"
#include "headers/chunk_data.h"
#include "reader/list_walk.h"

namespace {
constexpr uint32_t kMaxJunkText = 0x10000;
}  // namespace

void ReadInfoList(ChunkReader& reader, GrowableArray<TagEntry>& tags, OpenBudgets& budgets,
                  uint32_t size) noexcept {
  const uint64_t end = reader.Position() + size;
  WalkList(reader, size, [&](const ListChunk& chunk) {
    // Every chunk is kept whole, whatever its id; a LIST inside is kept under "LIST".
    TagEntry entry;
    entry.id = chunk.id;
    entry.data = ReadChunkData(reader, budgets.chunkBufferBudget, chunk);
    if (entry.data.IsNull()) return;
    if (!tags.Append(std::move(entry))) budgets.outOfMemory = true;
  });
  // The last chunk may have claimed more than the list holds; go on right after the list.
  reader.SetPosition(end);
}

bool KeepJunkText(ChunkReader& reader, GrowableArray<TagEntry>& tags, bool& outOfMemory,
                  uint32_t size) noexcept {
  // Larger chunks only reserve space; they are passed over without being read.
  if (size > kMaxJunkText) return false;
  SharedBuffer bytes = SharedBuffer::Create(size);
  if (bytes.IsNull()) return false;
  if (!reader.ReadBlock(bytes.Data(), static_cast<int32_t>(size))) return false;

  // The text ends at the first zero byte; everything before it must be printable ASCII.
  const uint8_t* data = bytes.Data();
  uint32_t length = 0;
  while (length < size && data[length] != 0) {
    if (data[length] < 0x20 || data[length] > 0x7E) return true;
    ++length;
  }
  TagEntry entry;
  entry.id = kJunkId;
  // Only the text is kept, in a buffer of its own size.
  entry.data = SharedBuffer::CopyOf(data, length);
  if (!entry.data.IsNull() && !tags.Append(std::move(entry))) outOfMemory = true;
  return true;
}
