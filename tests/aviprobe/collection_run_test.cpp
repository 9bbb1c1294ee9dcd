// aviprobe --check over a collection: which files a folder, the arguments and a list give, the
// line each gets, the CSV rows, the summary and the run's exit status, and the order of the
// lines whatever the number of jobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "aviprobe/collection_fixtures.h"

namespace collection_test {
namespace {

// A name beyond ASCII, and one without the extension: files are chosen by their bytes.
const std::string kWideName =
    "\xC3\x9Cn\xC3\xAF"
    "c\xC3\xB8"
    "d\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D.avi";

// What ExpectLines compares of one JSON line, in the order the lines are written.
struct ExpectedLine {
  std::string path;
  std::string status;
  std::string worst;  // "" when not checked
  std::vector<std::string> codes;
};

// Each code once, in the order of first appearance: findings with codes a, b, a give {a, b}. A
// line without "findings", such as that of an unreadable file, gives an empty list.
std::vector<std::string> Codes(const Json& line) {
  std::vector<std::string> codes;
  for (const Json& finding : line.value("findings", Json::array())) {
    const std::string code = finding.value("code", "");
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return codes;
}

// The order counts: line i is held against want[i]. A member that is absent reads as "", which is
// how a file that was not checked matches a worst of "". The assertion on the count returns from
// this function only, so a test that goes on to index the lines must assert their number itself.
void ExpectLines(const std::vector<Json>& got, const std::vector<ExpectedLine>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].path);
    EXPECT_EQ(got[i].value("path", ""), want[i].path);
    EXPECT_EQ(got[i].value("status", ""), want[i].status);
    EXPECT_EQ(got[i].value("worst", ""), want[i].worst);
    EXPECT_EQ(Codes(got[i]), want[i].codes);
    EXPECT_TRUE(got[i].contains("time_ns"));
    // A reason is given exactly when the file was not checked.
    EXPECT_EQ(got[i].contains("reason"), want[i].status != "checked");
  }
}

// The folder of the first tests: clean, damaged, refused and non-AVI files, one of them named
// beyond ASCII, one with no extension.
struct Collection {
  TempFolder folder;
  Collection() {
    folder.Write("clean.avi", CleanFile());
    folder.MakeFolder("damaged");
    folder.Write("damaged/warning.avi", WarningFile());
    folder.Write("damaged/refused.avi", RefusedFile());
    folder.Write("wave.avi", WaveFile());
    folder.Write("notes.txt", std::string("not a video\n"));
    folder.Write("no extension", CleanFile());
    // The first byte of this name, 0xC3, is above every ASCII letter, so in byte order it comes
    // last, after "no extension".
    folder.Write(kWideName, CleanFile());
  }
};

