// A cursor's view bitmap over the fake engine, where a record's bit is its
// page number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "../VEXDatabaseFakes.h"
#include "../VEXManagerFakes.h"
#include "foundation/VEXFastPaths.h"
#include "storage/VEXTableData.h"
#include "storage/search/VEXRecordBitmap.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::FakeDatabaseData;
using testing::FakePageStore;
using testing::FakeRecordManager;
using testing::FakeTableData;
using testing::TestCursor;
using testing::TestSession;
using testsupport::RaisesNativeError;

class RecordBitmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.SetConnected(true);
    table = static_cast<FakeTableData*>(db.FindOrCreateTableData(cursor));
    TVEXFieldDefs fields;
    AddField(fields, "Id", aftInteger);
    TVEXIndexDefs indexes;
    TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
  }

  TVEXPageItemID Rec(int32_t bit) { return {bit, 0}; }
  std::vector<int32_t> Walk(TVEXRecordBitmap& bitmap, bool forward) {
    std::vector<int32_t> bits;
    TVEXPageItemID at{0, 0};
    bool restart = true;
    while (bitmap.FindRecord(restart, forward, at, at)) {
      bits.push_back(at.PageNo);
      restart = false;
    }
    return bits;
  }

  void SearchesFindWhatASetOfTheBitsHas();

  FakePageStore pages;
  FakeDatabaseData db{&pages};
  TestSession session{&db};
  TestCursor cursor{session, "Guests"};
  FakeTableData* table = nullptr;
};

TEST_F(RecordBitmapTest, CountsNumbersAndFindsOverSetBits) {
  EXPECT_THAT([] { TVEXRecordBitmap nil(nullptr); }, RaisesNativeError(10425));
  TVEXRecordBitmap bitmap(table);
  EXPECT_FALSE(bitmap.Active());
  EXPECT_EQ(bitmap.TableState(), -1);
  bitmap.SetSize(12);
  for (int32_t bit : {2, 5, 9}) bitmap.ShowRecord(Rec(bit));

  EXPECT_EQ(bitmap.GetRecordCount(), 3);
  EXPECT_EQ(bitmap.GetRecordIDByRecNo(2).PageNo, 5);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Rec(9)), 3);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Rec(7)), 2) << "a clear bit takes the view record before it";
  EXPECT_EQ(bitmap.GetRecNoByRecordID(Rec(12)), -1) << "beyond the bitmap";
  EXPECT_THAT([&] { bitmap.GetRecordIDByRecNo(4); }, RaisesNativeError(10413));
  EXPECT_TRUE(bitmap.IsRecordVisible(Rec(5)));
  EXPECT_FALSE(bitmap.IsRecordVisible(Rec(6)));
  EXPECT_FALSE(bitmap.IsRecordVisible(Rec(40)));

  EXPECT_EQ(Walk(bitmap, true), std::vector<int32_t>({2, 5, 9}));
  EXPECT_EQ(Walk(bitmap, false), std::vector<int32_t>({9, 5, 2}));
  TVEXPageItemID found{};
  ASSERT_TRUE(bitmap.FindRecord(false, false, Rec(30), found)) << "from beyond the end backward";
  EXPECT_EQ(found.PageNo, 9);
  EXPECT_FALSE(bitmap.FindRecord(false, true, Rec(30), found));

  bitmap.HideRecord(Rec(5));
  bitmap.HideRecord(Rec(50));
  EXPECT_EQ(bitmap.Size(), 12) << "hiding beyond the bitmap does not grow it";
  bitmap.ShowRecord(Rec(20));
  EXPECT_EQ(bitmap.Size(), 21);
  EXPECT_EQ(Walk(bitmap, true), std::vector<int32_t>({2, 9, 20})) << "bits between stay clear";
  bitmap.SetAllBits();
  EXPECT_EQ(bitmap.GetRecordCount(), 21);
  // A run shows as its records one by one: past the bitmap it grows, a bit
  // already set stays set once.
  std::vector<TVEXPageItemID> run;
  for (int32_t bit : {0, 130, 9, 75}) run.push_back(Rec(bit));
  for (int32_t bit = 140; bit < 210; ++bit) run.push_back(Rec(bit));
  bitmap.ShowRecords(run.data(), static_cast<int32_t>(run.size()));
  EXPECT_EQ(bitmap.Size(), 210);
  EXPECT_EQ(bitmap.GetRecordCount(), 21 + 2 + 70);
  std::vector<int32_t> shown = Walk(bitmap, true);
  EXPECT_EQ(std::vector<int32_t>(shown.begin() + 20, shown.begin() + 24),
            std::vector<int32_t>({20, 75, 130, 140}));
  EXPECT_EQ(shown.back(), 209);
}

