// What the walk records for the repair: the bounds of the header list, of the lists beside it,
// of each "movi", RIFF, idx1 and standard index; and that a walk handing its chunks and index
// entries to the caller's records hands over exactly what the layout would hold.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filecheck/block_reader.h"
#include "filecheck/file_walk.h"
#include "refhost/memory_source.h"
#include "support/avi_builder.h"

namespace {

using filecheck::ChunkAt;
using filecheck::FileLayout;
using filecheck::IndexEntry;
using fixture::BuiltAvi;
using fixture::Bytes;

FileLayout Walk(const Bytes& bytes, filecheck::WalkRecords* records = nullptr) {
  auto source = refhost::MemoryByteSource::Create(bytes.Vector());
  filecheck::BlockReader reader(source.Get(), bytes.size());
  return records != nullptr ? filecheck::WalkFile(reader, 0, *records)
                            : filecheck::WalkFile(reader, 0);
}

BuiltAvi Recording(bool openDml = false) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  builder.AddInfo("ISFT", "recorder").AddJunk(20);
  for (size_t i = 0; i < 8; ++i) {
    if (openDml && i == 4) builder.StartSegment();
    builder.AddPacket(0, static_cast<uint32_t>(101 + i), i % 4 == 0);
    builder.AddPacket(1, 320);
  }
  builder.WithIdx1();
  if (openDml) builder.WithOpenDmlIndex(4);
  return builder.Build();
}

TEST(WalkBounds, RecordsEachListsBounds) {
  const BuiltAvi built = Recording(true);
  const Bytes& bytes = built.bytes;
  const FileLayout layout = Walk(bytes);
  EXPECT_EQ(layout.headerListPosition, 12u);
  EXPECT_EQ(layout.headerListSize, 8u + bytes.ReadLe32(16));
  EXPECT_EQ(layout.totalFrames, 4u);  // the first RIFF's, as the builder writes it
  ASSERT_EQ(layout.streams.size(), 2u);
  EXPECT_TRUE(layout.streams[0].hasStrf);
  EXPECT_EQ(layout.streams[1].blockAlign, 1u);

  // INFO, then JUNK, up to the first "movi".
  ASSERT_EQ(layout.betweenLists.size(), 2u);
  EXPECT_EQ(layout.betweenLists[0].position, layout.headerListPosition + layout.headerListSize);
  EXPECT_EQ(layout.betweenLists[0].type, fixture::FourCC("INFO").value);
  EXPECT_EQ(layout.betweenLists[1].id, fixture::FourCC("JUNK").value);
  EXPECT_EQ(layout.betweenLists[1].position + layout.betweenLists[1].size,
            built.moviPositions[0] - 8);

  ASSERT_EQ(layout.moviLists.size(), 2u);
  ASSERT_EQ(layout.riffs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const filecheck::MoviAt& movi = layout.moviLists[i];
    EXPECT_EQ(movi.position, built.moviPositions[i] - 8);
    EXPECT_EQ(movi.declaredEnd, built.moviPositions[i] + bytes.ReadLe32(movi.position + 4));
    EXPECT_EQ(movi.walkedEnd, movi.declaredEnd);
    EXPECT_EQ(movi.riff, i);
    EXPECT_EQ(layout.riffs[i].walkedEnd, layout.riffs[i].end);
  }
  EXPECT_EQ(layout.riffs[1].walkedEnd, bytes.size());

  ASSERT_TRUE(layout.hasIdx1);
  EXPECT_EQ(layout.idx1Position, *built.idx1Position);
  EXPECT_EQ(layout.idx1Size, 8u + 16 * 8);  // the first RIFF's eight packets
  // Two streams, one standard index each per RIFF, at the end of each "movi".
  ASSERT_EQ(layout.indexChunks.size(), 4u);
  for (const filecheck::ChunkRange& chunk : layout.indexChunks) {
    EXPECT_EQ(bytes[chunk.position], 'i');
    EXPECT_EQ(chunk.size, 8u + bytes.ReadLe32(chunk.position + 4));
  }
}

// A "movi" and RIFF whose sizes were never written end where the walk found their data to.
TEST(WalkBounds, UnwrittenSizesEndWhereTheDataDoes) {
  const BuiltAvi built = Recording();
  const uint64_t movi = built.moviPositions[0] - 8;
  const Bytes bytes = Bytes(built.bytes).PatchLe32(4, 0).PatchLe32(movi + 4, 0);
  const FileLayout layout = Walk(bytes);
  ASSERT_EQ(layout.moviLists.size(), 1u);
  EXPECT_EQ(layout.moviLists[0].declaredEnd, movi + 8);
  EXPECT_EQ(layout.moviLists[0].walkedEnd, *built.idx1Position);
  EXPECT_EQ(layout.riffs[0].walkedEnd, bytes.size());
}

