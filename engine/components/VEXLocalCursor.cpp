#include "components/VEXLocalCursor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>

#include "components/VEXDefConversions.h"
#include "components/VEXEngineError.h"
#include "components/VEXLocalEngine.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStartup.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXVariant.h"
#include "os/Clock.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/Lists.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXConstraintManager.h"
#include "storage/VEXDatabaseData.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXIndexManager.h"
#include "storage/VEXTableData.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXDiskTableData.h"
#include "storage/disk/VEXTableLocks.h"
#include "storage/temp/VEXTempEngine.h"

namespace vex {

namespace {

constexpr int32_t kPostTries = 2250;
constexpr uint32_t kPostPause = 40;
constexpr int32_t kDeleteTries = 900;
constexpr uint32_t kDeletePause = 100;
constexpr int32_t kEditTableTries = 900;
constexpr int32_t kRecordTries = 15;
constexpr int32_t kLockDelay = 100;
// The batches in which AppendViewRecords reads its source.
constexpr int32_t kAppendBatchBytes = 256 * 1024;
constexpr int32_t kAppendBatchRecords = 256;
constexpr int32_t kAppendFirstBatchRecords = 4;

int32_t CheckedSum(int64_t A, int64_t B) {
  const int64_t sum = A + B;
  if (sum > std::numeric_limits<int32_t>::max()) throw rtl::EIntOverflow("Integer overflow");
  return static_cast<int32_t>(sum);
}

void WriteRecordID(uint8_t* Buffer, TVEXPageItemID ID) {
  std::memcpy(Buffer, &ID.PageNo, 4);
  std::memcpy(Buffer + 4, &ID.PageItemNo, 2);
}

TVEXPageItemID ReadRecordID(const uint8_t* Buffer) {
  TVEXPageItemID id{};
  std::memcpy(&id.PageNo, Buffer, 4);
  std::memcpy(&id.PageItemNo, Buffer + 4, 2);
  return id;
}

bool NullBit(const uint8_t* Buffer, int32_t FieldNo) {
  return (Buffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

void SetNullBit(uint8_t* Buffer, int32_t FieldNo, bool Null) {
  const auto mask = static_cast<uint8_t>(1u << (FieldNo % 8));
  if (Null)
    Buffer[FieldNo / 8] |= mask;
  else
    Buffer[FieldNo / 8] &= static_cast<uint8_t>(~mask);
}

// The database locks this thread holds beyond one cursor operation's own
// hold (design note 6a): a statement's (LockTableData) and a write run's
// (BeginWriteRun), counted per lock. A thread holds one database's lock at a
// time; a hold that finds no free slot is not counted, which can only leave
// a wait as it was, never cut one short.
struct TOuterHold {
  const TVEXLock* Lock = nullptr;
  int32_t Count = 0;
};
thread_local std::array<TOuterHold, 4> tOuterHolds;

void NoteOuterHold(const TVEXLock& Lock) noexcept {
  TOuterHold* free = nullptr;
  for (TOuterHold& hold : tOuterHolds) {
    if (hold.Count > 0 && hold.Lock == &Lock) {
      ++hold.Count;
      return;
    }
    if (hold.Count == 0 && free == nullptr) free = &hold;
  }
  if (free != nullptr) *free = TOuterHold{&Lock, 1};
}

void DropOuterHold(const TVEXLock& Lock) noexcept {
  for (TOuterHold& hold : tOuterHolds)
    if (hold.Count > 0 && hold.Lock == &Lock) {
      --hold.Count;
      return;
    }
}

bool HeldOutside(const TVEXLock& Lock) noexcept {
  for (const TOuterHold& hold : tOuterHolds)
    if (hold.Count > 0 && hold.Lock == &Lock) return true;
  return false;
}

}  // namespace

// ---- TVEXLocalBLOBStream

TVEXLocalBLOBStream::TVEXLocalBLOBStream(std::unique_ptr<TVEXStream> TemporaryStream,
                                         TVEXCursor& Cursor, TVEXBLOBOpenMode OpenMode,
                                         int32_t FieldNo)
    : FOpenMode(OpenMode),
      FTemporaryStream(std::move(TemporaryStream)),
      FFieldNo(FieldNo),
      FCursor(Cursor) {
  SetBlockSize(FTemporaryStream->BlockSize());
}

TVEXLocalBLOBStream::~TVEXLocalBLOBStream() {
  if (TVEXUserBLOBStream* user = std::exchange(FUserBLOBStream, nullptr))
    user->EngineStreamClosed(Modified());
}

void TVEXLocalBLOBStream::SetSize(int64_t NewSize) {
  if (FOpenMode == bomRead) throw EVEXException(10116, "Cannot write to read only stream");
  FTemporaryStream->SetSize(NewSize);
}

int32_t TVEXLocalBLOBStream::Read(void* Buffer, int32_t Count) {
  return FTemporaryStream->Read(Buffer, Count);
}

int32_t TVEXLocalBLOBStream::Write(const void* Buffer, int32_t Count) {
  if (FOpenMode == bomRead) throw EVEXException(10115, "Cannot write to read only stream");
  return FTemporaryStream->Write(Buffer, Count);
}

int64_t TVEXLocalBLOBStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  return FTemporaryStream->Seek(Offset, Origin);
}

std::unique_ptr<TVEXStream> TVEXLocalBLOBStreamFactory::CreateBLOBStream(
    std::unique_ptr<TVEXStream> TemporaryStream, TVEXCursor& Cursor, TVEXBLOBOpenMode OpenMode,
    int32_t FieldNo) {
  return std::make_unique<TVEXLocalBLOBStream>(std::move(TemporaryStream), Cursor, OpenMode,
                                               FieldNo);
}

// ---- record scan for index builds

namespace {

class TVEXLocalRecordScan final : public TVEXRecordScan {
 public:
  TVEXLocalRecordScan(TVEXCursor& Source, TVEXTableData& Table) {
    FCursor.SetSession(Source.Session());
    FCursor.SetTableName(Table.TableName());
    FCursor.SetTemporary(Source.Temporary());
    FCursor.SetInMemory(Source.InMemory());
    FCursor.OpenTable(Table);
    FBuffer = FCursor.AllocateRecordBuffer();
    FCursor.SetCurrentRecordBuffer(static_cast<uint8_t*>(FBuffer.Get()));
    FCursor.InternalFirst();
  }
  ~TVEXLocalRecordScan() override { FCursor.SetCurrentRecordBuffer(nullptr); }
  bool Next() override { return FCursor.GetRecordBuffer(grmNext) == grrOK; }
  TVEXCursor& Cursor() override { return FCursor; }

