#include "storage/disk/VEXDiskTableData.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXSerial.h"
#include "foundation/VEXStream.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXDiskTableDataInternal.h"
#include "storage/disk/VEXInternalFiles.h"
#include "storage/temp/VEXTempPageManager.h"

// The table data's life: construction, its managers and internal files, the
// metadata, open and close (with the parking of design notes 12 and 14 of
// VEXDiskTableData.h), the DDL (create, delete, empty, rename, fields and
// indexes) and repair. The other concerns have files of their own:
//   VEXDiskTableDataChanges.cpp  record changes, the post's work frame, the
//                                change sets and the saving of the
//                                most-updated data;
//   VEXDiskTableDataLocks.cpp    table and record locks, the loading of the
//                                most-updated counters in lock periods, the
//                                read frame and the reads, read-ahead and
//                                reads without the lock;
//   VEXDiskTableDataDelete.cpp   a view's DELETE, page by page or in key
//                                order, on one batch loop;
//   VEXDiskTableDataBlobs.cpp    the BLOB fields of record buffers.
//
// Every method here works on the page manager, the internal files and the
// managers of the owning database, whose lock is this table's lock
// (DatabaseLock()); the analysis cannot see that these name one lock, so the
// methods state it in their declarations and take it again where they reach
// the page manager. So do the methods of the sibling files.

namespace vex {

// The stored bytes must fit in the pages the database file holds (a damaged
// page count in its header must not make room for gigabytes), and compressed
// ones (the engine writes these files with zlib) cannot grow more than
// deflate ever expands.
void CheckInternalFileSizes(TVEXDiskPageManager& Pages, int32_t StoredSize, int32_t ContentSize,
                            TVEXCompressionAlgorithm Algorithm) {
  const bool compressed = Algorithm != acaNone;
  const int64_t amount = compressed ? StoredSize : ContentSize;
  const int64_t dataSize = std::max<int64_t>(Pages.PageDataSize(), 1);
  const int64_t header = sizeof(TVEXInternalFileHeader);
  const int64_t pagesNeeded = (amount + header + dataSize - 1) / dataSize;
  // A file of one page makes no room worth guarding, and its page is the one
  // its header was just read from; the file's size (a status call) is asked
  // only for more. The most-updated data, loaded before every post, is that
  // small, and the status call had been a fifth of a bulk insert.
  const auto tooLong = [&] {
    if (pagesNeeded <= 1) return false;
    const int64_t pagesInFile = (Pages.DatabaseFile().GetSize() - Pages.OffsetToFirstPage()) /
                                std::max<int64_t>(Pages.PageSize(), 1);
    return pagesNeeded > pagesInFile;
  };
  if (amount < 0 || ContentSize < 0 || tooLong() ||
      (compressed && int64_t{ContentSize} > amount * 1032 + 1024)) {
    throw EVEXException(30388,
                        "Internal file ends before its stored bytes. StoredSize=%d. BytesFound=%d. "
                        "ReadSize=%d",
                        StoredSize, 0, ContentSize);
  }
}

namespace {

// A physical scan of the table's records for filling a new index.
class TVEXDiskRecordScan final : public TVEXIndexRecordScan, private TVEXManagerCursor {
 public:
  TVEXDiskRecordScan(TVEXBaseRecordManager& Records, int32_t SessionID,
                     const TVEXFieldDefs& FieldDefs, int32_t RecordSize)
      : FRecords(Records),
        FSessionID(SessionID),
        FFieldDefs(FieldDefs),
        FBuffer(static_cast<size_t>(std::max(RecordSize, 1))) {
    FInfo.FirstPosition = true;
  }

  bool Next() override {
    FInfo.GetRecordMode = grmNext;
    FInfo.RecordBuffer = FBuffer.data();
    FRecords.GetRecordBuffer(FSessionID, FInfo);
    if (FInfo.GetRecordResult != grrOK) return false;
    FInfo.FirstPosition = false;
    FInfo.LastPosition = false;
    return true;
  }
  TVEXManagerCursor& Cursor() override { return *this; }

