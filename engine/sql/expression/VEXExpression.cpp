/*
 * Holds one parsed tree of expression nodes and builds it from a filter text, a search condition,
 * a value, a row subquery, a DEFAULT text, or from Locate keys and single-field match requests.
 * Each entry point clears the old root first. The text-based ones point LLex at the lexer before
 * the parser reads from it, and the local-lexer ones null it again afterwards. Evaluation and
 * binding to cursors, buffers and access objects are passed to the root node, with constant types
 * adjusted after each binding. The structural routines assume a root AND whose children are the
 * conjuncts: they flatten it, move conjuncts out to filters, join pairs and record tests, and lend
 * nodes to index scan conditions (RemoveExtractedNodes) until AddNode hands them back. A start-up
 * step installs the SQL parser seam built on these routines.
 */
#include "sql/expression/VEXExpression.h"

#include <algorithm>
#include <array>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/VEXDataSet.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStartup.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "sql/VEXLexer.h"
#include "sql/expression/VEXExprParser.h"
#include "sql/expression/VEXExprParserNodes.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprLeafNodes.h"
#include "storage/VEXCursor.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/search/VEXScanConditions.h"

namespace vex {

namespace {

// A null node, or a node that is not a boolean node, gives false even when its Operator matches.
bool IsBooleanOp(const TVEXExprNode* Node, TVEXDataOperator Op) {
  return Node != nullptr && Node->Operator == Op &&
         dynamic_cast<const TVEXExprNodeBoolean*>(Node) != nullptr;
}

// dynamic_cast of a null pointer yields null, so a null node is no comparison.
bool IsComparison(const TVEXExprNode* Node) {
  return dynamic_cast<const TVEXExprNodeComparison*>(Node) != nullptr;
}

// The nodes that can narrow an index scan on their own.
bool IsScanConditionNode(const TVEXExprNode* Node) {
  // A null node gives false here, because each of the helpers refuses null.
  return IsComparison(Node) || IsBooleanOp(Node, doISNULL) || IsBooleanOp(Node, doISNOTNULL) ||
         IsBooleanOp(Node, doBETWEEN);
}

// An AND with no children; callers fill Children themselves.
std::unique_ptr<TVEXExprNodeBoolean> NewAnd() {
  return std::make_unique<TVEXExprNodeBoolean>(doAND, true, false, "");
}

// Sets a flag for the length of a parse and clears it on every way out.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
  // The flag is set back to false, not to whatever it held before the scope began.
  ~TFlagScope() { FFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

TVEXExpression::TVEXExpression() = default;

TVEXExpression::TVEXExpression(TVEXExprNodePtr RootNode) : FRootExprNode(std::move(RootNode)) {}

TVEXExpression::~TVEXExpression() = default;

// ------------------------------------------------------------ entry points

void TVEXExpression::PrepareParse(db::TDataSet* Dataset, TVEXLexer& Lexer) {
  // LLex is a raw pointer to the caller's lexer; callers that own a local lexer set it back to
  // null once parsing ends.
  LDataset = Dataset;
  LLex = &Lexer;
  // LASTAUTOINC opens its table in the statement's session and database,
  // in a condition as in a value.
  if (const auto* query = dynamic_cast<const TVEXDataSet*>(Dataset)) {
    FDatabaseName = query->DatabaseName();
    FSessionName = query->SessionName();
  }
}

// The cursor and the key options are stored before parsing, so the LCursor test in
// ParseForBooleanExpression adjusts the constants to the cursor's columns.
void TVEXExpression::ParseForFilter(TVEXCursor* Cursor, std::u16string_view Filter,
                                    bool CaseInsensitive, bool PartialKey) {
  ClearRootNode();
  LCursor = Cursor;
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  TVEXLexer lexer(Filter, nullptr, false);
  if (!lexer.GetNextCommand()) throw EVEXException(30119, "Blank SQL command");
  // FOwnLexer stays true for the parse and is cleared on return or on a throw.
  TFlagScope ownLexer(FOwnLexer);
  ParseForBooleanExpression(nullptr, lexer);
  // The lexer is local to this call, so LLex would point at a destroyed object once the call
  // returns.
  LLex = nullptr;
  // A filter is one condition: a token left over would otherwise silently
  // drop the rest of what was written ("Name = 'a' Age = 5").
  TToken rest;
  if (lexer.GetCurrentToken(rest)) {
    // The tree is dropped before throwing, so a rejected filter leaves no partial condition
    // behind.
    ClearRootNode();
    throw EVEXException(30514, "End of filter expected, but '%s' found at line %d, column %d",
                        rest.Text, rest.LineNum, rest.ColumnNum);
  }
}

void TVEXExpression::ParseForBooleanExpression(db::TDataSet* Dataset, TVEXLexer& Lexer) {
  // Order matters: clear, remember the dataset and lexer, read the first token, parse, then
  // flatten the ANDs.
  ClearRootNode();
  PrepareParse(Dataset, Lexer);
  TVEXExprParser parser(*this, Lexer);
  // A false return means the command held no token at all.
  if (!parser.ReadCurrentToken())
    throw EVEXException(30118, "Unexpected end of SQL command found at line %d, column %d",
                        parser.Token.LineNum, parser.Token.ColumnNum);
  FRootExprNode = parser.ParseSearchCondition();
  if (!FRootExprNode)
    throw EVEXException(30066, "Boolean expression expected, but '%s' found at line %d, column %d",
                        parser.Token.Text, parser.Token.LineNum, parser.Token.ColumnNum);
  // Nested ANDs are lifted into the root, so routines that look only at the root's children see
  // every conjunct.
  MoveAndNodesToRoot();
  // Without a cursor the constants are adjusted later, by AssignCursor or AssignAO.
  if (LCursor) FRootExprNode->AdjustConstantTypes();
}

void TVEXExpression::ParseForValueExpression(db::TDataSet* Dataset, TVEXLexer& Lexer) {
  ClearRootNode();
  PrepareParse(Dataset, Lexer);
  TVEXExprParser parser(*this, Lexer);
  if (!parser.ReadCurrentToken())
    throw EVEXException(30136, "Unexpected end of SQL command found at line %d, column %d",
                        parser.Token.LineNum, parser.Token.ColumnNum);
  // A null result is not raised here; callers check FRootExprNode, as
  // ParseForDefaultValueExpression does.
  FRootExprNode = parser.ParseValueExpression();
}

void TVEXExpression::ParseForRowSubqueryExpression(db::TDataSet* Dataset, TVEXLexer& Lexer) {
  ClearRootNode();
  PrepareParse(Dataset, Lexer);
  TVEXExprParser parser(*this, Lexer);
  if (!parser.ReadCurrentToken())
    throw EVEXException(30497, "Unexpected end of SQL command found at line %d, column %d",
                        parser.Token.LineNum, parser.Token.ColumnNum);
  // Unlike the other entry points, this parses a subquery as the whole expression.
  FRootExprNode = parser.ParseSubquery(false, false);
}

// Reports every failure as false and leaves the tree empty, since nothing may escape a noexcept
// function.
bool TVEXExpression::ParseForDefaultValueExpression(std::u16string_view DefaultValue) noexcept {
  try {
    ClearRootNode();
    TVEXLexer lexer(DefaultValue, nullptr, true);
    // A DEFAULT text must be exactly one command.
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    {
      // The inner block ends the flag scope before LLex is cleared, mirroring ParseForFilter.
      TFlagScope ownLexer(FOwnLexer);
      ParseForValueExpression(nullptr, lexer);
    }
    LLex = nullptr;
    // A text is a DEFAULT expression only when the expression is all of it:
    // "1 x" is no expression.
    TToken rest;
    // Either no value was parsed, or tokens are left over, as in "1 x".
    if (!FRootExprNode || lexer.GetCurrentToken(rest)) {
      ClearRootNode();
      return false;
    }
    return true;
  } catch (...) {
    // The local lexer is gone once the catch is left, so LLex must not keep pointing at it.
    LLex = nullptr;
    ClearRootNode();
    return false;
  }
}

void TVEXExpression::ParseForLocate(TVEXCursor* Cursor, std::string_view FieldNames,
                                    const rtl::Variant& KeyValues, bool CaseInsensitive,
                                    bool PartialKey) {
  ClearRootNode();
  LCursor = Cursor;
  // Locate compares in two-valued logic.
  F3ValueLogic = false;
  std::vector<std::string> names;
  SplitFieldNames(names, FieldNames);
  // With empty FieldNames and a scalar key, names is empty while count is 1, and the call throws
  // 30112.
  const bool isArray = KeyValues.IsArray();
  const int32_t low = isArray ? KeyValues.ArrayLowBound() : 0;
  // Example: bounds 1..3 give low 1 and count 3, read as elements 1, 2, 3. An empty array gives
  // count 0.
  const int32_t count = isArray ? KeyValues.ArrayHighBound() - low + 1 : 1;
  if (count != static_cast<int32_t>(names.size()))
    throw EVEXException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        static_cast<int32_t>(names.size()), count);
  std::vector<TVEXExprNodePtr> comparisons;
  for (int32_t i = 0; i < count; ++i) {
    TVEXExprNodePtr column = NewColumnNode(Cursor, names[static_cast<size_t>(i)], "");
    TVEXExprNodePtr constant = std::make_unique<TVEXExprNodeConst>(true, false);
    // The array is read from its own low bound, whatever that is.
    const rtl::Variant& key = isArray ? KeyValues.Element(low + i) : KeyValues;
    const TVEXFieldDef* def =
        Cursor ? Cursor->FieldDefs().GetFieldDefByName(names[static_cast<size_t>(i)]) : nullptr;
    const uint16_t keyType = key.VarType();
    // An integer or double key for a date-time column is turned into a date variant first, not
    // stored as a bare number.
    if (def && IsDateTimeBaseFieldType(def->BaseFieldType) &&
        (keyType == rtl::varInteger || keyType == rtl::varDouble))
      constant->Value.SetAsVariant(rtl::Variant::FromDate(key.AsDouble()));
    else
      constant->Value.SetAsVariant(key);
    comparisons.push_back(std::make_unique<TVEXExprNodeComparison>(
        doEQ, std::move(column), std::move(constant), false, CaseInsensitive, PartialKey));
  }
  // An array key always yields an AND, even with one element. An empty array with empty names
  // yields a childless AND, which IsEmpty reports as empty.
  if (isArray) {
    auto root = NewAnd();
    for (TVEXExprNodePtr& c : comparisons) root->Children.push_back(std::move(c));
    FRootExprNode = std::move(root);
  } else {
    FRootExprNode = std::move(comparisons.front());
  }
  // The constants were built untyped, so they get their types from the columns they face.
  AdjustConstantTypes();
}

void TVEXExpression::ParseForIsAnyRecordMatchCondition(TVEXCursor* Cursor,
                                                       std::string_view FieldName,
                                                       TVEXDataOperator Operator,
                                                       const TVEXVariant& Value) {
  ClearRootNode();
  LCursor = Cursor;
  // One comparison, column Operator Value, evaluated in two-valued logic like Locate.
  F3ValueLogic = false;
  TVEXExprNodePtr constant = std::make_unique<TVEXExprNodeConst>(true, false);
  constant->Value.Assign(Value, true);
  FRootExprNode = std::make_unique<TVEXExprNodeComparison>(
      Operator, NewColumnNode(Cursor, std::string(FieldName), ""), std::move(constant), false,
      false, false);
  AdjustConstantTypes();
}

// ------------------------------------------------------------- evaluation

TVEXVariant* TVEXExpression::GetValue(bool TrueFalseNullLogic) {
  // With no tree there is no value; callers must test for nullptr.
  if (!FRootExprNode) return nullptr;
  TVEXVariant& value = FRootExprNode->GetDataValue();
  // The null is overwritten in the root node's own value, so later reads of that node also see
  // false. Example: "Age > 5" on a row whose Age is null gives false.
  if (value.IsNull() && !TrueFalseNullLogic) {
    value.Clear(bftLogical);
    value.SetAsBoolean(false);
  }
  return &value;
}

bool TVEXExpression::GetResult() {
  // An empty tree is an error here, unlike GetValue. A null result counts as false.
  if (!FRootExprNode) throw EVEXException(30110, sValueIsNull);
  return GetValue(false)->AsBoolean();
}

void TVEXExpression::ResetSubqueryFieldValues() {
  // Each routine down to GetPrecision passes through to the root and gives a neutral answer when
  // the tree is empty: nothing, nullptr, false, aftUnknown or 0.
  if (FRootExprNode) FRootExprNode->ResetSubqueryFieldValues();
}

TVEXVariant* TVEXExpression::GetSubqueryFieldValue(int32_t FieldNo) {
  return FRootExprNode ? FRootExprNode->GetSubqueryFieldValue(FieldNo) : nullptr;
}

bool TVEXExpression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TVEXExpression::IsAggregatedCountAll() {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}

void TVEXExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TVEXExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}

void TVEXExpression::SetCountAll(int32_t RecordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}

TVEXAdvancedFieldType TVEXExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TVEXExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TVEXExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

bool TVEXExpression::CanBeUsedInGroupBy(const std::string& GroupByFields) {
  // An empty expression is treated as fitting any GROUP BY list.
  return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(GroupByFields);
}

// ---------------------------------------------------------------- binding

void TVEXExpression::AdjustConstantTypes() {
  if (FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TVEXExpression::AssignCursor(TVEXCursor* Cursor, TVEXAO* ParentQueryAO,
                                  TVEXCursor* ParentCursor) {
  // Binding changes the types the columns report, so the constants are adjusted after each
  // binding.
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursor(Cursor, ParentQueryAO, ParentCursor);
  FRootExprNode->AdjustConstantTypes();
}

void TVEXExpression::AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields) {
  if (!FRootExprNode) return;
  // The nodes only read the record; their interface predates const buffers.
  FRootExprNode->AssignCursorBuffer(const_cast<uint8_t*>(Buffer), ApplyToParentQueryFields);
  FRootExprNode->AdjustConstantTypes();
}

void TVEXExpression::MoveCursorBuffer(const uint8_t* Buffer) {
  // Unlike AssignCursorBuffer, moving to another record skips the constant adjustment and never
  // applies to parent-query fields.
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(const_cast<uint8_t*>(Buffer), false);
}

namespace {

// Design note 6: the comparisons and BETWEENs of an AND tree of them, in the
// order the tree evaluates them.
class TComparisonsTest final : public TVEXRecordTest {
 public:
  // Each term sets exactly one of its two pointers. The first term that fails ends the test.
  bool Passes(const uint8_t* Record) const override {
    for (const TTerm& term : FTerms)
      if (term.Comparison != nullptr ? !term.Comparison->HoldsOnRecord(Record)
                                     : !term.Between->HoldsOnRecord(Record))
        return false;
    return true;
  }
  // Adds the terms of Node; false where it holds anything else.
  bool Collect(TVEXExprNode& Node) {
    // typeid must match exactly, so a class derived from the comparison or boolean node makes the
    // whole tree unusable for the test.
    if (typeid(Node) == typeid(TVEXExprNodeComparison)) {
      auto& comparison = static_cast<TVEXExprNodeComparison&>(Node);
      if (!comparison.TakesRecordTest()) return false;
      FTerms.push_back({&comparison, nullptr});
      return true;
    }
    if (typeid(Node) != typeid(TVEXExprNodeBoolean)) return false;
    auto& boolean = static_cast<TVEXExprNodeBoolean&>(Node);
    if (Node.Operator == doBETWEEN) {
      // BETWEEN is taken only while the BetweenRecordTests fast path is on.
      if (!fastpath::BetweenRecordTests.On() || !boolean.TakesRecordTest()) return false;
      fastpath::BetweenRecordTests.Take();
      FTerms.push_back({nullptr, &boolean});
      return true;
    }
    // IS NULL, OR, NOT and any other boolean operator refuse the test, so the caller gets nullptr.
    if (Node.Operator != doAND) return false;
    for (const TVEXExprNodePtr& child : Node.Children)
      if (!child || !Collect(*child)) return false;
    return true;
  }

 private:
  // Both pointers point into the expression's tree and own nothing. The test is valid only while
  // those nodes stay in the tree.
  struct TTerm {
    const TVEXExprNodeComparison* Comparison;
    const TVEXExprNodeBoolean* Between;
  };
  std::vector<TTerm> FTerms;
};

}  // namespace

std::unique_ptr<TVEXRecordTest> TVEXExpression::MakeRecordTest() {
  // nullptr for an empty tree, and for a tree with any part Collect cannot take.
  if (!FRootExprNode) return nullptr;
  auto test = std::make_unique<TComparisonsTest>();
  if (!test->Collect(*FRootExprNode)) return nullptr;
  return test;
}

void TVEXExpression::AssignAO(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  if (!FRootExprNode) return;
  FRootExprNode->AssignAO(AO, ParentQueryAO, ParentCursor);
  FRootExprNode->AdjustConstantTypes();
}

// -------------------------------------------------------------- structure

bool TVEXExpression::IsEmpty() const {
  // An expression counts as empty when the root is absent or is a childless boolean node, such as
  // an empty AND from Locate.
  if (!FRootExprNode) return true;
  // Asked for every record a scan tests: the cheap test first.
  return FRootExprNode->Children.empty() &&
         dynamic_cast<const TVEXExprNodeBoolean*>(FRootExprNode.get()) != nullptr;
}

// Only the root itself is tested.
bool TVEXExpression::IsField() const { return IsColumnNode(FRootExprNode.get()); }

bool TVEXExpression::IsFieldsExpression() const {
  // Only the root and its direct children are looked at; a column two levels down is not seen.
  if (!FRootExprNode) return false;
  if (IsColumnNode(FRootExprNode.get())) return true;
  return std::any_of(FRootExprNode->Children.begin(), FRootExprNode->Children.end(),
                     [](const TVEXExprNodePtr& c) { return IsColumnNode(c.get()); });
}

void TVEXExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
  if (!ColumnNodeNames(FRootExprNode.get(), TableName, FieldName))
    throw EVEXException(30198, "Node is not a field");
}

void TVEXExpression::MoveAndNodesToRoot() {
  // Only a root AND is flattened; an AND under an OR stays as it is.
  if (!IsBooleanOp(FRootExprNode.get(), doAND)) return;
  std::vector<TVEXExprNodePtr>& children = FRootExprNode->Children;
  size_t i = 0;
  // A lifted child is appended at the end and i is not advanced, so deeper ANDs are flattened too.
  // Example: AND(a, AND(b, AND(c,d)), e) becomes [a, e, b, AND(c,d)], then [a, e, b, c, d]. Lifted
  // conjuncts change their place in the order.
  while (i < children.size()) {
    if (IsBooleanOp(children[i].get(), doAND)) {
      TVEXExprNodePtr nested = std::move(children[i]);
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      for (TVEXExprNodePtr& grandchild : nested->Children)
        children.push_back(std::move(grandchild));
    } else {
      ++i;
    }
  }
}

std::unique_ptr<TVEXExpression> TVEXExpression::TakeAssignableParts(
    const std::function<bool(TVEXExprNode&)>& CanBeAssigned) {
  // Moves the conjuncts CanBeAssigned accepts into a new expression and keeps the rest. Example:
  // AND(a,b,c) with a and c accepted gives a new AND(a,c), and this keeps AND(b).
  if (!FRootExprNode) return nullptr;
  TVEXExprNodePtr filterRoot;
  if (IsBooleanOp(FRootExprNode.get(), doAND)) {
    std::vector<TVEXExprNodePtr>& children = FRootExprNode->Children;
    for (TVEXExprNodePtr& child : children) {
      if (!child || !CanBeAssigned(*child)) continue;
      // If the first conjunct taken is itself an AND, later ones join it instead of a new AND
      // being made.
      if (!filterRoot) {
        filterRoot = std::move(child);
      } else if (IsBooleanOp(filterRoot.get(), doAND)) {
        filterRoot->Children.push_back(std::move(child));
      } else {
        auto both = NewAnd();
        both->Children.push_back(std::move(filterRoot));
        both->Children.push_back(std::move(child));
        filterRoot = std::move(both);
      }
    }
    // Moved-from slots are null and are erased here. With every conjunct gone, the root is dropped
    // too.
    std::erase(children, nullptr);
    if (children.empty()) FRootExprNode.reset();
  } else if (CanBeAssigned(*FRootExprNode)) {
    filterRoot = std::move(FRootExprNode);
  }
  if (!filterRoot) return nullptr;
  return std::make_unique<TVEXExpression>(std::move(filterRoot));
}

int32_t TVEXExpression::ExtractJoinConditions(
    TVEXAO* AO1, TVEXAO* AO2,
    const std::function<void(TVEXExprNode& First, TVEXExprNode& Second)>& AddPair) {
  // Each conjunct IsJoinCondition accepts is handed to AddPair as its two operands, then deleted
  // from this tree. The count of pairs is returned.
  if (!FRootExprNode) return 0;
  int32_t count = 0;
  if (IsBooleanOp(FRootExprNode.get(), doAND)) {
    std::vector<TVEXExprNodePtr>& children = FRootExprNode->Children;
    for (TVEXExprNodePtr& child : children) {
      if (!child || !child->IsJoinCondition(AO1, AO2)) continue;
      // The node is destroyed right after AddPair returns, so AddPair must not keep these
      // references.
      AddPair(*child->Children[0], *child->Children[1]);
      ++count;
      child.reset();
    }
    std::erase(children, nullptr);
    if (children.empty()) FRootExprNode.reset();
  } else if (IsComparison(FRootExprNode.get()) && FRootExprNode->Operator == doEQ &&
             FRootExprNode->IsJoinCondition(AO1, AO2)) {
    AddPair(*FRootExprNode->Children[0], *FRootExprNode->Children[1]);
    count = 1;
    FRootExprNode.reset();
  }
  return count;
}

void TVEXExpression::ReplacePseudonyms(std::vector<TVEXSelectListItem>& SelectList) {
  if (FRootExprNode) FRootExprNode->ReplacePseudonyms(SelectList);
}

void TVEXExpression::AddAndMoveNodesFromExpression(TVEXExpression& Expr) {
  // Takes Expr's root in every case, leaving Expr empty.
  if (!FRootExprNode) {
    FRootExprNode = std::move(Expr.FRootExprNode);
    return;
  }
  // A root that is not an AND is wrapped in one first. With Expr empty this leaves an AND of one
  // child.
  if (!IsBooleanOp(FRootExprNode.get(), doAND)) {
    auto root = NewAnd();
    root->Children.push_back(std::move(FRootExprNode));
    FRootExprNode = std::move(root);
  }
  if (Expr.FRootExprNode) FRootExprNode->Children.push_back(std::move(Expr.FRootExprNode));
  // Example: this = a and Expr = AND(b,c) give AND(a, AND(b,c)), flattened to AND(a, b, c).
  MoveAndNodesToRoot();
}

// ------------------------------------------------- index-scan conditions

void TVEXExpression::CreateIndexScanConditions(const TVEXIndexDefs& IndexDefs,
                                               TVEXScanSearchConditionArray& ScanConditions,
                                               int32_t SessionID) {
  WalkScanConditionNodes([&](TVEXExprNode& Node) {
    TryCreateIndexScanConditionsFromNode(Node, IndexDefs, ScanConditions, SessionID);
  });
}

void TVEXExpression::CreateIndexScanConditionsAskingEveryIndex(
    const TVEXIndexDefs& IndexDefs, TVEXScanSearchConditionArray& ScanConditions,
    int32_t SessionID) {
  // Same walk as above, but every index definition is asked, without the column-name filter.
  WalkScanConditionNodes([&](TVEXExprNode& Node) {
    TryCreateIndexScanConditionsFromNode(Node, IndexDefs, ScanConditions, SessionID, true);
  });
}

void TVEXExpression::WalkScanConditionNodes(const std::function<void(TVEXExprNode&)>& Visit) {
  // Descends only through ANDs: a condition under OR or NOT is never offered, and a scan-condition
  // node's own children are not walked.
  std::function<void(TVEXExprNode*)> walk = [&](TVEXExprNode* node) {
    if (IsScanConditionNode(node)) {
      Visit(*node);
    } else if (IsBooleanOp(node, doAND)) {
      for (TVEXExprNodePtr& child : node->Children) walk(child.get());
    }
  };
  walk(FRootExprNode.get());
}

namespace {

// The column names among Node's operands and their first operands (design
// note 5 of VEXExpression.h); false when there are more than Names holds.
bool OfferedColumnNames(const TVEXExprNode& Node, std::array<const std::string*, 8>& Names,
                        size_t& Count) {
  // Only field nodes are counted. Names point into the nodes' own strings and are valid while the
  // nodes live.
  Count = 0;
  const auto add = [&](const TVEXExprNode* Operand) {
    const auto* field = dynamic_cast<const TVEXExprNodeField*>(Operand);
    if (field == nullptr) return true;
    if (Count == Names.size()) return false;
    Names[Count++] = &field->FieldName();
    return true;
  };
  for (const TVEXExprNodePtr& child : Node.Children) {
    if (!child) continue;
    if (!add(child.get())) return false;
    if (!child->Children.empty() && !add(child->Children[0].get())) return false;
  }
  return true;
}

}  // namespace

void TVEXExpression::TryCreateIndexScanConditionsFromNode(
    TVEXExprNode& Node, const TVEXIndexDefs& IndexDefs,
    TVEXScanSearchConditionArray& ScanConditions, int32_t SessionID, bool AskEveryIndex) {
  // Design note 5: a definition whose first column the node cannot name
  // cannot serve it.
  std::array<const std::string*, 8> names{};
  size_t count = 0;
  // byName is false when every index is asked, or when there are more than eight names; then every
  // definition is tried.
  const bool byName = !AskEveryIndex && OfferedColumnNames(Node, names, count);
  const auto mayLead = [&](const TVEXIndexDef* Def) {
    if (Def == nullptr || Def->ColumnCount() == 0) return false;
    const std::string& first = Def->GetIndexColumn(0)->FieldName;
    for (size_t k = 0; k < count; ++k)
      if (rtl::SameText(*names[k], first)) return true;
    return false;
  };
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    TVEXIndexDef* def = IndexDefs.GetIndexDef(i);
    // Definition 0 is always asked. Example: for CITY = 'x' with indexes on ID, CITY and NAME, the
    // first two are asked and NAME is skipped. A node that names no column asks only definition 0.
    if (byName && i > 0 && !mayLead(def)) continue;
    if (Node.CanUseIndex(0, scNone, def, SessionID))
      Node.AddAsIndexScanCondition(ScanConditions, def, this);
  }
}

