// Table states for multi-user page caching.
//
// In multi-user mode another connection may change a table at any time, so a
// page in the shared cache may be out of date; reading every cached page's State
// word from the file on each use would cost a file access per page. This
// bookkeeping spares most of them. For each session and table it records how
// many locks against modification (ltS, ltRW, ltXIRW) the session holds on the table and
// which table state it loaded from the table's most-updated file during the
// current lock period (the time in which it holds at least one such lock). While
// such a lock is held no other connection can commit to the table, so the table
// state cannot move, and a page verified under it stays current for the session.
//
// A table state that moved only by this connection's own commits leaves its
// cached pages current too: the disk page manager keeps cache epochs for that
// (TVEXDiskPageManager::IsPageTableStateCurrent), and a lock period records
// here whether the file's commit counter has been compared in it.
//
// The disk page manager owns one TVEXDiskTablePagesCacheManager per open file
// and asks it for the state of the table a session is working with; the disk
// table data keeps it informed of locks, loads and pieces of work.
//
// No lock of its own: callers hold the owning database's lock.
//
// Design notes
//   1. Every fetch of a cached page in multi-user mode asks for the info of
//      the session's work table, often twice (GetWorkTableState, then
//      GetTableInfo), and the info was found by a walk of every table the
//      session ever used: some 180 instructions a fetch where the plug-in
//      keeps its dozen tables open. TVEXDTPCSessionInfo::GetTableInfo now
//      tries the entry it found last (FLastFound) first. It is only a hint: it
//      is used when that slot exists and holds the table asked for, and the
//      ids are unique in FTableInfo (an info is made only when the walk finds
//      none), so the answer is the walk's; an FTableInfo emptied meanwhile
//      fails the size test.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vex {

// One session's view of one table.
class TVEXDTPCTableInfo {
 public:
  explicit TVEXDTPCTableInfo(int32_t aTableID) : TableID(aTableID) {}

  // Forgets the loaded table state: a new lock period must load it again.
  void ResetState();
  int32_t ModificationLockCount() const {
    return TableSLockCount + TableRWLockCount + TableXIRWLockCount;
  }
  bool IsTableLockedFromModification() const { return ModificationLockCount() > 0; }

  int32_t TableID;
  int32_t TableSLockCount = 0;
  int32_t TableRWLockCount = 0;
  // ltXIRW excludes every other session's ltXIRW and ltRW, so no other
  // connection posts to the table or commits a change to it while one is
  // held: it bounds a lock period as ltS and ltRW do. A transaction holds it
  // from its first post on the table to its end, so the pages its posts and
  // reads verify stay trusted for the rest of it. The commit and the rollback
  // drop it without naming the table (TransactionLocksCleared).
  int32_t TableXIRWLockCount = 0;
  // The most-updated data has been loaded since the current lock period began.
  bool IsMostUpdatedLoaded = false;
  // The table state loaded then; -1 for none.
  int32_t TableState = -1;
  // The file's commit counter has been compared with the connection's own
  // record of it since the current lock period began.
  bool CommitsChecked = false;
  // No hot journal was found beside the file since the current lock period
  // began (TVEXDiskTableData::LoadMostUpdated).
  bool JournalChecked = false;
};

// One session's table infos and the tables it is working with.
class TVEXDTPCSessionInfo {
 public:
  // The info of TableID, created on first use. The hint's answer is given
  // here, in the caller (every page fetch of a multi-user table asks).
  TVEXDTPCTableInfo& GetTableInfo(int32_t TableID) {
    if (FLastFound < FTableInfo.size() && FTableInfo[FLastFound]->TableID == TableID)
      return *FTableInfo[FLastFound];
    return FindTableInfo(TableID);
  }
  // GetTableInfo past the hint: the walk, or a new info.
  TVEXDTPCTableInfo& FindTableInfo(int32_t TableID);

  // In order of first use; never removed.
  std::vector<std::unique_ptr<TVEXDTPCTableInfo>> FTableInfo;
  // The slot of FTableInfo GetTableInfo found last (design note 1).
  size_t FLastFound = 0;
  // The tables the session is working with, the most recent last; an id may
  // occur more than once (nested work on one table).
  std::vector<int32_t> FWorkTableIDs;
};

class TVEXDiskTablePagesCacheManager {
 public:
  // Lock counts. Taking the first lock of a period, or releasing the last one,
  // forgets the loaded table state. A release at a count of 0 leaves it at 0.
  void TableIsSLocked(int32_t SessionID, int32_t TableID);
  void TableIsSUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsRWLocked(int32_t SessionID, int32_t TableID);
  void TableIsRWUnlocked(int32_t SessionID, int32_t TableID);
  void TableIsXIRWLocked(int32_t SessionID, int32_t TableID);
  void TableIsXIRWUnlocked(int32_t SessionID, int32_t TableID);
  // The end of a transaction gave back every ltXIRW and ltRW of the session:
  // their counts drop to 0 on every table (also when some release failed:
  // a count below the locks held only costs checks).
  void TransactionLocksCleared(int32_t SessionID);

  // Whether the most-updated data was loaded in the current lock period;
  // false while the session holds no lock against modification.
  bool GetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID);
  // Records the table state loaded in this lock period; a later load in the
  // same period keeps the first state.
  void SetIsMostUpdatedLoaded(int32_t SessionID, int32_t TableID, int32_t TableState);

  void BeginWorkWithTable(int32_t SessionID, int32_t TableID);
  // Ends the most recent piece of work on TableID, if any.
  void EndWorkWithTable(int32_t SessionID, int32_t TableID);

  // For the table the session works with most recently: its loaded table state
  // into WorkTableState, and true when that state can be trusted (the table is
  // locked against modification and the state was loaded in this period).
  // False, with WorkTableState untouched, when the session works with no table.
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableState);
  // The same, with the id of that table.
  bool GetWorkTableState(int32_t SessionID, int32_t& WorkTableID, int32_t& WorkTableState);

  // The info of a session (-2 is the system session), created on demand; an id
  // below -2 raises 20186. A known session's is found here, in the caller
  // (every page fetch of a multi-user table asks, some 400 times a booking
  // of the plug-in's retrieval).
  TVEXDTPCSessionInfo& GetSessionInfo(int32_t SessionID) {
    const auto index = static_cast<size_t>(static_cast<int64_t>(SessionID) + 2);
    if (SessionID >= -2 && index < FSessionInfo.size()) return *FSessionInfo[index];
    return AddSessionInfo(SessionID);
  }
  TVEXDTPCTableInfo& GetTableInfo(int32_t SessionID, int32_t TableID) {
    return GetSessionInfo(SessionID).GetTableInfo(TableID);
  }

 private:
  // GetSessionInfo of a session not seen yet (or the error).
  TVEXDTPCSessionInfo& AddSessionInfo(int32_t SessionID);
  // Indexed by SessionID + 2.
  std::vector<std::unique_ptr<TVEXDTPCSessionInfo>> FSessionInfo;
};

}  // namespace vex
