// Seek: every stream's cursor is placed on its own time base from the in-memory index, with
// the backward and forward keyframe modes, without a read from the source.
//
// The entry Seek picks is the one *after* the entry whose span holds the time (time 0 in
// mode 0 gives entry 1, not 0). That is intended: hosts rely on it, so these tests hold it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::kMs;
using delivery_test::kPastTheEnd;
using delivery_test::kSecond;
using delivery_test::ReadAll;
using delivery_test::ReadOne;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

constexpr ULONG kNoKeyframe = 0;
constexpr ULONG kBack = 1;
constexpr ULONG kForward = 2;

fixture::StreamDesc Video() { return fixture::VideoStream("DIB ", 16, 16, 1, 25); }

// The middle of frame f at 25 fps: the unit count is f however the double rounds.
uint64_t MidFrame(uint32_t f) { return f * 40 * kMs + 20 * kMs; }

OpenedFile Open(const BuiltAvi& built) {
  OpenedFile file = OpenBytes(built.Vector(), built.startOffset);
  EXPECT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  return file;
}

// Seeks and checks the cursor, then that the next packet of a single-stream file is the
// one the cursor names (frame n starts at n × 40 ms), or that there is none.
void ExpectVideoSeek(OpenedFile& file, uint64_t time, ULONG mode, uint32_t cursor,
                     uint32_t frames) {
  SCOPED_TRACE(::testing::Message() << "time " << time << " mode " << mode);
  ASSERT_EQ(file.parser->Seek(time, mode), S_OK);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, cursor);
  const Delivered d = ReadOne(file.parser.Get());
  if (cursor < frames) {
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.start, static_cast<int64_t>(cursor) * 40 * kMs);
  } else {
    EXPECT_EQ(d.hr, S_FALSE);
  }
}

struct SeekCase {
  uint64_t time;
  ULONG mode;
  uint32_t cursor;
};

TEST(SeekOneBlock, HundredFramesWithAKeyframeEveryTen) {
  // One block of 100 entries (dwScale 1, dwRate 25), keyframes at 0, 10, ..., 90.
  AviFileBuilder builder;
  builder.AddStream(Video());
  for (int i = 0; i < 100; ++i) builder.AddPacket(0, 8, i % 10 == 0);
  OpenedFile file = Open(builder.WithIdx1().Build());

  const SeekCase cases[] = {
      // 1 s is unit 25: entry 26, the one after the frame on screen.
      {1 * kSecond, kNoKeyframe, 26},
      {1 * kSecond, kBack, 20},
      {1 * kSecond, kForward, 30},
      {400 * kMs, kNoKeyframe, 11},
      {400 * kMs, kBack, 10},
      {400 * kMs, kForward, 20},
      {0, kNoKeyframe, 1},
      {0, kBack, 0},
      {0, kForward, 10},
      // 3.98 s is unit 99: no entry starts later, so the last one; no keyframe from there
      // on puts the stream past its end (cursor 100, the entry count).
      {3980 * kMs, kNoKeyframe, 99},
      {3980 * kMs, kBack, 90},
      {3980 * kMs, kForward, 100},
      // 4 s is unit 100, which no block's end exceeds.
      {4 * kSecond, kNoKeyframe, kPastTheEnd},
      {4 * kSecond, kBack, kPastTheEnd},
      {4 * kSecond, kForward, kPastTheEnd},
      {~uint64_t{0}, kBack, kPastTheEnd},
  };
  for (const SeekCase& c : cases) ExpectVideoSeek(file, c.time, c.mode, c.cursor, 100);
  // Any mode but 1 and 2 adjusts nothing.
  for (const SeekCase& c : cases) {
    if (c.mode == kNoKeyframe) {
      for (ULONG mode : {3u, 7u, 0xFFFFFFFFu}) ExpectVideoSeek(file, c.time, mode, c.cursor, 100);
    }
  }
}

