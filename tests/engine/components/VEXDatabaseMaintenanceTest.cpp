// Database maintenance: the file operations and the rebuilds over the
// library's own disk engine (files made by the engine in a scratch folder),
// the repair paths over the fake engines, and an executable database run as a
// program of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalCursor.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXTable.h"
#include "engine/components/EngineFakes.h"
#include "engine/components/ScriptedUi.h"
#include "engine/storage/VEXManagerFakes.h"
#include "os/FileFaults.h"
#include "os/OsError.h"
#include "rtl/Lists.h"
#include "rtl/Variant.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/NativeError.h"
#include "support/ScratchDir.h"

// Declared here so that RunProgram can pass the test's own environment to the spawned program
// through posix_spawn.
extern char** environ;

namespace {

using testsupport::RaisesNativeError;

// Reads the whole file in binary mode. A file that cannot be opened reads as an empty string, so
// tests can compare the bytes of a file that may be gone.
std::string FileBytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& Path) { return std::filesystem::exists(Path); }

// The names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted before tests compare them
  // with literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

class Maintenance : public ::testing::Test {
 protected:
  // Sets the next-replace failure back to 0 after each test, so a failure armed but not used by
  // one test cannot reach a later test.
  void TearDown() override { os::faults::FailNextReplace(0); }

  // A closed component of a name of its own for the file Name of the scratch
  // folder.
  std::unique_ptr<vex::TVEXDatabase> NewDatabase(const std::string& Name,
                                                 const std::string& Password = "") {
    auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
    // The counter gives each component its own session name, DB1, DB2 and so on. Two components on
    // one file, as in the create test, then never share a name.
    database->SetDatabaseName("DB" + std::to_string(++FDatabases));
    database->SetDatabaseFileName(Dir / Name);
    database->SetPassword(Password);
    // Silent mode keeps open and maintenance from asking questions through the scripted UI.
    database->SetSilentMode(true);
    return database;
  }
  // Opens the database, adds a table of one Integer field per name, closes.
  static void AddTables(vex::TVEXDatabase& Database, const std::vector<std::string>& Names) {
    Database.Open();
    for (const std::string& name : Names) {
      vex::TVEXFieldDefs f;
      vex::testing::AddField(f, "ID", vex::aftInteger);
      vex::TVEXIndexDefs i;
      vex::TVEXConstraintDefs c;
      vex::TVEXLocalCursor maker;
      // The cursor creates the table through the local session behind the open component, so the
      // database must be open at this point.
      maker.SetSession(dynamic_cast<vex::TVEXLocalSession*>(Database.Handle()));
      maker.SetTableName(name);
      maker.CreateTable(f, i, c);
    }
    // Closes the database again, so every helper leaves the component closed, as the maintenance
    // calls below require.
    Database.Close();
  }
  // One row (ID 1) in each table named.
  static void AddRows(vex::TVEXDatabase& Database, const std::vector<std::string>& Names) {
    Database.Open();
    for (const std::string& name : Names) {
      vex::TVEXTable table(nullptr);
      // The table finds its database through the component's session name, not through the file
      // path.
      table.SetDatabaseName(Database.DatabaseName());
      table.SetTableName(name);
      table.Open();
      table.Append();
      table.FieldByName("ID")->SetAsVariant(rtl::Variant(1));
      table.Post();
    }
    Database.Close();
  }
  static std::vector<int32_t> RowCounts(vex::TVEXDatabase& Database,
                                        const std::vector<std::string>& Names) {
    std::vector<int32_t> counts;
    Database.Open();
    for (const std::string& name : Names) {
      vex::TVEXTable table(nullptr);
      table.SetDatabaseName(Database.DatabaseName());
      table.SetTableName(name);
      table.Open();
      // The count is taken while the table is still open; the tables close when each loop pass
      // ends, before the database closes.
      counts.push_back(table.RecordCount());
    }
    Database.Close();
    return counts;
  }
  static std::vector<std::string> Tables(vex::TVEXDatabase& Database) {
    rtl::TStringList list;
    Database.Open();
    // The engine fills a string list, which is copied into a vector so tests can compare it with
    // one expression.
    Database.Handle()->GetTablesList(list);
    Database.Close();
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list[i]);
    return names;
  }
  // Whether the database opens with its component's password now.
  static bool Opens(vex::TVEXDatabase& Database) {
    try {
      // Any std::exception from the open counts as "does not open". A successful open is closed
      // again, so the component is left closed either way.
      Database.Open();
    } catch (const std::exception&) {
      return false;
    }
    Database.Close();
    return true;
  }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  // Declared after Ui, so the scripted UI is installed once Ui exists and removed before Ui is
  // destroyed. Moving these two members would break that order.
  ui::ScopedUi UiScope{Ui};

 private:
  // Only NewDatabase increments this, so each fixture instance numbers its components from DB1.
  int FDatabases = 0;
};

