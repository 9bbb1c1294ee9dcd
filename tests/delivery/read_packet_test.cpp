// ReadPacket on well-formed files: which stream is served next, the times and flags in the
// properties record, empty chunks, MP3 time offsets, and what happens once every stream is
// exhausted. Both index forms are run where the index form could make a difference.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::kFlagsKeyframe;
using delivery_test::kFlagsTimed;
using delivery_test::kMs;
using delivery_test::ReadAll;
using delivery_test::ReadOne;
using delivery_test::UnitTime;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

enum class IndexKind { kIdx1, kOpenDml };

std::string IndexName(const ::testing::TestParamInfo<IndexKind>& p) {
  return p.param == IndexKind::kIdx1 ? "Idx1" : "OpenDml";
}

// The index of the wanted kind; OpenDML with two entries per standard index, so that
// consecutive packets of a stream sit in different blocks.
BuiltAvi BuildWith(AviFileBuilder& builder, IndexKind kind) {
  if (kind == IndexKind::kIdx1) {
    builder.WithIdx1();
  } else {
    builder.WithOpenDmlIndex(2);
  }
  return builder.Build();
}

OpenedFile Open(const BuiltAvi& built) {
  OpenedFile file = OpenBytes(built.Vector(), built.startOffset);
  EXPECT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  return file;
}

fixture::StreamDesc Video() { return fixture::VideoStream("DIB ", 16, 16, 1, 25); }

// PCM audio with dwScale 1, dwRate 100 and samples of 4 bytes: one unit is 10 ms.
fixture::StreamDesc PcmAt100Hz() {
  return fixture::AudioStream(fixture::Pcm(2, 100, 16), 1, 100, 4);
}

fixture::StreamDesc PlainText() {
  fixture::StreamDesc text;
  text.type = "txts";
  text.handler = "abcd";
  text.scale = 1;
  text.rate = 25;
  text.twoCC = "sb";  // "idx1" knows no other pair for text
  return text;
}

struct Expected {
  ULONG track;
  int64_t start;
  int64_t stop;
};

void ExpectSequence(const std::vector<Delivered>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].track, want[i].track);
    EXPECT_EQ(got[i].start, want[i].start);
    EXPECT_EQ(got[i].stop, want[i].stop);
  }
}

class MergeAndTimes : public ::testing::TestWithParam<IndexKind> {};

TEST_P(MergeAndTimes, EarliestStartIsServedFirstAndTiesGoToTheLowerStream) {
  // Video at 25 fps (0, 40, 80 ms) and mono 16-bit PCM at 8 kHz whose 800-byte chunks hold
  // 400 samples each (0 and 50 ms). The file stores the audio first: file order must not
  // matter, only the start times.
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  builder.AddPacket(audio, 800).AddPacket(video, 100).AddPacket(video, 90);
  builder.AddPacket(audio, 800).AddPacket(video, 80);
  const BuiltAvi built = BuildWith(builder, GetParam());
  OpenedFile file = Open(built);

  ExpectSequence(ReadAll(file.parser.Get()), {
                                                 {0, 0, 40 * kMs},  // the tie at 0 goes to video
                                                 {1, 0, 50 * kMs},
                                                 {0, 40 * kMs, 80 * kMs},
                                                 {1, 50 * kMs, 100 * kMs},
                                                 {0, 80 * kMs, 120 * kMs},
                                             });
}

TEST_P(MergeAndTimes, StopTimeComesFromTheNextEntryOrTheStreamsTotal) {
  // PCM chunks of 6 bytes with 4-byte samples start at units 0, 1 and 3 (the 2 bytes left
  // over carry into the next chunk); the stream's total is 4 units. Across blocks the stop
  // time is the next block's first start; the last chunk's is the total, 40 ms, not the
  // 30 ms at which it starts.
  AviFileBuilder builder;
  const size_t audio = builder.AddStream(PcmAt100Hz());
  builder.AddPacket(audio, 6).AddPacket(audio, 6).AddPacket(audio, 6);
  const BuiltAvi built = BuildWith(builder, GetParam());
  OpenedFile file = Open(built);

  ExpectSequence(ReadAll(file.parser.Get()), {
                                                 {0, 0, 10 * kMs},
                                                 {0, 10 * kMs, 30 * kMs},
                                                 {0, 30 * kMs, 40 * kMs},
                                             });
}