bool TVEXExpression::ExtendMultiFieldIndexCondition(TVEXScanSearchCondition& ScanCondition,
                                                    const TVEXIndexDef& IndexDef) {
  std::function<bool(TVEXExprNode*)> walk = [&](TVEXExprNode* node) {
    // The walk stops at the first node that extends the condition, so one call adds at most one
    // node.
    if (IsScanConditionNode(node))
      return ExtendMultiFieldIndexConditionFromNode(*node, ScanCondition, IndexDef);
    if (IsBooleanOp(node, doAND))
      for (TVEXExprNodePtr& child : node->Children)
        if (walk(child.get())) return true;
    return false;
  };
  return walk(FRootExprNode.get());
}

bool TVEXExpression::ExtendMultiFieldIndexConditionFromNode(TVEXExprNode& Node,
                                                            TVEXScanSearchCondition& ScanCondition,
                                                            const TVEXIndexDef& IndexDef) {
  // Every column of the index is already used, so nothing is left to extend.
  if (ScanCondition.KeyFieldCount >= IndexDef.ColumnCount()) return false;
  // The nodes' interface takes the definition as they found it in the list.
  auto* def = const_cast<TVEXIndexDef*>(&IndexDef);
  // The node is asked against the key columns already used and the condition already chosen.
  if (!Node.CanUseIndex(ScanCondition.KeyFieldCount, ScanCondition.Condition, def, -1))
    return false;
  Node.ExtendIndexScanCondition(ScanCondition, def, this);
  return true;
}

