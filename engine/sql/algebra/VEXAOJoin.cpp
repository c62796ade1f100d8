// The join operator (see VEXAOJoin.h).
#include "sql/algebra/VEXAOJoin.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "sql/expression/VEXExpression.h"

namespace vex {

namespace {

// A null list counts as zero items, so a missing list and an empty one pass the length checks
// below alike.
int32_t ItemCount(const TVEXFields* List) {
  return List != nullptr ? static_cast<int32_t>(List->Items.size()) : 0;
}

// Compare results where the left key orders before the right one; a left null and two nulls both
// count as the left side being lower.
bool LeftIsBelow(TVEXCompareResult R) {
  return R == cmprLower || R == cmprLeftNull || R == cmprBothNull;
}

// Compare results where the right key orders before the left one; two nulls are not included here,
// unlike LeftIsBelow.
bool RightIsBelow(TVEXCompareResult R) { return R == cmprGreater || R == cmprRightNull; }

}  // namespace

// Builds the output links from both inputs, then settles which columns pair up as join keys. It
// then chooses between an index look-up (probe) and ordered scans of both inputs.
TVEXAOJoin::TVEXAOJoin(std::unique_ptr<TVEXAO> LeftChild, std::unique_ptr<TVEXAO> RightChild,
                       TVEXJoinType JoinType, bool IsNatural, const TVEXFields* FieldList1,
                       const TVEXFields* FieldList2,
                       std::unique_ptr<TVEXExpression> JoinCondition) {
  InitAO(std::move(LeftChild), std::move(RightChild), "", "");
  const int32_t count1 = ItemCount(FieldList1);
  const int32_t count2 = ItemCount(FieldList2);
  // An inner join with no condition whose two lists are both given but both empty becomes a cross
  // join; a null list does not trigger this.
  if (JoinType == ajtInner && JoinCondition == nullptr && FieldList1 != nullptr &&
      FieldList2 != nullptr && count1 == 0 && count2 == 0)
    JoinType = ajtCross;
  FJoinType = JoinType;
  FJoinCondition = std::move(JoinCondition);
  FInnerJoin = JoinType == ajtInner;
  FDekart = JoinType == ajtCross;
  FOuterJoin = JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter;
  // Explicit key lists must pair one to one, e.g. L1 = 2 and L2 = 3 throws 10330; cross and
  // natural joins skip the check.
  if (!FDekart && !IsNatural && count1 != count2)
    throw EVEXException(10330, "Error - different list lengths. L1 = %d, L2 = %d", count1, count2);
  FEof = false;
  FFirstTimeCalled = true;
  // Left links are added first, so the left input's fields occupy link numbers 0..leftCount-1 and
  // the right input's follow; the natural-join loop relies on these ranges.
  AddInputLinks(*FLeftAO);
  AddInputLinks(*FRightAO);
  if (IsNatural && !FDekart) {
    const int32_t leftCount = FLeftAO->FieldCount();
    // Every right link is tried against every left link by rtl::SameText on the names; each match
    // adds one key pair and makes both columns visible.
    for (int32_t r = leftCount; r < FFieldCount; ++r)
      for (int32_t l = 0; l < leftCount; ++l) {
        if (!rtl::SameText(FFieldLinks[l].FieldName, FFieldLinks[r].FieldName)) continue;
        FFields1.push_back(l);
        FFields2.push_back(r);
        FFieldLinks[l].IsHidden = false;
        FFieldLinks[r].IsHidden = false;
        const std::string name = FFieldLinks[l].FieldName;
        FLeftAO->FieldExists(name, "", true, nullptr, false, false);
        FRightAO->FieldExists(name, "", true, nullptr, false, false);
      }
  } else if (!FDekart) {
    // Errors on the first list use code 10331 and those on the second use 10332, so the message
    // shows which list held the bad field.
    ResolveJoinColumns(FieldList1, FFields1, 10331);
    ResolveJoinColumns(FieldList2, FFields2, 10332);
  }
  if (!FDekart) PairJoinColumns();
  // Without key pairs, every combination of rows goes straight to the join condition, and the
  // scans never end early on key order.
  FFieldsLink = !FFields1.empty();
  MakeFieldNamesUnique();
  FIsMaterialized = false;
}

TVEXAOJoin::~TVEXAOJoin() = default;

void TVEXAOJoin::AddInputLinks(TVEXAO& Input) {
  for (int32_t i = 0; i < Input.FieldCount(); ++i) AddFieldLink(LinkToInput(Input, i));
}

// Maps each named select item to one link number of this join, in list order, and appends it to
// Fields.
void TVEXAOJoin::ResolveJoinColumns(const TVEXFields* FieldList, std::vector<int32_t>& Fields,
                                    int32_t Code) {
  for (int32_t i = 0; i < ItemCount(FieldList); ++i) {
    const TVEXSelectListItem& item = FieldList->Items[static_cast<size_t>(i)];
    std::vector<int32_t> found;
    const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false, false);
    // Both an unknown name (0 matches) and an ambiguous one (2 or more) throw with the given code.
    if (count != 1)
      throw EVEXException(Code,
                          "Invalid field for join operation. Table name = '%s', FieldName = '%s', "
                          "i = %d, FieldExists = %d",
                          item.TableName, item.FieldName, i, count);
    Fields.push_back(found.front());
  }
}

