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

  // A media chunk of size bytes.
  void Add(uint32_t size);
  uint64_t Units() const { return units_; }

 private:
  enum class Rule { kChunk, kBlock, kSample } rule_ = Rule::kChunk;
  uint32_t divisor_ = 1;
  uint64_t units_ = 0;
  uint64_t remainder_ = 0;  // bytes short of a whole sample, carried across chunks
};

// units on the stream's time base, in seconds; 0 when the header has no time base.
double SecondsOf(const filecheck::StreamHeader& stream, uint64_t units);

// Whether the parser takes the stream: a "strh" and a "strf", and a time base.
bool IsUsableStream(const filecheck::StreamHeader& stream);

}  // namespace repair
