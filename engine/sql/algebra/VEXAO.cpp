// The relational operator base: links, name resolution, select lists,
// values, ordering index description and table locks. The fill loop is in
// VEXAOFill.cpp.
#include <algorithm>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXConverts.h"
#include "os/Clock.h"
#include "rtl/CodePage.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTable.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXCursor.h"
#include "storage/VEXLockTypes.h"

namespace vex {

namespace {

// Appends every string of From to To in order; To is not cleared first, so existing entries stay
// ahead of the copied ones.
void CopyStrings(const rtl::TStringList& From, rtl::TStringList& To) {
  for (int32_t i = 0; i < From.Count(); ++i) To.Add(From[i]);
}

// Linear search; the field-number lists it scans are a select list long at most.
bool Contains(const std::vector<int32_t>& List, int32_t Value) {
  return std::find(List.begin(), List.end(), Value) != List.end();
}

}  // namespace

// FValue starts as a value of unknown type; it is the scratch value CopyFieldValue reads into
// before writing to the result table.
TVEXAO::TVEXAO() : FValue(bftUnknown) {}

// Gives back one shared table lock per count in FLockCount, but only for a table operator whose
// result dataset is still active; a lock cannot be released through a closed cursor.
TVEXAO::~TVEXAO() {
  try {
    if (FIsAOTable && FResultDataset != nullptr && FResultDataset->Active())
      for (; FLockCount > 0; --FLockCount) FResultDataset->Handle()->UnlockTable(ltS, true);
  } catch (...) {
    // The statement is going away; a lock we cannot give back goes with the cursor.
  }
  // A link owns its Expr only when IsExpression is set, which is how SetResultFields hands an
  // expression to a link; other links are only cleared.
  for (TVEXFieldLink& link : FFieldLinks) {
    if (link.IsExpression) delete link.Expr;
    link.Expr = nullptr;
  }
  // The result dataset is closed before the inputs are reset below. A temporary table this
  // operator owns is dropped as well, unless KeepResultTable has already taken it.
  if (FResultDataset != nullptr) {
    FResultDataset->Close();
    if (FOwnsTemporaryResult) {
      try {
        FResultDataset->DeleteTable();
      } catch (...) {
        // A temporary table left behind goes with its database at the end.
      }
    }
    FResultDataset.reset();
  }
  FRightAO.reset();
  FLeftAO.reset();
  FParkedInput.reset();
}

// Closes and drops the kept table. Table is null when nothing was kept, and a failure to drop is
// swallowed, since destructors must not throw.
TVEXKeptResultTable::~TVEXKeptResultTable() {
  if (Table == nullptr) return;
  try {
    Table->Close();
    Table->DeleteTable();
  } catch (...) {
    // A temporary table left behind goes with its database at the end.
  }
}

// Hands the emptied result table over for reuse instead of dropping it. It only does so for a root
// operator that owns a materialized temporary result, has a kept shape, has no ordering spec,
// belongs to SessionName and has no active index. Any failure, including one thrown while
// emptying, yields null and leaves the operator unchanged.
std::unique_ptr<TVEXKeptResultTable> TVEXAO::KeepResultTable(
    const std::string& SessionName) noexcept {
  if (FKeptShape.empty() || !FIsRootAO || !FOwnsTemporaryResult || !FIsMaterialized ||
      FResultDataset == nullptr || HasIndexSpec())
    return nullptr;
  try {
    // The table must be emptied before it is handed on. Emptying while keeping it open is tried
    // first, and emptying while closing is the fallback; if both fail, nothing is kept.
    if (FResultDataset->SessionName() != SessionName || !FResultDataset->IndexName().empty() ||
        !(FResultDataset->EmptyAndKeepOpen() || FResultDataset->EmptyAndClose()))
      return nullptr;
    // Moving FResultDataset leaves it null, so the destructor neither closes nor drops the table
    // that now belongs to kept.
    auto kept = std::make_unique<TVEXKeptResultTable>(std::move(FResultDataset), FKeptShape);
    kept->Input = std::move(FKeptInput);
    // A table operator kept for the next fill (design note 7 of
    // VEXSQLCursorCommand.h) that the statement does not run again: its
    // table goes on as design note 9 of VEXRelationalAlgebra.h keeps it.
    if (FParkedInput != nullptr) {
      // The parked table operator's table becomes the kept input only when no other kept input was
      // recorded.
      if (kept->Input == nullptr)
        kept->Input = static_cast<TVEXAOTable&>(*FParkedInput).ReleaseTable();
      FParkedInput.reset();
      FParkedLinks.clear();
    }
    // Cleared so that nothing else here treats the handed-over table as its own to drop.
    FOwnsTemporaryResult = false;
    // The links still name the table; the operator goes before anything
    // reads them again.
    return kept;
  } catch (...) {
    return nullptr;
  }
}

// Stores a kept table offered by a caller; it replaces, and so destroys, any offer made before.
void TVEXAO::OfferKeptResult(std::unique_ptr<TVEXKeptResultTable> Kept) {
  FOfferedResult = std::move(Kept);
}

// Resets the operator for a new tree node and takes ownership of both inputs. Every flag, limit
// and list is set back to its default here, so a reused operator carries nothing over from an
// earlier statement.
void TVEXAO::InitAO(std::unique_ptr<TVEXAO> Left, std::unique_ptr<TVEXAO> Right,
                    const std::string& TableName, const std::string& TableAlias) {
  // The new result dataset is a sibling of an input's dataset, the right input's first, then the
  // left's. With neither input having a dataset, the result stays null until one is created
  // elsewhere.
  TVEXAODataset* model = nullptr;
  if (Right != nullptr && Right->ResultDataset() != nullptr)
    model = Right->ResultDataset();
  else if (Left != nullptr && Left->ResultDataset() != nullptr)
    model = Left->ResultDataset();
  FResultDataset = model != nullptr ? model->NewSibling() : nullptr;
  FIsRootAO = FIsAOTable = FIsAOGroupBy = FHasSetResultFields = FExpressionsExists = false;
  FResultInMemory = FResultImmediate = FIsLocked = FLeftAONull = FRightAONull = false;
  FLockCount = 0;
  FDistinctApplied = false;
  FDistinctFields.clear();
  FDistinctFieldCount = 0;
  FFilterExpr.reset();
  FreeIndexSpecLists();
  FResultTableName.clear();
  FResultDatabaseName.clear();
  FFieldCount = 0;
  FTableName = TableName;
  FTableAlias = TableAlias;
  FLeftAO = std::move(Left);
  FRightAO = std::move(Right);
  FResultFieldsOrder.clear();
  // An operator starts as materialized, so First, Next, Eof and RecordCount read its result
  // dataset until this flag is cleared.
  FIsMaterialized = true;
  // -1 marks "no limit" for the row count, first row and ordered limit; SetTopRowCount sets the
  // first two.
  FTopRowCount = -1;
  FFirstRowNo = -1;
  FOrderedRowLimit = -1;
  FOrderTiesByInputRecord = false;
  // Temp files stay disabled for the whole tree once either input disables them.
  FDisableTempFiles = (FLeftAO != nullptr && FLeftAO->DisableTempFiles()) ||
                      (FRightAO != nullptr && FRightAO->DisableTempFiles());
  FValue.SetNull(bftUnknown);
}

// Appends the link and returns its field number, which is always the last index. FFieldCount is
// kept equal to the link count so that range checks and scans see the new link.
int32_t TVEXAO::AddFieldLink(TVEXFieldLink Link) {
  FFieldLinks.push_back(std::move(Link));
  FFieldCount = static_cast<int32_t>(FFieldLinks.size());
  return FFieldCount - 1;
}

// Adds a link to field FieldNo of the left input, which must exist. With SkipHidden set, a hidden
// field of an input whose select list is set is not carried up.
void TVEXAO::AddFieldLinkFromChild(int32_t FieldNo, bool SkipHidden) {
  TVEXAO& child = *FLeftAO;
  const TVEXFieldLink& from = child.FFieldLinks[FieldNo];
  if (SkipHidden && child.FHasSetResultFields && from.IsHidden) return;
  TVEXFieldLink link = LinkToInput(child, FieldNo);
  // Trace: the child shows x.ID and y.ID, both displaying "ID". The first gets FieldName "ID". The
  // second finds "ID" already taken, so its inner name gets "_1" appended until it is free, and it
  // keeps "ID" as its display name.
  if (child.FHasSetResultFields && !from.DisplayName.empty()) {
    // Two selected columns may show one name (x.ID and y.ID): the result
    // table needs distinct field names, so the later one keeps a name of its
    // own and shows the selected name as its display name.
    int32_t taken = -1;
    if (FindFieldInFieldLinks(from.DisplayName, taken)) {
      while (FindFieldInFieldLinks(link.FieldName, taken)) link.FieldName += "_1";
      link.DisplayName = from.DisplayName;
    } else {
      link.FieldName = from.DisplayName;
    }
  }
  AddFieldLink(std::move(link));
}

// Builds a link that reads field FieldNo of Input, copying its type, size, precision and BLOB
// settings. The FromItem and FromColumn it records are what FieldExists later matches qualified
// names against.
TVEXFieldLink TVEXAO::LinkToInput(TVEXAO& Input, int32_t FieldNo) {
  const TVEXFieldLink& from = Input.FFieldLinks[FieldNo];
  TVEXFieldLink link;
  link.AO = &Input;
  link.FieldNo = FieldNo;
  link.IsHidden = from.IsHidden;
  link.FieldName = from.FieldName;
  link.FieldType = from.FieldType;
  link.FieldSize = from.FieldSize;
  link.FieldPrecision = from.FieldPrecision;
  link.BLOBCompressionAlgorithm = from.BLOBCompressionAlgorithm;
  link.BLOBCompressionMode = from.BLOBCompressionMode;
  link.BLOBBlockSize = from.BLOBBlockSize;
  // Design note 11 of VEXRelationalAlgebra.h: a FROM item names its
  // columns; a derived table only its selected ones, by their shown names.
  if (Input.FIsDerivedTable) {
    // A hidden field of a derived table still gets a FROM name when its select list orders it.
    if (!from.IsHidden || Contains(Input.FResultFieldsOrder, FieldNo)) {
      link.FromItem = Input.FTableAlias;
      link.FromColumn = from.DisplayName.empty() ? from.FieldName : from.DisplayName;
    }
  } else if (Input.FIsAOTable) {
    link.FromItem = Input.FTableAlias.empty() ? Input.FTableName : Input.FTableAlias;
    link.FromColumn = from.FieldName;
  } else {
    // Any other operator passes on the FROM names its own link got from further down.
    link.FromItem = from.FromItem;
    link.FromColumn = from.FromColumn;
  }
  return link;
}

// Carries the left input's columns up: in select-list order when the input has one, else every
// field in number order. Hidden fields are skipped either way.
void TVEXAO::AddLinksFromLeftInput() {
  TVEXAO& child = *FLeftAO;
  if (child.FHasSetResultFields)
    for (int32_t no : child.FResultFieldsOrder) AddFieldLinkFromChild(no, true);
  else
    for (int32_t i = 0; i < child.FFieldCount; ++i) AddFieldLinkFromChild(i, true);
}

// ---- iteration

int64_t TVEXAO::InternalRecordCount() {
  // The base operator counts only materialized results; unmaterialized ones report 0 here.
  return FIsMaterialized && FResultDataset != nullptr ? FResultDataset->RecordCount() : 0;
}

// Materialized operators move the result dataset's cursor; the others step through their Internal
// methods.
void TVEXAO::First() {
  if (FIsMaterialized)
    FResultDataset->First();
  else
    InternalFirst();
}

void TVEXAO::Next() {
  if (FIsMaterialized)
    FResultDataset->Next();
  else
    InternalNext();
}

bool TVEXAO::GetEof() { return FIsMaterialized ? FResultDataset->Eof() : InternalEof(); }

int64_t TVEXAO::GetRecordCount() {
  return FIsMaterialized ? FResultDataset->RecordCount() : InternalRecordCount();
}

// ---- names

void TVEXAO::CheckFieldNo(int32_t FieldNo, int32_t Code) const {
  // Valid numbers are 0 to FFieldCount - 1; Code lets each caller report its own error number.
  if (FieldNo < 0 || FieldNo >= FFieldCount)
    throw EVEXException(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                        FFieldCount);
}

// Returns the first link whose inner or display name matches, compared with SameText. FieldNo is
// written only on a match.
bool TVEXAO::FindFieldInFieldLinks(const std::string& FieldName, int32_t& FieldNo) const {
  for (int32_t i = 0; i < FFieldCount; ++i) {
    const TVEXFieldLink& link = FFieldLinks[i];
    if (rtl::SameText(link.FieldName, FieldName) || rtl::SameText(link.DisplayName, FieldName)) {
      FieldNo = i;
      return true;
    }
  }
  return false;
}

// A link into a foreign dataset asks that dataset for its name; a link into this operator's own
// result keeps its own name. ApplyOrderBy, expressions and self-links also use the link's name,
// while other links recurse into the input field they read.
std::string TVEXAO::GetFieldName(int32_t FieldNo, bool ApplyOrderBy) {
  CheckFieldNo(FieldNo, 10306);
  const TVEXFieldLink& link = FFieldLinks[FieldNo];
  if (link.Dataset != nullptr)
    return link.Dataset == FResultDataset.get()
               ? link.FieldName
               : link.Dataset->FieldName(link.FieldNo, DirectAccess());
  if (ApplyOrderBy || link.IsExpression || link.AO == nullptr || link.AO == this)
    return link.FieldName;
  return link.AO->GetFieldName(link.FieldNo, false);
}

std::string TVEXAO::GetFieldNameByColumnName(const std::string& ColumnName) const {
  int32_t no = -1;
  return FindFieldInFieldLinks(ColumnName, no) ? FFieldLinks[no].FieldName : std::string();
}

std::string TVEXAO::GetFieldNameByColumnNo(int32_t ColumnNo) {
  CheckFieldNo(ColumnNo, 10306);
  return FFieldLinks[ColumnNo].FieldName;
}

// VisibleFieldNo is zero-based, but the error reports it plus one, as the user wrote it in ORDER
// BY.
std::string TVEXAO::GetFieldNameByVisibleNumber(int32_t VisibleFieldNo) const {
  if (VisibleFieldNo < 0 || VisibleFieldNo >= static_cast<int32_t>(FResultFieldsOrder.size()))
    throw EVEXException(20243, "Invalid field number in ORDER BY clause: %d", VisibleFieldNo + 1);
  return FFieldLinks[FResultFieldsOrder[VisibleFieldNo]].DisplayName;
}

int32_t TVEXAO::GetFieldNoByVisibleNumber(int32_t VisibleFieldNo) const {
  // With no select list, visible numbers are field numbers and are passed through unchecked.
  if (FResultFieldsOrder.empty()) return VisibleFieldNo;
  if (VisibleFieldNo < 0 || VisibleFieldNo >= static_cast<int32_t>(FResultFieldsOrder.size()))
    throw EVEXException(20243, "Invalid field number in ORDER BY clause: %d", VisibleFieldNo + 1);
  return FResultFieldsOrder[VisibleFieldNo];
}

// First gives every link the name GetFieldName resolves for it, with an empty name replaced by a
// generated "Expr" name. Then each link is suffixed until no earlier link shares its name.
void TVEXAO::MakeFieldNamesUnique() {
  for (int32_t i = 0; i < FFieldCount; ++i) {
    std::string name = GetFieldName(i, false);
    FFieldLinks[i].FieldName = name.empty() ? MakeUniqueName("Expr") : name;
  }
  const auto makeUnique = [this](int32_t i) {
    const auto taken = [this, i](const std::string& name) {
      for (int32_t k = 0; k < i; ++k)
        if (rtl::SameText(FFieldLinks[k].FieldName, name)) return true;
      return false;
    };
    std::string& name = FFieldLinks[i].FieldName;
    int32_t counter = 1;
    // X becomes X_1, then X_12, then X_123: names stay unique among the
    // earlier links however many inputs share a column name.
    while (taken(name)) {
      name += (counter == 1 ? "_" : "") + std::to_string(counter);
      ++counter;
    }
  };
  // Hidden links first, so that the visible ones (which carry the names a
  // user wrote) are renamed against them and keep readable suffixes.
  for (int32_t i = 0; i < FFieldCount; ++i)
    if (FFieldLinks[i].IsHidden) makeUnique(i);
  // Starts at 1 because the first link has no earlier link to clash with.
  for (int32_t i = 1; i < FFieldCount; ++i) makeUnique(i);
}

// ---- name resolution

bool TVEXAO::IsNamed(const std::string& Qualifier) const {
  if (!FTableAlias.empty()) return rtl::SameText(Qualifier, FTableAlias);
  return rtl::SameText(Qualifier, FTableName);
}

// Appends to FieldNumbers the field numbers of this operator's links that match FieldName,
// optionally qualified by TableName, and returns how many it appended. "*" matches every column of
// the named item. Unhide makes matched links visible, and UnhideChildrenOnly confines that to the
// inputs. ScanOnlyVisibleFields ignores hidden links. Callers may pass a list that already holds
// entries, so some branches skip numbers already present.
int32_t TVEXAO::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                            std::vector<int32_t>* FieldNumbers, bool UnhideChildrenOnly,
                            bool ScanOnlyVisibleFields) {
  // A table operator under another name has no such column, and its inputs are not asked.
  if (FIsAOTable && !TableName.empty() && !IsNamed(TableName)) return 0;
  // Without a list of the caller's, matches are still collected, so that the
  // count is the same either way.
  std::vector<int32_t> ownList;
  std::vector<int32_t>& numbers = FieldNumbers != nullptr ? *FieldNumbers : ownList;
  const bool unhideOwn = Unhide && !UnhideChildrenOnly;
  int32_t count = 0;
  const auto take = [&](int32_t i, bool makeVisible) {
    numbers.push_back(i);
    ++count;
    if (makeVisible) FFieldLinks[i].IsHidden = false;
  };

  if (FieldName != "*") {
    // Each input reports its own matching field numbers, which are then mapped back to the links
    // here that read exactly those input fields. The inputs are always asked to unhide their own
    // fields when Unhide is set.
    for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()}) {
      if (input == nullptr) continue;
      std::vector<int32_t> matches;
      input->FieldExists(FieldName, TableName, Unhide, &matches, false, false);
      for (int32_t m : matches)
        for (int32_t i = 0; i < FFieldCount; ++i) {
          const TVEXFieldLink& link = FFieldLinks[i];
          if (link.AO == input && link.FieldNo == m && (!ScanOnlyVisibleFields || !link.IsHidden))
            take(i, unhideOwn);
        }
    }
    const bool tableMatches = TableName.empty() || IsNamed(TableName);
    // A derived table offers the columns it selects, by the names it shows
    // them under: the other columns of its inputs (x.ID beside the selected
    // y.ID of a join, the column b of SELECT a AS b) are not columns of it.
    if (FIsDerivedTable && count == 0 && FHasSetResultFields && !FResultFieldsOrder.empty() &&
        (TableName.empty() || rtl::SameText(TableName, FTableAlias))) {
      // Only the first selected column shown under FieldName is taken.
      for (int32_t i : FResultFieldsOrder) {
        TVEXFieldLink& link = FFieldLinks[i];
        if (ScanOnlyVisibleFields && link.IsHidden) continue;
        if (!rtl::SameText(link.DisplayName, FieldName)) continue;
        if (!Contains(numbers, i)) take(i, unhideOwn);
        break;
      }
      if (count > 0) return count;
    }
    // Design note 11 of VEXRelationalAlgebra.h: the inputs gone, a FROM
    // item's name is on the links.
    if (count == 0 && !tableMatches && FLeftAO == nullptr && FRightAO == nullptr && !FIsAOTable &&
        !FIsDerivedTable) {
      for (int32_t i = 0; i < FFieldCount; ++i) {
        const TVEXFieldLink& link = FFieldLinks[i];
        if ((ScanOnlyVisibleFields && link.IsHidden) || link.FromItem.empty() ||
            (link.AO == nullptr && link.Dataset == nullptr) ||
            !rtl::SameText(link.FromItem, TableName) || !rtl::SameText(link.FromColumn, FieldName))
          continue;
        take(i, unhideOwn);
        break;
      }
      return count;
    }
    // Own names are checked only when no qualifier was given or it names this operator.
    if (tableMatches) {
      // A column's own name before a name it is shown under: SELECT a AS b, b
      // names the column b a second time, not a.
      int32_t found = -1;
      for (int32_t i = 0; i < FFieldCount && found < 0; ++i)
        if (rtl::SameText(FFieldLinks[i].FieldName, FieldName) &&
            (!ScanOnlyVisibleFields || !FFieldLinks[i].IsHidden))
          found = i;
      for (int32_t i = 0; i < FFieldCount && found < 0; ++i)
        if (rtl::SameText(FFieldLinks[i].DisplayName, FieldName) &&
            (!ScanOnlyVisibleFields || !FFieldLinks[i].IsHidden))
          found = i;
      if (found >= 0) {
        if (!Contains(numbers, found))
          take(found, unhideOwn);
        else if (unhideOwn)
          FFieldLinks[found].IsHidden = false;
      }
    }
    return count;
  }

  // Under GROUP BY, "*" does not unhide the operator's own links; only the inputs' fields and the
  // right input's links are unhidden.
  const bool unhideStar = unhideOwn && !FIsAOGroupBy;
  std::vector<int32_t> leftMatches;
  if (FLeftAO != nullptr) FLeftAO->FieldExists("*", TableName, Unhide, &leftMatches, false, false);
  // A set operation's columns read its inputs' tables directly: they are
  // its own, as a table's columns are.
  const bool ownTableMatches = TableName.empty() || IsNamed(TableName);
  for (int32_t i = 0; i < FFieldCount; ++i) {
    const TVEXFieldLink& link = FFieldLinks[i];
    const bool readsTable = link.AO == nullptr && link.Dataset != nullptr && !link.IsExpression;
    // A table operator matches all its links; an expression link matches only when qualified by
    // the operator's table name; the remaining links match when the left input matched the field
    // they read.
    const bool match =
        FIsAOTable || (link.IsExpression && rtl::SameText(TableName, FTableName)) ||
        (readsTable && ownTableMatches) ||
        (FLeftAO != nullptr && link.AO == FLeftAO.get() && Contains(leftMatches, link.FieldNo));
    if (match) take(i, unhideStar);
  }
  // Right-input links are appended after all left and own matches, so "*" lists a join's left
  // columns before its right ones.
  if (FRightAO != nullptr) {
    std::vector<int32_t> rightMatches;
    FRightAO->FieldExists("*", TableName, Unhide, &rightMatches, false, false);
    for (int32_t i = 0; i < FFieldCount; ++i) {
      const TVEXFieldLink& link = FFieldLinks[i];
      if (link.AO == FRightAO.get() && Contains(rightMatches, link.FieldNo)) take(i, unhideOwn);
    }
  }
  return count;
}

