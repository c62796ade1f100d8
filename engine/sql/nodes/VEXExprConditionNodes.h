// The truth values of conditions: the connectives NOT, AND, OR, the predicates
// IN, BETWEEN, LIKE, IS [NOT] NULL and EXISTS, and the six comparisons.
//
// A truth value is a bftLogical value or null. NOT, AND and OR propagate null
// (False beats null in AND, True beats null in OR) and stop at the first
// operand that decides the result. A comparison never gives null: with three-
// valued logic (SQL text) any null operand makes it False, <> included; with
// two-valued logic (Locate, key searches) a null is the lowest value and two
// nulls are equal. Whoever reads a condition decides how a null counts (a
// filter, WHERE or HAVING rejects the row).
//
// EXISTS, IN over a subquery and the quantified comparisons ask their
// subquery node (VEXExprSubquery.h). IN over a subquery treats nulls as IN
// over a list does: a null tested value gives null, null values never match.
//
// Index-scan conditions: a comparison of a current-query column (or UPPER or
// LOWER of one) with a constant, and IS [NOT] NULL of a column, turn
// themselves into conditions on an index whose first column is that column,
// and extend a condition built so far by further equalities. An index range
// never returns a row that the node itself would reject: a three-valued
// comparison whose range runs towards the null keys (which sort before every
// value) also bounds the range to the non-null keys, and stays in its
// expression so that every row of the range is still tested. BETWEEN of such
// a column with constant bounds becomes the two bounds of a range, which
// decide it only together: it leaves its expression only for a range that
// both bounds make.
#pragma once

#include <string>

#include "sql/nodes/VEXExprNode.h"

namespace vex {

class TVEXExprNodeField;

// Whether a comparison by Op holds for the order R of its operands; with
// ThreeValued, a null side (R neither lower, equal nor greater) satisfies none.
bool ComparisonHolds(TVEXDataOperator Op, TVEXCompareResult R, bool ThreeValued);

// Design note 6 of VEXExpression.h: a column read from the record buffer and
// a constant, ordered on a record as TVEXVariant::Compare orders the column
// node's value and the constant (CompareValues, three-valued: a null side
// gives a null order).
class TVEXRecordOperands {
 public:
  // The column Node names when a record test may read it: exactly a column
  // node of the current query, of a type read in place (no BLOB or CLOB).
  static const TVEXExprNodeField* RecordColumn(TVEXExprNode* Node);
  // The constant Node holds when it is exactly a constant node.
  static const TVEXVariant* RecordConstant(TVEXExprNode* Node);
  // Takes the two (FieldLeft: the column is the left operand).
  void Take(const TVEXExprNodeField& Field, const TVEXVariant& Constant, bool FieldLeft);
  TVEXCompareResult Order(const uint8_t* Record, bool CaseInsensitive) const;

