// The outcome as one JSON document for programs (tools/avirepair/README.md describes it).
#pragma once

#include <string>

#include "avirepair/outcome.h"

namespace avirepair {

// Ends with a newline; "timing" is always its last member.
std::string JsonReport(const Outcome& outcome);

}  // namespace avirepair
