// The subquery node (see VEXExprSubquery.h).
#include "sql/nodes/VEXExprSubquery.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "components/VEXDataSet.h"
#include "components/VEXLocalCursor.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/ScopeGuard.h"
#include "sql/VEXLexer.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/statements/VEXSQLUnion.h"
#include "storage/VEXCursor.h"
#include "storage/VEXTableData.h"

namespace vex {

namespace {

// Puts the lexer back on the command and token it stood on.
class LexerPosition {
 public:
  explicit LexerPosition(TVEXLexer& Lexer)
      : FLexer(Lexer), FCommandNo(Lexer.CurrentCommandNo), FTokenNo(TokenNo(Lexer)) {}
  ~LexerPosition() {
    FLexer.CurrentCommandNo = FCommandNo;
    if (FCommandNo >= 0 && FCommandNo < FLexer.NumCommands())
      FLexer.Commands[FCommandNo].CurrentTokenNo = FTokenNo;
  }
  LexerPosition(const LexerPosition&) = delete;
  LexerPosition& operator=(const LexerPosition&) = delete;

  static int32_t TokenNo(const TVEXLexer& Lexer) {
    const int32_t command = Lexer.CurrentCommandNo;
    if (command < 0 || command >= Lexer.NumCommands()) return 0;
    return Lexer.Commands[command].CurrentTokenNo;
  }

 private:
  TVEXLexer& FLexer;
  int32_t FCommandNo;
  int32_t FTokenNo;
};

// Gives the outer cursor its own record buffer back.
class CursorBufferSwap {
 public:
  CursorBufferSwap(TVEXCursor* Cursor, uint8_t* Buffer) : FCursor(Cursor) {
    if (FCursor == nullptr) return;
    FSaved = FCursor->CurrentRecordBuffer();
    FCursor->SetCurrentRecordBuffer(Buffer);
  }
  ~CursorBufferSwap() {
    if (FCursor != nullptr) FCursor->SetCurrentRecordBuffer(FSaved);
  }
  CursorBufferSwap(const CursorBufferSwap&) = delete;
  CursorBufferSwap& operator=(const CursorBufferSwap&) = delete;

 private:
  TVEXCursor* FCursor;
  uint8_t* FSaved = nullptr;
};

// The queries around the one this thread plans or runs (design note 7).
thread_local std::vector<TVEXEnclosingQuery> Enclosing;
thread_local int32_t EnclosedDepth = 0;
// The cursors named by TVEXCursorNamedBy, the latest last.
thread_local std::vector<TVEXEnclosingQuery> CursorNamers;

// Sets the thread's enclosing queries for a plan or run of a subquery and
// puts back the ones before on every way out.
class EnclosedBy {
 public:
  explicit EnclosedBy(std::vector<TVEXEnclosingQuery> Queries)
      : FSaved(std::exchange(Enclosing, std::move(Queries))) {
    ++EnclosedDepth;
  }
  ~EnclosedBy() {
    Enclosing = std::move(FSaved);
    --EnclosedDepth;
  }
  EnclosedBy(const EnclosedBy&) = delete;
  EnclosedBy& operator=(const EnclosedBy&) = delete;

