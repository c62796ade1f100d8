// Correlated subqueries whose tree is kept from one outer row to the next
// (design note 9 of VEXExprSubquery.h), EXISTS answered by a look-up in
// that tree's table (design note 10 of VEXExprSubquery.h), by the index
// entry alone (design note 11 of VEXExprSubquery.h), from the leaf the last look-up ended
// in (design note 7 of VEXBTreeRecordIndex.cpp) and by the plain order of
// a key's first column (design note 2 of VEXBTreeKeys.cpp): every
// statement gives what the plain way, which parses and plans the subquery
// for each outer row, gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/VEXSession.h"
#include "engine/sql/statements/SelectFixture.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/FastPath.h"

namespace {

using namespace vex;
using vextest::Rows;

// Guest (G the key, ROOM, NAME) and Stay (G, N the key, ROOM, AMT), on disk
// or in memory (Prefix "MEMORY "), with a second connection to the file.
// Guest 1 has three stays, guest 2 one with a null room, guest 3 none,
// guest 4 a null room and two stays, guest 5 a null key column.
class CorrelatedSubquery : public vextest::OtherConnectionFixture {
 public:
  void MakeTables(const std::string& Prefix) {
    for (const char* table : {"Guest", "Stay"}) try {
        Exec("DROP TABLE " + Prefix + table);
      } catch (const EVEXException&) {
        // not made yet
      }
    Exec("CREATE TABLE " + Prefix +
         "Guest (G INTEGER, ROOM INTEGER, NAME VARCHAR(10), PRIMARY KEY (G))");
    Exec("CREATE TABLE " + Prefix +
         "Stay (G INTEGER, N INTEGER, ROOM INTEGER, AMT INTEGER, PRIMARY KEY (G, N))");
    Exec("INSERT INTO " + Prefix +
         "Guest (G, ROOM, NAME) VALUES (1, 10, 'ann'), (2, 20, 'bob'), (3, 30, 'cid'), "
         "(4, NULL, 'dot'), (5, 10, 'eve')");
    Exec("INSERT INTO " + Prefix +
         "Stay (G, N, ROOM, AMT) VALUES (1, 1, 10, 5), (1, 2, 11, 50), (1, 3, 10, 500), "
         "(2, 1, NULL, 20), (4, 1, 40, 7), (4, 2, 41, 70), (6, 1, 10, 1)");
  }
  void Exec(const std::string& Text) { NewQuery(Text).ExecSQL(); }
  // The rows of Text, or "!code" of the error it raises.
  Rows Outcome(const std::string& Text) {
    try {
      return Run(Text);
    } catch (const EVEXException& e) {
      return {"!" + std::to_string(e.NativeError)};
    }
  }
  // Work run with both paths on (Fast) or off; the times each was taken
  // are added up.
  template <class F>
  auto Both(bool Fast, F&& Work) {
    rtl::FastPathScope kept(fastpath::SubqueryTreeKept, Fast);
    rtl::FastPathScope lookUp(fastpath::ExistsByLookUp, Fast);
    rtl::FastPathScope entry(fastpath::ExistsFromIndexEntry, Fast);
    rtl::FastPathScope leaf(fastpath::HintProbe, Fast);
    rtl::FastPathScope prefix(fastpath::PrefixNumberOrder, Fast);
    auto result = Work();
    KeptTaken += kept.Taken();
    LookUpTaken += lookUp.Taken();
    EntryTaken += entry.Taken();
    LeafTaken += leaf.Taken();
    PrefixTaken += prefix.Taken();
    return result;
  }

