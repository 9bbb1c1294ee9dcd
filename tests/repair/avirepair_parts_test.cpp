// avirepair's parts called straight, on what no fixture file gives yet: the output file's
// block buffering and its commit, the folder a temporary name goes in, what stands at a path,
// the progress line's text and both reports of a plan made by hand.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "avirepair/file_identity.h"
#include "avirepair/interruption.h"
#include "avirepair/json_report.h"
#include "avirepair/output_file.h"
#include "avirepair/progress_line.h"
#include "avirepair/text_report.h"
#include "repair/avirepair_fixtures.h"

#ifndef _WIN32
#include <unistd.h>

#include <csignal>
#endif

namespace repair_test {
namespace {

using Json = nlohmann::ordered_json;

// Pieces around the output's block of 4 MiB: small ones that fill it across its edge, one that
// fills it exactly, and ones larger than a block that go out without the copy.
TEST(AvirepairOutputFile, WritesEveryPieceInOrder) {
  const Folder folder;
  const std::string target = folder / "out.avi";
  constexpr size_t kBlock = size_t{4} << 20;
  const std::vector<size_t> pieces = {1,          7,     kBlock - 8, 3, kBlock, kBlock + 5,
                                      kBlock - 3, 65536, 2 * kBlock, 0, 9};
  std::vector<uint8_t> expected;
  std::string error;
  {
    std::unique_ptr<avirepair::OutputFile> file = avirepair::OutputFile::Create(target, &error);
    ASSERT_TRUE(file) << error;
    uint32_t seed = 1;
    for (const size_t size : pieces) {
      const fixture::Bytes piece = fixture::Pattern(size, seed++);
      ASSERT_TRUE(file->Write(piece.data(), piece.size(), &error)) << error;
      expected.insert(expected.end(), piece.begin(), piece.end());
      EXPECT_EQ(file->Written(), expected.size());
    }
    EXPECT_FALSE(Exists(target)) << "nothing at the target before the commit";
    ASSERT_TRUE(file->Commit(&error)) << error;
  }
  EXPECT_EQ(ReadFile(target), expected);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.avi"});
}

TEST(AvirepairOutputFile, CommitReplacesTheTarget) {
  const Folder folder;
  const std::string target = folder / "out.avi";
  WriteFile(target, std::vector<uint8_t>(1000, 0x11));
  std::string error;
  std::unique_ptr<avirepair::OutputFile> file = avirepair::OutputFile::Create(target, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Write("new", 3, &error));
  EXPECT_EQ(ReadFile(target).size(), 1000u) << "the old target stays until the commit";
  ASSERT_TRUE(file->Commit(&error)) << error;
  EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.avi"});
}

// Given up before its commit, what was written goes, and two outputs for one target never
// share a temporary file.
TEST(AvirepairOutputFile, UncommittedOutputIsRemoved) {
  const Folder folder;
  const std::string target = folder / "out.avi";
  std::string error;
  std::unique_ptr<avirepair::OutputFile> first = avirepair::OutputFile::Create(target, &error);
  std::unique_ptr<avirepair::OutputFile> second = avirepair::OutputFile::Create(target, &error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_NE(first->TemporaryPath(), second->TemporaryPath());
  ASSERT_TRUE(first->Write("part", 4, &error));
  EXPECT_EQ(folder.Names().size(), 2u);
  first.reset();
  second.reset();
  EXPECT_TRUE(folder.Names().empty());
}

TEST(AvirepairOutputFile, TemporaryFileLiesBesideTheTarget) {
  const Folder folder;
  std::string error;
  std::unique_ptr<avirepair::OutputFile> file =
      avirepair::OutputFile::Create(folder / "out.avi", &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(avirepair::FolderOf(file->TemporaryPath()), folder.Path());
  const std::vector<std::string> names = folder.Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".out.avi.avirepair-", 0), 0u) << names[0];
}

#ifndef _WIN32
// Ctrl-C while the copy is written: the next write fails, the commit too, and the part written
// is removed. In a child process, as the flag it sets stays set.
TEST(AvirepairOutputFileDeathTest, InterruptionStopsTheWriteAndRemovesThePart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Folder folder;
  EXPECT_EXIT(
      {
        avirepair::InterruptionCatcher catcher;
        std::string error;
        std::unique_ptr<avirepair::OutputFile> file =
            avirepair::OutputFile::Create(folder / "out.avi", &error);
        const bool before = file && file->Write("part", 4, &error);
        std::raise(SIGINT);
        const bool after = avirepair::Interrupted() && !file->Write("more", 4, &error) &&
                           error == "interrupted" && !file->Commit(&error);
        file.reset();
        std::_Exit(before && after && folder.Names().empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(folder.Names().empty());
}
#endif

struct FolderCase {
  const char* path;
  const char* folder;
};

TEST(AvirepairOutputFile, FolderOfAPath) {
  std::vector<FolderCase> cases = {
      {"out.avi", ""}, {"/tmp/out.avi", "/tmp/"}, {"a/b/out.avi", "a/b/"}, {"/out.avi", "/"}};
#ifdef _WIN32
  // Either separator, and a drive's own current folder.
  cases.push_back({"C:\\video\\out.avi", "C:\\video\\"});
  cases.push_back({"C:\\video/out.avi", "C:\\video/"});
  cases.push_back({"C:out.avi", "C:"});
#else
  // A backslash is a character of a name on Linux.
  cases.push_back({"a\\b.avi", ""});
#endif
  for (const FolderCase& c : cases) EXPECT_EQ(avirepair::FolderOf(c.path), c.folder) << c.path;
}

TEST(AvirepairFileIdentity, KindsOfPath) {
  const Folder folder;
  const std::string file = folder / "file.avi";
  WriteFile(file, {1, 2, 3});
  EXPECT_EQ(avirepair::StatusOf(file).kind, avirepair::PathKind::kFile);
  EXPECT_EQ(avirepair::StatusOf(folder / "missing.avi").kind, avirepair::PathKind::kMissing);
  EXPECT_EQ(avirepair::StatusOf(folder / "missing/inner.avi").kind, avirepair::PathKind::kMissing);
  EXPECT_EQ(avirepair::StatusOf(folder.Path()).kind, avirepair::PathKind::kOther);
  EXPECT_EQ(avirepair::StatusOf("").kind, avirepair::PathKind::kMissing);
  // Two files with the same bytes are still two files.
  const std::string twin = folder / "twin.avi";
  WriteFile(twin, {1, 2, 3});
  EXPECT_FALSE(avirepair::StatusOf(file).SameFileAs(avirepair::StatusOf(twin)));
  EXPECT_TRUE(avirepair::StatusOf(file).SameFileAs(avirepair::StatusOf(file)));
  EXPECT_FALSE(
      avirepair::StatusOf(folder / "a.avi").SameFileAs(avirepair::StatusOf(folder / "b.avi")))
      << "two missing names are no file at all";
#ifndef _WIN32
  const std::string dangling = folder / "dangling.avi";
  ASSERT_EQ(::symlink("nowhere.avi", dangling.c_str()), 0);
  EXPECT_EQ(avirepair::StatusOf(dangling).kind, avirepair::PathKind::kMissing);
#endif
}

struct ProgressCase {
  uint64_t done;
  uint64_t total;
  double seconds;
  const char* text;
};

TEST(AvirepairProgressLine, Text) {
  const ProgressCase cases[] = {
      {0, 1000, 0, "avirepair: writing 0 B of 1000 B"},
      {512u << 20, 2048u << 20, 2.0,
       "avirepair: writing 512.0 MiB of 2.0 GiB, 256.0 MiB/s, 0:06 left"},
      // Past an hour the hours are shown; at the end nothing is left to tell.
      {1u << 20, uint64_t{4000} << 20, 1.0,
       "avirepair: writing 1.0 MiB of 3.9 GiB, 1.0 MiB/s, 1:06:39 left"},
      {100, 100, 1.0, "avirepair: writing 100 B of 100 B, 100 B/s"},
      // More than the total said (a file that grew): never a negative time.
      {200, 100, 1.0, "avirepair: writing 200 B of 100 B, 200 B/s"},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(avirepair::ProgressLine::Text("writing", c.done, c.total, c.seconds), c.text);
  }
}

// A plan as the plan's piece will make it: one torn chunk cut, two streams, a drift.
avirepair::Outcome HandMadeOutcome() {
  avirepair::Outcome outcome;
  outcome.input = "in \xC3\xA9.avi";
  repair::Plan& plan = outcome.plan;
  plan.repairable = true;
  plan.inputSize = 5000;
  plan.outputSize = 4200;
  plan.kept = {{0, 1000, repair::CutReason::kTornChunk, ""},
               {1200, 3000, repair::CutReason::kTornChunk, ""}};
  plan.cut = {{1000, 200, repair::CutReason::kDamagedRun,
               "200 zero bytes where a chunk header should stand"},
              {4200, 800, repair::CutReason::kTornChunk,
               "the chunk '00dc' at byte 4200 runs past the end"}};
  plan.mended = {"avih total frames 0 set to 24"};
  repair::StreamPlan video;
  video.stream = 0;
  video.type = 0x73646976;  // "vids"
  video.codec = "H.264";
  video.chunks = 24;
  video.bytes = 3000;
  video.keyframes = 2;
  video.secondsBefore = 10;
  video.secondsAfter = 0.96;
  video.lengthUnits = 24;
  video.keySource = repair::KeySource::kBitstream;
  video.keySourceText = "the bitstream (H.264)";
  repair::StreamPlan audio = video;
  audio.stream = 1;
  audio.type = 0x73647561;  // "auds"
  audio.codec = "PCM";
  audio.keySource = repair::KeySource::kEveryChunk;
  audio.keySourceText = "every chunk (audio)";
  audio.secondsAfter = 1.0000004;
  plan.streams = {video, audio};
  plan.drift = 0.0400004;
  return outcome;
}

TEST(AvirepairReports, JsonOfAPlanAndItsResult) {
  avirepair::Outcome outcome = HandMadeOutcome();
  outcome.result = avirepair::WriteResult{"out.avi", true, 4200, ""};
  const Json document = Json::parse(avirepair::JsonReport(outcome));
  EXPECT_EQ(document["input"]["path"], outcome.input);
  EXPECT_FALSE(document.contains("why_not"));
  const Json& plan = document["plan"];
  ASSERT_EQ(plan["cut"].size(), 2u);
  EXPECT_EQ(plan["cut"][0], Json::parse(R"({"position": 1000, "size": 200, "reason": "damaged-run",
      "why": "200 zero bytes where a chunk header should stand"})"));
  EXPECT_EQ(plan["kept"][1], Json::parse(R"({"position": 1200, "size": 3000})"));
  EXPECT_EQ(plan["streams"][0]["type"], "vids");
  EXPECT_EQ(plan["streams"][0]["key_source"], "bitstream");
  EXPECT_EQ(plan["streams"][1]["key_source"], "every-chunk");
  // Seconds to the microsecond.
  EXPECT_EQ(plan["streams"][1]["seconds_after"], 1.0);
  EXPECT_EQ(plan["drift"], 0.04);
  EXPECT_EQ(plan["output_size"], 4200);
  EXPECT_EQ(document["result"], Json::parse(R"({"output": "out.avi", "written": true,
      "written_bytes": 4200})"));
  EXPECT_EQ(document.items().begin().key(), "version");
  EXPECT_EQ((--document.end()).key(), "timing");
  EXPECT_TRUE(document["timing"].contains("write_ns"));

  outcome.result = avirepair::WriteResult{"out.avi", false, 0, "cannot write out.avi: disk full"};
  outcome.plan.drift.reset();
  const Json failed = Json::parse(avirepair::JsonReport(outcome));
  EXPECT_EQ(failed["result"], Json::parse(R"({"output": "out.avi", "written": false,
      "error": "cannot write out.avi: disk full"})"));
  EXPECT_TRUE(failed["plan"]["drift"].is_null());
}

// Kept and cut ranges in one list in file order, each cut with its reason and sentence.
TEST(AvirepairReports, TextOfAPlan) {
  avirepair::Outcome outcome = HandMadeOutcome();
  outcome.dryRun = true;
  const std::string text = avirepair::TextReport(outcome);
  const size_t kept0 = text.find("kept              0 .. 1000");
  const size_t cut0 = text.find("cut            1000 .. 1200");
  const size_t kept1 = text.find("kept           1200 .. 4200");
  const size_t cut1 = text.find("cut            4200 .. 5000");
  ASSERT_NE(kept0, std::string::npos) << text;
  ASSERT_NE(cut0, std::string::npos) << text;
  ASSERT_NE(kept1, std::string::npos) << text;
  ASSERT_NE(cut1, std::string::npos) << text;
  EXPECT_LT(kept0, cut0);
  EXPECT_LT(cut0, kept1);
  EXPECT_LT(kept1, cut1);
  for (const char* line :
       {"damaged-run: 200 zero bytes where a chunk header should stand",
        "stream 0 'vids' H.264: 24 chunks, 3000 bytes, 2 keyframes",
        "lasts 0.960 s (the headers claim 10.000 s); length 24",
        "keyframes from the bitstream (H.264)", "The streams' ends lie 0.040 s apart.",
        "  avih total frames 0 set to 24", "Output: 4200 bytes, AVI 1.0",
        "Dry run: nothing written."}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find("Nothing to repair"), std::string::npos);

  outcome.plan.repairable = false;
  outcome.plan.whyNot = "the header list is cut off at byte 40";
  EXPECT_EQ(avirepair::TextReport(outcome),
            "in \xC3\xA9.avi: 5000 bytes\n"
            "Nothing playable can be recovered: the header list is cut off at byte 40\n");
}

}  // namespace
}  // namespace repair_test
