// The grouping operator (see VEXAOGroupBy.h).
#include "sql/algebra/VEXAOGroupBy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXValueCompare.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprNode.h"
#include "sql/nodes/VEXExprSubquery.h"

namespace vex {

TVEXAOGroupBy::TVEXAOGroupBy(std::unique_ptr<TVEXAO> Child, const TVEXFields* FieldList,
                             std::vector<TVEXSelectListItem>& FieldRefs) {
  InitAO(std::move(Child), nullptr, "", "");
  FAllFields = FieldList == nullptr || FieldList->Items.empty();
  FIsMaterialized = false;
  FIsAOGroupBy = true;
  TVEXAO& child = *FLeftAO;
  for (int32_t i = 0; i < child.FieldCount(); ++i) {
    TVEXFieldLink link = LinkToInput(child, i);
    link.IsHidden = true;
    AddFieldLink(std::move(link));
  }
  if (FAllFields) return;
  for (size_t i = 0; i < FieldList->Items.size(); ++i) {
    const TVEXSelectListItem& item = FieldList->Items[i];
    int32_t found = FieldExists(item.FieldName, item.TableName, true, &FFields, false, false);
    if (found == 0) {
      for (const TVEXSelectListItem& selected : FieldRefs) {
        if (!rtl::SameText(selected.Pseudonym, item.FieldName)) continue;
        const bool usable = !selected.IsExpression ||
                            (selected.ValueExpr != nullptr && !selected.ValueExpr->IsAggregated());
        if (usable && !selected.FieldName.empty())
          found = FieldExists(selected.FieldName, selected.TableName, true, &FFields, false, false);
        break;
      }
    }
    if (found == 0)
      throw EVEXException(20245,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i "
                          "= %d, FieldExists = %d",
                          item.TableName, item.FieldName, static_cast<int32_t>(i), found);
    if (!FGroupByFields.empty()) FGroupByFields += ";";
    FGroupByFields += FFieldLinks[FFields.back()].FieldName;
  }
  FLeftAO->SetIndex(FGroupByFields, "", "");
}

TVEXAOGroupBy::~TVEXAOGroupBy() = default;

namespace {

// Whether every column of this operator that Node reads outside an aggregate
// is one of the group columns (their link numbers): by the column it is
// bound to, not by its name, which the columns of a join's two tables share.
// A column of an outer query is one value for every group.
bool ReadsGroupColumnsOnly(const TVEXExprNode* Node, const TVEXAO& Group,
                           const std::vector<int32_t>& GroupFields) {
  if (Node == nullptr || dynamic_cast<const TVEXExprNodeAggregated*>(Node) != nullptr) return true;
  if (const auto* field = dynamic_cast<const TVEXExprNodeField*>(Node))
    return field->AO() != &Group ||
           std::find(GroupFields.begin(), GroupFields.end(), field->FieldNo()) != GroupFields.end();
  for (const auto& child : Node->Children)
    if (!ReadsGroupColumnsOnly(child.get(), Group, GroupFields)) return false;
  return true;
}

// A computed column's names for a message: the item as the user wrote it,
// and the name it is shown by, its alias (an unnamed item has only an inner
// name of the engine's, "Expr{...}", which the user never wrote).
std::string WrittenName(const TVEXFieldLink& Link) {
  return Link.Text.empty() ? Link.FieldName : Link.Text;
}

std::string ShownName(const TVEXFieldLink& Link) {
  const bool inner = Link.DisplayName == Link.FieldName && Link.FieldName.starts_with("Expr{");
  return inner && !Link.Text.empty() ? Link.Text : Link.DisplayName;
}

// Whether Node reads nothing of the row it is computed over: a constant, an
// uncorrelated subquery, a column of an outer query. Such a value is one for
// every row of a group, so it needs no grouping.
bool ReadsNoRowColumn(const TVEXExprNode* Node) {
  if (Node == nullptr) return true;
  if (const auto* field = dynamic_cast<const TVEXExprNodeField*>(Node))
    return field->GetFromParent();
  if (const auto* subquery = dynamic_cast<const TVEXExprNodeSubquery*>(Node))
    return !subquery->Correlated();
  for (const auto& child : Node->Children)
    if (!ReadsNoRowColumn(child.get())) return false;
  return true;
}

}  // namespace

void TVEXAOGroupBy::SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool) {
  TVEXAO::SetResultFields(FieldRefs, false);
  if (FieldRefs.empty()) return;
  for (int32_t no : FResultFieldsOrder) {
    const TVEXFieldLink& link = FFieldLinks[no];
    if (link.IsExpression && !ReadsGroupColumnsOnly(link.Expr->RootNode(), *this, FFields))
      throw EVEXException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP "
                          "BY. Possibly expression is not aggregate, but it uses fields not "
                          "included into group fields",
                          WrittenName(link), ShownName(link));
  }
  for (const TVEXSelectListItem& item : FieldRefs) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    std::vector<int32_t> numbers;
    if (FieldExists(name, item.TableName, false, &numbers, false, false) == 0)
      throw EVEXException(10341, "Cannot find field %s in table %s", name, item.TableName);
    for (int32_t no : numbers) {
      if (std::find(FFields.begin(), FFields.end(), no) != FFields.end()) continue;
      // A computed item that the input computes for grouping by an alias
      // (SELECT a * 2 AS z, 7 ... GROUP BY z) comes here as a column of the
      // input: a constant needs no grouping, anything else reads ungrouped
      // columns and is named as written, not by the input's inner name.
      const TVEXFieldLink& link = FFieldLinks[no];
      if (link.AO == FLeftAO.get()) {
        const TVEXFieldLink& computed = FLeftAO->FieldLink(link.FieldNo);
        if (computed.IsExpression && computed.Expr != nullptr) {
          if (ReadsNoRowColumn(computed.Expr->RootNode())) continue;
          throw EVEXException(20269,
                              "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with "
                              "GROUP BY. Possibly expression is not aggregate, but it uses fields "
                              "not included into group fields",
                              WrittenName(computed), ShownName(computed));
        }
      }
      throw EVEXException(10342,
                          "Field is not included in GROUP BY list. Table name = '%s', Field "
                          "name = '%s', FieldNo = %d, Found field name = '%s'",
                          item.TableName, name, no, FFieldLinks[no].FieldName);
    }
  }
}

