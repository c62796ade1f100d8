// Internal files: byte sequences kept inside the database file as chains of
// pages linked by the page header's NextPageNo.
//
// The disk engine keeps its system data in them. A transacted file
// (TVEXInternalDBTransactedAccessFile) goes through the page cache within a
// session's change set: its changes reach other connections at commit and
// vanish at rollback, its pages are encrypted like any other, and its whole
// content may be stored compressed. A direct file (TVEXInternalDBDirectAccessFile)
// has a fixed size, is never encrypted and is read and written straight in the
// file, a byte range at a time; its bytes serve mostly as lock targets between
// connections.
//
// Both begin with a 10-byte file header at the start of the first page's data
// (docs/file-formats.md, "Internal files"); content byte n lies in chain page
// (n + 10) div D at data offset (n + 10) mod D, D being the page data size.
//
// Invariants:
//   1. A closed file has StartPageNo -1; every operation but create, open and
//      delete refuses it (30389 transacted, 20156 direct).
//   2. Every page of a chain has the file's page type; a chain is walked at
//      most as many steps as the file has pages, so a damaged chain (cut short,
//      or looping back) raises 20300 and never hangs.
//   3. A transacted file's chain is never shorter than its stored size needs;
//      pages that a shrink leaves behind stay in the chain and are used again
//      when the file grows.
//   4. A direct file's page list (FFilePages) is its chain in order, so
//      locating a byte needs no walk; its usable size lies inside that list.
//   5. Every page taken during an operation is released on every way out.
//
// Threads: every operation REQUIRES the owning database's lock
// (VEX_REQUIRES). Between connections,
// transacted files rely on the page cache's change detection and the commit's
// header lock; direct files rely on byte locks their owners take.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "foundation/VEXGuards.h"
#include "foundation/compression/VEXCompression.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

// The header at the start of an internal file's first page data.
#pragma pack(push, 1)
struct TVEXInternalFileHeader {
  uint8_t HeaderSize;
  // Content bytes in the chain.
  int32_t StoredSize;
  // The content's size after decompression (transacted files; 0 in direct).
  int32_t ContentSize;
  // TVEXCompressionAlgorithm of the stored content (0 in direct files).
  uint8_t CompressionAlgorithm;
};
static_assert(sizeof(TVEXInternalFileHeader) == 10);
#pragma pack(pop)

class TVEXInternalDBTransactedAccessFile {
 public:
  // A closed file whose pages have that type.
  TVEXInternalDBTransactedAccessFile(TVEXDiskPageManager* PageManager, uint16_t PageTypeID);

