// Table and record locks. See VEXTableLocks.h for the invariants and
// docs/file-formats.md for the bytes of a locks file.
//
// The analysis cannot tell that an internal file's page manager is this
// object's: the declarations state REQUIRES of the database lock for callers,
// and the bodies that reach the internal files are exempt from the check.
//
// Design notes
//   1. The end of a transaction gives back, on every table it changed, the
//      ltXIRW its posts took and the ltRW its commit added, each byte in a
//      system call of its own (eight a booking of the plug-in's retrieval, of
//      some seventy lock calls). The two bytes of one session lie N bytes apart
//      in the locks file (rows 3 and 4, N the session count), and one release
//      of the span between them frees them together. Such a release frees every
//      byte of the span the handle holds, so the file layer makes it only when
//      its registry of the handle's locks (os::File, exact for every lock the
//      handle took, of any session or purpose) shows the two bytes and nothing
//      between them; a span over two pages of the locks file is not one run of
//      file bytes. Otherwise, and on any failure, the bytes go one by one as
//      before. Other connections see the same bytes go, both at once instead of
//      one after the other: releases need no whole-file lock (design note in
//      UnlockTable), and bytes that only become freer leave every test of
//      theirs as valid as either order. The steps around the bytes are those of
//      the two UnlockTable calls in their order: each entry leaves the list and
//      the weaker locks it covered get their bytes first
//      (MakeWeakerLocksPhysical); any failure puts both entries back as they
//      were and leaves them to the plain walk, which fails as before. The twin
//      test in VEXTableLocksTest compares the bytes held with the plain
//      release's.
#include "storage/disk/VEXTableLocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <span>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "os/Clock.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

namespace {

// [requested kind + 7 x other kind]: 1 compatible, 0 not.
constexpr uint8_t kLockCompatibility[kLockTypeCount * kLockTypeCount] = {
    // IS S  SIRW XIRW RW U  X     <- requested; the row is the other kind
    1, 1, 1, 1, 1, 1, 0,  // ltIS
    1, 1, 1, 1, 0, 1, 0,  // ltS
    1, 1, 1, 0, 1, 1, 0,  // ltSIRW
    1, 1, 0, 0, 0, 1, 0,  // ltXIRW
    1, 0, 1, 0, 0, 1, 0,  // ltRW
    1, 1, 1, 1, 1, 1, 0,  // ltU
    0, 0, 0, 0, 0, 0, 0,  // ltX
};

// The row of the record-lock bytes, and where the record ids begin (in rows
// of N bytes).
constexpr int32_t kRecordLockRow = 5;
constexpr int32_t kRecordIDRow = 6;
constexpr int32_t kLocksFileBytesPerSession = 12;
constexpr int32_t kReleaseTries = 4500;
constexpr uint32_t kReleaseDelayMS = 20;
constexpr int32_t kCommitLockTries = 900;
constexpr int32_t kCommitLockDelayMS = 100;

[[noreturn]] void RaiseLocksStillExist(int32_t NativeErrorCode) {
  throw EVEXException(NativeErrorCode, "Some table locks still exist");
}

// The pause between two tries of a table lock: Delay/2 .. Delay - 1 ms, so
// sessions that wait for one table do not retry in step.
uint32_t RandomisedPause(int32_t DelayMS) {
  const uint32_t half = DelayMS > 0 ? static_cast<uint32_t>(DelayMS) / 2 : 0;
  return os::CurrentClock().Random(half) + half;
}

}  // namespace

bool AreLocksCompatible(TVEXLockType Requested, TVEXLockType Other) {
  return kLockCompatibility[Requested + kLockTypeCount * Other] != 0;
}

// ---------------------------------------------------------------------------
// TVEXTableLocksFile

TVEXTableLocksFile::TVEXTableLocksFile(TVEXDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptTableLocks) {}

int32_t TVEXTableLocksFile::CreateFile(int32_t aMaxSessionCount) {
  FMaxSessionCount = aMaxSessionCount;
  FHandle.CreateFile(kLocksFileBytesPerSession * aMaxSessionCount);
  return FHandle.StartPageNo();
}

void TVEXTableLocksFile::DeleteFile(const std::set<int32_t>& Others) {
  FHandle.DeleteFile(-1, Others);
  CloseFile();
}

void TVEXTableLocksFile::OpenFile(int32_t aStartPageNo) {
  FHandle.OpenFile(aStartPageNo);
  // A stored size beyond what the chain holds would address bytes outside
  // the file; the usable size bounds it.
  FMaxSessionCount =
      std::max(0, std::min(FHandle.StoredSize(), FHandle.FileSize())) / kLocksFileBytesPerSession;
}

void TVEXTableLocksFile::OpenAs(const TVEXTableLocksFile& Opened) {
  FHandle = Opened.FHandle;
  FMaxSessionCount = Opened.FMaxSessionCount;
}

