// Loading the index that SelectIndex chose into the per-stream index lists. The loaders read
// through the reader, take each stream's kind from its record (and put DivX subtitles on the
// video stream's time base), append within the entry budget and note a failed allocation.
#pragma once

#include <cstdint>

#include "base/growable_array.h"
#include "parsed/index_list.h"
#include "parsed/stream_info.h"
#include "reader/chunk_reader.h"
#include "reader/open_budgets.h"

struct IndexLoader {
  IndexLoader(ChunkReader& source, GrowableArray<StreamInfo>& records,
              GrowableArray<IndexList>& lists, OpenBudgets& budgets, uint64_t start) noexcept
      : reader(source),
        streams(records),
        indexLists(lists),
        indexEntryBudget(budgets.indexEntryBudget),
        outOfMemory(budgets.outOfMemory),
        startOffset(start) {}

  // Makes one empty IndexList per stream.
  void PrepareIndexLists() noexcept;
  // Appends to the list's last block within indexEntryBudget; an entry that finds no room is
  // dropped.
  void AppendIndexEntry(IndexList& list, const IndexEntry& entry) noexcept;
  // The "idx1" entries, size bytes from the reader's position; offsets count from moviBase
  // or, when the probe says so, from startOffset.
  [[nodiscard]] bool LoadLegacyIndex(uint32_t size, uint64_t moviBase, bool swappedIds) noexcept;
  // One standard index of entryCount entries from the reader's position, as a new block of
  // the stream's list. room: the entries that the index chunk's size can hold, which bounds
  // what entryCount may make the array reserve.
  [[nodiscard]] bool LoadStandardIndex(uint32_t entryCount, uint32_t room, uint32_t stream,
                                       uint64_t indexBase) noexcept;
  // Whether the stream's "indx" chunk is there and can hold an index header.
  [[nodiscard]] static bool HasOpenDmlIndex(const StreamInfo& info) noexcept;
  // The stream's "indx": a super index whose standard indexes are loaded in turn, or a
  // standard index itself. An index of another kind gives the stream no blocks.
  [[nodiscard]] bool LoadOpenDmlIndex(uint32_t stream) noexcept;

  ChunkReader& reader;
  GrowableArray<StreamInfo>& streams;
  GrowableArray<IndexList>& indexLists;
  uint32_t& indexEntryBudget;
  bool& outOfMemory;
  const uint64_t startOffset;

 private:
  void ProbeLegacyIndexBase(bool swappedIds) noexcept;
};
