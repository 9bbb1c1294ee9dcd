// The writer of the repaired file, on plans made by hand over inputs the fixture builder lays
// out: the output must open in our parser (through the module, as a host loads it) with every
// kept chunk as a packet byte for byte and with the plan's key flags, carry the counts a
// player reads, pass the check without a warning, and be read by FFmpeg without one. OpenDML
// outputs are made with a RIFF limit of a few KiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filecheck/findings.h"
#include "format/chunk_id.h"
#include "format/fourcc.h"
#include "format/little_endian.h"
#include "refhost/com_object.h"
#include "refhost/memory_source.h"
#include "refhost/message_sink.h"
#include "refhost/module_loader.h"
#include "refhost/packet_allocator.h"
#include "refhost/scripted_source.h"
#include "repair/output_buffer.h"
#include "repair/output_layout.h"
#include "repair/repair.h"
#include "repair/writer.h"
#include "support/avi_builder.h"
#include "support/crc32.h"
#include "support/temp_file.h"

namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;

// --- The plan of an input, as MakePlan would make it for an intact file ---

// The top-level children of RIFF "AVI " up to "movi": the header list and what follows it.
void FindLists(const std::vector<uint8_t>& bytes, repair::Plan& plan) {
  uint64_t position = 12;
  while (position + 12 <= bytes.size()) {
    const uint32_t id = LoadLE32(bytes.data() + position);
    const uint32_t size = LoadLE32(bytes.data() + position + 4);
    const uint32_t type = LoadLE32(bytes.data() + position + 8);
    const uint64_t whole = 8 + uint64_t{size};
    if (id == kListId && type == kMoviList) return;
    if (id == kListId && type == kHeaderList) {
      plan.headerListPosition = position;
      plan.headerListSize = whole;
    } else {
      repair::ByteRange range;
      range.position = position;
      range.size = whole;
      plan.keptLists.push_back(range);
    }
    position += whole + size % 2;
  }
}

// Every packet of the built file kept, its flags as built, the stream lengths in chunks (or
// samples for a stream of fixed sample size).
repair::Plan PlanOf(const BuiltAvi& built, const std::vector<uint32_t>& sampleSizes = {}) {
  repair::Plan plan;
  plan.repairable = true;
  plan.inputSize = built.bytes.size();
  FindLists(built.Vector(), plan);
  std::map<uint16_t, uint64_t> units;
  for (const fixture::BuiltPacket& packet : built.packets) {
    repair::KeptChunk chunk;
    chunk.source = packet.headerPosition;
    chunk.size = static_cast<uint32_t>(packet.payload.size());
    chunk.id = packet.chunkId.value;
    chunk.stream = static_cast<uint16_t>(packet.stream);
    chunk.key = packet.keyframe;
    plan.chunks.push_back(chunk);
    const uint32_t sampleSize = packet.stream < sampleSizes.size() ? sampleSizes[packet.stream] : 0;
    units[chunk.stream] += sampleSize > 0 ? chunk.size / sampleSize : 1;
  }
  for (const auto& [stream, count] : units) {
    repair::StreamPlan s;
    s.stream = stream;
    s.lengthUnits = count;
    plan.streams.push_back(s);
  }
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(built.Vector());
  std::string error;
  EXPECT_TRUE(repair::ReadHeaderListBytes(source.Get(), plan, &error)) << error;
  return plan;
}

// --- Where the output goes ---

class MemoryOutput final : public repair::Output {
 public:
  bool Write(const void* data, size_t size, std::string* error) override {
    ++writes;
    if (failAtWrite && writes == *failAtWrite) {
      *error = "no space left on the device";
      return false;
    }
    const uint8_t* from = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), from, from + size);
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t writes = 0;
  std::optional<size_t> failAtWrite;
};

struct Written {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> bytes;
};

Written Write(const std::vector<uint8_t>& input, const repair::Plan& plan,
              uint64_t riffLimit = repair::kRiffLimit) {
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(input);
  MemoryOutput output;
  Written written;
  written.ok = repair::WriteRepaired(source.Get(), plan, riffLimit, output, &written.error);
  written.bytes = std::move(output.bytes);
  return written;
}

// --- What the parser delivers ---

struct Delivered {
  uint32_t crc = 0;
  uint32_t size = 0;
  bool key = false;
  int64_t start = 0;
  int64_t stop = 0;
};

struct Session {
  HRESULT openHr = E_FAIL;
  std::vector<std::string> messages;
  std::map<ULONG, std::vector<Delivered>> tracks;
};

const refhost::LoadedModule& Module() {
  static refhost::LoadedModule* module = [] {
    auto* loaded = new refhost::LoadedModule;
    if (!loaded->Load(refhost::ProgramFolder() + refhost::ModuleFileName())) {
      ADD_FAILURE() << loaded->Error();
    }
    return loaded;
  }();
  return *module;
}

Session OpenInParser(const std::vector<uint8_t>& file) {
  Session session;
  ComPtr<IContainerParser> parser;
  if (FAILED(Module().CreateParser(parser))) {
    ADD_FAILURE() << "no parser from the module";
    return session;
  }
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(file);
  ComPtr<refhost::RecordingSink> sink = refhost::RecordingSink::Create();
  ComPtr<refhost::RecordingAllocator> allocator = refhost::RecordingAllocator::Create();
  session.openHr = parser->Open(source.Get(), 0, sink.Get(), allocator.Get());
  session.messages = sink->MessagesUtf8();
  if (session.openHr != S_OK) return session;
  // Bounded: a parser that never ends is a failure, not a hang.
  for (size_t n = 0; n < 100000; ++n) {
    IPacketSample* sample = nullptr;
    if (parser->ReadPacket(0, &sample) != S_OK || !sample) {
      if (sample) sample->Release();
      break;
    }
    refhost::RecordedPacket* packet = refhost::RecordedPacket::From(sample);
    Delivered d;
    const std::vector<uint8_t> data = packet->Contents(sample->GetActualDataLength());
    d.crc = Crc32(data.data(), data.size());
    d.size = static_cast<uint32_t>(data.size());
    d.key = sample->IsSyncPoint() == S_OK;
    LONGLONG start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    d.start = start;
    d.stop = stop;
    session.tracks[packet->TrackIndex()].push_back(d);
    sample->Release();
  }
  return session;
}