bool TVEXExpression::AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& Prefix,
                                              const TVEXIndexDef& IndexDef,
                                              TVEXScanSearchConditionArray& Bounds) {
  bool added = false;
  std::function<void(TVEXExprNode*)> walk = [&](TVEXExprNode* node) {
    if (IsScanConditionNode(node)) {
      // The call comes before the ||, so every node is offered even after one has added a range;
      // written the other way round, short-circuiting would skip them.
      added = node->AddRangeAfterEqualPrefix(Prefix, IndexDef, Bounds) || added;
    } else if (IsBooleanOp(node, doAND)) {
      for (TVEXExprNodePtr& child : node->Children) walk(child.get());
    }
  };
  walk(FRootExprNode.get());
  return added;
}

void TVEXExpression::RemoveExtractedNodes(TVEXScanSearchConditionArray& ScanConditions,
                                          int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  // BETWEEN gives one condition per bound, and each bound alone holds less
  // than the node: it leaves its expression only when no condition that
  // names it is left out of the range. (A bound that merging replaced by a
  // tighter one of another node no longer names it; that other node then
  // decides the side, in the range or in its expression.)
  const auto namedOutsideRange = [&](const TVEXExprNode* Node) {
    // Example: BETWEEN made conditions 2 and 3, and 2 and 5 were chosen. Condition 3 still names
    // the node, so the node stays in the tree.
    for (int32_t i = 0; i < ScanConditions.Count(); ++i) {
      if (i == ScanConditionNo || i == ScanEndConditionNo) continue;
      const std::vector<TVEXExprNode*>& nodes = ScanConditions[i].ParentExpressionNodes;
      if (std::find(nodes.begin(), nodes.end(), Node) != nodes.end()) return true;
    }
    return false;
  };
  // A bound open towards the null keys holds its node only beside a chosen
  // other end, on the same index and facing it, that itself keeps the nulls
  // out: a strict bound (the null key is the lowest) or one that a node of a
  // non-null value made. Anything else leaves the node to test every row.
  const auto nullsKeptOut = [&](int32_t No, int32_t OtherNo) {
    // With no other end chosen (a negative number), an open bound never removes its node.
    if (OtherNo < 0 || OtherNo == No || OtherNo >= ScanConditions.Count()) return false;
    const TVEXScanSearchCondition& open = ScanConditions[No];
    const TVEXScanSearchCondition& other = ScanConditions[OtherNo];
    const auto upward = [](TVEXSearchCondition C) { return C == scGreater || C == scGreaterEqual; };
    const auto downward = [](TVEXSearchCondition C) { return C == scLower || C == scLowerEqual; };
    if (!other.CreatedFromExpression || other.OpenTowardsNulls || other.IndexID != open.IndexID ||
        other.KeyFieldCount < 1)
      return false;
    // An upward open bound needs a downward other end, and a downward one needs an upward end.
    if (!(upward(open.Condition) ? downward(other.Condition)
                                 : downward(open.Condition) && upward(other.Condition)))
      return false;
    // Example: an open scGreaterEqual bound beside a strict scLower bound keeps the nulls out.
    // Beside an scLowerEqual bound with no parent nodes, the node stays in the tree.
    return other.Condition == scGreater || other.Condition == scLower ||
           !other.ParentExpressionNodes.empty();
  };
  for (int32_t no : {ScanConditionNo, ScanEndConditionNo}) {
    // Numbers outside the checked range are skipped, -1 included.
    if (no < 0 || no > 255 || no >= ScanConditions.Count()) continue;
    const TVEXScanSearchCondition& condition = ScanConditions[no];
    if (condition.OpenTowardsNulls &&
        !nullsKeptOut(no, no == ScanConditionNo ? ScanEndConditionNo : ScanConditionNo))
      continue;
    for (size_t k = 0; k < condition.ParentExpressions.size(); ++k) {
      // A condition can name nodes of several expressions. Only this expression's entries are
      // taken, paired by position with ParentExpressionNodes.
      if (condition.ParentExpressions[k] != this || k >= condition.ParentExpressionNodes.size())
        continue;
      TVEXExprNode* node = condition.ParentExpressionNodes[k];
      // Once the root itself has been handed over, nothing is left to search.
      if (!FRootExprNode) continue;
      if (node->Operator == doBETWEEN && namedOutsideRange(node)) continue;
      // The root is the node itself when it is a lone condition with no AND around it.
      if (node == FRootExprNode.get()) {
        // Held by the scan condition until AddNode gives it back.
        (void)FRootExprNode.release();
        continue;
      }
      // Only the root's direct children are searched, which matches the flattened AND. A node
      // already removed through the other bound is simply not found again.
      std::vector<TVEXExprNodePtr>& children = FRootExprNode->Children;
      for (auto it = children.begin(); it != children.end(); ++it)
        if (it->get() == node) {
          (void)it->release();
          children.erase(it);
          // The iterator is invalid after erase, so the search stops at once.
          break;
        }
    }
  }
}

