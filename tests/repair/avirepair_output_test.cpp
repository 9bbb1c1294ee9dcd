// What avirepair writes and what it refuses to: the input is never the output, by whatever
// name; an existing OUT is replaced only with --force; --dry-run writes nothing; a failure
// leaves neither OUT nor a temporary file; names beyond ASCII work on both targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "repair/avirepair_fixtures.h"

#ifdef _WIN32
#include "platform/win.h"
#include "refhost/text.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace repair_test {
namespace {

using Json = nlohmann::ordered_json;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// In a folder of its own: IN (the truncated fixture) and whatever the test adds.
struct Scene {
  Folder folder;
  std::string in = folder / "in.avi";
  std::vector<uint8_t> bytes = TruncatedAvi();
  Scene() { WriteFile(in, bytes); }
};

struct AliasCase {
  const char* name;
  // Another name for the scene's IN, made in its folder.
  std::function<std::string(const Scene&)> alias;
};

class AvirepairInputAsOutput : public testing::TestWithParam<AliasCase> {};

// Refused by the file's identity, with --force too and with --dry-run too; the input keeps its
// bytes and nothing else appears beside it.
TEST_P(AvirepairInputAsOutput, IsRefused) {
  const Scene scene;
  const std::string alias = GetParam().alias(scene);
  ASSERT_TRUE(Exists(alias)) << alias;
  const std::vector<std::string> before = scene.folder.Names();
  for (const std::vector<std::string>& args : {std::vector<std::string>{scene.in, alias},
                                               {"--force", scene.in, alias},
                                               {"--dry-run", scene.in, alias},
                                               {"--force", alias, scene.in}}) {
    const ProgramRun run = RunAvirepair(args);
    EXPECT_EQ(run.exitStatus, 2) << args[args.size() - 1];
    EXPECT_NE(run.err.find("it is the input"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(scene.in), scene.bytes);
    EXPECT_EQ(scene.folder.Names(), before);
  }
}

std::vector<AliasCase> Aliases() {
  std::vector<AliasCase> cases = {
      {"SamePath", [](const Scene& s) { return s.in; }},
      {"ThroughParentFolder",
       [](const Scene& s) {
         const std::string inner = s.folder / "inner";
         std::filesystem::create_directory(std::filesystem::u8path(inner));
         return inner + kSeparator + ".." + kSeparator + "in.avi";
       }},
      {"DotSegments",
       [](const Scene& s) {
         return s.folder.Path() + "." + kSeparator + "." + kSeparator + "in.avi";
       }},
  };
#ifdef _WIN32
  // The file system ignores case: another spelling of the same name.
  cases.push_back({"OtherCase", [](const Scene& s) { return s.folder / "IN.AVI"; }});
  cases.push_back({"HardLink", [](const Scene& s) {
                     const std::string link = s.folder / "hard.avi";
                     EXPECT_TRUE(CreateHardLinkW(refhost::FromUtf8(link).c_str(),
                                                 refhost::FromUtf8(s.in).c_str(), nullptr));
                     return link;
                   }});
  // The 8.3 form of the long folder name, where the file system keeps one (else the same
  // spelling again).
  cases.push_back({"ShortForm", [](const Scene& s) {
                     const std::wstring wide = refhost::FromUtf8(s.in);
                     wchar_t buffer[MAX_PATH];
                     const DWORD length = GetShortPathNameW(wide.c_str(), buffer, MAX_PATH);
                     if (length == 0 || length >= MAX_PATH) return s.in;
                     return refhost::ToUtf8(buffer, length);
                   }});
  cases.push_back({"ForwardSlash", [](const Scene& s) {
                     std::string path = s.in;
                     path[path.rfind('\\')] = '/';
                     return path;
                   }});
#else
  cases.push_back({"HardLink", [](const Scene& s) {
                     const std::string link = s.folder / "hard.avi";
                     EXPECT_EQ(::link(s.in.c_str(), link.c_str()), 0);
                     return link;
                   }});
  cases.push_back({"SymbolicLink", [](const Scene& s) {
                     const std::string link = s.folder / "soft.avi";
                     EXPECT_EQ(::symlink("in.avi", link.c_str()), 0);
                     return link;
                   }});
  cases.push_back({"LinkToTheFolder", [](const Scene& s) {
                     const std::string link = s.folder / "again";
                     EXPECT_EQ(::symlink(".", link.c_str()), 0);
                     return link + "/in.avi";
                   }});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, AvirepairInputAsOutput, testing::ValuesIn(Aliases()),
                         [](const testing::TestParamInfo<AliasCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(AvirepairExistingOutput, IsKeptWithoutForce) {
  const Scene scene;
  const std::string out = scene.folder / "out.avi";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFile(out, old);
  const ProgramRun run = RunAvirepair({scene.in, out});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(out), old);
  EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"in.avi", "out.avi"}));
}

