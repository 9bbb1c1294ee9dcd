// Read-ahead hints: before a payload, ReadPacket names to the source every 8 KiB-aligned
// block that lies wholly in the gap since the end of the last payload read, when that gap is
// at most 512 KiB, then reads the payload.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::ReadOne;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

constexpr uint64_t kKiB = 1024;

// A JUNK chunk in LIST movi that moves the next chunk's payload to exactly `at`.
void PadTo(AviFileBuilder& builder, uint64_t at) {
  AviFileBuilder probe = builder;
  probe.AddPacket(0, 2);
  const uint64_t landing = probe.Build().packets.back().payloadPosition;
  // The JUNK chunk's own header and the packet's header come before the payload.
  builder.AddMoviChunk(fixture::Junk(static_cast<size_t>(at - landing - 8)));
}

fixture::StreamDesc Video() { return fixture::VideoStream("DIB ", 16, 16, 1, 25); }

// One video chunk of 100 bytes whose payload lies at payloadAt.
BuiltAvi OneChunkAt(uint64_t payloadAt) {
  AviFileBuilder builder;
  builder.AddStream(Video());
  PadTo(builder, payloadAt);
  builder.AddPacket(0, 100);
  BuiltAvi built = builder.WithIdx1().Build();
  EXPECT_EQ(built.packets.back().payloadPosition, payloadAt);
  return built;
}

std::vector<uint64_t> Hints(const std::vector<refhost::ReadCall>& calls) {
  std::vector<uint64_t> out;
  for (const refhost::ReadCall& call : calls) {
    if (call.hint) {
      EXPECT_EQ(call.requested, 0u);
      out.push_back(call.position);
    }
  }
  return out;
}

// Blocks first, first + 8 KiB, ... up to last; none when first is above last.
std::vector<uint64_t> Blocks(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t p = first; p <= last; p += 8 * kKiB) out.push_back(p);
  return out;
}

struct HintCase {
  const char* name;
  uint64_t readAheadEnd;
  uint64_t payload;
  std::vector<uint64_t> hints;
};

class ReadAheadHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(ReadAheadHints, NameTheWholeBlocksOfTheGapThenReadThePayload) {
  const HintCase& c = GetParam();
  const BuiltAvi built = OneChunkAt(c.payload);
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  file.Avi().parsed.readAheadEnd = c.readAheadEnd;
  file.source->ResetLog();

  const Delivered d = ReadOne(file.parser.Get());
  ASSERT_EQ(d.hr, S_OK);
  const std::vector<refhost::ReadCall> calls = file.source->Calls();
  EXPECT_EQ(Hints(calls), c.hints);
  // The payload read comes last, after every hint.
  ASSERT_FALSE(calls.empty());
  EXPECT_FALSE(calls.back().hint);
  EXPECT_EQ(calls.back().position, c.payload);
  EXPECT_EQ(calls.size(), c.hints.size() + 1);
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, c.payload + 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadHints,
    ::testing::Values(
        // The block at 32 KiB would end after the payload's start.
        HintCase{"From9KiBTo39KiB", 9 * kKiB, 39 * kKiB, {16 * kKiB, 24 * kKiB}},
        HintCase{"AlignedStartIsItsOwnBlock", 8 * kKiB, 39 * kKiB, Blocks(8 * kKiB, 24 * kKiB)},
        HintCase{"FromTheSourcesStart", 0, 39 * kKiB, Blocks(0, 24 * kKiB)},
        HintCase{"OneByteIntoABlockSkipsIt", 24 * kKiB + 1, 39 * kKiB, {}},
        // A block that ends exactly where the payload starts is not named.
        HintCase{"BlockEndingAtThePayload", 24 * kKiB, 40 * kKiB, {24 * kKiB}},
        HintCase{"GapOfExactly512KiB", 88 * kKiB, 600 * kKiB, Blocks(88 * kKiB, 584 * kKiB)},
        HintCase{"GapOfMoreThan512KiB", 88 * kKiB - 1, 600 * kKiB, {}},
        HintCase{"PayloadRightAfterTheLastOne", 39 * kKiB, 39 * kKiB, {}},
        HintCase{"PayloadBeforeTheLastOne", 40 * kKiB, 39 * kKiB, {}}),
    [](const ::testing::TestParamInfo<HintCase>& p) { return std::string(p.param.name); });

TEST(ReadAheadHintsAcrossPackets, GapStartsWhereThePreviousPayloadEnded) {
  // One chunk whose payload ends at 9 KiB, then one whose payload starts at 39 KiB.
  AviFileBuilder builder;
  builder.AddStream(Video());
  AviFileBuilder probe = builder;
  probe.AddPacket(0, 2);
  const uint64_t first = probe.Build().packets[0].payloadPosition;
  builder.AddPacket(0, static_cast<uint32_t>(9 * kKiB - first));
  PadTo(builder, 39 * kKiB);
  builder.AddPacket(0, 100);
  const BuiltAvi built = builder.WithIdx1().Build();
  ASSERT_EQ(built.packets[1].payloadPosition, 39 * kKiB);
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);

  ASSERT_EQ(ReadOne(file.parser.Get()).hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, 9 * kKiB);
  file.source->ResetLog();
  ASSERT_EQ(ReadOne(file.parser.Get()).hr, S_OK);
  EXPECT_EQ(Hints(file.source->Calls()), (std::vector<uint64_t>{16 * kKiB, 24 * kKiB}));
}

TEST(ReadAheadHintsAcrossPackets, SubtitleHeaderCountsAsReadBeforeThePayload) {
  // A DivX subtitle chunk whose data starts 10 bytes before 40 KiB: its payload proper
  // starts 17 bytes after it, so the block at 32 KiB lies wholly in the gap.
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.twoCC = "sb";
  AviFileBuilder builder;
  builder.AddStream(subtitles);
  PadTo(builder, 40 * kKiB - 10);
  builder.AddPacket(0, Bytes::FromString("[00:00:01.000-00:00:02.000]some text"));
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = OpenBytes(built.Vector());
  ASSERT_EQ(file.hr, S_OK);
  file.Avi().parsed.readAheadEnd = 24 * kKiB;
  file.source->ResetLog();

  const Delivered d = ReadOne(file.parser.Get());
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.data, Bytes::FromString("some text").Vector());
  const std::vector<refhost::ReadCall> calls = file.source->Calls();
  // The header read, the hints, the payload read.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].position, 40 * kKiB - 10);
  EXPECT_EQ(calls[0].requested, 27u);
  EXPECT_EQ(Hints(calls), (std::vector<uint64_t>{24 * kKiB, 32 * kKiB}));
  EXPECT_EQ(calls[3].position, 40 * kKiB + 17);
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, 40 * kKiB + 17 + 9);
}

}  // namespace
