// Scans of a wide table (records of several hundred bytes, a handful to a
// page) through the query component: whole-table scans that test their
// conditions on each record where it lies in its page, against the same
// scans testing copies of the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXFastPaths.h"
#include "support/FastPathTwin.h"

namespace {

using namespace vex;
using vextest::Rows;

class WideTable : public vextest::SelectFixture {
 protected:
  static constexpr int32_t kRows = 600;

  // Row i's columns; N and T are null on some rows.
  static bool NullN(int32_t i) { return i % 13 == 0; }
  static bool NullT(int32_t i) { return i % 11 == 0; }
  static int32_t N(int32_t i) { return i * 7 % 100; }
  static std::string T(int32_t i) {
    std::string t = "row-" + std::to_string(i) + "-";
    while (t.size() < 150) t += static_cast<char>('a' + (i + t.size()) % 26);
    return t;
  }

  // W (ID, N, F, T VARCHAR(200), S VARCHAR(120), D, B) of kRows rows, and
  // WM, the same first columns with a MEMO (a BLOB field: its records are not
  // kept as memory records' bytes). Runs of rows and single rows are
  // deleted, so that the scans meet free slots and pages gone from the
  // record-page index (the first ones and some in the middle).
  void MakeTables() {
    for (const std::string memo : {"", "M"}) {
      NewQuery("CREATE TABLE W" + memo +
               " (ID INTEGER NOT NULL, N INTEGER, F FLOAT, T VARCHAR(200), S VARCHAR(120), "
               "D DATE, B BOOLEAN" +
               (memo.empty() ? "" : ", NOTE MEMO") + ", PRIMARY KEY (ID))")
          .ExecSQL();
      std::string values;
      for (int32_t i = 0; i < kRows; ++i) {
        values += std::string(i > 0 ? ", (" : "(") + std::to_string(i) + ", " +
                  (NullN(i) ? "NULL" : std::to_string(N(i))) + ", " + std::to_string(i) + ".5, " +
                  (NullT(i) ? "NULL" : "'" + T(i) + "'") + ", 's" + std::to_string(i) +
                  "', '2026-01-" + std::to_string(10 + i % 20) + "', " +
                  (i % 2 == 0 ? "TRUE" : "FALSE") +
                  (memo.empty() ? "" : ", 'note " + std::to_string(i) + "'") + ")";
      }
      NewQuery("INSERT INTO W" + memo + " (ID, N, F, T, S, D, B" + (memo.empty() ? "" : ", NOTE") +
               ") VALUES " + values)
          .ExecSQL();
      NewQuery("DELETE FROM W" + memo +
               " WHERE ID < 40 OR (ID > 200 AND ID < 260) OR ID IN (301, 305, 310, 333, 577)")
          .ExecSQL();
    }
  }
  static bool Kept(int32_t i) {
    return i >= 40 && !(i > 200 && i < 260) && i != 301 && i != 305 && i != 310 && i != 333 &&
           i != 577;
  }

  // The count the filter N > 50 AND T IS NOT NULL gives, worked out here.
  static int64_t ExpectedCount() {
    int64_t n = 0;
    for (int32_t i = 0; i < kRows; ++i) n += Kept(i) && !NullN(i) && N(i) > 50 && !NullT(i);
    return n;
  }

