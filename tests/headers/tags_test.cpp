// Descriptive text: every chunk of LIST "INFO" stored whole, and the printable text of
// "JUNK" chunks that lie directly in the "AVI " contents.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/avi_test_files.h"
#include "reader/chunk_reader.h"
#include "reader/list_walk.h"

namespace {

using namespace avitest;

struct Tag {
  uint32_t id;
  Bytes data;
  bool operator==(const Tag& other) const { return id == other.id && data == other.data; }
};
void PrintTo(const Tag& tag, std::ostream* out) {
  *out << Fcc(tag.id) << " ";
  fixture::PrintTo(tag.data, out);
}

std::vector<Tag> TagsOf(const AviParser& parser) {
  std::vector<Tag> tags;
  for (const TagEntry& entry : parser.parsed.tags) {
    const uint8_t* data = entry.data.Data();
    tags.push_back(Tag{entry.id, Bytes(std::vector<uint8_t>(data, data + entry.data.Size()))});
  }
  return tags;
}

Bytes Text(const std::string& text) { return Bytes::FromString(text); }
Bytes TextZ(const std::string& text) { return Bytes::FromString(text).U8(0); }

// --- LIST "INFO"

TEST(InfoTags, EveryChunkIsStoredWholeInFileOrder) {
  // "INAM": five letters and their zero; "ISFT": eight and a zero; "ICMT": three bytes and
  // the pad byte, which is not part of the data; a second "INAM"; an id of no meaning.
  const Bytes info = fixture::List("INFO", Chunk("INAM", TextZ("Title")),
                                   Chunk("ISFT", TextZ("Lavf58.2")), Chunk("ICMT", Text("abc")),
                                   Chunk("INAM", TextZ("Again")), Chunk("zzzz", Bytes{0x01, 0xFF}));
  OpenedFile file = OpenBytes(OneVideoFile({info}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(TagsOf(file.Avi()), (std::vector<Tag>{{FourCC("INAM"), TextZ("Title")},
                                                  {FourCC("ISFT"), TextZ("Lavf58.2")},
                                                  {FourCC("ICMT"), Text("abc")},
                                                  {FourCC("INAM"), TextZ("Again")},
                                                  {FourCC("zzzz"), Bytes{0x01, 0xFF}}}));
}

TEST(InfoTags, ListsAndJunkInsideAreStoredLikeAnyChunk) {
  // A LIST keeps the bytes after its type under the id "LIST"; a "JUNK" chunk keeps all of
  // its bytes, unprintable ones too, without the text test.
  const Bytes info =
      fixture::List("INFO", fixture::List("abcd", Chunk("INAM", Text("xy"))),
                    Chunk("JUNK", Bytes{'a', 0x01, 0, 0xE9}), Chunk("JUNK", Bytes()));
  OpenedFile file = OpenBytes(OneVideoFile({info}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(TagsOf(file.Avi()), (std::vector<Tag>{{FourCC("LIST"), Chunk("INAM", Text("xy"))},
                                                  {FourCC("JUNK"), Bytes{'a', 0x01, 0, 0xE9}},
                                                  {FourCC("JUNK"), Bytes()}}));
}

TEST(InfoTags, ChunkClaimingMoreThanTheListReadsOnAndTheWalkResumesAfterTheList) {
  // "ICMT" claims 40 bytes where the list holds 4: its entry takes the 36 bytes after the
  // list as well, and the walk goes on right after the list, where it finds a "JUNK" text.
  const Bytes overrun = fixture::ChunkDeclaring("ICMT", 40, Text("abcd"));
  const Bytes info = fixture::List("INFO", overrun);
  const Bytes junk = Chunk("JUNK", Text("after"));
  const Bytes bytes = OneVideoFile({info, junk});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  const size_t data = Find(bytes, "ICMT") + 8;
  EXPECT_EQ(TagsOf(file.Avi()), (std::vector<Tag>{{FourCC("ICMT"), bytes.Slice(data, 40)},
                                                  {FourCC("JUNK"), Text("after")}}));
}

TEST(InfoTags, ChunkRunningPastTheEndOfTheSourceKeepsZerosForWhatIsMissing) {
  const Bytes info = fixture::List("INFO", fixture::ChunkDeclaring("ICMT", 100, Text("abcd")));
  OpenedFile file = OpenBytes(OneVideoFile({}, {info}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(TagsOf(file.Avi()), (std::vector<Tag>{{FourCC("ICMT"), Text("abcd").Zeros(96)}}));
}

TEST(InfoTags, TagsOfBothKindsKeepTheOrderMet) {
  const Bytes bytes =
      OneVideoFile({Chunk("JUNK", Text("one")), fixture::List("INFO", Chunk("INAM", Text("two"))),
                    Chunk("JUNK", Text("three"))});
  OpenedFile file = OpenBytes(bytes.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(TagsOf(file.Avi()), (std::vector<Tag>{{FourCC("JUNK"), Text("one")},
                                                  {FourCC("INAM"), Text("two")},
                                                  {FourCC("JUNK"), Text("three")}}));
}

// --- "JUNK" text

struct JunkCase {
  const char* name;
  Bytes data;
  std::optional<Bytes> stored;  // the entry's bytes; none when nothing is stored
};

class JunkText : public ::testing::TestWithParam<JunkCase> {};

TEST_P(JunkText, IsKeptUpToTheFirstZeroWhenPrintable) {
  const JunkCase& c = GetParam();
  OpenedFile file = OpenBytes(OneVideoFile({Chunk("JUNK", c.data)}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  std::vector<Tag> expected;
  if (c.stored) expected.push_back(Tag{FourCC("JUNK"), *c.stored});
  EXPECT_EQ(TagsOf(file.Avi()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JunkText,
    ::testing::Values(
        JunkCase{"Text", Text("hello"), Text("hello")},
        JunkCase{"EndsAtTheFirstZero", Bytes{'a', 'b', 'c', 0, 0x01, 0x02}, Text("abc")},
        JunkCase{"SpaceAndTilde", Text(" ~ "), Text(" ~ ")},
        JunkCase{"Tab", Text("ab\tc"), std::nullopt},
        JunkCase{"Byte1F", Bytes{'a', 0x1F}, std::nullopt},
        JunkCase{"Byte7F", Bytes{'a', 0x7F}, std::nullopt},
        JunkCase{"Byte80", Bytes{0x80, 'a'}, std::nullopt},
        JunkCase{"ByteE9", Text("caf").U8(0xE9), std::nullopt},
        JunkCase{"UnprintableAfterTheZero", Bytes{'o', 'k', 0, 0xE9, 0x01}, Text("ok")},
        JunkCase{"Empty", Bytes(), Bytes()},
        JunkCase{"StartsWithZero", Bytes{0, 'a', 'b'}, Bytes()},
        JunkCase{"ZerosOf65536", Bytes().Zeros(65536), Bytes()},
        JunkCase{"TextOf65536", Bytes().Fill(65536, 'a'), Bytes().Fill(65536, 'a')},
        JunkCase{"ZerosOf65537", Bytes().Zeros(65537), std::nullopt},
        JunkCase{"TextOf65537", Bytes().Fill(65537, 'a'), std::nullopt}),
    [](const ::testing::TestParamInfo<JunkCase>& p) { return std::string(p.param.name); });

TEST(JunkTextRead, ChunkAbove65536BytesIsNotRead) {
  OpenedFile file = OpenBytes(OneVideoFile({Chunk("JUNK", Bytes().Fill(65537, 'a'))}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  // Reading it would take one call for all that the reader's buffer does not hold.
  for (const refhost::ReadCall& call : file.source->Calls()) {
    EXPECT_LE(call.requested, ChunkReader::kBufferSize) << "at " << call.position;
  }
}

TEST(JunkTextRead, JunkOutsideTheAviContentsIsNotRead) {
  // At the top level, inside the header list, inside a strl and inside the movi list.
  const Bytes text = Chunk("JUNK", Text("text"));
  const Bytes avi = Avi({HeaderList(1, {VideoList({text}), text}), Movi({text, Payload("00dc", 4)}),
                         fixture::Idx1({{"00dc", fixture::kAviifKeyframe, 4 + 12, 4}})});
  OpenedFile file = OpenBytes((text + avi + text).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.tags.Count(), 0u);
}

TEST(JunkTextRead, ChunkRunningPastTheEndOfTheSourceStoresNothing) {
  OpenedFile file =
      OpenBytes(OneVideoFile({}, {fixture::ChunkDeclaring("JUNK", 100, Text("abcd"))}).Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.Avi().parsed.tags.Count(), 0u);
}

}  // namespace