TEST(CollectionRun, FolderArgumentsGiveOneLinePerFileWithItsReason) {
  Collection c;
  const std::string missing = c.folder.Path("gone.avi");
  const std::string wave = c.folder.Path("wave.avi");
  const std::string csv = c.folder.Path("report.csv");
  const ProgramRun run = RunWithInput(
      {"--check", "--json-lines", "--jobs", "3", "--csv", csv, c.folder.Root(), missing, wave}, "");
  // The missing file decides the status: 2 outranks the 1 of the refused file and the 4 of the
  // warning.
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  RecordLines(run);
  // The walk in byte order of the names, each folder where it stands; then the arguments.
  ExpectLines(ParseLines(run.out),
              {{c.folder.Path("clean.avi"), "checked", "clean", {}},
               {c.folder.Path("damaged/refused.avi"), "checked", "error", {"no-index"}},
               {c.folder.Path("damaged/warning.avi"), "checked", "warning", {"length-mismatch"}},
               {c.folder.Path("no extension"), "checked", "clean", {}},
               {c.folder.Path(kWideName), "checked", "clean", {}},
               {missing, "unreadable", "", {}},
               {wave, "not-avi", "", {}}});

  const std::vector<Json> lines = ParseLines(run.out);
  // Five files from the walk and two arguments. wave.avi lies in the walked folder too, but gets a
  // line only because it is also named as an argument.
  ASSERT_EQ(lines.size(), 7u);
  // The clean file as the tracks' summary has it: 10 frames of MJPG at 25 a second and PCM.
  EXPECT_EQ(lines[0]["size"], CleanFile().size());
  // Objects of ordered_json compare member by member in order, so this also holds the order in
  // which "hr" and "messages" are written.
  EXPECT_EQ(lines[0]["open"], Json({{"hr", "0x00000000"}, {"messages", Json::array()}}));
  EXPECT_EQ(lines[0]["duration_ms"], 400);
  ASSERT_EQ(lines[0]["tracks"].size(), 2u);
  EXPECT_EQ(lines[0]["tracks"][0], Json({{"track", 0},
                                         {"type", "video"},
                                         {"codec", "MJPG"},
                                         {"packets", 10},
                                         {"bytes", 10 * 200 + 45},
                                         {"duration_ms", 400}}));
  // PCM has no four-character code; its wave format tag, 1, is shown in hexadecimal.
  EXPECT_EQ(lines[0]["tracks"][1].value("codec", ""), "0x0001");
  // The file could not be opened, yet its status is "checked" and its worst "error". The CSV rows
  // and the summary call the same file "refused".
  EXPECT_EQ(lines[1]["open"]["hr"], "0x80004005");
  EXPECT_EQ(lines[5]["reason"], "no such file");
  // There is no file to take a size from, while the WAVE file, which was found, has one.
  EXPECT_FALSE(lines[5].contains("size"));
  EXPECT_EQ(lines[6]["size"], WaveFile().size());
  // The findings are the JSON document's own objects.
  EXPECT_EQ(lines[2]["findings"][0]["severity"], "warning");
  EXPECT_TRUE(lines[2]["findings"][0]["counts"].contains("header_length"));

  // The rows follow the order of the JSON lines. Read returns the bytes as they are, so the "\r\n"
  // endings are compared too. The warning file lasts 0.120 s: its three frames at 25 a second, not
  // the 1000 its header claims. Of the files not checked, the missing one has nothing after its
  // status, and the WAVE file only its size.
  EXPECT_EQ(c.folder.Read("report.csv"),
            "path,worst,codes,duration_s,streams,size\r\n" + c.folder.Path("clean.avi") +
                ",clean,,0.400,video MJPG; audio 0x0001," + std::to_string(CleanFile().size()) +
                "\r\n" + c.folder.Path("damaged/refused.avi") +
                ",refused,no-index,0.000,video MJPG; audio 0x0001," +
                std::to_string(RefusedFile().size()) + "\r\n" +
                c.folder.Path("damaged/warning.avi") +
                ",warning,length-mismatch,0.120,video MJPG," +
                std::to_string(WarningFile().size()) + "\r\n" + c.folder.Path("no extension") +
                ",clean,,0.400,video MJPG; audio 0x0001," + std::to_string(CleanFile().size()) +
                "\r\n" + c.folder.Path(kWideName) + ",clean,,0.400,video MJPG; audio 0x0001," +
                std::to_string(CleanFile().size()) + "\r\n" + missing + ",unreadable,,,,\r\n" +
                wave + ",not-avi,,,," + std::to_string(WaveFile().size()) + "\r\n");

  // The refused file counts as refused and not also as an error. Both codes occur in one file, and
  // length-mismatch stands first although the walk meets no-index earlier. The two files left out
  // are wave.avi and notes.txt: report.csv is not counted, though it is written into the walked
  // folder.
  EXPECT_EQ(SummaryBody(run.err),
            "  by worst severity: clean 3, info 0, warning 1, error 0, refused 1\n"
            "  most frequent codes (files): length-mismatch 1, no-index 1\n"
            "  not read: 1\n    " +
                missing + ": no such file\n  not AVI: 1\n    " + wave +
                "\n  left out of folders: 2 not AVI, 0 links back to a folder on their path\n")
      << run.err;
  // Only the start of the first line is compared, since the time taken follows. rfind with
  // position 0 is a test for a prefix.
  EXPECT_EQ(run.err.rfind("aviprobe: 7 files, ", 0), 0u) << run.err;
}

TEST(CollectionRun, WithoutJsonLinesEachFileIsALineForReading) {
  Collection c;
  const ProgramRun run = RunWithInput({"--check", c.folder.Path("damaged")}, "");
  // One refused file and one warning: the 1 of the refused file wins over the 4 of the warning.
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(run.out, "refused    " + c.folder.Path("damaged/refused.avi") + "  (no-index)\n" +
                         "warning    " + c.folder.Path("damaged/warning.avi") +
                         "  (length-mismatch)\n");
}

