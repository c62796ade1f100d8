// DELETE through the query component: all rows and a WHERE, through the
// view's bitmap and through a second component, its parse errors, and the
// write locks and batch it takes outside a transaction. In single-user mode,
// where a view's bitmap has its rows deleted on the cursor a record page at
// a time, runs of deletes against a model; a table without BLOBs, whose
// index entries go in key order, against the page order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "components/VEXEngineError.h"
#include "engine/sql/dml/DMLFixture.h"
#include "foundation/VEXFastPaths.h"
#include "sql/dml/VEXDMLCommand.h"
#include "sql/dml/VEXSQLDelete.h"
#include "storage/disk/VEXDiskTableData.h"
#include "support/FakeClock.h"

namespace {

using namespace vex;
using testing::HasSubstr;
using vextest::DML;
using vextest::Rows;

class Delete : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    Exec(
        "CREATE TABLE t (a INTEGER, b VARCHAR(10), INDEX (a)); "
        "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
  }
  // Runs a DELETE; answers the rows deleted and whether it deleted through
  // the source's bitmap view.
  std::pair<int32_t, bool> RunDelete(std::string_view Text) {
    TVEXQuery& q = NewQuery(Text);
    q.Prepare();
    q.ExecSQL();
    auto* statement = dynamic_cast<TVEXSQLDelete*>(q.StmtHandle()->CurrentStatement());
    return {q.RowsAffected(), statement != nullptr && statement->DeletedThroughSource};
  }
  // Runs a DELETE; answers the rows deleted and whether it found them all
  // before deleting one.
  std::pair<int32_t, bool> RunFindingFirst(std::string_view Text) {
    TVEXQuery& q = NewQuery(Text);
    q.Prepare();
    q.ExecSQL();
    auto* statement = dynamic_cast<TVEXSQLDelete*>(q.StmtHandle()->CurrentStatement());
    return {q.RowsAffected(), statement != nullptr && statement->FoundBeforeDeleting};
  }
};

TEST_F(Delete, AllRowsGoThroughASecondComponent) {
  EXPECT_EQ(RunDelete("DELETE FROM t"), std::make_pair(4, false));
  EXPECT_TRUE(Select("SELECT * FROM t").empty());
}

TEST_F(Delete, AWhereViewHeldAsABitmapDeletesThroughTheSourceItself) {
  EXPECT_EQ(RunDelete("DELETE FROM t WHERE a >= 2 AND a <= 3"), std::make_pair(2, true));
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "4"}));
}

TEST_F(Delete, ARunAgainMeetsTheRowsAnotherConnectionAddedMeanwhile) {
  TVEXQuery& q = NewQuery("DELETE FROM t WHERE a >= 2 AND a <= 3");
  q.Prepare();
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  OpenHolder("t");
  for (const int32_t a : {3, 5, 2}) {
    Holder->Append();
    Holder->FieldByName("a")->SetAsInteger(a);
    Holder->Post();
  }
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "4", "5"}));
}

// A subquery may read the table being deleted from: those rows are all
// found first, so each is tested against the table as it was; the rows
// (1, 'a') ... (4, 'd') are deleted in table order. Without a subquery the
// rows go as they are found.
TEST_F(Delete, OnlyAConditionWithASubqueryFindsItsRowsFirst) {
  struct Case {
    const char* Sql;
    int32_t Deleted;
    bool FoundFirst;
  };
  const Case cases[] = {
      {"DELETE FROM t WHERE b <> 'b'", 3, false},
      {"DELETE FROM t WHERE b <> 'b' OR a = 2", 4, false},
      // Deleting 2 first would leave 3 without its predecessor.
      {"DELETE FROM t o WHERE EXISTS (SELECT * FROM t x WHERE x.a = o.a - 1)", 3, true},
      {"DELETE FROM t o WHERE o.a - 1 IN (SELECT x.a FROM t x)", 3, true},
      {"DELETE FROM t o WHERE o.a > (SELECT MIN(x.a) FROM t x WHERE x.b <> o.b)", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    Exec("DELETE FROM t; INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    EXPECT_EQ(RunFindingFirst(c.Sql), std::make_pair(c.Deleted, c.FoundFirst));
  }
}

TEST_F(Delete, AWhereOnAnAliasAndOnAnUnindexedColumn) {
  EXPECT_EQ(RunDelete("DELETE FROM t x WHERE x.b = 'c' OR x.a = 1").first, 2);
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"2", "4"}));
  EXPECT_EQ(RunDelete("DELETE FROM t WHERE b > 'x'").first, 0);
}

