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
//               [--max-mismatches N] [--show-both-failed N] [--docs SQL.MD]
//   sqldiff_run --try FILE [--memory 1]
//   sqldiff_run --many-joins N [--seed N|random] [--most-tables N] [--watchdog SECONDS]
//   sqldiff_run --outer-joins N [--seed N|random] [--watchdog SECONDS]
//   sqldiff_run --subquery-changes N [--seed N|random] [--watchdog SECONDS]
//
// --count is the number of statements per configuration; every query shape
// but those of faults not yet fixed (kUnfixed) is generated unless --shapes
// names the few to keep, or all of them, or +NAME,... adds the named ones to
// the default (see SqlDiffGenerator.h).
// A mismatch prints both statements and both answers; the exit code is 1
// when there was one. A statement the engine refuses and SQLite answers is a
// mismatch unless docs/sql.md (--docs; the project's own by default) names
// the refusal in its table of refused constructs; each configuration and the
// run report the engine's lone refusals by code and the explained ones by
// construct. A run without that table does not start (exit code 2). --try runs the statements of
// FILE, one a line, on both sides (a line that starts with "E:" on the engine only, "S:" on SQLite
// only, "2:" on a second connection of the engine: another session on the same database) and
// prints each answer: the reproduction of a mismatch. --many-joins runs N joins of 2 to
// --most-tables tables (18 by default) per configuration instead (SqlDiffManyJoins.h), each under
// a watchdog that fails the run when the engine gives no answer within --watchdog seconds (5).
// --outer-joins runs N joins of 2 to 4 tables by outer joins under WHERE parts over either side;
// --subquery-changes N UPDATE and DELETE statements under correlated subqueries, the changed
// table compared after each.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SqlDiffGenerator.h"
#include "SqlDiffManyJoins.h"
#include "SqlDiffPeers.h"
#include "components/VEXEngineState.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace sqldiff {
namespace {

// A refusal the dialect documents: a row of the table of refused constructs
// in docs/sql.md ("construct | written as | code | message"). When the engine
// refuses a statement SQLite answers, the refusal is explained only by such
// a row, by its code and its message (%s and %d standing for any text); any
// other refusal is a mismatch, whatever its code.
struct Explained {
  std::string Construct;
  int Code = 0;
  std::string Message;
};

std::string Trimmed(const std::string& S) {
  const size_t b = S.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const size_t e = S.find_last_not_of(" \t");
  return S.substr(b, e - b + 1);
}

// The cells of a Markdown table row, backquotes left out.
std::vector<std::string> Cells(const std::string& Line) {
  std::vector<std::string> cells;
  size_t at = Line.find('|');
  while (at != std::string::npos) {
    const size_t end = Line.find('|', at + 1);
    if (end == std::string::npos) break;
    std::string cell = Line.substr(at + 1, end - at - 1);
    cell.erase(std::remove(cell.begin(), cell.end(), '`'), cell.end());
    cells.push_back(Trimmed(cell));
    at = end;
  }
  return cells;
}

// The rows of the table under the heading kRefusedHeading of docs/sql.md;
// an error text when the file or the table cannot be read.
constexpr const char* kRefusedHeading = "### Refused constructs";

std::string LoadExplained(const std::string& Docs, std::vector<Explained>& Rows) {
  std::ifstream in(Docs);
  if (!in) return "cannot read " + Docs;
  std::string line;
  while (std::getline(in, line) && Trimmed(line) != kRefusedHeading) {
  }
  if (!in) return Docs + " has no section \"" + std::string(kRefusedHeading) + "\"";
  bool table = false;
  while (std::getline(in, line)) {
    const std::string t = Trimmed(line);
    if (t.empty() && table) break;
    if (t.rfind("#", 0) == 0) break;
    if (t.empty() || t[0] != '|') continue;
    table = true;
    const std::vector<std::string> cells = Cells(t);
    if (cells.size() != 4 || cells[2].empty() ||
        cells[2].find_first_not_of("0123456789") != std::string::npos)
      continue;  // the header and its rule
    Rows.push_back(Explained{cells[0], std::atoi(cells[2].c_str()), cells[3]});
  }
  if (Rows.empty()) return Docs + ": no row in the table of refused constructs";
  return "";
}

// The engine's native code at the end of an error text (" - Native error:
// NNNNN"), and the message before it; code 0 when there is none.
int NativeCode(const std::string& Error, std::string& Message) {
  const std::string tail = " - Native error: ";
  const size_t at = Error.rfind(tail);
  Message = at == std::string::npos ? Error : Error.substr(0, at);
  if (at == std::string::npos) return 0;
  return std::atoi(Error.c_str() + at + tail.size());
}

// Whether Message is Pattern with each %s and %d standing for any text.
bool Matches(const std::string& Pattern, const std::string& Message) {
  std::vector<std::string> pieces{""};
  for (size_t i = 0; i < Pattern.size(); ++i) {
    if (Pattern[i] == '%' && i + 1 < Pattern.size() &&
        (Pattern[i + 1] == 's' || Pattern[i + 1] == 'd')) {
      pieces.emplace_back();
      ++i;
    } else {
      pieces.back() += Pattern[i];
    }
  }
  if (Message.compare(0, pieces.front().size(), pieces.front()) != 0) return false;
  size_t at = pieces.front().size();
  for (size_t k = 1; k + 1 < pieces.size(); ++k) {
    at = Message.find(pieces[k], at);
    if (at == std::string::npos) return false;
    at += pieces[k].size();
  }
  if (pieces.size() == 1) return at == Message.size();
  const std::string& last = pieces.back();
  return Message.size() >= at + last.size() &&
         Message.compare(Message.size() - last.size(), last.size(), last) == 0;
}

// The refusals of a run: by code, and the explained ones by construct.
struct Refusals {
  std::map<int, int> ByCode, ExplainedByCode;
  std::map<std::string, int> ByConstruct;
  int Unexplained = 0;
  void Add(const Refusals& Other) {
    for (const auto& [code, n] : Other.ByCode) ByCode[code] += n;
    for (const auto& [code, n] : Other.ExplainedByCode) ExplainedByCode[code] += n;
    for (const auto& [name, n] : Other.ByConstruct) ByConstruct[name] += n;
    Unexplained += Other.Unexplained;
  }
  std::string Show() const {
    std::string s;
    for (const auto& [code, n] : ByCode) {
      const auto e = ExplainedByCode.find(code);
      const int explained = e == ExplainedByCode.end() ? 0 : e->second;
      s += (s.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(n);
      if (explained != n) s += " (" + std::to_string(n - explained) + " unexplained)";
    }
    return s.empty() ? "none" : s;
  }
};

// The shapes of faults not yet fixed: generated only when --shapes names
// them (or is "all"). A fix takes its shape off this list.
constexpr std::array<Shape, 0> kUnfixed{};

std::vector<bool> DefaultShapes() {
  std::vector<bool> shapes(shCount, true);
  for (Shape s : kUnfixed) shapes[s] = false;
  return shapes;
}

struct Options {
  std::vector<Explained> ExplainedRefusals;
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
  const Refusals& Refused() const { return FRefusals; }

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
    if (E.Failed && !P.Failed && Explain(E)) return true;
    if (Same(E, P, S.OrderColumns)) return true;
    ++FMismatches;
    std::printf("MISMATCH (%s)\n", Name().c_str());
    if (After)
      std::printf("  after:  %s\n  peer:   %s\n", After->Engine.c_str(), After->Peer.c_str());
    std::printf("  engine: %s\n  sqlite: %s\n", S.Engine.c_str(), S.Peer.c_str());
    std::printf("  engine answer: %s\n  sqlite answer: %s\n\n", E.Show().c_str(), P.Show().c_str());
    return false;
  }

