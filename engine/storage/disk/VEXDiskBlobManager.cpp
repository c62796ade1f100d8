/*
 * Stores the values of a table's BLOB fields on BLOB pages and links them to record buffers. A
 * value whose stored bytes plus 24 are below the page data size becomes an item on a shared
 * small-BLOB page, named by page and item number. A larger value gets pages of its own, with a
 * list of its data pages behind the data and a descriptor on its first page. A record buffer's
 * field slot holds the page number, the item number (kLargeBlobItemNo for a large value) and a
 * 4-byte handle of an in-memory TVEXDiskBLOBCache kept in FBlobCacheList. Reads load a value into
 * a cache and edits replace that cache, marking it Modified; WriteBlob then deletes the old stored
 * value, stores the new one, writes the new reference into the buffer and frees the cache.
 * FBlobPageIndex tracks the room left on small-BLOB pages, and its root page number is the
 * manager's saved metadata.
 */
#include "storage/disk/VEXDiskBlobManager.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/VEXExcept.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXIndexManager.h"
#include "storage/VEXPageHold.h"
#include "storage/VEXTableData.h"
#include "storage/disk/VEXDiskRecordManager.h"

namespace vex {

// The item count is the page's first 2 bytes; items follow from offset 2.
uint16_t TVEXSmallBlobPage::BlobCount() const {
  uint16_t count = 0;
  std::memcpy(&count, LPage->PageData(), 2);
  return count;
}

// Every count change marks the page dirty, so AddBlob and DeleteBlob get the dirty mark through
// this call.
void TVEXSmallBlobPage::SetBlobCount(uint16_t Value) {
  std::memcpy(LPage->PageData(), &Value, 2);
  LPage->SetIsDirty(true);
}

// Visits the items in page order, passing each one's offset, ID and stored size, and answers the
// offset where the walk stopped. For example, with 2 items of 10 and 0 data bytes and header size
// H, the offsets are 2 and 2 + H + 10, and a full walk answers 2 + 2H + 10.
template <class F>
int32_t TVEXSmallBlobPage::Walk(F&& Visit) const {
  const uint8_t* data = LPage->PageData();
  const int64_t end = LPage->PageDataSize();
  int64_t offset = 2;
  const uint16_t count = BlobCount();
  for (uint16_t i = 0; i < count; ++i) {
    // A damaged count or size ends the walk instead of reading past the page end, so any items
    // behind the damage are not seen.
    if (offset + kBlobItemHeaderSize > end) break;
    uint16_t id = 0;
    int64_t size = 0;
    std::memcpy(&id, data + offset, 2);
    std::memcpy(&size, data + offset + 6, 8);
    if (size < 0 || size > end - offset - kBlobItemHeaderSize) break;
    // When Visit answers false the walk stops, and the answer is this item's offset rather than
    // the offset behind it.
    if (!Visit(static_cast<int32_t>(offset), id, size)) break;
    offset += kBlobItemHeaderSize + size;
  }
  return static_cast<int32_t>(offset);
}

// Where the next item goes: behind the last item a walk accepts, or 2 on an empty page.
int32_t TVEXSmallBlobPage::EndOffset() const {
  return Walk([](int32_t, uint16_t, int64_t) { return true; });
}

// Offset of the first item carrying ItemID, or -1; the visitor stops the walk at the match.
int32_t TVEXSmallBlobPage::FindItem(uint16_t ItemID) const {
  int32_t found = -1;
  Walk([&](int32_t offset, uint16_t id, int64_t) {
    if (id == ItemID) found = offset;
    return found == -1;
  });
  return found;
}

// Starts at the item count and climbs. kLargeBlobItemNo wraps to 0 and kAmbiguousBlobItemNo is
// never handed out, so a small item never gets the ID that marks a large value. Example: count 3
// with IDs 0, 1 and 3 in use tries 3, then gives 4.
uint16_t TVEXSmallBlobPage::NewItemID() const {
  // At most BlobCount + 2 candidates can be refused, so the search ends.
  uint32_t candidate = BlobCount();
  for (uint32_t tries = 0; tries < 0x10000u; ++tries) {
    if (candidate == kLargeBlobItemNo) candidate = 0;
    if (candidate != kAmbiguousBlobItemNo && FindItem(static_cast<uint16_t>(candidate)) == -1) {
      return static_cast<uint16_t>(candidate);
    }
    ++candidate;
  }
  throw EVEXException(20172, "Invalid blob field ID");
}

// Appends at EndOffset without checking room; StoreSmall checks the room before calling. Header:
// ID at 0, NumBlocks at 2, stored size at 6, uncompressed size at 14, data at kBlobItemHeaderSize.
// PageItemID gets this page and the new ID.
void TVEXSmallBlobPage::AddBlob(const TVEXDiskBLOBCache& BlobCache, TVEXPageItemID& PageItemID) {
  const uint16_t id = NewItemID();
  const int32_t offset = EndOffset();
  const int64_t size = BlobCache.Size();
  uint8_t* item = LPage->PageData() + offset;
  std::memcpy(item, &id, 2);
  std::memcpy(item + 2, &BlobCache.NumBlocks, 4);
  std::memcpy(item + 6, &size, 8);
  std::memcpy(item + 14, &BlobCache.UncompressedSize, 8);
  // An empty value writes only its header, and Data() is not read.
  if (size > 0) std::memcpy(item + kBlobItemHeaderSize, BlobCache.Data(), size);
  SetBlobCount(static_cast<uint16_t>(BlobCount() + 1));
  PageItemID = {LPage->PageNo(), id};
}

// Closes the gap by moving everything behind the item down to its offset, so later items keep
// their order and IDs but get new offsets. BlobSize is the header plus data bytes freed, which
// DeleteSmall passes on to the page index. An absent ID raises 20171 before the page is changed.
void TVEXSmallBlobPage::DeleteBlob(TVEXPageItemID PageItemID, int32_t& BlobSize) {
  const int32_t offset = FindItem(PageItemID.PageItemNo);
  if (offset == -1) throw EVEXException(20171, "Cannot find blob field");
  uint8_t* data = LPage->PageData();
  int64_t size = 0;
  std::memcpy(&size, data + offset + 6, 8);
  BlobSize = static_cast<int32_t>(kBlobItemHeaderSize + size);
  const int32_t next = offset + BlobSize;
  // Moves bytes up to the page end, not just the live items; the count lowered next is what bounds
  // the items.
  std::memmove(data + offset, data + next, static_cast<size_t>(LPage->PageDataSize() - next));
  SetBlobCount(static_cast<uint16_t>(BlobCount() - 1));
}

// An absent ID leaves BlobCache untouched and raises nothing. The data is copied out, so the cache
// does not depend on the page once its hold is released.
void TVEXSmallBlobPage::ReadBlob(TVEXDiskBLOBCache& BlobCache, TVEXPageItemID PageItemID) const {
  const int32_t offset = FindItem(PageItemID.PageItemNo);
  if (offset == -1) return;
  const uint8_t* item = LPage->PageData() + offset;
  int64_t size = 0;
  std::memcpy(&BlobCache.NumBlocks, item + 2, 4);
  std::memcpy(&size, item + 6, 8);
  std::memcpy(&BlobCache.UncompressedSize, item + 14, 8);
  BlobCache.Modified = false;
  BlobCache.BlobData.assign(item + kBlobItemHeaderSize, item + kBlobItemHeaderSize + size);
}

// ---------------------------------------------------------------------------
// TVEXDiskBlobManager

namespace {

// The reference written for a field with no stored value; its page number -1 fails IsValidBlobID.
constexpr TVEXPageItemID kNoBlobID{-1, kLargeBlobItemNo};
// Large value, first page: item header, page-list descriptor, then data.
constexpr int32_t kListDescriptorOffset = 22;
// 22 plus 4 (list page) plus 2 (list offset) plus 4 (entry count) gives 32, so data starts right
// behind the descriptor.
constexpr int32_t kLargeDataOffset = 32;

// Page numbers 0 and -1 both mean the field has no stored value.
bool IsValidBlobID(TVEXPageItemID ID) { return ID.PageNo != 0 && ID.PageNo != -1; }

[[noreturn]] void RaiseCannotRead(int32_t Code) {
  throw EVEXException(Code, "Cannot read BLOB field value");
}

}  // namespace

TVEXDiskBlobManager::TVEXDiskBlobManager(TVEXDiskPageManager* PageManager,
                                         TVEXBaseFieldManager* FieldManager,
                                         TVEXDiskRecordManager* RecordManager)
    : LPageManager(PageManager),
      LFieldManager(FieldManager),
      LRecordManager(RecordManager),
      FBlobPageIndex(PageManager) {}

TVEXDiskBlobManager::~TVEXDiskBlobManager() = default;

// Raises 20150 while any cache handle is still registered.
void TVEXDiskBlobManager::CheckReleased() const {
  if (!FBlobCacheList.empty()) throw EVEXException(20150, "Blob cache not released");
}

// The metadata is the page index's root page number, 4 bytes, in the layout SaveMetadata writes.
void TVEXDiskBlobManager::LoadMetadata(TVEXStream& Stream) {
  int32_t root = -1;
  Stream.ReadBuffer(&root, 4);
  FBlobPageIndex.OpenIndex(root);
}

void TVEXDiskBlobManager::SaveMetadata(TVEXStream& Stream) const {
  const int32_t root = FBlobPageIndex.RootPageNo();
  Stream.WriteBuffer(&root, 4);
}

void TVEXDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex.CreateIndex(-2); }

