// The disk page manager's commit (ApplyChanges) and its rollback journal:
// every page write, which journals the page's old image first (J2), the
// journal begun, filled, synced and ended, and a hot journal played back.
// VEXDiskPageManager.h gives the commit's state diagram and the rules J1 to
// J7; docs/file-formats.md section 26 the journal's bytes.
//
// Design notes
//   1. InternalWritePages: a commit's pages in runs. A commit wrote each
//      changed page with a call of its own, and a call into the system cost
//      several times the copy of the page it carried: an UPDATE of a tenth of
//      a table spent a third of its commit there. Pages of consecutive
//      numbers lie side by side in the file, so a run of them now goes in one
//      write of their images laid side by side, the same bytes at the same
//      places as the writes per page. The crash protocol is unchanged: every
//      page of the run has its old image in the journal before the run is
//      written (the journal took the change set's pages at its start, and any
//      other is journaled here before the write, J2), and a run cut short by
//      a crash is a commit stopped between two of its page writes, which the
//      journal undoes as before.
//   2. InternalWritePages: a run's pages go from where they lie. The images
//      of a run were copied side by side into one buffer for the write, a
//      copy of every page a commit writes (a tenth of an UPDATE's commit of a
//      tenth of a shuffled table). The run is now handed to the file as the
//      list of its images, each where it lies (the page's buffer, or an
//      encrypted page's copy in its slot of the run buffer), and written in
//      one gathered write (TVEXDatabaseFile::WriteBlocks): the bytes, their
//      places and the one write the fault hooks count are those of the copy's
//      write. The twin test runs both ways (fastpath::DirectCommitIO).
//   3. JournalWholeImages: old images come from the file, not from the page
//      cache. The cache holds one object per page number, and a session
//      changes that object in place: when it is released changed it leaves
//      the cache for the change set, so at the commit no clean copy of a
//      changed page is left in memory (measured: none of the 1,300 pages an
//      UPDATE of a tenth of a 100,000-row table journals). A copy survives
//      only where another session read the page again meanwhile. Keeping a
//      copy of every page before its first change would copy each page once
//      as the read here does, and also every page read but never changed, in
//      memory the cache would lose; the read copies only the pages the commit
//      changes, and gives exactly the bytes on disk, an encrypted page's
//      included, without proving what the cache holds. (The reads were 0.8 ms
//      of that UPDATE's 8.5 ms of CPU; the records' CRCs, copies and writes
//      1.8 ms.)
//   4. JournalStretchInPlace: a stretch's images read into the journal's
//      buffer. Each stretch was read into a buffer of its own and every
//      journaled image copied from there into the journal's buffer behind its
//      record header: a second copy of every old image, on top of the copy
//      the write of the journal makes. The journal now makes room for the
//      stretch's records first (TVEXRollbackJournal::Claim) and the stretch
//      is read in one call whose pieces are those records' image slots, the
//      pages between them going to one scratch page
//      (TVEXDatabaseFile::ReadBlocks); then the records get their CRCs
//      (SealFrom). The journal's bytes and the reads' calls and fallbacks are
//      those of the copying way, which stays for the twin test
//      (fastpath::DirectCommitIO); only its pieces end after a stretch rather
//      than after the record that filled one, so the journal's writes may
//      fall a few records apart (each piece still follows what the file
//      holds, and all come before the marker and the first page). A read that
//      raises drops the stretch's unsealed records, and the commit fails as
//      before.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "os/Clock.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXDiskPageManagerInternal.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

namespace {

// Written states run 0 .. kMaxWrittenPageState, then start again at 0.
constexpr uint32_t kMaxWrittenPageState = 0x7FFFFFFC;

int32_t NextWrittenState(int32_t State) {
  const uint32_t next = static_cast<uint32_t>(State) + 1;
  return next > kMaxWrittenPageState ? 0 : static_cast<int32_t>(next);
}

}  // namespace

// ---------------------------------------------------------------------------
// Page writes

void TVEXDiskPageManager::InternalWritePage(TVEXPage* aPage) { InternalWritePage(aPage, nullptr); }

