// The records of one temporary table: appended only, kept in a RAM cache up
// to a tenth of the free memory at creation, and beyond that in a temporary
// file ("VEX..." in the temporary folder, unlinked at once), written one
// record behind.
//
// Record n (0-based, in insertion order) has the id of the low 48 bits of n:
// PageNo = bits 0-31, PageItemNo = bits 32-47. Records below
// FMaxCachedRecordCount lie in the cache at n * RecordBufferSize; the others
// lie in the file at (n - FMaxCachedRecordCount) * RecordBufferSize
// (docs/file-formats.md, "Temporary record file"), and the last of them may
// still wait in FTempPage until the next spilled record or the next read.
//
// Design notes
//   1. Records are never changed or removed one by one: UpdateRecord and
//      DeleteRecord refuse, Empty removes them all.
//   2. FCachedRecordCount = min(RecordCount, FMaxCachedRecordCount) (all
//      records with temporary files disabled); FAllocatedRecordCount >=
//      FCachedRecordCount.
//   3. The file exists exactly while a record lies beyond the cache; its
//      length plus the records waiting in FTempPage covers every such record,
//      and FTempPageRecordCount <= FRecordsPerPage.
//   4. TableState advances with every append and with Empty, so views and
//      position caches taken before an append are known to be stale.
//   5. The cache limit is fixed at creation and does not follow later changes
//      of free memory.
//   6. Empty keeps a cache no larger than its first growth (AllocRecordsBy
//      records), or than kKeptCacheBytes, for the records that come next: a
//      table emptied and filled again (a prepared statement's result, run
//      after run) then takes no new block each time, nor grows one again
//      step by step, copying what it holds and touching pages the process
//      has not used yet (a tenth of a join of 10,000 rows, run after run);
//      a larger cache is still given back. Its old bytes are never read: a
//      record is read only below the record count, and every record there
//      was written after the empty.
//   7. ReadNextCachedRecord is GetRecordBuffer's grmNext step from a record
//      (neither end flag set) cut to the case a result read row by row
//      meets on every row: the next record exists and lies in the cache.
//      Then the plain step copies the same bytes and answers the same id;
//      every other case (the end, a record in the file, no buffer) is left
//      to GetRecordBuffer, which also raises where it must.
//   8. A cache that grows to the size of the memory manager's kept blocks
//      moves into one (design note 2 of VEXMemory.h) with the records it
//      holds so far: a result refilled at each execution of its statement
//      (a table made anew each time) then finds the memory the last one
//      gave up, where the heap put a block that size on pages the system
//      had to hand out afresh, a page fault for every 4 KiB of records. The
//      records and their places are those of the heap's block.
//
// Threads: no lock; the table data calls it under its database's lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "storage/VEXIndexManager.h"

namespace vex {

class TVEXTemporaryRecordManager : public TVEXBaseRecordManager {
 public:
  // 10124 "Invalid record size = 0"; RecordsPerPage 0 counts as 1.
  TVEXTemporaryRecordManager(int32_t RecordBufferSize, int32_t RecordsPerPage,
                             int32_t AllocRecordsBy, bool DisableTempFiles);
  ~TVEXTemporaryRecordManager() override;

  // The ids hold the low 48 bits of a record's number.
  static constexpr uint64_t kIDMask = (uint64_t{1} << 48) - 1;
  // The most bytes of cache that Empty keeps (design note 6).
  static constexpr int64_t kKeptCacheBytes = int64_t{2} << 20;

  static TVEXPageItemID IDOf(int64_t N) {
    const uint64_t n = static_cast<uint64_t>(N) & kIDMask;
    return {static_cast<int32_t>(static_cast<uint32_t>(n)), static_cast<uint16_t>(n >> 32)};
  }
  static int64_t NumberOf(TVEXPageItemID RecordID) {
    return static_cast<int64_t>(uint64_t{static_cast<uint32_t>(RecordID.PageNo)} |
                                uint64_t{RecordID.PageItemNo} << 32);
  }

  int64_t MaxCachedRecordCount() const { return FMaxCachedRecordCount; }
  int64_t CachedRecordCount() const { return FCachedRecordCount; }
  int32_t TempPageRecordCount() const { return FTempPageRecordCount; }
  bool HasTempFile() const { return FTempPageFile != nullptr; }

  // No record left; the file is closed, which deletes it (design note 6 for
  // the cache).
  void Empty(int32_t SessionID) override;
  // Appends; false (nothing changed) on any failure.
  bool AddRecord(int32_t SessionID, const uint8_t* RecordBuffer, TVEXPageItemID& RecordID) override;
  // Count records laid Stride bytes apart, appended as AddRecord appends
  // them one after the other: the number appended, short only where
  // AddRecord would have failed; LastID is the last one's id.
  int32_t AddRecords(const uint8_t* Records, int32_t Stride, int32_t Count, TVEXPageItemID& LastID);
  // Refused (note 1).
  bool UpdateRecord(int32_t SessionID, const uint8_t* RecordBuffer,
                    TVEXPageItemID RecordID) override;
  bool DeleteRecord(int32_t SessionID, TVEXPageItemID& RecordID) override;
  // Insertion order. 10127 when a cached record cannot be copied out, 10129 /
  // 10130 when the file cannot be positioned or read; 10125, 10126, 10128
  // when waiting records cannot be written out first.
  void GetRecordBuffer(int32_t SessionID, TVEXNavigationInfo& NavigationInfo) override;
  // Design note 7: true with record Current + 1 copied into Buffer and its
  // id in Next where it exists and lies in the cache; otherwise false and
  // nothing done.
  // Inline: a result's read takes it once per row.
  bool ReadNextCachedRecord(TVEXPageItemID Current, uint8_t* Buffer, TVEXPageItemID& Next) const {
    // Below FCachedRecordCount a record lies in the cache (note 2), and
    // FCachedRecordCount <= RecordCount.
    const int64_t n = NumberOf(Current) + 1;
    if (n >= FCachedRecordCount || Buffer == nullptr) return false;
    std::memcpy(Buffer, FCache.As<uint8_t>() + n * FRecordBufferSize,
                static_cast<size_t>(FRecordBufferSize));
    Next = IDOf(n);
    return true;
  }
  // The ids as 48-bit numbers: -1, 0 or 1.
  int32_t CompareRecordID(TVEXPageItemID RecordID1, TVEXPageItemID RecordID2) override;
  // n + 1 for a record n that exists, else -1.
  int64_t GetApproximateRecNo(int32_t SessionID, TVEXPageItemID RecordID) override;

  // The notes above; raises EPageManagerIntegrityError naming what is broken.
  void CheckIntegrity();

 private:
  bool InCache(int64_t N) const { return FDisableTempFiles || N < FMaxCachedRecordCount; }
  void GrowCache();
  void WriteTempPage();
  void ReadFileRecord(int64_t N, uint8_t* Buffer);

  int32_t FRecordsPerPage;
  int32_t FPageSize;
  int64_t FCachedRecordCount = 0;
  TVEXMemBlock FCache;
  int64_t FAllocatedRecordCount = 0;
  TVEXMemBlock FTempPage;
  int32_t FTempPageRecordCount = 0;
  std::unique_ptr<TVEXFileStream> FTempPageFile;
  int64_t FMaxCachedRecordCount;
  int32_t FAllocRecordsBy;
  bool FDisableTempFiles;
};

}  // namespace vex
