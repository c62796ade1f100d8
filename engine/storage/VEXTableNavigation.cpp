// Table navigation: how a cursor moves through its view of a table and says
// where it stands, and the field-data routines that move one field between a
// record buffer and the dataset framework's field format.
//
// Design notes
//   1. The position of a cursor is CurrentRecordID with FirstPosition (before
//      the first record) and LastPosition (after the last). Only these
//      functions, the search's callers here and the engines' record writes
//      move it.
//   2. Transitions of the position:
//        NavigateRecord    a found record: its id, both flags false; an
//                          unrestricted move off an end: the end flag the
//                          index or record manager reports; anything else
//                          that finds nothing: unchanged.
//        Locate, FindKey   a match: its id, both flags false; no match or a
//                          failure: the saved position comes back.
//        SetRecNo          the id of the numbered record, both flags false;
//                          an empty view: unchanged.
//   3. An unrestricted view (no range, filter or DISTINCT) goes straight to
//      the index or the record manager; a restricted one asks the table search
//      (FindRecordInView) and numbers and counts through the cursor's record
//      bitmap, which is brought up to date first.
//   4. Record numbers are 1-based in every variant; -1 means none.
//   5. Field data: the null bit and the field's place are checked before a
//      byte of the record is read, so a nil record buffer or a field number
//      outside the table raises instead of reading outside the buffer.
//   6. A place (record id) names a row only while the row lives: another
//      connection's delete frees it and a later insert may take it. So the
//      cursor keeps the record it stands on as it read it, with the place
//      and the table state of the read (TVEXIndexPositionCache::NoteStood),
//      noted by every read that moves it here, by FindKey in the view of
//      its search, by the cursor's own post and by the dataset when it sets
//      the cursor on a record it shows. When the table changed since:
//        - a step along an index re-finds the place from that record's key
//          in the index (TVEXBaseIndexManager::GetRecordBuffer, the one
//          place every engine's index steps go through): when the place
//          holds no record, or one with another key, the step goes to the
//          entry after (before) that key and place in the index's (key,
//          record id) order, so it meets the rows after the key it stood
//          on, each once; in storage order the place is the position;
//        - a restricted view's walk in index order (ScanAllRecords,
//          ScanIndexRange, another index's range walked in the cursor's
//          index order, an index-based bitmap) leaves from that key the
//          same way, and an index walk from a record the index no longer
//          holds goes on from where its entry would stand
//          (TVEXBTreeRecordIndex::PlaceOfRecord) instead of ending;
//        - a read of the current record answers grrError when the row now
//          at the place is another row (RowIdentityStamp differs: its
//          primary or unique key), never with that row.
//      A place the cursor did not read (a bookmark, a record number) has no
//      noted record and is taken as it is.
//   7. A read of the current record of a restricted view whose bitmap is
//      built and up to date (TVEXCursor::ViewBitmap) asks the bitmap first:
//      a record it leaves out answers grrError without being read, as it
//      would after the read (the view's test is the bit; a read that fails
//      answers grrError too). A join that looks partners up in a table
//      whose view a range restricts walks every entry of the key and shows
//      each record found: the records outside the range were read from
//      their pages (cold, in a table filled in another order) only to be
//      refused, nine of ten in a join of a tenth of a large table. Off (the
//      fast path ViewBitBeforeRead of foundation/VEXFastPaths.h), the
//      record is read first.
//
// Threads: GetRecordBuffer runs under the database lock its caller holds;
// Locate, FindKey, GetRecordCount, SetRecNo and GetRecNo take it themselves
// (it is re-entrant).
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXKeptVector.h"
#include "foundation/VEXNumberSort.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXTableData.h"

namespace vex {

static_assert(LDBL_MANT_DIG == 64, "Extended fields need the 80-bit x87 format");

namespace {

// A look-up's piece of work on its own table (TVEXTableData::BeginLookUpWork),
// ended on every way out.
class LookUpWork {
 public:
  LookUpWork(TVEXTableData& Table, int32_t SessionID) VEX_REQUIRES(Table.DatabaseLock())
      : FTable(Table), FSessionID(SessionID) {
    FTable.BeginLookUpWork(FSessionID);
  }
  ~LookUpWork() VEX_NO_THREAD_SAFETY_ANALYSIS {
    try {
      FTable.EndLookUpWork(FSessionID);
    } catch (...) {  // a failure to end it leaves no state to put back
    }
  }
  LookUpWork(const LookUpWork&) = delete;
  LookUpWork& operator=(const LookUpWork&) = delete;

