// aviprobe --check on real files of FFmpeg, GStreamer, MEncoder and dvgrab damaged every way
// files break (scripts/make-damaged-media.sh, in the folder AVI_DAMAGED_MEDIA names): each
// damage kind against the finding, stream and position it must give, and nothing above info
// for the clean originals. A row whose finding waits for a change still to come is marked
// pending and skipped with the reason; flip it when that change is in.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"

namespace probe_test {
namespace {

constexpr int kNoStream = -1;

// One finding a damage kind must give, in every damaged file of that kind.
struct Expectation {
  const char* damage;    // the manifest's damage kind
  const char* code;      // "" with a text: any code whose sentence holds that text
  const char* severity;  // "error", "warning" or "info"; "": any
  int stream;            // kNoStream: the finding names none
  const char* position;  // the manifest's name of the expected byte; "": no position
  const char* text;      // a part of the sentence; "": any
  const char* pending;   // "": holds today; else what it waits for
};

const Expectation kExpectations[] = {
    // Downloads cut short: the innermost chunk that runs past the end.
    {"cut-in-chunk", "truncated", "error", kNoStream, "at", "", ""},
    {"cut-in-header", "truncated", "error", kNoStream, "at", "", ""},
    {"cut-in-idx1", "truncated", "error", kNoStream, "at", "", ""},
    // A recorder that crashed: each stream named with what the data still holds.
    {"crashed-sizes-zero", "unfinished", "error", 0, "at", "", ""},
    {"crashed-sizes-zero", "unfinished", "error", 1, "at", "", ""},
    {"crashed-sizes-at-start", "unfinished", "error", 0, "at", "", ""},
    {"crashed-sizes-at-start", "unfinished", "error", 1, "at", "", ""},
    // Files joined and a resumed download: the byte of the second "RIFF". The parser loses
    // the data of a resumed download, hence an error.
    {"joined", "joined", "warning", kNoStream, "at", "", ""},
    {"resumed-download", "joined", "error", kNoStream, "at", "", ""},
    {"junk-appended", "trailing-data", "info", kNoStream, "at", "", ""},
    // Index rot.
    // The parser's refusal is carried by the stream it names first.
    {"idx1-zeroed", "no-index", "error", 0, "", "AVI: Stream has no index entries.", ""},
    {"idx1-zeroed", "no-index", "error", 1, "", "", ""},
    {"entry-elsewhere", "entry-mismatch", "error", 0, "target", "", ""},
    {"entry-outside", "entry-past-end", "error", 0, "at", "", ""},
    {"ix-entry-outside", "entry-past-end", "error", 0, "at", "", ""},
    // Not a cut: an error where the parser uses that idx1, a warning beside an OpenDML index.
    {"idx1-size-too-large", "oversized", "", kNoStream, "at", "more than the file holds", ""},
    // Damaged runs over chunk headers in "movi": named at the run's start; the index entries
    // of the chunks it hides no longer fit.
    {"foreign-over-headers", "damaged-run", "warning", kNoStream, "at", "", ""},
    {"zeros-over-headers", "damaged-run", "warning", kNoStream, "at", "", ""},
    {"foreign-over-headers", "entry-mismatch", "error", 0, "at", "", ""},
    {"zeros-over-headers", "entry-mismatch", "error", 0, "at", "", ""},
    // Bit rot inside payloads: the first bad chunk.
    {"zeros-in-chunk", "payload", "warning", 0, "at", "", ""},
    {"jpeg-without-soi", "payload", "warning", 0, "at", "", ""},
    {"mp3-without-sync", "payload", "warning", 1, "at", "", ""},
    {"dv-header-broken", "payload", "warning", 0, "at", "", ""},
};

// Checks over every file of the folder, damaged or not; "" when they hold.
constexpr const char* kPendingErrorWhenRefused = "";
constexpr const char* kPendingPositionsInsideTheFile = "";

// Names a row in a failure message.
void PrintTo(const Expectation& want, std::ostream* out) {
  *out << want.damage << " " << want.code;
}

std::string Folder() {
  const char* folder = std::getenv("AVI_DAMAGED_MEDIA");
  return folder ? folder : "";
}

struct ManifestRow {
  std::string file;
  std::string original;
  std::string damage;
  std::map<std::string, uint64_t> positions;
};

// FOLDER/manifest.tsv: "file, original, damage kind, name=byte,..." a line.
std::vector<ManifestRow> ReadManifest(const std::string& folder) {
  std::ifstream in(std::filesystem::u8path(folder) / "manifest.tsv");
  std::vector<ManifestRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestRow row;
    std::string positions;
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.original, '\t');
    std::getline(fields, row.damage, '\t');
    std::getline(fields, positions, '\t');
    std::istringstream named(positions);
    std::string pair;
    while (std::getline(named, pair, ',')) {
      const size_t equals = pair.find('=');
      if (equals == std::string::npos) continue;
      row.positions[pair.substr(0, equals)] = std::stoull(pair.substr(equals + 1));
    }
    if (!row.file.empty()) rows.push_back(row);
  }
  return rows;
}

std::string PathOf(const std::string& folder, const ManifestRow& row) {
  return (std::filesystem::u8path(folder) / row.file).u8string();
}

// Each file is probed once for all the rows that look at it.
const JsonRun& Probe(const std::string& path) {
  static std::map<std::string, JsonRun> runs;
  auto found = runs.find(path);
  if (found == runs.end()) {
    found = runs.emplace(path, ProbeJson(path, {"--check", "--hash", "none"})).first;
  }
  return found->second;
}

