// The condition list of a table search: copies with their own keys, derived
// index conditions from a filter, and the filter's comparisons handed out to
// the chosen conditions and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "VEXSearchFakes.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "rtl/Lists.h"
#include "storage/search/VEXScanConditions.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AndFilter;
using testsupport::RaisesNativeError;

// Builds a string list holding the given items in order; the tests use it for the column names of
// an index.
rtl::TStringList List(std::initializer_list<const char*> items) {
  rtl::TStringList list;
  for (const char* item : items) list.Add(item);
  return list;
}

// Adds one index definition per column list. Names and object IDs count up from 10, so {{"A",
// "B"}, {"B"}} gives I10 over (A, B) and I11 over B, every column ascending and "CASE".
void IndexesOver(TVEXIndexDefs& defs,
                 std::initializer_list<std::initializer_list<const char*>> indexes) {
  int32_t id = 10;
  for (auto columns : indexes) {
    TVEXIndexDef* def = defs.AddCreated();
    def->Name = "I" + std::to_string(id);
    def->ObjectID = id++;
    rtl::TStringList names = List(columns);
    rtl::TStringList asc, cases;
    // One direction and one case entry per column, so AssignByNames gets three lists of the same
    // length.
    for (int32_t i = 0; i < names.Count(); ++i) {
      asc.Add("ASC");
      cases.Add("CASE");
    }
    def->AssignByNames(names, asc, cases);
  }
}

// Reads the column-th 4-byte integer of a condition's key buffer; column 1 reads bytes 4 to 7. The
// buffer must hold at least (column + 1) * 4 bytes. memcpy makes the read independent of the
// buffer's alignment.
int32_t KeyAt(const TVEXScanSearchCondition& c, int32_t column) {
  int32_t v = 0;
  std::memcpy(&v, c.KeyRecordBuffer + column * sizeof(int32_t), sizeof v);
  return v;
}

TEST(ScanConditionsTest, AddedConditionsOwnACopyOfTheirKeyAndBadItemsAreRefused) {
  TVEXScanSearchConditionArray array;
  int32_t key = 7;
  // The fields run condition, key buffer, buffer size, key field count; until IndexID is set to 3
  // below, the add is refused with 10388.
  TVEXScanSearchCondition caller{scEqual, reinterpret_cast<uint8_t*>(&key), 4, 1};
  EXPECT_THAT([&] { array.AddCondition(caller); }, RaisesNativeError(10388));
  caller.IndexID = 3;
  array.AddCondition(caller);
  // Changing the caller's key after the add must not reach the stored condition, which still reads
  // 7.
  key = 8;
  ASSERT_EQ(array.Count(), 1);
  EXPECT_NE(array[0].KeyRecordBuffer, caller.KeyRecordBuffer);
  EXPECT_EQ(KeyAt(array[0], 0), 7) << "the caller's buffer may change or go";
  // Index 1 of a one-item array is out of range.
  EXPECT_THAT([&] { array.Delete(1); }, RaisesNativeError(10413));
  array.Delete(0);
  EXPECT_EQ(array.Count(), 0);
}

