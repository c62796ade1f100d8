// The SQL engine beside SQLite, both on database files in one scratch folder,
// with n rows of (key, name, amount, date, room): n = 100,000, or the number
// in VALMORA_BENCH_ROWS (e.g. 1000000), or 1,000 with VALMORA_BENCH_SMOKE=1:
//   W1  bulk insert of the n rows in one transaction through a prepared
//       parameterised INSERT, keys ascending (W1Insert) and in a shuffled
//       order, the same on every run (W1InsertShuffled)
//   W2  n point lookups by the indexed key through one prepared parameterised
//       SELECT
//   W3  a filtered count over a column with no index
//   W4  a two-table join on an indexed key (each stay's room) with a filter
//       on the room, every result row read
//   W5  a three-table join (stay, room, room kind) with a filter on the
//       amount, every result row read
//   W6  GROUP BY of 200 groups (the room) with COUNT and SUM
//   W7  a range scan of 10 % of the keys with BETWEEN, every row read
//   W8  ORDER BY a column without index, first 100 rows (TOP / LIMIT)
//   W9  UPDATE of 10 % of the rows, chosen by a key range
//   W10 DELETE of 10 % of the rows, chosen by a key range (on a fresh copy
//       of the n rows each time, filled outside the timing)
//   W7b the range of W7 written as K >= a AND K <= b
//   W11 a look-up join: each of n / 10 detail rows (indexed by the stay
//       they name, drawn at random) finds its stay by the stay's key
//   W12 GROUP BY a DATE (365 groups) with COUNT and SUM
//   W13 n / 10 point look-ups as W2, each through a statement made, run
//       and freed anew (the same text each time, as an application that
//       does not keep its statements)
//   W14 the join of the wider tables T (K INTEGER primary key, S VARCHAR(40),
//       F FLOAT, D DATE; n rows in shuffled key order) and Detail (ID
//       INTEGER primary key, TKEY INTEGER with an index, QTY INTEGER; n / 10
//       rows naming random keys of T), every row read, written with Detail
//       first (W14JoinDetailFirst) and with T first (W14JoinTFirst)
//   W15 a join on a 40-character text key: W (20 columns: K VARCHAR(40)
//       primary key, integers, floats, texts of 10 to 200 characters, a
//       date, a second index on a text and an integer; n rows in shuffled
//       order) and WD (ID, TKEY VARCHAR(40) with an index, QTY; n / 10 rows
//       naming random keys of W), every row read
//   W16 n / 10 point look-ups of W by its text key through one prepared
//       parameterised SELECT
//   W17 a filtered count of W on an integer column with no
//       index, half the rows passing
//   W18 bulk insert of W's n rows in shuffled key order in one transaction
//       through a prepared parameterised INSERT, into a new database with W
//       and its second index made empty outside the timing
//   W19 ORDER BY an integer column of W with no index, first 100 rows
//       (TOP / LIMIT), every row read
// The rows W2 to W10 read go in with their keys ascending, or shuffled with
// VALMORA_BENCH_FILL=shuffled.
//
// SQLite keys Stay and T by INTEGER PRIMARY KEY: its table is the key's
// B-tree (clustered). The engine keeps records apart from its indexes, in
// the order they arrived, so W7, W7b, W9 and W10 run once more against
// SQLite given that layout (PeerLayout_: a rowid table filled in the same
// order, with a separate UNIQUE index on the key); the ratios name which.
// Each case runs three times (VALMORA_BENCH_REPEATS sets it); the ratio printed is of the medians
// (BenchRatio.h: engine / SQLite, above 1 SQLite is faster). The cases that
// run one statement (EngineCase, PeerCase) print each execution's minor page
// faults (faults).
//
// Our side runs every statement through the query component on a database
// component, as an application does: the text is prepared once and its
// parameters set per execution; a SELECT is opened, its rows read with typed
// field reads, and closed. Our commits do not flush, so SQLite runs with
// synchronous=OFF and journal_mode=DELETE, prepared statements, its keys as
// INTEGER PRIMARY KEY, and the engine's page cache size (PeerCache.h).
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "BenchQueryRows.h"
#include "BenchRatio.h"
#include "BenchRows.h"
#include "StayRows.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "db/Fields.h"
#include "db/Params.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace {

// VALMORA_BENCH_ROWS (at least 1,000) sets the size of a measurement.
int32_t RowCount() {
  const char* asked = std::getenv("VALMORA_BENCH_ROWS");
  const int32_t n = asked != nullptr ? std::atoi(asked) : 0;
  return bench::Sized(n >= 1000 ? n : 100000, 1000);
}
const int32_t kRows = RowCount();
constexpr int32_t kKinds = 10;
using stayrows::kNameSize;
using stayrows::kRooms;
using stayrows::NameOf;
using stayrows::RoomOf;

using benchrows::AmountOf;
using benchrows::DayOf;

int32_t FloorOf(int32_t room) { return room / 20; }
int32_t KindOf(int32_t room) { return room % kKinds; }

