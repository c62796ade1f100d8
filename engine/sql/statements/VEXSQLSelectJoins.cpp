// The joins of a SELECT block: joined FROM items and the comma list.
//
// Equality conditions between the two sides become the join's column pairs;
// an outer join keeps what is left of its ON condition as a residual tested
// per pair, while an inner join pushes it down to the operators that can
// test it, and refuses a part that none can (20270).
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOJoin.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprLeafNodes.h"
#include "sql/nodes/VEXExprSubquery.h"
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

// How a join can find Next's rows by the column Node names: 3 through the
// table's primary key of one whole-number column (one row a key), 2 through
// another index that begins with it, 1 with no index (both sides ordered).
int32_t ProbeKind(const TVEXExprNode& Node, TVEXAO& Next) {
  const auto* field = dynamic_cast<const TVEXExprNodeField*>(&Node);
  if (field == nullptr || !Next.IsAOTable() || Next.ResultDataset() == nullptr) return 1;
  TVEXAODataset& table = *Next.ResultDataset();
  std::vector<int32_t> columns;
  if (table.FindProbeIndex({field->FieldName()}, columns) < 0) return 1;
  const int32_t key = table.IntegerPrimaryKeyField();
  return key >= 0 && rtl::SameText(table.FieldName(key, true), field->FieldName()) ? 3 : 2;
}

// The conjuncts of Condition: its root's children under an AND, else the
// root alone.
template <typename Visit>
void ForEachConjunct(const TVEXExpression* Condition, Visit&& Visitor) {
  if (Condition == nullptr || Condition->RootNode() == nullptr) return;
  const TVEXExprNode* root = Condition->RootNode();
  if (root->Operator != doAND || dynamic_cast<const TVEXExprNodeComparison*>(root) != nullptr) {
    Visitor(*root);
    return;
  }
  for (const TVEXExprNodePtr& child : root->Children)
    if (child) Visitor(*child);
}

// A comparison of two operands (nullptr otherwise).
const TVEXExprNodeComparison* AsComparison(const TVEXExprNode& Node) {
  const auto* comparison = dynamic_cast<const TVEXExprNodeComparison*>(&Node);
  if (comparison == nullptr || Node.Children.size() != 2 || !Node.Children[0] || !Node.Children[1])
    return nullptr;
  return comparison;
}

// The item of Items whose column Node names, when exactly one item has
// such a column, exactly once; -1 otherwise.
int32_t ItemOf(const TVEXExprNode& Node, const std::vector<TVEXAO*>& Items) {
  int32_t found = -1;
  for (size_t i = 0; i < Items.size(); ++i) {
    const auto* field = dynamic_cast<const TVEXExprNodeField*>(&Node);
    if (field == nullptr) return -1;
    const int32_t count =
        Items[i]->FieldExists(field->FieldName(), field->TableName(), false, nullptr, false, false);
    if (count == 0) continue;
    if (count > 1 || found >= 0) return -1;
    found = static_cast<int32_t>(i);
  }
  return found;
}

// Design note 6 of VEXSQLSelect.h: what the order is chosen from. Link[i][j]
// is how a join finds item j's rows from item i's by the best equality of
// Conditions between them (ProbeKind of j's column; 0 where none joins
// them); Rows[i] the rows of item i after the conditions on it alone (a
// base table's stored records, one for a constant equal to its primary
// key, a tenth for another constant equality, a third for another
// comparison with a constant), Stored[i] its records (StoredUnder for an
// item that is no base table).
//
// The records of the base tables under AO (a derived table's, both sides
// of a join's), at least one: what an item that is no base table is
// counted as.
double StoredUnder(TVEXAO& AO) {
  if (AO.IsAOTable() && AO.ResultDataset() != nullptr)
    return static_cast<double>(std::max<int64_t>(1, AO.ResultDataset()->StoredRecordCount()));
  double stored = 0;
  if (TVEXAO* left = AO.LeftAO()) stored += StoredUnder(*left);
  if (TVEXAO* right = AO.RightAO()) stored += StoredUnder(*right);
  return std::max(1.0, stored);
}

struct TJoinGraph {
  std::vector<std::vector<int32_t>> Link;
  std::vector<double> Rows, Stored;
};

