// The byte ranges of the plan: what is cut from the input and why, one sentence each, and
// what is kept: the header list, the lists beside it, and the spans of "movi" whose chunks go
// to the output.
#pragma once

#include <cstdint>
#include <vector>

#include "filecheck/file_layout.h"
#include "repair/plan_records.h"
#include "repair/repair.h"

namespace repair {

// Where the first file ends: at its first join, or the file's end.
uint64_t FirstFileEnd(const filecheck::FileLayout& layout);

// Every cut, in file order: torn chunks, damaged runs, a joined file, trailing data and the
// input's indexes, each within the first file but the joined one.
std::vector<ByteRange> CutRanges(const filecheck::FileLayout& layout,
                                 const std::vector<TornChunk>& torn);

// A file cut inside a chunk header leaves fewer than 8 bytes past the last thing walked: they
// are cut as a torn chunk, kept in file order in cuts.
void AddTornHeader(const filecheck::FileLayout& layout, const ChunkList& chunks,
                   std::vector<ByteRange>& cuts);

// Clips each cut to the kept chunks around it: a chunk the walk went on at inside a list it
// passed (an index chunk that a splice cut short) is kept, not cut. Cuts left empty go.
void ClipCutsToChunks(const ChunkList& chunks, std::vector<ByteRange>& cuts);

// The spans of the kept chunks, each within one "movi" and broken where a cut lies, appended
// to kept. chunks and cuts are in file order.
void AddMoviRanges(const filecheck::FileLayout& layout, const ChunkList& chunks,
                   const std::vector<ByteRange>& cuts, std::vector<ByteRange>& kept);

}  // namespace repair