 private:
  int32_t GetSessionID() const override { return FSessionID; }
  TVEXPageItemID GetCurrentRecordID() const override { return FInfo.RecordID; }
  uint8_t* GetCurrentRecordBuffer() const override { return const_cast<uint8_t*>(FBuffer.data()); }
  const TVEXFieldDefs& GetFieldDefs() const override { return FFieldDefs; }
  TVEXCursor& GetCursor() override {
    throw EVEXException(20036, "A record scan has no cursor of its own");
  }

  TVEXBaseRecordManager& FRecords;
  int32_t FSessionID;
  const TVEXFieldDefs& FFieldDefs;
  std::vector<uint8_t> FBuffer;
  TVEXNavigationInfo FInfo;
};

// Puts a cursor's exclusive flag back on every way out.
class TVEXExclusiveScope {
 public:
  explicit TVEXExclusiveScope(TVEXCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.Exclusive()) {
    Cursor.SetExclusive(true);
  }
  ~TVEXExclusiveScope() { FCursor.SetExclusive(FSaved); }
  TVEXExclusiveScope(const TVEXExclusiveScope&) = delete;
  TVEXExclusiveScope& operator=(const TVEXExclusiveScope&) = delete;

 private:
  TVEXCursor& FCursor;
  bool FSaved;
};

}  // namespace

TVEXDiskTableData::TVEXDiskTableData(TVEXDiskDatabaseData* aDatabaseData)
    : TVEXTableData(aDatabaseData) {
  SetPageManager(aDatabaseData->DiskPageManager());
}

TVEXDiskTableData::~TVEXDiskTableData() {
  FreeManagers();
  FreeInternalFiles();
}

TVEXDiskDatabaseData& TVEXDiskTableData::Database() const {
  return *static_cast<TVEXDiskDatabaseData*>(DatabaseData());
}

TVEXDiskPageManager& TVEXDiskTableData::DiskPages() const {
  TVEXDiskPageManager* pages = Database().DiskPageManager();
  if (pages == nullptr) throw EVEXException(20129, "Pointer is nil");
  return *pages;
}

bool TVEXDiskTableData::MultiUser() const { return Database().MultiUser(); }

TVEXDiskRecordManager* TVEXDiskTableData::DiskRecordManager() const {
  return static_cast<TVEXDiskRecordManager*>(FRecordManager.get());
}

void TVEXDiskTableData::FreeManagers() noexcept {
  // The BLOB manager and the open indexes read the other managers; the
  // indexes live in the temporary page store.
  FBlobManager.reset();
  FIndexManager.reset();
  FConstraintManager.reset();
  FRecordManager.reset();
  FFieldManager.reset();
  FTemporaryPageManager.reset();
}

std::unique_ptr<TVEXBaseIndexManager> TVEXDiskTableData::NewIndexManager() {
  FIndexManager.reset();
  FTemporaryPageManager =
      std::make_unique<TVEXTemporaryPageManager>(DisableTempFiles(), &DatabaseLock());
  TVEXIndexRecordScanner* scanner = this;
  return std::make_unique<TVEXBaseIndexManager>(
      *this, FTemporaryPageManager.get(), [scanner](TVEXBaseIndexManager& manager) {
        return std::make_unique<TVEXBTreeRecordIndex>(&manager, scanner);
      });
}

std::unique_ptr<TVEXIndexRecordScan> TVEXDiskTableData::OpenRecordScan(TVEXManagerCursor& Cursor) {
  return std::make_unique<TVEXDiskRecordScan>(*FRecordManager, Cursor.GetSessionID(),
                                              FFieldManager->FieldDefs(), GetRecordBufferSize());
}

// ---------------------------------------------------------------------------
// Managers

void TVEXDiskTableData::CreateRecordManager() {
  FRecordManager =
      std::make_unique<TVEXDiskRecordManager>(&DiskPages(), FFieldManager.get(), FTableID);
  DiskRecordManager()->Init(GetRecordBufferSize(), GetDiskRecordBufferSize(),
                            FFieldManager->FieldDefs().Count());
}

void TVEXDiskTableData::CreateFieldManager(TVEXFieldDefs& FieldDefs) {
  FFieldManager = std::make_unique<TVEXBaseFieldManager>(this);
  TVEXTableData::CreateFieldManager(FieldDefs);
}

void TVEXDiskTableData::CreateIndexManager(TVEXIndexDefs& IndexDefs) {
  FIndexManager = NewIndexManager();
  TVEXTableData::CreateIndexManager(IndexDefs);
}

void TVEXDiskTableData::CreateConstraintManager(TVEXConstraintDefs& ConstraintDefs) {
  FConstraintManager.reset();
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVEXConstraintType type = ConstraintDefs.GetDef(i)->ConstraintType;
    if (type == ctFK || type > ctCheck) throw EVEXException(30040, "Not implemented yet");
  }
  FConstraintManager = std::make_unique<TVEXBaseConstraintManager>(*this);
  TVEXTableData::CreateConstraintManager(ConstraintDefs);
}

