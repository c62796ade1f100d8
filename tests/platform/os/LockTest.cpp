#include <string>
#include <utility>
#include <vector>

#include "os/File.h"
#include "os/OsError.h"
#include "platform/os/OsTestSupport.h"

namespace {

using os::Access;
using os::File;
using os::LockResult;
using os::Share;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.Open(path, Access::ReadWrite, Share::DenyNone, os::Disposition::CreateAlways));
    ASSERT_TRUE(b.Open(path, Access::ReadWrite, Share::DenyNone));
  }
  testsupport::ScratchDir dir;
  std::string path = dir / "locks.vex";
  File a, b;
};

TEST_F(LockTest, TwoHandlesOfOneProcessRefuseEachOthersLocks) {
  const int64_t high = int64_t{1} << 40;
  ASSERT_EQ(a.Lock(100, 10), LockResult::Granted);
  ASSERT_EQ(a.Lock(high, 1), LockResult::Granted);
  EXPECT_EQ(b.Lock(109, 1), LockResult::Refused);
  EXPECT_EQ(os::LastError(), EAGAIN);
  EXPECT_EQ(b.Lock(90, 11), LockResult::Refused);
  EXPECT_EQ(b.Lock(high, 1), LockResult::Refused);
  EXPECT_EQ(b.TestLock(105, 1), LockResult::Refused);
  EXPECT_EQ(b.Lock(110, 5), LockResult::Granted);  // adjacent, not overlapping
  EXPECT_EQ(b.Lock(high + 1, 1), LockResult::Granted);
  ASSERT_EQ(a.Unlock(100, 10), LockResult::Granted);
  EXPECT_EQ(b.Lock(100, 10), LockResult::Granted);
}

TEST_F(LockTest, AHandleCannotNestOrOverlapItsOwnLock) {
  ASSERT_EQ(a.Lock(100, 10), LockResult::Granted);
  for (auto [offset, count] :
       {std::pair<int64_t, int64_t>{100, 10}, {95, 6}, {109, 2}, {104, 1}, {0, 1000}}) {
    EXPECT_EQ(a.Lock(offset, count), LockResult::Refused) << offset << "+" << count;
  }
  EXPECT_EQ(a.Lock(110, 1), LockResult::Granted);
  EXPECT_EQ(a.Lock(99, 1), LockResult::Granted);
  // The refused attempts did not change the held region.
  EXPECT_EQ(b.Lock(105, 1), LockResult::Refused);
}

TEST_F(LockTest, OnlyTheExactRegionHeldCanBeUnlocked) {
  ASSERT_EQ(a.Lock(100, 10), LockResult::Granted);
  EXPECT_EQ(a.Unlock(100, 5), LockResult::Refused);
  EXPECT_EQ(os::LastError(), ENOLCK);
  EXPECT_EQ(a.Unlock(105, 5), LockResult::Refused);
  EXPECT_EQ(a.Unlock(200, 1), LockResult::Refused);
  EXPECT_EQ(b.Unlock(100, 10), LockResult::Refused);  // not b's to release
  EXPECT_EQ(b.Lock(100, 1), LockResult::Refused);
  EXPECT_EQ(b.Lock(109, 1), LockResult::Refused);
  EXPECT_EQ(a.Unlock(100, 10), LockResult::Granted);
  EXPECT_EQ(a.Unlock(100, 10), LockResult::Refused);
}

// Regions released together go in one step only when they are all held and
// the handle holds nothing between them; another handle's lock between them
// stays whatever happens.
TEST_F(LockTest, RegionsReleasedTogetherAreExactlyTheOnesNamed) {
  using Regions = std::vector<std::pair<int64_t, int64_t>>;
  ASSERT_EQ(a.Lock(100, 1), LockResult::Granted);
  ASSERT_EQ(a.Lock(150, 1), LockResult::Granted);
  ASSERT_EQ(a.Lock(200, 2), LockResult::Granted);
  ASSERT_EQ(b.Lock(120, 1), LockResult::Granted);
  struct Case {
    Regions Named;
    LockResult Expected;
  };
  for (const Case& c : {Case{{{100, 1}, {200, 2}}, LockResult::Refused},  // 150 between
                        Case{{{100, 1}, {160, 1}}, LockResult::Refused},  // 160 not held
                        Case{{{100, 2}, {150, 1}}, LockResult::Refused},  // not the exact region
                        Case{{{150, 1}, {200, 2}}, LockResult::Granted}}) {
    SCOPED_TRACE(c.Named.front().first);
    EXPECT_EQ(a.UnlockTogether(c.Named), c.Expected);
  }
  // The refused ones touched nothing; the granted one freed both regions.
  EXPECT_EQ(b.Lock(100, 1), LockResult::Refused);
  EXPECT_EQ(b.Lock(150, 1), LockResult::Granted);
  EXPECT_EQ(b.Lock(200, 2), LockResult::Granted);
  EXPECT_EQ(a.Unlock(150, 1), LockResult::Refused);
  ASSERT_EQ(a.Lock(130, 1), LockResult::Granted);
  EXPECT_EQ(a.UnlockTogether(Regions{{100, 1}, {130, 1}}), LockResult::Granted);
  EXPECT_EQ(a.Lock(120, 1), LockResult::Refused) << "b's lock between them stays";
  EXPECT_EQ(a.TestLock(100, 1), LockResult::Granted);
  EXPECT_EQ(a.TestLock(130, 1), LockResult::Granted);
}

