// The disk page manager's change sets beyond their memory bound, spilled to a
// scratch file: pages spilled singly and in runs, read back, changed and
// spilled again, the buffers they leave, the cache capacity clean and changed
// pages share, and a scratch file that fails; each change set committed or
// rolled back whole, on plain and encrypted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXMemory.h"
#include "os/File.h"
#include "os/FileFaults.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

// ---------------------------------------------------------------------------
// Change sets beyond their memory bound: spilled to a scratch file

// A disk page manager whose change sets a test can look into.
class SpillingPageManager : public TVEXDiskPageManager {
 public:
  using TVEXPageManager::SessionInfo;
};

// Every page of these tests carries this text at the start of its data, then
// its fill byte to the end.
constexpr char kPageText[] = "spilled page text, never plain in an encrypted scratch file";

class SpillTest : public DiskDatabaseTest {
 protected:
  // A new file whose change sets spill past the smallest bound.
  std::unique_ptr<SpillingPageManager> CreateSpilling(const std::string& name,
                                                      const TVEXPassword& password) {
    auto manager = std::make_unique<SpillingPageManager>();
    manager->CreateAndOpenDatabase(PathOf(name), password, 4096, 8);
    manager->SetCacheCapacity(0);
    return manager;
  }

  static void Write(TVEXPage* page, uint8_t fill) {
    std::memset(page->PageData(), fill, static_cast<size_t>(page->PageDataSize()));
    std::memcpy(page->PageData(), kPageText, sizeof(kPageText));
  }
  static int32_t Add(TVEXPageManager& manager, std::map<int32_t, uint8_t>& model, uint8_t fill) {
    TVEXPage* page = manager.AddPage(0, ptTableRecord);
    Write(page, fill);
    model[page->PageNo()] = fill;
    manager.PutPage(page);
    return page->PageNo();
  }
  static void Change(TVEXPageManager& manager, int32_t pageNo, uint8_t fill) {
    TVEXPage* page = manager.GetPage(0, pageNo, ptTableRecord, true);
    Write(page, fill);
    page->SetIsDirty(true);
    manager.PutPage(page);
  }
  // Every page of the model as the session reads it.
  static void ExpectPages(TVEXPageManager& manager, const std::map<int32_t, uint8_t>& model,
                          int32_t session = 0) {
    for (const auto& [pageNo, fill] : model) {
      TVEXPage* page = manager.GetPage(session, pageNo, ptTableRecord, true);
      const bool text = std::memcmp(page->PageData(), kPageText, sizeof(kPageText)) == 0;
      const uint8_t last = page->PageData()[page->PageDataSize() - 1];
      manager.PutPage(page);
      ASSERT_TRUE(text) << "page " << pageNo;
      ASSERT_EQ(last, fill) << "page " << pageNo;
    }
  }
  // The file, opened again, needs no repair and holds exactly the pages of
  // model, each with its image, the free-space maps agreeing.
  void ExpectFileHolds(const std::string& name, const TVEXPassword& password,
                       const std::map<int32_t, uint8_t>& model) {
    OpenResult reopened = Open(name, password);
    EXPECT_FALSE(reopened.RepairNeeded);
    ExpectPages(*reopened.Manager, model);
    std::set<int32_t> inUse;
    for (const auto& [pageNo, fill] : model) inUse.insert(pageNo);
    CheckFreeSpaceMaps(*reopened.Manager, inUse);
  }
  // The bytes of the session's scratch file.
  static std::string ScratchBytes(SpillingPageManager& manager) {
    TVEXSessionPageInfo& info = manager.SessionInfo(0);
    if (info.Scratch == nullptr) return {};
    std::string bytes(static_cast<size_t>(info.ScratchEnd), '\0');
    size_t got = 0;
    EXPECT_TRUE(info.Scratch->Read(bytes.data(), bytes.size(), 0, &got));
    EXPECT_EQ(got, bytes.size());
    return bytes;
  }
};

