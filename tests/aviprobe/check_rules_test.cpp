// aviprobe --check: the rules where they once went wrong. A file the parser refuses gets an
// error in the parser's own words; an index entry that points outside the file is found at
// its own byte and leaves the time line alone; palette changes are no frames; and a chunk
// that declares more than the file holds is told apart from a cut. One byte fixture each,
// with the exact list of findings it must give.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "format/index_flags.h"
#include "support/temp_file.h"

namespace probe_test {
namespace {

using fixture::AviFileBuilder;
using fixture::BuiltAvi;
using fixture::Bytes;
using fixture::FourCC;

constexpr size_t kVideo = CheckBase::kVideo;
constexpr size_t kAudio = CheckBase::kAudio;
constexpr uint32_t kOutsideOffset = 0xFFFFFF00u;

using Expected = ExpectedFinding;

struct Case {
  std::string name;
  Bytes bytes;
  int exitStatus;
  std::vector<Expected> findings;
  std::vector<std::string> parserMessages;
};

// Video 'MJPG' at 25 frames a second and PCM audio, mono, 16 bits at 8000 Hz, a chunk of
// 0.2 s after every fifth frame: interleaved as a player wants it.
AviFileBuilder Interleaved(uint32_t frames, bool everyFrameKey) {
  AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("MJPG", 32, 16));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 16));
  for (uint32_t frame = 0; frame < frames; ++frame) {
    builder.AddPacket(kVideo, 200 + frame, everyFrameKey || frame % 5 == 0);
    if (frame % 5 == 0) builder.AddPacket(kAudio, 3200);
  }
  return builder;
}

// --- the parser refuses the file ---

// Every idx1 entry zeroed: no entry names a stream, and the parser says so.
Case Idx1Zeroed() {
  BuiltAvi built = Interleaved(10, false).WithIdx1().Build();
  const size_t idx1 = *built.idx1Position;
  const uint32_t size = built.bytes.ReadLe32(idx1 + 4);
  for (uint32_t i = 0; i < size; i += 4) built.bytes.PatchLe32(idx1 + 8 + i, 0);
  return {"idx1_zeroed",
          built.bytes,
          kExitOpenFailed,
          {{"no-index",
            "error",
            0,
            nullptr,
            {{"chunks", 10}, {"bytes", 2045}, {"open_hr", 0x80004005u}},
            "\"AVI: Stream has no index entries.\""},
           {"no-index", "error", 1, nullptr, {{"chunks", 2}, {"bytes", 6400}}}},
          {"AVI: Stream has no index entries."}};
}

// The audio stream's entries zeroed, the video's kept: the audio stream alone has none.
Case AudioEntriesZeroed() {
  BuiltAvi built = Interleaved(10, false).WithIdx1().Build();
  for (size_t n = 0; n < built.packets.size(); ++n) {
    if (built.packets[n].stream != kAudio) continue;
    for (size_t i = 0; i < 16; i += 4) built.bytes.PatchLe32(Idx1EntryAt(built, n) + i, 0);
  }
  return {"audio_entries_zeroed",
          built.bytes,
          kExitOpenFailed,
          {{"no-index",
            "error",
            1,
            nullptr,
            {{"chunks", 2}, {"bytes", 6400}},
            "The 'idx1' index gives stream 1 no entry"}},
          {"AVI: Stream has no index entries."}};
}

// The header list renamed: the check finds no cause of its own, the parser's words stand alone.
Case NoHeaderList() {
  BuiltAvi built = Interleaved(10, false).WithIdx1().Build();
  built.bytes.PatchFcc(FindFcc(built.bytes, "hdrl"), "hdrX");
  return {"no_header_list",
          built.bytes,
          kExitOpenFailed,
          {{"refused",
            "error",
            nullptr,
            nullptr,
            {{"open_hr", 0x80004005u}},
            "\"AVI: Couldn't find a header list.\""}},
          {"AVI: Couldn't find a header list."}};
}

// --- an index entry outside the file ---

// OpenDML, one standard index per stream, every frame a keyframe. The video's first entry is
// rotten: its offset points 4 GiB on and its keyframe bit is gone. Put on the time line it
// would be read last, making a false lead of nearly two seconds and a first frame that is not
// a keyframe. The frame it should name is left without an entry.
Case StandardIndexEntryOutsideTheFile() {
  BuiltAvi built = Interleaved(50, true).WithOpenDmlIndex(100).Build();
  const size_t ix00 = FindFcc(built.bytes, "ix00");
  const size_t entry = ix00 + 8 + 24;  // the first entry, after the index's 24-byte header
  const uint64_t base = built.bytes.ReadLe64(ix00 + 8 + 12);
  built.bytes.PatchLe32(entry, kOutsideOffset);
  built.bytes.PatchLe32(entry + 4, built.bytes.ReadLe32(entry + 4) | 0x80000000u);
  return {"standard_index_entry_outside_the_file",
          built.bytes,
          kExitCheckFound,
          {{"entry-past-end",
            "error",
            0,
            entry,
            {{"entries", 1}, {"first_entry", 0}, {"target", base + kOutsideOffset - 8}}},
           // The frame that entry should have named is now named by none.
           {"unindexed",
            "warning",
            0,
            built.packets[0].headerPosition,
            {{"chunks", 1}, {"bytes", 200}}}},
          {}};
}

