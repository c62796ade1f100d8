// Opening a large database file and running its first query, beside SQLite:
// a file of n rows of (key, name, amount, date, room) keyed by the key, n =
// 1,000,000 (VALMORA_BENCH_ROWS sets it; 1,000 with VALMORA_BENCH_SMOKE=1),
// filled once outside the timing and closed. Each run opens the file anew,
// runs one point query by the key through a parameterised SELECT, reads the
// row and closes the file: the work an application does when it starts.
// The file's pages are in the system's cache on both sides (the fill, and
// the runs before, read them); the engine's own cache and SQLite's start
// empty with each open. Timed by the process's CPU time, medians of three
// (VALMORA_BENCH_REPEATS sets it); the ratio is engine / SQLite.
//
// Our side: a database component opened on the file, a query component
// prepared, its parameter set, opened, the field read, closed, and the
// database component freed. SQLite: sqlite3_open_v2, prepare, bind, step,
// column read, finalize, close.
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchRows.h"
#include "PeerCache.h"
#include "StayRows.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "db/Fields.h"
#include "db/Params.h"

namespace {

using benchrows::AmountOf;
using benchrows::DayOf;
using benchrows::Scratch;

int32_t RowCount() {
  const char* asked = std::getenv("VALMORA_BENCH_ROWS");
  const int32_t n = asked != nullptr ? std::atoi(asked) : 0;
  return bench::Sized(n >= 1000 ? n : 1000000, 1000);
}
const int32_t kRows = RowCount();
// The key the first query asks for: in the middle of the file.
const int32_t kProbe = kRows / 2 + 7;

using stayrows::NameOf;
using stayrows::RoomOf;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// --- our side -----------------------------------------------------------------

const std::string& EngineFile() {
  static const std::string path = [] {
    std::string p = Scratch() / "open.vex";
    std::filesystem::remove(p);
    {
      vex::TVEXLocalSession creator;
      creator.SetDatabaseName("OpenBenchNew");
      creator.SetDatabaseFileName(p);
      creator.SetPageSize(4096);
      creator.SetPageCountInExtent(8);
      creator.SetMaxSessionCount(50);
      creator.CreateDatabase();
    }
    vex::TVEXDatabase database(nullptr);
    database.SetDatabaseName("OpenBenchFill");
    database.SetDatabaseFileName(p);
    database.SetSilentMode(true);
    database.Open();
    {
      vex::TVEXQuery create(nullptr);
      create.SetDatabaseName("OpenBenchFill");
      create.SQL().SetText(
          "CREATE TABLE Stay (ID INTEGER NOT NULL, NAME VARCHAR(30), AMOUNT FLOAT, DAY DATE, "
          "ROOM INTEGER, PRIMARY KEY (ID))");
      create.ExecSQL();
      vex::TVEXQuery q(nullptr);
      q.SetDatabaseName("OpenBenchFill");
      q.SQL().SetText(
          "INSERT INTO Stay (ID, NAME, AMOUNT, DAY, ROOM) VALUES (:id, :name, :amount, :day, "
          ":room)");
      q.Prepare();
      database.StartTransaction();
      for (int32_t i = 0; i < kRows; ++i) {
        q.ParamByName("id")->SetAsInteger(i);
        q.ParamByName("name")->SetAsString(NameOf(i));
        q.ParamByName("amount")->SetAsFloat(AmountOf(i));
        q.ParamByName("day")->SetAsDate(DayOf(i));
        q.ParamByName("room")->SetAsInteger(RoomOf(i));
        q.ExecSQL();
      }
      database.Commit(false);
      q.UnPrepare();
    }
    database.Close();
    return p;
  }();
  return path;
}

std::string EngineOpenAndQuery(const std::string& Path) {
  vex::TVEXDatabase database(nullptr);
  database.SetDatabaseName("OpenBench");
  database.SetDatabaseFileName(Path);
  database.SetSilentMode(true);
  database.Open();
  std::string name;
  {
    vex::TVEXQuery q(nullptr);
    q.SetDatabaseName("OpenBench");
    q.SQL().SetText("SELECT NAME FROM Stay WHERE ID = :id");
    q.ParamByName("id")->SetAsInteger(kProbe);
    q.Open();
    if (!q.Eof()) name = q.Fields()[0]->AsString();
    q.Close();
  }
  database.Close();
  return name;
}

// --- SQLite ---------------------------------------------------------------------

const std::string& PeerFile() {
  static const std::string path = [] {
    std::string p = Scratch() / "open.db";
    std::filesystem::remove(p);
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    stayrows::PeerExec(db, "PRAGMA page_size=4096");
    stayrows::PeerExec(db, "PRAGMA journal_mode=DELETE");
    stayrows::PeerExec(db, "PRAGMA synchronous=OFF");
    stayrows::PeerExec(db, stayrows::kPeerCreateStay);
    std::vector<int32_t> keys(static_cast<size_t>(kRows));
    for (int32_t i = 0; i < kRows; ++i) keys[static_cast<size_t>(i)] = i;
    stayrows::PeerInsertStays(db, keys);
    sqlite3_close(db);
    return p;
  }();
  return path;
}

std::string PeerOpenAndQuery(const std::string& Path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("sqlite3_open_v2");
  bench::GivePeerEngineCache(db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT NAME FROM Stay WHERE ID = ?", -1, &s, nullptr);
  sqlite3_bind_int(s, 1, kProbe);
  std::string name;
  if (sqlite3_step(s) == SQLITE_ROW)
    name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return name;
}

template <class F>
void OpenCase(benchmark::State& state, const std::string& Path, F OpenAndQuery) {
  const std::string expected = NameOf(kProbe);
  for (auto _ : state) {
    const double start = CpuSeconds();
    const std::string got = OpenAndQuery(Path);
    state.SetIterationTime(CpuSeconds() - start);
    if (got != expected) {
      state.SkipWithError(("wrong answer " + got).c_str());
      break;
    }
  }
}

void Engine_OpenFirstQuery(benchmark::State& state) {
  OpenCase(state, EngineFile(), EngineOpenAndQuery);
}
void Peer_OpenFirstQuery(benchmark::State& state) { OpenCase(state, PeerFile(), PeerOpenAndQuery); }

int Repeats() {
  const char* asked = std::getenv("VALMORA_BENCH_REPEATS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n >= 1 ? n : bench::Sized(3, 1);
}

BENCHMARK(Engine_OpenFirstQuery)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Sized(20, 1))
    ->Repetitions(Repeats())
    ->UseManualTime();
BENCHMARK(Peer_OpenFirstQuery)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Sized(20, 1))
    ->Repetitions(Repeats())
    ->UseManualTime();

}  // namespace
