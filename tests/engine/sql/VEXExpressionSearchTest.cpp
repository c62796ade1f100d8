// Dataset filters parsed by the expression object and run by the storage
// table search over a fake table of integer columns: the search asks the
// filter for index-scan conditions, takes the nodes an index guarantees out
// of the tree, evaluates the rest per record and gives the nodes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ExprDump.h"
#include "engine/storage/search/VEXSearchTableFakes.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExpression.h"

namespace vex {
namespace {

using testing::AddField;
using testing::AddIndexDef;
using testing::FakePageStore;
using testing::SearchDatabase;
using testing::SearchTable;
using testing::TestCursor;
using testing::TestSession;

class ExpressionSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.SetConnected(true);
    table = static_cast<SearchTable*>(db.FindOrCreateTableData(cursor));
    TVEXFieldDefs fields;
    for (const char* name : {"ID", "A", "B", "C"}) AddField(fields, name, aftInteger);
    TVEXIndexDefs indexes;
    AddIndexDef(indexes, "ByA", {"A"});
    AddIndexDef(indexes, "ByBC", {"B", "C"});
    TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    cursor.SetRecordBufferSize(table->Fields().GetMemoryRecordBufferSize());
    cursor.SetKeyBufferSize(table->Fields().GetMemoryRecordBufferSize());
    // The filter's columns bind to the cursor's copy of the definitions.
    for (const char* name : {"ID", "A", "B", "C"}) AddField(cursor.FieldDefs(), name, aftInteger);
    cursor.FieldDefs().RecalcFieldOffsets();
    record = table->Row({0, 0, 0, 0});
    cursor.SetCurrentRecordBuffer(record.data());
  }

  // The page numbers the search finds, forward from the start.
  std::vector<int32_t> Walk() { return Steps(true, false); }

  // The page numbers of the view walked from its start, forward or backward,
  // its bitmap dropped first; with Afresh every step plans its search anew
  // (the cursor's kept plan is dropped before it), as the first step of a
  // walk does.
  std::vector<int32_t> WalkWay(bool Forward, bool Afresh) {
    cursor.DisableRecordBitmap();
    return Steps(Forward, Afresh);
  }

  // The walk itself, from the start of the view as it stands.
  std::vector<int32_t> Steps(bool Forward, bool Afresh) {
    std::vector<int32_t> ids;
    cursor.CurrentRecordID = {-1, 0};
    cursor.FirstPosition = Forward;
    cursor.LastPosition = !Forward;
    bool restart = true;
    for (;;) {
      if (Afresh) cursor.ViewPlan.reset();
      TVEXPageItemID found{-1, 0};
      if (!table->FindRecordInView(cursor, nullptr, nullptr, restart, Forward, found, nullptr,
                                   false))
        break;
      ids.push_back(found.PageNo);
      cursor.CurrentRecordID = found;
      cursor.FirstPosition = cursor.LastPosition = false;
      restart = false;
      if (ids.size() > table->Rows()->Records.size()) {
        ADD_FAILURE() << "the walk does not end";
        break;
      }
    }
    return ids;
  }

  // The conjuncts of a filter, in sorted order: the tree is equivalent when
  // its root's children come back in another order.
  static std::vector<std::string> Conjuncts(const TVEXExpression& filter) {
    std::vector<std::string> parts;
    const TVEXExprNode* root = filter.RootNode();
    if (root && root->Operator == doAND)
      for (const TVEXExprNodePtr& child : root->Children)
        parts.push_back(exprtest::Dump(child.get()));
    else
      parts.push_back(exprtest::Dump(root));
    std::sort(parts.begin(), parts.end());
    return parts;
  }

  // The records the filter accepts, each evaluated on its own.
  std::vector<int32_t> BruteForce(TVEXExpression& filter) {
    std::vector<int32_t> ids;
    for (auto& [page, bytes] : table->Rows()->Records) {
      filter.AssignCursorBuffer(bytes.data(), false);
      if (filter.GetResult()) ids.push_back(page);
    }
    return ids;
  }

  FakePageStore pages{4096, 40};
  SearchDatabase db{&pages};
  TestSession session{&db};
  TestCursor cursor{session, "Stays"};
  SearchTable* table = nullptr;
  std::vector<uint8_t> record;
};

