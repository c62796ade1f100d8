#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXStream.h"
#include "os/File.h"
#include "os/FileFaults.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"
#include "storage/disk/VEXRollbackJournal.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

constexpr int64_t kPage0 = 380;
constexpr int64_t kPageSize = 4096;

int64_t PageOffset(int32_t pageNo) { return kPage0 + pageNo * kPageSize; }

class DiskPageManagerTest : public DiskDatabaseTest {};

// ---------------------------------------------------------------------------
// The file's bytes

TEST_F(DiskPageManagerTest, NewFileIsItsPrologueThenTheFirstPageBringsThreePages) {
  Create().reset();
  const std::vector<uint8_t> prologue = ReadWholeFile(PathOf());
  ASSERT_EQ(prologue.size(), 380u);

  std::vector<uint8_t> expected(380, 0);
  const auto put = [&expected](size_t offset, const void* bytes, size_t count) {
    std::memcpy(expected.data() + offset, bytes, count);
  };
  put(0, "VEX0LITEDATABASE", 16);
  const int16_t headerSize = 76, cryptoSize = 280, lockedSize = 20;
  const double version = 7.5;
  const uint16_t pageSize = 4096, extent = 8;
  const int32_t lastUsed = -1;
  put(16, &headerSize, 2);
  put(18, &version, 8);
  put(26, &pageSize, 2);
  put(28, &extent, 2);
  put(34, &lastUsed, 4);  // TotalPageCount 0 at 30, State 0 at 38
  expected[42] = 2;       // WriteChangesState; Encrypted 0 at 43
  put(76, &cryptoSize, 2);
  put(356, &lockedSize, 2);  // the object-id counter at 376 is 0
  EXPECT_EQ(prologue, expected);

  auto manager = Open().Manager;
  const int32_t first = AddPageWith(*manager, 0xAB);
  EXPECT_EQ(first, 2);
  manager.reset();

  const std::vector<uint8_t> file = ReadWholeFile(PathOf());
  ASSERT_EQ(file.size(), 380u + 6 * 4096);
  EXPECT_EQ(ValueAt<int32_t>(file, 30), 6);  // TotalPageCount
  EXPECT_EQ(ValueAt<int32_t>(file, 34), 2);  // LastUsedPageNo
  EXPECT_EQ(ValueAt<int32_t>(file, 38), 1);  // State: one commit
  EXPECT_EQ(file[42], 2);

  struct PageCase {
    int32_t pageNo;
    uint16_t type;
    uint8_t firstData;
    uint8_t restData;
  };
  for (const PageCase& c : {PageCase{0, ptPFS, 0x07, 0}, PageCase{1, ptEAM, 0x01, 0},
                            PageCase{2, ptTableRecord, 0xAB, 0xAB}}) {
    SCOPED_TRACE(c.pageNo);
    const int64_t at = PageOffset(c.pageNo);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at]), 4), "VEXP");
    EXPECT_EQ(ValueAt<uint16_t>(file, at + 8), c.type);
    EXPECT_EQ(ValueAt<int32_t>(file, at + 10), -1);   // NextPageNo
    EXPECT_EQ(ValueAt<uint32_t>(file, at + 14), 0u);  // no CRC without encryption
    EXPECT_EQ(file[at + 20], 0);                      // Cipherype
    EXPECT_EQ(ValueAt<int32_t>(file, at + 22), -1);   // ObjectID
    EXPECT_EQ(file[at + 40], c.firstData);
    for (int64_t i = at + 41; i < at + kPageSize; ++i) ASSERT_EQ(file[i], c.restData) << i;
  }
  for (int64_t i = PageOffset(3); i < PageOffset(6); ++i) ASSERT_EQ(file[i], 0) << i;
}

// ---------------------------------------------------------------------------
// Password and page encryption

TEST_F(DiskPageManagerTest, EveryCipherPairChecksThePasswordAndEncryptsPagesAsAFreshCipher) {
  for (int algorithm = 0; algorithm < kCryptoAlgorithmCount; ++algorithm) {
    SCOPED_TRACE(algorithm);
    const auto pair = static_cast<TVEXCryptoAlgorithm>(algorithm);
    const std::string name = "enc" + std::to_string(algorithm) + ".vex";
    auto manager = Create(name, {"Secret", pair});
    AddPageWith(*manager, 0x5A);
    AddPageWith(*manager, 0xC3);
    manager.reset();

    const std::vector<uint8_t> file = ReadWholeFile(PathOf(name));
    EXPECT_EQ(file[43], 0xFF);
    EXPECT_EQ(file[78], algorithm);
    // The control block decrypts to bytes whose CRC is stored beside it.
    std::vector<uint8_t> block(file.begin() + 80, file.begin() + 336);
    ASSERT_TRUE(DecryptPageBuffer(pair, block.data(), 256, "Secret"));
    EXPECT_EQ(UpdateCrc32(0, block.data(), 256), ValueAt<uint32_t>(file, 336));
    // Each page is what a cipher built for it alone makes of the plain data.
    for (const auto& [pageNo, fill] : {std::pair{2, 0x5A}, std::pair{3, 0xC3}}) {
      std::vector<uint8_t> plain(kPageSize - 40, static_cast<uint8_t>(fill));
      const uint32_t crc = UpdateCrc32(0, plain.data(), static_cast<int32_t>(plain.size()));
      ASSERT_TRUE(
          EncryptPageBuffer(pair, plain.data(), static_cast<int32_t>(plain.size()), "Secret"));
      const int64_t at = PageOffset(pageNo);
      EXPECT_EQ(file[at + 20], algorithm);
      EXPECT_EQ(ValueAt<uint32_t>(file, at + 14), crc);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin() + at + 40));
    }
    // Map pages are never encrypted.
    EXPECT_EQ(file[PageOffset(0) + 40], 0x0F);

    // The file chooses the pair: another one from the caller still opens.
    const auto other = static_cast<TVEXCryptoAlgorithm>((algorithm + 1) % kCryptoAlgorithmCount);
    OpenResult right = Open(name, {"Secret", other});
    EXPECT_EQ(right.Manager->Password()->CryptoAlgorithm, pair);
    EXPECT_EQ(FirstDataByte(*right.Manager, 2), 0x5A);
    EXPECT_EQ(FirstDataByte(*right.Manager, 3), 0xC3);
    right.Manager.reset();

    TVEXDiskPageManager wrong;
    bool readOnly = false, repair = false, multiUser = false;
    EXPECT_EQ(
        CodeOf([&] {
          wrong.OpenDatabase(PathOf(name), {"secret", pair}, readOnly, repair, false, multiUser);
        }),
        30445);
    EXPECT_FALSE(wrong.IsOpened());
  }
}

TEST_F(DiskPageManagerTest, AFlippedDataByteOfAnEncryptedPageFailsItsCRC) {
  auto manager = Create("db.vex", {"pw", craRijndael_128});
  const int32_t pageNo = AddPageWith(*manager, 0x11);
  manager.reset();
  uint8_t byte = ReadWholeFile(PathOf())[PageOffset(pageNo) + 1000] ^ 0x01;
  PatchFile(PathOf(), PageOffset(pageNo) + 1000, &byte, 1);

  OpenResult opened = Open("db.vex", {"pw", craRijndael_128});
  std::string message;
  EXPECT_EQ(CodeOf([&] { FirstDataByte(*opened.Manager, pageNo); }, &message), 30446);
  EXPECT_NE(message.find("PageNo: 2"), std::string::npos) << message;
  // A repair reads what is there.
  opened.Manager->SetIgnoreCRCErrors(true);
  EXPECT_EQ(FirstDataByte(*opened.Manager, pageNo), 0x11);
}