void TVEXDiskPageManager::InternalWritePage(TVEXPage* aPage, const uint8_t* FileImage) {
  JournalPageBeforeWrite(aPage->PageNo(), FileImage);
  const uint8_t* image = ImageForWrite(aPage, FScratch.data());
  ForgetKeptImage(aPage->PageNo());
  FDatabaseFile->WriteBuffer(image, FPageSize, GetPagePosition(aPage->PageNo()), 10469);
  KeepWrittenImage(aPage->PageNo(), aPage->PageHeader()->PageType, image);
}

const uint8_t* TVEXDiskPageManager::ImageForWrite(TVEXPage* aPage, uint8_t* Scratch) {
  TVEXDiskPageHeader* header = aPage->PageHeader();
  header->State = NextWrittenState(header->State);
  if (!PageIsEncrypted(aPage) || !aPage->EncryptionEnabled()) return aPage->PageBuffer();
  header->Cipherype = FPassword.CryptoAlgorithm;
  header->CRC32 = UpdateCrc32(0, aPage->PageData(), FPageDataSize);
  std::memcpy(Scratch, aPage->PageBuffer(), FPageSize);
  if (!FCipher.Encrypt(FPassword.CryptoAlgorithm, Scratch + kDiskPageHeaderSize, FPageDataSize)) {
    // Never write the plain data of an encrypted database.
    throw EVEXException(10469, "Cannot encrypt page. PageNo: %d", aPage->PageNo());
  }
  return Scratch;
}

// Design notes 1 and 2.
void TVEXDiskPageManager::InternalWritePages(TVEXPage* const* Pages, size_t Count) {
  const auto pageSize = static_cast<size_t>(FPageSize);
  for (size_t i = 0; i < Count; ++i) {
    JournalPageBeforeWrite(Pages[i]->PageNo());
    ForgetKeptImage(Pages[i]->PageNo());
  }
  const bool direct = fastpath::DirectCommitIO.Take();
  // Slots are needed for the copy, or for an encrypted page's image only.
  if (!direct || Encrypted()) FWriteRun.resize(Count * pageSize);
  FWriteBlocks.resize(Count);
  for (size_t i = 0; i < Count; ++i) {
    uint8_t* slot =
        FWriteRun.size() >= (i + 1) * pageSize ? FWriteRun.data() + i * pageSize : nullptr;
    const uint8_t* image = ImageForWrite(Pages[i], slot);
    if (!direct && image != slot) std::memcpy(slot, image, pageSize);
    FWriteBlocks[i] = direct ? image : slot;
  }
  if (direct) {
    FDatabaseFile->WriteBlocks(FWriteBlocks.data(), Count, pageSize,
                               GetPagePosition(Pages[0]->PageNo()), 10469);
  } else {
    FDatabaseFile->WriteBuffer(FWriteRun.data(), static_cast<int64_t>(Count * pageSize),
                               GetPagePosition(Pages[0]->PageNo()), 10469);
  }
  for (size_t i = 0; i < Count; ++i)
    KeepWrittenImage(Pages[i]->PageNo(), Pages[i]->PageHeader()->PageType,
                     static_cast<const uint8_t*>(FWriteBlocks[i]));
}

// ---------------------------------------------------------------------------
// Kept images (design note 6 of VEXDiskPageManager.h)

void TVEXDiskPageManager::KeepWrittenImage(int32_t PageNo, uint16_t PageType,
                                           const uint8_t* Image) {
  const bool keptKind = PageType == ptTableMostUpdated || PageType == ptTableRecord ||
                        PageType == ptTableBlob || PageType == ptTableIndex;
  if (!FCommitJournalActive || !keptKind || !fastpath::KeptCommitImages.On()) {
    ForgetKeptImage(PageNo);
    return;
  }
  if (FKeptImagesEpoch != FCacheEpoch) {
    ForgetKeptImages();
    FKeptImagesEpoch = FCacheEpoch;
  }
  size_t at = 0;
  if (const auto known = FKeptImageAt.find(PageNo); known != FKeptImageAt.end()) {
    at = known->second;
  } else if (FKeptImages.size() < kMaxKeptImages) {
    at = FKeptImages.size();
    FKeptImages.emplace_back();
    FKeptImageAt.emplace(PageNo, at);
  } else {
    at = static_cast<size_t>(std::min_element(FKeptImages.begin(), FKeptImages.end(),
                                              [](const TKeptImage& a, const TKeptImage& b) {
                                                return a.LastUse < b.LastUse;
                                              }) -
                             FKeptImages.begin());
    FKeptImageAt.erase(FKeptImages[at].PageNo);
    FKeptImageAt.emplace(PageNo, at);
  }
  TKeptImage& kept = FKeptImages[at];
  kept.PageNo = PageNo;
  kept.LastUse = ++FKeptImageUses;
  kept.Bytes.assign(Image, Image + FPageSize);
  kept.Valid = true;
}