  // The IDs a live query's rows give read from the last one back.
  Rows Backward(const std::string& Text) {
    TVEXQuery& q = NewQuery(Text, true);
    q.Open();
    Rows ids;
    for (q.Last(); !q.Bof(); q.Prior()) ids.push_back(q.FieldByName("ID")->AsString());
    return ids;
  }
};

// Twin of design note 9 of VEXTableSearch.cpp: counts, rows, TOP and live
// views read both ways under a filter the whole-table scan tests (numbers,
// texts, nulls, ORs, dates, Booleans, a LIKE), on W and on WM (which the
// path leaves alone), committed and inside a transaction whose own changes
// (a delete, an update, new rows) the scans meet in the change set's pages:
// the same rows in the same order.
TEST_F(WideTable, ScansTestingRecordsInPlaceFindWhatScansOfCopiesFind) {
  MakeTables();
  const std::vector<std::string> filters = {
      "N > 50 AND T IS NOT NULL",
      "N IS NULL OR F < 100",
      "T LIKE 'row-2%' AND B = TRUE",
      "D >= '2026-01-20' AND S <> 's77'",
      "N = 42",
      "ID < 0",
  };
  const auto queriesOf = [&](const std::string& Table) {
    std::vector<std::function<Rows()>> runs;
    for (const std::string& where : filters) {
      runs.push_back([this, Table, where] {
        return Run("SELECT COUNT(*) FROM " + Table + " WHERE " + where);
      });
      runs.push_back([this, Table, where] {
        return Run("SELECT ID, N, T FROM " + Table + " WHERE " + where);
      });
      runs.push_back([this, Table, where] {
        return Run("SELECT TOP 3 ID, F FROM " + Table + " WHERE " + where);
      });
      runs.push_back([this, Table, where] {
        const std::string text = "SELECT * FROM " + Table + " WHERE " + where;
        TVEXQuery& q = NewQuery(text, true);
        q.Open();
        Rows rows = Read(q);
        const Rows back = Backward(text);
        rows.insert(rows.end(), back.begin(), back.end());
        return rows;
      });
    }
    return runs;
  };
  int64_t taken = 0;
  const auto twins = [&](const std::string& Table, const char* When) {
    SCOPED_TRACE(Table + " " + When);
    const std::vector<std::function<Rows()>> runs = queriesOf(Table);
    for (size_t r = 0; r < runs.size(); ++r) {
      SCOPED_TRACE("filter " + filters[r / 4] + ", form " + std::to_string(r % 4));
      Rows plain;
      {
        rtl::FastPathScope off(fastpath::ConditionsInPlace, false);
        plain = runs[r]();
      }
      rtl::FastPathScope on(fastpath::ConditionsInPlace, true);
      EXPECT_EQ(runs[r](), plain);
      if (Table == "W") taken += on.Taken();
      if (Table == "WM") {
        EXPECT_EQ(on.Taken(), 0) << "a table with a BLOB field is copied";
      }
    }
  };
  for (const std::string table : {"W", "WM"}) {
    EXPECT_EQ(Run("SELECT COUNT(*) FROM " + table + " WHERE " + filters[0]),
              Rows{std::to_string(ExpectedCount())});
    twins(table, "committed");
  }
  Database->StartTransaction();
  for (const std::string table : {"W", "WM"}) {
    NewQuery("DELETE FROM " + table + " WHERE ID > 400 AND ID < 420").ExecSQL();
    NewQuery("UPDATE " + table + " SET N = 42, T = NULL WHERE ID > 100 AND ID < 130").ExecSQL();
    NewQuery("INSERT INTO " + table +
             " (ID, N, F, T, S, B) VALUES (1000, 42, 1.5, 'row-2x', 's', " +
             "TRUE), (1001, NULL, 2.5, NULL, 's77', FALSE)")
        .ExecSQL();
    twins(table, "in a transaction");
  }
  Database->Rollback();
  rtl::FastPathScope probe(fastpath::ConditionsInPlace, true);
  EXPECT_EQ(Run("SELECT COUNT(*) FROM W WHERE " + filters[0]),
            Rows{std::to_string(ExpectedCount())});
  EXPECT_TRUE(testsupport::Took(probe));
  EXPECT_GT(taken, 0);
}

// Twin of design note 10 of VEXTableSearch.cpp: the same scans with the
// filter's tree evaluated and with the tests made from it. Comparisons of a
// column with a constant (either side, each type of W, nulls under both null
// logics: a text or date constant compares two-valued) and ANDs of them make
// tests; an OR, IS NULL or a comparison of two columns makes none, and a
// range of the key's index leaves no scan. Counts, rows, TOP, a live view
// read both ways, a table's filter, and Locate, also of a null, in the
// committed table and in a transaction that changed rows.
TEST_F(WideTable, RecordTestsPassTheRecordsTheFilterTreesPass) {
  MakeTables();
  struct Case {
    std::string Where;
    bool Taken;
    // The path a BETWEEN takes, within RecordTests.
    bool Between = false;
  };
  const std::vector<Case> cases = {
      {"N > 50", true},
      {"50 >= N", true},
      {"N <> 42 AND F < 300", true},
      {"(N >= 10 AND F > 99.5) AND (S <> 's77' AND B = TRUE)", true},
      {"T = '" + T(77) + "' OR N = 1", false},
      {"T > 'row-3' AND D < '2026-01-15'", true},
      {"T < 'row-3'", true},
      {"T IS NULL OR N < 5", false},
      {"N < ID AND N > 20", false},
      {"ID < 0", false},
      // BETWEEN of every type of W: compared ignoring case, nulls never
      // taken, an empty range, bounds of another number type.
      {"N BETWEEN 20 AND 60", true, true},
      {"N BETWEEN 60 AND 20", true, true},
      {"F BETWEEN 100 AND 300.5 AND N > 10", true, true},
      {"N BETWEEN 20.5 AND 60", true, true},
      {"S BETWEEN 'S10' AND 's2'", true, true},
      {"T BETWEEN 'ROW-3' AND 'row-5'", true, true},
      {"D BETWEEN '2026-01-12' AND '2026-01-15' AND F > 150", true, true},
      {"D BETWEEN DATE '2026-01-12' AND DATE '2026-01-15'", true, true},
      {"D >= DATE '2026-01-14' AND D < DATE '2026-01-17'", true},
      {"N NOT BETWEEN 20 AND 60", false, true},
      {"N BETWEEN NULL AND 60", false, true},
  };
  const auto runsOf = [&](const Case& C) {
    std::vector<std::function<Rows()>> runs;
    const std::string where = " WHERE " + C.Where;
    runs.push_back([this, where] { return Run("SELECT COUNT(*) FROM W" + where); });
    runs.push_back([this, where] { return Run("SELECT ID, N, T FROM W" + where); });
    runs.push_back([this, where] { return Run("SELECT TOP 3 ID, F FROM W" + where); });
    runs.push_back([this, where] {
      TVEXQuery& q = NewQuery("SELECT * FROM W" + where, true);
      q.Open();
      Rows rows = Read(q);
      const Rows back = Backward("SELECT * FROM W" + where);
      rows.insert(rows.end(), back.begin(), back.end());
      return rows;
    });
    runs.push_back([C] {
      TVEXTable t(nullptr);
      t.SetDatabaseName("Hotel");
      t.SetTableName("W");
      t.SetFilter(C.Where);
      t.SetFiltered(true);
      t.Open();
      Rows rows = Read(t);
      rows.push_back(std::to_string(t.RecordCount()));
      return rows;
    });
    return runs;
  };
  // Record tests serve only scans that test records in place: both ways run
  // with that path on, also in the plain-mode run (VEX_FAST_PATHS=off), where
  // the fast run would otherwise never take its path.
  const rtl::FastPathScope inPlace(fastpath::ConditionsInPlace, true);
  for (const bool inTransaction : {false, true}) {
    if (inTransaction) {
      Database->StartTransaction();
      NewQuery("UPDATE W SET N = NULL, F = 150 WHERE ID > 100 AND ID < 130").ExecSQL();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Where + (inTransaction ? ", in a transaction" : ""));
      const std::vector<std::function<Rows()>> runs = runsOf(c);
      for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE("form " + std::to_string(r));
        rtl::FastPath& path = c.Between ? fastpath::BetweenRecordTests : fastpath::RecordTests;
        // A BETWEEN's test is one kind of record test: both of its ways run
        // with record tests on, also in the plain-mode run.
        std::optional<rtl::FastPathScope> recordTests;
        if (c.Between) recordTests.emplace(fastpath::RecordTests, true);
        Rows plain;
        {
          rtl::FastPathScope off(path, false);
          plain = runs[r]();
        }
        rtl::FastPathScope on(path, true);
        EXPECT_EQ(runs[r](), plain);
        if (c.Taken && r < 2) {
          EXPECT_TRUE(testsupport::Took(on));
        }
        if (!c.Taken) {
          EXPECT_EQ(on.Taken(), 0) << "no test is made for this filter";
        }
      }
    }
    // Locate compares two-valued: a null finds the first null.
    for (const rtl::Variant& key : {rtl::Variant(42), rtl::Variant(77), rtl::Variant()}) {
      const auto locate = [&] {
        TVEXQuery& q = NewQuery("SELECT * FROM W", true);
        q.Open();
        const bool found = q.Locate("N", key, {});
        return Rows{found ? q.FieldByName("ID")->AsString() : "none"};
      };
      Rows plain;
      {
        rtl::FastPathScope off(fastpath::RecordTests, false);
        plain = locate();
      }
      rtl::FastPathScope on(fastpath::RecordTests, true);
      EXPECT_EQ(locate(), plain);
      EXPECT_TRUE(testsupport::Took(on));
    }
    if (inTransaction) Database->Rollback();
  }
}