// A collector that keeps what the layout would keep, through the records' calls.
class Collected final : public filecheck::WalkRecords {
 public:
  void AddChunk(const ChunkAt& chunk, uint32_t) override { chunks.push_back(chunk); }
  bool LastChunk(ChunkAt& chunk) const override {
    if (chunks.empty()) return false;
    chunk = chunks.back();
    return true;
  }
  void CutLastChunk(uint32_t size) override { chunks.back().size = size; }
  void DropLastChunk() override { chunks.pop_back(); }
  void AddIndexEntry(const IndexEntry& entry) override { entries.push_back(entry); }

  std::vector<ChunkAt> chunks;
  std::vector<IndexEntry> entries;
};

struct BrokenCase {
  const char* name;
  std::function<Bytes()> bytes;
  // What the case must make the walk meet, so that it calls what it is meant to.
  std::function<bool(const FileLayout&)> meets = [](const FileLayout&) { return true; };
};

const BrokenCase kBrokenCases[] = {
    {"Whole", [] { return Recording().bytes; }},
    {"OpenDml", [] { return Recording(true).bytes; }},
    {"Truncated",
     [] {
       const BuiltAvi built = Recording();
       return Bytes(built.bytes)
           .Truncate(static_cast<size_t>(built.packets[9].payloadPosition + 5));
     }},
    {"AbsoluteIdx1Offsets",
     [] {
       fixture::AviFileBuilder builder;
       builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
       builder.AddPacket(0, 50).AddPacket(0, 60);
       return builder.WithIdx1(fixture::Idx1Offsets::kAbsolute).Build().bytes;
     }},
    // Bytes gone from inside packet 5: its size reaches past packet 6's header.
    {"Splice",
     [] {
       const BuiltAvi built = Recording();
       const Bytes& whole = built.bytes;
       const size_t cut = static_cast<size_t>(built.packets[5].payloadPosition + 10);
       return Concat(whole.Slice(0, cut), whole.Slice(cut + 40, whole.size() - cut - 40));
     },
     [](const FileLayout& l) { return !l.damagedRuns.empty() && l.damagedRuns[0].splice; }},
    // A download resumed from the start after a cut inside packet 7.
    {"ResumedDownload",
     [] {
       const BuiltAvi built = Recording();
       const size_t cut = static_cast<size_t>(built.packets[7].payloadPosition + 30);
       return Concat(built.bytes.Slice(0, cut), built.bytes);
     },
     [](const FileLayout& l) { return l.joins.size() == 1 && l.joins[0].cutsRiff; }},
    {"ZeroRun",
     [] {
       const BuiltAvi built = Recording();
       Bytes bytes = built.bytes;
       for (uint64_t at = built.packets[3].headerPosition; at < built.packets[4].headerPosition;
            ++at) {
         bytes[at] = 0;
       }
       return bytes;
     },
     [](const FileLayout& l) { return l.damagedRuns.size() == 1 && l.damagedRuns[0].zeros; }},
};

class WalkRecordsCase : public testing::TestWithParam<BrokenCase> {};

TEST_P(WalkRecordsCase, HandOverWhatTheLayoutHolds) {
  const Bytes bytes = GetParam().bytes();
  const FileLayout held = Walk(bytes);
  EXPECT_TRUE(GetParam().meets(held));
  Collected records;
  const FileLayout handed = Walk(bytes, &records);
  EXPECT_TRUE(handed.moviChunks.empty());
  EXPECT_TRUE(handed.index.empty());
  EXPECT_EQ(handed.moviChunksSeen, held.moviChunksSeen);
  EXPECT_EQ(handed.indexEntriesSeen, held.indexEntriesSeen);
  EXPECT_EQ(handed.damagedRuns.size(), held.damagedRuns.size());
  EXPECT_EQ(handed.joins.size(), held.joins.size());
  ASSERT_EQ(records.chunks.size(), held.moviChunks.size());
  for (size_t i = 0; i < records.chunks.size(); ++i) {
    EXPECT_EQ(records.chunks[i].position, held.moviChunks[i].position) << i;
    EXPECT_EQ(records.chunks[i].size, held.moviChunks[i].size) << i;
    EXPECT_EQ(records.chunks[i].declared, held.moviChunks[i].declared) << i;
    EXPECT_EQ(records.chunks[i].stream, held.moviChunks[i].stream) << i;
  }
  ASSERT_EQ(records.entries.size(), held.index.size());
  for (size_t i = 0; i < records.entries.size(); ++i) {
    EXPECT_EQ(records.entries[i].position, held.index[i].position) << i;
    EXPECT_EQ(records.entries[i].size, held.index[i].size) << i;
    EXPECT_EQ(records.entries[i].key, held.index[i].key) << i;
    EXPECT_EQ(records.entries[i].at, held.index[i].at) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WalkRecordsCase, testing::ValuesIn(kBrokenCases),
                         [](const testing::TestParamInfo<BrokenCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
