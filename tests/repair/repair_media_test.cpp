// avirepair on real files of FFmpeg, GStreamer, MEncoder and dvgrab, each damaged every way
// avirepair mends (scripts/make-repair-media.sh, in the folder AVI_REPAIR_MEDIA names). For
// each row of its manifest: the repaired copy opens in our parser with S_OK and the check
// finds nothing above info in it; its packets, stream by stream, are exactly those of the
// original the manifest says a repair keeps, with the keyframe flags the writer gave them;
// each stream lasts what the kept packets last; and a second repair changes no byte.
// With AVIREPAIR_RECORD_DIR set, each output's size and CRC-32 are kept there, one file per
// row: tests/repair/same_bytes_on_both_targets.sh compares the two targets' folders.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "repair/repair_media_run.h"

namespace repair_media {
namespace {

using Json = nlohmann::json;

std::string Folder() {
  const char* folder = std::getenv("AVI_REPAIR_MEDIA");
  return folder ? folder : "";
}

std::string InFolder(const std::string& name) {
  return (std::filesystem::u8path(Folder()) / std::filesystem::u8path(name)).u8string();
}

// One packet of an original as its writer wrote it (NAME.ref).
struct RefPacket {
  unsigned stream = 0;
  std::string type;  // the stream's fccType
  uint64_t pos = 0;  // of the chunk's data
  uint64_t size = 0;
  bool key = false;
  std::string crc32;
};

// Which packets of the original a repair must keep: the manifest's last column.
struct Keep {
  enum Kind { kAll, kBefore, kExcept } kind = kAll;
  uint64_t from = 0;  // kBefore: the cut; kExcept: the run's first byte
  uint64_t to = 0;    // kExcept: one past the run

  bool Holds(const RefPacket& packet) const {
    const uint64_t chunk = packet.pos - 8;
    const uint64_t end = packet.pos + packet.size;
    switch (kind) {
      case kAll:
        return true;
      case kBefore:
        return end <= from;
      case kExcept:
        return !(chunk < to && from < end);
    }
    return true;
  }
};

struct Row {
  std::string file;
  std::string original;
  std::string damage;
  std::string keepText;
  Keep keep;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.file << " (" << row.keepText << ")"; }

bool ParseKeep(const std::string& text, Keep* keep) {
  unsigned long long a = 0, b = 0;
  if (text == "all") {
    keep->kind = Keep::kAll;
  } else if (std::sscanf(text.c_str(), "before=%llu", &a) == 1) {
    *keep = {Keep::kBefore, a, 0};
  } else if (std::sscanf(text.c_str(), "except=%llu-%llu", &a, &b) == 2 && a < b) {
    *keep = {Keep::kExcept, a, b};
  } else {
    return false;
  }
  return true;
}

// FOLDER/manifest.tsv: "file, original, damage kind, packets kept" a line. A line that cannot
// be read gives a row whose test fails, naming it.
std::vector<Row> ReadManifest() {
  std::vector<Row> rows;
  if (Folder().empty()) return rows;
  std::ifstream in(std::filesystem::u8path(Folder()) / "manifest.tsv");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Row row;
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.original, '\t');
    std::getline(fields, row.damage, '\t');
    std::getline(fields, row.keepText, '\t');
    if (!ParseKeep(row.keepText, &row.keep)) row.keepText = "unreadable: " + row.keepText;
    if (!row.file.empty()) rows.push_back(row);
  }
  return rows;
}

std::vector<RefPacket> ReadReference(const std::string& original) {
  const std::string stem = std::filesystem::u8path(original).stem().u8string();
  std::ifstream in(std::filesystem::u8path(InFolder(stem + ".ref")));
  std::vector<RefPacket> packets;
  std::string line;
  std::getline(in, line);  // the header line
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RefPacket packet;
    int key = 0;
    if (fields >> packet.stream >> packet.type >> packet.pos >> packet.size >> key >>
        packet.crc32) {
      packet.key = key != 0;
      packets.push_back(packet);
    }
  }
  return packets;
}

