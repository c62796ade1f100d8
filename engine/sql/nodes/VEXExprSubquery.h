// The subquery node: a parenthesised SELECT inside an expression. It stands
// for a scalar subquery (one value), the row subquery of UPDATE (the columns
// of one row), and the operand of EXISTS, IN (subquery) and the comparisons
// quantified by ALL, ANY or SOME.
//
// A subquery is not kept as a parsed tree. The node remembers the command and
// token of the statement's lexer at which its text starts and parses it again
// whenever it needs a fresh query object. A subquery that cannot place all its
// conditions without the outer query refers to it (correlated): it is parsed,
// planned and executed again for every evaluation, but where its plan is one
// base table (design note 9), which is then kept and run again. An
// uncorrelated one is executed once and its result is read by every later
// evaluation; IN over it also remembers the last value it tested and the
// answer.
//
// Design notes
//   1. Every operation that parses puts the lexer back where it found it, on
//      every way out, so that the statement around the subquery reads on
//      undisturbed. Only the constructor leaves the lexer after the subquery.
//   2. A run replaces the outer cursor's current record buffer by the record
//      the expression is bound to, for the time of the run, and puts it back
//      on every way out: outer references read that record.
//   3. Nulls: a null tested value makes IN null (the condition node asks
//      nothing) and a quantified comparison False; null values of the subquery
//      never satisfy a comparison, so x op ANY (S) is True only for a row that
//      compares True, and x op ALL (S) is False as soon as a row does not
//      (a null row included). Over an empty subquery ALL is True and ANY False.
//   4. Queries that only ask the type, the size or whether the subquery is
//      correlated parse and plan a query object of their own and free it; the
//      executed query object of an uncorrelated subquery stays untouched.
//   5. The grammar tries several predicates over one operand, and each try
//      that meets a subquery built a node, which parsed the subquery (and
//      planned it, to see whether it is correlated): in nested subqueries
//      that text failing as a condition took some twelve parses per level,
//      exponential in the depth (five levels ran for minutes). What the
//      first node of a place found (where the subquery ends, whether it is
//      correlated) is the same for every later node of that place in the
//      same statement, so the grammar keeps it (TParsedAt) and builds the
//      later nodes from it without parsing; the constructor plans the query
//      object of its own parse instead of parsing again.
//   6. Whether a correlated subquery's conditions can go to an outer
//      operator is asked by planning it under that operator, and that plan
//      asks the same of each correlated subquery inside it, once for every
//      operator a condition could go to: a chain of correlated subqueries
//      takes plans exponential in its depth (some 900 at five levels, 11,000
//      at seven). Those plans, and the plans of subqueries found while
//      making one, count against a budget of 4,096 per thread, started
//      afresh by each statement's parse, each run of a statement and each
//      run of a subquery (StartPlanBudget); past it the statement fails
//      with 30512 "Subqueries are nested too deeply to be planned" instead
//      of running for hours. A subquery's one plan to learn whether it is
//      correlated counts only inside such a plan.
//   7. A name in a subquery may belong to any query around it, however
//      deep, in the select list, WHERE and HAVING (ORDER BY names the
//      query's own columns and positions). The
//      plan API passes one outer query; the ones beyond it are the thread's
//      enclosing queries (EnclosingQueries), nearest first, which a node
//      sets for the time it plans or runs its subquery: its own query's
//      operator or cursor, then the queries that enclosed its own query when
//      it was bound. A subquery whose select list reads an outer row is
//      correlated although all its conditions find their columns: its first
//      plan, made without any outer query, cannot bind such a name. A
//      qualified name finds a cursor's column only when the qualifier names
//      the cursor's FROM item (its alias, else its table's name) as the
//      query holding the node named it when placing the node's condition:
//      a derived table's operator is renamed after its query is planned
//      (FROM (SELECT ... FROM t x WHERE EXISTS (... x.a ...)) d names
//      the operator of x d), and its own conditions still say x.
//   8. A subquery inside an aggregate of a query grouped by a computed
//      alias reads the outer row from the grouping's input, a copy of the
//      FROM items filled before the subquery's first run (design note 11 of
//      VEXRelationalAlgebra.h): that copy keeps every column of the FROM
//      items, since no plan of the subquery asks for its columns in time.
//   9. A correlated subquery was parsed, planned, its table opened, run and
//      all of it freed again for every outer row: nine tenths of an EXISTS
//      probing a table by its key went there, the probe a few per cent.
//      Where its first run's tree is a live result over one base table
//      (the table operator at the root, with nothing of its own but its
//      projection and filter: no ordering, DISTINCT, TOP or INTO; design
//      note 8 of VEXSQLCursorCommand.h), the node keeps the query object,
//      its tree and its open table until the run of the statement at the
//      root of its text ends (TVEXSubqueryTreesKept, which the processor
//      holds around that run), the node goes or a run fails, and each later
//      outer row of that run runs the tree again (RunTreeAgain): the same
//      locks are taken and given back,
//      the filter is bound again to the outer row as the run would bind it
//      and the view looked up from its first record. The query object is
//      the one a parse of the same text makes, and its plan the one a plan
//      for the same outer query makes (neither reads the outer row's
//      values, which only the filter reads when it is tested), so the
//      result is the table with the filter the fresh run would set, read
//      afresh: the table's current records (the statement's own changes and
//      other sessions' commits alike, as the view of a kept live result of
//      design note 5 of VEXSQLCursorCommand.h reads them), under the outer
//      row the run sees. Any other tree (a join, a grouping, a set
//      operation, an ordering) is built anew for each row as before, and
//      so is every tree outside such a run (a live result's filter read as
//      its query is read): no table of a subquery stays open once the
//      statement has run. Fast path SubqueryTreeKept; off, every run parses
//      and plans.
//  10. EXISTS over such a kept tree looks its table up by index instead of
//      looking the view up from its first record, which walked the whole
//      run of the key's records to find the first in storage order (and
//      marked them in the cursor's bitmap). The filter's conjuncts col = v,
//      col an integer column of the table, v a column of a query around of
//      the same type, name the columns; where an index (no temporary one,
//      no column that ignores case) begins with some of them, each run sets
//      the filter without moving the table and looks the outer row's values
//      up: first the key's first record in the index, in one descent
//      (TVEXTableData::FindFirstEqualKey); none means no record has the
//      key, and one the view shows (the view tests it against the whole
//      filter) means yes, which is every answer where the filter is the
//      key's equalities alone. Otherwise every record of the key is tried
//      by the table's look-up (PrepareProbe afresh, so no find of an
//      earlier row is taken) until the view shows one. Every record of the
//      view has those values in those columns, and an integer key of the
//      column's type is the value's bytes, so the look-ups find every
//      record of the view, and find one shown exactly when the view is not
//      empty. A null value or a value of another type reads the view as
//      design note 9 does. Fast path ExistsByLookUp.
//  11. Where the filter is the key's equalities alone (each of its
//      conjuncts one the look-up's key is made of), the view showed the
//      key's first record every time: the record read for that (a page of
//      the table met afresh for each outer row, a third of the probe) only
//      confirmed what the index entry said. Every record of the index
//      with the key has the outer row's values in those columns, integers
//      of the same type compared by value as the key compares them, so the
//      filter holds for it; and the index is one every change of the
//      table keeps current (no temporary one), read in the session's view
//      as the record is. So an entry found answers yes without the record,
//      as long as the table's cursor restricts its view by nothing but that
//      filter (no range, other filter, filter event or DISTINCT: asked at
//      each run, cheaply). Any other filter reads the record as note 10
//      does. Fast path ExistsFromIndexEntry; off, the record is read.
//
// Threads: as every node, used by the thread evaluating its tree; a run
// borrows the outer cursor, which nothing else may use meanwhile. The
// enclosing queries are the thread's own (thread_local).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/VEXGuards.h"
#include "sql/nodes/VEXExprNode.h"

