// What a collection run writes per file: the JSON line (--json-lines), the line for reading
// (the default) and the CSV row (--csv), each made from the file's JSON object alone, so that
// a line from the cache is written as a fresh one is.
#pragma once

#include <string>

#include "aviprobe/variant_value.h"

namespace aviprobe {

// The object on one line, ending in "\n"; text that is not UTF-8 shows as U+FFFD.
std::string JsonLine(const Json& line);

// "warning    PATH  (interleave, unindexed)", "unreadable PATH  (no such file)", ending in
// "\n".
std::string ReadableLine(const Json& line);

// "clean", "info", "warning", "error"; "refused" when Open failed; else the status
// ("not-avi", "unreadable", "vanished", "failed").
std::string VerdictOf(const Json& line);

// Each code once, in the order of its first finding.
std::vector<std::string> CodesOf(const Json& line);

// path,worst,codes,duration_s,streams,size
std::string CsvHeader();
// One row ending in "\r\n", as CSV has it: a field holding a comma, a quote or a line break is
// quoted, its quotes doubled. codes separated by spaces, streams by "; " ("video MJPG").
std::string CsvRow(const Json& line);
std::string CsvField(const std::string& text);

}  // namespace aviprobe