 private:
  std::vector<TVEXEnclosingQuery> FSaved;
};

// The name by which a query knows its FROM item AO.
std::string NameOf(const TVEXAO* AO) {
  if (AO == nullptr) return {};
  return AO->TableAlias().empty() ? AO->TableName() : AO->TableAlias();
}

// The queries around a subquery whose outer query is AO or Cursor (named by
// NamedBy as NamedAs) inside the queries Beyond.
std::vector<TVEXEnclosingQuery> Around(TVEXAO* AO, TVEXCursor* Cursor, TVEXAO* NamedBy,
                                       const std::string& NamedAs,
                                       const std::vector<TVEXEnclosingQuery>& Beyond) {
  std::vector<TVEXEnclosingQuery> queries;
  queries.reserve(Beyond.size() + 1);
  if (Cursor != nullptr && NamedBy != nullptr)
    queries.push_back({AO, Cursor, NamedBy, NamedAs});
  else
    queries.push_back({AO, Cursor, nullptr, {}});
  queries.insert(queries.end(), Beyond.begin(), Beyond.end());
  return queries;
}

// A name that the queries known to a plan do not have: 30197 "Field '%s'
// not found" of a select list, 30144 "Search condition is not applicable"
// of a subquery's type (design note 7).
bool IsUnboundName(const EVEXException& E) {
  return E.NativeError == 30197 || E.NativeError == 30144;
}

}  // namespace

const std::vector<TVEXEnclosingQuery>& EnclosingQueries() { return Enclosing; }

bool PlanningSubquery() { return EnclosedDepth > 0; }

TVEXCursorNamedBy::TVEXCursorNamedBy(TVEXCursor* Cursor, TVEXAO* NamedBy) {
  CursorNamers.push_back({nullptr, Cursor, NamedBy, NameOf(NamedBy)});
}

TVEXCursorNamedBy::~TVEXCursorNamedBy() { CursorNamers.pop_back(); }

TVEXExprNodeSubquery::TVEXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow,
                                           db::TDataSet* Dataset, TVEXLexer* Lexer)
    : TVEXExprNode(true, false),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LDataset(Dataset),
      LLexer(Lexer) {
  FCommandNo = LLexer->CurrentCommandNo;
  FTokenNo = LexerPosition::TokenNo(*LLexer);
  // Parsed once to move past it: the grammar reads on after the subquery.
  std::unique_ptr<TVEXSQLUnion> query = ParseSubquery();
  FEndTokenNo = LexerPosition::TokenNo(*LLexer);
  // Planned without any query around it, a subquery that reads an outer row
  // in its select list cannot bind that name (design note 7).
  EnclosedBy none({});
  try {
    FCorrelated = !AllConditionsApplied(*query, nullptr, false);
  } catch (const EVEXException& e) {
    if (!IsUnboundName(e)) throw;
    FCorrelated = true;
  }
}

TVEXExprNodeSubquery::TVEXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow,
                                           db::TDataSet* Dataset, TVEXLexer* Lexer,
                                           const TParsedAt& Known)
    : TVEXExprNode(true, false),
      FMustHaveOneField(MustHaveOneField),
      FMustHaveOneRow(MustHaveOneRow),
      LDataset(Dataset),
      LLexer(Lexer),
      FCommandNo(Known.CommandNo),
      FTokenNo(Known.StartTokenNo),
      FEndTokenNo(Known.EndTokenNo),
      FCorrelated(Known.Correlated) {
  LLexer->CurrentCommandNo = Known.CommandNo;
  LLexer->SetCurrentTokenNo(Known.EndTokenNo);
}

TVEXExprNodeSubquery::~TVEXExprNodeSubquery() { DropKeptTree(); }

namespace {
// The innermost scope of kept trees of this thread (design note 9).
thread_local TVEXSubqueryTreesKept* KeptTrees = nullptr;
}  // namespace

TVEXSubqueryTreesKept::TVEXSubqueryTreesKept() : FOuter(std::exchange(KeptTrees, this)) {}

TVEXSubqueryTreesKept::~TVEXSubqueryTreesKept() {
  KeptTrees = FOuter;
  // Each drop takes its node out of the list.
  while (!FNodes.empty()) FNodes.back()->DropKeptTree();
}

bool TVEXExprNodeSubquery::KeepTree() {
  if (!FCorrelated || FKeptIn != nullptr) return true;
  if (KeptTrees == nullptr || !fastpath::SubqueryTreeKept.On() || !FSubquery->CanRunTreeAgain())
    return false;
  KeptTrees->FNodes.push_back(this);
  FKeptIn = KeptTrees;
  return true;
}

std::unique_ptr<TVEXSQLUnion> TVEXExprNodeSubquery::ParseSubquery() {
  LLexer->CurrentCommandNo = FCommandNo;
  LLexer->SetCurrentTokenNo(FTokenNo);
  auto query = std::make_unique<TVEXSQLUnion>(*LLexer, LDataset);
  query->Parse();
  return query;
}

void TVEXExprNodeSubquery::AssignAO(TVEXAO* AO, TVEXAO*, TVEXCursor*) {
  LAO = AO;
  FEnclosing = Enclosing;
}

void TVEXExprNodeSubquery::AssignCursor(TVEXCursor* Cursor, TVEXAO*, TVEXCursor*) {
  LCursor = Cursor;
  FEnclosing = Enclosing;
  LCursorNamedBy = nullptr;
  FCursorNamedAs.clear();
  for (const TVEXEnclosingQuery& namer : CursorNamers)
    if (namer.Cursor == Cursor && Cursor != nullptr) {
      LCursorNamedBy = namer.CursorNamedBy;
      FCursorNamedAs = namer.CursorNamedAs;
    }
  AssignCursorBuffer(Cursor != nullptr ? Cursor->CurrentRecordBuffer() : nullptr, false);
}

