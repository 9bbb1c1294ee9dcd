// aviprobe --check's payload checks: byte fixtures of each kind of damage inside a chunk, with
// the one "payload" finding each must give, and the near misses that must give none; FFmpeg's
// files damaged the way bit rot damages them; --check=structure, which reads no payload.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "support/temp_file.h"
#include "support/test_media.h"

namespace probe_test {
namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;

// A JPEG frame as a decoder wants it: the start marker, entropy-coded bytes, the end marker.
Bytes JpegFrame(size_t size, uint32_t seed) {
  return Bytes{0xFF, 0xD8} + fixture::Pattern(size - 4, seed) + Bytes{0xFF, 0xD9};
}

// Frames of 'MJPG' 32 x 16, frame 2 replaced by damaged.
BuiltAvi MjpegFile(const Bytes& damaged) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (uint32_t frame = 0; frame < 5; ++frame) {
    builder.AddPacket(0, frame == 2 ? damaged : JpegFrame(300, frame));
  }
  return builder.WithIdx1().Build();
}

// An MPEG-1 layer III frame header (128 kbit/s, 44100 Hz), then filler that holds no sync.
Bytes Mp3Frame(size_t size) { return Bytes{0xFF, 0xFB, 0x90, 0x64}.Fill(size - 4, 0x55); }

// MP3 audio, five chunks, chunk 2 replaced by damaged.
BuiltAvi Mp3File(const std::vector<Bytes>& chunks) {
  AviFileBuilder builder;
  builder.AddStream(fixture::AudioStream(fixture::Mp3(1), 1152, 44100));
  for (const Bytes& chunk : chunks) builder.AddPacket(0, chunk);
  return builder.WithIdx1().Build();
}

// One frame in each chunk, as FFmpeg writes MP3: a header at every chunk's start.
std::vector<Bytes> FramedMp3(const Bytes& damaged) {
  std::vector<Bytes> chunks(5, Mp3Frame(417));
  chunks[2] = damaged;
  return chunks;
}

// Frames that span chunks: each chunk of 3000 bytes after the first holds a header 1000
// bytes in.
std::vector<Bytes> SpanningMp3(const Bytes& damaged) {
  std::vector<Bytes> chunks(5, Bytes().Fill(1000, 0x55) + Mp3Frame(2000));
  chunks[0] = Mp3Frame(2000) + Bytes().Fill(1000, 0x55);  // the stream starts on a frame
  chunks[2] = damaged;
  return chunks;
}

// The first DIF block's header of a DV frame: a header section, sequence 0, block 0, and the
// 50 Hz flag of a PAL frame.
Bytes DvFrame(uint32_t size, const Bytes& head = {0x1F, 0x07, 0x00, 0xBF}) {
  return head + Bytes().Fill(size - head.size(), 0x3C);
}

// Three frames of 'dvsd', frame 2 replaced by damaged.
BuiltAvi DvFile(const Bytes& damaged, const Bytes& clean = DvFrame(144000)) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("dvsd", 720, 576));
  for (uint32_t frame = 0; frame < 3; ++frame) builder.AddPacket(0, frame == 2 ? damaged : clean);
  return builder.WithIdx1().Build();
}

struct Case {
  std::string name;
  BuiltAvi built;
  // The finding's counts beyond chunks 1 and first_chunk 2; empty: no finding at all.
  Json counts;
};

