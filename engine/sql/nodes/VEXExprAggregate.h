// The aggregate node: COUNT, COUNT(*), SUM, AVG, MIN and MAX over the rows of
// a group.
//
// The grouping operator drives it: Init at the start of each group,
// Accumulate once per row of the group, then GetDataValue for the result.
// Every aggregate skips null arguments (COUNT(*) counts rows); a group
// without a non-null argument gives null, COUNT gives 0.
//
// Design notes
//   1. SUM of integers runs in 64 bits whatever the width of its arguments,
//      so that the sum has the LARGEINT type its column is declared with and
//      does not wrap at the arguments' width; a sum that leaves the 64-bit
//      range raises rtl::EIntOverflow instead of wrapping.
//   2. With DISTINCT, COUNT, SUM and AVG take each distinct non-null value of
//      the group once. Values are told apart as SELECT DISTINCT tells rows
//      apart: by value comparison, case-sensitively. The values seen are kept
//      per group and dropped at the next Init. MIN and MAX are the same with
//      or without DISTINCT, so they keep no set.
//   3. MIN and MAX compare ignoring case; of two values that differ only in
//      case the first one stays.
//   4. COUNT(*) of a query without grouping columns can be answered from the
//      input's record count (SetCountAll); the grouping operator decides.
//   5. What a group has collected is a TState. The node keeps one of its own;
//      a grouping that collects many groups at once lends it each group's
//      state in turn (UseState), so that Accumulate and GetDataValue work on
//      that group exactly as they would on the node's own.
//   6. In SQL an aggregate whose argument names only an outer query's
//      columns belongs to that outer query: it is computed over the outer
//      query's group and makes that query an aggregate. A subquery is kept
//      as its text and computes its aggregates over its own rows, where such
//      an argument is one value (SUM(x.v) adds it once per inner row), so
//      binding refuses it with 30138 "An aggregate of only an outer query's
//      columns inside a subquery is not supported" instead of giving that
//      wrong value. An argument that reads any column of its own query's is
//      that query's, as in SQL. Only a grouping is asked: it sees every
//      column of its query. A subquery that does not group has no group to
//      give such an aggregate a value, and its condition is refused as not
//      applicable.
//   7. DISTINCT kept its values in an ordered set, a value compared with a
//      dozen others and copied into a new value per distinct one (two thirds
//      of a COUNT(DISTINCT)). Values whose order tells two of them equal only
//      when their bytes in a canonical form are the same go into a flat hash
//      set of those bytes instead (TSeenBytes): integers of every width as
//      their 64-bit value, floats with -0 as 0 (a NaN is not taken), dates
//      and times as their payload, and 8-bit texts of printable ASCII alone
//      where the collation locale gives each of those characters a weight of
//      its own (text::PrintableAsciiEqualOnlyWhenIdentical: a case-sensitive
//      comparison then finds two such texts equal only when they are the same
//      bytes). Each canonical form starts with its type's byte, so values of
//      one kind only meet values of their kind; a group that meets a value of
//      another kind, or one without such a form, moves what it hashed into the
//      ordered set (the values made again from their bytes, which compare as
//      the originals do) and goes on there, as the plain way would have
//      throughout. Twin test:
//      DistinctCount.ValuesToldByTheirBytesCountAsTheOrderedSetCounts.
//
// Threads: as every node, used by the thread evaluating its tree.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql/nodes/VEXExprNode.h"

namespace vex {

class TVEXExprNodeAggregated : public TVEXExprNode {
 public:
  // COUNT(*).
  explicit TVEXExprNodeAggregated(TVEXDataOperator Op);
  // COUNT, SUM, AVG, MIN or MAX of Node, with or without DISTINCT.
  TVEXExprNodeAggregated(TVEXDataOperator Op, bool Distinct, TVEXExprNodePtr Node);
  ~TVEXExprNodeAggregated() override;