  int64_t KeptTaken = 0;
  int64_t LookUpTaken = 0;
  int64_t EntryTaken = 0;
  int64_t LeafTaken = 0;
  int64_t PrefixTaken = 0;
};

TEST_F(CorrelatedSubquery, AKeptTreeAnswersAsAFreshPlanDoes) {
  struct Case {
    const char* Text;
    // The rows the plain way gives (checked once, on disk).
    Rows Expected;
  };
  // {G} and {S} name the tables; each subquery reads the outer row.
  const Case cases[] = {
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND s.AMT > 6)",
       {"1", "2", "4"}},
      // The first outer rows find nothing: the look-ups start on a table
      // shown empty.
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND s.ROOM > 30)",
       {"4"}},
      // The key's first record is not in the view, a later one may be.
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND s.AMT > 60)",
       {"1", "4"}},
      {"SELECT G FROM {G} g WHERE NOT EXISTS (SELECT * FROM {S} s WHERE g.G = s.G)", {"3", "5"}},
      // The key's equalities alone, on its first column and on both.
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G)", {"1", "2", "4"}},
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND s.N = g.G)",
       {"1"}},
      {"SELECT G FROM {G} g WHERE NOT EXISTS (SELECT * FROM {S} s WHERE s.N = g.G AND s.G = "
       "g.G)",
       {"2", "3", "4", "5"}},
      // No index serves N alone: the kept tree's view is looked up instead.
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.N = g.G)", {"1", "2", "3"}},
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND s.ROOM = "
       "g.ROOM)",
       {"1"}},
      {"SELECT G FROM {G} g WHERE ROOM IN (SELECT s.ROOM FROM {S} s WHERE s.G = g.G)", {"1"}},
      // NOT IN over a subquery holding a null (which matches nothing), over
      // an empty one, and for a null tested value.
      {"SELECT G FROM {G} g WHERE 99 NOT IN (SELECT s.ROOM FROM {S} s WHERE s.G = g.G)",
       {"1", "2", "3", "4", "5"}},
      {"SELECT G FROM {G} g WHERE ROOM NOT IN (SELECT s.ROOM FROM {S} s WHERE s.G = g.G)",
       {"2", "3", "5"}},
      {"SELECT G, (SELECT s.AMT FROM {S} s WHERE s.G = g.G AND s.N = 2) FROM {G} g",
       {"1|50", "2|-", "3|-", "4|70", "5|-"}},
      // Where one value is needed: one row, none (for guest 3), two.
      {"SELECT G FROM {G} g WHERE G IN (1, 2, 4) AND (SELECT s.AMT FROM {S} s WHERE s.G = g.G "
       "AND s.N = 1) > 6",
       {"2", "4"}},
      {"SELECT G FROM {G} g WHERE (SELECT s.AMT FROM {S} s WHERE s.G = g.G AND s.N = 1) > 6",
       {"!20249"}},
      {"SELECT G FROM {G} g WHERE (SELECT s.AMT FROM {S} s WHERE s.G = g.G) > 6", {"!20247"}},
      {"SELECT G FROM {G} g WHERE ROOM <= ALL (SELECT s.ROOM FROM {S} s WHERE s.G = g.G)",
       {"1", "3", "5"}},
      {"SELECT G FROM {G} g WHERE ROOM < ANY (SELECT s.ROOM FROM {S} s WHERE s.G = g.G)", {"1"}},
      // Two levels: the inner subquery reads both outer rows.
      {"SELECT G FROM {G} g WHERE EXISTS (SELECT * FROM {S} s WHERE s.G = g.G AND EXISTS "
       "(SELECT * FROM {S} t WHERE t.G = s.G AND t.N = s.N + 1 AND t.AMT > g.G * 10))",
       {"1", "4"}},
      // The outer query a derived table, and a subquery in HAVING.
      {"SELECT d.G FROM (SELECT G, ROOM FROM {G} WHERE G > 1) d WHERE EXISTS (SELECT * FROM "
       "{S} s WHERE s.G = d.G)",
       {"2", "4"}},
      {"SELECT ROOM, COUNT(*) FROM {S} s GROUP BY ROOM HAVING EXISTS (SELECT * FROM {G} g "
       "WHERE g.ROOM = s.ROOM) ORDER BY ROOM",
       {"10|3"}},
  };
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    MakeTables(prefix);
    for (const Case& c : cases) {
      std::string text = c.Text;
      for (std::string::size_type at; (at = text.find("{G}")) != std::string::npos;)
        text.replace(at, 3, prefix + "Guest");
      for (std::string::size_type at; (at = text.find("{S}")) != std::string::npos;)
        text.replace(at, 3, prefix + "Stay");
      SCOPED_TRACE(text);
      const Rows fast = Both(true, [&] { return Outcome(text); });
      EXPECT_EQ(fast, Both(false, [&] { return Outcome(text); }));
      if (prefix.empty()) {
        EXPECT_EQ(fast, c.Expected);
      }
    }
  }
  EXPECT_GT(KeptTaken, 0) << "SubqueryTreeKept was never taken";
  EXPECT_GT(LookUpTaken, 0) << "ExistsByLookUp was never taken";
  EXPECT_GT(EntryTaken, 0) << "ExistsFromIndexEntry was never taken";
}

