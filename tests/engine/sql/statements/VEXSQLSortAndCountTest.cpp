// Orderings of nearly distinct keys, counts of distinct values and joins of
// many tables: the ways the engine chooses for them give the rows and counts
// of the plain ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/CodePage.h"
#include "rtl/FastPath.h"
#include "sql/VEXLexer.h"
#include "sql/algebra/VEXAOJoin.h"
#include "sql/statements/VEXSQLSelect.h"
#include "sql/statements/VEXSQLUnion.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"

namespace {

using vextest::Rows;

// F: 3,000 rows in an order unrelated to their keys. P is nearly distinct:
// every 97th row has none, every 100th repeats the row before it whole (P,
// AMT and REF), and the rest are spread; AMT is null on every 89th row;
// REF differs from another row's only in case on every 50th.
class ResultIndexSort : public vextest::SelectFixture {
 protected:
  // F made as Prefix + Name.
  void FillF(const std::string& Prefix, const std::string& Name = "F") {
    NewQuery("CREATE TABLE " + Prefix + Name +
             " (C INTEGER NOT NULL, R INTEGER, P INTEGER, AMT FLOAT, REF VARCHAR(20), "
             "PRIMARY KEY (C))")
        .ExecSQL();
    std::string values;
    std::string p = "0", amt = "0", ref = "'r'";
    for (int32_t i = 0; i < 3000; ++i) {
      const int32_t c = (i * 1543) % 3001;
      if (i % 100 != 0 || i == 0) {
        p = i % 97 == 0 ? "NULL" : std::to_string((i * 7919) % 10007);
        amt = i % 89 == 0 ? "NULL" : std::to_string((i * 31) % 1000) + ".25";
        ref =
            "'" + std::string(i % 50 == 0 ? "Ref" : "ref") + std::to_string((i * 13) % 2999) + "'";
      }
      values += (values.empty() ? "(" : ", (") + std::to_string(c) + ", " + std::to_string(i % 10) +
                ", " + p + ", " + amt + ", " + ref + ")";
      if (i % 500 == 499) {
        NewQuery("INSERT INTO " + Prefix + Name + " (C, R, P, AMT, REF) VALUES " + values)
            .ExecSQL();
        values.clear();
      }
    }
  }
};

// Twin test of a new index's entries sorted whole (design note 6 of
// VEXBTreeRecordIndex.cpp) against the sort of the distinct key bytes:
// orderings of two columns in either direction, of a text whose values
// differ in case, of a join's result and of the keys of many repeats (where
// the grouped sort stays), on disk and in memory, give the same rows in the
// same order either way.
TEST_F(ResultIndexSort, EntriesSortedWholeBuildTheTreeOfTheGroupedSort) {
  int64_t taken = 0;
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    FillF(prefix);
    const std::string f = prefix + "F";
    const std::vector<std::string> texts{
        "SELECT C, P, AMT FROM " + f + " WHERE R < 5 ORDER BY P, AMT DESC",
        "SELECT C, P, AMT FROM " + f + " WHERE R < 5 ORDER BY P DESC, AMT",
        "SELECT C, REF FROM " + f + " WHERE R >= 2 ORDER BY REF DESC",
        "SELECT a.C, b.C, a.P FROM " + f + " a JOIN " + f +
            " b ON a.C = b.C WHERE a.R = 1 ORDER BY a.P, b.AMT",
        "SELECT C, R, AMT FROM " + f + " ORDER BY R, AMT",
        "SELECT C, P FROM " + f + " WHERE P > 5000 ORDER BY 2 DESC, 1",
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const auto run = [&](bool Whole) {
        // Number keys sorted by their bytes go before either sort.
        rtl::FastPathScope bytes(vex::fastpath::NumberKeysByBytes, false);
        rtl::FastPathScope scope(vex::fastpath::DistinctKeysSortedWhole, Whole);
        Rows got = Run(text);
        if (Whole) taken += scope.Taken();
        return got;
      };
      const Rows whole = run(true);
      EXPECT_EQ(whole, run(false));
      EXPECT_FALSE(whole.empty());
    }
    // The order itself: P ascending with the rows without P first, AMT
    // descending within equal P.
    const Rows rows = Run(texts[0]);
    ASSERT_EQ(rows.size(), 1500u);
    EXPECT_EQ(rows.front().substr(rows.front().find('|') + 1, 2), "-|");
    int64_t last = -1;
    for (const std::string& row : rows) {
      const size_t a = row.find('|');
      const std::string p = row.substr(a + 1, row.find('|', a + 1) - a - 1);
      if (p == "-") {
        EXPECT_EQ(last, -1) << row;
        continue;
      }
      EXPECT_LE(last, std::stoll(p)) << row;
      last = std::stoll(p);
    }
    // The in-memory database outlives the test.
    if (!prefix.empty()) NewQuery("DROP TABLE " + f).ExecSQL();
  }
  EXPECT_TRUE(taken > 0) << "the fast path DistinctKeysSortedWhole was never taken: the twin "
                            "compared the plain way with itself";
}

