#include "components/VEXWriteTransaction.h"

#include <utility>

#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "db/DBCommon.h"
#include "storage/VEXCursor.h"

namespace vex {

namespace {

// Leaves the cursor's table lock (LockTableData) on every way out.
class TableDataHold {
 public:
  explicit TableDataHold(TVEXCursor& Cursor) : FCursor(Cursor) { FCursor.LockTableData(); }
  TableDataHold(const TableDataHold&) = delete;
  TableDataHold& operator=(const TableDataHold&) = delete;
  ~TableDataHold() { FCursor.UnlockTableData(); }

 private:
  TVEXCursor& FCursor;
};

// One attempt, no pause.
constexpr int32_t kOneTry = 1;
constexpr int32_t kNoDelay = 0;

}  // namespace

TVEXWriteTransaction::TVEXWriteTransaction(TVEXDatabase& Database, std::vector<TVEXTable*> Tables)
    : FDatabase(Database), FTables(std::move(Tables)), FTaken(FTables.size(), 0) {}

TVEXWriteTransaction::~TVEXWriteTransaction() { Rollback(); }

bool TVEXWriteTransaction::TryLock(size_t Index) {
  // A closed table fails with the dataset's own error at its first use.
  TVEXCursor* cursor = FTables[Index]->Handle();
  if (cursor == nullptr) return true;
  TableDataHold hold(*cursor);
  // Never the allowance to join another session's edit (design note 1).
  if (!cursor->LockTable(ltXIRW, kOneTry, kNoDelay, false)) return false;
  ++FTaken[Index];
  return true;
}

bool TVEXWriteTransaction::Start(const TPause& Pause) {
  FRefused = nullptr;
  FDatabase.StartTransaction();
  FActive = true;
  if (FTables.empty()) return true;
  while (!TryLock(FFirst)) {
    if (!Pause || !Pause()) return GiveWay(FFirst);
  }
  for (size_t i = 0; i < FTables.size(); ++i) {
    if (i == FFirst || TryLock(i)) continue;
    FFirst = i;
    return GiveWay(i);
  }
  return true;
}

bool TVEXWriteTransaction::GiveWay(size_t Index) noexcept {
  Rollback();
  FRefused = FTables[Index];
  return false;
}

void TVEXWriteTransaction::Commit() {
  if (!FActive) return;
  // A refused commit leaves the transaction running in the engine: it is
  // rolled back, so that it ends here either way.
  struct RollbackUnlessCommitted {
    TVEXWriteTransaction& T;
    bool Committed = false;
    ~RollbackUnlessCommitted() {
      if (!Committed) T.Rollback();
    }
  } guard{*this};
  FDatabase.Commit();
  guard.Committed = true;
  FActive = false;
  ForgetLocks();
}

void TVEXWriteTransaction::Rollback() noexcept {
  if (!FActive) return;
  FActive = false;
  for (TVEXTable* table : FTables) {
    try {
      if (table->State() == db::dsEdit || table->State() == db::dsInsert) table->Cancel();
    } catch (...) {
    }
  }
  try {
    if (FDatabase.InTransaction()) FDatabase.Rollback();
  } catch (...) {
  }
  ForgetLocks();
}

void TVEXWriteTransaction::ForgetLocks() noexcept {
  for (size_t i = 0; i < FTables.size(); ++i) {
    for (; FTaken[i] > 0; --FTaken[i]) {
      try {
        TVEXCursor* cursor = FTables[i]->Handle();
        if (cursor == nullptr) break;
        TableDataHold hold(*cursor);
        // The engine dropped the lock with the transaction: only the cursor's
        // count of it is left.
        cursor->UnlockTable(ltXIRW, true);
      } catch (...) {
      }
    }
    FTaken[i] = 0;
  }
}

std::optional<int32_t> ChangeCounter(TVEXTable& Table) {
  TVEXCursor* cursor = Table.Handle();
  if (cursor == nullptr) return std::nullopt;
  return cursor->GetTableState();
}

}  // namespace vex