void TVEXDiskPageManager::ForgetKeptImage(int32_t PageNo) {
  // The slot stays for the page's next image; its bytes are not the file's.
  if (const auto known = FKeptImageAt.find(PageNo); known != FKeptImageAt.end())
    FKeptImages[known->second].Valid = false;
}

void TVEXDiskPageManager::ForgetKeptImages() {
  FKeptImages.clear();
  FKeptImageAt.clear();
}

const uint8_t* TVEXDiskPageManager::KeptImage(int32_t PageNo) {
  if (FKeptImagesEpoch != FCacheEpoch) {
    ForgetKeptImages();
    return nullptr;
  }
  const auto known = FKeptImageAt.find(PageNo);
  if (known == FKeptImageAt.end()) return nullptr;
  TKeptImage& kept = FKeptImages[known->second];
  if (!kept.Valid || kept.Bytes.size() != static_cast<size_t>(FPageSize)) return nullptr;
  kept.LastUse = ++FKeptImageUses;
  return kept.Bytes.data();
}

void TVEXDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  JournalPageBeforeWrite(PageNo);
  ForgetKeptImage(PageNo);
  FDatabaseFile->WriteBuffer(&PageState, sizeof(PageState), GetPagePosition(PageNo) + 4, 20198);
}

void TVEXDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset,
                                          uint16_t Count) {
  CheckRegion(Offset, Count, 10477);
  JournalPageBeforeWrite(PageNo);
  ForgetKeptImage(PageNo);
  FDatabaseFile->WriteBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, 10475);
}

void TVEXDiskPageManager::WriteEmptyPage(int32_t PageNo) {
  JournalPageBeforeWrite(PageNo);
  ForgetKeptImage(PageNo);
  std::vector<uint8_t> image(FPageSize, 0);
  TVEXDiskPageHeader header{};
  std::memcpy(header.Signature, "VEX1", 4);
  header.State = NextWrittenState(0);
  header.PageType = ptEmpty;
  header.NextPageNo = -1;
  header.ObjectID = -1;
  std::memcpy(image.data(), &header, sizeof(header));
  FDatabaseFile->WriteBuffer(image.data(), FPageSize, GetPagePosition(PageNo), 10469);
}

// ---------------------------------------------------------------------------
// Commit