// VALMORA_BENCH_FILL=shuffled fills the table W2 to W10 read with its keys in
// the shuffled order, so that a row's place in the file no longer follows
// its key; by default they go in ascending.
bool FillShuffled() {
  const char* asked = std::getenv("VALMORA_BENCH_FILL");
  return asked != nullptr && std::string(asked) == "shuffled";
}

// The keys 0 .. n - 1 in the order an insert takes them: ascending, or
// shuffled the same way on every run. A row's values follow from its key.
const std::vector<int32_t>& KeyOrder(bool Shuffled) {
  static const std::vector<int32_t> ascending = [] {
    std::vector<int32_t> keys(static_cast<size_t>(kRows));
    std::iota(keys.begin(), keys.end(), 0);
    return keys;
  }();
  static const std::vector<int32_t> shuffled = [] {
    std::vector<int32_t> keys = ascending;
    std::mt19937 random(43);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
  }();
  return Shuffled ? shuffled : ascending;
}

// The answers both sides must give.
int64_t ExpectedAboveThousand() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += AmountOf(i) > 1000 ? 1 : 0;
  return n;
}
int64_t ExpectedOnFloor3() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += FloorOf(RoomOf(i)) == 3 ? 1 : 0;
  return n;
}
int64_t ExpectedAbove1500() {
  int64_t n = 0;
  for (int32_t i = 0; i < kRows; ++i) n += AmountOf(i) > 1500 ? 1 : 0;
  return n;
}

const char* const kW3 = "SELECT COUNT(*) FROM Stay WHERE AMOUNT > 1000";
const char* const kW4 =
    "SELECT s.ID, r.KIND FROM Stay s JOIN Room r ON s.ROOM = r.ROOM WHERE r.FLOOR = 3";
const char* const kW5 =
    "SELECT s.ID, k.TITLE FROM Stay s JOIN Room r ON s.ROOM = r.ROOM "
    "JOIN Kind k ON r.KIND = k.KIND WHERE s.AMOUNT > 1500";
const char* const kW6 = "SELECT ROOM, COUNT(*), SUM(AMOUNT) FROM Stay GROUP BY ROOM";
// The tenth of the keys from 40 % on.
const std::string kTenthFrom = std::to_string(kRows / 10 * 4);
const std::string kTenthTo = std::to_string(kRows / 10 * 5 - 1);
const std::string kW7 =
    "SELECT ID, AMOUNT FROM Stay WHERE ID BETWEEN " + kTenthFrom + " AND " + kTenthTo;
const std::string kW8Engine = "SELECT TOP 100 ID, AMOUNT FROM Stay ORDER BY NAME";
const std::string kW8Peer = "SELECT ID, AMOUNT FROM Stay ORDER BY NAME LIMIT 100";
const std::string kW9 =
    "UPDATE Stay SET NAME = 'changed' WHERE ID >= " + kTenthFrom + " AND ID <= " + kTenthTo;
const std::string kW10 = "DELETE FROM Stay WHERE ID >= " + kTenthFrom + " AND ID <= " + kTenthTo;
const std::string kW7b =
    "SELECT ID, AMOUNT FROM Stay WHERE ID >= " + kTenthFrom + " AND ID <= " + kTenthTo;
const char* const kW11 = "SELECT d.ID, s.AMOUNT FROM Detail d JOIN Stay s ON d.SKEY = s.ID";
const char* const kW12 = "SELECT [DAY], COUNT(*), SUM(AMOUNT) FROM Stay GROUP BY [DAY]";
const char* const kW13 = "SELECT ROOM FROM Stay WHERE ID = :id";
// The detail rows: n / 10, each naming a stay drawn at random.
const int32_t kDetails = kRows / 10;
const std::vector<int32_t>& DetailStays() {
  static const std::vector<int32_t> stays = [] {
    std::mt19937 random(47);
    std::uniform_int_distribution<int32_t> pick(0, kRows - 1);
    std::vector<int32_t> keys(static_cast<size_t>(kDetails));
    for (int32_t& k : keys) k = pick(random);
    return keys;
  }();
  return stays;
}
int64_t ExpectedDays() { return std::min<int64_t>(kRows, 365); }

// W14: T's rows in shuffled key order, Detail's naming random keys of T.
const char* const kW14DetailFirst = "SELECT d.ID, t.F FROM Detail d JOIN T t ON d.TKEY = t.K";
const char* const kW14TFirst = "SELECT d.ID, t.F FROM T t JOIN Detail d ON t.K = d.TKEY";
const std::vector<int32_t>& JoinDetailKeys() {
  static const std::vector<int32_t> keys = benchrows::RandomKeys(kDetails, kRows);
  return keys;
}
std::string JoinTextOf(int32_t i) { return benchrows::GuestText(i, 40); }
double JoinFloatOf(int32_t i) { return i * 0.25; }

