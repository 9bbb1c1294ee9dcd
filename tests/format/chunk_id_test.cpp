// The chunk ids of a stream's chunks: which give a stream number and which kind, the halves
// exchanged as "1idx" files write them, and the parser's rule for what it indexes.

#include <gtest/gtest.h>

#include <string>

#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/little_endian.h"

namespace {

// Pins the chunk id helpers against literal values. FourCC is checked first, because the later
// cases build both their inputs and their expected ids with it. Each row of the id table then runs
// as its own test through ParseStreamChunkId, and IsMediaChunk is asked of the result. The last
// test goes the other way, from a stream number to an id.
TEST(FourCC, IsTheFourBytesInFileOrderReadLittleEndian) {
  const uint8_t riff[] = {'R', 'I', 'F', 'F'};
  // 'R' (0x52) comes first and lands in the lowest byte, 'F' (0x46) in the highest, so the number
  // reads backwards against the text.
  EXPECT_EQ(FourCC("RIFF"), 0x46464952u);
  EXPECT_EQ(FourCC("RIFF"), LoadLE32(riff));
  EXPECT_EQ(kRiffId, FourCC("RIFF"));
  EXPECT_NE(FourCC("idx1"), FourCC("1idx"));
}

struct IdCase {
  const char* name;
  // Four characters plus the terminating null that the string literal brings.
  char id[5];
  bool swapped;
  bool numbered;
  uint32_t stream;
  ChunkKind kind;
  bool media;  // indexed by the parser
};

class StreamChunkIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(StreamChunkIds, GiveTheirStreamKindAndWhetherTheParserIndexesThem) {
  const IdCase& c = GetParam();
  const StreamChunkId parsed = ParseStreamChunkId(FourCC(c.id), c.swapped);
  EXPECT_EQ(parsed.numbered, c.numbered);
  // Without a stream number the other two fields are not compared, so the 0 and kOther in such
  // rows are fillers and promise nothing about the parse result.
  if (c.numbered) {
    EXPECT_EQ(parsed.stream, c.stream);
    EXPECT_EQ(parsed.kind, c.kind);
  }
  EXPECT_EQ(parsed.IsMediaChunk(), c.media);
}

constexpr ChunkKind kVideo = ChunkKind::kVideo;
constexpr ChunkKind kAudio = ChunkKind::kAudio;
constexpr ChunkKind kSubtitle = ChunkKind::kSubtitle;
constexpr ChunkKind kPalette = ChunkKind::kPaletteChange;
constexpr ChunkKind kOther = ChunkKind::kOther;

// "dc00" stands here twice: unswapped it has no number, swapped it is video of stream 0. A number
// alone does not make a chunk media, as "03pc" and "02tx" show, and the letters are
// case-sensitive: "00DC" keeps stream 0 but becomes kOther.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamChunkIds,
    ::testing::Values(IdCase{"CompressedVideo", "00dc", false, true, 0, kVideo, true},
                      IdCase{"UncompressedVideo", "01db", false, true, 1, kVideo, true},
                      IdCase{"IvVideo", "12iv", false, true, 12, kVideo, true},
                      IdCase{"Audio", "07wb", false, true, 7, kAudio, true},
                      IdCase{"Subtitle", "99sb", false, true, 99, kSubtitle, true},
                      IdCase{"PaletteChange", "03pc", false, true, 3, kPalette, false},
                      IdCase{"Text", "02tx", false, true, 2, kOther, false},
                      IdCase{"UpperCaseLetters", "00DC", false, true, 0, kOther, false},
                      IdCase{"StandardIndex", "ix00", false, false, 0, kOther, false},
                      IdCase{"OneDigit", "0xdc", false, false, 0, kOther, false},
                      IdCase{"DigitsLast", "dc00", false, false, 0, kOther, false},
                      // "1idx" files: the letters come first.
                      IdCase{"SwappedAudio", "wb01", true, true, 1, kAudio, true},
                      IdCase{"SwappedVideo", "dc00", true, true, 0, kVideo, true},
                      IdCase{"SwappedSubtitle", "sb12", true, true, 12, kSubtitle, true},
                      IdCase{"SwappedPalette", "pc05", true, true, 5, kPalette, false},
                      IdCase{"UnswappedIdInASwappedIndex", "01wb", true, false, 0, kOther, false}),
    [](const ::testing::TestParamInfo<IdCase>& p) { return std::string(p.param.name); });

TEST(StandardIndexChunkId, IsIxThenTheTwoDigitsOfTheStream) {
  // 0 and 7 need the leading zero, 42 would expose exchanged digits, and 99 is the largest number
  // two digits hold.
  EXPECT_EQ(StandardIndexChunkId(0), FourCC("ix00"));
  EXPECT_EQ(StandardIndexChunkId(7), FourCC("ix07"));
  EXPECT_EQ(StandardIndexChunkId(42), FourCC("ix42"));
  EXPECT_EQ(StandardIndexChunkId(99), FourCC("ix99"));
}

}  // namespace