// ---- select list

void TVEXAO::SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool bDistinct) {
  // An empty select list means SELECT *: every column, unhidden.
  if (FieldRefs.empty()) {
    FieldExists("*", "", true, &FResultFieldsOrder, false, false);
  } else {
    // The aliases are shown once every item has found its column: an item
    // names a column, never the alias of an item before it (SELECT a AS b, b).
    std::vector<std::pair<int32_t, std::string>> shownAs;
    for (TVEXSelectListItem& item : FieldRefs) {
      if (item.IsExpression) {
        if (item.ValueExpr == nullptr) continue;
        const bool aggregated = item.ValueExpr->IsAggregated();
        // Aggregates are dropped outside a GROUP BY operator.
        if (aggregated && !FIsAOGroupBy) continue;
        // Ownership of the expression moves from the select item to the link; the item's pointer
        // is cleared so it cannot be deleted twice.
        std::unique_ptr<TVEXExpression> expr(item.ValueExpr);
        item.ValueExpr = nullptr;
        expr->AssignAO(this, nullptr, nullptr);
        TVEXFieldLink link;
        link.FieldName = item.Pseudonym.empty() ? MakeUniqueName("Expr") : item.Pseudonym;
        link.DisplayName = link.FieldName;
        // The alias of a column selected twice ("id_1") may be the inner name
        // that a join gave another input's column of that name: the link
        // takes a free inner name and keeps the alias as its display name.
        const auto taken = [this](const std::string& Name) {
          for (int32_t k = 0; k < FFieldCount; ++k)
            if (rtl::SameText(FFieldLinks[k].FieldName, Name)) return true;
          return false;
        };
        // Trace: an alias "id_1" that is already an inner name becomes "id_1_1", then "id_1_12",
        // and so on, while its display name stays "id_1".
        for (int32_t counter = 1; taken(link.FieldName); ++counter)
          link.FieldName += (counter == 1 ? "_" : "") + std::to_string(counter);
        link.FieldType = expr->GetDataType();
        link.FieldSize = expr->GetDataSize();
        // An empty text literal (null) or a decoded BLOB declares a text of
        // no size, which no result table can hold: it gets the smallest one.
        if ((IsStringAdvancedFieldType(link.FieldType) ||
             IsBytesAdvancedFieldType(link.FieldType)) &&
            link.FieldSize <= 0)
          link.FieldSize = 1;
        link.FieldPrecision = expr->GetPrecision();
        link.AO = this;
        link.IsExpression = true;
        link.IsAggregate = aggregated;
        link.Expr = expr.release();
        link.Text = item.Text;
        const std::string name = link.FieldName;
        FResultFieldsOrder.push_back(AddFieldLink(std::move(link)));
        FExpressionsExists = true;
        // Outside GROUP BY, the item is turned into a plain reference to the new link's name, so
        // later stages read the computed column by name.
        if (!FIsAOGroupBy) {
          item.IsExpression = false;
          item.FieldName = name;
        }
        continue;
      }
      const std::string name = item.AllFields ? std::string("*") : item.FieldName;
      if (name.empty()) continue;
      const size_t before = FResultFieldsOrder.size();
      // Matches are appended directly to FResultFieldsOrder; zero matches throws "Cannot find
      // field".
      if (FieldExists(name, item.TableName, true, &FResultFieldsOrder, false, false) == 0)
        throw EVEXException(10305, "Cannot find field %s", name);
      if (name == "*") continue;
      // A named column keeps only its first match, and the display name to show is recorded for
      // it.
      FResultFieldsOrder.resize(before + 1);
      shownAs.emplace_back(FResultFieldsOrder[before],
                           item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
    }
    for (auto& [no, name] : shownAs) FFieldLinks[no].DisplayName = std::move(name);
  }
  // The DISTINCT key is every selected field's inner name, joined with ";".
  std::string distinct;
  for (int32_t no : FResultFieldsOrder) {
    TVEXFieldLink& link = FFieldLinks[no];
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    if (!distinct.empty()) distinct += ";";
    distinct += link.FieldName;
  }
  if (bDistinct) ApplyDistinct(distinct);
  FHasSetResultFields = true;
}

// Parses DistinctFields and maps each name to the first link with that inner name.
void TVEXAO::ApplyDistinct(const std::string& DistinctFields) {
  std::vector<std::string> names;
  SplitFieldNames(names, DistinctFields);
  FDistinctApplied = !names.empty();
  FDistinctFields = DistinctFields;
  FDistinctFieldCount = static_cast<int32_t>(names.size());
  FDistinctFieldsMap.assign(names.size(), 0);
  for (size_t k = 0; k < names.size(); ++k)
    for (int32_t i = 0; i < FFieldCount; ++i)
      if (rtl::SameText(FFieldLinks[i].FieldName, names[k])) {
        FDistinctFieldsMap[k] = i;
        break;
      }
  // The distinct pass is pushed to the inputs only when there is no filter here.
  if (FDistinctApplied && FFilterExpr == nullptr) ApplyDistinctToInputs();
}

void TVEXAO::SetFilter(std::unique_ptr<TVEXExpression> FilterExpr) {
  if (FilterExpr == nullptr) return;
  // A second filter is merged into the first by moving its nodes into it; the passed expression is
  // consumed either way.
  if (FFilterExpr == nullptr)
    FFilterExpr = std::move(FilterExpr);
  else
    FFilterExpr->AddAndMoveNodesFromExpression(*FilterExpr);
}

void TVEXAO::SetResultTable(bool InMemory, bool Immediate, const std::string& TableName,
                            const std::string& DatabaseName) {
  FResultInMemory = InMemory;
  FResultImmediate = Immediate;
  FResultTableName = TableName;
  FResultDatabaseName = DatabaseName;
}

// Ignored under DISTINCT or ordering, since the row window must then be cut later. A negative
// first row becomes 1.
void TVEXAO::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
  if (FDistinctApplied || HasIndexSpec()) return;
  FTopRowCount = TopRowCount;
  FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

// ---- ordering

void TVEXAO::CreateIndexSpecLists() {
  FResultIndexFieldsList = std::make_unique<rtl::TStringList>();
  FResultIndexAscDescFieldsList = std::make_unique<rtl::TStringList>();
  FResultIndexCaseInsFieldsList = std::make_unique<rtl::TStringList>();
}

void TVEXAO::FreeIndexSpecLists() {
  FResultIndexFieldsList.reset();
  FResultIndexAscDescFieldsList.reset();
  FResultIndexCaseInsFieldsList.reset();
}

// Replaces the ordering spec. Any DISTINCT in force is then re-applied.
void TVEXAO::SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsensitiveFields) {
  CreateIndexSpecLists();
  IndexSpecToLists(IndexFieldNames, DescFields, CaseInsensitiveFields, *FResultIndexFieldsList,
                   *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList);
  if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

// Requires a result dataset. The guard frees the spec lists on every exit, including a throw, when
// FreeSpec is set.
void TVEXAO::ApplyResultIndex(bool FreeSpec) {
  if (FResultDataset == nullptr) RaiseNilPointer(10308);
  struct FreeLists {
    TVEXAO* Self;
    bool Free;
    ~FreeLists() {
      if (Free) Self->FreeIndexSpecLists();
    }
  } freeLists{this, FreeSpec};
  // An index is found or created only when a spec exists and the result has no active index yet.
  if (HasIndexSpec() && FResultDataset->IndexName().empty()) {
    bool created = false;
    rtl::TStringList names;
    CopyStrings(*FResultIndexFieldsList, names);
    const std::string name = FResultDataset->FindOrCreateIndex(
        names, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList, created);
    FResultDataset->SetIndexName(name);
  }
}

// Builds the distinct pass's key: ordering fields first with their directions, then each DISTINCT
// field not already listed, ascending and case-sensitive. Trace: an index on b DESC with distinct
// "a;b" gives b DESC CASE, then a ASC CASE.
void TVEXAO::ApplyDistinctToResult() {
  rtl::TStringList names, ascDesc, caseIns;
  if (FResultIndexFieldsList != nullptr) {
    CopyStrings(*FResultIndexFieldsList, names);
    CopyStrings(*FResultIndexAscDescFieldsList, ascDesc);
    CopyStrings(*FResultIndexCaseInsFieldsList, caseIns);
  }
  std::vector<std::string> distinct;
  SplitFieldNames(distinct, FDistinctFields);
  for (const std::string& name : distinct) {
    if (names.IndexOf(name) >= 0) continue;
    names.Add(name);
    ascDesc.Add("ASC");
    caseIns.Add("CASE");
  }
  FResultDataset->ApplyDistinct(names, ascDesc, caseIns);
}

// ---- values

bool TVEXAO::DirectAccess() const { return true; }

// Value is always set to null first, so every early return yields null.
void TVEXAO::GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
  CheckFieldNo(FieldNo, 10307);
  Value.SetNull();
  TVEXFieldLink& link = FFieldLinks[FieldNo];
  if (link.Dataset == nullptr && link.AO == nullptr)
    throw EVEXException(10309, "Invalid field link: table name = %s, FieldNo = %d", FTableName,
                        FieldNo);
  if (link.IsHidden && !AccessToHidden)
    throw EVEXException(10310,
                        "Cannot access hidden field: table name = %s, field name = %s, display "
                        "name = %s, FieldNo = %d",
                        FTableName, link.FieldName, link.DisplayName, FieldNo);
  // Expressions are evaluated in place, and their result is assigned without copying.
  if (link.IsExpression) {
    TVEXVariant* value = link.Expr->GetValue(true);
    if (value != nullptr) Value.Assign(*value, false);
    return;
  }
  if (link.AO != nullptr) {
    // The null-extended side of an outer join yields null for its columns.
    if ((FLeftAONull && link.AO == FLeftAO.get()) || (FRightAONull && link.AO == FRightAO.get()))
      return;
    link.AO->GetFieldValue(Value, link.FieldNo, bCopy, AccessToHidden);
    return;
  }
  // An empty dataset, at both Bof and Eof, yields null instead of reading a row.
  if (link.Dataset->Bof() && link.Dataset->Eof()) return;
  link.Dataset->GetFieldValue(Value, link.FieldNo, DirectAccess());
  if (link.ConvertsToFieldType && !Value.IsNull())
    Value.Cast(AdvancedToBaseFieldType(link.FieldType));
}

