#include "sql/nodes/VEXExprConditionNodes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXOperationTypes.h"
#include "foundation/value/VEXValueCompare.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "sql/nodes/VEXExprFunctionNodes.h"
#include "sql/nodes/VEXExprLeafNodes.h"
#include "sql/nodes/VEXExprSubquery.h"
#include "storage/VEXCursor.h"
#include "storage/VEXMetaDefs.h"
#include "storage/search/VEXScanConditions.h"
#include "text/Text.h"

namespace vex {

namespace {

// Whether Constant keeps its value when written into a key of Field's type, as
// the scan condition writes it. A constant that does not (2.25 or 1.5 against
// an integer column, a time stamp against a date, a number beyond the column's
// range) would be cut to another key, and the range would gain or lose rows
// that the comparison itself decides otherwise; such a comparison is left to
// the filter.
bool ConvertsExactly(const TVEXVariant& Constant, const TVEXExprNodeField& Field) {
  if (Constant.IsNull() || Constant.DataType() == Field.BaseFieldType()) return true;
  TVEXVariant key;
  key.Assign(Constant, true);
  try {
    key.Cast(Field.BaseFieldType());
    return key.Compare(Constant, false, false, false) == cmprEqual;
  } catch (const EVEXException&) {
    return false;
  }
}

// Whether column IndexColumnNo of IndexDef is the column Field and may serve
// this session (a temporary index of another session may not, at column 0).
bool IsIndexColumn(const TVEXExprNodeField& Field, int32_t IndexColumnNo,
                   const TVEXIndexDef* IndexDef, int32_t SessionID) {
  if (IndexDef == nullptr || IndexColumnNo < 0 || IndexColumnNo >= IndexDef->ColumnCount())
    return false;
  if (!rtl::SameText(Field.FieldName(), IndexDef->GetIndexColumn(IndexColumnNo)->FieldName))
    return false;
  return IndexColumnNo > 0 || !IndexDef->Temporary || IndexDef->SessionID == SessionID;
}

// A condition on IndexDef with a zeroed key buffer of the column's cursor.
void StartCondition(TVEXScanSearchCondition& Condition, TVEXCursor& Cursor,
                    const TVEXIndexDef& IndexDef, bool PartialKey) {
  const int32_t size =
      std::max(Cursor.RecordBufferSize(), Cursor.FieldDefs().GetMemoryRecordBufferSize());
  Condition.FOwnKeyRecordBuffer = std::make_unique<uint8_t[]>(size);
  Condition.KeyRecordBuffer = Condition.FOwnKeyRecordBuffer.get();
  Condition.KeyRecordBufferSize = size;
  Condition.KeyFieldCount = 0;
  Condition.IndexID = IndexDef.ObjectID;
  Condition.Expression = nullptr;
  Condition.CreatedFromExpression = true;
  Condition.PartialCompare = PartialKey;
}

// Null keys sort before every value: ascending they come first, descending
// last in index order. A condition on a null key of the column that keeps
// only the other keys.
void AddNotNullCondition(TVEXScanSearchConditionArray& ScanConditions, TVEXExprNodeField& Field,
                         const TVEXIndexDef& IndexDef, TVEXBaseExpression* Expression,
                         TVEXExprNode* Node, bool PartialKey) {
  TVEXScanSearchCondition condition;
  StartCondition(condition, *Field.Cursor(), IndexDef, PartialKey);
  condition.Condition = IndexDef.GetIndexColumn(0)->Descending ? scLower : scGreater;
  TVEXVariant nullKey(bftUnknown);
  AddKeyValueToCondition(nullKey, *Field.Cursor(), condition, Expression, Node, Field.FieldNo());
  ScanConditions.AddCondition(std::move(condition));
}

// A comparison operator (column on the left) as a condition in the order of
// an index column.
TVEXSearchCondition IndexOrderCondition(TVEXDataOperator Op, bool Descending) {
  switch (Op) {
    case doGT:
      return Descending ? scLower : scGreater;
    case doLT:
      return Descending ? scGreater : scLower;
    case doGE:
      return Descending ? scLowerEqual : scGreaterEqual;
    case doLE:
      return Descending ? scGreaterEqual : scLowerEqual;
    default:
      return scEqual;
  }
}

// Whether a bound runs from its key towards the column's null keys.
bool RunsTowardsNulls(TVEXSearchCondition Condition, bool Descending) {
  return Descending ? (Condition == scGreater || Condition == scGreaterEqual)
                    : (Condition == scLower || Condition == scLowerEqual);
}

// Prefix's equal key extended by Value on Field's column, as a bound of that
// column within the prefix. It names no node: one bound alone does not keep
// the scan within the prefix, so the nodes behind it stay in their
// expressions and every row of the range is still tested by them.
void AddBoundAfterPrefix(const TVEXScanSearchCondition& Prefix, TVEXSearchCondition Condition,
                         TVEXVariant& Value, TVEXExprNodeField& Field,
                         TVEXScanSearchConditionArray& Bounds) {
  TVEXScanSearchCondition bound;
  bound.Assign(Prefix);
  bound.ParentExpressions.clear();
  bound.ParentExpressionNodes.clear();
  bound.Condition = Condition;
  AddKeyValueToCondition(Value, *Field.Cursor(), bound, nullptr, nullptr, Field.FieldNo());
  Bounds.AddCondition(std::move(bound));
}

// The subquery operand of EXISTS, IN or a quantified comparison.
TVEXExprNodeSubquery& SubqueryOperand(TVEXExprNode* Node) {
  auto* subquery = dynamic_cast<TVEXExprNodeSubquery*>(Node);
  if (subquery == nullptr) RaiseNilPointer(30516);
  return *subquery;
}

TVEXExprNodeSubquery* AsSubquery(const std::vector<TVEXExprNodePtr>& Children, size_t I) {
  return Children.size() == I + 1 ? dynamic_cast<TVEXExprNodeSubquery*>(Children[I].get())
                                  : nullptr;
}

}  // namespace

TVEXExprNodeBoolean::TVEXExprNodeBoolean(bool CaseInsensitive, bool PartialKey)
    : TVEXExprNode(CaseInsensitive, PartialKey) {}

TVEXExprNodeBoolean::TVEXExprNodeBoolean(TVEXDataOperator Op, bool CaseInsensitive, bool PartialKey,
                                         const std::string& aEscapeStr)
    : TVEXExprNode(Op, CaseInsensitive, PartialKey), EscapeStr(aEscapeStr) {}

TVEXExprNodeBoolean::TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node,
                                         bool CaseInsensitive, bool PartialKey)
    : TVEXExprNode(Op, std::move(Node), CaseInsensitive, PartialKey) {}

