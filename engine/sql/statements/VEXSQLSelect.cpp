// The SELECT block's grammar (see VEXSQLSelect.h); the plan is built in
// VEXSQLSelectPlan.cpp.
#include "sql/statements/VEXSQLSelect.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprConditionNodes.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprLeafNodes.h"
#include "sql/statements/VEXTableReference.h"

namespace vex {

namespace {

constexpr std::string_view kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
// Tokens that may begin a FROM item: a name in any quoting, a reserved word, a parameter, or "("
// for a nested item.
constexpr TTokenTypes kFromItemStart{tktString,       tktQuotedString, tktBracketedString,
                                     tktReservedWord, tktParameter,    tktLeftParenthesis};
// Used after join words, each of which must be followed by another reserved word.
constexpr TTokenTypes kReservedWordOnly{tktReservedWord};

// A parameter's table name "db"."tab" (a doubled quote inside the first pair
// stands for one): the database inside the quotes, the table after the
// character that follows them. False when Name does not start with a quote.
bool SplitQuotedTableName(const std::string& Name, std::string& Database, std::string& Table) {
  // For example, "ab".t gives database ab and table t, and "a""b".t gives a"b and t. Without a
  // closing quote, the whole rest is the database and the table is empty.
  if (Name.empty() || Name[0] != '"') return false;
  std::string database;
  size_t i = 1;
  for (; i < Name.size(); ++i) {
    if (Name[i] != '"') {
      database += Name[i];
    } else if (i + 1 < Name.size() && Name[i + 1] == '"') {
      database += '"';
      ++i;
    } else {
      break;
    }
  }
  Database = std::move(database);
  // i is the closing quote, and i + 2 skips it and the one character after it. Name and Table may
  // be the same string, since Table is written last from a substring taken before the write.
  Table = i + 2 <= Name.size() ? Name.substr(i + 2) : std::string();
  return true;
}

// Design note 5: a copy of a parsed node as the grammar made it, for the
// node classes a copy can be made of whole (columns not yet bound, constants,
// comparisons without a quantifier, AND, OR, NOT, BETWEEN and the null
// tests); nullptr for any other node under Node. The constants made from a
// parameter are appended to Params.
TVEXExprNodePtr CopyParsedNode(const TVEXExprNode& Node, std::vector<TVEXExprNodeConst*>& Params) {
  // The type must match exactly, so a subclass of one of these node classes is not copied.
  const std::type_info& type = typeid(Node);
  // Evaluation writes a node's value; a parsed node other than a constant
  // holds none yet.
  const bool unevaluated = Node.Value.IsNull() && Node.Value.DataType() == bftUnknown;
  if (type == typeid(TVEXExprNodeConst)) {
    // A constant with children is refused. Otherwise its value is copied with Assign(..., true)
    // and its ParamTokenNo is kept.
    if (!Node.Children.empty()) return nullptr;
    const auto& constant = static_cast<const TVEXExprNodeConst&>(Node);
    auto copy =
        std::make_unique<TVEXExprNodeConst>(Node.Operator, Node.FCaseInsensitive, Node.FPartialKey);
    copy->Value.Assign(Node.Value, true);
    copy->ParamTokenNo = constant.ParamTokenNo;
    // A constant made from a parameter (ParamTokenNo >= 0) is recorded. KeepParse then matches it
    // with its token, and RestoreParse writes new values into it. The pointer stays valid while
    // the returned tree lives.
    if (copy->ParamTokenNo >= 0) Params.push_back(copy.get());
    return copy;
  }
  if (type == typeid(TVEXExprNodeField)) {
    const auto& field = static_cast<const TVEXExprNodeField&>(Node);
    // A field node already bound to a cursor, an operator, a parent query or a field number is
    // refused.
    if (!Node.Children.empty() || !unevaluated || field.Cursor() != nullptr ||
        field.AO() != nullptr || field.GetFromParent() || field.FieldNo() != -1)
      return nullptr;
    auto copy = std::make_unique<TVEXExprNodeField>(nullptr, field.FieldName(), field.TableName());
    // The constructor sets the operator and flags by itself. A node whose own values differ cannot
    // be copied faithfully and is refused.
    if (copy->Operator != Node.Operator || copy->FCaseInsensitive != Node.FCaseInsensitive ||
        copy->FPartialKey != Node.FPartialKey)
      return nullptr;
    return copy;
  }
  if (type == typeid(TVEXExprNodeComparison)) {
    const auto& comparison = static_cast<const TVEXExprNodeComparison&>(Node);
    // Exactly two non-null operands and no quantifier are required.
    if (!unevaluated || Node.Children.size() != 2 || Node.Children[0] == nullptr ||
        Node.Children[1] == nullptr || comparison.FQuantifier != qUNDEFINED)
      return nullptr;
    TVEXExprNodePtr left = CopyParsedNode(*Node.Children[0], Params);
    // Any operand that cannot be copied makes the whole copy nullptr; the parts built so far are
    // freed by their unique_ptrs.
    if (left == nullptr) return nullptr;
    TVEXExprNodePtr right = CopyParsedNode(*Node.Children[1], Params);
    if (right == nullptr) return nullptr;
    return std::make_unique<TVEXExprNodeComparison>(Node.Operator, std::move(left),
                                                    std::move(right), comparison.F3ValueLogic,
                                                    Node.FCaseInsensitive, Node.FPartialKey);
  }
  if (type == typeid(TVEXExprNodeBoolean)) {
    // BETWEEN holds its operand and two bounds, IS [NOT] NULL (and IS [NOT]
    // UNKNOWN, and "= NULL" as the grammar rewrites it) its one operand; the
    // grammar sets nothing else on them that AND, OR and NOT do not have.
    // (IS [NOT] TRUE and FALSE are NOT or the operand itself.)
    const bool between =
        (Node.Operator == doBETWEEN || Node.Operator == doNOTBETWEEN) && Node.Children.size() == 3;
    const bool nullTest =
        (Node.Operator == doISNULL || Node.Operator == doISNOTNULL) && Node.Children.size() == 1;
    // Refuses any node with an escape string. Also refuses any operator other than AND, OR, NOT, a
    // three-child BETWEEN or a one-child null test.
    if (!unevaluated || !static_cast<const TVEXExprNodeBoolean&>(Node).EscapeStr.empty() ||
        (Node.Operator != doAND && Node.Operator != doOR && Node.Operator != doNOT && !between &&
         !nullTest))
      return nullptr;
    auto copy = std::make_unique<TVEXExprNodeBoolean>(Node.Operator, Node.FCaseInsensitive,
                                                      Node.FPartialKey, "");
    for (const TVEXExprNodePtr& child : Node.Children) {
      if (child == nullptr) return nullptr;
      // One child that cannot be copied makes the whole Boolean node nullptr.
      TVEXExprNodePtr part = CopyParsedNode(*child, Params);
      if (part == nullptr) return nullptr;
      copy->Children.push_back(std::move(part));
    }
    return copy;
  }
  return nullptr;
}

// The expression of a parsed search condition copied (CopyParsedNode), with
// the flags the grammar leaves; nullptr where it cannot be copied whole. The
// expression's database and session names serve only a function node, which
// is never copied.
std::unique_ptr<TVEXExpression> CopyParsedCondition(const TVEXExpression& Condition,
                                                    std::vector<TVEXExprNodeConst*>& Params) {
  // A default-constructed expression gives the flag values the grammar leaves. Any other value, or
  // a bound cursor, makes the copy nullptr.
  const TVEXExpression fresh;
  if (Condition.RootNode() == nullptr || Condition.Cursor() != nullptr ||
      Condition.CaseInsensitive() != fresh.CaseInsensitive() ||
      Condition.PartialKey() != fresh.PartialKey() ||
      Condition.ThreeValueLogic() != fresh.ThreeValueLogic())
    return nullptr;
  TVEXExprNodePtr root = CopyParsedNode(*Condition.RootNode(), Params);
  if (root == nullptr) return nullptr;
  auto copy = std::make_unique<TVEXExpression>(std::move(root));
  copy->SetInMemory(Condition.InMemory());
  copy->SetDatabaseName(Condition.DatabaseName());
  copy->SetSessionName(Condition.SessionName());
  return copy;
}

}  // namespace

TVEXSQLSelect::TVEXSQLSelect(TVEXLexer& Lexer, db::TDataSet* Query)
    : TVEXSQLCursorCommand(Lexer, Query) {}

TVEXSQLSelect::~TVEXSQLSelect() {
  // The tree is freed in the destructor body, so it goes before any member, such as the FROM
  // items, is destroyed (design note 3 of the header).
  FreeRootAO();
  FreeSelectListExpressions();
}

void TVEXSQLSelect::FreeSelectListExpressions() noexcept {
  // Items own their ValueExpr. It is set to null after the delete, so a second call deletes
  // nothing.
  for (TVEXSelectListItem& item : SelectList) {
    delete item.ValueExpr;
    item.ValueExpr = nullptr;
  }
}

void TVEXSQLSelect::RaiseTokenExpected(int32_t Code, std::string_view Expected) const {
  throw EVEXException(Code, "Token '%s' expected, but '%s' found at line %d, column %d", Expected,
                      Token.Text, Token.LineNum, Token.ColumnNum);
}

// ------------------------------------------------------------------- clauses

void TVEXSQLSelect::Parse() {
  // Clauses are read in this fixed order. Each optional one returns without reading when its
  // keyword is absent, and only SELECT and FROM are required.
  if (!ReadCurrentToken()) throw EVEXException(30155, "Blank SQL command");
  ParseSelectKeyword();
  ParseSetQuantifier();
  ParseTopClause();
  ParseSelectList();
  ParseIntoClause();
  ParseFromClause();
  ParseWhereClause();
  ParseGroupByClause();
  ParseHavingClause();
  ParseOrderBy();
}

void TVEXSQLSelect::ParseSelectKeyword() {
  if (!IsReservedWordToken(Token, rwSELECT))
    RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
  ReadNextToken();
}

void TVEXSQLSelect::ParseSetQuantifier() {
  if (IsReservedWordToken(Token, rwDISTINCT)) {
    Distinct = true;
    ReadNextToken();
  } else if (IsReservedWordToken(Token, rwALL)) {
    ReadNextToken();
  }
}

void TVEXSQLSelect::ParseTopClause() {
  if (!IsReservedWordToken(Token, rwTOP)) return;
  constexpr TTokenTypes kNumber{tktInt, tktParameter};
  constexpr std::string_view kIntegerExpected =
      "Integer expected, but '%s' found at line %d, column %d";
  const auto number = [&](int32_t Code) {
    ReadNextSpecifiedToken(kNumber, Code, kIntegerExpected);
    int32_t value = 0;
    // A parameter's value is taken as AsInteger gives it. A literal goes through from_chars, which
    // rejects trailing characters and values out of int32_t range, so TOP 99999999999 raises
    // 30158.
    if (Token.TokenType == tktParameter) return Token.ParamValue->AsInteger();
    const std::string text = rtl::Utf16ToWin1252(Token.Text);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) RaiseAtToken(Code, kIntegerExpected);
    return value;
  };
  // TOP n [, m]: for example, TOP 10, 5 sets TopRowCount to 10 and FirstRowNo to 5. The comma part
  // is optional.
  TopRowCount = number(30158);
  ReadNextToken();
  if (Token.TokenType == tktComma) {
    FirstRowNo = number(30159);
    ReadNextToken();
  }
}

