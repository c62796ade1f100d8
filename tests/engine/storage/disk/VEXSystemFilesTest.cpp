/*
 * Tests the on-disk system directory, the table list file and the active sessions file. SetUp
 * builds each new database the same way: a directory at page 2, a sessions file with five slots
 * and an empty table list, all committed with ApplyChanges. Tests then reopen the database through
 * Open or Connect. Each Connect opens its own page manager, so two connections meet only through
 * the page bytes they lock. The sessions tests read those byte locks, and they count the test
 * clock's sleeps to see whether an operation waited for the whole-file lock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "rtl/CodePage.h"
#include "storage/disk/VEXInternalFiles.h"
#include "storage/disk/VEXSystemFiles.h"
#include "text/Text.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

// Session id under which the fixture and the tests commit their writes to the system files.
constexpr int32_t kSystemSession = -2;
// Content byte 0 of an internal file: past the page header and the file
// header.
constexpr uint16_t kContentType = 50;

// A database with its three system files, as a new database gets them.
class SystemFilesTest : public DiskDatabaseTest {
 protected:
  void SetUp() override {
    auto manager = Create();
    TVEXSystemDirectory directory(manager.get());
    directory.CreateDirectory();
    TVEXActiveSessionsFile sessions(manager.get());
    // Five slots: the sessions tests expect MaxSessionCount to be 5 and the sixth connect to
    // raise.
    FSessionsPage = sessions.CreateFile(5);
    directory.CreateFile(dbftActiveSessionsList, FSessionsPage);
    TVEXTableListFile tables(manager.get());
    FTablesPage = tables.CreateFile();
    directory.CreateFile(dbftTablesList, FTablesPage);
    // The saved directory and the new files reach the database only through ApplyChanges, and
    // every test reads them back through a fresh Open.
    directory.SaveDirectory();
    manager->ApplyChanges(kSystemSession);
  }

  // One connection: its page manager and its sessions file.
  struct Connection {
    std::unique_ptr<TVEXDiskPageManager> Manager;
    std::unique_ptr<TVEXActiveSessionsFile> Sessions;
  };
  // Each call opens its own page manager on db.vex. With multiUser false, a connect locks no byte.
  // A sessionsPage of -1 selects the fixture's sessions file.
  Connection Connect(bool multiUser = true, int32_t sessionsPage = -1) {
    Connection c{Open("db.vex", {}, multiUser).Manager, nullptr};
    c.Sessions = std::make_unique<TVEXActiveSessionsFile>(c.Manager.get());
    c.Sessions->OpenFile(sessionsPage == -1 ? FSessionsPage : sessionsPage);
    return c;
  }

  int32_t FSessionsPage = -1;
  int32_t FTablesPage = -1;
};

TEST_F(SystemFilesTest, TheDirectoryListsTheSystemFilesInFiveByteItemsAtPageTwo) {
  auto manager = Open().Manager;
  TVEXSystemDirectory directory(manager.get());
  directory.LoadDirectory();
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftActiveSessionsList), FSessionsPage);
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftTablesList), FTablesPage);
  // A type that has no directory item gives -1.
  EXPECT_EQ(directory.GetFileFirstPageNo(dbftUnknown), -1);

  // Each item is one type byte followed by a 32-bit first page number, and items are stored in
  // creation order, so these 10 bytes cover both items.
  uint8_t bytes[10];
  manager->ReadPageRegion(bytes, kSystemDirectoryPageNo, kContentType, sizeof(bytes));
  EXPECT_EQ(bytes[0], dbftActiveSessionsList);
  EXPECT_EQ(ValueAt<int32_t>({bytes, bytes + 10}, 1), FSessionsPage);
  EXPECT_EQ(bytes[5], dbftTablesList);
  EXPECT_EQ(ValueAt<int32_t>({bytes, bytes + 10}, 6), FTablesPage);

  // A database that is not empty cannot take a directory at page 2.
  TVEXSystemDirectory another(manager.get());
  // Page 2 already holds a directory, so CreateDirectory raises 30392.
  EXPECT_EQ(CodeOf([&] { another.CreateDirectory(); }), 30392);
}

TEST_F(SystemFilesTest, TheTableListStoresItemsInOrderAndAnotherConnectionLoadsThem) {
  auto writer = Open().Manager;
  TVEXTableListFile tables(writer.get());
  tables.OpenFile(FTablesPage);
  // Opening an already open file object raises 30393.
  EXPECT_EQ(CodeOf([&] { tables.OpenFile(FTablesPage); }), 30393);
  tables.Load();
  EXPECT_TRUE(tables.TableList().empty());
  tables.AddTable(11, "Guests", 20, 21, 22);
  tables.AddTable(12, "Orders", 30, 31, 32);
  tables.AddTable(13, "Rooms", 40, 41, 42);
  tables.Save();
  writer->ApplyChanges(kSystemSession);

  // Item 1 as stored: length byte and name, the four numbers at 256.
  std::vector<uint8_t> item(272);
  writer->ReadPageRegion(item.data(), FTablesPage, kContentType + 272, 272);
  EXPECT_EQ(item[0], 6);
  EXPECT_EQ(std::string(item.begin() + 1, item.begin() + 7), "Orders");
  EXPECT_EQ(ValueAt<int32_t>(item, 256), 12);
  EXPECT_EQ(ValueAt<int32_t>(item, 260), 30);
  EXPECT_EQ(ValueAt<int32_t>(item, 264), 31);
  EXPECT_EQ(ValueAt<int32_t>(item, 268), 32);

  // The name match ignores ASCII case, so "guests" removes "Guests" and leaves Orders and Rooms.
  tables.RemoveTable("guests");
  tables.Save();
  writer->ApplyChanges(kSystemSession);

  auto reader = Open().Manager;
  TVEXTableListFile seen(reader.get());
  seen.OpenFile(FTablesPage);
  // The list starts with a stale entry; the expected result shows that GetTablesList replaces the
  // list's contents.
  std::vector<std::u16string> names{u"stale"};
  seen.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Orders", u"Rooms"}));
  int32_t id = 0, meta = 0, state = 0, locks = 0;
  // "ROOMS" finds Rooms, and the four outputs come back in stored order: 13, 40, 41, 42.
  seen.OpenTable("ROOMS", id, meta, state, locks);
  EXPECT_EQ((std::vector<int32_t>{id, meta, state, locks}), (std::vector<int32_t>{13, 40, 41, 42}));
}

TEST_F(SystemFilesTest, TableNamesFoldAsciiLettersOnlyAndRefuseWhatCannotBeStored) {
  auto manager = Open().Manager;
  TVEXTableListFile tables(manager.get());
  tables.OpenFile(FTablesPage);
  tables.Load();
  // These two strings differ only in the case of a non-ASCII letter, which the table list does not
  // fold.
  const std::string upperU = rtl::Utf16ToWin1252(u"\u00DCber");
  const std::string lowerU = rtl::Utf16ToWin1252(u"\u00FCber");
  tables.AddTable(1, "Orders", 1, 2, 3);
  tables.AddTable(2, upperU, 1, 2, 3);
  // 255 bytes is the longest name that fits the length byte and the 256-byte name area; 256 bytes
  // is refused.
  tables.AddTable(3, std::string(255, 'n'), 1, 2, 3);

  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  };
  // A code of 0 means the call raised nothing, so the lowerU table is added as a separate fifth
  // table.
  const std::vector<Case> cases = {
      {"ASCII case differs only", [&] { tables.AddTable(9, "ORDERS", 1, 2, 3); }, 30395},
      {"non-ASCII case differs", [&] { tables.AddTable(9, lowerU, 1, 2, 3); }, 0},
      {"256 bytes", [&] { tables.AddTable(9, std::string(256, 'm'), 1, 2, 3); }, 30394},
      {"rename to 256 bytes", [&] { tables.RenameTable("orders", std::string(256, 'm')); }, 30398},
      {"open a missing table",
       [&] {
         int32_t a, b, c, d;
         tables.OpenTable("Nothing", a, b, c, d);
       },
       30396},
      {"remove a missing table", [&] { tables.RemoveTable("Nothing"); }, 30405},
      {"rename a missing table", [&] { tables.RenameTable("Nothing", "x"); }, 30397},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodeOf(c.call), c.code);
  }
  // The objects above the table list fold by the locale, which takes the two
  // names for one: the table list keeps them apart, as it always stored them.
  EXPECT_EQ(text::UpperCase(u"\u00DCber"), text::UpperCase(u"\u00FCber"));
  EXPECT_TRUE(tables.TableExists(upperU));
  EXPECT_TRUE(tables.TableExists(lowerU));
  // The four tables are Orders, upperU, the 255-byte name and lowerU.
  EXPECT_EQ(tables.TableList().size(), 4u);
  // ASCII folding matches 255 'N' against the stored 255 'n'.
  EXPECT_TRUE(tables.TableExists(std::string(255, 'N')));

  tables.RenameTable("orders", "Bookings");
  EXPECT_FALSE(tables.TableExists("Orders"));
  EXPECT_TRUE(tables.TableExists("BOOKINGS"));
}

TEST_F(SystemFilesTest, ConnectionsTakeFreeSlotsUpToTheLimitAndReuseAFreedOne) {
  Connection a = Connect();
  Connection b = Connect();
  EXPECT_EQ(a.Sessions->MaxSessionCount(), 5);
  // Two sessions of one database object share its handle and still get
  // slots of their own.
  EXPECT_EQ(a.Sessions->MultiUserConnect(), 0);
  // Each connect takes the lowest free slot, even on a database object that already holds one.
  EXPECT_EQ(a.Sessions->MultiUserConnect(), 1);
  EXPECT_EQ(b.Sessions->MultiUserConnect(), 2);
  EXPECT_EQ(b.Sessions->MultiUserConnect(), 3);
  EXPECT_EQ(a.Sessions->MultiUserConnect(), 4);
  // With all five slots taken, a sixth connect raises 20094.
  EXPECT_EQ(CodeOf([&] { b.Sessions->MultiUserConnect(); }), 20094);
  // The count covers slots held by any connection, not only b's.
  EXPECT_EQ(b.Sessions->GetDBFileConnectionsCount(), 5);

  // Slot s is content byte s of the sessions file.
  EXPECT_TRUE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + 2));
  b.Sessions->MultiUserDisconnect(2);
  EXPECT_FALSE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + 2));
  EXPECT_EQ(a.Sessions->GetDBFileConnectionsCount(), 4);
  // Slot 2 is now the lowest free slot, so it is reused.
  EXPECT_EQ(a.Sessions->MultiUserConnect(), 2);
  // Slot 0 belongs to a, so b's disconnect of it raises 20095.
  EXPECT_EQ(CodeOf([&] { b.Sessions->MultiUserDisconnect(0); }), 20095);

  // Every slot taken: a single-user connect takes none.
  Connection c = Connect();
  // A single-user connect needs every slot free; it returns false instead of raising.
  EXPECT_FALSE(c.Sessions->SingleUserConnect());
  // Frees every slot so the count ends at 0.
  for (int32_t s : {0, 1, 2, 4}) a.Sessions->MultiUserDisconnect(s);
  b.Sessions->MultiUserDisconnect(3);
  EXPECT_EQ(a.Sessions->GetDBFileConnectionsCount(), 0);
}

TEST_F(SystemFilesTest, ASingleUserConnectionHoldsEverySlot) {
  Connection a = Connect();
  Connection b = Connect();
  ASSERT_TRUE(a.Sessions->SingleUserConnect());
  // While a single-user connection holds every slot, a multi-user connect raises the same code as
  // when all slots are full.
  EXPECT_EQ(CodeOf([&] { b.Sessions->MultiUserConnect(); }), 20094);
  EXPECT_FALSE(b.Sessions->SingleUserConnect());
  EXPECT_EQ(b.Sessions->GetDBFileConnectionsCount(), 5);
  // Held as one lock, each slot byte still reads taken, and is free again
  // after the disconnect.
  for (int32_t s = 0; s < 5; ++s)
    EXPECT_TRUE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + s)) << s;
  a.Sessions->SingleUserDisconnect();
  for (int32_t s = 0; s < 5; ++s)
    EXPECT_FALSE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + s)) << s;
  EXPECT_EQ(b.Sessions->MultiUserConnect(), 0);
  // b's slot 0 is taken, so a single-user connect fails.
  EXPECT_FALSE(a.Sessions->SingleUserConnect());

  b.Sessions->MultiUserDisconnect(0);
  // Both connections are dropped before the database is opened outside multi-user mode.
  a = {};
  b = {};

  // Outside multi-user mode a connect locks nothing.
  Connection single = Connect(false);
  ASSERT_FALSE(single.Manager->MultiUser());
  // The connect still returns slot 0 but locks no byte, so the count stays 0.
  EXPECT_EQ(single.Sessions->MultiUserConnect(), 0);
  EXPECT_EQ(single.Sessions->GetDBFileConnectionsCount(), 0);
}

TEST_F(SystemFilesTest, AnOperationWithoutTheWholeFileLockChangesNothingAndRaises) {
  Connection a = Connect();
  Connection b = Connect();
  // holder takes the whole-file lock on the sessions file through b's manager; every operation in
  // the cases below needs that lock.
  TVEXInternalDBDirectAccessFile holder(b.Manager.get(), ptActiveSessionList);
  holder.OpenFile(FSessionsPage);
  ASSERT_TRUE(holder.LockFile());

  struct Case {
    const char* what;
    std::function<void()> call;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"multi-user connect", [&] { a.Sessions->MultiUserConnect(); }, 20093},
      {"multi-user disconnect", [&] { a.Sessions->MultiUserDisconnect(0); }, 20096},
      {"count", [&] { a.Sessions->GetDBFileConnectionsCount(); }, 30484},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t sleeps = FClock.Clock.SleepCount();
    std::string message;
    EXPECT_EQ(CodeOf(c.call, &message), c.code);
    EXPECT_NE(message.find("Cannot lock sessions file"), std::string::npos) << message;
    // Each operation retries the file lock through 4500 sleeps of the test clock before it raises.
    EXPECT_EQ(FClock.Clock.SleepCount() - sleeps, 4500u);
  }
  ASSERT_TRUE(holder.UnlockFile());
  // The failed operations left no slot taken.
  EXPECT_EQ(b.Sessions->GetDBFileConnectionsCount(), 0);
}

// A single-user connection takes slots that lie on one page, and gives its
// slots back, without the whole-file lock (design notes at SingleUserConnect
// and SingleUserDisconnect): while another connection holds it, they neither
// wait nor fail, and the slots are taken and free at once. Slots over
// several pages are still taken under the lock.
TEST_F(SystemFilesTest, SingleUserSlotsOnOnePageComeAndGoWithoutTheWholeFileLock) {
  Connection a = Connect();
  Connection b = Connect();
  TVEXInternalDBDirectAccessFile holder(b.Manager.get(), ptActiveSessionList);
  holder.OpenFile(FSessionsPage);
  ASSERT_TRUE(holder.LockFile());
  const uint64_t sleeps = FClock.Clock.SleepCount();
  EXPECT_TRUE(a.Sessions->SingleUserConnect());
  EXPECT_FALSE(b.Sessions->SingleUserConnect());
  for (int32_t s = 0; s < 5; ++s)
    EXPECT_TRUE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + s)) << s;
  EXPECT_EQ(CodeOf([&] { a.Sessions->SingleUserDisconnect(); }), 0);
  // The single-user connect and disconnect together added no sleep.
  EXPECT_EQ(FClock.Clock.SleepCount(), sleeps);
  for (int32_t s = 0; s < 5; ++s)
    EXPECT_FALSE(b.Manager->IsPageByteLocked(FSessionsPage, kContentType + s)) << s;
  ASSERT_TRUE(holder.UnlockFile());
  EXPECT_EQ(b.Sessions->GetDBFileConnectionsCount(), 0);
  // A slot taken by another connection leaves nothing taken.
  EXPECT_EQ(b.Sessions->MultiUserConnect(), 0);
  // b holds slot 0, so the single-user connect returns false and leaves nothing taken.
  EXPECT_FALSE(a.Sessions->SingleUserConnect());
  b.Sessions->MultiUserDisconnect(0);
  a = {};
  b = {};

  int32_t widePage = -1;
  {
    auto manager = Open("db.vex").Manager;
    TVEXActiveSessionsFile wide(manager.get());
    // 6000 slot bytes run past one page, so a single-user connect on this file still needs the
    // whole-file lock.
    widePage = wide.CreateFile(6000);
    manager->ApplyChanges(kSystemSession);
  }
  Connection c = Connect(true, widePage);
  Connection d = Connect(true, widePage);
  ASSERT_EQ(c.Sessions->MaxSessionCount(), 6000);
  TVEXInternalDBDirectAccessFile wideHolder(d.Manager.get(), ptActiveSessionList);
  wideHolder.OpenFile(widePage);
  ASSERT_TRUE(wideHolder.LockFile());
  std::string message;
  // With the file lock held elsewhere, the wide single-user connect raises 20240 instead of
  // returning false.
  EXPECT_EQ(CodeOf([&] { c.Sessions->SingleUserConnect(); }, &message), 20240);
  EXPECT_NE(message.find("Cannot lock sessions file"), std::string::npos) << message;
  ASSERT_TRUE(wideHolder.UnlockFile());
  EXPECT_TRUE(c.Sessions->SingleUserConnect());
  EXPECT_FALSE(d.Sessions->SingleUserConnect());
  // All 6000 slots read as taken while c holds them in single-user mode.
  EXPECT_EQ(d.Sessions->GetDBFileConnectionsCount(), 6000);
  c.Sessions->SingleUserDisconnect();
  EXPECT_EQ(d.Sessions->GetDBFileConnectionsCount(), 0);
}

}  // namespace
}  // namespace vex::testing
