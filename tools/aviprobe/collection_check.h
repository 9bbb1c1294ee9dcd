// One file of a collection run, checked as `aviprobe --check FILE` checks it, and told as one
// JSON object: the JSON line (tools/aviprobe/README.md lists its members).
#pragma once

#include "aviprobe/collection_file_system.h"
#include "aviprobe/collection_finder.h"
#include "aviprobe/options.h"
#include "aviprobe/variant_value.h"
#include "refhost/module_loader.h"

namespace aviprobe {

// status is the file's as it stands now, taken just before. A file that cannot be read or is
// not AVI is a line with its reason.
Json CheckOneFile(const refhost::LoadedModule& module, const Options& options,
                  const FoundFile& file, const PathStatus& status);

// The file's share of the run's exit status: 0 clean, 4 a warning or an error, 1 refused by
// the parser (or not AVI), 2 not read.
int ExitStatusOf(const Json& line);

// "clean", "info", "warning" or "error" for a checked file; "" for one not checked.
std::string WorstOf(const Json& line);

}  // namespace aviprobe