void TVEXTableLocksFile::CloseFile() {
  FHandle = TVEXInternalDBDirectAccessFile(LPageManager, ptTableLocks);
  FMaxSessionCount = 0;
}

void TVEXTableLocksFile::CheckOpened(int32_t NativeErrorCode) const {
  if (!IsOpened()) RaiseNilPointer(NativeErrorCode);
}

int32_t TVEXTableLocksFile::StartPageNo() const {
  CheckOpened(10483);
  return FHandle.StartPageNo();
}

bool TVEXTableLocksFile::LockTable(int32_t SessionID, TVEXLockType LockType) {
  CheckOpened(10489);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) {
    throw EVEXException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  }
  if (LockType == ltX) return false;
  return FHandle.LockByte(LockType * FMaxSessionCount + SessionID);
}

bool TVEXTableLocksFile::UnlockTable(int32_t SessionID, TVEXLockType LockType) {
  CheckOpened(10494);
  if (LockType == ltX || SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  return FHandle.UnlockByte(LockType * FMaxSessionCount + SessionID);
}

// Design note: the rows tested in one look. The bytes of other sessions in
// a row lay on both sides of the session's own, and the rows of the kinds a
// lock conflicts with often follow each other: a test looked at each side of
// each row, one system call apiece (two to four a table lock). The rows are
// now looked at together, the session's own bytes skipped
// (IsRegionLockedSkipping): a skipped byte shows only when a connection other
// than this one holds it, and a session's byte is held only through the
// connection that holds its slot (design note 3 of VEXDiskDatabaseData.h:
// every byte an id holds goes before its slot does), so the look answers as
// the looks at each side did; were such a byte ever held elsewhere, the look
// falls back to one per run and still answers the same. Other connections
// see no lock change: a look takes none.
bool TVEXTableLocksFile::IsRowsLockedByOthers(int32_t FirstRow, int32_t RowCount,
                                              int32_t SessionID) {
  const int32_t n = FMaxSessionCount;
  std::array<int32_t, kLockTypeCount> skip{};
  size_t skipped = 0;
  if (SessionID >= 0 && SessionID < n) {
    for (int32_t row = FirstRow; row < FirstRow + RowCount && skipped < skip.size(); ++row)
      skip[skipped++] = row * n + SessionID;
  }
  return FHandle.IsRegionLockedSkipping(FirstRow * n, RowCount * n,
                                        std::span(skip.data(), skipped));
}

bool TVEXTableLocksFile::IsTableLockedByAnyOtherSession(int32_t SessionID, TVEXLockType LockType) {
  CheckOpened(10490);
  if (LockType == ltX) return false;
  return IsRowsLockedByOthers(LockType, 1, SessionID);
}

bool TVEXTableLocksFile::IsTableLockAllowed(int32_t SessionID, TVEXLockType LockType,
                                            bool AllowXIRWAfterSIRW) {
  // The kinds whose bytes another session must not hold, in runs of
  // neighbouring rows, each run tested in one look (design note at
  // IsRowsLockedByOthers). ltX holds no byte: the whole-file lock enforces it.
  int32_t runStart = -1;
  for (int k = ltIS; k <= ltX; ++k) {
    const auto other = static_cast<TVEXLockType>(k);
    const bool tested = other != ltX && !AreLocksCompatible(LockType, other) &&
                        !(AllowXIRWAfterSIRW && LockType == ltXIRW && other == ltSIRW);
    if (tested) {
      if (runStart < 0) runStart = k;
      continue;
    }
    if (runStart < 0) continue;
    CheckOpened(10490);
    if (IsRowsLockedByOthers(runStart, k - runStart, SessionID)) return false;
    runStart = -1;
  }
  return true;
}

TVEXPageItemID TVEXTableLocksFile::StoredRecordID(int32_t SessionID) {
  uint8_t bytes[sizeof(TVEXPageItemID)];
  FHandle.ReadBuffer(bytes, sizeof(bytes),
                     kRecordIDRow * FMaxSessionCount + SessionID * int32_t{sizeof(bytes)});
  TVEXPageItemID id;
  std::memcpy(&id, bytes, sizeof(id));
  return id;
}

bool TVEXTableLocksFile::LockRecord(int32_t SessionID, const TVEXPageItemID& RecordID) {
  CheckOpened(10491);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) {
    throw EVEXException(20200,
                        "Cannot set table lock. Try to repair database or to increase number of "
                        "allowed connections");
  }
  const int32_t byteNo = kRecordLockRow * FMaxSessionCount + SessionID;
  if (!FHandle.LockByte(byteNo)) return false;
  // A held byte with another record's id would guard the wrong record.
  ScopeFailure giveBack([&]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([&]() VEX_REQUIRES(DatabaseLockName) { FHandle.UnlockByte(byteNo); });
  });
  FHandle.WriteBuffer(&RecordID, sizeof(RecordID),
                      kRecordIDRow * FMaxSessionCount + SessionID * int32_t{sizeof(RecordID)});
  return true;
}

