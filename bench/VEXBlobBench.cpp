// One large BLOB written and read back through the query component, beside
// SQLite, both on database files of 4 KiB pages in one scratch folder; the
// BLOB is 1 MB, 10 MB and 100 MB of bytes that do not compress (64 KiB
// alone with VALMORA_BENCH_SMOKE=1):
//   Write  one row (key, BLOB) inserted by a prepared parameterised INSERT
//          outside a transaction, the BLOB given as the parameter's value
//          (the row of the run before is deleted outside the timing)
//   Read   the row's BLOB read back by a prepared parameterised SELECT into
//          the caller's own string, checked against what was written
// Timed by the process's CPU time (neither side starts a thread), medians of
// three (VALMORA_BENCH_REPEATS sets it); the ratio is engine / SQLite.
// The timed runs reuse the memory the runs before gave back to the heap, as
// a program that keeps running does. The peak_MB column is measured in one
// more run after them, outside the timing: the growth of the process's peak
// resident size over its size at that run's start (the BLOB the caller
// holds is there before, so this is what the library and the caller's copy
// of the result take), with the heap's free memory given back to the
// system and the peak reset first (malloc_trim, /proc/self/clear_refs); 0
// where the peak cannot be reset.
//
// Our side: the query's BLOB parameter (SetAsBlob), ExecSQL, and for the
// read Open, the field's AsString, Close. Our commits do not flush, so
// SQLite runs with synchronous=OFF and journal_mode=DELETE, its cache set to
// our page cache's size (PeerCache.h); sqlite3_bind_blob with
// SQLITE_STATIC (the caller keeps the bytes, as our parameter does) and
// sqlite3_column_blob copied into the caller's string.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchDatabases.h"
#include "BenchRatio.h"
#include "BenchRows.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "db/Fields.h"
#include "db/Params.h"

