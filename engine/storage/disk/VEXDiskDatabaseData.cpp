/*
 * Implements the disk database object that the sessions of one file share. The first connecting
 * session opens the page manager and builds, in order, the system directory, the sessions file,
 * the table list and the table-lock manager; the last session to leave frees the table data and
 * closes them again. Multi-user sessions take their ids from sessions-file slots, and releasing an
 * id drops that id's change set, locks and page-cache bookkeeping. Single-user sessions share one
 * change set, so the first session to write inside a transaction becomes its holder, and other
 * sessions are kept off the tables it changed. Table-list edits reload the list from the file
 * before changing it and save it at once.
 */
#include "storage/disk/VEXDiskDatabaseData.h"

#include <algorithm>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "rtl/CodePage.h"
#include "rtl/Lists.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "storage/disk/VEXDiskTableData.h"

namespace vex {

namespace {

// Message for the errors raised when a system object is absent because the file is closed.
constexpr const char* sPointerIsNil = "Pointer is nil";

}  // namespace

// Starts closed; nothing is opened until ConnectSession or CreateDatabase.
TVEXDiskDatabaseData::TVEXDiskDatabaseData() = default;

// Frees table data from the back of the list, so the loop ends only because each FreeTableData
// takes its entry off the list.
TVEXDiskDatabaseData::~TVEXDiskDatabaseData() {
  // The tables go first: they hold internal files of the page manager that
  // closing frees.
  while (!TableDataList().empty()) FreeTableData(TableDataList().back().get());
  CloseDatabaseFiles();
}

// Takes no lock and answers false both while closed and while the page manager exists but is not
// opened.
bool TVEXDiskDatabaseData::Encrypted() const {
  return FDiskPageManager != nullptr && FDiskPageManager->IsOpened() &&
         FDiskPageManager->Encrypted();
}

// ---------------------------------------------------------------------------
// Opening and closing the file

void TVEXDiskDatabaseData::OpenDatabaseFiles(TVEXBaseSession& Session, bool Exclusive,
                                             bool& RepairNeeded) {
  TVEXLockGuard lock(DatabaseLock());
  // Fires only when leaving by an exception, so a raising step tears down whatever earlier steps
  // built; CloseDatabaseFiles copes with half-built state because each step checks for null or
  // resets an empty pointer.
  ScopeFailure close([this] { CloseDatabaseFiles(); });
  // The page manager gets the database lock itself, so page-manager work and this object's work
  // are serialised by one lock.
  FDiskPageManager = std::make_unique<TVEXDiskPageManager>(&DatabaseLock());
  SetPageManager(FDiskPageManager.get());
  // The session's mode goes in first so that the open receives it as the requested mode.
  SetMultiUser(Session.MultiUser());

  // Local copies are handed to OpenDatabase, and what they hold afterwards is written back, so the
  // object keeps the mode and read-only state the open allowed.
  bool readOnly = ReadOnly();
  bool multiUser = MultiUser();
  FDiskPageManager->OpenDatabase(DatabaseName(), FPassword, readOnly, RepairNeeded, Exclusive,
                                 multiUser);
  SetReadOnly(readOnly);
  SetMultiUser(multiUser);
  // Password, page size and extent size are taken from the opened file, replacing whatever the
  // component layer set beforehand.
  FPassword = *FDiskPageManager->Password();
  FPageSize = FDiskPageManager->PageSize();
  FPageCountInExtent = FDiskPageManager->DBHeader()->PageCountInExtent;

  // The directory is loaded before the other system files because each of them opens at a first
  // page number that the directory records.
  FSystemDir = std::make_unique<TVEXSystemDirectory>(FDiskPageManager.get());
  FSystemDir->LoadDirectory();
  FActiveSessionsFile = std::make_unique<TVEXActiveSessionsFile>(FDiskPageManager.get());
  FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
  // The slot count read from the file sizes the lock manager, which is therefore built last.
  FMaxSessionCount = FActiveSessionsFile->MaxSessionCount();
  FTableListFile = std::make_unique<TVEXTableListFile>(FDiskPageManager.get());
  FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
  FTableListFile->Load();
  FTableLockManager =
      std::make_unique<TVEXDatabaseTableLockManager>(FMaxSessionCount, FDiskPageManager.get());
}

// Callable in any state and more than once, since each step checks for null or resets an empty
// pointer. Every object built on the page manager goes before the page manager closes, and the
// base's pointer is cleared before the page manager object is destroyed.
void TVEXDiskDatabaseData::CloseDatabaseFiles() noexcept {
  TVEXLockGuard lock(DatabaseLock());
  // Parked tables hold internal files of the page manager.
  FParkedTables.clear();
  FSystemDir.reset();
  FTableListFile.reset();
  if (FActiveSessionsFile) FActiveSessionsFile->CloseFile();
  FActiveSessionsFile.reset();
  FTableLockManager.reset();
  if (FDiskPageManager) FDiskPageManager->CloseDatabase();
  SetPageManager(nullptr);
  FDiskPageManager.reset();
}

// ---------------------------------------------------------------------------
// Sessions

void TVEXDiskDatabaseData::ConnectSession(TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  // Only a connect that finds the file closed opens it, and that session's mode becomes the
  // object's mode. For example, if a multi-user session opens the file, a later single-user
  // session raises 20235.
  if (FDiskPageManager == nullptr) {
    bool repairNeeded = false;
    OpenDatabaseFiles(Session, Session.Exclusive(), repairNeeded);
    Session.SetRepairNeeded(repairNeeded);
    Session.SetMultiUser(MultiUser());
  }
  if (Session.MultiUser() != MultiUser())
    throw EVEXException(20235,
                        "Cannot open database in multi-user and signle-user mode at the same time");
  // A failed connect of the session that opened the file leaves it closed.
  ScopeFailure closeUnused([this]() VEX_REQUIRES(DatabaseLockName) {
    // Also covers the first session, whose raise would otherwise leave the file open with no one
    // connected.
    if (SessionList().empty()) CloseDatabaseFiles();
  });
  // Stays 0 in single-user mode.
  int32_t id = 0;
  if (MultiUser()) {
    id = FActiveSessionsFile->MultiUserConnect();
  } else if (!FSingleUserConnected) {
    // Only a single-user session that finds the slots not yet taken tries to take them all.
    FSingleUserConnected = FActiveSessionsFile->SingleUserConnect();
    // Refused because another connection holds slots, the whole object becomes read-only.
    if (!FSingleUserConnected) SetReadOnly(true);
  }
  // The base gives every session 0; in multi-user mode the slot is the id.
  TVEXDatabaseData::ConnectSession(Session);
  // The id is set after the base call, which gives every session 0.
  Session.SetSessionID(id);
}

void TVEXDiskDatabaseData::DisconnectSession(TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  const auto& sessions = SessionList();
  // A session not in the list changes nothing, so disconnecting twice is harmless.
  if (std::find(sessions.begin(), sessions.end(), &Session) == sessions.end()) return;
  try {
    if (MultiUser() && FActiveSessionsFile) {
      const int32_t id = Session.SessionID();
      // Rolled back while the id's change set and locks still exist, before ReleaseSessionID
      // cancels and releases them.
      if (Session.InTransaction()) Session.Rollback();
      ReleaseSessionID(id);
      FActiveSessionsFile->MultiUserDisconnect(id);
    } else if (FSingleUserConnected && sessions.size() == 1 && FActiveSessionsFile) {
      // The list still holds this session here, so a size of 1 means it is the last single-user
      // session and gives the slots back.
      FActiveSessionsFile->SingleUserDisconnect();
    }
  } catch (const std::exception&) {
    // In design mode the error is swallowed and the session leaves the list anyway.
    if (!DesignMode()) throw;
  }
  TVEXDatabaseData::DisconnectSession(Session);
  // Last session: the holder state is cleared and the serial renewed, so remembered serials stop
  // matching, before the tables are freed and the file closes.
  if (SessionList().empty()) {
    if (Session.InTransaction()) Session.Rollback();
    FChangeSetHolder = nullptr;
    FHolderTables.clear();
    FHolderSerial = NextProcessSerial();
    // The tables of a closed file are gone with it.
    while (!TableDataList().empty()) FreeTableData(TableDataList().back().get());
    CloseDatabaseFiles();
  }
}

// Example: single-user sessions A and B; A writes T1 inside a transaction and becomes holder with
// tables {T1}; B asking to write anything gets false until A's transaction ends.
bool TVEXDiskDatabaseData::SingleUserMayWrite(const TVEXBaseSession& Session,
                                              const TVEXTableData& Table) {
  TVEXLockGuard lock(DatabaseLock());
  if (MultiUser()) return true;
  if (FChangeSetHolder != nullptr && FChangeSetHolder != &Session) return false;
  // Outside a transaction, a session writes without becoming the holder, provided no other session
  // holds the change set.
  if (Session.InTransaction()) {
    // The serial changes only when the change set passes from no holder to this session.
    if (FChangeSetHolder == nullptr) FHolderSerial = NextProcessSerial();
    FChangeSetHolder = &Session;
    // The name of the holder's last table written is in the list already
    // (every post of a run of inserts asks); the list only empties whole.
    if (!FHolderTables.empty() && Table.TableName() == FLastHolderTableName) return true;
    // By name: a table's object goes when its last cursor closes, and the
    // next open makes a new one.
    std::string name = rtl::AnsiUpperCase(Table.TableName());
    // Each upper-case name is kept once, so "Orders" and "ORDERS" are a single entry.
    if (std::find(FHolderTables.begin(), FHolderTables.end(), name) == FHolderTables.end())
      FHolderTables.push_back(std::move(name));
    FLastHolderTableName = Table.TableName();
  }
  return true;
}

bool TVEXDiskDatabaseData::SingleUserMayRead(const TVEXBaseSession& Session,
                                             const TVEXTableData& Table) {
  TVEXLockGuard lock(DatabaseLock());
  // Continuing the example, B may read T2 but not T1, while A itself may read everything.
  if (MultiUser() || FChangeSetHolder == nullptr || FChangeSetHolder == &Session) return true;
  return std::find(FHolderTables.begin(), FHolderTables.end(),
                   rtl::AnsiUpperCase(Table.TableName())) == FHolderTables.end();
}

bool TVEXDiskDatabaseData::SingleUserOwnsChanges(const TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  return MultiUser() || FChangeSetHolder == nullptr || FChangeSetHolder == &Session;
}

void TVEXDiskDatabaseData::SingleUserTransactionEnded(const TVEXBaseSession& Session) {
  TVEXLockGuard lock(DatabaseLock());
  // Only the holder's end releases the change set; another session's commit or rollback leaves it
  // in place.
  if (FChangeSetHolder != &Session) return;
  FChangeSetHolder = nullptr;
  FHolderTables.clear();
  FHolderSerial = NextProcessSerial();
}

void TVEXDiskDatabaseData::ReleaseSessionID(int32_t SessionID) {
  // Closed: there is nothing to release.
  if (FDiskPageManager == nullptr) return;
  FDiskPageManager->CancelChanges(SessionID);
  if (FTableLockManager != nullptr) {
    // The entries are copied out under the manager's lock, and the unlock calls then run on the
    // copy.
    std::vector<TVEXTableLockItem> items;
    {
      TVEXLockGuard managerLock(FTableLockManager->Lock());
      if (const TVEXTableLockList* list = FTableLockManager->SessionLockList(SessionID)) {
        for (int32_t i = 0; i < list->Count(); ++i) items.push_back(list->Item(i));
      }
    }
    // Logical entries first: releasing one touches no byte, and a stronger
    // lock then has no weaker one to hand its byte down to.
    std::stable_partition(items.begin(), items.end(),
                          [](const TVEXTableLockItem& item) { return !item.HasPhysicalLock; });
    for (const TVEXTableLockItem& item : items) {
      // Each entry's locks file is opened at the page number recorded in the entry.
      TVEXTableLocksFile locksFile(FDiskPageManager.get());
      locksFile.OpenFile(item.LocksFilePageNo);
      // ltU entries are record locks, released by RecordID; every other type is a table lock.
      if (item.LockType == ltU) {
        FTableLockManager->UnlockRecord(SessionID, locksFile, item.RecordID);
      } else {
        FTableLockManager->UnlockTable(SessionID, item.LockType, locksFile, true, true);
      }
    }
    TVEXLockGuard managerLock(FTableLockManager->Lock());
    const TVEXTableLockList* list = FTableLockManager->SessionLockList(SessionID);
    // A leftover entry raises, so DisconnectSession never reaches MultiUserDisconnect and the slot
    // stays held.
    if (list != nullptr && list->Count() > 0)
      throw EVEXException(20201, "Some table locks still exist");
  }
  // Clears the id's page-cache records, so the next session to take this slot starts with none.
  TVEXDTPCSessionInfo& info = FDiskPageManager->TablePagesCacheManager().GetSessionInfo(SessionID);
  info.FTableInfo.clear();
  info.FWorkTableIDs.clear();
}

// ---------------------------------------------------------------------------
// Tables

void TVEXDiskDatabaseData::GetTablesList(rtl::TStringList& List) {
  // Appends to List without clearing it.
  TVEXLockGuard lock(DatabaseLock());
  if (FTableListFile == nullptr) return;
  // Design note 8: never the list of a commit a dead writer left hot.
  FDiskPageManager->WaitForHotJournal();
  FTableListFile->Load();
  for (const TVEXTableListItem& item : FTableListFile->TableList()) List.Add(item.TableName);
}

TVEXTableData* TVEXDiskDatabaseData::CreateTableData(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  for (auto it = FParkedTables.begin(); it != FParkedTables.end(); ++it) {
    // Names are compared exactly, so a parked table is reused only under the same letter case.
    if ((*it)->TableName() != Cursor.TableName()) continue;
    std::unique_ptr<TVEXDiskTableData> parked = std::move(*it);
    FParkedTables.erase(it);
    return AddTableData(std::move(parked));
  }
  // A new object gets only its name; anything else it needs is read when it opens.
  auto table = std::make_unique<TVEXDiskTableData>(this);
  table->SetTableName(Cursor.TableName());
  return AddTableData(std::move(table));
}

void TVEXDiskDatabaseData::ParkTableData(TVEXDiskTableData& Table) {
  // A table not on the list (nullptr back) is not parked.
  std::unique_ptr<TVEXTableData> released = ReleaseTableData(&Table);
  if (released == nullptr) return;
  // Once the limit is reached, the oldest parked table is destroyed to make room, so at most
  // kMaxParkedTables are ever kept.
  if (FParkedTables.size() >= kMaxParkedTables) FParkedTables.erase(FParkedTables.begin());
  // The cast holds because the object released is the TVEXDiskTableData passed in.
  FParkedTables.emplace_back(static_cast<TVEXDiskTableData*>(released.release()));
}

void TVEXDiskDatabaseData::CreateDatabase() {
  TVEXLockGuard lock(DatabaseLock());
  if (FDiskPageManager != nullptr)
    throw EVEXException(10461, "Cannot create database '%s'. Database is open", DatabaseName());
  // A local page manager, never FDiskPageManager, so the object stays closed both during and after
  // creation.
  auto pages = std::make_unique<TVEXDiskPageManager>(&DatabaseLock());
  // Nothing stays open, also after a failure: the first connect opens the file.
  ScopeExit closeFile([&pages]() VEX_REQUIRES(DatabaseLockName) { pages->CloseDatabase(); });
  pages->CreateAndOpenDatabase(DatabaseName(), FPassword, static_cast<uint16_t>(FPageSize),
                               static_cast<uint16_t>(FPageCountInExtent));
  TVEXSystemDirectory directory(pages.get());
  TVEXActiveSessionsFile sessions(pages.get());
  TVEXTableListFile tables(pages.get());
  // The directory is made first so that both system files' first pages get recorded in it.
  // ApplyChanges then writes everything under the system session.
  directory.CreateDirectory();
  directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(FMaxSessionCount));
  directory.CreateFile(dbftTablesList, tables.CreateFile());
  directory.SaveDirectory();
  pages->ApplyChanges(kSystemSessionID);
}