void TVEXDiskTableData::CreateBlobManager() {
  FBlobManager =
      std::make_unique<TVEXDiskBlobManager>(&DiskPages(), FFieldManager.get(), DiskRecordManager());
}

int32_t TVEXDiskTableData::GetDiskRecordBufferSize() const {
  if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0)
    throw EVEXException(20142, "Error creating table - no fields were specified");
  return FFieldManager->FieldDefs().GetDiskRecordBufferSize();
}

// ---------------------------------------------------------------------------
// Internal files

void TVEXDiskTableData::CreateInternalFiles() {
  TVEXDiskPageManager& pages = DiskPages();
  FTableLocksFile = std::make_unique<TVEXTableLocksFile>(&pages);
  FTableMetadataFile =
      std::make_unique<TVEXInternalDBTransactedAccessFile>(&pages, ptTableMetaData);
  FTableMostUpdatedFile =
      std::make_unique<TVEXInternalDBTransactedAccessFile>(&pages, ptTableMostUpdated);
  FTableLocksFile->CreateFile(Database().MaxSessionCount());
  FTableMetadataFile->CreateFile(kSystemSessionID);
  FTableMostUpdatedFile->CreateFile(kSystemSessionID);
}

void TVEXDiskTableData::OpenInternalFiles(int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                          int32_t LocksFilePageNo) {
  TVEXDiskPageManager& pages = DiskPages();
  FTableLocksFile = std::make_unique<TVEXTableLocksFile>(&pages);
  FTableMetadataFile =
      std::make_unique<TVEXInternalDBTransactedAccessFile>(&pages, ptTableMetaData);
  FTableMostUpdatedFile =
      std::make_unique<TVEXInternalDBTransactedAccessFile>(&pages, ptTableMostUpdated);
  FTableLocksFile->OpenFile(LocksFilePageNo);
  FTableMetadataFile->OpenFile(MetadataFilePageNo);
  FTableMostUpdatedFile->OpenFile(MostUpdatedFilePageNo);
}

void TVEXDiskTableData::DeleteInternalFiles() {
  // A damaged chain may lead into another table's file of the same kind;
  // its pages are not this table's to free. Dropping a table reads the
  // other tables' chains of each kind for that (a few pages each).
  std::set<int32_t> otherLocks, otherMetadata, otherMostUpdated;
  TVEXTableListFile* list = Database().TableListFile();
  if (list != nullptr && FTableLocksFile && FTableMetadataFile && FTableMostUpdatedFile) {
    list->Load();
    for (const TVEXTableListItem& item : list->TableList()) {
      if (item.TableID == TableID()) continue;
      for (const int32_t p : FTableLocksFile->ChainPages(item.LocksFilePageNo))
        otherLocks.insert(p);
      for (const int32_t p :
           FTableMetadataFile->ChainPages(kSystemSessionID, item.MetaDataFilePageNo))
        otherMetadata.insert(p);
      for (const int32_t p :
           FTableMostUpdatedFile->ChainPages(kSystemSessionID, item.MostUpdatedFilePageNo))
        otherMostUpdated.insert(p);
    }
  }
  if (FTableLocksFile && FTableLocksFile->IsOpened()) FTableLocksFile->DeleteFile(otherLocks);
  if (FTableMetadataFile) FTableMetadataFile->DeleteFile(kSystemSessionID, -1, otherMetadata);
  if (FTableMostUpdatedFile)
    FTableMostUpdatedFile->DeleteFile(kSystemSessionID, -1, otherMostUpdated);
}

void TVEXDiskTableData::FreeInternalFiles() noexcept {
  if (FTableLocksFile) FTableLocksFile->CloseFile();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
}

// ---------------------------------------------------------------------------
// Metadata