TEST(SeekOneBlock, PcmAudioIsPlacedBySamples) {
  // dwScale 1, dwRate 100, 4-byte samples, chunks of 40 bytes: units 0, 10, 20, 30, 40 in
  // all. Every chunk is a keyframe but the last.
  const fixture::StreamDesc audio = fixture::AudioStream(fixture::Pcm(2, 100, 16), 1, 100, 4);
  AviFileBuilder builder;
  builder.AddStream(audio);
  for (int i = 0; i < 4; ++i) builder.AddPacket(0, 40, i != 3);
  OpenedFile file = Open(builder.WithIdx1().Build());

  const SeekCase cases[] = {
      {250 * kMs, kNoKeyframe, 3}, {250 * kMs, kBack, 2},
      {250 * kMs, kForward, 4},    {150 * kMs, kBack, 2},
      {0, kNoKeyframe, 1},         {390 * kMs, kNoKeyframe, 3},
      {390 * kMs, kForward, 4},    {400 * kMs, kBack, kPastTheEnd},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time " << c.time << " mode " << c.mode);
    ASSERT_EQ(file.parser->Seek(c.time, c.mode), S_OK);
    EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, c.cursor);
  }
  // In mode 1 with every chunk a keyframe, 0.25 s stays on entry 3.
  AviFileBuilder allKeys;
  allKeys.AddStream(audio);
  for (int i = 0; i < 4; ++i) allKeys.AddPacket(0, 40);
  OpenedFile keyed = Open(allKeys.WithIdx1().Build());
  ASSERT_EQ(keyed.parser->Seek(250 * kMs, kBack), S_OK);
  EXPECT_EQ(keyed.Avi().parsed.streams[0].nextPacket, 3u);
  const Delivered d = ReadOne(keyed.parser.Get());
  EXPECT_EQ(d.start, 300 * kMs);
}

// Two standard indexes of 10 and 20 entries (endUnit 10 and 30) with keyframes at the
// given frames.
BuiltAvi TwoBlocks(const std::set<int>& keyframes) {
  AviFileBuilder builder;
  builder.AddStream(Video());
  for (int i = 0; i < 30; ++i) {
    if (i == 10) builder.StartSegment();
    builder.AddPacket(0, 8, keyframes.count(i) != 0);
  }
  return builder.WithOpenDmlIndex(20).Build();
}

struct BlockCase {
  const char* name;
  std::set<int> keyframes;
  uint32_t frame;  // the seek goes to the middle of it
  ULONG mode;
  uint32_t cursor;
};

class SeekAcrossBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SeekAcrossBlocks, CursorCountsTheEntriesOfEarlierBlocks) {
  const BlockCase& c = GetParam();
  OpenedFile file = Open(TwoBlocks(c.keyframes));
  const IndexList& list = file.Avi().parsed.indexLists[0];
  ASSERT_EQ(list.blocks.Count(), 2u);
  ASSERT_EQ(list.EndUnit(0), 10u);
  ASSERT_EQ(list.EndUnit(1), 30u);
  ExpectVideoSeek(file, MidFrame(c.frame), c.mode, c.cursor, 30);
}

const std::set<int> kKeysBefore = {3, 8, 25};  // none at the second block's start
const std::set<int> kKeysAt = {3, 10, 25};     // one at the second block's start

INSTANTIATE_TEST_SUITE_P(
    Cases, SeekAcrossBlocks,
    ::testing::Values(
        // Unit 12 is in the second block: 10 + the entry found there (3).
        BlockCase{"SecondBlock", kKeysBefore, 12, kNoKeyframe, 13},
        // Back from the second block to the first: 13 ... 10, then 9, 8.
        BlockCase{"BackIntoTheFirstBlock", kKeysBefore, 12, kBack, 8},
        BlockCase{"BackFromTheSecondEntry", kKeysBefore, 10, kBack, 8},
        BlockCase{"BackToTheSecondBlocksStart", kKeysAt, 10, kBack, 10},
        // Unit 9: the first block's end (10) exceeds it, and no entry there starts later.
        BlockCase{"LastEntryOfTheFirstBlock", kKeysBefore, 9, kNoKeyframe, 9},
        // Forward from the first block's last entry to the second block's first.
        BlockCase{"ForwardIntoTheSecondBlock", kKeysAt, 9, kForward, 10},
        BlockCase{"ForwardAcrossTheSecondBlock", kKeysBefore, 9, kForward, 25},
        BlockCase{"BackWithoutKeyframeToTheStreamsStart", kKeysBefore, 0, kBack, 0},
        BlockCase{"ForwardFromTheStart", kKeysBefore, 0, kForward, 3},
        BlockCase{"LastEntry", kKeysBefore, 29, kNoKeyframe, 29},
        BlockCase{"BackFromTheLastEntry", kKeysBefore, 29, kBack, 25},
        BlockCase{"ForwardFromTheLastEntryPastTheEnd", kKeysBefore, 29, kForward, 30},
        BlockCase{"BeyondTheLastBlock", kKeysBefore, 30, kNoKeyframe, kPastTheEnd}),
    [](const ::testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.name); });