void TVEXSQLSelect::ParseSelectList() {
  // Only a list that starts with "*" is read this way, and it then has no items. A starred column
  // such as t.* becomes an item with AllFields set.
  if (Token.TokenType == tktString && Token.Text == u"*") {
    AllFields = true;
    ReadNextToken();
    return;
  }
  ParseSelectListItem();
  while (Token.TokenType == tktComma) {
    ReadNextToken();
    ParseSelectListItem();
  }
}

namespace {

bool IsOperatorToken(const TToken& T) {
  // Operators arrive as tktString tokens, so only their text tells them apart from names.
  static constexpr std::u16string_view kOperators[] = {u"+", u"-",  u"*",  u"/",  u"=", u"<",
                                                       u">", u"<=", u">=", u"<>", u"||"};
  return T.TokenType == tktString &&
         std::find(std::begin(kOperators), std::end(kOperators), T.Text) != std::end(kOperators);
}

// Whether a "(" after T opens T's arguments: after a name or a function's
// word, not after the words of the grammar (IN (...), EXISTS (...)).
bool IsCallee(const TToken& T) {
  // A name opens a call, but an operator does not. A reserved word opens a call only when it is
  // outside kGrammar, so "IN (" keeps its blank.
  if (T.TokenType == tktString) return !IsOperatorToken(T);
  if (T.TokenType != tktReservedWord) return false;
  static constexpr TReservedWord kGrammar[] = {
      rwIN,   rwEXISTS, rwALL,  rwANY,    rwSOME, rwAND,  rwOR,     rwNOT,
      rwFROM, rwWHERE,  rwON,   rwSELECT, rwTHEN, rwELSE, rwWHEN,   rwAS,
      rwBY,   rwHAVING, rwJOIN, rwUNION,  rwCASE, rwLIKE, rwBETWEEN};
  return std::find(std::begin(kGrammar), std::end(kGrammar), T.ReservedWord) == std::end(kGrammar);
}

// Tokens [From, To) of the lexer's current command as SQL text: blanks
// between them, none around "." nor inside parentheses, before "," or after
// a sign (-a, 2 * -a).
std::string TokensText(const TVEXLexer& Lexer, int32_t From, int32_t To) {
  const int32_t command = Lexer.CurrentCommandNo;
  // A current command number out of range gives an empty text.
  if (command < 0 || command >= Lexer.NumCommands()) return "";
  const std::vector<TToken>& tokens = Lexer.Commands[static_cast<size_t>(command)].Tokens;
  To = std::min<int32_t>(To, static_cast<int32_t>(tokens.size()));
  std::u16string text;
  bool glue = true;  // no blank before the next token
  for (int32_t i = std::max(From, 0); i < To; ++i) {
    const TToken& t = tokens[static_cast<size_t>(i)];
    // Tight tokens get no blank before them: ".", ")", "," and a "(" that opens a call's
    // arguments.
    const bool tight = t.TokenType == tktDot || t.TokenType == tktRightParenthesis ||
                       t.TokenType == tktComma ||
                       (t.TokenType == tktLeftParenthesis && i > From &&
                        IsCallee(tokens[static_cast<size_t>(i - 1)]));
    if (!glue && !tight) text += u' ';
    switch (t.TokenType) {
      case tktQuotedString: {
        text += u'\'';
        // Quotes inside a quoted string are doubled again, so it's becomes 'it''s'.
        for (char16_t c : t.Text) text += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
        text += u'\'';
        break;
      }
      case tktBracketedString:
        text += u"[" + t.Text + u"]";
        break;
      default:
        text += t.Text;
        break;
    }
    // A "+" or "-" is a sign when it starts the range or follows an operator, "(" or ",", and then
    // no blank follows it. For example, the tokens SUM ( x ) * - 2 give "SUM(x) * -2".
    const bool sign =
        t.TokenType == tktString && (t.Text == u"+" || t.Text == u"-") &&
        (i == std::max(From, 0) || IsOperatorToken(tokens[static_cast<size_t>(i - 1)]) ||
         tokens[static_cast<size_t>(i - 1)].TokenType == tktLeftParenthesis ||
         tokens[static_cast<size_t>(i - 1)].TokenType == tktComma);
    glue = t.TokenType == tktDot || t.TokenType == tktLeftParenthesis || sign;
  }
  return rtl::Utf16ToWin1252(text);
}

}  // namespace

