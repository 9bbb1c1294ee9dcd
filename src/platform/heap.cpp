#include "platform/heap.h"

#include <atomic>
#include <cstdlib>

#include "platform/heap_testing.h"
#include "platform/win.h"

namespace platform {
namespace {

std::atomic<long> g_attempts{0};
std::atomic<long> g_live{0};
// The attempt number (counted from the start) that fails first, or -1 for none.
std::atomic<long> g_failAt{-1};
std::atomic<bool> g_failAfter{false};

void* RawAllocate(std::size_t bytes) noexcept {
#ifdef _WIN32
  return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
  return std::malloc(bytes);
#endif
}

void* RawReallocate(void* p, std::size_t bytes) noexcept {
#ifdef _WIN32
  return HeapReAlloc(GetProcessHeap(), 0, p, bytes);
#else
  return std::realloc(p, bytes);
#endif
}

void RawFree(void* p) noexcept {
#ifdef _WIN32
  HeapFree(GetProcessHeap(), 0, p);
#else
  std::free(p);
#endif
}

}  // namespace

bool TakeAllocationAttempt() noexcept {
  const long attempt = g_attempts.fetch_add(1);
  const long failAt = g_failAt.load();
  if (failAt < 0) return true;
  if (attempt == failAt) return false;
  return !(g_failAfter.load() && attempt > failAt);
}

void* Allocate(std::size_t bytes) noexcept {
  if (!TakeAllocationAttempt()) return nullptr;
  // A zero-byte request still gets its own block, as HeapAlloc gives one.
  void* p = RawAllocate(bytes == 0 ? 1 : bytes);
  if (p) g_live.fetch_add(1);
  return p;
}

void* Reallocate(void* p, std::size_t bytes) noexcept {
  if (!p) return Allocate(bytes);
  if (!TakeAllocationAttempt()) return nullptr;
  return RawReallocate(p, bytes == 0 ? 1 : bytes);
}

void Free(void* p) noexcept {
  if (!p) return;
  g_live.fetch_sub(1);
  RawFree(p);
}

void FailAllocations(long nth, bool andAfter) noexcept {
  // Off first, so an allocation racing with the change never sees half of it.
  g_failAt.store(-1);
  if (nth < 0) return;
  g_failAfter.store(andAfter);
  g_failAt.store(g_attempts.load() + nth);
}

void StopFailingAllocations() noexcept { FailAllocations(-1, false); }

long AllocationAttempts() noexcept { return g_attempts.load(); }

long LiveAllocations() noexcept { return g_live.load(); }

}  // namespace platform