TVEXAdvancedFieldType TVEXAO::GetFieldType(int32_t FieldNo) {
  CheckFieldNo(FieldNo, 10376);
  return FFieldLinks[FieldNo].FieldType;
}

int32_t TVEXAO::GetFieldSize(int32_t FieldNo) {
  CheckFieldNo(FieldNo, 10377);
  return FFieldLinks[FieldNo].FieldSize;
}

int32_t TVEXAO::GetFieldPrecision(int32_t FieldNo) {
  CheckFieldNo(FieldNo, 10378);
  return FFieldLinks[FieldNo].FieldPrecision;
}

// Walks the link chain down to the dataset field that actually holds the value. It fails on a
// converting link, an expression, a self-link or a null-extended side, since then there is no
// stored field to copy. Direct, when asked for, reports the access mode of the operator owning the
// dataset link.
bool TVEXAO::GetFieldDatsetAndFieldNo(int32_t FieldNo, TVEXAODataset*& SrcFieldDatset,
                                      int32_t& SrcFieldDatasetFieldNo, bool* Direct) {
  TVEXAO* ao = this;
  int32_t no = FieldNo;
  while (true) {
    const TVEXFieldLink& link = ao->FFieldLinks[no];
    // A value converted as it is read is no dataset field's value.
    if (link.ConvertsToFieldType) return false;
    if (link.Dataset != nullptr) {
      SrcFieldDatset = link.Dataset;
      SrcFieldDatasetFieldNo = link.FieldNo;
      if (Direct != nullptr) *Direct = ao->DirectAccess();
      return true;
    }
    if (link.IsExpression || link.AO == nullptr || link.AO == ao) return false;
    if ((ao->FLeftAONull && link.AO == ao->FLeftAO.get()) ||
        (ao->FRightAONull && link.AO == ao->FRightAO.get()))
      return false;
    no = link.FieldNo;
    ao = link.AO;
  }
}

