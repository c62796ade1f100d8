// The table operator over a base table (see VEXAOTable.h).
#include "sql/algebra/VEXAOTable.h"

#include <exception>
#include <utility>

#include "components/VEXAdvDefs.h"
#include "components/VEXDatabase.h"
#include "components/VEXTable.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXCursor.h"
#include "storage/VEXLockTypes.h"

namespace vex {

TVEXAOTable::TVEXAOTable(const std::string& TableName, const std::string& TableAlias,
                         TVEXDatabase* DB, std::unique_ptr<TVEXAODataset> Table)
    : FDatabase(DB) {
  InitAO(nullptr, nullptr, TableName, TableAlias);
  FResultDataset = std::move(Table);
  FIsAOTable = true;
  FDisableTempFiles = DB != nullptr && DB->DisableTempFiles();
  try {
    FResultDataset->Open();
  } catch (const std::exception& e) {
    throw EVEXException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        TableName, static_cast<int32_t>(FResultDataset->InMemory()),
                        std::string(e.what()));
  }
  const TVEXAdvFieldDefs& defs = FResultDataset->AdvFieldDefs();
  FFieldLinks.reserve(static_cast<size_t>(defs.Count()));
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TVEXAdvFieldDef& def = *defs.GetDef(i);
    TVEXFieldLink link;
    link.FieldName = def.Name;
    link.FieldType = def.DataType;
    link.FieldSize = def.Size;
    link.BLOBCompressionAlgorithm = def.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = def.BLOBCompressionMode;
    link.BLOBBlockSize = def.BLOBBlockSize;
    link.Dataset = FResultDataset.get();
    link.FieldNo = i;
    link.IsHidden = true;
    AddFieldLink(std::move(link));
  }
}

TVEXAOTable::TVEXAOTable(const std::string& TableName, const std::string& TableAlias,
                         TVEXDatabase* DB, std::unique_ptr<TVEXTable> Table)
    : TVEXAOTable(TableName, TableAlias, DB,
                  std::make_unique<TVEXAOTableDataset>(std::move(Table))) {}

void TVEXAOTable::SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool bDistinct) {
  if (FieldRefs.empty()) {
    TVEXAO::SetResultFields(FieldRefs, bDistinct);
    return;
  }
  bool allFields = false;
  for (const TVEXSelectListItem& item : FieldRefs) {
    if (!item.TableName.empty() && !IsNamed(item.TableName))
      throw EVEXException(
          30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
          rtl::UpperCase(FTableName), rtl::UpperCase(FTableAlias), rtl::UpperCase(item.TableName));
    if (item.AllFields) allFields = true;
  }
  if (allFields) return;
  rtl::TStringList names, aliases;
  for (const TVEXSelectListItem& item : FieldRefs) {
    names.Add(item.FieldName);
    aliases.Add(item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
  }
  TVEXAO::SetResultFields(FieldRefs, bDistinct);
  FResultDataset->ApplyProjection(names, aliases, FReadByNumber);
  FProjectionNames.clear();
  FProjectionAliases.clear();
  for (int32_t i = 0; i < names.Count(); ++i) {
    FProjectionNames.push_back(names[i]);
    FProjectionAliases.push_back(aliases[i]);
  }
}

void TVEXAOTable::Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  if (HasIndexSpec()) {
    ApplyResultIndex(!FDistinctApplied);
    FOrderIndexSet = true;
  }
  if (FDistinctApplied) {
    ApplyDistinctToResult();
    FreeIndexSpecLists();
  }
  // Setting the filter leaves the table on its first record; only an index
  // the base step makes current moves it, and each First is a look-up of the
  // whole range again. A parent whose fill starts with its own First (or
  // copies the view's records from its start) needs neither, nor a kept
  // live result, which the query reads from its start (design note 6 of
  // VEXSQLCursorCommand.h).
  const bool leave = std::exchange(FLeaveWhereItStandsOnce, false);
  FResultDataset->SetSQLFilter(FFilterExpr.get(), ParentQueryAO, ParentCursor,
                               !FParentMovesToFirst && !leave);
  const bool indexLeft = HasIndexSpec();
  TVEXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
  if (indexLeft && !FParentMovesToFirst) FResultDataset->First();
}

bool TVEXAOTable::TransferIndexToParentIfNeeded(
    std::unique_ptr<rtl::TStringList>& FieldNamesList,
    std::unique_ptr<rtl::TStringList>& AscDescList,
    std::unique_ptr<rtl::TStringList>& CaseSensitivityList) {
  if (FResultDataset == nullptr) RaiseNilPointer(10513);
  if (!HasIndexSpec() || !FResultDataset->IndexName().empty()) return false;
  if (FResultDataset->IndexExists(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                                  *FResultIndexCaseInsFieldsList))
    return false;
  FieldNamesList = std::move(FResultIndexFieldsList);
  AscDescList = std::move(FResultIndexAscDescFieldsList);
  CaseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
  return true;
}

