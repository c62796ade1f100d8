// What an index search is given and what it leaves behind: the comparison
// operators of a scan, a scan condition on the leading columns of an index,
// the cache of a cursor's last index position, and the part of a cursor's
// view bitmap that an index walks.
//
//
// Threads: each object belongs to one cursor or one search and is used under
// the lock of the database the table belongs to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "storage/VEXIndexManager.h"
#include "storage/VEXPage.h"
#include "storage/VEXSeams.h"
#include "storage/search/VEXRecordBitmap.h"

namespace vex {

// How a record's key compares to a condition's key (scLower: key < value).
enum TVEXSearchCondition : uint8_t {
  scNone,
  scEqual,
  scLower,
  scGreater,
  scLowerEqual,
  scGreaterEqual
};

// Whether a key that orders as C against a condition's key (below 0: before
// it, 0: equal, above 0: after, in the index's order) meets Condition: the
// one answer for a scan condition tested on a record and for the bounds of
// a cursor's range. scNone meets nothing.
constexpr bool ScanConditionHolds(TVEXSearchCondition Condition, int32_t C) {
  switch (Condition) {
    case scEqual:
      return C == 0;
    case scLower:
      return C < 0;
    case scGreater:
      return C > 0;
    case scLowerEqual:
      return C <= 0;
    case scGreaterEqual:
      return C >= 0;
    default:
      return false;
  }
}

// The first KeyFieldCount columns of index IndexID compare to the key values
// held in KeyRecordBuffer (a memory record of the table) as Condition says;
// or, with an Expression, a filter tested per record (Condition scNone).
//
// The key buffer is the caller's unless Assign or SetOwnKeyRecordBuffer gave
// the condition a copy of its own (design note 1 of the array below).
class TVEXScanSearchCondition {
 public:
  TVEXSearchCondition Condition = scNone;
  uint8_t* KeyRecordBuffer = nullptr;
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  // Text columns compare as prefixes of the key values.
  bool PartialCompare = false;
  // A filter or search expression; not owned.
  TVEXBaseExpression* Expression = nullptr;
  // Derived from the expressions' nodes: ParentExpressionNodes[i] belongs to
  // ParentExpressions[i]; the nodes are handed back to them after a scan.
  bool CreatedFromExpression = false;
  std::vector<TVEXBaseExpression*> ParentExpressions{};
  std::vector<TVEXExprNode*> ParentExpressionNodes{};
  // A bound running towards the column's null keys, whose nodes reject them:
  // the range alone would admit them, so the nodes hold only beside a chosen
  // other end that keeps the nulls out (TVEXExpression::RemoveExtractedNodes).
  bool OpenTowardsNulls = false;

  // Frees the key buffer when it is the condition's own; forgets it otherwise.
  void ClearKeyRecordBuffer();
  // KeyRecordBuffer becomes a copy of Size bytes of Buffer, owned here.
  void SetOwnKeyRecordBuffer(const uint8_t* Buffer, int32_t Size);
  // Copies every member; the key buffer is always copied into one of its own,
  // the parent lists share their expressions and nodes.
  void Assign(const TVEXScanSearchCondition& Source);

  // The storage behind KeyRecordBuffer when the key is the condition's own
  // (public only so that conditions stay brace-initialisable).
  std::unique_ptr<uint8_t[]> FOwnKeyRecordBuffer{};
};

// The conditions of one search (the array owns them).
//
// Design notes
//   1. AddCondition stores copies with key buffers of their own, so the
//      caller's conditions over the cursor's key, range and DISTINCT buffers
//      may go right after.
//   2. Chosen condition numbers are -1 for none; a number outside 0..255 is
//      never treated as chosen (the expression object keeps them as a set).
//   3. Every node taken out by ExtractChosenConditionsFromExpressions goes back
//      through ReturnExtractedConditionsToExpressions; the search calls it on
//      every way out.
//   4. A condition the caller gives up (an rvalue) whose key buffer is its
//      own goes into the array with that buffer instead of a copy of it: the
//      index conditions an expression derives are made over a new buffer
//      each, which the copy of note 1 allocated, filled and freed once more
//      per condition (a fifth of deriving them). The stored condition is
//      the one a copy would make, its own buffer of the same bytes; a
//      condition over someone else's buffer is copied as before.
//   5. OptimizeScanConditions made a copy of every index condition it kept
//      (a condition, its key buffer and its node lists: four blocks each)
//      and then freed the array's own, some fifty blocks a booking of the
//      plug-in's retrieval. A kept condition now stays the array's own item
//      until a merge changes it (then it is copied, as before, and changed);
//      the new array takes the unchanged items that own their key buffer as
//      they are, which is what their copies would be, and copies the rest.
//      Nothing of the old array changes before the end, so a contradiction
//      still leaves it as it was. The twin test in VEXScanConditionsTest
//      merges random conditions both ways (fastpath::KeptConditionsMoved).
class TVEXScanSearchConditionArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  TVEXScanSearchCondition& operator[](int32_t ItemNo) { return *Items[ItemNo]; }

  void AddExpression(TVEXBaseExpression* Expression);
  // 10388 "Invalid scan condition - indexID = %d, count = %d" for a condition
  // with neither an expression nor an index.
  void AddCondition(const TVEXScanSearchCondition& ScanSearchCondition);
  // The same for a condition given up, taking its own key buffer (design
  // note 4).
  void AddCondition(TVEXScanSearchCondition&& ScanSearchCondition);
  // 10413 "Invalid item number - ItemNo = %d, ItemCount = %d" outside the
  // array; 10414 "Nil pointer occured" for an empty slot.
  void Delete(int32_t ItemNo);

