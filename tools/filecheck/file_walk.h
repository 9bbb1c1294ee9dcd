// The bounded walk of a file's RIFF structure: each list's children are read inside the list's
// own bounds, sizes are compared in subtraction form, counts come from what the chunk holds,
// and every loop moves forward through the file. It finds what the parser refuses too: a
// file without an index, or cut short. And it knows how files break: it goes on past a RIFF or
// "movi" size never written while chunks follow, resynchronises after a damaged run inside
// "movi" on the next chunk header that fits, and ends a file's walk at a RIFF "AVI " that
// begins again inside it or after it. Its searches read each byte once at most, one
// block (BlockReader::kBlockSize) at a time, so the walk costs O(file) however the file is
// broken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"

namespace filecheck {

// Told of each stream chunk the walk keeps, as it keeps it, while the reader's block most
// likely still holds its bytes: a reader of the chunks' data then needs no pass of its own.
// The walk may still change the chunk it kept last (a join cuts it short, a splice takes it
// back); Finish comes once the layout is whole.
class ChunkObserver {
 public:
  virtual ~ChunkObserver() = default;
  // layout.moviChunks[index] was just kept.
  virtual void Kept(const FileLayout& layout, size_t index) = 0;
  virtual void Finish(const FileLayout& layout) = 0;
};

// Where the walk puts the stream chunks of "movi" and the entries of the index, when the
// layout is not to hold them: the repair keeps its own compact record of each chunk, so that
// a file's chunks are held once. With records given, layout.moviChunks and layout.index stay
// empty (their counts still count) and every chunk and entry goes to the records, none left
// out at kKeptLimit. The walk calls the chunk methods first, then the index ones.
class WalkRecords {
 public:
  virtual ~WalkRecords() = default;
  // A stream chunk of "movi"; id is its chunk id as it stands.
  virtual void AddChunk(const ChunkAt& chunk, uint32_t id) = 0;
  // The chunk added last, still there: false when none.
  virtual bool LastChunk(ChunkAt& chunk) const = 0;
  // The chunk added last holds only size bytes (a join cuts it).
  virtual void CutLastChunk(uint32_t size) = 0;
  // The chunk added last is no chunk (a splice begins with it).
  virtual void DropLastChunk() = 0;
  virtual void AddIndexEntry(const IndexEntry& entry) = 0;
};

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset, ChunkObserver* observer = nullptr);
FileLayout WalkFile(BlockReader& reader, uint64_t startOffset, WalkRecords& records);

}  // namespace filecheck
