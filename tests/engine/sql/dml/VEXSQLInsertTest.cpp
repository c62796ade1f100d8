// INSERT through the query component: VALUES rows by position and by name,
// parameters, INSERT ... SELECT (a table into itself included), the parse
// errors, the write lock of INSERT ... SELECT, rows stored with and without
// the table component's insert and post alike, a prepared INSERT against a
// model of the table, and AssignVariantToField per field type.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "components/VEXEngineError.h"
#include "engine/sql/dml/DMLFixture.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/DateTime.h"
#include "rtl/Exception.h"
#include "rtl/NumberText.h"
#include "sql/dml/VEXDMLCommand.h"
#include "sql/dml/VEXSQLInsert.h"
#include "sql/expression/VEXExpression.h"
#include "support/FakeClock.h"

namespace {

using namespace vex;
using testing::HasSubstr;
using testsupport::CodeOf;
using vextest::DML;
using vextest::Rows;

class Insert : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    Exec("CREATE TABLE t (a INTEGER, b VARCHAR(10))");
  }
};

TEST_F(Insert, ValuesRowsGoByPositionOrByTheColumnListAndCount) {
  EXPECT_EQ(Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')"), 2);
  EXPECT_EQ(Exec("INSERT INTO t (b, a) VALUES ('x', 3)"), 1);
  // An empty text is stored as null; a column left out of the list is null.
  EXPECT_EQ(Exec("INSERT INTO t (a, b) VALUES (4, ''); INSERT INTO t (a) VALUES (5)"), 2);
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"), (Rows{"1|a", "2|b", "3|x", "4|-", "5|-"}));
}

TEST_F(Insert, ParametersGiveValuesAndTheTableName) {
  TVEXQuery& q = NewQuery("INSERT INTO :tab (a, b) VALUES (:n, :s), (:n + 1, 'k')");
  q.ParamByName("tab")->SetAsString("t");
  q.ParamByName("n")->SetAsInteger(7);
  q.ParamByName("s")->SetAsString("seven");
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"), (Rows{"7|seven", "8|k"}));
}

// A BLOB parameter of ExecSQL is shared with the statement, not copied (the
// processor's list, its token and its constant point at the parameter's own
// bytes); one of Open is copied once. Both store and show the bytes given,
// run after run of a prepared statement and of a new one each time, also
// when the parameter's earlier bytes are gone (ASan sees a stale read). Each
// value is read back twice: from a query's result, whose reader reads the
// result's stored bytes where they lie, and from the table itself (a live
// result), whose reader takes them from the table's pages; stored plain and
// compressed.
TEST_F(Insert, BlobParametersStoreTheirBytesWhetherSharedOrCopied) {
  std::string large((3 << 20) / 2, '\0');
  std::mt19937 random(5);
  for (char& c : large) c = static_cast<char>(random() % 7);
  const std::vector<std::string> values = {"abc", std::string("z\0y\0", 4), large, "", "last"};
  const char* const columns[] = {"d BLOB",
                                 "d BLOB BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 3"};
  for (const char* column : columns) {
    SCOPED_TRACE(column);
    Exec("DROP TABLE IF EXISTS bl");
    Exec(std::string("CREATE TABLE bl (id INTEGER, ") + column + ")");
    TVEXQuery& prepared = NewQuery("INSERT INTO bl (id, d) VALUES (:id, :d)");
    prepared.Prepare();
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i);
      prepared.ParamByName("id")->SetAsInteger(static_cast<int32_t>(i));
      prepared.ParamByName("d")->SetAsBlob(values[i]);
      prepared.ExecSQL();
      // The bytes the run saw are freed before the next run.
      prepared.ParamByName("d")->SetAsBlob("gone");
      TVEXQuery& once = NewQuery("INSERT INTO bl (id, d) VALUES (:id, :d)");
      once.ParamByName("id")->SetAsInteger(static_cast<int32_t>(100 + i));
      once.ParamByName("d")->SetAsBlob(values[i]);
      once.ExecSQL();
    }
    prepared.UnPrepare();
    TVEXQuery& update = NewQuery("UPDATE bl SET d = :d WHERE id = :id");
    update.ParamByName("id")->SetAsInteger(0);
    update.ParamByName("d")->SetAsBlob(large);
    update.ExecSQL();
    TVEXQuery& copied = NewQuery("SELECT d FROM bl WHERE id = :id");
    TVEXQuery& live = NewQuery("SELECT d FROM bl WHERE id = :id");
    live.SetRequestLive(true);
    const auto stored = [&](TVEXQuery& Read, int32_t Id) {
      Read.ParamByName("id")->SetAsInteger(Id);
      Read.Open();
      std::string bytes = Read.Eof() ? "none" : Read.Fields()[0]->AsString();
      Read.Close();
      return bytes;
    };
    for (TVEXQuery* read : {&copied, &live}) {
      EXPECT_TRUE(stored(*read, 0) == large);
      for (size_t i = 1; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(stored(*read, static_cast<int32_t>(i)) == values[i]);
        EXPECT_TRUE(stored(*read, static_cast<int32_t>(100 + i)) == values[i]);
      }
    }
  }
  // Copied for Open: the result keeps the value it was opened with when the
  // parameter is set anew while it is open.
  TVEXQuery& shown = NewQuery("SELECT id FROM bl WHERE id = :id AND :d IS NOT NULL");
  shown.ParamByName("id")->SetAsInteger(3);
  shown.ParamByName("d")->SetAsBlob(large);
  shown.Open();
  shown.ParamByName("d")->SetAsBlob("x");
  ASSERT_FALSE(shown.Eof());
  EXPECT_EQ(shown.Fields()[0]->AsInteger(), 3);
  shown.Close();
}

