/*
 * Checks the platform's critical section, its scope guard and the interlocked counters. Because a
 * thread can re-enter a section it already holds, whether the section is held is asked from a
 * second thread. Creation counts as an attempt on the platform heap, so a test can make it fail
 * and see that the section stays unusable until a later Create succeeds. Two tests then run eight
 * threads against one shared number, whose final value shows whether an update was lost.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/heap_testing.h"
#include "platform/win.h"

namespace {

// Whether another thread can take the section right now.
bool OtherThreadCanEnter(platform::CriticalSection& section) {
  // The other thread writes this and the join makes the write visible here, so it need not be
  // atomic. That thread also leaves the section itself, since ownership belongs to the thread that
  // entered.
  bool entered = false;
  std::thread other([&] {
    entered = section.TryEnter();
    if (entered) section.Leave();
  });
  other.join();
  return entered;
}

// An assertion can end a test while a failure is still armed. Clearing it here keeps it from
// hitting the next test.
class PlatformCriticalSection : public ::testing::Test {
 protected:
  void TearDown() override { platform::StopFailingAllocations(); }
};

TEST_F(PlatformCriticalSection, IsReentrantAndHeldUntilTheLastLeave) {
  platform::CriticalSection section;
  ASSERT_TRUE(section.Create());
  EXPECT_TRUE(section.IsCreated());

  section.Enter();
  section.Enter();
  // A successful TryEnter adds a level like Enter does, so three Leave calls are needed before
  // another thread can get in.
  EXPECT_TRUE(section.TryEnter());
  EXPECT_FALSE(OtherThreadCanEnter(section));
  section.Leave();
  section.Leave();
  EXPECT_FALSE(OtherThreadCanEnter(section));
  section.Leave();
  EXPECT_TRUE(OtherThreadCanEnter(section));
}

TEST_F(PlatformCriticalSection, CreationIsOneAllocationAttemptAndCanBeMadeToFail) {
  platform::CriticalSection section;
  const long attempts = platform::AllocationAttempts();
  platform::FailAllocations(0, false);
  EXPECT_FALSE(section.Create());
  EXPECT_EQ(platform::AllocationAttempts(), attempts + 1);
  EXPECT_FALSE(section.IsCreated());
  // A section whose creation failed can still be asked and destroyed: TryEnter says no and Destroy
  // does nothing harmful.
  EXPECT_FALSE(section.TryEnter());
  section.Destroy();

  EXPECT_TRUE(section.Create());
  EXPECT_EQ(platform::AllocationAttempts(), attempts + 2);
  EXPECT_TRUE(section.IsCreated());
}

TEST_F(PlatformCriticalSection, CanBeDestroyedTwiceAndCreatedAgain) {
  const long live = platform::LiveAllocations();
  platform::CriticalSection section;
  ASSERT_TRUE(section.Create());
  section.Destroy();
  EXPECT_FALSE(section.IsCreated());
  section.Destroy();
  ASSERT_TRUE(section.Create());
  EXPECT_TRUE(OtherThreadCanEnter(section));
  section.Destroy();
  EXPECT_EQ(platform::LiveAllocations(), live);
}

TEST_F(PlatformCriticalSection, GuardExcludesOtherThreadsForItsScope) {
  platform::CriticalSection section;
  ASSERT_TRUE(section.Create());
  {
    platform::Locked guard(section);
    EXPECT_FALSE(OtherThreadCanEnter(section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(section));

  // Increments that are not atomic lose none under the lock.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        platform::Locked locked(section);
        // The read and the write are separate steps, so without the lock two threads could store
        // the same value and the total would fall short of 40000.
        counter = counter + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 5000);
}

#ifndef _WIN32
TEST_F(PlatformCriticalSection, StandInInitialisationFailsWhenTheHeapSaysSo) {
  CRITICAL_SECTION section;
  platform::FailAllocations(0, false);
  EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}
#endif

TEST(PlatformInterlocked, ReturnsTheNewValueAndLosesNoUpdateAcrossThreads) {
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  value = 0;
  EXPECT_EQ(InterlockedDecrement(&value), -1);
  value = 0;

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run. The four even
    // threads add 2 x 10000 each and the four odd ones take away 10000 each: 80000 - 40000 =
    // 40000.
    threads.emplace_back([&value, t] {
      for (int i = 0; i < 10000; ++i) {
        if (t % 2 == 0) {
          InterlockedIncrement(&value);
          InterlockedIncrement(&value);
        } else {
          InterlockedDecrement(&value);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value, 4 * 10000);
}

}  // namespace