void TVEXDiskTableData::SaveMetadata(int32_t SessionID) {
  NoteChange();
  TVEXMemoryStream stream;
  FFieldManager->SaveMetadata(stream);
  FIndexManager->SaveMetadata(stream);
  FConstraintManager->SaveMetadata(stream);
  DiskRecordManager()->SaveMetadata(stream);
  FBlobManager->SaveMetadata(stream);
  FTableMetadataFile->WriteFile(SessionID, stream.Buffer(), static_cast<int32_t>(stream.GetSize()),
                                acaZLIB, 1);
}

void TVEXDiskTableData::LoadMetadata(int32_t SessionID) {
  int32_t size = 0;
  int32_t contentSize = 0;
  TVEXCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  FTableMetadataFile->GetFileSize(SessionID, size, contentSize, algorithm, changed, true);
  CheckInternalFileSizes(DiskPages(), size, contentSize, algorithm);
  TVEXMemBlock buffer = TVEXMemBlock::GetMem(std::max(contentSize, 1));
  FTableMetadataFile->ReadFile(SessionID, buffer.Get(), contentSize, true);
  TVEXMemoryStream stream(nullptr, 0);
  stream.Write(buffer.Get(), contentSize);
  stream.Seek(0, rtl::soFromBeginning);
  FFieldManager->LoadMetadata(stream);
  FIndexManager->LoadMetadata(stream);
  FConstraintManager->LoadMetadata(stream);
  DiskRecordManager()->LoadMetadata(stream);
  FBlobManager->LoadMetadata(stream);
}

// ---------------------------------------------------------------------------
// Table DDL

void TVEXDiskTableData::CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs,
                                    TVEXIndexDefs& IndexDefs, TVEXConstraintDefs& ConstraintDefs) {
  NoteChange();
  DropKept();
  if (FieldDefs.Count() == 0)
    throw EVEXException(20128, "Error creating table - no fields were specified");
  if (Cursor != nullptr) {
    SetTableName(Cursor->TableName());
    SetDisableTempFiles(Cursor->DisableTempFiles());
  }
  TVEXDiskPageManager& pages = DiskPages();
  FTableID = Database().GetNewObjectId();
  Database().LockTables();
  ScopeExit unlockTables([this]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this]() VEX_REQUIRES(DatabaseLockName) { Database().UnlockTables(); });
  });
  // The file keeps no part of a table that failed (design note 1).
  ScopeFailure dropChanges([this, &pages]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([&pages]() VEX_REQUIRES(DatabaseLockName) { pages.CancelChanges(kSystemSessionID); });
    FreeManagers();
  });
  CreateInternalFiles();
  {
    ScopeExit freeFiles([this] { FreeInternalFiles(); });
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    CreateBlobManager();
    SaveMostUpdated(kSystemSessionID);
    DiskRecordManager()->CreateRecordPageIndex();
    if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
    FIndexManager->CreateIndexesByIndexDefs(nullptr);
    SaveMetadata(kSystemSessionID);
    Database().AddTableToList(FTableID, TableName(), FTableMetadataFile->StartPageNo(),
                              FTableMostUpdatedFile->StartPageNo(), FTableLocksFile->StartPageNo());
  }
  pages.ApplyChanges(kSystemSessionID);
}

