// The disk table data's DELETE of a view (VEXDiskTableData.h,
// DeleteViewRecords): the records a view's bitmap marks, deleted in
// single-user mode a record page at a time, or within a statement's batch
// with each index's entries in its key order, both roads on one batch loop.
// Its lock: as VEXDiskTableData.cpp says.
//
// Design notes
//   1. Page by page. A DELETE of the rows a view's bitmap marks went through
//      the dataset a row at a time: a step to the row, the row read again and
//      compared with the dataset's copy, the record read once more as stored,
//      its index entries and the record removed, then a search for the view's
//      next record to stand on and the dataset's read of it. Here the marked
//      records go in storage order (the order the bitmap's walk gives), a
//      record page at a time: the page's marked records are read as stored in
//      one hold of it, then go in one more
//      (TVEXDiskRecordManager::DeleteRecordsOfPage), each after its BLOBs are
//      freed and its index entries removed by the keys just read, as
//      DeleteRecord does it. What the row path adds is not needed: in
//      single-user mode no other connection changes a record under the
//      database lock the caller holds, so the stored record is the dataset's
//      copy; each delete's neighbour is a record the view itself deletes
//      next, and after the last one there is none, so the cursor ends before
//      the first record as the last row delete leaves it. The counters are
//      saved and the changes applied (outside a batch) after each page rather
//      than each row, so a failure leaves the records before its page's
//      deleted and counted.
//   2. Key order. When a table's rows went in with their keys in no order, a
//      key range's records lie on nearly every record page, and taken in
//      storage order their index entries come in a random order: each entry's
//      delete descended from the root, two fifths of a DELETE of a tenth of
//      the table. Within a statement's batch (outside a transaction), which a
//      failure cancels whole, a batch of the walk (as many rows as a memory
//      budget holds, design note 4) goes in two steps instead: its records
//      are read page by page as above, each index's keys made of them; then
//      each index in turn loses the batch's entries in its own key order
//      (key, then record id, as the tree orders them), a leaf's entries at a
//      time (TVEXBTreeRecordIndex::DeleteEntriesOfRun); then the records go
//      page by page without index upkeep. Every entry and record removed,
//      every page freed and every count written is what the row-by-row upkeep
//      changes; only the order differs, and a failure between the steps is
//      undone by the batch's cancel. Inside a transaction, where a failed
//      statement keeps the rows it deleted and each must go whole, and for
//      tables with BLOB fields or an index whose keys have cut parts (their
//      order is not that of their stored bytes), the page order stays.
//      Deleting whole rows in key order instead took each row's record page
//      at random, which at a million rows cost more than the descents it
//      saved.
//   3. One batch loop. Both roads walk the view on one loop
//      (DeleteViewBatches): the marked records a batch at a time in the
//      bitmap's order, each batch cut where its record page changes, a
//      stage's pages read as stored and then deleted (DeleteRecordsOfPage,
//      the bitmap hiding the rows that went and keeping its table state
//      current), a read that fails ending the walk with -7 and a page that
//      loses fewer records than it had with -3, and the cursor before the
//      first record after the last batch. A road (TViewDeleteRoad) says only
//      what differs: how many rows a batch takes, where a page's records are
//      read and what is made of them, what comes between a stage's reads and
//      its deletes, each record's upkeep, and what follows a stage. On the
//      page-order road a stage is one page: read, its records deleted with
//      their index and BLOB upkeep, the counters saved and (outside a batch)
//      the changes applied, after a page that failed too, whose records that
//      went stand. On the key-order road a stage is the whole batch: every
//      page read and each index's keys made, the index step, every page
//      deleted without upkeep, the counters saved unless a page failed (the
//      statement's cancel then drops the batch).
//   4. The size of a key-order batch. Batches of a fixed 32,768 rows each
//      held a part of the range when it was larger (a tenth of a million
//      rows): each batch's entries lay between the other batches' in every
//      index, so each batch met the same leaves again with short runs (a
//      DELETE of a tenth of 1,000,000 shuffled rows came to 2.4 to 3.0 times
//      SQLite's time where a tenth of 100,000, one batch, came to 1.8). A
//      batch now takes as many of the view's rows as a memory budget holds
//      (kKeyOrderBudget over what a row needs: its id, its keys, its place in
//      the turn and the sort's 17 bytes, and on the row by row road its
//      record), so a range up to some hundred thousand rows goes in one, and
//      each leaf of each index is met once: that DELETE's index deletes went
//      from 69.4 to 18.3 million instructions, the statement from 244.2 to
//      196.3 million (callgrind). No more than the view's rows either: fresh
//      memory the batch never fills cost a DELETE of a few thousand rows more
//      than its sort. The batch's size changes only which rows go together;
//      the twin test runs batches of 97 rows beside whole ones
//      (DeleteInKeyOrder.RandomDeletesOfShuffledRowsAsThePageOrderLeavesThem,
//      SetKeyOrderBatchRows).
//   5. A key-order batch's keys. The batch's records were each read into a
//      buffer of their own, kept until every index had made its keys from
//      them: most of a megabyte of fresh memory for a tenth of 100,000 rows,
//      whose page faults showed in the first DELETEs of a process. The keys
//      are what the indexes need: each record is read into a buffer of its
//      page's (zeroed first, as fresh memory is) and every index makes its
//      key from it at once, the same bytes. Only the row by row road, the
//      twin of the run (TVEXBTreeRecordIndex::DeleteEntriesOfRun), still
//      keeps the records for the cursor it hands each index.
//   6. The sort of a key-order batch's keys. Through the general stored-key
//      comparison (a call and a loop over the key's parts per comparison, an
//      index into the keys per side) the sort was a quarter of a DELETE of a
//      tenth of a table by its integer key. A key of one whole number column
//      is sorted as plain numbers instead (DeleteEntriesInKeyOrder): each
//      row's key becomes the pair the tree's own comparison stands for
//      (TVEXBTreeKeyRef::PlainNumberSortKey, the order of
//      ComparePlainNumberKeys), laid beside its record id and row, and sorted
//      as numbers (SortPlainKeys). Record ids go in the order
//      TVEXBTreeKeyRef::CompareReferences gives them (page number, then item
//      number). The order only spares descents: every entry is deleted in any
//      order, and the twin test of key order against page order covers both
//      ways.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>
#include <vector>

