#include "storage/disk/VEXDiskTableData.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXSerial.h"
#include "foundation/VEXStream.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXSeams.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXInternalFiles.h"
#include "storage/temp/VEXTempPageManager.h"

// Every method here works on the page manager, the internal files and the
// managers of the owning database, whose lock is this table's lock
// (DatabaseLock()); the analysis cannot see that these name one lock, so the
// methods state it in their declarations and take it again where they reach
// the page manager.

namespace vex {

namespace {

constexpr const char* sTableIsLocked = "Table is locked";

// The sizes an internal file's header gives, checked before anything is
// allocated for them (30388): the stored bytes must fit in the pages the
// database file holds (a damaged page count in its header must not make room
// for gigabytes), and compressed ones (the engine writes these files with
// zlib) cannot grow more than deflate ever expands.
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

// A compressed BLOB stream that owns the stream carrying it. The carrier
// holds the stored bytes in memory as the record buffer's cache entry holds
// them (TVEXBytesStream), so opening a value for reading and closing a
// written one move them instead of copying: a large value is then in memory
// once, where a carrier of its own (kept in a scratch file past a size)
// made the bytes pass through it on top of the cache entry.
struct TVEXCarrier {
  std::unique_ptr<TVEXBytesStream> FCarrier;
};
class TVEXOwningBLOBStream final : private TVEXCarrier, public TVEXCompressedBLOBStream {
 public:
  TVEXOwningBLOBStream(std::unique_ptr<TVEXBytesStream> Carrier,
                       const TVEXBLOBDescriptor& Descriptor, bool ToCreate)
      : TVEXCarrier{std::move(Carrier)},
        TVEXCompressedBLOBStream(*FCarrier, Descriptor, ToCreate) {}
  TVEXBytesStream& Carrier() { return *FCarrier; }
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

bool IsNullInRecord(const uint8_t* RecordBuffer, int32_t FieldNo) {
  return (RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1;
}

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
  if (FTableLocksFile && FTableLocksFile->IsOpened()) FTableLocksFile->DeleteFile();
  if (FTableMetadataFile) FTableMetadataFile->DeleteFile(kSystemSessionID);
  if (FTableMostUpdatedFile) FTableMostUpdatedFile->DeleteFile(kSystemSessionID);
}

void TVEXDiskTableData::FreeInternalFiles() noexcept {
  if (FTableLocksFile) FTableLocksFile->CloseFile();
  FTableLocksFile.reset();
  FTableMetadataFile.reset();
  FTableMostUpdatedFile.reset();
}

// ---------------------------------------------------------------------------
// Metadata and most-updated data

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

void TVEXDiskTableData::FlushPendingMostUpdated() {
  if (FPendingSaveSession == kNoPendingSave) return;
  const int32_t session = FPendingSaveSession;
  FPendingSaveSession = kNoPendingSave;
  const bool kept = std::exchange(FPendingInTransaction, false);
  if (!FTableMostUpdatedFile || !FRecordManager) return;
  if (!kept) {
    SaveMostUpdated(session);
    return;
  }
  // A transaction's: the bytes its last save would have written (design
  // note 13), whatever a failed change left in memory since.
  NoteChange();
  FTableMostUpdatedFile->WriteFile(session, FPendingBytes.data(),
                                   static_cast<int32_t>(FPendingSize), acaNone, 0);
}

void TVEXDiskTableData::DropPendingMostUpdated(int32_t SessionID) {
  if (FPendingSaveSession != SessionID) return;
  FPendingSaveSession = kNoPendingSave;
  FPendingInTransaction = false;
}

void TVEXDiskTableData::FlushTransactionMostUpdated(int32_t SessionID) {
  if (FPendingSaveSession == SessionID && FPendingInTransaction) FlushPendingMostUpdated();
}

bool TVEXDiskTableData::DefersMostUpdated(const TVEXCursor& Cursor, int32_t SessionID) const {
  if (FPendingSaveSession != kNoPendingSave && FPendingSaveSession != SessionID) return false;
  const bool none = FPendingSaveSession == kNoPendingSave;
  if (Cursor.InTransaction()) return !MultiUser() && (none || FPendingInTransaction);
  return Cursor.InBatchUpdate() && (none || !FPendingInTransaction);
}

void TVEXDiskTableData::BeforeRecordChange(const TVEXCursor& Cursor, int32_t SessionID) {
  // A change that is not the pending batch's own must not reach the memory
  // that batch's save will write.
  if (FPendingSaveSession != kNoPendingSave && !DefersMostUpdated(Cursor, SessionID))
    FlushPendingMostUpdated();
}

void TVEXDiskTableData::SaveMostUpdatedAfterChange(TVEXCursor& Cursor, int32_t SessionID) {
  if (!DefersMostUpdated(Cursor, SessionID)) {
    SaveMostUpdated(SessionID);
    return;
  }
  FPendingSaveSession = SessionID;
  if (!Cursor.InTransaction()) return;
  // Design note 13: what the save would write, and what it would leave.
  FPendingInTransaction = true;
  // Every post of a transaction comes here: the buffer keeps its room (the
  // bytes past FPendingSize are not read), so no post clears or sizes it.
  const auto room = static_cast<size_t>(32 * FFieldManager->FieldDefs().Count() + 32);
  if (FPendingBytes.size() < room) FPendingBytes.resize(room);
  const std::span<uint8_t> bytes(FPendingBytes.data(), room);
  int32_t offset = 0;
  FFieldManager->SaveMostUpdated(bytes, offset);
  DiskRecordManager()->SaveMostUpdated(bytes, offset);
  FPendingSize = static_cast<size_t>(offset);
  FLastUsedTableState = FRecordManager->TableState();
  KeepHeldMostUpdated(SessionID);
}

void TVEXDiskTableData::SaveMostUpdated(int32_t SessionID) {
  NoteChange();
  // The save writes what is in memory: a pending one of this session is in
  // it, another session's goes into that session's change set first.
  DropPendingMostUpdated(SessionID);
  FlushPendingMostUpdated();
  const int32_t size = 32 * FFieldManager->FieldDefs().Count() + 32;
  TVEXMemBlock buffer = TVEXMemBlock::AllocMem(size);
  const std::span<uint8_t> bytes(buffer.As<uint8_t>(), static_cast<size_t>(size));
  int32_t offset = 0;
  FFieldManager->SaveMostUpdated(bytes, offset);
  DiskRecordManager()->SaveMostUpdated(bytes, offset);
  FTableMostUpdatedFile->WriteFile(SessionID, buffer.Get(), offset, acaNone, 0);
  FLastUsedTableState = FRecordManager->TableState();
  KeepHeldMostUpdated(SessionID);
}

void TVEXDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile) throw EVEXException(20176, "Pointer is nil");
  // The session's own batch has the newest data in memory: the file in its
  // change set would give back the same once saved (design note 10). A
  // transaction's gives back the bytes of its last save (design note 13),
  // unless a journal of this connection's may be hot: the bytes then go into
  // the change set and the load below looks for it, as it would have.
  if (FPendingSaveSession == SessionID &&
      (!FPendingInTransaction || !DiskPages().OwnJournalMayBeHot())) {
    if (FPendingInTransaction) {
      const std::span<const uint8_t> bytes(FPendingBytes.data(), FPendingSize);
      int32_t offset = 0;
      FFieldManager->LoadMostUpdated(bytes, offset);
      DiskRecordManager()->LoadMostUpdated(bytes, offset);
      KeepHeldMostUpdated(SessionID);
    }
    FLastUsedTableState = FRecordManager->TableState();
    return;
  }
  FlushPendingMostUpdated();
  // The table's state and pages are read only when no commit is half-way.
  // Design note: a commit that writes this table's pages holds ltRW on it
  // from before its journal's first byte to after its last, and a lock
  // against modification held by this session (ltS, ltRW, ltXIRW) excludes
  // that lock. So once no hot journal was found after the lock period began,
  // none that concerns the table can appear before the period ends (a writer
  // that died in such a commit did so before the period, and was found): the
  // file status is taken once per period instead of once per load. A journal
  // this connection's own failed commit left hot is always looked for.
  TVEXDiskTablePagesCacheManager& cache = DiskPages().TablePagesCacheManager();
  TVEXDTPCTableInfo& lockInfo = cache.GetTableInfo(SessionID, FTableID);
  bool noForeignCommit = false;
  if (!lockInfo.JournalChecked || DiskPages().OwnJournalMayBeHot()) {
    // A header that shows no commit since the one this connection knows
    // rules out a journal that concerns the table (design note at
    // PeriodFindsNoForeignCommit): its read stands for the period's
    // comparison of the commit counter, and the file status is spared.
    const bool locked = lockInfo.IsTableLockedFromModification();
    if (locked && DiskPages().PeriodFindsNoForeignCommit()) {
      lockInfo.CommitsChecked = true;
      noForeignCommit = true;
    } else {
      DiskPages().WaitForHotJournal();
    }
    lockInfo.JournalChecked = locked;
  }
  const bool synchronize = !cache.GetIsMostUpdatedLoaded(SessionID, FTableID);
  int32_t contentSize = 0;
  bool changed = false;
  TVEXMemBlock buffer;
  {
    // Design note 15: the file's pages verified in the cache epoch are
    // taken without their State word while this load's header read found
    // no commit of another connection.
    DiskPages().TrustEpochPages(noForeignCommit);
    ScopeExit untrust([this]()
                          VEX_REQUIRES(DatabaseLockName) { DiskPages().TrustEpochPages(false); });
    FTableMostUpdatedFile->ReadWholeFile(SessionID, synchronize, &CheckInternalFileSizes, buffer,
                                         contentSize, changed);
  }
  const std::span<const uint8_t> bytes(buffer.As<uint8_t>(), static_cast<size_t>(contentSize));
  int32_t offset = 0;
  FFieldManager->LoadMostUpdated(bytes, offset);
  DiskRecordManager()->LoadMostUpdated(bytes, offset);
  FLastUsedTableState = FRecordManager->TableState();
  cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
  KeepHeldMostUpdated(SessionID);
}

void TVEXDiskTableData::KeepHeldMostUpdated(int32_t SessionID) {
  FHeldBy = SessionID;
  FHeldTableState = FRecordManager->TableState();
  FHeldRecordCount = DiskRecordManager()->RecordCount();
  FHeldAutoincs = FFieldManager->LastAutoIncValues();
}

bool TVEXDiskTableData::MostUpdatedHeldBy(int32_t SessionID) const {
  // Design note 11.
  return !MultiUser() && MostUpdatedLeftBy(SessionID);
}

bool TVEXDiskTableData::MostUpdatedLeftBy(int32_t SessionID) const {
  // A hot journal of this connection's own failed commit is left to the
  // load, which looks for it.
  if (FHeldBy != SessionID || !FRecordManager || !FFieldManager || !FTableMostUpdatedFile ||
      DiskPages().OwnJournalMayBeHot())
    return false;
  return FRecordManager->TableState() == FHeldTableState &&
         DiskRecordManager()->RecordCount() == FHeldRecordCount &&
         FFieldManager->LastAutoIncValues() == FHeldAutoincs;
}

bool TVEXDiskTableData::MostUpdatedStillCurrent(int32_t SessionID) {
  // A read inside a longer lock against modification (a statement's scan
  // holds ltS on its tables while it runs) needs no new load: no other
  // connection can commit to the table before the lock goes, so the file holds
  // what the session loaded at the start of the period. The table state
  // moves with every post, this session's or another's in this process, and
  // a rollback brings back the committed state with the committed counters:
  // while it still reads as it was loaded, the counters in memory are the
  // session's. Loading anyway cost a file status for the journal and one for
  // the file's size on every record read, most of a scan's time.
  const TVEXDTPCTableInfo& info =
      DiskPages().TablePagesCacheManager().GetTableInfo(SessionID, FTableID);
  if (!info.IsMostUpdatedLoaded || info.ModificationLockCount() < 2) return false;
  // The object is shared by every session of the database data: another
  // session's load or save since this one's left that session's view of the
  // file in memory (the committed counters, say, beside this session's
  // uncommitted posts), perhaps under the very state this period began with.
  if (FHeldBy == SessionID && info.TableState == FLastUsedTableState &&
      FRecordManager->TableState() == FLastUsedTableState)
    return true;
  // Design note 16: the session's own load or save of this period left
  // what is in memory.
  return MostUpdatedLeftBy(SessionID) && fastpath::OwnSavesKeptInPeriod.Take();
}

void TVEXDiskTableData::InitMostUpdated(int32_t SessionID) {
  FTableMostUpdatedFile->InitFileHeader(SessionID);
}

// ---------------------------------------------------------------------------
// Change sets

void TVEXDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  NoteChange();
  // A transaction's pending save waits for its commit (design note 13).
  if (FPendingSaveSession == SessionID && (!InTransaction || !FPendingInTransaction))
    FlushPendingMostUpdated();
  TVEXTableData::ApplyChanges(SessionID, InTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
}

void TVEXDiskTableData::CancelChanges(int32_t SessionID, bool InTransaction) {
  NoteChange();
  // A pending save of this session goes with its dropped pages; the load
  // below brings back what stands. Another session's is kept by the load.
  if (!InTransaction) DropPendingMostUpdated(SessionID);
  TVEXTableData::CancelChanges(SessionID, InTransaction);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
  // The counters in memory ran ahead with the dropped pages; the file has
  // the values that stand.
  if (!InTransaction && FTableMostUpdatedFile && FRecordManager) LoadMostUpdated(SessionID);
}

void TVEXDiskTableData::Rollback(int32_t SessionID) {
  NoteChange();
  // The session's changes go, a pending save with them; the load brings back
  // what stands.
  DropPendingMostUpdated(SessionID);
  if (FTableMostUpdatedFile && FRecordManager) LoadMostUpdated(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->CancelChanges(SessionID);
  TVEXTableData::Rollback(SessionID);
  if (FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(SessionID);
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
  ApplyChanges(session, inTransaction);
}

void TVEXDiskTableData::DeleteIndex(int32_t IndexID, TVEXCursor* Cursor) {
  NoteChange();
  const auto* def =
      static_cast<const TVEXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  const bool temporary = def != nullptr && def->Temporary;
  TVEXTableData::DeleteIndex(IndexID, Cursor);
  if (Cursor == nullptr) return;
  if (!temporary) SaveMetadata(Cursor->GetSessionID());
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

// ---------------------------------------------------------------------------
// Locks

bool TVEXDiskTableData::LockTable(int32_t SessionID, TVEXLockType LockType, int32_t TryCount,
                                  int32_t Delay, bool AllowXIRWAfterSIRW) {
  if (!MultiUser()) return true;
  TVEXDatabaseTableLockManager* locks = Database().TableLockManager();
  if (locks == nullptr || !FTableLocksFile) throw EVEXException(20129, "Pointer is nil");
  if (!locks->LockTable(SessionID, LockType, *FTableLocksFile, TryCount, Delay, false,
                        AllowXIRWAfterSIRW))
    return false;
  TVEXDiskTablePagesCacheManager& cache = DiskPages().TablePagesCacheManager();
  if (LockType == ltS) cache.TableIsSLocked(SessionID, FTableID);
  if (LockType == ltRW) cache.TableIsRWLocked(SessionID, FTableID);
  if (LockType == ltXIRW) cache.TableIsXIRWLocked(SessionID, FTableID);
  return true;
}

bool TVEXDiskTableData::UnlockTable(int32_t SessionID, TVEXLockType LockType, bool IgnoreIfNoLock) {
  if (!MultiUser()) return true;
  TVEXDatabaseTableLockManager* locks = Database().TableLockManager();
  if (locks == nullptr || !FTableLocksFile) throw EVEXException(20129, "Pointer is nil");
  if (!locks->UnlockTable(SessionID, LockType, *FTableLocksFile, IgnoreIfNoLock, false))
    return false;
  TVEXDiskTablePagesCacheManager& cache = DiskPages().TablePagesCacheManager();
  if (LockType == ltS) cache.TableIsSUnlocked(SessionID, FTableID);
  if (LockType == ltRW) cache.TableIsRWUnlocked(SessionID, FTableID);
  if (LockType == ltXIRW) cache.TableIsXIRWUnlocked(SessionID, FTableID);
  return true;
}

bool TVEXDiskTableData::LockRecord(int32_t SessionID, TVEXPageItemID RecordID, int32_t TryCount,
                                   int32_t Delay) {
  if (!MultiUser()) return true;
  if (!FTableLocksFile) throw EVEXException(20129, "Pointer is nil");
  return Database().TableLockManager()->LockRecord(SessionID, *FTableLocksFile, RecordID, TryCount,
                                                   Delay);
}

bool TVEXDiskTableData::UnlockRecord(int32_t SessionID, TVEXPageItemID RecordID) {
  if (!MultiUser()) return true;
  if (!FTableLocksFile) throw EVEXException(20129, "Pointer is nil");
  return Database().TableLockManager()->UnlockRecord(SessionID, *FTableLocksFile, RecordID);
}

bool TVEXDiskTableData::IsRecordLocked(int32_t SessionID, TVEXPageItemID RecordID) {
  if (!MultiUser()) return false;
  if (!FTableLocksFile) throw EVEXException(20129, "Pointer is nil");
  return Database().TableLockManager()->IsRecordLocked(SessionID, *FTableLocksFile, RecordID);
}

// ---------------------------------------------------------------------------
// The read frame

void TVEXDiskTableData::SynchronizeTemporaryIndexes(TVEXCursor& Cursor) {
  bool changed = false;
  FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
  if (changed && FTemporaryPageManager) FTemporaryPageManager->ApplyChanges(Cursor.GetSessionID());
}

template <class Work>
bool TVEXDiskTableData::ReadFrame(TVEXCursor& Cursor, int32_t LockedCode, bool SyncTemporaryIndexes,
                                  Work work) {
  if (!MultiUser()) {
    // Another component's open transaction changed this table in the shared
    // change set: what it holds is not committed, and not to be seen.
    if (Cursor.Session() != nullptr && !Database().SingleUserMayRead(*Cursor.Session(), *this))
      throw EVEXException(LockedCode != 0 ? LockedCode : 20218, sTableIsLocked);
    work();
    return true;
  }
  const int32_t session = Cursor.GetSessionID();
  if (!LockTable(session, ltS, kReadLockTries, kReadLockDelayMS, true)) {
    if (LockedCode == 0) return false;
    throw EVEXException(LockedCode, sTableIsLocked);
  }
  ScopeExit unlock([this, session]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this, session]() VEX_REQUIRES(DatabaseLockName) { UnlockTable(session, ltS, false); });
  });
  FViewSession = -3;
  if (!MostUpdatedStillCurrent(session)) LoadMostUpdated(session);
  TVEXDiskTablePagesCacheManager& cache = DiskPages().TablePagesCacheManager();
  cache.BeginWorkWithTable(session, FTableID);
  ScopeExit endWork([&cache, session, this] { cache.EndWorkWithTable(session, FTableID); });
  if (SyncTemporaryIndexes) SynchronizeTemporaryIndexes(Cursor);
  work();
  NoteHeldView(session);
  return true;
}

// Design note 19.
void TVEXDiskTableData::NoteHeldView(int32_t SessionID) {
  FViewSession = -3;
  if (!fastpath::ReadsWithoutLock.On() || !MostUpdatedLeftBy(SessionID)) return;
  FViewSession = SessionID;
  FViewSerial = FChangeSerial;
  FViewEpoch = DiskPages().CacheEpoch();
}

bool TVEXDiskTableData::TemporaryIndexesCurrent() const {
  if (!FIndexManager || !FRecordManager) return false;
  const int32_t tableState = FRecordManager->TableState();
  const TVEXIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TVEXIndexDef* def = defs.GetIndexDef(i);
    if (def->Temporary && def->TableState != tableState) return false;
  }
  return true;
}