void TVEXSQLSelect::ParseSelectListItem() {
  auto expr = std::make_unique<TVEXExpression>();
  // The expression evaluates in memory when the query does.
  expr->SetInMemory(QueryInMemory(LQuery));
  // The token number is taken before parsing, so Text spans the expression's tokens only, not its
  // alias.
  const int32_t first = LLex->GetCurrentTokenNo();
  expr->ParseForValueExpression(LQuery, *LLex);
  // ReadCurrentToken brings Token up to where the expression parser left the lexer.
  ReadCurrentToken();
  if (expr->RootNode() == nullptr)
    RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
  const std::string text = TokensText(*LLex, first, LLex->GetCurrentTokenNo());

  std::string alias;
  // An alias follows AS or stands bare as a name, so SELECT a b names column a "b".
  if (IsReservedWordToken(Token, rwAS)) {
    ReadNextSpecifiedToken({tktString, tktQuotedString, tktBracketedString}, 30162,
                           "Field pseudonym expected, but '%s' found at line %d, column %d");
    alias = rtl::Utf16ToWin1252(Token.Text);
    ReadNextToken();
  } else if (Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
             Token.TokenType == tktBracketedString) {
    alias = rtl::Utf16ToWin1252(Token.Text);
    ReadNextToken();
  }

  TVEXSelectListItem item;
  item.IsExpression = !expr->IsField();
  if (!item.IsExpression) {
    std::string table, column;
    expr->GetFieldInfo(table, column);
    // For SELECT a, a, the second item becomes a duplicated field, treated as an expression and
    // named a_1 unless it has its own alias.
    if (column != "*" && IsColumnSelected(table, column)) {
      // The same column again: selected once more under a name of its own.
      item.IsExpression = true;
      item.IsDuplicatedField = true;
      if (alias.empty()) alias = MakeUniquePseudonym(table, column);
    } else {
      item.TableName = table;
      item.FieldName = column;
      item.AllFields = column == "*";
      // A plain column needs no expression: the item keeps only the names, and its ValueExpr stays
      // null.
      expr.reset();
    }
  }
  item.Pseudonym = alias;
  item.Text = text;
  // The list takes ownership of the expression, which is null for a plain column;
  // FreeSelectListExpressions deletes it.
  item.ValueExpr = expr.release();
  SelectList.push_back(item);
}

