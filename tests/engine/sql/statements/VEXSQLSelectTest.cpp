// SELECT statements run through the query component over a small database:
// select lists, WHERE, ORDER BY, DISTINCT and TOP, derived tables, FROM items,
// INTO, the read-only flag, the table locks and the plug-in's query shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXSession.h"
#include "db/Params.h"
#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/DateTime.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "sql/statements/VEXSQLCursorCommand.h"
#include "storage/VEXCursor.h"
#include "storage/disk/VEXTableLocks.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"

namespace {

using namespace vex;
using testsupport::CodeOf;
using vextest::Rows;

class Select : public vextest::SelectFixture {};

struct QueryCase {
  const char* Text;
  const char* Names;
  Rows Expected;
};

void CheckCases(Select& Fixture, const std::vector<QueryCase>& Cases) {
  for (const QueryCase& c : Cases) {
    SCOPED_TRACE(c.Text);
    TVEXQuery& q = Fixture.NewQueryFor(c.Text);
    ASSERT_NO_THROW(q.Open());
    if (c.Names != nullptr) {
      EXPECT_EQ(vextest::SelectFixture::Names(q), c.Names);
    }
    EXPECT_EQ(vextest::SelectFixture::Read(q), c.Expected);
  }
}

TEST_F(Select, SelectListsNameTheirColumns) {
  CheckCases(*this,
             {
                 {"SELECT * FROM Room", "ID|NAME|K", {"3|c|1", "1|a|2", "2|b|1", "4|B|-"}},
                 {"SELECT Room.* FROM Room WHERE ID = 4", "ID|NAME|K", {"4|B|-"}},
                 {"SELECT r.NAME, r.ID FROM Room r WHERE r.ID = 3", "NAME|ID", {"c|3"}},
                 // A repeated column gets the first free name.
                 {"SELECT ID, ID FROM Room WHERE ID = 1", "ID|ID_1", {"1|1"}},
                 {"SELECT ID, ID_1, ID FROM (SELECT ID, ID FROM Room) s WHERE ID = 1",
                  "ID|ID_1|ID_2",
                  {"1|1|1"}},
                 // Aliases with and without AS; a quoted alias counts in the select list.
                 {"SELECT ID AS X, NAME 'N', [K] K2 FROM Room WHERE ID = 2", "X|N|K2", {"2|b|1"}},
                 {"SELECT ID + 1 AS NXT, NAME FROM Room WHERE ID = 1", "NXT|NAME", {"2|a"}},
                 // Keywords in any case, over several lines, with a trailing ";".
                 {"select id\nfrom room\nwhere k = 1;", "id", {"3", "2"}},
             });
}

TEST_F(Select, WhereOrderDistinctAndTop) {
  CheckCases(
      *this,
      {
          {"SELECT NAME, ID FROM Room WHERE K = 1", nullptr, {"c|3", "b|2"}},
          {"SELECT ID FROM Room WHERE K >= 1 AND (NAME = 'a' OR ID > 2)", nullptr, {"3", "1"}},
          {"SELECT ID FROM Room WHERE ID BETWEEN 2 AND 3", nullptr, {"3", "2"}},
          {"SELECT ID FROM Room WHERE K IS NULL", nullptr, {"4"}},
          // ORDER BY a name, an alias, a position, a column not selected.
          {"SELECT ID FROM Room ORDER BY ID", nullptr, {"1", "2", "3", "4"}},
          {"SELECT ID AS X FROM Room ORDER BY X DESC", nullptr, {"4", "3", "2", "1"}},
          {"SELECT ID, NAME FROM Room ORDER BY 2", nullptr, {"1|a", "2|b", "4|B", "3|c"}},
          {"SELECT NAME FROM Room ORDER BY ID", "NAME", {"a", "b", "c", "B"}},
          {"SELECT r.NAME FROM Room r ORDER BY r.ID DESC", nullptr, {"B", "c", "b", "a"}},
          // DESC per key; null keys lowest.
          {"SELECT K, ID FROM Room ORDER BY K DESC, ID", nullptr, {"2|1", "1|2", "1|3", "-|4"}},
          {"SELECT K, ID FROM Room ORDER BY K, ID DESC", nullptr, {"-|4", "1|3", "1|2", "2|1"}},
          // Case-sensitive keys: 'b' and 'B' stay two.
          {"SELECT DISTINCT NAME FROM Room WHERE ID <> 1 ORDER BY NAME", nullptr, {"b", "B", "c"}},
          {"SELECT DISTINCT K FROM Room", nullptr, {"1", "2", "-"}},
          {"SELECT DISTINCT K FROM Room ORDER BY K", nullptr, {"-", "1", "2"}},
          {"SELECT TOP 2 ID FROM Room", nullptr, {"3", "1"}},
          {"SELECT TOP 2, 2 ID FROM Room", nullptr, {"1", "2"}},
          {"SELECT TOP 2 ID FROM Room ORDER BY ID DESC", nullptr, {"4", "3"}},
          {"SELECT TOP 0 ID FROM Room", nullptr, {}},
          {"SELECT DISTINCT TOP 2 K FROM Room ORDER BY K DESC", nullptr, {"2", "1"}},
      });
}

// TOP n over an order gives the first n rows of the whole order, ties in the
// table's storage order, over a table of many record pages (read in batches)
// whose freed slots later rows took, so that storage order is not the order
// of the inserts, with nulls, texts that differ in case only, and a filter.
TEST_F(Select, TopOverAnOrderIsTheStartOfTheWholeOrder) {
  NewQuery("CREATE TABLE Big (ID INTEGER, G INTEGER, W VARCHAR(12))").ExecSQL();
  const auto insert = [this](int32_t From, int32_t To) {
    std::string text = "INSERT INTO Big (ID, G, W) VALUES ";
    for (int32_t i = From; i < To; ++i) {
      const std::string w = i % 11 == 0  ? "NULL"
                            : i % 2 == 0 ? "'w" + std::to_string(i % 37) + "'"
                                         : "'W" + std::to_string(i % 37) + "'";
      text += (i > From ? ", (" : "(") + std::to_string(i) + ", " +
              (i % 13 == 0 ? std::string("NULL") : std::to_string(i * 7 % 5)) + ", " + w + ")";
    }
    NewQuery(text).ExecSQL();
  };
  insert(0, 1500);
  NewQuery("DELETE FROM Big WHERE ID - ID / 3 * 3 = 1").ExecSQL();
  insert(1500, 1800);
  for (const char* rest : {"ORDER BY G", "ORDER BY G DESC", "ORDER BY W", "ORDER BY W DESC, G",
                           "WHERE ID > 700 ORDER BY W, G DESC"}) {
    const Rows whole = Run(std::string("SELECT ID, G, W FROM Big ") + rest);
    ASSERT_GT(whole.size(), 600U);
    for (const size_t n : {1U, 255U, 256U, 257U, 600U, 5000U}) {
      SCOPED_TRACE(std::string(rest) + ", TOP " + std::to_string(n));
      const Rows top =
          Run("SELECT TOP " + std::to_string(n) + " ID, G, W FROM Big " + std::string(rest));
      EXPECT_EQ(top, Rows(whole.begin(), whole.begin() + std::min(n, whole.size())));
    }
  }
}

// A range of the primary key marks its records and reads them back in
// storage order, over many record pages and past deleted records: the same
// rows as a scan that tests each record, in the same order.
TEST_F(Select, AKeyRangeReadsEveryRecordOfItsRangeAcrossPages) {
  NewQuery("CREATE TABLE Keyed (ID INTEGER NOT NULL, W VARCHAR(12), PRIMARY KEY (ID))").ExecSQL();
  std::string text = "INSERT INTO Keyed (ID, W) VALUES ";
  for (int32_t i = 0; i < 2000; ++i)
    text += (i > 0 ? ", (" : "(") + std::to_string(i) + ", 'w" + std::to_string(i % 37) + "')";
  NewQuery(text).ExecSQL();
  NewQuery("DELETE FROM Keyed WHERE ID - ID / 10 * 10 = 3 OR ID BETWEEN 1200 AND 1230").ExecSQL();
  Rows expected;
  for (int32_t i = 100; i <= 1900; ++i)
    if (i % 10 != 3 && (i < 1200 || i > 1230))
      expected.push_back(std::to_string(i) + "|w" + std::to_string(i % 37));
  EXPECT_EQ(Run("SELECT ID, W FROM Keyed WHERE ID BETWEEN 100 AND 1900"), expected);
  EXPECT_EQ(Run("SELECT ID, W FROM Keyed WHERE ID >= 100 AND ID <= 1900"), expected);
  EXPECT_EQ(Run("SELECT ID, W FROM Keyed WHERE ID + 0 BETWEEN 100 AND 1900"), expected);
}

// DISTINCT over a table with a primary key of one integer column: with the
// key among the compared columns no row repeats, so every row stays, in the
// order the rows come without DISTINCT; without it the repeats go.
TEST_F(Select, DistinctOverAPrimaryKeyKeepsEveryRow) {
  NewQuery(
      "CREATE TABLE Guest (GID INTEGER NOT NULL, ROOM INTEGER, NAME VARCHAR(10), "
      "PRIMARY KEY (GID))")
      .ExecSQL();
  NewQuery(
      "INSERT INTO Guest (GID, ROOM, NAME) VALUES (5, 1, 'a'), (2, 1, 'a'), (9, 2, 'b'), "
      "(7, 1, 'A'), (3, 2, 'b'), (4, NULL, NULL), (8, NULL, NULL)")
      .ExecSQL();
  CheckCases(
      *this,
      {
          {"SELECT DISTINCT GID, ROOM, NAME FROM Guest",
           "GID|ROOM|NAME",
           {"5|1|a", "2|1|a", "9|2|b", "7|1|A", "3|2|b", "4|-|-", "8|-|-"}},
          {"SELECT DISTINCT ROOM, GID AS G FROM Guest WHERE GID > 3",
           "ROOM|G",
           {"1|5", "2|9", "1|7", "-|4", "-|8"}},
          {"SELECT DISTINCT NAME, ROOM FROM Guest", "NAME|ROOM", {"a|1", "b|2", "A|1", "-|-"}},
          {"SELECT DISTINCT ROOM FROM Guest WHERE GID BETWEEN 2 AND 5", "ROOM", {"1", "2", "-"}},
          // The key computed, not read: compared as values, repeats go.
          {"SELECT DISTINCT GID - GID AS Z, ROOM FROM Guest WHERE GID < 6",
           "Z|ROOM",
           {"0|1", "0|2", "0|-"}},
      });
  for (const char* text : {"SELECT GID, ROOM FROM Guest WHERE ROOM >= 1",
                           "SELECT NAME, GID FROM Guest WHERE GID >= 3"}) {
    SCOPED_TRACE(text);
    const std::string distinct = std::string("SELECT DISTINCT") + (text + 6);
    EXPECT_EQ(Run(distinct), Run(text));
  }
}

// A join driven by a filtered table of many rows, some deleted in between:
// every driving row that passes the filter meets its partners once, across
// the batches the driving table is read in, with values copied, computed
// and null for a missing partner as the rows are stored; also where the
// filter's index range finds the driving rows, and again from a prepared
// query's second execution.
TEST_F(Select, JoinsDrivenByAFilteredTableFindEveryRowOnce) {
  constexpr int32_t kRows = 1500;
  NewQuery("CREATE TABLE Big (ID INTEGER NOT NULL, AMOUNT INTEGER, ROOM INTEGER, PRIMARY KEY (ID))")
      .ExecSQL();
  NewQuery("CREATE TABLE Floor (NR INTEGER NOT NULL, NAME VARCHAR(10), PRIMARY KEY (NR))")
      .ExecSQL();
  const auto amountOf = [](int32_t i) { return (i * 37) % 100; };
  std::string rows;
  for (int32_t i = 0; i < kRows; ++i)
    rows += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " + std::to_string(amountOf(i)) + ", " +
            std::to_string(i % 6) + ")";
  NewQuery("INSERT INTO Big (ID, AMOUNT, ROOM) VALUES " + rows).ExecSQL();
  NewQuery(
      "INSERT INTO Floor (NR, NAME) VALUES (0, 'f0'), (1, 'f1'), (2, 'f2'), (3, 'f3'), "
      "(4, 'f4')")
      .ExecSQL();
  NewQuery("DELETE FROM Big WHERE ROOM = 2").ExecSQL();

  struct Case {
    std::string Text;
    int32_t From, To;
    bool Outer;
  };
  for (const Case& c :
       {Case{"SELECT b.ID, f.NAME FROM Big b JOIN Floor f ON b.ROOM = f.NR WHERE b.AMOUNT > 30", 0,
             kRows - 1, false},
        Case{"SELECT b.ID * 2, f.NAME FROM Big b LEFT JOIN Floor f ON b.ROOM = f.NR "
             "WHERE b.AMOUNT > 30",
             0, kRows - 1, true},
        Case{"SELECT b.ID, f.NAME FROM Big b JOIN Floor f ON b.ROOM = f.NR "
             "WHERE b.ID BETWEEN 100 AND 1200 AND b.AMOUNT > 30",
             100, 1200, false}}) {
    SCOPED_TRACE(c.Text);
    Rows expected;
    for (int32_t i = c.From; i <= c.To; ++i) {
      if (i % 6 == 2 || amountOf(i) <= 30 || (i % 6 == 5 && !c.Outer)) continue;
      expected.push_back(std::to_string(c.Outer ? i * 2 : i) + "|" +
                         (i % 6 == 5 ? std::string("-") : "f" + std::to_string(i % 6)));
    }
    std::sort(expected.begin(), expected.end());
    TVEXQuery& q = NewQuery(c.Text);
    q.Prepare();
    for (int run = 0; run < 2; ++run) {
      q.Open();
      Rows got = Read(q);
      q.Close();
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << "run " << run;
    }
  }
}

// Twin test of a text key settled by the record its look-up reads (design
// note 13 of VEXAOTableDataset.h) against the row read anew: the same rows
// in the same order, on disk and in memory, where the keys are longer than
// an index keeps of a text and share their first 20 characters or more,
// differ only after them, are whole in the kept part, repeat among the
// driving rows, have no partner or are null; over a unique and a
// non-unique index (whose equal keys are found one after another).
TEST_F(Select, TextKeyJoinsGiveTheSameRowsWhenTheLookUpsReadServesTheRow) {
  const std::string common = "reservation-of-guest";  // 20 characters
  const auto keyOf = [&](int32_t p) {
    const std::string n = std::to_string(p);
    switch (p % 4) {
      case 0:
        return common + "-" + n;  // the first 21 characters shared
      case 1:
        return common + "-room-for-" + n;  // the first 30 shared
      case 2:
        return common.substr(0, 19) + n;  // 19, and the first digits
      default:
        return "s" + n;  // whole in the kept part
    }
  };
  constexpr int32_t kPartners = 800;
  constexpr int32_t kDriving = 1400;
  const auto drivingKey = [&](int32_t i) -> std::string {
    if (i % 41 == 0) return "";                         // null
    if (i % 7 == 0) return keyOf(i % kPartners) + "x";  // no partner
    return keyOf(i * 13 % kPartners);
  };
  // The times the fast runs took the path, over every case: the repeated
  // keys' index is not unique, which the batched look-ups leave alone.
  int64_t taken = 0;
  for (const std::string memory : {"", "MEMORY "}) {
    SCOPED_TRACE(memory.empty() ? "disk" : "memory");
    NewQuery("CREATE TABLE " + memory +
             "TW (K VARCHAR(40) NOT NULL, F INTEGER, NOTE VARCHAR(30), PRIMARY KEY (K))")
        .ExecSQL();
    NewQuery("CREATE TABLE " + memory + "TN (K VARCHAR(40), F INTEGER, INDEX (K))").ExecSQL();
    NewQuery("CREATE TABLE " + memory + "TD (ID INTEGER, TKEY VARCHAR(40))").ExecSQL();
    std::string unique, repeated, driving;
    for (int32_t p = kPartners - 1; p >= 0; --p) {
      const std::string row = "('" + keyOf(p) + "', " + std::to_string(p);
      unique += (unique.empty() ? "" : ", ") + row + ", 'n" + std::to_string(p) + "')";
      repeated += (repeated.empty() ? "" : ", ") + row + "), " + row + " + 10000)";
    }
    for (int32_t i = 0; i < kDriving; ++i) {
      const std::string k = drivingKey(i);
      driving += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " +
                 (k.empty() ? std::string("NULL") : "'" + k + "'") + ")";
    }
    NewQuery("INSERT INTO " + memory + "TW (K, F, NOTE) VALUES " + unique).ExecSQL();
    NewQuery("INSERT INTO " + memory + "TN (K, F) VALUES " + repeated).ExecSQL();
    NewQuery("INSERT INTO " + memory + "TD (ID, TKEY) VALUES " + driving).ExecSQL();
    for (const bool outer : {false, true}) {
      for (const bool repeats : {false, true}) {
        const std::string text = std::string("SELECT d.ID, w.F") + (repeats ? "" : ", w.NOTE") +
                                 " FROM " + memory + "TD d " + (outer ? "LEFT " : "") + "JOIN " +
                                 memory + (repeats ? "TN" : "TW") + " w ON d.TKEY = w.K";
        SCOPED_TRACE(text);
        Rows expected;
        for (int32_t i = 0; i < kDriving; ++i) {
          const std::string k = drivingKey(i);
          const bool partner = !k.empty() && k.back() != 'x';
          const std::string f = partner ? std::to_string(i * 13 % kPartners) : "-";
          const std::string note = repeats ? "" : partner ? "|n" + f : "|-";
          if (!partner && !outer) continue;
          expected.push_back(std::to_string(i) + "|" + f + note);
          if (repeats && partner)
            expected.push_back(std::to_string(i) + "|" + std::to_string(std::stoi(f) + 10000));
        }
        std::sort(expected.begin(), expected.end());
        const auto run = [&](bool FromProbeReads) {
          // Both ways read through batched look-ups, which these rows come
          // from, also in the plain-mode run (VEX_FAST_PATHS=off).
          const rtl::FastPathScope batched(vex::fastpath::BatchedProbes, true);
          rtl::FastPathScope scope(vex::fastpath::RowsFromProbeReads, FromProbeReads);
          Rows got = Run(text);
          if (FromProbeReads) taken += scope.Taken();
          return got;
        };
        const Rows fast = run(true);
        EXPECT_EQ(fast, run(false));
        Rows sorted = fast;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
      }
    }
  }
  EXPECT_GT(taken, 0) << "the fast path RowsFromProbeReads was never taken: the twin compared "
                         "the plain way with itself";
}

// Twin test of a batch's rows read in page order (design note 14 of
// VEXAOTableDataset.h) against each row reading its record alone: the same
// rows in the same order, on disk and in memory, written with either table
// first, inner and left, where the probed table was filled in shuffled key
// order (its records lie on pages at random), lost a share of its rows and
// took new ones into their slots, and the driving rows (more than two
// batches) repeat keys, name deleted or absent keys, or none. A filter on
// the probed table leaves the rows to their own reads, with the same rows.
TEST_F(Select, JoinRowsReadInPageOrderAreTheRowsEachLookUpReadsAlone) {
  constexpr int32_t kKeys = 4000;
  constexpr int32_t kDriving = 9000;
  // Partner keys: 0 .. kKeys - 1 but multiples of 11, which came back
  // shifted by 100,000 after the delete.
  const auto hasPartner = [](int32_t K) { return K >= 0 && K < kKeys && K % 11 != 0; };
  const auto drivingKey = [](int32_t I) -> int32_t {
    if (I % 53 == 0) return -1;                                      // null
    return static_cast<int32_t>(int64_t{I} * 7919 % (kKeys + 400));  // some above the keys
  };
  int64_t taken = 0;
  for (const std::string memory : {"", "MEMORY "}) {
    SCOPED_TRACE(memory.empty() ? "disk" : "memory");
    const std::string t = memory + "TP", d = memory + "DP";
    NewQuery("CREATE TABLE " + t +
             " (K INTEGER NOT NULL, S VARCHAR(40), F FLOAT, D DATE, PRIMARY KEY (K))")
        .ExecSQL();
    NewQuery("CREATE TABLE " + d + " (ID INTEGER, TKEY INTEGER, INDEX (TKEY))").ExecSQL();
    const auto row = [](int32_t K) {
      return "(" + std::to_string(K) + ", 's" + std::to_string(K) + "', " + std::to_string(K) +
             ".25, '2024-0" + std::to_string(1 + K % 9) + "-1" + std::to_string(K % 10) + "')";
    };
    std::string rows, back, driving;
    for (int32_t i = 0; i < kKeys; ++i) {
      const auto k = static_cast<int32_t>(int64_t{i} * 4099 % kKeys);
      rows += (rows.empty() ? "" : ", ") + row(k);
      if (k % 11 == 0) back += (back.empty() ? "" : ", ") + row(k + 100000);
    }
    for (int32_t i = 0; i < kDriving; ++i) {
      const int32_t k = drivingKey(i);
      driving += (i > 0 ? ", (" : "(") + std::to_string(i) + ", " +
                 (k < 0 ? std::string("NULL") : std::to_string(k)) + ")";
    }
    NewQuery("INSERT INTO " + t + " (K, S, F, D) VALUES " + rows).ExecSQL();
    NewQuery("DELETE FROM " + t + " WHERE K - (K / 11) * 11 = 0").ExecSQL();
    NewQuery("INSERT INTO " + t + " (K, S, F, D) VALUES " + back).ExecSQL();
    NewQuery("INSERT INTO " + d + " (ID, TKEY) VALUES " + driving).ExecSQL();
    for (const bool outer : {false, true}) {
      Rows expected;
      for (int32_t i = 0; i < kDriving; ++i) {
        const int32_t k = drivingKey(i);
        if (hasPartner(k))
          expected.push_back(std::to_string(i) + "|" + std::to_string(k) + "|s" +
                             std::to_string(k));
        else if (outer)
          expected.push_back(std::to_string(i) + "|-|-");
      }
      std::sort(expected.begin(), expected.end());
      const std::string join = outer ? " LEFT JOIN " : " JOIN ";
      const std::vector<std::string> texts{
          "SELECT d.ID, t.K, t.S FROM " + d + " d" + join + t + " t ON d.TKEY = t.K",
          "SELECT d.ID, t.K, t.S, t.F, t.D FROM " + d + " d" + join + t + " t ON d.TKEY = t.K",
          outer ? "SELECT d.ID, t.K, t.D FROM " + d + " d" + join + "(SELECT * FROM " + t +
                      " WHERE F > 100) t ON d.TKEY = t.K"
                : "SELECT d.ID, t.F FROM " + t + " t JOIN " + d + " d ON t.K = d.TKEY"};
      for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const auto run = [&](bool InPageOrder) {
          // Both ways read through batched look-ups, whose rows are read in
          // page order, also in the plain-mode run (VEX_FAST_PATHS=off).
          const rtl::FastPathScope batched(vex::fastpath::BatchedProbes, true);
          rtl::FastPathScope scope(vex::fastpath::ProbeRowsInPageOrder, InPageOrder);
          Rows got = Run(text);
          if (InPageOrder) taken += scope.Taken();
          return got;
        };
        const Rows fast = run(true);
        EXPECT_EQ(fast, run(false));
        if (text.find("t.S FROM") != std::string::npos) {
          Rows sorted = fast;
          std::sort(sorted.begin(), sorted.end());
          EXPECT_EQ(sorted, expected);
        }
      }
    }
  }
  EXPECT_GT(taken, 0) << "the fast path ProbeRowsInPageOrder was never taken: the twin compared "
                         "the plain way with itself";
}