TEST_F(Maintenance, CreateWritesTheComponentsSettingsAndLeavesItClosed) {
  auto database = NewDatabase("hotel.vex", "secret");
  Dir.SetFilePassword("secret");
  database->SetCryptoAlgorithm(vex::craBlowfish);
  database->SetPageSize(8192);
  database->SetPageCountInExtent(4);
  database->SetMaxConnections(7);
  database->CreateDatabase();
  EXPECT_FALSE(database->Connected());
  // The page size is changed on the closed component after the create. Reading 8192 after the open
  // shows that the values stored in the file win over the component's settings.
  database->SetPageSize(4096);
  database->Open();
  EXPECT_EQ(database->PageSize(), 8192);
  EXPECT_EQ(database->PageCountInExtent(), 4);
  EXPECT_EQ(database->MaxConnections(), 7);
  EXPECT_EQ(database->CryptoAlgorithm(), vex::craBlowfish);

  // Creating a file open here under the same session name is refused.
  auto second = NewDatabase("hotel.vex");
  // The second component's file is the one already open through the first component. The create is
  // refused with native error 20092 and the component stays closed.
  EXPECT_THAT([&] { second->CreateDatabase(); }, RaisesNativeError(20092));
  EXPECT_FALSE(second->Connected());
  EXPECT_THAT([&] { database->CreateDatabase(); },
              ::testing::Throws<db::EDatabaseError>());  // open
  database->Close();
}

// A writer that dies in the middle of its commit leaves the journal hot; a
// silent open (no questions, no repair) puts the old pages back all the same
// before it reads anything, so the file reads as before the commit.
TEST_F(Maintenance, ASilentOpenPlaysBackTheJournalOfACommitThatDied) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"T"});
  AddRows(*database, {"T"});
  const std::string file = Dir / "hotel.vex";
  bool hot = false;
  // Each pass stops the commit at a later write k. The loop ends once a stop leaves the journal
  // hot, or once a commit finishes before its k-th write.
  for (uint64_t k = 1; k <= 20 && !hot; ++k) {
    // The child gets a copy of the parent's closed component and opens it on its own, so the
    // parent's state is untouched by the crash.
    const pid_t pid = ::fork();
    if (pid == 0) {
      try {
        database->Open();
        vex::TVEXTable table(nullptr);
        table.SetDatabaseName(database->DatabaseName());
        table.SetTableName("T");
        table.Open();
        database->StartTransaction();
        for (int32_t id = 2; id <= 40; ++id) {
          table.Append();
          table.FieldByName("ID")->SetAsVariant(rtl::Variant(id));
          table.Post();
        }
        // Armed only after the appends, so the counted writes all belong to the commit. Reaching
        // write k ends the child with status 77.
        os::faults::ArmWriteFault(k, os::faults::WriteFault::ExitProcess, 77, true);
        database->Commit();
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means the commit finished before write k, so no later k can stop it either.
    // The loop ends with hot still false, and the assertion below reports that.
    if (WEXITSTATUS(status) == 0) break;
    hot = vex::TVEXRollbackJournal::MayBeHot(file);
  }
  ASSERT_TRUE(hot) << "no stop of the commit left its journal hot";
  // The row count opens the database silently. Seeing only the one row from before the transaction
  // shows the journal was played back.
  EXPECT_EQ(RowCounts(*database, {"T"}), std::vector<int32_t>{1});
  EXPECT_FALSE(vex::TVEXRollbackJournal::MayBeHot(file));
}

TEST_F(Maintenance, RenameTruncateAndDelete) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest"});
  const std::string moved = Dir / "moved.vex";
  std::ofstream(Dir / "taken.vex") << "x";
  // Renaming onto an existing file does not throw here. It leaves the file name as it was.
  database->RenameDatabase(Dir / "taken.vex");  // never over another file
  EXPECT_EQ(database->DatabaseFileName(), Dir / "hotel.vex");
  database->RenameDatabase(moved);
  EXPECT_EQ(database->DatabaseFileName(), moved);
  EXPECT_FALSE(Exists(Dir / "hotel.vex"));

  // Truncating leaves the component closed and not exclusive, and keeps the table definitions, as
  // the Guest list that follows shows.
  database->TruncateDatabase();
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(database->Exclusive());
  EXPECT_EQ(Tables(*database), std::vector<std::string>{"Guest"});

  database->DeleteDatabase();
  EXPECT_FALSE(Exists(moved));
  // The file was already deleted above, so this call checks that deleting a missing file does not
  // throw.
  database->DeleteDatabase();  // a missing file is no error
}

