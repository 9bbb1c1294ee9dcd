// How --plot names a finding in a few words: its severity, its code and the one count that says
// most about it ("warning interleave 2.9 s", "error truncated 69.9 KiB").
#pragma once

#include <string>

#include "filecheck/findings.h"

namespace filecheck {

// The key figure of a finding, "" when it has no count worth showing. A code of its own table
// row picks its count; any other code (new ones too) shows its first count, read by its name's
// ending: "_ms" as seconds, "bytes" as a size, anything else as a number and the name.
std::string KeyFigure(const Finding& finding);

// "severity code key figure".
std::string FindingLabel(const Finding& finding);

}  // namespace filecheck