bool TVEXTableLocksFile::UnlockRecord(int32_t SessionID, const TVEXPageItemID&) {
  CheckOpened(10492);
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return false;
  return FHandle.UnlockByte(kRecordLockRow * FMaxSessionCount + SessionID);
}

bool TVEXTableLocksFile::IsRecordLockedByAnyOtherSession(int32_t SessionID,
                                                         const TVEXPageItemID& RecordID) {
  CheckOpened(10493);
  if (!IsRowsLockedByOthers(kRecordLockRow, 1, SessionID)) return false;
  for (int32_t i = 0; i < FMaxSessionCount; ++i) {
    if (i == SessionID || !FHandle.IsByteLocked(kRecordLockRow * FMaxSessionCount + i)) continue;
    const TVEXPageItemID stored = StoredRecordID(i);
    if (stored.PageNo == RecordID.PageNo && stored.PageItemNo == RecordID.PageItemNo) return true;
  }
  return false;
}

int32_t TVEXTableLocksFile::ByteOf(int32_t SessionID, TVEXLockType LockType) const {
  if (LockType == ltX) return -1;
  return (LockType == ltU ? kRecordLockRow : static_cast<int32_t>(LockType)) * FMaxSessionCount +
         SessionID;
}

bool TVEXTableLocksFile::UnlockTablePair(int32_t SessionID, TVEXLockType Low, TVEXLockType High) {
  CheckOpened(10494);
  if (Low == ltX || High == ltX || Low >= High || SessionID < 0 || SessionID >= FMaxSessionCount)
    return false;
  return FHandle.UnlockBytePair(ByteOf(SessionID, Low), ByteOf(SessionID, High));
}

bool TVEXTableLocksFile::LockFile() { return FHandle.LockFile(); }

bool TVEXTableLocksFile::UnlockFile() { return FHandle.UnlockFile(); }

// ---------------------------------------------------------------------------
// TVEXTableLockList

bool TVEXTableLockList::IsLockAtLeastAsStrong(TVEXLockType Stronger, TVEXLockType Weaker) {
  for (int k = ltIS; k <= ltX; ++k) {
    const auto other = static_cast<TVEXLockType>(k);
    if (AreLocksCompatible(Stronger, other) && !AreLocksCompatible(Weaker, other)) return false;
  }
  return true;
}

