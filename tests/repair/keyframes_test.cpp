// The keyframe rules on byte fixtures: the codec table, then per rule the headers of key and
// non-key frames, the start-code and emulation-prevention edge cases, truncated data and empty
// chunks. Real encoder output is in keyframes_media_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "format/fourcc.h"
#include "repair/keyframes.h"

namespace {

using repair::CodecRule;
using repair::IsKeyframe;
using repair::KeyRule;
using repair::RuleFor;
using Bytes = std::vector<uint8_t>;

// "00 00 01 b6 10" -> the bytes.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

using BitFields = std::vector<std::pair<int, uint32_t>>;

// Bit fields, most significant bit first, padded with zero bits to whole bytes.
Bytes Bits(const BitFields& fields) {
  Bytes out;
  int used = 8;
  for (const auto& [count, value] : fields) {
    for (int i = count - 1; i >= 0; --i) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      out.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used));
      ++used;
    }
  }
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Copies the bytes into a buffer of exactly their size, so that a read past it is caught by
// the sanitiser.
bool Key(KeyRule rule, const Bytes& bytes, uint64_t index = 5) {
  if (bytes.empty()) return IsKeyframe(rule, nullptr, 0, index);
  std::vector<uint8_t> exact(bytes);
  return IsKeyframe(rule, exact.data(), exact.size(), index);
}

// --- The table ---

struct TableCase {
  const char* what;
  uint32_t type;
  uint32_t handler;
  uint32_t compression;
  uint16_t formatTag;
  KeyRule rule;
  const char* codec;
};

constexpr uint32_t kVids = FourCC("vids");
constexpr uint32_t kAuds = FourCC("auds");

