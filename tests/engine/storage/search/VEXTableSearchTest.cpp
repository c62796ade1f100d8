// The table search over a fake table of integer columns: the plan it picks
// (shown by the records and index entries it touches), the order it returns
// records in, contradictions, the filter given back whole, and a seeded model
// of random tables and filters against a brute-force filter of a vector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "VEXSearchFakes.h"
#include "VEXSearchTableFakes.h"
#include "foundation/VEXExcept.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::AddIndexDef;
using testing::AndFilter;
using testing::Comparison;
using testing::FakePageStore;
using testing::SearchDatabase;
using testing::SearchTable;
using testing::TestCursor;
using testing::TestSession;
using testsupport::RaisesNativeError;

// Fields ID, A, B, C (all integers, in that order), on pages of PageSize
// bytes.
template <uint16_t PageSize>
class SearchFixture : public ::testing::Test {
 protected:
  // Must run before any other helper of the fixture, since it sets table, which Value, Find and
  // Walk all use. The callback fills the index definitions, so each test picks its own indexes.
  // UseBTree is set before CreateTable, so the indexes are built with it. The record and key
  // buffers both get the in-memory record size.
  void Open(const std::function<void(TVEXIndexDefs&)>& Indexes, bool BTree = false) {
    session.SetConnected(true);
    table = static_cast<SearchTable*>(db.FindOrCreateTableData(cursor));
    table->UseBTree = BTree;
    TVEXFieldDefs fields;
    for (const char* name : {"ID", "A", "B", "C"}) AddField(fields, name, aftInteger);
    TVEXIndexDefs indexes;
    Indexes(indexes);
    TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    cursor.SetRecordBufferSize(table->Fields().GetMemoryRecordBufferSize());
    cursor.SetKeyBufferSize(table->Fields().GetMemoryRecordBufferSize());
  }

  // Reads the stored bytes of the record at id.PageNo and ignores the item number. Records.at
  // throws for a page that holds no record, so a deleted or unknown id fails loudly instead of
  // reading stray bytes.
  int32_t Value(TVEXPageItemID id, const char* field) {
    return AndFilter::FieldValue(table->Fields(), table->Rows()->Records.at(id.PageNo).data(),
                                 field);
  }

  // Returns {-1, 0} whenever FindRecordInView reports no match. Callers test PageNo against -1 to
  // tell "nothing found" from a record.
  TVEXPageItemID Find(bool restart, bool forward, TVEXBaseExpression* expression = nullptr,
                      TVEXRecordBitmap* bitmap = nullptr) {
    TVEXPageItemID found{-1, 0};
    if (!table->FindRecordInView(cursor, expression, nullptr, restart, forward, found, bitmap,
                                 false))
      return {-1, 0};
    return found;
  }

  // The page numbers of the whole view in the cursor's order, stepping as
  // navigation does: a restart from the end, then on from each record found.
  std::vector<int32_t> Walk(bool forward, TVEXRecordBitmap* bitmap = nullptr) {
    std::vector<int32_t> ids;
    // Clears any place a test left behind, so that the first Find starts from the end chosen by
    // forward, not from an earlier record.
    cursor.CurrentRecordID = {-1, 0};
    cursor.FirstPosition = forward;
    cursor.LastPosition = !forward;
    bool restart = true;
    for (TVEXPageItemID found = Find(true, forward, nullptr, bitmap); found.PageNo != -1;
         found = Find(restart, forward, nullptr, bitmap)) {
      ids.push_back(found.PageNo);
      cursor.CurrentRecordID = found;
      // Clearing both end flags makes the next Find go on from CurrentRecordID instead of starting
      // again from an end.
      cursor.FirstPosition = cursor.LastPosition = false;
      restart = false;
      // A walk cannot return more records than the table stores. Once it does, the search must be
      // cycling, so the test fails and the loop stops instead of running forever.
      if (ids.size() > table->Rows()->Records.size()) {
        ADD_FAILURE() << "the walk does not end";
        break;
      }
    }
    return ids;
  }

