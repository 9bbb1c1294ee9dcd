// A repaired file holds nothing left to mend: its plan keeps every chunk the first repair
// wrote, and writing it again gives the same bytes. Each case is a fixture broken where the
// walk of the file and the output could see different streams or chunks: in the header list,
// whose copy the writer patches, or in a "rec " list, whose chunks it writes into "movi".

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "refhost/memory_source.h"
#include "repair/repair.h"
#include "support/avi_builder.h"

namespace {

using fixture::Bytes;

class MemoryOutput final : public repair::Output {
 public:
  bool Write(const void* data, size_t size, std::string*) override {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), from, from + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

struct Repaired {
  repair::Plan plan;
  std::vector<uint8_t> bytes;  // empty when the plan gives up or the writer fails
};

Repaired Repair(const std::vector<uint8_t>& input) {
  Repaired repaired;
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(input);
  repaired.plan = repair::MakePlan(source.Get(), input.size());
  if (!repaired.plan.repairable) return repaired;
  MemoryOutput output;
  std::string error;
  if (repair::WriteRepaired(source.Get(), repaired.plan, output, &error)) {
    repaired.bytes = std::move(output.bytes);
  } else {
    ADD_FAILURE() << error;
  }
  return repaired;
}

// The position of the nth (0 first) occurrence of a FourCC in the bytes.
size_t Nth(const Bytes& bytes, const char (&fourcc)[5], size_t nth) {
  size_t seen = 0;
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (std::memcmp(bytes.data() + at, fourcc, 4) == 0 && seen++ == nth) return at;
  }
  ADD_FAILURE() << fourcc << " " << nth << " not in the fixture";
  return 0;
}

// Six frames of MPEG-4 video, each with a chunk of 320 bytes of audio (8 kHz mono PCM unless
// told), an idx1 after "movi"; with silent, a third stream, of audio, that holds no chunk.
fixture::BuiltAvi Recording(bool silent = false,
                            const fixture::StreamDesc& audio = fixture::PcmAudioStream(1, 8000,
                                                                                       8)) {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("XVID", 32, 24));
  builder.AddStream(audio);
  if (silent) builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (uint32_t i = 0; i < 6; ++i) {
    builder.AddPacket(0, 30 + i, i == 0);
    builder.AddPacket(1, 320);
  }
  return builder.WithIdx1().Build();
}

struct AgainCase {
  const char* name;
  std::function<fixture::BuiltAvi()> build;
  std::function<Bytes(const fixture::BuiltAvi&)> damage;
  size_t keptChunks;  // by the first repair, and so by the second
};

const AgainCase kAgainCases[] = {
    // The first stream's format declares more than its stream list holds: the walk takes the
    // format for what the list holds of it, and so must the output's header list, or its
    // stream has no format there and the second repair drops its chunks.
    {"FormatRunsPastItsStreamList", [] { return Recording(); },
     [](const fixture::BuiltAvi& b) {
       return Bytes(b.bytes).PatchLe32(Nth(b.bytes, "strf", 0) + 4, 0x63656863);
     },
     12},
    // The first stream list declares more than the header list holds, the second one inside
    // it: the walk takes the first stream from what the header list holds of its list, and
    // so must the output, or it holds no stream list at all and cannot be repaired again.
    {"StreamListRunsPastTheHeaderList", [] { return Recording(); },
     [](const fixture::BuiltAvi& b) {
       return Bytes(b.bytes).PatchLe32(Nth(b.bytes, "strl", 0) - 4, 0x2374);
     },
     6},
    // The same with the audio stream's format, whose size the audio's length is counted by
    // (by blocks of nBlockAlign from the size of a WAVEFORMATEX on, else by chunks): the length
    // is counted by the size the output holds. Here a WAVEFORMAT of 16 bytes that declares
    // 4096.
    {"AudioFormatRunsPastItsStreamList",
     [] {
       fixture::StreamDesc mp3 = fixture::AudioStream(fixture::Mp3(100, 8000), 1152, 8000);
       mp3.format = fixture::PcmWaveFormat(fixture::Mp3(100, 8000));
       return Recording(false, mp3);
     },
     [](const fixture::BuiltAvi& b) {
       return Bytes(b.bytes).PatchLe32(Nth(b.bytes, "strf", 1) + 4, 4096);
     },
     12},
    // A second header list inside the RIFF, after the index (a second file's, as when its
    // RIFF header is lost inside a chunk): the walk numbers its stream lists after the first
    // one's, but the output holds the first header list only, and no stream of the second
    // may get a chunk in it.
    {"ASecondHeaderListInTheRiff", [] { return Recording(); },
     [](const fixture::BuiltAvi& b) {
       const size_t hdrl = Nth(b.bytes, "hdrl", 0) - 8;
       const Bytes second = b.bytes.Slice(hdrl, 8 + b.bytes.ReadLe32(hdrl + 4));
       return Bytes(b.bytes).Raw(second).PatchLe32(
           4, static_cast<uint32_t>(b.bytes.size() + second.size() - 8));
     },
     12},
    // The video stream's format is no "strf": the parser takes no stream of its list, so the
    // output leaves the list and its chunks out, and the silent stream, numbered as the parser
    // numbers it, gets an empty chunk that stands in for it. The second repair keeps that one
    // as the chunk it is, where it stands.
    {"StandInsOfAKeptAndALeftOutStream", [] { return Recording(true); },
     [](const fixture::BuiltAvi& b) {
       return Bytes(b.bytes).PatchFcc(Nth(b.bytes, "strf", 0), "strz");
     },
     7},
    // A "rec " list in "movi" holds, before a chunk of audio, one whose id is two digits and
    // two zero bytes, an id no writer gives. The output writes the list's chunks into "movi"
    // itself, whose walk takes no such chunk: nor may the walk of the list.
    {"AChunkOfNoPrintableIdInARecList",
     [] {
       fixture::AviFileBuilder builder;
       builder.AddStream(fixture::VideoStream("XVID", 32, 24));
       builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
       for (uint32_t i = 0; i < 6; ++i) {
         builder.AddPacket(0, 30 + i, i == 0);
         builder.AddPacket(1, 320);
       }
       builder.AddMoviChunk(fixture::List("rec ", Bytes().Raw("00\0\0", 4).Le32(0),
                                          fixture::Chunk("01wb", Bytes().Zeros(16))));
       return builder.WithIdx1().Build();
     },
     [](const fixture::BuiltAvi& b) { return Bytes(b.bytes); }, 13},
};

class RepairAgain : public testing::TestWithParam<AgainCase> {};

TEST_P(RepairAgain, ChangesNothing) {
  const Bytes input = GetParam().damage(GetParam().build());
  const Repaired once = Repair(input.Vector());
  ASSERT_TRUE(once.plan.repairable) << once.plan.whyNot;
  ASSERT_FALSE(once.bytes.empty());
  EXPECT_EQ(once.plan.chunks.size(), GetParam().keptChunks);

  const Repaired twice = Repair(once.bytes);
  ASSERT_TRUE(twice.plan.repairable) << twice.plan.whyNot;
  EXPECT_EQ(twice.plan.chunks.size(), once.plan.chunks.size());
  EXPECT_EQ(Bytes(twice.bytes), Bytes(once.bytes));
}

INSTANTIATE_TEST_SUITE_P(Broken, RepairAgain, testing::ValuesIn(kAgainCases),
                         [](const testing::TestParamInfo<AgainCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