// W15, W16: the wide table W and its detail WD. The keys share no prefix of
// 20 characters but are 40 long, longer than an index keeps of a text.
constexpr int32_t kWideTexts = 8;
constexpr int32_t kWideTextSizes[kWideTexts] = {10, 20, 40, 60, 100, 150, 200, 30};
std::string WideKeyOf(int32_t i) { return benchrows::GuestText(i, 40); }
std::string WideTextOf(int32_t i, int32_t t) {
  return benchrows::GuestText(i * 3 + t, kWideTextSizes[t]);
}
const char* const kW15 = "SELECT d.ID, w.F1 FROM WD d JOIN W w ON d.TKEY = w.K";
const char* const kW16 = "SELECT F1 FROM W WHERE K = :k";
// The sum of F1 (the key's number) over the keys looked up.
double ExpectedWideSum(const std::vector<int32_t>& Keys) {
  double sum = 0;
  for (int32_t i : Keys) sum += i;
  return sum;
}
// The 20 columns: K, I1..I5, F1..F5, T1..T8, D1.
std::string WideColumns() {
  std::string s = "K";
  for (int c = 1; c <= 5; ++c) s += ", I" + std::to_string(c);
  for (int c = 1; c <= 5; ++c) s += ", F" + std::to_string(c);
  for (int c = 1; c <= kWideTexts; ++c) s += ", T" + std::to_string(c);
  return s + ", D1";
}
std::string WideColumnTypes() {
  std::string s = "K VARCHAR(40) NOT NULL";
  for (int c = 1; c <= 5; ++c) s += ", I" + std::to_string(c) + " INTEGER";
  for (int c = 1; c <= 5; ++c) s += ", F" + std::to_string(c) + " FLOAT";
  for (int c = 1; c <= kWideTexts; ++c)
    s += ", T" + std::to_string(c) + " VARCHAR(" + std::to_string(kWideTextSizes[c - 1]) + ")";
  return s + ", D1 DATE";
}

// --- our side -----------------------------------------------------------------

class EngineDb : public benchdb::EngineFile {
 public:
  static constexpr const char* kExtension = ".vex";
  explicit EngineDb(const std::string& name) : EngineFile(name, "SqlBench") {
    Exec(
        "CREATE TABLE Stay (ID INTEGER NOT NULL, NAME VARCHAR(30), AMOUNT FLOAT, DAY DATE, "
        "ROOM INTEGER, PRIMARY KEY (ID))");
  }