int64_t TVEXAOGroupBy::InternalRecordCount() { return FLeftAO->RecordCount(); }

void TVEXAOGroupBy::InitAggregates() {
  if (FFilterExpr != nullptr) FFilterExpr->Init();
  for (TVEXFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.IsAggregate) link.Expr->Init();
}

void TVEXAOGroupBy::AccumulateAggregates() {
  if (FFilterExpr != nullptr) FFilterExpr->Accumulate();
  for (TVEXFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.IsAggregate) link.Expr->Accumulate();
}

void TVEXAOGroupBy::AdvanceInput() {
  TVEXAODataset* input = FLeftAO->ResultDataset();
  if (FLeftAO->IsAOTable() && FLeftAO->FilterExpr() != nullptr && input->Handle() != nullptr)
    FLeftAO->FilterExpr()->AssignCursor(input->Handle(), nullptr, nullptr);
  FLeftAO->Next();
}

void TVEXAOGroupBy::NoteGroupKeys() {
  while (FPriorKeys.size() < FFields.size()) FPriorKeys.push_back(std::make_unique<TVEXVariant>());
  for (size_t i = 0; i < FFields.size(); ++i)
    FLeftAO->GetFieldValue(*FPriorKeys[i], FFieldLinks[FFields[i]].FieldNo, true, true);
}

bool TVEXAOGroupBy::GroupKeysEqual() {
  TVEXVariant b;
  for (size_t i = 0; i < FFields.size(); ++i) {
    const int32_t no = FFields[i];
    TVEXAODataset* dataset = nullptr;
    int32_t datasetNo = -1;
    b.SetNull();
    if (FLeftAO->GetFieldDatsetAndFieldNo(FFieldLinks[no].FieldNo, dataset, datasetNo))
      FLeftAO->ResultDataset()->GetFieldValue(b, datasetNo, true);
    try {
      if (FPriorKeys[i]->Compare(b, false, false, false) != cmprEqual) return false;
    } catch (const EVEXException& e) {
      RaiseCannotCompare(10340, FFieldLinks[no].FieldName, FFieldLinks[no].FieldName, e);
    }
  }
  return true;
}