TEST_F(Maintenance, CompactOfAnEmptyDatabaseReportsOneHundredOnceAndLeavesNoTmp) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  std::vector<std::string> calls;
  database->BeforeCompact = [&](rtl::TComponent&) { calls.push_back("before"); };
  database->OnCompactProgress = [&](rtl::TComponent&, int32_t Percent, bool&) {
    calls.push_back(std::to_string(Percent));
  };
  database->AfterCompact = [&](rtl::TComponent&) { calls.push_back("after"); };
  EXPECT_TRUE(database->CompactDatabase());
  // With no tables to copy, only the final 100 is reported, between the before and after events.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "100", "after"}));
  // Only the database file remains, so the compact's temporary copy has been moved over the
  // original or removed.
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"hotel.vex"});
  EXPECT_TRUE(Opens(*database));

  // On an open database outside design state it is refused.
  database->Open();
  // Compacting needs a closed database, so this open component is refused with a database error.
  EXPECT_THAT([&] { database->CompactDatabase(); }, ::testing::Throws<db::EDatabaseError>());
  database->Close();
}

TEST_F(Maintenance, ChangePasswordThenOnlyTheNewPasswordOpens) {
  auto database = NewDatabase("hotel.vex", "old");
  database->CreateDatabase();
  AddTables(*database, {"Guest"});
  AddRows(*database, {"Guest"});
  // An empty returned string means the change went through with nothing to log.
  EXPECT_EQ(database->ChangePassword("new", vex::craTwofish_128), "");
  Dir.SetFilePassword("new");
  EXPECT_EQ(database->Password(), "new");
  EXPECT_EQ(database->CryptoAlgorithm(), vex::craTwofish_128);
  // The password is changed by rewriting the file, and no temporary or backup file is left behind.
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"hotel.vex"});
  database->Open();
  EXPECT_EQ(database->CryptoAlgorithm(), vex::craTwofish_128);
  database->Close();
  EXPECT_EQ(RowCounts(*database, {"Guest"}), std::vector<int32_t>{1});
  database->SetPassword("old");
  // After the change, opening with the old password fails with native error 30445.
  EXPECT_THAT([&] { database->Open(); }, RaisesNativeError(30445));
}

TEST_F(Maintenance, SettingsChangeRefusesNoConnectionsBeforeAnyFileAndAppliesTheRest) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  bool before = false;
  database->BeforeChangeDatabaseSettings = [&](rtl::TComponent&) { before = true; };
  std::string log;
  // The arguments after the log are a flag, the password, the algorithm, the page size, the extent
  // page count and the maximum connections. A maximum of 0 connections is refused.
  EXPECT_THAT(
      [&] { database->ChangeDatabaseSettings(log, false, "", vex::craRijndael_128, 8192, 4, 0); },
      RaisesNativeError(20274));
  // The refusal comes before the BeforeChangeDatabaseSettings event and before any file is
  // written.
  EXPECT_FALSE(before);
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"hotel.vex"});

  // With 3 connections allowed, every setting reaches the file, as the open below reads back.
  EXPECT_TRUE(database->ChangeDatabaseSettings(log, false, "pw", vex::craBlowfish, 8192, 4, 3));
  Dir.SetFilePassword("pw");
  EXPECT_TRUE(before);
  EXPECT_EQ(database->Password(), "pw");
  database->Open();
  EXPECT_EQ(database->PageSize(), 8192);
  EXPECT_EQ(database->PageCountInExtent(), 4);
  EXPECT_EQ(database->MaxConnections(), 3);
  EXPECT_EQ(database->CryptoAlgorithm(), vex::craBlowfish);
  database->Close();
}