// A freed page copied over a live one of its type reads whole, CRC and all,
// in an encrypted file as in a plain one; its header's freed mark gives it
// away. A repair reads what is there.
TEST_F(DiskPageManagerTest, AFreedPageCopiedOverALiveOneIsRefusedPlainAndEncrypted) {
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craTwofish_128}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    int32_t live = 0;
    int32_t freed = 0;
    {
      auto manager = Create("db.vex", password);
      live = AddPageWith(*manager, 0x11);
      freed = AddPageWith(*manager, 0x22);
      manager->RemovePage(0, freed);
      manager->ApplyChanges(0);
    }
    const std::vector<uint8_t> file = ReadWholeFile(PathOf());
    PatchFile(PathOf(), PageOffset(live), file.data() + PageOffset(freed),
              static_cast<size_t>(kPageSize));

    OpenResult opened = Open("db.vex", password);
    std::string message;
    EXPECT_EQ(CodeOf([&] { FirstDataByte(*opened.Manager, live); }, &message), 20299);
    EXPECT_NE(message.find("Page No: " + std::to_string(live)), std::string::npos) << message;
    opened.Manager->SetIgnoreCRCErrors(true);
    EXPECT_EQ(FirstDataByte(*opened.Manager, live), 0x22);
  }
}

// Twin test of design note 1 of VEXDiskPageManagerReads.cpp: a
// page read into a new buffer taken unfilled holds the bytes the read into a
// zero-filled buffer with the default header leaves, for a whole page, one
// the file cuts off half-way and one wholly beyond the file's end, plain and
// encrypted; and both ways answer alike.
TEST_F(DiskPageManagerTest, ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes) {
  int64_t unfilledTaken = 0;
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craRijndael_128}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    std::vector<int32_t> pages;
    {
      auto manager = Create("db.vex", password);
      for (int i = 0; i < 3; ++i) pages.push_back(AddPageWith(*manager, 0x31 + i));
    }
    std::sort(pages.begin(), pages.end());
    OpenResult opened = Open("db.vex", password);
    TVEXDiskPageManager& manager = *opened.Manager;
    // The last page cut off half-way, and one more number past the end.
    std::filesystem::resize_file(PathOf(),
                                 static_cast<uintmax_t>(PageOffset(pages.back()) + kPageSize / 2));
    pages.push_back(pages.back() + 1);
    for (const int32_t pageNo : pages) {
      SCOPED_TRACE(pageNo);
      std::vector<uint8_t> bytes[2];
      bool read[2] = {};
      for (const bool unfilled : {true, false}) {
        const rtl::FastPathScope way(fastpath::ReadIntoUnfilledBuffers, unfilled);
        TVEXPage page(&manager);
        page.SetPageNo(pageNo);
        read[unfilled ? 0 : 1] = manager.InternalReadPage(&page);
        unfilledTaken += way.Taken();
        ASSERT_NE(page.PageBuffer(), nullptr);
        bytes[unfilled ? 0 : 1].assign(page.PageBuffer(), page.PageBuffer() + kPageSize);
      }
      EXPECT_EQ(read[0], read[1]);
      EXPECT_EQ(read[0], pageNo < pages[2]);
      EXPECT_TRUE(bytes[0] == bytes[1]);
    }
  }
  EXPECT_GT(unfilledTaken, 0) << "no read took an unfilled buffer";
}