 private:
  const TVEXExprNodeField* FField = nullptr;
  const TVEXVariant* FConstant = nullptr;
  bool FFieldLeft = true;
  // The pairs CompareValues orders by a load of each side (no conversion),
  // with the constant's value loaded once: the column's type and the
  // constant's (a DOUBLE and an INTEGER meet as doubles; an INTEGER, DATE
  // or TIME meets its own type as 32-bit integers).
  enum class TPair : uint8_t { Other, DoubleInteger, DoubleDouble, IntegerInteger };
  TPair FPair = TPair::Other;
  double FDouble = 0;
  int32_t FInteger = 0;
};

class TVEXExprNodeBoolean : public TVEXExprNode {
 public:
  TVEXExprNodeBoolean(bool CaseInsensitive, bool PartialKey);
  TVEXExprNodeBoolean(TVEXDataOperator Op, bool CaseInsensitive, bool PartialKey,
                      const std::string& aEscapeStr);
  TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node, bool CaseInsensitive,
                      bool PartialKey);
  TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node1, TVEXExprNodePtr Node2,
                      bool CaseInsensitive, bool PartialKey);
  TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node1, TVEXExprNodePtr Node2,
                      TVEXExprNodePtr Node3, bool CaseInsensitive, bool PartialKey);

  // Raises 30116 "Unknown operator: '%s'" for an operator it does not evaluate
  // (doTRUE and doFALSE included), 30120 "Not string argument in function '%s'"
  // for a LIKE whose operands do not combine to text.
  TVEXVariant& GetDataValue() override;

  // IS NULL and IS NOT NULL of a current-query column: index column
  // IndexColumnNo has the column's name; for column 0 the index is not a
  // temporary index of another session; after column 0 only IS NULL extends
  // an equality. BETWEEN of such a column of a number or date-time type with
  // two literal bounds, on column 0 only (AddRangeAfterEqualPrefix serves a
  // later column). Every other operator answers False.
  bool CanUseIndex(int32_t IndexColumnNo, TVEXSearchCondition ConditionSearchOperator,
                   const TVEXIndexDef* IndexDef, int32_t SessionID) override;
  // A one-column condition with a null key: scEqual for IS NULL, for IS NOT
  // NULL scGreater (ascending) or scLower (descending); for BETWEEN the two
  // bounds (scGreaterEqual and scLowerEqual ascending, swapped descending),
  // both naming the node. Raises 20254 "Pointer is nil" for a column not
  // bound to a cursor, 20255 "Invalid index for search" for an index without
  // columns.
  void AddAsIndexScanCondition(TVEXScanSearchConditionArray& ScanConditions,
                               const TVEXIndexDef* IndexDef,
                               TVEXBaseExpression* Expression) override;
  // Adds a null key value for the column.
  void ExtendIndexScanCondition(TVEXScanSearchCondition& ScanCondition,
                                const TVEXIndexDef* IndexDef,
                                TVEXBaseExpression* Expression) override;
  // BETWEEN as the two bounds of the column after Prefix's equal columns
  // (the rules of CanUseIndex for BETWEEN, on that column); they leave the
  // node in its expression.
  bool AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& Prefix, const TVEXIndexDef& IndexDef,
                                TVEXScanSearchConditionArray& Bounds) override;

  // Design note 6 of VEXExpression.h: whether HoldsOnRecord may stand for
  // GetDataValue read as a filter reads it (null as False): BETWEEN (not NOT
  // BETWEEN) of a column read from the record buffer with two non-null
  // constants.
  bool TakesRecordTest();
  // Whether the BETWEEN is True for the column's record buffer at Record
  // (after TakesRecordTest answered true).
  bool HoldsOnRecord(const uint8_t* Record) const;

  // Scratch holder of the operand of NOT, AND and OR being tested.
  TVEXVariant TempVal{bftLogical};
  // The ESCAPE character of LIKE; empty when none was given.
  std::string EscapeStr;

 private:
  // IN over a list: null for a null tested value, else whether a list value
  // compares equal (ignoring case; null list values never match). IN over a
  // subquery: null for a null tested value, else whether the subquery holds
  // it.
  void EvaluateIn();
  void EvaluateBetween();
  // Whether this BETWEEN may bound a scan of the index (design note at its
  // definition).
  bool CanUseBetweenRange(int32_t IndexColumnNo, const TVEXIndexDef* IndexDef, int32_t SessionID);
  void EvaluateLike();
  // Negates a non-null result (NOT IN, NOT BETWEEN, NOT LIKE).
  void NegateResult();
  // The bounds HoldsOnRecord compares the column with.
  TVEXRecordOperands FRecordLow, FRecordHigh;
};

class TVEXExprNodeComparison : public TVEXExprNode {
 public:
  TVEXExprNodeComparison(TVEXDataOperator Op, TVEXExprNodePtr Node1, TVEXExprNodePtr Node2,
                         bool TrueFalseNullLogic, bool CaseInsensitive, bool PartialKey);
  TVEXExprNodeComparison(TVEXDataOperator Op, TVEXQuantifier Quantifier, TVEXExprNodePtr Node1,
                         TVEXExprNodePtr Node2, bool TrueFalseNullLogic, bool CaseInsensitive,
                         bool PartialKey);

  // Casts a wide-text constant compared with an 8-bit text column to 8-bit
  // text, so that the column's comparison and index serve it. Unlike the base
  // it does not visit its operands.
  void AdjustConstantTypes() override;
  // Always True or False. Raises 30117 "Unknown operator: '%s'" for an
  // operator that is not one of the six comparisons.
  TVEXVariant& GetDataValue() override;

