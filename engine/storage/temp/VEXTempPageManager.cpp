/*
 * Keeps a table's index pages in a RAM page store and, once FMaxMemoryPageCount page numbers are
 * allocated and temporary files are allowed, in a temporary file made at the first such page. A
 * bitmap of allocated numbers, common to both stores, guards every read, write and removal, and
 * IsMemoryPage routes each page number to one store or the other.
 */
#include "storage/temp/VEXTempPageManager.h"

#include <algorithm>
#include <limits>

#include "foundation/VEXExcept.h"
#include "foundation/VEXMemory.h"

namespace vex {

// The RAM limit is a tenth of free memory counted in pages, clamped to int32 range: e.g. 40 MiB
// free and 4096-byte pages give 1024 pages.
TVEXTemporaryPageManager::TVEXTemporaryPageManager(bool DisableTempFiles, TVEXLock* DatabaseLock)
    : TVEXPageManager(DatabaseLock),
      FMaxMemoryPageCount(static_cast<int32_t>(
          std::min<int64_t>(MemoryManager->GetFreeMemorySize() / 10 / kPageSize,
                            std::numeric_limits<int32_t>::max()))),
      FMemoryPageManager(std::make_unique<TVEXMemoryPageManager>(DatabaseLock)),
      FDisableTempFiles(DisableTempFiles) {
  FPageSize = kPageSize;
  FPageHeaderSize = 0;
  FPageDataSize = kPageSize;
}

TVEXTemporaryPageManager::~TVEXTemporaryPageManager() {
  // Page objects may borrow blocks of the RAM store: they go first.
  FreeAllPages();
}

bool TVEXTemporaryPageManager::IsAllocated(int32_t PageNo) const {
  return PageNo >= 0 && PageNo < FAllocatedPageCount && FAllocatedPageMap.GetBit(PageNo);
}

void TVEXTemporaryPageManager::Allocate(int32_t PageNo) {
  if (PageNo >= FAllocatedPageCount) {
    FAllocatedPageMap.SetSize(PageNo + 1);
    FAllocatedPageCount = PageNo + 1;
  }
  FAllocatedPageMap.SetBit(PageNo, true);
  ++FPageCount;
}

TVEXFileStream& TVEXTemporaryPageManager::PageFile() {
  if (FTempPageFile == nullptr) FTempPageFile = TVEXFileStream::CreateTemporary();
  return *FTempPageFile;
}

void TVEXTemporaryPageManager::InternalAddPage(TVEXPage* aPage) {
  // A file page takes the next number after every number allocated so far: with 3 allocated it
  // becomes page 3 at FileOffset(3).
  if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
    const int32_t pageNo = FAllocatedPageCount;
    TVEXFileStream& file = PageFile();
    // The file must reach this page's end before the page is written; e.g. 3000 bytes needed and a
    // shorter file makes the file 4500 bytes.
    const int64_t needed = FileOffset(pageNo) + kPageSize;
    // Grown by half again, not page by page.
    if (file.GetSize() < needed) file.SetSize(needed * 3 / 2);
    aPage->AllocPageBuffer();
    aPage->SetPageNo(pageNo);
    Allocate(pageNo);
    return;
  }
  FMemoryPageManager->InternalAddPage(aPage);
  Allocate(aPage->PageNo());
}

void TVEXTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
  // Removing an unallocated or already removed page does nothing, so FPageCount drops once per
  // page; a file page's bytes stay in the file.
  if (!IsAllocated(PageNo)) return;
  FAllocatedPageMap.SetBit(PageNo, false);
  --FPageCount;
  if (IsMemoryPage(PageNo)) FMemoryPageManager->InternalRemovePage(PageNo);
}

bool TVEXTemporaryPageManager::InternalReadPage(TVEXPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) throw EVEXException(10396, "Page allocation not released");
  if (IsMemoryPage(pageNo)) return FMemoryPageManager->InternalReadPage(aPage);
  if (FTempPageFile == nullptr) throw EVEXException(30482, "Invalid pointer");
  // A file page needs a buffer of its own to read into; a missing or borrowed one is replaced.
  if (aPage->PageBuffer() == nullptr || !aPage->OwnBuffer()) aPage->AllocPageBuffer();
  if (FTempPageFile->Seek(FileOffset(pageNo), rtl::soFromBeginning) != FileOffset(pageNo))
    return false;
  return FTempPageFile->Read(aPage->PageBuffer(), kPageSize) == kPageSize;
}

void TVEXTemporaryPageManager::InternalWritePage(TVEXPage* aPage) {
  const int32_t pageNo = aPage->PageNo();
  if (!IsAllocated(pageNo)) throw EVEXException(10397, "Page allocation not released");
  if (IsMemoryPage(pageNo)) {
    FMemoryPageManager->InternalWritePage(aPage);
    return;
  }
  TVEXFileStream& file = PageFile();
  if (file.Seek(FileOffset(pageNo), rtl::soFromBeginning) != FileOffset(pageNo) ||
      file.Write(aPage->PageBuffer(), kPageSize) != kPageSize)
    throw EVEXException(10125, "Error writing to stream");
}

}  // namespace vex
