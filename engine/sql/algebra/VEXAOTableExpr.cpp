// The table-expression and top-row operators (see VEXAOTableExpr.h).
#include "sql/algebra/VEXAOTableExpr.h"

#include <utility>

#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTable.h"

namespace vex {

namespace {

// The row limit that lets an input deliver every row up to the end of the
// range FirstRowNo .. FirstRowNo + TopRowCount - 1; the input itself starts
// at its first row, so the rows before the range are skipped only once.
int64_t LimitCoveringRange(int64_t FirstRowNo, int64_t TopRowCount) {
  const int64_t first = FirstRowNo < 1 ? 1 : FirstRowNo;
  return first - 1 + TopRowCount;
}

}  // namespace

TVEXAOTableExpr::TVEXAOTableExpr(std::unique_ptr<TVEXAO> Child) {
  InitAO(std::move(Child), nullptr, "", "");
  FIsMaterialized = false;
  AddLinksFromLeftInput();
}

void TVEXAOTableExpr::InternalFirst() { FLeftAO->First(); }
void TVEXAOTableExpr::InternalNext() { FLeftAO->Next(); }
bool TVEXAOTableExpr::InternalEof() { return FLeftAO->Eof(); }
int64_t TVEXAOTableExpr::InternalRecordCount() { return FLeftAO->RecordCount(); }

void TVEXAOTableExpr::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
  TVEXAO::SetTopRowCount(FirstRowNo, TopRowCount);
  if (FTopRowCount >= 0) FLeftAO->SetTopRowCount(-1, LimitCoveringRange(FFirstRowNo, FTopRowCount));
  // Ordered here: only the rows up to the end of the range are ever read
  // (design note 6 of VEXRelationalAlgebra.h).
  else if (TopRowCount >= 0 && HasIndexSpec() && !FDistinctApplied)
    FOrderedRowLimit = LimitCoveringRange(FirstRowNo, TopRowCount);
}

void TVEXAOTableExpr::Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  auto* table = dynamic_cast<TVEXAOTable*>(FLeftAO.get());
  std::unique_ptr<rtl::TStringList> names, ascDesc, caseIns;
  if (table != nullptr && table->TransferIndexToParentIfNeeded(names, ascDesc, caseIns)) {
    FResultIndexFieldsList = std::move(names);
    FResultIndexAscDescFieldsList = std::move(ascDesc);
    FResultIndexCaseInsFieldsList = std::move(caseIns);
    TVEXAO& child = *FLeftAO;
    for (int32_t i = 0; i < FResultIndexFieldsList->Count(); ++i) {
      // The key names a column of the input by its own name; the links here
      // carry the names the columns are shown under, and an alias may be the
      // own name of another column (SELECT x.f AS b, x.b ... ORDER BY 2), so
      // the key follows the link that reads that very input column.
      const std::string column = (*FResultIndexFieldsList)[i];
      int32_t from = -1;
      for (int32_t k = 0; k < child.FieldCount() && from < 0; ++k)
        if (rtl::UpperCase(child.FieldLink(k).FieldName) == column) from = k;
      if (from < 0) continue;
      int32_t reader = -1;
      for (int32_t no = 0; no < FFieldCount && reader < 0; ++no)
        if (!FFieldLinks[no].IsExpression && FFieldLinks[no].AO == &child &&
            FFieldLinks[no].FieldNo == from)
          reader = no;
      if (reader < 0) {
        // The result table must hold the column to sort by, under a name of
        // its own; only the visible order decides what is shown.
        TVEXFieldLink link = LinkToInput(child, from);
        int32_t taken = -1;
        while (FindFieldInFieldLinks(link.FieldName, taken)) link.FieldName += "_1";
        link.IsHidden = false;
        reader = AddFieldLink(std::move(link));
      }
      FResultIndexFieldsList->SetStrings(i, rtl::UpperCase(FFieldLinks[reader].FieldName));
    }
    // The order is this operator's own now, and equal keys keep the order of
    // the table's records, as the table's index would have kept them: a TOP
    // range becomes the rows the fill keeps (design note 6 of
    // VEXRelationalAlgebra.h) instead of an index over the whole table.
    FOrderTiesByInputRecord = true;
    if (FTopRowCount >= 0 && FFirstRowNo <= 1 && !FDistinctApplied &&
        MayHoldLowestRows(FTopRowCount)) {
      FOrderedRowLimit = FTopRowCount;
      FTopRowCount = -1;
      FFirstRowNo = -1;
    }
  }
  // The fill reads the table from a First of its own (or copies its view
  // from the start): nothing between the table's execution and the fill
  // reads it.
  if (table != nullptr) table->SetParentMovesToFirst();
  TVEXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

TVEXAOSQLTopRowCount::TVEXAOSQLTopRowCount(std::unique_ptr<TVEXAO> Child) {
  InitAO(std::move(Child), nullptr, "", "");
  FIsMaterialized = false;
  AddLinksFromLeftInput();
}

void TVEXAOSQLTopRowCount::InternalFirst() { FLeftAO->First(); }
void TVEXAOSQLTopRowCount::InternalNext() { FLeftAO->Next(); }
bool TVEXAOSQLTopRowCount::InternalEof() { return FLeftAO->Eof(); }
int64_t TVEXAOSQLTopRowCount::InternalRecordCount() { return FLeftAO->RecordCount(); }

void TVEXAOSQLTopRowCount::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
  TVEXAO::SetTopRowCount(FirstRowNo, TopRowCount);
  if (TopRowCount >= 0) FLeftAO->SetTopRowCount(-1, LimitCoveringRange(FirstRowNo, TopRowCount));
}

}  // namespace vex
