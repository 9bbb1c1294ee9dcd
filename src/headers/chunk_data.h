// The bytes of one chunk, for the header list and the tags.
#pragma once

#include <cstdint>

#include "parsed/shared_buffer.h"
#include "reader/chunk_reader.h"
#include "reader/list_walk.h"

// A buffer for a chunk of size bytes, taken from chunkBufferBudget, filled from the reader
// (bytes the source does not deliver stay zero) and the reader left at the chunk's end;
// a null holder, with the reader at the chunk's end, when no buffer can be had.
[[nodiscard]] SharedBuffer ReadChunkData(ChunkReader& reader, uint64_t& chunkBufferBudget,
                                         const ListChunk& chunk) noexcept;
