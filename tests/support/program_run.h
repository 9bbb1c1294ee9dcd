// Runs a program built beside the test program, as a user or a script runs it: by path, with
// arguments, standard input from a file or empty, standard output and error captured whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ProgramRun {
  int exitStatus = -1;
  std::string out;
  std::string err;
};

struct RunLimits {
  // Linux: the largest file the program may write (RLIMIT_FSIZE), 0 for no limit; its writes
  // past it fail as on a full disk. Ignored on Windows.
  uint64_t fileSizeLimit = 0;
};

// name without ".exe", which the Windows build adds; inputPath (UTF-8) empty for an empty
// standard input.
ProgramRun RunBuiltProgram(const std::string& name, const std::vector<std::string>& args,
                           const std::string& inputPath = "", const RunLimits& limits = {});

}  // namespace test_support
