// Runs a program that was built beside this test program (avirepair, aviprobe), as a user
// would: by path, with arguments, its standard output and error captured whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repair/avirepair_fixtures.h"

namespace repair_media {

// The avirepair tests' runner serves these tests too.
using repair_test::ProgramRun;
using repair_test::RunBuiltProgram;

// A path in the test's temporary folder that no other run of this program uses; the file is
// removed with the object.
class TempPath {
 public:
  explicit TempPath(const std::string& name);
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;

  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

// The whole file, or empty when it cannot be read; UTF-8 paths on both targets.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace repair_media
