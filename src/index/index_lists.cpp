// The per-stream index lists: one made for each stream, the checked append of one entry within
// the budget, the bookkeeping of a list's blocks and the high halves of their bases, and what
// the cursors reach once the list is complete.

#include "index/index_loader.h"

void IndexLoader::PrepareIndexLists() noexcept {
  while (indexLists.Count() < streams.Count()) {
    if (!indexLists.Append(IndexList())) {
      outOfMemory = true;
      return;
    }
  }
}

void IndexLoader::AppendIndexEntry(IndexList& list, const IndexEntry& entry) noexcept {
  if (indexEntryBudget == 0) return;
  if (list.entries.Append(entry)) {
    --indexEntryBudget;
  } else {
    // The entry is dropped and loading goes on; should the open then fail for want of
    // entries, it fails as out of memory.
    outOfMemory = true;
  }
}

uint32_t IndexList::SearchHigh(uint32_t b) const noexcept {
  const uint32_t count = baseHighs.Count();
  if (count == 0) return 0;
  // The last record at or before block b; the first is at block 0.
  uint32_t lo = 0;
  uint32_t hi = count;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (baseHighs[mid].firstBlock <= b) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return baseHighs[lo].value;
}

bool IndexList::AppendBlock(uint64_t base) noexcept {
  const uint32_t b = blocks.Count();
  const uint32_t high = static_cast<uint32_t>(base >> 32);
  if (!blocks.Append(IndexBlock{entries.Count(), static_cast<uint32_t>(base)})) return false;
  if ((baseHighs.Empty() || baseHighs.Last().value != high) &&
      !baseHighs.Append(BaseHigh{b, high})) {
    blocks.RemoveAt(b);
    return false;
  }
  return true;
}

void IndexList::RemoveLastBlock() noexcept {
  const uint32_t b = blocks.Count() - 1;
  if (!baseHighs.Empty() && baseHighs.Last().firstBlock == b) {
    baseHighs.RemoveAt(baseHighs.Count() - 1);
  }
  blocks.RemoveAt(b);
}

void IndexList::SetFirstBlockBase(uint64_t base) noexcept {
  const uint32_t high = static_cast<uint32_t>(base >> 32);
  if (blocks.Count() > 1 && !(baseHighs.Count() > 1 && baseHighs[1].firstBlock == 1)) {
    // Block 0 shares its high half with the next: it gets a record of its own first.
    if (!baseHighs.Append(BaseHigh{1, baseHighs[0].value})) return;
    for (uint32_t i = baseHighs.Count() - 1; i > 1; --i) {
      const BaseHigh moved = baseHighs[i - 1];
      baseHighs[i - 1] = baseHighs[i];
      baseHighs[i] = moved;
    }
  }
  blocks[0].baseLow = static_cast<uint32_t>(base);
  baseHighs[0].value = high;
}

void IndexList::RemoveFront(uint32_t n, uint32_t k) noexcept {
  entries.RemoveFront(n);
  blocks.RemoveFront(k);
  for (IndexBlock& block : blocks) {
    block.firstEntry = block.firstEntry > n ? block.firstEntry - n : 0;
  }
  if (blocks.Empty()) {
    baseHighs.Clear();
    return;
  }
  // The last record at or before the old block k now stands for block 0.
  uint32_t covering = 0;
  while (covering + 1 < baseHighs.Count() && baseHighs[covering + 1].firstBlock <= k) ++covering;
  baseHighs.RemoveFront(covering);
  for (BaseHigh& high : baseHighs) high.firstBlock = high.firstBlock > k ? high.firstBlock - k : 0;
}

void IndexList::ShrinkToFit() noexcept {
  entries.ShrinkToFit();
  blocks.ShrinkToFit();
  baseHighs.ShrinkToFit();
}

void CompleteIndexList(IndexList& list) noexcept {
  // Without a wrap the end units ascend; with one they are looked at block by block, which
  // only such a stream pays for.
  list.endUnitsAscending = true;
  if (!list.unitsAscending) {
    for (uint32_t b = 1; b < list.blocks.Count(); ++b) {
      if (list.EndUnit(b) < list.EndUnit(b - 1)) {
        list.endUnitsAscending = false;
        break;
      }
    }
  }
  list.entryCount = list.entries.Count();
  list.cachedBlock = 0;
  list.cachedPacket = IndexList::kNoPacket;
}
