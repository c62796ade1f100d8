#include "storage/search/VEXRecordBitmap.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "storage/VEXTableData.h"

namespace vex {

namespace {
// The bit array numbers its bits with 32 bits.
constexpr int64_t kMaxBits = std::numeric_limits<int32_t>::max();

void CheckBitNo(int64_t BitNo) {
  if (BitNo < 0 || BitNo >= kMaxBits)
    throw EVEXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", BitNo,
                        kMaxBits);
}
}  // namespace

TVEXRecordBitmap::TVEXRecordBitmap(TVEXTableData* aTableData) : FTableData(aTableData) {
  if (aTableData == nullptr) RaiseNilPointer(10425);
  StartList();
}

void TVEXRecordBitmap::StartList() noexcept {
  FListed = true;
  FListSorted = true;
  FListedBits.clear();
  // Design note 9.
  FListOnly = FBitmap.Size() == 0 && fastpath::FewBitsWithoutArray.Take();
  FListOnlySize = 0;
}

const std::vector<int32_t>& TVEXRecordBitmap::SortedList() const {
  if (!FListSorted) {
    std::sort(FListedBits.begin(), FListedBits.end());
    FListSorted = true;
  }
  return FListedBits;
}

bool TVEXRecordBitmap::SetListedBit(int64_t BitNo, bool Value) {
  // A clear bit beyond the bitmap is clear already.
  if (BitNo >= FListOnlySize && !Value) return true;
  const auto bit = static_cast<int32_t>(BitNo);
  const auto at = std::find(FListedBits.begin(), FListedBits.end(), bit);
  if ((at != FListedBits.end()) == Value) return true;
  if (!Value) {
    FListedBits.erase(at);
    return true;
  }
  if (FListedBits.size() >= kMaxListedBits) return false;
  FListOnlySize = std::max(FListOnlySize, BitNo + 1);
  if (!FListedBits.empty() && FListedBits.back() > bit) FListSorted = false;
  FListedBits.push_back(bit);
  return true;
}

void TVEXRecordBitmap::LeaveListOnly() {
  // An empty array keeps the buffer it may have (a spare, note 6).
  if (FListOnlySize > 0) FBitmap.SetSize(static_cast<int32_t>(FListOnlySize));
  for (const int32_t bit : FListedBits) FBitmap.SetBit(bit, true);
  FListOnly = false;
  FListOnlySize = 0;
}

int32_t TVEXRecordBitmap::FindSetBits(int32_t FromBitNo, int32_t* Found, int32_t Count) const {
  if (!FListOnly) return FBitmap.FindSetBits(FromBitNo, Found, Count);
  const std::vector<int32_t>& bits = SortedList();
  auto it = std::lower_bound(bits.begin(), bits.end(), FromBitNo);
  int32_t n = 0;
  for (; it != bits.end() && n < Count; ++it) Found[n++] = *it;
  return n;
}

void TVEXRecordBitmap::SetSize(int64_t NewSize) {
  if (NewSize < 0 || NewSize > kMaxBits)
    throw EVEXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", NewSize,
                        kMaxBits);
  if (FListed && NewSize < Size())
    std::erase_if(FListedBits, [NewSize](int32_t Bit) { return Bit >= NewSize; });
  if (FListOnly)
    FListOnlySize = NewSize;
  else
    FBitmap.SetSize(static_cast<int32_t>(NewSize));
}

bool TVEXRecordBitmap::Outdated() const {
  return FTableData->RecordManager()->TableState() != FTableState;
}

int64_t TVEXRecordBitmap::RecNoOfBit(int64_t BitNo) const {
  if (BitNo < 0 || BitNo >= Size()) return -1;
  // Design note 2: the set bits up to and including this one.
  if (FListOnly)
    return std::count_if(FListedBits.begin(), FListedBits.end(),
                         [BitNo](int32_t Bit) { return Bit <= BitNo; });
  return static_cast<int64_t>(FBitmap.GetBitPositionByBitNo(static_cast<int32_t>(BitNo))) + 1;
}

int32_t TVEXRecordBitmap::BitOfRecNo(int64_t RecNo) const {
  if (RecNo < 1 || RecNo > GetRecordCount())
    throw EVEXException(10413, "Invalid item number - ItemNo = %d, ItemCount = %d", RecNo,
                        GetRecordCount());
  if (FListOnly) return SortedList()[static_cast<size_t>(RecNo - 1)];
  return FBitmap.GetBitNoByBitPosition(static_cast<int32_t>(RecNo - 1));
}

int64_t TVEXRecordBitmap::GetRecNoByRecordID(TVEXPageItemID RecordID) {
  return RecNoOfBit(FTableData->GetBitmapRecNoByRecordID(RecordID));
}

int64_t TVEXRecordBitmap::GetRecNoByIndexPos(int32_t IndexID, const TVEXIndexPosition& IndexPos) {
  return RecNoOfBit(FTableData->GetBitmapRecNoByIndexPos(IndexID, IndexPos));
}

TVEXPageItemID TVEXRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
  return FTableData->GetRecordIDByBitmapRecNo(BitOfRecNo(RecNo));
}