// A change set far beyond its bound, committed or rolled back, on a plain and
// an encrypted file: its oldest pages spill, a spilled page read back, changed
// and spilled again keeps its slot and its new image, another session still
// reads the committed images, the scratch file is unlinked, holds the text of
// the pages only when the file is plain, and is gone when the change set
// ends; the file then holds exactly the pages of after (or of before).
TEST_F(SpillTest, AChangeSetBeyondItsBoundSpillsAndEndsAsOneInMemoryWould) {
  for (const bool encrypted : {false, true}) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(encrypted ? "encrypted" : "plain") +
                   (commit ? " commit" : " rollback"));
      const std::string name = std::string(encrypted ? "e" : "p") + (commit ? "c.vex" : "r.vex");
      const TVEXPassword password =
          encrypted ? TVEXPassword{"pw", craRijndael_256} : TVEXPassword{};
      auto manager = CreateSpilling(name, password);
      const int32_t bound = manager->ChangeSetPageBound();
      std::map<int32_t, uint8_t> before;
      for (int i = 0; i < 5; ++i) Add(*manager, before, static_cast<uint8_t>(0x10 + i));
      manager->ApplyChanges(0);

      std::map<int32_t, uint8_t> after = before;
      for (const auto& [pageNo, fill] : before) {
        Change(*manager, pageNo, static_cast<uint8_t>(fill + 0x40));
        after[pageNo] = static_cast<uint8_t>(fill + 0x40);
      }
      for (int i = 0; i < 6 * bound; ++i) Add(*manager, after, static_cast<uint8_t>(0x80 + i % 64));
      manager->CheckInvariants();
      TVEXSessionPageInfo& info = manager->SessionInfo(0);
      EXPECT_GE(manager->SpilledPageCount(0), info.DirtyPages->Count() - bound - 1);
      EXPECT_LE(info.ResidentCount(), bound + 1);
      ASSERT_NE(info.Scratch, nullptr);
      EXPECT_FALSE(std::filesystem::exists(info.Scratch->Path()));

      // The least recently released page went first; read back, changed and
      // spilled again it takes its old slot.
      const int32_t first = before.begin()->first;
      TVEXPage* spilled = info.DirtyPages->Find(first);
      ASSERT_TRUE(spilled->Spilled());
      const int64_t slot = spilled->SpillOffset();
      Change(*manager, first, 0x33);
      after[first] = 0x33;
      EXPECT_FALSE(spilled->Spilled());
      const int64_t scratchEnd = info.ScratchEnd;
      for (int i = 0; i < 2 * bound; ++i) Add(*manager, after, 0x44);
      EXPECT_TRUE(spilled->Spilled());
      EXPECT_EQ(spilled->SpillOffset(), slot);
      // One spill per page added, each into a new slot but the one it took.
      EXPECT_EQ(info.ScratchEnd - scratchEnd, int64_t{2 * bound - 1} * manager->PageSize());
      manager->CheckInvariants();

      // Another session reads the committed images meanwhile.
      ExpectPages(*manager, before, 1);
      ExpectPages(*manager, after);
      manager->CheckInvariants();
      const std::string scratch = ScratchBytes(*manager);
      ASSERT_GT(scratch.size(), 0u);
      EXPECT_EQ(scratch.find(kPageText) != std::string::npos, !encrypted);

      if (commit) {
        manager->ApplyChanges(0);
      } else {
        manager->CancelChanges(0);
      }
      EXPECT_EQ(info.Scratch, nullptr);
      EXPECT_EQ(manager->SpilledPageCount(0), 0);
      manager->CheckInvariants();
      const std::map<int32_t, uint8_t>& expected = commit ? after : before;
      ExpectPages(*manager, expected);
      manager.reset();
      ExpectFileHolds(name, password, expected);
      if (HasFatalFailure()) return;
    }
  }
}

