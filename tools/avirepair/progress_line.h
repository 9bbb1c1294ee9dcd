// The progress line on standard error: bytes done, rate and time left, rewritten in place,
// shown only when standard error is a terminal and only once the work has run a while (a
// short repair prints nothing), and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace avirepair {

class ProgressLine {
 public:
  // shown false: never prints (standard error is not a terminal).
  explicit ProgressLine(bool shown);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A new phase ("planning", "writing"): its rate and time left count from now.
  void Start(const char* phase);
  void Update(uint64_t done, uint64_t total);
  // Removes the line, if one was shown.
  void Clear();

  // The line for a phase that has done `done` of `total` bytes in `seconds`.
  static std::string Text(const char* phase, uint64_t done, uint64_t total, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  const bool shown_;
  const char* phase_ = "";
  Clock::time_point workStart_;
  Clock::time_point phaseStart_;
  Clock::time_point lastDrawn_;
  size_t drawnWidth_ = 0;  // of the line on the terminal now; 0 for none
};

// Whether standard error is a terminal (Windows: a console).
bool StandardErrorIsTerminal();

}  // namespace avirepair
