// Several processes edit one counter through datasets on a multi-user
// database file. Each edit holds the record lock from Edit to Post and fails
// (and is retried) when another process holds the record or changed it since
// it was read, so no increment is lost or counted twice. A watchdog ends the
// workers and fails the test when they overrun: a hang is a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/multiprocess/SqlWorker.h"
#include "engine/components/multiprocess/worker/Generations.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/Variant.h"
#include "storage/disk/VEXDiskTableData.h"
#include "support/FastPathTwin.h"
#include "support/ScratchDir.h"
#include "support/WorkerProcesses.h"

extern char** environ;

namespace {

constexpr auto kWatchdog = std::chrono::seconds(240);

using Workers = testsupport::WorkerProcesses;

// A new counter file, its table open through a dataset of the session Check.
struct CounterHotel {
  CounterHotel() {
    vextest::CreateCounterFile(file);
    session.SetSessionName("Check");
    vextest::AddHotel(session, file);
    counter.SetSessionName("Check");
    counter.SetDatabaseName("Hotel");
    counter.TableName = "Counter";
    counter.Open();
  }
  testsupport::ScratchDir dir;
  const std::string file = dir / "counter.vdb";
  vex::TVEXSession session{nullptr};
  vextest::TableDataSet counter;
};

// A second connection of this process on File (the session Second), which
// runs one statement at a time.
struct SecondConnection {
  explicit SecondConnection(const std::string& File) {
    session.SetSessionName("Second");
    vextest::AddHotel(session, File);
    query.SetSessionName("Second");
    query.SetDatabaseName("Hotel");
  }
  void Run(const std::string& Text) {
    query.SQL().Clear();
    query.SQL().Add(Text);
    query.ExecSQL();
  }
  vex::TVEXSession session{nullptr};
  vex::TVEXQuery query{nullptr};
};

TEST(DataSetMultiProcess, FourWorkersCountEveryEditOfOneCounterExactlyOnce) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  const std::string& file = hotel.file;
  counter.Insert();
  counter.FieldByName("ID")->SetAsInteger(1);
  counter.FieldByName("NAME")->SetAsString("Counter");
  counter.FieldByName("N")->SetAsInteger(0);
  counter.Post();
  counter.Close();

  constexpr int kWorkers = 4;
  constexpr int kEdits = 250;
  Workers workers(DATASET_WORKER);
  for (int w = 0; w < kWorkers; ++w) workers.Start({file, std::to_string(kEdits)});
  const std::vector<int> codes = workers.WaitAll(kWatchdog);
  for (int w = 0; w < kWorkers; ++w)
    ASSERT_EQ(codes[static_cast<size_t>(w)], 0) << "worker " << w << " (-1: killed)";

  counter.Open();
  EXPECT_EQ(counter.RecordCount(), 1);
  EXPECT_EQ(counter.FieldByName("N")->AsInteger(), kWorkers * kEdits);
}

