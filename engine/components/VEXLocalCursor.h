// The local cursor: the one implementation of the abstract cursor over the
// storage engines' table objects, and the engine BLOB stream it hands out.
//
// A local cursor binds one open table object of its session's shared database
// object to a position, a current record buffer and a view. Table-level
// operations (create, delete, empty, rename) run on a cursor without an open
// table and leave it so. Record operations (edit, post, cancel, delete) never
// raise for a conflict: they leave 0 or a negative code in ErrorCode, which
// the dataset turns into an engine error.
//
// Design notes
//   1. The shared database object is taken afresh from the session at the
//      start of every table-level operation, and its lock is held to the
//      operation's end. The table object's lock is that same lock.
//   2. Record buffer: null bitmap, field values, then at BookmarkOffset the
//      6-byte record id and one flag byte (0 current, 1 before the first,
//      2 after the last, 3 inserted). KeyOffset = BookmarkOffset,
//      KeyBufferSize = BookmarkOffset + 6, RecordSize = RecordBufferSize =
//      CalculatedFieldsOffset = BookmarkOffset + 7; a sum beyond 32 bits
//      raises rtl::EIntOverflow.
//   3. Changes by other cursors are found by reading the stored record again:
//      edit and post compare field by field (the field manager), delete
//      compares the first RecordSize bytes.
//   4. Multi-user locks apply only to a disk table in a multi-user session.
//      A successful edit keeps its record lock and table lock for the post or
//      cancel; a post failing with -8 keeps them too; every other way out of
//      edit, post, cancel and delete releases what it took. Waits go through
//      os::CurrentClock(): the post's and delete's pauses release the
//      database lock while they sleep.
//   4a. The table locks taken through LockTable and not yet given back
//      through UnlockTable are counted per kind; CloseTable gives them back,
//      so no lock outlives the cursor that took it, where nothing could reach
//      it any more. Inside a transaction the write kinds (ltXIRW, ltRW) stay:
//      they belong to the transaction, which drops them when it ends.
//   5. The cursor owns its filter expression and its engine BLOB streams. A
//      user stream attached to an engine stream is not owned; freeing an
//      engine stream, on every way out of closing it, detaches the user
//      stream and tells it (EngineStreamClosed), so neither side ever
//      reaches the other after it is gone.
//   6. A write run (BeginWriteRun .. EndWriteRun: an UPDATE's rows, each an
//      edit and a post) holds the database lock from its start to its end,
//      and the single-user write check that passed once in it is not made
//      again. Its answer rests on the file's change-set holder, whether the
//      session is in a transaction and the tables the holder wrote; only a
//      holder of the database lock changes them, and the run's own edits and
//      posts leave them as its first check did (which already entered the
//      table in the holder's list). A check that fails is made again, with
//      its waits, as outside a run.
//   6a. The single-user write check waits for another session's transaction
//      to end, and that end (its commit, rollback or disconnection) takes
//      the database lock. Its pauses let go only the hold of the operation
//      that waits; where the thread holds the lock beyond it (a write run,
//      or a statement's LockTableData from the reading of its rows to its
//      last write: both counted per thread), the holder could not end for
//      the whole wait (some 90 s, the other thread stalled with it), and the
//      answer at its end could only be the refusal. The check refuses at
//      once there, with the same lock error. Nothing of the statement is
//      lost by it: the holder does not change under such a hold, so the
//      refused check is the statement's first, before any row was written,
//      and its cancelled batch leaves the change set as it was; a statement
//      that tries again (an UPDATE) lets its hold go between two attempts,
//      where the holder can end. Letting the outer hold go for the pauses
//      instead would let the holder change, and then commit or drop, the
//      rows the statement read under that hold: not done.
//   6b. A batch (BeginBatchUpdate .. EndBatchUpdate or CancelBatchUpdate)
//      outside a transaction keeps its changes in the single-user file's one
//      change set until its end. Another session's write would join them: a
//      transaction's rollback would drop the batch's rows with its own, its
//      commit (or a write outside a transaction) would write a batch that
//      may yet be cancelled. So the batch's first write that passes the
//      write check (its waits, lock let go, come before it) takes a hold of
//      the database lock, counted as in 6a, and its end or cancel gives it
//      back (a failed end keeps it for the cancel that follows; CloseTable
//      gives back one left). A statement of many rows thus holds the file
//      from its first write to its end, as an UPDATE's or a DELETE's
//      LockTableData already does; other sessions wait for the lock, not
//      for the write check.
//   6c. Inside a transaction whose session holds the single-user change set
//      and has the table among its tables, the write check answers yes and
//      changes nothing that matters until the holder changes (design note
//      4b of VEXDiskDatabaseData.h): a prepared INSERT run once per row
//      asks it for each row. The cursor keeps the database object, its
//      holder serial and the table's name of such a pass, and while all
//      three and the transaction stay, passes without asking.
//   7. A cursor over a disk table may let its table go between two uses
//      (SuspendTable) and take it again (ResumeTable) without reading its
//      definitions afresh. The let-go is CloseTable's own for the table
//      object: the table locks go back, the object leaves the cursor list
//      and is parked or freed, so nothing is held in between that a closed
//      cursor would not hold. The taking again is OpenTable's, with its
//      checks, the commit counter and its locks; it keeps the cursor's
//      definitions only when the open took back the very parking the
//      let-go left (design note 14 of VEXDiskTableData.h): the object's
//      definitions are then those it had, and so are the cursor's. Anything
//      else closes the table again and answers false; the cursor then
//      stays closed to its table, and its owner drops it. The view bitmap
//      is emptied at the let-go and made a new one's equal at the taking
//      again; its bit buffer goes to the table object at the let-go and
//      comes back at the taking again, or serves another cursor of the table
//      meanwhile (design note 6 of VEXRecordBitmap.h): a point look-up in a
//      large table sets one bit far in, which would otherwise allocate and
//      clear the whole buffer on every use, and a statement made anew for
//      each look-up suspends a new cursor each time.
//   8. A cursor whose table stayed open to it since it last read its
//      definitions holds what reading them again would give: a change of
//      definitions opens the table to itself, which the open cursor
//      refuses. A statement that runs again on the cursor it kept (design
//      note 5 of VEXSQLCursorCommand.h) says so (KeepFieldDefsOnce), and the
//      next InternalInitFieldDefs then leaves the field and constraint
//      definitions as they are, setting only the buffer geometry from them
//      (the query's open reads them through it once per execution; copying
//      the table's definitions was most of that open beside the walk). The
//      word holds for that one read and goes with the table (CloseTable).
//   9. A BLOB is copied into the destination (a query's result table among
//      others), not referred to there until it is read. The result outlives the
//      statement's shared table locks, and a stored value is never changed in
//      place: an update or delete of the row, by this connection or another,
//      frees its pages for the next value to take. A reference could then read
//      another value's bytes, and a copy taken at the change would see only
//      this connection's changes. So the result keeps what it showed by holding
//      its own copy; what was left to save is on the way out, where the value
//      is read from the result's scratch storage straight into the reader's
//      stream (TVEXTemporaryTableData). Where both tables can, the copy goes
//      from the source's storage to the destination's piece by piece, with
//      no block of the value's whole size between them (CopyFieldValue;
//      design note 8 of VEXDiskBlobManager.h): the bytes and the descriptor
//      are those of the whole-block copy, which fastpath::PiecewiseBlobCopy
//      off takes, for the twin test.
//  10. A change rests only on a row read after the lock that keeps every
//      other connection's commit to it out, from the state the last commit
//      left. An edit takes its table lock and the record lock, then reads
//      the record again and compares it with the copy the change was made
//      from (-4 changed, -6 gone); a post reads it again under its own lock
//      and compares with the edit's copy, a delete with the record shown
//      (-5, -7). A data-changing statement (UPDATE, DELETE) decides which
//      rows it changes: it takes its write lock on the table first (ltRW
//      outside a transaction, ltXIRW inside, which stays with the
//      transaction: LockTableForTransaction), loads the committed counters
//      under it (LoadCommittedState, so a view bitmap built before the lock
//      reads as outdated when a commit came between), and only then walks
//      its view, so its condition is judged on the rows as they are and no
//      commit of another connection can come before its last change. The
//      fault this mends: inside a transaction the statement chose its rows
//      with no lock, and each row's edit compared the record only with the
//      read of the move to the row, which came after the choice; a commit
//      of another connection between the choice and the move passed both
//      checks, so an UPDATE ... WHERE id = :id AND ver = :ver changed a row
//      whose version another connection had just committed, reporting one
//      row: the other's change was lost. Outside a transaction the rows
//      were already noted under ltRW; the load under it makes sure no view
//      bitmap built before the lock is taken for the state after it.
//  11. AppendViewRecords read each batch of a filtered view a record at a
//      time: every step searched from the record before for the next one,
//      planning the search, making its record tests and starting a read of
//      the table anew for each row it found (two thirds of a SELECT that
//      copies a tenth of a million rows). Where the view's walk by
//      ReadNextViewRecords serves (no index, range or DISTINCT, no BLOB,
//      and no index range chosen for its first batch), each batch is read by
//      one scan in storage order that keeps the records that pass: the same
//      records in the same order as the steps (design note of
//      TVEXTableData::ReadNextViewRecords), as the walks of the operators'
//      fills read them (design note 7 of VEXAOTableDataset.h). Where it does
//      not serve, the steps read the view as before. Fast path
//      AppendsByViewWalk.
//
// Threads: a cursor is used by one thread at a time; its record operations
// are serialised with all other work on its database by the database lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/VEXLock.h"
#include "foundation/VEXStream.h"
#include "storage/VEXCursor.h"
#include "storage/VEXLockTypes.h"
#include "storage/VEXSeams.h"

