// The bounded walk of a file's RIFF structure: each list's children are read inside the list's
// own bounds, sizes are compared in subtraction form, counts come from what the chunk holds,
// and every loop moves forward through the file. It finds what the parser refuses too: a
// file without an index, or cut short. And it knows how files break: it goes on past a RIFF or
// "movi" size never written while chunks follow, resynchronises after a damaged run inside
// "movi" on the next chunk header that fits, and ends a file's walk at a RIFF "AVI " that
// begins again inside it or after it. Its searches read each byte once at most, a window of
// 64 KiB at a time, so the walk costs O(file) however the file is broken.
#pragma once

#include <cstdint>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"

namespace filecheck {

FileLayout WalkFile(BlockReader& reader, uint64_t startOffset);

}  // namespace filecheck