namespace {

// Design note 12.
bool KeysOrderAlike(TVEXAdvancedFieldType A, TVEXAdvancedFieldType B) {
  // Types are compared by base type, so e.g. two integer widths, or an integer and another numeric
  // type, still count as ordering alike.
  const TVEXBaseFieldType a = AdvancedToBaseFieldType(A), b = AdvancedToBaseFieldType(B);
  // A type not known yet keeps the ordered scan, as before.
  return a == b || a == bftUnknown || b == bftUnknown ||
         (IsNumericBaseFieldType(a) && IsNumericBaseFieldType(b)) ||
         (IsStringBaseFieldType(a) && IsStringBaseFieldType(b));
}

}  // namespace

// Puts each pair into (left link, right link) order and notes whether the keys sort alike. It then
// either picks a probe index or asks both inputs to sort on their key columns.
void TVEXAOJoin::PairJoinColumns() {
  if (FFields1.size() != FFields2.size())
    throw EVEXException(10332, "Error - different list lengths. L1 = %d, L2 = %d",
                        static_cast<int32_t>(FFields1.size()),
                        static_cast<int32_t>(FFields2.size()));
  std::string leftNames, rightNames;
  const auto append = [](std::string& List, const std::string& Name) {
    if (!List.empty()) List += ";";
    List += Name;
  };
  for (size_t i = 0; i < FFields1.size(); ++i) {
    const TVEXFieldLink& first = FFieldLinks[FFields1[i]];
    const TVEXFieldLink& second = FFieldLinks[FFields2[i]];
    // A pair must span both inputs; two columns of the same input cannot serve as a join key.
    if (first.AO == second.AO)
      throw EVEXException(10334,
                          "Both join fields are from the same table. Field1 = '%s', Field2 = "
                          "'%s', No1 = %d, No2 = %d.",
                          first.FieldName, second.FieldName, FFields1[i], FFields2[i]);
    // A pair written right-first is swapped here, so from this point on FFields1 always holds left
    // links and FFields2 always holds right links.
    if (first.AO == FRightAO.get()) std::swap(FFields1[i], FFields2[i]);
    const TVEXFieldLink& left = FFieldLinks[FFields1[i]];
    const TVEXFieldLink& right = FFieldLinks[FFields2[i]];
    append(leftNames, FLeftAO->FieldLink(left.FieldNo).FieldName);
    append(rightNames, FRightAO->FieldLink(right.FieldNo).FieldName);
    // One pair whose types order differently is enough to stop every key-ordered shortcut (merge
    // runs, early scan end, bookmarks).
    if (!KeysOrderAlike(left.FieldType, right.FieldType)) FKeysUnordered = true;
  }
  // An index look-up reads both inputs in any order.
  if (ChooseProbe()) return;
  if (FKeysUnordered) return;
  // Names are joined with ';' in pair order, e.g. "A;B", so both inputs sort on the keys in the
  // same sequence that CompareJoinKeys walks.
  if (!leftNames.empty()) FLeftAO->SetIndex(leftNames, "", "");
  if (!rightNames.empty()) FRightAO->SetIndex(rightNames, "", "");
}

// Asks the table behind Probed for an index over its join columns; returns -1 when Probed is no
// table or has no dataset. Pairs receives the positions in the key lists that the found index
// covers.
int32_t TVEXAOJoin::ProbeIndexOf(TVEXAO& Probed, const std::vector<int32_t>& ProbedFields,
                                 const std::vector<int32_t>& DrivingFields,
                                 std::vector<int32_t>& Pairs) {
  Pairs.clear();
  if (!Probed.IsAOTable() || Probed.ResultDataset() == nullptr) return -1;
  std::vector<std::string> names;
  for (size_t i = 0; i < ProbedFields.size(); ++i) {
    const TVEXFieldLink& probed = FFieldLinks[ProbedFields[i]];
    const TVEXFieldLink& driving = FFieldLinks[DrivingFields[i]];
    const TVEXFieldLink& column = Probed.FieldLink(probed.FieldNo);
    // Only a key that the index compares as the join does may be looked up:
    // a value of another type would be converted first.
    const bool sameOrder =
        column.Dataset != nullptr &&
        AdvancedToBaseFieldType(driving.FieldType) == AdvancedToBaseFieldType(column.FieldType);
    // An empty name marks a key position that the index must not be used for, because the driving
    // value's base type differs from the column's.
    names.push_back(sameOrder ? column.FieldName : std::string());
  }
  return Probed.ResultDataset()->FindProbeIndex(names, Pairs);
}

