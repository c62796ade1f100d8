#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

// Twin test of the word-at-a-time map scans against a walk byte by byte:
// map pages of every fill up to an open entry at each place (the last word
// short, too), with full entries that are not 0xFF bytes before it.
TEST(FreeSpaceMapScan, FindsTheFirstOpenEntryAndClearBitAsAByteWalkDoes) {
  const auto walkExtents = [](const std::vector<uint8_t>& Data) -> int64_t {
    for (size_t x = 0; x < Data.size(); ++x)
      for (int pair = 0; pair < 4; ++pair)
        if (((Data[x] >> (2 * pair)) & 2) == 0) return static_cast<int64_t>(4 * x) + pair;
    return -1;
  };
  const auto walkBits = [](const std::vector<uint8_t>& Data) -> int64_t {
    for (size_t x = 0; x < Data.size(); ++x)
      for (int bit = 0; bit < 8; ++bit)
        if (((Data[x] >> bit) & 1) == 0) return static_cast<int64_t>(8 * x) + bit;
    return -1;
  };
  std::mt19937 random(7);
  // Full EAM bytes: every entry 2 or 3.
  const auto fullEntries = [&random] {
    uint8_t byte = 0;
    for (int pair = 0; pair < 4; ++pair)
      byte |= static_cast<uint8_t>((2 + random() % 2) << (2 * pair));
    return byte;
  };
  for (const size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{13}, size_t{4056}}) {
    for (size_t open = 0; open <= size; ++open) {
      if (size > 64 && open % 37 != 0 && open + 9 < size) continue;
      std::vector<uint8_t> eam(size), pfs(size, 0xFF);
      for (uint8_t& byte : eam) byte = fullEntries();
      if (open < size) {
        eam[open] &= static_cast<uint8_t>(~(2u << (2 * (random() % 4))));
        pfs[open] &= static_cast<uint8_t>(~(1u << (random() % 8)));
        for (size_t x = open + 1; x < size; ++x) eam[x] = static_cast<uint8_t>(random());
        for (size_t x = open + 1; x < size; ++x) pfs[x] = static_cast<uint8_t>(random());
      }
      SCOPED_TRACE("size " + std::to_string(size) + ", open at " + std::to_string(open));
      EXPECT_EQ(FirstOpenExtentEntry(eam.data(), static_cast<int64_t>(size)), walkExtents(eam));
      EXPECT_EQ(FirstClearBit(pfs.data(), static_cast<int64_t>(size)), walkBits(pfs));
    }
  }
}

class FreeSpaceTest : public DiskDatabaseTest {
 protected:
  void CreateDatabase(uint16_t pageSize, uint16_t extentPages) {
    FManager = Create("db.vex", {}, pageSize, extentPages);
    FSpace = FManager->FreeSpaceManager();
  }

  int32_t Allocate() {
    const int32_t pageNo = FSpace->GetPage(-1);
    EXPECT_FALSE(FSpace->IsSystemPage(pageNo)) << pageNo;
    EXPECT_TRUE(FUsed.insert(pageNo).second) << "handed out twice: " << pageNo;
    return pageNo;
  }

  void Free(int32_t pageNo) {
    FSpace->FreePage(pageNo);
    FUsed.erase(pageNo);
  }

  int32_t Total() const { return FManager->DBHeader()->TotalPageCount; }
  int32_t LastUsed() const { return FManager->DBHeader()->LastUsedPageNo; }

  void CheckIntegrity() { CheckFreeSpaceMaps(*FManager, FUsed); }

  std::vector<uint8_t> MapPage(int64_t pageNo, uint16_t type) {
    return testing::MapPage(*FManager, pageNo, type);
  }

  std::unique_ptr<TVEXDiskPageManager> FManager;
  TVEXDatabaseFreeSpaceManager* FSpace = nullptr;
  std::set<int32_t> FUsed;
};

TEST_F(FreeSpaceTest, TheFileGrowsByItsStepWhenNoPageIsFree) {
  CreateDatabase(4096, 8);
  EXPECT_EQ(Allocate(), 2);
  EXPECT_EQ(Total(), 6);
  for (int32_t expected : {3, 4, 5}) EXPECT_EQ(Allocate(), expected);
  EXPECT_EQ(Total(), 6);
  // 6 div 10 is 0, so the step is one extent.
  EXPECT_EQ(Allocate(), 6);
  EXPECT_EQ(Total(), 14);
  CheckIntegrity();
}