  // Sorts by pointer address, so two lists holding the same comparison nodes compare equal
  // whatever order they were listed in.
  static std::vector<Comparison*> Sorted(std::vector<Comparison*> nodes) {
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

  // Random tables and AND-ed filters (with a range on the cursor's index now
  // and then), walked in every order the cursor can run in, forward,
  // backward, and through the view bitmap, against a brute-force filter of a
  // vector.
  // SameConstant: every filter is two comparisons of one field with one
  // constant (A <= 3 AND A < 3), the pairs whose merge decides the range.
  void RunModel(uint32_t Seed, int32_t Records, int32_t Rounds, bool BTree,
                bool SameConstant = false);

  // The store's page size is the fixture's template parameter, which is how the two fixtures below
  // differ.
  FakePageStore pages{PageSize, 40};
  SearchDatabase db{&pages};
  TestSession session{&db};
  TestCursor cursor{session, "Stays"};
  // Stays null until Open runs.
  SearchTable* table = nullptr;
};

class TableSearchTest : public SearchFixture<4096> {};
// Small pages, so the B-trees grow several levels.
class BTreeSearchTest : public SearchFixture<512> {};

TEST_F(TableSearchTest, UniqueEqualityTakesItsIndexWithoutEstimateAndReadsAlmostNothing) {
  Open([](TVEXIndexDefs& d) {
    AddIndexDef(d, "ByA", {"A"});
    AddIndexDef(d, "ByID", {"ID"}, true);
  });
  // 7919 and 1000 share no factor, so ID runs through every value from 0 to 999 once, in scrambled
  // order of insertion. A cycles through 0..9.
  for (int32_t i = 0; i < 1000; ++i) table->Add({(i * 7919) % 1000, i % 10, i % 3, i});
  // A >= 0 holds for every record, so only ID = 500 narrows the search, and the unique index ByID
  // can answer it.
  AndFilter filter({{"A", scGreaterEqual, 0}, {"ID", scEqual, 500}}, &table->Fields());
  cursor.FilterExpression = &filter;

  const TVEXPageItemID found = Find(true, true);
  ASSERT_NE(found.PageNo, -1);
  EXPECT_EQ(Value(found, "ID"), 500);
  EXPECT_EQ(table->Stats.Estimates, 0) << "no cost estimate for a unique equality";
  EXPECT_LE(table->Rows()->Reads, 2);
  EXPECT_LE(filter.Evaluations, 2);
  // After the search, the filter again holds both of its comparisons, even though the search took
  // some of them over while it ran.
  EXPECT_EQ(Sorted(filter.Present), Sorted({&filter.All[0], &filter.All[1]}));

  // Going on from it: the one record of the key was the last.
  cursor.CurrentRecordID = found;
  cursor.FirstPosition = false;
  // The counter is reset so that the bound below counts only the step on from the found record.
  table->Rows()->Reads = 0;
  EXPECT_EQ(Find(false, true).PageNo, -1);
  EXPECT_LE(table->Rows()->Reads, 3);
}

TEST_F(TableSearchTest, PhysicalOrderReturnsRecordIdOrderWhileAnIndexServesTheFilter) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  std::vector<int32_t> want;
  for (int32_t i = 0; i < 200; ++i) {
    // 37 and 50 share no factor, so A runs through 0..49 four times over the 200 records. That
    // gives 40 records with A in [10, 20), which want collects in page order.
    const int32_t a = (i * 37) % 50;
    const TVEXPageItemID id = table->Add({i, a, 0, 0});
    if (a >= 10 && a < 20) want.push_back(id.PageNo);
  }
  AndFilter filter({{"A", scGreaterEqual, 10}, {"A", scLower, 20}}, &table->Fields());
  cursor.FilterExpression = &filter;

  const TVEXPageItemID first = Find(true, true);
  EXPECT_EQ(first.PageNo, want.front());
  // Both comparisons are on A, so the range of ByA answers them without reading a single record.
  EXPECT_EQ(table->Rows()->Reads, 0) << "the index range decides the whole filter";
  EXPECT_GT(table->Stats.RangeSteps, 0);