// Twin test of a unique key's look-up by one descent (design note 1 of
// VEXBTreeRecordIndex.h) against the walk of its range: the same rows, on
// disk and in memory, by the primary key of long texts (kept in part by the
// index) and by a unique index of a column that holds a null, for keys that
// are there, share their first 20 characters with others and differ after
// them, differ only in case, are missing with a known prefix, or are null
// (which finds the null key, as a key search compares a null); and by an
// index that is not unique, which the fast way leaves alone.
TEST_F(Select, LookUpsOfAUniqueKeyFindTheRowsOfTheRangeWalk) {
  const std::string common = "reservation-of-guest";  // 20 characters
  const auto keyOf = [&](int32_t p) {
    const std::string n = std::to_string(p);
    return p % 3 == 0 ? common + "-" + n : p % 3 == 1 ? common + "-room-for-" + n : "s" + n;
  };
  // Leaves enough for a tree of two levels.
  constexpr int32_t kRows = 240;
  // Looked up: every key, then keys that are missing.
  std::vector<std::string> probes;
  for (int32_t p = 0; p < kRows; ++p) probes.push_back(keyOf(p));
  for (const std::string& missing :
       {common, common + "-", common + "-x", std::string("RESERVATION-OF-GUEST-3"), keyOf(3) + "0",
        keyOf(kRows + 3), std::string("")})
    probes.push_back(missing);
  int64_t taken = 0;
  for (const std::string memory : {"", "MEMORY "}) {
    SCOPED_TRACE(memory.empty() ? "disk" : "memory");
    const std::string table = memory + "TU";
    NewQuery("CREATE TABLE " + table +
             " (K VARCHAR(40) NOT NULL, C VARCHAR(40), G VARCHAR(40), F INTEGER, "
             "PRIMARY KEY (K))")
        .ExecSQL();
    NewQuery("CREATE UNIQUE INDEX ByC ON " + table + " (C)").ExecSQL();
    NewQuery("CREATE INDEX ByG ON " + table + " (G)").ExecSQL();
    std::string rows;
    for (int32_t p = kRows - 1; p >= 0; --p) {
      // C: null in one row (a unique index holds one null); G: every key
      // twice.
      const std::string c = p == 5 ? "NULL" : "'" + keyOf(p) + "'";
      rows += (rows.empty() ? "(" : ", (") + std::string("'") + keyOf(p) + "', " + c + ", '" +
              keyOf(p / 2) + "', " + std::to_string(p) + ")";
    }
    NewQuery("INSERT INTO " + table + " (K, C, G, F) VALUES " + rows).ExecSQL();
    for (const char* column : {"K", "C", "G"}) {
      const std::string text = "SELECT F FROM " + table + " WHERE " + column + " = :k";
      SCOPED_TRACE(text);
      Rows expected;
      for (const std::string& k : probes) {
        for (int32_t p = 0; p < kRows; ++p) {
          const bool match = column[0] == 'K'   ? keyOf(p) == k
                             : column[0] == 'C' ? (p == 5 ? k.empty() : keyOf(p) == k)
                                                : keyOf(p / 2) == k;
          if (match) expected.push_back(k + ":" + std::to_string(p));
        }
      }
      const auto run = [&](bool OneDescent) {
        rtl::FastPathScope scope(vex::fastpath::UniqueKeyOneDescent, OneDescent);
        TVEXQuery& q = NewQuery(text);
        q.Prepare();
        Rows got;
        for (const std::string& k : probes) {
          if (k.empty())
            q.ParamByName("k")->Clear();
          else
            q.ParamByName("k")->SetAsString(k);
          q.Open();
          for (const std::string& row : Read(q)) got.push_back(k + ":" + row);
          q.Close();
        }
        q.UnPrepare();
        if (OneDescent) taken += scope.Taken();
        return got;
      };
      const Rows fast = run(true);
      EXPECT_EQ(fast, run(false));
      Rows sorted = fast;
      std::sort(sorted.begin(), sorted.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted, expected);
    }
  }
  EXPECT_GT(taken, 0) << "the fast path UniqueKeyOneDescent was never taken: the twin compared "
                         "the plain way with itself";
}