namespace db {
class TDataSet;
}

namespace vex {

class TVEXLexer;
class TVEXDataSet;
class TVEXSQLUnion;

// A query around the one being planned or run: its operator, or the cursor
// of its table with the operator that names that table (nullptr when the
// cursor's own table name is the name) and the name that operator had when
// its query placed the condition (design note 7).
struct TVEXEnclosingQuery {
  TVEXAO* AO = nullptr;
  TVEXCursor* Cursor = nullptr;
  TVEXAO* CursorNamedBy = nullptr;
  std::string CursorNamedAs;
};
// The queries around the one this thread plans or runs, nearest first
// (design note 7).
const std::vector<TVEXEnclosingQuery>& EnclosingQueries();
// Whether this thread plans or runs a subquery (its enclosing queries are
// set, none known when it is first planned on its own).
bool PlanningSubquery();

// For its lifetime, the subqueries bound to Cursor know the cursor's FROM
// item by NamedBy's names (design note 7): a statement's own cursor that no
// plan operator names, as the one UPDATE reads its SET values from.
class TVEXCursorNamedBy {
 public:
  TVEXCursorNamedBy(TVEXCursor* Cursor, TVEXAO* NamedBy);
  ~TVEXCursorNamedBy();
  TVEXCursorNamedBy(const TVEXCursorNamedBy&) = delete;
  TVEXCursorNamedBy& operator=(const TVEXCursorNamedBy&) = delete;
};

class TVEXExprNodeSubquery;

// For its lifetime (a statement's run as the root of its text), correlated
// subqueries of this thread may keep their trees (design note 9); at its end
// every tree kept meanwhile is dropped, its tables closed. Scopes nest: a
// tree goes with the innermost one.
class TVEXSubqueryTreesKept {
 public:
  TVEXSubqueryTreesKept();
  ~TVEXSubqueryTreesKept();
  TVEXSubqueryTreesKept(const TVEXSubqueryTreesKept&) = delete;
  TVEXSubqueryTreesKept& operator=(const TVEXSubqueryTreesKept&) = delete;

