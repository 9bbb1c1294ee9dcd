// AVI files written by FFmpeg: they open, and their streams, entries and keyframes agree
// with what ffprobe reports of them. The files and ffprobe's counts come from
// scripts/make-test-media.sh, in the folder that AVI_TEST_MEDIA names; without it the files
// are made in a temporary folder when ffmpeg is at hand (not under Wine), else the tests
// are skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/avi_test_files.h"
#include "refhost/file_source.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace avitest;

struct StreamCounts {
  uint32_t packets = 0;
  uint32_t keyframes = 0;
};

class FfmpegFile : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (const char* folder = std::getenv("AVI_TEST_MEDIA")) {
      folder_ = folder;
      return;
    }
#ifndef _WIN32
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1")) {
      return;
    }
    char made[] = "/tmp/avi-media.XXXXXX";
    if (!mkdtemp(made)) return;
    made_ = made;
    // This file is tests/open/ffmpeg_file_test.cpp; the script is scripts/ beside tests/.
    std::string root = __FILE__;
    for (int i = 0; i < 3; ++i) root = root.substr(0, root.find_last_of('/'));
    const std::string command =
        "'" + root + "/scripts/make-test-media.sh' '" + made_ + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) folder_ = made_;
#endif
  }

  static void TearDownTestSuite() {
#ifndef _WIN32
    if (!made_.empty()) {
      const std::string command = "rm -rf '" + made_ + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
#endif
    made_.clear();
    folder_.clear();
  }

  void SetUp() override {
    if (folder_.empty()) {
      GTEST_SKIP() << "no FFmpeg files: run scripts/make-test-media.sh FOLDER and set "
                      "AVI_TEST_MEDIA=FOLDER";
    }
  }

  std::string PathOf(const std::string& suffix) const {
    return folder_ + "/" + GetParam() + suffix;
  }

  // The ".counts" file: the stream count, then "index packets keyframes" per stream.
  std::vector<StreamCounts> ExpectedCounts() const {
    std::ifstream in(PathOf(".counts"));
    std::vector<StreamCounts> counts;
    size_t streams = 0;
    if (!(in >> streams)) {
      ADD_FAILURE() << "cannot read " << PathOf(".counts");
      return counts;
    }
    counts.resize(streams);
    size_t index = 0;
    StreamCounts c;
    while (in >> index >> c.packets >> c.keyframes) {
      if (index < streams) counts[index] = c;
    }
    return counts;
  }

  ComPtr<refhost::FileByteSource> OpenSource() const {
    HRESULT error = S_OK;
    ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(PathOf(".avi"), &error);
    EXPECT_TRUE(source) << PathOf(".avi") << ": " << error;
    return source;
  }

  static std::string folder_;
  static std::string made_;
};

std::string FfmpegFile::folder_;
std::string FfmpegFile::made_;

TEST_P(FfmpegFile, AgreesWithFfprobe) {
  const std::vector<StreamCounts> expected = ExpectedCounts();
  const OpenedPath file = OpenPath(PathOf(".avi"));
  ASSERT_TRUE(file.source) << PathOf(".avi") << ": " << file.hr;
  ASSERT_EQ(file.hr, S_OK) << ::testing::PrintToString(file.Messages());
  const AviParser& avi = file.Avi();
  ASSERT_EQ(avi.parsed.streams.Count(), expected.size());
  for (uint32_t s = 0; s < expected.size(); ++s) {
    const std::vector<bool> keyframes = Keyframes(avi, s);
    uint32_t keys = 0;
    for (const bool key : keyframes) keys += key ? 1 : 0;
    EXPECT_EQ(avi.parsed.indexLists[s].entryCount, expected[s].packets) << "stream " << s;
    EXPECT_EQ(keyframes.size(), expected[s].packets) << "stream " << s;
    EXPECT_EQ(keys, expected[s].keyframes) << "stream " << s;
  }
  // Four seconds of video and audio.
  EXPECT_GE(avi.parsed.duration, 3900000000u);
  EXPECT_LE(avi.parsed.duration, 4200000000u);
}

TEST_P(FfmpegFile, OpensUnderEachAllocationFailing) {
  ComPtr<refhost::FileByteSource> source = OpenSource();
  ASSERT_TRUE(source);
  OpenWithEachAllocationFailing(source.Get());
}

INSTANTIATE_TEST_SUITE_P(Files, FfmpegFile, ::testing::Values("mpeg4_mp3", "mjpeg_pcm"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