// What our parser delivered of a file, per track.
struct Delivered {
  int exitStatus = -1;
  std::string hr;
  int64_t segmentDuration = 0;
  std::vector<std::string> problems;  // check findings above info, as "code (severity)"
  struct Packet {
    uint64_t size = 0;
    bool key = false;
    std::string crc32;
    int64_t start = 0;
    int64_t stop = 0;
  };
  std::map<unsigned, std::vector<Packet>> tracks;
  size_t trackCount = 0;
};

Delivered Probe(const std::string& path) {
  Delivered delivered;
  const ProgramRun run =
      RunBuiltProgram("aviprobe", {"--json", "--packets", "--hash", "crc32", "--check", path});
  delivered.exitStatus = run.exitStatus;
  const Json document = Json::parse(run.out, nullptr, false);
  if (document.is_discarded()) {
    ADD_FAILURE() << "aviprobe wrote no JSON for " << path << ": " << run.err;
    return delivered;
  }
  delivered.hr = document["open"].value("hr", "");
  if (document.contains("segment")) {
    delivered.segmentDuration = document["segment"].value("Duration", int64_t{0});
  }
  if (document.contains("tracks")) delivered.trackCount = document["tracks"].size();
  if (document.contains("check")) {
    for (const Json& finding : document["check"]["findings"]) {
      const std::string severity = finding.value("severity", "");
      if (severity != "info") {
        delivered.problems.push_back(finding.value("code", "") + " (" + severity +
                                     "): " + finding.value("text", ""));
      }
    }
  }
  if (document.contains("packets")) {
    for (const Json& packet : document["packets"]) {
      delivered.tracks[packet["track"].get<unsigned>()].push_back(
          {packet["size"].get<uint64_t>(), packet["key"].get<bool>(), packet.value("crc32", ""),
           packet["start"].get<int64_t>(), packet["stop"].get<int64_t>()});
    }
  }
  return delivered;
}

// The original, probed once for all its rows: its packets' times, in the order of the
// reference's packets of each stream.
const Delivered& ProbeOriginal(const std::string& original) {
  static std::map<std::string, Delivered> probed;
  auto found = probed.find(original);
  if (found == probed.end()) found = probed.emplace(original, Probe(InFolder(original))).first;
  return found->second;
}

std::string Crc32Of(const std::vector<uint8_t>& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const uInt block = static_cast<uInt>(std::min<size_t>(bytes.size() - done, 1u << 30));
    crc = crc32(crc, bytes.data() + done, block);
    done += block;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "%08lx", static_cast<unsigned long>(crc));
  return text;
}

void Record(const Row& row, const std::vector<uint8_t>& output) {
  const char* folder = std::getenv("AVIREPAIR_RECORD_DIR");
  if (!folder || !*folder) return;
  WriteFileBytes(std::string(folder) + "/" + row.file + ".txt",
                 std::to_string(output.size()) + " " + Crc32Of(output) + "\n");
}

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The output is RIFFs end to end ("AVI " then "AVIX"), each size written, nothing after them:
// "" when it is, else what is wrong.
std::string RiffLayoutProblem(const std::vector<uint8_t>& bytes) {
  uint64_t at = 0;
  for (int n = 0; at < bytes.size(); ++n) {
    if (bytes.size() - at < 12) return "bytes after the last RIFF at " + std::to_string(at);
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::string form(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 12));
    if (id != "RIFF" || form != (n == 0 ? "AVI " : "AVIX")) {
      return "no RIFF \"" + std::string(n == 0 ? "AVI " : "AVIX") + "\" at " + std::to_string(at);
    }
    const uint64_t size = Le32(bytes, static_cast<size_t>(at + 4));
    if (size > bytes.size() - at - 8)
      return "the RIFF at " + std::to_string(at) + " runs past the end";
    at += 8 + size + (size & 1);
  }
  return at == bytes.size() ? "" : "the last RIFF's padding is missing";
}

// What the output's header list says of its length: avih total frames, each stream's type and
// strh length, the OpenDML total frames (0 when there is no "dmlh").
struct HeaderLengths {
  uint32_t totalFrames = 0;
  std::vector<std::pair<std::string, uint32_t>> streams;  // fccType, length
  uint32_t openDmlFrames = 0;
  bool read = false;
};