 private:
  friend class TVEXExprNodeSubquery;
  std::vector<TVEXExprNodeSubquery*> FNodes;
  TVEXSubqueryTreesKept* FOuter;
};

class TVEXExprNodeSubquery : public TVEXExprNode {
 public:
  // Called by the grammar with the lexer on the subquery's SELECT (or on the
  // parentheses before it): parses the subquery to move past it (its syntax
  // errors pass on) and decides whether it is correlated. The lexer and
  // Dataset (the statement's query component) must outlive the node.
  TVEXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, db::TDataSet* Dataset,
                       TVEXLexer* Lexer);
  // What a node's first parse found about the subquery of its place (design
  // note 5).
  struct TParsedAt {
    int32_t CommandNo = -1;
    int32_t StartTokenNo = -1;
    int32_t EndTokenNo = -1;
    bool Correlated = false;
  };
  // A node of a place another node parsed (Known is that node's ParsedAt),
  // with the same Dataset and Lexer: the lexer is left where that parse
  // ended, without parsing.
  TVEXExprNodeSubquery(bool MustHaveOneField, bool MustHaveOneRow, db::TDataSet* Dataset,
                       TVEXLexer* Lexer, const TParsedAt& Known);
  ~TVEXExprNodeSubquery() override;
  TParsedAt ParsedAt() const { return {FCommandNo, FTokenNo, FEndTokenNo, FCorrelated}; }

