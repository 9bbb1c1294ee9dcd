// The in-memory index: one IndexList per stream, of IndexBlocks of IndexEntries.
#pragma once

#include <cstdint>

#include "parser/growable_array.h"

// One indexed chunk. Three 32-bit fields and nothing else: an index may hold millions.
struct IndexEntry {
  static constexpr uint32_t kKeyframe = 0x80000000u;
  static constexpr uint32_t kSizeMask = 0x7FFFFFFFu;

  uint32_t dataOffset;  // payload position relative to the block's baseOffset
  uint32_t sizeAndKey;  // bits 0-30 payload length, bit 31 keyframe
  uint32_t startUnit;   // first unit on the stream's time base

  uint32_t Length() const noexcept { return sizeAndKey & kSizeMask; }
  bool IsKeyframe() const noexcept { return (sizeAndKey & kKeyframe) != 0; }
};
static_assert(sizeof(IndexEntry) == 12, "index entries are three 32-bit fields");

// A run of entries that share a base position.
struct IndexBlock {
  uint64_t baseOffset = 0;
  GrowableArray<IndexEntry> entries;
  uint32_t endUnit = 0;  // the stream's unit count after this block's last entry
  // The stream's packet number of this block's first entry: the entry counts of the blocks
  // before it, set once the index is complete so that a cursor is found without a walk.
  uint32_t firstPacket = 0;
};

struct IndexList {
  GrowableArray<IndexBlock> blocks;
  uint32_t totalUnits = 0;
  int64_t timeOffset = 0;   // nanoseconds added to every time of the stream
  uint32_t entryCount = 0;  // all blocks' entries, set with the blocks' firstPacket
  // Whether endUnit never decreases from block to block, so that a block can be found by
  // halving; only a unit count that wrapped past 32 bits breaks it.
  bool endUnitsAscending = true;
  // Whether startUnit never decreases inside any block, so that an entry can be found from
  // an estimate of its place; set by finalisation, and only a unit count that wrapped past
  // 32 bits clears it. One flag for the list: a flag per block would make every block
  // 8 bytes larger on 64-bit targets.
  bool startUnitsAscending = false;
  // The entry of packet number cachedPacket and its start time, as ReadPacket last computed
  // them: a packet's stop time is the next one's start, so each packet costs one conversion.
  // cachedBlock is also where the next cursor is looked for first.
  static constexpr uint32_t kNoPacket = 0xFFFFFFFFu;
  uint32_t cachedPacket = kNoPacket;
  uint32_t cachedBlock = 0;
  uint32_t cachedEntry = 0;
  int64_t cachedStart = 0;
};

// Sets every block's firstPacket, the list's entryCount and endUnitsAscending and forgets
// the cursor caches; after the index stops changing.
void NumberIndexBlocks(IndexList& list) noexcept;