TVEXExprNodeBoolean::TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node1,
                                         TVEXExprNodePtr Node2, bool CaseInsensitive,
                                         bool PartialKey)
    : TVEXExprNode(Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey) {}

TVEXExprNodeBoolean::TVEXExprNodeBoolean(TVEXDataOperator Op, TVEXExprNodePtr Node1,
                                         TVEXExprNodePtr Node2, TVEXExprNodePtr Node3,
                                         bool CaseInsensitive, bool PartialKey)
    : TVEXExprNode(Op, std::move(Node1), std::move(Node2), std::move(Node3), CaseInsensitive,
                   PartialKey) {}

void TVEXExprNodeBoolean::NegateResult() {
  if (!Value.IsNull()) Value.SetAsBoolean(!Value.AsBoolean());
}

TVEXVariant& TVEXExprNodeBoolean::GetDataValue() {
  Value.SetNull();
  switch (Operator) {
    case doNOT:
      TempVal.Assign(ChildValue(0), true);
      if (!TempVal.IsNull()) Value.SetAsBoolean(!TempVal.AsBoolean());
      break;
    case doAND:
    case doOR: {
      // AND looks for a False, OR for a True; a null on the way makes the
      // result null unless a deciding operand follows.
      const bool decisive = Operator == doOR;
      bool sawNull = false;
      bool decided = false;
      for (size_t i = 0; i < Children.size(); ++i) {
        TempVal.Assign(ChildValue(i), true);
        if (TempVal.IsNull()) {
          sawNull = true;
        } else if (TempVal.AsBoolean() == decisive) {
          decided = true;
          break;
        }
      }
      if (decided)
        Value.SetAsBoolean(decisive);
      else if (!sawNull)
        Value.SetAsBoolean(!decisive);
      break;
    }
    case doIN:
    case doNOTIN:
      EvaluateIn();
      if (Operator == doNOTIN) NegateResult();
      break;
    case doEXISTS:
      Value.SetAsBoolean(SubqueryOperand(Children.empty() ? nullptr : Children[0].get()).Exists());
      break;
    case doBETWEEN:
    case doNOTBETWEEN:
      EvaluateBetween();
      if (Operator == doNOTBETWEEN) NegateResult();
      break;
    case doLIKE:
    case doNOTLIKE:
      EvaluateLike();
      if (Operator == doNOTLIKE) NegateResult();
      break;
    case doISNULL:
      Value.SetAsBoolean(ChildValue(0).IsNull());
      break;
    case doISNOTNULL:
      Value.SetAsBoolean(!ChildValue(0).IsNull());
      break;
    default:
      throw EVEXException(30116, "Unknown operator: '%s'", GetOperatorName(Operator));
  }
  return Value;
}

void TVEXExprNodeBoolean::EvaluateIn() {
  // The list's values may be computed: each is evaluated before it is compared,
  // so the tested value is copied first.
  TVEXVariant tested;
  tested.Assign(ChildValue(0), true);
  if (tested.IsNull()) return;
  if (TVEXExprNodeSubquery* subquery = AsSubquery(Children, 1)) {
    Value.SetAsBoolean(subquery->IsValueIn(tested));
    return;
  }
  bool found = false;
  for (size_t i = 1; i < Children.size() && !found; ++i) {
    const TVEXVariant& item = ChildValue(i);
    if (item.IsNull()) continue;
    found = tested.Compare(item, true, true, false) == cmprEqual;
  }
  Value.SetAsBoolean(found);
}

// x BETWEEN a AND b is x >= a AND x <= b: a null bound leaves its half
// undecided, and the other half, when FALSE, decides the whole (FALSE beats
// null in AND), so 7 BETWEEN NULL AND 5 is FALSE and its NOT BETWEEN TRUE,
// while 3 BETWEEN NULL AND 5 stays null either way. A null x decides nothing.
void TVEXExprNodeBoolean::EvaluateBetween() {
  TVEXVariant tested, low, high;
  tested.Assign(ChildValue(0), true);
  low.Assign(ChildValue(1), true);
  high.Assign(ChildValue(2), true);
  if (tested.IsNull()) return;
  bool undecided = false;
  if (!low.IsNull()) {
    const TVEXCompareResult lo = tested.Compare(low, true, true, false);
    if (lo != cmprEqual && lo != cmprGreater) {
      Value.SetAsBoolean(false);
      return;
    }
  } else {
    undecided = true;
  }
  if (!high.IsNull()) {
    const TVEXCompareResult hi = tested.Compare(high, true, true, false);
    if (hi != cmprEqual && hi != cmprLower) {
      Value.SetAsBoolean(false);
      return;
    }
  } else {
    undecided = true;
  }
  if (!undecided) Value.SetAsBoolean(true);
}

