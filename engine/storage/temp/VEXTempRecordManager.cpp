/*
 * Stores a temporary table's fixed-size records in arrival order, numbered from 0: the first
 * FMaxCachedRecordCount sit in a growing RAM cache and later ones go to a temporary file at slot n
 * minus that cap, while with temporary files disabled the cache takes every record. Appends
 * advance FTableState; updates and deletes are refused. A spilled record waits in FTempPage and
 * reaches the file when the next one spills or a file record is read.
 */
#include "storage/temp/VEXTempRecordManager.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXMemory.h"
#include "storage/VEXBaseSession.h"
#include "storage/VEXPage.h"
#include "storage/memory/VEXMemEngineSupport.h"

namespace vex {

namespace {
constexpr const char* kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr const char* kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// Raises Code with the wanted position, the position held before and the stream's size when the
// seek does not land exactly on Position.
void SeekOrRaise(rtl::TStream& Stream, int64_t Position, int32_t Code) {
  const int64_t before = Stream.Position();
  if (Stream.Seek(Position, rtl::soFromBeginning) != Position)
    throw EVEXException(Code, kSeekMessage, Position, before, Stream.GetSize());
}
}  // namespace

TVEXTemporaryRecordManager::TVEXTemporaryRecordManager(int32_t RecordBufferSize,
                                                       int32_t RecordsPerPage,
                                                       int32_t AllocRecordsBy,
                                                       bool DisableTempFiles)
    : FRecordsPerPage(std::max(RecordsPerPage, 1)),
      FAllocRecordsBy(std::max(AllocRecordsBy, 1)),
      FDisableTempFiles(DisableTempFiles) {
  if (RecordBufferSize <= 0) throw EVEXException(10124, "Invalid record size = 0");
  FRecordBufferSize = RecordBufferSize;
  FPageSize = FRecordsPerPage * RecordBufferSize;
  // The cap is a tenth of free memory in records: e.g. 100 MB free and 100-byte records allow
  // 100000 cached records.
  FMaxCachedRecordCount = MemoryManager->GetFreeMemorySize() / 10 / RecordBufferSize;
  FTempPage = TVEXMemBlock::GetMem(FPageSize);
}

TVEXTemporaryRecordManager::~TVEXTemporaryRecordManager() { Empty(kSystemSessionID); }

void TVEXTemporaryRecordManager::Empty(int32_t /*SessionID*/) {
  FRecordCount = 0;
  FTempPageRecordCount = 0;
  FCachedRecordCount = 0;
  // Design note 6: a cache of the first growth, or of up to
  // kKeptCacheBytes, stays.
  if (FAllocatedRecordCount > FAllocRecordsBy &&
      FAllocatedRecordCount * FRecordBufferSize > kKeptCacheBytes) {
    // A larger cache is freed; e.g. with AllocRecordsBy 1000 the 1000-record block of the first
    // growth is always kept, whatever kKeptCacheBytes is.
    FAllocatedRecordCount = 0;
    FCache.Reset();
  }
  // Closing the file deletes it.
  FTempPageFile.reset();
  ++FTableState;
}

// The first growth allocates AllocRecordsBy records and each later one doubles: with 1000 that is
// 1000, 2000, 4000, 8000.
void TVEXTemporaryRecordManager::GrowCache() {
  // Geometric growth keeps appends linear; the cache never passes its limit
  // while files may take the rest.
  int64_t wanted =
      FAllocatedRecordCount + std::max<int64_t>(FAllocRecordsBy, FAllocatedRecordCount);
  if (!FDisableTempFiles) wanted = std::min(wanted, FMaxCachedRecordCount);
  const int64_t bytes = wanted * FRecordBufferSize;
  if (TVEXMemoryManager::KeepsBlockOf(bytes) && fastpath::KeptBlocks.On()) {
    // Design note 8: the records so far move to a kept block.
    TVEXMemBlock kept(MemoryManager->GetKeptMem(bytes));
    // A kept block is a different block, so the records already cached are copied into it before
    // it replaces the cache.
    if (FCachedRecordCount > 0)
      std::memcpy(kept.Get(), FCache.Get(),
                  static_cast<size_t>(FCachedRecordCount * FRecordBufferSize));
    FCache = std::move(kept);
  } else {
    enginesupport::ResizeBlock(FCache, bytes);
  }
  FAllocatedRecordCount = wanted;
}

void TVEXTemporaryRecordManager::WriteTempPage() {
  if (FTempPageRecordCount == 0) return;
  if (FTempPageRecordCount > FRecordsPerPage)
    throw EVEXException(10126, "Invalid record count = %d. Limit is %d", FTempPageRecordCount,
                        FRecordsPerPage);
  // First file slot of the waiting records: e.g. a cap of 100, 101 records counted and one waiting
  // (record 100) gives slot 0, at byte 0.
  const int64_t first = FRecordCount - FMaxCachedRecordCount - FTempPageRecordCount;
  SeekOrRaise(*FTempPageFile, first * FRecordBufferSize, 10128);
  const int32_t bytes = FTempPageRecordCount * FRecordBufferSize;
  if (FTempPageFile->Write(FTempPage.Get(), bytes) != bytes)
    throw EVEXException(10125, "Error writing to stream");
  FTempPageRecordCount = 0;
}

bool TVEXTemporaryRecordManager::AddRecord(int32_t /*SessionID*/, const uint8_t* RecordBuffer,
                                           TVEXPageItemID& RecordID) {
  try {
    const int64_t n = FRecordCount;
    // A record number past kIDMask has no record ID, so the append is refused.
    if (n > static_cast<int64_t>(kIDMask)) return false;
    // The cache grows only when full and, with files allowed, still under its cap; otherwise the
    // record spills.
    if (FCachedRecordCount >= FAllocatedRecordCount &&
        (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount))
      GrowCache();
    if (FCachedRecordCount < FAllocatedRecordCount) {
      // Cached records are always the first ones, so record n sits n records into the cache.
      std::memcpy(FCache.As<uint8_t>() + n * FRecordBufferSize, RecordBuffer,
                  static_cast<size_t>(FRecordBufferSize));
      ++FCachedRecordCount;
    } else {
      if (FTempPageFile == nullptr) FTempPageFile = TVEXFileStream::CreateTemporary();
      // The waiting record goes out as the next one comes in: the file is
      // written one record behind.
      WriteTempPage();
      std::memcpy(FTempPage.As<uint8_t>() + int64_t{FTempPageRecordCount} * FRecordBufferSize,
                  RecordBuffer, static_cast<size_t>(FRecordBufferSize));
      ++FTempPageRecordCount;
    }
    RecordID = IDOf(n);
    ++FRecordCount;
    ++FTableState;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int32_t TVEXTemporaryRecordManager::AddRecords(const uint8_t* Records, int32_t Stride,
                                               int32_t Count, TVEXPageItemID& LastID) {
  int32_t added = 0;
  // The records that fit the cache go in with one check of its room; the
  // rest, and any the cache cannot grow for, one at a time.
  while (added < Count) {
    // The bulk copy needs cache room for the next record number and an ID for it; any other record
    // goes through AddRecord, whose first refusal ends the loop.
    if (FCachedRecordCount >= FAllocatedRecordCount || !InCache(FRecordCount) ||
        FRecordCount > static_cast<int64_t>(kIDMask)) {
      if (!AddRecord(kSystemSessionID, Records + int64_t{added} * Stride, LastID)) break;
      ++added;
      continue;
    }
    // Copies the least of free cache slots, records left and IDs left: e.g. 300 free slots and 500
    // left copy 300, and the next pass grows the cache through AddRecord.
    const int64_t room =
        std::min<int64_t>({FAllocatedRecordCount - FCachedRecordCount, int64_t{Count - added},
                           static_cast<int64_t>(kIDMask) + 1 - FRecordCount});
    uint8_t* to = FCache.As<uint8_t>() + FRecordCount * FRecordBufferSize;
    const uint8_t* from = Records + int64_t{added} * Stride;
    if (Stride == FRecordBufferSize) {
      std::memcpy(to, from, static_cast<size_t>(room * FRecordBufferSize));
    } else {
      for (int64_t i = 0; i < room; ++i, to += FRecordBufferSize, from += Stride)
        std::memcpy(to, from, static_cast<size_t>(FRecordBufferSize));
    }
    FCachedRecordCount += room;
    FRecordCount += room;
    // One step per record, as AddRecord steps (wrapping as it would).
    FTableState =
        static_cast<int32_t>(static_cast<uint32_t>(FTableState) + static_cast<uint32_t>(room));
    added += static_cast<int32_t>(room);
    LastID = IDOf(FRecordCount - 1);
  }
  return added;
}

bool TVEXTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, TVEXPageItemID) {
  return false;
}

bool TVEXTemporaryRecordManager::DeleteRecord(int32_t, TVEXPageItemID&) { return false; }

void TVEXTemporaryRecordManager::ReadFileRecord(int64_t N, uint8_t* Buffer) {
  WriteTempPage();
  if (FTempPageFile == nullptr) throw EVEXException(10129, kSeekMessage, N, int64_t{0}, int64_t{0});
  // The waiting record is written first so a read can find it in the file; e.g. record 103 with a
  // cap of 100 is read from slot 3.
  const int64_t position = (N - FMaxCachedRecordCount) * FRecordBufferSize;
  SeekOrRaise(*FTempPageFile, position, 10129);
  const int32_t got = FTempPageFile->Read(Buffer, FRecordBufferSize);
  if (got != FRecordBufferSize)
    throw EVEXException(10130, kReadMessage, position, FTempPageFile->GetSize(), FRecordBufferSize,
                        got);
}

void TVEXTemporaryRecordManager::GetRecordBuffer(int32_t /*SessionID*/,
                                                 TVEXNavigationInfo& NavigationInfo) {
  TVEXNavigationInfo& info = NavigationInfo;
  if (FRecordCount == 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  int64_t n = -1;
  const TVEXGetRecordMode mode = info.GetRecordMode;
  // From the start a forward step reaches record 0 and a backward one reports BOF, any other mode
  // an error; the end position mirrors this with the last record.
  if (info.FirstPosition) {
    info.GetRecordResult = mode == grmNext ? grrOK : mode == grmPrior ? grrBOF : grrError;
    n = 0;
  } else if (info.LastPosition) {
    info.GetRecordResult = mode == grmPrior ? grrOK : mode == grmNext ? grrEOF : grrError;
    n = FRecordCount - 1;
  } else {
    const int64_t current = NumberOf(info.RecordID);
    switch (mode) {
      case grmCurrent:
        n = current;
        info.GetRecordResult = current < FRecordCount ? grrOK : grrError;
        break;
      case grmNext:
        n = current + 1;
        info.GetRecordResult = current >= FRecordCount - 1 ? grrEOF : grrOK;
        break;
      case grmPrior:
        // From beyond the end the prior record is the last one.
        n = std::min(current, FRecordCount) - 1;
        // Current 0 reports BOF; e.g. with 5 records, current 7 steps back to record 4 and current
        // 3 to record 2.
        info.GetRecordResult = current <= 0 ? grrBOF : grrOK;
        break;
    }
  }
  // Hitting either end marks the move finished; any result but OK leaves the buffer, RecordID and
  // position flags as they were.
  if (info.GetRecordResult == grrEOF || info.GetRecordResult == grrBOF) info.SetEndOfMove();
  if (info.GetRecordResult != grrOK) return;
  info.FirstPosition = false;
  info.LastPosition = false;
  if (info.RecordBuffer == nullptr) throw EVEXException(10127, "Error retrieving record");
  if (InCache(n)) {
    if (n >= FCachedRecordCount) throw EVEXException(10127, "Error retrieving record");
    std::memcpy(info.RecordBuffer, FCache.As<uint8_t>() + n * FRecordBufferSize,
                static_cast<size_t>(FRecordBufferSize));
  } else {
    ReadFileRecord(n, info.RecordBuffer);
  }
  info.RecordID = IDOf(n);
}

int32_t TVEXTemporaryRecordManager::CompareRecordID(TVEXPageItemID RecordID1,
                                                    TVEXPageItemID RecordID2) {
  const int64_t a = NumberOf(RecordID1);
  const int64_t b = NumberOf(RecordID2);
  return a > b ? 1 : a < b ? -1 : 0;
}

int64_t TVEXTemporaryRecordManager::GetApproximateRecNo(int32_t /*SessionID*/,
                                                        TVEXPageItemID RecordID) {
  const int64_t n = NumberOf(RecordID);
  // Record numbers are 1-based here: record 0 is RecNo 1, and a number past the end answers -1.
  return n < FRecordCount ? n + 1 : -1;
}

// Checks the counters against one another and raises once listing every fault: the cache should
// hold every record with files disabled, else up to the cap, and the file must hold every spilled
// record no longer waiting.
void TVEXTemporaryRecordManager::CheckIntegrity() {
  std::string faults;
  const int64_t cached =
      FDisableTempFiles ? FRecordCount : std::min(FRecordCount, FMaxCachedRecordCount);
  if (FCachedRecordCount != cached) faults += "the cache holds the wrong number of records; ";
  if (FAllocatedRecordCount < FCachedRecordCount) faults += "the cache is too small; ";
  const int64_t spilled = FRecordCount - FCachedRecordCount;
  if ((spilled > 0) != (FTempPageFile != nullptr))
    faults += "the file exists without spilled records, or the reverse; ";
  if (FTempPageRecordCount > FRecordsPerPage || FTempPageRecordCount > spilled)
    faults += "too many records wait for the file; ";
  if (FTempPageFile != nullptr &&
      FTempPageFile->GetSize() < (spilled - FTempPageRecordCount) * FRecordBufferSize)
    faults += "the file is shorter than its records; ";
  if (!faults.empty()) throw EPageManagerIntegrityError("temporary record store: " + faults);
}

}  // namespace vex
