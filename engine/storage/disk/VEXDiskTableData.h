// The disk table data: the engine-side object behind one table of a database
// file, shared by every cursor of one disk database object that has the table
// open.
//
// It creates, opens, closes, deletes, empties and renames the table, stores
// its metadata, inserts, updates and deletes records with a commit per
// operation outside a transaction, hands out BLOB streams, and wraps every
// read in the multi-user read frame. It owns the table's three internal files
// (locks, metadata, most-updated data), the disk record manager, the disk
// BLOB manager and the page store of the table's temporary indexes.
//
// Stored form (docs/file-formats.md, "Table metadata file" and "Table state
// file"): the metadata file holds the field, index and constraint
// definitions, the record-page index root and the BLOB-page index root, one
// ZLIB stream; the most-updated file holds the autoincrement block and the
// record manager's table state and record count. The table list item names
// the first pages of the three files and the table id.
//
// Design notes
//   1. The table's metadata and its entry in the table list change only in
//      the system session (-2) and are applied at once, whatever the caller's
//      transaction (AddIndex and DeleteIndex work in the cursor's session).
//      A failed CreateTable drops the system session's changes: the file
//      keeps no part of the table.
//   2. Creating, opening, deleting and renaming hold the database's tables
//      byte, so one connection at a time reads or changes the table list.
//      DeleteTable and RenameTable hold it around their own open and close and
//      set FIsChangingTableList, because a byte lock does not nest.
//   3. An open table holds ltIS for each shared cursor and ltX for an
//      exclusive one; the first cursor decides FExclusive, and a later cursor
//      that asks for exclusive use of a table open in shared mode is refused
//      (20242).
//   4. Every multi-user read holds ltS for its own duration and loads the
//      most-updated data first, so the record count, autoincrement values and
//      table state it sees are the committed ones; the read gives back ltS and
//      its work-table entry on every way out. In multi-user mode an insert,
//      update or delete loads it first as well: it counts on from what the
//      other connections committed, never from this connection's last read.
//   5. Outside a transaction every record change ends with ApplyChanges, so
//      it is in the file when the call returns (except inside a batch
//      update). Inside a transaction it waits for the database's Commit, and
//      EmptyTable then holds ltXIRW until the transaction ends, so no other
//      connection writes the table before the empty commits.
//   6. A table that could not be opened exclusively is not deleted: DeleteTable
//      removes the table from the list only once it held ltX.
//   7. FLastUsedTableState is the record manager's table state after the last
//      load or save of the most-updated data.
//   8. States: created (no managers, no files) -> defined (CreateTable: the
//      managers; files freed) -> open (first OpenTable: files and managers)
//      -> finished (last CloseTable, or DeleteTable: managers, files and
//      cursor list freed; the owner frees the object, FreeIfNoCursorsConnected).
//   9. In multi-user mode an insert, update or delete works with the table
//      as the session's work table, as a read does: under the lock against
//      modification its post holds (ltRW, or ltXIRW in a transaction) the
//      cached pages it takes are verified once per lock period, not each
//      by a read of its State word on every use.
//  10. Inside a batch update (outside a transaction) a record change leaves
//      the most-updated data in memory and notes its session in
//      FPendingSaveSession instead of writing the file on every row; the
//      batch's ApplyChanges writes it once before the commit. The file is
//      read by nobody before then but the session itself (other connections
//      see it only after the commit, a crash drops the whole change set), and
//      whatever else this object does first writes the pending data into that
//      session's change set (FlushPendingMostUpdated): any load or save, any
//      record change outside that batch, a close; a cancel or rollback of
//      that session drops it with the session's pages. So the file holds at
//      every point anyone reads it what a save per row would have left. The
//      batches are the data-changing statements' own, opened and ended (or
//      cancelled) within one statement outside a transaction.
//  11. In single-user mode an insert loads the most-updated data only when
//      what is in memory may differ from the session's view of the file.
//      Only this process writes the file then, every write of the table goes
//      through this object and ends in SaveMostUpdated, and a rollback or a
//      cancelled change loads again: so after a load or save by a session,
//      that session's view stays what was loaded or saved until another
//      session loads or saves. What it left is kept (session, table state,
//      record count, autoincrement counters) and compared with memory, so
//      any change since that no save followed (a failed post's counters, a
//      reset of the counters) still brings the load. Skipping the load then
//      reads the same values: the same rows, counters and errors.
//  12. A table whose last cursor closes without any change made through this
//      object while it was open (no record change, no DDL, no change set
//      applied, cancelled or rolled back, no save of its metadata or
//      most-updated data, no temporary index), while no session of the
//      connection holds uncommitted changes, keeps its internal files and
//      managers: the database data parks the object (ParkTableData) with the
//      file's commit counter read under the tables byte before its open read
//      the table list and the metadata (FOpenCommitCounter). It holds no lock
//      while parked: its ltIS went with the close, and opening an internal
//      file takes none. The next open of the name takes it back and, under
//      the tables byte, reads the counter again: equal, and with no session
//      holding uncommitted changes, nothing was committed to the file since
//      (every change of the table list, a metadata file or any page is
//      committed, by this connection or another, and every commit raises
//      the counter), so the list entry and the metadata are what the kept
//      managers were loaded from, and the open skips the list, the metadata
//      and the internal files' headers. Any other value, or a change of the
//      temporary-file setting, frees them and opens from the file. Where
//      every commit to the file is the connection's own (a single-user
//      connection holding every slot, design note 7 of
//      VEXDiskDatabaseData.h) the counter it knows is the file's, and an
//      open that takes the object back on it needs neither the tables byte
//      nor the read: it reads no list, and no commit can come between. The
//      most-updated data and the table lock are taken as on every open. The
//      window between the counter's read and the ltIS lock is the one a full
//      open has between its metadata read and that lock: both see the file
//      as the last commit before the read left it.
//  13. Inside a transaction in single-user mode a record change does not
//      write the most-updated file either: it keeps the bytes the save would
//      have written (FPendingBytes, FPendingInTransaction) and notes what the
//      save would have left (design note 11), and the database's Commit has
//      every table write its transaction's bytes into the change set before
//      the commit writes it (FlushTransactionMostUpdated). Until then the
//      file is read only through this object, by the session itself (single-
//      user sessions share one id and one change set): a load takes the kept
//      bytes, as it would have read them from the file, so a failed change's
//      counters go back as they would have (with a journal of the
//      connection's own that may be hot, it writes them and loads, to look
//      for the journal as before); anything else that writes or
//      reads the file first writes them (FlushPendingMostUpdated); a
//      rollback, or a cancel of the whole change set, drops them with the
//      session's pages. The commit writes the same pages with the same bytes,
//      in the same crash protocol, as a save per change would have left.
//  14. Every parking gets a serial of its own, unique in the process
//      (FParking), and an open that takes the object back with what it kept
//      tells which parking that was (TakenBackParking). A cursor closed
//      into a parking that is taken back under that very serial finds the
//      definitions it read before: nothing was opened, changed, freed or
//      read afresh in between, as any of these ends the parking (a later
//      parking has another serial, and a new object at the same address
//      has no parking in common with the old one).
//  15. In multi-user mode a lock period's first load of the most-updated
//      data read the State word of the file's first page (revalidating the
//      cached image) right after its header read; the header read already
//      tells whether the image can have changed. When PeriodFindsNoForeignCommit
//      found the commit counter this connection knows with the marker done,
//      the load runs with the page manager trusting its cache epoch
//      (TrustEpochPages, design note 2 of VEXDiskPageManager.h): a cached page
//      of the file verified in the epoch is taken as it is, and a page read
//      or revalidated is marked verified. Any other finding (a commit of
//      another connection, one half-way, a journal of this connection's that
//      may be hot, no counter known) revalidates as before. The load reads
//      the same bytes; only the read of a State word that could not differ
//      goes.
//  16. In multi-user mode a read inside a longer lock against modification
//      took the counters in memory only while the table state read as the
//      period's first load left it (MostUpdatedStillCurrent); after the
//      session's own post in the period (a booking's transaction posts to a
//      table and reads it again a dozen times) every read loaded them again,
//      some forty loads a booking. The lock period excludes every other
//      connection's commit to the table from its first load on (the load is
//      forgotten whenever the count of such locks drops to none), so within
//      it the session's view of the file changes only through this object,
//      and design note 11's argument holds there as in single-user mode:
//      after a load or save by the session, made after every other
//      session's, and with the table state, record count and autoincrement
//      counters as it left them (MostUpdatedLeftBy), a load would read back
//      what is in memory. Such a read takes it (the record changes load as
//      before: their counters rarely read as left, the autoincrement ones
//      taken by the post). The first load of a period,
//      any other session's load or save in between, a failed change's
//      counters and a journal of the connection's own that may be hot still
//      load. The state test alone holds only while the session's own load
//      or save was the last: another session of the same database data
//      (the object is shared) that loads in between leaves its own view,
//      the committed counters under the state the period began with, so
//      both tests ask for the session's ownership (FHeldBy; test:
//      DataSet.ReadsInATransactionSeeItsPostsAfterATwinSessionLoadedTheCommittedCounters).
//      Twin test: DataSet.
//      ReadsAfterOwnPostsInALockPeriodSeeWhatLoadingAgainGives.
//  17. In multi-user mode a post's unique-key checks (the constraint manager's,
//      run by the cursor before the insert or update itself) ran outside any
//      work on the table, so every cached index page they took was
//      revalidated by a read of its State word, some three reads a booking,
//      although the post holds its lock against modification (ltXIRW in a
//      transaction) and has loaded the most-updated data in the period.
//      RunPostChecks makes the table the session's work table for the
//      checks, as the insert and update that follow are (design note 9):
//      the checks read only this table's own index pages, so a page verified
//      under the work table's state is one of its pages, and the cache trusts
//      it only where it trusts the insert's own fetches: the table locked
//      against modification with its state loaded in the period (else every
//      page is revalidated as before), the page's recorded table state the
//      loaded one or the cache epoch vouching for it. A commit of another
//      connection to the table cannot come within the period, and one before
//      it moved the state or ended the epoch. Twin test: DataSet.
//      UniqueChecksOfPostsInALockPeriodAnswerAsRevalidatingEveryPage.
//  18. In multi-user mode every step of a scan was a read of its own
//      (design note 4): the table's ltS taken and given back, its state
//      checked, five lock calls and a header read a row. A step that follows
//      the cursor's last step the same way (GetRecordBuffer, grmNext, or
//      grmPrior: a TOP read backwards over an index, a walk from the last
//      row) now reads, in the same read frame, the records the next steps
//      that way would find (16 at a scan's start, twice as many after a
//      batch served whole, up to 512; 16 again after one dropped early:
//      FillReadAhead), and leaves the cursor on its own record; the next
//      steps take them from there (TakeReadAhead) while what a read would
//      find cannot have changed: the same cursor, session, order and way,
//      an unrestricted view without DISTINCT and a table without
//      BLOB fields, the cursor where the last step left it, no change made
//      through this object since (FChangeSerial: every record change,
//      cancel, rollback, commit of a change set and definition change moves
//      it), and the file's commit counter what it was at the fill with no
//      commit half-way (TVEXDiskPageManager::LookAtCommitMark, a look at the
//      header through a shared mapping, no system call). The records were
//      read under ltS, when no other connection could commit to the table;
//      every commit to the file, by any connection, raises the counter
//      before its writer lets its table lock go, and uncommitted changes of
//      other connections are not read anyway. So a step served from the
//      batch reads what a read frame would read at that moment, the state of
//      the last commit; a step that finds the counter moved, a commit
//      half-way or anything else differ reads as before, and the batch goes.
//      A writer between its post and its commit no longer makes the step
//      wait: the step reads the state before that commit, as a read frame
//      taken just before the writer's lock does. Twin test (walks both
//      ways): DataSetMultiProcess.
//      MultiUserScanStepsReadWhatReadFramesReadWhileAnotherProcessWrites.
//  19. In multi-user mode a Locate, a FindKey and a read of the current
//      record took ltS and gave it back, five lock calls, and checked the
//      table's state, even where nothing could have changed since the
//      session's last read of the table. These reads now first try their
//      work without the lock (ReadWithoutLock) where the session's last
//      frame on the table left a view nothing has moved since: made by that
//      frame under ltS (NoteHeldView), no change through this object since
//      (FChangeSerial), the counters in memory still the session's
//      (MostUpdatedLeftBy), the page manager's cache epoch the one of that
//      frame, the table's temporary indexes current, and the file's commit
//      counter, looked at through the shared mapping of the header, the one
//      the connection knows with no commit half-way. Then every commit
//      since that frame was this connection's own (another's ends the epoch
//      or leaves the counter above the known one), so the cached pages the
//      epoch vouches for are the file's (design note 2 of VEXDiskPageManager.h) and
//      a load would read back what is in memory. The work runs with those
//      pages trusted and every other page refused before anything is read
//      or locked (TVEXDiskPageManager::RefusePageReads): it reads only
//      cached images, the state of the file at the look, so it answers what
//      a frame taken at that moment answers. Where it would need the file,
//      touches it at all (TVEXDatabaseFile::NoteFileCalls) or raises, the
//      frame runs as before with the lock; these three reads move the
//      cursor only on success, so the attempt leaves nothing the frame
//      would not redo. Like a step served from the read-ahead (design note
//      18), such a read does not wait for a writer between its post and its
//      commit. Twin test: DataSetMultiProcess; with another process
//      committing all the while, its reads and those of design note 18 are
//      checked against the committed states in
//      DataSetMultiProcess.AReaderMeetsOnlyCommittedGenerationsWhileAnotherProcessCommits.
//      ReadsWithoutTheLockAnswerAsReadFramesWhileAnotherProcessWrites.
//
// Lock order: the database lock (the table lock), then the tables byte, then
// the table-lock manager's lock. RenameTable takes the tables byte before the
// table lock's inner work; a conflict ends in 20210 after 200 tries, never in
// a deadlock.
//
// Threads: every operation REQUIRES the database lock (TVEXTableData), except
// the read operations in multi-user mode, which take it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/VEXTableData.h"
#include "storage/btree/VEXBTreeRecordIndex.h"
#include "storage/disk/VEXDiskBlobManager.h"
#include "storage/disk/VEXDiskRecordManager.h"
#include "storage/disk/VEXInternalFiles.h"
#include "storage/disk/VEXTableLocks.h"

