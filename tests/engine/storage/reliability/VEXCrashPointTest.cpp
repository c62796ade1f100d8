// A commit stopped at each of its writes, syncs and cuts in turn, as a
// process that dies there: a forked child runs the transaction with the write
// hook set to end the process at its k-th write (syncs and cuts counted), for
// k = 1, 2, ... until the commit gets through, with and without flushing.
// After each stop a fresh database object opens the file: the rollback
// journal puts back what the torn commit wrote, so every stop leaves a clean
// file with the rows of before (or of after, once the commit returned), its
// walk, primary index and count alike, and the file checker passes it. A
// commit whose write fails instead (the process goes on) raises and leaves
// the rows of before too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../disk/DiskTableFixture.h"
#include "VEXFileCheck.h"
#include "os/FileFaults.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::DiskCursor;
using testing::DiskSession;
using testing::DiskTableTest;
using testing::TableImage;

constexpr int kStoppedAtWrite = 77;
constexpr int kCommitted = 0;
constexpr int kRaised = 3;

// A transaction: its changes, applied to a cursor of an open table.
struct CrashCase {
  const char* Name;
  int32_t InitialRows;
  std::function<void(TVEXDiskTableData&, DiskCursor&, TableImage&)> Changes;
};

class CrashPointTest : public DiskTableTest, public ::testing::WithParamInterface<CrashCase> {
 public:
  using DiskTableTest::Delete;
  using DiskTableTest::Insert;
  using DiskTableTest::Update;

 protected:
  // What one reopen finds.
  struct Outcome {
    bool RepairNeeded = false;
    TableImage Rows;
    std::vector<int32_t> IndexKeys;
    int64_t Count = -1;
  };

  Outcome Reopen() VEX_NO_THREAD_SAFETY_ANALYSIS {
    Outcome outcome;
    auto db = NewDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    outcome.RepairNeeded = session.RepairNeeded();
    DiskCursor cursor(session, "T");
    auto& data = static_cast<TVEXDiskTableData&>(*db->FindOrCreateTableData(cursor));
    data.SetIsRepairing(outcome.RepairNeeded);
    TVEXDiskTableData& table = Open(*db, cursor);
    outcome.Rows = Walk(table, cursor);
    outcome.IndexKeys = IndexKeys(table, cursor);
    outcome.Count = Count(table, cursor);
    Close(*db, table, cursor);
    session.SetConnected(false);
    return outcome;
  }

  // A new file holding the case's first rows (before), and the model of the
  // rows its changes leave (after), worked out on a copy that is then thrown
  // away: the file keeps the rows of before.
  void MakeFile(const CrashCase& c, TableImage& before,
                TableImage& after) VEX_NO_THREAD_SAFETY_ANALYSIS {
    auto db = NewDatabase();
    db->CreateDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    CreateTable(*db, session, "T", false);
    DiskCursor cursor(session, "T");
    TVEXDiskTableData& table = Open(*db, cursor);
    for (int32_t key = 1; key <= c.InitialRows; ++key) {
      ASSERT_TRUE(Insert(table, cursor, key, key * 10));
      before[key] = key * 10;
    }
    after = before;
    session.StartTransaction();
    c.Changes(table, cursor, after);
    session.Rollback();
    ASSERT_EQ(Walk(table, cursor), before);
    Close(*db, table, cursor);
    session.SetConnected(false);
  }

