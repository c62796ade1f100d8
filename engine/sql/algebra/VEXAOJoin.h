// The join operator: two inputs joined as a cross join (nested loop over both)
// or, with join columns, as an inner, left, right or full outer join over
// inputs that are both read in ascending order of their join columns.
//
// A joined row is the current row of each input; for an outer join one side
// may be absent (FLeftAONull / FRightAONull), and every column passed through
// from it reads as null. Like every operator with inputs the join
// materialises; its internal iteration produces the joined rows for the fill
// (or, for a join read as it goes, for the join above: design note 6).
//
// Design notes
//   1. Inner, left and right joins: the driving input (the left one, the right
//      one for a right join) is read row by row; for each row the other input
//      is scanned from a bookmark: the last scanned row found below an
//      earlier driving key (driving keys ascend, so no later driving row
//      matches it), else the first row. The scan for a row ends at the first
//      scanned key above it. A null key never has a partner.
//   2. Full outer join: a merge of the two ordered inputs. Rows whose key is
//      below the other side's (null keys lowest) are produced alone. A run of
//      equal keys is joined pairwise: every left row of the run meets every
//      right row of the run (rewound to the run's first row by bookmark);
//      a left row that met no partner under the join condition is produced
//      alone, and after the run every right row of the run that met none is
//      produced alone. No input is ever moved back past a row it produced.
//   3. Without join columns every pair of rows is a candidate and only the
//      join condition (if any) decides.
//   4. The join condition is evaluated per candidate pair with both sides
//      present.
//   5. Index look-up (inner, left and right joins), in place of the ordered
//      scan of note 1. Where the input that would be scanned is a base table
//      with an index whose first columns are join columns that compare as
//      the join's = compares (the same value type on both sides, no column
//      that ignores case), neither input is ordered or counted: the driving
//      input is read in the order it has (a base table in storage order),
//      and each driving row looks its key up in that index and walks the
//      run of equal keys (VEXAODataset.h). A record found must still be in
//      the table's view (its filter) and meet every join column and the join
//      condition as in note 1, a null key finds nothing, and a driving row
//      without partner stands alone as there. So the rows are exactly those
//      of note 1; only their order differs (the driving input's order, then
//      the index's), and a join's rows have no order of their own: ORDER BY
//      sorts the join's result table afterwards, and a join above orders
//      its input itself. An inner join whose inputs both qualify looks up
//      in the one with more records. Where no look-up can be made (the
//      index is gone by the time the join runs, or a driving text is longer
//      than the column), every record of that table is a candidate. Where
//      the index's key is every join column and they are all integers, a
//      record the index found for the key has those very values, and they
//      are not compared again.
//   6. A join that looks partners up (note 5) reads its driving input row by
//      row and nothing else of it: when that input is itself such a join,
//      with nothing of its own to apply to its rows (no filter, DISTINCT,
//      ordering, TOP range or computed column), it is not stored in a
//      result table first but read as it produces its rows. Those rows and
//      their order are the ones the stored table would give back (a result
//      table without index is read in the order its rows were posted), and
//      every column reads the value the stored table would hold (a column
//      passed through is copied from the same base table field, one of an
//      absent side reads as null), so the join's rows are the same.
//   7. A base table that drives a look-up (note 5) and is read to its end
//      is walked in batches of records, each batch read in one scan of the
//      table that reads and tests each record once (VEXAOTableDataset.h,
//      design note 7), instead of searching the table from the record
//      before at every step (planning the search each time). Where its view
//      cannot be walked so (the search would take an index range), the view
//      is counted first: for a filtered view that is one pass over the
//      table that marks the records in view, after which every step to the
//      next record finds the next mark. The records and their order
//      (storage order) are the same either way. Not when the join may stop
//      early (a TOP range here or in a join reading this one as it comes),
//      where the walk may end long before the table does.
//   8. A join at the root of its statement stores in its result table only
//      the columns its select list shows, not every visible link: the join
//      columns and those a condition named were made visible on the way
//      down (so that they reach the rows) but are not shown, and storing
//      them was a third of a three-table join's fill. The statement reads
//      the root's rows through its shown columns alone, by name, each a
//      stored column with the value the wider table held, so the rows are
//      the same. Not where anything reads the result table's other
//      columns: an ordering (its index may name a column not shown),
//      DISTINCT (its index), or a result written into a named table. The
//      links left out read nothing once the result is made (10309), as a
//      hidden link does.
//   9. A driving base table walked as note 7 says, whose partners a unique
//      index finds (one record per key), is read in batches, and before the
//      first row of a batch is produced the keys of all its rows are handed
//      to the probed table at once (ProbeBatch; design note 12 of
//      VEXAOTableDataset.h), which looks them up in ascending key order
//      while the descents share their pages, and then reads the records
//      found in the order they lie on the pages (design note 14 of
//      VEXAOTableDataset.h). Each row then shows the record found for it,
//      in the order the rows come, so the rows and their order are those of
//      note 5. A row whose key the batch did not look up (a null key, a
//      text longer than the column) is looked up on its own as before. A
//      batch holds as many rows as kProbeBatchBytes hold at what a row
//      takes (ProbeBatchRows: both tables' record and key buffers, its key
//      values, the batch's bookkeeping), and no more than one row for every
//      kProbedRecordsPerBatchRow records of the probed table, from
//      kProbeBatch up to kMostProbeBatch: the more keys a batch holds, the
//      more of them meet a leaf, and their records a page, that the keys
//      before them met, so the descents take fewer pages from the cache and
//      find their entries in lines already read (a batch of 4,096 keys over
//      the 4,000 leaves of a million keys met a new leaf at almost every
//      key). A table of wide records takes no more than kProbeBatchBytes
//      (about 10,000 rows of a record of 800 bytes), and a small probed
//      table, whose pages every batch meets again anyway, keeps the
//      batches small: touching a large batch's memory first costs more
//      than such a table's look-ups save. Where the driving table holds
//      kRepeatsForMemories rows or more for every record of the probed
//      table, its keys repeat that often on the average, and the look-ups
//      go one row at a time: the memories of design notes 4 and 5 of
//      VEXAOTableDataset.h answer a key met again without a descent or a
//      record read, where a batch would descend for it, read its record
//      and copy it once more (100,000 stays on 200 rooms took three times
//      as long in batches). What a row shows does not depend on the batch
//      it falls in, nor on whether the look-ups go by batches. The batch's
//      keys, buffers and lists are the memory manager's kept blocks (design
//      note 2 of VEXMemory.h), which the next execution takes where this
//      one left them.
//  10. A driving base table whose view cannot be walked in storage order by
//      one scan (a range of an index restricts it, as a WHERE on the index's
//      first columns does) is counted first, as note 7 says, and its walk
//      then tried again: once counted, the view's bitmap names its records,
//      and the walk reads them in storage order in batches (design note 11
//      of VEXTableSearch.cpp), so the look-ups go by batches (note 9) as
//      from an unrestricted table, each batch's keys looked up in ascending
//      order. Whether batches pay is then judged by the view's rows, not the
//      table's records: a tenth of a large table driving into a table of a
//      tenth of that size looks its keys up one row at a time, where a
//      batch of a view of a few rows of a large table would meet a leaf
//      per key. The rows and their order are those of the steps from mark
//      to mark (storage order), as before.
//  11. An inner join whose inputs both have an index for the look-ups is
//      driven by the smaller table (note 5) by its records; where the
//      larger one's WHERE restricts it and the smaller one's index finds one
//      record a key, that choice may walk far more entries than the join
//      has rows: a tenth of a million facts by a range of their customer,
//      joined to 10,000 customers, walked each customer's hundred facts,
//      nine in ten of them outside the range. So at each execution, before
//      the first row, the entries the smaller table's keys meet in the
//      larger one's index are estimated (the index's estimate for the keys
//      of its first kSampleRows rows, times its records) and the larger
//      table's view is counted; where the view holds fewer than half those
//      entries, the larger table drives, walked as note 10 says, and looks
//      its partners up in the smaller one. The rows are the same either way
//      (note 5: only their order follows the driving input), a row without
//      partner stands alone in neither (an inner join), and the smaller
//      table drives again wherever the estimate is not made (another input
//      than a base table, a WHERE on the smaller one, an index that finds
//      more than one record a key, a text longer than its column). Off (the
//      fast path ProbeSideByEstimate of foundation/VEXFastPaths.h), the
//      counts choose alone.
//  12. The ordered scan of note 1 needs both inputs in one order of their
//      keys. A pair of join columns whose types order their values apart
//      (a text beside a number, a number beside a date) cannot be read so:
//      '10' sorts before '9' as a text, after it as a number, so a scan in
//      either order stopped before partners it had not reached yet and the
//      join lost rows that WHERE s = 10 or IN found. With such a pair
//      (FKeysUnordered) the inputs are read in the order they have, and
//      each driving row meets every scanned row, its keys compared as the
//      join's = compares them; a full outer join takes all its rows as one
//      run of note 2. Two numbers (of any widths) order alike, as two texts
//      do; a type not known when the join is made keeps the ordered scan.
//
// Threads: as every operator, used by the thread running its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/VEXConst.h"
#include "foundation/VEXKeptVector.h"
#include "sql/VEXRelationalAlgebra.h"