  EXPECT_EQ(Walk(true), want) << "the nearest in record-id order, not the next in the index";
  std::vector<int32_t> backward(want.rbegin(), want.rend());
  EXPECT_EQ(Walk(false), backward);
  // Both comparisons are back in the filter after the two walks.
  EXPECT_EQ(filter.Present.size(), 2u);

  // An equality goes on from the current record in the index, and from the
  // range's start when that record has gone meanwhile.
  AndFilter equal({{"A", scEqual, 11}}, &table->Fields());
  cursor.FilterExpression = &equal;
  std::vector<int32_t> elevens;
  for (int32_t page : want)
    if (Value({page, 0}, "A") == 11) elevens.push_back(page);
  // A = 11 occurs once in every 50 records, so four times in 200.
  ASSERT_EQ(elevens.size(), 4u);
  EXPECT_EQ(Walk(true), elevens);
  cursor.CurrentRecordID = {elevens[1], 0};
  cursor.FirstPosition = cursor.LastPosition = false;
  TVEXPageItemID gone = cursor.CurrentRecordID;
  // The cursor's own record is deleted while the cursor still stands on it. The next two steps
  // must then start from the range instead of from that record's key.
  table->Rows()->DeleteRecord(0, gone);
  EXPECT_EQ(Find(false, true).PageNo, elevens[2]);
  EXPECT_EQ(Find(false, false).PageNo, elevens[0]);
}

TEST_F(TableSearchTest, IndexRangeWithStartAndEndRunsInIndexOrder) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  struct Rec {
    int32_t a, page;
  };
  std::vector<Rec> want;
  for (int32_t i = 0; i < 120; ++i) {
    // 13 and 40 share no factor, so each value of A occurs three times in 120 records.
    const int32_t a = (i * 13) % 40;
    const TVEXPageItemID id = table->Add({i, a, 0, 0});
    if (a >= 10 && a < 20) want.push_back({a, id.PageNo});
  }
  // A stable sort keeps page order among records with equal A, which is the order the index walk
  // is expected to give for ties.
  std::stable_sort(want.begin(), want.end(), [](const Rec& x, const Rec& y) { return x.a < y.a; });
  std::vector<int32_t> ids;
  for (const Rec& r : want) ids.push_back(r.page);

  // Records built with A = 10 and A = 20 serve as the range keys. Only their first key field is
  // compared, because both field counts are set to 1 below.
  std::vector<uint8_t> from = table->Row({0, 10}), to = table->Row({0, 20});
  cursor.SetIndexID(table->IndexIdOf("ByA"));
  cursor.RangeStartBuffer = from.data();
  cursor.RangeEndBuffer = to.data();
  cursor.RangeStartKeyFieldCount = cursor.RangeEndKeyFieldCount = 1;
  // An exclusive end leaves out A = 20, which matches the half-open test that built want.
  cursor.RangeEndExclusive = true;

  EXPECT_EQ(Walk(true), ids);
  EXPECT_LE(table->Rows()->Reads, static_cast<int64_t>(ids.size()))
      << "only the record each step goes on from is read";
  EXPECT_EQ(Walk(false), std::vector<int32_t>(ids.rbegin(), ids.rend()));

  // The bitmap is built from the same index range, so it must count exactly the records the walk
  // returned.
  table->BuildRecordBitmap(cursor);
  ASSERT_NE(cursor.RecordBitmap, nullptr);
  EXPECT_TRUE(cursor.RecordBitmap->Active());
  EXPECT_TRUE(cursor.RecordBitmap->IndexBased());
  EXPECT_EQ(cursor.RecordBitmap->GetRecordCount(), static_cast<int64_t>(ids.size()));
  EXPECT_EQ(Walk(true, cursor.RecordBitmap.get()), ids) << "walked from the bitmap";
}

