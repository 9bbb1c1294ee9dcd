// The legacy "idx1" index: which entries belong to which stream, what each entry records,
// and whether the offsets count from the "movi" list or from the start of the AVI data.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;
using fixture::Idx1Entry;
using fixture::kAviifKeyframe;

// A legacy index chunk, "idx1" or "1idx", of the given entries.
Bytes LegacyIndex(Fcc id, const std::vector<Idx1Entry>& entries) {
  Bytes data;
  for (const Idx1Entry& e : entries) data.Fcc(e.chunkId).Le32(e.flags).Le32(e.offset).Le32(e.size);
  return Chunk(id, data);
}

Bytes TextList() { return StreamList(TextHeader(), Bytes()); }

// --- Which stream an entry belongs to

// Eleven text streams, so that a stream without entries does not fail the open, and one
// index entry of the case's id pointing at the one chunk in movi.
struct IdCase {
  const char* name;
  Fcc id;
  bool swapped;                    // the index is a "1idx"
  std::optional<uint32_t> stream;  // none: the entry is passed over
};

class LegacyChunkIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(LegacyChunkIds, NameTheStream) {
  const IdCase& c = GetParam();
  const std::vector<Bytes> strls(11, TextList());
  const Bytes bytes =
      Avi({HeaderList(11, strls), Movi({Payload("00dc", 4)}),
           LegacyIndex(c.swapped ? "1idx" : "idx1", {{c.id, kAviifKeyframe, 4, 7}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  for (uint32_t s = 0; s < 11; ++s) {
    EXPECT_EQ(Lengths(file.Avi(), s),
              c.stream == s ? std::vector<uint32_t>{7} : std::vector<uint32_t>{})
        << "stream " << s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyChunkIds,
    ::testing::Values(
        IdCase{"Video00dc", "00dc", false, 0u}, IdCase{"Video00db", "00db", false, 0u},
        IdCase{"Index01iv", "01iv", false, 1u}, IdCase{"Audio01wb", "01wb", false, 1u},
        IdCase{"Subtitle02sb", "02sb", false, 2u}, IdCase{"TensDigitFirst10dc", "10dc", false, 10u},
        IdCase{"LastStream10wb", "10wb", false, 10u},
        IdCase{"StreamOutOfRange11dc", "11dc", false, std::nullopt},
        IdCase{"Palette00pc", "00pc", false, std::nullopt},
        IdCase{"Text00tx", "00tx", false, std::nullopt},
        IdCase{"RecList", "rec ", false, std::nullopt},
        IdCase{"StandardIndex", "ix00", false, std::nullopt},
        IdCase{"UpperCase00DC", "00DC", false, std::nullopt},
        IdCase{"MixedCase00Dc", "00Dc", false, std::nullopt},
        IdCase{"LetterSecond0adc", "0adc", false, std::nullopt},
        IdCase{"LetterFirsta0dc", "a0dc", false, std::nullopt},
        IdCase{"SwappedWb01", "wb01", true, 1u}, IdCase{"SwappedDc10", "dc10", true, 10u},
        IdCase{"UnswappedInSwappedIndex", "01wb", true, std::nullopt}),
    [](const ::testing::TestParamInfo<IdCase>& p) { return std::string(p.param.name); });

// --- What an entry records

// One video stream whose first chunk lies at movi offset 4.
Bytes VideoFileWithIndex(const Bytes& index) {
  return Avi({HeaderList(1, {VideoList()}), Movi({Payload("00dc", 16)}), index});
}

TEST(LegacyEntries, KeyframeComesFromFlagBit4AndSizeLosesBit31) {
  const Bytes bytes = VideoFileWithIndex(LegacyIndex("idx1", {{"00dc", 0x11, 4, 16},
                                                              {"00dc", 0x01, 4, 16},
                                                              {"00dc", 0x10, 4, 0x80000010u},
                                                              {"00dc", 0xFFFFFFEFu, 4, 0},
                                                              {"00dc", 0, 4, 0x7FFFFFFFu},
                                                              {"00dc", 0, 4, 0x80000010u}}));
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Keyframes(file.Avi(), 0), (std::vector<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(Lengths(file.Avi(), 0), (std::vector<uint32_t>{16, 16, 16, 0, 0x7FFFFFFF, 16}));
}

TEST(LegacyEntries, OffsetsPointPastTheChunkHeader) {
  const Bytes bytes = VideoFileWithIndex(
      LegacyIndex("idx1", {{"00dc", kAviifKeyframe, 4, 16}, {"00dc", 0, 0xFFFFFFFCu, 16}}));
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const uint64_t moviBase = Find(bytes, "movi");
  // The second offset wraps around 2^32 to 4.
  EXPECT_EQ(Positions(file.Avi(), 0), (std::vector<uint64_t>{moviBase + 12, moviBase + 4}));
}

struct SizeCase {
  const char* name;
  uint32_t indexBytes;
  uint32_t entries;
};

class LegacyIndexSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LegacyIndexSize, HoldsWholeEntriesOnly) {
  // A text stream, so that an index of no entries still opens. The entries have lengths
  // 0, 1, 2, ... so that an entry read from the wrong place shows.
  const SizeCase& c = GetParam();
  Bytes data;
  for (uint32_t i = 0; i * 16 < c.indexBytes; ++i) data.Fcc("00dc").Le32(0).Le32(4).Le32(i);
  data.Truncate(c.indexBytes);
  const Bytes bytes =
      Avi({HeaderList(1, {TextList()}), Movi({Payload("00dc", 4)}), Chunk("idx1", data)});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < c.entries; ++i) expected.push_back(i);
  EXPECT_EQ(Lengths(file.Avi(), 0), expected);
  // A text stream keeps its one block even when it is empty.
  EXPECT_EQ(file.Avi().parsed.indexLists[0].blocks.Count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LegacyIndexSize,
                         ::testing::Values(SizeCase{"Empty", 0, 0}, SizeCase{"Of15Bytes", 15, 0},
                                           SizeCase{"Of16Bytes", 16, 1},
                                           SizeCase{"Of100Bytes", 100, 6},
                                           SizeCase{"OfThreeBatches", 300 * 16, 300},
                                           SizeCase{"OfExactlyOneBatch", 128 * 16, 128},
                                           SizeCase{"OfOneBatchAndOne", 129 * 16, 129}),
                         [](const ::testing::TestParamInfo<SizeCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(LegacyEntries, IndexOf15BytesLeavesAVideoStreamWithoutEntries) {
  const Bytes bytes = VideoFileWithIndex(Chunk("idx1", Bytes().Zeros(15)));
  OpenedFile file = OpenBytes(bytes.Vector());
  EXPECT_EQ(file.hr, E_FAIL);
  EXPECT_EQ(file.Messages(), std::vector<std::string>{"AVI: Stream has no index entries."});
}

TEST(LegacyEntries, ShortIndexFailsTheOpenWithoutAMessage) {
  // The index claims 20 entries and the file ends after 2.
  Bytes index = LegacyIndex("idx1", {{"00dc", kAviifKeyframe, 4, 16}, {"00dc", 0, 4, 16}});
  index.PatchLe32(4, 20 * 16);
  OpenedFile file = OpenBytes(VideoFileWithIndex(index).Vector());
  EXPECT_EQ(file.hr, E_FAIL);
  EXPECT_TRUE(file.Messages().empty());
}

TEST(LegacyEntries, TextEntriesCarryTheLatestVideoEntryNumber) {
  // Index order: text, video, text, video, video, text, text. Finalisation renumbers the
  // video stream; the text stream keeps what the loader stamped.
  const Bytes bytes = Avi({HeaderList(2, {VideoList(), TextList()}), Movi({Payload("00dc", 4)}),
                           LegacyIndex("idx1", {{"01dc", 0, 4, 1},
                                                {"00dc", kAviifKeyframe, 4, 4},
                                                {"01dc", 0, 4, 2},
                                                {"00dc", 0, 4, 4},
                                                {"00dc", 0, 4, 4},
                                                {"01dc", 0, 4, 3},
                                                {"01dc", 0, 4, 4}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(StartUnits(file.Avi(), 1), (std::vector<uint32_t>{0, 0, 2, 2}));
  EXPECT_EQ(Lengths(file.Avi(), 1), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(LegacyEntries, DivxSubtitlesTakeTheFirstVideoStreamsTimeBase) {
  // Streams: audio, video at 30000/1001, a second video, DivX subtitles, plain text.
  fixture::StrhFields ntsc = VideoHeader();
  ntsc.scale = 1001;
  ntsc.rate = 30000;
  fixture::StrhFields subtitles = TextHeader();
  subtitles.handler = "divx";
  subtitles.scale = 1;
  subtitles.rate = 1;
  fixture::StrhFields text = TextHeader();
  text.scale = 2;
  text.rate = 3;
  const Bytes bytes =
      Avi({HeaderList(5, {StreamList(AudioHeader(0, 1, 8000), Bytes()),
                          StreamList(ntsc, fixture::BitmapInfoHeader()), VideoList(),
                          StreamList(subtitles, Bytes()), StreamList(text, Bytes())}),
           Movi({Payload("00dc", 4)}),
           LegacyIndex("idx1", {{"00wb", kAviifKeyframe, 4, 4},
                                {"01dc", kAviifKeyframe, 4, 4},
                                {"02dc", kAviifKeyframe, 4, 4}})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const GrowableArray<StreamInfo>& streams = file.Avi().parsed.streams;
  EXPECT_EQ(streams[3].header.dwScale, 1001u);
  EXPECT_EQ(streams[3].header.dwRate, 30000u);
  EXPECT_EQ(streams[4].header.dwScale, 2u);
  EXPECT_EQ(streams[4].header.dwRate, 3u);
}

// --- The base of the offsets

TEST(LegacyIndexBase, MoviRelativeAndFileRelativeOffsetsBothFindThePayloads) {
  for (const fixture::Idx1Offsets offsets :
       {fixture::Idx1Offsets::kMoviRelative, fixture::Idx1Offsets::kAbsolute}) {
    for (const size_t prefix : {size_t{0}, size_t{37}}) {
      SCOPED_TRACE(::testing::Message()
                   << "absolute " << (offsets == fixture::Idx1Offsets::kAbsolute) << ", prefix "
                   << prefix);
      fixture::AviFileBuilder builder;
      builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
      builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
      builder.AddPacket(1, 20).AddPacket(0, 100).AddPacket(1, 22).AddPacket(0, 101, false);
      builder.WithIdx1(offsets).WithStartOffset(prefix);
      const fixture::BuiltAvi built = builder.Build();
      OpenedFile file = OpenBytes(built.Vector(), built.startOffset);
      ASSERT_EQ(file.hr, S_OK);
      const uint64_t base =
          offsets == fixture::Idx1Offsets::kAbsolute ? prefix : built.moviPositions[0];
      for (uint32_t s = 0; s < 2; ++s) {
        EXPECT_EQ(file.Avi().parsed.indexLists[s].BaseOffset(0), base);
        EXPECT_EQ(Positions(file.Avi(), s), PayloadPositions(built, s));
        EXPECT_EQ(Lengths(file.Avi(), s), PayloadLengths(built, s));
      }
      EXPECT_EQ(Keyframes(file.Avi(), 0), (std::vector<bool>{true, false}));
    }
  }
}

struct ProbeCase {
  const char* name;
  Bytes movi;  // the chunks in LIST movi
  Fcc indexId;
  std::vector<Idx1Entry> entries;
  bool fromMovi;  // every base stays at the "movi" list; otherwise all are the start offset
};

class LegacyIndexProbe : public ::testing::TestWithParam<ProbeCase> {};

// A text stream and a video stream; the bases are told by where the probe finds chunk ids.
TEST_P(LegacyIndexProbe, FirstMissDecidesForAllStreams) {
  const ProbeCase& c = GetParam();
  const Bytes bytes =
      Avi({HeaderList(2, {TextList(), VideoList()}), fixture::Container("LIST", "movi", c.movi),
           LegacyIndex(c.indexId, c.entries)});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const uint64_t base = c.fromMovi ? Find(bytes, "movi") : 0;
  EXPECT_EQ(file.Avi().parsed.indexLists[0].BaseOffset(0), base);
  EXPECT_EQ(file.Avi().parsed.indexLists[1].BaseOffset(0), base);
}

// Chunks at movi offsets 4 ("00dc"), 16 ("01dc") and 28 ("zzzz", no stream chunk id).
const Bytes kProbeMovi = Concat(Chunk("00dc", Bytes{1, 2, 3, 4}), Chunk("01dc", Bytes{5, 6, 7, 8}),
                                Chunk("zzzz", Bytes{9, 9, 9, 9}));

INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyIndexProbe,
    ::testing::Values(
        ProbeCase{"BothFound",
                  kProbeMovi,
                  "idx1",
                  {{"00dc", 0, 4, 4}, {"01dc", kAviifKeyframe, 16, 4}},
                  true},
        // Stream 0's first chunk is found where its entry says; stream 1's is not: stream 0's
        // base changes too.
        ProbeCase{"SecondMissed",
                  kProbeMovi,
                  "idx1",
                  {{"00dc", 0, 4, 4}, {"01dc", kAviifKeyframe, 28, 4}},
                  false},
        ProbeCase{"FirstMissed",
                  kProbeMovi,
                  "idx1",
                  {{"00dc", 0, 28, 4}, {"01dc", kAviifKeyframe, 16, 4}},
                  false},
        // Only the first entry of each stream is probed.
        ProbeCase{"LaterEntryMissed",
                  kProbeMovi,
                  "idx1",
                  {{"01dc", kAviifKeyframe, 16, 4}, {"01dc", 0, 28, 4}},
                  true},
        // The id found need not name this stream, nor any stream the file has.
        ProbeCase{"OtherStreamsIdFound",
                  Chunk("07wb", Bytes{1, 2, 3, 4}),
                  "idx1",
                  {{"01dc", kAviifKeyframe, 4, 4}},
                  true},
        ProbeCase{"PaletteChangeIsNoStreamChunk",
                  Chunk("00pc", Bytes{1, 2, 3, 4}),
                  "idx1",
                  {{"01dc", kAviifKeyframe, 4, 4}},
                  false},
        ProbeCase{
            "BeyondTheData", kProbeMovi, "idx1", {{"01dc", kAviifKeyframe, 100000, 4}}, false},
        // A "1idx" file stores its movi chunk ids swapped as well.
        ProbeCase{"SwappedIdFound",
                  Chunk("dc01", Bytes{1, 2, 3, 4}),
                  "1idx",
                  {{"dc01", kAviifKeyframe, 4, 4}},
                  true},
        ProbeCase{"UnswappedIdInSwappedFile",
                  Chunk("01dc", Bytes{1, 2, 3, 4}),
                  "1idx",
                  {{"dc01", kAviifKeyframe, 4, 4}},
                  false}),
    [](const ::testing::TestParamInfo<ProbeCase>& p) { return std::string(p.param.name); });

}  // namespace
