// One process of the account workload (AccountRows.h): a writer that commits
// transfers or a reader that judges every row it reads, for some seconds, on
// a multi-user database file.
//
//   account_worker <role> <database file> <password or -> <number> <seconds> <report>
//
// Writers (number: the writer's own, which makes its stamps):
//   sql    a transfer per transaction through SQL: SELECT both rows, then
//          UPDATE ... WHERE id = :id AND ver = :ver for each, which must change
//          one row, else the transaction is rolled back;
//   table  the same through a table component: FindKey, Edit, Post;
//   walk   walks the table in key order with a table component and, every 64
//          steps, its cursor left where it stands, commits an SQL transfer
//          through the same database component; it judges what it walks.
// Every second transaction also inserts a marker row and deletes the
// writer's previous one. A writer notes "I stamp a va b vb" (the versions it
// gives) before its commit and "C stamp" when the commit returned, flushed at
// once, so a writer killed in its commit leaves an "I" line without a "C".
//
// Readers (number: the seed; odd numbers read inside transactions too):
//   storage  scans in storage order: every account once;
//   key      scans in key order: every account once, keys rising;
//   lookup   looks accounts up with FindKey and Locate and reads the current
//            record (after a Refresh too): the asked account, found.
// A reader's report is the counts of AccountRows.h on one line, then every
// (id, ver, stamp) it read, one per line; the checker finds each among the
// committed writes.
//
// Or makes a new file of 4 KB pages with the accounts (number and seconds
// are not used), for a run of workers started by hand:
//
//   account_worker create <database file> <password or -> 0 0 -
//
// Exit code 0 after the run, 1 on a fault of the worker itself, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "AccountRows.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineError.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXStartup.h"
#include "rtl/Variant.h"
#include "sql/expression/VEXExpression.h"

namespace {

using accountrows::Row;

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Row Read(db::TDataSet& Data) {
  Row r;
  r.Id = Data.FieldByName("id")->AsInteger();
  r.Bal = Data.FieldByName("bal")->AsInteger();
  r.Ver = Data.FieldByName("ver")->AsInteger();
  r.Tx = Data.FieldByName("tx")->AsInteger();
  r.Pid = Data.FieldByName("pid")->AsInteger();
  r.Pver = Data.FieldByName("pver")->AsInteger();
  r.Ck = Data.FieldByName("ck")->AsInteger();
  r.Body = Data.FieldByName("body")->AsString();
  return r;
}

void Store(db::TDataSet& Data, const Row& R) {
  Data.FieldByName("bal")->SetAsInteger(R.Bal);
  Data.FieldByName("ver")->SetAsInteger(R.Ver);
  Data.FieldByName("tx")->SetAsInteger(R.Tx);
  Data.FieldByName("pid")->SetAsInteger(R.Pid);
  Data.FieldByName("pver")->SetAsInteger(R.Pver);
  Data.FieldByName("ck")->SetAsInteger(R.Ck);
  Data.FieldByName("body")->SetAsString(R.Body);
}

// Judges rows as they are read (AccountRows.h): whole, never older than a
// version this process already knew committed (its own read of the row, or
// a partner row's word for it); notes what it read for the checker.
class Judge {
 public:
  accountrows::Counts Counts;

  void Note(const Row& R) {
    ++Counts.Rows;
    if (!accountrows::Whole(R)) {
      ++Counts.Torn;
      return;
    }
    if (R.Id < 1 || R.Id > accountrows::kAccounts) return;
    int32_t& known = FKnown[R.Id];
    if (R.Ver < known) ++Counts.Older;
    if (R.Ver > known) known = R.Ver;
    if (R.Pid >= 1 && R.Pid <= accountrows::kAccounts && FKnown[R.Pid] < R.Pver)
      FKnown[R.Pid] = R.Pver;
    FSeen.insert({R.Id, R.Ver, R.Tx});
  }