// Probing applies only to inner and one-sided outer joins that have key pairs, and only when at
// least one side offers an index.
bool TVEXAOJoin::ChooseProbe() {
  if (FFields1.empty() ||
      (FJoinType != ajtInner && FJoinType != ajtLeftOuter && FJoinType != ajtRightOuter))
    return false;
  std::vector<int32_t> leftPairs, rightPairs;
  // In a left outer join, every left row must be produced, so the left side can only drive and is
  // never probed; a right outer join is the mirror case.
  const int32_t leftIndex =
      FJoinType != ajtLeftOuter ? ProbeIndexOf(*FLeftAO, FFields1, FFields2, leftPairs) : -1;
  const int32_t rightIndex =
      FJoinType != ajtRightOuter ? ProbeIndexOf(*FRightAO, FFields2, FFields1, rightPairs) : -1;
  if (leftIndex == -1 && rightIndex == -1) return false;
  // Both tables have an index (an inner join): the smaller one drives.
  FSideIndex[0] = leftIndex;
  FSideIndex[1] = rightIndex;
  FSidePairs[0] = std::move(leftPairs);
  FSidePairs[1] = std::move(rightPairs);
  // True means the left side is probed and the right drives. E.g. with left 1000 rows, right 10
  // rows and both indexed, the left is probed, and the 10 right rows each do one look-up.
  FSideLeftByCounts =
      rightIndex == -1 || (leftIndex != -1 && FLeftAO->RecordCount() > FRightAO->RecordCount());
  TakeProbeSide(FSideLeftByCounts);
  FProbe = true;
  return true;
}

// Left = true makes the left input the probed target. This selects that side's index and key
// positions, and sizes the buffer for one driving key.
void TVEXAOJoin::TakeProbeSide(bool Left) {
  FProbeLeft = Left;
  FProbeIndexID = FSideIndex[Left ? 0 : 1];
  FProbePairs = FSidePairs[Left ? 0 : 1];
  FProbeKey = std::make_unique<TVEXVariant[]>(FProbePairs.size());
  // Design note 5: integers the index finds equal are equal values.
  FProbeKeyDecides = FProbePairs.size() == FFields1.size();
  for (int32_t field : FFields1) {
    const TVEXBaseFieldType type = AdvancedToBaseFieldType(FFieldLinks[field].FieldType);
    FProbeKeyDecides = FProbeKeyDecides && type >= bftSignedInt8 && type <= bftUnsignedInt32;
  }
}

// Reconsiders the side choice from index estimates. This happens only when both sides are indexed,
// the larger probed table has a WHERE filter, and the smaller one has none.
void TVEXAOJoin::ChooseProbeSideByEstimate() {
  if (FSideIndex[0] == -1 || FSideIndex[1] == -1) return;
  // The side the counts chose, as the first execution had it.
  TakeProbeSide(FSideLeftByCounts);
  TVEXAO& small = ProbeDriving();
  TVEXAO& large = ProbeTarget();
  if (!small.IsAOTable() || !large.IsAOTable() || small.ResultDataset() == nullptr ||
      large.ResultDataset() == nullptr)
    return;
  TVEXAODataset& smallData = *small.ResultDataset();
  TVEXAODataset& largeData = *large.ResultDataset();
  // Only a larger table whose WHERE restricts it, where the smaller one's
  // index finds one record a key.
  if (largeData.SQLFilter() == nullptr || smallData.SQLFilter() != nullptr) return;
  // These are the key positions of the smaller table's own index, which would be probed if the
  // sides swapped.
  const auto otherPairs = static_cast<int32_t>(FSidePairs[FProbeLeft ? 1 : 0].size());
  if (!smallData.PrepareProbe(FSideIndex[FProbeLeft ? 1 : 0], otherPairs) ||
      !smallData.ProbeFindsOne() ||
      !largeData.PrepareProbe(FProbeIndexID, static_cast<int32_t>(FProbePairs.size())))
    return;
  // The entries a key of the smaller table meets in the larger one's
  // index, by the index's estimate for its first rows' keys.
  constexpr int32_t kSampleRows = 4;
  int64_t entries = 0;
  int32_t sampled = 0;
  small.First();
  // Up to four driving rows are sampled; a row with a null key adds nothing to the sample, and a
  // negative estimate abandons the whole reconsideration.
  for (int32_t row = 0; row < kSampleRows && !small.Eof(); ++row, small.Next()) {
    if (!ReadProbeKey(FProbeKey.get())) continue;
    const int64_t estimate = largeData.EstimateProbe(FProbeKey.get());
    if (estimate < 0) return;
    entries += estimate;
    ++sampled;
  }
  if (sampled == 0) return;
  // E.g. 1000 stored driving records and 4 sampled rows whose estimates sum to 200 give 1000*200/4
  // = 50000 index entries walked.
  const int64_t walked = smallData.StoredRecordCount() * entries / sampled;
  const int64_t rows = large.RecordCount();
  // With 10000 rows in the larger table, 20000 < 50000, so the sides swap when the fast path
  // allows it. The filtered larger table then drives, and each of its keys finds one record in the
  // smaller one.
  if (rows * 2 < walked && fastpath::ProbeSideByEstimate.Take()) TakeProbeSide(!FProbeLeft);
}