TEST_F(Delete, ParseErrors) {
  std::string message;
  // Without FROM the SELECT parser refuses it.
  EXPECT_EQ(CodeOfExec("DELETE t", &message), 30184) << message;
  EXPECT_THAT(message, HasSubstr("'FROM' expected, but 't' found at line 1, column 8"));
  // Tokens the SELECT leaves are refused, not dropped with their condition.
  EXPECT_EQ(CodeOfExec("DELETE FROM t WHERE a = 1 b = 2", &message), 30525) << message;
  EXPECT_THAT(message,
              HasSubstr("End of SQL command expected, but 'b' found at line 1, column 27"));
  EXPECT_EQ(Select("SELECT a FROM t").size(), 4u);
}

TEST_F(Delete, AnotherConnectionsReadLockStopsItAfterBoundedRounds) {
  OpenHolder("t");
  ASSERT_TRUE(HolderTakes(ltS));
  {
    testsupport::FakeClockScope clock;
    std::string message;
    EXPECT_EQ(CodeOfExec("DELETE FROM t", &message), 20223) << message;
    EXPECT_EQ(clock.Clock.SleepCount(), kWriteLockTries - 1u);
    EXPECT_EQ(clock.Clock.TickCount(), (kWriteLockTries - 1u) * uint64_t{kWriteLockPauseMs});
  }
  HolderGives(ltS);
  // No lock of the statement's is left.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  EXPECT_EQ(Select("SELECT a FROM t").size(), 4u);
}

TEST_F(Delete, AFailureCancelsTheBatchSoNoRowIsDeleted) {
  OpenHolder("t");
  Holder->First();
  Holder->Next();
  Holder->Edit();  // holds the record lock of a = 2
  {
    testsupport::FakeClockScope clock;
    EXPECT_THROW(Exec("DELETE FROM t"), EVEXEngineError);
  }
  Holder->Cancel();
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "2", "3", "4"}));
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
}

// A single-user file: a DELETE whose view the cursor's bitmap holds deletes
// on the cursor. Each statement's count and the rows left are checked
// against a model; after each step outside a transaction the file checker
// walks the file (records against the record-page index and count, both
// indexes against the records, every BLOB owned, no page leaked).
class DeleteAgainstModel : public DML {
 protected:
  struct Row {
    int32_t Room;
    std::string Name;
    bool Note;
  };
  using Model = std::map<int32_t, Row>;

  void SetUp() override {
    DML::SetUp();
    Database->Close();
    Database->SetMultiUser(false);
    Database->Open();
    Exec(
        "CREATE TABLE r (ID INTEGER NOT NULL, ROOM INTEGER, NAME VARCHAR(12), NOTE MEMO, "
        "PRIMARY KEY (ID), INDEX (ROOM))");
  }

