// Crafted sizes, counts and offsets: each file gives the message or failure code that its
// damage calls for, never a crash, a hang, a read out of bounds or a buffer sized by a field
// nobody checked; and every open, whatever its result, leaves the lock free and, once the
// parser is released, nothing allocated.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/avi_test_files.h"
#include "reader/list_walk.h"

namespace {

using namespace avitest;
using fixture::ChunkDeclaring;
using fixture::kAviifKeyframe;

const char kNoIndex[] = "AVI: Can't find index.";
const char kNoEntries[] = "AVI: Stream has no index entries.";
const char kCountMismatch[] = "AVI: Stream count does not match strl contents.";

constexpr uint32_t kHuge = 0xFFFFFFF0u;

// --- Files of the legacy kind: one video stream, its chunk at movi offset 4.

const Bytes kMovi = Movi({Payload("00dc", 6)});
const Bytes kIdx1 = fixture::Idx1({{"00dc", kAviifKeyframe, 4, 6}});

// The header list after movi and idx1, so that a chunk of crafted size at the end of the
// header list runs past the end of the file without hiding anything else.
Bytes HeaderLast(const Bytes& strl) { return Avi({kMovi, kIdx1, HeaderList(1, {strl})}); }

Bytes VideoListEndingWith(const Bytes& chunk) { return VideoList({chunk}); }

// --- Files of the OpenDML kind: one video stream of three frames, two per standard index.

Bytes OpenDmlVideo() {
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (int i = 0; i < 3; ++i) b.AddPacket(0, 40);
  return b.WithOpenDmlIndex(2).Build().bytes;
}
size_t SuperIndexAt(const Bytes& b) { return Find(b, "indx") + 8; }
size_t StandardIndexAt(const Bytes& b) { return Find(b, "ix00") + 8; }

Bytes OpenDmlWith(void (*damage)(Bytes&)) {
  Bytes bytes = OpenDmlVideo();
  damage(bytes);
  return bytes;
}

// A super index of `count` entries, all naming the one standard index chunk that follows
// the header list, which indexes `entries` frames.
Bytes SuperIndexNamingOneStandardIndex(uint32_t count, uint32_t entries) {
  fixture::StandardIndexFields standard;
  for (uint32_t i = 0; i < entries; ++i) standard.entries.push_back({8 * i, 4, true});
  fixture::SuperIndexFields super;
  super.entries.assign(count, fixture::SuperIndexEntry{0, 0, entries});
  const Bytes hdrl = HeaderList(1, {VideoList({Chunk("indx", fixture::SuperIndex(super))})});
  Bytes bytes = Avi({hdrl, Chunk("ix00", fixture::StandardIndex(standard))});
  const uint64_t ix = Find(bytes, "ix00");
  const size_t first = Find(bytes, "indx") + 8 + 24;
  for (uint32_t i = 0; i < count; ++i) bytes.PatchLe64(first + 16 * i, ix);
  return bytes;
}

// An "indx" chunk claiming kHuge bytes, holding a super index header of `count` entries, at
// the very end of the file.
Bytes SuperIndexClaiming(uint32_t count) {
  fixture::SuperIndexFields super;
  super.entriesInUse = count;
  return HeaderLast(VideoListEndingWith(ChunkDeclaring("indx", kHuge, fixture::SuperIndex(super))));
}

// An MP3 stream whose one chunk is indexed with the given offset and length.
Bytes Mp3ChunkAt(uint32_t offset, uint32_t length) {
  fixture::WaveFormatFields f;
  f.formatTag = kWaveFormatMpegLayer3;
  f.blockAlign = 1;
  return Avi({HeaderList(1, {StreamList(AudioHeader(0, 1152, 44100), fixture::WaveFormatEx(f))}),
              Movi({Payload("00wb", 6)}),
              fixture::Idx1({{"00wb", kAviifKeyframe, offset, length}})});
}

struct CraftedCase {
  const char* name;
  Bytes file;
  HRESULT hr;
  std::vector<std::string> messages;
};

class CraftedInput : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedInput, EndsTheOpenCleanly) {
  const CraftedCase& c = GetParam();
  const OpenOutcome outcome = OpenAndRelease(c.file.Vector());
  EXPECT_EQ(outcome.hr, c.hr);
  EXPECT_EQ(outcome.messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CraftedInput,
    ::testing::Values(
        // Chunk sizes.
        CraftedCase{
            "StrfOfHugeSize",
            HeaderLast(StreamList(VideoHeader(), Bytes(),
                                  {ChunkDeclaring("strf", kHuge, fixture::BitmapInfoHeader())})),
            S_OK,
            {}},
        CraftedCase{"StrfJustOver64MiB",
                    HeaderLast(StreamList(VideoHeader(), Bytes(),
                                          {ChunkDeclaring("strf", (64u << 20) + 1,
                                                          fixture::BitmapInfoHeader())})),
                    S_OK,
                    {}},
        CraftedCase{"StrnOfHugeSize",
                    HeaderLast(VideoListEndingWith(ChunkDeclaring("strn", kHuge, Bytes{'a', 0}))),
                    S_OK,
                    {}},
        CraftedCase{"InfoEntryOfHugeSize",
                    Avi({HeaderList(1, {VideoList()}), kMovi, kIdx1,
                         fixture::List("INFO", ChunkDeclaring("INAM", kHuge, Bytes{'a', 0}))}),
                    S_OK,
                    {}},
        CraftedCase{"JunkOfHugeSize",
                    Avi({HeaderList(1, {VideoList()}), kMovi, kIdx1,
                         ChunkDeclaring("JUNK", kHuge, Bytes{'a', 0})}),
                    S_OK,
                    {}},
        // A strh that claims the rest of the file hides the strf after it.
        CraftedCase{
            "StrhOfHugeSize",
            Avi({HeaderList(1,
                            {fixture::List("strl", ChunkDeclaring("strh", kHuge, fixture::Strh()),
                                           Chunk("strf", fixture::BitmapInfoHeader()))}),
                 kMovi, kIdx1}),
            E_FAIL,
            {kCountMismatch}},
        // A header list that claims the rest of the file takes movi and idx1 for its own.
        CraftedCase{"HeaderListOfHugeSize",
                    Avi({HeaderList(1, {VideoList()}).PatchLe32(4, kHuge), kMovi, kIdx1}),
                    E_FAIL,
                    {kNoIndex}},
        CraftedCase{"MoviOfHugeSize",
                    Avi({HeaderList(1, {VideoList()}), Bytes(kMovi).PatchLe32(4, kHuge), kIdx1}),
                    E_FAIL,
                    {kNoIndex}},
        CraftedCase{"AvihDeclaringAllStreams",
                    Avi({HeaderList(0xFFFFFFFFu, {VideoList()}), kMovi, kIdx1}),
                    E_FAIL,
                    {kCountMismatch}},
        // The legacy index.
        CraftedCase{"Idx1OfHugeSizeWithLittleData",
                    Avi({HeaderList(1, {VideoList()}), kMovi, Bytes(kIdx1).PatchLe32(4, kHuge)}),
                    E_FAIL,
                    {}},
        CraftedCase{"Idx1OffsetsNearTheTop",
                    Avi({HeaderList(1, {VideoList()}), kMovi,
                         fixture::Idx1({{"00dc", kAviifKeyframe, 0xFFFFFFFFu, 6},
                                        {"00dc", 0, 0xFFFFFFF8u, 0xFFFFFFFFu}})}),
                    S_OK,
                    {}},
        CraftedCase{"Mp3ChunkOfHugeLength", Mp3ChunkAt(4, 0x7FFFFFFF), S_OK, {}},
        CraftedCase{"Mp3ChunkBeyondTheData", Mp3ChunkAt(0xFFFFFF00u, 4000), S_OK, {}},
        // The OpenDML indexes.
        CraftedCase{"SuperIndexCountAllOnes",
                    OpenDmlWith([](Bytes& b) { b.PatchLe32(SuperIndexAt(b) + 4, 0xFFFFFFFFu); }),
                    E_FAIL,
                    {}},
        CraftedCase{"SuperIndexOf16MiBInAHugeIndx", SuperIndexClaiming(1u << 20), E_FAIL, {}},
        CraftedCase{
            "SuperIndexOver16MiBInAHugeIndx", SuperIndexClaiming((1u << 20) + 1), E_FAIL, {}},
        CraftedCase{"StandardIndexCountAllOnes",
                    OpenDmlWith([](Bytes& b) { b.PatchLe32(StandardIndexAt(b) + 4, 0xFFFFFFFFu); }),
                    E_FAIL,
                    {}},
        CraftedCase{
            "StandardIndexInIndxCountAllOnes",
            Avi({HeaderList(1, {VideoList({Chunk("indx", fixture::StandardIndex({}).PatchLe32(
                                                             4, 0xFFFFFFFFu))})})}),
            E_FAIL,
            {}},
        CraftedCase{
            "SuperIndexOffsetNearTheTop",
            OpenDmlWith([](Bytes& b) { b.PatchLe64(SuperIndexAt(b) + 24, 0xFFFFFFFFFFFFFF00u); }),
            E_FAIL,
            {}},
        CraftedCase{"SuperIndexOffsetBeyondTheData",
                    OpenDmlWith([](Bytes& b) { b.PatchLe64(SuperIndexAt(b) + 24, b.size()); }),
                    E_FAIL,
                    {}},
        CraftedCase{
            "StandardIndexBaseNearTheTop",
            OpenDmlWith(
                [](Bytes& b) { b.PatchLe64(StandardIndexAt(b) + 12, 0xFFFFFFFFFFFFFFF0u); }),
            S_OK,
            {}},
        CraftedCase{"SuperIndexEntriesAllNameOneStandardIndex",
                    SuperIndexNamingOneStandardIndex(1000, 100),
                    S_OK,
                    {}},
        CraftedCase{"SuperIndexEntriesAllNameOneEmptyStandardIndex",
                    SuperIndexNamingOneStandardIndex(20000, 0),
                    E_FAIL,
                    {kNoEntries}}),
    [](const ::testing::TestParamInfo<CraftedCase>& p) { return std::string(p.param.name); });

TEST(CraftedSizes, ChunksOfHugeSizeGetNoBuffers) {
  OpenedFile format =
      OpenBytes(HeaderLast(StreamList(VideoHeader(), Bytes(),
                                      {ChunkDeclaring("strf", kHuge, fixture::BitmapInfoHeader())}))
                    .Vector());
  ASSERT_EQ(format.hr, S_OK);
  // The record is kept, as after any "strf" whose buffer cannot be had, with no format.
  EXPECT_TRUE(format.Avi().parsed.streams[0].format.IsNull());

  // A name that cannot be had leaves the earlier one in place.
  OpenedFile name = OpenBytes(HeaderLast(VideoList({Chunk("strn", Bytes{'a', 'b', 0}),
                                                    ChunkDeclaring("strn", kHuge, Bytes{'c', 0})}))
                                  .Vector());
  ASSERT_EQ(name.hr, S_OK);
  ASSERT_EQ(name.Avi().parsed.streams[0].name.Size(), 3u);
  EXPECT_EQ(name.Avi().parsed.streams[0].name.Data()[0], 'a');

  OpenedFile info = OpenBytes(Avi({HeaderList(1, {VideoList()}), kMovi, kIdx1,
                                   fixture::List("INFO", Chunk("INAM", Bytes{'a', 0}),
                                                 ChunkDeclaring("ICMT", kHuge, Bytes{'b', 0}))})
                                  .Vector());
  ASSERT_EQ(info.hr, S_OK);
  ASSERT_EQ(info.Avi().parsed.tags.Count(), 1u);
  EXPECT_EQ(info.Avi().parsed.tags[0].id, FourCC("INAM"));
}

TEST(CraftedSizes, ChunkBuffersShareOneBudgetPerOpen) {
  // INFO lists first, each with a chunk that claims far more than the file holds; the walk
  // goes on after each list, so all are seen. Of the 64 MiB, 40 go to the first and the rest,
  // exactly, to the third; the second finds too little left, and so does the header list's
  // "strf", whose stream is kept without a format.
  const Bytes bytes = Avi({fixture::List("INFO", ChunkDeclaring("ICMT", 40u << 20, Bytes{'a', 0})),
                           fixture::List("INFO", ChunkDeclaring("INAM", 30u << 20, Bytes{'b', 0})),
                           fixture::List("INFO", ChunkDeclaring("ISFT", 24u << 20, Bytes{'c', 0})),
                           HeaderList(1, {VideoList()}), kMovi, kIdx1});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const GrowableArray<TagEntry>& tags = file.Avi().parsed.tags;
  ASSERT_EQ(tags.Count(), 2u);
  EXPECT_EQ(tags[0].id, FourCC("ICMT"));
  EXPECT_EQ(tags[0].data.Size(), 40u << 20);
  EXPECT_EQ(tags[1].id, FourCC("ISFT"));
  EXPECT_EQ(tags[1].data.Size(), 24u << 20);
  EXPECT_TRUE(file.Avi().parsed.streams[0].format.IsNull());
}

TEST(CraftedCounts, SuperIndexNamingOneStandardIndexAgainAndAgainMakesACopyEach) {
  OpenedFile file = OpenBytes(SuperIndexNamingOneStandardIndex(1000, 100).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].blocks.Count(), 1000u);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].entryCount, 100000u);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].totalUnits, 100000u);
}

}  // namespace
