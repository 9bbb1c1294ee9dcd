// The legacy "idx1" index: 16-byte entries for all streams together, whose ids name the
// stream and whose offsets count from the "movi" list or, in some files, from the file start.

#include "format/little_endian.h"
#include "index/index_loader.h"

namespace {

constexpr uint32_t kLegacyEntrySize = 16;
constexpr uint32_t kBatchEntries = 128;
constexpr uint32_t kKeyframeFlag = 0x10;  // AVIIF_KEYFRAME

bool IsDigit(uint32_t c) { return c >= '0' && c <= '9'; }

// Accepts "##dc", "##db", "##iv", "##wb" and "##sb" (lower case) and gives the stream number.
// With swappedIds the id's two halves are exchanged first ("wb01" reads as "01wb").
bool ParseChunkId(uint32_t id, bool swappedIds, uint32_t& stream) {
  if (swappedIds) id = (id >> 16) | (id << 16);
  const uint32_t c0 = id & 0xFF;
  const uint32_t c1 = (id >> 8) & 0xFF;
  if (!IsDigit(c0) || !IsDigit(c1)) return false;
  const uint32_t kind = id >> 16;
  const auto pair = [](char a, char b) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8);
  };
  if (kind != pair('d', 'c') && kind != pair('d', 'b') && kind != pair('i', 'v') &&
      kind != pair('w', 'b') && kind != pair('s', 'b')) {
    return false;
  }
  stream = (c0 - '0') * 10 + (c1 - '0');
  return true;
}

}  // namespace

bool IndexLoader::LoadLegacyIndex(uint32_t size, uint64_t moviBase, bool swappedIds) noexcept {
  const uint32_t streamCount = streams.Count();
  uint32_t videoStream = streamCount;
  for (uint32_t i = 0; i < streamCount; ++i) {
    if (streams[i].IsType("vids")) {
      videoStream = i;
      break;
    }
  }
  for (IndexList& list : indexLists) {
    if (list.blocks.Empty() && !list.AppendBlock(moviBase)) {
      outOfMemory = true;
      return false;
    }
  }
  if (videoStream < streamCount) {
    // DivX subtitle entries are stamped with video entry numbers below, so they are timed
    // on the video stream's time base.
    for (StreamInfo& info : streams) {
      if (info.IsDivxSubtitle()) {
        info.header.dwScale = streams[videoStream].header.dwScale;
        info.header.dwRate = streams[videoStream].header.dwRate;
      }
    }
  }

  uint8_t batch[kBatchEntries * kLegacyEntrySize];
  uint32_t remaining = size / kLegacyEntrySize;
  uint32_t lastVideoEntry = 0;
  while (remaining > 0) {
    const uint32_t n = remaining < kBatchEntries ? remaining : kBatchEntries;
    if (!reader.ReadBlock(batch, static_cast<int32_t>(n * kLegacyEntrySize))) return false;
    remaining -= n;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t* raw = batch + k * kLegacyEntrySize;
      uint32_t stream;
      if (!ParseChunkId(LoadLE32(raw), swappedIds, stream) || stream >= streamCount) continue;
      IndexList& list = indexLists[stream];
      if (stream == videoStream) lastVideoEntry = list.entries.Count();
      IndexEntry entry;
      // Legacy offsets point at the chunk header; the payload follows its 8 bytes.
      entry.dataOffset = LoadLE32(raw + 8) + 8;
      entry.sizeAndKey = (LoadLE32(raw + 12) & IndexEntry::kSizeMask) |
                         ((LoadLE32(raw + 4) & kKeyframeFlag) ? IndexEntry::kKeyframe : 0);
      // The latest video entry at or before this one; finalisation replaces it for all
      // but text streams, which keep it to be ordered against the video.
      entry.startUnit = lastVideoEntry;
      AppendIndexEntry(list, entry);
    }
  }
  ProbeLegacyIndexBase(swappedIds);
  return true;
}

void IndexLoader::ProbeLegacyIndexBase(bool swappedIds) noexcept {
  // Offsets count from "movi" when a chunk id stands where each stream's first entry says
  // its header is; otherwise from the start of the AVI data. The first miss decides for all.
  for (IndexList& list : indexLists) {
    if (list.BlockEmpty(0)) continue;
    reader.SetPosition(list.BaseOffset(0) + list.entries[list.blocks[0].firstEntry].dataOffset - 8);
    uint32_t stream;
    if (ParseChunkId(reader.ReadLE32(), swappedIds, stream)) continue;
    for (IndexList& each : indexLists) each.SetFirstBlockBase(startOffset);
    return;
  }
}
