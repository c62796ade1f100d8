// The table data: the one engine-side object behind an open table of one
// database, shared by every cursor that has the table open.
//
// It owns the table's four managers (fields, indexes, constraints, records),
// knows its cursors, and offers the table-level operations the local cursor
// calls: DDL on the table and its indexes, record reads and writes, navigation,
// record numbers, BLOB access and the per-operation commit. It is abstract: the
// memory, temporary and disk engines derive from it and supply storage,
// records and BLOBs.
//
// Design notes
//   1. One table data per table name (compared by the locale's upper case) and
//      database object; the database data makes it on the first open and owns
//      it (VEXDatabaseData.h). The table data never owns its cursors.
//   2. The managers are made by the engine, then filled here in the order
//      fields, indexes, constraints, and only then is the record manager made,
//      because its record size comes from the field manager.
//   3. Every object id of a new field, index or constraint comes from the
//      database (GetNewObjectId), in collection order.
//   4. Outside a transaction every table operation is its own change set: it
//      ends with ApplyChanges, and with CancelChanges when it fails
//      (TVEXTableOperation below). Inside a transaction both do nothing and the
//      change set waits for the database's Commit or Rollback.
//   5. A table that any cursor has open is neither renamed nor deleted (the
//      caller closes its own cursor first); only a designer may delete one.
//   6. A unique or primary index and its constraint come and go together,
//      except for temporary indexes and temporary cursors, which never carry a
//      constraint.
//   7. AddIndex and FindOrCreateIndex leave the cursor where it stood, on
//      every way out.
//   8. FindOrCreateIndex that finds an index serving the lists changes
//      nothing, so it answers under the lock alone, without a change set:
//      applying an empty one marked the table changed since its open, and
//      a table so marked is not parked at its last close (design note 12
//      of VEXDiskTableData.h), so a query ordered by an index read the
//      table's definitions anew at every execution.
//
// Threads: the table data has no lock of its own. Lock and Unlock are its
// database's lock, so one re-entrant lock serialises all work on all tables
// of a database. The local cursor holds it around every table operation;
// EmptyIndex, FindOrCreateIndex, IndexExists, FindRecordInView,
// BuildRecordBitmap, Locate, FindKey, GetRecordCount, SetRecNo and GetRecNo
// take it themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/VEXLock.h"
#include "storage/VEXConstraintManager.h"
#include "storage/VEXCursor.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXIndexManager.h"
#include "storage/VEXManagerLinks.h"
#include "storage/search/VEXRecordBitmap.h"
#include "storage/search/VEXScanConditions.h"

namespace rtl {
class TStringList;
}

namespace vex {

class TVEXDatabaseData;
class TVEXBaseExpression;
class TVEXStream;
struct TVEXTableScan;
// How a BLOB stream is opened (the engine's BLOB stream seam defines it).
enum TVEXBLOBOpenMode : uint8_t;

// The descriptor of a BLOB handed out as one memory block; the table data
// passes it through unchanged.
struct TVEXPartialTemporaryBLOBDescriptor {
  int32_t NumBlocks = 0;
  int64_t UncompressedSize = 0;
  int64_t CompressedSize = 0;
};

// Takes a stored BLOB handed over in pieces (TVEXTableData::ReadDirectBlobPieces):
// Begin once with the value's descriptor, then Write its CompressedSize bytes
// in order; Finish, called by the one who started the copy once the source
// is done, makes the value the field's.
class TVEXBlobPieceSink {
 public:
  virtual ~TVEXBlobPieceSink() = default;
  virtual void Begin(const TVEXPartialTemporaryBLOBDescriptor& Descriptor) = 0;
  virtual void Write(const uint8_t* Data, int64_t Count) = 0;
  virtual void Finish() = 0;
};

// The process-wide flag that components run in a designer: tables without
// fields may then be made, and design-time memory tables vanish on close. It
// is set once and stays set for the life of the process.
bool DesignMode();
void SetDesignMode(bool Value);

class TVEXTableData : public TVEXManagedTable {
 public:
  // No managers, no cursors. The database data enters the object into its
  // table list (aDatabaseData is not owned).
  explicit TVEXTableData(TVEXDatabaseData* aDatabaseData);
  // Frees the managers. Never raises.
  ~TVEXTableData() override;
  TVEXTableData(const TVEXTableData&) = delete;
  TVEXTableData& operator=(const TVEXTableData&) = delete;

