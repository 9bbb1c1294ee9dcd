// Finding an entry by its packet number: LocateEntry and NextEntry answer from where the
// blocks begin in the stream's entries and a remembered block, and must agree with counting through
// the blocks from the first, whatever order the numbers are asked in and however many blocks are
// empty (text streams keep theirs).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/index_cursor.h"

namespace {

IndexList MakeList(const std::vector<uint32_t>& blockSizes) {
  IndexList list;
  uint32_t unit = 0;
  for (uint32_t size : blockSizes) {
    EXPECT_TRUE(list.AppendBlock(uint64_t{unit} << 32));
    for (uint32_t i = 0; i < size; ++i) {
      EXPECT_TRUE(list.entries.Append(IndexEntry{unit, 1, unit}));
      ++unit;
    }
  }
  CompleteIndexList(list);
  return list;
}

// Counting through the blocks, as a cursor is defined: the block and the place in it.
bool WalkTo(const IndexList& list, uint32_t packet, EntryPosition& at) {
  uint32_t c = packet;
  for (uint32_t b = 0; b < list.blocks.Count(); ++b) {
    const uint32_t count = list.BlockEntryCount(b);
    if (c < count) {
      at = {b, c};
      return true;
    }
    c -= count;
  }
  return false;
}

void ExpectAgrees(IndexList& list, uint32_t packet) {
  SCOPED_TRACE(packet);
  EntryPosition want{};
  EntryPosition got{};
  const bool exists = WalkTo(list, packet, want);
  ASSERT_EQ(LocateEntry(list, packet, got), exists);
  if (!exists) return;
  EXPECT_EQ(got.block, want.block);
  EXPECT_EQ(got.entry, packet);
  EXPECT_EQ(got.entry - list.blocks[got.block].firstEntry, want.entry);
  // Each block was made at a base whose high half is the entry count then.
  EXPECT_EQ(list.BaseOffset(got.block), uint64_t{list.blocks[got.block].firstEntry} << 32);
  // ReadPacket keeps the block it found, and the next lookup starts there.
  list.cachedBlock = got.block;
  // The next entry is the next packet number's.
  EntryPosition next = got;
  EntryPosition wantNext{};
  ASSERT_EQ(NextEntry(list, next), WalkTo(list, packet + 1, wantNext));
  if (WalkTo(list, packet + 1, wantNext)) {
    EXPECT_EQ(next.block, wantNext.block);
    EXPECT_EQ(next.entry, packet + 1);
  }
}

struct Layout {
  const char* name;
  std::vector<uint32_t> blockSizes;
};

class EntryLookup : public ::testing::TestWithParam<Layout> {};

TEST_P(EntryLookup, AgreesWithCountingThroughTheBlocksInAnyOrder) {
  IndexList list = MakeList(GetParam().blockSizes);
  const uint32_t total = list.entryCount;
  // Forward, as reading goes; backward and in jumps, as seeking goes.
  for (uint32_t p = 0; p < total + 3; ++p) ExpectAgrees(list, p);
  for (uint32_t p = total + 3; p-- > 0;) ExpectAgrees(list, p);
  uint32_t x = 12345;
  for (int i = 0; i < 200; ++i) {
    x = x * 1103515245u + 12345u;
    ExpectAgrees(list, total ? (x >> 8) % (total + 2) : 0);
  }
  ExpectAgrees(list, 0x7FFFFFFF);
  ExpectAgrees(list, 0xFFFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EntryLookup,
    ::testing::Values(Layout{"NoBlocks", {}}, Layout{"OneEmptyBlock", {0}}, Layout{"OneBlock", {5}},
                      Layout{"EmptyBlocksEverywhere", {0, 3, 0, 0, 1, 5, 0}},
                      Layout{"EmptyBlocksAtTheEnd", {2, 2, 0, 0}},
                      Layout{"SingleEntryBlocks", std::vector<uint32_t>(40, 1)},
                      Layout{"TenTwentyFive", {10, 20, 5}},
                      Layout{"ManySmallBlocks",
                             [] {
                               std::vector<uint32_t> sizes;
                               for (uint32_t i = 0; i < 1000; ++i) sizes.push_back(i % 4);
                               return sizes;
                             }()}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

TEST(EntryLookup, ThreeBlocksOfTenTwentyAndFive) {
  // Cursor 12 designates entry 2 of the second block.
  IndexList list = MakeList({10, 20, 5});
  EntryPosition at{};
  ASSERT_TRUE(LocateEntry(list, 12, at));
  EXPECT_EQ(at.block, 1u);
  EXPECT_EQ(at.entry - list.blocks[at.block].firstEntry, 2u);
  EXPECT_FALSE(LocateEntry(list, 35, at));
}

}  // namespace
