// Internal files. See VEXInternalFiles.h for the invariants and
// docs/file-formats.md for the bytes.
//
// Design notes
//   1. A table's counters are loaded before most of its record operations (a
//      load per lock period, some forty per booking of the plug-in's
//      retrieval), and the load took the file's first page three times: for its
//      sizes, and again for ReadFile's own size check and for the content,
//      which for the counters' few dozen bytes lies on that same page. All
//      three are taken under the caller's database lock, and the page's bytes
//      change only through a holder of that lock or through a commit of another
//      connection, which the lock against modification of the caller's read
//      frame excludes (the later fetches allowed to synchronise the page found
//      what the first one did). So the content of a file whose bytes lie
//      uncompressed on its first page is copied from the hold that read the
//      header: the same bytes, sizes and changed flag, and the same errors in
//      the same order (the size check before the block is taken). Any other
//      file is read as before. Twin test:
//      InternalFileTest.AWholeFileReadInOneHoldGivesTheSizesAndBytesOfThePlainRead.
#include "storage/disk/VEXInternalFiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "rtl/SmallScratch.h"
#include "storage/VEXPage.h"
#include "storage/VEXPageHold.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

namespace {

// The file header sits at the start of the first page's data, so the first page holds PageDataSize
// minus this many content bytes and every later page holds a full PageDataSize.
constexpr int32_t kFileHeaderSize = sizeof(TVEXInternalFileHeader);
// The session number under which direct-access files add and remove their pages, since their
// methods take no session.
constexpr int32_t kSystemSession = -2;

// The last few compressed files this thread read, stored bytes and content.
// A table's metadata file is read and inflated on every open of the table,
// and a prepared query opens its table on every execution. Inflating is a
// pure function of the algorithm and the stored bytes, and the stored bytes
// are read from the file every time and compared whole, so a hit gives
// exactly what inflating would: no change by any connection can be missed.
struct TInflatedFile {
  // One remembered inflation: the algorithm, the stored (compressed) bytes exactly as read, and
  // what they inflated to. A hit needs all three to match.
  TVEXCompressionAlgorithm Algorithm = acaNone;
  std::vector<uint8_t> Stored;
  std::vector<uint8_t> Content;
};
// The cache is a ring: with eight entries the ninth kept file overwrites the first one kept,
// whether or not it was used since.
constexpr size_t kInflatedFiles = 8;
// Files whose stored or inflated size exceeds 64 KiB are never kept, which bounds each thread's
// cache to a few hundred KiB.
constexpr size_t kInflatedFileMaxBytes = 64 * 1024;
// Next is the slot the next KeepInflated overwrites, so it walks 0 to 7 and wraps round.
struct TInflatedFiles {
  TInflatedFile Files[kInflatedFiles];
  size_t Next = 0;
};
// Each thread has its own cache, so lookups and stores need no lock and one thread never sees
// another's entries.
thread_local TInflatedFiles InflatedFiles;

// Returns the inflated content when the algorithm, every stored byte and the content size all
// match a remembered file; otherwise nullptr, and the caller inflates.
const std::vector<uint8_t>* FindInflated(TVEXCompressionAlgorithm Algorithm,
                                         const std::vector<uint8_t>& Stored, int32_t ContentSize) {
  for (const TInflatedFile& file : InflatedFiles.Files) {
    // The stored bytes are compared whole, not by hash, so a hit is exact; the content size check
    // catches a header whose ContentSize differs for the same stored bytes.
    if (file.Algorithm == Algorithm && file.Stored == Stored &&
        file.Content.size() == static_cast<size_t>(ContentSize))
      return &file.Content;
  }
  return nullptr;
}

// Takes ownership of the stored bytes (moved in) and copies the content, so the caller's buffer
// stays its own.
void KeepInflated(TVEXCompressionAlgorithm Algorithm, std::vector<uint8_t>&& Stored,
                  const uint8_t* Content, int32_t ContentSize) {
  // Oversized files are dropped before a slot is chosen, so they neither take a slot nor advance
  // Next.
  if (Stored.size() > kInflatedFileMaxBytes ||
      static_cast<size_t>(ContentSize) > kInflatedFileMaxBytes)
    return;
  TInflatedFile& file = InflatedFiles.Files[InflatedFiles.Next];
  // Advance before filling, so the slot just written is the last one the ring overwrites.
  InflatedFiles.Next = (InflatedFiles.Next + 1) % kInflatedFiles;
  file.Algorithm = Algorithm;
  file.Stored = std::move(Stored);
  file.Content.assign(Content, Content + ContentSize);
}

// The one reader and writer of TVEXInternalFileHeader.
TVEXInternalFileHeader ReadFileHeader(const uint8_t* PageData) {
  // Copied by memcpy because the page bytes carry no alignment for the struct.
  TVEXInternalFileHeader header;
  std::memcpy(&header, PageData, sizeof(header));
  return header;
}

// Every file header written holds its own size in the first field, followed by the stored size,
// content size and algorithm.
void WriteFileHeader(uint8_t* PageData, int32_t StoredSize, int32_t ContentSize,
                     uint8_t CompressionAlgorithm) {
  const TVEXInternalFileHeader header{kFileHeaderSize, StoredSize, ContentSize,
                                      CompressionAlgorithm};
  std::memcpy(PageData, &header, sizeof(header));
}

// Pages a stored size needs, at least one.
int64_t PagesFor(int64_t StoredSize, int64_t DataSize) {
  // Rounds up over the header plus stored bytes; a negative size counts as 0, so the result is
  // never below 1. Say the header took 16 bytes and DataSize were 100: a stored size of 84 needs
  // (84+16+99)/100 = 1 page, 85 needs 2.
  return std::max<int64_t>(
      1, (std::max<int64_t>(StoredSize, 0) + kFileHeaderSize + DataSize - 1) / DataSize);
}

// Steps is the index of the page that could not be reached, reported in the message.
[[noreturn]] void RaiseChainBroken(int64_t Steps) {
  throw EVEXException(
      20300,
      "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
      Steps);
}

// The whole chain from Start for a delete, read before anything is freed: a
// page met twice (a loop would free it again and again), one that another
// file holds, or more pages than the file can have raise. NextOf(page) reads
// the page and gives the one after it.
template <class NextOf>
std::vector<int32_t> ChainToDelete(int32_t Start, int64_t Bound, const std::set<int32_t>& Others,
                                   NextOf&& Next) VEX_REQUIRES(DatabaseLockName) {
  // The page numbers in chain order; the caller frees them only after this returns, so a broken
  // chain raises before any page is freed.
  std::vector<int32_t> pages;
  // Every page visited so far; a failed insert means the chain loops back.
  std::set<int32_t> met;
  // A chain ends at NextPageNo -1.
  for (int32_t pageNo = Start; pageNo != -1;) {
    const auto steps = static_cast<int64_t>(pages.size());
    // Three ways a chain is broken: longer than the file can have (Bound), a loop, or a page that
    // belongs to one of the Others files. Each raises 20300 with the count of pages read.
    if (steps >= Bound || !met.insert(pageNo).second || Others.count(pageNo) != 0)
      RaiseChainBroken(steps);
    // The page is read before it is recorded, so a page that cannot be read raises from Next and
    // the chain gathered so far is never returned.
    const int32_t next = Next(pageNo);
    pages.push_back(pageNo);
    pageNo = next;
  }
  return pages;
}

// The pages a chain from Start reaches as far as it can be read: it ends at
// a page met twice, past as many pages as the file can have, and at a page
// that cannot be read.
template <class NextOf>
std::vector<int32_t> ReachablePages(int32_t Start, int64_t Bound, NextOf&& Next)
    VEX_REQUIRES(DatabaseLockName) {
  // Unlike ChainToDelete this never raises for a broken chain; it returns the readable prefix.
  std::vector<int32_t> pages;
  std::set<int32_t> met;
  // Stops at -1 and at 0 (page numbers above 0 only), at Bound pages, and at the first page met a
  // second time, which is not added again.
  for (int32_t pageNo = Start;
       pageNo > 0 && static_cast<int64_t>(pages.size()) < Bound && met.insert(pageNo).second;) {
    // A page whose read raises ends the walk and is not listed; any other exception type still
    // escapes.
    try {
      const int32_t next = Next(pageNo);
      pages.push_back(pageNo);
      pageNo = next;
    } catch (const EVEXException&) {
      break;
    }
  }
  return pages;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEXInternalDBTransactedAccessFile

TVEXInternalDBTransactedAccessFile::TVEXInternalDBTransactedAccessFile(
    TVEXDiskPageManager* PageManager, uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

// FStartPageNo of -1 is the closed state: set on construction by the header and by DeleteFile,
// cleared by CreateFile and OpenFile.
void TVEXInternalDBTransactedAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo == -1) {
    throw EVEXException(30389, "Cannot perform this operation (%s) on closed internal file",
                        std::string(Operation));
  }
}

// Walks NextPageNo links from the start page Index times; Index 0 gives the start page without
// reading any page.
int32_t TVEXInternalDBTransactedAccessFile::ChainPageNo(int32_t SessionID, int64_t Index,
                                                        bool SynchronizeAllowed) {
  // Index+1 pages must fit the page-count bound before any page is read, so a huge Index raises at
  // once instead of walking.
  if (LPageManager->ExceedsPageCountBound(Index + 1)) RaiseChainBroken(0);
  int32_t pageNo = FStartPageNo;
  for (int64_t step = 0; step < Index; ++step) {
    TVEXPageHold page =
        TVEXPageHold::Get(*LPageManager, SessionID, pageNo, FPageTypeID, SynchronizeAllowed);
    pageNo = page->PageHeader()->NextPageNo;
    // The chain ended before Index; step+1 is the index that was missing.
    if (pageNo == -1) RaiseChainBroken(step + 1);
  }
  return pageNo;
}

// A new file is one page holding an empty uncompressed header; the page holder marks it in use
// through Add.
void TVEXInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (FStartPageNo != -1) {
    throw EVEXException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        FStartPageNo);
  }
  TVEXPageHold page = TVEXPageHold::Add(*LPageManager, SessionID, FPageTypeID);
  WriteFileHeader(page->PageData(), 0, 0, acaNone);
  FStartPageNo = page->PageNo();
}