void TVEXAO::CopyFieldValue(int32_t SrcFieldNo, int32_t DestFieldNo) {
  const TVEXFieldLink& link = FFieldLinks[SrcFieldNo];
  TVEXAODataset* source = nullptr;
  int32_t sourceNo = -1;
  // Fast path: a visible plain column copies straight from its source dataset into the result
  // table.
  if (!link.IsHidden && !link.IsExpression &&
      GetFieldDatsetAndFieldNo(SrcFieldNo, source, sourceNo)) {
    if (source->Bof() && source->Eof())
      FResultDataset->SetFieldValue(FValue, DestFieldNo, false);  // FValue is null here
    else
      source->CopyFieldValue(sourceNo, DirectAccess(), DestFieldNo, *FResultDataset);
    return;
  }
  // Otherwise the value goes through FValue, and the guard resets it to null even if writing
  // throws.
  GetFieldValue(FValue, SrcFieldNo, true, false);
  struct ClearValue {
    TVEXVariant& V;
    ~ClearValue() { V.SetNull(); }
  } clear{FValue};
  FResultDataset->SetFieldValue(FValue, DestFieldNo, false);
}

// ---- locks

bool TVEXAO::OpenTables() {
  for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input != nullptr && !input->OpenTables()) return false;
  return true;
}

