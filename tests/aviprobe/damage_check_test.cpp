// aviprobe --check on files broken the ways files break: a recording whose sizes were never
// written, two files joined, a download resumed from the start, damaged runs inside "movi".
// Each byte fixture is named for what it shows and gives exactly its findings; FFmpeg's files
// damaged the same ways give the finding at the byte worked out from the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "support/test_media.h"

namespace probe_test {
namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::BuiltPacket;
using fixture::Bytes;

constexpr size_t kVideo = CheckBase::kVideo;
constexpr size_t kAudio = CheckBase::kAudio;

uint64_t MoviListPosition(const BuiltAvi& built) { return built.moviPositions[0] - 8; }

uint64_t SameStart(const Bytes& bytes, size_t second) {
  uint64_t same = 0;
  while (second + same < bytes.size() && same < second && bytes[same] == bytes[second + same]) {
    ++same;
  }
  return same;
}

using Expected = ExpectedFinding;

struct Case {
  std::string name;
  Bytes bytes;
  int exitStatus;
  std::vector<Expected> findings;
};

void ExpectFindings(const Case& c) {
  SCOPED_TRACE(c.name);
  const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
  const JsonRun probe = ProbeJson(file.Path(), {"--check", "--hash", "none"});
  EXPECT_EQ(probe.run.exitStatus, c.exitStatus) << probe.run.err;
  const Json findings = FindingsOf(probe);
  ASSERT_TRUE(findings.is_array()) << probe.run.out;
  ASSERT_EQ(findings.size(), c.findings.size()) << findings.dump(2);
  for (size_t i = 0; i < c.findings.size(); ++i) {
    ExpectFinding(findings[i], c.findings[i]);
  }
}

// What "movi" of CheckBaseBuilder() holds per stream, and how long it lasts.
const Json kVideoHeld = {{"chunks", 10}, {"bytes", 2045}, {"duration_ms", 400}};
const Json kAudioHeld = {{"chunks", 2}, {"bytes", 6400}, {"duration_ms", 400}};

TEST(DamageCheck, RecordingWhoseSizesWereNeverWrittenNamesWhatEachStreamStillHolds) {
  BuiltAvi zero = CheckBaseBuilder().Build();
  zero.bytes.PatchLe32(4, 0);
  zero.bytes.PatchLe32(MoviListPosition(zero) + 4, 0);
  // Left as a recorder writes them before the first chunk: the headers and an empty "movi".
  BuiltAvi start = CheckBaseBuilder().Build();
  start.bytes.PatchLe32(4, static_cast<uint32_t>(MoviListPosition(start) + 12 - 8));
  start.bytes.PatchLe32(MoviListPosition(start) + 4, 4);
  // Only "movi" left at its start; the RIFF's size and the idx1 are right.
  BuiltAvi moviOnly = CheckBaseBuilder().WithIdx1().Build();
  moviOnly.bytes.PatchLe32(MoviListPosition(moviOnly) + 4, 4);
  for (const auto& [name, built, declared] :
       {std::tuple{"riff_and_movi_sizes_zero_and_no_idx1", zero, 0},
        std::tuple{"riff_and_movi_sizes_left_at_their_start_value", start, 4}}) {
    const uint64_t movi = MoviListPosition(built);
    Json video = kVideoHeld;
    Json audio = kAudioHeld;
    video["declared_bytes"] = declared;
    audio["declared_bytes"] = declared;
    ExpectFindings({name,
                    built.bytes,
                    kExitOpenFailed,
                    {{"unfinished", "error", 0, movi, video},
                     {"unfinished", "error", 1, movi, audio},
                     {"no-index", "error", 0, nullptr, {{"chunks", 10}}},
                     {"no-index", "error", 1, nullptr, {{"chunks", 2}}}}});
  }
  // The parser plays it by its idx1: a warning.
  ExpectFindings({"movi_size_left_at_its_start_value_under_a_whole_idx1",
                  moviOnly.bytes,
                  kExitCheckFound,
                  {{"unfinished", "warning", 0, MoviListPosition(moviOnly), kVideoHeld},
                   {"unfinished", "warning", 1, MoviListPosition(moviOnly), kAudioHeld}}});
}

// An OpenDML recorder (dvgrab) reserves a standard index at the start of "movi" before the
// first frame; crashed, it stays empty and the sizes stay 0, and the frames follow it.
TEST(DamageCheck, CrashedRecordingIsWalkedPastTheIndexItReservedAtTheStartOfMovi) {
  BuiltAvi built = CheckBaseBuilder().Build();
  built.bytes.PatchLe32(4, 0);
  const uint64_t movi = MoviListPosition(built);
  built.bytes.PatchLe32(movi + 4, 0);
  std::vector<uint8_t> bytes = built.bytes.Vector();
  std::vector<uint8_t> reserved = {'i', 'x', '0', '0', 32, 0, 0, 0};
  reserved.resize(8 + 32, 0);
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(movi + 12), reserved.begin(),
               reserved.end());
  Json video = kVideoHeld;
  Json audio = kAudioHeld;
  video["declared_bytes"] = 0;
  audio["declared_bytes"] = 0;
  ExpectFindings({"crashed_with_an_empty_standard_index_first_in_movi",
                  Bytes(bytes),
                  kExitOpenFailed,
                  {{"unfinished", "error", 0, movi, video},
                   {"unfinished", "error", 1, movi, audio},
                   {"no-index", "error", 0, nullptr, {{"chunks", 10}}},
                   {"no-index", "error", 1, nullptr, {{"chunks", 2}}}}});
}

