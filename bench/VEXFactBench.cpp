// The SQL engine beside SQLite on a fact table with a composite key, both on
// database files in one scratch folder: n rows (1,000,000; VALMORA_BENCH_ROWS
// sets n, at least 10,000; 20,000 with VALMORA_BENCH_SMOKE=1) of
//   F (C INTEGER, D DATE, R INTEGER, P INTEGER, Q INTEGER, AMT FLOAT,
//      REF VARCHAR(20), PRIMARY KEY (C, D)) with an index on REF,
// inserted in a shuffled order (the same on every run): n / 100 customers C,
// each with 100 dates D three days apart; R one of 50, P one of the products,
// AMT 0.0 to 1999.9, REF a two-letter prefix of 100 (each 1 % of the rows)
// and the row's number. Beside it Cust (C INTEGER primary key, GRADE) of the
// n / 100 customers and Prod (P INTEGER primary key, PRICE) of 10,000
// products (200 in the smallest setting). The cases:
//   TopKeyAsc, TopKeyDescAsc, TopKeyDesc   TOP 100 (LIMIT 100) ORDER BY C, D;
//       C DESC, D; C DESC, D DESC; each iteration runs the one prepared
//       statement 100 times on both sides (a single run, a tenth of a
//       millisecond, is mostly the timer's noise), so the times printed are
//       of 100 runs
//   ExistsPerCust   a correlated EXISTS probing F by C for each of the n / 100
//       customers
//   ExistsPerFact   a correlated EXISTS probing Prod by its key for each of the
//       n / 10 rows of a range of C
//   LikePrefix      REF LIKE 'xy%' (1 % of the rows), every row read;
//       LikeRange the same rows as REF >= 'xy' AND REF < 'xz'
//   ThreeTableJoin  F by a range of C (n / 10 rows) JOIN Cust ON C JOIN Prod
//       ON P, every row read; ThreeTableJoinOnce the same join prepared and
//       run once after the other work (a cold first execution), beside the
//       repeated one; ThreeTableLeftJoin the same rows by LEFT JOINs, F
//       driving by its range
//   DateBetween     D BETWEEN two dates (10 %: the key's second column alone);
//       DateGreaterLess the same as D >= a AND D <= b
//   FloatBetween    AMT BETWEEN two numbers (10 %); FloatGreaterLess the same
//       as >= AND <=
//   OrderByTwo      WHERE R < 5 ORDER BY P, AMT DESC (n / 10 rows), every row
//       read
//   CountDistinct   COUNT(DISTINCT P)
//   Insert          the n rows in the shuffled order in one transaction by a
//       prepared parameterised INSERT, into a new database with F and its
//       REF index made empty outside the timing
//   PointLookup     n / 10 look-ups by (C, D) through one prepared
//       parameterised SELECT
//   KeyPrefixBetween  C = :c AND D BETWEEN :a AND :b (10 rows each) for each
//       customer, one prepared statement
//   GroupByTwo      GROUP BY R, D with COUNT and SUM (5,000 groups)
// Each case runs three times (VALMORA_BENCH_REPEATS sets it; ThreeTableJoinOnce
// once); the ratio printed is of the medians by CPU time (BenchRatio.h: engine
// / SQLite, above 1 SQLite is faster).
//
// VALMORA_BENCH_PLAIN names fast paths (engine/foundation/VEXFastPaths.h),
// comma-separated, that our side runs without, for figures of the plain
// plans beside the fast ones in one build (e.g. TopFromIndexOrder,
// PrefixRangeForLike, BetweenRecordTests).
//
// Our side runs every statement through the query component on a database
// component, as an application does (text prepared once, parameters set per
// execution, rows read by typed field reads). SQLite gets the engine's layout
// (a rowid table filled in the same order with a separate UNIQUE index on the
// key (C, D), and the index on REF), the engine's page cache size
// (PeerCache.h), synchronous=OFF, journal_mode=DELETE, prepared statements
// and case_sensitive_like (the engine's LIKE tells case apart, and only so
// can SQLite's index serve a LIKE). Its dates are the day numbers the engine
// keeps (days since 1899-12-30), as doubles.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "BenchQueryRows.h"
#include "BenchRatio.h"
#include "BenchRows.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "foundation/VEXFastPaths.h"