// An INSERT's BLOB on a plain column is bound: the record refers to the
// statement's bytes until the post writes the pages from them. Its twin, the
// stream road, is the same value written by an UPDATE (and by any column
// with compression): both must store the same bytes, around the sizes where
// the value changes layout (shared page, its own pages, a page list that
// fills its last page). A row whose post fails (a repeated key) leaves
// nothing bound behind: the parameter's bytes change afterwards, the next
// rows store their own, and the table closes with no entry left (20150).
TEST_F(Insert, ABoundBlobStoresWhatTheStreamRoadStores) {
  Exec("CREATE TABLE bb (id INTEGER NOT NULL, d BLOB, PRIMARY KEY (id))");
  std::mt19937 random(11);
  const auto bytes = [&](size_t Size) {
    std::string value(Size, '\0');
    for (char& c : value) c = static_cast<char>(random());
    return value;
  };
  TVEXQuery& insert = NewQuery("INSERT INTO bb (id, d) VALUES (:id, :d)");
  insert.Prepare();
  TVEXQuery& update = NewQuery("UPDATE bb SET d = :d WHERE id = :id");
  TVEXQuery& read = NewQuery("SELECT d FROM bb WHERE id = :id");
  const auto stored = [&](int32_t Id) {
    read.ParamByName("id")->SetAsInteger(Id);
    read.Open();
    std::string value = read.Eof() ? "none" : read.Fields()[0]->AsString();
    read.Close();
    return value;
  };
  int32_t id = 0;
  for (const size_t size : {size_t{1}, size_t{3000}, size_t{4096}, size_t{4100}, size_t{40000},
                            size_t{(1 << 20) + 7}}) {
    SCOPED_TRACE(size);
    const std::string value = bytes(size);
    insert.ParamByName("id")->SetAsInteger(++id);
    insert.ParamByName("d")->SetAsBlob(value);
    insert.ExecSQL();
    insert.ParamByName("id")->SetAsInteger(++id);
    insert.ParamByName("d")->SetAsBlob("other");
    insert.ExecSQL();
    update.ParamByName("id")->SetAsInteger(id);
    update.ParamByName("d")->SetAsBlob(value);
    update.ExecSQL();
    EXPECT_TRUE(stored(id - 1) == value);
    EXPECT_TRUE(stored(id) == value);
  }
  const std::string kept = bytes(50000);
  insert.ParamByName("id")->SetAsInteger(1);
  insert.ParamByName("d")->SetAsBlob(kept);
  EXPECT_THROW(insert.ExecSQL(), EVEXEngineError);
  insert.ParamByName("d")->SetAsBlob(std::string(50000, 'x'));
  insert.ParamByName("id")->SetAsInteger(++id);
  insert.ExecSQL();
  EXPECT_TRUE(stored(id) == std::string(50000, 'x'));
  EXPECT_EQ(stored(1).size(), 1u);
  insert.UnPrepare();
  EXPECT_NO_THROW(Exec("DROP TABLE bb"));
}

TEST_F(Insert, SelectedRowsAreCopiedFirstSoATableDoublesIntoItself) {
  Exec("INSERT INTO t VALUES (1, 'a'), (2, 'b')");
  EXPECT_EQ(Exec("INSERT INTO t SELECT * FROM t"), 2);
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a, b"), (Rows{"1|a", "1|a", "2|b", "2|b"}));
  // A column list maps the SELECT's columns in order; the parenthesised form
  // is the same.
  Exec("CREATE TABLE u (x VARCHAR(10), y INTEGER)");
  EXPECT_EQ(Exec("INSERT INTO u (y, x) SELECT a + 10, b FROM t WHERE a = 1"), 2);
  EXPECT_EQ(Exec("INSERT INTO u (y, x) (SELECT a, 'z' FROM t WHERE a = 2)"), 2);
  EXPECT_EQ(Select("SELECT x, y FROM u ORDER BY y"), (Rows{"z|2", "z|2", "a|11", "a|11"}));
}

TEST_F(Insert, ASelectWithMoreColumnsThanTheListOrTableIsAListIndexError) {
  Exec("INSERT INTO t VALUES (1, 'a')");
  EXPECT_THROW(Exec("INSERT INTO t (a) SELECT a, b FROM t"), rtl::EListError);
  EXPECT_THROW(Exec("INSERT INTO t SELECT a, b, a FROM t"), rtl::EListError);
  // The batch of the failed statement was cancelled.
  EXPECT_EQ(Select("SELECT a, b FROM t"), (Rows{"1|a"}));
}

TEST_F(Insert, AFailingRowKeepsTheRowsPostedBeforeIt) {
  Exec("CREATE TABLE k (a INTEGER PRIMARY KEY)");
  EXPECT_THROW(Exec("INSERT INTO k VALUES (1), (2), (1), (3)"), EVEXEngineError);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1", "2"}));
}

