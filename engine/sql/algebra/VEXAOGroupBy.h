// The grouping operator: one output row per group of input rows with equal
// GROUP BY columns, or one group over all rows when there are none. The
// input is read once in group-column order; a group ends where the group
// columns of a row differ from those of the row before it, and the input
// steps back onto the group's last row, from which the output row reads its
// group columns. Aggregates are computed by the expression nodes
// (Init / Accumulate per group); HAVING is this operator's filter.
//
// Design note: the walk once ran a second cursor on the input's result table
// one row ahead of the input, comparing the two rows' group columns, so that
// every row was navigated twice (through the group index, a record page each
// time). Comparing each row with a copy of the previous row's columns, read
// as the two cursors read them, gives the same group boundaries, the same
// rows in each group in the same order, and leaves the input on the same row
// for each output row, with one navigation per row and one step back per
// group.
//
// Design note (grouping in memory): over a base table whose group columns
// are all of fixed-size types whose values the index orders as numbers
// (integers, floats, booleans, dates, times and date-times) or texts, which
// the map compares as the walk compares two rows (see MayKeyInMemory), and without TOP (whose walk
// stops at the last group shown), the input is read once in storage order, without the temporary
// index, into a map from the group columns to the states of the group's
// aggregates (VEXExprAggregate.h, design note 5); the output rows then come
// from the map. The results are those of the walk in group order:
//   - the map orders the keys as the index does (ascending numbers, nulls
//     first as one group) and two keys are equal exactly when the walk finds
//     them equal, so the same groups come out in the same order;
//   - the index orders equal keys by record id, and the walk here visits the
//     records in ascending record-id order (checked on every row), so each
//     group's rows reach its aggregates in the same order (a float sum adds
//     the same values in the same order);
//   - the input is put back on the group's last record, the row that walk
//     ends the group on, before the output row reads its columns.
// When the order check fails, the table is already ordered by an index, a
// row raises an error (the walk in group order raises the error of the row
// it meets first), or the groups and the DISTINCT values they keep pass
// kMaxHeldInMemory (some MB of states), the states are dropped and the group
// walk runs as above from the first row.
//
// Threads: as every operator, used by the thread running its statement.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value/VEXVariant.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/nodes/VEXExprAggregate.h"
#include "storage/VEXPage.h"

namespace vex {

class TVEXAOGroupBy final : public TVEXAO {
 public:
  // FieldList: the GROUP BY list (nullptr or empty for none); FieldRefs: the
  // select list, for GROUP BY items that name a select-list alias. 20245
  // "Invalid field for 'GROUP BY.' ..." for an item that names nothing.
  TVEXAOGroupBy(std::unique_ptr<TVEXAO> Child, const TVEXFields* FieldList,
                std::vector<TVEXSelectListItem>& FieldRefs);
  ~TVEXAOGroupBy() override;

  // 20269 for a computed column that uses ungrouped columns outside an
  // aggregate, 10341 for a plain item that names no column, 10342 for one
  // that is not a GROUP BY column.
  void SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool bDistinct) override;
  // Chooses between the walk in group order and the grouping in memory.
  void Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return FEOF; }
  int64_t InternalRecordCount() override;

  const std::string& GroupByFields() const { return FGroupByFields; }

 private:
  void InitAggregates();
  void AccumulateAggregates();
  // Accumulates the input's rows from the current one while they belong to
  // its group; leaves the input on the group's last row (or after it at the
  // end of the input).
  void ScanGroup();
  // Copies the group columns of the input's row, as the operator reads them.
  void NoteGroupKeys();
  // Whether the noted columns equal those of the input's row, read from its
  // result table (nulls equal). 10340 when two values cannot be compared.
  bool GroupKeysEqual();
  // Moves the input, its table filter bound to the input's cursor.
  void AdvanceInput();

  // ---- the grouping in memory (design note above)
  // The most groups plus DISTINCT values kept before falling back.
  static constexpr size_t kMaxHeldInMemory = 16384;
  // A group column's value: an integer, a date, a time or a boolean in
  // Value; a float in Real; a date-time as its day in Value and its
  // milliseconds in Real.
  struct TKeyPart {
    bool Null = true;
    int64_t Value = 0;
    double Real = 0;
    // A text: its type and payload bytes (bftUnknown for any other value).
    TVEXBaseFieldType TextType = bftUnknown;
    std::string Text;
  };
  // False for a value no key stands for (a NaN, a type not keyed).
  static bool KeyPartOf(const TVEXVariant& Value, TKeyPart& Part);
  struct TKeyLess {
    bool operator()(const std::vector<TKeyPart>& A, const std::vector<TKeyPart>& B) const;
  };
  struct TGroup {
    std::vector<std::unique_ptr<TVEXExprNodeAggregated::TState>> States;
    TVEXPageItemID LastRecord{-1, 0};
  };
  using TGroups = std::map<std::vector<TKeyPart>, TGroup, TKeyLess>;

  // Whether the operator can group in memory (design note above); notes
  // the aggregates of the output and of HAVING in FAggregates, all of them
  // aggregate nodes whose state can be lent.
  bool MayGroupInMemory();
  // Reads the whole input into FGroups; false, with FGroups empty and the
  // aggregates on their own states, when it gave up.
  bool GroupInMemory();
  // Puts the input back on the group FNextGroup shows (EOF past the last).
  void ShowGroup();
  void LendStates(TGroup* Group);
  // The temporary index over the group columns becomes the input's order.
  void OrderInputByGroups();

  bool FInMemory = false;
  std::vector<TVEXExprNodeAggregated*> FAggregates;
  TGroups FGroups;
  TGroups::iterator FNextGroup;
  TGroup* FLentGroup = nullptr;

  bool FFirstTimeCalled = false;
  bool FAllFields = false;
  std::vector<int32_t> FFields;
  // The group columns of the row before the input's current one.
  std::vector<std::unique_ptr<TVEXVariant>> FPriorKeys;
  bool FEOF = false;
  std::string FGroupByFields;
};

}  // namespace vex