std::unique_ptr<TVEXAODataset> TVEXAOTable::KeepTableForNextExecution() noexcept {
  if (!LetTableGoForNextFill()) return nullptr;
  if (FReadUnderTop) fastpath::TopPlanKept.Take();
  return std::move(FResultDataset);
}

bool TVEXAOTable::LetTableGoForNextFill() noexcept {
  auto* table = dynamic_cast<TVEXAOTableDataset*>(FResultDataset.get());
  if (table == nullptr || !FKeepable || !FReadByNumber || HasIndexSpec() || FDistinctApplied ||
      !table->Active())
    return false;
  try {
    for (; FLockCount > 0; --FLockCount)
      if (!table->Handle()->UnlockTable(ltS, true)) return false;
    FIsLocked = false;
    // The index an ordering of this operator set (design note 17 of
    // VEXRelationalAlgebra.h): a new open sets none.
    if (FOrderIndexSet && !table->IndexName().empty()) table->SetIndexName("");
    return table->Suspend();
  } catch (...) {
    return false;
  }
}

std::unique_ptr<TVEXAODataset> TVEXAOTable::ReleaseTable() noexcept {
  return std::move(FResultDataset);
}

bool TVEXAOTable::TakeTableForNextFill(const TVEXDatabase* DB) noexcept {
  auto* table = dynamic_cast<TVEXAOTableDataset*>(FResultDataset.get());
  // What a new build reads besides the table: the database component it
  // runs on and that component's temporary-file setting.
  if (table == nullptr || !FKeepable || !FReadByNumber || DB != FDatabase || DB == nullptr ||
      FDisableTempFiles != DB->DisableTempFiles() || HasIndexSpec() || FDistinctApplied ||
      FLockCount != 0 || FIsLocked || FTopRowCount >= 0 || FLeftAO != nullptr ||
      FRightAO != nullptr)
    return false;
  try {
    // The projection the select list gave the new operator's table, set
    // again: the table's definitions are those it was let go with (the
    // taking again checks them), so the names find the same fields, and the
    // fields the cursor kept showing are the ones they make.
    if (!table->Resume(!FProjectionNames.empty())) return false;
    if (!FProjectionNames.empty()) {
      rtl::TStringList names, aliases;
      for (size_t i = 0; i < FProjectionNames.size(); ++i) {
        names.Add(FProjectionNames[i]);
        aliases.Add(FProjectionAliases[i]);
      }
      table->ApplyProjection(names, aliases, true);
    }
  } catch (...) {
    return false;
  }
  FFilterExpr.reset();
  FLeaveWhereItStandsOnce = false;
  return true;
}

bool TVEXAOTable::ReadyForNextExecution(const TVEXDatabase* DB) {
  auto* table = dynamic_cast<TVEXAOTableDataset*>(FResultDataset.get());
  if (table == nullptr || !FKeepable || FReadByNumber || DB != FDatabase || HasIndexSpec() ||
      FDistinctApplied || FLockCount != 0 || FIsLocked || FTopRowCount >= 0 ||
      FParentMovesToFirst || FLeftAO != nullptr || FRightAO != nullptr ||
      !table->ReadyForNextExecution())
    return false;
  FFilterExpr.reset();
  // Design note 6 of VEXSQLCursorCommand.h.
  FLeaveWhereItStandsOnce = true;
  return true;
}

bool TVEXAOTable::OpenTables() {
  try {
    FResultDataset->Open();
    return true;
  } catch (...) {
    FResultDataset->Close();
    return false;
  }
}

bool TVEXAOTable::CloseTables() {
  try {
    FResultDataset->Close();
    return true;
  } catch (...) {
    return false;
  }
}

bool TVEXAOTable::LockTables() {
  if (!FResultDataset->Active()) return false;
  if (!FResultDataset->Handle()->LockTable(ltS, 2, 20, true)) return false;
  ++FLockCount;
  FIsLocked = true;
  return true;
}

bool TVEXAOTable::UnlockTables() {
  if (FLockCount == 0) return true;
  if (!FResultDataset->Active()) return false;
  if (!FResultDataset->Handle()->UnlockTable(ltS, true)) return false;
  FIsLocked = --FLockCount > 0;
  return true;
}

}  // namespace vex