// The committed pages against a map of page number to fill byte: change sets
// of random adds, rewrites and removals, committed or rolled back, with the
// free-space maps walked and every page read back after each one, and the
// database reopened now and then so that the pages come from the file.
// Change sets take their page numbers in batches ahead of use: what they did
// not use must be back in the maps after each commit and rollback, also where
// the file grows past a PFS and EAM page pair, and for change sets large
// enough that their batches reach the largest size.
TEST_F(DiskPageManagerTest, RandomChangeSetsKeepTheFileInStepWithAModel) {
  const TVEXPassword password{"model", craDES_Triple};
  struct Case {
    uint32_t Seed;
    size_t MaxChanges;
    int Rounds;
    int ReopenEvery;
  };
  for (const Case& c :
       {Case{1u, 6, 150, 30}, Case{2u, 6, 150, 30}, Case{3u, 90, 150, 30}, Case{4u, 1200, 12, 4}}) {
    SCOPED_TRACE(c.Seed);
    auto manager = Create("db.vex", password, 512, 2);
    const int32_t dataSize = manager->PageDataSize();
    std::map<int32_t, uint8_t> committed;
    std::mt19937 random(c.Seed);
    const auto pick = [&random](size_t n) {
      return std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < c.Rounds; ++round) {
      std::map<int32_t, uint8_t> next = committed;
      for (size_t change = 0, count = 1 + pick(c.MaxChanges); change < count; ++change) {
        const auto fill = static_cast<uint8_t>(pick(256));
        const size_t kind = next.empty() ? 0 : pick(3);
        if (kind == 0) {
          TVEXPage* page = manager->AddPage(0, ptTableRecord);
          std::memset(page->PageData(), fill, static_cast<size_t>(dataSize));
          next[page->PageNo()] = fill;
          manager->PutPage(page);
          continue;
        }
        auto it = next.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(next.size())));
        if (kind == 1) {
          TVEXPage* page = manager->GetPage(0, it->first, ptTableRecord, true);
          std::memset(page->PageData(), fill, static_cast<size_t>(dataSize));
          page->SetIsDirty(true);
          manager->PutPage(page);
          it->second = fill;
        } else {
          manager->RemovePage(0, it->first);
          next.erase(it);
        }
      }
      if (pick(4) == 0) {
        manager->CancelChanges(0);
      } else {
        manager->ApplyChanges(0);
        committed = next;
      }
      manager->CheckInvariants();
      if (round % c.ReopenEvery == c.ReopenEvery - 1) {
        manager.reset();
        manager = Open("db.vex", password).Manager;
      }
      std::set<int32_t> inUse;
      for (const auto& [pageNo, fill] : committed) inUse.insert(pageNo);
      CheckFreeSpaceMaps(*manager, inUse);
      for (const auto& [pageNo, fill] : committed) {
        TVEXPage* page = manager->GetPage(0, pageNo, ptTableRecord, true);
        const uint8_t first = page->PageData()[0], last = page->PageData()[dataSize - 1];
        manager->PutPage(page);
        ASSERT_EQ(first, fill) << "page " << pageNo;
        ASSERT_EQ(last, fill) << "page " << pageNo;
      }
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Commit and the crash marker

// A database with two committed pages; then a change set that rewrites page 2,
// adds a page and removes page 3, committed with the k-th write from the
// commit's start failing and every write after it (a process that stops
// there). k = 0: no fault.
struct StoppedCommit {
  bool Raised = false;
  uint64_t Writes = 0;
};

class CrashMarkerTest : public DiskDatabaseTest {
 protected:
  // Count committed record pages, the i-th filled with the byte 0x10 + i;
  // their numbers in order.
  static std::vector<int32_t> CommitFilledPages(TVEXDiskPageManager& Manager, int Count) {
    std::vector<int32_t> pages;
    for (int i = 0; i < Count; ++i) {
      TVEXPage* page = Manager.AddPage(0, ptTableRecord);
      std::memset(page->PageData(), (0x10 + i) & 0xFF, static_cast<size_t>(Manager.PageDataSize()));
      pages.push_back(page->PageNo());
      Manager.PutPage(page);
    }
    Manager.ApplyChanges(0);
    return pages;
  }

  StoppedCommit CommitStoppedAt(uint64_t k) {
    auto manager = Create();
    AddPageWith(*manager, 0x01);  // page 2
    AddPageWith(*manager, 0x02);  // page 3
    TVEXPage* page = manager->GetPage(0, 2, ptTableRecord, true);
    std::memset(page->PageData(), 0x77, static_cast<size_t>(manager->PageDataSize()));
    page->SetIsDirty(true);
    manager->PutPage(page);
    manager->PutPage(manager->AddPage(0, ptTableRecord));
    manager->RemovePage(0, 3);
    return ApplyStoppedAt(*manager, k, true);
  }

  // Commits session 0's change set with the k-th write from the commit's
  // start failing and every write after it; k = 0: no fault.
  static StoppedCommit ApplyStoppedAt(TVEXDiskPageManager& Manager, uint64_t k, bool Flush) {
    StoppedCommit result;
    const uint64_t before = os::faults::WritesCounted();
    if (k > 0) {
      testsupport::ArmedWriteFault fault(k, os::faults::WriteFault::FailFromThen);
      result.Raised = CodeOf([&] { Manager.ApplyChanges(0, Flush); }) != 0;
    } else {
      Manager.ApplyChanges(0, Flush);
    }
    result.Writes = os::faults::WritesCounted() - before;
    return result;
  }

  // Walks the records of the hot Journal after its header up to its end
  // mark (or the file's end, where a write stopped), checking that each lies
  // inside the journal and that its bytes are File's at the page it names,
  // and hands each record's header and page offset to Seen.
  template <class F>
  static void CheckJournalRecords(const std::vector<uint8_t>& Journal,
                                  const std::vector<uint8_t>& File, F&& Seen) {
    for (size_t at = sizeof(TVEXJournalHeader); at < Journal.size();) {
      TVEXJournalRecordHeader record{};
      ASSERT_LE(at + sizeof(record), Journal.size());
      std::memcpy(&record, Journal.data() + at, sizeof(record));
      if (record.Length == 0) break;
      at += sizeof(record);
      ASSERT_LE(at + record.Length, Journal.size());
      const auto offset = static_cast<size_t>(PageOffset(record.PageNo));
      ASSERT_LE(offset + record.Length, File.size()) << "page " << record.PageNo;
      EXPECT_TRUE(std::equal(Journal.begin() + static_cast<ptrdiff_t>(at),
                             Journal.begin() + static_cast<ptrdiff_t>(at + record.Length),
                             File.begin() + static_cast<ptrdiff_t>(offset)))
          << "page " << record.PageNo;
      Seen(record, offset);
      at += record.Length;
    }
  }
};

TEST_F(CrashMarkerTest, ACommitFailingAtAnyWriteIsUndoneByItsJournal) {
  const uint64_t writes = CommitStoppedAt(0).Writes;
  // The journal, the marker, the removed page's State, the maps' record and
  // page, two pages, the header, the journal's end.
  ASSERT_GE(writes, 8u);
  for (uint64_t k = 1; k <= writes + 1; ++k) {
    SCOPED_TRACE(k);
    const StoppedCommit stopped = CommitStoppedAt(k);
    // The last write ends the journal: the file holds the commit whole, and
    // a journal ended another way (cut) lets it stand.
    const bool undone = k < writes;
    EXPECT_EQ(stopped.Raised, undone);
    // Every write failing from the k-th on, the failed commit could not put
    // its pages back itself: the open does, and the file is clean.
    OpenResult reopened = Open();
    EXPECT_FALSE(reopened.RepairNeeded);
    EXPECT_EQ(FirstDataByte(*reopened.Manager, 2), undone ? 0x01 : 0x77);
    EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
  }
}

// A commit of pages lying side by side and a few pages apart: the journal
// reads their old images in stretches of the file and the commit writes the
// pages of consecutive numbers in one write. Stopped at any write, every
// page comes back whole as it was, and a commit that gets through leaves
// every page as it was changed. Cases: a few pages; more than a megabyte of
// old images, which the journal writes in pieces, so that stops fall between
// its pieces too.
TEST_F(CrashMarkerTest, PagesSideBySideAndAFewApartComeBackWholeFromACommitStoppedAnywhere) {
  struct Case {
    const char* Name;
    int Pages;
    std::function<bool(int)> Changed;
  };
  const Case cases[] = {
      {"a few", 16,
       [](int i) { return i == 0 || i == 1 || i == 2 || i == 4 || i == 7 || i == 13 || i == 14; }},
      {"a journal of several pieces", 300, [](int i) { return i % 10 != 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int32_t> pages;
    const auto commitStoppedAt = [&](uint64_t k) {
      auto manager = Create();
      pages = CommitFilledPages(*manager, c.Pages);
      for (int i = 0; i < c.Pages; ++i) {
        if (!c.Changed(i)) continue;
        TVEXPage* page = manager->GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord, true);
        std::memset(page->PageData(), (0xA0 + i) & 0xFF,
                    static_cast<size_t>(manager->PageDataSize()));
        page->SetIsDirty(true);
        manager->PutPage(page);
      }
      return ApplyStoppedAt(*manager, k, false);
    };
    const uint64_t writes = commitStoppedAt(0).Writes;
    ASSERT_GE(writes, 4u);
    for (uint64_t k = 1; k <= writes + 1; ++k) {
      SCOPED_TRACE(k);
      // The last write ends the journal: from there the commit stands.
      const bool undone = k < writes;
      EXPECT_EQ(commitStoppedAt(k).Raised, undone);
      OpenResult reopened = Open();
      EXPECT_FALSE(reopened.RepairNeeded);
      const int32_t dataSize = reopened.Manager->PageDataSize();
      for (int i = 0; i < c.Pages; ++i) {
        const auto expected = static_cast<uint8_t>(!undone && c.Changed(i) ? 0xA0 + i : 0x10 + i);
        TVEXPage* page =
            reopened.Manager->GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord, true);
        const uint8_t first = page->PageData()[0], last = page->PageData()[dataSize - 1];
        reopened.Manager->PutPage(page);
        EXPECT_EQ(first, expected) << "page " << pages[static_cast<size_t>(i)];
        EXPECT_EQ(last, expected) << "page " << pages[static_cast<size_t>(i)];
      }
      EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
    }
  }
}

// What a commit's journal holds for the pages its change set added must be
// the file's bytes of before, whether the file held them or grew to hold
// them: a commit stopped right after its journal (every write failing from
// the marker on, so nothing else reaches the file) leaves the journal hot,
// and each of its records is compared with the file. Cases: pages of a
// growth never written; a file left longer than its count (a cut stopped
// after its header) whose old tail a growth takes again; pages a rolled-back
// change set took and freed (their State word written) taken again; the
// change set after a commit that failed and was played back; a growth with
// a page of another session written in its middle (the pages around it
// still never written).
TEST_F(CrashMarkerTest, ACommitsJournalHoldsTheFileBytesOfEveryPageItAdded) {
  static constexpr uint8_t kOldTail = 0x5A;
  struct Case {
    const char* Name;
    std::function<void(TVEXDiskPageManager&)> Before;
    // Whether some page the change set adds held something before.
    bool SomeAddedPageHeldBytes;
  };
  // Pages of session 0 below a page session 1 commits, so that freeing them
  // cuts nothing off the file.
  static const auto addBelowAPageKept = [](TVEXDiskPageManager& manager) {
    for (int i = 0; i < 40; ++i) {
      TVEXPage* page = manager.AddPage(0, ptTableRecord);
      std::memset(page->PageData(), 0x44, static_cast<size_t>(manager.PageDataSize()));
      manager.PutPage(page);
    }
    AddPageWith(manager, 0x55, ptTableRecord, 1);
  };
  const std::vector<Case> cases = {
      {"growth", [](TVEXDiskPageManager&) {}, false},
      {"file longer than its count",
       [this](TVEXDiskPageManager& manager) {
         manager.CloseDatabase();
         std::vector<uint8_t> file = ReadWholeFile(PathOf());
         file.insert(file.end(), 3 * kPageSize, kOldTail);
         WriteWholeFile(PathOf(), file);
         bool readOnly = false, repair = false, multiUser = false;
         manager.OpenDatabase(PathOf(), {}, readOnly, repair, false, multiUser);
       },
       true},
      {"pages freed by a rollback",
       [](TVEXDiskPageManager& manager) {
         addBelowAPageKept(manager);
         manager.CancelChanges(0);
       },
       true},
      {"a commit played back",
       [](TVEXDiskPageManager& manager) {
         addBelowAPageKept(manager);
         {
           // From the third write, a page's, on every write fails: the next
           // header lock plays the journal back.
           testsupport::ArmedWriteFault fault(3, os::faults::WriteFault::FailFromThen);
           EXPECT_NE(CodeOf([&] { manager.ApplyChanges(0, false); }), 0);
         }
         // Its pages stay taken (leaked): the next change set takes others.
         manager.CancelChanges(0);
       },
       false},
      {"a page written inside the growth",
       [](TVEXDiskPageManager& manager) {
         for (int i = 0; i < 10; ++i) {
           TVEXPage* page = manager.AddPage(0, ptTableRecord);
           std::memset(page->PageData(), 0x22, static_cast<size_t>(manager.PageDataSize()));
           manager.PutPage(page);
         }
         AddPageWith(manager, 0x55, ptTableRecord, 1);
         manager.ApplyChanges(1);
       },
       false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto manager = Create();
    for (int i = 0; i < 20; ++i) manager->PutPage(manager->AddPage(0, ptTableRecord));
    manager->ApplyChanges(0);
    c.Before(*manager);
    std::set<int32_t> added;
    for (int i = 0; i < 60; ++i) {
      TVEXPage* page = manager->AddPage(0, ptTableRecord);
      std::memset(page->PageData(), 0x33, static_cast<size_t>(manager->PageDataSize()));
      added.insert(page->PageNo());
      manager->PutPage(page);
    }
    {
      // The journal is the commit's first write, the marker its second.
      testsupport::ArmedWriteFault fault(2, os::faults::WriteFault::FailFromThen);
      ASSERT_NE(CodeOf([&] { manager->ApplyChanges(0, false); }), 0);
    }
    const std::vector<uint8_t> file = ReadWholeFile(PathOf());
    const std::vector<uint8_t> journal = ReadWholeFile(PathOf() + "-journal");
    ASSERT_GE(journal.size(), sizeof(TVEXJournalHeader)) << "the journal stays hot";
    TVEXJournalHeader header{};
    std::memcpy(&header, journal.data(), sizeof(header));
    ASSERT_EQ(header.FileSizeBefore, static_cast<int64_t>(file.size()));
    int addedRecords = 0;
    bool someHeldBytes = false;
    CheckJournalRecords(journal, file, [&](const TVEXJournalRecordHeader& record, size_t offset) {
      if (added.count(record.PageNo) != 0) {
        ++addedRecords;
        someHeldBytes = someHeldBytes || std::any_of(file.begin() + static_cast<ptrdiff_t>(offset),
                                                     file.begin() + static_cast<ptrdiff_t>(offset) +
                                                         kDiskPageHeaderSize,
                                                     [](uint8_t b) { return b != 0; });
      }
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(addedRecords, 0) << "added pages below the file's size";
    EXPECT_EQ(someHeldBytes, c.SomeAddedPageHeldBytes);
    // The open puts the file back as it was.
    manager.reset();
    OpenResult reopened = Open();
    EXPECT_FALSE(reopened.RepairNeeded);
    EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
    reopened.Manager.reset();
    std::filesystem::remove(PathOf());
  }
}

// What a commit's journal holds for the pages the file held: the whole old
// image of every page it changes and of a page it frees above the highest
// page it keeps, the page header alone of a page it frees below that, each
// exactly the bytes the file held (an encrypted page's encrypted bytes).
// The commit is stopped right after its journal, and each record is
// compared with the file; the open then puts every page back. Pages changed
// side by side, a few apart and far apart, so that the old images come from
// stretches of the file and from single reads.
TEST_F(CrashMarkerTest, ACommitsJournalHoldsTheFileBytesOfEveryPageItChangesOrFrees) {
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craRijndael_256}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    auto manager = Create("db.vex", password);
    const std::vector<int32_t> pages = CommitFilledPages(*manager, 40);
    const std::set<int> changed = {0, 1, 2, 4, 7, 13, 14, 30};
    const std::set<int> freedBelow = {5, 20};
    const int freedAbove = 39;
    std::set<int32_t> whole, headerOnly;
    for (int i : changed) {
      TVEXPage* page = manager->GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord, true);
      std::memset(page->PageData(), 0xA0, static_cast<size_t>(manager->PageDataSize()));
      page->SetIsDirty(true);
      manager->PutPage(page);
      whole.insert(pages[static_cast<size_t>(i)]);
    }
    for (int i : freedBelow) {
      manager->RemovePage(0, pages[static_cast<size_t>(i)]);
      headerOnly.insert(pages[static_cast<size_t>(i)]);
    }
    manager->RemovePage(0, pages[freedAbove]);
    whole.insert(pages[freedAbove]);
    {
      testsupport::ArmedWriteFault fault(2, os::faults::WriteFault::FailFromThen);
      ASSERT_NE(CodeOf([&] { manager->ApplyChanges(0, false); }), 0);
    }
    const std::vector<uint8_t> file = ReadWholeFile(PathOf());
    const std::vector<uint8_t> journal = ReadWholeFile(PathOf() + "-journal");
    ASSERT_GE(journal.size(), sizeof(TVEXJournalHeader)) << "the journal stays hot";
    std::set<int32_t> wholeFound, headerOnlyFound;
    CheckJournalRecords(journal, file, [&](const TVEXJournalRecordHeader& record, size_t) {
      (record.Length == kPageSize ? wholeFound : headerOnlyFound).insert(record.PageNo);
    });
    ASSERT_FALSE(HasFatalFailure());
    // Map pages the freeing changes may join the whole images.
    for (int32_t pageNo : whole) EXPECT_EQ(wholeFound.count(pageNo), 1u) << "page " << pageNo;
    for (int32_t pageNo : wholeFound) EXPECT_EQ(headerOnly.count(pageNo), 0u) << "page " << pageNo;
    for (int32_t pageNo : headerOnly)
      EXPECT_EQ(headerOnlyFound.count(pageNo), 1u) << "page " << pageNo;
    manager.reset();
    OpenResult reopened = Open("db.vex", password);
    EXPECT_FALSE(reopened.RepairNeeded);
    for (int i = 0; i < 40; ++i) {
      TVEXPage* page =
          reopened.Manager->GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord, true);
      const uint8_t first = page->PageData()[0];
      const uint8_t last = page->PageData()[reopened.Manager->PageDataSize() - 1];
      reopened.Manager->PutPage(page);
      EXPECT_EQ(first, 0x10 + i) << "page " << pages[static_cast<size_t>(i)];
      EXPECT_EQ(last, 0x10 + i) << "page " << pages[static_cast<size_t>(i)];
    }
    reopened.Manager.reset();
    std::filesystem::remove(PathOf());
  }
}

