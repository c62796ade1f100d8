// The free-space maps. See VEXFreeSpaceManager.h for the invariants and
// docs/file-formats.md for the bytes of PFS and EAM pages.
#include "storage/disk/VEXFreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "storage/VEXPage.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

namespace {

constexpr const char* kNotAddressed = "Page: %d cannot be addressed. TotalPageCount=%d";
constexpr int32_t kFirstStep = 6;

}  // namespace

// Map pages read in a pass are known until the outermost pass ends, on every
// way out: the header lock goes with it.
class TVEXDatabaseFreeSpaceManager::TPass {
 public:
  explicit TPass(TVEXDatabaseFreeSpaceManager& Owner) : FOwner(Owner) { ++FOwner.FPassDepth; }
  ~TPass() {
    if (--FOwner.FPassDepth == 0) FOwner.ForgetMapPages();
  }
  TPass(const TPass&) = delete;
  TPass& operator=(const TPass&) = delete;

 private:
  TVEXDatabaseFreeSpaceManager& FOwner;
};

// What every allocation and release does around its work on the maps, in
// this order: the header lock (LockErrorCode when it stays busy), a pass, the
// header's counters read (once per release run for a release). A batch holds
// the maps' changes in their slots until Finish. Finish writes the changed
// map pages (a batch's) and then the counters. On any other way out what was
// done is written all the same, where it can be, before the pass ends and the
// lock goes: the waiting map pages, then the counters (the failure is the one
// reported).
class TVEXDatabaseFreeSpaceManager::TMapChange {
 public:
  TMapChange(TVEXDatabaseFreeSpaceManager& Owner, int32_t LockErrorCode, bool Release, bool Batch)
      VEX_REQUIRES(Owner.DatabaseLock())
      : FOwner(Owner), FLock(*Owner.LPageManager, LockErrorCode), FPass(Owner), FBatch(Batch) {
    if (Release)
      FOwner.ReloadRunCounters();
    else
      FOwner.ReloadHeaderCounters();
    if (Batch) FOwner.FHoldMapWrites = true;
  }
  // The database lock is the caller's, held past this.
  ~TMapChange() VEX_NO_THREAD_SAFETY_ANALYSIS {
    if (FBatch) FOwner.FHoldMapWrites = false;
    if (FFinished) return;
    if (FBatch) FOwner.WriteChangedMapPagesAfterFailure();
    FOwner.StoreHeaderCountersAfterFailure();
  }
  TMapChange(const TMapChange&) = delete;
  TMapChange& operator=(const TMapChange&) = delete;

  void Finish() VEX_REQUIRES(FOwner.DatabaseLock()) {
    if (FBatch) FOwner.WriteChangedMapPages();
    FOwner.StoreHeaderCounters();
    FFinished = true;
  }

 private:
  TVEXDatabaseFreeSpaceManager& FOwner;
  TVEXDiskPageManager::THeaderLockHold FLock;
  TPass FPass;
  bool FBatch;
  bool FFinished = false;
};

TVEXDatabaseFreeSpaceManager::TVEXDatabaseFreeSpaceManager(TVEXDiskPageManager* aPageManager)
    : LPageManager(aPageManager) {
  const TVEXDBHeader* header = aPageManager->DBHeader();
  // The page manager refuses a header with no pages per extent; a zero here
  // would only divide by zero.
  FPageCountInExtent = std::max<int64_t>(header->PageCountInExtent, 1);
  const int64_t dataSize = std::max<int64_t>(aPageManager->PageDataSize(), 1);
  FPFSPage_PagesAddressed = dataSize * 8;
  FEAMPage_ExtentsAddressed = dataSize * 4;
  FEAMPage_PagesAddressed = FEAMPage_ExtentsAddressed * FPageCountInExtent;
  FMapsFit32 = FPFSPage_PagesAddressed <= std::numeric_limits<uint32_t>::max() &&
               FEAMPage_PagesAddressed <= std::numeric_limits<uint32_t>::max();
  if (FMapsFit32) {
    FPFSDivisibility =
        std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(FPFSPage_PagesAddressed) + 1;
    FEAMDivisibility =
        std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(FEAMPage_PagesAddressed) + 1;
  }
  FLastUsedPageNo = header->LastUsedPageNo;
  FTotalPageCount = header->TotalPageCount;
}