  // A whole scan: each account once; in key order, keys rising.
  void Scan(const std::vector<int32_t>& Ids, bool KeyOrder) {
    ++Counts.Scans;
    std::vector<int32_t> met(accountrows::kAccounts + 1, 0);
    int32_t last = 0;
    for (int32_t id : Ids) {
      if (KeyOrder && id <= last) ++Counts.Doubled;
      last = id;
      if (id >= 1 && id <= accountrows::kAccounts && ++met[static_cast<size_t>(id)] == 2 &&
          !KeyOrder)
        ++Counts.Doubled;
    }
    for (int32_t id = 1; id <= accountrows::kAccounts; ++id)
      if (met[static_cast<size_t>(id)] == 0) ++Counts.Skipped;
  }

  void Write(const std::string& Path) const {
    FILE* out = std::fopen(Path.c_str(), "w");
    if (out == nullptr) return;
    const accountrows::Counts& c = Counts;
    std::fprintf(out, "%lld %lld %lld %lld %lld %lld %lld %lld %lld %lld\n",
                 static_cast<long long>(c.Rows), static_cast<long long>(c.Torn),
                 static_cast<long long>(c.Older), static_cast<long long>(c.Skipped),
                 static_cast<long long>(c.Doubled), static_cast<long long>(c.LookupOther),
                 static_cast<long long>(c.LookupMissing), static_cast<long long>(c.Errors),
                 static_cast<long long>(c.Scans), static_cast<long long>(c.Lookups));
    for (const auto& [id, ver, tx] : FSeen) std::fprintf(out, "%d %d %d\n", id, ver, tx);
    std::fclose(out);
  }

 private:
  std::map<int32_t, int32_t> FKnown;
  std::set<std::tuple<int32_t, int32_t, int32_t>> FSeen;
};

// A failure a busy file may give: another connection held a lock too long,
// changed or locked the row, or a kill left a journal being played back.
void ReportError(const std::exception& E, int& Shown) {
  if (Shown < 5) {
    std::fprintf(stderr, "account_worker %d: %s\n", static_cast<int>(::getpid()), E.what());
    ++Shown;
  }
}

class Writer {
 public:
  Writer(vex::TVEXDatabase& Db, int32_t Number, const std::string& Log)
      : FDb(Db), FNumber(Number), FRandom(static_cast<uint32_t>(Number) * 7919U + 1U) {
    FLog = std::fopen(Log.c_str(), "w");
    FSelect.SetDatabaseName("Bank");
    FSelect.SQL().Add("SELECT bal, ver FROM acct WHERE id = :id");
    FUpdate.SetDatabaseName("Bank");
    FUpdate.SQL().Add(
        "UPDATE acct SET bal = :bal, ver = :nver, tx = :tx, pid = :pid, pver = :pver, ck = :ck, "
        "body = :body WHERE id = :id AND ver = :ver");
    FInsert.SetDatabaseName("Bank");
    FInsert.SQL().Add(
        "INSERT INTO acct (id, bal, ver, tx, pid, pver, ck, body) VALUES (:id, 0, 1, :tx, 0, 0, "
        ":ck, :body)");
    FDelete.SetDatabaseName("Bank");
    FDelete.SQL().Add("DELETE FROM acct WHERE id = :id");
  }
  ~Writer() {
    if (FLog != nullptr) std::fclose(FLog);
  }

