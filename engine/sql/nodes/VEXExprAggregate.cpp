// The aggregate node (see VEXExprAggregate.h).
#include "sql/nodes/VEXExprAggregate.h"

#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Exception.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/nodes/VEXExprFieldNode.h"

namespace vex {

namespace {

// Counts the column nodes under Node that read the node's own query and
// those that read an outer one.
void CountColumns(const TVEXExprNode* Node, int32_t& Own, int32_t& Outer) {
  if (Node == nullptr) return;
  if (const auto* field = dynamic_cast<const TVEXExprNodeField*>(Node)) {
    ++(field->GetFromParent() ? Outer : Own);
    return;
  }
  for (const auto& child : Node->Children) CountColumns(child.get(), Own, Outer);
}

bool IsIntegerType(TVEXBaseFieldType T) {
  return (T >= bftSignedInt8 && T <= bftSignedInt64) ||
         (T >= bftUnsignedInt8 && T <= bftUnsignedInt32);
}

}  // namespace

TVEXExprNodeAggregated::TVEXExprNodeAggregated(TVEXDataOperator Op)
    : TVEXExprNode(Op, true, false) {}

TVEXExprNodeAggregated::TVEXExprNodeAggregated(TVEXDataOperator Op, bool Distinct,
                                               TVEXExprNodePtr Node)
    : TVEXExprNode(Op, std::move(Node), true, false), distinct(Distinct) {}

TVEXExprNodeAggregated::~TVEXExprNodeAggregated() = default;

bool TVEXExprNodeAggregated::ValueLess::Less(const TVEXVariant& A, const TVEXVariant& B) {
  return A.Compare(B, false, false, false) == cmprLower;
}

void TVEXExprNodeAggregated::Init() {
  FState->Count = 0;
  FState->Running.SetNull();
  Value.SetNull();
  if (Operator == doAVG) FState->AvgSum.SetNull();
  FState->Seen.clear();
}

bool TVEXExprNodeAggregated::SeenBefore(const TVEXVariant& Arg) {
  if (FState->Seen.find(&Arg) != FState->Seen.end()) return true;
  auto copy = std::make_unique<TVEXVariant>();
  copy->Assign(Arg, true);
  FState->Seen.insert(std::move(copy));
  return false;
}

void TVEXExprNodeAggregated::AccumulateSum(const TVEXVariant& Arg) {
  TVEXVariant& running = FState->Running;
  if (running.IsNull()) {
    running.Assign(Arg, true);
    if (IsIntegerType(running.DataType())) running.Cast(bftSignedInt64);
    return;
  }
  if (running.DataType() == bftSignedInt64 && IsIntegerType(Arg.DataType())) {
    int64_t sum;
    if (__builtin_add_overflow(running.AsInt64(), Arg.AsInt64(), &sum))
      throw rtl::EIntOverflow(sIntegerOverflow);
    running.SetAsInt64(sum);
    return;
  }
  running.Add(Arg);
}

void TVEXExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    ++FState->Count;
    return;
  }
  TVEXVariant& running = FState->Running;
  TVEXVariant& avgSum = FState->AvgSum;
  int32_t& count = FState->Count;
  const TVEXVariant& arg = ChildValue(0);
  switch (Operator) {
    case doSUM:
      if (arg.IsNull()) return;
      if (!arg.IsNumericDataType())
        throw EVEXException(30132, "Not numeric argument in numeric operator '%s'", "SUM");
      if (distinct && SeenBefore(arg)) return;
      AccumulateSum(arg);
      return;
    case doAVG:
      if (arg.IsNull()) return;
      if (!arg.IsNumericDataType())
        throw EVEXException(30133, "Not numeric argument in numeric operator '%s'", "AVG");
      if (distinct && SeenBefore(arg)) return;
      if (avgSum.IsNull()) {
        avgSum.Assign(arg, true);
        if (avgSum.DataType() != bftDouble) avgSum.Cast(bftDouble);
      } else {
        avgSum.Add(arg);
      }
      ++count;
      return;
    case doMIN:
    case doMAX:
      if (running.IsNull()) {
        running.Assign(arg, true);
      } else if (!arg.IsNull()) {
        const TVEXCompareResult r = arg.Compare(running, true, true, false);
        if (r == (Operator == doMIN ? cmprLower : cmprGreater)) running.Assign(arg, true);
      }
      return;
    case doCOUNT:
      if (arg.IsNull()) return;
      if (distinct && SeenBefore(arg)) return;
      ++count;
      return;
    default:
      throw EVEXException(30134, "Unknown operator: '%s'", GetOperatorName(Operator));
  }
}

TVEXVariant& TVEXExprNodeAggregated::GetDataValue() {
  const TVEXVariant& avgSum = FState->AvgSum;
  const int32_t count = FState->Count;
  switch (Operator) {
    case doAVG:
      if (avgSum.IsNull()) {
        Value.Clear(bftDouble);
      } else {
        TVEXVariant divisor;
        divisor.SetAsDouble(count);
        Value.Assign(avgSum, true);
        Value.Division(divisor);
      }
      break;
    case doCOUNT:
    case doCOUNTALL:
      Value.SetNull();
      Value.SetAsInteger(count);
      break;
    default:
      Value.Assign(FState->Running, true);
      break;
  }
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case doSUM: {
      const TVEXAdvancedFieldType t = Children[0]->GetDataType();
      if (t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency) return t;
      return aftLargeint;
    }
    case doAVG:
      return aftDouble;
    case doMIN:
    case doMAX:
      return Children[0]->GetDataType();
    default:
      return aftInteger;
  }
}

int32_t TVEXExprNodeAggregated::GetDataSize() {
  if (Operator == doMIN || Operator == doMAX) return Children[0]->GetDataSize();
  return 0;
}

bool TVEXExprNodeAggregated::CanBeAssigned(TVEXAO* AO, TVEXAO* ParentQueryAO,
                                           TVEXCursor* ParentCursor, bool) {
  // Only a grouping sees every column of its query: under another operator
  // (a join's one table) a name of the query's may look like an outer one.
  if (AO == nullptr || !AO->IsAOGroupBy()) return false;
  if (!TVEXExprNode::CanBeAssigned(AO, ParentQueryAO, ParentCursor, false)) return false;
  RefuseOuterArgument();
  return true;
}

void TVEXExprNodeAggregated::AssignAO(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  TVEXExprNode::AssignAO(AO, ParentQueryAO, ParentCursor);
  RefuseOuterArgument();
}

void TVEXExprNodeAggregated::RefuseOuterArgument() {
  int32_t own = 0;
  int32_t outer = 0;
  for (const auto& child : Children) CountColumns(child.get(), own, outer);
  if (outer > 0 && own == 0)
    throw EVEXException(30138,
                        "An aggregate of only an outer query's columns inside a subquery is not "
                        "supported");
}

}  // namespace vex