// The buffers of pages let go (spilled, or written by the commit and not
// cached) serve later reads, coded files included, without showing an image
// of another page; the manager keeps no more of them than its change set's
// bound, and closing it gives them all back.
TEST_F(SpillTest, BuffersOfPagesLetGoServeLaterReadsWithinTheChangeSetBound) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const int64_t start = MemoryManager->TotalMemAllocated();
    const std::string name = std::string(encrypted ? "ke" : "kp") + ".vex";
    const TVEXPassword password = encrypted ? TVEXPassword{"pw", craRijndael_256} : TVEXPassword{};
    auto manager = CreateSpilling(name, password);
    const int32_t bound = manager->ChangeSetPageBound();
    // What the manager may hold beside its spares: its header and map pages
    // and a resident change set.
    const int64_t opened = MemoryManager->TotalMemAllocated() - start;
    const int64_t limit = opened + int64_t{2 * bound + 8} * (manager->PageSize() + 64);
    std::map<int32_t, uint8_t> model;
    for (int i = 0; i < 8 * bound; ++i) Add(*manager, model, static_cast<uint8_t>(i % 251));
    manager->ApplyChanges(0);
    EXPECT_LE(MemoryManager->TotalMemAllocated() - start, limit);
    // Every page comes from the file again (the cache holds none), each into
    // a buffer another page left; changed ones spill into buffers again.
    ExpectPages(*manager, model);
    for (int i = 0; i < 3 * bound; i += 2) {
      const int32_t pageNo = std::next(model.begin(), i)->first;
      Change(*manager, pageNo, 0xEE);
      model[pageNo] = 0xEE;
    }
    ExpectPages(*manager, model);
    manager->ApplyChanges(0);
    ExpectPages(*manager, model);
    manager->CheckInvariants();
    EXPECT_LE(MemoryManager->TotalMemAllocated() - start, limit);
    manager.reset();
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), start);
    OpenResult reopened = Open(name, password);
    ExpectPages(*reopened.Manager, model);
    if (HasFatalFailure()) return;
  }
}

// Clean and changed pages share the cache capacity: a change set growing in
// memory takes its room from the clean pages (down to a quarter of the
// capacity), so a transaction over a fully read table holds no more than the
// capacity and the spare buffers, and what it commits is what it wrote.
TEST_F(SpillTest, CleanAndChangedPagesShareTheCacheCapacity) {
  const int64_t start = MemoryManager->TotalMemAllocated();
  auto manager = CreateSpilling("share.vex", TVEXPassword{});
  constexpr int32_t kCapacity = 64;
  manager->SetCacheCapacity(kCapacity);
  const int32_t bound = manager->ChangeSetPageBound();
  EXPECT_EQ(bound, 48);
  const int64_t opened = MemoryManager->TotalMemAllocated() - start;
  const int64_t limit = opened + int64_t{kCapacity + bound + 8} * (manager->PageSize() + 64);
  std::map<int32_t, uint8_t> model;
  for (int i = 0; i < 3 * kCapacity; ++i) Add(*manager, model, static_cast<uint8_t>(i % 251));
  manager->ApplyChanges(0);
  ExpectPages(*manager, model);
  // Every other page changed, then as many added, reading the rest between.
  auto page = model.begin();
  for (int i = 0; i < 3 * kCapacity / 2; ++i, std::advance(page, 2)) {
    Change(*manager, page->first, 0xEE);
    page->second = 0xEE;
    Add(*manager, model, 0xDD);
    ExpectPages(*manager, {*std::next(page)});
    EXPECT_LE(MemoryManager->TotalMemAllocated() - start, limit) << i;
    manager->CheckInvariants();
  }
  EXPECT_GT(manager->SpilledPageCount(0), 0);
  ExpectPages(*manager, model);
  manager->ApplyChanges(0);
  ExpectPages(*manager, model);
  manager->CheckInvariants();
  EXPECT_LE(MemoryManager->TotalMemAllocated() - start, limit);

  // A second change set keeps what the first leaves of the bound in memory.
  for (int i = 0; i < 40; ++i) {
    TVEXPage* page = manager->AddPage(1, ptTableRecord);
    Write(page, 0x11);
    manager->PutPage(page);
  }
  EXPECT_EQ(manager->SessionInfo(1).ResidentCount(), 40);
  for (int i = 0; i < 3 * bound; ++i) Add(*manager, model, 0xCC);
  EXPECT_LE(manager->SessionInfo(0).ResidentCount(), TVEXPageManager::kMinChangeSetPageBound + 1);
  // Beyond the capacity only by the floor every change set keeps.
  EXPECT_LE(MemoryManager->TotalMemAllocated() - start,
            limit + int64_t{TVEXPageManager::kMinChangeSetPageBound} * (manager->PageSize() + 64));
  manager->CheckInvariants();
  manager->CancelChanges(1);
  manager->ApplyChanges(0);
  ExpectPages(*manager, model);
  manager.reset();
  OpenResult reopened = Open("share.vex", TVEXPassword{});
  ExpectPages(*reopened.Manager, model);
}