// The size of the second audio entry in "idx1" rotten to 1 GiB: the chunk it names runs past
// the file's end. Lent to the time line, that size would put the rest of the audio hours
// later and make a lead of as much; the length the index holds is what the parser counts.
Case Idx1AudioEntrySizeRotten() {
  BuiltAvi built = Interleaved(50, false).WithIdx1().Build();
  size_t packet = 0;
  while (built.packets[packet].stream != kAudio || built.packets[packet].indexInStream != 1) {
    ++packet;
  }
  built.bytes.PatchLe32(Idx1EntryAt(built, packet) + 12, 0x40000000u);
  return {"idx1_audio_entry_size_rotten",
          built.bytes,
          kExitCheckFound,
          {{"entry-past-end",
            "error",
            1,
            Idx1EntryAt(built, packet),
            {{"entries", 1}, {"first_entry", 1}, {"target", built.packets[packet].headerPosition}}},
           {"length-mismatch",
            "warning",
            1,
            nullptr,
            {{"header_length", 16000}, {"index_units", 9 * 1600 + 0x40000000u / 2}}}},
          {}};
}

// The last audio chunk's idx1 entry names the first video frame's place instead: the entry is
// wrong and its chunk unindexed, and no interleave is made of the place it names.
Case Idx1AudioEntryNamingTheFirstFrame() {
  BuiltAvi built = Interleaved(50, false).WithIdx1().Build();
  size_t packet = 0;
  while (built.packets[packet].stream != kAudio || built.packets[packet].indexInStream != 9) {
    ++packet;
  }
  built.bytes.PatchLe32(Idx1EntryAt(built, packet) + 8,
                        built.bytes.ReadLe32(Idx1EntryAt(built, 0) + 8));
  return {"idx1_audio_entry_naming_the_first_frame",
          built.bytes,
          kExitCheckFound,
          {{"entry-mismatch",
            "error",
            1,
            built.packets[0].headerPosition,
            {{"entries", 1}, {"first_entry", 9}}},
           {"unindexed",
            "warning",
            1,
            built.packets[packet].headerPosition,
            {{"chunks", 1}, {"bytes", 3200}}}},
          {}};
}

// --- palette changes ---

// 15 frames, a "00pc" palette change after each but the last, in "movi" and in "idx1" with
// the flag FFmpeg gives them: the header's 15 frames are what the index holds.
Case PaletteChanges() {
  fixture::StreamDesc video = fixture::VideoStream("MJPG", 32, 16);
  video.editStrh = [](fixture::StrhFields& strh) { strh.length = 15; };
  AviFileBuilder builder;
  builder.AddStream(video);
  for (uint32_t frame = 0; frame < 15; ++frame) {
    builder.AddPacket(kVideo, 300 + frame);
    // AVIPALCHANGE: first entry, entry count (256 as 0), flags, then the entries.
    if (frame < 14) builder.AddPacket(kVideo, Bytes().U8(0).U8(0).Le16(0).Fill(1024, 0x40));
  }
  BuiltAvi built = builder.WithIdx1().Build();
  for (size_t n = 1; n < built.packets.size(); n += 2) {
    built.bytes.PatchFcc(built.packets[n].headerPosition, "00pc");
    built.bytes.PatchFcc(Idx1EntryAt(built, n), "00pc");
    built.bytes.PatchLe32(Idx1EntryAt(built, n) + 4, kLegacyIndexNoTime);
  }
  return {"palette_changes_in_movi_and_idx1", built.bytes, kExitOpened, {}, {}};
}

// --- a size field too large, told from a cut ---

// The idx1 size field 4096 bytes too large, every entry present, the RIFF ending at the file's
// end: nothing is missing, but the parser reads the index to its declared end.
Case Idx1SizeTooLarge() {
  BuiltAvi built = Interleaved(10, false).WithIdx1().Build();
  const size_t idx1 = *built.idx1Position;
  const uint32_t size = built.bytes.ReadLe32(idx1 + 4);
  built.bytes.PatchLe32(idx1 + 4, size + 4096);
  return {"idx1_size_too_large",
          built.bytes,
          kExitOpenFailed,
          {{"oversized",
            "error",
            nullptr,
            idx1,
            {{"excess_bytes", 4096},
             {"chunk_bytes", 8 + size + 4096},
             {"chunk_bytes_present", 8 + size}},
            "declares 4096 bytes more than the file holds"}},
          {}};
}

