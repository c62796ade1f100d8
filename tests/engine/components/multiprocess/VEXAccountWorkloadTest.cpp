// Many processes on one multi-user file, as the workstations of a hotel use
// it: writers commit transfers between accounts whose total never changes
// (through SQL, through a table component, and from a connection that walks
// the table with an open cursor meanwhile), insert and delete marker rows so
// record places are freed and taken again, and are killed (SIGKILL) in their
// commits; readers scan in storage and key order and look accounts up, some
// inside transactions. Every row read is judged (worker/AccountRows.h,
// worker/AccountWorker.cpp): whole, committed, never older than a version
// already known; every scan meets each account once, a key-order scan in
// rising order; every look-up answers with the asked account. At the end the
// total is exact and no version of an account was committed twice (a lost
// update). Each kind of fault is counted on its own.
//
// The suite runs half the configurations (fast paths on and off, plain and
// encrypted file, with and without kills: each mode and each file once with
// kills and once without) for kSuiteSeconds each;
// VEX_ACCOUNT_WORKLOAD_SECONDS=<seconds> runs all eight that long each
// (./dev soak). VEX_ACCOUNT_WORKLOAD_WRITERS=<roles> (comma-separated, of
// sql, table and walk) sets the writers: "walk,walk" is the smallest mix
// that lost updates before statements chose their rows under the lock.
// A watchdog ends the workers of a run that overran.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXFastPaths.h"
#include "support/ScratchDir.h"
#include "support/WorkerProcesses.h"
#include "worker/AccountRows.h"

namespace {

using accountrows::Row;
using Workers = testsupport::WorkerProcesses;

constexpr double kSuiteSeconds = 4;
// Kills in a run: about three a second, up to 30.
constexpr int kMostKills = 30;
constexpr const char* kPassword = "vault";

struct Configuration {
  bool FastPaths;
  bool Encrypted;
  bool Kills;
};

std::string NameOf(const Configuration& C) {
  return std::string(C.FastPaths ? "fast paths on" : "fast paths off") +
         (C.Encrypted ? ", encrypted" : ", plain") + (C.Kills ? ", kills" : ", no kills");
}

// The writers' roles: the variable's list, else one of each style and two
// walkers.
std::vector<std::string> WriterRoles() {
  std::vector<std::string> roles;
  if (const char* asked = std::getenv("VEX_ACCOUNT_WORKLOAD_WRITERS")) {
    std::stringstream list(asked);
    for (std::string role; std::getline(list, role, ',');)
      if (role == "sql" || role == "table" || role == "walk") roles.push_back(role);
  }
  if (roles.empty()) roles = {"sql", "table", "walk", "walk"};
  return roles;
}

bool Soak() { return std::getenv("VEX_ACCOUNT_WORKLOAD_SECONDS") != nullptr; }

double SecondsPerRun() {
  const char* asked = std::getenv("VEX_ACCOUNT_WORKLOAD_SECONDS");
  const double seconds = asked != nullptr ? std::atof(asked) : kSuiteSeconds;
  return seconds > 0 ? seconds : kSuiteSeconds;
}

// Sets one variable of the environment the workers inherit, for a scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* Name, const char* Value) : FName(Name) {
    if (const char* was = std::getenv(Name)) FWas = was;
    if (Value != nullptr)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  ~ScopedEnvironment() {
    if (FWas.empty())
      ::unsetenv(FName);
    else
      ::setenv(FName, FWas.c_str(), 1);
  }

 private:
  const char* FName;
  std::string FWas;
};

std::unique_ptr<vex::TVEXDatabase> Bank(vex::TVEXSession& Session, const std::string& File,
                                        bool Encrypted) {
  auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
  database->SetSessionName(Session.SessionName());
  database->SetDatabaseName("Bank");
  database->SetDatabaseFileName(File);
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  database->SetPageSize(4096);
  if (Encrypted) database->SetPassword(kPassword);
  return database;
}

void Exec(vex::TVEXSession& Session, const std::string& Text) {
  vex::TVEXQuery q(nullptr);
  q.SetSessionName(Session.SessionName());
  q.SetDatabaseName("Bank");
  q.SQL().Add(Text);
  q.ExecSQL();
}