#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskTableData.h"

namespace vex {

namespace {
// The most rows of a key-order batch a test asks for; 0 for the budget's.
std::atomic<int32_t> gKeyOrderBatchRows{0};
int32_t KeyOrderBatchRows() { return gKeyOrderBatchRows; }
// What a key-order batch's rows may take of memory (design note 4).
constexpr size_t kKeyOrderBudget = size_t{16} << 20;

// A key of one number column as the pair its tree compares (Rank, then
// Value), beside the record id ordered as one number and the row.
struct TPlainEntry {
  int32_t Rank;
  int64_t Value;
  uint64_t Tie;
  int32_t Row;
};

// The rows of a batch, at most 1 << kRowBits of them.
constexpr int32_t kRowBits = 20;
constexpr uint64_t kRowMask = (uint64_t{1} << kRowBits) - 1;

// A record id as one number in the order TVEXBTreeKeyRef::
// CompareReferences gives (page number, then item number).
uint64_t TieOf(const TVEXPageItemID& Id) {
  const auto page = static_cast<uint64_t>(static_cast<uint32_t>(Id.PageNo) ^ 0x80000000u);
  return page << 16 | uint64_t{Id.PageItemNo};
}

// Turn gets the rows 0 .. Found - 1 of a batch ordered by their keys of one
// number column (Rank, then Value, as PlainNumberSortKey gives them), then
// by record id (design note 6). The values of a batch mostly lie close together (a key
// range, a few thousand apart): each then becomes its distance from the
// lowest of its rank, after the ranks below, packed with its row into one
// number, and those are sorted a byte of distance at a time by counting, a
// pass per byte they need, instead of by comparisons, a third of which a
// processor guesses wrong for keys in no order. The counting keeps the
// order of equal values, and a run of them is then sorted by record id.
// Batches whose values lie far apart are sorted by comparisons; both give
// one order. Eight bytes a row (and a byte for its rank) where the sort
// took 56: the arrays of a batch of ten thousand rows now stay below the
// size the allocator maps afresh for each (and the processor's cache
// holds more of them).
void SortPlainKeys(const TVEXRecordKeyRef& KeyRef, const uint8_t* Keys, size_t KeySize,
                   const TVEXPageItemID* Ids, int32_t Found, std::vector<int32_t>& Turn) {
  const auto n = static_cast<size_t>(Found);
  std::vector<uint64_t> items(n);
  std::vector<uint8_t> ranks(n);
  int64_t low[2] = {INT64_MAX, INT64_MAX};
  int64_t high[2] = {INT64_MIN, INT64_MIN};
  for (size_t i = 0; i < n; ++i) {
    int32_t rank = 0;
    int64_t value = 0;
    KeyRef.PlainNumberSortKey(Keys + KeySize * i, rank, value);
    ranks[i] = static_cast<uint8_t>(rank);
    items[i] = static_cast<uint64_t>(value);
    low[rank] = std::min(low[rank], value);
    high[rank] = std::max(high[rank], value);
  }
  constexpr uint64_t kMostSpan = uint64_t{1} << 32;
  uint64_t span[2] = {0, 0};
  bool far = false;
  for (int rank = 0; rank < 2; ++rank) {
    if (low[rank] > high[rank]) continue;
    span[rank] = static_cast<uint64_t>(high[rank]) - static_cast<uint64_t>(low[rank]);
    far = far || span[rank] >= kMostSpan;
  }
  if (far) {
    std::vector<TPlainEntry> entries(n);
    for (size_t i = 0; i < n; ++i)
      entries[i] = {ranks[i], static_cast<int64_t>(items[i]), TieOf(Ids[i]),
                    static_cast<int32_t>(i)};
    std::sort(entries.begin(), entries.end(), [](const TPlainEntry& A, const TPlainEntry& B) {
      if (A.Rank != B.Rank) return A.Rank < B.Rank;
      if (A.Value != B.Value) return A.Value < B.Value;
      if (A.Tie != B.Tie) return A.Tie < B.Tie;
      return A.Row < B.Row;
    });
    for (size_t i = 0; i < n; ++i) Turn[i] = entries[i].Row;
    return;
  }
  const uint64_t secondFrom = low[0] <= high[0] ? span[0] + 1 : 0;
  uint64_t most = 0;
  for (size_t i = 0; i < n; ++i) {
    const int rank = ranks[i];
    const uint64_t distance = items[i] - static_cast<uint64_t>(low[rank]);
    const uint64_t ordinal = rank == 0 ? distance : secondFrom + distance;
    most = std::max(most, ordinal);
    items[i] = ordinal << kRowBits | static_cast<uint64_t>(i);
  }
  std::vector<uint64_t> scratch(n);
  for (int shift = kRowBits; shift < 64 && (most >> (shift - kRowBits)) != 0; shift += 8) {
    std::array<size_t, 257> from{};
    for (const uint64_t item : items) ++from[((item >> shift) & 0xFF) + 1];
    for (size_t d = 1; d < from.size(); ++d) from[d] += from[d - 1];
    for (const uint64_t item : items) scratch[from[(item >> shift) & 0xFF]++] = item;
    items.swap(scratch);
  }
  for (size_t at = 0; at < n;) {
    size_t end = at + 1;
    while (end < n && items[end] >> kRowBits == items[at] >> kRowBits) ++end;
    if (end - at > 1)
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(at),
                items.begin() + static_cast<std::ptrdiff_t>(end), [&](uint64_t A, uint64_t B) {
                  const auto rowA = static_cast<int32_t>(A & kRowMask);
                  const auto rowB = static_cast<int32_t>(B & kRowMask);
                  const uint64_t tieA = TieOf(Ids[rowA]);
                  const uint64_t tieB = TieOf(Ids[rowB]);
                  return tieA != tieB ? tieA < tieB : rowA < rowB;
                });
    at = end;
  }
  for (size_t i = 0; i < n; ++i) Turn[i] = static_cast<int32_t>(items[i] & kRowMask);
}

// One index's entries of a key-order batch (design note 2): the rows' keys
// (made by the caller, on zeros, KeySize bytes a row), sorted as the tree
// orders its entries (key, then record id) and deleted in that order. Turn
// is the caller's scratch, kept across batches. Buffers, the rows' records,
// only for the row by row road (null on the other).
void DeleteEntriesInKeyOrder(TVEXCursor& Cursor, TVEXBTreeRecordIndex& Index,
                             const TVEXPageItemID* Ids, uint8_t* const* Buffers, int32_t Found,
                             size_t BufferSize, const std::vector<uint8_t>& Keys,
                             std::vector<int32_t>& Turn) VEX_REQUIRES(DatabaseLockName) {
  // The rows' buffers are met in no order: the one a few turns on is
  // fetched into the processor's cache while a row's entry goes.
  constexpr int32_t kAhead = 8;
  TVEXRecordKeyRef& keyRef = *Index.KeyRef();
  const auto keySize = static_cast<size_t>(keyRef.ShortKeySize());
  Turn.resize(static_cast<size_t>(Found));
  std::iota(Turn.begin(), Turn.end(), 0);
  // Design note 6: a key of one whole number column sorted as plain numbers.
  if (keyRef.HasPlainNumberKey() && Found <= (1 << kRowBits) && fastpath::PlainKeySort.Take()) {
    SortPlainKeys(keyRef, Keys.data(), keySize, Ids, Found, Turn);
  } else {
    std::sort(Turn.begin(), Turn.end(), [&](int32_t A, int32_t B) {
      bool undecided = false;
      const int32_t byKey =
          keyRef.CompareStoredKeys(Keys.data() + keySize * static_cast<size_t>(A),
                                   Keys.data() + keySize * static_cast<size_t>(B), undecided);
      if (byKey != 0) return byKey < 0;
      return TVEXBTreeKeyRef::CompareReferences(reinterpret_cast<const uint8_t*>(&Ids[A]),
                                                reinterpret_cast<const uint8_t*>(&Ids[B]),
                                                sizeof(TVEXPageItemID)) < 0;
    });
  }
  // The run in one call, from the keys made above (design note at
  // TVEXBTreeRecordIndex::DeleteEntriesOfRun); the row by row road is its
  // twin.
  if (Buffers == nullptr) {
    Index.DeleteEntriesOfRun(Cursor.GetSessionID(), Keys.data(), keySize, Ids, Turn.data(), Found);
    return;
  }
  for (int32_t i = 0; i < Found; ++i) {
    if (i + kAhead < Found) {
      const uint8_t* ahead = Buffers[Turn[static_cast<size_t>(i + kAhead)]];
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + BufferSize - 1);
    }
    const int32_t row = Turn[static_cast<size_t>(i)];
    Cursor.SetCurrentRecordBuffer(Buffers[row]);
    Cursor.CurrentRecordID = Ids[row];
    Index.DeleteRecordOfRun(Cursor);
  }
}
}  // namespace