// A page added while its change set spills (spilled pages leave spare
// buffers behind) shows nothing of another page, only the zeros and the
// fresh header of a new page, and it commits like any other.
TEST_F(SpillTest, APageAddedWhileItsChangeSetSpillsStartsZeroedWithAFreshHeader) {
  auto manager = CreateSpilling("n.vex", TVEXPassword{});
  const int32_t bound = manager->ChangeSetPageBound();
  std::map<int32_t, uint8_t> model;
  for (int i = 0; i < 2 * bound; ++i) Add(*manager, model, 0xAB);
  ASSERT_GT(manager->SpilledPageCount(0), 0);
  for (int i = 0; i < 4; ++i) {
    TVEXPage* page = manager->AddPage(0, ptTableRecord);
    const uint8_t* data = page->PageData();
    const int32_t size = page->PageDataSize();
    EXPECT_EQ(std::count(data, data + size, 0), size) << "page " << page->PageNo();
    // Copied out of the packed header before they are compared.
    const uint16_t type = page->PageHeader()->PageType;
    const int32_t next = page->PageHeader()->NextPageNo;
    const uint32_t crc = page->PageHeader()->CRC32;
    EXPECT_EQ(type, ptTableRecord);
    EXPECT_EQ(next, -1);
    EXPECT_EQ(crc, 0u);
    Write(page, static_cast<uint8_t>(0x20 + i));
    model[page->PageNo()] = static_cast<uint8_t>(0x20 + i);
    manager->PutPage(page);
  }
  manager->ApplyChanges(0);
  manager->CheckInvariants();
  ExpectPages(*manager, model);
}

// A spill that cannot write raises and leaves the page it could not write in
// memory (pages spilled before it stay spilled); an image that cannot be read
// back whole raises 20299 from GetPage and from the commit and is never
// handed out. Either way the change set still commits or rolls back whole.
TEST_F(SpillTest, AScratchFileThatFailsRaisesAndLosesNothing) {
  struct Case {
    const char* Name;
    int SpillsBefore;  // spills that succeed before the failing one
    bool ShortRead;    // the scratch file is cut short instead
    bool Commit;
  };
  for (const Case& c : {Case{"the first spill cannot write", 0, false, true},
                        Case{"a later spill cannot write", 2, false, true},
                        Case{"a spill cannot write, rolled back", 1, false, false},
                        Case{"an image cut short", 1, true, false}}) {
    SCOPED_TRACE(c.Name);
    const std::string name = "f" + std::to_string(c.SpillsBefore) + (c.Commit ? "c" : "r") +
                             (c.ShortRead ? "s" : "") + ".vex";
    auto manager = CreateSpilling(name, {});
    const int32_t bound = manager->ChangeSetPageBound();
    std::map<int32_t, uint8_t> before;
    Add(*manager, before, 0x01);
    manager->ApplyChanges(0);
    std::map<int32_t, uint8_t> after = before;
    const int32_t first = before.begin()->first;
    Change(*manager, first, 0x02);
    after[first] = 0x02;
    for (int i = 0; i < bound; ++i) Add(*manager, after, static_cast<uint8_t>(0x10 + i));
    TVEXSessionPageInfo& info = manager->SessionInfo(0);
    ASSERT_EQ(info.ResidentCount(), bound + 1);
    // From here each AddPage spills one page first.
    for (int i = 0; i < c.SpillsBefore; ++i) Add(*manager, after, static_cast<uint8_t>(0x40 + i));
    ASSERT_EQ(manager->SpilledPageCount(0), c.SpillsBefore);

    if (!c.ShortRead) {
      {
        testsupport::ArmedWriteFault fault(1, os::faults::WriteFault::FailOnce);
        EXPECT_EQ(CodeOf([&] { Add(*manager, after, 0x60); }), 10125);
      }
      // Nothing was added, and the page the spill could not write is whole
      // in memory.
      EXPECT_EQ(info.DirtyPages->Count(), bound + 1 + c.SpillsBefore);
      EXPECT_EQ(manager->SpilledPageCount(0), c.SpillsBefore);
      manager->CheckInvariants();
      Add(*manager, after, 0x61);
      EXPECT_EQ(manager->SpilledPageCount(0), c.SpillsBefore + 1);
      ExpectPages(*manager, after);
    } else {
      ASSERT_TRUE(info.DirtyPages->Find(first)->Spilled());
      ASSERT_TRUE(info.Scratch->SetSize(manager->PageSize() / 2));
      EXPECT_EQ(CodeOf([&] { manager->GetPage(0, first, ptTableRecord, true); }), 20299);
      EXPECT_TRUE(info.DirtyPages->Find(first)->Spilled());
      EXPECT_EQ(CodeOf([&] { manager->ApplyChanges(0); }), 20299);
      EXPECT_TRUE(info.DirtyPages->Find(first)->Spilled());
      ExpectPages(*manager, before, 1);
    }
    manager->CheckInvariants();
    if (c.Commit) {
      manager->ApplyChanges(0);
    } else {
      manager->CancelChanges(0);
    }
    manager->CheckInvariants();
    const std::map<int32_t, uint8_t>& expected = c.Commit ? after : before;
    manager.reset();
    OpenResult reopened = Open(name);
    EXPECT_FALSE(reopened.RepairNeeded);
    ExpectPages(*reopened.Manager, expected);
    // A commit that failed has already forgotten the pages its change set
    // added, so the rollback after it leaves them leaked in the maps, as any
    // failed commit does.
    if (c.ShortRead) continue;
    std::set<int32_t> inUse;
    for (const auto& [pageNo, fill] : expected) inUse.insert(pageNo);
    CheckFreeSpaceMaps(*reopened.Manager, inUse);
    if (HasFatalFailure()) return;
  }
}