// N: 2,500 rows of number, date and time columns with negatives, nulls,
// -0 beside 0, values past 32 bits and many repeats; K is the key.
class NumberKeySort : public ResultIndexSort {
 protected:
  void FillN(const std::string& Table) {
    NewQuery("CREATE TABLE " + Table +
             " (K INTEGER NOT NULL, S SMALLINT, I INTEGER, L LARGEINT, V FLOAT, D DATE, T TIME, "
             "B BYTE, W WORD, U CARDINAL, PRIMARY KEY (K))")
        .ExecSQL();
    const auto orNull = [](int32_t Row, int32_t Every, const std::string& Value) {
      return Row % Every == 0 ? std::string("NULL") : Value;
    };
    std::string values;
    for (int32_t i = 0; i < 2500; ++i) {
      const int32_t k = (i * 1543) % 2503;
      const std::string v = i % 17 == 0   ? (i % 34 == 0 ? "-0.0" : "0.0")
                            : i % 19 == 0 ? "-1.5E+300"
                                          : std::to_string((i * 31) % 400 - 200) + ".125";
      char date[16], time[16];
      std::snprintf(date, sizeof date, "'2026-%02d-%02d'", 1 + i % 12, 1 + (i * 7) % 28);
      std::snprintf(time, sizeof time, "'%02d:%02d:00'", (i * 5) % 24, (i * 11) % 60);
      values += (values.empty() ? "(" : ", (") + std::to_string(k) + ", " +
                std::to_string((i * 37) % 201 - 100) + ", " +
                orNull(i, 13, std::to_string((i * 7919) % 4001 - 2000)) + ", " +
                std::to_string(int64_t{i % 50 - 25} * 3000000000) + ", " + orNull(i, 11, v) + ", " +
                orNull(i, 7, date) + ", " + orNull(i, 23, time) + ", " + std::to_string(i % 256) +
                ", " + std::to_string((i * 13) % 65536) + ", " +
                std::to_string(uint64_t{static_cast<uint32_t>(i) * 2654435761u}) + ")";
      if (i % 500 == 499) {
        NewQuery("INSERT INTO " + Table + " (K, S, I, L, V, D, T, B, W, U) VALUES " + values)
            .ExecSQL();
        values.clear();
      }
    }
  }
};