  bool IsRepairing() const { return FIsRepairing; }
  void SetIsRepairing(bool Value) { FIsRepairing = Value; }
  TVEXPageManager* PageManager() const { return FPageManager; }
  void SetPageManager(TVEXPageManager* Value) { FPageManager = Value; }
  TVEXDatabaseData* DatabaseData() const { return FDatabaseData; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string_view Value) { FTableName = Value; }
  TVEXBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
  TVEXBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
  TVEXBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
  TVEXBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
  const std::vector<TVEXCursor*>& CursorList() const { return FCursorList; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  void SetDisableTempFiles(bool Value) { FDisableTempFiles = Value; }

  // The database's lock (see Threads above).
  TVEXLock& DatabaseLock() const VEX_RETURN_CAPABILITY(DatabaseLockName) { return FDatabaseLock; }
  void Lock() VEX_ACQUIRE(DatabaseLockName) { DatabaseLock().Lock(); }
  void Unlock() VEX_RELEASE(DatabaseLockName) { DatabaseLock().Unlock(); }
  // The buffer a closed cursor's view bitmap left for the next one to open
  // (VEXRecordBitmap.h, design note 6).
  TVEXBitsArray& SpareBitmapBuffer() VEX_REQUIRES(DatabaseLock()) { return FSpareBitmap; }

  // --- TVEXManagedTable (what the managers ask of their table)
  int32_t GetNewObjectId() override;
  TVEXPageManager* GetPageManager() const override { return FPageManager; }
  TVEXBaseFieldManager* GetFieldManager() const override { return FFieldManager.get(); }
  TVEXBaseIndexManager* GetIndexManager() const override { return FIndexManager.get(); }
  TVEXBaseRecordManager* GetRecordManager() const override { return FRecordManager.get(); }
  // False when the table holds no record (the index is not opened); otherwise
  // whether the index IndexID refuses the record (CanInsertRecord when
  // ToInsert, else CanUpdateRecord from OldRecordBuffer). CurrentRecordID
  // plays no part. 20018 for an unknown index.
  // REQUIRES: the database lock.
  bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, const uint8_t* NewRecordBuffer,
                                const uint8_t* OldRecordBuffer, bool ToInsert,
                                TVEXPageItemID CurrentRecordID) override;

  // --- operations; REQUIRES: the database lock, unless said otherwise

