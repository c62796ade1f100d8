// Plan building of a SELECT block (see VEXSQLSelect.h, design note 2).
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAOGroupBy.h"
#include "sql/algebra/VEXAOTable.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "sql/algebra/VEXAOTableExpr.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprNode.h"
#include "sql/nodes/VEXExprSubquery.h"
#include "sql/statements/VEXSQLSelect.h"
#include "sql/statements/VEXSQLUnion.h"
#include "sql/statements/VEXTableReference.h"

namespace vex {

namespace {

// Points every column node under Node that IsSourceColumn does not know at
// the column of the first plain select item whose alias it names (qualified
// names only at items of the same qualifier). One step only: the column an
// alias stands for is never read as another alias.
void ResolveAliases(TVEXExprNode* Node, const std::vector<TVEXSelectListItem>& SelectList,
                    const std::function<bool(const TVEXExprNodeField&)>& IsSourceColumn) {
  if (Node == nullptr) return;
  if (auto* field = dynamic_cast<TVEXExprNodeField*>(Node)) {
    if (IsSourceColumn(*field)) return;
    for (const TVEXSelectListItem& item : SelectList) {
      if (item.IsExpression || item.AllFields || item.Pseudonym.empty()) continue;
      if (!rtl::SameText(field->FieldName(), item.Pseudonym)) continue;
      if (!field->TableName().empty() && !rtl::SameText(field->TableName(), item.TableName))
        continue;
      std::vector<TVEXSelectListItem> target(1);
      target[0].TableName = item.TableName;
      target[0].FieldName = item.FieldName;
      target[0].Pseudonym = item.Pseudonym;
      field->ReplacePseudonyms(target);
      return;
    }
    return;
  }
  for (auto& child : Node->Children) ResolveAliases(child.get(), SelectList, IsSourceColumn);
}

// A table's filter finds its columns in the table's cursor by name. A derived
// table over one table shows its columns under their select-list names, which
// may be another column's name there (SELECT a AS b FROM t): every column node
// of Node that the operator knows under another name is renamed to the
// table's own name for it.
void UseTableColumnNames(TVEXExprNode* Node, TVEXAO& AO) {
  if (Node == nullptr) return;
  if (auto* field = dynamic_cast<TVEXExprNodeField*>(Node)) {
    if (field->GetFromParent()) return;
    std::vector<int32_t> numbers;
    if (AO.FieldExists(field->FieldName(), field->TableName(), false, &numbers, false, false) != 1)
      return;
    const std::string& own = AO.FieldLink(numbers.front()).FieldName;
    if (rtl::SameText(own, field->FieldName())) return;
    std::vector<TVEXSelectListItem> target(1);
    target[0].TableName = field->TableName();
    target[0].FieldName = own;
    target[0].Pseudonym = field->FieldName();
    field->ReplacePseudonyms(target);
    return;
  }
  for (auto& child : Node->Children) UseTableColumnNames(child.get(), AO);
}

// Whether Table is the component a build of Reference on Query would open:
// the same table, database and session, in memory or not (design note 9 of
// VEXRelationalAlgebra.h, design note 7 of VEXSQLCursorCommand.h).
bool TableFitsReference(const TVEXTable& Table, TVEXQuery& Query,
                        const TVEXTableReference& Reference) {
  return Reference.TableType == attTable && Reference.DatabaseName.empty() &&
         Table.TableName() == Reference.TableName && Table.SessionName() == Query.SessionName() &&
         Table.DatabaseName() == Query.DatabaseName() &&
         Table.InMemory() == (Reference.InMemory || Query.InMemory()) &&
         Table.Database() == Query.Database();
}

// Every ON condition of the joins under Reference.
void CollectOnConditions(TVEXTableReference& Reference, std::vector<TVEXExpression*>& Conditions) {
  if (Reference.TableType != attJoinedTable) return;
  if (Reference.SearchCondition != nullptr) Conditions.push_back(Reference.SearchCondition.get());
  if (Reference.LeftTable != nullptr) CollectOnConditions(*Reference.LeftTable, Conditions);
  if (Reference.RightTable != nullptr) CollectOnConditions(*Reference.RightTable, Conditions);
}

// Whether a correlated subquery stands anywhere under Node.
bool HoldsCorrelatedSubquery(TVEXExprNode* Node) {
  if (Node == nullptr) return false;
  if (auto* subquery = dynamic_cast<TVEXExprNodeSubquery*>(Node)) return subquery->Correlated();
  for (auto& child : Node->Children)
    if (HoldsCorrelatedSubquery(child.get())) return true;
  return false;
}

}  // namespace

// Whether AO is an outer join (VEXSQLSelectJoins.cpp).
bool IsOuterJoin(const TVEXAO& AO);
// The input of a left or right join whose every row stays (VEXSQLSelectJoins.cpp).
TVEXAO* PreservedInputOf(TVEXAO& AO);

void PushDownConditions(TVEXExpression& Expr, TVEXAO& AO, TVEXAO* ParentQueryAO,
                        TVEXCursor* ParentCursor, bool AllowRecurse, bool ForHavingClause) {
  // A TOP range keeps the first rows of its input: a part tested below it,
  // or by its own fill (which tests a row before counting it), would change
  // which rows those are.
  if (AO.TopRowCount() >= 0) return;
  // HAVING stops at the grouping: below it a part tests rows, not groups, so
  // HAVING b > 8 over a column b that is not grouped would filter the rows
  // as a WHERE does (a derived table's columns take it) instead of being
  // refused; a part over grouped columns answers the same at the grouping.
  if (AllowRecurse && !IsOuterJoin(AO) && !(ForHavingClause && AO.IsAOGroupBy())) {
    if (TVEXAO* left = AO.LeftAO())
      PushDownConditions(Expr, *left, ParentQueryAO, ParentCursor, true, ForHavingClause);
    if (TVEXAO* right = AO.RightAO())
      PushDownConditions(Expr, *right, ParentQueryAO, ParentCursor, true, ForHavingClause);
  }
  // Design note 7 of VEXSQLSelect.h: a WHERE part over the kept input alone.
  if (AllowRecurse && !ForHavingClause && Expr.RootNode() != nullptr)
    if (TVEXAO* kept = PreservedInputOf(AO); kept != nullptr && fastpath::PreservedSideWhere.Take())
      PushDownConditions(Expr, *kept, ParentQueryAO, ParentCursor, true, false);
  if (Expr.RootNode() == nullptr) return;
  std::unique_ptr<TVEXExpression> parts = Expr.TakeAssignableParts([&](TVEXExprNode& Node) {
    return Node.CanBeAssigned(&AO, ParentQueryAO, ParentCursor, ForHavingClause);
  });
  if (parts == nullptr) return;
  if (AO.IsAOTable()) UseTableColumnNames(parts->RootNode(), AO);
  AO.SetFilter(std::move(parts));
}

// In a subquery, a plain item no FROM item has may be an outer query's
// column (design note 7 of VEXExprSubquery.h): it is computed, as a column
// selected twice is, and found where its expression is bound.
void TVEXSQLSelect::ComputeOuterColumns(TVEXAO& Tree) {
  for (TVEXSelectListItem& item : SelectList) {
    if (item.IsExpression || item.AllFields || item.ValueExpr != nullptr ||
        Tree.FieldExists(item.FieldName, item.TableName, false, nullptr, false, false) != 0)
      continue;
    item.ValueExpr = new TVEXExpression(
        std::make_unique<TVEXExprNodeField>(nullptr, item.FieldName, item.TableName));
    item.IsExpression = true;
    item.IsDuplicatedField = true;
    if (item.Pseudonym.empty()) item.Pseudonym = item.FieldName;
    item.TableName.clear();
    item.FieldName.clear();
  }
}

bool TVEXSQLSelect::Grouping() const {
  if (GroupByFields.ItemCount > 0 ||
      (HavingCondition != nullptr && HavingCondition->IsAggregated()))
    return true;
  if (!AllFields)
    for (const TVEXSelectListItem& item : SelectList)
      if (item.ValueExpr != nullptr && item.ValueExpr->IsAggregated()) return true;
  return false;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::WithComputedColumns(std::unique_ptr<TVEXAO> Tree,
                                                           bool Groups) {
  if (!Groups && !Tree->IsAOTable()) return Tree;
  bool computedNeeded = false;
  for (const TVEXSelectListItem& item : SelectList)
    if (item.ValueExpr != nullptr && !item.ValueExpr->IsAggregated() &&
        (!item.ValueExpr->IsField() || item.IsDuplicatedField))
      computedNeeded = true;
  if (!computedNeeded) return Tree;
  if (!Groups) return std::make_unique<TVEXAOTableExpr>(std::move(Tree));
  bool groupsByComputed = false;
  for (const TVEXSelectListItem& item : SelectList) {
    if (item.ValueExpr == nullptr || item.ValueExpr->IsField() || item.ValueExpr->IsAggregated())
      continue;
    // GROUP BY names a column first: SELECT a * 2 AS a ... GROUP BY a groups
    // by the column a.
    for (const TVEXSelectListItem& key : GroupByFields.Items)
      if (rtl::SameText(item.Pseudonym, key.FieldName) &&
          Tree->FieldExists(key.FieldName, key.TableName, false, nullptr, false, false) == 0)
        groupsByComputed = true;
  }
  if (groupsByComputed) {
    Tree = std::make_unique<TVEXAOTableExpr>(std::move(Tree));
    // A correlated subquery of an aggregate or of HAVING reads the outer row
    // from this copy by names no plan asks for before the copy is filled: it
    // keeps every column (design note 8 of VEXExprSubquery.h).
    bool outerRowsRead =
        HavingCondition != nullptr && HoldsCorrelatedSubquery(HavingCondition->RootNode());
    for (const TVEXSelectListItem& item : SelectList)
      if (item.ValueExpr != nullptr && HoldsCorrelatedSubquery(item.ValueExpr->RootNode()))
        outerRowsRead = true;
    if (outerRowsRead) {
      std::vector<int32_t> every;
      Tree->FieldExists("*", "", true, &every, false, false);
    }
    Tree->SetResultFields(SelectList, false);
  }
  return Tree;
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildAOTree(db::TDataSet* Query, bool RequestLive,
                                                   TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                                   bool AllowNotAppliedConditions) {
  ResultDataset = Query;
  FSubqueryHasNotAppliedConditions = false;
  // Operators built ahead and not taken (a failure on the way) go before the
  // FROM items that own their databases.
  struct DropPrebuilt {
    std::vector<std::pair<const TVEXTableReference*, std::unique_ptr<TVEXAO>>>& AOs;
    ~DropPrebuilt() { AOs.clear(); }
  } dropPrebuilt{FPrebuiltAOs};
  ResolveSelectListAliases(Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);

  // FROM items, the further ones joined to the tree so far in turn.
  std::unique_ptr<TVEXAO> tree =
      BuildFromItemsAO(Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);

  if (PlanningSubquery()) ComputeOuterColumns(*tree);
  const bool grouping = Grouping();
  tree = WithComputedColumns(std::move(tree), grouping);

  if (SearchCondition != nullptr)
    PushDownConditions(*SearchCondition, *tree, ParentQueryAO, ParentCursor, true, false);

  TVEXAO* groupAO = nullptr;
  if (grouping) {
    try {
      auto group = std::make_unique<TVEXAOGroupBy>(std::move(tree), &GroupByFields, SelectList);
      groupAO = group.get();
      tree = std::move(group);
    } catch (...) {
      FreeSelectListExpressions();
      throw;
    }
  }

  if (tree->HasSetResultFields()) tree = std::make_unique<TVEXAOTableExpr>(std::move(tree));
  const bool plain = !RequestLive && tree->IsAOTable() && TopRowCount < 0;
  std::vector<TVEXSelectListItem> everything;
  std::vector<TVEXSelectListItem>& selected = AllFields ? everything : SelectList;
  // A plain SELECT's table expression copies the table's rows by field
  // number, and without an order nothing asks the table for a field by name.
  if (plain && OrderBySpecs.empty()) static_cast<TVEXAOTable&>(*tree).SetReadByNumber();
  // Design note 17 of VEXRelationalAlgebra.h: so is the table under a TOP
  // over an ordering, read by the table expression's fill.
  if (!RequestLive && tree->IsAOTable() && TopRowCount >= 0 && !OrderBySpecs.empty() && !Distinct &&
      ParentQueryAO == nullptr && ParentCursor == nullptr && fastpath::TopPlanKept.On())
    static_cast<TVEXAOTable&>(*tree).SetReadByNumber(true);
  tree->SetResultFields(selected, Distinct && !plain);

  if (HavingCondition != nullptr) {
    if (grouping) {
      PushDownConditions(*HavingCondition, *tree, ParentQueryAO, ParentCursor, false, true);
      PushDownConditions(*HavingCondition, *groupAO, ParentQueryAO, ParentCursor, true, true);
    }
    if (!AllowNotAppliedConditions && !HavingCondition->IsEmpty())
      throw EVEXException(20244, "'Having' condition is not applicable");
  }

  ApplyOrderBy(*tree);

  // A grouping never removes duplicate rows itself: a copy of its rows does,
  // in the order just given.
  if (grouping && Distinct) {
    tree = std::make_unique<TVEXAOTableExpr>(std::move(tree));
    tree->SetResultFields(everything, true);
  }

  if (SearchCondition != nullptr) {
    PushDownConditions(*SearchCondition, *tree, ParentQueryAO, ParentCursor, true, false);
    if (!AllowNotAppliedConditions && !SearchCondition->IsEmpty())
      throw EVEXException(30144, "Search condition is not applicable");
  }

  return WithTopAndCopy(std::move(tree), RequestLive, plain, selected);
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::WithTopAndCopy(std::unique_ptr<TVEXAO> Tree,
                                                      bool RequestLive, bool Plain,
                                                      std::vector<TVEXSelectListItem>& Selected) {
  // TOP over an order of a base table: a table expression takes the order
  // over when the table has no index for it, and then keeps only the rows
  // TOP shows instead of the table indexing all its rows (design note 6 of
  // VEXRelationalAlgebra.h); with an index it copies the first rows.
  if (TopRowCount >= 0 && !RequestLive && Tree->IsAOTable() && !Tree->DistinctApplied() &&
      Tree->ResultIndexFieldsList() != nullptr && Tree->ResultIndexFieldsList()->Count() > 0)
    Tree = std::make_unique<TVEXAOTableExpr>(std::move(Tree));

  if (TopRowCount >= 0) {
    Tree = std::make_unique<TVEXAOSQLTopRowCount>(std::move(Tree));
    Tree->SetTopRowCount(FirstRowNo, TopRowCount);
  }

  if (Plain) {
    Tree = std::make_unique<TVEXAOTableExpr>(std::move(Tree));
    Tree->SetResultFields(Selected, Distinct);
  }
  return Tree;
}

bool TVEXSQLSelect::ReadyKeptTree(TVEXAO& Root, db::TDataSet* Query, bool RequestLive) {
  // A build of this block gives such a tree alone: one table of the query's
  // database (KeepParse), live, its select list set on it without DISTINCT,
  // no TOP or order, and no alias that the WHERE could name; not live, the
  // same under the final copy (design note 7 of VEXSQLCursorCommand.h).
  if (!FParseKept || Distinct || TopRowCount >= 0 || !OrderBySpecs.empty() || !IntoTable.empty() ||
      GroupByFields.ItemCount > 0 || HavingCondition != nullptr)
    return false;
  for (const TVEXSelectListItem& item : SelectList)
    if (!item.Pseudonym.empty() || item.IsExpression || item.ValueExpr != nullptr) return false;
  TVEXQuery& query = QueryComponent(Query);
  TVEXAO* table = &Root;
  if (RequestLive) {
    if (!Root.IsAOTable() ||
        !static_cast<TVEXAOTable&>(Root).ReadyForNextExecution(query.Database()))
      return false;
  } else {
    const auto* kept = dynamic_cast<const TVEXAOTableDataset*>(Root.InputKeptForNextFill());
    if (!fastpath::KeptPlainTree.On() || Root.IsAOTable() || kept == nullptr ||
        FromTables.size() != 1 || !TableFitsReference(kept->Table(), query, *FromTables.front()) ||
        !Root.ReadyToFillAgain(query.Database(), query.SessionName()))
      return false;
    table = Root.LeftAO();
  }
  ResultDataset = Query;
  FSubqueryHasNotAppliedConditions = false;
  // The same conjuncts as the build's, to the same operator, which takes
  // every one of them as it did then (both of the build's passes push to
  // this very operator).
  if (SearchCondition != nullptr) {
    PushDownConditions(*SearchCondition, *table, nullptr, nullptr, true, false);
    if (!SearchCondition->IsEmpty())
      throw EVEXException(30144, "Search condition is not applicable");
  }
  if (!RequestLive) fastpath::KeptPlainTree.Take();
  return true;
}

// ------------------------------------------------------------- names

void TVEXSQLSelect::ResolveSelectListAliases(db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                             TVEXCursor* ParentCursor,
                                             bool AllowNotAppliedConditions) {
  if (AllFields) return;
  bool aliased = false;
  for (const TVEXSelectListItem& item : SelectList)
    if (!item.IsExpression && !item.AllFields && !item.Pseudonym.empty()) aliased = true;
  if (!aliased) return;
  std::vector<TVEXExpression*> conditions;
  if (SearchCondition != nullptr) conditions.push_back(SearchCondition.get());
  if (HavingCondition != nullptr) conditions.push_back(HavingCondition.get());
  for (const auto& reference : FromTables) CollectOnConditions(*reference, conditions);
  if (conditions.empty()) return;

  for (const auto& reference : FromTables)
    PrebuildFromItems(*reference, Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  const auto isSourceColumn = [this](const TVEXExprNodeField& Field) {
    for (const auto& entry : FPrebuiltAOs)
      if (entry.second != nullptr && entry.second->FieldExists(Field.FieldName(), Field.TableName(),
                                                               false, nullptr, false, false) > 0)
        return true;
    return false;
  };
  for (TVEXExpression* condition : conditions)
    ResolveAliases(condition->RootNode(), SelectList, isSourceColumn);
}

void TVEXSQLSelect::PrebuildFromItems(TVEXTableReference& Reference, db::TDataSet* Query,
                                      TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                      bool AllowNotAppliedConditions) {
  if (Reference.TableType == attJoinedTable) {
    PrebuildFromItems(*Reference.LeftTable, Query, ParentQueryAO, ParentCursor,
                      AllowNotAppliedConditions);
    PrebuildFromItems(*Reference.RightTable, Query, ParentQueryAO, ParentCursor,
                      AllowNotAppliedConditions);
    return;
  }
  std::unique_ptr<TVEXAO> ao =
      BuildReferenceAO(Reference, Query, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  FPrebuiltAOs.emplace_back(&Reference, std::move(ao));
}

// ------------------------------------------------------------- FROM items

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildReferenceAO(TVEXTableReference& Reference,
                                                        db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                                        TVEXCursor* ParentCursor,
                                                        bool AllowNotAppliedConditions) {
  for (auto& entry : FPrebuiltAOs)
    if (entry.first == &Reference) {
      entry.first = nullptr;
      return std::move(entry.second);
    }
  switch (Reference.TableType) {
    case attJoinedTable:
      return BuildJoinedTableAO(Reference, Query, ParentQueryAO, ParentCursor,
                                AllowNotAppliedConditions);
    case attSubQuery:
      return BuildSubQueryAO(Reference, Query, ParentQueryAO, ParentCursor,
                             AllowNotAppliedConditions);
    case attTable:
      break;
  }
  return BuildTableAO(Reference, Query);
}

namespace {

// Design note 9 of VEXRelationalAlgebra.h: the table component the last
// execution left open, when it is the one this reference would open (the
// same table, database and session, in memory or not) and it takes its table
// again unchanged; nullptr otherwise, the component then closed.
std::unique_ptr<TVEXAODataset> TakeKeptTable(TVEXQuery& Query,
                                             const TVEXTableReference& Reference) {
  TVEXSQLProcessor* processor = Query.StmtHandle();
  if (processor == nullptr || processor->KeptInput() == nullptr) return nullptr;
  auto* kept = dynamic_cast<TVEXAOTableDataset*>(processor->KeptInput().get());
  if (kept == nullptr || !TableFitsReference(kept->Table(), Query, Reference)) return nullptr;
  std::unique_ptr<TVEXAODataset> taken = std::move(processor->KeptInput());
  try {
    if (static_cast<TVEXAOTableDataset&>(*taken).Resume()) return taken;
  } catch (...) {
    // A new open raises what is wrong, as it would have without the kept one.
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildTableAO(TVEXTableReference& Reference,
                                                    db::TDataSet* Query) {
  if (Reference.DatabaseName.empty()) {
    // A table on the query's own database, as CreateTargetTable makes it,
    // but without the database component of its own that CreateTargetTable
    // makes beside it: nothing opens that one (the table runs on the query's
    // database), and all the table operator reads of it is the temporary-file
    // setting it copied from the query's database, which the operator reads
    // from there instead. Making it, giving it a name unique in the session
    // and freeing it was a twentieth of a prepared point look-up.
    TVEXQuery& query = QueryComponent(Query);
    std::unique_ptr<TVEXAOTable> ao;
    if (std::unique_ptr<TVEXAODataset> kept = TakeKeptTable(query, Reference)) {
      Reference.ExternalDBToFree.reset();
      ao = std::make_unique<TVEXAOTable>(Reference.TableName, Reference.Pseudonym, query.Database(),
                                         std::move(kept));
      ao->SetKeepable();
      return ao;
    }
    auto table = std::make_unique<TVEXTable>(nullptr);
    table->SetSessionName(query.SessionName());
    table->SetDatabaseName(query.DatabaseName());
    table->SetTableName(Reference.TableName);
    table->SetInMemory(Reference.InMemory || query.InMemory());
    Reference.ExternalDBToFree.reset();
    ao = std::make_unique<TVEXAOTable>(Reference.TableName, Reference.Pseudonym, query.Database(),
                                       std::move(table));
    ao->SetKeepable();
    return ao;
  }
  std::unique_ptr<TVEXDatabase> database;
  std::unique_ptr<TVEXTable> table;
  CreateTargetTable(Query, Reference.DatabaseName, database, table,
                    Reference.InMemory || QueryInMemory(Query), Reference.Password,
                    Reference.TableName);
  Reference.ExternalDBToFree = std::move(database);
  return std::make_unique<TVEXAOTable>(Reference.TableName, Reference.Pseudonym,
                                       Reference.ExternalDBToFree.get(), std::move(table));
}

std::unique_ptr<TVEXAO> TVEXSQLSelect::BuildSubQueryAO(TVEXTableReference& Reference,
                                                       db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                                       TVEXCursor* ParentCursor,
                                                       bool AllowNotAppliedConditions) {
  std::unique_ptr<TVEXAO> tree = Reference.SubQuery->BuildAOTree(
      Query, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  // A derived table's TOP keeps the first rows of its own order: the outer
  // query's WHERE, ordering and grouping work on a copy of those rows, never
  // inside the TOP (PushDownConditions stops there). A base table's DISTINCT
  // is made by its fill too, which a join looking partners up in the
  // table's index would pass by, meeting every repeat: a copy again.
  if (tree != nullptr &&
      (tree->TopRowCount() >= 0 || (tree->IsAOTable() && tree->DistinctApplied())))
    tree = std::make_unique<TVEXAOTableExpr>(std::move(tree));
  if (tree != nullptr) {
    // Several derived tables: one that left conditions is enough to say so.
    if (!Reference.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
    tree->SetTableAlias(Reference.Pseudonym);
  }
  return tree;
}

}  // namespace vex
