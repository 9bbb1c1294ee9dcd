// What the tests of a collection run share: a folder of files made for the test, aviprobe run
// with a given standard input, its JSON lines read back, and the files the folder holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "aviprobe/run_aviprobe.h"

namespace collection_test {

using Json = nlohmann::ordered_json;
using probe_test::ProgramRun;

// A folder for the length of a test, removed with all it holds. Names are UTF-8 and relative
// to it, "/" between folders; on Windows everything is made through the long form of the path,
// so that names may reach past MAX_PATH.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Root() const noexcept { return root_; }
  // The path of a name inside, as the tool is given it.
  std::string Path(const std::string& name) const;
  void MakeFolder(const std::string& name) const;
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  void Write(const std::string& name, const std::string& text) const;
  std::string Read(const std::string& name) const;
  void Remove(const std::string& name) const;
  // POSIX only: a symbolic link at name to target (taken as it is written).
  void Link(const std::string& name, const std::string& target) const;

 private:
  std::string root_;
};

// aviprobe run with args, standard input reading input.
ProgramRun RunWithInput(const std::vector<std::string>& args, const std::string& input);

// Each line of out parsed; a line that is not a JSON object fails the test.
std::vector<Json> ParseLines(const std::string& out);
// The line without its "time_ns", the one member that differs between runs.
Json WithoutTime(Json line);
std::vector<Json> WithoutTime(std::vector<Json> lines);

// Files a collection is made of. Clean: MJPG video and PCM audio, indexed. A warning: video
// whose header says 1000 frames where its index holds 3 (length-mismatch). Refused: the clean
// file without its index (no-index).
std::vector<uint8_t> CleanFile();
std::vector<uint8_t> WarningFile();
std::vector<uint8_t> RefusedFile();
// Begins with RIFF but is a WAVE file, not AVI.
std::vector<uint8_t> WaveFile();

// With AVIPROBE_RECORD_DIR set, keeps the run's JSON lines there without "path" and
// "time_ns", one file per call named after the test, for
// tests/aviprobe/same_json_on_both_targets.sh: both targets must write the same line per file.
void RecordLines(const ProgramRun& run);

// "\r\n" as "\n": standard error is text on Windows.
std::string WithoutReturns(const std::string& text);
// The lines of standard error after the first (which gives the time taken), "\r\n" as "\n".
std::string SummaryBody(const std::string& err);

}  // namespace collection_test
