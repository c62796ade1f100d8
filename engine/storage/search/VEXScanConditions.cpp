#include "storage/search/VEXScanConditions.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "storage/VEXMetaDefs.h"

namespace vex {

namespace {
bool IsChosen(int32_t ItemNo, int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  return ItemNo >= 0 && (ItemNo == ScanConditionNo || ItemNo == ScanEndConditionNo);
}
}  // namespace

void TVEXScanSearchCondition::ClearKeyRecordBuffer() {
  FOwnKeyRecordBuffer.reset();
  KeyRecordBuffer = nullptr;
}

void TVEXScanSearchCondition::SetOwnKeyRecordBuffer(const uint8_t* Buffer, int32_t Size) {
  std::unique_ptr<uint8_t[]> copy;
  if (Buffer != nullptr && Size > 0) {
    copy = std::make_unique<uint8_t[]>(Size);
    std::memcpy(copy.get(), Buffer, Size);
  }
  FOwnKeyRecordBuffer = std::move(copy);
  KeyRecordBuffer = FOwnKeyRecordBuffer.get();
}

void TVEXScanSearchCondition::Assign(const TVEXScanSearchCondition& Source) {
  if (&Source == this) {
    SetOwnKeyRecordBuffer(KeyRecordBuffer, KeyRecordBufferSize);
    return;
  }
  SetOwnKeyRecordBuffer(Source.KeyRecordBuffer, Source.KeyRecordBufferSize);
  Condition = Source.Condition;
  KeyRecordBufferSize = Source.KeyRecordBufferSize;
  KeyFieldCount = Source.KeyFieldCount;
  IndexID = Source.IndexID;
  Expression = Source.Expression;
  CreatedFromExpression = Source.CreatedFromExpression;
  PartialCompare = Source.PartialCompare;
  ParentExpressions = Source.ParentExpressions;
  ParentExpressionNodes = Source.ParentExpressionNodes;
  OpenTowardsNulls = Source.OpenTowardsNulls;
}

void TVEXScanSearchConditionArray::AddExpression(TVEXBaseExpression* Expression) {
  auto item = std::make_unique<TVEXScanSearchCondition>();
  item->Expression = Expression;
  Items.push_back(std::move(item));
}

void TVEXScanSearchConditionArray::AddCondition(
    const TVEXScanSearchCondition& ScanSearchCondition) {
  if (ScanSearchCondition.Expression == nullptr && ScanSearchCondition.IndexID == -1)
    throw EVEXException(10388, "Invalid scan condition - indexID = %d, count = %d",
                        ScanSearchCondition.IndexID, Count());
  auto item = std::make_unique<TVEXScanSearchCondition>();
  item->Assign(ScanSearchCondition);
  Items.push_back(std::move(item));
}

void TVEXScanSearchConditionArray::AddCondition(TVEXScanSearchCondition&& ScanSearchCondition) {
  const bool ownBuffer =
      ScanSearchCondition.KeyRecordBuffer != nullptr &&
      ScanSearchCondition.KeyRecordBufferSize > 0 &&
      ScanSearchCondition.KeyRecordBuffer == ScanSearchCondition.FOwnKeyRecordBuffer.get();
  if (!ownBuffer || ScanSearchCondition.Expression != nullptr ||
      ScanSearchCondition.IndexID == -1) {
    AddCondition(static_cast<const TVEXScanSearchCondition&>(ScanSearchCondition));
    return;
  }
  // Design note 4.
  Items.push_back(std::make_unique<TVEXScanSearchCondition>(std::move(ScanSearchCondition)));
}

void TVEXScanSearchConditionArray::Delete(int32_t ItemNo) {
  if (ItemNo < 0 || ItemNo >= Count())
    throw EVEXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", ItemNo,
                        Count());
  if (Items[ItemNo] == nullptr) RaiseNilPointer(10414);
  Items.erase(Items.begin() + ItemNo);
}