void TVEXAOJoin::Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  // A join that has run holds its rows and has given its inputs up; a set
  // operator runs its inputs when it is built and again when it runs, and
  // the second run has no condition left to bind.
  if (FJoinCondition != nullptr && FLeftAO != nullptr && FRightAO != nullptr)
    FJoinCondition->AssignAO(this, ParentQueryAO, ParentCursor);
  // A streamed join was told by the join above it.
  if (!FStreamed) FStopsEarly = FTopRowCount >= 0;
  // This join reads nothing of its driving input but the rows, in order; an
  // ordered TOP of its own would order that input instead.
  if (FProbe && FLeftAO != nullptr && FRightAO != nullptr && !(FTopRowCount > 0 && HasIndexSpec()))
    if (auto* driving = dynamic_cast<TVEXAOJoin*>(&ProbeDriving());
        driving != nullptr && driving->MayStream()) {
      driving->FStreamed = true;
      driving->FStopsEarly = FStopsEarly;
    }
  // A streamed join runs its inputs but skips TVEXAO::Execute, so it stores no rows of its own;
  // its rows are produced on demand through InternalFirst and InternalNext.
  if (FStreamed) {
    // The join above reads the rows as they come (design note 6).
    FIsRootAO = IsRootAO;
    FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
    FRightAO->Execute(false, ParentQueryAO, ParentCursor);
    return;
  }
  // Design note 8: the root keeps only what its statement shows.
  if (!FIsMaterialized) {
    // At the root, with a plain result (no index spec, no DISTINCT, no result table), every link
    // starts as not stored. The loop below then re-enables just the fields listed in
    // FResultFieldsOrder.
    const bool shownOnly = IsRootAO && !FResultFieldsOrder.empty() && !HasIndexSpec() &&
                           !FDistinctApplied && FResultTableName.empty();
    for (TVEXFieldLink& link : FFieldLinks) link.NotStored = shownOnly;
    for (int32_t no : FResultFieldsOrder) FFieldLinks[static_cast<size_t>(no)].NotStored = false;
  }
  TVEXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

// A join may stream only when its rows pass through unchanged: it must be an unmaterialized probe
// join with no filter, DISTINCT, ordering, row limits, result table or computed columns.
bool TVEXAOJoin::MayStream() const {
  if (FIsMaterialized || !FProbe || FLeftAO == nullptr || FRightAO == nullptr) return false;
  if (FFilterExpr != nullptr || FDistinctApplied || HasIndexSpec() || FTopRowCount >= 0 ||
      FFirstRowNo >= 0 || FOrderedRowLimit >= 0 || !FResultTableName.empty())
    return false;
  for (const TVEXFieldLink& link : FFieldLinks)
    if (link.IsExpression) return false;
  return true;
}

// For a non-probe inner or full outer join, the input with fewer records becomes the left one.
// E.g. left 500 and right 20 swap, so the 20-row input drives the nested loop.
void TVEXAOJoin::BeforeMaterialize() {
  if (FLeftAO == nullptr || FRightAO == nullptr) return;  // materialized already
  if (FProbe) return;
  if (FJoinType != ajtInner && FJoinType != ajtFullOuter) return;
  if (FRightAO->RecordCount() >= FLeftAO->RecordCount()) return;
  // The links keep pointing at the input objects, so only the roles change.
  std::swap(FLeftAO, FRightAO);
  // The key lists swap with the inputs, so FFields1 keeps naming the current left input's columns.
  std::swap(FFields1, FFields2);
}

// Without a join condition, each input that is not a plain table is asked for distinct rows over
// its visible columns, named with ';' separators.
void TVEXAOJoin::ApplyDistinctToInputs() {
  if (FJoinCondition != nullptr) return;
  for (TVEXAO* input : {FLeftAO.get(), FRightAO.get()}) {
    if (input == nullptr || input->IsAOTable()) continue;
    std::string names;
    for (const TVEXFieldLink& link : FFieldLinks) {
      if (link.IsHidden || link.AO != input) continue;
      if (!names.empty()) names += ";";
      names += input->FieldLink(link.FieldNo).FieldName;
    }
    if (!names.empty()) input->ApplyDistinct(names);
  }
}

// ---- comparing

TVEXCompareResult TVEXAOJoin::CompareJoinKeys() {
  // Both null flags are cleared before the keys are read, and FCompareResult is left holding the
  // result for ScanOver and ScannedBelow.
  FLeftAONull = FRightAONull = false;
  FCompareResult = cmprEqual;
  TVEXVariant left, right;
  for (size_t i = 0; i < FFields1.size(); ++i) {
    GetFieldValue(left, FFields1[i], false, false);
    GetFieldValue(right, FFields2[i], false, false);
    TVEXCompareResult result = cmprEqual;
    // A comparison error is re-raised as 10328 naming both columns of the failing pair.
    try {
      result = left.Compare(right, true, false, false);
    } catch (const EVEXException& e) {
      RaiseCannotCompare(10328, FFieldLinks[FFields1[i]].FieldName,
                         FFieldLinks[FFields2[i]].FieldName, e);
    }
    // Pairs are compared in order, and the first unequal pair decides. E.g. keys (1,5) against
    // (1,7) give the result of comparing 5 with 7.
    if (result != cmprEqual) {
      FCompareResult = result;
      break;
    }
  }
  return FCompareResult;
}

// Evaluates the condition with both null flags cleared. The flags the caller had set are put back
// on return, even when GetResult throws.
bool TVEXAOJoin::JoinConditionHolds() {
  if (FJoinCondition == nullptr) return true;
  const bool leftNull = FLeftAONull, rightNull = FRightAONull;
  FLeftAONull = FRightAONull = false;
  struct Restore {
    TVEXAOJoin& J;
    bool L, R;
    ~Restore() {
      J.FLeftAONull = L;
      J.FRightAONull = R;
    }
  } restore{*this, leftNull, rightNull};
  return FJoinCondition->GetResult();
}

