// What the components leave in a single-user database file: several database
// components sharing the file keep each other's uncommitted changes apart, an
// index walk over cut texts updates every row, a refused unique index and a
// BLOB set to null leave nothing behind. Every file must pass the file
// checker, without leaked pages, when its test ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VEXFileCheck.h"
#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXLock.h"
#include "os/Clock.h"
#include "rtl/Variant.h"
#include "storage/VEXDatabaseData.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using namespace vex;
using testsupport::RaisesNativeError;

class SingleUserFile : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vex";
    testsupport::CreateDatabaseFile(File, {.PageSize = 4096, .PageCountInExtent = 8});
  }
  void TearDown() override {
    Tables.clear();
    Databases.clear();
    if (!HasFatalFailure()) ExpectSoundFile();
  }
  void ExpectSoundFile() {
    const TVEXFileCheckReport report = CheckDatabaseFile(File);
    EXPECT_TRUE(report.Sound() && report.LeakedPages.empty())
        << FormatFileCheckReport(File, report);
  }

  // A single-user database component named Name, open on the file.
  TVEXDatabase& Connect(const std::string& Name) {
    Databases.push_back(std::make_unique<TVEXDatabase>(nullptr));
    TVEXDatabase& d = *Databases.back();
    d.SetDatabaseName(Name);
    d.SetDatabaseFileName(File);
    d.SetSilentMode(true);
    d.Open();
    return d;
  }
  TVEXTable& NewTable(const std::string& Database, const std::string& Name) {
    Tables.push_back(std::make_unique<TVEXTable>(nullptr));
    TVEXTable& t = *Tables.back();
    t.SetDatabaseName(Database);
    t.SetTableName(Name);
    return t;
  }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  std::vector<std::unique_ptr<TVEXDatabase>> Databases;
  std::vector<std::unique_ptr<TVEXTable>> Tables;
};

// --- several components on one file against a model ----------------------------

// The rows of one table, key to value.
using TRows = std::map<int32_t, int32_t>;

// The rows of Stay as the component of database C<C> reads them.
TRows ReadStay(int32_t C) {
  TVEXQuery q(nullptr);
  q.SetDatabaseName("C" + std::to_string(C));
  q.SQL().SetText("SELECT ID, V FROM Stay");
  q.Open();
  TRows rows;
  for (; !q.Eof(); q.Next())
    rows[q.FieldByName("ID")->AsInteger()] = q.FieldByName("V")->AsInteger();
  q.Close();
  return rows;
}

// Committed rows per table, and the transaction that holds uncommitted changes:
// its component, its view of each table and the tables it changed.
struct TModel {
  std::vector<TRows> Committed;
  int32_t Holder = -1;
  std::vector<TRows> Pending;
  std::vector<bool> Changed;
  std::vector<bool> InTransaction;
};

class SharedFileModel : public SingleUserFile {
 protected:
  static constexpr int32_t kComponents = 3;
  const std::vector<std::string> kTables{"Guest", "Room"};