void TVEXSQLSelect::ParseIntoClause() {
  if (!IsReservedWordToken(Token, rwINTO)) return;
  // Reads INTO [MEMORY [IMMEDIATE]] [database .] table. IMMEDIATE is read only after MEMORY, and
  // ExecSQL and CopyResultInto read the flags set here.
  ReadNextSpecifiedToken(kTableNameTokens, 30165, kTableNameExpected);
  if (IsReservedWordToken(Token, rwMEMORY)) {
    IntoMemory = true;
    ReadNextSpecifiedToken(kTableNameTokens, 30165, kTableNameExpected);
    if (IsReservedWordToken(Token, rwIMMEDIATE)) {
      IntoImmediate = true;
      ReadNextSpecifiedToken(kTableNameTokens, 30165, kTableNameExpected);
    }
  }
  IntoTable = NameOfToken(Token);
  ReadNextToken();
  if (Token.TokenType == tktDot) {
    IntoDatabase = IntoTable;
    ReadNextSpecifiedToken(kAliasTokens, 30166, kTableNameExpected);
    IntoTable = NameOfToken(Token);
    ReadNextToken();
  }
}

void TVEXSQLSelect::ParseFromClause() {
  // FROM is required (30184). A missing first item raises 30180, and any later missing item raises
  // 30181.
  if (!IsReservedWordToken(Token, rwFROM)) RaiseTokenExpected(30184, "FROM");
  int32_t code = 30180;
  for (;;) {
    ReadNextSpecifiedToken(kFromItemStart, code, kTableNameExpected);
    auto reference = std::make_unique<TVEXTableReference>();
    if (!ParseFromItem(*reference)) RaiseAtToken(code, kTableNameExpected);
    FromTables.push_back(std::move(reference));
    if (Token.TokenType != tktComma) return;
    code = 30181;
  }
}

