#include "delivery/index_cursor.h"

bool LocateEntry(const IndexList& list, uint32_t packet, EntryPosition& at) noexcept {
  if (packet >= list.entryCount) return false;
  const uint32_t count = list.blocks.Count();
  uint32_t b = list.cachedBlock;
  const auto holds = [&list, packet](uint32_t block) {
    return list.blocks[block].firstEntry <= packet && packet < list.EntriesEnd(block);
  };
  if (b >= count || !holds(b)) {
    if (b + 1 < count && holds(b + 1)) {
      ++b;
    } else {
      // The last block that begins at or before this entry. That block is never empty: an
      // empty block begins where the block after it does.
      uint32_t lo = 0;
      uint32_t hi = count;
      while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (list.blocks[mid].firstEntry <= packet) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      b = lo;
    }
  }
  at.block = b;
  at.entry = packet;
  return true;
}