  // Binding: the outer query's operator or cursor and record (design note 2),
  // and the queries around the outer one (design note 7). The node does not
  // pass binding into the subquery's own expressions.
  void AssignAO(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  void AssignCursor(TVEXCursor* Cursor, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  void AssignCursorBuffer(uint8_t* Buffer, bool ApplyToParentQueryFields) override;
  // Whether the subquery can place all its conditions at its own tables or at
  // AO as its outer query.
  bool CanBeAssigned(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                     bool ForHavingClause) override;

  // The first column of the first row; null for an empty result. Raises
  // 20246 "Subquery must have only one result field, but subquery's
  // FieldCount=%d" when one column is required and the result has another
  // number; 20249 "Subquery must have one row, but it contains 0 rows" and
  // 20247 "Subquery must have only one row" when one row is required.
  TVEXVariant& GetDataValue() override;
  // Runs the subquery and reads the columns of its first row (null values
  // for an empty result).
  void ResetSubqueryFieldValues() override;
  // Column FieldNo of the row read by ResetSubqueryFieldValues; nullptr
  // outside the row.
  TVEXVariant* GetSubqueryFieldValue(int32_t FieldNo) override;
  // The type and size of the subquery's first visible column.
  TVEXAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // Whether the subquery returns any row.
  bool Exists();
  // Whether the subquery's first column holds Value (not null),
  // case-sensitively.
  bool IsValueIn(const TVEXVariant& Value);
  // Value Operator ALL / ANY (the first column of every row); design note 3.
  bool QuantifiedCompare(TVEXDataOperator Operator, TVEXQuantifier Quantifier,
                         const TVEXVariant& Value);

  bool Correlated() const { return FCorrelated; }
  // Starts the thread's budget of plans that ask where a correlated
  // subquery's conditions go (design note 6), unless such a plan is being
  // made.
  static void StartPlanBudget();
  // Lowers the budget for the whole process (at most 4,096; 0 restores it)
  // and answers the previous one: the fuzz targets bound each input's plans
  // well below what a statement of a user may take.
  static int32_t SetPlanBudget(int32_t MaxPlans) noexcept;
  // How many times the subquery was executed.
  int32_t ExecutionCount() const { return FExecutionCount; }

 private:
  friend class TVEXSubqueryTreesKept;
  // A query object parsed afresh from the remembered position; the lexer is
  // left where the parse ended.
  std::unique_ptr<TVEXSQLUnion> ParseSubquery();
  // Whether Query, just parsed, places all its conditions at its own tables
  // or at AO as its outer query; the lexer is put back. Asked: a plan that
  // asks where a condition goes, which counts against the budget (design
  // note 6) even outside another.
  bool AllConditionsApplied(TVEXSQLUnion& Query, TVEXAO* AO, bool Asked);
  // Executes the subquery when needed (every time when correlated, once
  // otherwise) and runs Action over its result.
  template <class F>
  void RunSubquery(F&& Action);
  // The queries around the subquery for its plans and runs: its outer query
  // (a cursor named as its FROM item was when the condition was placed),
  // then the ones beyond (design note 7).
  std::vector<TVEXEnclosingQuery> OuterQueries() const;
  // The first visible column's type or size, from a plan of a throw-away
  // query object.
  template <class F>
  auto AskFirstColumn(F&& Ask);
  // Design note 10: whether the kept tree's table is looked up for EXISTS,
  // the look-up readied on the first asking; its answer into Found.
  bool ProbeExists(bool& Found);
  bool PrepareProbe();
  // Design note 10: whether the first record of the index with the key
  // FProbeKey is found (Any) and the view shows it (the answer).
  // Alone: the index entry answers (design note 11).
  bool FirstFoundInView(bool& Any, bool Alone);
  // Design note 11: whether the key's first entry answers yes without its
  // record being read, Cursor being the kept tree's table's.
  bool IndexEntryAnswers(const TVEXCursor& Cursor) const;
  // Drops the kept tree (design note 9) and what was readied with it, and
  // leaves the scope that held it.
  void DropKeptTree() noexcept;
  // Whether the tree of a run that went well is kept (design note 9): in a
  // scope, which then holds it.
  bool KeepTree();

  bool FMustHaveOneField;
  bool FMustHaveOneRow;
  TVEXVariant FValue{bftUnknown};
  std::vector<std::unique_ptr<TVEXVariant>> FFieldValues;
  db::TDataSet* LDataset;
  TVEXLexer* LLexer;
  TVEXAO* LAO = nullptr;
  TVEXCursor* LCursor = nullptr;
  // The operator that took the condition holding the node (its cursor's
  // names), and the queries around the outer query (design note 7).
  TVEXAO* LPlacedAt = nullptr;
  std::string FPlacedAs;
  TVEXAO* LCursorNamedBy = nullptr;
  std::string FCursorNamedAs;
  std::vector<TVEXEnclosingQuery> FEnclosing;
  uint8_t* LCursorRecordBuffer = nullptr;
  // The executed query object of an uncorrelated subquery; nullptr before
  // the first run and between the runs of a correlated one.
  std::unique_ptr<TVEXSQLUnion> FSubquery;
  TVEXDataSet* FResult = nullptr;
  int32_t FCommandNo = -1;
  int32_t FTokenNo = -1;
  // Where the first parse of the subquery ended.
  int32_t FEndTokenNo = -1;
  // Design note 10: whether the kept tree's look-up was asked for (and
  // found possible), its index, and per key column the outer operand, the
  // column's type and the value looked up.
  // The scope holding the kept tree; nullptr without one.
  TVEXSubqueryTreesKept* FKeptIn = nullptr;
  enum class TProbe : uint8_t { Unasked, None, Ready };
  TProbe FProbe = TProbe::Unasked;
  int32_t FProbeIndexID = -1;
  std::vector<TVEXExprNode*> FProbeOuter;
  std::vector<TVEXBaseFieldType> FProbeTypes;
  std::unique_ptr<TVEXVariant[]> FProbeKey;
  // The key columns' table field numbers and the key record of the first
  // look-up.
  std::vector<int32_t> FProbeFieldNos;
  TVEXMemBlock FProbeKeyRecord;
  // Design note 11: the filter the look-up was readied from, and whether
  // its conjuncts are the key's equalities alone.
  const TVEXBaseExpression* FProbeFilter = nullptr;
  bool FProbeIndexAlone = false;
  TVEXVariant FPriorValueToCheck{bftUnknown};
  bool FPriorResult = false;
  bool FPriorResultInitalized = false;
  bool FCorrelated = false;
  int32_t FExecutionCount = 0;
};

}  // namespace vex
