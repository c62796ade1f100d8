// Cursor statements: the statements that produce rows (a SELECT block, a query
// expression of blocks joined by set operators, a derived table, a subquery).
//
// A cursor statement owns the operator tree its subclass builds, runs it with
// shared locks on every base table, and hands the root's result table on as
// the statement's result. What all of them share lives here: the ORDER BY
// clause and how it orders an operator, the INTO target, the execution with
// its table locks, and the result cursor.
//
// Design notes
//   1. ExecSQL builds the tree on every run (but for the trees of notes 5
//      and 7, which run again); the result (cursor and dataset) stays
//      valid until the next run or the statement's end.
//   2. The locks are taken only while the tree executes. Between attempts the
//      statement holds none and sleeps through os::Clock, so a writer's lock is
//      waited for a bounded time (900 attempts) and a test runs the wait in
//      virtual time.
//   3. A subclass frees the tree (FreeRootAO) before the FROM items whose
//      database components the tree's tables run on.
//   4. The root's temporary result table may go on to the statement built
//      from the same text at the next execution (TakeKeptResult, KeptResult;
//      design note 8 of VEXRelationalAlgebra.h), which takes it (still open,
//      or opened again) instead of making a new one when its result has the
//      same shape; with it may go the root's base table component, its
//      table let go (design note 9 of VEXRelationalAlgebra.h). Design notes 2
//      and 3 of VEXSQLProcessor.h list both among the kept shortcuts.
//   5. A live result over one table runs again on the tree the execution
//      before built (ReadyKeptTree), where the statement runs again from its
//      kept parse (design note 5 of VEXSQLSelect.h): the same text, so the
//      same clauses, and parameters of the same types and nullness. Such a
//      tree is one table operator on the query's own database, the result
//      being the table component itself with the select list's projection
//      and the WHERE as its SQL filter; building it again opened the table
//      (its definitions, fields and indexes read), set the same projection
//      and pushed the same conjuncts down to it, most of such a query's
//      execution besides the walk. Its table stayed open between the two
//      executions anyway (the query showed its cursor, and the tree lived
//      until the next one), so no DDL could come between: a change of
//      definitions opens the table to itself, which the open cursor
//      refuses. What the next execution then sets afresh: the filter (the
//      new conjuncts pushed down to the operator, raising what a build
//      raises), the locks, and the table's view looked up from its first
//      record, which reads the table's current state. Anything else (an
//      order, DISTINCT, TOP, INTO, aliases, a parent query, another query or
//      live setting, a tree whose execution did not end, a dataset that
//      changed the table's settings while it showed it) builds the tree
//      anew. Design note 6 of VEXSQLProcessor.h lists it among the kept
//      shortcuts; ExecSQL asks it through TryKeptShortcut.
//   6. Such a kept tree's execution sets the table's new filter without
//      moving the table to its first record (the table operator's
//      ReadyForNextExecution says so for its one next Execute). The move
//      would read the view's first records into the operator's own
//      table component, which nothing reads: the result is that table's
//      cursor, which the processor puts before its first record and the
//      query reads from there (the first records' walk, done twice before,
//      was a tenth of the room check's retrieval). The statement's shared
//      locks are taken and given back as before; the query's first read
//      then takes its own, as its later reads always did, and reads the
//      table's current state. Both reads start at the view's first record,
//      so a failure there (a WHERE that cannot be evaluated on that row) is
//      raised by the query's Open as before.
//   7. A plain SELECT over one table (not live: its rows copied into a
//      temporary result table by a table expression over the table operator)
//      runs again on the tree the execution before built, where the statement
//      runs again from its kept parse (design note 5 of VEXSQLSelect.h) with
//      the same live setting: the same text, so the same clauses, and
//      parameters of the same types and nullness. Building it again was a
//      third of a prepared point look-up: a new table operator (its links, one
//      per column of the table), its projection, the table expression and its
//      links, all made as the build before made them. The root's fill, which
//      hands its result table on (design note 8 of VEXRelationalAlgebra.h),
//      keeps the table operator too, its table let go as design note 9 of
//      VEXRelationalAlgebra.h lets it go (no lock, no cursor in the table's
//      list, what a closed table holds), and the links as they read it
//      (ReadyToFillAgain). What the next execution sets afresh is what a build
//      would read anew: the table taken again only where it is the one the
//      build would open (the same table, database component, session and
//      in-memory setting, and the same temporary-file setting of the database)
//      and takes it back unchanged (design note 7 of VEXLocalCursor.h: the
//      definitions the cursor read are the table's, else the tree is built
//      anew), the projection set again by the same names (the cursor taken
//      back keeps the fields it showed instead of showing every field first:
//      the same names of the same definitions make those fields again), the
//      filter dropped and the new conjuncts pushed down to the table operator
//      (raising what a build raises), the result table emptied and offered to
//      the fill as the processor offers it to a new root (the closed table on
//      which the fill works out the shape of what it would make being the one
//      the last fill used, whose settings and definitions it sets again), and
//      the root's links back as they were before its fill pointed them at its
//      result. Only a root with nothing of its own that a fill changes keeps
//      its input (KeepsInputWhole: no filter, order, DISTINCT, TOP or INTO,
//      every column a column of the table); anything else, or a statement that
//      does not run again from its parse, hands the table on as design note 9
//      of VEXRelationalAlgebra.h does. Design note 7 of VEXSQLProcessor.h
//      lists it among the kept shortcuts. Off (the fast path KeptPlainTree of
//      foundation/VEXFastPaths.h), the tree is built anew.
//   8. A correlated subquery runs its statement once for every outer row
//      (design note 9 of VEXExprSubquery.h). Where the tree its first run
//      built is a live result over one base table with nothing of its own
//      but its projection and filter (no ordering, DISTINCT, TOP or INTO),
//      RunTreeAgain runs that tree again for the next row: the tables
//      opened and locked as ExecSQL opens and locks them, the table
//      operator executed again (its filter set and bound to the outer row,
//      the view looked up from its first record), the locks given back. A
//      build for the same text and outer query would make the same
//      operator over the same table and set the same filter; only the
//      outer row differs, which the filter reads when it is tested.
//
// Threads: a statement is used by the thread running its processor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sql/VEXRelationalAlgebra.h"
#include "sql/VEXSQLProcessor.h"
#include "sql/algebra/VEXAODataset.h"