void TVEXDiskTableData::OpenTable(TVEXCursor& Cursor) {
  const int32_t session = Cursor.GetSessionID();
  FTakenBackParking = 0;
  // Design note 12: a parked object taken back on a counter the connection
  // knows without reading the file (design note 7 of VEXDiskDatabaseData.h)
  // reads nothing the tables byte guards, and no commit can come between.
  int32_t knownCounter = 0;
  const bool reuseKnown =
      !FIsChangingTableList && FKeptForReopen && CursorList().empty() && !IsRepairing() &&
      Database().KnownCommitCounter(knownCounter) && knownCounter == FOpenCommitCounter &&
      DisableTempFiles() == Cursor.DisableTempFiles() && !DiskPages().HasPendingChanges();
  const bool holdTables = !FIsChangingTableList && !reuseKnown;
  if (holdTables) Database().LockTables();
  ScopeExit unlockTables([this, holdTables]() VEX_REQUIRES(DatabaseLockName) {
    if (holdTables) Quietly([this]() VEX_REQUIRES(DatabaseLockName) { Database().UnlockTables(); });
  });
  if (!CursorList().empty() && Cursor.Exclusive() && !FExclusive)
    throw EVEXException(
        20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
        TableName());
  if (CursorList().empty()) {
    // Design note 12: what a parked object kept serves while no commit came
    // since it was read.
    const bool keptBefore = std::exchange(FKeptForReopen, false);
    const int32_t keptCounter = FOpenCommitCounter;
    const bool mayKeep = (holdTables || reuseKnown) && !IsRepairing();
    if (mayKeep) FOpenCommitCounter = reuseKnown ? knownCounter : DiskPages().ReadCommitCounter();
    const bool reuse = keptBefore && mayKeep && FOpenCommitCounter == keptCounter &&
                       DisableTempFiles() == Cursor.DisableTempFiles() &&
                       !DiskPages().HasPendingChanges();
    if (keptBefore && !reuse) {
      FreeManagers();
      FreeInternalFiles();
    }
    if (reuse) FTakenBackParking = FParking;
    FUnchangedSinceOpen = mayKeep;
    SetDisableTempFiles(Cursor.DisableTempFiles());
    ScopeFailure undo([this] {
      FreeManagers();
      FreeInternalFiles();
      FUnchangedSinceOpen = false;
    });
    if (!reuse) {
      // Whatever an earlier definition or open left goes first, the readers
      // before what they read.
      FreeManagers();
      FreeInternalFiles();
      int32_t metadataPageNo = -1;
      int32_t mostUpdatedPageNo = -1;
      int32_t locksPageNo = -1;
      Database().FindTableInList(TableName(), FTableID, metadataPageNo, mostUpdatedPageNo,
                                 locksPageNo);
      OpenInternalFiles(metadataPageNo, mostUpdatedPageNo, locksPageNo);
      FFieldManager = std::make_unique<TVEXBaseFieldManager>(this);
      FIndexManager = NewIndexManager();
      FConstraintManager = std::make_unique<TVEXBaseConstraintManager>(*this);
      FRecordManager =
          std::make_unique<TVEXDiskRecordManager>(&DiskPages(), FFieldManager.get(), FTableID);
      CreateBlobManager();
      LoadMetadata(session);
      DiskRecordManager()->Init(GetRecordBufferSize(), GetDiskRecordBufferSize(),
                                FFieldManager->FieldDefs().Count());
    }
    if (IsRepairing()) {
      OpenForRepair(Cursor);
    } else {
      LoadMostUpdated(session);
    }
    FExclusive = Cursor.Exclusive();
    FFinished = false;
  }
  TVEXTableData::OpenTable(Cursor);
  if (Cursor.Exclusive()) {
    if (!LockTable(session, ltX, kOpenTableLockTries, kOpenTableLockDelayMS, true))
      throw EVEXException(
          20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
          TableName());
  } else if (!LockTable(session, ltIS, kOpenTableLockTries, kOpenTableLockDelayMS, true)) {
    throw EVEXException(20209, "Cannot open table '%s'. Table is locked", TableName());
  }
  Cursor.SetTableLockedByCursor(true);
}

void TVEXDiskTableData::CloseTable(TVEXCursor& Cursor) {
  if (FReadAhead.Cursor == &Cursor) {
    DropReadAhead();
    FReadAhead.Cursor = nullptr;
    FReadAhead.Wanted = 0;
  }
  Quietly([this]() VEX_REQUIRES(DatabaseLockName) { FlushPendingMostUpdated(); });
  const bool listed =
      std::find(CursorList().begin(), CursorList().end(), &Cursor) != CursorList().end();
  if (listed && FTableLocksFile && FTableLocksFile->IsOpened() && Cursor.TableLockedByCursor()) {
    UnlockTable(Cursor.GetSessionID(), Cursor.Exclusive() ? ltX : ltIS, false);
    Cursor.SetTableLockedByCursor(false);
  }
  TVEXTableData::CloseTable(Cursor);
  if (CursorList().empty()) {
    // Kept for a parking that may follow (design note 12); whoever frees the
    // object frees them with it.
    if (!MayPark()) {
      FreeManagers();
      FreeInternalFiles();
    }
    FFinished = true;
  }
}

