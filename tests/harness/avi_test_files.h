// Small AVI files for the tests of opening and indexing, laid out from the fixture pieces,
// and views of what Open made of them: the index of a stream flattened into columns, and
// checks that a finished Open left the lock free and nothing allocated behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness/open_file.h"
#include "platform/heap_testing.h"
#include "support/avi_builder.h"

namespace avitest {

using fixture::Bytes;
using fixture::Chunk;
using Fcc = fixture::FourCC;

// A "vids" stream header: scale 1, rate 25.
inline fixture::StrhFields VideoHeader() { return fixture::StrhFields{}; }

// An "auds" stream header with the given sample size, scale and rate.
inline fixture::StrhFields AudioHeader(uint32_t sampleSize, uint32_t scale, uint32_t rate) {
  fixture::StrhFields h;
  h.type = "auds";
  h.sampleSize = sampleSize;
  h.scale = scale;
  h.rate = rate;
  return h;
}

inline fixture::StrhFields TextHeader() {
  fixture::StrhFields h;
  h.type = "txts";
  return h;
}

// LIST "strl": "strh" holding strh, "strf" holding strf, then whole chunks.
inline Bytes StreamList(const fixture::StrhFields& strh, const Bytes& strf,
                        const std::vector<Bytes>& extra = {}) {
  return fixture::Strl(fixture::Strh(strh), strf, {}, {}, extra);
}

inline Bytes VideoList(const std::vector<Bytes>& extra = {}) {
  return StreamList(VideoHeader(), fixture::BitmapInfoHeader(), extra);
}

// LIST "hdrl": an "avih" declaring `declared` streams, then the given lists and chunks.
inline Bytes HeaderList(uint32_t declared, const std::vector<Bytes>& body) {
  fixture::AvihFields avih;
  avih.streams = declared;
  return fixture::Container("LIST", "hdrl", Chunk("avih", fixture::Avih(avih)) + Bytes().Raw(body));
}

// RIFF "AVI " holding the given chunks.
inline Bytes Avi(const std::vector<Bytes>& body) {
  return fixture::Container("RIFF", "AVI ", Bytes().Raw(body));
}

// LIST "movi" holding whole chunks.
inline Bytes Movi(const std::vector<Bytes>& chunks) {
  return fixture::Container("LIST", "movi", Bytes().Raw(chunks));
}

// A payload chunk of n pattern bytes.
inline Bytes Payload(Fcc id, size_t n) { return Chunk(id, fixture::Pattern(n, id.value)); }

// A movi list with one chunk for each of streams 0 and 1, and a legacy index of both as
// keyframes; in a file of one stream the entry of stream 1 is passed over.
inline Bytes MoviAndIndex() {
  return Movi({Payload("00dc", 4), Payload("01dc", 4)}) +
         fixture::Idx1(
             {{"00dc", fixture::kAviifKeyframe, 4, 4}, {"01dc", fixture::kAviifKeyframe, 16, 4}});
}

// One video stream, the given chunks after its header list, then MoviAndIndex: it opens.
inline Bytes OneVideoFile(const std::vector<Bytes>& afterHeader = {},
                          const std::vector<Bytes>& afterIndex = {}) {
  return Avi({HeaderList(1, {VideoList()}), Bytes().Raw(afterHeader), MoviAndIndex(),
              Bytes().Raw(afterIndex)});
}

// The position of the first occurrence of the four characters at or after from; the test
// fails when there is none.
inline size_t Find(const Bytes& bytes, Fcc code, size_t from = 0) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (bytes.ReadFcc(i) == code) return i;
  }
  ADD_FAILURE() << code << " not found";
  return 0;
}

// Where the builder put each payload of a stream, and how long each is.
inline std::vector<uint64_t> PayloadPositions(const fixture::BuiltAvi& built, size_t stream) {
  std::vector<uint64_t> positions;
  for (const fixture::BuiltPacket& p : built.PacketsOf(stream)) {
    positions.push_back(p.payloadPosition);
  }
  return positions;
}
inline std::vector<uint32_t> PayloadLengths(const fixture::BuiltAvi& built, size_t stream) {
  std::vector<uint32_t> lengths;
  for (const fixture::BuiltPacket& p : built.PacketsOf(stream)) {
    lengths.push_back(static_cast<uint32_t>(p.payload.size()));
  }
  return lengths;
}

// --- Views of a stream's index after Open.

template <class Column>
auto IndexColumn(const AviParser& parser, uint32_t stream, Column column) {
  std::vector<decltype(column(uint64_t(), IndexEntry()))> values;
  if (stream >= parser.parsed.indexLists.Count()) return values;
  const IndexList& list = parser.parsed.indexLists[stream];
  for (uint32_t b = 0; b < list.BlockCount(); ++b) {
    for (uint32_t e = list.blocks[b].firstEntry; e < list.EntriesEnd(b); ++e) {
      values.push_back(column(list.BaseOffset(b), list.entries[e]));
    }
  }
  return values;
}

