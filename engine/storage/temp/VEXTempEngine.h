// The temporary storage engine: the process-wide database "TEMP" and its
// tables, which hold result sets and other throw-away rows for a while inside
// one process.
//
// A temporary table appends records to a TVEXTemporaryRecordManager (RAM,
// then a temporary file), keeps its index pages in a TVEXTemporaryPageManager
// (RAM, then a page file) and its BLOB values in one append-only BLOB stream:
// each value is a 20-byte descriptor followed by its compressed bytes, and the
// record's BLOB field holds the descriptor's 64-bit offset
// (docs/file-formats.md, "Temporary BLOB stream"). With temporary files
// disabled (by the cursor that creates the table) everything stays in memory.
//
// Design notes
//   1. Records are only appended: updates and deletes are refused (false),
//      and a BLOB value written again is appended anew, the old bytes staying.
//   2. Every append advances the record store's TableState, so cursor views
//      and position caches taken before it are known to be stale.
//   3. Every session of "TEMP" has the id 0: one change set per table.
//   4. The page manager exists from CreateTable on; the BLOB stream exists
//      while the table has BLOB fields (emptying the table gives it a fresh
//      one).
//   5. A step forward from a record of a cursor that reads the table in
//      record order with no range, filter or DISTINCT goes to the record
//      store's ReadNextCachedRecord (design note 7 of VEXTempRecordManager.h) when the next record
//      lies in the cache: a result read row by row then skips the table
//      data's general step (the view checks, the navigation record, the
//      index-or-store choice), whose outcome for such a cursor is that same
//      copy, the cursor on the record read, both end flags false. Every other
//      step takes the general one.
//   6. A large value (kBLOBFileFrom bytes or more) does not grow the stream's
//      block by doubling. It once did, up to the stream's limit (1 MiB): fresh
//      memory each time, whose page faults (tens of microseconds each on the
//      machines measured) were nearly all of reading the value (22 ms for 1
//      MB). Such a value then sent the stream to its file at once; but through
//      the file every query's read of a megabyte made the system find 256 pages
//      for the file, copy into them, copy out of them and drop them with the
//      file (0.8 to 1.7 ms for 1 MB, 8 to 10 for 10 MB, where SQLite took 0.2
//      and 2). Now the value stays in memory while the stream holds no more
//      than kBLOBMemoryUpTo bytes (16 MiB) with it, in a block taken at that
//      size at once and readied for the copy (TVEXMemoryStream::Reserve), and
//      raises the stream's limit to what it holds. A 10 MB block of fresh
//      memory cost about what the file does (8 to 19 ms against 8 to 9), so up
//      to the round that measured it streams past 4 MiB kept to the file; the
//      block now comes from the one a result gave up when its table went (the
//      destructor gives it to rtl's keeper, design note 3 of FreshMemory.h)
//      whenever one is kept, so that only the first large result of a program
//      pays for fresh memory (10 MB read by a new query: 2.2 to 3.0 ms once a
//      block is kept, 6 to 10 through the file; the first read of a program 37
//      to 56 ms, 24 to 39 through the file). Memory stays bounded: a live
//      result holds its stream (at most kBLOBMemoryUpTo bytes, or the file
//      beyond), and the keeper at most one such block (besides its text's). A
//      value that would take the stream past kBLOBMemoryUpTo sends it to its
//      file, as before. The bytes, offsets and reads are the same either way
//      (the stream never moves back, and nothing else tells where it lies);
//      fastpath::LargeBLOBsInMemory off takes the file road, for the twin test.
//   7. An emptied table keeps its BLOB stream's memory block (at most
//      kBLOBMemoryUpTo bytes, as the stream in memory holds no more) for the
//      values of its next fill, emptied as a new stream is. A prepared query's
//      result table is emptied and filled again at each execution (design note
//      8 of VEXRelationalAlgebra.h): a large value read again took a new block
//      each time, whose pages the system had to find anew (256 faults for 1 MB,
//      tens of microseconds each on the machines measured). The generation
//      still moves, so readers of the old values read nothing, as they did; the
//      stream's bytes, offsets and reads are a new stream's.
//      fastpath::KeepBLOBBlock off makes a new stream each time, for the twin
//      test. A stream not kept gives its block to rtl's keeper, as the table's
//      end does (design note 6).
//
// Threads: one lock, the database's; every table operation REQUIRES it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/VEXDatabaseData.h"
#include "storage/VEXTableData.h"
#include "storage/memory/VEXMemEngine.h"
#include "storage/memory/VEXMemEngineSupport.h"
#include "storage/temp/VEXTempPageManager.h"
#include "storage/temp/VEXTempRecordManager.h"

namespace vex {

class TVEXTemporaryTableData : public TVEXInProcessTableData {
 public:
  static constexpr int32_t kBLOBDescriptorSize = 20;

  TVEXTemporaryTableData(TVEXDatabaseData* aDatabaseData, int32_t RecordsPerPage,
                         int32_t AllocRecordsBy);
  // Empties the table, drops its indexes and frees its pages. Never raises.
  ~TVEXTemporaryTableData() override;

  TVEXTemporaryRecordManager* TemporaryRecordManager() const {
    return static_cast<TVEXTemporaryRecordManager*>(FRecordManager.get());
  }
  TVEXTemporaryPageManager* TemporaryPageManager() const {
    return static_cast<TVEXTemporaryPageManager*>(OwnedPageManager());
  }
  TVEXStream* BLOBFile() const { return FBLOBFile.get(); }
  // A large value may stay in the BLOB stream's memory (design note 6)
  // while fastpath::LargeBLOBsInMemory is on; an emptied table keeps its
  // BLOB stream's memory block (design note 7) while fastpath::KeepBLOBBlock
  // is on (VEXFastPaths.h).
  // Counts the BLOB files the table has had: a reader of a stored value
  // (a stream opened for reading) reads nothing once its file is gone.
  uint64_t BLOBFileGeneration() const { return FBLOBFileGeneration; }

