// Finalisation: every entry placed on its stream's time base by one of the three counting
// rules, the blocks' end units, the segment duration, and the stream that has no entries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;
using fixture::kAviifKeyframe;

const char kNoEntries[] = "AVI: Stream has no index entries.";

// A legacy index of one entry per length for stream 0, each naming the one movi chunk.
Bytes IndexOfLengths(const std::vector<uint32_t>& lengths, Fcc id = "00dc") {
  std::vector<fixture::Idx1Entry> entries;
  for (uint32_t length : lengths) entries.push_back({id, kAviifKeyframe, 4, length});
  return fixture::Idx1(entries);
}

// One stream of the given header and format, indexed with chunks of the given lengths.
Bytes OneStream(const fixture::StrhFields& strh, const Bytes& strf,
                const std::vector<uint32_t>& lengths) {
  return Avi({HeaderList(1, {StreamList(strh, strf)}), Movi({Payload("00dc", 4)}),
              IndexOfLengths(lengths)});
}

Bytes WaveFormatOfBlockAlign(uint16_t blockAlign) {
  fixture::WaveFormatFields f;
  f.formatTag = 0x0161;
  f.blockAlign = blockAlign;
  return fixture::WaveFormatEx(f);
}

// --- The counting rules

struct CountCase {
  const char* name;
  fixture::StrhFields strh;
  Bytes strf;
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> startUnits;
  uint32_t totalUnits;
};