TJoinGraph MakeJoinGraph(const std::vector<TVEXExpression*>& Conditions,
                         const std::vector<TVEXAO*>& Items) {
  const size_t n = Items.size();
  TJoinGraph graph;
  graph.Link.assign(n, std::vector<int32_t>(n, 0));
  for (TVEXAO* item : Items) {
    graph.Stored.push_back(StoredUnder(*item));
    graph.Rows.push_back(graph.Stored.back());
  }
  for (const TVEXExpression* condition : Conditions)
    ForEachConjunct(condition, [&](const TVEXExprNode& Node) {
      if (AsComparison(Node) == nullptr || Node.Operator < doEQ || Node.Operator > doLE ||
          Node.Operator == doNE)
        return;
      const TVEXExprNode* first = Node.Children[0].get();
      const TVEXExprNode* second = Node.Children[1].get();
      if (dynamic_cast<const TVEXExprNodeConst*>(first) != nullptr) std::swap(first, second);
      const int32_t i = ItemOf(*first, Items);
      if (i < 0) return;
      const size_t u = static_cast<size_t>(i);
      if (dynamic_cast<const TVEXExprNodeConst*>(second) != nullptr) {
        if (!Items[u]->IsAOTable()) return;
        double& rows = graph.Rows[u];
        if (Node.Operator != doEQ)
          rows = std::min(rows, std::max(1.0, graph.Stored[u] / 3));
        else if (ProbeKind(*first, *Items[u]) == 3)
          rows = 1;
        else
          rows = std::min(rows, std::max(1.0, graph.Stored[u] / 10));
        return;
      }
      const int32_t j = Node.Operator == doEQ ? ItemOf(*second, Items) : -1;
      if (j < 0 || j == i) return;
      const size_t v = static_cast<size_t>(j);
      graph.Link[u][v] = std::max(graph.Link[u][v], ProbeKind(*second, *Items[v]));
      graph.Link[v][u] = std::max(graph.Link[v][u], ProbeKind(*first, *Items[u]));
    });
  return graph;
}

// The rows a join of a tree of TreeRows rows with item J gives, and what
// making them costs, by how the join finds J's rows (Kind, as Link).
struct TJoinStep {
  double Rows = 0;
  double Cost = 0;
};

TJoinStep StepTo(const TJoinGraph& Graph, double TreeRows, int32_t Kind, size_t J) {
  const double rows = Graph.Rows[J], stored = Graph.Stored[J];
  // Partners of a row by a column that is not unique: as many as the
  // square root of the records say, no more than the item's rows.
  const double partners = std::max(1.0, std::min(rows, std::sqrt(stored)));
  switch (Kind) {
    case 3:  // a look-up a row, a record at most
      return {TreeRows * rows / stored, TreeRows};
    case 2:  // a look-up a row, walking its partners
      return {TreeRows * partners, TreeRows + TreeRows * partners};
    case 1:  // both sides ordered, then merged
      return {TreeRows * partners,
              (TreeRows + rows) * std::log2(2 + TreeRows + rows) + TreeRows * partners};
    default:  // every pair
      return {TreeRows * rows, TreeRows * rows};
  }
}

// The order of the items: from each start, the next item is the one whose
// join costs least (its cost and the rows it makes), ties to the better
// look-up, then to the first written; of those orders the one whose costs
// add up to least, ties to the earliest start.
std::vector<size_t> ChooseJoinOrder(const TJoinGraph& Graph) {
  const size_t n = Graph.Rows.size();
  std::vector<size_t> best;
  double bestCost = 0;
  for (size_t start = 0; start < n; ++start) {
    std::vector<size_t> order{start};
    std::vector<int32_t> kind = Graph.Link[start];
    std::vector<bool> taken(n, false);
    taken[start] = true;
    double rows = Graph.Rows[start], cost = Graph.Rows[start];
    while (order.size() < n) {
      size_t next = n;
      TJoinStep step;
      // No cross join while an equality joins another item, but with an
      // item of one row: the rows so far times every other item's would
      // look cheaper step by step than a large item that joins them.
      bool joinable = false;
      for (size_t j = 0; j < n; ++j) joinable = joinable || (!taken[j] && kind[j] > 0);
      for (size_t j = 0; j < n; ++j) {
        if (taken[j] || (joinable && kind[j] == 0 && Graph.Rows[j] > 1)) continue;
        const TJoinStep s = StepTo(Graph, rows, kind[j], j);
        if (next == n || s.Cost + s.Rows < step.Cost + step.Rows ||
            (s.Cost + s.Rows == step.Cost + step.Rows && kind[j] > kind[next])) {
          next = j;
          step = s;
        }
      }
      taken[next] = true;
      order.push_back(next);
      rows = step.Rows;
      cost += step.Cost + step.Rows;
      for (size_t j = 0; j < n; ++j) kind[j] = std::max(kind[j], Graph.Link[next][j]);
    }
    if (best.empty() || cost < bestCost) {
      best = std::move(order);
      bestCost = cost;
    }
  }
  return best;
}

