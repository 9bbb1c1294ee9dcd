#include "repair/chunk_list.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace repair {

// realloc and memcpy move the chunks as bytes.
static_assert(std::is_trivially_copyable<KeptChunk>::value, "KeptChunk moves as bytes");

namespace {

// The first block: small lists (a test's, a short clip's) take one page or two.
constexpr size_t kFirstCapacity = 128;
constexpr size_t kMostChunks = SIZE_MAX / sizeof(KeptChunk);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// A list from this many chunks on has its pages made ready ahead of it, this many at a time.
constexpr size_t kReadyFrom = 64u << 10;
constexpr size_t kReadyPages = 256;
constexpr uintptr_t kPage = 4096;
#endif

}  // namespace

ChunkList::ChunkList(std::initializer_list<KeptChunk> chunks) {
  reserve(chunks.size());
  for (const KeptChunk& chunk : chunks) push_back(chunk);
}

ChunkList::ChunkList(const ChunkList& other) { *this = other; }

ChunkList::ChunkList(ChunkList&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), ready_(other.ready_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
  other.ready_ = 0;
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
  std::swap(ready_, other.ready_);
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
  ready_ = 0;
}

void ChunkList::Prepare(size_t count) {
  if (count > capacity_) Grow(count);
  ready_ = capacity_;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (capacity_ < kReadyFrom) return;
  const size_t ahead = kReadyPages * kPage / sizeof(KeptChunk);
  const size_t upTo = capacity_ - size_ > ahead ? size_ + ahead : capacity_;
  // Whole pages only, from the one the next chunk goes into: madvise wants a page's start, and
  // a page that holds chunks already is left as it is. Only advice: a failure changes nothing.
  const uintptr_t from = reinterpret_cast<uintptr_t>(data_ + size_) & ~(kPage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(data_ + upTo) & ~(kPage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  ready_ = upTo;
#endif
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
  ready_ = size_;  // the next push_back prepares the pages after it
}

}  // namespace repair