void TVEXExprNodeSubquery::AssignCursorBuffer(uint8_t* Buffer, bool) {
  LCursorRecordBuffer = Buffer;
}

bool TVEXExprNodeSubquery::CanBeAssigned(TVEXAO* AO, TVEXAO*, TVEXCursor*, bool) {
  // A subquery that places all its conditions with no outer query at all
  // places them under any outer query: its names are its own tables'. Asking
  // its plan again made every plan of nested subqueries plan the level below
  // once for each place a condition could go (design note 5).
  if (!FCorrelated) {
    LPlacedAt = AO;
    FPlacedAs = NameOf(AO);
    return true;
  }
  LexerPosition keep(*LLexer);
  EnclosedBy around(Around(AO, nullptr, nullptr, {}, Enclosing));
  std::unique_ptr<TVEXSQLUnion> query = ParseSubquery();
  bool applied = false;
  try {
    applied = AllConditionsApplied(*query, AO, true);
  } catch (const EVEXException& e) {
    // A name of the select list, or of a subquery there, that AO and the
    // queries around it lack (design note 7).
    if (!IsUnboundName(e)) throw;
  }
  if (applied) {
    LPlacedAt = AO;
    FPlacedAs = NameOf(AO);
  }
  return applied;
}

namespace {
// The plans made on this thread to ask where a correlated subquery's
// conditions can go since the budget last started, and how deep such plans
// stand in each other now (design note 6).
thread_local int32_t ProbePlanDepth = 0;
thread_local int32_t ProbePlanCount = 0;
constexpr int32_t kMaxProbePlans = 4096;
std::atomic<int32_t> MaxProbePlans{kMaxProbePlans};
}  // namespace

int32_t TVEXExprNodeSubquery::SetPlanBudget(int32_t MaxPlans) noexcept {
  return MaxProbePlans.exchange(MaxPlans <= 0 ? kMaxProbePlans
                                              : std::min(MaxPlans, kMaxProbePlans));
}

void TVEXExprNodeSubquery::StartPlanBudget() {
  if (ProbePlanDepth == 0) ProbePlanCount = 0;
}

bool TVEXExprNodeSubquery::AllConditionsApplied(TVEXSQLUnion& Query, TVEXAO* AO, bool Asked) {
  if ((Asked || ProbePlanDepth > 0) && ++ProbePlanCount > MaxProbePlans.load())
    throw EVEXException(30512, "Subqueries are nested too deeply to be planned");
  ++ProbePlanDepth;
  struct Leave {
    ~Leave() { --ProbePlanDepth; }
  } leave;
  LexerPosition keep(*LLexer);
  // The plan goes before the query object whose blocks it refers to.
  std::unique_ptr<TVEXAO> tree = Query.BuildAOTree(LDataset, true, AO, nullptr, true);
  const bool applied = Query.AllConditionsApplied();
  tree.reset();
  return applied;
}

std::vector<TVEXEnclosingQuery> TVEXExprNodeSubquery::OuterQueries() const {
  if (LCursorNamedBy != nullptr)
    return Around(LAO, LCursor, LCursorNamedBy, FCursorNamedAs, FEnclosing);
  return Around(LAO, LCursor, LPlacedAt, FPlacedAs, FEnclosing);
}

template <class F>
auto TVEXExprNodeSubquery::AskFirstColumn(F&& Ask) {
  LexerPosition keep(*LLexer);
  // Inside the plan of a subquery, the queries around may not all be known.
  const bool nested = PlanningSubquery();
  EnclosedBy around(OuterQueries());
  std::unique_ptr<TVEXSQLUnion> query = ParseSubquery();
  std::unique_ptr<TVEXAO> tree = query->BuildAOTree(LDataset, true, LAO, LCursor, true);
  // A condition that no query around places names a query beyond the ones
  // known (design note 7): the query around this one is correlated too.
  if (nested && !query->AllConditionsApplied())
    throw EVEXException(30144, "Search condition is not applicable");
  auto answer = Ask(*tree, tree->GetFieldNoByVisibleNumber(0));
  tree.reset();
  return answer;
}

TVEXAdvancedFieldType TVEXExprNodeSubquery::GetDataType() {
  return AskFirstColumn([](TVEXAO& Tree, int32_t No) { return Tree.GetFieldType(No); });
}