// A join at the root stores only the columns it shows (design note 8 of
// VEXAOJoin.h), twinned with the same join read as a derived table, which
// stores every visible column as any inner operator does: the same rows in
// the same order, in joins by index look-up and by merge, with absent sides,
// join columns shown or not, a column shown twice, a computed column and a
// residual condition on a column not shown; and an INSERT ... SELECT of a
// join puts the shown values into the named columns.
TEST_F(Select, ARootJoinStoringItsShownColumnsGivesTheRowsOfTheWiderTable) {
  NewQuery(
      "CREATE TABLE Tag (RID INTEGER NOT NULL, NOTE VARCHAR(10), KIND INTEGER, "
      "PRIMARY KEY (RID))")
      .ExecSQL();
  NewQuery(
      "CREATE TABLE Pair (A INTEGER NOT NULL, B INTEGER NOT NULL, TXT VARCHAR(10), "
      "PRIMARY KEY (A, B))")
      .ExecSQL();
  NewQuery(
      "INSERT INTO Tag (RID, NOTE, KIND) VALUES (1, 'n1', 2), (2, 'n2', 3), (3, NULL, 1), "
      "(5, 'n5', 2)")
      .ExecSQL();
  NewQuery("INSERT INTO Pair (A, B, TXT) VALUES (1, 1, 'x'), (1, 2, 'y'), (2, 1, NULL)").ExecSQL();
  const char* const joins[] = {
      "SELECT t.NOTE, k.TITLE FROM Tag t JOIN Kind k ON t.KIND = k.K",
      ("SELECT r.NAME, t.NOTE, k.TITLE FROM Room r JOIN Tag t ON r.ID = t.RID "
       "JOIN Kind k ON t.KIND = k.K WHERE t.RID > 1"),
      "SELECT r.NAME, t.NOTE FROM Room r LEFT JOIN Tag t ON r.ID = t.RID",
      "SELECT t.NOTE, r.NAME FROM Tag t LEFT JOIN Room r ON t.RID = r.ID",
      "SELECT r.ID, t.RID, t.NOTE FROM Room r JOIN Tag t ON r.ID = t.RID",
      "SELECT r.NAME AS N1, r.NAME AS N2 FROM Room r JOIN Kind k ON r.K = k.K",
      "SELECT r.ID * 10 + k.K AS V, k.TITLE FROM Room r JOIN Kind k ON r.K = k.K",
      "SELECT r.NAME, k.TITLE FROM Room r JOIN Kind k ON r.K = k.K AND r.ID > k.K",
      "SELECT p.TXT, t.NOTE FROM Tag t JOIN Pair p ON t.RID = p.A AND t.KIND = p.B",
      "SELECT r.NAME, k.TITLE FROM Room r RIGHT JOIN Kind k ON r.K = k.K",
      "SELECT TOP 2 r.NAME, k.TITLE FROM Room r JOIN Kind k ON r.K = k.K",
      ("SELECT r.NAME, (SELECT COUNT(*) FROM Tag g WHERE g.KIND = r.K) AS C "
       "FROM Room r JOIN Kind k ON r.K = k.K"),
      "SELECT r.NAME FROM Room r JOIN Kind k ON r.K = k.K WHERE r.ID + k.K > 3",
  };
  for (const char* text : joins) {
    SCOPED_TRACE(text);
    const Rows wide = Run(std::string("SELECT * FROM (") + text + ") AS d");
    ASSERT_FALSE(wide.empty());
    TVEXQuery& q = NewQuery(text);
    q.Prepare();
    for (int run = 0; run < 2; ++run) {
      q.Open();
      EXPECT_EQ(Read(q), wide) << "run " << run;
      q.Close();
    }
  }
  NewQuery("CREATE TABLE Copy (TITLE VARCHAR(10), NOTE VARCHAR(10))").ExecSQL();
  NewQuery(
      "INSERT INTO Copy (NOTE, TITLE) SELECT t.NOTE, k.TITLE FROM Tag t "
      "JOIN Kind k ON t.KIND = k.K WHERE t.RID < 3")
      .ExecSQL();
  EXPECT_EQ(Run("SELECT TITLE, NOTE FROM Copy ORDER BY NOTE"), (Rows{"double|n1", "suite|n2"}));
}

