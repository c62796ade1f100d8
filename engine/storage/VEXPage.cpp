// Pages, the sorted page list and the page manager's cache and change sets.
// See VEXPage.h for the invariants kept here.
#include "storage/VEXPage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXMemory.h"
#include "foundation/VEXStream.h"
#include "os/Clock.h"
#include "os/File.h"
#include "os/OsError.h"
#include "os/TempFile.h"

namespace vex {

namespace {

constexpr char kPageSignature[4] = {'V', 'E', 'X', 'P'};
constexpr int64_t kBytesPerCachedPage = 65536;
// New pages start from a random State, so that a page number that is freed and
// reused is not mistaken for the page another connection cached before.
constexpr uint32_t kInitialStateRange = 0x3FFFFFFF;
constexpr int32_t kListAllocBy = 1000;
constexpr int32_t kListMaxAllocBy = 10000;

// Drops the first `count` numbers of the array: those already handed to the
// store, which a retry must not hand over a second time.
void DropLeadingNumbers(TVEXIntegerArray& numbers, int32_t count) {
  for (int32_t i = 0; i < count; ++i) numbers.Delete(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEXPage

TVEXPage::TVEXPage(TVEXPageManager* PageManager) : LPageManager(PageManager) {}

TVEXPage::~TVEXPage() {
  if (!FOwnBuffer || FPageBuffer == nullptr) return;
  try {
    MemoryManager->FreeAndNillMem(FPageBuffer);
  } catch (...) {
    // A damaged guard mark cannot be reported from a destructor.
  }
}

void TVEXPage::InitHeader() {
  TVEXDiskPageHeader* header = PageHeader();
  std::memcpy(header->Signature, kPageSignature, sizeof(kPageSignature));
  header->State = 0;
  header->PageType = 0;
  header->NextPageNo = -1;
  header->CRC32 = 0;
  header->CRCType = 0;
  header->HashType = 0;
  header->Cipherype = 0;
  header->MACType = 0;
  header->ObjectID = -1;
  header->RecordID.PageNo = -1;
  header->RecordID.PageItemNo = 0;
}

void TVEXPage::ClearPageBuffer() {
  if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(PageSize()));
}

void TVEXPage::AllocPageBuffer() {
  auto* buffer = static_cast<uint8_t*>(MemoryManager->AllocPageMem(PageSize()));
  // The page allocated the new buffer, so it frees it; keeping an earlier
  // owned buffer would lose it.
  FreeAndNilPageBuffer();
  FPageBuffer = buffer;
  FOwnBuffer = true;
  if (PageHeaderSize() > 0) InitHeader();
}

void TVEXPage::AllocPageBufferToReadOver() {
  auto* buffer = static_cast<uint8_t*>(MemoryManager->GetPageMem(PageSize()));
  FreeAndNilPageBuffer();
  FPageBuffer = buffer;
  FOwnBuffer = true;
}

void TVEXPage::FinishPartialRead(size_t Delivered) {
  if (FPageBuffer == nullptr) return;
  const size_t size = static_cast<size_t>(PageSize());
  Delivered = std::min(Delivered, size);
  // AllocPageBuffer's image first (zeros, the default header), then the
  // bytes the read delivered over it, as they would have landed.
  const std::vector<uint8_t> delivered(FPageBuffer, FPageBuffer + Delivered);
  std::memset(FPageBuffer, 0, size);
  if (PageHeaderSize() > 0) InitHeader();
  if (Delivered > 0) std::memcpy(FPageBuffer, delivered.data(), Delivered);
}

void TVEXPage::FreeAndNilPageBuffer() {
  if (FPageBuffer == nullptr) return;
  // A borrowed buffer (an engine's own page block) belongs to someone else.
  if (FOwnBuffer) {
    MemoryManager->FreeAndNillMem(FPageBuffer);
  } else {
    FPageBuffer = nullptr;
  }
}

void TVEXPage::EnlargePageBuffer(int32_t NewSize) {
  if (FPageBuffer == nullptr) throw EVEXException(20038, "Invalid page buffer. Buffer is Nil");
  if (NewSize < PageSize()) throw EVEXException(20039, "Invalid page modification");
  if (FOwnBuffer) {
    MemoryManager->ReallocMem(FPageBuffer, NewSize, false);
    return;
  }
  auto* buffer = static_cast<uint8_t*>(MemoryManager->AllocMem(NewSize));
  std::memcpy(buffer, FPageBuffer, static_cast<size_t>(PageSize()));
  FPageBuffer = buffer;
  FOwnBuffer = true;
}

bool TVEXPage::Synchronize() {
  if (!LPageManager->IsPageStateCheckNeeded() || FPageBuffer == nullptr || PageHeaderSize() == 0) {
    return true;
  }
  const int32_t state = LPageManager->InternalReadPageState(FPageNo);
  // The mark of a freed page reads the page again: another connection freed
  // it, and a reader that checks the header (a record read by its id, the
  // step of a cursor off its row) must find it freed, not the rows the
  // cached image still holds; the file's image is the old one with the mark
  // in its header. A State that could not be read answers the mark too:
  // the read then gives the file's image, or fails and is reported, rather
  // than a live page's image marked freed.
  if (state == PageHeader()->State) return true;
  return LPageManager->InternalReadPage(this);
}

bool TVEXPage::GetTableState(int32_t SessionID, int32_t& TableState) const {
  int32_t tableID = -1;
  return GetTableState(SessionID, tableID, TableState);
}

void TVEXPage::SetTableState(int32_t SessionID, int32_t TableState) {
  SetTableState(SessionID, -1, TableState);
}

bool TVEXPage::GetTableState(int32_t SessionID, int32_t& TableID, int32_t& TableState) const {
  const int64_t index = int64_t{SessionID} + 2;
  if (index < 0 || index >= static_cast<int64_t>(FTableStates.size())) return false;
  const TVEXPageTableStateInfo& info = FTableStates[static_cast<size_t>(index)];
  TableID = info.TableID;
  TableState = info.TableState;
  return info.IsTableStateValueAssigned;
}

void TVEXPage::SetTableState(int32_t SessionID, int32_t TableID, int32_t TableState) {
  const int64_t index = int64_t{SessionID} + 2;
  // No session has an id below -2; such an id has no place to keep a state.
  if (index < 0) return;
  if (index >= static_cast<int64_t>(FTableStates.size())) {
    FTableStates.resize(static_cast<size_t>(index) + 1);
  }
  FTableStates[static_cast<size_t>(index)] = {TableState, true, TableID};
}

// ---------------------------------------------------------------------------
// TVEXSortedPageList

namespace {
// Tables start at this many slots and never shrink below it.
constexpr size_t kMinPageSlots = 16;
// The slots for Count entries at a load of at most one half.
size_t SlotsFor(int64_t Count) {
  size_t size = kMinPageSlots;
  while (static_cast<int64_t>(size) < Count * 2) size *= 2;
  return size;
}
}  // namespace

TVEXSortedPageList::TVEXSortedPageList(int32_t Size) {
  if (Size > 0) Rehash(SlotsFor(Size));
}

size_t TVEXSortedPageList::HomeSlot(int32_t PageNo) const {
  // Multiplicative hashing: neighbouring numbers land far apart, so a run of
  // consecutive pages does not make one long cluster.
  const uint32_t mixed = static_cast<uint32_t>(PageNo) * 2654435769u;
  return static_cast<size_t>(mixed >> (32 - SlotBits));
}

int32_t TVEXSortedPageList::SlotOf(int32_t PageNo) const {
  if (ItemCount == 0) return -1;
  if (FLastFound < Slots.size() && Slots[FLastFound].Page != nullptr &&
      Slots[FLastFound].PageNo == PageNo)
    return static_cast<int32_t>(FLastFound);
  const size_t mask = Slots.size() - 1;
  for (size_t i = HomeSlot(PageNo);; i = (i + 1) & mask) {
    const TVEXPageElement& slot = Slots[i];
    if (slot.Page == nullptr) return -1;
    if (slot.PageNo == PageNo) {
      FLastFound = i;
      return static_cast<int32_t>(i);
    }
  }
}

void TVEXSortedPageList::Rehash(size_t Size) {
  std::vector<TVEXPageElement> old(Size);
  old.swap(Slots);
  SlotBits = 0;
  while ((size_t{1} << SlotBits) < Size) ++SlotBits;
  const size_t mask = Size - 1;
  for (const TVEXPageElement& element : old) {
    if (element.Page == nullptr) continue;
    size_t i = HomeSlot(element.PageNo);
    while (Slots[i].Page != nullptr) i = (i + 1) & mask;
    Slots[i] = element;
  }
}

TVEXPage* TVEXSortedPageList::Page(int32_t Index) const {
  if (!FSortedValid) {
    std::vector<std::pair<int32_t, TVEXPage*>> entries;
    entries.reserve(static_cast<size_t>(ItemCount));
    for (const TVEXPageElement& element : Slots)
      if (element.Page != nullptr) entries.emplace_back(element.PageNo, element.Page);
    std::sort(entries.begin(), entries.end());
    FSorted.resize(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) FSorted[i] = entries[i].second;
    FSortedValid = true;
  }
  return FSorted[static_cast<size_t>(Index)];
}

TVEXPage* TVEXSortedPageList::Find(int32_t PageNo) const {
  const int32_t slot = SlotOf(PageNo);
  return slot < 0 ? nullptr : Slots[static_cast<size_t>(slot)].Page;
}

void TVEXSortedPageList::Insert(TVEXPage* Page) {
  // Grown first: a failure then leaves the entries as they were.
  if (static_cast<int64_t>(ItemCount + 1) * 2 > static_cast<int64_t>(Slots.size()))
    Rehash(SlotsFor(ItemCount + 1));
  const int32_t pageNo = Page->PageNo();
  const size_t mask = Slots.size() - 1;
  size_t i = HomeSlot(pageNo);
  while (Slots[i].Page != nullptr) i = (i + 1) & mask;
  Slots[i] = {Page, pageNo};
  Append(Page);
  ++ItemCount;
  FSortedValid = false;
}

void TVEXSortedPageList::EraseSlot(size_t Index) {
  const size_t mask = Slots.size() - 1;
  size_t hole = Index;
  Slots[hole] = {};
  // Every later entry of the cluster whose probe starts at or before the
  // hole (cyclically) moves into it, so no probe meets a gap before its
  // entry.
  for (size_t i = (hole + 1) & mask; Slots[i].Page != nullptr; i = (i + 1) & mask) {
    const size_t home = HomeSlot(Slots[i].PageNo);
    const bool reachable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (reachable) {
      Slots[hole] = Slots[i];
      Slots[i] = {};
      hole = i;
    }
  }
}

void TVEXSortedPageList::Delete(int32_t PageNo) {
  if (ItemCount == 0) throw EVEXException(20165, "TSortedPageList.Delete - no elements in array!");
  const int32_t slot = SlotOf(PageNo);
  if (slot < 0) {
    throw EVEXException(20166,
                        "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                        PageNo, ItemCount);
  }
  TVEXPage* page = Slots[static_cast<size_t>(slot)].Page;
  StepWalkBackFrom(page);
  Unlink(page);
  EraseSlot(static_cast<size_t>(slot));
  --ItemCount;
  FSortedValid = false;
  // A table left mostly empty by a large change set's commit is given back;
  // the quarter's margin keeps a list near the bound from growing and
  // shrinking in turn.
  if (!FKeepsTable && Slots.size() > kMinPageSlots &&
      static_cast<int64_t>(ItemCount) * 8 < static_cast<int64_t>(Slots.size())) {
    try {
      Rehash(SlotsFor(ItemCount));
    } catch (const std::bad_alloc&) {
      // The larger table serves as well.
    }
  }
}

void TVEXSortedPageList::Clear() {
  const bool wellUsed = static_cast<int64_t>(ItemCount) * 8 >= static_cast<int64_t>(Slots.size());
  ItemCount = 0;
  FUseHead = nullptr;
  FUseTail = nullptr;
  WalkPosition = nullptr;
  FSortedValid = false;
  std::vector<TVEXPage*>().swap(FSorted);
  if (Slots.size() > 4 * kMinPageSlots && !wellUsed) {
    std::vector<TVEXPageElement>().swap(Slots);
    SlotBits = 0;
  } else {
    std::fill(Slots.begin(), Slots.end(), TVEXPageElement{});
  }
}

TVEXPage* TVEXSortedPageList::WalkFrom(TVEXPage* Position) {
  // Nil stands before the first entry as well as after the last.
  TVEXPage* next = Position == nullptr ? FUseHead : Position->FUseNext;
  if (next == nullptr) return nullptr;
  WalkPosition = next;
  LRULastFound = next->FUseStamp;
  return next;
}

TVEXPage* TVEXSortedPageList::FirstByLRU() { return WalkFrom(nullptr); }

TVEXPage* TVEXSortedPageList::NextByLRU() { return WalkFrom(WalkPosition); }

void TVEXSortedPageList::Unlink(TVEXPage* Page) {
  (Page->FUsePrev != nullptr ? Page->FUsePrev->FUseNext : FUseHead) = Page->FUseNext;
  (Page->FUseNext != nullptr ? Page->FUseNext->FUsePrev : FUseTail) = Page->FUsePrev;
  Page->FUsePrev = nullptr;
  Page->FUseNext = nullptr;
}

void TVEXSortedPageList::Append(TVEXPage* Page) {
  Page->FUsePrev = FUseTail;
  Page->FUseNext = nullptr;
  (FUseTail != nullptr ? FUseTail->FUseNext : FUseHead) = Page;
  FUseTail = Page;
  Page->FUseStamp = ++LRUCount;
}

void TVEXSortedPageList::UpdateLRU(TVEXPage* Page) {
  const int32_t slot = SlotOf(Page->PageNo());
  if (slot < 0 || Slots[static_cast<size_t>(slot)].Page != Page)
    throw EVEXException(20167, "Page not found");
  // This runs on every release of a page: it moves to the end, nothing is
  // allocated.
  UpdateLRUOfMember(Page);
}

bool TVEXSortedPageList::IsUseOrderConsistent() const {
  int64_t previous = std::numeric_limits<int64_t>::min();
  int32_t chained = 0;
  const TVEXPage* before = nullptr;
  for (const TVEXPage* page = FUseHead; page != nullptr; page = page->FUseNext) {
    // A chain longer than the entries loops or holds a stranger.
    if (++chained > ItemCount || page->FUsePrev != before || page->FUseStamp <= previous ||
        page->FUseStamp > LRUCount || Find(page->PageNo()) != page)
      return false;
    previous = page->FUseStamp;
    before = page;
  }
  if (before != FUseTail || chained != ItemCount) return false;
  int32_t entries = 0;
  for (const TVEXPageElement& element : Slots) {
    if (element.Page == nullptr) continue;
    ++entries;
    if (element.Page->PageNo() != element.PageNo ||
        SlotOf(element.PageNo) != &element - Slots.data())
      return false;
  }
  return entries == ItemCount;
}

// ---------------------------------------------------------------------------
// TVEXPageManager

TVEXSessionPageInfo::TVEXSessionPageInfo(int32_t aSessionID)
    : SessionID(aSessionID),
      DirtyPages(std::make_unique<TVEXSortedPageList>(0)),
      AddedPageNumbers(0, kListAllocBy, kListMaxAllocBy),
      RemovedPageNumbers(0, kListAllocBy, kListMaxAllocBy) {}

TVEXSessionPageInfo::~TVEXSessionPageInfo() = default;

TVEXPageManager::TVEXPageManager(TVEXLock* DatabaseLock)
    : FSharedPages(std::make_unique<TVEXSortedPageList>(0)),
      FDatabaseLock(DatabaseLock != nullptr ? *DatabaseLock : FOwnLock) {
  FSharedPages->SetKeepsTable(true);
  const int64_t pages = MemoryManager->GetFreeMemorySize() / kBytesPerCachedPage;
  FCacheCapacity = static_cast<int32_t>(std::clamp<int64_t>(pages, 0, kDefaultMaxCacheCapacity));
}

// Nobody else can hold the page manager while it is destroyed.
TVEXPageManager::~TVEXPageManager() { FreeAllPages(); }

void TVEXPageManager::SetCacheCapacity(int32_t Value) { FCacheCapacity = std::max(Value, 0); }

int32_t TVEXPageManager::ChangeSetPageBound() const {
  return std::max(FCacheCapacity - FCacheCapacity / 4, kMinChangeSetPageBound);
}

// Design note: one budget for clean and changed pages. A change set's pages
// were held to 16 MB whatever the cache, on the ground that each is written
// once at the commit anyway. That held for pages a transaction changes once; an
// UPDATE or DELETE whose rows lie all over a table (a key range of a table
// filled in another order) changes every record page several times, and each
// page past the bound was written to the scratch file, read back for the next
// row, written again and read back for the commit, and, freed after it, read
// from the file again by the next statement: at 1,000,000 rows such a statement
// took 8 to 10 times SQLite's time. Now a change set may keep three quarters of
// the capacity, and the clean cache gives up as many pages as change sets hold
// in memory, so the two together stay within the capacity the user set (the
// spare buffers, at most kMaxSpareBuffers, aside); with several change sets at
// once, each keeps what the others leave of the three quarters
// (SessionPageBound). The quarter kept for clean pages holds the inner pages of
// the B-trees a large transaction walks. What is read, written and committed,
// and in which order, does not change: only how many pages wait in memory.
int32_t TVEXPageManager::SessionPageBound(const TVEXSessionPageInfo& Info) const {
  const int32_t bound = ChangeSetPageBound();
  if (FSessions.size() == 1) return bound;
  int64_t others = 0;
  for (const auto& info : FSessions)
    if (info.get() != &Info) others += info->ResidentCount();
  return static_cast<int32_t>(std::max<int64_t>(bound - others, kMinChangeSetPageBound));
}

int32_t TVEXPageManager::CleanPageRoom() const {
  if (!FSpillChangeSets) return FCacheCapacity;
  int64_t changed = 0;
  for (const auto& info : FSessions) changed += info->ResidentCount();
  return static_cast<int32_t>(std::max<int64_t>(FCacheCapacity - changed, FCacheCapacity / 4));
}

int32_t TVEXPageManager::SpilledPageCount(int32_t SessionID) const {
  int32_t index;
  return FindSessionIndex(SessionID, index) ? FSessions[static_cast<size_t>(index)]->SpilledCount
                                            : 0;
}

bool TVEXPageManager::HasPendingChanges() const {
  for (const auto& info : FSessions)
    if (info->DirtyPages->Count() > 0 || info->AddedPageNumbers.ItemCount > 0 ||
        info->RemovedPageNumbers.ItemCount > 0)
      return true;
  return false;
}

bool TVEXPageManager::CodeSpilledImage(uint8_t* /*Image*/, int32_t /*Size*/, bool /*Encode*/) {
  return true;
}

void TVEXPageManager::Close() {
  for (const auto& info : FSessions) {
    if (info->DirtyPages->Count() > 0) {
      throw EVEXException(20097, "Cannot free non-commited pages");
    }
  }
  FreeAllPages();
}

void TVEXPageManager::FreeAllPages() noexcept {
  for (const auto& info : FSessions) {
    info->DirtyPages->ForEachPage([](TVEXPage* page) { delete page; });
    info->DirtyPages->Clear();
  }
  FSessions.clear();
  FLastSession = nullptr;
  FOthersResident = -1;
  FSharedPages->ForEachPage([](TVEXPage* page) { delete page; });
  FSharedPages->Clear();
  for (TVEXPage* page : FDisplacedPages) delete page;
  FDisplacedPages.clear();
  FHeldPageCount = 0;
  for (uint8_t*& buffer : FSpareBuffers) MemoryManager->FreeAndNillMem(buffer);
  FSpareBuffers.clear();
}

uint8_t* TVEXPageManager::TakeSpareBuffer() {
  while (!FSpareBuffers.empty()) {
    uint8_t* buffer = FSpareBuffers.back();
    FSpareBuffers.pop_back();
    // A buffer of a smaller page size than the file's now is never read into.
    if (MemoryManager->GetMemoryBufferSize(buffer) >= FPageSize) return buffer;
    MemoryManager->FreeAndNillMem(buffer);
  }
  return nullptr;
}

bool TVEXPageManager::KeepSpareBuffer(TVEXPage* Page) noexcept {
  if (!Page->OwnBuffer() || Page->PageBuffer() == nullptr ||
      std::cmp_greater_equal(FSpareBuffers.size(),
                             std::min(ChangeSetPageBound(), kMaxSpareBuffers)))
    return false;
  try {
    FSpareBuffers.push_back(Page->PageBuffer());
  } catch (const std::bad_alloc&) {
    return false;
  }
  Page->SetPageBuffer(nullptr);
  return true;
}

bool TVEXPageManager::IsPageTableStateCurrent(int32_t /*SessionID*/, TVEXPage* /*Page*/) {
  return false;
}

void TVEXPageManager::UpdatePageTableState(int32_t /*SessionID*/, TVEXPage* /*Page*/) {}

void TVEXPageManager::NoteAddedPage(int32_t /*SessionID*/, TVEXPage* /*Page*/) {}

void TVEXPageManager::LoadFromStream(rtl::TStream& /*Stream*/) {}

void TVEXPageManager::SaveToStream(rtl::TStream& /*Stream*/) {}

int32_t TVEXPageManager::InternalReadPageState(int32_t /*PageNo*/) { return kRemovedPageState; }

bool TVEXPageManager::FindSessionIndex(int32_t SessionID, int32_t& Index) const {
  for (size_t i = 0; i < FSessions.size(); ++i) {
    if (FSessions[i]->SessionID == SessionID) {
      Index = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

int32_t TVEXPageManager::AddSession(int32_t SessionID) {
  FSessions.push_back(std::make_unique<TVEXSessionPageInfo>(SessionID));
  return static_cast<int32_t>(FSessions.size()) - 1;
}

TVEXSessionPageInfo& TVEXPageManager::SessionInfo(int32_t SessionID) {
  // Design note 1 of VEXPage.h: the change set found last is asked for again.
  if (FLastSession != nullptr && FLastSession->SessionID == SessionID) return *FLastSession;
  int32_t index;
  if (!FindSessionIndex(SessionID, index)) index = AddSession(SessionID);
  FLastSession = FSessions[static_cast<size_t>(index)].get();
  // The sum was of the change sets beside the one remembered before.
  FOthersResident = -1;
  return *FLastSession;
}

bool TVEXPageManager::SpillDue(const TVEXSessionPageInfo& Info) const {
  if (!FSpillChangeSets) return false;
  const int32_t resident = Info.ResidentCount();
  // Design note 1 of VEXPage.h: SessionPageBound lies between these two.
  if (resident <= kMinChangeSetPageBound) return false;
  const int32_t bound = ChangeSetPageBound();
  if (resident > bound) return true;
  if (&Info != FLastSession || FSessions.size() == 1) return resident > SessionPageBound(Info);
  if (FOthersResident < 0) {
    int64_t others = 0;
    for (const auto& info : FSessions)
      if (info.get() != &Info) others += info->ResidentCount();
    FOthersResident = others;
  }
  return resident > std::max<int64_t>(bound - FOthersResident, kMinChangeSetPageBound);
}

bool TVEXPageManager::FindPageInList(const TVEXSortedPageList* List, int32_t PageNo,
                                     TVEXPage*& Page) {
  if (List == nullptr) return false;
  Page = List->Find(PageNo);
  return Page != nullptr;
}

void TVEXPageManager::RemovePageFromList(TVEXSortedPageList* List, int32_t PageNo) {
  TVEXPage* page;
  if (!FindPageInList(List, PageNo, page)) return;
  List->Delete(PageNo);
  if (page->UseCount() > 0) {
    DisplacePage(page);
  } else {
    delete page;
  }
}

void TVEXPageManager::DisplacePage(TVEXPage* Page) {
  Page->SetParentList(nullptr);
  FDisplacedPages.push_back(Page);
}

void TVEXPageManager::ForgetDisplacedPage(TVEXPage* Page) {
  const auto it = std::find(FDisplacedPages.begin(), FDisplacedPages.end(), Page);
  if (it != FDisplacedPages.end()) FDisplacedPages.erase(it);
}

void TVEXPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  SessionInfo(SessionID).RemovedPageNumbers.Append(PageNo);
}

TVEXPage* TVEXPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                   bool SynchronizeAllowed) {
  if (SessionID == -1) throw EVEXException(20186, sInvalidSessionID);
  TVEXSessionPageInfo& info = SessionInfo(SessionID);
  if (SpillDue(info)) SpillChangeSet(info);
  const auto checkNotHeldByOther = [SessionID](const TVEXPage* page) {
    if (page->UseCount() > 0 && page->SessionID() != SessionID) {
      throw EVEXException(20090, "Page is used by other session");
    }
  };

  TVEXPage* page = info.DirtyPages->Find(PageNo);
  if (page == nullptr) {
    page = FSharedPages->Find(PageNo);
    if (page != nullptr) {
      // Tested before any revalidation: a page another session is working on
      // must not be read again under it.
      checkNotHeldByOther(page);
      // Nor is a page its own session holds: the holder may be changing it.
      if (SynchronizeAllowed && page->UseCount() == 0 &&
          !IsPageTableStateCurrent(SessionID, page)) {
        // An image that failed to read again is not left in the cache.
        // The guard runs while GetPage still holds the database lock.
        ScopeFailure drop([this, PageNo]() VEX_REQUIRES(DatabaseLockName) {
          RemovePageFromList(FSharedPages.get(), PageNo);
        });
        if (!page->Synchronize()) {
          throw EVEXException(20299, sErrorReadingPage, PageNo, PageType);
        }
        UpdatePageTableState(SessionID, page);
      }
    } else {
      page = ReadPageIntoCache(SessionID, PageNo, PageType);
    }
    page->SetParentList(FSharedPages.get());
  } else if (page->Spilled()) {
    LoadSpilledPage(info, page);
  }
  checkNotHeldByOther(page);
  page->SetSessionID(SessionID);
  TakeHold(page);
  return page;
}

TVEXPage* TVEXPageManager::ReadPageIntoCache(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
  auto owned = std::make_unique<TVEXPage>(this);
  TVEXPage* page = owned.get();
  page->SetPageNo(PageNo);
  page->SetSessionID(SessionID);
  if (uint8_t* const spare = TakeSpareBuffer(); spare != nullptr) {
    page->SetPageBuffer(spare);
    page->SetOwnBuffer(true);
  }
  if (!InternalReadPage(page) || page->PageBuffer() == nullptr) {
    throw EVEXException(20299, sErrorReadingPage, PageNo, PageType);
  }
  if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && PageType != kAnyPageType) {
    const uint16_t found = page->PageHeader()->PageType;
    if (found != PageType) {
      throw EVEXException(20153,
                          "Invalid page type. Possible data corruption. Expecting type %d, but "
                          "found %d",
                          PageType, found);
    }
    // A reader that names the type it expects reaches the page through a
    // live owner: a page marked freed in its header is not the page it
    // meant (a freed page copied over a live one reads whole, CRC and all,
    // in an encrypted file too).
    if (page->PageHeader()->State == kRemovedPageState) {
      throw EVEXException(20299, sErrorReadingPage, PageNo, PageType);
    }
  }
  UpdatePageTableState(SessionID, page);
  FSharedPages->Insert(page);
  page->SetParentList(FSharedPages.get());
  return owned.release();
}

TVEXPage* TVEXPageManager::AddPage(int32_t SessionID, uint16_t PageType) {
  TVEXSessionPageInfo& info = SessionInfo(SessionID);
  if (SpillDue(info)) SpillChangeSet(info);
  auto owned = std::make_unique<TVEXPage>(this);
  TVEXPage* page = owned.get();
  FPagesAddedBeforeThis = info.AddedPageNumbers.ItemCount;
  InternalAddPage(page);
  const int32_t pageNo = page->PageNo();
  // A number the session's change set already holds is as unusable as none:
  // a second page of that number would hide the first.
  if (pageNo < 0 || info.DirtyPages->Find(pageNo) != nullptr) {
    throw EVEXException(20064, "Invalid page number");
  }
  if (page->PageBuffer() == nullptr) page->AllocPageBuffer();
  TakeHold(page);
  page->SetIsDirty(true);
  page->SetReloaded(false);
  if (FPageHeaderSize > 0) {
    page->PageHeader()->PageType = PageType;
    page->PageHeader()->State = static_cast<int32_t>(os::CurrentClock().Random(kInitialStateRange));
  }
  page->SetSessionID(SessionID);
  // A copy of a freed page of this number may still be cached.
  RemovePageFromList(FSharedPages.get(), pageNo);
  info.DirtyPages->Insert(page);
  page->SetParentList(info.DirtyPages.get());
  owned.release();
  info.AddedPageNumbers.Append(pageNo);
  NoteAddedPage(SessionID, page);
  return page;
}

void TVEXPageManager::MoveToDirtyList(TVEXPage* Page) {
  TVEXSessionPageInfo& info = SessionInfo(Page->SessionID());
  if (info.DirtyPages->Find(Page->PageNo()) != nullptr) {
    // Only a copy displaced from the cache can meet its number here; the page
    // already in the change set was taken later, from the newer image, and
    // stays.
    delete Page;
    return;
  }
  info.DirtyPages->Insert(Page);
  Page->SetParentList(info.DirtyPages.get());
}

void TVEXPageManager::PutPage(TVEXPage* aPage) {
  const bool released = DropHold(aPage);
  if (released) aPage->SetReloaded(false);

  TVEXSortedPageList* parent = aPage->ParentList();
  if (parent == nullptr) {
    if (!released) return;
    const bool displaced =
        std::find(FDisplacedPages.begin(), FDisplacedPages.end(), aPage) != FDisplacedPages.end();
    if (!displaced) return;
    ForgetDisplacedPage(aPage);
    if (aPage->IsDirty()) {
      MoveToDirtyList(aPage);
    } else {
      delete aPage;
    }
    return;
  }
  if (parent != FSharedPages.get()) {
    // A change set's use order is what its spills walk: the page released
    // last is spilled last.
    if (released && FSpillChangeSets) parent->UpdateLRUOfMember(aPage);
    // A change set that grew takes its room from the clean pages.
    TrimCache();
    return;
  }
  if (released) {
    if (aPage->IsDirty()) {
      FSharedPages->Delete(aPage->PageNo());
      MoveToDirtyList(aPage);
      return;
    }
    FSharedPages->UpdateLRUOfMember(aPage);
  }
  TrimCache();
}

void TVEXPageManager::TrimCache() {
  if (FSharedPages->Count() > FCacheCapacity / 4 && FSharedPages->Count() > CleanPageRoom())
    EvictPages();
}

void TVEXPageManager::EvictPages() {
  const int32_t room = CleanPageRoom();
  TVEXPage* page = FSharedPages->FirstByLRU();
  while (page != nullptr && FSharedPages->Count() > room) {
    if (page->UseCount() == 0) {
      FSharedPages->Delete(page->PageNo());
      KeepSpareBuffer(page);
      delete page;
    }
    page = FSharedPages->NextByLRU();
  }
}

// Design note: spills in runs. A change set growing past its bound spilled
// one page before each page it took, each in a write of its own; a write to
// the scratch file cost the system several times the copy of its page (a
// million-row insert spent a twelfth of its time there). Once over its bound
// a change set now spills down to SpillRunPages() - 1 below it, and the pages
// going to the scratch file for the first time are laid side by side in new
// slots and written in one call: the same pages the walk would have spilled
// one at a time over the next adds, each with its own slot, image and CRC,
// only spilled a little earlier. A page that has a slot already is written
// there alone, as before. What the commit writes, and where, does not depend
// on which pages waited in the scratch file; a run that cannot be written
// raises and leaves every page of it in memory.
int32_t TVEXPageManager::SpillRunPages() const {
  return std::clamp(ChangeSetPageBound() / 64, 1, kMaxSpillRunPages);
}

void TVEXPageManager::SpillChangeSet(TVEXSessionPageInfo& Info) {
  const int32_t low = SessionPageBound(Info) - SpillRunPages() + 1;
  TVEXSortedPageList& dirty = *Info.DirtyPages;
  FSpillRun.clear();
  const auto resident = [&Info, this]() VEX_REQUIRES(DatabaseLockName) {
    return Info.ResidentCount() - static_cast<int32_t>(FSpillRun.size());
  };
  for (TVEXPage* page = dirty.NextByLRU(); page != nullptr; page = dirty.NextByLRU()) {
    // A page with a borrowed buffer belongs to an engine that keeps its own
    // blocks; only an owned image can be let go.
    if (page->UseCount() == 0 && !page->Spilled() && page->OwnBuffer() &&
        page->PageBuffer() != nullptr) {
      if (page->SpillOffset() >= 0) {
        SpillPage(Info, page);
      } else {
        FSpillRun.push_back(page);
      }
      // The walk stops on a page it spills, so every page before its place
      // is spilled or was held (see SpillChangeSet in VEXPage.h).
      if (resident() <= low) break;
    }
  }
  if (FSpillRun.size() == 1) {
    SpillPage(Info, FSpillRun.front());
  } else if (!FSpillRun.empty()) {
    SpillNewRun(Info);
  }
  FSpillRun.clear();
}

void TVEXPageManager::OpenScratch(TVEXSessionPageInfo& Info) {
  if (Info.Scratch != nullptr) return;
  try {
    Info.Scratch = std::make_unique<os::File>(os::CreateTempFile());
  } catch (const os::OsError& e) {
    throw EVEXException(10125, "Error writing to stream: cannot create a scratch file (%s)",
                        std::string(e.what()));
  }
}

void TVEXPageManager::SpillNewRun(TVEXSessionPageInfo& Info) {
  const auto size = static_cast<size_t>(FPageSize);
  OpenScratch(Info);
  FSpillBlocks.clear();
  if (CodesSpilledPages()) {
    FSpillImage.resize(size * FSpillRun.size());
    for (size_t i = 0; i < FSpillRun.size(); ++i) {
      uint8_t* image = FSpillImage.data() + i * size;
      std::memcpy(image, FSpillRun[i]->PageBuffer(), size);
      // Never a plain image of a store that is kept coded.
      if (!CodeSpilledImage(image, FPageSize, true)) {
        throw EVEXException(10469, "Cannot encrypt page. PageNo: %d", FSpillRun[i]->PageNo());
      }
      FSpillBlocks.push_back(image);
    }
  } else {
    // The buffers themselves go to the system, not a copy of them side by
    // side: a buffer the system has not yet read or filled costs it several
    // times the copy the first time it does (a fault of the virtual machine
    // under it), and the buffers a spill frees are the spare buffers later
    // reads fill. Copied, a spill left that cost to whatever read next: a
    // DELETE after a large insert, reading some 3,000 pages into those
    // buffers, took a fifth longer.
    for (const TVEXPage* page : FSpillRun) FSpillBlocks.push_back(page->PageBuffer());
  }
  const int64_t offset = Info.ScratchEnd;
  if (!Info.Scratch->WriteBlocks(reinterpret_cast<const void* const*>(FSpillBlocks.data()),
                                 FSpillBlocks.size(), size, offset)) {
    throw EVEXException(10125, "Error writing to stream: page %d to the scratch file (%s)",
                        FSpillRun.front()->PageNo(), os::ErrorText(os::LastError()));
  }
  Info.ScratchEnd += static_cast<int64_t>(size * FSpillRun.size());
  for (size_t i = 0; i < FSpillRun.size(); ++i) {
    TVEXPage* page = FSpillRun[i];
    page->SetSpillOffset(offset + static_cast<int64_t>(i * size));
    page->SetSpillCRC(UpdateCrc32(0, FSpillBlocks[i], FPageSize));
    if (!KeepSpareBuffer(page)) page->FreeAndNilPageBuffer();
    page->SetSpilled(true);
    ++Info.SpilledCount;
  }
}

void TVEXPageManager::SpillPage(TVEXSessionPageInfo& Info, TVEXPage* Page) {
  const auto size = static_cast<size_t>(FPageSize);
  OpenScratch(Info);
  const uint8_t* image = Page->PageBuffer();
  if (CodesSpilledPages()) {
    FSpillImage.resize(size);
    std::memcpy(FSpillImage.data(), image, size);
    // Never a plain image of a store that is kept coded.
    if (!CodeSpilledImage(FSpillImage.data(), FPageSize, true)) {
      throw EVEXException(10469, "Cannot encrypt page. PageNo: %d", Page->PageNo());
    }
    image = FSpillImage.data();
  }
  const int64_t offset = Page->SpillOffset() >= 0 ? Page->SpillOffset() : Info.ScratchEnd;
  if (!Info.Scratch->Write(image, size, offset)) {
    throw EVEXException(10125, "Error writing to stream: page %d to the scratch file (%s)",
                        Page->PageNo(), os::ErrorText(os::LastError()));
  }
  if (Page->SpillOffset() < 0) {
    Page->SetSpillOffset(offset);
    Info.ScratchEnd += FPageSize;
  }
  Page->SetSpillCRC(UpdateCrc32(0, image, FPageSize));
  // Only an owned buffer comes here (SpillChangeSet).
  if (!KeepSpareBuffer(Page)) Page->FreeAndNilPageBuffer();
  Page->SetSpilled(true);
  ++Info.SpilledCount;
}

uint8_t* TVEXPageManager::SpilledImageBuffer() {
  uint8_t* buffer = TakeSpareBuffer();
  return buffer != nullptr ? buffer : static_cast<uint8_t*>(MemoryManager->AllocPageMem(FPageSize));
}

void TVEXPageManager::AdoptSpilledImage(TVEXSessionPageInfo& Info, TVEXPage* Page,
                                        uint8_t* Buffer) {
  if (Buffer == nullptr || UpdateCrc32(0, Buffer, FPageSize) != Page->SpillCRC() ||
      !CodeSpilledImage(Buffer, FPageSize, false)) {
    throw EVEXException(20299,
                        "Error reading database file page. Page No: %d, from the scratch "
                        "file of its change set",
                        Page->PageNo());
  }
  Page->SetPageBuffer(Buffer);
  Page->SetOwnBuffer(true);
  Page->SetSpilled(false);
  --Info.SpilledCount;
}

void TVEXPageManager::LoadSpilledPage(TVEXSessionPageInfo& Info, TVEXPage* Page) {
  const auto size = static_cast<size_t>(FPageSize);
  uint8_t* buffer = SpilledImageBuffer();
  ScopeFailure release([&buffer] { MemoryManager->FreeAndNillMem(buffer); });
  size_t transferred = 0;
  const bool read = Info.Scratch != nullptr &&
                    Info.Scratch->Read(buffer, size, Page->SpillOffset(), &transferred) &&
                    transferred == size;
  AdoptSpilledImage(Info, Page, read ? buffer : nullptr);
}

void TVEXPageManager::LoadSpilledRun(TVEXSessionPageInfo& Info, TVEXPage* const* Pages,
                                     size_t Count) {
  const auto size = static_cast<size_t>(FPageSize);
  // Sized for the longest run at once, not reallocated run by run as the
  // runs a commit meets grow.
  if (FSpillImage.size() < size * Count)
    FSpillImage.resize(size * std::max(Count, std::max<size_t>(PagesPerWrite(), 1)));
  size_t transferred = 0;
  if (Info.Scratch == nullptr ||
      !Info.Scratch->Read(FSpillImage.data(), size * Count, Pages[0]->SpillOffset(),
                          &transferred) ||
      transferred != size * Count) {
    // Page by page, so the page that cannot be read reports itself.
    for (size_t i = 0; i < Count; ++i) LoadSpilledPage(Info, Pages[i]);
    return;
  }
  for (size_t i = 0; i < Count; ++i) {
    uint8_t* buffer = SpilledImageBuffer();
    ScopeFailure release([&buffer] { MemoryManager->FreeAndNillMem(buffer); });
    std::memcpy(buffer, FSpillImage.data() + i * size, size);
    AdoptSpilledImage(Info, Pages[i], buffer);
  }
}

void TVEXPageManager::EndSpills(TVEXSessionPageInfo& Info) noexcept {
  // Closing the unlinked file gives its space back.
  Info.Scratch.reset();
  Info.ScratchEnd = 0;
  Info.SpilledCount = 0;
}

void TVEXPageManager::CheckChangesCanBeApplied(int32_t SessionID) const {
  const auto checkReleased = [SessionID](const TVEXPage* page) {
    if (page->SessionID() == SessionID && page->UseCount() > 0) {
      throw EVEXException(20152, "Some session pages not released");
    }
  };
  if (FHeldPageCount > 0) {
    FSharedPages->ForEachPage(checkReleased);
    for (const TVEXPage* page : FDisplacedPages) checkReleased(page);
  }

  int32_t index;
  if (!FindSessionIndex(SessionID, index)) return;
  const TVEXSortedPageList& dirty = *FSessions[static_cast<size_t>(index)]->DirtyPages;
  // Every page is checked before the store is touched, so a refused commit
  // leaves the change set whole: its freed numbers still in use and its added
  // numbers still recorded for a rollback.
  for (int32_t i = 0; i < dirty.Count(); ++i) {
    const TVEXPage* page = dirty.Page(i);
    if (!page->IsDirty()) throw EVEXException(20085, "Invalid page");
    if (page->UseCount() > 0) throw EVEXException(20086, "Cannot write used page");
  }
}

void TVEXPageManager::ApplyChanges(int32_t SessionID) {
  // Design note 1 of VEXPage.h: a commit changes a change set that need not
  // be the one remembered; the sum is taken again after it.
  FOthersResident = -1;
  ScopeExit forget([this]() VEX_REQUIRES(DatabaseLockName) { FOthersResident = -1; });
  CheckChangesCanBeApplied(SessionID);
  int32_t index;
  if (!FindSessionIndex(SessionID, index)) return;
  TVEXSessionPageInfo& info = *FSessions[static_cast<size_t>(index)];
  TVEXSortedPageList& dirty = *info.DirtyPages;

  TVEXIntegerArray& removed = info.RemovedPageNumbers;
  int32_t freed = 0;
  {
    ScopeFailure keepRest([&removed, &freed] { DropLeadingNumbers(removed, freed); });
    for (; freed < removed.ItemCount; ++freed) {
      const int32_t pageNo = removed.Items[static_cast<size_t>(freed)];
      InternalRemovePage(pageNo);
      if (const TVEXPage* gone = dirty.Find(pageNo); gone != nullptr && gone->Spilled())
        --info.SpilledCount;
      RemovePageFromList(&dirty, pageNo);
      RemovePageFromList(FSharedPages.get(), pageNo);
    }
  }
  removed.Empty();
  info.AddedPageNumbers.Empty();

  // The pages leave the change set one by one as they are written; those not
  // yet written when a write fails go back to it.
  std::vector<TVEXPage*> pages;
  pages.reserve(static_cast<size_t>(dirty.Count()));
  for (int32_t i = 0; i < dirty.Count(); ++i) pages.push_back(dirty.Page(i));
  dirty.Clear();
  size_t written = 0;
  ScopeFailure restore([&pages, &written, &info] {
    info.SpilledCount = 0;
    for (size_t i = written; i < pages.size(); ++i) {
      info.DirtyPages->Insert(pages[i]);
      if (pages[i]->Spilled()) ++info.SpilledCount;
    }
  });
  while (written < pages.size()) {
    TVEXPage* page = pages[written];
    // A spilled page is one of the change set's least recently used: once
    // written it is freed, not cached, so the commit holds one run of images
    // read back at a time beside the pages that were in memory, and the
    // cache keeps those, the change set's most recently used.
    const bool wasSpilled = page->Spilled();
    // Pages of consecutive numbers, all spilled or all resident, go to a
    // store that writes runs together (the disk engine, in one call); the
    // pages, their images and their order are those of a write per page.
    const size_t most = PagesPerWrite();
    size_t run = 1;
    while (written + run < pages.size() && run < most &&
           pages[written + run]->Spilled() == wasSpilled &&
           pages[written + run]->PageNo() == page->PageNo() + static_cast<int32_t>(run))
      ++run;
    if (wasSpilled) {
      // Each image is read back and checked before the run's write; those in
      // consecutive slots (spilled in one run) come back in one read.
      const auto pageSize = static_cast<int64_t>(FPageSize);
      for (size_t first = written, end = written + run; first < end;) {
        size_t last = first + 1;
        while (last < end &&
               pages[last]->SpillOffset() ==
                   pages[first]->SpillOffset() + static_cast<int64_t>(last - first) * pageSize)
          ++last;
        if (last - first == 1) {
          LoadSpilledPage(info, pages[first]);
        } else {
          LoadSpilledRun(info, &pages[first], last - first);
        }
        first = last;
      }
    }
    if (run == 1) {
      InternalWritePage(page);
    } else {
      InternalWritePages(&pages[written], run);
    }
    for (const size_t end = written + run; written < end; ++written) {
      page = pages[written];
      page->SetIsDirty(false);
      page->SetSpillOffset(-1);
      // The committed page takes the place of any copy of its number that
      // another session read into the cache meanwhile.
      RemovePageFromList(FSharedPages.get(), page->PageNo());
      if (!wasSpilled && FSharedPages->Count() < FCacheCapacity) {
        FSharedPages->Insert(page);
        page->SetParentList(FSharedPages.get());
      } else {
        KeepSpareBuffer(page);
        delete page;
      }
    }
  }
  EndSpills(info);
}

void TVEXPageManager::InternalWritePages(TVEXPage* const* Pages, size_t Count) {
  for (size_t i = 0; i < Count; ++i) InternalWritePage(Pages[i]);
}

void TVEXPageManager::CancelChanges(int32_t SessionID) {
  FOthersResident = -1;
  ScopeExit forget([this]() VEX_REQUIRES(DatabaseLockName) { FOthersResident = -1; });
  int32_t index;
  if (!FindSessionIndex(SessionID, index)) return;
  TVEXSessionPageInfo& info = *FSessions[static_cast<size_t>(index)];
  TVEXSortedPageList& dirty = *info.DirtyPages;
  // Checked first, so a refused rollback frees nothing.
  for (int32_t i = 0; i < dirty.Count(); ++i) {
    const TVEXPage* page = dirty.Page(i);
    if (!page->IsDirty()) throw EVEXException(20087, "Invalid index page");
    if (page->UseCount() > 0) throw EVEXException(20088, "Cannot remove used page");
  }
  for (int32_t i = 0; i < dirty.Count(); ++i) delete dirty.Page(i);
  dirty.Clear();
  EndSpills(info);
  // Freed pages stay as they were.
  info.RemovedPageNumbers.Empty();

  TVEXIntegerArray& added = info.AddedPageNumbers;
  {
    int32_t returned = 0;
    ScopeFailure keepRest([&added, &returned] { DropLeadingNumbers(added, returned); });
    for (; returned < added.ItemCount; ++returned) {
      InternalRemovePage(added.Items[static_cast<size_t>(returned)]);
    }
  }
  added.Empty();
  ReturnReservedPages();
}

// ---------------------------------------------------------------------------
// Integrity walk

namespace {

// The part of CheckInvariants that counts over every page it walked (Seen):
// the held-page count may be above the truth (a page freed while held),
// never below it, so that a count of 0 proves that no page is held; and a
// spare is handed to the next page read and freed with the page manager, so
// one kept twice, or still a page's, would serve two pages or be freed
// twice. Appends what it finds to Found.
void CheckHoldsAndSpares(const std::set<const TVEXPage*>& Seen, int64_t HeldPageCount,
                         const std::vector<uint8_t*>& SpareBuffers, int32_t MaxSpareBuffers,
                         std::string& Found) {
  int64_t held = 0;
  std::map<const uint8_t*, const TVEXPage*> buffers;
  for (const TVEXPage* page : Seen) {
    if (page->UseCount() > 0) ++held;
    if (page->PageBuffer() != nullptr) buffers.emplace(page->PageBuffer(), page);
  }
  if (held > HeldPageCount)
    Found += "held-page count " + std::to_string(HeldPageCount) + " is below the pages held (" +
             std::to_string(held) + "); ";
  if (std::cmp_greater(SpareBuffers.size(), MaxSpareBuffers))
    Found += "spare buffers: more than " + std::to_string(MaxSpareBuffers) + "; ";
  std::set<const uint8_t*> spares;
  for (const uint8_t* buffer : SpareBuffers) {
    if (buffer == nullptr) {
      Found += "spare buffers: a nil buffer; ";
    } else if (!spares.insert(buffer).second) {
      Found += "spare buffers: a buffer kept twice; ";
    } else if (const auto owner = buffers.find(buffer); owner != buffers.end()) {
      Found += "spare buffers: page " + std::to_string(owner->second->PageNo()) +
               " still uses its buffer; ";
    }
  }
}

}  // namespace

void TVEXPageManager::CheckInvariants() const {
  std::string found;
  const auto report = [&found](const std::string& where, const TVEXPage* page, const char* what) {
    found += where + ": page " + std::to_string(page->PageNo()) + " " + what + "; ";
  };
  std::set<const TVEXPage*> seen;
  const auto walk = [&](const TVEXSortedPageList& list, const std::string& where,
                        const int32_t* sessionID) {
    int64_t previous = std::numeric_limits<int64_t>::min();
    for (int32_t i = 0; i < list.Count(); ++i) {
      const TVEXPage* page = list.Page(i);
      if (page->ParentList() != &list) report(where, page, "names another list");
      if (page->PageNo() <= previous) report(where, page, "is out of order or listed twice");
      previous = page->PageNo();
      if (!seen.insert(page).second) report(where, page, "is in two places");
      if (page->PageManager() != this) report(where, page, "belongs to another page manager");
      if (page->UseCount() < 0) report(where, page, "has a negative use count");
      if (sessionID != nullptr && page->SessionID() != *sessionID)
        report(where, page, "belongs to another session");
    }
    if (!list.IsUseOrderConsistent()) found += where + ": use stamps out of step; ";
  };

  walk(*FSharedPages, "cache", nullptr);
  for (int32_t i = 0; i < FSharedPages->Count(); ++i) {
    const TVEXPage* page = FSharedPages->Page(i);
    if (page->UseCount() == 0 && page->IsDirty()) report("cache", page, "is changed but unheld");
    if (page->Spilled()) report("cache", page, "is spilled");
  }
  std::set<int32_t> sessions;
  for (const auto& info : FSessions) {
    const std::string where = "session " + std::to_string(info->SessionID);
    if (!sessions.insert(info->SessionID).second) found += where + ": two change sets; ";
    walk(*info->DirtyPages, where, &info->SessionID);
    int32_t spilled = 0;
    std::set<int64_t> slots;
    for (int32_t i = 0; i < info->DirtyPages->Count(); ++i) {
      const TVEXPage* page = info->DirtyPages->Page(i);
      if (!page->Spilled()) continue;
      ++spilled;
      if (page->UseCount() != 0) report(where, page, "is spilled but held");
      if (page->PageBuffer() != nullptr) report(where, page, "is spilled but has a buffer");
      if (info->Scratch == nullptr || page->SpillOffset() < 0 ||
          page->SpillOffset() + FPageSize > info->ScratchEnd)
        report(where, page, "is spilled outside the scratch file");
      if (!slots.insert(page->SpillOffset()).second) report(where, page, "shares its scratch slot");
    }
    if (spilled != info->SpilledCount) found += where + ": spilled pages miscounted; ";
  }
  for (const TVEXPage* page : FDisplacedPages) {
    if (page->ParentList() != nullptr) report("displaced", page, "is also listed");
    if (page->UseCount() <= 0) report("displaced", page, "is held by nobody");
    if (!seen.insert(page).second) report("displaced", page, "is in two places");
  }
  CheckHoldsAndSpares(seen, FHeldPageCount, FSpareBuffers, kMaxSpareBuffers, found);
  if (!found.empty()) {
    found.resize(found.size() - 2);
    throw EPageManagerIntegrityError("Page manager integrity check failed: " + found);
  }
}

}  // namespace vex