void TVEXDiskTableData::SetKeyOrderBatchRows(int32_t Rows) { gKeyOrderBatchRows = Rows; }

// What a road of a view's DELETE tells the batch loop both roads run on
// (design note 3); the loop does the rest.
class TVEXDiskTableData::TViewDeleteRoad {
 public:
  TViewDeleteRoad(int32_t Rows, bool OnePage) : BatchRows(Rows), PageByPage(OnePage) {}
  virtual ~TViewDeleteRoad() = default;
  TViewDeleteRoad(const TViewDeleteRoad&) = delete;
  TViewDeleteRoad& operator=(const TViewDeleteRoad&) = delete;

  // The most rows a batch takes.
  const int32_t BatchRows;
  // A stage (the pages read before their records go) is one record page,
  // else the whole batch.
  const bool PageByPage;

  // A batch of Found rows, Ids, its record pages ending at PageEnds.
  virtual void StartBatch(const TVEXPageItemID* /*Ids*/, int32_t /*Found*/,
                          const std::vector<int32_t>& /*PageEnds*/) {}
  // Where the records of the rows From .. From + Count - 1 (one page's) are
  // read.
  virtual uint8_t* const* ReadInto(int32_t From, int32_t Count) = 0;
  // They were read there.
  virtual void PageRead(int32_t /*From*/, int32_t /*Count*/, uint8_t* const* /*Read*/)
      VEX_REQUIRES(DatabaseLockName) {}
  // Between a stage's reads and its deletes.
  virtual void BeforeDeletes() VEX_REQUIRES(DatabaseLockName) {}
  // What goes before each record of the page whose rows begin at From
  // (TVEXDiskRecordManager::DeleteRecordsOfPage's BeforeEach).
  virtual std::function<void(int32_t)> Upkeep(int32_t From, const TVEXPageItemID* PageIds) = 0;
  // After a stage's deletes; Whole false where a page lost fewer records
  // than it had.
  virtual void StageDone(bool Whole) VEX_REQUIRES(DatabaseLockName) = 0;
};

