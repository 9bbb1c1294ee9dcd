// The plan of a repair from byte fixtures of each way a file breaks: what is kept (the chunks,
// by position and size), what is cut and why, and what the output mends.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "format/fourcc.h"
#include "refhost/memory_source.h"
#include "repair/repair.h"
#include "support/avi_builder.h"

namespace {

using fixture::BuiltAvi;
using fixture::Bytes;
using repair::CutReason;
using repair::Plan;

Plan PlanOf(const Bytes& bytes) {
  auto source = refhost::MemoryByteSource::Create(bytes.Vector());
  return repair::MakePlan(source.Get(), bytes.size());
}

constexpr size_t kFrames = 10;

// Ten frames of an unknown video codec (odd sizes: padded chunks), keyframes 0 and 5, each
// followed by 40 ms of 8 kHz mono PCM.
fixture::AviFileBuilder Recording(bool idx1 = true) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (size_t i = 0; i < kFrames; ++i) {
    builder.AddPacket(0, static_cast<uint32_t>(101 + i), i % 5 == 0);
    builder.AddPacket(1, 320);
  }
  if (idx1) builder.WithIdx1();
  return builder;
}

// The same across two RIFFs, with OpenDML indexes (two entries per standard index).
BuiltAvi OpenDmlRecording() {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (size_t i = 0; i < kFrames; ++i) {
    if (i == kFrames / 2) builder.StartSegment();
    builder.AddPacket(0, static_cast<uint32_t>(101 + i), i % 5 == 0);
    builder.AddPacket(1, 320);
  }
  builder.WithOpenDmlIndex(2).WithIdx1();
  return builder.Build();
}

struct ExpectedCut {
  CutReason reason;
  uint64_t position;
  uint64_t size;
};

uint64_t Idx1Size(const BuiltAvi& built) { return 8 + 16 * built.packets.size(); }

// Packet numbers in file order, all of them but those in skip.
std::vector<size_t> AllBut(const BuiltAvi& built, std::set<size_t> skip = {}) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < built.packets.size(); ++i) {
    if (skip.count(i) == 0) kept.push_back(i);
  }
  return kept;
}
std::vector<size_t> Before(size_t count) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < count; ++i) kept.push_back(i);
  return kept;
}

// The "ix##" chunks of an OpenDML fixture: after each segment's packets.
std::vector<ExpectedCut> StandardIndexCuts(const Bytes& bytes) {
  std::vector<ExpectedCut> cuts;
  for (size_t at = 0; at + 8 <= bytes.size(); ++at) {
    if (bytes[at] == 'i' && bytes[at + 1] == 'x' && bytes[at + 2] == '0' &&
        (bytes[at + 3] == '0' || bytes[at + 3] == '1')) {
      cuts.push_back({CutReason::kOldIndex, at, 8 + uint64_t{bytes.ReadLe32(at + 4)}});
    }
  }
  return cuts;
}

struct DamageCase {
  const char* name;
  std::function<BuiltAvi()> build;
  std::function<Bytes(const BuiltAvi&)> damage;
  std::function<std::vector<size_t>(const BuiltAvi&)> kept;  // packets, in file order
  std::function<std::vector<ExpectedCut>(const BuiltAvi&, const Bytes&)> cuts;
  std::vector<std::string> mended;  // words each of some sentence of plan.mended
  bool nothingToRepair = false;
};

BuiltAvi Indexed() { return Recording().Build(); }
BuiltAvi Unindexed() { return Recording(false).Build(); }
Bytes Unchanged(const BuiltAvi& built) { return built.bytes; }
std::vector<ExpectedCut> NoCuts(const BuiltAvi&, const Bytes&) { return {}; }
std::vector<ExpectedCut> Idx1Cut(const BuiltAvi& built, const Bytes&) {
  return {{CutReason::kOldIndex, *built.idx1Position, Idx1Size(built)}};
}
// The idx1 entry of packet p.
size_t EntryAt(const BuiltAvi& built, size_t p) { return *built.idx1Position + 8 + 16 * p; }

