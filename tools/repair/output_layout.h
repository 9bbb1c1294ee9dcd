// Where everything of the output goes, worked out from the plan before a byte is written, so
// that the writer makes the file in one sequential pass with no seek: the header list with
// its counts, the RIFFs and the chunks each holds, the standard indexes and the "idx1".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/header_list_patch.h"
#include "repair/repair.h"

namespace repair {

// The first RIFF of the product stays within 1 GiB, as AVI 1.0 readers need, and so does
// each RIFF "AVIX" after it.
constexpr uint64_t kRiffLimit = uint64_t{1} << 30;

// One stream's standard index in one RIFF ("ix##" at the end of its "movi").
struct StandardIndexAt {
  uint32_t stream = 0;
  uint32_t entries = 0;
  uint64_t bytes = 0;                                          // of the chunks it names
  uint64_t position = 0;                                       // of its "ix##" header in the output
  uint32_t ChunkSize() const { return 8 + 24 + 8 * entries; }  // header included
};

struct RiffAt {
  uint64_t position = 0;      // of "RIFF" in the output
  uint64_t size = 0;          // header included
  uint64_t moviPosition = 0;  // of its LIST "movi" header
  size_t firstChunk = 0;      // of plan.chunks
  size_t endChunk = 0;
  std::vector<StandardIndexAt> indexes;  // OpenDML only, by stream
};

struct OutputLayout {
  // Empty when the plan can be written; else why not, for a person.
  std::string problem;
  bool openDml = false;
  std::vector<StreamListInfo> streamLists;
  std::vector<uint32_t> chunkIds;  // per stream list: the id of its first media chunk
  HeaderListValues values;         // the counts, with the super indexes sized but not filled
  uint64_t headerListSize = 0;     // in the output
  std::vector<RiffAt> riffs;
  uint64_t idx1Position = 0;  // of the first RIFF's "idx1" header
  uint64_t idx1Entries = 0;   // the chunks of the first RIFF
  uint64_t size = 0;          // of the whole output
};

// The output of plan with RIFFs of at most riffLimit bytes (a single chunk larger than that
// gets a RIFF of its own).
OutputLayout LayOut(const Plan& plan, uint64_t riffLimit = kRiffLimit);

// The bytes of a kept list or chunk between the header list and "movi": its range, padded to
// even length.
inline uint64_t KeptListSize(const ByteRange& range) { return range.size + range.size % 2; }

// A chunk in "movi": its header, its data and a pad byte when the size is odd.
inline uint64_t ChunkSpan(const KeptChunk& chunk) {
  return 8 + uint64_t{chunk.size} + chunk.size % 2;
}

// The units a super index entry gives a standard index: chunks, or samples of a fixed size.
uint32_t StandardIndexDuration(const StreamListInfo& list, const StandardIndexAt& index);

}  // namespace repair