int32_t TVEXExprNodeSubquery::GetDataSize() {
  return AskFirstColumn([](TVEXAO& Tree, int32_t No) { return Tree.GetFieldSize(No); });
}

template <class F>
void TVEXExprNodeSubquery::RunSubquery(F&& Action) {
  if (!FCorrelated && FSubquery != nullptr) {
    Action(*FResult);
    return;
  }
  // Design note 9: a correlated subquery whose tree can run again keeps it
  // from its first run on; any other is parsed and executed anew each time.
  const bool again = FCorrelated && FSubquery != nullptr && fastpath::SubqueryTreeKept.Take();
  if (!again) DropKeptTree();
  // An uncorrelated subquery keeps its result, and a correlated one its
  // tree, only once it was read successfully.
  rtl::ScopeExit release([this]() noexcept { DropKeptTree(); });
  CursorBufferSwap swap(LCursor, LCursorRecordBuffer);
  EnclosedBy around(OuterQueries());
  if (again) {
    FSubquery->RunTreeAgain(LAO, LCursor);
  } else {
    // Each run plans afresh: its plans do not count against the runs before.
    StartPlanBudget();
    {
      LexerPosition keep(*LLexer);
      FSubquery = ParseSubquery();
    }
    bool readOnly = true;
    FSubquery->ExecSQL(LDataset, true, true, readOnly, LAO, LCursor);
  }
  ++FExecutionCount;
  FResult = dynamic_cast<TVEXDataSet*>(FSubquery->GetResultDataset());
  if (FResult == nullptr) RaiseNilPointer(30515);
  TVEXDataSet& result = *FResult;
  if (FMustHaveOneField && result.FieldCount() != 1)
    throw EVEXException(20246,
                        "Subquery must have only one result field, but subquery's FieldCount=%d",
                        result.FieldCount());
  if (FMustHaveOneRow) {
    result.First();
    if (result.Eof())
      throw EVEXException(20249, "Subquery must have one row, but it contains 0 rows");
    result.Next();
    if (!result.Eof()) throw EVEXException(20247, "Subquery must have only one row");
  }
  Action(result);
  if (KeepTree()) release.Dismiss();
}

TVEXVariant& TVEXExprNodeSubquery::GetDataValue() {
  RunSubquery([&](TVEXDataSet& Result) {
    Result.First();
    if (Result.Eof())
      FValue.SetNull();
    else
      Result.GetFieldValue(FValue, 0, false);
  });
  return FValue;
}

void TVEXExprNodeSubquery::ResetSubqueryFieldValues() {
  RunSubquery([&](TVEXDataSet& Result) {
    const auto count = static_cast<size_t>(Result.FieldCount());
    FFieldValues.resize(count);
    for (auto& value : FFieldValues)
      if (value == nullptr) value = std::make_unique<TVEXVariant>();
    Result.First();
    for (size_t i = 0; i < count; ++i) {
      if (Result.Eof())
        FFieldValues[i]->SetNull();
      else
        Result.GetFieldValue(*FFieldValues[i], static_cast<int32_t>(i), false);
    }
  });
}

TVEXVariant* TVEXExprNodeSubquery::GetSubqueryFieldValue(int32_t FieldNo) {
  if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= FFieldValues.size()) return nullptr;
  return FFieldValues[FieldNo].get();
}

bool TVEXExprNodeSubquery::Exists() {
  bool exists = false;
  if (ProbeExists(exists)) return exists;
  RunSubquery([&](TVEXDataSet& Result) { exists = Result.RecordCount() > 0; });
  return exists;
}

void TVEXExprNodeSubquery::DropKeptTree() noexcept {
  if (FKeptIn != nullptr) {
    std::vector<TVEXExprNodeSubquery*>& nodes = FKeptIn->FNodes;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), this), nodes.end());
    FKeptIn = nullptr;
  }
  FResult = nullptr;
  FSubquery.reset();
  FProbe = TProbe::Unasked;
  FProbeOuter.clear();
  FProbeTypes.clear();
  FProbeKey.reset();
  FProbeFieldNos.clear();
  FProbeFilter = nullptr;
  FProbeIndexAlone = false;
}

