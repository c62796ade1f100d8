// The parser's token routines, its memory of outcomes, and the condition half
// of the grammar: search conditions, predicates and subqueries.
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExprParser.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprLeafNodes.h"

namespace vex {

namespace {

// Builds the condition half of an SQL expression tree by recursive descent with backtracking.
// Token helpers wrap the lexer so that a production can save a token number, try a reading and
// restore it. A memo keyed by production and token number records outcomes across those retries.
// Search conditions descend through OR, AND, NOT, IS and boolean primaries to the predicates,
// whose operands are row values, scalar subqueries or value expressions. Subqueries are cached by
// the token number of their SELECT, so a reparse after backtracking reuses the first parse.
constexpr const char* kBooleanExpected =
    "Boolean expression expected, but '%s' found at line %d, column %d";

const TVEXExprNodeConst* AsConst(const TVEXExprNode* Node) {
  return dynamic_cast<const TVEXExprNodeConst*>(Node);
}

bool IsTextType(TVEXBaseFieldType T) { return IsStringBaseFieldType(T); }

bool IsTextOrDateTimeType(TVEXBaseFieldType T) {
  return IsStringBaseFieldType(T) || IsDateTimeBaseFieldType(T);
}

// A constant holding a string that ends in '*' loses it (a partial key).
bool StripPartialKeyStar(TVEXExprNode* Node) {
  auto* c = dynamic_cast<TVEXExprNodeConst*>(Node);
  if (!c || c->Value.IsNull() || !c->Value.IsStringDataType()) return false;
  if (c->Value.IsWideStringDataType()) {
    std::u16string text = c->Value.AsWideString();
    if (text.empty() || text.back() != u'*') return false;
    text.pop_back();
    c->Value.SetAsWideString(text);
  } else {
    std::string text = c->Value.AsAnsiString();
    if (text.empty() || text.back() != '*') return false;
    text.pop_back();
    c->Value.SetAsAnsiString(text);
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ token routines

TVEXExprParser::TVEXExprParser(TVEXExpression& Expr, TVEXLexer& Lexer,
                               std::span<const TVEXFunctionRow> Functions)
    : FExpr(Expr), LLex(&Lexer), FFunctions(Functions) {}

// Returns false past the end of the tokens. The text is then cleared, and the position is moved to
// the command's last token so that later errors point at it.
bool TVEXExprParser::ReadCurrentToken() {
  if (LLex->GetCurrentToken(Token)) return true;
  // Past the end: an "Unexpected end" names the command's last token.
  Token.Text.clear();
  const int32_t command = LLex->CurrentCommandNo;
  if (command >= 0 && command < LLex->NumCommands()) {
    const std::vector<TToken>& tokens = LLex->Commands[static_cast<size_t>(command)].Tokens;
    if (!tokens.empty()) {
      Token.LineNum = tokens.back().LineNum;
      Token.ColumnNum = tokens.back().ColumnNum;
    }
  }
  return false;
}

bool TVEXExprParser::ReadNextToken() { return LLex->GetNextToken(Token); }

// An empty TokenTypes set accepts any token. With RaiseAtEnd false, both failures only return
// false, and Token keeps whatever the lexer gave it.
bool TVEXExprParser::ReadNextSpecifiedToken(TTokenTypes TokenTypes, bool RaiseAtEnd) {
  if (!ReadNextToken()) {
    if (RaiseAtEnd) RaiseAt(30063, "Unexpected end of SQL command found at line %d, column %d");
    return false;
  }
  if (!TokenTypes.Empty() && !TokenTypes.Contains(Token.TokenType)) {
    if (RaiseAtEnd) RaiseFound(30064, "Unexpected token '%s' found at line %d, column %d");
    return false;
  }
  return true;
}

int32_t TVEXExprParser::SaveTokenPosition() const { return LLex->GetCurrentTokenNo(); }

// When the lexer rejects the token number, the cleared text keeps the stale token from matching
// any word or symbol.
void TVEXExprParser::RestoreTokenPosition(int32_t TokenNo) {
  if (!LLex->SetCurrentTokenNo(TokenNo, Token)) Token.Text.clear();
}

// The key packs the production into the top 8 bits and the token number into the low 24. For
// example, production 3 at token 17 gives 0x03000011. An unrecorded pair reads as 0.
int16_t TVEXExprParser::Recall(TProduction P, int32_t Pos) const {
  auto it = FMemo.find((static_cast<uint32_t>(P) << 24) | static_cast<uint32_t>(Pos));
  return it == FMemo.end() ? 0 : it->second;
}

void TVEXExprParser::Remember(TProduction P, int32_t Pos, int16_t Outcome) {
  FMemo[(static_cast<uint32_t>(P) << 24) | static_cast<uint32_t>(Pos)] = Outcome;
}

// The count is taken back before the throw, so a rejected nesting leaves the depth as it found it.
TVEXExprParser::TDepth::TDepth(TVEXExprParser& P) : FP(P) {
  if (++FP.FDepth > kMaxNestingDepth) {
    --FP.FDepth;
    FP.RaiseAt(30512, "Expression is nested too deeply at line %d, column %d");
  }
}

// True only for a parameter token that has a value and whose value passes Kind. Kind is never
// called for any other token.
bool TVEXExprParser::IsParameterOf(bool (*Kind)(const TVEXVariant&)) const {
  return Token.TokenType == tktParameter && Token.ParamValue != nullptr && Kind(*Token.ParamValue);
}

void TVEXExprParser::RaiseExpected(int32_t Code, std::string_view Expected) const {
  throw EVEXException(Code, "Token '%s' expected, but '%s' found at line %d, column %d", Expected,
                      Token.Text, Token.LineNum, Token.ColumnNum);
}

void TVEXExprParser::RaiseArgumentExpected(int32_t Code, std::string_view Function) const {
  throw EVEXException(Code, "Argument expected for function '%s' at line %d, column %d", Function,
                      Token.LineNum, Token.ColumnNum);
}

void TVEXExprParser::RaiseFound(int32_t Code, std::string_view Format) const {
  throw EVEXException(Code, Format, Token.Text, Token.LineNum, Token.ColumnNum);
}

void TVEXExprParser::RaiseAt(int32_t Code, std::string_view Format) const {
  throw EVEXException(Code, Format, Token.LineNum, Token.ColumnNum);
}

// With Type tktString the token's text is compared with Symbol; otherwise only its type is
// checked. On a match the token is always read over.
void TVEXExprParser::Expect(std::u16string_view Symbol, TTokenType Type, int32_t Code,
                            std::string_view Text) {
  const bool found = Type == tktString ? IsSymbol(Symbol) : IsType(Type);
  if (!found) RaiseExpected(Code, Text);
  ReadNextToken();
}

TVEXExprNodePtr TVEXExprParser::NewConst() const {
  return std::make_unique<TVEXExprNodeConst>(true, false);
}

// ParamTokenNo is taken before any read, so it is the parameter's own token. Callers read past the
// parameter themselves.
TVEXExprNodePtr TVEXExprParser::NewParamConst(bool Copy) {
  TVEXExprNodePtr node = NewConst();
  node->Value.Assign(*Token.ParamValue, Copy);
  static_cast<TVEXExprNodeConst&>(*node).ParamTokenNo = SaveTokenPosition();
  return node;
}

TVEXExprNodePtr TVEXExprParser::NewBool(TVEXDataOperator Op) const {
  return std::make_unique<TVEXExprNodeBoolean>(Op, true, false, "");
}

// ------------------------------------------------------------ boolean levels

TVEXExprNodePtr TVEXExprParser::ParseSearchCondition() {
  TDepth depth(*this);
  return Memo(prSearchCondition, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr result = ParseBooleanTerm();
    if (!result) return nullptr;
    while (IsWord(rwOR)) {
      ReadNextToken();
      TVEXExprNodePtr term = ParseBooleanTerm();
      if (!term) RaiseFound(30070, kBooleanExpected);
      result = std::make_unique<TVEXExprNodeBoolean>(doOR, std::move(result), std::move(term), true,
                                                     false);
    }
    return result;
  });
}

// AND is flat: a AND b AND c becomes one AND node with three children. A single factor is returned
// unwrapped.
TVEXExprNodePtr TVEXExprParser::ParseBooleanTerm() {
  TVEXExprNodePtr first = ParseBooleanFactor();
  if (!first || !IsWord(rwAND)) return first;
  TVEXExprNodePtr node = NewBool(doAND);
  node->Children.push_back(std::move(first));
  while (IsWord(rwAND)) {
    ReadNextToken();
    TVEXExprNodePtr factor = ParseBooleanFactor();
    if (!factor) RaiseFound(30069, kBooleanExpected);
    node->Children.push_back(std::move(factor));
  }
  return node;
}

TVEXExprNodePtr TVEXExprParser::ParseBooleanFactor() {
  const bool negated = IsWord(rwNOT);
  if (negated) ReadNextToken();
  TVEXExprNodePtr test = ParseBooleanTest();
  if (!test || !negated) return test;
  return std::make_unique<TVEXExprNodeBoolean>(doNOT, std::move(test), true, false);
}

TVEXExprNodePtr TVEXExprParser::ParseBooleanTest() {
  TVEXExprNodePtr primary = ParseBooleanPrimary();
  if (!primary || !IsWord(rwIS)) return primary;
  ReadNextToken();
  const bool negated = IsWord(rwNOT);
  if (negated) ReadNextToken();
  TVEXDataOperator op;
  if (IsWord(rwTRUE)) {
    op = negated ? doNOT : doUNDEFINED;
  } else if (IsWord(rwFALSE)) {
    op = negated ? doUNDEFINED : doNOT;
  } else if (IsWord(rwUNKNOWN)) {
    op = negated ? doISNOTNULL : doISNULL;
  } else {
    RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
  }
  ReadNextToken();
  if (op == doUNDEFINED) return primary;
  return std::make_unique<TVEXExprNodeBoolean>(op, std::move(primary), true, false);
}

TVEXExprNodePtr TVEXExprParser::ParseBooleanPrimary() {
  // There are three alternatives in this order: a predicate, a parenthesised search condition, and
  // a bare row value such as a logical column or function.
  return MemoFirstAlternative(prBooleanPrimary, 3, [this](int16_t alt) -> TVEXExprNodePtr {
    TVEXExprNodePtr result;
    if (alt == 0) {
      result = ParsePredicate();
    } else if (alt == 1) {
      if (IsType(tktLeftParenthesis)) {
        ReadNextToken();
        result = ParseSearchCondition();
        // A condition in parentheses must be closed right after it, so
        // that nothing written inside is silently left out.
        if (result && !IsType(tktRightParenthesis)) result.reset();
        if (result) ReadNextToken();
      }
    } else {
      result = ParseRowValue();
    }
    return result;
  });
}

// ---------------------------------------------------------------- predicates

TVEXExprNodePtr TVEXExprParser::ParsePredicate() {
  using Production = TVEXExprNodePtr (TVEXExprParser::*)();
  static constexpr Production kAlternatives[] = {
      &TVEXExprParser::ParseTruthValue,          &TVEXExprParser::ParseQuantifiedComparison,
      &TVEXExprParser::ParseComparisonPredicate, &TVEXExprParser::ParseLikePredicate,
      &TVEXExprParser::ParseNullPredicate,       &TVEXExprParser::ParseBetweenPredicate,
      &TVEXExprParser::ParseInPredicate,         &TVEXExprParser::ParseExistsPredicate};
  const int32_t pos = SaveTokenPosition();
  for (Production p : kAlternatives) {
    RestoreTokenPosition(pos);
    if (TVEXExprNodePtr result = (this->*p)()) return result;
  }
  RestoreTokenPosition(pos);
  return nullptr;
}

// Accepts the words TRUE and FALSE, or a parameter whose value is of logical type. Anything else
// returns null without reading a token.
TVEXExprNodePtr TVEXExprParser::ParseTruthValue() {
  TVEXExprNodePtr node;
  if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
    node = NewConst();
    node->Value.SetAsBoolean(IsWord(rwTRUE));
  } else if (IsParameterOf([](const TVEXVariant& v) { return v.DataType() == bftLogical; })) {
    node = NewParamConst();
  } else {
    return nullptr;
  }
  ReadNextToken();
  return node;
}

// Only string-type tokens are compared with the six operators. A token is read over only when it
// matches, so doUNDEFINED leaves the position untouched.
TVEXDataOperator TVEXExprParser::ParseComparisonOperator() {
  if (!IsType(tktString)) return doUNDEFINED;
  static constexpr std::pair<std::u16string_view, TVEXDataOperator> kOps[] = {
      {u"=", doEQ}, {u"<>", doNE}, {u"<", doLT}, {u">", doGT}, {u"<=", doLE}, {u">=", doGE}};
  for (const auto& [text, op] : kOps)
    if (Token.Text == text) {
      ReadNextToken();
      return op;
    }
  return doUNDEFINED;
}

// Has the form operand, operator, ALL / ANY / SOME, then a one-field subquery. Any missing part
// returns null rather than raising an error, so ParsePredicate can fall through to the next
// alternative.
TVEXExprNodePtr TVEXExprParser::ParseQuantifiedComparison() {
  return Memo(prQuantifiedComparison, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr operand = ParseRowValue();
    if (!operand) return nullptr;
    const TVEXDataOperator op = ParseComparisonOperator();
    if (op == doUNDEFINED) return nullptr;
    TVEXQuantifier quantifier;
    if (IsWord(rwALL))
      quantifier = qALL;
    else if (IsWord(rwANY) || IsWord(rwSOME))
      quantifier = qANY;
    else
      return nullptr;
    ReadNextToken();
    TVEXExprNodePtr subquery = ParseSubquery(false, true);
    if (!subquery) return nullptr;
    return std::make_unique<TVEXExprNodeComparison>(op, quantifier, std::move(operand),
                                                    std::move(subquery), FExpr.F3ValueLogic,
                                                    FExpr.FCaseInsensitive, FExpr.FPartialKey);
  });
}

// The right side is parsed with ParseRowValue too, so a scalar subquery may stand on either side.
TVEXExprNodePtr TVEXExprParser::ParseComparisonPredicate() {
  return Memo(prComparisonPredicate, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr left = ParseRowValue();
    if (!left) return nullptr;
    const TVEXDataOperator op = ParseComparisonOperator();
    if (op == doUNDEFINED) return nullptr;
    TVEXExprNodePtr right = ParseRowValue();
    if (!right) return nullptr;

    // 1. Partial keys of a dataset filter: 'Jo*' matches by prefix.
    bool partial = false;
    // The right-hand strip is written first in the OR so that it runs even when the left side
    // already stripped a star. With FPartialKey set, Name = 'Jo*' becomes Name = 'Jo' with partial
    // set.
    if (FExpr.FPartialKey) {
      partial = StripPartialKeyStar(left.get());
      partial = StripPartialKeyStar(right.get()) || partial;
    }

    // 2. A column compared with a null text or date-time constant (the empty
    // literal, a null parameter of such a type) is a null test.
    const TVEXExprNodeConst* leftConst = AsConst(left.get());
    const TVEXExprNodeConst* rightConst = AsConst(right.get());
    // For example, Name = <null text constant> becomes IS NULL on Name, and <> becomes IS NOT
    // NULL. The constant node is dropped. Other types, or a non-column side, go on to an ordinary
    // comparison.
    if (op == doEQ || op == doNE) {
      const TVEXExprNodeConst* constant = nullptr;
      TVEXExprNodePtr* column = nullptr;
      if (IsColumnNode(left.get()) && rightConst) {
        constant = rightConst;
        column = &left;
      } else if (IsColumnNode(right.get()) && leftConst) {
        constant = leftConst;
        column = &right;
      }
      if (constant && constant->Value.IsNull() && IsTextOrDateTimeType(constant->Value.DataType()))
        return std::make_unique<TVEXExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL,
                                                     std::move(*column), true, false);
    }

    // 3. The three-valued flag.
    auto columnAgainst = [](const TVEXExprNode* a, const TVEXExprNodeConst* b) {
      return IsColumnNode(a) && b &&
             (b->Value.IsNull() || IsTextOrDateTimeType(b->Value.DataType()));
    };
    // Three-valued logic is switched off when a column meets a constant that is null or of text or
    // date-time type. It is also off when a non-null text value meets a null value. Otherwise it
    // stays on.
    bool threeValued =
        !(columnAgainst(left.get(), rightConst) || columnAgainst(right.get(), leftConst));
    auto textAgainstNull = [](const TVEXExprNode& a, const TVEXExprNode& b) {
      return !a.Value.IsNull() && IsTextType(a.Value.DataType()) && b.Value.IsNull();
    };
    if (textAgainstNull(*left, *right) || textAgainstNull(*right, *left)) threeValued = false;

    return std::make_unique<TVEXExprNodeComparison>(op, std::move(left), std::move(right),
                                                    threeValued, FExpr.FCaseInsensitive, partial);
  });
}