void TVEXExprNodeBoolean::EvaluateLike() {
  const TVEXVariant& tested = ChildValue(0);
  const TVEXVariant& patternCopy = ChildValue(1);
  if (patternCopy.IsNull()) return;
  // A null text is matched as the empty text of the pattern's kind.
  const TVEXBaseFieldType testedType = tested.IsNull() ? patternCopy.DataType() : tested.DataType();
  const TVEXBaseFieldType opType =
      GetOperationResultType(testedType, patternCopy.DataType(), false);
  if (!IsStringBaseFieldType(opType))
    throw EVEXException(30120, "Not string argument in function '%s'", "LIKE");
  const bool useEscape = !EscapeStr.empty();
  bool match;
  if (IsWideStringBaseFieldType(opType)) {
    const std::u16string text = tested.IsNull() ? std::u16string() : tested.AsWideString();
    const char16_t escape = useEscape ? rtl::Win1252ToUtf16(EscapeStr.substr(0, 1))[0] : u'\0';
    match =
        MatchLikePatternWide(text, patternCopy.AsWideString(), useEscape, escape, FCaseInsensitive);
  } else {
    const std::string text = tested.IsNull() ? std::string() : tested.AsAnsiString();
    match = MatchLikePattern(text, patternCopy.AsAnsiString(), useEscape,
                             useEscape ? EscapeStr[0] : '\0', FCaseInsensitive);
  }
  Value.SetAsBoolean(match);
}

// BETWEEN as an index range: x BETWEEN a AND b holds exactly for the non-null
// x with a <= x <= b, so the keys of [a, b] hold every row it takes; the null
// keys lie outside any range with two non-null bounds. Only a column of a
// number or date-time type with literal bounds of its own kind qualifies:
// texts compare ignoring case here while an index orders them by its own
// collation, and a bound the key cannot hold exactly would be cut to another
// key. Both bounds name the node: when the scan's range is made of the two
// (or of tighter bounds that merging put in their place), the range decides
// BETWEEN and its rows need no test of it; a range of one bound alone
// leaves the node in its expression (TVEXExpression::RemoveExtractedNodes).
// NOT BETWEEN never gets here.
bool TVEXExprNodeBoolean::CanUseBetweenRange(int32_t IndexColumnNo, const TVEXIndexDef* IndexDef,
                                             int32_t SessionID) {
  if (Children.size() != 3) return false;
  const auto* field = dynamic_cast<TVEXExprNodeField*>(Children[0].get());
  if (field == nullptr || field->GetFromParent()) return false;
  if (!IsIndexColumn(*field, IndexColumnNo, IndexDef, SessionID)) return false;
  const TVEXBaseFieldType type = field->BaseFieldType();
  const bool number = IsNumericBaseFieldType(type);
  if (!number && !IsDateTimeBaseFieldType(type)) return false;
  for (size_t i = 1; i <= 2; ++i) {
    auto* bound = dynamic_cast<TVEXExprNodeConst*>(Children[i].get());
    if (bound == nullptr) return false;
    const TVEXVariant& value = bound->GetDataValue();
    if (value.IsNull()) return false;
    const TVEXBaseFieldType boundType = value.DataType();
    if (number ? !IsNumericBaseFieldType(boundType) : !IsDateTimeBaseFieldType(boundType))
      return false;
    if (!ConvertsExactly(value, *field)) return false;
  }
  return true;
}

bool TVEXExprNodeBoolean::CanUseIndex(int32_t IndexColumnNo,
                                      TVEXSearchCondition ConditionSearchOperator,
                                      const TVEXIndexDef* IndexDef, int32_t SessionID) {
  if (Operator == doBETWEEN)
    return IndexColumnNo == 0 && CanUseBetweenRange(IndexColumnNo, IndexDef, SessionID);
  if (Operator != doISNULL && Operator != doISNOTNULL) return false;
  const auto* field =
      Children.empty() ? nullptr : dynamic_cast<TVEXExprNodeField*>(Children[0].get());
  if (field == nullptr || field->GetFromParent()) return false;
  if (!IsIndexColumn(*field, IndexColumnNo, IndexDef, SessionID)) return false;
  return IndexColumnNo == 0 || (Operator == doISNULL && ConditionSearchOperator == scEqual);
}

void TVEXExprNodeBoolean::AddAsIndexScanCondition(TVEXScanSearchConditionArray& ScanConditions,
                                                  const TVEXIndexDef* IndexDef,
                                                  TVEXBaseExpression* Expression) {
  if (Operator != doISNULL && Operator != doISNOTNULL && Operator != doBETWEEN) return;
  auto* field = Children.empty() ? nullptr : dynamic_cast<TVEXExprNodeField*>(Children[0].get());
  if (field == nullptr || field->Cursor() == nullptr) throw EVEXException(20254, "Pointer is nil");
  if (IndexDef == nullptr || IndexDef->ColumnCount() == 0)
    throw EVEXException(20255, "Invalid index for search");
  if (Operator == doBETWEEN) {
    // Low and high bound, each in the index's own direction.
    const bool descending = IndexDef->GetIndexColumn(0)->Descending;
    const TVEXSearchCondition bounds[2] = {IndexOrderCondition(doGE, descending),
                                           IndexOrderCondition(doLE, descending)};
    for (int i = 0; i < 2; ++i) {
      TVEXScanSearchCondition condition;
      StartCondition(condition, *field->Cursor(), *IndexDef, false);
      condition.Condition = bounds[i];
      AddKeyValueToCondition(Children[1 + i]->GetDataValue(), *field->Cursor(), condition,
                             Expression, this, field->FieldNo());
      ScanConditions.AddCondition(std::move(condition));
    }
    return;
  }
  if (Operator == doISNOTNULL) {
    AddNotNullCondition(ScanConditions, *field, *IndexDef, Expression, this, FPartialKey);
    return;
  }
  TVEXScanSearchCondition condition;
  StartCondition(condition, *field->Cursor(), *IndexDef, FPartialKey);
  condition.Condition = scEqual;
  TVEXVariant nullKey(bftUnknown);
  AddKeyValueToCondition(nullKey, *field->Cursor(), condition, Expression, this, field->FieldNo());
  ScanConditions.AddCondition(std::move(condition));
}