bool TVEXDiskTableData::FreeIfNoCursorsConnected(uint64_t* ParkedAs) {
  if (ParkedAs != nullptr) *ParkedAs = 0;
  if (!CursorList().empty()) return false;
  if (MayPark()) {
    // The close freed nothing (CloseTable); what the open read stays.
    // Design note 14: serials of the whole process, never 0.
    FParking = NextProcessSerial();
    if (ParkedAs != nullptr) *ParkedAs = FParking;
    FKeptForReopen = true;
    Database().ParkTableData(*this);
    return true;
  }
  DatabaseData()->FreeTableData(this);
  return true;
}

bool TVEXDiskTableData::MayPark() const {
  const TVEXDiskPageManager* pages = Database().DiskPageManager();
  if (pages == nullptr || !FUnchangedSinceOpen || !FFieldManager || !FIndexManager ||
      !FRecordManager || !FConstraintManager || !FBlobManager || !FTableLocksFile ||
      !FTableMetadataFile || !FTableMostUpdatedFile || IsRepairing() ||
      FPendingSaveSession != kNoPendingSave || pages->HasPendingChanges())
    return false;
  const TVEXIndexDefs& indexes = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i)
    if (static_cast<const TVEXIndexDef*>(indexes.GetDef(i))->Temporary) return false;
  return true;
}

void TVEXDiskTableData::DropKept() noexcept {
  if (!std::exchange(FKeptForReopen, false)) return;
  FreeManagers();
  FreeInternalFiles();
}

void TVEXDiskTableData::DeleteTable(TVEXCursor* Cursor, bool DesignMode) {
  NoteChange();
  if (Cursor == nullptr) RaiseNilPointer(20137);
  TVEXTableData::DeleteTable(Cursor, DesignMode);
  TVEXDiskPageManager& pages = DiskPages();
  Database().LockTables();
  ScopeExit unlockTables([this]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this]() VEX_REQUIRES(DatabaseLockName) { Database().UnlockTables(); });
  });
  FIsChangingTableList = true;
  ScopeExit notChanging([this] { FIsChangingTableList = false; });
  TVEXExclusiveScope exclusive(*Cursor);
  {
    // Not held exclusively, the table is not ours to delete (design note 6):
    // it stays in the list, whole.
    ScopeFailure undoOpen([this, Cursor, &pages]() VEX_REQUIRES(DatabaseLockName) {
      Quietly([this, Cursor]() VEX_REQUIRES(DatabaseLockName) { CloseTable(*Cursor); });
      Quietly([&pages]() VEX_REQUIRES(DatabaseLockName) { pages.CancelChanges(kSystemSessionID); });
    });
    OpenTable(*Cursor);
  }
  std::exception_ptr failure;
  try {
    DeleteAllIndexes(nullptr);
    FBlobManager->Delete(kSystemSessionID);
    DiskRecordManager()->Delete(kSystemSessionID);
    if (Cursor->TableLockedByCursor()) {
      UnlockTable(Cursor->GetSessionID(), ltX, false);
      Cursor->SetTableLockedByCursor(false);
    }
    DeleteInternalFiles();
    FreeInternalFiles();
  } catch (...) {
    failure = std::current_exception();
  }
  // What was done stands, and the table leaves the list in any case: half its
  // pages may be gone already.
  CloseTable(*Cursor);
  Database().RemoveTableFromList(TableName());
  pages.ApplyChanges(kSystemSessionID);
  if (failure) std::rethrow_exception(failure);
}

void TVEXDiskTableData::EmptyTable(TVEXCursor* Cursor) {
  NoteChange();
  if (Cursor == nullptr) RaiseNilPointer(20137);
  TVEXExclusiveScope exclusive(*Cursor);
  ScopeExit close([this, Cursor]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this, Cursor]() VEX_REQUIRES(DatabaseLockName) { CloseTable(*Cursor); });
  });
  OpenTable(*Cursor);
  FlushPendingMostUpdated();
  const int32_t session = Cursor->GetSessionID();
  const bool inTransaction = Cursor->InTransaction();
  // Inside a transaction the emptied pages reach the file only at the
  // commit; until then no other connection may write the table, or the
  // commit would write over its records (design note 5). Under ltX this is
  // logical and takes its byte when ltX goes.
  if (MultiUser() && inTransaction &&
      !LockTable(session, ltXIRW, kOpenTableLockTries, kOpenTableLockDelayMS, true))
    throw EVEXException(20208,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        TableName());
  TVEXTableData::EmptyTable(Cursor);
  FBlobManager->Empty(session);
  FRecordManager->Empty(session);
  SaveMostUpdated(session);
  ApplyChanges(session, inTransaction);
}