TEST_F(Select, DerivedTablesAreReadUnderTheirAlias) {
  CheckCases(
      *this,
      {
          {"SELECT s.ID FROM (SELECT ID FROM Room WHERE K = 1) AS s ORDER BY s.ID",
           "ID",
           {"2", "3"}},
          {"SELECT s.X FROM (SELECT ID + 10 AS X FROM Room) s WHERE s.X > 12", "X", {"13", "14"}},
          {"SELECT * FROM ((SELECT NAME FROM Room WHERE ID = 1)) t", "NAME", {"a"}},
      });
}

TEST_F(Select, OrderByAndPlanErrors) {
  const std::pair<const char*, int32_t> cases[] = {
      {"SELECT ID, NAME FROM Room ORDER BY 0", 20243},
      {"SELECT ID, NAME FROM Room ORDER BY 3", 20243},
      {"SELECT ID FROM Room ORDER BY Z", 30195},
      {"SELECT ID FROM Room ORDER BY x.ID", 30195},
      {"SELECT ID FROM Room ORDER ID", 30188},
      {"SELECT ID FROM Room ORDER BY ,", 30187},
      {"SELECT ID FROM Room ORDER BY r.,", 30186},
      {"SELECT ID FROM Room ORDER BY ID, .", 30189},
      {"SELECT ID FROM Room ORDER BY ID,", 30161},
      // A condition on a column of no FROM item.
      {"SELECT ID FROM Room WHERE Z = 1", 30144},
      {"SELECT ID FROM Room r WHERE x.ID = 1", 30144},
      // A HAVING that no grouping takes is refused, never dropped.
      {"SELECT ID FROM Room HAVING ID > 1", 20244},
      {"SELECT ID FROM Room x y", 20260},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string message;
    EXPECT_EQ(CodeOf([&] { NewQuery(c.first).Open(); }, &message), c.second) << message;
    if (c.second == 20243 && std::string(c.first).back() == '3') {
      EXPECT_NE(message.find("Invalid field number in ORDER BY clause: 3"), std::string::npos);
    }
  }
}

