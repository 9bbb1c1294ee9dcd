/*
 * Replaces the malloc family with wrappers that forward to glibc's own entry points and keep two
 * atomic totals, the bytes now in use and their peak. Sizes are read from the block itself, so a
 * block is counted after it is allocated and taken off before it is freed. Where the wrappers are
 * compiled out, the totals stay at 0 and the query functions still link.
 */
#include "heap_counter.h"

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define AVI_BENCH_COUNT_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AVI_BENCH_COUNT_HEAP 0
#endif
#endif
#if !defined(AVI_BENCH_COUNT_HEAP) && defined(__GLIBC__)
#define AVI_BENCH_COUNT_HEAP 1
#endif
#ifndef AVI_BENCH_COUNT_HEAP
#define AVI_BENCH_COUNT_HEAP 0
#endif

#if AVI_BENCH_COUNT_HEAP
#include <malloc.h>

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}
#endif

namespace bench {
namespace {

std::atomic<int64_t> g_inUse{0};
std::atomic<int64_t> g_peak{0};

#if AVI_BENCH_COUNT_HEAP
void Added(void* p) noexcept {
  if (!p) return;
  // fetch_add returns the old total, so the size is added once more to get the total this
  // allocation reached.
  const int64_t now =
      g_inUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has recorded one at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Removed(void* p) noexcept {
  if (p) g_inUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}
#endif

}  // namespace

bool HeapCounterAvailable() noexcept { return AVI_BENCH_COUNT_HEAP != 0; }
int64_t HeapBytesInUse() noexcept { return g_inUse.load(std::memory_order_relaxed); }
int64_t HeapBytesPeak() noexcept { return g_peak.load(std::memory_order_relaxed); }
// Restarts from the bytes still in use, not from 0, so live blocks stay in the next peak.
void ResetHeapPeak() noexcept { g_peak.store(HeapBytesInUse(), std::memory_order_relaxed); }

}  // namespace bench

#if AVI_BENCH_COUNT_HEAP
// The replacements glibc documents for a program of its own malloc; each forwards to the
// allocator behind it and counts.
extern "C" {

void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  bench::Added(p);
  return p;
}

void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  bench::Added(p);
  return p;
}

void* realloc(void* old, size_t size) noexcept {
  // The old size must be read first, because the call may free the block.
  const int64_t before = old ? static_cast<int64_t>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, size);
  if (p) {
    // Taking the old size off before adding the new one keeps this thread from pushing both into
    // the peak.
    bench::g_inUse.fetch_sub(before, std::memory_order_relaxed);
    bench::Added(p);
  } else if (size == 0 && old) {
    // Here the null result means the block was freed; null for a nonzero size is a failure that
    // leaves old allocated and counted.
    bench::g_inUse.fetch_sub(before, std::memory_order_relaxed);
  }
  return p;
}

void free(void* p) noexcept {
  bench::Removed(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
  void* p = __libc_memalign(alignment, size);
  bench::Added(p);
  return p;
}

// memalign does the counting, so counting here would double it.
void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) noexcept { return memalign(4096, size); }

// Rounds up to whole 4096-byte pages: 5000 becomes 8192.
void* pvalloc(size_t size) noexcept { return memalign(4096, (size + 4095) & ~size_t{4095}); }

}  // extern "C"
#endif
