// The OpenDML indexes: super indexes naming standard index chunks, standard indexes held in
// "indx" itself, which headers are taken and which passed over, the keyframe sense of the
// entries and the start offset under every offset they store.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;

const char kNoEntries[] = "AVI: Stream has no index entries.";

// The data position of the "indx" chunk of the given stream (they come in stream order).
size_t IndxData(const Bytes& bytes, size_t stream) {
  size_t at = Find(bytes, "indx");
  for (size_t i = 0; i < stream; ++i) at = Find(bytes, "indx", at + 4);
  return at + 8;
}

// Video of three frames (the second not a keyframe) and 16-bit mono audio of three chunks,
// interleaved; with two entries per standard index each stream has runs of 2 and 1.
fixture::AviFileBuilder TwoStreams() {
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  b.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t i = 0; i < 3; ++i) b.AddPacket(0, 100 + i, i != 1).AddPacket(1, 50 + 2 * i);
  b.WithOpenDmlIndex(2);
  return b;
}

TEST(OpenDmlIndex, EntriesFindThePayloadsWithTheirKeyframes) {
  for (const size_t prefix : {size_t{0}, size_t{37}}) {
    SCOPED_TRACE(::testing::Message() << "start offset " << prefix);
    const fixture::BuiltAvi built = TwoStreams().WithStartOffset(prefix).Build();
    OpenedFile file = OpenBytes(built.Vector(), built.startOffset);
    ASSERT_EQ(file.hr, S_OK);
    for (uint32_t s = 0; s < 2; ++s) {
      EXPECT_EQ(BlockSizes(file.Avi(), s), (std::vector<uint32_t>{2, 1}));
      EXPECT_EQ(Positions(file.Avi(), s), PayloadPositions(built, s));
      EXPECT_EQ(Lengths(file.Avi(), s), PayloadLengths(built, s));
    }
    EXPECT_EQ(Keyframes(file.Avi(), 0), (std::vector<bool>{true, false, true}));
    // Each block's base is the start offset plus the standard index's qwBaseOffset.
    EXPECT_EQ(file.Avi().parsed.indexLists[0].BaseOffset(0), built.PacketsOf(0)[0].headerPosition);
  }
}

TEST(OpenDmlIndex, SizeFieldBit31ClearMarksAKeyframe) {
  // A standard index in "indx" itself, whose base is 0: the offsets are file positions. In
  // the file bit 31 of the size marks a chunk that is not a keyframe.
  const Bytes entries = Bytes()
                            .Le16(2)
                            .U8(0)
                            .U8(1)
                            .Le32(4)
                            .Fcc("00dc")
                            .Le64(0)
                            .Le32(0)
                            .Le32(100)
                            .Le32(16)
                            .Le32(200)
                            .Le32(0x80000010u)
                            .Le32(300)
                            .Le32(0x7FFFFFFFu)
                            .Le32(400)
                            .Le32(0xFFFFFFFFu);
  const Bytes bytes = Avi({HeaderList(1, {VideoList({Chunk("indx", entries)})})});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(Positions(file.Avi(), 0), (std::vector<uint64_t>{100, 200, 300, 400}));
  EXPECT_EQ(Lengths(file.Avi(), 0), (std::vector<uint32_t>{16, 16, 0x7FFFFFFF, 0x7FFFFFFF}));
  EXPECT_EQ(Keyframes(file.Avi(), 0), (std::vector<bool>{true, false, true, false}));
}

TEST(OpenDmlIndex, StandardIndexInIndxIsBasedOnTheStartOffset) {
  fixture::StandardIndexFields index;
  index.baseOffset = 1000;
  index.entries = {{8, 4, true}, {20, 4, false}};
  const Bytes avi =
      Avi({HeaderList(1, {VideoList({Chunk("indx", fixture::StandardIndex(index))})})});
  OpenedFile file = OpenBytes((Bytes().Zeros(50) + avi).Vector(), 50);
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].BaseOffset(0), 1050u);
  EXPECT_EQ(Positions(file.Avi(), 0), (std::vector<uint64_t>{1058, 1070}));
}

