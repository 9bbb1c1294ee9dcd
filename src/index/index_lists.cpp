// The per-stream index lists and the one way entries get into them.

#include "index/index_loader.h"

void IndexLoader::PrepareIndexLists() noexcept {
  while (indexLists.Count() < streams.Count()) {
    if (!indexLists.Append(IndexList())) {
      outOfMemory = true;
      return;
    }
  }
}

void IndexLoader::AppendIndexEntry(IndexBlock& block, const IndexEntry& entry) noexcept {
  if (indexEntryBudget == 0) return;
  if (block.entries.Append(entry)) {
    --indexEntryBudget;
  } else {
    // The entry is dropped and loading goes on; should the open then fail for want of
    // entries, it fails as out of memory.
    outOfMemory = true;
  }
}

void NumberIndexBlocks(IndexList& list) noexcept {
  uint32_t packets = 0;
  list.endUnitsAscending = true;
  for (uint32_t b = 0; b < list.blocks.Count(); ++b) {
    IndexBlock& block = list.blocks[b];
    block.firstPacket = packets;
    packets += block.entries.Count();
    if (b > 0 && block.endUnit < list.blocks[b - 1].endUnit) list.endUnitsAscending = false;
  }
  list.entryCount = packets;
  list.cachedBlock = 0;
  list.cachedPacket = IndexList::kNoPacket;
}
