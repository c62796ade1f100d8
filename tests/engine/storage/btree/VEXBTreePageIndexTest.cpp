/*
 * Tests the B-tree page indexes against a fake page store. The record page index keeps a record
 * count per page, offers a page with room for a new record, maps zero-based record numbers to
 * pages and back, and walks the listed pages in page-number order. The blob page index keeps the
 * allocated bytes per page. Each test calls CreateIndex before any other call, and failures are
 * checked through the native error code that CodeOf catches. The random tests keep a std::map of
 * page to count as a model and run CheckIntegrity after every step.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <string>

#include "engine/storage/FakePageStore.h"
#include "storage/btree/VEXBTreePageIndex.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::FakePageStore;
using testsupport::CodeOf;

// Every call takes a session number; these tests use only this one.
constexpr int32_t kPageIndexSession = 1;

TEST(RecordPageIndex, OffersAPageUntilItIsFullAndForgetsItWhenEmpty) {
  FakePageStore pages(4096);
  TVEXBTreeRecordPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  // With a limit of 3, the third record on page 7 fills it, so no page is offered and a fourth add
  // fails with 20106.
  index.SetMaxRecordsOnPage(3);
  int32_t pageNo = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  index.AddRecord(kPageIndexSession, 7, 1);
  ASSERT_TRUE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  EXPECT_EQ(pageNo, 7);
  index.AddRecord(kPageIndexSession, 7, 1);
  index.AddRecord(kPageIndexSession, 7, 1);
  EXPECT_FALSE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  EXPECT_EQ(CodeOf([&] { index.AddRecord(kPageIndexSession, 7, 1); }), 20106);

  index.AddRecord(kPageIndexSession, 12, 2);
  index.AddRecord(kPageIndexSession, 20, 1);
  // The third argument is the count left on the page: 0 empties page 12 although it held 2
  // records, so it leaves the index.
  index.DeleteRecord(kPageIndexSession, 12, 0);
  int32_t next = -1;
  ASSERT_TRUE(index.GetNextRecordPage(kPageIndexSession, 7, next));
  EXPECT_EQ(next, 20) << "an emptied page leaves the index";
  // Asking for the neighbours of a page that is not listed raises an error rather than returning
  // false.
  EXPECT_EQ(CodeOf([&] { index.GetNextRecordPage(kPageIndexSession, 12, next); }), 20104);
  EXPECT_EQ(CodeOf([&] { index.GetPriorRecordPage(kPageIndexSession, 12, next); }), 20105);
  EXPECT_FALSE(index.GetNextRecordPage(kPageIndexSession, 20, next));
  int32_t prior = -1;
  ASSERT_TRUE(index.GetPriorRecordPage(kPageIndexSession, 20, prior));
  EXPECT_EQ(prior, 7);
  // -1 subtracts one record: page 7 goes from 3 to 2, stays listed and is still the first page.
  index.DeleteRecord(kPageIndexSession, 7, -1);
  int32_t first = -1;
  ASSERT_TRUE(index.GetFirstRecordPage(kPageIndexSession, first));
  EXPECT_EQ(first, 7);
  EXPECT_EQ(CodeOf([&] { index.DeleteRecord(kPageIndexSession, 99, -1); }), 20111);
  index.CheckIntegrity(kPageIndexSession);
}

TEST(RecordPageIndex, MapsRecordNumbersToPagesAndBack) {
  FakePageStore pages(4096);
  TVEXBTreeRecordPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  index.SetMaxRecordsOnPage(10);
  index.AddRecord(kPageIndexSession, 9, 2);
  index.AddRecord(kPageIndexSession, 5, 3);
  int32_t pageNo = -1;
  int32_t onPage = -1;
  // Record numbers run across the pages in page-number order: page 5 holds 0 to 2 and page 9 holds
  // 3 and 4, so 3 is entry 0 of page 9 and 5 is past the end (20113).
  index.GetRecordByRecNo(kPageIndexSession, 3, pageNo, onPage);
  EXPECT_EQ(pageNo, 9);
  EXPECT_EQ(onPage, 0);
  index.GetRecordByRecNo(kPageIndexSession, 0, pageNo, onPage);
  EXPECT_EQ(pageNo, 5);
  EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(kPageIndexSession, 5, pageNo, onPage); }), 20113);
  int64_t recNo = -1;
  // Entry 1 of page 9 gives 3 + 1 = 4.
  index.GetRecNoByRecord(kPageIndexSession, 9, 1, recNo);
  EXPECT_EQ(recNo, 4);
  EXPECT_EQ(CodeOf([&] { index.GetRecNoByRecord(kPageIndexSession, 6, 0, recNo); }), 20114);
  // The total count must equal the count given: 5 passes, while 6 fails with 20292 and both counts
  // in the message.
  index.Validate(kPageIndexSession, 5);
  std::string message;
  EXPECT_EQ(CodeOf([&] { index.Validate(kPageIndexSession, 6); }, &message), 20292);
  EXPECT_NE(message.find("RecordPageIndex.RecordCount=5, MostUpdated.RecordCount=6"),
            std::string::npos)
      << message;
}

TEST(RecordPageIndex, LooksForRoomOnlyInTheFirstAndLastLeaves) {
  FakePageStore pages(40 + 18 + 6 * 4);  // four entries a leaf
  TVEXBTreeRecordPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  index.SetMaxRecordsOnPage(2);
  // Forty pages, each at its limit of 2, spread over many small leaves, so no page has room.
  for (int32_t p = 100; p < 140; ++p) index.AddRecord(kPageIndexSession, p, 2);
  index.CheckIntegrity(kPageIndexSession);
  int32_t pageNo = -1;
  EXPECT_FALSE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  index.DeleteRecord(kPageIndexSession, 120, 1);  // a middle leaf
  EXPECT_FALSE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  index.DeleteRecord(kPageIndexSession, 100, 1);  // the first leaf
  ASSERT_TRUE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  EXPECT_EQ(pageNo, 100);
  index.DeleteRecord(kPageIndexSession, 139, 1);  // the last leaf is searched first
  ASSERT_TRUE(index.FindPageForNewRecord(kPageIndexSession, pageNo));
  EXPECT_EQ(pageNo, 139);
}

TEST(RecordPageIndex, CountsFollowAMapThroughRandomChanges) {
  FakePageStore pages(40 + 18 + 6 * 4);
  TVEXBTreeRecordPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  // The limit is high enough that no add fails for want of room, so only the counts are under
  // test.
  index.SetMaxRecordsOnPage(60000);
  std::map<int32_t, int32_t> model;
  // The fixed seed makes the run the same every time.
  std::mt19937 random(21);
  for (int32_t step = 0; step < 1500; ++step) {
    const int32_t page = static_cast<int32_t>(random() % 200);
    const auto it = model.find(page);
    // An unlisted page is always added; a listed one is added to or deleted from with even odds.
    if (it == model.end() || random() % 2 == 0) {
      const int32_t add = 1 + static_cast<int32_t>(random() % 5);
      index.AddRecord(kPageIndexSession, page, add);
      model[page] += add;
    } else {
      // The model drops a page at zero, as the index drops an emptied page.
      index.DeleteRecord(kPageIndexSession, page, -1);
      if (--it->second == 0) model.erase(it);
    }
    ASSERT_NO_THROW(index.CheckIntegrity(kPageIndexSession)) << "step " << step;
  }
  int64_t total = 0;
  for (const auto& [page, count] : model) total += count;
  index.Validate(kPageIndexSession, total);
  int32_t pageNo = -1;
  ASSERT_TRUE(index.GetFirstRecordPage(kPageIndexSession, pageNo));
  // Following the next page from the first must visit the model's pages in ascending order and
  // fail after the last.
  for (auto it = model.begin(); it != model.end(); ++it) {
    EXPECT_EQ(pageNo, it->first);
    int32_t next = -1;
    if (std::next(it) != model.end()) {
      ASSERT_TRUE(index.GetNextRecordPage(kPageIndexSession, pageNo, next));
      pageNo = next;
    } else {
      EXPECT_FALSE(index.GetNextRecordPage(kPageIndexSession, pageNo, next));
    }
  }
  // The neighbours of any page number, listed or not, across leaves.
  for (int32_t probe = -1; probe <= 201; ++probe) {
    // The page after is the first listed page strictly above the probe, and the page before is the
    // last listed page strictly below it; probes -1 and 201 lie outside the pages 0 to 199.
    int32_t found = -1;
    const auto above = model.upper_bound(probe);
    ASSERT_EQ(index.GetRecordPageAfter(kPageIndexSession, probe, found), above != model.end())
        << probe;
    if (above != model.end()) {
      EXPECT_EQ(found, above->first) << probe;
    }
    const auto atOrAbove = model.lower_bound(probe);
    const bool hasBelow = atOrAbove != model.begin();
    ASSERT_EQ(index.GetRecordPageBefore(kPageIndexSession, probe, found), hasBelow) << probe;
    if (hasBelow) {
      EXPECT_EQ(found, std::prev(atOrAbove)->first) << probe;
    }
  }
  // Emptying removes every entry but keeps the index usable, so the lookups just return false;
  // after the drop the root is -1 and calls raise errors.
  index.EmptyIndex(kPageIndexSession);
  EXPECT_FALSE(index.GetFirstRecordPage(kPageIndexSession, pageNo));
  EXPECT_FALSE(index.GetRecordPageAfter(kPageIndexSession, 0, pageNo));
  EXPECT_FALSE(index.GetRecordPageBefore(kPageIndexSession, 0, pageNo));
  index.DropIndex(kPageIndexSession);
  EXPECT_EQ(index.RootPageNo(), -1);
  EXPECT_EQ(CodeOf([&] { index.GetFirstRecordPage(kPageIndexSession, pageNo); }), 20115);
  EXPECT_EQ(CodeOf([&] { index.AddRecord(kPageIndexSession, 1, 1); }), 20118);
  // Once the changes are applied, the fake store holds no allocated pages.
  pages.ApplyChanges(kPageIndexSession);
  EXPECT_TRUE(pages.Allocated.empty());
}

// The record manager's deletes come in runs on one page, each noting where
// the page's entry lies for the next: pages entered and emptied in between
// split and merge the small leaves and move the entries, and an owner's
// counter that skips (changes the index did not see) must not take a note.
TEST(RecordPageIndex, CountsStayRightThroughRunsOfDeletesOnOnePage) {
  FakePageStore pages(40 + 18 + 6 * 4);  // four entries a leaf
  TVEXBTreeRecordPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  index.SetMaxRecordsOnPage(60000);
  std::map<int32_t, int32_t> model;
  std::mt19937 random(77);
  // This counter is the fourth argument to DeleteRecord; adds and the changes elsewhere raise it
  // too, so it skips between deletes that the index sees.
  int32_t state = 0;
  // Even pages 0 to 58 with 8 records each leave odd numbers free to land between them.
  for (int32_t page = 0; page < 60; page += 2) {
    index.AddRecord(kPageIndexSession, page, 8);
    model[page] = 8;
  }
  for (int32_t step = 0; step < 400; ++step) {
    const int32_t choice = static_cast<int32_t>(random() % 6);
    if (choice == 0 || model.empty()) {
      // A page entered (odd numbers land between the others and split).
      const int32_t page = static_cast<int32_t>(random() % 120);
      index.AddRecord(kPageIndexSession, page, 3);
      model[page] += 3;
      ++state;
      continue;
    }
    if (choice == 1) state += 2;  // changes elsewhere in the table
    auto it = model.begin();
    std::advance(it, static_cast<int32_t>(random() % model.size()));
    const int32_t page = it->first;
    const int32_t run = 1 + static_cast<int32_t>(random() % 6);
    // The run stops early once the page is emptied and leaves the model.
    for (int32_t k = 0; k < run && model.count(page) != 0; ++k) {
      const int32_t left = model[page] - 1;
      // Every other run tells the count left, the rest subtract one.
      index.DeleteRecord(kPageIndexSession, page, step % 2 == 0 ? left : -1, ++state);
      if (left == 0) {
        model.erase(page);
      } else {
        model[page] = left;
      }
    }
    ASSERT_NO_THROW(index.CheckIntegrity(kPageIndexSession)) << "step " << step;
  }
  int64_t total = 0;
  for (const auto& [page, count] : model) total += count;
  index.Validate(kPageIndexSession, total);
  int32_t pageNo = -1;
  ASSERT_EQ(index.GetFirstRecordPage(kPageIndexSession, pageNo), !model.empty());
  for (const auto& [page, count] : model) {
    int32_t onPage = -1;
    int64_t recNo = -1;
    // The page's first record number plus its count minus one must still be on this page, at entry
    // count - 1.
    index.GetRecNoByRecord(kPageIndexSession, page, 0, recNo);
    int32_t found = -1;
    index.GetRecordByRecNo(kPageIndexSession, recNo + count - 1, found, onPage);
    EXPECT_EQ(found, page) << "the count of page " << page;
    EXPECT_EQ(onPage, count - 1) << "the count of page " << page;
  }
}

TEST(BlobPageIndex, TracksAllocatedBytesAndOffersOnlyPagesWithRoom) {
  FakePageStore pages(4096);
  TVEXBTreeBlobPageIndex index(&pages);
  index.CreateIndex(kPageIndexSession);
  // AddBlob takes the bytes, then the page: 100 bytes on page 30; deleting them leaves the page
  // unlisted, which reads as -1.
  index.AddBlob(kPageIndexSession, 100, 30);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kPageIndexSession, 30), 100);
  index.DeleteBlob(kPageIndexSession, 100, 30);
  EXPECT_EQ(index.GetBlobPageAllocatedSpace(kPageIndexSession, 30), -1);

  // A page has room only while its bytes stay below PageDataSize - 2: with 1000 bytes on page 31,
  // limit - 1001 more fits, limit - 1000 does not, and adding it fails with 20106.
  const int32_t limit = pages.PageDataSize() - 2;
  index.AddBlob(kPageIndexSession, 1000, 31);
  int32_t pageNo = -1;
  ASSERT_TRUE(index.FindPageForNewBlob(kPageIndexSession, limit - 1000 - 1, pageNo));
  EXPECT_EQ(pageNo, 31);
  EXPECT_FALSE(index.FindPageForNewBlob(kPageIndexSession, limit - 1000, pageNo))
      << "reaching PageDataSize - 2 is not room";
  EXPECT_EQ(CodeOf([&] { index.AddBlob(kPageIndexSession, limit - 1000, 31); }), 20106);
  // Deleting from page 32, which holds no blobs, fails with 20111.
  EXPECT_EQ(CodeOf([&] { index.DeleteBlob(kPageIndexSession, 1, 32); }), 20111);
}

}  // namespace
}  // namespace vex