namespace vex {

class TVEXDatabaseData;
class TVEXTableData;
class TVEXDiskTableData;
class TVEXDiskDatabaseData;

// The user stream a dataset attaches to an engine stream (not owned by it).
// Whichever of the two ends first ends the pair: when the engine stream goes
// first (the cursor closes the field, posts, cancels or closes the table), it
// tells its user stream, which from then on reads and writes nothing.
class TVEXUserBLOBStream : public TVEXStream {
 public:
  // The engine stream is being freed; Modified is whether it was written.
  // Never raises.
  virtual void EngineStreamClosed(bool Modified) noexcept = 0;
};

// The engine BLOB stream of one field of a cursor's current record. Reads and
// writes go to the temporary stream (a compressed-BLOB stream over an inner
// stream, which it owns) that the table object filled; the data reach the
// record buffer only when the cursor closes the field.
class TVEXLocalBLOBStream final : public TVEXStream, public TVEXBLOBStreamAccess {
 public:
  TVEXLocalBLOBStream(std::unique_ptr<TVEXStream> TemporaryStream, TVEXCursor& Cursor,
                      TVEXBLOBOpenMode OpenMode, int32_t FieldNo);
  // Tells an attached user stream that the engine stream is gone.
  ~TVEXLocalBLOBStream() override;