void TVEXAOGroupBy::ScanGroup() {
  for (;;) {
    NoteGroupKeys();
    AccumulateAggregates();
    AdvanceInput();
    if (FLeftAO->Eof()) return;
    if (!GroupKeysEqual()) {
      FLeftAO->ResultDataset()->Prior();
      return;
    }
  }
}

void TVEXAOGroupBy::InternalFirst() {
  FEOF = false;
  if (FInMemory) {
    if (GroupInMemory()) {
      FNextGroup = FGroups.begin();
      ShowGroup();
      return;
    }
    FInMemory = false;
    OrderInputByGroups();
  }
  TVEXAODataset* input = FLeftAO->ResultDataset();
  if (!FAllFields && FLeftAO->IsAOTable() && FLeftAO->FilterExpr() != nullptr &&
      input->Handle() != nullptr)
    FLeftAO->FilterExpr()->AssignCursor(input->Handle(), nullptr, nullptr);
  FLeftAO->First();
  if (!FAllFields) FEOF = FLeftAO->Eof();
  FFirstTimeCalled = true;
  InternalNext();
}

void TVEXAOGroupBy::InternalNext() {
  if (FInMemory) {
    if (FNextGroup != FGroups.end()) ++FNextGroup;
    ShowGroup();
    return;
  }
  if (FAllFields) {
    if (!FFirstTimeCalled) {
      FEOF = true;
      return;
    }
    FFirstTimeCalled = false;
    std::vector<TVEXFieldLink*> aggregates;
    bool allCountAll = true;
    for (TVEXFieldLink& link : FFieldLinks)
      if (link.IsExpression && link.IsAggregate) {
        aggregates.push_back(&link);
        if (!link.Expr->IsAggregatedCountAll()) allCountAll = false;
      }
    // Counting the input's rows answers COUNT(*) alone; the aggregates of a
    // HAVING need the scan.
    if (!aggregates.empty() && allCountAll && FFilterExpr == nullptr) {
      const auto count = static_cast<int32_t>(FLeftAO->RecordCount());
      for (TVEXFieldLink* link : aggregates) link->Expr->SetCountAll(count);
      return;
    }
    InitAggregates();
    while (!FLeftAO->Eof()) {
      AccumulateAggregates();
      FLeftAO->Next();
    }
    FLeftAO->First();
    return;
  }
  if (FFirstTimeCalled) {
    FFirstTimeCalled = false;
    InitAggregates();
    if (FLeftAO->Eof()) return;
    ScanGroup();
    return;
  }
  AdvanceInput();
  InitAggregates();
  if (FLeftAO->Eof()) {
    FEOF = true;
    return;
  }
  ScanGroup();
}

// ---- the grouping in memory

namespace {

bool IsIntegerColumn(TVEXAdvancedFieldType T) {
  return T >= aftShortint && T <= aftAutoIncCardinal;
}

// The group columns the map can key (design note on grouping in memory):
// fixed-size values that the index orders as the key part's Value and Real
// order them, two of them equal exactly when the index finds them equal,
// and texts, which the map compares as the index and the walk do.
// An extended float is left out: as a double, values that differ in the
// index could meet in one key.
bool MayKeyInMemory(TVEXAdvancedFieldType T) {
  switch (T) {
    case aftSingle:
    case aftDouble:
    case aftCurrency:
    case aftBoolean:
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
      return true;
    default:
      return IsIntegerColumn(T);
  }
}

// Every aggregate node whose state Init and Accumulate reach from Node: they
// pass through other nodes to the children and stop at an aggregate. False
// for an aggregate of another kind, whose state cannot be lent.
bool CollectAggregates(TVEXExprNode* Node, std::vector<TVEXExprNodeAggregated*>& Found) {
  if (Node == nullptr) return true;
  if (auto* aggregate = dynamic_cast<TVEXExprNodeAggregated*>(Node)) {
    Found.push_back(aggregate);
    return true;
  }
  if (Node->IsAggregated()) return false;
  for (const TVEXExprNodePtr& child : Node->Children)
    if (!CollectAggregates(child.get(), Found)) return false;
  return true;
}

bool RecordIDLess(const TVEXPageItemID& A, const TVEXPageItemID& B) {
  if (A.PageNo != B.PageNo) return A.PageNo < B.PageNo;
  return A.PageItemNo < B.PageItemNo;
}

}  // namespace