namespace vex {

class TVEXDiskDatabaseData;

// Waits of the table's own locks (tries, ms).
inline constexpr int32_t kOpenTableLockTries = 50;
inline constexpr int32_t kOpenTableLockDelayMS = 100;
inline constexpr int32_t kReadLockTries = 2250;
inline constexpr int32_t kReadLockDelayMS = 40;

class TVEXDiskTableData : public TVEXTableData, private TVEXIndexRecordScanner {
 public:
  // No managers, no files; the database's page manager.
  explicit TVEXDiskTableData(TVEXDiskDatabaseData* aDatabaseData);
  ~TVEXDiskTableData() override;

  int32_t TableID() const { return FTableID; }
  bool Exclusive() const { return FExclusive; }
  int32_t LastUsedTableState() const { return FLastUsedTableState; }
  TVEXDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TVEXDiskRecordManager* DiskRecordManager() const;
  TVEXTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  TVEXInternalDBTransactedAccessFile* TableMetadataFile() const { return FTableMetadataFile.get(); }
  TVEXInternalDBTransactedAccessFile* TableMostUpdatedFile() const {
    return FTableMostUpdatedFile.get();
  }
  TVEXPageManager* TemporaryPageManager() const { return FTemporaryPageManager.get(); }

  // --- table operations
  void ApplyChanges(int32_t SessionID, bool InTransaction) override VEX_REQUIRES(DatabaseLock());
  void CancelChanges(int32_t SessionID, bool InTransaction) override VEX_REQUIRES(DatabaseLock());
  // 20128 without fields; 30040 for a foreign key; the tables byte (20210);
  // 30395 when the name is taken. The table is left defined, not open.
  void CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                   TVEXConstraintDefs& ConstraintDefs) override VEX_REQUIRES(DatabaseLock());
  // 20017 while other cursors have it open (unless DesignMode); 20208 while
  // another connection has it open (the table stays, design note 6). The
  // object is finished afterwards.
  void DeleteTable(TVEXCursor* Cursor, bool DesignMode) override VEX_REQUIRES(DatabaseLock());
  // Under ltX (20208 / 20242 refused); inside a transaction ltXIRW stays until
  // it ends (design note 5).
  void EmptyTable(TVEXCursor* Cursor) override VEX_REQUIRES(DatabaseLock());
  // The stored name changes (30395 when taken); the object's name does not.
  // 20242 / 20208 while another cursor or connection has the table open.
  void RenameTable(std::string_view NewTableName, TVEXCursor* Cursor) override
      VEX_REQUIRES(DatabaseLock());
  // 30396 "Table '%s' not exists."; 20242; 20208 (ltX refused) / 20209 (ltIS
  // refused): the cursor is then in the list and the caller closes it.
  void OpenTable(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  void CloseTable(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  void RenameField(std::string_view FieldName, std::string_view NewFieldName) override
      VEX_REQUIRES(DatabaseLock());
  void AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  void DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) override VEX_REQUIRES(DatabaseLock());
  // The base's look-ups as a piece of work on this table in the multi-user
  // page cache (TVEXTableData::BeginLookUpWork).
  void BeginLookUpWork(int32_t SessionID) override VEX_REQUIRES(DatabaseLock());
  void EndLookUpWork(int32_t SessionID) override VEX_REQUIRES(DatabaseLock());

  // --- BLOBs
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override VEX_REQUIRES(DatabaseLock());
  void WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                    TVEXStream& BLOBStream) override VEX_REQUIRES(DatabaseLock());
  void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override
      VEX_REQUIRES(DatabaseLock());
  // 20149 for a field without a block size; 20248 for a negative stored size.
  // An empty stream for bomWrite, a null field or no record buffer. Without a
  // BLOB stream factory the compressed stream itself.
  std::unique_ptr<TVEXStream> InternalCreateBlobStream(TVEXCursor& Cursor, bool ToInsert,
                                                       int32_t FieldNo,
                                                       TVEXBLOBOpenMode OpenMode) override
      VEX_REQUIRES(DatabaseLock());
  // A field without compression: the blob manager's bound entry
  // (TVEXDiskBlobManager, design note 7). The stream factory's streams only
  // carry a value to the record buffer, so none is missed.
  bool BindBLOBField(TVEXCursor& Cursor, int32_t FieldNo, const uint8_t* Data,
                     int64_t Count) override VEX_REQUIRES(DatabaseLock());
  void GetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         uint8_t*& pBlobData) override VEX_REQUIRES(DatabaseLock());
  void SetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                         uint8_t*& pBlobData) override VEX_REQUIRES(DatabaseLock());
  bool ReadDirectBlobPieces(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                            TVEXBlobPieceSink& Sink) VEX_REQUIRES(DatabaseLock()) override;
  void FreeDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                          uint8_t*& pBlobData) override VEX_REQUIRES(DatabaseLock());
  // Frees every BLOB cache entry of the record, modified ones too.
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);

  // --- records. The caller holds the write locks (ltRW / ltSIRW / ltXIRW and
  // the record lock) in multi-user mode.
  // 20135 / 20136 without record manager / record buffer.
  bool InsertRecord(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  // 20137 without record manager. The cursor moves to the next record, else
  // the prior one, else before the first.
  bool DeleteRecord(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  // Every record of the cursor's view where its bitmap stands for the view
  // (TVEXCursor::ViewBitmap) in single-user mode: what DeleteRecord of each,
  // from the view's first record on, would change; the cursor ends before
  // its (now empty) view's first record. The number deleted; -1, touching
  // nothing, where the view has no such bitmap or in multi-user mode.
  // ErrorCode: 0, or where a record could not be read (-7) or deleted (-3)
  // the dataset's code for it, with the records deleted before it counted.
  int64_t DeleteViewRecords(TVEXCursor& Cursor, int32_t& ErrorCode) VEX_REQUIRES(DatabaseLock());
  // DeleteViewRecords takes a batch's index entries in key order (design
  // note 2 of VEXDiskTableDataDelete.cpp) while fastpath::DeleteInKeyOrder
  // is on; that road sorts the keys of a one-number-column index as plain
  // numbers (design note 6 of VEXDiskTableDataDelete.cpp) while
  // fastpath::PlainKeySort is on, and hands each index the batch's whole
  // run in one call (TVEXBTreeRecordIndex::DeleteEntriesOfRun) rather than
  // a call per row while fastpath::RunsByLeaf is on (VEXFastPaths.h).
  // The most rows a batch of that road takes; 0 (the default) for as many
  // as its memory budget holds. For the twin tests.
  static void SetKeyOrderBatchRows(int32_t Rows);
  // 20138 / 20139 without record manager / record buffer.
  bool UpdateRecord(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());

  // --- reads, each in the read frame (design note 4); "Table is locked"
  // codes: Locate 20214, FindKey 20215, SetRecNo 20216, GetRecNo 20217,
  // InternalGetRecordCount 20218, InternalSetRecNo 20219, InternalGetRecNo
  // 20220; GetRecordBuffer answers grrError.
  TVEXGetRecordResult GetRecordBuffer(TVEXCursor& Cursor, TVEXGetRecordMode GetRecordMode) override
      VEX_REQUIRES(DatabaseLock());
  // All of them in one read frame; 10026 when ltS is refused.
  int32_t ReadNextRecords(TVEXCursor& Cursor, uint8_t* const* Buffers, int32_t Count) override
      VEX_REQUIRES(DatabaseLock());
  // In one read frame, as ReadNextRecords.
  int32_t ReadNextViewRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                              TVEXPageItemID* RecordIDs, int32_t Count) override;
  // These four take the lock themselves, as the navigation does.
  bool Locate(TVEXCursor& Cursor, TVEXBaseExpression* SearchExpression) override;
  bool FindKey(TVEXCursor& Cursor, TVEXSearchCondition SearchCondition) override;
  void SetRecNo(TVEXCursor& Cursor, int64_t RecNo) override;
  int64_t GetRecNo(TVEXCursor& Cursor) override;
  void InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) override VEX_REQUIRES(DatabaseLock());
  int64_t InternalGetRecNo(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());
  int64_t InternalGetRecordCount(TVEXCursor& Cursor) override VEX_REQUIRES(DatabaseLock());

  int64_t LastAutoincValue(int32_t FieldNo, TVEXBaseSession& Session) override
      VEX_REQUIRES(DatabaseLock());
  // The committed most-updated data again, the session's temporary indexes
  // rebuilt.
  void Rollback(int32_t SessionID) override VEX_REQUIRES(DatabaseLock());

  // --- locks of this table; true at once outside multi-user mode. In
  // multi-user mode they need the table open (20129 "Pointer is nil"
  // otherwise); the lock manager's errors pass on.
  bool LockTable(int32_t SessionID, TVEXLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW) VEX_REQUIRES(DatabaseLock());
  bool UnlockTable(int32_t SessionID, TVEXLockType LockType, bool IgnoreIfNoLock)
      VEX_REQUIRES(DatabaseLock());
  bool LockRecord(int32_t SessionID, TVEXPageItemID RecordID, int32_t TryCount, int32_t Delay)
      VEX_REQUIRES(DatabaseLock());
  bool UnlockRecord(int32_t SessionID, TVEXPageItemID RecordID) VEX_REQUIRES(DatabaseLock());
  // False outside multi-user mode.
  bool IsRecordLocked(int32_t SessionID, TVEXPageItemID RecordID) VEX_REQUIRES(DatabaseLock());

  // Reads the most-updated file (20176 without one): autoincrement counters,
  // table state and record count as committed, plus the session's changes.
  void LoadMostUpdated(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  void SaveMostUpdated(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // A new table state for the pages an index made or dropped took or gave
  // back, saved.
  void MoveStateForIndexPages(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // Writes a batch's deferred most-updated data into its session's change
  // set, if there is any (design note 10), or a transaction's kept bytes
  // (design note 13).
  void FlushPendingMostUpdated() VEX_REQUIRES(DatabaseLock());
  // Before the commit of SessionID's transaction: its kept bytes into the
  // change set (design note 13).
  void FlushTransactionMostUpdated(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // Whether what LoadMostUpdated would read is already in memory: the session
  // loaded it in a lock period against modification that began before the
  // read's own lock, no other session loaded or saved since, and the table
  // state has not moved since, or moved only by the session's own saves of
  // that period (design note 16).
  bool MostUpdatedStillCurrent(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // Single-user mode: whether the counters in memory are those SessionID's
  // last load or save of the most-updated data left, loaded or saved by that
  // session after every other session's (design note 11); LoadMostUpdated
  // would read them back unchanged.
  bool MostUpdatedHeldBy(int32_t SessionID) const VEX_REQUIRES(DatabaseLock());
  // MostUpdatedStillCurrent takes the counters the session's own load or save
  // of the lock period left (design note 16) while
  // fastpath::OwnSavesKeptInPeriod is on.
  // Runs Check, a post's checks of the record against this table's own
  // indexes (its unique keys), with the table as the session's work table
  // in multi-user mode (design note 17).
  void RunPostChecks(int32_t SessionID, const std::function<void()>& Check)
      VEX_REQUIRES(DatabaseLock());
  // It makes the table the work table while fastpath::PostChecksInWorkFrame
  // is on.
  // With no cursor left the owning database frees the object: answers true,
  // and the caller must not touch it again. ParkedAs, when given, receives
  // the serial of the parking when the object was parked, else 0.
  bool FreeIfNoCursorsConnected(uint64_t* ParkedAs = nullptr) VEX_REQUIRES(DatabaseLock());
  // Design note 14: the serial of the parking the last OpenTable took the
  // object back from with what it kept, else 0.
  uint64_t TakenBackParking() const VEX_REQUIRES(DatabaseLock()) { return FTakenBackParking; }

 protected:
  void CreateRecordManager() override VEX_REQUIRES(DatabaseLock());
  void CreateFieldManager(TVEXFieldDefs& FieldDefs) override VEX_REQUIRES(DatabaseLock());
  void CreateIndexManager(TVEXIndexDefs& IndexDefs) override VEX_REQUIRES(DatabaseLock());
  void CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs) override
      VEX_REQUIRES(DatabaseLock());
  int64_t GetBitmapRecordCount(int32_t SessionID) override;
  int64_t GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) override;
  void GetBitmapRecNosByRecordIDs(const TVEXPageItemID* RecordIDs, int64_t* RecNos,
                                  int32_t Count) override;
  TVEXPageItemID GetRecordIDByBitmapRecNo(int64_t RecNo) override;
  void GetRecordIDsByBitmapRecNos(const int32_t* RecNos, TVEXPageItemID* RecordIDs,
                                  int32_t Count) override;

 private:
  // MostUpdatedHeldBy's test in either mode: the counters in memory are what
  // SessionID's last load or save left, made after every other session's.
  bool MostUpdatedLeftBy(int32_t SessionID) const VEX_REQUIRES(DatabaseLock());
  // The table's indexes where each orders its entries by their stored key
  // bytes, else false (the key-order delete's condition).
  bool KeyOrderIndexes(std::vector<TVEXBTreeRecordIndex*>& Indexes) VEX_REQUIRES(DatabaseLock());
  // DeleteViewRecords of a statement's batch: the index entries of each
  // batch in key order, index by index, then its records (design note 2 of
  // VEXDiskTableDataDelete.cpp).
  int64_t DeleteViewRecordsInKeyOrder(TVEXCursor& Cursor,
                                      const std::vector<TVEXBTreeRecordIndex*>& Indexes,
                                      int32_t& ErrorCode) VEX_REQUIRES(DatabaseLock());
  // The batch loop both roads of DeleteViewRecords run on, and what a road
  // tells it (design note 3 of VEXDiskTableDataDelete.cpp).
  class TViewDeleteRoad;
  class TPageOrderRoad;
  class TKeyOrderRoad;
  int64_t DeleteViewBatches(TVEXCursor& Cursor, TViewDeleteRoad& Road, int32_t& ErrorCode)
      VEX_REQUIRES(DatabaseLock());
  // After a record change: the most-updated data saved, or left pending
  // inside the cursor's batch update (design note 10).
  void SaveMostUpdatedAfterChange(TVEXCursor& Cursor, int32_t SessionID)
      VEX_REQUIRES(DatabaseLock());
  bool DefersMostUpdated(const TVEXCursor& Cursor, int32_t SessionID) const;
  // A pending save of SessionID goes unwritten (its pages went, or a save
  // of what is in memory follows).
  void DropPendingMostUpdated(int32_t SessionID);
  // Before a record change: another session's pending save is written first.
  void BeforeRecordChange(const TVEXCursor& Cursor, int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // What an insert, update or delete of one record does before its change,
  // and the frame it changes in (design note 9).
  class TRecordChange;
  // TVEXIndexRecordScanner: a new index is filled from the records in
  // physical order.
  std::unique_ptr<TVEXIndexRecordScan> OpenRecordScan(TVEXManagerCursor& Cursor) override;

  TVEXDiskDatabaseData& Database() const;
  TVEXDiskPageManager& DiskPages() const;
  bool MultiUser() const;
  std::unique_ptr<TVEXBaseIndexManager> NewIndexManager();

  void CreateInternalFiles() VEX_REQUIRES(DatabaseLock());
  void OpenInternalFiles(int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                         int32_t LocksFilePageNo) VEX_REQUIRES(DatabaseLock());
  void DeleteInternalFiles() VEX_REQUIRES(DatabaseLock());
  void FreeInternalFiles() noexcept;
  void FreeManagers() noexcept;
  void LoadMetadata(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  void SaveMetadata(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  void InitMostUpdated(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // Notes what a load or save by SessionID left in memory (design note 11).
  void KeepHeldMostUpdated(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  int32_t GetDiskRecordBufferSize() const;
  void CreateBlobManager();
  void OpenForRepair(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  void RebuildRecordPageIndex(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  void SynchronizeTemporaryIndexes(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());

  // Design note 19: Work run without ltS where the session's held view
  // allows it (true), else nothing done that a frame would not redo.
  template <class Work>
  bool ReadWithoutLock(TVEXCursor& Cursor, Work& work) VEX_REQUIRES(DatabaseLock());
  // At the end of a frame under ltS: the session's view of the table.
  void NoteHeldView(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  bool TemporaryIndexesCurrent() const VEX_REQUIRES(DatabaseLock());
  // Design note 18: a step served from the read-ahead batch (true), else
  // nothing changed; the batch filled after a step that follows the scan.
  // Forward: the step's way (grmNext, else grmPrior).
  bool TakeReadAhead(TVEXCursor& Cursor, bool Forward) VEX_REQUIRES(DatabaseLock());
  void FillReadAhead(TVEXCursor& Cursor, bool Forward) VEX_REQUIRES(DatabaseLock());
  bool StepFollowsScan(const TVEXCursor& Cursor, bool Forward) const;
  void NoteScanStep(const TVEXCursor& Cursor, bool Forward, TVEXGetRecordResult Result);
  void DropReadAhead() noexcept;

  // The multi-user read frame around Work (design note 4); LockedCode 0
  // answers false instead of raising when ltS is refused.
  template <class Work>
  bool ReadFrame(TVEXCursor& Cursor, int32_t LockedCode, bool SyncTemporaryIndexes, Work work)
      VEX_REQUIRES(DatabaseLock());
  // The record bitmap of a cursor's restricted view after RecordID was
  // stored: shown when it belongs to the view, hidden otherwise.
  void KeepRecordInView(TVEXCursor& Cursor, TVEXPageItemID RecordID) VEX_REQUIRES(DatabaseLock());

  int32_t FTableID = -1;
  std::unique_ptr<TVEXTableLocksFile> FTableLocksFile;
  std::unique_ptr<TVEXInternalDBTransactedAccessFile> FTableMetadataFile;
  std::unique_ptr<TVEXInternalDBTransactedAccessFile> FTableMostUpdatedFile;
  std::unique_ptr<TVEXDiskBlobManager> FBlobManager;
  std::unique_ptr<TVEXPageManager> FTemporaryPageManager;
  bool FExclusive = false;
  bool FIsChangingTableList = false;
  int32_t FLastUsedTableState = -1;
  // The session whose batch changed the most-updated data in memory without
  // saving it yet, or kNoPendingSave (design note 10).
  static constexpr int32_t kNoPendingSave = INT32_MIN;
  int32_t FPendingSaveSession = kNoPendingSave;
  // The pending save is a transaction's, whose bytes are kept (design note 13).
  bool FPendingInTransaction = false;
  std::vector<uint8_t> FPendingBytes;
  // How many of FPendingBytes the save wrote.
  size_t FPendingSize = 0;
  // What the last load or save of the most-updated data left in memory, and
  // whose view of the file it was (design note 11); FHeldBy -3: none.
  int32_t FHeldBy = -3;
  int32_t FHeldTableState = 0;
  int64_t FHeldRecordCount = 0;
  std::vector<int64_t> FHeldAutoincs;
  // The object was finished by its last CloseTable or by DeleteTable.
  bool FFinished = false;
  // Design note 12: nothing changed through this object since its open;
  // the commit counter read before the open's table list and metadata read;
  // kept files and managers of a parked object await its next open.
  bool FUnchangedSinceOpen = false;
  int32_t FOpenCommitCounter = 0;
  bool FKeptForReopen = false;
  // Design note 14: the serial of the object's last parking, and the one the
  // last open took it back from (0: that open read the table afresh).
  uint64_t FParking = 0;
  uint64_t FTakenBackParking = 0;
  void NoteChange() {
    FUnchangedSinceOpen = false;
    ++FChangeSerial;
  }
  // Design note 18: moved by every change made through this object.
  uint64_t FChangeSerial = 0;
  // The scan of one cursor: where its last step left it, which way, and
  // the records its next steps that way find, read in the frame of a step
  // (IDs[0] that step's record, Records[i - 1] the record of IDs[i]).
  struct TReadAhead {
    const TVEXCursor* Cursor = nullptr;
    bool Forward = true;
    int32_t SessionID = 0;
    int32_t IndexID = -1;
    TVEXPageItemID StepEnd{-1, 0};
    uint64_t ChangeSerial = 0;
    int32_t CommitState = 0;
    size_t RecordSize = 0;
    // The table state the batch was read at.
    int32_t TableState = -1;
    // How many records the last fill asked for; 0 before a scan's first.
    size_t Wanted = 0;
    std::vector<TVEXPageItemID> IDs;
    std::vector<uint8_t> Records;
    size_t Next = 0;
  };
  TReadAhead FReadAhead;
  // Design note 19: the view the last frame under ltS left: its session
  // (-3: none), change serial and cache epoch.
  int32_t FViewSession = -3;
  uint64_t FViewSerial = 0;
  int64_t FViewEpoch = -1;
  // Frees kept files and managers (design note 12), if there are any.
  void DropKept() noexcept;
  // Whether the closed object may be parked with what it holds.
  bool MayPark() const VEX_REQUIRES(DatabaseLock());
};

}  // namespace vex