void TVEXDiskPageManager::ApplyChanges(int32_t SessionID, bool DoFlushBuffers) {
  int32_t index;
  if (!FindSessionIndex(SessionID, index)) return;
  const TVEXSessionPageInfo& info = *FSessions[static_cast<size_t>(index)];
  if (info.DirtyPages->Count() == 0 && info.AddedPageNumbers.ItemCount == 0 &&
      info.RemovedPageNumbers.ItemCount == 0) {
    return;
  }
  FCommitUndone = false;
  // A commit the base would refuse must not leave the crash marker behind.
  CheckChangesCanBeApplied(SessionID);
  const bool firstHold = FLockDBHeaderCount == 0;
  THeaderLockHold headerLock(*this, 20213);
  // A journal another connection left hot would be overwritten by this one.
  // The lock's first hold has just looked for one (LockDBHeader) unless the
  // file is exclusive; a journal turns hot only in a commit, which needs the
  // lock held since, so looking again found the same file status.
  const bool justLooked = firstHold && FDatabaseFreeSpaceManager != nullptr && !FExclusive;
  if (!justLooked || FJournalMayBeHot) RecoverHotJournal();

  ReadDBHeader();
  // Another connection's commit since the last known one ends the epoch; so
  // does this commit if it fails half-way (AbandonCommit forgets the file).
  if (!FKnownCommitStateSet || FDBHeader.State != FKnownCommitState) EndCacheEpoch();
  FKnownCommitStateSet = false;
  const bool wasClean = FDBHeader.WriteChangesState == kWriteChangesDone;
  ScopeFailure abandon([this]() VEX_REQUIRES(DatabaseLockName) { AbandonCommit(); });
  bool spending = false;
  ScopeFailure spent([this, &spending]()
                         VEX_REQUIRES(DatabaseLockName) { FCommitUndone = spending; });
  if (FJournal != nullptr) BeginJournal(&info, DoFlushBuffers);
  FDBHeader.WriteChangesState = kWriteChangesInProgress;
  WriteDBHeader(true);

  // The numbers taken ahead go back with the commit, whole or not at all
  // with it; they stay reserved until it stands.
  const bool returnReserved = !FReservedPages.empty();
  {
    // The pages the commit frees and the numbers it gives back go in one
    // release run under the header lock held since above: the counters and
    // each map page are read once for all of them, not once per page.
    TVEXDatabaseFreeSpaceManager* space =
        info.RemovedPageNumbers.ItemCount > 0 || returnReserved ? &OpenFreeSpaceManager() : nullptr;
    if (space != nullptr) space->BeginReleaseRun();
    ScopeExit endRun([space] {
      if (space != nullptr) space->EndReleaseRun();
    });
    // From here a failure spends the change set.
    spending = true;
    TVEXPageManager::ApplyChanges(SessionID);
    if (returnReserved) FreeReservedPagesInMaps(false);
  }

  FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1);
  // A marker found set tells of a commit that never ended; only a rebuild of
  // the file may forget it.
  FDBHeader.WriteChangesState = wasClean ? kWriteChangesDone : kWriteChangesInProgress;
  WriteDBHeader(true);
  // A failed sync fails the commit, whatever a later sync would answer
  // (TVEXDatabaseFile::FlushFileBuffers): the journal undoes it.
  if (DoFlushBuffers) FDatabaseFile->FlushFileBuffers();
  // The file holds the commit whole; it stands once the journal is not hot.
  // Only a journal that stays hot still fails it (EndCommitJournal).
  EndCommitJournal(DoFlushBuffers);
  if (returnReserved) FReservedPages.clear();
  FKnownCommitState = FDBHeader.State;
  FKnownCommitStateSet = true;
}

// ---------------------------------------------------------------------------
// The rollback journal

void TVEXDiskPageManager::WaitForHotJournal() {
  if (FLockDBHeaderCount > 0) return;
  // A journal of this connection's own failed commit is played back by the
  // lock below whatever the mode.
  if (!FJournalMayBeHot && (!FMultiUser || !JournalMayBeHot())) return;
  LockDBHeaderOrRaise(20230);
  UnlockDBHeader();
}

bool TVEXDiskPageManager::JournalMayBeHot() {
  return FJournal != nullptr ? FJournal->MayBeHotHere()
                             : TVEXRollbackJournal::MayBeHot(FJournalBase);
}

bool TVEXDiskPageManager::RecoverHotJournal() {
  if (!JournalMayBeHot()) {
    FJournalMayBeHot = false;
    return false;
  }
  // Without write access the old pages cannot be put back, and the pages
  // the file now holds must not be read.
  if (!FWritable) throw EVEXException(20230, diskpagemanager::kDatabaseLocked);
  const bool playedBack = TVEXRollbackJournal::PlayBackJournal(FJournalBase, *FDatabaseFile);
  if (playedBack) {
    ForgetFileKnowledge();
    DropUnheldCachedPages();
    // The header in memory may be the one of the commit undone.
    if (FDatabaseFreeSpaceManager != nullptr) ReadDBHeader();
  }
  FJournalMayBeHot = false;
  return playedBack;
}

