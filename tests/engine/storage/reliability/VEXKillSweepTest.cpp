// A writer killed (SIGKILL) at random moments while it commits recognisable
// batches (worker/BatchWorker.cpp), again and again on one file. After each
// kill a fresh connection opens the file, which plays back any journal the
// kill left hot, and finds exactly the rows of some batch K whole: every
// batch the writer saw committed (K is the last one it reported, or the one
// after it, whose commit the kill cut between its end and the report), no
// row of a later batch, the index and count agreeing with the walk; and the
// file passes the file checker. The suite runs a short sweep;
// VEX_KILL_SWEEP=<kills> runs a longer one (at least 200 for a release
// check). A watchdog bounds the whole sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "../disk/DiskTableFixture.h"
#include "VEXFileCheck.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/WorkerProcesses.h"

namespace vex {
namespace {

using testing::DiskCursor;
using testing::DiskSession;
using testing::DiskTableTest;
using testing::TableImage;

constexpr int kSuiteKills = 30;
constexpr auto kWatchdog = std::chrono::minutes(20);

// The rows of a file that holds batches 1 .. K whole (see BatchWorker.cpp).
TableImage BatchImage(int32_t K) {
  TableImage rows{{1, K}};
  for (int32_t j = 1; j <= K; ++j) {
    for (int32_t i = 1; i <= 1 + j % 15; ++i) rows[j * 100 + i] = j;
    if (j > 1) rows.erase((j - 1) * 100 + 1);
  }
  return rows;
}

// The last batch the worker reported committed; 0 for none.
int32_t LastReported(const std::string& path) {
  std::ifstream in(path);
  int32_t batch = 0;
  int32_t last = 0;
  while (in >> batch) last = batch;
  return last;
}

class KillSweepTest : public DiskTableTest {};

TEST_F(KillSweepTest, AWriterKilledAtRandomLeavesEveryCommittedBatchWholeAndNoTornOne)
VEX_NO_THREAD_SAFETY_ANALYSIS {
  const char* asked = std::getenv("VEX_KILL_SWEEP");
  const int kills = asked != nullptr ? std::max(1, std::atoi(asked)) : kSuiteKills;
  // A transaction the kill cut leaves the pages it took leaked in the maps
  // until a repair; every kill is checked for soundness below.
  FCheckFilesAtEnd = false;
  {
    auto db = NewDatabase();
    db->CreateDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    CreateTable(*db, session, "T", false);
    DiskCursor cursor(session, "T");
    TVEXDiskTableData& table = Open(*db, cursor);
    ASSERT_TRUE(Insert(table, cursor, 1, 0));
    Close(*db, table, cursor);
    session.SetConnected(false);
  }
  const std::string progress = PathOf("progress");
  std::mt19937 random(20261212);
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  int32_t K = 0;
  int hotJournals = 0;
  for (int kill = 1; kill <= kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill) + " after batch " + std::to_string(K));
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sweep overran its watchdog";
    testsupport::WorkerProcesses worker(BATCH_WORKER);
    worker.Start({PathOf(), std::to_string(K + 1), std::to_string(K + 100000), progress});
    // Once the writer is in its stride (a batch past the last one found),
    // the kill falls at a random moment of the batches that follow.
    const int32_t started = LastReported(progress);
    while (LastReported(progress) <= std::max(started, K) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    worker.Kill(0);

    const int32_t reported = std::max(LastReported(progress), K);
    if (TVEXRollbackJournal::MayBeHot(PathOf())) ++hotJournals;
    auto db = NewDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    EXPECT_FALSE(session.RepairNeeded());
    DiskCursor cursor(session, "T");
    TVEXDiskTableData& table = Open(*db, cursor);
    const TableImage rows = Walk(table, cursor);
    std::vector<int32_t> keys;
    for (const auto& [key, value] : rows) keys.push_back(key);
    EXPECT_EQ(IndexKeys(table, cursor), keys);
    EXPECT_EQ(Count(table, cursor), static_cast<int64_t>(rows.size()));
    Close(*db, table, cursor);
    session.SetConnected(false);
    db.reset();

    ASSERT_TRUE(rows.count(1) == 1) << "the state row is gone";
    const int32_t found = rows.at(1);
    ASSERT_TRUE(found == reported || found == reported + 1)
        << "batch " << found << " found, " << reported << " reported committed";
    ASSERT_EQ(rows, BatchImage(found)) << "batch " << found << " is not whole";
    K = found;
    const TVEXFileCheckReport check = CheckDatabaseFile(PathOf());
    ASSERT_TRUE(check.Sound()) << FormatFileCheckReport(PathOf(), check);
  }
  EXPECT_GT(K, 0) << "no batch was ever committed";
  std::cout << "kill sweep: " << kills << " kills, " << K << " batches committed, " << hotJournals
            << " hot journals played back\n";
}

}  // namespace
}  // namespace vex
