// The view bitmap of a cursor: one bit per possible record position of the
// table, set for the records that belong to the cursor's restricted view
// (filter, range, DISTINCT), so that moving and counting do not test records
// again.
//
// Design notes
//   1. A bitmap is record-based (bit = the table's bitmap position of a record
//      id) or index-based (bit = the bitmap number of an index position, when
//      the view runs in the order of that index). The table data converts
//      both ways; the bitmap never knows how positions are numbered.
//   2. A record number within the view is 1-based: the count of set bits up
//      to and including the record's bit. A position whose bit is clear gets
//      the number of the nearest view record before it.
//   3. States: inactive (Create, Clear, a record-id Show/HideRecord on an
//      index-based bitmap) -> active (the table search builds it and calls
//      SetActive) -> outdated (the record manager's TableState moved on; read
//      through Outdated). The table data builds it again (RefreshRecordBitmap).
//   4. A record-id Show/HideRecord on an index-based bitmap clears the whole
//      bitmap: a changed record moves index positions, so no bit can be
//      trusted any more.
//   5. The bitmap owns its bits and never the table data.
//   6. A bitmap spans the table's record positions however few records it
//      shows, so a new one that shows one record far into a large table
//      allocates and clears a buffer for every position before it: an
//      unprepared point look-up did that once per statement, a cost that
//      grew with the table. The table data keeps the largest buffer a closed
//      cursor's bitmap left (all clear, up to kMaxSpareBytes), and the next
//      cursor's bitmap starts with it (TakeSpareBuffer, LeaveBuffer, under
//      the database lock); a cursor suspended with its table parked leaves
//      its buffer there too, for the next statement's cursor or its own
//      resumption. A bitmap with a spare buffer and one without hold
//      the same bits at every step; only where its bytes come from differs.
//   7. A view of a few records in a large table (the room check: a room's
//      stays, some among the table's oldest records, some among its
//      newest) had each step of its walk search the words between two set
//      bits, and one step crossed nearly the whole table: about a thirtieth
//      of the plug-in's retrieval. While at most kMaxListedBits bits are
//      set, the bitmap also lists them (FListedBits, sorted when searched),
//      and a search takes the next or previous bit from the list. Every
//      change of the bits goes through this class (SetRecordBit, SetSize,
//      Clear, SetAllBits, the buffer trades), and each keeps the list equal
//      to the set bits or drops it (more bits set, all bits set) until the
//      bitmap is cleared; so the list's answer is the bit array's.
//   8. A search shows its records (ShowRecords) and a DELETE hides them
//      (HideRecords) a run at a time: once the list of note 7 is dropped,
//      the run's bits go to the bit array in one call
//      (TVEXBitsArray::SetBits), after the checks SetRecordBit makes, the
//      bitmap grown once to the run's highest bit where SetRecordBit grows
//      it to each in turn. Which bits end set, and the size, are those of
//      SetRecordBit one by one; a bit number the checks refuse sends the
//      run one by one, so the same error comes at the same bit.
//   9. While the list of note 7 holds every set bit, the bit array is not
//      built at all: a point look-up's view of one record far into a large
//      table allocated and cleared a buffer for every position before it,
//      and in a process's first statement that fresh memory (62 KB for a
//      record half-way into 1,000,000 rows: page faults and clearing) cost
//      more than the rest of the search. A new or emptied bitmap (StartList) starts listed
//      only (FListOnly, while fastpath::FewBitsWithoutArray is on), its
//      size kept in FListOnlySize; every member answers from the list as
//      the array would (a bit's record number is the count of listed bits
//      up to it, the n-th record the n-th listed bit), and the array is
//      built from the list (LeaveListOnly) just before the list is dropped
//      (one bit more than it holds, all bits set). The bits, size and
//      answers are those of the array at every step; only the buffer's
//      size differs, and with it what a bitmap leaves as a spare (note 6).
//
// Threads: a bitmap belongs to one cursor and is used under the lock of the
// database the table belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/VEXTypes.h"
#include "storage/VEXPage.h"

namespace vex {

class TVEXTableData;
class TVEXIndexPosition;

class TVEXRecordBitmap {
 public:
  // 10425 "Nil pointer occured" without a table data. Empty, inactive,
  // record-based, TableState -1.
  explicit TVEXRecordBitmap(TVEXTableData* aTableData);
  virtual ~TVEXRecordBitmap() = default;
  TVEXRecordBitmap(const TVEXRecordBitmap&) = delete;
  TVEXRecordBitmap& operator=(const TVEXRecordBitmap&) = delete;
  // Show/HideRecords hand a run's bits to the bit array in one call (design
  // note 8) while fastpath::RecordBitsInRuns (VEXFastPaths.h) is on.

  int64_t Size() const { return FListOnly ? FListOnlySize : FBitmap.Size(); }
  // New bits are clear.
  void SetSize(int64_t NewSize);
  // The table's record manager reports a TableState other than the bitmap's.
  bool Outdated() const;
  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  bool IndexBased() const { return FIndexBased; }
  void SetIndexBased(bool Value) { FIndexBased = Value; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t Value) { FTableState = Value; }

  // The number of set bits.
  int64_t GetRecordCount() const {
    return FListOnly ? static_cast<int64_t>(FListedBits.size()) : FBitmap.NonZeroBitCount();
  }
  // 1-based record number in the view (design note 2); -1 when the bit lies
  // beyond the bitmap.
  int64_t GetRecNoByRecordID(TVEXPageItemID RecordID);
  int64_t GetRecNoByIndexPos(int32_t IndexID, const TVEXIndexPosition& IndexPos);
  // The record (index position) of the RecNo-th set bit; a number beyond the
  // set bits raises from the bit array.
  TVEXPageItemID GetRecordIDByRecNo(int64_t RecNo);
  void GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo, TVEXIndexPosition& IndexPos);