int32_t TVEXTableLockList::IndexOf(TVEXLockType LockType, int32_t LocksFilePageNo) const {
  for (size_t i = 0; i < FLockList.size(); ++i) {
    if (FLockList[i].LockType == LockType && FLockList[i].LocksFilePageNo == LocksFilePageNo) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void TVEXTableLockList::AddLock(TVEXLockType LockType, int32_t LocksFilePageNo,
                                bool HasPhysicalLock, bool IsXIRWAfterSIRWAllowed) {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  if (i >= 0) {
    ++Item(i).LockCount;
    return;
  }
  FLockList.push_back({LockType, LocksFilePageNo, 1, HasPhysicalLock, IsXIRWAfterSIRWAllowed});
}

void TVEXTableLockList::RemoveLock(TVEXLockType LockType, int32_t LocksFilePageNo,
                                   bool& HasPhysicalLock, bool IgnoreCount,
                                   TVEXTableLockItem* Removed) {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  if (i < 0) throw EVEXException(20202, "Cannot remove table lock. Lock not found");
  TVEXTableLockItem& item = Item(i);
  if (Removed != nullptr) *Removed = item;
  --item.LockCount;
  if (item.LockCount <= 0 || IgnoreCount) {
    HasPhysicalLock = item.HasPhysicalLock;
    FLockList.erase(FLockList.begin() + i);
  } else {
    HasPhysicalLock = false;
  }
}

void TVEXTableLockList::RestoreLock(const TVEXTableLockItem& Item) {
  const int32_t i = IndexOf(Item.LockType, Item.LocksFilePageNo);
  if (i < 0) {
    FLockList.push_back(Item);
    return;
  }
  TVEXTableLockItem& present = FLockList[static_cast<size_t>(i)];
  present.LockCount += Item.LockCount;
  present.HasPhysicalLock = present.HasPhysicalLock || Item.HasPhysicalLock;
}

bool TVEXTableLockList::LockExists(TVEXLockType LockType, int32_t LocksFilePageNo) const {
  return IndexOf(LockType, LocksFilePageNo) >= 0;
}

bool TVEXTableLockList::LockExists(TVEXLockType LockType, int32_t LocksFilePageNo,
                                   bool IsXIRWAfterSIRWAllowed) const {
  const int32_t i = IndexOf(LockType, LocksFilePageNo);
  return i >= 0 && Item(i).IsXIRWAfterSIRWAllowed == IsXIRWAfterSIRWAllowed;
}

bool TVEXTableLockList::StrongerLockExists(TVEXLockType LockType, int32_t LocksFilePageNo) const {
  return std::any_of(FLockList.begin(), FLockList.end(), [&](const TVEXTableLockItem& item) {
    return item.LocksFilePageNo == LocksFilePageNo && item.LockType != LockType &&
           IsLockAtLeastAsStrong(item.LockType, LockType);
  });
}

void TVEXTableLockList::SetPhysicalLock(int32_t ItemNo) { Item(ItemNo).HasPhysicalLock = true; }

bool TVEXTableLockList::IsWeakerNonPhysicalLock(int32_t ItemNo, TVEXLockType LockType) const {
  const TVEXTableLockItem& item = Item(ItemNo);
  return IsLockAtLeastAsStrong(LockType, item.LockType) && !item.HasPhysicalLock;
}

// ---------------------------------------------------------------------------
// TVEXDatabaseTableLockManager

namespace {

// Holds a table's whole-file lock taken by the caller and gives it back on
// every way out.
class FileLockRelease {
 public:
  explicit FileLockRelease(TVEXTableLocksFile& File) : FFile(File) {}
  FileLockRelease(const FileLockRelease&) = delete;
  FileLockRelease& operator=(const FileLockRelease&) = delete;
  ~FileLockRelease() {
    if (FArmed) Quietly([this]() VEX_REQUIRES(DatabaseLockName) { FFile.UnlockFile(); });
  }
  // The lock is kept (a granted ltX).
  void Keep() { FArmed = false; }

 private:
  TVEXTableLocksFile& FFile;
  bool FArmed = true;
};

}  // namespace

TVEXDatabaseTableLockManager::TVEXDatabaseTableLockManager(int32_t MaxSessionCount,
                                                           TVEXDiskPageManager* PageManager)
    : FSessionLockList(static_cast<size_t>(std::max(MaxSessionCount, 0))),
      FTransactionFiles(static_cast<size_t>(std::max(MaxSessionCount, 0))),
      FMaxSessionCount(MaxSessionCount),
      LPageManager(PageManager) {}

void TVEXDatabaseTableLockManager::Close() {
  TVEXLockGuard hold(FCSect);
  for (const TVEXTableLockList& list : FSessionLockList) {
    if (list.Count() > 0) RaiseLocksStillExist(20201);
  }
}

TVEXTableLockList* TVEXDatabaseTableLockManager::ListOf(int32_t SessionID) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return nullptr;
  return &FSessionLockList[static_cast<size_t>(SessionID)];
}

const TVEXTableLockList* TVEXDatabaseTableLockManager::SessionLockList(int32_t SessionID) const {
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return nullptr;
  return &FSessionLockList[static_cast<size_t>(SessionID)];
}

namespace {

[[noreturn]] void RaiseSessionOutOfRange() {
  throw EVEXException(20200,
                      "Cannot set table lock. Try to repair database or to increase number of "
                      "allowed connections");
}

}  // namespace

// FCSect is held on entry and return; its conditional leave and enter are beyond the analysis.
void TVEXDatabaseTableLockManager::Pause(uint32_t DelayMS,
                                         bool Leave) VEX_NO_THREAD_SAFETY_ANALYSIS {
  if (Leave) FCSect.Unlock();
  if (DelayMS > 0) os::CurrentClock().Sleep(DelayMS);
  if (Leave) FCSect.Lock();
}

// With NoThreadLock the caller holds FCSect: a REQUIRES cannot depend on an argument's value.
bool TVEXDatabaseTableLockManager::LockTable(
    int32_t SessionID, TVEXLockType LockType, TVEXTableLocksFile& TableLocksFile, int32_t aTryCount,
    int32_t aDelayMS, bool NoThreadLock, bool AllowXIRWAfterSIRW) VEX_NO_THREAD_SAFETY_ANALYSIS {
  if (LPageManager->Exclusive()) return true;
  if (NoThreadLock) {
    return LockTableHeld(SessionID, LockType, TableLocksFile, aTryCount, aDelayMS, false,
                         AllowXIRWAfterSIRW);
  }
  TVEXLockGuard hold(FCSect);
  return LockTableHeld(SessionID, LockType, TableLocksFile, aTryCount, aDelayMS, true,
                       AllowXIRWAfterSIRW);
}

bool TVEXDatabaseTableLockManager::LockTableHeld(int32_t SessionID, TVEXLockType LockType,
                                                 TVEXTableLocksFile& TableLocksFile,
                                                 int32_t aTryCount, int32_t aDelayMS,
                                                 bool LeaveForPauses, bool AllowXIRWAfterSIRW) {
  TVEXTableLockList* list = ListOf(SessionID);
  if (list == nullptr) RaiseSessionOutOfRange();
  const int32_t p = TableLocksFile.StartPageNo();

  if (list->LockExists(LockType, p)) {
    // An edit of the session is going on already; a second one must not
    // start on top of it.
    if (LockType == ltSIRW) return false;
    list->AddLock(LockType, p, false, false);
    return true;
  }
  if (list->StrongerLockExists(LockType, p)) {
    list->AddLock(LockType, p, false, true);
    return true;
  }
  // The ltRW a commit adds to a table of its transaction: the session's own
  // ltXIRW there (physical, since only ltX would cover it, and ltX covers
  // ltRW too) kept every other session's ltXIRW and ltRW off the table since
  // it was granted, so of the kinds ltRW excludes only ltS is left to test.
  const bool underOwnXirw = LockType == ltRW && list->LockExists(ltXIRW, p);
  for (int32_t attempt = 0; attempt < aTryCount; ++attempt) {
    if (TableLocksFile.LockFile()) {
      FileLockRelease release(TableLocksFile);
      if (underOwnXirw
              ? !TableLocksFile.IsTableLockedByAnyOtherSession(SessionID, ltS)
              : TableLocksFile.IsTableLockAllowed(SessionID, LockType, AllowXIRWAfterSIRW)) {
        if (LockType != ltX && !TableLocksFile.LockTable(SessionID, LockType)) {
          throw EVEXException(20203, "Cannot set table lock");
        }
        {
          ScopeFailure undo([&]() VEX_REQUIRES(DatabaseLockName) {
            if (LockType != ltX)
              Quietly([&]() VEX_REQUIRES(DatabaseLockName) {
                TableLocksFile.UnlockTable(SessionID, LockType);
              });
          });
          list->AddLock(LockType, p, true, AllowXIRWAfterSIRW);
        }
        if (LockType == ltXIRW) {
          ForgetTransactionFile(SessionID, p);
          auto kept = std::make_unique<TVEXTableLocksFile>(LPageManager);
          kept->OpenAs(TableLocksFile);
          FTransactionFiles[static_cast<size_t>(SessionID)].push_back(std::move(kept));
        }
        if (LockType == ltX) release.Keep();
        return true;
      }
    }
    Pause(RandomisedPause(aDelayMS), LeaveForPauses);
  }
  return false;
}

bool TVEXDatabaseTableLockManager::MakeWeakerLocksPhysical(int32_t SessionID, TVEXLockType LockType,
                                                           TVEXTableLocksFile& TableLocksFile) {
  TVEXTableLockList& list = *ListOf(SessionID);
  const int32_t p = TableLocksFile.StartPageNo();
  // The file lock makes the bytes set below atomic with the other
  // connections' tests; with no byte to set it guards nothing, and a release
  // (every table of a commit, twice) would take and give it back for nothing.
  bool anyWeaker = false;
  for (int32_t i = 0; i < list.Count() && !anyWeaker; ++i)
    anyWeaker = list.Item(i).LocksFilePageNo == p && list.IsWeakerNonPhysicalLock(i, LockType);
  if (!anyWeaker) return true;
  // An ltX being released, or one still held, holds the file lock already:
  // asking for it again could only wait for ourselves.
  const bool ownFileLock = LockType == ltX || list.LockExists(ltX, p);
  bool haveFileLock = ownFileLock;
  for (int32_t attempt = 0; !haveFileLock && attempt < kReleaseTries; ++attempt) {
    haveFileLock = TableLocksFile.LockFile();
    if (!haveFileLock) Pause(kReleaseDelayMS, true);
  }
  if (!haveFileLock) return false;
  ScopeExit release([&]() VEX_REQUIRES(DatabaseLockName) {
    if (!ownFileLock)
      Quietly([&]() VEX_REQUIRES(DatabaseLockName) { TableLocksFile.UnlockFile(); });
  });
  bool result = true;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TVEXTableLockItem& item = list.Item(i);
    if (item.LocksFilePageNo != p || !list.IsWeakerNonPhysicalLock(i, LockType)) continue;
    // A record lock that gets its byte also gets its record's id, or others
    // would test against whatever id the byte guarded before.
    const bool set = item.LockType == ltU ? TableLocksFile.LockRecord(SessionID, item.RecordID)
                                          : TableLocksFile.LockTable(SessionID, item.LockType);
    if (set) {
      list.SetPhysicalLock(i);
    } else {
      result = false;
    }
  }
  return result;
}