// The page-order road (design note 1): a page's records read, then deleted
// each after its BLOBs and index entries, then the counters saved.
class TVEXDiskTableData::TPageOrderRoad final : public TViewDeleteRoad {
 public:
  static constexpr int32_t kBatch = 256;

  TPageOrderRoad(TVEXDiskTableData& Table, TVEXCursor& Cursor, bool Blobs)
      : TViewDeleteRoad(kBatch, true),
        FTable(Table),
        FCursor(Cursor),
        FSession(Cursor.GetSessionID()),
        FBlobs(Blobs) {
    FBlocks.reserve(kBatch);
    FBuffers.reserve(kBatch);
    for (int32_t i = 0; i < kBatch; ++i) {
      FBlocks.push_back(TVEXMemBlock::AllocMem(std::max(Cursor.RecordBufferSize(), 1)));
      FBuffers.push_back(FBlocks.back().As<uint8_t>());
    }
  }

  uint8_t* const* ReadInto(int32_t From, int32_t /*Count*/) override {
    return FBuffers.data() + From;
  }
  std::function<void(int32_t)> Upkeep(int32_t From, const TVEXPageItemID* PageIds) override {
    // With BLOB fields the buffer's BLOB part is cleared before the index
    // upkeep, which then reads the keys again (as in DeleteRecord).
    return [this, From, PageIds](int32_t I) VEX_REQUIRES(DatabaseLockName) {
      uint8_t* const record = FBuffers[static_cast<size_t>(From + I)];
      FCursor.SetCurrentRecordBuffer(record);
      FCursor.CurrentRecordID = PageIds[I];
      if (FBlobs) {
        FTable.ClearBLOBFieldsInRecordBuffer(record);
        FTable.FBlobManager->DeleteBlobs(FSession, record);
      }
      FTable.FIndexManager->DeleteRecord(FCursor, !FBlobs);
    };
  }
  // After a page that failed too: the records that went stand, counted.
  void StageDone(bool /*Whole*/) override VEX_REQUIRES(DatabaseLockName) {
    FTable.SaveMostUpdatedAfterChange(FCursor, FSession);
    if (!FCursor.InBatchUpdate()) FTable.ApplyChanges(FSession, FCursor.InTransaction());
  }