bool TVEXAO::CloseTables() {
  for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input != nullptr && !input->CloseTables()) return false;
  return true;
}

bool TVEXAO::LockTables() {
  for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input != nullptr && !input->LockTables()) return false;
  return true;
}

bool TVEXAO::UnlockTables() {
  for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()})
    if (input != nullptr && !input->UnlockTables()) return false;
  return true;
}

// Tries to lock the whole tree up to 900 times, 100 ms apart, so it waits about 90 seconds before
// giving up. After each failed attempt every lock is released, so a partial set is never held
// while waiting; a failed release throws. No pause follows the last attempt.
bool LockTablesWithRetries(TVEXAO& Root) {
  constexpr int32_t kAttempts = 900;
  constexpr uint32_t kPauseMS = 100;
  for (int32_t attempt = 1; attempt <= kAttempts; ++attempt) {
    if (Root.LockTables()) return true;
    if (!Root.UnlockTables()) throw EVEXException(20226, "Cannot unlock table");
    if (attempt < kAttempts) os::CurrentClock().Sleep(kPauseMS);
  }
  return false;
}

// Always throws, adding the underlying error's text to the message.
void RaiseCannotCompare(int32_t Code, const std::string& LeftName, const std::string& RightName,
                        const std::exception& Error) {
  throw EVEXException(Code, "Cannot compare values for fields: %s, %s. Error: %s", LeftName,
                      RightName, std::string(Error.what()));
}