  void Insert(const std::vector<int32_t>& Keys) {
    vex::TVEXQuery& q = Query(
        "INSERT INTO Stay (ID, NAME, AMOUNT, DAY, ROOM) VALUES (:id, :name, :amount, :day, :room)");
    q.Prepare();
    db::TParam* id = q.ParamByName("id");
    db::TParam* name = q.ParamByName("name");
    db::TParam* amount = q.ParamByName("amount");
    db::TParam* day = q.ParamByName("day");
    db::TParam* room = q.ParamByName("room");
    Database().StartTransaction();
    for (int32_t i : Keys) {
      id->SetAsInteger(i);
      name->SetAsString(NameOf(i));
      amount->SetAsFloat(AmountOf(i));
      day->SetAsDate(DayOf(i));
      room->SetAsInteger(RoomOf(i));
      q.ExecSQL();
    }
    Database().Commit(false);
    q.UnPrepare();
  }
  void AddRoomsAndKinds() {
    Exec(
        "CREATE TABLE Room (ROOM INTEGER NOT NULL, KIND INTEGER, FLOOR INTEGER, PRIMARY KEY "
        "(ROOM))");
    Exec("CREATE TABLE Kind (KIND INTEGER NOT NULL, TITLE VARCHAR(20), PRIMARY KEY (KIND))");
    std::string rooms = "INSERT INTO Room (ROOM, KIND, FLOOR) VALUES ";
    for (int32_t r = 0; r < kRooms; ++r)
      rooms += (r ? ", (" : "(") + std::to_string(r) + ", " + std::to_string(KindOf(r)) + ", " +
               std::to_string(FloorOf(r)) + ")";
    Exec(rooms);
    std::string kinds = "INSERT INTO Kind (KIND, TITLE) VALUES ";
    for (int32_t k = 0; k < kKinds; ++k)
      kinds += (k ? ", (" : "(") + std::to_string(k) + ", 'kind " + std::to_string(k) + "')";
    Exec(kinds);
    Exec("CREATE TABLE Detail (ID INTEGER NOT NULL, SKEY INTEGER, PRIMARY KEY (ID))");
    Exec("CREATE INDEX BySKey ON Detail (SKEY)");
    vex::TVEXQuery& q = Query("INSERT INTO Detail (ID, SKEY) VALUES (:id, :skey)");
    q.Prepare();
    Database().StartTransaction();
    for (int32_t i = 0; i < kDetails; ++i) {
      q.ParamByName("id")->SetAsInteger(i);
      q.ParamByName("skey")->SetAsInteger(DetailStays()[static_cast<size_t>(i)]);
      q.ExecSQL();
    }
    Database().Commit(false);
    q.UnPrepare();
  }
  // T and Detail of W14.
  void AddJoinTables() {
    Exec("CREATE TABLE T (K INTEGER NOT NULL, S VARCHAR(40), F FLOAT, D DATE, PRIMARY KEY (K))");
    Exec(
        "CREATE TABLE Detail (ID INTEGER NOT NULL, TKEY INTEGER, QTY INTEGER, PRIMARY KEY "
        "(ID))");
    Exec("CREATE INDEX ByTKey ON Detail (TKEY)");
    vex::TVEXQuery& t = Query("INSERT INTO T (K, S, F, D) VALUES (:k, :s, :f, :d)");
    t.Prepare();
    Database().StartTransaction();
    for (int32_t i : KeyOrder(true)) {
      t.ParamByName("k")->SetAsInteger(i);
      t.ParamByName("s")->SetAsString(JoinTextOf(i));
      t.ParamByName("f")->SetAsFloat(JoinFloatOf(i));
      t.ParamByName("d")->SetAsDate(DayOf(i));
      t.ExecSQL();
    }
    Database().Commit(false);
    t.UnPrepare();
    vex::TVEXQuery& d = Query("INSERT INTO Detail (ID, TKEY, QTY) VALUES (:id, :k, :q)");
    d.Prepare();
    Database().StartTransaction();
    for (int32_t i = 0; i < kDetails; ++i) {
      d.ParamByName("id")->SetAsInteger(i);
      d.ParamByName("k")->SetAsInteger(JoinDetailKeys()[static_cast<size_t>(i)]);
      d.ParamByName("q")->SetAsInteger(i % 7);
      d.ExecSQL();
    }
    Database().Commit(false);
    d.UnPrepare();
  }
  // W and WD of W15 and W16.
  void AddWideTables() {
    AddWideTable();
    Exec(
        "CREATE TABLE WD (ID INTEGER NOT NULL, TKEY VARCHAR(40), QTY INTEGER, PRIMARY KEY "
        "(ID))");
    Exec("CREATE INDEX WDByTKey ON WD (TKEY)");
    vex::TVEXQuery& d = Query("INSERT INTO WD (ID, TKEY, QTY) VALUES (:id, :k, :q)");
    d.Prepare();
    Database().StartTransaction();
    for (int32_t i = 0; i < kDetails; ++i) {
      d.ParamByName("id")->SetAsInteger(i);
      d.ParamByName("k")->SetAsString(WideKeyOf(JoinDetailKeys()[static_cast<size_t>(i)]));
      d.ParamByName("q")->SetAsInteger(i % 7);
      d.ExecSQL();
    }
    Database().Commit(false);
    d.UnPrepare();
  }
  // W with its second index, filled in one transaction in shuffled key
  // order (W15, W16, W17, W19; timed whole by W18).
  void AddWideTable() {
    CreateWideTable();
    FillWideTable();
  }
  void CreateWideTable() {
    Exec("CREATE TABLE W (" + WideColumnTypes() + ", PRIMARY KEY (K))");
    Exec("CREATE INDEX WByT2I1 ON W (T2, I1)");
  }
  void FillWideTable() {
    std::string values = ":K";
    for (int c = 1; c <= 5; ++c) values += ", :I" + std::to_string(c);
    for (int c = 1; c <= 5; ++c) values += ", :F" + std::to_string(c);
    for (int c = 1; c <= kWideTexts; ++c) values += ", :T" + std::to_string(c);
    values += ", :D1";
    vex::TVEXQuery& w = Query("INSERT INTO W (" + WideColumns() + ") VALUES (" + values + ")");
    w.Prepare();
    std::vector<db::TParam*> params{w.ParamByName("K")};
    for (int c = 1; c <= 5; ++c) params.push_back(w.ParamByName("I" + std::to_string(c)));
    for (int c = 1; c <= 5; ++c) params.push_back(w.ParamByName("F" + std::to_string(c)));
    for (int c = 1; c <= kWideTexts; ++c) params.push_back(w.ParamByName("T" + std::to_string(c)));
    params.push_back(w.ParamByName("D1"));
    Database().StartTransaction();
    for (int32_t i : KeyOrder(true)) {
      params[0]->SetAsString(WideKeyOf(i));
      for (int c = 0; c < 5; ++c) params[static_cast<size_t>(1 + c)]->SetAsInteger(i * (c + 1));
      for (int c = 0; c < 5; ++c) params[static_cast<size_t>(6 + c)]->SetAsFloat(i + c * 0.5);
      for (int c = 0; c < kWideTexts; ++c)
        params[static_cast<size_t>(11 + c)]->SetAsString(WideTextOf(i, c));
      params[19]->SetAsDate(DayOf(i));
      w.ExecSQL();
    }
    Database().Commit(false);
    w.UnPrepare();
  }
};

// The databases the cases share on either side (Db::kExtension names the
// file's kind), each made and filled once, at its first case, and kept.
template <class Db>
Db& Filled() {
  static Db* db = [] {
    auto* d = new Db(std::string("filled") + Db::kExtension);
    d->Insert(KeyOrder(FillShuffled()));
    d->AddRoomsAndKinds();
    return d;
  }();
  return *db;
}
template <class Db>
Db& Joined() {
  static Db* db = [] {
    auto* d = new Db(std::string("join") + Db::kExtension);
    d->AddJoinTables();
    return d;
  }();
  return *db;
}
template <class Db>
Db& Wide() {
  static Db* db = [] {
    auto* d = new Db(std::string("wide") + Db::kExtension);
    d->AddWideTables();
    return d;
  }();
  return *db;
}
EngineDb& FilledEngine() { return Filled<EngineDb>(); }
EngineDb& JoinEngine() { return Joined<EngineDb>(); }
EngineDb& WideEngine() { return Wide<EngineDb>(); }

