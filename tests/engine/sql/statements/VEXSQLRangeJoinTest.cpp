// Joins whose large table a WHERE range restricts: the range's table probed
// by a small one (its records outside the range refused by the view's bitmap
// before they are read), or driving (an inner join turned by the estimate of
// the entries the other way walks; a left join's kept side takes its WHERE
// part), walked by the counted view's marks and its keys looked up in
// batches, on disk and in memory, against the plans without those paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "db/Params.h"
#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/FastPath.h"
#include "sql/algebra/VEXAOJoin.h"

namespace {

using namespace vex;
using vextest::Rows;

constexpr int32_t kCusts = 60;
constexpr int32_t kDays = 30;

class RangeJoins : public vextest::OtherConnectionFixture {
 public:
  // F (Prefix + "F"): kCusts customers of kDays rows each, keyed (C, D),
  // inserted in a shuffled order so that a range's rows lie on pages at
  // random; P repeats, Q has a descending index, REF a text index. Cust
  // lacks every seventh customer (a left join's rows without partner), Prod
  // every fifth product.
  void MakeTables(const std::string& Prefix) {
    NewQuery("CREATE TABLE " + Prefix +
             "F (C INTEGER NOT NULL, D INTEGER NOT NULL, P INTEGER, Q INTEGER, REF VARCHAR(12), "
             "PRIMARY KEY (C, D))")
        .ExecSQL();
    if (Prefix.empty()) {
      NewQuery("CREATE INDEX FByRef ON F (REF)").ExecSQL();
      NewQuery("CREATE INDEX FByQ ON F (Q DESC)").ExecSQL();
    }
    NewQuery("CREATE TABLE " + Prefix + "Cust (C INTEGER NOT NULL, GRADE INTEGER, PRIMARY KEY (C))")
        .ExecSQL();
    NewQuery("CREATE TABLE " + Prefix + "Prod (P INTEGER NOT NULL, PRICE INTEGER, PRIMARY KEY (P))")
        .ExecSQL();
    std::string facts;
    constexpr int32_t kRows = kCusts * kDays;
    for (int32_t n = 0; n < kRows; ++n) {
      const auto i = static_cast<int32_t>(int64_t{n} * 1009 % kRows);
      const int32_t c = i / kDays, d = i % kDays;
      facts += (facts.empty() ? "(" : ", (") + std::to_string(c) + ", " + std::to_string(d) + ", " +
               std::to_string(i * 37 % 97) + ", " + std::to_string(i % 9) + ", '" +
               static_cast<char>('a' + i % 6) + std::to_string(i) + "')";
    }
    NewQuery("INSERT INTO " + Prefix + "F (C, D, P, Q, REF) VALUES " + facts).ExecSQL();
    std::string custs, prods;
    for (int32_t c = 0; c < kCusts; ++c)
      if (c % 7 != 3)
        custs +=
            (custs.empty() ? "(" : ", (") + std::to_string(c) + ", " + std::to_string(c % 4) + ")";
    for (int32_t p = 0; p < 97; ++p)
      if (p % 5 != 2)
        prods +=
            (prods.empty() ? "(" : ", (") + std::to_string(p) + ", " + std::to_string(p * 3) + ")";
    NewQuery("INSERT INTO " + Prefix + "Cust (C, GRADE) VALUES " + custs).ExecSQL();
    NewQuery("INSERT INTO " + Prefix + "Prod (P, PRICE) VALUES " + prods).ExecSQL();
  }

