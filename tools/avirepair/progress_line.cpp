/*
 * Keeps a single progress line on standard error, redrawn in place after a carriage return. Start
 * names a phase and restarts the clock its rate is measured by, Update decides whether a redraw is
 * due and has Text compose the words, and Clear blanks the line. They share drawnWidth_, the width
 * of the text now on the terminal, where 0 means that nothing is drawn.
 */
#include "avirepair/progress_line.h"

#include <cinttypes>
#include <cstdio>

#ifdef _WIN32
#include "platform/win.h"
#else
#include <unistd.h>
#endif

namespace avirepair {

namespace {

// Work shorter than this shows no line at all; once shown, it is redrawn at most this often.
constexpr std::chrono::milliseconds kLongWork{1000};
constexpr std::chrono::milliseconds kRedraw{250};

std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // The last unit has no successor, so larger amounts stay in TiB. 1023 gives "1023 B" and 1536
  // gives "1.5 KiB".
  while (bytes >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string Duration(double seconds) {
  // Rounds to the nearest second: 59.6 gives "1:00" and 3725.4 gives "1:02:05".
  const uint64_t whole = static_cast<uint64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof(text), "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, whole / 3600,
                  whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof(text), "%" PRIu64 ":%02" PRIu64, whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

ProgressLine::ProgressLine(bool shown) : shown_(shown), workStart_(Clock::now()) {
  phaseStart_ = workStart_;
}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Start(const char* phase) {
  phase_ = phase;
  phaseStart_ = Clock::now();
}

std::string ProgressLine::Text(const char* phase, uint64_t done, uint64_t total, double seconds) {
  std::string text = std::string("avirepair: ") + phase + " " + Bytes(static_cast<double>(done));
  if (total > 0) text += " of " + Bytes(static_cast<double>(total));
  // Both are divisors in what follows, done by way of the rate. With 100 MiB of 400 MiB done in 10
  // seconds, the rate is 10.0 MiB/s and the remaining 300 MiB give "0:30 left".
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += ", " + Bytes(rate) + "/s";
    if (total > done) text += ", " + Duration(static_cast<double>(total - done) / rate) + " left";
  }
  return text;
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // Counted from construction, not from the phase, so a later phase of work already past the limit
  // is shown at its first update.
  if (now - workStart_ < kLongWork) return;
  // With no line on the terminal there is nothing to hold back, and the first one is drawn at
  // once.
  if (drawnWidth_ > 0 && now - lastDrawn_ < kRedraw) return;
  lastDrawn_ = now;
  const double seconds = std::chrono::duration<double>(now - phaseStart_).count();
  std::string text = Text(phase_, done, total, seconds);
  // What a longer line before left on the terminal is overwritten with spaces.
  const size_t width = text.size();
  if (width < drawnWidth_) text.append(drawnWidth_ - width, ' ');
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  // The width without the padding, since the spaces have already blanked the rest of the longer
  // line.
  drawnWidth_ = width;
}

void ProgressLine::Clear() {
  // Makes a repeated call harmless, such as the destructor's after an explicit Clear, and prints
  // nothing when no line was ever drawn.
  if (drawnWidth_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
  std::fflush(stderr);
  drawnWidth_ = 0;
}

}  // namespace avirepair
