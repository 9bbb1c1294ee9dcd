// The files that the reliability tests run over: a few laid out with the fixture builder,
// each taking paths the others do not, and FFmpeg's files from AVI_TEST_MEDIA
// (scripts/make-test-media.sh writes them). Also a map of where a file keeps its indexes,
// so that a test can tell a read of index entries from a read of header chunks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace reliability {

struct TestFile {
  std::string name;
  std::vector<uint8_t> bytes;
  uint64_t start = 0;  // where the AVI data begins
};

// Legacy and OpenDML indexes, MP3 with leading garbage, DivX subtitles, INFO and JUNK text.
std::vector<TestFile> BuiltFiles();

// Whether AVI_TEST_MEDIA names a folder, and the .avi files in it, sorted by name.
bool MediaFolderSet();
std::vector<TestFile> MediaFiles();

// The data of every index chunk ("idx1", "indx", "ix##") at any depth of the file's RIFFs, as
// [begin, end) positions in the file.
std::vector<std::pair<uint64_t, uint64_t>> IndexRegions(const TestFile& file);
bool InRegions(const std::vector<std::pair<uint64_t, uint64_t>>& regions, uint64_t position);

}  // namespace reliability
