// Files of thousands of standard indexes of a few entries each, of a few large ones, and of
// one legacy index: reading and seeking across block boundaries and inside large blocks must
// give exactly what a straightforward walk over the same index gives,
// counting each cursor through the blocks from the first and scanning blocks and entries one
// by one. The walk is written here from the documented rules, independently of the parser's
// searches and its remembered block.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "delivery/delivery_harness.h"
#include "support/avi_builder.h"

namespace {

using delivery_test::Delivered;
using delivery_test::kMs;
using delivery_test::kPastTheEnd;
using delivery_test::ReadOne;
using delivery_test::UnitTime;
using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

constexpr int kFrames = 3000;

struct Walk {
  const AviParser& avi;

  const IndexEntry* EntryAt(uint32_t s, uint32_t cursor) const {
    const IndexList& list = avi.parsed.indexLists[s];
    uint32_t c = cursor;
    for (uint32_t b = 0; b < list.BlockCount(); ++b) {
      if (c < list.BlockEntryCount(b)) return &list.entries[list.blocks[b].firstEntry + c];
      c -= list.BlockEntryCount(b);
    }
    return nullptr;
  }
  uint32_t Count(uint32_t s) const {
    const IndexList& list = avi.parsed.indexLists[s];
    uint32_t n = 0;
    for (uint32_t b = 0; b < list.BlockCount(); ++b) n += list.BlockEntryCount(b);
    return n;
  }
  int64_t Time(uint32_t s, uint32_t units) const {
    const StreamHeader& h = avi.parsed.streams[s].header;
    return UnitTime(h.dwScale, units, h.dwRate) + avi.parsed.indexLists[s].timeOffset;
  }

  struct Packet {
    uint32_t stream;
    uint32_t number;  // the entry's number in its stream
    int64_t start, stop;
    bool keyframe;
  };

  // The packet that ReadPacket delivers next from these cursors, which it advances.
  bool Next(std::vector<uint32_t>& cursors, Packet& out) const {
    for (;;) {
      bool found = false;
      for (uint32_t s = 0; s < cursors.size(); ++s) {
        const IndexEntry* e = EntryAt(s, cursors[s]);
        if (!e) continue;
        const int64_t start = Time(s, e->startUnit);
        if (found && static_cast<uint64_t>(start) >= static_cast<uint64_t>(out.start)) continue;
        found = true;
        out.stream = s;
        out.number = cursors[s];
        out.start = start;
      }
      if (!found) return false;
      const IndexEntry* e = EntryAt(out.stream, out.number);
      ++cursors[out.stream];
      if ((e->sizeAndKey & 0x7FFFFFFF) == 0) continue;
      const IndexEntry* next = EntryAt(out.stream, out.number + 1);
      out.stop =
          Time(out.stream, next ? next->startUnit : avi.parsed.indexLists[out.stream].totalUnits);
      if (out.stop < out.start) out.stop = out.start;
      out.keyframe = (e->sizeAndKey & 0x80000000u) != 0;
      return true;
    }
  }

  uint32_t Units(uint32_t s, uint64_t time) const {
    const StreamHeader& h = avi.parsed.streams[s].header;
    return static_cast<uint32_t>(
        static_cast<uint64_t>(static_cast<double>(time) * static_cast<double>(h.dwRate) * 1e-9 /
                              static_cast<double>(h.dwScale)));
  }