template <class Work>
bool TVEXDiskTableData::ReadWithoutLock(TVEXCursor& Cursor, Work& work) {
  const int32_t session = Cursor.GetSessionID();
  if (!MultiUser() || !fastpath::ReadsWithoutLock.On() || FViewSession != session ||
      FViewSerial != FChangeSerial || !MostUpdatedLeftBy(session) || !TemporaryIndexesCurrent())
    return false;
  TVEXDiskPageManager& pages = DiskPages();
  int32_t state = 0;
  int32_t known = 0;
  if (pages.OwnJournalMayBeHot() || pages.CacheEpoch() != FViewEpoch ||
      !pages.KnownCommitCounter(known) || !pages.LookAtCommitMark(state) || state != known)
    return false;
  TVEXDatabaseFile& file = pages.DatabaseFile();
  file.NoteFileCalls(true);
  pages.TrustEpochPages(true);
  pages.RefusePageReads(true);
  ScopeExit allow([&file, &pages] {
    pages.RefusePageReads(false);
    pages.TrustEpochPages(false);
    file.NoteFileCalls(false);
  });
  try {
    work();
  } catch (const std::exception&) {
    // The frame with the lock does it again, and raises what is to be
    // raised.
    return false;
  }
  return !file.FileCalled() && fastpath::ReadsWithoutLock.Take();
}

