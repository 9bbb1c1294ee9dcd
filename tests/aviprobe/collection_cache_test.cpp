// --cache: unchanged files are not read again, a changed one is, a torn last line is left out,
// and a run stopped midway (as Ctrl-C stops it) resumes to the lines of an unstopped run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "aviprobe/collection_fixtures.h"

namespace collection_test {
namespace {

std::vector<std::string> Arguments(const std::vector<std::string>& extra, const std::string& root) {
  std::vector<std::string> args = {"--check", "--json-lines"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(root);
  return args;
}

// The count after "from the cache: ", 0 when the summary names none.
int FromCache(const std::string& err) {
  const std::string label = "  from the cache: ";
  const size_t at = err.find(label);
  return at == std::string::npos ? 0 : std::stoi(err.substr(at + label.size()));
}

TEST(CollectionCache, UnchangedFilesComeFromTheCacheAndAChangedOneIsCheckedAgain) {
  TempFolder folder;
  folder.MakeFolder("media");
  folder.Write("media/a.avi", CleanFile());
  folder.Write("media/b.avi", CleanFile());
  folder.Write("media/c.avi", RefusedFile());
  const std::string cache = folder.Path("cache.jsonl");
  const std::vector<std::string> args = Arguments({"--cache", cache}, folder.Path("media"));

  const ProgramRun first = RunWithInput(args, "");
  EXPECT_EQ(first.exitStatus, 1) << first.err;
  EXPECT_EQ(FromCache(first.err), 0);
  const std::vector<Json> firstLines = ParseLines(first.out);
  ASSERT_EQ(firstLines.size(), 3u);

  // Every line as it was, its time too: none of the files was checked again.
  const ProgramRun second = RunWithInput(args, "");
  EXPECT_EQ(second.exitStatus, 1) << second.err;
  EXPECT_EQ(FromCache(second.err), 3) << second.err;
  EXPECT_EQ(ParseLines(second.out), firstLines);
  EXPECT_EQ(SummaryBody(second.err),
            SummaryBody(first.err).insert(SummaryBody(first.err).find("\n") + 1,
                                          "  from the cache: 3\n"));

  // b.avi now has a warning: checked again, the others still from the cache.
  folder.Write("media/b.avi", WarningFile());
  const ProgramRun third = RunWithInput(args, "");
  EXPECT_EQ(FromCache(third.err), 2) << third.err;
  const std::vector<Json> thirdLines = ParseLines(third.out);
  ASSERT_EQ(thirdLines.size(), 3u);
  EXPECT_EQ(thirdLines[0], firstLines[0]);
  EXPECT_EQ(thirdLines[1]["worst"], "warning");
  EXPECT_EQ(thirdLines[2], firstLines[2]);

  // A file that is gone is no longer in the output, and nothing else changed.
  folder.Remove("media/a.avi");
  const ProgramRun fourth = RunWithInput(args, "");
  EXPECT_EQ(FromCache(fourth.err), 2);
  EXPECT_EQ(ParseLines(fourth.out), std::vector<Json>(thirdLines.begin() + 1, thirdLines.end()));
}

TEST(CollectionCache, LinesOfOtherOptionsAreNotTaken) {
  TempFolder folder;
  folder.Write("a.avi", CleanFile());
  const std::string cache = folder.Path("cache.jsonl");
  RunWithInput(Arguments({"--cache", cache}, folder.Path("a.avi")), "");
  const ProgramRun structure = RunWithInput(
      {"--check=structure", "--json-lines", "--cache", cache, folder.Path("a.avi")}, "");
  EXPECT_EQ(FromCache(structure.err), 0) << structure.err;
  const ProgramRun full = RunWithInput(Arguments({"--cache", cache}, folder.Path("a.avi")), "");
  EXPECT_EQ(FromCache(full.err), 1) << full.err;
}

TEST(CollectionCache, TornLastLineIsLeftOutAndTheNextLineStartsAnew) {
  TempFolder folder;
  folder.MakeFolder("media");
  folder.Write("media/a.avi", CleanFile());
  folder.Write("media/b.avi", WarningFile());
  const std::string cache = folder.Path("cache.jsonl");
  const std::vector<std::string> args = Arguments({"--cache", cache}, folder.Path("media"));
  const ProgramRun first = RunWithInput(args, "");
  const std::vector<Json> firstLines = ParseLines(first.out);

  // The stop came while b.avi's line was being written: half of it is there, no newline.
  std::string text = folder.Read("cache.jsonl");
  const size_t second = text.find('\n') + 1;
  ASSERT_LT(second, text.size());
  text.resize(second + (text.size() - second) / 2);
  folder.Write("cache.jsonl", text);

  const ProgramRun resumed = RunWithInput(args, "");
  EXPECT_EQ(resumed.exitStatus, first.exitStatus);
  EXPECT_EQ(FromCache(resumed.err), 1) << resumed.err;
  EXPECT_EQ(WithoutTime(ParseLines(resumed.out)), WithoutTime(firstLines));

  // b.avi's new line was written on a line of its own.
  const ProgramRun again = RunWithInput(args, "");
  EXPECT_EQ(FromCache(again.err), 2) << again.err;
  EXPECT_EQ(WithoutTime(ParseLines(again.out)), WithoutTime(firstLines));
}

TEST(CollectionCache, LinesThatAreNotAsWrittenAreNotTrusted) {
  TempFolder folder;
  folder.MakeFolder("media");
  folder.Write("media/a.avi", CleanFile());
  folder.Write("media/b.avi", WarningFile());
  const std::string cache = folder.Path("cache.jsonl");
  const std::vector<std::string> args = Arguments({"--cache", cache}, folder.Path("media"));
  const ProgramRun first = RunWithInput(args, "");
  const std::string text = folder.Read("cache.jsonl");
  const size_t second = text.find('\n') + 1;
  const std::string firstRecord = text.substr(0, second);
  const Json record = Json::parse(text.substr(second));
  ASSERT_EQ(record["line"]["worst"], "warning");

  struct Case {
    const char* name;
    std::function<void(Json&)> edit;  // of b.avi's record
  };
  const std::vector<Case> cases = {
      {"status of another type", [](Json& r) { r["line"]["status"] = 5; }},
      {"findings not a list", [](Json& r) { r["line"]["findings"] = "none"; }},
      {"a finding without its code", [](Json& r) { r["line"]["findings"][0].erase("code"); }},
      {"a track's codec a number", [](Json& r) { r["line"]["tracks"][0]["codec"] = 1; }},
      {"open's result a number", [](Json& r) { r["line"]["open"]["hr"] = 0; }},
      {"a size below zero", [](Json& r) { r["line"]["size"] = -1; }},
      {"the line of another path", [](Json& r) { r["line"]["path"] = "elsewhere.avi"; }},
      {"another version", [](Json& r) { r["key"]["version"] = "0.0.1"; }},
      {"another size", [](Json& r) { r["key"]["size"] = r["key"]["size"].get<uint64_t>() + 1; }},
      {"not JSON", [](Json& r) { r = "{{{"; }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Json edited = record;
    test.edit(edited);
    folder.Write(
        "cache.jsonl",
        firstRecord + (edited.is_string() ? edited.get<std::string>() : edited.dump()) + "\n");
    const ProgramRun run = RunWithInput(args, "");
    EXPECT_EQ(run.exitStatus, first.exitStatus) << run.err;
    EXPECT_EQ(FromCache(run.err), 1) << run.err;
    EXPECT_EQ(WithoutTime(ParseLines(run.out)), WithoutTime(ParseLines(first.out)));
  }
}

TEST(CollectionCache, StoppedRunResumesToTheLinesOfAnUnstoppedOne) {
  TempFolder folder;
  folder.MakeFolder("media");
  // More files than the jobs may have finished and waiting when the stop comes (64 per job).
  constexpr size_t kFiles = 4 + 64 * 3 + 20;
  for (size_t i = 0; i < kFiles; ++i) {
    folder.Write("media/f" + std::to_string(100 + i) + ".avi", i % 4 == 0   ? RefusedFile()
                                                               : i % 4 == 1 ? WarningFile()
                                                                            : CleanFile());
  }
  const std::string csv = folder.Path("all.csv");
  const ProgramRun whole = RunWithInput(Arguments({"--jobs", "2"}, folder.Path("media")), "");
  const std::vector<Json> wholeLines = WithoutTime(ParseLines(whole.out));
  ASSERT_EQ(wholeLines.size(), kFiles);

  const std::string cache = folder.Path("cache.jsonl");
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    folder.Remove("cache.jsonl");
    // Stopped after 4 lines: those in progress still finish, are written, and the summary too.
    const ProgramRun stopped = RunWithInput(
        Arguments({"--jobs", jobs, "--cache", cache, "--csv", csv, "--stop-after", "4"},
                  folder.Path("media")),
        "");
    EXPECT_EQ(stopped.exitStatus, 130) << stopped.err;
    const std::vector<Json> stoppedLines = WithoutTime(ParseLines(stopped.out));
    ASSERT_GE(stoppedLines.size(), 4u);
    // No more were started than the jobs may keep waiting beyond them.
    ASSERT_LE(stoppedLines.size(), 4u + 64 * 3);
    EXPECT_EQ(stoppedLines,
              std::vector<Json>(wholeLines.begin(), wholeLines.begin() + stoppedLines.size()));
    EXPECT_NE(stopped.err.find("  by worst severity: "), std::string::npos) << stopped.err;
    // The CSV file holds the rows of the lines written.
    const std::string rows = folder.Read("all.csv");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'),
              static_cast<std::ptrdiff_t>(stoppedLines.size() + 1));

    const ProgramRun resumed =
        RunWithInput(Arguments({"--jobs", jobs, "--cache", cache}, folder.Path("media")), "");
    EXPECT_EQ(resumed.exitStatus, whole.exitStatus);
    EXPECT_EQ(FromCache(resumed.err), static_cast<int>(stoppedLines.size()));
    EXPECT_EQ(WithoutTime(ParseLines(resumed.out)), wholeLines);
  }
}

}  // namespace
}  // namespace collection_test