// Start -1 reopens the file at the start page it already has; no page is read here.
void TVEXInternalDBTransactedAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

// The whole chain is collected and checked first (ChainToDelete), then each page is removed in
// chain order, then the file is closed.
void TVEXInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo,
                                                    const std::set<int32_t>& Others) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  const std::vector<int32_t> pages = ChainToDelete(
      FStartPageNo, LPageManager->PageCountBound(), Others,
      [&](int32_t PageNo)
          VEX_REQUIRES(LPageManager->DatabaseLock()) { return NextPageOf(SessionID, PageNo); });
  for (const int32_t pageNo : pages) LPageManager->RemovePage(SessionID, pageNo);
  FStartPageNo = -1;
}

// The pages a chain reaches before it ends or breaks, for callers that must account for a file
// whose chain may be damaged.
std::vector<int32_t> TVEXInternalDBTransactedAccessFile::ChainPages(int32_t SessionID,
                                                                    int32_t StartPageNo) {
  return ReachablePages(StartPageNo, LPageManager->PageCountBound(),
                        [&](int32_t PageNo) VEX_REQUIRES(LPageManager->DatabaseLock()) {
                          return NextPageOf(SessionID, PageNo);
                        });
}

// Reads through the page cache and allows synchronisation, and checks the page type on the way.
int32_t TVEXInternalDBTransactedAccessFile::NextPageOf(int32_t SessionID, int32_t PageNo) {
  TVEXPageHold page = TVEXPageHold::Get(*LPageManager, SessionID, PageNo, FPageTypeID, true);
  return page->PageHeader()->NextPageNo;
}