void ReadHeaderList(const std::vector<uint8_t>& bytes, uint64_t at, uint64_t end,
                    HeaderLengths* lengths) {
  while (at + 8 <= end) {
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const uint64_t size =
        std::min<uint64_t>(Le32(bytes, static_cast<size_t>(at + 4)), end - at - 8);
    const size_t data = static_cast<size_t>(at + 8);
    if (id == "LIST" && size >= 4) {
      ReadHeaderList(bytes, at + 12, at + 8 + size, lengths);
    } else if (id == "avih" && size >= 20) {
      lengths->totalFrames = Le32(bytes, data + 16);
      lengths->read = true;
    } else if (id == "strh" && size >= 36) {
      lengths->streams.emplace_back(std::string(bytes.begin() + data, bytes.begin() + data + 4),
                                    Le32(bytes, data + 32));
    } else if (id == "dmlh" && size >= 4) {
      lengths->openDmlFrames = Le32(bytes, data);
    }
    at += 8 + size + (size & 1);
  }
}

// The header list of the first RIFF, the LIST "hdrl" and "odml" in it.
HeaderLengths ReadHeaderLengths(const std::vector<uint8_t>& bytes) {
  HeaderLengths lengths;
  uint64_t at = 12;
  while (bytes.size() >= 12 && at + 12 <= bytes.size()) {
    const uint64_t size = Le32(bytes, static_cast<size_t>(at + 4));
    const std::string id(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 12));
    if (id.compare(0, 4, "LIST") == 0 && id.compare(8, 4, "hdrl") == 0) {
      ReadHeaderList(bytes, at + 12, at + 8 + std::min<uint64_t>(size, bytes.size() - at - 8),
                     &lengths);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return lengths;
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name = info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class RepairMedia : public testing::TestWithParam<Row> {};

TEST_P(RepairMedia, KeepsTheIntactPacketsWithTheirFlagsAndTimes) {
  const Row& row = GetParam();
  ASSERT_EQ(row.keepText.rfind("unreadable", 0), std::string::npos) << row.keepText;
  const std::vector<RefPacket> reference = ReadReference(row.original);
  ASSERT_FALSE(reference.empty()) << "no reference beside " << row.original;

  const TempPath output("repaired.avi");
  const ProgramRun repair = RunBuiltProgram("avirepair", {InFolder(row.file), output.Path()});
  // A file cut before its first whole chunk holds nothing playable: 1, and no output.
  const bool anyKept = std::any_of(reference.begin(), reference.end(),
                                   [&](const RefPacket& packet) { return row.keep.Holds(packet); });
  if (!anyKept) {
    EXPECT_EQ(repair.exitStatus, 1) << repair.err;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(output.Path())));
    return;
  }
  ASSERT_EQ(repair.exitStatus, 0) << repair.err;
  const std::vector<uint8_t> repaired = ReadFileBytes(output.Path());
  Record(row, repaired);
  // Trailing data and a joined file are left behind; every size is the one written.
  EXPECT_EQ(RiffLayoutProblem(repaired), "");

  const Delivered out = Probe(output.Path());
  EXPECT_EQ(out.hr, "0x00000000");
  EXPECT_EQ(out.exitStatus, 0) << "aviprobe --check";
  EXPECT_TRUE(out.problems.empty()) << testing::PrintToString(out.problems);

  // Stream by stream, the kept packets of the original and nothing else.
  const Delivered& original = ProbeOriginal(row.original);
  ASSERT_EQ(original.hr, "0x00000000") << row.original;
  EXPECT_EQ(out.trackCount, original.trackCount);
  std::map<unsigned, std::vector<const RefPacket*>> kept;
  std::map<unsigned, size_t> seen;
  std::map<unsigned, int64_t> keptTime;
  int64_t frame = 0;  // the longest video packet of the original
  int64_t longest = 0;
  for (const RefPacket& packet : reference) {
    const size_t n = seen[packet.stream]++;
    const auto& times = original.tracks.count(packet.stream) ? original.tracks.at(packet.stream)
                                                             : std::vector<Delivered::Packet>();
    ASSERT_LT(n, times.size()) << "the original delivers fewer packets than its reference";
    const int64_t length = times[n].stop - times[n].start;
    if (packet.type == "vids") frame = std::max(frame, length);
    if (!row.keep.Holds(packet)) continue;
    kept[packet.stream].push_back(&packet);
    keptTime[packet.stream] += length;
  }
  for (const auto& [stream, packets] : kept) {
    SCOPED_TRACE("stream " + std::to_string(stream));
    const auto found = out.tracks.find(stream);
    ASSERT_NE(found, out.tracks.end()) << "no packets delivered";
    const std::vector<Delivered::Packet>& got = found->second;
    ASSERT_EQ(got.size(), packets.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const RefPacket& want = *packets[i];
      ASSERT_EQ(got[i].size, want.size) << "packet " << i << " (data at " << want.pos << ")";
      ASSERT_EQ(got[i].crc32, want.crc32) << "packet " << i << " (data at " << want.pos << ")";
      // Video keeps the writer's flags exactly, as does any stream of an undamaged file;
      // every audio chunk may start playback, so audio may gain a flag the writer left off.
      if (want.type == "vids" || row.damage == "none") {
        EXPECT_EQ(got[i].key, want.key) << "packet " << i << " (data at " << want.pos << ")";
      } else if (want.key) {
        EXPECT_TRUE(got[i].key) << "packet " << i << " (data at " << want.pos << ")";
      }
    }
    // Within one frame, or one chunk of a stream whose chunks are longer.
    int64_t tolerance = frame;
    for (const Delivered::Packet& packet : original.tracks.at(stream)) {
      tolerance = std::max(tolerance, packet.stop - packet.start);
    }
    const int64_t lasted = got.back().stop - got.front().start;
    EXPECT_NEAR(static_cast<double>(lasted), static_cast<double>(keptTime[stream]),
                static_cast<double>(tolerance));
    longest = std::max(longest, keptTime[stream]);
  }
  for (const auto& [stream, packets] : out.tracks) {
    EXPECT_TRUE(kept.count(stream)) << "stream " << stream << " delivers packets none kept";
  }
  // The headers claim what the kept data lasts: avih, strh lengths, OpenDML total frames.
  EXPECT_NEAR(static_cast<double>(out.segmentDuration), static_cast<double>(longest),
              static_cast<double>(frame));
  // A video stream counts its frames, the first one in avih (and "dmlh") too; every stream
  // with data has a length, whatever its unit.
  const HeaderLengths lengths = ReadHeaderLengths(repaired);
  ASSERT_TRUE(lengths.read) << "no avih in the output";
  bool first = true;
  for (size_t stream = 0; stream < lengths.streams.size(); ++stream) {
    const auto& [type, length] = lengths.streams[stream];
    const size_t packets = kept.count(static_cast<unsigned>(stream))
                               ? kept.at(static_cast<unsigned>(stream)).size()
                               : 0;
    if (type == "vids") {
      EXPECT_EQ(length, packets) << "strh length of stream " << stream;
      if (first) {
        EXPECT_EQ(lengths.totalFrames, packets) << "avih total frames";
        if (lengths.openDmlFrames != 0) {
          EXPECT_EQ(lengths.openDmlFrames, packets) << "dmlh";
        }
      }
      first = false;
    } else if (packets > 0) {
      EXPECT_GT(length, 0u) << "strh length of stream " << stream;
    }
  }

  // A repaired file is whole: repairing it again writes the same bytes.
  const TempPath again("repaired-again.avi");
  const ProgramRun second = RunBuiltProgram("avirepair", {output.Path(), again.Path()});
  ASSERT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_TRUE(ReadFileBytes(again.Path()) == repaired) << "the second repair changed the file";
}

std::vector<Row> Rows() {
  static const std::vector<Row> rows = ReadManifest();
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Manifest, RepairMedia, testing::ValuesIn(Rows()), RowName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RepairMedia);

// Says why the table above is empty or short, rather than passing in silence.
TEST(RepairMediaFolder, IsGivenAndWhole) {
  if (Folder().empty()) {
    GTEST_SKIP() << "AVI_REPAIR_MEDIA is not set: run scripts/make-repair-media.sh FOLDER and "
                    "set it to FOLDER";
  }
  EXPECT_FALSE(Rows().empty()) << "no manifest rows in " << Folder();
  if (std::filesystem::exists(std::filesystem::u8path(InFolder("opendml-missing")))) {
    GTEST_SKIP() << "dvgrab did not finish: the OpenDML rows are not in " << Folder();
  }
}

}  // namespace
}  // namespace repair_media
