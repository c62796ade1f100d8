// The disk page manager's page reads and the page cache's checks of them:
// a page read whole and decrypted, its State word, a region of it; the page
// count and its bounds; and the cache epochs that tell when a cached image is
// still the file's (VEXDiskPageManager.h: the design notes there, invariants
// 3 to 5).
//
// Design notes
//   1. InternalReadPage (fastpath::ReadIntoUnfilledBuffers): a page read into
//      a new buffer filled the buffer with zeros and wrote the default header
//      over it, and then read the whole page over both (the fill, under the
//      profiler, about 1 % of the booking retrieval). The read delivers every
//      byte of the page or fails, so a new buffer is taken as it comes; a
//      read that delivered only part of the page then makes the rest what the
//      fill and the header would have left there, so the buffer holds the
//      same bytes either way, a failed read's included (such a page is
//      dropped or read again before use in any case). A buffer the page
//      already had is read over as before. Twin test:
//      DiskPageManagerTest.ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes
//      (VEXDiskPageManagerTest), both ways over whole, cut off and missing
//      pages.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

// ---------------------------------------------------------------------------
// Page reads

int64_t TVEXDiskPageManager::GetPagePosition(int32_t PageNo) const {
  if (PageNo < 0) throw EVEXException(10471, "Invalid PageNo = %d", PageNo);
  return FOffsetToFirstPage + int64_t{PageNo} * FPageSize;
}

int64_t TVEXDiskPageManager::PageCountBound() {
  const int64_t inFile =
      (FDatabaseFile->GetSize() - FOffsetToFirstPage) / std::max<int32_t>(FPageSize, 1);
  FPagesInFileSeen = std::max<int64_t>(inFile, 0);
  return std::max<int64_t>({int64_t{FDBHeader.TotalPageCount}, FPagesInFileSeen});
}

bool TVEXDiskPageManager::ExceedsPageCountBound(int64_t Count) {
  if (Count <= std::max<int64_t>(FDBHeader.TotalPageCount, FPagesInFileSeen)) return false;
  return Count > PageCountBound();
}

bool TVEXDiskPageManager::IsSystemPage(int32_t PageNo) const {
  return FDatabaseFreeSpaceManager != nullptr && FDatabaseFreeSpaceManager->IsSystemPage(PageNo);
}

bool TVEXDiskPageManager::SuppressDBHeaderErrors() const {
  return FDatabaseFreeSpaceManager != nullptr &&
         FDatabaseFreeSpaceManager->SuppressDBHeaderErrors();
}

void TVEXDiskPageManager::SetSuppressDBHeaderErrors(bool Value) {
  if (FDatabaseFreeSpaceManager != nullptr)
    FDatabaseFreeSpaceManager->SetSuppressDBHeaderErrors(Value);
}

bool TVEXDiskPageManager::PageIsEncrypted(const TVEXPage* aPage) const {
  return Encrypted() && !IsSystemPage(aPage->PageNo());
}

// Design note 1.
bool TVEXDiskPageManager::InternalReadPage(TVEXPage* aPage) {
  if (FPageReadsRefused) RaisePageReadRefused(aPage->PageNo());
  const bool unfilled = aPage->PageBuffer() == nullptr && fastpath::ReadIntoUnfilledBuffers.Take();
  if (unfilled) {
    aPage->AllocPageBufferToReadOver();
  } else if (aPage->PageBuffer() == nullptr) {
    aPage->AllocPageBuffer();
  }
  // A page the file does not wholly hold (another connection has cut it off)
  // cannot be read: a zero-filled image in the cache would pass for a page.
  size_t transferred = 0;
  if (!FDatabaseFile->ReadBuffer(aPage->PageBuffer(), FPageSize, GetPagePosition(aPage->PageNo()),
                                 transferred) ||
      transferred < static_cast<size_t>(FPageSize)) {
    if (unfilled) aPage->FinishPartialRead(transferred);
    aPage->PageHeader()->State = kRemovedPageState;
    return false;
  }
  if (PageIsEncrypted(aPage)) {
    TVEXDiskPageHeader* header = aPage->PageHeader();
    // A cipher byte no pair answers to leaves the data as read; the CRC
    // check then tells.
    FCipher.Decrypt(header->Cipherype, aPage->PageData(), FPageDataSize);
    if (!FIgnoreCRCErrors && UpdateCrc32(0, aPage->PageData(), FPageDataSize) != header->CRC32) {
      throw EVEXException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          aPage->PageNo());
    }
  }
  aPage->SetReloaded(true);
  return true;
}

bool TVEXDiskPageManager::CodeSpilledImage(uint8_t* Image, int32_t Size, bool Encode) {
  if (!Encrypted()) return true;
  return Encode ? FCipher.Encrypt(FPassword.CryptoAlgorithm, Image, Size)
                : FCipher.Decrypt(FPassword.CryptoAlgorithm, Image, Size);
}

