#include "platform/critical_section.h"

#include "platform/heap.h"

namespace platform {

bool CriticalSection::Create() noexcept {
  if (created_) return true;
#ifdef _WIN32
  // Windows' own call cannot be made to fail, so ask the heap's injection here.
  // The Linux stand-in asks it inside InitializeCriticalSectionAndSpinCount, which
  // keeps this one attempt on both targets.
  if (!TakeAllocationAttempt()) return false;
#endif
  if (!InitializeCriticalSectionAndSpinCount(&section_, 0)) return false;
  created_ = true;
  return true;
}

void CriticalSection::Enter() noexcept {
  if (created_) EnterCriticalSection(&section_);
}

bool CriticalSection::TryEnter() noexcept {
  return created_ && TryEnterCriticalSection(&section_) != FALSE;
}

void CriticalSection::Leave() noexcept {
  if (created_) LeaveCriticalSection(&section_);
}

void CriticalSection::Destroy() noexcept {
  if (!created_) return;
  DeleteCriticalSection(&section_);
  created_ = false;
}

}  // namespace platform
