// The progress line of a collection run on standard error, when that is a terminal: files
// done of found, bytes, the rate and the time left, redrawn in place a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace aviprobe {

class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line unless it was drawn less than a fifth of a second ago.
  void Update(uint64_t done, uint64_t found, uint64_t bytes, double seconds);
  // Takes the line away, before anything else is written to standard error.
  void Clear();

  // The line itself: "120/4000 files, 1.2 GB, 85.0 files/s, 45.6 MB/s, 0:45 left".
  static std::string Text(uint64_t done, uint64_t found, uint64_t bytes, double seconds);

 private:
  bool shown_;
  size_t width_ = 0;  // of the line drawn, to blank it
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace aviprobe
