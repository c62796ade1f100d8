// A one-line S-expression form of an expression tree, so that a table of
// cases shows a parse result whole: "(OR (=3 X 1) (=2 NAME 'Jo'))".
//
//   comparison  =3 (three-valued), =2 (two-valued), P (partial key),
//               ANY / ALL after the operator for a quantified one
//   LIKE        (LIKE[\] a b) with its escape character
//   constant    1 (32-bit), 1L (64-bit), 1.5D, 'a' (8-bit), N'a' (wide),
//               TRUE / FALSE, DATE:43890, TIME:45000s, TIMESTAMP:43890+45000s,
//               NULL:TYPE
//   column      T.NAME or NAME
//   function    its operator, or the word of its row (TVEXExprNodeFunction)
#pragma once

#include <array>
#include <cmath>
#include <string>

#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExprParserNodes.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprArithmetic.h"
#include "sql/nodes/VEXExprCastCase.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprFunctionNodes.h"
#include "sql/nodes/VEXExprLeafNodes.h"

namespace vex::exprtest {

// Looks up the dump word by the operator's numeric value, so the 66 entries must stay in
// TVEXDataOperator's order; adding or moving an operator means editing this list at the same
// position, or every later word shifts by one.
inline std::string OperatorText(TVEXDataOperator op) {
  static const std::array<const char*, 66> kNames = {"?",
                                                     "=",
                                                     "<>",
                                                     ">",
                                                     "<",
                                                     ">=",
                                                     "<=",
                                                     "NOT",
                                                     "AND",
                                                     "OR",
                                                     "IN",
                                                     "NOTIN",
                                                     "EXISTS",
                                                     "BETWEEN",
                                                     "NOTBETWEEN",
                                                     "LIKE",
                                                     "NOTLIKE",
                                                     "ISNULL",
                                                     "ISNOTNULL",
                                                     "TRUE",
                                                     "FALSE",
                                                     "+",
                                                     "-",
                                                     "*",
                                                     "/",
                                                     "||",
                                                     "UPPER",
                                                     "LOWER",
                                                     "TRIM",
                                                     "LTRIM",
                                                     "RTRIM",
                                                     "LENGTH",
                                                     "POS",
                                                     "SUBSTRING",
                                                     "SUM",
                                                     "AVG",
                                                     "MIN",
                                                     "MAX",
                                                     "COUNT",
                                                     "COUNT(*)",
                                                     "SYSDATE",
                                                     "CURRENT_DATE",
                                                     "CURRENT_TIME",
                                                     "TODATE",
                                                     "TOSTRING",
                                                     "EXTRACT",
                                                     "CAST",
                                                     "LASTAUTOINC",
                                                     "MIMETOBIN",
                                                     "ROWNUM",
                                                     "ABS",
                                                     "ACOS",
                                                     "ASIN",
                                                     "ATAN",
                                                     "CEIL",
                                                     "COS",
                                                     "EXP",
                                                     "FLOOR",
                                                     "LOG",
                                                     "POWER",
                                                     "RAND",
                                                     "ROUND",
                                                     "SIGN",
                                                     "SIN",
                                                     "SQR",
                                                     "SQRT"};
  return kNames[op];
}

// Renders a constant in the header's notation. Nullness is checked before the type, so a null of
// any type prints as NULL: followed by its SQL type name rather than a value.
inline std::string ConstText(const TVEXVariant& v) {
  const TVEXBaseFieldType t = v.DataType();
  if (v.IsNull()) return "NULL:" + BaseFieldTypeToSQLName(t);
  switch (t) {
    case bftSignedInt32:
      return std::to_string(v.AsInteger());
    case bftSignedInt64:
      return std::to_string(v.AsInt64()) + "L";
    case bftDouble: {
      // std::to_string prints six decimals and the trailing zeros are then cut: 1.5 gives
      // "1.500000", then "1.5", then "1.5D"; 2.0 keeps its point and prints "2.D".
      std::string s = std::to_string(v.AsDouble());
      while (s.size() > 1 && s.back() == '0') s.pop_back();
      return s + "D";
    }
    case bftLogical:
      return v.AsBoolean() ? "TRUE" : "FALSE";
    case bftDate:
      // The date is shown as its whole day number, e.g. DATE:43890, with no calendar conversion.
      return "DATE:" + std::to_string(static_cast<int64_t>(v.AsTDate()));
    case bftTime:
      // A time is a fraction of a day; scaling by 86400 and rounding gives whole seconds, so
      // 0.5208333 becomes TIME:45000s.
      return "TIME:" + std::to_string(std::lround(v.AsTTime() * 86400)) + "s";
    case bftDateTime: {
      // The whole part is the day and the rest is the time of day: 43890.5208333 splits into 43890
      // and 0.5208333 and prints as TIMESTAMP:43890+45000s. floor keeps the fraction non-negative
      // for values before day zero.
      const double d = v.AsTDateTime();
      const double day = std::floor(d);
      return "TIMESTAMP:" + std::to_string(static_cast<int64_t>(day)) + "+" +
             std::to_string(std::lround((d - day) * 86400)) + "s";
    }
    default:
      break;
  }
  // Text of either width is turned into UTF-8 so the dump has one encoding: wide text from UTF-16,
  // 8-bit text from Windows-1252. The wide check comes first and gets the N prefix.
  if (v.IsWideStringDataType()) return "N'" + rtl::Utf16ToUtf8(v.AsWideString()) + "'";
  if (v.IsStringDataType()) return "'" + rtl::Win1252ToUtf8(v.AsAnsiString()) + "'";
  // Any other type prints its SQL type name, a colon, and its 8-bit text form.
  return BaseFieldTypeToSQLName(t) + ":" + rtl::Win1252ToUtf8(v.AsAnsiString());
}

// Field and constant nodes are leaves printed without parentheses. Every other node prints as its
// head word followed by each child dumped recursively, inside one pair of parentheses. A missing
// node prints nil.
inline std::string Dump(const TVEXExprNode* n) {
  if (n == nullptr) return "nil";
  if (auto* f = dynamic_cast<const TVEXExprNodeField*>(n))
    return f->TableName().empty() ? f->FieldName() : f->TableName() + "." + f->FieldName();
  if (dynamic_cast<const TVEXExprNodeConst*>(n)) return ConstText(n->Value);
  // The head starts as the operator's word and is then adjusted by the node's class. Only the
  // first class in the else-if chain below that matches adds its suffix.
  std::string head = OperatorText(n->Operator);
  // A function evaluated by its row has no operator: its word names it.
  if (auto* f = dynamic_cast<const TVEXExprNodeFunction*>(n)) head = std::string(f->Row.Word);
  if (auto* c = dynamic_cast<const TVEXExprNodeComparison*>(n)) {
    // Comparisons mark their logic right after the operator, as in =3 or =2P, and any quantifier
    // follows after a space.
    head += c->F3ValueLogic ? "3" : "2";
    if (c->FPartialKey) head += "P";
    if (c->FQuantifier == qALL) head += " ALL";
    if (c->FQuantifier == qANY) head += " ANY";
  } else if (auto* b = dynamic_cast<const TVEXExprNodeBoolean*>(n)) {
    // An escape character is shown in brackets after the word, as in LIKE[\]. With no escape
    // character there are no brackets.
    if (!b->EscapeStr.empty()) head += "[" + b->EscapeStr + "]";
  } else if (auto* cast = dynamic_cast<const TVEXExprNodeCast*>(n)) {
    // A cast appends the SQL name of its target type after a colon.
    head += ":" + AdvancedFieldTypeToSQLName(cast->FCastType);
  } else if (auto* kase = dynamic_cast<const TVEXExprNodeCase*>(n)) {
    // CASE forms replace the operator word entirely. COALESCE takes precedence over the
    // simple/searched split, which depends on whether an input expression exists, and :ELSE marks
    // a present ELSE branch.
    head = kase->FIsCoalesceExpression ? "COALESCE"
           : kase->FInputExpression    ? "CASE:SIMPLE"
                                       : "CASE:SEARCHED";
    if (kase->FElseResultExpression) head += ":ELSE";
  } else if (auto* s = dynamic_cast<const TVEXExprNodeSystem*>(n)) {
    // Only LASTAUTOINC carries a table and column, giving e.g. LASTAUTOINC:T.ID, with :MEMORY
    // appended when FInMemory is set. Other system functions keep the bare word.
    if (s->Operator == doLASTAUTOINC)
      head += ":" + s->FTableName + "." + s->FColumnName + (s->FInMemory ? ":MEMORY" : "");
  } else if (auto* a = dynamic_cast<const TVEXExprNodeAggregated*>(n)) {
    if (a->distinct) head += ":DISTINCT";
  } else if (auto* d = dynamic_cast<const TVEXExprNodeDateFunction*>(n)) {
    // EXTRACT appends the field selector as its number, not as a word.
    if (d->Operator == doEXTRACT) head += ":" + std::to_string(d->ExtractDateTimeField);
  }
  std::string out = "(" + head;
  // Children are dumped in stored order, each after one space, so the output keeps operand order,
  // e.g. (=3 X 1).
  for (const TVEXExprNodePtr& child : n->Children) out += " " + Dump(child.get());
  return out + ")";
}

// Dumps a whole expression from its root node. A null root prints nil.
inline std::string Dump(const TVEXExpression& e) { return Dump(e.RootNode()); }

}  // namespace vex::exprtest