int32_t TVEXDiskDatabaseData::GetNewObjectId() {
  TVEXLockGuard lock(DatabaseLock());
  if (FDiskPageManager == nullptr) throw EVEXException(20129, sPointerIsNil);
  return FDiskPageManager->GetNextObjectID(5, 100);
}

// ---------------------------------------------------------------------------
// Transactions

void TVEXDiskDatabaseData::Commit(int32_t SessionID, bool DoFlushBuffers) {
  TVEXLockGuard lock(DatabaseLock());
  // Closed: returns without writing or raising.
  if (FDiskPageManager == nullptr) return;
  if (MultiUser() && !FTableLockManager->AddRWLocksBeforeCommit(SessionID))
    throw EVEXException(20233, "Cannot commit changes. Locks of modified tables failed");
  // The tables' counters a single-user transaction kept in memory go into
  // the change set first (TVEXDiskTableData's design note 13).
  for (const auto& table : TableDataList())
    if (auto* disk = dynamic_cast<TVEXDiskTableData*>(table.get()))
      disk->FlushTransactionMostUpdated(SessionID);
  // With DoFlushBuffers the commit itself forces the journal, the pages and
  // the journal's end to the device, each at its point.
  FDiskPageManager->ApplyChanges(SessionID, DoFlushBuffers);
  // Locks go only after ApplyChanges returns; if it raises, the session keeps them.
  if (MultiUser()) ClearTransactionLocks(SessionID);
}

