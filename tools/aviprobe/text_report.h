// The report for a person at a terminal: what Open said first, then the segment and one block
// per track with what its packets added up to, the packets when they were asked for, and
// whatever went wrong, in words.
#pragma once

#include <cstdint>
#include <string>

#include "aviprobe/options.h"
#include "aviprobe/probe.h"

namespace aviprobe {

std::string TextReport(const ProbeResult& result, const Options& options, uint64_t fileSize);

}  // namespace aviprobe
