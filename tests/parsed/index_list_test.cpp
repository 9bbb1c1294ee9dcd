// The index list's own bookkeeping: one entry array per stream, blocks that say where their
// entries begin and keep the low half of their base, the high halves in runs. What the loaders,
// the MP3 trim and the cursors rely on: a base of every block keeps all its 64 bits however
// the high halves change, and removing the front of a stream leaves every later block as it
// was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed/index_list.h"

namespace {

// Blocks at the given bases with the given entry counts; entry i starts at unit i.
IndexList MakeList(const std::vector<uint64_t>& bases, const std::vector<uint32_t>& sizes) {
  IndexList list;
  uint32_t unit = 0;
  for (size_t b = 0; b < bases.size(); ++b) {
    EXPECT_TRUE(list.AppendBlock(bases[b]));
    for (uint32_t i = 0; i < sizes[b]; ++i, ++unit) {
      EXPECT_TRUE(list.entries.Append(IndexEntry{unit, 1, unit}));
    }
  }
  list.totalUnits = unit;
  return list;
}

std::vector<uint64_t> Bases(const IndexList& list) {
  std::vector<uint64_t> bases;
  for (uint32_t b = 0; b < list.BlockCount(); ++b) bases.push_back(list.BaseOffset(b));
  return bases;
}

std::vector<uint32_t> Sizes(const IndexList& list) {
  std::vector<uint32_t> sizes;
  for (uint32_t b = 0; b < list.BlockCount(); ++b) sizes.push_back(list.BlockEntryCount(b));
  return sizes;
}

const std::vector<uint64_t> kBases = {5, 0x100000000ull,        0x100000010ull, 0x100000020ull,
                                      7, 0xFFFFFFFF00000001ull, 0x200000000ull};
const std::vector<uint32_t> kSizes = {3, 2, 4, 1, 2, 3, 2};

TEST(IndexList, EveryBlockKeepsItsWholeBase) {
  const IndexList list = MakeList(kBases, kSizes);
  EXPECT_EQ(Bases(list), kBases);
  EXPECT_EQ(Sizes(list), kSizes);
  // Blocks that share a high half share one record of it.
  EXPECT_EQ(list.baseHighs.Count(), 5u);
}

TEST(IndexList, EndUnitsAreTheNextBlocksFirstStartAndTheTotalAtTheEnd) {
  const IndexList list = MakeList({0, 0, 0}, {10, 20, 5});
  EXPECT_EQ(list.EndUnit(0), 10u);
  EXPECT_EQ(list.EndUnit(1), 30u);
  EXPECT_EQ(list.EndUnit(2), 35u);
}

TEST(IndexList, RemovingTheLastBlockTakesItsHighHalfAlong) {
  IndexList list = MakeList({5, 0x300000000ull}, {2, 0});
  list.RemoveLastBlock();
  ASSERT_TRUE(list.AppendBlock(0x400000000ull));
  EXPECT_EQ(Bases(list), (std::vector<uint64_t>{5, 0x400000000ull}));
}

TEST(IndexList, TheFirstBlockIsRebasedAloneEvenWhenItSharesItsHighHalf) {
  IndexList list = MakeList({0x100000005ull, 0x100000009ull, 0x200000000ull}, {1, 1, 1});
  list.SetFirstBlockBase(0x700000001ull);
  EXPECT_EQ(Bases(list), (std::vector<uint64_t>{0x700000001ull, 0x100000009ull, 0x200000000ull}));
}

struct FrontCase {
  const char* name;
  uint32_t entries;  // removed from the front
  uint32_t blocks;   // removed from the front
  std::vector<uint32_t> sizes;
};

class RemoveFront : public ::testing::TestWithParam<FrontCase> {};

TEST_P(RemoveFront, LeavesTheLaterBlocksAndEntriesAsTheyWere) {
  const FrontCase& c = GetParam();
  IndexList list = MakeList(kBases, kSizes);
  list.RemoveFront(c.entries, c.blocks);
  EXPECT_EQ(Sizes(list), c.sizes);
  const std::vector<uint64_t> left(kBases.begin() + c.blocks, kBases.end());
  EXPECT_EQ(Bases(list), left);
  // The entries that are left are the same, from the first one after those removed.
  ASSERT_EQ(list.entries.Count(), 17u - c.entries);
  for (uint32_t e = 0; e < list.entries.Count(); ++e) {
    EXPECT_EQ(list.entries[e].startUnit, e + c.entries);
  }
  if (list.BlockCount() > 0) {
    EXPECT_EQ(list.blocks[0].firstEntry, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveFront,
    ::testing::Values(FrontCase{"InsideTheFirstBlock", 2, 0, {1, 2, 4, 1, 2, 3, 2}},
                      FrontCase{"TheFirstBlockWhole", 3, 1, {2, 4, 1, 2, 3, 2}},
                      // The MP3 trim keeps a block that its byte count emptied.
                      FrontCase{"TheFirstBlockLeftEmpty", 3, 0, {0, 2, 4, 1, 2, 3, 2}},
                      FrontCase{"IntoABlockThatSharesItsHighHalf", 7, 2, {2, 1, 2, 3, 2}},
                      FrontCase{"UpToTheLastBlock", 15, 6, {2}},
                      FrontCase{"Everything", 17, 7, {}}),
    [](const ::testing::TestParamInfo<FrontCase>& p) { return std::string(p.param.name); });

}  // namespace