// Start of a BLOB field's slot in a record buffer: page number (4 bytes) at this offset, item
// number (2) at +4, cache handle (4) at +6.
int32_t TVEXDiskBlobManager::OffsetOf(int32_t FieldNo) const {
  return LFieldManager->FieldDefs().GetDef(FieldNo)->MemoryOffset;
}

bool TVEXDiskBlobManager::IsBlobField(int32_t FieldNo) const {
  return IsBLOBBaseFieldType(LFieldManager->FieldDefs().GetDef(FieldNo)->BaseFieldType);
}

// Reads the slot's reference, the page number and then the item number.
TVEXPageItemID TVEXDiskBlobManager::BlobIDOf(const uint8_t* RecordBuffer, int32_t Offset) {
  TVEXPageItemID id{};
  std::memcpy(&id.PageNo, RecordBuffer + Offset, 4);
  std::memcpy(&id.PageItemNo, RecordBuffer + Offset + 4, 2);
  return id;
}

// A null buffer, handle 0 and a handle that is no longer in FBlobCacheList all answer nullptr.
TVEXDiskBLOBCache* TVEXDiskBlobManager::CacheOf(const uint8_t* RecordBuffer,
                                                int32_t FieldNo) const {
  if (RecordBuffer == nullptr) return nullptr;
  uint32_t handle = 0;
  std::memcpy(&handle, RecordBuffer + OffsetOf(FieldNo) + 6, 4);
  if (handle == 0) return nullptr;
  const auto it = FBlobCacheList.find(handle);
  return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

// Handles skip 0, which means no cache, and any handle that is still registered. The new handle
// overwrites the slot's handle without freeing the old cache; callers either clear the slot first
// or call only when CacheOf found none.
TVEXDiskBLOBCache& TVEXDiskBlobManager::NewCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  do {
    ++FLastHandle;
  } while (FLastHandle == 0 || FBlobCacheList.count(FLastHandle) != 0);
  auto entry = std::make_unique<TVEXDiskBLOBCache>();
  TVEXDiskBLOBCache& cache = *entry;
  FBlobCacheList.emplace(FLastHandle, std::move(entry));
  std::memcpy(RecordBuffer + OffsetOf(FieldNo) + 6, &FLastHandle, 4);
  return cache;
}

