// The disk database data: the engine-side object behind one open database
// file, shared by the database components that open the file under one
// session name (per file alone in single-user mode).
//
// It opens the file when its first session connects and closes it when its
// last session leaves. While open it owns the disk page manager, the system
// directory, the sessions file, the table list and the table-lock manager; it
// gives each session its id (a slot of the sessions file in multi-user mode, 0
// in single-user mode), creates database files, makes the disk table data
// objects, keeps the table list for them under the database's tables byte,
// hands out object ids and ends transactions with the locks multi-user mode
// needs.
//
// Design notes
//   1. Open exactly while a session is connected: FPageManager, the system
//      directory, the sessions file, the table list and the lock manager exist
//      together or not at all. OpenDatabaseFiles builds all of them or, when a
//      step raises, none (CloseDatabaseFiles runs before the error passes on).
//   2. The first session fixes the mode of the object: a session that asks for
//      the other mode is refused (20235) and changes nothing.
//   3. A multi-user session's id is the slot it holds in the sessions file;
//      before that slot is given back, everything the engine keeps under the
//      id is dropped: an open transaction is rolled back (the session's
//      Rollback), the change set is cancelled, every table and record lock the
//      id holds is released and the id's table-state bookkeeping is
//      forgotten. The next session to get the slot inherits nothing.
//   4. Single-user sessions all have id 0. The object takes every slot of the
//      sessions file once (FSingleUserConnected); when another connection holds
//      a slot the object is read-only. The slots go back with the last
//      session.
//   4a. Since single-user sessions share one change set, one of them at a
//      time may hold uncommitted changes: the first session to write inside a
//      transaction holds the change set (FChangeSetHolder) until its Commit or
//      Rollback, and the tables it changed (FHolderTables) are its own until
//      then. Meanwhile another session may neither write (its change would
//      join the holder's set, and its own commit would write the holder's
//      changes) nor read a table the holder changed (it would see changes a
//      rollback may take back); its Commit and Rollback touch nothing, as it
//      has no change of its own. The local cursor waits for the holder as it
//      waits for a table lock and fails with the same lock error.
//   4b. A holder keeps the change set and every table it entered until its
//      transaction ends; nothing else sets or clears them. HolderSerial
//      takes a fresh value at each change of holder (taken, given back,
//      dropped with the last session), so a cursor that saw its session
//      hold the change set with its table entered, under one serial, knows
//      while the serial stays that asking again would answer yes and change
//      nothing but the name remembered last (a shortcut of the check
//      itself).
//   5. A commit writes nothing until every changed table holds ltRW
//      (AddRWLocksBeforeCommit); refused, it raises 20233 and the transaction
//      stays open with its locks and its change set.
//   6. The table list changes only in the system session, under the tables
//      byte (LockTables), and every change is saved at once.
//   7. A single-user connection that took every slot of the sessions file
//      (FSingleUserConnected) is the file's only writer while it stays
//      connected: a multi-user connection needs a free slot and a second
//      single-user one finds the slots held and opens read-only (the slot
//      locks conflict between handles of one process too), an exclusive
//      open is refused by the share mode, and no read-only connection
//      commits. Every commit is then this object's own, made through its
//      page manager under the database lock, which raises the known commit
//      counter with the one it writes; a commit that does not stand leaves
//      it unknown. So the known counter (KnownCommitCounter) is the value a
//      read of the file's header would give, and the tables byte, which
//      orders such a read against another connection's commit, has no
//      commit to order it against.
//   8. The table list and a table's definitions (its metadata file) are read
//      outside any table's lock period: under the tables byte (LockTables),
//      or, for the list of names, under nothing (GetTablesList). A writer
//      that died in a commit of a definition change (an index made or
//      dropped, a table made, dropped or rebuilt) may have written it whole
//      and left its journal hot, so that it is undone; read before the
//      playback, the list or the definitions of the undone change stayed in
//      this connection (an index whose pages the playback freed, a table the
//      file no longer lists, a dropped index the next change then left
//      behind). So a connection sharing the file plays a hot journal back
//      (WaitForHotJournal: it waits for the header lock, which also waits
//      out a commit that is still running) once it holds the tables byte and
//      before it lists the tables: a look at the journal (one stat) while
//      there is none.
//
// Multi-user commit and rollback of a session's transaction, with the function
// behind each transition:
//
//                     table operations inside the transaction
//                     (TVEXDiskTableData::InsertRecord/UpdateRecord/
//                      DeleteRecord/EmptyTable: pages into the change set,
//                      ltXIRW held through TVEXDiskTableData::LockTable)
//     +------------+ ---------------------------------------------> +-----------+
//     | no changes |                                                | changed   |
//     +------------+ <-----------+                                  +-----------+
//          ^                     |                                    |   |   |
//          |                     | Rollback: ClearTransactionLocks    |   |   |
//          |                     | then TVEXDatabaseData::Rollback    |   |   |
//          |                     | (CancelChanges, each table's       |   |   |
//          |                     |  Rollback reloads its state)       |   |   |
//          |                     +------------------------------------+   |   |
//          |                                                              |   |
//          |   Commit: AddRWLocksBeforeCommit refused -> 20233,           |   |
//          |   nothing written, still "changed" <-------------------------+   |
//          |                                                                  |
//          |   Commit: AddRWLocksBeforeCommit granted ->                      |
//          |   TVEXDatabaseData::Commit (TVEXDiskPageManager::ApplyChanges)    |
//          |   [DoFlushBuffers: FlushFileBuffers] -> ClearTransactionLocks     |
//          +------------------------------------------------------------------+
//
//   DisconnectSession of a session in a transaction goes through Rollback
//   (design note 3) before its slot is freed.
//
// Lock order, outermost first: the component layer's session lock and the
// list of shared database objects, this database lock (DatabaseLock(); also
// the lock of every table and of the page manager), the database's tables
// byte (LockTables), the table-lock manager's lock, a table's whole-file
// lock, a lock byte. The file header and object-id bytes are taken inside the
// page manager for single calls.
//
// Threads: every public method takes the database lock itself, except those
// marked REQUIRES. FreeIfNoSessionsConnected frees the object after leaving
// it (the base's behaviour).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/VEXSerial.h"
#include "storage/VEXDatabaseData.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXSystemFiles.h"
#include "storage/disk/VEXTableLocks.h"