// A folder is no file to replace, --force or not.
TEST(AvirepairExistingOutput, FolderIsRefused) {
  const Scene scene;
  const std::string out = scene.folder / "out.avi";
  std::filesystem::create_directory(std::filesystem::u8path(out));
  const ProgramRun run = RunAvirepair({"--force", scene.in, out});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(out)));
  EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"in.avi", "out.avi"}));
}

// Whatever ends the run early, an existing OUT keeps its bytes: it is only ever replaced by a
// complete copy.
TEST(AvirepairExistingOutput, FailedRunKeepsIt) {
  const Folder folder;
  const std::string in = folder / "in.avi";
  const std::string out = folder / "out.avi";
  WriteFile(in, std::vector<uint8_t>(100, 0x55));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteFile(out, old);
  const ProgramRun run = RunAvirepair({"--force", in, out});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(ReadFile(out), old);
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"in.avi", "out.avi"}));
}

TEST(AvirepairExistingOutput, IsReplacedWithForce) {
  const Scene scene;
  const std::string out = scene.folder / "out.avi";
  WriteFile(out, {'o', 'l', 'd'});
  const ProgramRun run = RunAvirepair({"--force", scene.in, out});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<uint8_t> repaired = ReadFile(out);
  ASSERT_GE(repaired.size(), 12u);
  EXPECT_EQ(std::string(repaired.begin(), repaired.begin() + 4), "RIFF");
  EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"in.avi", "out.avi"}));
}