 private:
  TVEXLocalCursor FCursor;
  TVEXMemBlock FBuffer;
};

class TVEXLocalRecordScanner final : public TVEXRecordScanner {
 public:
  std::unique_ptr<TVEXRecordScan> OpenRecordScan(TVEXCursor& Cursor) override {
    auto* local = dynamic_cast<TVEXLocalCursor*>(&Cursor);
    if (local == nullptr || local->TableData() == nullptr) RaiseNilPointer(20036);
    return std::make_unique<TVEXLocalRecordScan>(Cursor, *local->TableData());
  }
};

TVEXLocalBLOBStreamFactory gStreamFactory;
TVEXLocalRecordScanner gScanner;
TVEXBLOBStreamFactory* gPreviousFactory = nullptr;
TVEXRecordScanner* gPreviousScanner = nullptr;

}  // namespace

void StartLocalCursorSeams() {
  gPreviousFactory = InstallBLOBStreamFactory(&gStreamFactory);
  gPreviousScanner = InstallRecordScanner(&gScanner);
}

void StopLocalCursorSeams() noexcept {
  InstallBLOBStreamFactory(gPreviousFactory);
  InstallRecordScanner(gPreviousScanner);
  gPreviousFactory = nullptr;
  gPreviousScanner = nullptr;
}

// ---- TVEXLocalCursor: helpers

TVEXLocalCursor::~TVEXLocalCursor() {
  try {
    CloseTable();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

TVEXDatabaseData& TVEXLocalCursor::TakeDatabaseData() {
  auto* session = dynamic_cast<TVEXLocalSession*>(Session());
  FDatabaseData = session != nullptr ? session->DatabaseData() : nullptr;
  if (FDatabaseData == nullptr) throw EVEXException(20151, "Pointer is nil");
  return *FDatabaseData;
}

// Every record operation asks the table object's kind several times, and the
// casts through the disk table's bases showed in an update's profile: the
// kind is found once, when the cursor takes its table object.
void TVEXLocalCursor::SetTableData(TVEXTableData* Table) {
  FTableData = Table;
  FDiskTable = dynamic_cast<TVEXDiskTableData*>(Table);
  // A pass of the write check (design note 6c) belongs to the table it was
  // made for.
  FHeldWriteData = nullptr;
  FTemporaryTable = dynamic_cast<TVEXTemporaryTableData*>(Table) != nullptr;
}

TVEXDiskTableData* TVEXLocalCursor::DiskTable() const { return FDiskTable; }

bool TVEXLocalCursor::IsTemporaryTable() const { return FTemporaryTable; }

bool TVEXLocalCursor::SessionMultiUser() const {
  return Session() != nullptr && Session()->MultiUser();
}

bool TVEXLocalCursor::MultiUserDisk() const { return SessionMultiUser() && DiskTable() != nullptr; }

// Held on entry and return; the re-take sits in a guard, which the analysis does not follow.
void TVEXLocalCursor::PauseUnlocked(uint32_t Ms) VEX_NO_THREAD_SAFETY_ANALYSIS {
  FTableData->Unlock();
  ScopeExit relock([this]() VEX_ACQUIRE(DatabaseLockName) { FTableData->Lock(); });
  os::CurrentClock().Sleep(Ms);
}

bool TVEXLocalCursor::WaitForSingleUserWrite(int32_t Tries, uint32_t Pause) {
  if (FWriteRunChecked) return true;
  TVEXDiskTableData* disk = DiskTable();
  if (disk == nullptr) return true;
  // The local session class is final: its exact type answers what the
  // cast (two in every edit and post of an UPDATE's row) would.
  TVEXBaseSession* base = Session();
  if (base == nullptr || typeid(*base) != typeid(TVEXLocalSession)) return true;
  auto* session = static_cast<TVEXLocalSession*>(base);
  // The session's database object is, as a rule, the one the table belongs
  // to, and a disk table's is a disk database object: the cast (in every
  // edit's and post's profile) is left for any other.
  TVEXDatabaseData* own = session->DatabaseData();
  TVEXDiskDatabaseData* data = own != nullptr && own == disk->DatabaseData()
                                   ? static_cast<TVEXDiskDatabaseData*>(own)
                                   : dynamic_cast<TVEXDiskDatabaseData*>(own);
  if (data == nullptr) return true;
  // Design note 6c.
  if (data == FHeldWriteData && data->HolderSerial() == FHeldWriteSerial &&
      session->InTransaction() && disk->TableName() == FHeldWriteTable)
    return true;
  // Design note 6a: under a statement's or a run's hold the pause would keep
  // the lock the holder needs to end its transaction, and the answer could
  // not change; the refusal comes at once.
  for (int32_t i = 0;; ++i) {
    if (data->SingleUserMayWrite(*session, *disk)) {
      FWriteRunChecked = FWriteRunLock != nullptr;
      if (session->InTransaction() && !data->MultiUser()) {
        FHeldWriteData = data;
        FHeldWriteSerial = data->HolderSerial();
        FHeldWriteTable = disk->TableName();
      }
      // Design note 6b: a batch's first write holds the file to its end.
      if (FBatchLock == nullptr && InBatchUpdate() && !InTransaction() &&
          own == disk->DatabaseData() && !data->MultiUser())
        HoldForBatch();
      return true;
    }
    if (i + 1 >= Tries || HeldOutside(disk->DatabaseLock())) return false;
    PauseUnlocked(Pause);
  }
}

void TVEXLocalCursor::CheckSingleUserWrite() {
  if (!WaitForSingleUserWrite(kEditTableTries, kLockDelay)) throw EVEXEngineError(-13, "");
}

void TVEXLocalCursor::RefreshIndexAndConstraintDefs() {
  if (FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  if (FTableData->ConstraintManager() != nullptr)
    ConstraintDefs().Assign(FTableData->ConstraintManager()->ConstraintDefs());
}

// ---- table operations

void TVEXLocalCursor::ReleaseKeptTables() {
  // Tables this session keeps open between statements would make the table
  // look in use by another cursor; they are let go first.
  if (Session() != nullptr) Session()->ReleaseKeptTables();
}

void TVEXLocalCursor::CreateTable(TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                                  TVEXConstraintDefs& ConstraintDefs) {
  CloseTable();
  ReleaseKeptTables();
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  if (data.TableExists(TableName())) DeleteTable();
  ScopeExit close([this] { CloseTable(); });
  SetTableData(data.FindOrCreateTableData(*this));
  if (FTableData == nullptr) throw EVEXException(20151, "Pointer is nil");
  FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
}

void TVEXLocalCursor::DeleteTable() {
  CloseTable();
  ReleaseKeptTables();
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  if (!data.TableExists(TableName()))
    throw EVEXException(20132, "Table '%s' not found", TableName());
  ScopeFailure close([this] { CloseTable(); });
  SetTableData(data.FindOrCreateTableData(*this));
  if (FTableData == nullptr)
    throw EVEXException(10027, "Table not found, table name = %s", TableName());
  if (Session() != nullptr && FTableData->FieldManager() != nullptr) {
    const TVEXFieldDefs& defs = FTableData->FieldManager()->FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) Session()->DeleteObject(defs.GetDef(i)->ObjectID);
  }
  const bool disk = DiskTable() != nullptr;
  CheckSingleUserWrite();
  FTableData->DeleteTable(this, false);
  if (!disk) SetTableData(nullptr);
  CloseTable();
}

void TVEXLocalCursor::EmptyTable() {
  CloseTable();
  ReleaseKeptTables();
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  if (!data.TableExists(TableName()))
    throw EVEXException(20133, "Table '%s' not found", TableName());
  ScopeExit close([this] { CloseTable(); });
  SetTableData(data.FindOrCreateTableData(*this));
  if (FTableData == nullptr)
    throw EVEXException(10073, "Table not found, table name = %s", TableName());
  CheckSingleUserWrite();
  FTableData->EmptyTable(this);
}

void TVEXLocalCursor::RenameTable(std::string_view NewTableName) {
  CloseTable();
  ReleaseKeptTables();
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  if (!data.TableExists(TableName()))
    throw EVEXException(20134, "Table '%s' not found", TableName());
  if (rtl::AnsiUpperCase(std::string(NewTableName)) != rtl::AnsiUpperCase(TableName()) &&
      data.TableExists(NewTableName))
    throw EVEXException(30451, "Table %s already exists", std::string(NewTableName));
  if (NewTableName == TableName())
    throw EVEXException(30452, "Cannot rename table '%s' into itself", TableName());
  {
    ScopeExit close([this] { CloseTable(); });
    SetTableData(data.FindOrCreateTableData(*this));
    if (FTableData == nullptr)
      throw EVEXException(10151, "Table not found, table name = %s", TableName());
    CheckSingleUserWrite();
    FTableData->RenameTable(NewTableName, this);
  }
  SetTableName(NewTableName);
}

void TVEXLocalCursor::InternalInitFieldDefs() {
  // Design note 8: the definitions held are the table's as they stand.
  const bool keep = std::exchange(FKeepFieldDefsOnce, false) && IsOpen();
  const TVEXFieldDefs& tableDefs = FTableData->FieldManager()->FieldDefs();
  if (!keep) {
    FieldDefs().Assign(tableDefs);
    FieldDefs().RecalcFieldOffsets();
  }
  if (!SettingProjection()) {
    VisibleFieldDefs().Assign(tableDefs);
    VisibleFieldDefs().RecalcFieldOffsets();
    for (int32_t i = 0; i < VisibleFieldDefs().Count(); ++i)
      VisibleFieldDefs().GetDef(i)->FieldNoReference = i;
  }
  const TVEXFieldDefs& defs = FieldDefs();
  int32_t bookmark = 0;
  if (defs.Count() > 0) {
    const TVEXFieldDef& last = *defs.GetDef(defs.Count() - 1);
    bookmark = CheckedSum(last.MemoryOffset, last.MemoryDataSize);
    SetFieldValuesOffset(defs.GetDef(0)->MemoryOffset);
  } else {
    SetFieldValuesOffset(0);
  }
  SetBookmarkOffset(bookmark);
  SetKeyOffset(bookmark);
  SetKeyBufferSize(CheckedSum(bookmark, 6));
  const int32_t size = CheckedSum(bookmark, 7);
  SetRecordSize(size);
  SetRecordBufferSize(size);
  SetCalculatedFieldsOffset(size);
  if (keep) return;
  if (FTableData->ConstraintManager() != nullptr)
    ConstraintDefs().Assign(FTableData->ConstraintManager()->ConstraintDefs());
  else
    ConstraintDefs().Clear();
}

void TVEXLocalCursor::OpenSteps(bool InitFieldDefs) {
  ScopeFailure undo([this] { CloseTable(); });
  FTableData->SetIsRepairing(IsRepairing());
  FTableData->OpenTable(*this);
  FirstPosition = true;
  LastPosition = false;
  if (FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  else
    FIndexDefs.Clear();
  BLOBStreams().clear();
  if (InitFieldDefs) InternalInitFieldDefs();
  RecordBitmap = std::make_unique<TVEXRecordBitmap>(FTableData);
  RecordBitmap->TakeSpareBuffer(FTableData->SpareBitmapBuffer());
  SetIsOpen(true);
}

void TVEXLocalCursor::OpenTableByFieldDefs(TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                                           TVEXConstraintDefs& ConstraintDefs) {
  if (IsOpen()) return;
  if (Exclusive()) ReleaseKeptTables();
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  SetTableData(data.FindTableData(*this));
  if (FTableData == nullptr) {
    if (DiskAccessOf(&data) != nullptr) {
      SetTableData(data.CreateTableData(*this));
    } else if (IsDesignMode()) {
      SetTableData(data.CreateTableData(*this));
      ScopeFailure drop([this] { CloseTable(); });
      FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
    } else {
      throw EVEXException(10028, "Table not found, table name = %s", TableName());
    }
  }
  OpenSteps(false);
}

void TVEXLocalCursor::OpenTable(TVEXTableData& aTableData) {
  auto* session = dynamic_cast<TVEXLocalSession*>(Session());
  FDatabaseData = session != nullptr && session->DatabaseData() != nullptr
                      ? session->DatabaseData()
                      : aTableData.DatabaseData();
  TVEXLockGuard lock(FDatabaseData->DatabaseLock());
  SetTableData(&aTableData);
  OpenSteps(true);
}

void TVEXLocalCursor::CloseTable() {
  FKeepFieldDefsOnce = false;
  // A batch left open (design note 6b) holds the file no longer than its
  // cursor's table.
  ReleaseBatchHold();
  if (FTableData != nullptr) {
    TVEXTableData* table = FTableData;
    TVEXLockGuard lock(table->DatabaseLock());
    ScopeExit forget([this] { SetTableData(nullptr); });
    ClearBLOBStreams(false);
    if (TVEXDiskTableData* disk = DiskTable()) ReleaseHeldTableLocks(*disk);
    FHeldTableLocks.fill(0);
    if (RecordBitmap != nullptr) RecordBitmap->LeaveBuffer(table->SpareBitmapBuffer());
    table->CloseTable(*this);
    if (IsDesignMode() && (InMemory() || Temporary()) && DiskTable() == nullptr) {
      table->DeleteTable(this, true);
    } else if (TVEXDiskTableData* disk = DiskTable()) {
      disk->FreeIfNoCursorsConnected();
    }
  }
  RecordBitmap.reset();
  FOwnedFilter.reset();
  FilterExpression = nullptr;
  FieldDefs().Clear();
  if (!SettingProjection()) VisibleFieldDefs().Clear();
  FIndexDefs.Clear();
  BLOBStreams().clear();
  ConstraintDefs().Clear();
  SetIsOpen(false);
}

bool TVEXLocalCursor::SuspendTable() noexcept {
  FKeepFieldDefsOnce = false;
  TVEXDiskTableData* disk = DiskTable();
  if (!IsOpen() || disk == nullptr || FSuspendedParking != 0 || !BLOBStreams().empty())
    return false;
  try {
    uint64_t parking = 0;
    {
      TVEXLockGuard lock(disk->DatabaseLock());
      // Another cursor keeps the table open, so its close cannot park it:
      // the cursor stays as it is, to be closed as any other, instead of
      // being closed here and then once more.
      if (disk->CursorList().size() != 1) return false;
      ScopeExit forget([this] { SetTableData(nullptr); });
      ReleaseHeldTableLocks(*disk);
      FHeldTableLocks.fill(0);
      if (RecordBitmap != nullptr) RecordBitmap->LeaveBuffer(disk->SpareBitmapBuffer());
      disk->CloseTable(*this);
      disk->FreeIfNoCursorsConnected(&parking);
    }
    FOwnedFilter.reset();
    FilterExpression = nullptr;
    SQLFilterExpression = nullptr;
    SetIsOpen(false);
    if (parking == 0) return false;
    // The view bitmap stays, emptied (ResumeTable makes it a new one's
    // equal); its buffer went to the table for the next cursor's use.
    if (RecordBitmap != nullptr) RecordBitmap->Clear();
    ViewPlan.reset();
    RangeChoice.reset();
    FSuspendedParking = parking;
    return true;
  } catch (...) {
    SetIsOpen(false);
    return false;
  }
}

bool TVEXLocalCursor::ResumeTable(bool KeepProjection) {
  const uint64_t parking = std::exchange(FSuspendedParking, 0);
  if (parking == 0 || IsOpen()) return false;
  TVEXDatabaseData& data = TakeDatabaseData();
  TVEXLockGuard lock(data.DatabaseLock());
  // As OpenTableByFieldDefs finds it: an open object of the name, else the
  // parked one (or a new one, which holds no parking).
  SetTableData(data.FindTableData(*this));
  if (FTableData == nullptr && DiskAccessOf(&data) != nullptr)
    SetTableData(data.CreateTableData(*this));
  TVEXDiskTableData* disk = DiskTable();
  if (disk == nullptr) {
    SetTableData(nullptr);
    return false;
  }
  {
    ScopeFailure undo([this] { CloseTable(); });
    FTableData->SetIsRepairing(IsRepairing());
    FTableData->OpenTable(*this);
  }
  if (disk->TakenBackParking() != parking) {
    CloseTable();
    return false;
  }
  // What OpenSteps does besides reading the definitions, which are those
  // the cursor holds (design note 7); a projection goes as a new open has
  // none, unless the caller sets the same one again at once: the fields it
  // shows are then the copies those names make of these definitions.
  FirstPosition = true;
  LastPosition = false;
  CurrentRecordID = TVEXPageItemID{-1, 0};
  IndexPositionCache = TVEXIndexPositionCache{};
  BLOBStreams().clear();
  if (!SettingProjection() && !KeepProjection) {
    VisibleFieldDefs().Assign(FieldDefs());
    VisibleFieldDefs().RecalcFieldOffsets();
    for (int32_t i = 0; i < VisibleFieldDefs().Count(); ++i)
      VisibleFieldDefs().GetDef(i)->FieldNoReference = i;
  }
  if (RecordBitmap != nullptr)
    RecordBitmap->Reuse(FTableData);
  else
    RecordBitmap = std::make_unique<TVEXRecordBitmap>(FTableData);
  RecordBitmap->TakeSpareBuffer(FTableData->SpareBitmapBuffer());
  SetIsOpen(true);
  return true;
}

void TVEXLocalCursor::LockTableData() {
  if (FTableData == nullptr) RaiseNilPointer(10260);
  FTableData->Lock();
  NoteOuterHold(FTableData->DatabaseLock());
}

void TVEXLocalCursor::UnlockTableData() {
  if (FTableData == nullptr) RaiseNilPointer(10261);
  DropOuterHold(FTableData->DatabaseLock());
  FTableData->Unlock();
}

bool TVEXLocalCursor::LockTable(TVEXLockType LockType, int32_t TryCount, int32_t Delay,
                                bool AllowXIRWAfterSIRW) {
  if (FTableData == nullptr) throw EVEXException(20221, "Pointer is nil");
  TVEXDiskTableData* disk = DiskTable();
  if (disk == nullptr) return true;
  if (!disk->LockTable(GetSessionID(), LockType, TryCount, Delay, AllowXIRWAfterSIRW)) return false;
  ++FHeldTableLocks[LockType];
  return true;
}

bool TVEXLocalCursor::UnlockTable(TVEXLockType LockType, bool IgnoreIfNoLock) {
  if (FTableData == nullptr) throw EVEXException(20222, "Pointer is nil");
  TVEXDiskTableData* disk = DiskTable();
  if (disk == nullptr) return true;
  if (!disk->UnlockTable(GetSessionID(), LockType, IgnoreIfNoLock)) return false;
  if (FHeldTableLocks[LockType] > 0) --FHeldTableLocks[LockType];
  return true;
}

bool TVEXLocalCursor::LockTableForTransaction() {
  if (FTableData == nullptr) throw EVEXException(20221, "Pointer is nil");
  if (!MultiUserDisk() || !InTransaction()) return true;
  // Design note 10: taken as an edit inside the transaction takes it.
  return DiskTable()->LockTable(GetSessionID(), ltXIRW, 1, 0, true);
}

void TVEXLocalCursor::LoadCommittedState() {
  if (FTableData != nullptr && MultiUserDisk()) DiskTable()->LoadMostUpdated(GetSessionID());
}

void TVEXLocalCursor::ReleaseHeldTableLocks(TVEXDiskTableData& Disk) {
  const bool inTransaction = InTransaction();
  for (int kind = 0; kind < kLockTypeCount; ++kind) {
    const auto type = static_cast<TVEXLockType>(kind);
    if (inTransaction && (type == ltXIRW || type == ltRW)) continue;
    // Closing never fails for a lock it cannot give back: the connection
    // still gives it up when it disconnects.
    for (int32_t n = FHeldTableLocks[kind]; n > 0; --n) {
      try {
        if (!Disk.UnlockTable(GetSessionID(), type, true)) break;
      } catch (const std::exception& e) {
        ReportReleaseFault(e);
        break;
      }
    }
  }
}

void TVEXLocalCursor::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  FTableData->RenameField(FieldName, NewFieldName);
}

// ---- records and navigation

void TVEXLocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
  const int32_t nullBytes = FieldDefs().GetNullBitmapSize();
  std::memset(RecordBuffer, 0xFF, static_cast<size_t>(nullBytes));
  const int32_t size = FieldDefs().GetMemoryRecordBufferSize();
  if (size > nullBytes)
    std::memset(RecordBuffer + nullBytes, 0, static_cast<size_t>(size - nullBytes));
  if (!Temporary() && InsertMode && Session() != nullptr && FTableData != nullptr)
    FTableData->FieldManager()->ApplyDefaultValuesToRecordBuffer(*Session(), RecordBuffer);
}

void TVEXLocalCursor::FreeRecordBuffer(uint8_t*& Buffer) {
  if (Buffer == nullptr) return;
  if (FTableData != nullptr) {
    TVEXLockGuard lock(FTableData->DatabaseLock());
    FTableData->ClearBlobsCacheInRecordBuffer(Buffer);
  }
  TVEXCursor::FreeRecordBuffer(Buffer);
}

int64_t TVEXLocalCursor::GetRecordCount() { return FTableData->GetRecordCount(*this); }

int32_t TVEXLocalCursor::GetTableState() { return FTableData->GetTableState(*this); }

TVEXGetRecordResult TVEXLocalCursor::GetRecordBuffer(TVEXGetRecordMode GetRecordMode) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  return FTableData->GetRecordBuffer(*this, GetRecordMode);
}

void TVEXLocalCursor::SetRecNo(int64_t Value) { FTableData->SetRecNo(*this, Value); }

int64_t TVEXLocalCursor::GetRecNo() { return FTableData->GetRecNo(*this); }

int32_t TVEXLocalCursor::CompareRecordsOrder(TVEXPageItemID RecordID1, TVEXPageItemID RecordID2) {
  if (IndexID() != -1) {
    TVEXLockGuard lock(FTableData->DatabaseLock());
    TVEXMemBlock position = SavePosition();
    uint8_t* current = CurrentRecordBuffer();
    TVEXMemBlock a = AllocateRecordBuffer();
    TVEXMemBlock b = AllocateRecordBuffer();
    ScopeExit restore([&]() {
      RestorePosition(position);
      SetCurrentRecordBuffer(current);
    });
    auto read = [&](TVEXMemBlock& Buffer, TVEXPageItemID ID) VEX_REQUIRES(DatabaseLockName) {
      SetCurrentRecordBuffer(static_cast<uint8_t*>(Buffer.Get()));
      FirstPosition = false;
      LastPosition = false;
      CurrentRecordID = ID;
      return FTableData->GetRecordBuffer(*this, grmCurrent) == grrOK;
    };
    if (!read(a, RecordID1)) return -1;
    if (!read(b, RecordID2)) return 1;
    const auto* def = static_cast<TVEXIndexDef*>(FIndexDefs.GetDefByObjectId(IndexID()));
    TVEXIndex* index = FTableData->IndexManager()->OpenIndex(IndexID());
    const int32_t result = index->CompareRecordBuffersByIndex(
        static_cast<uint8_t*>(a.Get()), static_cast<uint8_t*>(b.Get()),
        def != nullptr ? def->ColumnCount() : 0);
    if (result != 0) return result < 0 ? -1 : 1;
  }
  if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo < RecordID2.PageNo ? -1 : 1;
  if (RecordID1.PageItemNo != RecordID2.PageItemNo)
    return RecordID1.PageItemNo < RecordID2.PageItemNo ? -1 : 1;
  return 0;
}

void TVEXLocalCursor::InternalFirst() {
  FirstPosition = true;
  LastPosition = false;
}

void TVEXLocalCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// ---- editing

// The re-read under the locks (design note 10).
void TVEXLocalCursor::LockRecordForEdit() {
  TVEXDiskTableData& disk = *DiskTable();
  const int32_t session = GetSessionID();
  const TVEXLockType tableLock = InTransaction() ? ltXIRW : ltSIRW;
  if (!disk.LockTable(session, tableLock, kEditTableTries, kLockDelay, true)) {
    SetErrorCode(-13);
    return;
  }
  if (!disk.LockRecord(session, CurrentRecordID, kRecordTries, kLockDelay)) {
    disk.UnlockTable(session, tableLock, false);
    SetErrorCode(-12);
    return;
  }
  const TVEXPageItemID locked = CurrentRecordID;
  ScopeFailure release([&]() VEX_REQUIRES(DatabaseLockName) {
    disk.UnlockRecord(session, locked);
    disk.UnlockTable(session, tableLock, false);
  });
  const auto size = static_cast<size_t>(RecordBufferSize());
  TVEXMemBlock copy = TVEXMemBlock::GetMem(RecordBufferSize());
  std::memcpy(copy.Get(), CurrentRecordBuffer(), size);
  if (FTableData->GetRecordBuffer(*this, grmCurrent) != grrOK) {
    SetErrorCode(-6);
    std::memcpy(CurrentRecordBuffer(), copy.Get(), size);
  } else if (!FTableData->FieldManager()->CompareRecordBuffers(static_cast<uint8_t*>(copy.Get()),
                                                               CurrentRecordBuffer())) {
    SetErrorCode(-4);
    std::memcpy(CurrentRecordBuffer(), copy.Get(), size);
  }
  if (ErrorCode() != 0) {
    disk.UnlockRecord(session, locked);
    disk.UnlockTable(session, tableLock, false);
  }
}

void TVEXLocalCursor::InternalEdit() {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  SetErrorCode(0);
  if (IsTemporaryTable()) {
    SetErrorCode(-9);
    return;
  }
  if (MultiUserDisk()) {
    LockRecordForEdit();
  } else if (!WaitForSingleUserWrite(kEditTableTries, kLockDelay)) {
    SetErrorCode(-13);
  }
}

void TVEXLocalCursor::DoPost(bool ToInsert) {
  // Good for this post only, whichever way it ends.
  const bool editCopyIsStored = EditCopyIsStored();
  const bool keysAsStored = KeysAsStored();
  SetEditCopyIsStored(false);
  SetKeysAsStored(false);
  // The unique tests are left out only where the edit copy is the stored
  // record of this very row, which the post below then updates at once.
  const bool sameKeys =
      keysAsStored && editCopyIsStored && !ToInsert && !MultiUserDisk() &&
      EditRecordBuffer() != nullptr && CurrentRecordBuffer() != nullptr &&
      std::memcmp(EditRecordBuffer() + BookmarkOffset(), CurrentRecordBuffer() + BookmarkOffset(),
                  sizeof(TVEXPageItemID)) == 0;
  // A new record's unique checks may keep the leaves they read for its
  // index inserts; whatever they kept goes back when the post ends.
  std::optional<TVEXBaseIndexManager::TPostHolds> holds;
  if (ToInsert) holds.emplace(*FTableData);
  try {
    if (ToInsert) {
      // In single-user mode the counters may still be the ones this
      // session's last post saved (design note 11 of VEXDiskTableData.h).
      if (TVEXDiskTableData* disk = DiskTable())
        if (!disk->MostUpdatedHeldBy(GetSessionID())) disk->LoadMostUpdated(GetSessionID());
      if (Session() != nullptr)
        FTableData->FieldManager()->ApplyAutoincsToRecordBuffer(*Session(), CurrentRecordBuffer());
    }
    if (!IsTemporaryTable() && FTableData->ConstraintManager() != nullptr) {
      const auto check = [&] {
        FTableData->ConstraintManager()->CheckConstraints(GetSessionID(), CurrentRecordBuffer(),
                                                          EditRecordBuffer(), ToInsert,
                                                          CurrentRecordID, true, true, sameKeys);
      };
      // Under the post's lock its cached index pages need no re-read of
      // their State words (design note 17 of VEXDiskTableData.h).
      if (TVEXDiskTableData* disk = DiskTable()) {
        disk->RunPostChecks(GetSessionID(), check);
      } else {
        check();
      }
    }
  } catch (const std::exception& e) {
    SetErrorCode(-8);
    SetErrorMessage(e.what());
    return;
  }
  ClearBLOBStreams(true);
  uint8_t* record = CurrentRecordBuffer();
  if (ToInsert) {
    SetErrorCode(FTableData->InsertRecord(*this) ? 0 : -1);
    WriteRecordID(record + BookmarkOffset(), CurrentRecordID);
    record[BookmarkOffset() + 6] = 3;
    return;
  }
  CurrentRecordID = ReadRecordID(record + BookmarkOffset());
  // Read by the table's update below: every key of the record is the stored
  // one, so no index entry moves.
  SetKeysAsStored(sameKeys);
  ScopeExit keysDone([this] { SetKeysAsStored(false); });
  // The edit copy is known to be the stored record (EditCopyIsStored): in
  // single-user mode nothing else can have changed it since, so reading it
  // again could only find it equal, and the update goes on at once.
  if (editCopyIsStored && !MultiUserDisk() && EditRecordBuffer() != nullptr) {
    const TVEXPageItemID edited = ReadRecordID(EditRecordBuffer() + BookmarkOffset());
    if (edited.PageNo == CurrentRecordID.PageNo &&
        edited.PageItemNo == CurrentRecordID.PageItemNo) {
      SetErrorCode(FTableData->UpdateRecord(*this) ? 0 : -2);
      return;
    }
  }
  // Read again under the post's lock and compared with the edit's copy
  // (design note 10).
  const auto size = static_cast<size_t>(RecordBufferSize());
  TVEXMemBlock newValues = TVEXMemBlock::GetMem(RecordBufferSize());
  std::memcpy(newValues.Get(), record, size);
  ScopeFailure putBack([&] { std::memcpy(record, newValues.Get(), size); });
  const bool read = FTableData->GetRecordBuffer(*this, grmCurrent) == grrOK;
  const bool changed =
      read && EditRecordBuffer() != nullptr &&
      !FTableData->FieldManager()->CompareRecordBuffers(EditRecordBuffer(), record);
  std::memcpy(record, newValues.Get(), size);
  if (!read) {
    SetErrorCode(-6);
  } else if (changed) {
    SetErrorCode(-4);
  } else {
    SetErrorCode(FTableData->UpdateRecord(*this) ? 0 : -2);
  }
}

void TVEXLocalCursor::InternalPost(bool ToInsert) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  SetErrorCode(0);
  if (!MultiUserDisk()) {
    if (!WaitForSingleUserWrite(kPostTries, kPostPause)) {
      SetErrorCode(-13);
      return;
    }
    DoPost(ToInsert);
    NotePosted();
    return;
  }
  TVEXDiskTableData& disk = *DiskTable();
  const int32_t session = GetSessionID();
  const bool inTransaction = InTransaction();
  const TVEXLockType postLock = inTransaction ? ltXIRW : ltRW;
  bool locked = false;
  for (int32_t i = 0; i < kPostTries && !locked; ++i) {
    locked = disk.LockTable(session, postLock, 1, 0, true);
    if (!locked && i + 1 < kPostTries) PauseUnlocked(kPostPause);
  }
  if (!locked) {
    SetErrorCode(-13);
    return;
  }
  ScopeExit release([&]() VEX_REQUIRES(DatabaseLockName) {
    if (!ToInsert && ErrorCode() != -8) {
      disk.UnlockRecord(session, CurrentRecordID);
      disk.UnlockTable(session, ltSIRW, inTransaction);
    }
    if (!inTransaction) disk.UnlockTable(session, ltRW, false);
  });
  DoPost(ToInsert);
  NotePosted();
}

// The cursor stands on the row it stored, with the values it stored (design
// note 6 of VEXTableNavigation.cpp).
void TVEXLocalCursor::NotePosted() {
  if (ErrorCode() == 0) FTableData->NoteStoodRecord(*this, grrOK);
}

void TVEXLocalCursor::DoDelete() {
  if (IsTemporaryTable()) {
    SetErrorCode(-10);
    return;
  }
  uint8_t* record = CurrentRecordBuffer();
  CurrentRecordID = ReadRecordID(record + BookmarkOffset());
  // Read again under the delete's locks and compared with the record shown
  // (design note 10).
  const auto size = static_cast<size_t>(RecordBufferSize());
  TVEXMemBlock copy = TVEXMemBlock::GetMem(RecordBufferSize());
  std::memcpy(copy.Get(), record, size);
  ScopeFailure putBack([&] { std::memcpy(record, copy.Get(), size); });
  const bool read = FTableData->GetRecordBuffer(*this, grmCurrent) == grrOK;
  const bool same = read && std::memcmp(copy.Get(), record, static_cast<size_t>(RecordSize())) == 0;
  std::memcpy(record, copy.Get(), size);
  if (!read)
    SetErrorCode(-7);
  else if (!same)
    SetErrorCode(-5);
  else
    SetErrorCode(FTableData->DeleteRecord(*this) ? 0 : -3);
}

void TVEXLocalCursor::InternalDelete() {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  SetErrorCode(0);
  if (!MultiUserDisk()) {
    if (!WaitForSingleUserWrite(kDeleteTries, kDeletePause)) {
      SetErrorCode(-13);
      return;
    }
    DoDelete();
    return;
  }
  TVEXDiskTableData& disk = *DiskTable();
  const int32_t session = GetSessionID();
  const bool inTransaction = InTransaction();
  const TVEXLockType deleteLock = inTransaction ? ltXIRW : ltRW;
  bool locked = false;
  for (int32_t i = 0; i < kDeleteTries && !locked; ++i) {
    locked = disk.LockTable(session, deleteLock, 1, 0, true);
    if (!locked && i + 1 < kDeleteTries) PauseUnlocked(kDeletePause);
  }
  if (!locked) {
    SetErrorCode(-13);
    return;
  }
  const TVEXPageItemID record = ReadRecordID(CurrentRecordBuffer() + BookmarkOffset());
  if (!disk.LockRecord(session, record, kRecordTries, kLockDelay)) {
    disk.UnlockTable(session, deleteLock, false);
    SetErrorCode(-12);
    return;
  }
  ScopeExit release([&]() VEX_REQUIRES(DatabaseLockName) {
    disk.UnlockRecord(session, record);
    if (!inTransaction) disk.UnlockTable(session, ltRW, false);
  });
  DoDelete();
}

void TVEXLocalCursor::InternalCancel(bool ToInsert) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  SetErrorCode(0);
  SetEditCopyIsStored(false);
  SetKeysAsStored(false);
  TVEXDiskTableData* disk = DiskTable();
  // The locks of the edit go whatever the clearing below raises.
  ScopeExit release([&]() VEX_REQUIRES(DatabaseLockName) {
    if (disk != nullptr && SessionMultiUser() && !ToInsert) {
      disk->UnlockRecord(GetSessionID(), CurrentRecordID);
      if (!InTransaction()) disk->UnlockTable(GetSessionID(), ltSIRW, true);
    }
  });
  ClearBLOBStreams(true);
  if (disk != nullptr) disk->ClearModifiedBLOBFieldsInRecordBuffer(CurrentRecordBuffer());
  if (ToInsert) FTableData->ClearBLOBFieldsInRecordBuffer(CurrentRecordBuffer());
}