TEST_F(TableSearchTest, ContradictoryRangeAndFilterReadNothing) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  // A = i % 20 runs from 0 to 19.
  for (int32_t i = 0; i < 50; ++i) table->Add({i, i % 20, 0, 0});
  std::vector<uint8_t> from = table->Row({0, 10});
  cursor.SetIndexID(table->IndexIdOf("ByA"));
  cursor.RangeStartBuffer = from.data();
  cursor.RangeStartKeyFieldCount = 1;
  // A < 5 can never meet a range that starts at A = 10. The search must see this before touching
  // any record or index entry, so reads, range steps and evaluations all stay zero.
  AndFilter filter({{"A", scLower, 5}}, &table->Fields());
  cursor.FilterExpression = &filter;

  EXPECT_EQ(Find(true, true).PageNo, -1);
  EXPECT_EQ(table->Rows()->Reads, 0);
  EXPECT_EQ(table->Stats.RangeSteps, 0);
  EXPECT_EQ(filter.Evaluations, 0);
  EXPECT_EQ(filter.Present.size(), 1u);
}

TEST_F(TableSearchTest, FiltersHoldAllTheirComparisonsAgainAfterAFailedSearch) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  for (int32_t i = 0; i < 30; ++i) table->Add({i, i % 10, i % 2, 0});
  // Two of the three comparisons are on A, which the index can take over. B = 1 has to be checked
  // on the records themselves.
  AndFilter filter({{"A", scGreaterEqual, 2}, {"B", scEqual, 1}, {"A", scLowerEqual, 7}},
                   &table->Fields());
  AndFilter locate({{"A", scEqual, 3}}, &table->Fields());
  cursor.FilterExpression = &filter;
  // Any record that reaches the dataset's filter raises 12345 in the middle of the search.
  cursor.FilterRecord = [](const uint8_t*, db::TDataSet*) -> bool {
    throw EVEXException(12345, "the dataset's filter failed");
  };
  // A snapshot of the filter's comparisons, taken before anything fails, so every later check can
  // compare against it.
  const auto before = Sorted(filter.Present);
  EXPECT_THAT([&] { Find(true, true, &locate); }, RaisesNativeError(12345));
  EXPECT_EQ(Sorted(filter.Present), before);
  EXPECT_EQ(locate.Present.size(), 1u);

  // Also when the expression fails while it gives up its comparisons.
  cursor.FilterRecord = nullptr;
  // Makes the fake filter raise 12346 while it hands its comparisons over to the search.
  filter.FailRemoval = true;
  EXPECT_THAT([&] { Find(true, true); }, RaisesNativeError(12346));
  EXPECT_EQ(Sorted(filter.Present), before);
  filter.FailRemoval = false;

  // And a key search on a cursor in physical order is refused before any.
  cursor.FilterRecord = nullptr;
  // A key condition on ByA. The cursor has never been given an index, so it still runs in physical
  // order.
  TVEXScanSearchCondition key;
  key.Condition = scEqual;
  key.IndexID = table->IndexIdOf("ByA");
  key.KeyFieldCount = 1;
  TVEXPageItemID found{};
  EXPECT_THAT(
      [&] { table->FindRecordInView(cursor, nullptr, &key, true, true, found, nullptr, false); },
      RaisesNativeError(20258));
  EXPECT_EQ(Sorted(filter.Present), before);
}