class ViewWalkAppend : public WideTable {};

// Twin of design note 11 of VEXLocalCursor.h: the rows a SELECT copies from
// a filtered view, read a batch at a time by one scan each, against the
// same rows read a step at a time. Filters of every kind (comparisons the
// scan tests in place, an OR, nulls, a BETWEEN, a key range whose index the
// first batch leaves to the steps, none passing, all passing), plain and
// ordered, on W, on WM (a BLOB field: the steps read it) and on an
// in-memory copy, committed and in a transaction whose own changes the
// scans meet: the same rows in the same order either way.
TEST_F(ViewWalkAppend, RowsCopiedByTheWalkAreTheRowsOfTheSteps) {
  MakeTables();
  NewQuery(
      "CREATE TABLE MEMORY WX (ID INTEGER NOT NULL, N INTEGER, F FLOAT, T VARCHAR(200), "
      "S VARCHAR(120), D DATE, B BOOLEAN, PRIMARY KEY (ID))")
      .ExecSQL();
  NewQuery("INSERT INTO MEMORY WX (ID, N, F, T, S, D, B) SELECT ID, N, F, T, S, D, B FROM W")
      .ExecSQL();
  const std::vector<std::string> filters = {
      "N > 50 AND T IS NOT NULL",
      "N IS NULL OR F < 100",
      "D BETWEEN '2026-01-12' AND '2026-01-15'",
      "ID >= 300 AND ID < 340",
      "S <> 's77' AND B = TRUE",
      "F > 0",
      "ID < 0",
  };
  int64_t taken = 0;
  const auto twins = [&](const char* When) {
    for (const std::string table : {"W", "WM", "MEMORY WX"}) {
      for (const std::string& where : filters) {
        for (const std::string& tail : {std::string(), std::string(" ORDER BY N DESC, ID")}) {
          const std::string text = "SELECT ID, N, T, D FROM " + table + " WHERE " + where + tail;
          SCOPED_TRACE(text + ", " + When);
          Rows steps;
          {
            rtl::FastPathScope off(fastpath::AppendsByViewWalk, false);
            steps = Run(text);
          }
          rtl::FastPathScope on(fastpath::AppendsByViewWalk, true);
          EXPECT_EQ(Run(text), steps);
          if (table == "WM") {
            EXPECT_EQ(on.Taken(), 0) << "a table with a BLOB field is read a step at a time";
          } else {
            taken += on.Taken();
          }
        }
      }
    }
  };
  twins("committed");
  Database->StartTransaction();
  for (const std::string table : {"W", "WM"}) {
    NewQuery("DELETE FROM " + table + " WHERE ID > 400 AND ID < 420").ExecSQL();
    NewQuery("UPDATE " + table + " SET N = 42, T = NULL WHERE ID > 100 AND ID < 130").ExecSQL();
    NewQuery("INSERT INTO " + table +
             " (ID, N, F, T, S, B) VALUES (1000, 60, 1.5, 'row-2x', 's', TRUE), "
             "(1001, NULL, 2.5, NULL, 's77', FALSE)")
        .ExecSQL();
  }
  twins("in a transaction");
  Database->Rollback();
  EXPECT_EQ(Run("SELECT COUNT(*) FROM (SELECT ID FROM W WHERE N > 50 AND T IS NOT NULL) x"),
            Rows{std::to_string(ExpectedCount())});
  EXPECT_GT(taken, 0) << "the fast path AppendsByViewWalk was never taken";
  NewQuery("DROP TABLE MEMORY WX").ExecSQL();
}

}  // namespace
