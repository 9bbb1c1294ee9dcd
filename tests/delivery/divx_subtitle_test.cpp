// DivX subtitle chunks: the 27-byte "[hh:mm:ss.mmm-hh:mm:ss.mmm]" header is taken off the
// payload and its times replace the index times; a chunk too short for it, a header that
// does not parse or cannot be read is delivered whole with the index times.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::kMs;
using delivery_test::kSecond;
using delivery_test::ReadAll;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

// The base chunk: 0 h 1 min 2.500 s to 0 h 1 min 5.000 s, then 13 bytes of text.
//   0 '['  1-2 hours  3 ':'  4-5 minutes  6 ':'  7-8 seconds  9 '.'  10-12 milliseconds
//  13 '-'  14-25 the end time in the same form  26 ']'  27-39 the text
const std::string kHeader = "[00:01:02.500-00:01:05.000]";
const std::string kText = "Hello, world!";
const Bytes kBaseChunk = Bytes::FromString(kHeader + kText);

// Video at 25 fps and a DivX subtitle stream indexed by "idx1", which times the subtitle
// chunks on the video's frames: the chunk under test follows video chunk 1 (index time
// 40 ms) and a 26-byte chunk follows video chunk 3 (120 ms), so the first one's index stop
// time is 120 ms.
struct SubtitleFile {
  BuiltAvi built;
  OpenedFile file;
};

SubtitleFile OpenSubtitles(const Bytes& chunk) {
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.twoCC = "sb";
  subtitles.scale = 1;
  subtitles.rate = 1;  // replaced by the video's from "idx1"
  AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("DIB ", 16, 16, 1, 25));
  const size_t text = builder.AddStream(subtitles);
  builder.AddPacket(video, 20).AddPacket(video, 20).AddPacket(text, chunk);
  builder.AddPacket(video, 20).AddPacket(video, 20);
  builder.AddPacket(text, Bytes::FromString("[00:00:09.000-00:00:10.00]"));  // 26 bytes
  builder.AddPacket(video, 20);
  SubtitleFile out{builder.WithIdx1().Build(), {}};
  out.file = OpenBytes(out.built.Vector());
  EXPECT_EQ(out.file.hr, S_OK);
  return out;
}

std::vector<Delivered> SubtitlePackets(IContainerParser* parser) {
  std::vector<Delivered> out;
  for (Delivered& d : ReadAll(parser)) {
    if (d.track == 1) out.push_back(std::move(d));
  }
  return out;
}

struct HeaderCase {
  const char* name;
  Bytes chunk;
  bool parsed;          // delivered without the header, with the header's times
  int64_t start, stop;  // when parsed
};

// The base chunk with one byte changed.
Bytes With(size_t at, char c) {
  Bytes b = kBaseChunk;
  b[at] = static_cast<uint8_t>(c);
  return b;
}

class DivxHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DivxHeader, TimesAndPayload) {
  const HeaderCase& c = GetParam();
  SubtitleFile s = OpenSubtitles(c.chunk);
  std::vector<Delivered> got = SubtitlePackets(s.file.parser.Get());
  ASSERT_EQ(got.size(), 2u);
  const Delivered& d = got[0];
  // The allocator is always asked for the whole chunk.
  EXPECT_EQ(d.allocated, c.chunk.size());
  EXPECT_TRUE(d.guardIntact);
  if (c.parsed) {
    EXPECT_EQ(static_cast<size_t>(d.actual), c.chunk.size() - 27);
    EXPECT_EQ(d.data, c.chunk.Slice(27, c.chunk.size() - 27).Vector());
    EXPECT_EQ(d.start, c.start);
    EXPECT_EQ(d.stop, c.stop);
  } else {
    EXPECT_EQ(static_cast<size_t>(d.actual), c.chunk.size());
    EXPECT_EQ(d.data, c.chunk.Vector());
    EXPECT_EQ(d.start, 40 * kMs);
    EXPECT_EQ(d.stop, 120 * kMs);
  }
  // The 26-byte chunk is too short for a header: whole, with index times; as the stream's
  // last chunk it stops where it starts.
  EXPECT_EQ(got[1].data.size(), 26u);
  EXPECT_EQ(got[1].start, 120 * kMs);
  EXPECT_EQ(got[1].stop, 120 * kMs);
}

const int64_t kBaseStart = 62500 * kMs;
const int64_t kBaseStop = 65 * kSecond;