namespace {

int32_t RowCount() {
  const char* asked = std::getenv("VALMORA_BENCH_ROWS");
  const int32_t n = asked != nullptr ? std::atoi(asked) : 0;
  return bench::Sized(n >= 10000 ? n / 100 * 100 : 1000000, 20000);
}
const int32_t kRows = RowCount();
constexpr int32_t kDays = 100;  // dates per customer
const int32_t kCusts = kRows / kDays;
const int32_t kProds = bench::Sized(10000, 200);
constexpr int32_t kGroupsOfR = 50;
constexpr double kFirstDay = 46000;  // days since 1899-12-30
constexpr int32_t kDayStep = 3;

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Row i's values.
int32_t COf(int32_t i) { return i / kDays; }
double DOf(int32_t i) { return kFirstDay + kDayStep * (i % kDays); }
int32_t ROf(int32_t i) { return static_cast<int32_t>(Mix(static_cast<uint64_t>(i)) % kGroupsOfR); }
int32_t POf(int32_t i) {
  return static_cast<int32_t>(Mix(static_cast<uint64_t>(i) + 7) % static_cast<uint64_t>(kProds));
}
int32_t QOf(int32_t i) { return i % 7; }
double AmtOf(int32_t i) {
  return static_cast<double>(Mix(static_cast<uint64_t>(i) + 11) % 20000) / 10.0;
}
constexpr char kRefLetters[] = "qrstuvwxyz";
std::string RefOf(int32_t i) {
  const auto prefix = static_cast<int32_t>(Mix(static_cast<uint64_t>(i) + 13) % 100);
  char text[24];
  std::snprintf(text, sizeof text, "%c%c-%08d", kRefLetters[prefix / 10], kRefLetters[prefix % 10],
                i);
  return text;
}
int32_t GradeOf(int32_t c) { return c % 9; }
double PriceOf(int32_t p) { return p % 100 + 0.5; }

// The order the rows go in: shuffled, the same on every run.
const std::vector<int32_t>& InsertOrder() {
  static const std::vector<int32_t> order = [] {
    std::vector<int32_t> rows(static_cast<size_t>(kRows));
    std::iota(rows.begin(), rows.end(), 0);
    std::mt19937 random(53);
    std::shuffle(rows.begin(), rows.end(), random);
    return rows;
  }();
  return order;
}

// "yyyy-mm-dd" of a day number (days since 1899-12-30).
std::string IsoDate(double Day) {
  // Days since 1970-01-01, then the civil date.
  int64_t z = static_cast<int64_t>(Day) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2 ? 1 : 0;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d));
  return text;
}

// The cases' texts: Engine on our side, Peer on SQLite's.
struct TCaseText {
  std::string Engine;
  std::string Peer;
};

const std::string kSelectTop = "SELECT TOP 100 C, AMT FROM F ORDER BY ";
const std::string kSelectLimit = "SELECT C, AMT FROM F ORDER BY ";
TCaseText TopText(const std::string& Order) {
  return {kSelectTop + Order, kSelectLimit + Order + " LIMIT 100"};
}

const std::string kExistsPerCust =
    "SELECT COUNT(*) FROM Cust c WHERE EXISTS (SELECT * FROM F f WHERE f.C = c.C)";
const int32_t kTenthOfCusts = std::max(1, kCusts / 10);
const std::string kExistsPerFact =
    "SELECT COUNT(*) FROM F f WHERE f.C < " + std::to_string(kTenthOfCusts) +
    " AND EXISTS (SELECT * FROM Prod p WHERE p.P = f.P AND p.PRICE < 50)";
