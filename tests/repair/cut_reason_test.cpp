#include <gtest/gtest.h>

#include <string>

#include "repair/repair.h"

namespace {

// The plan's JSON names each cut by these words: they are part of its contract.
TEST(CutReason, NamesAreStable) {
  EXPECT_EQ(std::string(repair::CutReasonName(repair::CutReason::kTornChunk)), "torn-chunk");
  EXPECT_EQ(std::string(repair::CutReasonName(repair::CutReason::kDamagedRun)), "damaged-run");
  EXPECT_EQ(std::string(repair::CutReasonName(repair::CutReason::kTrailingData)), "trailing-data");
  EXPECT_EQ(std::string(repair::CutReasonName(repair::CutReason::kJoinedFile)), "joined-file");
  EXPECT_EQ(std::string(repair::CutReasonName(repair::CutReason::kOldIndex)), "old-index");
}

}  // namespace
