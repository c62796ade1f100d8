// The disk table data's locks and lock periods (VEXDiskTableData.h): the
// table's and records' locks, the loading of the most-updated counters (once
// per lock period where it may, design notes 11, 15 and 16 of
// VEXDiskTableData.h), the read frame every read runs in (design note 4 of
// VEXDiskTableData.h) with the reads themselves, the scan's
// read-ahead (design note 18 of VEXDiskTableData.h) and the reads without
// the lock (design note 19 of VEXDiskTableData.h). Its lock: as
// VEXDiskTableData.cpp says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskDatabaseData.h"
#include "storage/disk/VEXDiskTableData.h"
#include "storage/disk/VEXDiskTableDataInternal.h"

namespace vex {

namespace {

constexpr const char* sTableIsLocked = "Table is locked";

}  // namespace

// ---------------------------------------------------------------------------
// Loading the most-updated data

void TVEXDiskTableData::LoadMostUpdated(int32_t SessionID) {
  if (!FTableMostUpdatedFile) throw EVEXException(20176, "Pointer is nil");
  // The session's own batch has the newest data in memory: the file in its
  // change set would give back the same once saved (design note 10 of
  // VEXDiskTableData.h). A transaction's gives back the bytes of its last
  // save (design note 13 of VEXDiskTableData.h), unless a journal of this
  // connection's may be hot: the bytes then go into the change set and the
  // load below looks for it, as it would have.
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
    // rules out a journal that concerns the table (design note 1 of
    // VEXDiskPageManager.h): its read stands for the period's comparison of
    // the commit counter, and the file status is spared.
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
    // Design note 15 of VEXDiskTableData.h: the file's pages verified in
    // the cache epoch are taken without their State word while this load's
    // header read found no commit of another connection.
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
  // Design note 11 of VEXDiskTableData.h.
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
  // Design note 16 of VEXDiskTableData.h: the session's own load or save
  // of this period left what is in memory.
  return MostUpdatedLeftBy(SessionID) && fastpath::OwnSavesKeptInPeriod.Take();
}

void TVEXDiskTableData::InitMostUpdated(int32_t SessionID) {
  FTableMostUpdatedFile->InitFileHeader(SessionID);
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

// A look-up's pages noted under the state of the table the session worked
// with around it (the outer table of a join or of a correlated EXISTS) were
// taken as current in a later period of that table whose state had not
// moved, though another connection had committed to this one since: the
// look-ups met an image of the index from before that commit. As this
// table's work they are checked by this table's state where the session has
// it loaded under its lock, and by their State words where not.
void TVEXDiskTableData::BeginLookUpWork(int32_t SessionID) {
  if (MultiUser()) DiskPages().TablePagesCacheManager().BeginWorkWithTable(SessionID, FTableID);
}

void TVEXDiskTableData::EndLookUpWork(int32_t SessionID) {
  if (MultiUser()) DiskPages().TablePagesCacheManager().EndWorkWithTable(SessionID, FTableID);
}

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

// Design note 19 of VEXDiskTableData.h.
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
  const bool forward = GetRecordMode == grmNext;
  const bool scanStep =
      (forward || GetRecordMode == grmPrior) && MultiUser() && fastpath::ScanReadAhead.On();
  if (scanStep && TakeReadAhead(Cursor, forward) && fastpath::ScanReadAhead.Take()) return grrOK;
  const bool follows = scanStep && StepFollowsScan(Cursor, forward);
  TVEXGetRecordResult result = grrError;
  if (GetRecordMode == grmCurrent) {
    const auto current = [&]() VEX_REQUIRES(DatabaseLockName) {
      result = TVEXTableData::GetRecordBuffer(Cursor, grmCurrent);
    };
    if (ReadWithoutLock(Cursor, current)) return result;
  }
  if (!ReadFrame(Cursor, 0, true, [&]() VEX_REQUIRES(DatabaseLockName) {
        result = TVEXTableData::GetRecordBuffer(Cursor, GetRecordMode);
        if (follows && result == grrOK) FillReadAhead(Cursor, forward);
      }))
    result = grrError;
  if (scanStep) NoteScanStep(Cursor, forward, result);
  return result;
}

// ---------------------------------------------------------------------------
// The scan's read-ahead, either way (design note 18 of VEXDiskTableData.h)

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

bool TVEXDiskTableData::StepFollowsScan(const TVEXCursor& Cursor, bool Forward) const {
  return FReadAhead.Cursor == &Cursor && FReadAhead.Forward == Forward &&
         FReadAhead.SessionID == Cursor.GetSessionID() && FReadAhead.IndexID == Cursor.IndexID() &&
         !Cursor.FirstPosition && !Cursor.LastPosition &&
         SameID(FReadAhead.StepEnd, Cursor.CurrentRecordID);
}

void TVEXDiskTableData::NoteScanStep(const TVEXCursor& Cursor, bool Forward,
                                     TVEXGetRecordResult Result) {
  if (Result != grrOK) {
    DropReadAhead();
    FReadAhead.Cursor = nullptr;
    FReadAhead.Wanted = 0;
    return;
  }
  if (FReadAhead.Cursor != &Cursor || FReadAhead.Forward != Forward ||
      FReadAhead.SessionID != Cursor.GetSessionID() || FReadAhead.IndexID != Cursor.IndexID()) {
    DropReadAhead();
    FReadAhead.Wanted = 0;
  }
  FReadAhead.Cursor = &Cursor;
  FReadAhead.Forward = Forward;
  FReadAhead.SessionID = Cursor.GetSessionID();
  FReadAhead.IndexID = Cursor.IndexID();
  FReadAhead.StepEnd = Cursor.CurrentRecordID;
}

void TVEXDiskTableData::DropReadAhead() noexcept {
  FReadAhead.IDs.clear();
  FReadAhead.Next = 0;
}

bool TVEXDiskTableData::TakeReadAhead(TVEXCursor& Cursor, bool Forward) {
  TReadAhead& ahead = FReadAhead;
  if (ahead.Next == 0 || ahead.Next >= ahead.IDs.size()) return false;
  uint8_t* buffer = Cursor.CurrentRecordBuffer();
  int32_t commitState = 0;
  if (buffer == nullptr || !StepFollowsScan(Cursor, Forward) ||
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
  // As the step would have noted it, at the state the batch was read in.
  Cursor.IndexPositionCache.NoteStood(Cursor.CurrentRecordID, buffer,
                                      static_cast<size_t>(FRecordManager->RecordBufferSize()),
                                      ahead.TableState);
  ahead.StepEnd = Cursor.CurrentRecordID;
  ++ahead.Next;
  return true;
}

void TVEXDiskTableData::FillReadAhead(TVEXCursor& Cursor, bool Forward) {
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
  ahead.TableState = FRecordManager->TableState();
  ScopeExit back([&]() VEX_REQUIRES(DatabaseLockName) {
    Cursor.SetCurrentRecordBuffer(shown);
    Cursor.CurrentRecordID = at;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    // The steps ahead noted their records; the cursor stands on its own.
    NoteStoodRecord(Cursor, grrOK);
  });
  ahead.IDs.push_back(at);
  try {
    for (size_t i = 0; i < wanted; ++i) {
      Cursor.SetCurrentRecordBuffer(ahead.Records.data() + i * size);
      if (TVEXTableData::GetRecordBuffer(Cursor, Forward ? grmNext : grmPrior) != grrOK) break;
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

}  // namespace vex
