// The legacy "idx1" index: 16-byte entries for all streams together, whose ids name the
// stream and whose offsets count from the "movi" list or, in some files, from the file start.

#include "format/legacy_index.h"
#include "format/chunk_id.h"
#include "format/index_flags.h"
#include "index/index_loader.h"

namespace {

constexpr uint32_t kBatchEntries = 128;

// The stream of an entry's chunk id, when the id is one of a chunk the parser indexes.
bool ParseChunkId(uint32_t id, bool swappedIds, uint32_t& stream) {
  const StreamChunkId parsed = ParseStreamChunkId(id, swappedIds);
  if (!parsed.IsMediaChunk()) return false;
  stream = parsed.stream;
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

  uint8_t batch[kBatchEntries * LegacyIndexEntry::kSize];
  uint32_t remaining = size / LegacyIndexEntry::kSize;
  uint32_t lastVideoEntry = 0;
  while (remaining > 0) {
    const uint32_t n = remaining < kBatchEntries ? remaining : kBatchEntries;
    if (!reader.ReadBlock(batch, static_cast<int32_t>(n * LegacyIndexEntry::kSize))) return false;
    remaining -= n;
    for (uint32_t k = 0; k < n; ++k) {
      const LegacyIndexEntry raw = LegacyIndexEntry::Parse(batch + k * LegacyIndexEntry::kSize);
      uint32_t stream;
      if (!ParseChunkId(raw.ckid, swappedIds, stream) || stream >= streamCount) continue;
      IndexList& list = indexLists[stream];
      if (stream == videoStream) lastVideoEntry = list.entries.Count();
      IndexEntry entry;
      // Legacy offsets point at the chunk header; the payload follows its 8 bytes.
      entry.dataOffset = raw.dwChunkOffset + 8;
      entry.sizeAndKey = (raw.dwChunkLength & IndexEntry::kSizeMask) |
                         ((raw.dwFlags & kLegacyIndexKeyframe) ? IndexEntry::kKeyframe : 0);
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