void TVEXDiskPageManager::BeginJournal(const TVEXSessionPageInfo* Info, bool DoFlushBuffers) {
  StartJournal();
  if (Info != nullptr) {
    JournalAddedPageHeaders(*Info);
    JournalWholeImages(PagesToJournalWhole(*Info));
  }
  FJournal->WriteJournal();
  if (DoFlushBuffers) FJournal->Sync();
  FCommitJournalFlush = DoFlushBuffers;
  FCommitJournalActive = true;
}

void TVEXDiskPageManager::StartJournal() {
  const int64_t sizeBefore = FDatabaseFile->GetSize();
  FPagesBeforeCommit =
      std::max<int64_t>((sizeBefore - FOffsetToFirstPage) / std::max<int32_t>(FPageSize, 1), 0);
  FAddedPages.clear();
  FJournaledPages.clear();

  TVEXJournalHeader header{};
  header.PageSize = FPageSize;
  header.OffsetToDBHeader = FOffsetToDBHeader;
  header.OffsetToFirstPage = FOffsetToFirstPage;
  header.FileSizeBefore = sizeBefore;
  header.Nonce = os::CurrentClock().Random(0xFFFFFFFFu) ^ static_cast<uint32_t>(FDBHeader.State);
  std::memcpy(header.DBHeader, &FDBHeader, sizeof(header.DBHeader));
  FJournal->Begin(header);
}

void TVEXDiskPageManager::JournalAddedPageHeaders(const TVEXSessionPageInfo& Info) {
  // The pages the change set added keep only their old page header: a
  // commit undone leaves them as the never-written or freed pages they
  // were (leaked in the maps, as after any transaction that died).
  std::vector<int32_t> added;
  added.reserve(static_cast<size_t>(Info.AddedPageNumbers.ItemCount));
  for (int32_t i = 0; i < Info.AddedPageNumbers.ItemCount; ++i) {
    const int32_t pageNo = Info.AddedPageNumbers.Items[static_cast<size_t>(i)];
    if (pageNo < 0 || pageNo >= FPagesBeforeCommit || !FAddedPages.insert(pageNo).second) continue;
    added.push_back(pageNo);
  }
  // A transaction that grows the file adds its pages in ascending runs: the
  // headers of a run of consecutive numbers (in the change set's order) come
  // from one read of the run's pages, where a read per header made a large
  // insert's commit one system call per page it added. The records, their
  // order and their bytes are those of a read per header; a run that cannot
  // be read whole is read again header by header, so a failing page reports
  // itself as before.
  constexpr size_t kHeaderReadRun = 32;
  const auto wholePage = static_cast<size_t>(FPageSize);
  for (size_t at = 0; at < added.size();) {
    // A run of pages never written, or of pages to read (design note 5 of VEXDiskPageManager.h).
    const bool unwritten = Unwritten(added[at]);
    size_t run = 1;
    while (at + run < added.size() && run < kHeaderReadRun &&
           added[at + run] == added[at] + static_cast<int32_t>(run) &&
           Unwritten(added[at + run]) == unwritten)
      ++run;
    if (unwritten) {
      // Every page of the run lies past the file's end of before its growth
      // and was never written since.
      for (size_t k = 0; k < run; ++k)
        FJournal->Add(added[at + k], kUnwrittenPageHeader.data(), kDiskPageHeaderSize);
      at += run;
      continue;
    }
    GrowJournalImage(run * wholePage);
    size_t transferred = 0;
    if (run == 1 ||
        !FDatabaseFile->ReadBuffer(FJournalImage.data(), static_cast<int64_t>(run * wholePage),
                                   GetPagePosition(added[at]), transferred) ||
        transferred != run * wholePage) {
      for (size_t k = 0; k < run; ++k)
        FDatabaseFile->ReadBuffer(FJournalImage.data() + k * wholePage, kDiskPageHeaderSize,
                                  GetPagePosition(added[at + k]), 10464);
    }
    for (size_t k = 0; k < run; ++k)
      FJournal->Add(added[at + k], FJournalImage.data() + k * wholePage, kDiskPageHeaderSize);
    at += run;
  }
}

