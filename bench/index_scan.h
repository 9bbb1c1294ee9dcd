// The benchmark's own reading of a file's index, independent of the parser: where the index
// bytes lie (for the limit of Open) and the payload ranges in file order (for the limit of
// delivery). It picks the index as the parser does: OpenDML when every stream has an "indx",
// the legacy "idx1" otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ByteRange {
  uint64_t position = 0;
  uint32_t size = 0;
};

struct ScannedIndex {
  bool openDml = false;
  uint32_t streams = 0;
  uint64_t entries = 0;  // index entries of all streams, empty chunks included
  std::vector<uint64_t> streamEntries;
  uint32_t blocks = 0;  // standard indexes (OpenDML) or 1 per stream (idx1)
  // The index bytes: the "idx1" data, or every super index's data and every standard index
  // chunk, header included.
  std::vector<ByteRange> indexRanges;
  // Every non-empty payload, in file order.
  std::vector<ByteRange> payloads;
  uint64_t payloadBytes = 0;
  double seconds = 0;  // the longest stream
  uint64_t fileSize = 0;
};

// False with a reason in error when the file is not an AVI file this can read.
bool ScanIndex(const std::string& path, ScannedIndex& out, std::string& error);

}  // namespace bench
