// Query expressions (see VEXSQLUnion.h).
#include "sql/statements/VEXSQLUnion.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "sql/algebra/VEXAOUnion.h"
#include "sql/statements/VEXSQLSelect.h"

namespace vex {

// ---------------------------------------------------------------- nodes

TVEXQueryExprNode::TVEXQueryExprNode() = default;
TVEXQueryExprNode::~TVEXQueryExprNode() = default;

// Copies every field into a new left child and reuses this node as the operator, so the pointer
// held above it keeps naming the top. For "A UNION B EXCEPT C", leaf A becomes Union(A, B), then
// Except(Union(A, B), C).
void TVEXQueryExprNode::AddNode(TVEXQueryExprType NewType,
                                std::unique_ptr<TVEXQueryExprNode> RightNode, bool bAll,
                                bool bCorresponding, std::vector<std::string> ColumnList) {
  auto left = std::make_unique<TVEXQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);
  left->Parenthesized = Parenthesized;
  Left = std::move(left);
  Right = std::move(RightNode);
  NodeType = NewType;
  // The parenthesis flag went to the left child with the old contents; the new operator node was
  // not itself written in parentheses.
  Parenthesized = false;
  CorrespondingFields = std::move(ColumnList);
  All = bAll;
  Corresponding = bCorresponding;
}

// A leaf asks its block; an operator needs both subtrees to answer true.
bool TVEXQueryExprNode::AllConditionsApplied() const {
  if (NodeType == qetSelect) return SelectCommand->AllConditionsApplied();
  return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

// Searches the whole subtree, stopping at the first leaf whose IntoTable is set.
bool TVEXQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return !SelectCommand->IntoTable.empty();
  return Left->HasInto() || Right->HasInto();
}

// -------------------------------------------------------------- grammar

TVEXSQLUnion::~TVEXSQLUnion() {
  // The tree's tables run on the blocks' database components.
  FreeRootAO();
}

// Because a block's own parse takes a trailing ORDER BY, an operator root with none found here
// takes it back from the last unparenthesised block; INTO is then taken from a lone block or
// refused under an operator.
void TVEXSQLUnion::Parse() {
  ReadCurrentToken();
  FRootNode = ParseQueryExpression();
  const bool ordered = ParseOrderBy();
  if (!ordered && FRootNode->NodeType != qetSelect) {
    // A trailing ORDER BY was read by the last block; it orders the whole,
    // also when that block ends a nested set operation written without
    // parentheses.
    TVEXQueryExprNode* last = FRootNode->Right.get();
    while (last->NodeType != qetSelect && !last->Parenthesized) last = last->Right.get();
    // For "A UNION B INTERSECT C ORDER BY x" the walk ends at leaf C, whose specs move here; in "A
    // UNION (B ORDER BY x)" it stops at the parenthesised B, which keeps its order.
    if (last->NodeType == qetSelect && !last->Parenthesized) {
      OrderBySpecs = std::move(last->SelectCommand->OrderBySpecs);
      // Cleared so the moved-from block cannot also order its own rows.
      last->SelectCommand->OrderBySpecs.clear();
    }
  }
  // A lone block's INTO becomes the statement's, which KeepParse and ReadyKeptTree check through
  // IntoTable.
  if (FRootNode->NodeType == qetSelect) {
    TVEXSQLSelect& block = *FRootNode->SelectCommand;
    IntoTable = block.IntoTable;
    IntoDatabase = block.IntoDatabase;
    IntoMemory = block.IntoMemory;
    IntoImmediate = block.IntoImmediate;
  } else if (FRootNode->HasInto()) {
    throw EVEXException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                        "(select ... union select ...) instead");
  }
}

// Consumes ALL when present; otherwise the token is left untouched and false means duplicates are
// removed.
bool TVEXSQLUnion::ParseAll() {
  if (!IsReservedWordToken(Token, rwALL)) return false;
  ReadNextToken();
  return true;
}

// True after CORRESPONDING; Columns stays empty unless BY follows, and then the list in
// parentheses is read and a closing ')' consumed when present.
bool TVEXSQLUnion::ParseCorresponding(std::vector<std::string>& Columns) {
  if (!IsReservedWordToken(Token, rwCORRESPONDING)) return false;
  ReadNextToken();
  if (IsReservedWordToken(Token, rwBY)) {
    ReadNextToken();
    if (Token.TokenType != tktLeftParenthesis)
      throw EVEXException(30193, "Token '%s' expected, but '%s' found at line %d, column %d", "(",
                          Token.Text, Token.LineNum, Token.ColumnNum);
    ReadNextToken();
    ParseFieldNameList(Columns);
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
  }
  return true;
}

std::unique_ptr<TVEXQueryExprNode> TVEXSQLUnion::ParseSelectNode() {
  if (!IsReservedWordToken(Token, rwSELECT))
    throw EVEXException(30194, "Token '%s' expected, but '%s' found at line %d, column %d",
                        "SELECT", Token.Text, Token.LineNum, Token.ColumnNum);
  auto leaf = std::make_unique<TVEXQueryExprNode>();
  leaf->SelectCommand = std::make_unique<TVEXSQLSelect>(*LLex, LQuery);
  leaf->SelectCommand->Parse();
  // The block advanced the shared lexer, so the current token is read again.
  ReadCurrentToken();
  return leaf;
}

