// UPDATE through the query component: SET values that read the row being
// updated, the correlated row-subquery form, qualifiers, rows updated exactly
// once, the parse errors, the write locks, and the attempts it retries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "components/VEXEngineError.h"
#include "engine/sql/dml/DMLFixture.h"
#include "os/Clock.h"
#include "sql/dml/VEXDMLCommand.h"
#include "sql/dml/VEXSQLUpdate.h"
#include "support/FakeClock.h"

namespace {

using namespace vex;
using testing::HasSubstr;
using vextest::DML;
using vextest::Rows;

class Update : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    Exec(
        "CREATE TABLE t (a INTEGER, b INTEGER, c VARCHAR(10), INDEX (a)); "
        "INSERT INTO t VALUES (1, 2, 'x'), (2, 2, 'y'), (3, 1, 'z'), (4, 2, NULL)");
  }
  // Runs an UPDATE; answers the rows updated and the attempts it made.
  std::pair<int32_t, int32_t> RunUpdate(std::string_view Text) {
    TVEXQuery& q = NewQuery(Text);
    q.Prepare();
    q.ExecSQL();
    auto& statement = dynamic_cast<TVEXSQLUpdate&>(*q.StmtHandle()->CurrentStatement());
    return {q.RowsAffected(), statement.Attempts};
  }
  Rows All() { return Select("SELECT a, b, c FROM t ORDER BY a"); }
};

// Updates of columns in no index leave the index entries untouched: the
// indexes must still lead to every row, and the changes after them through
// the same indexes (keys moved, rows added and removed) must find their
// entries where they are.
TEST_F(Update, PlainColumnUpdatesLeaveEveryIndexLeadingToItsRows) {
  Exec(
      "CREATE TABLE p (id INTEGER NOT NULL, k INTEGER, note VARCHAR(10), PRIMARY KEY (id), "
      "INDEX ByK (k))");
  TVEXQuery& insert = NewQuery("INSERT INTO p VALUES (:id, :id * 2, 'n')");
  for (int32_t id = 1; id <= 600; ++id) {
    insert.ParamByName("id")->SetAsInteger(id);
    insert.ExecSQL();
  }
  const struct {
    const char* Statement;
    int32_t Affected;
  } steps[] = {
      {"UPDATE p SET note = 'a' WHERE id >= 100 AND id <= 400", 301},
      {"UPDATE p SET k = k + 1 WHERE id >= 200 AND id <= 250", 51},
      {"UPDATE p SET note = 'b' WHERE id >= 240 AND id <= 260", 21},
      {"INSERT INTO p VALUES (601, 1202, 'c')", 1},
      {"UPDATE p SET note = 'd' WHERE id >= 590", 12},
      {"DELETE FROM p WHERE id >= 245 AND id <= 255", 11},
      {"UPDATE p SET note = 'e' WHERE id >= 1 AND id <= 600", 589},
      {"UPDATE p SET id = id + 1000 WHERE id >= 300 AND id <= 310", 11},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Statement);
    EXPECT_EQ(Exec(step.Statement), step.Affected);
    ExpectSoundNow();
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM p WHERE note = 'e'"), (Rows{"589"}));
  EXPECT_EQ(Select("SELECT id, k, note FROM p WHERE id IN (244, 250, 256, 305, 1305, 601) "
                   "ORDER BY id"),
            (Rows{"244|489|e", "256|512|e", "601|1202|d", "1305|610|e"}));
  EXPECT_EQ(Select("SELECT id FROM p WHERE k >= 489 AND k <= 491"), (Rows{"244"}));
}

TEST_F(Update, SetValuesReadTheRowAsItWasBeforeTheUpdate) {
  EXPECT_EQ(Exec("UPDATE t SET a = a * 10, c = c || '!' WHERE b = 2"), 3);
  // Texts skip nulls: NULL || '!' is '!'.
  EXPECT_EQ(All(), (Rows{"3|1|z", "10|2|x!", "20|2|y!", "40|2|!"}));
  // Every value of a row is read before any is stored: a swap swaps.
  EXPECT_EQ(Exec("UPDATE t SET t.a = b, b = a WHERE a = 10"), 1);
  EXPECT_EQ(Select("SELECT a, b FROM t WHERE c = 'x!'"), (Rows{"2|10"}));
}

