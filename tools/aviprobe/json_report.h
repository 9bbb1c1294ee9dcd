// The JSON document of a probe: one object whose members other tools read by name.
#pragma once

#include <string>

#include "aviprobe/options.h"
#include "aviprobe/probe.h"

namespace aviprobe {

// The whole document, ending in a newline. Each packet takes one line, so that a long list
// stays readable and easy to compare line by line. Its members, in this order:
//   "version"  the release aviprobe belongs to, as --version shows it; the module ships in it
//   "open"     Open's result "hr" and the "messages" the parser sent to the sink
//   "segment"  the parser's own properties; "tracks" each track's properties
//   "seek"     with --seek: the time, the mode and Seek's result
//   "packets"  with --packets (not --summary): one object per packet
//   "end"      the result that ended the packets, when the parser ended them
//   "summary"  with --summary: totals per track that delivered packets
//   "timing"   always last: "open_ns", and "packets_ns" when packets were read
std::string JsonReport(const ProbeResult& result, const Options& options);

}  // namespace aviprobe
