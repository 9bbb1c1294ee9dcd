// The table of codecs the keyframe rules know: video by FourCC, with the rule for its chunks
// and its name, and audio by wFormatTag, named only (every audio chunk is a keyframe).
#pragma once

#include <cstdint>

#include "repair/keyframes.h"

namespace repair::keyframe {

struct VideoCodec {
  uint32_t code;  // lower case
  KeyRule rule;
  const char* name;
};

// The name of every uncompressed layout: one object, so that a name is told uncompressed by
// its address.
inline constexpr char kUncompressed[] = "uncompressed";

// The codec of a biCompression or fccHandler, compared without regard to case; null when the
// table does not know it. 0 is BI_RGB.
const VideoCodec* FindVideo(uint32_t code);

struct AudioCodec {
  uint16_t tag;
  const char* name;
};

// The name of a wFormatTag; null when the table does not know it.
const char* AudioName(uint16_t formatTag);

}  // namespace repair::keyframe
