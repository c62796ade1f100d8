/*
 * Holds the parts the in-process engines share: a table base that owns its page manager and
 * builds, indexes and frees its stores, a database base that owns its tables, and helpers for
 * streams and cursor positioning. B-tree indexes get their record scans through
 * TVEXEngineRecordScanner, which turns to an installed scanner only when the table has records.
 * Table building runs the field, index, constraint and record managers in a fixed order and builds
 * the indexes last, after the record store exists. Teardown runs under the database lock, reports
 * faults instead of raising, and drops the index manager before the page manager it reaches pages
 * through. The stream helpers move data in chunks of at most 2^30 bytes and raise the caller's
 * error code on a short transfer.
 */
#include "storage/memory/VEXMemEngineSupport.h"

#include <algorithm>
#include <limits>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Stream.h"
#include "storage/VEXSeams.h"
#include "storage/btree/VEXBTreeRecordIndex.h"

namespace vex {

namespace {

// The record scanner the layer above installs, as the B-tree index asks for
// one.
class TSeamIndexRecordScan : public TVEXIndexRecordScan {
 public:
  explicit TSeamIndexRecordScan(std::unique_ptr<TVEXRecordScan> Scan) : FScan(std::move(Scan)) {}
  // Both calls forward to the installed scan, which this object owns.
  bool Next() override { return FScan->Next(); }
  TVEXManagerCursor& Cursor() override { return FScan->Cursor(); }

 private:
  std::unique_ptr<TVEXRecordScan> FScan;
};

// A table without records has nothing to scan.
class TEmptyIndexRecordScan : public TVEXIndexRecordScan {
 public:
  explicit TEmptyIndexRecordScan(TVEXManagerCursor& Cursor) : FCursor(Cursor) {}
  // There is never a record to return, and Cursor still answers the one the index passed in.
  bool Next() override { return false; }
  TVEXManagerCursor& Cursor() override { return FCursor; }