// A connection trusts the pages it has read across its own commits, and a
// statement reads its table under one lock without loading the table's
// counters again per record. Another process's commit in between must still
// be seen: after a commit of this connection that follows it, and with no
// commit of this connection in between.
TEST(DataSetMultiProcess, AStatementSeesAnotherProcessesCommitsAmongItsOwn) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  const std::string& file = hotel.file;
  // Rows on more than one record page; the worker edits the first one.
  constexpr int kRows = 800;
  for (int id = 1; id <= kRows; ++id) {
    counter.Insert();
    counter.FieldByName("ID")->SetAsInteger(id);
    counter.FieldByName("NAME")->SetAsString("Row " + std::to_string(id));
    counter.FieldByName("N")->SetAsInteger(0);
    counter.Post();
  }
  const auto raise = [&](int id) {
    ASSERT_TRUE(counter.Locate("ID", rtl::Variant(id), {}));
    counter.Edit();
    counter.FieldByName("N")->SetAsInteger(counter.FieldByName("N")->AsInteger() + 1);
    counter.Post();
  };
  vex::TVEXQuery total(nullptr);
  total.SetSessionName("Check");
  total.SetDatabaseName("Hotel");
  total.SQL().Add("SELECT ID, N FROM Counter WHERE N > 0");
  const auto sum = [&] {
    total.Open();
    int32_t n = 0;
    for (total.First(); !total.Eof(); total.Next()) n += total.FieldByName("N")->AsInteger();
    total.Close();
    return n;
  };
  constexpr int kEdits = 5;
  const auto worker = [&] {
    Workers workers(DATASET_WORKER);
    workers.Start({file, std::to_string(kEdits)});
    ASSERT_EQ(workers.WaitAll(kWatchdog).front(), 0);
  };

  raise(2);
  EXPECT_EQ(sum(), 1);
  worker();
  // A new row goes to the last page: this commit reads nothing of the first.
  counter.Append();
  counter.FieldByName("ID")->SetAsInteger(kRows + 1);
  counter.FieldByName("NAME")->SetAsString("New");
  counter.FieldByName("N")->SetAsInteger(1);
  counter.Post();
  EXPECT_EQ(sum(), 2 + kEdits) << "another process's commit before one of this connection";
  worker();
  EXPECT_EQ(sum(), 2 + 2 * kEdits) << "another process's commit with none of this connection";
  raise(3);
  raise(kRows - 1);
  EXPECT_EQ(sum(), 4 + 2 * kEdits) << "this connection's commits only";
  counter.Close();
}

// Twin test of design note 18 of VEXDiskTableData.h: a walk forward and one
// backward through a dataset on a multi-user file, in storage order and in
// an index's order,
// while another process changes rows ahead of it, behind it and the one it
// stands on, and while this process changes them through another
// connection and through the walking dataset itself. Every step shows what
// a step read in a frame of its own shows: the rows, their values, where the
// walk ends.
TEST(DataSetMultiProcess, MultiUserScanStepsReadWhatReadFramesReadWhileAnotherProcessWrites) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  constexpr int kRows = 300;
  const auto other = [&](const std::vector<std::string>& Texts) {
    vextest::CommitInWorker(hotel.file, Texts, kWatchdog);
  };
  // A second connection of this process on the same file.
  SecondConnection second(hotel.file);
  const auto nearby = [&second](const std::string& Text) { second.Run(Text); };
  counter.Close();
  nearby("CREATE INDEX ByN ON Counter (N, ID)");

  const auto walk = [&](const std::string& Index, bool Forward, std::vector<std::string>& Log) {
    counter.Close();
    // The same rows at the start of every walk.
    nearby("DELETE FROM Counter");
    for (int id = 1; id <= kRows; ++id)
      nearby("INSERT INTO Counter (ID, NAME, N) VALUES (" + std::to_string(id) + ", 'R', " +
             std::to_string(id % 7) + ")");
    counter.Open();
    if (!Index.empty()) counter.SwitchToIndex(Index);
    int step = 0;
    const auto start = [&] { Forward ? counter.First() : counter.Last(); };
    const auto ended = [&] { return Forward ? counter.Eof() : counter.Bof(); };
    const auto move = [&] { Forward ? counter.Next() : counter.Prior(); };
    // Bounded, so that a walk that turns round ends and shows where.
    for (start(); !ended() && step < 4 * kRows; move(), ++step) {
      const int id = counter.FieldByName("ID")->AsInteger();
      Log.push_back(std::to_string(step) + ": " + std::to_string(id) + "=" +
                    std::to_string(counter.FieldByName("N")->AsInteger()));
      switch (step) {
        case 3:
          // Every row: ahead, behind, and this one.
          other({"UPDATE Counter SET N = N + 10"});
          break;
        case 40:
          other({"DELETE FROM Counter WHERE ID BETWEEN 30 AND 60",
                 "INSERT INTO Counter (ID, NAME, N) VALUES (1000, 'P', 3)"});
          break;
        case 90:
          nearby("UPDATE Counter SET N = N + 100 WHERE ID > 150 OR ID < 20");
          break;
        case 120:
          counter.Edit();
          counter.FieldByName("N")->SetAsInteger(counter.FieldByName("N")->AsInteger() + 1000);
          counter.Post();
          break;
        case 150:
          other({"UPDATE Counter SET N = N + 20 WHERE ID > 200"});
          other({"INSERT INTO Counter (ID, NAME, N) VALUES (2000, 'Q', 50)"});
          break;
        default:
          break;
      }
    }
    Log.push_back("end " + std::to_string(step));
  };
  for (const std::string index : {"", "ByN"}) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(index.empty() ? "storage order" : "index order");
      SCOPED_TRACE(forward ? "forward" : "backward");
      std::vector<std::string> seen[2];
      for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "read ahead" : "a frame per step");
        rtl::FastPathScope scope(vex::fastpath::ScanReadAhead, on);
        walk(index, forward, seen[on ? 0 : 1]);
        if (on) {
          EXPECT_TRUE(testsupport::Took(scope));
        }
      }
      EXPECT_EQ(seen[0], seen[1]);
      if (index.empty() && forward) {
        // The other process's first change shows from the next step on.
        ASSERT_GT(seen[0].size(), 5u);
        EXPECT_EQ(seen[0][3], "3: 4=4");
        EXPECT_EQ(seen[0][4], "4: 5=15");
      }
    }
  }
  counter.Close();
}