void TVEXExprNodeBoolean::ExtendIndexScanCondition(TVEXScanSearchCondition& ScanCondition,
                                                   const TVEXIndexDef*,
                                                   TVEXBaseExpression* Expression) {
  auto* field = Children.empty() ? nullptr : dynamic_cast<TVEXExprNodeField*>(Children[0].get());
  if (field == nullptr || field->Cursor() == nullptr) return;
  TVEXVariant nullKey(bftUnknown);
  AddKeyValueToCondition(nullKey, *field->Cursor(), ScanCondition, Expression, this,
                         field->FieldNo());
}

bool TVEXExprNodeBoolean::AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& Prefix,
                                                   const TVEXIndexDef& IndexDef,
                                                   TVEXScanSearchConditionArray& Bounds) {
  if (Operator != doBETWEEN || Prefix.Condition != scEqual || Prefix.PartialCompare) return false;
  const int32_t column = Prefix.KeyFieldCount;
  if (!CanUseBetweenRange(column, &IndexDef, -1)) return false;
  auto& field = static_cast<TVEXExprNodeField&>(*Children[0]);
  if (field.Cursor() == nullptr) return false;
  const bool descending = IndexDef.GetIndexColumn(column)->Descending;
  AddBoundAfterPrefix(Prefix, IndexOrderCondition(doGE, descending), Children[1]->GetDataValue(),
                      field, Bounds);
  AddBoundAfterPrefix(Prefix, IndexOrderCondition(doLE, descending), Children[2]->GetDataValue(),
                      field, Bounds);
  return true;
}

TVEXExprNodeComparison::TVEXExprNodeComparison(TVEXDataOperator Op, TVEXExprNodePtr Node1,
                                               TVEXExprNodePtr Node2, bool TrueFalseNullLogic,
                                               bool CaseInsensitive, bool PartialKey)
    : TVEXExprNode(Op, std::move(Node1), std::move(Node2), CaseInsensitive, PartialKey),
      F3ValueLogic(TrueFalseNullLogic) {}

TVEXExprNodeComparison::TVEXExprNodeComparison(TVEXDataOperator Op, TVEXQuantifier Quantifier,
                                               TVEXExprNodePtr Node1, TVEXExprNodePtr Node2,
                                               bool TrueFalseNullLogic, bool CaseInsensitive,
                                               bool PartialKey)
    : TVEXExprNodeComparison(Op, std::move(Node1), std::move(Node2), TrueFalseNullLogic,
                             CaseInsensitive, PartialKey) {
  FQuantifier = Quantifier;
}

// The order of two loaded values as CompareValues gives it: what is neither
// lower nor greater is equal (so NaN equals anything).
template <class T>
static TVEXCompareResult Order(T Left, T Right) {
  if (Left < Right) return cmprLower;
  if (Right < Left) return cmprGreater;
  return cmprEqual;
}

bool ComparisonHolds(TVEXDataOperator Op, TVEXCompareResult R, bool ThreeValued) {
  switch (Op) {
    case doEQ:
      return R == cmprEqual;
    case doNE:
      return ThreeValued ? (R == cmprLower || R == cmprGreater) : R != cmprEqual;
    case doGT:
      return R == cmprGreater;
    case doLT:
      return R == cmprLower;
    case doGE:
      return R == cmprEqual || R == cmprGreater;
    case doLE:
      return R == cmprEqual || R == cmprLower;
    default:
      throw EVEXException(30117, "Unknown operator: '%s'", GetOperatorName(Op));
  }
}

TVEXVariant& TVEXExprNodeComparison::GetDataValue() {
  if (FQuantifier != qUNDEFINED) {
    TVEXVariant tested;
    tested.Assign(ChildValue(0), true);
    const bool result =
        SubqueryOperand(Children[1].get()).QuantifiedCompare(Operator, FQuantifier, tested);
    Value.SetNull();
    Value.SetAsBoolean(result);
    return Value;
  }
  // Both sides are compared in place; the left one is evaluated first.
  const TVEXVariant& left = ChildValue(0);
  const TVEXVariant& right = ChildValue(1);
  const TVEXCompareResult r = left.Compare(right, F3ValueLogic, FCaseInsensitive, FPartialKey);
  const bool result = ComparisonHolds(Operator, r, F3ValueLogic);
  Value.SetNull();
  Value.SetAsBoolean(result);
  return Value;
}

const TVEXExprNodeField* TVEXRecordOperands::RecordColumn(TVEXExprNode* Node) {
  // Exactly these classes: a subclass may read its value otherwise.
  if (Node == nullptr || typeid(*Node) != typeid(TVEXExprNodeField)) return nullptr;
  const auto& field = static_cast<const TVEXExprNodeField&>(*Node);
  const TVEXBaseFieldType type = field.BaseFieldType();
  if (field.GetFromParent() || field.FieldNo() < 0 || type == bftUnknown || type == bftBlob ||
      type == bftClob || type == bftWideClob || type == bftVarBytes || type == bftBFile)
    return nullptr;
  return &field;
}

const TVEXVariant* TVEXRecordOperands::RecordConstant(TVEXExprNode* Node) {
  return Node != nullptr && typeid(*Node) == typeid(TVEXExprNodeConst) ? &Node->Value : nullptr;
}

