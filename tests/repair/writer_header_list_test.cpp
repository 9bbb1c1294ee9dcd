// The header list the writer puts out: the input's byte for byte but for the counts it sets
// and the indexes it replaces. Each case gives the input list and the list expected, both
// built from fixture pieces, so a case reads as the one change it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/fourcc.h"
#include "format/little_endian.h"
#include "repair/header_list_patch.h"
#include "support/avi_builder.h"

namespace {

using fixture::Bytes;
using fixture::Chunk;
using fixture::Hdrl;
using fixture::List;

// streams: what avih counts; the patch sets it to the stream lists it writes, which the
// parser holds it to.
Bytes MainHeader(uint32_t flags, uint32_t totalFrames, uint32_t streams = 2) {
  fixture::AvihFields avih;
  avih.flags = flags;
  avih.totalFrames = totalFrames;
  avih.streams = streams;
  return fixture::Avih(avih);
}

Bytes StreamHeader(const char (&type)[5], uint32_t length) {
  fixture::StrhFields strh;
  strh.type = type;
  strh.length = length;
  return fixture::Strh(strh);
}

Bytes Format() { return fixture::BitmapInfoHeader(); }

Bytes StreamList(const Bytes& strh, const std::vector<Bytes>& extra = {}) {
  Bytes body = Chunk("strh", strh) + Chunk("strf", Format());
  for (const Bytes& chunk : extra) body.Raw(chunk);
  return fixture::Container("LIST", "strl", body);
}

Bytes Dmlh(uint32_t totalFrames) {
  return List("odml", Chunk("dmlh", Bytes().Le32(totalFrames).Zeros(244)));
}

struct PatchCase {
  const char* name;
  Bytes input;
  repair::HeaderListValues values;
  Bytes expected;
};

repair::HeaderListValues Values(uint32_t mainFrames, std::vector<std::optional<uint32_t>> lengths,
                                uint32_t openDmlFrames = 0,
                                std::vector<std::vector<uint8_t>> superIndexes = {}) {
  repair::HeaderListValues values;
  values.mainTotalFrames = mainFrames;
  values.lengths = std::move(lengths);
  values.openDmlTotalFrames = openDmlFrames;
  values.openDml = !superIndexes.empty();
  values.superIndexes = std::move(superIndexes);
  return values;
}

const std::vector<uint8_t> kSuper(24 + 16, 0x5A);  // stands for a super index's data

std::vector<PatchCase> Cases() {
  const Bytes video = StreamList(StreamHeader("vids", 0));
  const Bytes audio = StreamList(StreamHeader("auds", 0));
  return {
      {"counts_set_and_has_index_flag", Hdrl(MainHeader(0, 0), video, audio), Values(7, {7, 9000}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 7), StreamList(StreamHeader("vids", 7)),
            StreamList(StreamHeader("auds", 9000)))},
      {"unset_length_left_as_it_is",
       Hdrl(MainHeader(fixture::kAvifIsInterleaved, 3), StreamList(StreamHeader("vids", 5)), audio),
       Values(4, {std::nullopt, 11}),
       Hdrl(MainHeader(fixture::kAvifIsInterleaved | fixture::kAvifHasIndex, 4),
            StreamList(StreamHeader("vids", 5)), StreamList(StreamHeader("auds", 11)))},
      // The parser takes the first strh of full size; a short one before it stays as it is.
      {"only_the_first_full_strh",
       Hdrl(MainHeader(0, 0),
            fixture::Container("LIST", "strl",
                               Chunk("strh", StreamHeader("vids", 1).Slice(0, 40)) +
                                   Chunk("strh", StreamHeader("vids", 2)) +
                                   Chunk("strh", StreamHeader("vids", 3)) +
                                   Chunk("strf", Format()))),
       Values(0, {8}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 0, 1),
            fixture::Container("LIST", "strl",
                               Chunk("strh", StreamHeader("vids", 1).Slice(0, 40)) +
                                   Chunk("strh", StreamHeader("vids", 8)) +
                                   Chunk("strh", StreamHeader("vids", 3)) +
                                   Chunk("strf", Format())))},
      // On an AVI 1.0 output the input's index names nothing: JUNK of its size, zeros.
      {"old_indx_blanked",
       Hdrl(MainHeader(0, 0),
            StreamList(StreamHeader("vids", 0), {Chunk("indx", fixture::Pattern(33, 1))}), audio),
       Values(2, {2, 3}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 2),
            StreamList(StreamHeader("vids", 2), {Chunk("JUNK", Bytes().Zeros(33))}),
            StreamList(StreamHeader("auds", 3)))},
      // On an OpenDML output the super index takes the old one's place, or is added, and the
      // dmlh total is set.
      {"super_index_replaces_and_is_added",
       Hdrl(MainHeader(0, 0),
            StreamList(StreamHeader("vids", 0), {Chunk("indx", fixture::Pattern(40, 2)),
                                                 Chunk("vprp", fixture::Pattern(8, 3))}),
            audio, Dmlh(0)),
       Values(5, {50, 60}, 50, {kSuper, kSuper}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 5),
            StreamList(StreamHeader("vids", 50),
                       {Chunk("indx", Bytes(kSuper)), Chunk("vprp", fixture::Pattern(8, 3))}),
            StreamList(StreamHeader("auds", 60), {Chunk("indx", Bytes(kSuper))}), Dmlh(50))},
      {"odml_added_when_missing", Hdrl(MainHeader(0, 0), video), Values(1, {1}, 9, {kSuper}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 1, 1),
            StreamList(StreamHeader("vids", 1), {Chunk("indx", Bytes(kSuper))}), Dmlh(9))},
      {"odml_of_an_avi10_output_gets_its_total", Hdrl(MainHeader(0, 0), video, Dmlh(77)),
       Values(6, {6}, 6),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 6, 1), StreamList(StreamHeader("vids", 6)),
            Dmlh(6))},
      // The parser refuses a main header that counts streams the header list does not hold.
      {"stream_count_set_to_the_stream_lists", Hdrl(MainHeader(0, 0, 3), video, audio),
       Values(1, {1, 2}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 1, 2), StreamList(StreamHeader("vids", 1)),
            StreamList(StreamHeader("auds", 2)))},
      // A stream list without its format is no stream to the parser: left out, the lengths
      // given to the lists kept, and the main header counting those.
      {"stream_list_the_parser_does_not_take_left_out",
       Hdrl(MainHeader(0, 0),
            fixture::Container("LIST", "strl", Chunk("strh", StreamHeader("vids", 0))), audio),
       Values(0, {5}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 0, 1), StreamList(StreamHeader("auds", 5)))},
      // Odd chunks keep a zero pad, whatever byte the input had there; JUNK and others stay.
      {"odd_chunks_padded_with_zero",
       Hdrl(MainHeader(0, 0),
            fixture::Container(
                "LIST", "strl",
                Chunk("strh", StreamHeader("vids", 0)) + Chunk("strf", Format()) +
                    fixture::ChunkDeclaring("strn", 3, Bytes{'a', 'b', 0, 0xEE}, false)),
            Chunk("JUNK", fixture::Pattern(5, 4))),
       Values(0, {1}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 0, 1),
            fixture::Container("LIST", "strl",
                               Chunk("strh", StreamHeader("vids", 1)) + Chunk("strf", Format()) +
                                   Chunk("strn", Bytes{'a', 'b', 0})),
            Chunk("JUNK", fixture::Pattern(5, 4)))},
      // A chunk that declares more than its list holds keeps what the list holds of it,
      // with that size (and a zero pad when it is odd), as the walk of the file takes it: its
      // stream keeps its format, and the main header counts it.
      {"format_past_its_list_keeps_what_the_list_holds",
       Hdrl(MainHeader(0, 0),
            fixture::Container("LIST", "strl",
                               Chunk("strh", StreamHeader("vids", 0)) +
                                   fixture::ChunkDeclaring("strf", 0x63656863, Format()))),
       Values(3, {3}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 3, 1), StreamList(StreamHeader("vids", 3)))},
      {"odd_chunk_past_its_list_padded",
       Hdrl(MainHeader(0, 0),
            fixture::Container(
                "LIST", "strl",
                Chunk("strh", StreamHeader("vids", 0)) + Chunk("strf", Format()) +
                    fixture::ChunkDeclaring("strn", 100, Bytes{'a', 'b', 'c'}, false))),
       Values(0, {1}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 0, 1),
            StreamList(StreamHeader("vids", 1), {Chunk("strn", Bytes{'a', 'b', 'c'})}))},
      // A stream list that declares more than the header list holds, the next one inside
      // it: the stream list keeps what the header list holds, the one inside as it is.
      {"stream_list_past_the_header_list_keeps_what_it_holds",
       Hdrl(MainHeader(0, 0), fixture::ChunkDeclaring("LIST", 0x2374,
                                                      Bytes::FromString("strl") +
                                                          Chunk("strh", StreamHeader("vids", 0)) +
                                                          Chunk("strf", Format()) + audio)),
       Values(4, {4, 5}),
       Hdrl(MainHeader(fixture::kAvifHasIndex, 4, 1),
            StreamList(StreamHeader("vids", 4), {audio}))},
  };
}