namespace vex {

class TVEXDiskTableData;

// The tables byte: 200 tries 20 ms apart.
inline constexpr int32_t kTablesByteTries = 200;
inline constexpr int32_t kTablesByteDelayMS = 20;
// Connection slots of a new file unless its creator sets another count.
inline constexpr int32_t kDefaultMaxSessionCount = 500;

class TVEXDiskDatabaseData : public TVEXDatabaseData {
 public:
  // Closed: no page manager, no system objects; a new file's defaults (4096-
  // byte pages, 8 pages an extent, 500 slots).
  TVEXDiskDatabaseData();
  // Closes the files; never raises.
  ~TVEXDiskDatabaseData() override;

  // --- settings the component layer makes before the first connect or
  // CreateDatabase
  TVEXPassword* Password() { return &FPassword; }
  int32_t MaxSessionCount() const { return FMaxSessionCount; }
  void SetMaxSessionCount(int32_t Value) { FMaxSessionCount = Value; }
  int32_t PageSize() const { return FPageSize; }
  void SetPageSize(int32_t Value) { FPageSize = Value; }
  int32_t PageCountInExtent() const { return FPageCountInExtent; }
  void SetPageCountInExtent(int32_t Value) { FPageCountInExtent = Value; }
  // The open file's flag; false while closed.
  bool Encrypted() const;
  bool SingleUserConnected() const { return FSingleUserConnected; }

  // --- what exists while open (nullptr while closed)
  TVEXDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
  TVEXDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  TVEXTableListFile* TableListFile() const { return FTableListFile.get(); }
  TVEXActiveSessionsFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }

  // --- TVEXDatabaseData
  // Opens the file on the first connect (RepairNeeded and MultiUser of the
  // session are set from the open); then the id: a free slot (20094 when none)
  // in multi-user mode, 0 in single-user mode (read-only when another
  // connection holds slots). 20235 for a session of the other mode. A failed
  // first open leaves the object closed.
  void ConnectSession(TVEXBaseSession& Session) override;
  // Design note 3, then the slot is freed and the session leaves the list;
  // the last session closes the file. A failure to free the slot passes on
  // (the session stays connected) unless DesignMode() is set.
  // REQUIRES of Session: its Rollback ends its transaction through this
  // object's Rollback.
  void DisconnectSession(TVEXBaseSession& Session) override;
  // The stored tables, read again from the file, in list order (8-bit names).
  // Nothing while closed.
  void GetTablesList(rtl::TStringList& List) override;
  // Creates the file DatabaseName (replacing one of that name) with its system
  // directory, an empty sessions file of MaxSessionCount slots and an empty
  // table list, and closes it again. 10461 while open; the page manager's
  // errors pass on and leave nothing open.
  void CreateDatabase() override;
  // The table data of the cursor's table, in the list: one parked under that
  // very name when there is one (ParkTableData), else a new TVEXDiskTableData.
  TVEXTableData* CreateTableData(TVEXCursor& Cursor) override;
  // Takes the closed table data off the list and keeps it, with what its last
  // open read, for the next open of its name (design note 12 of
  // VEXDiskTableData.h); the oldest parked one goes when kMaxParkedTables are
  // kept. No lock of any kind stays with it.
  void ParkTableData(TVEXDiskTableData& Table) VEX_REQUIRES(DatabaseLock());
  static constexpr size_t kMaxParkedTables = 8;
  // The file's next object id; 20129 while closed.
  int32_t GetNewObjectId() override;
  // The multi-user commit of the diagram above; in single-user mode the
  // change set is applied (and flushed when asked).
  void Commit(int32_t SessionID, bool DoFlushBuffers) override;
  // Whether the last commit failed after it had begun to write its change
  // set (the file was put back, the change set is spent): the transaction
  // cannot be committed again and ends as a rollback.
  bool LastCommitUndone();
  // Multi-user: ClearTransactionLocks; then the change set is dropped and
  // every open table rolls back.
  void Rollback(int32_t SessionID) override;
  void FlushBuffers() override;

