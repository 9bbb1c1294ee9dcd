// The in-memory index: one IndexList per stream, holding all the stream's IndexEntries in one
// array, in order, and the IndexBlocks that say where each run of a common base begins.
#pragma once

#include <cstdint>

#include "base/growable_array.h"

// One indexed chunk. Three 32-bit fields and nothing else: an index may hold millions.
struct IndexEntry {
  static constexpr uint32_t kKeyframe = 0x80000000u;
  static constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

  uint32_t dataOffset;  // payload position relative to its block's base
  uint32_t sizeAndKey;  // bits 0-30 payload length, bit 31 keyframe
  uint32_t startUnit;   // first unit on the stream's time base

  uint32_t Length() const noexcept { return sizeAndKey & kSizeMask; }
  bool IsKeyframe() const noexcept { return (sizeAndKey & kKeyframe) != 0; }
};
static_assert(sizeof(IndexEntry) == 12, "index entries are three 32-bit fields");

// A run of entries that share a base position: where the run begins in the list's entries
// and the low half of its base. A file of 100,000 standard indexes has 100,000 blocks, so a
// block holds no more: the high half of the base changes only every 4 GiB of file and is kept
// apart (IndexList::baseHighs), and a block's unit count at its end is the start unit of the
// entry after it.
struct IndexBlock {
  uint32_t firstEntry;
  uint32_t baseLow;
};
static_assert(sizeof(IndexBlock) == 8, "index blocks are two 32-bit fields");

// The high half of the base of every block from firstBlock to the next such record.
struct BaseHigh {
  uint32_t firstBlock;
  uint32_t value;
};

struct IndexList {
  // The stream's entries in order; a stream's packet number is an entry's place here.
  GrowableArray<IndexEntry> entries;
  GrowableArray<IndexBlock> blocks;   // firstEntry never decreases
  GrowableArray<BaseHigh> baseHighs;  // one record at block 0 and one where the high half changes
  uint32_t totalUnits = 0;
  int64_t timeOffset = 0;  // nanoseconds added to every time of the stream
  // The entries the cursors reach: all of them, set with endUnitsAscending once the index is
  // complete; 0 until then, so that an open that failed delivers nothing.
  uint32_t entryCount = 0;
  // Whether the unit count never wrapped past 32 bits: then start units and blocks' end units
  // never decrease along the stream, and a seek needs one search over the entries. Set by
  // finalisation; never for text streams.
  bool unitsAscending = false;
  // For a stream whose count wrapped: whether blocks' end units never decrease (set once the
  // index is complete), and whether start units never decrease inside any block (set by
  // finalisation), so that a block, and an entry in it, can be found by halving.
  bool endUnitsAscending = true;
  bool startUnitsAscending = false;
  // The entry of packet number cachedPacket, its block and its start time, as ReadPacket
  // last computed them: a packet's stop time is the next one's start, so each packet costs
  // one conversion. cachedBlock is also where the next cursor's block is looked for first.
  static constexpr uint32_t kNoPacket = 0xFFFFFFFFu;
  uint32_t cachedPacket = kNoPacket;
  uint32_t cachedBlock = 0;
  int64_t cachedStart = 0;

  uint32_t BlockCount() const noexcept { return blocks.Count(); }
  // One past block b's last entry.
  uint32_t EntriesEnd(uint32_t b) const noexcept {
    return b + 1 < blocks.Count() ? blocks[b + 1].firstEntry : entries.Count();
  }
  uint32_t BlockEntryCount(uint32_t b) const noexcept {
    return EntriesEnd(b) - blocks[b].firstEntry;
  }
  bool BlockEmpty(uint32_t b) const noexcept { return EntriesEnd(b) == blocks[b].firstEntry; }
  uint64_t BaseOffset(uint32_t b) const noexcept {
    return (uint64_t{HighOf(b)} << 32) | blocks[b].baseLow;
  }
  // The stream's unit count after block b: the next entry's start unit, or after the last
  // block the stream's total. Meaningful once finalisation has numbered the entries; text
  // streams are never asked.
  uint32_t EndUnit(uint32_t b) const noexcept {
    const uint32_t next = EntriesEnd(b);
    return next < entries.Count() ? entries[next].startUnit : totalUnits;
  }

  // A new last block at base, without entries; false when memory runs out.
  [[nodiscard]] bool AppendBlock(uint64_t base) noexcept;
  // Removes the last block, which has no entries.
  void RemoveLastBlock() noexcept;
  // Gives block 0 a new base; only a list of one block is ever rebased.
  void SetFirstBlockBase(uint64_t base) noexcept;
  // Removes the first n entries and the first k blocks (every one of which then lies inside
  // the removed entries); the blocks after them begin that much earlier.
  void RemoveFront(uint32_t n, uint32_t k) noexcept;
  // Gives back the capacity beyond the counts, once the index is complete.
  void ShrinkToFit() noexcept;

 private:
  // Nearly every file has one high half: it is read without a search.
  uint32_t HighOf(uint32_t b) const noexcept {
    return baseHighs.Count() == 1 ? baseHighs[0].value : SearchHigh(b);
  }
  uint32_t SearchHigh(uint32_t b) const noexcept;
};

// Sets entryCount and endUnitsAscending and forgets the cursor caches; after the index stops
// changing.
void CompleteIndexList(IndexList& list) noexcept;