// The twin of adding a condition given up (design note 4 of VEXScanConditions.h): the
// same stored condition as adding a copy, over the key buffer the condition
// owned; one over the caller's buffer is still copied, and a bad one still
// refused.
TEST(ScanConditionsTest, AConditionGivenUpIsStoredAsItsCopyWouldBe) {
  // Each condition owns a copy of {Key, Key + 1}: the local keys array is gone once made returns,
  // so only the owned copy keeps the bytes. The fields given are condition, buffer, size 8, two
  // key fields, IndexID 5 and PartialCompare false.
  const auto made = [](int32_t Key) {
    TVEXScanSearchCondition c{scGreaterEqual, nullptr, 8, 2, 5, false};
    const int32_t keys[2] = {Key, Key + 1};
    c.SetOwnKeyRecordBuffer(reinterpret_cast<const uint8_t*>(keys), 8);
    c.CreatedFromExpression = true;
    c.OpenTowardsNulls = true;
    c.ParentExpressionNodes = {nullptr};
    c.ParentExpressions = {nullptr};
    return c;
  };
  TVEXScanSearchConditionArray array;
  array.AddCondition(made(4));
  TVEXScanSearchCondition givenUp = made(4);
  // The owned buffer's address is taken before the move, so the stored item can be shown to reuse
  // it rather than copy it.
  const uint8_t* owned = givenUp.KeyRecordBuffer;
  array.AddCondition(std::move(givenUp));
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(array[1].KeyRecordBuffer, owned) << "the buffer went with the condition";
  // The copied entry (0) and the moved one (1) must each point at a buffer of their own and agree
  // field by field, keys 4 and 5 included.
  for (int32_t i = 0; i < 2; ++i) {
    const TVEXScanSearchCondition& c = array[i];
    EXPECT_EQ(c.KeyRecordBuffer, c.FOwnKeyRecordBuffer.get()) << i;
    EXPECT_EQ(std::make_tuple(c.Condition, c.KeyRecordBufferSize, c.KeyFieldCount, c.IndexID,
                              c.PartialCompare, c.CreatedFromExpression, c.OpenTowardsNulls,
                              c.ParentExpressionNodes.size(), KeyAt(c, 0), KeyAt(c, 1)),
              std::make_tuple(scGreaterEqual, 8, 2, 5, false, true, true, size_t{1}, 4, 5))
        << i;
  }
  int32_t key = 7;
  // This one owns nothing: its key is the caller's stack variable, so even when moved the array
  // has to copy the 4 bytes, and the later change to 8 leaves 7 stored.
  TVEXScanSearchCondition caller{scEqual, reinterpret_cast<uint8_t*>(&key), 4, 1, 3};
  array.AddCondition(std::move(caller));
  key = 8;
  EXPECT_NE(array[2].KeyRecordBuffer, reinterpret_cast<uint8_t*>(&key));
  EXPECT_EQ(KeyAt(array[2], 0), 7);
  // A moved condition with IndexID -1 is refused like a copied one, and the count stays at 3.
  TVEXScanSearchCondition bad = made(1);
  bad.IndexID = -1;
  EXPECT_THAT([&] { array.AddCondition(std::move(bad)); }, RaisesNativeError(10388));
  EXPECT_EQ(array.Count(), 3);
}

TEST(ScanConditionsTest, EqualitiesOnTwoColumnsBecomeOneConditionOnTheTwoColumnIndex) {
  TVEXIndexDefs indexes;
  IndexesOver(indexes, {{"A", "B"}, {"B"}});
  // A = 1 AND B = 2 over the indexes I10 (A, B) and I11 (B).
  AndFilter filter({{"A", scEqual, 1}, {"B", scEqual, 2}});
  TVEXScanSearchConditionArray array;
  // The filter becomes entry 0; the derived conditions follow it.
  array.AddExpression(&filter);
  array.CreateIndexScanConditionsFromExpressions(indexes, 1);

  ASSERT_EQ(array.Count(), 3);
  const TVEXScanSearchCondition& onAB = array[1];
  EXPECT_EQ(onAB.IndexID, 10);
  EXPECT_EQ(onAB.KeyFieldCount, 2);
  EXPECT_EQ(KeyAt(onAB, 0), 1);
  EXPECT_EQ(KeyAt(onAB, 1), 2);
  // Two parent nodes: the comparisons on A and on B that gave the two key columns.
  EXPECT_EQ(onAB.ParentExpressionNodes.size(), 2u);
  EXPECT_EQ(array[2].IndexID, 11);
  EXPECT_EQ(array[2].KeyFieldCount, 1) << "a one-column index is not extended";

  // Choose the (A, B) condition: the other derived one goes, the numbers follow.
  int32_t start = 1, end = -1;
  // start names the chosen condition. The condition removed, at 2, lies after it, so start stays
  // 1.
  array.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(start, 1);
  // Extracting takes from the filter the comparisons the chosen condition covers; returning them
  // puts both back.
  array.ExtractChosenConditionsFromExpressions(start, end);
  EXPECT_TRUE(filter.IsEmpty()) << "the index decides both comparisons";
  array.ReturnExtractedConditionsToExpressions(start, end);
  EXPECT_EQ(filter.Present.size(), 2u);
}