TVEXGetRecordResult TVEXDiskTableData::GetRecordBuffer(TVEXCursor& Cursor,
                                                       TVEXGetRecordMode GetRecordMode) {
  const bool scanStep = GetRecordMode == grmNext && MultiUser() && fastpath::ScanReadAhead.On();
  if (scanStep && TakeReadAhead(Cursor) && fastpath::ScanReadAhead.Take()) return grrOK;
  const bool follows = scanStep && StepFollowsScan(Cursor);
  TVEXGetRecordResult result = grrError;
  if (GetRecordMode == grmCurrent) {
    const auto current = [&]() VEX_REQUIRES(DatabaseLockName) {
      result = TVEXTableData::GetRecordBuffer(Cursor, grmCurrent);
    };
    if (ReadWithoutLock(Cursor, current)) return result;
  }
  if (!ReadFrame(Cursor, 0, true, [&]() VEX_REQUIRES(DatabaseLockName) {
        result = TVEXTableData::GetRecordBuffer(Cursor, GetRecordMode);
        if (follows && result == grrOK) FillReadAhead(Cursor);
      }))
    result = grrError;
  if (scanStep) NoteScanStep(Cursor, result);
  return result;
}

// ---------------------------------------------------------------------------
// The forward scan's read-ahead (design note 18)

namespace {
bool SameID(const TVEXPageItemID& A, const TVEXPageItemID& B) {
  return A.PageNo == B.PageNo && A.PageItemNo == B.PageItemNo;
}
// The records one fill reads ahead: as many as the first fill of a scan,
// twice the last fill's after a batch served whole, back to the first's
// after one dropped early; at most the most, and the most bytes.
constexpr size_t kReadAheadFirstRecords = 16;
constexpr size_t kReadAheadMostRecords = 512;
constexpr size_t kReadAheadMostBytes = 256 * 1024;
}  // namespace

bool TVEXDiskTableData::StepFollowsScan(const TVEXCursor& Cursor) const {
  return FReadAhead.Cursor == &Cursor && FReadAhead.SessionID == Cursor.GetSessionID() &&
         FReadAhead.IndexID == Cursor.IndexID() && !Cursor.FirstPosition && !Cursor.LastPosition &&
         SameID(FReadAhead.StepEnd, Cursor.CurrentRecordID);
}

void TVEXDiskTableData::NoteScanStep(const TVEXCursor& Cursor, TVEXGetRecordResult Result) {
  if (Result != grrOK) {
    DropReadAhead();
    FReadAhead.Cursor = nullptr;
    FReadAhead.Wanted = 0;
    return;
  }
  if (FReadAhead.Cursor != &Cursor || FReadAhead.SessionID != Cursor.GetSessionID() ||
      FReadAhead.IndexID != Cursor.IndexID()) {
    DropReadAhead();
    FReadAhead.Wanted = 0;
  }
  FReadAhead.Cursor = &Cursor;
  FReadAhead.SessionID = Cursor.GetSessionID();
  FReadAhead.IndexID = Cursor.IndexID();
  FReadAhead.StepEnd = Cursor.CurrentRecordID;
}

void TVEXDiskTableData::DropReadAhead() noexcept {
  FReadAhead.IDs.clear();
  FReadAhead.Next = 0;
}

bool TVEXDiskTableData::TakeReadAhead(TVEXCursor& Cursor) {
  TReadAhead& ahead = FReadAhead;
  if (ahead.Next == 0 || ahead.Next >= ahead.IDs.size()) return false;
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  int32_t commitState = 0;
  if (buffer == nullptr || !StepFollowsScan(Cursor) ||
      !SameID(ahead.IDs[ahead.Next - 1], Cursor.CurrentRecordID) ||
      ahead.ChangeSerial != FChangeSerial || Cursor.IsViewRestricted() ||
      static_cast<size_t>(Cursor.RecordBufferSize()) != ahead.RecordSize ||
      !DiskPages().LookAtCommitMark(commitState) || commitState != ahead.CommitState) {
    DropReadAhead();
    ahead.Wanted = 0;
    return false;
  }
  std::memcpy(buffer, ahead.Records.data() + (ahead.Next - 1) * ahead.RecordSize, ahead.RecordSize);
  Cursor.CurrentRecordID = ahead.IDs[ahead.Next];
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  ahead.StepEnd = Cursor.CurrentRecordID;
  ++ahead.Next;
  return true;
}

void TVEXDiskTableData::FillReadAhead(TVEXCursor& Cursor) {
  DropReadAhead();
  if (Cursor.IsViewRestricted() || !FFieldManager || FFieldManager->BlobFieldsPresent() ||
      Cursor.RecordBufferSize() <= 0)
    return;
  TReadAhead& ahead = FReadAhead;
  // Read while ltS is held: no commit to this table can come before the
  // frame ends, so a counter read now is one the batch's records agree with.
  if (!DiskPages().LookAtCommitMark(ahead.CommitState)) return;
  const size_t size = static_cast<size_t>(Cursor.RecordBufferSize());
  const size_t wanted =
      std::max<size_t>(1, std::min({ahead.Wanted == 0 ? kReadAheadFirstRecords : 2 * ahead.Wanted,
                                    kReadAheadMostRecords, kReadAheadMostBytes / size}));
  ahead.Wanted = wanted;
  ahead.RecordSize = size;
  if (ahead.Records.size() < wanted * size) ahead.Records.resize(wanted * size);
  uint8_t* const shown = Cursor.CurrentRecordBuffer();
  const TVEXPageItemID at = Cursor.CurrentRecordID;
  ScopeExit back([&] {
    Cursor.SetCurrentRecordBuffer(shown);
    Cursor.CurrentRecordID = at;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  });
  ahead.IDs.push_back(at);
  try {
    for (size_t i = 0; i < wanted; ++i) {
      Cursor.SetCurrentRecordBuffer(ahead.Records.data() + i * size);
      if (TVEXTableData::GetRecordBuffer(Cursor, grmNext) != grrOK) break;
      ahead.IDs.push_back(Cursor.CurrentRecordID);
    }
  } catch (const std::exception&) {
    // The step that reaches the record meets the fault in its own frame.
    DropReadAhead();
    return;
  }
  if (ahead.IDs.size() < 2) {
    DropReadAhead();
    return;
  }
  ahead.ChangeSerial = FChangeSerial;
  ahead.Next = 1;
}