const std::string kLikePrefix = "SELECT REF, AMT FROM F WHERE REF LIKE 'xy%'";
const std::string kLikeRange = "SELECT REF, AMT FROM F WHERE REF >= 'xy' AND REF < 'xz'";
const std::string kJoinFrom = std::to_string(kCusts / 10 * 4);
const std::string kJoinTo = std::to_string(kCusts / 10 * 4 + kTenthOfCusts);
const std::string kThreeTableJoin =
    "SELECT f.Q, p.PRICE, c.GRADE FROM F f JOIN Cust c ON f.C = c.C JOIN Prod p ON f.P = p.P "
    "WHERE f.C >= " +
    kJoinFrom + " AND f.C < " + kJoinTo;
// The same rows with F driving by its range: a left join reads F first.
const std::string kThreeTableLeftJoin =
    "SELECT f.Q, p.PRICE, c.GRADE FROM F f LEFT JOIN Cust c ON f.C = c.C LEFT JOIN Prod p ON "
    "f.P = p.P WHERE f.C >= " +
    kJoinFrom + " AND f.C < " + kJoinTo;
// The tenth of the dates from the 20th on.
const double kDateFrom = kFirstDay + kDayStep * 20;
const double kDateTo = kFirstDay + kDayStep * 29;
TCaseText DateText(const char* Between, const char* And) {
  const std::string head = "SELECT C, AMT FROM F WHERE D ";
  return {head + Between + " DATE '" + IsoDate(kDateFrom) + "'" + And + "DATE '" +
              IsoDate(kDateTo) + "'",
          head + Between + " " + std::to_string(kDateFrom) + And + std::to_string(kDateTo)};
}
const TCaseText kDateBetween = DateText("BETWEEN", " AND ");
const TCaseText kDateGreaterLess = DateText(">=", " AND D <= ");
const std::string kFloatBetween = "SELECT C, AMT FROM F WHERE AMT BETWEEN 100 AND 299.9";
const std::string kFloatGreaterLess = "SELECT C, AMT FROM F WHERE AMT >= 100 AND AMT <= 299.9";
const std::string kOrderByTwo = "SELECT P, AMT FROM F WHERE R < 5 ORDER BY P, AMT DESC";
const std::string kCountDistinct = "SELECT COUNT(DISTINCT P) FROM F";
const std::string kGroupByTwo = "SELECT R, D, COUNT(*), SUM(AMT) FROM F GROUP BY R, D";
const std::string kInsert =
    "INSERT INTO F (C, D, R, P, Q, AMT, REF) VALUES (:c, :d, :r, :p, :q, :amt, :ref)";
const std::string kPointLookup = "SELECT AMT FROM F WHERE C = :c AND D = :d";
const std::string kKeyPrefixBetween = "SELECT AMT FROM F WHERE C = :c AND D BETWEEN :a AND :b";

// The answers both sides must give.
template <typename Pass>
int64_t CountRows(Pass pass) {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += pass(i) ? 1 : 0;
  return n;
}
int64_t ExpectedLike() {
  return CountRows([](int32_t i) { return RefOf(i).compare(0, 2, "xy") == 0; });
}
int64_t ExpectedExistsPerFact() {
  return CountRows([](int32_t i) { return COf(i) < kTenthOfCusts && PriceOf(POf(i)) < 50; });
}
int64_t ExpectedJoin() {
  const int32_t from = std::stoi(kJoinFrom), to = std::stoi(kJoinTo);
  return CountRows([&](int32_t i) { return COf(i) >= from && COf(i) < to; });
}
int64_t ExpectedDates() {
  return CountRows([](int32_t i) { return DOf(i) >= kDateFrom && DOf(i) <= kDateTo; });
}
int64_t ExpectedFloats() {
  return CountRows([](int32_t i) { return AmtOf(i) >= 100 && AmtOf(i) <= 299.9; });
}
int64_t ExpectedRBelow5() {
  return CountRows([](int32_t i) { return ROf(i) < 5; });
}
int64_t ExpectedDistinctP() {
  std::set<int32_t> seen;
  for (int32_t i = 0; i < kRows; ++i) seen.insert(POf(i));
  return static_cast<int64_t>(seen.size());
}
int64_t ExpectedGroups() {
  std::set<std::pair<int32_t, int32_t>> seen;
  for (int32_t i = 0; i < kRows; ++i) seen.insert({ROf(i), i % kDays});
  return static_cast<int64_t>(seen.size());
}

