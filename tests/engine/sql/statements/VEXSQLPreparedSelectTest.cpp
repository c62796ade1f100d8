// A prepared SELECT run again: whatever happened between two executions (a
// new parameter value, rows another connection wrote, a table changed or made
// anew, a new text), the second execution shows what a query made afresh
// shows, rows and field definitions alike, although the statement's result
// table may be the one of the execution before.
#include <gtest/gtest.h>

#include <cctype>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXLocalCursor.h"
#include "components/VEXSession.h"
#include "db/FieldDefs.h"
#include "db/Params.h"
#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/FastPath.h"
#include "storage/VEXCursor.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"

namespace {

using namespace vex;
using vextest::Rows;

// The database of SelectFixture and a second connection to it.
class PreparedSelect : public vextest::OtherConnectionFixture {
 public:
  // Runs Text for its effect on the fixture's own connection.
  void OnOwn(const std::string& Text) { NewQuery(Text).ExecSQL(); }

  // Each field's name, type and size, then the rows.
  static std::string Shown(TVEXQuery& Q) {
    std::string shown;
    for (int32_t i = 0; i < Q.FieldDefs().Count(); ++i) {
      const db::TFieldDef& def = *Q.FieldDefs()[i];
      shown += def.Name() + ":" + std::to_string(static_cast<int32_t>(def.DataType())) + ":" +
               std::to_string(def.Size()) + " ";
    }
    for (const std::string& row : Read(Q)) shown += "[" + row + "]";
    return shown;
  }
  // Opens Q with :p = P and answers what it shows; Q is closed again.
  static std::string Execute(TVEXQuery& Q, int32_t P) {
    Q.ParamByName("p")->SetAsInteger(P);
    Q.Open();
    const std::string shown = Shown(Q);
    Q.Close();
    return shown;
  }
  // What a new query of Text with :p = P shows.
  std::string Fresh(const std::string& Text, int32_t P) {
    TVEXQuery& q = NewQuery(Text);
    return Execute(q, P);
  }

  // Booked: six stays of rooms 101 and 102, every other one with a note,
  // paid, not paid or unknown in turn, indexed by room and arrival.
  void MakeBooked() {
    MakeTable("Booked",
              {{"ID", aftInteger, 0},
               {"ROOM", aftString, 5},
               {"ARRIVE", aftDate, 0},
               {"PAID", aftBoolean, 0},
               {"NOTE", aftMemo, 0}},
              {});
    {
      TVEXTable t(nullptr);
      t.SetDatabaseName("Hotel");
      t.SetTableName("Booked");
      t.Open();
      const char* const rooms[] = {"101", "102", "101", "101", "102", "101"};
      for (int32_t i = 0; i < 6; ++i) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(i + 1);
        t.FieldByName("ROOM")->SetAsString(rooms[i]);
        t.FieldByName("ARRIVE")->SetAsDateTime(rtl::EncodeDate(2026, 12, 8 + 2 * i));
        if (i % 3 != 2) t.FieldByName("PAID")->SetAsBoolean(i % 3 == 0);
        if (i % 2 == 0) t.FieldByName("NOTE")->SetAsString("note " + std::to_string(i + 1));
        t.Post();
      }
    }
    OnOwn("CREATE INDEX ByStay ON Booked (ROOM, ARRIVE)");
  }
};

struct TCase {
  const char* Name;
  const char* Text;
  int32_t First;
  // Between the two executions; the query is closed and still prepared.
  std::function<void(PreparedSelect&, TVEXQuery&)> Between;
  int32_t Second;
  // What the second execution shows that the first did not: it must differ.
  bool Changes;
  // Before the query is made, when given.
  std::function<void(PreparedSelect&)> Before = nullptr;
};

const auto kNothing = [](PreparedSelect&, TVEXQuery&) {};
// An index that leads a TOP's ordering, read forwards or backwards.
const auto kKeyIndex = [](PreparedSelect& F) { F.OnOwn("CREATE INDEX ByKId ON Room (K, ID)"); };

