// The built-in functions of the grammar: the lookup of a word in the function
// table (sql/nodes/VEXExprFunctionTable.h), its generic forms, and the
// routines of the functions with a form of their own. Once a function's word
// is seen, what its form requires is an error when missing.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExprParser.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprArithmetic.h"
#include "sql/nodes/VEXExprFunctionNodes.h"
#include "sql/nodes/VEXExprLeafNodes.h"

namespace vex {

namespace {

// Turns built-in function calls into expression nodes, driven by a table of rows that each give a
// word, a place, a shape and five error codes. FindFunction picks the row for the current token.
// ParseFunction then either handles the generic shapes itself, reading a fixed argument pattern
// and calling NewFunctionNode, or hands the call to a dedicated routine. Each dedicated routine
// begins on the function's word, reads past it, and raises an error, not null, for any required
// part that is missing. String arguments such as formats and names are passed through
// rtl::Utf16ToWin1252.
constexpr const char* kDateFormatExpected =
    "Const DateFormat string expected, but '%s' found at line %d, column %d";
constexpr const char* kStringArgumentExpected =
    "String argument expected for function '%s', but '%s' found at line %d, column %d";

// Word (upper case) read in Text, whose letters a to z are folded when Fold.
bool IsWordText(std::string_view Word, std::u16string_view Text, bool Fold) {
  if (Word.size() != Text.size()) return false;
  for (size_t i = 0; i < Word.size(); ++i) {
    char16_t c = Text[i];
    if (Fold && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<unsigned char>(Word[i])) return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ the table

const TVEXFunctionRow* TVEXExprParser::FindFunction(TVEXFunctionPlace Place) {
  // A reserved word is matched through its canonical name without folding; a plain string token is
  // matched with folding. The first row with the same place and word wins.
  const bool reserved = IsType(tktReservedWord);
  if (!reserved && !IsType(tktString)) return nullptr;
  const std::u16string_view text =
      reserved ? ReservedWordNames[Token.ReservedWord] : std::u16string_view(Token.Text);
  const TVEXFunctionRow* found = nullptr;
  for (const TVEXFunctionRow& row : FFunctions)
    if (row.Place == Place && IsWordText(row.Word, text, !reserved)) {
      found = &row;
      break;
    }
  if (found == nullptr || reserved) return found;
  // A plain name is a function only before "(", so that a column of that
  // name still reads as a column.
  const int32_t pos = SaveTokenPosition();
  ReadNextToken();
  const bool call = IsType(tktLeftParenthesis);
  RestoreTokenPosition(pos);
  return call ? found : nullptr;
}

TVEXExprNodePtr TVEXExprParser::ParseFunction(TVEXFunctionPlace Place) {
  const TVEXFunctionRow* found = FindFunction(Place);
  if (found == nullptr) return nullptr;
  const TVEXFunctionRow& row = *found;
  const std::string name(row.Word);
  // The five codes are used in the order in which the shape checks its parts; a shape that has
  // fewer checks leaves the later codes unused.
  const std::array<int32_t, 5>& code = row.Codes;
  TVEXFunctionArguments arguments;
  switch (row.Shape) {
    // A bare word such as a niladic function takes no argument list.
    case fsWord:
      ReadNextToken();
      break;
    case fsNumber:
    case fsText: {
      ReadNextToken();
      Expect(u"(", tktLeftParenthesis, code[0], "(");
      TVEXExprNodePtr argument =
          row.Shape == fsNumber ? ParseNumericValueExpression() : ParseStringValueExpression();
      if (!argument) RaiseArgumentExpected(code[1], name);
      Expect(u")", tktRightParenthesis, code[2], ")");
      arguments.push_back(std::move(argument));
      break;
    }
    case fsTextOperand: {
      ReadNextToken();
      Expect(u"(", tktLeftParenthesis, code[0], "(");
      TVEXExprNodePtr argument = ParseStringValueExpression();
      // The ')' check runs before the null-argument check. F() therefore reports a missing string
      // argument with ')' as the found text, while F(x y) reports a missing ')'.
      if (!IsType(tktRightParenthesis)) RaiseExpected(code[1], ")");
      if (!argument)
        throw EVEXException(code[2], kStringArgumentExpected, name, Token.Text, Token.LineNum,
                            Token.ColumnNum);
      ReadNextToken();
      arguments.push_back(std::move(argument));
      break;
    }
    case fsTwoNumbers: {
      ReadNextToken();
      Expect(u"(", tktLeftParenthesis, code[0], "(");
      TVEXExprNodePtr first = ParseNumericValueExpression();
      if (!first) RaiseArgumentExpected(code[1], name);
      if (!IsType(tktComma))
        RaiseAt(code[2], "comma (\",\") expected but not found at line %d, column %d");
      ReadNextToken();
      TVEXExprNodePtr second = ParseNumericValueExpression();
      if (!second) RaiseArgumentExpected(code[3], name);
      Expect(u")", tktRightParenthesis, code[4], ")");
      arguments.push_back(std::move(first));
      arguments.push_back(std::move(second));
      break;
    }
    // The dedicated routines read the function word themselves, so the token is not advanced here.
    case fsPosition:
      return ParsePositionExpression();
    case fsExtract:
      return ParseExtractExpression();
    case fsLastAutoinc:
      return ParseLastAutoincFunction();
    case fsRound:
      return ParseRoundFunction();
    case fsSubstring:
      return ParseSubstringFunction();
    case fsToString:
      return ParseToStringFunction();
    case fsToDate:
      return ParseToDateFunction();
    case fsMimeToBin:
      return ParseMimeToBinFunction();
    case fsAggregate:
      return ParseAggregate(row.Operator);
    case fsCast:
      return ParseCastSpecification();
    case fsCoalesce:
      return ParseCoalesce();
  }
  return NewFunctionNode(row, std::move(arguments));
}

// ------------------------------------------------------------------ numeric

TVEXExprNodePtr TVEXExprParser::ParsePositionExpression() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30078, "(");
  TVEXExprNodePtr text = ParseStringValueExpression();
  if (!text) RaiseArgumentExpected(30079, "POS");
  // The two text arguments may be separated by ',' or IN, as in POS(a, b) or POS(a IN b).
  if (!IsType(tktComma) && !IsWord(rwIN)) RaiseExpected(30080, ",' or 'IN");
  ReadNextToken();
  TVEXExprNodePtr within = ParseStringValueExpression();
  if (!within) RaiseArgumentExpected(30081, "POS");
  Expect(u")", tktRightParenthesis, 30082, ")");
  return std::make_unique<TVEXExprNodeStringFunction>(doPOS, std::move(text), std::move(within),
                                                      true, false);
}

TVEXExprNodePtr TVEXExprParser::ParseExtractExpression() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 20277, "(");
  constexpr const char* kFields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
  // The field must be one of the six reserved words. The source after FROM is a value expression
  // primary, so a compound expression needs its own parentheses.
  if (!IsType(tktReservedWord)) RaiseExpected(20278, kFields);
  TVEXDateTimeExtractField field;
  if (IsWord(rwYEAR))
    field = dtefYear;
  else if (IsWord(rwMONTH))
    field = dtefMonth;
  else if (IsWord(rwDAY))
    field = dtefDay;
  else if (IsWord(rwHOUR))
    field = dtefHour;
  else if (IsWord(rwMINUTE))
    field = dtefMinute;
  else if (IsWord(rwSECOND))
    field = dtefSecond;
  else
    RaiseExpected(20279, kFields);
  ReadNextToken();
  if (!IsWord(rwFROM)) RaiseExpected(20280, "FROM");
  ReadNextToken();
  TVEXExprNodePtr source = ParseValueExpressionPrimary();
  if (!source) RaiseArgumentExpected(20281, "EXTRACT (... FROM ...)");
  Expect(u")", tktRightParenthesis, 20282, ")");
  return std::make_unique<TVEXExprNodeDateFunction>(doEXTRACT, field, std::move(source));
}

