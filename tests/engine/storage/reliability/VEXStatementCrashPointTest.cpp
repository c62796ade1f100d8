// Statements of the shapes users run, each stopped at its writes, syncs and
// cuts in turn, as a process that dies there (a forked child whose k-th
// write ends it, until the statement gets through) and as a write that
// fails from then on (the process goes on, the statement raises). The
// shapes reach what the row-level crash points leave out: table and index
// statements over tables of many pages, encrypted files, compressed BLOBs
// that change length, pages freed and taken again, rows saved from a memory
// table. After each stop a fresh connection opens the file, which plays
// back any journal left hot: it finds the database of before or of after,
// every table and index whole (each index walks the rows the table holds),
// and the file checker passes the file. The suite stops at the first and
// last writes of each statement and at a spread of those between;
// VEX_STATEMENT_CRASH_POINTS=all stops at every one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrashPointStatements.h"
#include "VEXFileCheck.h"
#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "os/FileFaults.h"
#include "rtl/Lists.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/ScratchDir.h"
#include "worker/SharedFileState.h"

namespace {

using crashstatements::Concat;
using crashstatements::Inserts;

constexpr int kStopped = 77;
constexpr int kDone = 0;
constexpr int kRaised = 3;

struct Shape {
  const char* Name;
  const char* Password;  // "" for a plain file
  // The statements that make the file of before.
  std::vector<std::string> Setup;
  // Run before the fault is armed in the process that changes the file;
  // what they make is not in the file (memory tables).
  std::vector<std::string> Prelude;
  // The change: one statement, or START TRANSACTION ... COMMIT.
  std::vector<std::string> Change;
  // The change rebuilds table T: it gives T a name of its own (OLD_T_ and
  // a GUID), makes the new T, copies the rows and deletes the old table,
  // each step a commit of its own. Stopped between them, or with its
  // writes failing from some step on (the old name cannot be written back
  // then), the file keeps the old table whole under that name (and
  // whatever of the new T was made).
  bool Rebuild = false;
};

// A database as a user sees it: every table's indexes and rows.
struct TableState {
  std::vector<std::string> Indexes;
  std::vector<std::string> Rows;  // sorted
  bool operator==(const TableState&) const = default;
};
using DatabaseState = std::map<std::string, TableState>;

std::string Describe(const DatabaseState& State) {
  std::string text;
  for (const auto& [name, table] : State) {
    text += name + " (" + std::to_string(table.Rows.size()) + " rows; indexes";
    for (const std::string& index : table.Indexes) text += " " + index;
    text += ")\n";
  }
  return text;
}

class StatementCrashPoint : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    if (*GetParam().Password != '\0') Dir.SetFilePassword(GetParam().Password);
  }
  void TearDown() override { os::faults::DisarmWriteFault(); }

  std::string File() const { return Dir / "hotel.vex"; }

  std::unique_ptr<vex::TVEXDatabase> NewDatabase() {
    auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
    database->SetDatabaseName("DB" + std::to_string(++FDatabases));
    database->SetDatabaseFileName(File());
    database->SetPassword(GetParam().Password);
    database->SetSilentMode(true);
    return database;
  }

  // The rows of the open table in its current order, every field read.
  static std::vector<std::string> Rows(vex::TVEXTable& Table) {
    std::vector<std::string> rows;
    for (Table.First(); !Table.Eof(); Table.Next()) {
      std::string row;
      for (int32_t i = 0; i < Table.FieldCount(); ++i) row += Table.Fields()[i]->AsString() + "|";
      rows.push_back(row);
    }
    return rows;
  }

  // What a connection finds: every table walked in its physical order and
  // through each index, which must give the same rows.
  static DatabaseState Read(vex::TVEXDatabase& Database) {
    DatabaseState state;
    rtl::TStringList names;
    Database.GetTablesList(names);
    for (int32_t t = 0; t < names.Count(); ++t) {
      vex::TVEXTable table(nullptr);
      table.SetDatabaseName(Database.DatabaseName());
      table.SetTableName(names[t]);
      table.SetReadOnly(true);
      table.Open();
      TableState& found = state[names[t]];
      found.Rows = Rows(table);
      std::sort(found.Rows.begin(), found.Rows.end());
      for (int32_t i = 0; i < table.AdvIndexDefs().Count(); ++i)
        found.Indexes.push_back(table.AdvIndexDefs().GetDef(i)->Name);
      for (const std::string& index : found.Indexes) {
        table.SetIndexName(index);
        std::vector<std::string> rows = Rows(table);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, found.Rows) << names[t] << " through index " << index;
      }
      table.Close();
    }
    return state;
  }

  DatabaseState Reopened() {
    auto database = NewDatabase();
    database->Open();
    DatabaseState state = Read(*database);
    database->Close();
    return state;
  }

  // Runs the change on an open connection with the fault armed at its k-th
  // write (syncs and cuts counted); answers whether it got through. A change
  // that raises leaves no transaction open.
  static bool Change(vex::TVEXDatabase& Database, const Shape& S, uint64_t K,
                     os::faults::WriteFault Fault, std::string* Why = nullptr) {
    sharedfile::Run(Database, S.Prelude);
    os::faults::ArmWriteFault(K, Fault, kStopped, true);
    try {
      sharedfile::Run(Database, S.Change);
    } catch (const std::exception& e) {
      os::faults::DisarmWriteFault();
      if (Why != nullptr) *Why = e.what();
      if (Database.InTransaction()) {
        try {
          Database.Rollback();
        } catch (const std::exception&) {
          // Out of the transaction all the same; a hot journal waits.
        }
      }
      return false;
    }
    os::faults::DisarmWriteFault();
    return true;
  }

  // The change in a child that dies at its k-th write; answers its exit code.
  int ChangeInChild(uint64_t K) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = kRaised;
      std::string why;
      try {
        auto database = NewDatabase();
        database->Open();
        if (Change(*database, GetParam(), K, os::faults::WriteFault::ExitProcess, &why))
          code = kDone;
      } catch (const std::exception& e) {
        why = e.what();
      } catch (...) {
        why = "an exception of another kind";
      }
      // A change that raises before its k-th write fails the parent's check
      // of the exit code; this says why.
      if (code == kRaised) std::fprintf(stderr, "the change raised: %s\n", why.c_str());
      // Whatever else the process would write is left out, as after a crash
      // right after the statement.
      ::_exit(code);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Restore() {
    std::filesystem::copy_file(Dir / "pristine.vex", File(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(vex::TVEXRollbackJournal::FileNameFor(File()));
  }

  // A rebuild stopped between its commits: T of before whole under its
  // name of the rebuild, every other table of before as it was.
  static bool OldTableKept(const DatabaseState& Found, const DatabaseState& Before) {
    DatabaseState rest = Found;
    rest.erase("T");
    const auto old = std::find_if(rest.begin(), rest.end(), [](const auto& table) {
      return table.first.rfind("OLD_T_", 0) == 0;
    });
    if (old == rest.end() || old->second != Before.at("T")) return false;
    rest.erase(old);
    DatabaseState others = Before;
    others.erase("T");
    return rest == others;
  }

  // After a stop: the file holds Expected (or, with Either, one of the two),
  // no journal is left hot and the checker passes the file; a change that
  // got through leaks no page.
  void ExpectFile(const DatabaseState& Before, const DatabaseState& After, bool Done, bool Either) {
    const DatabaseState found = Reopened();
    if (Done) {
      EXPECT_TRUE(found == After) << "found\n"
                                  << Describe(found) << "expected\n"
                                  << Describe(After);
    } else {
      EXPECT_TRUE(found == Before || (Either && found == After) ||
                  (GetParam().Rebuild && OldTableKept(found, Before)))
          << "found\n"
          << Describe(found) << "before\n"
          << Describe(Before) << "after\n"
          << Describe(After);
    }
    EXPECT_FALSE(vex::TVEXRollbackJournal::MayBeHot(File())) << "the open played it back";
    const vex::TVEXFileCheckReport check = vex::CheckDatabaseFile(File(), GetParam().Password);
    EXPECT_TRUE(check.Sound() && (!Done || check.LeakedPages.empty()))
        << vex::FormatFileCheckReport(File(), check);
  }

  testsupport::ScratchDir Dir;

 private:
  int FDatabases = 0;
};

// The writes stopped at: the first and the last kEnds of the change (its
// journal, markers, headers, syncs and cuts lie there), and kMiddle spread
// over the pages between; with VEX_STATEMENT_CRASH_POINTS=all, every one.
constexpr uint64_t kEnds = 8;
constexpr uint64_t kMiddle = 16;

bool Stopped(uint64_t K, uint64_t Writes) {
  static const bool all = [] {
    const char* asked = std::getenv("VEX_STATEMENT_CRASH_POINTS");
    return asked != nullptr && std::string(asked) == "all";
  }();
  if (all || K <= kEnds || K + kEnds > Writes) return true;
  return (K - kEnds) % std::max<uint64_t>(1, (Writes - 2 * kEnds) / kMiddle) == 0;
}

TEST_P(StatementCrashPoint, EveryStopLeavesTheDatabaseOfBeforeOrAfterWhole) {
  const Shape& s = GetParam();
  DatabaseState before;
  DatabaseState after;
  uint64_t writes = 0;
  {
    auto database = NewDatabase();
    database->SetPageSize(1024);
    database->SetPageCountInExtent(4);
    if (*s.Password != '\0') database->SetCryptoAlgorithm(vex::craBlowfish);
    database->CreateDatabase();
    database->Open();
    sharedfile::Run(*database, s.Setup);
    before = Read(*database);
    database->Close();
    std::filesystem::copy_file(File(), Dir / "pristine.vex");
    Dir.SkipFileCheck("pristine.vex");
    database->Open();
    ASSERT_TRUE(Change(*database, s, UINT64_MAX, os::faults::WriteFault::FailOnce));
    writes = os::faults::WritesCounted();
    after = Read(*database);
    database->Close();
  }
  ASSERT_NE(before, after);
  RecordProperty("writes", static_cast<int>(writes));

  // Killed at each write in turn until the change gets through.
  int stops = 0;
  for (uint64_t k = 1;; ++k) {
    if (!Stopped(k, writes)) continue;
    SCOPED_TRACE(std::string(s.Name) + ", killed at write " + std::to_string(k));
    ASSERT_LE(k, writes + 1) << "the change never got through";
    Restore();
    const int code = ChangeInChild(k);
    ASSERT_TRUE(code == kStopped || code == kDone) << "child exit code " << code;
    // Stopped at the sync of the emptied journal, the change stands though
    // it never returned.
    ExpectFile(before, after, code == kDone, true);
    if (HasFailure()) return;
    if (code == kDone) break;
    ++stops;
  }
  EXPECT_GT(stops, 4);

  // Every write from the k-th on fails: the change raises, or stands when
  // only what follows its closing header failed; the file says which.
  for (uint64_t k = 1; k <= writes; ++k) {
    if (!Stopped(k, writes)) continue;
    SCOPED_TRACE(std::string(s.Name) + ", writes failing from write " + std::to_string(k));
    Restore();
    bool done = false;
    {
      auto database = NewDatabase();
      database->Open();
      done = Change(*database, s, k, os::faults::WriteFault::FailFromThen);
      EXPECT_FALSE(database->InTransaction());
      try {
        database->Close();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the close raised " << e.what();
      }
    }
    ExpectFile(before, after, done, false);
    if (HasFailure()) return;
  }
}

const char* const kTable =
    "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), V INTEGER)";

// Notes whose MEMOs are compressed in blocks of 64 bytes, beside BLOBs kept
// as they are.
const char* const kNotes =
    "CREATE TABLE Note (ID INTEGER NOT NULL PRIMARY KEY, TXT MEMO BLOBCOMPRESSIONALGORITHM ZLIB "
    "BLOBCOMPRESSIONMODE 1 BLOBBLOCKSIZE 64, DATA BLOB BLOBBLOCKSIZE 64)";

std::string Text(int32_t Length, int32_t Salt) {
  std::string text;
  for (int32_t i = 0; i < Length; ++i) text += static_cast<char>('a' + (i * Salt + i / 7) % 26);
  return text;
}

std::vector<std::string> NoteRows(int32_t First, int32_t Last, int32_t Length) {
  std::vector<std::string> statements;
  for (int32_t id = First; id <= Last; ++id)
    statements.push_back("INSERT INTO Note (ID, TXT, DATA) VALUES (" + std::to_string(id) + ", '" +
                         Text(Length + id * 13, id) + "', '" + Text(Length / 2, id + 3) + "')");
  return statements;
}

const std::vector<std::string>& Guests() {
  static const std::vector<std::string> statements = Concat({kTable}, Inserts(1, 400));
  return statements;
}

const std::vector<Shape> kShapes = {
    // Row changes in one transaction.
    {"compressed BLOBs of an encrypted file grown, shrunk, added and deleted",
     "secret",
     Concat({kNotes}, NoteRows(1, 8, 150)),
     {},
     Concat(Concat({"START TRANSACTION"}, NoteRows(9, 10, 250)),
            {"UPDATE Note SET TXT = TXT || TXT || TXT WHERE ID < 4",
             "UPDATE Note SET TXT = 'short', DATA = NULL WHERE ID BETWEEN 5 AND 7",
             "DELETE FROM Note WHERE ID = 8", "COMMIT"})},
    // The setup's deletes leave free pages; the change takes them and more.
    {"pages freed by deletes taken again by inserts",
     "",
     Concat(Guests(), {"DELETE FROM T WHERE ID > 50 AND ID <= 300"}),
     {},
     Concat({"START TRANSACTION", "DELETE FROM T WHERE ID > 300 AND ID <= 350"},
            Concat(Inserts(1001, 1200), {"COMMIT"}))},
    {"rows saved from a memory table",
     "",
     {kTable},
     Concat({"DROP TABLE IF EXISTS MEMORY M",
             "CREATE TABLE MEMORY M (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), "
             "V INTEGER)"},
            [] {
              std::vector<std::string> rows = Inserts(1, 200);
              for (std::string& row : rows) row.replace(0, 13, "INSERT INTO MEMORY M");
              return rows;
            }()),
     {"INSERT INTO T SELECT * FROM MEMORY M"}},
    // Table and index statements, each a commit or more of its own.
    {"an index made over a table of many pages",
     "",
     Guests(),
     {},
     {"CREATE INDEX ByName ON T (NAME)"}},
    {"an index made over a table of an encrypted file",
     "secret",
     Guests(),
     {},
     {"CREATE UNIQUE INDEX ByV ON T (V DESC, ID)"}},
    {"an index dropped",
     "",
     Concat(Guests(), {"CREATE INDEX ByName ON T (NAME)"}),
     {},
     {"DROP INDEX T.ByName"}},
    {"a table of many pages dropped",
     "",
     Concat(Guests(), {"CREATE TABLE U (A INTEGER)"}),
     {},
     {"DROP TABLE T"}},
    {"a table made",
     "",
     {kTable},
     {},
     {"CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), NOTE MEMO, "
      "INDEX ByName (NAME))"}},
    {"a table emptied", "", Guests(), {}, {"TRUNCATE TABLE T"}},
    // Each stop rebuilds the table up to it again: fewer rows.
    {"a column added",
     "",
     Concat(Concat({kTable}, Inserts(1, 150)), {"CREATE INDEX ByName ON T (NAME)"}),
     {},
     {"ALTER TABLE T ADD (SEEN INTEGER)"},
     true},
};

std::string ShapeName(const ::testing::TestParamInfo<Shape>& Info) {
  std::string name;
  for (const char* c = Info.param.Name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name.substr(0, 40) + std::to_string(Info.index);
}

// Each shape runs as a test (and a process) of its own (CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(Statements, StatementCrashPoint, ::testing::ValuesIn(kShapes), ShapeName);

}  // namespace