 private:
  TVEXTableData& FTable;
  const int32_t FSessionID;
};
// The bytes of an Extended field in a memory record.
constexpr size_t kExtendedSize = 10;

// Frees the cursor's DISTINCT buffer of a step and forgets it; never raises.
void DropDistinctBuffer(TVEXCursor& Cursor) noexcept {
  TVEXMemBlock block(Cursor.DistinctRecordBuffer);
  Cursor.DistinctRecordBuffer = nullptr;
}

// The condition that finds the records whose first KeyFieldCount key fields
// equal those of KeyRecordBuffer in index IndexID.
TVEXScanSearchCondition EqualKeyCondition(int32_t IndexID, uint8_t* KeyRecordBuffer,
                                          int32_t KeyRecordBufferSize, int32_t KeyFieldCount) {
  TVEXScanSearchCondition key;
  key.Condition = scEqual;
  key.KeyRecordBuffer = KeyRecordBuffer;
  key.KeyRecordBufferSize = KeyRecordBufferSize;
  key.KeyFieldCount = KeyFieldCount;
  key.IndexID = IndexID;
  return key;
}
}  // namespace

// ---- reads

void TVEXTableData::GetRecordBufferByIndex(int32_t SessionID, TVEXNavigationInfo& NavigationInfo,
                                           int32_t TableState,
                                           TVEXIndexPositionCache* IndexPositionCache) {
  if (!FRecordManager) RaiseNilPointer(10015);
  if (!FIndexManager) RaiseNilPointer(10380);
  if (NavigationInfo.RecordBuffer == nullptr) RaiseNilPointer(10016);
  if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent)
    FIndexManager->GetRecordBuffer(SessionID, NavigationInfo, IndexPositionCache, TableState);
  else
    FRecordManager->GetRecordBuffer(SessionID, NavigationInfo);
}

TVEXGetRecordResult TVEXTableData::NavigateRecord(TVEXCursor& Cursor,
                                                  TVEXGetRecordMode GetRecordMode,
                                                  bool FillBitmap) {
  if (!FRecordManager) RaiseNilPointer(10015);
  const int32_t sessionID = Cursor.GetSessionID();
  if (GetRecordMode != grmCurrent && Cursor.IsViewRestricted()) {
    const bool goForward = GetRecordMode == grmNext;
    // Past an end there is nothing further that way; a search would start
    // over from the other end.
    if (goForward && Cursor.LastPosition) return grrEOF;
    if (!goForward && Cursor.FirstPosition) return grrBOF;
    TVEXPageItemID found{-1, 0};
    if (!FindRecordInView(Cursor, nullptr, nullptr, Cursor.FirstPosition || Cursor.LastPosition,
                          goForward, found, Cursor.RecordBitmap.get(), FillBitmap))
      return goForward ? grrEOF : grrBOF;
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = found;
    info.RecordBuffer = Cursor.CurrentRecordBuffer();
    GetRecordBufferByIndex(sessionID, info, FRecordManager->TableState(),
                           &Cursor.IndexPositionCache);
    Cursor.CurrentRecordID = found;
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    NoteStoodRecord(Cursor, info.GetRecordResult);
    return info.GetRecordResult;
  }
  // Design note 7: a record the view's bitmap leaves out is not read.
  if (GetRecordMode == grmCurrent && !Cursor.FirstPosition && !Cursor.LastPosition &&
      Cursor.IsViewRestricted())
    if (TVEXRecordBitmap* bitmap = Cursor.ViewBitmap();
        bitmap != nullptr && !bitmap->IsRecordVisible(Cursor.CurrentRecordID) &&
        fastpath::ViewBitBeforeRead.Take())
      return grrError;
  TVEXNavigationInfo info;
  info.GetRecordMode = GetRecordMode;
  info.IndexID = Cursor.IndexID();
  info.RecordID = Cursor.CurrentRecordID;
  info.RecordBuffer = Cursor.CurrentRecordBuffer();
  info.FirstPosition = Cursor.FirstPosition;
  info.LastPosition = Cursor.LastPosition;
  GetRecordBufferByIndex(sessionID, info, FRecordManager->TableState(), &Cursor.IndexPositionCache);
  if (info.GetRecordResult == grrOK && GetRecordMode == grmCurrent && !Cursor.FirstPosition &&
      !Cursor.LastPosition && !IsStoodRowThere(Cursor, info.RecordBuffer))
    return grrError;
  if (info.GetRecordResult == grrOK && Cursor.IsViewRestricted() &&
      !IsCurrentRecordInView(Cursor, info.RecordID))
    return grrError;
  Cursor.CurrentRecordID = info.RecordID;
  Cursor.FirstPosition = info.FirstPosition;
  Cursor.LastPosition = info.LastPosition;
  NoteStoodRecord(Cursor, info.GetRecordResult);
  return info.GetRecordResult;
}