void TVEXRecordBitmap::GetIndexPosByRecNo(int32_t IndexID, int64_t RecNo,
                                          TVEXIndexPosition& IndexPos) {
  FTableData->GetIndexPosByBitmapRecNo(IndexID, IndexPos, BitOfRecNo(RecNo));
}

bool TVEXRecordBitmap::IsRecordVisible(TVEXPageItemID RecordID) {
  return IsBitSet(FTableData->GetBitmapRecNoByRecordID(RecordID));
}

bool TVEXRecordBitmap::IsRecordVisible(int32_t IndexID, const TVEXIndexPosition& IndexPos) {
  return IsBitSet(FTableData->GetBitmapRecNoByIndexPos(IndexID, IndexPos));
}

bool TVEXRecordBitmap::IsBitSet(int64_t BitNo) const {
  if (BitNo < 0 || BitNo >= Size()) return false;
  if (FListOnly)
    return std::find(FListedBits.begin(), FListedBits.end(), static_cast<int32_t>(BitNo)) !=
           FListedBits.end();
  return FBitmap.GetBit(static_cast<int32_t>(BitNo));
}

void TVEXRecordBitmap::SetRecordBit(int64_t BitNo, bool Value) {
  CheckBitNo(BitNo);
  if (FListOnly) {
    if (SetListedBit(BitNo, Value)) return;
    // Design note 9: one bit more than the list holds; the array takes the
    // bits, and the list is dropped below as it is without the note.
    LeaveListOnly();
  }
  if (BitNo >= FBitmap.Size()) {
    // A clear bit beyond the bitmap is clear already.
    if (!Value) return;
    FBitmap.SetSize(static_cast<int32_t>(BitNo + 1));
  }
  const auto bit = static_cast<int32_t>(BitNo);
  if (FBitmap.GetBit(bit) == Value) return;
  FBitmap.SetBit(bit, Value);
  // Design note 7.
  if (!FListed) return;
  if (!Value) {
    FListedBits.erase(std::find(FListedBits.begin(), FListedBits.end(), bit));
  } else if (FListedBits.size() >= kMaxListedBits) {
    DropList();
  } else {
    if (!FListedBits.empty() && FListedBits.back() > bit) FListSorted = false;
    FListedBits.push_back(bit);
  }
}

void TVEXRecordBitmap::SetRecordBits(const int64_t* Bits, int32_t Count, bool Value) {
  int32_t at = 0;
  // Design note 7: while listed, a bit at a time (at most kMaxListedBits
  // more before the list is dropped).
  for (; at < Count && FListed; ++at) SetRecordBit(Bits[at], Value);
  if (at == Count) return;
  int64_t highest = -1;
  for (int32_t i = at; i < Count; ++i) {
    if (Bits[i] < 0 || Bits[i] >= kMaxBits) {
      for (; at < Count; ++at) SetRecordBit(Bits[at], Value);
      return;
    }
    highest = std::max(highest, Bits[i]);
  }
  if (Value && highest >= FBitmap.Size()) FBitmap.SetSize(static_cast<int32_t>(highest + 1));
  // A clear bit beyond the bitmap is clear already.
  const int32_t size = FBitmap.Size();
  int32_t bits[64];
  while (at < Count) {
    int32_t n = 0;
    for (; at < Count && n < 64; ++at)
      if (Bits[at] < size) bits[n++] = static_cast<int32_t>(Bits[at]);
    FBitmap.SetBits(bits, n, Value);
  }
}

void TVEXRecordBitmap::SetRecordsBits(const TVEXPageItemID* RecordIDs, int32_t Count, bool Value) {
  if (Count <= 0) return;
  // Once clear, an index-based bitmap stays clear for the rest.
  if (FIndexBased) {
    Clear();
    return;
  }
  constexpr int32_t kRun = 64;
  int64_t bits[kRun];
  for (int32_t done = 0; done < Count; done += kRun) {
    const int32_t n = std::min(kRun, Count - done);
    FTableData->GetBitmapRecNosByRecordIDs(RecordIDs + done, bits, n);
    if (fastpath::RecordBitsInRuns.Take())
      SetRecordBits(bits, n, Value);
    else
      for (int32_t i = 0; i < n; ++i) SetRecordBit(bits[i], Value);
  }
}

void TVEXRecordBitmap::ShowRecord(TVEXPageItemID RecordID) {
  if (FIndexBased)
    Clear();
  else
    SetRecordBit(FTableData->GetBitmapRecNoByRecordID(RecordID), true);
}

void TVEXRecordBitmap::ShowRecords(const TVEXPageItemID* RecordIDs, int32_t Count) {
  SetRecordsBits(RecordIDs, Count, true);
}

void TVEXRecordBitmap::HideRecords(const TVEXPageItemID* RecordIDs, int32_t Count) {
  SetRecordsBits(RecordIDs, Count, false);
}

void TVEXRecordBitmap::HideRecord(TVEXPageItemID RecordID) {
  if (FIndexBased)
    Clear();
  else
    SetRecordBit(FTableData->GetBitmapRecNoByRecordID(RecordID), false);
}

