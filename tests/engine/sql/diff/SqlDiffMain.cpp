// The SQL differential suite: a seeded generator's queries and changes run by
// the engine (through the query component) and by SQLite, their answers
// compared: rows as multisets, and in order on the columns an ORDER BY fixes;
// changes by the rows they affect and the table they leave. The same
// statements run six times: on a disk database, on the in-memory one, and on
// a disk database read through derived tables (so that the queries work on
// the engine's temporary tables), each without and with indexes on the
// compared columns.
//
//   sqldiff_run [--seed N|random] [--count N] [--shapes all|NAME,...|+NAME,...]
//               [--max-mismatches N] [--show-both-failed N]
//   sqldiff_run --try FILE [--memory 1]
//
// --count is the number of statements per configuration; every query shape
// but those of faults not yet fixed (kUnfixed) is generated unless --shapes
// names the few to keep, or all of them, or +NAME,... adds the named ones to
// the default (see SqlDiffGenerator.h).
// A mismatch prints both statements and both answers; the exit code is 1
// when there was one. --try runs the statements of FILE, one a line, on both
// sides (a line that starts with "E:" on the engine only, "S:" on SQLite
// only) and prints each answer: the reproduction of a mismatch.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SqlDiffGenerator.h"
#include "SqlDiffPeers.h"
#include "components/VEXEngineState.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace sqldiff {
namespace {

// The shapes of faults not yet fixed: generated only when --shapes names
// them (or is "all"). A fix takes its shape off this list.
constexpr std::array<Shape, 0> kUnfixed{};

std::vector<bool> DefaultShapes() {
  std::vector<bool> shapes(shCount, true);
  for (Shape s : kUnfixed) shapes[s] = false;
  return shapes;
}

struct Options {
  uint64_t Seed = 1;
  int Count = 500;
  int MaxMismatches = 20;
  int ShowBothFailed = 0;
  std::vector<bool> Shapes = DefaultShapes();
};

std::vector<std::string> Shown(const std::vector<Row>& Rows, const std::vector<int>* Columns) {
  std::vector<std::string> out;
  for (const Row& r : Rows) {
    std::string s;
    if (Columns) {
      for (int c : *Columns) s += (c < static_cast<int>(r.size()) ? r[c].Show() : "?") + "|";
    } else {
      for (const Cell& c : r) s += c.Show() + "|";
    }
    out.push_back(s);
  }
  return out;
}

// Whether the engine's answer is SQLite's: both failed, or the same rows.
bool Same(const Answer& E, const Answer& P, const std::vector<int>& OrderColumns) {
  if (E.Failed || P.Failed) return E.Failed && P.Failed;
  if (E.RowsAffected != P.RowsAffected) return false;
  std::vector<std::string> e = Shown(E.Rows, nullptr), p = Shown(P.Rows, nullptr);
  std::sort(e.begin(), e.end());
  std::sort(p.begin(), p.end());
  if (e != p) return false;
  if (OrderColumns.empty()) return true;
  return Shown(E.Rows, &OrderColumns) == Shown(P.Rows, &OrderColumns);
}

class Run {
 public:
  Run(const Options& O, bool Memory, bool Derived, bool Indexes, const std::string& Folder)
      : FOptions(O),
        FMemory(Memory),
        FDerived(Derived),
        FIndexes(Indexes),
        FEngine(Memory, Folder) {}

  // The number of mismatches.
  int Go() {
    for (const std::string& t : AllTables()) FEngine.Exec("DROP TABLE IF EXISTS " + t);
    for (const Statement& s : Generator::Schema()) {
      Expect(FEngine.Exec(s.Engine), s.Engine);
      Expect(FPeer.Exec(s.Peer), s.Peer);
    }
    if (FIndexes)
      for (const std::string& s : Generator::Indexes(FOptions.Shapes)) Expect(FEngine.Exec(s), s);
    Setting setting;
    setting.Transactions = !FMemory;
    setting.Derived = FDerived;
    Generator gen(FOptions.Seed, FOptions.Shapes, setting);
    for (const Statement& s : gen.FillLarge()) {
      Expect(FEngine.Exec(s.Engine), s.Engine);
      Expect(FPeer.Exec(s.Peer), s.Peer);
    }
    for (int i = 0; i < FOptions.Count && FMismatches < FOptions.MaxMismatches; ++i) {
      if (i % 40 == 0) Refill(gen);
      const Statement s = gen.Next();
      if (!s.EngineScript.empty()) {
        for (const std::string& e : s.EngineScript) FEngine.Exec(e);
        for (const std::string& p : s.PeerScript) FPeer.Exec(p);
        const std::string all = "SELECT * FROM " + s.Table;
        Statement after{all, all, false, "", {}, {}, {}};
        Statement shown = s;
        for (const std::string& e : s.EngineScript) shown.Engine += e + "; ";
        for (const std::string& p : s.PeerScript) shown.Peer += p + "; ";
        if (!Compare(after, FEngine.Query(all), FPeer.Query(all), &shown)) {
          // Start again from the same rows, the large table's too.
          RefillLarge(gen);
          Refill(gen);
        }
        continue;
      }
      if (!s.Change) {
        Compare(s, FEngine.Query(s.Engine), FPeer.Query(s.Peer));
        continue;
      }
      // The rows the change starts from (SQLite's, the same as the
      // engine's until a mismatch), to reproduce a mismatch.
      const Answer before = FPeer.Query("SELECT * FROM " + s.Table);
      const Answer e = FEngine.Exec(s.Engine), p = FPeer.Exec(s.Peer);
      bool ok = Compare(s, e, p);
      if (ok) {
        const std::string all = "SELECT * FROM " + s.Table;
        Statement after{all, all, false, "", {}, {}, {}};
        ok = Compare(after, FEngine.Query(all), FPeer.Query(all), &s);
      }
      if (!ok) std::printf("  %s before: %s\n\n", s.Table.c_str(), before.Show().c_str());
      // The two sides hold different rows now: start again from the same.
      if (!ok) Refill(gen);
    }
    for (const std::string& t : AllTables()) FEngine.Exec("DROP TABLE " + t);
    return FMismatches;
  }