TEST_F(LockTest, ATrialTestLeavesTheHandlesOwnLocksInPlace) {
  ASSERT_EQ(a.Lock(50, 1), LockResult::Granted);
  EXPECT_EQ(a.TestLock(50, 1), LockResult::Refused);  // its own byte counts as locked
  EXPECT_EQ(a.TestLock(40, 20), LockResult::Refused);
  EXPECT_EQ(b.Lock(50, 1), LockResult::Refused);  // and is still held
  EXPECT_EQ(a.TestLock(60, 1), LockResult::Granted);
  EXPECT_EQ(b.Lock(60, 1), LockResult::Granted);  // a test takes nothing
  EXPECT_EQ(a.TestLock(60, 1), LockResult::Refused);
}

// A look over runs parted by skipped bytes answers as the looks at each run,
// wherever another handle or this one holds locks: on a run, on a skipped
// byte alone (the one-look answer must not be taken then), beside the region.
TEST_F(LockTest, ALookSkippingBytesAnswersAsALookAtEachRun) {
  // The region 100..129 without 104, 110 and 111 (a run of two skipped
  // bytes) and 129, its last byte.
  const std::vector<int64_t> skip{104, 110, 111, 129};
  const std::vector<std::pair<int64_t, int64_t>> runs{{100, 4}, {105, 5}, {112, 17}};
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, int64_t>> others;  // held by b
    std::vector<std::pair<int64_t, int64_t>> own;     // held by a
  };
  const std::vector<Case> cases{
      {"nothing held", {}, {}},
      {"another's byte in a run", {{107, 1}}, {}},
      {"another's lock over the first byte", {{90, 11}}, {}},
      {"another's lock over the last run's end", {{128, 1}}, {}},
      {"another's skipped byte only", {{104, 1}}, {}},
      {"another's skipped bytes, then a run's", {{110, 2}, {120, 1}}, {}},
      {"another's skipped last byte and beyond", {{129, 5}}, {}},
      {"another's locks beside the region", {{99, 1}, {130, 3}}, {}},
      {"own skipped bytes", {}, {{104, 1}, {110, 2}}},
      {"own byte in a run", {}, {{105, 1}}},
      {"own skipped byte, another's in a run", {{113, 1}}, {{104, 1}}},
  };
  for (const Case& c : cases) {
    for (const auto& [offset, count] : c.others)
      ASSERT_EQ(b.Lock(offset, count), LockResult::Granted);
    for (const auto& [offset, count] : c.own) ASSERT_EQ(a.Lock(offset, count), LockResult::Granted);
    LockResult each = LockResult::Granted;
    for (const auto& [offset, count] : runs) {
      if (a.TestLock(offset, count) != LockResult::Granted) each = LockResult::Refused;
    }
    EXPECT_EQ(a.TestLockSkipping(100, 30, skip), each) << c.what;
    for (const auto& [offset, count] : c.others)
      ASSERT_EQ(b.Unlock(offset, count), LockResult::Granted);
    for (const auto& [offset, count] : c.own)
      ASSERT_EQ(a.Unlock(offset, count), LockResult::Granted);
  }
  // Every byte skipped: nothing to look at. A skipped byte outside the region
  // or out of order is a bad request.
  ASSERT_EQ(b.Lock(200, 1), LockResult::Granted);
  EXPECT_EQ(a.TestLockSkipping(200, 1, std::vector<int64_t>{200}), LockResult::Granted);
  EXPECT_EQ(a.TestLockSkipping(100, 30, std::vector<int64_t>{130}), LockResult::Failed);
  EXPECT_EQ(a.TestLockSkipping(100, 30, std::vector<int64_t>{110, 104}), LockResult::Failed);
}

TEST_F(LockTest, BadRegionsAndClosedHandlesFailRatherThanRefuse) {
  for (auto [offset, count] : {std::pair<int64_t, int64_t>{-1, 1},
                               {0, 0},
                               {0, -5},
                               {File::kLockLimit, 1},
                               {File::kLockLimit - 1, 2}}) {
    EXPECT_EQ(a.Lock(offset, count), LockResult::Failed) << offset << "+" << count;
    EXPECT_EQ(os::LastError(), EINVAL);
    EXPECT_EQ(a.TestLock(offset, count), LockResult::Failed);
  }
  EXPECT_EQ(a.Lock(File::kLockLimit - 1, 1), LockResult::Granted);
  File closed;
  EXPECT_EQ(closed.Lock(0, 1), LockResult::Failed);
  EXPECT_EQ(os::LastError(), EBADF);
}

TEST_F(LockTest, ClosingAHandleReleasesItsLocks) {
  ASSERT_EQ(a.Lock(7, 3), LockResult::Granted);
  ASSERT_TRUE(a.Close());
  EXPECT_EQ(b.Lock(7, 3), LockResult::Granted);
  ASSERT_TRUE(a.Open(path, Access::ReadWrite, Share::DenyNone));
  EXPECT_EQ(a.Lock(7, 3), LockResult::Refused);
}

TEST_F(LockTest, AReadOnlyHandleStillLocksAgainstWriters) {
  File reader;
  ASSERT_TRUE(reader.Open(path, Access::Read, Share::DenyNone));
  ASSERT_EQ(reader.Lock(360, 1), LockResult::Granted);
  EXPECT_EQ(a.Lock(360, 1), LockResult::Refused);
}

TEST_F(LockTest, LocksOfAKilledProcessAreFreeAtOnce) {
  ostest::Worker worker({"lock", path, "1000", "4"});
  ASSERT_TRUE(worker.Start());
  EXPECT_EQ(a.Lock(1002, 1), LockResult::Refused);
  EXPECT_EQ(a.TestLock(1000, 4), LockResult::Refused);
  worker.Kill();
  EXPECT_EQ(a.TestLock(1000, 4), LockResult::Granted);
  EXPECT_EQ(a.Lock(1000, 4), LockResult::Granted);
}

}  // namespace