TEST(ScanConditionsTest, RemovingUnusedDerivedConditionsKeepsTheChosenNumbers) {
  TVEXIndexDefs indexes;
  // Three one-column indexes, so each comparison gives one derived condition: entries 1, 2 and 3
  // on I10, I11 and I12.
  IndexesOver(indexes, {{"A"}, {"B"}, {"C"}});
  AndFilter filter({{"A", scGreater, 1}, {"B", scEqual, 2}, {"C", scLower, 3}});
  TVEXScanSearchConditionArray array;
  array.AddExpression(&filter);
  array.CreateIndexScanConditionsFromExpressions(indexes, 1);
  ASSERT_EQ(array.Count(), 4);
  int32_t start = 3, end = -1;
  // Choosing the condition at 3 (on C) removes the two before it, so start moves from 3 to 1, and
  // the expression entry stays at 0.
  array.RemoveUnusedConditionsCreatedFromExpressions(start, end);
  ASSERT_EQ(array.Count(), 2);
  EXPECT_EQ(start, 1);
  EXPECT_EQ(array[start].IndexID, 12);
  EXPECT_EQ(array[0].Expression, &filter);
}

// Rows read "A (op) a and B (op) b" on one column, c = compare(a, b).
TEST(ScanConditionsTest, MergingTwoBoundsFindsContradictionsAndTheTighterBound) {
  // a and b are the operators, c compares their keys, nA and nB are their key field counts, and
  // want is the merge expected.
  struct Case {
    TVEXSearchCondition a, b;
    int32_t c, nA, nB;
    TVEXMergeOutcome want;
  };
  const Case cases[] = {
      {scGreaterEqual, scLower, 1, 1, 1, moEmpty},      // x >= 10 and x < 5
      {scGreaterEqual, scLower, 0, 1, 1, moEmpty},      // x >= 5 and x < 5
      {scGreaterEqual, scLower, -1, 1, 1, moKeepBoth},  // a range: start and end
      {scEqual, scEqual, 1, 1, 1, moEmpty},
      {scEqual, scEqual, 0, 1, 2, moMore},    // A = 1 beside (A, B) = (1, 2)
      {scEqual, scLower, -1, 1, 1, moA},      // x = 3 and x < 5
      {scLower, scEqual, -1, 1, 1, moEmpty},  // x < 3 and x = 5
      {scLower, scLower, 0, 1, 2, moFewer},
      {scGreater, scGreaterEqual, 0, 1, 1, moA},  // x > 5 and x >= 5
      {scGreaterEqual, scGreater, 0, 1, 1, moB},
      {scLowerEqual, scGreaterEqual, 0, 1, 1, moAEqual},
      {scLowerEqual, scGreaterEqual, 0, 1, 2, moKeepBoth},
      {scLowerEqual, scLower, 0, 1, 1, moB},  // x <= 5 and x < 5
      {scLowerEqual, scLower, 0, 2, 1, moB},  // (A, B) <= (5, 1) and A < 5
      {scLowerEqual, scLower, 0, 1, 2, moB},  // A <= 5 and (A, B) < (5, 1)
      {scLower, scLowerEqual, 0, 1, 1, moA},
      {scEqual, scLowerEqual, 0, 1, 2, moKeepBoth},
      {scEqual, scLowerEqual, 0, 2, 1, moA},
  };
  // For example {scEqual, scLower, -1}: x = 3 lies inside x < 5, so only the equality (moA) is
  // kept.
  for (const Case& t : cases)
    EXPECT_EQ(MergeOutcome(t.a, t.b, t.c, t.nA, t.nB), t.want)
        << "ops " << int(t.a) << "," << int(t.b) << " c=" << t.c << " n=" << t.nA << "," << t.nB;

  // Two bounds on one side always merge: kept both, the choice by cost would
  // take them for a start and an end.
  const TVEXSearchCondition upper[] = {scLower, scLowerEqual};
  const TVEXSearchCondition lower[] = {scGreater, scGreaterEqual};
  // 2 sides times 4 operator pairs times 3 comparisons times 4 count pairs: 96 cases, none kept
  // both.
  for (const auto* side : {upper, lower})
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int32_t c = -1; c <= 1; ++c)
          for (int32_t nA = 1; nA <= 2; ++nA)
            for (int32_t nB = 1; nB <= 2; ++nB)
              EXPECT_NE(MergeOutcome(side[i], side[j], c, nA, nB), moKeepBoth)
                  << "ops " << int(side[i]) << "," << int(side[j]) << " c=" << c << " n=" << nA
                  << "," << nB;

  TVEXScanSearchCondition eq{scEqual, nullptr, 0, 1};
  TVEXScanSearchCondition below{scLower, nullptr, 0, 2};
  // Key field counts 1 and 2 refuse the merge in either order; below, with both at 1, it is
  // allowed.
  EXPECT_FALSE(CanMergeScanConditions(eq, below));
  EXPECT_FALSE(CanMergeScanConditions(below, eq));
  below.KeyFieldCount = 1;
  EXPECT_TRUE(CanMergeScanConditions(eq, below));
}

