#include "repair/repair.h"

namespace repair {

// Placeholder until the plan lands.
Plan MakePlan(IByteSource*, uint64_t fileSize, const Progress&) {
  Plan plan;
  plan.inputSize = fileSize;
  plan.whyNot = "the repair is not built yet";
  return plan;
}

}  // namespace repair
