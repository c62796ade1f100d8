// Pages in memory and the page manager that shares them between sessions.
//
// Every storage engine works on fixed-size pages, and every table, index, BLOB
// and internal file reaches its pages only through the page manager of its
// database. The page manager keeps
//   - one shared cache of clean pages (the committed image of their number),
//     bounded by the free memory (a bound the change sets in memory share,
//     where change sets spill) and evicted least recently used first, and
//   - one change set per session: the pages the session changed or created and
//     the page numbers it freed. A change set is invisible to the other
//     sessions until the session commits it (ApplyChanges) and is dropped when
//     it rolls back (CancelChanges).
// The page I/O itself (numbering, freeing, reading and writing images) is left
// to four abstract operations that each engine implements; the disk engine
// also checks cached pages against the file when other connections share it.
//
// Invariants the page manager keeps:
//   - every page object it owns is in exactly one place, named by its
//     ParentList: the shared cache, the dirty list of one session, or (with a
//     nil ParentList) the set of displaced pages that a caller still holds and
//     that are freed when their last holder releases them;
//   - each list holds at most one page per page number;
//   - a page held by one session (UseCount > 0) is never handed to another,
//     and never re-read or freed under its holder;
//   - a spilled page (below) is in its session's dirty list, unheld and
//     without a buffer; its image lies in that change set's scratch file at
//     its own SpillOffset, which no other page of the change set shares.
//
// Spilled pages. A change set is not bounded by the transaction: a million rows
// inserted in one transaction change some 25,000 pages. When the engine allows
// it (FSpillChangeSets, the disk engine), a change set keeps at most
// SessionPageBound pages in memory (ChangeSetPageBound while it is alone):
// before GetPage or AddPage takes one more, the least recently released unheld
// pages of a change set over the bound write their images to a scratch file of
// that change set and free their buffers (a run of them at once, down a little
// below the bound). The page object stays in the dirty list (number, State,
// dirty) and is marked spilled with its offset in the file. GetPage of a
// spilled page reads its image back (it then counts against the bound again);
// ApplyChanges reads each spilled page back in its turn, writes it as any other
// and frees it (only pages that were in memory go to the cache), so at most one
// run of images read back (PagesPerWrite(), pages of consecutive numbers
// written together) is in memory beyond the change set's bound; CancelChanges
// drops spilled pages unread. The scratch file is an unlinked temporary file
// (os/TempFile.h), opened on the first spill and closed when the change set
// ends, so no other connection ever sees it and nothing of it outlives the
// process. The store still holds only committed images, so what other sessions
// and connections read, what a commit writes and in which order, and the errors
// callers see are what they were with the change set wholly in memory; a page's
// image only waits on disk instead of in memory. A spill that cannot write
// raises and leaves the page in memory (nothing is lost); an image that cannot
// be read back whole, or whose CRC-32 is not the one written, raises 20299
// rather than hand out a wrong page.
//
//   page state        where                     entered by            left by
//   dirty, in memory  dirty list, buffer        AddPage, a changed    commit, rollback,
//                                               page's release,       a spill
//                                               a read back
//   dirty, spilled    dirty list, no buffer,    a spill of the        GetPage or commit
//                     image in the scratch      least recently        (read back), rollback
//                     file                      released              or a freeing commit
//                                                                     (dropped)
//
// Callers take a page with GetPage or AddPage, work on its buffer, set IsDirty
// when they changed it and release it with PutPage; they never hold a page of
// a session across that session's commit or rollback.
//
// Design notes
//   1. GetPage and AddPage once found the session's change set by a walk of
//      the sessions and summed the other sessions' pages in memory for the
//      spill bound, on every page taken: with the system session beside the
//      user's that was about a sixth of a page fetch within a transaction.
//      SessionInfo now answers from the change set it found last
//      (FLastSession) when the session is the same; the object stays valid
//      because change sets are only added until FreeAllPages forgets them all
//      and the remembered one with them. SpillDue answers without the sum
//      where the bound cannot matter: SessionPageBound lies between
//      kMinChangeSetPageBound and ChangeSetPageBound, so a change set at or
//      under the first never spills and one over the second always does.
//      Between the two it keeps the sum of the other change sets' pages in
//      memory (FOthersResident) while the remembered change set is the one
//      asked about: another change set changes only after SessionInfo turned
//      to it (which drops the sum), in a commit or rollback (which drop it on
//      the way in and out), or in FreeAllPages (likewise).
//      The same change set is used and the same pages spilled, at the same
//      moments, as with the walk and the sum every time.
//   2. PutPage renews the use stamp of the page it releases in the list that
//      its ParentList names. That list holds it by the invariants above, so
//      the hash probe with which UpdateLRU proves the page is there (20167
//      otherwise) is skipped there (UpdateLRUOfMember); the use order and a
//      walk under way change exactly as with UpdateLRU.
//
// Threads: nothing here locks. All callers hold the lock of the database that
// owns the page manager (DatabaseLock), so one thread at a time works in it;
// the operations and lists below say so with VEX_REQUIRES and VEX_GUARDED_BY,
// which the clang build checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/VEXLock.h"
#include "foundation/VEXTypes.h"
#include "rtl/Exception.h"

namespace rtl {
class TStream;
}
namespace os {
class File;
}