  // Lets every expression entry add the index conditions it can derive, then
  // extends every index condition column by column while some expression can.
  void CreateIndexScanConditionsFromExpressions(const TVEXIndexDefs& IndexDefs, int32_t SessionID);
  // Deletes the derived conditions that were not chosen, keeping both
  // numbers on the same conditions.
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& ScanConditionNo,
                                                    int32_t& ScanEndConditionNo);
  void ExtractChosenConditionsFromExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);
  void ReturnExtractedConditionsToExpressions(int32_t ScanConditionNo, int32_t ScanEndConditionNo);

  // Compares two key buffers by index IndexID's first FieldCount columns
  // (negative: the first sorts first).
  using TVEXKeyCompare = std::function<int32_t(int32_t IndexID, const uint8_t* Key1,
                                               const uint8_t* Key2, int32_t FieldCount)>;
  // Merges the index conditions of each index (MergeOutcome) until no two
  // kept ones merge, keeps the last of equal ones, puts the expression
  // entries after them in their order. False, with the array unchanged,
  // when two conditions exclude each other and the search finds nothing.
  bool OptimizeScanConditions(const TVEXKeyCompare& Compare);
  // OptimizeScanConditions takes the unchanged conditions it keeps as they
  // are (design note 5) while fastpath::KeptConditionsMoved is on.

  std::vector<std::unique_ptr<TVEXScanSearchCondition>> Items;

 private:
  void ExtendMultiFieldIndexCondition(int32_t ItemNo, const TVEXIndexDef& IndexDef,
                                      const std::vector<TVEXBaseExpression*>& ExpressionList);
  // Replaces the equality condition ItemNo by the two ends of the range that
  // the expressions put on the next index column, when they put one (design
  // note at the definition); the number of conditions added.
  int32_t BoundRangeAfterEqualPrefix(int32_t ItemNo, const TVEXIndexDef& IndexDef,
                                     const std::vector<TVEXBaseExpression*>& ExpressionList);
};

// What merging two conditions A and B on the same index gives, by the
// index's comparison c of A's key with B's key over the shorter key
// (negative: A's key sorts first) and their key field counts.
enum TVEXMergeOutcome : uint8_t {
  moEmpty,     // they exclude each other: the search finds nothing
  moKeepBoth,  // no merge
  moA,         // A alone decides
  moB,         // B alone decides
  moFewer,     // the one with fewer key fields (A when equal)
  moMore,      // the one with more key fields (A when equal)
  moAEqual     // A with its condition turned into scEqual (x <= k and x >= k)
};
TVEXMergeOutcome MergeOutcome(TVEXSearchCondition A, TVEXSearchCondition B, int32_t c, int32_t nA,
                              int32_t nB);
// False only for an equality with fewer key fields than a strict bound.
bool CanMergeScanConditions(const TVEXScanSearchCondition& A, const TVEXScanSearchCondition& B);

// Where in an index a cursor last stood: the index fills it after each step
// and trusts it only for the same index, record and table state.
//
// It also keeps the record the cursor stands on as the cursor last read it
// (its memory record, its place and the table state of that read). A place
// names a row only while the row lives: once it is deleted, the place may be
// given to a new row. So a cursor that finds the table changed since it read
// its record finds its place again from that record's key, not from what now
// stands at the place (design note 6 of VEXTableNavigation.cpp).
class TVEXIndexPositionCache {
 public:
  // Made by the index (CreateIndexPosition) on first use.
  std::unique_ptr<TVEXIndexPosition> Position;
  int32_t IndexID = -1;
  TVEXPageItemID RecordID{-1, 0};
  int32_t TableState = -1;

  // The noted record, as a whole: what a caller that reads elsewhere in
  // passing saves and puts back.
  struct TStood {
    std::vector<uint8_t> Record;
    TVEXPageItemID RecordID{-1, 0};
    int32_t TableState = -1;
    bool Noted = false;
  };

  // Notes Size bytes of Record as the record at StoodID, read at
  // StoodTableState (-1: unknown, never taken for the table's state).
  void NoteStood(TVEXPageItemID StoodID, const uint8_t* Record, size_t Size,
                 int32_t StoodTableState) {
    if (Record == nullptr || Size == 0) {
      ForgetStood();
      return;
    }
    FStood.Record.assign(Record, Record + Size);
    FStood.RecordID = StoodID;
    FStood.TableState = StoodTableState;
    FStood.Noted = true;
  }
  // The record noted for StoodID; nullptr when none is.
  const uint8_t* StoodRecord(TVEXPageItemID StoodID) const {
    return FStood.Noted && FStood.RecordID.PageNo == StoodID.PageNo &&
                   FStood.RecordID.PageItemNo == StoodID.PageItemNo
               ? FStood.Record.data()
               : nullptr;
  }
  size_t StoodSize() const { return FStood.Record.size(); }
  // Whether the noted record was read at StateNow: nothing changed since.
  bool StoodAtState(int32_t StateNow) const {
    return FStood.Noted && FStood.TableState != -1 && FStood.TableState == StateNow;
  }
  void ForgetStood() noexcept { FStood.Noted = false; }
  const TStood& Stood() const { return FStood; }
  void PutStoodBack(TStood Saved) noexcept { FStood = std::move(Saved); }

 private:
  TStood FStood;
};

}  // namespace vex