  // Counts the engine's refusal of a statement SQLite answered; true when
  // docs/sql.md names its construct (then it is no mismatch).
  bool Explain(const Answer& E) {
    std::string message;
    const int code = NativeCode(E.Error, message);
    ++FRefusals.ByCode[code];
    for (const Explained& row : FOptions.ExplainedRefusals)
      if (row.Code == code && Matches(row.Message, message)) {
        ++FRefusals.ExplainedByCode[code];
        ++FRefusals.ByConstruct[row.Construct];
        return true;
      }
    ++FRefusals.Unexplained;
    return false;
  }

  const Options& FOptions;
  Refusals FRefusals;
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
  std::vector<std::string> lines;
  bool neighbour = false;
  for (std::string line; std::getline(in, line);) {
    neighbour = neighbour || line.rfind("2:", 0) == 0;
    lines.push_back(line);
  }
  EnginePeer engine(Memory, Folder, neighbour);
  std::unique_ptr<EnginePeer> second = neighbour ? engine.Neighbour("Second") : nullptr;
  SqlitePeer peer;
  for (std::string line : lines) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    bool toEngine = true, toPeer = true;
    EnginePeer* on = &engine;
    if (line.rfind("E:", 0) == 0 || line.rfind("S:", 0) == 0 || line.rfind("2:", 0) == 0) {
      (line[0] == 'S' ? toEngine : toPeer) = false;
      if (line[0] == '2') on = second.get();
      line.erase(0, 2);
    }
    const size_t first = line.find_first_not_of(" \t");
    std::string word = line.substr(first, 6);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool query = word == "SELECT";
    std::printf("%s%s\n",
                toEngine && toPeer ? ""
                : on != &engine    ? "2:"
                : toEngine         ? "E:"
                                   : "S:",
                line.c_str());
    if (toEngine)
      std::printf("  engine: %s\n", (query ? on->Query(line) : on->Exec(line)).Show().c_str());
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
               "[--max-mismatches N] [--show-both-failed N] [--docs SQL.MD]\n       sqldiff_run "
               "--try FILE [--memory 1]\n       sqldiff_run --many-joins N [--seed N|random] "
               "[--most-tables N] [--watchdog SECONDS]\n       sqldiff_run --outer-joins N [--seed "
               "N|random] [--watchdog SECONDS]\n       sqldiff_run --subquery-changes N [--seed "
               "N|random] [--watchdog SECONDS]\nshapes:");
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
  ManyJoinOptions joins;
  joins.Count = 0;
  std::string docs = SQLDIFF_DOCS;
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
    } else if (arg == "--docs") {
      docs = value;
    } else if (arg == "--many-joins") {
      joins.Count = std::atoi(value.c_str());
    } else if (arg == "--outer-joins") {
      joins.Count = std::atoi(value.c_str());
      joins.Outer = true;
    } else if (arg == "--subquery-changes") {
      joins.Count = std::atoi(value.c_str());
      joins.Changes = true;
    } else if (arg == "--most-tables") {
      joins.MostTables = std::max(2, std::atoi(value.c_str()));
    } else if (arg == "--watchdog") {
      joins.WatchdogSeconds = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--memory") {
      tryMemory = value == "1";
    } else if (arg == "--shapes") {
      if (!ParseShapes(value, o.Shapes)) return Usage();
    } else {
      return Usage();
    }
  }
  if (tryFile.empty() && joins.Count == 0) {
    const std::string error = LoadExplained(docs, o.ExplainedRefusals);
    if (!error.empty()) {
      std::fprintf(stderr, "sqldiff_run: %s\n", error.c_str());
      return 2;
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
  if (joins.Count > 0) {
    joins.Seed = o.Seed;
    joins.MaxMismatches = o.MaxMismatches;
    const int mismatches = RunManyJoins(joins, folder.data());
    vex::StopEngine();
    std::filesystem::remove_all(folder.data());
    return mismatches ? 1 : 0;
  }
  std::printf("seed %llu, %d statements per configuration\n",
              static_cast<unsigned long long>(o.Seed), o.Count);
  std::fflush(stdout);
  int mismatches = 0;
  int config = 0;
  Refusals refused;
  for (const char* engine : {"disk", "memory", "temporary"}) {
    const bool memory = std::strcmp(engine, "memory") == 0;
    const bool derived = std::strcmp(engine, "temporary") == 0;
    for (const bool indexes : {false, true}) {
      const std::string sub = std::string(folder.data()) + "/" + std::to_string(++config);
      std::filesystem::create_directory(sub);
      Run run(o, memory, derived, indexes, sub);
      const int m = run.Go();
      std::printf(
          "%s, %s: %d statements, %d compared (%d refused by both), %d mismatches; refused by "
          "the engine alone: %s\n",
          engine, indexes ? "indexes" : "no indexes", o.Count, run.Statements(), run.BothFailed(),
          m, run.Refused().Show().c_str());
      std::fflush(stdout);
      mismatches += m;
      refused.Add(run.Refused());
    }
  }
  vex::StopEngine();
  std::filesystem::remove_all(folder.data());
  std::printf("seed %llu: %d mismatches; refused by the engine alone: %s\n",
              static_cast<unsigned long long>(o.Seed), mismatches, refused.Show().c_str());
  for (const auto& [construct, n] : refused.ByConstruct)
    std::printf("  explained by docs/sql.md: %s x%d\n", construct.c_str(), n);
  return mismatches ? 1 : 0;
}