TEST_F(Maintenance, AFailedReplacementFailsTheOperationAndLeavesTheOriginalWorking) {
  struct Case {
    const char* Name;
    std::function<void(vex::TVEXDatabase&)> Run;
  };
  // The four maintenance operations that rebuild into a temporary file and then replace the
  // original.
  const Case cases[] = {
      {"compact", [](vex::TVEXDatabase& d) { d.CompactDatabase(); }},
      {"password", [](vex::TVEXDatabase& d) { d.ChangePassword("new", vex::craBlowfish); }},
      {"settings",
       [](vex::TVEXDatabase& d) {
         std::string log;
         d.ChangeDatabaseSettings(log, false, "new", vex::craBlowfish, 8192, 8, 5);
       }},
      {"repair", [](vex::TVEXDatabase& d) { d.RepairDatabase(); }},
  };
  Dir.SetFilePassword("old");
  for (const Case& c : cases) {
    // Each case uses its own file, named after the case, so a failed case cannot affect the next
    // one.
    auto database = NewDatabase(std::string(c.Name) + ".vex", "old");
    database->CreateDatabase();
    const std::string before = FileBytes(database->DatabaseFileName());
    // The move is refused as it is while another handle has the file open.
    os::faults::FailNextReplace(os::kSharingViolation);
    // The refused move becomes native error 30378 in every case.
    EXPECT_THAT([&] { c.Run(*database); }, RaisesNativeError(30378)) << c.Name;
    // The checks after the error: the original bytes are untouched, no .tmp remains, and the
    // component keeps its old password and algorithm.
    EXPECT_EQ(FileBytes(database->DatabaseFileName()), before) << c.Name;
    EXPECT_FALSE(Exists(database->DatabaseFileName() + ".tmp")) << c.Name;
    EXPECT_EQ(database->Password(), "old") << c.Name;
    // Rijndael 128 is what these components got at create time, since none of them set an
    // algorithm.
    EXPECT_EQ(database->CryptoAlgorithm(), vex::craRijndael_128) << c.Name;
    EXPECT_TRUE(Opens(*database)) << c.Name;
  }
}

TEST_F(Maintenance, RepairKeepsTheOriginalAsBak) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  const std::string original = FileBytes(database->DatabaseFileName());
  int shownForms = 0;
  // Non-silent mode is needed for the repair to show its wait form through the scripted UI.
  database->SetSilentMode(false);
  EXPECT_EQ(database->RepairDatabase(), "");
  shownForms = static_cast<int>(Ui.WaitViews.size());
  EXPECT_EQ(shownForms, 1);  // the repair shows its wait form at once
  // The repair keeps the original file next to the rebuilt one, with .bak appended to its name.
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"hotel.vex", "hotel.vex.bak"}));
  EXPECT_EQ(FileBytes(Dir / "hotel.vex.bak"), original);
  EXPECT_TRUE(Opens(*database));
  // A second repair replaces the backup of the first.
  EXPECT_EQ(database->RepairDatabase(), "");
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"hotel.vex", "hotel.vex.bak"}));
}