// A change set with a bound large enough to spill in runs, on a plain and an
// encrypted file: once over its bound it goes a run below it, the pages of
// the run taking new slots side by side in one write; a page read back and
// changed goes back to its own slot while new ones run on; a run that cannot
// be written raises and leaves every page of it in memory; and the change set
// commits whole.
TEST_F(SpillTest, PagesSpilledInRunsComeBackAsTheyWereWritten) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string name = std::string(encrypted ? "re" : "rp") + ".vex";
    const TVEXPassword password = encrypted ? TVEXPassword{"pw", craRijndael_256} : TVEXPassword{};
    auto manager = CreateSpilling(name, password);
    manager->SetCacheCapacity(512);
    const int32_t bound = manager->ChangeSetPageBound();
    const int32_t run = bound / 64;
    ASSERT_GT(run, 2);
    TVEXSessionPageInfo& info = manager->SessionInfo(0);
    std::map<int32_t, uint8_t> model;
    for (int i = 0; i < bound; ++i) Add(*manager, model, static_cast<uint8_t>(i % 199));
    ASSERT_EQ(manager->SpilledPageCount(0), 0);
    int32_t fewest = bound;
    for (int i = 0; i < 2 * bound; ++i) {
      Add(*manager, model, static_cast<uint8_t>(0x80 + i % 97));
      ASSERT_LE(info.ResidentCount(), bound + 1);
      fewest = std::min(fewest, info.ResidentCount());
    }
    // Each spill went a run below the bound, every page into a new slot.
    EXPECT_EQ(fewest, bound - run + 2);
    const int32_t spilled = manager->SpilledPageCount(0);
    EXPECT_GE(spilled, 2 * bound - 1);
    EXPECT_EQ(info.ScratchEnd, int64_t{spilled} * manager->PageSize());
    manager->CheckInvariants();

    // Spilled pages read back and changed keep their slots.
    std::vector<int32_t> changed;
    for (auto it = model.begin(); changed.size() < 5; std::advance(it, 37)) {
      ASSERT_TRUE(info.DirtyPages->Find(it->first)->Spilled());
      changed.push_back(it->first);
    }
    std::map<int32_t, int64_t> slots;
    for (int32_t pageNo : changed) slots[pageNo] = info.DirtyPages->Find(pageNo)->SpillOffset();
    for (int32_t pageNo : changed) {
      Change(*manager, pageNo, 0xC3);
      model[pageNo] = 0xC3;
    }
    for (int i = 0; i < bound; ++i) Add(*manager, model, 0x5A);
    for (int32_t pageNo : changed) {
      const TVEXPage* page = info.DirtyPages->Find(pageNo);
      EXPECT_TRUE(page->Spilled()) << pageNo;
      EXPECT_EQ(page->SpillOffset(), slots[pageNo]) << pageNo;
    }
    manager->CheckInvariants();
    ExpectPages(*manager, model);

    // Reading every page back brought the change set to its bound; the next
    // adds spill a run, whose write fails.
    while (info.ResidentCount() <= bound) Add(*manager, model, 0x66);
    const int32_t spilledBefore = manager->SpilledPageCount(0);
    const int32_t dirtyBefore = info.DirtyPages->Count();
    {
      testsupport::ArmedWriteFault fault(1, os::faults::WriteFault::FailOnce);
      EXPECT_EQ(CodeOf([&] { Add(*manager, model, 0x67); }), 10125);
    }
    EXPECT_EQ(manager->SpilledPageCount(0), spilledBefore);
    EXPECT_EQ(info.DirtyPages->Count(), dirtyBefore);
    manager->CheckInvariants();
    Add(*manager, model, 0x68);
    EXPECT_GE(manager->SpilledPageCount(0), spilledBefore + run - 1);
    ExpectPages(*manager, model);

    manager->ApplyChanges(0);
    EXPECT_EQ(info.Scratch, nullptr);
    manager->CheckInvariants();
    manager.reset();
    ExpectFileHolds(name, password, model);
    if (HasFatalFailure()) return;
  }
}