int32_t TVEXDiskPageManager::InternalReadPageState(int32_t PageNo) {
  if (!FMultiUser) return kRemovedPageState;
  int32_t state = kRemovedPageState;
  try {
    FDatabaseFile->ReadBuffer(&state, sizeof(state), GetPagePosition(PageNo) + 4, 20197);
  } catch (const EVEXException&) {
    return kRemovedPageState;
  }
  return state;
}

void TVEXDiskPageManager::CheckRegion(uint16_t Offset, uint16_t Count,
                                      int32_t NativeErrorCode) const {
  if (int32_t{Offset} + Count > FPageSize) {
    throw EVEXException(NativeErrorCode, "Error - invalid page offset = %d, page size = %d",
                        int32_t{Offset} + Count, int32_t{FPageSize});
  }
}

void TVEXDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset,
                                         uint16_t Count) {
  CheckRegion(Offset, Count, 10476);
  PlayBackOwnJournalBeforeRead();
  FDatabaseFile->ReadBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, 10474);
}

void TVEXDiskPageManager::PlayBackOwnJournalBeforeRead() {
  if (!FJournalMayBeHot || FLockDBHeaderCount > 0) return;
  // The first holder of the header lock plays it back (LockDBHeader); a
  // playback that fails again raises here, and nothing is read.
  LockDBHeaderOrRaise(20230);
  UnlockDBHeader();
}

TVEXPage* TVEXDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  PlayBackOwnJournalBeforeRead();
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  return TVEXPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

int32_t TVEXDiskPageManager::PageCount() {
  // A journal of a failed commit still to be played back would put another
  // count back: the lock below plays it back first.
  if (FExclusive && FWritable && !FJournalMayBeHot) return FDBHeader.TotalPageCount;
  // Waits for the header lock as every other reader of the header does: one
  // refusal only means another connection is committing, and a read that
  // failed on it broke a writer's statement at random under load.
  THeaderLockHold headerLock(*this, 20236);
  ReadDBHeader();
  return FDBHeader.TotalPageCount;
}

