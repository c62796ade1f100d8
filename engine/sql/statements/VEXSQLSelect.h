// One SELECT block: its clauses, parsed when the block is built, and the
// operator tree that produces its rows.
//
// A block never runs on its own: every SELECT statement, derived table and
// subquery is a query expression (VEXSQLUnion.h) whose leaves are blocks.
// Building the tree consumes the clauses: WHERE, HAVING and ON conjuncts move
// into the operators that can evaluate them, and computed select-list items
// into the operator that computes them. AllConditionsApplied then tells what
// is left.
//
// Design notes
//   1. The select list owns the expressions of its computed items until an
//      operator takes them (the item's ValueExpr is then cleared).
//   2. Plan order: FROM items (joined left to right; a comma list with a WHERE
//      equality between its sides is an inner join), computed columns that
//      grouping needs, WHERE push-down, grouping, the select list, HAVING,
//      ORDER BY, a copy that removes repeated groups for SELECT DISTINCT
//      (grouping never does), the WHERE parts that only computed columns
//      serve, TOP, and a final copy for a query that is not live over one
//      table.
//   3. Names: WHERE, HAVING and ON name the columns of the FROM items; a name
//      that is no such column may be a select-list alias of a plain column
//      and then stands for that column (resolved when the plan is built, with
//      the FROM items known). ORDER BY names the selected columns.
//   4. Grouping is on with GROUP BY or an aggregate in the select list or in
//      HAVING; a HAVING that no operator takes raises, as WHERE does.
//   5. A prepared block runs again from its parse (KeepParse, RestoreParse):
//      since the plan consumes WHERE (its conjuncts move into the operators,
//      which bind them and turn them into index ranges), the parse keeps a
//      copy that the plan never sees and each execution gets a copy of it.
//      The copy is what a new parse gives: the text and the lexer's tokens
//      are the same, the grammar reads no table, and a parameter's value
//      reaches the tree only as a constant copied from it, chosen by the
//      value's type and nullness alone; the next value of the same type and
//      nullness goes where the old one went. Only what can be copied whole
//      is kept: one table of the query's database, plain columns, and a
//      WHERE of columns, constants and parameters (numbers, texts, dates
//      and times, Booleans) under comparisons, BETWEEN, IS [NOT] NULL, AND,
//      OR and NOT, with every parameter token of the command one of its
//      constants; anything else parses afresh.
//   6. A comma list of three or more tables joined by WHERE equalities was
//      joined in the order written: an item that no equality joins to the
//      items before it made a cross join, and in a list of 15 written in no
//      helpful order the cross joins multiplied the rows beyond any wait; a
//      chain of JOIN ... ON did the same in the order written. The items of a
//      join group are joined instead in an order chosen by their sizes and
//      indexes. A group is the FROM list's items, or one side of a join that
//      is not an inner or cross join (an outer, natural or USING join), with
//      every inner and cross join (neither natural nor USING) inside them
//      taken apart into its two sides and its ON condition. Its items are base
//      tables, derived tables and such other joins. The order is chosen from
//      what the plan knows: each base table's stored records (any other item
//      as the records of the base tables under it), fewer after a constant
//      condition on it (one for its integer primary key equal to a constant, a
//      tenth for another equality, a third for another comparison), and for
//      each equality of WHERE or of an ON between two items how a join finds
//      the later one's rows (by its integer primary key, through another index
//      that begins with the column, or by ordering both sides). From each item
//      as the start, the next item is the one whose join costs least (never a
//      cross join while an equality joins another item, but with an item of
//      one row) by those counts (a look-up a row; an ordering of both sides;
//      every pair for a cross join) with the rows it makes; of those orders
//      the one whose costs add up to least is taken (ties: the earliest start,
//      the better look-up, the first written). Within a step a look-up by the
//      key so comes before any other look-up, a look-up before an ordering; a
//      table whose key a constant fixes makes the cheapest start where
//      look-ups lead on from it. Every equality then becomes a join column
//      pair of the first join that has both its sides (an ON's as a WHERE's:
//      the joins are inner), every other conjunct of an ON goes to the group's
//      tables as the inner join would have put it, and WHERE's where the
//      push-down puts it, so the rows are the same; only the order of
//      unordered rows may differ. An ON that names a column outside its own
//      join, or holds a subquery, keeps the order written (which refuses it,
//      20270, as before), as do SELECT * and t.* (their columns follow the
//      FROM items). Inside the side of an outer join that may be missing from
//      its rows (the right of a LEFT, the left of a RIGHT, both of a FULL
//      join) WHERE joins nothing: its equalities are tested after the outer
//      join, which may give such a row with nulls there.
//      SetJoinsInWrittenOrderForTesting compares the chosen order with the
//      order written.
//   7. The WHERE of a left (right) join goes down into the join's left
//      (right) input where a part names that input's columns alone: such a
//      part holds or fails for a joined row as it does for the input's row
//      it comes from, whether a partner was found or the row stands alone,
//      so testing it on the input's rows first removes the same joined rows
//      and keeps the same ones; the other input's parts (IS NULL of a
//      column a missing partner leaves null) stay above the join, as
//      before. The kept input then reads only the rows that can pass, and a
//      part over an index's first columns becomes its range, which the join
//      is driven by (design note 10 of VEXAOJoin.h) instead of reading
//      every row of the table and looking each one up. Not for HAVING, nor
//      a full join, which keeps the rows of both. Off (the fast path
//      PreservedSideWhere of foundation/VEXFastPaths.h), the WHERE stays
//      above every outer join.
//
// Threads: used by the thread parsing and running its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/VEXRelationalAlgebra.h"
#include "sql/statements/VEXSQLCursorCommand.h"