// Rewrites the first page as an empty file: page header reset, page type set, and a zero-size
// uncompressed file header.
void TVEXInternalDBTransactedAccessFile::InitFileHeader(int32_t SessionID) {
  if (FStartPageNo == -1) throw EVEXException(20301, "Invalid page number");
  // CRC errors are ignored while the page is taken so that a page whose checksum does not match
  // can still be reset; the previous setting is put back by the guard even when Get or a later
  // step throws.
  const bool ignoredCRCErrors = LPageManager->IgnoreCRCErrors();
  LPageManager->SetIgnoreCRCErrors(true);
  ScopeExit restore(
      [this, ignoredCRCErrors] { LPageManager->SetIgnoreCRCErrors(ignoredCRCErrors); });
  TVEXPageHold page = TVEXPageHold::Get(*LPageManager, SessionID, FStartPageNo, FPageTypeID, true);
  page->InitHeader();
  page->PageHeader()->PageType = FPageTypeID;
  WriteFileHeader(page->PageData(), 0, 0, acaNone);
}

// NewSize is the stored size (compressed when an algorithm is given) and DecompressedSize the
// content size; only the first page's header is rewritten unless the chain must grow.
void TVEXInternalDBTransactedAccessFile::SetFileSize(
    int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
    TVEXCompressionAlgorithm CompressionAlgorithm) {
  CheckOpened("SetSize");
  // The first page is held from the size read to the header write unless
  // the chain grows (a save of a table's counters, on every post, keeps its
  // size).
  TVEXPageHold first = TVEXPageHold::Get(*LPageManager, SessionID, FStartPageNo, FPageTypeID, true);
  // A negative stored size in the header is treated as the new size, so no growth is attempted
  // from it.
  int32_t oldSize = ReadFileHeader(first->PageData()).StoredSize;
  if (oldSize < 0) oldSize = NewSize;
  const int64_t dataSize = LPageManager->PageDataSize();
  // The chain never shrinks here: when newPages is smaller the extra pages stay linked and only
  // the header changes.
  const int64_t oldPages = PagesFor(oldSize, dataSize);
  const int64_t newPages = PagesFor(NewSize, dataSize);
  if (newPages > oldPages) {
    // The first page is released here and taken again at the end, after the chain has grown.
    first = TVEXPageHold();
    const int32_t endOfOld = ChainPageNo(SessionID, oldPages - 1, true);
    TVEXPageHold page = TVEXPageHold::Get(*LPageManager, SessionID, endOfOld, FPageTypeID, true);
    // Each step advances to chain page i: the existing next page when one is linked, else a page
    // added and linked. Going from 1 to 3 pages with no spare pages adds two and links them one
    // after the other.
    for (int64_t i = oldPages; i < newPages; ++i) {
      const int32_t next = page->PageHeader()->NextPageNo;
      // A linked next page is reused as it is; its bytes are not cleared.
      if (next != -1) {
        // Pages an earlier shrink left in the chain serve again.
        page = TVEXPageHold::Get(*LPageManager, SessionID, next, FPageTypeID, true);
        continue;
      }
      TVEXPageHold added = TVEXPageHold::Add(*LPageManager, SessionID, FPageTypeID);
      // The predecessor is marked dirty because its link changed; the added page is already new.
      page->PageHeader()->NextPageNo = added->PageNo();
      page->SetIsDirty(true);
      page = std::move(added);
    }
    // The last page is released before the first page is taken again.
    page = TVEXPageHold();
    first = TVEXPageHold::Get(*LPageManager, SessionID, FStartPageNo, FPageTypeID, true);
  }
  // The header is written last, so the sizes change only once the chain can hold NewSize.
  WriteFileHeader(first->PageData(), NewSize, DecompressedSize, CompressionAlgorithm);
  first->SetIsDirty(true);
}

// Reads only the first page's header; FileWasChanged reports the page holder's Reloaded flag for
// that page.
void TVEXInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& Size,
                                                     int32_t& DecompressedSize,
                                                     TVEXCompressionAlgorithm& CompressionAlgorithm,
                                                     bool& FileWasChanged, bool SyncronizeAllowed) {
  CheckOpened("GetSize");
  TVEXPageHold first =
      TVEXPageHold::Get(*LPageManager, SessionID, FStartPageNo, FPageTypeID, SyncronizeAllowed);
  const TVEXInternalFileHeader header = ReadFileHeader(first->PageData());
  Size = header.StoredSize;
  DecompressedSize = header.ContentSize;
  CompressionAlgorithm = static_cast<TVEXCompressionAlgorithm>(header.CompressionAlgorithm);
  // Whether this fetch loaded the first page afresh, which callers use to tell that the file may
  // have changed.
  FileWasChanged = first->Reloaded();
}