TEST_F(Update, ABlobSetToNullGivesItsStoredValueBack) {
  // Checked when the test ends: the file leaks no page of the freed values.
  Exec("CREATE TABLE n (id INTEGER, b BLOB)");
  TVEXQuery& insert = NewQuery("INSERT INTO n VALUES (:id, :v)");
  uint32_t seed = 7;
  for (int32_t i = 1; i <= 20; ++i) {
    // Large values take pages of their own, small ones items on shared pages.
    std::string value(i % 2 == 0 ? 9000 : 300, ' ');
    for (char& ch : value) {
      seed = seed * 1103515245u + 12345u;
      ch = static_cast<char>('a' + (seed >> 16) % 26);
    }
    insert.ParamByName("id")->SetAsInteger(i);
    insert.ParamByName("v")->SetAsString(value);
    insert.ExecSQL();
  }
  EXPECT_EQ(Exec("UPDATE n SET b = NULL WHERE id > 2"), 18);
  EXPECT_EQ(Select("SELECT id FROM n WHERE b IS NOT NULL ORDER BY id"), (Rows{"1", "2"}));
}

TEST_F(Update, ParametersOfSetAndWhere) {
  TVEXQuery& q = NewQuery("UPDATE t SET c = :v WHERE a > :k AND b = :k");
  q.ParamByName("v")->SetAsString("p");
  q.ParamByName("k")->SetAsInteger(2);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(All(), (Rows{"1|2|x", "2|2|y", "3|1|z", "4|2|p"}));
  // The processor runs the same text again with its parameters.
  q.ParamByName("k")->SetAsInteger(1);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(Select("SELECT c FROM t WHERE a = 3"), (Rows{"p"}));
}

TEST_F(Update, TheRowSubqueryFormTakesEachRowsCorrelatedRow) {
  Exec(
      "CREATE TABLE u (id INTEGER, n INTEGER, s VARCHAR(10)); "
      "INSERT INTO u VALUES (1, 100, 'one'), (3, 300, 'three')");
  EXPECT_EQ(Exec("UPDATE t SET (b, t.c) = (SELECT n, s FROM u WHERE u.id = t.a) WHERE a <> 2"), 3);
  // A row without a subquery row gets nulls.
  EXPECT_EQ(All(), (Rows{"1|100|one", "2|2|y", "3|300|three", "4|-|-"}));
}

TEST_F(Update, EveryMatchedRowIsUpdatedOnceAlsoWhenItMovesForwardInTheIndex) {
  // The WHERE is served by the index on a; each update moves its row past
  // the rows still to come.
  EXPECT_EQ(RunUpdate("UPDATE t SET a = a + 10 WHERE a >= 2"), std::make_pair(3, 1));
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "12", "13", "14"}));
  EXPECT_EQ(Exec("UPDATE t SET a = a + 1"), 4);
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"2", "13", "14", "15"}));
}

TEST_F(Update, AUniqueKeyOfAnyWidthIsKeptByTheRowsThatChangeIt) {
  // Narrow and wide keys (the wide ones longer than any key built on the
  // stack), whose values differ only after a long common start in the wide
  // table; and a key whose index names its column in other letters (an
  // update of other columns only leaves the unique test out, so the key's
  // column must be known as the index's however it is written).
  struct Case {
    const char* Table;
    int32_t Width;
    std::string Start;
    const char* KeyName;
  };
  const Case cases[] = {
      {"narrow", 10, "", "s"}, {"wide", 400, std::string(290, 'p'), "s"}, {"named", 10, "", "S"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    const std::string t = c.Table;
    const auto key = [&](const char* Rest) { return "'" + c.Start + Rest + "'"; };
    Exec("CREATE TABLE " + t + " (s VARCHAR(" + std::to_string(c.Width) +
         ") NOT NULL, n INTEGER, PRIMARY KEY (" + c.KeyName + ")); INSERT INTO " + t + " VALUES (" +
         key("a") + ", 1), (" + key("b") + ", 2), (" + key("c") + ", 3)");
    // Unchanged keys pass the check.
    EXPECT_EQ(Exec("UPDATE " + t + " SET n = n * 10"), 3);
    // A key another row holds fails the statement, which changes nothing.
    EXPECT_THROW(Exec("UPDATE " + t + " SET s = " + key("b") + ", n = 0 WHERE s = " + key("a")),
                 EVEXEngineError);
    EXPECT_EQ(Select("SELECT n FROM " + t + " WHERE n = 0"), Rows{});
    // A changed key leaves its old entry for the new one.
    EXPECT_EQ(Exec("UPDATE " + t + " SET s = " + key("d") + " WHERE s = " + key("c")), 1);
    EXPECT_EQ(Select("SELECT n FROM " + t + " WHERE s = " + key("c")), Rows{});
    EXPECT_EQ(Select("SELECT n FROM " + t + " WHERE s = " + key("d")), (Rows{"30"}));
    EXPECT_EQ(Select("SELECT n FROM " + t + " ORDER BY s"), (Rows{"10", "20", "30"}));
  }
}

TEST_F(Update, ARunAgainMeetsTheRowsAnotherConnectionChangedMeanwhile) {
  TVEXQuery& q = NewQuery("UPDATE t SET c = 'u' WHERE a >= 2 AND a <= 3");
  q.Prepare();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  // The other connection adds a row to the range and removes one from it.
  OpenHolder("t");
  Holder->Append();
  Holder->FieldByName("a")->SetAsInteger(3);
  Holder->FieldByName("b")->SetAsInteger(9);
  Holder->Post();
  Holder->First();
  Holder->Next();
  ASSERT_EQ(Holder->FieldByName("a")->AsInteger(), 2);
  Holder->Delete();
  Exec("UPDATE t SET c = 'v' WHERE a = 3");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT a, b, c FROM t ORDER BY a, b"),
            (Rows{"1|2|x", "3|1|u", "3|9|u", "4|2|-"}));
}