// Twin test of design note 19 of VEXDiskTableData.h: look-ups, key
// searches, record reads, counts and record numbers through a dataset on a
// multi-user file, between which another process and another connection of
// this process change the table, and the dataset changes it itself, in and
// out of a transaction. Every answer is what a read that takes the table
// lock first gives.
TEST(DataSetMultiProcess, ReadsWithoutTheLockAnswerAsReadFramesWhileAnotherProcessWrites) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  vex::TVEXDatabase& database = *hotel.session.FindDatabase("Hotel");
  const auto other = [&](const std::vector<std::string>& Texts) {
    vextest::CommitInWorker(hotel.file, Texts, kWatchdog);
  };
  SecondConnection second(hotel.file);
  const auto nearby = [&second](const std::string& Text) { second.Run(Text); };
  // What the dataset answers about the row with Id, and about the table.
  const auto look = [&](int Id, std::vector<std::string>& Log) {
    std::string line = std::to_string(Id) + ":";
    if (counter.Locate("ID", rtl::Variant(Id), {})) {
      line += " n=" + std::to_string(counter.FieldByName("N")->AsInteger());
      line += " no=" + std::to_string(counter.RecNo());
      counter.Refresh();
      line += " again=" + std::to_string(counter.FieldByName("N")->AsInteger());
    } else {
      line += " none";
    }
    line += " count=" + std::to_string(counter.RecordCount());
    Log.push_back(line);
  };
  const auto run = [&](std::vector<std::string>& Log) {
    counter.Close();
    nearby("DELETE FROM Counter");
    for (int id = 1; id <= 40; ++id)
      nearby("INSERT INTO Counter (ID, NAME, N) VALUES (" + std::to_string(id) + ", 'R', 0)");
    counter.Open();
    for (int round = 0; round < 3; ++round) {
      look(5, Log);
      look(6, Log);
      look(5, Log);
      other({"UPDATE Counter SET N = N + 1 WHERE ID = 5"});
      look(5, Log);
      look(6, Log);
      nearby("UPDATE Counter SET N = N + 10 WHERE ID = 6");
      look(6, Log);
      look(5, Log);
      other({"DELETE FROM Counter WHERE ID = " + std::to_string(30 + round),
             "INSERT INTO Counter (ID, NAME, N) VALUES (" + std::to_string(100 + round) +
                 ", 'P', 7)"});
      look(30 + round, Log);
      look(100 + round, Log);
      database.StartTransaction();
      ASSERT_TRUE(counter.Locate("ID", rtl::Variant(7), {}));
      counter.Edit();
      counter.FieldByName("N")->SetAsInteger(counter.FieldByName("N")->AsInteger() + 100);
      counter.Post();
      look(7, Log);
      look(8, Log);
      if (round == 1)
        database.Rollback();
      else
        database.Commit();
      look(7, Log);
      look(8, Log);
      other({"UPDATE Counter SET N = N + 1000 WHERE ID = 8"});
      look(8, Log);
      look(7, Log);
    }
  };
  std::vector<std::string> seen[2];
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "without the lock" : "in a frame");
    rtl::FastPathScope scope(vex::fastpath::ReadsWithoutLock, on);
    run(seen[on ? 0 : 1]);
    if (on) {
      EXPECT_TRUE(testsupport::Took(scope));
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
  // The other process's change shows at the next look.
  ASSERT_GT(seen[0].size(), 4u);
  EXPECT_EQ(seen[0][2].substr(0, 6), "5: n=0");
  EXPECT_EQ(seen[0][3].substr(0, 6), "5: n=1");
  counter.Close();
}