namespace vex {

class TVEXExpression;
class TVEXExprNodeConst;
class TVEXSQLParams;
class TVEXTableReference;

class TVEXSQLSelect final : public TVEXSQLCursorCommand {
 public:
  TVEXSQLSelect(TVEXLexer& Lexer, db::TDataSet* Query);
  ~TVEXSQLSelect() override;

  // The block from the current token (the word SELECT); the lexer is left on
  // the first token after it. Raises (besides the errors of expressions):
  //   30155 "Blank SQL command"; 30156 "SQL token expected, but '%s' found at
  //   line %d, column %d" without SELECT; 30158 / 30159 "Integer expected,
  //   but '%s' found at line %d, column %d" for the TOP numbers; 30160
  //   "Expression expected, ..." for a select item; 30162 "Field pseudonym
  //   expected, ..."; 30165 / 30166 "Table name expected, ..." after INTO and
  //   its dot; 30184 "Token 'FROM' expected, ..."; 30180 / 30181 / 30176
  //   "Table name expected, ..." after FROM, a comma and JOIN; 30178 "Quoted
  //   password expected ..."; 30179 "Field name expected, ..." after "(";
  //   30168 to 30174 "Unexpected token ..." after CROSS, NATURAL, INNER,
  //   LEFT, RIGHT, FULL, OUTER; 30175 without JOIN; 30167 USING without "(";
  //   30185 GROUP without BY; 30161 at an early end; and the ORDER BY errors.
  void Parse() override;
  // False when a derived table left conditions unapplied or WHERE or HAVING
  // still holds a part.
  bool AllConditionsApplied() override;
  // Raises 20270 "ON condition for JOIN is not applicable", 20244 "'Having'
  // condition is not applicable" and 30144 "Search condition is not
  // applicable" (the last two only when AllowNotAppliedConditions is false),
  // and the errors of the operators; what was built is freed.
  std::unique_ptr<TVEXAO> BuildAOTree(db::TDataSet* Query, bool RequestLive, TVEXAO* ParentQueryAO,
                                      TVEXCursor* ParentCursor,
                                      bool AllowNotAppliedConditions) override;

