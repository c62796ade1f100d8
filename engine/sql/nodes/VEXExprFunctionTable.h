// The built-in functions of expressions: one row per keyword, in the manner
// of the statement table (StatementRows in sql/VEXSQLProcessor.cpp).
//
// A row says where the grammar takes the function, the form of its arguments
// and the error codes of that form, which node it becomes, and the type and
// size of its result. The grammar looks the word up here
// (TVEXExprParser::ParseFunction); the function nodes ask their row for their
// type and size, so no other file decides them.
//
// A new scalar function is one row plus its evaluator, both in
// VEXExprFunctionTable.cpp: a row with a generic form (fsNumber, fsText, ...),
// no factory and an evaluator becomes a TVEXExprNodeFunction that calls the
// evaluator. Its keyword need not be a reserved word: a plain name is taken as
// the function where "(" follows it, so a column of that name still reads as
// a column. The operator codes (TVEXDataOperator) belong to the functions that
// have a node class of their own; a new function has none (doUNDEFINED).
//
// The rows that name a form of their own (fsPosition to fsCoalesce) are the
// functions whose arguments are not plain values: a separator word (POSITION
// ... IN, SUBSTRING ... FROM ... FOR, EXTRACT ... FROM), a keyword or literal
// in place of a value (EXTRACT's field, ROUND's mode word, the format texts of
// TOSTRING and TODATE, MIMETOBIN's text, CAST's type name), names rather than
// values (LASTAUTOINC), COUNT(*) and DISTINCT, and COALESCE's list. Their
// routines live in the grammar, which keeps their error texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/VEXConst.h"
#include "foundation/value/VEXFieldTypes.h"
#include "sql/nodes/VEXExprNode.h"

namespace vex {

// Where the grammar takes a function. The place decides what the function may
// stand beside: a numeric function in arithmetic, a string function in a
// concatenation ('a' || UPPER(x) + 1 concatenates), a date-time function in
// date arithmetic.
enum TVEXFunctionPlace : uint8_t {
  fpNumeric,   // a numeric primary
  fpString,    // a character primary
  fpDateTime,  // a date-time value
  fpValue,     // a whole value expression only
  fpPrimary,   // any value primary, before the kinds of value are told apart
};

// The form of a function's arguments. The generic forms are parsed from the
// row alone, with the codes of the row's Codes in the order given here; the
// others name a routine of the grammar (see the top of this file).
enum TVEXFunctionShape : uint8_t {
  fsWord,         // the keyword alone (a reserved word only): no codes
  fsNumber,       // (number): "(", the argument, ")"
  fsText,         // (text): "(", the argument, ")"
  fsTextOperand,  // (text) with ")" checked before the argument, whose absence
                  // names the token found: "(", ")", the argument
  fsTwoNumbers,   // (number, number): "(", the first, ",", the second, ")"
  fsPosition,
  fsExtract,
  fsLastAutoinc,
  fsRound,
  fsSubstring,
  fsToString,
  fsToDate,
  fsMimeToBin,
  fsAggregate,
  fsCast,
  fsCoalesce,
};

struct TVEXFunctionRow;
using TVEXFunctionArguments = std::vector<TVEXExprNodePtr>;
// Builds the node of a generic form from its arguments.
using TVEXFunctionFactory = TVEXExprNodePtr (*)(const TVEXFunctionRow& Row,
                                                TVEXFunctionArguments Arguments);
// Sets Node.Value from the values of Node.Children.
using TVEXFunctionEvaluator = void (*)(TVEXExprNode& Node);
using TVEXFunctionTypeRule = TVEXAdvancedFieldType (*)(TVEXExprNode& Node);
using TVEXFunctionSizeRule = int32_t (*)(TVEXExprNode& Node);

struct TVEXFunctionRow {
  // The keyword in upper case, as the reserved-word table spells it.
  std::string_view Word;
  TVEXFunctionPlace Place;
  TVEXFunctionShape Shape;
  // The operator of the node class that evaluates it; doUNDEFINED for a
  // function evaluated by its row's Evaluate.
  TVEXDataOperator Operator;
  // The error codes of a generic form (see TVEXFunctionShape).
  std::array<int32_t, 5> Codes;
  // The node of a generic form: nullptr makes a TVEXExprNodeFunction.
  TVEXFunctionFactory Make;
  // The value of a TVEXExprNodeFunction; nullptr for a node class's operator.
  TVEXFunctionEvaluator Evaluate;
  // The result's type and size (of a text type: its length). nullptr leaves
  // them to the node class (aggregates, CAST, COALESCE, ROWNUM, LASTAUTOINC,
  // MIMETOBIN, whose nodes are not function nodes).
  TVEXFunctionTypeRule ResultType;
  TVEXFunctionSizeRule ResultSize;
};

// Every built-in function, one row per keyword.
std::span<const TVEXFunctionRow> FunctionRows();

// The row of a function node's operator (the first, when several keywords
// share it); nullptr for doUNDEFINED and for operators of no function.
const TVEXFunctionRow* FunctionRowOf(TVEXDataOperator Op);

// The node of a generic form: the row's factory, else a TVEXExprNodeFunction.
TVEXExprNodePtr NewFunctionNode(const TVEXFunctionRow& Row, TVEXFunctionArguments Arguments);

}  // namespace vex