class HeaderListPatch : public testing::TestWithParam<PatchCase> {};

TEST_P(HeaderListPatch, ChangesOnlyWhatTheRepairSets) {
  const PatchCase& c = GetParam();
  const std::vector<uint8_t> out = repair::PatchHeaderList(c.input.Vector(), c.values);
  EXPECT_EQ(Bytes(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Writer, HeaderListPatch, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<PatchCase>& param) {
                           return std::string(param.param.name);
                         });

// A header list cut inside a stream list (its bytes end before its sizes say): the cut list
// and its cut format keep what the bytes hold, as the walk of the file takes them, and every
// size written fits what follows.
TEST(HeaderListPatch, ACutListKeepsWhatTheBytesHoldAndTheSizesFit) {
  const Bytes whole = Hdrl(MainHeader(0, 0), StreamList(StreamHeader("vids", 0)),
                           StreamList(StreamHeader("auds", 0)));
  const Bytes cut = whole.Slice(0, whole.size() - 20);  // inside the second strf
  const std::vector<uint8_t> out = repair::PatchHeaderList(cut.Vector(), Values(1, {1, 2}));
  EXPECT_EQ(Bytes(out),
            Hdrl(MainHeader(fixture::kAvifHasIndex, 1, 2), StreamList(StreamHeader("vids", 1)),
                 fixture::Container("LIST", "strl",
                                    Chunk("strh", StreamHeader("auds", 2)) +
                                        Chunk("strf", Format().Slice(0, 20)))));
  // The layout counts the same stream lists as the patch writes.
  const std::vector<repair::StreamListInfo> lists = repair::ReadStreamLists(cut.Vector());
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].type, FourCC("vids"));
  EXPECT_EQ(lists[1].type, FourCC("auds"));
}

