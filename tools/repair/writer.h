// The writer's entry points with the RIFF limit as a parameter: the product passes 1 GiB
// (repair.h's SizeOutput and WriteRepaired), tests a few KiB, to lay out OpenDML files with
// several RIFFs from a small input.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_interfaces.h"
#include "repair/repair.h"

namespace repair {

void SizeOutput(Plan& plan, uint64_t riffLimit);

bool WriteRepaired(IByteSource* source, const Plan& plan, uint64_t riffLimit, Output& output,
                   std::string* error, const Progress& progress = {});

}  // namespace repair
