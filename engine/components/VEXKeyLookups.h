// Look-ups of a local cursor's table by the key of one of its indexes, as a
// join makes them for each of its driving rows: the key written into a key
// record of the cursor, the index walked for the records of that key, and
// the look-ups of a batch of keys made at once (TVEXTableData::
// FindFirstEqualKeys, ReadRecordsInPageOrder). What the records found are
// shown as, and what a join remembers of them, is the caller's (the
// operators' table: design note 12 of VEXAOTableDataset.h and the notes
// beside it say why these look-ups find what a walk of the index finds).
//
// Design notes
//   1. A key value is written into the key record as the cursor's
//      SetFieldValue writes it, but a text longer than its column is told
//      by the result (TVEXKeyFit::TooLong) before it is copied, instead of
//      the copy's 20056 "Buffer size exceeded": no record of the index can
//      hold such a key, and the caller then decides how the row meets its
//      candidates. The columns written before it are left as written; the
//      next key writes every column again.
//
// Threads: used by the thread running the statement, like its cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "foundation/VEXGuards.h"
#include "foundation/VEXKeptVector.h"
#include "foundation/VEXMemory.h"
#include "foundation/value/VEXFieldTypes.h"
#include "storage/VEXPage.h"

namespace vex {

class TVEXIndexSearchInfo;
class TVEXLocalCursor;
class TVEXTableData;
class TVEXVariant;

// Whether a key's values fit its key record (design note 1).
enum class TVEXKeyFit : uint8_t { Fits, TooLong };

// Buffers of one size, many to a kept block of the memory manager (design
// note 15 of VEXAOTableDataset.h), each zero-filled when made, and where
// each one begins.
struct TVEXBufferRows {
  // One kept block's least room, its guard marks left out (design note 2
  // of VEXMemory.h).
  static constexpr size_t kPieceBytes = TVEXMemoryManager::kSmallestKeptBlock - 16;
  std::vector<TVEXMemBlock> Pieces;
  TVEXKeptVector<uint8_t*> Rows;
  int32_t Size = -1;
  // At least Count buffers of Bytes each, those there were staying (none
  // where Bytes is another size): the number there were.
  size_t Grow(size_t Count, int32_t Bytes);
};

class TVEXKeyLookups {
 public:
  TVEXKeyLookups();
  ~TVEXKeyLookups();
  TVEXKeyLookups(const TVEXKeyLookups&) = delete;
  TVEXKeyLookups& operator=(const TVEXKeyLookups&) = delete;

  // Look-ups by the first KeyFieldCount columns of index IndexID of the
  // cursor's table, through Cursor (which must outlive them, or Reset come
  // first): false, and none, where the index is gone, temporary, shorter or
  // names a column the cursor lacks.
  bool Prepare(TVEXLocalCursor& Cursor, int32_t IndexID, int32_t KeyFieldCount);
  // No look-ups until the next Prepare; never raises.
  void Reset() noexcept;
  bool Ready() const { return FData != nullptr; }
  // The cursor of the last Prepare while ready, else nullptr.
  TVEXLocalCursor* Cursor() const { return FData != nullptr ? FCursor : nullptr; }
  TVEXTableData* Data() const { return FData; }
  // Whether the index is unique over the key (one record at most a key).
  bool Unique() const { return FUnique; }
  bool TextKey() const { return FTextKey; }
  // Per key column its table field number, and its bytes in a memory
  // record (offset, size) and type.
  const std::vector<int32_t>& FieldNos() const { return FFieldNos; }
  const std::vector<std::pair<int32_t, int32_t>>& KeyBytesAt() const { return FKeyBytesAt; }
  const std::vector<TVEXBaseFieldType>& KeyTypes() const { return FKeyTypes; }
  // The record manager's memory record is the cursor's record up to its
  // bookmark, so a record the look-ups read can be shown as it is.
  bool RecordsAsShown() const { return FRecordsAsShown; }