// Twin test of a new index over number, date and time columns sorted by
// bytes that order as its keys, its entries appended to the last leaf held
// (design notes 8 and 9 of VEXBTreeRecordIndex.cpp), against the sort by the
// keys' comparison and appends from the root: orderings of every such type
// in either direction and in mixes, over nulls, -0 and 0, values past 32
// bits, many repeated keys (whose rows keep the order they went in), a
// join's result and groupings, on disk and in memory, give the same rows in
// the same order either way; and the order is the one the values call for.
TEST_F(NumberKeySort, NumberKeysSortedByTheirBytesBuildTheTreeOfTheComparisons) {
  int64_t byBytes = 0, lastLeaf = 0;
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    const std::string n = prefix + "NK", f = prefix + "FK";
    FillN(n);
    FillF(prefix, "FK");
    const std::vector<std::string> texts{
        "SELECT K, S, V FROM " + n + " ORDER BY S, V DESC",
        "SELECT K, I, L FROM " + n + " ORDER BY L DESC, I",
        "SELECT K, D, T FROM " + n + " ORDER BY D DESC, T",
        "SELECT K, B, W, U FROM " + n + " ORDER BY U, B DESC",
        "SELECT K, V FROM " + n + " ORDER BY V",
        "SELECT K, S FROM " + n + " WHERE S > 0 ORDER BY S DESC",
        "SELECT K, W, B FROM " + n + " ORDER BY B, W DESC",
        "SELECT C, P, AMT FROM " + f + " WHERE R < 5 ORDER BY P, AMT DESC",
        "SELECT a.K, b.K, a.S FROM " + n + " a JOIN " + n +
            " b ON a.S = b.S WHERE a.K < 300 ORDER BY a.S DESC, b.V",
        "SELECT S, COUNT(*), SUM(I) FROM " + n + " GROUP BY S",
        "SELECT D, T, COUNT(*) FROM " + n + " GROUP BY D, T",
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const auto run = [&](bool Fast) {
        rtl::FastPathScope bytes(vex::fastpath::NumberKeysByBytes, Fast);
        rtl::FastPathScope leaf(vex::fastpath::AppendsToLastLeaf, Fast);
        Rows got = Run(text);
        if (Fast) {
          byBytes += bytes.Taken();
          lastLeaf += leaf.Taken();
        }
        return got;
      };
      const Rows fast = run(true);
      EXPECT_EQ(fast, run(false));
      EXPECT_FALSE(fast.empty());
    }
    // V descending, the rows without V last, -0 and 0 one value whose rows
    // go by K; K is distinct, so this order is the only one.
    const Rows rows = Run("SELECT V, K FROM " + n + " ORDER BY V DESC, K");
    ASSERT_EQ(rows.size(), 2500u);
    double lastV = 1e308;
    int64_t lastK = -1;
    bool nulls = false;
    for (const std::string& row : rows) {
      const std::string v = row.substr(0, row.find('|'));
      const int64_t k = std::stoll(row.substr(row.find('|') + 1));
      if (v == "-") {
        nulls = true;
        continue;
      }
      EXPECT_FALSE(nulls) << row;
      const double value = std::stod(v);
      EXPECT_LE(value, lastV) << row;
      if (value == lastV) {
        EXPECT_LT(lastK, k) << row;
      }
      lastV = value;
      lastK = k;
    }
    EXPECT_TRUE(nulls);
    if (!prefix.empty()) {
      NewQuery("DROP TABLE " + n).ExecSQL();
      NewQuery("DROP TABLE " + f).ExecSQL();
    }
  }
  EXPECT_TRUE(byBytes > 0) << "the fast path NumberKeysByBytes was never taken";
  EXPECT_TRUE(lastLeaf > 0) << "the fast path AppendsToLastLeaf was never taken";
}

class DistinctCount : public ResultIndexSort {};