bool TVEXDatabaseTableLockManager::UnlockTable(int32_t SessionID, TVEXLockType LockType,
                                               TVEXTableLocksFile& TableLocksFile,
                                               bool IgnoreIfNoLock, bool IgnoreCount) {
  if (LPageManager->Exclusive()) return true;
  TVEXLockGuard hold(FCSect);
  TVEXTableLockList* list = ListOf(SessionID);
  const int32_t p = TableLocksFile.StartPageNo();
  if (list == nullptr || !list->LockExists(LockType, p)) {
    if (IgnoreIfNoLock) return true;
    throw EVEXException(20202, "Cannot remove table lock. Lock not found");
  }
  bool physical = false;
  TVEXTableLockItem removed{};
  list->RemoveLock(LockType, p, physical, IgnoreCount, &removed);
  if (LockType == ltXIRW && !list->LockExists(ltXIRW, p)) ForgetTransactionFile(SessionID, p);
  if (!physical) return true;

  bool released = false;
  ScopeExit putBack([&] {
    if (!released) Quietly([&] { list->RestoreLock(removed); });
  });
  if (!MakeWeakerLocksPhysical(SessionID, LockType, TableLocksFile)) return false;
  // Under the session's own ltX the file lock is held already (see
  // MakeWeakerLocksPhysical).
  if (LockType != ltX && list->LockExists(ltX, p)) {
    if (!TableLocksFile.UnlockTable(SessionID, LockType))
      throw EVEXException(20204, "Cannot unlock table");
    released = true;
    return true;
  }
  // Design note: a byte of a kind other than ltX is given back without the
  // whole-file lock. That lock makes another connection's test of the bytes
  // and its set of one atomic; a release is neither. Whoever tests while the
  // byte goes sees it held (and waits or retries, as it would have while the
  // release waited for the file lock) or free, and the bytes only ever become
  // freer, so what it sets is allowed by the bytes as they are when it sets
  // it. No ltX can hold the file lock against the release: ltX is granted
  // only while no other session holds a byte of the table, and this one
  // holds its byte until here. The whole-file lock cost two of a release's
  // three system calls, and a booking's commit releases a dozen bytes. The
  // weaker logical locks get their bytes first, under the file lock, as
  // before. VEXTableLocksTest holds a release under another connection's
  // whole-file lock against the bytes it leaves.
  if (LockType != ltX) {
    if (!TableLocksFile.UnlockTable(SessionID, LockType))
      throw EVEXException(20204, "Cannot unlock table");
    released = true;
    return true;
  }
  for (int32_t attempt = 0; attempt < kReleaseTries; ++attempt) {
    released = TableLocksFile.UnlockFile();
    if (released) return true;
    Pause(kReleaseDelayMS, true);
  }
  return false;
}