  // One transfer in a transaction of its own, through SQL or through Table
  // (FindKey, Edit, Post). False when it was rolled back.
  bool Transfer(vex::TVEXTable* Table) {
    if (FCount + 1 >= accountrows::kStampsPerWriter) {
      // Its stamps would be the next writer's: the run would judge wrongly.
      std::fprintf(stderr, "account_worker: writer %d ran out of stamps\n", FNumber);
      std::exit(3);
    }
    std::uniform_int_distribution<int32_t> account(1, accountrows::kAccounts);
    const int32_t a = account(FRandom);
    int32_t b = account(FRandom);
    while (b == a) b = account(FRandom);
    const int32_t amount = static_cast<int32_t>(FRandom() % 50) + 1;
    const int32_t tx = accountrows::Stamp(FNumber, ++FCount);
    const bool marker = FCount % 2 == 0;
    FDb.StartTransaction();
    try {
      const bool done = Table != nullptr ? ByTable(*Table, a, b, amount, tx, marker)
                                         : BySql(a, b, amount, tx, marker);
      if (!done) {
        FDb.Rollback();
        return false;
      }
      std::fprintf(FLog, "I %d %d %d %d %d\n", tx, a, FNewA, b, FNewB);
      std::fflush(FLog);
      FDb.Commit();
      std::fprintf(FLog, "C %d\n", tx);
      std::fflush(FLog);
      if (marker) {
        FPreviousMarker = FMarker;
        FMarker = 0;
      }
      return true;
    } catch (const std::exception& e) {
      ReportError(e, FShown);
      if (Table != nullptr && (Table->State() == db::dsEdit || Table->State() == db::dsInsert)) {
        try {
          Table->Cancel();
        } catch (const std::exception&) {
        }
      }
      try {
        if (FDb.InTransaction()) FDb.Rollback();
      } catch (const std::exception& r) {
        ReportError(r, FShown);
      }
      FMarker = 0;
      return false;
    }
  }

 private:
  bool BySql(int32_t A, int32_t B, int32_t Amount, int32_t Tx, bool Marker) {
    const auto select = [&](int32_t Id, int32_t& Bal, int32_t& Ver) {
      FSelect.Close();
      FSelect.ParamByName("id")->SetAsInteger(Id);
      FSelect.Open();
      const bool found = !FSelect.Eof();
      if (found) {
        Bal = FSelect.FieldByName("bal")->AsInteger();
        Ver = FSelect.FieldByName("ver")->AsInteger();
      }
      FSelect.Close();
      return found;
    };
    int32_t balA = 0, verA = 0, balB = 0, verB = 0;
    if (!select(A, balA, verA) || !select(B, balB, verB)) return false;
    FNewA = verA + 1;
    FNewB = verB + 1;
    const auto update = [&](const Row& R, int32_t Ver) {
      FUpdate.ParamByName("bal")->SetAsInteger(R.Bal);
      FUpdate.ParamByName("nver")->SetAsInteger(R.Ver);
      FUpdate.ParamByName("tx")->SetAsInteger(R.Tx);
      FUpdate.ParamByName("pid")->SetAsInteger(R.Pid);
      FUpdate.ParamByName("pver")->SetAsInteger(R.Pver);
      FUpdate.ParamByName("ck")->SetAsInteger(R.Ck);
      FUpdate.ParamByName("body")->SetAsString(R.Body);
      FUpdate.ParamByName("id")->SetAsInteger(R.Id);
      FUpdate.ParamByName("ver")->SetAsInteger(Ver);
      FUpdate.ExecSQL();
      return FUpdate.RowsAffected() == 1;
    };
    if (!update(accountrows::Make(A, balA - Amount, FNewA, Tx, B, FNewB), verA)) return false;
    if (!update(accountrows::Make(B, balB + Amount, FNewB, Tx, A, FNewA), verB)) return false;
    if (Marker) {
      const Row m = accountrows::Make(accountrows::kFirstMarker + Tx, 0, 1, Tx, 0, 0);
      FInsert.ParamByName("id")->SetAsInteger(m.Id);
      FInsert.ParamByName("tx")->SetAsInteger(Tx);
      FInsert.ParamByName("ck")->SetAsInteger(m.Ck);
      FInsert.ParamByName("body")->SetAsString(m.Body);
      FInsert.ExecSQL();
      FMarker = m.Id;
      if (FPreviousMarker != 0) {
        FDelete.ParamByName("id")->SetAsInteger(FPreviousMarker);
        FDelete.ExecSQL();
      }
    }
    return true;
  }

