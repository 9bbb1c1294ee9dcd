// Seek: every stream's cursor moves to the entry for a time on its own time base, found in
// the in-memory index; nothing is read from the source.

#include "delivery/index_cursor.h"
#include "index/time_base.h"
#include "parser/avi_parser.h"

namespace {

constexpr ULONG kSeekBackToKeyframe = 1;
constexpr ULONG kSeekForwardToKeyframe = 2;
constexpr uint32_t kPastTheEnd = 0x7FFFFFFF;

// The first entry whose startUnit is above units, or the block's last entry when none is.
// That is the entry after the one whose span holds the time: hosts rely on it.
uint32_t EntryAfter(const IndexBlock& block, uint32_t units) {
  const uint32_t count = block.entries.Count();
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
  // endUnit does not decrease from block to block, so the first such block is found by halving.
  uint32_t lo = 0;
  uint32_t hi = count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (list.blocks[mid].endUnit > units) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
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
    const uint32_t after = EntryAfter(block, units);
    const uint32_t last = block.entries[after].startUnit > units ? after - 1 : after;
    chosen = block.firstPacket + last;
  }
  return chosen;
}

}  // namespace

HRESULT AviParser::Seek(ULONGLONG time, ULONG mode) {
  platform::Locked guard(lock);
  for (uint32_t s = 0; s < streams.Count() && s < indexLists.Count(); ++s) {
    StreamInfo& info = streams[s];
    const IndexList& list = indexLists[s];
    if (info.IsTextStream() && !info.IsDivxSubtitle()) {
      // Plain text streams start again from their first entry, whatever the time.
      info.nextPacket = 0;
      continue;
    }
    const uint32_t units = NanosecondsToUnits(time, info.header.dwRate, info.header.dwScale);
    if (info.IsDivxSubtitle()) {
      info.nextPacket = SubtitleAt(list, units);
      continue;
    }
    uint32_t block = BlockHolding(list, units);
    // A block left without entries (the MP3 trim can empty the first one) still spans its
    // units: every later entry starts after them, so the next block's first entry follows.
    while (block < list.blocks.Count() && list.blocks[block].entries.Empty()) ++block;
    if (block == list.blocks.Count()) {
      info.nextPacket = kPastTheEnd;
      continue;
    }
    const uint32_t entry = EntryAfter(list.blocks[block], units);
    if (mode == kSeekBackToKeyframe) {
      info.nextPacket = BackToKeyframe(list, block, entry);
    } else if (mode == kSeekForwardToKeyframe) {
      info.nextPacket = ForwardToKeyframe(list, block, entry);
    } else {
      info.nextPacket = PacketNumber(list, block, entry);
    }
  }
  return S_OK;
}