TEST(ScanConditionsTest, OptimisingMergesPerIndexAndStopsAtAContradiction) {
  // Compares the first 4 bytes of each key as int32 and ignores the index and length arguments.
  const auto compare = [](int32_t, const uint8_t* a, const uint8_t* b, int32_t) {
    int32_t x = 0, y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  const auto add = [](TVEXScanSearchConditionArray& array, int32_t index, TVEXSearchCondition op,
                      int32_t value) {
    // value is add's own parameter; AddCondition copies the 4 bytes before add returns.
    TVEXScanSearchCondition c{op, reinterpret_cast<uint8_t*>(&value), 4, 1};
    c.IndexID = index;
    array.AddCondition(c);
  };
  AndFilter filter({});
  TVEXScanSearchConditionArray array;
  array.AddExpression(&filter);
  add(array, 1, scGreaterEqual, 2);
  add(array, 2, scEqual, 9);
  add(array, 1, scGreater, 4);  // tighter than >= 2
  add(array, 1, scLower, 8);    // the range's end
  add(array, 2, scEqual, 9);    // the same again
  // On index 1, > 4 is tighter than >= 2 and < 8 ends the range, so > 4 and < 8 are kept. On index
  // 2 the two = 9 become one. With the expression entry that leaves four entries.
  ASSERT_TRUE(array.OptimizeScanConditions(compare));
  ASSERT_EQ(array.Count(), 4);
  EXPECT_EQ(array[0].Condition, scGreater);
  EXPECT_EQ(KeyAt(array[0], 0), 4);
  EXPECT_EQ(array[1].Condition, scLower);
  EXPECT_EQ(array[2].IndexID, 2);
  EXPECT_EQ(array[3].Expression, &filter) << "expression entries follow the index conditions";

  add(array, 1, scLowerEqual, 3);  // x > 4 and x <= 3
  // Five entries: the four kept and the new <= 3.
  const int32_t before = array.Count();
  EXPECT_FALSE(array.OptimizeScanConditions(compare));
  EXPECT_EQ(array.Count(), before) << "a contradiction leaves the array as it was";
}

// Two bounds on one column that together fix a single key: the merge leaves
// the equality alone, in either direction of the index (a descending index
// sees every bound mirrored and its keys in reverse), so the choice of a
// range never pairs it with a bound of either side.
TEST(ScanConditionsTest, MergingLeavesOneEqualityWhereBoundsFixOneKeyInBothDirections) {
  struct Case {
    const char* What;
    // Bounds as written over an ascending index; the descending run mirrors each one.
    std::vector<std::pair<TVEXSearchCondition, int32_t>> Ascending;
    TVEXSearchCondition Want;
    int32_t Key;
  };
  const std::vector<Case> cases = {
      {"x BETWEEN 0 AND 3 AND x BETWEEN 0 AND 0",
       {{scGreaterEqual, 0}, {scLowerEqual, 3}, {scGreaterEqual, 0}, {scLowerEqual, 0}},
       scEqual,
       0},
      {"x <= 5 AND x BETWEEN 5 AND 9",
       {{scLowerEqual, 5}, {scGreaterEqual, 5}, {scLowerEqual, 9}},
       scEqual,
       5},
      {"x BETWEEN 5 AND 9 AND x <= 5",
       {{scGreaterEqual, 5}, {scLowerEqual, 9}, {scLowerEqual, 5}},
       scEqual,
       5},
      {"x BETWEEN 1 AND 5 AND x >= 5 AND x <= 7",
       {{scGreaterEqual, 1}, {scLowerEqual, 5}, {scGreaterEqual, 5}, {scLowerEqual, 7}},
       scEqual,
       5},
      {"x = 4 AND x BETWEEN 4 AND 4",
       {{scEqual, 4}, {scGreaterEqual, 4}, {scLowerEqual, 4}},
       scEqual,
       4},
  };
  // For a descending index the lower and greater bounds swap; an equality stays as it is.
  const auto mirrored = [](TVEXSearchCondition c) {
    return c == scLower          ? scGreater
           : c == scGreater      ? scLower
           : c == scLowerEqual   ? scGreaterEqual
           : c == scGreaterEqual ? scLowerEqual
                                 : c;
  };
  for (const Case& t : cases) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(std::string(t.What) + (descending ? " over a descending index" : ""));
      // Negating the comparison matches the mirrored operators, so both directions describe the
      // same set of keys.
      const auto compare = [descending](int32_t, const uint8_t* a, const uint8_t* b, int32_t) {
        int32_t x = 0, y = 0;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        const int32_t c = x < y ? -1 : x > y ? 1 : 0;
        return descending ? -c : c;
      };
      TVEXScanSearchConditionArray array;
      for (auto [op, value] : t.Ascending) {
        // value is a copy per iteration; its address serves only until AddCondition copies the
        // bytes.
        TVEXScanSearchCondition c{descending ? mirrored(op) : op,
                                  reinterpret_cast<uint8_t*>(&value), 4, 1};
        c.IndexID = 1;
        array.AddCondition(c);
      }
      // Every case must come down to the single equality on its key; a range start or end left
      // beside it would fail the count of 1.
      ASSERT_TRUE(array.OptimizeScanConditions(compare));
      ASSERT_EQ(array.Count(), 1);
      EXPECT_EQ(array[0].Condition, t.Want);
      EXPECT_EQ(KeyAt(array[0], 0), t.Key);
    }
  }
}