void TVEXExpression::AddNode(TVEXExprNode* Node) {
  // Takes back ownership of a node lent by RemoveExtractedNodes. Null and the current root are
  // ignored.
  if (Node == nullptr || Node == FRootExprNode.get()) return;
  if (!FRootExprNode) {
    FRootExprNode.reset(Node);
    return;
  }
  // A node named by two chosen conditions comes back twice; it joins once.
  for (const TVEXExprNodePtr& child : FRootExprNode->Children)
    if (child.get() == Node) return;
  // The node joins the root's children.
  FRootExprNode->Children.emplace_back(Node);
}

// ------------------------------------------------------------ free routines

void ExtractFieldName(std::string_view Text, size_t& Pos, std::string& Item) {
  // Reads up to the next ';' or to the end, and moves Pos past the ';'. Example: "A;B" from 0
  // gives "A" with Pos 2, then "B" with Pos 4.
  const size_t end = std::min(Text.find(';', Pos), Text.size());
  Item.assign(Text.substr(Pos, end - Pos));
  Pos = end + 1;
}

void SplitFieldNames(std::vector<std::string>& List, std::string_view Text) {
  List.clear();
  size_t pos = 0;
  std::string item;
  // Items are trimmed and upper-cased. "a ;; b" gives [A, "", B], "A;" gives [A], and empty text
  // gives an empty list.
  while (pos < Text.size()) {
    ExtractFieldName(Text, pos, item);
    const size_t first = item.find_first_not_of(" \t\r\n");
    const size_t last = item.find_last_not_of(" \t\r\n");
    // An item of blanks only becomes empty, since first is npos.
    item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
    List.push_back(rtl::AnsiUpperCase(item));
  }
}

