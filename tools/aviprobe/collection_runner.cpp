#include "aviprobe/collection_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "filecheck/scratch_block.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace aviprobe {

namespace {

// Finished files waiting for an earlier one, per job: a line each. Enough that one slow file
// (a damaged one scanned to its end) does not stop the other jobs while it finishes.
constexpr size_t kWaitingPerJob = 64;
// Results per job that wake the deliverer at once; fewer wait for more, or for the tick.
constexpr size_t kBatchPerJob = kWaitingPerJob / 4;
constexpr auto kTickEvery = std::chrono::milliseconds(100);

class Runner {
 public:
  Runner(const JobPlan& plan, const std::function<JobResult(size_t)>& work)
      : plan_(plan),
        work_(work),
        window_(std::max<size_t>(1, plan.jobs) * kWaitingPerJob),
        batch_(std::max<size_t>(1, plan.jobs) * kBatchPerJob) {}

  void Worker() {
    // The check's scratch blocks wait here for this thread's next file, and are freed when
    // the worker returns, before its thread ends.
    filecheck::ScratchPool scratch;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      startable_.wait(
          lock, [&] { return stopping_ || next_ >= plan_.count || next_ - delivered_ < window_; });
      if (stopping_ || next_ >= plan_.count) return;
      const size_t index = next_++;
      lock.unlock();
      // The result's node is made before the lock is taken: under it, it is only linked in.
      Finished one;
      one.emplace(index, work_(index));
      lock.lock();
      finished_.insert(one.extract(one.begin()));
      // The deliverer, which every file passes through, is woken for a batch of results it can
      // hand back, not for each: a wake-up per file costs it a switch of threads. At once when
      // waiting would hold the jobs up: the window is full, or the run ends. Woken with the
      // lock let go, so that it does not wake only to wait for the lock.
      const bool holdsUp = next_ - delivered_ >= window_ || next_ >= plan_.count || stopping_;
      if (Deliverable() && (holdsUp || finished_.size() >= batch_)) {
        lock.unlock();
        finishedOne_.notify_one();
        lock.lock();
      }
    }
  }

  bool Deliver(const std::function<void(size_t, JobResult&&)>& deliver,
               const std::function<void()>& tick, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (Deliverable()) {
        auto item = finished_.extract(finished_.begin());
        // Workers wait only while the window is full: one place in it wakes them.
        if (next_ - delivered_ >= window_) startable_.notify_all();
        ++delivered_;
        if (plan_.ordered) ++nextInOrder_;
        lock.unlock();
        deliver(item.key(), std::move(item.mapped()));
        // Freed before the lock is taken again: its bytes go back to the worker's heap, whose
        // own lock that worker may hold, and the runner's lock must not wait for it.
        item = {};
        // Asked after each file too: a stop that delivering brought starts no file more.
        const bool stopNow = stop();
        lock.lock();
        if (stopNow && !stopping_) {
          stopping_ = true;
          startable_.notify_all();
        }
      }
      // Every file started has been handed back: after a stop, the run is over.
      if (delivered_ == plan_.count || (stopping_ && delivered_ == next_)) break;
      lock.unlock();
      tick();
      const bool stopNow = stop();
      lock.lock();
      if (stopNow && !stopping_) {
        stopping_ = true;
        startable_.notify_all();
        continue;
      }
      // The result may have come while the lock was let go for the tick: its wake-up is gone,
      // so what the wait is for is asked first.
      finishedOne_.wait_for(lock, kTickEvery, [&] { return Deliverable(); });
    }
    return delivered_ == plan_.count;
  }

 private:
  // Whether a result waits that may be handed back now; under the lock.
  bool Deliverable() const {
    return !finished_.empty() && (!plan_.ordered || finished_.begin()->first == nextInOrder_);
  }

  const JobPlan plan_;
  const std::function<JobResult(size_t)>& work_;
  const size_t window_;
  const size_t batch_;
  std::mutex mutex_;
  std::condition_variable startable_;
  std::condition_variable finishedOne_;
  size_t next_ = 0;         // the next file to start
  size_t delivered_ = 0;    // results handed back
  size_t nextInOrder_ = 0;  // ordered: the next file to hand back
  bool stopping_ = false;
  using Finished = std::map<size_t, JobResult>;
  Finished finished_;  // waiting to be handed back
};

// The threads of a process share one lock on its memory map: every mapping, unmapping and
// protection change takes it to write, and a page fault beside one waits for it. glibc's
// defaults give each worker's freed memory back to the system after each file and map large
// blocks one at a time, so that jobs checking small files at once spent much of their time
// waiting there. The heaps now keep what the largest file took (bounded per job, as the check
// is) and grow in large steps.
void KeepHeapsMapped(unsigned threads) {
#ifdef __GLIBC__
  if (threads < 2) return;
  constexpr int kKeptFree = 64 << 20;
  constexpr int kGrowth = 4 << 20;
  constexpr int kMappedAlone = 32 << 20;
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
  mallopt(M_TOP_PAD, kGrowth);
  mallopt(M_MMAP_THRESHOLD, kMappedAlone);
#else
  (void)threads;
#endif
}

}  // namespace

bool RunJobs(const JobPlan& plan, const std::function<JobResult(size_t)>& work,
             const std::function<void(size_t, JobResult&&)>& deliver,
             const std::function<void()>& tick, const std::function<bool()>& stop) {
  Runner runner(plan, work);
  const unsigned threads = static_cast<unsigned>(
      std::min<size_t>(std::max(1u, plan.jobs), std::max<size_t>(1, plan.count)));
  KeepHeapsMapped(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back([&runner] { runner.Worker(); });
  const bool whole = runner.Deliver(deliver, tick, stop);
  for (std::thread& worker : workers) worker.join();
  return whole;
}

}  // namespace aviprobe
