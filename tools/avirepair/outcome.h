// What one run of avirepair found and did, as both reports tell it: the input, the plan, and
// for a repair what was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "repair/repair.h"

namespace avirepair {

struct WriteResult {
  std::string output;  // OUT, UTF-8
  bool written = false;
  uint64_t writtenBytes = 0;
  std::string error;  // why not, when not written
};

struct Outcome {
  std::string input;  // IN, UTF-8
  bool dryRun = false;
  repair::Plan plan;
  std::optional<WriteResult> result;  // for a repair of a repairable file
  uint64_t planNs = 0;
  uint64_t writeNs = 0;
};

// The words the reports use for a key source: "index", "bitstream", "every-chunk",
// "first-chunk-only".
const char* KeySourceName(repair::KeySource source);

}  // namespace avirepair