// Drops the cache, modified or not, and zeroes the handle so CacheOf finds none.
void TVEXDiskBlobManager::FreeCache(uint8_t* RecordBuffer, int32_t FieldNo) {
  uint32_t handle = 0;
  std::memcpy(&handle, RecordBuffer + OffsetOf(FieldNo) + 6, 4);
  FBlobCacheList.erase(handle);
  handle = 0;
  std::memcpy(RecordBuffer + OffsetOf(FieldNo) + 6, &handle, 4);
}

// A modified cache is kept unless ForceClear is set, so unwritten edits survive an ordinary clear.
void TVEXDiskBlobManager::ClearBlobInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                  bool ForceClear) {
  TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo);
  if (cache == nullptr || (cache->Modified && !ForceClear)) return;
  FreeCache(RecordBuffer, FieldNo);
}

// --- small values

TVEXPageItemID TVEXDiskBlobManager::StoreSmall(int32_t SessionID, const TVEXDiskBLOBCache& Cache) {
  // The item needs its header plus the stored bytes. The page index picks a page with that much
  // room, or a new page is added. The EndOffset check catches an index that overstates a page's
  // room and raises 20290, reporting both the page's view and the index's.
  const auto itemSize = static_cast<int32_t>(kBlobItemHeaderSize + Cache.Size());
  int32_t pageNo = -1;
  TVEXPageHold hold;
  if (FBlobPageIndex.FindPageForNewBlob(SessionID, itemSize, pageNo)) {
    hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableBlob, true);
  } else {
    hold = TVEXPageHold::Add(*LPageManager, SessionID, ptTableBlob);
  }
  TVEXSmallBlobPage page(hold.Page());
  const int32_t offset = page.EndOffset();
  if (offset + itemSize > hold->PageDataSize()) {
    throw EVEXException(20290,
                        "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                        "PageDataSize=%d, SizeInBlobPageIndex=%d",
                        int32_t{page.BlobCount()}, offset, itemSize, hold->PageDataSize(),
                        FBlobPageIndex.GetBlobPageAllocatedSpace(SessionID, hold->PageNo()));
  }
  TVEXPageItemID id{};
  page.AddBlob(Cache, id);
  hold.Put();
  // The index is told of the used space only after the item is on the page.
  FBlobPageIndex.AddBlob(SessionID, itemSize, id.PageNo);
  return id;
}

// A missing item leaves Cache as it was, because the page's ReadBlob raises nothing.
void TVEXDiskBlobManager::ReadSmall(int32_t SessionID, TVEXPageItemID ID,
                                    TVEXDiskBLOBCache& Cache) {
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, ID.PageNo, ptTableBlob, true);
  TVEXSmallBlobPage(hold.Page()).ReadBlob(Cache, ID);
  hold.Put();
}

// A page left with no items goes back to the page manager once its hold is released, and the index
// is still told of the freed bytes.
void TVEXDiskBlobManager::DeleteSmall(int32_t SessionID, TVEXPageItemID ID) {
  TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, ID.PageNo, ptTableBlob, true);
  TVEXSmallBlobPage page(hold.Page());
  int32_t size = 0;
  page.DeleteBlob(ID, size);
  const bool emptied = page.BlobCount() == 0;
  hold.Put();
  if (emptied) LPageManager->RemovePage(SessionID, ID.PageNo);
  FBlobPageIndex.DeleteBlob(SessionID, size, ID.PageNo);
}

// --- large values

