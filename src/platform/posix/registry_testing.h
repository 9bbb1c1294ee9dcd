// Linux only: test hooks for the in-process registry.
#pragma once

#include "platform/posix/win_types.h"

namespace platform {

// Empties every root. Handles still open see their keys as deleted.
void ResetRegistry();
// The nth RegCreateKeyExW or RegSetValueExW call from now (0 = the next one)
// fails with `error` and changes nothing. A negative nth switches it off.
void FailRegistryWrite(long nth, LSTATUS error);
void StopFailingRegistryWrites();

}  // namespace platform