// Twin test of a commit's direct I/O (design notes 2 and 4 of
// VEXDiskPageManagerCommit.cpp) against the copying way:
// pages side by side, a few apart and far apart, more than a megabyte of
// old images, plain and encrypted. Stopped at each of its writes, both ways
// leave a journal of the same records (page, length, image: the file's bytes
// of before) and the open puts every page back; let through, both leave the
// same file.
TEST_F(CrashMarkerTest, DirectCommitIOLeavesTheJournalAndFileOfTheCopyingWay) {
  struct Record {
    int32_t PageNo;
    uint32_t Length;
    std::vector<uint8_t> Image;
    bool operator==(const Record&) const = default;
  };
  struct Outcome {
    // The longest journal a stopped commit left, and the file after one
    // let through.
    std::vector<Record> Journal;
    std::vector<uint8_t> File;
  };
  int64_t directTaken = 0;
  constexpr int kPages = 330;
  const auto changed = [](int i) { return i % 10 != 3 && i % 47 != 5 && i != 200; };
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craRijndael_256}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    // Both ways start from copies of one file (its State words and keys).
    std::vector<int32_t> pages;
    {
      auto manager = Create("db.vex", password);
      pages = CommitFilledPages(*manager, kPages);
    }
    const std::vector<uint8_t> before = ReadWholeFile(PathOf());
    const auto commitStoppedAt = [&](uint64_t k) {
      WriteWholeFile(PathOf(), before);
      OpenResult opened = Open("db.vex", password);
      TVEXDiskPageManager& manager = *opened.Manager;
      for (int i = 0; i < kPages; ++i) {
        if (!changed(i)) continue;
        TVEXPage* page = manager.GetPage(0, pages[static_cast<size_t>(i)], ptTableRecord, true);
        std::memset(page->PageData(), (0xA0 + i) & 0xFF,
                    static_cast<size_t>(manager.PageDataSize()));
        page->SetIsDirty(true);
        manager.PutPage(page);
      }
      return ApplyStoppedAt(manager, k, false);
    };
    Outcome outcomes[2];
    for (const bool direct : {true, false}) {
      SCOPED_TRACE(direct ? "direct" : "copying");
      const rtl::FastPathScope way(fastpath::DirectCommitIO, direct);
      Outcome& outcome = outcomes[direct ? 0 : 1];
      const uint64_t writes = commitStoppedAt(0).Writes;
      outcome.File = ReadWholeFile(PathOf());
      ASSERT_GE(writes, 4u);
      // The stops in the journal and around the marker, and the last write
      // that fails the commit (the closing header; the journal's end comes
      // after it): the stops everywhere are the crash tests' above.
      std::vector<uint64_t> stops;
      for (uint64_t k = 1; k <= std::min<uint64_t>(writes - 1, 6); ++k) stops.push_back(k);
      stops.push_back(writes - 1);
      for (const uint64_t k : stops) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(commitStoppedAt(k).Raised);
        const std::vector<uint8_t> journal = ReadWholeFile(PathOf() + "-journal");
        std::vector<Record> records;
        // Each image is the file's bytes of before the commit.
        CheckJournalRecords(journal, before, [&](const TVEXJournalRecordHeader& record, size_t) {
          records.push_back({record.PageNo, record.Length, {}});
        });
        ASSERT_FALSE(HasFatalFailure());
        for (Record& record : records) {
          const auto offset = static_cast<size_t>(PageOffset(record.PageNo));
          record.Image.assign(before.begin() + static_cast<ptrdiff_t>(offset),
                              before.begin() + static_cast<ptrdiff_t>(offset + record.Length));
        }
        if (records.size() > outcome.Journal.size()) outcome.Journal = records;
        OpenResult reopened = Open("db.vex", password);
        EXPECT_FALSE(reopened.RepairNeeded);
        reopened.Manager.reset();
        EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
        EXPECT_TRUE(ReadWholeFile(PathOf()) == before) << "the file of before, whole";
      }
      EXPECT_GT(outcome.Journal.size(), static_cast<size_t>(kPages / 2));
      directTaken += way.Taken();
    }
    EXPECT_TRUE(outcomes[0].Journal == outcomes[1].Journal);
    EXPECT_TRUE(outcomes[0].File == outcomes[1].File);
    std::filesystem::remove(PathOf());
  }
  EXPECT_GT(directTaken, 0) << "no commit took the direct way";
}