// Returns the content size, i.e. the decompressed size for a compressed file.
int32_t TVEXInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
  int32_t size, contentSize;
  TVEXCompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(SessionID, size, contentSize, algorithm, changed, true);
  return contentSize;
}

// Fills Buffer with the first Count content bytes; a compressed file's stored bytes are all read
// and inflated, of which Count are copied.
void TVEXInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, void* Buffer, int32_t Count,
                                                  bool SynchronizeAllowed) {
  CheckOpened("ReadFile");
  int32_t storedSize, contentSize;
  TVEXCompressionAlgorithm algorithm;
  bool changed;
  GetFileSize(SessionID, storedSize, contentSize, algorithm, changed, SynchronizeAllowed);
  // The size check comes before anything else, so asking for more than the content raises 30387
  // without reading the chain.
  if (contentSize < Count) {
    throw EVEXException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d", contentSize,
                        Count);
  }
  // A zero or negative Count reads nothing after the size check.
  if (Count <= 0) return;
  const bool compressed = algorithm != acaNone;
  const int64_t dataSize = LPageManager->PageDataSize();
  // A compressed file must be read whole to inflate it; an uncompressed one is read only up to
  // Count.
  const int64_t amount = compressed ? storedSize : Count;
  const auto raiseShort = [&](int64_t found) {
    throw EVEXException(30388,
                        "Internal file ends before its stored bytes. StoredSize=%d. BytesFound=%d. "
                        "ReadSize=%d",
                        storedSize, found, Count);
  };
  // A size no chain of this file can hold is damage, not a request to
  // allocate.
  if (amount <= 0 ||
      LPageManager->ExceedsPageCountBound((amount + kFileHeaderSize + dataSize - 1) / dataSize)) {
    // raiseShort with 0 reports that no bytes were taken.
    raiseShort(0);
  }
  // The stored bytes of a compressed file go to a work buffer; uncompressed bytes go straight to
  // the caller's Buffer.
  std::vector<uint8_t> work;
  uint8_t* target = static_cast<uint8_t*>(Buffer);
  if (compressed) {
    work.resize(static_cast<size_t>(amount));
    target = work.data();
  }
  int32_t pageNo = FStartPageNo;
  int64_t offset = kFileHeaderSize;
  // The loop's increment sets offset to 0, so only the first page is read past the file header;
  // later pages are read from their data start.
  for (int64_t done = 0; done < amount; offset = 0) {
    TVEXPageHold page =
        TVEXPageHold::Get(*LPageManager, SessionID, pageNo, FPageTypeID, SynchronizeAllowed);
    // Each page gives what remains on it or what remains to read, whichever is less.
    const int64_t n = std::min(dataSize - offset, amount - done);
    std::memcpy(target + done, page->PageData() + offset, static_cast<size_t>(n));
    done += n;
    pageNo = page->PageHeader()->NextPageNo;
    // The chain ended with stored bytes still missing: done is how many were found.
    if (done < amount && pageNo == -1) raiseShort(done);
  }
  if (!compressed) return;
  // A cache hit skips DecompressBuffer, giving the same bytes since the stored bytes match
  // exactly.
  if (const std::vector<uint8_t>* known = FindInflated(algorithm, work, contentSize)) {
    std::memcpy(Buffer, known->data(), static_cast<size_t>(Count));
    return;
  }
  // DecompressBuffer allocates out; owned frees it on every path below, including the throw.
  void* out = nullptr;
  int32_t outSize = contentSize;
  const bool decompressed =
      DecompressBuffer(algorithm, work.data(), static_cast<int32_t>(amount), out, outSize);
  TVEXMallocPtr<uint8_t> owned(static_cast<uint8_t*>(out));
  // Inflating must both succeed and give exactly ContentSize bytes; any other result is 20189.
  if (!decompressed || outSize != contentSize) {
    throw EVEXException(20189, "Table file decompression error. Possible table corruption (%s)",
                        GetLastCompressionError());
  }
  // Kept only after a successful inflate, so a damaged file is never remembered.
  KeepInflated(algorithm, std::move(work), owned.get(), contentSize);
  std::memcpy(Buffer, owned.get(), static_cast<size_t>(Count));
}