void TVEXDiskTableData::RenameTable(std::string_view NewTableName, TVEXCursor* Cursor) {
  NoteChange();
  if (Cursor == nullptr) RaiseNilPointer(20137);
  TVEXDiskPageManager& pages = DiskPages();
  Database().LockTables();
  ScopeExit unlockTables([this]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this]() VEX_REQUIRES(DatabaseLockName) { Database().UnlockTables(); });
  });
  TVEXExclusiveScope exclusive(*Cursor);
  FIsChangingTableList = true;
  ScopeExit notChanging([this] { FIsChangingTableList = false; });
  {
    // Open and closed again only to prove nobody else has the table open.
    ScopeExit close([this, Cursor]() VEX_REQUIRES(DatabaseLockName) {
      Quietly([this, Cursor]() VEX_REQUIRES(DatabaseLockName) { CloseTable(*Cursor); });
    });
    OpenTable(*Cursor);
  }
  Database().RenameTableInList(TableName(), std::string(NewTableName));
  pages.ApplyChanges(kSystemSessionID);
}

void TVEXDiskTableData::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  NoteChange();
  TVEXTableData::RenameField(FieldName, NewFieldName);
  SaveMetadata(kSystemSessionID);
  DiskPages().ApplyChanges(kSystemSessionID);
}

void TVEXDiskTableData::AddIndex(TVEXIndexDef& IndexDef, TVEXCursor& Cursor) {
  NoteChange();
  const int32_t session = Cursor.GetSessionID();
  const bool inTransaction = Cursor.InTransaction();
  // An index refused half-way (a unique one over repeated keys) leaves the
  // file as it was: outside a transaction its change set is dropped.
  ScopeFailure cancel([&]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([&]() VEX_REQUIRES(DatabaseLockName) { CancelChanges(session, inTransaction); });
  });
  TVEXTableData::AddIndex(IndexDef, Cursor);
  SaveMetadata(session);
  if (!IndexDef.Temporary) MoveStateForIndexPages(session);
  ApplyChanges(session, inTransaction);
}

// The pages of a dropped index go back to the free ones and a new index
// takes them again, while no record changes: under the table state it had,
// another connection's cached image of such a page (the old index's) passed
// for current, and its look-ups read the old index's entries as the new
// one's (rows missing from an ordered read). A new state makes every cached
// page of the table be checked against the file, as after an Empty.
void TVEXDiskTableData::MoveStateForIndexPages(int32_t SessionID) {
  DiskRecordManager()->AdvanceTableState();
  SaveMostUpdated(SessionID);
}

void TVEXDiskTableData::DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) {
  NoteChange();
  const auto* def =
      static_cast<const TVEXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  const bool temporary = def != nullptr && def->Temporary;
  TVEXTableData::DeleteIndex(IndexID, Cursor);
  if (Cursor == nullptr) return;
  if (!temporary) {
    SaveMetadata(Cursor->GetSessionID());
    MoveStateForIndexPages(Cursor->GetSessionID());
  }
  ApplyChanges(Cursor->GetSessionID(), Cursor->InTransaction());
}

// ---------------------------------------------------------------------------
// Repair

void TVEXDiskTableData::OpenForRepair(TVEXCursor& Cursor) {
  NoteChange();
  const int32_t session = Cursor.GetSessionID();
  try {
    LoadMostUpdated(session);
    DiskRecordManager()->ValidateRecordPageIndex(session);
    return;
  } catch (const std::exception&) {
    // Mended below.
  }
  RebuildRecordPageIndex(session);
  SaveMetadata(session);
  InitMostUpdated(session);
  SaveMostUpdated(session);
  ApplyChanges(session, false);
}

void TVEXDiskTableData::RebuildRecordPageIndex(int32_t SessionID) {
  NoteChange();
  if (GetDiskRecordBufferSize() >= DiskPages().PageDataSize())
    throw EVEXException(10512, "Cannot repair page index for large table. Table name: \"%s\"",
                        TableName());
  DiskRecordManager()->RebuildRecordPageIndex(SessionID);
}

}  // namespace vex
