// The benchmark's own count of heap bytes: malloc and its relatives are interposed for the
// whole process (the module and libavformat included) and counted by usable size, so the
// figures are what the heap really hands out. Not available under AddressSanitizer, which
// brings its own malloc.
#pragma once

#include <cstdint>

namespace bench {

// False when the counter is compiled out; the figures then read 0.
bool HeapCounterAvailable() noexcept;
// Bytes allocated and not yet freed, since the process started.
int64_t HeapBytesInUse() noexcept;
// The highest HeapBytesInUse since the last ResetHeapPeak.
int64_t HeapBytesPeak() noexcept;
void ResetHeapPeak() noexcept;

}  // namespace bench