bool TVEXDiskDatabaseData::LastCommitUndone() {
  TVEXLockGuard lock(DatabaseLock());
  // False while closed.
  return FDiskPageManager != nullptr && FDiskPageManager->LastCommitUndone();
}

void TVEXDiskDatabaseData::Rollback(int32_t SessionID) {
  TVEXLockGuard lock(DatabaseLock());
  // Multi-user locks are cleared before the base drops the change set and rolls the tables back.
  if (MultiUser() && FTableLockManager != nullptr) ClearTransactionLocks(SessionID);
  TVEXDatabaseData::Rollback(SessionID);
}

void TVEXDiskDatabaseData::ClearTransactionLocks(int32_t SessionID) {
  // The page cache's lock periods end with the locks, also when a release
  // fails half-way: a period that ends early only costs checks.
  ScopeExit forget([this, SessionID]() VEX_REQUIRES(DatabaseLockName) {
    FDiskPageManager->TablePagesCacheManager().TransactionLocksCleared(SessionID);
  });
  // The ScopeExit above runs whether this call returns or raises.
  FTableLockManager->ClearTransactionLocks(SessionID);
}

void TVEXDiskDatabaseData::FlushBuffers() {
  TVEXLockGuard lock(DatabaseLock());
  // Does nothing while closed.
  if (FDiskPageManager != nullptr && FDiskPageManager->IsOpened())
    FDiskPageManager->DatabaseFile().FlushFileBuffers();
}

