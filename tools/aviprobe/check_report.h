// --check and --plot in aviprobe: the parser's results as the check takes them, and the
// findings as the JSON document and the human report show them.
#pragma once

#include <string>

#include "aviprobe/probe.h"
#include "aviprobe/variant_value.h"
#include "filecheck/findings.h"

namespace aviprobe {

// What the parser delivered, for the rules that compare with it: the durations only when
// every packet was read from the start.
filecheck::ParserFacts FactsOf(const ProbeResult& result, const Options& options);

// {"findings": [{"code", "severity", "stream"?, "position"?, "counts", "text"}, ...]}
Json CheckJson(const filecheck::CheckResult& check);

// The "Check" section of the human report, beginning with an empty line.
std::string CheckText(const filecheck::CheckResult& check);

// The file's name without its folders, --plot's title: Windows separates folders with either
// slash, POSIX with '/' alone.
std::string BaseName(const std::string& path);

// Open succeeded, and the check found a warning or an error.
bool CheckFoundTrouble(const ProbeResult& result, const filecheck::CheckResult& check);

}  // namespace aviprobe