namespace vex {

class TVEXPageManager;
class TVEXSortedPageList;
// Defined by the tests alone: the way to break what the page manager keeps
// (a use count, the spare buffers), to prove that CheckInvariants finds it.
struct TVEXPageManagerTestDoor;

// The id of a record or item: the page it lies on and its number in the page.
#pragma pack(push, 1)
struct TVEXPageItemID {
  int32_t PageNo;
  uint16_t PageItemNo;
};
static_assert(sizeof(TVEXPageItemID) == 6);

// The 40-byte header at the start of every page of a database file. Packed, so
// it may be laid over any byte of a page buffer.
struct TVEXDiskPageHeader {
  char Signature[4];
  // Change stamp: advanced by every write; kRemovedPageState marks a freed page.
  int32_t State;
  uint16_t PageType;
  int32_t NextPageNo;
  uint32_t CRC32;
  uint8_t CRCType;
  uint8_t HashType;
  uint8_t Cipherype;
  uint8_t MACType;
  int32_t ObjectID;
  TVEXPageItemID RecordID;
  uint8_t Reserved[8];
};
static_assert(sizeof(TVEXDiskPageHeader) == 40);
#pragma pack(pop)

// The State word of a page that was freed, and the answer of a State read that
// failed.
inline constexpr int32_t kRemovedPageState = 0x7FFFFFFF;
// A requested page type that accepts a page of any type.
inline constexpr uint16_t kAnyPageType = 255;

// The table state under which a cached page was last validated for a session,
// and the table it belongs to: a state means nothing for another table (a page
// may be freed and taken by another table, and a table dropped and made again
// starts its count anew under a new id).
struct TVEXPageTableStateInfo {
  int32_t TableState = 0;
  bool IsTableStateValueAssigned = false;
  int32_t TableID = -1;
};

// One page in memory: its number, its image (header, then data) and the
// bookkeeping the page manager needs. The geometry is the owning page
// manager's.
class TVEXPage {
 public:
  // Page number -1, no buffer, owning (a future) buffer, clean, unheld.
  explicit TVEXPage(TVEXPageManager* PageManager);
  // Frees the buffer when the page owns it.
  ~TVEXPage();
  TVEXPage(const TVEXPage&) = delete;
  TVEXPage& operator=(const TVEXPage&) = delete;

  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t Value) { FPageNo = Value; }
  uint8_t* PageBuffer() const { return FPageBuffer; }
  void SetPageBuffer(uint8_t* Value) { FPageBuffer = Value; }
  bool OwnBuffer() const { return FOwnBuffer; }
  void SetOwnBuffer(bool Value) { FOwnBuffer = Value; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  // How many holds the page has (set by its page manager alone).
  int32_t UseCount() const { return FUseCount; }
  TVEXPageManager* PageManager() const { return LPageManager; }
  TVEXSortedPageList* ParentList() const { return FParentList; }
  void SetParentList(TVEXSortedPageList* Value) { FParentList = Value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t Value) { FSessionID = Value; }
  // Set by an engine's read; cleared when the last holder releases the page.
  bool Reloaded() const { return FReloaded; }
  void SetReloaded(bool Value) { FReloaded = Value; }
  bool EncryptionEnabled() const { return FEncryptionEnabled; }
  void SetEncryptionEnabled(bool Value) { FEncryptionEnabled = Value; }

  int32_t PageSize() const;
  int32_t PageHeaderSize() const;
  int32_t PageDataSize() const { return PageSize() - PageHeaderSize(); }
  // The start of the buffer seen as a page header; meaningful only for the
  // pages of an engine whose pages have one.
  TVEXDiskPageHeader* PageHeader() const {
    return reinterpret_cast<TVEXDiskPageHeader*>(FPageBuffer);
  }
  uint8_t* PageData() const { return FPageBuffer + PageHeaderSize(); }

  // Writes the default header ("VEXP", State 0, type 0, no next page, CRC and
  // algorithm bytes 0, ObjectID -1, RecordID (-1, 0)) over the start of the
  // buffer. The reserved bytes are left as they are. Needs a buffer.
  void InitHeader();
  // Zero-fills PageSize bytes of the buffer; nothing without a buffer.
  void ClearPageBuffer();
  // Takes a zero-filled buffer of PageSize bytes (with the default header when
  // the pages have one), which the page owns. An earlier owned buffer is freed;
  // a borrowed one is only let go.
  void AllocPageBuffer();
  // Takes a buffer of PageSize bytes that the caller reads over at once, not
  // filled first; otherwise as AllocPageBuffer. A read that did not deliver
  // the whole page calls FinishPartialRead.
  void AllocPageBufferToReadOver();
  // Makes a buffer of AllocPageBufferToReadOver, of which a read delivered
  // only the first Delivered bytes, what AllocPageBuffer's buffer would be
  // after the same read: zeros and the default header beyond them.
  void FinishPartialRead(size_t Delivered);
  // Returns an owned buffer to the memory manager; a borrowed buffer is only
  // let go. Either way the page has no buffer afterwards.
  void FreeAndNilPageBuffer();
  // Makes the buffer NewSize bytes long, keeping its first PageSize bytes.
  // A borrowed buffer is left untouched: the page takes an own copy. Raises
  // 20038 without a buffer and 20039 when NewSize is below the page size.
  void EnlargePageBuffer(int32_t NewSize);

  // Revalidates a cached page against the store when other connections share
  // it: a page whose State word in the store differs from the cached one is
  // read again. Answers false only when that read failed, so the page's image
  // cannot be trusted.
  bool Synchronize();

  // The table state stored for a session (ids from -2 up); false, with
  // TableState untouched, when none was stored.
  bool GetTableState(int32_t SessionID, int32_t& TableState) const;
  void SetTableState(int32_t SessionID, int32_t TableState);
  // The same with the table the state was validated for (-1 when set
  // without one).
  bool GetTableState(int32_t SessionID, int32_t& TableID, int32_t& TableState) const;
  void SetTableState(int32_t SessionID, int32_t TableID, int32_t TableState);

  // The page manager's cache epoch at which the image was last found current
  // (-1 for never); meaningful only to an engine that keeps epochs.
  int64_t VerifiedEpoch() const { return FVerifiedEpoch; }
  void SetVerifiedEpoch(int64_t Value) { FVerifiedEpoch = Value; }

  // Whether the image lies in the change set's scratch file instead of the
  // buffer (see the top of this file), and where: the offset is kept once
  // given, so a page spilled again overwrites its own slot. -1 for none.
  bool Spilled() const { return FSpilled; }
  void SetSpilled(bool Value) { FSpilled = Value; }
  int64_t SpillOffset() const { return FSpillOffset; }
  void SetSpillOffset(int64_t Value) { FSpillOffset = Value; }
  // The CRC-32 of the bytes written there, checked when they are read back.
  uint32_t SpillCRC() const { return FSpillCRC; }
  void SetSpillCRC(uint32_t Value) { FSpillCRC = Value; }

 private:
  // Only the page manager's TakeHold and DropHold change a use count, so that
  // its held-page count stays true (TVEXPageManager::FHeldPageCount).
  friend class TVEXPageManager;
  friend struct TVEXPageManagerTestDoor;
  void SetUseCount(int32_t Value) { FUseCount = Value; }

  TVEXPageManager* LPageManager;
  int32_t FPageNo = -1;
  uint8_t* FPageBuffer = nullptr;
  bool FOwnBuffer = true;
  bool FIsDirty = false;
  int32_t FUseCount = 0;
  TVEXSortedPageList* FParentList = nullptr;
  int32_t FSessionID = 0;
  bool FReloaded = false;
  bool FEncryptionEnabled = true;
  int64_t FVerifiedEpoch = -1;
  bool FSpilled = false;
  int64_t FSpillOffset = -1;
  // The page's place in the use order of the list that holds it (see
  // TVEXSortedPageList): its neighbours and its use stamp. Only that list
  // reads them, and only while it holds the page.
  friend class TVEXSortedPageList;
  TVEXPage* FUsePrev = nullptr;
  TVEXPage* FUseNext = nullptr;
  int64_t FUseStamp = 0;
  uint32_t FSpillCRC = 0;
  // Element i belongs to session i - 2.
  std::vector<TVEXPageTableStateInfo> FTableStates;
};

// A thin view of one page, the base of the engines' typed page classes.
class TVEXPageController {
 public:
  explicit TVEXPageController(TVEXPage* aPage = nullptr) : LPage(aPage) {}
  virtual ~TVEXPageController() = default;
  TVEXPageController(const TVEXPageController&) = delete;
  TVEXPageController& operator=(const TVEXPageController&) = delete;