TEST_F(CorrelatedSubquery, AStatementChangingTheTableItsSubqueryReadsSeesItsOwnChanges) {
  // Each statement's subquery reads the table the statement changes, once
  // for every row: a kept tree, open while the statement changes the
  // table, must see what a fresh plan sees.
  const char* const statements[] = {
      // Deleting a guest's last stay makes the one before it the last.
      "DELETE FROM {S} o WHERE NOT EXISTS (SELECT * FROM {S} s WHERE s.G = o.G AND s.N > o.N) "
      "AND G = 1",
      "UPDATE {S} o SET AMT = AMT + 1000 WHERE G = 1 AND NOT EXISTS (SELECT * FROM {S} s WHERE "
      "s.G = o.G AND s.AMT > 999)",
      "UPDATE {S} o SET ROOM = (SELECT MAX(s.ROOM) FROM {S} s WHERE s.G = o.G AND s.N < o.N)",
      "UPDATE {S} o SET (ROOM, AMT) = (SELECT g.ROOM, g.G FROM {G} g WHERE g.G = o.G)",
      "DELETE FROM {G} o WHERE ROOM IN (SELECT s.ROOM FROM {S} s WHERE s.G = o.G)",
  };
  for (const std::string prefix : {"", "MEMORY "}) {
    SCOPED_TRACE(prefix.empty() ? "disk" : "memory");
    for (const char* statement : statements) {
      std::string text = statement;
      for (std::string::size_type at; (at = text.find("{S}")) != std::string::npos;)
        text.replace(at, 3, prefix + "Stay");
      for (std::string::size_type at; (at = text.find("{G}")) != std::string::npos;)
        text.replace(at, 3, prefix + "Guest");
      SCOPED_TRACE(text);
      const auto after = [&](bool Fast) {
        MakeTables(prefix);
        Both(Fast, [&] {
          Exec(text);
          return 0;
        });
        Rows rows = Run("SELECT * FROM " + prefix + "Stay ORDER BY G, N");
        for (const std::string& row : Run("SELECT * FROM " + prefix + "Guest ORDER BY G"))
          rows.push_back(row);
        return rows;
      };
      EXPECT_EQ(after(true), after(false));
    }
  }
  // The first statement decides from the table as it stood before: only the
  // last stay goes.
  MakeTables("");
  Exec(
      "DELETE FROM Stay WHERE NOT EXISTS (SELECT * FROM Stay s WHERE s.G = Stay.G AND s.N > "
      "Stay.N) AND G = 1");
  EXPECT_EQ(Run("SELECT N FROM Stay WHERE G = 1"), (Rows{"1", "2"}));
  EXPECT_GT(KeptTaken + LookUpTaken, 0);
}

TEST_F(CorrelatedSubquery, APreparedStatementRunAgainSeesAnotherSessionsCommit) {
  MakeTables("");
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "plain");
    MakeTables("");
    TVEXQuery& q = NewQuery(
        "SELECT G FROM Guest g WHERE EXISTS (SELECT * FROM Stay s WHERE s.G = g.G AND s.AMT > "
        ":p)");
    q.Prepare();
    const auto run = [&](int32_t P) {
      return Both(fast, [&] {
        q.ParamByName("p")->SetAsInteger(P);
        q.Open();
        Rows rows = Read(q);
        q.Close();
        return rows;
      });
    };
    EXPECT_EQ(run(6), (Rows{"1", "2", "4"}));
    OnOther("INSERT INTO Stay (G, N, ROOM, AMT) VALUES (3, 1, 30, 9)");
    OnOther("DELETE FROM Stay WHERE G = 2");
    EXPECT_EQ(run(6), (Rows{"1", "3", "4"}));
    EXPECT_EQ(run(60), (Rows{"1", "4"}));
    // In a transaction of the other session, not yet committed, and after.
    OnOther("START TRANSACTION");
    OnOther("INSERT INTO Stay (G, N, ROOM, AMT) VALUES (5, 1, 50, 100)");
    OnOther("COMMIT");
    EXPECT_EQ(run(60), (Rows{"1", "4", "5"}));
  }
  EXPECT_GT(LookUpTaken, 0);
}

