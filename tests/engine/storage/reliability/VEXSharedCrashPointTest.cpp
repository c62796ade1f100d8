// A workstation dies mid-commit while another keeps working on the same
// multi-user file. share_worker (worker/ShareWorker.cpp) runs a change of one
// of the shapes users make (a row update, inserts that split pages, deletes
// that free pages, an index build, BLOBs written) and ends at the k-th write
// or sync of its commit. This process, the survivor, held the file open
// throughout with its cache warm, and was idle, or reading through a cursor,
// or had a transaction of its own waiting for the table lock the dead one
// held. Afterwards the survivor gets that lock within the lock's bounded
// waits (the watchdog fails a hang), finds the change whole or not at all
// through its own cache (the dead one's journal played back into what it
// reads), its cursor still where it stood, commits a change of its own, and
// leaves a file that passes the checker; a third process that opens the file
// later (share_worker read) finds the same, each index walking its table's
// rows. The suite stops at the first and last writes of each commit and one
// between, each stop met by one survivor in turn;
// VEX_SHARED_CRASH_POINTS=all stops at every write with every survivor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CrashPointStatements.h"
#include "VEXFileCheck.h"
#include "rtl/Variant.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/ScratchDir.h"
#include "support/WorkerProcesses.h"
#include "worker/SharedFileState.h"

