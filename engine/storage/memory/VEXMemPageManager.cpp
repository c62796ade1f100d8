/*
 * Keeps a table's pages in memory as blocks of kPageSize bytes, numbered from 0, with a bit map
 * that marks which numbers are in use. Adding or reading a page points the page object at the
 * manager's block instead of copying it, so changes land in place. The blocks must outlive the
 * page objects that borrow them, which is why the destructor and LoadFromStream free the pages
 * first. Freed numbers keep their blocks for the next add. SaveToStream and LoadFromStream share
 * one layout: six header values, then the map, then one block per map slot.
 */
#include "storage/memory/VEXMemPageManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "rtl/Stream.h"

namespace vex {

namespace {
constexpr const char* kPageNotAllocated = "Page allocation not released";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// The value is written as raw bytes, so the layout follows sizeof(T) and the machine's byte order,
// and ReadValue must use the same T.
template <class T>
void WriteValue(rtl::TStream& Stream, T Value, int32_t Code) {
  WriteStreamChecked(&Value, sizeof(T), Stream, Code);
}
template <class T>
T ReadValue(rtl::TStream& Stream, int32_t Code) {
  T value{};
  ReadStreamChecked(&value, sizeof(T), Stream, Code);
  return value;
}
}  // namespace

// There is no page header, so the whole block is page data.
TVEXMemoryPageManager::TVEXMemoryPageManager(TVEXLock* DatabaseLock)
    : TVEXPageManager(DatabaseLock) {
  FPageSize = kPageSize;
  FPageHeaderSize = 0;
  FPageDataSize = kPageSize;
}

TVEXMemoryPageManager::~TVEXMemoryPageManager() {
  // The page objects borrow the blocks (note 2): they go before the blocks do.
  FreeAllPages();
}

// Any number is accepted: numbers outside the map count as free.
bool TVEXMemoryPageManager::IsPageAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FAllocatedPageCount && FAllocatedPageMap.GetBit(PageNo);
}

// The block list may run longer than the map, and a number with no block gives nullptr.
uint8_t* TVEXMemoryPageManager::PageBlock(int32_t PageNo) const {
  if (PageNo < 0 || static_cast<size_t>(PageNo) >= FDataPtrs.size()) return nullptr;
  return FDataPtrs[static_cast<size_t>(PageNo)].As<uint8_t>();
}

// Existing blocks never move, so pointers that pages hold stay valid.
void TVEXMemoryPageManager::GrowBlocks(int32_t Count) {
  FDataPtrs.reserve(static_cast<size_t>(Count));
  while (FDataPtrs.size() < static_cast<size_t>(Count))
    FDataPtrs.push_back(TVEXMemBlock::AllocMem(kPageSize));
}

// The lowest free number is reused first. Say FAllocateBy is 16 and the store is empty: page 0 is
// taken, the map grows to max(1, 16) = 16 bits, and 16 blocks are made. With pages 0 to 15 all in
// use, no bit is clear, so page 16 is taken and the map grows to max(17, 32) = 32.
void TVEXMemoryPageManager::InternalAddPage(TVEXPage* aPage) {
  int32_t pageNo = 0;
  if (!FAllocatedPageMap.FindBit(false, pageNo) || pageNo >= FAllocatedPageCount)
    pageNo = FAllocatedPageCount == 0 ? 0 : FLastAllocatedPageNo + 1;
  if (IsPageAllocated(pageNo)) throw EVEXException(20037, kPageNotAllocated);
  // Everything that can fail comes before the first change.
  const int32_t newMapSize = pageNo >= FAllocatedPageCount
                                 ? std::max(pageNo + 1, FAllocatedPageCount + FAllocateBy)
                                 : FAllocatedPageCount;
  if (static_cast<size_t>(pageNo) >= FDataPtrs.size())
    GrowBlocks(std::max<int32_t>(pageNo + 1, static_cast<int32_t>(FDataPtrs.size()) + FAllocateBy));
  if (newMapSize != FAllocatedPageCount) {
    FAllocatedPageMap.SetSize(newMapSize);
    FAllocatedPageCount = newMapSize;
  }
  // FLastAllocatedPageNo only rises, because InternalRemovePage never lowers it.
  FAllocatedPageMap.SetBit(pageNo, true);
  ++FPageCount;
  FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, pageNo);
  uint8_t* block = PageBlock(pageNo);
  // A number freed earlier hands back its old block: a new page starts clean.
  std::memset(block, 0, kPageSize);
  // Any buffer the page held is freed first, and the page then borrows the block, which it must
  // not free.
  aPage->FreeAndNilPageBuffer();
  aPage->SetPageNo(pageNo);
  aPage->SetOwnBuffer(false);
  aPage->SetPageBuffer(block);
}

// The block stays for reuse. A number that is not allocated is ignored, so removing it twice
// decrements FPageCount once.
void TVEXMemoryPageManager::InternalRemovePage(int32_t PageNo) {
  if (!IsPageAllocated(PageNo)) return;
  FAllocatedPageMap.SetBit(PageNo, false);
  --FPageCount;
}

bool TVEXMemoryPageManager::InternalReadPage(TVEXPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsPageAllocated(pageNo) || PageBlock(pageNo) == nullptr)
    throw EVEXException(10392, kPageNotAllocated);
  // No bytes are copied here: the page now sees the live block.
  aPage->FreeAndNilPageBuffer();
  aPage->SetOwnBuffer(false);
  aPage->SetPageBuffer(PageBlock(pageNo));
  return true;
}

