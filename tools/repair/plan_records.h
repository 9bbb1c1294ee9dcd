// The plan's record of the file's chunks, filled by the walk in place of the layout's own
// vectors: one KeptChunk per whole stream chunk, held once (24 bytes each) in the list the
// plan keeps, and the index entries matched against them as they come, never stored. Chunks that
// the file or their list cut short are kept apart, as few as the lists that end in them.
#pragma once

#include <cstdint>
#include <vector>

#include "filecheck/file_walk.h"
#include "repair/repair.h"

namespace repair {

// A stream chunk that holds less than its header declares.
struct TornChunk {
  filecheck::ChunkAt chunk;
  uint32_t id = 0;
};

// How the index entries compare with the data.
struct IndexAgreement {
  uint64_t agreeing = 0;    // same position, size and stream as a whole chunk
  uint64_t pastEnd = 0;     // the chunk they name would reach past the file's end
  uint64_t wrongChunk = 0;  // no chunk of their stream begins where they point (or named twice)
  uint64_t wrongSize = 0;   // a chunk begins there, of another size
  uint64_t Disagreeing() const { return pastEnd + wrongChunk + wrongSize; }
};

class ChunkRecords final : public filecheck::WalkRecords {
 public:
  // progress hears of the walk now and then, by the position of the chunks it meets.
  ChunkRecords(uint64_t fileSize, const Progress& progress)
      : fileSize_(fileSize), progress_(progress) {}

  void AddChunk(const filecheck::ChunkAt& chunk, uint32_t id) override;
  bool LastChunk(filecheck::ChunkAt& chunk) const override;
  void CutLastChunk(uint32_t size) override;
  void DropLastChunk() override;
  void AddIndexEntry(const filecheck::IndexEntry& entry) override;

  // After the walk: the whole chunks in file order, each with the flag of an index entry that
  // agrees with it; indexed[i] says whether one did. The records are empty afterwards.
  void TakeChunks(ChunkList& chunks, std::vector<bool>& indexed);
  const std::vector<TornChunk>& Torn() const { return torn_; }
  const IndexAgreement& Agreement() const { return agreement_; }

 private:
  enum class Last { kNone, kWhole, kTorn };

  // Makes indexed_ one flag per chunk, once the chunks are all in.
  void StartIndex();

  uint64_t fileSize_;
  const Progress& progress_;
  uint64_t added_ = 0;
  ChunkList chunks_;
  std::vector<bool> indexed_;
  bool indexStarted_ = false;
  std::vector<TornChunk> torn_;
  Last last_ = Last::kNone;
  IndexAgreement agreement_;
};

}  // namespace repair