// Every size in list data [begin, end) fits its list, lists within lists included.
bool SizesFit(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
  uint64_t p = begin;
  while (p < end) {
    if (end - p < 8) return false;
    const uint32_t id = LoadLE32(bytes.data() + p);
    const uint32_t size = LoadLE32(bytes.data() + p + 4);
    if (size > end - p - 8) return false;
    if (id == kListId && (size < 4 || !SizesFit(bytes, p + 12, p + 8 + size))) return false;
    p += 8 + uint64_t{size} + size % 2;
  }
  return p == end;
}

// Whatever the header list's bytes, the patch reads none past them and writes a list whose
// every size fits: here every cut of a full list, and every one of its size fields set to
// 0xFFFFFFFF and to 0.
TEST(HeaderListPatch, AnyBytesGiveAListWhoseSizesFit) {
  const Bytes full =
      Hdrl(MainHeader(0, 0),
           StreamList(StreamHeader("vids", 0),
                      {Chunk("indx", fixture::Pattern(40, 2)), Chunk("strn", Bytes{'v', 0, 'x'})}),
           StreamList(StreamHeader("auds", 0)), Dmlh(3), Chunk("JUNK", fixture::Pattern(7, 5)));
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t cut = 0; cut <= full.size(); ++cut) inputs.push_back(full.Slice(0, cut).Vector());
  for (size_t at = 4; at + 4 <= full.size(); ++at) {
    for (uint32_t value : {0u, 0xFFFFFFFFu}) {
      Bytes damaged = full;
      damaged.PatchLe32(at, value);
      inputs.push_back(damaged.Vector());
    }
  }
  for (const bool openDml : {false, true}) {
    for (const std::vector<uint8_t>& input : inputs) {
      const std::vector<repair::StreamListInfo> lists = repair::ReadStreamLists(input);
      repair::HeaderListValues values = Values(1, {1, 2, 3});
      if (openDml) {
        values.openDml = true;
        for (const repair::StreamListInfo& list : lists) {
          values.superIndexes.emplace_back(repair::SuperIndexDataSize(list, 2), 0);
        }
      }
      const std::vector<uint8_t> out = repair::PatchHeaderList(input, values);
      ASSERT_GE(out.size(), 12u);
      EXPECT_EQ(LoadLE32(out.data() + 4), out.size() - 8);
      EXPECT_TRUE(SizesFit(out, 12, out.size())) << testing::PrintToString(Bytes(input));
      // The stream lists written are those the layout counted.
      EXPECT_EQ(repair::ReadStreamLists(out).size(), lists.size());
    }
  }
}

TEST(HeaderListPatch, SuperIndexSizeNeverShrinksAnOldIndex) {
  repair::StreamListInfo fresh;
  EXPECT_EQ(repair::SuperIndexDataSize(fresh, 3), 24u + 3 * 16);
  repair::StreamListInfo reserved;  // FFmpeg reserves 256 slots
  reserved.oldIndexSize = 24 + 256 * 16;
  EXPECT_EQ(repair::SuperIndexDataSize(reserved, 3), 24u + 256 * 16);
  EXPECT_EQ(repair::SuperIndexDataSize(reserved, 300), 24u + 300 * 16);
}

}  // namespace