// A change set's batch of page numbers, taken where the file grows past a PFS
// and EAM page pair, by a process that dies at each write of the map change
// in turn (file cuts counted): the open after it finds the maps and the
// header's counts of before the batch, byte for byte, or those of after once
// the batch got through; never a mix.
TEST_F(CrashMarkerTest, ABatchOfPageNumbersStoppedAtAnyWriteLeavesTheMapsOfBeforeOrAfter) {
  // 512-byte pages: a PFS page maps 3,776 pages, and the file grows from
  // 3,679 pages to 4,046. After 3,630 committed pages the change set's first
  // 32 adds take batches of 1, 1, 2, 4, 8 and 16, and its 33rd a batch of 32
  // that makes the file grow past page 3,776. The committed pages go in
  // change sets of 30, whose batches take 2 numbers more than they use: one
  // large change set's last batch would reach past page 3,776 itself.
  constexpr int kCommitted = 3630;
  constexpr int kPerChangeSet = 30;
  constexpr int kAddsBefore = 32;
  constexpr int kStopped = 77;
  {
    auto manager = Create("db.vex", {}, 512, 2);
    for (int i = 0; i < kCommitted; ++i) {
      manager->PutPage(manager->AddPage(0, ptTableRecord));
      if (i % kPerChangeSet == kPerChangeSet - 1) manager->ApplyChanges(0);
    }
    manager->ApplyChanges(0);
  }
  const std::vector<uint8_t> original = ReadWholeFile(PathOf());
  // Runs `adds` adds of one change set in a child whose k-th write from the
  // last add on ends it (k = 0: none), and answers its exit code.
  const auto addInChild = [&](int adds, uint64_t k) {
    WriteWholeFile(PathOf(), original);
    std::filesystem::remove(PathOf() + "-journal");
    const pid_t pid = ::fork();
    if (pid == 0) {
      int code = 3;
      try {
        // Never closed: as a process that dies after its last add, it gives
        // nothing back.
        TVEXDiskPageManager* manager = Open().Manager.release();
        for (int i = 0; i < adds; ++i) {
          if (i == adds - 1 && k > 0)
            os::faults::ArmWriteFault(k, os::faults::WriteFault::ExitProcess, kStopped, true);
          manager->PutPage(manager->AddPage(0, ptTableRecord));
        }
        code = 0;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The header's counts, the file's size and every map page's data.
  const auto maps = [&] {
    OpenResult opened = Open();
    EXPECT_FALSE(opened.RepairNeeded);
    EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf())) << "the open played it back";
    TVEXDiskPageManager& manager = *opened.Manager;
    TVEXDatabaseFreeSpaceManager& space = *manager.FreeSpaceManager();
    const int32_t total = manager.DBHeader()->TotalPageCount;
    std::vector<std::vector<uint8_t>> image;
    image.push_back({});
    const auto size = static_cast<int64_t>(std::filesystem::file_size(PathOf()));
    for (int64_t v : {int64_t{total}, int64_t{manager.DBHeader()->LastUsedPageNo}, size}) {
      for (size_t b = 0; b < sizeof v; ++b)
        image.back().push_back(static_cast<uint8_t>(v >> 8 * b));
    }
    for (int64_t k = 0; space.PFSPageNo(k) < total; ++k) {
      std::vector<uint8_t> pfs = MapPage(manager, space.PFSPageNo(k), ptPFS);
      image.emplace_back(pfs.begin() + kDiskPageHeaderSize, pfs.end());
    }
    for (int64_t k = 0; space.EAMPageNo(k) < total; ++k) {
      std::vector<uint8_t> eam = MapPage(manager, space.EAMPageNo(k), ptEAM);
      image.emplace_back(eam.begin() + kDiskPageHeaderSize, eam.end());
    }
    return image;
  };
  ASSERT_EQ(addInChild(kAddsBefore, 0), 0);
  const auto before = maps();
  ASSERT_EQ(addInChild(kAddsBefore + 1, 0), 0);
  const auto after = maps();
  ASSERT_EQ(before.size(), 3u) << "the header and one map pair before the batch";
  ASSERT_EQ(after.size(), 5u) << "the batch's growth adds a map pair";
  int stops = 0;
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE("stopped at write " + std::to_string(k));
    ASSERT_LT(k, 1000u) << "the batch never got through";
    const int code = addInChild(kAddsBefore + 1, k);
    ASSERT_TRUE(code == kStopped || code == 0) << "child exit code " << code;
    EXPECT_EQ(maps(), code == 0 ? after : before);
    if (code == 0) break;
    ++stops;
  }
  // The journal, the maps (old and new pages), the growth, the header, the cut.
  EXPECT_GE(stops, 6);
}

// A journal that is not whole or not of this file is never played back, and
// one whose last record was cut short is played back up to that record.
TEST_F(CrashMarkerTest, OnlyAWholeJournalOfThisFileIsPlayedBackAndOnlyItsWholeRecords) {
  ASSERT_TRUE(CommitStoppedAt(5).Raised);
  const std::string journal = PathOf() + "-journal";
  const std::vector<uint8_t> hot = ReadWholeFile(journal);
  const std::vector<uint8_t> stopped = ReadWholeFile(PathOf());
  ASSERT_GT(hot.size(), sizeof(TVEXJournalHeader) + 8);
  struct Case {
    const char* Name;
    size_t Offset;  // byte flipped; SIZE_MAX: none
    size_t Length;  // journal cut to this length
    bool PlayedBack;
  };
  for (const Case& c :
       {Case{"whole", SIZE_MAX, hot.size(), true},
        Case{"header cut short", SIZE_MAX, sizeof(TVEXJournalHeader) - 1, false},
        Case{"header damaged", 20, hot.size(), false},
        Case{"first record damaged", sizeof(TVEXJournalHeader) + 100, hot.size(), true},
        Case{"last record cut short", SIZE_MAX, hot.size() - 1, true}}) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(PathOf(), stopped);
    std::vector<uint8_t> bytes(hot.begin(), hot.begin() + static_cast<ptrdiff_t>(c.Length));
    if (c.Offset != SIZE_MAX) bytes[c.Offset] ^= 0x10;
    WriteWholeFile(journal, bytes);
    OpenResult reopened = Open();
    // Played back, the header is the one the commit found; else the marker
    // the stopped commit wrote still asks for repair.
    EXPECT_EQ(reopened.RepairNeeded, !c.PlayedBack);
    EXPECT_EQ(FirstDataByte(*reopened.Manager, 2), 0x01) << "page 2 was not yet written";
    EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
    reopened.Manager.reset();
  }
}

