// The MPEG audio frame header test and the rule for which streams the parser trims, which
// aviprobe's check applies too; among the headers, those an 11-bit sync and a looser test
// would take.

#include <gtest/gtest.h>

#include <string>

#include "format/avi_headers.h"
#include "format/fourcc.h"
#include "format/mpeg_audio_frame.h"

namespace {

// Runs four-byte headers through both the single-header test and the search, which must agree,
// then checks the search alone at offsets and buffer ends. A second table covers the trimming
// rule, which looks only at stream type, format tag and format size and never at audio bytes.
struct FrameCase {
  const char* name;
  uint8_t bytes[4];
  bool header;
};

class MpegFrameHeaderTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MpegFrameHeaderTest, TakesOnlyPlausibleMpeg1And2Headers) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(IsMpegFrameHeader(c.bytes), c.header);
  // With four bytes there is room for a header at offset 0 only, so the search can answer just 0
  // or -1.
  EXPECT_EQ(FindMpegFrameHeader(c.bytes, 4), c.header ? 0 : -1);
}

// Each rejected row spoils one field of a good header. In the second byte, 0xE3 and 0xEB lack the
// twelfth sync bit (0x10), and 0xF9 has layer bits 00. In the third, the high nibble 0 or 15 is
// the bitrate, and 0x9C has rate bits 11. In the fourth, 0x66 ends in emphasis bits 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, MpegFrameHeaderTest,
    ::testing::Values(FrameCase{"Mpeg1Layer3", {0xFF, 0xFB, 0x90, 0x64}, true},
                      FrameCase{"Mpeg1Layer2", {0xFF, 0xFD, 0x90, 0x64}, true},
                      FrameCase{"Mpeg2Layer3", {0xFF, 0xF3, 0xA0, 0x00}, true},
                      // An 11-bit sync: MPEG-2.5, and the reserved version beside it.
                      FrameCase{"Mpeg25", {0xFF, 0xE3, 0x90, 0x64}, false},
                      FrameCase{"ReservedVersion", {0xFF, 0xEB, 0x90, 0x64}, false},
                      FrameCase{"ReservedLayer", {0xFF, 0xF9, 0x90, 0x64}, false},
                      FrameCase{"FreeFormat", {0xFF, 0xFB, 0x00, 0x64}, false},
                      FrameCase{"BadBitrate", {0xFF, 0xFB, 0xF0, 0x64}, false},
                      FrameCase{"ReservedRate", {0xFF, 0xFB, 0x9C, 0x64}, false},
                      FrameCase{"ReservedEmphasis", {0xFF, 0xFB, 0x90, 0x66}, false},
                      FrameCase{"NoSync", {0xFE, 0xFB, 0x90, 0x64}, false}),
    [](const ::testing::TestParamInfo<FrameCase>& p) { return std::string(p.param.name); });

TEST(FindMpegFrameHeader, GivesTheFirstHeaderAfterLeadingBytes) {
  const uint8_t bytes[] = {0x00, 0xFF, 0xE3, 0x90, 0x64, 0xFF, 0xFB, 0x90, 0x64};
  // The MPEG-2.5 header at 1 is passed over.
  EXPECT_EQ(FindMpegFrameHeader(bytes, sizeof(bytes)), 5);
  // The good header fills offsets 5 to 8, so a length of 8 loses its last byte.
  EXPECT_EQ(FindMpegFrameHeader(bytes, 8), -1);  // the header cut by the end
  EXPECT_EQ(FindMpegFrameHeader(bytes, 0), -1);
}

struct TrimCase {
  const char* name;
  uint32_t type;
  uint16_t tag;
  // Size in bytes of the stream's format structure. The limit lies at 18, a WAVEFORMATEX without
  // extra fields: 18 passes and 16 does not.
  uint32_t formatSize;
  bool trimmed;
};

class TrimmedMpegAudio : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedMpegAudio, IsAudioWithAWholeWaveFormatExOfMpegLayer3) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(IsTrimmedMpegAudio(c.type, c.tag, c.formatSize), c.trimmed);
}

// The rows refused for their tag or stream type have sizes of 18 or more, so the size cannot be
// what refuses them.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimmedMpegAudio,
    ::testing::Values(
        TrimCase{"Mp3", kAudioStreamType, kWaveFormatMpegLayer3, 30, true},
        TrimCase{"Mp3WithoutItsOwnFields", kAudioStreamType, kWaveFormatMpegLayer3, 18, true},
        TrimCase{"Mp3InAPcmWaveFormat", kAudioStreamType, kWaveFormatMpegLayer3, 16, false},
        TrimCase{"MpegLayer1Or2", kAudioStreamType, kWaveFormatMpeg, 40, false},
        TrimCase{"Pcm", kAudioStreamType, kWaveFormatPcm, 18, false},
        TrimCase{"Mp3TagInAVideoStream", kVideoStreamType, kWaveFormatMpegLayer3, 40, false}),
    [](const ::testing::TestParamInfo<TrimCase>& p) { return std::string(p.param.name); });

}  // namespace