// The buffer a closed cursor's bitmap leaves with its table serves the next
// bitmap: each shows only its own records, as a bitmap with a buffer of its
// own does beside it; the larger buffer is the one kept.
TEST_F(RecordBitmapTest, ASpareBufferServesTheNextBitmapAsANewOneWould) {
  TVEXBitsArray spare;
  {
    TVEXRecordBitmap first(table);
    first.TakeSpareBuffer(spare);
    for (int32_t bit : {3, 4000, 9000}) first.ShowRecord(Rec(bit));
    // More bits than a bitmap lists alone (design note 9 of
    // VEXRecordBitmap.h): its bit array holds them.
    for (int32_t bit = 100; bit < 200; ++bit) first.ShowRecord(Rec(bit));
    first.SetActive(true);
    first.LeaveBuffer(spare);
    EXPECT_EQ(first.Size(), 0);
    EXPECT_FALSE(first.Active());
  }
  const int32_t kept = spare.Capacity();
  EXPECT_GE(kept, 9001 / 8);
  {
    TVEXRecordBitmap small(table);
    small.ShowRecord(Rec(10));
    small.LeaveBuffer(spare);
    EXPECT_EQ(spare.Capacity(), kept) << "the smaller buffer is not kept";
  }
  for (const bool withSpare : {true, false}) {
    SCOPED_TRACE(withSpare);
    TVEXRecordBitmap next(table);
    if (withSpare) next.TakeSpareBuffer(spare);
    EXPECT_EQ(spare.Capacity(), withSpare ? 0 : kept);
    EXPECT_EQ(next.Size(), 0);
    next.ShowRecord(Rec(5000));
    next.ShowRecord(Rec(7));
    EXPECT_EQ(next.GetRecordCount(), 2);
    EXPECT_EQ(Walk(next, true), std::vector<int32_t>({7, 5000}));
    EXPECT_FALSE(next.IsRecordVisible(Rec(4000)));
    EXPECT_FALSE(next.IsRecordVisible(Rec(3)));
    next.LeaveBuffer(spare);
  }
}

TEST_F(RecordBitmapTest, OutdatesWhenTheTableStateMovesAndClearsWhenIndexBased) {
  auto* records = static_cast<FakeRecordManager*>(table->RecordManager());
  TVEXRecordBitmap bitmap(table);
  bitmap.SetTableState(records->TableState());
  bitmap.SetActive(true);
  EXPECT_FALSE(bitmap.Outdated());
  records->Touch();
  EXPECT_TRUE(bitmap.Outdated());

  bitmap.SetIndexBased(true);
  bitmap.SetSize(8);
  bitmap.ShowRecord(Rec(3));
  EXPECT_FALSE(bitmap.Active());
  EXPECT_EQ(bitmap.Size(), 0) << "a changed record moves index positions";
  bitmap.SetSize(8);
  bitmap.SetActive(true);
  const TVEXPageItemID run[] = {Rec(1), Rec(2)};
  bitmap.ShowRecords(run, 2);
  EXPECT_FALSE(bitmap.Active());
  EXPECT_EQ(bitmap.Size(), 0) << "a run clears it as one record does";
}