// Design note: the frame holds ltS while the batch is read, so no other
// connection commits to the table between its records: each reads as in a
// frame of its own, and between batches as between single reads.
int32_t TVEXDiskTableData::ReadNextRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                           int32_t Count) {
  int32_t read = 0;
  if (!ReadFrame(Cursor, 0, true, [&]() VEX_REQUIRES(DatabaseLockName) {
        read = TVEXTableData::ReadNextRecords(Cursor, Buffers, Count);
      }))
    throw EVEXException(10026, "Cannot retrieve record");
  return read;
}

int32_t TVEXDiskTableData::ReadNextViewRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                               TVEXPageItemID* RecordIDs, int32_t Count) {
  TVEXLockGuard lock(DatabaseLock());
  int32_t read = 0;
  if (!ReadFrame(Cursor, 0, true, [&]() VEX_REQUIRES(DatabaseLockName) {
        read = TVEXTableData::ReadNextViewRecords(Cursor, Buffers, RecordIDs, Count);
      }))
    throw EVEXException(10026, "Cannot retrieve record");
  return read;
}

bool TVEXDiskTableData::Locate(TVEXCursor& Cursor, TVEXBaseExpression* SearchExpression) {
  TVEXLockGuard lock(DatabaseLock());
  bool found = false;
  const auto work = [&]() VEX_REQUIRES(DatabaseLockName) {
    found = TVEXTableData::Locate(Cursor, SearchExpression);
  };
  if (!ReadWithoutLock(Cursor, work)) ReadFrame(Cursor, 20214, true, work);
  return found;
}

bool TVEXDiskTableData::FindKey(TVEXCursor& Cursor, TVEXSearchCondition SearchCondition) {
  TVEXLockGuard lock(DatabaseLock());
  bool found = false;
  const auto work = [&]() VEX_REQUIRES(DatabaseLockName) {
    found = TVEXTableData::FindKey(Cursor, SearchCondition);
  };
  if (!ReadWithoutLock(Cursor, work)) ReadFrame(Cursor, 20215, true, work);
  return found;
}

void TVEXDiskTableData::SetRecNo(TVEXCursor& Cursor, int64_t RecNo) {
  TVEXLockGuard lock(DatabaseLock());
  ReadFrame(Cursor, 20216, true,
            [&]() VEX_REQUIRES(DatabaseLockName) { TVEXTableData::SetRecNo(Cursor, RecNo); });
}

int64_t TVEXDiskTableData::GetRecNo(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  int64_t recNo = -1;
  ReadFrame(Cursor, 20217, true,
            [&]() VEX_REQUIRES(DatabaseLockName) { recNo = TVEXTableData::GetRecNo(Cursor); });
  return recNo;
}

void TVEXDiskTableData::InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) {
  ReadFrame(Cursor, 20219, false, [&]() VEX_REQUIRES(DatabaseLockName) {
    DiskRecordManager()->SetRecNo(Cursor.GetSessionID(), RecNo, Cursor.CurrentRecordID);
  });
}

int64_t TVEXDiskTableData::InternalGetRecNo(TVEXCursor& Cursor) {
  int64_t recNo = 0;
  ReadFrame(Cursor, 20220, false, [&]() VEX_REQUIRES(DatabaseLockName) {
    DiskRecordManager()->GetRecNo(Cursor.GetSessionID(), Cursor.CurrentRecordID, recNo);
  });
  return recNo;
}

int64_t TVEXDiskTableData::InternalGetRecordCount(TVEXCursor& Cursor) {
  if (!MultiUser()) {
    if (Cursor.Session() != nullptr && !Database().SingleUserMayRead(*Cursor.Session(), *this))
      throw EVEXException(20218, sTableIsLocked);
    return FRecordManager->RecordCount();
  }
  const int32_t session = Cursor.GetSessionID();
  if (!LockTable(session, ltS, kReadLockTries, kReadLockDelayMS, true))
    throw EVEXException(20218, sTableIsLocked);
  ScopeExit unlock([this, session]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this, session]() VEX_REQUIRES(DatabaseLockName) { UnlockTable(session, ltS, false); });
  });
  LoadMostUpdated(session);
  return FRecordManager->RecordCount();
}

int64_t TVEXDiskTableData::LastAutoincValue(int32_t FieldNo, TVEXBaseSession& Session) {
  return FFieldManager ? FFieldManager->GetLastAutoinc(Session, FieldNo) : 0;
}

int64_t TVEXDiskTableData::GetBitmapRecordCount(int32_t SessionID) {
  int32_t lastPage = -1;
  if (!DiskRecordManager()->RecordPageIndex().GetLastRecordPage(SessionID, lastPage)) return 1;
  return (static_cast<int64_t>(lastPage) + 1) * DiskRecordManager()->MaxRecordsOnPage();
}

int64_t TVEXDiskTableData::GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) {
  return static_cast<int64_t>(RecordID.PageNo) * DiskRecordManager()->MaxRecordsOnPage() +
         RecordID.PageItemNo;
}

void TVEXDiskTableData::GetBitmapRecNosByRecordIDs(const TVEXPageItemID* RecordIDs, int64_t* RecNos,
                                                   int32_t Count) {
  // Member by member, as GetRecordIDsByBitmapRecNos writes them: a packed id
  // handed over by value stalls on its way through the stack.
  const int64_t perPage = DiskRecordManager()->MaxRecordsOnPage();
  for (int32_t i = 0; i < Count; ++i)
    RecNos[i] = static_cast<int64_t>(RecordIDs[i].PageNo) * perPage + RecordIDs[i].PageItemNo;
}

TVEXPageItemID TVEXDiskTableData::GetRecordIDByBitmapRecNo(int64_t RecNo) {
  const int64_t perPage = DiskRecordManager()->MaxRecordsOnPage();
  return {static_cast<int32_t>(RecNo / perPage), static_cast<uint16_t>(RecNo % perPage)};
}

void TVEXDiskTableData::GetRecordIDsByBitmapRecNos(const int32_t* RecNos, TVEXPageItemID* RecordIDs,
                                                   int32_t Count) {
  // Member by member: the packed six bytes handed back by value one record
  // at a time went through the stack a byte at a time and were read back in
  // wider pieces, a stall on every record of a bitmap walk. The number after
  // the one before is the next slot of its page, unless that was the page's
  // last: no division for it.
  const int32_t perPage = DiskRecordManager()->MaxRecordsOnPage();
  int32_t page = 0;
  int32_t item = 0;
  for (int32_t i = 0; i < Count; ++i) {
    if (i > 0 && RecNos[i] == RecNos[i - 1] + 1 && item + 1 < perPage) {
      ++item;
    } else {
      page = RecNos[i] / perPage;
      item = RecNos[i] % perPage;
    }
    RecordIDs[i].PageNo = page;
    RecordIDs[i].PageItemNo = static_cast<uint16_t>(item);
  }
}

// ---------------------------------------------------------------------------
// Records

void TVEXDiskTableData::KeepRecordInView(TVEXCursor& Cursor, TVEXPageItemID RecordID) {
  TVEXRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  if (bitmap == nullptr || !bitmap->Active()) return;
  if (IsRecordInView(Cursor)) {
    bitmap->ShowRecord(RecordID);
  } else {
    bitmap->HideRecord(RecordID);
  }
}

namespace {

// The table is the session's work table for the scope of a record change
// (design note 9); nothing happens without a cache manager (single user).
class WorkWithTable {
 public:
  WorkWithTable(TVEXDiskTablePagesCacheManager* Cache, int32_t SessionID, int32_t TableID)
      : FCache(Cache), FSessionID(SessionID), FTableID(TableID) {
    if (FCache != nullptr) FCache->BeginWorkWithTable(FSessionID, FTableID);
  }
  ~WorkWithTable() {
    if (FCache != nullptr) FCache->EndWorkWithTable(FSessionID, FTableID);
  }
  WorkWithTable(const WorkWithTable&) = delete;
  WorkWithTable& operator=(const WorkWithTable&) = delete;

 private:
  TVEXDiskTablePagesCacheManager* FCache;
  int32_t FSessionID;
  int32_t FTableID;
};

}  // namespace

void TVEXDiskTableData::RunPostChecks(int32_t SessionID, const std::function<void()>& Check) {
  // Design note 17.
  const bool frame = MultiUser() && fastpath::PostChecksInWorkFrame.Take();
  const WorkWithTable work(frame ? &DiskPages().TablePagesCacheManager() : nullptr, SessionID,
                           FTableID);
  Check();
}

