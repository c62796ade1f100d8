// Grouping and aggregates run through the query component: one row per
// group (null keys forming one), aggregates over all rows without GROUP BY,
// HAVING, and grouping under ORDER BY, DISTINCT, TOP, set operations and
// derived tables.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "components/VEXSession.h"
#include "engine/sql/statements/SelectFixture.h"
#include "support/NativeError.h"

namespace {

using namespace vex;
using testsupport::CodeOf;
using vextest::Rows;

class Grouping : public vextest::SelectFixture {};

TEST_F(Grouping, GroupsGiveOneRowEachWithTheirAggregates) {
  struct Case {
    const char* Text;
    const char* Names;
    Rows Expected;
  };
  const Case cases[] = {
      // Room: (3 c 1) (1 a 2) (2 b 1) (4 B null).
      {"SELECT K, COUNT(*) AS N, SUM(ID) AS S, MIN(NAME) AS LO, MAX(ID) AS HI, AVG(ID) AS A "
       "FROM Room GROUP BY K",
       "K|N|S|LO|HI|A",
       {"-|1|4|B|4|4", "1|2|5|b|3|2.5", "2|1|1|a|1|1"}},
      // One group over all rows, also when no row is left.
      {"SELECT COUNT(*) AS N, COUNT(K) AS NK, SUM(ID) + 1 AS S FROM Room", "N|NK|S", {"4|3|11"}},
      {"SELECT COUNT(*) AS N, SUM(ID) AS S, MAX(NAME) AS M FROM Room WHERE ID > 10",
       "N|S|M",
       {"0|-|-"}},
      {"SELECT K, COUNT(*) AS N FROM Room WHERE ID > 10 GROUP BY K", "K|N", {}},
      {"SELECT COUNT(DISTINCT K) AS N FROM Room", "N", {"2"}},
      {"SELECT K, NAME, COUNT(*) AS N FROM Room GROUP BY K, NAME",
       "K|NAME|N",
       {"-|B|1", "1|b|1", "1|c|1", "2|a|1"}},
      // Grouping by a computed alias; expressions over aggregates.
      {"SELECT K + 1 AS K1, COUNT(*) AS N FROM Room GROUP BY K1", "K1|N", {"-|1", "2|2", "3|1"}},
      {"SELECT K, COUNT(*) * 2 AS D, MAX(ID) - MIN(ID) AS W FROM Room GROUP BY K",
       "K|D|W",
       {"-|2|0", "1|4|1", "2|2|0"}},
      {"SELECT k.TITLE, COUNT(*) AS N FROM Room r JOIN Kind k ON r.K = k.K GROUP BY k.TITLE",
       "TITLE|N",
       {"double|1", "single|2"}},
      // HAVING by aggregate, by alias, by group column after WHERE, and mixed.
      {"SELECT K, COUNT(*) AS N FROM Room GROUP BY K HAVING COUNT(*) > 1", "K|N", {"1|2"}},
      {"SELECT K, COUNT(*) AS N FROM Room GROUP BY K HAVING N > 1", "K|N", {"1|2"}},
      {"SELECT K FROM Room WHERE ID > 1 GROUP BY K HAVING K > 0", "K", {"1"}},
      {"SELECT K FROM Room GROUP BY K HAVING COUNT(*) > 1 AND K = 1 OR MAX(ID) = 1",
       "K",
       {"1", "2"}},
      // Ordering, TOP and DISTINCT over the groups.
      {"SELECT K, SUM(ID) AS S FROM Room GROUP BY K ORDER BY S DESC", "K|S", {"1|5", "-|4", "2|1"}},
      {"SELECT K, SUM(ID) AS S FROM Room GROUP BY K ORDER BY 2", "K|S", {"2|1", "-|4", "1|5"}},
      {"SELECT TOP 1 K, COUNT(*) AS N FROM Room GROUP BY K ORDER BY K DESC", "K|N", {"2|1"}},
      {"SELECT DISTINCT COUNT(*) AS N FROM Room GROUP BY K", "N", {"1", "2"}},
      {"SELECT DISTINCT COUNT(*) AS N FROM Room GROUP BY K ORDER BY N DESC", "N", {"2", "1"}},
      // Groups inside a set operation and a derived table.
      {"SELECT K, COUNT(*) AS N FROM Room GROUP BY K UNION SELECT K, 0 FROM Kind",
       "K|N",
       {"-|1", "1|0", "1|2", "2|0", "2|1", "3|0"}},
      {"SELECT g.K FROM (SELECT K, COUNT(*) AS N FROM Room GROUP BY K) g WHERE g.N = 1",
       "K",
       {"-", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TVEXQuery& q = NewQuery(c.Text);
    ASSERT_NO_THROW(q.Open());
    EXPECT_EQ(Names(q), c.Names);
    EXPECT_EQ(Read(q), c.Expected);
  }
}

TEST_F(Grouping, HavingTakesParametersAndAGroupedResultIsNeverLive) {
  TVEXQuery& q =
      NewQuery("SELECT K, COUNT(*) AS N FROM Room GROUP BY K HAVING COUNT(*) >= :least", true);
  q.ParamByName("least")->SetAsInteger(2);
  q.Open();
  EXPECT_EQ(Read(q), Rows{"1|2"});
  EXPECT_TRUE(q.ReadOnly());
  q.Close();
  q.ParamByName("least")->SetAsInteger(1);
  q.Open();
  EXPECT_EQ(Read(q), (Rows{"-|1", "1|2", "2|1"}));
}

// A prepared grouping opened again after another connection changed its
// table groups the table as it is now: new and emptied groups, and a group
// whose rows moved.
TEST_F(Grouping, APreparedGroupingSeesAnotherConnectionsChanges) {
  TVEXSession other(nullptr);
  other.SetSessionName("Other");
  auto* database = new TVEXDatabase(&other);
  database->SetDatabaseName("Hotel");
  database->SetDatabaseFileName(File);
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  const auto change = [](const char* Text) {
    TVEXQuery q(nullptr);
    q.SetSessionName("Other");
    q.SetDatabaseName("Hotel");
    q.SQL().Add(Text);
    q.ExecSQL();
  };

  TVEXQuery& q = NewQuery("SELECT K, COUNT(*) AS N, SUM(ID) AS S FROM Room GROUP BY K");
  q.Prepare();
  q.Open();
  EXPECT_EQ(Read(q), (Rows{"-|1|4", "1|2|5", "2|1|1"}));
  q.Close();
  change("INSERT INTO Room (ID, NAME, K) VALUES (5, 'e', 3), (6, 'f', 1)");
  change("DELETE FROM Room WHERE ID = 1");
  change("UPDATE Room SET K = 3 WHERE ID = 3");
  q.Open();
  EXPECT_EQ(Read(q), (Rows{"-|1|4", "1|2|8", "3|2|8"}));
}

// Grouping in memory by every fixed-size type the map keys (the design note
// on grouping in memory in VEXAOGroupBy.h), twinned with the walk in group
// order that TOP forces: the same groups in the same order, each with its
// last row's value (0 and -0 are one group) and the same aggregates; texts
// group case-sensitively, in the collation's order.
TEST_F(Grouping, GroupingInMemoryByEachKeyTypeGivesTheRowsOfTheWalk) {
  MakeTable("G",
            {{"ID", aftInteger, 0},
             {"D", aftDate, 0},
             {"T", aftTime, 0},
             {"TS", aftTimeStamp, 0},
             {"B", aftBoolean, 0},
             {"F", aftDouble, 0},
             {"S", aftSingle, 0},
             {"C", aftCurrency, 0},
             {"W", aftWord, 0},
             {"V", aftString, 40},
             {"U", aftWideString, 12}},
            {});
  TVEXTable t(nullptr);
  t.SetDatabaseName("Hotel");
  t.SetTableName("G");
  t.Open();
  const auto append = [&](int32_t i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    // Every seventh row null in every column; the rest in a few groups, in
    // no order.
    if (i % 7 != 0) {
      const int32_t g = i * 5 % 11;
      t.FieldByName("D")->SetAsDateTime(rtl::EncodeDate(2026, 1 + g, 1 + g));
      t.FieldByName("T")->SetAsDateTime(g / 24.0);
      t.FieldByName("TS")->SetAsDateTime(rtl::EncodeDate(2026, 3, 1 + g % 3) + g % 4 / 24.0);
      t.FieldByName("B")->SetAsBoolean(g % 2 == 0);
      t.FieldByName("F")->SetAsFloat(g < 3 ? (i % 2 ? -0.0 : 0.0) : g / 4.0 - 1);
      t.FieldByName("S")->SetAsFloat(g / 8.0);
      t.FieldByName("C")->SetAsFloat(g * 2.5);
      t.FieldByName("W")->SetAsInteger(g * 1000);
      // Texts that differ in case only, or after a long common start.
      const char* const words[] = {"b", "B", "a", "ab", "a b", "z", "", "A"};
      const std::string word = words[g % 8];
      t.FieldByName("V")->SetAsString(g > 7 ? "a common start of this row's text " + word : word);
      t.FieldByName("U")->SetAsString(word + "u");
    }
    t.Post();
  };
  for (int32_t i = 1; i <= 60; ++i) append(i);
  {
    TVEXQuery& gone = NewQuery("DELETE FROM G WHERE ID IN (3, 6, 9, 12, 15, 18)");
    gone.ExecSQL();
  }
  for (int32_t i = 61; i <= 70; ++i) append(i);
  t.Close();
  for (const char* column : {"D", "T", "TS", "B", "F", "S", "C", "W", "V", "U"}) {
    const std::string select = std::string("SELECT ") + column +
                               ", COUNT(*) AS N, SUM(ID) AS SM, MIN(ID) AS LO, MAX(ID) AS HI ";
    const std::string rest = std::string("FROM G GROUP BY ") + column;
    TVEXQuery& inMemory = NewQuery(select + rest);
    TVEXQuery& walk = NewQuery(std::string("SELECT TOP 1000 ") + (select.c_str() + 7) + rest);
    inMemory.Open();
    walk.Open();
    const Rows got = Read(inMemory);
    EXPECT_EQ(got, Read(walk)) << column;
    EXPECT_GT(got.size(), 2u) << column;
  }
}

TEST_F(Grouping, ColumnsOutsideTheGroupsAreRefused) {
  const std::pair<const char*, int32_t> cases[] = {
      {"SELECT NAME, COUNT(*) FROM Room", 10342},
      {"SELECT K, NAME FROM Room GROUP BY K", 10342},
      {"SELECT K, ID + 1 AS X FROM Room GROUP BY K", 20269},
      {"SELECT K FROM Room GROUP BY Z", 20245},
      {"SELECT COUNT(*) AS N FROM Room GROUP BY N", 20245},
      // A group shows no single ID to order by.
      {"SELECT K FROM Room GROUP BY K ORDER BY ID", 30195},
      {"SELECT ID FROM Room HAVING ID > 1", 20244},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string message;
    EXPECT_EQ(CodeOf([&] { NewQuery(c.first).Open(); }, &message), c.second) << message;
  }
}

}  // namespace
