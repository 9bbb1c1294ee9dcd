// The walk of the "AVI " contents (what it notes, where it goes on) and the choice between
// the OpenDML indexes and the legacy index.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;
using fixture::Idx1;
using fixture::kAviifKeyframe;

const char kNoIndex[] = "AVI: Can't find index.";
const char kNoEntries[] = "AVI: Stream has no index entries.";

// --- The walk

// The payload chunk of stream 0 at movi offset 4, and its legacy index entry.
const Bytes kMovi = Movi({Payload("00dc", 6)});
const Bytes kIdx1 = Idx1({{"00dc", kAviifKeyframe, 4, 6}});

TEST(AviListWalk, MoviAfterTheLegacyIndexStillGivesItsBase) {
  const Bytes bytes = Avi({HeaderList(1, {VideoList()}), kIdx1, kMovi});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Positions(file.Avi(), 0), std::vector<uint64_t>{Find(bytes, "movi") + 4 + 8});
}

TEST(AviListWalk, SwappedIdIndexIsUsedLikeIdx1) {
  // "1idx" stores each id with its two letters first: "dc00" is stream 0's "00dc".
  const Bytes swapped = Chunk("1idx", Bytes().Fcc("dc00").Le32(kAviifKeyframe).Le32(4).Le32(6));
  OpenedFile file = OpenBytes(Avi({HeaderList(1, {VideoList()}), kMovi, swapped}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Lengths(file.Avi(), 0), std::vector<uint32_t>{6});
}

TEST(AviListWalk, LaterLegacyIndexWinsAndTheSwapStays) {
  // A "1idx" with an entry of 2 bytes, then an "idx1" whose entries are swapped too: the
  // "idx1" is read, with the ids swapped, so that its "00dc" entry is passed over.
  const Bytes first = Chunk("1idx", Bytes().Fcc("dc00").Le32(kAviifKeyframe).Le32(4).Le32(2));
  const Bytes second = Chunk("idx1", Bytes()
                                         .Fcc("dc00")
                                         .Le32(kAviifKeyframe)
                                         .Le32(4)
                                         .Le32(6)
                                         .Fcc("00dc")
                                         .Le32(kAviifKeyframe)
                                         .Le32(4)
                                         .Le32(9));
  OpenedFile file = OpenBytes(Avi({HeaderList(1, {VideoList()}), kMovi, first, second}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Lengths(file.Avi(), 0), std::vector<uint32_t>{6});
}

TEST(AviListWalk, HeaderListOverrunningItsEndResumesWhereItsWalkStopped) {
  // The hdrl declares only its "avih" and the first 8 bytes of the strl; the strl is read
  // whole, and the walk goes on after it, not at the hdrl's declared end inside the strl.
  const Bytes strl = VideoList();
  const Bytes avih = Chunk("avih", fixture::Avih());
  Bytes hdrl = fixture::Container("LIST", "hdrl", avih + strl);
  hdrl.PatchLe32(4, static_cast<uint32_t>(4 + avih.size() + 8));
  OpenedFile file = OpenBytes(Avi({hdrl, kMovi, kIdx1}).Vector());
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  EXPECT_EQ(file.Avi().parsed.streams.Count(), 1u);
}

struct WalkCase {
  const char* name;
  Bytes file;
  HRESULT hr;
  std::vector<std::string> messages;
};

class AviListWalkEnds : public ::testing::TestWithParam<WalkCase> {};

TEST_P(AviListWalkEnds, WhereTheContentsSay) {
  const WalkCase& c = GetParam();
  OpenedFile file = OpenBytes(c.file.Vector());
  EXPECT_EQ(file.hr, c.hr);
  EXPECT_EQ(file.Messages(), c.messages);
}

const Bytes kHeader = HeaderList(1, {VideoList()});

// RIFF "AVI " whose size field says contentSize bytes after the form type.
Bytes AviDeclaring(uint32_t contentSize, const std::vector<Bytes>& body) {
  return Avi(body).PatchLe32(4, 4 + contentSize);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AviListWalkEnds,
    ::testing::Values(
        WalkCase{"Complete", Avi({kHeader, kMovi, kIdx1}), S_OK, {}},
        WalkCase{"OtherChunksAndListsArePassedOver",
                 Avi({Chunk("abcd", Bytes().Zeros(5)), fixture::List("rec ", Payload("00dc", 2)),
                      kHeader, Chunk("odml", Bytes{1}), kMovi, kIdx1}),
                 S_OK,
                 {}},
        // A LIST too short for a type keeps its whole size: its 2 bytes are passed over.
        WalkCase{"ListWithoutType",
                 Avi({kHeader, Bytes().Fcc("LIST").Le32(2).Le16(0x7777), kMovi, kIdx1}),
                 S_OK,
                 {}},
        WalkCase{"ZeroIdEndsTheWalk",
                 Avi({kHeader, kMovi, Bytes().Zeros(4), kIdx1}),
                 E_FAIL,
                 {kNoIndex}},
        WalkCase{"IndexBeyondTheAviSize",
                 AviDeclaring(static_cast<uint32_t>(kHeader.size() + kMovi.size()),
                              {kHeader, kMovi, kIdx1}),
                 E_FAIL,
                 {kNoIndex}},
        WalkCase{"NoLegacyIndex", Avi({kHeader, kMovi}), E_FAIL, {kNoIndex}}),
    [](const ::testing::TestParamInfo<WalkCase>& p) { return std::string(p.param.name); });

// --- The choice of index

// Video of three frames and 16-bit mono audio of three chunks, interleaved; extra chunks
// (an "indx" made by the test) go into each stream's strl.
fixture::AviFileBuilder TwoStreams(const std::vector<Bytes>& videoExtra = {},
                                   const std::vector<Bytes>& audioExtra = {}) {
  fixture::AviFileBuilder b;
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  video.extraChunks = videoExtra;
  fixture::StreamDesc audio = fixture::PcmAudioStream(1, 8000, 16);
  audio.extraChunks = audioExtra;
  b.AddStream(video);
  b.AddStream(audio);
  for (uint32_t i = 0; i < 3; ++i) b.AddPacket(0, 100 + i).AddPacket(1, 50 + 2 * i);
  return b;
}

// An "indx" chunk of n bytes: a standard index header of no entries, cut or padded.
Bytes IndxOf(size_t n) {
  return Chunk("indx", fixture::StandardIndex({}).Truncate(n).Zeros(n > 24 ? n - 24 : 0));
}

struct ChoiceCase {
  const char* name;
  std::vector<Bytes> videoIndx;
  std::vector<Bytes> audioIndx;
  bool idx1;
  HRESULT hr;
  std::vector<std::string> messages;
};

class IndexChoice : public ::testing::TestWithParam<ChoiceCase> {};

// The streams' own "indx" chunks index nothing, and "idx1" indexes all three chunks of each
// stream: a stream with three entries shows the legacy index, an open failing for want of
// entries shows the OpenDML indexes.
TEST_P(IndexChoice, OpenDmlOnlyWhenEveryStreamHasAnIndxOf24Bytes) {
  const ChoiceCase& c = GetParam();
  fixture::AviFileBuilder builder = TwoStreams(c.videoIndx, c.audioIndx);
  if (c.idx1) builder.WithIdx1();
  OpenedFile file = OpenBytes(builder.Build().Vector());
  EXPECT_EQ(file.hr, c.hr);
  EXPECT_EQ(file.Messages(), c.messages);
  if (c.hr == S_OK) {
    EXPECT_EQ(BlockSizes(file.Avi(), 0), std::vector<uint32_t>{3});
    EXPECT_EQ(BlockSizes(file.Avi(), 1), std::vector<uint32_t>{3});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexChoice,
    ::testing::Values(
        ChoiceCase{"NoIndx", {}, {}, true, S_OK, {}},
        ChoiceCase{"OnlyOneStreamHasIndx", {IndxOf(24)}, {}, true, S_OK, {}},
        ChoiceCase{"OneIndxOf23Bytes", {IndxOf(24)}, {IndxOf(23)}, true, S_OK, {}},
        ChoiceCase{"OneIndxOf16Bytes", {IndxOf(16)}, {IndxOf(64)}, true, S_OK, {}},
        ChoiceCase{
            "OneIndxOf16BytesWithoutIdx1", {IndxOf(16)}, {IndxOf(64)}, false, E_FAIL, {kNoIndex}},
        // The last "indx" of a strl counts, short or not.
        ChoiceCase{"LastIndxIsShort", {IndxOf(24), IndxOf(16)}, {IndxOf(24)}, true, S_OK, {}},
        ChoiceCase{"EveryIndxOf24Bytes", {IndxOf(24)}, {IndxOf(24)}, true, E_FAIL, {kNoEntries}},
        ChoiceCase{"LastIndxIsLongEnough",
                   {IndxOf(16), IndxOf(24)},
                   {IndxOf(30)},
                   true,
                   E_FAIL,
                   {kNoEntries}},
        ChoiceCase{"NoIndexAtAll", {}, {}, false, E_FAIL, {kNoIndex}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

TEST(IndexChoiceWithBoth, OnlyTheOpenDmlIndexesAreRead) {
  const fixture::BuiltAvi built = TwoStreams().WithOpenDmlIndex(2).WithIdx1().Build();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  // One block per standard index; the legacy index would give one per stream.
  EXPECT_EQ(BlockSizes(file.Avi(), 0), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(BlockSizes(file.Avi(), 1), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(Positions(file.Avi(), 0), PayloadPositions(built, 0));
  EXPECT_EQ(Positions(file.Avi(), 1), PayloadPositions(built, 1));
}

TEST(IndexChoiceWithBoth, NoStreamsTakesTheOpenDmlPathAndOpens) {
  // No stream lacks an "indx", so the missing legacy index is not asked for.
  OpenedFile file = OpenBytes(Avi({HeaderList(0, {})}).Vector());
  EXPECT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.indexLists.Count(), 0u);
}

}  // namespace