TVEXExprNodePtr TVEXExprParser::ParseLastAutoincFunction() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30086, "(");
  // The table name is taken from whatever token follows '(', without any check of its type. The
  // same applies to the column name after the comma.
  const std::string table = rtl::Utf16ToWin1252(Token.Text);
  ReadNextToken();
  // The optional MEMORY word after the table forces inMemory; otherwise the expression's own
  // setting is used.
  bool inMemory = FExpr.FInMemory;
  if (IsWord(rwMEMORY)) {
    inMemory = true;
    ReadNextToken();
  }
  Expect(u",", tktComma, 30334, ",");
  const std::string column = rtl::Utf16ToWin1252(Token.Text);
  ReadNextToken();
  Expect(u")", tktRightParenthesis, 30089, ")");
  return NewLastAutoIncNode(FExpr.FSessionName, FExpr.FDatabaseName, table, column, inMemory);
}

TVEXExprNodePtr TVEXExprParser::ParseRoundFunction() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30502, "(");
  // The children are the value, then the optional digits, then the optional mode, in that order;
  // the mode may only follow the digits.
  TVEXExprNodePtr node = std::make_unique<TVEXExprNodeArithmetic>(doROUND, true, false);
  TVEXExprNodePtr value = ParseNumericValueExpression();
  if (!value) RaiseArgumentExpected(30503, "ROUND");
  node->Children.push_back(std::move(value));
  if (IsType(tktComma)) {
    ReadNextToken();
    TVEXExprNodePtr digits = ParseNumericValueExpression();
    if (!digits) RaiseArgumentExpected(30504, "ROUND");
    node->Children.push_back(std::move(digits));
    if (IsType(tktComma)) {
      ReadNextToken();
      // Only the nine rounding-mode words, HALFEVEN to RNDUP.
      if (!IsType(tktReservedWord) || Token.ReservedWord < rwHALFEVEN ||
          Token.ReservedWord > rwRNDUP)
        RaiseArgumentExpected(30505, "ROUND");
      TVEXExprNodePtr mode = NewConst();
      // The mode is stored as the reserved word's own enumeration value, so the range check above
      // depends on those words being contiguous from rwHALFEVEN to rwRNDUP.
      mode->Value.SetAsInteger(static_cast<int32_t>(Token.ReservedWord));
      node->Children.push_back(std::move(mode));
      ReadNextToken();
    }
  }
  Expect(u")", tktRightParenthesis, 30506, ")");
  return node;
}

