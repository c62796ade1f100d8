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
//
// The *Fresh cases run the same open and first query in a new process each
// time: the program starts itself again (`--open-child=engine|peer` and the
// file's path), the child times its open, query and close by its own CPU time
// (getrusage), prints it with its page faults and the name it read and exits. So what a running
// process has built by its earlier statements (and SQLite's first-use set-up)
// counts, as for an application that starts; the engine's start-up at the
// library's load, before the child's timing, does not.
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchMain.h"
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
    benchdb::PeerExec(db, "PRAGMA page_size=4096");
    benchdb::PeerExec(db, "PRAGMA journal_mode=DELETE");
    benchdb::PeerExec(db, "PRAGMA synchronous=OFF");
    benchdb::PeerExec(db, stayrows::kPeerCreateStay);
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

// --- in a fresh process ------------------------------------------------------------

// CPU seconds and minor page faults of this process so far.
struct TUsage {
  double Seconds = 0;
  long Faults = 0;
};
TUsage Usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_minflt};
}

// Starts this program as a child doing Side's open and first query on Path;
// returns the child's CPU seconds and page faults and puts the name it read
// into Name.
TUsage RunChild(const char* Side, const std::string& Path, std::string& Name) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string side = std::string("--open-child=") + Side;
  char self[] = "/proc/self/exe";
  std::vector<char*> args{self, const_cast<char*>(side.c_str()), const_cast<char*>(Path.c_str()),
                          nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("the child failed");
  // "seconds faults name\n"
  TUsage used;
  char* end = nullptr;
  used.Seconds = std::strtod(text.c_str(), &end);
  used.Faults = std::strtol(end, &end, 10);
  if (end == text.c_str() || *end != ' ') throw std::runtime_error("the child printed " + text);
  Name = end + 1;
  while (!Name.empty() && Name.back() == '\n') Name.pop_back();
  return used;
}

void FreshCase(benchmark::State& state, const char* Side, const std::string& Path) {
  const std::string expected = NameOf(kProbe);
  long faults = 0;
  for (auto _ : state) {
    std::string got;
    const TUsage used = RunChild(Side, Path, got);
    state.SetIterationTime(used.Seconds);
    faults += used.Faults;
    if (got != expected) {
      state.SkipWithError(("wrong answer " + got).c_str());
      break;
    }
  }
  // The page faults of one child's open, query and close (code and data
  // touched for the first time in the process).
  state.counters["faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void Engine_OpenFirstQueryFresh(benchmark::State& state) {
  FreshCase(state, "engine", EngineFile());
}
void Peer_OpenFirstQueryFresh(benchmark::State& state) { FreshCase(state, "peer", PeerFile()); }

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

BENCHMARK(Engine_OpenFirstQueryFresh)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Sized(20, 1))
    ->Repetitions(Repeats())
    ->UseManualTime();
BENCHMARK(Peer_OpenFirstQueryFresh)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::Sized(20, 1))
    ->Repetitions(Repeats())
    ->UseManualTime();

}  // namespace

// The child of a *Fresh case: runs its side's open and first query on the
// file named after the option, prints its CPU seconds and the name read, and
// exits before the benchmarks run.
void bench::TakeOptionsAndRegister(int& argc, char** argv) {
  // Anywhere: a smoke run puts its own option first.
  int at = 1;
  while (at + 1 < argc && std::strncmp(argv[at], "--open-child=", 13) != 0) ++at;
  if (at + 1 >= argc) return;
  const std::string side = argv[at] + 13;
  const std::string path = argv[at + 1];
  const TUsage start = Usage();
  const std::string name = side == "engine" ? EngineOpenAndQuery(path) : PeerOpenAndQuery(path);
  const TUsage end = Usage();
  std::printf("%.9f %ld %s\n", end.Seconds - start.Seconds, end.Faults - start.Faults,
              name.c_str());
  std::fflush(stdout);
  std::exit(0);
}