  void CreateTables() {
    TVEXDatabase& d = Connect("Setup");
    for (const std::string& name : kTables) {
      TVEXTable& t = NewTable("Setup", name);
      t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
      t.AdvFieldDefs().Add("V", aftInteger, 0, false);
      t.AdvIndexDefs().Add("ByID", "ID", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
      t.CreateTable();
    }
    Tables.clear();
    d.Close();
    Databases.clear();
  }
  void ConnectAll() {
    for (int32_t c = 0; c < kComponents; ++c) Connect("C" + std::to_string(c));
  }
  void DisconnectAll() {
    Tables.clear();
    Databases.clear();
  }

  // Runs Text through component C; the rows it changed.
  static int32_t RunSQL(int32_t C, const std::string& Text) {
    TVEXQuery q(nullptr);
    q.SetDatabaseName("C" + std::to_string(C));
    q.SQL().SetText(Text);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // A table Stay of keys 1 to 3000, each row's V its key, made through
  // component 1; its rows.
  static TRows MakeStay() {
    RunSQL(1, "CREATE TABLE Stay (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
    TRows rows;
    std::string values;
    for (int32_t key = 1; key <= 3000; ++key) {
      values +=
          (values.empty() ? "(" : ", (") + std::to_string(key) + ", " + std::to_string(key) + ")";
      rows[key] = key;
    }
    EXPECT_EQ(RunSQL(1, "INSERT INTO Stay VALUES " + values), 3000);
    return rows;
  }

  // The rows of table T as component C reads them, through a table opened
  // for the read; throws what the read raises.
  TRows Read(int32_t C, int32_t T) {
    TVEXTable t(nullptr);
    t.SetDatabaseName("C" + std::to_string(C));
    t.SetTableName(kTables[static_cast<size_t>(T)]);
    t.Open();
    TRows rows;
    for (t.First(); !t.Eof(); t.Next()) {
      const rtl::Variant v = t.FieldByName("V")->AsVariant();
      rows[t.FieldByName("ID")->AsVariant().AsInteger()] = v.IsNull() ? 0 : v.AsInteger();
    }
    return rows;
  }
  // Inserts, updates (Value != 0 on an existing key) or deletes (Value == 0)
  // the row Key of table T through component C; throws what the write raises.
  void Write(int32_t C, int32_t T, int32_t Key, int32_t Value, bool Exists) {
    TVEXTable t(nullptr);
    t.SetDatabaseName("C" + std::to_string(C));
    t.SetTableName(kTables[static_cast<size_t>(T)]);
    t.Open();
    try {
      if (!Exists) {
        t.Append();
        t.FieldByName("ID")->SetAsVariant(rtl::Variant(Key));
        t.FieldByName("V")->SetAsVariant(rtl::Variant(Value));
        t.Post();
        return;
      }
      ASSERT_TRUE(t.Locate("ID", rtl::Variant(Key), {}));
      if (Value == 0) {
        t.Delete();
        return;
      }
      t.Edit();
      t.FieldByName("V")->SetAsVariant(rtl::Variant(Value));
      t.Post();
    } catch (...) {
      if (t.State() == db::dsEdit || t.State() == db::dsInsert) t.Cancel();
      throw;
    }
  }
  // What component C should read of table T; nullptr when the holder's
  // uncommitted changes keep it from reading.
  const TRows* Visible(const TModel& M, int32_t C, int32_t T) const {
    const auto t = static_cast<size_t>(T);
    if (M.Holder == -1) return &M.Committed[t];
    if (M.Holder == C) return &M.Pending[t];
    return M.Changed[t] ? nullptr : &M.Committed[t];
  }
  void EndTransaction(TModel& M, int32_t C, bool Commit) {
    TVEXDatabase& d = *Databases[static_cast<size_t>(C)];
    if (Commit) {
      d.Commit();
    } else {
      d.Rollback();
    }
    M.InTransaction[static_cast<size_t>(C)] = false;
    if (M.Holder != C) return;
    if (Commit) M.Committed = M.Pending;
    M.Holder = -1;
    M.Changed.assign(kTables.size(), false);
  }
};

bool IsLockRefusal(const std::exception& e) {
  return std::string(e.what()).find("Table is locked") != std::string::npos;
}

TEST_F(SharedFileModel, NoComponentSeesOrCommitsAnothersTransactionAndRollbackUndoesExactlyIt) {
  testsupport::FakeClockScope clock;  // the waits for the holder run in virtual time
  CreateTables();
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&random](int32_t n) {
      return static_cast<int32_t>(random() % static_cast<uint32_t>(n));
    };
    TModel m;
    m.Committed.assign(kTables.size(), {});
    m.Changed.assign(kTables.size(), false);
    m.InTransaction.assign(kComponents, false);
    {
      // What earlier seeds left stays in the file.
      ConnectAll();
      for (int32_t t = 0; t < static_cast<int32_t>(kTables.size()); ++t)
        m.Committed[t] = Read(0, t);
    }
    for (int32_t step = 1; step <= 240; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int32_t c = pick(kComponents);
      const int32_t t = pick(static_cast<int32_t>(kTables.size()));
      const auto ct = static_cast<size_t>(c);
      switch (pick(8)) {
        case 0:
          if (!m.InTransaction[ct]) {
            Databases[ct]->StartTransaction();
            m.InTransaction[ct] = true;
          }
          break;
        case 1:
          if (m.InTransaction[ct]) EndTransaction(m, c, pick(2) == 0);
          break;
        case 2: {
          const TRows* expected = Visible(m, c, t);
          if (expected == nullptr) {
            try {
              Read(c, t);
              ADD_FAILURE() << "C" << c << " read uncommitted rows of C" << m.Holder;
            } catch (const std::exception& e) {
              EXPECT_TRUE(IsLockRefusal(e)) << e.what();
            }
          } else {
            EXPECT_EQ(Read(c, t), *expected);
          }
          break;
        }
        default: {
          // A write: insert, update or delete of a random key.
          const bool refused = m.Holder != -1 && m.Holder != c;
          const TRows& view = refused || m.Holder != c ? m.Committed[t] : m.Pending[t];
          const int32_t key = 1 + pick(12);
          const bool exists = view.count(key) != 0;
          const int32_t value = exists && pick(2) == 0 ? 0 : 1 + pick(1000);
          if (refused) {
            try {
              Write(c, t, key, value, exists);
              ADD_FAILURE() << "C" << c << " wrote while C" << m.Holder << " holds changes";
            } catch (const std::exception& e) {
              EXPECT_TRUE(IsLockRefusal(e)) << e.what();
            }
            break;
          }
          Write(c, t, key, value, exists);
          if (m.InTransaction[ct]) {
            if (m.Holder != c) m.Pending = m.Committed;
            m.Holder = c;
            m.Changed[t] = true;
          }
          TRows& target = m.InTransaction[ct] ? m.Pending[t] : m.Committed[t];
          if (value == 0) {
            target.erase(key);
          } else {
            target[key] = value;
          }
          break;
        }
      }
      if (step % 60 == 0) {
        // End every transaction, then the file must check sound and hold
        // exactly the committed rows.
        for (int32_t e = 0; e < kComponents; ++e)
          if (m.InTransaction[static_cast<size_t>(e)]) EndTransaction(m, e, pick(2) == 0);
        DisconnectAll();
        ExpectSoundFile();
        ConnectAll();
        for (int32_t u = 0; u < static_cast<int32_t>(kTables.size()); ++u)
          EXPECT_EQ(Read(pick(kComponents), u), m.Committed[static_cast<size_t>(u)]);
      }
    }
    DisconnectAll();
  }
}

TEST_F(SharedFileModel, ACommitOrRollbackOfAnotherComponentLeavesTheHoldersChangesAlone) {
  testsupport::FakeClockScope clock;
  CreateTables();
  ConnectAll();
  TVEXDatabase& holder = *Databases[0];
  TVEXDatabase& other = *Databases[1];
  holder.StartTransaction();
  Write(0, 0, 1, 10, false);
  other.StartTransaction();
  other.Commit();
  other.StartTransaction();
  other.Rollback();
  // A component closed inside its transaction takes its changes with it.
  Databases[2]->StartTransaction();
  holder.Rollback();
  Write(2, 0, 2, 20, false);
  Databases[2]->Close();
  EXPECT_EQ(Read(1, 0), TRows{});
  holder.StartTransaction();
  Write(0, 0, 3, 30, false);
  holder.Commit();
  EXPECT_EQ(Read(1, 0), (TRows{{3, 30}}));
  DisconnectAll();
}

// An UPDATE of many rows meets the file's one change set as any write does:
// refused whole while another component's transaction holds it (whatever
// table that transaction wrote), then it changes every row; inside its own
// transaction it holds the change set against the others until it ends.
// The rows are a tenth of the table by a range of its key, so that they are
// taken from the view's bitmap and changed a record page at a time.
TEST_F(SharedFileModel, AnUpdateOfManyRowsTakesTheChangeSetAsEveryWriteDoes) {
  testsupport::FakeClockScope clock;
  CreateTables();
  ConnectAll();
  const auto run = RunSQL;
  const auto update = [&](int32_t C, int32_t Value) {
    return run(C,
               "UPDATE Stay SET V = " + std::to_string(Value) + " WHERE ID >= 1000 AND ID <= 1299");
  };
  const auto expectRefused = [](const std::function<void()>& Write) {
    try {
      Write();
      ADD_FAILURE() << "a write went through while another component holds the changes";
    } catch (const std::exception& e) {
      EXPECT_TRUE(IsLockRefusal(e)) << e.what();
    }
  };
  TRows rows = MakeStay();

  Databases[0]->StartTransaction();
  Write(0, 1, 1, 5, false);
  expectRefused([&] { update(1, 7); });
  EXPECT_EQ(ReadStay(0), rows);
  Databases[0]->Rollback();
  EXPECT_EQ(update(1, 7), 300);
  for (int32_t key = 1000; key <= 1299; ++key) rows[key] = 7;
  EXPECT_EQ(ReadStay(2), rows);

  Databases[1]->StartTransaction();
  EXPECT_EQ(update(1, 8), 300);
  expectRefused([&] { Write(0, 0, 1, 9, false); });
  expectRefused([&] { update(2, 9); });
  Databases[1]->Commit();
  for (int32_t key = 1000; key <= 1299; ++key) rows[key] = 8;
  EXPECT_EQ(ReadStay(0), rows);
  EXPECT_EQ(Read(2, 0), (TRows{}));
  EXPECT_EQ(Read(2, 1), (TRows{}));
  DisconnectAll();
}

// A table kept open from one transaction to the next, as a prepared INSERT
// keeps its own within one: the write check its posts passed in one
// transaction does not carry into the next, where another component may hold
// the change set by then.
TEST_F(SharedFileModel, ATableKeptOpenMeetsTheChangeSetAnewInEachTransaction) {
  testsupport::FakeClockScope clock;
  CreateTables();
  ConnectAll();
  {
    TVEXTable t(nullptr);
    t.SetDatabaseName("C0");
    t.SetTableName(kTables[0]);
    t.Open();
    const auto insert = [&](int32_t Key) {
      t.Append();
      t.FieldByName("ID")->SetAsVariant(rtl::Variant(Key));
      t.FieldByName("V")->SetAsVariant(rtl::Variant(1));
      t.Post();
    };
    Databases[0]->StartTransaction();
    insert(1);
    insert(2);
    Databases[0]->Commit();
    Databases[1]->StartTransaction();
    Write(1, 1, 10, 5, false);
    Databases[0]->StartTransaction();
    try {
      insert(3);
      ADD_FAILURE() << "C0 wrote while C1 holds changes";
    } catch (const std::exception& e) {
      EXPECT_TRUE(IsLockRefusal(e)) << e.what();
      t.Cancel();
    }
    Databases[0]->Rollback();
    Databases[1]->Commit();
    Databases[0]->StartTransaction();
    insert(4);
    Databases[0]->Commit();
  }
  EXPECT_EQ(Read(2, 0), (TRows{{1, 1}, {2, 1}, {4, 1}}));
  EXPECT_EQ(Read(2, 1), (TRows{{10, 5}}));
  DisconnectAll();
}

// A statement of many rows refused by another component's transaction
// leaves that transaction's changes as they were: its commit still writes
// them (the refused statement's cancel used to drop the file's one change
// set, the holder's rows with it).
TEST_F(SharedFileModel, ARefusedStatementOfManyRowsLeavesTheHoldersChanges) {
  testsupport::FakeClockScope clock;
  CreateTables();
  ConnectAll();
  const TRows stay = MakeStay();
  const char* const statements[] = {
      "UPDATE Stay SET V = 7 WHERE ID >= 1000 AND ID <= 1299",
      "DELETE FROM Stay WHERE ID >= 1000 AND ID <= 1299",
      "INSERT INTO Stay VALUES (5001, 1), (5002, 2)",
  };
  TRows room;
  int32_t key = 0;
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Databases[0]->StartTransaction();
    Write(0, 1, ++key, 5, false);
    room[key] = 5;
    EXPECT_ANY_THROW(RunSQL(1, statement));
    Databases[0]->Commit();
    EXPECT_EQ(Read(2, 1), room);
  }
  TVEXQuery q(nullptr);
  q.SetDatabaseName("C2");
  q.SQL().SetText("SELECT COUNT(*) AS N, SUM(V) AS S FROM Stay");
  q.Open();
  EXPECT_EQ(q.FieldByName("N")->AsInteger(), static_cast<int32_t>(stay.size()));
  EXPECT_EQ(q.FieldByName("S")->AsInteger(), 3000 * 3001 / 2);
  q.Close();
  DisconnectAll();
}