TEST_F(Insert, ParseErrorsNameTheTokenAndItsPlace) {
  struct Case {
    const char* Sql;
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      {"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
      {"INSERT t VALUES (1)", 30206, "Token 'INTO' expected, but 't' found at line 1, column 8"},
      {"INSERT INTO (a) VALUES (1)", 30207, "Table name expected, but '(' found"},
      {"INSERT INTO MEMORY", 30208, "Table name expected"},
      {"INSERT INTO t", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {"INSERT INTO db.(a)", 30493, "Table name expected, but '(' found"},
      {"INSERT INTO t PASSWORD x VALUES (1)", 30210, "Quoted password expected"},
      {"INSERT INTO t PASSWORD 'x'", 30211, "Unexpected end of SQL command"},
      {"INSERT INTO t (1) VALUES (1)", 2156, "Field name expected, but '1' found"},
      {"INSERT INTO t (a b) VALUES (1)", 30212, "')' or ',' symbol expected, but 'b' found"},
      {"INSERT INTO t WHERE", 30213, "Unexpected end of SQL command found at line 1, column 15"},
      {"INSERT INTO t VALUES 1", 30214, "'(' symbol expected, but '1' found"},
      {"INSERT INTO t VALUES (,)", 30357, "Error parsing parameter ',' at line 1, column 23"},
      {"INSERT INTO t (a) VALUES (1, 2)", 20259,
       "Number of field names does not equal the number of field values: 1 <> 2. Found at line "
       "1, column 26"},
      {"INSERT INTO t (SELECT a FROM t ORDER BY a x)", 20256,
       "Missing symbol ')' at line 1, column 43"},
      // Faults mended: a later row is checked against the list as the first
      // one is; a value followed by something else than "," or ")"; tokens
      // after the rows or the SELECT; a column list followed by nothing.
      {"INSERT INTO t (a) VALUES (1), (2, 3)", 20259, "1 <> 2. Found at line 1, column 31"},
      {"INSERT INTO t VALUES (1 2 3)", 30520, "')' or ',' symbol expected, but '2' found"},
      {"INSERT INTO t VALUES (1), (2) (3)", 30521,
       "End of SQL command expected, but '(' found at line 1, column 31"},
      {"INSERT INTO t VALUES (1), 2", 30214, "'(' symbol expected, but '2' found"},
      {"INSERT INTO t SELECT a FROM t x y", 30521, "End of SQL command expected, but 'y' found"},
      {"INSERT INTO t (a, b)", 30213, "Unexpected end of SQL command found at line 1, column 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string message;
    EXPECT_EQ(CodeOfExec(c.Sql, &message), c.Code) << message;
    EXPECT_THAT(message, HasSubstr(c.Text));
  }
  EXPECT_TRUE(Select("SELECT * FROM t").empty());
}

TEST_F(Insert, AValueThatYieldsNothingNamesTheColumnAndItsType) {
  // No parsed value yields nothing; an expression without a tree stands in.
  TVEXQuery& q = NewQuery("INSERT INTO t (b, a) VALUES ('x', 1)");
  q.Prepare();
  TVEXLexer lexer(u"INSERT INTO t (b, a) VALUES ('x', 1)", nullptr, false);
  lexer.GetNextCommand();
  TVEXSQLInsert insert(lexer, &q);
  insert.Parse();
  insert.FieldValues[0][1] = std::make_unique<TVEXExpression>();
  bool readOnly = false;
  std::string message;
  EXPECT_EQ(CodeOf([&] { insert.ExecSQL(&q, true, false, readOnly, nullptr, nullptr); }, &message),
            30356);
  EXPECT_THAT(message, HasSubstr("Parameter Value undefined (FieldName='a', Type='INTEGER')"));
  EXPECT_TRUE(Select("SELECT * FROM t").empty());
}

TEST_F(Insert, InsertSelectWaitsBoundedForTheWriteLockOfAnotherConnection) {
  Exec("CREATE TABLE u (a INTEGER, b VARCHAR(10)); INSERT INTO u VALUES (1, 'a')");
  OpenHolder("t");
  // A reader's shared lock keeps writers out.
  ASSERT_TRUE(HolderTakes(ltS));
  {
    testsupport::FakeClockScope clock;
    std::string message;
    EXPECT_EQ(CodeOfExec("INSERT INTO t SELECT * FROM u", &message), 20224) << message;
    // The lock manager spreads its pauses over half to all of the delay.
    EXPECT_GE(clock.Clock.SleepCount(), kWriteLockTries - 1u);
    EXPECT_LE(clock.Clock.SleepCount(), uint64_t{kWriteLockTries});
    EXPECT_GE(clock.Clock.TickCount(), (kWriteLockTries - 1) * uint64_t{kWriteLockPauseMs / 2});
  }
  HolderGives(ltS);
  // Nothing of the statement's is left: the other connection locks
  // exclusively, and the statement runs once the table is free.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  EXPECT_EQ(Exec("INSERT INTO t SELECT * FROM u"), 1);
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
}

// ---- a prepared INSERT inside a transaction keeps its table open

class KeptInsert : public Insert {
 protected:
  void SetUp() override {
    Insert::SetUp();
    Exec("CREATE TABLE k (a INTEGER NOT NULL, b VARCHAR(10), PRIMARY KEY (a))");
    Put = &NewQuery("INSERT INTO k (a, b) VALUES (:n, 'x')");
    Put->Prepare();
  }
  int32_t PutRow(int32_t n) {
    Put->ParamByName("n")->SetAsInteger(n);
    Put->ExecSQL();
    return Put->RowsAffected();
  }
  TVEXQuery* Put = nullptr;
};

TEST_F(KeptInsert, TheTableIsLetGoAtCommitAndRollbackAndSeesOtherConnectionsAfterwards) {
  OpenHolder("k");
  Database->StartTransaction();
  EXPECT_EQ(PutRow(1), 1);
  EXPECT_EQ(PutRow(2), 1);
  // The transaction's write lock keeps another connection out meanwhile.
  EXPECT_FALSE(HolderTakes(ltX));
  Database->Commit(false);
  // Nothing of the statement's is left open after the commit.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  // Another connection's committed row is there for the next transaction.
  Holder->Insert();
  Holder->FieldByName("a")->SetAsInteger(3);
  Holder->Post();
  Database->StartTransaction();
  EXPECT_EQ(PutRow(4), 1);
  EXPECT_ANY_THROW(PutRow(3));
  EXPECT_EQ(PutRow(5), 1);
  Database->Rollback();
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1", "2", "3"}));
  EXPECT_EQ(PutRow(6), 1);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1", "2", "3", "6"}));
}

TEST_F(KeptInsert, TheSessionsExclusiveOpenFindsTheTableFreeAndADroppedTableIsGone) {
  Database->StartTransaction();
  EXPECT_EQ(PutRow(1), 1);
  {
    TVEXTable alone(nullptr);
    alone.SetDatabaseName("Hotel");
    alone.SetTableName("k");
    alone.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { alone.Open(); }), 0);
    EXPECT_EQ(alone.RecordCount(), 1);
  }
  EXPECT_EQ(PutRow(2), 1);
  // DDL waits for the end of the transaction, kept table or not.
  EXPECT_EQ(CodeOfExec("DROP TABLE k"), 30250);
  Database->Commit(false);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1", "2"}));

  Database->StartTransaction();
  EXPECT_EQ(PutRow(3), 1);
  Database->Commit(false);
  std::string message;
  EXPECT_EQ(CodeOfExec("DROP TABLE k", &message), 0) << message;
  Database->StartTransaction();
  EXPECT_ANY_THROW(PutRow(4));
  Database->Rollback();
  Exec("CREATE TABLE k (a INTEGER NOT NULL, c INTEGER, b VARCHAR(10), PRIMARY KEY (a))");
  Database->StartTransaction();
  EXPECT_EQ(PutRow(5), 1);
  Database->Commit(false);
  EXPECT_EQ(Select("SELECT a, c, b FROM k"), (Rows{"5|-|x"}));
}

// The kept table's columns are found again for a table made anew between
// transactions with the listed columns in other places and of other kinds.
TEST_F(KeptInsert, TheValuesFollowTheColumnsOfATableMadeAgain) {
  Database->StartTransaction();
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(PutRow(n), 1);
  Database->Commit(false);
  Exec("DROP TABLE k");
  Exec("CREATE TABLE k (c DATE, b VARCHAR(3), x FLOAT, a INTEGER NOT NULL, PRIMARY KEY (a))");
  Database->StartTransaction();
  for (int32_t n = 4; n <= 6; ++n) EXPECT_EQ(PutRow(n), 1);
  Database->Commit(false);
  EXPECT_EQ(Select("SELECT a, b, c, x FROM k ORDER BY a"), (Rows{"4|x|-|-", "5|x|-|-", "6|x|-|-"}));
}

TEST_F(KeptInsert, OtherStatementsOfTheTransactionMayChangeTheRowsUnderTheKeptTable) {
  Database->StartTransaction();
  EXPECT_EQ(PutRow(1), 1);
  EXPECT_EQ(Exec("DELETE FROM k WHERE a = 1"), 1);
  EXPECT_EQ(PutRow(2), 1);
  EXPECT_EQ(Exec("UPDATE k SET b = 'y' WHERE a = 2"), 1);
  EXPECT_EQ(PutRow(3), 1);
  EXPECT_ANY_THROW(PutRow(2));
  EXPECT_EQ(PutRow(4), 1);
  Database->Commit(false);
  EXPECT_EQ(Select("SELECT a, b FROM k ORDER BY a"), (Rows{"2|y", "3|x", "4|x"}));
}

// A prepared query set to the in-memory database between two executions of
// one transaction writes there (or fails there), never into the disk table
// it kept; its session name set again changes nothing of that.
TEST_F(KeptInsert, AQueryMovedElsewhereBetweenExecutionsWritesWhereItNowPoints) {
  Database->StartTransaction();
  EXPECT_EQ(PutRow(1), 1);
  Put->SetInMemory(true);
  EXPECT_NE(CodeOf([&] { PutRow(2); }), 0);
  TVEXQuery& make = NewQuery("CREATE TABLE k (a INTEGER NOT NULL, b VARCHAR(10))");
  make.SetInMemory(true);
  make.ExecSQL();
  EXPECT_EQ(PutRow(3), 1);
  Put->SetSessionName(Put->SessionName());
  EXPECT_EQ(PutRow(4), 1);
  TVEXQuery& read = NewQuery("SELECT a FROM k ORDER BY a");
  read.SetInMemory(true);
  read.Open();
  EXPECT_EQ(vextest::RowsOf(read), (Rows{"3", "4"}));
  Database->Commit(false);
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"1"}));
}