// The same file cut inside its idx1: the RIFF declares more than the file too, so it is a cut.
Case FileCutInsideIdx1() {
  BuiltAvi built = Interleaved(10, false).WithIdx1().Build();
  const size_t idx1 = *built.idx1Position;
  const uint32_t size = built.bytes.ReadLe32(idx1 + 4);
  built.bytes.Truncate(idx1 + 8 + 40);
  return {
      "file_cut_inside_idx1",
      built.bytes,
      kExitOpenFailed,
      {{"truncated",
        "error",
        nullptr,
        idx1,
        {{"missing_bytes", size - 40}, {"chunk_bytes", 8 + size}, {"chunk_bytes_present", 48}},
        "The parser refused the file"},
       // The two whole entries left name the first frame and the first audio chunk.
       {"unindexed", "warning", 0, built.packets[2].headerPosition, {{"chunks", 9}}},
       {"unindexed", "warning", 1, built.packets[7].headerPosition, {{"chunks", 1}}},
       {"length-mismatch", "info", 0, nullptr, {{"header_length", 10}, {"index_units", 1}}},
       {"length-mismatch", "info", 1, nullptr, {{"header_length", 3200}, {"index_units", 1600}}}},
      {}};
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      Idx1Zeroed(),
      AudioEntriesZeroed(),
      NoHeaderList(),
      StandardIndexEntryOutsideTheFile(),
      Idx1AudioEntrySizeRotten(),
      Idx1AudioEntryNamingTheFirstFrame(),
      PaletteChanges(),
      Idx1SizeTooLarge(),
      FileCutInsideIdx1(),
  };
  return cases;
}

TEST(CheckRules, EachFixtureGivesExactlyItsFindings) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check"});
    EXPECT_EQ(probe.run.exitStatus, c.exitStatus) << probe.run.err;
    EXPECT_EQ(probe.doc["open"]["messages"], Json(c.parserMessages));
    const Json findings = probe.doc["check"]["findings"];
    // Each case on its own: one that fails does not hide the others.
    if (!findings.is_array() || findings.size() != c.findings.size()) {
      ADD_FAILURE() << "findings differ from the " << c.findings.size() << " expected:\n"
                    << findings.dump(2);
      continue;
    }
    for (size_t i = 0; i < c.findings.size(); ++i) {
      ExpectFinding(findings[i], c.findings[i]);
    }
  }
}

// Wherever Open fails, an error says so, with the parser's answer in its counts.
TEST(CheckRules, EveryRefusedFixtureHasAnErrorWithTheParsersAnswer) {
  for (const Case& c : Cases()) {
    if (c.exitStatus != kExitOpenFailed) continue;
    SCOPED_TRACE(c.name);
    const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check"});
    const uint64_t hr = std::stoull(probe.doc["open"]["hr"].get<std::string>(), nullptr, 16);
    size_t carrying = 0;
    for (const Json& finding : probe.doc["check"]["findings"]) {
      if (!finding["counts"].contains("open_hr")) continue;
      ++carrying;
      EXPECT_EQ(finding["severity"], "error") << finding.dump();
      EXPECT_EQ(finding["counts"]["open_hr"], hr) << finding.dump();
    }
    EXPECT_EQ(carrying, 1u);
  }
}

// Index positions stay inside the file, whatever the entries name.
TEST(CheckRules, EveryPositionLiesInsideTheFile) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const FixtureFile file(c.bytes.Vector(), c.name + ".avi");
    const JsonRun probe = ProbeJson(file.Path(), {"--check"});
    for (const Json& finding : probe.doc["check"]["findings"]) {
      if (finding.contains("position")) {
        EXPECT_LT(finding["position"].get<uint64_t>(), c.bytes.size()) << finding.dump();
      }
    }
  }
}

#ifndef _WIN32
// FFmpeg's own palette-change file: 8-bit raw video whose palette changes every frame, so that
// FFmpeg writes and indexes a "00pc" chunk before each frame but the first. Made here when
// ffmpeg is at hand.
TEST(CheckRules, FfmpegPaletteChangeFileHasNoFindings) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const FixtureFile file({}, "ffmpeg_pal8_palette_changes.avi");
  const std::string make =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1.5 "
      "-vf 'split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1' "
      "-c:v rawvideo -pix_fmt pal8 '" +
      file.Path() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The human report: a JSON document would be compared with one that Windows never writes.
  const ProgramRun run = RunAviprobe({"--check", "--hash", "none", file.Path()});
  EXPECT_EQ(run.exitStatus, kExitOpened) << run.err;
  EXPECT_NE(run.out.find("\nCheck\n  No findings.\n"), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace probe_test