class CountingRules : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountingRules, PlaceEveryEntry) {
  const CountCase& c = GetParam();
  OpenedFile file = OpenBytes(OneStream(c.strh, c.strf, c.lengths).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(StartUnits(file.Avi(), 0), c.startUnits);
  EXPECT_EQ(EndUnits(file.Avi(), 0), std::vector<uint32_t>{c.totalUnits});
  EXPECT_EQ(file.Avi().parsed.indexLists[0].totalUnits, c.totalUnits);
}

fixture::StrhFields OfType(Fcc type) {
  fixture::StrhFields h;
  h.type = type;
  return h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountingRules,
    ::testing::Values(
        // One unit per chunk, a chunk of no bytes included.
        CountCase{
            "VideoChunks", VideoHeader(), fixture::BitmapInfoHeader(), {5, 0, 7}, {0, 1, 2}, 3},
        CountCase{"OtherStreamType", OfType("mids"), Bytes(), {5, 6}, {0, 1}, 2},
        // Whole samples of 4 bytes; the 2 bytes left after the first chunk carry over.
        CountCase{"PcmSamplesOf4Bytes",
                  AudioHeader(4, 4, 32000),
                  fixture::WaveFormatEx(),
                  {6, 6, 6},
                  {0, 1, 3},
                  4},
        CountCase{"SamplesLargerThanChunks",
                  AudioHeader(10, 10, 100),
                  fixture::WaveFormatEx(),
                  {3, 3, 3, 3},
                  {0, 0, 0, 0},
                  1},
        // Samples of 1 byte in chunks of 2 GiB: counted at once, not one by one.
        CountCase{"SamplesOf1ByteInHugeChunks",
                  AudioHeader(1, 1, 44100),
                  fixture::WaveFormatEx(),
                  {0x7FFFFFFF, 3},
                  {0, 0x7FFFFFFF},
                  0x80000002},
        // Blocks of nBlockAlign bytes, a partial block counting as one.
        CountCase{"BlocksOf1152Bytes",
                  AudioHeader(0, 1152, 44100),
                  WaveFormatOfBlockAlign(1152),
                  {417, 418, 1152, 1153},
                  {0, 1, 2, 3},
                  5},
        CountCase{"BlocksAndAChunkOfNoBytes",
                  AudioHeader(0, 1152, 44100),
                  WaveFormatOfBlockAlign(1152),
                  {0, 1, 0},
                  {0, 0, 1},
                  1},
        // nBlockAlign 0 counts bytes.
        CountCase{"BlockAlign0",
                  AudioHeader(0, 1, 8000),
                  WaveFormatOfBlockAlign(0),
                  {3, 0, 5},
                  {0, 3, 3},
                  8},
        // A format shorter than a WAVEFORMATEX has no block size: one unit per chunk.
        CountCase{"AudioFormatOf16Bytes",
                  AudioHeader(0, 1152, 44100),
                  fixture::PcmWaveFormat(fixture::Pcm(2, 44100, 16)),
                  {417, 5000},
                  {0, 1},
                  2},
        CountCase{"AudioFormatOf17Bytes",
                  AudioHeader(0, 1152, 44100),
                  WaveFormatOfBlockAlign(4).Truncate(17),
                  {417, 5000},
                  {0, 1},
                  2}),
    [](const ::testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

TEST(CountingAcrossBlocks, UnitsAndTheRemainderRunOnFromBlockToBlock) {
  // PCM of 4-byte samples in chunks of 6 bytes, two chunks per standard index.
  fixture::AviFileBuilder b;
  fixture::StreamDesc audio = fixture::PcmAudioStream(2, 8000, 16);
  b.AddStream(audio);
  for (int i = 0; i < 5; ++i) b.AddPacket(0, 6);
  OpenedFile file = OpenBytes(b.WithOpenDmlIndex(2).Build().Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(StartUnits(file.Avi(), 0), (std::vector<uint32_t>{0, 1, 3, 4, 6}));
  EXPECT_EQ(EndUnits(file.Avi(), 0), (std::vector<uint32_t>{3, 6, 7}));
  EXPECT_EQ(file.Avi().parsed.indexLists[0].totalUnits, 7u);
}

TEST(CountingAcrossBlocks, ThreeBlocksOf10And20And5Frames) {
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (uint32_t i = 0; i < 35; ++i) {
    if (i == 10 || i == 30) b.StartSegment();
    b.AddPacket(0, 8);
  }
  OpenedFile file = OpenBytes(b.WithOpenDmlIndex(20).Build().Vector());
  ASSERT_EQ(file.hr, S_OK);
  std::vector<uint32_t> units;
  for (uint32_t i = 0; i < 35; ++i) units.push_back(i);
  EXPECT_EQ(StartUnits(file.Avi(), 0), units);
  EXPECT_EQ(EndUnits(file.Avi(), 0), (std::vector<uint32_t>{10, 30, 35}));
  EXPECT_EQ(file.Avi().parsed.indexLists[0].totalUnits, 35u);
}

TEST(CountingAcrossBlocks, EmptyBlocksAreRemoved) {
  // Three runs of two frames; the first and the last standard index are emptied.
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int i = 0; i < 6; ++i) b.AddPacket(0, 8);
  Bytes bytes = b.WithOpenDmlIndex(2).Build().bytes;
  const size_t first = Find(bytes, "ix00");
  const size_t second = Find(bytes, "ix00", first + 4);
  const size_t third = Find(bytes, "ix00", second + 4);
  bytes.PatchLe32(first + 8 + 4, 0).PatchLe32(third + 8 + 4, 0);
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(BlockSizes(file.Avi(), 0), (std::vector<uint32_t>{2}));
  EXPECT_EQ(StartUnits(file.Avi(), 0), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(EndUnits(file.Avi(), 0), (std::vector<uint32_t>{2}));
  EXPECT_EQ(file.Avi().parsed.indexLists[0].entryCount, 2u);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].blocks[0].firstEntry, 0u);
}

// --- Streams without entries

TEST(StreamsWithoutEntries, FailTheOpenAndLaterStreamsAreNotFinalised) {
  // Video 0 and audio 2 are indexed, video 1 is not.
  const Bytes bytes =
      Avi({HeaderList(3, {VideoList(), VideoList(), StreamList(AudioHeader(1, 1, 8000), Bytes())}),
           Movi({Payload("00dc", 4)}),
           fixture::Idx1({{"00dc", kAviifKeyframe, 4, 4},
                          {"02wb", kAviifKeyframe, 4, 4},
                          {"00dc", kAviifKeyframe, 4, 4},
                          {"02wb", kAviifKeyframe, 4, 4}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  EXPECT_EQ(file.hr, E_FAIL);
  EXPECT_EQ(file.Messages(), std::vector<std::string>{kNoEntries});
  ASSERT_EQ(file.Avi().parsed.indexLists.Count(), 3u);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].totalUnits, 2u);
  // Audio keeps the loader's numbers, the latest video entry at each of its entries.
  EXPECT_EQ(StartUnits(file.Avi(), 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(file.Avi().parsed.indexLists[2].totalUnits, 0u);
}

TEST(StreamsWithoutEntries, TextStreamsAreExempt) {
  const Bytes bytes =
      Avi({HeaderList(2, {StreamList(TextHeader(), Bytes()), VideoList()}),
           Movi({Payload("01dc", 4)}), fixture::Idx1({{"01dc", kAviifKeyframe, 4, 4}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  // The text stream's empty block stays, as loaded.
  EXPECT_EQ(BlockSizes(file.Avi(), 0), std::vector<uint32_t>{0});
  EXPECT_EQ(file.Avi().parsed.indexLists[0].entryCount, 0u);
}

// --- Duration

struct DurationCase {
  const char* name;
  Bytes file;
  uint64_t duration;
};

class SegmentDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(SegmentDuration, IsTheLongestStream) {
  const DurationCase& c = GetParam();
  OpenedFile file = OpenBytes(c.file.Vector());
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  EXPECT_EQ(file.Avi().parsed.duration, c.duration);
}

fixture::StrhFields VideoAt(uint32_t scale, uint32_t rate) {
  fixture::StrhFields h = VideoHeader();
  h.scale = scale;
  h.rate = rate;
  return h;
}

// Video 0 of n frames at 1/25 s, and stream 1 of the given header with chunks of lengths.
Bytes VideoAndOther(uint32_t frames, const fixture::StrhFields& other,
                    const std::vector<uint32_t>& lengths) {
  std::vector<fixture::Idx1Entry> entries(frames, {"00dc", kAviifKeyframe, 4, 4});
  for (uint32_t length : lengths) entries.push_back({"01wb", kAviifKeyframe, 4, length});
  return Avi({HeaderList(2, {VideoList(), StreamList(other, fixture::WaveFormatEx())}),
              Movi({Payload("00dc", 4)}), fixture::Idx1(entries)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentDuration,
    ::testing::Values(
        DurationCase{
            "TenSeconds",
            OneStream(VideoAt(1, 25), fixture::BitmapInfoHeader(), std::vector<uint32_t>(250, 4)),
            10000000000u},
        DurationCase{"AThirdOfASecondTruncated",
                     OneStream(VideoAt(1, 3), fixture::BitmapInfoHeader(), {4}), 333333333u},
        DurationCase{"NtscFrames",
                     OneStream(VideoAt(1001, 30000), fixture::BitmapInfoHeader(), {4, 4, 4}),
                     100100000u},
        // 25 frames make 1 s; 16000 samples of 4 bytes at 8000 a second make 2 s.
        DurationCase{"AudioLongerThanVideo",
                     VideoAndOther(25, AudioHeader(4, 1, 8000), {32000, 32000}), 2000000000u},
        DurationCase{"VideoLongerThanAudio", VideoAndOther(50, AudioHeader(4, 1, 8000), {16000}),
                     2000000000u},
        // Chunks of no bytes make no samples: the audio adds nothing.
        DurationCase{"AudioOfEmptyChunks", VideoAndOther(25, AudioHeader(4, 1, 8000), {0, 0}),
                     1000000000u},
        // A text stream of a hundred entries at one a second is not measured.
        DurationCase{"TextIsNotMeasured",
                     VideoAndOther(25, TextHeader(), std::vector<uint32_t>(100, 4)), 1000000000u},
        // Beyond the 64-bit range the length saturates.
        DurationCase{"Saturates",
                     OneStream(AudioHeader(1, 0xFFFFFFFFu, 1), fixture::WaveFormatEx(),
                               {0x7FFFFFFF, 0x7FFFFFFF}),
                     0x7FFFFFFFFFFFFFFFu}),
    [](const ::testing::TestParamInfo<DurationCase>& p) { return std::string(p.param.name); });

}  // namespace