  // Design note 5. Keeps what the plan consumes, as parsed, for the next
  // executions; false, keeping nothing, where the block cannot run again
  // from its parse. Called between the parse and the first ExecSQL.
  bool KeepParse();
  // Gives the block its parsed clauses again, each parameter constant the
  // value Params holds now; false, changing nothing, when nothing was kept,
  // a parameter is missing, or its type or nullness is not what the parse
  // chose by. Params must keep its values until ExecSQL has run.
  bool RestoreParse(const TVEXSQLParams& Params);
  // Design note 5 of VEXSQLCursorCommand.h: after RestoreParse, Root (a
  // live table operator this block built) takes the new WHERE as a build
  // gives it; false, changing nothing, for any other tree or block. Raises
  // 30144 "Search condition is not applicable" as a build does.
  bool ReadyKeptTree(TVEXAO& Root, db::TDataSet* Query, bool RequestLive) override;

  bool Distinct = false;
  // TOP n, m: n rows from row m (from 1); -1 when absent.
  int32_t TopRowCount = -1;
  int32_t FirstRowNo = -1;
  // The select list is "*".
  bool AllFields = false;
  std::vector<TVEXSelectListItem> SelectList;
  std::vector<std::unique_ptr<TVEXTableReference>> FromTables;
  std::unique_ptr<TVEXExpression> SearchCondition;
  TVEXFields GroupByFields;
  std::unique_ptr<TVEXExpression> HavingCondition;
  bool FSubqueryHasNotAppliedConditions = false;

 private:
  void ParseSelectKeyword();
  void ParseSetQuantifier();
  void ParseTopClause();
  void ParseSelectList();
  void ParseSelectListItem();
  void ParseIntoClause();
  void ParseFromClause();
  // With WithJoins the joins written after the item extend it; the right
  // side of a join takes none, so that a chain of joins is left-deep.
  bool ParseFromItem(TVEXTableReference& Reference, bool WithJoins = true);
  void ParseJoins(TVEXTableReference& Reference);
  void ParseWhereClause();
  void ParseGroupByClause();
  void ParseHavingClause();
  // A new search condition at the current token, aliases of the select list
  // replaced; the token after it becomes current.
  std::unique_ptr<TVEXExpression> ParseCondition(bool InMemory);
  [[noreturn]] void RaiseTokenExpected(int32_t Code, std::string_view Expected) const;

  bool IsColumnSelected(const std::string& TableName, const std::string& FieldName) const;
  bool IsNameUsed(const std::string& TableName, const std::string& Name) const;
  std::string MakeUniquePseudonym(const std::string& TableName, const std::string& FieldName) const;