// NOT is read before LIKE. When LIKE does not follow, null is returned with the NOT already read;
// ParsePredicate restores the position for the next alternative.
TVEXExprNodePtr TVEXExprParser::ParseLikePredicate() {
  return Memo(prLikePredicate, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr operand = ParseRowValue();
    if (!operand) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) ReadNextToken();
    if (!IsWord(rwLIKE)) return nullptr;
    ReadNextToken();
    TVEXExprNodePtr pattern = ParseRowValue();
    if (!pattern) return nullptr;
    bool hasEscape = false;
    std::string escape;
    if (IsWord(rwESCAPE)) {
      hasEscape = true;
      ReadNextToken();
      // The escape character comes from a parameter's value when one is given, and otherwise from
      // the token's own text. Either way it must be exactly one UTF-16 unit, or an error is
      // raised.
      const std::u16string text = IsType(tktParameter) && Token.ParamValue != nullptr
                                      ? Token.ParamValue->AsWideString()
                                      : Token.Text;
      if (text.size() != 1)
        RaiseAt(20294,
                "Invalid escape character length (should be a single character) at line %d, "
                "column %d");
      escape = rtl::Utf16ToWin1252(text);
      ReadNextToken();
    }
    auto* constant = dynamic_cast<TVEXExprNodeConst*>(pattern.get());
    // A constant pattern that the node reports as equal to a partial-compare pattern, with no '_'
    // and no ESCAPE, is truncated and becomes a partial comparison. NOT LIKE becomes a partial
    // not-equal in this case.
    if (!hasEscape && constant && !constant->Value.IsNull() && constant->Value.IsStringDataType() &&
        constant->IsLikePatternEqualToPartialComparePattern() &&
        constant->Value.AsWideString().find(u'_') == std::u16string::npos) {
      constant->TruncateForPartialCompare();
      return std::make_unique<TVEXExprNodeComparison>(negated ? doNE : doEQ, std::move(operand),
                                                      std::move(pattern), false,
                                                      FExpr.FCaseInsensitive, true);
    }
    // This Boolean constructor takes the case flag and the escape text, not the operand flags used
    // elsewhere. The operand and pattern are added as children in that order.
    auto node = std::make_unique<TVEXExprNodeBoolean>(negated ? doNOTLIKE : doLIKE,
                                                      FExpr.FCaseInsensitive, false, escape);
    node->Children.push_back(std::move(operand));
    node->Children.push_back(std::move(pattern));
    return node;
  });
}