std::vector<Case> Cases() {
  const Bytes zeros4096 = Bytes().Zeros(4096);
  Bytes jpegPadded = JpegFrame(300, 7);
  jpegPadded.Zeros(5000);
  std::vector<Case> all = {
      {"zeros_inside_a_jpeg_frame",
       MjpegFile(Bytes{0xFF, 0xD8} + fixture::Pattern(100, 7) + zeros4096 +
                 fixture::Pattern(100, 8) + Bytes{0xFF, 0xD9}),
       {{"zero_runs", 1}}},
      // The check reads a frame a block of 64 KiB at a time: the run goes on into the next.
      {"zeros_across_a_block_boundary",
       MjpegFile(Bytes{0xFF, 0xD8} + fixture::Pattern(63000, 7) + Bytes().Zeros(5000) +
                 fixture::Pattern(2000, 8) + Bytes{0xFF, 0xD9}),
       {{"zero_runs", 1}}},
      {"zeros_one_short_of_a_run",
       MjpegFile(Bytes{0xFF, 0xD8} + fixture::Pattern(100, 7) + Bytes().Zeros(4095) +
                 fixture::Pattern(100, 8) + Bytes{0xFF, 0xD9}),
       nullptr},
      // Padding after the end marker: neither a run inside the chunk nor a missing marker.
      {"jpeg_frame_padded_with_zeros_after_its_end", MjpegFile(jpegPadded), nullptr},
      {"jpeg_frame_without_its_start_marker",
       MjpegFile(fixture::Pattern(298, 7) + Bytes{0xFF, 0xD9}),
       {{"no_start_marker", 1}}},
      {"jpeg_frame_without_its_end_marker",
       MjpegFile(Bytes{0xFF, 0xD8} + fixture::Pattern(298, 7)),
       {{"no_end_marker", 1}}},
      // Its end lies past the block that its start was read in.
      {"jpeg_frame_longer_than_a_block_without_its_end_marker",
       MjpegFile(Bytes{0xFF, 0xD8} + fixture::Pattern(70000, 7)),
       {{"no_end_marker", 1}}},
      {"jpeg_frame_zeroed_at_its_start_over_4096_bytes",
       MjpegFile(zeros4096 + JpegFrame(300, 7)),
       {{"zero_runs", 1}, {"no_start_marker", 1}}},
      {"mp3_frame_chunk_without_a_header",
       Mp3File(FramedMp3(Bytes().Fill(417, 0x55))),
       {{"no_frame_sync", 1}}},
      {"mp3_spanning_chunk_without_a_header",
       Mp3File(SpanningMp3(Bytes().Fill(3000, 0x55))),
       {{"no_frame_sync", 1}}},
      // Shorter than the longest frame: a frame that began in the chunk before may fill it.
      {"mp3_spanning_chunk_shorter_than_a_frame", Mp3File(SpanningMp3(Bytes().Fill(2000, 0x55))),
       nullptr},
      {"dv_frame_header_zeroed", DvFile(DvFrame(144000, Bytes().Zeros(8))), {{"bad_dv_header", 1}}},
      {"dv_frame_that_begins_with_a_video_block",
       DvFile(DvFrame(144000, Bytes{0x90, 0x07, 0x00, 0xBF})),
       {{"bad_dv_header", 1}}},
      {"dv_frame_of_ntsc_size_in_a_pal_header", DvFile(DvFrame(120000)), {{"bad_dv_header", 1}}},
      // A type-1 DV file: one "iavs" stream whose chunks hold the frames, sound and all; its
      // type says DV, its format is a DVINFO, not a BITMAPINFOHEADER.
      {"dv_interleaved_stream_frame_header_zeroed",
       [] {
         fixture::StreamDesc iavs = fixture::VideoStream("dvsd", 720, 576);
         iavs.type = "iavs";
         iavs.format = Bytes().Zeros(32);  // a DVINFO
         iavs.handler = "dvsd";
         iavs.twoCC = "dc";
         AviFileBuilder builder;
         builder.AddStream(iavs);
         for (uint32_t frame = 0; frame < 3; ++frame) {
           builder.AddPacket(0, frame == 2 ? DvFrame(144000, Bytes().Zeros(8)) : DvFrame(144000));
         }
         return builder.WithIdx1().Build();
       }(),
       {{"bad_dv_header", 1}}},
      {"dv_ntsc_frames",
       DvFile(DvFrame(120000, {0x1F, 0x07, 0x00, 0x3F}), DvFrame(120000, {0x1F, 0x07, 0x00, 0x3F})),
       nullptr},
      // Uncompressed video is mostly zeros where the picture is black.
      {"zeros_inside_a_raw_frame",
       [] {
         AviFileBuilder builder;
         builder.AddStream(fixture::VideoStream(0u, 32, 16));
         for (int frame = 0; frame < 3; ++frame) {
           builder.AddPacket(
               0, fixture::Pattern(10, 1) + Bytes().Zeros(5000) + fixture::Pattern(10, 2));
         }
         return builder.WithIdx1().Build();
       }(),
       nullptr},
  };
  return all;
}

TEST(PayloadCheck, EachFixtureGivesItsOneFindingOrNone) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const FixtureFile file(c.built.Vector(), c.name + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check"});
    const Json findings = FindingsOf(probe);
    ASSERT_TRUE(findings.is_array()) << probe.run.out;
    if (c.counts.is_null()) {
      EXPECT_EQ(probe.run.exitStatus, kExitOpened) << probe.run.err;
      EXPECT_TRUE(findings.empty()) << findings.dump(2);
      continue;
    }
    EXPECT_EQ(probe.run.exitStatus, kExitCheckFound) << probe.run.out;
    ASSERT_EQ(findings.size(), 1u) << findings.dump(2);
    const Json& got = findings[0];
    EXPECT_EQ(got["code"], "payload");
    EXPECT_EQ(got["severity"], "warning");
    EXPECT_EQ(got["stream"], 0);
    EXPECT_EQ(got["position"], c.built.packets[2].headerPosition);
    Json counts = c.counts;
    counts["chunks"] = 1;
    counts["first_chunk"] = 2;
    EXPECT_EQ(got["counts"], counts);
  }
}