TEST(CollectionRun, ExitStatusIsTheWorstOfItsFiles) {
  TempFolder folder;
  folder.Write("clean.avi", CleanFile());
  folder.Write("warning.avi", WarningFile());
  folder.Write("refused.avi", RefusedFile());
  folder.Write("wave.wav", WaveFile());
  struct Case {
    std::vector<std::string> files;
    int status;
  };
  // The worst is not the highest number: from mild to severe the statuses are 0, 4, 1, 2. So a
  // warning (4) with a refused file gives 1, and a missing file makes it 2 whatever stands beside
  // it. The order of the arguments makes no difference.
  const std::vector<Case> cases = {
      {{"clean.avi"}, 0},
      {{"clean.avi", "clean.avi"}, 0},
      {{"clean.avi", "warning.avi"}, 4},
      {{"warning.avi", "refused.avi", "clean.avi"}, 1},
      {{"clean.avi", "wave.wav"}, 1},
      {{"refused.avi", "gone.avi", "warning.avi"}, 2},
      {{"gone.avi", "refused.avi"}, 2},
  };
  for (const Case& test : cases) {
    std::vector<std::string> args = {"--check", "--json-lines"};
    std::string shown;
    for (const std::string& name : test.files) {
      args.push_back(folder.Path(name));
      shown += " " + name;
    }
    SCOPED_TRACE(shown);
    const ProgramRun run = RunWithInput(args, "");
    RecordLines(run);
    EXPECT_EQ(run.exitStatus, test.status) << run.err;
    // A file named twice gets two lines, as in the second case.
    EXPECT_EQ(ParseLines(run.out).size(), test.files.size());
  }
}

TEST(CollectionRun, LinesKeepTheOrderTheFilesWereFoundInWithManyJobs) {
  TempFolder folder;
  std::vector<std::string> names;
  for (int i = 0; i < 48; ++i) {
    // The padding makes byte order the same as the order of i: without it "f10.avi" would come
    // before "f9.avi", and names would not match the walk.
    const std::string name = (i < 10 ? "f0" : "f") + std::to_string(i) + ".avi";
    // Big and small files mixed, so that later files finish before earlier ones.
    folder.Write(name, i % 3 == 0 ? WarningFile() : i % 3 == 1 ? RefusedFile() : CleanFile());
    names.push_back(folder.Path(name));
  }
  const ProgramRun one =
      RunWithInput({"--check", "--json-lines", "--jobs", "1", folder.Root()}, "");
  const ProgramRun many =
      RunWithInput({"--check", "--json-lines", "--jobs", "8", folder.Root()}, "");
  const std::vector<Json> oneLines = WithoutTime(ParseLines(one.out));
  ASSERT_EQ(oneLines.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(oneLines[i]["path"], names[i]);
  EXPECT_EQ(WithoutTime(ParseLines(many.out)), oneLines);
  EXPECT_EQ(many.exitStatus, one.exitStatus);
  // The first line of the summary is left out, as the time it gives differs between the runs.
  EXPECT_EQ(SummaryBody(many.err), SummaryBody(one.err));

  // As they finish: the same lines, in some order.
  const ProgramRun unordered =
      RunWithInput({"--check", "--json-lines", "--jobs", "8", "--unordered", folder.Root()}, "");
  std::vector<Json> sorted = WithoutTime(ParseLines(unordered.out));
  // The paths are all different, so sorting gives one order only, and with the padded names it is
  // the order of the walk.
  std::sort(sorted.begin(), sorted.end(),
            [](const Json& a, const Json& b) { return a["path"] < b["path"]; });
  EXPECT_EQ(sorted, oneLines);
}

TEST(CollectionRun, FilesFromStandardInputAndFromAFile) {
  Collection c;
  // A byte order mark, "\r\n", an empty line, and a folder among the paths.
  const std::string list = "\xEF\xBB\xBF" + c.folder.Path(kWideName) + "\r\n\n" +
                           c.folder.Path("damaged") + "\n" + c.folder.Path("clean.avi");
  const std::vector<ExpectedLine> want = {
      {c.folder.Path(kWideName), "checked", "clean", {}},
      {c.folder.Path("damaged/refused.avi"), "checked", "error", {"no-index"}},
      {c.folder.Path("damaged/warning.avi"), "checked", "warning", {"length-mismatch"}},
      {c.folder.Path("clean.avi"), "checked", "clean", {}}};
  {
    SCOPED_TRACE("standard input");
    const ProgramRun run = RunWithInput({"--check", "--json-lines", "--files-from", "-"}, list);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    ExpectLines(ParseLines(run.out), want);
  }
  {
    SCOPED_TRACE("a list file, after the arguments");
    c.folder.Write("list.txt", list);
    const ProgramRun run = RunWithInput({"--check", "--json-lines", "--files-from",
                                         c.folder.Path("list.txt"), c.folder.Path("no extension")},
                                        "");
    std::vector<ExpectedLine> withArgument = want;
    // The argument comes first in the output although it follows the list on the command line.
    withArgument.insert(withArgument.begin(),
                        {c.folder.Path("no extension"), "checked", "clean", {}});
    ExpectLines(ParseLines(run.out), withArgument);
  }
  {
    SCOPED_TRACE("a list that is not there");
    const ProgramRun run =
        RunWithInput({"--check", "--json-lines", "--files-from", c.folder.Path("no-list.txt")}, "");
    // Without its list the run ends before any file is checked: no lines and no summary, only the
    // message.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(WithoutReturns(run.err),
              "aviprobe: cannot read the list " + c.folder.Path("no-list.txt") + "\n");
  }
}