namespace {

// The conjuncts of Node: the operands of its ANDs, down to what is no AND.
void Conjuncts(TVEXExprNode* Node, std::vector<TVEXExprNode*>& Found) {
  if (Node == nullptr) return;
  if (Node->Operator == doAND && dynamic_cast<TVEXExprNodeBoolean*>(Node) != nullptr) {
    for (const TVEXExprNodePtr& child : Node->Children) Conjuncts(child.get(), Found);
    return;
  }
  Found.push_back(Node);
}

// An integer column of the cursor Inner (design note 10).
TVEXExprNodeField* InnerIntegerColumn(TVEXExprNode* Node, const TVEXCursor* Inner) {
  auto* field = dynamic_cast<TVEXExprNodeField*>(Node);
  if (field == nullptr || field->Cursor() != Inner || field->GetFromParent()) return nullptr;
  const TVEXBaseFieldType type = field->BaseFieldType();
  return type >= bftSignedInt8 && type <= bftUnsignedInt32 ? field : nullptr;
}

// A column of a query around, of type Type (design note 10).
TVEXExprNodeField* OuterColumn(TVEXExprNode* Node, const TVEXCursor* Inner,
                               TVEXBaseFieldType Type) {
  auto* field = dynamic_cast<TVEXExprNodeField*>(Node);
  if (field == nullptr || field->Cursor() == Inner ||
      (field->Cursor() == nullptr && field->AO() == nullptr))
    return nullptr;
  return AdvancedToBaseFieldType(field->GetDataType()) == Type ? field : nullptr;
}

}  // namespace

bool TVEXExprNodeSubquery::PrepareProbe() {
  TVEXAO* root = FSubquery->RootAO();
  TVEXAODataset* table = root->ResultDataset();
  TVEXCursor* inner = table->Handle();
  if (root->FilterExpr() == nullptr || inner == nullptr) return false;
  std::vector<TVEXExprNode*> conjuncts;
  Conjuncts(root->FilterExpr()->RootNode(), conjuncts);
  std::vector<std::string> names;
  std::vector<TVEXExprNode*> outer;
  std::vector<TVEXBaseFieldType> types;
  for (TVEXExprNode* conjunct : conjuncts) {
    auto* equal = dynamic_cast<TVEXExprNodeComparison*>(conjunct);
    if (equal == nullptr || equal->Operator != doEQ || equal->Children.size() != 2 ||
        equal->FCaseInsensitive || equal->FPartialKey)
      continue;
    for (size_t side = 0; side < 2; ++side) {
      TVEXExprNodeField* column = InnerIntegerColumn(equal->Children[side].get(), inner);
      TVEXExprNodeField* value = column == nullptr ? nullptr
                                                   : OuterColumn(equal->Children[1 - side].get(),
                                                                 inner, column->BaseFieldType());
      if (value == nullptr) continue;
      names.push_back(column->FieldName());
      outer.push_back(value);
      types.push_back(column->BaseFieldType());
      break;
    }
  }
  if (names.empty()) return false;
  std::vector<int32_t> columns;
  FProbeIndexID = table->FindProbeIndex(names, columns);
  if (FProbeIndexID == -1 || columns.empty()) return false;
  for (int32_t at : columns) {
    FProbeOuter.push_back(outer[static_cast<size_t>(at)]);
    FProbeTypes.push_back(types[static_cast<size_t>(at)]);
  }
  FProbeKey = std::make_unique<TVEXVariant[]>(columns.size());
  for (int32_t at : columns) {
    FProbeFieldNos.push_back(inner->FieldDefs().GetDefNumberByName(names[static_cast<size_t>(at)]));
    if (FProbeFieldNos.back() < 0) return false;
  }
  FProbeKeyRecord = inner->AllocateKeyRecordBuffer();
  // Design note 11: every conjunct is one of the key's equalities.
  FProbeFilter = root->FilterExpr();
  FProbeIndexAlone = columns.size() == conjuncts.size();
  return true;
}

// Design note 11: the view is the table under the filter PrepareProbe took
// apart, and nothing else.
bool TVEXExprNodeSubquery::IndexEntryAnswers(const TVEXCursor& Cursor) const {
  return FProbeIndexAlone && Cursor.SQLFilterExpression == FProbeFilter &&
         (Cursor.FilterExpression == nullptr || Cursor.FilterExpression->IsEmpty()) &&
         !Cursor.FilterRecord && !Cursor.IsRangeApplied() && !Cursor.IsDistinctApplied() &&
         fastpath::ExistsFromIndexEntry.Take();
}

