// The aggregate node (see VEXExprAggregate.h).
#include "sql/nodes/VEXExprAggregate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Exception.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/nodes/VEXExprFieldNode.h"
#include "text/Text.h"

namespace vex {

namespace {

// Counts the column nodes under Node that read the node's own query and
// those that read an outer one.
void CountColumns(const TVEXExprNode* Node, int32_t& Own, int32_t& Outer) {
  if (Node == nullptr) return;
  // A field node is counted as either own or outer, and its children are not visited; any other
  // node passes the count down to each child.
  if (const auto* field = dynamic_cast<const TVEXExprNodeField*>(Node)) {
    ++(field->GetFromParent() ? Outer : Own);
    return;
  }
  for (const auto& child : Node->Children) CountColumns(child.get(), Own, Outer);
}

// Integer kinds, found by enum ranges: signed widths 8 to 64 bits and unsigned widths 8 to 32
// bits. Each range relies on the enum keeping its members contiguous.
bool IsIntegerType(TVEXBaseFieldType T) {
  return (T >= bftSignedInt8 && T <= bftSignedInt64) ||
         (T >= bftUnsignedInt8 && T <= bftUnsignedInt32);
}

template <class Real>
bool AppendReal(const TVEXVariant& Arg, std::string& Out) {
  Real v;
  // The raw payload is copied into a local rather than read through a cast pointer.
  std::memcpy(&v, Arg.pData(), sizeof(v));
  // A NaN has no canonical form, so the caller falls back to the ordered set.
  if (std::isnan(v)) return false;
  // -0 == 0 holds, so this stores +0. A stored -0 and 0 then share their bytes, just as comparison
  // finds them equal.
  if (v == 0) v = 0;  // -0 is 0
  Out.append(reinterpret_cast<const char*>(&v), sizeof(v));
  return true;
}

// The canonical bytes of a non-null Arg in Out (design note 7 of
// VEXExprAggregate.h): its kind's byte, then the value; false where the
// value has no such form.
bool CanonicalBytes(const TVEXVariant& Arg, std::string& Out) {
  Out.clear();
  const TVEXBaseFieldType type = Arg.DataType();
  if (IsIntegerType(type)) {
    // Every integer width gets the same tag and an 8-byte value. An int8 5 and an int32 5 both
    // become the bftSignedInt64 tag followed by the int64 bytes of 5, so they count as one value.
    Out.push_back(static_cast<char>(bftSignedInt64));
    const int64_t v = Arg.AsInt64();
    Out.append(reinterpret_cast<const char*>(&v), sizeof(v));
    return true;
  }
  Out.push_back(static_cast<char>(type));
  switch (type) {
    case bftSingle:
      // The size check keeps the copy from reading past a shorter payload.
      return Arg.DataSize() >= 4 && AppendReal<float>(Arg, Out);
    case bftDouble:
    case bftDateTime:
      return Arg.DataSize() >= 8 && AppendReal<double>(Arg, Out);
    case bftDate:
    case bftTime:
      if (Arg.DataSize() != 4) return false;
      Out.append(static_cast<const char*>(Arg.pData()), 4);
      return true;
    case bftChar:
    case bftVarchar: {
      const char* text = static_cast<const char*>(Arg.pData());
      // Only the bytes before the first zero byte within DataSize take part; anything after it is
      // ignored.
      const size_t length = strnlen(text, static_cast<size_t>(Arg.DataSize()));
      for (size_t i = 0; i < length; ++i)
        if (text[i] < 0x20 || text[i] > 0x7E) return false;
      if (!text::PrintableAsciiEqualOnlyWhenIdentical()) return false;
      Out.append(text, length);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

TVEXExprNodeAggregated::TVEXExprNodeAggregated(TVEXDataOperator Op)
    : TVEXExprNode(Op, true, false) {}

TVEXExprNodeAggregated::TVEXExprNodeAggregated(TVEXDataOperator Op, bool Distinct,
                                               TVEXExprNodePtr Node)
    : TVEXExprNode(Op, std::move(Node), true, false), distinct(Distinct) {}

TVEXExprNodeAggregated::~TVEXExprNodeAggregated() = default;

// A strict order for Seen: A sorts before B only when Compare reports cmprLower. Values that
// compare equal collapse into one element.
bool TVEXExprNodeAggregated::ValueLess::Less(const TVEXVariant& A, const TVEXVariant& B) {
  return A.Compare(B, false, false, false) == cmprLower;
}

void TVEXExprNodeAggregated::Init() {
  FState->Count = 0;
  FState->Running.SetNull();
  Value.SetNull();
  // AvgSum is only reset for AVG. Seen and SeenBytes are reset for every operator, so DISTINCT
  // starts fresh in each group.
  if (Operator == doAVG) FState->AvgSum.SetNull();
  FState->Seen.clear();
  FState->SeenBytes.Clear();
  FState->SeenInSet = false;
}

bool TVEXExprNodeAggregated::TSeenBytes::SeenBefore(std::string_view Bytes) {
  // The table grows before each insert so that at most half the slots are used. An empty table
  // grows to 64 slots, and 32 entries in 64 slots grow to 128 before the 33rd is added. An empty
  // slot therefore always exists, and the probe loop below ends.
  if ((FHashes.size() + 1) * 2 > FSlots.size()) Grow();
  const uint64_t hash = std::hash<std::string_view>{}(Bytes);
  const size_t mask = FSlots.size() - 1;
  // Linear probing; the mask works because the slot count is always a power of two.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t entry = FSlots[slot];
    if (entry == 0) {
      // The slot stores the entry index plus one, because 0 marks an empty slot.
      FSlots[slot] = static_cast<uint32_t>(FHashes.size() + 1);
      FHashes.push_back(hash);
      FBytes.append(Bytes);
      FOffsets.push_back(FBytes.size());
      return false;
    }
    // The stored hash is compared first, so the byte comparison runs only on a hash match.
    if (FHashes[entry - 1] == hash && At(entry - 1) == Bytes) return true;
  }
}

void TVEXExprNodeAggregated::TSeenBytes::Grow() {
  std::vector<uint32_t> slots(std::max<size_t>(64, FSlots.size() * 2), 0);
  const size_t mask = slots.size() - 1;
  for (size_t entry = 0; entry < FHashes.size(); ++entry) {
    // Entries are placed again from their stored hashes; the bytes are not hashed again.
    size_t slot = FHashes[entry] & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(entry + 1);
  }
  FSlots = std::move(slots);
}

void TVEXExprNodeAggregated::TSeenBytes::Clear() {
  // A group's memory serves the next group (a few groups of many values, or
  // many of few).
  std::fill(FSlots.begin(), FSlots.end(), 0);
  FHashes.clear();
  // Keeps only the leading zero offset, which At needs for entry 0.
  FOffsets.resize(1);
  FBytes.clear();
}

void TVEXExprNodeAggregated::MoveBytesToSet() {
  TSeenBytes& bytes = FState->SeenBytes;
  for (size_t i = 0; i < bytes.Count(); ++i) {
    const std::string_view b = bytes.At(i);
    auto value = std::make_unique<TVEXVariant>();
    // Byte 0 of each entry is its type tag, so hashed integers come back as bftSignedInt64 values.
    const auto type = static_cast<TVEXBaseFieldType>(static_cast<uint8_t>(b[0]));
    std::string payload(b.substr(1));
    // Gives text payloads back the terminating zero byte that CanonicalBytes left out.
    if (type == bftChar || type == bftVarchar) payload.push_back('\0');
    value->SetData(payload.data(), static_cast<int32_t>(payload.size()), type, true);
    FState->Seen.insert(std::move(value));
  }
  bytes.Clear();
  // From here to the next Init, every value of the group goes straight to the ordered set.
  FState->SeenInSet = true;
}

bool TVEXExprNodeAggregated::SeenBefore(const TVEXVariant& Arg) {
  if (!FState->SeenInSet && fastpath::DistinctValuesByBytes.Take()) {
    // The buffer is reused on each call instead of allocating a string per row.
    thread_local std::string canonical;
    TSeenBytes& bytes = FState->SeenBytes;
    // The bytes path continues only while this value has a canonical form whose tag matches that
    // of the entries hashed so far. For example, a group that hashed integers and then meets 2.5
    // moves them all to the set and checks 2.5 there.
    if (CanonicalBytes(Arg, canonical) && (bytes.Count() == 0 || bytes.At(0)[0] == canonical[0]))
      return bytes.SeenBefore(canonical);
    MoveBytesToSet();
  }
  return SeenInSet(Arg);
}

bool TVEXExprNodeAggregated::SeenInSet(const TVEXVariant& Arg) {
  // The transparent comparator lets the lookup use a pointer to Arg; a copy is made only for a
  // value not seen before.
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
    // The first value starts the sum, and integers are widened to int64 (design note 1).
    if (IsIntegerType(running.DataType())) running.Cast(bftSignedInt64);
    return;
  }
  if (running.DataType() == bftSignedInt64 && IsIntegerType(Arg.DataType())) {
    int64_t sum;
    // A checked add: INT64_MAX plus 1 raises EIntOverflow rather than wrapping.
    if (__builtin_add_overflow(running.AsInt64(), Arg.AsInt64(), &sum))
      throw rtl::EIntOverflow(sIntegerOverflow);
    running.SetAsInt64(sum);
    return;
  }
  // Floats, mixed kinds and non-int64 running values add through the variant's own Add.
  running.Add(Arg);
}

void TVEXExprNodeAggregated::Accumulate() {
  if (Operator == doCOUNTALL) {
    // COUNT(*) counts each row without reading the argument.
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
        // The AVG sum is kept as a double from its first value. For 1 and 2, AvgSum becomes 3.0
        // with Count 2, and GetDataValue gives 1.5.
        if (avgSum.DataType() != bftDouble) avgSum.Cast(bftDouble);
      } else {
        avgSum.Add(arg);
      }
      ++count;
      return;
    case doMIN:
    case doMAX:
      if (running.IsNull()) {
        // Assigning a null first argument leaves Running null, so the next non-null argument takes
        // its place.
        running.Assign(arg, true);
      } else if (!arg.IsNull()) {
        const TVEXCompareResult r = arg.Compare(running, true, true, false);
        // Only a strictly lower or greater value replaces Running. A value that compares equal,
        // case ignored, keeps the first one (design note 3).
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
        // No values: a null of double type.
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
      // Count was set by Accumulate or by SetCountAll.
      Value.SetAsInteger(count);
      break;
    default:
      // SUM, MIN and MAX report Running as it stands.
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
      // Integer sums are int64 (AccumulateSum), so SUM of a SMALLINT column is LARGEINT.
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
  // Raises instead of returning false, so the query fails with 30138 rather than looking for
  // another operator.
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
  // SUM(x.v) with x outer gives own 0 and outer 1, which raises the error. SUM(x.v + t.w) has own
  // 1 and passes. COUNT(*) and SUM(1) read no columns and pass.
  for (const auto& child : Children) CountColumns(child.get(), own, outer);
  if (outer > 0 && own == 0)
    throw EVEXException(30138,
                        "An aggregate of only an outer query's columns inside a subquery is not "
                        "supported");
}

}  // namespace vex