TVEXPageItemID TVEXDiskBlobManager::StoreLarge(int32_t SessionID, const TVEXDiskBLOBCache& Cache) {
  // Writes a large value on pages of its own. The first page holds the item header
  // (kLargeBlobItemNo as ID), the list descriptor at 22 and data from 32, and later pages hold
  // data from 0. The numbers of all data pages, the first included, are then written as 4-byte
  // entries behind the data, chained over new pages through the header's NextPageNo when they do
  // not fit. Example with page data size 4096 and 10000 bytes: 4064 bytes on page one, 4096 on
  // page two, 1840 on page three, then 3 entries from offset 1840 of page three.
  const int32_t dataSize = LPageManager->PageDataSize();
  const int64_t stored = Cache.Size();
  const uint8_t* const bytes = Cache.Data();
  std::vector<int32_t> pages;
  TVEXPageHold first = TVEXPageHold::Add(*LPageManager, SessionID, ptTableBlob);
  const int32_t firstPageNo = first->PageNo();
  {
    uint8_t* data = first->PageData();
    std::memcpy(data, &kLargeBlobItemNo, 2);
    std::memcpy(data + 2, &Cache.NumBlocks, 4);
    std::memcpy(data + 6, &stored, 8);
    std::memcpy(data + 14, &Cache.UncompressedSize, 8);
  }
  // Data: the first page from offset 32, then whole pages from 0.
  int64_t done = 0;
  int32_t endOffset = 0;
  int32_t lastPageNo = firstPageNo;
  {
    const int64_t n = std::min<int64_t>(stored, dataSize - kLargeDataOffset);
    std::memcpy(first->PageData() + kLargeDataOffset, bytes, n);
    done = n;
    endOffset = static_cast<int32_t>(kLargeDataOffset + n);
    pages.push_back(firstPageNo);
  }
  first->SetIsDirty(true);
  // The hold on the first page is released here and taken again at the end to fill in its
  // descriptor, which needs the list's start.
  first.Put();
  while (done < stored) {
    TVEXPageHold hold = TVEXPageHold::Add(*LPageManager, SessionID, ptTableBlob);
    const int64_t n = std::min<int64_t>(stored - done, dataSize);
    std::memcpy(hold->PageData(), bytes + done, n);
    hold->SetIsDirty(true);
    done += n;
    endOffset = static_cast<int32_t>(n);
    lastPageNo = hold->PageNo();
    pages.push_back(lastPageNo);
    hold.Put();
  }
  // The page list, behind the data or from a new page when the last is full.
  TVEXPageHold list;
  int32_t offset = endOffset;
  // endOffset reaches dataSize only when the last data page is full; the list then starts at 0 on
  // a fresh page.
  if (offset >= dataSize) {
    list = TVEXPageHold::Add(*LPageManager, SessionID, ptTableBlob);
    offset = 0;
  } else {
    list = TVEXPageHold::Get(*LPageManager, SessionID, lastPageNo, ptTableBlob, true);
  }
  const int32_t listPageNo = list->PageNo();
  const auto listOffset = static_cast<uint16_t>(offset);
  size_t next = 0;
  for (;;) {
    // An entry is never split across pages. With fewer than 4 bytes left, the rest of the page
    // stays unused and the list goes on in a new page, so the first list page can hold no entries
    // at all.
    while (next < pages.size() && offset + 4 <= dataSize) {
      std::memcpy(list->PageData() + offset, &pages[next++], 4);
      offset += 4;
    }
    list->SetIsDirty(true);
    if (next == pages.size()) break;
    TVEXPageHold more = TVEXPageHold::Add(*LPageManager, SessionID, ptTableBlob);
    const int32_t moreNo = more->PageNo();
    // The full list page points to its successor through its header, which is how ReadPageList
    // follows the chain.
    std::memcpy(&list->PageHeader()->NextPageNo, &moreNo, 4);
    list = std::move(more);
    offset = 0;
  }
  list.Put();
  // The descriptor records where the list starts (page and offset) and how many data pages it
  // names.
  TVEXPageHold head = TVEXPageHold::Get(*LPageManager, SessionID, firstPageNo, ptTableBlob, true);
  const auto count = static_cast<int32_t>(pages.size());
  uint8_t* descriptor = head->PageData() + kListDescriptorOffset;
  std::memcpy(descriptor, &listPageNo, 4);
  std::memcpy(descriptor + 4, &listOffset, 2);
  std::memcpy(descriptor + 6, &count, 4);
  head->SetIsDirty(true);
  head.Put();
  // Large values get no page-index entry; the reference is the first page with kLargeBlobItemNo.
  return {firstPageNo, kLargeBlobItemNo};
}

// Collects the data page numbers in order, the list pages walked and StoredSize from the header,
// and raises 20162 on a descriptor or chain that cannot be right.
void TVEXDiskBlobManager::ReadPageList(int32_t SessionID, int32_t FirstPageNo,
                                       std::vector<int32_t>& DataPages,
                                       std::vector<int32_t>& ListPages, int64_t& StoredSize) {
  const int32_t dataSize = LPageManager->PageDataSize();
  int32_t listPageNo = 0;
  uint16_t listOffset = 0;
  int32_t count = 0;
  {
    TVEXPageHold head = TVEXPageHold::Get(*LPageManager, SessionID, FirstPageNo, ptTableBlob, true);
    const uint8_t* data = head->PageData();
    std::memcpy(&StoredSize, data + 6, 8);
    std::memcpy(&listPageNo, data + kListDescriptorOffset, 4);
    std::memcpy(&listOffset, data + kListDescriptorOffset + 4, 2);
    std::memcpy(&count, data + kListDescriptorOffset + 6, 4);
    head.Put();
  }
  // The stored size fixes how many data pages there can be; a list that
  // says otherwise is damaged, and is not followed.
  const int64_t expected =
      StoredSize <= dataSize - kLargeDataOffset
          ? 1
          : 1 + (StoredSize - (dataSize - kLargeDataOffset) + dataSize - 1) / dataSize;
  // Example with page data size 4096 and StoredSize 10000: 1 + (10000 - 4064 + 4095) / 4096 = 3,
  // matching what StoreLarge wrote. A list offset past the page, or a count over the page
  // manager's bound, is refused too.
  if (StoredSize < 0 || count != expected || listOffset > dataSize ||
      LPageManager->ExceedsPageCountBound(count)) {
    RaiseCannotRead(20162);
  }
  DataPages.clear();
  ListPages.clear();
  int32_t pageNo = listPageNo;
  int32_t offset = listOffset;
  while (static_cast<int32_t>(DataPages.size()) < count) {
    // The first list page may hold no entry and each later page holds at least one, so a sound
    // chain never needs more than count + 1 pages; walking further means the chain loops or is
    // damaged.
    if (pageNo <= 0 || static_cast<int64_t>(ListPages.size()) > count + 1) RaiseCannotRead(20162);
    TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableBlob, true);
    ListPages.push_back(pageNo);
    while (static_cast<int32_t>(DataPages.size()) < count && offset + 4 <= dataSize) {
      int32_t entry = 0;
      std::memcpy(&entry, hold->PageData() + offset, 4);
      DataPages.push_back(entry);
      offset += 4;
    }
    // The next list page comes from the header. A number of 0 or less raises at the loop's top if
    // entries are still missing.
    std::memcpy(&pageNo, &hold->PageHeader()->NextPageNo, 4);
    offset = 0;
    hold.Put();
  }
}