bool TVEXLocalCursor::IsRecordLocked() {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  CurrentRecordID = ReadRecordID(CurrentRecordBuffer() + BookmarkOffset());
  if (!MultiUserDisk()) return false;
  return DiskTable()->IsRecordLocked(GetSessionID(), CurrentRecordID);
}

bool TVEXLocalCursor::CheckConstraints(bool ToInsert) {
  if (FTableData->ConstraintManager() == nullptr) return true;
  return FTableData->ConstraintManager()->CheckConstraints(GetSessionID(), CurrentRecordBuffer(),
                                                           EditRecordBuffer(), ToInsert,
                                                           CurrentRecordID, false, true);
}

int64_t TVEXLocalCursor::LastAutoincValue(int32_t FieldNo) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  return FTableData->LastAutoincValue(FieldNo, *Session());
}

void TVEXLocalCursor::BeginBatchUpdate() {
  if (!InTransaction()) SetInBatchUpdate(true);
}

void TVEXLocalCursor::EndBatchUpdate() {
  if (InTransaction() || !InBatchUpdate()) {
    ReleaseBatchHold();
    return;
  }
  ScopeExit done([this] { SetInBatchUpdate(false); });
  if (DiskTable() != nullptr) {
    TVEXLockGuard lock(FTableData->DatabaseLock());
    FTableData->ApplyChanges(GetSessionID(), InTransaction());
  }
  // Design note 6b: a failed apply keeps the hold for the cancel that drops
  // what is left.
  ReleaseBatchHold();
}

