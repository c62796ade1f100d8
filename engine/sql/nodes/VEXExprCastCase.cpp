/*
 * Evaluates CAST, CASE and COALESCE nodes. A cast copies its operand's value and rejects a number
 * outside an integer target's range before converting it. A string result is cut to the given
 * length, or to 4096 without one. A CASE node owns its operands in Children and keeps plain
 * pointers to them in its WHEN, THEN, ELSE, input and COALESCE lists; evaluation picks one branch
 * and assigns its value. Asking a CASE's size folds the branch types, then swaps each branch of
 * another type in Children for a cast to that type, redirecting the list pointer too.
 */
#include "sql/nodes/VEXExprCastCase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"

namespace vex {

namespace {

// The length of a string cast written without one, and the text size counted for a memo operand.
constexpr int32_t kDefaultCastLength = 4096;

// The size of the text form of an operand type (a string target without a
// length).
int32_t TextSizeOfType(TVEXAdvancedFieldType Type, TVEXExprNode& Operand) {
  // Text and byte operands report their own size; the fixed types give the width of their longest
  // text form, e.g. 11 for an INTEGER, the characters of -2147483648.
  switch (Type) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
    case aftBlob:
    case aftGraphic:
      return Operand.GetDataSize();
    case aftShortint:
    case aftAutoIncShortint:
      return 4;
    case aftSmallint:
    case aftAutoIncSmallint:
      return 6;
    case aftInteger:
    case aftAutoInc:
    case aftAutoIncInteger:
      return 11;
    case aftLargeint:
    case aftAutoIncLargeint:
      return 20;
    case aftByte:
    case aftAutoIncByte:
      return 3;
    case aftWord:
    case aftAutoIncWord:
      return 5;
    case aftCardinal:
    case aftAutoIncCardinal:
      return 10;
    case aftSingle:
    case aftDouble:
    case aftExtended:
      return 26;
    case aftBoolean:
      return 5;
    case aftCurrency:
      return 21;
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp:
      return 26;
    case aftMemo:
    case aftFormattedMemo:
    case aftWideMemo:
      return kDefaultCastLength;
    case aftGuid:
      return 38;
    case aftUnknown:
      break;
  }
  // Reached by aftUnknown and by any type the switch does not list.
  throw EVEXException(30466, sUnsupportedDataType, AdvancedFieldTypeToSQLName(Type));
}

// Whether Number, its fraction cut away as the conversion cuts it, lies in
// the range of the integer type Target. Values of other types, and targets
// that are not integers, are left to the conversion.
bool FitsIntegerTarget(const TVEXVariant& Number, TVEXBaseFieldType Target) {
  // A non-integer target is left for the conversion to accept or refuse.
  if (!IsIntegerBaseFieldType(Target)) return true;
  const TVEXIntegerRange range = IntegerRangeOf(Target);
  const TVEXBaseFieldType type = Number.DataType();
  if (IsIntegerBaseFieldType(type)) {
    // Exact: every one of these is an Int64.
    const int64_t v = Number.AsInt64();
    // CAST(3000000000 AS INTEGER) lands here: 3000000000 exceeds range.Max, so the caller raises
    // 30051.
    return v >= range.Min && v <= range.Max;
  }
  if (IsNumericBaseFieldType(type)) {
    // The reals and money; a long double holds every bound exactly (64-bit
    // mantissa).
    const long double v = std::trunc(Number.AsExtended());
    return !std::isnan(v) && v >= static_cast<long double>(range.Min) &&
           v <= static_cast<long double>(range.Max);
  }
  if (!IsStringBaseFieldType(type)) return true;
  // Text is read as the widest integer first: text that is no integer fails
  // in the conversion itself, as before.
  TVEXVariant wide;
  // Cast is done on a separate variant so Number, the caller's value, keeps its text.
  wide.Assign(Number, true);
  try {
    wide.Cast(bftSignedInt64);
  } catch (const EVEXException&) {
    // Text that is no integer is passed on, so the conversion in GetDataValue raises its own
    // error.
    return true;
  }
  // The second call sees an Int64 and ends in the exact integer test.
  return FitsIntegerTarget(wide, Target);
}

}  // namespace