TEST(CollectionRun, CsvQuotesWhatNeedsQuoting) {
  TempFolder folder;
#ifdef _WIN32
  // Windows allows no quotation mark in a file name, so there the comma alone calls for quoting.
  const std::string name = "one, two.avi";
  const std::string quoted = "\"" + folder.Path(name) + "\"";
#else
  const std::string name = "say \"one, two\".avi";
  std::string quoted = "\"";
  // Inside a quoted field each quotation mark is doubled: a name say "one, two".avi ends the field
  // as say ""one, two"".avi, and the whole path stands between one more pair.
  for (const char c : folder.Path(name))
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += "\"";
#endif
  folder.Write(name, WarningFile());
  const std::string csv = folder.Path("out.csv");
  const ProgramRun run = RunWithInput({"--check", "--csv", csv, folder.Path(name)}, "");
  EXPECT_EQ(run.exitStatus, 4) << run.err;
  EXPECT_EQ(folder.Read("out.csv"), "path,worst,codes,duration_s,streams,size\r\n" + quoted +
                                        ",warning,length-mismatch,0.120,video MJPG," +
                                        std::to_string(WarningFile().size()) + "\r\n");
}

TEST(CollectionRun, OptionsOfACollectionNeedCheckAndExcludeTheOneFileReports) {
  TempFolder folder;
  folder.Write("a.avi", CleanFile());
  const std::string file = folder.Path("a.avi");
  // Each is a command line that must be turned down before any file is checked. The first three
  // use a collection without --check; the others give --jobs a bad value, combine a collection
  // with a report on one file, or name an output that is also an input or the other output.
  const std::vector<std::vector<std::string>> cases = {
      {"--json-lines", file},
      {"--files-from", "-"},
      {file, file},
      {"--check", "--jobs", "0", file},
      {"--check", "--jobs", "many", file},
      {"--check", "--json", "--json-lines", file},
      {"--check", "--packets", file, file},
      {"--check", "--plot", folder.Path("a.svg"), folder.Root()},
      {"--check", "--seek", "0", "--cache", folder.Path("c"), file},
      {"--check", "--csv", file, file},
      // The same file by another path.
      {"--check", "--cache", folder.Path("a.avi"), folder.Path("./a.avi"), folder.Root()},
      {"--check", "--csv", folder.Path("./a.avi"), folder.Root()},
      {"--check", "--csv", folder.Path("same"), "--cache", folder.Path("same"), file},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("aviprobe" + shown);
    const ProgramRun run = RunWithInput(args, "");
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("aviprobe: ", 0), 0u) << run.err;
    // One newline means one message and nothing after it, such as a summary.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Nothing was written over the file named twice.
  const std::vector<uint8_t> clean = CleanFile();
  // Compared inside EXPECT_TRUE, so that a failure does not print the bytes of both files.
  EXPECT_TRUE(folder.Read("a.avi") == std::string(clean.begin(), clean.end()));
}