TEST(PayloadCheck, FindingCountsEveryDamagedChunkOfTheStreamInOneSentence) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (uint32_t frame = 0; frame < 8; ++frame) {
    const bool damaged = frame == 3 || frame == 6;
    builder.AddPacket(0, damaged ? fixture::Pattern(300, frame) : JpegFrame(300, frame));
  }
  const BuiltAvi built = builder.WithIdx1().Build();
  const FixtureFile file(built.Vector());
  const Json findings = FindingsOf(ProbeJson(file.Path(), {"--check"}));
  ASSERT_EQ(findings.size(), 1u) << findings.dump(2);
  EXPECT_EQ(findings[0]["position"], built.packets[3].headerPosition);
  EXPECT_EQ(findings[0]["text"],
            "Stream 0 has 2 damaged chunks, the first at byte " +
                std::to_string(built.packets[3].headerPosition) +
                " (chunk 3 of the stream): 2 JPEG frames without the start marker FF D8, 2 JPEG "
                "frames without the end marker FF D9. A decoder shows or plays them broken.");
}

// A stream whose chunks are mostly not what its codec writes is labelled wrongly: judging it
// would call every chunk damaged.
TEST(PayloadCheck, StreamThatIsMostlyNotItsCodecIsNotJudged) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  for (uint32_t frame = 0; frame < 4; ++frame) {
    builder.AddPacket(0, frame == 0 ? JpegFrame(300, frame) : fixture::Pattern(300, frame));
  }
  const FixtureFile file(builder.WithIdx1().Build().Vector());
  const JsonRun probe = ProbeJson(file.Path(), {"--check"});
  EXPECT_EQ(probe.run.exitStatus, kExitOpened) << probe.run.out;
  EXPECT_TRUE(FindingsOf(probe).empty());
}

TEST(PayloadCheck, CheckStructureReadsNoPayload) {
  const Case damaged = Cases()[0];
  const FixtureFile file(damaged.built.Vector());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check=structure"}, {"--check", "--check=structure"}}) {
    const JsonRun probe = ProbeJson(file.Path(), args);
    EXPECT_EQ(probe.run.exitStatus, kExitOpened) << probe.run.err;
    const Json findings = FindingsOf(probe);
    ASSERT_TRUE(findings.is_array()) << probe.run.out;
    EXPECT_TRUE(findings.empty()) << findings.dump(2);
  }
  // The full check is the default, and may be named; --check before the file still leaves
  // the file to FILE.
  for (const char* full : {"--check", "--check=full"}) {
    const ProgramRun run = RunAviprobe({full, file.Path()});
    EXPECT_EQ(run.exitStatus, kExitCheckFound) << full << run.err;
    EXPECT_NE(run.out.find("payload"), std::string::npos) << run.out;
  }
  const ProgramRun bad = RunAviprobe({"--check=bytes", file.Path()});
  EXPECT_EQ(bad.exitStatus, kExitUsage);
  EXPECT_NE(bad.err.find("--check: 'bytes' is neither full nor structure"), std::string::npos)
      << bad.err;
}

// --- FFmpeg's files, damaged ---

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ChunkSpot {
  std::string id;
  size_t header = 0;
  uint32_t size = 0;
};

// The stream chunks of the file's lists, in file order.
void StreamChunks(const std::vector<uint8_t>& bytes, size_t begin, size_t end,
                  std::vector<ChunkSpot>& out) {
  for (size_t at = begin; at + 8 <= end;) {
    const std::string id(bytes.begin() + at, bytes.begin() + at + 4);
    const uint32_t size =
        Bytes(std::vector<uint8_t>(bytes.begin() + at + 4, bytes.begin() + at + 8)).ReadLe32(0);
    if (id == "RIFF" || id == "LIST") {
      StreamChunks(bytes, at + 12, std::min<size_t>(end, at + 8 + size), out);
    } else if (id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9') {
      out.push_back({id, at, size});
    }
    at += 8 + size + (size & 1);
  }
}