// W1 on either side: a new database each time, the keys drawn before.
template <class Db>
void InsertCase(benchmark::State& state, const char* File, bool Shuffled) {
  const std::vector<int32_t>& keys = KeyOrder(Shuffled);
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>(File);
    state.ResumeTiming();
    db->Insert(keys);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

void Engine_W1Insert(benchmark::State& state) { InsertCase<EngineDb>(state, "w1.vex", false); }
void Engine_W1InsertShuffled(benchmark::State& state) {
  InsertCase<EngineDb>(state, "w1.vex", true);
}

void Engine_W2Lookup(benchmark::State& state) {
  EngineDb& db = FilledEngine();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kRows, kRows);
  vex::TVEXQuery& q = db.Query("SELECT ROOM FROM Stay WHERE ID = :id");
  q.Prepare();
  db::TParam* id = q.ParamByName("id");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : keys) {
      id->SetAsInteger(k);
      q.Open();
      sum += q.Fields()[0]->AsInteger();
      q.Close();
    }
    benchmark::DoNotOptimize(sum);
  }
  q.UnPrepare();
}

void EngineCase(benchmark::State& state, const char* Text, int64_t Expected, bool Scalar,
                EngineDb& db = FilledEngine()) {
  vex::TVEXQuery& q = db.Query(Text);
  q.Prepare();
  benchrows::CheckedCase(
      state, Expected, [&] { return benchrows::Answer(q, Scalar); }, 1, true);
  q.UnPrepare();
}