bool Matches(const Json& finding, const Expectation& want, const ManifestRow& row) {
  if (*want.code && finding["code"] != want.code) return false;
  if (*want.severity && finding["severity"] != want.severity) return false;
  const Json stream = finding.contains("stream") ? finding["stream"] : Json();
  if (want.stream == kNoStream ? !stream.is_null() : stream != want.stream) return false;
  const Json position = finding.contains("position") ? finding["position"] : Json();
  if (*want.position ? position != row.positions.at(want.position) : !position.is_null())
    return false;
  return !*want.text || finding["text"].get<std::string>().find(want.text) != std::string::npos;
}

std::string Describe(const Expectation& want, const ManifestRow& row) {
  std::ostringstream out;
  out << row.file << ": " << (*want.code ? want.code : "(any code)") << " " << want.severity
      << ", stream ";
  if (want.stream == kNoStream) {
    out << "none";
  } else {
    out << want.stream;
  }
  out << ", position ";
  if (*want.position) {
    out << row.positions.at(want.position);
  } else {
    out << "none";
  }
  if (*want.text) out << ", text \"" << want.text << "\"";
  return out.str();
}

class DamagedMedia : public testing::TestWithParam<Expectation> {};

TEST_P(DamagedMedia, GivesTheFindingItMust) {
  const Expectation& want = GetParam();
  if (*want.pending) GTEST_SKIP() << "pending (" << want.pending << ")";
  const std::string folder = Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_DAMAGED_MEDIA is not set";
  size_t files = 0;
  for (const ManifestRow& row : ReadManifest(folder)) {
    if (row.damage != want.damage) continue;
    ++files;
    const Json findings = FindingsOf(Probe(PathOf(folder, row)));
    bool found = false;
    for (const Json& finding : findings) found = found || Matches(finding, want, row);
    EXPECT_TRUE(found) << "wanted " << Describe(want, row) << "\ngot " << findings.dump(1);
  }
  // dvgrab, the one writer of a small OpenDML file, now and then never finishes.
  if (files == 0 && std::filesystem::exists(std::filesystem::u8path(folder) / "opendml-missing")) {
    GTEST_SKIP() << "no file damaged by " << want.damage << ": dvgrab made no OpenDML file";
  }
  EXPECT_GT(files, 0u) << "the manifest lists no file damaged by " << want.damage;
}

std::string RowName(const testing::TestParamInfo<Expectation>& info) {
  std::string name =
      std::string(info.param.damage) + "_" + (*info.param.code ? info.param.code : "text") + "_" +
      (info.param.stream == kNoStream ? std::string("all")
                                      : "stream" + std::to_string(info.param.stream));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedMedia, testing::ValuesIn(kExpectations), RowName);

TEST(DamagedMediaFolder, EveryDamageKindHasARow) {
  const std::string folder = Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_DAMAGED_MEDIA is not set";
  const std::vector<ManifestRow> rows = ReadManifest(folder);
  ASSERT_FALSE(rows.empty()) << "no manifest in " << folder;
  for (const ManifestRow& row : rows) {
    if (row.damage == "none") continue;
    bool listed = false;
    for (const Expectation& want : kExpectations) listed = listed || row.damage == want.damage;
    EXPECT_TRUE(listed) << row.file << ": no row for " << row.damage;
  }
}

TEST(DamagedMediaFolder, CleanOriginalsGiveNothingAboveInfo) {
  const std::string folder = Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_DAMAGED_MEDIA is not set";
  size_t originals = 0;
  for (const ManifestRow& row : ReadManifest(folder)) {
    if (row.damage != "none") continue;
    ++originals;
    SCOPED_TRACE(row.file);
    const JsonRun& probe = Probe(PathOf(folder, row));
    EXPECT_EQ(probe.run.exitStatus, 0) << probe.run.err;
    for (const Json& finding : FindingsOf(probe)) {
      EXPECT_EQ(finding["severity"], "info") << finding.dump();
    }
  }
  EXPECT_GT(originals, 0u);
}

// The README's rule: error means the parser refuses the file, and the finding says why.
TEST(DamagedMediaFolder, WhenOpenFailsAnErrorCarriesTheParsersMessage) {
  if (*kPendingErrorWhenRefused) GTEST_SKIP() << "pending (" << kPendingErrorWhenRefused << ")";
  const std::string folder = Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_DAMAGED_MEDIA is not set";
  for (const ManifestRow& row : ReadManifest(folder)) {
    const JsonRun& probe = Probe(PathOf(folder, row));
    if (probe.doc["open"]["hr"] == "0x00000000") continue;
    SCOPED_TRACE(row.file);
    for (const Json& message : probe.doc["open"]["messages"]) {
      bool carried = false;
      for (const Json& finding : FindingsOf(probe)) {
        carried = carried || (finding["severity"] == "error" &&
                              finding["text"].get<std::string>().find(message.get<std::string>()) !=
                                  std::string::npos);
      }
      EXPECT_TRUE(carried) << "no error finding carries \"" << message.get<std::string>() << "\"";
    }
  }
}

TEST(DamagedMediaFolder, EveryPositionLiesInsideTheFile) {
  if (*kPendingPositionsInsideTheFile)
    GTEST_SKIP() << "pending (" << kPendingPositionsInsideTheFile << ")";
  const std::string folder = Folder();
  if (folder.empty()) GTEST_SKIP() << "AVI_DAMAGED_MEDIA is not set";
  for (const ManifestRow& row : ReadManifest(folder)) {
    const std::string path = PathOf(folder, row);
    const uint64_t size = std::filesystem::file_size(std::filesystem::u8path(path));
    for (const Json& finding : FindingsOf(Probe(path))) {
      if (finding.contains("position")) {
        EXPECT_LT(finding["position"].get<uint64_t>(), size) << row.file << ": " << finding.dump();
      }
    }
  }
}

}  // namespace
}  // namespace probe_test
