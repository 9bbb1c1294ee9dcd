#include "repair/repair.h"

namespace repair {

// Placeholders until the writer lands.
void SizeOutput(Plan& plan) {
  plan.outputSize = 0;
  plan.openDml = false;
}

bool WriteRepaired(IByteSource*, const Plan&, Output&, std::string* error, const Progress&) {
  *error = "the writer is not built yet";
  return false;
}

}  // namespace repair
