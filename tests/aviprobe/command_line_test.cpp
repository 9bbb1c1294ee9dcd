// aviprobe as a program: exit statuses, what goes to standard error, file names, and the
// report for people.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi_version.h"
#include "aviprobe/probe_fixtures.h"

namespace probe_test {
namespace {

// Starts aviprobe as a separate program and judges it by exit status, standard output and standard
// error. RunAviprobe hands back these three for a list of arguments, while ProbeJson also gives
// the parsed JSON document. The tests keep two kinds of failure apart: status 2 with one line on
// standard error and empty output, and status 1 with a report on standard output when the parser
// refuses the content. Input files are written from fixture builders, so the expected texts and
// checksums follow from those builders.
size_t LineCount(const std::string& text) {
  size_t lines = 0;
  // Counts line ends, not lines: a message without its final '\n' gives 0 and fails the checks for
  // exactly one line.
  for (const char c : text) lines += c == '\n';
  return lines;
}

const FixtureFile& PlainOnDisk() {
  // Built on the first call and then shared, so tests may only read this file.
  static const FixtureFile file(MakePlainFile().Vector());
  return file;
}

TEST(CommandLine, UsageErrorsExitWithTwoAndOneLineOnStandardError) {
  const std::string file = PlainOnDisk().Path();
  // Apart from the first two rows, which lack a file, each row names a valid one, leaving the
  // arguments as the only cause of failure. 99999999999999999999 is above 18446744073709551615,
  // the largest 64-bit value, so it must be refused and not wrapped.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--json"},
      {"--bogus", file},
      {"--hash", "md5", file},
      {"--source", "mmap", file},
      {"--seek", "abc", file},
      {"--seek", "5:x", file},
      {"--seek", "-5", file},
      {"--offset=-1", file},
      {"--offset", "0x10", file},
      {"--max-packets", "1.5", file},
      {"--max-packets", "99999999999999999999", file},
      {file, file},
  };
  for (const std::vector<std::string>& args : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    SCOPED_TRACE("aviprobe" + shown);
    const ProgramRun run = RunAviprobe(args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(run.err.rfind("aviprobe: ", 0), 0u) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
  }
}

TEST(CommandLine, VersionIsTheReleaseWithOrWithoutAFile) {
  // The first element spells out its type because a bare braced list gives the loop nothing to
  // deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--version", PlainOnDisk().Path()}}) {
    SCOPED_TRACE(args.size());
    ProgramRun run = RunAviprobe(args);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    // A line for people, in the console's own line ends.
    run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
    EXPECT_EQ(run.out, "aviprobe " AVI_VERSION "\n");
  }
}

TEST(CommandLine, FileThatCannotBeReadExitsWithTwo) {
  const std::string missing = PlainOnDisk().Path() + ".missing";
  const std::string folder = testing::TempDir();
  // One path does not exist, the other exists but is a folder.
  for (const std::string& path : {missing, folder}) {
    SCOPED_TRACE(path);
    const ProgramRun run = RunAviprobe({"--json", path});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
  }
}

TEST(CommandLine, FileNameOutsideTheAnsiCodePageOpens) {
  // Not in code page 1252: a program that took its arguments in it would lose the name.
  const FixtureFile file(MakePlainFile().Vector(), "\xE7\x89\x87\xE6\xAE\xB5-\xC3\xBC.avi");
  const JsonRun probe = ProbeJson(file.Path());
  EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
  EXPECT_EQ(probe.doc.at("tracks").size(), 1u);
}

TEST(CommandLine, EmptyStandardErrorWhenAllIsWell) {
  const ProgramRun run = RunAviprobe({"--json", "--packets", PlainOnDisk().Path()});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  // One document and nothing after it; "\n" alone, on every target.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.back(), '\n');
}

TEST(TextReport, FailedOpenIsSaidInWordsWithTheParserMessage) {
  const FixtureFile embedded(MakeTaggedFile(16).built.Vector());
  const ProgramRun run = RunAviprobe({embedded.Path()});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.out.find("FAILED: E_FAIL (0x80004005)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("AVI: Top level chunk is not 'RIFF' or 'JUNK'."), std::string::npos)
      << run.out;
  // After a failed open the report must not go on to packet totals.
  EXPECT_EQ(run.out.find("Packets"), std::string::npos) << run.out;
}

TEST(TextReport, TrackSummaryCountsPacketsAndShowsZeroCharacters) {
  const FixtureFile file(MakeTaggedFile().built.Vector());
  const ProgramRun run = RunAviprobe({file.Path()});
  EXPECT_EQ(run.exitStatus, 0);
  // Each text is searched for on its own, so order is not checked. The doubled backslashes expect
  // a visible backslash and 0 in place of each zero character.
  for (const char* expected : {
           "Track 0: video, V_MS/VFW/FOURCC, handler 'DIVX'",
           "Picture        64 x 48",
           "Packets        15, 3 of them keyframes,",
           "Track 1: audio, A_MS/ACM, format 0x0001 (PCM)",
           "Packets        3, 3 of them keyframes, 9600 bytes",
           "Track 2: subtitles, S_TEXT/ASCII",
           "Packets        0,",
           "Description    \"line\\0two\\0\"",
       }) {
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
  }
  // Packets are listed only when asked for.
  EXPECT_EQ(run.out.find("crc32"), std::string::npos) << run.out;
  const ProgramRun listed = RunAviprobe({"--packets", file.Path()});
  // The checksums come from another call of the builder than the file on disk, so it must give the
  // same payloads every time.
  for (const fixture::BuiltPacket& packet : MakeTaggedFile().built.packets) {
    EXPECT_NE(listed.out.find(Crc32Hex(packet.payload)), std::string::npos) << listed.out;
  }
}

}  // namespace
}  // namespace probe_test