  int Statements() const { return FStatements; }
  int BothFailed() const { return FBothFailed; }

 private:
  static std::vector<std::string> AllTables() {
    std::vector<std::string> all = Generator::TableNames();
    for (const std::string& t : Generator::LargeTableNames()) all.push_back(t);
    return all;
  }

  std::string Name() const {
    return std::string(FMemory    ? "memory"
                       : FDerived ? "temporary"
                                  : "disk") +
           (FIndexes ? ", indexes" : ", no indexes");
  }

  void RefillLarge(Generator& Gen) {
    for (const std::string& t : Generator::LargeTableNames()) {
      Expect(FEngine.Exec("DELETE FROM " + t), "DELETE FROM " + t);
      Expect(FPeer.Exec("DELETE FROM " + t), "DELETE FROM " + t);
    }
    for (const Statement& s : Gen.FillLarge()) {
      Expect(FEngine.Exec(s.Engine), s.Engine);
      Expect(FPeer.Exec(s.Peer), s.Peer);
    }
  }

  void Expect(const Answer& A, const std::string& Sql) {
    if (A.Failed) {
      std::printf("setup failed (%s): %s\n  %s\n", Name().c_str(), Sql.c_str(), A.Error.c_str());
      ++FMismatches;
    }
  }

  void Refill(Generator& Gen) {
    for (const std::string& t : Generator::TableNames()) {
      Expect(FEngine.Exec("DELETE FROM " + t), "DELETE FROM " + t);
      Expect(FPeer.Exec("DELETE FROM " + t), "DELETE FROM " + t);
    }
    for (const Statement& s : Gen.Fill()) {
      Expect(FEngine.Exec(s.Engine), s.Engine);
      Expect(FPeer.Exec(s.Peer), s.Peer);
    }
  }

  bool Compare(const Statement& S, const Answer& E, const Answer& P,
               const Statement* After = nullptr) {
    ++FStatements;
    if (E.Failed && P.Failed) {
      // A statement both refuse tests nothing: the generator should not make it.
      if (++FBothFailed <= FOptions.ShowBothFailed)
        std::printf("BOTH FAILED (%s)\n  engine: %s\n  sqlite: %s\n  %s\n  %s\n\n", Name().c_str(),
                    S.Engine.c_str(), S.Peer.c_str(), E.Error.c_str(), P.Error.c_str());
      return true;
    }
    if (Same(E, P, S.OrderColumns)) return true;
    ++FMismatches;
    std::printf("MISMATCH (%s)\n", Name().c_str());
    if (After)
      std::printf("  after:  %s\n  peer:   %s\n", After->Engine.c_str(), After->Peer.c_str());
    std::printf("  engine: %s\n  sqlite: %s\n", S.Engine.c_str(), S.Peer.c_str());
    std::printf("  engine answer: %s\n  sqlite answer: %s\n\n", E.Show().c_str(), P.Show().c_str());
    return false;
  }

