// Test hooks for the platform heap, on both targets. Not for the system itself.
#pragma once

namespace platform {

// The nth allocation attempt from now (0 = the next one) fails; with andAfter,
// every later one fails too. FailAllocations(-1, false) switches it off.
void FailAllocations(long nth, bool andAfter) noexcept;
void StopFailingAllocations() noexcept;
// Attempts since the process started, failed ones included.
long AllocationAttempts() noexcept;
// Blocks allocated and not yet freed: a test compares it before and after.
long LiveAllocations() noexcept;

}  // namespace platform