  // The fast paths of these plans, all on or all off for a run, and the
  // takings of each on.
  struct Paths {
    // Turn: whether ProbeSideByEstimate is on with the others (off, the
    // smaller table drives and the others serve that plan).
    explicit Paths(bool On, bool Turn = true)
        : Walk(fastpath::CountedViewWalk, On),
          Bit(fastpath::ViewBitBeforeRead, On),
          Where(fastpath::PreservedSideWhere, On),
          Side(fastpath::ProbeSideByEstimate, On && Turn),
          Batched(fastpath::BatchedProbes, true) {}
    rtl::FastPathScope Walk, Bit, Where, Side, Batched;
  };
  static Rows Sorted(Rows R) {
    std::sort(R.begin(), R.end());
    return R;
  }
};

// Twin test of the four paths (design note 7 of VEXTableNavigation.cpp,
// 11 of VEXTableSearch.cpp, 7 of VEXSQLSelect.h, 11 of VEXAOJoin.h) against
// the plans without them: the same rows for inner, left and right joins over a range of the
// key's first column, of a text index, of a descending index, a range with no
// rows, a WHERE part on the side a left join makes null, two and three
// tables, looked up by batches of 7 rows and as the join sizes them, and
// with the inner joins left to the smaller table to drive.
TEST_F(RangeJoins, RangedJoinsGiveTheRowsOfThePlainPlans) {
  int64_t walked = 0, refused = 0, pushed = 0, turned = 0;
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    const std::string m = prefix.empty() ? "" : prefix + "M";
    MakeTables(m);
    const std::string f = m + "F", c = m + "Cust", p = m + "Prod";
    const std::string cols = "SELECT f.C, f.D, f.Q, c.GRADE, p.PRICE FROM ";
    const std::vector<std::string> ranges{"f.C >= 10 AND f.C < 30", "f.C > 40",
                                          "f.REF >= 'b' AND f.REF < 'd'", "f.Q >= 3 AND f.Q <= 5",
                                          "f.C >= 500 AND f.C < 900"};
    std::vector<std::string> texts;
    for (const std::string& range : ranges) {
      for (const char* join : {" JOIN ", " LEFT JOIN "}) {
        texts.push_back(cols + f + " f" + join + c + " c ON f.C = c.C" + join + p +
                        " p ON f.P = p.P WHERE " + range);
        texts.push_back("SELECT f.C, f.D, c.GRADE FROM " + f + " f" + join + c +
                        " c ON f.C = c.C WHERE " + range);
      }
      texts.push_back("SELECT f.C, f.D, c.GRADE FROM " + c + " c RIGHT JOIN " + f +
                      " f ON c.C = f.C WHERE " + range);
    }
    texts.push_back("SELECT f.C, f.D FROM " + f + " f LEFT JOIN " + c +
                    " c ON f.C = c.C WHERE f.C >= 10 AND f.C < 30 AND c.GRADE IS NULL");
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const auto run = [&](bool On, int32_t BatchRows, bool Turn = true) {
        Paths paths(On, Turn);
        const int32_t was = SetProbeBatchRowsForTesting(BatchRows);
        Rows rows = Sorted(Run(text));
        SetProbeBatchRowsForTesting(was);
        if (On) {
          walked += paths.Walk.Taken();
          refused += paths.Bit.Taken();
          pushed += paths.Where.Taken();
          turned += paths.Side.Taken();
        }
        return rows;
      };
      const Rows plain = run(false, 0);
      EXPECT_EQ(run(true, 0), plain);
      EXPECT_EQ(run(true, 7), plain);
      EXPECT_EQ(run(true, 0, false), plain);
      // Outside the twin's scopes, as a user's statement runs: what the
      // record of the paths a suite's work took sees (check-fast-paths).
      EXPECT_EQ(Sorted(Run(text)), plain);
      if (text.find(">= 500") != std::string::npos) {
        EXPECT_TRUE(plain.empty());
      }
    }
  }
  EXPECT_GT(walked, 0) << "CountedViewWalk never taken";
  EXPECT_GT(refused, 0) << "ViewBitBeforeRead never taken";
  EXPECT_GT(pushed, 0) << "PreservedSideWhere never taken";
  EXPECT_GT(turned, 0) << "ProbeSideByEstimate never taken";
}

// A prepared ranged join run again after another connection deleted rows of
// both tables, put new ones into the freed places and changed keys: each run
// shows what a statement made afresh shows, with the paths and without.
TEST_F(RangeJoins, APreparedRangedJoinSeesAnotherConnectionsChanges) {
  MakeTables("");
  const std::string text =
      "SELECT f.C, f.D, f.P, c.GRADE FROM F f LEFT JOIN Cust c ON f.C = c.C WHERE f.C >= :lo "
      "AND f.C < :hi";
  const std::string inner =
      "SELECT f.C, f.D, c.GRADE FROM F f JOIN Cust c ON f.C = c.C WHERE f.C >= :lo AND f.C < :hi";
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "paths on" : "paths off");
    Paths paths(on);
    const int32_t was = SetProbeBatchRowsForTesting(on ? 5 : 0);
    TVEXQuery& left = NewQuery(text);
    TVEXQuery& join = NewQuery(inner);
    left.Prepare();
    join.Prepare();
    const auto fresh = [&](const std::string& Text) {
      std::string t = Text;
      t.replace(t.find(":lo"), 3, "10");
      t.replace(t.find(":hi"), 3, "30");
      return Sorted(Run(t));
    };
    const auto again = [&](TVEXQuery& Q) {
      Q.Close();
      Q.ParamByName("lo")->SetAsInteger(10);
      Q.ParamByName("hi")->SetAsInteger(30);
      Q.Open();
      return Sorted(Read(Q));
    };
    EXPECT_EQ(again(left), fresh(text));
    EXPECT_EQ(again(join), fresh(inner));
    // Customers 12 and 20 leave, a new one takes a freed place; rows of F
    // leave the range and new ones enter it in the places freed.
    const std::string k = on ? "1" : "2";
    OnOther("DELETE FROM Cust WHERE C = 12 OR C = 20");
    OnOther("INSERT INTO Cust (C, GRADE) VALUES (" + std::to_string(600 + (on ? 0 : 1)) + ", 9)");
    OnOther("UPDATE Cust SET GRADE = GRADE + 10 WHERE C = 15");
    OnOther("DELETE FROM F WHERE C = 14 AND D < 20");
    OnOther("INSERT INTO F (C, D, P, Q, REF) VALUES (12, 10" + k + ", 4, 1, 'n'), (25, 10" + k +
            ", 5, 2, 'm')");
    const Rows afterLeft = again(left);
    EXPECT_EQ(afterLeft, fresh(text));
    EXPECT_EQ(again(join), fresh(inner));
    EXPECT_NE(std::find(afterLeft.begin(), afterLeft.end(), "12|10" + k + "|4|-"), afterLeft.end());
    SetProbeBatchRowsForTesting(was);
  }
}

}  // namespace
