// The plan's list of kept chunks: it must hold what a vector would through every way the plan
// and the tests change it, across its growth by realloc and the pages it makes ready ahead of a
// large list's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "repair/chunk_list.h"

namespace {

repair::KeptChunk Chunk(uint64_t n) {
  repair::KeptChunk chunk;
  chunk.source = n * 100 + 12;
  chunk.size = static_cast<uint32_t>(n * 7 + 1);
  chunk.id = static_cast<uint32_t>(0x63643030u + n);
  chunk.stream = static_cast<uint16_t>(n % 3);
  chunk.key = n % 5 == 0;
  return chunk;
}

bool Same(const repair::KeptChunk& a, const repair::KeptChunk& b) {
  return a.source == b.source && a.size == b.size && a.id == b.id && a.stream == b.stream &&
         a.key == b.key;
}

// The list against a vector made the same way.
void ExpectHolds(const repair::ChunkList& list, const std::vector<repair::KeptChunk>& expected) {
  ASSERT_EQ(list.size(), expected.size());
  ASSERT_LE(list.size(), list.capacity());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(Same(list[i], expected[i])) << "chunk " << i;
  }
}

// Counts past the first block, and past the size from which pages are made ready ahead, so
// that the list grows several times and moves its pages.
TEST(ChunkList, HoldsEveryChunkAddedAcrossItsGrowth) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{129}, size_t{70000}, size_t{300000}}) {
    SCOPED_TRACE(count);
    repair::ChunkList list;
    std::vector<repair::KeptChunk> expected;
    for (size_t n = 0; n < count; ++n) {
      list.push_back(Chunk(n));
      expected.push_back(Chunk(n));
    }
    ExpectHolds(list, expected);
  }
}

// A list whose size was set another way than by push_back goes on from there: after a copy, a
// resize, a shrink and a chunk dropped, each at a size past the pages made ready.
TEST(ChunkList, GoesOnAfterEveryOtherChangeOfItsSize) {
  repair::ChunkList list;
  std::vector<repair::KeptChunk> expected;
  for (size_t n = 0; n < 100000; ++n) {
    list.push_back(Chunk(n));
    expected.push_back(Chunk(n));
  }
  repair::ChunkList copy;
  copy.push_back(Chunk(999));
  copy = list;
  std::vector<repair::KeptChunk> copied = expected;
  for (size_t n = 0; n < 50000; ++n) {
    copy.push_back(Chunk(n + 7));
    copied.push_back(Chunk(n + 7));
  }
  ExpectHolds(copy, copied);
  ExpectHolds(list, expected);  // the copy's own block

  list.resize(180000);
  expected.resize(180000);
  for (size_t n = 0; n < 1000; ++n) {
    list.push_back(Chunk(n));
    expected.push_back(Chunk(n));
  }
  list.resize(10);
  expected.resize(10);
  list.pop_back();
  expected.pop_back();
  for (size_t n = 0; n < 90000; ++n) {
    list.push_back(Chunk(n + 3));
    expected.push_back(Chunk(n + 3));
  }
  ExpectHolds(list, expected);

  repair::ChunkList moved = std::move(list);
  EXPECT_TRUE(list.empty());
  moved.push_back(Chunk(1));
  expected.push_back(Chunk(1));
  ExpectHolds(moved, expected);
  list.push_back(Chunk(2));  // a list moved from is empty and usable
  ExpectHolds(list, {Chunk(2)});
}

TEST(ChunkList, InsertsAndErasesAsAVectorDoes) {
  repair::ChunkList list = {Chunk(0), Chunk(1), Chunk(2)};
  std::vector<repair::KeptChunk> expected = {Chunk(0), Chunk(1), Chunk(2)};
  list.insert(list.begin() + 1, Chunk(9));
  expected.insert(expected.begin() + 1, Chunk(9));
  list.insert(list.end(), Chunk(8));
  expected.insert(expected.end(), Chunk(8));
  list.insert(list.begin(), list[2]);  // a chunk of the list itself
  expected.insert(expected.begin(), expected[2]);
  ExpectHolds(list, expected);
  list.erase(list.begin() + 2);
  expected.erase(expected.begin() + 2);
  list.erase(list.end() - 1);
  expected.erase(expected.end() - 1);
  ExpectHolds(list, expected);
  EXPECT_TRUE(Same(list.front(), expected.front()));
  EXPECT_TRUE(Same(list.back(), expected.back()));
  EXPECT_THROW(list.at(list.size()), std::out_of_range);
}

}  // namespace