  // Rows From..To that the model lacks; every seventh with a note longer
  // than a page, which takes BLOB pages of its own (a note left behind
  // leaves them leaked).
  void Fill(int32_t From, int32_t To) {
    std::string text;
    for (int32_t id = From; id <= To; ++id) {
      if (Rows.count(id) != 0) continue;
      const Row row{id % 17, "n" + std::to_string(id % 101), id % 7 == 0};
      std::string note = "NULL";
      if (row.Note) {
        note = "'";
        for (uint32_t i = 0; i < 6000; ++i)
          note += static_cast<char>('a' + (i * 7919u + static_cast<uint32_t>(id)) % 26u);
        note += "'";
      }
      text += (text.empty() ? "INSERT INTO r VALUES (" : ", (") + std::to_string(id) + ", " +
              std::to_string(row.Room) + ", '" + row.Name + "', " + note + ")";
      Rows[id] = row;
    }
    if (!text.empty()) Exec(text);
  }

  // Runs the DELETE and expects it to remove exactly the model's rows that
  // Goes picks.
  template <typename Pick>
  void Delete(const std::string& Text, Pick Goes) {
    SCOPED_TRACE(Text);
    int32_t expected = 0;
    for (auto it = Rows.begin(); it != Rows.end();) {
      if (Goes(it->first, it->second)) {
        it = Rows.erase(it);
        ++expected;
      } else {
        ++it;
      }
    }
    EXPECT_EQ(Exec(Text), expected);
  }

  void ExpectRowsOfModel() {
    vextest::Rows expected;
    vextest::Rows noted;
    for (const auto& [id, row] : Rows) {
      expected.push_back(std::to_string(id) + "|" + std::to_string(row.Room) + "|" + row.Name);
      if (row.Note) noted.push_back(std::to_string(id));
    }
    EXPECT_EQ(Select("SELECT ID, ROOM, NAME FROM r ORDER BY ID"), expected);
    EXPECT_EQ(Select("SELECT ID FROM r WHERE NOTE IS NOT NULL ORDER BY ID"), noted);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM r"), vextest::Rows{std::to_string(Rows.size())});
  }

  // The rows, then the whole file with the database closed.
  void ExpectSoundFile() {
    ExpectRowsOfModel();
    ExpectSoundNow();
  }

  // One random delete: a key range (now and then empty, reversed or past
  // the keys), a room through the second index, or a name without index.
  void RandomDelete(std::mt19937& Random) {
    const int32_t kind = std::uniform_int_distribution<int32_t>(0, 5)(Random);
    const int32_t a = std::uniform_int_distribution<int32_t>(-20, 1520)(Random);
    const int32_t width = std::uniform_int_distribution<int32_t>(-3, 400)(Random);
    const int32_t b = a + width;
    if (kind <= 2) {
      Delete("DELETE FROM r WHERE ID >= " + std::to_string(a) + " AND ID <= " + std::to_string(b),
             [&](int32_t Id, const Row&) { return Id >= a && Id <= b; });
    } else if (kind == 3) {
      const int32_t room = a % 17;
      Delete("DELETE FROM r WHERE ROOM = " + std::to_string(room),
             [&](int32_t, const Row& R) { return R.Room == room; });
    } else if (kind == 4) {
      const std::string name = "n" + std::to_string(std::abs(a) % 101);
      Delete("DELETE FROM r WHERE NAME = '" + name + "'",
             [&](int32_t, const Row& R) { return R.Name == name; });
    } else {
      Delete("DELETE FROM r WHERE ID > " + std::to_string(a) + " AND ROOM < 9",
             [&](int32_t Id, const Row& R) { return Id > a && R.Room < 9; });
    }
  }

  Model Rows;
};

TEST_F(DeleteAgainstModel, RandomRangesAndRefillsOutsideATransaction) {
  std::mt19937 random(20261212);
  Fill(1, 1500);
  for (int32_t step = 0; step < 24; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    RandomDelete(random);
    if (step % 3 == 2) {
      const int32_t from = std::uniform_int_distribution<int32_t>(1, 1200)(random);
      Fill(from, from + 300);
    }
    ExpectSoundFile();
  }
  // Everything, then an empty table, then rows again in the freed pages.
  Delete("DELETE FROM r WHERE ID >= -100", [](int32_t, const Row&) { return true; });
  ExpectSoundFile();
  Delete("DELETE FROM r WHERE ID >= 1 AND ID <= 1000", [](int32_t, const Row&) { return false; });
  Fill(1, 800);
  ExpectSoundFile();
}