bool TVEXSQLSelect::ParseFromItem(TVEXTableReference& Reference, bool WithJoins) {
  // A SELECT opens a derived table that the reference parses itself; ReadCurrentToken then brings
  // Token up to date.
  if (IsReservedWordToken(Token, rwSELECT)) {
    Reference.MakeSubQuery(*LLex, LQuery);
    ReadCurrentToken();
  } else if (kTableNameTokens.Contains(Token.TokenType)) {
    bool inMemory = QueryInMemory(LQuery);
    if (IsReservedWordToken(Token, rwMEMORY)) {
      inMemory = true;
      ReadNextSpecifiedToken(kTableNameTokens, 30180, kTableNameExpected);
    }
    std::string database, table = NameOfToken(Token), alias, password;
    // A parameter holding "db"."tab" gives both parts. Any other parameter text stays the table
    // name as it is.
    if (Token.TokenType == tktParameter) SplitQuotedTableName(table, database, table);
    // At the end of the text, neither an alias nor a password is read.
    if (ReadNextToken()) {
      if (Token.TokenType == tktDot) {
        database = table;
        ReadNextSpecifiedToken(kTableNameTokens, 30180, kTableNameExpected);
        table = NameOfToken(Token);
        ReadNextToken();
      }
      CheckPseudonym(alias);
      if (IsReservedWordToken(Token, rwPASSWORD)) {
        ReadNextSpecifiedToken(kPasswordTokens, 30178,
                               "Quoted password expected (for PASSWORD \"passwordData\"), but "
                               "'%s' found at line %d, column %d");
        password = NameOfToken(Token);
        ReadNextToken();
      }
    }
    Reference.TableType = attTable;
    Reference.DatabaseName = database;
    Reference.TableName = table;
    Reference.Pseudonym = alias;
    Reference.Password = password;
    Reference.InMemory = inMemory;
  } else if (Token.TokenType == tktLeftParenthesis) {
    ReadNextToken();
    if (!ParseFromItem(Reference))
      RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    std::string alias;
    if (CheckPseudonym(alias)) Reference.Pseudonym = alias;
  } else {
    return false;
  }
  // A join's right side is read with WithJoins false, so the joins in "a JOIN b JOIN c" are all
  // added to the left reference in ParseJoins's loop.
  if (WithJoins) ParseJoins(Reference);
  return true;
}