bool TVEXDatabaseTableLockManager::LockRecord(int32_t SessionID, TVEXTableLocksFile& TableLocksFile,
                                              const TVEXPageItemID& RecordID, int32_t aTryCount,
                                              int32_t aDelayMS) {
  os::Clock& clock = os::CurrentClock();
  const int64_t limit = int64_t{aTryCount} * aDelayMS;
  const uint64_t start = clock.TickCount();
  TVEXLockGuard hold(FCSect);
  TVEXTableLockList* list = ListOf(SessionID);
  if (list == nullptr) RaiseSessionOutOfRange();
  const int32_t p = TableLocksFile.StartPageNo();

  if (list->LockExists(ltU, p)) return false;
  // Record locks under an ltXIRW that joined other sessions' edits must be
  // physical, or those edits would not see them. Once no other session holds
  // ltSIRW or a record lock on the table (tested in that order), none can
  // until the ltXIRW goes: ltSIRW is refused beside it, and a record lock
  // needs ltSIRW or a lock that excludes it (ltXIRW, ltRW, ltX). From then on
  // the ltXIRW counts as one taken without the allowance, and the record
  // locks under it stay logical instead of costing file locks and a write of
  // the record's id per edit.
  if (list->LockExists(ltXIRW, p, true) &&
      !TableLocksFile.IsTableLockedByAnyOtherSession(SessionID, ltSIRW) &&
      !TableLocksFile.IsTableLockedByAnyOtherSession(SessionID, ltU))
    list->Item(list->IndexOf(ltXIRW, p)).IsXIRWAfterSIRWAllowed = false;
  if (list->LockExists(ltX, p) || list->LockExists(ltXIRW, p, false)) {
    list->AddLock(ltU, p, false, true);
    list->Item(list->IndexOf(ltU, p)).RecordID = RecordID;
    return true;
  }
  for (int32_t attempt = 0; attempt < aTryCount; ++attempt) {
    if (TableLocksFile.LockFile()) {
      FileLockRelease release(TableLocksFile);
      if (!TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID)) {
        if (!TableLocksFile.LockRecord(SessionID, RecordID)) {
          throw EVEXException(20205, "Cannot lock record");
        }
        ScopeFailure undo([&]() VEX_REQUIRES(DatabaseLockName) {
          Quietly([&]() VEX_REQUIRES(DatabaseLockName) {
            TableLocksFile.UnlockRecord(SessionID, RecordID);
          });
        });
        list->AddLock(ltU, p, true, true);
        list->Item(list->IndexOf(ltU, p)).RecordID = RecordID;
        return true;
      }
    }
    Pause(aDelayMS > 0 ? static_cast<uint32_t>(aDelayMS) : 0, true);
    const int64_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(clock.TickCount() - start));
    if (elapsed >= limit) break;
  }
  return false;
}

