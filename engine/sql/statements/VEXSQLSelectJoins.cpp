// The joins of a SELECT block: joined FROM items and the comma list.
//
// Equality conditions between the two sides become the join's column pairs;
// an outer join keeps what is left of its ON condition as a residual tested
// per pair, while an inner join pushes it down to the operators that can
// test it, and refuses a part that none can (20270).
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOJoin.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/statements/VEXSQLSelect.h"
#include "sql/statements/VEXTableReference.h"

namespace vex {

namespace {

// Appends the column pairs of Condition's equalities between the two
// operators to the lists; the pairs leave the condition.
int32_t TakeJoinColumns(TVEXExpression* Condition, TVEXAO& Left, TVEXAO& Right, TVEXFields& Fields1,
                        TVEXFields& Fields2) {
  if (Condition == nullptr) return 0;
  return Condition->ExtractJoinConditions(
      &Left, &Right, [&](TVEXExprNode& First, TVEXExprNode& Second) {
        TVEXSelectListItem first, second;
        if (auto* field = dynamic_cast<TVEXExprNodeField*>(&First)) field->FillItem(first);
        if (auto* field = dynamic_cast<TVEXExprNodeField*>(&Second)) field->FillItem(second);
        Fields1.Append(first);
        Fields2.Append(second);
      });
}

// Whether Node is a column that names exactly one column of AO.
bool NamesOneColumnOf(const TVEXExprNode& Node, TVEXAO& AO) {
  const auto* field = dynamic_cast<const TVEXExprNodeField*>(&Node);
  return field != nullptr &&
         AO.FieldExists(field->FieldName(), field->TableName(), false, nullptr, false, false) == 1;
}

// Whether Next, a base table, has an index that begins with the column
// Node names, so that a join can look its rows up.
bool IndexBeginsWith(const TVEXExprNode& Node, TVEXAO& Next) {
  const auto* field = dynamic_cast<const TVEXExprNodeField*>(&Node);
  if (field == nullptr || !Next.IsAOTable() || Next.ResultDataset() == nullptr) return false;
  std::vector<int32_t> columns;
  return Next.ResultDataset()->FindProbeIndex({field->FieldName()}, columns) >= 0;
}

// Whether Condition holds, as a conjunct, an equality of a column of Tree
// with a column of Next: the pair that TakeJoinColumns would make a join
// column pair. 0: none; 1: one; 2: one whose column of Next begins an index
// of Next. Looks only; takes nothing.
int32_t JoinedByEquality(const TVEXExpression* Condition, TVEXAO& Tree, TVEXAO& Next) {
  if (Condition == nullptr || Condition->RootNode() == nullptr) return 0;
  const auto pair = [&](const TVEXExprNode* Node) {
    if (Node == nullptr || Node->Operator != doEQ || Node->Children.size() != 2 ||
        dynamic_cast<const TVEXExprNodeComparison*>(Node) == nullptr || !Node->Children[0] ||
        !Node->Children[1])
      return 0;
    const TVEXExprNode& a = *Node->Children[0];
    const TVEXExprNode& b = *Node->Children[1];
    if (NamesOneColumnOf(a, Tree) && NamesOneColumnOf(b, Next))
      return IndexBeginsWith(b, Next) ? 2 : 1;
    if (NamesOneColumnOf(a, Next) && NamesOneColumnOf(b, Tree))
      return IndexBeginsWith(a, Next) ? 2 : 1;
    return 0;
  };
  const TVEXExprNode* root = Condition->RootNode();
  if (root->Operator != doAND || dynamic_cast<const TVEXExprNodeComparison*>(root) != nullptr)
    return pair(root);
  int32_t best = 0;
  for (const TVEXExprNodePtr& child : root->Children) best = std::max(best, pair(child.get()));
  return best;
}

#ifdef VALMORA_TEST_HOOKS
bool TestJoinsInWrittenOrder = false;
#endif

// The name a USING column is qualified with on one side.
std::string SideName(const TVEXAO& Side) {
  return Side.TableAlias().empty() ? Side.TableName() : Side.TableAlias();
}

}  // namespace

bool IsOuterJoin(const TVEXAO& AO) {
  const auto* join = dynamic_cast<const TVEXAOJoin*>(&AO);
  return join != nullptr && join->OuterJoin();
}

TVEXAO* PreservedInputOf(TVEXAO& AO) {
  const auto* join = dynamic_cast<const TVEXAOJoin*>(&AO);
  if (join == nullptr) return nullptr;
  if (join->JoinType() == ajtLeftOuter) return AO.LeftAO();
  if (join->JoinType() == ajtRightOuter) return AO.RightAO();
  return nullptr;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildJoinedTableAO(TVEXTableReference& Reference,
                                                          db::TDataSet* Query,
                                                          TVEXAO* ParentQueryAO,
                                                          TVEXCursor* ParentCursor,
                                                          bool AllowNotAppliedConditions) {
  std::unique_ptr<TVEXAO> left = BuildReferenceAO(*Reference.LeftTable, Query, ParentQueryAO,
                                                  ParentCursor, AllowNotAppliedConditions);
  std::unique_ptr<TVEXAO> right = BuildReferenceAO(*Reference.RightTable, Query, ParentQueryAO,
                                                   ParentCursor, AllowNotAppliedConditions);
  const TVEXJoinType type = Reference.JoinType;
  const bool outer = type == ajtLeftOuter || type == ajtRightOuter || type == ajtFullOuter;

  TVEXFields fields1, fields2;
  const bool byColumns = !Reference.NaturalJoin && type != ajtCross;
  if (byColumns) {
    if (!Reference.UsingFields.empty()) {
      for (const std::string& column : Reference.UsingFields) {
        TVEXSelectListItem first, second;
        first.TableName = SideName(*left);
        first.FieldName = column;
        second.TableName = SideName(*right);
        second.FieldName = column;
        fields1.Append(first);
        fields2.Append(second);
      }
    } else if (Reference.SearchCondition != nullptr) {
      TakeJoinColumns(Reference.SearchCondition.get(), *left, *right, fields1, fields2);
    } else {
      TakeJoinColumns(Reference.LeftTable->SearchCondition.get(), *left, *right, fields1, fields2);
      TakeJoinColumns(Reference.RightTable->SearchCondition.get(), *left, *right, fields1, fields2);
    }
    if (type == ajtInner) TakeJoinColumns(SearchCondition.get(), *left, *right, fields1, fields2);
  }

  std::unique_ptr<TVEXExpression> residual;
  if (outer && Reference.SearchCondition != nullptr && !Reference.SearchCondition->IsEmpty())
    residual = std::move(Reference.SearchCondition);
  auto join = std::make_unique<TVEXAOJoin>(std::move(left), std::move(right), type,
                                           Reference.NaturalJoin, byColumns ? &fields1 : nullptr,
                                           byColumns ? &fields2 : nullptr, std::move(residual));
  if (!outer && Reference.SearchCondition != nullptr && !Reference.SearchCondition->IsEmpty()) {
    PushDownConditions(*Reference.SearchCondition, *join, nullptr, nullptr, true, false);
    if (!Reference.SearchCondition->IsEmpty())
      throw EVEXException(20270, "ON condition for JOIN is not applicable");
  }
  return join;
}

#ifdef VALMORA_TEST_HOOKS
bool SetJoinsInWrittenOrderForTesting(bool Written) {
  return std::exchange(TestJoinsInWrittenOrder, Written);
}
#endif

bool TVEXSQLSelect::ChoosesJoinOrder() const {
#ifdef VALMORA_TEST_HOOKS
  if (TestJoinsInWrittenOrder) return false;
#endif
  if (FromTables.size() < 3 || SearchCondition == nullptr || AllFields) return false;
  for (const auto& reference : FromTables)
    if (reference->TableType != attTable) return false;
  for (const TVEXSelectListItem& item : SelectList)
    if (item.AllFields) return false;
  return true;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildFromItemsAO(db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                                        TVEXCursor* ParentCursor,
                                                        bool AllowNotAppliedConditions) {
  std::unique_ptr<TVEXAO> tree = BuildReferenceAO(*FromTables.front(), Query, ParentQueryAO,
                                                  ParentCursor, AllowNotAppliedConditions);
  if (!ChoosesJoinOrder()) {
    for (size_t i = 1; i < FromTables.size(); ++i)
      tree = JoinFromListItem(std::move(tree),
                              BuildReferenceAO(*FromTables[i], Query, ParentQueryAO, ParentCursor,
                                               AllowNotAppliedConditions));
    return tree;
  }
  // Design note 6 of VEXSQLSelect.h: the next item is the first one, in the
  // order written, that a WHERE equality joins to the items taken so far by
  // a column its index begins with, else the first one joined at all.
  std::vector<std::unique_ptr<TVEXAO>> rest;
  for (size_t i = 1; i < FromTables.size(); ++i)
    rest.push_back(BuildReferenceAO(*FromTables[i], Query, ParentQueryAO, ParentCursor,
                                    AllowNotAppliedConditions));
  while (!rest.empty()) {
    size_t next = 0;
    int32_t found = 0;
    for (size_t i = 0; i < rest.size() && found < 2; ++i)
      if (const int32_t joined = JoinedByEquality(SearchCondition.get(), *tree, *rest[i]);
          joined > found) {
        next = i;
        found = joined;
      }
    std::unique_ptr<TVEXAO> item = std::move(rest[next]);
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(next));
    tree = JoinFromListItem(std::move(tree), std::move(item));
  }
  return tree;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::JoinFromListItem(std::unique_ptr<TVEXAO> Tree,
                                                        std::unique_ptr<TVEXAO> Next) {
  std::unique_ptr<TVEXAO> next = std::move(Next);
  TVEXFields fields1, fields2;
  const int32_t pairs = TakeJoinColumns(SearchCondition.get(), *Tree, *next, fields1, fields2);
  return std::make_unique<TVEXAOJoin>(
      std::move(Tree), std::move(next), pairs > 0 ? ajtInner : ajtCross, false,
      pairs > 0 ? &fields1 : nullptr, pairs > 0 ? &fields2 : nullptr, nullptr);
}

}  // namespace vex