// ------------------------------------------------------------------- string

TVEXExprNodePtr TVEXExprParser::ParseSubstringFunction() {
  const std::string name = GetOperatorName(doSUBSTRING);
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30098, "(");
  TVEXExprNodePtr node = std::make_unique<TVEXExprNodeStringFunction>(doSUBSTRING, true, false);
  TVEXExprNodePtr text = ParseStringValueExpression();
  if (!text) RaiseArgumentExpected(30099, name);
  node->Children.push_back(std::move(text));
  if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(30100, ",' or 'from");
  ReadNextToken();
  TVEXExprNodePtr start = ParseNumericValueExpression();
  if (!start) RaiseArgumentExpected(30101, name);
  node->Children.push_back(std::move(start));
  if (IsType(tktComma) || IsWord(rwFOR)) {
    ReadNextToken();
    if (TVEXExprNodePtr length = ParseNumericValueExpression())
      node->Children.push_back(std::move(length));
    Expect(u")", tktRightParenthesis, 30104, ")");
  } else if (IsType(tktRightParenthesis)) {
    ReadNextToken();
  } else {
    RaiseExpected(30103, ")' or ',' or 'FOR");
  }
  return node;
}

TVEXExprNodePtr TVEXExprParser::ParseToStringFunction() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30093, "(");
  TVEXExprNodePtr value = ParseValueExpression();
  if (!value) RaiseArgumentExpected(30094, GetOperatorName(doTOSTRING));
  // FROM is accepted in place of the comma, although the error text names only ','.
  if (!IsType(tktComma) && !IsWord(rwFROM)) RaiseExpected(30095, ",");
  ReadNextToken();
  // The format must be a quoted literal; a parameter or an expression here is an error.
  if (!IsType(tktQuotedString)) RaiseFound(30096, kDateFormatExpected);
  const std::string format = rtl::Utf16ToWin1252(Token.Text);
  ReadNextToken();
  Expect(u")", tktRightParenthesis, 30097, ")");
  return std::make_unique<TVEXExprNodeDateFunction>(doTOSTRING, std::move(value), format);
}

// ---------------------------------------------------------------- date-time

TVEXExprNodePtr TVEXExprParser::ParseDateTimeValueFunction() {
  // A date-time function of the table is tried first. Otherwise only a parameter whose value is of
  // a date-time type is accepted, and any other token gives null.
  if (TVEXExprNodePtr function = ParseFunction(fpDateTime)) return function;
  if (!IsParameterOf([](const TVEXVariant& v) { return v.IsDateTimeDataType(); })) return nullptr;
  // The value copied whole, as a number's or a text's.
  TVEXExprNodePtr node = NewParamConst();
  ReadNextToken();
  return node;
}

TVEXExprNodePtr TVEXExprParser::ParseToDateFunction() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30105, "(");
  TVEXExprNodePtr text = ParseStringValueExpression();
  if (!text) RaiseArgumentExpected(30107, "ToDate");
  Expect(u",", tktComma, 30108, ",");
  // As in ToString, the format must be a quoted string literal.
  if (!IsType(tktQuotedString)) RaiseFound(30109, kDateFormatExpected);
  const std::string format = rtl::Utf16ToWin1252(Token.Text);
  ReadNextToken();
  Expect(u")", tktRightParenthesis, 30106, ")");
  return std::make_unique<TVEXExprNodeDateFunction>(doTODATE, std::move(text), format);
}

// ---------------------------------------------------------------- MIMETOBIN

TVEXExprNodePtr TVEXExprParser::ParseMimeToBinFunction() {
  ReadNextToken();
  Expect(u"(", tktLeftParenthesis, 30479, "(");
  // Only a quoted literal is accepted as the argument. It is stored as an ANSI string constant
  // after passing through rtl::Utf16ToWin1252.
  if (!IsType(tktQuotedString))
    throw EVEXException(30480, kStringArgumentExpected, "MimeToBin()", Token.Text, Token.LineNum,
                        Token.ColumnNum);
  TVEXExprNodePtr text = NewConst();
  text->Value.SetAsAnsiString(rtl::Utf16ToWin1252(Token.Text));
  ReadNextToken();
  Expect(u")", tktRightParenthesis, 30481, ")");
  return NewMimeToBinNode(std::move(text));
}

}  // namespace vex
