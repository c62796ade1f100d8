// The table search: every search in a cursor's view (the next or previous
// record of a filtered, ranged or DISTINCT view, Locate, FindKey, and the
// build of the view bitmap) goes through FindRecordInView, which plans it as
// a small query optimiser and runs one of four scans.
//
// Design notes
//   1. Planning. The restrictions become one condition array: the key
//      condition, the expressions (Locate's, the filter, the SQL filter), the
//      range and the DISTINCT step. The expressions derive index conditions
//      from their comparisons; the conditions of each index are merged by the
//      index's own key comparison, and a contradiction ends the search with
//      nothing found before a single record is read.
//   2. Choice. An equality on a unique one-column index, or the only index
//      condition when it is on the cursor's index, is taken without
//      estimating. Otherwise every index condition (or adjacent pair on one
//      index, a start and an end) is priced in pages read:
//        n·E/D                  the index entries of the range
//        + n·R/D                when records must be read (a restriction is
//                               left that the range does not decide, or the
//                               cursor runs in another index's order)
//        + n·E/D                once more in another index's order
//      against m·R/D for the rest of the table in physical order (m in the
//      order of an index: a page per record), where n is the index's estimate
//      of the range, E an index entry, R a disk record, D a page's data area.
//      A table without page geometry (D = 0) prices in entries and records
//      read instead, so that an index can still be chosen.
//   3. While the scan runs, the nodes behind the chosen conditions are out of
//      their expressions (the index decides them); they go back on every way
//      out of the search, so the expressions are the same after any search.
//      A node named by both chosen conditions goes back once.
//   4. Strategies, by the cursor's order: no range: every record in the
//      cursor's order; the range's own index: the range in index order;
//      physical order: the whole range, keeping the match nearest in
//      record-id order; another index: the whole range, keeping the match
//      nearest in that index's order.
//   5. A scan that began at the start of the view and saw all of it fills the
//      view bitmap as it goes and leaves it active; FillBitmap walks the whole
//      view on purpose and answers false.
//   6. A search never moves the cursor; it reads candidates into a buffer of
//      its own, and every buffer, position and search state it takes goes
//      with the scope that took it (the kept plan of note 7 excepted).
//   7. Kept plan. A walk of a filtered view steps from record to record, and
//      each step planned its search afresh: the same conditions derived from
//      the same filters, merged, and the same index ranges priced by descents
//      of their indexes, about half of a short walk's work. The step that
//      starts a walk (Restart) plans as above and the cursor keeps the plan
//      (ViewPlan: the conditions after the choice, and the choice); a step
//      that walks on takes it when it was made for the same filter objects,
//      direction, cursor order and table state. The conditions depend only on
//      the filters' nodes and the index definitions, which a table state and
//      a cleared bitmap (every change of the view clears it, and the plan
//      with it) stand for; the choice decides only what the scan costs, never
//      which record it finds (note 4). So a kept plan finds what a fresh one
//      does, under the same assumption the view bitmap makes: the view does
//      not change between the start of a walk and its steps unless the
//      bitmap is cleared. Searches with a Locate condition, a key, a range or
//      a DISTINCT step, and bitmap fills, plan afresh and keep nothing. The
//      twin test in VEXExpressionSearchTest walks views both ways.
//   8. Kept range choice. A prepared statement that runs again on its tree
//      (design note 5 of VEXSQLCursorCommand.h) starts a walk of the same
//      view with new values each time: the same conditions on the same
//      indexes, and every start priced each index range again by descents
//      of its index (over text keys, a comparison of texts at each level),
//      a seventh of the plug-in's room check. The cursor keeps the choice
//      the last priced start made by cost (RangeChoice: which places of the
//      array were chosen, or none) with the array's shape (each place's
//      index, condition, key width and kind), the table, the cursor's order
//      and direction and the table's record count; a later start whose array
//      has the same shape takes it instead of pricing. By note 7 the choice
//      decides only what the scan costs, never which records it finds or in
//      which order, so a kept choice finds what a fresh one does whatever
//      the values; what it risks is a dearer scan when the values' ranges
//      differ in size. So the kept range is estimated again for the values
//      at hand (one index, where pricing asked every candidate) and taken
//      only while it holds at most twice its records then (and 8 more); a
//      choice of no range (a scan of the whole table) is never kept; and the
//      choice is priced afresh once the record count moved by an eighth,
//      and every 64th start, and never kept for a start with a Locate
//      condition, a key, a range, DISTINCT or a bitmap fill. The
//      preferred conditions (an equality on a unique column, the only
//      condition on the cursor's index) are found without it, and the start
//      and end of the chosen range are put in order for the values at hand.
//      The twin test in VEXExpressionSearchTest starts walks both ways.
//   9. Conditions tested in place. A scan of the whole table in physical
//      order copies every record out of its page only to test the
//      conditions on the copy, and reads nothing else of it (its buffer is
//      the search's own, note 6; a match is named by its record id); the
//      walk of ReadNextViewRecords copies a record that passes once more,
//      into the caller's buffer. Where the record store keeps a record as
//      the bytes of its memory record (design note 8 of
//      VEXDiskRecordManager.h) and no dataset filter runs (the application's
//      code, which sees a buffer of its own), the expressions are pointed at
//      each record where it lies in the held page and tested there, and a
//      record that passes goes from the page to the caller's buffer in one
//      copy (ScanAllRecordsInPlace, ReadViewRecordsInPlace; fast path
//      ConditionsInPlace): the same records in the same order, each tested
//      on the same bytes and handed over as the same bytes. The column
//      references only move between records (MoveCursorBuffer: the
//      constants' types were settled with the search's own buffer), and
//      point at that buffer again on every way out.
//  10. Record tests. Where every condition of such an in-place scan is an
//      expression (or one an index took whole) and each makes a test of
//      records (TVEXBaseExpression::MakeRecordTest; design note 6 of
//      VEXExpression.h: comparisons of a column with a constant and ANDs
//      of them), the scan tests each record by those tests instead of
//      moving the expressions' column references to the record and
//      evaluating their trees: per record it is a few loads and one
//      comparison call, where the tree's evaluation was most of a filtered
//      walk. The tests are made after the scan took out the nodes its index
//      conditions decide, live only as long as the scan, take the
//      conditions in the array's order as IsRecordMatchingConditions does,
//      and answer for each record what the tree's GetResult answers, so the
//      same records pass in the same order. Not with a dataset filter (the
//      in-place scans never run with one) or a condition that is not an
//      expression; off (the fast path RecordTests of
//      foundation/VEXFastPaths.h), the trees are evaluated.
//  11. Counted views walked by their bits. A view that a range of an index
//      restricts cannot be walked in storage order by one scan (its search
//      takes the range), so a join that drives by it counted it first (its
//      bitmap: one pass over the range) and then stepped from mark to mark,
//      reading each record alone and leaving the join's look-ups one row at
//      a time. Once the bitmap is built and up to date for the view
//      (TVEXCursor::ViewBitmap), ReadNextViewRecords reads the records of its
//      next set bits instead, those of one page in one hold of it
//      (TVEXBaseRecordManager::GetRecordBuffers, as ReadNextBitmapRecords
//      does for a dataset's steps): the records of the view in storage
//      order, the very records and order the steps from mark to mark give,
//      so the join's walk and its batched look-ups take such a view as they
//      take an unrestricted one. Off (the fast path CountedViewWalk of
//      foundation/VEXFastPaths.h), the walk is refused as before.
//
// Threads: FindRecordInView and BuildRecordBitmap take the database lock
// (the table's lock) for the whole search; the other members require it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXTableData.h"
#include "storage/btree/VEXBTreeRecordIndex.h"

namespace vex {

// The state of one scan of FindRecordInView.
struct TVEXTableScan {
  TVEXCursor& Cursor;
  TVEXScanSearchConditionArray& Array;
  int32_t ScanConditionNo;
  int32_t ScanEndConditionNo;
  bool Restart;
  bool GoForward;
  TVEXPageItemID& FoundRecordID;
  TVEXRecordBitmap* Bitmap;
  bool FillBitmap;
  // Receives each candidate record; every expression of the array reads it.
  uint8_t* RecordBuffer;
  int32_t SessionID;