std::vector<int32_t> TVEXDiskPageManager::PagesToJournalWhole(const TVEXSessionPageInfo& Info) {
  GrowJournalImage(static_cast<size_t>(FPageSize));
  // The pages the change set will overwrite or free, known before the
  // first write, go in writes of up to a megabyte each (the journal's
  // pieces) and (flushing) one sync.
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(Info.DirtyPages->Count() + Info.RemovedPageNumbers.ItemCount));
  for (int32_t i = 0; i < Info.DirtyPages->Count(); ++i)
    pages.push_back(Info.DirtyPages->Page(i)->PageNo());
  for (int32_t i = 0; i < Info.RemovedPageNumbers.ItemCount; ++i)
    pages.push_back(Info.RemovedPageNumbers.Items[static_cast<size_t>(i)]);
  std::sort(pages.begin(), pages.end());
  // A page the commit frees is written only in its State word, so its old
  // page header is all that undoing needs, as long as no cut of the file's
  // tail can take the page away (a cut page comes back as zeros, and its
  // contents are then needed whole). A cut takes only pages above the last
  // used one, and a page the change set writes stays in use: a freed page
  // below the highest such page is never cut.
  std::vector<int32_t> freed(
      Info.RemovedPageNumbers.Items.begin(),
      Info.RemovedPageNumbers.Items.begin() + Info.RemovedPageNumbers.ItemCount);
  std::sort(freed.begin(), freed.end());
  const auto isFreed = [&freed](int32_t PageNo) {
    return std::binary_search(freed.begin(), freed.end(), PageNo);
  };
  // A freed page the change set also holds changed (a record page whose
  // records a DELETE took one by one until none was left) is no exception:
  // the commit drops the freed pages from the change set before it writes
  // the rest (TVEXPageManager::ApplyChanges), so their changed bytes never
  // reach the file. Their whole images were most of a large DELETE's
  // journal.
  int32_t highestKept = -1;
  for (int32_t i = 0; i < Info.DirtyPages->Count(); ++i) {
    const int32_t pageNo = Info.DirtyPages->Page(i)->PageNo();
    if (pageNo > highestKept && !isFreed(pageNo)) highestKept = pageNo;
  }
  const auto onlyHeaderChanges = [&](int32_t PageNo) {
    return PageNo < highestKept && isFreed(PageNo);
  };
  std::vector<int32_t> journaled;
  journaled.reserve(pages.size());
  for (int32_t pageNo : pages) {
    if (pageNo < 0 || pageNo >= FPagesBeforeCommit || FAddedPages.count(pageNo) != 0 ||
        !FJournaledPages.insert(pageNo).second) {
      continue;
    }
    if (onlyHeaderChanges(pageNo)) {
      FDatabaseFile->ReadBuffer(FJournalImage.data(), kDiskPageHeaderSize, GetPagePosition(pageNo),
                                10464);
      FJournal->Add(pageNo, FJournalImage.data(), kDiskPageHeaderSize);
      continue;
    }
    journaled.push_back(pageNo);
  }
  return journaled;
}

