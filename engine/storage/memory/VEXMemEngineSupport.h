// What the in-memory and temporary engines do alike, in one place: their
// table data's and database data's common base (the managers they make, the
// table's life, its indexes' change sets, its page manager, the object ids),
// the record scanner their B-tree indexes build through, whole-stream copies
// of BLOB bytes, the neighbour a deleted record's cursor lands on, freeing
// every table of a database, and keeping a cursor's view bitmap current.
//
// Threads: every function REQUIRES the database lock of the table it works on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/VEXGuards.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "storage/VEXDatabaseData.h"
#include "storage/VEXIndexManager.h"
#include "storage/VEXPage.h"
#include "storage/VEXTableData.h"
#include "storage/btree/VEXBTreeRecordIndex.h"

namespace rtl {
class TStream;
}

namespace vex {

// How the B-tree indexes of an in-memory or temporary table read the table's
// records when they are built: nothing to read in an empty table, else
// through the record scanner the layer above installs (20036 "Nil pointer
// occured" while there is none).
class TVEXEngineRecordScanner : public TVEXIndexRecordScanner {
 public:
  explicit TVEXEngineRecordScanner(TVEXManagedTable& Table) : FTable(Table) {}
  std::unique_ptr<TVEXIndexRecordScan> OpenRecordScan(TVEXManagerCursor& Cursor) override;

 private:
  TVEXManagedTable& FTable;
};

// B-tree index objects that build through Scanner (which must outlive them).
TVEXIndexFactory MemoryEngineIndexFactory(TVEXEngineRecordScanner& Scanner);

// A table of the memory or temporary engine: it owns the page manager its
// indexes live in, makes base field, index and constraint managers, commits
// the index pages of every index change and every new table at once outside
// a transaction, and is freed by its own DeleteTable.
class TVEXInProcessTableData : public TVEXTableData {
 public:
  // After the base check the object frees itself (the caller must not touch
  // it again), unless DesignMode is set and cursors still have it open.
  void DeleteTable(TVEXCursor* Cursor, bool DesignMode) VEX_REQUIRES(DatabaseLock()) override;
  // The table takes the cursor's table name.
  void OpenTable(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;
  void AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;
  void DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) VEX_REQUIRES(DatabaseLock()) override;
  // Frees what GetDirectBlobData handed out.
  void FreeDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData)
      VEX_REQUIRES(DatabaseLock()) override;

 protected:
  // Pages: the page manager the table owns from the start (nullptr: none
  // until ReplacePageManager).
  TVEXInProcessTableData(TVEXDatabaseData* aDatabaseData, std::unique_ptr<TVEXPageManager> Pages);

  TVEXPageManager* OwnedPageManager() const { return FOwnedPageManager.get(); }
  // The table's page manager from now on; the index objects that named the
  // old one's pages must be gone already.
  void ReplacePageManager(std::unique_ptr<TVEXPageManager> Pages);
  // What the destructor of each engine's table does: empties the table, then
  // ReleaseStores (what the engine keeps beside records and pages), drops the
  // indexes, commits the system session's pages and frees the page manager.
  // Never raises: a failure is reported.
  void FreeStorage(const std::function<void()>& ReleaseStores) noexcept;
  // Fills a new table as both engines do (design note 2 of VEXTableData.h):
  // fields, indexes, constraints, records, the cursor's buffers, then
  // ReadyStores (the engine's stores that need the fields), then the index
  // objects, all in one change set of the cursor's session (the system
  // session's without a cursor, whose new index root pages would otherwise
  // be dropped).
  void BuildTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                  TVEXConstraintDefs& ConstraintDefs, const std::function<void()>& ReadyStores)
      VEX_REQUIRES(DatabaseLock());
  // The record store; ErrorCode "Nil pointer occured" without one.
  TVEXBaseRecordManager& RecordStore(int32_t ErrorCode) const;
  // The descriptor of a new value of BLOB field FieldNo, from its definition
  // (block size, compression); ErrorCode "Nil pointer occured" for a field
  // that holds no BLOB.
  TVEXBLOBDescriptor NewBLOBDescriptor(int32_t FieldNo, int32_t ErrorCode) const;

  void CreateFieldManager(TVEXFieldDefs& FieldDefs) VEX_REQUIRES(DatabaseLock()) override;
  // The index objects are B-trees in the table's page manager.
  void CreateIndexManager(TVEXIndexDefs& IndexDefs) VEX_REQUIRES(DatabaseLock()) override;
  void CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs)
      VEX_REQUIRES(DatabaseLock()) override;
  int64_t GetBitmapRecordCount(int32_t SessionID) override;

 private:
  TVEXEngineRecordScanner FScanner{*this};
  std::unique_ptr<TVEXPageManager> FOwnedPageManager;
};

// The database of the memory or temporary engine: named at creation, with no
// page manager of its own (each table has one), every session of id 0 (the
// base's ConnectSession), object ids 1, 2, 3, ... under its lock, and every
// table deleted with it.
class TVEXInProcessDatabaseData : public TVEXDatabaseData {
 public:
  // Deletes every table left. Never raises.
  ~TVEXInProcessDatabaseData() override;

  // The engine's new table data, named after the cursor's table.
  TVEXTableData* CreateTableData(TVEXCursor& Cursor) override;
  int32_t GetNewObjectId() override;

 protected:
  explicit TVEXInProcessDatabaseData(std::string_view DatabaseName);
  virtual std::unique_ptr<TVEXTableData> NewTableData() = 0;

 private:
  int32_t FLastObjectID = 0;
};

namespace enginesupport {

// Makes Block NewSize bytes long keeping its bytes (a new block when it has
// none); Block is untouched when that fails.
void ResizeBlock(TVEXMemBlock& Block, int64_t NewSize);

// All bytes of Stream from position 0; its position is kept. ErrorCode with
// the stream read message on a short read.
std::vector<uint8_t> ReadWholeStream(rtl::TStream& Stream, int32_t ErrorCode);
// Size bytes of Data written at Stream's position; ErrorCode with the stream
// write message on a short write.
void WriteWholeBuffer(rtl::TStream& Stream, const uint8_t* Data, int64_t Size, int32_t ErrorCode);

// Where a cursor goes once its record is deleted: the next record, else the
// prior, else before the first.
struct TNeighbour {
  bool Found = false;
  TVEXPageItemID RecordID{-1, 0};
};
// Looks with a scratch record buffer; the cursor's position and buffer are
// left as they were.
TNeighbour FindNeighbour(TVEXTableData& Table, TVEXCursor& Cursor)
    VEX_REQUIRES(Table.DatabaseLock());
void LandOnNeighbour(TVEXCursor& Cursor, const TNeighbour& Neighbour);

// Whether the cursor keeps an active view bitmap that a record change must
// reach.
bool HasActiveBitmap(const TVEXCursor& Cursor);
// The record's bit follows whether it lies in the cursor's view.
void ShowOrHide(TVEXCursor& Cursor, TVEXPageItemID RecordID, bool InView);
// After a delete: the record's bit goes, and a bitmap that was current
// before (StateBefore) and applies no DISTINCT takes the new state NewState.
void HideDeleted(TVEXCursor& Cursor, TVEXPageItemID RecordID, int32_t StateBefore,
                 int32_t NewState);

// Deletes every table of the database (a table still open is freed all the
// same; the refusal is reported). Never raises.
void DeleteAllTables(TVEXDatabaseData& Database) noexcept;

}  // namespace enginesupport

}  // namespace vex
