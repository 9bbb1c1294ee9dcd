// What the avirepair tests share: the program built beside them run by path as a user runs it
// (and aviprobe, to look at what it wrote), a folder of their own for each test whose
// contents they can list, and small AVI files to repair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/avi_builder.h"
#include "support/program_run.h"

namespace repair_test {

using test_support::ProgramRun;
using test_support::RunLimits;

// Runs avirepair / aviprobe from this program's folder with args; standard input is empty,
// standard output and error are captured whole.
ProgramRun RunAvirepair(const std::vector<std::string>& args, const RunLimits& limits = {});
// Any program built beside this one; name without ".exe", which the Windows build adds.
ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args,
                           const RunLimits& limits = {});
ProgramRun RunAviprobe(const std::vector<std::string>& args);

// A new, empty folder for one test, removed with all it holds at its end. name may hold any
// character; paths are UTF-8.
class Folder {
 public:
  explicit Folder(const std::string& name = "avirepair");
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The folder, with a separator at its end.
  const std::string& Path() const noexcept { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // The names it holds now, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

// UTF-8 paths on both targets.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
bool Exists(const std::string& path);

// A whole file of two streams (video and PCM audio) with an idx1: nothing to repair.
fixture::BuiltAvi IntactAvi();
// The same file cut off inside its last video chunk, with no idx1: the torn chunk is cut,
// the index rebuilt.
std::vector<uint8_t> TruncatedAvi();

}  // namespace repair_test