// Streams a large value without assembling it. Head gets the counts from the first data page
// before any data, then Piece gets each page's data slice in order. Slices stop at StoredSize, so
// the list entries behind the data on the last page are never passed on.
void TVEXDiskBlobManager::ReadLargeInPieces(
    int32_t SessionID, int32_t FirstPageNo,
    const std::function<void(const TVEXPartialTemporaryBLOBDescriptor&)>& Head,
    const std::function<void(const uint8_t*, int64_t)>& Piece) {
  std::vector<int32_t> dataPages;
  std::vector<int32_t> listPages;
  int64_t stored = 0;
  ReadPageList(SessionID, FirstPageNo, dataPages, listPages, stored);
  const int32_t dataSize = LPageManager->PageDataSize();
  int64_t done = 0;
  for (size_t i = 0; i < dataPages.size(); ++i) {
    const int32_t start = i == 0 ? kLargeDataOffset : 0;
    TVEXPageHold hold =
        TVEXPageHold::Get(*LPageManager, SessionID, dataPages[i], ptTableBlob, true);
    if (i == 0) {
      TVEXPartialTemporaryBLOBDescriptor descriptor;
      std::memcpy(&descriptor.NumBlocks, hold->PageData() + 2, 4);
      std::memcpy(&descriptor.UncompressedSize, hold->PageData() + 14, 8);
      descriptor.CompressedSize = stored;
      Head(descriptor);
    }
    const int64_t n = std::min<int64_t>(stored - done, dataSize - start);
    if (n > 0) Piece(hold->PageData() + start, n);
    done += n;
    hold.Put();
  }
}

// Head sets NumBlocks and UncompressedSize before any data arrives, so a read that fails part way
// leaves those new and BlobData as it was.
void TVEXDiskBlobManager::ReadLarge(int32_t SessionID, TVEXPageItemID ID,
                                    TVEXDiskBLOBCache& Cache) {
  // Reserved, not sized: every byte is written from the pages, and zeroing
  // a large value first would touch its memory twice.
  std::vector<uint8_t> bytes;
  ReadLargeInPieces(
      SessionID, ID.PageNo,
      [&](const TVEXPartialTemporaryBLOBDescriptor& Descriptor) {
        Cache.NumBlocks = Descriptor.NumBlocks;
        Cache.UncompressedSize = Descriptor.UncompressedSize;
        bytes.reserve(static_cast<size_t>(Descriptor.CompressedSize));
      },
      [&bytes](const uint8_t* From, int64_t Count) {
        bytes.insert(bytes.end(), From, From + Count);
      });
  Cache.Modified = false;
  Cache.BlobData = std::move(bytes);
}

void TVEXDiskBlobManager::CheckOwnPages(int32_t SessionID, int32_t FirstPageNo,
                                        const std::vector<int32_t>& DataPages,
                                        const std::vector<int32_t>& ListPages) {
  // A damaged list may name a page of another structure (a record or index
  // page, the table list, a map page) or one page twice; freeing those would
  // carry the damage into whatever holds them. So before anything is freed:
  // the list starts with the value's own first page, names every page once
  // (the first list page may be the last data page, and no other), and each
  // data page is a BLOB page. Reading them costs the delete what a read of
  // the value costs.
  std::vector<int32_t> pages(DataPages);
  // ReadPageList leaves both lists nonempty, because count is at least 1. A page shared by both
  // lists, the first list page that is also the last data page, is counted once.
  pages.insert(pages.end(), ListPages.begin() + (ListPages.front() == DataPages.back() ? 1 : 0),
               ListPages.end());
  std::sort(pages.begin(), pages.end());
  // After sorting, any page named twice sits next to its copy, which adjacent_find detects.
  if (DataPages.front() != FirstPageNo ||
      std::adjacent_find(pages.begin(), pages.end()) != pages.end()) {
    RaiseCannotRead(20162);
  }
  for (const int32_t pageNo : DataPages) {
    TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, ptTableBlob, true);
    // Checked here too: a repair reads pages of any type.
    if (hold->PageHeader()->PageType != ptTableBlob) RaiseCannotRead(20162);
    hold.Put();
  }
}

// Nothing is freed until the list and the page checks have passed; a page shared by both lists is
// removed once, as a data page.
void TVEXDiskBlobManager::DeleteLarge(int32_t SessionID, TVEXPageItemID ID) {
  std::vector<int32_t> dataPages;
  std::vector<int32_t> listPages;
  int64_t stored = 0;
  ReadPageList(SessionID, ID.PageNo, dataPages, listPages, stored);
  CheckOwnPages(SessionID, ID.PageNo, dataPages, listPages);
  for (int32_t p : dataPages) LPageManager->RemovePage(SessionID, p);
  for (size_t i = 0; i < listPages.size(); ++i) {
    if (i == 0 && listPages[0] == dataPages.back()) continue;
    LPageManager->RemovePage(SessionID, listPages[i]);
  }
}