bool TVEXAOGroupBy::KeyPartOf(const TVEXVariant& Value, TKeyPart& Part) {
  Part.Null = Value.IsNull();
  Part.Value = 0;
  Part.Real = 0;
  Part.Text.clear();
  Part.TextType = bftUnknown;
  if (Part.Null) return true;
  switch (Value.DataType()) {
    case bftChar:
    case bftVarchar:
    case bftWideChar:
    case bftWideVarchar:
      Part.TextType = Value.DataType();
      Part.Text.assign(static_cast<const char*>(Value.pData()),
                       static_cast<size_t>(std::max(Value.DataSize(), 0)));
      return true;
    case bftSingle:
    case bftDouble:
    case bftCurrency:
      Part.Real = Value.AsDouble();
      // NaN is equal to every value in the index's order: no map key is.
      return !std::isnan(Part.Real);
    case bftDate:
      Part.Value = Value.AsVEXDate();
      return true;
    case bftTime:
      Part.Value = Value.AsVEXTime();
      return true;
    case bftDateTime: {
      const TVEXDateTime at = Value.AsVEXDateTime();
      Part.Value = at.Date;
      Part.Real = at.Time;
      return true;
    }
    case bftLogical:
      Part.Value = Value.AsBoolean() ? 1 : 0;
      return true;
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      Part.Value = Value.AsInt64();
      return true;
    default:
      return false;
  }
}

bool TVEXAOGroupBy::TKeyLess::operator()(const std::vector<TKeyPart>& A,
                                         const std::vector<TKeyPart>& B) const {
  for (size_t i = 0; i < A.size(); ++i) {
    if (A[i].Null != B[i].Null) return A[i].Null;
    if (A[i].TextType != bftUnknown && !A[i].Null) {
      // As the walk's comparison of two rows' values (TVEXVariant::Compare,
      // case-sensitive), which orders them as the group index does.
      const int32_t c = CompareValuesAsInteger(
          A[i].Text.data(), B[i].Text.data(), A[i].TextType, B[i].TextType, false, false, -1, false,
          LOCALE_USER_DEFAULT, static_cast<int32_t>(A[i].Text.size()),
          static_cast<int32_t>(B[i].Text.size()));
      if (c != 0) return c < 0;
      continue;
    }
    if (A[i].Value != B[i].Value) return A[i].Value < B[i].Value;
    // Floats as the index compares them: -0 and 0 are one key.
    if (A[i].Real < B[i].Real) return true;
    if (B[i].Real < A[i].Real) return false;
  }
  return false;
}

void TVEXAOGroupBy::Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  FInMemory = MayGroupInMemory();
  // Without the index the table is read in storage order.
  if (FInMemory) FLeftAO->SetIndex("", "", "");
  TVEXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

bool TVEXAOGroupBy::MayGroupInMemory() {
  if (FAllFields || FLeftAO == nullptr || !FLeftAO->IsAOTable() || FLeftAO->DistinctApplied())
    return false;
  // With TOP the walk stops at the last group shown, and an error of a row
  // past it is never raised; a TOP over an ordering reads the input in that
  // order (TVEXAO::Execute).
  if (FTopRowCount >= 0 || FFirstRowNo >= 0) return false;
  for (int32_t no : FFields)
    if (!MayKeyInMemory(FFieldLinks[no].FieldType)) return false;
  FAggregates.clear();
  for (TVEXFieldLink& link : FFieldLinks)
    if (link.IsExpression && link.IsAggregate &&
        !CollectAggregates(link.Expr->RootNode(), FAggregates))
      return false;
  return FFilterExpr == nullptr || CollectAggregates(FFilterExpr->RootNode(), FAggregates);
}

void TVEXAOGroupBy::OrderInputByGroups() {
  TVEXAODataset& input = *FLeftAO->ResultDataset();
  if (!input.IndexName().empty()) return;
  rtl::TStringList names, ascDesc, caseIns;
  IndexSpecToLists(FGroupByFields, "", "", names, ascDesc, caseIns);
  bool created = false;
  input.SetIndexName(input.FindOrCreateIndex(names, ascDesc, caseIns, created));
}