  // 10132 "Error creating table - no fields were specified" without fields.
  void CreateTable(TVEXCursor* Cursor, TVEXFieldDefs& FieldDefs, TVEXIndexDefs& IndexDefs,
                   TVEXConstraintDefs& ConstraintDefs) VEX_REQUIRES(DatabaseLock()) override;
  void EmptyTable(TVEXCursor* Cursor) VEX_REQUIRES(DatabaseLock()) override;

  // BLOBs (design note 1). Writing: 10144 without BLOB stream, 10422 when its
  // end cannot be reached, 10145 on a short write. Opening: 10140, 10141,
  // 10142. Direct data: 10509 / 10510 reading, 10506 / 10507 / 10508 writing.
  void WriteBLOBFieldToRecordBuffer(TVEXCursor& Cursor, int32_t FieldNo, TVEXStream& BLOBStream)
      VEX_REQUIRES(DatabaseLock()) override;
  std::unique_ptr<TVEXStream> InternalCreateBlobStream(TVEXCursor& Cursor, bool ToInsert,
                                                       int32_t FieldNo, TVEXBLOBOpenMode OpenMode)
      VEX_REQUIRES(DatabaseLock()) override;
  void GetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData)
      VEX_REQUIRES(DatabaseLock()) override;
  void SetDirectBlobData(TVEXCursor& Cursor, int32_t FieldNo, uint8_t* RecordBuffer,
                         TVEXPartialTemporaryBLOBDescriptor& BLOBDescriptor, uint8_t*& pBlobData)
      VEX_REQUIRES(DatabaseLock()) override;
  std::unique_ptr<TVEXBlobPieceSink> DirectBlobSink(TVEXCursor& Cursor, int32_t FieldNo,
                                                    uint8_t* RecordBuffer)
      VEX_REQUIRES(DatabaseLock()) override;

  // Design note 5, else as the base.
  TVEXGetRecordResult GetRecordBuffer(TVEXCursor& Cursor, TVEXGetRecordMode GetRecordMode)
      VEX_REQUIRES(DatabaseLock()) override;

  // 10134 without record store, 10135 without current record buffer; the new
  // record's id goes to the cursor; false when the append fails.
  bool InsertRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;
  // Count records laid Stride bytes apart, each inserted as InsertRecord
  // inserts the cursor's current record: the number inserted (short where
  // InsertRecord answers false); the cursor stands on the last. Raises as
  // InsertRecord does.
  int32_t AppendRecords(TVEXCursor& Cursor, uint8_t* Buffers, int32_t Stride, int32_t Count)
      VEX_REQUIRES(DatabaseLock());
  // Refused: false, nothing changes.
  bool DeleteRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;
  bool UpdateRecord(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;

  // Record RecNo - 1 (record 0 for RecNo < 2); 10136 without record store.
  void InternalSetRecNo(TVEXCursor& Cursor, int64_t RecNo) VEX_REQUIRES(DatabaseLock()) override;
  // 10137 without record store.
  int64_t InternalGetRecNo(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;
  // 10133 without record store.
  int64_t InternalGetRecordCount(TVEXCursor& Cursor) VEX_REQUIRES(DatabaseLock()) override;

 protected:
  void CreateRecordManager() VEX_REQUIRES(DatabaseLock()) override;
  int64_t GetBitmapRecNoByRecordID(TVEXPageItemID RecordID) override;
  TVEXPageItemID GetRecordIDByBitmapRecNo(int64_t RecNo) override;

 private:
  TVEXTemporaryRecordManager& Records(int32_t ErrorCode) const {
    return static_cast<TVEXTemporaryRecordManager&>(RecordStore(ErrorCode));
  }
  TVEXStream& BlobFile(int32_t ErrorCode) const;
  void RecreateBLOBFile();
  // Appends a descriptor and its bytes; answers the descriptor's offset.
  int64_t AppendBLOB(const TVEXPartialTemporaryBLOBDescriptor& Descriptor, const uint8_t* Data,
                     int32_t SeekCode, int32_t WriteCode);
  // AppendBLOB's first half: the descriptor alone, its bytes to follow. A
  // large value first moves the BLOB stream to its file (design note 6).
  int64_t AppendBLOBDescriptor(const TVEXPartialTemporaryBLOBDescriptor& Descriptor,
                               int32_t SeekCode, int32_t WriteCode);
  // The descriptor at Offset; the stream stands behind it afterwards.
  TVEXPartialTemporaryBLOBDescriptor ReadDescriptor(int64_t Offset, int32_t SeekCode,
                                                    int32_t ReadCode);
  int64_t OffsetOf(const uint8_t* RecordBuffer, int32_t FieldNo) const;
  void SetOffset(uint8_t* RecordBuffer, int32_t FieldNo, int64_t Offset, bool IsNull) const;

  int32_t FRecordsPerPage;
  int32_t FAllocRecordsBy;
  std::unique_ptr<TVEXStream> FBLOBFile;
  uint64_t FBLOBFileGeneration = 0;
};

class TVEXTemporaryDatabaseData : public TVEXInProcessDatabaseData {
 public:
  // Named "TEMP"; no page manager; every session of id 0 (design note 3).
  TVEXTemporaryDatabaseData();

 protected:
  // A new temporary table: 10 records per write-back page, a cache growing
  // from 1000 records.
  std::unique_ptr<TVEXTableData> NewTableData() override;
};

}  // namespace vex
