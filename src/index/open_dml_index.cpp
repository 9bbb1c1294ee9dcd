// A stream's OpenDML index: its "indx" chunk holds a super index that names standard index
// chunks, or a standard index itself.

#include "format/open_dml_index.h"
#include "index/index_loader.h"
#include "platform/heap.h"

namespace {

// A super index names one standard index per entry; real files have a few thousand.
constexpr uint64_t kMaxSuperIndexBytes = 16u << 20;

[[nodiscard]] bool ReadIndexHeader(ChunkReader& reader, OpenDmlIndexHeader& header) {
  uint8_t bytes[OpenDmlIndexHeader::kSize];
  if (!reader.ReadBlock(bytes, sizeof(bytes))) return false;
  header = OpenDmlIndexHeader::Parse(bytes);
  return true;
}

// The standard index entries that bytes of index data can hold.
uint32_t EntryRoom(uint32_t bytes) { return bytes / StandardIndexEntry::kSize; }

}  // namespace

bool IndexLoader::HasOpenDmlIndex(const StreamInfo& info) noexcept {
  return info.indxOffset != 0 && info.indxSize >= OpenDmlIndexHeader::kSize;
}

bool IndexLoader::LoadOpenDmlIndex(uint32_t stream) noexcept {
  const StreamInfo& info = streams[stream];
  reader.SetPosition(info.indxOffset);
  OpenDmlIndexHeader header;
  if (!ReadIndexHeader(reader, header)) return false;

  if (header.bIndexType != 0) {
    if (!header.IsStandardIndex()) return true;
    return LoadStandardIndex(header.nEntriesInUse,
                             EntryRoom(info.indxSize - OpenDmlIndexHeader::kSize), stream,
                             startOffset + header.qwBaseOffset);
  }
  if (!header.IsSuperIndex()) return true;

  // The entries must lie inside the "indx" chunk; a count beyond it fails like a failed read.
  const uint64_t bytes = uint64_t{header.nEntriesInUse} * SuperIndexEntry::kSize;
  if (bytes > info.indxSize - OpenDmlIndexHeader::kSize || bytes > kMaxSuperIndexBytes) {
    return false;
  }
  if (bytes == 0) return true;
  uint8_t* entries = static_cast<uint8_t*>(platform::Allocate(static_cast<size_t>(bytes)));
  if (!entries) {
    outOfMemory = true;
    return false;
  }
  bool ok = reader.ReadBlock(entries, static_cast<int32_t>(bytes));
  // One block for each standard index named, at most: the blocks array grows once. It takes
  // half the bytes of the super index just read; should it fail, the blocks grow one by one.
  IndexList& list = indexLists[stream];
  if (ok) static_cast<void>(list.blocks.Reserve(list.blocks.Count() + header.nEntriesInUse));
  for (uint32_t j = 0; ok && j < header.nEntriesInUse; ++j) {
    const SuperIndexEntry named =
        SuperIndexEntry::Parse(entries + uint64_t{j} * SuperIndexEntry::kSize);
    // Skip the standard index chunk's id and size.
    reader.SetPosition(startOffset + named.qwOffset + 8);
    OpenDmlIndexHeader standard;
    if (!ReadIndexHeader(reader, standard)) {
      ok = false;
    } else if (standard.IsStandardIndex()) {
      const uint32_t headers = 8 + OpenDmlIndexHeader::kSize;
      ok = LoadStandardIndex(standard.nEntriesInUse,
                             EntryRoom(named.dwSize > headers ? named.dwSize - headers : 0), stream,
                             startOffset + standard.qwBaseOffset);
    }
  }
  platform::Free(entries);
  return ok;
}
