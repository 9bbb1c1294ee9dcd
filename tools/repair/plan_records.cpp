#include "repair/plan_records.h"

#include <algorithm>

namespace repair {

void ChunkRecords::AddChunk(const filecheck::ChunkAt& chunk, uint32_t id) {
  if (progress_ && (++added_ & 0xFFF) == 0) progress_(chunk.position, fileSize_);
  if (chunk.size < chunk.declared) {
    // Each one ends its list's walk: there are no more of them than lists, but a file of
    // nothing but lists is bounded like the walk's own records.
    if (torn_.size() < filecheck::kKeptLimit) {
      torn_.push_back({chunk, id});
      last_ = Last::kTorn;
    } else {
      last_ = Last::kNone;
    }
    return;
  }
  KeptChunk kept;
  kept.source = chunk.position;
  kept.size = chunk.size;
  kept.id = id;
  kept.stream = static_cast<uint16_t>(chunk.stream);
  chunks_.push_back(kept);
  last_ = Last::kWhole;
}

bool ChunkRecords::LastChunk(filecheck::ChunkAt& chunk) const {
  if (last_ == Last::kTorn) {
    chunk = torn_.back().chunk;
    return true;
  }
  if (last_ == Last::kWhole) {
    const KeptChunk& kept = chunks_.back();
    chunk = {kept.source, kept.size, kept.size, kept.stream};
    return true;
  }
  return false;
}

void ChunkRecords::CutLastChunk(uint32_t size) {
  if (last_ == Last::kTorn) {
    torn_.back().chunk.size = size;
  } else if (last_ == Last::kWhole) {
    const KeptChunk kept = chunks_.back();
    DropLastChunk();
    AddChunk({kept.source, size, kept.size, kept.stream}, kept.id);
  }
}

void ChunkRecords::DropLastChunk() {
  if (last_ == Last::kTorn) {
    torn_.pop_back();
  } else if (last_ == Last::kWhole) {
    chunks_.pop_back();
  }
  last_ = Last::kNone;
}

void ChunkRecords::StartIndex() {
  if (indexStarted_) return;
  indexStarted_ = true;
  indexed_.assign(chunks_.size(), false);
}

void ChunkRecords::AddIndexEntry(const filecheck::IndexEntry& entry) {
  StartIndex();
  if (!entry.media) return;  // palette changes and the like: the parser indexes none
  const uint64_t position = entry.position;
  if (position == filecheck::kNoPosition || position > fileSize_ || fileSize_ - position < 8 ||
      fileSize_ - position - 8 < entry.size) {
    ++agreement_.pastEnd;
    return;
  }
  const auto at =
      std::lower_bound(chunks_.begin(), chunks_.end(), position,
                       [](const KeptChunk& chunk, uint64_t value) { return chunk.source < value; });
  if (at == chunks_.end() || at->source != position || at->stream != entry.stream) {
    ++agreement_.wrongChunk;
    return;
  }
  if (at->size != entry.size) {
    ++agreement_.wrongSize;
    return;
  }
  const size_t i = static_cast<size_t>(at - chunks_.begin());
  if (indexed_[i]) {
    ++agreement_.wrongChunk;  // a second entry for the same chunk
    return;
  }
  indexed_[i] = true;
  at->key = entry.key;
  ++agreement_.agreeing;
}

void ChunkRecords::TakeChunks(ChunkList& chunks, std::vector<bool>& indexed) {
  StartIndex();
  // A chunk added after the index began (the walk adds none) has no entry.
  indexed_.resize(chunks_.size(), false);
  chunks = std::move(chunks_);
  indexed = std::move(indexed_);
  chunks_.Release();
  indexed_.clear();
}

}  // namespace repair
