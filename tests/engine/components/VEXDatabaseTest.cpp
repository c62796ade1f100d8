/*
 * Drives the TVEXDatabase component against the fake engine from EngineFixture. The tests cover
 * opening and closing, file and name checks, transactions, password prompts, repair questions,
 * design mode, shared handles, table listing and duplicate names. Each test builds databases
 * through NewDatabase and files through NewFile with FakeFile settings. Engines counts the disk
 * objects made and still live, and Ui records the dialogs shown and holds scripted answers.
 * Checking DiskObjectsLive after Close or destruction shows that each engine object is released by
 * its last user.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXSession.h"
#include "db/DBCommon.h"
#include "engine/components/EngineFakes.h"
#include "rtl/Lists.h"
#include "storage/VEXTableData.h"
#include "support/DatabaseError.h"
#include "support/NativeError.h"

namespace {

using testsupport::RaisesNativeError;
using vextest::EngineFixture;
using vextest::FakeFile;

using testsupport::DatabaseErrorOf;

// Adds helpers that build databases and fake file settings on top of EngineFixture, whose Dir,
// NewFile, Engines and Ui the tests use.
class Database : public EngineFixture {
 protected:
  // Builds an unopened database whose component name and database name are both Name, so the
  // duplicate-name check sees that value; Owner defaults to none.
  std::unique_ptr<vex::TVEXDatabase> NewDatabase(const std::string& Name, const std::string& File,
                                                 rtl::TComponent* Owner = nullptr) {
    auto database = std::make_unique<vex::TVEXDatabase>(Owner);
    database->SetName(Name);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileName(File);
    return database;
  }
  // A fake file guarded by the password "secret" under Blowfish; opening it with any other
  // password fails unless a prompt supplies this one.
  static FakeFile Encrypted() {
    FakeFile file;
    file.Password = {"secret", vex::craBlowfish};
    return file;
  }
  // A fake file marked as needing repair; Version decides which repair message the component
  // shows.
  static FakeFile NeedsRepair(double Version) {
    FakeFile file;
    file.RepairNeeded = true;
    file.Version = Version;
    return file;
  }
};

TEST_F(Database, OpenReadsTheFilesSettingsBackAndCloseReleasesEverything) {
  FakeFile file;
  file.PageSize = 8192;
  file.PageCountInExtent = 16;
  file.MaxSessionCount = 5;
  auto database = NewDatabase("Hotel", NewFile("hotel.vex", file));
  // Set before opening, but once connected the file's MaxSessionCount of 5 replaces it, as the
  // check below shows.
  database->SetMaxConnections(77);
  database->SetConnected(true);
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->PageSize(), 8192);
  EXPECT_EQ(database->PageCountInExtent(), 16);
  EXPECT_EQ(database->MaxConnections(), 5);
  EXPECT_EQ(database->GetDBFileConnectionsCount(), 1);
  // The expected version text keeps the trailing space that the engine reports.
  EXPECT_EQ(database->CurrentVersion(), "7.50 ");
  database->SetConnected(false);
  // Closing leaves no disk object alive and brings the reference count back to zero.
  EXPECT_EQ(Engines.DiskObjectsLive, 0);
  EXPECT_EQ(database->RefCount(), 0);
}

TEST_F(Database, AMissingFileOrNameIsRefusedBeforeAnyEngineSession) {
  // Each of the three opens below fails in the component's own checks, so DiskObjectsMade stays 0
  // throughout.
  auto missing = NewDatabase("Hotel", Dir / "missing.vex");
  EXPECT_EQ(DatabaseErrorOf([&] { missing->Open(); }),
            "Database file '" + (Dir / "missing.vex") + "' does not exist");
  auto unnamed = NewDatabase("", NewFile("hotel.vex"));
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed->Open(); }), "Database name missing");
  // A folder under the name is there, but is no database file.
  std::filesystem::create_directory(Dir / "folder.vex");
  auto folder = NewDatabase("Folder", Dir / "folder.vex");
  EXPECT_EQ(DatabaseErrorOf([&] { folder->Open(); }),
            "Database file '" + (Dir / "folder.vex") + "' is not a file");
  EXPECT_EQ(Engines.DiskObjectsMade, 0);
  EXPECT_FALSE(missing->Connected());
}

TEST_F(Database, TransactionsGoThroughTheEngineSession) {
  auto database = NewDatabase("Hotel", NewFile("hotel.vex"));
  // Commit on a database that was never opened names the database in its error.
  EXPECT_EQ(DatabaseErrorOf([&] { database->Commit(); }),
            "Hotel: Cannot perform this operation on a closed database");
  database->Open();
  database->StartTransaction();
  EXPECT_EQ(DatabaseErrorOf([&] { database->StartTransaction(); }),
            "Database is already within a transaction");
  // A failing commit must leave the transaction open, so Rollback can still end it.
  Engines.FailCommit = true;
  EXPECT_THAT([&] { database->Commit(); }, RaisesNativeError(20213));
  EXPECT_TRUE(database->InTransaction());
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());
  // A second Rollback with no transaction raises from the engine instead of being ignored.
  EXPECT_THAT([&] { database->Rollback(); }, RaisesNativeError(20229));
  EXPECT_EQ(DatabaseErrorOf([&] { database->SetDatabaseName("Other"); }),
            "Hotel: Cannot perform this operation on an open database");
  // Setting the same file name again keeps the connection, while a different file name closes the
  // database.
  database->SetDatabaseFileName(database->DatabaseFileName());
  EXPECT_TRUE(database->Connected());
  database->SetDatabaseFileName(Dir / "other.vex");
  EXPECT_FALSE(database->Connected());
}

TEST_F(Database, AWrongPasswordAsksOnPasswordAgainUntilItGivesUp) {
  auto database = NewDatabase("Hotel", NewFile("secret.vex", Encrypted()));
  database->SetPassword("guess");
  int asked = 0;
  // Entered with Continue false; setting it true retries the open with the new password. "still
  // wrong" fails on the first retry and "secret" opens on the second, so the handler runs twice.
  database->OnPassword = [&](vex::TVEXDatabase& Sender, bool& Continue) {
    EXPECT_FALSE(Continue);
    ++asked;
    Sender.SetPassword(asked == 1 ? "still wrong" : "secret");
    Continue = true;
  };
  database->Open();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(database->CryptoAlgorithm(), vex::craBlowfish);
  database->Close();

  database->SetPassword("guess");
  // This handler leaves Continue false, so after one call the open gives up and raises, asked goes
  // from 2 to 3, and no disk object stays live.
  database->OnPassword = [&](vex::TVEXDatabase&, bool&) { ++asked; };
  EXPECT_THAT([&] { database->Open(); }, RaisesNativeError(30445));
  EXPECT_EQ(asked, 3);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(Engines.DiskObjectsLive, 0);
}

TEST_F(Database, WithoutOnPasswordTheDialogAsksUnlessSilent) {
  auto database = NewDatabase("Hotel", NewFile("secret.vex", Encrypted()));
  int dialogs = 0;
  // The scripted dialog types the right password and presses OK; its modal result is returned to
  // the component.
  Ui.OnPasswordDialog = [&](ui::PasswordDialogParts& parts) {
    ++dialogs;
    parts.Pass.SetText("secret");
    parts.cbOk.Click();
    return parts.cbOk.ModalResult;
  };
  database->SetSilentMode(true);
  // Silent mode suppresses the dialog, so the open fails without asking.
  EXPECT_THAT([&] { database->Open(); }, RaisesNativeError(30445));
  EXPECT_EQ(dialogs, 0);
  database->SetSilentMode(false);
  database->Open();
  EXPECT_EQ(dialogs, 1);
  // The password typed into the dialog is stored on the component.
  EXPECT_EQ(database->Password(), "secret");
}

TEST_F(Database, AnotherPasswordForAFileOpenHereIsRefusedWithoutAsking) {
  const std::string file = NewFile("secret.vex", Encrypted());
  auto first = NewDatabase("First", file);
  first->SetPassword("secret");
  first->Open();
  auto second = NewDatabase("Second", file);
  second->SetPassword("other");
  int asked = 0;
  second->OnPassword = [&](vex::TVEXDatabase&, bool&) { ++asked; };
  // The file is already open here under another password, so the second open is refused without
  // calling OnPassword. The first connection and its single disk object stay.
  EXPECT_THAT([&] { second->Open(); }, RaisesNativeError(20298));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(second->Connected());
  EXPECT_TRUE(first->Connected());
  EXPECT_EQ(Engines.DiskObjectsLive, 1);
}

TEST_F(Database, ARepairQuestionLeftUnansweredOpensTheDatabaseUnrepaired) {
  auto database = NewDatabase("Hotel", NewFile("crashed.vex", NeedsRepair(7.5)));
  int asked = 0;
  // DoRepair arrives false; leaving it false opens the database without repairing.
  database->OnNeedRepair = [&](vex::TVEXDatabase&, bool& DoRepair) {
    EXPECT_FALSE(DoRepair);
    ++asked;
  };
  database->Open();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(database->Connected());
  database->Close();

  // Silent: no question at all.
  database->SetSilentMode(true);
  database->Open();
  EXPECT_EQ(asked, 1);
  // Nothing was shown either, so silent mode skips the dialog as well as the handler.
  EXPECT_TRUE(Ui.Shown.empty());
}

TEST_F(Database, TheRepairQuestionDependsOnTheFileVersion) {
  struct Case {
    double Version;
    bool UserSaysYes;
    const char* Shown;
    bool Repairs;
  };
  // Version 2.99 asks a yes/no question whose answer decides the repair. Version 2.5 only shows an
  // old-format notice and repairs whatever the answer.
  const Case cases[] = {
      {2.99, false,
       "question: Database file was not correctly closed last time. Do you want to repair it?",
       false},
      {2.99, true,
       "question: Database file was not correctly closed last time. Do you want to repair it?",
       true},
      {2.5, false, "2: Database file you are opening is of old format.", true},
  };
  for (const Case& c : cases) {
    Ui.Shown.clear();
    Ui.YesNoAnswer = c.UserSaysYes;
    auto database = NewDatabase("Hotel", NewFile("old.vex", NeedsRepair(c.Version)));
    database->Open();
    EXPECT_TRUE(database->Connected());
    // A repaired file needs no repair any more; its original is kept.
    EXPECT_EQ(Engines.FindFile(database->DatabaseFileName())->RepairNeeded, !c.Repairs);
    EXPECT_EQ(Engines.FindFile(database->DatabaseFileName() + ".bak") != nullptr, c.Repairs);
    database->Close();
    // Removes the backup, so the next case starts without a .bak for the same file name.
    std::filesystem::remove(database->DatabaseFileName() + ".bak");
    EXPECT_FALSE(database->NoRequestAutoRepair());
    ASSERT_EQ(Ui.Shown.size(), 1u) << c.Version;
    // rfind with position 0 returns 0 only when the shown text starts with the expected message.
    EXPECT_EQ(Ui.Shown[0].rfind(c.Shown, 0), 0u) << Ui.Shown[0];
    // Destroying the component must release its disk object before the next case reuses the file
    // name.
    database.reset();
    EXPECT_EQ(Engines.DiskObjectsLive, 0);
  }
}

TEST_F(Database, ADesignedOwnerSetsDesignModeAndNoRepairQuestionIsAsked) {
  rtl::TComponent form(nullptr);
  form.SetDesigning(true);
  // A designing owner puts the component into design mode as soon as it is constructed.
  auto* database = new vex::TVEXDatabase(&form);
  EXPECT_TRUE(vex::DesignMode());
  database->SetDatabaseName("Hotel");
  database->SetDatabaseFileName(NewFile("crashed.vex", NeedsRepair(7.5)));
  database->SetReadOnly(true);
  // In design mode the repair message is skipped although the file needs repair.
  database->Open();
  EXPECT_TRUE(Ui.Shown.empty());
  EXPECT_TRUE(database->ReadOnly());  // not read back in design state
  // In design state a change that needs a closed database closes it.
  database->SetDatabaseName("Renamed");
  EXPECT_FALSE(database->Connected());
}

TEST_F(Database, SharedHandlesLiveUntilTheirLastUserCloses) {
  const std::string file = NewFile("shared.vex");
  // Runs both closing orders. DiskObjectsMade counts across both passes, so it reads 1 after the
  // first and 2 after the second: each pass makes one disk object, which the borrower reuses.
  for (const bool lenderClosesFirst : {true, false}) {
    auto lender = NewDatabase("Hotel", file);
    lender->SetHandleShared(true);
    auto borrower = std::make_unique<vex::TVEXDatabase>(nullptr);
    borrower->SetHandleShared(true);
    borrower->SetDatabaseName("Hotel");  // a shared name is no duplicate
    borrower->SetDatabaseFileName(file);
    lender->Open();
    borrower->Open();
    // The borrower takes the lender's handle instead of opening its own.
    EXPECT_EQ(borrower->Handle(), lender->Handle());
    EXPECT_EQ(Engines.DiskObjectsMade, lenderClosesFirst ? 1 : 2);

    vex::TVEXDatabase& first = lenderClosesFirst ? *lender : *borrower;
    vex::TVEXDatabase& last = lenderClosesFirst ? *borrower : *lender;
    first.Close();
    ASSERT_TRUE(last.Connected());
    last.StartTransaction();  // the engine session is alive and connected
    last.Rollback();
    EXPECT_EQ(last.Handle()->SessionID(), 0);
    // The one disk object outlives the first close and goes only with the last.
    EXPECT_EQ(Engines.DiskObjectsLive, 1);
    last.Close();
    EXPECT_EQ(Engines.DiskObjectsLive, 0);
  }
}

TEST_F(Database, GetTablesListOfAClosedDatabaseConnectsForTheCallOnly) {
  auto database = NewDatabase("Hotel", NewFile("hotel.vex"));
  rtl::TStringList tables;
  // The call connects only for itself and closes again; the fake file has no tables.
  database->GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 0);
  EXPECT_FALSE(database->Connected());
  auto missing = NewDatabase("Missing", Dir / "missing.vex");
  missing->GetTablesList(tables);  // the failure is swallowed
  EXPECT_FALSE(missing->Connected());
}

TEST_F(Database, ADuplicateNameIsRefusedUnlessBothShareHandles) {
  auto first = NewDatabase("Hotel", NewFile("hotel.vex"));
  auto second = std::make_unique<vex::TVEXDatabase>(nullptr);
  // Names compare without case, so "HOTEL" clashes with the first database's "Hotel", and the
  // refused name is not stored.
  EXPECT_EQ(DatabaseErrorOf([&] { second->SetDatabaseName("HOTEL"); }),
            "Duplicate database name 'HOTEL'");
  EXPECT_EQ(second->DatabaseName(), "");
}

}  // namespace