void TVEXRecordOperands::Take(const TVEXExprNodeField& Field, const TVEXVariant& Constant,
                              bool FieldLeft) {
  FField = &Field;
  FConstant = &Constant;
  FFieldLeft = FieldLeft;
  // As CompareValues reads a pair of these types (its sizes checks passed).
  const TVEXBaseFieldType type = Field.BaseFieldType();
  const auto fits = [](int32_t Size, int32_t Width) { return Size <= 0 || Size >= Width; };
  FPair = TPair::Other;
  if (!Constant.IsNull() && Constant.pData() != nullptr && fits(Field.FieldSize(), 4)) {
    const TVEXBaseFieldType other = Constant.DataType();
    if (type == bftDouble && other == bftSignedInt32 && fits(Field.FieldSize(), 8) &&
        fits(Constant.DataSize(), 4)) {
      FPair = TPair::DoubleInteger;
      int32_t v = 0;
      std::memcpy(&v, Constant.pData(), sizeof v);
      FDouble = static_cast<double>(v);
    } else if (type == bftDouble && other == bftDouble && fits(Constant.DataSize(), 8) &&
               fits(Field.FieldSize(), 8)) {
      FPair = TPair::DoubleDouble;
      std::memcpy(&FDouble, Constant.pData(), sizeof FDouble);
    } else if ((type == bftSignedInt32 || type == bftDate || type == bftTime) && other == type) {
      FPair = TPair::IntegerInteger;
      std::memcpy(&FInteger, Constant.pData(), sizeof FInteger);
    }
  }
}

TVEXCompareResult TVEXRecordOperands::Order(const uint8_t* Record, bool CaseInsensitive) const {
  // The column node's GetDataValue links its value to these bytes, and
  // TVEXVariant::Compare hands both values to CompareValues so.
  const TVEXExprNodeField& field = *FField;
  const TVEXVariant& constant = *FConstant;
  const void* bytes = Record + field.FieldOffset();
  const bool isNull = GetBitFromBuffer(field.FieldNo(), Record);
  if (FPair != TPair::Other) {
    if (isNull) return FFieldLeft ? cmprLeftNull : cmprRightNull;
    if (FPair == TPair::IntegerInteger) {
      int32_t v = 0;
      std::memcpy(&v, bytes, sizeof v);
      return FFieldLeft ? vex::Order(v, FInteger) : vex::Order(FInteger, v);
    }
    double v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return FFieldLeft ? vex::Order(v, FDouble) : vex::Order(FDouble, v);
  }
  return FFieldLeft
             ? CompareValues(bytes, constant.pData(), field.BaseFieldType(), constant.DataType(),
                             isNull, constant.IsNull(), -1, CaseInsensitive, LOCALE_USER_DEFAULT,
                             field.FieldSize(), constant.DataSize())
             : CompareValues(constant.pData(), bytes, constant.DataType(), field.BaseFieldType(),
                             constant.IsNull(), isNull, -1, CaseInsensitive, LOCALE_USER_DEFAULT,
                             constant.DataSize(), field.FieldSize());
}

bool TVEXExprNodeComparison::TakesRecordTest() {
  if (FQuantifier != qUNDEFINED || FPartialKey || Children.size() != 2 || !Children[0] ||
      !Children[1])
    return false;
  switch (Operator) {
    case doEQ:
    case doNE:
    case doGT:
    case doLT:
    case doGE:
    case doLE:
      break;
    default:
      return false;
  }
  TVEXExprNode* left = Children[0].get();
  TVEXExprNode* right = Children[1].get();
  if (const TVEXExprNodeField* field = TVEXRecordOperands::RecordColumn(left);
      field != nullptr && TVEXRecordOperands::RecordConstant(right) != nullptr) {
    FRecord.Take(*field, *TVEXRecordOperands::RecordConstant(right), true);
    return true;
  }
  if (const TVEXExprNodeField* field = TVEXRecordOperands::RecordColumn(right);
      field != nullptr && TVEXRecordOperands::RecordConstant(left) != nullptr) {
    FRecord.Take(*field, *TVEXRecordOperands::RecordConstant(left), false);
    return true;
  }
  return false;
}

bool TVEXExprNodeComparison::HoldsOnRecord(const uint8_t* Record) const {
  TVEXCompareResult r = FRecord.Order(Record, FCaseInsensitive);
  if (!F3ValueLogic) r = TwoValuedOrder(r);
  return ComparisonHolds(Operator, r, F3ValueLogic);
}

// EvaluateBetween compares the column's value with the low bound, then (when
// that holds) with the high one, both three-valued and ignoring case; with
// non-null bounds its result is True exactly when both orders hold, and null
// (a null column) or False otherwise, which a filter reads as False.
bool TVEXExprNodeBoolean::TakesRecordTest() {
  if (Operator != doBETWEEN || Children.size() != 3) return false;
  const TVEXExprNodeField* field = TVEXRecordOperands::RecordColumn(Children[0].get());
  const TVEXVariant* low = TVEXRecordOperands::RecordConstant(Children[1].get());
  const TVEXVariant* high = TVEXRecordOperands::RecordConstant(Children[2].get());
  if (field == nullptr || low == nullptr || high == nullptr || low->IsNull() || high->IsNull())
    return false;
  FRecordLow.Take(*field, *low, true);
  FRecordHigh.Take(*field, *high, true);
  return true;
}

bool TVEXExprNodeBoolean::HoldsOnRecord(const uint8_t* Record) const {
  const TVEXCompareResult low = FRecordLow.Order(Record, true);
  if (low != cmprEqual && low != cmprGreater) return false;
  const TVEXCompareResult high = FRecordHigh.Order(Record, true);
  return high == cmprEqual || high == cmprLower;
}

}  // namespace vex

