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
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> hints_{0};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace refhost