// A batch is the numbers as many single takes give, with the maps the same,
// whether it fills holes, stays in the file or makes it grow (over a PFS and
// EAM page pair).
TEST_F(FreeSpaceTest, ABatchTakesThePagesSingleTakesWouldTake) {
  const auto prepare = [this] {
    FManager.reset();
    FUsed.clear();
    CreateDatabase(512, 2);
    std::vector<int32_t> taken;
    while (Total() < 3000) taken.push_back(Allocate());
    for (size_t i = 100; i < taken.size(); i += 7) Free(taken[i]);
  };
  prepare();
  std::vector<int32_t> expected;
  for (int k = 0; k < 1200; ++k) expected.push_back(Allocate());
  for (int32_t batch : {1, 3, 32}) {
    SCOPED_TRACE(batch);
    prepare();
    std::vector<int32_t> taken;
    while (taken.size() < expected.size()) {
      const auto left = static_cast<int32_t>(expected.size() - taken.size());
      FSpace->GetPages(std::min(batch, left), taken);
    }
    EXPECT_EQ(taken, expected);
    FUsed.insert(taken.begin(), taken.end());
    CheckIntegrity();
  }
}

// Where both map strides fit 32 bits the test is a multiplication; it must
// agree with the division everywhere, at the file's start, around every map
// page and at the top of the page numbers.
TEST_F(FreeSpaceTest, SystemPagesAreThePFSAndEAMPagesOfTheGeometry) {
  struct Case {
    uint16_t PageSize;
    uint16_t ExtentPages;
  };
  for (const Case& c : {Case{512, 1}, Case{512, 2}, Case{4096, 8}, Case{8192, 3}}) {
    SCOPED_TRACE(c.PageSize);
    CreateDatabase(c.PageSize, c.ExtentPages);
    const int64_t ppp = FSpace->PFSPagesAddressed();
    const int64_t ppe = FSpace->EAMPagesAddressed();
    const auto byDivision = [&](int64_t n) {
      if (n % ppp == 0 || n % ppe == 0) return true;
      return n >= 1 && (n - 1) % ppp == 0 && (n - 1) % ppe == 0;
    };
    std::vector<int64_t> probes;
    for (int64_t n = -2; n < 3 * ppe + 3; ++n) probes.push_back(n);
    constexpr int64_t kTop = std::numeric_limits<int32_t>::max();
    for (int64_t n = kTop; n > kTop - 3 * ppe; --n) probes.push_back(n);
    for (int64_t k : {ppp * 9973, ppe * 4099, ppp * ppe}) {
      for (int64_t d = -2; d <= 2; ++d) probes.push_back(k + d);
    }
    for (int64_t n : probes) ASSERT_EQ(FSpace->IsSystemPage(n), n >= 0 && byDivision(n)) << n;
    FManager.reset();
  }
}

TEST_F(FreeSpaceTest, TheFileIsCutByWholeStepsOnceItsUnusedTailReachesAStep) {
  struct Case {
    const char* what;
    int32_t lastAllocated;
    int32_t keepUpTo;  // pages above it are freed, the highest last
    int32_t totalAfter;
  };
  for (const Case& c : {Case{"20 unused pages, step 8: 16 cut", 29, 9, 14},
                        Case{"7 unused pages: nothing cut", 23, 22, 30}}) {
    SCOPED_TRACE(c.what);
    FUsed.clear();
    CreateDatabase(4096, 8);
    while (Allocate() < c.lastAllocated) {
    }
    ASSERT_EQ(Total(), 30);
    for (int32_t pageNo = c.keepUpTo + 1; pageNo <= c.lastAllocated; ++pageNo) Free(pageNo);
    EXPECT_EQ(Total(), c.totalAfter);
    EXPECT_EQ(LastUsed(), c.keepUpTo);
    CheckIntegrity();
    FManager.reset();
  }
}

TEST_F(FreeSpaceTest, FreeingAFreePageOrAMapPageIsRefused) {
  CreateDatabase(4096, 8);
  const int32_t pageNo = Allocate();
  Allocate();
  Free(pageNo);
  EXPECT_EQ(CodeOf([&] { FSpace->FreePage(pageNo); }), 30427);
  EXPECT_EQ(CodeOf([&] { FSpace->FreePage(1); }), 30434);
  EXPECT_EQ(CodeOf([&] { FSpace->FreePage(40); }), 30430);
  // Its PFS page lies beyond the last used page: free without a read.
  EXPECT_FALSE(FSpace->GetPageUsageFromPFS(100000));
  CheckIntegrity();
}