// Has the form operand IS [NOT] NULL. Without NULL after IS, null is returned, which leaves IS
// TRUE / FALSE / UNKNOWN to ParseBooleanTest.
TVEXExprNodePtr TVEXExprParser::ParseNullPredicate() {
  return Memo(prNullPredicate, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr operand = ParseRowValue();
    if (!operand || !IsWord(rwIS)) return nullptr;
    ReadNextToken();
    const bool negated = IsWord(rwNOT);
    if (negated) ReadNextToken();
    if (!IsWord(rwNULL)) return nullptr;
    ReadNextToken();
    return std::make_unique<TVEXExprNodeBoolean>(negated ? doISNOTNULL : doISNULL,
                                                 std::move(operand), true, false);
  });
}

// The AND between the bounds is read here. Because predicates are parsed below ParseBooleanTerm, x
// BETWEEN 1 AND 5 AND y keeps only the first AND inside BETWEEN.
TVEXExprNodePtr TVEXExprParser::ParseBetweenPredicate() {
  return Memo(prBetweenPredicate, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr operand = ParseRowValue();
    if (!operand) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) ReadNextToken();
    if (!IsWord(rwBETWEEN)) return nullptr;
    ReadNextToken();
    TVEXExprNodePtr low = ParseRowValue();
    if (!low || !IsWord(rwAND)) return nullptr;
    ReadNextToken();
    TVEXExprNodePtr high = ParseRowValue();
    if (!high) return nullptr;
    return std::make_unique<TVEXExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN,
                                                 std::move(operand), std::move(low),
                                                 std::move(high), true, false);
  });
}

