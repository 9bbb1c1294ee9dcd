// The plan's list of kept chunks: one KeptChunk per chunk of the file, in output order. It
// grows by realloc rather than by a vector's new block and copy: glibc moves a large block's
// pages with mremap, so a list of millions of chunks is filled in place, each page touched
// once, never held twice while it grows. Random access by index and plain pointers as
// iterators, as the plan's and the writer's passes over it need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace repair {

// One chunk of the output's "movi", in output order. Kept small: the plan holds one per chunk
// of the file, and memory is bounded per chunk.
struct KeptChunk {
  uint64_t source = 0;  // position of the chunk header in the input
  uint32_t size = 0;    // of the data, as the header declares and the file holds
  uint32_t id = 0;      // the chunk id as it stands in the input ("00dc", "01wb", ...)
  uint16_t stream = 0;
  bool key = false;
};

class ChunkList {
 public:
  using value_type = KeptChunk;
  using iterator = KeptChunk*;
  using const_iterator = const KeptChunk*;

  ChunkList() = default;
  ChunkList(std::initializer_list<KeptChunk> chunks);
  ChunkList(const ChunkList& other);
  ChunkList(ChunkList&& other) noexcept;
  ChunkList& operator=(const ChunkList& other);
  ChunkList& operator=(ChunkList&& other) noexcept;
  ~ChunkList();

  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  KeptChunk* data() noexcept { return data_; }
  const KeptChunk* data() const noexcept { return data_; }
  KeptChunk& operator[](size_t i) noexcept { return data_[i]; }
  const KeptChunk& operator[](size_t i) const noexcept { return data_[i]; }
  // Throws std::out_of_range past the end, as a vector's does.
  KeptChunk& at(size_t i);
  const KeptChunk& at(size_t i) const;
  KeptChunk& front() noexcept { return data_[0]; }
  const KeptChunk& front() const noexcept { return data_[0]; }
  KeptChunk& back() noexcept { return data_[size_ - 1]; }
  const KeptChunk& back() const noexcept { return data_[size_ - 1]; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }

  // Inline: the walk adds every chunk of the file.
  void push_back(const KeptChunk& chunk) {
    if (size_ >= ready_) Prepare(size_ + 1);
    data_[size_++] = chunk;
  }
  void pop_back() noexcept { --size_; }
  // Room for count chunks without another realloc.
  void reserve(size_t count) {
    if (count > capacity_) Resize(count);
  }
  // Shorter keeps the block (no copy of what is left); longer adds empty chunks.
  void resize(size_t count);
  void clear() noexcept { size_ = 0; }
  iterator insert(const_iterator at, const KeptChunk& chunk);
  iterator erase(const_iterator at);
  // Hands the block back.
  void Release() noexcept;

 private:
  // Grows the capacity to at least count, by half again and more.
  void Grow(size_t count);
  // Sets the capacity to count exactly (at least size_).
  void Resize(size_t count);
  // Room for count chunks, and the pages of the next ones made ready (on Linux, for a large
  // list: a fault per page costs more than asking for many at once).
  void Prepare(size_t count);

  KeptChunk* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t ready_ = 0;  // push_back adds up to here without a call; at most capacity_
};

}  // namespace repair