void TVEXSQLSelect::ParseJoins(TVEXTableReference& Reference) {
  const auto isJoinWord = [this] {
    for (TReservedWord w : {rwCROSS, rwNATURAL, rwINNER, rwLEFT, rwRIGHT, rwFULL, rwJOIN})
      if (IsReservedWordToken(Token, w)) return true;
    return false;
  };
  while (isJoinWord()) {
    bool natural = false;
    TVEXJoinType type = ajtInner;
    // After CROSS only a reserved word may follow, and it must be JOIN.
    if (IsReservedWordToken(Token, rwCROSS)) {
      type = ajtCross;
      ReadNextSpecifiedToken(kReservedWordOnly, 30168, kUnexpectedToken);
    } else {
      if (IsReservedWordToken(Token, rwNATURAL)) {
        natural = true;
        ReadNextSpecifiedToken(kReservedWordOnly, 30169, kUnexpectedToken);
      }
      // OUTER is allowed only after a side word or NATURAL. LEFT OUTER JOIN and NATURAL OUTER JOIN
      // parse, while INNER OUTER JOIN raises 30175.
      bool outerAllowed = natural;
      if (IsReservedWordToken(Token, rwINNER)) {
        ReadNextSpecifiedToken(kReservedWordOnly, 30170, kUnexpectedToken);
      } else {
        struct Side {
          TReservedWord Word;
          TVEXJoinType Type;
          int32_t Code;
        };
        for (const Side& side :
             {Side{rwLEFT, ajtLeftOuter, 30171}, Side{rwRIGHT, ajtRightOuter, 30172},
              Side{rwFULL, ajtFullOuter, 30173}}) {
          if (!IsReservedWordToken(Token, side.Word)) continue;
          type = side.Type;
          outerAllowed = true;
          ReadNextSpecifiedToken(kReservedWordOnly, side.Code, kUnexpectedToken);
          break;
        }
      }
      if (outerAllowed && IsReservedWordToken(Token, rwOUTER))
        ReadNextSpecifiedToken(kReservedWordOnly, 30174, kUnexpectedToken);
    }
    if (!IsReservedWordToken(Token, rwJOIN)) RaiseTokenExpected(30175, "JOIN");
    ReadNextToken();

    auto right = std::make_unique<TVEXTableReference>();
    // The right side must be a FROM item; 30176 otherwise.
    if (!ParseFromItem(*right, false)) RaiseAtToken(30176, kTableNameExpected);

    std::vector<std::string> usingFields;
    std::unique_ptr<TVEXExpression> on;
    // Without ON or USING, the join gets neither. ON is parsed with in-memory off, as HAVING is.
    if (IsReservedWordToken(Token, rwON)) {
      ReadNextToken();
      on = ParseCondition(false);
    } else if (IsReservedWordToken(Token, rwUSING)) {
      ReadNextToken();
      if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30167, "(");
      ReadNextToken();
      ParseFieldNameList(usingFields);
      if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    }
    // Each join is added to Reference in the order it is written.
    Reference.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
  }
}