 private:
  TVEXDiskTableData& FTable;
  TVEXCursor& FCursor;
  const int32_t FSession;
  const bool FBlobs;
  std::vector<TVEXMemBlock> FBlocks;
  std::vector<uint8_t*> FBuffers;
};

// The key-order road (design notes 2 and 5): a batch's records read page
// by page and each index's keys made of them, each index's entries deleted
// in its key order, then the records page by page without upkeep, the
// counters saved after the batch.
class TVEXDiskTableData::TKeyOrderRoad final : public TViewDeleteRoad {
 public:
  TKeyOrderRoad(TVEXDiskTableData& Table, TVEXCursor& Cursor,
                const std::vector<TVEXBTreeRecordIndex*>& Indexes, std::vector<size_t> KeySizes,
                size_t BufferSize, bool KeepRecords, int32_t Rows)
      : TViewDeleteRoad(Rows, false),
        FTable(Table),
        FCursor(Cursor),
        FSession(Cursor.GetSessionID()),
        FDefs(Table.FIndexManager->IndexDefs()),
        FIndexes(Indexes),
        FKeySizes(std::move(KeySizes)),
        FBufferSize(BufferSize),
        FKeepRecords(KeepRecords),
        FKeys(Indexes.size()) {}

  void StartBatch(const TVEXPageItemID* Ids, int32_t Found,
                  const std::vector<int32_t>& PageEnds) override {
    FIds = Ids;
    FFound = Found;
    // Room for the records read: the batch's (row by row road) or the
    // largest page's.
    int32_t room = Found;
    if (!FKeepRecords) {
      room = 0;
      int32_t from = 0;
      for (const int32_t to : PageEnds) {
        room = std::max(room, to - from);
        from = to;
      }
    }
    if (room > FBuffersMade) {
      FBlock = TVEXMemBlock::AllocMem(static_cast<int64_t>(FBufferSize) * room);
      FBuffers.resize(static_cast<size_t>(room));
      for (int32_t i = 0; i < room; ++i)
        FBuffers[static_cast<size_t>(i)] =
            FBlock.As<uint8_t>() + FBufferSize * static_cast<size_t>(i);
      FBuffersMade = room;
    }
    for (size_t n = 0; n < FIndexes.size(); ++n)
      FKeys[n].assign(FKeySizes[n] * static_cast<size_t>(Found), 0);
  }
  uint8_t* const* ReadInto(int32_t From, int32_t Count) override {
    if (FKeepRecords) return FBuffers.data() + From;
    std::memset(FBlock.As<uint8_t>(), 0, FBufferSize * static_cast<size_t>(Count));
    return FBuffers.data();
  }
  // Each index's keys of the page's records.
  void PageRead(int32_t From, int32_t Count, uint8_t* const* Read) override
      VEX_REQUIRES(DatabaseLockName) {
    for (size_t n = 0; n < FIndexes.size(); ++n) {
      TVEXRecordKeyRef& keyRef = *FIndexes[n]->KeyRef();
      for (int32_t i = From; i < From + Count; ++i)
        keyRef.MakeShortKeyFromRecordBuffer(
            Read[i - From], FKeys[n].data() + FKeySizes[n] * static_cast<size_t>(i));
    }
  }
  // Each index's entries in its key order.
  void BeforeDeletes() override VEX_REQUIRES(DatabaseLockName) {
    for (size_t n = 0; n < FIndexes.size(); ++n) {
      DeleteEntriesInKeyOrder(FCursor, *FIndexes[n], FIds, FKeepRecords ? FBuffers.data() : nullptr,
                              FFound, FBufferSize, FKeys[n], FTurn);
      // What one upkeep per record would have counted.
      TVEXIndexDef* def = FDefs.GetIndexDef(static_cast<int32_t>(n));
      def->TableState = static_cast<int32_t>(static_cast<uint32_t>(def->TableState) +
                                             static_cast<uint32_t>(FFound));
    }
  }
  std::function<void(int32_t)> Upkeep(int32_t /*From*/,
                                      const TVEXPageItemID* /*PageIds*/) override {
    return [](int32_t) {};
  }
  // A batch with a page that failed is the statement's cancel's to drop.
  void StageDone(bool Whole) override VEX_REQUIRES(DatabaseLockName) {
    if (Whole) FTable.SaveMostUpdatedAfterChange(FCursor, FSession);
  }