void MakeBank(vex::TVEXSession& Session, const std::string& File, bool Encrypted) {
  auto database = Bank(Session, File, Encrypted);
  database->CreateDatabase();
  database->Open();
  Exec(Session,
       "CREATE TABLE acct (id INTEGER, bal INTEGER, ver INTEGER, tx INTEGER, pid INTEGER, "
       "pver INTEGER, ck INTEGER, body VARCHAR(90), PRIMARY KEY (id))");
  vex::TVEXTable table(nullptr);
  table.SetSessionName(Session.SessionName());
  table.SetDatabaseName("Bank");
  table.SetTableName("acct");
  table.Open();
  for (int32_t id = 1; id <= accountrows::kAccounts; ++id) {
    const Row r = accountrows::Make(id, accountrows::kStartBalance, 1, 0, 0, 0);
    table.Append();
    table.FieldByName("id")->SetAsInteger(r.Id);
    table.FieldByName("bal")->SetAsInteger(r.Bal);
    table.FieldByName("ver")->SetAsInteger(r.Ver);
    table.FieldByName("tx")->SetAsInteger(r.Tx);
    table.FieldByName("pid")->SetAsInteger(r.Pid);
    table.FieldByName("pver")->SetAsInteger(r.Pver);
    table.FieldByName("ck")->SetAsInteger(r.Ck);
    table.FieldByName("body")->SetAsString(r.Body);
    table.Post();
  }
  table.Close();
  database->Close();
}

// What the writers' logs say: each transaction's versions, and whether its
// commit returned (else it may or may not have committed: a kill or a
// failing commit cut it).
struct History {
  struct Write {
    int32_t A, VerA, B, VerB;
    bool Committed;
  };
  std::map<int32_t, Write> ByStamp;

  void Read(const std::string& Path) {
    std::ifstream in(Path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      int32_t tx = 0;
      words >> kind >> tx;
      if (kind == "I") {
        Write w{};
        if (words >> w.A >> w.VerA >> w.B >> w.VerB) ByStamp[tx] = w;
      } else if (kind == "C" && ByStamp.count(tx) == 1) {
        ByStamp[tx].Committed = true;
      }
    }
  }
  // Whether the stamp wrote that version of that account in a transaction
  // that committed or may have.
  bool Wrote(int32_t Tx, int32_t Id, int32_t Ver) const {
    const auto it = ByStamp.find(Tx);
    if (it == ByStamp.end()) return false;
    const Write& w = it->second;
    return (w.A == Id && w.VerA == Ver) || (w.B == Id && w.VerB == Ver);
  }
};

struct Tally {
  accountrows::Counts Reads;
  int64_t Uncommitted = 0;  // a row no committed write left
  int64_t LostUpdates = 0;  // a version of an account committed twice
  int64_t Commits = 0;
  int64_t Kills = 0;
  int64_t Total = 0;
  int64_t FinalTorn = 0;
  int64_t FinalMissing = 0;
};

void AddReport(const std::string& Path, const History& H, Tally& T,
               std::set<std::tuple<int32_t, int32_t, int32_t>>& Seen) {
  std::ifstream in(Path);
  accountrows::Counts c;
  if (!(in >> c.Rows >> c.Torn >> c.Older >> c.Skipped >> c.Doubled >> c.LookupOther >>
        c.LookupMissing >> c.Errors >> c.Scans >> c.Lookups))
    return;
  accountrows::Counts& r = T.Reads;
  r.Rows += c.Rows, r.Torn += c.Torn, r.Older += c.Older, r.Skipped += c.Skipped;
  r.Doubled += c.Doubled, r.LookupOther += c.LookupOther, r.LookupMissing += c.LookupMissing;
  r.Errors += c.Errors, r.Scans += c.Scans, r.Lookups += c.Lookups;
  int32_t id = 0, ver = 0, tx = 0;
  while (in >> id >> ver >> tx) {
    Seen.insert({id, ver, tx});
    if (tx == 0 ? ver != 1 : !H.Wrote(tx, id, ver)) ++T.Uncommitted;
  }
}

// Whether the writer's log ends inside a commit: its last line an "I".
bool InCommit(const std::string& Log) {
  std::ifstream in(Log);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return !last.empty() && last[0] == 'I';
}

class AccountWorkload : public ::testing::TestWithParam<Configuration> {
 protected:
  testsupport::ScratchDir Dir;
};