  // The column and the constant of a column-versus-constant comparison (the
  // right operand wins when both qualify); both nullptr when there is none.
  // A column under UPPER (LOWER) with a constant that is not all upper (lower)
  // case gives none: no row matches and no index serves it; otherwise the
  // comparison ignores case from then on.
  void GetFieldAndConstNodes(TVEXExprNodeField*& FieldNode, TVEXExprNode*& ConstNode);
  // The same answer by asking of each operand CanUseNodeAsConst,
  // CanUseNodeAsField and GetFieldNode (design note at the definition).
  void GetFieldAndConstNodesPlain(TVEXExprNodeField*& FieldNode, TVEXExprNode*& ConstNode);
  // The column of Node: its first operand for UPPER or LOWER, else Node.
  static TVEXExprNodeField* GetFieldNode(TVEXExprNode* Node);
  // Whether the comparison can serve index column IndexColumnNo: a column and
  // a constant; the column is that index column (not a temporary index of
  // another session, for column 0); not a BLOB; a text column's case rule is
  // the index column's; no partial key; = < > <= >=; a text constant shorter
  // than the column; after column 0 only an equality extending an equality.
  // A three-valued comparison with a null constant matches nothing and uses
  // no index.
  bool CanUseIndex(int32_t IndexColumnNo, TVEXSearchCondition ConditionSearchOperator,
                   const TVEXIndexDef* IndexDef, int32_t SessionID) override;
  // A one-column condition in the order of the index's first column. Raises
  // 20055 "Pointer is nil" without column or constant, 20054 "Pointer is nil"
  // for a column not bound to a cursor, 20057 "Invalid index for search" for
  // an index without columns.
  void AddAsIndexScanCondition(TVEXScanSearchConditionArray& ScanConditions,
                               const TVEXIndexDef* IndexDef,
                               TVEXBaseExpression* Expression) override;
  // Adds the constant as the next key column (the caller asked CanUseIndex).
  void ExtendIndexScanCondition(TVEXScanSearchCondition& ScanCondition,
                                const TVEXIndexDef* IndexDef,
                                TVEXBaseExpression* Expression) override;
  // < > <= >= as a bound of the column after Prefix's equal columns (the
  // rules of CanUseIndex but the last, on that column), in that column's
  // direction; a three-valued bound running towards the null keys comes with
  // a second one that keeps them out. The node stays in its expression.
  bool AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& Prefix, const TVEXIndexDef& IndexDef,
                                TVEXScanSearchConditionArray& Bounds) override;
  // An equality of a column found once in AO1 with a column found once in
  // AO2 (either way round). Raises 10404 (left column) or 10405 (right column)
  // "Ambiguous field reference to '%s'" for a column found more than once in
  // the two.
  bool IsJoinCondition(TVEXAO* AO1, TVEXAO* AO2) override;

  // Design note 6 of VEXExpression.h: whether HoldsOnRecord may stand for
  // GetDataValue: one of the six operators without quantifier or partial
  // key, between a column read from the record buffer (not the outer
  // query's, not a CLOB) and a constant.
  bool TakesRecordTest();
  // What GetDataValue answers with the column's record buffer at Record
  // (after TakesRecordTest answered true).
  bool HoldsOnRecord(const uint8_t* Record) const;

  bool F3ValueLogic;
  TVEXQuantifier FQuantifier = qUNDEFINED;

 private:
  // The operands HoldsOnRecord reads.
  TVEXRecordOperands FRecord;
  // Design note 7 of VEXExpression.h: whether this prefix comparison (LIKE
  // 'p%') may bound a scan of IndexDef by the range of p (Prefix); the
  // range's two bounds, which name no node.
  bool CanUsePrefixRange(const TVEXIndexDef* IndexDef, int32_t SessionID, std::string& Prefix);
  void AddPrefixRange(TVEXScanSearchConditionArray& ScanConditions, const TVEXIndexDef& IndexDef,
                      const std::string& Prefix);
  // CanUseIndex without its rule for the columns after the first.
  bool CanServeIndexColumn(int32_t IndexColumnNo, const TVEXIndexDef* IndexDef, int32_t SessionID,
                           TVEXExprNodeField*& Field, TVEXExprNode*& Constant);
};

}  // namespace vex