// Design note 6.
void TVEXTableData::NoteStoodRecord(TVEXCursor& Cursor, TVEXGetRecordResult Result) {
  if (Result != grrOK || Cursor.FirstPosition || Cursor.LastPosition) return;
  Cursor.IndexPositionCache.NoteStood(Cursor.CurrentRecordID, Cursor.CurrentRecordBuffer(),
                                      static_cast<size_t>(FRecordManager->RecordBufferSize()),
                                      FRecordManager->TableState());
}

// Design note 6: the row the cursor read at its place, when it knows it, is
// the row there now unless the table changed since and the row now there is
// another (its identity differs).
bool TVEXTableData::IsStoodRowThere(TVEXCursor& Cursor, const uint8_t* RecordNow) {
  const TVEXIndexPositionCache& cache = Cursor.IndexPositionCache;
  const uint8_t* stood = cache.StoodRecord(Cursor.CurrentRecordID);
  if (stood == nullptr || cache.StoodAtState(FRecordManager->TableState())) return true;
  return Cursor.RowIdentity(stood) == Cursor.RowIdentity(RecordNow);
}

// Where the cursor's bitmap stands for the view's test its bit answers: a
// statement that deletes through its view is spared one evaluation of its
// WHERE per row, twice per deleted row (the delete and the resync).
bool TVEXTableData::IsCurrentRecordInView(TVEXCursor& Cursor, TVEXPageItemID RecordID) {
  if (TVEXRecordBitmap* bitmap = Cursor.ViewBitmap()) return bitmap->IsRecordVisible(RecordID);
  return IsRecordInView(Cursor);
}

TVEXGetRecordResult TVEXTableData::GetRecordBuffer(TVEXCursor& Cursor,
                                                   TVEXGetRecordMode GetRecordMode) {
  if (!FRecordManager) RaiseNilPointer(10015);
  if (FRecordManager->RecordCount() == 0) return grrEOF;
  ScopeExit dropDistinct([&] { DropDistinctBuffer(Cursor); });
  if (Cursor.IsDistinctApplied() && GetRecordMode != grmCurrent && !Cursor.FirstPosition &&
      !Cursor.LastPosition) {
    DropDistinctBuffer(Cursor);
    Cursor.DistinctRecordBuffer = static_cast<uint8_t*>(Cursor.AllocateRecordBuffer().Release());
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = Cursor.CurrentRecordID;
    info.RecordBuffer = Cursor.DistinctRecordBuffer;
    FRecordManager->GetRecordBuffer(Cursor.GetSessionID(), info);
    if (info.GetRecordResult != grrOK) return grrError;
  }
  return NavigateRecord(Cursor, GetRecordMode, false);
}