  bool ByTable(vex::TVEXTable& T, int32_t A, int32_t B, int32_t Amount, int32_t Tx, bool Marker) {
    if (!T.FindKey({rtl::Variant(A)})) return false;
    const Row a = Read(T);
    if (!T.FindKey({rtl::Variant(B)})) return false;
    const Row b = Read(T);
    FNewA = a.Ver + 1;
    FNewB = b.Ver + 1;
    // The edit reads the row again under its lock: a version other than the
    // one the transfer was made from ends it.
    const auto change = [&](const Row& Was, const Row& Now) {
      if (!T.FindKey({rtl::Variant(Was.Id)})) return false;
      T.Edit();
      if (T.FieldByName("ver")->AsInteger() != Was.Ver) {
        T.Cancel();
        return false;
      }
      Store(T, Now);
      T.Post();
      return true;
    };
    if (!change(a, accountrows::Make(A, a.Bal - Amount, FNewA, Tx, B, FNewB))) return false;
    if (!change(b, accountrows::Make(B, b.Bal + Amount, FNewB, Tx, A, FNewA))) return false;
    if (Marker) {
      const Row m = accountrows::Make(accountrows::kFirstMarker + Tx, 0, 1, Tx, 0, 0);
      T.Append();
      T.FieldByName("id")->SetAsInteger(m.Id);
      Store(T, m);
      T.Post();
      FMarker = m.Id;
      if (FPreviousMarker != 0 && T.FindKey({rtl::Variant(FPreviousMarker)})) T.Delete();
    }
    return true;
  }