// An ended journal keeps its length, so a short journal is followed by the
// records of an earlier, longer one. Its end mark stops the playback there,
// even before a record whose CRC holds for this journal's nonce (forged
// here: an earlier commit's record passes only by a nonce drawn twice).
TEST_F(CrashMarkerTest, APlaybackEndsAtTheJournalsEndMarkNotAtAnEarlierJournalsRecords) {
  auto manager = Create();
  const std::vector<int32_t> pages = CommitFilledPages(*manager, 40);
  const auto change = [&](int32_t PageNo, uint8_t Byte) {
    TVEXPage* page = manager->GetPage(0, PageNo, ptTableRecord, true);
    std::memset(page->PageData(), Byte, static_cast<size_t>(manager->PageDataSize()));
    page->SetIsDirty(true);
    manager->PutPage(page);
  };
  for (const int32_t pageNo : pages) change(pageNo, 0xA0);
  manager->ApplyChanges(0);
  change(pages[0], 0x55);
  // The journal is the commit's first write, the marker its second.
  ASSERT_TRUE(ApplyStoppedAt(*manager, 2, false).Raised);
  manager.reset();

  const std::string journalName = PathOf() + "-journal";
  std::vector<uint8_t> journal = ReadWholeFile(journalName);
  TVEXJournalHeader header{};
  ASSERT_GE(journal.size(), sizeof(header));
  std::memcpy(&header, journal.data(), sizeof(header));
  size_t end = sizeof(header);
  for (TVEXJournalRecordHeader record{};; end += sizeof(record) + record.Length) {
    ASSERT_LE(end + sizeof(record), journal.size());
    std::memcpy(&record, journal.data() + end, sizeof(record));
    if (record.Length == 0) break;
  }
  const size_t forged = end + sizeof(TVEXJournalRecordHeader);
  ASSERT_GE(journal.size(), forged + sizeof(TVEXJournalRecordHeader) + kPageSize)
      << "the earlier journal's records follow the end mark";
  const int32_t victim = pages[20];
  const std::vector<uint8_t> file = ReadWholeFile(PathOf());
  const auto offset = static_cast<size_t>(PageOffset(victim));
  std::vector<uint8_t> image(kPageSize, 0xEE);
  TVEXJournalRecordHeader record{victim, static_cast<uint32_t>(kPageSize), 0};
  record.CRC32 = UpdateCrc32(0, &header.Nonce, sizeof(header.Nonce));
  record.CRC32 = UpdateCrc32(record.CRC32, &record.PageNo, sizeof(record.PageNo));
  record.CRC32 = UpdateCrc32(record.CRC32, &record.Length, sizeof(record.Length));
  record.CRC32 = UpdateCrc32(record.CRC32, image.data(), static_cast<int32_t>(image.size()));
  std::memcpy(journal.data() + forged, &record, sizeof(record));
  std::memcpy(journal.data() + forged + sizeof(record), image.data(), image.size());
  WriteWholeFile(journalName, journal);

  OpenResult reopened = Open();
  EXPECT_FALSE(reopened.RepairNeeded);
  EXPECT_EQ(FirstDataByte(*reopened.Manager, pages[0]), 0xA0) << "the commit undone";
  reopened.Manager.reset();
  const std::vector<uint8_t> after = ReadWholeFile(PathOf());
  ASSERT_GE(after.size(), offset + kPageSize);
  EXPECT_TRUE(std::equal(after.begin() + static_cast<ptrdiff_t>(offset),
                         after.begin() + static_cast<ptrdiff_t>(offset + kPageSize),
                         file.begin() + static_cast<ptrdiff_t>(offset)))
      << "nothing after the end mark played back";
  EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
}

// Connections that share the file and were open when a writer died in its
// commit: one that can write plays the journal back before it reads a
// table; one that cannot refuses to read the pages the journal would restore.
TEST_F(CrashMarkerTest, AConnectionSharingTheFilePlaysBackADeadWritersJournalBeforeItReads) {
  {
    auto manager = Create();
    AddPageWith(*manager, 0x01);  // page 2
  }
  OpenResult reader = Open("db.vex", {}, true);
  OpenResult readOnly = Open("db.vex", {}, true, true);
  ASSERT_TRUE(reader.MultiUser && readOnly.ReadOnly);
  {
    OpenResult writer = Open("db.vex", {}, true);
    TVEXPage* page = writer.Manager->GetPage(0, 2, ptTableRecord, true);
    std::memset(page->PageData(), 0x77, static_cast<size_t>(writer.Manager->PageDataSize()));
    page->SetIsDirty(true);
    writer.Manager->PutPage(page);
    // The journal, the marker and the page reach the file; the closing
    // header and every later write (the playback's too) fail.
    testsupport::ArmedWriteFault fault(4, os::faults::WriteFault::FailFromThen);
    EXPECT_NE(CodeOf([&] { writer.Manager->ApplyChanges(0, false); }), 0);
  }
  ASSERT_TRUE(TVEXRollbackJournal::MayBeHot(PathOf()));
  EXPECT_EQ(CodeOf([&] { readOnly.Manager->WaitForHotJournal(); }), 20230);
  reader.Manager->WaitForHotJournal();
  EXPECT_FALSE(TVEXRollbackJournal::MayBeHot(PathOf()));
  EXPECT_EQ(FirstDataByte(*reader.Manager, 2), 0x01);
  readOnly.Manager->WaitForHotJournal();
  EXPECT_EQ(FirstDataByte(*readOnly.Manager, 2), 0x01);
}

TEST_F(CrashMarkerTest, AnotherConnectionsCommitKeepsTheMarkerOfAFileWhoseJournalWasLost) {
  ASSERT_TRUE(CommitStoppedAt(3).Raised);
  std::filesystem::remove(PathOf() + "-journal");
  OpenResult second = Open();
  ASSERT_TRUE(second.RepairNeeded);
  RewritePage(*second.Manager, 2, 0x42);
  EXPECT_EQ(second.Manager->DBHeader()->WriteChangesState, 1);
  second.Manager.reset();
  EXPECT_TRUE(Open().RepairNeeded);
}

