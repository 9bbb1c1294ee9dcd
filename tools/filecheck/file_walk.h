// The bounded walk of a file's RIFF structure: each list's children are read inside the list's
// own bounds, sizes are compared in subtraction form, counts come from what the chunk holds,
// and every loop moves forward through the file. It finds what the parser refuses too: a
// file without an index, or cut short.
#pragma once

#include <cstdint>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"

namespace filecheck {

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset);

}  // namespace filecheck