TVEXDatabaseFreeSpaceManager::~TVEXDatabaseFreeSpaceManager() = default;

int32_t TVEXDatabaseFreeSpaceManager::AddPagesStep() const {
  if (FTotalPageCount == 0) return kFirstStep;
  return static_cast<int32_t>(std::max<int64_t>(FTotalPageCount / 10, FPageCountInExtent));
}

int64_t TVEXDatabaseFreeSpaceManager::EAMPageNo(int64_t Index) const {
  const int64_t pageNo = Index * FEAMPage_PagesAddressed;
  return pageNo % FPFSPage_PagesAddressed == 0 ? pageNo + 1 : pageNo;
}

bool TVEXDatabaseFreeSpaceManager::IsSystemPage(int64_t PageNo) const {
  if (PageNo < 0) return false;
  // Every page read asks this. Where the numbers fit 32 bits, divisibility
  // by d is a multiplication: n is a multiple of d exactly when n x c, with
  // c = 2^64 / d rounded up, taken modulo 2^64, is below c (for n and d of
  // 32 bits; for d = 1, c wraps to 0 and every n passes).
  if (FMapsFit32 && PageNo <= std::numeric_limits<uint32_t>::max()) {
    const auto page = static_cast<uint64_t>(PageNo);
    const auto divides = [](uint64_t n, uint64_t c) { return n * c <= c - 1; };
    if (divides(page, FPFSDivisibility) || divides(page, FEAMDivisibility)) return true;
    return page >= 1 && divides(page - 1, FPFSDivisibility) && divides(page - 1, FEAMDivisibility);
  }
  if (PageNo % FPFSPage_PagesAddressed == 0 || PageNo % FEAMPage_PagesAddressed == 0) return true;
  return PageNo >= 1 && (PageNo - 1) % FPFSPage_PagesAddressed == 0 &&
         (PageNo - 1) % FEAMPage_PagesAddressed == 0;
}

void TVEXDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (IsSystemPage(PageNo)) {
    throw EVEXException(30434, "Cannot delete PFS or EAM page. PageNo=%d", PageNo);
  }
}

// ---------------------------------------------------------------------------
// Map pages

TVEXPage& TVEXDatabaseFreeSpaceManager::ReadMapPage(int64_t PageNo, uint16_t PageType,
                                                    int32_t NativeErrorCode) {
  TMapPageSlot* slot = nullptr;
  for (TMapPageSlot& candidate : FMapPages) {
    if (FPassDepth > 0 && candidate.Known && candidate.Page->PageNo() == PageNo) {
      candidate.LastUse = ++FMapPageUses;
      CheckPageType(candidate.Page->PageHeader()->PageType, PageType, NativeErrorCode);
      return *candidate.Page;
    }
    if (slot == nullptr || (slot->Known && (!candidate.Known || candidate.LastUse < slot->LastUse)))
      slot = &candidate;
  }
  if (FMapPages.size() < kMapPageSlots && (slot == nullptr || slot->Known)) {
    FMapPages.emplace_back();
    FMapPages.back().Page = std::make_unique<TVEXPage>(LPageManager);
    slot = &FMapPages.back();
  }
  // A batch's changes reach the file before their slot serves another page.
  if (slot->Changed) WriteChangedMapPages();
  TVEXPage& page = *slot->Page;
  slot->Known = false;
  page.SetPageNo(static_cast<int32_t>(PageNo));
  page.SetSessionID(-2);
  if (!LPageManager->InternalReadPage(&page)) {
    throw EVEXException(20299, "Error reading database file page. Page No: %d, type %d",
                        page.PageNo(), PageType);
  }
  CheckPageType(page.PageHeader()->PageType, PageType, NativeErrorCode);
  slot->Known = FPassDepth > 0;
  slot->LastUse = ++FMapPageUses;
  return page;
}

void TVEXDatabaseFreeSpaceManager::ForgetMapPages() {
  for (TMapPageSlot& slot : FMapPages) slot.Known = slot.Changed = false;
}