bool TVEXDiskTableData::InsertRecord(TVEXCursor& Cursor) {
  NoteChange();
  if (!FRecordManager) RaiseNilPointer(20135);
  uint8_t* record = Cursor.CurrentRecordBuffer();
  if (record == nullptr) RaiseNilPointer(20136);
  const int32_t session = Cursor.GetSessionID();
  BeforeRecordChange(Cursor, session);
  if (MultiUser()) {
    // The counters in memory date from this connection's last read; other
    // connections may have committed since. Counted on from there, the
    // record count and table state saved below would drop their records.
    // The load also brings back the autoincrement counters as committed,
    // before this record took its values from them: raised to the record's
    // values again, the next insert does not hand the same values out twice.
    LoadMostUpdated(session);
    FFieldManager->KeepAutoincsOfRecordBuffer(record);
    SynchronizeTemporaryIndexes(Cursor);
  }
  const WorkWithTable work(MultiUser() ? &DiskPages().TablePagesCacheManager() : nullptr, session,
                           FTableID);
  FBlobManager->WriteBlobs(session, record);
  const bool added = FRecordManager->AddRecord(session, record, Cursor.CurrentRecordID);
  if (added) {
    KeepRecordInView(Cursor, Cursor.CurrentRecordID);
    FIndexManager->InsertRecord(Cursor);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    SaveMostUpdatedAfterChange(Cursor, session);
    if (!Cursor.InBatchUpdate()) ApplyChanges(session, Cursor.InTransaction());
  }
  return added;
}

bool TVEXDiskTableData::UpdateRecord(TVEXCursor& Cursor) {
  NoteChange();
  if (!FRecordManager) RaiseNilPointer(20138);
  uint8_t* record = Cursor.CurrentRecordBuffer();
  if (record == nullptr) RaiseNilPointer(20139);
  const int32_t session = Cursor.GetSessionID();
  BeforeRecordChange(Cursor, session);
  if (MultiUser()) {
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(Cursor);
  }
  const WorkWithTable work(MultiUser() ? &DiskPages().TablePagesCacheManager() : nullptr, session,
                           FTableID);
  // Set by the post only where the edit copy is the stored record and no
  // changed column is in an index: old and new keys are equal in every index.
  const bool keysUnchanged = Cursor.KeysAsStored();
  FIndexManager->UpdateRecord(Cursor, true, keysUnchanged);
  // A table without BLOB fields has none to free or write: the pass over
  // its fields that would find none is left out.
  const bool blobs = FFieldManager->BlobFieldsPresent();
  if (blobs) {
    // A BLOB set to null is freed as a replaced one is, or its pages and
    // items stay allocated with no record naming them.
    TVEXMemBlock stored =
        TVEXMemBlock::AllocMem(std::max(FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), 1));
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = Cursor.CurrentRecordID;
    info.RecordBuffer = stored.As<uint8_t>();
    FRecordManager->GetRecordBuffer(session, info);
    if (info.GetRecordResult == grrOK)
      FBlobManager->DeleteBlobsSetToNull(session, stored.As<uint8_t>(), record);
    FBlobManager->WriteBlobs(session, record);
  }
  const bool updated = FRecordManager->UpdateRecord(session, record, Cursor.CurrentRecordID);
  FIndexManager->UpdateRecord(Cursor, false, keysUnchanged);
  if (updated) {
    KeepRecordInView(Cursor, Cursor.CurrentRecordID);
    SaveMostUpdatedAfterChange(Cursor, session);
    if (!Cursor.InBatchUpdate()) ApplyChanges(session, Cursor.InTransaction());
  }
  return updated;
}

bool TVEXDiskTableData::DeleteRecord(TVEXCursor& Cursor) {
  NoteChange();
  if (!FRecordManager) RaiseNilPointer(20137);
  const int32_t session = Cursor.GetSessionID();
  BeforeRecordChange(Cursor, session);
  if (MultiUser()) {
    LoadMostUpdated(session);
    SynchronizeTemporaryIndexes(Cursor);
  }
  const WorkWithTable work(MultiUser() ? &DiskPages().TablePagesCacheManager() : nullptr, session,
                           FTableID);
  TVEXPageItemID target = Cursor.CurrentRecordID;

  // Where the cursor goes afterwards: the next record, else the prior one.
  bool neighbourFound = false;
  TVEXPageItemID neighbour{-1, 0};
  {
    TVEXMemBlock scratch =
        TVEXMemBlock::AllocMem(std::max({Cursor.RecordSize(), Cursor.RecordBufferSize(), 1}));
    TVEXMemBlock position = Cursor.SavePosition();
    uint8_t* ownBuffer = Cursor.CurrentRecordBuffer();
    Cursor.SetCurrentRecordBuffer(scratch.As<uint8_t>());
    ScopeExit restore([&] {
      Cursor.RestorePosition(position);
      Cursor.SetCurrentRecordBuffer(ownBuffer);
    });
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    if (TVEXTableData::GetRecordBuffer(Cursor, grmNext) == grrOK) {
      neighbourFound = true;
    } else {
      Cursor.RestorePosition(position);
      Cursor.FirstPosition = false;
      Cursor.LastPosition = false;
      neighbourFound = TVEXTableData::GetRecordBuffer(Cursor, grmPrior) == grrOK;
    }
    if (neighbourFound) neighbour = Cursor.CurrentRecordID;
  }

  // The record as stored now: its BLOB ids and keys are what must go. A
  // record another connection removed meanwhile is not deleted twice.
  uint8_t* record = Cursor.CurrentRecordBuffer();
  // Without BLOB fields the buffer keeps the record as read here, which is
  // what the index upkeep would read again for the keys.
  bool recordIsRead = false;
  if (record != nullptr) {
    TVEXNavigationInfo current;
    current.GetRecordMode = grmCurrent;
    current.RecordID = target;
    current.RecordBuffer = record;
    FRecordManager->GetRecordBuffer(session, current);
    if (current.GetRecordResult != grrOK) return false;
    recordIsRead = !FFieldManager->BlobFieldsPresent() &&
                   Cursor.CurrentRecordID.PageNo == target.PageNo &&
                   Cursor.CurrentRecordID.PageItemNo == target.PageItemNo;
    ClearBLOBFieldsInRecordBuffer(record);
    FBlobManager->DeleteBlobs(session, record);
  }
  FIndexManager->DeleteRecord(Cursor, recordIsRead);
  const int32_t stateBefore = FRecordManager->TableState();
  const bool deleted = FRecordManager->DeleteRecord(session, target);
  if (deleted) {
    SaveMostUpdatedAfterChange(Cursor, session);
    if (!Cursor.InBatchUpdate()) ApplyChanges(session, Cursor.InTransaction());
    // The view loses the record; a bitmap that was current stays current.
    if (TVEXRecordBitmap* bitmap = Cursor.RecordBitmap.get();
        bitmap != nullptr && bitmap->Active()) {
      bitmap->HideRecord(target);
      if (bitmap->TableState() == stateBefore && !Cursor.IsDistinctApplied())
        bitmap->SetTableState(FRecordManager->TableState());
    }
    if (neighbourFound) {
      Cursor.FirstPosition = false;
      Cursor.LastPosition = false;
      Cursor.CurrentRecordID = neighbour;
    } else {
      Cursor.FirstPosition = true;
      Cursor.LastPosition = false;
    }
  }
  return deleted;
}

