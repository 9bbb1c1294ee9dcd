#include "repair/keyframes.h"

#include "format/fourcc.h"

namespace repair {

// Placeholder until the codec table lands: audio and text every chunk, video the first only.
CodecRule RuleFor(uint32_t type, uint32_t, uint32_t, uint16_t) {
  if (type == kAudioStreamType || type == kTextStreamType) return {KeyRule::kEveryChunk, "", 0};
  return {KeyRule::kFirstChunkOnly, "", 0};
}

bool IsKeyframe(KeyRule rule, const uint8_t*, size_t, uint64_t index) {
  return rule == KeyRule::kEveryChunk || index == 0;
}

}  // namespace repair
