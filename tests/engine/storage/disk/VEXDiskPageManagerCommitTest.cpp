// The disk page manager's commit and its crash protection: a commit stopped
// at any of its writes and undone by its rollback journal, what the journal
// holds of the pages a commit adds, changes and frees, the direct commit I/O
// against the copying way, a batch of page numbers stopped half-way, which
// journals are played back and how far, and connections that share the file
// when a writer dies in its commit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStream.h"
#include "os/FileFaults.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"
#include "storage/disk/VEXRollbackJournal.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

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

}  // namespace
}  // namespace vex::testing