TEST_F(ExpressionSearchTest, IndexConditionsFromAParsedFilterFindExactlyItsRecords) {
  std::mt19937 random(46);
  for (int32_t i = 0; i < 400; ++i)
    table->Add({i, static_cast<int32_t>(random() % 40), static_cast<int32_t>(random() % 4),
                static_cast<int32_t>(random() % 5)});
  for (const char* text :
       {"A >= 10 AND A < 20", "b = 1 AND c = 2 AND a > 5", "B = 2 AND (A = 3 OR C = 1)",
        "A BETWEEN 3 AND 6 OR B = 0", "NOT A > 2 AND C IS NOT NULL", "a = 7"}) {
    TVEXExpression filter;
    filter.ParseForFilter(&cursor, rtl::Utf8ToUtf16(text), false, false);
    const std::vector<std::string> tree = Conjuncts(filter);
    const std::vector<int32_t> want = BruteForce(filter);
    cursor.FilterExpression = &filter;
    table->Rows()->Reads = 0;
    EXPECT_EQ(Walk(), want) << text;
    // Every node the index conditions took is back in the tree.
    EXPECT_EQ(Conjuncts(filter), tree) << text;
    cursor.FilterExpression = nullptr;
  }
  EXPECT_GT(table->Stats.RangeSteps, 0) << "the indexes served some of the filters";
}

TEST_F(ExpressionSearchTest, AnIndexEqualityOnTwoColumnsReadsOnlyItsRecords) {
  for (int32_t i = 0; i < 500; ++i) table->Add({i, i % 50, i % 10, i % 7});
  TVEXExpression filter;
  filter.ParseForFilter(&cursor, u"C = 3 AND B = 4", false, false);
  cursor.FilterExpression = &filter;
  table->Rows()->Reads = 0;
  const std::vector<int32_t> found = Walk();
  EXPECT_EQ(found.size(), 7u);  // i % 10 == 4 and i % 7 == 3: one i in 70
  EXPECT_LE(table->Rows()->Reads, 3 * static_cast<int32_t>(found.size()) + 3)
      << "the two-column index decides the whole filter";
  cursor.FilterExpression = nullptr;
}

// The twin of the plan a walk keeps from its start for its later steps: the
// same records in the same order as planning every step afresh, both ways,
// for filters an index serves (one and two columns, ranges, equalities) and
// ones it does not; the nodes are back in the tree after either walk.
TEST_F(ExpressionSearchTest, AWalkOnItsKeptPlanFindsWhatFreshPlansFind) {
  std::mt19937 random(92);
  for (int32_t i = 0; i < 300; ++i)
    table->Add({i, static_cast<int32_t>(random() % 30), static_cast<int32_t>(random() % 4),
                static_cast<int32_t>(random() % 6)});
  for (const char* text : {"A >= 10 AND A < 20", "B = 1 AND C > 2", "B = 3 AND C = 4 AND A < 25",
                           "a = 7", "A > 3 AND (B = 0 OR C = 5)", "C <> 2", "A < 0"}) {
    TVEXExpression filter;
    filter.ParseForFilter(&cursor, rtl::Utf8ToUtf16(text), false, false);
    const std::vector<std::string> tree = Conjuncts(filter);
    std::vector<int32_t> want = BruteForce(filter);
    cursor.FilterExpression = &filter;
    for (const bool forward : {true, false}) {
      const std::vector<int32_t> fresh = WalkWay(forward, true);
      EXPECT_EQ(WalkWay(forward, false), fresh) << text << (forward ? " forward" : " backward");
      if (!want.empty()) {
        EXPECT_NE(cursor.ViewPlan, nullptr) << text;
      }
      std::vector<int32_t> sorted = fresh;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, want) << text;
      EXPECT_EQ(Conjuncts(filter), tree) << text;
    }
    cursor.FilterExpression = nullptr;
    cursor.DisableRecordBitmap();
  }
}