bool TVEXDatabaseTableLockManager::UnlockRecord(int32_t SessionID,
                                                TVEXTableLocksFile& TableLocksFile,
                                                const TVEXPageItemID& RecordID) {
  TVEXLockGuard hold(FCSect);
  TVEXTableLockList* list = ListOf(SessionID);
  const int32_t p = TableLocksFile.StartPageNo();
  if (list == nullptr || !list->LockExists(ltU, p)) return false;
  bool physical = false;
  TVEXTableLockItem removed{};
  list->RemoveLock(ltU, p, physical, false, &removed);
  if (!physical) return true;

  // Until its byte is released the entry stays, so that a later call
  // releases it and the session is not shut out of its own table.
  bool released = false;
  ScopeExit putBack([&] {
    if (!released) Quietly([&] { list->RestoreLock(removed); });
  });
  // A record lock covers the session's ltIS on the table as any stronger
  // lock does; without its own byte the table would look closed.
  if (!MakeWeakerLocksPhysical(SessionID, ltU, TableLocksFile)) return false;
  if (list->LockExists(ltX, p)) {
    if (!TableLocksFile.UnlockRecord(SessionID, RecordID))
      throw EVEXException(20206, "Cannot unlock record");
    released = true;
    return true;
  }
  for (int32_t attempt = 0; attempt < kReleaseTries; ++attempt) {
    if (TableLocksFile.LockFile()) {
      bool unlocked;
      {
        FileLockRelease release(TableLocksFile);
        unlocked = TableLocksFile.UnlockRecord(SessionID, RecordID);
      }
      if (!unlocked) throw EVEXException(20206, "Cannot unlock record");
      released = true;
      return true;
    }
    Pause(kReleaseDelayMS, true);
  }
  return false;
}

bool TVEXDatabaseTableLockManager::IsRecordLocked(int32_t SessionID,
                                                  TVEXTableLocksFile& TableLocksFile,
                                                  const TVEXPageItemID& RecordID) {
  TVEXLockGuard hold(FCSect);
  return TableLocksFile.IsRecordLockedByAnyOtherSession(SessionID, RecordID);
}

bool TVEXDatabaseTableLockManager::AddRWLocksBeforeCommit(int32_t SessionID) {
  TVEXLockGuard hold(FCSect);
  TVEXTableLockList* list = ListOf(SessionID);
  if (list == nullptr || list->Count() == 0) return true;
  std::vector<int32_t> tables;
  for (int32_t i = 0; i < list->Count(); ++i) {
    if (list->Item(i).LockType == ltXIRW) tables.push_back(list->Item(i).LocksFilePageNo);
  }
  // Only the ltRW locks this call took are given back after a failure; one
  // the session held before belongs to someone else's work.
  std::vector<int32_t> taken;
  // The lambda runs in this call, under the locks this call holds.
  const auto releaseTaken = [&]() VEX_REQUIRES(DatabaseLockName) {
    for (const int32_t p : taken) {
      TVEXTableLocksFile file(LPageManager);
      file.OpenFile(p);
      UnlockTable(SessionID, ltRW, file, false, false);
      if (list->LockExists(ltRW, p)) RaiseLocksStillExist(20234);
    }
    taken.clear();
  };
  ScopeFailure undo([&]() VEX_REQUIRES(DatabaseLockName) { Quietly(releaseTaken); });
  for (const int32_t p : tables) {
    if (list->LockExists(ltRW, p) || list->LockExists(ltX, p)) continue;
    TVEXTableLocksFile file(LPageManager);
    OpenTransactionFile(SessionID, p, file);
    if (!LockTable(SessionID, ltRW, file, kCommitLockTries, kCommitLockDelayMS, true, true)) {
      releaseTaken();
      return false;
    }
    taken.push_back(p);
  }
  return true;
}

bool TVEXDatabaseTableLockManager::AddSIRWLocksForRecordLocks(int32_t SessionID) {
  TVEXTableLockList& list = *ListOf(SessionID);
  std::vector<int32_t> tables;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.Item(i).LockType == ltU) tables.push_back(list.Item(i).LocksFilePageNo);
  }
  for (const int32_t p : tables) {
    // A held ltSIRW covers the record already; asking again would be refused
    // as a second edit and keep every transaction lock.
    if (list.LockExists(ltSIRW, p)) continue;
    TVEXTableLocksFile file(LPageManager);
    file.OpenFile(p);
    if (!LockTable(SessionID, ltSIRW, file, kCommitLockTries, kCommitLockDelayMS, true, true)) {
      return false;
    }
  }
  return true;
}