// Design note 9 of VEXRecordBitmap.h: a bitmap whose list holds every set bit keeps no bit array,
// and answers every question as one with the array does: the random runs of
// the test below (few bits far apart, many bits, trades of buffers), with
// each member checked against the model at every step, both ways. A view of
// one record far into a large table takes no buffer for the bits before it,
// and so leaves none as a spare.
TEST_F(RecordBitmapTest, FewBitsAnswerFromTheListAsFromTheBitArray) {
  for (const bool listOnly : {true, false}) {
    SCOPED_TRACE(listOnly ? "list only" : "bit array");
    const rtl::FastPathScope way(fastpath::FewBitsWithoutArray, listOnly);
    SearchesFindWhatASetOfTheBitsHas();
    TVEXBitsArray spare;
    {
      TVEXRecordBitmap far(table);
      far.ShowRecord(Rec(500000));
      EXPECT_EQ(far.Size(), 500001);
      EXPECT_EQ(far.GetRecNoByRecordID(Rec(499999)), 0);
      EXPECT_EQ(far.GetRecNoByRecordID(Rec(500000)), 1);
      EXPECT_EQ(far.GetRecordIDByRecNo(1).PageNo, 500000);
      far.LeaveBuffer(spare);
    }
    if (listOnly) {
      EXPECT_TRUE(testsupport::Took(way));
      EXPECT_EQ(spare.Capacity(), 0);
    } else {
      EXPECT_GE(spare.Capacity(), 500001 / 8);
    }
  }
}

// A bitmap of few set bits finds them from its list of them, one of more
// bits from its bit array: through runs of random changes that pass between
// the two (bits shown and hidden one by one and in runs, the size shrunk and
// grown, every bit set, cleared, a buffer traded), every search from either
// end and from any place finds what a plain set of the bit numbers has.
// Runs of records shown and hidden (ShowRecords, HideRecords) go to the bit
// array a run at a time, or (the twin) a bit at a time: both against the
// same model, runs in any order, with repeats and bits beyond the bitmap.
TEST_F(RecordBitmapTest, SearchesOfFewBitsAndOfManyFindWhatASetOfTheBitsHas) {
  for (const bool inRuns : {true, false}) {
    SCOPED_TRACE(inRuns ? "in runs" : "a bit at a time");
    const rtl::FastPathScope way(fastpath::RecordBitsInRuns, inRuns);
    SearchesFindWhatASetOfTheBitsHas();
    if (inRuns) {
      EXPECT_TRUE(testsupport::Took(way));
    }
  }
}

