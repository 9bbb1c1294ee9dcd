// What a byte source counts of the calls it answers, for tools to report and tests to check
// (a parser that should not read at all, or reads once per buffer, shows here).
#pragma once

#include <atomic>
#include <cstdint>

namespace refhost {

class ReadCounters {
 public:
  void Count(bool hint, uint64_t delivered) noexcept {
    calls_.fetch_add(1, std::memory_order_relaxed);
    if (hint) hints_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(delivered, std::memory_order_relaxed);
  }
  // The same, for a source whose every Count runs under one lock of its own: plain loads and
  // stores then count exactly, and spare a read the two locked additions that Count costs.
  // The counters stay atomic, so that they may be read at any time from any thread.
  void CountUnderLock(bool hint, uint64_t delivered) noexcept {
    Bump(calls_, 1);
    if (hint) Bump(hints_, 1);
    Bump(bytes_, delivered);
  }
  void Reset() noexcept {
    calls_.store(0);
    hints_.store(0);
    bytes_.store(0);
  }

  // Every ReadAt, hints included.
  uint64_t Calls() const noexcept { return calls_.load(); }
  // The calls with a null destination and a count of 0.
  uint64_t Hints() const noexcept { return hints_.load(); }
  uint64_t BytesDelivered() const noexcept { return bytes_.load(); }

 private:
  static void Bump(std::atomic<uint64_t>& counter, uint64_t by) noexcept {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }

  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> hints_{0};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace refhost