// {F} and {O} in Text become Prefix + "Visits" and Prefix + "Callers".
void Name(std::string& Text, const std::string& Prefix) {
  for (const auto& [mark, table] : {std::pair{"{F}", "Visits"}, std::pair{"{O}", "Callers"}})
    for (std::string::size_type at; (at = Text.find(mark)) != std::string::npos;)
      Text.replace(at, 3, Prefix + table);
}

// Visits ({F}: C, D the key) holds the even C from 0 to 158, each with D
// from 1 to a count of its own (1 to 23 rows: keys run across leaves);
// Callers ({O}: K, J) the outer rows: K from -3 to 163 and two nulls, J = K mod 4, inserted in
// ascending order, descending or none. Each look-up meets the leaf the last
// one ended in, the next one, one far off, or none (keys before the first,
// after the last, odd ones between), on disk and in memory.
TEST_F(CorrelatedSubquery, LookUpsInKeyOrderAnswerAsAFreshPlanDoes) {
  const auto rowsOf = [](int32_t C) { return C % 2 != 0 || C < 0 || C > 158 ? 0 : 1 + C * 7 % 23; };
  std::vector<int32_t> keys;
  for (int32_t k = -3; k <= 163; ++k) keys.push_back(k);
  const auto fill = [&](const std::string& Prefix, const std::vector<int32_t>& Outer) {
    for (const char* table : {"Visits", "Callers"}) try {
        Exec("DROP TABLE " + Prefix + table);
      } catch (const EVEXException&) {
        // not made yet
      }
    Exec("CREATE TABLE " + Prefix +
         "Visits (C INTEGER, D INTEGER, AMT INTEGER, PRIMARY KEY (C, D))");
    Exec("CREATE TABLE " + Prefix + "Callers (K INTEGER, J INTEGER)");
    std::string values;
    for (int32_t c = 0; c <= 158; c += 2)
      for (int32_t d = 1; d <= rowsOf(c); ++d)
        values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(c) + ", " +
                  std::to_string(d) + ", " + std::to_string(c * d % 10) + ")";
    Exec("INSERT INTO " + Prefix + "Visits (C, D, AMT) VALUES " + values);
    values = "(NULL, 1)";
    for (const int32_t k : Outer)
      values += ", (" + std::to_string(k) + ", " + std::to_string(((k % 4) + 4) % 4) + ")";
    Exec("INSERT INTO " + Prefix + "Callers (K, J) VALUES " + values + ", (NULL, NULL)");
  };
  int64_t exists = 0;
  int64_t pairs = 0;
  for (const int32_t k : keys) {
    exists += rowsOf(k) > 0 ? 1 : 0;
    const int32_t j = ((k % 4) + 4) % 4;
    pairs += j >= 1 && j <= rowsOf(k) ? 1 : 0;
  }
  const int64_t all = static_cast<int64_t>(keys.size()) + 2;
  struct Case {
    const char* Where;
    int64_t Expected;  // -1: as the plain way
  };
  const Case cases[] = {
      {"EXISTS (SELECT * FROM {F} f WHERE f.C = o.K)", exists},
      {"NOT EXISTS (SELECT * FROM {F} f WHERE o.K = f.C)", all - exists},
      {"EXISTS (SELECT * FROM {F} f WHERE f.C = o.K AND f.D = o.J)", pairs},
      // The index finds the key's records, the record tells.
      {"EXISTS (SELECT * FROM {F} f WHERE f.C = o.K AND f.AMT > 7)", -1},
  };
  std::vector<int32_t> descending(keys.rbegin(), keys.rend());
  std::vector<int32_t> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(83u));
  for (const std::string prefix : {"", "MEMORY "}) {
    for (const auto* outer : {&keys, &descending, &shuffled}) {
      SCOPED_TRACE((prefix.empty() ? "disk, " : "memory, ") +
                   std::string(outer == &keys         ? "ascending"
                               : outer == &descending ? "descending"
                                                      : "shuffled"));
      fill(prefix, *outer);
      for (const Case& c : cases) {
        std::string text = "SELECT COUNT(*) FROM {O} o WHERE " + std::string(c.Where);
        Name(text, prefix);
        SCOPED_TRACE(text);
        const Rows fast = Both(true, [&] { return Outcome(text); });
        EXPECT_EQ(fast, Both(false, [&] { return Outcome(text); }));
        if (c.Expected >= 0) {
          EXPECT_EQ(fast, Rows{std::to_string(c.Expected)});
        }
      }
    }
  }
  // One prepared statement run again after another connection's commits
  // split leaves (keys added between and around the ones there) and merged
  // them (a run of keys deleted), and after the statement's own session
  // changed the table.
  fill("", keys);
  TVEXQuery& q = NewQuery(
      "SELECT COUNT(*) FROM Callers o WHERE EXISTS (SELECT * FROM Visits f WHERE f.C = "
      "o.K)");
  q.Prepare();
  const auto run = [&](bool Fast) {
    return Both(Fast, [&] {
      q.Open();
      Rows rows = Read(q);
      q.Close();
      return rows;
    });
  };
  EXPECT_EQ(run(true), Rows{std::to_string(exists)});
  std::string values;
  for (int32_t c = 101; c <= 161; c += 2)
    for (int32_t d = 1; d <= 8; ++d)
      values += (values.empty() ? "" : ", ") + std::string("(") + std::to_string(c) + ", " +
                std::to_string(d) + ", 0)";
  OnOther("INSERT INTO Visits (C, D, AMT) VALUES " + values + ", (-2, 1, 0), (162, 1, 0)");
  const std::string afterInserts = std::to_string(exists + 31 + 2);
  EXPECT_EQ(run(true), Rows{afterInserts});
  EXPECT_EQ(run(false), Rows{afterInserts});
  OnOther("DELETE FROM Visits WHERE C >= 100 AND C < 150");
  // The even keys and the odd ones added from 100 to 149 go.
  const std::string afterDeletes = std::to_string(exists + 31 + 2 - 25 - 25);
  EXPECT_EQ(run(true), Rows{afterDeletes});
  EXPECT_EQ(run(false), Rows{afterDeletes});
  Exec("DELETE FROM Visits WHERE C < 50");
  EXPECT_EQ(run(true), Rows{std::to_string(exists + 31 + 2 - 25 - 25 - 26)});
  // Statements whose subquery reads the table they change, row by row.
  const char* const statements[] = {
      "DELETE FROM {F} x WHERE EXISTS (SELECT * FROM {F} g WHERE g.C = x.D)",
      "UPDATE {F} x SET C = C + 1 WHERE NOT EXISTS (SELECT * FROM {F} g WHERE g.C = x.D)",
      "DELETE FROM {O} x WHERE NOT EXISTS (SELECT * FROM {F} f WHERE f.C = x.K)",
  };
  for (const std::string prefix : {"", "MEMORY "}) {
    for (const char* statement : statements) {
      std::string text = statement;
      Name(text, prefix);
      SCOPED_TRACE(text);
      const auto after = [&](bool Fast) {
        fill(prefix, shuffled);
        Both(Fast, [&] {
          Exec(text);
          return 0;
        });
        Rows rows = Run("SELECT C, D FROM " + prefix + "Visits ORDER BY C, D");
        for (const std::string& row : Run("SELECT K FROM " + prefix + "Callers ORDER BY K"))
          rows.push_back(row);
        return rows;
      };
      EXPECT_EQ(after(true), after(false));
    }
  }
  for (const std::string prefix : {"", "MEMORY "})
    for (const char* table : {"Visits", "Callers"}) Exec("DROP TABLE " + prefix + table);
  EXPECT_GT(EntryTaken, 0) << "ExistsFromIndexEntry was never taken";
  EXPECT_GT(LeafTaken, 0) << "HintProbe was never taken";
  EXPECT_GT(PrefixTaken, 0) << "PrefixNumberOrder was never taken";
}

}  // namespace