void TVEXScanSearchConditionArray::CreateIndexScanConditionsFromExpressions(
    const TVEXIndexDefs& IndexDefs, int32_t SessionID) {
  const int32_t initialCount = Count();
  for (int32_t i = 0; i < initialCount; ++i)
    if (Items[i]->Expression != nullptr)
      Items[i]->Expression->CreateIndexScanConditions(IndexDefs, *this, SessionID);

  std::vector<TVEXBaseExpression*> expressions;
  for (const auto& item : Items)
    if (item->Expression != nullptr) expressions.push_back(item->Expression);
  if (expressions.empty()) return;
  for (int32_t i = 0; i < Count(); ++i) {
    if (Items[i]->Expression != nullptr) continue;
    const auto* def =
        static_cast<const TVEXIndexDef*>(IndexDefs.GetDefByObjectId(Items[i]->IndexID));
    if (def == nullptr) continue;
    ExtendMultiFieldIndexCondition(i, *def, expressions);
    i += BoundRangeAfterEqualPrefix(i, *def, expressions);
  }
}

// Design note: equalities on the leading columns of an index followed by a
// range on the next column (room = r and arrival > d over an index on room
// and arrival) are one stretch of the index. The equality condition gives
// way to the range's two ends, each over the equal columns and the ranged
// one; a side without a bound of its own ends at the prefix itself (key
// fields >= or <= the equal key over the equal columns only). The two ends
// stand next to each other, so the cost-based choice takes them as one
// start-and-end pair, and merging keeps the tighter of several bounds on a
// side. No end names a node: either end alone would reach past the prefix,
// so the equality and the range stay in their expressions and test every
// row of the stretch.
int32_t TVEXScanSearchConditionArray::BoundRangeAfterEqualPrefix(
    int32_t ItemNo, const TVEXIndexDef& IndexDef,
    const std::vector<TVEXBaseExpression*>& ExpressionList) {
  const TVEXScanSearchCondition& prefix = *Items[ItemNo];
  // A key search's own equality stays as the caller gave it.
  if (!prefix.CreatedFromExpression || prefix.Condition != scEqual || prefix.PartialCompare ||
      prefix.KeyFieldCount < 1 || prefix.KeyFieldCount >= IndexDef.ColumnCount())
    return 0;
  TVEXScanSearchConditionArray bounds;
  for (TVEXBaseExpression* expression : ExpressionList)
    expression->AddRangeAfterEqualPrefix(prefix, IndexDef, bounds);
  if (bounds.Count() == 0) return 0;

  std::vector<std::unique_ptr<TVEXScanSearchCondition>> lower, upper;
  for (auto& bound : bounds.Items)
    (bound->Condition == scGreater || bound->Condition == scGreaterEqual ? lower : upper)
        .push_back(std::move(bound));
  const auto prefixEnd = [&prefix](TVEXSearchCondition Condition) {
    auto end = std::make_unique<TVEXScanSearchCondition>();
    end->Assign(prefix);
    end->ParentExpressions.clear();
    end->ParentExpressionNodes.clear();
    end->Condition = Condition;
    return end;
  };
  if (lower.empty()) lower.push_back(prefixEnd(scGreaterEqual));
  if (upper.empty()) upper.push_back(prefixEnd(scLowerEqual));
  for (auto& bound : upper) lower.push_back(std::move(bound));
  const int32_t added = static_cast<int32_t>(lower.size()) - 1;
  Items.erase(Items.begin() + ItemNo);
  Items.insert(Items.begin() + ItemNo, std::make_move_iterator(lower.begin()),
               std::make_move_iterator(lower.end()));
  return added;
}

void TVEXScanSearchConditionArray::ExtendMultiFieldIndexCondition(
    int32_t ItemNo, const TVEXIndexDef& IndexDef,
    const std::vector<TVEXBaseExpression*>& ExpressionList) {
  if (IndexDef.ColumnCount() < 2) return;
  TVEXScanSearchCondition& condition = *Items[ItemNo];
  // Each successful extension adds a column, so the passes end by the index's
  // column count at the latest.
  bool extended = true;
  while (extended && condition.KeyFieldCount < IndexDef.ColumnCount()) {
    extended = false;
    for (TVEXBaseExpression* expression : ExpressionList) {
      if (expression->ExtendMultiFieldIndexCondition(condition, IndexDef)) {
        extended = true;
        break;
      }
    }
  }
}

