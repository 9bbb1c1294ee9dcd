// avirepair as a user meets it: usage errors, help and version, inputs that cannot be read or
// hold nothing playable, and the JSON document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "avi_version.h"
#include "repair/avirepair_fixtures.h"

namespace repair_test {
namespace {

using Json = nlohmann::ordered_json;

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class AvirepairUsage : public testing::TestWithParam<UsageCase> {};

// Each is told on standard error in one line naming the program, nothing goes to standard
// output, and nothing is written.
TEST_P(AvirepairUsage, IsRefusedWithStatusTwo) {
  const Folder folder;
  const ProgramRun run = RunAvirepair(GetParam().args);
  EXPECT_EQ(run.exitStatus, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("avirepair: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, AvirepairUsage,
    testing::Values(UsageCase{"NoArguments", {}}, UsageCase{"OnlyInput", {"in.avi"}},
                    UsageCase{"ThreeFiles", {"in.avi", "out.avi", "more.avi"}},
                    UsageCase{"UnknownOption", {"--fast", "in.avi", "out.avi"}},
                    UsageCase{"FlagWithValue", {"--force=yes", "in.avi", "out.avi"}}),
    [](const testing::TestParamInfo<UsageCase>& param) { return std::string(param.param.name); });

TEST(AvirepairCommandLine, HelpNamesEveryOptionAndTheExitStatuses) {
  const ProgramRun run = RunAvirepair({"--help"});
  EXPECT_EQ(run.exitStatus, 0);
  for (const char* word : {"IN", "OUT", "--force", "--dry-run", "--json", "--version",
                           "Exit status", "nothing playable"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word << " in\n" << run.out;
  }
  EXPECT_EQ(run.err, "");
}

TEST(AvirepairCommandLine, VersionIsTheProductsVersion) {
  const ProgramRun run = RunAvirepair({"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "avirepair " AVI_VERSION "\n");
}

// An input that cannot be read is an I/O error, told before anything is made.
TEST(AvirepairCommandLine, MissingInputIsAnInputError) {
  const Folder folder;
  const ProgramRun run = RunAvirepair({folder / "missing.avi", folder / "out.avi"});
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
  EXPECT_TRUE(folder.Names().empty());
}

struct NotAviCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class AvirepairNotAvi : public testing::TestWithParam<NotAviCase> {};

// Bytes that hold no header list hold nothing playable: status 1, the reason on standard
// error and in the document, and neither OUT nor a temporary file left beside it.
TEST_P(AvirepairNotAvi, EndsWithStatusOneAndLeavesNothing) {
  const Folder folder;
  const std::string in = folder / "in.avi";
  WriteFile(in, GetParam().bytes);

  const ProgramRun text = RunAvirepair({in, folder / "out.avi"});
  EXPECT_EQ(text.exitStatus, 1) << text.err;
  EXPECT_NE(text.err.find("nothing playable"), std::string::npos) << text.err;
  EXPECT_NE(text.out.find("Nothing playable can be recovered: "), std::string::npos) << text.out;
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.avi"});

  const ProgramRun json = RunAvirepair({"--json", in, folder / "out.avi"});
  EXPECT_EQ(json.exitStatus, 1);
  const Json document = Json::parse(json.out);
  EXPECT_EQ(document["repairable"], false);
  ASSERT_TRUE(document["why_not"].is_string());
  EXPECT_FALSE(document["why_not"].get<std::string>().empty());
  EXPECT_FALSE(document.contains("result"));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.avi"});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AvirepairNotAvi,
    testing::Values(
        NotAviCase{"Empty", {}}, NotAviCase{"Text", Text("not a video, only words\n")},
        NotAviCase{"WaveFile", fixture::Riff("WAVE", fixture::Chunk("fmt ", fixture::Pattern(16, 1)))
                                   .Vector()},
        NotAviCase{"AviWithoutHeaderList",
                   fixture::Riff("AVI ", fixture::List("movi", fixture::Chunk(
                                                                   "00dc", fixture::Pattern(64, 2))))
                       .Vector()},
        // The header list itself torn off after a few bytes.
        NotAviCase{"HeaderListTorn", [] {
                     fixture::Bytes bytes = IntactAvi().bytes;
                     bytes.Truncate(40);
                     return bytes.Vector();
                   }()}),
    [](const testing::TestParamInfo<NotAviCase>& param) { return std::string(param.param.name); });

// The plan's document: every member the README names, in its order, "timing" last.
TEST(AvirepairJson, DryRunDocumentHoldsThePlan) {
  const Folder folder;
  const std::string in = folder / "in.avi";
  const std::vector<uint8_t> bytes = TruncatedAvi();
  WriteFile(in, bytes);
  const ProgramRun run = RunAvirepair({"--dry-run", "--json", in, folder / "out.avi"});
  const Json document = Json::parse(run.out);
  std::vector<std::string> members;
  for (const auto& member : document.items()) members.push_back(member.key());
  const bool repairable = document.value("repairable", false);
  std::vector<std::string> expected = {"version", "input", "dry_run", "repairable"};
  if (!repairable) expected.push_back("why_not");
  for (const char* name : {"nothing_to_repair", "plan", "timing"}) expected.push_back(name);
  EXPECT_EQ(members, expected);
  EXPECT_EQ(document["version"], AVI_VERSION);
  EXPECT_EQ(document["input"]["path"], in);
  EXPECT_EQ(document["input"]["size"], bytes.size());
  EXPECT_EQ(document["dry_run"], true);
  const Json& plan = document["plan"];
  for (const char* name : {"kept", "cut", "streams", "mended"}) {
    EXPECT_TRUE(plan[name].is_array()) << name;
  }
  EXPECT_TRUE(plan["drift"].is_null() || plan["drift"].is_number());
  EXPECT_TRUE(plan["output_size"].is_number_unsigned());
  EXPECT_TRUE(plan["open_dml"].is_boolean());
  EXPECT_TRUE(document["timing"]["plan_ns"].is_number_unsigned());

  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_TRUE(repairable);
  ASSERT_EQ(plan["streams"].size(), 2u);
  const Json& video = plan["streams"][0];
  EXPECT_EQ(video["stream"], 0);
  EXPECT_EQ(video["type"], "vids");
  EXPECT_EQ(video["chunks"], 9) << "the torn tenth frame is cut";
  EXPECT_EQ(video["key_source"], "every-chunk") << "MJPEG is intra-only";
  for (const char* name : {"codec", "bytes", "keyframes", "seconds_before", "seconds_after",
                           "length", "key_source_text"}) {
    EXPECT_TRUE(video.contains(name)) << name;
  }
  EXPECT_EQ(plan["streams"][1]["type"], "auds");
  EXPECT_EQ(plan["streams"][1]["chunks"], 9);
  // The torn chunk is the one cut range, and it runs to the end of the file.
  ASSERT_EQ(plan["cut"].size(), 1u);
  EXPECT_EQ(plan["cut"][0]["reason"], "torn-chunk");
  EXPECT_EQ(plan["cut"][0]["position"].get<uint64_t>() + plan["cut"][0]["size"].get<uint64_t>(),
            bytes.size());
  EXPECT_FALSE(plan["cut"][0]["why"].get<std::string>().empty());
  EXPECT_EQ(plan["open_dml"], false);
}

}  // namespace
}  // namespace repair_test