// The plan and nothing else, whether the file can be repaired or not, and whatever stands at
// OUT.
TEST(AvirepairDryRun, WritesNothing) {
  const Scene scene;
  const std::string existing = scene.folder / "existing.avi";
  WriteFile(existing, {'o', 'l', 'd'});
  const std::vector<std::string> before = scene.folder.Names();
  const ProgramRun fresh = RunAvirepair({"--dry-run", scene.in, scene.folder / "out.avi"});
  const ProgramRun over = RunAvirepair({"--dry-run", scene.in, existing});
  EXPECT_EQ(scene.folder.Names(), before);
  EXPECT_EQ(ReadFile(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile(scene.in), scene.bytes);

  EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
  EXPECT_EQ(over.exitStatus, 0) << over.err;
  EXPECT_NE(fresh.out.find("torn-chunk"), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("Dry run: nothing written."), std::string::npos) << fresh.out;
  EXPECT_EQ(fresh.err, "");
}

bool FolderIsWritable(const std::string& folder) {
  const std::string probe = folder + "probe";
  try {
    WriteFile(probe, {1});
  } catch (const std::exception&) {
    return false;
  }
  std::filesystem::remove(std::filesystem::u8path(probe));
  return true;
}

// Told before the input is walked, and nothing left behind.
TEST(AvirepairFailure, OutputFolderMissing) {
  const Scene scene;
  const std::string out = scene.folder.Path() + "missing" + kSeparator + "out.avi";
  const ProgramRun run = RunAvirepair({scene.in, out});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("cannot write " + out), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(scene.folder.Names(), std::vector<std::string>{"in.avi"});
}

TEST(AvirepairFailure, OutputFolderReadOnly) {
  const Scene scene;
  const Folder target("read-only");
  std::filesystem::permissions(
      std::filesystem::u8path(target.Path()),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (FolderIsWritable(target.Path())) {
    GTEST_SKIP() << "this user writes into read-only folders";
  }
  const ProgramRun run = RunAvirepair({scene.in, target / "out.avi"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_TRUE(target.Names().empty());
}

#ifndef _WIN32
// A disk that fills up halfway through the copy: the write fails, and the part written goes.
TEST(AvirepairFailure, DiskFullLeavesNothing) {
  const Folder folder;
  const std::string in = folder / "in.avi";
  // Large enough that the copy passes the limit below whatever the layout.
  fixture::AviFileBuilder builder;
  const size_t video = builder.AddStream(fixture::VideoStream("MJPG", 64, 48));
  for (int frame = 0; frame < 40; ++frame) builder.AddPacket(video, 16000);
  WriteFile(in, builder.Build().Vector());
  const ProgramRun run = RunAvirepair({in, folder / "out.avi"}, RunLimits{64 << 10});
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_NE(run.err.find("nothing written to " + folder / "out.avi"), std::string::npos) << run.err;
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.avi"});
}
#endif

#ifndef _WIN32
// A name at the file system's limit of 255 bytes, in two-byte characters: the temporary name
// beside it is shorter, so the run gets as far as the plan either way.
TEST(AvirepairNames, LongestOutputName) {
  const Scene scene;
  std::string name;
  while (name.size() + 2 + 4 <= 255) name += "\xC3\xA9";
  name += ".avi";
  const ProgramRun run = RunAvirepair({scene.in, scene.folder / name});
  EXPECT_EQ(run.err.find("File name too long"), std::string::npos) << run.err;
  EXPECT_NE(run.exitStatus, 2) << run.err;
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"in.avi", name}));
}
#endif

// Beyond ASCII in the folder, IN and OUT: read, written and refused by identity alike.
TEST(AvirepairNames, BeyondAscii) {
  const Folder folder(
      "r\xC3\xA9paration_\xE6\x97\xA5\xE6\x9C\xAC_\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB");
  const std::string in = folder /
                         "entr\xC3\xA9"
                         "e \xE2\x9C\x93.avi";
  const std::string out = folder / "r\xC3\xA9par\xC3\xA9 \xF0\x9F\x8E\xAC.avi";
  const std::vector<uint8_t> bytes = TruncatedAvi();
  WriteFile(in, bytes);

  const ProgramRun self = RunAvirepair({in, in});
  EXPECT_EQ(self.exitStatus, 2);
  EXPECT_NE(self.err.find("it is the input " + in), std::string::npos) << self.err;

  const ProgramRun plan = RunAvirepair({"--dry-run", "--json", in, out});
  EXPECT_EQ(plan.err.find("cannot read"), std::string::npos) << plan.err;
  EXPECT_EQ(Json::parse(plan.out)["input"]["path"], in);

  const ProgramRun repair = RunAvirepair({"--json", in, out});
  EXPECT_NE(repair.exitStatus, 2) << repair.err;
  EXPECT_EQ(repair.exitStatus, 0) << repair.err;
  EXPECT_EQ(Json::parse(repair.out)["result"]["output"], out);
  EXPECT_TRUE(Exists(out));
  EXPECT_EQ(ReadFile(in), bytes);
}

// The copy of a torn recording: the check finds nothing in it, the document tells what was
// written, standard error stays quiet off a terminal, and a second repair of the copy finds
// nothing to mend and writes the same bytes again.
TEST(AvirepairRepair, TornRecordingBecomesAFileTheCheckPasses) {
  const Scene scene;
  const std::string out = scene.folder / "out.avi";
  const ProgramRun run = RunAvirepair({"--json", scene.in, out});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json document = Json::parse(run.out);
  const std::vector<uint8_t> repaired = ReadFile(out);
  EXPECT_EQ(document["result"]["output"], out);
  EXPECT_EQ(document["result"]["written"], true);
  EXPECT_EQ(document["result"]["written_bytes"], repaired.size());
  EXPECT_EQ(document["plan"]["output_size"], repaired.size());
  EXPECT_TRUE(document["timing"]["write_ns"].is_number_unsigned());
  EXPECT_EQ(ReadFile(scene.in), scene.bytes);

  const ProgramRun check = RunAviprobe({"--check", out});
  EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;

  const std::string again = scene.folder / "again.avi";
  const ProgramRun second = RunAvirepair({out, again});
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_NE(second.out.find("Nothing to repair"), std::string::npos) << second.out;
  EXPECT_EQ(ReadFile(again), repaired);
  EXPECT_EQ(scene.folder.Names(), (std::vector<std::string>{"again.avi", "in.avi", "out.avi"}));
}

}  // namespace
}  // namespace repair_test
