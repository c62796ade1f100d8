// The database files the SQL benchmarks measure on, either side: our database
// component on a new file, and SQLite on a new file of its own. Every program
// makes and opens them here, the same way, so that what differs between the
// programs is their tables and statements, never how a file was made, opened
// or given its cache.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchRows.h"
#include "PeerCache.h"
#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"

namespace benchdb {

// Runs Sql on Db; an error of SQLite's raises with its message.
inline void PeerExec(sqlite3* Db, const std::string& Sql) {
  if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(Db));
}

// A prepared statement of Sql on Db, the caller's to finalise.
inline sqlite3_stmt* PeerPrepare(sqlite3* Db, const std::string& Sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(Db, Sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(Db));
  return s;
}

// A new database file File in the scratch folder (what was there removed),
// made with 4 KiB pages in extents of 8, and our database component open on
// it in silent mode, single-user unless MultiUser. The component's name is
// Prefix and a serial number, one per live file; the file goes when this
// does.
class EngineFile {
 public:
  EngineFile(const std::string& File, const std::string& Prefix, int32_t MaxSessions = 50,
             bool MultiUser = false)
      : FPath(benchrows::Scratch() / File) {
    std::filesystem::remove(FPath);
    {
      vex::TVEXLocalSession creator;
      creator.SetDatabaseName(Prefix + "New");
      creator.SetDatabaseFileName(FPath);
      creator.SetPageSize(4096);
      creator.SetPageCountInExtent(8);
      creator.SetMaxSessionCount(MaxSessions);
      creator.CreateDatabase();
    }
    static int32_t serial = 0;
    FName = Prefix + std::to_string(++serial);
    FDatabase = std::make_unique<vex::TVEXDatabase>(nullptr);
    FDatabase->SetDatabaseName(FName);
    FDatabase->SetDatabaseFileName(FPath);
    FDatabase->SetMultiUser(MultiUser);
    FDatabase->SetSilentMode(true);
    FDatabase->Open();
  }
  ~EngineFile() {
    FQueries.clear();
    FDatabase.reset();
    std::filesystem::remove(FPath);
  }
  EngineFile(const EngineFile&) = delete;
  EngineFile& operator=(const EngineFile&) = delete;

  // A query of Text on the database, kept until the file closes.
  vex::TVEXQuery& Query(const std::string& Text) {
    FQueries.push_back(std::make_unique<vex::TVEXQuery>(nullptr));
    vex::TVEXQuery& q = *FQueries.back();
    q.SetDatabaseName(FName);
    q.SQL().SetText(Text);
    return q;
  }
  void Exec(const std::string& Text) { Query(Text).ExecSQL(); }

  vex::TVEXDatabase& Database() { return *FDatabase; }
  // The database component's name, for components made apart.
  const std::string& Name() const { return FName; }

 private:
  std::string FPath;
  std::string FName;
  std::unique_ptr<vex::TVEXDatabase> FDatabase;
  std::vector<std::unique_ptr<vex::TVEXQuery>> FQueries;
};

// SQLite on a new file File in the scratch folder (what was there removed):
// 4 KiB pages, the engine's cache size (PeerCache.h), a rollback journal
// deleted at each commit, synchronous=OFF (our commits do not flush unless
// asked). The file goes when this does.
class PeerFile {
 public:
  explicit PeerFile(const std::string& File) : FPath(benchrows::Scratch() / File) {
    std::filesystem::remove(FPath);
    if (sqlite3_open(FPath.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA page_size=4096");
    bench::GivePeerEngineCache(FDb);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
  }
  ~PeerFile() {
    sqlite3_close(FDb);
    std::filesystem::remove(FPath);
  }
  PeerFile(const PeerFile&) = delete;
  PeerFile& operator=(const PeerFile&) = delete;

  void Exec(const std::string& Sql) { PeerExec(FDb, Sql); }
  // A prepared statement of Sql, the caller's to finalise.
  sqlite3_stmt* Prepare(const std::string& Sql) { return PeerPrepare(FDb, Sql); }
  // Steps S, a statement that gives no row, and resets it.
  void Step(sqlite3_stmt* S) {
    if (sqlite3_step(S) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    sqlite3_reset(S);
  }
  sqlite3* Db() { return FDb; }

 private:
  std::string FPath;
  sqlite3* FDb = nullptr;
};

}  // namespace benchdb