// The packets the plan keeps, per stream, in order.
std::map<ULONG, std::vector<Delivered>> Expected(const std::vector<uint8_t>& input,
                                                 const repair::Plan& plan) {
  std::map<ULONG, std::vector<Delivered>> tracks;
  for (const repair::KeptChunk& chunk : plan.chunks) {
    if (!ParseStreamChunkId(chunk.id).IsMediaChunk()) continue;
    Delivered d;
    d.crc = Crc32(input.data() + chunk.source + 8, chunk.size);
    d.size = chunk.size;
    d.key = chunk.key;
    tracks[chunk.stream].push_back(d);
  }
  return tracks;
}

void ExpectSamePackets(const std::map<ULONG, std::vector<Delivered>>& expected,
                       const Session& session) {
  ASSERT_EQ(session.tracks.size(), expected.size());
  for (const auto& [track, packets] : expected) {
    const auto found = session.tracks.find(track);
    ASSERT_NE(found, session.tracks.end()) << "track " << track;
    ASSERT_EQ(found->second.size(), packets.size()) << "track " << track;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(found->second[i].crc, packets[i].crc) << "track " << track << " packet " << i;
      EXPECT_EQ(found->second[i].size, packets[i].size) << "track " << track << " packet " << i;
      EXPECT_EQ(found->second[i].key, packets[i].key) << "track " << track << " packet " << i;
    }
  }
}

// The check's findings of warning or error, as "code: text", with the parser's facts.
std::vector<std::string> CheckComplaints(const std::vector<uint8_t>& file, const Session& session,
                                         const std::vector<uint64_t>& trackTypes) {
  filecheck::ParserFacts facts;
  facts.openHr = session.openHr;
  facts.opened = session.openHr == S_OK;
  for (size_t t = 0; t < trackTypes.size(); ++t) {
    filecheck::TrackFacts track;
    track.type = trackTypes[t];
    const auto found = session.tracks.find(static_cast<ULONG>(t));
    if (found != session.tracks.end() && !found->second.empty()) {
      track.packets = found->second.size();
      track.firstStart = found->second.front().start;
      track.lastStop = found->second.back().stop;
    }
    facts.tracks.push_back(track);
  }
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(file);
  const filecheck::CheckResult result = filecheck::CheckFile(source.Get(), file.size(), 0, facts);
  std::vector<std::string> complaints;
  for (const filecheck::Finding& finding : result.findings) {
    if (finding.severity != filecheck::Severity::kInfo) {
      complaints.push_back(finding.code + ": " + finding.text);
    }
  }
  return complaints;
}

// --- A view of the output's structure ---

struct ChunkView {
  uint32_t id = 0;
  uint64_t position = 0;  // of the header
  uint32_t size = 0;
  uint32_t type = 0;  // of a LIST or RIFF
};

std::vector<ChunkView> Children(const std::vector<uint8_t>& bytes, uint64_t begin, uint64_t end) {
  std::vector<ChunkView> children;
  if (end > bytes.size()) end = bytes.size();
  for (uint64_t p = begin; p + 8 <= end;) {
    ChunkView c;
    c.id = LoadLE32(bytes.data() + p);
    c.size = LoadLE32(bytes.data() + p + 4);
    c.position = p;
    if ((c.id == kListId || c.id == kRiffId) && p + 12 <= end) {
      c.type = LoadLE32(bytes.data() + p + 8);
    }
    children.push_back(c);
    p += 8 + uint64_t{c.size} + c.size % 2;
  }
  return children;
}

std::vector<ChunkView> ChildrenOf(const std::vector<uint8_t>& bytes, const ChunkView& list) {
  const uint64_t end = list.position + 8 + list.size;
  return Children(bytes, list.position + 12, end < bytes.size() ? end : bytes.size());
}

const ChunkView* Find(const std::vector<ChunkView>& chunks, uint32_t id, uint32_t type = 0) {
  for (const ChunkView& c : chunks) {
    if (c.id == id && c.type == type) return &c;
  }
  return nullptr;
}

struct Counts {
  uint32_t avihFlags = 0;
  uint32_t avihTotalFrames = 0;
  std::vector<uint32_t> strhLengths;
  std::optional<uint32_t> dmlhTotalFrames;
  size_t indxChunks = 0;
};

Counts CountsOf(const std::vector<uint8_t>& bytes) {
  Counts counts;
  const std::vector<ChunkView> top = Children(bytes, 0, bytes.size());
  const std::vector<ChunkView> avi = ChildrenOf(bytes, top.at(0));
  const ChunkView* hdrl = Find(avi, kListId, kHeaderList);
  if (!hdrl) return counts;
  for (const ChunkView& c : ChildrenOf(bytes, *hdrl)) {
    if (c.id == kMainHeaderId) {
      counts.avihFlags = LoadLE32(bytes.data() + c.position + 8 + 12);
      counts.avihTotalFrames = LoadLE32(bytes.data() + c.position + 8 + 16);
    } else if (c.type == kStreamList) {
      for (const ChunkView& s : ChildrenOf(bytes, c)) {
        if (s.id == kStreamHeaderId)
          counts.strhLengths.push_back(LoadLE32(bytes.data() + s.position + 8 + 32));
        if (s.id == kOpenDmlIndexId) ++counts.indxChunks;
      }
    } else if (c.type == kOpenDmlList) {
      const std::vector<ChunkView> odml = ChildrenOf(bytes, c);
      const ChunkView* dmlh = Find(odml, FourCC("dmlh"));
      if (dmlh) counts.dmlhTotalFrames = LoadLE32(bytes.data() + dmlh->position + 8);
    }
  }
  return counts;
}

// --- Inputs ---

// An MPEG-4 video stream and PCM audio, packets of odd and even
// sizes, the video's keyframes every third frame.
AviFileBuilder TwoStreams(size_t frames) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream(FourCC("XVID"), 64, 48));
  builder.AddStream(fixture::PcmAudioStream(2, 8000, 16));
  for (size_t i = 0; i < frames; ++i) {
    builder.AddPacket(0, static_cast<uint32_t>(301 + 10 * i), i % 3 == 0);
    builder.AddPacket(1, 1280 + 4 * static_cast<uint32_t>(i % 2));
  }
  return builder;
}

const std::vector<uint32_t> kPcmSampleSize = {0, 4};
const std::vector<uint64_t> kVideoAudio = {1, 2};

// --- AVI 1.0 outputs ---

struct LegacyCase {
  const char* name;
  std::function<AviFileBuilder()> input;
  // Chunks of the built file left out of the plan (a torn chunk, a damaged run's victims).
  std::vector<size_t> dropped;
};

