// The disk table data's record changes (VEXDiskTableData.h): inserts,
// updates and deletes of single records in the table as the session's work
// table (design note 9 of VEXDiskTableData.h), a post's checks in that frame
// (design note 17 of VEXDiskTableData.h), the change sets' apply, cancel and
// rollback, and the saving of the most-updated data after a change, at once
// or deferred for a batch or a transaction (design notes 10 and 13 of
// VEXDiskTableData.h). Its lock: as VEXDiskTableData.cpp says.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXDiskTableData.h"

namespace vex {

// ---------------------------------------------------------------------------
// Saving the most-updated data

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
  // note 13 of VEXDiskTableData.h), whatever a failed change left in memory
  // since.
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
  // Design note 13 of VEXDiskTableData.h: what the save would write, and
  // what it would leave.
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

// ---------------------------------------------------------------------------
// Change sets

void TVEXDiskTableData::ApplyChanges(int32_t SessionID, bool InTransaction) {
  NoteChange();
  // A transaction's pending save waits for its commit (design note 13 of
  // VEXDiskTableData.h).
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
// (design note 9 of VEXDiskTableData.h); nothing happens without a cache
// manager (single user).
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

// Before a change of Cursor's record by its session: another session's
// pending save written first; in multi-user mode the most-updated data read
// again (the counters in memory date from this connection's last read, and
// other connections may have committed since: counted on from there, the
// record count and table state saved after the change would drop their
// records), an inserted record's autoincrement values kept, and the
// temporary indexes brought up to date. Then, while it lives, the table is
// the session's work table (design note 9 of VEXDiskTableData.h).
class TVEXDiskTableData::TRecordChange {
 public:
  // Inserted: the record an insert adds, else nullptr.
  TRecordChange(TVEXDiskTableData& Table, TVEXCursor& Cursor, const uint8_t* Inserted)
      VEX_REQUIRES(DatabaseLockName)
      : Session(Start(Table, Cursor, Inserted)),
        FWork(Table.MultiUser() ? &Table.DiskPages().TablePagesCacheManager() : nullptr, Session,
              Table.FTableID) {}

  const int32_t Session;

 private:
  static int32_t Start(TVEXDiskTableData& Table, TVEXCursor& Cursor, const uint8_t* Inserted)
      VEX_REQUIRES(DatabaseLockName) {
    const int32_t session = Cursor.GetSessionID();
    Table.BeforeRecordChange(Cursor, session);
    if (Table.MultiUser()) {
      Table.LoadMostUpdated(session);
      // The load brings back the autoincrement counters as committed, before
      // the inserted record took its values from them: raised to the
      // record's values again, the next insert does not hand the same values
      // out twice.
      if (Inserted != nullptr) Table.FFieldManager->KeepAutoincsOfRecordBuffer(Inserted);
      Table.SynchronizeTemporaryIndexes(Cursor);
    }
    return session;
  }

  const WorkWithTable FWork;
};

void TVEXDiskTableData::RunPostChecks(int32_t SessionID, const std::function<void()>& Check) {
  // Design note 17 of VEXDiskTableData.h.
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
  const TRecordChange change(*this, Cursor, record);
  const int32_t session = change.Session;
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
  const TRecordChange change(*this, Cursor, nullptr);
  const int32_t session = change.Session;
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
  const TRecordChange change(*this, Cursor, nullptr);
  const int32_t session = change.Session;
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

}  // namespace vex
