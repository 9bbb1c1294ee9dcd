// The plan's per-stream figures: lengths counted in the stream's own units as the parser
// counts them, durations before (the headers) and after (the kept data), and the drift
// between the streams' ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "refhost/memory_source.h"
#include "repair/repair.h"
#include "support/avi_builder.h"

namespace {

using fixture::Bytes;
using repair::Plan;

Plan PlanOf(const Bytes& bytes) {
  auto source = refhost::MemoryByteSource::Create(bytes.Vector());
  return repair::MakePlan(source.Get(), bytes.size());
}

struct UnitsCase {
  const char* name;
  std::function<fixture::StreamDesc()> stream;
  std::vector<uint32_t> chunks;  // sizes, in order
  uint64_t units;
  double seconds;  // of those units
};

fixture::StreamDesc MpegAudioWithoutSampleSize(uint16_t blockAlign) {
  // VBR MPEG audio as writers store it: a chunk per frame, sample size 0, 1152 samples a block.
  return fixture::AudioStream(fixture::Mp3(blockAlign, 48000), 1152, 48000, 0);
}

const UnitsCase kUnitsCases[] = {
    // Bytes by the sample size, the part short of a sample carried to the next chunk.
    {"SampleSizeCarriesRemainders",
     [] { return fixture::PcmAudioStream(2, 8000, 16); },
     {6, 6, 6},
     4,
     4 * 4 / 32000.0},
    // Blocks of nBlockAlign bytes, each chunk rounded up on its own.
    {"BlocksRoundedUpPerChunk",
     [] { return MpegAudioWithoutSampleSize(100); },
     {250, 100, 1},
     5,
     5 * 1152 / 48000.0},
    // One block a chunk, as VBR audio is counted.
    {"OneFrameAChunk",
     [] { return MpegAudioWithoutSampleSize(1152); },
     {417, 418, 417},
     3,
     3 * 1152 / 48000.0},
    // nBlockAlign 0 counts as 1: every byte a unit.
    {"BlockAlignZeroCountsBytes",
     [] { return MpegAudioWithoutSampleSize(0); },
     {10, 20},
     30,
     30 * 1152 / 48000.0},
    // A format too short for nBlockAlign's rule: chunks.
    {"ShortFormatCountsChunks",
     [] {
       fixture::StreamDesc stream = MpegAudioWithoutSampleSize(100);
       stream.format = fixture::WaveFormat(fixture::Mp3(100, 48000));
       return stream;
     },
     {250, 100},
     2,
     2 * 1152 / 48000.0},
    {"VideoCountsFrames",
     [] { return fixture::VideoStream("ZZZZ", 64, 48, 1001, 30000); },
     {5000, 1, 0, 77},
     4,
     4 * 1001 / 30000.0},
};

class PlanUnits : public testing::TestWithParam<UnitsCase> {};

TEST_P(PlanUnits, CountsTheKeptDataInTheStreamsOwnUnits) {
  const UnitsCase& c = GetParam();
  fixture::AviFileBuilder builder;
  fixture::StreamDesc stream = c.stream();
  stream.editStrh = [](fixture::StrhFields& strh) { strh.length = 12345; };
  builder.AddStream(stream);
  uint64_t bytes = 0;
  for (uint32_t size : c.chunks) {
    builder.AddPacket(0, size);
    bytes += size;
  }
  const Plan plan = PlanOf(builder.WithIdx1().Build().bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  ASSERT_EQ(plan.streams.size(), 1u);
  const repair::StreamPlan& planned = plan.streams[0];
  EXPECT_EQ(planned.chunks, c.chunks.size());
  EXPECT_EQ(planned.bytes, bytes);
  EXPECT_EQ(planned.lengthUnits, c.units);
  EXPECT_DOUBLE_EQ(planned.secondsAfter, c.seconds);
  EXPECT_DOUBLE_EQ(planned.secondsBefore, 12345.0 * stream.scale / stream.rate);
  EXPECT_FALSE(plan.nothingToRepair);  // the length said 12345
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanUnits, testing::ValuesIn(kUnitsCases),
                         [](const testing::TestParamInfo<UnitsCase>& param) {
                           return std::string(param.param.name);
                         });

// Palette changes ride in the video stream's chunks but are no frames.
TEST(PlanUnits, PaletteChangesAreNoFrames) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddPacket(0, 100).AddMoviChunk(fixture::Chunk("00pc", Bytes().Zeros(8))).AddPacket(0, 90);
  const Plan plan = PlanOf(builder.WithIdx1().Build().bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  ASSERT_EQ(plan.chunks.size(), 3u);
  EXPECT_EQ(plan.chunks[1].id, fixture::FourCC("00pc").value);
  EXPECT_FALSE(plan.chunks[1].key);
  EXPECT_EQ(plan.streams[0].lengthUnits, 2u);
  EXPECT_TRUE(plan.nothingToRepair);
}

struct DriftCase {
  const char* name;
  size_t frames;       // 25 a second
  size_t audioChunks;  // 40 ms each
  bool drift;
};

const DriftCase kDriftCases[] = {
    {"SameEnds", 10, 10, false},
    {"WithinAFrame", 10, 9, false},  // 40 ms apart: one frame, not more
    {"AudioShort", 10, 5, true},
    {"VideoShort", 4, 10, true},
};

class PlanDrift : public testing::TestWithParam<DriftCase> {};

TEST_P(PlanDrift, NamesEndsApartByMoreThanAFrame) {
  const DriftCase& c = GetParam();
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (size_t i = 0; i < std::max(c.frames, c.audioChunks); ++i) {
    if (i < c.frames) builder.AddPacket(0, 100);
    if (i < c.audioChunks) builder.AddPacket(1, 320);
  }
  const Plan plan = PlanOf(builder.WithIdx1().Build().bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  EXPECT_DOUBLE_EQ(plan.streams[0].secondsAfter, c.frames * 0.04);
  EXPECT_DOUBLE_EQ(plan.streams[1].secondsAfter, c.audioChunks * 0.04);
  ASSERT_EQ(plan.drift.has_value(), c.drift);
  if (c.drift) {
    const double apart =
        (static_cast<double>(c.frames) - static_cast<double>(c.audioChunks)) * 0.04;
    EXPECT_NEAR(*plan.drift, apart < 0 ? -apart : apart, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanDrift, testing::ValuesIn(kDriftCases),
                         [](const testing::TestParamInfo<DriftCase>& param) {
                           return std::string(param.param.name);
                         });

// Headers that claim nothing: durations before are 0, after are the data's, and the output
// sets them.
TEST(PlanLengths, ZeroTotalFramesAndLengthsAreSetFromTheData) {
  fixture::StreamDesc video = fixture::VideoStream("ZZZZ", 64, 48);
  video.editStrh = [](fixture::StrhFields& strh) { strh.length = 0; };
  fixture::StreamDesc audio = fixture::PcmAudioStream(1, 8000, 8);
  audio.editStrh = [](fixture::StrhFields& strh) { strh.length = 0; };
  fixture::AviFileBuilder zeroed;
  zeroed.AddStream(video);
  zeroed.AddStream(audio);
  for (int i = 0; i < 5; ++i) zeroed.AddPacket(0, 100).AddPacket(1, 320);
  zeroed.EditAvih([](fixture::AvihFields& avih) { avih.totalFrames = 0; }).WithIdx1();
  const Plan plan = PlanOf(zeroed.Build().bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  EXPECT_EQ(plan.streams[0].secondsBefore, 0);
  EXPECT_EQ(plan.streams[1].secondsBefore, 0);
  EXPECT_DOUBLE_EQ(plan.streams[0].secondsAfter, 0.2);
  EXPECT_DOUBLE_EQ(plan.streams[1].secondsAfter, 0.2);
  EXPECT_EQ(plan.streams[0].lengthUnits, 5u);
  EXPECT_EQ(plan.streams[1].lengthUnits, 1600u);
  EXPECT_EQ(
      plan.mended,
      (std::vector<std::string>{
          "the index is written anew from the data; it agrees with it, and its flags are kept",
          "the main header's total frames is set to 5 (it said 0)",
          "the length of stream 0 is set to 5 (it said 0)",
          "the length of stream 1 is set to 1600 (it said 0)"}));
  EXPECT_FALSE(plan.nothingToRepair);
}

}  // namespace