class LegacyOutput : public testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyOutput, OpensWithEveryKeptChunkAndItsCounts) {
  const BuiltAvi built = GetParam().input().Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  for (auto it = GetParam().dropped.rbegin(); it != GetParam().dropped.rend(); ++it) {
    plan.chunks.erase(plan.chunks.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  repair::SizeOutput(plan);
  const Written out = Write(built.Vector(), plan);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.bytes.size(), plan.outputSize);
  EXPECT_FALSE(plan.openDml);

  const Session session = OpenInParser(out.bytes);
  ASSERT_EQ(session.openHr, S_OK) << (session.messages.empty() ? "" : session.messages[0]);
  ExpectSamePackets(Expected(built.Vector(), plan), session);
  EXPECT_EQ(CheckComplaints(out.bytes, session, kVideoAudio), std::vector<std::string>{});

  uint32_t frames = 0;
  for (const repair::KeptChunk& c : plan.chunks) frames += c.stream == 0 ? 1 : 0;
  const Counts counts = CountsOf(out.bytes);
  EXPECT_NE(counts.avihFlags & MainHeader::kHasIndex, 0u);
  EXPECT_EQ(counts.avihTotalFrames, frames);
  ASSERT_EQ(counts.strhLengths.size(), 2u);
  EXPECT_EQ(counts.strhLengths[0], plan.streams[0].lengthUnits);
  EXPECT_EQ(counts.strhLengths[1], plan.streams[1].lengthUnits);
  // An index of the input names nothing here: no "indx" may stand in the output.
  EXPECT_EQ(counts.indxChunks, 0u);
  if (counts.dmlhTotalFrames) {
    EXPECT_EQ(*counts.dmlhTotalFrames, frames);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writer, LegacyOutput,
    testing::Values(LegacyCase{"intact_with_idx1", [] { return TwoStreams(12).WithIdx1(); }, {}},
                    LegacyCase{"no_index_counts_zero",
                               [] {
                                 AviFileBuilder b = TwoStreams(9);
                                 b.EditAvih([](fixture::AvihFields& f) {
                                   f.flags = 0;
                                   f.totalFrames = 0;
                                 });
                                 return b;
                               },
                               {}},
                    LegacyCase{"chunks_left_out", [] { return TwoStreams(10); }, {3, 4, 19}},
                    LegacyCase{"info_junk_and_odml_kept",
                               [] {
                                 AviFileBuilder b = TwoStreams(7);
                                 b.AddInfo("INAM", "a title").AddJunk(33).WithOdmlHeader();
                                 return b;
                               },
                               {}},
                    // An OpenDML input under 1 GiB: its indexes name places of the input; the
                    // output turns them into JUNK and writes an idx1.
                    LegacyCase{"opendml_input",
                               [] { return TwoStreams(8).WithOpenDmlIndex(4).WithOdmlHeader(); },
                               {}}),
    [](const testing::TestParamInfo<LegacyCase>& param) { return std::string(param.param.name); });

// The output holds the plan's ids and sizes and the chunks' data, whatever else the input
// holds around them: the writer copies chunks that lie back to back as one run and writes their
// headers and pad bytes over in place. Here the input's headers say other things, its pad bytes
// are not zero, and some chunks have a JUNK chunk before them, which breaks the runs; the
// output takes more than one of the writer's blocks, so runs meet their ends too.
TEST(Writer, ChunksCopiedInRunsComeOutAsTheirPlanSaysWhateverTheInputHoldsAroundThem) {
  const BuiltAvi built = TwoStreams(1200).Build();
  const repair::Plan plan = PlanOf(built, kPcmSampleSize);
  std::vector<uint8_t> odd(built.bytes.begin(), built.bytes.begin() + plan.chunks[0].source);
  repair::Plan moved = plan;
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const repair::KeptChunk& chunk = plan.chunks[i];
    if (i % 7 == 3) {
      const uint8_t junk[12] = {'J', 'U', 'N', 'K', 4, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
      odd.insert(odd.end(), std::begin(junk), std::end(junk));
    }
    moved.chunks[i].source = odd.size();
    const uint8_t header[8] = {'9', '9', 'x', 'x', 0xFF, 0xFF, 0xFF, 0x7F};
    odd.insert(odd.end(), std::begin(header), std::end(header));
    const auto data = built.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.source + 8);
    odd.insert(odd.end(), data, data + chunk.size);
    if (chunk.size % 2 != 0) odd.push_back(0xEE);
  }
  for (const uint64_t riffLimit : {repair::kRiffLimit, uint64_t{256} << 10}) {
    SCOPED_TRACE(riffLimit);
    const Written expected = Write(built.Vector(), plan, riffLimit);
    const Written out = Write(odd, moved, riffLimit);
    ASSERT_TRUE(expected.ok && out.ok) << expected.error << out.error;
    ASSERT_GT(out.bytes.size(), 2 * repair::OutputBuffer::kBlockSize);
    EXPECT_TRUE(out.bytes == expected.bytes);
  }
}

// An output that takes its time over each block and holds a copy of it meanwhile: a block the
// writer fills again while it is still being written, or a write begun before the last one
// ended, shows as bytes that changed under it.
class SlowOutput final : public repair::Output {
 public:
  bool Write(const void* data, size_t size, std::string*) override {
    if (busy_.exchange(true)) overlapped = true;
    const uint8_t* from = static_cast<const uint8_t*>(data);
    const std::vector<uint8_t> before(from, from + size);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!std::equal(before.begin(), before.end(), from)) changed = true;
    bytes.insert(bytes.end(), before.begin(), before.end());
    busy_ = false;
    return true;
  }
  std::vector<uint8_t> bytes;
  bool changed = false;
  bool overlapped = false;

 private:
  std::atomic<bool> busy_{false};
};

TEST(Writer, ABlockBeingWrittenIsLeftAloneUntilItsWriteEnds) {
  const BuiltAvi built = TwoStreams(1200).Build();
  const repair::Plan plan = PlanOf(built, kPcmSampleSize);
  const Written expected = Write(built.Vector(), plan);
  ASSERT_TRUE(expected.ok) << expected.error;
  ASSERT_GT(expected.bytes.size(), 2 * repair::OutputBuffer::kBlockSize);
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(built.Vector());
  SlowOutput output;
  std::string error;
  ASSERT_TRUE(repair::WriteRepaired(source.Get(), plan, output, &error)) << error;
  EXPECT_FALSE(output.changed);
  EXPECT_FALSE(output.overlapped);
  EXPECT_TRUE(output.bytes == expected.bytes);
}