TEST_F(Update, TheStatementsReachATableOfAnotherFileWithItsPassword) {
  const std::string other = NewFile("other.vex", "pw");
  const std::string t = "'" + other + "'.s PASSWORD 'pw'";
  Exec("CREATE TABLE " + t + " (a INTEGER, b VARCHAR(5))");
  EXPECT_EQ(Exec("INSERT INTO " + t + " VALUES (1, 'p'), (2, 'q'), (3, 'r')"), 3);
  EXPECT_EQ(Exec("UPDATE " + t + " SET a = a * 10, s.b = 'w' WHERE a >= 2"), 2);
  EXPECT_EQ(Exec("DELETE FROM " + t + " WHERE a = 1"), 1);
  EXPECT_EQ(Select("SELECT a, b FROM " + t + " ORDER BY a"), (Rows{"20|w", "30|w"}));
  // The query's own database is untouched.
  EXPECT_FALSE(Database->TableExists("s"));
}

TEST_F(Update, ParseErrorsPointIntoTheStatement) {
  struct Case {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {"UPDATE (t) SET a = 1", 30217, "Table name expected, but '(' found at line 1, column 8"},
      {"UPDATE t WHERE a = 1", 30220, "Token 'SET' expected, but 'WHERE' found"},
      // A qualifier must be the table's name, not its alias.
      {"UPDATE t x SET x.a = 1", 30221, "Token '=' expected, but '.' found at line 1, column 17"},
      {"UPDATE t SET a 1", 30221, "Token '=' expected, but '1' found"},
      {"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b' found"},
      {"UPDATE t SET a = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
      {"UPDATE t SET (a b) = (SELECT 1 FROM t)", 30494, "Token ')' expected, but 'b' found"},
      {"UPDATE t SET (a) (SELECT 1 FROM t)", 30495, "Token '=' expected, but '(' found"},
      {"UPDATE t SET (a) = (SELECT b FROM t) c", 30527,
       "End of SQL command expected, but 'c' found at line 1, column 38"},
      {"UPDATE t SET a = 1 WHERE a = 1 c = 2", 30527,
       "End of SQL command expected, but 'c' found at line 1, column 32"},
      // The WHERE keeps the positions of its tokens in the statement.
      {"UPDATE t\n  SET a = 1\n  WHERE", 30118, "line 3, column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string message;
    EXPECT_EQ(CodeOfExec(c.Sql, &message), c.Code) << message;
    EXPECT_THAT(message, HasSubstr(c.Text));
  }
  EXPECT_EQ(All(), (Rows{"1|2|x", "2|2|y", "3|1|z", "4|2|-"}));
}

TEST_F(Update, AnotherConnectionsReadLockStopsItAfterBoundedRounds) {
  OpenHolder("t");
  ASSERT_TRUE(HolderTakes(ltS));
  {
    testsupport::FakeClockScope clock;
    std::string message;
    EXPECT_EQ(CodeOfExec("UPDATE t SET a = 0", &message), 20223) << message;
    EXPECT_EQ(clock.Clock.SleepCount(), kWriteLockTries - 1u);
  }
  HolderGives(ltS);
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  EXPECT_EQ(All(), (Rows{"1|2|x", "2|2|y", "3|1|z", "4|2|-"}));
}

// A fake clock that tells the test about every sleep.
class WatchedClock final : public os::Clock {
 public:
  uint64_t TickCount() override { return FInner.TickCount(); }
  void Sleep(uint32_t ms) override {
    FInner.Sleep(ms);
    if (OnSleep) OnSleep(ms);
  }
  uint32_t Random(uint32_t range) override { return FInner.Random(range); }
  void Randomize(uint64_t seed) override { FInner.Randomize(seed); }
  std::function<void(uint32_t)> OnSleep;

 private:
  os::FakeClock FInner;
};

TEST_F(Update, ARecordLockedElsewhereIsRetriedAndOnlyTheLastAttemptCounts) {
  OpenHolder("t");
  Holder->First();
  Holder->Next();
  Holder->Next();
  Holder->Edit();  // holds the record lock of a = 3
  WatchedClock clock;
  int32_t pauses = 0;
  clock.OnSleep = [&](uint32_t) {
    // Between two attempts the statement holds no write lock, while it waits
    // for the record inside an attempt it does; after the second failed
    // attempt the other connection lets go.
    if (Holder->State() != db::dsEdit || !HolderTakes(ltRW)) return;
    HolderGives(ltRW);
    if (++pauses == 2) Holder->Cancel();
  };
  {
    os::ScopedClock installed(clock);
    EXPECT_EQ(RunUpdate("UPDATE t SET a = a + 10"), std::make_pair(4, 3));
  }
  // Each attempt's changes were cancelled with its batch: +10 once.
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"11", "12", "13", "14"}));
}