void TVEXLocalCursor::CancelBatchUpdate() {
  ScopeExit release([this]() noexcept { ReleaseBatchHold(); });
  if (InTransaction() || !InBatchUpdate()) return;
  ScopeExit done([this] { SetInBatchUpdate(false); });
  if (TVEXDiskTableData* disk = DiskTable()) {
    TVEXLockGuard lock(FTableData->DatabaseLock());
    // On a single-user file the one change set may be another connection's
    // transaction's: a batch refused at its first write changed nothing (the
    // statement holds the database from its first write to its end), and
    // those changes are not its to drop, as a rollback would not drop them.
    auto* data = dynamic_cast<TVEXDiskDatabaseData*>(disk->DatabaseData());
    if (data != nullptr && Session() != nullptr && !data->SingleUserOwnsChanges(*Session())) return;
    FTableData->CancelChanges(GetSessionID(), InTransaction());
  }
}

// ---- indexes

TVEXIndexDefs& TVEXLocalCursor::GetIndexDefs() {
  if (FTableData != nullptr && FTableData->IndexManager() != nullptr)
    FIndexDefs.Assign(FTableData->IndexManager()->IndexDefs());
  return FIndexDefs;
}

void TVEXLocalCursor::AddIndex(TVEXIndexDef& IndexDef) {
  if (FIndexDefs.GetDefByName(IndexDef.Name.str()) != nullptr)
    throw EVEXException(20022, "Cannot create index '%s'. Index already exists",
                        std::string(IndexDef.Name.str()));
  TVEXLockGuard lock(FTableData->DatabaseLock());
  CheckSingleUserWrite();
  FTableData->AddIndex(IndexDef, *this);
  RefreshIndexAndConstraintDefs();
}