  // A new one-page file with an empty header in the session's change set;
  // 30383 when the file has a start page.
  void CreateFile(int32_t SessionID) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Makes StartPageNo the file's start; -1 leaves the start as it was.
  void OpenFile(int32_t StartPageNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Removes every page of the chain in the session (freed at its commit);
  // a StartPageNo other than -1 first becomes the start. The file is closed
  // afterwards; the pages a shrink left in the chain go too. 20300, freeing
  // nothing, when the chain loops, runs past the page count,
  // meets a page of another type or one of Others (pages other files hold):
  // a damaged chain is not followed into what another structure holds.
  void DeleteFile(int32_t SessionID, int32_t StartPageNo = -1, const std::set<int32_t>& Others = {})
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The pages of the chain from StartPageNo, each of this file's type, in
  // order; a chain that loops, runs past the page count or meets a page of
  // another type ends there (nothing raised for the damage).
  std::vector<int32_t> ChainPages(int32_t SessionID, int32_t StartPageNo)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // Resets the first page of a damaged file to a default page header and an
  // empty file header, accepting a wrong CRC or type; the page is not marked
  // changed. 20301 without a start page.
  void InitFileHeader(int32_t SessionID) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Sizes the chain for NewSize stored bytes and sets the header.
  void SetFileSize(int32_t SessionID, int32_t NewSize, int32_t DecompressedSize,
                   TVEXCompressionAlgorithm CompressionAlgorithm)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The header; FileWasChanged when the first page was read from the file for
  // this call (another connection changed it, or it was not cached).
  void GetFileSize(int32_t SessionID, int32_t& Size, int32_t& DecompressedSize,
                   TVEXCompressionAlgorithm& CompressionAlgorithm, bool& FileWasChanged,
                   bool SyncronizeAllowed) VEX_REQUIRES(LPageManager->DatabaseLock());
  // The content size.
  int32_t GetSize(int32_t SessionID) VEX_REQUIRES(LPageManager->DatabaseLock());
  // The first Count bytes of the content. 30387 when the content is shorter,
  // 30388 when the chain ends before the stored bytes, 20189 when they do not
  // decompress.
  void ReadFile(int32_t SessionID, void* Buffer, int32_t Count, bool SynchronizeAllowed)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // GetFileSize with SynchronizeAllowed, Check on the sizes read (it may
  // raise), Content a block of max(ContentSize, 1) bytes, then ReadFile of
  // ContentSize bytes with FileWasChanged as its SynchronizeAllowed: the
  // same answers, errors and bytes, in one hold of the first page when the
  // content lies on it uncompressed (design note at its definition).
  using TSizeCheck = void (*)(TVEXDiskPageManager& Pages, int32_t StoredSize, int32_t ContentSize,
                              TVEXCompressionAlgorithm Algorithm);
  void ReadWholeFile(int32_t SessionID, bool SynchronizeAllowed, TSizeCheck Check,
                     TVEXMemBlock& Content, int32_t& ContentSize, bool& FileWasChanged)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // ReadWholeFile takes the content from the first page's one hold while
  // fastpath::WholeFileInOneHold (VEXFastPaths.h) is on.
  // Replaces the content with Count bytes, compressed by Algorithm at
  // CompressionMode (0-9); 20187 when compression fails.
  void WriteFile(int32_t SessionID, const void* Buffer, int32_t Count,
                 TVEXCompressionAlgorithm Algorithm, uint8_t CompressionMode)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The file's lock byte: byte 0 of the first page.
  bool LockFile() VEX_REQUIRES(LPageManager->DatabaseLock());
  bool UnlockFile() VEX_REQUIRES(LPageManager->DatabaseLock());

  TVEXDiskPageManager* PageManager() const { return LPageManager; }
  int32_t StartPageNo() const { return FStartPageNo; }

 private:
  void CheckOpened(const char* Operation) const;
  // The page number of chain page Index (0 the first).
  int32_t ChainPageNo(int32_t SessionID, int64_t Index, bool SynchronizeAllowed)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The page after PageNo in the chain, the page read as one of this file's
  // type.
  int32_t NextPageOf(int32_t SessionID, int32_t PageNo) VEX_REQUIRES(LPageManager->DatabaseLock());

  TVEXDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
};

class TVEXInternalDBDirectAccessFile {
 public:
  TVEXInternalDBDirectAccessFile(TVEXDiskPageManager* PageManager, uint16_t PageTypeID);