std::unique_ptr<TVEXExpression> TVEXSQLSelect::ParseCondition(bool InMemory) {
  auto condition = std::make_unique<TVEXExpression>();
  // Only true turns in-memory on; false leaves the expression's default.
  if (InMemory) condition->SetInMemory(true);
  condition->ParseForBooleanExpression(LQuery, *LLex);
  ReadCurrentToken();
  return condition;
}

void TVEXSQLSelect::ParseWhereClause() {
  if (!IsReservedWordToken(Token, rwWHERE)) return;
  ReadNextToken();
  // The WHERE condition follows the query's in-memory setting.
  SearchCondition = ParseCondition(QueryInMemory(LQuery));
}

void TVEXSQLSelect::ParseGroupByClause() {
  if (!IsReservedWordToken(Token, rwGROUP)) return;
  ReadNextToken();
  if (!IsReservedWordToken(Token, rwBY)) RaiseTokenExpected(30185, "BY");
  ReadNextToken();
  ParseFieldReferenceList(GroupByFields);
}

void TVEXSQLSelect::ParseHavingClause() {
  if (!IsReservedWordToken(Token, rwHAVING)) return;
  ReadNextToken();
  HavingCondition = ParseCondition(false);
}

// ------------------------------------------------------------- select list

bool TVEXSQLSelect::IsColumnSelected(const std::string& TableName,
                                     const std::string& FieldName) const {
  // Only plain columns count, not expressions or starred items.
  for (const TVEXSelectListItem& item : SelectList)
    if (!item.IsExpression && !item.AllFields && rtl::SameText(item.TableName, TableName) &&
        rtl::SameText(item.FieldName, FieldName))
      return true;
  return false;
}

bool TVEXSQLSelect::IsNameUsed(const std::string& TableName, const std::string& Name) const {
  // An alias names a result column whatever table its column came from: a
  // duplicated column's item carries no qualifier, so comparing qualifiers
  // gave x.b's third selection the second one's name b_1 again.
  for (const TVEXSelectListItem& item : SelectList)
    if (rtl::SameText(item.Pseudonym, Name) ||
        (rtl::SameText(item.TableName, TableName) && rtl::SameText(item.FieldName, Name)))
      return true;
  return false;
}

std::string TVEXSQLSelect::MakeUniquePseudonym(const std::string& TableName,
                                               const std::string& FieldName) const {
  // Tries col_1, col_2 and so on, and returns the first name that IsNameUsed does not find. With
  // a_1 taken, a further duplicate of a becomes a_2; the list is finite, so the loop ends.
  for (int32_t n = 1;; ++n) {
    std::string name = FieldName + "_" + std::to_string(n);
    if (!IsNameUsed(TableName, name)) return name;
  }
}

// ------------------------------------------------------- the kept parse

