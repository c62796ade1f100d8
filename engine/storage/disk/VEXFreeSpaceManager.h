// The free-space maps of a database file: which pages are in use.
//
// Two kinds of map pages live in the file itself. A PFS page (page free space)
// has one bit per page: 1 used, 0 free. An EAM page (extent allocation map) has
// two bits per extent of PageCountInExtent pages: 3 every page used, 1 some
// page free, 0 not described yet. PFS page k is page k x PPP; EAM page k is
// page k x PPE, or the page after it when that is a PFS page. The maps are read
// and written straight in the file, outside the cache and any change set, and
// always under the file's header lock, so every connection sees an allocation
// the moment it is made. The file grows by a tenth (at least one extent) when
// no page is free, and is cut back by whole steps when its tail is unused.
//
// Design note: one allocation reads the same map pages several times (the
// search, the PFS bit, the EAM entry and its PFS bits). Under the header lock
// no other connection writes a map page, and every change this manager makes
// is written through to the file at once, so a map page read earlier in the
// same allocation or release still holds the file's bytes: it is read from
// the file once per pass and then taken from memory. Between passes the lock
// is released and other connections may change the maps, so a pass forgets
// every page it read (only the buffers stay, to spare an allocation per
// read). The bytes written, their order and the journal's before-images are
// the same as with a read per use.
//
// Design note: a batch of page numbers (GetPages) wrote its PFS page once per
// page taken, and its EAM page once per extent filled: a transaction adding
// thousands of pages wrote a map page for each, the same page again and again.
// Within a batch the changed map pages now wait in their slots and each is
// written once, in the order of their first change, before the header's
// counters (and before a growth of the file, which keeps its order against
// the pages taken before it). The batch runs under the header lock, so no
// other connection reads the maps before they are written; the journal of
// the map change (the page manager's JournaledMapChange, or the commit's)
// takes each page's before-image from its first write, which is still the
// file's image of before the batch, so a batch stopped at any write is put
// back whole, as before; the maps and header it leaves are the same bytes
// but for the map pages' State words, which count fewer writes and which
// nothing reads. A release (FreePage) still writes through at once; a batch
// of releases (FreePages) waits as a batch of takes does.
//
// Invariants (whenever the header lock is free):
//   1. Every page below TotalPageCount is a system page (a PFS or EAM page,
//      never handed out) or has its PFS bit set exactly when it is in use;
//      bits at or beyond TotalPageCount are 0.
//   2. Every PFS and EAM page that covers a page below TotalPageCount exists
//      in the file with its page type. In particular the file never ends
//      between a PFS page and the EAM page that follows it.
//   3. LastUsedPageNo is the highest used page that is not a system page, -1
//      when none. A release leaves fewer unused pages at the end than the
//      step it cut by (one more when the cut would end on a PFS page whose
//      EAM page follows it).
//   4. An EAM entry of 3 means every page of its extent is used.
//
// All map arithmetic is done in 64 bits, so that large page sizes and extents
// cannot overflow.
//
// Threads: every operation that touches the file REQUIRES the owning
// database's lock (VEX_REQUIRES); the header lock serialises connections.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

// The first open entry of an EAM page's Size map bytes (its high bit clear),
// as its number from the first; -1 when every entry is full.
int64_t FirstOpenExtentEntry(const uint8_t* Data, int64_t Size);
// The first clear bit of a PFS page's Size map bytes, counted from bit 0 of
// the first byte; -1 when every bit is set.
int64_t FirstClearBit(const uint8_t* Data, int64_t Size);

class TVEXDatabaseFreeSpaceManager {
 public:
  // Takes the geometry and header counters from the open page manager.
  explicit TVEXDatabaseFreeSpaceManager(TVEXDiskPageManager* aPageManager);
  ~TVEXDatabaseFreeSpaceManager();
  TVEXDatabaseFreeSpaceManager(const TVEXDatabaseFreeSpaceManager&) = delete;
  TVEXDatabaseFreeSpaceManager& operator=(const TVEXDatabaseFreeSpaceManager&) = delete;

  // The owning database's lock (the page manager's).
  TVEXLock& DatabaseLock() const VEX_RETURN_CAPABILITY(DatabaseLockName) {
    return LPageManager->DatabaseLock();
  }

  // A page now marked used (20231 when the header lock stays refused);
  // DesiredStartPageNo plays no part.
  int32_t GetPage(int32_t DesiredStartPageNo) VEX_REQUIRES(DatabaseLock());
  // Count pages (at least 1) now marked used, appended to Pages in the order
  // Count calls of GetPage would give them, with one header lock, one read of
  // each map page and one header write. On failure Pages is as it was; the
  // maps keep what was done (the caller's journal undoes it).
  void GetPages(int32_t Count, std::vector<int32_t>& Pages) VEX_REQUIRES(DatabaseLock());
  // Marks a page free (30427 when it is already free) and shrinks the file
  // when its unused tail has reached a step (20232 when the header lock stays
  // refused).
  void FreePage(int32_t PageNo) VEX_REQUIRES(DatabaseLock());
  // Frees the pages in the order given as FreePage would (30434 for a map
  // page, 30427 for a page already free, 20232), writing each changed map
  // page and the header once (design note at FreePages). For a caller under
  // a journal, which undoes a failure half-way; the maps keep what was done.
  void FreePages(const std::vector<int32_t>& Pages) VEX_REQUIRES(DatabaseLock());
  // Brackets a run of FreePage calls made under one hold of the header lock
  // that the caller keeps from before BeginReleaseRun to after EndReleaseRun
  // (a commit's): the run reads the header counters once and each map page
  // once (design note at FreePage). Runs do not nest.
  void BeginReleaseRun() VEX_REQUIRES(DatabaseLock());
  void EndReleaseRun() noexcept;
  // Whether the page's PFS bit is set; false without reading when its PFS page
  // lies beyond LastUsedPageNo.
  bool GetPageUsageFromPFS(int32_t PageNo) VEX_REQUIRES(DatabaseLock());
  // 30434 for a PFS or EAM page.
  void CheckPageNoForSystemPages(int32_t PageNo) const;
  bool IsSystemPage(int64_t PageNo) const;