// The open tests on the handle it keeps whether it may write (design note in
// OpenDatabase). Twin of the way before: a probe handle of its own with the
// probe's share, then the open in the modes the probe's answer gives; for
// every other handle on the file and every wish, both end the same.
TEST_F(DiskPageManagerTest, TheOpenEndsAsASeparateProbeAndOpenDid) {
  Create().reset();
  const std::string path = PathOf();
  struct Other {
    const char* Name;
    bool Present;
    os::Access Access;
    os::Share Share;
  };
  const Other others[] = {{"none", false, os::Access::Read, os::Share::DenyNone},
                          {"reader", true, os::Access::Read, os::Share::DenyNone},
                          {"writer", true, os::Access::ReadWrite, os::Share::DenyNone},
                          {"reader denying writes", true, os::Access::Read, os::Share::DenyWrite},
                          {"writer denying reads", true, os::Access::Write, os::Share::DenyRead}};
  for (const Other& other : others) {
    for (const bool multiUser : {false, true}) {
      for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(std::string(other.Name) + (multiUser ? ", multi-user" : ", single-user") +
                     (exclusive ? ", exclusive" : ""));
        os::File holder;
        if (other.Present) {
          ASSERT_TRUE(holder.Open(path, other.Access, other.Share));
        }
        bool plainReadOnly = true;
        {
          os::File probe;
          if (probe.Open(path, os::Access::ReadWrite,
                         multiUser ? os::Share::DenyNone : os::Share::DenyRead)) {
            uint8_t first = 0;
            size_t got = 0;
            plainReadOnly =
                probe.Read(&first, 1, 0, &got) && got == 1 && !probe.Write(&first, 1, 0);
          }
        }
        bool plainOpens = false;
        {
          os::File real;
          plainOpens =
              real.Open(path, plainReadOnly ? os::Access::Read : os::Access::ReadWrite,
                        !plainReadOnly && exclusive ? os::Share::Exclusive : os::Share::DenyNone);
        }
        OpenResult opened;
        const int32_t code =
            CodeOf([&] { opened = Open("db.vex", {}, multiUser, false, exclusive); });
        EXPECT_EQ(code == 0, plainOpens) << "code " << code;
        if (code == 0 && plainOpens) {
          EXPECT_EQ(opened.ReadOnly, plainReadOnly);
          EXPECT_EQ(opened.MultiUser, multiUser && !(exclusive && !plainReadOnly));
          // The handle kept denies what the open's share denies, no more.
          os::File reader;
          EXPECT_EQ(reader.Open(path, os::Access::Read, os::Share::DenyNone),
                    other.Share != os::Share::DenyRead && (plainReadOnly || !exclusive));
        }
      }
    }
  }
  // A file without any write permission bit opens read-only, as the read-only
  // test before the open found it (also for the superuser, whom the bits do
  // not stop), and the open leaves the file's bytes and times alone.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (const mode_t mode : {mode_t{0444}, mode_t{0644}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    OpenResult opened = Open("db.vex");
    EXPECT_EQ(opened.ReadOnly, mode == 0444);
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(DiskPageManagerTest, ACommitWithoutChangesLeavesTheFileAlone) {
  auto manager = Create();
  AddPageWith(*manager, 0x01);
  manager->PutPage(manager->GetPage(5, 2, ptTableRecord, true));  // a change set, empty
  const uint64_t before = os::faults::WritesCounted();
  manager->ApplyChanges(5);
  manager->ApplyChanges(6);  // no change set at all
  EXPECT_EQ(os::faults::WritesCounted(), before);
}

// ---------------------------------------------------------------------------
// Opening damaged and old files

// A damaged prologue is refused with the format error (the file is closed
// again); an unfinished commit or the old format opens and asks for repair.
TEST_F(DiskPageManagerTest, DamagedProloguesAreRefusedAndUnfinishedOnesAskForRepair) {
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
    bool repair;
  };
  const auto le16 = [](int v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  };
  const auto le32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  std::vector<uint8_t> oldVersion(8);
  const double v25 = 2.5;
  std::memcpy(oldVersion.data(), &v25, 8);
  const std::vector<Case> cases = {
      {"signature", 3, {'X'}, 10470, false},
      {"header size", 16, le16(75), 20237, false},
      {"page size 0", 26, le16(0), 20237, false},
      {"page size below the minimum", 26, le16(100), 20237, false},
      {"no pages per extent", 28, le16(0), 20237, false},
      {"negative page count", 30, le32(-5), 20237, false},
      {"last used page past the end", 34, le32(6), 20237, false},
      {"last used page below -1", 34, le32(-7), 20237, false},
      {"crypto header size", 76, le16(100), 20237, false},
      {"unknown cipher of an encrypted file", 78, {9}, 20237, false},
      {"locked byte size", 356, le16(7), 20237, false},
      {"clean", 42, {2}, 0, false},
      {"marker 1", 42, {1}, 0, true},
      {"marker 0", 42, {0}, 0, true},
      {"version 2.5", 18, oldVersion, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto manager = Create("db.vex", {"pw", craSquare});
    AddPageWith(*manager, 0x01);  // TotalPageCount 6
    manager.reset();
    PatchFile(PathOf(), c.offset, c.bytes.data(), c.bytes.size());
    TVEXDiskPageManager opened;
    bool readOnly = false, repair = false, multiUser = false;
    EXPECT_EQ(
        CodeOf([&] {
          opened.OpenDatabase(PathOf(), {"pw", craSquare}, readOnly, repair, false, multiUser);
        }),
        c.code);
    EXPECT_EQ(opened.IsOpened(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(repair, c.repair);
    }
  }
}

TEST_F(DiskPageManagerTest, ADatabaseBehindAStubTakesItsHeaderLockAtItsOwnOffset) {
  auto manager = Create();
  AddPageWith(*manager, 0x3C);
  manager.reset();
  std::vector<uint8_t> image(5000, 0x90);
  std::memcpy(image.data(),
              "\x7f"
              "ELF",
              4);
  const std::vector<uint8_t> database = ReadWholeFile(PathOf());
  image.insert(image.end(), database.begin(), database.end());
  WriteWholeFile(PathOf("stub.vex"), image);

  OpenResult opened = Open("stub.vex");
  EXPECT_EQ(opened.Manager->OffsetToDBHeader(), 5000);
  EXPECT_EQ(opened.Manager->OffsetToFirstPage(), 5380);
  EXPECT_EQ(FirstDataByte(*opened.Manager, 2), 0x3C);
  opened.Manager.reset();

  // Another connection committing holds byte 5360; byte 360 belongs to the stub.
  struct LockCase {
    int64_t byte;
    int32_t code;
  };
  for (const LockCase& c : {LockCase{360, 0}, LockCase{5360, 20230}}) {
    SCOPED_TRACE(c.byte);
    os::File other;
    ASSERT_TRUE(other.Open(PathOf("stub.vex"), os::Access::ReadWrite, os::Share::DenyNone));
    ASSERT_EQ(other.Lock(c.byte, 1), os::LockResult::Granted);
    EXPECT_EQ(CodeOf([&] { Open("stub.vex", {}, true); }), c.code);
  }
}

// ---------------------------------------------------------------------------
// Object ids, page regions, states, map pages

TEST_F(DiskPageManagerTest, ObjectIdsCountUpAndAReadOnlyConnectionNeverRepeatsOne) {
  auto manager = Create();
  EXPECT_EQ(manager->GetNextObjectID(1, 1), 1);
  EXPECT_EQ(manager->GetNextObjectID(1, 1), 2);
  manager.reset();
  EXPECT_EQ(ValueAt<int32_t>(ReadWholeFile(PathOf()), 376), 2);

  OpenResult readOnly = Open("db.vex", {}, false, true);
  ASSERT_TRUE(readOnly.ReadOnly);
  std::set<int32_t> seen;
  for (int i = 0; i < 500; ++i) {
    const int32_t id = readOnly.Manager->GetNextObjectID(1, 1);
    EXPECT_GT(id, 2);
    EXPECT_TRUE(seen.insert(id).second) << "handed out twice: " << id;
  }
  readOnly.Manager.reset();
  EXPECT_EQ(ValueAt<int32_t>(ReadWholeFile(PathOf()), 376), 2);
}

TEST_F(DiskPageManagerTest, PageRegionsEndAtThePageEnd) {
  auto manager = Create();
  const int32_t pageNo = AddPageWith(*manager, 0x21);
  uint8_t buffer[200] = {};
  struct Case {
    uint16_t offset, count;
    int32_t readCode, writeCode;
  };
  for (const Case& c : {Case{4000, 96, 0, 0}, Case{4000, 97, 10476, 10477}}) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(CodeOf([&] { manager->ReadPageRegion(buffer, pageNo, c.offset, c.count); }),
              c.readCode);
    EXPECT_EQ(CodeOf([&] { manager->WritePageRegion(buffer, pageNo, c.offset, c.count); }),
              c.writeCode);
  }
  EXPECT_EQ(CodeOf([&] { manager->GetPagePosition(-1); }), 10471);
}

TEST_F(DiskPageManagerTest, AClosedDatabaseRefusesHeaderPageAndObjectIdWork) {
  auto manager = Create();
  manager->CloseDatabase();
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"read header", [&] { manager->ReadDBHeader(); }, 10459},
      {"write header", [&] { manager->WriteDBHeader(true); }, 10460},
      {"add page", [&] { manager->AddPage(0, ptTableRecord); }, 10459},
      {"object id", [&] { manager->GetNextObjectID(1, 1); }, 30399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(CodeOf(c.act, &message), c.code);
    EXPECT_NE(message.find("Error - database file is not opened."), std::string::npos) << message;
  }
  bool readOnly = false, repair = false, multiUser = false;
  manager->OpenDatabase(PathOf(), {}, readOnly, repair, false, multiUser);
  EXPECT_EQ(
      CodeOf([&] { manager->OpenDatabase(PathOf(), {}, readOnly, repair, false, multiUser); }),
      10462);
  EXPECT_EQ(CodeOf([&] { manager->CreateAndOpenDatabase(PathOf("other.vex"), {}, 4096, 8); }),
            10461);
}