TVEXDataOperator MirrorComparisonOperator(TVEXDataOperator Op) {
  // The operator that holds once the operands are swapped: a < b is b > a. EQ and NE stay as they
  // are, and any other operator gives doUNDEFINED.
  switch (Op) {
    case doEQ:
    case doNE:
      return Op;
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return doUNDEFINED;
  }
}

TVEXDataOperator NegateComparisonOperator(TVEXDataOperator Op) {
  // The complement of each comparison: a < b negated is a >= b. Any other operator gives
  // doUNDEFINED.
  switch (Op) {
    case doEQ:
      return doNE;
    case doNE:
      return doEQ;
    case doGT:
      return doLE;
    case doLE:
      return doGT;
    case doLT:
      return doGE;
    case doGE:
      return doLT;
    default:
      return doUNDEFINED;
  }
}

bool IsDefaultValueExpression(const TVEXVariant& Value) noexcept {
  try {
    // True only for non-empty text that parses whole, names no column at the top two levels, and
    // evaluates to text other than itself. Example: "'abc'" evaluates to abc and is an expression,
    // while a number that prints back as the same text is not.
    if (Value.IsNull() || !Value.IsStringDataType() || Value.AsAnsiString().empty()) return false;
    const std::u16string text = Value.AsWideString();
    TVEXExpression expression;
    if (!expression.ParseForDefaultValueExpression(text)) return false;
    if (expression.IsFieldsExpression()) return false;
    // Three-valued: a null result stays null rather than becoming false.
    TVEXVariant* result = expression.GetValue(true);
    return result != nullptr && result->AsWideString() != text;
  } catch (...) {
    return false;
  }
}

