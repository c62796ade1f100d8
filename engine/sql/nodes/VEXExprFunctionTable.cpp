/*
 * Holds the table of built-in functions, together with the type rules, size rules and node
 * factories its rows point to. Each row pairs a keyword with its grammar place and argument form,
 * the error codes of that form, an optional factory, an optional evaluator, and type and size
 * rules that receive the finished node. The grammar finds a row by word and builds a generic form
 * through NewFunctionNode. The function nodes later find their row again by operator through
 * FunctionRowOf and call its rules. Because the rules run on a built node, they may read its
 * children and, for the date rules, its formatter.
 */
#include "sql/nodes/VEXExprFunctionTable.h"

#include <utility>

#include "foundation/value/VEXConverts.h"
#include "sql/nodes/VEXExprArithmetic.h"
#include "sql/nodes/VEXExprFunctionNodes.h"
#include "sql/nodes/VEXExprLeafNodes.h"

namespace vex {

namespace {

// ------------------------------------------------------------ result types

template <TVEXAdvancedFieldType T>
TVEXAdvancedFieldType ResultIs(TVEXExprNode&) {
  // There is one instantiation per fixed result type, so a row can point to a plain function
  // instead of holding the type.
  return T;
}

// ABS and SQR keep their argument's type: ABS of an integer is an integer. The node must have at
// least one child.
TVEXAdvancedFieldType TypeOfArgument(TVEXExprNode& Node) { return Node.Children[0]->GetDataType(); }

// The argument's text type; a CLOB gives the text type of its width, and an
// argument that is no text keeps its own type.
TVEXAdvancedFieldType TextOfArgument(TVEXExprNode& Node) {
  const TVEXAdvancedFieldType t = Node.Children[0]->GetDataType();
  if (IsStringAdvancedFieldType(t)) return t;
  const TVEXBaseFieldType b = AdvancedToBaseFieldType(t);
  // A CLOB maps to aftString and a wide CLOB to aftWideString, so UPPER or TRIM of a CLOB reports
  // a plain text type.
  if (b == bftClob) return aftString;
  if (b == bftWideClob) return aftWideString;
  return t;
}

// ROUND(x) is an integer, ROUND(x, digits) a double.
TVEXAdvancedFieldType RoundType(TVEXExprNode& Node) {
  // The rule counts children only: ROUND(2.5) has one child and is an integer, while ROUND(2.567,
  // 2) has two and is a double.
  return Node.Children.size() == 1 ? aftInteger : aftDouble;
}

// TODATE's type follows its format: a date, a time or both. Its rows are
// parsed into date-function nodes only.
TVEXAdvancedFieldType FormattedDateType(TVEXExprNode& Node) {
  // The static_cast needs a TVEXExprNodeDateFunction whose formatter was set by its format
  // constructor. The formatter alone decides between date, time and date-time.
  return static_cast<TVEXExprNodeDateFunction&>(Node).DateFormater->GetDataType();
}

// ------------------------------------------------------------ result sizes

int32_t NoSize(TVEXExprNode&) { return 0; }

// UPPER, LOWER and the TRIMs report their argument's size, which is the most they can return.
int32_t SizeOfArgument(TVEXExprNode& Node) { return Node.Children[0]->GetDataSize(); }

// The text's size; a text without one takes the length asked for, else the
// longest text a cast gives.
int32_t SubstringSize(TVEXExprNode& Node) {
  // Only a text result with a sizeless source takes the fallback. For example, a column of size 20
  // gives 20, and an expression of size 0 with a third argument 5 gives 5, since that argument is
  // evaluated here. With no third argument the size is 4096.
  const int32_t size = Node.Children[0]->GetDataSize();
  if (size != 0 || !IsStringAdvancedFieldType(Node.GetDataType())) return size;
  return Node.Children.size() > 2 ? Node.Children[2]->GetDataValue().AsInteger() : 4096;
}

int32_t FormatSize(TVEXExprNode& Node) {
  // The longest text the format can produce sizes the TOSTRING result.
  return static_cast<TVEXExprNodeDateFunction&>(Node).DateFormater->GetStringMaxSize();
}

// --------------------------------------------------------------- factories

// A node class that takes its operator and its arguments as children.
template <class N>
TVEXExprNodePtr NewOperatorNode(const TVEXFunctionRow& Row, TVEXFunctionArguments Arguments) {
  // The node receives the operator, not the row, so it looks the row up again through
  // FunctionRowOf for its type and size.
  auto node = std::make_unique<N>(Row.Operator, true, false);
  for (TVEXExprNodePtr& a : Arguments) node->Children.push_back(std::move(a));
  return node;
}

// The arguments are dropped because the clock words take none (fsWord).
TVEXExprNodePtr NewClockNode(const TVEXFunctionRow& Row, TVEXFunctionArguments) {
  return std::make_unique<TVEXExprNodeDateFunction>(Row.Operator);
}

TVEXExprNodePtr NewRowNumNode(const TVEXFunctionRow& Row, TVEXFunctionArguments) {
  // ROWNUM becomes a system node with empty names; it reads no table and only counts its own
  // evaluations.
  return std::make_unique<TVEXExprNodeSystem>(Row.Operator, "", "", false);
}

// These are plain function pointers, so the row array can stay constexpr.
constexpr TVEXFunctionFactory kArithmetic = &NewOperatorNode<TVEXExprNodeArithmetic>;
constexpr TVEXFunctionFactory kString = &NewOperatorNode<TVEXExprNodeStringFunction>;

// The codes of the generic forms, in the order of TVEXFunctionShape.
constexpr std::array<int32_t, 5> kNoCodes{};
// Slots not listed stay 0 by aggregate initialisation. The three codes follow the three steps of
// fsNumber in order.
constexpr std::array<int32_t, 5> kMathCodes{20261, 20262, 20263};
// Five codes, one for each of the five steps of fsTwoNumbers, in that form's order.
constexpr std::array<int32_t, 5> kPowerCodes{20264, 20265, 20267, 20268, 20266};
// fsText's three steps: "(", the argument, ")".
constexpr std::array<int32_t, 5> kLengthCodes{30083, 30085, 30084};
// These follow fsTextOperand's order: "(", the ")" check, then the argument.
constexpr std::array<int32_t, 5> kCaseTrimCodes{30090, 30091, 30092};

}  // namespace

// The array is a function-local static, so the returned span and every row reference stay valid
// for the whole program. POSITION and POS share an operator, as do SYSDATE, NOW and
// CURRENT_TIMESTAMP. FunctionRowOf returns the first row of each group, and the rows within a
// group carry the same rules, so the choice does not change a type or size.
std::span<const TVEXFunctionRow> FunctionRows() {
  // One row per keyword; a new function adds its row (and, evaluated by its
  // row, its evaluator above).
  // clang-format off
  static constexpr TVEXFunctionRow kRows[] = {
      // word            place       shape          operator        codes           make          evaluate  type                        size
      {"POSITION",       fpNumeric,  fsPosition,    doPOS,          kNoCodes,       nullptr,      nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"POS",            fpNumeric,  fsPosition,    doPOS,          kNoCodes,       nullptr,      nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"EXTRACT",        fpNumeric,  fsExtract,     doEXTRACT,      kNoCodes,       nullptr,      nullptr,  &ResultIs<aftWord>,         &NoSize},
      {"LENGTH",         fpNumeric,  fsText,        doLENGTH,       kLengthCodes,   kString,      nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"LASTAUTOINC",    fpNumeric,  fsLastAutoinc, doLASTAUTOINC,  kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"ROWNUM",         fpNumeric,  fsWord,        doROWNUM,       kNoCodes,       &NewRowNumNode, nullptr, nullptr,                   nullptr},
      {"ABS",            fpNumeric,  fsNumber,      doABS,          kMathCodes,     kArithmetic,  nullptr,  &TypeOfArgument,            &NoSize},
      {"ACOS",           fpNumeric,  fsNumber,      doACOS,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"ASIN",           fpNumeric,  fsNumber,      doASIN,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"ATAN",           fpNumeric,  fsNumber,      doATAN,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"CEIL",           fpNumeric,  fsNumber,      doCEIL,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"COS",            fpNumeric,  fsNumber,      doCOS,          kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"EXP",            fpNumeric,  fsNumber,      doEXP,          kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"FLOOR",          fpNumeric,  fsNumber,      doFLOOR,        kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"LOG",            fpNumeric,  fsNumber,      doLOG,          kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"POWER",          fpNumeric,  fsTwoNumbers,  doPOWER,        kPowerCodes,    kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"RAND",           fpNumeric,  fsNumber,      doRAND,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"ROUND",          fpNumeric,  fsRound,       doROUND,        kNoCodes,       nullptr,      nullptr,  &RoundType,                 &NoSize},
      {"SIGN",           fpNumeric,  fsNumber,      doSIGN,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftInteger>,      &NoSize},
      {"SIN",            fpNumeric,  fsNumber,      doSIN,          kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},
      {"SQR",            fpNumeric,  fsNumber,      doSQR,          kMathCodes,     kArithmetic,  nullptr,  &TypeOfArgument,            &NoSize},
      {"SQRT",           fpNumeric,  fsNumber,      doSQRT,         kMathCodes,     kArithmetic,  nullptr,  &ResultIs<aftDouble>,       &NoSize},

      {"UPPER",          fpString,   fsTextOperand, doUPPER,        kCaseTrimCodes, kString,      nullptr,  &TextOfArgument,            &SizeOfArgument},
      {"LOWER",          fpString,   fsTextOperand, doLOWER,        kCaseTrimCodes, kString,      nullptr,  &TextOfArgument,            &SizeOfArgument},
      {"TRIM",           fpString,   fsTextOperand, doTRIM,         kCaseTrimCodes, kString,      nullptr,  &TextOfArgument,            &SizeOfArgument},
      {"LTRIM",          fpString,   fsTextOperand, doLTRIM,        kCaseTrimCodes, kString,      nullptr,  &TextOfArgument,            &SizeOfArgument},
      {"RTRIM",          fpString,   fsTextOperand, doRTRIM,        kCaseTrimCodes, kString,      nullptr,  &TextOfArgument,            &SizeOfArgument},
      {"SUBSTRING",      fpString,   fsSubstring,   doSUBSTRING,    kNoCodes,       nullptr,      nullptr,  &TextOfArgument,            &SubstringSize},
      {"TOSTRING",       fpString,   fsToString,    doTOSTRING,     kNoCodes,       nullptr,      nullptr,  &ResultIs<aftString>,       &FormatSize},

      {"SYSDATE",        fpDateTime, fsWord,        doSYSDATE,      kNoCodes,       &NewClockNode, nullptr, &ResultIs<aftDateTime>,     &NoSize},
      {"NOW",            fpDateTime, fsWord,        doSYSDATE,      kNoCodes,       &NewClockNode, nullptr, &ResultIs<aftDateTime>,     &NoSize},
      {"CURRENT_TIMESTAMP", fpDateTime, fsWord,     doSYSDATE,      kNoCodes,       &NewClockNode, nullptr, &ResultIs<aftDateTime>,     &NoSize},
      {"CURRENT_TIME",   fpDateTime, fsWord,        doCURRENT_TIME, kNoCodes,       &NewClockNode, nullptr, &ResultIs<aftTime>,         &NoSize},
      {"CURRENT_DATE",   fpDateTime, fsWord,        doCURRENT_DATE, kNoCodes,       &NewClockNode, nullptr, &ResultIs<aftDate>,         &NoSize},
      {"TODATE",         fpDateTime, fsToDate,      doTODATE,       kNoCodes,       nullptr,      nullptr,  &FormattedDateType,         &NoSize},

      {"MIMETOBIN",      fpValue,    fsMimeToBin,   doMIMETOBIN,    kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},

      {"COUNT",          fpPrimary,  fsAggregate,   doCOUNT,        kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"AVG",            fpPrimary,  fsAggregate,   doAVG,          kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"MAX",            fpPrimary,  fsAggregate,   doMAX,          kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"MIN",            fpPrimary,  fsAggregate,   doMIN,          kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"SUM",            fpPrimary,  fsAggregate,   doSUM,          kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"COALESCE",       fpPrimary,  fsCoalesce,    doUNDEFINED,    kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
      {"CAST",           fpPrimary,  fsCast,        doCAST,         kNoCodes,       nullptr,      nullptr,  nullptr,                    nullptr},
  };
  // clang-format on
  return kRows;
}

const TVEXFunctionRow* FunctionRowOf(TVEXDataOperator Op) {
  // Rows whose operator is doUNDEFINED, such as COALESCE, are never found by operator, since
  // several may share that value.
  if (Op == doUNDEFINED) return nullptr;
  // This is a linear scan in table order, so on a shared operator the earlier row wins.
  for (const TVEXFunctionRow& row : FunctionRows())
    if (row.Operator == Op) return &row;
  return nullptr;
}

TVEXExprNodePtr NewFunctionNode(const TVEXFunctionRow& Row, TVEXFunctionArguments Arguments) {
  // A row's factory takes precedence. Without one, the node is a TVEXExprNodeFunction, which calls
  // the row's Evaluate on every evaluation.
  if (Row.Make != nullptr) return Row.Make(Row, std::move(Arguments));
  return std::make_unique<TVEXExprNodeFunction>(Row, std::move(Arguments));
}

}  // namespace vex
