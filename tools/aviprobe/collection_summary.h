// The few lines a collection run ends with on standard error: files by worst severity, the
// most frequent codes, the files that could not be read, and the rate; and the run's exit
// status, the worst of its files'.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "aviprobe/variant_value.h"

namespace aviprobe {

// What the summary counts of one file's line, taken where the line is made (on the worker that
// checked the file): the line itself then never goes to the thread that sums up the run.
struct FileTally {
  uint64_t size = 0;
  std::string status;   // the line's: "checked", "not-avi", "unreadable", ...
  std::string verdict;  // VerdictOf
  std::vector<std::string> codes;
  int exitStatus = 0;
  std::string path;    // kept for a file not read or not AVI, which the summary names
  std::string reason;  // for a file not read

  static FileTally Of(const Json& line);
};

class RunSummary {
 public:
  void Add(const FileTally& file, bool fromCache);
  // What the walk left out, for the summary to say.
  void SetSkipped(uint64_t notFiles, uint64_t loops) noexcept {
    notAvi_ += notFiles;
    loops_ = loops;
  }
  // A file of a folder that is not AVI: left out, only counted.
  void LeaveOut() noexcept { ++notAvi_; }
  uint64_t LeftOut() const noexcept { return notAvi_; }

  // The lines, each ending in "\n"; the first alone depends on the time taken.
  std::string Text(double seconds) const;

  // 0 all clean, 4 some warning or error, 1 some file refused, 2 some file not read: the worst
  // in that order.
  int ExitStatus() const noexcept { return exitStatus_; }

  uint64_t Files() const noexcept { return files_; }
  uint64_t Bytes() const noexcept { return bytes_; }

 private:
  uint64_t files_ = 0;
  uint64_t fromCache_ = 0;
  uint64_t bytes_ = 0;
  uint64_t notAvi_ = 0;  // files in folders that are not AVI
  uint64_t loops_ = 0;
  std::map<std::string, uint64_t> verdicts_;
  std::map<std::string, uint64_t> codes_;                     // files with each code
  std::vector<std::pair<std::string, std::string>> notRead_;  // path, reason; the first few
  uint64_t notReadCount_ = 0;
  std::vector<std::string> notAviShown_;  // files named that are not AVI; the first few
  uint64_t notAviCount_ = 0;
  int exitStatus_ = 0;
};

// The worse of two exit statuses: 0, then 4, then 1, then 2.
int WorseStatus(int a, int b) noexcept;

// "1.5 MB": bytes in decimal units, one decimal.
std::string ByteText(uint64_t bytes);

}  // namespace aviprobe