const TCase kCases[] = {
    {"a new parameter value", "SELECT NAME AS N, K FROM Room WHERE ID = :p", 1, kNothing, 3, true},
    {"a result of rows, then none", "SELECT DISTINCT K FROM Room WHERE ID >= :p", 1, kNothing, 99,
     true},
    {"no row, then rows", "SELECT NAME FROM Room WHERE ID >= :p", 99, kNothing, 2, true},
    {"the same parameter again", "SELECT DISTINCT K FROM Room WHERE ID >= :p", 1, kNothing, 1,
     false},
    // A text of one SELECT runs again from its parse: every constant a
    // parameter became must take the new value, and a parameter the parse
    // used otherwise must send the text to a new parse.
    {"a condition of several parts",
     "SELECT ID FROM Room WHERE (ID >= :p AND NOT K = 2) OR NAME = 'a'", 1, kNothing, 3, true},
    {"a parameter used twice", "SELECT ID FROM Room WHERE ID >= :p AND K <> :p", 1, kNothing, 2,
     true},
    {"a parameter in TOP", "SELECT TOP :p NAME FROM Room", 1, kNothing, 3, true},
    {"an alias named in WHERE", "SELECT ID AS X, NAME FROM Room WHERE X >= :p", 1, kNothing, 3,
     true},
    {"another connection inserted", "SELECT DISTINCT K FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3)");
     },
     1, true},
    {"another connection deleted", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOther("DELETE FROM Room WHERE ID = 3"); }, 1, true},
    {"another connection changed a row", "SELECT DISTINCT K FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOther("UPDATE Room SET K = 7 WHERE ID = 4"); }, 1,
     true},
    {"a column added", "SELECT * FROM Room WHERE ID >= :p", 2,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("ALTER TABLE Room ADD (X INTEGER)"); }, 2, true},
    {"a column added by another connection", "SELECT * FROM Room WHERE ID >= :p", 2,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOther("ALTER TABLE Room ADD (X INTEGER)"); }, 2, true},
    // The row by a scan before; after, by the key's index of a table made
    // anew: what the first execution's open read must not answer.
    {"the table made anew with a key by another connection", "SELECT NAME FROM Room WHERE ID = :p",
     2,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("DROP TABLE Room");
       F.OnOther(
           "CREATE TABLE Room (ID INTEGER NOT NULL, NAME VARCHAR(20), K INTEGER, PRIMARY KEY "
           "(ID))");
       F.OnOther("INSERT INTO Room (ID, NAME, K) VALUES (2, 'two made anew', 1)");
     },
     2, true},
    // Same column names, a wider text: the row's whole text must come back.
    {"the table made anew by another connection", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("DROP TABLE Room");
       F.OnOther("CREATE TABLE Room (ID INTEGER, NAME VARCHAR(20), K INTEGER)");
       F.OnOther("INSERT INTO Room (ID, NAME, K) VALUES (1, 'twenty letters long', 2)");
     },
     1, true},
    {"a new text of the same columns", "SELECT DISTINCT K FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect&, TVEXQuery& Q) {
       Q.SQL().SetText("SELECT DISTINCT K FROM Room WHERE ID <= :p");
       Q.Prepare();
     },
     2, true},
    {"unprepared and prepared again", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect&, TVEXQuery& Q) {
       Q.UnPrepare();
       Q.Prepare();
     },
     3, true},
    // A plain SELECT over one table may keep its table open between two
    // executions; whatever its own connection did in between must show.
    {"a row inserted by the own connection", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3)");
     },
     1, true},
    {"the table made anew with other columns by the own connection",
     "SELECT * FROM Room WHERE ID = :p", 2,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("DROP TABLE Room");
       F.OnOwn("CREATE TABLE Room (ID INTEGER NOT NULL, K INTEGER, NAME VARCHAR(30))");
       F.OnOwn("INSERT INTO Room (ID, K, NAME) VALUES (2, 7, 'two made anew')");
     },
     2, true},
    {"an index made on the filtered column", "SELECT NAME FROM Room WHERE K = :p", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("CREATE INDEX ByK ON Room (K)"); }, 2, true},
    {"the database closed and opened again", "SELECT NAME FROM Room WHERE ID = :p", 1,
     [](PreparedSelect& F, TVEXQuery& Q) {
       F.Database->Close();
       F.Database->Open();
       Q.Prepare();
     },
     2, true},
    // TOP over an ordering: the kept rows go in in their order and the
    // top-row operator takes its input's table; what changed in between
    // must show, and a table made anew must be read anew.
    {"TOP over an ordering, a row inserted by another connection",
     "SELECT TOP 2 ID, K FROM Room WHERE ID >= :p ORDER BY K DESC, ID", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("INSERT INTO Room (ID, NAME, K) VALUES (9, 'i', 5)");
     },
     1, true},
    {"TOP over an ordering, a row updated by the own connection",
     "SELECT TOP 2 ID, NAME FROM Room WHERE ID >= :p ORDER BY K, ID DESC", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("UPDATE Room SET K = 0 WHERE ID = 2"); }, 1, true},
    {"TOP over an ordering, the table made anew by the own connection",
     "SELECT TOP 3 ID, K FROM Room WHERE ID >= :p ORDER BY K DESC, ID", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("DROP TABLE Room");
       F.OnOwn("CREATE TABLE Room (ID INTEGER NOT NULL, K INTEGER, NAME VARCHAR(30))");
       F.OnOwn("CREATE INDEX ByKId ON Room (K, ID)");
       F.OnOwn("INSERT INTO Room (ID, K, NAME) VALUES (2, 7, 'two'), (5, 7, 'five'), (6, 1, 'x')");
     },
     1, true},
    {"TOP over an ordering, the table made anew by another connection",
     "SELECT TOP 3 ID, K FROM Room WHERE ID >= :p ORDER BY K DESC, ID DESC", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("DROP TABLE Room");
       F.OnOther("CREATE TABLE Room (ID INTEGER NOT NULL, K FLOAT, NAME VARCHAR(30))");
       F.OnOther("INSERT INTO Room (ID, K, NAME) VALUES (3, 2.5, 'c'), (4, NULL, 'd')");
     },
     1, true},
    // TOP over an ordering an index leads, read backwards or mixed, the
    // table kept from the run before taken again by the next one.
    {"TOP over an index backwards, a row inserted by another connection",
     "SELECT TOP :p ID, K FROM Room ORDER BY K DESC, ID DESC", 2,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("INSERT INTO Room (ID, NAME, K) VALUES (9, 'i', 5)");
     },
     2, true, kKeyIndex},
    {"TOP over an index mixed, rows changed by the own connection",
     "SELECT TOP :p ID, NAME FROM Room ORDER BY K DESC, ID", 2,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("UPDATE Room SET K = 9 WHERE ID = 1");
       F.OnOwn("DELETE FROM Room WHERE ID = 2");
     },
     2, true, kKeyIndex},
    {"TOP over an index, more than the rows, then one",
     "SELECT TOP :p ID, K FROM Room ORDER BY K DESC, ID", 10, kNothing, 1, true, kKeyIndex},
    {"TOP over an index, the table made anew by another connection",
     "SELECT TOP :p ID, K FROM Room ORDER BY K DESC, ID DESC", 3,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOther("DROP TABLE Room");
       F.OnOther("CREATE TABLE Room (ID INTEGER NOT NULL, K INTEGER, NAME VARCHAR(30))");
       F.OnOther("CREATE INDEX ByKId ON Room (K, ID)");
       F.OnOther("INSERT INTO Room (ID, K, NAME) VALUES (7, 1, 'g'), (8, NULL, 'h')");
     },
     3, true, kKeyIndex},
    // Within a transaction the run shows its changes, and after the
    // rollback the table as it was.
    {"TOP over an index, run in a transaction rolled back",
     "SELECT TOP :p ID, K FROM Room ORDER BY K DESC, ID DESC", 3,
     [](PreparedSelect& F, TVEXQuery& Q) {
       F.Database->StartTransaction();
       F.OnOwn("UPDATE Room SET K = 8 WHERE ID = 3");
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (6, 'f', NULL)");
       const std::string inside = PreparedSelect::Execute(Q, 3);
       EXPECT_EQ(inside, F.Fresh(Q.SQL().Text(), 3));
       EXPECT_NE(inside.find("[3|8]"), std::string::npos) << inside;
       F.Database->Rollback();
     },
     3, false, kKeyIndex},
};

// A single-user connection is the file's only writer, and its next
// execution takes the table back on the commit counter it knows without
// reading the file: each of its own commits between two executions must
// still be seen, and what it rolled back must not.
const TCase kSingleUserCases[] = {
    {"a new parameter value", "SELECT NAME AS N, K FROM Room WHERE ID = :p", 1, kNothing, 3, true},
    {"a condition of several parts",
     "SELECT ID FROM Room WHERE (ID >= :p AND NOT K = 2) OR NAME = 'a'", 1, kNothing, 3, true},
    {"a row inserted", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3)");
     },
     1, true},
    {"a row deleted", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("DELETE FROM Room WHERE ID = 3"); }, 1, true},
    {"a row updated", "SELECT NAME FROM Room WHERE ID = :p", 4,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("UPDATE Room SET NAME = 'd' WHERE ID = 4"); }, 4,
     true},
    {"a column added", "SELECT * FROM Room WHERE ID >= :p", 2,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("ALTER TABLE Room ADD (X INTEGER)"); }, 2, true},
    {"the table made anew with a key", "SELECT NAME FROM Room WHERE ID = :p", 2,
     [](PreparedSelect& F, TVEXQuery&) {
       F.OnOwn("DROP TABLE Room");
       F.OnOwn(
           "CREATE TABLE Room (ID INTEGER NOT NULL, NAME VARCHAR(20), K INTEGER, PRIMARY KEY "
           "(ID))");
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (2, 'two made anew', 1)");
     },
     2, true},
    {"an insert rolled back", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.Database->StartTransaction();
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3)");
       F.Database->Rollback();
     },
     1, false},
    {"an insert committed", "SELECT NAME FROM Room WHERE ID >= :p", 1,
     [](PreparedSelect& F, TVEXQuery&) {
       F.Database->StartTransaction();
       F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3)");
       F.Database->Commit(false);
     },
     1, true},
    {"a row updated by a table component", "SELECT NAME FROM Room WHERE ID = :p", 4,
     [](PreparedSelect&, TVEXQuery&) {
       TVEXTable room(nullptr);
       room.SetDatabaseName("Hotel");
       room.SetTableName("Room");
       room.Open();
       ASSERT_TRUE(room.Locate("ID", rtl::Variant(4), {}));
       room.Edit();
       room.FieldByName("NAME")->SetAsString("four");
       room.Post();
     },
     4, true},
    {"an index made on the filtered column", "SELECT NAME FROM Room WHERE K = :p", 1,
     [](PreparedSelect& F, TVEXQuery&) { F.OnOwn("CREATE INDEX ByK ON Room (K)"); }, 2, true},
    {"the database closed and opened again", "SELECT NAME FROM Room WHERE ID = :p", 1,
     [](PreparedSelect& F, TVEXQuery& Q) {
       F.Database->Close();
       F.Database->Open();
       Q.Prepare();
     },
     2, true},
};