  // Runs the case's transaction in a child whose k-th write (syncs and cuts
  // counted) from the commit on ends it, or fails once; answers the child's
  // exit code.
  int CommitInChild(const CrashCase& c, uint64_t k, bool flush, os::faults::WriteFault fault,
                    bool multiUser = false) VEX_NO_THREAD_SAFETY_ANALYSIS {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = kRaised;
      try {
        auto db = NewDatabase();
        DiskSession session(*db, multiUser);
        session.SetConnected(true);
        DiskCursor cursor(session, "T");
        TVEXDiskTableData& table = Open(*db, cursor);
        TableImage model;
        session.StartTransaction();
        c.Changes(table, cursor, model);
        os::faults::ArmWriteFault(k, fault, kStoppedAtWrite, true);
        session.Commit(flush);
        code = kCommitted;
      } catch (...) {
      }
      // Whatever else the process would write is left out, as after a crash
      // right after the commit.
      ::_exit(code);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_P(CrashPointTest, EveryStopOfTheCommitLeavesTheRowsOfBeforeOrAfterWhole)
VEX_NO_THREAD_SAFETY_ANALYSIS {
  const CrashCase& c = GetParam();
  TableImage before;
  TableImage after;
  ASSERT_NO_FATAL_FAILURE(MakeFile(c, before, after));
  ASSERT_NE(before, after);
  const std::vector<uint8_t> original = testing::ReadWholeFile(PathOf());
  const std::string journal = PathOf() + "-journal";

  // The writes a whole commit makes, found by the kills, bound the failures;
  // a failed write the file layer rides over lets the commit through.
  uint64_t commitWrites[2] = {0, 0};
  for (const auto fault : {os::faults::WriteFault::ExitProcess, os::faults::WriteFault::FailOnce}) {
    const bool kill = fault == os::faults::WriteFault::ExitProcess;
    for (const bool flush : {false, true}) {
      int stops = 0;
      int standing = 0;
      for (uint64_t k = 1; kill || k < commitWrites[flush]; ++k) {
        SCOPED_TRACE(std::string(c.Name) + (flush ? ", flushing" : ", not flushing") +
                     (fault == os::faults::WriteFault::FailOnce ? ", write failed" : ", killed") +
                     " at write " + std::to_string(k));
        ASSERT_LT(k, 10000u) << "the commit never got through";
        testing::WriteWholeFile(PathOf(), original);
        std::filesystem::remove(journal);
        const int code = CommitInChild(c, k, flush, fault);
        ASSERT_TRUE(code == kStoppedAtWrite || code == kCommitted || code == kRaised)
            << "child exit code " << code;
        const Outcome outcome = Reopen();
        EXPECT_FALSE(outcome.RepairNeeded);
        // Stopped at the sync of the emptied journal, the commit stands
        // though it never returned; at every other stop it is undone.
        if (code == kCommitted || (flush && outcome.Rows == after && ++standing == 1)) {
          EXPECT_EQ(outcome.Rows, after);
        } else {
          EXPECT_EQ(outcome.Rows, before);
        }
        std::vector<int32_t> keys;
        for (const auto& [key, value] : outcome.Rows) keys.push_back(key);
        EXPECT_EQ(outcome.IndexKeys, keys);
        EXPECT_EQ(outcome.Count, static_cast<int64_t>(outcome.Rows.size()));
        EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf())) << "the open played it back";
        const TVEXFileCheckReport check = CheckDatabaseFile(PathOf());
        // A commit undone leaves the pages its transaction took in the maps
        // (leaked until a repair); a commit that got through leaks nothing.
        EXPECT_TRUE(check.Sound() && (code != kCommitted || check.LeakedPages.empty()))
            << FormatFileCheckReport(PathOf(), check);
        if (code == kCommitted && kill) {
          commitWrites[flush] = k;
          break;
        }
        ++stops;
      }
      // Journal header and records, marker, pages, header, syncs, cut.
      if (kill) {
        EXPECT_GT(stops, flush ? 6 : 4);
      }
    }
  }
}