void TVEXLocalCursor::DeleteIndex(std::string_view Name) {
  TVEXMetaObjectDef* def = FIndexDefs.GetDefByName(Name);
  if (def == nullptr)
    throw EVEXException(20021, "Cannot delete index '%s'. Index not found", std::string(Name));
  TVEXLockGuard lock(FTableData->DatabaseLock());
  CheckSingleUserWrite();
  FTableData->DeleteIndex(def->ObjectID, this);
  RefreshIndexAndConstraintDefs();
}

void TVEXLocalCursor::DeleteAllIndexes() {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  CheckSingleUserWrite();
  FTableData->DeleteAllIndexes(this);
  RefreshIndexAndConstraintDefs();
}

void TVEXLocalCursor::TranslateAliases(const rtl::TStringList& FieldNamesList) const {
  // The caller's list is rewritten in place: its projected aliases become
  // the names of the table fields behind them.
  auto& names = const_cast<rtl::TStringList&>(FieldNamesList);
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::string name = names.Strings(i);
    if (FieldDefs().GetDefByName(name) != nullptr) continue;
    const TVEXFieldDef* visible = VisibleFieldDefs().GetFieldDefByName(name);
    if (visible == nullptr) continue;
    const TVEXFieldDef* field = FieldDefs().GetDef(visible->FieldNoReference);
    names.SetStrings(i, std::string(field->Name.str()));
  }
}

