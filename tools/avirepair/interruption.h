// Ctrl-C and its kin while avirepair works: the handler only sets a flag, which the reads and
// the writes check, so that the work stops at the next block and the temporary file is
// removed on the way out rather than left half-written.
#pragma once

namespace avirepair {

// Catches the interruptions for as long as it lives (Linux: SIGINT, SIGTERM, SIGHUP; Windows:
// Ctrl-C and Ctrl-Break), and puts the former handling back at its end. One at a time.
class InterruptionCatcher {
 public:
  InterruptionCatcher();
  ~InterruptionCatcher();
  InterruptionCatcher(const InterruptionCatcher&) = delete;
  InterruptionCatcher& operator=(const InterruptionCatcher&) = delete;
};

// True once an interruption came while a catcher lived.
bool Interrupted() noexcept;

}  // namespace avirepair
