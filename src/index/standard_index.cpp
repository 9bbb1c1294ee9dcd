// An OpenDML standard index: 8-byte entries of one stream, offsets from the index's base.

#include "index/index_loader.h"
#include "parser/little_endian.h"

namespace {

constexpr uint32_t kStandardEntrySize = 8;
constexpr uint32_t kBatchEntries = 128;
// In the file bit 31 marks a chunk that is not a keyframe.
constexpr uint32_t kNotKeyframe = 0x80000000u;

}  // namespace

bool IndexLoader::LoadStandardIndex(uint32_t entryCount, uint32_t stream,
                                    uint64_t indexBase) noexcept {
  IndexBlock fresh;
  fresh.baseOffset = indexBase;
  IndexList& list = indexLists[stream];
  if (!list.blocks.Append(std::move(fresh))) {
    outOfMemory = true;
    return false;
  }
  IndexBlock& block = list.blocks.Last();
  // Finalisation numbers every stream but text streams. A text stream's entries are
  // numbered here, one unit per chunk across its blocks, so that they keep their order.
  const bool numberHere = streams[stream].IsTextStream();
  uint32_t ordinal = 0;
  if (numberHere) {
    for (const IndexBlock& each : list.blocks) ordinal += each.entries.Count();
  }

  uint8_t batch[kBatchEntries * kStandardEntrySize];
  uint32_t remaining = entryCount;
  while (remaining > 0) {
    // Once the budget is spent every further entry would be dropped; reading them is moot.
    if (indexEntryBudget == 0) return true;
    const uint32_t n = remaining < kBatchEntries ? remaining : kBatchEntries;
    if (!reader.ReadBlock(batch, static_cast<int32_t>(n * kStandardEntrySize))) return false;
    remaining -= n;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* raw = batch + k * kStandardEntrySize;
      IndexEntry entry;
      entry.dataOffset = LoadLE32(raw);
      entry.sizeAndKey = LoadLE32(raw + 4) ^ kNotKeyframe;
      entry.startUnit = numberHere ? ordinal++ : 0;
      AppendIndexEntry(block, entry);
    }
  }
  return true;
}