TVEXAdvancedFieldType SQLTypeNameToAdvancedType(std::string_view Name) {
  // Upper-casing makes the match case-insensitive. A name missing from SQLFieldTypes gives
  // aftUnknown.
  const std::string upper = rtl::AnsiUpperCase(Name);
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.SqlName == upper) return row.AdvancedFieldType;
  return aftUnknown;
}

// ------------------------------------------------------------------ the seam

bool TVEXSQLExpressionParser::IsDefaultValueExpression(const TVEXVariant& Value) {
  return vex::IsDefaultValueExpression(Value);
}

std::unique_ptr<TVEXBaseExpression> TVEXSQLExpressionParser::CreateDefaultValueExpression(
    std::u16string_view Text) {
  auto expression = std::make_unique<TVEXExpression>();
  // Any parse failure yields nullptr rather than an exception.
  if (!expression->ParseForDefaultValueExpression(Text)) return nullptr;
  return expression;
}

namespace {

constexpr const char* kExpressionParserStep = "sql.expression-parser";

// Created by the start-up step and freed by its stop.
std::unique_ptr<TVEXSQLExpressionParser> gExpressionParser;

}  // namespace

bool AddSqlStartupSteps() {
  const std::vector<std::string> order = StartupOrder();
  // Registers the step once: a second call finds its name and returns false.
  if (std::find(order.begin(), order.end(), kExpressionParserStep) != order.end()) return false;
  AddStartupStep(
      TVEXStartupLayer::Sql, kExpressionParserStep,
      [] {
        gExpressionParser = std::make_unique<TVEXSQLExpressionParser>();
        InstallExpressionParser(gExpressionParser.get());
      },
      [] {
        // The stop uninstalls the seam before freeing the parser, so the installed pointer never
        // refers to a freed parser.
        InstallExpressionParser(nullptr);
        gExpressionParser.reset();
      });
  return true;
}

bool RemoveSqlStartupSteps() { return RemoveStartupStep(kExpressionParserStep); }

}  // namespace vex
