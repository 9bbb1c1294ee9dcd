// Where the plan's keyframe flags come from: an index entry that agrees with the chunk keeps
// its flag, whatever it says; every other chunk takes its stream's rule, and the plan says so
// per stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "filecheck/block_reader.h"
#include "refhost/memory_source.h"
#include "refhost/scripted_source.h"
#include "repair/repair.h"
#include "support/avi_builder.h"

namespace {

using fixture::BuiltAvi;
using fixture::Bytes;
using repair::KeySource;
using repair::Plan;

Plan PlanOf(const Bytes& bytes) {
  auto source = refhost::MemoryByteSource::Create(bytes.Vector());
  return repair::MakePlan(source.Get(), bytes.size());
}

// Ten frames of a codec no table knows, keyframes 0 and 5, each beside a PCM chunk; with an
// idx1 or OpenDML indexes.
BuiltAvi Recording(bool idx1, bool openDml = false) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("ZZZZ", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (size_t i = 0; i < 10; ++i) {
    if (openDml && i == 5) builder.StartSegment();
    builder.AddPacket(0, static_cast<uint32_t>(101 + i), i % 5 == 0);
    builder.AddPacket(1, 320);
  }
  if (idx1) builder.WithIdx1();
  if (openDml) builder.WithOpenDmlIndex(3);
  return builder.Build();
}

size_t EntryAt(const BuiltAvi& built, size_t packet) {
  return static_cast<size_t>(*built.idx1Position + 8 + 16 * packet);
}

struct KeyCase {
  const char* name;
  std::function<Bytes()> bytes;
  std::vector<bool> videoKeys;  // per frame
  KeySource videoSource;
  const char* videoText;  // words of its keySourceText
  std::vector<bool> audioKeys;
  KeySource audioSource;
};

const std::vector<bool> kEncoderKeys = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<bool> kFirstOnly = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<bool> kEvery(10, true);

const KeyCase kKeyCases[] = {
    {"Idx1", [] { return Recording(true).bytes; }, kEncoderKeys, KeySource::kIndex,
     "the file's index", kEvery, KeySource::kIndex},
    {"OpenDmlIndex", [] { return Recording(false, true).bytes; }, kEncoderKeys, KeySource::kIndex,
     "the file's index", kEvery, KeySource::kIndex},
    {"NoIndex", [] { return Recording(false).bytes; }, kFirstOnly, KeySource::kFirstChunkOnly,
     "unknown codec 'ZZZZ': first chunk only", kEvery, KeySource::kEveryChunk},
    // Frame 5's entry gives a wrong size: its flag is not trusted, the rule's is taken.
    {"EntryOfAnotherSize",
     [] {
       const BuiltAvi built = Recording(true);
       return Bytes(built.bytes).PatchLe32(EntryAt(built, 10) + 12, 3);
     },
     kFirstOnly, KeySource::kIndex, "and unknown codec 'ZZZZ': first chunk only for the 1 chunks",
     kEvery, KeySource::kIndex},
    // The index ends after frame 2's entries; the frames after it take the rule.
    {"IndexCutShort",
     [] {
       const BuiltAvi built = Recording(true);
       return Bytes(built.bytes).Truncate(EntryAt(built, 6));
     },
     kFirstOnly, KeySource::kIndex, "for the 7 chunks it misses", kEvery, KeySource::kIndex},
    // An entry that agrees keeps its flag, even one that calls an audio chunk no keyframe.
    {"AgreeingEntryKeepsItsFlag",
     [] {
       const BuiltAvi built = Recording(true);
       return Bytes(built.bytes).PatchLe32(EntryAt(built, 3) + 4, 0);
     },
     kEncoderKeys,
     KeySource::kIndex,
     "the file's index",
     {1, 0, 1, 1, 1, 1, 1, 1, 1, 1},
     KeySource::kIndex},
};

class PlanKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(PlanKeys, TakesAgreeingEntriesAndTheRuleForTheRest) {
  const KeyCase& c = GetParam();
  const Plan plan = PlanOf(c.bytes());
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  std::vector<bool> video;
  std::vector<bool> audio;
  for (const repair::KeptChunk& chunk : plan.chunks)
    (chunk.stream == 0 ? video : audio).push_back(chunk.key);
  EXPECT_EQ(video, c.videoKeys);
  EXPECT_EQ(audio, c.audioKeys);
  ASSERT_EQ(plan.streams.size(), 2u);
  EXPECT_EQ(plan.streams[0].keySource, c.videoSource);
  EXPECT_NE(plan.streams[0].keySourceText.find(c.videoText), std::string::npos)
      << plan.streams[0].keySourceText;
  EXPECT_EQ(plan.streams[1].keySource, c.audioSource);
  EXPECT_EQ(plan.streams[0].keyframes,
            static_cast<uint64_t>(std::count(c.videoKeys.begin(), c.videoKeys.end(), true)));
  EXPECT_EQ(plan.streams[1].keyframes,
            static_cast<uint64_t>(std::count(c.audioKeys.begin(), c.audioKeys.end(), true)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlanKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& param) {
                           return std::string(param.param.name);
                         });

// A stream whose rule is "every chunk" takes its flags from the chunks' sizes, which the walk
// has: the plan reads the file once, not again for the first bytes of each chunk. The file is
// several of the walk's blocks long; an empty chunk is still no keyframe.
TEST(PlanKeysEveryChunk, ReadTheFileOnce) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  constexpr size_t kChunks = 600;
  for (size_t i = 0; i < kChunks; ++i) {
    builder.AddPacket(0, i == 7 ? 0 : 1001, false);
    builder.AddPacket(1, 320);
  }
  const BuiltAvi built = builder.Build();
  ASSERT_GT(built.bytes.size(), size_t{512} << 10);
  auto source = refhost::ScriptedByteSource::Create(built.Vector());
  const Plan plan = repair::MakePlan(source.Get(), built.bytes.size());
  ASSERT_TRUE(plan.repairable) << plan.whyNot;
  uint64_t read = 0;
  for (const refhost::ReadCall& call : source->Calls()) read += call.delivered;
  // Besides: the header list a second time, for the writer's copy of it, and a small block
  // each where the walk starts and where the first chunk of each stream is sniffed.
  EXPECT_LE(read,
            built.bytes.size() + plan.headerListSize + 2 * filecheck::BlockReader::kSmallBlockSize);
  ASSERT_EQ(plan.streams.size(), 2u);
  EXPECT_EQ(plan.streams[0].keySource, KeySource::kEveryChunk);
  EXPECT_EQ(plan.streams[0].keyframes, kChunks - 1);
  EXPECT_EQ(plan.streams[1].keyframes, kChunks);
  for (const repair::KeptChunk& chunk : plan.chunks) EXPECT_EQ(chunk.key, chunk.size > 0);
}

}  // namespace
