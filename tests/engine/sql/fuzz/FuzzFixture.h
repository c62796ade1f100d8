// What both SQL fuzz targets share: the engine started once, a working folder
// of their own (statements may name database files), and a small fixture of
// two tables in the in-memory database, made afresh for every input so that
// what one input changes cannot steer the next. A disk database beside it
// holds the same two tables and one with MEMO and BLOB columns, made afresh
// for the inputs that use it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "foundation/VEXStartup.h"
#include "rtl/Lists.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprSubquery.h"

namespace sqlfuzz {

// The disk database's name for the statements.
inline constexpr const char* kDiskDatabase = "FUZZDISK";

// The plans a statement's correlated subqueries may take, per input: a
// chain of them takes plans exponential in its depth, and the engine's
// bound (4,096) costs seconds an input under the sanitizers; a bound of 256
// still plans chains five deep.
inline void BoundPlans() { vex::TVEXExprNodeSubquery::SetPlanBudget(256); }

inline void StartOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  std::string folder = (std::filesystem::temp_directory_path() / "valmorafuzzXXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0) abort();
  // Each run made a folder of its own and left it behind, and the fuzzers'
  // databases can grow large: a run goes with its folder. The database
  // files may still be open at exit; on Linux their room goes as they close.
  static std::string made;
  made = folder;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
}

// The disk database component, its file made on first use.
inline vex::TVEXDatabase& DiskDatabase() {
  // Never destroyed: the process ends without taking it down before the
  // engine's own objects.
  static vex::TVEXDatabase* const database = [] {
    auto* made = new vex::TVEXDatabase(nullptr);
    made->SetDatabaseName(kDiskDatabase);
    made->SetDatabaseFileName((std::filesystem::current_path() / "fuzzdisk.vex").string());
    made->SetSilentMode(true);
    made->SetPageSize(1024);
    made->CreateDatabase();
    return made;
  }();
  return *database;
}

// Room (ID, NAME, K) and Kind (K, TITLE) in the in-memory database, every
// other table there dropped, and no transaction open.
inline void DropAllTables(const char* DatabaseName) {
  rtl::TStringList names;
  vex::GetDefaultSession().GetTableNames(DatabaseName, names);
  for (int32_t i = 0; i < names.Count(); ++i) {
    vex::TVEXTable t(nullptr);
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(names[i]);
    t.DeleteTable();
  }
}

inline void ResetFixture() {
  // The default session keeps the database component it made for "MEMORY",
  // and with it a transaction an input started; dropping the idle component
  // closes it, which rolls the transaction back.
  vex::GetDefaultSession().DropConnections();
  DropAllTables("MEMORY");
  struct Column {
    const char* Name;
    vex::TVEXAdvancedFieldType Type;
    int32_t Size;
  };
  auto make = [](const char* Name, std::initializer_list<Column> Columns,
                 std::initializer_list<std::initializer_list<const char*>> Rows) {
    vex::TVEXTable t(nullptr);
    t.SetDatabaseName("MEMORY");
    t.SetTableName(Name);
    for (const Column& c : Columns) t.AdvFieldDefs().Add(c.Name, c.Type, c.Size, false);
    t.CreateTable();
    t.Open();
    for (const auto& row : Rows) {
      t.Append();
      int32_t i = 0;
      for (const char* v : row) {
        if (v != nullptr) t.Fields()[i]->SetAsString(v);
        ++i;
      }
      t.Post();
    }
  };
  make("Room",
       {{"ID", vex::aftInteger, 0}, {"NAME", vex::aftString, 10}, {"K", vex::aftInteger, 0}},
       {{"3", "c", "1"}, {"1", "a", "2"}, {"2", "b", "1"}, {"4", "B", nullptr}});
  make("Kind", {{"K", vex::aftInteger, 0}, {"TITLE", vex::aftString, 10}},
       {{"1", "single"}, {"2", "double"}, {"3", "suite"}});
}

// Room and Kind as in memory, and Note (ID, TXT MEMO, DATA BLOB, K) whose
// first column is the MEMO, in the disk database, every other table there
// dropped. Call after ResetFixture.
inline void ResetDiskFixture() {
  vex::TVEXDatabase& database = DiskDatabase();
  database.Close();
  // Made once by statements; later a copy of that file puts it back, which
  // costs a fraction of dropping and making the tables again.
  const std::filesystem::path file = database.DatabaseFileName();
  const std::filesystem::path pristine = file.string() + ".pristine";
  if (std::filesystem::exists(pristine)) {
    // libFuzzer's timeout alarm may interrupt the copy's system calls: an
    // interrupted copy is made again.
    for (;;) {
      std::error_code error;
      std::filesystem::copy_file(pristine, file, std::filesystem::copy_options::overwrite_existing,
                                 error);
      if (!error) return;
      if (error != std::errc::interrupted)
        throw std::filesystem::filesystem_error("cannot copy the pristine file", pristine, file,
                                                error);
    }
  }
  DropAllTables(kDiskDatabase);
  for (const char* text :
       {"CREATE TABLE Room (ID INTEGER, NAME VARCHAR(10), K INTEGER)",
        "INSERT INTO Room (ID, NAME, K) VALUES (3, 'c', 1), (1, 'a', 2), (2, 'b', 1), (4, 'B', "
        "NULL)",
        "CREATE TABLE Kind (K INTEGER, TITLE VARCHAR(10))",
        "INSERT INTO Kind (K, TITLE) VALUES (1, 'single'), (2, 'double'), (3, 'suite')",
        "CREATE TABLE Note (TXT MEMO, ID INTEGER, DATA BLOB BLOBCOMPRESSIONALGORITHM ZLIB "
        "BLOBCOMPRESSIONMODE 3, K "
        "INTEGER)",
        "INSERT INTO Note (TXT, ID, DATA, K) VALUES ('first note', 1, 'abc', 1), "
        "(NULL, 2, NULL, 2), ('', 3, 'x', NULL), ('a longer note on the suite', 4, 'yz', 3)"}) {
    vex::TVEXQuery query(nullptr);
    query.SetDatabaseName(kDiskDatabase);
    query.SQL().SetText(text);
    query.ExecSQL();
  }
  vex::GetDefaultSession().DropConnections();
  database.Close();
  std::filesystem::copy_file(file, pristine);
}

}  // namespace sqlfuzz
