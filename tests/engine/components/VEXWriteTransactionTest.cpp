// The write transaction of the components on a multi-user database file,
// beside a second connection to it: its write locks taken in one order, a
// refusal rolling it back and naming the table, the next start waiting for
// that table first while holding none, a form left open on a row refusing
// its table, its own edits never waiting once it holds its locks, its end
// giving the tables back; and a table's change counter.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "components/VEXWriteTransaction.h"
#include "db/DataSet.h"
#include "db/Fields.h"
#include "support/FakeClock.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using namespace vex;

// A connection to the file: a session, a database and the tables A and B
// (ID Integer, V Integer), open.
struct Connection {
  Connection(const std::string& File, const std::string& Name) {
    Session.SetSessionName(Name);
    Database.SetSessionName(Name);
    Database.SetDatabaseName(Name);
    Database.SetDatabaseFileName(File);
    Database.SetMultiUser(true);
    Database.SetSilentMode(true);
    Database.Open();
    for (auto* t : {&A, &B}) {
      t->SetSessionName(Name);
      t->SetDatabaseName(Name);
    }
    A.SetTableName("A");
    B.SetTableName("B");
  }
  ~Connection() {
    A.Close();
    B.Close();
    Database.Close();
  }
  TVEXSession Session{nullptr};
  TVEXDatabase Database{nullptr};
  TVEXTable A{nullptr};
  TVEXTable B{nullptr};
};

class WriteTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vex";
    testsupport::CreateDatabaseFile(File, {.PageSize = 4096, .PageCountInExtent = 8});
    Mine = std::make_unique<Connection>(File, "Mine");
    for (auto* t : {&Mine->A, &Mine->B}) {
      t->AdvFieldDefs().Add("ID", aftInteger, 0, false);
      t->AdvFieldDefs().Add("V", aftInteger, 0, false);
      t->CreateTable();
      t->Open();
      for (int32_t id = 1; id <= 2; ++id) {
        t->Append();
        t->FieldByName("ID")->SetAsInteger(id);
        t->FieldByName("V")->SetAsInteger(0);
        t->Post();
      }
    }
    Other = std::make_unique<Connection>(File, "Other");
    Other->A.Open();
    Other->B.Open();
  }
  void TearDown() override {
    Other.reset();
    Mine.reset();
  }

  // Sets V of row ID of Table (outside a transaction): false when a lock of
  // another connection refused it.
  static bool SetV(TVEXTable& Table, int32_t ID, int32_t V) {
    try {
      for (Table.First(); !Table.Eof(); Table.Next())
        if (Table.FieldByName("ID")->AsInteger() == ID) break;
      Table.Edit();
      Table.FieldByName("V")->SetAsInteger(V);
      Table.Post();
      return true;
    } catch (const std::exception&) {
      if (Table.State() != db::dsBrowse) Table.Cancel();
      return false;
    }
  }

  testsupport::FakeClockScope Clock;
  testsupport::ScratchDir Dir;
  std::string File;
  std::unique_ptr<Connection> Mine, Other;
};