// The virtual clock of the tests below. The statement's thread stops, until
// the test lets it go, at its first sleep (where asked) and, once it has
// drawn PassRandoms random numbers (a new page draws its state), at each
// draw after them until the test wants no more; a watchdog bounds a stop,
// should the test never come. Every sleep returns at once in virtual time.
class TStoppingClock final : public os::Clock {
 public:
  uint64_t TickCount() override { return FFake.TickCount(); }
  void Sleep(uint32_t Ms) override {
    FFake.Sleep(Ms);
    std::unique_lock lock(FMutex);
    if (std::this_thread::get_id() != FStatement || !FStopAtSleep) return;
    FStopAtSleep = false;
    Stop(lock);
  }
  uint32_t Random(uint32_t Range) override {
    {
      std::unique_lock lock(FMutex);
      if (std::this_thread::get_id() == FStatement && FRandomsToPass >= 0) {
        if (FRandomsToPass > 0)
          --FRandomsToPass;
        else
          Stop(lock);
      }
    }
    return FFake.Random(Range);
  }
  void Randomize(uint64_t Seed) override { FFake.Randomize(Seed); }

  // Before the statement's thread starts; that thread then names itself.
  // PassRandoms -1: no draw stops it.
  void Arm(bool StopAtSleep, int32_t PassRandoms) {
    std::lock_guard lock(FMutex);
    FStatement = {};
    FStopAtSleep = StopAtSleep;
    FDone = false;
    FRandomsToPass = PassRandoms;
  }
  void StatementStarts() {
    std::lock_guard lock(FMutex);
    FStatement = std::this_thread::get_id();
  }
  void StatementDone() {
    std::lock_guard lock(FMutex);
    FDone = true;
    FChanged.notify_all();
  }
  // Waits until the statement stops or ends; whether it stopped.
  bool WaitForStopOrEnd() {
    std::unique_lock lock(FMutex);
    EXPECT_TRUE(FChanged.wait_for(lock, std::chrono::seconds(60), [this] {
      return FStops > FLetGo || FDone;
    })) << "the statement neither stopped nor ended";
    return FStops > FLetGo;
  }
  // Lets the stopped statement go on; no draw stops it again.
  void LetGo(bool StopNoMore = false) {
    std::lock_guard lock(FMutex);
    if (StopNoMore) FRandomsToPass = -1;
    FLetGo = FStops;
    FChanged.notify_all();
  }