TEST_F(Maintenance, CompactCopiesEveryTableReportingEachOnesShareThenOneHundred) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest", "Room", "Stay"});
  AddRows(*database, {"Guest", "Room", "Stay"});
  std::vector<std::string> calls;
  database->BeforeCompact = [&](rtl::TComponent&) { calls.push_back("before"); };
  database->OnCompactProgress = [&](rtl::TComponent&, int32_t Percent, bool&) {
    calls.push_back(std::to_string(Percent));
  };
  database->AfterCompact = [&](rtl::TComponent&) { calls.push_back("after"); };
  EXPECT_TRUE(database->CompactDatabase());
  // Progress after table i of n is i*100/n truncated: for three tables 100/3 = 33, 200/3 = 66,
  // 300/3 = 100. A final 100 follows when the compact ends.
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "33", "66", "100", "100", "after"}));
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"hotel.vex"});
  EXPECT_EQ(Tables(*database), (std::vector<std::string>{"Guest", "Room", "Stay"}));
  EXPECT_EQ(RowCounts(*database, {"Guest", "Room", "Stay"}), (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(Maintenance, AbortOnTheWaitFormStopsTheCompactWithTheCopysLog) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest", "Room"});
  AddRows(*database, {"Guest", "Room"});
  const std::string before = FileBytes(database->DatabaseFileName());
  database->SetSilentMode(false);
  // Each UI pump clicks Abort on the most recent wait form, so the compact stops at its first
  // pump.
  Ui.OnPump = [&] { Ui.WaitViews.back()->Abort->Click(); };
  try {
    database->CompactDatabase();
    ADD_FAILURE() << "not stopped";
  } catch (const vex::EVEXException& e) {
    EXPECT_EQ(e.NativeError, 30456);
    // The message starts with the abort line; the copy's log follows it.
    EXPECT_EQ(
        std::string(e.what()).rfind("Operation CompactDatabase failed: Terminated by User.\r\n", 0),
        0u)
        << e.what();
  }
  // Cleared so that pumps after this test's compact do not click a form again.
  Ui.OnPump = nullptr;
  EXPECT_EQ(FilesIn(Dir.Path()), std::vector<std::string>{"hotel.vex"});
  // The aborted compact leaves the original byte for byte and no temporary file.
  EXPECT_EQ(FileBytes(database->DatabaseFileName()), before);
}

// The file's pages of a type (the page header's type at byte 8), as offsets.
std::vector<int64_t> PagesOfType(const std::string& File, uint16_t Type) {
  const std::string bytes = FileBytes(File);
  constexpr int64_t kPageSize = 4096;
  std::vector<int64_t> pages;
  // Pages are counted back from the end of the file, so leading bytes that are not a whole page
  // are skipped. For example, size 12388 = 3*4096 + 100 gives pages at offsets 100, 4196 and 8292.
  for (int64_t at = static_cast<int64_t>(bytes.size()) % kPageSize;
       at + kPageSize <= static_cast<int64_t>(bytes.size()); at += kPageSize) {
    uint16_t type = 0;
    // The two-byte type is copied in host byte order at the page's byte 8. The helper assumes
    // 4096-byte pages.
    std::memcpy(&type, bytes.data() + at + 8, sizeof type);
    if (type == Type) pages.push_back(at);
  }
  return pages;
}

TEST_F(Maintenance, ARepairSkipsAnUnreadableTableAndKeepsTheOthers) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest", "Room", "Stay"});
  AddRows(*database, {"Guest", "Room", "Stay"});
  // Stay's definitions, written last, become unreadable.
  const std::vector<int64_t> metadata = PagesOfType(database->DatabaseFileName(), 8);
  // At least three such pages are needed, so the last one can belong to the last table created.
  ASSERT_GE(metadata.size(), 3u);
  {
    std::fstream file(database->DatabaseFileName(),
                      std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites 200 bytes starting 40 bytes into the last page of type 8, leaving the page header
    // itself as it was.
    file.seekp(metadata.back() + 40);
    const std::string garbage(200, '\xEE');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string log = database->RepairDatabase();
  // The repair does not throw. Its log opens with the problem found in Stay, and the other two
  // tables are copied.
  EXPECT_EQ(log.rfind("Problem occured while copying table 'Stay': '", 0), 0u) << log;
  // The damaged original, kept as it was.
  Dir.SkipFileCheck("hotel.vex.bak");
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"hotel.vex", "hotel.vex.bak"}));
  EXPECT_EQ(Tables(*database), (std::vector<std::string>{"Guest", "Room"}));
  EXPECT_EQ(RowCounts(*database, {"Guest", "Room"}), (std::vector<int32_t>{1, 1}));
}