TEST_P(MergeAndTimes, TextStreamStopsNoEarlierThanItStarts) {
  // A text stream has no unit count at its end (its total stays 0), so its last chunk
  // would stop at time 0, before it starts; it stops where it starts instead. Its other
  // chunks stop where the next one starts, across blocks too.
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  const size_t text = builder.AddStream(PlainText());
  builder.AddPacket(video, 10).AddPacket(video, 10).AddPacket(text, 5);
  builder.AddPacket(video, 10).AddPacket(text, 5).AddPacket(video, 10);
  const BuiltAvi built = BuildWith(builder, GetParam());
  OpenedFile file = Open(built);

  std::vector<Delivered> got = ReadAll(file.parser.Get());
  std::vector<Delivered> texts;
  for (Delivered& d : got) {
    EXPECT_LE(d.start, d.stop);
    if (d.track == text) texts.push_back(d);
  }
  ASSERT_EQ(texts.size(), 2u);
  // From "idx1" a text chunk carries the number of the latest video chunk before it (1, 2);
  // from standard indexes its own number (0, 1). Either way on the stream's 25 fps.
  const uint32_t first = GetParam() == IndexKind::kIdx1 ? 1 : 0;
  EXPECT_EQ(texts[0].start, UnitTime(1, first, 25));
  EXPECT_EQ(texts[0].stop, UnitTime(1, first + 1, 25));
  EXPECT_EQ(texts[1].start, UnitTime(1, first + 1, 25));
  EXPECT_EQ(texts[1].stop, texts[1].start);
}

TEST_P(MergeAndTimes, KeyframesCarryTheSplicePointFlag) {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  const bool keyframes[] = {true, false, false, true, false};
  for (bool key : keyframes) builder.AddPacket(video, 12, key);
  const BuiltAvi built = BuildWith(builder, GetParam());
  OpenedFile file = Open(built);

  std::vector<Delivered> got = ReadAll(file.parser.Get());
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].flags, keyframes[i] ? kFlagsKeyframe : kFlagsTimed) << i;
  }
}

TEST_P(MergeAndTimes, EmptyChunksArePassedOverWithoutAPacket) {
  // A dropped frame (a chunk of 0 bytes) in the middle and one at the end: no packet and no
  // allocation for either, and the stream's times still count them.
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  builder.AddPacket(video, 10).AddPacket(video, 0).AddPacket(video, 10).AddPacket(video, 0);
  const BuiltAvi built = BuildWith(builder, GetParam());
  OpenedFile file = Open(built);

  ExpectSequence(ReadAll(file.parser.Get()), {
                                                 {0, 0, 40 * kMs},
                                                 {0, 80 * kMs, 120 * kMs},
                                             });
  for (const refhost::AllocationCall& call : file.allocator->Calls()) EXPECT_NE(call.size, 0u);
  EXPECT_EQ(file.allocator->CallCount(), 2u);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 4u);
}

INSTANTIATE_TEST_SUITE_P(BothIndexes, MergeAndTimes,
                         ::testing::Values(IndexKind::kIdx1, IndexKind::kOpenDml), IndexName);