  // The value of the group collected so far: COUNT as a 32-bit integer, AVG
  // as a double (null without values), SUM, MIN and MAX as their running
  // value (null without values).
  TVEXVariant& GetDataValue() override;
  bool IsAggregated() override { return true; }
  bool IsAggregatedCountAll() override { return Operator == doCOUNTALL; }
  // Starts a group. Unlike the base it does not visit the argument.
  void Init() override;
  // Adds the argument's current value. Raises 30132 (SUM) or 30133 (AVG)
  // "Not numeric argument in numeric operator '%s'" for a non-null argument
  // that is not a number, 30134 "Unknown operator: '%s'" for an operator
  // that is no aggregate; errors of comparing (MIN, MAX) and adding pass
  // through.
  void Accumulate() override;
  void SetCountAll(int32_t RecordCount) override { FState->Count = RecordCount; }
  // SUM: the argument's type for single, double, extended and currency,
  // else LARGEINT; AVG: double; MIN, MAX: the argument's type; COUNT:
  // integer.
  TVEXAdvancedFieldType GetDataType() override;
  // MIN and MAX: the argument's size; the others 0.
  int32_t GetDataSize() override;
  // An aggregate can be evaluated only by a grouping operator; there the
  // argument's columns must be found (with the ordinary, not the HAVING,
  // lookup).
  // Raises 30138 for an argument of an outer query's columns only (design
  // note 6).
  bool CanBeAssigned(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                     bool ForHavingClause) override;
  // The base binding; 30138 as CanBeAssigned.
  void AssignAO(TVEXAO* AO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;
  bool CanBeUsedInGroupBy(const std::string&) override { return true; }

  bool distinct = false;

 private:
  struct ValueLess {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<TVEXVariant>& A,
                    const std::unique_ptr<TVEXVariant>& B) const {
      return Less(*A, *B);
    }
    bool operator()(const std::unique_ptr<TVEXVariant>& A, const TVEXVariant* B) const {
      return Less(*A, *B);
    }
    bool operator()(const TVEXVariant* A, const std::unique_ptr<TVEXVariant>& B) const {
      return Less(*A, *B);
    }
    static bool Less(const TVEXVariant& A, const TVEXVariant& B);
  };

 public:
  // A flat hash set of byte strings (design note 7).
  class TSeenBytes {
   public:
    // Whether Bytes were added before; adds them when not.
    bool SeenBefore(std::string_view Bytes);
    void Clear();
    size_t Count() const { return FHashes.size(); }
    std::string_view At(size_t Entry) const {
      return std::string_view(FBytes).substr(FOffsets[Entry],
                                             FOffsets[Entry + 1] - FOffsets[Entry]);
    }

   private:
    void Grow();
    // Per slot 0 (empty) or the entry's number plus one.
    std::vector<uint32_t> FSlots;
    std::vector<uint64_t> FHashes;
    // Entry i's bytes are FBytes[FOffsets[i] .. FOffsets[i + 1]).
    std::vector<size_t> FOffsets{0};
    std::string FBytes;
  };
  // What the current group collected (design note 5).
  struct TState {
    // Rows counted (COUNT) or values added (AVG).
    int32_t Count = 0;
    // The running SUM, MIN or MAX.
    TVEXVariant Running;
    // The running sum of AVG.
    TVEXVariant AvgSum{bftUnknown};
    // DISTINCT: the values seen, by their bytes (design note 7) until the
    // group meets a value that has no such form or is of another kind, in
    // Seen from then on.
    std::set<std::unique_ptr<TVEXVariant>, ValueLess> Seen;
    TSeenBytes SeenBytes;
    bool SeenInSet = false;
  };
  // From now on the node works on State (nullptr: on its own state again).
  void UseState(TState* State) { FState = State != nullptr ? State : &FOwnState; }

 private:
  // Raises 30138 when the argument, just bound, reads columns and all of
  // them of an outer query (design note 6).
  void RefuseOuterArgument();
  // DISTINCT: whether Arg (not null) was seen before in this group; remembers
  // it when not.
  bool SeenBefore(const TVEXVariant& Arg);
  // The ordered set's answer for Arg (the plain way).
  bool SeenInSet(const TVEXVariant& Arg);
  // Moves the values hashed so far into the ordered set.
  void MoveBytesToSet();
  void AccumulateSum(const TVEXVariant& Arg);

  TState FOwnState;
  TState* FState = &FOwnState;
};

}  // namespace vex