// The n-th non-empty chunk whose id is id.
ChunkSpot NthChunk(const std::vector<uint8_t>& bytes, const std::string& id, size_t n) {
  std::vector<ChunkSpot> chunks;
  StreamChunks(bytes, 0, bytes.size(), chunks);
  for (const ChunkSpot& chunk : chunks) {
    if (chunk.id == id && chunk.size > 0 && n-- == 0) return chunk;
  }
  throw std::out_of_range("no such chunk");
}

struct Damage {
  std::string name;
  std::string chunkId;
  bool atEnd;  // the bytes zeroed end the chunk's data; else they begin at offset
  size_t offset;
  size_t count;  // bytes zeroed
  uint32_t stream;
  std::string kind;  // the count the finding must hold
};

// Zeros written over part of the sixth non-empty chunk of one stream, as dd writes them.
void ExpectDamageFound(const std::filesystem::path& avi, const Damage& damage) {
  SCOPED_TRACE(damage.name);
  std::vector<uint8_t> bytes = ReadAll(avi);
  ASSERT_FALSE(bytes.empty()) << avi;
  const ChunkSpot chunk = NthChunk(bytes, damage.chunkId, 5);
  ASSERT_LE(damage.offset + damage.count, chunk.size);
  const size_t offset = damage.atEnd ? chunk.size - damage.count : damage.offset;
  std::fill_n(bytes.begin() + chunk.header + 8 + offset, damage.count, 0);
  const FixtureFile file(bytes, damage.name + ".avi");
  const JsonRun probe = ProbeJson(file.Path(), {"--check", "--hash", "none"});
  EXPECT_EQ(probe.run.exitStatus, kExitCheckFound) << probe.run.err;
  const Json findings = FindingsOf(probe);
  ASSERT_EQ(findings.size(), 1u) << findings.dump(2);
  EXPECT_EQ(findings[0]["code"], "payload");
  EXPECT_EQ(findings[0]["stream"], damage.stream);
  EXPECT_EQ(findings[0]["position"], chunk.header);
  EXPECT_EQ(findings[0]["counts"]["chunks"], 1);
  EXPECT_EQ(findings[0]["counts"][damage.kind], 1) << findings[0].dump();
}

TEST(PayloadCheck, FfmpegFilesDamagedByZerosGiveTheFinding) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const std::filesystem::path media = std::filesystem::u8path(folder);
  // Its MJPEG frames are some 4600 bytes, its MP3 chunks one frame of some 209 bytes each.
  const std::vector<std::pair<std::string, Damage>> damages = {
      {"mjpeg_pcm.avi", {"mjpeg_zeros_inside_a_frame", "00dc", false, 200, 4096, 0, "zero_runs"}},
      {"mjpeg_pcm.avi", {"mjpeg_start_zeroed", "00dc", false, 0, 64, 0, "no_start_marker"}},
      {"mjpeg_pcm.avi", {"mjpeg_end_zeroed", "00dc", true, 0, 64, 0, "no_end_marker"}},
      {"mpeg4_mp3.avi", {"mp3_start_zeroed", "01wb", false, 0, 100, 1, "no_frame_sync"}},
  };
  for (const auto& [name, damage] : damages) ExpectDamageFound(media / name, damage);
}

// FFmpeg's DV, in test media that scripts/make-test-media.sh wrote with it.
TEST(PayloadCheck, FfmpegDvFileDamagedByZerosGivesTheFinding) {
  const std::string folder = testmedia::Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const std::filesystem::path dv = std::filesystem::u8path(folder) / "dv.avi";
  if (!std::filesystem::exists(dv)) GTEST_SKIP() << "the test media hold no dv.avi";
  ExpectDamageFound(dv, {"dv_header_zeroed", "00dc", false, 0, 80, 0, "bad_dv_header"});
}

// The corpus of the conformance tests, when its folder is named: no false positive.
TEST(PayloadCheck, ConformanceCorpusGivesNoPayloadFinding) {
  const char* folder = std::getenv("AVI_CONFORMANCE_DIR");
  if (!folder || !*folder) GTEST_SKIP() << "AVI_CONFORMANCE_DIR is not set";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder))) {
    if (entry.path().extension() != ".avi") continue;
    ++files;
    SCOPED_TRACE(entry.path().u8string());
    const JsonRun probe = ProbeJson(entry.path().u8string(), {"--check", "--hash", "none"});
    for (const Json& finding : FindingsOf(probe)) EXPECT_NE(finding["code"], "payload") << finding;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace probe_test