TEST_F(Select, FromItemsNameDatabasesMemoryTablesAndParameters) {
  // A table of the in-memory database.
  TVEXTable memory(nullptr);
  memory.SetInMemory(true);
  memory.SetTableName("Note");
  memory.AdvFieldDefs().Add("TXT", aftString, 10, false);
  memory.CreateTable();
  memory.Open();
  memory.Append();
  memory.FieldByName("TXT")->SetAsString("in memory");
  memory.Post();

  CheckCases(*this,
             {
                 {"SELECT TXT FROM MEMORY Note", "TXT", {"in memory"}},
                 {"SELECT n.TXT FROM MEMORY Note AS n", "TXT", {"in memory"}},
                 // A database given by its file: a database component of its own.
                 {("SELECT ID FROM \"" + File + "\".Room WHERE ID = 2").c_str(), "ID", {"2"}},
             });

  TVEXQuery& byParam = NewQuery("SELECT ID FROM :tn WHERE ID = 1");
  byParam.ParamByName("tn")->SetAsString("Room");
  byParam.Open();
  EXPECT_EQ(Read(byParam), Rows{"1"});
  // A parameter whose text is a quoted database, a dot and the table.
  TVEXQuery& quoted = NewQuery("SELECT ID FROM :tn r WHERE r.ID = 1");
  quoted.ParamByName("tn")->SetAsString("\"" + File + "\".Room");
  quoted.Open();
  EXPECT_EQ(Read(quoted), Rows{"1"});
  memory.Close();
  memory.DeleteTable();
}

