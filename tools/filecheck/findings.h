// What --check says about a file: findings with a stable code, a severity, the stream and the
// byte position where one applies, named counts and one sentence for a person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filecheck/file_layout.h"
#include "host/host_interfaces.h"

namespace filecheck {

// error: the parser refuses the file or data is lost; warning: playback will stall, jump or
// drift; info: unusual but harmless.
enum class Severity { kInfo, kWarning, kError };
const char* SeverityName(Severity severity);

struct Finding {
  std::string code;
  Severity severity = Severity::kInfo;
  std::optional<uint32_t> stream;
  std::optional<uint64_t> position;
  std::vector<std::pair<std::string, uint64_t>> counts;
  std::string text;
};

// What the parser made of the file, as a host sees it through the module's interfaces.
struct TrackFacts {
  uint64_t type = 0;  // "Type": 1 video, 2 audio, 17 subtitles
  uint64_t packets = 0;
  int64_t firstStart = 0;  // nanoseconds
  int64_t lastStop = 0;
};
struct ParserFacts {
  // Open's answer and the texts the parser reported while it ran, joined by spaces.
  HRESULT openHr = S_OK;
  std::string openMessage;
  // Every packet was read from the start: the durations can be compared.
  bool opened = false;
  std::vector<TrackFacts> tracks;  // by track index
};

// An index entry on its stream's time line.
struct TimedEntry {
  uint64_t position = 0;
  double time = 0;  // seconds
  uint32_t size = 0;
  uint16_t stream = 0;
  bool key = false;
};

struct CheckResult {
  FileLayout layout;
  std::vector<TimedEntry> timeline;  // the index's entries, in the index's order
  // Index entries whose chunk lies outside the file, at the time of their slot: on no time
  // line and in no rule that reads one, marked at the picture's edge.
  std::vector<TimedEntry> outside;
  std::vector<Finding> findings;
  // The worst severity found; unset without findings.
  std::optional<Severity> worst;
};

// Reads the file through source (fileSize bytes, the AVI data from startOffset) and compares
// what it holds with what the parser delivered. Memory and time grow with the file's own
// chunks and entries; a code's findings beyond a few dozen are counted, not kept. Without
// payloadChecks only the structure is checked, not what the chunks hold.
CheckResult CheckFile(IByteSource* source, uint64_t fileSize, uint64_t startOffset,
                      const ParserFacts& facts, bool payloadChecks = true);

// Seconds of a stream's time base for units counted from its start; 0 for a broken rate.
double StreamSeconds(const StreamHeader& stream, uint64_t units);

}  // namespace filecheck