// The read without the lock (design note 19 of VEXDiskTableData.h) and the
// scan's read-ahead (design note 18 of VEXDiskTableData.h) decide by the
// file's commit counter and mark whether another process's commit may be
// half-way: here a worker commits generation after generation of the table
// (worker/Generations.h) all the while this process locates rows, walks the
// table, counts it and reads it whole in one statement, with the two ways on
// and then with each read in a frame of its own. Every answer is a committed
// state's: a row's stamp and N belong to one generation, no answer shows a
// generation older than one shown before it, a walk meets every row once
// and a statement sees one generation whole (the N of its rows sum the
// same).
TEST(DataSetMultiProcess, AReaderMeetsOnlyCommittedGenerationsWhileAnotherProcessCommits) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  constexpr int kRows = 300;
  for (int id = 1; id <= kRows; ++id) {
    counter.Insert();
    counter.FieldByName("ID")->SetAsInteger(id);
    counter.FieldByName("NAME")->SetAsString("g0");
    counter.FieldByName("N")->SetAsInteger(vextest::kStartN);
    counter.Post();
  }
  vextest::Generations states(kRows);
  vex::TVEXQuery whole(nullptr);
  whole.SetSessionName("Check");
  whole.SetDatabaseName("Hotel");
  whole.SQL().Add("SELECT ID, NAME, N FROM Counter");
  int last = 0;  // the newest generation an answer showed
  int answers = 0;
  // Whether the row Id of an answer, with Name and N, is its generation's,
  // and no older than the answers before; the generation.
  const auto check = [&](int Id, const std::string& Name, int N, const char* What) {
    ++answers;
    const int g = Name.size() > 1 && Name[0] == 'g' ? std::stoi(Name.substr(1)) : -1;
    EXPECT_GE(g, last) << What << ": row " << Id << " shows " << Name << " after g" << last;
    if (g >= 0) {
      EXPECT_EQ(N, states.N(g, Id)) << What << ": row " << Id << " of " << Name;
    }
    last = std::max(last, g);
    return g;
  };
  const auto locate = [&](int Id) {
    ASSERT_TRUE(counter.Locate("ID", rtl::Variant(Id), {}));
    check(Id, counter.FieldByName("NAME")->AsString(), counter.FieldByName("N")->AsInteger(),
          "a located row");
    EXPECT_EQ(counter.RecordCount(), kRows);
  };
  const auto walk = [&] {
    std::vector<int> ids;
    for (counter.First(); !counter.Eof(); counter.Next()) {
      const int id = counter.FieldByName("ID")->AsInteger();
      ids.push_back(id);
      check(id, counter.FieldByName("NAME")->AsString(), counter.FieldByName("N")->AsInteger(),
            "a walk's row");
    }
    std::sort(ids.begin(), ids.end());
    std::vector<int> every(kRows);
    std::iota(every.begin(), every.end(), 1);
    EXPECT_EQ(ids, every) << "a walk meets every row once";
  };
  const auto statement = [&] {
    whole.Open();
    std::set<int> stamps;
    int sum = 0;
    int rows = 0;
    for (whole.First(); !whole.Eof(); whole.Next(), ++rows) {
      const int n = whole.FieldByName("N")->AsInteger();
      stamps.insert(check(whole.FieldByName("ID")->AsInteger(),
                          whole.FieldByName("NAME")->AsString(), n, "a statement's row"));
      sum += n;
    }
    whole.Close();
    EXPECT_EQ(stamps.size(), 1u) << "a statement sees one generation";
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(sum, kRows * vextest::kStartN);
  };

  const std::string stop = hotel.dir / "stop";
  Workers workers(DATASET_WORKER);
  workers.Start({hotel.file, "generations", std::to_string(kRows), stop});
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "without the lock, read ahead" : "a frame per read");
    rtl::FastPathScope unlocked(vex::fastpath::ReadsWithoutLock, on);
    rtl::FastPathScope ahead(vex::fastpath::ScanReadAhead, on);
    const int first = last;
    // Until the worker has committed a good many generations while this
    // process read and, the first time, both ways were taken among them. A
    // worker that stopped committing (it failed) ends the reads: the checks
    // below fail then.
    auto moved = std::chrono::steady_clock::now();
    int lastMoved = last;
    for (int i = 0; !::testing::Test::HasFailure() &&
                    std::chrono::steady_clock::now() - moved < std::chrono::seconds(30) &&
                    (last < first + 40 || (on && (unlocked.Taken() == 0 || ahead.Taken() == 0)));
         ++i) {
      if (last != lastMoved) {
        lastMoved = last;
        moved = std::chrono::steady_clock::now();
      }
      locate(1 + (i * 37) % kRows);
      locate(1 + (i * 37 + 1) % kRows);
      if (i % 4 == 0) walk();
      if (i % 4 == 2) statement();
    }
    EXPECT_GE(last, first + 40) << "the worker committed while this process read";
    if (on) {
      EXPECT_TRUE(testsupport::Took(unlocked));
      EXPECT_TRUE(testsupport::Took(ahead));
    }
  }
  std::ofstream(stop) << "stop\n";
  ASSERT_EQ(workers.WaitAll(kWatchdog).front(), 0);
  EXPECT_GT(answers, 0);
  counter.Close();
}