  // Key (one value per key column) into the key record (design note 1);
  // texts cleared past their ends, so that equal keys are equal bytes.
  TVEXKeyFit WriteKey(TVEXVariant* Key);
  const uint8_t* KeyRecord() const { return FKey.As<uint8_t>(); }
  // The index's estimate of the records of the written key.
  int64_t EstimateKeyRecords();
  // The next record of the written key (the first with Restart): false
  // where there is none. A unique key's one record is found in one descent.
  bool FindNext(bool Restart, TVEXPageItemID& Found);

  // The look-ups of a batch of Count keys (Keys: one value per key column
  // for each row; HasKey: whether the row has one) in ascending key order,
  // under one hold of the database lock (design notes 12 to 15 of
  // VEXAOTableDataset.h). Unique keys only. With DescentReads (a text key)
  // a record the descent read for the entry found is kept for the row;
  // with PageOrderReads the records found and not read are then read in
  // page order. Afterwards Kept, Found and Read answer per row.
  void FindBatch(TVEXVariant* Keys, const std::vector<uint8_t>& HasKey, int32_t Count,
                 bool DescentReads, bool PageOrderReads);
  // Whether row Row's key was looked up by the last batch.
  bool Kept(int32_t Row) const {
    return Row >= 0 && static_cast<size_t>(Row) < FKept.size() &&
           FKept[static_cast<size_t>(Row)] != 0;
  }
  // The record found for a kept row (PageNo -1: none), and its bytes as read
  // (nullptr where it was not read).
  TVEXPageItemID Found(int32_t Row) const { return FFound[static_cast<size_t>(Row)]; }
  const uint8_t* Read(int32_t Row) const {
    return FRead[static_cast<size_t>(Row)] != 0 ? FRecordRows.Rows[static_cast<size_t>(Row)]
                                                : nullptr;
  }
  // Forgets the last batch's answers.
  void DropBatch() noexcept { FKept.clear(); }

 private:
  // Orders FSlots as the look-ups go, through the numbers of the turn (a
  // key's number and its slot's place) where the key is one integer.
  void OrderSlots();

  int32_t FIndexID = -1;
  TVEXLocalCursor* FCursor = nullptr;
  TVEXTableData* FData = nullptr;
  std::vector<int32_t> FFieldNos;
  std::vector<std::pair<int32_t, int32_t>> FKeyBytesAt;
  std::vector<TVEXBaseFieldType> FKeyTypes;
  bool FTextKey = false;
  bool FUnique = false;
  bool FRecordsAsShown = false;
  // The type of the key's one integer column (bftUnknown for any other key).
  TVEXBaseFieldType FNumberType = bftUnknown;
  TVEXMemBlock FKey;
  std::unique_ptr<TVEXIndexSearchInfo> FSearch;
  // A batch: the key record each key is made in first, the rows with a key
  // in the order their look-ups go (the row, its key columns' bytes in
  // FBytes and the number of a key of one integer column), their key
  // records in that order and what was found for each.
  struct TSlot {
    int32_t Row;
    int64_t Number;
    uint32_t BytesAt;
    uint32_t BytesSize;
  };
  TVEXMemBlock FKeyScratch;
  TVEXBufferRows FKeyRows;
  TVEXKeptVector<TSlot> FSlots;
  TVEXKeptVector<uint64_t> FTurn;
  TVEXKeptVector<uint64_t> FTurnScratch;
  TVEXKeptVector<TSlot> FSlotsTurned;
  TVEXKeptString FBytes;
  TVEXKeptVector<uint8_t*> FOrdered;
  TVEXKeptVector<TVEXPageItemID> FOrderedFound;
  TVEXKeptVector<uint8_t*> FOrderedRecords;
  TVEXKeptVector<uint8_t> FOrderedRead;
  TVEXBufferRows FRecordRows;
  // Per row of the last batch: looked up, found, read.
  TVEXKeptVector<uint8_t> FKept;
  TVEXKeptVector<TVEXPageItemID> FFound;
  TVEXKeptVector<uint8_t> FRead;
};

}  // namespace vex