TVEXExprNodePtr TVEXExprParser::ParseInPredicate() {
  return Memo(prInPredicate, [&](int16_t, int16_t&) -> TVEXExprNodePtr {
    TVEXExprNodePtr operand = ParseRowValue();
    if (!operand) return nullptr;
    const bool negated = IsWord(rwNOT);
    if (negated) ReadNextToken();
    if (!IsWord(rwIN)) return nullptr;
    ReadNextToken();
    if (!IsType(tktLeftParenthesis)) return nullptr;
    TVEXExprNodePtr node = NewBool(negated ? doNOTIN : doIN);
    node->Children.push_back(std::move(operand));
    ReadNextToken();
    // A subquery list becomes the second child. Its closing parenthesis is read only when present.
    if (IsWord(rwSELECT)) {
      TVEXExprNodePtr subquery = ParseSubquery(false, true);
      if (!subquery) return nullptr;
      node->Children.push_back(std::move(subquery));
      if (IsType(tktRightParenthesis)) ReadNextToken();
      return node;
    }
    // The items; the comma between them may be left out.
    for (;;) {
      TVEXExprNodePtr item = ParseValueExpression();
      if (!item) return nullptr;
      node->Children.push_back(std::move(item));
      if (IsType(tktComma)) {
        ReadNextToken();
      } else if (IsType(tktRightParenthesis)) {
        ReadNextToken();
        break;
      }
    }
    return node;
  });
}

