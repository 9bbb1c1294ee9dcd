/*
 * The flag out_ passes one block back and forth: Send sets it once the block before is done, Run
 * writes the block and clears it, and one condition variable wakes both sides. The thread starts
 * at the first Send. A failure stays set, so later calls of Send and Wait report it too.
 */
#include "repair/block_handoff.h"

#include <system_error>
#include <utility>

namespace repair {

BlockHandoff::~BlockHandoff() {
  if (!started_) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !out_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool BlockHandoff::Send(const uint8_t* data, size_t size, std::string* error) {
  if (!Wait(error)) return false;
  if (!started_ && !noThread_) {
    try {
      thread_ = std::thread(&BlockHandoff::Run, this);
      started_ = true;
    } catch (const std::system_error&) {
      // Remembered, so that later blocks do not try for a thread again.
      noThread_ = true;
    }
  }
  if (noThread_) {
    if (output_.Write(data, size, error)) return true;
    failed_ = true;
    error_ = *error;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    size_ = size;
    out_ = true;
  }
  changed_.notify_all();
  return true;
}

bool BlockHandoff::Wait(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !out_; });
  if (!failed_) return true;
  *error = error_;
  return false;
}

void BlockHandoff::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return out_ || stop_; });
    if (!out_) return;
    const uint8_t* data = data_;
    const size_t size = size_;
    // Unlocked for the slow write: data_ and size_ hold still meanwhile, since Send waits for out_
    // to clear.
    lock.unlock();
    std::string error;
    const bool written = output_.Write(data, size, &error);
    lock.lock();
    if (!written) {
      failed_ = true;
      error_ = std::move(error);
    }
    out_ = false;
    changed_.notify_all();
  }
}

}  // namespace repair