// Inside "(" precedence starts fresh; the flag is set after any AddNode calls, on a leaf or an
// operator.
std::unique_ptr<TVEXQueryExprNode> TVEXSQLUnion::ParseQueryPrimary() {
  if (Token.TokenType != tktLeftParenthesis) return ParseSelectNode();
  ReadNextToken();
  std::unique_ptr<TVEXQueryExprNode> node = ParseQueryExpression();
  if (Token.TokenType == tktRightParenthesis) ReadNextToken();
  node->Parenthesized = true;
  return node;
}

// The INTERSECT level: operands are primaries and each further INTERSECT folds the tree to the
// left through AddNode.
std::unique_ptr<TVEXQueryExprNode> TVEXSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TVEXQueryExprNode> node = ParseQueryPrimary();
  while (IsReservedWordToken(Token, rwINTERSECT)) {
    ReadNextToken();
    const bool all = ParseAll();
    std::vector<std::string> columns;
    const bool corresponding = ParseCorresponding(columns);
    node->AddNode(qetIntersect, ParseQueryPrimary(), all, corresponding, std::move(columns));
  }
  return node;
}

// The UNION and EXCEPT level, with terms as operands, which makes INTERSECT bind tighter: "A UNION
// B INTERSECT C" gives Union(A, Intersect(B, C)). MINUS is read as EXCEPT.
std::unique_ptr<TVEXQueryExprNode> TVEXSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVEXQueryExprNode> node = ParseQueryTerm();
  for (;;) {
    TVEXQueryExprType type;
    if (IsReservedWordToken(Token, rwUNION))
      type = qetUnion;
    else if (IsReservedWordToken(Token, rwEXCEPT) || IsReservedWordToken(Token, rwMINUS))
      type = qetExcept;
    else
      return node;
    ReadNextToken();
    const bool all = ParseAll();
    std::vector<std::string> columns;
    const bool corresponding = ParseCorresponding(columns);
    node->AddNode(type, ParseQueryTerm(), all, corresponding, std::move(columns));
  }
}

bool TVEXSQLUnion::AllConditionsApplied() { return FRootNode->AllConditionsApplied(); }

// Only a lone SELECT without INTO whose block agrees is kept; RestoreParse and ReadyKeptTree rely
// on the stored answer.
bool TVEXSQLUnion::KeepParse() {
  FParseKept = FRootNode != nullptr && FRootNode->NodeType == qetSelect &&
               FRootNode->SelectCommand != nullptr && IntoTable.empty() &&
               FRootNode->SelectCommand->KeepParse();
  return FParseKept;
}

bool TVEXSQLUnion::RestoreParse(const TVEXSQLParams& Params) {
  // FParseKept comes first so SelectCommand is dereferenced only for a kept lone block.
  FParseRestored = FParseKept && FRootNode->SelectCommand->RestoreParse(Params);
  return FParseRestored;
}

bool TVEXSQLUnion::ReadyKeptTree(TVEXAO& Root, db::TDataSet* Query, bool RequestLive) {
  // An ORDER BY of the expression's own, as in "(SELECT ...) ORDER BY x", is not part of the
  // block's tree, so such a statement is not served from the kept tree.
  if (!FParseKept || !OrderBySpecs.empty() || !IntoTable.empty() ||
      !FRootNode->SelectCommand->ReadyKeptTree(Root, Query, RequestLive))
    return false;
  ResultDataset = Query;
  return true;
}

// ------------------------------------------------------------------ plan

std::unique_ptr<TVEXAO> TVEXSQLUnion::BuildAOTree(db::TDataSet* Query, bool RequestLive,
                                                  TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                                  bool AllowNotAppliedConditions) {
  // Set before building since BuildNodeAO passes it to every leaf block.
  ResultDataset = Query;
  std::unique_ptr<TVEXAO> tree =
      BuildNodeAO(*FRootNode, RequestLive, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  ApplyOrderBy(*tree);
  return tree;
}

std::unique_ptr<TVEXAO> TVEXSQLUnion::BuildNodeAO(TVEXQueryExprNode& Node, bool RequestLive,
                                                  TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                                  bool AllowNotAppliedConditions) {
  if (Node.NodeType == qetSelect)
    return Node.SelectCommand->BuildAOTree(ResultDataset, RequestLive, ParentQueryAO, ParentCursor,
                                           AllowNotAppliedConditions);
  // Each side gives its rows as a result of its own (live), so that a
  // DISTINCT of a block is applied in the block.
  std::unique_ptr<TVEXAO> left =
      BuildNodeAO(*Node.Left, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  std::unique_ptr<TVEXAO> right =
      BuildNodeAO(*Node.Right, true, ParentQueryAO, ParentCursor, AllowNotAppliedConditions);
  // Leaves returned above, so any node that is neither union nor except is an intersect.
  const TVEXUnionType type = Node.NodeType == qetUnion    ? autUnion
                             : Node.NodeType == qetExcept ? autExcept
                                                          : autIntersect;
  // With no BY list a null pointer is passed instead of name-only items.
  TVEXFields columns;
  for (const std::string& column : Node.CorrespondingFields) {
    TVEXSelectListItem item;
    item.FieldName = column;
    columns.Append(item);
  }
  // Distinct is the negation of ALL.
  return std::make_unique<TVEXAOUnion>(std::move(left), std::move(right), type, ParentQueryAO,
                                       ParentCursor, Node.Corresponding, !Node.All,
                                       Node.CorrespondingFields.empty() ? nullptr : &columns);
}

}  // namespace vex
