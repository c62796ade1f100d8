// Arithmetic operators and mathematical functions of expressions.
//
// The operators (+, unary -, *, /) work through the value type's arithmetic,
// so a number with a null on either side is null, while texts added together
// concatenate and skip nulls. The grammar writes a - b as the sum of a and the
// negation of b.
//
// A sum with a text among its operands and numbers for the rest is a text
// (the type rules pair a number with a text into the text type), and it is
// the concatenation of every operand's text in order, nulls skipped, as ||
// makes it: a + 1 + s of 7 and 'x' is '71x', the text the grammar gives
// 7 + 1 + 'x' (a text literal ends the numeric reading there), never 8 added
// first when the text is a column. Its size is the sum of the operands' text
// sizes, a number counting the width of its type's text. Other operators
// refuse a text: unary minus with 30123, * with 30126, / with 30127, each
// naming the text's type.
//
// The mathematical functions check their domain and raise the platform's math
// errors (rtl::EInvalidOp for an argument without a result, rtl::EZeroDivide
// for a pole, rtl::EOverflow for a result beyond the double range), never a NaN
// or an infinity; CEIL, FLOOR and one-argument ROUND raise rtl::EIntOverflow
// when the integer does not fit 32 bits. A null argument raises 30016 "Value
// is Null" (ABS and SQR of a null give null). A result stored through a typed
// store keeps the type of the node's first result.
#pragma once

#include "sql/nodes/VEXExprNode.h"

namespace vex {

class TVEXExprNodeArithmetic : public TVEXExprNode {
 public:
  using TVEXExprNode::TVEXExprNode;

  // Raises 30121 "Unknown operator: '%s'" for an operator it does not evaluate.
  TVEXVariant& GetDataValue() override;
  // The fold for the operators; a function's type is its row's
  // (VEXExprFunctionTable.cpp).
  TVEXAdvancedFieldType GetDataType() override;
  // A text sum: the operands' text sizes added; 0 for every other result.
  int32_t GetDataSize() override;

 private:
  void EvaluateSum();
  void EvaluateFunction();
  void EvaluateRound();
};

}  // namespace vex
