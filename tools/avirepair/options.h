// avirepair's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace avirepair {

struct Options {
  std::string input;    // UTF-8
  std::string output;   // UTF-8
  bool force = false;   // an existing output is replaced
  bool dryRun = false;  // the plan only: nothing is written
  bool json = false;
};

struct ParsedCommandLine {
  // Set when the program should end at once with this status: help or version (0) or a usage
  // error (2).
  std::optional<int> exitStatus;
  Options options;
};

// args[0] is the program. Help goes to standard output, a usage error to standard error as
// one line.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace avirepair
