// Seek: every stream's cursor moves to the entry for a time on its own time base, found in
// the in-memory index; nothing is read from the source.

#include "delivery/seek.h"

#include "delivery/index_cursor.h"
#include "index/time_base.h"

namespace {

constexpr ULONG kSeekBackToKeyframe = 1;
constexpr ULONG kSeekForwardToKeyframe = 2;
constexpr uint32_t kPastTheEnd = 0x7FFFFFFF;

// The first of count ascending keys above units, or count when none is, searched from an
// estimate of the place: from there the search widens in doubling steps and then halves. A
// good estimate (video has one unit per entry) makes a seek touch a few neighbouring keys
// instead of a path of cache misses through a large array; a bad one costs a few more steps.
template <class KeyAt>
uint32_t FirstAbove(uint32_t count, uint32_t units, uint32_t estimate, const KeyAt& key) {
  if (count == 0) return 0;
  if (estimate >= count) estimate = count - 1;
  // key(lo) <= units < key(hi), with key(-1) below and key(count) above every value.
  int64_t lo = -1;
  int64_t hi = count;
  if (key(estimate) <= units) {
    lo = estimate;
    for (int64_t step = 1; lo + step < count; step *= 2) {
      if (key(static_cast<uint32_t>(lo + step)) > units) {
        hi = lo + step;
        break;
      }
      lo += step;
    }
  } else {
    hi = estimate;
    for (int64_t step = 1; hi - step >= 0; step *= 2) {
      if (key(static_cast<uint32_t>(hi - step)) <= units) {
        lo = hi - step;
        break;
      }
      hi -= step;
    }
  }
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (key(static_cast<uint32_t>(mid)) <= units) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return static_cast<uint32_t>(hi);
}

// Where units lie in count steps from begin to end, as if the steps were even.
uint32_t Estimate(uint32_t units, uint32_t begin, uint32_t end, uint32_t count) {
  if (units <= begin || end <= begin) return 0;
  if (units >= end) return count;
  return static_cast<uint32_t>(uint64_t{units - begin} * count / (end - begin));
}

// The first entry of block b whose startUnit is above units, or the block's last entry when
// none is: the entry after the one whose span holds the time, which hosts rely on. As a place
// in the list's entries.
uint32_t EntryAfter(const IndexList& list, uint32_t b, uint32_t units, uint32_t blockStart,
                    bool ascending) {
  const uint32_t first = list.blocks[b].firstEntry;
  const uint32_t count = list.BlockEntryCount(b);
  const IndexEntry* entries = &list.entries[first];
  if (ascending) {
    // Ascending units have one such entry, which the halving below finds too.
    const uint32_t above =
        FirstAbove(count, units, Estimate(units, blockStart, list.EndUnit(b), count),
                   [entries](uint32_t i) { return entries[i].startUnit; });
    return first + (above == count ? count - 1 : above);
  }
  // Units that wrapped: exactly the halving that hosts know, whatever it meets.
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    if (units < entries[static_cast<uint32_t>(mid)].startUnit) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return first + (lo == count ? count - 1 : static_cast<uint32_t>(lo));
}

// The first block whose end unit is above units, or the block count when none is.
uint32_t BlockHolding(const IndexList& list, uint32_t units) {
  const uint32_t count = list.blocks.Count();
  if (!list.endUnitsAscending) {
    uint32_t b = 0;
    while (b < count && list.EndUnit(b) <= units) ++b;
    return b;
  }
  return FirstAbove(count, units, Estimate(units, 0, list.totalUnits, count),
                    [&list](uint32_t b) { return list.EndUnit(b); });
}

// The block's units begin where the block before ends: the estimate needs no more.
uint32_t BlockStart(const IndexList& list, uint32_t block) {
  return block > 0 ? list.EndUnit(block - 1) : 0;
}

// The entry for units of a stream whose count wrapped, found block by block as hosts know it,
// or the entry count when no block holds units.
uint32_t EntryByBlocks(const IndexList& list, uint32_t units) {
  uint32_t block = BlockHolding(list, units);
  // A block left without entries (the MP3 trim can empty the first one) still spans its
  // units: every later entry starts after them, so the next block's first entry follows.
  while (block < list.blocks.Count() && list.BlockEmpty(block)) ++block;
  if (block == list.blocks.Count()) return list.entries.Count();
  return EntryAfter(list, block, units, BlockStart(list, block), list.startUnitsAscending);
}

// Whether an entry begins a block; the search starts where even blocks would put it.
bool BeginsBlock(const IndexList& list, uint32_t entry, uint32_t estimate) {
  const uint32_t count = list.blocks.Count();
  if (count <= 1) return entry == 0;
  const uint32_t after =
      FirstAbove(count, entry, estimate, [&list](uint32_t b) { return list.blocks[b].firstEntry; });
  return list.blocks[after - 1].firstEntry == entry;
}

// Where the search over a stream's entries starts, and the block of that entry.
struct Guess {
  uint32_t entry;
  uint32_t block;
};

Guess GuessOf(const IndexList& list, uint32_t units) {
  const uint32_t entries = list.entries.Count();
  Guess guess;
  guess.entry = Estimate(units, 0, list.totalUnits, entries);
  if (guess.entry >= entries && entries > 0) guess.entry = entries - 1;
  guess.block =
      entries ? static_cast<uint32_t>(uint64_t{guess.entry} * list.blocks.Count() / entries) : 0;
  return guess;
}

// The entry for units of a stream whose count never wrapped: one search over its entries
// gives what the search block by block would. The first entry that starts above units is
// the answer, but for one that begins a block: the units lie in the span of the block
// before, whose last entry is the answer then. The entry count when no block holds units.
uint32_t EntryOf(const IndexList& list, uint32_t units, const Guess& guess) {
  const uint32_t count = list.entries.Count();
  if (count == 0 || units >= list.totalUnits) return count;
  const IndexEntry* entries = &list.entries[0];
  const uint32_t above =
      FirstAbove(count, units, guess.entry, [entries](uint32_t i) { return entries[i].startUnit; });
  if (above == count) return count - 1;
  if (above > 0 && BeginsBlock(list, above, guess.block)) return above - 1;
  return above;
}

// Back to the nearest keyframe at or before entry, or the stream's first entry.
uint32_t BackToKeyframe(const IndexList& list, uint32_t entry) {
  for (;;) {
    if (list.entries[entry].IsKeyframe() || entry == 0) return entry;
    --entry;
  }
}

// Forward to the nearest keyframe at or after entry, or past the stream's end.
uint32_t ForwardToKeyframe(const IndexList& list, uint32_t entry) {
  const uint32_t count = list.entries.Count();
  for (; entry < count; ++entry) {
    if (list.entries[entry].IsKeyframe()) return entry;
  }
  return count;
}

// A DivX subtitle stream has no unit count of its own: its entries carry the number of the
// video frame before them (or their own order). After a seek the viewer wants the subtitle
// that is on screen at that time, so the cursor goes to the last entry that starts at or
// before it, or to the first entry when none does.
uint32_t SubtitleAt(const IndexList& list, uint32_t units) {
  uint32_t chosen = 0;
  for (uint32_t b = 0; b < list.blocks.Count(); ++b) {
    if (list.BlockEmpty(b)) continue;
    if (list.entries[list.blocks[b].firstEntry].startUnit > units) break;
    const uint32_t after = EntryAfter(list, b, units, 0, false);
    chosen = list.entries[after].startUnit > units ? after - 1 : after;
  }
  return chosen;
}

uint32_t UnitsOf(const StreamInfo& info, uint64_t time) {
  return NanosecondsToUnits(time, info.header.dwRate, info.header.dwScale);
}

// Streams whose entries are asked for before any is searched.
constexpr uint32_t kPlacedAhead = 16;

}  // namespace