// Page size 512 and 2 pages per extent put a PFS page and an EAM page at every
// 3776 pages (the EAM page right after the PFS page).
TEST_F(FreeSpaceTest, ShrinkingNeverEndsTheFileBetweenAPFSPageAndItsEAMPage) {
  CreateDatabase(512, 2);
  ASSERT_EQ(FSpace->PFSPagesAddressed(), 3776);
  ASSERT_EQ(FSpace->EAMPagesAddressed(), 3776);
  int32_t last = 0;
  while (Total() < 10488) last = Allocate();
  ASSERT_EQ(Total(), 10488);
  for (int64_t pageNo : {3776, 7552}) {
    SCOPED_TRACE(pageNo);
    MapPage(pageNo, ptPFS);
    MapPage(pageNo + 1, ptEAM);
  }
  CheckIntegrity();

  // Free all above 8391, then all above 7000, each run ascending, so the
  // file is cut once per run: 10488 - 2 x 1048, then 8392 - 839 would end on
  // the PFS page 7552 and cut its EAM page off.
  for (int32_t pageNo = 8392; pageNo <= last; ++pageNo) Free(pageNo);
  ASSERT_EQ(Total(), 8392);
  for (int32_t pageNo = 7001; pageNo <= 8391; ++pageNo) {
    if (!FSpace->IsSystemPage(pageNo)) Free(pageNo);
  }
  EXPECT_EQ(Total(), 7554);
  CheckIntegrity();
  EXPECT_EQ(Allocate(), 7001);
  CheckIntegrity();
}

TEST_F(FreeSpaceTest, RandomAllocationsAndReleasesKeepTheMapsInStepWithAModel) {
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    FUsed.clear();
    CreateDatabase(512, 2);
    std::mt19937 random(seed);
    // Mostly allocations first, so the file grows past a PFS and EAM page
    // pair, then mostly releases, so it shrinks back over them.
    for (int step = 0; step < 10000; ++step) {
      const bool growing = step < 6000;
      const bool allocate =
          FUsed.empty() || std::uniform_int_distribution<int>(0, 99)(random) < (growing ? 85 : 20);
      if (allocate) {
        Allocate();
      } else {
        auto it = FUsed.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, FUsed.size() - 1)(random));
        const int32_t cutStep = FSpace->DelPagesStep();
        Free(*it);
        // Cut by whole steps; one page more stays when the cut would end on
        // a PFS page whose EAM page follows it.
        ASSERT_LE(Total() - LastUsed() - 1, cutStep);
      }
      CheckIntegrity();
      if (HasFatalFailure()) return;
    }
    FManager.reset();
  }
}

// Each allocation and release may take a map page it has read once from
// memory; between two of them another connection may have changed that page,
// so what one connection read before must never stand for the file later.
TEST_F(FreeSpaceTest, TwoConnectionsTakingTurnsSeeEachOthersAllocationsAndReleases) {
  CreateDatabase(512, 2);
  FManager.reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  ASSERT_TRUE(first.MultiUser);
  ASSERT_TRUE(second.MultiUser);
  TVEXDatabaseFreeSpaceManager* spaces[2] = {first.Manager->FreeSpaceManager(),
                                             second.Manager->FreeSpaceManager()};
  std::mt19937 random(7);
  std::vector<int32_t> owned[2];
  for (int step = 0; step < 6000; ++step) {
    // Runs of a few steps on one connection, so each one works from map pages
    // the other has changed since it last read them.
    const int who = (step / 3) % 2;
    std::vector<int32_t>& mine = owned[who];
    const bool allocate =
        mine.empty() || std::uniform_int_distribution<int>(0, 99)(random) < (step < 4000 ? 80 : 25);
    if (allocate) {
      const int32_t pageNo = spaces[who]->GetPage(-1);
      ASSERT_FALSE(spaces[who]->IsSystemPage(pageNo)) << pageNo;
      ASSERT_TRUE(FUsed.insert(pageNo).second) << "handed out twice: " << pageNo;
      mine.push_back(pageNo);
    } else {
      const size_t at = std::uniform_int_distribution<size_t>(0, mine.size() - 1)(random);
      spaces[who]->FreePage(mine[at]);
      FUsed.erase(mine[at]);
      mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  CheckFreeSpaceMaps(*first.Manager, FUsed);
  CheckFreeSpaceMaps(*second.Manager, FUsed);
}

}  // namespace
}  // namespace vex::testing
