// MP3 streams whose first chunks begin inside a frame: the frame header test, the chunks
// dropped and cut at the start, and the time offset the cut bytes give the stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/mpeg_audio_frame.h"
#include "harness/avi_test_files.h"
#include "index/mpeg_audio.h"

namespace {

using namespace avitest;

// --- The frame header test

struct HeaderCase {
  const char* name;
  Bytes bytes;
  int32_t found;
};

class MpegFrameHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(MpegFrameHeader, IsFoundAtItsFirstPlausibleOffset) {
  const HeaderCase& c = GetParam();
  EXPECT_EQ(FindMpegFrameHeader(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MpegFrameHeader,
    ::testing::Values(
        HeaderCase{"Mpeg1Layer3", Bytes{0xFF, 0xFB, 0x90, 0x64}, 0},
        HeaderCase{"Mpeg2Layer3", Bytes{0xFF, 0xF3, 0xA0, 0x00}, 0},
        HeaderCase{"Mpeg25Sync", Bytes{0xFF, 0xE3, 0xA0, 0x00}, -1},
        HeaderCase{"ReservedLayer", Bytes{0xFF, 0xF9, 0x90, 0x00}, -1},
        HeaderCase{"Layer1", Bytes{0xFF, 0xFF, 0x90, 0x00}, 0},
        HeaderCase{"FreeFormat", Bytes{0xFF, 0xFB, 0x00, 0x00}, -1},
        HeaderCase{"Bitrate15", Bytes{0xFF, 0xFB, 0xF0, 0x00}, -1},
        HeaderCase{"Bitrate14", Bytes{0xFF, 0xFB, 0xE0, 0x00}, 0},
        HeaderCase{"ReservedRate", Bytes{0xFF, 0xFB, 0x9C, 0x00}, -1},
        HeaderCase{"Rate2", Bytes{0xFF, 0xFB, 0x98, 0x00}, 0},
        HeaderCase{"ReservedEmphasis", Bytes{0xFF, 0xFB, 0x90, 0x02}, -1},
        HeaderCase{"Emphasis3", Bytes{0xFF, 0xFB, 0x90, 0x03}, 0},
        HeaderCase{"NoSyncByte", Bytes{0xFE, 0xFB, 0x90, 0x00}, -1},
        HeaderCase{"AfterThreeBytes", Bytes{0x00, 0x11, 0x22, 0xFF, 0xFB, 0x90, 0x00}, 3},
        HeaderCase{"AfterAFalseOne", Bytes{0xFF, 0xFB, 0x00, 0x00, 0xFF, 0xFB, 0x90, 0x00}, 4},
        HeaderCase{"OverlappingASyncByte", Bytes{0xFF, 0xFF, 0xFB, 0x90, 0x00}, 1},
        HeaderCase{"EndingTheRun", Bytes{0x00, 0xFF, 0xFB, 0x90, 0x00}, 1},
        HeaderCase{"CutByTheRunsEnd", Bytes{0x00, 0x00, 0xFF, 0xFB, 0x90}, -1},
        HeaderCase{"Empty", Bytes(), -1}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

// --- Trimming the start of a stream

const Bytes kFrameHeader{0xFF, 0xFB, 0x90, 0x64};

// A chunk holding no frame header.
Bytes NoHeader(size_t n) { return Bytes().Fill(n, 0x55); }
// n bytes of garbage, then a frame header and some frame data.
Bytes HeaderAfter(size_t n) { return Bytes().Fill(n, 0x11) + kFrameHeader + Bytes().Zeros(20); }

struct Mp3Format {
  uint16_t formatTag = kWaveFormatMpegLayer3;
  uint32_t sampleSize = 0;  // of the stream header
  uint32_t scale = 1152;
  uint32_t rate = 44100;
  uint16_t blockAlign = 1152;
  uint32_t avgBytesPerSec = 16000;
  uint32_t samplesPerSec = 44100;
};

fixture::StreamDesc Mp3Stream(const Mp3Format& m) {
  fixture::WaveFormatFields f = fixture::Mp3(m.blockAlign, m.samplesPerSec, m.avgBytesPerSec);
  f.formatTag = m.formatTag;
  f.extra = Bytes().Zeros(12);  // MPEGLAYER3WAVEFORMAT's own fields
  return fixture::AudioStream(f, m.scale, m.rate, m.sampleSize);
}

// The stream's chunks, in a legacy index or in standard indexes of entriesPerIndex each.
fixture::BuiltAvi Mp3File(const Mp3Format& format, const std::vector<Bytes>& payloads,
                          uint32_t entriesPerIndex = 0) {
  fixture::AviFileBuilder b;
  b.AddStream(Mp3Stream(format));
  for (const Bytes& payload : payloads) b.AddPacket(0, payload);
  if (entriesPerIndex) {
    b.WithOpenDmlIndex(entriesPerIndex);
  } else {
    b.WithIdx1();
  }
  return b.Build();
}

struct TrimCase {
  const char* name;
  Mp3Format format;
  std::vector<Bytes> payloads;
  uint32_t entriesPerIndex;  // 0: a legacy index
  size_t first;              // the payload that the stream now starts with
  uint32_t cut;              // bytes cut from its start
  int64_t timeOffset;
};

class Mp3Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Mp3Trim, StartsTheStreamOnAFrameHeader) {
  const TrimCase& c = GetParam();
  const fixture::BuiltAvi built = Mp3File(c.format, c.payloads, c.entriesPerIndex);
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  // The same file with the tag of MPEG layer 2, which is not trimmed.
  Mp3Format untrimmedFormat = c.format;
  untrimmedFormat.formatTag = kWaveFormatMpeg;
  OpenedFile untrimmed =
      OpenBytes(Mp3File(untrimmedFormat, c.payloads, c.entriesPerIndex).Vector());
  ASSERT_EQ(untrimmed.hr, S_OK);

  std::vector<uint64_t> positions = PayloadPositions(built, 0);
  std::vector<uint32_t> lengths = PayloadLengths(built, 0);
  std::vector<uint32_t> units = StartUnits(untrimmed.Avi(), 0);
  std::vector<bool> keyframes = Keyframes(untrimmed.Avi(), 0);
  positions.erase(positions.begin(), positions.begin() + c.first);
  lengths.erase(lengths.begin(), lengths.begin() + c.first);
  units.erase(units.begin(), units.begin() + c.first);
  keyframes.erase(keyframes.begin(), keyframes.begin() + c.first);
  if (!positions.empty()) {
    positions[0] += c.cut;
    lengths[0] -= c.cut;
  }
  const AviParser& avi = file.Avi();
  EXPECT_EQ(Positions(avi, 0), positions);
  EXPECT_EQ(Lengths(avi, 0), lengths);
  EXPECT_EQ(Keyframes(avi, 0), keyframes);
  EXPECT_EQ(avi.parsed.indexLists[0].timeOffset, c.timeOffset);
  EXPECT_EQ(avi.parsed.indexLists[0].entryCount, positions.size());
  // Dropped chunks leave a gap on the time line: nothing is renumbered or remeasured.
  EXPECT_EQ(StartUnits(avi, 0), units);
  EXPECT_EQ(avi.parsed.indexLists[0].totalUnits, untrimmed.Avi().parsed.indexLists[0].totalUnits);
  EXPECT_EQ(avi.parsed.duration, untrimmed.Avi().parsed.duration);
}

Mp3Format FixedSamples(uint32_t avgBytesPerSec) {
  Mp3Format f;
  f.sampleSize = 1;
  f.scale = 1;
  f.rate = avgBytesPerSec;
  f.avgBytesPerSec = avgBytesPerSec;
  return f;
}

Mp3Format ZeroFields(uint32_t sampleSize) {
  Mp3Format f;
  f.sampleSize = sampleSize;
  f.scale = 2;
  f.blockAlign = 0;
  f.avgBytesPerSec = 0;
  f.samplesPerSec = 0;
  return f;
}

constexpr size_t kKiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, Mp3Trim,
    ::testing::Values(
        TrimCase{"AlreadyOnAHeader", {}, {HeaderAfter(0), NoHeader(30)}, 0, 0, 0, 0},
        // 3 × 10⁹ ÷ 7000 ns with a sample size; 1152 × 3 ÷ 1152 × 10⁹ ÷ 44100 without.
        TrimCase{"ThreeBytesOfGarbageWithSampleSize",
                 FixedSamples(7000),
                 {HeaderAfter(3), NoHeader(30)},
                 0,
                 0,
                 3,
                 428571},
        TrimCase{"ThreeBytesOfGarbageWithoutSampleSize",
                 {},
                 {HeaderAfter(3), NoHeader(30)},
                 0,
                 0,
                 3,
                 68027},
        // Zero nBlockAlign, nAvgBytesPerSec and nSamplesPerSec count as 1.
        TrimCase{"ZeroFieldsWithSampleSize", ZeroFields(1), {HeaderAfter(3)}, 0, 0, 3, 3000000000},
        TrimCase{
            "ZeroFieldsWithoutSampleSize", ZeroFields(0), {HeaderAfter(3)}, 0, 0, 3, 6000000000},
        TrimCase{"ChunksWithoutHeaderAreDropped",
                 {},
                 {NoHeader(20 * kKiB), NoHeader(30 * kKiB), HeaderAfter(5), NoHeader(7)},
                 0,
                 2,
                 5,
                 113378},
        TrimCase{
            "ChunkOf3BytesAndChunkOfNone", {}, {NoHeader(3), Bytes(), HeaderAfter(0)}, 0, 2, 0, 0},
        // The chunk that makes the dropped bytes reach 65536 is the last one examined.
        TrimCase{"DroppingStopsAt65536Bytes",
                 {},
                 {NoHeader(40 * kKiB), NoHeader(30 * kKiB), HeaderAfter(5)},
                 0,
                 2,
                 0,
                 0},
        TrimCase{"DroppingStopsAtExactly65536Bytes",
                 {},
                 {NoHeader(32768), NoHeader(32768), HeaderAfter(5)},
                 0,
                 2,
                 0,
                 0},
        TrimCase{"DroppingGoesOnBelow65536Bytes",
                 {},
                 {NoHeader(32768), NoHeader(32767), HeaderAfter(5)},
                 0,
                 2,
                 5,
                 113378},
        TrimCase{"NoHeaderAnywhere", {}, {NoHeader(100), NoHeader(200)}, 0, 2, 0, 0},
        // Standard indexes of two entries: an emptied block is removed and the next one
        // examined, and the dropped bytes add up across blocks.
        TrimCase{"AcrossBlocks",
                 {},
                 {NoHeader(10), NoHeader(10), NoHeader(10), HeaderAfter(3), NoHeader(4)},
                 2,
                 3,
                 3,
                 68027},
        TrimCase{"DroppedBytesAddUpAcrossBlocks",
                 {},
                 {NoHeader(40 * kKiB), NoHeader(30 * kKiB), HeaderAfter(3)},
                 1,
                 2,
                 0,
                 0}),
    [](const ::testing::TestParamInfo<TrimCase>& p) { return std::string(p.param.name); });

TEST(Mp3TrimTakesOnly, FullWaveFormatsOfTagMpegLayer3InAudioStreams) {
  struct Variant {
    const char* name;
    fixture::StreamDesc stream;
  };
  fixture::StreamDesc shortFormat = Mp3Stream({});
  shortFormat.format.Truncate(16);
  fixture::StreamDesc layer2 = Mp3Stream({});
  layer2.format.PatchLe16(0, kWaveFormatMpeg);
  fixture::StreamDesc video = Mp3Stream({});
  video.type = "vids";
  video.rate = 25;
  video.scale = 1;
  for (const Variant& v : {Variant{"FormatOf16Bytes", shortFormat}, Variant{"Layer2", layer2},
                           Variant{"VideoStream", video}}) {
    fixture::AviFileBuilder b;
    b.AddStream(v.stream);
    b.AddPacket(0, HeaderAfter(3)).WithIdx1();
    const fixture::BuiltAvi built = b.Build();
    OpenedFile file = OpenBytes(built.Vector());
    ASSERT_EQ(file.hr, S_OK) << v.name;
    EXPECT_EQ(Positions(file.Avi(), 0), PayloadPositions(built, 0)) << v.name;
    EXPECT_EQ(file.Avi().parsed.indexLists[0].timeOffset, 0) << v.name;
  }
}

TEST(Mp3TrimStops, AtAChunkThatRunsPastTheEndOfTheSource) {
  // The index claims 4000 bytes for a chunk of 30: the probe's read comes up short.
  fixture::BuiltAvi built = Mp3File({}, {HeaderAfter(6)});
  const size_t entry = *built.idx1Position + 8;
  built.bytes.PatchLe32(entry + 12, 4000);
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Positions(file.Avi(), 0), PayloadPositions(built, 0));
  EXPECT_EQ(Lengths(file.Avi(), 0), std::vector<uint32_t>{4000});
  EXPECT_EQ(file.Avi().parsed.indexLists[0].timeOffset, 0);
}

TEST(Mp3TrimStops, AtAReadThatFailsKeepingWhatWasDropped) {
  const fixture::BuiltAvi built = Mp3File({}, {NoHeader(10), HeaderAfter(3)});
  // The last read of Open is the probe of the second chunk: fail it.
  OpenedFile clean = OpenBytes(built.Vector());
  ASSERT_EQ(clean.hr, S_OK);
  ASSERT_EQ(clean.Avi().parsed.indexLists[0].timeOffset, 68027);
  const size_t lastCall = clean.source->CallCount() - 1;
  OpenedFile file =
      OpenBytes(built.Vector(), 0, [&](OpenedFile& f) { f.source->FailAtCall(lastCall, E_FAIL); });
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Positions(file.Avi(), 0), std::vector<uint64_t>{PayloadPositions(built, 0)[1]});
  EXPECT_EQ(file.Avi().parsed.indexLists[0].timeOffset, 0);
}

TEST(Mp3TrimStops, AtAChunkOver16MiBWithoutProbingIt) {
  // A chunk of 16 MiB without a header is probed and dropped; one byte more and it is
  // passed over like a chunk for which no memory can be had.
  for (const uint32_t size : {16u << 20, (16u << 20) + 1}) {
    const fixture::BuiltAvi built = Mp3File({}, {NoHeader(size), HeaderAfter(0)});
    OpenedFile file = OpenBytes(built.Vector());
    ASSERT_EQ(file.hr, S_OK);
    const std::vector<uint64_t> all = PayloadPositions(built, 0);
    EXPECT_EQ(Positions(file.Avi(), 0), size > (16u << 20) ? all : std::vector<uint64_t>{all[1]})
        << size;
  }
}

}  // namespace