void Seek(GrowableArray<StreamInfo>& streams, const GrowableArray<IndexList>& indexLists,
          uint64_t time, ULONG mode) noexcept {
  const uint32_t count =
      streams.Count() < indexLists.Count() ? streams.Count() : indexLists.Count();
  // The index of each stream lies apart from the others': the entries that the streams'
  // seeks will look at are asked for first, so that the cache misses of all streams overlap
  // instead of following one another. The guesses are where the searches start; the keyframe
  // walk goes back from there.
  uint32_t units[kPlacedAhead] = {};
  Guess guesses[kPlacedAhead] = {};
  const uint32_t ahead = count < kPlacedAhead ? count : kPlacedAhead;
  for (uint32_t s = 0; s < ahead; ++s) {
    const IndexList& list = indexLists[s];
    units[s] = UnitsOf(streams[s], time);
    if (streams[s].IsTextStream() || !list.unitsAscending || list.entries.Empty()) continue;
    guesses[s] = GuessOf(list, units[s]);
    const uint32_t at = guesses[s].entry;
    __builtin_prefetch(&list.entries[at]);
    if (mode == kSeekBackToKeyframe) {
      for (uint32_t back = 1; back <= 3 && at >= back * 8; ++back) {
        __builtin_prefetch(&list.entries[at - back * 8]);
      }
    }
    if (list.blocks.Count() > 1) __builtin_prefetch(&list.blocks[guesses[s].block]);
  }
  for (uint32_t s = 0; s < count; ++s) {
    StreamInfo& info = streams[s];
    const IndexList& list = indexLists[s];
    if (info.IsTextStream() && !info.IsDivxSubtitle()) {
      // Plain text streams start again from their first entry, whatever the time.
      info.nextPacket = 0;
      continue;
    }
    const uint32_t f = s < ahead ? units[s] : UnitsOf(info, time);
    if (info.IsDivxSubtitle()) {
      info.nextPacket = SubtitleAt(list, f);
      continue;
    }
    uint32_t entry;
    if (list.unitsAscending) {
      entry = EntryOf(list, f, s < ahead ? guesses[s] : GuessOf(list, f));
    } else {
      entry = EntryByBlocks(list, f);
    }
    if (entry == list.entries.Count()) {
      info.nextPacket = kPastTheEnd;
    } else if (mode == kSeekBackToKeyframe) {
      info.nextPacket = BackToKeyframe(list, entry);
    } else if (mode == kSeekForwardToKeyframe) {
      info.nextPacket = ForwardToKeyframe(list, entry);
    } else {
      info.nextPacket = entry;
    }
  }
}
