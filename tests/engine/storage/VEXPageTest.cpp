// Page buffers, the page controller and the sorted page list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FakePageStore.h"
#include "foundation/VEXExcept.h"
#include "storage/VEXPage.h"

namespace vex {
namespace {

using testing::ExpectVEXError;
using testing::FakePageStore;

TEST(VEXPage, NewBufferIsZeroedWithTheDefaultHeaderOnlyWhenPagesHaveOne) {
  FakePageStore disk(64, 40);
  TVEXPage page(&disk);
  EXPECT_EQ(page.PageNo(), -1);
  page.AllocPageBuffer();
  const uint8_t expectedHeader[40] = {
      'V',  'E',  'X',  'P',              // Signature
      0,    0,    0,    0,                // State
      0,    0,                            // PageType
      0xFF, 0xFF, 0xFF, 0xFF,             // NextPageNo -1
      0,    0,    0,    0,                // CRC32
      0,    0,    0,    0,                // CRCType, HashType, Cipherype, MACType
      0xFF, 0xFF, 0xFF, 0xFF,             // ObjectID -1
      0xFF, 0xFF, 0xFF, 0xFF, 0, 0,       // RecordID (-1, 0)
      0,    0,    0,    0,    0, 0, 0, 0  // Reserved
  };
  EXPECT_EQ(std::memcmp(page.PageBuffer(), expectedHeader, sizeof(expectedHeader)), 0);
  EXPECT_EQ(page.PageData(), page.PageBuffer() + 40);
  EXPECT_EQ(page.PageDataSize(), 24);
  EXPECT_EQ(std::vector<uint8_t>(page.PageData(), page.PageData() + 24),
            std::vector<uint8_t>(24, 0));

  // InitHeader rewrites the fields and leaves the reserved bytes alone.
  page.PageHeader()->State = 77;
  page.PageHeader()->PageType = 12;
  page.PageBuffer()[35] = 0x5A;
  page.InitHeader();
  EXPECT_EQ(int32_t{page.PageHeader()->State}, 0);
  EXPECT_EQ(int32_t{page.PageHeader()->PageType}, 0);
  EXPECT_EQ(page.PageBuffer()[35], 0x5A);

  FakePageStore memory(4096, 0);
  TVEXPage memoryPage(&memory);
  memoryPage.AllocPageBuffer();
  EXPECT_EQ(std::vector<uint8_t>(memoryPage.PageBuffer(), memoryPage.PageBuffer() + 4096),
            std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(memoryPage.PageData(), memoryPage.PageBuffer());
}

TEST(VEXPage, EnlargePageBufferKeepsTheImageAndCopiesABorrowedBuffer) {
  FakePageStore store(64, 40);
  TVEXPage page(&store);
  TVEXPageController controller(&page);
  ExpectVEXError(20038, [&] { controller.EnlargePageBuffer(128); });
  page.AllocPageBuffer();
  ExpectVEXError(20039, [&] { controller.EnlargePageBuffer(63); });

  // An owned buffer grows in place, keeping its bytes.
  std::memset(page.PageData(), 0x11, 24);
  controller.EnlargePageBuffer(200);
  EXPECT_TRUE(page.OwnBuffer());
  EXPECT_EQ(int32_t{page.PageHeader()->NextPageNo}, -1);
  EXPECT_EQ(page.PageData()[23], 0x11);
  EXPECT_EQ(controller.PageDataSize(), 24);  // the geometry does not follow the buffer

  // A borrowed buffer (an engine's own block) is copied and never written.
  std::vector<uint8_t> block(64, 0xAB);
  TVEXPage borrower(&store);
  borrower.SetPageBuffer(block.data());
  borrower.SetOwnBuffer(false);
  borrower.EnlargePageBuffer(100);
  EXPECT_TRUE(borrower.OwnBuffer());
  EXPECT_NE(borrower.PageBuffer(), block.data());
  EXPECT_EQ(borrower.PageBuffer()[63], 0xAB);
  borrower.PageBuffer()[0] = 0;
  EXPECT_EQ(block, std::vector<uint8_t>(64, 0xAB));

  // Letting a borrowed buffer go does not free it: the memory manager would
  // otherwise be handed a block it never gave out.
  TVEXPage viewer(&store);
  viewer.SetPageBuffer(block.data());
  viewer.SetOwnBuffer(false);
  viewer.FreeAndNilPageBuffer();
  EXPECT_EQ(viewer.PageBuffer(), nullptr);
  EXPECT_EQ(block[0], 0xAB);
}

TEST(VEXPage, TableStatesAreKeptPerSessionFromTheSystemSessionUp) {
  FakePageStore store;
  TVEXPage page(&store);
  int32_t state = 99;
  EXPECT_FALSE(page.GetTableState(5, state));
  EXPECT_EQ(state, 99);  // untouched

  page.SetTableState(5, 1234);
  EXPECT_TRUE(page.GetTableState(5, state));
  EXPECT_EQ(state, 1234);
  EXPECT_FALSE(page.GetTableState(3, state));  // a place below, never assigned
  EXPECT_FALSE(page.GetTableState(-2, state));

  page.SetTableState(-2, 7);
  EXPECT_TRUE(page.GetTableState(-2, state));
  EXPECT_EQ(state, 7);
  EXPECT_TRUE(page.GetTableState(5, state));
  EXPECT_EQ(state, 1234);
}

// A cached page is read again only when the store's State word shows that
// another connection wrote or freed it (or could not be read).
TEST(VEXPage, SynchronizeRereadsOnlyAPageWrittenElsewhere) {
  struct Case {
    const char* name;
    bool shared;
    int32_t storedState;  // kRemovedPageState: removed, or the read failed
    bool reread;
  };
  const Case cases[] = {
      {"same State", true, 40, false},
      {"State written elsewhere", true, 41, true},
      {"removed or unreadable", true, kRemovedPageState, true},
      {"store not shared", false, 41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePageStore store;
    store.Shared = c.shared;
    TVEXPage page(&store);
    page.SetPageNo(3);
    page.AllocPageBuffer();
    page.PageHeader()->State = 40;
    page.PageData()[0] = 1;
    std::vector<uint8_t> image(page.PageBuffer(), page.PageBuffer() + 64);
    std::memcpy(image.data() + 4, &c.storedState, 4);
    image[40] = 2;
    store.Images[3] = image;

    EXPECT_TRUE(page.Synchronize());
    EXPECT_EQ(store.Reads, c.reread ? 1 : 0);
    EXPECT_EQ(page.PageData()[0], c.reread ? 2 : 1);
    // A page read again carries the store's State: a freed page's mark tells
    // the readers that check the header that it holds no rows (a later write
    // advances the mark to a valid State, NextWrittenState).
    EXPECT_EQ(int32_t{page.PageHeader()->State}, c.reread ? c.storedState : 40);
  }

  FakePageStore store;
  store.Shared = true;
  TVEXPage page(&store);
  page.SetPageNo(4);
  page.AllocPageBuffer();
  store.Images[4] = std::vector<uint8_t>(64, 0);  // State 0, cached State 0 ...
  page.PageHeader()->State = 1;                   // ... differs
  store.FailReads.insert(4);
  EXPECT_FALSE(page.Synchronize());  // a failed re-read is reported
}

TEST(VEXSortedPageList, KeepsPagesInPageNumberOrderAndReportsMissingNumbers) {
  FakePageStore store;
  std::vector<std::unique_ptr<TVEXPage>> pages;
  const auto make = [&](int32_t no) {
    pages.push_back(std::make_unique<TVEXPage>(&store));
    pages.back()->SetPageNo(no);
    return pages.back().get();
  };
  TVEXSortedPageList list;
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  EXPECT_EQ(list.NextByLRU(), nullptr);
  EXPECT_EQ(ExpectVEXError(20165, [&] { list.Delete(1); }),
            "TSortedPageList.Delete - no elements in array! - Native error: 20165");

  TVEXPage* p5 = make(5);
  TVEXPage* p3 = make(3);
  TVEXPage* p9 = make(9);
  for (TVEXPage* p : {p5, p3, p9}) list.Insert(p);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Page(0), p3);
  EXPECT_EQ(list.Page(1), p5);
  EXPECT_EQ(list.Page(2), p9);
  EXPECT_EQ(list.Find(5), p5);
  EXPECT_EQ(list.Find(4), nullptr);
  EXPECT_EQ(list.Find(10), nullptr);
  EXPECT_EQ(list.Find(0), nullptr);

  list.Delete(5);
  EXPECT_EQ(list.Find(5), nullptr);
  EXPECT_EQ(list.Page(1), p9);
  EXPECT_EQ(ExpectVEXError(20166, [&] { list.Delete(7); }),
            "TSortedPageList.Delete - element not found, key = 7, itemCount = 2 - Native error: "
            "20166");
  ExpectVEXError(20167, [&] { list.UpdateLRU(p5); });
  EXPECT_EQ(list.Count(), 2);  // failures change nothing
  EXPECT_EQ(list.Find(3), p3);
}

TEST(VEXSortedPageList, LRUWalkGoesFromLeastToMostRecentlyUsed) {
  FakePageStore store;
  std::vector<std::unique_ptr<TVEXPage>> pages;
  TVEXSortedPageList list;
  for (int32_t no : {40, 10, 30, 20}) {
    pages.push_back(std::make_unique<TVEXPage>(&store));
    pages.back()->SetPageNo(no);
    list.Insert(pages.back().get());
  }
  const auto walk = [&] {
    std::vector<int32_t> order;
    for (TVEXPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU()) {
      order.push_back(p->PageNo());
    }
    return order;
  };
  EXPECT_EQ(walk(), (std::vector<int32_t>{40, 10, 30, 20}));  // order of insertion
  list.UpdateLRU(list.Find(40));
  list.UpdateLRU(list.Find(30));
  EXPECT_EQ(walk(), (std::vector<int32_t>{10, 20, 40, 30}));

  // Deleting the pages visited so far does not disturb the walk.
  std::vector<int32_t> order;
  for (TVEXPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU()) {
    order.push_back(p->PageNo());
    list.Delete(p->PageNo());
  }
  EXPECT_EQ(order, (std::vector<int32_t>{10, 20, 40, 30}));
  EXPECT_EQ(list.Count(), 0);
}

TEST(VEXSortedPageList, TableGrowsShrinksAndIsGivenBackByClear) {
  FakePageStore store;
  std::vector<std::unique_ptr<TVEXPage>> pages;
  TVEXSortedPageList list;
  EXPECT_EQ(list.AllocatedCount(), 0);
  for (int32_t no = 0; no < 5000; ++no) {
    pages.push_back(std::make_unique<TVEXPage>(&store));
    pages.back()->SetPageNo(no * 3);
    list.Insert(pages.back().get());
  }
  EXPECT_EQ(list.AllocatedCount(), 16384);  // at most half full
  for (int32_t no = 0; no < 4990; ++no) list.Delete(no * 3);
  EXPECT_EQ(list.Count(), 10);
  EXPECT_LE(list.AllocatedCount(), 128);  // a mostly empty table shrinks
  for (int32_t no = 4990; no < 5000; ++no) EXPECT_EQ(list.Find(no * 3), pages[no].get());
  EXPECT_TRUE(list.IsUseOrderConsistent());

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(4995 * 3), nullptr);
  EXPECT_EQ(list.FirstByLRU(), nullptr);
  list.Insert(pages[0].get());
  EXPECT_EQ(list.Find(0), pages[0].get());
  EXPECT_EQ(list.Page(0), pages[0].get());
}

// The list against a plain model (a map by number and a use order kept as a
// vector) over a table of operations and then a long random run with numbers
// that share hash slots, growth and shrinking of the table, and eviction
// walks that delete as they go, as the page cache's does.
// Twin test of design note 2 of VEXPage.h: a use without the membership probe
// leaves the use order and a walk under way as the probing use does.
TEST(VEXSortedPageList, UseOfAMemberMatchesTheProbingUse) {
  FakePageStore store;
  std::vector<std::unique_ptr<TVEXPage>> pages;
  TVEXSortedPageList plain;
  TVEXSortedPageList fast;
  std::vector<TVEXPage*> plainPages;
  std::vector<TVEXPage*> fastPages;
  for (int32_t no = 0; no < 40; ++no) {
    for (auto* into : {&plainPages, &fastPages}) {
      pages.push_back(std::make_unique<TVEXPage>(&store));
      pages.back()->SetPageNo(no * 7);
      into->push_back(pages.back().get());
    }
    plain.Insert(plainPages.back());
    fast.Insert(fastPages.back());
  }
  std::mt19937 random(92);
  std::vector<int32_t> plainWalk;
  std::vector<int32_t> fastWalk;
  for (int step = 0; step < 2000; ++step) {
    const size_t i = random() % plainPages.size();
    switch (random() % 4) {
      case 0:
        plainWalk.push_back(plain.FirstByLRU()->PageNo());
        fastWalk.push_back(fast.FirstByLRU()->PageNo());
        break;
      case 1: {
        // A walk under way, used at its own place too.
        TVEXPage* p = plain.NextByLRU();
        TVEXPage* f = fast.NextByLRU();
        plainWalk.push_back(p == nullptr ? -1 : p->PageNo());
        fastWalk.push_back(f == nullptr ? -1 : f->PageNo());
        if (p != nullptr && f != nullptr && random() % 2 == 0) {
          plain.UpdateLRU(p);
          fast.UpdateLRUOfMember(f);
        }
        break;
      }
      default:
        plain.UpdateLRU(plainPages[i]);
        fast.UpdateLRUOfMember(fastPages[i]);
    }
  }
  EXPECT_EQ(plainWalk, fastWalk);
  std::vector<int32_t> plainOrder;
  std::vector<int32_t> fastOrder;
  plain.ForEachPage([&](TVEXPage* p) { plainOrder.push_back(p->PageNo()); });
  fast.ForEachPage([&](TVEXPage* p) { fastOrder.push_back(p->PageNo()); });
  EXPECT_EQ(plainOrder, fastOrder);
  EXPECT_TRUE(fast.IsUseOrderConsistent());
  plain.Clear();
  fast.Clear();
}

TEST(VEXSortedPageList, AgreesWithAPlainModelOfNumbersAndUseOrder) {
  FakePageStore store;
  std::map<int32_t, std::unique_ptr<TVEXPage>> objects;
  const auto pageOf = [&](int32_t no) {
    auto& object = objects[no];
    if (!object) {
      object = std::make_unique<TVEXPage>(&store);
      object->SetPageNo(no);
    }
    return object.get();
  };
  TVEXSortedPageList list;
  std::set<int32_t> numbers;
  std::vector<int32_t> useOrder;  // least recently used first

  enum Op { kInsert, kDelete, kUse, kEvictTo };
  const auto apply = [&](Op op, int32_t arg) {
    switch (op) {
      case kInsert:
        if (numbers.count(arg) != 0) return;
        list.Insert(pageOf(arg));
        numbers.insert(arg);
        useOrder.push_back(arg);
        break;
      case kDelete:
        if (numbers.count(arg) == 0) {
          if (numbers.empty()) {
            ExpectVEXError(20165, [&] { list.Delete(arg); });
          } else {
            ExpectVEXError(20166, [&] { list.Delete(arg); });
          }
          return;
        }
        list.Delete(arg);
        numbers.erase(arg);
        useOrder.erase(std::find(useOrder.begin(), useOrder.end(), arg));
        break;
      case kUse:
        if (numbers.count(arg) == 0) {
          ExpectVEXError(20167, [&] { list.UpdateLRU(pageOf(arg)); });
          return;
        }
        list.UpdateLRU(pageOf(arg));
        useOrder.erase(std::find(useOrder.begin(), useOrder.end(), arg));
        useOrder.push_back(arg);
        break;
      case kEvictTo: {
        // Every page whose number is odd counts as held and stays.
        std::vector<int32_t> kept;
        size_t count = useOrder.size();
        for (int32_t no : useOrder) {
          if (count > static_cast<size_t>(arg) && no % 2 == 0) {
            --count;
          } else {
            kept.push_back(no);
          }
        }
        for (TVEXPage* p = list.FirstByLRU(); p != nullptr && list.Count() > arg;
             p = list.NextByLRU()) {
          if (p->PageNo() % 2 == 0) list.Delete(p->PageNo());
        }
        for (int32_t no : useOrder)
          if (std::find(kept.begin(), kept.end(), no) == kept.end()) numbers.erase(no);
        useOrder = kept;
        break;
      }
    }
  };
  const auto check = [&](const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(list.Count(), static_cast<int32_t>(numbers.size()));
    int32_t i = 0;
    for (int32_t no : numbers) {
      ASSERT_EQ(list.Find(no), objects[no].get());
      ASSERT_EQ(list.Page(i++), objects[no].get());
    }
    for (const auto& [no, object] : objects)
      if (numbers.count(no) == 0) {
        ASSERT_EQ(list.Find(no), nullptr);
      }
    std::vector<int32_t> walked;
    for (TVEXPage* p = list.FirstByLRU(); p != nullptr; p = list.NextByLRU())
      walked.push_back(p->PageNo());
    ASSERT_EQ(walked, useOrder);
    ASSERT_TRUE(list.IsUseOrderConsistent());
  };

  const struct {
    Op op;
    int32_t arg;
  } table[] = {
      {kDelete, 4},  {kUse, 4},     {kInsert, 16}, {kInsert, 0}, {kInsert, 32},
      {kInsert, 48}, {kInsert, 1},  {kUse, 16},    {kDelete, 0}, {kDelete, 0},
      {kInsert, 0},  {kUse, 1},     {kEvictTo, 2}, {kInsert, 2}, {kInsert, 4},
      {kDelete, 1},  {kEvictTo, 0}, {kInsert, 7},  {kUse, 7},    {kDelete, 7},
  };
  for (const auto& step : table) {
    apply(step.op, step.arg);
    check("operation " + std::to_string(step.op) + " " + std::to_string(step.arg));
  }

  std::mt19937 random(20261212);
  for (int32_t step = 0; step < 6000; ++step) {
    // Small numbers, and multiples of powers of two that share home slots.
    const int32_t no = random() % 2 == 0 ? static_cast<int32_t>(random() % 400)
                                         : static_cast<int32_t>((random() % 64) << 12);
    const uint32_t kind = random() % 16;
    // Phases of growth and of shrinking, so the table does both.
    const bool growing = (step / 1500) % 2 == 0;
    if (kind < (growing ? 8u : 3u)) {
      apply(kInsert, no);
    } else if (kind < 12) {
      apply(kDelete, no);
    } else if (kind < 15) {
      apply(kUse, no);
    } else {
      apply(kEvictTo, static_cast<int32_t>(random() % 200));
    }
    if (step % 50 == 0) check("random step " + std::to_string(step));
  }
  check("end");
}

}  // namespace
}  // namespace vex