TEST(ReadPacket, FillsTheRecordAndThePacketFromTheChunk) {
  AviFileBuilder builder;
  const size_t v = builder.AddStream(Video());
  const size_t a = builder.AddStream(PcmAt100Hz());
  builder.AddPacket(a, 40, /*keyframe=*/false).AddPacket(v, 33);
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = Open(built);

  const Delivered first = ReadOne(file.parser.Get(), 0xC0FFEE11);
  ASSERT_EQ(first.hr, S_OK);
  // Video at 0 wins the tie with the audio chunk that the file stores before it.
  const fixture::BuiltPacket videoChunk = built.PacketsOf(v)[0];
  EXPECT_EQ(first.track, v);
  EXPECT_EQ(first.context, 0xC0FFEE11u);
  EXPECT_EQ(first.allocated, 33u);
  EXPECT_EQ(first.actual, 33);
  EXPECT_EQ(first.data, videoChunk.payload.Vector());
  EXPECT_TRUE(first.guardIntact);
  EXPECT_EQ(first.setPropertiesCalls, 1);
  EXPECT_EQ(first.recordBytes, sizeof(PacketProperties));
  EXPECT_EQ(first.record.cbData, sizeof(PacketProperties));
  EXPECT_EQ(first.record.dwTypeSpecificFlags, 0u);
  EXPECT_EQ(first.record.dwSampleFlags, kFlagsKeyframe);
  EXPECT_EQ(first.record.tStart, 0);
  EXPECT_EQ(first.record.tStop, 40 * kMs);
  EXPECT_EQ(first.record.dwStreamId, 0u);
  EXPECT_EQ(first.record.pMediaType, nullptr);
  EXPECT_EQ(first.record.pbBuffer, nullptr);
  EXPECT_EQ(first.record.cbBuffer, 0);
  // The source's next read starts where this payload ended.
  EXPECT_EQ(file.Avi().parsed.readAheadEnd, videoChunk.payloadPosition + 33);

  const Delivered second = ReadOne(file.parser.Get(), 7);
  ASSERT_EQ(second.hr, S_OK);
  EXPECT_EQ(second.track, a);
  EXPECT_EQ(second.context, 7u);
  EXPECT_EQ(second.flags, kFlagsTimed);
  EXPECT_EQ(second.stop, 100 * kMs);  // 40 bytes are 10 samples of 10 ms
  EXPECT_EQ(second.data, built.PacketsOf(a)[0].payload.Vector());
}

TEST(ReadPacket, Mp3TimeOffsetIsAddedToEveryStartAndStop) {
  // MP3 at 44.1 kHz, dwScale 1152 and nBlockAlign 1152: one frame per chunk, one unit per
  // frame. The first chunk begins with 3 bytes that are no frame header; the open cuts them
  // off and the stream's times move 1152 × 3 ÷ 1152 × 10⁹ ÷ 44100 = 68027 ns later. The
  // audio is stream 0, so the later start lets the video at 0 go first.
  const Bytes frameHeader{0xFF, 0xFB, 0x90, 0x64};
  fixture::WaveFormatFields mp3 = fixture::Mp3(1152);
  mp3.extra = Bytes().Le16(1).Le32(2).Le16(417).Le16(1).Le16(0);
  const fixture::StreamDesc audio = fixture::AudioStream(mp3, 1152, 44100);

  AviFileBuilder builder;
  const size_t a = builder.AddStream(audio);
  const size_t v = builder.AddStream(Video());
  builder.AddPacket(
      a, fixture::Concat(Bytes{0x00, 0x11, 0x22}, frameHeader, fixture::Pattern(410, 1)));
  builder.AddPacket(v, 20);
  builder.AddPacket(a, fixture::Concat(frameHeader, fixture::Pattern(414, 2)));
  builder.AddPacket(a, fixture::Concat(frameHeader, fixture::Pattern(414, 3)));
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = Open(built);
  constexpr int64_t kOffset = 68027;
  ASSERT_EQ(file.Avi().parsed.indexLists[a].timeOffset, kOffset);

  const auto frame = [](uint32_t n) { return UnitTime(1152, n, 44100) + kOffset; };
  std::vector<Delivered> got = ReadAll(file.parser.Get());
  ExpectSequence(got, {
                          {1, 0, 40 * kMs},
                          {0, frame(0), frame(1)},
                          {0, frame(1), frame(2)},
                          {0, frame(2), frame(3)},
                      });
  // The first packet begins at the frame header.
  EXPECT_EQ(got[1].allocated, 414u);
  EXPECT_EQ(Bytes(std::vector<uint8_t>(got[1].data.begin(), got[1].data.begin() + 4)), frameHeader);
}