// Whatever the conditions and their order, no two that the merge keeps on
// one index would merge with each other.
TEST(ScanConditionsTest, NoTwoKeptConditionsMergeWithEachOther) {
  const TVEXSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  std::mt19937 random(20261215);
  for (const bool descending : {false, true}) {
    // Compares up to n key columns in order, and the first column that differs decides; negated
    // for a descending index.
    const auto compare = [descending](int32_t, const uint8_t* a, const uint8_t* b, int32_t n) {
      int32_t c = 0;
      for (int32_t k = 0; k < n && c == 0; ++k) {
        int32_t x = 0, y = 0;
        std::memcpy(&x, a + 4 * k, 4);
        std::memcpy(&y, b + 4 * k, 4);
        c = x < y ? -1 : x > y ? 1 : 0;
      }
      return descending ? -c : c;
    };
    for (int round = 0; round < 2000; ++round) {
      TVEXScanSearchConditionArray array;
      // Between 2 and 6 conditions on index 1, each with two key columns (values 0 to 3 and 0 to
      // 2) of which it uses 1 or 2.
      const int count = 2 + static_cast<int>(random() % 5);
      for (int k = 0; k < count; ++k) {
        int32_t key[2] = {static_cast<int32_t>(random() % 4), static_cast<int32_t>(random() % 3)};
        TVEXScanSearchCondition c{ops[random() % 5], reinterpret_cast<uint8_t*>(key), 8,
                                  static_cast<int32_t>(1 + random() % 2)};
        c.IndexID = 1;
        array.AddCondition(c);
      }
      // After a contradiction the array is left as it was, so there is no kept set to check.
      if (!array.OptimizeScanConditions(compare)) continue;
      for (int32_t i = 0; i < array.Count(); ++i)
        for (int32_t j = i + 1; j < array.Count(); ++j) {
          const TVEXScanSearchCondition& a = array[i];
          const TVEXScanSearchCondition& b = array[j];
          if (!CanMergeScanConditions(a, b)) continue;
          // The comparison covers only the shorter key, as MergeOutcome takes conditions with
          // different key field counts.
          const int32_t n = std::min(a.KeyFieldCount, b.KeyFieldCount);
          EXPECT_EQ(MergeOutcome(a.Condition, b.Condition,
                                 compare(1, a.KeyRecordBuffer, b.KeyRecordBuffer, n),
                                 a.KeyFieldCount, b.KeyFieldCount),
                    moKeepBoth)
              << "round " << round << (descending ? " descending" : "") << ": " << i << ", " << j;
        }
    }
  }
}