  TVEXBLOBOpenMode OpenMode() const { return FOpenMode; }
  void SetOpenMode(TVEXBLOBOpenMode Value) { FOpenMode = Value; }
  TVEXStream& TemporaryStream() override { return *FTemporaryStream; }
  // The user stream the dataset attached (not owned), or nullptr. Setting
  // nullptr detaches it without telling it.
  TVEXUserBLOBStream* UserBLOBStream() const { return FUserBLOBStream; }
  void SetUserBLOBStream(TVEXUserBLOBStream* Value) { FUserBLOBStream = Value; }
  // The table field number.
  int32_t FieldNo() const { return FFieldNo; }
  TVEXCursor& Cursor() const { return FCursor; }
  bool Writable() const { return FOpenMode != bomRead; }

  // 10116 "Cannot write to read only stream" in read mode.
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // 10115 "Cannot write to read only stream" in read mode.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, rtl::TSeekOrigin Origin) override;
  std::span<const uint8_t> HeldBytes(int64_t From, int64_t Count) override {
    return FTemporaryStream->HeldBytes(From, Count);
  }

 private:
  TVEXBLOBOpenMode FOpenMode;
  std::unique_ptr<TVEXStream> FTemporaryStream;
  TVEXUserBLOBStream* FUserBLOBStream = nullptr;
  int32_t FFieldNo;
  TVEXCursor& FCursor;
};

// Makes the engines hand out TVEXLocalBLOBStream; installed by the components'
// start-up step.
class TVEXLocalBLOBStreamFactory final : public TVEXBLOBStreamFactory {
 public:
  std::unique_ptr<TVEXStream> CreateBLOBStream(std::unique_ptr<TVEXStream> TemporaryStream,
                                               TVEXCursor& Cursor, TVEXBLOBOpenMode OpenMode,
                                               int32_t FieldNo) override;
};

class TVEXLocalCursor final : public TVEXCursor {
 public:
  TVEXLocalCursor() = default;
  // CloseTable; never raises.
  ~TVEXLocalCursor() override;