 private:
  TVEXDiskTableData& FTable;
  TVEXCursor& FCursor;
  const int32_t FSession;
  TVEXIndexDefs& FDefs;
  const std::vector<TVEXBTreeRecordIndex*>& FIndexes;
  const std::vector<size_t> FKeySizes;
  const size_t FBufferSize;
  const bool FKeepRecords;
  // The batch's rows.
  const TVEXPageItemID* FIds = nullptr;
  int32_t FFound = 0;
  // The buffers records are read into (design note 5), each index's keys
  // of the batch, and the sort's turn, kept across batches.
  TVEXMemBlock FBlock;
  int32_t FBuffersMade = 0;
  std::vector<uint8_t*> FBuffers;
  std::vector<std::vector<uint8_t>> FKeys;
  std::vector<int32_t> FTurn;
};

int64_t TVEXDiskTableData::DeleteViewRecords(TVEXCursor& Cursor, int32_t& ErrorCode) {
  NoteChange();
  ErrorCode = 0;
  if (DiskRecordManager() == nullptr || !FIndexManager || Cursor.ViewBitmap() == nullptr ||
      MultiUser())
    return -1;
  const int32_t session = Cursor.GetSessionID();
  BeforeRecordChange(Cursor, session);
  const bool blobs = FFieldManager->BlobFieldsPresent();
  std::vector<TVEXBTreeRecordIndex*> runIndexes;
  const bool keyOrder = !blobs && Cursor.InBatchUpdate() && KeyOrderIndexes(runIndexes) &&
                        fastpath::DeleteInKeyOrder.Take();
  if (keyOrder) return DeleteViewRecordsInKeyOrder(Cursor, runIndexes, ErrorCode);
  TPageOrderRoad road(*this, Cursor, blobs);
  return DeleteViewBatches(Cursor, road, ErrorCode);
}