// Design note: a grmNext step of a restricted view whose bitmap is built and
// in record order finds the next set bit (FindRecordInView answers from the
// bitmap) and reads that record with grmCurrent. A batch of such steps finds
// the same records bit after bit and reads them in one call of the record
// manager, which takes each record page once for the records on it; the
// cursor moves as the steps would have moved it, record by record, up to a
// record that cannot be read (10026, as the step's grrError). The first
// step of a view, whose bitmap is not built yet, and every view the bitmap
// does not answer for take the step itself.
int32_t TVEXTableData::ReadNextBitmapRecords(TVEXCursor& Cursor, uint8_t* const* Buffers,
                                             int32_t Count) {
  TVEXRecordBitmap* bitmap = Cursor.RecordBitmap.get();
  if (bitmap == nullptr || FRecordManager == nullptr || Cursor.IndexID() != -1 ||
      Cursor.IsDistinctApplied() || !Cursor.IsViewRestricted() || Cursor.LastPosition ||
      FRecordManager->RecordCount() == 0 || bitmap->Outdated() || !bitmap->Active() ||
      bitmap->IndexBased())
    return -1;
  std::vector<TVEXPageItemID> ids(static_cast<size_t>(Count));
  const int32_t wanted =
      bitmap->FindNextRecords(Cursor.FirstPosition, Cursor.CurrentRecordID, ids.data(), Count);
  if (wanted == 0) {
    Cursor.SetCurrentRecordBuffer(Buffers[0]);
    return 0;
  }
  TVEXGetRecordResult stopped = grrOK;
  const int32_t read =
      FRecordManager->GetRecordBuffers(Cursor.GetSessionID(), ids.data(), Buffers, wanted, stopped);
  // Where the steps would stand: on the last record read, or on the one
  // whose read failed; a step that finds no further record leaves the
  // position and takes the next buffer.
  const int32_t last = read < wanted ? read : read - 1;
  Cursor.SetCurrentRecordBuffer(Buffers[last]);
  Cursor.CurrentRecordID = ids[static_cast<size_t>(last)];
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  if (read < wanted && stopped != grrEOF && stopped != grrBOF)
    throw EVEXException(10026, "Cannot retrieve record");
  if (read == wanted && wanted < Count) Cursor.SetCurrentRecordBuffer(Buffers[wanted]);
  return read;
}

int32_t TVEXTableData::ReadNextRecords(TVEXCursor& Cursor, uint8_t* const* Buffers, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    if (const int32_t read = ReadNextBitmapRecords(Cursor, Buffers + i, Count - i); read >= 0) {
      // Short of what was asked only at the end of the view.
      return i + read;
    }
    Cursor.SetCurrentRecordBuffer(Buffers[i]);
    // Not the engine's own GetRecordBuffer: its per-read work is the
    // caller's, once for the whole batch.
    switch (TVEXTableData::GetRecordBuffer(Cursor, grmNext)) {
      case grrOK:
        break;
      case grrEOF:
      case grrBOF:
        return i;
      default:
        throw EVEXException(10026, "Cannot retrieve record");
    }
  }
  return Count;
}

// ---- searches

bool TVEXTableData::PositionOnFound(TVEXCursor& Cursor, bool Found, TVEXPageItemID FoundRecordID) {
  if (!Found) return false;
  Cursor.CurrentRecordID = FoundRecordID;
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  // The search found the row at this place in this view: what the cursor
  // read there before is no measure of it.
  Cursor.IndexPositionCache.ForgetStood();
  return true;
}

bool TVEXTableData::Locate(TVEXCursor& Cursor, TVEXBaseExpression* SearchExpression) {
  if (SearchExpression == nullptr) RaiseNilPointer(10272);
  TVEXLockGuard lock(DatabaseLock());
  TVEXMemBlock saved = Cursor.SavePosition();
  bool found = false;
  ScopeExit restore([&] {
    if (!found) Cursor.RestorePosition(saved);
  });
  TVEXPageItemID foundID{-1, 0};
  if (PositionOnFound(
          Cursor,
          FindRecordInView(Cursor, SearchExpression, nullptr, true, true, foundID, nullptr, false),
          foundID)) {
    GetRecordBuffer(Cursor, grmCurrent);
    found = true;
  }
  return found;
}