// Another connection commits while the statement waits for its write lock
// (its transaction held the table): the statement's rows are those of the
// state that commit left, whether the other connection changed a row the
// condition chose before (it no longer qualifies: the statement leaves it,
// where it used to fail with -4 or -5 on the changed record), made one
// qualify, or changed one the condition chooses either way; inside a
// transaction and outside. The same for UPDATE and DELETE.
TEST_F(Update, ACommitOfAnotherConnectionBeforeTheWriteLockDecidesTheRowsOfUpdateAndDelete) {
  const struct {
    const char* Other;      // committed by the other connection during the wait
    const char* Statement;  // this connection's
    bool InTransaction;
    int32_t Affected;
    Rows After;
  } cases[] = {
      {"UPDATE t SET b = 5 WHERE a = 1",
       "UPDATE t SET c = 'w' WHERE a = 1 AND b = 2",
       true,
       0,
       {"1|5|x", "2|2|y", "3|1|z", "4|2|-"}},
      {"UPDATE t SET b = 5 WHERE a = 1",
       "UPDATE t SET c = 'w' WHERE a = 1 AND b = 2",
       false,
       0,
       {"1|5|x", "2|2|y", "3|1|z", "4|2|-"}},
      {"UPDATE t SET b = 2 WHERE a = 3",
       "UPDATE t SET c = 'w' WHERE b = 2",
       true,
       4,
       {"1|2|w", "2|2|w", "3|2|w", "4|2|w"}},
      {"UPDATE t SET b = 7 WHERE a = 1",
       "UPDATE t SET c = 'w' WHERE b = 2",
       false,
       2,
       {"1|7|x", "2|2|w", "3|1|z", "4|2|w"}},
      {"UPDATE t SET c = 'o' WHERE a = 2",
       "UPDATE t SET b = b + 10 WHERE a = 2",
       true,
       1,
       {"1|2|x", "2|12|o", "3|1|z", "4|2|-"}},
      {"UPDATE t SET b = 7 WHERE a = 1", "DELETE FROM t WHERE b = 2", true, 2, {"1|7|x", "3|1|z"}},
      {"UPDATE t SET b = 2 WHERE a = 3", "DELETE FROM t WHERE b = 2", false, 4, {}},
      {"UPDATE t SET b = 9 WHERE a = 4",
       "DELETE FROM t WHERE a = 4 AND b = 2",
       true,
       0,
       {"1|2|x", "2|2|y", "3|1|z", "4|9|-"}},
  };
  OpenHolder("t");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Statement) + " after " + c.Other +
                 (c.InTransaction ? ", in a transaction" : ""));
    Exec("DELETE FROM t");
    Exec("INSERT INTO t VALUES (1, 2, 'x'), (2, 2, 'y'), (3, 1, 'z'), (4, 2, NULL)");
    // The other connection's transaction holds the table against writers.
    OtherExec("START TRANSACTION");
    OtherExec(c.Other);
    WatchedClock clock;
    int32_t commits = 0;
    clock.OnSleep = [&](uint32_t) {
      if (commits++ == 0) OtherExec("COMMIT");
    };
    if (c.InTransaction) Exec("START TRANSACTION");
    int32_t affected = -1;
    {
      os::ScopedClock installed(clock);
      std::string failure;
      try {
        affected = Exec(c.Statement);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      EXPECT_EQ(failure, "");
    }
    if (c.InTransaction) Exec("COMMIT");
    EXPECT_EQ(commits > 0, true) << "the statement never waited for the other connection";
    EXPECT_EQ(affected, c.Affected);
    EXPECT_EQ(All(), c.After);
  }
}