  TVEXPage* Page() const { return LPage; }
  void SetPage(TVEXPage* Value) { LPage = Value; }

  int32_t PageNo() const { return LPage->PageNo(); }
  void SetPageNo(int32_t Value) { LPage->SetPageNo(Value); }
  int32_t PageSize() const { return LPage->PageSize(); }
  uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
  void SetPageBuffer(uint8_t* Value) { LPage->SetPageBuffer(Value); }
  bool OwnBuffer() const { return LPage->OwnBuffer(); }
  void SetOwnBuffer(bool Value) { LPage->SetOwnBuffer(Value); }
  bool IsDirty() const { return LPage->IsDirty(); }
  void SetIsDirty(bool Value) { LPage->SetIsDirty(Value); }
  int32_t UseCount() const { return LPage->UseCount(); }
  TVEXPageManager* PageManager() const { return LPage->PageManager(); }
  uint8_t* PageData() const { return LPage->PageData(); }
  // The page manager's data size; it does not follow an enlarged buffer.
  int32_t PageDataSize() const { return LPage->PageDataSize(); }
  void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

 protected:
  TVEXPage* LPage;
};

// One entry of a sorted page list: the page and its number. A nil Page marks
// a free slot of the table.
struct TVEXPageElement {
  TVEXPage* Page = nullptr;
  int32_t PageNo = 0;
};

// Pages by page number, each with a use stamp for least-recently-used walks.
// Every stamp is a fresh value of the list's counter, so a larger stamp means
// a more recent use. The list does not own its pages and holds one entry per
// page number (callers insert only numbers that are absent). A failure leaves
// the list unchanged.
//
// Design note: the entries were once two arrays sorted by page number, found
// by binary search; every insertion and removal shifted the arrays' tails,
// which at a few thousand cached pages cost a move of tens of kilobytes per
// page read (a scan larger than the cache inserts at the high end and evicts
// at the low end, so every eviction moved the whole array). The entries now
// lie in an open-addressed hash table keyed by page number (linear probing,
// removal by shifting the following entries of the cluster back, so no
// tombstones): finding, inserting and removing an entry touch a few slots.
// What the list answers is the same: Find gives the page of a number, Page(i)
// gives the entries in ascending page number (a sorted copy made on the first
// call after the entries changed, for the walks that need that order, such as
// a commit's writes), and the use order below is untouched, so an eviction
// walk visits the same pages in the same order and evicts the same pages.
// Walks that need no order (ForEachPage) go by the use order instead.
//
// Beside the entries the list keeps them in a use order, ascending by stamp:
// Insert appends (its stamp is the largest), UpdateLRU moves the entry to the
// end (likewise), Delete unlinks it; each is O(1). The order is a chain
// through the pages themselves (their FUsePrev, FUseNext and FUseStamp; a
// page is in one list at a time), not a list of nodes of its own: a node per
// entry was an allocation per page a change set took and a free per page its
// commit wrote, and a miss more per release. Clear lets the chain go without
// touching a page (they may be freed already). The LRU walk then follows
// that order instead of scanning every entry for the smallest stamp above the
// last one found: it visits the same pages in the same order. The walk keeps
// its place as the entry last returned; when that entry is deleted or used
// again, the place steps back to the entry before it, whose successor is then
// exactly the smallest stamp above the last one found, so deleting entries
// during a walk still does not disturb it.
class TVEXSortedPageList {
 public:
  // Room for about Size entries before the table first grows.
  explicit TVEXSortedPageList(int32_t Size = 0);
  TVEXSortedPageList(const TVEXSortedPageList&) = delete;
  TVEXSortedPageList& operator=(const TVEXSortedPageList&) = delete;