TEST(OpenDmlIndex, BasesBeyond4GiBKeepAllTheirBits) {
  // Standard indexes whose bases differ in their high halves, and two that share one: each
  // payload lies at its own base plus its offset, as a 64-bit sum.
  const uint64_t bases[] = {0x100000000ull, 0x100000100ull, 0x7FFFFFFF00000000ull, 16,
                            0xFFFFFFFFFFFFFF00ull};
  Bytes ix;
  fixture::SuperIndexFields super;
  std::vector<uint64_t> expected;
  for (const uint64_t base : bases) {
    fixture::StandardIndexFields standard;
    standard.baseOffset = base;
    standard.entries = {{8, 4, true}, {0xFFFFFFF0u, 4, false}};
    const Bytes chunk = Chunk("ix00", fixture::StandardIndex(standard));
    super.entries.push_back({12 + ix.size(), static_cast<uint32_t>(chunk.size()), 2});
    ix.Raw(chunk);
    expected.push_back(base + 8);
    expected.push_back(base + 0xFFFFFFF0u);
  }
  OpenedFile file = OpenBytes(
      Avi({ix, HeaderList(1, {VideoList({Chunk("indx", fixture::SuperIndex(super))})})}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(BlockSizes(file.Avi(), 0), (std::vector<uint32_t>{2, 2, 2, 2, 2}));
  EXPECT_EQ(Positions(file.Avi(), 0), expected);
}

// A header that announces more entries than its chunk holds reserves no more than the chunk
// holds: the count is only as good as the bytes behind it.
TEST(OpenDmlIndex, AnAnnouncedCountBeyondItsChunkReservesOnlyWhatTheChunkHolds) {
  constexpr uint32_t kAnnounced = 0x01000000;  // 2^24 entries, 192 MiB of index
  fixture::StandardIndexFields standard;
  standard.entries = {{8, 4, true}, {20, 4, false}, {32, 4, true}};
  standard.entriesInUse = kAnnounced;
  const Bytes data = fixture::StandardIndex(standard);
  const uint32_t room = static_cast<uint32_t>(data.size() - 24) / 8;

  // In "indx" itself, and named by a super index whose size field is the chunk's.
  OpenedFile inIndx = OpenBytes(Avi({HeaderList(1, {VideoList({Chunk("indx", data)})})}).Vector());
  const Bytes ix = Chunk("ix00", data);
  fixture::SuperIndexFields super;
  super.entries = {{12, static_cast<uint32_t>(ix.size()), 3}};
  OpenedFile named = OpenBytes(
      Avi({ix, HeaderList(1, {VideoList({Chunk("indx", fixture::SuperIndex(super))})})}).Vector());
  for (const OpenedFile* file : {&inIndx, &named}) {
    // The entries run past the end of the file.
    EXPECT_EQ(file->hr, E_FAIL);
    ASSERT_EQ(file->Avi().parsed.indexLists.Count(), 1u);
    EXPECT_LE(file->Avi().parsed.indexLists[0].entries.Capacity(), room + 2 * 128)
        << "what the reads delivered may follow";
  }
}

TEST(OpenDmlIndex, BlocksFollowTheSuperIndexAcrossSegments) {
  // Runs of 10, 20 and 5 frames, each in a RIFF of its own with its standard index.
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (uint32_t i = 0; i < 35; ++i) {
    if (i == 10 || i == 30) b.StartSegment();
    b.AddPacket(0, 10 + i);
  }
  const fixture::BuiltAvi built = b.WithOpenDmlIndex(20).Build();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(BlockSizes(file.Avi(), 0), (std::vector<uint32_t>{10, 20, 5}));
  EXPECT_EQ(Positions(file.Avi(), 0), PayloadPositions(built, 0));
  // The stream's entries lie in one array, each block knows where its own begin: cursor 12
  // is entry 2 of the second block.
  const IndexList& list = file.Avi().parsed.indexLists[0];
  EXPECT_EQ(list.entryCount, 35u);
  EXPECT_EQ(list.blocks[0].firstEntry, 0u);
  EXPECT_EQ(list.blocks[1].firstEntry, 10u);
  EXPECT_EQ(list.blocks[2].firstEntry, 30u);
}

TEST(OpenDmlIndex, TextStreamEntriesAreNumberedAcrossTheirBlocks) {
  fixture::AviFileBuilder b;
  fixture::StreamDesc text;
  text.type = "txts";
  b.AddStream(fixture::VideoStream("MJPG", 32, 16));
  b.AddStream(text);
  for (uint32_t i = 0; i < 5; ++i) b.AddPacket(0, 10).AddPacket(1, 3 + i);
  OpenedFile file = OpenBytes(b.WithOpenDmlIndex(2).Build().Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(BlockSizes(file.Avi(), 1), (std::vector<uint32_t>{2, 2, 1}));
  EXPECT_EQ(StartUnits(file.Avi(), 1), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
  // Finalisation leaves text streams alone.
  EXPECT_EQ(file.Avi().parsed.indexLists[1].totalUnits, 0u);
}

TEST(OpenDmlIndex, DivxSubtitlesKeepTheirOwnTimeBase) {
  // Unlike the legacy index, no scale or rate is copied from the video stream.
  fixture::AviFileBuilder b;
  b.AddStream(fixture::VideoStream("MJPG", 32, 16, 1001, 30000));
  fixture::StreamDesc subtitles = fixture::VideoStream("DXSB", 32, 16);
  subtitles.handler = "divx";
  b.AddStream(subtitles);
  b.AddPacket(0, 10).AddPacket(1, 30);
  OpenedFile file = OpenBytes(b.WithOpenDmlIndex(4).Build().Vector());
  ASSERT_EQ(file.hr, S_OK);
  const StreamHeader& h = file.Avi().parsed.streams[1].header;
  EXPECT_EQ(Fcc(h.fccType), Fcc("txts"));
  EXPECT_EQ(h.dwScale, 1u);
  EXPECT_EQ(h.dwRate, 1u);
}

// --- Headers taken and headers passed over

struct HeaderCase {
  const char* name;
  // Damages TwoStreams' bytes; every change is to the video stream's index.
  std::function<void(Bytes&)> damage;
  HRESULT hr;
  std::vector<std::string> messages;
  std::vector<uint32_t> videoBlocks;  // of an open that succeeds
};

class OpenDmlHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(OpenDmlHeaders, DecideWhatIsLoaded) {
  const HeaderCase& c = GetParam();
  Bytes bytes = TwoStreams().Build().bytes;
  c.damage(bytes);
  OpenedFile file = OpenBytes(bytes.Vector());
  EXPECT_EQ(file.hr, c.hr);
  EXPECT_EQ(file.Messages(), c.messages);
  if (c.hr == S_OK) {
    EXPECT_EQ(BlockSizes(file.Avi(), 0), c.videoBlocks);
    EXPECT_EQ(BlockSizes(file.Avi(), 1), (std::vector<uint32_t>{2, 1}));
  }
}

// The super index header of the video stream and its entries' qwOffset fields.
size_t Super(const Bytes& b) { return IndxData(b, 0); }
size_t EntryOffset(const Bytes& b, size_t entry) { return Super(b) + 24 + 16 * entry; }
// The data of the video stream's first standard index chunk.
size_t FirstStandard(const Bytes& b) { return Find(b, "ix00") + 8; }

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDmlHeaders,
    ::testing::Values(
        HeaderCase{"Unchanged", [](Bytes&) {}, S_OK, {}, {2, 1}},
        HeaderCase{
            "SuperIndexOfOneEntry", [](Bytes& b) { b.PatchLe32(Super(b) + 4, 1); }, S_OK, {}, {2}},
        HeaderCase{"SuperIndexOfNoEntries",
                   [](Bytes& b) { b.PatchLe32(Super(b) + 4, 0); },
                   E_FAIL,
                   {kNoEntries},
                   {}},
        HeaderCase{"SuperIndexOfEntryWidth2",
                   [](Bytes& b) { b.PatchLe16(Super(b), 2); },
                   E_FAIL,
                   {kNoEntries},
                   {}},
        HeaderCase{"SuperIndexOfSubType1",
                   [](Bytes& b) { b.PatchU8(Super(b) + 2, 1); },
                   E_FAIL,
                   {kNoEntries},
                   {}},
        HeaderCase{
            "IndexOfType2", [](Bytes& b) { b.PatchU8(Super(b) + 3, 2); }, E_FAIL, {kNoEntries}, {}},
        // A standard index header in "indx" whose entry width is not 2.
        HeaderCase{"StandardIndexInIndxOfEntryWidth4",
                   [](Bytes& b) { b.PatchU8(Super(b) + 3, 1); },
                   E_FAIL,
                   {kNoEntries},
                   {}},
        // Entries that do not fit in the "indx" chunk fail the open like a failed read.
        HeaderCase{"MoreEntriesThanTheIndxHolds",
                   [](Bytes& b) { b.PatchLe32(Super(b) + 4, 3); },
                   E_FAIL,
                   {},
                   {}},
        HeaderCase{"StandardIndexOfEntryWidth4",
                   [](Bytes& b) { b.PatchLe16(FirstStandard(b), 4); },
                   S_OK,
                   {},
                   {1}},
        HeaderCase{"StandardIndexOfSubType1",
                   [](Bytes& b) { b.PatchU8(FirstStandard(b) + 2, 1); },
                   S_OK,
                   {},
                   {1}},
        HeaderCase{"StandardIndexOfType0",
                   [](Bytes& b) { b.PatchU8(FirstStandard(b) + 3, 0); },
                   S_OK,
                   {},
                   {1}},
        // Blocks follow the super index's order, not the file's.
        HeaderCase{"EntriesInReverseOrder",
                   [](Bytes& b) {
                     const uint64_t first = b.ReadLe64(EntryOffset(b, 0));
                     b.PatchLe64(EntryOffset(b, 0), b.ReadLe64(EntryOffset(b, 1)));
                     b.PatchLe64(EntryOffset(b, 1), first);
                   },
                   S_OK,
                   {},
                   {1, 2}},
        HeaderCase{"BothEntriesNameTheFirstStandardIndex",
                   [](Bytes& b) { b.PatchLe64(EntryOffset(b, 1), b.ReadLe64(EntryOffset(b, 0))); },
                   S_OK,
                   {},
                   {2, 2}},
        // The sum wraps around 2^64 to the start of the file, whose "RIFF" header is no
        // standard index: that entry is passed over.
        HeaderCase{"OffsetWrappingToTheFileStart",
                   [](Bytes& b) { b.PatchLe64(EntryOffset(b, 0), 0xFFFFFFFFFFFFFFF8u); },
                   S_OK,
                   {},
                   {1}}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

TEST(OpenDmlHeadersOfText, TextStreamWithoutBlocksStillOpens) {
  fixture::AviFileBuilder b;
  fixture::StreamDesc text;
  text.type = "txts";
  b.AddStream(text);
  b.AddPacket(0, 7);
  Bytes bytes = b.WithOpenDmlIndex(2).Build().bytes;
  bytes.PatchLe16(IndxData(bytes, 0), 2);  // a super index whose entries are 8 bytes wide
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].blocks.Count(), 0u);
}

TEST(OpenDmlSuperIndexSize, EntriesMustLieInsideTheIndxChunk) {
  // The "indx" chunk holds the header and one entry and ends the file's RIFF; a second,
  // well-formed entry follows it outside every chunk. Counting 1 entry, the open takes the
  // one inside; counting 2, it fails like a failed read instead of reading past the chunk.
  fixture::StandardIndexFields standard;
  standard.entries = {{24, 4, true}};
  const Bytes ix = Chunk("ix00", fixture::StandardIndex(standard));
  fixture::SuperIndexFields super;
  super.entries = {{12, static_cast<uint32_t>(ix.size()), 1}};
  const Bytes avi =
      Avi({ix, HeaderList(1, {VideoList({Chunk("indx", fixture::SuperIndex(super))})})});
  const Bytes outside = Bytes().Le64(12).Le32(static_cast<uint32_t>(ix.size())).Le32(1);
  for (const uint32_t count : {1u, 2u}) {
    Bytes bytes = avi + outside;
    bytes.PatchLe32(IndxData(bytes, 0) + 4, count);
    OpenedFile file = OpenBytes(bytes.Vector());
    EXPECT_EQ(file.hr, count == 1 ? S_OK : E_FAIL) << count;
    EXPECT_TRUE(file.Messages().empty()) << count;
  }
}

TEST(OpenDmlEntryBudget, StopsTheIndexAt2To25EntriesPerOpen) {
  // Four video streams whose super indexes name one standard index of 8192 entries 1024
  // times each: 2^23 entries a stream, 2^25 in all, the most an open takes. The last stream
  // names a standard index of 100 entries first, so that the budget runs out inside a batch
  // of its last naming; then it names a standard index whose entries run past the end of the
  // file, which with the budget spent is not read, so the open succeeds.
  constexpr uint32_t kEntries = 8192;
  constexpr uint32_t kNamings = 1024;
  const auto standardIndex = [](uint32_t entries) {
    fixture::StandardIndexFields standard;
    for (uint32_t i = 0; i < entries; ++i) standard.entries.push_back({8, 4, true});
    return Chunk("ix00", fixture::StandardIndex(standard));
  };
  fixture::StandardIndexFields runaway;
  runaway.entriesInUse = 0xFFFFFFFFu;
  const Bytes ix = standardIndex(kEntries);
  const Bytes small = standardIndex(100);
  const Bytes runawayIx = Chunk("ix00", fixture::StandardIndex(runaway));
  const uint64_t ixAt = 12;
  const uint64_t smallAt = ixAt + ix.size();
  const uint64_t runawayAt = smallAt + small.size();
  std::vector<Bytes> strls;
  for (uint32_t s = 0; s < 4; ++s) {
    fixture::SuperIndexFields super;
    if (s == 3) super.entries.push_back({smallAt, 0, 100});
    for (uint32_t n = 0; n < kNamings; ++n) super.entries.push_back({ixAt, 0, kEntries});
    if (s == 3) super.entries.push_back({runawayAt, 0, 0});
    strls.push_back(VideoList({Chunk("indx", fixture::SuperIndex(super))}));
  }
  OpenedFile file = OpenBytes(Avi({ix, small, runawayIx, HeaderList(4, strls)}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  for (uint32_t s = 0; s < 4; ++s) {
    EXPECT_EQ(file.Avi().parsed.indexLists[s].entryCount, 1u << 23) << "stream " << s;
  }
}

TEST(OpenDmlCutShort, SuperIndexEntriesThatCannotBeReadFailTheOpen) {
  // The header list comes last, so that the file can end inside its super index: the
  // "indx" chunk holds room for the entry, but the source ends 8 bytes into it.
  fixture::StandardIndexFields standard;
  standard.entries = {{24, 4, true}};
  const Bytes ix = Chunk("ix00", fixture::StandardIndex(standard));
  fixture::SuperIndexFields super;
  super.entries = {{12, static_cast<uint32_t>(ix.size()), 1}};
  const Bytes bytes =
      Avi({ix, HeaderList(1, {VideoList({Chunk("indx", fixture::SuperIndex(super))})})});
  OpenedFile whole = OpenBytes(bytes.Vector());
  EXPECT_EQ(whole.hr, S_OK);
  EXPECT_EQ(Positions(whole.Avi(), 0), std::vector<uint64_t>{24});

  OpenedFile cut = OpenBytes(Bytes(bytes).Truncate(bytes.size() - 8).Vector());
  EXPECT_EQ(cut.hr, E_FAIL);
  EXPECT_TRUE(cut.Messages().empty());
}

}  // namespace
