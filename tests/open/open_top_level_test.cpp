// Open's walk over the top level of the file: RIFF and JUNK chunks, where the segment ends,
// the messages of a bad start, and what Open holds on each path.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/open_file.h"
#include "support/avi_builder.h"

namespace {

using fixture::Bytes;
using fixture::Chunk;
using fixture::Concat;
using fixture::Junk;
using fixture::Riff;

// The smallest "AVI " RIFF that opens: a header list declaring no streams.
Bytes EmptyAvi() {
  fixture::AvihFields avih;
  avih.streams = 0;
  return Riff("AVI ", fixture::Hdrl(fixture::Avih(avih)));
}

// A RIFF header that declares size, with nothing after it.
Bytes RiffHeader(fixture::FourCC form, uint32_t size) {
  return Bytes().Fcc("RIFF").Le32(size).Fcc(form);
}

struct TopLevelCase {
  const char* name;
  Bytes file;
  HRESULT hr;
  uint64_t segmentTop;  // where the walk stopped; 0 after a failure
  std::vector<std::string> messages;
};

class OpenTopLevel : public ::testing::TestWithParam<TopLevelCase> {};

TEST_P(OpenTopLevel, StopsWhereTheSegmentEnds) {
  const TopLevelCase& c = GetParam();
  OpenedFile file = OpenBytes(c.file.Vector());
  EXPECT_EQ(file.hr, c.hr);
  EXPECT_EQ(file.Avi().parsed.segmentTop, c.segmentTop);
  EXPECT_EQ(file.Messages(), c.messages);
}

const Bytes kAvi = EmptyAvi();
const uint64_t kAviEnd = kAvi.size();

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenTopLevel,
    ::testing::Values(
        TopLevelCase{"EmptySource", Bytes(), S_OK, 0, {}},
        TopLevelCase{"OnlyJunk", Concat(Junk(10), Junk(3)), S_OK, 10 + 8 + 3 + 1 + 8, {}},
        TopLevelCase{"AviThenEnd", kAvi, S_OK, kAviEnd, {}},
        TopLevelCase{"ZeroIdEndsJustAfterIt",
                     Concat(kAvi, Bytes{0, 0, 0, 0, 'x', 'y'}),
                     S_OK,
                     kAviEnd + 4,
                     {}},
        TopLevelCase{
            "TrailingBytesEndAtTheEnd", Concat(kAvi, Bytes{'a', 'b', 'c'}), S_OK, kAviEnd + 3, {}},
        TopLevelCase{"SecondAviEndsAtItsHeader", Concat(kAvi, kAvi), S_OK, kAviEnd, {}},
        TopLevelCase{"OtherIdAfterAviEndsAtIt",
                     Concat(kAvi, Chunk("LIST", Bytes().Zeros(8))),
                     S_OK,
                     kAviEnd,
                     {}},
        TopLevelCase{
            "OtherFormsPassOver",
            Concat(Riff("WAVE", Chunk("fmt ", Bytes().Zeros(16))), kAvi, Riff("AVIX", Junk(20))),
            S_OK,
            12 + 24 + kAviEnd + 12 + 28,
            {}},
        TopLevelCase{"ListFirst",
                     Chunk("LIST", Bytes().Zeros(8)),
                     E_FAIL,
                     0,
                     {"AVI: Top level chunk is not 'RIFF' or 'JUNK'."}},
        TopLevelCase{"RiffOfThreeBytes",
                     RiffHeader("AVI ", 3),
                     E_FAIL,
                     0,
                     {"AVI: Top level chunk is too short."}},
        TopLevelCase{"RiffOfZeroBytesAfterAvi",
                     Concat(kAvi, Bytes().Fcc("RIFF").Le32(0)),
                     E_FAIL,
                     0,
                     {"AVI: Top level chunk is too short."}},
        TopLevelCase{"AviTooShortForAnyChunk",
                     Concat(RiffHeader("AVI ", 4 + 7), Bytes().Zeros(7)),
                     E_FAIL,
                     0,
                     {"AVI: Couldn't find a header list."}}),
    [](const ::testing::TestParamInfo<TopLevelCase>& p) { return std::string(p.param.name); });

TEST(OpenTopLevelWalk, PadsRelativeToAnOddStartOffset) {
  // The JUNK chunk of 3 bytes is padded to 4 counted from the start offset, 1, so the pad
  // lies at the even source position 12; a pad measured from position 0 would be missed.
  const Bytes file = Concat(Bytes{0xEE}, Junk(3), kAvi);
  OpenedFile opened = OpenBytes(file.Vector(), 1);
  EXPECT_EQ(opened.hr, S_OK);
  EXPECT_EQ(opened.Avi().parsed.segmentTop, file.size());
  EXPECT_EQ(opened.Avi().parsed.startOffset, 1u);
}