TEST_F(KeptInsert, AQueryOutlivingItsClosedDatabaseLetsGoCleanly) {
  Database->StartTransaction();
  EXPECT_EQ(PutRow(1), 1);
  Database->Rollback();
  Database->StartTransaction();
  EXPECT_EQ(PutRow(2), 1);
  Database->Commit(false);
  Database->StartTransaction();
  EXPECT_EQ(PutRow(3), 1);
  Database->Close();
  Queries.clear();
  Database->Open();
  EXPECT_EQ(Select("SELECT a FROM k ORDER BY a"), (Rows{"2"}));
}

// ---- a prepared INSERT runs again from its parsed statement

TEST_F(Insert, APreparedInsertTakesEachExecutionsValuesAsAFreshParseWould) {
  TVEXQuery& q = NewQuery("INSERT INTO t (a, b) VALUES (:n, :s), (7, :s)");
  q.Prepare();
  // Each step sets the parameters and runs the prepared text once: values
  // of the same types, a null (its constant as parsed), a type that parses
  // to another literal (a text into the integer column), and back.
  struct Step {
    const char* what;
    std::function<void(db::TParam& n, db::TParam& s)> set;
  };
  const std::vector<Step> steps = {
      {"integer", [](auto& n, auto& s) { n.SetAsInteger(1), s.SetAsString("one"); }},
      {"integer again", [](auto& n, auto& s) { n.SetAsInteger(2), s.SetAsString("two"); }},
      {"null", [](auto& n, auto& s) { n.Clear(), s.SetAsString("none"); }},
      {"text", [](auto& n, auto& s) { n.SetAsString("3"), s.SetAsString("three"); }},
      {"null text", [](auto& n, auto& s) { n.SetAsInteger(4), s.Clear(); }},
      {"integer at last", [](auto& n, auto& s) { n.SetAsInteger(5), s.SetAsString("five"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.set(*q.ParamByName("n"), *q.ParamByName("s"));
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 2);
  }
  EXPECT_EQ(Select("SELECT a, b FROM t WHERE a <> 7 OR a IS NULL ORDER BY b"),
            (Rows{"4|-", "5|five", "-|none", "1|one", "3|three", "2|two"}));
  EXPECT_EQ(Select("SELECT b FROM t WHERE a = 7 ORDER BY b"),
            (Rows{"-", "five", "none", "one", "three", "two"}));
}

// The prepared text's parameter values are refilled in place between
// executions: a value of another kind each time must land as a query made
// afresh for that one execution puts it.
TEST_F(Insert, APreparedInsertTakesValuesOfChangingKindsAsAFreshQueryDoes) {
  Exec("CREATE TABLE w (k INTEGER, v VARCHAR(40))");
  Exec("CREATE TABLE fresh (k INTEGER, v VARCHAR(40))");
  const auto textFor = [](const std::string& table) {
    return "INSERT INTO " + table + " (k, v) VALUES (:k, :v)";
  };
  TVEXQuery& prepared = NewQuery(textFor("w"));
  prepared.Prepare();
  const std::vector<std::function<void(db::TParam&)>> kinds = {
      [](db::TParam& v) { v.SetAsInteger(12); },
      [](db::TParam& v) { v.SetAsFloat(2.5); },
      [](db::TParam& v) { v.SetAsInteger(13); },
      [](db::TParam& v) { v.SetAsDate(rtl::EncodeDate(2024, 2, 29)); },
      [](db::TParam& v) { v.SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + 0.5); },
      [](db::TParam& v) { v.SetAsLargeInt(int64_t{1} << 40); },
      [](db::TParam& v) { v.SetAsInteger(14); },
      [](db::TParam& v) { v.SetAsBoolean(true); },
      [](db::TParam& v) { v.SetAsFloat(-0.25); },
      [](db::TParam& v) { v.Clear(); },
      [](db::TParam& v) { v.SetAsFloat(7.75); },
      [](db::TParam& v) { v.SetAsSmallInt(-3); },
      [](db::TParam& v) { v.SetAsDate(rtl::EncodeDate(1999, 12, 31)); },
  };
  for (size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    TVEXQuery& once = NewQuery(textFor("fresh"));
    for (TVEXQuery* q : {&prepared, &once}) {
      q->ParamByName("k")->SetAsInteger(static_cast<int32_t>(i));
      kinds[i](*q->ParamByName("v"));
      q->ExecSQL();
    }
  }
  const Rows rows = Select("SELECT k, v FROM w ORDER BY k");
  EXPECT_EQ(rows.size(), kinds.size());
  EXPECT_EQ(rows, Select("SELECT k, v FROM fresh ORDER BY k"));
}

// The values are found by name each time: a parameter list the application
// rebuilds in another order between executions (same names, same types)
// still gives each value to its own column, and a list without the name
// fails as a fresh parse does.
TEST_F(Insert, APreparedInsertFindsItsValuesByNameInAReorderedParameterList) {
  TVEXQuery& q = NewQuery("INSERT INTO t (a, b) VALUES (:x, :y)");
  q.Prepare();
  q.ParamByName("x")->SetAsInteger(1);
  q.ParamByName("y")->SetAsString("one");
  q.ExecSQL();
  q.Params().Delete(0);
  q.Params().CreateParam(db::ftInteger, "x", db::ptInput)->SetAsInteger(2);
  q.ParamByName("y")->SetAsString("two");
  q.ExecSQL();
  q.ParamByName("x")->SetAsInteger(3);
  q.ParamByName("y")->SetAsString("three");
  q.ExecSQL();
  q.Params().Delete(1);
  q.Params().CreateParam(db::ftInteger, "z", db::ptInput)->SetAsInteger(4);
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30358);
  // A parameter renamed in place, or the list taken from another, is found
  // by its new name, and no longer by its old one.
  q.Params()[1]->SetName("x");
  q.ParamByName("x")->SetAsInteger(4);
  q.ParamByName("y")->SetAsString("four");
  q.ExecSQL();
  q.Params()[0]->SetName("w");
  EXPECT_EQ(CodeOf([&] { q.ExecSQL(); }), 30358);
  db::TParams other;
  other.CreateParam(db::ftString, "y", db::ptInput)->SetAsString("five");
  other.CreateParam(db::ftInteger, "x", db::ptInput)->SetAsInteger(5);
  q.Params().Assign(other);
  q.ExecSQL();
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"),
            (Rows{"1|one", "2|two", "3|three", "4|four", "5|five"}));
}