const DamageCase kDamageCases[] = {
    {"Whole",
     Indexed,
     Unchanged,
     [](const BuiltAvi& b) { return AllBut(b); },
     Idx1Cut,
     {"agrees"},
     true},
    {"TruncatedInsideAChunk",
     Indexed,
     [](const BuiltAvi& b) {
       return Bytes(b.bytes).Truncate(static_cast<size_t>(b.packets[13].payloadPosition + 20));
     },
     [](const BuiltAvi&) { return Before(13); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       const uint64_t at = b.packets[13].headerPosition;
       return std::vector<ExpectedCut>{{CutReason::kTornChunk, at, bytes.size() - at}};
     },
     {"no index", "RIFF and 'movi' sizes", "length of stream 0 is set to 7 (it said 10)",
      "total frames is set to 7"}},
    {"TruncatedInsideAChunkHeader",
     Indexed,
     [](const BuiltAvi& b) {
       return Bytes(b.bytes).Truncate(static_cast<size_t>(b.packets[13].headerPosition + 5));
     },
     [](const BuiltAvi&) { return Before(13); },
     [](const BuiltAvi& b, const Bytes&) {
       return std::vector<ExpectedCut>{{CutReason::kTornChunk, b.packets[13].headerPosition, 5}};
     },
     {"no index", "RIFF and 'movi' sizes"}},
    {"TruncatedInsideIdx1",
     Indexed,
     [](const BuiltAvi& b) { return Bytes(b.bytes).Truncate(EntryAt(b, 5) + 3); },
     [](const BuiltAvi& b) { return AllBut(b); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       return std::vector<ExpectedCut>{
           {CutReason::kOldIndex, *b.idx1Position, bytes.size() - *b.idx1Position}};
     },
     {"15 chunks have no entry", "RIFF and 'movi' sizes"}},
    {"NoIndex",
     Unindexed,
     Unchanged,
     [](const BuiltAvi& b) { return AllBut(b); },
     NoCuts,
     {"no index"}},
    {"Idx1EntriesPastTheEndAtTheWrongChunkWithWrongSizes",
     Indexed,
     [](const BuiltAvi& b) {
       Bytes bytes = b.bytes;
       // Entry 0 stays: it says what the offsets count from.
       bytes.PatchLe32(EntryAt(b, 1) + 8, 0x7FFFFF00);                             // past the end
       bytes.PatchLe32(EntryAt(b, 2) + 8, bytes.ReadLe32(EntryAt(b, 2) + 8) + 2);  // no chunk
       // Packet 4's entry names packet 6 whole: packet 6's own entry is then the second.
       bytes.PatchLe32(EntryAt(b, 4) + 8, bytes.ReadLe32(EntryAt(b, 6) + 8));
       bytes.PatchLe32(EntryAt(b, 4) + 12, bytes.ReadLe32(EntryAt(b, 6) + 12));
       bytes.PatchLe32(EntryAt(b, 8) + 12, 7);  // a wrong size
       return bytes;
     },
     [](const BuiltAvi& b) { return AllBut(b); },
     Idx1Cut,
     {"1 point past the end", "2 at no chunk or the wrong one", "1 give a wrong size",
      "4 chunks have no entry"}},
    {"RiffSizeZero",
     Indexed,
     [](const BuiltAvi& b) { return Bytes(b.bytes).PatchLe32(4, 0); },
     [](const BuiltAvi& b) { return AllBut(b); },
     Idx1Cut,
     {"the size of the 'RIFF' at 0"}},
    {"RiffSizeAllOnes",
     Indexed,
     [](const BuiltAvi& b) { return Bytes(b.bytes).PatchLe32(4, 0xFFFFFFFF); },
     [](const BuiltAvi& b) { return AllBut(b); },
     Idx1Cut,
     {"RIFF and 'movi' sizes"}},
    {"SizesAtTheStartOfRecording",
     Unindexed,
     [](const BuiltAvi& b) {
       // A recorder writes the sizes of what it has when it starts: the headers, an empty movi.
       const uint64_t movi = b.moviPositions[0] - 8;
       return Bytes(b.bytes)
           .PatchLe32(4, static_cast<uint32_t>(movi + 12 - 8))
           .PatchLe32(movi + 4, 4);
     },
     [](const BuiltAvi& b) { return AllBut(b); },
     NoCuts,
     {"the size of the 'RIFF' at 0", "the size of the 'movi'"}},
    {"MoviSizeZero",
     Unindexed,
     [](const BuiltAvi& b) { return Bytes(b.bytes).PatchLe32(b.moviPositions[0] - 4, 0); },
     [](const BuiltAvi& b) { return AllBut(b); },
     NoCuts,
     {"the size of the 'movi'"}},
    {"ZeroRunInMovi",
     Unindexed,
     [](const BuiltAvi& b) {
       // A bad sector: packet 6's chunk and header read as zeros.
       Bytes bytes = b.bytes;
       for (uint64_t at = b.packets[6].headerPosition; at < b.packets[7].headerPosition; ++at) {
         bytes[at] = 0;
       }
       return bytes;
     },
     [](const BuiltAvi& b) { return AllBut(b, {6}); },
     [](const BuiltAvi& b, const Bytes&) {
       return std::vector<ExpectedCut>{{CutReason::kDamagedRun, b.packets[6].headerPosition,
                                        b.packets[7].headerPosition - b.packets[6].headerPosition}};
     },
     {"length of stream 0 is set to 9"}},
    {"ForeignRunInMovi",
     Unindexed,
     [](const BuiltAvi& b) {
       Bytes bytes = b.bytes;
       for (uint64_t at = b.packets[9].headerPosition; at < b.packets[11].headerPosition; ++at) {
         bytes[at] = 0xA7;
       }
       return bytes;
     },
     [](const BuiltAvi& b) {
       return AllBut(b, {9, 10});
     },
     [](const BuiltAvi& b, const Bytes&) {
       return std::vector<ExpectedCut>{
           {CutReason::kDamagedRun, b.packets[9].headerPosition,
            b.packets[11].headerPosition - b.packets[9].headerPosition}};
     },
     {"length of stream 1 is set to 2880 (it said 3200)"}},
    {"SecondFileAfterTheEnd",
     Indexed,
     [](const BuiltAvi& b) { return b.bytes + Recording(false).Build().bytes; },
     [](const BuiltAvi& b) { return AllBut(b); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       return std::vector<ExpectedCut>{
           {CutReason::kOldIndex, *b.idx1Position, Idx1Size(b)},
           {CutReason::kJoinedFile, b.bytes.size(), bytes.size() - b.bytes.size()}};
     },
     {"RIFF and 'movi' sizes"}},
    // A download resumed from the start after a cut inside packet 9: wherever the walk finds
    // the file again, the packet it cut is torn, not kept whole with bytes of the copy.
    {"ResumedDownload",
     Indexed,
     [](const BuiltAvi& b) {
       const size_t cut = static_cast<size_t>(b.packets[9].payloadPosition + 30);
       return Concat(b.bytes.Slice(0, cut), b.bytes);
     },
     [](const BuiltAvi&) { return Before(9); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       const uint64_t at = b.packets[9].headerPosition;
       const uint64_t cut = b.packets[9].payloadPosition + 30;
       return std::vector<ExpectedCut>{{CutReason::kTornChunk, at, cut - at},
                                       {CutReason::kJoinedFile, cut, bytes.size() - cut}};
     },
     {"no index", "length of stream 0 is set to 5 (it said 10)"}},
    // The same, cut 8 bytes before packet 9's end: where its size says the next header is,
    // the copy's "AVI LIST" reads as a chunk that claims more than its list.
    {"ResumedDownloadWhereACopyHeaderOverruns",
     Indexed,
     [](const BuiltAvi& b) {
       const size_t cut = static_cast<size_t>(b.packets[9].payloadPosition + 320 - 8);
       return Concat(b.bytes.Slice(0, cut), b.bytes);
     },
     [](const BuiltAvi&) { return Before(9); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       const uint64_t at = b.packets[9].headerPosition;
       const uint64_t cut = b.packets[9].payloadPosition + 320 - 8;
       return std::vector<ExpectedCut>{{CutReason::kTornChunk, at, cut - at},
                                       {CutReason::kJoinedFile, cut, bytes.size() - cut}};
     },
     {"no index"}},
    {"TrailingJunk",
     Indexed,
     [](const BuiltAvi& b) { return Bytes(b.bytes).Fill(100, 0x5A); },
     [](const BuiltAvi& b) { return AllBut(b); },
     [](const BuiltAvi& b, const Bytes&) {
       return std::vector<ExpectedCut>{{CutReason::kOldIndex, *b.idx1Position, Idx1Size(b)},
                                       {CutReason::kTrailingData, b.bytes.size(), 100}};
     },
     {"RIFF and 'movi' sizes"}},
    {"TruncatedInsideAStandardIndex",
     OpenDmlRecording,
     [](const BuiltAvi& b) {
       const std::vector<ExpectedCut> ix = StandardIndexCuts(b.bytes);
       return Bytes(b.bytes).Truncate(ix.back().position + 30);
     },
     [](const BuiltAvi& b) { return AllBut(b); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       std::vector<ExpectedCut> cuts = StandardIndexCuts(b.bytes);
       cuts.back().size = bytes.size() - cuts.back().position;
       cuts.insert(cuts.begin() + 6, {CutReason::kOldIndex, *b.idx1Position, 8 + 16 * 10});
       return cuts;
     },
     {"RIFF and 'movi' sizes"}},
    {"TruncatedInsideAnAvixRiff",
     OpenDmlRecording,
     [](const BuiltAvi& b) {
       return Bytes(b.bytes).Truncate(static_cast<size_t>(b.packets[16].payloadPosition + 9));
     },
     [](const BuiltAvi&) { return Before(16); },
     [](const BuiltAvi& b, const Bytes& bytes) {
       std::vector<ExpectedCut> cuts = StandardIndexCuts(b.bytes);
       cuts.resize(6);  // the first RIFF's
       cuts.push_back({CutReason::kOldIndex, *b.idx1Position, 8 + 16 * 10});
       const uint64_t at = b.packets[16].headerPosition;
       cuts.push_back({CutReason::kTornChunk, at, bytes.size() - at});
       return cuts;
     },
     {"length of stream 0 is set to 8 (it said 10)"}},
};

class PlanDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(PlanDamage, KeepsTheWholeChunksAndSaysWhatItCuts) {
  const DamageCase& c = GetParam();
  const BuiltAvi built = c.build();
  const Bytes bytes = c.damage(built);
  const Plan plan = PlanOf(bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  EXPECT_EQ(plan.inputSize, bytes.size());
  EXPECT_EQ(plan.nothingToRepair, c.nothingToRepair);

  const std::vector<size_t> kept = c.kept(built);
  ASSERT_EQ(plan.chunks.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    const fixture::BuiltPacket& packet = built.packets[kept[i]];
    EXPECT_EQ(plan.chunks[i].source, packet.headerPosition) << "chunk " << i;
    EXPECT_EQ(plan.chunks[i].size, packet.payload.size()) << "chunk " << i;
    EXPECT_EQ(plan.chunks[i].id, packet.chunkId.value) << "chunk " << i;
    EXPECT_EQ(plan.chunks[i].stream, packet.stream) << "chunk " << i;
  }

  const std::vector<ExpectedCut> cuts = c.cuts(built, bytes);
  ASSERT_EQ(plan.cut.size(), cuts.size());
  for (size_t i = 0; i < cuts.size(); ++i) {
    EXPECT_EQ(plan.cut[i].reason, cuts[i].reason) << "cut " << i << ": " << plan.cut[i].why;
    EXPECT_EQ(plan.cut[i].position, cuts[i].position) << "cut " << i << ": " << plan.cut[i].why;
    EXPECT_EQ(plan.cut[i].size, cuts[i].size) << "cut " << i << ": " << plan.cut[i].why;
    EXPECT_FALSE(plan.cut[i].why.empty());
  }

  for (const std::string& words : c.mended) {
    bool found = false;
    for (const std::string& sentence : plan.mended)
      found = found || sentence.find(words) != std::string::npos;
    EXPECT_TRUE(found) << "no sentence says \"" << words << "\"; they are:\n"
                       << testing::PrintToString(plan.mended);
  }

  // The header list is kept; kept and cut ranges are in order and apart, and every chunk lies
  // in a kept range.
  EXPECT_EQ(plan.headerListPosition, 12u);
  EXPECT_EQ(plan.headerListSize, 8u + bytes.ReadLe32(16));
  ASSERT_FALSE(plan.kept.empty());
  EXPECT_EQ(plan.kept.front().position, plan.headerListPosition);
  std::vector<repair::ByteRange> all = plan.kept;
  all.insert(all.end(), plan.cut.begin(), plan.cut.end());
  std::sort(all.begin(), all.end(), [](const repair::ByteRange& a, const repair::ByteRange& b) {
    return a.position < b.position;
  });
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1].position + all[i - 1].size, all[i].position) << "range " << i;
  }
  for (size_t i = 1; i < plan.kept.size(); ++i) {
    EXPECT_LT(plan.kept[i - 1].position, plan.kept[i].position);
  }
  for (const repair::KeptChunk& chunk : plan.chunks) {
    bool inside = false;
    for (const repair::ByteRange& range : plan.kept) {
      inside = inside || (chunk.source >= range.position &&
                          chunk.source + 8 + chunk.size <= range.position + range.size);
    }
    EXPECT_TRUE(inside) << "the chunk at " << chunk.source << " is in no kept range";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanDamage, testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

// The lists between the header list and "movi" are kept as they are, in their order.
TEST(Plan, KeepsTheListsBesideTheHeaderList) {
  fixture::AviFileBuilder builder = Recording();
  builder.AddInfo("ISFT", "recorder 1.0").AddJunk(30);
  const BuiltAvi built = builder.Build();
  const Plan plan = PlanOf(built.bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  const uint64_t afterHeader = plan.headerListPosition + plan.headerListSize;
  ASSERT_EQ(plan.keptLists.size(), 2u);
  EXPECT_EQ(plan.keptLists[0].position, afterHeader);
  EXPECT_EQ(built.bytes.ReadFcc(afterHeader + 8), fixture::FourCC("INFO"));
  EXPECT_EQ(plan.keptLists[1].position, plan.keptLists[0].position + plan.keptLists[0].size);
  EXPECT_EQ(plan.keptLists[1].position + plan.keptLists[1].size, built.moviPositions[0] - 8);
  EXPECT_TRUE(plan.nothingToRepair);
}

struct LostCase {
  const char* name;
  std::function<Bytes()> bytes;
  const char* why;  // words of whyNot
};

const LostCase kLostCases[] = {
    {"NotRiff", [] { return Bytes::FromString("this is no RIFF file at all"); }, "not a RIFF AVI"},
    {"RiffWave", [] { return Bytes(Recording().Build().bytes).PatchFcc(8, "WAVE"); },
     "not a RIFF AVI"},
    {"CutInsideTheHeaderList", [] { return Bytes(Recording().Build().bytes).Truncate(40); },
     "no main header"},
    {"HeaderListLost", [] { return Bytes(Recording().Build().bytes).PatchFcc(20, "JUNK"); },
     "header list"},
    {"NoMainHeader", [] { return Bytes(Recording().Build().bytes).PatchFcc(24, "xxxx"); },
     "no main header"},
    // The header list the output keeps has none; a later one in the RIFF (a second file's,
    // whose RIFF header a cut lost) has one, which the output does not hold.
    {"MainHeaderOnlyInALaterHeaderList",
     [] {
       const Bytes whole = Recording().Build().bytes;
       const Bytes headerList = whole.Slice(12, 8 + whole.ReadLe32(16));
       return Bytes(whole)
           .PatchFcc(24, "xxxx")
           .Raw(headerList)
           .PatchLe32(4, static_cast<uint32_t>(whole.size() + headerList.size() - 8));
     },
     "no main header"},
    {"NoStreamFormat",
     [] {
       Bytes bytes = Recording().Build().bytes;
       for (size_t at = 0; at + 4 < bytes.size(); ++at) {
         if (bytes.ReadFcc(at) == fixture::FourCC("strf")) bytes.PatchFcc(at, "strX");
       }
       return bytes;
     },
     "'strf'"},
    {"NoDataChunk",
     [] {
       fixture::AviFileBuilder builder;
       builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
       return builder.Build().bytes;
     },
     "nothing to play"},
};

class PlanLost : public testing::TestWithParam<LostCase> {};

TEST_P(PlanLost, SaysWhichPartIsLost) {
  const Plan plan = PlanOf(GetParam().bytes());
  EXPECT_FALSE(plan.repairable);
  EXPECT_NE(plan.whyNot.find(GetParam().why), std::string::npos) << plan.whyNot;
  EXPECT_TRUE(plan.chunks.empty());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanLost, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<LostCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace

namespace {

// Progress is heard from the start, now and then through the walk, never past the whole, and
// at the end.
TEST(Plan, ReportsProgressUpToTheWhole) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  for (int i = 0; i < 10000; ++i) builder.AddPacket(0, 2);
  const Bytes bytes = builder.Build().bytes;
  auto source = refhost::MemoryByteSource::Create(bytes.Vector());
  std::vector<std::pair<uint64_t, uint64_t>> heard;
  const Plan plan =
      repair::MakePlan(source.Get(), bytes.size(),
                       [&](uint64_t done, uint64_t total) { heard.emplace_back(done, total); });
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  EXPECT_EQ(plan.chunks.size(), 10000u);
  ASSERT_GE(heard.size(), 3u);  // the start, the walk, the end
  EXPECT_EQ(heard.front(), std::make_pair(uint64_t{0}, uint64_t{bytes.size()}));
  EXPECT_EQ(heard.back(), std::make_pair(uint64_t{bytes.size()}, uint64_t{bytes.size()}));
  for (const auto& [done, total] : heard) {
    EXPECT_EQ(total, bytes.size());
    EXPECT_LE(done, total);
  }
}

}  // namespace

namespace {

// A chunk of no stream (an "ix00" in the middle of "movi") that lost bytes: the walk goes on
// at the next chunk header inside it. Each byte is cut once, and the chunk it went on at is
// kept, not cut with the index chunk that seemed to hold it.
TEST(Plan, SpliceInsideAnIndexChunkCutsEachByteOnce) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddPacket(0, 50).AddPacket(0, 60);
  builder.AddMoviChunk(fixture::Chunk("ix00", Bytes().Zeros(64)));
  builder.AddPacket(0, 70).AddPacket(0, 80);
  const BuiltAvi built = builder.Build();
  const uint64_t index = built.packets[1].headerPosition + 8 + 60;
  const size_t gone = static_cast<size_t>(index + 8 + 10);  // 20 bytes from its data
  const Bytes bytes = Concat(built.bytes.Slice(0, gone),
                             built.bytes.Slice(gone + 20, built.bytes.size() - gone - 20));
  const Plan plan = PlanOf(bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  ASSERT_EQ(plan.chunks.size(), 4u);
  const uint64_t resumed = built.packets[2].headerPosition - 20;
  EXPECT_EQ(plan.chunks[2].source, resumed);
  EXPECT_EQ(plan.chunks[2].size, 70u);
  ASSERT_EQ(plan.cut.size(), 1u);
  EXPECT_EQ(plan.cut[0].reason, CutReason::kOldIndex);
  EXPECT_EQ(plan.cut[0].position, index);
  EXPECT_EQ(plan.cut[0].size, resumed - index);
}

}  // namespace

namespace {

// After a damaged run of odd length the chunks stand at odd positions; a RIFF that ends right
// after the last one's data leaves its pad byte to the trailing bytes, which are cut: the kept
// span ends before it.
TEST(Plan, PadByteOutsideTheRiffIsNotKept) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddPacket(0, 50).AddPacket(0, 60).AddPacket(0, 61);
  const BuiltAvi built = builder.Build();
  const size_t last = static_cast<size_t>(built.packets[2].headerPosition);
  Bytes bytes =
      Concat(built.bytes.Slice(0, last), Bytes().Fill(3, 0xA7), built.bytes.Slice(last, 8 + 61));
  const uint64_t end = bytes.size();  // the last chunk's data ends here, at an even position
  const uint64_t movi = built.moviPositions[0] - 8;
  bytes.PatchLe32(4, static_cast<uint32_t>(end - 8))
      .PatchLe32(movi + 4, static_cast<uint32_t>(end - movi - 8));
  bytes.Raw("trailing!");
  const Plan plan = PlanOf(bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  ASSERT_EQ(plan.chunks.size(), 3u);
  EXPECT_EQ(plan.chunks[2].source, last + 3);
  ASSERT_EQ(plan.cut.size(), 2u);
  EXPECT_EQ(plan.cut[0].reason, CutReason::kDamagedRun);
  EXPECT_EQ(plan.cut[0].position, last);
  EXPECT_EQ(plan.cut[0].size, 3u);
  EXPECT_EQ(plan.cut[1].reason, CutReason::kTrailingData);
  EXPECT_EQ(plan.cut[1].position, end);
  EXPECT_EQ(plan.kept.back().position + plan.kept.back().size, end);
}

}  // namespace

namespace {

// A recording torn before its first audio chunk: the audio stream keeps nothing, and the
// parser refuses a stream without index entries, so one empty chunk stands in for it.
TEST(Plan, AStreamThatKeepsNoChunkGetsAnEmptyOneSoThatTheFileOpens) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (size_t i = 0; i < 3; ++i) builder.AddPacket(0, 100, i == 0);
  const Plan plan = PlanOf(builder.Build().bytes);
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  ASSERT_EQ(plan.chunks.size(), 4u);
  const repair::KeptChunk& empty = plan.chunks.back();
  EXPECT_EQ(empty.stream, 1u);
  EXPECT_EQ(empty.size, 0u);
  EXPECT_EQ(empty.id, FourCC("01wb"));
  EXPECT_TRUE(empty.key);
  EXPECT_TRUE(std::any_of(plan.mended.begin(), plan.mended.end(), [](const std::string& m) {
    return m.find("stream 1 keeps no chunk") != std::string::npos;
  }));
  // A stream that keeps chunks gets none.
  EXPECT_EQ(std::count_if(plan.chunks.begin(), plan.chunks.end(),
                          [](const repair::KeptChunk& c) { return c.stream == 0; }),
            3);
}

}  // namespace