TEST_F(Update, AFailureThatIsNoLockFailurePassesOnAtOnce) {
  Exec("CREATE TABLE k (a INTEGER PRIMARY KEY); INSERT INTO k VALUES (3), (1), (2)");
  testsupport::FakeClockScope clock;
  // On a disk table the batch takes back the row changed before the failure.
  EXPECT_THROW(Exec("UPDATE k SET a = a + 1"), EVEXEngineError);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1", "2", "3"}));
  // A memory table keeps it, and the update is not applied to it again.
  Exec("CREATE TABLE MEMORY m (a INTEGER PRIMARY KEY); INSERT INTO MEMORY m VALUES (3), (1), (2)");
  EXPECT_THROW(Exec("UPDATE MEMORY m SET a = a + 1"), EVEXEngineError);
  EXPECT_EQ(Select("SELECT a FROM MEMORY m ORDER BY a"), (Rows{"1", "2", "4"}));
  EXPECT_EQ(clock.Clock.SleepCount(), 0u);
  Exec("DROP TABLE MEMORY m");
}

TEST_F(Update, InsideATransactionAReaderDoesNotStopItAndItRollsBack) {
  OpenHolder("t");
  ASSERT_TRUE(HolderTakes(ltS));
  testsupport::FakeClockScope clock;
  Exec("START TRANSACTION");
  EXPECT_EQ(RunUpdate("UPDATE t SET c = 'q' WHERE b = 2"), std::make_pair(3, 1));
  EXPECT_EQ(clock.Clock.SleepCount(), 0u);
  Exec("ROLLBACK");
  HolderGives(ltS);
  EXPECT_EQ(All(), (Rows{"1|2|x", "2|2|y", "3|1|z", "4|2|-"}));
}

// UPDATE against a model of the table: random ranges of the key, SET of
// indexed and plain columns, nulls, texts cut to the column's size, and
// failures (a duplicate of a unique key in the middle of the rows, a null in
// a required column) that must leave every row as it was. In a single-user
// file and in a multi-user one; after every statement the table holds
// exactly the model's rows and the file checks sound (each index holds each
// record once, in order).
class UpdateModel : public DML, public testing::WithParamInterface<bool> {
 protected:
  struct Row {
    int32_t K = 0;
    std::optional<std::string> S;
    std::optional<double> F;
    bool operator==(const Row&) const = default;
  };
  using Model = std::map<int32_t, Row>;

  void SetUp() override {
    DML::SetUp();
    Reopen();
  }
  void Reopen() {
    Queries.clear();
    Database->Close();
    Database->SetMultiUser(GetParam());
    Database->Open();
  }
  Model Read() {
    Model rows;
    TVEXQuery& q = NewQuery("SELECT id, k, s, f FROM m");
    q.Open();
    for (; !q.Eof(); q.Next()) {
      Row& row = rows[q.FieldByName("id")->AsInteger()];
      row.K = q.FieldByName("k")->AsInteger();
      if (!q.FieldByName("s")->IsNull()) row.S = q.FieldByName("s")->AsString();
      if (!q.FieldByName("f")->IsNull()) row.F = q.FieldByName("f")->AsFloat();
    }
    q.Close();
    return rows;
  }
};

