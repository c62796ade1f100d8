// The database component over the library's own disk engine: files made by the
// engine in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXEngineState.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXTable.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXStartup.h"
#include "rtl/Variant.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::RaisesNativeError;

class DiskDatabase : public ::testing::Test {
 protected:
  // A new encrypted database file of 8192-byte pages, 4 pages an extent and 5
  // connection slots.
  std::string NewFile(const std::string& Name) {
    const std::string path = Dir / Name;
    vex::TVEXLocalSession creator;
    creator.SetDatabaseName("New");
    creator.SetDatabaseFileName(path);
    *creator.Password() = {"pass", vex::craTwofish_128};
    Dir.SetFilePassword("pass");
    creator.SetPageSize(8192);
    creator.SetPageCountInExtent(4);
    creator.SetMaxSessionCount(5);
    creator.CreateDatabase();
    // CreateDatabase leaves the creating session disconnected, so the file is not held open when a
    // test then opens it.
    EXPECT_FALSE(creator.GetConnected());
    return path;
  }
  // Each component gets no owner and belongs to the returned pointer; multi-user is on unless a
  // test turns it off, as the transaction test does.
  std::unique_ptr<vex::TVEXDatabase> NewDatabase(const std::string& Name, const std::string& File,
                                                 const std::string& Password) {
    auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileName(File);
    database->SetMultiUser(true);
    database->SetPassword(Password);
    database->SetSilentMode(true);
    return database;
  }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  // Declared after Ui, so it is destroyed first and Ui outlives the scope that installs it for the
  // whole test.
  ui::ScopedUi UiScope{Ui};
};

TEST_F(DiskDatabase, OneFileThroughALinkSharesOneObjectAndReadsTheFilesSettingsBack) {
  const std::string file = NewFile("hotel.vex");
  const std::string link = Dir / "link.vex";
  // symlink returns 0 on success; the link and the path name the same file.
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(vex::SharedDatabases().Count(), 2);

  // Opened through the link, the component reads page size, extent and slot count from the file,
  // not from its own settings.
  auto first = NewDatabase("First", link, "pass");
  first->Open();
  EXPECT_EQ(first->CryptoAlgorithm(), vex::craTwofish_128);
  EXPECT_EQ(first->PageSize(), 8192);
  EXPECT_EQ(first->PageCountInExtent(), 4);
  EXPECT_EQ(first->MaxConnections(), 5);
  EXPECT_EQ(first->GetDBFileConnectionsCount(), 1);

  auto wrong = NewDatabase("Wrong", file, "PASS");
  // The password differs from the file's only in case and is still refused, with the error code
  // the test expects.
  EXPECT_THAT([&] { wrong->Open(); }, RaisesNativeError(20298));
  auto second = NewDatabase("Second", file, "pass");
  second->Open();
  // Two opens raised the count only from 2 to 3: the path and the link share one database object.
  EXPECT_EQ(vex::SharedDatabases().Count(), 3);
  EXPECT_EQ(second->PageSize(), 8192);
  EXPECT_EQ(second->GetDBFileConnectionsCount(), 2);
  // Sharing the object does not share a session; each component gets its own session ID.
  EXPECT_NE(second->Handle()->SessionID(), first->Handle()->SessionID());

  first->Close();
  second->Close();
  // Closing both components drops the shared object, bringing the count back to 2.
  EXPECT_EQ(vex::SharedDatabases().Count(), 2);
}

// A session told nothing of the file's geometry creates it as the database
// component does, also when it is told only some of it: 4096-byte pages, 8
// to an extent, 500 connection slots.
TEST_F(DiskDatabase, ASessionCreatesAFileOfTheDefaultGeometryUnlessTold) {
  struct Case {
    const char* Name;
    int32_t PageSize, Extent;  // 0: not set
    int32_t WantPageSize, WantExtent;
  };
  // Worked cases: nothing set gives 4096 and 8; only a page size of 8192 gives 8192 with the
  // default extent of 8; only an extent of 4 gives 4096 with 4.
  for (const Case& c : {Case{"none.vex", 0, 0, 4096, 8}, Case{"size.vex", 8192, 0, 8192, 8},
                        Case{"extent.vex", 0, 4, 4096, 4}}) {
    SCOPED_TRACE(c.Name);
    const std::string path = Dir / c.Name;
    testsupport::CreateDatabaseFile(path, {.PageSize = c.PageSize, .PageCountInExtent = c.Extent});
    // The first letter of the file name keeps the database names apart: "Plainn", "Plains",
    // "Plaine".
    auto database = NewDatabase(std::string("Plain") + c.Name[0], path, "");
    database->Open();
    EXPECT_EQ(database->PageSize(), c.WantPageSize);
    EXPECT_EQ(database->PageCountInExtent(), c.WantExtent);
    EXPECT_EQ(database->MaxConnections(), 500);
    // The file holds tables.
    vex::TVEXTable table(nullptr);
    table.SetDatabaseName(database->DatabaseName());
    table.SetTableName("t");
    table.AdvFieldDefs().Add("A", vex::aftInteger, 0, false);
    // Creating a table proves the file made with default geometry works, not just that it opens.
    table.CreateTable();
    EXPECT_TRUE(table.Exists());
    // Closing each database before the next case means only one of them is open at a time.
    database->Close();
  }
}