void Engine_W3FilteredCount(benchmark::State& state) {
  EngineCase(state, kW3, ExpectedAboveThousand(), true);
}
void Engine_W4Join(benchmark::State& state) { EngineCase(state, kW4, ExpectedOnFloor3(), false); }
void Engine_W5ThreeTableJoin(benchmark::State& state) {
  EngineCase(state, kW5, ExpectedAbove1500(), false);
}
void Engine_W6GroupBy(benchmark::State& state) { EngineCase(state, kW6, kRooms, false); }
void Engine_W7RangeBetween(benchmark::State& state) {
  EngineCase(state, kW7.c_str(), kRows / 10, false);
}
void Engine_W8OrderByTop100(benchmark::State& state) {
  EngineCase(state, kW8Engine.c_str(), 100, false);
}
void Engine_W7bRangeGreaterLess(benchmark::State& state) {
  EngineCase(state, kW7b.c_str(), kRows / 10, false);
}
void Engine_W11LookupJoin(benchmark::State& state) { EngineCase(state, kW11, kDetails, false); }
void Engine_W12GroupByDate(benchmark::State& state) {
  EngineCase(state, kW12, ExpectedDays(), false);
}
void Engine_W14JoinDetailFirst(benchmark::State& state) {
  EngineCase(state, kW14DetailFirst, kDetails, false, JoinEngine());
}
void Engine_W14JoinTFirst(benchmark::State& state) {
  EngineCase(state, kW14TFirst, kDetails, false, JoinEngine());
}
void Engine_W15TextKeyJoin(benchmark::State& state) {
  EngineCase(state, kW15, kDetails, false, WideEngine());
}
void Engine_W16TextKeyLookup(benchmark::State& state) {
  EngineDb& db = WideEngine();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kDetails, kRows);
  vex::TVEXQuery& q = db.Query(kW16);
  q.Prepare();
  db::TParam* k = q.ParamByName("k");
  for (auto _ : state) {
    double sum = 0;
    for (int32_t i : keys) {
      k->SetAsString(WideKeyOf(i));
      q.Open();
      sum += q.Fields()[0]->AsFloat();
      q.Close();
    }
    if (sum != ExpectedWideSum(keys)) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
  q.UnPrepare();
}
void Engine_W13Unprepared(benchmark::State& state) {
  EngineDb& db = FilledEngine();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kDetails, kRows);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : keys) {
      vex::TVEXQuery q(nullptr);
      q.SetDatabaseName(db.Name());
      q.SQL().SetText(kW13);
      q.ParamByName("id")->SetAsInteger(k);
      q.Open();
      sum += q.Fields()[0]->AsInteger();
      q.Close();
    }
    benchmark::DoNotOptimize(sum);
  }
}
void Engine_W9Update10(benchmark::State& state) {
  EngineDb& db = FilledEngine();
  vex::TVEXQuery& q = db.Query(kW9);
  q.Prepare();
  for (auto _ : state) q.ExecSQL();
  q.UnPrepare();
}
void Engine_W10Delete10(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<EngineDb>("w10.vex");
    db->Insert(KeyOrder(FillShuffled()));
    vex::TVEXQuery& q = db->Query(kW10);
    state.ResumeTiming();
    q.ExecSQL();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

// --- SQLite ---------------------------------------------------------------------

class PeerDb : public benchdb::PeerFile {
 public:
  static constexpr const char* kExtension = ".db";
  // EngineLayout: Stay as a rowid table with a separate UNIQUE index on ID,
  // its rows in the order they go in, as the engine keeps them.
  explicit PeerDb(const std::string& name, bool EngineLayout = false) : PeerFile(name) {
    if (!EngineLayout) {
      Exec(stayrows::kPeerCreateStay);
      return;
    }
    Exec(
        "CREATE TABLE Stay (ID INTEGER NOT NULL, NAME VARCHAR(30), AMOUNT DOUBLE, DAY DATE, "
        "ROOM INTEGER)");
    Exec("CREATE UNIQUE INDEX StayID ON Stay (ID)");
  }
  void Insert(const std::vector<int32_t>& Keys) { stayrows::PeerInsertStays(Db(), Keys); }
  void AddRoomsAndKinds() {
    Exec("CREATE TABLE Room (ROOM INTEGER PRIMARY KEY NOT NULL, KIND INTEGER, FLOOR INTEGER)");
    Exec("CREATE TABLE Kind (KIND INTEGER PRIMARY KEY NOT NULL, TITLE VARCHAR(20))");
    Exec("BEGIN");
    for (int32_t r = 0; r < kRooms; ++r)
      Exec("INSERT INTO Room VALUES (" + std::to_string(r) + ", " + std::to_string(KindOf(r)) +
           ", " + std::to_string(FloorOf(r)) + ")");
    for (int32_t k = 0; k < kKinds; ++k)
      Exec("INSERT INTO Kind VALUES (" + std::to_string(k) + ", 'kind " + std::to_string(k) + "')");
    Exec("CREATE TABLE Detail (ID INTEGER PRIMARY KEY NOT NULL, SKEY INTEGER)");
    Exec("CREATE INDEX BySKey ON Detail (SKEY)");
    sqlite3_stmt* s = Prepare("INSERT INTO Detail (ID, SKEY) VALUES (?, ?)");
    for (int32_t i = 0; i < kDetails; ++i) {
      sqlite3_bind_int(s, 1, i);
      sqlite3_bind_int(s, 2, DetailStays()[static_cast<size_t>(i)]);
      Step(s);
    }
    sqlite3_finalize(s);
    Exec("COMMIT");
  }
  // T and Detail of W14, T keyed by INTEGER PRIMARY KEY.
  void AddJoinTables() {
    Exec("CREATE TABLE T (K INTEGER PRIMARY KEY NOT NULL, S VARCHAR(40), F DOUBLE, D DATE)");
    Exec("CREATE TABLE Detail (ID INTEGER PRIMARY KEY NOT NULL, TKEY INTEGER, QTY INTEGER)");
    Exec("CREATE INDEX ByTKey ON Detail (TKEY)");
    Exec("BEGIN");
    sqlite3_stmt* t = Prepare("INSERT INTO T (K, S, F, D) VALUES (?, ?, ?, ?)");
    for (int32_t i : KeyOrder(true)) {
      const std::string text = JoinTextOf(i);
      sqlite3_bind_int(t, 1, i);
      sqlite3_bind_text(t, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(t, 3, JoinFloatOf(i));
      sqlite3_bind_double(t, 4, DayOf(i));
      Step(t);
    }
    sqlite3_finalize(t);
    sqlite3_stmt* d = Prepare("INSERT INTO Detail (ID, TKEY, QTY) VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kDetails; ++i) {
      sqlite3_bind_int(d, 1, i);
      sqlite3_bind_int(d, 2, JoinDetailKeys()[static_cast<size_t>(i)]);
      sqlite3_bind_int(d, 3, i % 7);
      Step(d);
    }
    sqlite3_finalize(d);
    Exec("COMMIT");
  }
  // W and WD of W15 and W16 (a text primary key: SQLite's own unique index).
  void AddWideTables() {
    AddWideTable();
    Exec("CREATE TABLE WD (ID INTEGER PRIMARY KEY NOT NULL, TKEY VARCHAR(40), QTY INTEGER)");
    Exec("CREATE INDEX WDByTKey ON WD (TKEY)");
    Exec("BEGIN");
    sqlite3_stmt* d = Prepare("INSERT INTO WD (ID, TKEY, QTY) VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kDetails; ++i) {
      const std::string key = WideKeyOf(JoinDetailKeys()[static_cast<size_t>(i)]);
      sqlite3_bind_int(d, 1, i);
      sqlite3_bind_text(d, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(d, 3, i % 7);
      Step(d);
    }
    sqlite3_finalize(d);
    Exec("COMMIT");
  }
  // W as the engine's AddWideTable makes it, in one transaction.
  void AddWideTable() {
    CreateWideTable();
    FillWideTable();
  }
  void CreateWideTable() {
    Exec("CREATE TABLE W (" + WideColumnTypes() + ", PRIMARY KEY (K))");
    Exec("CREATE INDEX WByT2I1 ON W (T2, I1)");
  }
  void FillWideTable() {
    Exec("BEGIN");
    const std::string insert = "INSERT INTO W (" + WideColumns() +
                               ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                               "?, ?)";
    sqlite3_stmt* w = Prepare(insert.c_str());
    for (int32_t i : KeyOrder(true)) {
      std::vector<std::string> texts;
      texts.push_back(WideKeyOf(i));
      for (int c = 0; c < kWideTexts; ++c) texts.push_back(WideTextOf(i, c));
      sqlite3_bind_text(w, 1, texts[0].data(), static_cast<int>(texts[0].size()), SQLITE_TRANSIENT);
      for (int c = 0; c < 5; ++c) sqlite3_bind_int(w, 2 + c, i * (c + 1));
      for (int c = 0; c < 5; ++c) sqlite3_bind_double(w, 7 + c, i + c * 0.5);
      for (int c = 0; c < kWideTexts; ++c) {
        const std::string& text = texts[static_cast<size_t>(1 + c)];
        sqlite3_bind_text(w, 12 + c, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
      sqlite3_bind_double(w, 20, DayOf(i));
      Step(w);
    }
    sqlite3_finalize(w);
    Exec("COMMIT");
  }
};

PeerDb& FilledPeer() { return Filled<PeerDb>(); }

// The same rows in the engine's layout (W7, W7b, W9, W10 of PeerLayout_).
PeerDb& FilledPeerLayout() {
  static PeerDb* db = [] {
    auto* d = new PeerDb("layout.db", true);
    d->Insert(KeyOrder(FillShuffled()));
    return d;
  }();
  return *db;
}

PeerDb& JoinPeer() { return Joined<PeerDb>(); }
PeerDb& WidePeer() { return Wide<PeerDb>(); }

void Peer_W1Insert(benchmark::State& state) { InsertCase<PeerDb>(state, "w1.db", false); }
void Peer_W1InsertShuffled(benchmark::State& state) { InsertCase<PeerDb>(state, "w1.db", true); }

void Peer_W2Lookup(benchmark::State& state) {
  PeerDb& db = FilledPeer();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kRows, kRows);
  sqlite3_stmt* s = db.Prepare("SELECT ROOM FROM Stay WHERE ID = ?");
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : keys) {
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0);
      sqlite3_reset(s);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(s);
}

void PeerCase(benchmark::State& state, const char* Text, int64_t Expected, bool Scalar,
              PeerDb& db = FilledPeer()) {
  sqlite3_stmt* s = db.Prepare(Text);
  benchrows::CheckedCase(
      state, Expected, [&] { return benchrows::Answer(s, Scalar); }, 1, true);
  sqlite3_finalize(s);
}

void Peer_W3FilteredCount(benchmark::State& state) {
  PeerCase(state, kW3, ExpectedAboveThousand(), true);
}
void Peer_W4Join(benchmark::State& state) { PeerCase(state, kW4, ExpectedOnFloor3(), false); }
void Peer_W5ThreeTableJoin(benchmark::State& state) {
  PeerCase(state, kW5, ExpectedAbove1500(), false);
}
void Peer_W6GroupBy(benchmark::State& state) { PeerCase(state, kW6, kRooms, false); }
void Peer_W7RangeBetween(benchmark::State& state) {
  PeerCase(state, kW7.c_str(), kRows / 10, false);
}
void Peer_W8OrderByTop100(benchmark::State& state) { PeerCase(state, kW8Peer.c_str(), 100, false); }
void Peer_W7bRangeGreaterLess(benchmark::State& state) {
  PeerCase(state, kW7b.c_str(), kRows / 10, false);
}
void Peer_W11LookupJoin(benchmark::State& state) { PeerCase(state, kW11, kDetails, false); }
void Peer_W12GroupByDate(benchmark::State& state) { PeerCase(state, kW12, ExpectedDays(), false); }
void Peer_W14JoinDetailFirst(benchmark::State& state) {
  PeerCase(state, kW14DetailFirst, kDetails, false, JoinPeer());
}
void Peer_W14JoinTFirst(benchmark::State& state) {
  PeerCase(state, kW14TFirst, kDetails, false, JoinPeer());
}
void Peer_W15TextKeyJoin(benchmark::State& state) {
  PeerCase(state, kW15, kDetails, false, WidePeer());
}
void Peer_W16TextKeyLookup(benchmark::State& state) {
  PeerDb& db = WidePeer();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kDetails, kRows);
  sqlite3_stmt* s = db.Prepare("SELECT F1 FROM W WHERE K = ?");
  for (auto _ : state) {
    double sum = 0;
    for (int32_t i : keys) {
      const std::string key = WideKeyOf(i);
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 0);
      sqlite3_reset(s);
    }
    if (sum != ExpectedWideSum(keys)) {
      state.SkipWithError("wrong answer");
      break;
    }
  }
  sqlite3_finalize(s);
}
// W10 on SQLite: a new file of the filled rows each time (in the engine's
// layout or SQLite's own), the delete timed alone.
void PeerDeleteCase(benchmark::State& state, const char* File, bool EngineLayout) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<PeerDb>(File, EngineLayout);
    db->Insert(KeyOrder(FillShuffled()));
    state.ResumeTiming();
    db->Exec(kW10);
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}
void PeerLayout_W7RangeBetween(benchmark::State& state) {
  PeerCase(state, kW7.c_str(), kRows / 10, false, FilledPeerLayout());
}
void PeerLayout_W7bRangeGreaterLess(benchmark::State& state) {
  PeerCase(state, kW7b.c_str(), kRows / 10, false, FilledPeerLayout());
}
void PeerLayout_W9Update10(benchmark::State& state) {
  PeerDb& db = FilledPeerLayout();
  for (auto _ : state) db.Exec(kW9);
}
void PeerLayout_W10Delete10(benchmark::State& state) {
  PeerDeleteCase(state, "w10layout.db", true);
}
void Peer_W13Unprepared(benchmark::State& state) {
  PeerDb& db = FilledPeer();
  const std::vector<int32_t> keys = benchrows::RandomKeys(kDetails, kRows);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t k : keys) {
      sqlite3_stmt* s = db.Prepare("SELECT ROOM FROM Stay WHERE ID = ?");
      sqlite3_bind_int(s, 1, k);
      if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    }
    benchmark::DoNotOptimize(sum);
  }
}
void Peer_W9Update10(benchmark::State& state) {
  PeerDb& db = FilledPeer();
  for (auto _ : state) db.Exec(kW9);
}
void Peer_W10Delete10(benchmark::State& state) { PeerDeleteCase(state, "w10.db", false); }

