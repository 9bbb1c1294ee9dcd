#include "com/module_lock.h"

namespace {
LONG volatile lockCount = 0;
}

namespace module_lock {
void Acquire() noexcept { InterlockedIncrement(&lockCount); }
void Release() noexcept { InterlockedDecrement(&lockCount); }
// Read without a lock, but atomically, so that a concurrent change is never torn.
LONG Count() noexcept { return __atomic_load_n(&lockCount, __ATOMIC_SEQ_CST); }
}  // namespace module_lock