namespace vex {

void TVEXExprNodeComparison::AdjustConstantTypes() {
  TVEXExprNodeField* field = nullptr;
  TVEXExprNodeConst* constant = nullptr;
  for (auto& child : Children) {
    if (auto* f = dynamic_cast<TVEXExprNodeField*>(child.get())) field = f;
    if (auto* c = dynamic_cast<TVEXExprNodeConst*>(child.get())) constant = c;
  }
  if (field == nullptr || constant == nullptr) return;
  const TVEXBaseFieldType fieldType = field->BaseFieldType();
  if (IsStringBaseFieldType(fieldType) && !IsWideStringBaseFieldType(fieldType) &&
      IsWideStringBaseFieldType(constant->Value.DataType()))
    constant->Value.Cast(bftVarchar);
}

TVEXExprNodeField* TVEXExprNodeComparison::GetFieldNode(TVEXExprNode* Node) {
  if (auto* function = dynamic_cast<TVEXExprNodeStringFunction*>(Node))
    if (function->Operator == doUPPER || function->Operator == doLOWER)
      return dynamic_cast<TVEXExprNodeField*>(function->Children[0].get());
  return dynamic_cast<TVEXExprNodeField*>(Node);
}

namespace {

// Whether a column-like operand under operator Op can meet ConstNode: under
// UPPER or LOWER only a constant of that case can (only a constant's case is
// known before the scan; an outer-query value under a case function is left
// to the evaluation), and the comparison is then case-insensitive.
bool CaseFunctionMeets(TVEXDataOperator Op, TVEXExprNode* ConstNode, bool& CaseInsensitive) {
  if ((Op != doUPPER && Op != doLOWER) || ConstNode == nullptr) return true;
  auto* constant = dynamic_cast<TVEXExprNodeConst*>(ConstNode);
  if (constant == nullptr || (Op == doUPPER ? !constant->IsUpperCase() : !constant->IsLowerCase()))
    return false;
  CaseInsensitive = true;
  return true;
}

}  // namespace

// Design note: the column and the constant were found by asking of every
// operand CanUseNodeAsConst, CanUseNodeAsField and GetFieldNode, each
// testing the operand's class again (eight type tests for a column against
// a constant), and an index search asks once for every index it tries and
// again to make its condition. The three node classes are apart (no node is
// of two), so each operand is typed once here, in the order that ends
// soonest for the usual operands, and the same answers follow from that:
// a constant is constant-like; a column is constant-like when it belongs to
// the outer query and column-like otherwise, being its own column; UPPER or
// LOWER of a column of this query is column-like, its column being its
// first operand. An operator of more operands than the list below holds
// takes the plain way (GetFieldAndConstNodesPlain, the twin test's other
// half).
void TVEXExprNodeComparison::GetFieldAndConstNodes(TVEXExprNodeField*& FieldNode,
                                                   TVEXExprNode*& ConstNode) {
  FieldNode = nullptr;
  ConstNode = nullptr;
  if (Children.size() < 2) return;
  struct TOperand {
    TVEXExprNodeField* Column = nullptr;
    bool AsField = false;
  };
  std::array<TOperand, 4> operands{};
  if (Children.size() > operands.size()) {
    GetFieldAndConstNodesPlain(FieldNode, ConstNode);
    return;
  }
  for (size_t i = 0; i < Children.size(); ++i) {
    TVEXExprNode* child = Children[i].get();
    TOperand& operand = operands[i];
    if (dynamic_cast<TVEXExprNodeConst*>(child) != nullptr) {
      ConstNode = child;
    } else if (auto* field = dynamic_cast<TVEXExprNodeField*>(child)) {
      if (field->GetFromParent()) {
        ConstNode = child;
      } else {
        operand.AsField = true;
        operand.Column = field;
      }
    } else if (auto* function = dynamic_cast<TVEXExprNodeStringFunction*>(child)) {
      if ((function->Operator == doUPPER || function->Operator == doLOWER) &&
          !function->Children.empty()) {
        auto* column = dynamic_cast<TVEXExprNodeField*>(function->Children[0].get());
        if (column != nullptr && !column->GetFromParent()) {
          operand.AsField = true;
          operand.Column = column;
        }
      }
    }
  }
  for (size_t i = 0; i < Children.size(); ++i) {
    if (!operands[i].AsField) continue;
    const TVEXDataOperator op = Children[i]->Operator;
    if (!CaseFunctionMeets(op, ConstNode, FCaseInsensitive)) {
      FieldNode = nullptr;
      ConstNode = nullptr;
      return;
    }
    FieldNode = operands[i].Column;
  }
}

void TVEXExprNodeComparison::GetFieldAndConstNodesPlain(TVEXExprNodeField*& FieldNode,
                                                        TVEXExprNode*& ConstNode) {
  FieldNode = nullptr;
  ConstNode = nullptr;
  if (Children.size() < 2) return;
  for (auto& child : Children)
    if (CanUseNodeAsConst(child.get())) ConstNode = child.get();
  for (auto& child : Children) {
    if (!CanUseNodeAsField(child.get())) continue;
    const TVEXDataOperator op = child->Operator;
    if (!CaseFunctionMeets(op, ConstNode, FCaseInsensitive)) {
      FieldNode = nullptr;
      ConstNode = nullptr;
      return;
    }
    FieldNode = GetFieldNode(child.get());
  }
}

namespace {

// Design note 7 of VEXExpression.h: the letters and digits of the root
// collation in its primary order (case apart, a letter's two cases share a
// place).
constexpr std::string_view kPrimaryOrder = "0123456789abcdefghijklmnopqrstuvwxyz";

size_t PrimaryPlace(char C) {
  const char lower = C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
  return kPrimaryOrder.find(lower);
}

// The text after every text that begins with Prefix (letters and digits
// only), in the root collation's order, as the index compares: Prefix cut
// after its last character that has a next one at the primary level, that
// character replaced by the next; empty where every character is the last
// (a prefix of z's has no end but the table's).
std::string PrefixRangeEnd(std::string_view Prefix) {
  for (size_t i = Prefix.size(); i-- > 0;) {
    const size_t place = PrimaryPlace(Prefix[i]);
    if (place + 1 < kPrimaryOrder.size())
      return std::string(Prefix.substr(0, i)) + kPrimaryOrder[place + 1];
  }
  return {};
}

}  // namespace

// Design note 7 of VEXExpression.h: the prefix comparison LIKE 'p%' became
// (a partial-key equality of the column itself with the text p, p of ASCII
// letters and digits), under the root collation, as the range [p, end).
bool TVEXExprNodeComparison::CanUsePrefixRange(const TVEXIndexDef* IndexDef, int32_t SessionID,
                                               std::string& Prefix) {
  if (!FPartialKey || Operator != doEQ || FQuantifier != qUNDEFINED || Children.size() != 2 ||
      Children[0] == nullptr || Children[1] == nullptr)
    return false;
  const TVEXExprNode* left = Children[0].get();
  const TVEXExprNode* right = Children[1].get();
  if (typeid(*left) != typeid(TVEXExprNodeField) || typeid(*right) != typeid(TVEXExprNodeConst))
    return false;
  const auto& field = static_cast<const TVEXExprNodeField&>(*left);
  if (field.GetFromParent() || !IsStringBaseFieldType(field.BaseFieldType()) ||
      !IsIndexColumn(field, 0, IndexDef, SessionID))
    return false;
  const TVEXVariant& constant = right->Value;
  if (constant.IsNull() || !constant.IsStringDataType()) return false;
  Prefix = rtl::Utf16ToWin1252(constant.AsWideString());
  if (Prefix.empty() || static_cast<int32_t>(Prefix.size()) >= field.FieldSize()) return false;
  for (const char c : Prefix)
    if (PrimaryPlace(c) == std::string_view::npos) return false;
  const std::string locale = text::CollationLocale();
  return (locale.empty() || locale == "root") && fastpath::PrefixRangeForLike.On();
}

void TVEXExprNodeComparison::AddPrefixRange(TVEXScanSearchConditionArray& ScanConditions,
                                            const TVEXIndexDef& IndexDef,
                                            const std::string& Prefix) {
  fastpath::PrefixRangeForLike.Take();
  auto& field = static_cast<TVEXExprNodeField&>(*Children[0]);
  if (field.Cursor() == nullptr) throw EVEXException(20054, "Pointer is nil");
  const bool descending = IndexDef.GetIndexColumn(0)->Descending;
  const bool wide = Children[1]->Value.IsWideStringDataType();
  const auto bound = [&](TVEXDataOperator Op, const std::string& Key) {
    TVEXVariant value;
    if (wide)
      value.SetAsWideString(rtl::Win1252ToUtf16(Key));
    else
      value.SetAsAnsiString(Key);
    TVEXScanSearchCondition condition;
    StartCondition(condition, *field.Cursor(), IndexDef, false);
    condition.Condition = IndexOrderCondition(Op, descending);
    // The range holds every row the comparison takes, and others: the node
    // stays in its expression to test each row.
    AddKeyValueToCondition(value, *field.Cursor(), condition, nullptr, nullptr, field.FieldNo());
    ScanConditions.AddCondition(std::move(condition));
  };
  bound(doGE, Prefix);
  const std::string end = PrefixRangeEnd(Prefix);
  if (!end.empty()) bound(doLT, end);
}

bool TVEXExprNodeComparison::CanUseIndex(int32_t IndexColumnNo,
                                         TVEXSearchCondition ConditionSearchOperator,
                                         const TVEXIndexDef* IndexDef, int32_t SessionID) {
  TVEXExprNode* constant = nullptr;
  if (FPartialKey) {
    std::string prefix;
    return IndexColumnNo == 0 && CanUsePrefixRange(IndexDef, SessionID, prefix);
  }
  TVEXExprNodeField* field = nullptr;
  if (!CanServeIndexColumn(IndexColumnNo, IndexDef, SessionID, field, constant)) return false;
  return IndexColumnNo == 0 || (ConditionSearchOperator == scEqual && Operator == doEQ);
}

bool TVEXExprNodeComparison::CanServeIndexColumn(int32_t IndexColumnNo,
                                                 const TVEXIndexDef* IndexDef, int32_t SessionID,
                                                 TVEXExprNodeField*& field,
                                                 TVEXExprNode*& constant) {
  if (FQuantifier != qUNDEFINED) return false;
  GetFieldAndConstNodes(field, constant);
  if (field == nullptr || constant == nullptr) return false;
  if (!IsIndexColumn(*field, IndexColumnNo, IndexDef, SessionID)) return false;
  const TVEXBaseFieldType type = field->BaseFieldType();
  if (IsBLOBBaseFieldType(type)) return false;
  const bool isText = IsStringBaseFieldType(type);
  if (isText && IndexDef->GetIndexColumn(IndexColumnNo)->CaseInsensitive != FCaseInsensitive)
    return false;
  if (FPartialKey) return false;
  if (Operator != doEQ && Operator != doGT && Operator != doLT && Operator != doGE &&
      Operator != doLE)
    return false;
  if (isText && constant->GetDataSize() >= field->FieldSize()) return false;
  // Compared three-valued, a null matches no row, while a range on a null key
  // would return the null keys.
  if (F3ValueLogic && constant->GetDataValue().IsNull()) return false;
  return ConvertsExactly(constant->GetDataValue(), *field);
}

void TVEXExprNodeComparison::AddAsIndexScanCondition(TVEXScanSearchConditionArray& ScanConditions,
                                                     const TVEXIndexDef* IndexDef,
                                                     TVEXBaseExpression* Expression) {
  if (std::string prefix; FPartialKey && IndexDef != nullptr && IndexDef->ColumnCount() > 0 &&
                          CanUsePrefixRange(IndexDef, IndexDef->SessionID, prefix)) {
    AddPrefixRange(ScanConditions, *IndexDef, prefix);
    return;
  }
  TVEXExprNodeField* field = nullptr;
  TVEXExprNode* constant = nullptr;
  GetFieldAndConstNodes(field, constant);
  if (field == nullptr || constant == nullptr) throw EVEXException(20055, "Pointer is nil");
  if (field->Cursor() == nullptr) throw EVEXException(20054, "Pointer is nil");
  if (IndexDef == nullptr || IndexDef->ColumnCount() == 0)
    throw EVEXException(20057, "Invalid index for search");

  const bool fieldOnRight =
      CanUseNodeAsField(Children[1].get()) && GetFieldNode(Children[1].get()) == field;
  const TVEXDataOperator op = fieldOnRight ? MirrorComparisonOperator(Operator) : Operator;
  const bool descending = IndexDef->GetIndexColumn(0)->Descending;
  const TVEXSearchCondition sc = IndexOrderCondition(op, descending);
  // A range running towards the null keys would return rows that a
  // three-valued comparison rejects: it is bounded to the non-null keys, and
  // the comparison stays in its expression to test every row, unless the
  // range's other end is a bound of the column's values, which keeps the
  // nulls out by itself (a >= x AND a <= y walks the range and tests
  // nothing, as BETWEEN does).
  const bool boundNulls = F3ValueLogic && RunsTowardsNulls(sc, descending);

  TVEXScanSearchCondition condition;
  StartCondition(condition, *field->Cursor(), *IndexDef, FPartialKey);
  condition.Condition = sc;
  condition.OpenTowardsNulls = boundNulls;
  AddKeyValueToCondition(constant->GetDataValue(), *field->Cursor(), condition, Expression, this,
                         field->FieldNo());
  ScanConditions.AddCondition(std::move(condition));
  if (boundNulls)
    AddNotNullCondition(ScanConditions, *field, *IndexDef, Expression, nullptr, FPartialKey);
}

void TVEXExprNodeComparison::ExtendIndexScanCondition(TVEXScanSearchCondition& ScanCondition,
                                                      const TVEXIndexDef*,
                                                      TVEXBaseExpression* Expression) {
  if (Children.size() < 2) return;
  TVEXExprNode* left = Children[0].get();
  TVEXExprNode* right = Children[1].get();
  TVEXExprNode* fieldSide = CanUseNodeAsField(right)  ? right
                            : CanUseNodeAsField(left) ? left
                                                      : nullptr;
  TVEXExprNode* constant = CanUseNodeAsConst(right)  ? right
                           : CanUseNodeAsConst(left) ? left
                                                     : nullptr;
  if (fieldSide == nullptr || constant == nullptr) return;
  TVEXExprNodeField* field = GetFieldNode(fieldSide);
  if (field == nullptr || field->Cursor() == nullptr) return;
  AddKeyValueToCondition(constant->GetDataValue(), *field->Cursor(), ScanCondition, Expression,
                         this, field->FieldNo());
}

bool TVEXExprNodeComparison::AddRangeAfterEqualPrefix(const TVEXScanSearchCondition& Prefix,
                                                      const TVEXIndexDef& IndexDef,
                                                      TVEXScanSearchConditionArray& Bounds) {
  if (Operator != doGT && Operator != doLT && Operator != doGE && Operator != doLE) return false;
  if (Prefix.Condition != scEqual || Prefix.PartialCompare) return false;
  const int32_t column = Prefix.KeyFieldCount;
  TVEXExprNodeField* field = nullptr;
  TVEXExprNode* constant = nullptr;
  if (!CanServeIndexColumn(column, &IndexDef, -1, field, constant)) return false;
  if (field->Cursor() == nullptr) return false;
  const bool fieldOnRight =
      CanUseNodeAsField(Children[1].get()) && GetFieldNode(Children[1].get()) == field;
  const bool descending = IndexDef.GetIndexColumn(column)->Descending;
  const TVEXSearchCondition sc =
      IndexOrderCondition(fieldOnRight ? MirrorComparisonOperator(Operator) : Operator, descending);
  AddBoundAfterPrefix(Prefix, sc, constant->GetDataValue(), *field, Bounds);
  // Within the prefix the null keys of the column lie at one end, as they do
  // in a one-column index.
  if (F3ValueLogic && RunsTowardsNulls(sc, descending)) {
    TVEXVariant nullKey(bftUnknown);
    AddBoundAfterPrefix(Prefix, IndexOrderCondition(doGT, descending), nullKey, *field, Bounds);
  }
  return true;
}

bool TVEXExprNodeComparison::IsJoinCondition(TVEXAO* AO1, TVEXAO* AO2) {
  if (Operator != doEQ || Children.size() < 2) return false;
  if (!CanUseNodeAsField(Children[0].get()) || !CanUseNodeAsField(Children[1].get())) return false;
  auto* left = dynamic_cast<TVEXExprNodeField*>(Children[0].get());
  auto* right = dynamic_cast<TVEXExprNodeField*>(Children[1].get());
  if (left == nullptr || right == nullptr) return false;
  const auto matches = [](TVEXAO* AO, const TVEXExprNodeField& Field) {
    if (AO == nullptr) return 0;
    std::vector<int32_t> numbers;
    return AO->FieldExists(Field.FieldName(), Field.TableName(), true, &numbers, false, false);
  };
  const int32_t leftIn1 = matches(AO1, *left), leftIn2 = matches(AO2, *left);
  const int32_t rightIn1 = matches(AO1, *right), rightIn2 = matches(AO2, *right);
  if (leftIn1 + leftIn2 > 1)
    throw EVEXException(10404, "Ambiguous field reference to '%s'", left->FieldName());
  if (rightIn1 + rightIn2 > 1)
    throw EVEXException(10405, "Ambiguous field reference to '%s'", right->FieldName());
  return leftIn1 + leftIn2 == 1 && rightIn1 + rightIn2 == 1 && leftIn1 != rightIn1;
}

}  // namespace vex