bool TVEXTableData::FindKey(TVEXCursor& Cursor, TVEXSearchCondition SearchCondition) {
  TVEXLockGuard lock(DatabaseLock());
  TVEXMemBlock saved = Cursor.SavePosition();
  bool found = false;
  ScopeExit restore([&] {
    if (!found) Cursor.RestorePosition(saved);
  });
  // The key stays the cursor's: the condition only points at its key buffer.
  TVEXScanSearchCondition condition;
  condition.Condition = SearchCondition;
  condition.KeyRecordBuffer = Cursor.KeyBuffer();
  condition.KeyRecordBufferSize = Cursor.KeyBufferSize();
  condition.KeyFieldCount = Cursor.KeyFieldCount();
  condition.IndexID = Cursor.IndexID();
  TVEXPageItemID foundID{-1, 0};
  found = PositionOnFound(
      Cursor, FindRecordInView(Cursor, nullptr, &condition, true, true, foundID, nullptr, false),
      foundID);
  // The record is the caller's to read; the cursor notes it in the view the
  // search saw, so that a read after another connection's commit tells
  // whether it is still the row found (design note 6).
  if (found) {
    TVEXMemBlock record = TVEXMemBlock::AllocMem(std::max(FRecordManager->RecordBufferSize(), 1));
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = foundID;
    info.RecordBuffer = record.As<uint8_t>();
    FRecordManager->GetRecordBuffer(Cursor.GetSessionID(), info);
    if (info.GetRecordResult == grrOK)
      Cursor.IndexPositionCache.NoteStood(foundID, record.As<uint8_t>(),
                                          static_cast<size_t>(FRecordManager->RecordBufferSize()),
                                          FRecordManager->TableState());
  }
  return found;
}

bool TVEXTableData::FindEqualKey(int32_t SessionID, int32_t IndexID, uint8_t* KeyRecordBuffer,
                                 int32_t KeyRecordBufferSize, int32_t KeyFieldCount, bool Restart,
                                 std::unique_ptr<TVEXIndexSearchInfo>& Search,
                                 TVEXPageItemID& RecordID) {
  TVEXLockGuard lock(DatabaseLock());
  const LookUpWork work(*this, SessionID);
  if (!FIndexManager) RaiseNilPointer(10380);
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  TVEXScanSearchCondition key =
      EqualKeyCondition(IndexID, KeyRecordBuffer, KeyRecordBufferSize, KeyFieldCount);
  if (Restart || Search == nullptr) {
    Search = index->CreateSearchInfo();
    Restart = true;
  }
  // The same condition bounds both ends: the walk covers the run of equal keys.
  return index->FindRecord(SessionID, Restart, true, &key, &key, nullptr, RecordID, *Search);
}

bool TVEXTableData::FindFirstEqualKey(int32_t SessionID, int32_t IndexID, uint8_t* KeyRecordBuffer,
                                      int32_t KeyRecordBufferSize, int32_t KeyFieldCount,
                                      TVEXPageItemID& RecordID) {
  TVEXLockGuard lock(DatabaseLock());
  const LookUpWork work(*this, SessionID);
  if (!FIndexManager) RaiseNilPointer(10380);
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  TVEXScanSearchCondition key =
      EqualKeyCondition(IndexID, KeyRecordBuffer, KeyRecordBufferSize, KeyFieldCount);
  return index->FindFirstEqual(SessionID, key, RecordID);
}

int64_t TVEXTableData::EstimateEqualKeyRecords(int32_t SessionID, int32_t IndexID,
                                               uint8_t* KeyRecordBuffer,
                                               int32_t KeyRecordBufferSize, int32_t KeyFieldCount) {
  TVEXLockGuard lock(DatabaseLock());
  const LookUpWork work(*this, SessionID);
  if (!FIndexManager || !FRecordManager) RaiseNilPointer(10380);
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  const TVEXScanSearchCondition key =
      EqualKeyCondition(IndexID, KeyRecordBuffer, KeyRecordBufferSize, KeyFieldCount);
  return index->GetApproxRangeRecordCount(SessionID, FRecordManager->RecordCount(), &key, &key);
}