// Design note 3.
void TVEXDiskPageManager::JournalWholeImages(const std::vector<int32_t>& Pages) {
  // Room for the whole images only, not for every page of the change set:
  // most of a growing transaction's are pages it added, recorded above by
  // their headers alone.
  FJournal->Reserve(Pages.size(), static_cast<uint32_t>(FPageSize));
  // Pages of near numbers lie near each other in the file: each stretch of
  // them (at most kPageRunBytes from its first to its last, no two more
  // than kJournalReadGap pages apart) is read in one call, pages
  // between them included, and each journaled page's image taken from its
  // place in the stretch: the same bytes a read per page gives (the commit
  // holds the header lock: no other connection writes the file meanwhile,
  // and every page of a stretch lies below the file's end, as its last
  // does). A change set's pages are seldom consecutive, since a table's
  // record and index pages were taken from the maps in turns, so reading
  // the few pages between them costs less than a call per run. A stretch
  // that cannot be read whole is read again page by page, so a failing
  // page reports itself as before.
  constexpr int32_t kJournalReadGap = 4;
  const auto pageSize = static_cast<size_t>(FPageSize);
  const auto maxSpan =
      static_cast<int32_t>(std::max<size_t>(kPageRunBytes / std::max<size_t>(pageSize, 1), 1));
  for (size_t at = 0; at < Pages.size();) {
    const int32_t first = Pages[at];
    size_t count = 1;
    while (at + count < Pages.size() &&
           Pages[at + count] - Pages[at + count - 1] <= kJournalReadGap &&
           Pages[at + count] - first < maxSpan)
      ++count;
    const auto span = static_cast<size_t>(Pages[at + count - 1] - first + 1);
    if (fastpath::DirectCommitIO.Take()) {
      JournalStretchInPlace(&Pages[at], count);
      at += count;
      continue;
    }
    GrowJournalImage(span * pageSize);
    const auto offsetOf = [&](size_t k) {
      return static_cast<size_t>(Pages[at + k] - first) * pageSize;
    };
    size_t transferred = 0;
    if (count == 1 ||
        !FDatabaseFile->ReadBuffer(FJournalImage.data(), static_cast<int64_t>(span * pageSize),
                                   GetPagePosition(first), transferred) ||
        transferred != span * pageSize) {
      for (size_t k = 0; k < count; ++k)
        FDatabaseFile->ReadBuffer(FJournalImage.data() + offsetOf(k), FPageSize,
                                  GetPagePosition(Pages[at + k]), 10464);
    }
    for (size_t k = 0; k < count; ++k)
      FJournal->Add(Pages[at + k], FJournalImage.data() + offsetOf(k), FPageSize);
    at += count;
  }
}

// Design note 4; design note 6 of VEXDiskPageManager.h for the pages whose
// image a commit of this connection wrote.
void TVEXDiskPageManager::JournalStretchInPlace(const int32_t* Pages, size_t Count) {
  const auto pageSize = static_cast<size_t>(FPageSize);
  GrowJournalImage(pageSize);
  const size_t mark = FJournal->Mark();
  ScopeFailure drop([this, mark] { FJournal->DropFrom(mark); });
  FJournalSlots.resize(Count);
  for (size_t k = 0; k < Count; ++k)
    FJournalSlots[k] = FJournal->Claim(Pages[k], static_cast<uint32_t>(FPageSize));
  const auto slot = [&](size_t k) { return FJournal->ImageAt(FJournalSlots[k]); };
  // The pages to read: those without a kept image, from the first to the
  // last of them in one call (a kept page between goes to the scratch page).
  FStretchToRead.assign(Count, true);
  size_t firstRead = Count;
  size_t lastRead = 0;
  size_t toRead = 0;
  for (size_t k = 0; k < Count; ++k) {
    const uint8_t* kept = KeptImage(Pages[k]);
    if (kept != nullptr && fastpath::KeptCommitImages.Take()) {
      std::memcpy(slot(k), kept, pageSize);
      FStretchToRead[k] = false;
      continue;
    }
    firstRead = std::min(firstRead, k);
    lastRead = k;
    ++toRead;
  }
  size_t transferred = 0;
  bool whole = toRead == 0;
  if (toRead > 1) {
    const int32_t first = Pages[firstRead];
    const auto span = static_cast<size_t>(Pages[lastRead] - first + 1);
    FReadBlocks.assign(span, FJournalImage.data());
    for (size_t k = firstRead; k <= lastRead; ++k)
      if (FStretchToRead[k]) FReadBlocks[static_cast<size_t>(Pages[k] - first)] = slot(k);
    whole = FDatabaseFile->ReadBlocks(FReadBlocks.data(), span, pageSize, GetPagePosition(first),
                                      transferred) &&
            transferred == span * pageSize;
  }
  if (!whole) {
    for (size_t k = 0; k < Count; ++k)
      if (FStretchToRead[k])
        FDatabaseFile->ReadBuffer(slot(k), FPageSize, GetPagePosition(Pages[k]), 10464);
  }
  FJournal->SealFrom(mark);
}

void TVEXDiskPageManager::EndJournal(bool DoFlushBuffers) {
  FCommitJournalActive = false;
  if (FJournal != nullptr) FJournal->Invalidate(DoFlushBuffers);
}