  // --- single-user sharing of the change set (design note 4a); all true in
  // multi-user mode, where each session has a change set of its own.
  // Whether Session may change Table now; a session inside a transaction
  // becomes the holder of the change set, and Table one of its tables.
  bool SingleUserMayWrite(const TVEXBaseSession& Session, const TVEXTableData& Table);
  // Whether Session may read Table now: not a table the holder changed.
  bool SingleUserMayRead(const TVEXBaseSession& Session, const TVEXTableData& Table);
  // Whether the change set is Session's to commit or roll back: false while
  // another session holds it.
  bool SingleUserOwnsChanges(const TVEXBaseSession& Session);
  // Session's transaction ended: it holds the change set no longer.
  void SingleUserTransactionEnded(const TVEXBaseSession& Session);
  // Design note 4b: a number that changes whenever the change set gets a
  // holder or loses one; the holder and its tables are the same while it
  // stays.
  uint64_t HolderSerial() const { return FHolderSerial; }

  // --- the file
  void TruncateDatabase();
  // Slots taken by any connection.
  int32_t GetDBFileConnectionsCount();
  // The tables byte, 200 tries 20 ms apart; 20210 "Database tables are
  // locked" when refused. UnlockTables: 20211 "Cannot unlock database tables".
  void LockTables();
  void UnlockTables();
  // The file's commit counter without a read of the file nor the tables
  // byte, where every commit is this connection's own (design note 7); false
  // otherwise, or when the page manager does not know it.
  bool KnownCommitCounter(int32_t& Counter) const VEX_REQUIRES(DatabaseLock()) {
    return !MultiUser() && FSingleUserConnected && FDiskPageManager != nullptr &&
           FDiskPageManager->KnownCommitCounter(Counter);
  }
  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);

  // --- the table list; each runs in the system session and saves at once.
  // Without a table list: 20129 (find), 20130 (remove), 20131 (rename),
  // 20128 (add) "Pointer is nil".
  void AddTableToList(int32_t TableID, const std::string& TableName, int32_t MetadataFilePageNo,
                      int32_t MostUpdatedFilePageNo, int32_t LocksFilePageNo);
  // Reads the list again from the file first, so a table another connection
  // created or renamed is found; 30396 "Table '%s' not exists." when absent.
  void FindTableInList(const std::string& TableName, int32_t& TableID, int32_t& MetadataFilePageNo,
                       int32_t& MostUpdatedFilePageNo, int32_t& LocksFilePageNo);
  void RemoveTableFromList(const std::string& TableName);
  void RenameTableInList(const std::string& TableName, const std::string& NewTableName);

  // Opens the file and the system objects (design note 1); the object's
  // MultiUser and ReadOnly take what the open allowed.
  void OpenDatabaseFiles(TVEXBaseSession& Session, bool Exclusive, bool& RepairNeeded);
  // Frees the system objects and closes the file; never raises.
  void CloseDatabaseFiles() noexcept;

 private:
  // Design note 3 for a multi-user session id: its change set dropped, its
  // lock entries released, its table-state bookkeeping forgotten.
  void ReleaseSessionID(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // The end of a transaction: its ltXIRW and ltRW locks go, and with them
  // the lock periods they bounded in the page cache's bookkeeping.
  void ClearTransactionLocks(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  TVEXTableListFile& TableListOrRaise(int32_t NativeErrorCode);

  std::unique_ptr<TVEXDiskPageManager> FDiskPageManager;
  std::unique_ptr<TVEXSystemDirectory> FSystemDir;
  std::unique_ptr<TVEXActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TVEXTableListFile> FTableListFile;
  TVEXPassword FPassword;
  int32_t FMaxSessionCount = kDefaultMaxSessionCount;
  int32_t FPageSize = 4096;
  int32_t FPageCountInExtent = 8;
  std::unique_ptr<TVEXDatabaseTableLockManager> FTableLockManager;
  bool FSingleUserConnected = false;
  // Design note 4a: the single-user session whose open transaction holds the
  // change set (nullptr: none), and the names (upper case) of the tables it
  // changed; under the database lock.
  const TVEXBaseSession* FChangeSetHolder = nullptr;
  std::vector<std::string> FHolderTables;
  // The name, as the table gave it, last entered into FHolderTables.
  std::string FLastHolderTableName;
  // Design note 4b; under the database lock. A serial of the whole process,
  // so a cursor's remembered one never matches a database object made later
  // at the same address.
  uint64_t FHolderSerial = NextProcessSerial();
  // Closed table data kept for the next open of their names, oldest first;
  // they go before the file closes.
  std::vector<std::unique_ptr<TVEXDiskTableData>> FParkedTables;
};

}  // namespace vex
