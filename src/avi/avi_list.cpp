// The contents of RIFF "AVI ": one pass from front to back that reads the header list and
// the tags and notes where "movi" and the legacy index lie; then the choice of index.

#include "avi/avi_list.h"

#include <cstring>

#include "avi/header_list.h"
#include "avi/info_tags.h"
#include "index/finalise.h"
#include "index/index_loader.h"
#include "parser/list_walk.h"
#include "parser/little_endian.h"
#include "parser/report_error.h"
#include "platform/heap.h"

namespace {

// The 24-byte header of an OpenDML "indx" chunk or standard index chunk.
struct OpenDmlIndexHeader {
  static constexpr uint32_t kSize = 24;
  uint16_t wLongsPerEntry;
  uint8_t bIndexSubType;
  uint8_t bIndexType;
  uint32_t nEntriesInUse;
  uint64_t qwBaseOffset;

  bool IsSuperIndex() const { return bIndexType == 0 && bIndexSubType == 0 && wLongsPerEntry == 4; }
  bool IsStandardIndex() const {
    return bIndexType == 1 && bIndexSubType == 0 && wLongsPerEntry == 2;
  }
};

constexpr uint32_t kSuperIndexEntrySize = 16;
// A super index names one standard index per entry; real files have a few thousand.
constexpr uint64_t kMaxSuperIndexBytes = 16u << 20;

bool ReadIndexHeader(ChunkReader& reader, OpenDmlIndexHeader& header) {
  uint8_t bytes[OpenDmlIndexHeader::kSize];
  if (!reader.ReadBlock(bytes, sizeof(bytes))) return false;
  header.wLongsPerEntry = LoadLE16(bytes);
  header.bIndexSubType = bytes[2];
  header.bIndexType = bytes[3];
  header.nEntriesInUse = LoadLE32(bytes + 4);
  header.qwBaseOffset = LoadLE64(bytes + 12);
  return true;
}

// The standard index entries that bytes of index data can hold.
uint32_t EntryRoom(uint32_t bytes) { return bytes / 8; }

// What the walk of the "AVI " contents found.
struct AviListFindings {
  bool headerFound = false;
  uint32_t declaredStreams = 0;
  uint64_t moviBase = 0;
  uint64_t legacyIndexPos = 0;
  uint32_t legacyIndexSize = 0;
  bool swappedIds = false;
};

// A stream's OpenDML index: its "indx" chunk holds a super index that names standard index
// chunks, or a standard index itself. An index of another kind gives the stream no blocks.
bool LoadOpenDmlIndex(IndexLoader& loader, uint32_t stream) noexcept {
  ChunkReader& reader = loader.reader;
  const StreamInfo& info = loader.streams[stream];
  reader.SetPosition(info.indxOffset);
  OpenDmlIndexHeader header;
  if (!ReadIndexHeader(reader, header)) return false;

  if (header.bIndexType != 0) {
    if (!header.IsStandardIndex()) return true;
    return loader.LoadStandardIndex(header.nEntriesInUse,
                                    EntryRoom(info.indxSize - OpenDmlIndexHeader::kSize), stream,
                                    loader.startOffset + header.qwBaseOffset);
  }
  if (!header.IsSuperIndex()) return true;

  // The entries must lie inside the "indx" chunk; a count beyond it fails like a failed read.
  const uint64_t bytes = uint64_t{header.nEntriesInUse} * kSuperIndexEntrySize;
  if (bytes > info.indxSize - OpenDmlIndexHeader::kSize || bytes > kMaxSuperIndexBytes) {
    return false;
  }
  if (bytes == 0) return true;
  uint8_t* entries = static_cast<uint8_t*>(platform::Allocate(static_cast<size_t>(bytes)));
  if (!entries) {
    loader.outOfMemory = true;
    return false;
  }
  bool ok = reader.ReadBlock(entries, static_cast<int32_t>(bytes));
  // One block for each standard index named, at most: the blocks array grows once. It takes
  // half the bytes of the super index just read; should it fail, the blocks grow one by one.
  IndexList& list = loader.indexLists[stream];
  if (ok) list.blocks.Reserve(list.blocks.Count() + header.nEntriesInUse);
  for (uint32_t j = 0; ok && j < header.nEntriesInUse; ++j) {
    const uint8_t* named = entries + uint64_t{j} * kSuperIndexEntrySize;
    const uint64_t qwOffset = LoadLE64(named);
    // dwSize: the standard index chunk's size, its 8-byte header included.
    const uint32_t dwSize = LoadLE32(named + 8);
    // Skip the standard index chunk's id and size.
    reader.SetPosition(loader.startOffset + qwOffset + 8);
    OpenDmlIndexHeader standard;
    if (!ReadIndexHeader(reader, standard)) {
      ok = false;
    } else if (standard.IsStandardIndex()) {
      const uint32_t headers = 8 + OpenDmlIndexHeader::kSize;
      ok = loader.LoadStandardIndex(standard.nEntriesInUse,
                                    EntryRoom(dwSize > headers ? dwSize - headers : 0), stream,
                                    loader.startOffset + standard.qwBaseOffset);
    }
  }
  platform::Free(entries);
  return ok;
}

bool SelectIndex(ChunkReader& reader, ParsedFile& file, OpenBudgets& budgets, IMessageSink* sink,
                 const AviListFindings& found) noexcept {
  if (!found.headerFound) {
    ReportError(sink, WSTR("Couldn't find a header list."));
    return false;
  }
  if (found.declaredStreams != file.streams.Count()) {
    ReportError(sink, WSTR("Stream count does not match strl contents."));
    return false;
  }
  IndexLoader loader(reader, file.streams, file.indexLists, budgets, file.startOffset);
  loader.PrepareIndexLists();
  if (budgets.outOfMemory) return false;

  // OpenDML only when every stream has its "indx"; one stream without sends all to "idx1".
  bool openDml = true;
  for (const StreamInfo& info : file.streams) {
    if (info.indxOffset == 0 || info.indxSize < OpenDmlIndexHeader::kSize) openDml = false;
  }
  if (openDml) {
    for (uint32_t i = 0; i < file.streams.Count(); ++i) {
      if (!LoadOpenDmlIndex(loader, i)) return false;
    }
  } else {
    if (found.legacyIndexPos == 0) {
      ReportError(sink, WSTR("Can't find index."));
      return false;
    }
    reader.SetPosition(found.legacyIndexPos);
    if (!loader.LoadLegacyIndex(found.legacyIndexSize, found.moviBase, found.swappedIds)) {
      return false;
    }
  }
  return FinaliseIndexLists(file.streams, file.indexLists, file.duration, sink);
}

}  // namespace