  const TVEXScanSearchCondition* Start() const {
    return ScanConditionNo >= 0 ? &Array[ScanConditionNo] : nullptr;
  }
  const TVEXScanSearchCondition* End() const {
    return ScanEndConditionNo >= 0 ? &Array[ScanEndConditionNo] : nullptr;
  }
};

namespace {

// The expression object keeps chosen condition numbers as a set of 0..255.
constexpr int32_t kMaxChosenConditionNo = 255;

bool Chosen(int32_t ItemNo, int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  return ItemNo == ScanConditionNo || ItemNo == ScanEndConditionNo;
}

bool SameRecord(TVEXPageItemID A, TVEXPageItemID B) {
  return A.PageNo == B.PageNo && A.PageItemNo == B.PageItemNo;
}

// Takes the nodes of the chosen conditions out of their expressions and puts
// them back when the scope ends (design note 3). Numbers beyond what the
// expression object counts are not extracted at all, so nothing is given
// back that was never taken.
class TVEXExtractedNodes {
 public:
  TVEXExtractedNodes(TVEXScanSearchConditionArray& Array, int32_t ScanConditionNo,
                     int32_t ScanEndConditionNo)
      : FArray(Array), FStart(ScanConditionNo), FEnd(ScanEndConditionNo) {
    if (FStart > kMaxChosenConditionNo || FEnd > kMaxChosenConditionNo) return;
    // An extraction that fails half-way gives back what it took (a node
    // given back twice is one more equal conjunct; a lost one would widen
    // the filter).
    ScopeFailure giveBack([this]() noexcept { GiveBack(); });
    FArray.ExtractChosenConditionsFromExpressions(FStart, FEnd);
    FExtracted = true;
  }
  ~TVEXExtractedNodes() {
    if (FExtracted) GiveBack();
  }
  TVEXExtractedNodes(const TVEXExtractedNodes&) = delete;
  TVEXExtractedNodes& operator=(const TVEXExtractedNodes&) = delete;