TVEXPage* TVEXDiskPageManager::GetPageIfInFile(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                               bool SynchronizeAllowed) {
  if (PageNo < 1) return nullptr;
  if (FPageReadsRefused && PageNo >= FDBHeader.TotalPageCount) RaisePageReadRefused(PageNo);
  if (PageNo >= FDBHeader.TotalPageCount && PageNo >= PageCount()) return nullptr;
  try {
    return GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
  } catch (const EVEXException& e) {
    // A page that cannot be read beyond the count the header now gives went
    // with a cut of the file; below it the failure stands.
    if (e.NativeError != 20299 || PageNo < PageCount()) throw;
    return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Cache epochs: whether a cached image is still the file's

bool TVEXDiskPageManager::IsPageTableStateCurrent(int32_t SessionID, TVEXPage* Page) {
  if (!FMultiUser) return true;
  // Design note 2 of VEXDiskPageManager.h.
  if (FEpochPagesTrusted && Page->VerifiedEpoch() == FCacheEpoch) return true;
  if (FPageReadsRefused) RaisePageReadRefused(Page->PageNo());
  int32_t workTable = -1;
  int32_t workState = 0;
  if (!FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) return false;
  // Equal states of two tables, or of one table before and after it was
  // dropped and made again, say nothing about each other.
  int32_t pageTable = -1;
  int32_t pageState = 0;
  if (!Page->GetTableState(SessionID, pageTable, pageState) || pageTable != workTable) return false;
  if (pageState == workState) return true;
  // The table state moved since the page was found current. When every
  // commit since then was this connection's own, the cached image is still
  // the file's: a commit puts the images it writes into the cache. The file's
  // commit counter tells: any commit raises it, and a commit of another
  // connection between two of ours, or before a lock period of ours began,
  // leaves it above the value this connection knows, which ends the epoch.
  // It is read once per lock period, while the work table is locked against
  // modification, so no commit to the table can come after it in the period;
  // before, this re-read the State word of every cached page of a table
  // whose state the connection's own posts had moved.
  if (Page->VerifiedEpoch() != FCacheEpoch) return false;
  TVEXDTPCTableInfo& info = FTablePagesCacheManager->GetTableInfo(SessionID, workTable);
  if (!info.CommitsChecked) {
    CheckForeignCommits();
    info.CommitsChecked = true;
  }
  return Page->VerifiedEpoch() == FCacheEpoch;
}

bool TVEXDiskPageManager::CheckForeignCommits() {
  int32_t state = 0;
  bool done = false;
  // Design note 7 of VEXDiskPageManager.h: the counter and the marker are
  // all this compares, and the window on the header shows what a read of it
  // gives.
  if (fastpath::CommitCheckInView.On() && HeaderViewMapped() &&
      fastpath::CommitCheckInView.Take()) {
    done = LookThroughHeaderView(state);
  } else {
    TVEXDBHeader header{};
    FDatabaseFile->ReadBuffer(&header, sizeof(header), FOffsetToDBHeader, 10464);
    state = header.State;
    done = header.WriteChangesState == kWriteChangesDone;
  }
  if (FKnownCommitStateSet && state == FKnownCommitState) return done;
  ++FCacheEpoch;
  FKnownCommitState = state;
  FKnownCommitStateSet = true;
  return false;
}

bool TVEXDiskPageManager::HeaderViewMapped() {
  // Only a file that is open holds a checked header: a look past the end of
  // a short or damaged one would fault where a read reports the shortfall.
  if (FDatabaseFreeSpaceManager == nullptr) return false;
  if (!FHeaderViewTried) {
    FHeaderViewTried = true;
    FDatabaseFile->MapView(FOffsetToDBHeader, sizeof(TVEXDBHeader), FHeaderView);
  }
  return FHeaderView.IsMapped();
}

bool TVEXDiskPageManager::LookThroughHeaderView(int32_t& State) const {
  constexpr size_t kStateAt = offsetof(TVEXDBHeader, State);
  constexpr size_t kMarkAt = offsetof(TVEXDBHeader, WriteChangesState);
  uint8_t bytes[kMarkAt + 1 - kStateAt];
  FHeaderView.Copy(bytes, kStateAt, sizeof(bytes));
  std::memcpy(&State, bytes, sizeof(State));
  return bytes[kMarkAt - kStateAt] == kWriteChangesDone;
}

void TVEXDiskPageManager::RaisePageReadRefused(int32_t PageNo) {
  throw EVEXException(30380, "Page %d is not to be read now", PageNo);
}

bool TVEXDiskPageManager::LookAtCommitMark(int32_t& State) {
  if (HeaderViewMapped()) return LookThroughHeaderView(State);
  constexpr size_t kStateAt = offsetof(TVEXDBHeader, State);
  constexpr size_t kMarkAt = offsetof(TVEXDBHeader, WriteChangesState);
  uint8_t bytes[kMarkAt + 1 - kStateAt];
  FDatabaseFile->ReadBuffer(bytes, sizeof(bytes), FOffsetToDBHeader + kStateAt, 10464);
  std::memcpy(&State, bytes, sizeof(State));
  return bytes[kMarkAt - kStateAt] == kWriteChangesDone;
}

bool TVEXDiskPageManager::PeriodFindsNoForeignCommit() {
  return FMultiUser && !FJournalMayBeHot && FKnownCommitStateSet && CheckForeignCommits();
}

void TVEXDiskPageManager::EndCacheEpoch() {
  ++FCacheEpoch;
  FKnownCommitStateSet = false;
}

void TVEXDiskPageManager::NoteAddedPage(int32_t SessionID, TVEXPage* Page) {
  // Design note 3 of VEXDiskPageManager.h.
  if (!FMultiUser || !fastpath::AddedPagesStamped.Take()) return;
  int32_t workTable = -1;
  int32_t workState = 0;
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) {
    Page->SetTableState(SessionID, workTable, workState);
    Page->SetVerifiedEpoch(FCacheEpoch);
  }
}

void TVEXDiskPageManager::UpdatePageTableState(int32_t SessionID, TVEXPage* Page) {
  if (!FMultiUser) return;
  if (FEpochPagesTrusted) Page->SetVerifiedEpoch(FCacheEpoch);
  int32_t workTable = -1;
  int32_t workState = 0;
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) {
    Page->SetTableState(SessionID, workTable, workState);
    Page->SetVerifiedEpoch(FCacheEpoch);
  }
}

void TVEXDiskPageManager::ForgetFileKnowledge() noexcept {
  FHeaderView.Reset();
  FHeaderViewTried = false;
  FHeaderInHoldKnown = false;
  SetUnwrittenFrom(kNoUnwrittenPages);
  FPagesInFileSeen = 0;
  EndCacheEpoch();
}

void TVEXDiskPageManager::DropUnheldCachedPages() {
  // The pages still held are no longer known to be the file's.
  EndCacheEpoch();
  std::vector<TVEXPage*> held;
  FSharedPages->ForEachPage([&held](TVEXPage* page) {
    if (page->UseCount() > 0) {
      held.push_back(page);
    } else {
      delete page;
    }
  });
  FSharedPages->Clear();
  // Back in ascending page number, the use order they always took here.
  std::sort(held.begin(), held.end(),
            [](const TVEXPage* a, const TVEXPage* b) { return a->PageNo() < b->PageNo(); });
  for (TVEXPage* page : held) FSharedPages->Insert(page);
}

}  // namespace vex