bool TVEXExprNodeSubquery::FirstFoundInView(bool& Any, bool Alone) {
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FResult->Handle());
  TVEXTableData* data = cursor != nullptr ? cursor->TableData() : nullptr;
  Any = true;
  if (data == nullptr) return false;
  uint8_t* key = FProbeKeyRecord.As<uint8_t>();
  cursor->InternalInitKeyBuffer(key);
  for (size_t c = 0; c < FProbeFieldNos.size(); ++c)
    cursor->SetFieldValue(FProbeKey[c], FProbeFieldNos[c], true, key);
  TVEXPageItemID found{-1, 0};
  Any = data->FindFirstEqualKey(cursor->GetSessionID(), FProbeIndexID, key, cursor->KeyBufferSize(),
                                static_cast<int32_t>(FProbeFieldNos.size()), found);
  if (Any && Alone) return true;
  return Any && FResult->ShowViewRecord(found);
}

bool TVEXExprNodeSubquery::ProbeExists(bool& Found) {
  if (!FCorrelated || FSubquery == nullptr || FProbe == TProbe::None ||
      !fastpath::SubqueryTreeKept.On())
    return false;
  if (FProbe == TProbe::Unasked) {
    FProbe = TProbe::None;
    if (!PrepareProbe()) return false;
    FProbe = TProbe::Ready;
  }
  if (!fastpath::ExistsByLookUp.Take()) return false;
  rtl::ScopeExit release([this]() noexcept { DropKeptTree(); });
  CursorBufferSwap swap(LCursor, LCursorRecordBuffer);
  EnclosedBy around(OuterQueries());
  TVEXAODataset& table = *FSubquery->RootAO()->ResultDataset();
  FSubquery->RunTreeAgain(LAO, LCursor, [&] {
    // The outer row's values, read through the filter's nodes as this run
    // bound them.
    bool keyed = true;
    for (size_t k = 0; keyed && k < FProbeOuter.size(); ++k) {
      TVEXVariant& value = FProbeOuter[k]->GetDataValue();
      keyed = !value.IsNull() && value.DataType() == FProbeTypes[k];
      if (keyed) FProbeKey[k].Assign(value, true);
    }
    // The key's first record answers at once where the view shows it
    // (always, where the filter is the key's equalities alone: design note
    // 11 reads no record there); no record of the key answers no. Else
    // every record of the key is tried, by a look-up prepared afresh: no
    // find of an earlier row is taken.
    const TVEXCursor* cursor = table.Handle();
    const bool alone = keyed && cursor != nullptr && IndexEntryAnswers(*cursor);
    bool any = false;
    Found = keyed && FirstFoundInView(any, alone);
    if (Found || (keyed && !any)) return;
    if (keyed && table.PrepareProbe(FProbeIndexID, static_cast<int32_t>(FProbeOuter.size())) &&
        table.StartProbe(FProbeKey.get())) {
      Found = table.NextProbe();
      return;
    }
    // A key the index cannot look up: the view read as the plain run reads it.
    table.First();
    Found = table.RecordCount() > 0;
  });
  ++FExecutionCount;
  release.Dismiss();
  return true;
}

bool TVEXExprNodeSubquery::IsValueIn(const TVEXVariant& Value) {
  bool found = false;
  RunSubquery([&](TVEXDataSet& Result) {
    if (!FCorrelated && FPriorResultInitalized &&
        Value.Compare(FPriorValueToCheck, false, false, false) == cmprEqual) {
      found = FPriorResult;
      return;
    }
    // A null value matches nothing; the condition node does not ask for one.
    if (!Value.IsNull() && Result.FieldCount() > 0)
      found = Result.Locate(Result.FieldDefs()[0]->Name(), Value.AsVariant(), {});
    FPriorResult = found;
    FPriorValueToCheck.Assign(Value, true);
    FPriorResultInitalized = true;
  });
  return found;
}

bool TVEXExprNodeSubquery::QuantifiedCompare(TVEXDataOperator Operator, TVEXQuantifier Quantifier,
                                             const TVEXVariant& Value) {
  bool result = false;
  RunSubquery([&](TVEXDataSet& Result) {
    const bool all = Quantifier == qALL;
    // ANY looks for a row that satisfies the comparison, ALL for one that
    // does not; without such a row ANY is False and ALL True.
    result = all;
    TVEXVariant row;
    for (Result.First(); !Result.Eof(); Result.Next()) {
      Result.GetFieldValue(row, 0, false);
      const bool holds = ComparisonHolds(Operator, Value.Compare(row, true, false, false), true);
      if (holds != all) {
        result = !all;
        return;
      }
    }
  });
  return result;
}

}  // namespace vex