bool TVEXSQLSelect::KeepParse() {
  // Everything kept before is dropped first, so any false return leaves no kept parse.
  FParseKept = false;
  FKeptCondition.reset();
  FKeptParams.clear();
  FKeptSelectList.clear();
  // A parse is kept only for one plain table from the query's own database, with no INTO, grouping
  // or HAVING.
  if (!IntoTable.empty() || FromTables.size() != 1 || FromTables.front() == nullptr ||
      FromTables.front()->TableType != attTable || !FromTables.front()->DatabaseName.empty() ||
      GroupByFields.ItemCount > 0 || HavingCondition != nullptr || LLex == nullptr)
    return false;
  // Every item must be a plain column with no expression, so the kept copies of the list share no
  // owned ValueExpr.
  for (const TVEXSelectListItem& item : SelectList)
    if (item.ValueExpr != nullptr || item.IsExpression) return false;
  // A positional parameter is found by its place, not by its token's name.
  if (LLex->SQL().find(u'?') != std::u16string::npos) return false;
  const int32_t command = LLex->CurrentCommandNo;
  // An out-of-range current command keeps nothing.
  if (command < 0 || command >= LLex->NumCommands()) return false;
  const std::vector<TToken>& tokens = LLex->Commands[static_cast<size_t>(command)].Tokens;
  std::vector<TVEXExprNodeConst*> constants;
  std::unique_ptr<TVEXExpression> condition;
  if (SearchCondition != nullptr) {
    condition = CopyParsedCondition(*SearchCondition, constants);
    if (condition == nullptr) return false;
  }
  // Every parameter token must be one of the constants, each its own token:
  // a parameter anywhere else (a name, TOP, a pattern's escape) or folded
  // into another node would keep its old value.
  const auto parameters = std::count_if(
      tokens.begin(), tokens.end(), [](const TToken& t) { return t.TokenType == tktParameter; });
  // For example, WHERE a = :p AND b = :q gives two parameter tokens and two constants. A parameter
  // anywhere else breaks the count, and nothing is kept.
  if (static_cast<size_t>(parameters) != constants.size()) return false;
  std::vector<TKeptParam> kept;
  std::vector<bool> seen(tokens.size(), false);
  for (TVEXExprNodeConst* constant : constants) {
    const auto no = static_cast<size_t>(constant->ParamTokenNo);
    // Each constant must name its own parameter token, and the token's value must have the
    // constant's type and nullness.
    if (no >= tokens.size() || seen[no]) return false;
    seen[no] = true;
    const TToken& token = tokens[no];
    if (token.TokenType != tktParameter || token.ParamValue == nullptr ||
        token.ParamValue->DataType() != constant->Value.DataType() ||
        token.ParamValue->IsNull() != constant->Value.IsNull())
      return false;
    // The token's text is the name RestoreParse looks the new value up by.
    kept.push_back(
        {constant, token.Text, token.ParamValue->DataType(), token.ParamValue->IsNull()});
  }
  FKeptCondition = std::move(condition);
  FKeptParams = std::move(kept);
  FKeptSelectList = SelectList;
  // The query's in-memory setting is stored, because RestoreParse refuses when it has changed.
  FKeptInMemory = QueryInMemory(LQuery);
  FParseKept = true;
  return true;
}

bool TVEXSQLSelect::RestoreParse(const TVEXSQLParams& Params) {
  if (!FParseKept || QueryInMemory(LQuery) != FKeptInMemory) return false;
  std::vector<const TVEXVariant*> values;
  values.reserve(FKeptParams.size());
  // Every value is checked before any is written, so a mismatch returns false and leaves the kept
  // constants untouched.
  for (const TKeptParam& param : FKeptParams) {
    const TVEXVariant* value = Params.GetParamByName(param.Name);
    if (value == nullptr || value->DataType() != param.DataType || value->IsNull() != param.IsNull)
      return false;
    values.push_back(value);
  }
  // The grammar copies the value into its constant; so does this.
  for (size_t i = 0; i < FKeptParams.size(); ++i)
    FKeptParams[i].Constant->Value.Assign(*values[i], true);
  std::unique_ptr<TVEXExpression> condition;
  if (FKeptCondition != nullptr) {
    std::vector<TVEXExprNodeConst*> constants;
    // The kept condition is copied again. SearchCondition gets its own tree with the new values,
    // and FKeptCondition stays for the next restore.
    condition = CopyParsedCondition(*FKeptCondition, constants);
    if (condition == nullptr) return false;
  }
  // This assignment destroys the previous SearchCondition, or clears it when nothing was kept.
  SearchCondition = std::move(condition);
  SelectList = FKeptSelectList;
  return true;
}

bool TVEXSQLSelect::AllConditionsApplied() {
  // True only when no subquery reported a condition it could not apply, and WHERE and HAVING are
  // each absent or empty.
  return !FSubqueryHasNotAppliedConditions &&
         (SearchCondition == nullptr || SearchCondition->IsEmpty()) &&
         (HavingCondition == nullptr || HavingCondition->IsEmpty());
}

}  // namespace vex