// EXISTS reads all leading parentheses itself, so the subquery sees none of its own. Exactly that
// many closing parentheses must follow; each missing one raises 30492.
TVEXExprNodePtr TVEXExprParser::ParseExistsPredicate() {
  if (!IsWord(rwEXISTS)) return nullptr;
  ReadNextToken();
  int32_t open = 0;
  while (IsType(tktLeftParenthesis)) {
    ++open;
    ReadNextToken();
  }
  TVEXExprNodePtr subquery = ParseSubquery(false, false);
  if (!subquery) return nullptr;
  for (int32_t i = 0; i < open; ++i) {
    if (!IsType(tktRightParenthesis)) RaiseAt(30492, "Missing symbol ')' at line %d, column %d");
    ReadNextToken();
  }
  return std::make_unique<TVEXExprNodeBoolean>(doEXISTS, std::move(subquery), true, false);
}

// ------------------------------------------------------ operands, subqueries

TVEXExprNodePtr TVEXExprParser::ParseRowValue() {
  // When first is 0, a one-row, one-field subquery is tried. Otherwise, or when that fails, winner
  // is set to 1 for Memo and a row value constructor is parsed.
  return Memo(prRowValue, [&](int16_t first, int16_t& winner) -> TVEXExprNodePtr {
    if (first == 0) {
      if (TVEXExprNodePtr subquery = ParseSubquery(true, true)) return subquery;
    }
    winner = 1;
    return ParseRowValueConstructor();
  });
}