  std::unique_ptr<TVEXAO> BuildReferenceAO(TVEXTableReference& Reference, db::TDataSet* Query,
                                           TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                           bool AllowNotAppliedConditions);
  std::unique_ptr<TVEXAO> BuildTableAO(TVEXTableReference& Reference, db::TDataSet* Query);
  std::unique_ptr<TVEXAO> BuildJoinedTableAO(TVEXTableReference& Reference, db::TDataSet* Query,
                                             TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                             bool AllowNotAppliedConditions);
  std::unique_ptr<TVEXAO> BuildSubQueryAO(TVEXTableReference& Reference, db::TDataSet* Query,
                                          TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                          bool AllowNotAppliedConditions);
  // The FROM items joined: in the order written, or in the order design
  // note 6 chooses (ChoosesJoinOrder).
  std::unique_ptr<TVEXAO> BuildFromItemsAO(db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                           TVEXCursor* ParentCursor,
                                           bool AllowNotAppliedConditions);
  // Whether the block lets design note 6 choose its join orders.
  bool ChoosesJoinOrder() const;
  // The items of the join group under Roots (design note 6) joined: in the
  // order design note 6 chooses, else (Roots joined as a comma list) as
  // written.
  std::unique_ptr<TVEXAO> BuildJoinGroupAO(const std::vector<TVEXTableReference*>& Roots,
                                           db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                           TVEXCursor* ParentCursor,
                                           bool AllowNotAppliedConditions);
  // A side of a join that is not of a group: a group of its own; with
  // NullSupplied (the outer join may give its rows without that side's)
  // WHERE joins nothing inside it.
  std::unique_ptr<TVEXAO> BuildSideAO(TVEXTableReference& Side, bool NullSupplied,
                                      db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                      TVEXCursor* ParentCursor, bool AllowNotAppliedConditions);
  // The operator PrebuildFromItems or BuildJoinGroupAO made for Reference
  // and BuildReferenceAO has not taken yet; nullptr when none.
  TVEXAO* PrebuiltAO(const TVEXTableReference& Reference) const;
  // Tree joined with the next item: an inner join on the equalities of
  // Conditions between them, else a cross join.
  std::unique_ptr<TVEXAO> JoinFromListItem(std::unique_ptr<TVEXAO> Tree,
                                           std::unique_ptr<TVEXAO> Next,
                                           const std::vector<TVEXExpression*>& Conditions);
  void FreeSelectListExpressions() noexcept;
  // Builds the operators of the tables and derived tables under Reference
  // ahead of the joins, so that the names of the FROM items are known before
  // any condition is split (BuildReferenceAO then takes them).
  void PrebuildFromItems(TVEXTableReference& Reference, db::TDataSet* Query, TVEXAO* ParentQueryAO,
                         TVEXCursor* ParentCursor, bool AllowNotAppliedConditions);
  // Points the names of WHERE, HAVING and ON that name no column of the FROM
  // items at the columns their select-list aliases stand for.
  void ResolveSelectListAliases(db::TDataSet* Query, TVEXAO* ParentQueryAO,
                                TVEXCursor* ParentCursor, bool AllowNotAppliedConditions);
  // BuildAOTree's steps before the WHERE push-down (design note 2): in a
  // subquery, the plain items that no FROM item of Tree has made computed
  // items (outer query's columns); whether the block groups; and Tree under
  // the table expression that computes what grouping, or a table without an
  // expression operator, needs below the select list.
  void ComputeOuterColumns(TVEXAO& Tree);
  bool Grouping() const;
  std::unique_ptr<TVEXAO> WithComputedColumns(std::unique_ptr<TVEXAO> Tree, bool Groups);
  // BuildAOTree's last steps: TOP, and for a plain query (not live, over one
  // table) the final copy of the Selected columns.
  std::unique_ptr<TVEXAO> WithTopAndCopy(std::unique_ptr<TVEXAO> Tree, bool RequestLive, bool Plain,
                                         std::vector<TVEXSelectListItem>& Selected);

  // Design note 5: the kept clauses and the constants of the parameters
  // in FKeptCondition, with the name, type and nullness each was parsed by.
  struct TKeptParam {
    TVEXExprNodeConst* Constant = nullptr;
    std::u16string Name;
    TVEXBaseFieldType DataType = bftUnknown;
    bool IsNull = false;
  };
  bool FParseKept = false;
  // Whether the query made its tables in memory when parsed: the grammar
  // reads it, and the query may change it between two executions.
  bool FKeptInMemory = false;
  std::unique_ptr<TVEXExpression> FKeptCondition;
  std::vector<TVEXSelectListItem> FKeptSelectList;
  std::vector<TKeptParam> FKeptParams;

  // The operators PrebuildFromItems made, until BuildReferenceAO takes them;
  // emptied when BuildAOTree ends.
  std::vector<std::pair<const TVEXTableReference*, std::unique_ptr<TVEXAO>>> FPrebuiltAOs;
  // How many sides of outer joins that may be absent from their rows the
  // build is inside (BuildSideAO).
  int32_t FNullSupplying = 0;
};

#ifdef VALMORA_TEST_HOOKS
// Tests compare the join order of design note 6 with the order written:
// while Written is set, every comma list is joined in the order written.
// Answers the previous setting.
bool SetJoinsInWrittenOrderForTesting(bool Written);
#endif

// Moves the conjuncts of Expr that AO (with AllowRecurse first its inputs,
// down to an outer join, which keeps what reaches it) can evaluate into the
// filters of those operators; ForHavingClause asks for HAVING's rules.
void PushDownConditions(TVEXExpression& Expr, TVEXAO& AO, TVEXAO* ParentQueryAO,
                        TVEXCursor* ParentCursor, bool AllowRecurse, bool ForHavingClause);

}  // namespace vex