TEST(SeekStreams, EachStreamOnItsOwnTimeBase) {
  // Video at 25 fps and mono 16-bit PCM at 8 kHz in chunks of 400 samples (50 ms): 130 ms is
  // video unit 3 (entry 4) and audio unit 1040 (entry 3, which starts at 1200).
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (int i = 0; i < 8; ++i) {
    builder.AddPacket(video, 10);
    if (i < 6) builder.AddPacket(audio, 800);
  }
  OpenedFile file = Open(builder.WithIdx1().Build());

  ASSERT_EQ(file.parser->Seek(130 * kMs, kNoKeyframe), S_OK);
  EXPECT_EQ(file.Avi().parsed.streams[video].nextPacket, 4u);
  EXPECT_EQ(file.Avi().parsed.streams[audio].nextPacket, 3u);
  // The audio ends at 300 ms; a time after it leaves only the video with packets.
  ASSERT_EQ(file.parser->Seek(310 * kMs, kNoKeyframe), S_OK);
  EXPECT_EQ(file.Avi().parsed.streams[video].nextPacket, 7u);
  EXPECT_EQ(file.Avi().parsed.streams[audio].nextPacket, kPastTheEnd);
  std::vector<Delivered> rest = ReadAll(file.parser.Get());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].track, video);
}

TEST(SeekStreams, PlainTextStreamsStartAgainFromTheirFirstEntry) {
  // Only the handler "divx", exactly, makes a text stream a timed subtitle stream.
  for (const char* handler : {"abcd", "DIVX", "\0\0\0\0"}) {
    SCOPED_TRACE(handler);
    fixture::StreamDesc text;
    text.type = "txts";
    text.handler = fixture::FourCC(fixture::Bytes().Raw(handler, 4).ReadLe32(0));
    text.twoCC = "sb";
    AviFileBuilder builder;
    builder.AddStream(Video());
    const size_t t = builder.AddStream(text);
    for (int i = 0; i < 10; ++i) builder.AddPacket(0, 10).AddPacket(t, 6);
    OpenedFile file = Open(builder.WithIdx1().Build());
    ReadAll(file.parser.Get());
    for (int64_t time : {int64_t{0}, 200 * kMs, 100 * kSecond}) {
      for (ULONG mode : {kNoKeyframe, kBack, kForward}) {
        file.Avi().parsed.streams[t].nextPacket = 7;
        ASSERT_EQ(file.parser->Seek(time, mode), S_OK);
        EXPECT_EQ(file.Avi().parsed.streams[t].nextPacket, 0u) << time << " " << mode;
      }
    }
  }
}

TEST(SeekStreams, ReadsNothingAndLeavesTheReadAheadEnd) {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (int i = 0; i < 20; ++i) builder.AddPacket(video, 10, i % 5 == 0).AddPacket(audio, 320);
  OpenedFile file = Open(builder.WithOpenDmlIndex(3).Build());
  file.Avi().parsed.readAheadEnd = 12345;
  file.source->ResetLog();
  for (int64_t time : {int64_t{0}, 333 * kMs, 10 * kSecond}) {
    for (ULONG mode : {kNoKeyframe, kBack, kForward, ULONG{9}}) {
      EXPECT_EQ(file.parser->Seek(time, mode), S_OK);
    }
  }
  EXPECT_EQ(file.source->CallCount(), 0u);
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, 12345u);
}