// --- W17 to W19: the wide table W of W15 ----------------------------------------

// W17: I3 is 3 x the key and has no index; the upper half of the keys pass.
const std::string kW17 = "SELECT COUNT(*) FROM W WHERE I3 > " + std::to_string(kRows / 2 * 3);
int64_t ExpectedW17() { return kRows - 1 - kRows / 2; }
// W19: I2 (2 x the key) has no index; every one of the 100 rows is read.
const char* const kW19Engine = "SELECT TOP 100 K, F1 FROM W ORDER BY I2 DESC";
const char* const kW19Peer = "SELECT K, F1 FROM W ORDER BY I2 DESC LIMIT 100";

// W18 on either side: a new database with W made empty each time, outside
// the timing; the n rows in shuffled key order in one transaction.
template <class Db>
void WideInsertCase(benchmark::State& state, const char* File) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<Db>(File);
    db->CreateWideTable();
    state.ResumeTiming();
    db->FillWideTable();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
}

void Engine_W17WideFilteredCount(benchmark::State& state) {
  EngineCase(state, kW17.c_str(), ExpectedW17(), true, WideEngine());
}
void Peer_W17WideFilteredCount(benchmark::State& state) {
  PeerCase(state, kW17.c_str(), ExpectedW17(), true, WidePeer());
}
void Engine_W18WideInsert(benchmark::State& state) { WideInsertCase<EngineDb>(state, "w18.vex"); }
void Peer_W18WideInsert(benchmark::State& state) { WideInsertCase<PeerDb>(state, "w18.db"); }
void Engine_W19WideOrderByTop100(benchmark::State& state) {
  EngineCase(state, kW19Engine, 100, false, WideEngine());
}
void Peer_W19WideOrderByTop100(benchmark::State& state) {
  PeerCase(state, kW19Peer, 100, false, WidePeer());
}

