/*
 * Maps a key source to the fixed word the reports print; a value outside the four cases gives
 * "unknown".
 */
#include "avirepair/outcome.h"

namespace avirepair {

const char* KeySourceName(repair::KeySource source) {
  switch (source) {
    case repair::KeySource::kIndex:
      return "index";
    case repair::KeySource::kBitstream:
      return "bitstream";
    case repair::KeySource::kEveryChunk:
      return "every-chunk";
    case repair::KeySource::kFirstChunkOnly:
      return "first-chunk-only";
  }
  return "unknown";
}

}  // namespace avirepair