// Twin test of DISTINCT values told apart by their bytes (design note 7 of
// VEXExprAggregate.h) against the ordered set of values: COUNT, SUM and AVG
// with DISTINCT, with and without groups, over integers with nulls and
// repeats, floats holding -0 and 0, dates, texts that differ only in case,
// and texts outside printable ASCII (the group moves to the ordered set), on
// disk and in memory, give the same rows either way; and the counts are the
// ones the values call for.
TEST_F(DistinctCount, ValuesToldByTheirBytesCountAsTheOrderedSetCounts) {
  int64_t taken = 0;
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    FillF(prefix, "FD");
    const std::string f = prefix + "FD", g = prefix + "GD";
    NewQuery("CREATE TABLE " + g + " (K INTEGER, V FLOAT, D DATE, T VARCHAR(10), S SMALLINT)")
        .ExecSQL();
    NewQuery("INSERT INTO " + g +
             " (K, V, D, T, S) VALUES (1, 0.0, '2026-12-10', 'abc', 7), "
             "(1, -0.0, '2026-12-10', 'ABC', 7), (1, 1.5, '2026-12-11', 'abc', 8), "
             "(2, 1.5, NULL, 'abc ', 7), (2, NULL, '2026-12-11', NULL, NULL), "
             "(2, 2.25, '2026-12-12', 'caf\xe9', 9), (3, -0.0, '2026-12-12', 'Caf\xe9', 9), "
             "(3, 0.0, '2026-12-12', 'caf\xe9', -9), (3, -2.25, '2026-12-10', 'abc', 9)")
        .ExecSQL();
    const std::vector<std::string> texts{
        "SELECT COUNT(DISTINCT P), COUNT(DISTINCT AMT), COUNT(DISTINCT REF) FROM " + f,
        "SELECT R, COUNT(DISTINCT P), SUM(DISTINCT P), AVG(DISTINCT AMT), COUNT(DISTINCT REF) "
        "FROM " +
            f + " GROUP BY R",
        "SELECT COUNT(DISTINCT V), COUNT(DISTINCT D), COUNT(DISTINCT T), COUNT(DISTINCT S), "
        "SUM(DISTINCT V), COUNT(DISTINCT K) FROM " +
            g,
        "SELECT K, COUNT(DISTINCT V), COUNT(DISTINCT D), COUNT(DISTINCT T), SUM(DISTINCT S) "
        "FROM " +
            g + " GROUP BY K",
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const auto run = [&](bool ByBytes) {
        rtl::FastPathScope scope(vex::fastpath::DistinctValuesByBytes, ByBytes);
        Rows got = Run(text);
        if (ByBytes) taken += scope.Taken();
        return got;
      };
      const Rows byBytes = run(true);
      EXPECT_EQ(byBytes, run(false));
      EXPECT_FALSE(byBytes.empty());
    }
    // 0 and -0 are one value; texts differing in case or a trailing space
    // are not; 'caf\xe9' and 'Caf\xe9' are two.
    EXPECT_EQ(Run(texts[2]), (Rows{"4|3|5|4|1.5|3"}));
    EXPECT_EQ(Run(texts[3]), (Rows{"1|2|2|2|15", "2|2|2|2|16", "3|2|2|3|0"}));
    if (!prefix.empty()) {
      NewQuery("DROP TABLE " + f).ExecSQL();
      NewQuery("DROP TABLE " + g).ExecSQL();
    }
  }
  EXPECT_TRUE(taken > 0) << "the fast path DistinctValuesByBytes was never taken: the twin "
                            "compared the plain way with itself";
}