// Design note 1.
void TVEXInternalDBTransactedAccessFile::ReadWholeFile(int32_t SessionID, bool SynchronizeAllowed,
                                                       TSizeCheck Check, TVEXMemBlock& Content,
                                                       int32_t& ContentSize, bool& FileWasChanged) {
  // When the fast path is not taken the result is built from GetFileSize, Check and ReadFile, as
  // design note 1 describes.
  if (!fastpath::WholeFileInOneHold.Take()) {
    int32_t storedSize = 0;
    TVEXCompressionAlgorithm algorithm = acaNone;
    GetFileSize(SessionID, storedSize, ContentSize, algorithm, FileWasChanged, SynchronizeAllowed);
    if (Check != nullptr) Check(*LPageManager, storedSize, ContentSize, algorithm);
    Content = TVEXMemBlock::GetMem(std::max(ContentSize, 1));
    ReadFile(SessionID, Content.Get(), ContentSize, FileWasChanged);
    return;
  }
  // Same check and message as GetFileSize, so a closed file raises the same error on both paths.
  CheckOpened("GetSize");
  {
    TVEXPageHold first =
        TVEXPageHold::Get(*LPageManager, SessionID, FStartPageNo, FPageTypeID, SynchronizeAllowed);
    const TVEXInternalFileHeader header = ReadFileHeader(first->PageData());
    ContentSize = header.ContentSize;
    const auto algorithm = static_cast<TVEXCompressionAlgorithm>(header.CompressionAlgorithm);
    FileWasChanged = first->Reloaded();
    // Check sees the header before the block is allocated, as on the plain path.
    if (Check != nullptr) Check(*LPageManager, header.StoredSize, ContentSize, algorithm);
    // At least one byte is allocated, so an empty file still gives a valid block.
    Content = TVEXMemBlock::GetMem(std::max(ContentSize, 1));
    // An empty file returns here with FileWasChanged already set.
    if (ContentSize <= 0) return;
    // Only an uncompressed file whose header and content both fit on the first page is copied from
    // this hold; anything else falls through.
    if (algorithm == acaNone &&
        kFileHeaderSize + static_cast<int64_t>(ContentSize) <= LPageManager->PageDataSize()) {
      std::memcpy(Content.Get(), first->PageData() + kFileHeaderSize,
                  static_cast<size_t>(ContentSize));
      return;
    }
  }
  // The first page's hold ended with the block above, before ReadFile takes the chain again.
  ReadFile(SessionID, Content.Get(), ContentSize, FileWasChanged);
}

// Compresses when an algorithm is given, sizes the chain through SetFileSize, then writes the
// stored bytes from just after the file header onward.
void TVEXInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const void* Buffer,
                                                   int32_t Count,
                                                   TVEXCompressionAlgorithm Algorithm,
                                                   uint8_t CompressionMode) {
  CheckOpened("WriteFile");
  const uint8_t* stored = static_cast<const uint8_t*>(Buffer);
  // A negative Count stores nothing.
  int32_t storedSize = std::max(Count, 0);
  TVEXMallocPtr<uint8_t> compressed;
  // Compression fails as 20187 before any page is touched.
  if (Algorithm != acaNone) {
    void* out = nullptr;
    int32_t outSize = 0;
    if (!CompressBuffer(Algorithm, CompressionMode, Buffer, Count, out, outSize)) {
      throw EVEXException(20187, "Table file compression error");
    }
    compressed.reset(static_cast<uint8_t*>(out));
    stored = compressed.get();
    storedSize = outSize;
  }
  // The header and chain length are set before the bytes are written, so the loop below finds
  // enough pages.
  SetFileSize(SessionID, storedSize, Count, Algorithm);

  const int64_t dataSize = LPageManager->PageDataSize();
  int32_t pageNo = FStartPageNo;
  int64_t offset = kFileHeaderSize;
  // As in ReadFile, only the first page starts past the file header.
  for (int64_t done = 0; done < storedSize; offset = 0) {
    TVEXPageHold page = TVEXPageHold::Get(*LPageManager, SessionID, pageNo, FPageTypeID, true);
    const int64_t n = std::min(dataSize - offset, storedSize - done);
    std::memcpy(page->PageData() + offset, stored + done, static_cast<size_t>(n));
    page->SetIsDirty(true);
    done += n;
    pageNo = page->PageHeader()->NextPageNo;
    // Should the chain end early, the page count written so far is reported.
    if (done < storedSize && pageNo == -1) RaiseChainBroken(done / dataSize);
  }
}

// The whole file is locked through byte 0 of its start page.
bool TVEXInternalDBTransactedAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TVEXInternalDBTransactedAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// ---------------------------------------------------------------------------
// TVEXInternalDBDirectAccessFile

TVEXInternalDBDirectAccessFile::TVEXInternalDBDirectAccessFile(TVEXDiskPageManager* PageManager,
                                                               uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

// Same rule as the transacted file, with a different error code.
void TVEXInternalDBDirectAccessFile::CheckOpened(const char* Operation) const {
  if (FStartPageNo == -1) {
    throw EVEXException(20156, "Cannot perform this operation (%s) on closed internal file",
                        std::string(Operation));
  }
}

// Reads the disk page header straight from the file into Header and checks the page type.
void TVEXInternalDBDirectAccessFile::ReadPageHeader(int32_t PageNo, void* Header,
                                                    bool SkipLockByte) {
  auto* bytes = static_cast<uint8_t*>(Header);
  std::memset(bytes, 0, sizeof(TVEXDiskPageHeader));
  // Byte 0 is not read and stays 0 in the copy; it is the byte LockFile locks.
  if (SkipLockByte) {
    LPageManager->ReadPageRegion(bytes + 1, PageNo, 1, sizeof(TVEXDiskPageHeader) - 1);
  } else {
    LPageManager->ReadPageRegion(bytes, PageNo, 0, sizeof(TVEXDiskPageHeader));
  }
  TVEXDiskPageHeader header;
  std::memcpy(&header, bytes, sizeof(header));
  // Every header read here checks the page type, so a chain that strays into another kind of page
  // raises 20155.
  CheckPageType(header);
}

// Raises 20155 when the header's page type is not this file's.
void TVEXInternalDBDirectAccessFile::CheckPageType(const TVEXDiskPageHeader& Header) const {
  if (Header.PageType != FPageTypeID) {
    throw EVEXException(20155, "Invalid PageType found: %d but expecting: %d",
                        int32_t{Header.PageType}, int32_t{FPageTypeID});
  }
}

// Allocates every page the size needs up front and links them, so the file never grows later; the
// content bytes are never written here.
void TVEXInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo != -1) {
    throw EVEXException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d",
                        FStartPageNo);
  }
  // Even Size 0 gets one page.
  const int64_t pages = PagesFor(Size, LPageManager->PageDataSize());
  std::vector<int32_t> pageNumbers;
  TVEXPageHold page;
  for (int64_t i = 0; i < pages; ++i) {
    // Pages are added with encryption turned off.
    TVEXPageHold added = TVEXPageHold::Add(*LPageManager, kSystemSession, FPageTypeID);
    added->SetEncryptionEnabled(false);
    // Only the first page holds the file header, with the content size 0 and no compression.
    if (i == 0) {
      WriteFileHeader(added->PageData(), Size, 0, acaNone);
    } else {
      // Each later page is linked from the one before, which is still held in page.
      page->PageHeader()->NextPageNo = added->PageNo();
    }
    pageNumbers.push_back(added->PageNo());
    page = std::move(added);
  }
  // The page list is kept so byte positions map to pages without walking the chain.
  FStartPageNo = pageNumbers.front();
  FFilePages = std::move(pageNumbers);
  FFileSize = Size;
}

