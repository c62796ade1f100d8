// A prepared point look-up run again and again: each execution opens its
// table afresh, so it must meet the table as it is then (changed by its own
// session or by another connection), and between executions it must hold
// nothing that keeps another connection from restructuring or dropping it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/sql/dml/DMLFixture.h"
#include "support/NativeError.h"

namespace {

using namespace vex;
using testsupport::CodeOf;
using vextest::DML;

class PreparedLookup : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    Exec("CREATE TABLE k (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))");
    Exec("INSERT INTO k VALUES (1, 'one'), (2, 'two'), (3, NULL)");
    Look = &NewQuery("SELECT b FROM k WHERE a = :id");
    Look->Prepare();
  }
  // The record count and the one field ("-" for null), or the error code.
  std::string Find(int32_t Key) {
    std::string got;
    const int32_t code = CodeOf([&] {
      Look->ParamByName("id")->SetAsInteger(Key);
      Look->Open();
      got = std::to_string(Look->RecordCount());
      if (!Look->Eof())
        got += Look->Fields()[0]->IsNull() ? "|-" : "|" + Look->Fields()[0]->AsString();
      Look->Close();
    });
    return code == 0 ? got : "error " + std::to_string(code);
  }
  TVEXQuery* Look = nullptr;
};

TEST_F(PreparedLookup, EachExecutionMeetsTheTableAsItsOwnSessionLeftIt) {
  EXPECT_EQ(Find(1), "1|one");
  EXPECT_EQ(Find(3), "1|-");
  EXPECT_EQ(Find(4), "0");
  Exec("UPDATE k SET b = 'uno' WHERE a = 1");
  EXPECT_EQ(Find(1), "1|uno");
  // The column goes and comes back empty: the definitions are read again.
  Exec("ALTER TABLE k DROP COLUMN b");
  EXPECT_EQ(Find(1).rfind("error ", 0), 0u);
  Exec("ALTER TABLE k ADD (b VARCHAR(10))");
  EXPECT_EQ(Find(1), "1|-");
  Exec("UPDATE k SET b = 'eins' WHERE a = 1");
  EXPECT_EQ(Find(1), "1|eins");
  Exec("DELETE FROM k WHERE a = 1");
  EXPECT_EQ(Find(1), "0");
}

// Equal keys through an index of one column: a unique key's look-up is its
// one row, a repeated key's is every row with that key (in the order they were
// stored), each execution after the rows changed as a fresh query sees them.
TEST_F(PreparedLookup, EqualKeysGiveEveryMatchingRowWhetherTheIndexIsUniqueOrNot) {
  Exec("CREATE TABLE r (a INTEGER NOT NULL, c INTEGER, PRIMARY KEY (a))");
  Exec("CREATE INDEX rc ON r (c)");
  Exec("INSERT INTO r VALUES (1, 10), (2, 20), (3, 10), (4, 30), (5, 10)");
  // Enough other rows that a look-up of c goes through its index rather than
  // reading the table.
  {
    TVEXQuery& fill = NewQuery("INSERT INTO r VALUES (:a, :c)");
    fill.Prepare();
    for (int32_t a = 100; a < 3000; ++a) {
      fill.ParamByName("a")->SetAsInteger(a);
      fill.ParamByName("c")->SetAsInteger(1000 + a);
      fill.ExecSQL();
    }
    fill.UnPrepare();
  }
  TVEXQuery& byA = NewQuery("SELECT a FROM r WHERE a = :k");
  TVEXQuery& byC = NewQuery("SELECT a FROM r WHERE c = :k");
  byA.Prepare();
  byC.Prepare();
  const auto keys = [](TVEXQuery& Q, int32_t K) {
    Q.ParamByName("k")->SetAsInteger(K);
    Q.Open();
    std::string got;
    for (; !Q.Eof(); Q.Next()) got += std::to_string(Q.Fields()[0]->AsInteger()) + " ";
    Q.Close();
    return got;
  };
  EXPECT_EQ(keys(byA, 3), "3 ");
  EXPECT_EQ(keys(byA, 6), "");
  EXPECT_EQ(keys(byC, 10), "1 3 5 ");
  EXPECT_EQ(keys(byC, 20), "2 ");
  Exec("DELETE FROM r WHERE a = 3");
  Exec("UPDATE r SET a = 6, c = 20 WHERE a = 5");
  EXPECT_EQ(keys(byA, 3), "");
  EXPECT_EQ(keys(byA, 6), "6 ");
  EXPECT_EQ(keys(byC, 10), "1 ");
  EXPECT_EQ(keys(byC, 20), "2 6 ");
  byA.UnPrepare();
  byC.UnPrepare();
}

TEST_F(PreparedLookup, AnIdleLookupKeepsNoOtherConnectionFromItsTableAndSeesWhatItDid) {
  EXPECT_EQ(Find(2), "1|two");
  OpenHolder("k");
  // Nothing of the closed query holds the table.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  Holder.reset();
  OtherExec("UPDATE k SET b = 'zwei' WHERE a = 2");
  EXPECT_EQ(Find(2), "1|zwei");
  OtherExec("ALTER TABLE k ADD (c INTEGER)");
  EXPECT_EQ(Find(2), "1|zwei");
  OtherExec("DROP TABLE k");
  EXPECT_EQ(Find(2).rfind("error ", 0), 0u);
  // The same name again, another layout: the key is now the second column,
  // and its index a descending one.
  OtherExec("CREATE TABLE k (b VARCHAR(10), a INTEGER NOT NULL)");
  OtherExec("CREATE UNIQUE INDEX kd ON k (a DESC)");
  OtherExec("INSERT INTO k VALUES ('deux', 2), ('trois', 3)");
  EXPECT_EQ(Find(2), "1|deux");
  EXPECT_EQ(Find(3), "1|trois");
  EXPECT_EQ(Find(1), "0");
  OtherExec("RENAME TABLE k TO k2");
  EXPECT_EQ(Find(2).rfind("error ", 0), 0u);
  OtherExec("RENAME TABLE k2 TO k");
  EXPECT_EQ(Find(3), "1|trois");
}

