#include "SqlDiffManyJoins.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SqlDiffPeers.h"

namespace sqldiff {
namespace {

constexpr int kTables = 24;
constexpr int kRows = 10;

std::string Num(int N) { return std::to_string(N); }

// Ends the process when a query runs past its limit: a join order that
// multiplies rows would otherwise keep the run waiting without an answer.
class Watchdog {
 public:
  explicit Watchdog(int Seconds) : FLimit(Seconds), FThread([this] { Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Start(const std::string& Query) {
    std::lock_guard<std::mutex> lock(FMutex);
    FQuery = Query;
    FDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(FLimit);
    FRunning = true;
    FWake.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(FMutex);
    FRunning = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(FMutex);
    while (!FStop) {
      if (!FRunning) {
        FWake.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() >= FDeadline) {
        std::printf("WATCHDOG: no answer within %d s (the run fails):\n  %s\n", FLimit,
                    FQuery.c_str());
        std::fflush(stdout);
        std::_Exit(1);
      }
      FWake.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  const int FLimit;
  std::mutex FMutex;
  std::condition_variable FWake;
  bool FStop = false;
  bool FRunning = false;
  std::string FQuery;
  std::chrono::steady_clock::time_point FDeadline;
  std::thread FThread;
};

// One condition of a query: its text and the tables it names (one for a
// constant condition).
struct Term {
  std::string Text;
  std::vector<int> Tables;
};

class ManyJoinGenerator {
 public:
  // Derived: every table read through a derived table of its own (the
  // engine's temporary tables, without indexes).
  ManyJoinGenerator(uint64_t Seed, bool Derived) : FRng(Seed), FDerived(Derived) {}

  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRng); }
  bool Chance(int Percent) { return Pick(100) < Percent; }

  // Every third table or so has an index on bN, the same on both sides.
  std::vector<std::string> Schema(bool Indexes) {
    std::vector<std::string> out;
    for (int n = 1; n <= kTables; ++n) {
      const std::string c = Num(n);
      out.push_back("CREATE TABLE j" + c + " (a" + c + " INTEGER NOT NULL, b" + c + " INTEGER, c" +
                    c + " INTEGER, x" + c + " VARCHAR(40), PRIMARY KEY (a" + c + "))");
      if (Indexes && (n % 3 == 0 || Chance(15)))
        out.push_back("CREATE INDEX j" + c + "b ON j" + c + " (b" + c + ")");
    }
    return out;
  }

  // Ten rows a table: aN 1 .. 10, bN and cN most often orders of the keys
  // (so that a tree of equalities keeps rows), else drawn anew in 1 .. 10
  // (repeated, missing, bN now and then null); xN names the row.
  std::vector<std::string> Fill() {
    std::vector<std::string> out;
    for (int n = 1; n <= kTables; ++n) {
      const std::string c = Num(n);
      std::vector<int> bs(kRows), cs(kRows);
      for (int i = 0; i < kRows; ++i) bs[i] = cs[i] = i + 1;
      std::shuffle(bs.begin(), bs.end(), FRng);
      std::shuffle(cs.begin(), cs.end(), FRng);
      const bool drawnB = Chance(30), drawnC = Chance(20);
      std::string values;
      for (int i = 1; i <= kRows; ++i) {
        const std::string b = !drawnB ? Num(bs[i - 1]) : Chance(8) ? "NULL" : Num(1 + Pick(kRows));
        const std::string cv = drawnC ? Num(1 + Pick(kRows)) : Num(cs[i - 1]);
        values += std::string(i > 1 ? ", (" : "(") + Num(i) + ", " + b + ", " + cv + ", 'table " +
                  c + " row " + Num(i) + "')";
      }
      out.push_back("INSERT INTO j" + c + " (a" + c + ", b" + c + ", c" + c + ", x" + c +
                    ") VALUES " + values);
    }
    return out;
  }

  // A join of 2 to 4 tables by LEFT, RIGHT, FULL, inner and cross joins
  // (now and then a parenthesised join as the right operand, a table as the
  // first rows of an order of its own: a derived table with TOP), each ON an
  // equality with a table before it and now and then a constant condition,
  // under a WHERE whose parts name either side of the outer joins: constant
  // conditions, IS [NOT] NULL of a column an outer join may leave null, an
  // equality across the sides, an OR across two tables, NOT of a null test.
  std::string OuterQuery() {
    const int count = 2 + Pick(3);
    std::vector<int> all(kTables);
    for (int n = 0; n < kTables; ++n) all[n] = n + 1;
    std::shuffle(all.begin(), all.end(), FRng);
    const std::vector<int> tables(all.begin(), all.begin() + count);
    static const char* const kKinds[] = {" LEFT JOIN ",       " RIGHT JOIN ", " FULL JOIN ",
                                         " LEFT OUTER JOIN ", " JOIN ",       " CROSS JOIN "};
    std::string text = OuterTab(tables[0]);
    for (int k = 1; k < count; ++k) {
      const std::string kind = kKinds[Pick(Chance(75) ? 4 : 6)];
      std::string right = OuterTab(tables[k]);
      const bool nested = k + 1 < count && Chance(25);
      if (nested) {
        // (tK JOIN tK+1 ON ...) as one operand.
        right = "(" + right + kKinds[Pick(5)] + OuterTab(tables[k + 1]) + " ON " +
                Equality(tables[k + 1], tables[k]).Text + ")";
      }
      text += kind + right;
      if (kind != " CROSS JOIN ") {
        text += " ON " + Equality(tables[k], tables[Pick(k)]).Text;
        if (Chance(25)) text += " AND " + Constant(tables[Pick(k + 1)]).Text;
      }
      if (nested) ++k;
    }
    std::vector<std::string> where;
    for (int parts = Pick(4); parts > 0; --parts) where.push_back(OuterPart(tables));
    std::string q = "SELECT " + SelectList(tables) + " FROM " + text;
    for (size_t k = 0; k < where.size(); ++k) q += (k ? " AND " : " WHERE ") + where[k];
    return q;
  }

  // An UPDATE or DELETE of a table under a correlated subquery (EXISTS, IN,
  // a scalar aggregate) over the same table or another, in WHERE or SET;
  // Changed names the table changed, Same tells whether a subquery reads
  // it. Such a subquery reads it as it stood before the statement; SQLite
  // lets it see the rows the statement changed so far, so its side reads
  // a copy of the table instead (the word SNAPSHOT stands for the table's
  // name, to be replaced on each side).
  std::string SubqueryChange(int& Changed, bool& Same) {
    const int u = 1 + Pick(kTables), v = Chance(50) ? u : 1 + Pick(kTables);
    Changed = u;
    Same = u == v;
    const std::string U = Num(u), V = Num(v), T = "j" + U;
    const std::string inner = (Same ? std::string("SNAPSHOT") : "j" + V) + " x";
    // A correlation of x with the outer row, and now and then a constant.
    const auto link = [&] {
      static const char* const kOps[] = {" = ", " < ", " <> ", " >= "};
      std::string l = std::string(1, "abc"[Pick(3)]) + U;
      std::string r = "x." + std::string(1, "abc"[Pick(3)]) + V;
      std::string text = r + kOps[Pick(4)] + T + "." + l;
      if (Chance(30)) text += " AND x.c" + V + " > " + Num(Pick(kRows));
      return text;
    };
    std::string where;
    switch (Pick(4)) {
      case 0:
        where = "EXISTS (SELECT 1 FROM " + inner + " WHERE " + link() + ")";
        break;
      case 1:
        where = "NOT EXISTS (SELECT 1 FROM " + inner + " WHERE " + link() + ")";
        break;
      case 2:
        where = std::string(1, "abc"[Pick(3)]) + U + " IN (SELECT x." +
                std::string(1, "abc"[Pick(3)]) + V + " FROM " + inner + " WHERE " + link() + ")";
        break;
      default:
        where = "c" + U + " > (SELECT COUNT(*) FROM " + inner + " WHERE " + link() + ")";
        break;
    }
    if (Chance(25)) where += " AND a" + U + " > " + Num(Pick(kRows));
    if (Chance(40)) return "DELETE FROM " + T + " WHERE " + where;
    std::string set = "c" + U + " = c" + U + " + 100";
    if (Chance(40))
      set = "b" + U + " = (SELECT " + std::string(Chance(50) ? "MAX" : "COUNT") + "(x.a" + V +
            ") FROM " + inner + " WHERE " + link() + ")";
    return "UPDATE " + T + " SET " + set + (Chance(80) ? " WHERE " + where : "");
  }

  std::string Query(int MostTables) {
    const int count = 2 + Pick(std::max(1, MostTables - 1));
    std::vector<int> all(kTables);
    for (int n = 0; n < kTables; ++n) all[n] = n + 1;
    std::shuffle(all.begin(), all.end(), FRng);
    std::vector<int> tables(all.begin(), all.begin() + count);

    // A spanning tree: each table joined to one before it, then a few more
    // equalities and one or two constant conditions.
    std::vector<Term> terms;
    for (int i = 1; i < count; ++i) terms.push_back(Equality(tables[i], tables[Pick(i)]));
    for (int extra = Chance(35) ? 1 + Pick(2) : 0; extra > 0; --extra) {
      const int u = Pick(count), v = Pick(count);
      if (u != v) terms.push_back(Equality(tables[u], tables[v]));
    }
    for (int k = Chance(30) ? 2 : 1; k > 0; --k) terms.push_back(Constant(tables[Pick(count)]));
    // The tree's last table is one of its leaves: the one a LEFT JOIN may
    // take last, so that the tables before it stay joined without it.
    const int leaf = tables.back();
    const Term leafEdge = terms[static_cast<size_t>(count - 2)];
    std::shuffle(terms.begin(), terms.end(), FRng);
    std::shuffle(tables.begin(), tables.end(), FRng);

    std::string text = "SELECT " + SelectList(tables) + " FROM ";
    std::vector<std::string> where;
    if (Chance(55)) {
      // Now and then the leaf and its parent stand in the list as one item,
      // a parenthesised LEFT JOIN on their equality.
      const bool outerItem = count > 2 && Chance(25);
      const int parent = leafEdge.Tables.back();
      std::vector<std::string> items;
      for (int n : tables)
        if (!outerItem || (n != leaf && n != parent)) items.push_back(Tab(n));
      if (outerItem)
        items.insert(items.begin() + Pick(static_cast<int>(items.size()) + 1),
                     "(" + Tab(parent) + " LEFT JOIN " + Tab(leaf) + " ON " + leafEdge.Text + ")");
      for (size_t k = 0; k < items.size(); ++k) text += (k ? ", " : "") + items[k];
      bool edgeTaken = !outerItem;
      for (const Term& t : terms)
        if (!edgeTaken && t.Text == leafEdge.Text)
          edgeTaken = true;
        else
          where.push_back(t.Text);
    } else {
      const bool leftLast = count > 2 && Chance(20);
      if (leftLast) {
        tables.erase(std::find(tables.begin(), tables.end(), leaf));
        tables.push_back(leaf);
      }
      text += Chain(tables, terms, leftLast, where);
    }
    for (size_t k = 0; k < where.size(); ++k) text += (k ? " AND " : " WHERE ") + where[k];
    return text;
  }

 private:
  // An equality between two tables' columns, in a random one of the
  // shapes a select5-like query has (the key with another table's bN, two
  // bN no index need serve, cN with the key, ...), written either way round.
  Term Equality(int U, int V) {
    static const char* const kPairs[][2] = {{"a", "b"}, {"b", "a"}, {"a", "b"}, {"b", "b"},
                                            {"c", "a"}, {"a", "c"}, {"b", "c"}, {"a", "a"}};
    const auto& pair = kPairs[Pick(8)];
    std::string l = pair[0] + Num(U), r = pair[1] + Num(V);
    if (Chance(50)) std::swap(l, r);
    return Term{l + " = " + r, {U, V}};
  }

  Term Constant(int N) {
    const std::string c = Num(N), v = Num(1 + Pick(kRows));
    switch (Pick(6)) {
      case 0:
      case 1:
        return Term{"a" + c + " = " + v, {N}};
      case 2:
        return Term{"b" + c + " = " + v, {N}};
      case 3:
        return Term{"c" + c + " = " + v, {N}};
      case 4:
        return Term{"c" + c + " > " + v, {N}};
      default:
        return Term{v + " = a" + c, {N}};
    }
  }

  std::string OuterPart(const std::vector<int>& Tables) {
    const auto any = [&] { return Tables[Pick(static_cast<int>(Tables.size()))]; };
    const char* const columns = "abc";
    switch (Pick(7)) {
      case 0:
      case 1:
        return Constant(any()).Text;
      case 2:
        return std::string(1, columns[Pick(3)]) + Num(any()) +
               (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3: {
        const int u = any(), v = any();
        return u == v ? Constant(u).Text : Equality(u, v).Text;
      }
      case 4:
        return "(" + Constant(any()).Text + " OR " + Constant(any()).Text + ")";
      case 5:
        return "(" + Constant(any()).Text + " OR " + std::string(1, columns[Pick(3)]) + Num(any()) +
               " IS NULL)";
      default:
        // A comparison with null is false here, never unknown (docs/sql.md):
        // NOT only over a test that is never null.
        return "NOT (" + std::string(1, columns[Pick(3)]) + Num(any()) + " IS NULL)";
    }
  }

  std::string SelectList(const std::vector<int>& Tables) {
    if (Chance(10)) return "COUNT(*)";
    std::vector<std::string> items;
    for (int k = 1 + Pick(3); k > 0; --k) {
      const int n = Tables[Pick(static_cast<int>(Tables.size()))];
      const std::string item = (Chance(60) ? "x" : Chance(50) ? "a" : "b") + Num(n);
      if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    }
    std::string s;
    for (size_t k = 0; k < items.size(); ++k) s += (k ? ", " : "") + items[k];
    return s;
  }

  // A chain of joins in the order of Tables: each ON takes most of the
  // conditions its tables and those before can test (the rest go to WHERE);
  // a table none joins yet is a CROSS JOIN; with LeftLast the last table (a
  // leaf of the tree) is a LEFT JOIN whose ON holds every condition on it.
  std::string Chain(const std::vector<int>& Tables, const std::vector<Term>& Terms, bool LeftLast,
                    std::vector<std::string>& Where) {
    std::vector<bool> placed(Terms.size(), false);
    std::vector<int> taken{Tables.front()};
    const auto isTaken = [&](int N) {
      return std::find(taken.begin(), taken.end(), N) != taken.end();
    };
    std::string text = Tab(Tables.front());
    for (size_t k = 1; k < Tables.size(); ++k) {
      const int n = Tables[k];
      taken.push_back(n);
      const bool left = LeftLast && k + 1 == Tables.size();
      std::vector<std::string> on;
      bool joined = false;
      for (size_t i = 0; i < Terms.size(); ++i) {
        const Term& t = Terms[i];
        if (placed[i] || std::find(t.Tables.begin(), t.Tables.end(), n) == t.Tables.end() ||
            !std::all_of(t.Tables.begin(), t.Tables.end(), isTaken))
          continue;
        if (!left && !Chance(80)) continue;
        placed[i] = true;
        on.push_back(t.Text);
        if (t.Tables.size() == 2) joined = true;
      }
      if (left && !joined) {
        // No equality reaches the last table: an inner join keeps the shape.
        text += " JOIN " + Tab(n) + (on.empty() ? " ON a" + Num(n) + " = a" + Num(n) : "");
      } else if (on.empty()) {
        text += " CROSS JOIN " + Tab(n);
        continue;
      } else {
        text += std::string(left ? " LEFT JOIN " : Chance(30) ? " INNER JOIN " : " JOIN ") + Tab(n);
      }
      for (size_t i = 0; i < on.size(); ++i) text += (i ? " AND " : " ON ") + on[i];
    }
    for (size_t i = 0; i < Terms.size(); ++i)
      if (!placed[i]) Where.push_back(Terms[i].Text);
    return text;
  }

  // Now and then the first rows of the table in an order of its own, as a
  // derived table with TOP: written {TOP k} ... {LIMIT k} for Render.
  std::string OuterTab(int N) {
    if (!Chance(20)) return Tab(N);
    const std::string c = Num(N), k = Num(2 + Pick(kRows - 2));
    return "(SELECT {TOP " + k + "} a" + c + ", b" + c + ", c" + c + ", x" + c + " FROM j" + c +
           " ORDER BY c" + c + (Chance(50) ? " DESC" : "") + ", a" + c + "{LIMIT " + k + "}) j" + c;
  }

  std::string Tab(int N) const {
    return FDerived ? "(SELECT * FROM j" + Num(N) + ") j" + Num(N) : "j" + Num(N);
  }

  std::mt19937_64 FRng;
  bool FDerived;
};

// A query of OuterQuery as the engine (TOP k) or SQLite (LIMIT k) writes it.
std::string Render(std::string Text, bool Engine) {
  for (const char* mark : {"{TOP ", "{LIMIT "}) {
    const bool top = mark[1] == 'T';
    for (size_t at; (at = Text.find(mark)) != std::string::npos;) {
      const size_t end = Text.find('}', at);
      const std::string k = Text.substr(at + std::strlen(mark), end - at - std::strlen(mark));
      Text.replace(at, end - at + 1, Engine == top ? (top ? "TOP " : " LIMIT ") + k : "");
    }
  }
  return Text;
}

std::vector<std::string> Sorted(const Answer& A) {
  std::vector<std::string> rows;
  for (const Row& r : A.Rows) {
    std::string s;
    for (const Cell& c : r) s += c.Show() + "|";
    rows.push_back(s);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

int RunConfiguration(const ManyJoinOptions& O, bool Memory, bool Indexes, bool Derived,
                     const std::string& Sub, Watchdog& Dog) {
  EnginePeer engine(Memory, Sub);
  SqlitePeer peer;
  ManyJoinGenerator gen(O.Seed, Derived);
  const std::string name = std::string(Memory ? "memory" : "disk") +
                           (Indexes ? ", indexes" : ", no indexes") +
                           (Derived ? ", derived tables" : "");
  int mismatches = 0;
  const bool trace = std::getenv("SQLDIFF_TRACE") != nullptr;
  const auto setup = [&](const std::string& Sql) {
    if (trace) std::printf("%s\n", Sql.c_str());
    const Answer e = engine.Exec(Sql), p = peer.Exec(Sql);
    if (e.Failed || p.Failed) {
      std::printf("setup failed: %s\n  %s\n", Sql.c_str(), (e.Failed ? e : p).Error.c_str());
      ++mismatches;
    }
  };
  for (int n = 1; n <= kTables; ++n) engine.Exec("DROP TABLE IF EXISTS j" + Num(n));
  for (const std::string& s : gen.Schema(Indexes)) setup(s);
  double slowest = 0;
  std::string slowestQuery;
  int answered = 0;
  for (int i = 0; i < O.Count && mismatches < O.MaxMismatches; ++i) {
    if (i % 20 == 0) {
      if (i > 0)
        for (int n = 1; n <= kTables; ++n) setup("DELETE FROM j" + Num(n));
      for (const std::string& s : gen.Fill()) setup(s);
    }
    if (O.Changes) {
      // The statement on both sides, then the table it changed compared.
      int changed = 0;
      bool same = false;
      const std::string text = gen.SubqueryChange(changed, same);
      const auto named = [&](const std::string& Table) {
        std::string t = text;
        for (size_t at; (at = t.find("SNAPSHOT")) != std::string::npos;) t.replace(at, 8, Table);
        return t;
      };
      const std::string c = named("j" + Num(changed));
      if (trace) std::printf("%s\n", c.c_str());
      Dog.Start(c);
      const Answer e = engine.Exec(c);
      Dog.Stop();
      if (same) {
        peer.Exec("DROP TABLE IF EXISTS snapshot");
        peer.Exec("CREATE TABLE snapshot AS SELECT * FROM j" + Num(changed));
      }
      const Answer p = peer.Exec(named("snapshot"));
      const std::string read = "SELECT * FROM j" + Num(changed);
      const Answer es = engine.Query(read), ps = peer.Query(read);
      if (!p.Failed && p.RowsAffected > 0) ++answered;
      if (e.Failed == p.Failed && Sorted(es) == Sorted(ps)) continue;
      ++mismatches;
      std::printf("MISMATCH (%s)\n  %s\n  engine: %s\n%s\n  sqlite: %s\n%s\n\n", name.c_str(),
                  c.c_str(), e.Show().c_str(), es.Show().c_str(), p.Show().c_str(),
                  ps.Show().c_str());
      // The next statements start from equal tables again: SQLite's rows.
      setup("DELETE FROM j" + Num(changed));
      for (const Row& r : ps.Rows) {
        std::string values;
        for (const Cell& cell : r) values += (values.empty() ? "" : ", ") + cell.Show();
        setup("INSERT INTO j" + Num(changed) + " VALUES (" + values + ")");
      }
      continue;
    }
    const std::string written = O.Outer ? gen.OuterQuery() : gen.Query(O.MostTables);
    const std::string q = Render(written, true);
    if (trace) std::printf("%s\n", q.c_str());
    const auto start = std::chrono::steady_clock::now();
    Dog.Start(q);
    const Answer e = engine.Query(q);
    Dog.Stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > slowest) {
      slowest = seconds;
      slowestQuery = q;
    }
    const Answer p = peer.Query(Render(written, false));
    if (!p.Failed && !p.Rows.empty()) ++answered;
    if (!e.Failed && !p.Failed && Sorted(e) == Sorted(p)) continue;
    ++mismatches;
    std::printf("MISMATCH (%s)\n  %s\n  engine answer: %s\n  sqlite answer: %s\n\n", name.c_str(),
                q.c_str(), e.Show().c_str(), p.Show().c_str());
  }
  for (int n = 1; n <= kTables; ++n) engine.Exec("DROP TABLE j" + Num(n));
  std::printf("%s, %s: %d queries (%d with rows), %d mismatches; slowest %.3f s:\n  %s\n",
              O.Changes ? "subquery changes"
              : O.Outer ? "outer joins"
                        : "many joins",
              name.c_str(), O.Count, answered, mismatches, slowest, slowestQuery.c_str());
  std::fflush(stdout);
  return mismatches;
}

}  // namespace

int RunManyJoins(const ManyJoinOptions& Options, const char* Folder) {
  const char* family = Options.Changes ? "subquery changes"
                       : Options.Outer ? "outer joins"
                                       : "many joins";
  std::printf("%s: seed %llu, %d queries per configuration, 2 to %d tables\n", family,
              static_cast<unsigned long long>(Options.Seed), Options.Count,
              Options.Outer ? 4 : Options.MostTables);
  std::fflush(stdout);
  Watchdog dog(Options.WatchdogSeconds);
  int mismatches = 0, config = 0;
  struct Configuration {
    bool Memory, Indexes, Derived;
  };
  for (const Configuration& c :
       {Configuration{false, true, false}, Configuration{true, true, false},
        Configuration{false, false, false}, Configuration{false, true, true}}) {
    const std::string sub = std::string(Folder) + "/joins" + Num(++config);
    std::filesystem::create_directory(sub);
    mismatches += RunConfiguration(Options, c.Memory, c.Indexes, c.Derived, sub, dog);
  }
  std::printf("%s: seed %llu: %d mismatches\n", family,
              static_cast<unsigned long long>(Options.Seed), mismatches);
  return mismatches;
}

}  // namespace sqldiff