// A prepared query keeps nothing of its table between executions that
// another process's change of the table could make wrong: a column added,
// and the table dropped and made anew with other columns and rows, are shown
// by the next execution. Between executions this process holds no lock the
// other process's exclusive open would wait for.
TEST(DataSetMultiProcess, APreparedQuerySeesAnotherProcessesTableChanges) {
  CounterHotel hotel;
  vextest::TableDataSet& counter = hotel.counter;
  counter.Insert();
  counter.FieldByName("ID")->SetAsInteger(1);
  counter.FieldByName("NAME")->SetAsString("One");
  counter.FieldByName("N")->SetAsInteger(7);
  counter.Post();
  counter.Close();
  vex::TVEXQuery q(nullptr);
  q.SetSessionName("Check");
  q.SetDatabaseName("Hotel");
  q.SQL().Add("SELECT * FROM Counter WHERE ID = :id");
  q.Prepare();
  // Each field's name, then the one row's values; "-" for none.
  const auto run = [&q] {
    q.ParamByName("id")->SetAsInteger(1);
    q.Open();
    std::string shown;
    for (int32_t i = 0; i < q.FieldCount(); ++i) shown += q.Fields()[i]->FieldName() + " ";
    shown += q.Eof() ? "-" : "=";
    for (int32_t i = 0; !q.Eof() && i < q.FieldCount(); ++i)
      shown += " " + q.Fields()[i]->AsString();
    q.Close();
    return shown;
  };
  const auto other = [&](const std::vector<std::string>& Texts) {
    vextest::CommitInWorker(hotel.file, Texts, kWatchdog);
  };

  EXPECT_EQ(run(), "ID NAME N = 1 One 7");
  EXPECT_EQ(run(), "ID NAME N = 1 One 7");
  other({"ALTER TABLE Counter ADD (X INTEGER)", "UPDATE Counter SET X = 5"});
  EXPECT_EQ(run(), "ID NAME N X = 1 One 7 5");
  other({"DROP TABLE Counter", "CREATE TABLE Counter (ID INTEGER, TITLE VARCHAR(20))",
         "INSERT INTO Counter (ID, TITLE) VALUES (1, 'made anew')"});
  EXPECT_EQ(run(), "ID TITLE = 1 made anew");
  q.UnPrepare();
}

}  // namespace