// Takes out of Expr the parts whose nodes can be assigned to AO and installs them as AO's filter.
// Returns false, and leaves AO untouched, when no part qualifies.
bool ApplyFilterParts(TVEXExpression& Expr, TVEXAO& AO, TVEXAO* ParentQueryAO,
                      TVEXCursor* ParentCursor) {
  std::unique_ptr<TVEXExpression> parts = Expr.TakeAssignableParts([&](TVEXExprNode& Node) {
    return Node.CanBeAssigned(&AO, ParentQueryAO, ParentCursor, false);
  });
  if (parts == nullptr) return false;
  AO.SetFilter(std::move(parts));
  return true;
}

// ---- index descriptions

void IndexSpecToLists(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsFields, rtl::TStringList& FieldNamesList,
                      rtl::TStringList& AscDescList, rtl::TStringList& CaseSensitivityList) {
  std::vector<std::string> names, desc, caseIns;
  SplitFieldNames(names, IndexFieldNames);
  SplitFieldNames(desc, DescFields);
  SplitFieldNames(caseIns, CaseInsFields);
  const auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const std::string& name : names) {
    FieldNamesList.Add(name);
    AscDescList.Add(has(desc, name) ? "DESC" : "ASC");
    CaseSensitivityList.Add(has(caseIns, name) ? "NO_CASE" : "CASE");
  }
}

// The inverse of IndexSpecToLists: outputs are cleared, then rebuilt as ";"-joined names.
// Direction and case lists shorter than the name list simply leave the missing fields ascending
// and case-sensitive.
void IndexListsToSpec(std::string& IndexFieldNames, std::string& DescFields,
                      std::string& CaseInsFields, const rtl::TStringList& FieldNamesList,
                      const rtl::TStringList& AscDescList,
                      const rtl::TStringList& CaseSensitivityList) {
  IndexFieldNames.clear();
  DescFields.clear();
  CaseInsFields.clear();
  const auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ";";
    list += name;
  };
  for (int32_t i = 0; i < FieldNamesList.Count(); ++i) {
    append(IndexFieldNames, FieldNamesList[i]);
    if (i < AscDescList.Count() && AscDescList[i] == "DESC") append(DescFields, FieldNamesList[i]);
    if (i < CaseSensitivityList.Count() && CaseSensitivityList[i] == "NO_CASE")
      append(CaseInsFields, FieldNamesList[i]);
  }
}

}  // namespace vex