namespace {
// The most rows of a key-order batch a test asks for; 0 for the budget's.
std::atomic<int32_t> gKeyOrderBatchRows{0};
int32_t KeyOrderBatchRows() { return gKeyOrderBatchRows; }
// What a key-order batch's rows may take of memory (design note at
// DeleteViewRecordsInKeyOrder).
constexpr size_t kKeyOrderBudget = size_t{16} << 20;

// A key of one number column as the pair its tree compares (Rank, then
// Value), beside the record id ordered as one number and the row.
struct TPlainEntry {
  int32_t Rank;
  int64_t Value;
  uint64_t Tie;
  int32_t Row;
};

// The rows of a batch, at most 1 << kRowBits of them.
constexpr int32_t kRowBits = 20;
constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;

// A record id as one number in the order TVEXBTreeKeyRef::
// CompareReferences gives (page number, then item number).
uint64_t TieOf(const TVEXPageItemID& Id) {
  const auto page = static_cast<uint64_t>(static_cast<uint32_t>(Id.PageNo) ^ 0x80000000u);
  return page << 16 | uint64_t{Id.PageItemNo};
}

// Turn gets the rows 0 .. Found - 1 of a batch ordered by their keys of one
// number column (Rank, then Value, as PlainNumberSortKey gives them), then
// by record id. The values of a batch mostly lie close together (a key
// range, a few thousand apart): each then becomes its distance from the
// lowest of its rank, after the ranks below, packed with its row into one
// number, and those are sorted a byte of distance at a time by counting, a
// pass per byte they need, instead of by comparisons, a third of which a
// processor guesses wrong for keys in no order. The counting keeps the
// order of equal values, and a run of them is then sorted by record id.
// Batches whose values lie far apart are sorted by comparisons; both give
// one order. Eight bytes a row (and a byte for its rank) where the sort
// took 56: the arrays of a batch of ten thousand rows now stay below the
// size the allocator maps afresh for each (and the processor's cache
// holds more of them).
void SortPlainKeys(const TVEXRecordKeyRef& KeyRef, const uint8_t* Keys, size_t KeySize,
                   const TVEXPageItemID* Ids, int32_t Found, std::vector<int32_t>& Turn) {
  const auto n = static_cast<size_t>(Found);
  std::vector<uint64_t> items(n);
  std::vector<uint8_t> ranks(n);
  int64_t low[2] = {INT64_MAX, INT64_MAX};
  int64_t high[2] = {INT64_MIN, INT64_MIN};
  for (size_t i = 0; i < n; ++i) {
    int32_t rank = 0;
    int64_t value = 0;
    KeyRef.PlainNumberSortKey(Keys + KeySize * i, rank, value);
    ranks[i] = static_cast<uint8_t>(rank);
    items[i] = static_cast<uint64_t>(value);
    low[rank] = std::min(low[rank], value);
    high[rank] = std::max(high[rank], value);
  }
  constexpr uint64_t kMostSpan = uint64_t{1} << 32;
  uint64_t span[2] = {0, 0};
  bool far = false;
  for (int rank = 0; rank < 2; ++rank) {
    if (low[rank] > high[rank]) continue;
    span[rank] = static_cast<uint64_t>(high[rank]) - static_cast<uint64_t>(low[rank]);
    far = far || span[rank] >= kMostSpan;
  }
  if (far) {
    std::vector<TPlainEntry> entries(n);
    for (size_t i = 0; i < n; ++i)
      entries[i] = {ranks[i], static_cast<int64_t>(items[i]), TieOf(Ids[i]),
                    static_cast<int32_t>(i)};
    std::sort(entries.begin(), entries.end(), [](const TPlainEntry& A, const TPlainEntry& B) {
      if (A.Rank != B.Rank) return A.Rank < B.Rank;
      if (A.Value != B.Value) return A.Value < B.Value;
      if (A.Tie != B.Tie) return A.Tie < B.Tie;
      return A.Row < B.Row;
    });
    for (size_t i = 0; i < n; ++i) Turn[i] = entries[i].Row;
    return;
  }
  const uint64_t secondFrom = low[0] <= high[0] ? span[0] + 1 : 0;
  uint64_t most = 0;
  for (size_t i = 0; i < n; ++i) {
    const int rank = ranks[i];
    const uint64_t distance = items[i] - static_cast<uint64_t>(low[rank]);
    const uint64_t ordinal = rank == 0 ? distance : secondFrom + distance;
    most = std::max(most, ordinal);
    items[i] = ordinal << kRowBits | static_cast<uint64_t>(i);
  }
  std::vector<uint64_t> scratch(n);
  for (int shift = kRowBits; shift < 64 && (most >> (shift - kRowBits)) != 0; shift += 8) {
    std::array<size_t, 257> from{};
    for (const uint64_t item : items) ++from[((item >> shift) & 0xFF) + 1];
    for (size_t d = 1; d < from.size(); ++d) from[d] += from[d - 1];
    for (const uint64_t item : items) scratch[from[(item >> shift) & 0xFF]++] = item;
    items.swap(scratch);
  }
  for (size_t at = 0; at < n;) {
    size_t end = at + 1;
    while (end < n && items[end] >> kRowBits == items[at] >> kRowBits) ++end;
    if (end - at > 1)
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(at),
                items.begin() + static_cast<std::ptrdiff_t>(end), [&](uint64_t A, uint64_t B) {
                  const auto rowA = static_cast<int32_t>(A & kRowMask);
                  const auto rowB = static_cast<int32_t>(B & kRowMask);
                  const uint64_t tieA = TieOf(Ids[rowA]);
                  const uint64_t tieB = TieOf(Ids[rowB]);
                  return tieA != tieB ? tieA < tieB : rowA < rowB;
                });
    at = end;
  }
  for (size_t i = 0; i < n; ++i) Turn[i] = static_cast<int32_t>(items[i] & kRowMask);
}

// One index's entries of a key-order batch (DeleteViewRecordsInKeyOrder):
// the rows' keys (made by the caller, on zeros, KeySize bytes a row),
// sorted as the tree orders its entries (key, then record id) and deleted
// in that order. Turn is the caller's scratch, kept across batches.
// Buffers, the rows' records, only for the row by row road (null on the
// other).
void DeleteEntriesInKeyOrder(TVEXCursor& Cursor, TVEXBTreeRecordIndex& Index,
                             const TVEXPageItemID* Ids, uint8_t* const* Buffers, int32_t Found,
                             size_t BufferSize, const std::vector<uint8_t>& Keys,
                             std::vector<int32_t>& Turn) VEX_REQUIRES(DatabaseLockName) {
  // The rows' buffers are met in no order: the one a few turns on is
  // fetched into the processor's cache while a row's entry goes.
  constexpr int32_t kAhead = 8;
  TVEXRecordKeyRef& keyRef = *Index.KeyRef();
  const auto keySize = static_cast<size_t>(keyRef.ShortKeySize());
  Turn.resize(static_cast<size_t>(Found));
  std::iota(Turn.begin(), Turn.end(), 0);
  // Design note: the sort of a batch's keys. Through the general stored-key
  // comparison (a call and a loop over the key's parts per comparison, an
  // index into the keys per side) the sort was a quarter of a DELETE of a
  // tenth of a table by its integer key. A key of one whole number column
  // is sorted as plain numbers instead: each row's key becomes the pair
  // the tree's own comparison stands for (TVEXBTreeKeyRef::
  // PlainNumberSortKey, the order of ComparePlainNumberKeys), laid beside
  // its record id and row, and sorted as numbers
  // (SortPlainKeys). Record ids go in the order TVEXBTreeKeyRef::CompareReferences
  // gives them (page number, then item number). The order only spares
  // descents: every entry is deleted in any order, and the twin test of
  // key order against page order covers both ways.
  if (keyRef.HasPlainNumberKey() && Found <= (1 << kRowBits) && fastpath::PlainKeySort.Take()) {
    SortPlainKeys(keyRef, Keys.data(), keySize, Ids, Found, Turn);
  } else {
    std::sort(Turn.begin(), Turn.end(), [&](int32_t A, int32_t B) {
      bool undecided = false;
      const int32_t byKey =
          keyRef.CompareStoredKeys(Keys.data() + keySize * static_cast<size_t>(A),
                                   Keys.data() + keySize * static_cast<size_t>(B), undecided);
      if (byKey != 0) return byKey < 0;
      return TVEXBTreeKeyRef::CompareReferences(reinterpret_cast<const uint8_t*>(&Ids[A]),
                                                reinterpret_cast<const uint8_t*>(&Ids[B]),
                                                sizeof(TVEXPageItemID)) < 0;
    });
  }
  // The run in one call, from the keys made above (design note at
  // TVEXBTreeRecordIndex::DeleteEntriesOfRun); the row by row road is its
  // twin.
  if (Buffers == nullptr) {
    Index.DeleteEntriesOfRun(Cursor.GetSessionID(), Keys.data(), keySize, Ids, Turn.data(), Found);
    return;
  }
  for (int32_t i = 0; i < Found; ++i) {
    if (i + kAhead < Found) {
      const uint8_t* ahead = Buffers[Turn[static_cast<size_t>(i + kAhead)]];
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + BufferSize - 1);
    }
    const int32_t row = Turn[static_cast<size_t>(i)];
    Cursor.SetCurrentRecordBuffer(Buffers[row]);
    Cursor.CurrentRecordID = Ids[row];
    Index.DeleteRecordOfRun(Cursor);
  }
}
}  // namespace

void TVEXDiskTableData::SetKeyOrderBatchRows(int32_t Rows) { gKeyOrderBatchRows = Rows; }

