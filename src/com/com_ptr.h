// A counted interface pointer that never throws: assignment takes the new reference
// before it gives up the old one, so assigning a pointer to itself is safe.
#pragma once

#include <cstddef>

#include "platform/win.h"

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    Assign(other.ptr_);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
    }
    return *this;
  }

  // Holds p with a reference of its own; an equal pointer changes nothing.
  void Assign(T* p) noexcept {
    if (p == ptr_) return;
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
  }
  // Takes over a reference that the caller already owns.
  void Attach(T* p) noexcept {
    Reset();
    ptr_ = p;
  }
  // Hands the reference to the caller.
  T* Detach() noexcept {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }
  void Reset() noexcept {
    T* old = ptr_;
    ptr_ = nullptr;
    if (old) old->Release();
  }
  // For out parameters: releases what is held and returns the slot to fill.
  T** Receive() noexcept {
    Reset();
    return &ptr_;
  }

  T* Get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};
