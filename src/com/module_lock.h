// The module's lock count: every live COM object, outstanding LockServer(true) and
// externally held class factory counts once; the module may unload only at zero.
#pragma once

#include "platform/win.h"

namespace module_lock {
void Acquire() noexcept;
void Release() noexcept;
LONG Count() noexcept;
}  // namespace module_lock

// Held by a COM object from its construction to its destruction.
class ModuleLockHolder {
 public:
  ModuleLockHolder() noexcept { module_lock::Acquire(); }
  ~ModuleLockHolder() { module_lock::Release(); }
  ModuleLockHolder(const ModuleLockHolder&) = delete;
  ModuleLockHolder& operator=(const ModuleLockHolder&) = delete;
};
