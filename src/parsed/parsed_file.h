// What Open builds from the file: filled by Open's stages, then read by delivery and the
// properties. Afterwards only the packet cursors (each stream's nextPacket, each index list's
// cached position) and readAheadEnd move, under the parser's lock.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"
#include "parsed/tag_entry.h"

struct ParsedFile {
  GrowableArray<StreamInfo> streams;  // the stream number is the position
  GrowableArray<TagEntry> tags;
  GrowableArray<IndexList> indexLists;  // one per stream, at the stream's position
  uint64_t duration = 0;                // nanoseconds, the longest stream
  uint64_t segmentTop = 0;              // where the top-level walk stopped
  uint64_t startOffset = 0;             // where the AVI data begins in the source
  uint64_t readAheadEnd = 0;            // just after the last packet read
};