bool TVEXDatabaseTableLockManager::ClearTransactionLocks(int32_t SessionID) {
  TVEXLockGuard hold(FCSect);
  TVEXTableLockList* list = ListOf(SessionID);
  if (list == nullptr) return true;
  if (!AddSIRWLocksForRecordLocks(SessionID)) return false;
  struct Entry {
    TVEXLockType LockType;
    std::unique_ptr<TVEXTableLocksFile> File;
  };
  // Every file is opened before the first release: releasing a table's
  // ltXIRW forgets the file kept with it, which its ltRW still needs.
  std::vector<Entry> entries;
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TVEXTableLockItem& item = list->Item(i);
    if (item.LockType == ltXIRW || item.LockType == ltRW) {
      auto file = std::make_unique<TVEXTableLocksFile>(LPageManager);
      OpenTransactionFile(SessionID, item.LocksFilePageNo, *file);
      entries.push_back({item.LockType, std::move(file)});
    }
  }
  // A table's ltXIRW and ltRW go together where they can (design note 1);
  // what is left goes one entry at a time.
  std::vector<int32_t> pairsReleased;
  for (const Entry& entry : entries) {
    if (entry.LockType == ltXIRW && ReleaseCommitPair(SessionID, *entry.File))
      pairsReleased.push_back(entry.File->StartPageNo());
  }
  // Each entry is tried once (with its own bounded retries): one that can
  // never be released ends the walk with an error instead of going round.
  bool allReleased = true;
  for (const Entry& entry : entries) {
    if (std::find(pairsReleased.begin(), pairsReleased.end(), entry.File->StartPageNo()) !=
        pairsReleased.end())
      continue;
    if (!UnlockTable(SessionID, entry.LockType, *entry.File, false, true)) allReleased = false;
  }
  if (!allReleased) RaiseLocksStillExist(20234);
  FTransactionFiles[static_cast<size_t>(SessionID)].clear();
  return true;
}

// Design note 1.
bool TVEXDatabaseTableLockManager::ReleaseCommitPair(int32_t SessionID, TVEXTableLocksFile& File) {
  if (LPageManager->Exclusive() || !fastpath::CommitPairsReleasedTogether.Take()) return false;
  TVEXTableLockList& list = *ListOf(SessionID);
  const int32_t p = File.StartPageNo();
  const int32_t x = list.IndexOf(ltXIRW, p);
  const int32_t r = list.IndexOf(ltRW, p);
  if (x < 0 || r < 0 || !list.Item(x).HasPhysicalLock || !list.Item(r).HasPhysicalLock ||
      list.LockExists(ltX, p))
    return false;
  TVEXTableLockItem xirw{};
  TVEXTableLockItem rw{};
  bool physical = false;
  list.RemoveLock(ltXIRW, p, physical, true, &xirw);
  bool released = false;
  bool rwRemoved = false;
  ScopeExit putBack([&] {
    if (released) return;
    Quietly([&] {
      list.RestoreLock(xirw);
      if (rwRemoved) list.RestoreLock(rw);
    });
  });
  if (!MakeWeakerLocksPhysical(SessionID, ltXIRW, File)) return false;
  list.RemoveLock(ltRW, p, physical, true, &rw);
  rwRemoved = true;
  if (!MakeWeakerLocksPhysical(SessionID, ltRW, File)) return false;
  if (!File.UnlockTablePair(SessionID, ltXIRW, ltRW)) return false;
  released = true;
  ForgetTransactionFile(SessionID, p);
  return true;
}

void TVEXDatabaseTableLockManager::OpenTransactionFile(int32_t SessionID, int32_t P,
                                                       TVEXTableLocksFile& File) {
  if (SessionID >= 0 && SessionID < FMaxSessionCount) {
    const TVEXTableLockList& list = FSessionLockList[static_cast<size_t>(SessionID)];
    if (list.LockExists(ltXIRW, P))
      for (const auto& kept : FTransactionFiles[static_cast<size_t>(SessionID)])
        if (kept->StartPageNo() == P) {
          File.OpenAs(*kept);
          return;
        }
  }
  File.OpenFile(P);
}

void TVEXDatabaseTableLockManager::ForgetTransactionFile(int32_t SessionID, int32_t P) {
  if (SessionID < 0 || SessionID >= FMaxSessionCount) return;
  auto& kept = FTransactionFiles[static_cast<size_t>(SessionID)];
  std::erase_if(kept, [P](const auto& file) { return file->StartPageNo() == P; });
}

}  // namespace vex
