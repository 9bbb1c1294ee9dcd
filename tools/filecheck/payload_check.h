// The cheap checks of what the chunks hold: bit rot that the structure cannot show. Each chunk
// is read only as far as its codec's test needs (its first and last bytes, or a scan in fixed
// blocks for a long run of zeros), and only for codecs whose data makes the test certain.
#pragma once

#include <vector>

#include "filecheck/block_reader.h"
#include "filecheck/file_layout.h"
#include "filecheck/findings.h"

namespace filecheck {

// One "payload" warning per stream with damaged chunks, in stream order.
std::vector<Finding> CheckPayloads(BlockReader& reader, const FileLayout& layout);

}  // namespace filecheck