TEST_F(Select, APasswordInFromOpensAnEncryptedDatabase) {
  const std::string secret = Dir / "secret.vex";
  Dir.SetFilePassword("pw", "secret.vex");
  {
    TVEXDatabase database(nullptr);
    database.SetDatabaseName("Secret");
    database.SetDatabaseFileName(secret);
    database.SetPassword("pw");
    database.SetSilentMode(true);
    database.CreateDatabase();
    database.Open();
    TVEXTable vault(nullptr);
    vault.SetDatabaseName("Secret");
    vault.SetTableName("Vault");
    vault.AdvFieldDefs().Add("CODE", aftInteger, 0, false);
    vault.CreateTable();
    vault.Open();
    vault.Append();
    vault.FieldByName("CODE")->SetAsInteger(42);
    vault.Post();
  }
  TVEXQuery& q = NewQuery("SELECT CODE FROM \"" + secret + "\".Vault v PASSWORD :pw");
  q.ParamByName("pw")->SetAsString("pw");
  q.Open();
  EXPECT_EQ(Read(q), Rows{"42"});
  q.Close();
  TVEXQuery& wrong = NewQuery("SELECT CODE FROM \"" + secret + "\".Vault PASSWORD 'nope'");
  EXPECT_ANY_THROW(wrong.Open());
}