 private:
  TVEXManagerCursor& FCursor;
};

}  // namespace

std::unique_ptr<TVEXIndexRecordScan> TVEXEngineRecordScanner::OpenRecordScan(
    TVEXManagerCursor& Cursor) {
  const TVEXBaseRecordManager* records = FTable.GetRecordManager();
  // An empty table, or one without a record store yet, never needs the installed scanner.
  if (records == nullptr || records->RecordCount() == 0)
    return std::make_unique<TEmptyIndexRecordScan>(Cursor);
  TVEXRecordScanner* scanner = RecordScanner();
  // A table with records but no installed scanner raises 20036.
  if (scanner == nullptr) RaiseNilPointer(20036);
  return std::make_unique<TSeamIndexRecordScan>(scanner->OpenRecordScan(Cursor.GetCursor()));
}

TVEXIndexFactory MemoryEngineIndexFactory(TVEXEngineRecordScanner& Scanner) {
  // The factory captures Scanner by reference, so the scanner must outlive every index the factory
  // makes; each index it makes is a B-tree record index.
  return [&Scanner](TVEXBaseIndexManager& Manager) -> std::unique_ptr<TVEXIndex> {
    return std::make_unique<TVEXBTreeRecordIndex>(&Manager, &Scanner);
  };
}

// --- the table data ------------------------------------------------------------

TVEXInProcessTableData::TVEXInProcessTableData(TVEXDatabaseData* aDatabaseData,
                                               std::unique_ptr<TVEXPageManager> Pages)
    : TVEXTableData(aDatabaseData), FOwnedPageManager(std::move(Pages)) {
  // The base class uses the same page manager this object owns.
  SetPageManager(FOwnedPageManager.get());
}

void TVEXInProcessTableData::ReplacePageManager(std::unique_ptr<TVEXPageManager> Pages) {
  FOwnedPageManager = std::move(Pages);
  // The owned manager is replaced first, and the base's pointer follows at once.
  SetPageManager(FOwnedPageManager.get());
}

void TVEXInProcessTableData::FreeStorage(const std::function<void()>& ReleaseStores) noexcept {
  TVEXLockGuard lock(DatabaseLock());
  // Each step may raise; a fault is reported and not rethrown, which keeps the function noexcept.
  try {
    EmptyTable(nullptr);
    // Engine-specific stores are released after the rows are gone and before the indexes are
    // deleted.
    if (ReleaseStores) ReleaseStores();
    if (FIndexManager) DeleteAllIndexes(nullptr);
    // The index-page changes from emptying and deleting are applied before the page manager is
    // freed.
    if (FOwnedPageManager) FOwnedPageManager->ApplyChanges(kSystemSessionID);
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  // The index objects reach their pages through the page manager.
  FIndexManager.reset();
  SetPageManager(nullptr);
  FOwnedPageManager.reset();
}

void TVEXInProcessTableData::BuildTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs,
                                        TVEXIndexDefs& IndexDefs,
                                        TVEXConstraintDefs& ConstraintDefs,
                                        const std::function<void()>& ReadyStores) {
  // Every step runs inside one change set, committed only after the indexes are built.
  TVEXTableChangeSet changes(*this, Cursor);
  CreateFieldManager(FieldDefs);
  CreateIndexManager(IndexDefs);
  CreateConstraintManager(ConstraintDefs);
  CreateRecordManager();
  // The cursor's buffers are sized after the record manager exists, since the record size comes
  // from it.
  if (Cursor != nullptr) InitCursorBuffers(*Cursor);
  // Extra stores are readied before index creation, which may scan records through OpenRecordScan.
  if (ReadyStores) ReadyStores();
  FIndexManager->CreateIndexesByIndexDefs(Cursor);
  changes.Commit();
}

TVEXBaseRecordManager& TVEXInProcessTableData::RecordStore(int32_t ErrorCode) const {
  // Callers pass their own error code, so each operation raises its own code when the store is
  // missing.
  if (FRecordManager == nullptr) RaiseNilPointer(ErrorCode);
  return *FRecordManager;
}

TVEXBLOBDescriptor TVEXInProcessTableData::NewBLOBDescriptor(int32_t FieldNo,
                                                             int32_t ErrorCode) const {
  const TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  // A field number out of range or not of a BLOB type raises the caller's code.
  if (FieldNo < 0 || FieldNo >= fields.Count() ||
      !IsBLOBBaseFieldType(fields.GetDef(FieldNo)->BaseFieldType))
    RaiseNilPointer(ErrorCode);
  const TVEXFieldDef& def = *fields.GetDef(FieldNo);
  // Members not copied from the field definition, such as NumBlocks, start at zero.
  TVEXBLOBDescriptor descriptor{};
  descriptor.BlockSize = def.BLOBBlockSize;
  descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
  descriptor.CompressionMode = def.BLOBCompressionMode;
  return descriptor;
}

void TVEXInProcessTableData::CreateFieldManager(TVEXFieldDefs& FieldDefs) {
  FFieldManager = std::make_unique<TVEXBaseFieldManager>(this);
  TVEXTableData::CreateFieldManager(FieldDefs);
}

void TVEXInProcessTableData::CreateIndexManager(TVEXIndexDefs& IndexDefs) {
  // The old index manager is destroyed before the new one is made.
  FIndexManager.reset();
  // Temporary indexes share the table's pages.
  FIndexManager = std::make_unique<TVEXBaseIndexManager>(*this, FOwnedPageManager.get(),
                                                         MemoryEngineIndexFactory(FScanner));
  TVEXTableData::CreateIndexManager(IndexDefs);
}

void TVEXInProcessTableData::CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs) {
  FConstraintManager = std::make_unique<TVEXBaseConstraintManager>(*this);
  TVEXTableData::CreateConstraintManager(ConstraintDefs);
}

void TVEXInProcessTableData::DeleteTable(TVEXCursor* Cursor, bool DesignMode) {
  TVEXTableData::DeleteTable(Cursor, DesignMode);
  // In design mode a table that still has cursors is kept alive.
  if (DesignMode && !CursorList().empty()) return;
  // The database destroys this object: nothing may touch it afterwards.
  DatabaseData()->FreeTableData(this);
}

