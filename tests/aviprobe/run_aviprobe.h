// Runs the aviprobe program that was built beside this test program, as another tool would:
// by path, with arguments, its standard output and error captured whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace probe_test {

using test_support::ProgramRun;

// With AVIPROBE_RECORD_DIR set, the standard output of every run with --json is also kept
// there, "timing" taken out, one file per run named after the test: two platforms' folders
// must then hold the same bytes.
ProgramRun RunAviprobe(const std::vector<std::string>& args);

// The document without its "timing" member, which aviprobe always writes last.
std::string WithoutTiming(const std::string& document);

// A file for the length of a test, at a UTF-8 path that may hold any character.
class FixtureFile {
 public:
  explicit FixtureFile(const std::vector<uint8_t>& bytes, const std::string& name = "fixture.avi");
  ~FixtureFile();
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;

  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

}  // namespace probe_test
