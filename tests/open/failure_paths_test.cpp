// Out of memory at each allocation of Open, and a failed read at each call Open makes of
// the source, on files that take every path of the header list, the tags, both index forms
// and the MP3 trim: whatever fails, Open ends with a result, the lock free and, once the
// parser is released, nothing allocated.

#include <gtest/gtest.h>

#include "harness/avi_test_files.h"

namespace {

using namespace avitest;

// Video of 40 frames (enough for its entry array to grow twice), MP3 audio whose first
// chunk holds no frame header and whose second starts 3 bytes before one, and a text
// stream; names, INFO tags, JUNK text and an odml header list.
fixture::AviFileBuilder EveryKindOfChunk() {
  fixture::AviFileBuilder b;
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  video.name = "Video";
  fixture::WaveFormatFields mp3;
  mp3.formatTag = kWaveFormatMpegLayer3;
  mp3.blockAlign = 1;
  fixture::StreamDesc audio = fixture::AudioStream(mp3, 1152, 44100);
  audio.name = "Audio";
  fixture::StreamDesc text;
  text.type = "txts";
  b.AddStream(video);
  b.AddStream(audio);
  b.AddStream(text);
  const Bytes frame{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 40; ++i) {
    b.AddPacket(0, 20 + i, i % 10 == 0);
    if (i == 0) b.AddPacket(1, Bytes().Fill(30, 0x55));
    if (i == 1) b.AddPacket(1, Bytes{1, 2, 3} + frame);
    if (i > 1 && i % 4 == 0) b.AddPacket(1, frame);
    if (i % 8 == 0) b.AddPacket(2, 5);
  }
  b.AddInfo("INAM", "Name").AddInfo("IART", "Artist").AddJunk(6).WithOdmlHeader();
  return b;
}

TEST(OutOfMemory, AtEachAllocationWithTheLegacyIndex) {
  auto source = refhost::ScriptedByteSource::Create(EveryKindOfChunk().WithIdx1().Build().Vector());
  OpenWithEachAllocationFailing(source.Get());
}

TEST(OutOfMemory, AtEachAllocationWithOpenDmlIndexes) {
  const fixture::BuiltAvi built = EveryKindOfChunk().WithOpenDmlIndex(8).WithStartOffset(5).Build();
  auto source = refhost::ScriptedByteSource::Create(built.Vector());
  OpenWithEachAllocationFailing(source.Get(), built.startOffset);
}

TEST(FailedReads, AtEachCallOfOpen) {
  for (const bool openDml : {false, true}) {
    fixture::AviFileBuilder builder = EveryKindOfChunk();
    if (openDml) {
      builder.WithOpenDmlIndex(8);
    } else {
      builder.WithIdx1();
    }
    const std::vector<uint8_t> bytes = builder.Build().Vector();
    const size_t calls = OpenBytes(bytes).source->CallCount();
    for (size_t call = 0; call < calls; ++call) {
      SCOPED_TRACE(::testing::Message() << (openDml ? "OpenDML" : "legacy") << ", call " << call);
      auto source = refhost::ScriptedByteSource::Create(bytes);
      source->FailAtCall(call, E_FAIL);
      auto sink = refhost::RecordingSink::Create();
      auto allocator = refhost::RecordingAllocator::Create();
      const long live = platform::LiveAllocations();
      {
        ComPtr<IContainerParser> parser = NewParser();
        const HRESULT hr = parser->Open(source.Get(), 0, sink.Get(), allocator.Get());
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << hr;
        EXPECT_TRUE(LockIsFree(*static_cast<AviParser*>(parser.Get())));
      }
      EXPECT_EQ(platform::LiveAllocations(), live);
    }
  }
}

TEST(OutOfMemory, CleanOpenOfTheFileTakesEveryPath) {
  // What the loops above rely on: without failures the file opens with the trim applied.
  OpenedFile file = OpenBytes(EveryKindOfChunk().WithIdx1().Build().Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.streams.Count(), 3u);
  EXPECT_EQ(file.Avi().parsed.tags.Count(), 3u);
  EXPECT_EQ(file.Avi().parsed.indexLists[0].entryCount, 40u);
  EXPECT_NE(file.Avi().parsed.indexLists[1].timeOffset, 0);
}

}  // namespace