// Reads the stored size and walks the chain's headers to build the page list; one page with no
// next makes the whole first page usable.
void TVEXInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  CheckOpened("GetSize");
  // The first page's header and the stored size behind it come in one read:
  // every table open opens its locks file.
  constexpr size_t kSizeAt =
      sizeof(TVEXDiskPageHeader) + offsetof(TVEXInternalFileHeader, StoredSize);
  // Page header plus the file header's fields up to and including StoredSize, read as one region.
  uint8_t first[kSizeAt + sizeof(int32_t)] = {};
  // Read from byte 1, so byte 0 stays 0 as ReadPageHeader does with SkipLockByte.
  LPageManager->ReadPageRegion(first + 1, FStartPageNo, 1, sizeof(first) - 1);
  std::memcpy(&FStoredSize, first + kSizeAt, sizeof(FStoredSize));
  FFileSize = FStoredSize;
  FFilePages.clear();
  const int64_t pages = PagesFor(FFileSize, LPageManager->PageDataSize());
  // A size beyond the page-count bound is damage and raises before the chain is walked.
  if (LPageManager->ExceedsPageCountBound(pages)) RaiseChainBroken(0);
  int32_t pageNo = FStartPageNo;
  int32_t firstNext = -1;
  for (int64_t i = 0; i < pages; ++i) {
    // The chain has fewer pages than the stored size needs.
    if (pageNo == -1) RaiseChainBroken(i);
    TVEXDiskPageHeader header;
    // The first page's header comes from the bytes already read; later pages need one region read
    // each.
    if (i == 0) {
      std::memcpy(&header, first, sizeof(header));
      CheckPageType(header);
    } else {
      ReadPageHeader(pageNo, &header, true);
    }
    FFilePages.push_back(pageNo);
    if (i == 0) firstNext = header.NextPageNo;
    pageNo = header.NextPageNo;
  }
  // A file with a single page can use all of that page after the file header, whatever its stored
  // size says.
  if (firstNext == -1) FFileSize = LPageManager->PageDataSize() - kFileHeaderSize;
}

// Collects and checks the whole chain first, removes each page in order, then clears the start
// page, page list and size.
void TVEXInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo,
                                                const std::set<int32_t>& Others) {
  if (StartPageNo != -1) FStartPageNo = StartPageNo;
  const std::vector<int32_t> pages =
      ChainToDelete(FStartPageNo, LPageManager->PageCountBound(), Others,
                    [&](int32_t PageNo)
                        VEX_REQUIRES(LPageManager->DatabaseLock()) { return NextPageOf(PageNo); });
  // Removed under the session the pages were added with.
  for (const int32_t pageNo : pages) LPageManager->RemovePage(kSystemSession, pageNo);
  FStartPageNo = -1;
  FFilePages.clear();
  FFileSize = 0;
}

// The readable prefix of a chain, as for the transacted file, without raising.
std::vector<int32_t> TVEXInternalDBDirectAccessFile::ChainPages(int32_t StartPageNo) {
  return ReachablePages(StartPageNo, LPageManager->PageCountBound(),
                        [&](int32_t PageNo) VEX_REQUIRES(LPageManager->DatabaseLock()) {
                          return NextPageOf(PageNo);
                        });
}

// Reads the page header directly, including byte 0.
int32_t TVEXInternalDBDirectAccessFile::NextPageOf(int32_t PageNo) {
  TVEXDiskPageHeader header;
  ReadPageHeader(PageNo, &header, false);
  return header.NextPageNo;
}

// Read from the file on each call, not from FStoredSize or FFileSize.
int32_t TVEXInternalDBDirectAccessFile::GetSize() {
  CheckOpened("GetSize");
  int32_t size = 0;
  LPageManager->ReadPageRegion(
      &size, FStartPageNo,
      sizeof(TVEXDiskPageHeader) + offsetof(TVEXInternalFileHeader, StoredSize), sizeof(size));
  return size;
}

// Maps a content position to a page index in FFilePages and a byte offset within the whole page,
// counting the disk page header.
TVEXInternalDBDirectAccessFile::Location TVEXInternalDBDirectAccessFile::Locate(
    int64_t Position) const {
  const int64_t dataSize = LPageManager->PageDataSize();
  // The file header shifts every position: with a 16-byte header and 100-byte data area, position
  // 84 is index 1 at data offset 0.
  const int64_t index = (Position + kFileHeaderSize) / dataSize;
  // A position equal to FFileSize is accepted when the page exists, so a zero-length access at the
  // end passes.
  if (Position < 0 || Position > FFileSize || index >= static_cast<int64_t>(FFilePages.size())) {
    throw EVEXException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                        FFileSize, Position);
  }
  // The offset is from the start of the page, so the disk page header size is added to the data
  // offset.
  return {
      static_cast<int32_t>(index),
      static_cast<uint16_t>(sizeof(TVEXDiskPageHeader) + (Position + kFileHeaderSize) % dataSize)};
}

