// An OpenDML standard index: 8-byte entries of one stream, offsets from the index's base.

#include "format/index_flags.h"
#include "format/open_dml_index.h"
#include "index/index_loader.h"

namespace {

constexpr uint32_t kBatchEntries = 128;

}  // namespace

bool IndexLoader::LoadStandardIndex(uint32_t entryCount, uint32_t room, uint32_t stream,
                                    uint64_t indexBase) noexcept {
  IndexList& list = indexLists[stream];
  if (!list.AppendBlock(indexBase)) {
    outOfMemory = true;
    return false;
  }
  // The header's count is known before its entries are read: the array grows once for them.
  // A count is trusted no further than its chunk holds and the budget allows; a failed
  // reservation leaves the appends to grow the array, as they would without it.
  uint32_t coming = entryCount < room ? entryCount : room;
  if (coming > indexEntryBudget) coming = indexEntryBudget;
  static_cast<void>(list.entries.ReserveGrowing(list.entries.Count() + coming));
  // Finalisation numbers every stream but text streams. A text stream's entries are
  // numbered here, one unit per chunk across its blocks, so that they keep their order.
  const bool numberHere = streams[stream].IsTextStream();
  uint32_t ordinal = numberHere ? list.entries.Count() : 0;
  const auto decode = [numberHere, &ordinal](const uint8_t* raw) noexcept {
    const StandardIndexEntry stored = StandardIndexEntry::Parse(raw);
    IndexEntry entry;
    entry.dataOffset = stored.dwOffset;
    // The file's not-a-keyframe bit, turned over, is the entry's keyframe bit.
    entry.sizeAndKey = stored.dwSize ^ kStandardIndexNotKeyframe;
    entry.startUnit = numberHere ? ordinal++ : 0;
    return entry;
  };

  uint8_t batch[kBatchEntries * StandardIndexEntry::kSize];
  uint32_t remaining = entryCount;
  bool ok = true;
  // Once the budget is spent every further entry would be dropped; reading them is moot.
  while (remaining > 0 && indexEntryBudget > 0) {
    const uint32_t n = remaining < kBatchEntries ? remaining : kBatchEntries;
    if (!reader.ReadBlock(batch, static_cast<int32_t>(n * StandardIndexEntry::kSize))) {
      ok = false;
      break;
    }
    remaining -= n;
    // The entries the budget takes, written straight into room the array already has: what
    // AppendIndexEntry would do for each, without its per-entry checks.
    const uint32_t taken = n < indexEntryBudget ? n : indexEntryBudget;
    if (IndexEntry* out = list.entries.ExtendWithinCapacity(taken)) {
      for (uint32_t k = 0; k < taken; ++k) out[k] = decode(batch + k * StandardIndexEntry::kSize);
      indexEntryBudget -= taken;
      continue;
    }
    for (uint32_t k = 0; k < n; ++k) {
      AppendIndexEntry(list, decode(batch + k * StandardIndexEntry::kSize));
    }
  }
  // A block that got no entries is dropped: it would hold no packet and span no time.
  if (list.BlockEmpty(list.blocks.Count() - 1)) list.RemoveLastBlock();
  return ok;
}