 private:
  void Stop(std::unique_lock<std::mutex>& Lock) {
    const uint64_t stop = ++FStops;
    FChanged.notify_all();
    FChanged.wait_for(Lock, std::chrono::seconds(60), [&] { return FLetGo >= stop; });
  }

  os::FakeClock FFake;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FStatement;
  bool FStopAtSleep = false;
  bool FDone = false;
  int32_t FRandomsToPass = -1;
  uint64_t FStops = 0;
  uint64_t FLetGo = 0;
};

// Whether another thread holds the database lock of component D's file; the
// lock is let go again at once.
bool DatabaseLockTaken(TVEXDatabase& D) VEX_NO_THREAD_SAFETY_ANALYSIS {
  auto* session = dynamic_cast<TVEXLocalSession*>(D.Handle());
  if (session == nullptr || session->DatabaseData() == nullptr) return false;
  TVEXLock& lock = session->DatabaseData()->DatabaseLock();
  if (!lock.TryLock()) return true;
  lock.Unlock();
  return false;
}

// A statement of many rows on another thread, refused at its first write by
// a component's transaction, never waits for that transaction's end with
// the file's database lock held: the holder, which needs that lock to
// commit, commits while the statement sleeps (the statement used to hold the
// lock through all its tries, some 90 s, stalling both threads). The
// statement is then refused whole or, where it tries again after letting the
// lock go, done whole, and the holder's rows stand.
TEST_F(SharedFileModel, AStatementOfManyRowsNeverWaitsForTheHolderWithTheFileLocked) {
  TStoppingClock clock;
  os::ScopedClock installed(clock);
  CreateTables();
  ConnectAll();
  TRows stay = MakeStay();
  struct TCase {
    const char* Statement;
    int32_t Rows;  // -1: refused
    std::function<void(TRows&)> Effect;
  };
  const TCase cases[] = {
      // An UPDATE tries again once it has let the lock go.
      {"UPDATE Stay SET V = 7 WHERE ID >= 1000 AND ID <= 1299", 300,
       [](TRows& Rows) {
         for (int32_t key = 1000; key <= 1299; ++key) Rows[key] = 7;
       }},
      {"DELETE FROM Stay WHERE ID >= 1000 AND ID <= 1299", -1, [](TRows&) {}},
      // The rows of VALUES go one post at a time, each waiting with the
      // lock let go.
      {"INSERT INTO Stay VALUES (5001, 1), (5002, 2)", 2,
       [](TRows& Rows) {
         Rows[5001] = 1;
         Rows[5002] = 2;
       }},
  };
  TRows room;
  int32_t key = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Statement);
    Databases[0]->StartTransaction();
    Write(0, 1, ++key, 5, false);
    room[key] = 5;
    int32_t rows = -2;
    std::string error;
    clock.Arm(/*StopAtSleep=*/true, /*PassRandoms=*/-1);
    std::thread statement([&] {
      clock.StatementStarts();
      try {
        rows = RunSQL(1, c.Statement);
      } catch (const std::exception& e) {
        rows = -1;
        error = e.what();
      }
      clock.StatementDone();
    });
    if (clock.WaitForStopOrEnd()) {
      // The statement sleeps: the holder must be able to end now.
      const bool taken = DatabaseLockTaken(*Databases[0]);
      EXPECT_FALSE(taken) << "the statement sleeps with the database lock held";
      if (!taken) Databases[0]->Commit();
      clock.LetGo();
      statement.join();
      if (Databases[0]->InTransaction()) Databases[0]->Commit();
    } else {
      statement.join();
      Databases[0]->Commit();
    }
    EXPECT_EQ(rows, c.Rows) << error;
    if (rows == -1) {
      EXPECT_NE(error.find("Table is locked"), std::string::npos) << error;
    }
    if (c.Rows >= 0) c.Effect(stay);
    EXPECT_EQ(Read(2, 1), room);
    EXPECT_EQ(ReadStay(2), stay);
  }
  DisconnectAll();
}