TVEXExprNodeCast::TVEXExprNodeCast(TVEXExprNodePtr Node, TVEXAdvancedFieldType CastType,
                                   TVEXExprNodePtr CastSizeNode)
    : TVEXExprNode(doCAST, std::move(Node), false, false),
      FCastType(CastType),
      LCastSizeNode(CastSizeNode.get()) {
  // The length node becomes the second child only when given; LCastSizeNode does not own it.
  if (CastSizeNode) Children.push_back(std::move(CastSizeNode));
}

TVEXVariant& TVEXExprNodeCast::GetDataValue() {
  // The child's value is copied so that Cast converts the copy, not the child's own value.
  Value.Assign(ChildValue(0), true);
  const TVEXBaseFieldType target = AdvancedToBaseFieldType(FCastType);
  // The conversion keeps the low bits of a number too large for an integer
  // target (CAST(3000000000 AS INTEGER) was -1294967296): such a cast fails
  // as any conversion that cannot be done.
  if (!Value.IsNull() && !FitsIntegerTarget(Value, target))
    throw EVEXException(30051, "Cannot cast from '%s' to '%s'",
                        BaseFieldTypeToSQLName(Value.DataType()), BaseFieldTypeToSQLName(target));
  Value.Cast(target);
  if (!IsStringBaseFieldType(target)) return Value;
  const int32_t limit =
      LCastSizeNode ? LCastSizeNode->GetDataValue().AsInteger() : kDefaultCastLength;
  if (Value.StrLen() > limit) {
    // A negative length counts as 0, so any longer text becomes empty.
    const size_t n = static_cast<size_t>(std::max(limit, 0));
    if (IsWideStringBaseFieldType(target))
      Value.SetAsWideString(Value.AsWideString().substr(0, n));
    else
      Value.SetAsAnsiString(Value.AsAnsiString().substr(0, n));
  }
  return Value;
}

int32_t TextSizeOf(TVEXExprNode& Operand) { return TextSizeOfType(Operand.GetDataType(), Operand); }

int32_t TVEXExprNodeCast::GetDataSize() {
  // A given length wins even when the target is not a string.
  if (LCastSizeNode) return LCastSizeNode->GetDataValue().AsInteger();
  if (!IsStringBaseFieldType(AdvancedToBaseFieldType(FCastType))) return 0;
  return TextSizeOfType(Children[0]->GetDataType(), *Children[0]);
}

TVEXExprNodeCase::TVEXExprNodeCase() : TVEXExprNode(false, false) {}

std::unique_ptr<TVEXExprNodeCase> TVEXExprNodeCase::CreateSimpleCase(
    TVEXExprNodePtr InputExpression) {
  // The constructor is private, so the factories call new rather than make_unique.
  std::unique_ptr<TVEXExprNodeCase> node(new TVEXExprNodeCase());
  node->FInputExpression = InputExpression.get();
  node->Children.push_back(std::move(InputExpression));
  return node;
}

std::unique_ptr<TVEXExprNodeCase> TVEXExprNodeCase::CreateSearchedCase() {
  return std::unique_ptr<TVEXExprNodeCase>(new TVEXExprNodeCase());
}

std::unique_ptr<TVEXExprNodeCase> TVEXExprNodeCase::CreateCoalesce(TVEXExprNodeArray Nodes) {
  std::unique_ptr<TVEXExprNodeCase> node(new TVEXExprNodeCase());
  node->FIsCoalesceExpression = true;
  // FCoalesceNodes keeps the argument order that GetDataValue tries them in.
  for (auto& n : Nodes) {
    node->FCoalesceNodes.push_back(n.get());
    node->Children.push_back(std::move(n));
  }
  return node;
}