namespace vex {

class TVEXExpression;

class TVEXAOJoin final : public TVEXAO {
 public:
  // Takes the inputs and JoinCondition (nullptr for none), not the lists.
  // FieldList1 and FieldList2 name the join columns pairwise (nullptr for
  // none); either side of a pair may name a column of either input. 10330
  // "Error - different list lengths. L1 = %d, L2 = %d" when they differ in
  // length; 10331 / 10332 "Invalid field for join operation. Table name =
  // '%s', FieldName = '%s', i = %d, FieldExists = %d" for an item that
  // matches no column or several; 10334 "Both join fields are from the same
  // table. ..." for a pair from one input.
  TVEXAOJoin(std::unique_ptr<TVEXAO> LeftChild, std::unique_ptr<TVEXAO> RightChild,
             TVEXJoinType JoinType, bool IsNatural, const TVEXFields* FieldList1,
             const TVEXFields* FieldList2, std::unique_ptr<TVEXExpression> JoinCondition);
  ~TVEXAOJoin() override;

  TVEXJoinType JoinType() const { return FJoinType; }
  bool OuterJoin() const { return FOuterJoin; }
  // The join column pairs as link indexes (left input's, right input's).
  const std::vector<int32_t>& Fields1() const { return FFields1; }
  const std::vector<int32_t>& Fields2() const { return FFields2; }

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  // The product of the inputs' counts for a cross join (no iteration).
  int64_t InternalRecordCount() override;
  void Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;