void TVEXInProcessTableData::OpenTable(TVEXCursor& Cursor) {
  SetTableName(Cursor.TableName());
  TVEXTableData::OpenTable(Cursor);
}

void TVEXInProcessTableData::AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) {
  TVEXTableChangeSet changes(*this, &Cursor);
  TVEXTableData::AddIndex(IndexDef, Cursor);
  changes.Commit();
}

void TVEXInProcessTableData::DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) {
  TVEXTableChangeSet changes(*this, Cursor);
  TVEXTableData::DeleteIndex(IndexID, Cursor);
  changes.Commit();
}

void TVEXInProcessTableData::FreeDirectBlobData(
    TVEXCursor& /*Cursor*/, int32_t /*FieldNo*/, uint8_t* /*RecordBuffer*/,
    TVEXPartialTemporaryBLOBDescriptor& /*BLOBDescriptor*/, uint8_t*& pBlobData) {
  // Frees the copy GetDirectBlobData allocated and nulls the caller's pointer.
  MemoryManager->FreeAndNillMem(pBlobData);
}

int64_t TVEXInProcessTableData::GetBitmapRecordCount(int32_t /*SessionID*/) {
  // Without a record store the bitmap counts zero records.
  return FRecordManager ? FRecordManager->RecordCount() : 0;
}

// --- the database data ---------------------------------------------------------

TVEXInProcessDatabaseData::TVEXInProcessDatabaseData(std::string_view DatabaseName) {
  SetDatabaseName(DatabaseName);
}

// Every table goes before the database, even a table that refuses to be deleted.
TVEXInProcessDatabaseData::~TVEXInProcessDatabaseData() { enginesupport::DeleteAllTables(*this); }

TVEXTableData* TVEXInProcessDatabaseData::CreateTableData(TVEXCursor& Cursor) {
  std::unique_ptr<TVEXTableData> table = NewTableData();
  table->SetTableName(Cursor.TableName());
  return AddTableData(std::move(table));
}

int32_t TVEXInProcessDatabaseData::GetNewObjectId() {
  TVEXLockGuard lock(DatabaseLock());
  // The increment runs under the database lock, so two sessions never receive the same id.
  return ++FLastObjectID;
}

