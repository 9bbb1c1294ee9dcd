// The per-stream index lists and the one way entries get into them.

#include "parser/avi_parser.h"

void AviParser::PrepareIndexLists() noexcept {
  while (indexLists.Count() < streams.Count()) {
    if (!indexLists.Append(IndexList())) {
      outOfMemory = true;
      return;
    }
  }
}

void AviParser::AppendIndexEntry(IndexBlock& block, const IndexEntry& entry) noexcept {
  if (indexEntryBudget == 0) return;
  if (block.entries.Append(entry)) --indexEntryBudget;
}

void NumberIndexBlocks(IndexList& list) noexcept {
  uint32_t packets = 0;
  for (IndexBlock& block : list.blocks) {
    block.firstPacket = packets;
    packets += block.entries.Count();
  }
  list.entryCount = packets;
  list.lastBlock = 0;
}