// Design note: a DELETE of the rows a view's bitmap marks went through the
// dataset a row at a time: a step to the row, the row read again and
// compared with the dataset's copy, the record read once more as stored,
// its index entries and the record removed, then a search for the view's
// next record to stand on and the dataset's read of it. Here the marked
// records go in storage order (the order the bitmap's walk gives), a record
// page at a time: the page's marked records are read as stored in one hold
// of it, then go in one more (TVEXDiskRecordManager::DeleteRecordsOfPage),
// each after its BLOBs are freed and its index entries removed by the keys
// just read, as DeleteRecord does it. What the row path adds is not
// needed: in single-user mode no other connection changes a record under
// the database lock the caller holds, so the stored record is the dataset's
// copy; each delete's neighbour is a record the view itself deletes next,
// and after the last one there is none, so the cursor ends before the first
// record as the last row delete leaves it. The counters are saved and the
// changes applied (outside a batch) after each page rather than each row,
// so a failure leaves the records before its page's deleted and counted.
//
// Key order. When a table's rows went in with their keys in no order, a
// key range's records lie on nearly every record page, and taken in
// storage order their index entries come in a random order: each entry's
// delete descended from the root, two fifths of a DELETE of a tenth of the
// table. Within a statement's batch (outside a transaction), which a
// failure cancels whole, a batch of the walk (as many rows as a memory budget
// holds, design note at DeleteViewRecordsInKeyOrder)
// goes in two steps instead: its records are read page by page as above,
// each index's keys made of them; then each index in turn loses the
// batch's entries in its own key order (key, then record id, as the tree
// orders them), a leaf's entries at a time
// (TVEXBTreeRecordIndex::DeleteEntriesOfRun); then the records go page by
// page without index upkeep. Every entry and record removed, every page
// freed and every count written is what the row-by-row upkeep changes;
// only the order differs, and a failure between the steps is undone by
// the batch's cancel. Inside a transaction, where a failed statement keeps
// the rows it deleted and each must go whole, and for tables with BLOB
// fields or an index whose keys have cut parts (their order is not that of
// their stored bytes), the page order stays. Deleting whole rows in key
// order instead took each row's record page at random, which at a million
// rows cost more than the descents it saved.
int64_t TVEXDiskTableData::DeleteViewRecords(TVEXCursor& Cursor, int32_t& ErrorCode) {
  NoteChange();
  ErrorCode = 0;
  TVEXRecordBitmap* bitmap = Cursor.ViewBitmap();
  TVEXDiskRecordManager* records = DiskRecordManager();
  if (records == nullptr || !FIndexManager || bitmap == nullptr || MultiUser()) return -1;
  const int32_t session = Cursor.GetSessionID();
  BeforeRecordChange(Cursor, session);
  // With BLOB fields the buffer's BLOB part is cleared before the index
  // upkeep, which then reads the keys again (as in DeleteRecord).
  const bool blobs = FFieldManager->BlobFieldsPresent();
  std::vector<TVEXBTreeRecordIndex*> runIndexes;
  const bool keyOrder = !blobs && Cursor.InBatchUpdate() && KeyOrderIndexes(runIndexes) &&
                        fastpath::DeleteInKeyOrder.Take();
  if (keyOrder) return DeleteViewRecordsInKeyOrder(Cursor, runIndexes, ErrorCode);
  constexpr int32_t kBatch = 256;
  std::vector<TVEXPageItemID> ids(kBatch);
  std::vector<TVEXMemBlock> blocks;
  std::vector<uint8_t*> buffers;
  blocks.reserve(kBatch);
  buffers.reserve(kBatch);
  for (int32_t i = 0; i < kBatch; ++i) {
    blocks.push_back(TVEXMemBlock::AllocMem(std::max(Cursor.RecordBufferSize(), 1)));
    buffers.push_back(blocks.back().As<uint8_t>());
  }
  uint8_t* const ownBuffer = Cursor.CurrentRecordBuffer();
  ScopeExit restore([&] { Cursor.SetCurrentRecordBuffer(ownBuffer); });
  int64_t deleted = 0;
  TVEXPageItemID last{-1, 0};
  for (bool restart = true;; restart = false) {
    const int32_t found = bitmap->FindNextRecords(restart, last, ids.data(), kBatch);
    if (found == 0) break;
    last = ids[static_cast<size_t>(found - 1)];
    for (int32_t from = 0; from < found && ErrorCode == 0;) {
      int32_t to = from + 1;
      while (to < found &&
             ids[static_cast<size_t>(to)].PageNo == ids[static_cast<size_t>(from)].PageNo)
        ++to;
      const int32_t count = to - from;
      const TVEXPageItemID* pageIds = ids.data() + from;
      TVEXGetRecordResult stopped = grrOK;
      if (records->GetRecordBuffers(session, pageIds, buffers.data() + from, count, stopped) !=
          count) {
        ErrorCode = -7;
        break;
      }
      const int32_t stateBefore = records->TableState();
      const std::function<void(int32_t)> upkeep = [&](int32_t I) VEX_REQUIRES(DatabaseLockName) {
        uint8_t* const record = buffers[static_cast<size_t>(from + I)];
        Cursor.SetCurrentRecordBuffer(record);
        Cursor.CurrentRecordID = pageIds[I];
        if (blobs) {
          ClearBLOBFieldsInRecordBuffer(record);
          FBlobManager->DeleteBlobs(session, record);
        }
        FIndexManager->DeleteRecord(Cursor, !blobs);
      };
      const int32_t gone = records->DeleteRecordsOfPage(session, pageIds, count, upkeep);
      deleted += gone;
      bitmap->HideRecords(pageIds, gone);
      if (gone > 0 && bitmap->TableState() == stateBefore)
        bitmap->SetTableState(records->TableState());
      if (gone < count) ErrorCode = -3;
      SaveMostUpdatedAfterChange(Cursor, session);
      if (!Cursor.InBatchUpdate()) ApplyChanges(session, Cursor.InTransaction());
      from = to;
    }
    if (ErrorCode != 0) break;
  }
  if (deleted > 0 && ErrorCode == 0) {
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
  }
  return deleted;
}

// The indexes of a key-order delete (design note at DeleteViewRecords):
// false where one is not a B-tree whose stored key bytes order it.
bool TVEXDiskTableData::KeyOrderIndexes(std::vector<TVEXBTreeRecordIndex*>& Indexes) {
  TVEXIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    auto* index = dynamic_cast<TVEXBTreeRecordIndex*>(
        FIndexManager->OpenIndex(defs.GetIndexDef(i)->ObjectID));
    if (index == nullptr || index->KeyRef() == nullptr || index->KeyRef()->HasTruncatedParts())
      return false;
    Indexes.push_back(index);
  }
  return true;
}

int64_t TVEXDiskTableData::DeleteViewRecordsInKeyOrder(
    TVEXCursor& Cursor, const std::vector<TVEXBTreeRecordIndex*>& Indexes, int32_t& ErrorCode) {
  TVEXRecordBitmap* bitmap = Cursor.ViewBitmap();
  TVEXDiskRecordManager* records = DiskRecordManager();
  const int32_t session = Cursor.GetSessionID();
  TVEXIndexDefs& defs = FIndexManager->IndexDefs();
  const size_t bufferSize =
      (static_cast<size_t>(std::max(Cursor.RecordBufferSize(), 1)) + 15) / 16 * 16;
  const bool keepRecords = !fastpath::RunsByLeaf.Take();
  std::vector<size_t> keySizes(Indexes.size());
  for (size_t n = 0; n < Indexes.size(); ++n)
    keySizes[n] = static_cast<size_t>(Indexes[n]->KeyRef()->ShortKeySize());
  // Design note: the size of a batch. Batches of a fixed 32,768 rows each
  // held a part of the range when it was larger (a tenth of a million
  // rows): each batch's entries lay between the other batches' in every
  // index, so each batch met the same leaves again with short runs
  // (a DELETE of a tenth of 1,000,000 shuffled rows came to 2.4 to 3.0
  // times SQLite's time where a tenth of 100,000, one batch, came to 1.8).
  // A batch now takes as many of the view's rows as a memory budget holds
  // (kKeyOrderBudget over what a row needs: its id, its keys, its place in
  // the turn and the sort's 17 bytes, and on the row by row road its
  // record), so a range up to some hundred thousand rows goes in one, and
  // each leaf of each index is met once: that DELETE's index deletes went
  // from 69.4 to 18.3 million instructions, the statement from 244.2 to
  // 196.3 million (callgrind). No more than the view's rows either: fresh
  // memory the batch never fills cost a DELETE of a few thousand rows more
  // than its sort. The batch's size changes only which rows go together;
  // the twin test runs batches of 97 rows beside whole ones
  // (DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem,
  // SetKeyOrderBatchRows).
  size_t rowBytes = sizeof(TVEXPageItemID) + sizeof(int32_t) + 17 + (keepRecords ? bufferSize : 0);
  for (const size_t size : keySizes) rowBytes += size;
  const int64_t mostRows =
      std::min<int64_t>(KeyOrderBatchRows() > 0 ? KeyOrderBatchRows() : int64_t{1} << kRowBits,
                        static_cast<int64_t>(kKeyOrderBudget / rowBytes));
  const auto batch = static_cast<int32_t>(
      std::clamp<int64_t>(bitmap->GetRecordCount(), 1, std::max<int64_t>(mostRows, 1)));
  std::vector<TVEXPageItemID> ids(static_cast<size_t>(batch));
  // Design note: the batch's records were each read into a buffer of their
  // own, kept until every index had made its keys from them: most of a
  // megabyte of fresh memory for a tenth of 100,000 rows, whose page faults
  // showed in the first DELETEs of a process. The keys are what the
  // indexes need: each record is read into a buffer of its page's (zeroed
  // first, as fresh memory is) and every index makes its key from it at
  // once, the same bytes. Only the row by row road, the twin of the run
  // (TVEXBTreeRecordIndex::DeleteEntriesOfRun), still keeps the records for
  // the cursor it hands each index.
  TVEXMemBlock block;
  int32_t buffersMade = 0;
  std::vector<uint8_t*> buffers;
  std::vector<std::vector<uint8_t>> keys(Indexes.size());
  std::vector<int32_t> turn;
  uint8_t* const ownBuffer = Cursor.CurrentRecordBuffer();
  ScopeExit restore([&] { Cursor.SetCurrentRecordBuffer(ownBuffer); });
  int64_t deleted = 0;
  TVEXPageItemID last{-1, 0};
  for (bool restart = true;; restart = false) {
    const int32_t found = bitmap->FindNextRecords(restart, last, ids.data(), batch);
    if (found == 0) break;
    last = ids[static_cast<size_t>(found - 1)];
    const auto pageEnd = [&](int32_t From) {
      int32_t to = From + 1;
      while (to < found &&
             ids[static_cast<size_t>(to)].PageNo == ids[static_cast<size_t>(From)].PageNo)
        ++to;
      return to;
    };
    // Room for the records read: the batch's (row by row road) or the
    // largest page's.
    int32_t room = found;
    if (!keepRecords) {
      room = 0;
      for (int32_t from = 0; from < found;) {
        const int32_t to = pageEnd(from);
        room = std::max(room, to - from);
        from = to;
      }
    }
    if (room > buffersMade) {
      block = TVEXMemBlock::AllocMem(static_cast<int64_t>(bufferSize) * room);
      buffers.resize(static_cast<size_t>(room));
      for (int32_t i = 0; i < room; ++i)
        buffers[static_cast<size_t>(i)] = block.As<uint8_t>() + bufferSize * static_cast<size_t>(i);
      buffersMade = room;
    }
    for (size_t n = 0; n < Indexes.size(); ++n)
      keys[n].assign(keySizes[n] * static_cast<size_t>(found), 0);
    // The batch's records as stored, and each index's keys of them.
    for (int32_t from = 0; from < found;) {
      const int32_t to = pageEnd(from);
      uint8_t* const* read = buffers.data() + (keepRecords ? from : 0);
      if (!keepRecords)
        std::memset(block.As<uint8_t>(), 0, bufferSize * static_cast<size_t>(to - from));
      TVEXGetRecordResult stopped = grrOK;
      if (records->GetRecordBuffers(session, ids.data() + from, read, to - from, stopped) !=
          to - from) {
        ErrorCode = -7;
        return deleted;
      }
      for (size_t n = 0; n < Indexes.size(); ++n) {
        TVEXRecordKeyRef& keyRef = *Indexes[n]->KeyRef();
        for (int32_t i = from; i < to; ++i)
          keyRef.MakeShortKeyFromRecordBuffer(
              read[i - from], keys[n].data() + keySizes[n] * static_cast<size_t>(i));
      }
      from = to;
    }
    // Each index's entries in its key order.
    for (size_t n = 0; n < Indexes.size(); ++n) {
      DeleteEntriesInKeyOrder(Cursor, *Indexes[n], ids.data(),
                              keepRecords ? buffers.data() : nullptr, found, bufferSize, keys[n],
                              turn);
      // What one upkeep per record would have counted.
      TVEXIndexDef* def = defs.GetIndexDef(static_cast<int32_t>(n));
      def->TableState = static_cast<int32_t>(static_cast<uint32_t>(def->TableState) +
                                             static_cast<uint32_t>(found));
    }
    // Then the records, page by page.
    const std::function<void(int32_t)> none = [](int32_t) {};
    for (int32_t from = 0; from < found;) {
      const int32_t to = pageEnd(from);
      const int32_t count = to - from;
      const TVEXPageItemID* pageIds = ids.data() + from;
      const int32_t stateBefore = records->TableState();
      const int32_t gone = records->DeleteRecordsOfPage(session, pageIds, count, none);
      deleted += gone;
      bitmap->HideRecords(pageIds, gone);
      if (gone > 0 && bitmap->TableState() == stateBefore)
        bitmap->SetTableState(records->TableState());
      if (gone < count) {
        ErrorCode = -3;
        return deleted;
      }
      from = to;
    }
    SaveMostUpdatedAfterChange(Cursor, session);
  }
  if (deleted > 0) {
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
  }
  return deleted;
}