namespace {

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A line of /proc/self/status in kB; 0 when absent.
int64_t StatusKb(const char* Key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(Key);
  while (std::getline(status, line))
    if (line.compare(0, n, Key) == 0 && line.size() > n && line[n] == ':')
      return std::atoll(line.c_str() + n + 1);
  return 0;
}

// Resets the peak resident size to the current one; false where the system
// does not let a process do so.
bool ResetPeak() {
  std::ofstream refs("/proc/self/clear_refs");
  if (!refs) return false;
  refs << "5";
  refs.flush();
  return static_cast<bool>(refs);
}

// The process's minor page faults so far.
int64_t MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The CPU time of one run, taken around the work, and its page faults (the
// faults column: fresh memory the run touched, which costs much of its time
// on some machines).
class Run {
 public:
  Run() : FFaults(MinorFaults()), FStart(CpuSeconds()) {}
  void Finish(benchmark::State& State) {
    State.SetIterationTime(CpuSeconds() - FStart);
    State.counters["faults"] = static_cast<double>(MinorFaults() - FFaults);
  }

 private:
  int64_t FFaults;
  double FStart;
};

// The peak growth of one more run of Work, outside the timing: what the
// heap keeps of earlier runs goes back to the system first, since memory a
// run reused from there would not show in its peak.
template <class F>
void MeasurePeak(benchmark::State& State, F Work) {
  malloc_trim(0);
  const bool known = ResetPeak();
  const int64_t base = StatusKb("VmRSS");
  Work();
  State.counters["peak_MB"] = known ? static_cast<double>(StatusKb("VmHWM") - base) / 1024.0 : 0;
}

const std::string& Payload(int64_t Size) {
  static std::string data;
  if (static_cast<int64_t>(data.size()) != Size) {
    data.clear();
    data.shrink_to_fit();
    data.resize(static_cast<size_t>(Size));
    std::mt19937_64 random(47);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
  }
  return data;
}

// --- our side -----------------------------------------------------------------

class EngineDb : public benchdb::EngineFile {
 public:
  EngineDb() : EngineFile("blob.vex", "BlobBench") {
    Query("CREATE TABLE Doc (ID INTEGER NOT NULL, DATA BLOB, PRIMARY KEY (ID))").ExecSQL();
    FInsert = &Query("INSERT INTO Doc (ID, DATA) VALUES (:id, :data)");
    FInsert->Prepare();
    FSelect = &Query("SELECT DATA FROM Doc WHERE ID = :id");
    FSelect->Prepare();
    FDelete = &Query("DELETE FROM Doc");
  }
  void Write(const std::string& Data) {
    FInsert->ParamByName("id")->SetAsInteger(1);
    FInsert->ParamByName("data")->SetAsBlob(Data);
    FInsert->ExecSQL();
  }
  std::string Read() {
    FSelect->ParamByName("id")->SetAsInteger(1);
    FSelect->Open();
    std::string data = FSelect->Fields()[0]->AsString();
    FSelect->Close();
    return data;
  }
  void Empty() { FDelete->ExecSQL(); }

 private:
  vex::TVEXQuery* FInsert = nullptr;
  vex::TVEXQuery* FSelect = nullptr;
  vex::TVEXQuery* FDelete = nullptr;
};

// --- SQLite ---------------------------------------------------------------------

class PeerDb : public benchdb::PeerFile {
 public:
  PeerDb() : PeerFile("blob.db") {
    Exec("CREATE TABLE Doc (ID INTEGER PRIMARY KEY NOT NULL, DATA BLOB)");
    FInsert = Prepare("INSERT INTO Doc (ID, DATA) VALUES (?, ?)");
    FSelect = Prepare("SELECT DATA FROM Doc WHERE ID = ?");
  }
  ~PeerDb() {
    sqlite3_finalize(FInsert);
    sqlite3_finalize(FSelect);
  }
  void Write(const std::string& Data) {
    sqlite3_bind_int(FInsert, 1, 1);
    sqlite3_bind_blob64(FInsert, 2, Data.data(), Data.size(), SQLITE_STATIC);
    Step(FInsert);
    sqlite3_clear_bindings(FInsert);
  }
  std::string Read() {
    sqlite3_bind_int(FSelect, 1, 1);
    std::string data;
    if (sqlite3_step(FSelect) == SQLITE_ROW) {
      const void* bytes = sqlite3_column_blob(FSelect, 0);
      data.assign(static_cast<const char*>(bytes),
                  static_cast<size_t>(sqlite3_column_bytes(FSelect, 0)));
    }
    sqlite3_reset(FSelect);
    return data;
  }
  void Empty() { Exec("DELETE FROM Doc"); }

 private:
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FSelect = nullptr;
};

template <class Db>
void WriteCase(benchmark::State& state) {
  const std::string& data = Payload(state.range(0));
  Db db;
  for (auto _ : state) {
    db.Empty();
    Run run;
    db.Write(data);
    run.Finish(state);
  }
  db.Empty();
  MeasurePeak(state, [&] { db.Write(data); });
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

template <class Db>
void ReadCase(benchmark::State& state) {
  const std::string& data = Payload(state.range(0));
  Db db;
  db.Write(data);
  for (auto _ : state) {
    Run run;
    const std::string got = db.Read();
    run.Finish(state);
    if (got != data) {
      state.SkipWithError("the BLOB read back differs from the one written");
      break;
    }
  }
  MeasurePeak(state, [&] { benchmark::DoNotOptimize(db.Read()); });
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Engine_Write(benchmark::State& state) { WriteCase<EngineDb>(state); }
void Peer_Write(benchmark::State& state) { WriteCase<PeerDb>(state); }
void Engine_Read(benchmark::State& state) { ReadCase<EngineDb>(state); }
void Peer_Read(benchmark::State& state) { ReadCase<PeerDb>(state); }

int Repeats() {
  const char* asked = std::getenv("VALMORA_BENCH_REPEATS");
  const int n = asked != nullptr ? std::atoi(asked) : 0;
  return n >= 1 ? n : bench::Sized(3, 1);
}

void Sizes(benchmark::internal::Benchmark* b) {
  if (bench::Smoke()) {
    b->Arg(64 << 10);
  } else {
    for (int64_t mb : {1, 10, 100}) b->Arg(mb * 1000 * 1000);
  }
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(Repeats())->UseManualTime();
}

BENCHMARK(Engine_Write)->Apply(Sizes);
BENCHMARK(Peer_Write)->Apply(Sizes);
BENCHMARK(Engine_Read)->Apply(Sizes);
BENCHMARK(Peer_Read)->Apply(Sizes);

}  // namespace