// Moves Count bytes from Position page by page through move(pageNo, offset, n, done) and returns
// how many it moved.
template <class Move>
int64_t TVEXInternalDBDirectAccessFile::MoveBytes(int32_t Count, int32_t Position, Move move) {
  // Nothing to move: returns 0 without locating, so a zero Count at any position passes.
  if (Count <= 0) return 0;
  const Location at = Locate(Position);
  int32_t pageNo = FFilePages[static_cast<size_t>(at.PageIndex)];
  int64_t offset = at.PageOffset;
  int64_t done = 0;
  while (done < Count) {
    TVEXDiskPageHeader header;
    // Each page's header is read to find the next page; the page list serves only the first.
    ReadPageHeader(pageNo, &header, false);
    // Offsets are within the whole page, so the room left is PageSize minus the offset.
    const int64_t n = std::min<int64_t>(LPageManager->PageSize() - offset, Count - done);
    move(pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n), done);
    done += n;
    // The chain ended: the bytes moved so far are returned, and the caller decides whether that is
    // short.
    if (header.NextPageNo == -1) break;
    pageNo = header.NextPageNo;
    // Later pages start right after the disk page header; only the first page carries a file
    // header.
    offset = sizeof(TVEXDiskPageHeader);
  }
  return done;
}

// Reads through MoveBytes; the range is checked by Locate and may end short at a chain end without
// an error.
void TVEXInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  CheckOpened("DirectReadBuffer");
  auto* bytes = static_cast<uint8_t*>(Buffer);
  MoveBytes(Count, Position,
            [&](int32_t pageNo, uint16_t offset, uint16_t n, int64_t done)
                VEX_REQUIRES(DatabaseLockName) {
                  LPageManager->ReadPageRegion(bytes + done, pageNo, offset, n);
                });
}

// Bounds come from the stored size read from the file now, not from FFileSize.
void TVEXInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count,
                                                 int32_t Position) {
  CheckOpened("DirectWriteBuffer");
  const int32_t storedSize = GetSize();
  // Checked in 64 bits so Position plus Count cannot overflow.
  if (Position < 0 || Count < 0 || int64_t{Position} + Count > storedSize) {
    throw EVEXException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                        storedSize, Position, Count);
  }
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  const int64_t written = MoveBytes(
      Count, Position,
      [&](int32_t pageNo, uint16_t offset, uint16_t n, int64_t done) VEX_REQUIRES(
          DatabaseLockName) { LPageManager->WritePageRegion(bytes + done, pageNo, offset, n); });
  // Bytes below the stored size that the chain cannot hold are damage; a
  // write must not report success for them.
  if (written < Count) RaiseChainBroken(static_cast<int64_t>(FFilePages.size()));
}

// Locks byte 0 of the start page, the same byte the transacted file uses.
bool TVEXInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile");
  return LPageManager->LockPageByte(FStartPageNo, 0);
}

bool TVEXInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile");
  return LPageManager->UnlockPageByte(FStartPageNo, 0);
}

// Locks the page byte that holds content byte ByteNo.
bool TVEXInternalDBDirectAccessFile::LockByte(int32_t ByteNo) {
  CheckOpened("LockByte");
  const Location at = Locate(ByteNo);
  return LPageManager->LockPageByte(FFilePages[static_cast<size_t>(at.PageIndex)], at.PageOffset);
}

bool TVEXInternalDBDirectAccessFile::UnlockByte(int32_t ByteNo) {
  CheckOpened("UnlockByte");
  const Location at = Locate(ByteNo);
  return LPageManager->UnlockPageByte(FFilePages[static_cast<size_t>(at.PageIndex)], at.PageOffset);
}

// Unlocks two bytes in one call only when they lie on the same page with First before Second.
bool TVEXInternalDBDirectAccessFile::UnlockBytePair(int32_t First, int32_t Second) {
  CheckOpened("UnlockByte");
  const Location first = Locate(First);
  const Location second = Locate(Second);
  // Different pages, or First not before Second: returns false and unlocks nothing.
  if (first.PageIndex != second.PageIndex || first.PageOffset >= second.PageOffset) return false;
  return LPageManager->UnlockPageBytePair(FFilePages[static_cast<size_t>(first.PageIndex)],
                                          first.PageOffset, second.PageOffset);
}

// Tests the page byte that holds content byte ByteNo.
bool TVEXInternalDBDirectAccessFile::IsByteLocked(int32_t ByteNo) {
  CheckOpened("IsByteLocked");
  const Location at = Locate(ByteNo);
  return LPageManager->IsPageByteLocked(FFilePages[static_cast<size_t>(at.PageIndex)],
                                        at.PageOffset);
}