  int32_t Count() const { return ItemCount; }
  // Slots of the hash table (a power of two above twice Count, or 0).
  int32_t AllocatedCount() const { return static_cast<int32_t>(Slots.size()); }
  // The page of entry Index (0 .. Count - 1), in ascending page number. The
  // first call after an insertion or removal sorts the entries once.
  TVEXPage* Page(int32_t Index) const;

  // The page of that number, or nil.
  TVEXPage* Find(int32_t PageNo) const;
  // Adds the page with a fresh use stamp.
  void Insert(TVEXPage* Page);
  // Removes the entry of that number; the page object is not freed. Raises
  // 20165 on an empty list and 20166 when the number is absent.
  void Delete(int32_t PageNo);
  // Empties the list. A large table is given back unless at least an eighth
  // of it was in use: a change set emptied by its commit then starts the next
  // one of its size without growing its table again.
  void Clear();
  // A list that keeps its table gives back no slots as entries leave, only
  // at Clear: the shared cache, out of which a change set takes the pages it
  // changes and into which its commit puts them back, would otherwise shrink
  // and grow its table again on every such commit.
  void SetKeepsTable(bool Value) { FKeepsTable = Value; }
  // Calls Visit(page) for every entry, least recently used first. Visit must
  // not change the list; it may free the page it is given.
  template <typename F>
  void ForEachPage(F&& Visit) const {
    for (TVEXPage* page = FUseHead; page != nullptr;) {
      TVEXPage* next = page->FUseNext;
      Visit(page);
      page = next;
    }
  }

  // Walks the pages from the least to the most recently used: FirstByLRU, then
  // NextByLRU until nil. The walk goes by stamp, so deleting entries during it
  // does not disturb it.
  TVEXPage* FirstByLRU();
  TVEXPage* NextByLRU();
  // Gives the page a fresh stamp; 20167 when its number is not in the list.
  void UpdateLRU(TVEXPage* Page);
  // UpdateLRU for a page whose ParentList is this list, which the page
  // manager's invariants keep in the list: the probe that proves it is
  // skipped (design note 2 of VEXPage.h).
  void UpdateLRUOfMember(TVEXPage* Page) {
    StepWalkBackFrom(Page);
    if (Page != FUseTail) {
      Unlink(Page);
      Append(Page);
    } else {
      Page->FUseStamp = ++LRUCount;
    }
  }
  // Whether the use order holds exactly the entries, each by its own stamp,
  // in ascending stamps, and every entry is found by its number (for the
  // page manager's integrity walk).
  bool IsUseOrderConsistent() const;

 private:
  // The slot of PageNo, or -1.
  int32_t SlotOf(int32_t PageNo) const;
  // The slot where PageNo's probe starts.
  size_t HomeSlot(int32_t PageNo) const;
  // Moves every entry into a table of Size slots (a power of two).
  void Rehash(size_t Size);
  // Frees slot Index, moving later entries of its cluster back.
  void EraseSlot(size_t Index);
  // The page after Position in the use order (the first after nil), which
  // becomes the walk's place; nil at the end.
  TVEXPage* WalkFrom(TVEXPage* Position);
  // Keeps the walk's place valid before Page leaves its place in the order.
  void StepWalkBackFrom(TVEXPage* Page) {
    if (Page == WalkPosition) WalkPosition = Page->FUsePrev;
  }
  // Takes Page out of the use order / appends it with a fresh stamp.
  void Unlink(TVEXPage* Page);
  void Append(TVEXPage* Page);

