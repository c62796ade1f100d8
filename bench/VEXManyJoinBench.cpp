// A join of 17 tables, shaped as the sqllogictest file select5's are, the
// engine beside SQLite: tables jN (aN INTEGER key, bN INTEGER, cN INTEGER,
// xN VARCHAR(40)) of 10 rows each (Select5_*/10) or 1,000 (Select5_*/1000),
// bN indexed on every third table, 17 of 20 tables joined by a spanning tree
// of equalities (aN = bM, bN = aM, bN = bM no index serves, cN = aM), the key
// of one table fixed by a constant, the tables and the equalities written in
// shuffled orders:
//   Select5Comma   as a comma list with every condition in WHERE
//   Select5JoinOn  as a chain of JOIN ... ON whose first two tables no
//                  equality joins (CROSS JOIN), the constant in WHERE
// Each iteration runs the prepared query once and reads every row, timed by
// CPU time (BenchRatio.h prints engine ÷ SQLite). Both sides check the rows
// they read against a count of their own made once, and against each other.
// SQLite: its keys as INTEGER PRIMARY KEY, synchronous=OFF, the engine's
// cache size (PeerCache.h), as every program opens it (BenchDatabases.h).
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "BenchQueryRows.h"
#include "BenchRows.h"
#include "components/VEXQuery.h"

namespace {

constexpr int32_t kTables = 20;
constexpr int32_t kJoined = 17;

std::string Num(int64_t N) { return std::to_string(N); }

// The tables' rows: the same on both sides, drawn once per size.
struct ManyTables {
  explicit ManyTables(int32_t Rows) {
    std::mt19937 random(5);
    for (int32_t n = 1; n <= kTables; ++n) {
      std::string values;
      std::uniform_int_distribution<int32_t> any(1, Rows);
      for (int32_t i = 1; i <= Rows; ++i)
        values += (i > 1 ? ", (" : "(") + Num(i) + ", " + Num(any(random)) + ", " +
                  Num(any(random)) + ", 'table " + Num(n) + " row " + Num(i) + "')";
      Inserts.push_back("INSERT INTO j" + Num(n) + " (a" + Num(n) + ", b" + Num(n) + ", c" +
                        Num(n) + ", x" + Num(n) + ") VALUES " + values);
    }
  }
  std::vector<std::string> Inserts;
};

// The query's tables and conditions, the same for both forms.
struct Select5Query {
  std::string Comma, JoinOn;
};

Select5Query MakeQuery() {
  std::mt19937 random(116);
  std::vector<int32_t> all(kTables);
  for (int32_t n = 0; n < kTables; ++n) all[static_cast<size_t>(n)] = n + 1;
  std::shuffle(all.begin(), all.end(), random);
  std::vector<int32_t> tables(all.begin(), all.begin() + kJoined);
  struct Term {
    std::string Text;
    int32_t U, V;
  };
  static const char* const kPairs[][2] = {{"a", "b"}, {"b", "a"}, {"a", "b"},
                                          {"b", "b"}, {"c", "a"}, {"a", "b"}};
  std::vector<Term> terms;
  for (size_t i = 1; i < tables.size(); ++i) {
    const int32_t u = tables[i], v = tables[random() % i];
    const auto& pair = kPairs[random() % 6];
    terms.push_back({pair[0] + Num(u) + " = " + pair[1] + Num(v), u, v});
  }
  const int32_t bound = tables[random() % tables.size()];
  std::shuffle(terms.begin(), terms.end(), random);
  std::shuffle(tables.begin(), tables.end(), random);
  const std::string select =
      "SELECT x" + Num(tables.front()) + ", x" + Num(tables.back()) + " FROM ";
  const std::string constant = "a" + Num(bound) + " = 1";

  Select5Query q;
  q.Comma = select;
  for (size_t k = 0; k < tables.size(); ++k) q.Comma += (k ? ", j" : "j") + Num(tables[k]);
  q.Comma += " WHERE " + constant;
  for (const Term& t : terms) q.Comma += " AND " + t.Text;

  // The chain: two tables no equality joins first, then each table with
  // the equalities it and those before it can test.
  std::vector<int32_t> order{tables.front()};
  for (size_t k = 1; k < tables.size() && order.size() < 2; ++k) {
    bool joined = false;
    for (const Term& t : terms)
      joined =
          joined || (t.U == tables[k] && t.V == order[0]) || (t.V == tables[k] && t.U == order[0]);
    if (!joined) order.push_back(tables[k]);
  }
  for (int32_t n : tables)
    if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  q.JoinOn = select + "j" + Num(order.front());
  std::vector<bool> placed(terms.size(), false);
  for (size_t k = 1; k < order.size(); ++k) {
    const auto seen = [&](int32_t n) {
      return std::find(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k) + 1, n) !=
             order.begin() + static_cast<std::ptrdiff_t>(k) + 1;
    };
    std::string on;
    for (size_t i = 0; i < terms.size(); ++i)
      if (!placed[i] && (terms[i].U == order[k] || terms[i].V == order[k]) && seen(terms[i].U) &&
          seen(terms[i].V)) {
        placed[i] = true;
        on += (on.empty() ? " ON " : " AND ") + terms[i].Text;
      }
    q.JoinOn += (on.empty() ? " CROSS JOIN j" : " JOIN j") + Num(order[k]) + on;
  }
  q.JoinOn += " WHERE " + constant;
  return q;
}