// ---------------------------------------------------------------------------
// The file and its tables byte

void TVEXDiskDatabaseData::TruncateDatabase() {
  TVEXLockGuard lock(DatabaseLock());
  if (FDiskPageManager == nullptr) throw EVEXException(20129, sPointerIsNil);
  FDiskPageManager->TruncateDatabase();
}

int32_t TVEXDiskDatabaseData::GetDBFileConnectionsCount() {
  TVEXLockGuard lock(DatabaseLock());
  if (FActiveSessionsFile == nullptr) throw EVEXException(20129, sPointerIsNil);
  return FActiveSessionsFile->GetDBFileConnectionsCount();
}

void TVEXDiskDatabaseData::LockTables() {
  TVEXLockGuard lock(DatabaseLock());
  // Closed or refused raises the same 20210. Refusal takes 200 tries 20 ms apart, about 4 seconds
  // of waiting.
  if (FDiskPageManager == nullptr ||
      !RetryCall(kTablesByteTries, kTablesByteDelayMS, [this]() VEX_REQUIRES(DatabaseLockName) {
        return FDiskPageManager->LockTables();
      }))
    throw EVEXException(20210, "Database tables are locked");
  // Design note 8: what is read under the byte is never what a dead writer's
  // hot journal is about to undo.
  ScopeFailure unlock([this]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this]() VEX_REQUIRES(DatabaseLockName) { FDiskPageManager->UnlockTables(); });
  });
  // If waiting for the hot journal raises, the byte is released again before the error passes on.
  FDiskPageManager->WaitForHotJournal();
}