// ---- iteration

TVEXAO& TVEXAOJoin::Driving() const { return FJoinType == ajtRightOuter ? *FRightAO : *FLeftAO; }

// The scanned input is the one rewound for each driving row: the left input in a right outer join,
// and the right input otherwise.
TVEXAO& TVEXAOJoin::Scanned() const { return FJoinType == ajtRightOuter ? *FLeftAO : *FRightAO; }

// Decides whether the scan for the current driving row is finished. It ends at the scanned input's
// end or, with ordered keys, once the driving key is below the scanned key, since later scanned
// rows can only be larger.
bool TVEXAOJoin::ScanOver() const {
  if (Scanned().Eof()) return true;
  if (!FFieldsLink || FKeysUnordered) return false;
  if (FJoinType == ajtRightOuter)
    return RightIsBelow(FCompareResult) || FCompareResult == cmprBothNull;
  return LeftIsBelow(FCompareResult);
}

// True when the scanned row's key is below the driving key; never true with unordered keys.
bool TVEXAOJoin::ScannedBelow() const {
  if (FKeysUnordered) return false;
  if (FJoinType == ajtRightOuter)
    return FCompareResult == cmprLower || FCompareResult == cmprLeftNull;
  return RightIsBelow(FCompareResult);
}

// Restarts the scan at the last bookmark recorded by NextNestedLoop, or at the first row when none
// was recorded.
void TVEXAOJoin::RewindScanned() {
  if (FRightBeginBookmark.empty())
    Scanned().First();
  else
    Scanned().ResultDataset()->GotoBookmark(FRightBeginBookmark);
}

// Resets the iteration and positions on the first output row. A probe join sets up its driving
// walk and index look-up; other joins rewind both inputs.
void TVEXAOJoin::InternalFirst() {
  if (FProbe) {
    // Design note 11.
    ChooseProbeSideByEstimate();
    // Design note 7.
    TVEXAO& driving = ProbeDriving();
    FProbeWalk = false;
    bool positioned = false;
    // Design note 9: larger batches where the look-ups go by batches.
    const bool batchable =
        FProbeIndexID != -1 && fastpath::BatchedProbes.On() && driving.IsAOTable();
    bool batched = batchable && BatchesPay(driving.ResultDataset()->StoredRecordCount());
    // A view walk is tried only on an unindexed driving table and only when the join need not stop
    // early.
    if (!FStopsEarly && driving.IsAOTable() && driving.ResultDataset()->IndexName().empty()) {
      driving.First();
      positioned = true;
      if (!driving.Eof()) {
        FProbeWalk = driving.ResultDataset()->StartViewWalk(batched ? ProbeBatchRows() : 0);
        // When the first walk attempt fails, batching is judged again on RecordCount, and the walk
        // is retried. If it fails again, positioned stays false, so the plain path below rewinds
        // the driving input.
        if (!FProbeWalk) {
          const int64_t rows = driving.RecordCount();
          positioned = false;
          // Design note 10: the counted view walked by its marks.
          batched = batchable && BatchesPay(rows);
          FProbeWalk = driving.ResultDataset()->StartViewWalk(batched ? ProbeBatchRows() : 0);
        }
      }
    }
    if (FProbeWalk) {
      FEof = !driving.ResultDataset()->NextViewWalk();
    } else {
      if (!positioned) driving.First();
      FEof = driving.Eof();
    }
    // A failed PrepareProbe drops the index, so each driving row then scans every target record in
    // NextCandidate.
    if (FProbeIndexID != -1 && !ProbeTarget().ResultDataset()->PrepareProbe(
                                   FProbeIndexID, static_cast<int32_t>(FProbePairs.size())))
      FProbeIndexID = -1;
    FProbeBatched = batched && FProbeWalk && FProbeIndexID != -1;
    FBatchTaken = false;
    FProbeActive = false;
    FLinkCount = 0;
    if (FEof) return;
    // FFirstTimeCalled keeps InternalNext from advancing past the first driving row.
    FFirstTimeCalled = true;
    InternalNext();
    FFirstTimeCalled = false;
    return;
  }
  FLeftAO->First();
  FRightAO->First();
  // An inner join cannot tell yet whether it has rows; its first InternalNext finds out.
  switch (FJoinType) {
    case ajtCross:
      FEof = FLeftAO->Eof() || FRightAO->Eof();
      break;
    case ajtLeftOuter:
      FEof = FLeftAO->Eof();
      break;
    case ajtRightOuter:
      FEof = FRightAO->Eof();
      break;
    case ajtFullOuter:
      FEof = FLeftAO->Eof() && FRightAO->Eof();
      break;
    case ajtInner:
      FEof = false;
      break;
  }
  // Clears the scan bookmark, the link count and the full-outer state left over from a previous
  // run.
  FRightBeginBookmark.clear();
  FLinkCount = 0;
  FNextStep = TFullStep::None;
  FPhase = TFullPhase::Merge;
  FRunMatched.clear();
  FRunPos = 0;
  FLeftMatched = false;
  if (FEof) return;
  FFirstTimeCalled = true;
  InternalNext();
  FFirstTimeCalled = false;
}