// The indexes of a key-order delete (design note 2): false where one is
// not a B-tree whose stored key bytes order it.
bool TVEXDiskTableData::KeyOrderIndexes(std::vector<TVEXBTreeRecordIndex*>& Indexes) {
  TVEXIndexDefs& defs = FIndexManager->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    auto* index = dynamic_cast<TVEXBTreeRecordIndex*>(
        FIndexManager->OpenIndex(defs.GetIndexDef(i)->ObjectID));
    if (index == nullptr || index->KeyRef() == nullptr || index->KeyRef()->HasTruncatedParts())
      return false;
    Indexes.push_back(index);
  }
  return true;
}

int64_t TVEXDiskTableData::DeleteViewRecordsInKeyOrder(
    TVEXCursor& Cursor, const std::vector<TVEXBTreeRecordIndex*>& Indexes, int32_t& ErrorCode) {
  const size_t bufferSize =
      (static_cast<size_t>(std::max(Cursor.RecordBufferSize(), 1)) + 15) / 16 * 16;
  const bool keepRecords = !fastpath::RunsByLeaf.Take();
  std::vector<size_t> keySizes(Indexes.size());
  for (size_t n = 0; n < Indexes.size(); ++n)
    keySizes[n] = static_cast<size_t>(Indexes[n]->KeyRef()->ShortKeySize());
  // As many of the view's rows as the memory budget holds (design note 4).
  size_t rowBytes = sizeof(TVEXPageItemID) + sizeof(int32_t) + 17 + (keepRecords ? bufferSize : 0);
  for (const size_t size : keySizes) rowBytes += size;
  const int64_t mostRows =
      std::min<int64_t>(KeyOrderBatchRows() > 0 ? KeyOrderBatchRows() : int64_t{1} << kRowBits,
                        static_cast<int64_t>(kKeyOrderBudget / rowBytes));
  const auto batch = static_cast<int32_t>(std::clamp<int64_t>(Cursor.ViewBitmap()->GetRecordCount(),
                                                              1, std::max<int64_t>(mostRows, 1)));
  TKeyOrderRoad road(*this, Cursor, Indexes, std::move(keySizes), bufferSize, keepRecords, batch);
  return DeleteViewBatches(Cursor, road, ErrorCode);
}