TEST(SeekStreams, NothingToPositionBeforeOpenOrWithoutStreams) {
  ComPtr<IContainerParser> unopened = NewParser();
  EXPECT_EQ(unopened->Seek(5 * kSecond, kBack), S_OK);
  fixture::AvihFields avih;
  avih.streams = 0;
  OpenedFile empty = OpenBytes(fixture::Riff("AVI ", fixture::Hdrl(fixture::Avih(avih))).Vector());
  ASSERT_EQ(empty.hr, S_OK);
  EXPECT_EQ(empty.parser->Seek(0, kForward), S_OK);
}

TEST(SeekStreams, Mp3StreamWhoseFirstBlockWasTrimmedAwayIsNotLost) {
  // MP3 whose first standard index covers 4 chunks of 20 KiB without a frame header: the
  // open drops them all (80 KiB, past the 64 KiB it is willing to drop), which can leave
  // that block without entries while it still spans the stream's first 72 units. A seek
  // into that span must land on the first chunk that is left, not past the stream's end.
  const fixture::StreamDesc audio =
      fixture::AudioStream(fixture::Mp3(1152, 44100, 8000, 1), 1152, 44100);
  AviFileBuilder builder;
  builder.AddStream(audio);
  for (int i = 0; i < 4; ++i) builder.AddPacket(0, Bytes().Zeros(20 * 1024));
  const Bytes frame = fixture::Concat(Bytes{0xFF, 0xFB, 0x50, 0x64}, fixture::Pattern(204, 9));
  for (int i = 0; i < 8; ++i) builder.AddPacket(0, frame);
  OpenedFile file = Open(builder.WithOpenDmlIndex(4).Build());
  const int64_t firstKept = delivery_test::UnitTime(1152, 72, 44100);

  for (ULONG mode : {kNoKeyframe, kBack, kForward}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(file.parser->Seek(0, mode), S_OK);
    EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 0u);
    const Delivered d = ReadOne(file.parser.Get());
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.start, firstKept);
    EXPECT_EQ(d.data, frame.Vector());
  }
  // Unit 73 is in the next block: the entry after the one that starts at 73.
  ASSERT_EQ(
      file.parser->Seek(static_cast<uint64_t>(delivery_test::UnitTime(1152, 73, 44100)) + 1000,
                        kNoKeyframe),
      S_OK);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 2u);
}

// --- DivX subtitles: the subtitle on screen at the seek time ---

// Video at 25 fps; subtitle chunks after video chunks 2, 6, 8 and 8 again, which "idx1"
// stamps with those frame numbers, on the video's time base.
struct SubtitleSeekCase {
  uint32_t frame;
  uint32_t cursor;
};

TEST(SeekDivxSubtitles, LastSubtitleStartingAtOrBeforeTheTimeOrTheFirst) {
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.twoCC = "sb";
  AviFileBuilder builder;
  builder.AddStream(Video());
  const size_t s = builder.AddStream(subtitles);
  const int after[] = {2, 6, 8, 8};
  size_t next = 0;
  for (int f = 0; f < 12; ++f) {
    builder.AddPacket(0, 10);
    while (next < 4 && after[next] == f) {
      builder.AddPacket(s, Bytes::FromString("[00:00:0" + std::to_string(next) +
                                             ".000-00:00:09.000]subtitle " + std::to_string(next)));
      ++next;
    }
  }
  OpenedFile file = Open(builder.WithIdx1().Build());

  const SubtitleSeekCase cases[] = {
      {0, 0},  // before the first subtitle: the first
      {1, 0},  {2, 0},   {5, 0},
      {6, 1},  {7, 1},   {8, 3},  // two start at frame 8: the later one in the index
      {11, 3}, {500, 3},          // after the video's end too: the last one stays on screen
  };
  for (const SubtitleSeekCase& c : cases) {
    for (ULONG mode : {kNoKeyframe, kBack, kForward}) {
      SCOPED_TRACE(::testing::Message() << "frame " << c.frame << " mode " << mode);
      ASSERT_EQ(file.parser->Seek(MidFrame(c.frame), mode), S_OK);
      EXPECT_EQ(file.Avi().parsed.streams[s].nextPacket, c.cursor);
      std::vector<Delivered> rest = ReadAll(file.parser.Get());
      for (const Delivered& d : rest) {
        if (d.track != s) continue;
        const std::string text(d.data.begin(), d.data.end());
        EXPECT_EQ(text, "subtitle " + std::to_string(c.cursor));
        break;
      }
    }
  }
}

