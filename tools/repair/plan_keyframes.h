// The keyframe flags of the kept chunks: an index entry that agrees with the chunk gives its
// flag; every other chunk's comes from its stream's rule (tools/repair/keyframes.h), from the
// chunk's first bytes. And per stream, in words, where the flags came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "repair/repair.h"

namespace repair {

struct StreamKeys {
  KeySource source = KeySource::kIndex;
  std::string text;   // "the file's index", "the bitstream (H.264)", ...
  std::string codec;  // a person's name for the codec
};

// Whether a chunk counts on its stream's time base: the chunks the parser indexes (no
// palette changes), or any chunk of a text stream. Inline: the plan asks it of every chunk.
inline bool CountsAsUnit(const filecheck::StreamHeader& stream, uint32_t id) {
  return stream.type == kTextStreamType || ParseStreamChunkId(id).IsMediaChunk();
}

// Sets chunk.key of every chunk that indexed does not mark, reading what its rule needs
// through reader. Returns one StreamKeys per stream of the layout.
std::vector<StreamKeys> SetKeyframes(filecheck::BlockReader& reader,
                                     const filecheck::FileLayout& layout, ChunkList& chunks,
                                     const std::vector<bool>& indexed, const Progress& progress);

}  // namespace repair
