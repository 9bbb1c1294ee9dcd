// Finding a stream's entry by its packet number, the way the cursors count: across all of
// the stream's blocks in order.
#pragma once

#include <cstdint>

#include "index/index_list.h"

struct EntryPosition {
  uint32_t block;
  uint32_t entry;
};

// The position of entry number packet; false when the stream has no such entry. The block of
// the last entry ReadPacket kept is looked at first: the next is nearly always in it too.
bool LocateEntry(const IndexList& list, uint32_t packet, EntryPosition& at) noexcept;

// The entry after at, in the same block or the first entry of the next block that has
// entries; false after the stream's last entry.
bool NextEntry(const IndexList& list, EntryPosition& at) noexcept;
