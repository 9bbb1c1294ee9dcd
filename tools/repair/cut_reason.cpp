/*
 * Maps a CutReason to a constant string that callers must not free, and a value outside the listed
 * cases to "unknown".
 */
#include "repair/repair.h"

namespace repair {

const char* CutReasonName(CutReason reason) {
  switch (reason) {
    case CutReason::kTornChunk:
      return "torn-chunk";
    case CutReason::kDamagedRun:
      return "damaged-run";
    case CutReason::kTrailingData:
      return "trailing-data";
    case CutReason::kJoinedFile:
      return "joined-file";
    case CutReason::kOldIndex:
      return "old-index";
  }
  return "unknown";
}

}  // namespace repair
