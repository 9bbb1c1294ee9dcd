// --check reads the packets through a source that skims their payloads: what the parser
// delivers must not change by it, only what it costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aviprobe/probe_fixtures.h"
#include "aviprobe/run_aviprobe.h"
#include "aviprobe/skim_source.h"
#include "refhost/memory_source.h"
#include "support/test_media.h"

namespace {

using aviprobe::SkimSource;
using probe_test::Json;
using probe_test::JsonRun;

constexpr size_t kSize = 1000;
constexpr uint8_t kUntouched = 0xEE;

std::vector<uint8_t> Numbered() {
  std::vector<uint8_t> bytes(kSize);
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

struct Answer {
  HRESULT hr;
  ULONG length;
  std::vector<uint8_t> bytes;  // the buffer after the call
};

Answer Read(IByteSource* source, uint64_t position, ULONG length) {
  std::vector<uint8_t> buffer(length, kUntouched);
  ULONG asked = length;
  const HRESULT hr = source->ReadAt(position, buffer.data(), &asked);
  return {hr, asked, buffer};
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t position, size_t count,
                           size_t bufferSize) {
  std::vector<uint8_t> out(bufferSize, kUntouched);
  for (size_t i = 0; i < count; ++i) out[i] = bytes[position + i];
  return out;
}

TEST(SkimSource, ReadsTheBytesUntilSkimThenOnlyTheSmallOnes) {
  const std::vector<uint8_t> bytes = Numbered();
  ComPtr<refhost::MemoryByteSource> memory = refhost::MemoryByteSource::Create(bytes);
  ComPtr<SkimSource> skim = SkimSource::Create(memory.Get(), kSize);
  ASSERT_TRUE(skim);

  // Open's reads: every byte, whatever the size.
  Answer before = Read(skim.Get(), 100, 500);
  EXPECT_EQ(before.hr, S_OK);
  EXPECT_EQ(before.length, 500u);
  EXPECT_EQ(before.bytes, Slice(bytes, 100, 500, 500));

  skim->Skim();
  struct Case {
    const char* name;
    uint64_t position;
    ULONG length;
    ULONG delivered;
    bool bytesRead;
  };
  const Case cases[] = {
      {"payload inside the data", 100, 500, 500, false},
      {"payload cut by the end", 900, 500, 100, false},
      {"payload at the end", kSize, 500, 0, false},
      {"payload far past the end", ~0ull - 10, 500, 0, false},
      {"small read, such as a subtitle's time header", 10, 27, 27, true},
      {"largest small read", 200, SkimSource::kPassedOn, SkimSource::kPassedOn, true},
      {"small read cut by the end", kSize - 5, 27, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer got = Read(skim.Get(), c.position, c.length);
    EXPECT_EQ(got.hr, S_OK);
    EXPECT_EQ(got.length, c.delivered);
    if (c.bytesRead) {
      EXPECT_EQ(got.bytes, Slice(bytes, static_cast<size_t>(c.position), c.delivered, c.length));
    } else {
      EXPECT_EQ(got.bytes, std::vector<uint8_t>(c.length, kUntouched));
    }
  }

  // A hint reaches nothing below; a payload without a buffer is still an error.
  const uint64_t readsBefore = memory->Counters().Calls();
  ULONG none = 0;
  EXPECT_EQ(skim->ReadAt(500, nullptr, &none), S_OK);
  EXPECT_EQ(memory->Counters().Calls(), readsBefore);
  ULONG some = 500;
  EXPECT_EQ(skim->ReadAt(0, nullptr, &some), E_POINTER);
  EXPECT_EQ(skim->ReadAt(0, nullptr, nullptr), E_POINTER);
}

// What the parser delivered, as the summary and the check show it, less the payloads' CRCs.
Json Delivered(const JsonRun& probe) {
  Json summary = probe.doc.value("summary", Json::array());
  for (Json& track : summary) track.erase("crc32");
  return {{"open", probe.doc.value("open", Json())},
          {"end", probe.doc.value("end", Json())},
          {"summary", summary},
          {"check", probe.doc.value("check", Json())}};
}

void ExpectSameWithAndWithoutSkimming(const std::string& path) {
  SCOPED_TRACE(path);
  // Hashing needs the bytes: with it the parser reads every payload.
  const JsonRun read = probe_test::ProbeJson(path, {"--check", "--summary", "--hash", "crc32"});
  const JsonRun skimmed = probe_test::ProbeJson(path, {"--check", "--summary", "--hash", "none"});
  EXPECT_EQ(read.run.exitStatus, skimmed.run.exitStatus);
  EXPECT_EQ(Delivered(read), Delivered(skimmed));
}

TEST(SkimSource, TheCheckDeliversTheSameWithOrWithoutThePayloads) {
  ExpectSameWithAndWithoutSkimming(AVIPROBE_SAMPLE_FILE);
  // A subtitle's times come from the bytes of its chunk; a packet past the end fails.
  const probe_test::FixtureFile subtitles(probe_test::MakeSubtitleFile().built.bytes.Vector());
  ExpectSameWithAndWithoutSkimming(subtitles.Path());
  const probe_test::FixtureFile farBase(probe_test::MakeFarIndexBaseFile().built.bytes.Vector());
  ExpectSameWithAndWithoutSkimming(farBase.Path());
}

TEST(SkimSource, RealFilesDeliverTheSameWithOrWithoutThePayloads) {
  std::vector<std::filesystem::path> files;
  if (const std::string folder = testmedia::Folder(); !folder.empty()) {
    for (const testmedia::ListedFile& file : testmedia::FilesWithListing(folder, ".packets").listed)
      files.push_back(file.avi);
  }
  // Files cut short end with a failed read, which the skimming source must give as well.
  if (const char* damaged = std::getenv("AVI_DAMAGED_MEDIA"); damaged && *damaged) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::u8path(damaged))) {
      const std::string name = entry.path().filename().u8string();
      if (name.find(".cut-in-") != std::string::npos) files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "neither AVI_TEST_MEDIA nor AVI_DAMAGED_MEDIA is set";
  // In one order on every target: the documents of both are compared run by run.
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) ExpectSameWithAndWithoutSkimming(file.u8string());
}

}  // namespace
