// A cursor's view bitmap over the fake engine, where a record's bit is its
// page number.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "../VEXDatabaseFakes.h"
#include "../VEXManagerFakes.h"
#include "storage/VEXTableData.h"
#include "storage/search/VEXRecordBitmap.h"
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

}  // namespace
}  // namespace vex