// A connection sharing the file stays open across another connection's
// commit that stops at each of its writes: having committed itself, it knows
// the file's commit counter and holds the table's pages in its cache, and a
// stop before the commit's first page leaves a header that shows no commit
// since. Its next walk of the table finds the rows of before (or of after,
// once the commit returned) whole, played back where the journal concerns
// them.
TEST_P(CrashPointTest, AConnectionThatStaysOpenMeetsEveryStopOfAnothersCommit)
VEX_NO_THREAD_SAFETY_ANALYSIS {
  const CrashCase& c = GetParam();
  TableImage before;
  TableImage after;
  ASSERT_NO_FATAL_FAILURE(MakeFile(c, before, after));
  const std::vector<uint8_t> original = testing::ReadWholeFile(PathOf());
  const std::string journal = PathOf() + "-journal";
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(std::string(c.Name) + ", killed at write " + std::to_string(k));
    ASSERT_LT(k, 10000u) << "the commit never got through";
    testing::WriteWholeFile(PathOf(), original);
    std::filesystem::remove(journal);
    auto db = NewDatabase();
    DiskSession session(*db, true);
    session.SetConnected(true);
    DiskCursor cursor(session, "T");
    TVEXDiskTableData& table = Open(*db, cursor);
    ASSERT_EQ(Walk(table, cursor), before);
    // A commit of its own that leaves the rows as they are.
    session.StartTransaction();
    ASSERT_TRUE(Update(table, cursor, 1, 10));
    session.Commit(false);
    const int code = CommitInChild(c, k, false, os::faults::WriteFault::ExitProcess, true);
    ASSERT_TRUE(code == kStoppedAtWrite || code == kCommitted) << "child exit code " << code;
    const TableImage rows = Walk(table, cursor);
    EXPECT_EQ(rows, code == kCommitted ? after : before);
    std::vector<int32_t> keys;
    for (const auto& [key, value] : rows) keys.push_back(key);
    EXPECT_EQ(IndexKeys(table, cursor), keys);
    EXPECT_EQ(Count(table, cursor), static_cast<int64_t>(rows.size()));
    Close(*db, table, cursor);
    session.SetConnected(false);
    const TVEXFileCheckReport check = CheckDatabaseFile(PathOf());
    EXPECT_TRUE(check.Sound()) << FormatFileCheckReport(PathOf(), check);
    if (code == kCommitted) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transactions, CrashPointTest,
    ::testing::Values(
        CrashCase{"a few inserts, updates and deletes", 20,
                  [](TVEXDiskTableData& table, DiskCursor& cursor, TableImage& model) {
                    for (int32_t key = 21; key <= 25; ++key) {
                      ASSERT_TRUE(CrashPointTest::Insert(table, cursor, key, key));
                      model[key] = key;
                    }
                    for (int32_t key : {3, 5, 7}) {
                      ASSERT_TRUE(CrashPointTest::Update(table, cursor, key, -key));
                      model[key] = -key;
                    }
                    for (int32_t key : {10, 11}) {
                      ASSERT_TRUE(CrashPointTest::Delete(table, cursor, key));
                      model.erase(key);
                    }
                  }},
        CrashCase{"inserts that add record and index pages", 50,
                  [](TVEXDiskTableData& table, DiskCursor& cursor, TableImage& model) {
                    for (int32_t key = 51; key <= 650; ++key) {
                      ASSERT_TRUE(CrashPointTest::Insert(table, cursor, key, key));
                      model[key] = key;
                    }
                    for (int32_t key = 1; key <= 40; ++key) {
                      ASSERT_TRUE(CrashPointTest::Delete(table, cursor, key));
                      model.erase(key);
                    }
                  }},
        // Whole record pages freed between pages the commit keeps writing,
        // and at the file's end.
        CrashCase{"deletes that free whole pages of before", 600,
                  [](TVEXDiskTableData& table, DiskCursor& cursor, TableImage& model) {
                    for (int32_t key = 100; key <= 400; ++key) {
                      ASSERT_TRUE(CrashPointTest::Delete(table, cursor, key));
                      model.erase(key);
                    }
                    for (int32_t key = 520; key <= 600; ++key) {
                      ASSERT_TRUE(CrashPointTest::Delete(table, cursor, key));
                      model.erase(key);
                    }
                    ASSERT_TRUE(CrashPointTest::Update(table, cursor, 450, -450));
                    model[450] = -450;
                  }}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
      return std::string(info.index == 0   ? "FewChanges"
                         : info.index == 1 ? "NewPages"
                                           : "FreedPages");
    });

}  // namespace
}  // namespace vex