TEST(Writer, KeptListsAndPaddingStandWhereTheParserExpectsThem) {
  AviFileBuilder builder = TwoStreams(3);
  builder.AddInfo("INAM", "odd");
  const BuiltAvi built = builder.Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  const Written out = Write(built.Vector(), plan);
  ASSERT_TRUE(out.ok) << out.error;

  const std::vector<ChunkView> top = Children(out.bytes, 0, out.bytes.size());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].size, out.bytes.size() - 8);
  const std::vector<ChunkView> avi = ChildrenOf(out.bytes, top[0]);
  ASSERT_EQ(avi.size(), 4u);
  EXPECT_EQ(avi[0].type, kHeaderList);
  EXPECT_EQ(avi[1].type, kInfoList);
  // The kept list byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin() + avi[1].position,
                                 out.bytes.begin() + avi[1].position + 8 + avi[1].size),
            std::vector<uint8_t>(
                built.bytes.begin() + plan.keptLists[0].position,
                built.bytes.begin() + plan.keptLists[0].position + plan.keptLists[0].size));
  EXPECT_EQ(avi[2].type, kMoviList);
  EXPECT_EQ(avi[3].id, kLegacyIndexId);

  // The first video frame is 301 bytes: its pad byte is zero and the next header follows it.
  const std::vector<ChunkView> movi = ChildrenOf(out.bytes, avi[2]);
  ASSERT_EQ(movi.size(), plan.chunks.size());
  EXPECT_EQ(movi[0].size, 301u);
  EXPECT_EQ(out.bytes[movi[0].position + 8 + 301], 0);
  EXPECT_EQ(movi[1].position, movi[0].position + 8 + 302);

  // idx1: offsets from the "movi" FourCC, the keyframe flag from the plan.
  ASSERT_EQ(avi[3].size, 16u * plan.chunks.size());
  const uint64_t moviFourCC = avi[2].position + 8;
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const uint8_t* entry = out.bytes.data() + avi[3].position + 8 + 16 * i;
    EXPECT_EQ(LoadLE32(entry), plan.chunks[i].id);
    EXPECT_EQ(LoadLE32(entry + 4), plan.chunks[i].key ? 0x10u : 0u) << i;
    EXPECT_EQ(LoadLE32(entry + 8), movi[i].position - moviFourCC) << i;
    EXPECT_EQ(LoadLE32(entry + 12), plan.chunks[i].size) << i;
  }
}

// --- OpenDML outputs, with RIFFs of a few KiB ---

constexpr uint64_t kSmallRiff = 8192;

struct RiffSummary {
  std::vector<ChunkView> riffs;
  size_t idx1Entries = 0;
  std::map<uint32_t, size_t> standardIndexes;  // by chunk id "ix##"
  std::map<uint32_t, size_t> riffsHolding;     // by stream: the RIFFs that hold its chunks
};

RiffSummary RiffsOf(const std::vector<uint8_t>& bytes) {
  RiffSummary summary;
  summary.riffs = Children(bytes, 0, bytes.size());
  for (const ChunkView& riff : summary.riffs) {
    for (const ChunkView& c : ChildrenOf(bytes, riff)) {
      if (c.id == kLegacyIndexId) summary.idx1Entries = c.size / 16;
      if (c.type != kMoviList) continue;
      std::map<uint32_t, bool> holds;
      for (const ChunkView& m : ChildrenOf(bytes, c)) {
        if ((m.id & 0xFFFF) == (FourCC("ix00") & 0xFFFF)) ++summary.standardIndexes[m.id];
        const StreamChunkId id = ParseStreamChunkId(m.id);
        if (id.IsMediaChunk()) holds[id.stream] = true;
      }
      for (const auto& held : holds) ++summary.riffsHolding[held.first];
    }
  }
  return summary;
}

TEST(WriterOpenDml, PastTheLimitAvixRiffsWithSuperAndStandardIndexes) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream(FourCC("XVID"), 64, 48));
  builder.AddStream(fixture::PcmAudioStream(2, 8000, 16));
  // A third stream, sparse: a frame every 8 of the first, on a time base 8 times slower.
  builder.AddStream(fixture::VideoStream(FourCC("HFYU"), 32, 32, 8, 25));
  for (size_t i = 0; i < 40; ++i) {
    builder.AddPacket(0, static_cast<uint32_t>(301 + 10 * i), i % 3 == 0);
    builder.AddPacket(1, 1280 + 4 * static_cast<uint32_t>(i % 2));
    if (i % 8 == 0) builder.AddPacket(2, 777);
  }
  const BuiltAvi built = builder.WithIdx1().Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  repair::SizeOutput(plan, kSmallRiff);
  const Written out = Write(built.Vector(), plan, kSmallRiff);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(plan.openDml);
  EXPECT_EQ(out.bytes.size(), plan.outputSize);

  const RiffSummary summary = RiffsOf(out.bytes);
  ASSERT_GE(summary.riffs.size(), 3u);
  EXPECT_EQ(summary.riffs[0].type, kAviForm);
  size_t firstRiffChunks = 0;
  for (size_t r = 0; r < summary.riffs.size(); ++r) {
    if (r > 0) {
      EXPECT_EQ(summary.riffs[r].type, kAvixForm);
    }
    EXPECT_LE(8 + uint64_t{summary.riffs[r].size}, kSmallRiff) << "RIFF " << r;
  }
  for (const ChunkView& c : ChildrenOf(out.bytes, summary.riffs[0])) {
    if (c.type == kMoviList) {
      for (const ChunkView& m : ChildrenOf(out.bytes, c)) {
        firstRiffChunks += ParseStreamChunkId(m.id).IsMediaChunk() ? 1 : 0;
      }
    }
  }
  // idx1 covers the first RIFF only, for AVI 1.0 readers.
  EXPECT_EQ(summary.idx1Entries, firstRiffChunks);
  EXPECT_LT(firstRiffChunks, plan.chunks.size());
  // One standard index per stream per RIFF that holds its chunks.
  ASSERT_EQ(summary.riffsHolding.size(), 3u);
  for (const auto& [stream, riffs] : summary.riffsHolding) {
    EXPECT_EQ(summary.standardIndexes.at(StandardIndexChunkId(stream)), riffs) << stream;
  }
  EXPECT_GE(summary.riffsHolding.at(0) + 1, summary.riffs.size());

  const Session session = OpenInParser(out.bytes);
  ASSERT_EQ(session.openHr, S_OK) << (session.messages.empty() ? "" : session.messages[0]);
  ExpectSamePackets(Expected(built.Vector(), plan), session);
  EXPECT_EQ(CheckComplaints(out.bytes, session, {1, 2, 1}), std::vector<std::string>{});

  const Counts counts = CountsOf(out.bytes);
  EXPECT_EQ(counts.indxChunks, 3u);
  ASSERT_TRUE(counts.dmlhTotalFrames);
  EXPECT_EQ(*counts.dmlhTotalFrames, 40u);  // the longest video stream, all RIFFs
  // avih counts the first RIFF's frames, as AVI 1.0 readers see the file.
  size_t firstRiffFrames = 0;
  for (size_t i = 0; i < firstRiffChunks; ++i) firstRiffFrames += plan.chunks[i].stream == 0;
  EXPECT_EQ(counts.avihTotalFrames, firstRiffFrames);
}