const TableCase kTable[] = {
    {"FFmpeg's MPEG-4", kVids, FourCC("FMP4"), FourCC("FMP4"), 0, KeyRule::kMpeg4Part2,
     "MPEG-4 Part 2"},
    {"Xvid in lower case", kVids, FourCC("xvid"), FourCC("XVID"), 0, KeyRule::kMpeg4Part2,
     "MPEG-4 Part 2"},
    {"DivX in mixed case", kVids, FourCC("DivX"), FourCC("DX50"), 0, KeyRule::kMpeg4Part2,
     "MPEG-4 Part 2"},
    {"H.264", kVids, FourCC("H264"), FourCC("H264"), 0, KeyRule::kH264, "H.264"},
    {"x264", kVids, FourCC("x264"), FourCC("X264"), 0, KeyRule::kH264, "H.264"},
    {"avc1", kVids, FourCC("avc1"), FourCC("avc1"), 0, KeyRule::kH264, "H.264"},
    {"HEVC", kVids, FourCC("HEVC"), FourCC("HEVC"), 0, KeyRule::kHevc, "HEVC"},
    {"H265", kVids, FourCC("H265"), FourCC("H265"), 0, KeyRule::kHevc, "HEVC"},
    {"hvc1", kVids, FourCC("hvc1"), FourCC("hvc1"), 0, KeyRule::kHevc, "HEVC"},
    {"FFmpeg's MPEG-2", kVids, FourCC("mpg2"), FourCC("mpg2"), 0, KeyRule::kMpegVideo,
     "MPEG-2 video"},
    {"MPEG-1", kVids, FourCC("mpg1"), FourCC("mpg1"), 0, KeyRule::kMpegVideo, "MPEG-1 video"},
    {"MPEG", kVids, FourCC("MPEG"), FourCC("MPEG"), 0, KeyRule::kMpegVideo, "MPEG video"},
    {"MPEG-2 by number", kVids, 0, 0x10000002, 0, KeyRule::kMpegVideo, "MPEG-2 video"},
    {"DivX 3", kVids, FourCC("div3"), FourCC("DIV3"), 0, KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {"MP43", kVids, FourCC("MP43"), FourCC("MP43"), 0, KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {"DIV4", kVids, FourCC("DIV4"), FourCC("DIV4"), 0, KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {"MP42", kVids, FourCC("MP42"), FourCC("MP42"), 0, KeyRule::kMsMpeg4, "MS-MPEG-4 v2"},
    {"VP8", kVids, FourCC("VP80"), FourCC("VP80"), 0, KeyRule::kVp8, "VP8"},
    {"H.263", kVids, FourCC("H263"), FourCC("H263"), 0, KeyRule::kH263, "H.263"},
    {"H.263+", kVids, FourCC("U263"), FourCC("U263"), 0, KeyRule::kH263, "H.263"},
    {"FFV1", kVids, FourCC("FFV1"), FourCC("FFV1"), 0, KeyRule::kFfv1, "FFV1"},
    {"MJPEG", kVids, FourCC("MJPG"), FourCC("MJPG"), 0, KeyRule::kEveryChunk, "MJPEG"},
    {"Avid MJPEG", kVids, FourCC("AVRn"), FourCC("AVRn"), 0, KeyRule::kEveryChunk, "MJPEG"},
    {"DV", kVids, FourCC("dvsd"), FourCC("dvsd"), 0, KeyRule::kEveryChunk, "DV"},
    {"DV25", kVids, FourCC("dv25"), FourCC("dv25"), 0, KeyRule::kEveryChunk, "DV"},
    {"DV50", kVids, FourCC("dv50"), FourCC("dv50"), 0, KeyRule::kEveryChunk, "DV"},
    {"Canopus DV", kVids, FourCC("CDVC"), FourCC("CDVC"), 0, KeyRule::kEveryChunk, "DV"},
    {"type-1 DV", FourCC("iavs"), FourCC("dvsd"), 0, 0, KeyRule::kEveryChunk, "DV"},
    {"BI_RGB", kVids, 0, 0, 0, KeyRule::kEveryChunk, "uncompressed"},
    {"DIB", kVids, FourCC("DIB "), 0, 0, KeyRule::kEveryChunk, "uncompressed"},
    {"YUY2", kVids, FourCC("YUY2"), FourCC("YUY2"), 0, KeyRule::kEveryChunk, "uncompressed"},
    {"UYVY", kVids, 0, FourCC("UYVY"), 0, KeyRule::kEveryChunk, "uncompressed"},
    {"I420", kVids, FourCC("I420"), FourCC("I420"), 0, KeyRule::kEveryChunk, "uncompressed"},
    {"YV12", kVids, FourCC("YV12"), FourCC("YV12"), 0, KeyRule::kEveryChunk, "uncompressed"},
    {"HuffYUV", kVids, FourCC("HFYU"), FourCC("HFYU"), 0, KeyRule::kEveryChunk, "HuffYUV"},
    {"FFmpeg's HuffYUV", kVids, FourCC("FFVH"), FourCC("FFVH"), 0, KeyRule::kEveryChunk, "HuffYUV"},
    // biCompression wins over fccHandler when it is set...
    {"format over header", kVids, FourCC("DIVX"), FourCC("H264"), 0, KeyRule::kH264, "H.264"},
    {"intra format over header", kVids, FourCC("XVID"), FourCC("MJPG"), 0, KeyRule::kEveryChunk,
     "MJPEG"},
    // ... a BI_RGB (or a format too short to hold it) yields to a compressed codec's header...
    {"BI_RGB under an Xvid header", kVids, FourCC("XVID"), 0, 0, KeyRule::kMpeg4Part2,
     "MPEG-4 Part 2"},
    // ... and a format the table does not know to a header it knows.
    {"unknown format, known header", kVids, FourCC("XVID"), FourCC("abcd"), 0, KeyRule::kMpeg4Part2,
     "MPEG-4 Part 2"},
    // Unknown codecs: the first chunk only, named by their FourCC or its number.
    {"Cinepak", kVids, FourCC("cvid"), FourCC("cvid"), 0, KeyRule::kFirstChunkOnly, "cvid"},
    {"unknown format, header 0", kVids, 0, FourCC("Xy12"), 0, KeyRule::kFirstChunkOnly, "Xy12"},
    {"BI_RLE8", kVids, 0, 1, 0, KeyRule::kFirstChunkOnly, "0x00000001"},
    {"MIDI", FourCC("mids"), 0, 0, 0, KeyRule::kFirstChunkOnly, "mids"},
    // Audio and text: every chunk, named by wFormatTag.
    {"PCM", kAuds, 0, 0, 0x0001, KeyRule::kEveryChunk, "PCM"},
    {"MP3", kAuds, 0, 0, 0x0055, KeyRule::kEveryChunk, "MP3"},
    {"MPEG audio", kAuds, 0, 0, 0x0050, KeyRule::kEveryChunk, "MPEG audio"},
    {"AC-3", kAuds, 0, 0, 0x2000, KeyRule::kEveryChunk, "AC-3"},
    {"AAC", kAuds, 0, 0, 0x00FF, KeyRule::kEveryChunk, "AAC"},
    {"DTS", kAuds, 0, 0, 0x2001, KeyRule::kEveryChunk, "DTS"},
    {"unknown audio", kAuds, FourCC("abcd"), 0, 0x1234, KeyRule::kEveryChunk, "audio 0x1234"},
    {"audio under a video FourCC", kAuds, FourCC("XVID"), FourCC("XVID"), 0x0001,
     KeyRule::kEveryChunk, "PCM"},
    {"subtitles", FourCC("txts"), 0, 0, 0, KeyRule::kEveryChunk, "text"},
};

TEST(KeyframeTable, MapsEachStreamToItsRuleAndName) {
  for (const TableCase& c : kTable) {
    const CodecRule rule = RuleFor(c.type, c.handler, c.compression, c.formatTag);
    EXPECT_EQ(rule.rule, c.rule) << c.what;
    EXPECT_EQ(std::string(rule.codec), c.codec) << c.what;
    // A rule given no bytes could never find a keyframe, nor tell an empty chunk.
    EXPECT_EQ(rule.bytesNeeded > 0, rule.rule != KeyRule::kFirstChunkOnly) << c.what;
  }
}

// The name is held in the rule: one made for a stream stays when the next is made.
TEST(KeyframeTable, UnknownNamesOutliveTheNextCall) {
  const CodecRule first = RuleFor(kVids, 0, FourCC("abcd"), 0);
  const CodecRule second = RuleFor(kVids, 0, FourCC("wxyz"), 0);
  EXPECT_EQ(std::string(first.codec), "abcd");
  EXPECT_EQ(std::string(second.codec), "wxyz");
}

// A stream whose header names no codec is told apart from pixels by its first chunk: FFmpeg
// writes HEVC with biCompression 0 and no handler.
TEST(KeyframeTable, AStreamThatNamesNoCodecIsKnownByItsFirstChunk) {
  struct Case {
    const char* what;
    uint32_t handler;
    uint32_t compression;
    const char* first;
    KeyRule rule;
  };
  const Case cases[] = {
      {"HEVC VPS after a 4-byte start code", 0, 0, "00 00 00 01 40 01 0c 01", KeyRule::kHevc},
      {"HEVC access unit delimiter", 0, 0, "00 00 01 46 01 50", KeyRule::kHevc},
      {"H.264 SPS", 0, 0, "00 00 00 01 67 64 00 1f", KeyRule::kH264},
      {"H.264 access unit delimiter", 0, 0, "00 00 00 01 09 f0", KeyRule::kH264},
      {"pixels that begin with zeros", 0, 0, "00 00 00 00 00 00 00 00", KeyRule::kEveryChunk},
      {"pixels after a start code-like run", 0, 0, "00 00 00 01 ff ff ff ff", KeyRule::kEveryChunk},
      {"H.264 slice, not a parameter set", 0, 0, "00 00 00 01 65 88", KeyRule::kEveryChunk},
      {"too short to tell", 0, 0, "00 00 01 40", KeyRule::kEveryChunk},
      {"a handler names the codec", FourCC("MJPG"), 0, "00 00 00 01 40 01 0c 01",
       KeyRule::kEveryChunk},
      {"a compression names the codec", 0, FourCC("XVID"), "00 00 01 b6 10", KeyRule::kMpeg4Part2},
  };
  for (const Case& c : cases) {
    const CodecRule byHeader = RuleFor(kVids, c.handler, c.compression, 0);
    const Bytes first = Hex(c.first);
    const CodecRule rule = repair::RuleForFirstChunk(byHeader, kVids, c.handler, c.compression,
                                                     first.data(), first.size());
    EXPECT_EQ(rule.rule, c.rule) << c.what;
  }
  // Audio is never sniffed.
  const Bytes vps = Hex("00 00 00 01 40 01 0c 01");
  const CodecRule pcm = RuleFor(FourCC("auds"), 0, 0, 1);
  EXPECT_EQ(repair::RuleForFirstChunk(pcm, FourCC("auds"), 0, 0, vps.data(), vps.size()).rule,
            pcm.rule);
}

// --- The rules that read no bytes ---

TEST(KeyframeRules, EveryChunkAndFirstChunkOnly) {
  const Bytes some = Hex("00 00 01 b6 50");
  for (uint64_t index : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 40}) {
    EXPECT_TRUE(Key(KeyRule::kEveryChunk, some, index));
    EXPECT_FALSE(Key(KeyRule::kEveryChunk, {}, index)) << "FFmpeg flags an empty chunk no key";
    EXPECT_EQ(Key(KeyRule::kFirstChunkOnly, {}, index), index == 0);
    EXPECT_EQ(Key(KeyRule::kFirstChunkOnly, some, index), index == 0);
  }
}

// --- The bitstream rules ---

struct FrameCase {
  const char* what;
  KeyRule rule;
  Bytes bytes;
  bool key;
  // A cut of these bytes is another frame, whole and of another kind: lengths that no longer
  // chain read as the byte stream.
  bool cutReadsOtherwise = false;
};

// Enough bytes after a VOP's or picture's header that it holds macroblocks.
const Bytes kPayload = Hex("3c 5a 91 e2 47 18 d3 6b");

const Bytes kMpeg4Headers =
    Hex("00 00 01 b0 f5  00 00 01 b5 09  00 00 01 00  00 00 01 20 08 bc 04 06 84 00 67 0c");
const Bytes kGov = Hex("00 00 01 b3 00 10 07");
const Bytes kIVop = Join({Hex("00 00 01 b6 10 60 21"), kPayload});
const Bytes kPVop = Join({Hex("00 00 01 b6 51 e0 82"), kPayload});
const Bytes kBVop = Join({Hex("00 00 01 b6 91 61 64"), kPayload});
const Bytes kSVop = Join({Hex("00 00 01 b6 d1 61 64"), kPayload});
// Xvid's placeholder behind a packed frame: an I type, and no macroblocks.
const Bytes kNotCodedVop = Hex("00 00 01 b6 16 4f");

const Bytes kSequenceHeader = Hex("00 00 01 b3 0b 00 90 13 ff ff e0 18");
const Bytes kGop = Hex("00 00 01 b8 00 08 00 40");
// temporal_reference 0, then picture_coding_type in bits 3..5 of the second byte.
const Bytes kIPicture = Join({Hex("00 00 01 00 00 0f ff f8"), Hex("00 00 01 01 12 34")});
const Bytes kPPicture = Join({Hex("00 00 01 00 00 57 ff f8"), Hex("00 00 01 01 12 34")});
const Bytes kBPicture = Join({Hex("00 00 01 00 00 9f ff f8"), Hex("00 00 01 01 12 34")});

const Bytes kSps = Hex("00 00 00 01 67 64 00 0b ac d9 42 c4");
const Bytes kPps = Hex("00 00 00 01 68 eb e3 cb");
const Bytes kAud = Hex("00 00 00 01 09 f0");
const Bytes kIdrSlice = Hex("00 00 01 65 88 84 00 2b ff fe");
const Bytes kSlice = Hex("00 00 01 41 9a 24 18 8a ff bf");
const Bytes kRecoveryPointSei = Hex("00 00 01 06 06 01 c4 80");
// An SEI of user data whose 4 bytes (00 00 00 01) need an emulation prevention byte, then a
// recovery point in the same unit: the size counts the bytes without it.
const Bytes kEscapedSei = Hex("00 00 01 06 05 04 00 00 03 00 01 06 01 c4 80");
// A payloadType of 255 + 1 (0xFF adds 255): not a recovery point, which follows it.
const Bytes kLongTypeSei = Hex("00 00 01 06 ff 01 02 aa bb 06 01 c4 80");
const Bytes kOtherSei = Hex("00 00 01 06 05 02 aa bb 80");
// An SEI whose size runs past the bytes read.
const Bytes kCutSei = Hex("00 00 01 06 05 40 aa bb");

// HEVC unit headers: type in bits 1..6 of the first byte.
Bytes HevcUnit(uint8_t type) {
  return Join({Hex("00 00 00 01"), Bytes{static_cast<uint8_t>(type << 1), 0x01}, kPayload});
}

// Length-prefixed units: a 4-byte big-endian length, then the unit.
Bytes LengthPrefixed(const Bytes& unit) {
  const uint32_t n = static_cast<uint32_t>(unit.size());
  return Join({Bytes{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)},
               unit});
}

// H.263's picture header: PSC, TR, PTYPE's fixed bits and the source format, then the rest
// of the header as given and bits of what follows it.
Bytes H263(uint32_t format, const BitFields& rest) {
  BitFields fields{{22, 0x20}, {8, 7}, {2, 2}, {3, 0}, {3, format}};
  fields.insert(fields.end(), rest.begin(), rest.end());
  fields.push_back({24, 0xA5C3E1});
  return Bits(fields);
}

std::vector<FrameCase> FrameCases() {
  using R = KeyRule;
  return {
      // MPEG-4 Part 2.
      {"I-VOP", R::kMpeg4Part2, kIVop, true},
      {"P-VOP", R::kMpeg4Part2, kPVop, false},
      {"B-VOP", R::kMpeg4Part2, kBVop, false},
      {"S-VOP", R::kMpeg4Part2, kSVop, false},
      {"headers, then an I-VOP", R::kMpeg4Part2, Join({kMpeg4Headers, kIVop}), true},
      {"GOV, then an I-VOP", R::kMpeg4Part2, Join({kGov, kIVop}), true},
      {"packed: I-VOP with a B-VOP behind", R::kMpeg4Part2, Join({kIVop, kBVop}), true},
      {"packed: P-VOP with a B-VOP behind", R::kMpeg4Part2, Join({kPVop, kBVop}), false},
      {"packed: B-VOP first, an I-VOP after", R::kMpeg4Part2, Join({kBVop, kIVop}), false},
      {"not coded, intra type", R::kMpeg4Part2, kNotCodedVop, false},
      {"not coded, another start code behind", R::kMpeg4Part2, Join({kNotCodedVop, kGov}), false},
      {"headers cut before the VOP", R::kMpeg4Part2, kMpeg4Headers, true},
      {"start code cut before the type", R::kMpeg4Part2, Hex("00 00 01 b6"), false},
      {"a fourth zero before the start code", R::kMpeg4Part2, Join({Hex("00"), kIVop}), true},
      {"no start code", R::kMpeg4Part2, kPayload, false},
      {"user data only", R::kMpeg4Part2, Hex("00 00 01 b2 44 69 76 58"), false},
      // MPEG-1/2 video.
      {"I picture", R::kMpegVideo, kIPicture, true},
      {"P picture", R::kMpegVideo, kPPicture, false},
      {"B picture", R::kMpegVideo, kBPicture, false},
      {"sequence, GOP, I picture", R::kMpegVideo, Join({kSequenceHeader, kGop, kIPicture}), true},
      {"a P field, then an I field", R::kMpegVideo, Join({kPPicture, kIPicture}), false},
      {"sequence header cut before the picture", R::kMpegVideo, kSequenceHeader, true},
      {"picture header cut before its type", R::kMpegVideo, Hex("00 00 01 00 00"), false},
      {"a slice before any picture", R::kMpegVideo, Join({Hex("00 00 01 05 12 34"), kIPicture}),
       false},
      // H.264.
      {"SPS, PPS, IDR", R::kH264, Join({kSps, kPps, kIdrSlice}), true},
      {"IDR alone, 3-byte start code", R::kH264, kIdrSlice, true},
      {"IDR behind extra zeros", R::kH264, Join({Hex("00 00"), kIdrSlice}), true},
      {"delimiter, slice", R::kH264, Join({kAud, kSlice}), false},
      {"recovery point, slice", R::kH264, Join({kAud, kRecoveryPointSei, kSlice}), true},
      {"recovery point behind escaped user data", R::kH264, Join({kEscapedSei, kSlice}), true},
      {"recovery point behind a long payloadType", R::kH264, Join({kLongTypeSei, kSlice}), true},
      {"other SEI, slice", R::kH264, Join({kOtherSei, kSlice}), false},
      {"SEI cut short", R::kH264, kCutSei, false},
      {"recovery point after the first slice", R::kH264, Join({kSlice, kRecoveryPointSei}), false},
      {"SPS, cut before the slice", R::kH264, Join({kSps, kPps}), true},
      {"data partition A", R::kH264, Hex("00 00 00 01 02 9a 24 18"), false},
      {"lengths: SPS, IDR", R::kH264,
       Join({LengthPrefixed(Hex("67 64 00 0b ac d9")), LengthPrefixed(Hex("65 88 84 00 2b"))}),
       true},
      {"lengths: slice", R::kH264, LengthPrefixed(Hex("41 9a 24 18 8a")), false},
      {"lengths: recovery point, slice", R::kH264,
       Join({LengthPrefixed(Hex("06 06 01 c4 80")), LengthPrefixed(Hex("41 9a 24 18"))}), true},
      {"lengths: an IDR longer than the bytes read", R::kH264, Hex("00 40 00 00 65 88 84 00"),
       true},
      {"lengths: a unit of 0 bytes", R::kH264, Hex("00 00 00 00 65 88 84 00"), false},
      // A first unit of 256 to 511 bytes: its length reads as a 3-byte start code, and 0xA5
      // as an IDR header (FFmpeg's copy of H.264 from MP4 writes such chunks).
      {"lengths: a slice of 421 bytes", R::kH264, Join({Hex("00 00 01 a5 41"), Bytes(420, 0x5a)}),
       false},
      {"lengths: a slice of 357 bytes, then another unit", R::kH264,
       Join({Hex("00 00 01 65 41"), Bytes(356, 0x5a), LengthPrefixed(Hex("41 9a 24 18"))}), false,
       true},
      {"lengths: an IDR of 421 bytes", R::kH264, Join({Hex("00 00 01 a5 65"), Bytes(420, 0x5a)}),
       true},
      // HEVC.
      {"VPS, SPS, PPS, IDR_W_RADL", R::kHevc,
       Join({HevcUnit(32), HevcUnit(33), HevcUnit(34), HevcUnit(19)}), true},
      {"IDR_N_LP", R::kHevc, HevcUnit(20), true},
      {"CRA", R::kHevc, HevcUnit(21), true},
      {"BLA_W_LP", R::kHevc, HevcUnit(16), true},
      {"reserved IRAP 23", R::kHevc, HevcUnit(23), true},
      {"TRAIL_R", R::kHevc, HevcUnit(1), false},
      {"TRAIL_N", R::kHevc, HevcUnit(0), false},
      {"RASL_N", R::kHevc, HevcUnit(8), false},
      {"reserved non-IRAP 24", R::kHevc, HevcUnit(24), false},
      {"delimiter, SEI, TRAIL_R", R::kHevc, Join({HevcUnit(35), HevcUnit(39), HevcUnit(1)}), false},
      {"VPS, cut before the slice", R::kHevc, HevcUnit(32), true},
      {"a header of one byte", R::kHevc, Hex("00 00 00 01 26"), false},
      // MS-MPEG-4: the picture type in the first two bits.
      {"MS-MPEG-4 I", R::kMsMpeg4, Hex("09 75 fc e3"), true},
      {"MS-MPEG-4 P", R::kMsMpeg4, Hex("45 27 c7 c5"), false},
      {"MS-MPEG-4 type 2", R::kMsMpeg4, Hex("89 75 fc e3"), false},
      // VP8: the frame tag's bit 0, and the key frame's start code.
      {"VP8 key", R::kVp8, Hex("90 4d 00 9d 01 2a b0 00 90 00"), true},
      {"VP8 inter", R::kVp8, Hex("91 0e 00 0b 11 3c 00 1e"), false},
      {"VP8 key bit without start code", R::kVp8, Hex("90 4d 00 9d 01 2b b0 00"), false},
      {"VP8 cut in its start code", R::kVp8, Hex("90 4d 00 9d 01"), false},
      // H.263: PTYPE's coding type, or H.263+'s MPPTYPE.
      {"H.263 I (CIF)", R::kH263, H263(3, {{1, 0}}), true},
      {"H.263 P (CIF)", R::kH263, H263(3, {{1, 1}}), false},
      {"H.263 I (QCIF)", R::kH263, H263(2, {{1, 0}}), true},
      {"H.263 forbidden format", R::kH263, H263(0, {{1, 0}}), false},
      {"H.263 wrong start code", R::kH263, Hex("00 00 84 02 0c 04"), false},
      {"H.263+ I with OPPTYPE", R::kH263, H263(7, {{3, 1}, {18, 0x2A3C1}, {3, 0}}), true},
      {"H.263+ P with OPPTYPE", R::kH263, H263(7, {{3, 1}, {18, 0x2A3C1}, {3, 1}}), false},
      {"H.263+ I without OPPTYPE", R::kH263, H263(7, {{3, 0}, {3, 0}}), true},
      {"H.263+ B", R::kH263, H263(7, {{3, 0}, {3, 3}}), false},
      {"H.263+ bad UFEP", R::kH263, H263(7, {{3, 2}, {3, 0}}), false},
      {"H.263 real I", R::kH263, Hex("00 00 80 02 0c 04 1e 7e"), true},
      {"H.263 real P", R::kH263, Hex("00 00 80 06 0e 02 02 9e"), false},
      // FFV1: the first range-coded bit, 1 from 0x7F80 up.
      {"FFV1 key (version 1)", R::kFfv1, Hex("f4 c7 57 31"), true},
      {"FFV1 key (version 3)", R::kFfv1, Hex("fc 15 80 00"), true},
      {"FFV1 non-key (version 3)", R::kFfv1, Hex("7c 95 80 26"), false},
      {"FFV1 at the boundary", R::kFfv1, Hex("7f 80"), true},
      {"FFV1 just below it", R::kFfv1, Hex("7f 7f"), false},
      {"FFV1 non-key (version 1)", R::kFfv1, Hex("00 23 35 d7"), false},
      {"FFV1 one byte", R::kFfv1, Hex("ff"), false},
  };
}

TEST(KeyframeRules, KeyAndNonKeyHeaders) {
  for (const FrameCase& c : FrameCases()) {
    EXPECT_EQ(Key(c.rule, c.bytes), c.key) << c.what;
    // The chunk's number plays no part in a bitstream rule.
    EXPECT_EQ(Key(c.rule, c.bytes, 0), c.key) << c.what << ", first chunk";
  }
}

const KeyRule kBitstreamRules[] = {KeyRule::kMpeg4Part2, KeyRule::kH264,    KeyRule::kHevc,
                                   KeyRule::kMpegVideo,  KeyRule::kMsMpeg4, KeyRule::kVp8,
                                   KeyRule::kH263,       KeyRule::kFfv1};

// A dropped frame is stored as a chunk of no bytes: never a keyframe, not even the first.
TEST(KeyframeRules, EmptyChunkIsNeverKey) {
  for (KeyRule rule : kBitstreamRules) {
    EXPECT_FALSE(IsKeyframe(rule, nullptr, 0, 0)) << static_cast<int>(rule);
    const uint8_t byte = 0;
    EXPECT_FALSE(IsKeyframe(rule, &byte, 0, 0)) << static_cast<int>(rule);
  }
}

// Every prefix of every fixture, in a buffer of exactly its size: no read past it (the
// sanitiser would stop the test), and a cut never makes a frame that is not key a keyframe.
TEST(KeyframeRules, TruncatedDataIsReadWithinItsSize) {
  for (const FrameCase& c : FrameCases()) {
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      const Bytes prefix(c.bytes.begin(), c.bytes.begin() + static_cast<ptrdiff_t>(n));
      const bool key = Key(c.rule, prefix);
      if (n == 0 || (!c.key && !c.cutReadsOtherwise)) {
        EXPECT_FALSE(key) << c.what << ", cut to " << n << " bytes";
      }
    }
  }
}

// Bytes no encoder wrote: start codes everywhere, runs of 0xFF in SEI sizes, lengths of every
// size. Each rule ends, within the buffer, whatever it finds.
TEST(KeyframeRules, ArbitraryBytesEndWithinTheBuffer) {
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<uint8_t>(state >> 16);
  };
  const uint8_t alphabet[] = {0x00, 0x00, 0x01, 0x03, 0x06, 0xFF, 0x80, 0xB6, 0x65, 0x41};
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(1 + next() % 200);
    for (uint8_t& b : bytes) b = (next() & 1) ? alphabet[next() % sizeof(alphabet)] : next();
    for (KeyRule rule : kBitstreamRules) (void)Key(rule, bytes);
  }
  // Long runs of one byte: zeros (a search for a start code), 0xFF (an SEI value).
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const Bytes run(4096, fill);
    for (KeyRule rule : kBitstreamRules) (void)Key(rule, run);
    const Bytes sei = Join({Hex("00 00 00 01 06"), run});
    EXPECT_FALSE(Key(KeyRule::kH264, sei)) << int{fill};
  }
}

}  // namespace