// Whether Node holds a subquery, or a column that none of Items has.
bool NamesOutside(const TVEXExprNode* Node, const std::vector<TVEXAO*>& Items) {
  if (Node == nullptr) return false;
  if (dynamic_cast<const TVEXExprNodeSubquery*>(Node) != nullptr) return true;
  if (const auto* field = dynamic_cast<const TVEXExprNodeField*>(Node)) {
    for (TVEXAO* item : Items)
      if (item->FieldExists(field->FieldName(), field->TableName(), false, nullptr, false, false) >
          0)
        return false;
    return true;
  }
  for (const TVEXExprNodePtr& child : Node->Children)
    if (NamesOutside(child.get(), Items)) return true;
  return false;
}

// A join group: references joined by commas or by inner and cross joins
// (not natural, no USING), in the order written, and those joins.
bool Groups(const TVEXTableReference& Reference) {
  return Reference.TableType == attJoinedTable && !Reference.NaturalJoin &&
         Reference.UsingFields.empty() &&
         (Reference.JoinType == ajtInner || Reference.JoinType == ajtCross);
}

void CollectGroup(TVEXTableReference& Reference, std::vector<TVEXTableReference*>& Items,
                  std::vector<TVEXTableReference*>& Joins) {
  if (!Groups(Reference)) {
    Items.push_back(&Reference);
    return;
  }
  CollectGroup(*Reference.LeftTable, Items, Joins);
  CollectGroup(*Reference.RightTable, Items, Joins);
  Joins.push_back(&Reference);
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
  // The sides of a join of a group are the group's items, built as they
  // are (the group's order was the one written); any other join's sides are
  // groups of their own (design note 6 of VEXSQLSelect.h).
  const TVEXJoinType joinType = Reference.JoinType;
  const auto side = [&](TVEXTableReference& Side, bool NullSupplied) {
    if (Groups(Reference))
      return BuildReferenceAO(Side, Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
    return BuildSideAO(Side, NullSupplied, Query, ParentQueryAO, ParentCursor,
                       AllowNotAppliedConditions);
  };
  std::unique_ptr<TVEXAO> left =
      side(*Reference.LeftTable, joinType == ajtRightOuter || joinType == ajtFullOuter);
  std::unique_ptr<TVEXAO> right =
      side(*Reference.RightTable, joinType == ajtLeftOuter || joinType == ajtFullOuter);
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
    // Not under the side of an outer join that its rows may lack: there a
    // WHERE equality taken into the join would keep that join's rows out
    // before the outer join, which then gives them back with nulls, where
    // WHERE itself removes them.
    if (type == ajtInner && FNullSupplying == 0)
      TakeJoinColumns(SearchCondition.get(), *left, *right, fields1, fields2);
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
  if (AllFields) return false;
  for (const TVEXSelectListItem& item : SelectList)
    if (item.AllFields) return false;
  return true;
}

TVEXAO* TVEXSQLSelect::PrebuiltAO(const TVEXTableReference& Reference) const {
  for (const auto& entry : FPrebuiltAOs)
    if (entry.first == &Reference && entry.second != nullptr) return entry.second.get();
  return nullptr;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildSideAO(TVEXTableReference& Side, bool NullSupplied,
                                                   db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                                   TVEXCursor* ParentCursor,
                                                   bool AllowNotAppliedConditions) {
  struct Depth {
    int32_t& Count;
    bool Counted;
    ~Depth() {
      if (Counted) --Count;
    }
  } depth{FNullSupplying, NullSupplied};
  if (NullSupplied) ++FNullSupplying;
  return BuildJoinGroupAO({&Side}, Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildFromItemsAO(db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                                        TVEXCursor* ParentCursor,
                                                        bool AllowNotAppliedConditions) {
  std::vector<TVEXTableReference*> roots;
  for (const auto& reference : FromTables) roots.push_back(reference.get());
  return BuildJoinGroupAO(roots, Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildJoinGroupAO(
    const std::vector<TVEXTableReference*>& Roots, db::TDataSet* Query, TVEXAO* ParentQueryAO,
    TVEXCursor* ParentCursor, bool AllowNotAppliedConditions) {
  const auto build = [&](TVEXTableReference& Reference) {
    return BuildReferenceAO(Reference, Query, ParentQueryAO, ParentCursor,
                            AllowNotAppliedConditions);
  };
  const auto written = [&] {
    std::unique_ptr<TVEXAO> tree = build(*Roots.front());
    for (size_t i = 1; i < Roots.size(); ++i)
      tree = JoinFromListItem(std::move(tree), build(*Roots[i]), {SearchCondition.get()});
    return tree;
  };
  if (!ChoosesJoinOrder()) return written();
  std::vector<TVEXTableReference*> items, joins;
  for (TVEXTableReference* root : Roots) CollectGroup(*root, items, joins);
  std::vector<TVEXExpression*> conditions;
  if (FNullSupplying == 0 && SearchCondition != nullptr)
    conditions.push_back(SearchCondition.get());
  for (TVEXTableReference* join : joins)
    if (join->SearchCondition != nullptr) conditions.push_back(join->SearchCondition.get());
  if (items.size() < 3 || conditions.empty()) return written();

  // Every item built first, in the order written, and kept where
  // BuildReferenceAO finds it, whichever order then joins them.
  std::vector<TVEXAO*> built;
  for (TVEXTableReference* item : items) {
    TVEXAO* ao = PrebuiltAO(*item);
    if (ao == nullptr) {
      std::unique_ptr<TVEXAO> made = build(*item);
      ao = made.get();
      FPrebuiltAOs.emplace_back(item, std::move(made));
    }
    built.push_back(ao);
  }
  // An ON condition that names what its join does not hold (or holds a
  // subquery) is refused or served by the order written, as written.
  for (TVEXTableReference* join : joins) {
    if (join->SearchCondition == nullptr) continue;
    std::vector<TVEXTableReference*> under, nested;
    CollectGroup(*join, under, nested);
    std::vector<TVEXAO*> aos;
    for (TVEXTableReference* item : under)
      aos.push_back(
          built[static_cast<size_t>(std::find(items.begin(), items.end(), item) - items.begin())]);
    if (NamesOutside(join->SearchCondition->RootNode(), aos)) return written();
  }

  // Design note 6 of VEXSQLSelect.h.
  const std::vector<size_t> order = ChooseJoinOrder(MakeJoinGraph(conditions, built));
  std::vector<std::unique_ptr<TVEXAO>> aos;
  for (TVEXTableReference* item : items) aos.push_back(build(*item));
  std::unique_ptr<TVEXAO> tree = std::move(aos[order.front()]);
  for (size_t k = 1; k < order.size(); ++k)
    tree = JoinFromListItem(std::move(tree), std::move(aos[order[k]]), conditions);
  // What the ON conditions keep besides their equalities goes where the
  // inner joins that held them would have put it: the tables of the group.
  for (TVEXTableReference* join : joins) {
    if (join->SearchCondition == nullptr || join->SearchCondition->IsEmpty()) continue;
    PushDownConditions(*join->SearchCondition, *tree, nullptr, nullptr, true, false);
    if (!join->SearchCondition->IsEmpty())
      throw EVEXException(20270, "ON condition for JOIN is not applicable");
  }
  return tree;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::JoinFromListItem(
    std::unique_ptr<TVEXAO> Tree, std::unique_ptr<TVEXAO> Next,
    const std::vector<TVEXExpression*>& Conditions) {
  std::unique_ptr<TVEXAO> next = std::move(Next);
  TVEXFields fields1, fields2;
  int32_t pairs = 0;
  for (TVEXExpression* condition : Conditions)
    pairs += TakeJoinColumns(condition, *Tree, *next, fields1, fields2);
  return std::make_unique<TVEXAOJoin>(
      std::move(Tree), std::move(next), pairs > 0 ? ajtInner : ajtCross, false,
      pairs > 0 ? &fields1 : nullptr, pairs > 0 ? &fields2 : nullptr, nullptr);
}

}  // namespace vex