TEST_F(Select, OnlyALiveRequestOverOnePlainTableOrIntoIsEditable) {
  const std::pair<const char*, bool> live[] = {
      {"SELECT * FROM Room", false},
      {"SELECT ID, NAME FROM Room WHERE K = 1 ORDER BY NAME", false},
      {"SELECT ID + 1 AS X FROM Room", true},
      {"SELECT DISTINCT K FROM Room", false},
      {"SELECT TOP 1 ID FROM Room", true},
      {"SELECT s.ID FROM (SELECT ID FROM Room) s", true},
  };
  for (const auto& c : live) {
    SCOPED_TRACE(c.first);
    TVEXQuery& asked = NewQuery(c.first, true);
    asked.Open();
    EXPECT_EQ(asked.ReadOnly(), c.second);
    TVEXQuery& notAsked = NewQuery(c.first, false);
    notAsked.Open();
    EXPECT_TRUE(notAsked.ReadOnly());
  }
}

// A live result is its base table: what is edited, added and deleted through
// the query is in the table, read back after the database was closed.
TEST_F(Select, ALiveResultStoresItsChangesInTheTable) {
  TVEXQuery& live = NewQuery("SELECT ID, NAME FROM Room WHERE K = 1 ORDER BY NAME", true);
  live.Open();
  ASSERT_FALSE(live.ReadOnly());
  // Edited right after opening: the result stands on its first record.
  EXPECT_EQ(live.FieldByName("NAME")->AsString(), "b");
  live.Edit();
  live.FieldByName("NAME")->SetAsString("bb");
  live.Post();
  live.Next();
  EXPECT_EQ(live.FieldByName("ID")->AsInteger(), 3);
  live.Delete();
  live.Append();
  live.FieldByName("ID")->SetAsInteger(5);
  live.FieldByName("NAME")->SetAsString("e");
  live.Post();
  Queries.clear();
  Database->Close();
  Database->Open();
  TVEXTable room(nullptr);
  room.SetDatabaseName("Hotel");
  room.SetTableName("Room");
  room.Open();
  // The new row may take the deleted one's place.
  Rows rows = Read(room);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"1|a|2", "2|bb|1", "4|B|-", "5|e|-"}));
}

TEST_F(Select, IntoWritesTheResultIntoATable) {
  NewQuery("SELECT ID, NAME INTO Copy FROM Room WHERE K = 1").Open();
  EXPECT_EQ(Run("SELECT * FROM Copy ORDER BY ID"), (Rows{"2|b", "3|c"}));
  EXPECT_TRUE(Database->TableExists("Copy"));

  NewQuery("SELECT ID * 2 AS D INTO MEMORY Doubled FROM Room WHERE ID < 3").Open();
  EXPECT_EQ(Run("SELECT D FROM MEMORY Doubled ORDER BY D"), (Rows{"2", "4"}));
  EXPECT_FALSE(Database->TableExists("Doubled"));

  NewQuery("SELECT * INTO MEMORY IMMEDIATE Fast FROM Room WHERE ID = 4").Open();
  EXPECT_EQ(Run("SELECT NAME FROM MEMORY Fast"), Rows{"B"});

  // A live request with INTO is editable.
  TVEXQuery& live = NewQuery("SELECT ID INTO Again FROM Room WHERE ID = 1", true);
  live.Open();
  EXPECT_FALSE(live.ReadOnly());
  Queries.clear();
  for (const char* name : {"Doubled", "Fast"}) {
    TVEXTable t(nullptr);
    t.SetInMemory(true);
    t.SetTableName(name);
    t.DeleteTable();
  }
}