// A column added between two executions brings its default, its counter or
// its BLOB storage to the rows the prepared statement inserts after it (the
// rows kept get theirs from the ALTER), and a column dropped again takes
// them away.
TEST_F(Insert, APreparedInsertFillsWhatAColumnAddedBetweenExecutionsBrings) {
  struct Case {
    const char* Column;
    Rows Expected;  // a, c of the rows 1 (before the ALTER) and 2 (after)
  };
  const Case cases[] = {
      {"c INTEGER DEFAULT 7", {"1|7", "2|7"}},
      {"c VARCHAR(5) DEFAULT 'xy'", {"1|xy", "2|xy"}},
      {"c AUTOINC(INTEGER, STARTVALUE 40)", {"1|41", "2|42"}},
      {"c BLOB", {"1|-", "2|-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    Exec("DROP TABLE IF EXISTS u");
    Exec("CREATE TABLE u (a INTEGER, b VARCHAR(10))");
    TVEXQuery& q = NewQuery("INSERT INTO u (a, b) VALUES (:n, 'x')");
    q.Prepare();
    q.ParamByName("n")->SetAsInteger(1);
    q.ExecSQL();
    Exec(std::string("ALTER TABLE u ADD (") + c.Column + ")");
    q.ParamByName("n")->SetAsInteger(2);
    q.ExecSQL();
    EXPECT_EQ(Select("SELECT a, c FROM u ORDER BY a"), c.Expected);
    Exec("ALTER TABLE u DROP COLUMN c");
    q.ParamByName("n")->SetAsInteger(3);
    q.ExecSQL();
    EXPECT_EQ(Select("SELECT a, b FROM u ORDER BY a"), (Rows{"1|x", "2|x", "3|x"}));
    q.UnPrepare();
  }
}

TEST_F(Insert, APreparedInsertMeetsTheTableAsChangedBetweenExecutions) {
  TVEXQuery& q = NewQuery("INSERT INTO t VALUES (:n, 9)");
  q.Prepare();
  const auto put = [&](int32_t n) {
    q.ParamByName("n")->SetAsInteger(n);
    return CodeOf([&] { q.ExecSQL(); });
  };
  EXPECT_EQ(put(1), 0);
  // DDL of its own session: the values go by position into the new columns.
  Exec("ALTER TABLE t ADD (c INTEGER)");
  Exec("ALTER TABLE t DROP COLUMN a");
  EXPECT_EQ(put(2), 0);
  EXPECT_EQ(Select("SELECT b, c FROM t ORDER BY b"), (Rows{"2|9", "9|-"}));
  // Another connection drops the table, then makes it again.
  OpenHolder("t");
  Holder.reset();
  OtherExec("DROP TABLE t");
  EXPECT_NE(put(3), 0);
  OtherExec("CREATE TABLE t (z VARCHAR(5), a INTEGER)");
  EXPECT_EQ(put(4), 0);
  // A closed and reopened database.
  Database->Close();
  Database->Open();
  EXPECT_EQ(put(5), 0);
  EXPECT_EQ(Select("SELECT z, a FROM t ORDER BY z"), (Rows{"4|9", "5|9"}));
}

// ---- rows stored without the table component's insert and post

// What a statement raised: "ok", the engine's code, or the text of another
// error (a field's own check).
template <class F>
std::string OutcomeOf(F&& Run) {
  try {
    Run();
    return "ok";
  } catch (const EVEXException& e) {
    return "code " + std::to_string(e.NativeError);
  } catch (const EVEXEngineError& e) {
    return "engine " + std::to_string(e.ErrorCode());
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A VALUES row is made in a record of its own and stored through the cursor
// where the table allows it; a table with a large column (as the second one
// here) still goes through the component's insert and post. Each value into
// each kind of column must store the same, or fail the same, both ways.
TEST_F(Insert, ARowStoresAndFailsAlikeWithOrWithoutTheComponentsPost) {
  const std::string columns =
      "n INTEGER NOT NULL, i INTEGER, si SMALLINT, big LARGEINT, f FLOAT, d DATE, tm TIME, "
      "dt DATETIME, s VARCHAR(4), flag BOOLEAN, must VARCHAR(3) NOT NULL, "
      "dflt VARCHAR(5) DEFAULT 'dd', PRIMARY KEY (n)";
  Exec("CREATE TABLE plain (" + columns + ")");
  Exec("CREATE TABLE large (" + columns + ", m MEMO)");
  const std::vector<std::string> targets = {"i",  "si", "big",  "f",    "d",   "tm",
                                            "dt", "s",  "flag", "dflt", "must"};
  const std::vector<std::string> values = {
      "12",    "-3",           "70000",      "5000000000", "2.5",
      "'abc'", "''",           "'12'",       "'toolong'",  "NULL",
      "TRUE",  "'2024-02-29'", "'12:30:00'", "-0.75",      "'1999-12-31 23:59:58'"};
  int32_t n = 0;
  for (const std::string& target : targets) {
    for (const std::string& value : values) {
      ++n;
      const std::string key = std::to_string(n);
      const std::string text =
          target == "must" ? " (n, must) VALUES (" + key + ", " + value + ")"
                           : " (n, must, " + target + ") VALUES (" + key + ", 'm', " + value + ")";
      SCOPED_TRACE(text);
      const std::string plain = OutcomeOf([&] { Exec("INSERT INTO plain" + text); });
      EXPECT_EQ(plain, OutcomeOf([&] { Exec("INSERT INTO large" + text); }));
    }
  }
  // Parameters, through a prepared statement per table and column.
  const std::vector<std::function<void(db::TParam&)>> kinds = {
      [](db::TParam& v) { v.SetAsInteger(-12); },
      [](db::TParam& v) { v.SetAsFloat(2.5); },
      [](db::TParam& v) { v.SetAsDate(rtl::EncodeDate(2024, 2, 29)); },
      [](db::TParam& v) { v.SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + 0.5); },
      [](db::TParam& v) { v.SetAsLargeInt(int64_t{1} << 40); },
      [](db::TParam& v) { v.SetAsBoolean(true); },
      [](db::TParam& v) { v.SetAsString("toolong"); },
      [](db::TParam& v) { v.SetAsString(""); },
      [](db::TParam& v) { v.Clear(); },
      [](db::TParam& v) { v.SetAsSmallInt(-3); },
      // A time of day that rounds up to the next midnight, and a date-time
      // before the calendar's day 0, where the whole days lie the other way.
      [](db::TParam& v) { v.SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + 0.9999999999); },
      [](db::TParam& v) { v.SetAsDateTime(-1.25); },
      [](db::TParam& v) { v.SetAsString("2024-02-29"); },
      [](db::TParam& v) { v.SetAsString("abc"); },
      [](db::TParam& v) { v.SetAsString("\xe9t\xe9"); },
      [](db::TParam& v) { v.SetAsWideString(u"wide"); },
      [](db::TParam& v) { v.SetAsCurrency(rtl::Currency::FromDouble(-7.125)); },
      [](db::TParam& v) { v.SetAsWord(65535); },
  };
  for (const std::string& target : targets) {
    const std::string listed = target == "must" ? " (n, must)" : " (n, must, " + target + ")";
    const std::string row = target == "must" ? " VALUES (:n, :v)" : " VALUES (:n, 'm', :v)";
    TVEXQuery& toPlain = NewQuery("INSERT INTO plain" + listed + row);
    TVEXQuery& toLarge = NewQuery("INSERT INTO large" + listed + row);
    toPlain.Prepare();
    toLarge.Prepare();
    for (const auto& kind : kinds) {
      ++n;
      SCOPED_TRACE(target + " " + std::to_string(n));
      std::vector<std::string> outcomes;
      for (TVEXQuery* q : {&toPlain, &toLarge}) {
        q->ParamByName("n")->SetAsInteger(n);
        kind(*q->ParamByName("v"));
        outcomes.push_back(OutcomeOf([&] { q->ExecSQL(); }));
      }
      EXPECT_EQ(outcomes[0], outcomes[1]);
    }
  }
  // A key already there fails alike and changes nothing.
  for (const char* table : {"plain", "large"}) {
    SCOPED_TRACE(table);
    EXPECT_THROW(Exec(std::string("INSERT INTO ") + table + " (n, must) VALUES (1, 'x')"),
                 EVEXEngineError);
  }
  const std::string all = "n, i, si, big, f, d, tm, dt, s, flag, must, dflt";
  const Rows stored = Select("SELECT " + all + " FROM plain ORDER BY n");
  EXPECT_GT(stored.size(), values.size() + kinds.size());
  EXPECT_EQ(stored, Select("SELECT " + all + " FROM large ORDER BY n"));
}

// A prepared INSERT that runs again from its parse takes values of the
// common kinds in their own form, without the processor's list: each value
// into each kind of column must store, or fail, as a query made afresh for
// it does, inside a transaction (the kept table's direct inserts) and
// outside, with the values of other kinds between them.
TEST_F(Insert, APreparedInsertStoresEachValueInEachColumnAsAFreshQueryDoes) {
  const std::string columns =
      "n INTEGER NOT NULL, i INTEGER, big LARGEINT, f FLOAT, d DATE, dt DATETIME, s VARCHAR(4), "
      "PRIMARY KEY (n)";
  Exec("CREATE TABLE p (" + columns + ")");
  Exec("CREATE TABLE fresh (" + columns + ")");
  const std::vector<std::function<void(db::TParam&)>> kinds = {
      [](db::TParam& v) { v.SetAsInteger(-12); },
      [](db::TParam& v) { v.SetAsInteger(INT32_MAX); },
      [](db::TParam& v) { v.SetAsFloat(2.5); },
      [](db::TParam& v) { v.SetAsFloat(-0.75); },
      [](db::TParam& v) { v.SetAsFloat(1e12); },
      [](db::TParam& v) { v.SetAsDate(rtl::EncodeDate(2024, 2, 29)); },
      // A time of day that rounds up to the next midnight, a date-time
      // before day 0, and one no day number holds.
      [](db::TParam& v) { v.SetAsDateTime(rtl::EncodeDate(2024, 3, 1) + 0.9999999999); },
      [](db::TParam& v) { v.SetAsDateTime(-1.25); },
      [](db::TParam& v) { v.SetAsDateTime(1e300); },
      [](db::TParam& v) { v.SetAsString("toolong"); },
      [](db::TParam& v) { v.SetAsString(std::string("ab\0cd", 5)); },
      [](db::TParam& v) { v.SetAsString("12"); },
      [](db::TParam& v) { v.SetAsString("x"); },
      [](db::TParam& v) { v.SetAsString("2024-02-29"); },
      // Kinds the list carries: an empty text (a null value), a null, a
      // 64-bit integer; then a common kind again.
      [](db::TParam& v) { v.SetAsString(""); },
      [](db::TParam& v) { v.Clear(); },
      [](db::TParam& v) { v.SetAsLargeInt(int64_t{1} << 40); },
      [](db::TParam& v) { v.SetAsInteger(7); },
  };
  int32_t n = 0;
  for (const char* target : {"i", "big", "f", "d", "dt", "s"}) {
    const std::string text = std::string(" (n, ") + target + ") VALUES (:n, :v)";
    TVEXQuery& prepared = NewQuery("INSERT INTO p" + text);
    prepared.Prepare();
    for (const bool inTransaction : {true, false}) {
      if (inTransaction) Database->StartTransaction();
      for (size_t k = 0; k < kinds.size(); ++k) {
        ++n;
        SCOPED_TRACE(std::string(target) + " " + std::to_string(k) +
                     (inTransaction ? " in a transaction" : ""));
        TVEXQuery& once = NewQuery("INSERT INTO fresh" + text);
        std::vector<std::string> outcomes;
        for (TVEXQuery* q : {&prepared, &once}) {
          q->ParamByName("n")->SetAsInteger(n);
          kinds[k](*q->ParamByName("v"));
          outcomes.push_back(OutcomeOf([&] { q->ExecSQL(); }));
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
      }
      if (inTransaction) Database->Commit(false);
    }
  }
  const std::string all = "n, i, big, f, d, dt, s";
  const Rows stored = Select("SELECT " + all + " FROM p ORDER BY n");
  EXPECT_GT(stored.size(), kinds.size() * 6);
  EXPECT_EQ(stored, Select("SELECT " + all + " FROM fresh ORDER BY n"));
}

// A prepared INSERT into a keyed table with a second unique index, in
// transactions that commit or roll back, against a model of its rows:
// random keys, a key or name already there fails with the engine's error and
// changes nothing, a null where the column allows it is stored, a null
// where it does not is refused, and a column left out takes its default.
TEST_F(Insert, APreparedInsertKeepsTheTableAsAModelOfItsRowsSays) {
  Exec(
      "CREATE TABLE m (k INTEGER NOT NULL, name VARCHAR(8) NOT NULL, amount FLOAT, "
      "city VARCHAR(6) DEFAULT 'Rome', PRIMARY KEY (k))");
  Exec("CREATE UNIQUE INDEX ByName ON m (name)");
  TVEXQuery& put = NewQuery("INSERT INTO m (k, name, amount) VALUES (:k, :name, :amount)");
  put.Prepare();
  // The rows by key as the SELECT below shows them, and the names taken.
  std::map<int32_t, std::string> committed;
  std::map<std::string, int32_t> committedNames;
  const auto expected = [](const std::map<int32_t, std::string>& model) {
    Rows rows;
    for (const auto& [k, row] : model) rows.push_back(row);
    return rows;
  };
  std::mt19937 random(71);
  int32_t refusedKeys = 0, refusedNulls = 0;
  for (int32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::map<int32_t, std::string> model = committed;
    std::map<std::string, int32_t> names = committedNames;
    Database->StartTransaction();
    for (int32_t step = 0; step < 200; ++step) {
      const auto k = static_cast<int32_t>(random() % 1200);
      const std::string name = "g" + std::to_string(random() % 1500);
      const bool nullName = random() % 25 == 0;
      const bool nullAmount = random() % 5 == 0;
      put.ParamByName("k")->SetAsInteger(k);
      if (nullName)
        put.ParamByName("name")->Clear();
      else
        put.ParamByName("name")->SetAsString(name);
      if (nullAmount)
        put.ParamByName("amount")->Clear();
      else
        put.ParamByName("amount")->SetAsFloat(k + 0.25);
      const std::string outcome = OutcomeOf([&] { put.ExecSQL(); });
      SCOPED_TRACE(std::to_string(k) + " " + name + " " + outcome);
      if (nullName) {
        EXPECT_NE(outcome, "ok");
        ++refusedNulls;
      } else if (model.count(k) > 0 || names.count(name) > 0) {
        EXPECT_EQ(outcome, "engine -8");
        ++refusedKeys;
      } else {
        ASSERT_EQ(outcome, "ok");
        EXPECT_EQ(put.RowsAffected(), 1);
        model[k] = std::to_string(k) + "|" + name + "|" +
                   (nullAmount ? "-" : rtl::FloatToStr(k + 0.25)) + "|Rome";
        names[name] = k;
      }
      if (step % 50 == 49) {
        ASSERT_EQ(Select("SELECT k, name, amount, city FROM m ORDER BY k"), expected(model));
        // Each index finds what the table holds.
        for (const auto& [taken, key] : names) {
          if (key % 7 != 0) continue;
          EXPECT_EQ(Select("SELECT k FROM m WHERE name = '" + taken + "'"),
                    Rows{std::to_string(key)});
          EXPECT_EQ(Select("SELECT name FROM m WHERE k = " + std::to_string(key)), Rows{taken});
        }
      }
    }
    if (round % 2 == 0) {
      Database->Commit(false);
      committed = model;
      committedNames = names;
    } else {
      Database->Rollback();
    }
    ASSERT_EQ(Select("SELECT k, name, amount, city FROM m ORDER BY k"), expected(committed));
  }
  EXPECT_GT(refusedKeys, 10);
  EXPECT_GT(refusedNulls, 10);
  put.UnPrepare();
}

// ---- AssignVariantToField

class AssignValue : public DML {};

TEST_F(AssignValue, EachFieldTypeTakesTheValueInItsOwnForm) {
  Exec(
      "CREATE TABLE v (i INTEGER, big LARGEINT, d DATE, tm TIME, dt DATETIME, ts TIMESTAMP, "
      "m MEMO, b BLOB, s VARCHAR(20))");
  TVEXTable t(nullptr);
  t.SetDatabaseName("Hotel");
  t.SetTableName("v");
  t.Open();
  const double moment = rtl::EncodeDate(2026, 12, 11) + 15.5 / 24;
  const auto dateTime = [&] {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsTDateTime(moment);
    return v;
  };
  const std::string raw("\x00\x01\xff", 3);
  const std::u16string wide = u"Gr\u00fc\u00dfe";
  struct Case {
    const char* Field;
    std::unique_ptr<TVEXVariant> Value;
    rtl::Variant Expected;
  };
  std::vector<Case> cases;
  const auto add = [&](const char* field, std::unique_ptr<TVEXVariant> value,
                       rtl::Variant expected) {
    cases.push_back({field, std::move(value), std::move(expected)});
  };
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsInt64(5000000000);
    add("big", std::move(v), rtl::Variant(int64_t{5000000000}));
  }
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsAnsiString("42");
    add("i", std::move(v), rtl::Variant(42));
  }
  add("d", dateTime(), rtl::Variant::FromDate(rtl::EncodeDate(2026, 12, 11)));
  add("tm", dateTime(), rtl::Variant::FromDate(15.5 / 24));
  add("dt", dateTime(), rtl::Variant::FromDate(moment));
  add("ts", dateTime(), rtl::Variant::FromDate(moment));
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsWideString(wide);
    add("m", std::move(v),
        rtl::Variant(std::string("Gr\xfc\xdf"
                                 "e")));
  }
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsAnsiString("plain");
    add("b", std::move(v), rtl::Variant(std::string("plain")));
  }
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetData(raw.data(), 3, bftBytes, true);
    add("b", std::move(v), rtl::Variant(raw));
  }
  {
    // A wide large text keeps its characters in a memo.
    const std::u16string text = wide + u'\0';
    auto v = std::make_unique<TVEXVariant>();
    v->SetData(text.data(), static_cast<int32_t>(text.size() * 2), bftWideClob, true);
    add("m", std::move(v),
        rtl::Variant(std::string("Gr\xfc\xdf"
                                 "e")));
  }
  {
    auto v = std::make_unique<TVEXVariant>();
    v->SetAsInteger(17);
    add("s", std::move(v), rtl::Variant(std::string("17")));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.Field);
    t.Append();
    db::TField* field = t.FieldByName(c.Field);
    AssignVariantToField(c.Value.get(), field);
    t.Post();
    if (field->DataType() == db::ftString || field->DataType() == db::ftInteger ||
        field->DataType() == db::ftLargeint || field->DataType() == db::ftMemo ||
        field->DataType() == db::ftBlob) {
      EXPECT_EQ(field->AsVariant(), c.Expected);
    } else {
      // Date and time fields keep milliseconds.
      EXPECT_NEAR(field->AsDateTime(), c.Expected.AsDouble(), 1e-8);
    }
  }

  // A null value clears the field; no value at all is refused.
  t.Append();
  t.FieldByName("s")->SetAsString("x");
  TVEXVariant null;
  AssignVariantToField(&null, t.FieldByName("s"));
  EXPECT_TRUE(t.FieldByName("s")->IsNull());
  EXPECT_THAT([&] { AssignVariantToField(nullptr, t.FieldByName("s")); },
              testsupport::RaisesNativeError(30359));
  t.Cancel();
}

}  // namespace