TEST_P(AccountWorkload, NoCommittedChangeIsLostAndEveryReadIsOfACommittedWholeRow) {
  const Configuration& config = GetParam();
  if (!Soak() && config.FastPaths != (config.Encrypted == config.Kills))
    GTEST_SKIP() << "the suite runs the other half; ./dev soak runs all";
  const double seconds = SecondsPerRun();
  const std::string file = Dir / "bank.vdb";
  if (config.Encrypted) Dir.SetFilePassword(kPassword);
  vex::TVEXSession session(nullptr);
  session.SetSessionName("Checker");
  MakeBank(session, file, config.Encrypted);

  ScopedEnvironment paths(vex::kFastPathsVariable, config.FastPaths ? nullptr : "off");
  const std::string password = config.Encrypted ? kPassword : "-";
  const auto watchdog = std::chrono::seconds(static_cast<int>(seconds) + 120);
  int32_t nextWriter = 1;
  std::vector<std::string> logs;
  // One process per slot, so a killed writer's slot takes a new one.
  struct Slot {
    std::string Role;
    std::unique_ptr<Workers> Process;
    std::string Log;
  };
  std::vector<Slot> writers;
  const auto startWriter = [&](Slot& S, double Left) {
    S.Log = Dir / ("writer" + std::to_string(nextWriter) + ".log");
    logs.push_back(S.Log);
    S.Process = std::make_unique<Workers>(ACCOUNT_WORKER);
    S.Process->Start(
        {S.Role, file, password, std::to_string(nextWriter++), std::to_string(Left), S.Log});
  };
  const auto started = std::chrono::steady_clock::now();
  for (const std::string& role : WriterRoles()) {
    writers.push_back(Slot{role, nullptr, {}});
    startWriter(writers.back(), seconds);
  }
  Workers readers(ACCOUNT_WORKER);
  const std::vector<std::string> readerRoles{"storage", "key", "lookup", "key", "lookup"};
  for (size_t r = 0; r < readerRoles.size(); ++r)
    readers.Start({readerRoles[r], file, password, std::to_string(r), std::to_string(seconds),
                   Dir / ("reader" + std::to_string(r))});

  Tally tally;
  if (config.Kills) {
    std::mt19937 random(20261215);
    const int kills = std::min(kMostKills, static_cast<int>(seconds * 3));
    const double every = seconds / (kills + 1);
    for (int kill = 0; kill < kills; ++kill) {
      std::this_thread::sleep_for(std::chrono::duration<double>(every * 0.8));
      const double left =
          seconds -
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (left < 1) break;
      // The kill falls inside a commit where one is seen within a while:
      // between the writer's note of its versions and its note of the end.
      Slot& slot = writers[random() % writers.size()];
      const auto wait =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(every * 0.2);
      while (!InCommit(slot.Log) && std::chrono::steady_clock::now() < wait)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      slot.Process->Kill(0);
      ++tally.Kills;
      startWriter(slot, left);
    }
  }
  for (Slot& slot : writers) {
    const std::vector<int> codes = slot.Process->WaitAll(watchdog);
    EXPECT_EQ(codes.front(), 0) << slot.Role << " writer (-1: killed by the watchdog)";
  }
  const std::vector<int> codes = readers.WaitAll(watchdog);
  for (size_t r = 0; r < codes.size(); ++r)
    EXPECT_EQ(codes[r], 0) << readerRoles[r] << " reader " << r << " (-1: killed)";

  History history;
  for (const std::string& log : logs) history.Read(log);
  // No version of an account written by two transactions that committed, or
  // may have and were seen.
  std::set<std::tuple<int32_t, int32_t, int32_t>> seen;
  for (size_t r = 0; r < readerRoles.size(); ++r)
    AddReport(Dir / ("reader" + std::to_string(r)), history, tally, seen);
  for (const std::string& log : logs) AddReport(log + ".reads", history, tally, seen);

  vex::TVEXSession after(nullptr);
  after.SetSessionName("After");
  auto database = Bank(after, file, config.Encrypted);
  database->Open();
  vex::TVEXTable table(nullptr);
  table.SetSessionName("After");
  table.SetDatabaseName("Bank");
  table.SetTableName("acct");
  table.Open();
  std::set<int32_t> accounts;
  for (table.First(); !table.Eof(); table.Next()) {
    Row r;
    r.Id = table.FieldByName("id")->AsInteger();
    r.Bal = table.FieldByName("bal")->AsInteger();
    r.Ver = table.FieldByName("ver")->AsInteger();
    r.Tx = table.FieldByName("tx")->AsInteger();
    r.Pid = table.FieldByName("pid")->AsInteger();
    r.Pver = table.FieldByName("pver")->AsInteger();
    r.Ck = table.FieldByName("ck")->AsInteger();
    r.Body = table.FieldByName("body")->AsString();
    if (!accountrows::Whole(r)) ++tally.FinalTorn;
    if (r.Id < 1 || r.Id > accountrows::kAccounts) continue;
    accounts.insert(r.Id);
    tally.Total += r.Bal;
    seen.insert({r.Id, r.Ver, r.Tx});
    if (r.Tx == 0 ? r.Ver != 1 : !history.Wrote(r.Tx, r.Id, r.Ver)) ++tally.Uncommitted;
  }
  table.Close();
  database->Close();
  tally.FinalMissing = accountrows::kAccounts - static_cast<int64_t>(accounts.size());

  std::map<std::pair<int32_t, int32_t>, int32_t> writtenBy;
  for (const auto& [tx, w] : history.ByStamp) {
    // A commit cut short counts where it was seen.
    const bool counts =
        w.Committed || seen.count({w.A, w.VerA, tx}) == 1 || seen.count({w.B, w.VerB, tx}) == 1;
    if (!counts) continue;
    tally.Commits += w.Committed ? 1 : 0;
    for (const auto& key : {std::pair{w.A, w.VerA}, std::pair{w.B, w.VerB}})
      if (!writtenBy.emplace(key, tx).second) ++tally.LostUpdates;
  }

  const accountrows::Counts& c = tally.Reads;
  std::printf(
      "account workload (%s), %.0f s: %lld rows judged (%lld scans, %lld look-ups), %lld "
      "commits, %lld kills; lost updates %lld, total %lld of %lld; skipped %lld, met twice or "
      "out of order %lld, look-ups with another row %lld, look-ups not found %lld; torn %lld "
      "(final %lld), older %lld, uncommitted %lld, accounts missing %lld; read errors %lld\n",
      NameOf(config).c_str(), seconds, static_cast<long long>(c.Rows),
      static_cast<long long>(c.Scans), static_cast<long long>(c.Lookups),
      static_cast<long long>(tally.Commits), static_cast<long long>(tally.Kills),
      static_cast<long long>(tally.LostUpdates), static_cast<long long>(tally.Total),
      static_cast<long long>(accountrows::kTotal), static_cast<long long>(c.Skipped),
      static_cast<long long>(c.Doubled), static_cast<long long>(c.LookupOther),
      static_cast<long long>(c.LookupMissing), static_cast<long long>(c.Torn),
      static_cast<long long>(tally.FinalTorn), static_cast<long long>(c.Older),
      static_cast<long long>(tally.Uncommitted), static_cast<long long>(tally.FinalMissing),
      static_cast<long long>(c.Errors));
  std::fflush(stdout);

  EXPECT_GT(tally.Commits, 0);
  EXPECT_GT(c.Scans, 0);
  EXPECT_GT(c.Lookups, 0);
  EXPECT_EQ(tally.LostUpdates, 0);
  EXPECT_EQ(tally.Total, accountrows::kTotal);
  EXPECT_EQ(c.Torn + tally.FinalTorn, 0);
  EXPECT_EQ(c.Older, 0);
  EXPECT_EQ(tally.Uncommitted, 0);
  EXPECT_EQ(tally.FinalMissing, 0);
  EXPECT_EQ(c.Skipped, 0);
  EXPECT_EQ(c.Doubled, 0);
  EXPECT_EQ(c.LookupOther, 0);
  EXPECT_EQ(c.LookupMissing, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, AccountWorkload,
    ::testing::Values(Configuration{true, false, false}, Configuration{true, false, true},
                      Configuration{true, true, false}, Configuration{true, true, true},
                      Configuration{false, false, false}, Configuration{false, false, true},
                      Configuration{false, true, false}, Configuration{false, true, true}),
    [](const ::testing::TestParamInfo<Configuration>& Info) {
      const Configuration& c = Info.param;
      return std::string(c.FastPaths ? "FastPaths" : "PlainPaths") +
             (c.Encrypted ? "Encrypted" : "Plain") + (c.Kills ? "Killed" : "Unkilled");
    });

}  // namespace