std::string TVEXLocalCursor::FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                               const rtl::TStringList& AscDescList,
                                               const rtl::TStringList& CaseSensitivityList,
                                               bool& IsCreated) {
  TranslateAliases(FieldNamesList);
  std::string name = FTableData->FindOrCreateIndex(*this, FieldNamesList, AscDescList,
                                                   CaseSensitivityList, IsCreated);
  GetIndexDefs();
  return name;
}

bool TVEXLocalCursor::IndexExists(const rtl::TStringList& FieldNamesList,
                                  const rtl::TStringList& AscDescList,
                                  const rtl::TStringList& CaseSensitivityList) {
  TranslateAliases(FieldNamesList);
  return FTableData->IndexExists(*this, FieldNamesList, AscDescList, CaseSensitivityList);
}

// ---- view and search

void TVEXLocalCursor::ApplyDistinct(const rtl::TStringList& FieldNamesList,
                                    const rtl::TStringList& AscDescList,
                                    const rtl::TStringList& CaseSensitivityList) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  bool created = false;
  SetIndexName(FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, created));
  DistinctFieldCount = FieldNamesList.Count();
  DisableRecordBitmap();
}

void TVEXLocalCursor::ActivateFilters(std::string_view FilterText, bool CaseInsensitive,
                                      bool PartialKey) {
  auto expression = std::make_unique<TVEXExpression>();
  expression->ParseForFilter(this, rtl::Utf8ToUtf16(FilterText), CaseInsensitive, PartialKey);
  FOwnedFilter = std::move(expression);
  FilterExpression = FOwnedFilter.get();
  DisableRecordBitmap();
}

void TVEXLocalCursor::DeactivateFilters() {
  FilterExpression = nullptr;
  FOwnedFilter.reset();
  DisableRecordBitmap();
}

bool TVEXLocalCursor::Locate(std::string_view KeyFields, const rtl::Variant& KeyValues,
                             bool CaseInsensitive, bool PartialKey) {
  TVEXExpression expression;
  expression.ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return FTableData->Locate(*this, &expression);
}

bool TVEXLocalCursor::FindKey(TVEXSearchCondition SearchCondition) {
  return FTableData->FindKey(*this, SearchCondition);
}

bool TVEXLocalCursor::IsAnyRecordMatchCondition(std::string_view FieldName,
                                                TVEXDataOperator Operator, TVEXVariant& Value) {
  TVEXExpression expression;
  expression.ParseForIsAnyRecordMatchCondition(this, FieldName, Operator, Value);
  return FTableData->Locate(*this, &expression);
}

// ---- field copy

void TVEXLocalCursor::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                     TVEXCursor& DestCursor) {
  const TVEXFieldDefs& srcDefs = DirectAccess ? FieldDefs() : VisibleFieldDefs();
  if (SrcFieldNo < 0 || SrcFieldNo >= srcDefs.Count())
    throw EVEXException(10501, "Invalid field number - FieldNo = %d, FieldCount = %d", SrcFieldNo,
                        srcDefs.Count());
  const TVEXFieldDefs& destDefs = DestCursor.VisibleFieldDefs();
  if (DestFieldNo < 0 || DestFieldNo >= destDefs.Count())
    throw EVEXException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d", DestFieldNo,
                        destDefs.Count());
  const TVEXFieldDef& destVisible = *destDefs.GetDef(DestFieldNo);
  const int32_t destTableNo = destVisible.FieldNoReference;
  const TVEXFieldDef& dest = *DestCursor.FieldDefs().GetDef(destTableNo);
  const int32_t srcTableNo =
      DirectAccess ? SrcFieldNo : srcDefs.GetDef(SrcFieldNo)->FieldNoReference;
  const TVEXFieldDef& src = *FieldDefs().GetDef(srcTableNo);
  const uint8_t* from = CurrentRecordBuffer();
  uint8_t* to = DestCursor.CurrentRecordBuffer();
  if (NullBit(from, srcTableNo)) {
    SetNullBit(to, destTableNo, true);
    return;
  }
  if (src.BaseFieldType == dest.BaseFieldType && !IsBLOBBaseFieldType(src.BaseFieldType) &&
      src.MemoryDataSize == dest.MemoryDataSize) {
    SetNullBit(to, destTableNo, false);
    std::memcpy(to + dest.MemoryOffset, from + src.MemoryOffset,
                static_cast<size_t>(src.MemoryDataSize));
    return;
  }
  if (IsBLOBBaseFieldType(src.BaseFieldType)) {
    // Design note 9 of VEXLocalCursor.h.
    auto* destLocal = dynamic_cast<TVEXLocalCursor*>(&DestCursor);
    if (destLocal == nullptr || destLocal->TableData() == nullptr)
      throw EVEXException(10502, "Invalid field number - FieldNo = %d, FieldCount = %d",
                          DestFieldNo, destDefs.Count());
    TVEXLockGuard lock(FTableData->DatabaseLock());
    // Where both tables can, the value goes from the source's storage to the
    // destination's piece by piece, without a block of its whole size
    // between them (a large value on disk into a query's result: design note
    // 8 of VEXDiskBlobManager.h); the bytes and the descriptor are those of
    // the road below.
    if (fastpath::PiecewiseBlobCopy.Take()) {
      if (std::unique_ptr<TVEXBlobPieceSink> sink =
              destLocal->TableData()->DirectBlobSink(DestCursor, DestFieldNo, to)) {
        if (FTableData->ReadDirectBlobPieces(*this, srcTableNo, CurrentRecordBuffer(), *sink)) {
          sink->Finish();
          return;
        }
      }
    }
    TVEXPartialTemporaryBLOBDescriptor descriptor{};
    uint8_t* data = nullptr;
    FTableData->GetDirectBlobData(*this, srcTableNo, CurrentRecordBuffer(), descriptor, data);
    ScopeExit free([&]() VEX_REQUIRES(DatabaseLockName) {
      FTableData->FreeDirectBlobData(*this, srcTableNo, CurrentRecordBuffer(), descriptor, data);
    });
    destLocal->TableData()->SetDirectBlobData(DestCursor, DestFieldNo, to, descriptor, data);
    return;
  }
  TVEXVariant value;
  GetFieldValue(value, SrcFieldNo, DirectAccess);
  DestCursor.SetFieldValue(value, DestFieldNo, false, to);
}

// ---- copies into a private temporary table

bool TVEXLocalCursor::CanAppendRecords() const {
  if (FTableData == nullptr || !IsTemporaryTable()) return false;
  const TVEXFieldDefs& defs = FieldDefs();
  const TVEXFieldDefs& visible = VisibleFieldDefs();
  if (visible.Count() != defs.Count()) return false;
  for (int32_t d = 0; d < defs.Count(); ++d) {
    const TVEXFieldDef& dest = *defs.GetDef(d);
    // Field d must be visible field d, as CopyFieldValue numbers it.
    if (visible.GetDef(d)->FieldNoReference != d ||
        IsAutoIncAdvancedFieldType(dest.AdvancedFieldType) ||
        IsBLOBBaseFieldType(dest.BaseFieldType))
      return false;
  }
  return true;
}

