// Finding a stream's entry by its packet number, the way the cursors count: its place in the
// stream's entries, and the block that holds it.
#pragma once

#include <cstdint>

#include "parsed/index_list.h"

struct EntryPosition {
  uint32_t block;
  uint32_t entry;  // the place in the list's entries, which is the packet number
};

// The position of entry number packet; false when the stream has no such entry. The block of
// the last entry ReadPacket kept, and the block after it, are looked at first: the next
// entry is nearly always in one of them.
[[nodiscard]] bool LocateEntry(const IndexList& list, uint32_t packet, EntryPosition& at) noexcept;

// The entry after at, in the same block or the first entry of the next block that has
// entries; false after the stream's last entry. Inline: ReadPacket takes a step per packet.
inline bool NextEntry(const IndexList& list, EntryPosition& at) noexcept {
  if (at.entry + 1 >= list.entryCount) return false;
  ++at.entry;
  while (at.block + 1 < list.blocks.Count() && list.blocks[at.block + 1].firstEntry <= at.entry) {
    ++at.block;
  }
  return true;
}