void TVEXDatabaseFreeSpaceManager::ForgetMapPage(int64_t PageNo) {
  for (TMapPageSlot& slot : FMapPages) {
    if (slot.Page->PageNo() == PageNo) slot.Known = slot.Changed = false;
  }
}

void TVEXDatabaseFreeSpaceManager::WriteChangedMapPages() {
  for (;;) {
    TMapPageSlot* next = nullptr;
    for (TMapPageSlot& slot : FMapPages) {
      if (slot.Changed && (next == nullptr || slot.ChangeOrder < next->ChangeOrder)) next = &slot;
    }
    if (next == nullptr) return;
    LPageManager->InternalWritePage(next->Page.get(), next->FileImage.data());
    next->Changed = false;
  }
}

void TVEXDatabaseFreeSpaceManager::WriteChangedMapPagesAfterFailure() noexcept {
  // As the counters after a failure: what was done is written when it can be.
  try {
    WriteChangedMapPages();
  } catch (const std::exception&) {
  }
}

void TVEXDatabaseFreeSpaceManager::WriteMapPage(TVEXPage& Page) {
  LPageManager->InternalWritePage(&Page);
}

void TVEXDatabaseFreeSpaceManager::ChangeMapByte(TVEXPage& Page, int64_t Offset, uint8_t Value) {
  if (FHoldMapWrites) {
    for (TMapPageSlot& slot : FMapPages) {
      if (slot.Page.get() != &Page || !slot.Known) continue;
      if (!slot.Changed) {
        // The file's bytes, for the journal when the page is written.
        slot.FileImage.assign(Page.PageBuffer(), Page.PageBuffer() + LPageManager->PageSize());
        slot.Changed = true;
        slot.ChangeOrder = ++FMapPageChanges;
      }
      Page.PageData()[Offset] = Value;
      return;
    }
  }
  // The page holds the file's bytes (read in this pass, every change written
  // through): they are the journal's before-image, with no second read.
  const auto size = static_cast<size_t>(LPageManager->PageSize());
  FFileImage.assign(Page.PageBuffer(), Page.PageBuffer() + size);
  Page.PageData()[Offset] = Value;
  LPageManager->InternalWritePage(&Page, FFileImage.data());
}

void TVEXDatabaseFreeSpaceManager::NewMapPage(int64_t PageNo, uint16_t PageType) {
  ForgetMapPage(PageNo);
  TVEXPage page(LPageManager);
  page.SetPageNo(static_cast<int32_t>(PageNo));
  page.SetSessionID(-2);
  page.AllocPageBuffer();
  page.PageHeader()->PageType = PageType;
  // The first PFS bit is the map page itself; the first EAM extent holds the
  // map pages and so has free pages.
  page.PageData()[0] = 1;
  WriteMapPage(page);
}

// ---------------------------------------------------------------------------
// Header counters

void TVEXDatabaseFreeSpaceManager::ReloadHeaderCounters() {
  // Read once a hold of the header lock (design note 4 of VEXDiskPageManager.h).
  LPageManager->ReadDBHeaderInHold();
  const TVEXDBHeader* header = LPageManager->DBHeader();
  // Another connection's header is as untrusted as the one checked at open.
  const int32_t total = header->TotalPageCount;
  const int32_t lastUsed = header->LastUsedPageNo;
  if (total < 0 || lastUsed < -1 || lastUsed >= total) {
    throw EVEXException(20237, "Invalid database format");
  }
  FLastUsedPageNo = FLoadedLastUsedPageNo = header->LastUsedPageNo;
  FTotalPageCount = FLoadedTotalPageCount = header->TotalPageCount;
}

void TVEXDatabaseFreeSpaceManager::StoreHeaderCounters() {
  TVEXDBHeader* header = LPageManager->DBHeader();
  header->LastUsedPageNo = FLastUsedPageNo;
  header->TotalPageCount = FTotalPageCount;
  if (FLastUsedPageNo == FLoadedLastUsedPageNo && FTotalPageCount == FLoadedTotalPageCount) return;
  LPageManager->WriteDBHeader(true);
  FLoadedLastUsedPageNo = FLastUsedPageNo;
  FLoadedTotalPageCount = FTotalPageCount;
}

