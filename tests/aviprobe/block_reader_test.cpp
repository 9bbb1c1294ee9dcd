// The check's block reader: every read answers the file's bytes, or fails, the same whichever
// way it goes to the source (from the block, by a new block, or straight into the caller's
// bytes); and it asks the source for what its callers need: a page for a jump, whole blocks
// through a run of short chunks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filecheck/block_reader.h"
#include "refhost/scripted_source.h"

namespace {

using filecheck::BlockReader;

constexpr uint32_t kBlock = BlockReader::kBlockSize;
constexpr uint32_t kSmall = BlockReader::kSmallBlockSize;
constexpr uint32_t kFileSize = 3 * kBlock + 1234;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + i / 7);
  return bytes;
}

struct Step {
  uint64_t position;
  uint32_t count;
  bool fits;  // the file holds count bytes at position
};

// Each step after the ones before it, so that the block stands wherever they left it: inside
// it, across its end, a jump, a large read it does not hold, the file's end, and past it.
const std::vector<Step> kSteps = {
    {0, 12, true},
    {4, 100, true},
    {kSmall - 4, 8, true},                   // across a small block's end
    {kSmall + 100, 8, true},                 // just past it
    {kSmall + 100 + kBlock - 10, 30, true},  // across a whole block's end
    {2 * kBlock, 64 << 10, true},            // large, not held: straight to the caller
    {2 * kBlock + 10, 20, true},             // inside what that read fetched
    {5000, kBlock, true},                    // a whole block's worth
    {kFileSize - 8, 8, true},                // the file's last bytes
    {kFileSize - 8, 9, false},               // one past them
    {kFileSize, 0, true},
    {kFileSize, 1, false},
    {kFileSize + 1, 0, false},
    {100, kBlock + 1, false},  // more than a block
    {kFileSize - (20 << 10), 20 << 10, true},
    {kFileSize - (20 << 10), (20 << 10) + 1, false},
};

TEST(BlockReader, AnswersTheFilesBytesWhicheverWayItReads) {
  const std::vector<uint8_t> file = Pattern(kFileSize);
  for (const uint32_t perCall : {0u, 1000u, 4097u}) {
    SCOPED_TRACE("at most " + std::to_string(perCall) + " bytes a call");
    auto source = refhost::ScriptedByteSource::Create(file);
    source->SetMaxPerCall(perCall);
    BlockReader reader(source.Get(), kFileSize);
    for (const bool viewed : {false, true}) {
      for (const Step& step : kSteps) {
        SCOPED_TRACE("at " + std::to_string(step.position) + ", " + std::to_string(step.count) +
                     (viewed ? " bytes, viewed" : " bytes, read"));
        std::vector<uint8_t> out(step.count + 1, 0xEE);
        const uint8_t* bytes = nullptr;
        bool answered = false;
        if (viewed) {
          bytes = reader.View(step.position, step.count);
          answered = bytes != nullptr;
        } else {
          answered = reader.Read(step.position, out.data(), step.count);
          bytes = out.data();
        }
        ASSERT_EQ(answered, step.fits);
        if (!answered) continue;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + step.count),
                  std::vector<uint8_t>(
                      file.begin() + static_cast<std::ptrdiff_t>(step.position),
                      file.begin() + static_cast<std::ptrdiff_t>(step.position + step.count)));
        if (!viewed) {
          EXPECT_EQ(out[step.count], 0xEE);  // nothing written past count
        }
      }
    }
  }
}

TEST(BlockReader, FailsWhereTheSourceFailsOrEndsShort) {
  const std::vector<uint8_t> file = Pattern(kFileSize);
  for (const uint32_t count : {8u, 64u << 10}) {  // through the block, and straight
    SCOPED_TRACE(std::to_string(count) + " bytes");
    auto source = refhost::ScriptedByteSource::Create(file);
    BlockReader reader(source.Get(), kFileSize);
    std::vector<uint8_t> out(count);
    source->FailAtCall(0, E_FAIL);
    EXPECT_FALSE(reader.Read(kBlock, out.data(), count));
    // A source that stops giving before the file's end: the bytes are not there.
    source->ClearScript();
    source->ResetLog();
    source->ShortAtCall(0, count / 2);
    source->ShortAtCall(1, 0);
    EXPECT_FALSE(reader.Read(2 * kBlock, out.data(), count));
    // And a source that works again answers again.
    source->ClearScript();
    ASSERT_TRUE(reader.Read(kBlock, out.data(), count));
    EXPECT_EQ(out[0], file[kBlock]);
  }
}

// What each read asks of the source, after the reads before it.
TEST(BlockReader, ReadsAPageForAJumpAndWholeBlocksOnwards) {
  auto source = refhost::ScriptedByteSource::Create(Pattern(kFileSize));
  BlockReader reader(source.Get(), kFileSize);
  uint8_t head[8];
  auto asked = [&](uint64_t position, uint32_t count) {
    source->ResetLog();
    std::vector<uint8_t> out(count);
    EXPECT_TRUE(reader.Read(position, out.data(), count));
    ULONG total = 0;
    for (const refhost::ReadCall& call : source->Calls()) total += call.requested;
    return total;
  };
  EXPECT_EQ(asked(1000, 8), kSmall);  // the first read: a jump
  EXPECT_EQ(asked(1004, 4), 0u);      // held
  // Past a small block's end, as a DV frame's header after a short audio chunk's: a jump.
  EXPECT_EQ(asked(1000 + kSmall + 3000, 8), kSmall);
  // A read that begins inside the block and runs past it goes on with a whole block.
  const uint64_t blockStart = 1000 + kSmall + 3000;
  EXPECT_EQ(asked(blockStart + kSmall - 4, 8), kBlock);
  // A short gap after a whole block goes on too; a long one is a jump.
  const uint64_t wholeEnd = blockStart + kSmall - 4 + kBlock;
  EXPECT_EQ(asked(wholeEnd + 100, 8), kBlock);
  EXPECT_EQ(asked(wholeEnd + 100 + kBlock + BlockReader::kOnwardsGap, 8), kSmall);
  // A large read the block does not hold asks for just its bytes, and leaves the block as
  // it was.
  EXPECT_EQ(asked(10, 20 << 10), 20u << 10);
  source->ResetLog();
  EXPECT_TRUE(reader.Read(wholeEnd + 100 + kBlock + BlockReader::kOnwardsGap + 4, head, 4));
  EXPECT_EQ(source->CallCount(), 0u);
}

}  // namespace