namespace vex {

// One ORDER BY key.
struct TVEXSortSpecification {
  // Empty when the key is not qualified.
  std::string TableName;
  // A column name, an alias, or a column position in decimal.
  std::string ColumnName;
  bool Descending = false;
};

class TVEXSQLCursorCommand : public TVEXSQLCommand {
 public:
  using TVEXSQLCommand::TVEXSQLCommand;
  ~TVEXSQLCursorCommand() override;

  // Builds the tree (every WHERE and HAVING part must find an operator),
  // points it at the INTO target, locks the base tables, executes, and with
  // IsRoot sets ReadOnly: False only for a live request over one plain table
  // or with an INTO target. Raises 20225 "Table is locked" when the tables
  // were not all share-locked within the bounded wait, 20226 / 20227 "Cannot
  // unlock table" when a lock was not given back between attempts / after
  // execution, and whatever building and executing raise; the locks are given
  // back on every way out.
  void ExecSQL(db::TDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
               TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  // The engine cursor of the root's result table; null before a run.
  TVEXCursor* GetResultCursor() override;
  // The table component holding the root's result; null before a run.
  db::TDataSet* GetResultDataset() override;

  // True when every WHERE and HAVING condition found an operator.
  virtual bool AllConditionsApplied() = 0;
  // The operator tree of the statement, owned by the caller. With
  // AllowNotAppliedConditions false a condition part that no operator can
  // evaluate raises.
  virtual std::unique_ptr<TVEXAO> BuildAOTree(db::TDataSet* Query, bool RequestLive,
                                              TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                              bool AllowNotAppliedConditions) = 0;

  // Design note 5: readies Root, the tree the last execution of this
  // statement built and ran whole, to run again with the clauses its
  // RestoreParse gave back; false where it cannot (the tree is then built
  // anew). Raises what a build raises for the new clauses.
  virtual bool ReadyKeptTree(TVEXAO& Root, db::TDataSet* Query, bool RequestLive) {
    (void)Root;
    (void)Query;
    (void)RequestLive;
    return false;
  }

  TVEXAO* RootAO() const { return FRootAO.get(); }
  // Design note 8: whether the tree the last execution built and ran whole
  // is a live result over one base table with nothing of its own but its
  // projection and filter, which a correlated subquery runs again for its
  // next outer row (RunTreeAgain) instead of building it anew.
  bool CanRunTreeAgain() const;
  // Design note 8: runs that tree again for the outer row ParentQueryAO or
  // ParentCursor shows now, with the locks ExecSQL takes and gives back:
  // its filter is set again and the view looked up from its first record.
  // With Read, the view is not looked up: Read runs under the locks instead,
  // the filter set. Raises what ExecSQL raises for locks and execution, and
  // what Read raises.
  void RunTreeAgain(TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                    const std::function<void()>& Read = {});
  // Design note 7: whether the tree the last execution built and ran whole
  // kept its table operator for a next execution with the same live
  // setting; its result table then stays with it (TakeKeptResult is not
  // asked).
  bool KeepsTreeForNextRun(bool RequestLive) const {
    return FTreeRanWhole && !RequestLive && !FTreeRequestLive && FRootAO != nullptr &&
           FRootAO->KeepsInputForNextFill();
  }
  // The root's result table, emptied (and closed, or open as a new open
  // leaves it), for the statement of the next execution; nullptr when it is
  // not to be kept (design note 4). What the statement showed is gone: no
  // dataset may still show its cursor.
  std::unique_ptr<TVEXKeptResultTable> TakeKeptResult() noexcept;

  // Set before ExecSQL: a result table kept from the previous execution,
  // offered to the root (or deleted when the root cannot take it).
  std::unique_ptr<TVEXKeptResultTable> KeptResult;

  // The query the tree was last built for.
  db::TDataSet* ResultDataset = nullptr;
  // The INTO target; IntoTable empty means no INTO, IntoDatabase empty the
  // query's database.
  std::string IntoDatabase;
  std::string IntoTable;
  bool IntoImmediate = false;
  std::vector<TVEXSortSpecification> OrderBySpecs;

  // The bounded wait for the shared table locks: attempts and the pause
  // between two of them.
  static constexpr int32_t kLockAttempts = 900;
  static constexpr uint32_t kLockPauseMs = 100;

 protected:
  // ORDER BY key [, key ...] from the current token, where a key is [table .]
  // column [ASC | DESC]; false, reading nothing, when the token is not ORDER.
  // Raises 30188 "Token '%s' expected, but '%s' found at line %d, column %d"
  // without BY, 30187 "Field name expected, but '%s' found at line %d,
  // column %d" for a key that starts with no name, number or parameter, 30186
  // and 30189 "Unexpected token '%s' found at line %d, column %d" after "."
  // and after ",".
  bool ParseOrderBy();
  // Orders AO's result by OrderBySpecs (ascending unless DESC, every key
  // case-sensitive). A number is a position among AO's visible columns;
  // ordering by a column AO has but does not show makes it available without
  // showing it, except under grouping. Raises 20243 "Invalid field number in
  // ORDER BY clause: %d" and 30195 "Column '%s' from ORDER BY clause not
  // found".
  void ApplyOrderBy(TVEXAO& AO);
  void FreeRootAO() noexcept { FRootAO.reset(); }

  // Set by a subclass whose RestoreParse gave its clauses back, for the next
  // ExecSQL (design note 5).
  bool FParseRestored = false;

 private:
  // The door of the kept operator tree (design note 6 of VEXSQLProcessor.h,
  // design note 5 here): true when FRootAO, the tree the last execution
  // built and ran whole, is readied to run again for these arguments; false
  // when the tree is to be built anew. Either way the marks of the last
  // execution are spent. Raises what a build raises for the new clauses.
  bool TryKeptShortcut(db::TDataSet* Query, bool IsRoot, bool RequestLive, TVEXAO* ParentQueryAO,
                       TVEXCursor* ParentCursor);
  bool LockQueryTables();
  // False when a lock was not given back.
  bool UnlockQueryTables() noexcept;
  // Copies the root's result into the INTO table.
  void CopyResultInto(db::TDataSet* Query);

  std::unique_ptr<TVEXAO> FRootAO;
  // Design note 5: the tree's last execution ran to its end, live or not.
  bool FTreeRanWhole = false;
  bool FTreeRequestLive = false;
};

}  // namespace vex
