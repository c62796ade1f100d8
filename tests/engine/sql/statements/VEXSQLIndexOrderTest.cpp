// Plans that take an index's order or range where the plain plan reads the
// whole table: TOP over an ordering whose first columns lead an index, read
// forwards or backwards, and the rows TOP keeps put in in their order
// without an index over them, against the same queries with the fast path
// off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXFastPaths.h"
#include "support/FastPathTwin.h"

namespace {

using namespace vex;
using vextest::Rows;

class IndexOrder : public vextest::SelectFixture {
 protected:
  // F (C, D) keyed, rows in a scattered order; G with a DESC index on
  // (A DESC, B), null A and B on some rows, and repeated (A, B) pairs whose
  // rows differ in S, so that ties show the order of the records.
  void MakeTables() {
    NewQuery(
        "CREATE TABLE F (C INTEGER NOT NULL, D DATE NOT NULL, R INTEGER, AMT FLOAT, "
        "REF VARCHAR(20), PRIMARY KEY (C, D))")
        .ExecSQL();
    std::string values;
    for (int32_t n = 0; n < 120; ++n) {
      const int32_t i = n * 37 % 120;
      const int32_t c = i / 6;
      const int32_t day = 10 + i % 6;
      values += std::string(n > 0 ? ", (" : "(") + std::to_string(c) + ", '2026-01-" +
                std::to_string(day) + "', " + std::to_string(i % 4) + ", " +
                std::to_string(i * 7 % 50) + ".5, 'r" + std::to_string(i) + "')";
    }
    NewQuery("INSERT INTO F (C, D, R, AMT, REF) VALUES " + values).ExecSQL();
    NewQuery("CREATE TABLE G (A INTEGER, B INTEGER, S VARCHAR(10))").ExecSQL();
    NewQuery("CREATE INDEX GByAB ON G (A DESC, B)").ExecSQL();
    values.clear();
    for (int32_t n = 0; n < 60; ++n) {
      const int32_t i = n * 23 % 60;
      const std::string a = i % 9 == 0 ? "NULL" : std::to_string(i % 7);
      const std::string b = i % 11 == 0 ? "NULL" : std::to_string(i % 3);
      values += std::string(n > 0 ? ", (" : "(") + a + ", " + b + ", 's" + std::to_string(i) + "')";
    }
    NewQuery("INSERT INTO G (A, B, S) VALUES " + values).ExecSQL();
  }
};

// Every direction of an ordering over the key (C, D) and over G's (A DESC,
// B): all alike (forwards), all reversed (backwards), mixed (the index for
// the leading column, the rest sorted within its groups), a column after the
// index's own, TOP larger than the table, one row, an empty table; and
// orderings no index leads, one an index serves whole in its own direction
// (the plain plan reads that index), or with a WHERE on the table, which
// take no path; and the index order within a transaction that changed rows.
TEST_F(IndexOrder, TopOverAnIndexsLeadingColumnsGivesThePlainRows) {
  MakeTables();
  struct Case {
    std::string Text;
    bool Taken;
  };
  const std::vector<Case> cases = {
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C DESC, D", true},
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C DESC, D DESC", true},
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C, D DESC", true},
      {"SELECT TOP 4 C, D, AMT FROM F ORDER BY C DESC", true},
      {"SELECT TOP 7 C, D, AMT FROM F ORDER BY C DESC, AMT, D", true},
      {"SELECT TOP 1 C, REF FROM F ORDER BY C DESC, REF DESC", true},
      {"SELECT TOP 500 C, D FROM F ORDER BY C DESC, D", true},
      {"SELECT TOP 5 AMT, C FROM F ORDER BY C DESC, D DESC", true},
      {"SELECT TOP 5 C AS X, D FROM F ORDER BY X DESC, D", true},
      {"SELECT TOP 6 A, B, S FROM G ORDER BY A", true},
      {"SELECT TOP 6 A, B, S FROM G ORDER BY A DESC", false},
      {"SELECT TOP 9 A, B, S FROM G ORDER BY A, B DESC", true},
      {"SELECT TOP 9 A, B, S FROM G ORDER BY A, B", true},
      {"SELECT TOP 9 A, B, S FROM G ORDER BY A DESC, B DESC", true},
      {"SELECT TOP 8 A, B, S FROM G ORDER BY A, S", true},
      {"SELECT TOP 70 A, B, S FROM G ORDER BY A, B DESC", true},
      {"SELECT TOP 5 C, D FROM F ORDER BY D DESC, C", false},
      {"SELECT TOP 5 C, D FROM F ORDER BY REF DESC", false},
      {"SELECT TOP 5 C, D FROM F WHERE R = 2 ORDER BY C DESC, D", false},
      {"SELECT TOP 5 A, B, S FROM G ORDER BY B, A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Rows plain;
    {
      rtl::FastPathScope off(fastpath::TopFromIndexOrder, false);
      plain = Run(c.Text);
    }
    rtl::FastPathScope on(fastpath::TopFromIndexOrder, true);
    EXPECT_EQ(Run(c.Text), plain);
    if (c.Taken) {
      EXPECT_TRUE(testsupport::Took(on));
    } else {
      EXPECT_EQ(on.Taken(), 0);
    }
  }
  // The same statement again reads the table as it stood, in its own order.
  TVEXQuery& q = NewQuery("SELECT TOP 3 C, D FROM F ORDER BY C DESC, D");
  q.Open();
  const Rows first = Read(q);
  q.Close();
  q.Open();
  EXPECT_EQ(Read(q), first);
  // Within a transaction that changed rows, the index order shows the
  // changes as the plain read does.
  Database->StartTransaction();
  NewQuery("UPDATE F SET C = 25 WHERE C = 3").ExecSQL();
  NewQuery("DELETE FROM F WHERE C = 19 AND D > '2026-01-12'").ExecSQL();
  NewQuery("UPDATE G SET A = NULL WHERE A = 6").ExecSQL();
  for (const std::string text : {"SELECT TOP 8 C, D, AMT FROM F ORDER BY C DESC, D",
                                 "SELECT TOP 8 A, B, S FROM G ORDER BY A, B DESC"}) {
    SCOPED_TRACE(text + ", in a transaction");
    Rows plain;
    {
      rtl::FastPathScope off(fastpath::TopFromIndexOrder, false);
      plain = Run(text);
    }
    rtl::FastPathScope on(fastpath::TopFromIndexOrder, true);
    EXPECT_EQ(Run(text), plain);
    EXPECT_TRUE(testsupport::Took(on));
  }
  Database->Rollback();
  // An empty table.
  NewQuery("DELETE FROM G").ExecSQL();
  rtl::FastPathScope on(fastpath::TopFromIndexOrder, true);
  EXPECT_EQ(Run("SELECT TOP 3 A, B FROM G ORDER BY A, B DESC"), Rows{});
}

// The rows TOP keeps of an ordering it sorts itself put in in that order,
// no index built over them, and the top-row operator taking its input's
// table instead of a copy: each direction, mixed, TOP 0, 1, n and more than
// the rows, a first row number, ties (a column with few values, a float),
// null keys, aliases (one the name of another column), a WHERE on the key
// and on another column, a table in memory, an ordering an index serves
// whole, a column no index serves; a text column in the ordering takes
// neither path. Each against the plans that build the index and copy the
// rows: the same rows, fields and names; and each prepared and run again,
// the taken table kept between runs, against new tables made per run.
TEST_F(IndexOrder, TopRowsPutInTheirOrderShowThePlainRows) {
  MakeTables();
  NewQuery("CREATE TABLE MEMORY M (A INTEGER, B FLOAT, S VARCHAR(10))").ExecSQL();
  std::string values;
  for (int32_t n = 0; n < 40; ++n) {
    const int32_t i = n * 17 % 40;
    const std::string a = i % 8 == 0 ? "NULL" : std::to_string(i % 5);
    values += std::string(n > 0 ? ", (" : "(") + a + ", " + std::to_string(i % 3) + ".25, 'm" +
              std::to_string(i) + "')";
  }
  NewQuery("INSERT INTO MEMORY M (A, B, S) VALUES " + values).ExecSQL();
  // Zeros of both signs and equal dates: keys the values' comparison finds
  // equal must keep the order the index gives them.
  NewQuery("CREATE TABLE Z (N INTEGER, X FLOAT, W DATE)").ExecSQL();
  NewQuery(
      "INSERT INTO Z (N, X, W) VALUES (1, 0.0, '2026-01-02'), (2, -0.0, '2026-01-01'), "
      "(3, 0.0, '2026-01-02'), (4, -0.0, NULL), (5, -1.5, '2026-01-01'), (6, 0.0, NULL)")
      .ExecSQL();
  // Keys read backwards: K's key (C, D), D nullable (a key repeats no
  // pair, nulls included); K2's index on N with repeated N (ties within TOP 6, one
  // just past TOP 4's last row, none for TOP 3); K3's index on a FLOAT with zeros of both signs.
  NewQuery("CREATE TABLE K (C INTEGER, D DATE, V INTEGER, PRIMARY KEY (C, D))").ExecSQL();
  NewQuery(
      "INSERT INTO K (C, D, V) VALUES (5, '2026-01-02', 1), (5, NULL, 2), (4, NULL, 3), "
      "(4, '2026-01-09', 4), (5, '2026-01-01', 5), (3, NULL, 6)")
      .ExecSQL();
  NewQuery("CREATE TABLE K2 (N INTEGER, W DATE)").ExecSQL();
  NewQuery("CREATE INDEX K2ByN ON K2 (N)").ExecSQL();
  NewQuery(
      "INSERT INTO K2 (N, W) VALUES (3, '2026-01-01'), (9, '2026-01-02'), (3, '2026-01-03'), "
      "(7, '2026-01-04'), (10, '2026-01-05'), (8, '2026-01-06'), (7, '2026-01-07'), (1, NULL)")
      .ExecSQL();
  NewQuery("CREATE TABLE K3 (N INTEGER, X FLOAT)").ExecSQL();
  NewQuery("CREATE INDEX K3ByX ON K3 (X)").ExecSQL();
  NewQuery("INSERT INTO K3 (N, X) VALUES (1, 0.0), (2, -0.0), (3, 0.0), (4, -0.0), (5, 1.5)")
      .ExecSQL();
  // Whether the rows go in in their order, and whether the top-row
  // operator takes its input's table.
  struct Case {
    std::string Text;
    bool InOrder;
    bool TakenOver;
    // Put in straight from an index read over the whole ordering.
    bool AsRead = false;
  };
  const std::vector<Case> cases = {
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C DESC, D", true, true},
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C DESC, D DESC", true, true, true},
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C, D DESC", true, true},
      {"SELECT TOP 120 C, D, AMT FROM F ORDER BY C DESC, D DESC", true, true, true},
      {"SELECT TOP 3 AMT, D FROM F WHERE C < 7 ORDER BY C DESC, D DESC", true, true},
      {"SELECT TOP 5 C, D FROM K ORDER BY C DESC, D DESC", true, true, true},
      {"SELECT TOP 2 C, D FROM K ORDER BY C DESC, D DESC", true, true, true},
      {"SELECT TOP 6 N, W FROM K2 ORDER BY N DESC", true, true},
      {"SELECT TOP 4 N, W FROM K2 ORDER BY N DESC", true, true},
      {"SELECT TOP 3 N, W FROM K2 ORDER BY N DESC", true, true, true},
      {"SELECT TOP 6 N, W FROM K2 ORDER BY N", false, true},
      {"SELECT TOP 4 N, X FROM K3 ORDER BY X DESC", true, true},
      {"SELECT TOP 10 C, D, AMT FROM F ORDER BY C, D", false, true},
      {"SELECT TOP 1 C, D FROM F ORDER BY C DESC, D", true, true},
      {"SELECT TOP 500 C, D, R FROM F ORDER BY C DESC, D", true, true},
      {"SELECT TOP 0 C, D FROM F ORDER BY C DESC, D", false, false},
      {"SELECT TOP 9 C, D, R FROM F ORDER BY C DESC", true, true},
      {"SELECT TOP 8 C, D, R FROM F ORDER BY C DESC", true, true},
      {"SELECT TOP 9 C, D, R FROM F ORDER BY R DESC", true, true},
      {"SELECT TOP 12 C, D, AMT FROM F ORDER BY AMT, R DESC", true, true},
      {"SELECT TOP 5 C AS X, D FROM F ORDER BY X DESC, D", true, true},
      {"SELECT TOP 5 C AS X, AMT AS C FROM F ORDER BY X DESC, D", true, true},
      {"SELECT TOP 7 C, D FROM F WHERE C >= 4 AND C < 9 ORDER BY C DESC, D", true, true},
      {"SELECT TOP 7 C, D, R FROM F WHERE R = 2 ORDER BY D DESC, C", true, true},
      {"SELECT TOP 4, 3 C, D FROM F ORDER BY C DESC, D", true, false},
      {"SELECT TOP 9 A, B, S FROM G ORDER BY A, B DESC", true, true},
      {"SELECT TOP 9 A, B, S FROM G ORDER BY B, A DESC", true, true},
      {"SELECT TOP 70 A, B, S FROM G ORDER BY A DESC, B", false, true},
      {"SELECT TOP 8 A, B, S FROM MEMORY M ORDER BY A DESC, B", true, true},
      {"SELECT TOP 8 A, B, S FROM MEMORY M WHERE B > 0.5 ORDER BY B, A", true, true},
      {"SELECT TOP 4 N, X FROM Z ORDER BY X DESC", true, true},
      {"SELECT TOP 5 N, X, W FROM Z ORDER BY W, X", true, true},
      {"SELECT TOP 6 C, REF FROM F ORDER BY REF DESC", false, false},
      {"SELECT TOP 6 C, D, REF FROM F ORDER BY C DESC, REF", false, false},
      {"SELECT TOP 6 A, B, S FROM MEMORY M ORDER BY A, S", false, false},
  };
  const auto fields = [](TVEXQuery& Q) {
    std::string shown;
    for (int32_t i = 0; i < Q.FieldDefs().Count(); ++i)
      shown += Q.FieldDefs()[i]->Name() + ":" +
               std::to_string(static_cast<int32_t>(Q.FieldDefs()[i]->DataType())) + " ";
    return shown;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Rows plain;
    std::string plainFields;
    {
      rtl::FastPathScope offOrder(fastpath::TopRowsInResultOrder, false);
      rtl::FastPathScope offOver(fastpath::TopRowsTakenOver, false);
      rtl::FastPathScope offRead(fastpath::TopRowsFromIndexRead, false);
      TVEXQuery& q = NewQuery(c.Text);
      q.Open();
      plain = Read(q);
      plainFields = fields(q);
    }
    rtl::FastPathScope inOrder(fastpath::TopRowsInResultOrder, true);
    rtl::FastPathScope over(fastpath::TopRowsTakenOver, true);
    rtl::FastPathScope asRead(fastpath::TopRowsFromIndexRead, true);
    TVEXQuery& q = NewQuery(c.Text);
    q.Open();
    EXPECT_EQ(Read(q), plain);
    EXPECT_EQ(fields(q), plainFields);
    EXPECT_EQ(inOrder.Taken() + asRead.Taken() > 0, c.InOrder);
    // Only where the index read itself is on (not with every path off).
    EXPECT_EQ(asRead.Taken() > 0, c.AsRead && fastpath::TopFromIndexOrder.On());
    EXPECT_EQ(over.Taken() > 0, c.TakenOver);
  }
  // Each prepared and run three times: from the second run on, a table the
  // top-row operator took is kept and serves its input's fill again
  // (TopResultKept), showing what the plain runs' new tables show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + ", run three times");
    const auto runs = [&](bool Kept, int64_t& Taken) {
      rtl::FastPathScope inOrder(fastpath::TopRowsInResultOrder, true);
      rtl::FastPathScope over(fastpath::TopRowsTakenOver, true);
      rtl::FastPathScope keep(fastpath::TopResultKept, Kept);
      TVEXQuery& q = NewQuery(c.Text);
      q.Prepare();
      std::vector<std::string> shown;
      for (int32_t run = 0; run < 3; ++run) {
        q.Open();
        shown.push_back(fields(q));
        for (const std::string& row : Read(q)) shown.back() += "[" + row + "]";
        q.Close();
      }
      q.UnPrepare();
      Taken = keep.Taken();
      return shown;
    };
    int64_t taken = 0;
    const std::vector<std::string> plain = runs(false, taken);
    EXPECT_EQ(runs(true, taken), plain);
    // Where the root copies the rows (a text ordering), the table it made
    // and kept has its input's shape and serves that input's fill; a TOP 0
    // or a first row number takes neither.
    const bool kept = c.TakenOver || (!c.InOrder && c.Text.rfind("SELECT TOP 0 ", 0) != 0);
    EXPECT_EQ(taken, kept ? 2 : 0);
  }
  NewQuery("DROP TABLE MEMORY M").ExecSQL();
}

// LIKE 'p%' over an index of each kind (case-sensitive, NOCASE, DESC): the
// rows of the index range tested by the LIKE are those of the plain scan,
// for prefixes of each case, of digits, of z's (an open range), the last
// digit and letter; prefixes with other characters, wildcards inside, an
// ESCAPE or NOT LIKE take no range; a parameter's pattern serves as a
// literal does. Nulls and empty texts never match.
TEST_F(IndexOrder, LikePrefixRangesGiveThePlainRows) {
  NewQuery(
      "CREATE TABLE L (ID INTEGER NOT NULL, REF VARCHAR(20), NREF VARCHAR(20), DREF VARCHAR(20), "
      "PRIMARY KEY (ID))")
      .ExecSQL();
  NewQuery("CREATE INDEX LByRef ON L (REF)").ExecSQL();
  NewQuery("CREATE INDEX LByNRef ON L (NREF NOCASE)").ExecSQL();
  NewQuery("CREATE INDEX LByDRef ON L (DREF DESC)").ExecSQL();
  const std::vector<std::string> texts = {
      "xy", "xy1", "xyz",  "XY2", "Xy3", "xY4", "xz",    "xzz", "x",     "xa",  "y",
      "z",  "zz",  "zzz1", "ZZZ", "9a",  "a",   "ab",    "Ab",  "x-y",   "xy-", "",
      "0",  "09",  "9",    "9z",  "a9x", "b",   "xy xy", "x y", "xyzzy", "XYZ", "xZ"};
  std::string values;
  int32_t id = 0;
  for (const std::string& t : texts) {
    const std::string v = "'" + t + "'";
    values += std::string(id > 0 ? ", (" : "(") + std::to_string(id) + ", " + v + ", " + v + ", " +
              v + ")";
    ++id;
  }
  values += ", (" + std::to_string(id) + ", NULL, NULL, NULL)";
  NewQuery("INSERT INTO L (ID, REF, NREF, DREF) VALUES " + values).ExecSQL();
  struct Case {
    std::string Pattern;
    bool Taken;
  };
  const std::vector<Case> cases = {
      {"LIKE 'xy%'", true},      {"LIKE 'XY%'", true},
      {"LIKE 'x%'", true},       {"LIKE 'z%'", true},
      {"LIKE 'zz%'", true},      {"LIKE 'Z%'", true},
      {"LIKE '9%'", true},       {"LIKE '0%'", true},
      {"LIKE 'a9%'", true},      {"LIKE 'xyz%'", true},
      {"LIKE 'q%'", true},       {"LIKE 'x-%'", false},
      {"LIKE 'xy_%'", false},    {"LIKE 'x%y%'", false},
      {"NOT LIKE 'xy%'", false}, {"LIKE 'xy%' ESCAPE '!'", false},
  };
  // A parameter as the pattern: its prefix serves as a literal does.
  for (const std::string pattern : {"xy%", "X%", "x-%"}) {
    SCOPED_TRACE("REF LIKE :p with " + pattern);
    const auto run = [&] {
      TVEXQuery& q = NewQuery("SELECT ID FROM L WHERE REF LIKE :p");
      q.ParamByName("p")->SetAsString(pattern);
      q.Open();
      Rows rows = Read(q);
      std::sort(rows.begin(), rows.end());
      return rows;
    };
    Rows plain;
    {
      rtl::FastPathScope off(fastpath::PrefixRangeForLike, false);
      plain = run();
    }
    rtl::FastPathScope on(fastpath::PrefixRangeForLike, true);
    EXPECT_EQ(run(), plain);
    if (pattern != "x-%") {
      EXPECT_TRUE(testsupport::Took(on));
    } else {
      EXPECT_EQ(on.Taken(), 0);
    }
  }
  for (const std::string column : {"REF", "NREF", "DREF"}) {
    for (const Case& c : cases) {
      const std::string where = " FROM L WHERE " + column + " " + c.Pattern;
      SCOPED_TRACE(where);
      for (const std::string& text :
           {"SELECT ID, " + column + where, "SELECT COUNT(*)" + where,
            "SELECT ID" + where + " AND ID > 3", "SELECT TOP 2 ID" + where}) {
        Rows plain;
        {
          rtl::FastPathScope off(fastpath::PrefixRangeForLike, false);
          plain = Run(text);
        }
        rtl::FastPathScope on(fastpath::PrefixRangeForLike, true);
        Rows fast = Run(text);
        // Rows of a range come in the index's order, a scan's in the
        // table's: no order is promised without ORDER BY.
        if (text.rfind("SELECT TOP", 0) != 0) {
          std::sort(fast.begin(), fast.end());
          std::sort(plain.begin(), plain.end());
          EXPECT_EQ(fast, plain);
        } else {
          EXPECT_EQ(fast.size(), plain.size());
        }
        if (c.Taken) {
          EXPECT_TRUE(testsupport::Took(on));
        } else {
          EXPECT_EQ(on.Taken(), 0);
        }
      }
    }
  }
}

}  // namespace