TEST_F(DeleteAgainstModel, InATransactionCommittedAndRolledBack) {
  std::mt19937 random(7);
  Fill(1, 1500);
  for (const bool commit : {false, true, false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    const Model before = Rows;
    Database->StartTransaction();
    for (int32_t i = 0; i < 4; ++i) {
      RandomDelete(random);
      ExpectRowsOfModel();
    }
    Fill(200, 260);
    RandomDelete(random);
    if (commit) {
      Database->Commit(false);
    } else {
      Database->Rollback();
      Rows = before;
    }
    ExpectSoundFile();
  }
}

// Outside a transaction a table without BLOB fields loses a batch's index
// entries index by index in key order, then its records
// (TVEXDiskTableData::DeleteViewRecords); the twin runs the same work in
// storage order. Rows filled with their keys shuffled, so a key range lies
// on every record page; the tables' first index a primary key, or one that
// is not unique and holds each key many times. After each step the rows
// are those of the model, the count through the second index agrees, and
// now and then the file checker finds the file sound; both roads leave the
// same rows.
class DeleteInKeyOrder : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    Database->Close();
    Database->SetMultiUser(false);
    Database->Open();
  }
  void TearDown() override {
    TVEXDiskTableData::SetKeyOrderBatchRows(0);
    DML::TearDown();
  }

  // The ids 1..N in a shuffled order; each row's ROOM is id % 13.
  void Fill(int32_t N, std::mt19937& Random) {
    std::vector<int32_t> ids(static_cast<size_t>(N));
    for (int32_t i = 0; i < N; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::shuffle(ids.begin(), ids.end(), Random);
    for (size_t from = 0; from < ids.size(); from += 500) {
      std::string text;
      for (size_t i = from; i < std::min(ids.size(), from + 500); ++i) {
        const int32_t id = ids[i];
        text += (text.empty() ? "INSERT INTO k VALUES (" : ", (") + std::to_string(id) + ", " +
                std::to_string(id % 13) + ", 'n" + std::to_string(id % 101) + "')";
        Model[id] = id % 13;
      }
      Exec(text);
    }
  }

  // A random key range (now and then empty), a room, or a range with a
  // room.
  void RandomDelete(std::mt19937& Random) {
    const int32_t kind = std::uniform_int_distribution<int32_t>(0, 3)(Random);
    const int32_t a = std::uniform_int_distribution<int32_t>(-10, 3000)(Random);
    const int32_t b = a + std::uniform_int_distribution<int32_t>(-2, 800)(Random);
    const int32_t room = std::abs(a) % 13;
    std::string text;
    std::function<bool(int32_t, int32_t)> goes;
    if (kind <= 1) {
      text = "DELETE FROM k WHERE ID >= " + std::to_string(a) + " AND ID < " + std::to_string(b);
      goes = [&](int32_t Id, int32_t) { return Id >= a && Id < b; };
    } else if (kind == 2) {
      text = "DELETE FROM k WHERE ROOM = " + std::to_string(room);
      goes = [&](int32_t, int32_t Room) { return Room == room; };
    } else {
      text = "DELETE FROM k WHERE ID > " + std::to_string(a) + " AND ROOM < 6";
      goes = [&](int32_t Id, int32_t Room) { return Id > a && Room < 6; };
    }
    SCOPED_TRACE(text);
    int32_t expected = 0;
    for (auto it = Model.begin(); it != Model.end();) {
      if (goes(it->first, it->second)) {
        it = Model.erase(it);
        ++expected;
      } else {
        ++it;
      }
    }
    EXPECT_EQ(Exec(text), expected);
  }

  vextest::Rows ModelRows() const {
    vextest::Rows rows;
    for (const auto& [id, room] : Model)
      rows.push_back(std::to_string(id) + "|" + std::to_string(room));
    return rows;
  }
  vextest::Rows TableRows() { return Select("SELECT ID, ROOM FROM k ORDER BY ID"); }

  // The steps of one road; the rows it leaves.
  vextest::Rows Run(const char* Create) {
    Model.clear();
    Exec(Create);
    std::mt19937 random(20261213);
    Fill(3000, random);
    for (int32_t step = 0; step < 8; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      RandomDelete(random);
      EXPECT_EQ(TableRows(), ModelRows());
      EXPECT_EQ(Select("SELECT COUNT(*) FROM k WHERE ROOM = 4"),
                vextest::Rows{std::to_string(std::count_if(
                    Model.begin(), Model.end(), [](const auto& R) { return R.second == 4; }))});
      if (step % 4 == 3) ExpectSoundNow();
    }
    // Inside a transaction, rolled back and then committed.
    const std::map<int32_t, int32_t> before = Model;
    Database->StartTransaction();
    RandomDelete(random);
    RandomDelete(random);
    Database->Rollback();
    Model = before;
    EXPECT_EQ(TableRows(), ModelRows());
    Database->StartTransaction();
    RandomDelete(random);
    RandomDelete(random);
    Database->Commit(false);
    EXPECT_EQ(TableRows(), ModelRows());
    ExpectSoundNow();
    vextest::Rows left = TableRows();
    Exec("DROP TABLE k");
    return left;
  }

  std::map<int32_t, int32_t> Model;
};