TEST_F(Maintenance, ARepairThatCannotKeepReadableRowsFailsNamingThemAndLeavesTheFile) {
  auto database = NewDatabase("hotel.vex");
  Dir.SkipFileCheck("hotel.vex");  // its index repeats a unique key on purpose
  database->CreateDatabase();
  database->Open();
  {
    // A unique index without its constraint, as an index made over repeated
    // values left it; the rows repeat its key.
    vex::TVEXFieldDefs f;
    vex::testing::AddField(f, "ID", vex::aftInteger);
    vex::testing::AddField(f, "Room", vex::aftInteger);
    vex::TVEXIndexDefs i;
    vex::TVEXIndexDef& byRoom = *i.AddCreated();
    byRoom.Name = "ByRoom";
    byRoom.Unique = true;
    byRoom.SetColumnCount(1);
    byRoom.GetIndexColumn(0)->FieldName = "Room";
    vex::TVEXConstraintDefs c;
    vex::TVEXLocalCursor maker;
    maker.SetSession(dynamic_cast<vex::TVEXLocalSession*>(database->Handle()));
    maker.SetTableName("Stay");
    maker.CreateTable(f, i, c);
  }
  {
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName(database->DatabaseName());
    table.SetTableName("Stay");
    table.Open();
    // Rooms are id % 5, so 20 rows hold only 5 distinct keys. The unique index cannot keep 15 of
    // them, which is the count expected in the log.
    for (int32_t id = 0; id < 20; ++id) {
      table.Append();
      table.FieldByName("ID")->SetAsVariant(rtl::Variant(id));
      table.FieldByName("Room")->SetAsVariant(rtl::Variant(id % 5));
      table.Post();
    }
  }
  database->Close();
  const std::string before = FileBytes(database->DatabaseFileName());

  const std::string log = database->RepairDatabase();
  size_t named = 0;
  // Each search restarts one character after the last match, counting every occurrence of the
  // phrase.
  for (size_t at = log.find("was not imported"); at != std::string::npos;
       at = log.find("was not imported", at + 1))
    ++named;
  EXPECT_EQ(named, 15u) << log;
  EXPECT_NE(log.find("15 readable records could not be kept"), std::string::npos) << log;
  // When readable rows would be lost, the repair leaves no backup and the original stays byte for
  // byte as it was.
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"hotel.vex"}));
  EXPECT_EQ(FileBytes(database->DatabaseFileName()), before);
}