TEST_F(DiskPageManagerTest, CreatingRefusesAFileItCouldNotOpenAgain) {
  struct Case {
    const char* what;
    TVEXPassword password;
    uint16_t pageSize, extentPages;
  };
  for (const Case& c :
       {Case{"page size below the minimum", {}, 100, 8}, Case{"no pages per extent", {}, 4096, 0},
        Case{"unknown cipher", {"pw", static_cast<TVEXCryptoAlgorithm>(9)}, 4096, 8}}) {
    SCOPED_TRACE(c.what);
    TVEXDiskPageManager manager;
    EXPECT_EQ(CodeOf([&] {
                manager.CreateAndOpenDatabase(PathOf(), c.password, c.pageSize, c.extentPages);
              }),
              20237);
    EXPECT_FALSE(manager.IsOpened());
  }
}

TEST_F(DiskPageManagerTest, PageStatesAdvanceWrapBelowTheRemovedMarkAndMarkRemovedPages) {
  auto manager = Create();
  TVEXPage* page = manager->AddPage(0, ptTableRecord);
  const int32_t pageNo = page->PageNo();
  page->PageHeader()->State = 0x7FFFFFFC;
  manager->PutPage(page);
  manager->ApplyChanges(0);
  int32_t state = -1;
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, 0);
  RewritePage(*manager, pageNo, 0x01);
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, 1);

  manager->RemovePage(0, pageNo);
  manager->ApplyChanges(0);
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, kRemovedPageState);
}

TEST_F(DiskPageManagerTest, MapPagesCannotBeAskedForOrRemoved) {
  auto manager = Create();
  AddPageWith(*manager, 0x01);
  for (int32_t pageNo : {0, 1}) {
    SCOPED_TRACE(pageNo);
    EXPECT_EQ(CodeOf([&] { manager->GetPage(0, pageNo, kAnyPageType, true); }), 30434);
    EXPECT_EQ(CodeOf([&] { manager->RemovePage(0, pageNo); }), 30434);
  }
}

TEST_F(DiskPageManagerTest, AnotherConnectionsCommitIsSeenThroughThePageState) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  ASSERT_TRUE(first.MultiUser);
  const int32_t pageNo = AddPageWith(*first.Manager, 0x01);
  EXPECT_EQ(FirstDataByte(*second.Manager, pageNo), 0x01);  // now cached by the second
  RewritePage(*first.Manager, pageNo, 0x02);
  EXPECT_EQ(FirstDataByte(*second.Manager, pageNo), 0x02);
  EXPECT_EQ(second.Manager->PageCount(), 6);
}

// A connection that reads the page count while another commits (and so holds
// the header lock for a moment) waits for it, as every other reader of the
// header does, instead of failing with "Database is locked". The other
// connection's commit ends after the reader's third wait.
TEST_F(DiskPageManagerTest, APageCountWaitsOutAnotherConnectionsHeaderLock) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  AddPageWith(*first.Manager, 0x01);
  os::File other;
  ASSERT_TRUE(other.Open(PathOf(), os::Access::ReadWrite, os::Share::DenyNone));
  ASSERT_EQ(other.Lock(360, 1), os::LockResult::Granted);  // the header lock byte
  struct CommitEndsAfterWaits : os::Clock {
    explicit CommitEndsAfterWaits(os::File& aOther) : Other(aOther) {}
    uint64_t TickCount() override { return 0; }
    void Sleep(uint32_t) override {
      if (++Waits == 3) Other.Unlock(360, 1);
    }
    uint32_t Random(uint32_t) override { return 0; }
    void Randomize(uint64_t) override {}
    os::File& Other;
    int Waits = 0;
  } clock(other);
  os::ScopedClock installed(clock);
  int32_t count = -1;
  EXPECT_EQ(CodeOf([&] { count = second.Manager->PageCount(); }), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(clock.Waits, 3);
}

// Within one hold of the header lock the header is read once: a second read
// gives the bytes the file holds (not a copy changed in memory ahead of a
// write, nor one older than this connection's own write), and a new hold reads
// again what another connection's commit left.
TEST_F(DiskPageManagerTest, AHeaderReadInAHoldIsTheFilesUntilTheHoldEnds) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  AddPageWith(*first.Manager, 0x01);
  TVEXDiskPageManager& a = *first.Manager;
  const auto fileState = [&] {
    TVEXDBHeader header{};
    std::vector<uint8_t> bytes = ReadWholeFile(PathOf());
    std::memcpy(&header, bytes.data(), sizeof(header));
    return int32_t{header.State};
  };
  ASSERT_TRUE(a.LockDBHeader());
  a.ReadDBHeader();
  const TVEXDBHeader found = *a.DBHeader();
  a.DBHeader()->TotalPageCount += 5;
  a.DBHeader()->State += 1;
  a.ReadDBHeaderInHold();
  EXPECT_EQ(std::memcmp(a.DBHeader(), &found, sizeof(found)), 0);
  // Its own write is what the file holds next.
  a.DBHeader()->Reserved[0] = 7;
  a.WriteDBHeader(true);
  a.DBHeader()->Reserved[0] = 0;
  a.ReadDBHeaderInHold();
  EXPECT_EQ(a.DBHeader()->Reserved[0], 7);
  a.DBHeader()->Reserved[0] = 0;
  a.WriteDBHeader(true);
  ASSERT_TRUE(a.UnlockDBHeader());
  AddPageWith(*second.Manager, 0x02);
  ASSERT_NE(fileState(), int32_t{found.State});
  ASSERT_TRUE(a.LockDBHeader());
  a.ReadDBHeaderInHold();
  EXPECT_EQ(int32_t{a.DBHeader()->State}, fileState());
  ASSERT_TRUE(a.UnlockDBHeader());
}

// A connection that asks for a page by the page count it read last must meet
// pages another connection has added since, and must be told (not raised at)
// when another connection's commit has cut the page off the end of the file.
TEST_F(DiskPageManagerTest, APageAskedForByAnOldPageCountFollowsAnotherConnectionsGrowthAndCut) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  TVEXDiskPageManager& mine = *second.Manager;
  EXPECT_EQ(mine.GetPageIfInFile(0, 2, kAnyPageType, true), nullptr);  // an empty file
  EXPECT_EQ(mine.GetPageIfInFile(0, 0, kAnyPageType, true), nullptr);

  std::vector<int32_t> added;
  for (int i = 0; i < 60; ++i) {
    TVEXPage* page = first.Manager->AddPage(0, ptTableRecord);
    page->PageData()[0] = static_cast<uint8_t>(i);
    added.push_back(page->PageNo());
    first.Manager->PutPage(page);
  }
  first.Manager->ApplyChanges(0);
  const int32_t last = added.back();
  TVEXPage* grown = mine.GetPageIfInFile(0, last, ptTableRecord, true);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->PageData()[0], 59);
  mine.PutPage(grown);
  const int32_t known = mine.PageCount();

  for (size_t i = 1; i < added.size(); ++i) first.Manager->RemovePage(0, added[i]);
  first.Manager->ApplyChanges(0);
  ASSERT_LT(first.Manager->PageCount(), known - 8) << "the removals cut the file";
  // Below this connection's old count, never read by it: gone with the cut.
  EXPECT_EQ(mine.GetPageIfInFile(0, known - 2, kAnyPageType, true), nullptr);
  EXPECT_EQ(mine.GetPageIfInFile(0, known + 5, kAnyPageType, true), nullptr);
  TVEXPage* kept = mine.GetPageIfInFile(0, added.front(), ptTableRecord, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->PageData()[0], 0);
  mine.PutPage(kept);
}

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