void TVEXTableData::FindFirstEqualKeys(int32_t SessionID, int32_t IndexID,
                                       std::span<uint8_t* const> KeyRecordBuffers,
                                       int32_t KeyRecordBufferSize, int32_t KeyFieldCount,
                                       std::span<TVEXPageItemID> RecordIDs,
                                       std::span<uint8_t* const> Records, int32_t RecordSize,
                                       std::span<uint8_t> Read) {
  const TVEXScanSearchCondition key =
      EqualKeyCondition(IndexID, nullptr, KeyRecordBufferSize, KeyFieldCount);
  const size_t count = std::min(KeyRecordBuffers.size(), RecordIDs.size());
  std::fill_n(RecordIDs.begin(), count, TVEXPageItemID{-1, 0});
  const bool reading = Records.size() >= count && Read.size() >= count && !Read.empty();
  std::fill(Read.begin(), Read.end(), uint8_t{0});
  TVEXLockGuard lock(DatabaseLock());
  const LookUpWork work(*this, SessionID);
  if (!FIndexManager) RaiseNilPointer(10380);
  TVEXIndex* index = FIndexManager->OpenIndex(IndexID);
  index->FindFirstEquals(SessionID, key, KeyRecordBuffers.data(), static_cast<int32_t>(count),
                         RecordIDs.data(), reading ? Records.data() : nullptr, RecordSize,
                         reading ? Read.data() : nullptr);
}

void TVEXTableData::ReadRecordsInPageOrder(int32_t SessionID,
                                           std::span<const TVEXPageItemID> RecordIDs,
                                           std::span<uint8_t* const> Records,
                                           std::span<uint8_t> Read) {
  const size_t count = std::min({RecordIDs.size(), Records.size(), Read.size()});
  // Each record to read as its id in one number (page, then slot) above the
  // least one, and its place in the lists below it (VEXNumberSort.h).
  const auto number = [&](size_t i) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(RecordIDs[i].PageNo)) << 16) |
           RecordIDs[i].PageItemNo;
  };
  uint64_t least = std::numeric_limits<uint64_t>::max();
  uint64_t most = 0;
  size_t toRead = 0;
  for (size_t i = 0; i < count; ++i) {
    if (RecordIDs[i].PageNo == -1 || Read[i] != 0) continue;
    least = std::min(least, number(i));
    most = std::max(most, number(i));
    ++toRead;
  }
  if (toRead == 0) return;
  const int placeBits = PlaceBits(count);
  const uint64_t place = (uint64_t{1} << placeBits) - 1;
  // Kept blocks (design note 2 of VEXMemory.h): a batch's lists, made anew
  // at each batch.
  TVEXKeptVector<uint64_t> order;
  order.reserve(toRead);
  for (size_t i = 0; i < count; ++i)
    if (RecordIDs[i].PageNo != -1 && Read[i] == 0)
      order.push_back((number(i) - least) << placeBits | i);
  if (std::bit_width(most - least) + placeBits <= 64) {
    TVEXKeptVector<uint64_t> scratch;
    SortNumbers(order, scratch);
  } else {
    for (uint64_t& o : order) o &= place;
    std::sort(order.begin(), order.end(),
              [&](uint64_t A, uint64_t B) { return number(A) < number(B); });
  }
  TVEXKeptVector<TVEXPageItemID> ids;
  TVEXKeptVector<uint8_t*> buffers;
  ids.reserve(order.size());
  buffers.reserve(order.size());
  for (uint64_t& o : order) {
    o &= place;
    ids.push_back(RecordIDs[o]);
    buffers.push_back(Records[o]);
  }
  TVEXLockGuard lock(DatabaseLock());
  const LookUpWork work(*this, SessionID);
  if (!FRecordManager) RaiseNilPointer(10015);
  const auto total = static_cast<int32_t>(ids.size());
  for (int32_t from = 0; from < total;) {
    TVEXGetRecordResult stopped = grrOK;
    const int32_t read = FRecordManager->GetRecordBuffers(
        SessionID, ids.data() + from, buffers.data() + from, total - from, stopped);
    for (int32_t k = from; k < from + read; ++k) Read[order[static_cast<size_t>(k)]] = 1;
    // The one that failed is left to its own read.
    from += read + 1;
  }
}

// ---- counts and record numbers

int64_t TVEXTableData::ViewRecordCount(TVEXCursor& Cursor) {
  if (Cursor.IsViewRestricted()) {
    RefreshRecordBitmap(Cursor);
    return Cursor.RecordBitmap ? Cursor.RecordBitmap->GetRecordCount() : 0;
  }
  return InternalGetRecordCount(Cursor);
}

int64_t TVEXTableData::GetRecordCount(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  return ViewRecordCount(Cursor);
}

int32_t TVEXTableData::GetTableState(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  if (!FRecordManager) RaiseNilPointer(10015);
  InternalGetRecordCount(Cursor);
  return FRecordManager->TableState();
}