// Splits the content bytes ByteNo to ByteNo+ByteCount-1 into one inclusive range per page and
// calls Piece(page, from, count) on each in order, stopping at the first false.
template <class F>
bool TVEXInternalDBDirectAccessFile::ForEachRegionPiece(int32_t ByteNo, int32_t ByteCount,
                                                        F&& Piece) {
  // An empty region gives true without calling Piece.
  if (ByteCount <= 0) return true;
  const Location first = Locate(ByteNo);
  // The last byte, computed in 64 bits; Locate raises when it lies past the file.
  const Location last = Locate(int64_t{ByteNo} + ByteCount - 1);
  const int32_t pageEnd = LPageManager->PageSize() - 1;
  for (int32_t index = first.PageIndex; index <= last.PageIndex; ++index) {
    // The first page starts at the region's offset; later pages start after the disk page header.
    const int32_t from = index == first.PageIndex
                             ? first.PageOffset
                             : static_cast<int32_t>(sizeof(TVEXDiskPageHeader));
    // Pages before the last run to the page's final byte.
    const int32_t to = index == last.PageIndex ? last.PageOffset : pageEnd;
    if (!Piece(FFilePages[static_cast<size_t>(index)], static_cast<uint16_t>(from),
               static_cast<uint16_t>(to - from + 1)))
      return false;
  }
  return true;
}

// Whether the region's first and last bytes lie on the same page.
bool TVEXInternalDBDirectAccessFile::RegionOnOnePage(int32_t ByteNo, int32_t ByteCount) const {
  CheckOpened("RegionOnOnePage");
  // A region of one byte or none always lies on one page.
  if (ByteCount <= 1) return true;
  return Locate(ByteNo).PageIndex == Locate(int64_t{ByteNo} + ByteCount - 1).PageIndex;
}

// All or nothing: locks each page's piece in turn, and when one fails unlocks those already locked
// and returns false.
bool TVEXInternalDBDirectAccessFile::LockRegion(int32_t ByteNo, int32_t ByteCount) {
  CheckOpened("LockRegion");
  // The pieces locked so far, kept so they can be undone.
  std::vector<std::array<int32_t, 3>> taken;
  auto lock = [&](int32_t PageNo, uint16_t From, uint16_t Count) VEX_REQUIRES(DatabaseLockName) {
    if (!LPageManager->LockPageRegion(PageNo, From, Count)) return false;
    taken.push_back({PageNo, From, Count});
    return true;
  };
  if (ForEachRegionPiece(ByteNo, ByteCount, lock)) return true;
  // Undoes in the order taken; the failed piece was never locked.
  for (const auto& [pageNo, from, count] : taken)
    LPageManager->UnlockPageRegion(pageNo, static_cast<uint16_t>(from),
                                   static_cast<uint16_t>(count));
  return false;
}

// Every piece is unlocked even after one fails; the result is whether all succeeded.
bool TVEXInternalDBDirectAccessFile::UnlockRegion(int32_t ByteNo, int32_t ByteCount) {
  CheckOpened("UnlockRegion");
  bool all = true;
  auto unlock = [&](int32_t PageNo, uint16_t From, uint16_t Count) VEX_REQUIRES(DatabaseLockName) {
    // The unlock is evaluated before all, so a failure never skips the later unlocks.
    all = LPageManager->UnlockPageRegion(PageNo, From, Count) && all;
    return true;
  };
  ForEachRegionPiece(ByteNo, ByteCount, unlock);
  return all;
}

// The lambda reports a piece unlocked, so the walk stops at the first locked piece and the
// negation turns that into true.
bool TVEXInternalDBDirectAccessFile::IsRegionLocked(int32_t ByteNo, int32_t ByteCount) {
  CheckOpened("IsRegionLocked");
  auto unlocked = [&](int32_t PageNo, uint16_t From, uint16_t Count)
                      VEX_REQUIRES(DatabaseLockName) {
                        return !LPageManager->IsPageRegionLocked(PageNo, From, Count);
                      };
  return !ForEachRegionPiece(ByteNo, ByteCount, unlocked);
}

// Like IsRegionLocked but ignores the given content bytes; Skip must be in ascending order, as it
// is scanned once across all pieces.
bool TVEXInternalDBDirectAccessFile::IsRegionLockedSkipping(int32_t ByteNo, int32_t ByteCount,
                                                            std::span<const int32_t> Skip) {
  CheckOpened("IsRegionLocked");
  // Each page's piece of the region is tested with the skipped bytes that
  // lie on it; the content bytes of a piece are consecutive in the file.
  int64_t pieceFirst = ByteNo;
  // The next Skip entry not yet placed on a page.
  size_t next = 0;
  // A table lock's test skips a byte or two: on the stack then.
  const rtl::SmallScratch<uint16_t, 8> scratch(Skip.size());
  // Room for every skip on one page; each piece uses its first offsets entries.
  const std::span<uint16_t> room = scratch.Room();
  // Turns the skips that fall in this piece from content positions into page offsets, then tests
  // the piece.
  auto unlocked = [&](int32_t PageNo, uint16_t From,
                      uint16_t Count) VEX_REQUIRES(DatabaseLockName) {
    size_t offsets = 0;
    const int64_t pieceEnd = pieceFirst + Count;
    // Skip entries before ByteNo are passed over and never tested.
    for (; next < Skip.size() && Skip[next] < pieceEnd; ++next) {
      // Offset on the page: with the piece starting at content byte 10 on page offset 200, skip 12
      // lies at 202.
      if (Skip[next] >= pieceFirst)
        room[offsets++] = static_cast<uint16_t>(From + (Skip[next] - pieceFirst));
    }
    // The next piece begins at the content byte after this one.
    pieceFirst = pieceEnd;
    return !LPageManager->IsPageRegionLockedSkipping(PageNo, From, Count, room.first(offsets));
  };
  // True when any piece has a locked byte that is not skipped.
  return !ForEachRegionPiece(ByteNo, ByteCount, unlocked);
}

}  // namespace vex