TEST(DamageCheck, RecordingThatCrashedInItsSecondRiffIsWalkedToItsEnd) {
  // A whole first RIFF, then an "AVIX" RIFF and its "movi" both of size 0, with two chunks:
  // the parser refuses a RIFF of size 0 wherever it stands.
  const Bytes first = CheckBaseBuilder().WithIdx1().Build().bytes;
  const Bytes video =
      fixture::Chunk(fixture::StreamChunkId(kVideo, "dc"), fixture::Pattern(300, 5));
  const Bytes audio =
      fixture::Chunk(fixture::StreamChunkId(kAudio, "wb"), fixture::Pattern(800, 6));
  Bytes avix;
  avix.Fcc("RIFF").Le32(0).Fcc("AVIX").Fcc("LIST").Le32(0).Fcc("movi").Raw(video).Raw(audio);
  const uint64_t movi = first.size() + 12;
  ExpectFindings({"avix_riff_and_movi_sizes_zero",
                  first + avix,
                  kExitOpenFailed,
                  {{"unfinished", "error", 0, movi, {{"chunks", 11}, {"bytes", 2345}}},
                   {"unfinished", "error", 1, movi, {{"chunks", 3}, {"bytes", 7200}}},
                   {"unindexed", "warning", 0, movi + 12, {{"chunks", 1}, {"bytes", 300}}},
                   {"unindexed", "warning", 1, movi + 12 + 308, {{"chunks", 1}, {"bytes", 800}}}}});
}

TEST(DamageCheck, RecordingWithoutChunksAfterItsHeadersIsNoUnfinishedRecording) {
  // RIFF size 0 and nothing after the header list: nothing was recorded to rebuild.
  BuiltAvi built = AviFileBuilder(CheckBaseBuilder()).Build();
  Bytes bytes = built.bytes;
  bytes.Truncate(MoviListPosition(built));
  bytes.PatchLe32(4, 0);
  const FixtureFile file(bytes.Vector(), "riff_size_zero_headers_only.avi");
  const Json findings = FindingsOf(ProbeJson(file.Path(), {"--check"}));
  ASSERT_TRUE(findings.is_array());
  for (const Json& finding : findings) {
    EXPECT_NE(finding["code"], "trailing-data") << finding.dump();
  }
}

TEST(DamageCheck, SecondFileJoinedAfterTheFirstIsNamedWhereItBegins) {
  const Bytes first = CheckBaseBuilder().WithIdx1().Build().bytes;
  const Bytes second = MakePlainFile().bytes;
  const Bytes joined = first + second;
  ExpectFindings({"two_files_joined",
                  joined,
                  kExitCheckFound,
                  {{"joined",
                    "warning",
                    nullptr,
                    first.size(),
                    {{"bytes", second.size()},
                     {"first_part_bytes", first.size()},
                     {"same_start_bytes", SameStart(joined, first.size())}}}}});
}

// The first cut bytes of the file, then the whole file.
Bytes Resumed(const Bytes& whole, size_t cut) {
  Bytes bytes = whole;
  bytes.Truncate(cut);
  return bytes + whole;
}