// VALMORA_BENCH_REPEATS (default 3) runs each case that many times: raise it
// to profile one case past the fill, which happens once per program.
int Repeats() {
  const char* asked = std::getenv("VALMORA_BENCH_REPEATS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n >= 1 ? n : 3;
}

#define SQL_CASE(name)                                                                            \
  BENCHMARK(Engine_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats()); \
  BENCHMARK(Peer_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats())

SQL_CASE(W1Insert);
SQL_CASE(W1InsertShuffled);
SQL_CASE(W2Lookup);
SQL_CASE(W3FilteredCount);
SQL_CASE(W4Join);
SQL_CASE(W5ThreeTableJoin);
SQL_CASE(W6GroupBy);
SQL_CASE(W7RangeBetween);
SQL_CASE(W8OrderByTop100);
SQL_CASE(W9Update10);
SQL_CASE(W10Delete10);
SQL_CASE(W7bRangeGreaterLess);
SQL_CASE(W11LookupJoin);
SQL_CASE(W12GroupByDate);
SQL_CASE(W13Unprepared);
SQL_CASE(W14JoinDetailFirst);
SQL_CASE(W14JoinTFirst);
SQL_CASE(W15TextKeyJoin);
SQL_CASE(W16TextKeyLookup);
SQL_CASE(W17WideFilteredCount);
SQL_CASE(W18WideInsert);
SQL_CASE(W19WideOrderByTop100);

#define LAYOUT_CASE(name) \
  BENCHMARK(PeerLayout_##name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats())

LAYOUT_CASE(W7RangeBetween);
LAYOUT_CASE(W7bRangeGreaterLess);
LAYOUT_CASE(W9Update10);
LAYOUT_CASE(W10Delete10);

}  // namespace
