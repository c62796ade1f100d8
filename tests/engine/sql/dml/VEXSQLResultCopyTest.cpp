// A SELECT that is not live copies its rows into a result table when it
// opens: the open result is a snapshot, which neither the own session's later
// changes nor another connection's show in, however the rows were copied
// (as records, row by row for a MEMO column, sorted, or DISTINCT).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/sql/dml/DMLFixture.h"

namespace {

using vextest::DML;
using vextest::Rows;

class ResultCopy : public DML {
 protected:
  void Fill() {
    Exec(
        "CREATE TABLE r (ID INTEGER NOT NULL, S VARCHAR(10), A FLOAT, NOTE MEMO, "
        "PRIMARY KEY (ID))");
    Exec(
        "INSERT INTO r VALUES (1, 'one', 1.5, 'n1'), (2, 'two', NULL, NULL), "
        "(3, NULL, 3.5, 'n3'), (4, 'two', 4.5, NULL), (5, 'five', 5.5, 'n5'), "
        "(6, 'six', 6.5, NULL)");
  }
};

TEST_F(ResultCopy, AnOpenResultKeepsTheRowsItSelectedWhileTheTableChanges) {
  struct Case {
    const char* Sql;
    Rows Opened;  // what it shows when opened, and after the changes below
    Rows Again;   // what it shows when opened again after them
    bool Sorted;  // rows compared in sorted order (no order asked for)
  };
  const std::vector<Case> cases = {
      {"SELECT ID, S, A FROM r WHERE ID BETWEEN 2 AND 5",
       {"2|two|-", "3|-|3.5", "4|two|4.5", "5|five|5.5"},
       {"2|two|99", "3|three|3.5", "5|five|5.5"},
       false},
      {"SELECT ID, NOTE FROM r WHERE ID BETWEEN 2 AND 5",
       {"2|-", "3|n3", "4|-", "5|n5"},
       {"2|-", "3|n3", "5|n5"},
       false},
      {"SELECT S, ID FROM r WHERE ID > 1 ORDER BY S DESC, ID",
       {"two|2", "two|4", "six|6", "five|5", "-|3"},
       {"two|2", "three|3", "six|6", "seven|7", "five|5"},
       false},
      {"SELECT DISTINCT S FROM r WHERE ID BETWEEN 2 AND 6",
       {"-", "five", "six", "two"},
       {"five", "six", "three", "two"},
       true},
      {"SELECT ID, S FROM r WHERE ID BETWEEN 20 AND 30", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const auto rowsOf = [&c](vex::TVEXQuery& Q) {
      Rows rows = vextest::RowsOf(Q);
      if (c.Sorted) std::sort(rows.begin(), rows.end());
      return rows;
    };
    Fill();
    vex::TVEXQuery& q = NewQuery(c.Sql);
    q.Open();
    ASSERT_EQ(rowsOf(q), c.Opened);
    // The own session, then another connection, change the rows in range.
    Exec("UPDATE r SET S = 'three' WHERE ID = 3");
    Exec("DELETE FROM r WHERE ID = 4");
    Exec("INSERT INTO r VALUES (7, 'seven', 7.5, NULL)");
    OpenHolder("r");
    Holder.reset();
    OtherExec("UPDATE r SET A = 99 WHERE ID = 2");
    EXPECT_EQ(rowsOf(q), c.Opened);
    EXPECT_EQ(q.RecordCount(), static_cast<int32_t>(c.Opened.size()));
    q.Close();
    q.Open();
    EXPECT_EQ(rowsOf(q), c.Again);
    q.Close();
    Queries.clear();
    Other.reset();
    Exec("DROP TABLE r");
  }
}

}  // namespace