void TVEXAOJoin::InternalNext() {
  // Null flags describe only the row about to be produced, so they are cleared before every step.
  FLeftAONull = FRightAONull = false;
  if (FEof) return;
  if (FProbe) {
    NextProbe();
    return;
  }
  switch (FJoinType) {
    case ajtCross:
      NextCross();
      break;
    case ajtFullOuter:
      NextFullOuter();
      break;
    default:
      NextNestedLoop();
      break;
  }
}

// Non-probe joins also end once both inputs are exhausted.
bool TVEXAOJoin::InternalEof() { return FEof || (!FProbe && FLeftAO->Eof() && FRightAO->Eof()); }

// Before materializing, only a cross join knows its size, e.g. 3 x 4 = 12; any other join reports
// 0.
int64_t TVEXAOJoin::InternalRecordCount() {
  if (FIsMaterialized) return TVEXAO::InternalRecordCount();
  if (FDekart) return FLeftAO->RecordCount() * FRightAO->RecordCount();
  return 0;
}

// Produces rows right-fastest. E.g. 2 x 2 gives (L1,R1), (L1,R2), (L2,R1), (L2,R2); the end comes
// when both inputs are at Eof.
void TVEXAOJoin::NextCross() {
  if (FFirstTimeCalled) return;
  FRightAO->Next();
  if (!FRightAO->Eof()) return;
  FLeftAO->Next();
  if (!FLeftAO->Eof()) FRightAO->First();
}

// Each call produces one row. After the first call, it either moves the driving row on (rewinding
// the scan) or advances the scanned row, then repeats until a row qualifies or the driving input
// ends.
void TVEXAOJoin::NextNestedLoop() {
  TVEXAO& driving = Driving();
  TVEXAO& scanned = Scanned();
  for (;;) {
    if (!FFirstTimeCalled) {
      if (ScanOver()) {
        driving.Next();
        FLinkCount = 0;
        if (driving.Eof()) {
          FEof = true;
          return;
        }
        RewindScanned();
      } else {
        scanned.Next();
      }
    }
    FFirstTimeCalled = false;
    if (driving.Eof()) {
      FEof = true;
      return;
    }
    // Keys are compared only while a scanned row exists; at the scanned input's end, ScanOver ends
    // the scan without a comparison.
    if (FFieldsLink && !scanned.Eof()) CompareJoinKeys();
    if (ScanOver()) {
      // A driving row that has already produced a match, or any row of an inner join, needs no
      // null-partner row, so the loop moves to the next driving row.
      if (FLinkCount > 0 || FInnerJoin) continue;
      // A driving row without partner stands alone.
      if (FJoinType == ajtRightOuter)
        FLeftAONull = true;
      else
        FRightAONull = true;
      return;
    }
    // A pair qualifies when its keys are equal (or the join has no key pairs) and the join
    // condition holds.
    if ((!FFieldsLink || FCompareResult == cmprEqual) && JoinConditionHolds()) {
      ++FLinkCount;
      return;
    }
    // A scanned row below the driving key matches no later driving row
    // either: the next scan starts at the last such row. (Not at the first
    // partner: a row of the same key before it may fail the join condition
    // for this driving row and pass it for the next.)
    if (FFieldsLink && ScannedBelow()) FRightBeginBookmark = scanned.ResultDataset()->GetBookmark();
  }
}

// Fills Key with the driving row's values for the index's key positions. It returns false when any
// value is null, since then no partner exists.
bool TVEXAOJoin::ReadProbeKey(TVEXVariant* Key) {
  const std::vector<int32_t>& driving = FProbeLeft ? FFields2 : FFields1;
  for (size_t k = 0; k < FProbePairs.size(); ++k) {
    // Read where GetFieldValue's walk down the links would end: the dataset
    // field behind the column, null where that dataset shows no row.
    const int32_t no = driving[static_cast<size_t>(FProbePairs[k])];
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    bool direct = true;
    if (GetFieldDatsetAndFieldNo(no, source, sourceNo, &direct)) {
      Key[k].SetNull();
      // A dataset that is both Bof and Eof has no rows, so the key is left null.
      if (!(source->Bof() && source->Eof())) source->GetFieldValue(Key[k], sourceNo, direct);
    } else {
      GetFieldValue(Key[k], no, false, false);
    }
    // A null key has no partner.
    if (Key[k].IsNull()) return false;
  }
  return true;
}

#ifdef VALMORA_TEST_HOOKS
namespace {
int32_t TestProbeBatchRows = 0;
}  // namespace

// Returns the previous setting; a positive value forces batching and fixes the batch size.
int32_t SetProbeBatchRowsForTesting(int32_t Rows) {
  return std::exchange(TestProbeBatchRows, Rows);
}
#endif

// Batching pays only when there are fewer driving rows than the probed table's stored records
// times kRepeatsForMemories.
bool TVEXAOJoin::BatchesPay(int64_t DrivingRows) const {
#ifdef VALMORA_TEST_HOOKS
  if (TestProbeBatchRows > 0) return true;
#endif
  const int64_t driving = DrivingRows;
  const int64_t probed = ProbeTarget().ResultDataset()->StoredRecordCount();
  return driving < probed * kRepeatsForMemories;
}