  // The cursor's FieldValuesOffset becomes the memory offset of the first
  // field (0 without fields), its RecordSize the memory record size
  // (GetRecordBufferSize, so 10131 without fields outside design time).
  virtual void InitCursorBuffers(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  // Outside a transaction: commits / drops the session's change set in the
  // table's page manager; inside, and without a page manager, nothing.
  virtual void ApplyChanges(int32_t SessionID, bool InTransaction) VEX_REQUIRES(DatabaseLock());
  virtual void CancelChanges(int32_t SessionID, bool InTransaction) VEX_REQUIRES(DatabaseLock());
  // Creates the table's storage and metadata (the engine).
  virtual void CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                           TVEXConstraintDefs& ConstraintDefs) VEX_REQUIRES(DatabaseLock()) = 0;
  // The check before an engine deletes the table: unless DesignMode, 20017
  // "Cannot delete table '%s'. Table is open by another dataset" while any
  // cursor has it open.
  virtual void DeleteTable(TVEXCursor* Cursor, bool DesignMode) VEX_REQUIRES(DatabaseLock());
  // Autoincrement counters back to their start values, every index emptied in
  // the cursor's session (the system session without a cursor). The engine
  // empties the records around it.
  virtual void EmptyTable(TVEXCursor* Cursor) VEX_REQUIRES(DatabaseLock());
  // 10150 "Cannot rename table '%s'. Table is open by another dataset" while
  // any cursor has it open, also at design time; otherwise the new name.
  virtual void RenameTable(std::string_view NewTableName, TVEXCursor* Cursor)
      VEX_REQUIRES(DatabaseLock());
  // Registers / forgets a cursor that opens / closes the table.
  virtual void OpenTable(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  virtual void CloseTable(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  // 30343 "Field '%s' not found"; 30344 "Cannot rename field '%s'. Field '%s'
  // already exists" when a field bears the new name in any letter case (so a
  // change of case alone is refused) VEX_REQUIRES(DatabaseLock()); then the field and its index
  // columns take the new name (cut to 255 characters).
  virtual void RenameField(std::string_view FieldName, std::string_view NewFieldName)
      VEX_REQUIRES(DatabaseLock());
  // Builds the index (IndexDef receives its object id and root page) from the
  // existing records through Cursor and, unless the index or the cursor is
  // temporary, adds the constraint a unique or primary index implies. The
  // cursor's position is kept (design note 7).
  virtual void AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  // Drops the index IndexID (20018 for an unknown one), with its constraint
  // when there is a cursor and neither the index nor the cursor is temporary.
  // Works in the cursor's session, or the system session without a cursor.
  virtual void DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) VEX_REQUIRES(DatabaseLock());

  // --- BLOBs
  // Drops what the engine caches of the record's BLOBs; nothing in the base.
  virtual void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) VEX_REQUIRES(DatabaseLock());
  virtual void WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                            TVEXStream& BLOBStream)
      VEX_REQUIRES(DatabaseLock()) = 0;
  // Nothing in the base.
  virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo)
      VEX_REQUIRES(DatabaseLock());
  // ClearBLOBFieldInRecordBuffer for every BLOB, CLOB and wide CLOB field
  // (10421 when the first BLOB field has no block size).
  virtual void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) VEX_REQUIRES(DatabaseLock());
  virtual std::unique_ptr<TVEXStream> InternalCreateBlobStream(TVEXCursor& Cursor, bool ToInsert,
                                                               int32_t FieldNo,
                                                               TVEXBLOBOpenMode OpenMode)
      VEX_REQUIRES(DatabaseLock()) = 0;
  // The field's value in the cursor's current record buffer becomes the
  // Count raw bytes at Data, referred to, not copied, where the table can
  // store it so; the caller keeps the bytes alive and unchanged until that
  // record is posted or cancelled. False, changing nothing, where it cannot
  // (the base): the value then goes through a BLOB stream.
  virtual bool BindBLOBField(TVEXCursor& Cursor, int32_t FieldNo, const uint8_t* Data,
                             int64_t Count) VEX_REQUIRES(DatabaseLock());
  virtual void GetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                 TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                 uint8_t*& pBlobData) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual void SetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                 TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                 uint8_t*& pBlobData) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual void FreeDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                  TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                  uint8_t*& pBlobData) VEX_REQUIRES(DatabaseLock()) = 0;
  // What GetDirectBlobData hands out, handed to Sink in pieces as the value
  // is read, without a block of the whole value. False, with nothing passed
  // to Sink, where the table has no such road for this value (the base):
  // the caller then takes GetDirectBlobData.
  virtual bool ReadDirectBlobPieces(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                                    TVEXBlobPieceSink& Sink) VEX_REQUIRES(DatabaseLock());
  // A sink that stores its value into the field as SetDirectBlobData would;
  // nullptr where the table has none (the base).
  virtual std::unique_ptr<TVEXBlobPieceSink> DirectBlobSink(TVEXCursor& Cursor, int32_t FieldNo,
                                                            uint8_t* RecordBuffer)
      VEX_REQUIRES(DatabaseLock());

  // --- records (the engine; each keeps the cursor's record bitmap current and
  // commits outside a transaction)
  virtual bool InsertRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual bool DeleteRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual bool UpdateRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) = 0;

  // --- navigation (VEXTableNavigation.cpp). The view is the table in the
  // cursor's order (physical, or its index's), restricted by its range,
  // filters and DISTINCT; an unrestricted view goes straight to the index or
  // the record manager, a restricted one uses the cursor's record bitmap and
  // the table search. A move that finds nothing (grrBOF or grrEOF in a
  // restricted view, grrError, a Locate or FindKey without a match) leaves
  // the cursor where it stood; an unrestricted move off an end takes the end
  // position that the index or record manager reports.

  // One step: the current (grmCurrent), next or prior record of the view into
  // the cursor's current record buffer. grrEOF on a table without records.
  // Under DISTINCT a step from a record skips every record equal to it on the
  // DISTINCT fields (its copy lives in DistinctRecordBuffer during the step
  // only); grrError when that record cannot be read.
  // Notes the record the cursor now stands on (its current record buffer,
  // read with Result) as the record of its place (design note 6 of
  // VEXTableNavigation.cpp); nothing unless the read succeeded and the
  // cursor stands on a record.
  void NoteStoodRecord(TVEXCursor& Cursor, TVEXGetRecordResult Result) VEX_REQUIRES(DatabaseLock());
  virtual TVEXGetRecordResult GetRecordBuffer(TVEXCursor& Cursor, TVEXGetRecordMode GetRecordMode)
      VEX_REQUIRES(DatabaseLock());
  // Up to Count next records of the view into Buffers[0], Buffers[1], ...
  // (each a record buffer of the cursor), as that many grmNext steps of
  // GetRecordBuffer would read them; the cursor's current record buffer is
  // then the last one read. The number read: fewer than Count only at the
  // end of the view. A bulk reader's way: the engine's per-read work (the
  // disk engine's read frame) is done once for all of them. 10026 "Cannot
  // retrieve record" where a step would answer grrError.
  virtual int32_t ReadNextRecords(TVEXCursor& Cursor, uint8_t* const* Buffers, int32_t Count)
      VEX_REQUIRES(DatabaseLock());
  // Takes the lock itself. The records of the cursor's view after its
  // position (from the first with FirstPosition), in storage order, as
  // grmNext steps would find them, into Buffers (their memory records, the
  // bytes before BookmarkOffset) and RecordIDs, up to Count, in one scan of
  // the table that reads and tests each record once; the cursor then stands
  // on the last one read (its record buffer untouched). The number read:
  // fewer than Count only at the end of the view. -1, with nothing read or
  // moved, where the view is not a filter over the table in storage order
  // (an index order, range or DISTINCT, a BLOB field), or where, from the
  // first record, the search would take an index range and the view is not
  // counted (design note 11 of VEXTableSearch.cpp). 10026 where the disk
  // engine cannot take its read frame.
  virtual int32_t ReadNextViewRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                      TVEXPageItemID* RecordIDs, int32_t Count);
  // Takes the lock itself. Moves to the first record of the view that
  // satisfies SearchExpression and reads it; false, with the cursor where it
  // stood, when none does. 10272 "Nil pointer occured" without an expression.
  virtual bool Locate(TVEXCursor& Cursor, TVEXBaseExpression* SearchExpression);
  // Takes the lock itself. As Locate, with the condition SearchCondition on
  // the cursor's KeyFieldCount key fields of its KeyBuffer over its index;
  // the record is not read. 20258 without an index.
  virtual bool FindKey(TVEXCursor& Cursor, TVEXSearchCondition SearchCondition);
  // The look-ups below read the table's index and record pages without a
  // read frame of their own, often inside a frame of another table (a join's
  // or a correlated subquery's outer rows). They run as a piece of work on
  // this table (BeginLookUpWork .. EndLookUpWork): the disk engine's
  // multi-user page cache then checks and notes the pages they meet under
  // this table's state, never under the state of the table the session
  // works with around them, which another connection's commit to this
  // table does not move. No-ops elsewhere.
  virtual void BeginLookUpWork(int32_t /*SessionID*/) VEX_REQUIRES(DatabaseLock()) {}
  virtual void EndLookUpWork(int32_t /*SessionID*/) VEX_REQUIRES(DatabaseLock()) {}
  // Takes the lock itself. An equality look-up on index IndexID, for a join
  // that finds each row's partners through it: the next record (the first
  // with Restart), in index order, whose first KeyFieldCount columns equal
  // those of KeyRecordBuffer (a memory record of the table); false when none
  // is left. Search carries the walk from call to call (Restart makes it
  // anew). Neither a cursor nor a view plays a part, so the index must be one
  // that every record change keeps current (not temporary). 20018 for an
  // unknown index.
  bool FindEqualKey(int32_t SessionID, int32_t IndexID, uint8_t* KeyRecordBuffer,
                    int32_t KeyRecordBufferSize, int32_t KeyFieldCount, bool Restart,
                    std::unique_ptr<TVEXIndexSearchInfo>& Search, TVEXPageItemID& RecordID);
  // Takes the lock itself. As FindEqualKey from a restart, for a key that
  // names one record at most: the first record with that key, in one
  // descent of the index (TVEXIndex::FindFirstEqual).
  bool FindFirstEqualKey(int32_t SessionID, int32_t IndexID, uint8_t* KeyRecordBuffer,
                         int32_t KeyRecordBufferSize, int32_t KeyFieldCount,
                         TVEXPageItemID& RecordID);
  // Takes the lock itself. The index's estimate of the records whose first
  // KeyFieldCount key fields equal those of KeyRecordBuffer (the search's
  // estimate of an index range).
  int64_t EstimateEqualKeyRecords(int32_t SessionID, int32_t IndexID, uint8_t* KeyRecordBuffer,
                                  int32_t KeyRecordBufferSize, int32_t KeyFieldCount);
  // Takes the lock itself, once: FindFirstEqualKey of each of the key
  // records, in the order given (TVEXIndex::FindFirstEquals); RecordIDs
  // (one per key) gets each key's record id, PageNo -1 for none. With
  // Records and Read (one record buffer of RecordSize bytes and one flag
  // per key; empty for none), Read gets 1 for each key whose record the
  // look-up read into its buffer (design note 13 of VEXAOTableDataset.h),
  // 0 for the others.
  void FindFirstEqualKeys(int32_t SessionID, int32_t IndexID,
                          std::span<uint8_t* const> KeyRecordBuffers, int32_t KeyRecordBufferSize,
                          int32_t KeyFieldCount, std::span<TVEXPageItemID> RecordIDs,
                          std::span<uint8_t* const> Records = {}, int32_t RecordSize = 0,
                          std::span<uint8_t> Read = {});
  // Takes the lock itself, once. Reads each record that RecordIDs names
  // (PageNo -1: none) and Read marks 0 into its buffer of Records as a
  // grmCurrent read of the record manager would (TVEXBaseRecordManager::
  // GetRecordBuffers), in ascending order of the ids, the records of one
  // page in one hold of it, and sets its Read to 1; a record whose read
  // fails keeps its 0, for its own read to meet the failure (design note 14
  // of VEXAOTableDataset.h). The three lists are of one length.
  void ReadRecordsInPageOrder(int32_t SessionID, std::span<const TVEXPageItemID> RecordIDs,
                              std::span<uint8_t* const> Records, std::span<uint8_t> Read);
  // Take the lock themselves. The cursor stands on the RecNo-th record of the
  // view (1-based; clamped to 1 .. count) without reading it; nothing on an
  // empty view. GetRecNo: the current record's number; -1 before the first,
  // after the last, on an empty view, or when the record is gone.
  virtual void SetRecNo(TVEXCursor& Cursor, int64_t RecNo);
  virtual int64_t GetRecNo(TVEXCursor& Cursor);
  // Physical record numbers and count (the engine), for unrestricted views
  // without index. InternalSetRecNo sets the cursor's CurrentRecordID.
  virtual void InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual int64_t InternalGetRecNo(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) = 0;
  virtual int64_t InternalGetRecordCount(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) = 0;
  // Takes the lock itself. The records in the cursor's view.
  int64_t GetRecordCount(TVEXCursor& Cursor);
  // Takes the lock itself. The record manager's TableState as the cursor's
  // session sees the table: loaded as a count of the whole table loads it
  // (in multi-user mode the committed state, under ltS, with the session's
  // own changes). It advances with every record change and with emptying,
  // so two equal answers with no change of the session's between them mean
  // that no connection changed a record in between (short of 2^32 changes).
  int32_t GetTableState(TVEXCursor& Cursor);

  // The session's last autoincrement value of a field; 0 in the base.
  virtual int64_t LastAutoincValue(int32_t FieldNo, TVEXBaseSession& Session)
      VEX_REQUIRES(DatabaseLock());
  // After a session's transaction was rolled back: RebuildTemporaryIndexes.
  virtual void Rollback(int32_t SessionID) VEX_REQUIRES(DatabaseLock());

  // --- not virtual
  // Takes the lock itself.
  void EmptyIndex(int32_t IndexID, int32_t SessionID);
  // DeleteIndex of the first definition until none is left.
  void DeleteAllIndexes(TVEXCursor* Cursor) VEX_REQUIRES(DatabaseLock());
  // Nothing without an index manager.
  void EmptyAllIndexes(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // Takes the lock itself. The name of an index serving the parallel lists
  // (field names, "ASC"/"DESC", case sensitivity): an existing one
  // (IsCreated false) or a new temporary index of the cursor's session
  // (IsCreated true). One change set outside a transaction, only where the
  // index is made (design note 8); the cursor does not move (design note
  // 7). 10324 "Cannot find index by ID = %d" when the index manager answers
  // an id without a definition.
  std::string FindOrCreateIndex(TVEXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                                const rtl::TStringList& AscDescList,
                                const rtl::TStringList& CaseSensitivityList, bool& IsCreated);
  // Takes the lock itself. Whether an index serves the lists for the cursor's
  // fields and session.
  bool IndexExists(TVEXCursor& Cursor, const rtl::TStringList& FieldNamesList,
                   const rtl::TStringList& AscDescList,
                   const rtl::TStringList& CaseSensitivityList);
  // Brings the temporary indexes of every cursor of that session up to date
  // with the table.
  void RebuildTemporaryIndexes(int32_t SessionID) VEX_REQUIRES(DatabaseLock());

 protected:
  // The engine makes its record manager, sized from the field manager.
  virtual void CreateRecordManager() VEX_REQUIRES(DatabaseLock()) = 0;
  // Fill the managers the engine made (design notes 2 and 3). The definitions
  // receive their new object ids.
  virtual void CreateFieldManager(TVEXFieldDefs& FieldDefs) VEX_REQUIRES(DatabaseLock());
  virtual void CreateIndexManager(TVEXIndexDefs& IndexDefs) VEX_REQUIRES(DatabaseLock());
  // 30058 "Not implemented yet" for a foreign key (or a type after CHECK);
  // each constraint then names this table, is copied, linked to its field and
  // index ids, and named when it has no name.
  virtual void CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs)
      VEX_REQUIRES(DatabaseLock());
  virtual int64_t GetBitmapRecordCount(int32_t SessionID) = 0;
  // Whether every bitmap position below GetBitmapRecordCount holds a record,
  // so that a view of all records is every bit at once. False here, and no
  // engine answers otherwise: the disk engine numbers free record slots too,
  // and the memory engine keeps the slots of deleted records below its last
  // live one. The temporary engine's records are appended only and numbered
  // one after another, but it keeps this answer, so its views are walked.
  virtual bool HasDenseBitmapPositions() const { return false; }
  virtual int64_t GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) = 0;
  // GetBitmapRecNoByRecordID of RecordIDs[0..Count) into RecNos[0..Count):
  // for a walk of an index range, one call per run of a leaf.
  virtual void GetBitmapRecNosByRecordIDs(const TVEXPageItemID* RecordIDs, int64_t* RecNos,
                                          int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) RecNos[i] = GetBitmapRecNoByRecordID(RecordIDs[i]);
  }
  virtual TVEXPageItemID GetRecordIDByBitmapRecNo(int64_t RecNo) = 0;
  // GetRecordIDByBitmapRecNo of RecNos[0..Count) into RecordIDs[0..Count):
  // for a walk of a bitmap, one call per batch.
  virtual void GetRecordIDsByBitmapRecNos(const int32_t* RecNos, TVEXPageItemID* RecordIDs,
                                          int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) RecordIDs[i] = GetRecordIDByBitmapRecNo(RecNos[i]);
  }
  // The bitmap number of a position of index IndexID and back: the entry
  // numbers along the key path read as digits of base MaxEntriesPerPage + 1.
  // 20018 for an unknown index; 10425 "Nil pointer occured" for a position
  // that is not one of a B-tree index.
  int64_t GetBitmapRecNoByIndexPos(int32_t IndexID, const TVEXIndexPosition& IndexPos);
  void GetIndexPosByBitmapRecNo(int32_t IndexID, TVEXIndexPosition& IndexPos, int64_t BitmapRecNo);
  // Clears Bitmap and stamps it with the record manager's TableState; index-
  // based on IndexID unless that is -1. Returns whether it is index-based.
  bool InitRecordBitmap(TVEXRecordBitmap& Bitmap, int32_t IndexID);
  friend class TVEXRecordBitmap;

  // --- the table search (search/VEXTableSearch.cpp, whose design notes say
  // how a search is planned and run)

  // The next (GoForward) or previous record of the cursor's view, also
  // matching Expression (a Locate condition) and Condition (a FindKey key) when
  // given; from the first (last) record with Restart, else from the cursor's
  // current record. With Bitmap every match found is marked in it, and with
  // FillBitmap the search walks the whole view, answers false and leaves the
  // bitmap active. An active current Bitmap answers by itself. The cursor
  // never moves; the filter expressions hold all their nodes again on every
  // way out. Takes the database lock. 20258 for a key search on a cursor in
  // physical order; 20273, 20058 when a chosen index cannot be opened; 10382,
  // 10387, 10415, 10386, 10414, 10432 from the scans.
  bool FindRecordInView(TVEXCursor& Cursor, TVEXBaseExpression* Expression,
                        const TVEXScanSearchCondition* Condition, bool Restart, bool GoForward,
                        TVEXPageItemID& FoundRecordID, TVEXRecordBitmap* Bitmap, bool FillBitmap);
  // The search's restrictions as conditions: the key, the expressions (the
  // search's, the filter, the SQL filter), the range, the DISTINCT step.
  void BuildScanConditions(TVEXCursor& Cursor, TVEXScanSearchConditionArray& Array, bool GoForward,
                           TVEXBaseExpression* Expression, const TVEXScanSearchCondition* Condition)
      VEX_REQUIRES(DatabaseLock());
  // Merges the conditions of each index by the index's own comparison;
  // IsEmpty when two of them exclude each other (the array is then unchanged).
  void OptimizeScanConditions(TVEXScanSearchConditionArray& Array, bool& IsEmpty)
      VEX_REQUIRES(DatabaseLock());
  // The index range to scan: a start and an optional end condition, or -1 for
  // a scan of all records.
  // With Kept (a walk's start, design note 8 of VEXTableSearch.cpp) a
  // choice by cost is taken from it where it serves the array, else made
  // and remembered there.
  void ChooseScanConditions(int32_t SessionID, TVEXScanSearchConditionArray& Array, int32_t IndexID,
                            TVEXPageItemID CurrentRecordID, bool GoForward,
                            const TVEXFilterRecordEvent& FilterRecord, int32_t& ScanConditionNo,
                            int32_t& ScanEndConditionNo,
                            TVEXCursor::TVEXRangeChoice* Kept = nullptr)
      VEX_REQUIRES(DatabaseLock());
  bool FindPreferredScanCondition(TVEXScanSearchConditionArray& Array, int32_t IndexID,
                                  int32_t& ScanConditionNo) VEX_REQUIRES(DatabaseLock());
  // A unique or primary index, or one over a single autoincrement column.
  bool IsUniqueKeyIndex(int32_t IndexID) VEX_REQUIRES(DatabaseLock());
  // ChosenRecords, where given, gets the chosen range's estimated records.
  void ChooseScanConditionsByCost(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                                  int32_t IndexID, TVEXPageItemID CurrentRecordID,
                                  const TVEXFilterRecordEvent& FilterRecord,
                                  int32_t& ScanConditionNo, int32_t& ScanEndConditionNo,
                                  int64_t* ChosenRecords = nullptr) VEX_REQUIRES(DatabaseLock());
  // The records the index of Array[StartNo] estimates in the range from it to
  // Array[EndNo] (EndNo -1 for the start's alone), and that index.
  int64_t EstimateRangeRecords(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                               int32_t StartNo, int32_t EndNo, TVEXIndex*& Index)
      VEX_REQUIRES(DatabaseLock());
  // Estimated pages read: an index range (EndNo -1 for none), the rest of the
  // table from the current record. Records gets the range's estimated records.
  double GetIndexScanCost(int32_t SessionID, TVEXScanSearchConditionArray& Array, int32_t IndexID,
                          const TVEXFilterRecordEvent& FilterRecord, int32_t StartNo, int32_t EndNo,
                          int64_t& Records) VEX_REQUIRES(DatabaseLock());
  double GetFullScanCost(int32_t SessionID, int32_t IndexID, TVEXPageItemID CurrentRecordID)
      VEX_REQUIRES(DatabaseLock());
  // The scan by the strategy the cursor's order and the chosen range call for.
  bool ScanView(TVEXTableScan& Scan) VEX_REQUIRES(DatabaseLock());
  bool ScanAllRecords(TVEXTableScan& Scan) VEX_REQUIRES(DatabaseLock());
  // ScanAllRecords in physical order, each record tested where it lies
  // (design note 9 of VEXTableSearch.cpp); Info as ScanAllRecords set it.
  bool ScanAllRecordsInPlace(TVEXTableScan& Scan, TVEXNavigationInfo& Info)
      VEX_REQUIRES(DatabaseLock());
  // Design note 11 of VEXTableSearch.cpp: the records of the next set bits
  // of the cursor's view bitmap (Cursor.ViewBitmap() must be set), read and
  // positioned as ReadNextViewRecords reads; 10026 for one the table no
  // longer holds.
  int32_t ReadViewRecordsByBitmap(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                  TVEXPageItemID* RecordIDs, int32_t Count)
      VEX_REQUIRES(DatabaseLock());
  // ReadNextViewRecords's walk so: the records read into Buffers, their
  // number; Info as that walk set it up (its buffer the search's own).
  int32_t ReadViewRecordsInPlace(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                                 TVEXCursor& Cursor, TVEXNavigationInfo& Info,
                                 uint8_t* const* Buffers, TVEXPageItemID* RecordIDs, int32_t Count)
      VEX_REQUIRES(DatabaseLock());
  // The walk both share: a step to the first record (no buffer to read
  // into), then Visit on each record where it lies from that one on; false
  // when the table has no record to start from.
  bool WalkInPlace(int32_t SessionID, TVEXNavigationInfo& Info,
                   const std::function<bool(const uint8_t*)>& Visit) VEX_REQUIRES(DatabaseLock());
  bool ScanIndexRange(TVEXTableScan& Scan) VEX_REQUIRES(DatabaseLock());
  bool ScanIndexRangeInPhysicalOrder(TVEXTableScan& Scan) VEX_REQUIRES(DatabaseLock());
  bool ScanIndexRangeInIndexOrder(TVEXTableScan& Scan) VEX_REQUIRES(DatabaseLock());
  // Whether something besides the chosen range must be tested per record.
  bool IsRecordTestNeeded(TVEXScanSearchConditionArray& Array, int32_t ScanConditionNo,
                          const TVEXFilterRecordEvent& FilterRecord, int32_t ScanEndConditionNo);
  // Every entry but the chosen range, then the cursor's record filter.
  bool IsRecordMatchingConditions(TVEXScanSearchConditionArray& Array, int32_t ScanConditionNo,
                                  TVEXPageItemID RecordID, const uint8_t* RecordBuffer,
                                  TVEXCursor& Cursor, int32_t ScanEndConditionNo)
      VEX_REQUIRES(DatabaseLock());
  bool TestScanCondition(const TVEXScanSearchCondition& Condition, const uint8_t* RecordBuffer)
      VEX_REQUIRES(DatabaseLock());
  // The walk of an active bitmap from CurrentRecordID (IndexID: the order an
  // index-based bitmap follows).
  // Stood: the cursor's noted record, from which the walk leaves when the
  // row at CurrentRecordID is another (design note 6 of
  // VEXTableNavigation.cpp); nullptr for none.
  bool FindRecordInBitmap(int32_t SessionID, bool Restart, int32_t IndexID,
                          TVEXRecordBitmap& Bitmap, TVEXPageItemID& FoundRecordID,
                          TVEXPageItemID CurrentRecordID, bool GoForward,
                          const TVEXIndexPositionCache* Stood = nullptr)
      VEX_REQUIRES(DatabaseLock());
  // Design note 6 of VEXTableNavigation.cpp: the walk of index IndexID from
  // the record the cursor read at CurrentRecordID (Stood, its noted copy),
  // when that place holds no row now or a row of another key. Behind gets
  // the position of the entry just behind that key and place in the walk's
  // direction, or nullptr when none is (the walk starts from its end).
  // Buffer receives the row now at the place; false when the row the cursor
  // read is still there.
  bool StoodRowLeft(int32_t SessionID, int32_t IndexID, const TVEXIndexPositionCache& Stood,
                    TVEXPageItemID CurrentRecordID, bool GoForward, uint8_t* Buffer,
                    std::unique_ptr<TVEXIndexPosition>& Behind) VEX_REQUIRES(DatabaseLock());
  // False when the record cannot be read or has no entry in the index.
  bool GetIndexPositionOfRecord(int32_t SessionID, int32_t IndexID, TVEXIndexPosition& IndexPos,
                                TVEXPageItemID RecordID) VEX_REQUIRES(DatabaseLock());
  void GetRecordIDByIndexPos(int32_t SessionID, int32_t IndexID, TVEXPageItemID& RecordID,
                             const TVEXIndexPosition& IndexPos) VEX_REQUIRES(DatabaseLock());
  // Whether the cursor's current record lies in its range, and in its view.
  bool IsRecordInRange(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  bool IsRecordInView(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  // IsRecordInView of the current record, from the cursor's bitmap where
  // that can answer for it.
  bool IsCurrentRecordInView(TVEXCursor& Cursor, TVEXPageItemID RecordID)
      VEX_REQUIRES(DatabaseLock());
  // Builds the cursor's bitmap again when it is outdated, or missing while the
  // view is restricted.
  void RefreshRecordBitmap(TVEXCursor& Cursor);
  // The cursor's bitmap (made when it has none) from a walk of its whole
  // view; the cursor's position and record buffer are kept. Takes the
  // database lock.
  void BuildRecordBitmap(TVEXCursor& Cursor);

  // The memory record size of the table's fields; 10131 "Error creating table
  // - no fields were specified" without fields, unless DesignMode is set.
  int32_t GetRecordBufferSize() const;

  // One read for NavigationInfo: along its index for a next or prior step
  // (IndexID not -1; from IndexPositionCache when it matches), else through
  // the record manager. 10015, 10380, 10016 "Nil pointer occured" without a
  // record manager, index manager or record buffer.
  void GetRecordBufferByIndex(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                              int32_t TableState, TVEXIndexPositionCache* IndexPositionCache)
      VEX_REQUIRES(DatabaseLock());
  // False when the cursor noted the row of its place, the table changed
  // since, and RecordNow, read at that place, is another row.
  bool IsStoodRowThere(TVEXCursor& Cursor, const uint8_t* RecordNow) VEX_REQUIRES(DatabaseLock());

  std::unique_ptr<TVEXBaseFieldManager> FFieldManager;
  std::unique_ptr<TVEXBaseConstraintManager> FConstraintManager;
  std::unique_ptr<TVEXBaseIndexManager> FIndexManager;
  std::unique_ptr<TVEXBaseRecordManager> FRecordManager;

 private:
  void AssignNewObjectIds(TVEXMetaObjectDefs& Defs);
  // ReadNextRecords from the cursor's built record-order bitmap (design
  // note in VEXTableNavigation.cpp); -1, with nothing read or moved, where
  // the bitmap does not answer a step.
  int32_t ReadNextBitmapRecords(TVEXCursor& Cursor, uint8_t* const* Buffers, int32_t Count)
      VEX_REQUIRES(DatabaseLock());
  // The step of GetRecordBuffer (FillBitmap: let the search fill the
  // cursor's bitmap on the way).
  TVEXGetRecordResult NavigateRecord(TVEXCursor& Cursor, TVEXGetRecordMode GetRecordMode,
                                     bool FillBitmap) VEX_REQUIRES(DatabaseLock());
  int64_t ViewRecordCount(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock());
  // Restores the saved position unless Found.
  bool PositionOnFound(TVEXCursor& Cursor, bool Found, TVEXPageItemID FoundRecordID)
      VEX_REQUIRES(DatabaseLock());

  bool FIsRepairing = false;
  TVEXPageManager* FPageManager = nullptr;
  TVEXDatabaseData* FDatabaseData;
  TVEXLock& FDatabaseLock;
  std::string FTableName;
  std::vector<TVEXCursor*> FCursorList;
  bool FDisableTempFiles = false;
  // The spare view-bitmap buffer (VEXRecordBitmap.h, design note 6).
  TVEXBitsArray FSpareBitmap;
};

// One table operation's change set (design note 4), for a caller that
// already holds the table's lock for the whole life of this object: Commit
// applies the session's changes (outside a transaction); leaving the scope
// without Commit, by an exception or early, cancels them (a failure to cancel
// is reported, not raised). Without a cursor the system session's.
class TVEXTableChangeSet {
 public:
  TVEXTableChangeSet(TVEXTableData& Table, int32_t SessionID, bool InTransaction)
      : FTable(Table), FSessionID(SessionID), FInTransaction(InTransaction) {}
  TVEXTableChangeSet(TVEXTableData& Table, const TVEXCursor* Cursor)
      : TVEXTableChangeSet(Table, Cursor != nullptr ? Cursor->GetSessionID() : kSystemSessionID,
                           Cursor != nullptr && Cursor->InTransaction()) {}
  ~TVEXTableChangeSet();
  TVEXTableChangeSet(const TVEXTableChangeSet&) = delete;
  TVEXTableChangeSet& operator=(const TVEXTableChangeSet&) = delete;

  // ApplyChanges; a failing commit is cancelled when the scope is left.
  void Commit() VEX_REQUIRES(DatabaseLockName);

 private:
  TVEXTableData& FTable;
  int32_t FSessionID;
  bool FInTransaction;
  bool FDone = false;
};

// One table operation as its own change set (TVEXTableChangeSet) under the
// database lock, which it takes first and releases last.
class VEX_SCOPED_CAPABILITY TVEXTableOperation {
 public:
  TVEXTableOperation(TVEXTableData& Table, int32_t SessionID, bool InTransaction)
      VEX_ACQUIRE(Table.DatabaseLock());
  TVEXTableOperation(TVEXTableData& Table, const TVEXCursor& Cursor)
      VEX_ACQUIRE(Table.DatabaseLock())
      : TVEXTableOperation(Table, Cursor.GetSessionID(), Cursor.InTransaction()) {}
  // Cancels an uncommitted change set, then unlocks.
  ~TVEXTableOperation() VEX_RELEASE();
  TVEXTableOperation(const TVEXTableOperation&) = delete;
  TVEXTableOperation& operator=(const TVEXTableOperation&) = delete;

  void Commit() VEX_REQUIRES(DatabaseLockName) { FChanges->Commit(); }

 private:
  TVEXTableData& FTable;
  std::optional<TVEXTableChangeSet> FChanges;
};

// --- field data between record buffers and the dataset framework's format

// Whether field FieldNo (a table field number) of RecordBuffer is not null;
// when it is not and Buffer is given, copies the value into Buffer: Shortint
// widened to 16 bits, Cardinal to 64 (upper half zero), Single and Extended to
// double, BLOB fields nothing (their data go through streams), every other
// type its MemoryDataSize bytes. 10000 "Invalid field number - FieldNo = %d,
// FieldCount = %d", 10003 "Nil pointer occured" without a record buffer, both
// before anything is read; 10002 "Error getting field data - FieldNo = %d,
// MemoryOffset = %d, MemoryDataSize = %d" for a field lying outside the
// record layout.
bool GetFieldDataFromRecordBuffer(int32_t FieldNo, const TVEXFieldDefs& FieldDefs, void* Buffer,
                                  const uint8_t* RecordBuffer);
// Stores the value in Buffer into field FieldNo, narrowing the four types
// above; null for a nil Buffer and for an empty text (a first character of
// zero) of a text or GUID field. 10004 "Invalid field number - FieldNo = %d,
// FieldCount = %d"; 10001 "Nil pointer occured" without a record buffer.
void SetFieldDataToRecordBuffer(int32_t FieldNo, const TVEXFieldDefs& FieldDefs, const void* Buffer,
                                uint8_t* RecordBuffer);
// Size bytes of a field from From to To: the common sizes of the fixed-size
// types (an integer, a float, a date) as one move each, any other size
// copied. Every value written into or read out of a record, and every field
// of a result's row, comes here, where a call per field would cost more
// than the copy.
inline void CopyFieldBytes(void* To, const void* From, int32_t Size) {
  switch (Size) {
    case 1:
      std::memcpy(To, From, 1);
      break;
    case 2:
      std::memcpy(To, From, 2);
      break;
    case 4:
      std::memcpy(To, From, 4);
      break;
    case 8:
      std::memcpy(To, From, 8);
      break;
    default:
      std::memcpy(To, From, static_cast<size_t>(Size));
  }
}
// Whether the first Size bytes are equal (true for Size <= 0). 10122 and
// 10123 "Nil pointer occured" for a nil first or second buffer.
bool RecordBuffersEqual(const void* Buffer1, const void* Buffer2, int32_t Size);

}  // namespace vex