void TVEXMemoryPageManager::InternalWritePage(TVEXPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  uint8_t* block = PageBlock(pageNo);
  if (!IsPageAllocated(pageNo) || block == nullptr) throw EVEXException(10393, kPageNotAllocated);
  // A page still pointing at its own block was written already, so only a separate buffer is
  // copied, always a full kPageSize bytes.
  if (aPage->PageBuffer() != nullptr && aPage->PageBuffer() != block)
    std::memcpy(block, aPage->PageBuffer(), kPageSize);
}

void TVEXMemoryPageManager::SaveToStream(rtl::TStream& Stream) {
  WriteValue<int32_t>(Stream, FAllocatedPageCount, 10362);
  WriteValue<int32_t>(Stream, FLastAllocatedPageNo, 10363);
  WriteValue<int32_t>(Stream, FAllocateBy, 10364);
  WriteValue<uint16_t>(Stream, FPageSize, 10365);
  WriteValue<uint16_t>(Stream, FPageHeaderSize, 10366);
  WriteValue<int32_t>(Stream, FPageCount, 10367);
  FAllocatedPageMap.SaveToStream(Stream);
  TVEXMemBlock zeros;
  // Free slots are written too, so the loader can read allocated × kPageSize bytes without
  // consulting the map. A slot with no block gets one shared zero block.
  for (int32_t pageNo = 0; pageNo < FAllocatedPageCount; ++pageNo) {
    const uint8_t* block = PageBlock(pageNo);
    if (block == nullptr) {
      if (!zeros) zeros = TVEXMemBlock::AllocMem(kPageSize);
      block = zeros.As<uint8_t>();
    }
    WriteStreamChecked(block, kPageSize, Stream, 10368);
  }
}

void TVEXMemoryPageManager::LoadFromStream(rtl::TStream& Stream) {
  const int64_t start = Stream.Position();
  const auto allocated = ReadValue<int32_t>(Stream, 10369);
  const auto last = ReadValue<int32_t>(Stream, 10370);
  const auto allocateBy = ReadValue<int32_t>(Stream, 10371);
  const auto pageSize = ReadValue<uint16_t>(Stream, 10372);
  const auto headerSize = ReadValue<uint16_t>(Stream, 10373);
  const auto pageCount = ReadValue<int32_t>(Stream, 10374);
  TVEXBitsArray map;
  map.LoadFromStream(Stream);
  // A damaged or foreign stream is refused before anything is replaced or
  // allocated for it.
  const bool consistent = allocated >= 0 && pageSize == kPageSize && headerSize == 0 &&
                          allocateBy > 0 && map.BitCount() == allocated &&
                          map.NonZeroBitCount() == pageCount && last >= 0 &&
                          (allocated == 0 || last < allocated);
  if (!consistent) throw EVEXException(10375, kReadMessage, start, Stream.GetSize(), kPageSize, 0);
  // This comes before any block is allocated, and the product is taken in 64 bits.
  CheckStreamHolds(Stream, int64_t{allocated} * kPageSize, 10375);
  // Every block is read into a local list first, so a short read leaves the manager unchanged.
  std::vector<TVEXMemBlock> blocks;
  blocks.reserve(static_cast<size_t>(allocated));
  for (int32_t i = 0; i < allocated; ++i) {
    blocks.push_back(TVEXMemBlock::AllocMem(kPageSize));
    ReadStreamChecked(blocks.back().Get(), kPageSize, Stream, 10375);
  }
  // Cached page objects point into the old blocks.
  TVEXLockGuard lock(DatabaseLock());
  FreeAllPages();
  FDataPtrs = std::move(blocks);
  // Shrinking the map to zero first drops every old bit, so only the loaded bits are set after it
  // regrows.
  FAllocatedPageMap.SetSize(0);
  FAllocatedPageMap.SetSize(allocated);
  for (int32_t i = 0; i < allocated; ++i)
    if (map.GetBit(i)) FAllocatedPageMap.SetBit(i, true);
  FAllocatedPageCount = allocated;
  FLastAllocatedPageNo = last;
  FAllocateBy = allocateBy;
  FPageCount = pageCount;
}

// Every fault found is gathered into one message, and a single EPageManagerIntegrityError is
// raised with all of them.
void TVEXMemoryPageManager::CheckIntegrity() const {
  std::string faults;
  if (FAllocatedPageMap.BitCount() != FAllocatedPageCount)
    faults += "the allocation map's size differs from the allocated page count; ";
  if (FAllocatedPageMap.NonZeroBitCount() != FPageCount)
    faults += "the page count differs from the allocated pages; ";
  if (FPageCount > 0 && !IsPageAllocated(FLastAllocatedPageNo) &&
      FLastAllocatedPageNo >= FAllocatedPageCount)
    faults += "the last page number lies beyond the map; ";
  for (int32_t pageNo = 0; pageNo < FAllocatedPageCount; ++pageNo) {
    if (IsPageAllocated(pageNo) && PageBlock(pageNo) == nullptr)
      faults += "page " + std::to_string(pageNo) + " has no block; ";
  }
  // Every block, including the spares beyond the map, must be exactly one page long by the memory
  // manager's count.
  for (const TVEXMemBlock& block : FDataPtrs) {
    if (MemoryManager->GetMemoryBufferSize(block.Get()) != kPageSize) {
      faults += "a block is not one page long; ";
      break;
    }
  }
  if (!faults.empty()) throw EPageManagerIntegrityError("memory page store: " + faults);
}

}  // namespace vex