 protected:
  // Puts the smaller input on the left for inner and full outer joins.
  void BeforeMaterialize() override;
  // Not with a join condition: it may read columns the inputs would drop.
  void ApplyDistinctToInputs() override;
  // Whether this join may be read as it produces its rows (design note 6).
  bool MayStream() const;

 private:
  // Full outer join: where the merge is, and the move it makes next.
  enum class TFullPhase : uint8_t { Merge, Run, Rest };
  enum class TFullStep : uint8_t { None, Left, Right, RunRight, RunLeft, RestRight };

  void AddInputLinks(TVEXAO& Input);
  void ResolveJoinColumns(const TVEXFields* FieldList, std::vector<int32_t>& Fields, int32_t Code);
  void PairJoinColumns();
  // Compares the join columns of the current rows (three-valued: a null key
  // equals nothing); 10328 when two values cannot be compared.
  TVEXCompareResult CompareJoinKeys();
  bool JoinConditionHolds();
  TVEXAO& Driving() const;
  TVEXAO& Scanned() const;
  // The scan for the current driving row is over (design note 1).
  bool ScanOver() const;
  // The scanned row's key is below the driving key (it matches no later row).
  bool ScannedBelow() const;
  void RewindScanned();
  void NextCross();
  void NextNestedLoop();
  // Index look-up (design note 5): the index of Probed whose first columns
  // are the most of its join columns (Pairs: the join column pairs they
  // come from, in index order), -1 when none qualifies.
  int32_t ProbeIndexOf(TVEXAO& Probed, const std::vector<int32_t>& ProbedFields,
                       const std::vector<int32_t>& DrivingFields, std::vector<int32_t>& Pairs);
  // Whether the join looks partners up in an index; chooses the side.
  bool ChooseProbe();
  // The look-ups in the left (right) input: FProbeLeft, the index, the
  // pairs and the key as the side's.
  void TakeProbeSide(bool Left);
  // Design note 11: the side by the entries the look-ups would walk.
  void ChooseProbeSideByEstimate();
  TVEXAO& ProbeDriving() const { return FProbeLeft ? *FRightAO : *FLeftAO; }
  TVEXAO& ProbeTarget() const { return FProbeLeft ? *FLeftAO : *FRightAO; }
  void StartProbe();
  // The driving row's key into Key (one value per probe pair); false for a
  // null key.
  bool ReadProbeKey(TVEXVariant* Key);
  // Design note 9: the keys of the driving walk's batch to the probed table.
  void ProbeDrivingBatch();
  bool NextCandidate();
  void NextProbe();
  void NextFullOuter();
  // Full outer join steps (design note 2); true when a row was produced or
  // the join ended.
  bool MergeStep();
  bool RunStep();
  // Moves to the next left row and rewinds the right input to the run's
  // start; the phase is Run while the left row still has the run's key.
  bool NextLeftOfRun();
  bool RestStep();

