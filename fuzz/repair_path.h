// avirepair on fuzz input bytes: the plan of the file, and when it is repairable the repaired
// copy written into memory, which our parser must then open with S_OK on the host path and
// aviprobe's check must find no error in; repairing that copy again must give the same bytes.
// Otherwise the plan must say why nothing can be recovered (avirepair's status 1) or the
// writer why it failed (status 2). A broken promise prints "repair path: ..." and aborts.
#pragma once

#include <cstdint>
#include <vector>

#include "host_options.h"
#include "host_path.h"

namespace fuzzhost {

// file is the input's file (after the option bytes); the options choose how the repair reads
// it (capped reads, the read-ahead source) and how the host drives the parser over the output.
void RunRepair(const std::vector<uint8_t>& file, const HostOptions& options,
               const ModuleEntryPoints& module);

}  // namespace fuzzhost