// The plan shows in what the search touched: index range steps, or records
// read one after the other.
TEST_F(TableSearchTest, CostModelTakesTheRangeOnlyWhileItReadsFewerPagesThanAScan) {
  Open([](TVEXIndexDefs& d) {
    AddIndexDef(d, "ByA", {"A"});
    AddIndexDef(d, "ByID", {"ID"});
  });
  // A = i % 100 and B = i % 2, so A < n matches n percent of the records and B = 1 matches half of
  // them.
  for (int32_t i = 0; i < 1000; ++i) table->Add({i, i % 100, i % 2, 0});
  struct Case {
    std::vector<Comparison> filter;
    const char* order;
    bool wantIndex;
  };
  const Case cases[] = {
      {{{"A", scLower, 5}, {"B", scEqual, 1}}, nullptr, true},    // 5 %, records read
      {{{"A", scLower, 95}, {"B", scEqual, 1}}, nullptr, false},  // 95 %, records read
      {{{"A", scLower, 95}}, nullptr, true},                      // the index decides alone
      {{{"A", scLower, 60}, {"B", scEqual, 1}}, "ByID", true},    // a scan in ID order costs more
  };
  for (const Case& t : cases) {
    AndFilter filter(t.filter, &table->Fields());
    cursor.FilterExpression = &filter;
    cursor.SetIndexID(t.order != nullptr ? table->IndexIdOf(t.order) : -1);
    // Statistics and read counts are reset per case, so each expectation sees only its own search.
    table->Stats = {};
    table->Rows()->Reads = 0;
    EXPECT_NE(Find(true, true).PageNo, -1);
    EXPECT_EQ(table->Stats.RangeSteps > 0, t.wantIndex)
        << t.filter[0].Value << (t.order != nullptr ? t.order : " physical");
    // Every case must go through the cost estimate, even the one the index can answer alone.
    EXPECT_GT(table->Stats.Estimates, 0) << "priced, not preferred";
  }
}

TEST_F(TableSearchTest, UnknownIndexesAndVanishedRecordsGiveTheirErrors) {
  Open([](TVEXIndexDefs& d) {
    AddIndexDef(d, "ByA", {"A"});
    AddIndexDef(d, "ByID", {"ID"});
  });
  for (int32_t i = 0; i < 100; ++i) table->Add({i, i % 10, 0, 0});

  // A key condition on an index the table does not have, priced for a scan.
  TVEXScanSearchCondition key;
  key.Condition = scEqual;
  // The table has only two indexes, so this id matches none of them.
  key.IndexID = 9999;
  key.KeyFieldCount = 1;
  std::vector<uint8_t> keyRecord = table->Row({0, 3});
  key.KeyRecordBuffer = keyRecord.data();
  key.KeyRecordBufferSize = static_cast<int32_t>(keyRecord.size());
  cursor.SetIndexID(table->IndexIdOf("ByA"));
  TVEXPageItemID found{};
  EXPECT_THAT(
      [&] { table->FindRecordInView(cursor, nullptr, &key, true, true, found, nullptr, false); },
      RaisesNativeError(20058));

  // In ID order with a filter on A served by its own index, going on from a
  // record that has gone and that the cursor never read (a place set
  // directly, no key noted to go on from).
  AndFilter filter({{"A", scEqual, 4}}, &table->Fields());
  cursor.FilterExpression = &filter;
  cursor.SetIndexID(table->IndexIdOf("ByID"));
  // Page 5 holds the record added with i = 4, whose A is 4. That record matches the filter before
  // it is deleted.
  cursor.CurrentRecordID = {5, 0};
  cursor.FirstPosition = false;
  TVEXPageItemID gone = cursor.CurrentRecordID;
  table->Rows()->DeleteRecord(0, gone);
  EXPECT_THAT([&] { Find(false, true); }, RaisesNativeError(10387));
  EXPECT_EQ(filter.Present.size(), 1u);
}

TEST_F(TableSearchTest, RecordFilterSeesTheRecordWithItsIdAtTheBookmark) {
  Open([](TVEXIndexDefs&) {});
  for (int32_t i = 0; i < 10; ++i) table->Add({i, i % 3, 0, 0});
  const int32_t recordSize = table->Fields().GetMemoryRecordBufferSize();
  // The bookmark is placed right after the record's fields, and the buffer is made larger to hold
  // it.
  cursor.SetBookmarkOffset(recordSize);
  cursor.SetRecordBufferSize(recordSize + 7);
  std::vector<int32_t> seen;
  cursor.FilterRecord = [&](const uint8_t* buffer, db::TDataSet*) {
    TVEXPageItemID id{};
    // Reads the record id that the search copied in at the bookmark offset.
    std::memcpy(&id, buffer + recordSize, sizeof id);
    seen.push_back(id.PageNo);
    return AndFilter::FieldValue(table->Fields(), buffer, "A") == 1;
  };
  // A = i % 3 is 1 for i = 1, 4 and 7, which sit on pages 2, 5 and 8.
  EXPECT_EQ(Walk(true), std::vector<int32_t>({2, 5, 8}));
  // The first record passed to the filter is page 1, so the filter sees records from the start of
  // the table with their own ids.
  EXPECT_EQ(seen.front(), 1);
}