void TVEXDatabaseFreeSpaceManager::StoreHeaderCountersAfterFailure() noexcept {
  // What was done stays done: the counters that changed are written even when
  // a later step failed. That failure is the one to report.
  try {
    StoreHeaderCounters();
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Allocation

int32_t TVEXDatabaseFreeSpaceManager::GetPage(int32_t /*DesiredStartPageNo*/) {
  std::vector<int32_t> pages;
  GetPages(1, pages);
  return pages.front();
}

// One pass for the whole batch: each allocation in it is what a GetPage of
// its own would do, reading the counters the previous one stored; under the
// one header lock they are the ones kept in memory, and the map pages read
// are still the file's (see the design note at the top).
void TVEXDatabaseFreeSpaceManager::GetPages(int32_t Count, std::vector<int32_t>& Pages) {
  const size_t before = Pages.size();
  ScopeFailure forget([&Pages, before] { Pages.resize(before); });
  // The maps' changes are written once each, before the counters (design
  // note on batches in the header).
  TMapChange change(*this, 20231, false, true);
  for (int32_t i = 0; i < std::max(Count, 1); ++i) {
    int32_t pageNo = FindFreePage();
    if (pageNo < 0) pageNo = GrowFile();
    if (FLastUsedPageNo < pageNo) FLastUsedPageNo = pageNo;
    Pages.push_back(pageNo);
  }
  change.Finish();
}

int32_t TVEXDatabaseFreeSpaceManager::FindFreePage() {
  if (FLastUsedPageNo == -1) return -1;
  const int64_t lastEAM = std::max<int64_t>(FTotalPageCount - 1, 0) / FEAMPage_PagesAddressed;
  // The free pages of a growing file lie in its last region.
  int32_t pageNo = SearchEAMPage(lastEAM);
  for (int64_t k = 0; pageNo < 0 && k < lastEAM; ++k) pageNo = SearchEAMPage(k);
  if (pageNo >= 0) SetPageUsage(pageNo, true);
  return pageNo;
}

// Design note: the map pages are scanned eight bytes at a time. A search
// went byte by byte from the page's start, and the used part of a map lies
// before the first free entry: every page taken walked the whole used part
// of its EAM and PFS pages again (thousands of bytes a page; a growing file
// takes its pages from the end of its maps). A word of eight map bytes in
// which every entry is full is skipped whole; the first word that is not is
// searched byte by byte as before, so the entry found is the same first one.
// Twin test: FreeSpaceMapScan in VEXFreeSpaceManagerTest against a byte
// walk.
namespace {

uint64_t LoadWord(const uint8_t* Data) {
  uint64_t word = 0;
  std::memcpy(&word, Data, sizeof(word));
  return word;
}

}  // namespace

int64_t FirstOpenExtentEntry(const uint8_t* Data, int64_t Size) {
  // An entry (two bits) is open, some page of its extent free or the extent
  // not described yet, when its high bit is clear.
  constexpr uint64_t kHighBits = 0xAAAAAAAAAAAAAAAAull;
  int64_t x = 0;
  while (x + 8 <= Size && (LoadWord(Data + x) & kHighBits) == kHighBits) x += 8;
  for (; x < Size; ++x) {
    for (int pair = 0; pair < 4; ++pair) {
      if (((Data[x] >> (2 * pair)) & 2) == 0) return 4 * x + pair;
    }
  }
  return -1;
}

int64_t FirstClearBit(const uint8_t* Data, int64_t Size) {
  int64_t x = 0;
  while (x + 8 <= Size && LoadWord(Data + x) == ~uint64_t{0}) x += 8;
  for (; x < Size; ++x) {
    if (Data[x] == 0xFF) continue;
    int bit = 0;
    while ((Data[x] >> bit) & 1) ++bit;
    return x * 8 + bit;
  }
  return -1;
}

int32_t TVEXDatabaseFreeSpaceManager::SearchEAMPage(int64_t Index) {
  const int64_t dataSize = LPageManager->PageDataSize();
  int64_t extent = -1;
  {
    const uint8_t* data = ReadMapPage(EAMPageNo(Index), ptEAM, 30423).PageData();
    const int64_t entry = FirstOpenExtentEntry(data, dataSize);
    if (entry >= 0) extent = Index * FEAMPage_ExtentsAddressed + entry;
  }
  if (extent < 0) return -1;

  const int64_t firstPFS = extent * FPageCountInExtent / FPFSPage_PagesAddressed;
  int64_t lastPFS = ((extent + 1) * FPageCountInExtent - 1) / FPFSPage_PagesAddressed;
  if (PFSPageNo(firstPFS) >= FTotalPageCount) return -1;
  while (PFSPageNo(lastPFS) >= FTotalPageCount) --lastPFS;

  int64_t found = -1;
  for (int64_t k = firstPFS; k <= lastPFS; ++k) {
    const uint8_t* data = ReadMapPage(PFSPageNo(k), ptPFS, 30423).PageData();
    const int64_t bit = FirstClearBit(data, dataSize);
    if (bit >= 0) found = k * FPFSPage_PagesAddressed + bit;
  }
  return found >= 0 && found < FTotalPageCount ? static_cast<int32_t>(found) : -1;
}

int32_t TVEXDatabaseFreeSpaceManager::GrowFile() {
  // The pages taken before the growth are in the maps before the file grows.
  WriteChangedMapPages();
  const bool empty = FLastUsedPageNo == -1;
  const int64_t oldLastPFS = empty ? -1 : (int64_t{FTotalPageCount} - 1) / FPFSPage_PagesAddressed;
  const int64_t oldLastEAM = empty ? -1 : (int64_t{FTotalPageCount} - 1) / FEAMPage_PagesAddressed;

  int64_t newPage = int64_t{FLastUsedPageNo} + 1;
  while (IsSystemPage(newPage)) ++newPage;
  int64_t step = AddPagesStep();
  if (newPage >= FTotalPageCount + step) step = newPage - FTotalPageCount + 1;
  // The file never ends on a map page, so the maps it needs are never cut off
  // from the pages they describe.
  while (IsSystemPage(FTotalPageCount + step - 1)) ++step;
  if (step > std::numeric_limits<int32_t>::max())
    throw EVEXException(20237, "Invalid database format");
  LPageManager->ExtendFile(static_cast<int32_t>(step));
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;

  const int64_t newLastPFS = (int64_t{FTotalPageCount} - 1) / FPFSPage_PagesAddressed;
  const int64_t newLastEAM = (int64_t{FTotalPageCount} - 1) / FEAMPage_PagesAddressed;
  for (int64_t k = oldLastPFS + 1; k <= newLastPFS; ++k) NewMapPage(PFSPageNo(k), ptPFS);
  for (int64_t k = oldLastEAM + 1; k <= newLastEAM; ++k) NewMapPage(EAMPageNo(k), ptEAM);
  FLastUsedPageNo = static_cast<int32_t>(newPage);
  for (int64_t k = oldLastEAM + 1; k <= newLastEAM; ++k) {
    SetPFSBit(static_cast<int32_t>(EAMPageNo(k)), true);
  }
  for (int64_t k = oldLastPFS + 1; k <= newLastPFS; ++k) {
    UpdateEAMEntry(static_cast<int32_t>(PFSPageNo(k)));
  }
  SetPageUsage(static_cast<int32_t>(newPage), true);
  return static_cast<int32_t>(newPage);
}

// ---------------------------------------------------------------------------
// Bits and entries

void TVEXDatabaseFreeSpaceManager::SetPageUsage(int32_t PageNo, bool Used) {
  SetPFSBit(PageNo, Used);
  UpdateEAMEntry(PageNo);
}

void TVEXDatabaseFreeSpaceManager::SetPFSBit(int32_t PageNo, bool Used) {
  if (PageNo < 0 || PageNo >= FTotalPageCount) {
    throw EVEXException(30430, kNotAddressed, PageNo, FTotalPageCount);
  }
  TVEXPage& pfs = ReadMapPage(PFSPageNo(PageNo / FPFSPage_PagesAddressed), ptPFS, 30424);
  const int64_t bit = PageNo % FPFSPage_PagesAddressed;
  const uint8_t byte = pfs.PageData()[bit / 8];
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  if (Used && (byte & mask) != 0) throw EVEXException(30425, "Page: %d already used", PageNo);
  if (!Used && (byte & mask) == 0) throw EVEXException(30427, "Page: %d already free", PageNo);
  ChangeMapByte(pfs, bit / 8, static_cast<uint8_t>(Used ? byte | mask : byte & ~mask));
}

void TVEXDatabaseFreeSpaceManager::UpdateEAMEntry(int32_t PageNo) {
  if (PageNo < 0 || PageNo >= FTotalPageCount) {
    throw EVEXException(30431, kNotAddressed, PageNo, FTotalPageCount);
  }
  const int64_t extent = PageNo / FPageCountInExtent;
  TVEXPage& eam = ReadMapPage(EAMPageNo(extent / FEAMPage_ExtentsAddressed), ptEAM, 30428);
  bool usedSeen = false;
  bool freeSeen = false;
  // An extent's pages share one PFS page, two at most: each is read once, not
  // once per page.
  int64_t pfsIndex = -1;
  const uint8_t* pfs = nullptr;
  for (int64_t p = extent * FPageCountInExtent;
       p < (extent + 1) * FPageCountInExtent && !(usedSeen && freeSeen); ++p) {
    const int64_t index = p / FPFSPage_PagesAddressed;
    // A PFS page past the last used page is not written yet: its pages are free.
    bool used = false;
    if (PFSPageNo(index) <= FLastUsedPageNo) {
      if (index != pfsIndex) {
        pfs = ReadMapPage(PFSPageNo(index), ptPFS, 30430).PageData();
        pfsIndex = index;
      }
      const int64_t bit = p % FPFSPage_PagesAddressed;
      used = (pfs[bit / 8] >> (bit % 8)) & 1;
    }
    if (used) {
      usedSeen = true;
    } else {
      freeSeen = true;
    }
  }
  const uint8_t value = freeSeen ? 1 : (usedSeen ? 3 : 0);
  const int64_t x = extent % FEAMPage_ExtentsAddressed;
  const uint8_t byte = eam.PageData()[x / 4];
  const int shift = static_cast<int>(2 * (x % 4));
  const auto changed = static_cast<uint8_t>((byte & ~(3 << shift)) | (value << shift));
  // Most pages taken or given back leave their extent's entry as it was: the
  // page would be written with the bytes it holds (only its State word would
  // move, which nothing reads on a map page).
  if (changed == byte) return;
  ChangeMapByte(eam, x / 4, changed);
}

bool TVEXDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
  const int64_t pfsPageNo = PFSPageNo(PageNo / FPFSPage_PagesAddressed);
  if (pfsPageNo > FLastUsedPageNo) return false;
  const int64_t bit = PageNo % FPFSPage_PagesAddressed;
  return (ReadMapPage(pfsPageNo, ptPFS, 30430).PageData()[bit / 8] >> (bit % 8)) & 1;
}

// ---------------------------------------------------------------------------
// Release

// Design note: a commit frees its pages one FreePage at a time, all under the
// header lock it took before the first and keeps until after the last. No
// other connection writes the header or a map page meanwhile, and every
// change made here is written through at once (the counters by
// StoreHeaderCounters, the cut by the page manager's truncation, the map
// bytes by ChangeMapByte), so within such a run the counters kept in memory
// are the ones the header holds and a map page read earlier still holds the
// file's bytes. The run therefore reads the counters once and keeps the map
// pages known from one release to the next (a cut forgets them, as before);
// the bytes written, their order and the journal's before-images are those
// of a release that reads everything again.
void TVEXDatabaseFreeSpaceManager::BeginReleaseRun() {
  ++FPassDepth;
  FInReleaseRun = true;
  FRunCountersLoaded = false;
}

void TVEXDatabaseFreeSpaceManager::EndReleaseRun() noexcept {
  FInReleaseRun = false;
  FRunCountersLoaded = false;
  if (--FPassDepth == 0) ForgetMapPages();
}

void TVEXDatabaseFreeSpaceManager::ReloadRunCounters() {
  if (FRunCountersLoaded) return;
  ReloadHeaderCounters();
  FRunCountersLoaded = FInReleaseRun;
}

void TVEXDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  CheckPageNoForSystemPages(PageNo);
  TMapChange change(*this, 20232, true, false);
  SetPageUsage(PageNo, false);
  FLastUsedPageNo = FindLastUsedPage();
  ShrinkFile();
  change.Finish();
}

