// The table operator: the leaf of every operator tree, one base table named
// in FROM. It never copies rows: its result is the base table itself, with
// the query's filter as the table's SQL filter, a select list over it as the
// table's projection, DISTINCT as its distinct view and ORDER BY as its
// current index. A SELECT over one table therefore returns a live result.
//
// Threads: as every operator, used by the thread running its statement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/VEXRelationalAlgebra.h"

namespace vex {

class TVEXDatabase;
class TVEXTable;

class TVEXAOTable final : public TVEXAO {
 public:
  // Takes Table over and opens it; one hidden link per table field. Temporary
  // results above it stay in memory when DB says so. 10303 "Error on opening
  // table \"%s\" (InMemory = %d) in SQL query: %s" when the table does not
  // open.
  TVEXAOTable(const std::string& TableName, const std::string& TableAlias, TVEXDatabase* DB,
              std::unique_ptr<TVEXAODataset> Table);
  // The same over the table component the statement made for the FROM item.
  TVEXAOTable(const std::string& TableName, const std::string& TableAlias, TVEXDatabase* DB,
              std::unique_ptr<TVEXTable> Table);

  // 30327 "Invalid table name in reference. Table name = %s, table alias =
  // %s, tname = %s" for an item qualified by another table. A "t.*" item
  // keeps all columns as they are.
  void SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool bDistinct) override;
  void Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  // Hands the ordering over to a parent when the base table has no index for
  // it: the lists move to the caller and the answer is true. 10513 "Nil
  // pointer occured" without a table.
  bool TransferIndexToParentIfNeeded(std::unique_ptr<rtl::TStringList>& FieldNamesList,
                                     std::unique_ptr<rtl::TStringList>& AscDescList,
                                     std::unique_ptr<rtl::TStringList>& CaseSensitivityList);

  bool OpenTables() override;
  bool CloseTables() override;
  // The shared lock ltS: 2 tries 20 ms apart; false when the table is closed.
  bool LockTables() override;
  bool UnlockTables() override;

  TVEXDatabase* Database() const { return FDatabase; }
  // The parent reads this operator only by a fill that starts with a First
  // of its own: Execute then leaves the table where setting the filter left
  // it instead of looking its range up once more.
  void SetParentMovesToFirst() { FParentMovesToFirst = true; }
  // Set before SetResultFields: the only reader of this operator's rows is a
  // parent that copies or reads them by the table's field numbers (a plain
  // SELECT's table expression), and nothing looks the table's fields up by
  // name after the projection (no order, TOP or DISTINCT of its own). The
  // projection then leaves the table component's own fields as they are.
  // UnderTop: the parent is the table expression under a TOP over an
  // ordering (design note 17 of VEXRelationalAlgebra.h).
  void SetReadByNumber(bool UnderTop = false) {
    FReadByNumber = true;
    FReadUnderTop = UnderTop;
  }
  // Set by a plan whose table runs on the query's own database, which
  // outlives the statement: only such a table may be kept.
  void SetKeepable() { FKeepable = true; }
  // Design note 9 of VEXRelationalAlgebra.h: the table component, its shared
  // locks given back and its table let go, for the next execution of the
  // statement; nullptr (the operator as it was) for a table not read by
  // field number, ordered or DISTINCT, not keepable, or one that cannot let
  // its table go.
  // Never raises.
  std::unique_ptr<TVEXAODataset> KeepTableForNextExecution() noexcept;
  // Design note 5 of VEXSQLCursorCommand.h: the operator of a live result as
  // the last execution left it, its filter dropped, to take the conditions
  // of the next one; false, changing nothing, where a new operator is to be
  // built (another database component, an order, DISTINCT, a lock still
  // held, or a table the dataset that showed it changed: design note 11 of
  // VEXAOTableDataset.h). Its next Execute then leaves the table where the
  // new filter leaves it (design note 6 of VEXSQLCursorCommand.h).
  bool ReadyForNextExecution(const TVEXDatabase* DB);
  // Design note 7 of VEXSQLCursorCommand.h: lets the table go as
  // KeepTableForNextExecution does, the component staying with this
  // operator; false (the operator as it was) where that one would give
  // nullptr. Never raises.
  bool LetTableGoForNextFill() noexcept;
  // Takes the table let go again for the next execution of the same plain
  // SELECT on DB: the component as a new operator's open and projection
  // leave it, the filter dropped; false where the table cannot be taken
  // again unchanged or a new build would make another operator (another
  // database component, another temporary-file setting). Raises nothing:
  // what is wrong is raised by the new build.
  bool TakeTableForNextFill(const TVEXDatabase* DB) noexcept;
  // The component let go, for a statement that builds a new operator over
  // it (design note 9 of VEXRelationalAlgebra.h); the operator is left
  // without one.
  std::unique_ptr<TVEXAODataset> ReleaseTable() noexcept;

 private:
  TVEXDatabase* FDatabase;
  bool FParentMovesToFirst = false;
  // Set by ReadyForNextExecution for the one next Execute.
  bool FLeaveWhereItStandsOnce = false;
  bool FReadByNumber = false;
  bool FKeepable = false;
  bool FReadUnderTop = false;
  // Execute set the table's index for an ordering of this operator.
  bool FOrderIndexSet = false;
  // The projection SetResultFields gave the table (names and aliases), for
  // the table taken again (TakeTableForNextFill).
  std::vector<std::string> FProjectionNames;
  std::vector<std::string> FProjectionAliases;
};

}  // namespace vex
