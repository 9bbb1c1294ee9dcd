/*
 * Exercises a buffering reader by setting it over a scripted source and checking two things: the
 * values and position it gives back, and the source's log of calls. The log shows when buffered
 * bytes were reused, thrown away or bypassed. Since the test data counts upward from zero, a
 * byte's value tells which offset it was read from, modulo 256.
 */
#include "reader/chunk_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "format/fourcc.h"
#include "refhost/scripted_source.h"

namespace {

using refhost::ScriptedByteSource;

// The uint8_t counter wraps, so byte i holds i % 256; offset 2040, for example, holds 248.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

struct ReaderOver {
  explicit ReaderOver(std::vector<uint8_t> bytes, uint64_t base = 0)
      : source(ScriptedByteSource::Create(std::move(bytes))) {
    reader.Attach(source.Get(), base);
  }
  // Declared before the reader, so it is destroyed after it and the raw pointer given to Attach
  // stays valid for the reader's whole life.
  ComPtr<ScriptedByteSource> source;
  ChunkReader reader;
};

TEST(ChunkReader, ReadsAnIdAndASizeInFileOrder) {
  ReaderOver r({'R', 'I', 'F', 'F', 0x10, 0x00, 0x00, 0x00});
  EXPECT_EQ(r.reader.ReadLE32(), FourCC("RIFF"));
  EXPECT_EQ(r.reader.ReadLE32(), 16u);
  EXPECT_EQ(r.reader.Position(), 8u);
}

TEST(ChunkReader, ShortValueGivesZeroAndConsumesWhatArrived) {
  ReaderOver r({1, 2, 3});
  // Three of the four bytes arrive: no partial value is given, yet the position still moves past
  // them.
  EXPECT_EQ(r.reader.ReadLE32(), 0u);
  EXPECT_EQ(r.reader.Position(), 3u);
  EXPECT_EQ(r.reader.ReadByte(), -1);
  EXPECT_EQ(r.reader.Position(), 3u);
}

TEST(ChunkReader, RefillsAsOftenAsASmallSourceNeeds) {
  ReaderOver r(Counting(1000));
  r.source->SetMaxPerCall(100);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.reader.ReadByte(), i);
  // A 32-bit value that straddles two deliveries.
  r.reader.SetPosition(98);
  // Offsets 98 to 101 hold 0x62 to 0x65, and the lowest offset is the least significant byte.
  EXPECT_EQ(r.reader.ReadLE32(), 0x65646362u);
  uint32_t le = r.reader.ReadLE32();
  EXPECT_EQ(le, 0x69686766u);
  for (const auto& call : r.source->Calls()) {
    // The reader asks for a whole buffer each time; only the source's cap makes the deliveries
    // smaller.
    EXPECT_EQ(call.requested, ChunkReader::kBufferSize);
    EXPECT_LE(call.delivered, 100u);
  }
}

// The source holds far more than 300 bytes, so it is the cap of 100 per call that fails the block,
// not the end of the data.
TEST(ChunkReader, BlockNeedingMoreThanOneDeliveryFails) {
  ReaderOver r(Counting(1000));
  r.source->SetMaxPerCall(100);
  uint8_t block[300];
  EXPECT_FALSE(r.reader.ReadBlock(block, sizeof(block)));
}

TEST(ChunkReader, FailingSourceReadsAsTheEnd) {
  ReaderOver r(Counting(100));
  r.source->FailEveryCall(E_FAIL);
  EXPECT_EQ(r.reader.ReadByte(), -1);
  EXPECT_EQ(r.reader.ReadLE32(), 0u);
  uint8_t block[4];
  EXPECT_FALSE(r.reader.ReadBlock(block, sizeof(block)));
  // An empty block needs nothing from the source, so it succeeds even while every call fails.
  EXPECT_TRUE(r.reader.ReadBlock(block, 0));
}

TEST(ChunkReader, NoRememberedEndOfData) {
  ReaderOver r(Counting(2));
  r.reader.SkipBytes(2);
  r.source->ResetLog();
  EXPECT_EQ(r.reader.ReadByte(), -1);
  EXPECT_EQ(r.reader.ReadByte(), -1);
  // Every read at the end asks the source again, at the same position.
  ASSERT_EQ(r.source->CallCount(), 2u);
  EXPECT_EQ(r.source->Calls()[1].position, 2u);
}

// Evenness is judged on position minus base. With base 1, position 6 is offset 5 and moves to 7,
// while position 5 is offset 4 and stays.
struct AlignCase {
  uint64_t base;
  uint64_t position;
  uint64_t expected;
};

class ChunkReaderAlign : public ::testing::TestWithParam<AlignCase> {};