// Design note: the numbers a change set took ahead and did not use went back
// one FreePage each, and each wrote its PFS page and the header again: a
// large insert's commit gave back up to 256 numbers in some 500 writes of the
// same two pages. FreePages gives them back as a batch: the releases are
// those of FreePage in the same order (the same bits, last used page and
// cuts), and the changed map pages wait in their slots as in a batch of
// GetPages, each written once in the order of its first change, before any
// cut and at the end, then the header once. It runs under a journal (the
// commit's, or the map change's of a rollback), which takes each page's
// before-image at its first write, still the file's image of before, so a
// batch stopped at any write is put back whole. The maps and header it
// leaves are the same bytes but for the map pages' State words, which count
// fewer writes and which nothing reads.
void TVEXDatabaseFreeSpaceManager::FreePages(const std::vector<int32_t>& Pages) {
  for (int32_t pageNo : Pages) CheckPageNoForSystemPages(pageNo);
  TMapChange change(*this, 20232, true, true);
  for (int32_t pageNo : Pages) {
    SetPageUsage(pageNo, false);
    FLastUsedPageNo = FindLastUsedPage();
    ShrinkFile();
  }
  change.Finish();
}

int32_t TVEXDatabaseFreeSpaceManager::FindLastUsedPage() {
  const int64_t dataSize = LPageManager->PageDataSize();
  for (int64_t k = std::max<int64_t>(FTotalPageCount - 1, 0) / FPFSPage_PagesAddressed; k >= 0;
       --k) {
    const uint8_t* data = ReadMapPage(PFSPageNo(k), ptPFS, 30432).PageData();
    for (int64_t byte = dataSize - 1; byte >= 0; --byte) {
      // The unused tail of a map is long: skip it eight bytes at a time.
      uint64_t eight = 1;
      while (byte >= 7 && (std::memcpy(&eight, data + byte - 7, 8), eight == 0)) byte -= 8;
      if (byte < 0) break;
      if (data[byte] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (((data[byte] >> bit) & 1) == 0) continue;
        const int64_t pageNo = k * FPFSPage_PagesAddressed + byte * 8 + bit;
        // A bit past the page count is damage, not a page: taken for the
        // last used one it would go into the header, which no open accepts
        // then.
        if (pageNo < FTotalPageCount && !IsSystemPage(pageNo)) return static_cast<int32_t>(pageNo);
      }
    }
  }
  return -1;
}