TEST(WriterOpenDml, RepairingTheOutputAgainGivesTheSameBytes) {
  const BuiltAvi built = TwoStreams(30).WithOdmlHeader().Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  const Written once = Write(built.Vector(), plan, kSmallRiff);
  ASSERT_TRUE(once.ok) << once.error;

  // The plan of the output: its header list and its chunks, in order, with their flags.
  repair::Plan again;
  FindLists(once.bytes, again);
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(once.bytes);
  std::string error;
  ASSERT_TRUE(repair::ReadHeaderListBytes(source.Get(), again, &error)) << error;
  size_t n = 0;
  for (const ChunkView& riff : Children(once.bytes, 0, once.bytes.size())) {
    for (const ChunkView& c : ChildrenOf(once.bytes, riff)) {
      if (c.type != kMoviList) continue;
      for (const ChunkView& m : ChildrenOf(once.bytes, c)) {
        if (!ParseStreamChunkId(m.id).IsMediaChunk()) continue;
        repair::KeptChunk chunk = plan.chunks.at(n++);
        chunk.source = m.position;
        again.chunks.push_back(chunk);
      }
    }
  }
  ASSERT_EQ(n, plan.chunks.size());
  again.streams = plan.streams;
  const Written twice = Write(once.bytes, again, kSmallRiff);
  ASSERT_TRUE(twice.ok) << twice.error;
  EXPECT_TRUE(twice.bytes == once.bytes);
}

// Past 4 GiB, without writing it: the layout of a plan of 1 MiB chunks of a 5 GiB input.
TEST(WriterOpenDml, PastFourGibOffsetsAreSixtyFourBitsAndEveryRiffStaysWithinItsLimit) {
  const BuiltAvi built = TwoStreams(1).Build();
  repair::Plan plan = PlanOf(built);
  plan.chunks.clear();
  const uint32_t size = 1u << 20;
  for (uint64_t i = 0; i < 5 * 1024; ++i) {
    plan.chunks.push_back({4096 + i * (size + 8), size, FourCC("00dc"), 0, i % 25 == 0});
  }
  const repair::OutputLayout layout = repair::LayOut(plan);
  ASSERT_EQ(layout.problem, "");
  EXPECT_TRUE(layout.openDml);
  EXPECT_GT(layout.size, uint64_t{5} << 30);
  ASSERT_GE(layout.riffs.size(), 5u);
  uint64_t chunks = 0;
  for (const repair::RiffAt& riff : layout.riffs) {
    EXPECT_LE(riff.size, repair::kRiffLimit);
    chunks += riff.endChunk - riff.firstChunk;
    ASSERT_EQ(riff.indexes.size(), 1u);
    EXPECT_EQ(riff.indexes[0].entries, riff.endChunk - riff.firstChunk);
  }
  EXPECT_EQ(chunks, plan.chunks.size());
  EXPECT_GT(layout.riffs.back().indexes[0].position, uint64_t{4} << 30);
  EXPECT_EQ(layout.riffs.back().position + layout.riffs.back().size, layout.size);

  repair::Plan sized = plan;
  repair::SizeOutput(sized);
  EXPECT_EQ(sized.outputSize, layout.size);
}

// Progress: now and then, never backwards, and last the whole output.
TEST(Writer, ProgressAscendsToTheOutputSize) {
  const BuiltAvi built = TwoStreams(20).Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  repair::SizeOutput(plan);
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(built.Vector());
  MemoryOutput output;
  std::string error;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  ASSERT_TRUE(repair::WriteRepaired(
      source.Get(), plan, output, &error,
      [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); }))
      << error;
  ASSERT_FALSE(calls.empty());
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back(), std::make_pair(plan.outputSize, plan.outputSize));
}

// A palette change ("00pc") is kept in "movi" and named in idx1 as taking no time, but no
// standard index names it: the parser would deliver it as a frame.
TEST(WriterOpenDml, PaletteChangesStayOutOfTheStandardIndexes) {
  AviFileBuilder builder = TwoStreams(30);
  builder.AddMoviChunk(fixture::Chunk("00pc", fixture::Pattern(12, 9)));
  for (size_t i = 0; i < 30; ++i) builder.AddPacket(0, 333, i % 5 == 0).AddPacket(1, 1280);
  const BuiltAvi built = builder.Build();
  repair::Plan plan = PlanOf(built, kPcmSampleSize);
  // The palette change, in file order among the packets.
  const uint64_t moviEnd = built.packets.back().headerPosition;
  uint64_t pc = 0;
  for (uint64_t p = built.moviPositions[0]; p + 4 <= moviEnd; ++p) {
    if (LoadLE32(built.bytes.data() + p) == FourCC("00pc")) pc = p;
  }
  ASSERT_NE(pc, 0u);
  size_t at = 0;
  while (plan.chunks[at].source < pc) ++at;
  plan.chunks.insert(plan.chunks.begin() + static_cast<std::ptrdiff_t>(at),
                     repair::KeptChunk{pc, 12, FourCC("00pc"), 0, false});

  for (uint64_t limit : {repair::kRiffLimit, kSmallRiff}) {
    const Written out = Write(built.Vector(), plan, limit);
    ASSERT_TRUE(out.ok) << out.error;
    const Session session = OpenInParser(out.bytes);
    ASSERT_EQ(session.openHr, S_OK);
    ExpectSamePackets(Expected(built.Vector(), plan), session);
    // On an OpenDML output the check counts the palette change as a chunk no index names
    // ("unindexed"), which no OpenDML index can do without the parser delivering it.
    if (limit == repair::kRiffLimit) {
      EXPECT_EQ(CheckComplaints(out.bytes, session, kVideoAudio), std::vector<std::string>{});
    }
    const std::vector<ChunkView> first = ChildrenOf(out.bytes, Children(out.bytes, 0, 12).at(0));
    const ChunkView* idx1 = Find(first, kLegacyIndexId);
    ASSERT_NE(idx1, nullptr);
    bool named = false;
    for (uint64_t e = idx1->position + 8; e < idx1->position + 8 + idx1->size; e += 16) {
      if (LoadLE32(out.bytes.data() + e) != FourCC("00pc")) continue;
      named = true;
      EXPECT_EQ(LoadLE32(out.bytes.data() + e + 4), 0x100u);  // AVIIF_NO_TIME
    }
    EXPECT_TRUE(named || limit == kSmallRiff);
  }
}