void TVEXDiskPageManager::EndCommitJournal(bool DoFlushBuffers) {
  FCommitJournalActive = false;
  if (FJournal == nullptr) return;
  try {
    FJournal->Invalidate(DoFlushBuffers);
  } catch (const std::exception& e) {
    // Ended but not forced to the device, or not ended but disarmed
    // another way: nothing undoes the commit now, short of a power loss
    // before the device holds the ended journal. The caller hears of it as
    // a warning; the commit is reported by what the file holds.
    if (!FJournal->Started() || FJournal->Disarm()) {
      ReportReleaseFault(e);
      return;
    }
    // Still hot: the next open would undo the commit, so it fails now.
    throw;
  }
}

// Design note 5 of VEXDiskPageManager.h.
void TVEXDiskPageManager::NoteWrittenPage(int32_t PageNo) {
  if (PageNo < FUnwrittenFrom) return;
  if (PageNo == FUnwrittenFrom) {
    ++FUnwrittenFrom;
    size_t following = 0;
    while (following < FWrittenAbove.size() && FWrittenAbove[following] == FUnwrittenFrom) {
      ++following;
      ++FUnwrittenFrom;
    }
    FWrittenAbove.erase(FWrittenAbove.begin(),
                        FWrittenAbove.begin() + static_cast<std::ptrdiff_t>(following));
    return;
  }
  const auto at = std::lower_bound(FWrittenAbove.begin(), FWrittenAbove.end(), PageNo);
  if (at != FWrittenAbove.end() && *at == PageNo) return;
  if (FWrittenAbove.size() >= kMaxWrittenAbove) {
    SetUnwrittenFrom(std::max<int64_t>(int64_t{PageNo}, FWrittenAbove.back()) + 1);
    return;
  }
  FWrittenAbove.insert(at, PageNo);
}

void TVEXDiskPageManager::JournalPageBeforeWrite(int32_t PageNo, const uint8_t* FileImage) {
  NoteWrittenPage(PageNo);
  if (!FCommitJournalActive || PageNo < 0 || PageNo >= FPagesBeforeCommit ||
      FAddedPages.count(PageNo) != 0 || !FJournaledPages.insert(PageNo).second) {
    return;
  }
  // Journaled only once the record is in the journal (and, flushing, on the
  // device): a page whose record failed must not be written by a second try
  // (a write after the failure, such as the maps' own) as if it were.
  ScopeFailure notJournaled([this, PageNo] { FJournaledPages.erase(PageNo); });
  if (FileImage == nullptr) {
    GrowJournalImage(static_cast<size_t>(FPageSize));
    FDatabaseFile->ReadBuffer(FJournalImage.data(), FPageSize, GetPagePosition(PageNo), 10464);
    FileImage = FJournalImage.data();
  }
  FJournal->Add(PageNo, FileImage, FPageSize);
  FJournal->WriteJournal();
  if (FCommitJournalFlush) FJournal->Sync();
}

void TVEXDiskPageManager::JournalPagesBeforeCut(int64_t NewPageCount) {
  if (!FCommitJournalActive) return;
  // Free pages come back as zeros, which is all a free page is; the map
  // pages among them must come back as they were. Pages the commit freed
  // were journaled when their State word was written.
  for (int64_t pageNo = std::max<int64_t>(NewPageCount, 0); pageNo < FPagesBeforeCommit; ++pageNo) {
    if (IsSystemPage(static_cast<int32_t>(pageNo))) {
      JournalPageBeforeWrite(static_cast<int32_t>(pageNo));
    }
  }
}

void TVEXDiskPageManager::AbandonCommit() noexcept {
  FCommitJournalActive = false;
  ForgetFileKnowledge();
  if (FJournal == nullptr || !FJournal->Started()) return;
  try {
    TVEXRollbackJournal::PlayBackJournal(FJournalBase, *FDatabaseFile);
    FJournal->Invalidate(false);
    // The header of before, as the file holds it again.
    ReadDBHeader();
  } catch (const std::exception&) {
    // The journal stays hot; the next header lock or open plays it back,
    // and nothing reads the file before (WaitForHotJournal, PageCount).
    FJournalMayBeHot = true;
  }
  try {
    DropUnheldCachedPages();
  } catch (const std::exception&) {
    // Nothing in it raises; the cache only shrinks.
  }
}

}  // namespace vex
