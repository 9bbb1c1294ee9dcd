// aviprobe --check over a collection: the files found, checked in parallel by one loaded
// module, each written as a line (and a CSV row, and into the cache) as it is handed back,
// then the summary on standard error.
#pragma once

#include "aviprobe/options.h"

namespace aviprobe {

// options.collection is set. The exit status of the run: 0, 4, 1 or 2 by its worst file (2
// also for a list, a cache, a CSV file or the module that cannot be used), 130 when Ctrl-C
// stopped it.
int RunCollection(const Options& options);

}  // namespace aviprobe