// A real output past 4 GiB, written in a few seconds: the input is the built file's header
// list and then zeros, and the output keeps only the bytes of the windows a test reads.
class SparseSource final : public refhost::ComObject<IByteSource, IID_IByteSource> {
 public:
  static ComPtr<SparseSource> Create(std::vector<uint8_t> head, uint64_t size) {
    ComPtr<SparseSource> source;
    source.Attach(new SparseSource(std::move(head), size));
    return source;
  }
  HRESULT STDMETHODCALLTYPE ReadAt(ULONGLONG position, void* destination, ULONG* length) override {
    if (!destination || position >= size_) {
      *length = 0;
      return S_OK;
    }
    if (*length > size_ - position) *length = static_cast<ULONG>(size_ - position);
    uint8_t* to = static_cast<uint8_t*>(destination);
    std::memset(to, 0, *length);
    for (uint64_t i = position; i < head_.size() && i - position < *length; ++i) {
      to[i - position] = head_[i];
    }
    return S_OK;
  }

 private:
  SparseSource(std::vector<uint8_t> head, uint64_t size) : head_(std::move(head)), size_(size) {}
  const std::vector<uint8_t> head_;
  const uint64_t size_;
};

class WindowOutput final : public repair::Output {
 public:
  void Keep(uint64_t position, uint64_t size) {
    std::vector<uint8_t>& window = windows_[position];
    if (window.size() < size) window.resize(size);
  }
  bool Write(const void* data, size_t size, std::string*) override {
    const uint8_t* from = static_cast<const uint8_t*>(data);
    for (auto& [start, bytes] : windows_) {
      const uint64_t end = start + bytes.size();
      const uint64_t lo = std::max<uint64_t>(start, written_);
      const uint64_t hi = std::min<uint64_t>(end, written_ + size);
      for (uint64_t p = lo; p < hi; ++p) bytes[p - start] = from[p - written_];
    }
    written_ += size;
    return true;
  }
  const std::vector<uint8_t>& At(uint64_t position) const { return windows_.at(position); }
  uint64_t Written() const { return written_; }

 private:
  std::map<uint64_t, std::vector<uint8_t>> windows_;
  uint64_t written_ = 0;
};

TEST(WriterOpenDml, AFiveGibOutputNamesItsChunksWithSixtyFourBitOffsets) {
  const BuiltAvi built = TwoStreams(1).Build();
  repair::Plan plan = PlanOf(built);
  plan.chunks.clear();
  plan.streams.resize(1);
  const uint32_t size = 1u << 20;
  const uint64_t first = 1u << 16;  // past the built file: zeros
  const uint64_t count = 5 * 1024 + 3;
  for (uint64_t i = 0; i < count; ++i) {
    plan.chunks.push_back({first + i * (size + 8), size, FourCC("00dc"), 0, i % 25 == 0});
  }
  plan.streams[0].lengthUnits = count;
  repair::SizeOutput(plan);
  const repair::OutputLayout layout = repair::LayOut(plan);
  ASSERT_TRUE(plan.openDml);
  ASSERT_GT(plan.outputSize, uint64_t{5} << 30);

  WindowOutput output;
  output.Keep(0, 1u << 16);
  for (const repair::RiffAt& riff : layout.riffs) {
    output.Keep(riff.position, 12);
    output.Keep(riff.moviPosition + 12, 8);  // the RIFF's first chunk header
    for (const repair::StandardIndexAt& index : riff.indexes) {
      output.Keep(index.position, index.ChunkSize());
    }
  }
  ComPtr<SparseSource> source =
      SparseSource::Create(built.Vector(), first + count * (uint64_t{size} + 8));
  std::string error;
  ASSERT_TRUE(repair::WriteRepaired(source.Get(), plan, output, &error)) << error;
  EXPECT_EQ(output.Written(), plan.outputSize);

  // The super index in the first strl, read from the output's own bytes.
  const std::vector<uint8_t>& head = output.At(0);
  const std::vector<ChunkView> avi = ChildrenOf(head, Children(head, 0, head.size()).at(0));
  const ChunkView* hdrl = Find(avi, kListId, kHeaderList);
  ASSERT_NE(hdrl, nullptr);
  const std::vector<ChunkView> lists = ChildrenOf(head, *hdrl);
  const ChunkView* strl = Find(lists, kListId, kStreamList);
  ASSERT_NE(strl, nullptr);
  const std::vector<ChunkView> strlChunks = ChildrenOf(head, *strl);
  const ChunkView* indx = Find(strlChunks, kOpenDmlIndexId);
  ASSERT_NE(indx, nullptr);
  const uint8_t* super = head.data() + indx->position + 8;
  const uint32_t entries = LoadLE32(super + 4);
  ASSERT_EQ(entries, layout.riffs.size());
  ASSERT_GE(entries, 5u);
  uint64_t frames = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    const repair::RiffAt& riff = layout.riffs[e];
    const uint8_t* entry = super + 24 + 16 * e;
    const uint64_t ixAt = LoadLE64(entry);
    ASSERT_EQ(ixAt, riff.indexes.at(0).position) << e;
    const std::vector<uint8_t>& ix = output.At(ixAt);
    EXPECT_EQ(LoadLE32(ix.data()), FourCC("ix00"));
    EXPECT_EQ(LoadLE32(entry + 8), ix.size());
    const uint64_t base = LoadLE64(ix.data() + 8 + 12);
    const uint32_t n = LoadLE32(ix.data() + 8 + 4);
    EXPECT_EQ(LoadLE32(entry + 12), n);  // the duration, in frames
    frames += n;
    // Its first entry names the RIFF's first chunk, whose header the output holds there.
    const uint64_t data = base + LoadLE32(ix.data() + 32);
    EXPECT_EQ(data - 8, riff.moviPosition + 12) << e;
    const std::vector<uint8_t>& header = output.At(riff.moviPosition + 12);
    EXPECT_EQ(LoadLE32(header.data()), FourCC("00dc"));
    EXPECT_EQ(LoadLE32(header.data() + 4), size);
    const std::vector<uint8_t>& riffHeader = output.At(riff.position);
    EXPECT_EQ(LoadLE32(riffHeader.data()), kRiffId);
    EXPECT_EQ(LoadLE32(riffHeader.data() + 4), riff.size - 8);
    EXPECT_EQ(LoadLE32(riffHeader.data() + 8), e == 0 ? kAviForm : kAvixForm);
  }
  EXPECT_EQ(frames, count);
  EXPECT_GT(layout.riffs.back().position, uint64_t{4} << 30);
}