  int32_t AddPagesStep() const;
  int32_t DelPagesStep() const { return AddPagesStep(); }
  bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
  void SetSuppressDBHeaderErrors(bool Value) { FSuppressDBHeaderErrors = Value; }

  int64_t PFSPagesAddressed() const { return FPFSPage_PagesAddressed; }
  int64_t EAMPagesAddressed() const { return FEAMPage_PagesAddressed; }
  int64_t EAMExtentsAddressed() const { return FEAMPage_ExtentsAddressed; }
  // Where map page k lies.
  int64_t PFSPageNo(int64_t Index) const { return Index * FPFSPage_PagesAddressed; }
  int64_t EAMPageNo(int64_t Index) const;

 private:
  // A map page, read straight from the file unless the current pass has read
  // it already. The reference stays valid until eight other map pages have
  // been read since, or the pass ends.
  TVEXPage& ReadMapPage(int64_t PageNo, uint16_t PageType, int32_t NativeErrorCode)
      VEX_REQUIRES(DatabaseLock());
  void WriteMapPage(TVEXPage& Page) VEX_REQUIRES(DatabaseLock());
  // Sets data byte Offset of a map page read in this pass and writes the page.
  void ChangeMapByte(TVEXPage& Page, int64_t Offset, uint8_t Value) VEX_REQUIRES(DatabaseLock());
  void NewMapPage(int64_t PageNo, uint16_t PageType) VEX_REQUIRES(DatabaseLock());

  void ReloadHeaderCounters() VEX_REQUIRES(DatabaseLock());
  // The header's counters for a release: read once per release run, else
  // every time.
  void ReloadRunCounters() VEX_REQUIRES(DatabaseLock());
  void StoreHeaderCounters() VEX_REQUIRES(DatabaseLock());
  void StoreHeaderCountersAfterFailure() noexcept VEX_REQUIRES(DatabaseLock());

  int32_t FindFreePage() VEX_REQUIRES(DatabaseLock());
  int32_t SearchEAMPage(int64_t Index) VEX_REQUIRES(DatabaseLock());
  int32_t GrowFile() VEX_REQUIRES(DatabaseLock());
  int32_t FindLastUsedPage() VEX_REQUIRES(DatabaseLock());
  void ShrinkFile() VEX_REQUIRES(DatabaseLock());

  void SetPageUsage(int32_t PageNo, bool Used) VEX_REQUIRES(DatabaseLock());
  void SetPFSBit(int32_t PageNo, bool Used) VEX_REQUIRES(DatabaseLock());
  void UpdateEAMEntry(int32_t PageNo) VEX_REQUIRES(DatabaseLock());

  // One allocation, release or PFS test: the map pages it reads stay known
  // until it ends (see the design note at the top).
  class TPass;
  // The frame of one allocation or release (header lock, pass, counters).
  class TMapChange;
  struct TMapPageSlot {
    std::unique_ptr<TVEXPage> Page;
    // The page holds the file's bytes of Page->PageNo() in this pass (with
    // the changes not yet written, when Changed).
    bool Known = false;
    uint64_t LastUse = 0;
    // Changed in a batch and not yet written; FileImage holds the file's
    // bytes from before the first change, ChangeOrder when that came.
    bool Changed = false;
    uint64_t ChangeOrder = 0;
    std::vector<uint8_t> FileImage;
  };
  static constexpr size_t kMapPageSlots = 8;
  void ForgetMapPages();
  void ForgetMapPage(int64_t PageNo);
  // Writes the map pages a batch has changed, in the order of their first
  // change (see the design note on batches at the top).
  void WriteChangedMapPages() VEX_REQUIRES(DatabaseLock());
  void WriteChangedMapPagesAfterFailure() noexcept VEX_REQUIRES(DatabaseLock());

  TVEXDiskPageManager* LPageManager;
  std::vector<TMapPageSlot> FMapPages;
  // The bytes of a map page before a change, for the journal.
  std::vector<uint8_t> FFileImage;
  uint64_t FMapPageUses = 0;
  uint64_t FMapPageChanges = 0;
  int32_t FPassDepth = 0;
  // Inside a batch: map changes wait in their slots.
  bool FHoldMapWrites = false;
  // Inside a release run; the counters of the run read from the header.
  bool FInReleaseRun = false;
  bool FRunCountersLoaded = false;
  int64_t FPageCountInExtent;
  int64_t FPFSPage_PagesAddressed;
  int64_t FEAMPage_ExtentsAddressed;
  int64_t FEAMPage_PagesAddressed;
  // Both map strides fit 32 bits (IsSystemPage's short way), and the
  // constants of its divisibility tests by them.
  bool FMapsFit32 = false;
  uint64_t FPFSDivisibility = 0;
  uint64_t FEAMDivisibility = 0;
  int32_t FLastUsedPageNo;
  int32_t FTotalPageCount;
  // The counters as read from the file by the last ReloadHeaderCounters.
  int32_t FLoadedLastUsedPageNo = -1;
  int32_t FLoadedTotalPageCount = 0;
  bool FSuppressDBHeaderErrors = false;
};

}  // namespace vex
