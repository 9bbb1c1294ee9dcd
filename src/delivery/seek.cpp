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

// The first entry whose startUnit is above units, or the block's last entry when none is.
// That is the entry after the one whose span holds the time: hosts rely on it.
uint32_t EntryAfter(const IndexBlock& block, uint32_t units, uint32_t blockStart, bool ascending) {
  const uint32_t count = block.entries.Count();
  if (ascending) {
    // Ascending units have one such entry, which the halving below finds too.
    const uint32_t above =
        FirstAbove(count, units, Estimate(units, blockStart, block.endUnit, count),
                   [&block](uint32_t i) { return block.entries[i].startUnit; });
    return above == count ? count - 1 : above;
  }
  // Units that wrapped: exactly the halving that hosts know, whatever it meets.
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count) - 1;
  while (lo <= hi) {
    const int64_t mid = (lo + hi) / 2;
    if (units < block.entries[static_cast<uint32_t>(mid)].startUnit) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo == count ? count - 1 : static_cast<uint32_t>(lo);
}

// The first block whose endUnit is above units, or the block count when none is.
uint32_t BlockHolding(const IndexList& list, uint32_t units) {
  const uint32_t count = list.blocks.Count();
  if (!list.endUnitsAscending) {
    uint32_t b = 0;
    while (b < count && list.blocks[b].endUnit <= units) ++b;
    return b;
  }
  return FirstAbove(count, units, Estimate(units, 0, list.totalUnits, count),
                    [&list](uint32_t b) { return list.blocks[b].endUnit; });
}

bool IsKeyframeAt(const IndexList& list, uint32_t block, uint32_t entry) {
  return list.blocks[block].entries[entry].IsKeyframe();
}

uint32_t PacketNumber(const IndexList& list, uint32_t block, uint32_t entry) {
  return list.blocks[block].firstPacket + entry;
}

// Back to the nearest keyframe at or before (block, entry), or the stream's first entry.
uint32_t BackToKeyframe(const IndexList& list, uint32_t block, uint32_t entry) {
  for (;;) {
    if (IsKeyframeAt(list, block, entry)) return PacketNumber(list, block, entry);
    if (entry > 0) {
      --entry;
      continue;
    }
    do {
      if (block == 0) return 0;
      --block;
    } while (list.blocks[block].entries.Empty());
    entry = list.blocks[block].entries.Count() - 1;
  }
}

// Forward to the nearest keyframe at or after (block, entry), or past the stream's end.
uint32_t ForwardToKeyframe(const IndexList& list, uint32_t block, uint32_t entry) {
  EntryPosition at = {block, entry};
  do {
    if (IsKeyframeAt(list, at.block, at.entry)) return PacketNumber(list, at.block, at.entry);
  } while (NextEntry(list, at));
  return list.entryCount;
}

// A DivX subtitle stream has no unit count of its own: its entries carry the number of the
// video frame before them (or their own order). After a seek the viewer wants the subtitle
// that is on screen at that time, so the cursor goes to the last entry that starts at or
// before it, or to the first entry when none does.
uint32_t SubtitleAt(const IndexList& list, uint32_t units) {
  uint32_t chosen = 0;
  for (uint32_t b = 0; b < list.blocks.Count(); ++b) {
    const IndexBlock& block = list.blocks[b];
    if (block.entries.Empty()) continue;
    if (block.entries[0].startUnit > units) break;
    const uint32_t after = EntryAfter(block, units, 0, false);
    const uint32_t last = block.entries[after].startUnit > units ? after - 1 : after;
    chosen = block.firstPacket + last;
  }
  return chosen;
}

// A stream's place for a seek: its unit count and the block that holds it (the block count
// when none does).
struct Place {
  uint32_t units;
  uint32_t block;
};