// The same plan gives the same bytes on both targets: the CRC of two outputs, as the Linux
// build wrote them, must come out of the Windows build too (no time, no uninitialised byte).
TEST(Writer, TheSameBytesOnEveryTarget) {
  const BuiltAvi built = TwoStreams(30).WithOdmlHeader().Build();
  const repair::Plan plan = PlanOf(built, kPcmSampleSize);
  const Written avi10 = Write(built.Vector(), plan);
  const Written openDml = Write(built.Vector(), plan, kSmallRiff);
  ASSERT_TRUE(avi10.ok && openDml.ok);
  EXPECT_EQ(Crc32(avi10.bytes.data(), avi10.bytes.size()), 2748812767u);
  EXPECT_EQ(Crc32(openDml.bytes.data(), openDml.bytes.size()), 1633551995u);
}

// --- Damaged inputs through the whole repair: the output is what the parser walks ---

// The plan MakePlan makes of bytes, written; false when there is none.
bool RepairOf(const fixture::Bytes& bytes, Written& out) {
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(bytes.Vector());
  const repair::Plan plan = repair::MakePlan(source.Get(), bytes.size());
  EXPECT_TRUE(plan.repairable) << plan.whyNot;
  if (!plan.repairable) return false;
  out = Write(bytes.Vector(), plan);
  EXPECT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.bytes.size(), plan.outputSize);
  return out.ok;
}

// Where the first "hdrl" of a built file ends: what the builder puts next (INFO, JUNK, "movi").
size_t AfterHeaderList(const fixture::Bytes& bytes) { return 12 + 8 + bytes.ReadLe32(16); }

// Video of a codec no rule knows (its first chunk the keyframe) and PCM audio.
AviFileBuilder Recording() {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream(FourCC("ZZZZ"), 64, 48));
  builder.AddStream(fixture::PcmAudioStream(2, 8000, 16));
  return builder;
}

fixture::Bytes Frames(AviFileBuilder builder, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i) builder.AddPacket(0, 201 + i).AddPacket(1, 400);
  return builder.Build().bytes;
}

// The "strh" of stream list n renamed: the list is no stream to the parser.
fixture::Bytes WithoutStreamHeader(fixture::Bytes bytes, size_t n) {
  size_t seen = 0;
  for (size_t at = 12; at + 4 < bytes.size(); ++at) {
    if (bytes.ReadFcc(at) != fixture::FourCC("strh") || seen++ != n) continue;
    bytes.PatchFcc(at, "strr");
    break;
  }
  return bytes;
}

struct WalkedCase {
  const char* name;
  std::function<fixture::Bytes()> input;
  std::vector<uint64_t> trackTypes;  // of the output: 1 video, 2 audio
  size_t tracksWithPackets;          // an empty stand-in chunk gives no packet
};

const WalkedCase kWalkedCases[] = {
    // A chunk between the header list and "movi" whose size runs past its RIFF, the data in an
    // AVIX RIFF after it: a copy of it would send the parser's walk past the output's "movi".
    {"ListPastItsRiffBeforeTheData",
     [] {
       AviFileBuilder builder = Recording();
       builder.AddJunk(30);
       builder.AddPacket(0, 101).AddPacket(1, 400);
       builder.StartSegment();
       for (uint32_t i = 0; i < 4; ++i) builder.AddPacket(0, 200 + i).AddPacket(1, 400);
       fixture::Bytes bytes = builder.Build().bytes;
       bytes.PatchLe32(AfterHeaderList(bytes) + 4, 0xF70008F2u);
       return bytes;
     },
     {1, 2},
     2},
    // A second header list: the parser would count its streams again.
    {"SecondHeaderList",
     [] {
       const fixture::Bytes built = Frames(Recording(), 4);
       const size_t after = AfterHeaderList(built);
       fixture::Bytes bytes = fixture::Concat(built.Slice(0, after), built.Slice(12, after - 12),
                                              built.Slice(after, built.size() - after));
       bytes.PatchLe32(4, static_cast<uint32_t>(bytes.size() - 8));
       return bytes;
     },
     {1, 2},
     2},
    // A stream list whose "strh" lost its id: no stream to the parser, which takes the other
    // one; the check must not ask index entries of it.
    {"StreamListWithoutItsHeader",
     [] { return WithoutStreamHeader(Frames(Recording(), 4), 1); },
     {1},
     1},
    // The same of the first list: the parser numbers the audio stream 0, and so must the
    // output's chunk ids and stream lists.
    {"FirstStreamListWithoutItsHeader",
     [] { return WithoutStreamHeader(Frames(Recording(), 4), 0); },
     {2},
     1},
    // The audio stream holds only chunks the parser indexes no entry of ("01tx"): the empty
    // chunk that stands in for a stream without entries is its too.
    {"StreamWithOnlyChunksTheParserDoesNotIndex",
     [] {
       AviFileBuilder builder = Recording();
       for (uint32_t i = 0; i < 3; ++i) {
         builder.AddPacket(0, 201 + i);
         builder.AddMoviChunk(fixture::Chunk("01tx", fixture::Pattern(40, i)));
       }
       return builder.Build().bytes;
     },
     {1, 2},
     1},
};

class RepairedWalk : public testing::TestWithParam<WalkedCase> {};

TEST_P(RepairedWalk, OpensPassesTheCheckAndRepairsToItself) {
  Written out;
  ASSERT_TRUE(RepairOf(GetParam().input(), out));
  const Session session = OpenInParser(out.bytes);
  ASSERT_EQ(session.openHr, S_OK) << (session.messages.empty() ? "" : session.messages[0]);
  EXPECT_EQ(session.tracks.size(), GetParam().tracksWithPackets);
  EXPECT_EQ(CheckComplaints(out.bytes, session, GetParam().trackTypes), std::vector<std::string>{});
  Written again;
  ASSERT_TRUE(RepairOf(fixture::Bytes(out.bytes), again));
  EXPECT_EQ(again.bytes, out.bytes);
}

INSTANTIATE_TEST_SUITE_P(Writer, RepairedWalk, testing::ValuesIn(kWalkedCases),
                         [](const testing::TestParamInfo<WalkedCase>& param) {
                           return std::string(param.param.name);
                         });

// --- Failures: false and a reason, never a partial success ---