// kLargeBlobItemNo is always large, and any other item number except kAmbiguousBlobItemNo is
// always small. For the ambiguous number, the first page is read as if it were large, and the
// value counts as large when its stored size lies strictly between (count - 2) and count pages of
// data. Example with 4096: count 3 and stored 10000 give 4096 < 10000 < 12288, so large. A failed
// read answers small.
bool TVEXDiskBlobManager::LooksLarge(int32_t SessionID, TVEXPageItemID ID) {
  if (ID.PageItemNo == kLargeBlobItemNo) return true;
  if (ID.PageItemNo != kAmbiguousBlobItemNo) return false;
  // Files written before item 255 was retired may hold a small item 255.
  try {
    TVEXPageHold hold = TVEXPageHold::Get(*LPageManager, SessionID, ID.PageNo, ptTableBlob, true);
    int64_t stored = 0;
    int32_t count = 0;
    std::memcpy(&stored, hold->PageData() + 6, 8);
    std::memcpy(&count, hold->PageData() + kListDescriptorOffset + 6, 4);
    hold.Put();
    const int64_t d = LPageManager->PageDataSize();
    return (int64_t{count} - 2) * d < stored && stored < int64_t{count} * d;
  } catch (const std::exception&) {
    return false;
  }
}

// For the ambiguous item number, a read that throws is retried the other way, so a wrong guess by
// LooksLarge costs one failed read; when both ways fail, the second error propagates.
void TVEXDiskBlobManager::ReadStored(int32_t SessionID, TVEXPageItemID ID,
                                     TVEXDiskBLOBCache& Cache) {
  const bool large = LooksLarge(SessionID, ID);
  if (ID.PageItemNo != kAmbiguousBlobItemNo) {
    large ? ReadLarge(SessionID, ID, Cache) : ReadSmall(SessionID, ID, Cache);
    return;
  }
  try {
    large ? ReadLarge(SessionID, ID, Cache) : ReadSmall(SessionID, ID, Cache);
  } catch (const std::exception&) {
    large ? ReadSmall(SessionID, ID, Cache) : ReadLarge(SessionID, ID, Cache);
  }
}

// As in ReadStored; a first try that fails in its checks has freed nothing before the other way is
// tried.
void TVEXDiskBlobManager::DeleteStored(int32_t SessionID, TVEXPageItemID ID) {
  const bool large = LooksLarge(SessionID, ID);
  if (ID.PageItemNo != kAmbiguousBlobItemNo) {
    large ? DeleteLarge(SessionID, ID) : DeleteSmall(SessionID, ID);
    return;
  }
  try {
    large ? DeleteLarge(SessionID, ID) : DeleteSmall(SessionID, ID);
  } catch (const std::exception&) {
    large ? DeleteSmall(SessionID, ID) : DeleteLarge(SessionID, ID);
  }
}

// --- record buffers

void TVEXDiskBlobManager::ReadBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  // A slot that already has a cache keeps it, modified or not, so reading never overwrites
  // unwritten edits. An invalid reference leaves the slot with no cache, which the callers below
  // turn into 20162 or 20291.
  if (CacheOf(RecordBuffer, FieldNo) != nullptr) return;
  const TVEXPageItemID id = BlobIDOf(RecordBuffer, OffsetOf(FieldNo));
  if (!IsValidBlobID(id)) return;
  TVEXDiskBLOBCache fresh;
  // The value is read into a local first, so a read that throws registers no handle.
  ReadStored(SessionID, id, fresh);
  NewCache(RecordBuffer, FieldNo) = std::move(fresh);
}

// Only a modified cache is written. The old stored value is deleted before the new one is stored,
// and an UncompressedSize of 0 stores nothing and leaves kNoBlobID. The cache ends unmodified, so
// the clear at the end frees it.
void TVEXDiskBlobManager::WriteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo);
  if (cache == nullptr || !cache->Modified) return;
  const int32_t offset = OffsetOf(FieldNo);
  TVEXPageItemID id = BlobIDOf(RecordBuffer, offset);
  if (IsValidBlobID(id)) {
    DeleteStored(SessionID, id);
    id = kNoBlobID;
  }
  if (cache->UncompressedSize > 0) {
    const int64_t stored = cache->Size();
    // Stored bytes plus 24 below PageDataSize go to a shared page; anything else gets pages of its
    // own.
    id = stored + 24 < LPageManager->PageDataSize() ? StoreSmall(SessionID, *cache)
                                                    : StoreLarge(SessionID, *cache);
  }
  std::memcpy(RecordBuffer + offset, &id.PageNo, 4);
  std::memcpy(RecordBuffer + offset + 4, &id.PageItemNo, 2);
  cache->Modified = false;
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TVEXDiskBlobManager::WriteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  // Every insert comes here, mostly for tables without BLOBs: the laid-out
  // list's summary answers for those, else one plain walk over the
  // definitions.
  const TVEXFieldDefs& defs = LFieldManager->FieldDefs();
  bool any = false;
  if (const TVEXFieldDefs::TLayoutSummary* layout = defs.LayoutSummary())
    any = layout->FirstBlobField >= 0;
  else
    defs.ForEachField(
        [&any](const TVEXFieldDef& def) { any = any || IsBLOBBaseFieldType(def.BaseFieldType); });
  if (!any) return;
  for (int32_t f = 0; f < LFieldManager->FieldDefs().Count(); ++f) {
    if (IsBlobField(f)) WriteBlob(SessionID, RecordBuffer, f);
  }
}

// A null field holds no stored value here and is skipped. The reference in the buffer is left as
// it was; any cache is kept but marked unmodified, so a later WriteBlob does not store it again.
void TVEXDiskBlobManager::DeleteBlob(int32_t SessionID, uint8_t* RecordBuffer, int32_t FieldNo) {
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) return;
  const TVEXPageItemID id = BlobIDOf(RecordBuffer, OffsetOf(FieldNo));
  if (IsValidBlobID(id)) DeleteStored(SessionID, id);
  if (TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo)) cache->Modified = false;
}

