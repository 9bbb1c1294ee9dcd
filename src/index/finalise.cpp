// Places every indexed chunk on its stream's time base and measures the segment.

#include "index/finalise.h"

#include "format/avi_headers.h"
#include "index/time_base.h"
#include "reader/report_error.h"

namespace {

enum class CountingRule { kChunk, kBlock, kByte };

// What one unit is: a sample of fixed size, a block of nBlockAlign bytes, or a chunk.
CountingRule CountingRuleOf(const StreamInfo& info, uint32_t sampleSize, uint32_t& blockAlign) {
  CountingRule rule = CountingRule::kChunk;
  blockAlign = 1;
  if (info.IsType("auds")) {
    if (sampleSize != 0) {
      rule = CountingRule::kByte;
    } else if (info.format.Size() >= WaveFormatEx::kSize) {
      rule = CountingRule::kBlock;
      blockAlign = WaveFormatEx::Parse(info.format.Data(), info.format.Size()).nBlockAlign;
      if (blockAlign == 0) blockAlign = 1;
    }
  }
  return rule;
}

// Adds the units of a chunk of length bytes; remainder holds the bytes short of a whole
// sample, carried across chunks.
void AddUnits(CountingRule rule, uint32_t length, uint32_t blockAlign, uint32_t sampleSize,
              uint32_t& units, uint64_t& remainder) {
  switch (rule) {
    case CountingRule::kChunk:
      units += 1;
      break;
    case CountingRule::kBlock:
      units += static_cast<uint32_t>((uint64_t{length} + blockAlign - 1) / blockAlign);
      break;
    case CountingRule::kByte:
      // Division instead of one subtraction per sample: a sample size of 1 with
      // chunks of 2 GiB must not cost billions of steps.
      remainder += length;
      units += static_cast<uint32_t>(remainder / sampleSize);
      remainder %= sampleSize;
      break;
  }
}

// Gives each entry the unit count it starts at, block by block, and keeps the list's total
// and whether its start units ascend, within the blocks and across them without a wrap.
void NumberEntries(IndexList& list, CountingRule rule, uint32_t blockAlign, uint32_t sampleSize) {
  uint32_t units = 0;
  uint64_t remainder = 0;  // bytes short of a whole sample, carried across chunks
  bool ascending = true;
  bool wrapped = false;
  for (uint32_t b = 0; b < list.blocks.Count(); ++b) {
    uint32_t previous = units;
    const uint32_t end = list.EntriesEnd(b);
    for (uint32_t e = list.blocks[b].firstEntry; e < end; ++e) {
      IndexEntry& entry = list.entries[e];
      if (units < previous) ascending = false;
      previous = units;
      entry.startUnit = units;
      const uint32_t length = entry.Length();
      AddUnits(rule, length, blockAlign, sampleSize, units, remainder);
    }
    // No chunk advances by 2^32 units or more, so a wrap shows as a smaller count: after an
    // entry inside a block the next entry's check above sees it, after a block's last entry
    // this one does.
    if (end > list.blocks[b].firstEntry && units < list.entries[end - 1].startUnit) {
      wrapped = true;
    }
  }
  list.totalUnits = units;
  list.startUnitsAscending = ascending;
  list.unitsAscending = ascending && !wrapped;
}

// The segment lasts as long as its longest stream.
void MeasureDuration(const StreamInfo& info, uint32_t units, uint64_t& duration) {
  if (units > 0) {
    const uint64_t length =
        static_cast<uint64_t>(UnitsToNanoseconds(info.header.dwScale, units, info.header.dwRate));
    if (length > duration) duration = length;
  }
}

}  // namespace

bool FinaliseIndexLists(const GrowableArray<StreamInfo>& streams,
                        GrowableArray<IndexList>& indexLists, uint64_t& duration,
                        IMessageSink* sink) noexcept {
  duration = 0;
  for (uint32_t i = 0; i < streams.Count(); ++i) {
    const StreamInfo& info = streams[i];
    // Text streams keep the numbering their loader gave them.
    if (info.IsTextStream()) continue;
    IndexList& list = indexLists[i];
    const uint32_t sampleSize = info.header.dwSampleSize;
    uint32_t blockAlign = 1;
    const CountingRule rule = CountingRuleOf(info, sampleSize, blockAlign);
    NumberEntries(list, rule, blockAlign, sampleSize);
    MeasureDuration(info, list.totalUnits, duration);

    // Blocks are no sign of entries: "idx1" gives every stream one, with entries or without.
    if (list.entries.Empty()) {
      ReportError(sink, WSTR("Stream has no index entries."));
      return false;
    }
  }
  // The index is complete: the capacity that growing left beyond the entries and blocks goes
  // back to the heap.
  for (IndexList& list : indexLists) list.ShrinkToFit();
  return true;
}
