// Linux only: the module handle for an address, where Windows hands DllMain one.
#pragma once

#include "platform/posix/win_types.h"

// The handle of the shared object or executable holding `address` (its load
// address, so every address inside one module gives the same handle).
HMODULE PlatformModuleFromAddress(const void* address);