TEST(WriterFailure, AFailingOutputWriteEndsWithItsReason) {
  const BuiltAvi built = TwoStreams(1200).Build();  // over two of the writer's blocks
  const repair::Plan plan = PlanOf(built, kPcmSampleSize);
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(built.Vector());
  for (size_t failAt : {1u, 2u}) {
    MemoryOutput output;
    output.failAtWrite = failAt;
    std::string error;
    EXPECT_FALSE(repair::WriteRepaired(source.Get(), plan, output, &error));
    EXPECT_EQ(error, "no space left on the device");
    EXPECT_EQ(output.writes, failAt);
  }
}

TEST(WriterFailure, ASourceThatEndsOrFailsEndsWithTheReason) {
  const BuiltAvi built = TwoStreams(6).Build();
  const repair::Plan plan = PlanOf(built, kPcmSampleSize);
  const repair::KeptChunk& last = plan.chunks.back();
  {
    // The input lost its last chunk since it was planned.
    std::vector<uint8_t> cut(built.bytes.begin(), built.bytes.begin() + last.source + 20);
    const Written out = Write(cut, plan);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, "the input ends at byte " + std::to_string(last.source + 20) +
                             ", inside the chunk at byte " + std::to_string(last.source) +
                             " that the plan keeps: the file is shorter than when it was planned");
  }
  {
    ComPtr<refhost::ScriptedByteSource> source =
        refhost::ScriptedByteSource::Create(built.Vector());
    source->FailAtCall(0, E_FAIL);
    MemoryOutput output;
    std::string error;
    EXPECT_FALSE(repair::WriteRepaired(source.Get(), plan, output, &error));
    EXPECT_NE(error.find("failed (0x80004005)"), std::string::npos) << error;
  }
  {
    // A read that fails past the first block, after reads that did not: the chunks of a run
    // are read at once, so an input over several blocks takes this many reads.
    const BuiltAvi large = TwoStreams(1200).Build();
    const repair::Plan largePlan = PlanOf(large, kPcmSampleSize);
    ComPtr<refhost::ScriptedByteSource> source =
        refhost::ScriptedByteSource::Create(large.Vector());
    source->FailAtCall(3, E_FAIL);
    MemoryOutput output;
    std::string error;
    EXPECT_FALSE(repair::WriteRepaired(source.Get(), largePlan, output, &error));
    EXPECT_NE(error.find("failed (0x80004005)"), std::string::npos) << error;
    EXPECT_EQ(source->CallCount(), 4u);
    EXPECT_GE(output.writes, 1u);
  }
}

TEST(WriterFailure, AWriteThatFailsBeforeAFailedReadIsTheReasonTold) {
  // The first block's write fails while the input's read for a later block fails too: the
  // write came first in the output, so its reason is the one told, however the two overlap.
  const BuiltAvi large = TwoStreams(1200).Build();
  const repair::Plan plan = PlanOf(large, kPcmSampleSize);
  ComPtr<refhost::ScriptedByteSource> source = refhost::ScriptedByteSource::Create(large.Vector());
  source->FailAtCall(3, E_FAIL);
  MemoryOutput output;
  output.failAtWrite = 1;
  std::string error;
  EXPECT_FALSE(repair::WriteRepaired(source.Get(), plan, output, &error));
  EXPECT_EQ(error, "no space left on the device");
  EXPECT_EQ(output.writes, 1u);
  EXPECT_TRUE(output.bytes.empty());
}

TEST(WriterFailure, APlanWithoutItsHeaderListBytesIsRefused) {
  const BuiltAvi built = TwoStreams(2).Build();
  repair::Plan plan = PlanOf(built);
  plan.headerList.clear();
  const Written out = Write(built.Vector(), plan);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("header list"), std::string::npos) << out.error;
}

// Both indexes keep a flag in a size's top bit: a chunk of 2 GiB cannot be named, and the
// writer says so before writing anything.
TEST(WriterFailure, AChunkNoIndexCanNameIsRefusedBeforeAnyWrite) {
  const BuiltAvi built = TwoStreams(2).Build();
  repair::Plan plan = PlanOf(built);
  plan.chunks.push_back({built.bytes.size(), 0x80000000u, FourCC("00dc"), 0, true});
  repair::SizeOutput(plan);
  EXPECT_EQ(plan.outputSize, 0u);
  ComPtr<refhost::MemoryByteSource> source = refhost::MemoryByteSource::Create(built.Vector());
  MemoryOutput output;
  std::string error;
  EXPECT_FALSE(repair::WriteRepaired(source.Get(), plan, output, &error));
  EXPECT_EQ(error, "cannot write the repaired file: the chunk at byte " +
                       std::to_string(built.bytes.size()) +
                       " is 2 GiB or larger: no AVI index can name it");
  EXPECT_EQ(output.writes, 0u);
}

// --- FFmpeg, as an independent reader ---

#ifndef _WIN32
std::string RunFfmpeg(const std::string& path) {
  const std::string log = path + ".log";
  const std::string command =
      "ffmpeg -nostdin -v warning -i '" + path + "' -c copy -f null - 2>'" + log + "' >/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(log.c_str());
  return std::to_string(status) + ":" + text;
}

// Payloads FFmpeg takes as they are: uncompressed frames of their exact size, and 8-bit mono
// PCM in chunks of odd sizes, its channel named (WAVEFORMATEXTENSIBLE) so none is guessed.
BuiltAvi FfmpegReadable(size_t frames) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream(fixture::FourCC(0u), 8, 8));
  fixture::WaveFormatFields pcm = fixture::Pcm(1, 8000, 8);
  pcm.formatTag = kWaveFormatExtensible;
  pcm.extra = fixture::Bytes()
                  .Le16(8)  // wValidBitsPerSample
                  .Le32(4)  // SPEAKER_FRONT_CENTER
                  .Raw(fixture::Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                      0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});  // PCM
  builder.AddStream(fixture::AudioStream(pcm, 1, 8000, 1));
  for (size_t i = 0; i < frames; ++i) {
    builder.AddPacket(0, 8 * 8 * 3);
    builder.AddPacket(1, 319 + 2 * static_cast<uint32_t>(i % 2));
  }
  return builder.Build();
}

TEST(WriterFfmpeg, ReadsAvi10AndOpenDmlOutputsWithoutAWarning) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const BuiltAvi built = FfmpegReadable(40);
  repair::Plan plan = PlanOf(built, {0, 1});
  for (uint64_t limit : {repair::kRiffLimit, kSmallRiff}) {
    const Written out = Write(built.Vector(), plan, limit);
    ASSERT_TRUE(out.ok) << out.error;
    TempFile file(out.bytes);
    EXPECT_EQ(RunFfmpeg(file.Path()), "0:") << "RIFF limit " << limit;
  }
}
#endif

}  // namespace