void TVEXExprNodeCase::AddWhenExpression(TVEXExprNodePtr Node) {
  // WHEN i pairs with THEN i by position, so each WHEN must be added with its THEN before the next
  // WHEN.
  FWhenExpressions.push_back(Node.get());
  Children.push_back(std::move(Node));
}

void TVEXExprNodeCase::AddResultExpression(TVEXExprNodePtr Node) {
  FResultExpressions.push_back(Node.get());
  Children.push_back(std::move(Node));
}

void TVEXExprNodeCase::SetElseResultExpression(TVEXExprNodePtr Node) {
  FElseResultExpression = Node.get();
  Children.push_back(std::move(Node));
}

TVEXVariant& TVEXExprNodeCase::GetDataValue() {
  // The null stays when no branch is chosen and there is no ELSE.
  Value.SetNull();
  if (FIsCoalesceExpression) {
    for (TVEXExprNode* n : FCoalesceNodes) {
      const TVEXVariant& v = n->GetDataValue();
      Value.Assign(v, false);
      // Every value up to the first non-null one is assigned, so with all arguments null the
      // result is the last null.
      if (!v.IsNull()) break;
    }
    return Value;
  }
  TVEXExprNode* chosen = FElseResultExpression;
  if (FInputExpression) {
    const TVEXVariant& input = FInputExpression->GetDataValue();
    for (size_t i = 0; i < FWhenExpressions.size(); ++i)
      if (input.Compare(FWhenExpressions[i]->GetDataValue(), false, true, false) == cmprEqual) {
        chosen = FResultExpressions[i];
        break;
      }
  } else {
    // A WHEN that is null is not True: one null row must not abort the query.
    for (size_t i = 0; i < FWhenExpressions.size(); ++i) {
      const TVEXVariant& when = FWhenExpressions[i]->GetDataValue();
      if (!when.IsNull() && when.AsBoolean()) {
        chosen = FResultExpressions[i];
        break;
      }
    }
  }
  if (chosen) Value.Assign(chosen->GetDataValue(), false);
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeCase::GetDataType() {
  if (FIsCoalesceExpression) return FoldTypes(FCoalesceNodes);
  std::vector<TVEXExprNode*> branches = FResultExpressions;
  if (FElseResultExpression) branches.push_back(FElseResultExpression);
  // Only THEN and ELSE enter the fold; WHEN and input types never do.
  return FoldTypes(branches);
}

TVEXExprNode* TVEXExprNodeCase::UnifyBranch(TVEXExprNode* Node, TVEXAdvancedFieldType Type) {
  // An existing cast is kept even when its type differs from Type.
  if (Node->GetDataType() == Type || dynamic_cast<TVEXExprNodeCast*>(Node) != nullptr) return Node;
  for (auto& c : Children)
    if (c.get() == Node) {
      // The old node moves into the new cast, so Node still points at a live object, now owned by
      // the cast.
      c = std::make_unique<TVEXExprNodeCast>(std::move(c), Type, nullptr);
      return c.get();
    }
  return Node;
}

int32_t TVEXExprNodeCase::GetDataSize() {
  const TVEXAdvancedFieldType type = GetDataType();
  int32_t size = 0;
  auto unify = [&](TVEXExprNode*& branch) {
    // The reference updates the list entry, so later evaluations read the cast, and the size taken
    // is the cast's.
    branch = UnifyBranch(branch, type);
    size = std::max(size, branch->GetDataSize());
  };
  if (FIsCoalesceExpression) {
    for (TVEXExprNode*& n : FCoalesceNodes) unify(n);
    return size;
  }
  for (TVEXExprNode*& n : FResultExpressions) unify(n);
  if (FElseResultExpression) unify(FElseResultExpression);
  return size;
}

}  // namespace vex
