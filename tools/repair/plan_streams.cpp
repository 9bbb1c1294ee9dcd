#include "repair/plan_streams.h"

#include "format/avi_headers.h"
#include "format/fourcc.h"

namespace repair {

UnitCounter::UnitCounter(const filecheck::StreamHeader& stream) {
  if (stream.type != kAudioStreamType) return;
  if (stream.sampleSize != 0) {
    rule_ = Rule::kSample;
    divisor_ = stream.sampleSize;
  } else if (stream.formatHeld >= WaveFormatEx::kSize) {
    rule_ = Rule::kBlock;
    divisor_ = stream.blockAlign != 0 ? stream.blockAlign : 1;
  }
}

void UnitCounter::Add(uint32_t size) {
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

double SecondsOf(const filecheck::StreamHeader& stream, uint64_t units) {
  if (stream.rate == 0) return 0;
  return static_cast<double>(units) * stream.scale / stream.rate;
}

bool IsUsableStream(const filecheck::StreamHeader& stream) {
  return stream.hasStrh && stream.hasStrf && stream.scale != 0 && stream.rate != 0;
}

}  // namespace repair
