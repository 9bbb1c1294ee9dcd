#include "repair/index_writer.h"

#include "format/chunk_id.h"
#include "format/index_flags.h"
#include "format/legacy_index.h"
#include "format/open_dml_index.h"

#include <utility>

namespace repair {

namespace {

constexpr uint8_t kIndexOfIndexes = 0;  // AVI_INDEX_OF_INDEXES
constexpr uint8_t kIndexOfChunks = 1;   // AVI_INDEX_OF_CHUNKS

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Store64(uint8_t* p, uint64_t v) {
  Store32(p, static_cast<uint32_t>(v));
  Store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The 24-byte header both kinds of OpenDML index begin with.
void StoreIndexHeader(uint8_t* p, uint16_t longsPerEntry, uint8_t type, uint32_t entries,
                      uint32_t chunkId, uint64_t base) {
  p[0] = static_cast<uint8_t>(longsPerEntry);
  p[1] = static_cast<uint8_t>(longsPerEntry >> 8);
  p[2] = 0;  // bIndexSubType
  p[3] = type;
  Store32(p + 4, entries);
  Store32(p + 8, chunkId);
  Store64(p + 12, base);  // a standard index's qwBaseOffset; a super index's reserved bytes
  Store32(p + 20, 0);
}

// The bytes of count entries of entrySize, or of as many as a block takes at once.
size_t EntryBytes(size_t count, size_t entrySize) {
  const size_t most = OutputBuffer::kBlockSize / entrySize;
  return (count < most ? count : most) * entrySize;
}

// The first chunk's header in a RIFF: after the "movi" LIST header.
uint64_t FirstChunkPosition(const RiffAt& riff) { return riff.moviPosition + 12; }

}  // namespace

bool WriteLegacyIndex(const Plan& plan, const OutputLayout& layout, OutputBuffer& out) {
  const RiffAt& riff = layout.riffs.front();
  const uint64_t entries = riff.endChunk - riff.firstChunk;
  if (!out.AppendLE32(kLegacyIndexId) ||
      !out.AppendLE32(static_cast<uint32_t>(entries * LegacyIndexEntry::kSize))) {
    return false;
  }
  const uint64_t movi = riff.moviPosition + 8;  // the "movi" FourCC
  uint64_t position = FirstChunkPosition(riff);
  const auto store = [&](uint8_t* entry, const KeptChunk& chunk) {
    uint32_t flags = chunk.key ? kLegacyIndexKeyframe : 0;
    // A palette change takes no time, as writers mark it.
    if (ParseStreamChunkId(chunk.id).kind == ChunkKind::kPaletteChange) flags |= kLegacyIndexNoTime;
    Store32(entry, chunk.id);
    Store32(entry + 4, flags);
    Store32(entry + 8, static_cast<uint32_t>(position - movi));
    Store32(entry + 12, chunk.size);
    position += ChunkSpan(chunk);
  };
  // Straight into the output's block, as many entries as its room holds at a time.
  size_t i = riff.firstChunk;
  while (i < riff.endChunk) {
    size_t room = 0;
    uint8_t* to = out.Room(EntryBytes(riff.endChunk - i, LegacyIndexEntry::kSize), &room);
    if (!to) return false;
    if (room < LegacyIndexEntry::kSize) {  // the block's end cuts this entry
      uint8_t entry[LegacyIndexEntry::kSize];
      store(entry, plan.chunks[i++]);
      if (!out.Append(entry, sizeof(entry))) return false;
      continue;
    }
    const size_t count = room / LegacyIndexEntry::kSize;
    for (size_t k = 0; k < count; ++k) store(to + k * LegacyIndexEntry::kSize, plan.chunks[i++]);
    if (!out.Commit(count * LegacyIndexEntry::kSize)) return false;
  }
  return true;
}

bool WriteStandardIndexes(const Plan& plan, const OutputLayout& layout, const RiffAt& riff,
                          OutputBuffer& out) {
  const size_t lists = layout.streamLists.size();
  for (const StandardIndexAt& index : riff.indexes) {
    uint8_t head[8 + OpenDmlIndexHeader::kSize];
    Store32(head, StandardIndexChunkId(index.stream));
    Store32(head + 4, index.ChunkSize() - 8);
    // Offsets count from the RIFF's own header: a RIFF stays within 4 GiB, so each fits.
    StoreIndexHeader(head + 8, 2, kIndexOfChunks, index.entries, layout.chunkIds[index.stream],
                     riff.position);
    if (!out.Append(head, sizeof(head))) return false;
    // One pass over the RIFF's chunks per stream: no per-chunk memory beyond the plan's.
    uint64_t position = FirstChunkPosition(riff);
    for (size_t i = riff.firstChunk; i < riff.endChunk; ++i) {
      const KeptChunk& chunk = plan.chunks[i];
      const uint64_t span = ChunkSpan(chunk);
      if (chunk.stream == index.stream && chunk.stream < lists &&
          ParseStreamChunkId(chunk.id).IsMediaChunk()) {
        uint8_t entry[StandardIndexEntry::kSize];
        Store32(entry, static_cast<uint32_t>(position + 8 - riff.position));
        Store32(entry + 4, chunk.size | (chunk.key ? 0 : kStandardIndexNotKeyframe));
        if (!out.Append(entry, sizeof(entry))) return false;
      }
      position += span;
    }
  }
  return true;
}

std::vector<std::vector<uint8_t>> SuperIndexes(const OutputLayout& layout) {
  std::vector<std::vector<uint8_t>> indexes;
  if (!layout.openDml) return indexes;
  for (uint32_t s = 0; s < layout.streamLists.size(); ++s) {
    std::vector<uint8_t> data(layout.values.superIndexes[s].size(), 0);
    uint32_t used = 0;
    for (const RiffAt& riff : layout.riffs) {
      for (const StandardIndexAt& index : riff.indexes) {
        if (index.stream != s) continue;
        uint8_t* entry = data.data() + OpenDmlIndexHeader::kSize + size_t{used} * 16;
        Store64(entry, index.position);
        Store32(entry + 8, index.ChunkSize());
        Store32(entry + 12, StandardIndexDuration(layout.streamLists[s], index));
        ++used;
      }
    }
    StoreIndexHeader(data.data(), 4, kIndexOfIndexes, used, layout.chunkIds[s], 0);
    indexes.push_back(std::move(data));
  }
  return indexes;
}

}  // namespace repair