// The keys the look-up cases take: n / 10 rows drawn at random.
const std::vector<int32_t>& LookupRows() {
  static const std::vector<int32_t> rows = benchrows::RandomKeys(kRows / 10, kRows);
  return rows;
}

// --- our side -----------------------------------------------------------------

class EngineDb : public benchdb::EngineFile {
 public:
  explicit EngineDb(const std::string& name) : EngineFile(name, "FactBench") {
    Exec(
        "CREATE TABLE F (C INTEGER NOT NULL, D DATE NOT NULL, R INTEGER, P INTEGER, Q INTEGER, "
        "AMT FLOAT, REF VARCHAR(20), PRIMARY KEY (C, D))");
    Exec("CREATE INDEX FByRef ON F (REF)");
  }

  void FillFacts() {
    vex::TVEXQuery& q = Query(kInsert);
    q.Prepare();
    db::TParam* c = q.ParamByName("c");
    db::TParam* d = q.ParamByName("d");
    db::TParam* r = q.ParamByName("r");
    db::TParam* p = q.ParamByName("p");
    db::TParam* qty = q.ParamByName("q");
    db::TParam* amt = q.ParamByName("amt");
    db::TParam* ref = q.ParamByName("ref");
    Database().StartTransaction();
    for (int32_t i : InsertOrder()) {
      c->SetAsInteger(COf(i));
      d->SetAsDate(DOf(i));
      r->SetAsInteger(ROf(i));
      p->SetAsInteger(POf(i));
      qty->SetAsInteger(QOf(i));
      amt->SetAsFloat(AmtOf(i));
      ref->SetAsString(RefOf(i));
      q.ExecSQL();
    }
    Database().Commit(false);
    q.UnPrepare();
  }
  void AddCustAndProd() {
    Exec("CREATE TABLE Cust (C INTEGER NOT NULL, GRADE INTEGER, PRIMARY KEY (C))");
    Exec("CREATE TABLE Prod (P INTEGER NOT NULL, PRICE FLOAT, PRIMARY KEY (P))");
    Database().StartTransaction();
    vex::TVEXQuery& cust = Query("INSERT INTO Cust (C, GRADE) VALUES (:c, :g)");
    cust.Prepare();
    for (int32_t c = 0; c < kCusts; ++c) {
      cust.ParamByName("c")->SetAsInteger(c);
      cust.ParamByName("g")->SetAsInteger(GradeOf(c));
      cust.ExecSQL();
    }
    vex::TVEXQuery& prod = Query("INSERT INTO Prod (P, PRICE) VALUES (:p, :price)");
    prod.Prepare();
    for (int32_t p = 0; p < kProds; ++p) {
      prod.ParamByName("p")->SetAsInteger(p);
      prod.ParamByName("price")->SetAsFloat(PriceOf(p));
      prod.ExecSQL();
    }
    Database().Commit(false);
    cust.UnPrepare();
    prod.UnPrepare();
  }
};

// Switches off the fast paths VALMORA_BENCH_PLAIN names (once).
void ApplyPlainPaths() {
  static const bool applied = [] {
    const char* asked = std::getenv("VALMORA_BENCH_PLAIN");
    std::string names = asked != nullptr ? asked : "";
    size_t from = 0;
    while (from < names.size()) {
      size_t to = names.find(',', from);
      if (to == std::string::npos) to = names.size();
      if (rtl::FastPath* path = vex::FindFastPath(names.substr(from, to - from))) {
        path->SetOn(false);
      } else if (to > from) {
        std::fprintf(stderr, "no fast path %s\n", names.substr(from, to - from).c_str());
      }
      from = to + 1;
    }
    return true;
  }();
  (void)applied;
}