const Select5Query& TheQuery() {
  static const Select5Query q = MakeQuery();
  return q;
}

// The engine's key as a table constraint; SQLite's as INTEGER PRIMARY KEY
// (its rowid, as select5 makes it).
std::string CreateTable(int32_t n, bool Peer) {
  const std::string c = Num(n);
  return "CREATE TABLE j" + c + " (a" + c + (Peer ? " INTEGER PRIMARY KEY" : " INTEGER NOT NULL") +
         ", b" + c + " INTEGER, c" + c + " INTEGER, x" + c + " VARCHAR(40)" +
         (Peer ? ")" : ", PRIMARY KEY (a" + c + "))");
}

// The 20 tables of Rows rows on either side, bN indexed on every third.
template <class Db>
void MakeTables(Db& db, int32_t Rows, bool Peer) {
  const ManyTables rows(Rows);
  for (int32_t n = 1; n <= kTables; ++n) {
    db.Exec(CreateTable(n, Peer));
    if (n % 3 == 0) db.Exec("CREATE INDEX j" + Num(n) + "b ON j" + Num(n) + " (b" + Num(n) + ")");
    db.Exec(rows.Inserts[static_cast<size_t>(n - 1)]);
  }
}

// --- our side ---------------------------------------------------------------

class EngineMany : public benchdb::EngineFile {
 public:
  explicit EngineMany(int32_t Rows) : EngineFile("many" + Num(Rows) + ".vex", "Many") {
    MakeTables(*this, Rows, false);
  }
};

// --- SQLite -----------------------------------------------------------------

class PeerMany : public benchdb::PeerFile {
 public:
  explicit PeerMany(int32_t Rows) : PeerFile("many" + Num(Rows) + ".db") {
    MakeTables(*this, Rows, true);
    Exec("ANALYZE");
  }
  ~PeerMany() {
    for (sqlite3_stmt* s : FStatements) sqlite3_finalize(s);
  }
  // A prepared statement of Sql, finalised with the file.
  sqlite3_stmt* Kept(const std::string& Sql) {
    FStatements.push_back(Prepare(Sql));
    return FStatements.back();
  }

 private:
  std::vector<sqlite3_stmt*> FStatements;
};

template <class Db>
Db& Filled(int32_t Rows) {
  static std::map<int32_t, std::unique_ptr<Db>> made;
  std::unique_ptr<Db>& db = made[Rows];
  if (!db) db = std::make_unique<Db>(Rows);
  return *db;
}

// The rows each form of the query gives at each size, as the first side
// that ran it counted them: the other side must read as many.
int64_t& Expected(const std::string& Text, int32_t Rows) {
  static std::map<std::pair<std::string, int32_t>, int64_t> counts;
  return counts.try_emplace({Text, Rows}, -1).first->second;
}

void Check(benchmark::State& state, const std::string& Text, int32_t Rows, int64_t Got) {
  int64_t& expected = Expected(Text, Rows);
  if (expected < 0) expected = Got;
  if (Got != expected) state.SkipWithError(("wrong answer " + Num(Got)).c_str());
}

void EngineCase(benchmark::State& state, const std::string& Text) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  vex::TVEXQuery& q = Filled<EngineMany>(rows).Query(Text);
  q.Prepare();
  int64_t got = 0;
  for (auto _ : state) got = benchrows::Rows(q);
  Check(state, Text, rows, got);
  state.counters["rows"] = static_cast<double>(got);
  q.UnPrepare();
}

void PeerCase(benchmark::State& state, const std::string& Text) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  sqlite3_stmt* s = Filled<PeerMany>(rows).Kept(Text);
  int64_t got = 0;
  for (auto _ : state) got = benchrows::Rows(s);
  Check(state, Text, rows, got);
  state.counters["rows"] = static_cast<double>(got);
}

void Engine_Select5Comma(benchmark::State& state) { EngineCase(state, TheQuery().Comma); }
void Peer_Select5Comma(benchmark::State& state) { PeerCase(state, TheQuery().Comma); }
void Engine_Select5JoinOn(benchmark::State& state) { EngineCase(state, TheQuery().JoinOn); }
void Peer_Select5JoinOn(benchmark::State& state) { PeerCase(state, TheQuery().JoinOn); }

#define MANY_CASE(name)                                                                        \
  BENCHMARK(Engine_##name)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(3); \
  BENCHMARK(Peer_##name)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond)->Repetitions(3)

MANY_CASE(Select5Comma);
MANY_CASE(Select5JoinOn);

}  // namespace