  bool FDekart = false;
  bool FOuterJoin = false;
  bool FInnerJoin = false;
  TVEXJoinType FJoinType = ajtCross;
  std::vector<int32_t> FFields1;
  std::vector<int32_t> FFields2;
  std::unique_ptr<TVEXExpression> FJoinCondition;
  TVEXCompareResult FCompareResult = cmprEqual;
  bool FFirstTimeCalled = false;
  bool FEof = false;
  std::vector<uint8_t> FRightBeginBookmark;
  int32_t FLinkCount = 0;
  bool FFieldsLink = false;
  // Design note 12: a pair of join columns of types that order apart.
  bool FKeysUnordered = false;
  // Full outer join: the phase and pending move, the current run's right
  // rows that met a partner, the position in the run and whether the left
  // row met one.
  TFullPhase FPhase = TFullPhase::Merge;
  TFullStep FNextStep = TFullStep::None;
  std::vector<bool> FRunMatched;
  size_t FRunPos = 0;
  bool FLeftMatched = false;
  // Index look-up (design note 5): whether it is used, on which input, the
  // index (-1 once it is gone: every record is a candidate), the join column
  // pair behind each key column, the key, and the state of the look-up of
  // the current driving row.
  bool FProbe = false;
  bool FProbeLeft = false;
  // Each input's index (-1: none) and pairs, and the side the counts chose.
  int32_t FSideIndex[2] = {-1, -1};
  std::vector<int32_t> FSidePairs[2];
  bool FSideLeftByCounts = false;
  int32_t FProbeIndexID = -1;
  std::vector<int32_t> FProbePairs;
  std::unique_ptr<TVEXVariant[]> FProbeKey;
  bool FProbeActive = false;
  bool FProbeHasKey = false;
  bool FProbeRestart = false;
  bool FProbeScanRow = false;
  // A record found through the index needs no comparison of its join
  // columns (design note 5).
  bool FProbeKeyDecides = false;
  // Read by the join above as its rows are produced, never stored (design
  // note 6).
  bool FStreamed = false;
  // The rows may stop being read before the last one (design note 7).
  bool FStopsEarly = false;
  // The driving base table is walked by reading each record once (design
  // note 7).
  bool FProbeWalk = false;
  // Design note 9: whether the look-ups go by batches, the batch's keys and
  // which rows have one, and whether the probed table took the batch.
  static constexpr int32_t kProbeBatch = 4096;
  static constexpr int32_t kMostProbeBatch = 65536;
  static constexpr int64_t kProbeBatchBytes = int64_t{16} << 20;
  static constexpr int64_t kProbedRecordsPerBatchRow = 8;
  // Rows of a batch: as many as kProbeBatchBytes hold at what each takes,
  // and no more than one per kProbedRecordsPerBatchRow records of the
  // probed table, from kProbeBatch up to kMostProbeBatch.
  int32_t ProbeBatchRows() const;
  // Batches are left to joins whose driving rows (DrivingRows: the
  // table's records, or its counted view's) number fewer than
  // kRepeatsForMemories times the probed table's records (design note 9).
  static constexpr int64_t kRepeatsForMemories = 8;
  bool BatchesPay(int64_t DrivingRows) const;
  bool FProbeBatched = false;
  // Design note 9: a kept block (design note 2 of VEXMemory.h).
  TVEXKeptArray<TVEXVariant> FBatchKeys;
  size_t FBatchKeyCapacity = 0;
  std::vector<uint8_t> FBatchHasKey;
  bool FBatchTaken = false;
};

#ifdef VALMORA_TEST_HOOKS
// Tests cross batches with few rows: while Rows is above 0, every batch of
// design note 9 holds Rows rows. Answers the previous setting.
int32_t SetProbeBatchRowsForTesting(int32_t Rows);
#endif

}  // namespace vex
