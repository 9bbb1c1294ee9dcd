#include "delivery/index_cursor.h"

bool LocateEntry(const IndexList& list, uint32_t packet, EntryPosition& at) noexcept {
  if (packet >= list.entryCount) return false;
  const uint32_t count = list.blocks.Count();
  uint32_t b = list.cachedBlock;
  if (b >= count || packet < list.blocks[b].firstPacket ||
      packet - list.blocks[b].firstPacket >= list.blocks[b].entries.Count()) {
    // The last block whose first packet is at or before this one. That block is never
    // empty: an empty block shares its first packet with the block after it.
    uint32_t lo = 0;
    uint32_t hi = count;
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (list.blocks[mid].firstPacket <= packet) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    b = lo;
  }
  at.block = b;
  at.entry = packet - list.blocks[b].firstPacket;
  return true;
}

bool NextEntry(const IndexList& list, EntryPosition& at) noexcept {
  if (at.entry + 1 < list.blocks[at.block].entries.Count()) {
    ++at.entry;
    return true;
  }
  for (uint32_t b = at.block + 1; b < list.blocks.Count(); ++b) {
    if (!list.blocks[b].entries.Empty()) {
      at.block = b;
      at.entry = 0;
      return true;
    }
  }
  return false;
}