TEST_F(Maintenance, ACommitTornByACrashIsRepairedOnOpenWithTheRowsOfBeforeOrAfter) {
  const std::string pristine = Dir / "pristine.vex";
  {
    auto database = NewDatabase("pristine.vex");
    database->CreateDatabase();
    AddTables(*database, {"Guest"});
    AddRows(*database, {"Guest"});
  }
  constexpr int kStopped = 77;
  int torn = 0;
  bool committed = false;
  // Each pass starts from a fresh copy of the pristine file with no backup, and stops the commit
  // at write k. The loop ends once a commit completes.
  for (uint64_t k = 1; k <= 80 && !committed; ++k) {
    const std::string path = Dir / "hotel.vex";
    std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(path + ".bak");
    // No database file is open here when the child starts.
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Status 3 marks a failure other than the armed stop, and the parent refuses it.
      int code = 3;
      try {
        auto database = NewDatabase("hotel.vex");
        database->Open();
        vex::TVEXTable table(nullptr);
        table.SetDatabaseName(database->DatabaseName());
        table.SetTableName("Guest");
        table.Open();
        database->StartTransaction();
        for (int32_t id = 2; id <= 3; ++id) {
          table.Append();
          table.FieldByName("ID")->SetAsVariant(rtl::Variant(id));
          table.Post();
        }
        os::faults::ArmWriteFault(k, os::faults::WriteFault::ExitProcess, kStopped);
        database->Commit();
        // Disarmed before the component is closed and destroyed at the end of the try block, so
        // the writes made then are not stopped.
        os::faults::DisarmWriteFault();
        code = 0;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << k;
    const int code = WEXITSTATUS(status);
    // Only a clean finish (0) or the armed stop (77) are valid outcomes.
    ASSERT_TRUE(code == 0 || code == kStopped) << "write " << k << ": " << code;
    committed = code == 0;
    // Without its rollback journal (lost with the crash) only the crash
    // marker tells of the torn commit, and the repair mends it.
    std::filesystem::remove(path + "-journal");

    auto database = NewDatabase("hotel.vex");
    database->SetSilentMode(false);
    bool asked = false;
    // Answering yes counts this pass as torn. The repair must then have left a .bak of the file as
    // it was found.
    database->OnNeedRepair = [&](vex::TVEXDatabase&, bool& DoRepair) {
      asked = true;
      DoRepair = true;
    };
    database->Open();
    database->Close();
    if (asked) {
      ++torn;
      EXPECT_TRUE(Exists(path + ".bak")) << k;
    }
    const int32_t rows = RowCounts(*database, {"Guest"})[0];
    // The commit adds IDs 2 and 3, so a sound file holds either the 1 row from before the commit
    // or 3 rows after it.
    EXPECT_TRUE(rows == 1 || rows == 3) << "write " << k << ": " << rows << " rows";
  }
  EXPECT_TRUE(committed);
  // Each test should see at least one commit that finishes and at least one torn commit that needs
  // repair.
  EXPECT_GT(torn, 0);
}

// --- the executable database ------------------------------------------------

// Runs Program; its standard output and exit status.
struct ProgramRun {
  std::string Out;
  int Status = -1;
};
ProgramRun RunProgram(const std::string& Program, const std::string& Folder) {
  const std::string out = Folder + "/stdout.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes to a file in Folder, which the parent reads once the child is
  // done.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* argv[] = {const_cast<char*>(Program.c_str()), nullptr};
  pid_t pid = 0;
  ProgramRun run;
  // If the spawn fails, Status stays -1. A child that does not exit normally also gives -1.
  if (posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    // waitpid is retried while a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The output is read even after a failed spawn, and an output file that was never created reads
  // as empty.
  run.Out = FileBytes(out);
  return run;
}

TEST_F(Maintenance, AnExecutableDatabaseRunsItsStubWhichFindsTheDatabaseAfterIt) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest", "Room"});
  const std::string exe = Dir / "hotel";
  database->MakeExecutableDatabase(EXE_DB_STUB, exe);
  // The executable is the stub's bytes followed directly by the database file's bytes.
  EXPECT_EQ(FileBytes(exe), FileBytes(EXE_DB_STUB) + FileBytes(database->DatabaseFileName()));
  struct stat stubStat {
  }, exeStat{};
  ASSERT_EQ(::stat(EXE_DB_STUB, &stubStat), 0);
  ASSERT_EQ(::stat(exe.c_str(), &exeStat), 0);
  // The permission and mode bits of the stub, such as its execute bits, are carried over to the
  // executable.
  EXPECT_EQ(exeStat.st_mode & 07777, stubStat.st_mode & 07777);
  const ProgramRun run = RunProgram(exe, Dir.Path());
  EXPECT_EQ(run.Status, 0);
  // The spawned program prints each table name on its own line, which shows it opened the database
  // stored after its stub.
  EXPECT_EQ(run.Out, "Guest\nRoom\n");
}

TEST_F(Maintenance, AnExecutableDatabaseOfAnyStubSizeOpensAtTheStubsEnd) {
  auto database = NewDatabase("hotel.vex");
  database->CreateDatabase();
  AddTables(*database, {"Guest"});
  struct Case {
    size_t StubSize;
  };
  for (const Case c : {Case{0}, Case{5000}}) {
    const std::string stub = Dir / "stub.bin";
    // The stub is StubSize 'S' bytes; a size of 0 makes an empty stub.
    std::ofstream(stub, std::ios::binary) << std::string(c.StubSize, 'S');
    const std::string copy = Dir / ("copy" + std::to_string(c.StubSize) + ".vex");
    database->MakeExecutableDatabase(stub, copy);
    const std::string bytes = FileBytes(copy);
    EXPECT_EQ(bytes.size(), c.StubSize + FileBytes(database->DatabaseFileName()).size());
    // The database's marker string first appears exactly where the stub ends.
    EXPECT_EQ(bytes.find("VEX0LITEDATABASE"), c.StubSize);
    if (c.StubSize == 0) {
      EXPECT_EQ(bytes, FileBytes(database->DatabaseFileName()));
    }
    // This component is built directly rather than through NewDatabase, so it has its own session
    // name, Copy.
    auto opened = std::make_unique<vex::TVEXDatabase>(nullptr);
    opened->SetDatabaseName("Copy");
    opened->SetDatabaseFileName(copy);
    opened->SetSilentMode(true);
    EXPECT_EQ(Tables(*opened), std::vector<std::string>{"Guest"}) << c.StubSize;
  }
  // A database open for writing elsewhere is refused with the file error.
  auto writer = NewDatabase("hotel.vex");
  // A multi-user open keeps the file open for writing while MakeExecutableDatabase runs.
  writer->SetMultiUser(true);
  writer->Open();
  EXPECT_THAT([&] { database->MakeExecutableDatabase(EXE_DB_STUB, Dir / "busy"); },
              ::testing::Throws<rtl::EOSError>());
  writer->Close();
}

// --- repairs over the fake engines ------------------------------------------

class FakeMaintenance : public vextest::EngineFixture {};

TEST_F(FakeMaintenance, AnOldFormatFileIsRepairedAfterTheNoticeAndOpens) {
  vextest::FakeFile old;
  old.RepairNeeded = true;
  // The fake file is marked as needing repair and carries an old version, 2.5.
  old.Version = 2.5;
  auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
  database->SetDatabaseName("Hotel");
  database->SetDatabaseFileName(NewFile("old.vex", old));
  database->Open();
  EXPECT_TRUE(database->Connected());
  ASSERT_EQ(Ui.Shown.size(), 1u);
  // Non-silent mode shows one notice, whose text begins with the old-format line.
  EXPECT_EQ(Ui.Shown[0].rfind("2: Database file you are opening is of old format.", 0), 0u);
  EXPECT_FALSE(database->NoRequestAutoRepair());
  database->Close();
  const vextest::FakeFile* repaired = Engines.FindFile(Dir / "old.vex");
  ASSERT_NE(repaired, nullptr);
  EXPECT_FALSE(repaired->RepairNeeded);
  // The backup keeps the old version while the rebuilt file no longer needs repair.
  const vextest::FakeFile* backup = Engines.FindFile(Dir / "old.vex.bak");
  ASSERT_NE(backup, nullptr);
  EXPECT_EQ(backup->Version, 2.5);
}

TEST_F(FakeMaintenance, UnreadableTableNamesFailTheRepairInsteadOfEmptyingTheDatabase) {
  const std::string file = NewFile("hotel.vex");
  auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
  database->SetDatabaseName("Hotel");
  database->SetDatabaseFileName(file);
  database->SetSilentMode(true);
  // Listing the tables fails, so the repair stops with native error 10026 instead of copying no
  // tables.
  Engines.FailTablesList = true;
  EXPECT_THAT([&] { database->RepairDatabase(); }, RaisesNativeError(10026));
  std::string log;
  EXPECT_THAT([&] { database->RepairDatabase(Dir / "copy.vex", log); }, RaisesNativeError(10026));
  // The failed repair to a copy leaves copy.vex in place, and the original still starts with its
  // fake content.
  EXPECT_EQ(FilesIn(Dir.Path()), (std::vector<std::string>{"copy.vex", "hotel.vex"}));
  EXPECT_EQ(FileBytes(file).rfind("fake database", 0), 0u);

  // Asked for on open, the failed repair is the open's 20238.
  vextest::FakeFile crashed;
  crashed.RepairNeeded = true;
  database->SetDatabaseFileName(NewFile("crashed.vex", crashed));
  database->SetSilentMode(false);
  // Answering yes to the repair question makes the open run the repair. Its failure surfaces as
  // the open's error 20238, and no .tmp is left behind.
  Ui.YesNoAnswer = true;
  EXPECT_THAT([&] { database->Open(); }, RaisesNativeError(20238));
  EXPECT_FALSE(database->Connected());
  EXPECT_FALSE(Exists(Dir / "crashed.vex.tmp"));
}

}  // namespace
