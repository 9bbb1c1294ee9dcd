// The one loop by which every RIFF list below the top level is read. The list's owner
// supplies what is done with each chunk; the loop around it is the same everywhere.
#pragma once

#include <cstdint>

#include "reader/chunk_reader.h"

// Chunk ids read most significant byte first: "LIST" is 0x4C495354.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t{static_cast<uint8_t>(code[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(code[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(code[2])} << 8) | uint32_t{static_cast<uint8_t>(code[3])};
}

struct ListChunk {
  uint32_t id;        // the chunk id
  uint32_t listType;  // a LIST's type, 0 for any other chunk and for a LIST too short to have one
  uint32_t size;      // data size, after the type for a LIST
  uint64_t dataPos;   // first data byte, after the type for a LIST

  bool IsList(uint32_t type) const noexcept { return id == FourCC("LIST") && listType == type; }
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
    chunk.id = reader.ReadBE32();
    if (chunk.id == 0) break;
    chunk.size = reader.ReadLE32();
    chunk.listType = 0;
    if (chunk.id == FourCC("LIST") && chunk.size >= 4) {
      chunk.listType = reader.ReadBE32();
      chunk.size -= 4;
    }
    chunk.dataPos = reader.Position();
    handle(static_cast<const ListChunk&>(chunk));
    reader.AlignToWord();
  }
}