TEST_F(DiskDatabase, AWrongPasswordOfTheFirstConnectionAsksAgain) {
  auto database = NewDatabase("Hotel", NewFile("hotel.vex"), "guess");
  // With no OnPassword handler, a wrong password on the first connection ends Open with this
  // error.
  EXPECT_THAT([&] { database->Open(); }, RaisesNativeError(30445));
  // The handler supplies the right password and sets Continue, so the same Open call tries again
  // and succeeds.
  database->OnPassword = [](vex::TVEXDatabase& Sender, bool& Continue) {
    Sender.SetPassword("pass");
    Continue = true;
  };
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_FALSE(database->ReadOnly());
}

TEST_F(DiskDatabase, AFileCutInsideItsCryptoHeaderIsDamagedNotAWrongPassword) {
  const std::string file = NewFile("hotel.vex");
  ::truncate(file.c_str(), 300);   // the crypto header spans bytes 76 to 356
  Dir.SkipFileCheck("hotel.vex");  // left cut on purpose
  auto database = NewDatabase("Hotel", file, "pass");
  int asked = 0;
  // Counts prompts; a damaged file must fail before any password is asked for.
  database->OnPassword = [&](vex::TVEXDatabase&, bool&) { ++asked; };
  try {
    database->Open();
    // Reached only if Open returned without throwing.
    ADD_FAILURE() << "a cut file opened";
  } catch (const vex::EVEXException& e) {
    EXPECT_EQ(e.NativeError, 20237);
    EXPECT_NE(std::string(e.what()).find("ends inside its crypto header"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DiskDatabase, ShutDownWithTheDatabaseOpenClosesTheFile) {
  const std::string file = NewFile("hotel.vex");
  auto database = NewDatabase("Hotel", file, "pass");
  database->Open();
  // The transaction is left open on purpose, so shutdown must also deal with uncommitted work.
  database->StartTransaction();
  vex::StopEngine();
  EXPECT_FALSE(database->Connected());
  // The component is destroyed while the engine is stopped, before StartEngine brings it back for
  // the rest of the test.
  database.reset();
  vex::StartEngine();
  // Nothing of the earlier connection is left: the file opens again.
  auto again = NewDatabase("Hotel", file, "pass");
  again->Open();
  // One connection means none is left over from the stopped engine.
  EXPECT_EQ(again->GetDBFileConnectionsCount(), 1);
}

TEST_F(DiskDatabase, ADatabaseClosedInsideATransactionTakesItsChangesWithIt) {
  // Appends the row to Guest (ID) through the named database.
  auto append = [](const std::string& Database, int32_t Id) {
    vex::TVEXTable t(nullptr);
    t.SetDatabaseName(Database);
    t.SetTableName("Guest");
    t.Open();
    t.Append();
    t.FieldByName("ID")->SetAsVariant(rtl::Variant(Id));
    t.Post();
  };
  // Both modes must give the same outcome.
  for (const bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    const std::string file = NewFile(multiUser ? "multi.vex" : "single.vex");
    // Two database components on the file share its object.
    auto first = NewDatabase("First", file, "pass");
    auto second = NewDatabase("Second", file, "pass");
    for (vex::TVEXDatabase* d : {first.get(), second.get()}) {
      d->SetMultiUser(multiUser);
      d->Open();
    }
    {
      vex::TVEXTable t(nullptr);
      t.SetDatabaseName("First");
      t.SetTableName("Guest");
      t.AdvFieldDefs().Add("ID", vex::aftInteger, 0, false);
      t.CreateTable();
    }
    append("First", 1);
    first->StartTransaction();
    append("First", 2);
    // Row 2 is uncommitted when First closes, so it is lost with the connection.
    first->Close();
    // The other component's own change commits nothing of the closed one's.
    append("Second", 3);
    second->Close();

    // A new component opens the file after both others are closed, so it sees only what reached
    // the file.
    auto reader = NewDatabase("Reader", file, "pass");
    reader->SetMultiUser(multiUser);
    reader->Open();
    vex::TVEXTable t(nullptr);
    t.SetDatabaseName("Reader");
    t.SetTableName("Guest");
    t.Open();
    std::vector<int32_t> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsVariant().AsInteger());
    // Row 1 was written before the transaction, row 2 was dropped and row 3 is Second's, giving
    // {1, 3}.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
  }
}

}  // namespace