// The next step takes the plan the walk's start kept; a record added between
// two steps changes the table's state, and the step after it plans again and
// finds the new record where it lies.
TEST_F(ExpressionSearchTest, AStepAfterAChangeOfTheTableDoesNotTakeTheKeptPlan) {
  for (int32_t i = 0; i < 50; ++i) table->Add({i, i % 10, i % 3, i % 4});
  TVEXExpression filter;
  filter.ParseForFilter(&cursor, u"A = 4", false, false);
  cursor.FilterExpression = &filter;
  TVEXPageItemID found{-1, 0};
  ASSERT_TRUE(table->FindRecordInView(cursor, nullptr, nullptr, true, true, found, nullptr, false));
  ASSERT_NE(cursor.ViewPlan, nullptr) << "the walk's start keeps its plan";
  const TVEXCursor::TVEXViewPlan* kept = cursor.ViewPlan.get();
  const int32_t keptState = kept->TableState;
  cursor.CurrentRecordID = found;
  cursor.FirstPosition = false;
  ASSERT_TRUE(
      table->FindRecordInView(cursor, nullptr, nullptr, false, true, found, nullptr, false));
  EXPECT_EQ(cursor.ViewPlan.get(), kept) << "the step walked on the kept plan";
  EXPECT_EQ(found.PageNo, 15);  // i = 14
  cursor.CurrentRecordID = found;
  table->Add({50, 4, 0, 0});
  std::vector<int32_t> rest;
  while (table->FindRecordInView(cursor, nullptr, nullptr, false, true, found, nullptr, false)) {
    rest.push_back(found.PageNo);
    cursor.CurrentRecordID = found;
    if (rest.size() > 60) break;
  }
  ASSERT_NE(cursor.ViewPlan, nullptr);
  EXPECT_NE(cursor.ViewPlan->TableState, keptState);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.size(), 4u);  // i = 24, 34, 44 and the new one
  cursor.FilterExpression = nullptr;
}

// The twin of the range choice a walk's start keeps for later starts of the
// same shape: filters of one shape whose values make another index range the
// cheaper one (A = 0 holds for most records, any other A for one), walked
// from their starts both ways with the choice kept from the start before and
// with a choice priced afresh: the same records in the same order, the
// filter's records, whichever range the kept choice names.
TEST_F(ExpressionSearchTest, AWalkStartOnAKeptRangeChoiceFindsWhatAFreshChoiceFinds) {
  std::mt19937 random(92);
  for (int32_t i = 0; i < 400; ++i)
    table->Add({i, i % 4 == 0 ? i : 0, static_cast<int32_t>(random() % 4),
                static_cast<int32_t>(random() % 5)});
  int32_t differed = 0;
  int32_t keptUses = 0;
  for (const bool forward : {true, false})
    for (const char* text : {"A = 0 AND B = 1", "A = 8 AND B = 1", "A = 0 AND B = 2",
                             "A = 40 AND B = 3", "A = 5 AND B = 0", "A = 0 AND B = 3"}) {
      TVEXExpression filter;
      filter.ParseForFilter(&cursor, rtl::Utf8ToUtf16(text), false, false);
      const std::vector<int32_t> want = BruteForce(filter);
      cursor.FilterExpression = &filter;
      {
        SCOPED_TRACE(std::string(text) + (forward ? " forward" : " backward"));
        const std::vector<int32_t> kept = WalkWay(forward, false);
        ASSERT_NE(cursor.RangeChoice, nullptr);
        const int32_t keptChoice = cursor.RangeChoice->ScanConditionNo;
        keptUses = std::max(keptUses, cursor.RangeChoice->Uses);
        std::unique_ptr<TVEXCursor::TVEXRangeChoice> held = std::move(cursor.RangeChoice);
        const std::vector<int32_t> fresh = WalkWay(forward, false);
        ASSERT_NE(cursor.RangeChoice, nullptr);
        if (cursor.RangeChoice->ScanConditionNo != keptChoice) ++differed;
        cursor.RangeChoice = std::move(held);
        EXPECT_EQ(kept, fresh);
        std::vector<int32_t> sorted = kept;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, want);
      }
      cursor.FilterExpression = nullptr;
      cursor.DisableRecordBitmap();
    }
  EXPECT_GT(keptUses, 1) << "later starts took the kept choice";
  EXPECT_GT(differed, 0) << "some kept choice named another range than a fresh one";
}

}  // namespace
}  // namespace vex