EngineDb& FilledEngine() {
  ApplyPlainPaths();
  static EngineDb* db = [] {
    auto* d = new EngineDb("fact.vex");
    d->FillFacts();
    d->AddCustAndProd();
    return d;
  }();
  return *db;
}

// --- SQLite ---------------------------------------------------------------------

class PeerDb : public benchdb::PeerFile {
 public:
  explicit PeerDb(const std::string& name) : PeerFile(name) {
    Exec("PRAGMA case_sensitive_like=ON");
    Exec(
        "CREATE TABLE F (C INTEGER NOT NULL, D DATE NOT NULL, R INTEGER, P INTEGER, Q INTEGER, "
        "AMT DOUBLE, REF VARCHAR(20))");
    Exec("CREATE UNIQUE INDEX FByKey ON F (C, D)");
    Exec("CREATE INDEX FByRef ON F (REF)");
  }

  void FillFacts() {
    Exec("BEGIN");
    sqlite3_stmt* s =
        Prepare("INSERT INTO F (C, D, R, P, Q, AMT, REF) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (int32_t i : InsertOrder()) {
      const std::string ref = RefOf(i);
      sqlite3_bind_int(s, 1, COf(i));
      sqlite3_bind_double(s, 2, DOf(i));
      sqlite3_bind_int(s, 3, ROf(i));
      sqlite3_bind_int(s, 4, POf(i));
      sqlite3_bind_int(s, 5, QOf(i));
      sqlite3_bind_double(s, 6, AmtOf(i));
      sqlite3_bind_text(s, 7, ref.data(), static_cast<int>(ref.size()), SQLITE_TRANSIENT);
      Step(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  void AddCustAndProd() {
    Exec("CREATE TABLE Cust (C INTEGER PRIMARY KEY NOT NULL, GRADE INTEGER)");
    Exec("CREATE TABLE Prod (P INTEGER PRIMARY KEY NOT NULL, PRICE DOUBLE)");
    Exec("BEGIN");
    sqlite3_stmt* cust = Prepare("INSERT INTO Cust (C, GRADE) VALUES (?, ?)");
    for (int32_t c = 0; c < kCusts; ++c) {
      sqlite3_bind_int(cust, 1, c);
      sqlite3_bind_int(cust, 2, GradeOf(c));
      Step(cust);
    }
    sqlite3_finalize(cust);
    sqlite3_stmt* prod = Prepare("INSERT INTO Prod (P, PRICE) VALUES (?, ?)");
    for (int32_t p = 0; p < kProds; ++p) {
      sqlite3_bind_int(prod, 1, p);
      sqlite3_bind_double(prod, 2, PriceOf(p));
      Step(prod);
    }
    sqlite3_finalize(prod);
    Exec("COMMIT");
  }
};

PeerDb& FilledPeer() {
  static PeerDb* db = [] {
    auto* d = new PeerDb("fact.db");
    d->FillFacts();
    d->AddCustAndProd();
    return d;
  }();
  return *db;
}

// --- the cases --------------------------------------------------------------------

void Wrong(benchmark::State& state, int64_t Got) {
  state.SkipWithError(("wrong answer " + std::to_string(Got)).c_str());
}

// Runs statement runs of the one prepared statement per iteration (the
// TOP cases, whose single run is too short for the timer).
void EngineCase(benchmark::State& state, const std::string& Text, int64_t Expected, bool Scalar,
                int32_t Runs = 1) {
  vex::TVEXQuery& q = FilledEngine().Query(Text);
  q.Prepare();
  benchrows::CheckedCase(
      state, Expected, [&] { return benchrows::Answer(q, Scalar); }, Runs);
  q.UnPrepare();
}

void PeerCase(benchmark::State& state, const std::string& Text, int64_t Expected, bool Scalar,
              int32_t Runs = 1) {
  sqlite3_stmt* s = FilledPeer().Prepare(Text);
  benchrows::CheckedCase(
      state, Expected, [&] { return benchrows::Answer(s, Scalar); }, Runs);
  sqlite3_finalize(s);
}

#define FACT_CASE(name, engineText, peerText, expected, scalar)                                    \
  void Engine_##name(benchmark::State& state) { EngineCase(state, engineText, expected, scalar); } \
  void Peer_##name(benchmark::State& state) { PeerCase(state, peerText, expected, scalar); }

// The TOP cases: kTopRuns runs of the statement per iteration on both sides.
constexpr int32_t kTopRuns = 100;
#define TOP_CASE(name, order)                                       \
  void Engine_##name(benchmark::State& state) {                     \
    EngineCase(state, TopText(order).Engine, 100, false, kTopRuns); \
  }                                                                 \
  void Peer_##name(benchmark::State& state) {                       \
    PeerCase(state, TopText(order).Peer, 100, false, kTopRuns);     \
  }

TOP_CASE(TopKeyAsc, "C, D")
TOP_CASE(TopKeyDescAsc, "C DESC, D")
TOP_CASE(TopKeyDesc, "C DESC, D DESC")
FACT_CASE(ExistsPerCust, kExistsPerCust, kExistsPerCust, kCusts, true)
FACT_CASE(ExistsPerFact, kExistsPerFact, kExistsPerFact, ExpectedExistsPerFact(), true)
FACT_CASE(LikePrefix, kLikePrefix, kLikePrefix, ExpectedLike(), false)
FACT_CASE(LikeRange, kLikeRange, kLikeRange, ExpectedLike(), false)
FACT_CASE(ThreeTableJoin, kThreeTableJoin, kThreeTableJoin, ExpectedJoin(), false)
FACT_CASE(ThreeTableLeftJoin, kThreeTableLeftJoin, kThreeTableLeftJoin, ExpectedJoin(), false)
FACT_CASE(ThreeTableJoinOnce, kThreeTableJoin, kThreeTableJoin, ExpectedJoin(), false)
FACT_CASE(DateBetween, kDateBetween.Engine, kDateBetween.Peer, ExpectedDates(), false)
FACT_CASE(DateGreaterLess, kDateGreaterLess.Engine, kDateGreaterLess.Peer, ExpectedDates(), false)
FACT_CASE(FloatBetween, kFloatBetween, kFloatBetween, ExpectedFloats(), false)
FACT_CASE(FloatGreaterLess, kFloatGreaterLess, kFloatGreaterLess, ExpectedFloats(), false)
FACT_CASE(OrderByTwo, kOrderByTwo, kOrderByTwo, ExpectedRBelow5(), false)
FACT_CASE(CountDistinct, kCountDistinct, kCountDistinct, ExpectedDistinctP(), true)
FACT_CASE(GroupByTwo, kGroupByTwo, kGroupByTwo, ExpectedGroups(), false)

// The insert into a new database, F and its index made outside the timing.
template <class Db>
void InsertCase(benchmark::State& state, const char* File) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>(File);
    state.ResumeTiming();
    db->FillFacts();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
void Engine_Insert(benchmark::State& state) {
  ApplyPlainPaths();
  InsertCase<EngineDb>(state, "insert.vex");
}
void Peer_Insert(benchmark::State& state) { InsertCase<PeerDb>(state, "insert.db"); }

void Engine_PointLookup(benchmark::State& state) {
  EngineDb& db = FilledEngine();
  vex::TVEXQuery& q = db.Query(kPointLookup);
  q.Prepare();
  db::TParam* c = q.ParamByName("c");
  db::TParam* d = q.ParamByName("d");
  for (auto _ : state) {
    double sum = 0, expected = 0;
    for (int32_t i : LookupRows()) {
      c->SetAsInteger(COf(i));
      d->SetAsDate(DOf(i));
      q.Open();
      sum += q.Fields()[0]->AsFloat();
      q.Close();
      expected += AmtOf(i);
    }
    if (sum != expected) {
      Wrong(state, static_cast<int64_t>(sum));
      break;
    }
  }
  q.UnPrepare();
}
void Peer_PointLookup(benchmark::State& state) {
  PeerDb& db = FilledPeer();
  sqlite3_stmt* s = db.Prepare("SELECT AMT FROM F WHERE C = ? AND D = ?");
  for (auto _ : state) {
    double sum = 0, expected = 0;
    for (int32_t i : LookupRows()) {
      sqlite3_bind_int(s, 1, COf(i));
      sqlite3_bind_double(s, 2, DOf(i));
      if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 0);
      sqlite3_reset(s);
      expected += AmtOf(i);
    }
    if (sum != expected) {
      Wrong(state, static_cast<int64_t>(sum));
      break;
    }
  }
  sqlite3_finalize(s);
}

