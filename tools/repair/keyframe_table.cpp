/*
 * Looks up a stream's codec code in two constant tables and gives back what the matching row
 * holds, or null when no row matches. FindVideo folds the code to lower case with Lower and scans
 * the video rows, whose rule later decides how chunks are judged. AudioName compares its tag
 * exactly and yields just a name, because audio needs no choice of rule. RuleFor in keyframes.cpp
 * reaches both lookups and turns a null into a fallback of its own. The tables are fixed at
 * compile time and the lookups write nothing shared, so there is no order of calls to keep.
 */
#include "repair/keyframe_table.h"

#include "format/avi_headers.h"
#include "format/fourcc.h"

namespace repair::keyframe {

namespace {

// Writers vary the case of the same FourCC ("XVID", "xvid", "DivX"): the table holds them in
// lower case and each code is compared so.
constexpr uint32_t Lower(uint32_t code) noexcept {
  // Starts at zero because the loop ORs each folded byte into its place; code itself stays
  // untouched for the later shifts.
  uint32_t out = 0;
  // Works from the low byte up, one character per step. Which end holds the first character makes
  // no difference, since each byte returns to the position it came from.
  for (int i = 0; i < 4; ++i) {
    // For i = 2 the shift is 16, so the mask leaves bits 16 to 23 alone. Holding the byte in 32
    // unsigned bits lets it be shifted back up by as much as 24 without passing through a signed
    // int.
    uint32_t c = (code >> (8 * i)) & 0xFF;
    // Changes just the ASCII capitals: 'X' (0x58) becomes 'x' (0x78), and even 'Z' (0x5A) ends at
    // 0x7A, so nothing carries into the next byte. Digits, spaces and the numeric codes of the
    // table pass unchanged: 0x10000001 has the bytes 01, 00, 00 and 10. A numeric row with a byte
    // from 0x41 to 0x5A could not be found, as the lookup would alter that byte first.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    // Puts the byte back where it was: "DX50" comes out as "dx50", with two bytes changed and the
    // digits as they were.
    out |= c << (8 * i);
  }
  // Folding a folded code again gives the same value, so a caller may pass either case.
  return out;
}

// Video by FourCC. The intra-only codecs are here so that they are named; any FourCC not here
// is an unknown codec, keyed on its first chunk only.
constexpr VideoCodec kVideo[] = {
    // MPEG-4 Part 2: FFmpeg, Xvid, DivX 4/5 and their kin.
    {FourCC("fmp4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("xvid"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("divx"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("dx50"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("mp4v"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("mp4s"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("m4s2"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("xvix"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("3iv2"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("blz0"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("dxgm"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("rmp4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("sedg"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("ump4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("wv1f"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("dm4v"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("hdx4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("smp4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("lmp4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("geov"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("digi"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("fvfw"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("dmk2"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("ndig"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("m4cc"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("em4a"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    {FourCC("zmp4"), KeyRule::kMpeg4Part2, "MPEG-4 Part 2"},
    // H.264.
    {FourCC("h264"), KeyRule::kH264, "H.264"},
    {FourCC("x264"), KeyRule::kH264, "H.264"},
    {FourCC("avc1"), KeyRule::kH264, "H.264"},
    {FourCC("davc"), KeyRule::kH264, "H.264"},
    {FourCC("vssh"), KeyRule::kH264, "H.264"},
    {FourCC("q264"), KeyRule::kH264, "H.264"},
    {FourCC("v264"), KeyRule::kH264, "H.264"},
    {FourCC("gavc"), KeyRule::kH264, "H.264"},
    {FourCC("umsv"), KeyRule::kH264, "H.264"},
    {FourCC("tshd"), KeyRule::kH264, "H.264"},
    {FourCC("smv2"), KeyRule::kH264, "H.264"},
    // HEVC.
    {FourCC("hevc"), KeyRule::kHevc, "HEVC"},
    {FourCC("h265"), KeyRule::kHevc, "HEVC"},
    {FourCC("x265"), KeyRule::kHevc, "HEVC"},
    {FourCC("hvc1"), KeyRule::kHevc, "HEVC"},
    {FourCC("hev1"), KeyRule::kHevc, "HEVC"},
    // MPEG-1 and MPEG-2 video; DirectShow writers also store the numbers 0x10000001/2.
    {FourCC("mpg1"), KeyRule::kMpegVideo, "MPEG-1 video"},
    {FourCC("pim1"), KeyRule::kMpegVideo, "MPEG-1 video"},
    {0x10000001, KeyRule::kMpegVideo, "MPEG-1 video"},
    {FourCC("mpg2"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("mp2v"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("pim2"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("mmes"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("hdv1"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("hdv2"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("hdv3"), KeyRule::kMpegVideo, "MPEG-2 video"},
    {0x10000002, KeyRule::kMpegVideo, "MPEG-2 video"},
    {FourCC("mpeg"), KeyRule::kMpegVideo, "MPEG video"},
    // MS-MPEG-4 v3 (DivX 3 and its copies) and v2.
    {FourCC("div3"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("div4"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("div5"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("div6"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("mp43"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("mpg3"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("ap41"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("col1"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("dvx3"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("3ivd"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("navi"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("san3"), KeyRule::kMsMpeg4, "MS-MPEG-4 v3"},
    {FourCC("mp42"), KeyRule::kMsMpeg4, "MS-MPEG-4 v2"},
    {FourCC("div2"), KeyRule::kMsMpeg4, "MS-MPEG-4 v2"},
    // VP8.
    {FourCC("vp80"), KeyRule::kVp8, "VP8"},
    // H.263 and H.263+.
    {FourCC("h263"), KeyRule::kH263, "H.263"},
    {FourCC("u263"), KeyRule::kH263, "H.263"},
    {FourCC("m263"), KeyRule::kH263, "H.263"},
    {FourCC("s263"), KeyRule::kH263, "H.263"},
    {FourCC("l263"), KeyRule::kH263, "H.263"},
    {FourCC("x263"), KeyRule::kH263, "H.263"},
    {FourCC("vx1k"), KeyRule::kH263, "H.263"},
    {FourCC("zygo"), KeyRule::kH263, "H.263"},
    // FFV1.
    {FourCC("ffv1"), KeyRule::kFfv1, "FFV1"},
    // Motion JPEG and its capture-card variants.
    {FourCC("mjpg"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("avrn"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("avdj"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("adjv"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("jpeg"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("jpgl"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("ljpg"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("ijpg"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("dmb1"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("mjpa"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("mjpb"), KeyRule::kEveryChunk, "MJPEG"},
    {FourCC("slmj"), KeyRule::kEveryChunk, "MJPEG"},
    // DV.
    {FourCC("dvsd"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dv25"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dv50"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvhd"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvsl"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvh1"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvcp"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvpp"), KeyRule::kEveryChunk, "DV"},
    {FourCC("dvc "), KeyRule::kEveryChunk, "DV"},
    {FourCC("cdvc"), KeyRule::kEveryChunk, "DV"},
    {FourCC("cdvh"), KeyRule::kEveryChunk, "DV"},
    {FourCC("cdv5"), KeyRule::kEveryChunk, "DV"},
    {FourCC("pdvc"), KeyRule::kEveryChunk, "DV"},
    {FourCC("sl25"), KeyRule::kEveryChunk, "DV"},
    {FourCC("sldv"), KeyRule::kEveryChunk, "DV"},
    {FourCC("avd1"), KeyRule::kEveryChunk, "DV"},
    // Uncompressed: BI_RGB, BI_BITFIELDS and the raw YUV layouts.
    {0, KeyRule::kEveryChunk, kUncompressed},
    {3, KeyRule::kEveryChunk, kUncompressed},
    {FourCC("dib "), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("rgb "), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("raw "), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yuy2"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yuyv"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yvyu"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("uyvy"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("uynv"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("hdyc"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("2vuy"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("i420"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("iyuv"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yv12"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("nv12"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("nv21"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yv16"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("y422"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("y41p"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yvu9"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("yuv9"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("y800"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("y8  "), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("grey"), KeyRule::kEveryChunk, kUncompressed},
    {FourCC("v210"), KeyRule::kEveryChunk, kUncompressed},
    // Lossless and other intra-only codecs.
    {FourCC("hfyu"), KeyRule::kEveryChunk, "HuffYUV"},
    {FourCC("ffvh"), KeyRule::kEveryChunk, "HuffYUV"},
    {FourCC("lags"), KeyRule::kEveryChunk, "Lagarith"},
    {FourCC("ulrg"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("ulra"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("uly0"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("uly2"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("uly4"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("ulh0"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("ulh2"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("ulh4"), KeyRule::kEveryChunk, "Ut Video"},
    {FourCC("m8rg"), KeyRule::kEveryChunk, "MagicYUV"},
    {FourCC("m8y0"), KeyRule::kEveryChunk, "MagicYUV"},
    {FourCC("m8y2"), KeyRule::kEveryChunk, "MagicYUV"},
    {FourCC("m8y4"), KeyRule::kEveryChunk, "MagicYUV"},
    {FourCC("cfhd"), KeyRule::kEveryChunk, "CineForm"},
    {FourCC("avdn"), KeyRule::kEveryChunk, "DNxHD"},
    {FourCC("mjp2"), KeyRule::kEveryChunk, "JPEG 2000"},
    {FourCC("mj2c"), KeyRule::kEveryChunk, "JPEG 2000"},
    {FourCC("lj2k"), KeyRule::kEveryChunk, "JPEG 2000"},
    {FourCC("mpng"), KeyRule::kEveryChunk, "PNG"},
    {FourCC("png1"), KeyRule::kEveryChunk, "PNG"},
    {FourCC("mszh"), KeyRule::kEveryChunk, "LCL"},
    {FourCC("zlib"), KeyRule::kEveryChunk, "LCL"},
    {FourCC("loco"), KeyRule::kEveryChunk, "LOCO"},
    {FourCC("cljr"), KeyRule::kEveryChunk, "Cirrus Logic YUV"},
};

// Audio by wFormatTag, for the name only: every audio chunk is a keyframe.
constexpr AudioCodec kAudio[] = {
    {kWaveFormatPcm, "PCM"},
    {0x0002, "MS ADPCM"},
    {0x0003, "PCM float"},
    {0x0006, "A-law"},
    {0x0007, "mu-law"},
    {0x0011, "IMA ADPCM"},
    {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},
    {kWaveFormatMpeg, "MPEG audio"},
    {kWaveFormatMpegLayer3, "MP3"},
    {0x00FF, "AAC"},
    {0x0160, "WMA"},
    {0x0161, "WMA"},
    {0x0162, "WMA Pro"},
    {0x0163, "WMA Lossless"},
    {0x1610, "AAC"},
    {0x2000, "AC-3"},
    {0x2001, "DTS"},
    {0x4143, "AAC"},
    {0x674F, "Vorbis"},
    {0x6750, "Vorbis"},
    {0x6751, "Vorbis"},
    {0x676F, "Vorbis"},
    {0x6770, "Vorbis"},
    {0x6771, "Vorbis"},
    {0x706D, "AAC"},
    {0xF1AC, "FLAC"},
    {kWaveFormatExtensible, "WAVE extensible"},
};

}  // namespace

// The result points into kVideo, which lives as long as the program, so callers may keep it and
// must not free it. VideoRule in keyframes.cpp tells raw layouts by comparing the row's name with
// the address of kUncompressed; a raw row must therefore use that constant, as a literal with the
// same text would count as a compressed codec. Names are copied there into a field of 24 bytes, so
// one longer than 23 characters would be cut.
const VideoCodec* FindVideo(uint32_t code) {
  // Only the code looked for is folded, once before the scan. The rows are compared as they stand,
  // so a new row written with a capital letter would not match anything.
  const uint32_t lower = Lower(code);
  // Taken by reference because the address of the row is returned; a copy would be gone when the
  // function ends. A plain scan will do, since IsKeyframe is given the rule and does not search
  // again for each chunk.
  for (const VideoCodec& codec : kVideo) {
    // All four bytes must agree, padding included: "dvc " with its space is a different code from
    // "dvcp". The first match ends the scan, so a second row with the same code would have no
    // effect.
    if (codec.code == lower) return &codec;
  }
  // Null is an ordinary answer. VideoRule then tries its other code, and if neither is known the
  // stream gets the default kFirstChunkOnly rule. A code of 0 does not end here, because it has a
  // row.
  return nullptr;
}

// Gives the name alone, as AudioRule applies kEveryChunk whether or not the tag is found; a
// missing row costs a readable name and no keyframes.
const char* AudioName(uint16_t formatTag) {
  // Several tags may share one name, as 0x00FF and 0x1610 both give "AAC", so a name cannot be
  // turned back into its tag.
  for (const AudioCodec& codec : kAudio) {
    // Tags are numbers, not text, so they are compared without folding: 0x4143 has to stay 0x4143
    // to match its row. The string returned is a literal and stays valid after the call.
    if (codec.tag == formatTag) return codec.name;
  }
  // AudioRule builds a label from the number instead, so an unlisted tag 0x1234 is shown as "audio
  // 0x1234".
  return nullptr;
}

}  // namespace repair::keyframe