bool TVEXLocalCursor::CanAppendViewRecords(const TVEXLocalCursor& Source,
                                           const std::vector<int32_t>& SourceFieldNos) const {
  if (Source.FTableData == nullptr || !CanAppendRecords()) return false;
  const TVEXFieldDefs& sourceDefs = Source.FieldDefs();
  if (static_cast<int32_t>(SourceFieldNos.size()) != FieldDefs().Count()) return false;
  for (const int32_t from : SourceFieldNos)
    if (from < 0 || from >= sourceDefs.Count() ||
        IsBLOBBaseFieldType(sourceDefs.GetDef(from)->BaseFieldType))
      return false;
  return true;
}

int64_t TVEXLocalCursor::DeleteViewRecords() {
  TVEXDiskTableData* disk = DiskTable();
  if (disk == nullptr || IsTemporaryTable() || SessionMultiUser()) return -1;
  TVEXLockGuard lock(FTableData->DatabaseLock());
  if (ViewBitmap() == nullptr) return -1;
  // Once for all rows: the row path asks before each, and nothing can take
  // the right away while the database lock is held.
  if (!WaitForSingleUserWrite(kDeleteTries, kDeletePause)) return -1;
  SetErrorCode(0);
  int32_t error = 0;
  const int64_t deleted = disk->DeleteViewRecords(*this, error);
  SetErrorCode(error);
  CheckEngineError(error, ErrorMessage());
  return deleted;
}

int32_t TVEXLocalCursor::ReadNextViewRecords(uint8_t* const* Buffers, TVEXPageItemID* RecordIDs,
                                             int32_t Count) {
  if (FTableData == nullptr) RaiseNilPointer(10015);
  return FTableData->ReadNextViewRecords(*this, Buffers, RecordIDs, Count);
}

bool TVEXLocalCursor::CanUpdateRecordsInPlace() const {
  if (FTableData == nullptr || DiskTable() == nullptr || SessionMultiUser() || IsTemporaryTable())
    return false;
  // By type alone: a damaged BLOB definition is for the post to report, as
  // on the dataset's road.
  const TVEXFieldDefs& defs = FieldDefs();
  for (int32_t d = 0; d < defs.Count(); ++d)
    if (IsBLOBBaseFieldType(defs.GetDef(d)->BaseFieldType)) return false;
  return true;
}

bool TVEXLocalCursor::AnyIndexHasField(const std::vector<int32_t>& FieldNos) const {
  if (FTableData == nullptr) return true;
  TVEXLockGuard lock(FTableData->DatabaseLock());
  if (FTableData->IndexManager() == nullptr) return false;
  const TVEXFieldDefs& fields = FieldDefs();
  const TVEXIndexDefs& indexes = FTableData->IndexManager()->IndexDefs();
  for (int32_t fieldNo : FieldNos) {
    if (fieldNo < 0 || fieldNo >= fields.Count()) return true;
    const std::string name = rtl::AnsiLowerCase(fields.GetDef(fieldNo)->Name.str());
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TVEXIndexDef* def = indexes.GetIndexDef(i);
      for (int32_t c = 0; c < def->ColumnCount(); ++c)
        if (rtl::AnsiLowerCase(def->GetIndexColumn(c)->FieldName) == name) return true;
    }
  }
  return false;
}

// The lock is taken here and given back by EndWriteRun, which the analysis
// cannot pair across the two calls.
void TVEXLocalCursor::BeginWriteRun() VEX_NO_THREAD_SAFETY_ANALYSIS {
  if (FTableData == nullptr) RaiseNilPointer(10015);
  if (FWriteRunLock != nullptr) return;
  FWriteRunLock = &FTableData->DatabaseLock();
  FWriteRunLock->Lock();
  NoteOuterHold(*FWriteRunLock);
  FWriteRunChecked = false;
}

// Taken by one write check and given back by the batch's end, which the
// analysis cannot pair.
void TVEXLocalCursor::HoldForBatch() VEX_NO_THREAD_SAFETY_ANALYSIS {
  FBatchLock = &FTableData->DatabaseLock();
  FBatchLock->Lock();
  NoteOuterHold(*FBatchLock);
}

void TVEXLocalCursor::ReleaseBatchHold() noexcept VEX_NO_THREAD_SAFETY_ANALYSIS {
  if (FBatchLock == nullptr) return;
  TVEXLock* held = std::exchange(FBatchLock, nullptr);
  DropOuterHold(*held);
  held->Unlock();
}

void TVEXLocalCursor::EndWriteRun() noexcept VEX_NO_THREAD_SAFETY_ANALYSIS {
  if (FWriteRunLock == nullptr) return;
  TVEXLock* held = FWriteRunLock;
  FWriteRunLock = nullptr;
  FWriteRunChecked = false;
  DropOuterHold(*held);
  held->Unlock();
}

void TVEXLocalCursor::ReadRecordsForUpdate(const TVEXPageItemID* RecordIDs, uint8_t* const* Buffers,
                                           int32_t Count) {
  if (Count <= 0) return;
  if (FTableData == nullptr || FTableData->RecordManager() == nullptr) RaiseNilPointer(10015);
  TVEXLockGuard lock(FTableData->DatabaseLock());
  TVEXGetRecordResult stopped = grrOK;
  if (FTableData->RecordManager()->GetRecordBuffers(GetSessionID(), RecordIDs, Buffers, Count,
                                                    stopped) < Count)
    throw EVEXException(10026, "Cannot retrieve record");
  for (int32_t i = 0; i < Count; ++i) {
    WriteRecordID(Buffers[i] + BookmarkOffset(), RecordIDs[i]);
    Buffers[i][BookmarkOffset() + 6] = 0;
  }
}

// The design note below holds for a record made row by row as well.
void TVEXLocalCursor::AppendRecord(uint8_t* Record) {
  SetCurrentRecordBuffer(Record);
  TVEXLockGuard lock(FTableData->DatabaseLock());
  if (!FTableData->InsertRecord(*this)) throw EVEXEngineError(-1, "");
}

// Design note: a result table is a private temporary table of the session,
// so a post of each row through its dataset only adds the record: it has no
// default values, constraints, autoincrements, BLOB streams, locks or
// single-user waits to apply, and nobody else reads it while it fills. The
// rows are therefore read from the source's view straight into record
// buffers and handed to the table as they are; the fields whose bytes agree
// are copied as bytes, the rest as CopyFieldValue converts them, so each
// record holds what the dataset's post stored. A record starts as a copy of
// one record initialised once (a temporary table's initialisation sets null
// bits and zeroes, the same for every record), and the records of a batch go
// to the table together (TVEXTemporaryTableData::AppendRecords), in the order
// read, as the same inserts one after the other; a conversion that raises
// stops the statement before its batch is stored, where row by row the rows
// before it in the batch had been stored, in a result the failed statement
// never shows.
int64_t TVEXLocalCursor::AppendViewRecords(TVEXLocalCursor& Source,
                                           const std::vector<int32_t>& SourceFieldNos) {
  // The null bits as byte and mask, worked out once for all rows.
  struct TByteCopy {
    int32_t FromByte, ToByte, FromOffset, ToOffset, Size;
    uint8_t FromMask, ToMask;
  };
  auto* const temporary = dynamic_cast<TVEXTemporaryTableData*>(FTableData);
  if (temporary == nullptr) RaiseNilPointer(10015);
  std::vector<TByteCopy> bytes;
  std::vector<std::pair<int32_t, int32_t>> converted;
  for (int32_t d = 0; d < FieldDefs().Count(); ++d) {
    const TVEXFieldDef& dest = *FieldDefs().GetDef(d);
    const int32_t from = SourceFieldNos[static_cast<size_t>(d)];
    const TVEXFieldDef& src = *Source.FieldDefs().GetDef(from);
    if (src.BaseFieldType == dest.BaseFieldType && src.MemoryDataSize == dest.MemoryDataSize)
      bytes.push_back({from / 8, d / 8, src.MemoryOffset, dest.MemoryOffset, src.MemoryDataSize,
                       static_cast<uint8_t>(1u << (from % 8)),
                       static_cast<uint8_t>(1u << (d % 8))});
    else
      converted.emplace_back(from, d);
  }
  // The source's records come in batches of up to about 256 KiB, each batch
  // in one read of its table; they are stored with that table's lock
  // released. The first batches are small and each next one four times the
  // last, so a view of a row or a few (a prepared look-up's) does not make
  // and free the buffers of a whole batch, and a large one still takes only
  // a few reads more.
  const int32_t sourceSize = std::max(Source.RecordBufferSize(), 1);
  const int32_t maxBatch = std::clamp(kAppendBatchBytes / sourceSize, 1, kAppendBatchRecords);
  int32_t batch = std::min(kAppendFirstBatchRecords, maxBatch);
  std::vector<TVEXMemBlock> sourceRecords;
  std::vector<uint8_t*> sourceBuffers;
  const int32_t stride = RecordBufferSize();
  TVEXMemBlock records;
  const auto allocateBuffers = [&] {
    while (static_cast<int32_t>(sourceBuffers.size()) < batch) {
      sourceRecords.push_back(Source.AllocateRecordBuffer());
      sourceBuffers.push_back(sourceRecords.back().As<uint8_t>());
    }
    records = TVEXMemBlock::AllocMem(int64_t{batch} * stride);
  };
  allocateBuffers();
  TVEXMemBlock initial = AllocateRecordBuffer();
  InternalInitRecord(initial.As<uint8_t>(), true);
  uint8_t* const sourceWas = Source.CurrentRecordBuffer();
  uint8_t* const destWas = CurrentRecordBuffer();
  ScopeExit restore([&]() noexcept {
    Source.SetCurrentRecordBuffer(sourceWas);
    SetCurrentRecordBuffer(destWas);
  });
  int64_t appended = 0;
  Source.InternalFirst();
  // Design note 11: the view read a batch at a time by one scan each, where
  // its walk serves; -1 from the first batch leaves it to the steps.
  bool walk = fastpath::AppendsByViewWalk.On();
  std::vector<TVEXPageItemID> ids;
  for (int32_t read = batch; read == batch;) {
    if (appended > 0 && batch < maxBatch) {
      batch = std::min(batch * 4, maxBatch);
      allocateBuffers();
    }
    read = -1;
    if (walk) {
      ids.resize(static_cast<size_t>(batch));
      read = Source.ReadNextViewRecords(sourceBuffers.data(), ids.data(), batch);
      if (read < 0 && appended > 0) throw EVEXException(10026, "Cannot retrieve record");
      walk = read >= 0 && fastpath::AppendsByViewWalk.Take();
    }
    if (read < 0) {
      TVEXLockGuard lock(Source.FTableData->DatabaseLock());
      read = Source.FTableData->ReadNextRecords(Source, sourceBuffers.data(), batch);
    }
    uint8_t* const first = records.As<uint8_t>();
    for (int32_t r = 0; r < read; ++r) {
      uint8_t* const from = sourceBuffers[static_cast<size_t>(r)];
      uint8_t* const to = first + int64_t{r} * stride;
      std::memcpy(to, initial.Get(), static_cast<size_t>(stride));
      for (const TByteCopy& copy : bytes) {
        if ((from[copy.FromByte] & copy.FromMask) != 0) continue;
        to[copy.ToByte] &= static_cast<uint8_t>(~copy.ToMask);
        CopyFieldBytes(to + copy.ToOffset, from + copy.FromOffset, copy.Size);
      }
      if (converted.empty()) continue;
      Source.SetCurrentRecordBuffer(from);
      SetCurrentRecordBuffer(to);
      for (const auto& [fromNo, toNo] : converted) Source.CopyFieldValue(fromNo, true, toNo, *this);
    }
    if (read == 0) break;
    // Where the row-by-row copy left the source: on the last record read.
    Source.SetCurrentRecordBuffer(sourceBuffers[static_cast<size_t>(read - 1)]);
    TVEXLockGuard lock(FTableData->DatabaseLock());
    const int32_t added = temporary->AppendRecords(*this, first, stride, read);
    appended += added;
    if (added < read) throw EVEXEngineError(-1, "");
  }
  return appended;
}