void TVEXRecordBitmap::ShowRecord(int32_t IndexID, const TVEXIndexPosition& IndexPos) {
  SetRecordBit(FTableData->GetBitmapRecNoByIndexPos(IndexID, IndexPos), true);
}

void TVEXRecordBitmap::HideRecord(int32_t IndexID, const TVEXIndexPosition& IndexPos) {
  SetRecordBit(FTableData->GetBitmapRecNoByIndexPos(IndexID, IndexPos), false);
}

void TVEXRecordBitmap::Clear() {
  FActive = false;
  // The bits of a view are set again and again (each search of a cursor
  // builds them anew): the buffer stays for the next ones, and only what
  // was set is cleared.
  FBitmap.Empty();
  StartList();
}

void TVEXRecordBitmap::Reuse(TVEXTableData* aTableData) {
  if (aTableData == nullptr) RaiseNilPointer(10425);
  FTableData = aTableData;
  FIndexBased = false;
  FTableState = -1;
  Clear();
}

void TVEXRecordBitmap::TakeSpareBuffer(TVEXBitsArray& Spare) {
  if (Size() != 0 || Spare.Capacity() <= FBitmap.Capacity()) return;
  FBitmap.ExchangeBuffers(Spare);
  StartList();
}

void TVEXRecordBitmap::LeaveBuffer(TVEXBitsArray& Spare) {
  if (FBitmap.Capacity() <= Spare.Capacity() || FBitmap.Capacity() > kMaxSpareBytes) return;
  FActive = false;
  FBitmap.ExchangeBuffers(Spare);
  StartList();
}

bool TVEXRecordBitmap::FindBit(bool Restart, bool GoForward, int64_t Current, int32_t& Found) {
  int32_t current = 0;
  if (!Restart) {
    if (Current < 0) {
      if (!GoForward) return false;
      Restart = true;
    } else if (Current >= Size()) {
      if (GoForward) return false;
      Restart = true;
    } else {
      current = static_cast<int32_t>(Current);
    }
  }
  if (!FListed) return FBitmap.Find(Restart, GoForward, current, Found);
  // Design note 7: the listed bits, all below the size.
  SortedList();
  if (GoForward) {
    const auto it = Restart ? FListedBits.begin()
                            : std::upper_bound(FListedBits.begin(), FListedBits.end(), current);
    if (it == FListedBits.end()) return false;
    Found = *it;
    return true;
  }
  const auto it = Restart ? FListedBits.end()
                          : std::lower_bound(FListedBits.begin(), FListedBits.end(), current);
  if (it == FListedBits.begin()) return false;
  Found = *(it - 1);
  return true;
}

bool TVEXRecordBitmap::FindRecord(bool Restart, bool GoForward, TVEXPageItemID CurRecordID,
                                  TVEXPageItemID& FoundRecordID) {
  const int64_t bit = Restart ? 0 : FTableData->GetBitmapRecNoByRecordID(CurRecordID);
  int32_t found = 0;
  if (!FindBit(Restart, GoForward, bit, found)) return false;
  FoundRecordID = FTableData->GetRecordIDByBitmapRecNo(found);
  return true;
}

// A record's bit and the record of a bit are inverse conversions for every
// bit of the bitmap, so the search for the next record goes on from the bit
// found instead of converting its record back.
int32_t TVEXRecordBitmap::FindNextRecords(bool Restart, TVEXPageItemID CurRecordID,
                                          TVEXPageItemID* Found, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t bit = Restart ? 0 : FTableData->GetBitmapRecNoByRecordID(CurRecordID);
  int32_t found = 0;
  if (!FindBit(Restart, true, bit, found)) return 0;
  // The bits found are turned into records a run at a time, each run's bits
  // taken from the bitmap in one pass.
  constexpr int32_t kRun = 64;
  int32_t bits[kRun];
  bits[0] = found;
  int32_t inRun = 1;
  int32_t n = 0;
  for (;;) {
    const int32_t room = std::min(kRun, Count - n) - inRun;
    const int32_t more = room > 0 ? FindSetBits(bits[inRun - 1] + 1, bits + inRun, room) : 0;
    inRun += more;
    FTableData->GetRecordIDsByBitmapRecNos(bits, Found + n, inRun);
    n += inRun;
    // Short of the room: the bitmap has no further bit.
    if (more < room || n >= Count) return n;
    if (FindSetBits(bits[inRun - 1] + 1, bits, 1) == 0) return n;
    inRun = 1;
  }
}

bool TVEXRecordBitmap::FindRecord(bool Restart, bool GoForward,
                                  const TVEXIndexPosition& CurIndexPos,
                                  TVEXIndexPosition& FoundRecordIndexPos, int32_t IndexID) {
  const int64_t bit = Restart ? 0 : FTableData->GetBitmapRecNoByIndexPos(IndexID, CurIndexPos);
  int32_t found = 0;
  if (!FindBit(Restart, GoForward, bit, found)) return false;
  FTableData->GetIndexPosByBitmapRecNo(IndexID, FoundRecordIndexPos, found);
  return true;
}

}  // namespace vex