TEST_F(TableSearchTest, BitmapOfAnUnrestrictedDenseTableSetsEveryBitAtOnce) {
  Open([](TVEXIndexDefs&) {});
  for (int32_t i = 0; i < 70; ++i) table->Add({i, 0, 0, 0});
  // Marks the table as dense. With no filter and no range, the bitmap is then expected to be set
  // without reading any record.
  table->Dense = true;
  table->BuildRecordBitmap(cursor);
  EXPECT_EQ(table->Rows()->Reads, 0);
  EXPECT_TRUE(cursor.RecordBitmap->Active());
  EXPECT_EQ(cursor.RecordBitmap->GetRecordCount(), 70);
  EXPECT_EQ(cursor.FirstPosition, true) << "the cursor's position is put back";
}

TEST_F(TableSearchTest, DistinctStepsSkipEqualRecordsAndThinTheBitmap) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  for (int32_t i = 0; i < 30; ++i) table->Add({i, i % 5, 0, 0});  // page i + 1
  cursor.SetIndexID(table->IndexIdOf("ByA"));
  cursor.DistinctFieldCount = 1;

  // From the first record of A = 2 (page 3), in the order of A.
  std::vector<uint8_t> current = table->Rows()->Records.at(3);
  cursor.CurrentRecordID = {3, 0};
  cursor.FirstPosition = false;
  cursor.DistinctRecordBuffer = current.data();
  // A = i % 5. The records of A = 3 are i = 3, 8, …, and the first of them, i = 3, sits on page 4.
  EXPECT_EQ(Find(false, true).PageNo, 4) << "the first record of A = 3";
  // The last record of A = 1 before 30 is i = 26, which sits on page 27.
  EXPECT_EQ(Find(false, false).PageNo, 27) << "the last record of A = 1";

  cursor.DistinctRecordBuffer = nullptr;
  table->BuildRecordBitmap(cursor);
  EXPECT_EQ(cursor.RecordBitmap->GetRecordCount(), 5) << "one record per value of A";

  // A = 9 is a value no record had before, so the refreshed bitmap gains one record, going from 5
  // to 6.
  table->Add({30, 9, 0, 0});
  EXPECT_TRUE(cursor.RecordBitmap->Outdated());
  table->RefreshRecordBitmap(cursor);
  EXPECT_FALSE(cursor.RecordBitmap->Outdated());
  EXPECT_EQ(cursor.RecordBitmap->GetRecordCount(), 6);
}

TEST_F(TableSearchTest, CurrentRecordIsInTheViewWhenRangeFilterAndRecordFilterAllAgree) {
  Open([](TVEXIndexDefs& d) { AddIndexDef(d, "ByA", {"A"}); });
  std::vector<uint8_t> from = table->Row({0, 2}), to = table->Row({0, 4});
  cursor.SetIndexID(table->IndexIdOf("ByA"));
  cursor.RangeStartBuffer = from.data();
  cursor.RangeEndBuffer = to.data();
  cursor.RangeStartKeyFieldCount = cursor.RangeEndKeyFieldCount = 1;
  cursor.RangeEndExclusive = true;
  AndFilter filter({{"B", scEqual, 1}}, &table->Fields());
  cursor.FilterExpression = &filter;
  // Each case switches this to decide what the record filter answers.
  bool recordFilter = true;
  cursor.FilterRecord = [&](const uint8_t*, db::TDataSet*) { return recordFilter; };

  struct Case {
    int32_t a, b;
    bool recordFilter, want;
  };
  // Only the first two cases meet every condition. Each of the others breaks exactly one: the
  // range end (4), the range start (1), the filter (B = 0) or the record filter. The A = 2 case
  // passing shows the range start is taken inclusive here.
  const Case cases[] = {{2, 1, true, true},  {3, 1, true, true},  {4, 1, true, false},
                        {1, 1, true, false}, {2, 0, true, false}, {3, 1, false, false}};
  // IsRecordInView runs with the table's database lock held.
  TVEXLockGuard lock(table->DatabaseLock());
  for (const Case& t : cases) {
    std::vector<uint8_t> record = table->Row({0, t.a, t.b});
    cursor.SetCurrentRecordBuffer(record.data());
    recordFilter = t.recordFilter;
    EXPECT_EQ(table->IsRecordInView(cursor), t.want)
        << "A=" << t.a << " B=" << t.b << " record filter " << t.recordFilter;
  }
  // The record vector lived only inside the loop, so the cursor must not keep pointing at it.
  cursor.SetCurrentRecordBuffer(nullptr);
}