void TVEXDiskDatabaseData::UnlockTables() {
  TVEXLockGuard lock(DatabaseLock());
  // Raises both while closed and when the page manager refuses.
  if (FDiskPageManager == nullptr || !FDiskPageManager->UnlockTables())
    throw EVEXException(20211, "Cannot unlock database tables");
}

bool TVEXDiskDatabaseData::GetSuppressDBHeaderErrors() const {
  // False while closed. The setter below is ignored while closed, and the value is not kept for a
  // later open.
  return FDiskPageManager != nullptr && FDiskPageManager->SuppressDBHeaderErrors();
}

void TVEXDiskDatabaseData::SetSuppressDBHeaderErrors(bool Value) {
  if (FDiskPageManager != nullptr) FDiskPageManager->SetSuppressDBHeaderErrors(Value);
}

// ---------------------------------------------------------------------------
// The table list

TVEXTableListFile& TVEXDiskDatabaseData::TableListOrRaise(int32_t NativeErrorCode) {
  // Each caller passes its own code, so the error identifies which list operation found the list
  // absent.
  if (FTableListFile == nullptr) throw EVEXException(NativeErrorCode, sPointerIsNil);
  return *FTableListFile;
}

void TVEXDiskDatabaseData::AddTableToList(int32_t TableID, const std::string& TableName,
                                          int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                          int32_t LocksFilePageNo) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXTableListFile& list = TableListOrRaise(20128);
  // Another connection may have changed the list since it was read.
  list.Load();
  // Saved straight after the change, so another connection's next Load sees it.
  list.AddTable(TableID, TableName, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
  list.Save();
}

void TVEXDiskDatabaseData::FindTableInList(const std::string& TableName, int32_t& TableID,
                                           int32_t& MetadataFilePageNo,
                                           int32_t& MostUpdatedFilePageNo,
                                           int32_t& LocksFilePageNo) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXTableListFile& list = TableListOrRaise(20129);
  list.Load();
  // The list is reloaded first so that names added by other connections are found.
  list.OpenTable(TableName, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo);
}

void TVEXDiskDatabaseData::RemoveTableFromList(const std::string& TableName) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXTableListFile& list = TableListOrRaise(20130);
  list.Load();
  list.RemoveTable(TableName);
  list.Save();
}

void TVEXDiskDatabaseData::RenameTableInList(const std::string& TableName,
                                             const std::string& NewTableName) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXTableListFile& list = TableListOrRaise(20131);
  list.Load();
  // Two items of one name would hide the second for good; a change of letter
  // case alone names the same table.
  const auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  if (fold(TableName) != fold(NewTableName) && list.TableExists(NewTableName))
    throw EVEXException(30395, "Cannot rename table. Table '%s' already exists", NewTableName);
  list.RenameTable(TableName, NewTableName);
  list.Save();
}

}  // namespace vex