// Runs C's two executions of one prepared query on F and checks each
// against a fresh query. The fresh query of the first runs before it, so
// that nothing but C's step comes between the two executions (a fresh
// query's open of the table would end what the first execution left).
void CheckNextExecution(PreparedSelect& F, const TCase& C) {
  if (C.Before) C.Before(F);
  TVEXQuery& q = F.NewQuery(C.Text);
  q.Prepare();
  const std::string fresh = F.Fresh(C.Text, C.First);
  const std::string first = PreparedSelect::Execute(q, C.First);
  EXPECT_EQ(first, fresh);
  C.Between(F, q);
  const std::string second = PreparedSelect::Execute(q, C.Second);
  EXPECT_EQ(second, F.Fresh(q.SQL().Text(), C.Second));
  EXPECT_EQ(second != first, C.Changes) << second;
  EXPECT_TRUE(q.Prepared());
  q.UnPrepare();
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& Info) {
  std::string name;
  for (const char* c = Info.param.Name; *c != 0; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

class NextExecution : public PreparedSelect, public ::testing::WithParamInterface<TCase> {};

TEST_P(NextExecution, ShowsWhatAFreshQueryShows) { CheckNextExecution(*this, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, NextExecution, ::testing::ValuesIn(kCases), CaseName);

class SingleUserNextExecution : public PreparedSelect, public ::testing::WithParamInterface<TCase> {
 public:
  SingleUserNextExecution() { MultiUser = false; }
};

TEST_P(SingleUserNextExecution, ShowsWhatAFreshQueryShows) {
  CheckNextExecution(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleUserNextExecution, ::testing::ValuesIn(kSingleUserCases),
                         CaseName);

// Between two executions the statement holds nothing of its table: another
// connection opens it for itself alone, and the next execution, refused
// while that one holds it, shows afterwards what a fresh query shows.
TEST_F(PreparedSelect, HoldsNoTableBetweenExecutions) {
  const std::string text = "SELECT NAME FROM Room WHERE ID = :p";
  TVEXQuery& q = NewQuery(text);
  q.Prepare();
  EXPECT_EQ(Execute(q, 1), Fresh(text, 1));
  {
    TVEXTable alone(nullptr);
    alone.SetSessionName("Other");
    alone.SetDatabaseName("Hotel");
    alone.SetTableName("Room");
    alone.SetExclusive(true);
    ASSERT_NO_THROW(alone.Open());
    testsupport::FakeClockScope clock;
    q.ParamByName("p")->SetAsInteger(2);
    EXPECT_NE(testsupport::CodeOf([&] { q.Open(); }), 0);
    EXPECT_FALSE(q.Active());
  }
  EXPECT_EQ(Execute(q, 2), Fresh(text, 2));
  EXPECT_EQ(Execute(q, 3), Fresh(text, 3));
  q.UnPrepare();
}

// The parse chooses the constant a parameter becomes by the value's type and
// nullness: executions in turn with values of other types (and none) each
// show, or raise, what a fresh query with that value does.
TEST_F(PreparedSelect, ParametersOfOtherTypesShowWhatAFreshQueryShows) {
  struct TValue {
    const char* Name;
    std::function<void(db::TParam&)> Set;
  };
  const TValue values[] = {
      {"integer 2", [](db::TParam& P) { P.SetAsInteger(2); }},
      {"integer 3", [](db::TParam& P) { P.SetAsInteger(3); }},
      {"float 1.5", [](db::TParam& P) { P.SetAsFloat(1.5); }},
      {"float 3.5", [](db::TParam& P) { P.SetAsFloat(3.5); }},
      {"text 2", [](db::TParam& P) { P.SetAsString("2"); }},
      {"null", [](db::TParam& P) { P.Clear(); }},
      {"integer 1", [](db::TParam& P) { P.SetAsInteger(1); }},
  };
  const std::string text = "SELECT ID, NAME FROM Room WHERE ID >= :p";
  const auto run = [](TVEXQuery& Q, const TValue& V) {
    V.Set(*Q.ParamByName("p"));
    std::string shown;
    const int32_t code = testsupport::CodeOf([&] {
      Q.Open();
      shown = Shown(Q);
    });
    Q.Close();
    return std::to_string(code) + " " + shown;
  };
  TVEXQuery& q = NewQuery(text);
  q.Prepare();
  for (int32_t round = 0; round < 2; ++round)
    for (const TValue& v : values) {
      SCOPED_TRACE(std::to_string(round) + " " + v.Name);
      TVEXQuery& fresh = NewQuery(text);
      EXPECT_EQ(run(q, v), run(fresh, v));
    }
  q.UnPrepare();
}

// Statements of many shapes, kept from their parse or parsed afresh, run
// with values in turn (rows, none, the same value again): each execution
// shows what a fresh query with that value shows, whatever the plan of the
// execution before consumed or left behind.
TEST_F(PreparedSelect, EveryShapeRunAgainShowsWhatAFreshQueryShows) {
  const char* const texts[] = {
      "SELECT NAME FROM Room WHERE ID >= :p ORDER BY NAME DESC",
      "SELECT TOP 2 ID FROM Room WHERE K <= :p ORDER BY ID DESC",
      "SELECT DISTINCT K FROM Room WHERE NOT (ID < :p) OR K = :p",
      "SELECT * FROM Room WHERE ID BETWEEN :p AND 3",
      "SELECT ID FROM Room WHERE ID NOT BETWEEN :p AND 3 OR K BETWEEN 1 AND :p",
      "SELECT ID FROM Room WHERE ID IN (:p, 4)",
      "SELECT ID FROM Room WHERE NAME LIKE 'b%' AND ID > :p",
      "SELECT ID, NAME FROM Room WHERE ID = :p OR ID = :p + 1",
      "SELECT K, COUNT(*) AS N FROM Room WHERE ID > :p GROUP BY K",
      "SELECT ID FROM Room WHERE K = ID - :p",
      "SELECT NAME FROM Room WHERE ID > :p AND ID < 4 AND K <> 2",
      "SELECT R.NAME, R.ID FROM Room R WHERE R.ID >= :p ORDER BY R.ID",
      "SELECT ID FROM Room WHERE :p < ID AND K IS NOT NULL",
      "SELECT ID FROM Room WHERE ID >= :p UNION SELECT K FROM Room WHERE ID < :p",
      "SELECT Room.NAME, Kind.TITLE FROM Room, Kind WHERE Room.K = Kind.K AND Room.ID >= :p",
      "SELECT ID FROM Room WHERE K IN (SELECT K FROM Kind WHERE K >= :p)",
      "SELECT UPPER(NAME) AS U FROM Room WHERE ID <> :p ORDER BY U",
      // Columns shown under each other's names, and renamed under DISTINCT.
      "SELECT NAME AS ID, ID AS NAME FROM Room WHERE ID >= :p",
      "SELECT DISTINCT K AS N FROM Room WHERE ID >= :p",
      // An execution that fails while it fills its result, then good ones.
      "SELECT ID, 12 / (ID - :p) AS X FROM Room",
  };
  // What Q shows with :p = P, or the error its open raised.
  const auto outcome = [](TVEXQuery& Q, int32_t P) {
    try {
      return Execute(Q, P);
    } catch (const std::exception& e) {
      Q.Close();
      return std::string("raised ") + e.what();
    }
  };
  for (const char* text : texts) {
    TVEXQuery& q = NewQuery(text);
    q.Prepare();
    for (int32_t p : {1, 3, 0, 2, 2, 99, 1}) {
      SCOPED_TRACE(std::string(text) + " :p=" + std::to_string(p));
      EXPECT_EQ(outcome(q, p), outcome(NewQuery(text), p));
    }
    q.UnPrepare();
  }
}

// The statement's result table may stay open from one execution to the
// next, and the query shows that table's cursor: whatever the query did with
// the rows it showed (a filter of text or of a handler, searches, moves,
// counts, bookmarks, a filter left on when it closed) must not reach what the
// next execution shows, for results of every kind (projected under aliases,
// DISTINCT, computed, joined).
TEST_F(PreparedSelect, WhatTheQueryDidWithItsRowsDoesNotReachTheNextExecution) {
  struct TUse {
    const char* Name;
    // With the query open on its rows; Done runs once it is closed.
    std::function<void(TVEXQuery&)> WhileOpen;
    std::function<void(TVEXQuery&)> Done;
  };
  const auto none = [](TVEXQuery&) {};
  const auto unfilter = [](TVEXQuery& Q) {
    Q.SetFiltered(false);
    Q.SetOnFilterRecord({});
    Q.SetFilter("");
  };
  const TUse uses[] = {
      {"read to the end and back",
       [](TVEXQuery& Q) {
         Q.Last();
         while (!Q.Bof()) Q.Prior();
       },
       none},
      {"searched and counted",
       [](TVEXQuery& Q) {
         Q.Locate("ID", rtl::Variant(3), {});
         (void)Q.RecordCount();
         Q.FindLast();
       },
       none},
      {"went back to a bookmark",
       [](TVEXQuery& Q) {
         const db::TBookmark mark = Q.GetBookmark();
         Q.Next();
         Q.GotoBookmark(mark);
       },
       none},
      {"filtered by text while open",
       [](TVEXQuery& Q) {
         Q.SetFilter("ID > 2");
         Q.SetFiltered(true);
         Q.First();
       },
       unfilter},
      {"filtered by text and then not",
       [](TVEXQuery& Q) {
         Q.SetFilter("ID > 2");
         Q.SetFiltered(true);
         Q.SetFiltered(false);
       },
       unfilter},
      {"filtered by a handler",
       [](TVEXQuery& Q) {
         Q.SetOnFilterRecord(
             [](db::TDataSet& D, bool& Accept) { Accept = D.Fields()[0]->AsString() != "2"; });
         Q.SetFiltered(true);
         Q.Last();
       },
       unfilter},
  };
  const char* const texts[] = {
      "SELECT ID, NAME FROM Room WHERE ID >= :p",
      "SELECT NAME AS ID, ID AS NAME FROM Room WHERE ID >= :p",
      "SELECT DISTINCT K AS ID FROM Room WHERE ID >= :p",
      "SELECT ID * 2 AS ID, UPPER(NAME) AS U FROM Room WHERE ID >= :p",
      "SELECT Room.ID, Kind.TITLE FROM Room, Kind WHERE Room.K = Kind.K AND Room.ID >= :p",
  };
  for (const char* text : texts)
    for (const TUse& use : uses) {
      SCOPED_TRACE(std::string(text) + ", " + use.Name);
      TVEXQuery& q = NewQuery(text);
      q.Prepare();
      EXPECT_EQ(Execute(q, 1), Fresh(text, 1));
      q.ParamByName("p")->SetAsInteger(1);
      q.Open();
      use.WhileOpen(q);
      q.Close();
      use.Done(q);
      for (int32_t p : {1, 2, 99, 1}) EXPECT_EQ(Execute(q, p), Fresh(text, p)) << p;
      q.UnPrepare();
    }
}

// A filter set on the query before it opens shows on every execution, as on
// a fresh query; taken off, the next execution shows every row again.
TEST_F(PreparedSelect, AFilterOfTheQueryShowsOnlyWhileItIsSet) {
  const std::string text = "SELECT ID, NAME FROM Room WHERE ID >= :p";
  TVEXQuery& q = NewQuery(text);
  q.Prepare();
  q.SetFilter("ID <> 3");
  q.SetFiltered(true);
  TVEXQuery& fresh = NewQuery(text);
  fresh.SetFilter("ID <> 3");
  fresh.SetFiltered(true);
  for (int32_t p : {1, 2, 1}) EXPECT_EQ(Execute(q, p), Execute(fresh, p)) << p;
  q.SetFiltered(false);
  for (int32_t p : {1, 2}) EXPECT_EQ(Execute(q, p), Fresh(text, p)) << p;
  q.UnPrepare();
}

// Inside a transaction the next execution shows the transaction's own rows,
// and after its end what the end left.
void CheckExecutionsAcrossATransaction(PreparedSelect& F) {
  const std::string text = "SELECT NAME FROM Room WHERE ID >= :p";
  TVEXQuery& q = F.NewQuery(text);
  q.Prepare();
  EXPECT_EQ(PreparedSelect::Execute(q, 1), F.Fresh(text, 1));
  F.Database->StartTransaction();
  F.OnOwn("INSERT INTO Room (ID, NAME, K) VALUES (6, 'f', 3)");
  EXPECT_EQ(PreparedSelect::Execute(q, 1), F.Fresh(text, 1));
  F.Database->Commit(false);
  EXPECT_EQ(PreparedSelect::Execute(q, 1), F.Fresh(text, 1));
  F.Database->StartTransaction();
  F.OnOwn("DELETE FROM Room WHERE ID = 6");
  EXPECT_EQ(PreparedSelect::Execute(q, 1), F.Fresh(text, 1));
  F.Database->Rollback();
  const std::string after = PreparedSelect::Execute(q, 1);
  EXPECT_EQ(after, F.Fresh(text, 1));
  EXPECT_NE(after.find("[f]"), std::string::npos) << after;
  q.UnPrepare();
}

TEST_F(PreparedSelect, ExecutionsAcrossATransactionShowItsRows) {
  CheckExecutionsAcrossATransaction(*this);
}

class SingleUserPreparedSelect : public PreparedSelect {
 public:
  SingleUserPreparedSelect() { MultiUser = false; }
};

TEST_F(SingleUserPreparedSelect, ExecutionsAcrossATransactionShowItsRows) {
  CheckExecutionsAcrossATransaction(*this);
}

// Many executions in turn, one of them refused, each one showing its own
// rows only: nothing of an execution before is left in the result.
TEST_F(PreparedSelect, ExecutionsInTurnShowOnlyTheirOwnRows) {
  TVEXQuery& q = NewQuery("SELECT ID, NAME FROM Room WHERE K = :p");
  q.Prepare();
  for (int32_t round = 0; round < 3; ++round)
    for (int32_t k : {1, 2, 5, 1}) {
      SCOPED_TRACE(std::to_string(round) + " K=" + std::to_string(k));
      EXPECT_EQ(Execute(q, k), Fresh("SELECT ID, NAME FROM Room WHERE K = :p", k));
    }
  // An execution refused after its plan was built (another connection holds
  // the table against readers) leaves the next one whole.
  {
    TVEXTable holder(nullptr);
    holder.SetSessionName("Other");
    holder.SetDatabaseName("Hotel");
    holder.SetTableName("Room");
    holder.Open();
    ASSERT_TRUE(holder.Handle()->LockTable(ltRW, 1, 0, false));
    testsupport::FakeClockScope clock;
    q.ParamByName("p")->SetAsInteger(1);
    EXPECT_NE(testsupport::CodeOf([&] { q.Open(); }), 0);
    EXPECT_FALSE(q.Active());
    holder.Handle()->UnlockTable(ltRW, false);
  }
  EXPECT_EQ(Execute(q, 2), Fresh("SELECT ID, NAME FROM Room WHERE K = :p", 2));
  EXPECT_EQ(Execute(q, 1), Fresh("SELECT ID, NAME FROM Room WHERE K = :p", 1));
  q.UnPrepare();
}

// The room check's parameters: room r (none where Room is null) and day d of
// December 2026, as a date or as a date and time at noon.
std::function<void(TVEXQuery&)> RoomCheckValues(const char* Room, int32_t Day, bool AsDateTime) {
  return [=](TVEXQuery& Q) {
    if (Room == nullptr)
      Q.ParamByName("r")->Clear();
    else
      Q.ParamByName("r")->SetAsString(Room);
    const double day = rtl::EncodeDate(2026, 12, Day);
    if (AsDateTime)
      Q.ParamByName("d")->SetAsDateTime(day + 0.5);
    else
      Q.ParamByName("d")->SetAsDate(day);
  };
}

// The room check's shape: a one-table DISTINCT over a table with a MEMO
// column it does not select, by a text and a date parameter, with IS [NOT]
// TRUE and IS NULL. It runs again from its parse, the date and Boolean
// parameters' new values in the constants the parse made of the old ones,
// and its table's projection leaves the MEMO column without a new open of
// the component. Executions in turn (other values, values of other types or
// none, rows read halfway, rows and columns and indexes changed in between)
// each show what a fresh query with the same values shows, and so does a
// query that selects the MEMO column.
TEST_F(PreparedSelect, TheRoomCheckRunAgainShowsWhatAFreshQueryShows) {
  MakeBooked();
  using TSet = std::function<void(TVEXQuery&)>;
  const auto values = RoomCheckValues;
  // What Q shows with the values, or the error its open raised; with Half
  // only its first row is read before it closes.
  const auto outcome = [](TVEXQuery& Q, const TSet& Set, bool Half) {
    Set(Q);
    std::string shown;
    const int32_t code = testsupport::CodeOf([&] {
      Q.Open();
      if (Half) {
        Q.First();
        shown = "half";
      } else {
        shown = Shown(Q);
      }
    });
    Q.Close();
    return std::to_string(code) + " " + shown;
  };
  struct TStep {
    const char* Name;
    TSet Set;
    std::function<void(PreparedSelect&)> Between;
    bool Half;
  };
  const auto none = [](PreparedSelect&) {};
  const TStep steps[] = {
      {"room 101", values("101", 1, false), none, false},
      {"room 102 later", values("102", 11, false), none, false},
      {"read halfway", values("101", 9, false), none, true},
      {"after the half read", values("101", 9, false), none, false},
      {"a date-time", values("101", 9, true), none, false},
      {"the date again", values("101", 13, false), none, false},
      {"no room", values(nullptr, 1, false), none, false},
      {"a row inserted", values("101", 1, false),
       [](PreparedSelect& F) {
         F.OnOwn(
             "INSERT INTO Booked (ID, ROOM, ARRIVE, PAID, NOTE) VALUES (9, '101', DATE "
             "'2026-12-30', FALSE, 'late')");
       },
       false},
      {"a row paid and one deleted by another connection", values("101", 1, false),
       [](PreparedSelect& F) {
         F.OnOther("UPDATE Booked SET PAID = TRUE WHERE ID = 3");
         F.OnOther("DELETE FROM Booked WHERE ID = 5");
       },
       false},
      {"a column added", values("101", 1, false),
       [](PreparedSelect& F) { F.OnOwn("ALTER TABLE Booked ADD (X INTEGER)"); }, false},
      {"the index dropped", values("101", 1, false),
       [](PreparedSelect& F) { F.OnOwn("DROP INDEX Booked.ByStay"); }, false},
      {"an index on the date", values("101", 11, false),
       [](PreparedSelect& F) { F.OnOwn("CREATE INDEX ByArrive ON Booked (ARRIVE)"); }, false},
  };
  const char* const texts[] = {
      ("SELECT DISTINCT B.ID, B.ROOM, B.ARRIVE FROM Booked B WHERE ROOM = :r AND ARRIVE > :d "
       "AND (B.PAID IS NOT TRUE OR B.PAID IS NULL)"),
      "SELECT B.ID, B.NOTE FROM Booked B WHERE ROOM = :r AND ARRIVE > :d AND PAID IS NOT NULL",
      "SELECT ID, ARRIVE FROM Booked WHERE ARRIVE >= :d AND (ROOM = :r OR NOT PAID IS FALSE)",
  };
  // Every text takes each step in turn on one prepared query; the table
  // changes accumulate, so each text starts from a table made anew.
  for (const char* text : texts) {
    TVEXQuery& q = NewQuery(text);
    q.Prepare();
    for (const TStep& step : steps) {
      SCOPED_TRACE(std::string(text) + ": " + step.Name);
      step.Between(*this);
      const std::string again = outcome(q, step.Set, step.Half);
      if (!step.Half) {
        EXPECT_EQ(again, outcome(NewQuery(text), step.Set, false));
      }
    }
    // The plug-in keeps a table component of its own open on the table
    // while it checks: the statement cannot let the table go then, and
    // keeps nothing of it; once that component closes, it can again.
    {
      TVEXTable held(nullptr);
      held.SetDatabaseName("Hotel");
      held.SetTableName("Booked");
      held.Open();
      for (int32_t day : {1, 11, 1}) {
        SCOPED_TRACE(std::string(text) + ": held open, day " + std::to_string(day));
        EXPECT_EQ(outcome(q, values("101", day, false), false),
                  outcome(NewQuery(text), values("101", day, false), false));
      }
      held.Edit();
      held.FieldByName("ROOM")->SetAsString("101");
      held.Post();
    }
    for (int32_t day : {1, 11}) {
      SCOPED_TRACE(std::string(text) + ": closed again, day " + std::to_string(day));
      EXPECT_EQ(outcome(q, values("101", day, false), false),
                outcome(NewQuery(text), values("101", day, false), false));
    }
    q.UnPrepare();
    OnOwn("DROP INDEX Booked.ByArrive");
    OnOwn("ALTER TABLE Booked DROP COLUMN X");
    OnOwn("CREATE INDEX ByStay ON Booked (ROOM, ARRIVE)");
  }
}

// The room check as the plug-in runs it: a live result over one table. Its
// next execution runs on the operator tree the one before built (the table
// component still open, its projection set) with the new conditions; the
// twin is a new live query of the same text, built afresh, used once and
// freed. Executions in turn (new values, values of another type or none,
// rows read halfway, rows changed by this connection, by the result itself
// and by another one, a filter the query set while open, DDL tried by
// either connection) each show what the fresh query shows; where nothing
// sent the statement to a new build, the result is the very cursor of the
// execution before.
void CheckLiveRoomCheck(PreparedSelect& F) {
  F.MakeBooked();
  using TSet = std::function<void(TVEXQuery&)>;
  const auto values = RoomCheckValues;
  // What Q shows with the values (or the error its open raised); While runs
  // on the open result first, and when it answers false the rows are left
  // unread.
  using TWhile = std::function<bool(TVEXQuery&)>;
  const auto outcome = [](TVEXQuery& Q, const TSet& Set, const TWhile& While, TVEXCursor** Cursor) {
    Set(Q);
    std::string shown;
    const int32_t code = testsupport::CodeOf([&] {
      Q.Open();
      if (Cursor != nullptr) *Cursor = Q.Handle();
      shown = While(Q) ? PreparedSelect::Shown(Q) : "half";
    });
    Q.Close();
    return std::to_string(code) + " " + shown;
  };
  const auto nothing = [](TVEXQuery&) { return true; };
  struct TStep {
    const char* Name;
    TSet Set;
    std::function<void(PreparedSelect&)> Between;
    TWhile While;
    // The step runs on the tree of the step before.
    bool Kept;
    // While changes the table: the fresh query only reads, and the next
    // step compares what both show.
    bool Changes = false;
  };
  const auto none = [](PreparedSelect&) {};
  // The DDL needs the table to itself, which the open result's tree keeps
  // from it; tried anyway, each side sees what it left.
  const auto tried = [](const char* Text, bool Own) {
    return [=](PreparedSelect& F) {
      (void)testsupport::CodeOf([&] { Own ? F.OnOwn(Text) : F.OnOther(Text); });
    };
  };
  const TStep steps[] = {
      {"room 101", values("101", 1, false), none, nothing, false},
      {"room 102 later", values("102", 11, false), none, nothing, true},
      {"read halfway", values("101", 9, false), none,
       [](TVEXQuery& Q) {
         Q.First();
         Q.Next();
         return false;
       },
       true},
      {"after the half read", values("101", 9, false), none, nothing, true},
      {"read to the end and back", values("101", 1, false), none,
       [](TVEXQuery& Q) {
         Q.Last();
         while (!Q.Bof()) Q.Prior();
         return true;
       },
       true},
      {"a date-time", values("101", 9, true), none, nothing, false},
      {"the date again", values("101", 13, false), none, nothing, false},
      {"the same again", values("101", 13, false), none, nothing, true},
      {"no room", values(nullptr, 1, false), none, nothing, false},
      {"a room again", values("101", 1, false), none, nothing, false},
      {"a row inserted", values("101", 1, false),
       [](PreparedSelect& F) {
         F.OnOwn(
             "INSERT INTO Booked (ID, ROOM, ARRIVE, PAID, NOTE) VALUES (9, '101', DATE "
             "'2026-12-30', FALSE, 'late')");
       },
       nothing, true},
      {"a row paid and one deleted by another connection", values("101", 1, false),
       [](PreparedSelect& F) {
         F.OnOther("UPDATE Booked SET PAID = TRUE WHERE ID = 3");
         F.OnOther("DELETE FROM Booked WHERE ID = 5");
       },
       nothing, true},
      {"a row moved by the result", values("101", 1, false), none,
       [](TVEXQuery& Q) {
         Q.Last();
         Q.Edit();
         Q.FieldByName("ROOM")->SetAsString("102");
         Q.Post();
         return true;
       },
       true, true},
      {"after the move", values("102", 1, false), none, nothing, true},
      {"filtered while open", values("101", 1, false), none,
       [](TVEXQuery& Q) {
         Q.SetFilter("ID > 2");
         Q.SetFiltered(true);
         Q.First();
         return true;
       },
       true},
      // The filter the query's dataset set on the cursor sends the next
      // execution to a new build.
      {"the filter taken off", values("101", 1, false), none, nothing, false},
      {"a row inserted in a transaction", values("101", 1, false),
       [](PreparedSelect& F) {
         F.Database->StartTransaction();
         F.OnOwn(
             "INSERT INTO Booked (ID, ROOM, ARRIVE, PAID, NOTE) VALUES (10, '101', DATE "
             "'2026-12-31', NULL, 'held')");
       },
       nothing, true},
      {"the transaction rolled back", values("101", 1, false),
       [](PreparedSelect& F) { F.Database->Rollback(); }, nothing, true},
      {"a column added by this connection", values("101", 1, false),
       tried("ALTER TABLE Booked ADD (X INTEGER)", true), nothing, true},
      {"an index made by the other connection", values("101", 11, false),
       tried("CREATE INDEX ByArrive ON Booked (ARRIVE)", false), nothing, true},
      {"the index dropped by this connection", values("101", 1, false),
       tried("DROP INDEX Booked.ByStay", true), nothing, true},
  };
  const char* const texts[] = {
      ("SELECT B.ID, B.ROOM, B.ARRIVE FROM Booked B WHERE ROOM = :r AND ARRIVE > :d "
       "AND (B.PAID IS NOT TRUE OR B.PAID IS NULL)"),
      "SELECT * FROM Booked WHERE ARRIVE >= :d AND (ROOM = :r OR NOT PAID IS FALSE)",
      // Not kept: DISTINCT, an alias, an order.
      "SELECT DISTINCT ROOM FROM Booked WHERE ROOM = :r AND ARRIVE > :d",
      "SELECT ID AS N, ROOM FROM Booked WHERE ROOM = :r AND ARRIVE > :d",
      "SELECT ID, ROOM FROM Booked WHERE ROOM = :r AND ARRIVE > :d ORDER BY ARRIVE DESC",
  };
  for (size_t t = 0; t < std::size(texts); ++t) {
    const char* const text = texts[t];
    const bool keeps = t < 2;
    TVEXQuery& q = F.NewQuery(text, true);
    q.Prepare();
    TVEXCursor* before = nullptr;
    for (const TStep& step : steps) {
      SCOPED_TRACE(std::string(text) + ": " + step.Name);
      step.Between(F);
      TVEXCursor* cursor = nullptr;
      const std::string again = outcome(q, step.Set, step.While, &cursor);
      // The filter the query set goes before the next execution.
      q.SetFiltered(false);
      q.SetFilter("");
      std::string fresh;
      {
        TVEXQuery f(nullptr);
        f.SetDatabaseName("Hotel");
        f.SetRequestLive(true);
        f.SQL().Add(text);
        fresh = outcome(f, step.Set, step.Changes ? TWhile(nothing) : step.While, nullptr);
        f.SetFiltered(false);
        f.SetFilter("");
      }
      if (!step.Changes) {
        EXPECT_EQ(again, fresh);
      }
      if (keeps && step.Kept) {
        EXPECT_EQ(cursor, before);
      }
      before = cursor;
    }
    q.UnPrepare();
    (void)testsupport::CodeOf([&] { F.OnOwn("DROP TABLE Booked"); });
    F.MakeBooked();
  }
}

TEST_F(PreparedSelect, ALiveRoomCheckRunsAgainOnItsTreeAndShowsWhatAFreshQueryShows) {
  CheckLiveRoomCheck(*this);
}

// The same on a single-user file, where the connection trusts its cached
// pages between its own commits.
TEST_F(SingleUserPreparedSelect, ALiveRoomCheckRunsAgainOnItsTreeAndShowsWhatAFreshQueryShows) {
  CheckLiveRoomCheck(*this);
}

// The cursor a live room check runs again on keeps the definitions it read
// (design note 8 of VEXLocalCursor.h): what it holds after that open is
// what reading them afresh from its table gives, also after a column added
// to the table by the other connection was refused while the result was open.
TEST_F(PreparedSelect, TheKeptCursorsDefinitionsAreThoseReadAfresh) {
  MakeBooked();
  TVEXQuery& q =
      NewQuery("SELECT B.ID, B.ROOM, B.ARRIVE FROM Booked B WHERE ROOM = :r AND ARRIVE > :d", true);
  q.Prepare();
  const auto run = [&](const char* Room) {
    q.ParamByName("r")->SetAsString(Room);
    q.ParamByName("d")->SetAsDate(rtl::EncodeDate(2026, 12, 1));
    q.Open();
  };
  // Each field's name, offset and size, then the buffer geometry.
  const auto held = [](TVEXCursor& C) {
    std::string text;
    for (TVEXFieldDefs* defs : {&C.FieldDefs(), &C.VisibleFieldDefs()})
      for (int32_t i = 0; i < defs->Count(); ++i) {
        const TVEXFieldDef& def = *defs->GetDef(i);
        text += static_cast<const std::string&>(def.Name) + ":" + std::to_string(def.MemoryOffset) +
                ":" + std::to_string(def.MemoryDataSize) + " ";
      }
    return text + std::to_string(C.ConstraintDefs().Count()) + " " +
           std::to_string(C.RecordSize()) + " " + std::to_string(C.RecordBufferSize()) + " " +
           std::to_string(C.BookmarkOffset());
  };
  run("101");
  TVEXCursor* const first = q.Handle();
  q.Close();
  (void)testsupport::CodeOf([&] { OnOther("ALTER TABLE Booked ADD (X INTEGER)"); });
  run("102");
  ASSERT_EQ(q.Handle(), first);
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(q.Handle());
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->KeepsFieldDefsOnce());
  const std::string kept = held(*cursor);
  const std::string shown = Shown(q);
  cursor->InternalInitFieldDefs();
  EXPECT_EQ(held(*cursor), kept);
  EXPECT_EQ(Shown(q), shown);
  q.Close();
  q.UnPrepare();
}

// Twin test of a plain SELECT run again on its tree (design note 7 of
// VEXSQLCursorCommand.h) against one built at every execution: prepared
// texts of the shapes that keep their tree (a column, every column, a text
// and a MEMO column, a FROM alias) run on a table of text keys through steps
// that each change what a build reads or what the rows are: new values, a
// value of another type and none, rows written by either connection, an
// index made, a column added by the other connection, the table made anew,
// the database's temporary-file setting changed, a transaction, a query
// that selects the same table in between. Each run starts on a table of its
// own filled alike, and shows, or raises, the same as the other.
TEST_F(PreparedSelect, APlainSelectRunAgainOnItsTreeShowsWhatABuildShows) {
  using TStep = std::function<void(PreparedSelect&, const std::string&)>;
  struct Step {
    const char* What;
    TStep Between;
    // The key looked up; nullptr: no value; "#n": the whole number n.
    const char* Key;
  };
  const TStep nothing = [](PreparedSelect&, const std::string&) {};
  const std::vector<Step> steps = {
      {"a key", nothing, "key-of-the-second-row-kept-in-part-only"},
      {"another key", nothing, "key-of-the-first-row-kept-in-part-only"},
      {"a missing key", nothing, "key-of-no-row"},
      {"a row inserted by the own connection",
       [](PreparedSelect& F, const std::string& T) {
         F.OnOwn("INSERT INTO " + T + " (K, F, M) VALUES ('key-of-a-new-row', 3, 'new')");
       },
       "key-of-a-new-row"},
      {"a row changed by the other connection",
       [](PreparedSelect& F, const std::string& T) {
         F.OnOther("UPDATE " + T + " SET F = 7, M = 'changed' WHERE F = 1");
       },
       "key-of-the-first-row-kept-in-part-only"},
      {"a value of another type", nothing, "#12"},
      {"no value", nothing, nullptr},
      {"a key again", nothing, "key-of-the-second-row-kept-in-part-only"},
      {"an index made by the own connection",
       [](PreparedSelect& F, const std::string& T) {
         F.OnOwn("CREATE INDEX ByF ON " + T + " (F)");
       },
       "key-of-the-second-row-kept-in-part-only"},
      {"a column added by the other connection",
       [](PreparedSelect& F, const std::string& T) {
         F.OnOther("ALTER TABLE " + T + " ADD (X INTEGER)");
       },
       "key-of-the-first-row-kept-in-part-only"},
      {"temporary files disabled",
       [](PreparedSelect& F, const std::string&) { F.Database->SetDisableTempFiles(true); },
       "key-of-the-first-row-kept-in-part-only"},
      {"temporary files enabled",
       [](PreparedSelect& F, const std::string&) { F.Database->SetDisableTempFiles(false); },
       "key-of-a-new-row"},
      {"another query of the table",
       [](PreparedSelect& F, const std::string& T) {
         TVEXQuery& other = F.NewQuery("SELECT * FROM " + T);
         other.Open();
         other.Close();
       },
       "key-of-a-new-row"},
      {"a row deleted inside a transaction",
       [](PreparedSelect& F, const std::string& T) {
         F.Database->StartTransaction();
         F.OnOwn("DELETE FROM " + T + " WHERE F = 3");
       },
       "key-of-a-new-row"},
      {"the transaction rolled back",
       [](PreparedSelect& F, const std::string&) { F.Database->Rollback(); }, "key-of-a-new-row"},
      {"the table made anew by the other connection",
       [](PreparedSelect& F, const std::string& T) {
         F.OnOther("DROP TABLE " + T);
         F.OnOther("CREATE TABLE " + T +
                   " (K VARCHAR(60) NOT NULL, M MEMO, F INTEGER, PRIMARY KEY (K))");
         F.OnOther("INSERT INTO " + T +
                   " (K, M, F) VALUES ('key-of-the-first-row-kept-in-part-only', 'anew', 9)");
       },
       "key-of-the-first-row-kept-in-part-only"},
  };
  const char* const texts[] = {
      "SELECT F FROM %T WHERE K = :k",
      "SELECT * FROM %T WHERE K >= :k",
      "SELECT K, M FROM %T WHERE K = :k",
      "SELECT t.F, K FROM %T t WHERE t.F >= 1 AND K <> :k",
  };
  int64_t taken = 0;
  int32_t tables = 0;
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    const auto run = [&](bool Kept) {
      const std::string table = "Keys" + std::to_string(++tables);
      OnOwn("CREATE TABLE " + table +
            " (K VARCHAR(40) NOT NULL, F INTEGER, M MEMO, PRIMARY KEY (K))");
      OnOwn("INSERT INTO " + table +
            " (K, F, M) VALUES ('key-of-the-first-row-kept-in-part-only', 1, 'first'), "
            "('key-of-the-second-row-kept-in-part-only', 2, NULL)");
      std::string sql = text;
      sql.replace(sql.find("%T"), 2, table);
      rtl::FastPathScope scope(vex::fastpath::KeptPlainTree, Kept);
      TVEXQuery& q = NewQuery(sql);
      q.Prepare();
      std::vector<std::string> shown;
      for (const Step& step : steps) {
        step.Between(*this, table);
        if (step.Key == nullptr)
          q.ParamByName("k")->Clear();
        else if (step.Key[0] == '#')
          q.ParamByName("k")->SetAsInteger(std::stoi(step.Key + 1));
        else
          q.ParamByName("k")->SetAsString(step.Key);
        std::string got = step.What + std::string(": ");
        try {
          q.Open();
          got += Shown(q);
        } catch (const std::exception& e) {
          got += std::string("raised ") + e.what();
        }
        q.Close();
        shown.push_back(got);
      }
      q.UnPrepare();
      if (Kept) taken += scope.Taken();
      return shown;
    };
    const std::vector<std::string> kept = run(true);
    EXPECT_EQ(kept, run(false));
  }
  EXPECT_GT(taken, 0) << "the fast path KeptPlainTree was never taken: the twin compared the "
                         "plain way with itself";
}

// Twin of the fast path TopPlanKept (design note 17 of
// VEXRelationalAlgebra.h): a prepared TOP over an ordering that an index
// leads (forwards, backwards, mixed), its table kept between runs, against
// the same runs with the table opened anew, through steps that change what
// a build reads or what the rows are: new values of TOP's count and of a
// condition, rows written by either connection, an index made and dropped,
// a column added, the table made anew with and without its key, a
// transaction rolled back, the query run in the other session and back, a
// query of the same table in between. Each run starts on a table of its own
// filled alike, and shows, or raises, the same as the other.
TEST_F(PreparedSelect, ATopOverAnIndexRunAgainShowsWhatABuildShows) {
  using TStep = std::function<void(PreparedSelect&, TVEXQuery&, const std::string&)>;
  struct Step {
    const char* What;
    TStep Between;
    int32_t P;
  };
  const TStep nothing = [](PreparedSelect&, TVEXQuery&, const std::string&) {};
  const auto remake = [](bool Own, bool Keyed) {
    return [Own, Keyed](PreparedSelect& F, TVEXQuery&, const std::string& T) {
      const auto run = [&F, Own](const std::string& Text) {
        if (Own)
          F.OnOwn(Text);
        else
          F.OnOther(Text);
      };
      run("DROP TABLE " + T);
      run("CREATE TABLE " + T + " (K INTEGER NOT NULL, J INTEGER NOT NULL, N VARCHAR(20)" +
          (Keyed ? ", PRIMARY KEY (K, J))" : ")"));
      run("INSERT INTO " + T + " (K, J, N) VALUES (4, 1, 'anew'), (1, 2, 'x'), (4, 3, 'y')");
    };
  };
  const std::vector<Step> steps = {
      {"a count", nothing, 2},
      {"another count", nothing, 4},
      {"a row inserted by the own connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOwn("INSERT INTO " + T + " (K, J, N) VALUES (9, 1, 'new')");
       },
       3},
      {"a row changed by the other connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOther("UPDATE " + T + " SET K = 0, N = 'moved' WHERE K = 9");
       },
       3},
      {"rows deleted by the other connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOther("DELETE FROM " + T + " WHERE K = 3");
       },
       3},
      {"an index made by the own connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOwn("CREATE INDEX ByKDesc ON " + T + " (K DESC, J DESC)");
       },
       3},
      {"the index dropped by the other connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOther("DROP INDEX " + T + ".ByKDesc");
       },
       3},
      {"a column added by the other connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOther("ALTER TABLE " + T + " ADD (X INTEGER)");
       },
       3},
      {"another query of the table",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         TVEXQuery& other = F.NewQuery("SELECT TOP 1 * FROM " + T + " ORDER BY K DESC");
         other.Open();
         other.Close();
       },
       2},
      {"rows changed inside a transaction",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.Database->StartTransaction();
         F.OnOwn("DELETE FROM " + T + " WHERE K = 8");
         F.OnOwn("INSERT INTO " + T + " (K, J, N) VALUES (8, 9, 'in')");
       },
       3},
      {"the transaction rolled back",
       [](PreparedSelect& F, TVEXQuery&, const std::string&) { F.Database->Rollback(); }, 3},
      {"the query in the other session",
       [](PreparedSelect&, TVEXQuery& Q, const std::string&) { Q.SetSessionName("Other"); }, 3},
      {"the query in its own session again",
       [](PreparedSelect&, TVEXQuery& Q, const std::string&) { Q.SetSessionName(""); }, 3},
      {"the table made anew without its key by the other connection", remake(false, false), 2},
      {"an index of the key made by the own connection",
       [](PreparedSelect& F, TVEXQuery&, const std::string& T) {
         F.OnOwn("CREATE INDEX ByKJ ON " + T + " (K, J)");
       },
       2},
      {"the table made anew with its key by the own connection", remake(true, true), 3},
      {"again", nothing, 3},
  };
  const char* const texts[] = {
      "SELECT TOP :p K, N FROM %T ORDER BY K, J",
      "SELECT TOP :p K, N FROM %T ORDER BY K DESC, J DESC",
      "SELECT TOP :p J, N FROM %T ORDER BY K DESC, J",
      "SELECT TOP 3 * FROM %T WHERE J <= :p ORDER BY K DESC, J DESC",
      "SELECT TOP :p N AS M, K FROM %T t ORDER BY t.K, J DESC",
      // The outer row read by a correlated subquery of the WHERE.
      ("SELECT TOP :p K, N FROM %T t WHERE EXISTS (SELECT * FROM %T u WHERE u.K = t.K AND "
       "u.J <> t.J) ORDER BY K DESC, J DESC"),
  };
  int64_t taken = 0;
  int32_t tables = 0;
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    const auto run = [&](bool Kept) {
      const std::string table = "Tops" + std::to_string(++tables);
      OnOwn("CREATE TABLE " + table +
            " (K INTEGER NOT NULL, J INTEGER NOT NULL, N VARCHAR(20), PRIMARY KEY (K, J))");
      OnOwn("INSERT INTO " + table +
            " (K, J, N) VALUES (3, 1, 'a'), (8, 2, 'b'), (3, 3, 'c'), (5, 1, 'd'), (8, 1, 'e'), "
            "(1, 1, 'f')");
      std::string sql = text;
      for (size_t at = sql.find("%T"); at != std::string::npos; at = sql.find("%T"))
        sql.replace(at, 2, table);
      // The paths that carry the table to the next run, on in both runs
      // (the plain-mode run switches every path off).
      rtl::FastPathScope takenOver(vex::fastpath::TopRowsTakenOver, true);
      rtl::FastPathScope resultKept(vex::fastpath::TopResultKept, true);
      rtl::FastPathScope scope(vex::fastpath::TopPlanKept, Kept);
      TVEXQuery& q = NewQuery(sql);
      q.Prepare();
      std::vector<std::string> shown;
      for (const Step& step : steps) {
        step.Between(*this, q, table);
        q.ParamByName("p")->SetAsInteger(step.P);
        std::string got = step.What + std::string(": ");
        try {
          q.Open();
          got += Shown(q);
        } catch (const std::exception& e) {
          got += std::string("raised ") + e.what();
        }
        q.Close();
        shown.push_back(got);
      }
      q.UnPrepare();
      if (Kept) taken += scope.Taken();
      return shown;
    };
    const std::vector<std::string> kept = run(true);
    EXPECT_EQ(kept, run(false));
  }
  EXPECT_GT(taken, 0) << "the fast path TopPlanKept was never taken: the twin compared the "
                         "plain way with itself";
}

}  // namespace