// Every customer's rows of the tenth of the dates: 10 a customer.
int64_t ExpectedKeyPrefixRows() { return static_cast<int64_t>(kCusts) * 10; }
void Engine_KeyPrefixBetween(benchmark::State& state) {
  EngineDb& db = FilledEngine();
  vex::TVEXQuery& q = db.Query(kKeyPrefixBetween);
  q.Prepare();
  db::TParam* c = q.ParamByName("c");
  q.ParamByName("a")->SetAsDate(kDateFrom);
  q.ParamByName("b")->SetAsDate(kDateTo);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t k = 0; k < kCusts; ++k) {
      c->SetAsInteger(k);
      n += benchrows::Rows(q);
    }
    if (n != ExpectedKeyPrefixRows()) {
      Wrong(state, n);
      break;
    }
  }
  q.UnPrepare();
}
void Peer_KeyPrefixBetween(benchmark::State& state) {
  PeerDb& db = FilledPeer();
  sqlite3_stmt* s = db.Prepare("SELECT AMT FROM F WHERE C = ? AND D BETWEEN ? AND ?");
  sqlite3_bind_double(s, 2, kDateFrom);
  sqlite3_bind_double(s, 3, kDateTo);
  for (auto _ : state) {
    int64_t n = 0;
    for (int32_t k = 0; k < kCusts; ++k) {
      sqlite3_bind_int(s, 1, k);
      n += benchrows::Rows(s);
    }
    if (n != ExpectedKeyPrefixRows()) {
      Wrong(state, n);
      break;
    }
  }
  sqlite3_finalize(s);
}