  // A new file of Size zero bytes, created in the system session (-2): its
  // pages reach the file when that session commits. 20157 when the file has a
  // start page.
  void CreateFile(int32_t Size) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Opens the file at StartPageNo (-1 keeps the start) and lists its pages,
  // never reading byte 0 of the first page (another connection may hold it).
  // A one-page file is usable up to the end of its page.
  void OpenFile(int32_t StartPageNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Removes every page in the system session; the file is closed afterwards.
  // 20300, freeing nothing, when the chain loops, runs past the page count or
  // meets one of Others (pages other files hold); 20155 for a page of another
  // type.
  void DeleteFile(int32_t StartPageNo = -1, const std::set<int32_t>& Others = {})
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The pages of the chain from StartPageNo, each of this file's type, in
  // order; a chain that loops, runs past the page count or meets a page of
  // another type ends there (nothing raised for the damage).
  std::vector<int32_t> ChainPages(int32_t StartPageNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  // The stored size, read from the file each time.
  int32_t GetSize() VEX_REQUIRES(LPageManager->DatabaseLock());
  // Count bytes at content Position. 20159 for a position past the usable
  // size; a read stops where the chain ends, a write below the stored size
  // (20158) that meets the chain's end raises 20300.
  void ReadBuffer(void* Buffer, int32_t Count, int32_t Position)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  void WriteBuffer(const void* Buffer, int32_t Count, int32_t Position)
      VEX_REQUIRES(LPageManager->DatabaseLock());

  bool LockFile() VEX_REQUIRES(LPageManager->DatabaseLock());
  bool UnlockFile() VEX_REQUIRES(LPageManager->DatabaseLock());
  // The file byte that holds content byte ByteNo.
  bool LockByte(int32_t ByteNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  bool UnlockByte(int32_t ByteNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  // The file bytes of content bytes First < Second released in one step
  // (TVEXDatabaseFile::UnlockBytePair); false, releasing nothing, when they
  // lie on two pages or the step cannot be made.
  bool UnlockBytePair(int32_t First, int32_t Second) VEX_REQUIRES(LPageManager->DatabaseLock());
  bool IsByteLocked(int32_t ByteNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Whether any of ByteCount content bytes from ByteNo is locked, by another
  // connection or by this one; false for ByteCount <= 0.
  bool IsRegionLocked(int32_t ByteNo, int32_t ByteCount) VEX_REQUIRES(LPageManager->DatabaseLock());
  // The same without the content bytes in Skip (ascending, inside the
  // region): one system call a page where no other connection holds a
  // skipped byte (os::File::TestLockSkipping).
  bool IsRegionLockedSkipping(int32_t ByteNo, int32_t ByteCount, std::span<const int32_t> Skip)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // ByteCount content bytes from ByteNo locked (or unlocked) as one lock per
  // page they lie on: what LockByte of each would hold, in a system call per
  // page instead of one per byte. False when a lock was refused; the pieces
  // locked before it are given back.
  bool LockRegion(int32_t ByteNo, int32_t ByteCount) VEX_REQUIRES(LPageManager->DatabaseLock());
  bool UnlockRegion(int32_t ByteNo, int32_t ByteCount) VEX_REQUIRES(LPageManager->DatabaseLock());
  // Whether ByteCount content bytes from ByteNo lie on one page, so that
  // LockRegion takes or refuses them in one step.
  bool RegionOnOnePage(int32_t ByteNo, int32_t ByteCount) const;

  TVEXDiskPageManager* PageManager() const { return LPageManager; }
  int32_t StartPageNo() const { return FStartPageNo; }
  // The usable size in memory.
  int32_t FileSize() const { return FFileSize; }
  // The stored size as OpenFile read it.
  int32_t StoredSize() const { return FStoredSize; }
  const std::vector<int32_t>& FilePages() const { return FFilePages; }

 private:
  // Calls Piece(pageNo, offset, count) for each page's share of ByteCount
  // content bytes from ByteNo, in order, while it answers true.
  template <class F>
  bool ForEachRegionPiece(int32_t ByteNo, int32_t ByteCount, F&& Piece)
      VEX_REQUIRES(LPageManager->DatabaseLock());

  struct Location {
    int32_t PageIndex;
    uint16_t PageOffset;
  };
  void CheckOpened(const char* Operation) const;
  Location Locate(int64_t Position) const;
  // The page header read straight from the file, its type checked (20155).
  void ReadPageHeader(int32_t PageNo, void* Header, bool SkipLockByte)
      VEX_REQUIRES(LPageManager->DatabaseLock());
  // The page after PageNo in the chain, its header read as ReadPageHeader
  // reads it.
  int32_t NextPageOf(int32_t PageNo) VEX_REQUIRES(LPageManager->DatabaseLock());
  void CheckPageType(const TVEXDiskPageHeader& Header) const;
  template <class Move>
  int64_t MoveBytes(int32_t Count, int32_t Position, Move move)
      VEX_REQUIRES(LPageManager->DatabaseLock());

  TVEXDiskPageManager* LPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageTypeID;
  int32_t FFileSize = 0;
  int32_t FStoredSize = 0;
  std::vector<int32_t> FFilePages;
};

}  // namespace vex