TEST(ReadPacket, TimesBeyondTheRangeSaturate) {
  // A damaged MP3 header: dwScale 0xFFFFFFFF, dwRate 1, nBlockAlign 1 and nSamplesPerSec 1.
  // Unit 1 lies some 4 × 10¹⁸ ns in, and the 3 bytes cut off the first chunk make an offset
  // beyond the 64-bit range, which saturates; the times add up to the largest time there is
  // and stay there instead of overflowing.
  const fixture::StreamDesc audio = fixture::AudioStream(fixture::Mp3(1, 1, 1, 1), 0xFFFFFFFF, 1);
  AviFileBuilder builder;
  const size_t a = builder.AddStream(audio);
  const Bytes frame = fixture::Concat(Bytes{0xFF, 0xFB, 0x90, 0x64}, fixture::Pattern(20, 4));
  builder.AddPacket(a, fixture::Concat(Bytes{1, 2, 3}, frame)).AddPacket(a, frame);
  OpenedFile file = Open(builder.WithIdx1().Build());
  ASSERT_EQ(file.Avi().parsed.indexLists[a].timeOffset, INT64_MAX);

  std::vector<Delivered> got = ReadAll(file.parser.Get());
  ASSERT_EQ(got.size(), 2u);
  for (const Delivered& d : got) {
    EXPECT_EQ(d.start, INT64_MAX);
    EXPECT_EQ(d.stop, INT64_MAX);
  }
}

TEST(ReadPacket, ExhaustedStreamsGiveSFalseAndLeaveTheOutPointer) {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  builder.AddPacket(video, 10).AddPacket(video, 10, /*keyframe=*/false);
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = Open(built);
  ASSERT_EQ(ReadAll(file.parser.Get()).size(), 2u);

  file.source->ResetLog();
  file.allocator->ResetLog();
  IPacketSample* const sentinel = reinterpret_cast<IPacketSample*>(uintptr_t{0x5EED});
  for (int i = 0; i < 3; ++i) {
    IPacketSample* out = sentinel;
    EXPECT_EQ(file.parser->ReadPacket(0, &out), S_FALSE);
    EXPECT_EQ(out, sentinel);
  }
  EXPECT_EQ(file.allocator->CallCount(), 0u);
  EXPECT_EQ(file.source->CallCount(), 0u);
  EXPECT_EQ(file.allocator->LivePackets(), 0);

  // A seek back makes the stream deliver again.
  EXPECT_EQ(file.parser->Seek(0, 1), S_OK);
  EXPECT_EQ(ReadAll(file.parser.Get()).size(), 2u);
}

TEST(ReadPacket, NoStreamsOrNoOpenGivesSFalse) {
  ComPtr<IContainerParser> unopened = NewParser();
  IPacketSample* out = nullptr;
  EXPECT_EQ(unopened->ReadPacket(0, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);

  fixture::AvihFields avih;
  avih.streams = 0;
  OpenedFile empty = OpenBytes(fixture::Riff("AVI ", fixture::Hdrl(fixture::Avih(avih))).Vector());
  ASSERT_EQ(empty.hr, S_OK);
  EXPECT_EQ(empty.parser->ReadPacket(0, &out), S_FALSE);
  EXPECT_EQ(out, nullptr);
}

TEST(ReadPacket, NullOutPointerIsRefusedWithoutTouchingTheStream) {
  AviFileBuilder builder;
  const size_t video = builder.AddStream(Video());
  builder.AddPacket(video, 10);
  const BuiltAvi built = builder.WithIdx1().Build();
  OpenedFile file = Open(built);
  file.source->ResetLog();

  EXPECT_EQ(file.parser->ReadPacket(0, nullptr), E_POINTER);
  EXPECT_EQ(file.allocator->CallCount(), 0u);
  EXPECT_EQ(file.source->CallCount(), 0u);
  EXPECT_EQ(file.Avi().parsed.streams[0].nextPacket, 0u);
  EXPECT_EQ(ReadAll(file.parser.Get()).size(), 1u);
  // Still refused once nothing is left.
  EXPECT_EQ(file.parser->ReadPacket(0, nullptr), E_POINTER);
}

}  // namespace