bool TVEXLocalCursor::EmptyOpenTemporaryTable() {
  if (FTableData == nullptr || !IsTemporaryTable()) return false;
  TVEXLockGuard lock(FTableData->DatabaseLock());
  FTableData->EmptyTable(this);
  return true;
}

// ---- BLOB streams

TVEXStream* TVEXLocalCursor::InternalCreateBlobStream(bool ToInsert, bool ToEdit, int32_t FieldNo,
                                                      TVEXBLOBOpenMode OpenMode,
                                                      bool CanDoGetRecordBuffer) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  auto create = [&]() VEX_REQUIRES(DatabaseLockName) -> TVEXStream* {
    const int32_t count = VisibleFieldDefs().Count();
    if (FieldNo < 0 || FieldNo >= count)
      throw EVEXException(10110, "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                          count);
    const int32_t tableNo = VisibleFieldDefs().GetDef(FieldNo)->FieldNoReference;
    if (OpenMode != bomRead) {
      for (const std::unique_ptr<TVEXStream>& open : BLOBStreams()) {
        if (open == nullptr) RaiseNilPointer(10114);
        const auto& local = static_cast<const TVEXLocalBLOBStream&>(*open);
        if (local.FieldNo() == tableNo && local.Writable())
          throw EVEXException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                              tableNo, std::string(FieldDefs().GetDef(tableNo)->Name.str()));
      }
    }
    std::unique_ptr<TVEXStream> stream =
        FTableData->InternalCreateBlobStream(*this, ToInsert, tableNo, OpenMode);
    if (stream == nullptr) return nullptr;
    // Without the factory installed the engine hands out its bare stream;
    // the list holds only local streams, so wrap it.
    if (dynamic_cast<TVEXLocalBLOBStream*>(stream.get()) == nullptr)
      stream = std::make_unique<TVEXLocalBLOBStream>(std::move(stream), *this, OpenMode, tableNo);
    BLOBStreams().push_back(std::move(stream));
    return BLOBStreams().back().get();
  };
  if (!(FDatabaseData != nullptr && FDatabaseData->MultiUser() && DiskTable() != nullptr))
    return create();
  if (!LockTable(ltS, kPostTries, static_cast<int32_t>(kPostPause), true)) return nullptr;
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockTable(ltS, false); });
  if (!ToInsert && !ToEdit && CanDoGetRecordBuffer && BLOBStreams().empty()) {
    TVEXMemBlock position = SavePosition();
    ScopeExit restore([&] { RestorePosition(position); });
    FirstPosition = false;
    LastPosition = false;
    if (FTableData->GetRecordBuffer(*this, grmCurrent) != grrOK) return nullptr;
  }
  return create();
}

bool TVEXLocalCursor::BindBLOBField(int32_t FieldNo, const uint8_t* Data, int64_t Count) {
  if (FTableData == nullptr || CurrentRecordBuffer() == nullptr) return false;
  TVEXLockGuard lock(FTableData->DatabaseLock());
  if (FDatabaseData != nullptr && FDatabaseData->MultiUser() && DiskTable() != nullptr)
    return false;
  if (FieldNo < 0 || FieldNo >= VisibleFieldDefs().Count()) return false;
  const int32_t tableNo = VisibleFieldDefs().GetDef(FieldNo)->FieldNoReference;
  for (const std::unique_ptr<TVEXStream>& open : BLOBStreams()) {
    const auto* local = dynamic_cast<const TVEXLocalBLOBStream*>(open.get());
    if (local == nullptr || (local->FieldNo() == tableNo && local->Writable())) return false;
  }
  return FTableData->BindBLOBField(*this, tableNo, Data, Count);
}

void TVEXLocalCursor::CloseBLOBStreamAt(size_t Index) {
  std::unique_ptr<TVEXStream> owned = std::move(BLOBStreams()[Index]);
  BLOBStreams().erase(BLOBStreams().begin() + static_cast<std::ptrdiff_t>(Index));
  auto& stream = static_cast<TVEXLocalBLOBStream&>(*owned);
  // The user stream is told when the stream is freed, also when storing its
  // data into the record buffer fails.
  if (stream.Writable()) FTableData->WriteBLOBFieldToRecordBuffer(*this, stream.FieldNo(), stream);
  if (!stream.Modified() && DiskTable() != nullptr)
    FTableData->ClearBLOBFieldInRecordBuffer(CurrentRecordBuffer(), stream.FieldNo());
}

void TVEXLocalCursor::InternalCloseBLOB(int32_t FieldNo) {
  TVEXLockGuard lock(FTableData->DatabaseLock());
  const int32_t count = VisibleFieldDefs().Count();
  if (FieldNo < 0 || FieldNo >= count)
    throw EVEXException(10118, "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                        count);
  const int32_t tableNo = VisibleFieldDefs().GetDef(FieldNo)->FieldNoReference;
  size_t i = 0;
  while (i < BLOBStreams().size()) {
    if (BLOBStreams()[i] == nullptr) RaiseNilPointer(10120);
    if (static_cast<TVEXLocalBLOBStream&>(*BLOBStreams()[i]).FieldNo() == tableNo)
      CloseBLOBStreamAt(i);
    else
      ++i;
  }
}

void TVEXLocalCursor::ClearBLOBStreams(bool WriteOnly) {
  if (FTableData == nullptr) {
    BLOBStreams().clear();
    return;
  }
  // The list is this cursor's own (one thread at a time): with none open, as
  // in every post to a table without BLOBs, there is nothing to take the
  // lock for.
  if (BLOBStreams().empty()) return;
  TVEXLockGuard lock(FTableData->DatabaseLock());
  // Each concerned stream is closed here directly: its user stream, if any,
  // is detached first, so nothing depends on a destructor elsewhere taking
  // the stream off the list.
  size_t i = 0;
  while (i < BLOBStreams().size()) {
    if (BLOBStreams()[i] == nullptr) RaiseNilPointer(10121);
    if (!WriteOnly || static_cast<TVEXLocalBLOBStream&>(*BLOBStreams()[i]).Writable())
      CloseBLOBStreamAt(i);
    else
      ++i;
  }
}

}  // namespace vex