template <uint16_t PageSize>
void SearchFixture<PageSize>::RunModel(uint32_t Seed, int32_t Records, int32_t Rounds, bool BTree,
                                       bool SameConstant) {
  Open(
      [](TVEXIndexDefs& d) {
        AddIndexDef(d, "ByID", {"ID"}, true);
        AddIndexDef(d, "ByA", {"A"});
        AddIndexDef(d, "ByBC", {"B", "C"});
      },
      BTree);
  const char* fieldNames[] = {"ID", "A", "B", "C"};
  // The value bounds used for random constants: ID is a permutation of 0..Records-1, A lies in [0,
  // 10), B in [0, 5) and C in [0, 20).
  const int32_t ranges[] = {Records, 10, 5, 20};
  struct Order {
    const char* index;
    std::vector<int32_t> columns;  // field numbers
  };
  // Each order names its index and the field numbers of its key. The brute-force result is sorted
  // on those fields, and physical order has none, so it stays in insertion order.
  const Order orders[] = {{nullptr, {}}, {"ByID", {0}}, {"ByA", {1}}, {"ByBC", {2, 3}}};

  std::mt19937 rng(Seed);
  // Gives a value in [0, n). n must be positive.
  const auto pick = [&](int32_t n) {
    return static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
  };
  std::vector<std::vector<int32_t>> rows;
  std::vector<int32_t> ids(Records);
  for (int32_t i = 0; i < Records; ++i) ids[i] = i;
  // IDs are shuffled so that ID order differs from physical order.
  std::shuffle(ids.begin(), ids.end(), rng);
  for (int32_t i = 0; i < Records; ++i) {
    rows.push_back({ids[i], pick(ranges[1]), pick(ranges[2]), pick(ranges[3])});
    table->Add(rows.back());
  }

  const TVEXSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  for (int32_t round = 0; round < Rounds; ++round) {
    std::vector<Comparison> comparisons;
    if (SameConstant) {
      const int32_t f = pick(4);
      // pick(ranges[f] + 1) can give one more than the largest stored value, for example A = 10,
      // so some filters match nothing or everything.
      const int32_t value = pick(ranges[f] + 1);
      for (int32_t k = 0; k < 2; ++k) comparisons.push_back({fieldNames[f], ops[pick(5)], value});
    } else {
      // Each round has between one and three comparisons.
      const int32_t count = 1 + pick(3);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t f = pick(4);
        comparisons.push_back({fieldNames[f], ops[pick(5)], pick(ranges[f] + 1)});
      }
    }
    AndFilter filter(comparisons, &table->Fields());
    const Order& order = orders[pick(4)];
    cursor.SetIndexID(order.index != nullptr ? table->IndexIdOf(order.index) : -1);
    cursor.FilterExpression = &filter;
    cursor.RangeStartBuffer = cursor.RangeEndBuffer = nullptr;
    std::vector<uint8_t> from, to;
    int32_t low = INT32_MIN, high = INT32_MAX;
    // About a third of the rounds that have an index also get a range on the index's first key
    // field.
    if (order.index != nullptr && pick(3) == 0) {
      const int32_t column = order.columns[0];
      low = pick(ranges[column]);
      // high is never below low and can go past the largest value of the field. Both can happen.
      high = low + pick(ranges[column]);
      // The other fields are 0. They do not matter, because the range key counts only one field.
      std::vector<int32_t> values(4, 0);
      values[column] = low;
      from = table->Row(values);
      values[column] = high;
      to = table->Row(values);
      cursor.RangeStartBuffer = from.data();
      cursor.RangeEndBuffer = to.data();
      cursor.RangeStartKeyFieldCount = cursor.RangeEndKeyFieldCount = 1;
      cursor.RangeStartExclusive = pick(2) == 0;
      cursor.RangeEndExclusive = pick(2) == 0;
    }

    std::vector<int32_t> want;  // row numbers
    for (int32_t r = 0; r < Records; ++r) {
      bool ok = true;
      for (const Comparison& c : comparisons)
        ok = ok &&
             AndFilter::Holds(rows[r][table->Fields().GetDefNumberByName(c.Field)], c.Op, c.Value);
      if (cursor.RangeStartBuffer != nullptr) {
        const int32_t v = rows[r][order.columns[0]];
        ok = ok && (cursor.RangeStartExclusive ? v > low : v >= low) &&
             (cursor.RangeEndExclusive ? v < high : v <= high);
      }
      if (ok) want.push_back(r);
    }
    // A stable sort on the order's key columns. Ties keep their row order, which is the physical
    // order.
    std::stable_sort(want.begin(), want.end(), [&](int32_t x, int32_t y) {
      for (int32_t column : order.columns)
        if (rows[x][column] != rows[y][column]) return rows[x][column] < rows[y][column];
      return false;
    });
    // Record r was the r-th Add, and it sits on page r + 1.
    for (int32_t& r : want) r += 1;  // page numbers

    SCOPED_TRACE("round " + std::to_string(round) + " order " +
                 (order.index != nullptr ? order.index : "physical"));
    // Addresses of every comparison the filter owns, to check at the end of the round that the
    // search handed all of them back.
    const auto all = Sorted([&] {
      std::vector<Comparison*> nodes;
      for (Comparison& c : filter.All) nodes.push_back(&c);
      return nodes;
    }());
    EXPECT_EQ(Walk(true), want);
    EXPECT_EQ(Walk(false), std::vector<int32_t>(want.rbegin(), want.rend()));
    // A fresh bitmap passed to Walk, which the search fills as it goes.
    TVEXRecordBitmap sideEffect(table);
    EXPECT_EQ(Walk(true, &sideEffect), want) << "a bitmap filled on the way";
    // The walked bitmap is dropped so that BuildRecordBitmap builds a new one from the current
    // filter.
    cursor.RecordBitmap.reset();
    table->BuildRecordBitmap(cursor);
    EXPECT_EQ(cursor.RecordBitmap->GetRecordCount(), static_cast<int64_t>(want.size()));
    EXPECT_EQ(Walk(true, cursor.RecordBitmap.get()), want) << "walked from the built bitmap";
    EXPECT_EQ(Sorted(filter.Present), all) << "the filter is whole again";
    // After the first failing round the run stops, since later rounds would only repeat the
    // failure.
    if (::testing::Test::HasFailure()) return;
    // The filter is destroyed at the end of the round, so the cursor must not keep a pointer to
    // it.
    cursor.FilterExpression = nullptr;
  }
}

TEST_F(TableSearchTest, ModelRandomFiltersGiveTheBruteForceSetInTheCursorsOrder) {
  // A fixed seed makes every round repeat exactly from one run to the next.
  RunModel(20261211, 60, 120, false);
}

TEST_F(BTreeSearchTest, ModelOverBTreeIndexesGivesTheBruteForceSetInTheCursorsOrder) {
  RunModel(4711, 80, 60, true);
}

TEST_F(BTreeSearchTest, ModelOfTwoBoundsWithOneConstantKeepsTheTighterOne) {
  RunModel(20261212, 80, 60, true, true);
}

}  // namespace
}  // namespace vex