  vex::TVEXDatabase& FDb;
  int32_t FNumber;
  std::mt19937 FRandom;
  FILE* FLog = nullptr;
  int32_t FCount = 0;
  int32_t FNewA = 0;
  int32_t FNewB = 0;
  int32_t FMarker = 0;
  int32_t FPreviousMarker = 0;
  int FShown = 0;
  vex::TVEXQuery FSelect{nullptr};
  vex::TVEXQuery FUpdate{nullptr};
  vex::TVEXQuery FInsert{nullptr};
  vex::TVEXQuery FDelete{nullptr};
};

std::unique_ptr<vex::TVEXTable> OpenAcct(bool KeyOrder) {
  auto table = std::make_unique<vex::TVEXTable>(nullptr);
  table->SetDatabaseName("Bank");
  table->SetTableName("acct");
  if (KeyOrder) table->SetIndexFieldNames("id");
  table->Open();
  return table;
}

int RunWriter(const std::string& Role, vex::TVEXDatabase& Db, int32_t Number, double Until,
              const std::string& Report) {
  Writer writer(Db, Number, Report);
  if (Role == "sql") {
    while (Now() < Until) writer.Transfer(nullptr);
    return 0;
  }
  auto table = OpenAcct(true);
  if (Role == "table") {
    while (Now() < Until) writer.Transfer(table.get());
    return 0;
  }
  // walk: the table's cursor stays where it stands while the transfer runs.
  Judge judge;
  int shown = 0;
  std::vector<int32_t> ids;
  int steps = 0;
  table->First();
  while (Now() < Until) {
    try {
      if (table->Eof()) {
        judge.Scan(ids, true);
        ids.clear();
        table->First();
        continue;
      }
      const Row r = Read(*table);
      judge.Note(r);
      ids.push_back(r.Id);
      if (++steps % 64 == 0) writer.Transfer(nullptr);
      table->Next();
    } catch (const std::exception& e) {
      ++judge.Counts.Errors;
      ReportError(e, shown);
      ids.clear();
      table->First();
    }
  }
  judge.Write(Report + ".reads");
  return 0;
}

int RunReader(const std::string& Role, vex::TVEXDatabase& Db, int32_t Seed, double Until,
              const std::string& Report) {
  Judge judge;
  int shown = 0;
  std::mt19937 random(static_cast<uint32_t>(Seed) * 104729U + 3U);
  auto table = OpenAcct(Role != "storage");
  for (int pass = 0; Now() < Until; ++pass) {
    const bool inTransaction = Seed % 2 == 1 && pass % 2 == 1;
    try {
      if (inTransaction) Db.StartTransaction();
      if (Role == "lookup") {
        for (int i = 0; i < 50; ++i) {
          const int32_t id = static_cast<int32_t>(random() % accountrows::kAccounts) + 1;
          const bool byKey = (i + pass) % 2 == 0;
          const bool found = byKey ? table->FindKey({rtl::Variant(id)})
                                   : table->Locate("id", rtl::Variant(id), {});
          ++judge.Counts.Lookups;
          if (!found) {
            ++judge.Counts.LookupMissing;
            continue;
          }
          Row r = Read(*table);
          judge.Note(r);
          if (r.Id != id) ++judge.Counts.LookupOther;
          // The current record read again.
          table->Refresh();
          r = Read(*table);
          judge.Note(r);
          if (r.Id != id) ++judge.Counts.LookupOther;
        }
      } else {
        std::vector<int32_t> ids;
        for (table->First(); !table->Eof(); table->Next()) {
          const Row r = Read(*table);
          judge.Note(r);
          ids.push_back(r.Id);
        }
        judge.Scan(ids, Role == "key");
      }
      if (inTransaction) Db.Commit();
    } catch (const std::exception& e) {
      ++judge.Counts.Errors;
      ReportError(e, shown);
      try {
        if (Db.InTransaction()) Db.Rollback();
      } catch (const std::exception&) {
      }
    }
  }
  judge.Write(Report);
  return 0;
}

void Create() {
  vex::TVEXQuery make(nullptr);
  make.SetDatabaseName("Bank");
  make.SQL().Add(
      "CREATE TABLE acct (id INTEGER, bal INTEGER, ver INTEGER, tx INTEGER, pid INTEGER, "
      "pver INTEGER, ck INTEGER, body VARCHAR(90), PRIMARY KEY (id))");
  make.ExecSQL();
  auto table = std::make_unique<vex::TVEXTable>(nullptr);
  table->SetDatabaseName("Bank");
  table->SetTableName("acct");
  table->Open();
  for (int32_t id = 1; id <= accountrows::kAccounts; ++id) {
    const Row r = accountrows::Make(id, accountrows::kStartBalance, 1, 0, 0, 0);
    table->Append();
    table->FieldByName("id")->SetAsInteger(r.Id);
    Store(*table, r);
    table->Post();
  }
}

int Run(const std::string& Role, const std::string& Path, const std::string& Password,
        int32_t Number, double Seconds, const std::string& Report) {
  vex::TVEXSession& session = vex::GetDefaultSession();
  auto* database = new vex::TVEXDatabase(&session);
  database->SetDatabaseName("Bank");
  database->SetDatabaseFileName(Path);
  database->SetMultiUser(true);
  database->SetSilentMode(true);
  database->SetPageSize(4096);
  if (Password != "-") database->SetPassword(Password);
  if (Role == "create") {
    database->CreateDatabase();
    database->Open();
    Create();
    return 0;
  }
  database->Open();
  const double until = Now() + Seconds;
  if (Role == "sql" || Role == "table" || Role == "walk")
    return RunWriter(Role, *database, Number, until, Report);
  if (Role == "storage" || Role == "key" || Role == "lookup")
    return RunReader(Role, *database, Number, until, Report);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int code = 1;
  try {
    code = Run(argv[1], argv[2], argv[3], std::atoi(argv[4]), std::atof(argv[5]), argv[6]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "account_worker failed: %s\n", e.what());
  }
  vex::StopEngine();
  return code;
}