INSTANTIATE_TEST_SUITE_P(
    Cases, DivxHeader,
    ::testing::Values(
        HeaderCase{"Base", kBaseChunk, true, kBaseStart, kBaseStop},
        HeaderCase{"CommaForFullStop", With(9, ','), false, 0, 0},
        HeaderCase{"ParenthesisForBracket", With(0, '('), false, 0, 0},
        HeaderCase{"SpaceForHyphen", With(13, ' '), false, 0, 0},
        HeaderCase{"ZeroByteForHyphen", With(13, '\0'), false, 0, 0},
        HeaderCase{"LetterForFirstMinuteDigit", With(4, 'x'), false, 0, 0},
        HeaderCase{"DigitForColon", With(3, '0'), false, 0, 0},
        HeaderCase{"LastFieldWithoutDigits", With(23, ';'), false, 0, 0},
        // The closing bracket is never looked at.
        HeaderCase{"BraceForClosingBracket", With(26, '}'), true, kBaseStart, kBaseStop},
        // A digit as the 27th byte belongs to the last field; the chunk's 28th byte does
        // not, digit or not: the last field is 0007 (7 ms), not 00079.
        HeaderCase{"DigitsStopAtTheHeadersEnd",
                   Bytes::FromString("[00:01:02.500-00:01:05.0007"
                                     "9"
                                     "ello, world!"),
                   true, kBaseStart, 65 * kSecond + 7 * kMs},
        // Fields have as many digits as they have: 1 h 2 min 3.004 s to 1 h 2 min 3.5 s.
        HeaderCase{"ShortFields",
                   Bytes::FromString("[1:2:3.4-1:2:3.500]" + std::string(8, ' ') + "text"), true,
                   3723004 * kMs, 3723500 * kMs},
        // Exactly a header: an empty payload with the header's times.
        HeaderCase{"HeaderOnly", Bytes::FromString(kHeader), true, kBaseStart, kBaseStop},
        // An end before the start stops where it starts, as every packet does.
        HeaderCase{"EndBeforeStart", Bytes::FromString("[00:01:05.000-00:01:02.500]" + kText), true,
                   kBaseStop, kBaseStop}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

TEST(DivxSubtitles, IndexTimesDecideTheOrder) {
  // The header says 62.5 s, but the chunk is served at its index time, 40 ms: after video
  // chunk 1 (the tie goes to the lower stream) and before video chunk 2.
  SubtitleFile s = OpenSubtitles(kBaseChunk);
  std::vector<ULONG> tracks;
  for (const Delivered& d : ReadAll(s.file.parser.Get())) tracks.push_back(d.track);
  EXPECT_EQ(tracks, (std::vector<ULONG>{0, 0, 1, 0, 0, 1, 0}));
}

TEST(DivxSubtitles, HeaderReadThatFailsOrComesUpShortDeliversTheWholeChunk) {
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "fails" : "short");
    SubtitleFile s = OpenSubtitles(kBaseChunk);
    IContainerParser* parser = s.file.parser.Get();
    ASSERT_EQ(delivery_test::ReadOne(parser).hr, S_OK);  // video 0
    ASSERT_EQ(delivery_test::ReadOne(parser).hr, S_OK);  // video 1
    s.file.source->ResetLog();
    // The header read is the subtitle packet's first call on the source.
    if (fail) {
      s.file.source->FailAtCall(0, E_UNEXPECTED);
    } else {
      s.file.source->ShortAtCall(0, 26);
    }
    const Delivered d = delivery_test::ReadOne(parser);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.track, 1u);
    EXPECT_EQ(d.data, kBaseChunk.Vector());
    EXPECT_EQ(d.start, 40 * kMs);
    EXPECT_EQ(d.stop, 120 * kMs);
    const std::vector<refhost::ReadCall> calls = s.file.source->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].requested, 27u);
    EXPECT_EQ(calls.back().requested, kBaseChunk.size());
  }
}

TEST(DivxSubtitles, ShortChunkIsNotProbedForAHeader) {
  SubtitleFile s = OpenSubtitles(kBaseChunk);
  IContainerParser* parser = s.file.parser.Get();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(delivery_test::ReadOne(parser).hr, S_OK);
  s.file.source->ResetLog();
  const Delivered d = delivery_test::ReadOne(parser);
  ASSERT_EQ(d.track, 1u);
  ASSERT_EQ(d.data.size(), 26u);
  const std::vector<refhost::ReadCall> calls = s.file.source->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].requested, 26u);
}

}  // namespace