TEST_F(DeleteInKeyOrder, RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem) {
  // Key order with the keys of one number column sorted as plain numbers
  // (each index's run deleted in one call, and a row at a time), the same
  // in batches of 97 rows rather than as many as the memory budget holds
  // (a range then spans several), key order with every key sorted the
  // general way, and page order; the third table's indexes sort a text and
  // a descending number.
  int64_t taken[3] = {};
  for (const char* create :
       {"CREATE TABLE k (ID INTEGER NOT NULL, ROOM INTEGER, NAME VARCHAR(8), PRIMARY KEY (ID), "
        "INDEX (ROOM))",
        "CREATE TABLE k (ID INTEGER, ROOM INTEGER, NAME VARCHAR(8), INDEX (ROOM), INDEX (ID))",
        "CREATE TABLE k (ID INTEGER, ROOM INTEGER, NAME VARCHAR(8), INDEX (NAME), "
        "INDEX (ROOM DESC), INDEX (ID DESC))"}) {
    SCOPED_TRACE(create);
    const auto run = [&](bool KeyOrder, bool PlainSort, bool RunsByLeaf) {
      const rtl::FastPathScope ways[3] = {{fastpath::DeleteInKeyOrder, KeyOrder},
                                          {fastpath::PlainKeySort, PlainSort},
                                          {fastpath::RunsByLeaf, RunsByLeaf}};
      const vextest::Rows rows = Run(create);
      for (int k = 0; k < 3; ++k) taken[k] += ways[k].Taken();
      return rows;
    };
    const vextest::Rows plainSort = run(true, true, true);
    const vextest::Rows rowByRow = run(true, true, false);
    TVEXDiskTableData::SetKeyOrderBatchRows(97);
    const vextest::Rows smallBatches = run(true, true, true);
    TVEXDiskTableData::SetKeyOrderBatchRows(0);
    const vextest::Rows generalSort = run(true, false, true);
    const vextest::Rows pageOrder = run(false, false, true);
    EXPECT_EQ(plainSort, pageOrder);
    EXPECT_EQ(rowByRow, pageOrder);
    EXPECT_EQ(smallBatches, pageOrder);
    EXPECT_EQ(generalSort, pageOrder);
  }
  for (const int64_t times : taken) EXPECT_GT(times, 0) << "a fast path of the twins never taken";
}

}  // namespace