  const Options& FOptions;
  bool FMemory, FDerived, FIndexes;
  EnginePeer FEngine;
  SqlitePeer FPeer;
  int FMismatches = 0;
  int FStatements = 0;
  int FBothFailed = 0;
};

// Each line of File on both sides, or on the one its prefix names.
int Try(const std::string& File, bool Memory, const std::string& Folder) {
  std::ifstream in(File);
  if (!in) {
    std::perror(File.c_str());
    return 2;
  }
  EnginePeer engine(Memory, Folder);
  SqlitePeer peer;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    bool toEngine = true, toPeer = true;
    if (line.rfind("E:", 0) == 0 || line.rfind("S:", 0) == 0) {
      (line[0] == 'E' ? toPeer : toEngine) = false;
      line.erase(0, 2);
    }
    const size_t first = line.find_first_not_of(" \t");
    std::string word = line.substr(first, 6);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool query = word == "SELECT";
    std::printf("%s%s\n", toEngine && toPeer ? "" : toEngine ? "E:" : "S:", line.c_str());
    if (toEngine)
      std::printf("  engine: %s\n",
                  (query ? engine.Query(line) : engine.Exec(line)).Show().c_str());
    if (toPeer)
      std::printf("  sqlite: %s\n", (query ? peer.Query(line) : peer.Exec(line)).Show().c_str());
  }
  return 0;
}

bool ParseShapes(const std::string& List, std::vector<bool>& Shapes) {
  if (List == "all") {
    Shapes.assign(shCount, true);
    return true;
  }
  // "+NAME,...": the default shapes and the ones named.
  const bool added = !List.empty() && List[0] == '+';
  if (added) {
    Shapes = DefaultShapes();
  } else {
    Shapes.assign(shCount, false);
  }
  size_t at = added ? 1 : 0;
  while (at <= List.size()) {
    size_t end = List.find(',', at);
    if (end == std::string::npos) end = List.size();
    const std::string name = List.substr(at, end - at);
    bool found = false;
    for (int s = 0; s < shCount; ++s)
      if (name == ShapeName(static_cast<Shape>(s))) Shapes[s] = found = true;
    if (!found) return false;
    at = end + 1;
  }
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sqldiff_run [--seed N|random] [--count N] [--shapes all|NAME,...|+NAME,...] "
               "[--max-mismatches N] [--show-both-failed N]\n       sqldiff_run --try FILE "
               "[--memory 1]\nshapes:");
  for (int s = 0; s < shCount; ++s) std::fprintf(stderr, " %s", ShapeName(static_cast<Shape>(s)));
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace
}  // namespace sqldiff

int main(int argc, char** argv) {
  using namespace sqldiff;
  Options o;
  std::string tryFile;
  bool tryMemory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--seed") {
      o.Seed =
          value == "random"
              ? static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
              : std::strtoull(value.c_str(), nullptr, 10);
    } else if (arg == "--count") {
      o.Count = std::atoi(value.c_str());
    } else if (arg == "--max-mismatches") {
      o.MaxMismatches = std::atoi(value.c_str());
    } else if (arg == "--show-both-failed") {
      o.ShowBothFailed = std::atoi(value.c_str());
    } else if (arg == "--try") {
      tryFile = value;
    } else if (arg == "--memory") {
      tryMemory = value == "1";
    } else if (arg == "--shapes") {
      if (!ParseShapes(value, o.Shapes)) return Usage();
    } else {
      return Usage();
    }
  }
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  // The plain-mode run (VEX_FAST_PATHS=off) says so in its log.
  if (std::none_of(vex::FastPaths().begin(), vex::FastPaths().end(),
                   [](const rtl::FastPath* Path) { return Path->On(); }))
    std::puts("every fast path off");
  std::string tmpl = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  tmpl += "/sqldiffXXXXXX";
  std::vector<char> folder(tmpl.begin(), tmpl.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  if (!tryFile.empty()) {
    const int rc = Try(tryFile, tryMemory, folder.data());
    vex::StopEngine();
    std::filesystem::remove_all(folder.data());
    return rc;
  }
  std::printf("seed %llu, %d statements per configuration\n",
              static_cast<unsigned long long>(o.Seed), o.Count);
  std::fflush(stdout);
  int mismatches = 0;
  int config = 0;
  for (const char* engine : {"disk", "memory", "temporary"}) {
    const bool memory = std::strcmp(engine, "memory") == 0;
    const bool derived = std::strcmp(engine, "temporary") == 0;
    for (const bool indexes : {false, true}) {
      const std::string sub = std::string(folder.data()) + "/" + std::to_string(++config);
      std::filesystem::create_directory(sub);
      Run run(o, memory, derived, indexes, sub);
      const int m = run.Go();
      std::printf("%s, %s: %d statements, %d compared (%d refused by both), %d mismatches\n",
                  engine, indexes ? "indexes" : "no indexes", o.Count, run.Statements(),
                  run.BothFailed(), m);
      std::fflush(stdout);
      mismatches += m;
    }
  }
  vex::StopEngine();
  std::filesystem::remove_all(folder.data());
  std::printf("seed %llu: %d mismatches\n", static_cast<unsigned long long>(o.Seed), mismatches);
  return mismatches ? 1 : 0;
}