  // Seek's cursor for one stream, entry by entry.
  uint32_t SeekCursor(uint32_t s, uint64_t time, ULONG mode) const {
    const StreamInfo& info = avi.parsed.streams[s];
    const IndexList& list = avi.parsed.indexLists[s];
    const uint32_t f = Units(s, time);
    if (info.IsDivxSubtitle()) {
      // The subtitle on screen: the last entry that starts at or before f, else the first.
      uint32_t chosen = 0;
      for (uint32_t n = 0; n < Count(s); ++n) {
        if (EntryAt(s, n)->startUnit <= f) chosen = n;
      }
      return chosen;
    }
    uint32_t before = 0;  // entries of the blocks before the one found
    for (uint32_t b = 0; b < list.BlockCount(); ++b) {
      const uint32_t entries = list.BlockEntryCount(b);
      const IndexEntry* block = &list.entries[list.blocks[b].firstEntry];
      if (list.EndUnit(b) > f && entries > 0) {
        uint32_t i = 0;
        while (i < entries && block[i].startUnit <= f) ++i;
        if (i == entries) i = entries - 1;
        uint32_t n = before + i;
        if (mode == 1) {
          while (n > 0 && !(EntryAt(s, n)->sizeAndKey & 0x80000000u)) --n;
        } else if (mode == 2) {
          while (n < Count(s) && !(EntryAt(s, n)->sizeAndKey & 0x80000000u)) ++n;
        }
        return n;
      }
      before += entries;
    }
    return kPastTheEnd;
  }
};

struct File {
  BuiltAvi built;
  OpenedFile file;
  std::vector<std::vector<fixture::BuiltPacket>> packets;  // per stream
};

// Video at 25 fps with a keyframe every 7 frames; mono 16-bit PCM at 8 kHz in chunks of
// changing sizes, every 13th of them empty; DivX subtitles (too short for a header, so timed
// by the index) at 2 per second of their own time base. entriesPerIndex entries per standard
// index; 0: a legacy index.
File Build(uint32_t entriesPerIndex) {
  fixture::StreamDesc subtitles;
  subtitles.type = "txts";
  subtitles.handler = "divx";
  subtitles.scale = 1;
  subtitles.rate = 2;
  AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("DIB ", 16, 16, 1, 25));
  const size_t audio = builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  const size_t text = builder.AddStream(subtitles);
  for (int i = 0; i < kFrames; ++i) {
    builder.AddPacket(video, 4 + i % 9, i % 7 == 0);
    builder.AddPacket(audio, i % 13 == 0 ? 0 : 2 * (1 + (i * 37) % 200));
    if (i % 12 == 0) builder.AddPacket(text, Bytes::FromString("line " + std::to_string(i)));
  }
  if (entriesPerIndex) {
    builder.WithOpenDmlIndex(entriesPerIndex);
  } else {
    builder.WithIdx1();
  }
  File m{builder.Build(), {}, {}};
  m.file = OpenBytes(m.built.Vector());
  EXPECT_EQ(m.file.hr, S_OK);
  for (size_t s = 0; s < 3; ++s) m.packets.push_back(m.built.PacketsOf(s));
  return m;
}

void ExpectSame(const File& m, const Delivered& got, const Walk::Packet& want) {
  ASSERT_EQ(got.hr, S_OK);
  ASSERT_EQ(got.track, want.stream);
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.flags, want.keyframe ? 0x111u : 0x110u);
  EXPECT_EQ(got.data, m.packets[want.stream][want.number].payload.Vector());
}

class ManyBlocks : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ManyBlocks, ReadingToTheEndMatchesTheWalk) {
  File m = Build(GetParam());
  const Walk walk{m.file.Avi()};
  const uint32_t perIndex = GetParam();
  ASSERT_EQ(m.file.Avi().parsed.indexLists[0].blocks.Count(),
            perIndex ? (kFrames + perIndex - 1) / perIndex : 1u);
  std::vector<uint32_t> cursors(3, 0);
  Walk::Packet want{};
  size_t n = 0;
  while (walk.Next(cursors, want)) {
    SCOPED_TRACE(n++);
    ExpectSame(m, ReadOne(m.file.parser.Get()), want);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(ReadOne(m.file.parser.Get()).hr, S_FALSE);
}

TEST_P(ManyBlocks, SeekingBackAndForthMatchesTheWalk) {
  File m = Build(GetParam());
  const Walk walk{m.file.Avi()};
  const int64_t length = kFrames * 40 * kMs;
  // Times on and next to block boundaries (with two entries an index, every second frame
  // starts a video block) and
  // jumps back and forth across the file, then a few packets from each position.
  std::vector<uint64_t> times = {0, 1, 40 * kMs - 1, 40 * kMs, 80 * kMs, 80 * kMs + 1};
  std::mt19937_64 random(777);
  for (int i = 0; i < 150; ++i) {
    times.push_back(random() % static_cast<uint64_t>(length + kMs));
    times.push_back(static_cast<uint64_t>(80 * kMs) * (random() % (kFrames / 2)));
  }
  times.push_back(static_cast<uint64_t>(length) - 1);
  times.push_back(static_cast<uint64_t>(length));
  for (uint64_t time : times) {
    for (ULONG mode : {0u, 1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << "time " << time << " mode " << mode);
      ASSERT_EQ(m.file.parser->Seek(time, mode), S_OK);
      std::vector<uint32_t> cursors;
      for (uint32_t s = 0; s < 3; ++s) {
        cursors.push_back(walk.SeekCursor(s, time, mode));
        ASSERT_EQ(m.file.Avi().parsed.streams[s].nextPacket, cursors[s]) << "stream " << s;
      }
      Walk::Packet want{};
      for (int k = 0; k < 5 && walk.Next(cursors, want); ++k) {
        ExpectSame(m, ReadOne(m.file.parser.Get()), want);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// 3000 video frames: 1500 standard indexes of two entries and 3000 of one for video, three
// for a few large blocks, one legacy index.
INSTANTIATE_TEST_SUITE_P(EntriesPerIndex, ManyBlocks, ::testing::Values(2u, 1u, 3u, 50u, 1000u, 0u),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           return param.param ? std::to_string(param.param) + "PerIndex"
                                              : std::string("LegacyIndex");
                         });

}  // namespace
