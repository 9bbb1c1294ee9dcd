// The outcome as a report for people: the plan (what is kept, what is cut and why, what each
// stream keeps and lasts, what the copy mends) and what was written.
#pragma once

#include <string>

#include "avirepair/outcome.h"

namespace avirepair {

std::string TextReport(const Outcome& outcome);

}  // namespace avirepair