void TVEXTableData::SetRecNo(TVEXCursor& Cursor, int64_t RecNo) {
  TVEXLockGuard lock(DatabaseLock());
  const int64_t count = ViewRecordCount(Cursor);
  if (count <= 0) return;
  if (RecNo >= count) RecNo = count;
  // A number below the first names the first record, as one past the last
  // names the last.
  if (RecNo < 1) RecNo = 1;
  const int32_t sessionID = Cursor.GetSessionID();
  const bool restricted = Cursor.IsViewRestricted();
  TVEXPageItemID recordID{-1, 0};
  if (Cursor.IsIndexApplied()) {
    TVEXIndex* index = FIndexManager->OpenIndex(Cursor.IndexID());
    if (restricted) {
      std::unique_ptr<TVEXIndexPosition> position = index->CreateIndexPosition();
      Cursor.RecordBitmap->GetIndexPosByRecNo(Cursor.IndexID(), RecNo, *position);
      GetRecordIDByIndexPos(sessionID, Cursor.IndexID(), recordID, *position);
    } else {
      recordID = index->GetRecordIDByRecNo(sessionID, RecNo);
    }
  } else if (restricted) {
    recordID = Cursor.RecordBitmap->GetRecordIDByRecNo(RecNo);
  } else {
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    InternalSetRecNo(Cursor, RecNo);
    return;
  }
  Cursor.FirstPosition = false;
  Cursor.LastPosition = false;
  Cursor.CurrentRecordID = recordID;
}

int64_t TVEXTableData::GetRecNo(TVEXCursor& Cursor) {
  TVEXLockGuard lock(DatabaseLock());
  if (Cursor.FirstPosition || Cursor.LastPosition) return -1;
  if (ViewRecordCount(Cursor) <= 0) return -1;
  const int32_t sessionID = Cursor.GetSessionID();
  const bool restricted = Cursor.IsViewRestricted();
  if (Cursor.IsIndexApplied()) {
    TVEXMemBlock record = TVEXMemBlock::AllocMem(FRecordManager->RecordBufferSize());
    TVEXNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.RecordID = Cursor.CurrentRecordID;
    info.RecordBuffer = record.As<uint8_t>();
    FRecordManager->GetRecordBuffer(sessionID, info);
    if (info.GetRecordResult != grrOK) return -1;
    TVEXIndex* index = FIndexManager->OpenIndex(Cursor.IndexID());
    if (!restricted)
      return index->GetRecNoByRecordID(sessionID, Cursor.CurrentRecordID, record.As<uint8_t>());
    std::unique_ptr<TVEXIndexPosition> position = index->CreateIndexPosition();
    if (!GetIndexPositionOfRecord(sessionID, Cursor.IndexID(), *position, Cursor.CurrentRecordID))
      return -1;
    return Cursor.RecordBitmap->GetRecNoByIndexPos(Cursor.IndexID(), *position);
  }
  if (restricted) return Cursor.RecordBitmap->GetRecNoByRecordID(Cursor.CurrentRecordID);
  return InternalGetRecNo(Cursor);
}

// ---- field data

namespace {
// Every value read or written in a record passes here: the check inline, the
// error's making out of line.
inline const TVEXFieldDef& CheckedField(int32_t FieldNo, const TVEXFieldDefs& FieldDefs,
                                        int32_t Code) {
  if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
    RaiseInvalidFieldNumber(Code, FieldNo, FieldDefs.Count());
  return *FieldDefs.GetDef(FieldNo);
}

template <class T>
T Load(const uint8_t* At) {
  T value;
  std::memcpy(&value, At, sizeof(T));
  return value;
}

template <class T>
void Store(void* At, T Value) {
  std::memcpy(At, &Value, sizeof(T));
}

}  // namespace