// Folders nested past MAX_PATH, each named beyond ASCII.
TEST(CollectionRun, LongPathsBeyondAscii) {
  TempFolder folder;
  std::string name;
  // With its digit each part is 49 bytes but 46 UTF-16 units. Seven of them, six separators and
  // the file's name come to 334 units below the root, past the 260 of MAX_PATH, while each single
  // name stays well within the usual limit of 255.
  const std::string part = "\xC3\xA9t\xC3\xA9-\xD0\xB6" + std::string(40, 'x');
  for (int depth = 0; depth < 7; ++depth) {
    name += (depth == 0 ? "" : "/") + part + std::to_string(depth);
    // Called at every depth, because MakeFolder makes only the last folder of the name.
    folder.MakeFolder(name);
  }
  name += "/\xE5\x90\x8D.avi";
  folder.Write(name, WarningFile());
  ASSERT_GT(folder.Path(name).size(), 300u);
  const ProgramRun run = RunWithInput({"--check", "--json-lines", folder.Root()}, "");
  EXPECT_EQ(run.exitStatus, 4) << run.err;
  RecordLines(run);
  ExpectLines(ParseLines(run.out),
              {{folder.Path(name), "checked", "warning", {"length-mismatch"}}});
}

#ifndef _WIN32
TEST(CollectionRun, LinksAreFollowedButNeverAroundALoop) {
  TempFolder folder;
  folder.MakeFolder("a");
  folder.MakeFolder("a/b");
  folder.Write("a/f.avi", CleanFile());
  // Resolved from a/b, so "up" is a itself, the folder the walk began in.
  folder.Link("a/b/up", "..");
  folder.Link("a/self", ".");
  folder.Link("a/b/link.avi", "../f.avi");
  folder.Link("a/dead.avi", "nowhere.avi");
  // Lies outside a, so the first run does not meet it.
  folder.Link("other", "a/b");
  const ProgramRun run = RunWithInput({"--check", "--json-lines", folder.Path("a")}, "");
  // dead.avi points to nothing. It is reported as unreadable rather than passed over, and that
  // sets the status.
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  ExpectLines(ParseLines(run.out), {{folder.Path("a/b/link.avi"), "checked", "clean", {}},
                                    {folder.Path("a/dead.avi"), "unreadable", "", {}},
                                    {folder.Path("a/f.avi"), "checked", "clean", {}}});
  // The two are a/b/up and a/self, which both lead back to a.
  EXPECT_NE(run.err.find("0 not AVI, 2 links back to a folder on their path"), std::string::npos)
      << run.err;

  // Through a link to a/b, a/b itself is the folder on the path that "up" must not reach again.
  const ProgramRun other = RunWithInput({"--check", "--json-lines", folder.Path("other")}, "");
  // Begun at a/b, the walk has not yet been in a, so here "up" is followed, and dead.avi and f.avi
  // appear below it. Inside it, b is the starting folder again and self is a again, so neither is
  // entered and link.avi is listed once.
  ExpectLines(ParseLines(other.out), {{folder.Path("other/link.avi"), "checked", "clean", {}},
                                      {folder.Path("other/up/dead.avi"), "unreadable", "", {}},
                                      {folder.Path("other/up/f.avi"), "checked", "clean", {}}});
}

TEST(CollectionRun, APipeIsNeverOpened) {
  TempFolder folder;
  folder.Write("a.avi", CleanFile());
  ASSERT_EQ(::mkfifo(folder.Path("pipe.avi").c_str(), 0600), 0);
  // Named or met in the walk, a pipe would block the run if it were opened.
  const ProgramRun run =
      RunWithInput({"--check", "--json-lines", folder.Root(), folder.Path("pipe.avi")}, "");
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  const std::vector<Json> lines = ParseLines(run.out);
  // The pipe gets a line only where it is named as an argument; met in the walk it gets none. The
  // first line is that of a.avi.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["reason"], "not a regular file");
}
#endif

}  // namespace
}  // namespace collection_test
