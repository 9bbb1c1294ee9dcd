// The process heap, with failure injection so tests can make any allocation fail
// on both targets. Everything the system allocates goes through here.
#pragma once

#include <cstddef>

namespace platform {

// Null on failure (never throws). Allocate(0) gives a valid, unique block.
void* Allocate(std::size_t bytes) noexcept;
// Null is allowed.
void Free(void* p) noexcept;
// Grows or shrinks a block, in place where the heap can: large blocks then need no copy and
// no second block beside the first. Null on failure, with p still valid and unchanged.
void* Reallocate(void* p, std::size_t bytes) noexcept;

// Counts one allocation attempt without allocating; false when failure injection
// says this attempt fails. For resources the heap does not hand out itself (a
// critical section), so tests can fail their creation like an allocation.
bool TakeAllocationAttempt() noexcept;

// Base for classes made with `new`: a failed allocation gives null and constructs
// nothing, which is how code built without exceptions can tell.
struct HeapObject {
  static void* operator new(std::size_t bytes) noexcept { return Allocate(bytes); }
  static void operator delete(void* p) noexcept { Free(p); }
  // Placement new still works for code that builds objects in its own storage.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  // Arrays of heap objects are not used; forbidding them keeps every path nothrow.
  static void* operator new[](std::size_t) = delete;
  static void operator delete[](void*) = delete;
};

}  // namespace platform