 private:
  void GiveBack() noexcept {
    try {
      FArray.ReturnExtractedConditionsToExpressions(FStart, FEnd);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  }

  TVEXScanSearchConditionArray& FArray;
  int32_t FStart;
  int32_t FEnd;
  bool FExtracted = false;
};

}  // namespace

// --- FindRecordInView ------------------------------------------------------------

bool TVEXTableData::FindRecordInView(TVEXCursor& Cursor, TVEXBaseExpression* Expression,
                                     const TVEXScanSearchCondition* Condition, bool Restart,
                                     bool GoForward, TVEXPageItemID& FoundRecordID,
                                     TVEXRecordBitmap* Bitmap, bool FillBitmap) {
  TVEXLockGuard lock(DatabaseLock());
  if (FRecordManager == nullptr) RaiseNilPointer(10015);
  if (FRecordManager->RecordCount() == 0) return false;
  const int32_t sessionID = Cursor.GetSessionID();

  if (Bitmap != nullptr && (FillBitmap || Bitmap->Outdated()))
    InitRecordBitmap(*Bitmap, Cursor.IndexID());
  // A bitmap of another kind than the cursor's order cannot answer for it.
  if (Bitmap != nullptr && Bitmap->Active() && !FillBitmap &&
      Bitmap->IndexBased() == (Cursor.IndexID() != -1))
    return FindRecordInBitmap(sessionID, Restart, Cursor.IndexID(), *Bitmap, FoundRecordID,
                              Cursor.CurrentRecordID, GoForward, &Cursor.IndexPositionCache);

  // Design note 7: a step of the view's walk takes the plan kept by the
  // walk's start when it was made for the same view, way and table state.
  const bool keepable = Expression == nullptr && Condition == nullptr && !FillBitmap &&
                        !Cursor.IsRangeApplied() && !Cursor.IsDistinctApplied();
  std::unique_ptr<TVEXCursor::TVEXViewPlan> plan = std::move(Cursor.ViewPlan);
  const int32_t tableState = FRecordManager->TableState();
  if (!keepable || Restart || plan == nullptr || plan->Filter != Cursor.FilterExpression ||
      plan->SQLFilter != Cursor.SQLFilterExpression || plan->GoForward != GoForward ||
      plan->IndexID != Cursor.IndexID() || plan->TableState != tableState) {
    plan = std::make_unique<TVEXCursor::TVEXViewPlan>();
    TVEXScanSearchConditionArray& array = plan->Array;
    BuildScanConditions(Cursor, array, GoForward, Expression, Condition);
    if (FIndexManager != nullptr)
      array.CreateIndexScanConditionsFromExpressions(FIndexManager->IndexDefs(), sessionID);
    bool isEmpty = false;
    OptimizeScanConditions(array, isEmpty);
    if (isEmpty) return false;

    // A restart walks the whole table, wherever the cursor stands.
    const TVEXPageItemID from = Restart ? TVEXPageItemID{-1, 0} : Cursor.CurrentRecordID;
    // Design note 8: a walk's start takes the choice kept for its shape.
    TVEXCursor::TVEXRangeChoice* kept = nullptr;
    if (keepable && Restart) {
      if (Cursor.RangeChoice == nullptr)
        Cursor.RangeChoice = std::make_unique<TVEXCursor::TVEXRangeChoice>();
      kept = Cursor.RangeChoice.get();
    }
    ChooseScanConditions(sessionID, array, Cursor.IndexID(), from, GoForward, Cursor.FilterRecord,
                         plan->ScanConditionNo, plan->ScanEndConditionNo, kept);
    array.RemoveUnusedConditionsCreatedFromExpressions(plan->ScanConditionNo,
                                                       plan->ScanEndConditionNo);
    plan->Filter = Cursor.FilterExpression;
    plan->SQLFilter = Cursor.SQLFilterExpression;
    plan->GoForward = GoForward;
    plan->IndexID = Cursor.IndexID();
    plan->TableState = tableState;
  }
  TVEXScanSearchConditionArray& array = plan->Array;
  const int32_t scanConditionNo = plan->ScanConditionNo;
  const int32_t scanEndConditionNo = plan->ScanEndConditionNo;

  TVEXMemBlock recordBuffer =
      TVEXMemBlock::AllocMem(std::max(FRecordManager->RecordBufferSize(), 1));
  for (int32_t i = 0; i < array.Count(); ++i)
    if (array[i].Expression != nullptr)
      array[i].Expression->AssignCursorBuffer(recordBuffer.As<uint8_t>(), false);

  bool found = false;
  {
    TVEXExtractedNodes extracted(array, scanConditionNo, scanEndConditionNo);
    TVEXTableScan scan{
        Cursor,        array,  scanConditionNo, scanEndConditionNo,         Restart,  GoForward,
        FoundRecordID, Bitmap, FillBitmap,      recordBuffer.As<uint8_t>(), sessionID};
    found = ScanView(scan);
  }
  // A scan that changed the table (a dataset's record filter may) leaves a
  // plan no later step takes.
  if (keepable) Cursor.ViewPlan = std::move(plan);

  if (Bitmap != nullptr && FillBitmap) Bitmap->SetActive(true);
  if (Restart && Bitmap != nullptr && Bitmap->Active() && Cursor.IsDistinctApplied() &&
      Cursor.IndexID() != -1)
    FIndexManager->OpenIndex(Cursor.IndexID())
        ->ApplyDistinctToRecordBitmap(sessionID, *Bitmap, Cursor.DistinctFieldCount);
  return found;
}

// Design note: a walk of a filtered view a record at a time searches from
// each record for the next, planning the search each time, and reads the
// record found once more; counting the view first (its bitmap) takes a
// whole scan before the walk. Where the search for the next record would
// scan the table in storage order anyway (no index range chosen), one such
// scan from the cursor's position that keeps each record passing the test
// finds the same records in the same order (those of the next searches,
// one after the other), reading and testing each record once.
int32_t TVEXTableData::ReadNextViewRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                           TVEXPageItemID* RecordIDs, int32_t Count) {
  TVEXLockGuard lock(DatabaseLock());
  if (FRecordManager == nullptr) RaiseNilPointer(10015);
  if (Cursor.IndexID() != -1 || Cursor.IsRangeApplied() || Cursor.IsDistinctApplied() ||
      FFieldManager == nullptr || FFieldManager->BlobFieldsPresent())
    return -1;
  if (Count <= 0 || Cursor.LastPosition || FRecordManager->RecordCount() == 0) return 0;
  const int32_t sessionID = Cursor.GetSessionID();
  // Design note 11: a counted view is walked by its bits.
  if (Cursor.IsViewRestricted() && Cursor.ViewBitmap() != nullptr &&
      fastpath::CountedViewWalk.Take())
    return ReadViewRecordsByBitmap(Cursor, Buffers, RecordIDs, Count);

  TVEXScanSearchConditionArray array;
  BuildScanConditions(Cursor, array, true, nullptr, nullptr);
  if (FIndexManager != nullptr)
    array.CreateIndexScanConditionsFromExpressions(FIndexManager->IndexDefs(), sessionID);
  bool isEmpty = false;
  OptimizeScanConditions(array, isEmpty);
  if (isEmpty) return 0;
  int32_t scanConditionNo = -1;
  int32_t scanEndConditionNo = -1;
  const TVEXPageItemID from = Cursor.FirstPosition ? TVEXPageItemID{-1, 0} : Cursor.CurrentRecordID;
  ChooseScanConditions(sessionID, array, -1, from, true, Cursor.FilterRecord, scanConditionNo,
                       scanEndConditionNo);
  // Which records a scan finds, and in which order, does not depend on the
  // way it takes, only what it costs: the choice made for the first batch
  // holds for the walk.
  if (scanConditionNo != -1 && Cursor.FirstPosition) return -1;
  scanConditionNo = scanEndConditionNo = -1;
  array.RemoveUnusedConditionsCreatedFromExpressions(scanConditionNo, scanEndConditionNo);

  const int32_t size = FFieldManager->FieldDefs().GetMemoryRecordBufferSize();
  TVEXMemBlock recordBuffer =
      TVEXMemBlock::AllocMem(std::max({FRecordManager->RecordBufferSize(), size, 1}));
  uint8_t* const record = recordBuffer.As<uint8_t>();
  for (int32_t i = 0; i < array.Count(); ++i)
    if (array[i].Expression != nullptr) array[i].Expression->AssignCursorBuffer(record, false);

  TVEXNavigationInfo info;
  info.IndexID = -1;
  info.RecordBuffer = record;
  info.GetRecordMode = grmNext;
  info.RecordID = Cursor.FirstPosition ? TVEXPageItemID{-1, 0} : Cursor.CurrentRecordID;
  info.FirstPosition = Cursor.FirstPosition;
  info.LastPosition = false;
  int32_t read = 0;
  {
    TVEXExtractedNodes extracted(array, -1, -1);
    // Keeps the record read if it passes; whether the batch has room left.
    const auto take = [&]() VEX_REQUIRES(DatabaseLockName) {
      if (IsRecordMatchingConditions(array, -1, info.RecordID, record, Cursor, -1)) {
        std::memcpy(Buffers[read], record, static_cast<size_t>(size));
        RecordIDs[read] = info.RecordID;
        ++read;
      }
      return read < Count;
    };
    // The rest of a record page under one hold of it, as a full scan reads
    // it (ScanAllRecords): the same records in the same order. Not with a
    // dataset filter, the application's code, which may change the table.
    const bool byPage = !Cursor.FilterRecord;
    const std::function<bool()> onPage = take;
    // Design note 9: each record tested where it lies, one that passes
    // copied once, from its page.
    const bool inPlace =
        byPage && FRecordManager->ReadsInPlace() && fastpath::ConditionsInPlace.Take();
    if (inPlace)
      read = ReadViewRecordsInPlace(sessionID, array, Cursor, info, Buffers, RecordIDs, Count);
    while (!inPlace && read < Count) {
      FRecordManager->GetRecordBuffer(sessionID, info);
      if (info.GetRecordResult != grrOK) break;
      if (!take()) break;
      if (byPage) FRecordManager->ReadOnSamePage(sessionID, info, onPage);
    }
  }
  if (read > 0) {
    Cursor.CurrentRecordID = RecordIDs[read - 1];
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  }
  return read;
}

int32_t TVEXTableData::ReadViewRecordsByBitmap(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                               TVEXPageItemID* RecordIDs, int32_t Count) {
  TVEXRecordBitmap* bitmap = Cursor.ViewBitmap();
  const int32_t wanted =
      bitmap->FindNextRecords(Cursor.FirstPosition, Cursor.CurrentRecordID, RecordIDs, Count);
  if (wanted == 0) return 0;
  TVEXGetRecordResult stopped = grrOK;
  const int32_t read =
      FRecordManager->GetRecordBuffers(Cursor.GetSessionID(), RecordIDs, Buffers, wanted, stopped);
  // A record the bitmap shows and the table no longer holds is what a step
  // to it meets: a record that cannot be read.
  if (read < wanted) throw EVEXException(10026, "Cannot retrieve record");
  Cursor.CurrentRecordID = RecordIDs[read - 1];
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  return read;
}

void TVEXTableData::BuildScanConditions(TVEXCursor& Cursor, TVEXScanSearchConditionArray& Array,
                                        bool GoForward, TVEXBaseExpression* Expression,
                                        const TVEXScanSearchCondition* Condition) {
  if (Condition != nullptr) {
    if (Cursor.IndexID() == -1)
      throw EVEXException(20258,
                          "No active index is set for Key search. Set Table.IndexName to the "
                          "index on search fields.");
    Array.AddCondition(*Condition);
  }
  for (TVEXBaseExpression* expression :
       {Expression, Cursor.FilterExpression, Cursor.SQLFilterExpression})
    if (expression != nullptr) Array.AddExpression(expression);

  if (Cursor.IsRangeApplied()) {
    const auto addBound = [&](uint8_t* Buffer, int32_t KeyFieldCount, TVEXSearchCondition Op) {
      if (Buffer == nullptr) return;
      TVEXScanSearchCondition bound;
      bound.Condition = Op;
      bound.KeyRecordBuffer = Buffer;
      bound.KeyRecordBufferSize = Cursor.KeyBufferSize();
      bound.KeyFieldCount = KeyFieldCount;
      bound.IndexID = Cursor.IndexID();
      Array.AddCondition(bound);
    };
    addBound(Cursor.RangeStartBuffer, Cursor.RangeStartKeyFieldCount,
             Cursor.RangeStartExclusive ? scGreater : scGreaterEqual);
    addBound(Cursor.RangeEndBuffer, Cursor.RangeEndKeyFieldCount,
             Cursor.RangeEndExclusive ? scLower : scLowerEqual);
  }

  if (Cursor.IsDistinctApplied() && Cursor.DistinctRecordBuffer != nullptr &&
      !Cursor.FirstPosition && !Cursor.LastPosition) {
    TVEXScanSearchCondition skip;
    skip.Condition = GoForward ? scGreater : scLower;
    skip.KeyRecordBuffer = Cursor.DistinctRecordBuffer;
    skip.KeyRecordBufferSize = Cursor.RecordBufferSize();
    skip.KeyFieldCount = Cursor.DistinctFieldCount;
    skip.IndexID = Cursor.IndexID();
    Array.AddCondition(skip);
  }
}

void TVEXTableData::OptimizeScanConditions(TVEXScanSearchConditionArray& Array, bool& IsEmpty) {
  IsEmpty = !Array.OptimizeScanConditions([this](int32_t IndexID, const uint8_t* Key1,
                                                 const uint8_t* Key2, int32_t FieldCount) {
    return FIndexManager->OpenIndex(IndexID)->CompareRecordBuffersByIndex(Key1, Key2, FieldCount);
  });
}

// --- the choice of an index range ---------------------------------------------------

namespace {

// The open index of a chosen condition; Code with "Pointer is nil" when the
// table has no such index.
TVEXIndex* OpenChosenIndex(TVEXBaseIndexManager* IndexManager, int32_t IndexID, int32_t Code) {
  if (IndexManager == nullptr || IndexManager->IndexDefs().GetDefByObjectId(IndexID) == nullptr)
    throw EVEXException(Code, "Pointer is nil");
  return IndexManager->OpenIndex(IndexID);
}

// The bytes one index entry takes: the B-tree's short key and reference;
// for another index the key columns' data with a null flag each and a
// record id.
double IndexEntrySize(TVEXIndex& Index, const TVEXFieldDefs& Fields) {
  if (auto* tree = dynamic_cast<TVEXBTreeRecordIndex*>(&Index);
      tree != nullptr && tree->KeyRef() != nullptr)
    return tree->KeyRef()->ShortKeySize() + tree->KeyRef()->ReferenceSize();
  double size = sizeof(TVEXPageItemID);
  const TVEXIndexDef* def = Index.IndexDef();
  for (int32_t c = 0; def != nullptr && c < def->ColumnCount(); ++c) {
    const int32_t fieldNo = Fields.GetDefNumberByName(def->GetIndexColumn(c)->FieldName);
    if (fieldNo >= 0) size += 1 + Fields.GetDef(fieldNo)->MemoryDataSize;
  }
  return size;
}

// Two bounds on the same side (two upper ones, say) are no range: taken as a
// start and an end, the index would walk the looser one and both would leave
// their expressions untested. Merging leaves no such pair; this keeps the
// choice sound should one reach it.
bool CanStartAndEndRange(TVEXSearchCondition A, TVEXSearchCondition B) {
  const auto side = [](TVEXSearchCondition c) {
    return c == scLower || c == scLowerEqual ? 1 : c == scGreater || c == scGreaterEqual ? -1 : 0;
  };
  return side(A) == 0 || side(A) != side(B);
}

}  // namespace

namespace {

// Design note 8: the shape of an array, place by place.
std::vector<TVEXCursor::TVEXRangeChoice::TPlace> ShapeOf(TVEXScanSearchConditionArray& Array) {
  std::vector<TVEXCursor::TVEXRangeChoice::TPlace> shape;
  shape.reserve(static_cast<size_t>(Array.Count()));
  for (int32_t i = 0; i < Array.Count(); ++i) {
    const TVEXScanSearchCondition& c = Array[i];
    shape.push_back({c.IndexID, c.Condition, c.KeyFieldCount, c.Expression != nullptr,
                     c.CreatedFromExpression, c.PartialCompare, c.OpenTowardsNulls});
  }
  return shape;
}

constexpr int32_t kRangeChoiceUses = 64;
constexpr int64_t kRangeChoiceSlack = 8;

}  // namespace

void TVEXTableData::ChooseScanConditions(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                                         int32_t IndexID, TVEXPageItemID CurrentRecordID,
                                         bool GoForward, const TVEXFilterRecordEvent& FilterRecord,
                                         int32_t& ScanConditionNo, int32_t& ScanEndConditionNo,
                                         TVEXCursor::TVEXRangeChoice* Kept) {
  ScanConditionNo = -1;
  ScanEndConditionNo = -1;
  if (!FindPreferredScanCondition(Array, IndexID, ScanConditionNo)) {
    const int64_t records = FRecordManager->RecordCount();
    std::vector<TVEXCursor::TVEXRangeChoice::TPlace> shape;
    if (Kept != nullptr) shape = ShapeOf(Array);
    const bool serves =
        Kept != nullptr && Kept->Uses > 0 && Kept->Uses < kRangeChoiceUses && Kept->Table == this &&
        Kept->IndexID == IndexID && Kept->GoForward == GoForward && !FilterRecord &&
        std::abs(records - Kept->RecordCount) <= Kept->RecordCount / 8 && Kept->Shape == shape;
    TVEXIndex* index = nullptr;
    if (serves &&
        EstimateRangeRecords(SessionID, Array, Kept->ScanConditionNo, Kept->ScanEndConditionNo,
                             index) <= 2 * Kept->Estimate + kRangeChoiceSlack) {
      ScanConditionNo = Kept->ScanConditionNo;
      ScanEndConditionNo = Kept->ScanEndConditionNo;
      ++Kept->Uses;
    } else {
      int64_t chosenRecords = 0;
      ChooseScanConditionsByCost(SessionID, Array, IndexID, CurrentRecordID, FilterRecord,
                                 ScanConditionNo, ScanEndConditionNo, &chosenRecords);
      if (Kept != nullptr) {
        Kept->Shape = std::move(shape);
        Kept->Table = this;
        Kept->IndexID = IndexID;
        Kept->GoForward = GoForward;
        Kept->RecordCount = records;
        // A scan of the whole table is never kept: a later value may make
        // a range of a few records.
        Kept->Uses = ScanConditionNo >= 0 ? 1 : 0;
        Kept->ScanConditionNo = ScanConditionNo;
        Kept->ScanEndConditionNo = ScanEndConditionNo;
        Kept->Estimate = ScanConditionNo >= 0 ? chosenRecords : 0;
      }
    }
  }
  if (ScanConditionNo == -1 || ScanEndConditionNo == -1) return;
  TVEXIndex* index = OpenChosenIndex(FIndexManager.get(), Array[ScanConditionNo].IndexID, 20273);
  // Going forward the range starts at its lower bound, backward at its upper.
  const int32_t c = index->CompareConditions(Array[ScanConditionNo], Array[ScanEndConditionNo]);
  if (GoForward ? c > 0 : c < 0) std::swap(ScanConditionNo, ScanEndConditionNo);
}

bool TVEXTableData::FindPreferredScanCondition(TVEXScanSearchConditionArray& Array, int32_t IndexID,
                                               int32_t& ScanConditionNo) {
  int32_t indexConditions = 0;
  int32_t only = -1;
  for (int32_t i = 0; i < Array.Count(); ++i) {
    const TVEXScanSearchCondition& c = Array[i];
    if (c.Expression != nullptr) continue;
    ++indexConditions;
    only = i;
    const TVEXIndexDef* def = FIndexManager != nullptr
                                  ? static_cast<const TVEXIndexDef*>(
                                        FIndexManager->IndexDefs().GetDefByObjectId(c.IndexID))
                                  : nullptr;
    if (c.Condition == scEqual && def != nullptr && def->ColumnCount() == 1 &&
        IsUniqueKeyIndex(c.IndexID)) {
      ScanConditionNo = i;
      return true;
    }
  }
  if (indexConditions == 1 && IndexID != -1 && Array[only].IndexID == IndexID) {
    ScanConditionNo = only;
    return true;
  }
  return false;
}

bool TVEXTableData::IsUniqueKeyIndex(int32_t IndexID) {
  if (FIndexManager == nullptr) return false;
  const auto* def =
      static_cast<const TVEXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
  if (def == nullptr) return false;
  if (def->Unique || def->Primary) return true;
  if (def->ColumnCount() != 1 || FFieldManager == nullptr) return false;
  const TVEXFieldDefs& fields = FFieldManager->FieldDefs();
  const int32_t fieldNo = fields.GetDefNumberByName(def->GetIndexColumn(0)->FieldName);
  return fieldNo >= 0 && IsAutoIncAdvancedFieldType(fields.GetDef(fieldNo)->AdvancedFieldType);
}

void TVEXTableData::ChooseScanConditionsByCost(
    int32_t SessionID, TVEXScanSearchConditionArray& Array, int32_t IndexID,
    TVEXPageItemID CurrentRecordID, const TVEXFilterRecordEvent& FilterRecord,
    int32_t& ScanConditionNo, int32_t& ScanEndConditionNo, int64_t* ChosenRecords) {
  double best = static_cast<double>(FRecordManager->RecordCount());
  for (int32_t i = 0; i < Array.Count(); ++i) {
    if (Array[i].Expression != nullptr) continue;
    int32_t end = -1;
    if (i + 1 < Array.Count() && Array[i + 1].Expression == nullptr &&
        Array[i + 1].IndexID == Array[i].IndexID &&
        CanStartAndEndRange(Array[i].Condition, Array[i + 1].Condition))
      end = i + 1;
    int64_t records = 0;
    const double cost = GetIndexScanCost(SessionID, Array, IndexID, FilterRecord, i, end, records);
    if (cost < best) {
      best = cost;
      ScanConditionNo = i;
      ScanEndConditionNo = end;
      if (ChosenRecords != nullptr) *ChosenRecords = records;
    }
    if (end != -1) ++i;
  }
  const int32_t pageDataSize = FPageManager != nullptr ? FPageManager->PageDataSize() : 0;
  if (ScanConditionNo != -1 && pageDataSize != 0 &&
      GetFullScanCost(SessionID, IndexID, CurrentRecordID) < best) {
    ScanConditionNo = -1;
    ScanEndConditionNo = -1;
  }
}

int64_t TVEXTableData::EstimateRangeRecords(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                                            int32_t StartNo, int32_t EndNo, TVEXIndex*& Index) {
  const TVEXScanSearchCondition& start = Array[StartNo];
  Index = OpenChosenIndex(FIndexManager.get(), start.IndexID, 20058);
  return Index->GetApproxRangeRecordCount(SessionID, FRecordManager->RecordCount(), &start,
                                          EndNo >= 0 ? &Array[EndNo] : &start);
}

double TVEXTableData::GetIndexScanCost(int32_t SessionID, TVEXScanSearchConditionArray& Array,
                                       int32_t IndexID, const TVEXFilterRecordEvent& FilterRecord,
                                       int32_t StartNo, int32_t EndNo, int64_t& Records) {
  const TVEXScanSearchCondition& start = Array[StartNo];
  TVEXIndex* index = nullptr;
  Records = EstimateRangeRecords(SessionID, Array, StartNo, EndNo, index);
  const auto n = static_cast<double>(Records);
  const bool otherOrder = IndexID != -1 && IndexID != start.IndexID;
  bool readRecords = otherOrder;
  if (!readRecords) {
    TVEXExtractedNodes extracted(Array, StartNo, EndNo);
    readRecords = IsRecordTestNeeded(Array, StartNo, FilterRecord, EndNo);
  }

  const int32_t pageDataSize = FPageManager != nullptr ? FPageManager->PageDataSize() : 0;
  if (pageDataSize <= 0) return n * (1 + (readRecords ? 1 : 0) + (otherOrder ? 1 : 0));
  const double d = pageDataSize;
  const double entries = n * IndexEntrySize(*index, FFieldManager->FieldDefs()) / d;
  double cost = entries;
  if (readRecords) cost += n * FFieldManager->FieldDefs().GetDiskRecordBufferSize() / d;
  if (otherOrder) cost += entries;
  return cost;
}

double TVEXTableData::GetFullScanCost(int32_t SessionID, int32_t IndexID,
                                      TVEXPageItemID CurrentRecordID) {
  double remaining = static_cast<double>(FRecordManager->RecordCount());
  if (CurrentRecordID.PageNo >= 0)
    remaining -=
        static_cast<double>(FRecordManager->GetApproximateRecNo(SessionID, CurrentRecordID));
  remaining = std::max(remaining, 0.0);
  if (IndexID != -1) return remaining;
  const int32_t pageDataSize = FPageManager != nullptr ? FPageManager->PageDataSize() : 0;
  if (pageDataSize <= 0) return remaining;
  return remaining * FFieldManager->FieldDefs().GetDiskRecordBufferSize() / pageDataSize;
}

// --- the per-record test -------------------------------------------------------------

bool TVEXTableData::IsRecordTestNeeded(TVEXScanSearchConditionArray& Array, int32_t ScanConditionNo,
                                       const TVEXFilterRecordEvent& FilterRecord,
                                       int32_t ScanEndConditionNo) {
  if (FilterRecord) return true;
  for (int32_t i = 0; i < Array.Count(); ++i) {
    if (Chosen(i, ScanConditionNo, ScanEndConditionNo)) continue;
    const TVEXScanSearchCondition& c = Array[i];
    if (c.Expression != nullptr ? !c.Expression->IsEmpty() : !c.CreatedFromExpression) return true;
  }
  return false;
}

bool TVEXTableData::IsRecordMatchingConditions(TVEXScanSearchConditionArray& Array,
                                               int32_t ScanConditionNo, TVEXPageItemID RecordID,
                                               const uint8_t* RecordBuffer, TVEXCursor& Cursor,
                                               int32_t ScanEndConditionNo) {
  for (int32_t i = 0; i < Array.Count(); ++i) {
    if (Chosen(i, ScanConditionNo, ScanEndConditionNo)) continue;
    const TVEXScanSearchCondition& c = Array[i];
    if (c.Expression != nullptr) {
      if (!c.Expression->IsEmpty() && !c.Expression->GetResult()) return false;
    } else if (!TestScanCondition(c, RecordBuffer)) {
      return false;
    }
  }
  if (!Cursor.FilterRecord) return true;

  // The dataset sees the record as one of its own buffers: the memory record,
  // then the record id at the bookmark.
  const int32_t recordSize = FRecordManager->RecordBufferSize();
  const int32_t size = std::max(Cursor.RecordBufferSize(), recordSize);
  TVEXMemBlock buffer = TVEXMemBlock::AllocMem(std::max(size, 1));
  auto* bytes = buffer.As<uint8_t>();
  ScopeExit dropBlobs([&]() VEX_REQUIRES(DatabaseLockName) {
    try {
      ClearBlobsCacheInRecordBuffer(bytes);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  });
  std::memcpy(bytes, RecordBuffer, static_cast<size_t>(recordSize));
  const int32_t bookmark = Cursor.BookmarkOffset();
  if (bookmark >= recordSize && bookmark + static_cast<int32_t>(sizeof(TVEXPageItemID)) <= size)
    std::memcpy(bytes + bookmark, &RecordID, sizeof(TVEXPageItemID));
  return Cursor.FilterRecord(bytes, Cursor.Dataset);
}

bool TVEXTableData::TestScanCondition(const TVEXScanSearchCondition& Condition,
                                      const uint8_t* RecordBuffer) {
  if (Condition.Condition == scNone) return false;
  const int32_t c = FIndexManager->OpenIndex(Condition.IndexID)
                        ->CompareRecordBuffersByIndex(RecordBuffer, Condition.KeyRecordBuffer,
                                                      Condition.KeyFieldCount);
  return ScanConditionHolds(Condition.Condition, c);
}

// --- the scans -----------------------------------------------------------------------

namespace {

// Reads the record RecordID into Buffer; false when it no longer exists.
bool ReadRecord(TVEXBaseRecordManager& Records, int32_t SessionID, TVEXPageItemID RecordID,
                uint8_t* Buffer, TVEXPageItemID* ReadID = nullptr) {
  TVEXNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = RecordID;
  info.RecordBuffer = Buffer;
  Records.GetRecordBuffer(SessionID, info);
  if (ReadID != nullptr) *ReadID = info.RecordID;
  return info.GetRecordResult == grrOK;
}

}  // namespace

bool TVEXTableData::ScanView(TVEXTableScan& Scan) {
  if (Scan.ScanConditionNo == -1) return ScanAllRecords(Scan);
  if (Scan.ScanConditionNo >= Scan.Array.Count() || Scan.ScanConditionNo < 0)
    throw EVEXException(10382, "Invalid condition number = %d, count = %d", Scan.ScanConditionNo,
                        Scan.Array.Count());
  if (Scan.Cursor.IndexID() == -1) return ScanIndexRangeInPhysicalOrder(Scan);
  if (Scan.Cursor.IndexID() == Scan.Start()->IndexID) return ScanIndexRange(Scan);
  return ScanIndexRangeInIndexOrder(Scan);
}

namespace {

// Marks a match in the bitmap by the kind the bitmap is: by its position in
// the cursor's index, or by record id.
template <class PositionOf>
void MarkMatch(TVEXRecordBitmap* Bitmap, int32_t IndexID, TVEXPageItemID RecordID,
               PositionOf&& Position) {
  if (Bitmap == nullptr) return;
  if (!Bitmap->IndexBased()) {
    Bitmap->ShowRecord(RecordID);
    return;
  }
  if (const TVEXIndexPosition* pos = Position(); pos != nullptr) Bitmap->ShowRecord(IndexID, *pos);
}

}  // namespace

namespace {

// The expressions of a condition array, moved from record to record of a
// read in place and pointed at the search's own buffer again on every way
// out (design note 9).
class TRecordPointer {
 public:
  TRecordPointer(TVEXScanSearchConditionArray& Array, const uint8_t* Buffer) : FBuffer(Buffer) {
    for (int32_t i = 0; i < Array.Count(); ++i)
      if (Array[i].Expression != nullptr) FExpressions.push_back(Array[i].Expression);
  }
  ~TRecordPointer() { MoveTo(FBuffer); }
  TRecordPointer(const TRecordPointer&) = delete;
  TRecordPointer& operator=(const TRecordPointer&) = delete;
  void MoveTo(const uint8_t* Record) {
    for (TVEXBaseExpression* e : FExpressions) e->MoveCursorBuffer(Record);
  }

 private:
  const uint8_t* FBuffer;
  std::vector<TVEXBaseExpression*> FExpressions;
};

// Design note 10: the test each condition of an array makes, where every
// one makes one, for the records of one scan.
class TRecordTests {
 public:
  explicit TRecordTests(TVEXScanSearchConditionArray& Array) {
    if (!fastpath::RecordTests.On()) return;
    for (int32_t i = 0; i < Array.Count(); ++i) {
      TVEXBaseExpression* expression = Array[i].Expression;
      if (expression == nullptr) return;
      if (expression->IsEmpty()) continue;
      std::unique_ptr<TVEXRecordTest> test = expression->MakeRecordTest();
      if (test == nullptr) return;
      FTests.push_back(std::move(test));
    }
    FMade = fastpath::RecordTests.Take();
  }
  // Whether the records are tested so.
  bool Made() const { return FMade; }
  bool Passes(const uint8_t* Record) const {
    for (const std::unique_ptr<TVEXRecordTest>& test : FTests)
      if (!test->Passes(Record)) return false;
    return true;
  }

 private:
  std::vector<std::unique_ptr<TVEXRecordTest>> FTests;
  bool FMade = false;
};

}  // namespace

int32_t TVEXTableData::ReadViewRecordsInPlace(int32_t SessionID,
                                              TVEXScanSearchConditionArray& Array,
                                              TVEXCursor& Cursor, TVEXNavigationInfo& Info,
                                              uint8_t* const* Buffers, TVEXPageItemID* RecordIDs,
                                              int32_t Count) {
  const size_t size = static_cast<size_t>(FFieldManager->FieldDefs().GetMemoryRecordBufferSize());
  TRecordPointer pointer(Array, Info.RecordBuffer);
  const TRecordTests tests(Array);
  int32_t read = 0;
  const std::function<bool(const uint8_t*)> take =
      [&](const uint8_t* Record) VEX_REQUIRES(DatabaseLockName) {
        bool matches = false;
        if (tests.Made()) {
          matches = tests.Passes(Record);
        } else {
          pointer.MoveTo(Record);
          matches = IsRecordMatchingConditions(Array, -1, Info.RecordID, Record, Cursor, -1);
        }
        if (matches) {
          std::memcpy(Buffers[read], Record, size);
          RecordIDs[read] = Info.RecordID;
          ++read;
        }
        return read < Count;
      };
  WalkInPlace(SessionID, Info, take);
  return read;
}

bool TVEXTableData::ScanAllRecordsInPlace(TVEXTableScan& Scan, TVEXNavigationInfo& Info) {
  TRecordPointer pointer(Scan.Array, Scan.RecordBuffer);
  const TRecordTests tests(Scan.Array);
  bool stop = false;
  const std::function<bool(const uint8_t*)> test =
      [&](const uint8_t* Record) VEX_REQUIRES(DatabaseLockName) {
        if (tests.Made()) {
          if (!tests.Passes(Record)) return true;
        } else {
          pointer.MoveTo(Record);
          if (!IsRecordMatchingConditions(Scan.Array, -1, Info.RecordID, Record, Scan.Cursor, -1))
            return true;
        }
        MarkMatch(Scan.Bitmap, -1, Info.RecordID, [] { return nullptr; });
        if (Scan.FillBitmap) return true;
        Scan.FoundRecordID = Info.RecordID;
        stop = true;
        return false;
      };
  WalkInPlace(Scan.SessionID, Info, test);
  return stop;
}

bool TVEXTableData::WalkInPlace(int32_t SessionID, TVEXNavigationInfo& Info,
                                const std::function<bool(const uint8_t*)>& Visit) {
  Info.RecordBuffer = nullptr;
  FRecordManager->GetRecordBuffer(SessionID, Info);
  if (Info.GetRecordResult != grrOK) return false;
  if (!FRecordManager->ReadInPlace(SessionID, Info, Visit))
    throw EVEXException(10383, "The record store cannot be read in place");
  return true;
}

bool TVEXTableData::ScanAllRecords(TVEXTableScan& Scan) {
  TVEXCursor& cursor = Scan.Cursor;
  if (HasDenseBitmapPositions() && Scan.Bitmap != nullptr && Scan.FillBitmap &&
      Scan.Array.Count() == 0 && !cursor.FilterRecord && cursor.IndexID() == -1) {
    // Every position of such a table holds a record of the view. The bitmap
    // was cleared when the search began, so it takes the table's size first.
    Scan.Bitmap->SetSize(GetBitmapRecordCount(Scan.SessionID));
    Scan.Bitmap->SetAllBits();
    return false;
  }

  TVEXIndexPositionCache cache;
  TVEXNavigationInfo info;
  info.IndexID = cursor.IndexID();
  info.RecordBuffer = Scan.RecordBuffer;
  info.GetRecordMode = Scan.GoForward ? grmNext : grmPrior;
  if (Scan.Restart) {
    info.RecordID = {-1, 0};
    info.FirstPosition = Scan.GoForward;
    info.LastPosition = !Scan.GoForward;
  } else {
    info.RecordID = cursor.CurrentRecordID;
    info.FirstPosition = cursor.FirstPosition;
    info.LastPosition = cursor.LastPosition;
    // The walk leaves from the row the cursor read at its place, when the
    // index meets another row there (design note 6 of VEXTableNavigation.cpp).
    if (info.IndexID != -1 && cursor.IndexPositionCache.StoodRecord(info.RecordID) != nullptr)
      cache.PutStoodBack(cursor.IndexPositionCache.Stood());
  }
  TVEXIndex* index = info.IndexID != -1 ? FIndexManager->OpenIndex(info.IndexID) : nullptr;
  std::unique_ptr<TVEXIndexPosition> position;
  const int32_t tableState = FRecordManager->TableState();
  // True when the record read is the one the scan looks for.
  auto found = [&]() VEX_REQUIRES(DatabaseLockName) {
    if (!IsRecordMatchingConditions(Scan.Array, -1, info.RecordID, Scan.RecordBuffer, cursor, -1))
      return false;
    MarkMatch(Scan.Bitmap, info.IndexID, info.RecordID, [&]() -> const TVEXIndexPosition* {
      if (index == nullptr) return nullptr;
      if (position == nullptr) position = index->CreateIndexPosition();
      return index->GetIndexPosition(Scan.SessionID, info.RecordID, Scan.RecordBuffer, *position)
                 ? position.get()
                 : nullptr;
    });
    if (Scan.FillBitmap) return false;
    Scan.FoundRecordID = info.RecordID;
    return true;
  };
  // In physical order the rest of a record page is read under one hold of
  // the page; the records and their order are those of stepping one by one.
  // Not with a dataset filter: it is the application's code, which may
  // change the table while the page is held.
  const bool byPage = index == nullptr && !cursor.FilterRecord;
  // Design note 9.
  if (byPage && FRecordManager->ReadsInPlace() && fastpath::ConditionsInPlace.Take())
    return ScanAllRecordsInPlace(Scan, info);
  bool stop = false;
  const std::function<bool()> onPage = [&]() VEX_REQUIRES(DatabaseLockName) {
    stop = found();
    return !stop;
  };
  for (;;) {
    if (index != nullptr)
      FIndexManager->GetRecordBuffer(Scan.SessionID, info, &cache, tableState);
    else
      FRecordManager->GetRecordBuffer(Scan.SessionID, info);
    if (info.GetRecordResult != grrOK) return false;
    if (found()) return true;
    if (!byPage) continue;
    FRecordManager->ReadOnSamePage(Scan.SessionID, info, onPage);
    if (stop) return true;
  }
}

bool TVEXTableData::ScanIndexRange(TVEXTableScan& Scan) {
  TVEXCursor& cursor = Scan.Cursor;
  TVEXIndex* index = FIndexManager->OpenIndex(Scan.Start()->IndexID);
  TVEXPageItemID recordID = cursor.CurrentRecordID;
  if (!Scan.Restart) {
    const bool read = ReadRecord(*FRecordManager, Scan.SessionID, recordID, Scan.RecordBuffer);
    // Design note 6 of VEXTableNavigation.cpp: a place that holds no row
    // now, or a row of another key, is left from the key the cursor read.
    const TVEXIndexPositionCache& noted = cursor.IndexPositionCache;
    const uint8_t* stood = noted.StoodRecord(recordID);
    if (stood != nullptr &&
        (!read || (!noted.StoodAtState(FRecordManager->TableState()) &&
                   index->CompareRecordBuffersByIndex(stood, Scan.RecordBuffer,
                                                      index->IndexDef()->ColumnCount()) != 0)))
      std::memcpy(
          Scan.RecordBuffer, stood,
          std::min(noted.StoodSize(), static_cast<size_t>(FRecordManager->RecordBufferSize())));
    else if (!read)
      return false;
  }
  const bool testNeeded = IsRecordTestNeeded(Scan.Array, Scan.ScanConditionNo, cursor.FilterRecord,
                                             Scan.ScanEndConditionNo);
  const bool markByPosition = Scan.Bitmap != nullptr && Scan.Bitmap->IndexBased();
  std::unique_ptr<TVEXIndexSearchInfo> searchInfo = index->CreateSearchInfo();
  std::unique_ptr<TVEXIndexPosition> position;
  bool restart = Scan.Restart;
  while (index->FindRecord(Scan.SessionID, restart, Scan.GoForward, Scan.Start(), Scan.End(),
                           Scan.RecordBuffer, recordID, *searchInfo)) {
    restart = false;
    const bool read = (testNeeded || markByPosition) &&
                      ReadRecord(*FRecordManager, Scan.SessionID, recordID, Scan.RecordBuffer);
    if (testNeeded &&
        !(read && IsRecordMatchingConditions(Scan.Array, Scan.ScanConditionNo, recordID,
                                             Scan.RecordBuffer, cursor, Scan.ScanEndConditionNo)))
      continue;
    MarkMatch(
        Scan.Bitmap, index->IndexDef()->ObjectID, recordID, [&]() -> const TVEXIndexPosition* {
          if (!read) return nullptr;
          if (position == nullptr) position = index->CreateIndexPosition();
          return index->GetIndexPosition(Scan.SessionID, recordID, Scan.RecordBuffer, *position)
                     ? position.get()
                     : nullptr;
        });
    if (!Scan.FillBitmap) {
      Scan.FoundRecordID = recordID;
      return true;
    }
  }
  return false;
}

bool TVEXTableData::ScanIndexRangeInPhysicalOrder(TVEXTableScan& Scan) {
  TVEXCursor& cursor = Scan.Cursor;
  const TVEXScanSearchCondition& start = *Scan.Start();
  TVEXIndex* index = FIndexManager->OpenIndex(start.IndexID);
  const TVEXIndexDef* def = index->IndexDef();
  // Equal keys of a one-column index lie in record-id order.
  const bool equalKeys = start.Condition == scEqual && def != nullptr && def->ColumnCount() == 1;
  bool fromCurrent = !Scan.Restart && equalKeys;
  // The first match of equal keys is the one nearest in record-id order, so
  // the walk may stop there. Not when the key is a unique index's and the
  // cursor's bitmap is being built from the start: the range is then one
  // entry, walking it to its end costs one step more, and the bitmap is left
  // complete, so the next move (a fill's read after the only row) is answered
  // from it instead of by a second descent. The full walk finds the same
  // first record whatever the index holds; uniqueness only makes it cheap.
  const bool wholeUniqueRange = Scan.Restart && Scan.Bitmap != nullptr && equalKeys &&
                                (def->Unique || def->Primary) && !def->Temporary;
  const bool shortcut = equalKeys && !start.PartialCompare && !Scan.FillBitmap &&
                        (Scan.Restart || Scan.GoForward) && !wholeUniqueRange;
  if (Scan.Bitmap != nullptr && Scan.Restart) InitRecordBitmap(*Scan.Bitmap, -1);

  const TVEXPageItemID current = cursor.CurrentRecordID;
  TVEXPageItemID recordID = current;
  // A current record that is gone gives no place in the index to go on
  // from: the whole range is walked then, and record ids decide.
  if (fromCurrent && !ReadRecord(*FRecordManager, Scan.SessionID, recordID, Scan.RecordBuffer))
    fromCurrent = false;
  const bool testNeeded = IsRecordTestNeeded(Scan.Array, Scan.ScanConditionNo, cursor.FilterRecord,
                                             Scan.ScanEndConditionNo);
  std::unique_ptr<TVEXIndexSearchInfo> searchInfo = index->CreateSearchInfo();
  bool restart = !fromCurrent;
  bool haveBest = false;
  bool tookShortcut = false;
  TVEXPageItemID best{-1, 0};
  // One entry of the range; false ends the walk.
  const auto visit = [&](TVEXPageItemID RecordID) VEX_REQUIRES(DatabaseLockName) {
    if (testNeeded &&
        !(ReadRecord(*FRecordManager, Scan.SessionID, RecordID, Scan.RecordBuffer) &&
          IsRecordMatchingConditions(Scan.Array, Scan.ScanConditionNo, RecordID, Scan.RecordBuffer,
                                     cursor, Scan.ScanEndConditionNo)))
      return true;
    if (Scan.Bitmap != nullptr) Scan.Bitmap->ShowRecord(RecordID);
    if (!Scan.Restart) {
      const int32_t c = FRecordManager->CompareRecordID(RecordID, current);
      if (Scan.GoForward ? c <= 0 : c >= 0) return true;
    }
    if (shortcut) {
      best = RecordID;
      haveBest = tookShortcut = true;
      return false;
    }
    const int32_t c = haveBest ? FRecordManager->CompareRecordID(RecordID, best) : 0;
    if (!haveBest || (Scan.GoForward ? c < 0 : c > 0)) {
      best = RecordID;
      haveBest = true;
    }
    return true;
  };
  // Where no record is tested, none is compared with the current one and no
  // shortcut ends the walk, an entry only shows in the bitmap and may be the
  // best: a leaf's run shows all at once, then keeps its best one, as the
  // entries one by one would.
  const bool plain = Scan.Restart && !testNeeded && !shortcut;
  const auto visitRun = [&](const TVEXPageItemID* RecordIDs,
                            int32_t Count) VEX_REQUIRES(DatabaseLockName) {
    if (!plain) {
      for (int32_t i = 0; i < Count; ++i)
        if (!visit(RecordIDs[i])) return false;
      return true;
    }
    if (Scan.Bitmap != nullptr) Scan.Bitmap->ShowRecords(RecordIDs, Count);
    for (int32_t i = 0; i < Count; ++i) {
      const TVEXPageItemID id = RecordIDs[i];
      const int32_t c = haveBest ? FRecordManager->CompareRecordID(id, best) : 0;
      if (!haveBest || (Scan.GoForward ? c < 0 : c > 0)) {
        best = id;
        haveBest = true;
      }
    }
    return true;
  };
  if (restart) {
    // The whole range from its first entry: the index walks it leaf by leaf.
    index->VisitRangeRuns(Scan.SessionID, Scan.GoForward, Scan.Start(), Scan.End(),
                          Scan.RecordBuffer, visitRun);
  } else {
    while (index->FindRecord(Scan.SessionID, restart, Scan.GoForward, Scan.Start(), Scan.End(),
                             Scan.RecordBuffer, recordID, *searchInfo)) {
      if (!visit(recordID)) break;
    }
  }
  if (Scan.Bitmap != nullptr && Scan.Restart && !Scan.FillBitmap && !tookShortcut)
    Scan.Bitmap->SetActive(true);
  if (Scan.FillBitmap || !haveBest) return false;
  Scan.FoundRecordID = best;
  return true;
}

bool TVEXTableData::ScanIndexRangeInIndexOrder(TVEXTableScan& Scan) {
  TVEXCursor& cursor = Scan.Cursor;
  const int32_t orderID = cursor.IndexID();
  TVEXIndex* rangeIndex = FIndexManager->OpenIndex(Scan.Start()->IndexID);
  TVEXIndex* orderIndex = FIndexManager->OpenIndex(orderID);
  const auto raise = [&](int32_t Code, TVEXPageItemID RecordID) {
    throw EVEXException(Code, "Cannot find record position in index %d, RecordID = %d %d", orderID,
                        RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo));
  };

  std::unique_ptr<TVEXIndexPosition> current = orderIndex->CreateIndexPosition();
  // Whether the walk leaves from current (else from its start).
  bool fromCurrent = !Scan.Restart;
  const TVEXIndexPositionCache& noted = cursor.IndexPositionCache;
  if (fromCurrent && noted.StoodRecord(cursor.CurrentRecordID) != nullptr &&
      StoodRowLeft(Scan.SessionID, orderID, noted, cursor.CurrentRecordID, Scan.GoForward,
                   Scan.RecordBuffer, current)) {
    // The row the cursor stood on is gone (or its place holds another row):
    // the walk goes on from where its key stood.
    fromCurrent = current != nullptr;
  } else if (fromCurrent) {
    const TVEXPageItemID id = cursor.CurrentRecordID;
    TVEXPageItemID readID = id;
    if (!ReadRecord(*FRecordManager, Scan.SessionID, id, Scan.RecordBuffer, &readID))
      raise(10387, id);
    if (!SameRecord(readID, id)) raise(10415, id);
    if (!orderIndex->GetIndexPosition(Scan.SessionID, id, Scan.RecordBuffer, *current))
      raise(10386, id);
    TVEXPageItemID atPosition{-1, 0};
    orderIndex->GetRecordIDByIndexPosition(Scan.SessionID, *current, atPosition);
    if (!SameRecord(atPosition, id)) raise(10414, id);
  }
  if (Scan.Bitmap != nullptr && Scan.Restart) InitRecordBitmap(*Scan.Bitmap, orderID);

  std::unique_ptr<TVEXIndexSearchInfo> searchInfo = rangeIndex->CreateSearchInfo();
  std::unique_ptr<TVEXIndexPosition> position = orderIndex->CreateIndexPosition();
  std::unique_ptr<TVEXIndexPosition> best;
  TVEXPageItemID bestID{-1, 0};
  TVEXPageItemID recordID = cursor.CurrentRecordID;
  bool restart = true;
  while (rangeIndex->FindRecord(Scan.SessionID, restart, Scan.GoForward, Scan.Start(), Scan.End(),
                                Scan.RecordBuffer, recordID, *searchInfo)) {
    restart = false;
    if (!ReadRecord(*FRecordManager, Scan.SessionID, recordID, Scan.RecordBuffer) ||
        !IsRecordMatchingConditions(Scan.Array, Scan.ScanConditionNo, recordID, Scan.RecordBuffer,
                                    cursor, Scan.ScanEndConditionNo))
      continue;
    if (!orderIndex->GetIndexPosition(Scan.SessionID, recordID, Scan.RecordBuffer, *position))
      raise(10432, recordID);
    if (Scan.Bitmap != nullptr) Scan.Bitmap->ShowRecord(orderID, *position);
    if (fromCurrent) {
      const int32_t c = orderIndex->CompareRecordPositionsInIndex(*position, *current);
      if (Scan.GoForward ? c <= 0 : c >= 0) continue;
    }
    const int32_t c =
        best != nullptr ? orderIndex->CompareRecordPositionsInIndex(*position, *best) : 0;
    if (best == nullptr || (Scan.GoForward ? c < 0 : c > 0)) {
      if (best == nullptr) best = orderIndex->CreateIndexPosition();
      std::swap(best, position);
      bestID = recordID;
    }
  }
  if (Scan.Bitmap != nullptr && Scan.Restart && !Scan.FillBitmap) Scan.Bitmap->SetActive(true);
  if (Scan.FillBitmap || best == nullptr) return false;
  Scan.FoundRecordID = bestID;
  return true;
}

// --- the bitmap and the view test -----------------------------------------------------

bool TVEXTableData::FindRecordInBitmap(int32_t SessionID, bool Restart, int32_t IndexID,
                                       TVEXRecordBitmap& Bitmap, TVEXPageItemID& FoundRecordID,
                                       TVEXPageItemID CurrentRecordID, bool GoForward,
                                       const TVEXIndexPositionCache* Stood) {
  if (!Bitmap.IndexBased())
    return Bitmap.FindRecord(Restart, GoForward, CurrentRecordID, FoundRecordID);
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  std::unique_ptr<TVEXIndexPosition> current = index->CreateIndexPosition();
  const bool stood = Stood != nullptr && Stood->StoodRecord(CurrentRecordID) != nullptr;
  if (!Restart && stood && !Stood->StoodAtState(FRecordManager->TableState())) {
    // The place may hold no row or another row now: the walk leaves from
    // the key the cursor read there (from the start when none is behind it).
    TVEXMemBlock read = TVEXMemBlock::AllocMem(std::max(FRecordManager->RecordBufferSize(), 1));
    if (StoodRowLeft(SessionID, IndexID, *Stood, CurrentRecordID, GoForward, read.As<uint8_t>(),
                     current)) {
      if (current == nullptr) Restart = true;
    } else if (!GetIndexPositionOfRecord(SessionID, IndexID, *current, CurrentRecordID)) {
      return false;
    }
  } else if (!Restart && !GetIndexPositionOfRecord(SessionID, IndexID, *current, CurrentRecordID)) {
    return false;
  }
  std::unique_ptr<TVEXIndexPosition> found = index->CreateIndexPosition();
  if (!Bitmap.FindRecord(Restart, GoForward, *current, *found, IndexID)) return false;
  GetRecordIDByIndexPos(SessionID, IndexID, FoundRecordID, *found);
  return true;
}

bool TVEXTableData::StoodRowLeft(int32_t SessionID, int32_t IndexID,
                                 const TVEXIndexPositionCache& Stood,
                                 TVEXPageItemID CurrentRecordID, bool GoForward, uint8_t* Buffer,
                                 std::unique_ptr<TVEXIndexPosition>& Behind) {
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  const uint8_t* stood = Stood.StoodRecord(CurrentRecordID);
  const bool read = ReadRecord(*FRecordManager, SessionID, CurrentRecordID, Buffer);
  if (read &&
      (Stood.StoodAtState(FRecordManager->TableState()) ||
       index->CompareRecordBuffersByIndex(stood, Buffer, index->IndexDef()->ColumnCount()) == 0))
    return false;
  // The entry just behind the key the cursor read there, in the index's
  // (key, record id) order.
  TVEXMemBlock key = TVEXMemBlock::AllocMem(std::max(FRecordManager->RecordBufferSize(), 1));
  std::memcpy(key.Get(), stood,
              std::min(Stood.StoodSize(), static_cast<size_t>(FRecordManager->RecordBufferSize())));
  TVEXNavigationInfo behind;
  behind.GetRecordMode = GoForward ? grmPrior : grmNext;
  behind.IndexID = IndexID;
  behind.RecordID = CurrentRecordID;
  behind.RecordBuffer = key.As<uint8_t>();
  behind.FirstPosition = false;
  behind.LastPosition = false;
  TVEXIndexPositionCache found;
  index->GetClosestRecordBuffer(SessionID, behind, &found, FRecordManager->TableState());
  Behind.reset();
  if (behind.GetRecordResult == grrOK && found.Position != nullptr)
    Behind = std::move(found.Position);
  return true;
}

bool TVEXTableData::GetIndexPositionOfRecord(int32_t SessionID, int32_t IndexID,
                                             TVEXIndexPosition& IndexPos, TVEXPageItemID RecordID) {
  TVEXMemBlock buffer = TVEXMemBlock::AllocMem(std::max(FRecordManager->RecordBufferSize(), 1));
  if (!ReadRecord(*FRecordManager, SessionID, RecordID, buffer.As<uint8_t>())) return false;
  return FIndexManager->OpenIndex(IndexID)->GetIndexPosition(SessionID, RecordID,
                                                             buffer.As<uint8_t>(), IndexPos);
}

void TVEXTableData::GetRecordIDByIndexPos(int32_t SessionID, int32_t IndexID,
                                          TVEXPageItemID& RecordID,
                                          const TVEXIndexPosition& IndexPos) {
  FIndexManager->OpenIndex(IndexID)->GetRecordIDByIndexPosition(SessionID, IndexPos, RecordID);
}

bool TVEXTableData::IsRecordInRange(TVEXCursor& Cursor) {
  if (!Cursor.IsRangeApplied()) return true;
  TVEXIndex* index = FIndexManager->OpenIndex(Cursor.IndexID());
  const uint8_t* record = Cursor.CurrentRecordBuffer();
  if (Cursor.RangeStartBuffer != nullptr) {
    const int32_t c = index->CompareRecordBuffersByIndex(record, Cursor.RangeStartBuffer,
                                                         Cursor.RangeStartKeyFieldCount);
    if (!ScanConditionHolds(Cursor.RangeStartExclusive ? scGreater : scGreaterEqual, c))
      return false;
  }
  if (Cursor.RangeEndBuffer != nullptr) {
    const int32_t c = index->CompareRecordBuffersByIndex(record, Cursor.RangeEndBuffer,
                                                         Cursor.RangeEndKeyFieldCount);
    if (!ScanConditionHolds(Cursor.RangeEndExclusive ? scLower : scLowerEqual, c)) return false;
  }
  return true;
}

bool TVEXTableData::IsRecordInView(TVEXCursor& Cursor) {
  if (!IsRecordInRange(Cursor)) return false;
  for (TVEXBaseExpression* filter : {Cursor.FilterExpression, Cursor.SQLFilterExpression}) {
    // An expression with nothing left in it restricts nothing.
    if (filter == nullptr || filter->IsEmpty()) continue;
    filter->AssignCursorBuffer(Cursor.CurrentRecordBuffer(), false);
    if (!filter->GetResult()) return false;
  }
  if (Cursor.FilterRecord) return Cursor.FilterRecord(Cursor.CurrentRecordBuffer(), Cursor.Dataset);
  return true;
}

void TVEXTableData::RefreshRecordBitmap(TVEXCursor& Cursor) {
  const TVEXRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  const bool active = bitmap != nullptr && bitmap->Active();
  if ((active && bitmap->Outdated()) || (!active && Cursor.IsViewRestricted()))
    BuildRecordBitmap(Cursor);
}

void TVEXTableData::BuildRecordBitmap(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  if (Cursor.RecordBitmap == nullptr)
    Cursor.RecordBitmap = std::make_unique<TVEXRecordBitmap>(this);
  TVEXRecordBitmap& bitmap = *Cursor.RecordBitmap;
  bitmap.Clear();
  bitmap.SetSize(GetBitmapRecordCount(Cursor.GetSessionID()));
  if (FRecordManager->RecordCount() <= 0) return;

  TVEXMemBlock position = Cursor.SavePosition();
  uint8_t* recordBuffer = Cursor.CurrentRecordBuffer();
  ScopeExit restore([&]() noexcept {
    Cursor.SetCurrentRecordBuffer(recordBuffer);
    Cursor.RestorePosition(position);
  });
  Cursor.SetCurrentRecordBuffer(nullptr);
  Cursor.FirstPosition = true;
  Cursor.LastPosition = false;
  TVEXPageItemID found{-1, 0};
  FindRecordInView(Cursor, nullptr, nullptr, true, true, found, &bitmap, true);
}

}  // namespace vex