// Twin test of design note 5 of VEXScanConditions.h: random conditions on
// three indexes (some over a key buffer of their own, some over the
// caller's, some derived with node lists, among expression entries) merged
// with the kept conditions taken as they are and copied as before: the same
// answer, and the same conditions with the same keys, node lists and order,
// or after a contradiction the array as it was, every buffer its own where
// the copy's was.
TEST(ScanConditionsTest, MovingTheKeptConditionsLeavesWhatCopyingThemLeaves) {
  // Counts how often the moved path was taken over every round, for the check at the end.
  int64_t movedTaken = 0;
  const auto compare = [](int32_t, const uint8_t* a, const uint8_t* b, int32_t) {
    int32_t x = 0, y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
  };
  const TVEXSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  AndFilter filter({});
  // Buffers for the conditions over a caller's key: at most 7 are used per round, and the vector
  // outlives each array.
  std::vector<int32_t> callerKeys(64);
  std::mt19937 random(20261214);
  // Renders each entry's index, operator, counts, expression and derived flags, node count and
  // first key, so the two paths can be compared as text.
  const auto describe = [](TVEXScanSearchConditionArray& array) {
    std::string text;
    for (int32_t i = 0; i < array.Count(); ++i) {
      const TVEXScanSearchCondition& c = array[i];
      text += "[" + std::to_string(c.IndexID) + " " + std::to_string(int(c.Condition)) + " " +
              std::to_string(c.KeyFieldCount) + " " + std::to_string(c.KeyRecordBufferSize) +
              (c.Expression != nullptr ? " expr" : "") +
              (c.CreatedFromExpression ? " derived" : "") + " nodes " +
              std::to_string(c.ParentExpressionNodes.size());
      if (c.KeyRecordBuffer != nullptr) text += " key " + std::to_string(KeyAt(c, 0));
      text += "]";
    }
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const int count = 1 + static_cast<int>(random() % 7);
    // The plan is drawn once per round so both paths get the same input. Kind 0 is an expression
    // entry, 1 a caller's buffer, 2 an owned buffer, 3 an owned buffer that is also derived, with
    // one parent node.
    std::vector<std::tuple<int, int32_t, TVEXSearchCondition, int32_t>> plan;
    for (int k = 0; k < count; ++k)
      plan.emplace_back(static_cast<int>(random() % 4), static_cast<int32_t>(1 + random() % 3),
                        ops[random() % 5], static_cast<int32_t>(random() % 6));
    std::string outcome[2];
    bool answer[2] = {};
    for (const bool moved : {true, false}) {
      // The first pass takes the kept conditions moved, the second copied.
      const rtl::FastPathScope way(fastpath::KeptConditionsMoved, moved);
      TVEXScanSearchConditionArray array;
      size_t caller = 0;
      for (const auto& [kind, index, op, value] : plan) {
        if (kind == 0) {
          array.AddExpression(&filter);
          continue;
        }
        auto item = std::make_unique<TVEXScanSearchCondition>();
        item->Condition = op;
        item->IndexID = index;
        item->KeyFieldCount = 1;
        item->KeyRecordBufferSize = 4;
        if (kind == 1) {
          callerKeys[caller] = value;
          // Points at callerKeys without copying, unlike AddCondition, so the merge itself must
          // make the kept condition's buffer its own.
          item->KeyRecordBuffer = reinterpret_cast<uint8_t*>(&callerKeys[caller++]);
        } else {
          item->SetOwnKeyRecordBuffer(reinterpret_cast<const uint8_t*>(&value), 4);
        }
        if (kind == 3) {
          item->CreatedFromExpression = true;
          item->ParentExpressions.push_back(&filter);
          item->ParentExpressionNodes.push_back(nullptr);
        }
        // Pushed straight into Items, so no copy is made on the way in.
        array.Items.push_back(std::move(item));
      }
      const std::string before = describe(array);
      answer[moved ? 0 : 1] = array.OptimizeScanConditions(compare);
      outcome[moved ? 0 : 1] = describe(array);
      if (!answer[moved ? 0 : 1]) {
        // A contradiction must leave the array exactly as it was.
        EXPECT_EQ(outcome[moved ? 0 : 1], before);
      }
      for (int32_t i = 0; i < array.Count() && answer[moved ? 0 : 1]; ++i) {
        // After a merge every condition entry must own its buffer, including those that started
        // over callerKeys.
        if (array[i].Expression == nullptr) {
          EXPECT_EQ(array[i].KeyRecordBuffer, array[i].FOwnKeyRecordBuffer.get()) << i;
        }
      }
      movedTaken += way.Taken();
    }
    // Both paths give the same answer and the same conditions in the same order.
    EXPECT_EQ(answer[0], answer[1]);
    EXPECT_EQ(outcome[0], outcome[1]);
  }
  // Makes sure the comparison really exercised the moved path.
  EXPECT_GT(movedTaken, 0) << "the kept conditions were never moved";
}

}  // namespace
}  // namespace vex