// Deletes the stored values of every non-null BLOB field of the record; Empty calls it for each
// record.
void TVEXDiskBlobManager::DeleteBlobs(int32_t SessionID, uint8_t* RecordBuffer) {
  for (int32_t f = 0; f < LFieldManager->FieldDefs().Count(); ++f) {
    if (IsBlobField(f)) DeleteBlob(SessionID, RecordBuffer, f);
  }
}

// For each BLOB field that is null in the new buffer but not in the old, deletes the old stored
// value and sets the new buffer's reference to kNoBlobID. A field whose new cache is modified is
// left to WriteBlob, which deletes the old value itself.
void TVEXDiskBlobManager::DeleteBlobsSetToNull(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                               uint8_t* NewRecordBuffer) {
  for (int32_t f = 0; f < LFieldManager->FieldDefs().Count(); ++f) {
    if (!IsBlobField(f) || !GetBitFromBuffer(f, NewRecordBuffer) ||
        GetBitFromBuffer(f, OldRecordBuffer))
      continue;
    if (const TVEXDiskBLOBCache* cache = CacheOf(NewRecordBuffer, f); cache && cache->Modified)
      continue;
    const int32_t offset = OffsetOf(f);
    const TVEXPageItemID id = BlobIDOf(OldRecordBuffer, offset);
    if (IsValidBlobID(id)) DeleteStored(SessionID, id);
    std::memcpy(NewRecordBuffer + offset, &kNoBlobID.PageNo, 4);
    std::memcpy(NewRecordBuffer + offset + 4, &kNoBlobID.PageItemNo, 2);
  }
}

// A null field reports zero blocks and size and writes nothing. Otherwise ReadBlob loads the value
// if needed, and a field with neither a cache nor a valid reference raises 20162. The stored bytes
// go to Stream, and the loaded cache stays registered.
void TVEXDiskBlobManager::CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* RecordBuffer,
                                                           int32_t FieldNo,
                                                           TVEXBLOBDescriptor& BLOBDescriptor,
                                                           TVEXStream& Stream) {
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo);
  if (cache == nullptr) RaiseCannotRead(20162);
  if (cache->Size() > 0) Stream.WriteBuffer(cache->Data(), static_cast<int32_t>(cache->Size()));
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
}

void TVEXDiskBlobManager::CopyBlobFromStreamToRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo,
                                                           TVEXCompressedBLOBStream& Stream) {
  // Copies the whole compressed stream from position 0 and then restores its position, so the
  // caller's stream is left where it was. An unmodified stream changes nothing.
  if (!Stream.Modified()) return;
  rtl::TStream& compressed = Stream.CompressedStream();
  const int64_t size = compressed.Size();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) {
    const int64_t at = compressed.Position();
    compressed.SetPosition(0);
    compressed.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    compressed.SetPosition(at);
  }
  StoreFreshBlob(RecordBuffer, FieldNo, Stream, std::move(bytes));
}

// Replaces the slot's cache, discarding even a modified one, with a modified cache of Bytes, and
// sets the field's null bit to whether the stream is empty.
void TVEXDiskBlobManager::StoreFreshBlob(uint8_t* RecordBuffer, int32_t FieldNo,
                                         TVEXCompressedBLOBStream& Stream,
                                         std::vector<uint8_t>&& Bytes) {
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
  TVEXDiskBLOBCache fresh;
  fresh.NumBlocks = static_cast<int32_t>(Stream.BLOBDescriptor().NumBlocks);
  fresh.UncompressedSize = Stream.BLOBDescriptor().UncompressedSize;
  fresh.BlobData = std::move(Bytes);
  fresh.Modified = true;
  SetBitInBuffer(Stream.Size() == 0, FieldNo, RecordBuffer);
  NewCache(RecordBuffer, FieldNo) = std::move(fresh);
}

void TVEXDiskBlobManager::AdoptBlobFromStream(uint8_t* RecordBuffer, int32_t FieldNo,
                                              TVEXCompressedBLOBStream& Stream,
                                              TVEXBytesStream& Carrier) {
  // Takes Carrier's bytes by move instead of reading the compressed stream. Carrier is then
  // cleared explicitly, since a moved-from vector's contents are unspecified.
  if (!Stream.Modified()) return;
  std::vector<uint8_t> bytes = std::move(Carrier.Bytes());
  Carrier.Bytes().clear();
  StoreFreshBlob(RecordBuffer, FieldNo, Stream, std::move(bytes));
}

bool TVEXDiskBlobManager::BindBlob(uint8_t* RecordBuffer, int32_t FieldNo, const uint8_t* Data,
                                   int64_t Count) {
  // Refused (false) for non-BLOB fields and for fields with a compression algorithm. The cache
  // keeps the caller's pointer and Count rather than a copy, so Data must stay valid while the
  // cache is in use; Count 0 sets the null bit and binds nothing.
  if (!IsBlobField(FieldNo) ||
      LFieldManager->FieldDefs().GetDef(FieldNo)->BLOBCompressionAlgorithm != acaNone)
    return false;
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
  TVEXDiskBLOBCache bound;
  bound.UncompressedSize = Count;
  bound.Modified = true;
  if (Count > 0) {
    bound.Bound = Data;
    bound.BoundSize = Count;
  }
  SetBitInBuffer(Count == 0, FieldNo, RecordBuffer);
  NewCache(RecordBuffer, FieldNo) = std::move(bound);
  return true;
}