TEST(DamageCheck, DownloadResumedFromTheStartIsNamedAtTheSecondRiff) {
  const BuiltAvi built = CheckBaseBuilder().WithIdx1().Build();
  const Bytes& whole = built.bytes;
  const BuiltPacket& v6 = built.packets[PacketNumber(built, kVideo, 6)];
  struct Cut {
    const char* name;
    uint64_t at;
  };
  for (const Cut& cut : {Cut{"resumed_after_a_cut_inside_a_video_chunk", v6.payloadPosition + 10},
                         Cut{"resumed_after_a_cut_between_chunks", v6.headerPosition},
                         Cut{"resumed_after_a_cut_inside_the_header_list", 150},
                         Cut{"resumed_after_a_cut_inside_idx1", *built.idx1Position + 8 + 40}}) {
    SCOPED_TRACE(cut.name);
    const Bytes bytes = Resumed(whole, static_cast<size_t>(cut.at));
    const FixtureFile file(bytes.Vector(), std::string(cut.name) + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check", "--hash", "none"});
    const Json findings = FindingsOf(probe);
    ASSERT_TRUE(findings.is_array()) << probe.run.out;
    // The parser's view of the rest differs with the cut; the join is the first finding.
    ASSERT_FALSE(findings.empty());
    const Json& join = findings[0];
    EXPECT_EQ(join["code"], "joined") << join.dump();
    EXPECT_EQ(join["severity"], "error") << join.dump();
    EXPECT_EQ(join["position"], cut.at) << join.dump();
    EXPECT_EQ(join["counts"]["bytes"], whole.size());
    EXPECT_EQ(join["counts"]["first_part_bytes"], cut.at);
    EXPECT_EQ(join["counts"]["same_start_bytes"], cut.at);
    for (const Json& finding : findings) {
      EXPECT_NE(finding["code"], "trailing-data") << finding.dump();
      EXPECT_NE(finding["code"], "damaged-run") << finding.dump();
    }
  }
}

// bytes written over v1 to v3, headers and all: the walk goes on at v4.
Bytes Overwritten(const BuiltAvi& built, const Bytes& run) {
  Bytes bytes = built.bytes;
  const uint64_t from = built.packets[PacketNumber(built, kVideo, 1)].headerPosition;
  for (size_t i = 0; i < run.size(); ++i) bytes.PatchU8(from + i, run[i]);
  return bytes;
}

TEST(DamageCheck, DamagedRunInsideMoviIsNamedWithWhereTheWalkWentOn) {
  const BuiltAvi built = CheckBaseBuilder().WithIdx1().Build();
  const uint64_t v1 = built.packets[PacketNumber(built, kVideo, 1)].headerPosition;
  const uint64_t v3 = built.packets[PacketNumber(built, kVideo, 3)].headerPosition;
  const uint64_t v4 = built.packets[PacketNumber(built, kVideo, 4)].headerPosition;
  const size_t span = v4 - v1;
  const Json run = {{"bytes", span}, {"resumed_at", v4}};
  // The index still names v1 to v3, where the run now stands.
  const Expected mismatch = {
      "entry-mismatch", "error", 0, v1, {{"entries", 3}, {"first_entry", 1}}};
  ExpectFindings({"run_of_zeros_inside_movi",
                  Overwritten(built, Bytes().Zeros(span)),
                  kExitCheckFound,
                  {{"damaged-run", "warning", nullptr, v1, run}, mismatch}});
  ExpectFindings({"run_of_foreign_bytes_inside_movi",
                  Overwritten(built, fixture::Pattern(span, 77)),
                  kExitCheckFound,
                  {{"damaged-run", "warning", nullptr, v1, run}, mismatch}});
  // 300 bytes cut out from inside v1 to inside v2: v1's size reaches into v3's data, and the
  // header that fits is v3's, inside v1. The run starts with v1, whose end is lost.
  Bytes spliced = built.bytes.Slice(0, v1 + 8 + 100);
  spliced.Raw(built.bytes.Slice(v1 + 8 + 400, built.bytes.size() - (v1 + 8 + 400)));
  const uint64_t v3Spliced = v3 - 300;
  ExpectFindings(
      {"splice_inside_movi",
       spliced,
       kExitOpenFailed,
       {{"truncated", "error", nullptr, MoviListPosition(built), {{"missing_bytes", 300}}},
        {"damaged-run",
         "warning",
         nullptr,
         v1,
         {{"bytes", v3Spliced - v1}, {"resumed_at", v3Spliced}}},
        {"no-index", "error", 0, nullptr, {{"chunks", 8}}},
        {"no-index", "error", 1, nullptr, {{"chunks", 2}}}}});
}

TEST(DamageCheck, ZerosThatPadMoviToItsEndAreNoDamage) {
  AviFileBuilder builder = CheckBaseBuilder();
  builder.AddMoviChunk(Bytes().Zeros(64));
  const FixtureFile file(builder.WithIdx1().Build().Vector(), "movi_padded_with_zeros.avi");
  const JsonRun probe = ProbeJson(file.Path(), {"--check"});
  EXPECT_EQ(probe.run.exitStatus, kExitOpened) << probe.run.out;
  EXPECT_TRUE(FindingsOf(probe).empty()) << FindingsOf(probe).dump(2);
}

// --- FFmpeg's files, damaged as files are ---

std::vector<uint8_t> ReadMedia(const std::string& name) {
  std::ifstream in(std::filesystem::u8path(testmedia::Folder() + "/" + name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

size_t FindText(const std::vector<uint8_t>& b, const std::string& text) {
  return static_cast<size_t>(std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin());
}

// The chunk headers of the file's first "movi", by walking it.
std::vector<size_t> MoviHeaders(const std::vector<uint8_t>& b) {
  const size_t list = FindText(b, "movi") - 8;
  const size_t end = list + 8 + Le32(b, list + 4);
  std::vector<size_t> headers;
  for (size_t at = list + 12; at + 8 <= end;) {
    headers.push_back(at);
    const uint32_t size = Le32(b, at + 4);
    at += 8 + size + (size & 1);
  }
  return headers;
}

Json First(const std::vector<uint8_t>& bytes, const std::string& name, const std::string& code) {
  const FixtureFile file(bytes, name);
  for (const Json& finding : FindingsOf(ProbeJson(file.Path(), {"--check", "--hash", "none"}))) {
    if (finding["code"] == code) return finding;
  }
  return nullptr;
}

TEST(DamageCheck, FfmpegFileDamagedEachWayGivesTheFindingAtTheByteWorkedOut) {
  if (testmedia::Folder().empty()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const std::vector<uint8_t> whole = ReadMedia("mpeg4_mp3.avi");
  ASSERT_GT(whole.size(), 100000u);
  const size_t idx1 = FindText(whole, "idx1");
  const size_t movi = FindText(whole, "movi") - 8;
  {
    std::vector<uint8_t> crashed(whole.begin(), whole.begin() + idx1);
    std::fill_n(crashed.begin() + 4, 4, 0);
    std::fill_n(crashed.begin() + movi + 4, 4, 0);
    const Json finding = First(crashed, "mpeg4_mp3_crashed.avi", "unfinished");
    ASSERT_TRUE(finding.is_object());
    EXPECT_EQ(finding["severity"], "error");
    EXPECT_EQ(finding["stream"], 0);
    EXPECT_EQ(finding["position"], movi);
    EXPECT_EQ(finding["counts"]["chunks"], 100);  // FFmpeg wrote 100 frames of 25 a second
    EXPECT_EQ(finding["counts"]["duration_ms"], 4000);
  }
  {
    const size_t cut = whole.size() * 2 / 5;
    std::vector<uint8_t> resumed(whole.begin(), whole.begin() + cut);
    resumed.insert(resumed.end(), whole.begin(), whole.end());
    const Json finding = First(resumed, "mpeg4_mp3_resumed.avi", "joined");
    ASSERT_TRUE(finding.is_object());
    EXPECT_EQ(finding["position"], cut);
    EXPECT_EQ(finding["severity"], "error");
  }
  {
    const std::vector<size_t> headers = MoviHeaders(whole);
    const size_t from = headers[headers.size() / 2];
    std::vector<uint8_t> zeroed = whole;
    std::fill_n(zeroed.begin() + from, 4096, 0);
    const size_t next = *std::lower_bound(headers.begin(), headers.end(), from + 4096);
    const Json finding = First(zeroed, "mpeg4_mp3_zeros.avi", "damaged-run");
    ASSERT_TRUE(finding.is_object());
    EXPECT_EQ(finding["position"], from);
    EXPECT_EQ(finding["counts"]["resumed_at"], next);
  }
}

}  // namespace
}  // namespace probe_test