namespace enginesupport {

namespace {
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr const char* kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// Stream Read and Write take 32-bit counts, so transfers go in chunks of at most 2^30 bytes; a 3
// GiB stream takes three chunks.
constexpr int64_t kChunk = int64_t{1} << 30;
}  // namespace

void ResizeBlock(TVEXMemBlock& Block, int64_t NewSize) {
  if (!Block) {
    // An empty block is simply allocated at the new size.
    Block = TVEXMemBlock::GetMem(NewSize);
    return;
  }
  void* raw = Block.Get();
  try {
    // ReallocMem may move the memory and updates raw to the new address.
    MemoryManager->ReallocMem(raw, NewSize, false);
  } catch (...) {
    // Once the new block exists the old one is gone, whatever was raised.
    if (raw != Block.Get()) {
      Block.Release();
      Block = TVEXMemBlock(raw);
    }
    throw;
  }
  Block.Release();
  Block = TVEXMemBlock(raw);
}

std::vector<uint8_t> ReadWholeStream(rtl::TStream& Stream, int32_t ErrorCode) {
  const int64_t position = Stream.Position();
  const int64_t size = Stream.GetSize();
  // The stream's position is put back on every exit, including a throw.
  ScopeExit back([&] { Stream.Seek(position, rtl::soFromBeginning); });
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  Stream.Seek(0, rtl::soFromBeginning);
  int64_t done = 0;
  while (done < size) {
    const auto want = static_cast<int32_t>(std::min(size - done, kChunk));
    const int32_t got = Stream.Read(bytes.data() + done, want);
    // A read that returns nothing stops the loop, and the size check below raises.
    if (got <= 0) break;
    done += got;
  }
  // The message reports position 0, since reading started there, and the stream size as both size
  // and block size.
  if (done != size) throw EVEXException(ErrorCode, kReadMessage, int64_t{0}, size, size, done);
  return bytes;
}

void WriteWholeBuffer(rtl::TStream& Stream, const uint8_t* Data, int64_t Size, int32_t ErrorCode) {
  // Writing starts at the stream's current position, with no seek first.
  const int64_t position = Stream.Position();
  int64_t done = 0;
  while (done < Size) {
    const auto want = static_cast<int32_t>(std::min(Size - done, kChunk));
    const int32_t put = Stream.Write(Data + done, want);
    if (put <= 0) break;
    done += put;
  }
  if (done != Size)
    throw EVEXException(ErrorCode, kWriteMessage, position, Stream.GetSize(), Size, done);
}

TNeighbour FindNeighbour(TVEXTableData& Table, TVEXCursor& Cursor) {
  TNeighbour found;
  TVEXBaseRecordManager* records = Table.RecordManager();
  // At least one byte is allocated, so a table without a record store still gets a scratch buffer.
  const int32_t size = std::max(records != nullptr ? records->RecordBufferSize() : 0, 1);
  TVEXMemBlock scratch = TVEXMemBlock::AllocMem(size);
  TVEXMemBlock position = Cursor.SavePosition();
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  // Neighbours are read into the scratch buffer, so the cursor's own buffer and any edits in it
  // are left as they were.
  Cursor.SetCurrentRecordBuffer(scratch.As<uint8_t>());
  ScopeExit restore([&] {
    Cursor.SetCurrentRecordBuffer(buffer);
    Cursor.RestorePosition(position);
  });
  for (TVEXGetRecordMode mode : {grmNext, grmPrior}) {
    // Each try starts again from the saved position, so the prior record is looked up from the
    // deleted one and not from the next.
    Cursor.RestorePosition(position);
    // The next record wins; the prior one is tried only when there is no next.
    if (Table.GetRecordBuffer(Cursor, mode) == grrOK) {
      found = {true, Cursor.CurrentRecordID};
      break;
    }
  }
  return found;
}

void LandOnNeighbour(TVEXCursor& Cursor, const TNeighbour& Neighbour) {
  if (Neighbour.Found) {
    Cursor.CurrentRecordID = Neighbour.RecordID;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  } else {
    // With no neighbour the cursor goes before the first record.
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
  }
}

bool HasActiveBitmap(const TVEXCursor& Cursor) {
  return Cursor.RecordBitmap != nullptr && Cursor.RecordBitmap->Active();
}

void ShowOrHide(TVEXCursor& Cursor, TVEXPageItemID RecordID, bool InView) {
  if (!HasActiveBitmap(Cursor)) return;
  if (InView)
    Cursor.RecordBitmap->ShowRecord(RecordID);
  else
    Cursor.RecordBitmap->HideRecord(RecordID);
}

void HideDeleted(TVEXCursor& Cursor, TVEXPageItemID RecordID, int32_t StateBefore,
                 int32_t NewState) {
  if (!HasActiveBitmap(Cursor)) return;
  TVEXRecordBitmap& bitmap = *Cursor.RecordBitmap;
  bitmap.HideRecord(RecordID);
  // The bitmap takes the new table state only when it matched the state before the delete and no
  // distinct filter is applied; otherwise it keeps its state.
  if (bitmap.TableState() == StateBefore && !Cursor.IsDistinctApplied())
    bitmap.SetTableState(NewState);
}

void DeleteAllTables(TVEXDatabaseData& Database) noexcept {
  TVEXLockGuard lock(Database.DatabaseLock());
  // The loop reads the front each time because deleting a table removes it from the list.
  while (!Database.TableDataList().empty()) {
    TVEXTableData* table = Database.TableDataList().front().get();
    try {
      table->DeleteTable(nullptr, false);
    } catch (const std::exception& e) {
      // A table that refused (a cursor still has it open) goes all the same:
      // nothing outlives its database.
      ReportReleaseFault(e);
      // The table is freed directly after a fault, so the loop never meets the same table twice.
      Database.FreeTableData(table);
    }
  }
}

}  // namespace enginesupport

}  // namespace vex