int64_t TVEXDiskTableData::DeleteViewBatches(TVEXCursor& Cursor, TViewDeleteRoad& Road,
                                             int32_t& ErrorCode) {
  TVEXRecordBitmap* bitmap = Cursor.ViewBitmap();
  TVEXDiskRecordManager* records = DiskRecordManager();
  const int32_t session = Cursor.GetSessionID();
  std::vector<TVEXPageItemID> ids(static_cast<size_t>(Road.BatchRows));
  // Where each record page of the batch ends (its first row is where the
  // one before ends, or 0).
  std::vector<int32_t> pageEnds;
  const auto pageFrom = [&](size_t Page) { return Page == 0 ? 0 : pageEnds[Page - 1]; };
  uint8_t* const ownBuffer = Cursor.CurrentRecordBuffer();
  ScopeExit restore([&] { Cursor.SetCurrentRecordBuffer(ownBuffer); });
  int64_t deleted = 0;
  // The records of the pages First .. End - 1 as stored; false where one
  // could not be read.
  const auto readPages = [&](size_t First, size_t End) VEX_REQUIRES(DatabaseLockName) {
    for (size_t page = First; page < End; ++page) {
      const int32_t from = pageFrom(page);
      const int32_t count = pageEnds[page] - from;
      uint8_t* const* read = Road.ReadInto(from, count);
      TVEXGetRecordResult stopped = grrOK;
      if (records->GetRecordBuffers(session, ids.data() + from, read, count, stopped) != count)
        return false;
      Road.PageRead(from, count, read);
    }
    return true;
  };
  // Their records deleted, the view's bitmap kept with them; false where a
  // page lost fewer than it had.
  const auto deletePages = [&](size_t First, size_t End) VEX_REQUIRES(DatabaseLockName) {
    for (size_t page = First; page < End; ++page) {
      const int32_t from = pageFrom(page);
      const int32_t count = pageEnds[page] - from;
      const TVEXPageItemID* pageIds = ids.data() + from;
      const int32_t stateBefore = records->TableState();
      const int32_t gone =
          records->DeleteRecordsOfPage(session, pageIds, count, Road.Upkeep(from, pageIds));
      deleted += gone;
      bitmap->HideRecords(pageIds, gone);
      if (gone > 0 && bitmap->TableState() == stateBefore)
        bitmap->SetTableState(records->TableState());
      if (gone < count) return false;
    }
    return true;
  };
  TVEXPageItemID last{-1, 0};
  for (bool restart = true;; restart = false) {
    const int32_t found = bitmap->FindNextRecords(restart, last, ids.data(), Road.BatchRows);
    if (found == 0) break;
    last = ids[static_cast<size_t>(found - 1)];
    pageEnds.clear();
    for (int32_t to = 1; to <= found; ++to)
      if (to == found ||
          ids[static_cast<size_t>(to)].PageNo != ids[static_cast<size_t>(to - 1)].PageNo)
        pageEnds.push_back(to);
    Road.StartBatch(ids.data(), found, pageEnds);
    for (size_t first = 0; first < pageEnds.size();) {
      const size_t end = Road.PageByPage ? first + 1 : pageEnds.size();
      if (!readPages(first, end)) {
        ErrorCode = -7;
        return deleted;
      }
      Road.BeforeDeletes();
      const bool whole = deletePages(first, end);
      if (!whole) ErrorCode = -3;
      Road.StageDone(whole);
      if (!whole) return deleted;
      first = end;
    }
  }
  if (deleted > 0) {
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
  }
  return deleted;
}

}  // namespace vex