void TVEXScanSearchConditionArray::RemoveUnusedConditionsCreatedFromExpressions(
    int32_t& ScanConditionNo, int32_t& ScanEndConditionNo) {
  int32_t i = 0;
  while (i < Count()) {
    if (!Items[i]->CreatedFromExpression || IsChosen(i, ScanConditionNo, ScanEndConditionNo)) {
      ++i;
      continue;
    }
    Delete(i);
    if (i < ScanConditionNo) --ScanConditionNo;
    if (i < ScanEndConditionNo) --ScanEndConditionNo;
  }
}

void TVEXScanSearchConditionArray::ExtractChosenConditionsFromExpressions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  for (const auto& item : Items)
    if (item->Expression != nullptr)
      item->Expression->RemoveExtractedNodes(*this, ScanConditionNo, ScanEndConditionNo);
}

void TVEXScanSearchConditionArray::ReturnExtractedConditionsToExpressions(
    int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  const int32_t chosen[2] = {ScanConditionNo,
                             ScanEndConditionNo == ScanConditionNo ? -1 : ScanEndConditionNo};
  // A node that both chosen conditions name was taken out once and goes back
  // once.
  std::vector<std::pair<TVEXBaseExpression*, TVEXExprNode*>> returned;
  for (int32_t no : chosen) {
    if (no < 0 || no >= Count()) continue;
    const TVEXScanSearchCondition& condition = *Items[no];
    for (size_t k = 0; k < condition.ParentExpressionNodes.size(); ++k) {
      const std::pair<TVEXBaseExpression*, TVEXExprNode*> item{condition.ParentExpressions[k],
                                                               condition.ParentExpressionNodes[k]};
      if (std::find(returned.begin(), returned.end(), item) != returned.end()) continue;
      returned.push_back(item);
      item.first->AddNode(item.second);
    }
  }
}

bool CanMergeScanConditions(const TVEXScanSearchCondition& A, const TVEXScanSearchCondition& B) {
  const auto strict = [](TVEXSearchCondition c) { return c == scLower || c == scGreater; };
  if (A.Condition == scEqual && strict(B.Condition)) return A.KeyFieldCount >= B.KeyFieldCount;
  if (B.Condition == scEqual && strict(A.Condition)) return B.KeyFieldCount >= A.KeyFieldCount;
  return true;
}

TVEXMergeOutcome MergeOutcome(TVEXSearchCondition A, TVEXSearchCondition B, int32_t c, int32_t nA,
                              int32_t nB) {
  const bool lt = c<0, eq = c == 0, gt = c> 0;
  switch (A) {
    case scEqual:
      switch (B) {
        case scEqual:
          return eq ? moMore : moEmpty;
        case scLower:
          return lt ? moA : moEmpty;
        case scGreater:
          return gt ? moA : moEmpty;
        case scLowerEqual:
          return gt ? moEmpty : lt ? moA : nA >= nB ? moA : moKeepBoth;
        case scGreaterEqual:
          return lt ? moEmpty : gt ? moA : nA >= nB ? moA : moKeepBoth;
        default:
          return moKeepBoth;
      }
    case scLower:
      switch (B) {
        case scEqual:
          return gt ? moB : moEmpty;
        case scLower:
          return lt ? moA : gt ? moB : moFewer;
        case scGreater:
          return gt ? moKeepBoth : moEmpty;
        case scLowerEqual:
          return gt ? moB : moA;
        case scGreaterEqual:
          return lt ? moEmpty : gt ? moKeepBoth : nA <= nB ? moEmpty : moKeepBoth;
        default:
          return moKeepBoth;
      }
    case scGreater:
      switch (B) {
        case scEqual:
          return lt ? moB : moEmpty;
        case scLower:
          return lt ? moKeepBoth : moEmpty;
        case scGreater:
          return gt ? moA : lt ? moB : moFewer;
        case scLowerEqual:
          return gt ? moEmpty : lt ? moKeepBoth : nA <= nB ? moEmpty : moKeepBoth;
        case scGreaterEqual:
          return lt ? moB : moA;
        default:
          return moKeepBoth;
      }
    case scLowerEqual:
      switch (B) {
        case scEqual:
          return lt ? moEmpty : gt ? moB : nB >= nA ? moB : moKeepBoth;
        case scLower:
          // Equal keys: the strict bound is the tighter one whatever the key
          // field counts, as in the mirrored pair (scLower, scLowerEqual).
          // Keeping both would leave two upper bounds that the choice by
          // cost takes for a start and an end.
          return lt ? moA : moB;
        case scGreater:
          return lt ? moEmpty : gt ? moKeepBoth : nB <= nA ? moEmpty : moKeepBoth;
        case scLowerEqual:
          return lt ? moA : gt ? moB : moMore;
        case scGreaterEqual:
          return lt ? moEmpty : eq && nA == nB ? moAEqual : moKeepBoth;
        default:
          return moKeepBoth;
      }
    case scGreaterEqual:
      switch (B) {
        case scEqual:
          return gt ? moEmpty : lt ? moB : nB >= nA ? moB : moKeepBoth;
        case scLower:
          return gt ? moEmpty : lt ? moKeepBoth : nB <= nA ? moEmpty : moKeepBoth;
        case scGreater:
          return gt ? moA : moB;
        case scLowerEqual:
          return gt ? moEmpty : eq && nA == nB ? moAEqual : moKeepBoth;
        case scGreaterEqual:
          return gt ? moA : lt ? moB : moMore;
        default:
          return moKeepBoth;
      }
    default:
      return moKeepBoth;
  }
}