TEST_P(ChunkReaderAlign, PadsRelativeToTheBase) {
  const AlignCase c = GetParam();
  ReaderOver r(Counting(64), c.base);
  r.reader.SetPosition(c.position);
  r.reader.AlignToWord();
  EXPECT_EQ(r.reader.Position(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChunkReaderAlign,
                         ::testing::Values(AlignCase{0, 4, 4}, AlignCase{0, 5, 6},
                                           AlignCase{1, 5, 5}, AlignCase{1, 6, 7},
                                           AlignCase{0, 63, 64},
                                           // Past the end of the data the pad byte is missing.
                                           AlignCase{0, 65, 65}));

TEST(ChunkReader, SkipsAndForwardMovesNeverRead) {
  ReaderOver r(Counting(5000));
  r.reader.SkipBytes(1000);
  r.reader.SetPosition(4000);
  // The target lies far beyond the 5000 bytes; moves are not checked against the data, only a
  // later read would find the end.
  r.reader.SkipBytes(123456789);
  EXPECT_EQ(r.source->CallCount(), 0u);
  EXPECT_EQ(r.reader.Position(), 4000u + 123456789u);
}

TEST(ChunkReader, MovesInsideTheBufferKeepIt) {
  ReaderOver r(Counting(5000));
  EXPECT_EQ(r.reader.ReadByte(), 0);
  r.reader.SetPosition(1);  // the current position, unread bytes remain
  r.reader.SetPosition(100);
  EXPECT_EQ(r.reader.ReadByte(), 100);
  // The read at 100 left the position at 101, so skipping 10 lands on 111, still inside the first
  // delivery.
  r.reader.SkipBytes(10);
  EXPECT_EQ(r.reader.ReadByte(), 111);
  EXPECT_EQ(r.source->CallCount(), 1u);
}

TEST(ChunkReader, SkippingTheBufferedRemainderEmptiesIt) {
  ReaderOver r(Counting(5000));
  r.reader.ReadByte();
  // One byte is already consumed, so this skip ends exactly where the buffer does and the next
  // read must refill from there.
  r.reader.SkipBytes(ChunkReader::kBufferSize - 1);
  EXPECT_EQ(r.reader.Position(), ChunkReader::kBufferSize);
  EXPECT_EQ(r.reader.ReadByte(), ChunkReader::kBufferSize % 256);
  ASSERT_EQ(r.source->CallCount(), 2u);
  EXPECT_EQ(r.source->Calls()[1].position, ChunkReader::kBufferSize);
}

TEST(ChunkReader, MovingBackEmptiesTheBuffer) {
  ReaderOver r(Counting(5000));
  r.reader.SetPosition(10);
  r.reader.ReadByte();
  // Byte 10 was delivered a moment ago, but a backward move does not look in the buffer, hence the
  // second call.
  r.reader.SetPosition(10);
  EXPECT_EQ(r.reader.ReadByte(), 10);
  ASSERT_EQ(r.source->CallCount(), 2u);
  EXPECT_EQ(r.source->Calls()[1].position, 10u);
}

TEST(ChunkReader, BlockFromTheBufferMakesNoCall) {
  ReaderOver r(Counting(5000));
  r.reader.ReadByte();
  uint8_t block[100];
  EXPECT_TRUE(r.reader.ReadBlock(block, sizeof(block)));
  EXPECT_TRUE(r.reader.ReadBlock(block, 0));
  EXPECT_EQ(block[0], 1);
  EXPECT_EQ(r.source->CallCount(), 1u);
}

TEST(ChunkReader, LargeBlockGoesStraightToTheCaller) {
  ReaderOver r(Counting(10000));
  r.reader.SetPosition(2040);
  EXPECT_EQ(r.reader.ReadByte(), 2040 % 256);  // buffer holds 2040..4087
  std::vector<uint8_t> block(5000);
  r.source->ResetLog();
  ASSERT_TRUE(r.reader.ReadBlock(block.data(), static_cast<int32_t>(block.size())));
  // One call for everything the buffer did not hold, at the position after it.
  ASSERT_EQ(r.source->CallCount(), 1u);
  EXPECT_EQ(r.source->Calls()[0].position, 4088u);
  // The buffer still had 2041 to 4087, which is 2047 bytes, leaving 2953 to fetch.
  EXPECT_EQ(r.source->Calls()[0].requested, 5000u - 2047u);
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], (2041 + i) % 256) << i;
  EXPECT_EQ(r.reader.Position(), 7041u);
  EXPECT_EQ(r.reader.ReadByte(), 7041 % 256);
  EXPECT_EQ(r.source->Calls()[1].position, 7041u);
}

TEST(ChunkReader, ShortBlockLeavesThePositionAfterTheBufferedBytes) {
  ReaderOver r(Counting(3000));
  r.reader.ReadByte();
  std::vector<uint8_t> block(4000);
  // Of the 1953 bytes still needed after the buffer, the source has only 952. The position stays
  // at the buffer's end instead of moving on to 3000.
  EXPECT_FALSE(r.reader.ReadBlock(block.data(), static_cast<int32_t>(block.size())));
  EXPECT_EQ(r.reader.Position(), ChunkReader::kBufferSize);
}

TEST(ChunkReader, NegativeBlockCountDeliversNothing) {
  ReaderOver r(Counting(100));
  uint8_t block[4] = {};
  // The count is signed, so a negative one has to be refused before it could be taken as a huge
  // length.
  EXPECT_FALSE(r.reader.ReadBlock(block, -1));
  EXPECT_EQ(r.reader.Position(), 0u);
}

}  // namespace