  TVEXTableData* TableData() const { return FTableData; }
  // Whether the table lies in a database file (not in memory or a temporary
  // store), for callers that must not reach into the engines themselves.
  bool OnDisk() const { return DiskTable() != nullptr; }
  TVEXDatabaseData* DatabaseData() const { return FDatabaseData; }

  // ---- table operations (design note 1). Errors: 20151 / 10027 / 10073 /
  // 10151 "Pointer is nil" / "Table not found, table name = %s" when the
  // database object gives no table object; 20132 / 20133 / 20134 "Table '%s'
  // not found"; 30451 "Table %s already exists"; 30452 "Cannot rename table
  // '%s' into itself"; 10028 for a missing memory or temporary table outside
  // design mode; what the table object raises. Each leaves the cursor without
  // a table.
  void CreateTable(TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                   TVEXConstraintDefs& ConstraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(std::string_view NewTableName) override;
  void InternalInitFieldDefs() override;
  // Design note 8: the next InternalInitFieldDefs keeps the definitions the
  // cursor holds. Only for a cursor whose table stayed open to it since it
  // last read them.
  void KeepFieldDefsOnce() { FKeepFieldDefsOnce = IsOpen(); }
  bool KeepsFieldDefsOnce() const { return FKeepFieldDefsOnce; }
  void OpenTableByFieldDefs(TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                            TVEXConstraintDefs& ConstraintDefs) override;
  // Opens a given table object (the index builder's road); the field
  // definitions are built too.
  void OpenTable(TVEXTableData& aTableData);
  void CloseTable() override;
  // Design note 7. False when the table is not a disk table object or
  // another cursor keeps it open (the cursor is then left as it was: its
  // owner closes it), or when its close did not park it (the cursor then
  // holds nothing); the cursor keeps its definitions, position settings and
  // projection, and forgets its filter expressions. Never raises.
  bool SuspendTable() noexcept;
  // Design note 7: false when the table could not be taken back as it was
  // let go (the table is then closed again); raises what OpenTable raises,
  // the table closed again too. KeepProjection keeps the fields the cursor
  // showed, for a caller that sets its projection again by the same names
  // (the definitions they are copies of are the ones it keeps).
  bool ResumeTable(bool KeepProjection = false);
  bool Suspended() const { return FSuspendedParking != 0; }
  // 10260 / 10261 "Nil pointer occured" without a table.
  void LockTableData() override VEX_ACQUIRE(DatabaseLockName);
  void UnlockTableData() override VEX_RELEASE(DatabaseLockName);
  // True on memory and temporary tables; 20221 / 20222 "Pointer is nil"
  // without a table.
  bool LockTable(TVEXLockType LockType, int32_t TryCount, int32_t Delay,
                 bool AllowXIRWAfterSIRW) override VEX_REQUIRES(DatabaseLockName);
  bool UnlockTable(TVEXLockType LockType, bool IgnoreIfNoLock) override
      VEX_REQUIRES(DatabaseLockName);
  // ltXIRW inside a transaction of a multi-user session on a disk table, not
  // counted among the cursor's locks: like an edit's, it belongs to the
  // transaction (design note 10). True elsewhere.
  bool LockTableForTransaction() override VEX_REQUIRES(DatabaseLockName);
  // A multi-user disk table's most-updated data loaded; nothing elsewhere.
  void LoadCommittedState() override VEX_REQUIRES(DatabaseLockName);
  void RenameField(std::string_view FieldName, std::string_view NewFieldName) override
      VEX_REQUIRES(DatabaseLockName);

  // ---- indexes
  TVEXIndexDefs& GetIndexDefs() override;
  // 20022 "Cannot create index '%s'. Index already exists".
  void AddIndex(TVEXIndexDef& IndexDef) override;
  // 20021 "Cannot delete index '%s'. Index not found".
  void DeleteIndex(std::string_view Name) override;
  void DeleteAllIndexes() override;
  // A projected alias in FieldNamesList is replaced, in the caller's list,
  // by the name of its table field.
  std::string FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                const rtl::TStringList& AscDescList,
                                const rtl::TStringList& CaseSensitivityList,
                                bool& IsCreated) override;
  bool IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                   const rtl::TStringList& CaseSensitivityList) override;
  // 10501 / 10502 "Invalid field number - FieldNo = %d, FieldCount = %d".
  void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                      TVEXCursor& DestCursor) override;
  // A BLOB copy may take the piecewise road while fastpath::PiecewiseBlobCopy
  // (VEXFastPaths.h) is on.

  // ---- records and navigation
  void InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) override;
  void FreeRecordBuffer(uint8_t*& Buffer) override;
  int64_t GetRecordCount() override;
  int32_t GetTableState() override;
  TVEXGetRecordResult GetRecordBuffer(TVEXGetRecordMode GetRecordMode) override;
  void SetRecNo(int64_t Value) override;
  int64_t GetRecNo() override;
  // -1, 0 or 1: by the selected index, then by record id; an unreadable
  // first record is lower, an unreadable second one higher.
  int32_t CompareRecordsOrder(TVEXPageItemID RecordID1, TVEXPageItemID RecordID2) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInsert() override {}
  void InternalEdit() override;
  void InternalCancel(bool ToInsert) override;
  void InternalPost(bool ToInsert) override;
  void InternalDelete() override;
  bool IsRecordLocked() override;

  // ---- view and search
  void ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                     const rtl::TStringList& CaseSensitivityList) override;
  // Errors of the expression object pass through; the previous filter is
  // kept when the new one does not parse.
  void ActivateFilters(std::string_view FilterText, bool CaseInsensitive, bool PartialKey) override;
  void DeactivateFilters() override;
  bool Locate(std::string_view KeyFields, const rtl::Variant& KeyValues, bool CaseInsensitive,
              bool PartialKey) override;
  bool FindKey(TVEXSearchCondition SearchCondition) override;
  bool IsAnyRecordMatchCondition(std::string_view FieldName, TVEXDataOperator Operator,
                                 TVEXVariant& Value) override;

  // ---- BLOBs. 10110 / 10118 "Invalid field number - FieldNo = %d,
  // FieldCount = %d"; 10113 / 10119 "Nil pointer occured" without a stream
  // list; 10115 "BLOB field already opened. FieldNo = %d, FieldName = %s" for
  // a second writer. nullptr (no error) when a multi-user disk table cannot
  // be read now or its record is gone.
  TVEXStream* InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                       TVEXBLOBOpenMode OpenMode,
                                       bool CanDoGetRecordBuffer) override;
  void InternalCloseBLOB(int32_t FieldNo) override;
  void ClearBLOBStreams(bool WriteOnly) override;
  // Visible field FieldNo of the current record buffer becomes the Count
  // bytes at Data, referred to until the record is posted or cancelled (the
  // caller keeps them that long), where the table holds values so
  // (TVEXTableData::BindBLOBField) and no BLOB stream of the field is open
  // for writing and the table is not shared with other connections (whose
  // stream road takes locks); false, changing nothing, elsewhere.
  bool BindBLOBField(int32_t FieldNo, const uint8_t* Data, int64_t Count);

  // ---- copies into a private temporary table
  // Whether AppendViewRecords may fill this table from Source: this cursor
  // is on a temporary table (no defaults, constraints, locks or waits apply
  // to its posts) without autoincrement or BLOB fields, Source is on a table
  // too, and SourceFieldNos names one Source field (table number) for each
  // of this table's fields, none of them a BLOB.
  bool CanAppendViewRecords(const TVEXLocalCursor& Source,
                            const std::vector<int32_t>& SourceFieldNos) const;
  // Appends every record of Source's view, from its first on and in its
  // order, to this table: field d of each new record holds field
  // SourceFieldNos[d] of the source record, converted as CopyFieldValue
  // converts it. Stores what a post of each row through a dataset would
  // store; requires CanAppendViewRecords. Source ends after its last record
  // (its current record buffer is its own again); the number of records
  // appended. 10026 "Cannot retrieve record" when a record of the view
  // cannot be read, -1 (as a post's error) when one cannot be stored.
  int64_t AppendViewRecords(TVEXLocalCursor& Source, const std::vector<int32_t>& SourceFieldNos);
  // Deletes every record of the view, as a Delete of each row through a
  // dataset from the first on would, where the cursor is on a disk table
  // (not a temporary one) in single-user mode and its bitmap stands for its
  // view (TVEXDiskTableData::DeleteViewRecords); -1, touching nothing,
  // elsewhere, and where the session may not write yet (the row path waits
  // and reports that). The number deleted; raises as the dataset's Delete
  // raises where a record cannot be read or deleted.
  int64_t DeleteViewRecords();
  // TVEXTableData::ReadNextViewRecords on this cursor's table.
  int32_t ReadNextViewRecords(uint8_t* const* Buffers, TVEXPageItemID* RecordIDs, int32_t Count);
  // Whether AppendRecord may add records to this table: the conditions on
  // this cursor of CanAppendViewRecords.
  bool CanAppendRecords() const;
  // Adds Record, a memory record of this table that InternalInitRecord
  // began, as a post of it through a dataset would store it; requires
  // CanAppendRecords. -1 (as a post's error) when it cannot be stored.
  void AppendRecord(uint8_t* Record);
  // Removes every record of the temporary table this cursor has open, as
  // emptying it through an exclusive cursor would, and leaves it open; false,
  // touching nothing, when the cursor is not open on a temporary table. The
  // table's state advances, so nothing this cursor had read is taken as
  // current; the caller closes it (no dataset shows it meanwhile).
  bool EmptyOpenTemporaryTable();

  // ---- an UPDATE's rows, changed without a dataset
  // Whether an UPDATE may read this table's rows through
  // ReadRecordsForUpdate and change each with this cursor's own edit and
  // post (InternalEdit, InternalPost) on buffers of its own: a disk table in
  // a single-user session, not a temporary one, without BLOB fields (no BLOB
  // streams to open or write, no record locks to take).
  bool CanUpdateRecordsInPlace() const;
  // The records RecordIDs[0..Count) into Buffers[0..Count) (RecordBufferSize
  // bytes each) as a move to each through a dataset leaves it in the
  // cursor's record buffer: the memory record, the record id at
  // BookmarkOffset and the flag of a current record; records on one page are
  // read under one hold of it. The cursor does not move. 10026 "Cannot
  // retrieve record" where one cannot be read.
  void ReadRecordsForUpdate(const TVEXPageItemID* RecordIDs, uint8_t* const* Buffers,
                            int32_t Count);
  // Whether a column of any index of the table (temporary ones included) is
  // one of the fields FieldNos (0-based numbers of the cursor's field
  // definitions); true for a number it does not know.
  bool AnyIndexHasField(const std::vector<int32_t>& FieldNos) const;
  // Starts and ends a write run of this open cursor (design note 6); runs do
  // not nest. EndWriteRun outside a run does nothing.
  void BeginWriteRun();
  void EndWriteRun() noexcept;

  int64_t LastAutoincValue(int32_t FieldNo) override;
  void BeginBatchUpdate() override;
  void EndBatchUpdate() override;
  void CancelBatchUpdate() override;
  bool CheckConstraints(bool ToInsert) override;

 private:
  // The session's shared database object; 20151 "Pointer is nil" without.
  TVEXDatabaseData& TakeDatabaseData();
  // The open steps shared by both ways of opening.
  void OpenSteps(bool InitFieldDefs) VEX_REQUIRES(DatabaseLockName);
  void RefreshIndexAndConstraintDefs();
  TVEXDiskTableData* DiskTable() const;
  // Every change of FTableData goes through here, which keeps the kind with it.
  void SetTableData(TVEXTableData* Table);
  // Closes what the session's table keepers hold (TVEXTableKeeper).
  void ReleaseKeptTables();
  bool IsTemporaryTable() const;
  bool MultiUserDisk() const;
  bool SessionMultiUser() const;
  // Edit steps of a multi-user disk table: locks, then the re-read check.
  void LockRecordForEdit() VEX_REQUIRES(DatabaseLockName);
  void DoPost(bool ToInsert) VEX_REQUIRES(DatabaseLockName);
  void NotePosted() VEX_REQUIRES(DatabaseLockName);
  void DoDelete() VEX_REQUIRES(DatabaseLockName);
  // Writes, clears and frees one engine stream at position Index.
  void CloseBLOBStreamAt(size_t Index) VEX_REQUIRES(DatabaseLockName);
  void TranslateAliases(const rtl::TStringList& FieldNamesList) const;
  // Sleeps Ms with the database lock released.
  void PauseUnlocked(uint32_t Ms) VEX_REQUIRES(DatabaseLockName);
  // A single-user file shares one change set among its components: while
  // another component's transaction holds it, a write waits Tries times Pause
  // ms (lock released) for its end, whatever table the write is for; false
  // when it still holds it, at once where the thread holds the lock beyond
  // this operation (design note 6a). True at once in multi-user mode.
  bool WaitForSingleUserWrite(int32_t Tries, uint32_t Pause) VEX_REQUIRES(DatabaseLockName);
  // The same wait for a table-level change; raises the lock error (-13)
  // when it is refused.
  void CheckSingleUserWrite() VEX_REQUIRES(DatabaseLockName);

  // Design note 6b: takes the batch's hold of the database lock and gives it
  // back (nothing without one).
  void HoldForBatch();
  void ReleaseBatchHold() noexcept;

  // Gives back the locks counted in FHeldTableLocks (design note 4a).
  void ReleaseHeldTableLocks(TVEXDiskTableData& Disk) VEX_REQUIRES(DatabaseLockName);

  TVEXTableData* FTableData = nullptr;
  TVEXDatabaseData* FDatabaseData = nullptr;
  // The kind of FTableData, found by SetTableData.
  TVEXDiskTableData* FDiskTable = nullptr;
  bool FTemporaryTable = false;
  std::unique_ptr<TVEXBaseExpression> FOwnedFilter;
  // Per lock kind, the table locks LockTable took that UnlockTable has not
  // given back yet.
  std::array<int32_t, kLockTypeCount> FHeldTableLocks{};
  // The database lock a write run holds, and whether the single-user write
  // check has passed in it (design note 6).
  TVEXLock* FWriteRunLock = nullptr;
  bool FWriteRunChecked = false;
  // The single-user write check that passed inside a transaction whose
  // session held the change set: the database object, its holder serial
  // then and the table's name then (design note 6c).
  const TVEXDiskDatabaseData* FHeldWriteData = nullptr;
  uint64_t FHeldWriteSerial = 0;
  std::string FHeldWriteTable;
  // The database lock a batch holds since its first write (design note 6b).
  TVEXLock* FBatchLock = nullptr;
  // Design note 8: the next InternalInitFieldDefs keeps the definitions.
  bool FKeepFieldDefsOnce = false;
  // Design note 7: the parking SuspendTable left the table in, else 0.
  uint64_t FSuspendedParking = 0;
};

// Installs the local BLOB stream factory and the record scanner through local
// cursors into the storage seams; StopLocalCursorSeams puts the previous ones
// back. Called by the components' start-up step.
void StartLocalCursorSeams();
void StopLocalCursorSeams() noexcept;

}  // namespace vex