namespace {

// Design note 5: a condition the merges kept, the array's own item until a
// merge changes it, a copy of its own from then on.
struct TKeptCondition {
  size_t Source;
  std::unique_ptr<TVEXScanSearchCondition> Changed;
};

bool OwnsItsKey(const TVEXScanSearchCondition& Condition) {
  return Condition.KeyRecordBuffer != nullptr && Condition.KeyRecordBufferSize > 0 &&
         Condition.KeyRecordBuffer == Condition.FOwnKeyRecordBuffer.get();
}

// The new array of a merge that met no contradiction: the kept conditions,
// then the expression entries. An item kept unchanged that owns its key goes
// in as it is, which is what its copy would be; any other is copied as
// before (design note 5).
void TakeKept(std::vector<std::unique_ptr<TVEXScanSearchCondition>>& Items,
              std::vector<TKeptCondition>& Chosen) {
  std::vector<std::unique_ptr<TVEXScanSearchCondition>> result;
  result.reserve(Chosen.size() + Items.size());
  const bool move = fastpath::KeptConditionsMoved.Take();
  for (TKeptCondition& keptItem : Chosen) {
    if (keptItem.Changed) {
      result.push_back(std::move(keptItem.Changed));
    } else if (move && OwnsItsKey(*Items[keptItem.Source])) {
      result.push_back(std::move(Items[keptItem.Source]));
    } else {
      auto copy = std::make_unique<TVEXScanSearchCondition>();
      copy->Assign(*Items[keptItem.Source]);
      result.push_back(std::move(copy));
    }
  }
  for (auto& item : Items)
    if (item != nullptr && item->Expression != nullptr) result.push_back(std::move(item));
  Items = std::move(result);
}

}  // namespace