// Tables T1 .. T17 of ten rows: A (the key), B (the keys in another order)
// and X; an index on B of every third table. Table n's row i holds
// A = i, B = (3 i + n) mod 10, X = 'n.i'.
class ManyTableJoin : public vextest::SelectFixture {
 protected:
  static constexpr int32_t kTables = 17;
  static int32_t BOf(int32_t Table, int32_t Row) { return (3 * Row + Table) % 10; }
  void MakeTables() {
    for (int32_t n = 1; n <= kTables; ++n) {
      const std::string t = "T" + std::to_string(n), c = std::to_string(n);
      NewQuery("CREATE TABLE " + t + " (A" + c + " INTEGER NOT NULL, B" + c + " INTEGER, X" + c +
               " VARCHAR(10), PRIMARY KEY (A" + c + "))")
          .ExecSQL();
      if (n % 3 == 0) NewQuery("CREATE INDEX " + t + "B ON " + t + " (B" + c + ")").ExecSQL();
      std::string values;
      for (int32_t i = 0; i < 10; ++i)
        values += std::string(i ? ", (" : "(") + std::to_string(i) + ", " +
                  std::to_string(BOf(n, i)) + ", '" + c + "." + std::to_string(i) + "')";
      NewQuery("INSERT INTO " + t + " (A" + c + ", B" + c + ", X" + c + ") VALUES " + values)
          .ExecSQL();
    }
  }
  // The join of the tables Chain names, each one's A equal to the next
  // one's B, written with the tables and the equalities in orders of their
  // own (Shuffle seeds them), and, with First >= 0, the A of the table at
  // BoundAt of Chain equal to First; the first and last tables' X and the
  // middle one's A shown. With JoinOn a chain of JOIN ... ON in that order:
  // each ON holds the equalities its table and those before it can test, a
  // table none joins yet is a CROSS JOIN, the constant stays in WHERE.
  static std::string ChainQuery(const std::vector<int32_t>& Chain, int32_t First, uint32_t Shuffle,
                                bool JoinOn = false, size_t BoundAt = 0) {
    std::mt19937 random(Shuffle);
    std::vector<std::string> terms;
    std::vector<std::pair<int32_t, int32_t>> joins;
    for (size_t k = 0; k + 1 < Chain.size(); ++k) {
      terms.push_back(k % 2
                          ? "B" + std::to_string(Chain[k + 1]) + " = A" + std::to_string(Chain[k])
                          : "A" + std::to_string(Chain[k]) + " = B" + std::to_string(Chain[k + 1]));
      joins.emplace_back(Chain[k], Chain[k + 1]);
    }
    if (First >= 0) {
      terms.push_back("A" + std::to_string(Chain[BoundAt]) + " = " + std::to_string(First));
      joins.emplace_back(0, 0);
    }
    std::vector<size_t> at(terms.size());
    std::iota(at.begin(), at.end(), size_t{0});
    std::shuffle(at.begin(), at.end(), random);
    std::vector<int32_t> from = Chain;
    std::shuffle(from.begin(), from.end(), random);
    std::string text =
        "SELECT X" + std::to_string(Chain.front()) + ", X" + std::to_string(Chain.back()) + ", A" +
        std::to_string(Chain[Chain.size() / 2]) + " FROM T" + std::to_string(from.front());
    std::vector<bool> placed(terms.size(), !JoinOn);
    for (size_t k = 1; k < from.size(); ++k) {
      if (!JoinOn) {
        text += ", T" + std::to_string(from[k]);
        continue;
      }
      const auto seen = [&](int32_t Table) {
        return std::find(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(k) + 1, Table) !=
               from.begin() + static_cast<std::ptrdiff_t>(k) + 1;
      };
      std::string on;
      for (const size_t i : at)
        if (!placed[i] && joins[i].first != 0 && seen(joins[i].first) && seen(joins[i].second) &&
            (joins[i].first == from[k] || joins[i].second == from[k])) {
          placed[i] = true;
          on += (on.empty() ? " ON " : " AND ") + terms[i];
        }
      text += (on.empty() ? " CROSS JOIN T" : " JOIN T") + std::to_string(from[k]) + on;
    }
    bool where = false;
    for (const size_t i : at)
      if (!JoinOn || !placed[i]) {
        text += (where ? " AND " : " WHERE ") + terms[i];
        where = true;
      }
    return text;
  }
  // The tables of the tree Text builds, in the order joined (the first
  // table, then the right side of each join above it), and whether a join
  // among them is a cross join.
  std::vector<std::string> JoinOrder(const std::string& Text, bool& Cross) {
    vex::TVEXQuery& query = NewQuery("-");
    query.SetDBFlag(1, true);
    vex::TVEXLexer lexer(rtl::Utf8ToUtf16(Text), nullptr, false);
    lexer.GetNextCommand();
    vex::TVEXSQLUnion statement(lexer, &query);
    statement.Parse();
    std::unique_ptr<vex::TVEXAO> tree =
        statement.BuildAOTree(&query, false, nullptr, nullptr, false);
    vex::TVEXAO* node = tree.get();
    while (node != nullptr && dynamic_cast<vex::TVEXAOJoin*>(node) == nullptr)
      node = node->LeftAO();
    std::vector<std::string> order;
    Cross = false;
    for (; auto* join = dynamic_cast<vex::TVEXAOJoin*>(node); node = join->LeftAO()) {
      order.insert(order.begin(), join->RightAO()->TableName());
      Cross = Cross || join->JoinType() == vex::ajtCross;
    }
    if (node != nullptr) order.insert(order.begin(), node->TableName());
    return order;
  }
  // The rows ChainQuery's query gives, sorted.
  static Rows ChainRows(const std::vector<int32_t>& Chain, int32_t First) {
    Rows rows;
    for (int32_t start = 0; start < 10; ++start) {
      if (First >= 0 && start != First) continue;
      int32_t row = start, middle = start;
      for (size_t k = 1; k < Chain.size(); ++k) {
        int32_t next = 0;
        while (BOf(Chain[k], next) != row) ++next;
        row = next;
        if (k == Chain.size() / 2) middle = row;
      }
      rows.push_back(std::to_string(Chain.front()) + "." + std::to_string(start) + "|" +
                     std::to_string(Chain.back()) + "." + std::to_string(row) + "|" +
                     std::to_string(middle));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  Rows SortedRun(const std::string& Text) {
    Rows rows = Run(Text);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// A comma list joined by the order the equalities call for (design note 6
// of VEXSQLSelect.h) gives the rows of the order written: lists of five and
// seven tables written so that the written order meets cross joins, with
// and without a constant condition, and SELECT * (kept in the written
// order) beside them; and chains of 15 and 17 tables written in shuffled
// orders, which the written order would cross-join beyond any wait, give
// the rows the chain calls for.
TEST_F(ManyTableJoin, AJoinOrderChosenByTheEqualitiesGivesTheRowsOfTheWrittenOrder) {
  MakeTables();
  for (const std::vector<int32_t>& chain :
       std::vector<std::vector<int32_t>>{{1, 2, 3, 4, 5}, {7, 3, 12, 9, 1, 15, 6}}) {
    for (const int32_t first : {-1, 4}) {
      for (const uint32_t shuffle : {1u, 2u}) {
        const std::string text = ChainQuery(chain, first, shuffle);
        SCOPED_TRACE(text);
        const bool was = vex::SetJoinsInWrittenOrderForTesting(true);
        const Rows written = SortedRun(text);
        vex::SetJoinsInWrittenOrderForTesting(false);
        const Rows chosen = SortedRun(text);
        vex::SetJoinsInWrittenOrderForTesting(was);
        EXPECT_EQ(chosen, written);
        EXPECT_EQ(chosen, ChainRows(chain, first));
      }
    }
  }
  EXPECT_EQ(SortedRun("SELECT * FROM T1, T3, T2 WHERE A1 = B2 AND A2 = B3 AND A3 = 5"),
            (Rows{"6|9|1.6|5|8|3.5|8|6|2.8"}));
  for (const size_t length : {15u, 17u}) {
    std::vector<int32_t> chain(length);
    std::iota(chain.begin(), chain.end(), 1);
    std::shuffle(chain.begin(), chain.end(), std::mt19937(static_cast<uint32_t>(length)));
    for (const int32_t first : {-1, 6}) {
      const std::string text = ChainQuery(chain, first, 5);
      SCOPED_TRACE(text);
      EXPECT_EQ(SortedRun(text), ChainRows(chain, first));
    }
  }
}

// A chain of JOIN ... ON, written in shuffled order behind cross joins, is
// joined as a comma list is (design note 6 of VEXSQLSelect.h): chains of
// five and seven tables give the rows of the order written, with and
// without a constant condition; chains of 15 and 17, which the written
// order cross-joins beyond any wait, give the rows the chain calls for.
TEST_F(ManyTableJoin, AChainOfJoinsOnIsJoinedInAnOrderOfItsOwnWithTheRowsWritten) {
  MakeTables();
  for (const std::vector<int32_t>& chain :
       std::vector<std::vector<int32_t>>{{1, 2, 3, 4, 5}, {7, 3, 12, 9, 1, 15, 6}}) {
    for (const int32_t first : {-1, 4}) {
      for (const uint32_t shuffle : {3u, 4u}) {
        const std::string text = ChainQuery(chain, first, shuffle, true);
        SCOPED_TRACE(text);
        const bool was = vex::SetJoinsInWrittenOrderForTesting(true);
        const Rows written = SortedRun(text);
        vex::SetJoinsInWrittenOrderForTesting(false);
        const Rows chosen = SortedRun(text);
        vex::SetJoinsInWrittenOrderForTesting(was);
        EXPECT_EQ(chosen, written);
        EXPECT_EQ(chosen, ChainRows(chain, first));
      }
    }
  }
  for (const size_t length : {15u, 17u}) {
    std::vector<int32_t> chain(length);
    std::iota(chain.begin(), chain.end(), 1);
    std::shuffle(chain.begin(), chain.end(), std::mt19937(static_cast<uint32_t>(length) + 1));
    for (const int32_t first : {-1, 3}) {
      const std::string text = ChainQuery(chain, first, 9, true);
      SCOPED_TRACE(text);
      EXPECT_EQ(SortedRun(text), ChainRows(chain, first));
    }
  }
}

// The order chosen: with the last table's key fixed by a constant, that
// table comes first and every next table is the one whose key the rows so
// far look up (A of table k equals B of table k + 1), back up the chain,
// never a cross join; the same for the comma list and for JOIN ... ON in
// any written order. Without the constant it is still a chain of look-ups
// from one end. An ON that names a table outside its join is refused as
// written (20270).
TEST_F(ManyTableJoin, TheOrderStartsAtTheConstantAndLooksUpTheKeys) {
  MakeTables();
  std::vector<int32_t> chain(15);
  std::iota(chain.begin(), chain.end(), 1);
  std::shuffle(chain.begin(), chain.end(), std::mt19937(116));
  std::vector<std::string> lookups;
  for (auto n = chain.rbegin(); n != chain.rend(); ++n) lookups.push_back("T" + std::to_string(*n));
  for (const bool joinOn : {false, true})
    for (const uint32_t shuffle : {1u, 2u}) {
      const std::string text = ChainQuery(chain, 6, shuffle, joinOn, chain.size() - 1);
      SCOPED_TRACE(text);
      bool cross = true;
      EXPECT_EQ(JoinOrder(text, cross), lookups);
      EXPECT_FALSE(cross);
      Rows rows;
      for (const std::string& row : ChainRows(chain, -1))
        if (row.find("|" + std::to_string(chain.back()) + ".6|") != std::string::npos)
          rows.push_back(row);
      EXPECT_EQ(SortedRun(text), rows);
      bool unbound = true;
      const std::vector<std::string> order =
          JoinOrder(ChainQuery(chain, -1, shuffle, joinOn), unbound);
      EXPECT_FALSE(unbound);
      EXPECT_EQ(order.size(), chain.size());
    }
  std::string message;
  EXPECT_EQ(testsupport::CodeOf(
                [&] {
                  NewQuery(
                      "SELECT X1 FROM T1 JOIN T2 ON A1 = B3 JOIN T3 ON A2 = B3 JOIN T4 ON "
                      "A3 = B4")
                      .Open();
                },
                &message),
            20270)
      << message;
}

// An item that is no base table (here a parenthesised LEFT JOIN) through
// which the other tables are joined is counted by the tables under it, and
// no cross join is taken while an equality joins another item. Counted as
// very large, it was joined late: after the tables that only it joins were
// cross-joined (ten rows more at each), where a constant made another start
// look cheap. A star of 12 tables around it gives its rows; the other query
// (the shape of a differential run that met the watchdog) is planned only.
TEST_F(ManyTableJoin, AnItemEveryTableJoinsThroughIsNoReasonForCrossJoins) {
  MakeTables();
  std::string text = "SELECT X1, X2, X14 FROM ";
  std::string where;
  for (int32_t n = 3; n <= 14; ++n) {
    text += "T" + std::to_string(n) + ", ";
    where += (n > 3 ? " AND A" : " WHERE A") + std::to_string(n) + " = B1";
  }
  text += "(T1 LEFT JOIN T2 ON A1 = B2)" + where;
  SCOPED_TRACE(text);
  bool cross = true;
  // The item starts (each other table then looks its key up), so the
  // walk down the joins reads its own two tables first.
  const std::vector<std::string> order = JoinOrder(text, cross);
  ASSERT_FALSE(cross);
  ASSERT_EQ(order.size(), 14u);
  EXPECT_EQ(order[0], "T1");
  EXPECT_EQ(order[1], "T2");
  Rows rows;
  for (int32_t i = 0; i < 10; ++i) {
    int32_t j = 0;
    while (BOf(2, j) != i) ++j;
    rows.push_back("1." + std::to_string(i) + "|2." + std::to_string(j) + "|14." +
                   std::to_string(BOf(1, i)));
  }
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(SortedRun(text), rows);

  // Where a constant makes another start look cheap, the tables that only
  // the item joins were cross-joined first, one by one, before it.
  const std::string bound =
      "SELECT X12, X8, B1 FROM T7, T4, T2, T14, T8, T16, T12, T13, T9, T5, T3, T10, (T1 LEFT "
      "JOIN T11 ON B11 = A1) WHERE B2 = B9 AND B1 = A3 AND A12 = B1 AND A8 = B1 AND A7 = B9 AND "
      "B9 = 7 AND B3 = A9 AND B4 = B1 AND A10 = A13 AND A13 = B1 AND A10 = A5 AND A1 = B14 AND "
      "B2 = B16";
  JoinOrder(bound, cross);
  EXPECT_FALSE(cross) << bound;
}

}  // namespace
