// What the command-line programs do before and around their work on both targets: their
// arguments as UTF-8, standard output as bytes, and why a file would not open.
#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

namespace refhost {

// Windows: from the wide command line, since main's own arguments are in the ANSI code page,
// which cannot hold every file name. Linux: as given.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Why the file at path could not be opened for reading, given the source's error: Windows's
// words for it, or on Linux what asking the file system again says.
std::string WhyUnreadable(const std::string& path, HRESULT error);

// For its lifetime, standard output carries the program's bytes as written: no "\r\n" for
// "\n" on Windows, and a console shows UTF-8 as UTF-8.
class ByteStandardOutput {
 public:
  ByteStandardOutput();
  ~ByteStandardOutput();
  ByteStandardOutput(const ByteStandardOutput&) = delete;
  ByteStandardOutput& operator=(const ByteStandardOutput&) = delete;

 private:
  [[maybe_unused]] unsigned consolePage_ = 0;  // Windows: the console's code page before
};

}  // namespace refhost