// The NULL literal is tried before a general value expression.
TVEXExprNodePtr TVEXExprParser::ParseRowValueConstructor() {
  if (TVEXExprNodePtr null = ParseNullLiteral()) return null;
  return ParseValueExpression();
}

// Leading parentheses are counted. Without SELECT after them, the position is restored and null is
// returned, so (a + b) is still read as an expression.
TVEXExprNodePtr TVEXExprParser::ParseSubquery(bool MustHaveOneRow, bool MustHaveOneField) {
  const int32_t pos = SaveTokenPosition();
  int32_t open = 0;
  while (IsType(tktLeftParenthesis)) {
    ++open;
    ReadNextToken();
  }
  if (!IsWord(rwSELECT)) {
    RestoreTokenPosition(pos);
    return nullptr;
  }
  // A filter or DEFAULT text is parsed with a lexer that is gone once the
  // parse ends, and a subquery node would read it again when evaluated.
  if (FExpr.FOwnLexer)
    RaiseFound(30511,
               "Subquery is not allowed in a filter or default value, '%s' found at line %d, "
               "column %d");
  // start is the token number of SELECT. A subquery already parsed from that token is rebuilt from
  // its recorded ParsedAt result, so backtracking does not parse it a second time.
  const int32_t start = SaveTokenPosition();
  std::unique_ptr<TVEXExprNodeSubquery> node;
  if (auto known = FSubqueries.find(start); known != FSubqueries.end()) {
    node = std::make_unique<TVEXExprNodeSubquery>(MustHaveOneField, MustHaveOneRow, FExpr.LDataset,
                                                  LLex, known->second);
  } else {
    node = std::make_unique<TVEXExprNodeSubquery>(MustHaveOneField, MustHaveOneRow, FExpr.LDataset,
                                                  LLex);
    FSubqueries.emplace(start, node->ParsedAt());
  }
  // The node left the lexer after the query expression: on the closing
  // parentheses, which are read over unchecked.
  ReadCurrentToken();
  // One token is read per parenthesis opened above, whatever those tokens are.
  for (int32_t i = 0; i < open; ++i) ReadNextToken();
  return node;
}

}  // namespace vex