int32_t TVEXAOJoin::ProbeBatchRows() const {
#ifdef VALMORA_TEST_HOOKS
  if (TestProbeBatchRows > 0) return TestProbeBatchRows;
#endif
  // A row's driving record, the probed table's key and record, its key
  // values and the batch's bookkeeping (slots, ids, pointers, flags).
  constexpr int64_t kBookkeeping = 96;
  const int64_t row = int64_t{ProbeDriving().ResultDataset()->RowBufferBytes()} +
                      ProbeTarget().ResultDataset()->RowBufferBytes() +
                      static_cast<int64_t>(sizeof(TVEXVariant) * FProbePairs.size()) + kBookkeeping;
  const int64_t probed = ProbeTarget().ResultDataset()->StoredRecordCount();
  // The batch size is the smaller of the rows that fit in kProbeBatchBytes and the probed records
  // divided by kProbedRecordsPerBatchRow, clamped to kProbeBatch..kMostProbeBatch.
  return static_cast<int32_t>(
      std::clamp<int64_t>(std::min(kProbeBatchBytes / row, probed / kProbedRecordsPerBatchRow),
                          kProbeBatch, kMostProbeBatch));
}

// Reads the keys of every row in the current walk batch and hands them to the probed table in one
// ProbeBatch call. The key buffer is reused across batches.
void TVEXAOJoin::ProbeDrivingBatch() {
  TVEXAODataset& walk = *ProbeDriving().ResultDataset();
  const int32_t count = walk.WalkBatchCount();
  const size_t pairs = FProbePairs.size();
  const size_t values = static_cast<size_t>(count) * pairs;
  // The key buffer only grows, so a smaller batch reuses the larger buffer.
  if (FBatchKeyCapacity < values) {
    FBatchKeys = TVEXKeptArray<TVEXVariant>(values);
    FBatchKeyCapacity = values;
  }
  FBatchHasKey.assign(static_cast<size_t>(count), 0);
  int32_t shown = 0;
  // Rows are read until ShowWalkRow fails; shown counts the rows whose key flags are valid.
  for (; shown < count && walk.ShowWalkRow(shown); ++shown)
    FBatchHasKey[static_cast<size_t>(shown)] =
        ReadProbeKey(FBatchKeys.get() + static_cast<size_t>(shown) * pairs) ? 1 : 0;
  // The batch's first row is the one being produced.
  walk.ShowWalkRow(0);
  // FBatchTaken false makes StartProbe fall back to one look-up per row.
  FBatchTaken = ProbeTarget().ResultDataset()->ProbeBatch(FBatchKeys.get(), FBatchHasKey, shown);
}

// Prepares the candidate list for the current driving row: a batched look-up, a single key
// look-up, or, without a usable index, a scan of all target records.
void TVEXAOJoin::StartProbe() {
  FLinkCount = 0;
  FProbeActive = true;
  FProbeRestart = true;
  FProbeScanRow = false;
  if (FProbeIndexID == -1) return;
  TVEXAODataset& target = *ProbeTarget().ResultDataset();
  if (FProbeBatched) {
    // Design note 9.
    TVEXAODataset& walk = *ProbeDriving().ResultDataset();
    const int32_t row = walk.WalkBatchPos();
    if (row == 0) ProbeDrivingBatch();
    if (FBatchTaken && row >= 0 && static_cast<size_t>(row) < FBatchHasKey.size()) {
      FProbeHasKey = FBatchHasKey[static_cast<size_t>(row)] != 0;
      // A row without a key stops here; NextCandidate then returns false for it, because
      // FProbeHasKey is false while the index is in use.
      if (!FProbeHasKey || target.StartBatchedProbe(row)) return;
    }
  }
  FProbeHasKey = ReadProbeKey(FProbeKey.get());
  // A key longer than the column: this row's candidates are all records.
  FProbeScanRow = FProbeHasKey && !target.StartProbe(FProbeKey.get());
}

// Returns the next target record to test. The index path follows the look-up, and the scan path
// starts at the first record on the first call for a driving row.
bool TVEXAOJoin::NextCandidate() {
  const bool restart = std::exchange(FProbeRestart, false);
  TVEXAO& target = ProbeTarget();
  if (FProbeIndexID != -1 && !FProbeScanRow)
    return FProbeHasKey && target.ResultDataset()->NextProbe();
  if (restart)
    target.First();
  else
    target.Next();
  return !target.Eof();
}

// Each call produces one output row: the next qualifying candidate for the current driving row, or
// a null-partner row for an outer join whose driving row found nothing.
void TVEXAOJoin::NextProbe() {
  TVEXAO& driving = ProbeDriving();
  for (;;) {
    if (!FProbeActive) {
      bool ended = false;
      // The walk advances on its own, and NextViewWalk reporting false ends the join.
      if (FProbeWalk)
        ended = !FFirstTimeCalled && !driving.ResultDataset()->NextViewWalk();
      else if (!FFirstTimeCalled)
        driving.Next();
      FFirstTimeCalled = false;
      if (FProbeWalk ? ended : driving.Eof()) {
        FEof = true;
        return;
      }
      StartProbe();
    }
    // Candidates found by a decisive index need no key comparison; scanned rows always need one.
    const bool keyDecides = FProbeKeyDecides && FProbeIndexID != -1 && !FProbeScanRow;
    while (NextCandidate())
      if ((keyDecides || CompareJoinKeys() == cmprEqual) && JoinConditionHolds()) {
        ++FLinkCount;
        return;
      }
    FProbeActive = false;
    // FProbeActive is already false, so the next call moves to the next driving row.
    if (FLinkCount == 0 && FOuterJoin) {
      // A driving row without partner stands alone.
      (FProbeLeft ? FLeftAONull : FRightAONull) = true;
      return;
    }
  }
}

