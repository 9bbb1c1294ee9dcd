/*
 * Composes the run's progress text and redraws it over itself on standard error; the width of the
 * last text drawn is kept between calls and tells whether a line is on screen and how much of it
 * to blank.
 */
#include "aviprobe/collection_progress.h"

#include <cstdio>

#include "aviprobe/collection_summary.h"

namespace aviprobe {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

std::string ProgressLine::Text(uint64_t done, uint64_t found, uint64_t bytes, double seconds) {
  std::string out =
      std::to_string(done) + "/" + std::to_string(found) + " files, " + ByteText(bytes);
  if (seconds > 0 && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    char text[64];
    std::snprintf(text, sizeof(text), ", %.1f files/s, ", rate);
    out += text + ByteText(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
    // With 120 of 4000 done in 10 s the rate is 12 files/s, so 3880 / 12 gives 323 s, shown as
    // 5:23. done must not pass found, as the difference is unsigned.
    const uint64_t left = static_cast<uint64_t>(static_cast<double>(found - done) / rate);
    std::snprintf(text, sizeof(text), ", %llu:%02llu left",
                  static_cast<unsigned long long>(left / 60),
                  static_cast<unsigned long long>(left % 60));
    out += text;
  }
  return out;
}

void ProgressLine::Update(uint64_t done, uint64_t found, uint64_t bytes, double seconds) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // Width 0 means nothing is on screen, so the first draw, or one after Clear, is not held back.
  if (width_ > 0 && now - last_ < kRedrawEvery) return;
  last_ = now;
  std::string line = Text(done, found, bytes, seconds);
  const size_t drawn = line.size();
  if (line.size() < width_) line.append(width_ - line.size(), ' ');
  width_ = drawn;
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
}

void ProgressLine::Clear() {
  if (!shown_ || width_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace aviprobe