TEST_P(UpdateModel, KeepsExactlyTheRowsOfTheModel) {
  Exec(
      "CREATE TABLE m (id INTEGER NOT NULL, k INTEGER NOT NULL, s VARCHAR(12), f FLOAT, "
      "PRIMARY KEY (id), UNIQUE INDEX ByK (k), INDEX ByS (s))");
  Model model;
  TVEXQuery& insert = NewQuery("INSERT INTO m VALUES (:id, :k, :s, :f)");
  for (int32_t id = 1; id <= 300; ++id) {
    Row row{id * 10, "r" + std::to_string(id % 7), id * 0.5};
    insert.ParamByName("id")->SetAsInteger(id);
    insert.ParamByName("k")->SetAsInteger(row.K);
    insert.ParamByName("s")->SetAsString(*row.S);
    insert.ParamByName("f")->SetAsFloat(*row.F);
    insert.ExecSQL();
    model[id] = row;
  }
  uint32_t seed = 20261212;
  const auto pick = [&](uint32_t Range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int32_t>((seed >> 8) % Range);
  };
  for (int32_t step = 0; step < 40; ++step) {
    const int32_t lo = 1 + pick(320);
    const int32_t hi = lo + pick(step % 3 == 0 ? 2 : 60);
    std::vector<int32_t> ids;
    for (const auto& [id, row] : model)
      if (id >= lo && id <= hi) ids.push_back(id);
    const std::string where =
        " WHERE id >= " + std::to_string(lo) + " AND id <= " + std::to_string(hi);
    const int32_t c = pick(1000);
    std::string set;
    // What the failure says, or nothing when the update succeeds.
    std::optional<testing::Matcher<const std::string&>> fails;
    Model after = model;
    switch (step % 8) {
      case 0:  // an indexed text
        set = "s = 'v" + std::to_string(c) + "'";
        for (int32_t id : ids) after[id].S = "v" + std::to_string(c);
        break;
      case 1:  // a text longer than the column is cut to its size
        set = "s = s || '-" + std::to_string(c) + "-tail-of-text'";
        for (int32_t id : ids)
          after[id].S =
              (after[id].S.value_or("") + "-" + std::to_string(c) + "-tail-of-text").substr(0, 12);
        break;
      case 2:  // a plain column, and a null into an indexed one
        set = "f = f * 2 + " + std::to_string(c) + ", s = NULL";
        for (int32_t id : ids) {
          if (after[id].F) after[id].F = *after[id].F * 2 + c;
          after[id].S.reset();
        }
        break;
      case 3:  // a unique key into its own slot (no duplicate); the float
               // takes the key as it was before the row changed
        set = "k = id * 10 + " + std::to_string(c % 10) + ", f = k";
        for (int32_t id : ids) {
          after[id].F = after[id].K;
          after[id].K = id * 10 + c % 10;
        }
        break;
      case 4: {  // one value of a unique key for the whole range (outside
                 // the slots of case 3)
        const int32_t k = -1 - c % 20;
        set = "k = " + std::to_string(k) + ", f = NULL";
        bool heldElsewhere = false;
        for (const auto& [id, row] : model)
          if (row.K == k && (id < lo || id > hi)) heldElsewhere = true;
        if (ids.size() >= 2 || (ids.size() == 1 && heldElsewhere))
          fails = HasSubstr("Duplicate found");
        for (int32_t id : ids) {
          after[id].K = k;
          after[id].F.reset();
        }
        break;
      }
      case 5:  // a null into a required column
        set = "s = 'n', k = NULL";
        if (!ids.empty()) fails = HasSubstr("must have a value");
        break;
      case 6:  // a null into a plain column, a text from a number
        set = "f = NULL, s = " + std::to_string(c);
        for (int32_t id : ids) {
          after[id].F.reset();
          after[id].S = std::to_string(c);
        }
        break;
      default:  // the primary key moved where no row is
        set = "id = id + 1000";
        for (int32_t id : ids)
          if (model.count(id + 1000) != 0) set.clear();
        if (set.empty()) set = "f = 1.25";
        for (int32_t id : ids) {
          if (set == "f = 1.25") {
            after[id].F = 1.25;
          } else {
            after[id + 1000] = after[id];
            after.erase(id);
          }
        }
        break;
    }
    SCOPED_TRACE("UPDATE m SET " + set + where);
    std::string message;
    int32_t affected = -1;
    try {
      affected = Exec("UPDATE m SET " + set + where);
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (!fails) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(affected, static_cast<int32_t>(ids.size()));
      model = after;
    } else {
      EXPECT_THAT(message, *fails);
    }
    ASSERT_EQ(Read(), model);
    if (step % 8 == 7) ExpectSoundNow();
  }
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiUser, UpdateModel, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& Info) {
                           return Info.param ? "MultiUser" : "SingleUser";
                         });

}  // namespace
