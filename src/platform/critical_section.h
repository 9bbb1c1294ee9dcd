// A lock over the Windows critical section, re-entrant by the owning thread.
#pragma once

#include "platform/win.h"

namespace platform {

class CriticalSection {
 public:
  CriticalSection() noexcept = default;
  ~CriticalSection() { Destroy(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Counts as one allocation attempt of the platform heap on both targets, so
  // tests can make it fail. False leaves the section uncreated.
  bool Create() noexcept;
  // Enter, TryEnter and Leave do nothing (TryEnter gives false) on a section
  // that was never created: an object whose Create failed is not used anyway.
  void Enter() noexcept;
  bool TryEnter() noexcept;
  void Leave() noexcept;
  // Safe to call more than once, and on a section never created.
  void Destroy() noexcept;
  bool IsCreated() const noexcept { return created_; }

 private:
  CRITICAL_SECTION section_{};
  bool created_ = false;
};

// Holds the section for the guard's scope.
class Locked {
 public:
  explicit Locked(CriticalSection& section) noexcept : section_(section) { section_.Enter(); }
  ~Locked() { section_.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace platform
