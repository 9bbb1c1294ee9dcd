// The JSON document of a probe: one object whose members other tools read by name.
#pragma once

#include <string>

#include "aviprobe/options.h"
#include "aviprobe/probe.h"

namespace aviprobe {

// The whole document, ending in a newline. Each packet takes one line, so that a long list
// stays readable and easy to compare line by line.
std::string JsonReport(const ProbeResult& result, const Options& options);

}  // namespace aviprobe