void RecordBitmapTest::SearchesFindWhatASetOfTheBitsHas() {
  std::mt19937 random(92);
  // The places the other members are asked about, apart from the runs' own
  // draws.
  std::mt19937 probe(7);
  TVEXRecordBitmap bitmap(table);
  TVEXBitsArray spare;
  std::set<int32_t> model;
  int64_t size = 0;
  const auto check = [&](int32_t step) {
    ASSERT_EQ(bitmap.Size(), size) << step;
    ASSERT_EQ(bitmap.GetRecordCount(), static_cast<int64_t>(model.size())) << step;
    const int32_t at = static_cast<int32_t>(random() % static_cast<uint32_t>(size + 20)) - 5;
    for (const bool forward : {true, false})
      for (const bool restart : {true, false}) {
        int32_t expect = -1;
        if (forward) {
          const auto it = restart ? model.begin() : model.upper_bound(at);
          if (it != model.end()) expect = *it;
        } else {
          // A place beyond the bitmap searches back from its end.
          const auto it = restart || at >= size ? model.end() : model.lower_bound(at);
          if (it != model.begin()) expect = *std::prev(it);
        }
        if (!forward && !restart && at < 0) expect = -1;
        if (forward && !restart && at >= size) expect = -1;
        TVEXPageItemID found{-1, 0};
        const bool got = bitmap.FindRecord(restart, forward, Rec(at), found);
        ASSERT_EQ(got ? found.PageNo : -1, expect) << step << (forward ? " forward" : " backward")
                                                   << (restart ? " restart" : " from ") << at;
      }
    // A place's visibility and record number (the view's records up to it),
    // the record of a number, and the next records after a place.
    const int32_t place = static_cast<int32_t>(probe() % static_cast<uint32_t>(size + 20)) - 5;
    const auto upTo = static_cast<int64_t>(std::distance(model.begin(), model.upper_bound(place)));
    ASSERT_EQ(bitmap.IsRecordVisible(Rec(place)), model.count(place) == 1) << step;
    ASSERT_EQ(bitmap.GetRecNoByRecordID(Rec(place)), place >= 0 && place < size ? upTo : -1)
        << step << " at " << place;
    if (!model.empty()) {
      const auto recNo = static_cast<int64_t>(probe() % model.size()) + 1;
      ASSERT_EQ(bitmap.GetRecordIDByRecNo(recNo).PageNo, *std::next(model.begin(), recNo - 1))
          << step;
    }
    const auto want = static_cast<int32_t>(probe() % 150) + 1;
    std::vector<TVEXPageItemID> next(static_cast<size_t>(want));
    const int32_t from = std::max(place, 0);
    const int32_t n = bitmap.FindNextRecords(false, Rec(from), next.data(), want);
    std::vector<int32_t> expectNext;
    if (from < size)
      for (auto it = model.upper_bound(from);
           it != model.end() && static_cast<int32_t>(expectNext.size()) < want; ++it)
        expectNext.push_back(*it);
    std::vector<int32_t> gotNext;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t page = next[static_cast<size_t>(i)].PageNo;  // a packed field: by value
      gotNext.push_back(page);
    }
    ASSERT_EQ(gotNext, expectNext) << step << " after " << from;
  };
  for (int32_t step = 0; step < 4000; ++step) {
    const uint32_t op = random() % 100;
    // Mostly few bits over a large range, now and then many.
    const int32_t span = step % 1000 < 700 ? 5000 : 300;
    if (op < 40) {
      const int32_t bit = static_cast<int32_t>(random() % span);
      bitmap.ShowRecord(Rec(bit));
      model.insert(bit);
      size = std::max<int64_t>(size, bit + 1);
    } else if (op < 60 && !model.empty()) {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      bitmap.HideRecord(Rec(*it));
      model.erase(it);
    } else if (op < 65) {
      std::vector<TVEXPageItemID> run;
      const int32_t from = static_cast<int32_t>(random() % span);
      for (int32_t bit = from; bit < from + 1 + static_cast<int32_t>(random() % 90); ++bit) {
        run.push_back(Rec(bit));
        model.insert(bit);
        size = std::max<int64_t>(size, bit + 1);
      }
      // Now and then in no order, a bit twice.
      if (random() % 2 == 0) {
        std::shuffle(run.begin(), run.end(), random);
        run.push_back(run.front());
      }
      bitmap.ShowRecords(run.data(), static_cast<int32_t>(run.size()));
    } else if (op < 68) {
      // Set bits, clear ones, repeats and bits beyond the bitmap.
      std::vector<TVEXPageItemID> run;
      const auto count = static_cast<int32_t>(random() % 150);
      for (int32_t i = 0; i < count; ++i) {
        int32_t bit = static_cast<int32_t>(random() % static_cast<uint32_t>(size + 40));
        if (!model.empty() && random() % 2 == 0) {
          auto it = model.begin();
          std::advance(it, random() % model.size());
          bit = *it;
        }
        run.push_back(Rec(bit));
        model.erase(bit);
      }
      bitmap.HideRecords(run.data(), static_cast<int32_t>(run.size()));
    } else if (op < 70) {
      size = static_cast<int64_t>(random() % static_cast<uint32_t>(size + 1));
      bitmap.SetSize(size);
      model.erase(model.lower_bound(static_cast<int32_t>(size)), model.end());
    } else if (op < 73) {
      size += random() % 3000;
      bitmap.SetSize(size);
    } else if (op < 74) {
      bitmap.SetAllBits();
      for (int32_t bit = 0; bit < size; ++bit) model.insert(bit);
    } else if (op < 78) {
      bitmap.Clear();
      model.clear();
      size = 0;
      if (random() % 2 == 0) bitmap.TakeSpareBuffer(spare);
    } else if (op < 79) {
      // Given up only to a smaller spare; the bits go with the buffer.
      bitmap.LeaveBuffer(spare);
      if (bitmap.Size() == 0) {
        model.clear();
        size = 0;
      }
    }
    check(step);
  }
}

}  // namespace
}  // namespace vex
