// A transaction of a database component that writes a known set of tables
// beside other writers of the same file, and gives way to them instead of
// waiting for them while it holds anything.
//
// The application names the tables it may write, in the one order their write
// locks are taken. Each Start begins a transaction of the database and takes
// those locks before anything is written; Commit and Rollback end it, and the
// object serves the next one. A table's change counter (ChangeCounter) lets the
// application tell whether any connection changed a table between two looks.
//
// Design notes
//   1. The protocol. A transaction's write lock on a table (the engine's
//      ltXIRW) is held to the transaction's end, and the engine's own edits
//      and posts wait for one another's locks for a long time (some 90 s a
//      table, 1.5 s a record, again and again): two writers that each hold
//      one table and want the other's, or one that holds its tables while it
//      waits for a row another connection keeps in an edit, stall everyone
//      behind them. So Start takes the write locks of all the named tables
//      at its start, before the transaction writes anything, and never waits
//      while it holds one:
//        - it waits only for one table, the first to wait for (at first the
//          first named), while it holds none: each try is a single attempt,
//          and between two tries the caller's pause decides whether to go on;
//        - every other table it tries once; a refusal rolls the transaction
//          back at once (nothing was written yet) and Start answers false,
//          naming the table (Refused); the next Start waits for that table
//          first, so a writer that keeps one table busy is waited for where
//          it would otherwise make the transaction give way over and over.
//      No try joins another connection's edit outside a transaction (the
//      engine's allowance of an ltXIRW beside another session's ltSIRW is
//      never asked for): a form left open on a row of a table makes Start
//      give way, where joining it would leave the transaction's own edit of
//      that row waiting on the record lock with every table held. Granted
//      without the allowance, the ltXIRW keeps every other session's edit,
//      post, delete and transaction off the table until the end, and the
//      engine grants the transaction's own record locks on it at once: no
//      edit, post or delete of the transaction on a named table waits for
//      another connection. (Tables it writes that were not named get no such
//      promise.)
//   2. The cursors count the table locks taken through them (design note 4a
//      of VEXLocalCursor.h); the transaction's write locks leave with its end
//      inside the engine, so the counts taken here are handed back after
//      every end, commit or rollback, and never outlive it.
//   3. Rollback first cancels a table's pending append or edit: the table's
//      next move would otherwise post it outside any transaction.
//   4. ChangeCounter is the table's change counter as this connection sees
//      it: it advances with every change of a record by any connection and
//      with emptying (this connection's own changes included), so two equal
//      answers with no change of this connection's between them mean that no
//      connection changed the table in between, short of 2^32 changes. A
//      closed table answers nothing.
//
// Threads: used on the thread that owns the components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vex {

class TVEXDatabase;
class TVEXTable;

class TVEXWriteTransaction {
 public:
  // Called between two tries at the table waited for; false ends the wait
  // (Start then gives way).
  using TPause = std::function<bool()>;

  // Tables: the tables the transactions write, in the order of their locks;
  // open datasets of Database, which outlive this object.
  TVEXWriteTransaction(TVEXDatabase& Database, std::vector<TVEXTable*> Tables);
  // Rolls back a transaction still running; never raises.
  ~TVEXWriteTransaction();
  TVEXWriteTransaction(const TVEXWriteTransaction&) = delete;
  TVEXWriteTransaction& operator=(const TVEXWriteTransaction&) = delete;

  // Starts a transaction of the database and takes the write locks of the
  // tables (design note 1). True when every lock is held and the transaction
  // runs; false when it gave way: the transaction is rolled back and
  // Refused() names the table held elsewhere. Raises the database's failure
  // to start ("Database is already within a transaction" among them).
  bool Start(const TPause& Pause);
  // Commits; nothing when no transaction runs. A commit that raises is
  // rolled back, so the transaction has ended either way.
  void Commit();
  // Cancels the tables' pending edits and rolls back; nothing when no
  // transaction runs. Never raises.
  void Rollback() noexcept;
  bool Active() const { return FActive; }

  // The table that made the last Start give way; nullptr after a Start that
  // took every lock.
  TVEXTable* Refused() const { return FRefused; }
  // The table the next Start waits for first.
  TVEXTable* FirstToWait() const { return FTables.empty() ? nullptr : FTables[FFirst]; }

 private:
  // One attempt at the table's write lock, counted in FTaken when granted.
  bool TryLock(size_t Index);
  // Hands the counts of the write locks back to the cursors (design note 2).
  void ForgetLocks() noexcept;
  // Rollback, with the table that was refused.
  bool GiveWay(size_t Index) noexcept;

  TVEXDatabase& FDatabase;
  std::vector<TVEXTable*> FTables;
  // Write locks taken through each table's cursor since the start.
  std::vector<int32_t> FTaken;
  size_t FFirst = 0;
  TVEXTable* FRefused = nullptr;
  bool FActive = false;
};

// The table's change counter as its connection sees it (design note 4); none
// for a closed table.
std::optional<int32_t> ChangeCounter(TVEXTable& Table);

}  // namespace vex