TEST_F(WriteTransaction, GivesWayToAnOpenFormWaitsForItFirstHoldingNoneAndThenNeverWaits) {
  TVEXWriteTransaction writes(Mine->Database, {&Mine->A, &Mine->B});
  // A form of the other connection open on a row of B.
  Other->B.First();
  Other->B.Edit();

  int pauses = 0;
  EXPECT_FALSE(writes.Start([&] { return ++pauses < 5; }));
  EXPECT_EQ(pauses, 0) << "A was free: only B was tried, once";
  EXPECT_EQ(writes.Refused(), &Mine->B);
  EXPECT_EQ(writes.FirstToWait(), &Mine->B);
  EXPECT_FALSE(writes.Active());
  EXPECT_FALSE(Mine->Database.InTransaction());

  // Next time it waits for B, holding nothing: the other connection writes
  // A between its tries, without a wait of the engine's.
  const uint64_t slept = Clock.Clock.SleptMs();
  pauses = 0;
  bool otherWrote = true;
  EXPECT_FALSE(writes.Start([&] {
    otherWrote = otherWrote && SetV(Other->A, 1, 10 + pauses);
    return ++pauses < 5;
  }));
  EXPECT_EQ(pauses, 5);
  EXPECT_TRUE(otherWrote);
  EXPECT_EQ(Clock.Clock.SleptMs(), slept) << "the other connection's writes did not wait";
  EXPECT_EQ(writes.Refused(), &Mine->B);

  // The form closes: every lock is taken, and the transaction's edit of the
  // row the form had, and of the other table, do not wait.
  Other->B.Cancel();
  ASSERT_TRUE(writes.Start([] { return false; }));
  EXPECT_TRUE(writes.Active());
  EXPECT_EQ(writes.Refused(), nullptr);
  EXPECT_TRUE(SetV(Mine->B, 1, 5));
  EXPECT_TRUE(SetV(Mine->A, 2, 6));
  Mine->A.First();
  Mine->A.Delete();
  EXPECT_EQ(Clock.Clock.SleptMs(), slept);
  // Meanwhile the other connection's writes of the tables are refused.
  EXPECT_FALSE(SetV(Other->B, 2, 7));
  writes.Commit();
  EXPECT_FALSE(writes.Active());
  EXPECT_FALSE(Mine->Database.InTransaction());

  // Ended, it holds nothing: the other connection writes both tables.
  EXPECT_TRUE(SetV(Other->A, 2, 8));
  EXPECT_TRUE(SetV(Other->B, 2, 9));
  // And a transaction of the other connection is refused the next start.
  Other->Database.StartTransaction();
  ASSERT_TRUE(SetV(Other->A, 2, 11));
  EXPECT_FALSE(writes.Start([] { return false; }));
  EXPECT_EQ(writes.Refused(), &Mine->A);
  Other->Database.Rollback();
}

TEST_F(WriteTransaction, RollbackCancelsAPendingAppendAndLetsTheTablesGo) {
  TVEXWriteTransaction writes(Mine->Database, {&Mine->A, &Mine->B});
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "rolled back");
    auto scoped =
        std::make_unique<TVEXWriteTransaction>(Mine->Database, std::vector<TVEXTable*>{&Mine->A});
    TVEXWriteTransaction& t = destroyed ? *scoped : writes;
    ASSERT_TRUE(t.Start(nullptr));
    Mine->A.Append();
    Mine->A.FieldByName("ID")->SetAsInteger(3);
    if (destroyed)
      scoped.reset();
    else
      t.Rollback();
    EXPECT_EQ(Mine->A.State(), db::dsBrowse);
    EXPECT_FALSE(Mine->Database.InTransaction());
    int32_t rows = 0;
    for (Mine->A.First(); !Mine->A.Eof(); Mine->A.Next()) ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(SetV(Other->A, 1, 1));
  }
}

TEST_F(WriteTransaction, TheChangeCounterMovesWithAnyConnectionsChangeOnly) {
  const std::optional<int32_t> start = ChangeCounter(Mine->A);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(ChangeCounter(Mine->A), start);
  ASSERT_TRUE(SetV(Other->A, 1, 3));
  const std::optional<int32_t> afterOther = ChangeCounter(Mine->A);
  EXPECT_NE(afterOther, start);
  ASSERT_TRUE(SetV(Other->B, 1, 3));
  EXPECT_EQ(ChangeCounter(Mine->A), afterOther) << "a change of another table";
  ASSERT_TRUE(SetV(Mine->A, 2, 3));
  EXPECT_NE(ChangeCounter(Mine->A), afterOther);
  Mine->A.Close();
  EXPECT_EQ(ChangeCounter(Mine->A), std::nullopt);
}

}  // namespace