// Spilled pages of consecutive numbers go to the file in one write whatever
// their slots, each image read back and checked first: one that comes back
// wrong raises before the run is written, the pages read back before it stay
// in the change set and the rest stay spilled, and once the image is mended
// the change set commits whole; on a plain and an encrypted file.
TEST_F(SpillTest, ARunOfSpilledPagesIsCheckedWholeBeforeItIsWritten) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    const std::string name = std::string(encrypted ? "ce" : "cp") + ".vex";
    const TVEXPassword password = encrypted ? TVEXPassword{"pw", craRijndael_256} : TVEXPassword{};
    auto manager = CreateSpilling(name, password);
    const int32_t bound = manager->ChangeSetPageBound();
    const int64_t pageSize = manager->PageSize();
    TVEXSessionPageInfo& info = manager->SessionInfo(0);
    std::map<int32_t, uint8_t> model;
    std::vector<int32_t> added;
    for (int i = 0; i < 8; ++i)
      added.push_back(Add(*manager, model, static_cast<uint8_t>(0x20 + i)));
    for (int i = 0; i < 8; ++i) ASSERT_EQ(added[static_cast<size_t>(i)], added[0] + i);
    // Released in an order of their own, they spill in it, no two
    // neighbours side by side.
    for (const size_t i : {5U, 2U, 7U, 0U, 3U, 6U, 1U, 4U}) {
      Change(*manager, added[i], static_cast<uint8_t>(0x30 + i));
      model[added[i]] = static_cast<uint8_t>(0x30 + i);
    }
    for (int i = 0; i < bound + 8; ++i) Add(*manager, model, static_cast<uint8_t>(0x50 + i));
    const auto find = [&info](int32_t pageNo) { return info.DirtyPages->Find(pageNo); };
    for (size_t i = 0; i < added.size(); ++i) {
      ASSERT_TRUE(find(added[i])->Spilled()) << i;
      if (i > 0) {
        ASSERT_NE(find(added[i])->SpillOffset(), find(added[i - 1])->SpillOffset() + pageSize);
      }
    }

    const int64_t slot = find(added[3])->SpillOffset();
    std::string image(static_cast<size_t>(pageSize), '\0');
    ASSERT_TRUE(info.Scratch->Read(image.data(), image.size(), slot));
    std::string spoiled = image;
    spoiled[100] = static_cast<char>(spoiled[100] ^ 0x5A);
    ASSERT_TRUE(info.Scratch->Write(spoiled.data(), spoiled.size(), slot));
    EXPECT_EQ(CodeOf([&] { manager->ApplyChanges(0); }), 20299);
    manager->CheckInvariants();
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(find(added[i])->Spilled(), i >= 3) << i;

    ASSERT_TRUE(info.Scratch->Write(image.data(), image.size(), slot));
    ExpectPages(*manager, model);
    manager->ApplyChanges(0);
    EXPECT_EQ(info.Scratch, nullptr);
    manager->CheckInvariants();
    manager.reset();
    ExpectFileHolds(name, password, model);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace vex::testing