// The cursor move left pending by the previous row happens first, so the inputs stay on the row
// just produced until the next call. Then the current phase runs until one of them produces a row.
void TVEXAOJoin::NextFullOuter() {
  switch (std::exchange(FNextStep, TFullStep::None)) {
    case TFullStep::None:
      break;
    case TFullStep::Left:
      FLeftAO->Next();
      break;
    case TFullStep::Right:
      FRightAO->Next();
      break;
    case TFullStep::RunRight:
    case TFullStep::RestRight:
      FRightAO->Next();
      ++FRunPos;
      break;
    case TFullStep::RunLeft:
      NextLeftOfRun();
      break;
  }
  for (;;) {
    bool done = false;
    switch (FPhase) {
      case TFullPhase::Merge:
        done = MergeStep();
        break;
      case TFullPhase::Run:
        done = RunStep();
        break;
      case TFullPhase::Rest:
        done = RestStep();
        break;
    }
    if (done) return;
  }
}

// Merges two key-ordered inputs. The lower side is produced with a null partner and stepped, while
// equal keys start a run of right rows.
bool TVEXAOJoin::MergeStep() {
  TVEXAO& left = *FLeftAO;
  TVEXAO& right = *FRightAO;
  if (left.Eof() && right.Eof()) {
    FEof = true;
    return true;
  }
  if (left.Eof() || right.Eof()) {
    FLeftAONull = left.Eof();
    FRightAONull = right.Eof();
    FNextStep = left.Eof() ? TFullStep::Right : TFullStep::Left;
    return true;
  }
  // Design note 12: unordered keys make every row one run.
  const TVEXCompareResult result = FKeysUnordered ? cmprEqual : CompareJoinKeys();
  // The left key is lower, so no right row can match it: the left row is produced alone.
  if (LeftIsBelow(result)) {
    FRightAONull = true;
    FNextStep = TFullStep::Left;
    return true;
  }
  if (RightIsBelow(result)) {
    FLeftAONull = true;
    FNextStep = TFullStep::Right;
    return true;
  }
  // Equal keys: a run starts at this right row.
  FRightBeginBookmark = right.ResultDataset()->GetBookmark();
  FRunMatched.clear();
  FRunPos = 0;
  FLeftMatched = false;
  FPhase = TFullPhase::Run;
  return false;
}

// Pairs the current left row with each right row of the run. FRunMatched[i] records whether the
// run's i-th right row met any left row.
bool TVEXAOJoin::RunStep() {
  TVEXAO& right = *FRightAO;
  if (!right.Eof() && (FKeysUnordered || CompareJoinKeys() == cmprEqual)) {
    // Entries are added only the first time a run position is visited, i.e. by the run's first
    // left row.
    if (FRunMatched.size() <= FRunPos) FRunMatched.push_back(false);
    // Keys are compared once either way: in the run test above when ordered, here when unordered.
    if ((!FKeysUnordered || CompareJoinKeys() == cmprEqual) && JoinConditionHolds()) {
      FRunMatched[FRunPos] = true;
      FLeftMatched = true;
      FNextStep = TFullStep::RunRight;
      return true;
    }
    right.Next();
    ++FRunPos;
    return false;
  }
  // Every right row of the run has met this left row.
  if (!FLeftMatched) {
    // A left row that met no right row of the run is produced with a null right side.
    FLeftAONull = false;
    FRightAONull = true;
    FNextStep = TFullStep::RunLeft;
    return true;
  }
  return NextLeftOfRun();
}

// Moves to the next left row and rewinds the right input to the run's start.
bool TVEXAOJoin::NextLeftOfRun() {
  FLeftAO->Next();
  FLeftMatched = false;
  FRightAO->ResultDataset()->GotoBookmark(FRightBeginBookmark);
  FRunPos = 0;
  // The next left row belongs to the run when it meets the run's first right
  // row; otherwise the run's right rows without partner come next.
  FPhase = FLeftAO->Eof() || (!FKeysUnordered && CompareJoinKeys() != cmprEqual) ? TFullPhase::Rest
                                                                                 : TFullPhase::Run;
  return false;
}

// After the run's last left row, the run's unmatched right rows are produced with a null left
// side.
bool TVEXAOJoin::RestStep() {
  TVEXAO& right = *FRightAO;
  while (FRunPos < FRunMatched.size() && FRunMatched[FRunPos]) {
    right.Next();
    ++FRunPos;
  }
  if (FRunPos < FRunMatched.size()) {
    FLeftAONull = true;
    FRightAONull = false;
    FNextStep = TFullStep::RestRight;
    return true;
  }
  // The matched right rows have been skipped, so the right input now stands after the run, and
  // merging resumes.
  FPhase = TFullPhase::Merge;
  return false;
}

}  // namespace vex