void TVEXDiskBlobManager::TakeBlobFromRecordBuffer(int32_t SessionID, uint8_t* RecordBuffer,
                                                   int32_t FieldNo,
                                                   TVEXBLOBDescriptor& BLOBDescriptor,
                                                   TVEXBytesStream& Carrier) {
  // Hands the stored bytes to Carrier. When this call made the cache and it is unmodified, its
  // bytes are moved out and the cache freed, so nothing is copied and nothing stays registered; a
  // cache that existed before, or is modified, is copied and left in place.
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) {
    BLOBDescriptor.NumBlocks = 0;
    BLOBDescriptor.UncompressedSize = 0;
    return;
  }
  const bool held = CacheOf(RecordBuffer, FieldNo) != nullptr;
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo);
  if (cache == nullptr) RaiseCannotRead(20162);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  if (held || cache->Modified) {
    Carrier.Bytes().assign(cache->Data(), cache->Data() + cache->Size());
  } else {
    Carrier.Bytes() = std::move(cache->BlobData);
    FreeCache(RecordBuffer, FieldNo);
  }
}

void TVEXDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(int32_t SessionID,
                                                            uint8_t* RecordBuffer, int32_t FieldNo,
                                                            TVEXBLOBDescriptor& BLOBDescriptor,
                                                            const uint8_t*& pBlobData,
                                                            int64_t& CompressedSize) {
  // pBlobData points into the cache's bytes and stays valid only while that cache is registered
  // and unchanged; an empty value gives nullptr. A non-null field with no value to load raises
  // 20291.
  BLOBDescriptor = TVEXBLOBDescriptor{};
  pBlobData = nullptr;
  CompressedSize = 0;
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) return;
  ReadBlob(SessionID, RecordBuffer, FieldNo);
  TVEXDiskBLOBCache* cache = CacheOf(RecordBuffer, FieldNo);
  if (cache == nullptr) RaiseCannotRead(20291);
  BLOBDescriptor.NumBlocks = cache->NumBlocks;
  BLOBDescriptor.UncompressedSize = cache->UncompressedSize;
  CompressedSize = cache->Size();
  pBlobData = CompressedSize == 0 ? nullptr : cache->Data();
}

// Design note 8 of VEXDiskBlobManager.h.
bool TVEXDiskBlobManager::ReadDirectBlobPieces(int32_t SessionID, uint8_t* RecordBuffer,
                                               int32_t FieldNo, TVEXBlobPieceSink& Sink) {
  // False tells the caller to take another path: a null field, a field that already has a cache
  // (possibly with unwritten edits), no valid reference, or a small value. Only an unloaded large
  // value is streamed to Sink page by page, with no cache made.
  if (GetBitFromBuffer(FieldNo, RecordBuffer) || CacheOf(RecordBuffer, FieldNo) != nullptr)
    return false;
  const TVEXPageItemID id = BlobIDOf(RecordBuffer, OffsetOf(FieldNo));
  if (!IsValidBlobID(id) || id.PageItemNo != kLargeBlobItemNo) return false;
  ReadLargeInPieces(
      SessionID, id.PageNo,
      [&Sink](const TVEXPartialTemporaryBLOBDescriptor& Descriptor) { Sink.Begin(Descriptor); },
      [&Sink](const uint8_t* From, int64_t Count) { Sink.Write(From, Count); });
  return true;
}

void TVEXDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(
    uint8_t* RecordBuffer, int32_t FieldNo, const TVEXBLOBDescriptor& BLOBDescriptor,
    const uint8_t* pBlobData, int64_t CompressedSize) {
  // Works like StoreFreshBlob, but from a descriptor and a raw buffer, which is copied; a
  // CompressedSize of 0 or less sets the null bit.
  ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
  TVEXDiskBLOBCache fresh;
  fresh.NumBlocks = static_cast<int32_t>(BLOBDescriptor.NumBlocks);
  fresh.UncompressedSize = BLOBDescriptor.UncompressedSize;
  fresh.Modified = true;
  if (CompressedSize > 0) fresh.BlobData.assign(pBlobData, pBlobData + CompressedSize);
  SetBitInBuffer(CompressedSize <= 0, FieldNo, RecordBuffer);
  NewCache(RecordBuffer, FieldNo) = std::move(fresh);
}

void TVEXDiskBlobManager::Empty(int32_t SessionID) {
  // Tables without BLOB fields are left alone. Otherwise every record is walked from the first
  // with grmNext into a private zeroed buffer, each record's BLOB values are deleted, and the page
  // index is then emptied.
  if (!LFieldManager->BlobFieldsPresent()) return;
  std::vector<uint8_t> record(static_cast<size_t>(LRecordManager->RecordBufferSize()), 0);
  TVEXNavigationInfo nav;
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  nav.IndexID = -1;
  nav.RecordBuffer = record.data();
  // The record manager works on this manager's page manager, under the lock
  // the caller holds; through the abstract record store the analysis need
  // not match the two paths to that lock.
  TVEXBaseRecordManager& records = *LRecordManager;
  for (;;) {
    records.GetRecordBuffer(SessionID, nav);
    // Any result other than grrOK ends the walk, the end of the table included.
    if (nav.GetRecordResult != grrOK) break;
    DeleteBlobs(SessionID, record.data());
  }
  // The index is skipped when its root page number is -1.
  if (FBlobPageIndex.RootPageNo() != -1) FBlobPageIndex.EmptyIndex(SessionID);
}

void TVEXDiskBlobManager::Delete(int32_t SessionID) {
  if (!LFieldManager->BlobFieldsPresent()) return;
  // The index is dropped only after every stored value has been deleted through Empty.
  Empty(SessionID);
  if (FBlobPageIndex.RootPageNo() != -1) FBlobPageIndex.DropIndex(SessionID);
}

}  // namespace vex
