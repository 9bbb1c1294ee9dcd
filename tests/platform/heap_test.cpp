/*
 * Checks the platform heap's two counters and its failure injection. Live allocations rise and
 * fall with the blocks, while attempts only grow and include the ones that fail. FailAllocations
 * picks an attempt counted from the moment it is called, so a test arms it right before the code
 * it targets. The counters are shared by the whole process, and the tests therefore compare them
 * with values read at their start.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/heap_testing.h"

namespace {

class PlatformHeap : public ::testing::Test {
 protected:
  void TearDown() override { platform::StopFailingAllocations(); }
};

TEST_F(PlatformHeap, CountsBlocksUntilFreedAndGivesZeroByteRequestsTheirOwnBlock) {
  const long live = platform::LiveAllocations();
  const long attempts = platform::AllocationAttempts();
  void* block = platform::Allocate(64);
  // A request for zero bytes still gets a distinct block that counts as live and must be freed, so
  // null means failure alone.
  void* empty1 = platform::Allocate(0);
  void* empty2 = platform::Allocate(0);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(empty1, nullptr);
  ASSERT_NE(empty2, nullptr);
  EXPECT_NE(empty1, empty2);
  std::memset(block, 0xA5, 64);
  EXPECT_EQ(platform::LiveAllocations(), live + 3);
  EXPECT_EQ(platform::AllocationAttempts(), attempts + 3);

  platform::Free(block);
  platform::Free(empty1);
  platform::Free(empty2);
  // Freeing null leaves the live count alone; otherwise it would end one below its start.
  platform::Free(nullptr);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST_F(PlatformHeap, FailsExactlyTheChosenAttemptsAndCountsThem) {
  struct Case {
    long nth;
    bool andAfter;
    const char* failures;  // one character per attempt: 'x' fails
  };
  // With {3, true} attempts 0 to 2 succeed and 3 to 5 fail. With -1 no attempt is chosen, so
  // andAfter has no effect.
  const Case cases[] = {
      {0, false, "x....."}, {2, false, "..x..."}, {0, true, "xxxxxx"},
      {3, true, "...xxx"},  {-1, true, "......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    const long live = platform::LiveAllocations();
    const long attempts = platform::AllocationAttempts();
    platform::FailAllocations(c.nth, c.andAfter);
    std::string seen;
    std::vector<void*> blocks;
    for (int i = 0; i < 6; ++i) {
      void* p = platform::Allocate(8);
      seen += p ? '.' : 'x';
      blocks.push_back(p);
    }
    platform::StopFailingAllocations();
    EXPECT_EQ(seen, c.failures);
    EXPECT_EQ(platform::AllocationAttempts(), attempts + 6);
    // Failed attempts left null in the list, and these go through Free with the real blocks.
    for (void* p : blocks) platform::Free(p);
    EXPECT_EQ(platform::LiveAllocations(), live);
  }
}

TEST_F(PlatformHeap, SwitchingInjectionOffLetsAllocationsSucceedAgain) {
  // With true the failure would last for all later attempts, so the success below shows that -1
  // really ended it.
  platform::FailAllocations(0, true);
  EXPECT_EQ(platform::Allocate(4), nullptr);
  platform::FailAllocations(-1, false);
  void* p = platform::Allocate(4);
  EXPECT_NE(p, nullptr);
  platform::Free(p);

  platform::FailAllocations(0, true);
  platform::StopFailingAllocations();
  p = platform::Allocate(4);
  EXPECT_NE(p, nullptr);
  platform::Free(p);
}

TEST_F(PlatformHeap, AnAttemptWithoutAllocationObeysInjection) {
  const long live = platform::LiveAllocations();
  const long attempts = platform::AllocationAttempts();
  platform::FailAllocations(1, false);
  // This takes a place in the same sequence as Allocate but creates no block, so attempts rise by
  // three and live allocations stay put. It serves resources that don't come from this heap.
  EXPECT_TRUE(platform::TakeAllocationAttempt());
  EXPECT_FALSE(platform::TakeAllocationAttempt());
  EXPECT_TRUE(platform::TakeAllocationAttempt());
  EXPECT_EQ(platform::AllocationAttempts(), attempts + 3);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

// The static counters outlive the objects, so a test can tell whether a constructor ran even when
// it gets no object.
struct Probe : platform::HeapObject {
  static int constructed;
  static int destroyed;
  Probe() { ++constructed; }
  ~Probe() { ++destroyed; }
  int payload[16] = {};
};
int Probe::constructed = 0;
int Probe::destroyed = 0;

TEST_F(PlatformHeap, NewOfAHeapObjectGivesNullAndConstructsNothingWhenAllocationFails) {
  Probe::constructed = Probe::destroyed = 0;
  const long live = platform::LiveAllocations();
  platform::FailAllocations(0, false);
  // When a non-throwing operator new returns null, the language skips the constructor and the
  // expression gives null. Creators of such objects must therefore test the pointer instead of
  // expecting an exception.
  Probe* failed = new Probe;
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(Probe::constructed, 0);

  Probe* probe = new Probe;
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(Probe::constructed, 1);
  EXPECT_EQ(platform::LiveAllocations(), live + 1);
  delete probe;
  EXPECT_EQ(Probe::destroyed, 1);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST_F(PlatformHeap, CountsAndInjectionHoldAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  const long live = platform::LiveAllocations();
  const long attempts = platform::AllocationAttempts();
  // One attempt somewhere in the middle of all threads' attempts fails: exactly one.
  platform::FailAllocations(kThreads * kPerThread / 2, false);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kPerThread; ++i) {
        // Sizes run from 0 to 63. Zero must succeed as well, or the failure count would include
        // more than the injected one.
        void* p = platform::Allocate(static_cast<std::size_t>(i % 64));
        if (!p) ++failures;
        platform::Free(p);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(platform::AllocationAttempts(), attempts + kThreads * kPerThread);
  EXPECT_EQ(platform::LiveAllocations(), live);
}

}  // namespace
