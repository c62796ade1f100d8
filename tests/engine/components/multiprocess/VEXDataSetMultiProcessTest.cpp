// Several processes edit one counter through datasets on a multi-user
// database file. Each edit holds the record lock from Edit to Post and fails
// (and is retried) when another process holds the record or changed it since
// it was read, so no increment is lost or counted twice. A watchdog ends the
// workers and fails the test when they overrun: a hang is a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "engine/components/DataSetFixture.h"
#include "rtl/Variant.h"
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
    std::vector<std::string> args{hotel.file, "sql"};
    args.insert(args.end(), Texts.begin(), Texts.end());
    Workers workers(DATASET_WORKER);
    workers.Start(args);
    ASSERT_EQ(workers.WaitAll(kWatchdog).front(), 0);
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