bool TVEXScanSearchConditionArray::OptimizeScanConditions(const TVEXKeyCompare& Compare) {
  std::vector<int32_t> indexIDs;
  for (const auto& item : Items)
    if (item->Expression == nullptr &&
        std::find(indexIDs.begin(), indexIDs.end(), item->IndexID) == indexIDs.end())
      indexIDs.push_back(item->IndexID);

  const auto view = [this](const TKeptCondition& Kept) -> const TVEXScanSearchCondition& {
    return Kept.Changed ? *Kept.Changed : *Items[Kept.Source];
  };
  const auto writable = [this](TKeptCondition& Kept) -> TVEXScanSearchCondition& {
    if (!Kept.Changed) {
      Kept.Changed = std::make_unique<TVEXScanSearchCondition>();
      Kept.Changed->Assign(*Items[Kept.Source]);
    }
    return *Kept.Changed;
  };
  // The outcome of merging B into A (MergeOutcome); moKeepBoth where they
  // may not merge.
  const auto outcome = [&Compare](int32_t IndexID, const TVEXScanSearchCondition& A,
                                  const TVEXScanSearchCondition& B) {
    if (!CanMergeScanConditions(A, B)) return moKeepBoth;
    const int32_t nA = A.KeyFieldCount, nB = B.KeyFieldCount;
    const int32_t c = Compare(IndexID, A.KeyRecordBuffer, B.KeyRecordBuffer, std::min(nA, nB));
    return MergeOutcome(A.Condition, B.Condition, c, nA, nB);
  };
  // Whether B's condition takes A's place for the outcome (after moB,
  // moFewer or moMore).
  const auto bDecides = [](TVEXMergeOutcome Outcome, int32_t nA, int32_t nB) {
    return Outcome == moB || (Outcome == moFewer && nB < nA) || (Outcome == moMore && nB > nA);
  };
  std::vector<TKeptCondition> chosen;
  for (int32_t indexID : indexIDs) {
    std::vector<TKeptCondition> kept;
    for (size_t n = 0; n < Items.size(); ++n) {
      const TVEXScanSearchCondition& b = *Items[n];
      if (b.Expression != nullptr || b.IndexID != indexID) continue;
      bool merged = false;
      for (TKeptCondition& keptItem : kept) {
        const TVEXScanSearchCondition& a = view(keptItem);
        const TVEXMergeOutcome o = outcome(indexID, a, b);
        if (o == moEmpty) return false;
        if (o == moKeepBoth) continue;
        if (o == moAEqual)
          writable(keptItem).Condition = scEqual;
        else if (bDecides(o, a.KeyFieldCount, b.KeyFieldCount))
          writable(keptItem).Assign(b);
        merged = true;
      }
      if (!merged) kept.push_back({n, nullptr});
    }
    // A condition merged into several kept ones may leave two of them that
    // merge with each other: in k BETWEEN 0 AND 3 AND k BETWEEN 0 AND 0,
    // k <= 0 turns k >= 0 into k = 0 and takes the place of k <= 3, which
    // left k = 0 beside k <= 0. The choice of a range took such a pair for
    // its two ends, which over a descending index (where k <= 0 is a bound
    // of the other side) walked from the equal keys to the index's end.
    // Merged, the tighter one stays whatever the index's direction. Each
    // merge drops a condition, so the passes end.
    for (bool again = true; again;) {
      again = false;
      for (size_t i = 0; i < kept.size() && !again; ++i) {
        for (size_t j = i + 1; j < kept.size() && !again; ++j) {
          const TVEXScanSearchCondition& a = view(kept[i]);
          const TVEXScanSearchCondition& b = view(kept[j]);
          const TVEXMergeOutcome o = outcome(indexID, a, b);
          if (o == moEmpty) return false;
          if (o == moKeepBoth) continue;
          if (o == moAEqual)
            writable(kept[i]).Condition = scEqual;
          else if (bDecides(o, a.KeyFieldCount, b.KeyFieldCount))
            kept[i] = std::move(kept[j]);
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
          again = true;
        }
      }
    }
    // Of several equal conditions only the last stays.
    for (size_t i = 0; i < kept.size(); ++i) {
      const TVEXScanSearchCondition& a = view(kept[i]);
      bool later = false;
      for (size_t j = i + 1; j < kept.size() && !later; ++j) {
        const TVEXScanSearchCondition& b = view(kept[j]);
        later = a.Condition != scNone && a.Condition == b.Condition &&
                a.KeyFieldCount == b.KeyFieldCount &&
                Compare(indexID, a.KeyRecordBuffer, b.KeyRecordBuffer, a.KeyFieldCount) == 0;
      }
      if (!later) chosen.push_back(std::move(kept[i]));
    }
  }
  TakeKept(Items, chosen);
  return true;
}

}  // namespace vex