  std::vector<TVEXPageElement> Slots;
  // log2 of Slots.size() (0 while empty).
  int32_t SlotBits = 0;
  int32_t ItemCount = 0;
  int64_t LRUCount = 0;
  int64_t LRULastFound = 0;
  // The slot where Find last found a page: a scan asks for the same page
  // once per record on it (to get it, then to release it). Only a hint: it
  // is used when the entry there is the one asked for.
  mutable size_t FLastFound = 0;
  // The entries by ascending page number, valid while FSortedValid.
  mutable std::vector<TVEXPage*> FSorted;
  mutable bool FSortedValid = false;
  bool FKeepsTable = false;
  // The use order's ends: least and most recently used.
  TVEXPage* FUseHead = nullptr;
  TVEXPage* FUseTail = nullptr;
  // The entry the walk returned last; nil before the first.
  TVEXPage* WalkPosition = nullptr;
};

// One session's change set.
struct TVEXSessionPageInfo {
  explicit TVEXSessionPageInfo(int32_t aSessionID);
  ~TVEXSessionPageInfo();
  TVEXSessionPageInfo(const TVEXSessionPageInfo&) = delete;
  TVEXSessionPageInfo& operator=(const TVEXSessionPageInfo&) = delete;

  // Pages of the dirty list whose image is in memory.
  int32_t ResidentCount() const { return DirtyPages->Count() - SpilledCount; }

  int32_t SessionID;
  // Pages changed or created by the session and not yet committed.
  std::unique_ptr<TVEXSortedPageList> DirtyPages;
  // Numbers of the pages the session created, in order of creation.
  TVEXIntegerArray AddedPageNumbers;
  // Numbers of the pages the session freed, in order of removal.
  TVEXIntegerArray RemovedPageNumbers;
  // The images of the spilled pages of DirtyPages (see the top of this
  // file): nil until the first spill, closed when the change set ends.
  std::unique_ptr<os::File> Scratch;
  // Bytes of the scratch file handed out as slots, one page size each.
  int64_t ScratchEnd = 0;
  // Pages of DirtyPages that are spilled.
  int32_t SpilledCount = 0;
};

// Raised by TVEXPageManager::CheckInvariants; the message lists what it found.
class EPageManagerIntegrityError : public rtl::Exception {
  using rtl::Exception::Exception;
};

// The abstract page store of one open database (see the top of this file).
// The engines derive from it, set the geometry when they create or open their
// store, and implement the four page I/O operations.
class TVEXPageManager {
 public:
  // The cache capacity starts here: one page per 65536 bytes of free memory,
  // at most kDefaultMaxCacheCapacity pages; SetCacheCapacity changes it. DatabaseLock is the lock
  // of the owning database, which must outlive the page manager; without one (a store used on its
  // own) the page manager has a lock of its own.
  explicit TVEXPageManager(TVEXLock* DatabaseLock = nullptr);
  // Frees every page object it owns, uncommitted ones included; never raises.
  // Use Close first to be told about uncommitted changes.
  virtual ~TVEXPageManager();
  TVEXPageManager(const TVEXPageManager&) = delete;
  TVEXPageManager& operator=(const TVEXPageManager&) = delete;

  // REQUIRES: the database lock, for every operation on the lists below.
  TVEXLock& DatabaseLock() const VEX_RETURN_CAPABILITY(DatabaseLockName) { return FDatabaseLock; }

  // Raises 20097 while a session has uncommitted pages, changing nothing;
  // otherwise forgets every change set and frees every cached page.
  void Close() VEX_REQUIRES(DatabaseLock());

  int32_t PageSize() const { return FPageSize; }
  int32_t PageHeaderSize() const { return FPageHeaderSize; }
  int32_t PageDataSize() const { return FPageDataSize; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  // Most pages the shared cache keeps from now on (at least 0). A smaller
  // capacity takes effect as pages are released: only unheld pages are
  // evicted, least recently used first.
  void SetCacheCapacity(int32_t Value) VEX_REQUIRES(DatabaseLock());
  // The cap of the capacity taken from the free memory: 128 MB of 4 KiB
  // pages, which holds a table of a million rows of a few columns and its
  // indexes. The sorted list's cost per page does not grow with its size;
  // what does is each commit's check over the cached pages (a pass of the
  // list), paid only where that many pages were read.
  static constexpr int32_t kDefaultMaxCacheCapacity = 32768;
  // The most pages of change sets kept in memory where change sets spill
  // (see the top of this file; several sessions' change sets share it,
  // SessionPageBound): three quarters of the cache capacity, and at
  // least kMinChangeSetPageBound, so that the few pages one B-tree change
  // works on at once (a path from the root, a split's siblings) are not
  // written out and read back at every step when the cache is tiny. Where
  // change sets spill, the capacity is what clean and changed pages share
  // (CleanPageRoom), so a transaction's changed pages take memory from the
  // clean ones instead of adding to it (design note at CleanPageRoom).
  int32_t ChangeSetPageBound() const;
  static constexpr int32_t kMinChangeSetPageBound = 16;
  // The most page buffers kept for reuse (KeepSpareBuffer): a run of new
  // pages takes them without fresh memory.
  static constexpr int32_t kMaxSpareBuffers = 4096;
  // Pages of the session's change set whose image is in its scratch file (0
  // without a change set), for the integrity checks of callers and tests.
  int32_t SpilledPageCount(int32_t SessionID) const VEX_REQUIRES(DatabaseLock());
  // Whether any session holds changes not yet committed or dropped.
  bool HasPendingChanges() const VEX_REQUIRES(DatabaseLock());
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool Value) { FMultiUser = Value; }
  // Set while a damaged database is repaired; also switches off the page-type
  // check of GetPage.
  bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
  void SetIgnoreCRCErrors(bool Value) { FIgnoreCRCErrors = Value; }