Place PlaceOf(const IndexList& list, uint32_t units) {
  Place place;
  place.units = units;
  place.block = BlockHolding(list, units);
  // A block left without entries (the MP3 trim can empty the first one) still spans its
  // units: every later entry starts after them, so the next block's first entry follows.
  while (place.block < list.blocks.Count() && list.blocks[place.block].entries.Empty()) {
    ++place.block;
  }
  return place;
}

uint32_t UnitsOf(const StreamInfo& info, uint64_t time) {
  return NanosecondsToUnits(time, info.header.dwRate, info.header.dwScale);
}

// The block's units begin where the block before ends: the estimate needs no more.
uint32_t BlockStart(const IndexList& list, uint32_t block) {
  return block > 0 ? list.blocks[block - 1].endUnit : 0;
}

// Streams whose places are found, and their entries asked for, before any is searched.
constexpr uint32_t kPlacedAhead = 16;

}  // namespace

void Seek(GrowableArray<StreamInfo>& streams, const GrowableArray<IndexList>& indexLists,
          uint64_t time, ULONG mode) noexcept {
  const uint32_t count =
      streams.Count() < indexLists.Count() ? streams.Count() : indexLists.Count();
  // The index of each stream lies apart from the others': the blocks that the streams'
  // seeks will look at are asked for first, then their entries, so that the cache misses of
  // all streams overlap instead of following one another. The estimates are where the
  // searches start; the keyframe walk goes back from there.
  uint32_t units[kPlacedAhead] = {};
  Place placed[kPlacedAhead] = {};
  const uint32_t ahead = count < kPlacedAhead ? count : kPlacedAhead;
  for (uint32_t s = 0; s < ahead; ++s) {
    const IndexList& list = indexLists[s];
    units[s] = UnitsOf(streams[s], time);
    const uint32_t blocks = list.blocks.Count();
    if (blocks == 0) continue;
    const uint32_t b = Estimate(units[s], 0, list.totalUnits, blocks);
    __builtin_prefetch(&list.blocks[b < blocks ? b : blocks - 1]);
  }
  for (uint32_t s = 0; s < ahead; ++s) {
    if (streams[s].IsTextStream()) continue;
    const IndexList& list = indexLists[s];
    placed[s] = PlaceOf(list, units[s]);
    if (placed[s].block >= list.blocks.Count()) continue;
    const IndexBlock& block = list.blocks[placed[s].block];
    const uint32_t entries = block.entries.Count();
    uint32_t at = Estimate(units[s], BlockStart(list, placed[s].block), block.endUnit, entries);
    if (at >= entries) at = entries - 1;
    __builtin_prefetch(&block.entries[at]);
    if (mode == kSeekBackToKeyframe) {
      for (uint32_t back = 1; back <= 3 && at >= back * 8; ++back) {
        __builtin_prefetch(&block.entries[at - back * 8]);
      }
    }
  }
  for (uint32_t s = 0; s < count; ++s) {
    StreamInfo& info = streams[s];
    const IndexList& list = indexLists[s];
    if (info.IsTextStream() && !info.IsDivxSubtitle()) {
      // Plain text streams start again from their first entry, whatever the time.
      info.nextPacket = 0;
      continue;
    }
    if (info.IsDivxSubtitle()) {
      info.nextPacket = SubtitleAt(list, s < ahead ? units[s] : UnitsOf(info, time));
      continue;
    }
    const Place place = s < ahead ? placed[s] : PlaceOf(list, UnitsOf(info, time));
    const uint32_t block = place.block;
    if (block == list.blocks.Count()) {
      info.nextPacket = kPastTheEnd;
      continue;
    }
    const uint32_t entry = EntryAfter(list.blocks[block], place.units, BlockStart(list, block),
                                      list.startUnitsAscending);
    if (mode == kSeekBackToKeyframe) {
      info.nextPacket = BackToKeyframe(list, block, entry);
    } else if (mode == kSeekForwardToKeyframe) {
      info.nextPacket = ForwardToKeyframe(list, block, entry);
    } else {
      info.nextPacket = PacketNumber(list, block, entry);
    }
  }
}
