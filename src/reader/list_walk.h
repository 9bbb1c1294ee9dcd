// The one loop by which every RIFF list below the top level is read. The list's owner
// supplies what is done with each chunk; the loop around it is the same everywhere.
#pragma once

#include <cstdint>

#include "format/fourcc.h"
#include "reader/chunk_reader.h"

struct ListChunk {
  uint32_t id;        // the chunk id
  uint32_t listType;  // a LIST's type, 0 for any other chunk and for a LIST too short to have one
  uint32_t size;      // data size, after the type for a LIST
  uint64_t dataPos;   // first data byte, after the type for a LIST

  bool IsList(uint32_t type) const noexcept { return id == kListId && listType == type; }
  uint64_t End() const noexcept { return dataPos + size; }
};

// Walks size bytes from the reader's position. handle(const ListChunk&) must leave the reader
// at the chunk's end (by skipping or seeking), or where a sub-list walk ended. The walk stops
// at an id of 0 (also the end of the data) or when fewer than 8 bytes of the list remain; it
// does not move the reader to the list's end.
template <class Handler>
void WalkList(ChunkReader& reader, uint64_t size, Handler&& handle) {
  const uint64_t start = reader.Position();
  const uint64_t end = start > UINT64_MAX - size ? UINT64_MAX : start + size;
  reader.AlignToWord();
  for (;;) {
    const uint64_t pos = reader.Position();
    if (pos > end || end - pos < 8) break;
    ListChunk chunk;
    chunk.id = reader.ReadLE32();
    if (chunk.id == 0) break;
    chunk.size = reader.ReadLE32();
    chunk.listType = 0;
    if (chunk.id == kListId && chunk.size >= 4) {
      chunk.listType = reader.ReadLE32();
      chunk.size -= 4;
    }
    chunk.dataPos = reader.Position();
    handle(static_cast<const ListChunk&>(chunk));
    reader.AlignToWord();
  }
}
