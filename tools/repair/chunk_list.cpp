#include "repair/chunk_list.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace repair {

// realloc and memcpy move the chunks as bytes.
static_assert(std::is_trivially_copyable<KeptChunk>::value, "KeptChunk moves as bytes");

namespace {

// The first block: small lists (a test's, a short clip's) take one page or two.
constexpr size_t kFirstCapacity = 128;
constexpr size_t kMostChunks = SIZE_MAX / sizeof(KeptChunk);

}  // namespace

ChunkList::ChunkList(std::initializer_list<KeptChunk> chunks) {
  reserve(chunks.size());
  for (const KeptChunk& chunk : chunks) push_back(chunk);
}

ChunkList::ChunkList(const ChunkList& other) { *this = other; }

ChunkList::ChunkList(ChunkList&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

ChunkList& ChunkList::operator=(const ChunkList& other) {
  if (this == &other) return *this;
  size_ = 0;
  reserve(other.size_);
  if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(KeptChunk));
  size_ = other.size_;
  return *this;
}

ChunkList& ChunkList::operator=(ChunkList&& other) noexcept {
  if (this == &other) return *this;
  Release();
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  return *this;
}

ChunkList::~ChunkList() { Release(); }

KeptChunk& ChunkList::at(size_t i) {
  if (i >= size_) throw std::out_of_range("ChunkList::at");
  return data_[i];
}

const KeptChunk& ChunkList::at(size_t i) const {
  if (i >= size_) throw std::out_of_range("ChunkList::at");
  return data_[i];
}

void ChunkList::resize(size_t count) {
  if (count > capacity_) Resize(count);
  for (size_t i = size_; i < count; ++i) data_[i] = KeptChunk();
  size_ = count;
}

ChunkList::iterator ChunkList::insert(const_iterator at, const KeptChunk& chunk) {
  const size_t index = static_cast<size_t>(at - data_);
  const KeptChunk copy = chunk;  // chunk may be one of the list's own
  if (size_ == capacity_) Grow(size_ + 1);
  std::memmove(data_ + index + 1, data_ + index, (size_ - index) * sizeof(KeptChunk));
  data_[index] = copy;
  ++size_;
  return data_ + index;
}

ChunkList::iterator ChunkList::erase(const_iterator at) {
  const size_t index = static_cast<size_t>(at - data_);
  std::memmove(data_ + index, data_ + index + 1, (size_ - index - 1) * sizeof(KeptChunk));
  --size_;
  return data_ + index;
}

void ChunkList::Release() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void ChunkList::Grow(size_t count) {
  size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
  while (capacity < count) capacity = capacity > kMostChunks / 2 ? kMostChunks : capacity * 2;
  Resize(capacity);
}

void ChunkList::Resize(size_t count) {
  if (count < size_) count = size_;
  if (count > kMostChunks) throw std::bad_alloc();
  void* block = std::realloc(data_, (count > 0 ? count : 1) * sizeof(KeptChunk));
  if (block == nullptr) throw std::bad_alloc();
  data_ = static_cast<KeptChunk*>(block);
  capacity_ = count;
}

}  // namespace repair