TEST(SeekDivxSubtitles, AcrossStandardIndexes) {
  // From standard indexes a subtitle chunk carries its own number on the stream's own time
  // base (here 1 unit per second): the cursor is the number of whole seconds, up to the
  // last chunk, whichever of the blocks of two holds it.
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.scale = 1;
  subtitles.rate = 1;
  AviFileBuilder builder;
  builder.AddStream(Video());
  const size_t s = builder.AddStream(subtitles);
  for (int i = 0; i < 7; ++i) builder.AddPacket(0, 10).AddPacket(s, 12);
  OpenedFile file = Open(builder.WithOpenDmlIndex(2).Build());
  ASSERT_EQ(file.Avi().parsed.indexLists[s].blocks.Count(), 4u);
  const SubtitleSeekCase cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 6}, {9, 6}};
  for (const SubtitleSeekCase& c : cases) {
    ASSERT_EQ(file.parser->Seek(c.frame * kSecond + 500 * kMs, kBack), S_OK);
    EXPECT_EQ(file.Avi().parsed.streams[s].nextPacket, c.cursor) << c.frame;
  }
}

// PCM counted one unit per byte, in four standard indexes of one 2 GiB chunk each: the unit
// count wraps past 32 bits after the second, so the blocks' end units read 0x7FFFFFFF,
// 0xFFFFFFFE, 0x7FFFFFFD, 0xFFFFFFFC. The block for a time is still the first whose end lies
// beyond it, as a walk over the blocks finds it, not what halving would pick.
TEST(SeekStreams, WrappedUnitCountsStillFindTheFirstBlockBeyondTheTime) {
  constexpr uint32_t kIndexes = 4;
  OpenedFile file = OpenBytes(fixture::WrappingUnitsAudio(kIndexes, 1).Vector());
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  const IndexList& list = file.Avi().parsed.indexLists[0];
  ASSERT_EQ(list.blocks.Count(), kIndexes);
  ASSERT_EQ(list.EndUnit(2), 0x7FFFFFFDu);

  // 0x80000000 units lie beyond the first block and inside the second.
  ASSERT_EQ(file.parser->Seek(0x80000000ull * kSecond, 0), S_OK);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 1u);
}

TEST(SeekStreams, UnitCountsThatWrapInsideABlockAreHalvedAsTheyStand) {
  // One standard index of 8 chunks: the start units 0, 0x7FFFFFFF, 0xFFFFFFFE, 0x7FFFFFFD, ...
  // wrap inside the block. The entry is then the one that halving over the units as they
  // stand finds, not the first above the time.
  OpenedFile file = OpenBytes(fixture::WrappingUnitsAudio(1, 8).Vector());
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  const IndexList& list = file.Avi().parsed.indexLists[0];
  ASSERT_EQ(list.blocks.Count(), 1u);
  ASSERT_EQ(list.entries[3].startUnit, 0x7FFFFFFDu);
  ASSERT_EQ(list.EndUnit(0), 0xFFFFFFF8u);

  struct Case {
    uint64_t seconds;
    uint32_t entry;
  };
  // At 0x80000000 the first entry above is the third; halving meets 0x7FFFFFFD and
  // 0x7FFFFFFB on its way and ends at the seventh.
  for (const Case& c : {Case{1, 1}, Case{0x80000000ull, 6}}) {
    ASSERT_EQ(file.parser->Seek(c.seconds * kSecond, 0), S_OK);
    EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, c.entry) << c.seconds << " s";
  }
}

}  // namespace