void TVEXAOGroupBy::LendStates(TGroup* Group) {
  if (Group == FLentGroup) return;
  for (size_t i = 0; i < FAggregates.size(); ++i)
    FAggregates[i]->UseState(Group != nullptr ? Group->States[i].get() : nullptr);
  FLentGroup = Group;
}

bool TVEXAOGroupBy::GroupInMemory() {
  // The nodes of an execution that failed may still point at its states.
  FLentGroup = nullptr;
  FGroups.clear();
  std::vector<size_t> distinct;
  for (size_t i = 0; i < FAggregates.size(); ++i) {
    FAggregates[i]->UseState(nullptr);
    if (FAggregates[i]->distinct) distinct.push_back(i);
  }

  TVEXAODataset* input = FLeftAO->ResultDataset();
  if (!input->IndexName().empty()) return false;
  if (FLeftAO->FilterExpr() != nullptr && input->Handle() != nullptr)
    FLeftAO->FilterExpr()->AssignCursor(input->Handle(), nullptr, nullptr);
  FLeftAO->First();

  std::vector<int32_t> keyFields(FFields.size(), -1);
  std::vector<TKeyPart> key(FFields.size());
  TVEXVariant value;
  size_t held = 0;
  TVEXPageItemID prior{-1, 0};
  bool first = true;
  const auto giveUp = [&]() {
    LendStates(nullptr);
    FGroups.clear();
    return false;
  };
  // A row that raises gives up: the walk in group order reaches the rows in
  // another order and raises what it meets first.
  try {
    while (!FLeftAO->Eof()) {
      TVEXPageItemID id{};
      const std::vector<uint8_t> bookmark = input->GetBookmark();
      if (bookmark.size() < sizeof(id)) return giveUp();
      std::memcpy(&id, bookmark.data(), sizeof(id));
      if (!first && !RecordIDLess(prior, id)) return giveUp();
      for (size_t i = 0; i < FFields.size(); ++i) {
        if (first) {
          TVEXAODataset* dataset = nullptr;
          if (!FLeftAO->GetFieldDatsetAndFieldNo(FFieldLinks[FFields[i]].FieldNo, dataset,
                                                 keyFields[i]) ||
              dataset != input)
            return giveUp();
        }
        value.SetNull();
        input->GetFieldValue(value, keyFields[i], true);
        if (!KeyPartOf(value, key[i])) return giveUp();
      }
      first = false;
      auto found = FGroups.find(key);
      if (found == FGroups.end()) {
        // A text key holds its bytes: each 64 of them count as a group more.
        for (const TKeyPart& part : key) held += part.Text.size() / 64;
        if (++held > kMaxHeldInMemory) return giveUp();
        TGroup group;
        for (size_t i = 0; i < FAggregates.size(); ++i)
          group.States.push_back(std::make_unique<TVEXExprNodeAggregated::TState>());
        found = FGroups.emplace(key, std::move(group)).first;
        LendStates(&found->second);
        InitAggregates();
      }
      LendStates(&found->second);
      size_t seenBefore = 0;
      for (size_t i : distinct) seenBefore += found->second.States[i]->Seen.size();
      AccumulateAggregates();
      for (size_t i : distinct) held += found->second.States[i]->Seen.size();
      held -= seenBefore;
      if (held > kMaxHeldInMemory) return giveUp();
      found->second.LastRecord = id;
      prior = id;
      AdvanceInput();
    }
  } catch (const std::exception&) {
    return giveUp();
  }
  return true;
}

void TVEXAOGroupBy::ShowGroup() {
  if (FNextGroup == FGroups.end()) {
    FEOF = true;
    // The output rows are in the result table now.
    LendStates(nullptr);
    FGroups.clear();
    return;
  }
  TGroup& group = FNextGroup->second;
  LendStates(&group);
  std::vector<uint8_t> bookmark(sizeof(TVEXPageItemID));
  std::memcpy(bookmark.data(), &group.LastRecord, sizeof(TVEXPageItemID));
  FLeftAO->ResultDataset()->GotoBookmark(bookmark);
}

}  // namespace vex