// Named: the test programs are built in unity batches.
namespace sharedcrash {

using crashstatements::Concat;
using crashstatements::Inserts;
using sharedfile::DatabaseState;
using sharedfile::Dump;

constexpr int kStopped = 77;
constexpr int kDone = 0;
// Far above the lock waits the survivor may need; a hang fails the test.
constexpr auto kWatchdog = std::chrono::seconds(45);
// How long the dying writer holds its table locks before it commits, so that
// the survivor's own transaction comes to wait for them.
constexpr const char* kHoldMs = "150";

struct Shape {
  const char* Name;
  const char* Table;  // the table the change writes; the survivor works on it too
  std::vector<std::string> Setup;
  // Run before the kill is armed: a START TRANSACTION and its changes.
  std::vector<std::string> Prelude;
  // The commit (or a statement that commits by itself), stopped at a write.
  std::vector<std::string> Change;
  int32_t CursorKey;  // the row the survivor's cursor stands on
  // The survivor that meets the first stop; the others follow in turn, so
  // that across the shapes each meets the first, middle and last writes.
  size_t Turn;
  // Where the reading survivor's cursor stands and the waiting one's
  // transaction posts, when not on Table: an index build is refused while
  // another connection has the table open.
  const char* SurvivorTable = nullptr;
};

const char* SurvivorTable(const Shape& S) {
  return S.SurvivorTable != nullptr ? S.SurvivorTable : S.Table;
}

enum class Survivor { Idle, Reading, Waiting };

void PrintTo(const Shape& S, std::ostream* Out) { *Out << S.Name; }

const char* NameOf(Survivor S) {
  return S == Survivor::Idle ? "idle" : S == Survivor::Reading ? "reading" : "waiting";
}

// The survivor's own changes, on rows no shape touches: the edit its waiting
// transaction posts, and the commit it makes after the crash.
std::string WaitingEdit(const Shape& S) {
  return std::string("UPDATE ") + SurvivorTable(S) + " SET V = -1 WHERE ID = 1";
}
std::string NextChange(const Shape& S) {
  return std::string("UPDATE ") + S.Table + " SET V = V + 1000 WHERE ID = 2";
}

// The keys of a table as found (the ID is the first field of each row).
std::vector<int32_t> Keys(const DatabaseState& State, const std::string& Table) {
  std::vector<int32_t> keys;
  for (const std::string& row : State.at(Table).Rows) keys.push_back(std::stoi(row));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The tables of a dumped state, without their rows: enough to tell a failure.
std::string Summary(const std::string& Dumped) {
  std::string tables;
  std::istringstream lines(Dumped);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("table ", 0) == 0) tables += line + "\n";
  return tables;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SharedCrashPoint : public ::testing::TestWithParam<Shape> {
 protected:
  std::string File() const { return Dir / "hotel.vex"; }
  std::string Unique() { return "S" + std::to_string(++FDatabases); }

  void Restore() {
    std::filesystem::copy_file(Dir / "pristine.vex", File(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(vex::TVEXRollbackJournal::FileNameFor(File()));
  }

  // The file every crash point starts from.
  void MakePristine(const Shape& S) {
    auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
    database->SetDatabaseName(Unique());
    database->SetDatabaseFileName(File());
    database->SetSilentMode(true);
    database->SetPageSize(1024);
    database->SetPageCountInExtent(4);
    database->CreateDatabase();
    database->Open();
    sharedfile::Run(*database, S.Setup);
    database->Close();
    std::filesystem::copy_file(File(), Dir / "pristine.vex");
    Dir.SkipFileCheck("pristine.vex");
  }

  // What the file holds after the given changes, made one after another on
  // a copy of the file of before by one connection.
  std::string Model(const Shape& S, bool Waited, bool WriterDone, bool Next) {
    const std::string copy = Dir / "model.vex";
    std::filesystem::copy_file(Dir / "pristine.vex", copy,
                               std::filesystem::copy_options::overwrite_existing);
    auto database = sharedfile::SharedDatabase(Unique(), copy);
    database->Open();
    if (Waited) sharedfile::Run(*database, {WaitingEdit(S)});
    if (WriterDone) {
      sharedfile::Run(*database, S.Prelude);
      sharedfile::Run(*database, S.Change);
    }
    if (Next) sharedfile::Run(*database, {NextChange(S)});
    std::vector<std::string> mismatches;
    const std::string state = Dump(sharedfile::Read(*database, mismatches));
    EXPECT_TRUE(mismatches.empty());
    database->Close();
    return state;
  }

  // [the survivor's transaction waited][the writer's change whole][the
  // survivor's next change made]
  void MakeModels(const Shape& S, std::string Models[2][2][2], bool Waiting) {
    for (int waited = 0; waited < (Waiting ? 2 : 1); ++waited)
      for (int whole = 0; whole < 2; ++whole)
        for (int next = 0; next < 2; ++next)
          Models[waited][whole][next] = Model(S, waited != 0, whole != 0, next != 0);
    ASSERT_NE(Models[0][0][0], Models[0][1][0]);
  }

  // The writes the change's commit makes, counted by a worker that is not
  // stopped.
  uint64_t CommitWrites(const Shape& S) {
    Restore();
    const std::string ready = Dir / "ready";
    testsupport::WorkerProcesses worker(SHARE_WORKER);
    worker.Start(CommitArgs(S, 0, ready, "0"));
    EXPECT_EQ(worker.WaitAll(kWatchdog).front(), kDone);
    uint64_t writes = 0;
    std::ifstream(ready) >> writes;
    std::filesystem::remove(ready);
    return writes;
  }

  std::vector<std::string> CommitArgs(const Shape& S, uint64_t K, const std::string& Ready,
                                      const char* HoldMs) {
    std::vector<std::string> args{"commit", File(), std::to_string(K),
                                  Ready,    HoldMs, std::to_string(S.Prelude.size())};
    args.insert(args.end(), S.Prelude.begin(), S.Prelude.end());
    args.insert(args.end(), S.Change.begin(), S.Change.end());
    return args;
  }

  // The survivor's cursor: the table in key order, standing on CursorKey.
  static std::unique_ptr<vex::TVEXTable> OpenCursor(vex::TVEXDatabase& Database, const Shape& S) {
    auto table = std::make_unique<vex::TVEXTable>(nullptr);
    table->SetDatabaseName(Database.DatabaseName());
    table->SetTableName(SurvivorTable(S));
    table->SetIndexFieldNames("ID");
    table->Open();
    EXPECT_TRUE(table->Locate("ID", rtl::Variant(S.CursorKey), {}));
    return table;
  }

  // The survivor's own transaction: an edit of row 1 posted while the dead
  // one's table lock is held (the post waits for it), then committed.
  static void PostInTransaction(vex::TVEXDatabase& Database, const Shape& S) {
    Database.StartTransaction();
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName(Database.DatabaseName());
    table.SetTableName(SurvivorTable(S));
    table.Open();
    if (!table.Locate("ID", rtl::Variant(1), {})) throw std::runtime_error("row 1 not found");
    table.Edit();
    table.FieldByName("V")->SetAsInteger(-1);
    table.Post();
    table.Close();
    Database.Commit();
  }

  // The cursor after the crash: refreshed, it stands on its row (or, when
  // the change deleted it, on a neighbour) and walks on through the keys the
  // table now holds.
  static void ExpectCursorPlace(vex::TVEXTable& Cursor, const std::vector<int32_t>& Keys,
                                int32_t Key) {
    Cursor.Refresh();
    ASSERT_FALSE(Cursor.Eof());
    const int32_t standing = Cursor.FieldByName("ID")->AsInteger();
    const auto at = std::lower_bound(Keys.begin(), Keys.end(), Key);
    if (at != Keys.end() && *at == Key) {
      EXPECT_EQ(standing, Key) << "the cursor left its row";
    } else {
      const bool neighbour = (at != Keys.end() && *at == standing) ||
                             (at != Keys.begin() && *std::prev(at) == standing);
      EXPECT_TRUE(neighbour) << "the cursor stands on " << standing << " for the deleted " << Key;
    }
    std::vector<int32_t> walked;
    for (Cursor.Next(); !Cursor.Eof(); Cursor.Next())
      walked.push_back(Cursor.FieldByName("ID")->AsInteger());
    EXPECT_EQ(walked, std::vector<int32_t>(std::upper_bound(Keys.begin(), Keys.end(), standing),
                                           Keys.end()));
  }

  // One crash point with one survivor; answers the worker's exit code.
  int CrashPoint(const Shape& S, Survivor Who, uint64_t K, const std::string Models[2][2][2]) {
    Restore();
    const bool waits = Who == Survivor::Waiting;
    auto database = sharedfile::SharedDatabase(Unique(), File());
    database->Open();
    std::vector<std::string> mismatches;
    // Warms the survivor's cache with every page of before.
    EXPECT_TRUE(Dump(sharedfile::Read(*database, mismatches)) == Models[0][0][0]);
    std::unique_ptr<vex::TVEXTable> cursor;
    if (Who == Survivor::Reading) cursor = OpenCursor(*database, S);

    const std::string ready = Dir / "ready";
    std::filesystem::remove(ready);
    testsupport::WorkerProcesses worker(SHARE_WORKER);
    worker.Start(CommitArgs(S, K, ready, waits ? kHoldMs : "0"));
    std::future<std::string> waiting;
    if (waits) {
      const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
      while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      waiting = std::async(std::launch::async, [&]() -> std::string {
        try {
          PostInTransaction(*database, S);
          return "";
        } catch (const std::exception& e) {
          return e.what();
        }
      });
    }
    const int code = worker.WaitAll(kWatchdog).front();
    if (waits) {
      if (waiting.wait_for(kWatchdog) != std::future_status::ready) {
        // The thread cannot be stopped: end here rather than hang the job.
        std::fprintf(stderr, "%s, %s, killed at write %llu: the survivor's post hangs\n", S.Name,
                     NameOf(Who), static_cast<unsigned long long>(K));
        std::_Exit(1);
      }
      const std::string why = waiting.get();
      EXPECT_EQ(why, "") << "the survivor's own transaction failed";
    }
    if (code != kStopped && code != kDone) return code;

    // The survivor, through its own cache.
    const DatabaseState found = sharedfile::Read(*database, mismatches);
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    const std::string& before = Models[waits][0][0];
    const std::string& after = Models[waits][1][0];
    const std::string text = Dump(found);
    const bool whole = text == after;
    EXPECT_TRUE(whole || (code == kStopped && text == before))
        << (code == kDone ? "the commit got through, yet the survivor finds\n" : "found\n")
        << Summary(text) << "before\n"
        << Summary(before) << "after\n"
        << Summary(after);
    if (cursor != nullptr) {
      ExpectCursorPlace(*cursor, Keys(found, SurvivorTable(S)), S.CursorKey);
      cursor->Close();
    }
    try {
      sharedfile::Run(*database, {NextChange(S)});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the survivor's next commit raised " << e.what();
    }
    database->Close();

    // A third process, later.
    const std::string third = Dir / "third.txt";
    testsupport::WorkerProcesses reader(SHARE_WORKER);
    reader.Start({"read", File(), third});
    EXPECT_EQ(reader.WaitAll(kWatchdog).front(), 0) << "the third process (3: an index differs)";
    const std::string later = ReadFile(third);
    EXPECT_TRUE(later == Models[waits][whole][1]) << "the third process finds\n"
                                                  << Summary(later) << "expected\n"
                                                  << Summary(Models[waits][whole][1]);
    const vex::TVEXFileCheckReport check = vex::CheckDatabaseFile(File());
    EXPECT_TRUE(check.Sound()) << vex::FormatFileCheckReport(File(), check);
    return code;
  }

  testsupport::ScratchDir Dir;

 private:
  int FDatabases = 0;
};

// The writes stopped at: the first and last kEnds of the commit (its journal,
// marker, header, syncs and cut lie there) and kMiddle spread between, each
// met by one survivor in turn; with VEX_SHARED_CRASH_POINTS=all, every write
// by every survivor.
constexpr uint64_t kEnds = 2;
constexpr uint64_t kMiddle = 1;

bool EveryStop() {
  static const bool all = [] {
    const char* asked = std::getenv("VEX_SHARED_CRASH_POINTS");
    return asked != nullptr && std::string(asked) == "all";
  }();
  return all;
}

bool Stopped(uint64_t K, uint64_t Writes) {
  if (EveryStop() || K <= kEnds || K + kEnds > Writes) return true;
  for (uint64_t i = 1; i <= kMiddle; ++i)
    if (K == kEnds + i * (Writes - 2 * kEnds) / (kMiddle + 1)) return true;
  return false;
}

TEST_P(SharedCrashPoint, ASurvivorFindsTheDeadOnesCommitWholeOrAbsentAndWorksOn) {
  const Shape& s = GetParam();
  MakePristine(s);
  std::string models[2][2][2];
  ASSERT_NO_FATAL_FAILURE(MakeModels(s, models, true));
  const uint64_t writes = CommitWrites(s);
  ASSERT_GT(writes, 2 * kEnds);
  RecordProperty("writes", static_cast<int>(writes));

  // The stops past the last write find the commit through.
  const Survivor survivors[] = {Survivor::Idle, Survivor::Reading, Survivor::Waiting};
  int met[3] = {0, 0, 0};
  size_t stop = 0;
  for (uint64_t k = 1; k <= writes + 1; ++k) {
    if (k <= writes && !Stopped(k, writes)) continue;
    for (size_t w = 0; w < 3; ++w) {
      if (!EveryStop() && w != (stop + s.Turn) % 3) continue;
      SCOPED_TRACE(std::string(s.Name) + ", survivor " + NameOf(survivors[w]) +
                   ", killed at write " + std::to_string(k) + " of " + std::to_string(writes));
      const int code = CrashPoint(s, survivors[w], k, models);
      ASSERT_EQ(code, k <= writes ? kStopped : kDone) << "the worker's exit code";
      if (HasFailure()) return;
      ++met[w];
    }
    ++stop;
  }
  for (size_t w = 0; w < 3; ++w) EXPECT_GT(met[w], 0) << NameOf(survivors[w]);
}

std::vector<std::string> Guests() {
  return Concat({"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(30), V INTEGER)",
                 "CREATE INDEX ByV ON T (V)"},
                Inserts(1, 400));
}

std::string Text(int32_t Length, int32_t Salt) {
  std::string text;
  for (int32_t i = 0; i < Length; ++i) text += static_cast<char>('a' + (i * Salt + i / 7) % 26);
  return text;
}

std::vector<std::string> Notes(int32_t First, int32_t Last, int32_t Length) {
  std::vector<std::string> statements;
  for (int32_t id = First; id <= Last; ++id)
    statements.push_back("INSERT INTO Note (ID, V, TXT, DATA) VALUES (" + std::to_string(id) +
                         ", 0, '" + Text(Length + id * 13, id) + "', '" + Text(Length / 2, id + 3) +
                         "')");
  return statements;
}

// Two of the commits flush, so that their syncs are stops too.
const std::vector<Shape> kShapes = {
    {"a row update",
     "T",
     Guests(),
     {"START TRANSACTION",
      "UPDATE T SET V = V + 1, NAME = NAME || 'x' WHERE ID BETWEEN 100 AND 160"},
     {"COMMIT"},
     130,
     0},
    {"inserts that split pages",
     "T",
     Guests(),
     Concat({"START TRANSACTION"}, Inserts(1001, 1300)),
     {"COMMIT FLUSH"},
     300,
     1},
    {"deletes that free pages",
     "T",
     Guests(),
     {"START TRANSACTION", "DELETE FROM T WHERE ID > 100 AND ID <= 350"},
     {"COMMIT"},
     200,
     2},
    {"an index build",
     "T",
     Concat(Guests(), {"CREATE TABLE Room (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
                       "INSERT INTO Room SELECT ID, V FROM T WHERE ID <= 60"}),
     {},
     {"CREATE INDEX ByName ON T (NAME)"},
     30,
     2,
     "Room"},
    {"BLOBs written",
     "Note",
     Concat({"CREATE TABLE Note (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, TXT MEMO "
             "BLOBBLOCKSIZE 64, DATA BLOB BLOBBLOCKSIZE 64)"},
            Notes(1, 8, 300)),
     Concat(Concat({"START TRANSACTION"}, Notes(9, 10, 500)),
            {"UPDATE Note SET TXT = TXT || TXT || TXT WHERE ID BETWEEN 3 AND 5",
             "UPDATE Note SET DATA = NULL WHERE ID = 6"}),
     {"COMMIT FLUSH"},
     4,
     1},
};

std::string ShapeName(const ::testing::TestParamInfo<Shape>& Info) {
  std::string name;
  for (const char* c = Info.param.Name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

// Each shape runs as a test (and a process) of its own (CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(Shapes, SharedCrashPoint, ::testing::ValuesIn(kShapes), ShapeName);

// A change of the table list or of a table's definitions killed at the last
// writes of its last commit: the file holds it whole, but its journal is
// hot, so it is undone. The idle survivor lists the tables and opens each
// one under the tables byte, outside any table's lock period; it must find
// the definitions of before, not those the dead commit left in the file.
class DeadDefinitionChange : public SharedCrashPoint {};

TEST_P(DeadDefinitionChange, IsUndoneBeforeTheSurvivorReadsTheDefinitions) {
  const Shape& s = GetParam();
  MakePristine(s);
  std::string models[2][2][2];
  ASSERT_NO_FATAL_FAILURE(MakeModels(s, models, false));
  const uint64_t writes = CommitWrites(s);
  ASSERT_GT(writes, 2u);
  for (uint64_t k = writes - 1; k <= writes; ++k) {
    SCOPED_TRACE(std::string(s.Name) + ", killed at write " + std::to_string(k) + " of " +
                 std::to_string(writes));
    EXPECT_EQ(CrashPoint(s, Survivor::Idle, k, models), kStopped);
    if (HasFailure()) return;
  }
}

const std::vector<Shape> kDefinitionChanges = {
    {"an index made", "T", Guests(), {}, {"CREATE INDEX ByName ON T (NAME)"}, 0, 0},
    {"an index dropped", "T", Guests(), {}, {"DROP INDEX T.ByV"}, 0, 0},
    {"a table made",
     "T",
     Guests(),
     {},
     {"CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER, NAME VARCHAR(20), "
      "INDEX ByName (NAME))"},
     0,
     0},
    {"a table dropped",
     "T",
     Concat(Guests(), {"CREATE TABLE U (ID INTEGER, V INTEGER)", "INSERT INTO U VALUES (1, 1)"}),
     {},
     {"DROP TABLE U"},
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Definitions, DeadDefinitionChange, ::testing::ValuesIn(kDefinitionChanges),
                         ShapeName);

// A cursor stands on row 200 when another process deletes it. Once its whole
// record page was freed (the file marks only the page's State word), the
// page this process holds in its cache still has the row: a read of the
// current record, a Refresh and the step on from it must find the row gone
// all the same, as they do when the page stays.
struct FreedRow {
  const char* Delete;
  int32_t NextKey;  // where the refreshed cursor stands
};

class RowDeletedByAnother : public SharedCrashPoint {};

TEST_F(RowDeletedByAnother, IsGoneForTheCursorWhetherItsPageStaysOrIsFreed) {
  const Shape table{"", "T", Guests(), {}, {}, 200, 0};
  MakePristine(table);
  for (const FreedRow& c : {FreedRow{"DELETE FROM T WHERE ID = 200", 201},
                            FreedRow{"DELETE FROM T WHERE ID > 100 AND ID <= 350", 351}}) {
    SCOPED_TRACE(c.Delete);
    Restore();
    auto database = sharedfile::SharedDatabase(Unique(), File());
    database->Open();
    std::unique_ptr<vex::TVEXTable> cursor = OpenCursor(*database, table);
    testsupport::WorkerProcesses worker(SHARE_WORKER);
    worker.Start(CommitArgs(Shape{"", "T", {}, {}, {c.Delete}, 0, 0}, 0, Dir / "ready", "0"));
    ASSERT_EQ(worker.WaitAll(kWatchdog).front(), kDone);
    std::vector<uint8_t> scratch(static_cast<size_t>(cursor->Handle()->RecordBufferSize()));
    EXPECT_FALSE(cursor->GetCurrentRecord(scratch.data())) << "the current row is gone";
    cursor->Refresh();
    EXPECT_EQ(cursor->FieldByName("ID")->AsInteger(), c.NextKey);
    cursor->Next();
    EXPECT_EQ(cursor->FieldByName("ID")->AsInteger(), c.NextKey + 1);
    cursor->Close();
    database->Close();
  }
}

}  // namespace sharedcrash