TEST_F(Select, SeveralCommandsGiveTheLastSelectsCursor) {
  CheckCases(
      *this,
      {
          {"SELECT ID FROM Room WHERE ID = 1; SELECT NAME FROM Room WHERE ID = 2", "NAME", {"b"}},
          {"(SELECT ID FROM Room WHERE ID = 3)", "ID", {"3"}},
      });
}

// The plug-in's query shapes: named parameters, dates against date and
// date-time columns, IS NOT TRUE, and the physical order without ORDER BY.
TEST_F(Select, ThePlugInsQueryShapes) {
  MakeStay();
  TVEXQuery& byDate =
      NewQuery("SELECT ID FROM Stay\n WHERE ARRIVE >= :from AND ARRIVE <= :till ORDER BY ID DESC");
  byDate.ParamByName("from")->SetAsDate(rtl::EncodeDate(2026, 12, 11));
  byDate.ParamByName("till")->SetAsDate(rtl::EncodeDate(2026, 12, 12));
  byDate.Open();
  EXPECT_EQ(Read(byDate), (Rows{"3", "2"}));

  const std::pair<const char*, Rows> dateCases[] = {
      {"SELECT ID FROM Stay WHERE ARRIVE = :d", {"2"}},
      {"SELECT ID FROM Stay WHERE CHECKIN > :d", {"3"}},
      {"SELECT ID FROM Stay WHERE CHECKIN >= :d", {"2", "3"}},
      {"SELECT ID FROM Stay WHERE CHECKIN BETWEEN :d AND :d", {"2"}},
      {"SELECT ID FROM Stay WHERE ARRIVE BETWEEN :d AND :d", {"2"}},
  };
  for (const auto& [textOf, expected] : dateCases) {
    const char* text = textOf;
    SCOPED_TRACE(text);
    TVEXQuery& q = NewQuery(text);
    q.ParamByName("d")->SetAsDate(rtl::EncodeDate(2026, 12, 11));
    q.Open();
    EXPECT_EQ(Read(q), expected);
  }
  CheckCases(*this, {
                        // IS NOT TRUE is NOT: false for the unknown one.
                        {"SELECT ID FROM Stay WHERE PAID IS NOT TRUE", nullptr, {"2"}},
                        {"SELECT ID FROM Stay WHERE PAID IS NULL", nullptr, {"3"}},
                        {"SELECT * FROM Room r WHERE r.K <> 2", nullptr, {"3|c|1", "2|b|1"}},
                    });
}

// A second connection (another session name) on the same file.
class Locks : public vextest::SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    ConnectOther(Other);
    Holder = std::make_unique<TVEXTable>(nullptr);
    Holder->SetSessionName("Other");
    Holder->SetDatabaseName("Hotel");
    Holder->SetTableName("Room");
    Holder->Open();
  }
  void TearDown() override {
    Holder.reset();
    SelectFixture::TearDown();
  }
  bool HolderTakes(TVEXLockType Type) { return Holder->Handle()->LockTable(Type, 1, 0, false); }
  void HolderGives(TVEXLockType Type) { Holder->Handle()->UnlockTable(Type, false); }

  TVEXSession Other{nullptr};
  std::unique_ptr<TVEXTable> Holder;
};

TEST_F(Locks, AWritersLockStopsTheSelectAfterBoundedWaitsWithNoLockLeft) {
  ASSERT_TRUE(HolderTakes(ltRW));
  testsupport::FakeClockScope clock;
  EXPECT_NE(CodeOf([&] { NewQuery("SELECT * FROM Room").Open(); }), 0);
  EXPECT_GT(clock.Clock.SleepCount(), 0u);
  HolderGives(ltRW);
  // Nothing of the query's is left: the other connection locks exclusively,
  // and the query runs once the table is free.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  EXPECT_EQ(Run("SELECT ID FROM Room WHERE ID = 1"), Rows{"1"});
}

// A table another connection holds exclusively refuses the SELECT within the
// bounded waits, in virtual time; the holder closes its table without
// waiting for its own lock, and the table serves again once the lock goes.
TEST_F(Locks, AnExclusiveHolderRefusesTheSelectAndClosesWithoutWaitingForItself) {
  ASSERT_TRUE(HolderTakes(ltX));
  testsupport::FakeClockScope clock;
  EXPECT_NE(CodeOf([&] { NewQuery("SELECT * FROM Room").Open(); }), 0);
  EXPECT_GT(clock.Clock.SleepCount(), 0u);
  const uint64_t sleeps = clock.Clock.SleepCount();
  // Closing gives the exclusive lock back with the table.
  Holder->Close();
  EXPECT_EQ(clock.Clock.SleepCount(), sleeps);
  EXPECT_EQ(Run("SELECT ID FROM Room WHERE ID = 1"), Rows{"1"});
}

TEST_F(Locks, TheSharedLocksGoAfterExecutionAlsoWhenItFails) {
  EXPECT_EQ(Run("SELECT K, ID FROM Room WHERE ID = 1 ORDER BY K"), Rows{"2|1"});
  EXPECT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
  // A failure while the tree executes (a column the select list cannot have
  // under grouping) leaves no lock either.
  EXPECT_NE(CodeOf([&] { NewQuery("SELECT NAME FROM Room GROUP BY K").Open(); }), 0);
  EXPECT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
}

}  // namespace