bool ReadAviList(ChunkReader& reader, ParsedFile& file, OpenBudgets& budgets, IMessageSink* sink,
                 uint32_t size) noexcept {
  AviListFindings found;
  WalkList(reader, size, [&](const ListChunk& chunk) {
    if (chunk.id == FourCC("idx1") || chunk.id == FourCC("1idx")) {
      found.legacyIndexPos = chunk.dataPos;
      found.legacyIndexSize = chunk.size;
      // Some writers store the legacy index ids with their halves exchanged.
      if (chunk.id == FourCC("1idx")) found.swappedIds = true;
      reader.SetPosition(chunk.End());
    } else if (chunk.id == FourCC("JUNK")) {
      if (!KeepJunkText(reader, file.tags, budgets.outOfMemory, chunk.size)) {
        reader.SetPosition(chunk.End());
      }
    } else if (chunk.IsList(FourCC("INFO"))) {
      ReadInfoList(reader, file.tags, budgets, chunk.size);
    } else if (chunk.IsList(FourCC("hdrl"))) {
      // The last header list decides; the walk goes on from where its walk ended.
      found.headerFound =
          ReadHeaderList(reader, file.streams, budgets, chunk.size, found.declaredStreams);
    } else if (chunk.IsList(FourCC("movi"))) {
      found.moviBase = chunk.dataPos - 4;
      reader.SetPosition(chunk.End());
    } else if (chunk.id == FourCC("LIST")) {
      reader.SetPosition(chunk.End());
    } else {
      reader.SkipBytes(chunk.size);
    }
  });
  if (budgets.outOfMemory) return false;
  return SelectIndex(reader, file, budgets, sink, found);
}
