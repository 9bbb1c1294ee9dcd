/*
 * Chooses once per stream how its chunks add up to units, and converts units to seconds for
 * streams with a time base.
 */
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
    // Add divides by this, so 0 becomes 1.
    divisor_ = stream.blockAlign != 0 ? stream.blockAlign : 1;
  }
}

double SecondsOf(const filecheck::StreamHeader& stream, uint64_t units) {
  if (stream.rate == 0) return 0;
  // Multiplied as a double, so large counts cannot wrap: 250 units at scale 1 and rate 25 give 10
  // seconds.
  return static_cast<double>(units) * stream.scale / stream.rate;
}

bool IsUsableStream(const filecheck::StreamHeader& stream) {
  // The units and seconds above come from the stream's time base.
  return filecheck::ParserTakes(stream) && stream.hasStrh && stream.scale != 0 && stream.rate != 0;
}

}  // namespace repair