bool GetFieldDataFromRecordBuffer(int32_t FieldNo, const TVEXFieldDefs& FieldDefs, void* Buffer,
                                  const uint8_t* RecordBuffer) {
  const TVEXFieldDef& def = CheckedField(FieldNo, FieldDefs, 10000);
  if (RecordBuffer == nullptr) RaiseNilPointer(10003);
  if (GetBitFromBuffer(FieldNo, RecordBuffer)) return false;
  if (Buffer == nullptr || IsBLOBAdvancedFieldType(def.AdvancedFieldType)) return true;
  // A definition whose place lies outside the layout it belongs to would read
  // past the record.
  if (def.MemoryOffset < FieldDefs.GetNullBitmapSize() || def.MemoryDataSize < 0 ||
      def.MemoryOffset + def.MemoryDataSize > FieldDefs.GetMemoryRecordBufferSize())
    throw EVEXException(10002,
                        "Error getting field data - FieldNo = %d, MemoryOffset = %d, "
                        "MemoryDataSize = %d",
                        FieldNo, def.MemoryOffset, def.MemoryDataSize);
  const uint8_t* at = RecordBuffer + def.MemoryOffset;
  switch (def.AdvancedFieldType) {
    case aftShortint:
      Store<int16_t>(Buffer, Load<int8_t>(at));
      break;
    // A counter of a narrow type is a 32-bit field: its bytes alone would
    // leave the field's upper bytes as they were and lose the sign.
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncByte:
    case aftAutoIncWord:
      Store<int32_t>(Buffer, static_cast<int32_t>(
                                 ReadFieldInteger(at, def.MemoryDataSize, def.BaseFieldType)));
      break;
    case aftCardinal:
      Store<int64_t>(Buffer, Load<uint32_t>(at));
      break;
    case aftSingle:
      Store<double>(Buffer, Load<float>(at));
      break;
    case aftExtended: {
      long double value = 0;
      std::memcpy(&value, at, kExtendedSize);
      Store<double>(Buffer, static_cast<double>(value));
      break;
    }
    default:
      CopyFieldBytes(Buffer, at, def.MemoryDataSize);
  }
  return true;
}

void SetFieldDataToRecordBuffer(int32_t FieldNo, const TVEXFieldDefs& FieldDefs, const void* Buffer,
                                uint8_t* RecordBuffer) {
  const TVEXFieldDef& def = CheckedField(FieldNo, FieldDefs, 10004);
  if (RecordBuffer == nullptr) RaiseNilPointer(10001);
  bool toNull = Buffer == nullptr;
  if (!toNull) {
    switch (def.AdvancedFieldType) {
      case aftChar:
      case aftString:
      case aftGuid:
        toNull = Load<uint8_t>(static_cast<const uint8_t*>(Buffer)) == 0;
        break;
      case aftWideChar:
      case aftWideString:
        toNull = Load<uint16_t>(static_cast<const uint8_t*>(Buffer)) == 0;
        break;
      default:
        break;
    }
  }
  if (toNull) {
    SetBitInBuffer(true, FieldNo, RecordBuffer);
    return;
  }
  SetBitInBuffer(false, FieldNo, RecordBuffer);
  uint8_t* at = RecordBuffer + def.MemoryOffset;
  const auto* from = static_cast<const uint8_t*>(Buffer);
  switch (def.AdvancedFieldType) {
    case aftShortint:
      Store<int8_t>(at, static_cast<int8_t>(Load<int16_t>(from)));
      break;
    // The dataset has checked the 32-bit value against the column's range
    // (CheckColumnRange), so the narrowing keeps it whole.
    case aftAutoIncShortint:
    case aftAutoIncSmallint:
    case aftAutoIncByte:
    case aftAutoIncWord:
      WriteFieldInteger(at, def.MemoryDataSize, Load<int32_t>(from));
      break;
    case aftCardinal:
      Store<uint32_t>(at, static_cast<uint32_t>(Load<uint64_t>(from)));
      break;
    case aftSingle:
      Store<float>(at, static_cast<float>(Load<double>(from)));
      break;
    case aftExtended: {
      const long double value = Load<double>(from);
      std::memcpy(at, &value, kExtendedSize);
      break;
    }
    default:
      CopyFieldBytes(at, from, def.MemoryDataSize);
  }
}

bool RecordBuffersEqual(const void* Buffer1, const void* Buffer2, int32_t Size) {
  if (Buffer1 == nullptr) RaiseNilPointer(10122);
  if (Buffer2 == nullptr) RaiseNilPointer(10123);
  return Size <= 0 || std::memcmp(Buffer1, Buffer2, static_cast<size_t>(Size)) == 0;
}

}  // namespace vex