TEST_F(PreparedLookup, AllColumnsOfTheLookupFollowAnotherConnectionsChangesToTheLayout) {
  TVEXQuery& all = NewQuery("SELECT * FROM k WHERE a = :id");
  all.Prepare();
  // The names of the result's columns and the row's values ("-" for null).
  const auto row = [&](int32_t Key) {
    all.ParamByName("id")->SetAsInteger(Key);
    all.Open();
    std::string got;
    for (int32_t i = 0; i < all.FieldCount(); ++i) {
      db::TField& f = *all.Fields()[i];
      got += (i > 0 ? " " : "") + f.FieldName() + "=" + (f.IsNull() ? "-" : f.AsString());
    }
    all.Close();
    return got;
  };
  EXPECT_EQ(row(1), "a=1 b=one");
  // The second connection, with nothing of it holding the table.
  OpenHolder("k");
  Holder.reset();
  OtherExec("ALTER TABLE k ADD (c INTEGER)");
  OtherExec("UPDATE k SET c = 7 WHERE a = 1");
  EXPECT_EQ(row(1), "a=1 b=one c=7");
  OtherExec("ALTER TABLE k DROP COLUMN b");
  EXPECT_EQ(row(1), "a=1 c=7");
  // The same layout under other names, and the column order turned round.
  OtherExec("DROP TABLE k");
  OtherExec("CREATE TABLE k (c INTEGER, a INTEGER NOT NULL)");
  OtherExec("INSERT INTO k VALUES (8, 1)");
  EXPECT_EQ(row(1), "c=8 a=1");
  all.UnPrepare();
}

// A look-up's columns are its table's columns at their places, under the
// names the query gives them: aliases that swap two columns' names or take
// the name of a column not selected, in a table without and with a MEMO
// column, and after an order or DISTINCT. Each prepared query runs twice, for
// two keys, every row's names and values.
TEST_F(PreparedLookup, EachColumnShowsItsOwnValuesUnderTheNameTheQueryGivesIt) {
  Exec("CREATE TABLE p (a INTEGER NOT NULL, b VARCHAR(10), c INTEGER, PRIMARY KEY (a))");
  Exec("INSERT INTO p VALUES (1, 'one', 10), (2, 'two', 20), (3, 'three', 30)");
  Exec("CREATE TABLE q (a INTEGER NOT NULL, b VARCHAR(10), t MEMO, c INTEGER, PRIMARY KEY (a))");
  Exec(
      "INSERT INTO q VALUES (1, 'one', 'first', 10), (2, 'two', 'second', 20), "
      "(3, 'three', 'third', 30)");
  const struct {
    const char* Text;
    const char* Key1;
    const char* Key2;
  } cases[] = {
      {"SELECT c, b FROM p WHERE a = :id", "c=10 b=one", "c=20 b=two"},
      {"SELECT b AS c, c AS b FROM p WHERE a = :id", "c=one b=10", "c=two b=20"},
      {"SELECT c AS a FROM p WHERE a = :id", "a=10", "a=20"},
      {"SELECT c AS b FROM p WHERE a >= :id", "b=10;b=20;b=30", "b=20;b=30"},
      {"SELECT c AS b FROM p WHERE a >= :id ORDER BY c DESC", "b=30;b=20;b=10", "b=30;b=20"},
      {"SELECT DISTINCT c AS a FROM p WHERE a >= :id", "a=10;a=20;a=30", "a=20;a=30"},
      {"SELECT t, c FROM q WHERE a = :id", "t=first c=10", "t=second c=20"},
      {"SELECT b AS t, t AS b FROM q WHERE a = :id", "t=one b=first", "t=two b=second"},
      {"SELECT c AS t, t AS a FROM q WHERE a >= :id", "t=10 a=first;t=20 a=second;t=30 a=third",
       "t=20 a=second;t=30 a=third"},
  };
  for (const auto& c : cases) {
    TVEXQuery& q = NewQuery(c.Text);
    q.Prepare();
    const auto rows = [&](int32_t Key) {
      q.ParamByName("id")->SetAsInteger(Key);
      q.Open();
      std::string got;
      for (; !q.Eof(); q.Next()) {
        if (!got.empty()) got += ";";
        for (int32_t i = 0; i < q.FieldCount(); ++i) {
          db::TField& f = *q.Fields()[i];
          got += (i > 0 ? " " : "") + f.FieldName() + "=" + (f.IsNull() ? "-" : f.AsString());
        }
      }
      q.Close();
      return got;
    };
    EXPECT_EQ(rows(1), c.Key1) << c.Text;
    EXPECT_EQ(rows(2), c.Key2) << c.Text;
    q.UnPrepare();
  }
}

}  // namespace