  // Pages in the store, for the engines that count them.
  virtual int32_t PageCount() { return FPageCount; }
  // Whether a cached page is still valid for the session; the base cannot
  // tell, so a page asked for with SynchronizeAllowed is revalidated.
  virtual bool IsPageTableStateCurrent(int32_t SessionID, TVEXPage* Page);
  // Records the session's current table state in a page; nothing in the base.
  virtual void UpdatePageTableState(int32_t SessionID, TVEXPage* Page);
  // A page the session's change set has just added (AddPage); nothing in the
  // base.
  virtual void NoteAddedPage(int32_t SessionID, TVEXPage* Page);
  // The stream form of the whole store, for the engines that have one.
  virtual void LoadFromStream(rtl::TStream& Stream);
  virtual void SaveToStream(rtl::TStream& Stream);

  // Page I/O. InternalAddPage gives the page a free page number and a buffer;
  // InternalRemovePage frees a page number in the store; InternalReadPage
  // reads the image of aPage's number into its buffer (allocating it when
  // absent) and answers false when it cannot; InternalWritePage writes the
  // image.
  virtual void InternalAddPage(TVEXPage* aPage) = 0;
  virtual void InternalRemovePage(int32_t PageNo) = 0;
  virtual bool InternalReadPage(TVEXPage* aPage) = 0;
  virtual void InternalWritePage(TVEXPage* aPage) = 0;
  // Writes the images of Count pages of consecutive numbers (2 ..
  // PagesPerWrite()), in ascending order, as InternalWritePage writes each,
  // for a store that writes such a run at once. A failure may leave any of
  // them written or not; the commit then keeps the whole run in the change
  // set. The base writes them one by one.
  virtual void InternalWritePages(TVEXPage* const* Pages, size_t Count);
  // The most pages of consecutive numbers the commit hands to one
  // InternalWritePages; 1 (the base) writes every page with InternalWritePage.
  virtual size_t PagesPerWrite() const { return 1; }

  // Whether cached pages must be checked against the State words of the store:
  // only a store that other connections write to answers true.
  virtual bool IsPageStateCheckNeeded() const { return false; }
  // A page's State word as the store holds it now; kRemovedPageState when it
  // cannot be read.
  virtual int32_t InternalReadPageState(int32_t PageNo);

  // Frees a page at the session's next commit.
  virtual void RemovePage(int32_t SessionID, int32_t PageNo) VEX_REQUIRES(DatabaseLock());
  // The page for reading or changing, held by the caller until PutPage: the
  // session's own uncommitted page, else the committed image (from the cache,
  // revalidated first when SynchronizeAllowed and the page is not current for
  // the session, else read from the store). PageType is the expected type
  // (kAnyPageType: any). Raises 20186 for session -1, 20299 when the page
  // cannot be read, 20153 for a page of another type, 20090 when another
  // session holds the page. A page that failed to read is not cached. A
  // spilled page of the session is read back from the scratch file (20299
  // when it cannot be read whole); a change set over its bound spills first
  // (10125 when the scratch file cannot be written: nothing changes then).
  virtual TVEXPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                            bool SynchronizeAllowed) VEX_REQUIRES(DatabaseLock());
  // Commits the session's change set. Every check is made before anything is
  // changed: 20152 while the session still holds a page outside its change set
  // (a cached page, or one a commit displaced from the cache), 20085 for a page of
  // its change set that is not dirty, 20086 for one that is still held. Then
  // the freed page numbers go back to the store, and each changed page is
  // written once, in ascending page number (a spilled one read back first;
  // resident ones of consecutive numbers in runs where the store writes
  // runs), and cached while the cache has room (a spilled one is freed).
  // Pages not yet written when a write fails stay in the change set, a run
  // whose write failed whole. Nothing happens without a change set. The
  // scratch file is closed at the end.
  virtual void ApplyChanges(int32_t SessionID) VEX_REQUIRES(DatabaseLock());

  // A new page of that type, already dirty, held by the caller and in the
  // session's change set. Raises 20064 when the store gives no usable number;
  // spills first as GetPage does.
  TVEXPage* AddPage(int32_t SessionID, uint16_t PageType) VEX_REQUIRES(DatabaseLock());
  // Releases one hold. When the last holder releases a changed page of the
  // cache, the page moves into the holder's change set; an unchanged one
  // becomes the most recently used, and the cache is then trimmed to its
  // capacity (unheld pages only, least recently used first).
  void PutPage(TVEXPage* aPage) VEX_REQUIRES(DatabaseLock());
  // Rolls the session's change set back: its pages are dropped, the page
  // numbers it created go back to the store, and its freed numbers are
  // forgotten; spilled pages are dropped unread and the scratch file closed.
  // Checked first: 20087 for a page that is not dirty, 20088 for one that is
  // still held. Nothing happens for a session without a change set.
  void CancelChanges(int32_t SessionID) VEX_REQUIRES(DatabaseLock());

  // The integrity walk over the invariants at the top of this file: every
  // page object in exactly one place (the list its ParentList names, or the
  // displaced set), every list strictly ascending by page number, one change
  // set per session holding only that session's pages, no unheld changed page
  // in the cache, no displaced page that nobody holds, spilled pages only in
  // change sets, unheld, without a buffer, counted and each in a slot of its
  // own within the scratch file; no fewer pages held than the held-page count
  // says (a count of 0 lets a commit skip its pass over the cache); at most
  // kMaxSpareBuffers spare buffers, none kept twice or still a page's. Changes
  // nothing; raises EPageManagerIntegrityError naming every broken rule it
  // found.
  void CheckInvariants() const VEX_REQUIRES(DatabaseLock());