inline std::vector<uint32_t> StartUnits(const AviParser& parser, uint32_t stream) {
  return IndexColumn(parser, stream, [](uint64_t, const IndexEntry& e) { return e.startUnit; });
}
inline std::vector<uint32_t> Lengths(const AviParser& parser, uint32_t stream) {
  return IndexColumn(parser, stream, [](uint64_t, const IndexEntry& e) { return e.Length(); });
}
inline std::vector<bool> Keyframes(const AviParser& parser, uint32_t stream) {
  return IndexColumn(parser, stream, [](uint64_t, const IndexEntry& e) { return e.IsKeyframe(); });
}
// Where each payload lies in the source: the block's base plus the entry's offset.
inline std::vector<uint64_t> Positions(const AviParser& parser, uint32_t stream) {
  return IndexColumn(parser, stream,
                     [](uint64_t base, const IndexEntry& e) { return base + e.dataOffset; });
}
// The number of entries of each block.
inline std::vector<uint32_t> BlockSizes(const AviParser& parser, uint32_t stream) {
  std::vector<uint32_t> sizes;
  if (stream >= parser.parsed.indexLists.Count()) return sizes;
  const IndexList& list = parser.parsed.indexLists[stream];
  for (uint32_t b = 0; b < list.BlockCount(); ++b) sizes.push_back(list.BlockEntryCount(b));
  return sizes;
}
inline std::vector<uint32_t> EndUnits(const AviParser& parser, uint32_t stream) {
  std::vector<uint32_t> units;
  if (stream >= parser.parsed.indexLists.Count()) return units;
  const IndexList& list = parser.parsed.indexLists[stream];
  for (uint32_t b = 0; b < list.BlockCount(); ++b) units.push_back(list.EndUnit(b));
  return units;
}

// --- What Open leaves behind.

struct OpenOutcome {
  HRESULT hr = E_UNEXPECTED;
  std::vector<std::string> messages;
};

// Opens bytes on a fresh parser and releases it; the lock must be free once Open returns,
// and every block the parser allocated must be gone with it.
inline OpenOutcome OpenAndRelease(std::vector<uint8_t> bytes, uint64_t start = 0) {
  auto source = refhost::ScriptedByteSource::Create(std::move(bytes));
  auto sink = refhost::RecordingSink::Create();
  auto allocator = refhost::RecordingAllocator::Create();
  const long live = platform::LiveAllocations();
  OpenOutcome outcome;
  {
    ComPtr<IContainerParser> parser = NewParser();
    outcome.hr = parser->Open(source.Get(), start, sink.Get(), allocator.Get());
    EXPECT_TRUE(LockIsFree(*static_cast<AviParser*>(parser.Get())));
  }
  EXPECT_EQ(platform::LiveAllocations(), live) << "the parser left blocks behind";
  outcome.messages = sink->MessagesUtf8();
  return outcome;
}

// Opens the source again and again, with the nth allocation attempt of Open failing, alone or
// with every one after it, for n = 0, 1, 2, ... until an open makes no more than n attempts:
// that open met no failure and must succeed. Every other open may succeed with less (a
// dropped format or index entry) or fail; none may leave the lock held or a block behind.
inline void OpenWithEachAllocationFailing(IByteSource* source, uint64_t start = 0) {
  for (const bool andAfter : {false, true}) {
    for (long nth = 0;; ++nth) {
      SCOPED_TRACE(::testing::Message() << "allocation " << nth << (andAfter ? " on" : " alone"));
      auto sink = refhost::RecordingSink::Create();
      auto allocator = refhost::RecordingAllocator::Create();
      const long live = platform::LiveAllocations();
      ComPtr<IContainerParser> parser = NewParser();
      ASSERT_TRUE(parser);
      const long before = platform::AllocationAttempts();
      platform::FailAllocations(nth, andAfter);
      const HRESULT hr = parser->Open(source, start, sink.Get(), allocator.Get());
      platform::StopFailingAllocations();
      const bool metFailure = platform::AllocationAttempts() - before > nth;
      EXPECT_TRUE(LockIsFree(*static_cast<AviParser*>(parser.Get())));
      parser.Reset();
      EXPECT_EQ(platform::LiveAllocations(), live);
      if (!metFailure) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(sink->MessagesUtf8().empty());
        break;
      }
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_OUTOFMEMORY) << hr;
      // Memory short of an index entry can leave a stream without any.
      for (const std::string& message : sink->MessagesUtf8()) {
        EXPECT_EQ(message, "AVI: Stream has no index entries.");
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace avitest