// A statement of many rows outside a transaction keeps its rows in the
// file's one change set until its end; another component's transaction on
// another thread that wrote and rolled back in between took them with its
// own (the INSERT then reported every row copied while the table held next
// to none). The statement's thread is stopped once some of its rows are
// posted (at a new page's random state), the other component's transaction
// starts on a thread of its own, and the statement goes on: every row copied
// must stand, and nothing of the rolled-back transaction.
TEST_F(SharedFileModel, AnotherTransactionNeverTakesAStatementsRowsAlong) {
  TStoppingClock clock;
  os::ScopedClock installed(clock);
  CreateTables();
  ConnectAll();
  const TRows stay = MakeStay();
  RunSQL(1, "CREATE TABLE Copy (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
  int32_t rows = -2;
  std::string error;
  clock.Arm(/*StopAtSleep=*/false, /*PassRandoms=*/10);
  std::thread statement([&] {
    clock.StatementStarts();
    try {
      rows = RunSQL(1, "INSERT INTO Copy SELECT ID, V FROM Stay");
    } catch (const std::exception& e) {
      rows = -1;
      error = e.what();
    }
    clock.StatementDone();
  });
  std::thread other;
  std::string otherError;
  if (clock.WaitForStopOrEnd()) {
    other = std::thread([&] {
      try {
        Databases[0]->StartTransaction();
        Write(0, 1, 1, 5, false);
        Databases[0]->Rollback();
      } catch (const std::exception& e) {
        otherError = e.what();
      }
    });
    clock.LetGo(/*StopNoMore=*/true);
  } else {
    ADD_FAILURE() << "the statement ended before its rows filled a few pages";
  }
  statement.join();
  if (other.joinable()) other.join();
  EXPECT_EQ(otherError, "");
  EXPECT_EQ(rows, static_cast<int32_t>(stay.size())) << error;
  TVEXQuery q(nullptr);
  q.SetDatabaseName("C2");
  q.SQL().SetText("SELECT COUNT(*) AS N, SUM(V) AS S FROM Copy");
  q.Open();
  EXPECT_EQ(q.FieldByName("N")->AsInteger(), static_cast<int32_t>(stay.size()));
  EXPECT_EQ(q.FieldByName("S")->AsInteger(), 3000 * 3001 / 2);
  q.Close();
  EXPECT_EQ(Read(2, 1), TRows{});
  DisconnectAll();
}

// --- an index walk over texts cut to their stored prefix ------------------------

TEST_F(SingleUserFile, AWalkOverAnIndexOfLongTiedTextsUpdatesEveryRow) {
  Connect("Hotel");
  TVEXTable& t = NewTable("Hotel", "Guest");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("Name", aftString, 40, false);
  t.AdvFieldDefs().Add("Visits", aftInteger, 0, false);
  t.AdvIndexDefs().Add("ByName", "Name", {}, false, "", "", "");
  t.CreateTable();
  t.Open();
  // The names tie in their first 20 characters; the later a row is added,
  // the earlier its name sorts, so record ids run against the index order.
  constexpr int32_t kRows = 40;
  std::vector<std::string> names;
  for (int32_t i = 0; i < kRows; ++i) {
    names.push_back("Reservation holder no " + std::to_string(100 + kRows - i));
    t.Append();
    t.FieldByName("ID")->SetAsVariant(rtl::Variant(i));
    t.FieldByName("Name")->SetAsVariant(rtl::Variant(names.back()));
    t.Post();
  }
  std::sort(names.begin(), names.end());
  t.SetIndexName("ByName");
  std::vector<std::string> walked;
  for (t.First(); !t.Eof(); t.Next()) {
    walked.push_back(t.FieldByName("Name")->AsVariant().AsString());
    // A commit to the table makes the walk find its place again.
    t.Edit();
    t.FieldByName("Visits")->SetAsVariant(rtl::Variant(static_cast<int32_t>(walked.size())));
    t.Post();
  }
  EXPECT_EQ(walked, names);
  int32_t visits = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    EXPECT_EQ(t.FieldByName("Visits")->AsVariant().AsInteger(), ++visits);
  }
  t.Close();
}