  // The bit; false beyond the bitmap.
  bool IsRecordVisible(TVEXPageItemID RecordID);
  virtual bool IsRecordVisible(int32_t IndexID, const TVEXIndexPosition& IndexPos);
  // Set or clear a record's bit, growing the bitmap when it lies beyond;
  // on an index-based bitmap clear the whole bitmap instead (design note 4).
  void ShowRecord(TVEXPageItemID RecordID);
  // ShowRecord of RecordIDs[0..Count) in that order.
  void ShowRecords(const TVEXPageItemID* RecordIDs, int32_t Count);
  void HideRecord(TVEXPageItemID RecordID);
  // HideRecord of RecordIDs[0..Count) in that order.
  void HideRecords(const TVEXPageItemID* RecordIDs, int32_t Count);
  // Set or clear the bit of an index position, growing the bitmap as needed.
  void ShowRecord(int32_t IndexID, const TVEXIndexPosition& IndexPos);
  virtual void HideRecord(int32_t IndexID, const TVEXIndexPosition& IndexPos);

  void SetAllBits() {
    if (FListOnly) LeaveListOnly();
    FBitmap.SetAllBits();
    DropList();
  }
  // Inactive and size 0 (the bit buffer is kept for the next bits).
  void Clear();
  // As a new bitmap of aTableData is (empty, inactive, record-based,
  // TableState -1), keeping the bit buffer. 10425 without a table data.
  void Reuse(TVEXTableData* aTableData);
  // Design note 6. An empty bitmap (size 0) takes Spare's buffer when it is
  // the larger; a bitmap being given up leaves its buffer in Spare when it
  // is the larger (up to kMaxSpareBytes), and is then empty.
  static constexpr int32_t kMaxSpareBytes = 16 << 20;
  void TakeSpareBuffer(TVEXBitsArray& Spare);
  void LeaveBuffer(TVEXBitsArray& Spare);

  // The next (GoForward) or previous set bit from the current record's, or
  // the first (last) with Restart.
  bool FindRecord(bool Restart, bool GoForward, TVEXPageItemID CurRecordID,
                  TVEXPageItemID& FoundRecordID);
  // Up to Count records of the set bits after the current record's (from the
  // first with Restart), in order, into Found: what as many forward calls of
  // FindRecord, each from the record the one before found, would give. The
  // number found.
  int32_t FindNextRecords(bool Restart, TVEXPageItemID CurRecordID, TVEXPageItemID* Found,
                          int32_t Count);
  // The same over index positions; with Restart CurIndexPos is not read.
  bool FindRecord(bool Restart, bool GoForward, const TVEXIndexPosition& CurIndexPos,
                  TVEXIndexPosition& FoundRecordIndexPos, int32_t IndexID);

 protected:
  // For stand-ins that override the index-position members only.
  TVEXRecordBitmap() = default;

 private:
  // The next (GoForward) or previous set bit after the one numbered Current,
  // or from the start (or end) when Restart. A Current below the bitmap
  // restarts a forward search and ends a backward one; one beyond it ends a
  // forward search and restarts a backward one.
  bool FindBit(bool Restart, bool GoForward, int64_t Current, int32_t& Found);
  int64_t RecNoOfBit(int64_t BitNo) const;
  void SetRecordBit(int64_t BitNo, bool Value);
  // SetRecordBit of Bits[0..Count) in that order (design note 8).
  void SetRecordBits(const int64_t* Bits, int32_t Count, bool Value);
  // Show/HideRecords.
  void SetRecordsBits(const TVEXPageItemID* RecordIDs, int32_t Count, bool Value);
  int32_t BitOfRecNo(int64_t RecNo) const;

  // Design note 7.
  static constexpr size_t kMaxListedBits = 64;
  // Only with the bit array built (LeaveListOnly first while FListOnly).
  void DropList() noexcept {
    FListed = false;
    FListedBits.clear();
  }
  // With the bit array empty (size 0).
  void StartList() noexcept;
  // Design note 9: the set bits in order.
  const std::vector<int32_t>& SortedList() const;
  // Design note 9, list only: sets or clears the bit, or answers false, the
  // list full, for a bit to be set that the list cannot take.
  bool SetListedBit(int64_t BitNo, bool Value);
  // Design note 9: the bit array built from the list, which stays.
  void LeaveListOnly();
  // The set bits from FromBitNo on, as TVEXBitsArray::FindSetBits.
  int32_t FindSetBits(int32_t FromBitNo, int32_t* Found, int32_t Count) const;
  // The bit; false beyond the bitmap.
  bool IsBitSet(int64_t BitNo) const;

  TVEXBitsArray FBitmap;
  // Design note 7: while FListed, the set bits, in order when FListSorted.
  // Sorted where a const member searches it.
  mutable std::vector<int32_t> FListedBits;
  bool FListed = true;
  mutable bool FListSorted = true;
  // Design note 9: the bits are in the list alone (the array is empty), the
  // bitmap's size is FListOnlySize.
  bool FListOnly = false;
  int64_t FListOnlySize = 0;
  TVEXTableData* FTableData = nullptr;
  bool FActive = false;
  bool FIndexBased = false;
  int32_t FTableState = -1;
};

}  // namespace vex