 protected:
  // True with the index into FSessions when the session has a change set.
  bool FindSessionIndex(int32_t SessionID, int32_t& Index) const VEX_REQUIRES(DatabaseLock());
  // The change set of the session, created on first use.
  TVEXSessionPageInfo& SessionInfo(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // The checks ApplyChanges makes before it touches the store (20152, 20085,
  // 20086), for an engine that marks its store before committing.
  void CheckChangesCanBeApplied(int32_t SessionID) const VEX_REQUIRES(DatabaseLock());
  // Frees every page object, committed or not.
  void FreeAllPages() noexcept VEX_REQUIRES(DatabaseLock());
  // Whether spilled images are coded (an engine that encrypts its store), and
  // the coding of Size bytes in place, on the way to (Encode) or from the
  // scratch file; false when it cannot be done. The base codes nothing.
  virtual bool CodesSpilledPages() const { return false; }
  virtual bool CodeSpilledImage(uint8_t* Image, int32_t Size, bool Encode);
  // A rollback has ended a change set: a store that takes page numbers ahead
  // of AddPage gives back those it has not handed out. The base takes none.
  virtual void ReturnReservedPages() VEX_REQUIRES(DatabaseLock()) {}
  // For InternalAddPage: how many pages the change set of the page being
  // added had added before it (a store that takes numbers ahead takes more
  // for a change set that has been growing).
  int32_t PagesAddedBeforeThis() const VEX_REQUIRES(DatabaseLock()) {
    return FPagesAddedBeforeThis;
  }

  int32_t FCacheCapacity;
  std::unique_ptr<TVEXSortedPageList> FSharedPages VEX_GUARDED_BY(DatabaseLock());
  std::vector<std::unique_ptr<TVEXSessionPageInfo>> FSessions VEX_GUARDED_BY(DatabaseLock());
  // Pages displaced from the cache while a caller held them (a commit or a new
  // page took their number); each is freed when its last holder releases it.
  std::vector<TVEXPage*> FDisplacedPages VEX_GUARDED_BY(DatabaseLock());
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FMultiUser = false;
  bool FIgnoreCRCErrors = false;
  // Set by an engine whose change sets spill to a scratch file (see the top
  // of this file); the memory and temporary engines keep theirs in memory.
  bool FSpillChangeSets = false;

 private:
  friend struct TVEXPageManagerTestDoor;
  // Declared first: FDatabaseLock may name it.
  TVEXLock FOwnLock;
  TVEXLock& FDatabaseLock;
  int32_t FPagesAddedBeforeThis VEX_GUARDED_BY(DatabaseLock()) = 0;

  int32_t AddSession(int32_t SessionID) VEX_REQUIRES(DatabaseLock());
  // The change set SessionInfo found or made last; nil until then and after
  // FreeAllPages (design note 1). FSessions only grows until it is cleared,
  // so the object stays valid.
  TVEXSessionPageInfo* FLastSession VEX_GUARDED_BY(DatabaseLock()) = nullptr;
  // The pages in memory of every change set but FLastSession's, for SpillDue;
  // -1 when not yet summed (design note 1).
  mutable int64_t FOthersResident VEX_GUARDED_BY(DatabaseLock()) = -1;
  // Whether GetPage or AddPage spills Info's change set first: it keeps more
  // than SessionPageBound pages in memory where change sets spill.
  bool SpillDue(const TVEXSessionPageInfo& Info) const VEX_REQUIRES(DatabaseLock());
  static bool FindPageInList(const TVEXSortedPageList* List, int32_t PageNo, TVEXPage*& Page);
  // Takes the page of that number out of the list: freed when unheld, else
  // displaced until its holder releases it.
  void RemovePageFromList(TVEXSortedPageList* List, int32_t PageNo) VEX_REQUIRES(DatabaseLock());
  void DisplacePage(TVEXPage* Page) VEX_REQUIRES(DatabaseLock());
  void ForgetDisplacedPage(TVEXPage* Page) VEX_REQUIRES(DatabaseLock());
  // Reads a page that is not cached and caches it once it has been read and
  // its type tested.
  TVEXPage* ReadPageIntoCache(int32_t SessionID, int32_t PageNo, uint16_t PageType)
      VEX_REQUIRES(DatabaseLock());
  // A changed page released by its last holder joins its session's change
  // set; when that already holds the number, the released copy is dropped.
  void MoveToDirtyList(TVEXPage* Page) VEX_REQUIRES(DatabaseLock());
  void EvictPages() VEX_REQUIRES(DatabaseLock());
  // EvictPages when the cache holds more than CleanPageRoom.
  void TrimCache() VEX_REQUIRES(DatabaseLock());
  // The most clean pages the shared cache keeps now: the capacity, less the
  // pages of change sets in memory where change sets spill, but never below
  // a quarter of the capacity.
  int32_t CleanPageRoom() const VEX_REQUIRES(DatabaseLock());
  // The most pages of Info's change set kept in memory now: what the change
  // sets of the other sessions leave of ChangeSetPageBound in memory, but at
  // least kMinChangeSetPageBound.
  int32_t SessionPageBound(const TVEXSessionPageInfo& Info) const VEX_REQUIRES(DatabaseLock());
  // Spills the least recently released unheld pages of a change set over its
  // bound until it is SpillRunPages() - 1 below it (at the bound for a bound
  // under 128 pages). The walk resumes where the last one
  // stopped: every page before that place is spilled or was held then, and a
  // held page gets a fresh use stamp when it is released, which puts it
  // after the place again; so each page is passed once per release, however
  // large the change set grows.
  void SpillChangeSet(TVEXSessionPageInfo& Info) VEX_REQUIRES(DatabaseLock());
  // How far below the bound a spill goes, plus one: the pages of a run
  // written at once (design note at SpillChangeSet in VEXPage.cpp).
  int32_t SpillRunPages() const;
  static constexpr int32_t kMaxSpillRunPages = 64;
  void OpenScratch(TVEXSessionPageInfo& Info) VEX_REQUIRES(DatabaseLock());
  // Writes one page's image to its slot (a new one at the end for a first
  // spill) and frees its buffer; on failure the page is as it was.
  void SpillPage(TVEXSessionPageInfo& Info, TVEXPage* Page) VEX_REQUIRES(DatabaseLock());
  // Writes the images of the pages of FSpillRun, none spilled before, to new
  // slots side by side in one write and frees their buffers; on failure
  // every page is as it was.
  void SpillNewRun(TVEXSessionPageInfo& Info) VEX_REQUIRES(DatabaseLock());
  // Reads a spilled page's image back into a new buffer; on failure the page
  // stays spilled.
  void LoadSpilledPage(TVEXSessionPageInfo& Info, TVEXPage* Page) VEX_REQUIRES(DatabaseLock());
  // The same for Count spilled pages whose slots lie side by side, in one
  // read; on failure the page that failed and those after it stay spilled.
  void LoadSpilledRun(TVEXSessionPageInfo& Info, TVEXPage* const* Pages, size_t Count)
      VEX_REQUIRES(DatabaseLock());
  // A spare buffer, or a new one, for a spilled page's image.
  uint8_t* SpilledImageBuffer() VEX_REQUIRES(DatabaseLock());
  // Makes Buffer, holding the page's image as read from the scratch file,
  // the page's buffer once its CRC matches and it is decoded. 20299 when it
  // does not, or for a nullptr Buffer (the read failed); the caller then
  // still owns Buffer.
  void AdoptSpilledImage(TVEXSessionPageInfo& Info, TVEXPage* Page, uint8_t* Buffer)
      VEX_REQUIRES(DatabaseLock());
  // Closes the scratch file of a change set whose pages are all gone.
  static void EndSpills(TVEXSessionPageInfo& Info) noexcept;

  // The coded copy of a page on its way to the scratch file (of a run of
  // pages, side by side).
  std::vector<uint8_t> FSpillImage VEX_GUARDED_BY(DatabaseLock());
  // The pages of the run a spill writes at once, and the blocks written for
  // them (their buffers, or their coded copies in FSpillImage).
  std::vector<TVEXPage*> FSpillRun VEX_GUARDED_BY(DatabaseLock());
  std::vector<const uint8_t*> FSpillBlocks VEX_GUARDED_BY(DatabaseLock());
  // A spare buffer for a page read from the file or the scratch file, whose
  // read overwrites it; nullptr when there is none.
  uint8_t* TakeSpareBuffer() VEX_REQUIRES(DatabaseLock());
  // Moves the page's owned buffer to the spares when they have room and
  // answers whether it did; the page is then without a buffer.
  bool KeepSpareBuffer(TVEXPage* Page) noexcept VEX_REQUIRES(DatabaseLock());
  // Owned buffers of pages let go (evicted, spilled, or written by a commit
  // and not cached), handed to the next pages read into memory: a scan
  // larger than the cache evicts one page for every page it reads, and a
  // change that reads pages the cache no longer holds (a DELETE after a
  // large fill) took each one's buffer fresh from the heap, whose
  // allocation, zero fill and first touch were most of each read. At most
  // ChangeSetPageBound() of them are kept: no more than the change set that
  // let them go held itself.
  std::vector<uint8_t*> FSpareBuffers VEX_GUARDED_BY(DatabaseLock());
  // Pages whose use count went from 0 to 1 and not back (TakeHold and
  // DropHold are the only places a use count changes). A page freed while
  // held leaves the count above the truth, never below it, so a count of 0
  // proves that no page is held: a commit's check for its session's held
  // pages then skips its pass over the whole cache, which grows with the
  // cache and ran once per commit.
  int64_t FHeldPageCount VEX_GUARDED_BY(DatabaseLock()) = 0;
  void TakeHold(TVEXPage* Page) VEX_REQUIRES(DatabaseLock()) {
    if (Page->UseCount() == 0) ++FHeldPageCount;
    Page->SetUseCount(Page->UseCount() + 1);
  }
  // True when the page is held no more.
  bool DropHold(TVEXPage* Page) VEX_REQUIRES(DatabaseLock()) {
    if (Page->UseCount() > 0) {
      Page->SetUseCount(Page->UseCount() - 1);
      if (Page->UseCount() == 0 && FHeldPageCount > 0) --FHeldPageCount;
    }
    return Page->UseCount() == 0;
  }
};

// Inline: every key and entry access of a B-tree page goes through
// PageData(), so a call per access shows in the index's lookups.
inline int32_t TVEXPage::PageSize() const { return LPageManager->PageSize(); }
inline int32_t TVEXPage::PageHeaderSize() const { return LPageManager->PageHeaderSize(); }

}  // namespace vex