int Repeats() {
  const char* asked = std::getenv("VALMORA_BENCH_REPEATS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n >= 1 ? n : 3;
}

#define RUN_CASE(name)                                                                            \
  BENCHMARK(Engine_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats()); \
  BENCHMARK(Peer_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats())

RUN_CASE(TopKeyAsc);
RUN_CASE(TopKeyDescAsc);
RUN_CASE(TopKeyDesc);
RUN_CASE(ExistsPerCust);
RUN_CASE(ExistsPerFact);
RUN_CASE(LikePrefix);
RUN_CASE(LikeRange);
RUN_CASE(ThreeTableJoin);
RUN_CASE(ThreeTableLeftJoin);
RUN_CASE(DateBetween);
RUN_CASE(DateGreaterLess);
RUN_CASE(FloatBetween);
RUN_CASE(FloatGreaterLess);
RUN_CASE(OrderByTwo);
RUN_CASE(CountDistinct);
RUN_CASE(PointLookup);
RUN_CASE(KeyPrefixBetween);
RUN_CASE(GroupByTwo);
RUN_CASE(Insert);
// After the other work (the insert last of all): the join's first execution
// on a statement made for it.
BENCHMARK(Engine_ThreeTableJoinOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
BENCHMARK(Peer_ThreeTableJoinOnce)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

}  // namespace
