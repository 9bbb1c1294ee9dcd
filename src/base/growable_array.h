// A growable array that owns its elements by value, on the platform heap, and reports a
// failed growth by its result instead of throwing. Elements must be nothrow movable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/heap.h"

template <class T>
class GrowableArray {
  static_assert(std::is_nothrow_move_constructible<T>::value, "elements move without throwing");

 public:
  // No array may hold more bytes than this: a count read from a file cannot make the
  // capacity computation wrap on the 32-bit target.
  static constexpr uint64_t kMaxBytes = 0x40000000;  // 1 GiB
  static constexpr uint32_t kFirstCapacity = 16;

  GrowableArray() noexcept = default;
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  GrowableArray(GrowableArray&& other) noexcept
      : data_(other.data_), count_(other.count_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.count_ = other.capacity_ = 0;
  }
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    if (this != &other) {
      Clear();
      data_ = other.data_;
      count_ = other.count_;
      capacity_ = other.capacity_;
      other.data_ = nullptr;
      other.count_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~GrowableArray() { Clear(); }

  uint32_t Count() const noexcept { return count_; }
  uint32_t Capacity() const noexcept { return capacity_; }
  bool Empty() const noexcept { return count_ == 0; }
  T& operator[](uint32_t i) noexcept { return data_[i]; }
  const T& operator[](uint32_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + count_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + count_; }
  T& Last() noexcept { return data_[count_ - 1]; }
  const T& Last() const noexcept { return data_[count_ - 1]; }

  // Appends a copy or a moved value; false when the array cannot grow.
  [[nodiscard]] bool Append(const T& value) noexcept {
    if (count_ == capacity_ && !Grow()) return false;
    new (data_ + count_) T(value);
    ++count_;
    return true;
  }
  [[nodiscard]] bool Append(T&& value) noexcept {
    if (count_ == capacity_ && !Grow()) return false;
    new (data_ + count_) T(std::move(value));
    ++count_;
    return true;
  }

  // For plain records: n more elements, for the caller to fill, when the capacity already
  // holds them; null, and nothing changes, when it does not. Costs no allocation.
  [[nodiscard]] T* ExtendWithinCapacity(uint32_t n) noexcept {
    static_assert(std::is_trivial<T>::value, "the caller fills the new elements");
    if (n > capacity_ - count_) return nullptr;
    T* first = data_ + count_;
    count_ += n;
    return first;
  }

  // Makes room for at least capacity elements; false when it cannot.
  [[nodiscard]] bool Reserve(uint32_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    return Reallocate(capacity);
  }

  // Makes room for at least capacity elements, growing by a quarter at least: reserving a
  // little more again and again copies no more than four times the final size, and leaves no
  // more than a quarter unused.
  [[nodiscard]] bool ReserveGrowing(uint32_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    uint64_t grown = uint64_t{capacity_} + capacity_ / 4;
    if (grown < capacity || grown * sizeof(T) > kMaxBytes) grown = capacity;
    return Reallocate(static_cast<uint32_t>(grown));
  }

  // Gives back the capacity beyond the count; keeps the array as it is when that fails.
  void ShrinkToFit() noexcept {
    if (count_ == capacity_) return;
    if (count_ == 0) {
      Clear();
      return;
    }
    // A shrink that fails leaves the array whole, only larger than it need be.
    static_cast<void>(Reallocate(count_));
  }

  // Removes the first n elements (at most the count); the rest move up in one pass.
  void RemoveFront(uint32_t n) noexcept {
    if (n > count_) n = count_;
    for (uint32_t i = 0; i < n; ++i) data_[i].~T();
    for (uint32_t i = n; i < count_; ++i) {
      new (data_ + i - n) T(std::move(data_[i]));
      data_[i].~T();
    }
    count_ -= n;
  }

  // Removes element i; the following ones move up one place.
  void RemoveAt(uint32_t i) noexcept {
    if (i >= count_) return;
    data_[i].~T();
    for (uint32_t k = i + 1; k < count_; ++k) {
      new (data_ + k - 1) T(std::move(data_[k]));
      data_[k].~T();
    }
    --count_;
  }

  void Clear() noexcept {
    for (uint32_t i = 0; i < count_; ++i) data_[i].~T();
    platform::Free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  [[nodiscard]] bool Grow() noexcept {
    const uint64_t wanted = capacity_ == 0 ? kFirstCapacity : uint64_t{capacity_} * 2;
    if (wanted > UINT32_MAX) return false;
    return Reallocate(static_cast<uint32_t>(wanted));
  }

  [[nodiscard]] bool Reallocate(uint32_t capacity) noexcept {
    const uint64_t bytes = uint64_t{capacity} * sizeof(T);
    if (bytes > kMaxBytes) return false;
    if (std::is_trivially_copyable<T>::value) {
      // Plain records (index entries) move with the block itself.
      void* grown = platform::Reallocate(data_, static_cast<size_t>(bytes));
      if (!grown) return false;
      data_ = static_cast<T*>(grown);
      capacity_ = capacity;
      return true;
    }
    T* fresh = static_cast<T*>(platform::Allocate(static_cast<size_t>(bytes)));
    if (!fresh) return false;
    for (uint32_t i = 0; i < count_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    platform::Free(data_);
    data_ = fresh;
    capacity_ = capacity;
    return true;
  }

  T* data_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};
