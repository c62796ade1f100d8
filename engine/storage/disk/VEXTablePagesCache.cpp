/*
 * Keeps, for each session and table, the count of locks held against modification and the table
 * state loaded during the current lock period. Session infos sit in a vector at SessionID + 2, and
 * each one lists its table infos in order of first use. Lock and unlock calls adjust the counts,
 * and the loaded state is forgotten whenever a period starts or ends. BeginWorkWithTable and
 * EndWorkWithTable maintain a stack of work tables. GetWorkTableState reads the top of that stack,
 * and its state is trusted only while locked and loaded.
 */
#include "storage/disk/VEXTablePagesCache.h"

#include <algorithm>

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"

namespace vex {

void TVEXDTPCTableInfo::ResetState() {
  // All four markers are cleared together, so a new period loads the state again and repeats both
  // the commit-counter and journal checks.
  IsMostUpdatedLoaded = false;
  TableState = -1;
  CommitsChecked = false;
  JournalChecked = false;
}

TVEXDTPCTableInfo& TVEXDTPCSessionInfo::FindTableInfo(int32_t TableID) {
  // Design note 1 of VEXTablePagesCache.h: the hint (GetTableInfo), then the
  // walk.
  for (size_t i = 0; i < FTableInfo.size(); ++i) {
    if (FTableInfo[i]->TableID == TableID) {
      FLastFound = i;
      return *FTableInfo[i];
    }
  }
  // Reached only when the walk found no match, which keeps table ids unique and lets the
  // FLastFound hint trust the match it finds.
  FTableInfo.push_back(std::make_unique<TVEXDTPCTableInfo>(TableID));
  FLastFound = FTableInfo.size() - 1;
  return *FTableInfo.back();
}

TVEXDTPCSessionInfo& TVEXDiskTablePagesCacheManager::AddSessionInfo(int32_t SessionID) {
  if (SessionID < -2) throw EVEXException(20186, sInvalidSessionID);
  // Widening to 64 bits keeps SessionID + 2 from overflowing; for example, -2 maps to slot 0 and 0
  // to slot 2.
  const size_t index = static_cast<size_t>(static_cast<int64_t>(SessionID) + 2);
  if (index >= FSessionInfo.size()) {
    const size_t oldSize = FSessionInfo.size();
    // Every slot up to the index is filled, so later lookups never meet a null entry: with size 3
    // and session 4, slots 3 through 6 are made.
    FSessionInfo.resize(index + 1);
    for (size_t i = oldSize; i < FSessionInfo.size(); ++i) {
      FSessionInfo[i] = std::make_unique<TVEXDTPCSessionInfo>();
    }
  }
  return *FSessionInfo[index];
}

namespace {

void CountLock(TVEXDTPCTableInfo& info, int32_t& count) {
  // The reset comes before the increment, so only the first lock of a period (with all three
  // counts 0) forgets the state.
  if (!info.IsTableLockedFromModification()) info.ResetState();
  ++count;
}

void CountUnlock(TVEXDTPCTableInfo& info, int32_t& count) {
  // A release at count 0 keeps it at 0, and the state is forgotten once no lock against
  // modification remains.
  if (count > 0) --count;
  if (!info.IsTableLockedFromModification()) info.ResetState();
}

}  // namespace

void TVEXDiskTablePagesCacheManager::TableIsSLocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountLock(info, info.TableSLockCount);
}

void TVEXDiskTablePagesCacheManager::TableIsSUnlocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountUnlock(info, info.TableSLockCount);
}

void TVEXDiskTablePagesCacheManager::TableIsRWLocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountLock(info, info.TableRWLockCount);
}

void TVEXDiskTablePagesCacheManager::TableIsRWUnlocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountUnlock(info, info.TableRWLockCount);
}

void TVEXDiskTablePagesCacheManager::TableIsXIRWLocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountLock(info, info.TableXIRWLockCount);
}

void TVEXDiskTablePagesCacheManager::TableIsXIRWUnlocked(int32_t SessionID, int32_t TableID) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  CountUnlock(info, info.TableXIRWLockCount);
}

void TVEXDiskTablePagesCacheManager::TransactionLocksCleared(int32_t SessionID) {
  for (auto& info : GetSessionInfo(SessionID).FTableInfo) {
    // ltS counts are left alone, so a table still held under ltS keeps its loaded state.
    info->TableXIRWLockCount = 0;
    info->TableRWLockCount = 0;
    if (!info->IsTableLockedFromModification()) info->ResetState();
  }
}

bool TVEXDiskTablePagesCacheManager::GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID) {
  // Outside a lock period no lock or release marks the moment another
  // connection commits, so a load then proves nothing about the next one.
  const TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  return info.IsMostUpdatedLoaded && info.IsTableLockedFromModification();
}

void TVEXDiskTablePagesCacheManager::SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID,
                                                            int32_t TableState) {
  TVEXDTPCTableInfo& info = GetTableInfo(SessionID, TableID);
  // A later load in the same period keeps the first state.
  if (info.IsMostUpdatedLoaded) return;
  info.IsMostUpdatedLoaded = true;
  info.TableState = TableState;
}

void TVEXDiskTablePagesCacheManager::BeginWorkWithTable(int32_t SessionID, int32_t TableID) {
  GetSessionInfo(SessionID).FWorkTableIDs.push_back(TableID);
}

void TVEXDiskTablePagesCacheManager::EndWorkWithTable(int32_t SessionID, int32_t TableID) {
  // Pieces of work nest, so the one ending is the most recent of that table;
  // dropping an earlier one would leave this table as the work table while an
  // outer piece of work on another table goes on, and that table's pages would
  // be trusted under this table's state.
  std::vector<int32_t>& work = GetSessionInfo(SessionID).FWorkTableIDs;
  auto found = std::find(work.rbegin(), work.rend(), TableID);
  // std::next(found).base() turns the reverse iterator into a forward one at the same element:
  // ending 5 on [5, 7, 5] leaves [5, 7].
  if (found != work.rend()) work.erase(std::next(found).base());
}

bool TVEXDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableState) {
  // The id is discarded; only the state and the trust answer are wanted.
  int32_t tableID = -1;
  return GetWorkTableState(SessionID, tableID, WorkTableState);
}

bool TVEXDiskTablePagesCacheManager::GetWorkTableState(int32_t SessionID, int32_t& WorkTableID,
                                                       int32_t& WorkTableState) {
  TVEXDTPCSessionInfo& session = GetSessionInfo(SessionID);
  if (session.FWorkTableIDs.empty()) return false;
  const TVEXDTPCTableInfo& info = session.GetTableInfo(session.FWorkTableIDs.back());
  WorkTableID = info.TableID;
  WorkTableState = info.TableState;
  // The state is trusted only while the table is locked against modification and the state was
  // loaded in this period.
  return info.IsTableLockedFromModification() && info.IsMostUpdatedLoaded;
}

}  // namespace vex
