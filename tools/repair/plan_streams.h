// A stream's length in its own units, counted as the parser counts them: a video or text
// stream's units are its chunks; an audio stream with a sample size counts bytes by that size;
// one without counts blocks of nBlockAlign bytes, each chunk rounded up, when its format is a
// WAVEFORMATEX (by the size the repaired copy holds, which the parser of the copy reads), and
// chunks otherwise; and seconds from units by the stream's scale and rate.
#pragma once

#include <cstdint>

#include "filecheck/file_layout.h"

namespace repair {

class UnitCounter {
 public:
  explicit UnitCounter(const filecheck::StreamHeader& stream);

  // A media chunk of size bytes. Inline: the plan adds every chunk.
  void Add(uint32_t size) {
    switch (rule_) {
      case Rule::kChunk:
        ++units_;
        break;
      case Rule::kBlock:
        units_ += (uint64_t{size} + divisor_ - 1) / divisor_;
        break;
      case Rule::kSample:
        remainder_ += size;
        units_ += remainder_ / divisor_;
        remainder_ %= divisor_;
        break;
    }
  }
  uint64_t Units() const { return units_; }

 private:
  enum class Rule { kChunk, kBlock, kSample } rule_ = Rule::kChunk;
  uint32_t divisor_ = 1;
  uint64_t units_ = 0;
  uint64_t remainder_ = 0;  // bytes short of a whole sample, carried across chunks
};

// units on the stream's time base, in seconds; 0 when the header has no time base.
double SecondsOf(const filecheck::StreamHeader& stream, uint64_t units);

// Whether the repair keeps the stream's chunks: the parser takes it (filecheck::ParserTakes)
// and its header gives the time base its length is counted on.
bool IsUsableStream(const filecheck::StreamHeader& stream);

}  // namespace repair
