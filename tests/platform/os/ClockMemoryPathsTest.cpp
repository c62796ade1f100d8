/*
 * Checks the os clock, memory status and path helpers. FakeClock gives virtual time and seeded
 * randomness so waits and random draws are repeatable, and ScopedClock and ScopedAvailableMemory
 * install fixed answers that are undone when their scope ends. ComputeAvailableMemory caps the
 * MemAvailable figure by each cgroup's headroom and by kMemoryCap, while ReadCgroupMemory reads
 * one group's folder in the v1 or v2 layout. DocumentsFolder is resolved from the environment, and
 * EnvGuard restores the variables a test changes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "os/Clock.h"
#include "os/MemoryStatus.h"
#include "os/OsError.h"
#include "os/Paths.h"
#include "support/ScratchDir.h"

namespace {

TEST(FakeClock, SleepAdvancesVirtualTimeAtOnceAndIsCounted) {
  // 0xFFFFFF00 + 90000 passes 2^32, so the exact differences below show that TickCount does not
  // wrap at 32 bits.
  os::FakeClock clock(0xFFFFFF00u);  // near the 32-bit wrap
  // A bounded wait as the engine writes it: 4,500 tries 20 ms apart.
  const uint64_t start = clock.TickCount();
  for (int i = 0; i < 4500; ++i) clock.Sleep(20);
  EXPECT_EQ(clock.TickCount() - start, 90000u);
  EXPECT_EQ(clock.SleepCount(), 4500u);
  EXPECT_EQ(clock.SleptMs(), 90000u);
  // Advance moves time without counting as a sleep.
  clock.Advance(5);
  EXPECT_EQ(clock.TickCount() - start, 90005u);
  EXPECT_EQ(clock.SleepCount(), 4500u);
}

TEST(Clock, RandomStaysInRangeAndFollowsItsSeed) {
  // Two clocks with the same seed must give the same sequence, draw for draw.
  os::FakeClock first(0, 7), second(0, 7);
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    uint32_t r = first.Random(50);
    EXPECT_LT(r, 50u);
    EXPECT_EQ(second.Random(50), r);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 50u);  // every value turns up
  // Ranges of 0 and 1 both give 0.
  EXPECT_EQ(first.Random(0), 0u);
  EXPECT_EQ(first.Random(1), 0u);
  os::RealClock real(7);
  // After Randomize with the same seed, a real and a fake clock draw the same value, whatever seed
  // each was built with.
  real.Randomize(99);
  first.Randomize(99);
  EXPECT_EQ(real.Random(1000000), first.Random(1000000));
}

TEST(Clock, ScopedClockInstallsAFakeAndRestoresTheRealOne) {
  os::Clock& real = os::CurrentClock();
  {
    os::FakeClock fake(1000);
    os::ScopedClock scope(fake);
    os::CurrentClock().Sleep(60000);
    EXPECT_EQ(&os::CurrentClock(), &fake);
    // Sleep through CurrentClock reaches the fake: 1000 + 60000 = 61000.
    EXPECT_EQ(fake.TickCount(), 61000u);
  }
  EXPECT_EQ(&os::CurrentClock(), &real);
  const uint64_t t0 = real.TickCount();
  EXPECT_GE(real.TickCount(), t0);
}

TEST(MemoryStatus, AvailableMemoryIsCappedByCgroupsAndTwoGibibytes) {
  using os::CgroupMemory;
  const int64_t GiB = int64_t{1} << 30;
  struct Case {
    int64_t memAvailable;
    std::vector<CgroupMemory> groups;
    int64_t expected;
  } cases[] = {
      {GiB, {}, GiB},
      {16 * GiB, {}, os::kMemoryCap},
      {16 * GiB, {{GiB, GiB / 4, std::nullopt}}, 3 * GiB / 4},
      {16 * GiB, {{GiB, GiB, GiB / 2}}, GiB / 2},  // reclaimable cache counts as free
      {16 * GiB, {{std::nullopt, GiB, 0}, {GiB, GiB / 2, 0}}, GiB / 2},  // the parent's limit binds
      {16 * GiB, {{GiB, 2 * GiB, 0}}, 0},  // over the limit: nothing, never negative
      {GiB / 8, {{GiB, 0, 0}}, GiB / 8},
  };
  // Expected values are the least of MemAvailable, kMemoryCap and each limited group's limit minus
  // (usage minus inactive cache), never below zero; e.g. the third case gives GiB - GiB/4 = 3/4
  // GiB.
  for (const Case& c : cases) {
    EXPECT_EQ(os::ComputeAvailableMemory(c.memAvailable, c.groups), c.expected);
  }
  // The figure is read in kB and returned in bytes: 2048 kB gives 2,097,152; with no MemAvailable
  // line the result is nullopt.
  EXPECT_EQ(os::ParseMemAvailable("MemTotal:  100 kB\nMemAvailable:    2048 kB\n"), 2048 * 1024);
  EXPECT_EQ(os::ParseMemAvailable("MemTotal:  100 kB\n"), std::nullopt);
}

// A group's folder as the kernel lays it out, v2 and v1 names: the numbers
// read, and a group without a limit read no further (it caps nothing, so its
// usage is left out).
TEST(MemoryStatus, AGroupsFolderGivesItsLimitUsageAndReclaimableCache) {
  using Opt = std::optional<int64_t>;
  struct Case {
    bool v2;
    const char* limit;  // nullptr: the file is missing
    Opt limitRead, usageRead, inactiveRead;
  } cases[] = {
      {true, "1073741824\n", 1 << 30, 5000, 700},
      {true, "max\n", std::nullopt, std::nullopt, std::nullopt},
      {true, nullptr, std::nullopt, std::nullopt, std::nullopt},
      {false, "536870912\n", 1 << 29, 5000, 700},
      {false, "9223372036854771712\n", std::nullopt, std::nullopt, std::nullopt},
      {false, nullptr, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testsupport::ScratchDir dir;
    const std::filesystem::path folder = dir.Path();
    auto write = [&](const char* name, const std::string& text) {
      std::ofstream(folder / name) << text;
    };
    // The v2 "max" and the very large v1 value are both read as no limit, so usage and inactive
    // cache are left unread, as with a missing file.
    if (c.limit != nullptr) write(c.v2 ? "memory.max" : "memory.limit_in_bytes", c.limit);
    write(c.v2 ? "memory.current" : "memory.usage_in_bytes", "5000\n");
    // Both keys in each file: each version takes its own.
    write("memory.stat", c.v2 ? "anon 10\ninactive_file 700\ntotal_inactive_file 9\n"
                              : "cache 10\ninactive_file 9\ntotal_inactive_file 700\n");
    const os::CgroupMemory group = os::ReadCgroupMemory(folder, c.v2);
    const std::string label = std::string(c.v2 ? "v2 " : "v1 ") + (c.limit ? c.limit : "none");
    EXPECT_EQ(group.limit, c.limitRead) << label;
    EXPECT_EQ(group.usage, c.usageRead) << label;
    EXPECT_EQ(group.inactiveFile, c.inactiveRead) << label;
  }
}

TEST(MemoryStatus, TestsCanFixTheAnswer) {
  const int64_t live = os::AvailablePhysicalMemory();
  EXPECT_GE(live, 0);
  // The live reading is also capped by kMemoryCap.
  EXPECT_LE(live, os::kMemoryCap);
  {
    os::ScopedAvailableMemory fixed(123456);
    EXPECT_EQ(os::AvailablePhysicalMemory(), 123456);
  }
  EXPECT_NE(os::AvailablePhysicalMemory(), 123456);
}

// Saves a variable's value when built and puts it back, or unsets it, when destroyed, so a test's
// changes to the environment do not outlast it; the name pointer must outlive the guard.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : FName(name) {
    const char* v = std::getenv(name);
    if (v) FSaved = v;
  }
  ~EnvGuard() {
    if (FSaved) {
      ::setenv(FName, FSaved->c_str(), 1);
    } else {
      ::unsetenv(FName);
    }
  }
  void Set(const char* value) {
    if (value) {
      ::setenv(FName, value, 1);
    } else {
      ::unsetenv(FName);
    }
  }

 private:
  const char* FName;
  std::optional<std::string> FSaved;
};

TEST(Paths, DocumentsFolderComesFromXdgThenHomeElseAnError) {
  EnvGuard xdg("XDG_DOCUMENTS_DIR"), home("HOME");
  xdg.Set("/data/docs/");
  home.Set("/home/clerk");
  // The trailing slash of the XDG value is dropped.
  EXPECT_EQ(os::DocumentsFolder(), "/data/docs");
  xdg.Set("");
  // An empty XDG value counts as unset, so the folder falls back to HOME plus /Documents.
  EXPECT_EQ(os::DocumentsFolder(), "/home/clerk/Documents");
  xdg.Set(nullptr);
  home.Set(nullptr);
  // With neither variable set, DocumentsFolder throws OsError.
  EXPECT_THROW(os::DocumentsFolder(), os::OsError);
}

}  // namespace
