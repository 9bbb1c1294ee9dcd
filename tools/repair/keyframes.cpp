#include "repair/keyframes.h"

#include <cinttypes>
#include <cstdio>

#include "format/fourcc.h"
#include "repair/keyframe_headers.h"
#include "repair/keyframe_nal.h"
#include "repair/keyframe_start_codes.h"
#include "repair/keyframe_table.h"

namespace repair {

namespace {

constexpr uint32_t kInterleavedDv = FourCC("iavs");  // type-1 DV: audio and video in one

// Leading bytes each rule reads: the frame headers sit in the first bytes; MPEG-4 Part 2
// puts its VOL before the first VOP, H.264 and HEVC their parameter sets and SEI, MPEG-2 its
// sequence header with quantiser matrices.
uint32_t BytesNeeded(KeyRule rule) {
  switch (rule) {
    case KeyRule::kFirstChunkOnly:
      return 0;
    case KeyRule::kEveryChunk:
      return 1;  // only to tell an empty chunk, which is no keyframe
    case KeyRule::kMpeg4Part2:
      return keyframe::kMpeg4Part2Bytes;
    case KeyRule::kH264:
    case KeyRule::kHevc:
      return keyframe::kNalUnitBytes;
    case KeyRule::kMpegVideo:
      return 2048;
    case KeyRule::kMsMpeg4:
    case KeyRule::kVp8:
    case KeyRule::kH263:
    case KeyRule::kFfv1:
      return 16;
  }
  return 0;
}

CodecRule Rule(KeyRule rule, const char* name) {
  CodecRule out;
  out.rule = rule;
  std::snprintf(out.codec, sizeof(out.codec), "%s", name);
  out.bytesNeeded = BytesNeeded(rule);
  return out;
}

// An unknown codec, named by its FourCC, or by its number when that is not printable.
CodecRule Unknown(uint32_t code) {
  CodecRule out;
  char text[4];
  if (FourCCCharacters(code, text)) {
    std::snprintf(out.codec, sizeof(out.codec), "%.4s", text);
  } else {
    std::snprintf(out.codec, sizeof(out.codec), "0x%08" PRIX32, code);
  }
  return out;
}

CodecRule VideoRule(uint32_t handler, uint32_t compression) {
  // An fccHandler of 0 names nothing (it is not BI_RGB); one that names an uncompressed layout
  // says nothing the format does not.
  const keyframe::VideoCodec* byHeader = handler != 0 ? keyframe::FindVideo(handler) : nullptr;
  const bool headerCompressed = byHeader != nullptr && byHeader->name != keyframe::kUncompressed;
  if (compression == 0 && headerCompressed) return Rule(byHeader->rule, byHeader->name);
  if (const keyframe::VideoCodec* byFormat = keyframe::FindVideo(compression)) {
    return Rule(byFormat->rule, byFormat->name);
  }
  if (headerCompressed) return Rule(byHeader->rule, byHeader->name);
  return Unknown(compression);  // not 0: BI_RGB is in the table
}

CodecRule AudioRule(uint16_t formatTag) {
  if (const char* name = keyframe::AudioName(formatTag)) {
    return Rule(KeyRule::kEveryChunk, name);
  }
  CodecRule out = Rule(KeyRule::kEveryChunk, "");
  std::snprintf(out.codec, sizeof(out.codec), "audio 0x%04X", unsigned{formatTag});
  return out;
}

}  // namespace

CodecRule RuleFor(uint32_t type, uint32_t handler, uint32_t compression, uint16_t formatTag) {
  if (type == kVideoStreamType) return VideoRule(handler, compression);
  if (type == kAudioStreamType) return AudioRule(formatTag);
  if (type == kTextStreamType) return Rule(KeyRule::kEveryChunk, "text");
  if (type == kInterleavedDv) return Rule(KeyRule::kEveryChunk, "DV");
  return Unknown(handler != 0 ? handler : type);
}

bool IsKeyframe(KeyRule rule, const uint8_t* data, size_t size, uint64_t index) {
  if (rule == KeyRule::kFirstChunkOnly) return index == 0;
  // A chunk of no bytes holds no frame: a dropped video frame, an audio chunk of encoder
  // delay. Writers flag it as no keyframe, whatever the codec.
  if (size == 0 || data == nullptr) return false;
  switch (rule) {
    case KeyRule::kEveryChunk:
      return true;
    case KeyRule::kMpeg4Part2:
      return keyframe::Mpeg4Part2Key(data, size);
    case KeyRule::kH264:
      return keyframe::H264Key(data, size);
    case KeyRule::kHevc:
      return keyframe::HevcKey(data, size);
    case KeyRule::kMpegVideo:
      return keyframe::MpegVideoKey(data, size);
    case KeyRule::kMsMpeg4:
      return keyframe::MsMpeg4Key(data, size);
    case KeyRule::kVp8:
      return keyframe::Vp8Key(data, size);
    case KeyRule::kH263:
      return keyframe::H263Key(data, size);
    case KeyRule::kFfv1:
      return keyframe::Ffv1Key(data, size);
    case KeyRule::kFirstChunkOnly:
      break;
  }
  return false;
}

CodecRule RuleForFirstChunk(const CodecRule& byHeader, uint32_t type, uint32_t handler,
                            uint32_t compression, const uint8_t* data, size_t size) {
  if (type != kVideoStreamType || compression != 0 || handler != 0 || size < 5) return byHeader;
  size_t at = 0;
  if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) {
    at = 4;
  } else if (data[0] == 0 && data[1] == 0 && data[2] == 1) {
    at = 3;
  } else {
    return byHeader;
  }
  if (at + 1 >= size || (data[at] & 0x80) != 0) return byHeader;
  // HEVC's two-byte header: its type in bits 1..6, a layer of 0 and a temporal id above 0.
  const unsigned hevcType = (data[at] >> 1) & 0x3F;
  const bool hevcHeader =
      (data[at] & 0x01) == 0 && (data[at + 1] >> 3) == 0 && (data[at + 1] & 0x07) != 0;
  // VPS, SPS, PPS, access unit delimiter.
  if (hevcHeader && hevcType >= 32 && hevcType <= 35) {
    return RuleFor(kVideoStreamType, 0, FourCC("HEVC"), 0);
  }
  // H.264's one-byte header: SPS, PPS or access unit delimiter, with a reference flag that fits.
  const unsigned avcType = data[at] & 0x1F;
  const unsigned avcReference = (data[at] >> 5) & 0x03;
  if ((avcType == 7 || avcType == 8) && avcReference != 0) {
    return RuleFor(kVideoStreamType, 0, FourCC("H264"), 0);
  }
  if (avcType == 9 && avcReference == 0) return RuleFor(kVideoStreamType, 0, FourCC("H264"), 0);
  return byHeader;
}

}  // namespace repair
