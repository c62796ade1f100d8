/*
 * Tests the PPM sub-allocator, which hands out byte offsets in units of UNIT_SIZE from one
 * reserved heap. Blocks are carved upward from LoUnit above a reserve area, contexts are taken
 * downward from HiUnit, and freed blocks go onto per-class free lists. The fixture reserves 1 MB
 * and calls Init before each test. Helpers exhaust the gap between the two ends and read a free
 * list by following NextFree from its head. The tests check the 38 size classes, the carving
 * order, last-in-first-out reuse, the one-time release of the reserve when the gap runs out, and
 * how expand and shrink move blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/compression/VEXPPMSubAllocator.h"

using vex::TVEXPPMSubAllocator;

namespace {

constexpr uint32_t U = TVEXPPMSubAllocator::UNIT_SIZE;

class PpmSubAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FAlloc.Reserve(1));
    FAlloc.Init();
  }
  // The offset where the reserve begins; carved blocks start RESERVE_UNITS units above it.
  uint32_t ReserveStart() const { return FAlloc.HeapStart(); }
  // Takes the whole gap between the carved blocks and the contexts.
  void ExhaustGap() {
    while (FAlloc.HiUnit() != FAlloc.LoUnit()) ASSERT_NE(FAlloc.AllocContext(), 0u);
  }
  std::vector<uint32_t> FreeList(int i) const {
    std::vector<uint32_t> blocks;
    // Offset 0 marks the end of a list.
    for (uint32_t b = FAlloc.FreeListHead(i); b != 0; b = FAlloc.NextFree(b)) blocks.push_back(b);
    return blocks;
  }

  TVEXPPMSubAllocator FAlloc;
};

}  // namespace

TEST(PpmSubAllocatorTables, SizeClassesAndTheirLookup) {
  // Classes grow by 1 up to 4, by 2 up to 12, by 3 up to 24, then by 4 up to 128.
  const uint32_t expected[38] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                 32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < 38; ++i) EXPECT_EQ(TVEXPPMSubAllocator::Indx2Units(i), expected[i]) << i;
  // Each size maps to the smallest class that holds it.
  for (uint32_t n = 1; n <= 128; ++n) {
    // For example, n = 5 maps to index 4 (6 units), because index 3 holds only 4.
    const int i = TVEXPPMSubAllocator::Units2Indx(n);
    EXPECT_GE(TVEXPPMSubAllocator::Indx2Units(i), n);
    if (i > 0) {
      EXPECT_LT(TVEXPPMSubAllocator::Indx2Units(i - 1), n);
    }
  }
}

TEST_F(PpmSubAllocator, CarvesBlocksUpwardAboveTheReserveAndContextsDownward) {
  const uint32_t heapEnd = FAlloc.HiUnit();
  // HiUnit starts at U plus 1 MiB rounded down to whole units.
  EXPECT_EQ(heapEnd, U + U * ((1u << 20) / U));
  const uint32_t first = FAlloc.AllocUnits(5);
  EXPECT_EQ(first, ReserveStart() + TVEXPPMSubAllocator::RESERVE_UNITS * U);
  EXPECT_EQ(FAlloc.LoUnit(), first + 6 * U);  // five units take a class of six
  // Each context takes one unit from the top, moving downward.
  EXPECT_EQ(FAlloc.AllocContext(), heapEnd - U);
  EXPECT_EQ(FAlloc.AllocContext(), heapEnd - 2 * U);
}

TEST_F(PpmSubAllocator, FreeListsAreLastInFirstOut) {
  const uint32_t a = FAlloc.AllocUnits(3);
  const uint32_t b = FAlloc.AllocUnits(3);
  const uint32_t lo = FAlloc.LoUnit();
  FAlloc.FreeUnits(a, 3);
  FAlloc.FreeUnits(b, 3);
  // b was freed last, so it comes back first, and neither reuse moves LoUnit.
  EXPECT_EQ(FAlloc.AllocUnits(3), b);
  EXPECT_EQ(FAlloc.AllocUnits(3), a);
  EXPECT_EQ(FAlloc.LoUnit(), lo);
}

TEST_F(PpmSubAllocator, ReleasesTheReserveOnceAndSplitsItsHighestBlock) {
  ExhaustGap();
  // The first failing carve hands the reserve to the largest class, lowest
  // block first, and serves the request from the head: the highest block.
  const uint32_t top = ReserveStart() + 127 * 128 * U;
  EXPECT_EQ(FAlloc.AllocContext(), top);
  const auto largest = FreeList(37);
  // 127 remain because the request took the highest of the 128-unit blocks.
  ASSERT_EQ(largest.size(), 127u);
  EXPECT_EQ(largest.front(), top - 128 * U);
  EXPECT_EQ(largest.back(), ReserveStart());
  // The other 127 units become one block of 124 and one of 3.
  EXPECT_EQ(FreeList(36), std::vector<uint32_t>{top + U});
  EXPECT_EQ(FreeList(2), std::vector<uint32_t>{top + 125 * U});
}

TEST_F(PpmSubAllocator, LargestClassFailsRightAfterTheReleaseOnly) {
  ExhaustGap();
  // The first call triggers the release yet returns 0. The second takes the highest block and
  // leaves 127 on the list.
  EXPECT_EQ(FAlloc.AllocUnits(128), 0u);
  EXPECT_EQ(FAlloc.AllocUnits(128), ReserveStart() + 127 * 128 * U);
  EXPECT_EQ(FreeList(37).size(), 127u);
}

TEST_F(PpmSubAllocator, FailsWhenNothingIsLeft) {
  ExhaustGap();
  // Each of these requests is split from a larger free block, leaving a 28-unit remainder in that
  // class.
  for (int i = 0; i < 128; ++i) ASSERT_NE(FAlloc.AllocUnits(100), 0u) << i;
  EXPECT_EQ(FAlloc.AllocUnits(100), 0u);
  EXPECT_EQ(FAlloc.AllocUnits(128), 0u);
  EXPECT_NE(FAlloc.AllocUnits(28), 0u);  // the 28-unit leftovers of the splits
}

TEST_F(PpmSubAllocator, ExpandMovesTheWholeOldClassAndFreesItAfterwards) {
  const uint32_t old = FAlloc.AllocUnits(2);
  // A known pattern lets the copy after the move be checked byte by byte.
  for (uint32_t i = 0; i < 2 * U; ++i) FAlloc.Base()[old + i] = uint8_t(i + 1);
  const uint32_t five = FAlloc.AllocUnits(5);
  // Growing by one unit stays in place because the rounded-up class already covers it.
  EXPECT_EQ(FAlloc.ExpandUnits(five, 5), five) << "its class of 6 has room for one more";
  const uint32_t lo = FAlloc.LoUnit();
  // A block of the 2-unit class cannot hold 3 units, so it is copied to a new block carved at
  // LoUnit. The old block goes to the free list of index 1.
  const uint32_t grown = FAlloc.ExpandUnits(old, 2);
  EXPECT_EQ(grown, lo);
  for (uint32_t i = 0; i < 2 * U; ++i) ASSERT_EQ(FAlloc.Base()[grown + i], uint8_t(i + 1));
  EXPECT_EQ(FreeList(1), std::vector<uint32_t>{old});
}

TEST_F(PpmSubAllocator, ShrinkPrefersAFreeBlockOverASplit) {
  const uint32_t spare = FAlloc.AllocUnits(2);
  const uint32_t big = FAlloc.AllocUnits(8);
  std::memset(FAlloc.Base() + big, 0x5A, 2 * U);
  FAlloc.FreeUnits(spare, 2);
  // Shrinking 8 units to 2 reuses the freed 2-unit block and copies the first two units into it.
  // The whole 8-unit block then goes to the list of index 5.
  EXPECT_EQ(FAlloc.ShrinkUnits(big, 8, 2), spare);
  EXPECT_EQ(FAlloc.Base()[spare + 2 * U - 1], 0x5A);
  EXPECT_EQ(FreeList(5), std::vector<uint32_t>{big});

  // With no free block of the new class, the tail is split off in place.
  const uint32_t other = FAlloc.AllocUnits(8);
  EXPECT_EQ(FAlloc.ShrinkUnits(other, 8, 2), other);
  // The 6 units after the 2 that are kept go to index 4, the 6-unit class.
  EXPECT_EQ(FreeList(4), std::vector<uint32_t>{other + 2 * U});
}