// ---------------------------------------------------------------------------
// BLOBs

void TVEXDiskTableData::ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) {
  ClearBLOBFieldsInRecordBuffer(Buffer);
}

void TVEXDiskTableData::WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo,
                                                     TVEXStream& BLOBStream) {
  auto* compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&BLOBStream);
  // A stream the BLOB stream factory took over is reached through its access;
  // its users mark the outer stream modified.
  auto* access = dynamic_cast<TVEXBLOBStreamAccess*>(&BLOBStream);
  if (compressed == nullptr && access != nullptr) {
    compressed = dynamic_cast<TVEXCompressedBLOBStream*>(&access->TemporaryStream());
    if (compressed != nullptr && BLOBStream.Modified()) compressed->SetModified(true);
  }
  if (compressed == nullptr) throw EVEXException(20149, "Stream is not a BLOB stream");
  // The stream is being closed: its bytes move into the record buffer.
  if (auto* owning = dynamic_cast<TVEXOwningBLOBStream*>(compressed)) {
    FBlobManager->AdoptBlobFromStream(Cursor.CurrentRecordBuffer(), FieldNo, *owning,
                                      owning->Carrier());
    return;
  }
  FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer(), FieldNo,
                                                 *compressed);
}

void TVEXDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
  if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TVEXDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
  TVEXLockGuard lock(DatabaseLock());
  if (!FFieldManager || !FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
  const TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    if (IsBLOBBaseFieldType(fields.GetDef(i)->BaseFieldType))
      FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, i, true);
  }
}

std::unique_ptr<TVEXStream> TVEXDiskTableData::InternalCreateBlobStream(TVEXCursor& Cursor,
                                                                        bool /*ToInsert*/,
                                                                        int32_t FieldNo,
                                                                        TVEXBLOBOpenMode OpenMode) {
  const TVEXFieldDef* field = FFieldManager->FieldDefs().GetDef(FieldNo);
  TVEXBLOBDescriptor descriptor{};
  descriptor.CompressionAlgorithm = field->BLOBCompressionAlgorithm;
  descriptor.CompressionMode = field->BLOBCompressionMode;
  descriptor.BlockSize = field->BLOBBlockSize;
  if (descriptor.BlockSize == 0) throw EVEXException(20149, "Stream block size = 0 is not allowed");
  descriptor.StartPosition = 0;
  auto carrier = std::make_unique<TVEXBytesStream>();
  uint8_t* record = Cursor.CurrentRecordBuffer();
  std::unique_ptr<TVEXStream> blob;
  if (OpenMode == bomWrite || record == nullptr || IsNullInRecord(record, FieldNo)) {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    blob = std::make_unique<TVEXOwningBLOBStream>(std::move(carrier), descriptor, true);
  } else {
    ScopeFailure dropCache([this, record, FieldNo]() VEX_REQUIRES(DatabaseLockName) {
      FBlobManager->ClearBlobInRecordBuffer(record, FieldNo, true);
    });
    FBlobManager->TakeBlobFromRecordBuffer(Cursor.GetSessionID(), record, FieldNo, descriptor,
                                           *carrier);
    if (descriptor.UncompressedSize < 0) throw EVEXException(20248, "Invalid blob field size");
    blob = std::make_unique<TVEXOwningBLOBStream>(std::move(carrier), descriptor, false);
  }
  if (TVEXBLOBStreamFactory* factory = BLOBStreamFactory())
    return factory->CreateBLOBStream(std::move(blob), Cursor, OpenMode, FieldNo);
  return blob;
}

bool TVEXDiskTableData::BindBLOBField(TVEXCursor& Cursor, int32_t FieldNo, const uint8_t* Data,
                                      int64_t Count) {
  uint8_t* record = Cursor.CurrentRecordBuffer();
  if (record == nullptr || FBlobManager == nullptr) return false;
  // A field the stream would refuse (no block size) keeps the stream's road
  // and its error.
  if (FFieldManager->FieldDefs().GetDef(FieldNo)->BLOBBlockSize == 0) return false;
  return FBlobManager->BindBlob(record, FieldNo, Data, Count);
}

void TVEXDiskTableData::GetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TVEXBLOBDescriptor descriptor{};
  const uint8_t* data = nullptr;
  int64_t compressedSize = 0;
  FBlobManager->GetDirectBlobInfoFromRecordBuffer(Cursor.GetSessionID(), RecordBuffer, FieldNo,
                                                  descriptor, data, compressedSize);
  BLOBDescriptor.NumBlocks = static_cast<int32_t>(descriptor.NumBlocks);
  BLOBDescriptor.UncompressedSize = descriptor.UncompressedSize;
  BLOBDescriptor.CompressedSize = compressedSize;
  pBlobData = const_cast<uint8_t*>(data);
}

bool TVEXDiskTableData::ReadDirectBlobPieces(TVEXCursor& Cursor, int32_t FieldNo,
                                             uint8_t* RecordBuffer, TVEXBlobPieceSink& Sink) {
  return FBlobManager->ReadDirectBlobPieces(Cursor.GetSessionID(), RecordBuffer, FieldNo, Sink);
}

void TVEXDiskTableData::SetDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                          uint8_t* RecordBuffer,
                                          TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          uint8_t*& pBlobData) {
  TVEXBLOBDescriptor descriptor{};
  descriptor.NumBlocks = BLOBDescriptor.NumBlocks;
  descriptor.UncompressedSize = BLOBDescriptor.UncompressedSize;
  FBlobManager->SetDirectBlobInfoFromRecordBuffer(RecordBuffer, FieldNo, descriptor, pBlobData,
                                                  BLOBDescriptor.CompressedSize);
}

void TVEXDiskTableData::FreeDirectBlobData(TVEXCursor& /*Cursor*/, int32_t FieldNo,
                                           uint8_t* RecordBuffer,
                                           TVEXPartialTemporaryBLOBDescriptor& /*BLOBDescriptor*/,
                                           uint8_t*& pBlobData) {
  FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
  pBlobData = nullptr;
}

}  // namespace vex