// --- an index over long texts out of their whole-text order ----------------------

// Runs Text through the component of database Name.
int32_t RunOn(const std::string& Name, const std::string& Text) {
  TVEXQuery q(nullptr);
  q.SetDatabaseName(Name);
  q.SQL().SetText(Text);
  q.ExecSQL();
  return q.RowsAffected();
}

int32_t CountOn(const std::string& Name, const std::string& Text) {
  TVEXQuery q(nullptr);
  q.SetDatabaseName(Name);
  q.SQL().SetText(Text);
  q.Open();
  const int32_t n = q.Fields()[0]->AsInteger();
  q.Close();
  return n;
}

// A file whose index over texts that tie in the 20 characters it keeps
// follows another order than the whole texts' (as one written by an engine
// that let the stored case of such texts decide): the short keys still
// ascend, so only the whole texts show it. The checker refuses the file,
// and the repair, which copies every table into a new file, builds the
// index anew in the right order.
TEST_F(SingleUserFile, AnIndexOfLongTextsOutOfWholeTextOrderIsRefusedAndRepaired) {
  Connect("Hotel");
  RunOn("Hotel", "CREATE TABLE R (ID INTEGER, K VARCHAR(30))");
  std::string values;
  const std::string prefix(24, 'p');
  for (char c = 'a'; c <= 'z'; ++c)
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(c - 'a') + ", '" +
              prefix + c + "')";
  RunOn("Hotel", "INSERT INTO R (ID, K) VALUES " + values);
  RunOn("Hotel", "CREATE INDEX ByK ON R (K)");
  Databases.clear();
  ExpectSoundFile();

  // The leaf entries: null flag, 'p' x 20, two zero bytes, then the
  // 6-byte record id. Swap the record ids of two entries of one leaf.
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(File, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string key(1, '\0');
  key += std::string(20, 'p') + std::string(2, '\0');
  constexpr size_t kEntry = 23 + 6;
  const std::string image(bytes.begin(), bytes.end());
  const size_t first = image.find(key);
  ASSERT_NE(first, std::string::npos);
  const size_t fifth = first + 4 * kEntry;
  ASSERT_EQ(image.compare(fifth, key.size(), key), 0);
  std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(first + 23),
                   bytes.begin() + static_cast<std::ptrdiff_t>(first + kEntry),
                   bytes.begin() + static_cast<std::ptrdiff_t>(fifth + 23));
  {
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const TVEXFileCheckReport damaged = CheckDatabaseFile(File);
  std::string faults;
  for (const std::string& f : damaged.Faults) faults += f + "\n";
  EXPECT_NE(faults.find("entries out of order"), std::string::npos)
      << FormatFileCheckReport(File, damaged);

  {
    TVEXDatabase d(nullptr);
    d.SetDatabaseName("Repair");
    d.SetDatabaseFileName(File);
    d.SetSilentMode(true);
    EXPECT_EQ(d.RepairDatabase(), "");
  }
  std::filesystem::remove(File + ".bak");
  ExpectSoundFile();
  Connect("Hotel");
  EXPECT_EQ(CountOn("Hotel", "SELECT COUNT(*) FROM R WHERE K > '" + prefix + "m'"), 13);
  EXPECT_EQ(CountOn("Hotel", "SELECT COUNT(*) FROM R WHERE K < '" + prefix + "m'"), 12);
  Databases.clear();
}

// --- a unique index over repeated values ------------------------------------------

TEST_F(SingleUserFile, AUniqueIndexOverRepeatedValuesIsRefusedAndChangesNothing) {
  Connect("Hotel");
  TVEXTable& t = NewTable("Hotel", "Stay");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("Room", aftString, 30, false);
  t.AdvFieldDefs().Add("Guest", aftString, 40, false);
  t.CreateTable();
  t.Open();
  for (int32_t i = 0; i < 20; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsVariant(rtl::Variant(i));
    // Five rooms, each four times; long names tie in their stored prefix.
    t.FieldByName("Room")->SetAsVariant(
        rtl::Variant("Room on the first floor " + std::to_string(i % 5)));
    t.FieldByName("Guest")->SetAsVariant(
        rtl::Variant("Guest with a long name no " + std::to_string(i)));
    t.Post();
  }
  t.Close();
  struct Case {
    const char* Name;
    const char* Fields;
    db::TIndexOptions Options;
    int32_t Code;
  };
  for (const Case& c : {Case{"ByRoom", "Room", {db::ixUnique}, 30320},
                        Case{"PK", "Room", {db::ixPrimary}, 30319}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT([&] { t.AddIndex(c.Name, c.Fields, c.Options); }, RaisesNativeError(c.Code));
    t.IndexDefs().Update();
    EXPECT_EQ(t.IndexDefs().Count(), 0);
  }
  // Over distinct values the index is made, also when they tie in their
  // stored prefix.
  t.AddIndex("ByID", "ID", {db::ixUnique});
  t.AddIndex("ByGuest", "Guest", {db::ixUnique});
  t.IndexDefs().Update();
  EXPECT_EQ(t.IndexDefs().Count(), 2);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 20);
  t.Close();
}

// --- rows refused after their first unique check -----------------------------------

// A new row's unique checks run one index after another, and a check that
// passes may keep what it read for the row's insert. A row refused by a
// later check (or by nothing at all, when it is the last before the commit)
// must leave nothing held: the commit, the rows after it and the file stay
// as if the refused rows had never been tried.
TEST_F(SingleUserFile, RowsRefusedAfterTheirFirstUniqueCheckLeaveTheCommitAndFileSound) {
  struct Case {
    const char* Name;
    bool InTransaction;
    bool MoreRowsAfterRefusal;
  };
  Connect("Hotel");
  int32_t table = 0;
  for (const Case& c : {Case{"in a transaction, refused last", true, false},
                        Case{"in a transaction, rows after the refusal", true, true},
                        Case{"each row committed, refused last", false, false}}) {
    SCOPED_TRACE(c.Name);
    TVEXTable& t = NewTable("Hotel", "Stay" + std::to_string(++table));
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("Room", aftInteger, 0, false);
    t.AdvIndexDefs().Add("PK", "ID", {db::ixPrimary}, false, "", "", "");
    t.AdvIndexDefs().Add("ByRoom", "Room", {db::ixUnique}, false, "", "", "");
    t.CreateTable();
    t.Open();
    const auto post = [&](int32_t id, int32_t room) {
      t.Append();
      t.FieldByName("ID")->SetAsVariant(rtl::Variant(id));
      t.FieldByName("Room")->SetAsVariant(rtl::Variant(room));
      try {
        t.Post();
      } catch (...) {
        t.Cancel();
        throw;
      }
    };
    // The engine's message of the refusal; empty when the row went in.
    const auto refusal = [&](int32_t id, int32_t room) -> std::string {
      try {
        post(id, room);
      } catch (const std::exception& e) {
        return e.what();
      }
      return "";
    };
    TVEXDatabase& d = *Databases.front();
    if (c.InTransaction) d.StartTransaction();
    // Ascending keys: each check finds its place in the leaf the insert
    // before went to.
    for (int32_t i = 0; i < 300; ++i) post(i, 1000 + i);
    // A new ID (its check passes) with a room that is taken.
    EXPECT_THAT(refusal(300, 1000), ::testing::HasSubstr("Native error: 30320"));
    EXPECT_THAT(refusal(301, 1299), ::testing::HasSubstr("Native error: 30320"));
    int32_t rows = 300;
    if (c.MoreRowsAfterRefusal) {
      for (int32_t i = 300; i < 400; ++i) post(i, 1000 + i);
      rows = 400;
    }
    if (c.InTransaction) {
      ASSERT_NO_THROW(d.Commit());
    }
    t.Close();
    t.Open();
    EXPECT_EQ(t.RecordCount(), rows);
    t.SetIndexName("PK");
    int32_t expected = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      EXPECT_EQ(t.FieldByName("ID")->AsVariant().AsInteger(), expected);
      EXPECT_EQ(t.FieldByName("Room")->AsVariant().AsInteger(), 1000 + expected);
      ++expected;
    }
    EXPECT_EQ(expected, rows);
    t.Close();
  }
}

// --- a BLOB set to null --------------------------------------------------------------

TEST_F(SingleUserFile, ABlobSetToNullGivesItsPagesAndItemsBack) {
  Connect("Hotel");
  TVEXTable& t = NewTable("Hotel", "Note");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("Text", aftBlob, 0, false);
  t.CreateTable();
  t.Open();
  std::mt19937 random(7);
  for (int32_t i = 0; i < 20; ++i) {
    // Large values take pages of their own, small ones items on shared pages.
    std::string value(i % 2 == 0 ? 9000 : 300, ' ');
    for (char& ch : value) ch = static_cast<char>('a' + random() % 26);
    t.Append();
    t.FieldByName("ID")->SetAsVariant(rtl::Variant(i));
    t.FieldByName("Text")->SetAsString(value);
    t.Post();
  }
  for (t.First(); !t.Eof(); t.Next()) {
    t.Edit();
    t.FieldByName("Text")->Clear();
    t.Post();
  }
  int32_t nulls = 0;
  for (t.First(); !t.Eof(); t.Next()) nulls += t.FieldByName("Text")->IsNull() ? 1 : 0;
  EXPECT_EQ(nulls, 20);
  t.Close();
}

}  // namespace