void TVEXDatabaseFreeSpaceManager::ShrinkFile() {
  const int64_t step = DelPagesStep();
  const int64_t tail = int64_t{FTotalPageCount} - FLastUsedPageNo - 1;
  if (tail < step) return;
  int64_t cut = tail / step * step;
  const int64_t newTotal = FTotalPageCount - cut;
  if (newTotal >= 1) {
    // A file may not end on a PFS page whose EAM page follows it: growing it
    // again would take that EAM page for one that exists.
    const int64_t last = newTotal - 1;
    const int64_t eamPageNo = EAMPageNo(last / FEAMPage_PagesAddressed);
    if (eamPageNo > last) cut -= eamPageNo - last;
  }
  if (cut <= 0) return;
  // The header that the cut writes must already name the new last used page,
  // and the maps a batch of releases changed are in the file before it.
  LPageManager->DBHeader()->LastUsedPageNo = FLastUsedPageNo;
  WriteChangedMapPages();
  ForgetMapPages();
  LPageManager->TruncateFile(static_cast<int32_t>(cut));
  FTotalPageCount = LPageManager->DBHeader()->TotalPageCount;
  FLoadedTotalPageCount = FTotalPageCount;
  FLoadedLastUsedPageNo = FLastUsedPageNo;
}

}  // namespace vex
