// The disk page manager's page numbers: taken from the free-space maps
// (VEXFreeSpaceManager.h) for the pages a change set adds, given back for the
// pages it frees, each change of the maps outside a commit under a journal
// of its own (J5 of VEXDiskPageManager.h).
//
// Design notes
//   1. InternalAddPage: page numbers taken ahead. Each number taken from the
//      maps on its own cost a header lock, a header read and write and a
//      journal begun and cut around the map change: for a transaction that
//      adds thousands of pages that was a fifth of its time. A change set
//      that keeps growing now takes its numbers in batches (as many as it has
//      added so far, at most kMaxReservedPages), in one journaled map change;
//      the numbers not yet handed out wait in FReservedPages, marked used in
//      the maps, and go back to the maps when a change set ends (in the
//      commit's own journal, or in a map change of their own after a
//      rollback) or the file closes. The numbers and their order are those
//      single takes would give (the same search in the same maps), so a
//      single connection lays out its pages as before; a change set's first
//      two pages are taken one by one, as before, so small transactions take
//      no more than they use. Crash safety is that of the pages a change set
//      adds: a killed process leaves them marked used and unowned (leaked, as
//      the pages of any transaction that died), and each map change, taking a
//      batch or giving it back, stands whole or not at all. The bound is 256
//      numbers: a map change costs the same for 32 numbers as for 256 (the
//      lock, the header, the journal), and at 32 a transaction of a million
//      rows still made some 600 of them, a few per cent of its time; a batch
//      is never larger than what its change set has added, so a kill leaks at
//      most as many pages again as the transaction took.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

// A change of the maps outside a commit in a journal of its own (J5).
template <typename Change>
void TVEXDiskPageManager::JournaledMapChange(int32_t LockErrorCode, Change&& MapChange) {
  if (FJournal == nullptr || FCommitJournalActive) {
    MapChange();
    return;
  }
  THeaderLockHold headerLock(*this, LockErrorCode);
  ReadDBHeader();
  ScopeFailure abandon([this]() VEX_REQUIRES(DatabaseLockName) { AbandonCommit(); });
  BeginJournal(nullptr, false);
  MapChange();
  EndJournal(false);
}

void TVEXDiskPageManager::CheckHandedOutPagesAreFree(const std::vector<int32_t>& Pages) {
  // Only a page never written (zeros, or past the file's end) or one a
  // commit freed (State 0x7FFFFFFF) may be handed out. One that still holds
  // an object was handed out by damaged maps: a write to it would carry the
  // damage into that object, and a rollback would mark it freed. Raised
  // inside the map change, this puts the maps back as they were before
  // anything is written; every later allocation meets the same page, until
  // the database is repaired.
  for (const int32_t pageNo : Pages) {
    if (Unwritten(pageNo)) continue;
    TVEXDiskPageHeader header{};
    size_t got = 0;
    // A read that fails is the commit's to report, when it journals the
    // page's old header.
    if (!FDatabaseFile->ReadBuffer(&header, sizeof(header), GetPagePosition(pageNo), got) ||
        got != sizeof(header)) {
      continue;
    }
    if (std::memcmp(header.Signature, "VEXP", sizeof(header.Signature)) == 0 &&
        header.State != kRemovedPageState && header.PageType != ptUnknown) {
      throw EVEXException(30425, "Page: %d already used", pageNo);
    }
  }
}

// Design note 1.
void TVEXDiskPageManager::InternalAddPage(TVEXPage* aPage) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  // The buffer first: a number taken from the maps and then lost to a failed
  // allocation would stay marked used.
  aPage->AllocPageBuffer();
  if (FReservedPages.empty()) {
    const int32_t count = std::clamp(PagesAddedBeforeThis(), 1, kMaxReservedPages);
    std::vector<int32_t> pages;
    pages.reserve(static_cast<size_t>(count));
    // The maps and the header change together or not at all.
    JournaledMapChange(20231, [&]() VEX_REQUIRES(DatabaseLockName) {
      space.GetPages(count, pages);
      CheckHandedOutPagesAreFree(pages);
    });
    FReservedPages.assign(pages.rbegin(), pages.rend());
  }
  aPage->SetPageNo(FReservedPages.back());
  FReservedPages.pop_back();
}

void TVEXDiskPageManager::FreeReservedPagesInMaps(bool ForgetEach) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  // The highest first: the file's unused tail then shrinks as it would have
  // without them.
  std::vector<int32_t> pages(FReservedPages);
  std::sort(pages.begin(), pages.end(), std::greater<>());
  // Under a journal (the commit's or a map change's) a failure puts every
  // map page back: the numbers go in one batch. Without one, each stays
  // given back as soon as it is.
  if (!ForgetEach) {
    space.FreePages(pages);
    return;
  }
  for (int32_t pageNo : pages) {
    space.FreePage(pageNo);
    std::erase(FReservedPages, pageNo);
  }
}

void TVEXDiskPageManager::ReturnReservedPages() {
  if (FReservedPages.empty() || FDatabaseFreeSpaceManager == nullptr) return;
  // Without a journal a failure keeps what was given back; with one it puts
  // every map page back, and the pages stay reserved.
  const bool journaled = FJournal != nullptr;
  JournaledMapChange(20232,
                     [&]() VEX_REQUIRES(DatabaseLockName) { FreeReservedPagesInMaps(!journaled); });
  FReservedPages.clear();
}

void TVEXDiskPageManager::InternalRemovePage(int32_t PageNo) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  JournaledMapChange(20232, [&]() VEX_REQUIRES(DatabaseLockName) {
    InternalWritePageState(PageNo, kRemovedPageState);
    space.FreePage(PageNo);
  });
}

void TVEXDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TVEXPageManager::RemovePage(SessionID, PageNo);
}

}  // namespace vex