TEST(OpenTopLevelWalk, JunkIsPassedOverWithoutReading) {
  const Bytes file = Concat(Junk(1 << 20), kAvi);
  OpenedFile opened = OpenBytes(file.Vector());
  ASSERT_EQ(opened.hr, S_OK);
  for (const refhost::ReadCall& call : opened.source->Calls()) {
    EXPECT_FALSE(call.position > 16 && call.position < (1u << 20)) << call.position;
  }
}

TEST(OpenTopLevelWalk, FailureReleasesTheSourceButKeepsTheAllocator) {
  OpenedFile file = OpenBytes(Chunk("LIST", Bytes().Zeros(8)).Vector());
  ASSERT_EQ(file.hr, E_FAIL);
  EXPECT_EQ(file.source->RefCount(), 1);
  EXPECT_EQ(file.allocator->RefCount(), 2);
  file.parser.Reset();
  EXPECT_EQ(file.allocator->RefCount(), 1);
}

TEST(OpenTopLevelWalk, SuccessHoldsSourceAndAllocatorUntilDestruction) {
  OpenedFile file = OpenBytes(kAvi.Vector());
  ASSERT_EQ(file.hr, S_OK);
  EXPECT_EQ(file.source->RefCount(), 2);
  EXPECT_EQ(file.allocator->RefCount(), 2);
  // The sink is not kept.
  EXPECT_EQ(file.sink->RefCount(), 1);
  file.parser.Reset();
  EXPECT_EQ(file.source->RefCount(), 1);
  EXPECT_EQ(file.allocator->RefCount(), 1);
}

TEST(OpenTopLevelWalk, NullSourceOrAllocatorIsRefusedBeforeAnything) {
  ComPtr<IContainerParser> parser = NewParser();
  static_cast<AviParser*>(parser.Get())->avoidSeeks = true;
  auto source = refhost::ScriptedByteSource::Create({});
  auto sink = refhost::RecordingSink::Create();
  auto allocator = refhost::RecordingAllocator::Create();
  EXPECT_EQ(parser->Open(nullptr, 0, sink.Get(), allocator.Get()), E_POINTER);
  EXPECT_EQ(parser->Open(source.Get(), 0, sink.Get(), nullptr), E_POINTER);
  EXPECT_EQ(sink->Count(), 0u);
  EXPECT_EQ(source->RefCount(), 1);
  EXPECT_EQ(allocator->RefCount(), 1);
}

TEST(OpenTopLevelWalk, AvoidSeeksRefusesToOpen) {
  OpenedFile file = OpenBytes(kAvi.Vector(), 0, [](OpenedFile& f) { f.Avi().avoidSeeks = true; });
  EXPECT_EQ(file.hr, E_FAIL);
  EXPECT_EQ(file.Messages(),
            std::vector<std::string>{"AVI: AVI Parser requires a seekable source."});
  EXPECT_EQ(file.source->RefCount(), 1);
  EXPECT_EQ(file.allocator->RefCount(), 1);
  EXPECT_EQ(file.source->CallCount(), 0u);
}

TEST(OpenTopLevelWalk, NullSinkChangesNoResult) {
  auto source = refhost::ScriptedByteSource::Create(Chunk("LIST", Bytes().Zeros(8)).Vector());
  auto allocator = refhost::RecordingAllocator::Create();
  ComPtr<IContainerParser> parser = NewParser();
  EXPECT_EQ(parser->Open(source.Get(), 0, nullptr, allocator.Get()), E_FAIL);
}

TEST(OpenTopLevelWalk, EveryByteSequenceEndsTheWalk) {
  // A RIFF whose size runs far past the data, ids that are almost right, sizes that wrap.
  const std::vector<Bytes> files = {
      Concat(kAvi, Bytes().Fcc("JUNK").Le32(0xFFFFFFFF)),
      Concat(kAvi, Bytes().Fcc("RIFF").Le32(0xFFFFFFFF).Fcc("AVIX")),
      Concat(RiffHeader("AVI ", 0xFFFFFFFF), kAvi),
      Bytes().Fcc("JUNK").Le32(0xFFFFFFF8).Fcc("JUNK"),
  };
  for (const Bytes& bytes : files) {
    OpenedFile file = OpenBytes(bytes.Vector());
    EXPECT_TRUE(file.hr == S_OK || file.hr == E_FAIL) << file.hr;
  }
}

}  // namespace
