// The failing heap over whole host sessions: each allocation attempt in turn fails (alone,
// or with every later one of the same step) during the open, the track enumeration, the
// property reads and the packet reads. Whatever fails, the step answers with a result, the
// session ends with nothing allocated, and a parser that the failure left open behaves
// from the next step on exactly as in a clean session; an open that failed leaves a parser
// that is still safe to ask and to release.
//
// The packets come from the host's allocator and the system allocates nothing per packet,
// so the packet phase meets no failure at all: the test states that it makes no attempt.
// On Windows the property answers' strings and arrays come from OLE Automation, not from
// the failing heap, so fewer attempts are tried there than on Linux.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "reliability/host_session.h"

namespace reliability {
namespace {

// Every attempt in turn up to this many attempts of a phase; beyond, an even stride, so that a
// file of many index blocks costs seconds (every faulted run opens and reads the whole file
// again). The test files stay below it.
constexpr long kMaxAttemptsTried = 400;

struct Tried {
  long perPhase[kPhaseCount] = {};
  long opensThatFailed = 0;  // of the open phase's runs
};

void CheckEveryAllocation(const TestFile& file, SessionSource source = SessionSource::kScripted) {
  SCOPED_TRACE(file.name);
  const Session clean = RunSession(file, Fault{}, source);
  ASSERT_EQ(clean.openResult, S_OK);
  ASSERT_TRUE(clean.packetsEnded);
  ASSERT_EQ(clean.packetMismatches, 0);
  ASSERT_EQ(clean.leakedBlocks, 0);
  // No memory of the system's own per packet (the read-ahead window, which the host's, grows
  // while the packets are read).
  if (source == SessionSource::kScripted) {
    EXPECT_EQ(clean.attempts[static_cast<int>(Phase::kPackets)], 0);
  }
  const std::vector<std::string> cleanTexts = clean.Texts();

  Tried tried;
  for (int p = 0; p < kPhaseCount; ++p) {
    const Phase phase = static_cast<Phase>(p);
    const long stride = 1 + clean.attempts[p] / kMaxAttemptsTried;
    for (const Fault::Kind kind : {Fault::kAllocation, Fault::kAllocationOnward}) {
      for (long n = 0;; n += stride) {
        SCOPED_TRACE(::testing::Message()
                     << PhaseName(phase) << ", allocation " << n
                     << (kind == Fault::kAllocationOnward ? " and on" : " alone"));
        const Session s = RunSession(file, Fault{kind, phase, n}, source);
        EXPECT_EQ(s.leakedBlocks, 0);
        EXPECT_EQ(s.livePackets, 0);
        EXPECT_TRUE(s.lockFreeAfterOpen);
        EXPECT_EQ(s.packetMismatches, 0);
        if (!s.faultMet) {
          // The phase made fewer attempts than n: the session was a clean one.
          EXPECT_EQ(s.Texts(), cleanTexts);
          break;
        }
        ++tried.perPhase[p];
        const HRESULT hr = s.faulted.hr;
        if (phase == Phase::kOpen) {
          // Creation fails with E_OUTOFMEMORY; the open may also succeed with less (a
          // format, a name, a tag or an index entry dropped, the MP3 trim left undone).
          EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_OUTOFMEMORY) << s.faulted.text;
          if (s.openResult == S_OK) {
            EXPECT_TRUE(s.packetsEnded);
          } else {
            ++tried.opensThatFailed;
          }
        } else {
          EXPECT_TRUE(SUCCEEDED(hr) || hr == E_OUTOFMEMORY) << s.faulted.text;
          if (SUCCEEDED(hr)) {
            EXPECT_EQ(s.faulted.text, cleanTexts[s.faultedIndex]);
          }
          EXPECT_EQ(s.Texts(), cleanTexts);
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  const std::string line =
      file.name + ": allocation failures tried: open " + std::to_string(tried.perPhase[0]) + " (" +
      std::to_string(tried.opensThatFailed) + " of them failed it), tracks " +
      std::to_string(tried.perPhase[1]) + ", properties " + std::to_string(tried.perPhase[2]) +
      ", packets " + std::to_string(tried.perPhase[3]);
  std::cout << "[ reliability ] " << line << std::endl;
  ::testing::Test::RecordProperty(file.name + "_allocation_failures", line);
}

TEST(AllocationFaults, EachAttemptOfEachPhaseOfBuiltFiles) {
  for (const TestFile& file : BuiltFiles()) CheckEveryAllocation(file);
}

// The read-ahead window comes from the same failing heap: a window that cannot be had fails
// the read that wanted it, as any allocation of the open or of a ReadPacket does.
TEST(AllocationFaults, EachAttemptOfEachPhaseThroughTheReadAheadSource) {
  for (const TestFile& file : BuiltFiles()) CheckEveryAllocation(file, SessionSource::kReadAhead);
}

TEST(AllocationFaults, EachAttemptOfEachPhaseOfFfmpegFiles) {
  if (!MediaFolderSet()) GTEST_SKIP() << "AVI_TEST_MEDIA is not set";
  const std::vector<TestFile> files = MediaFiles();
  ASSERT_FALSE(files.empty()) << "no .avi in AVI_TEST_MEDIA";
  for (const TestFile& file : files) CheckEveryAllocation(file);
}

}  // namespace
}  // namespace reliability
