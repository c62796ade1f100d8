// The table component as the operators see it: a base table named in FROM
// and every result table are table components (VEXTable.h), reached through
// the operators' dataset interface (VEXAODataset.h).
//
// Design notes
//   1. The adapter owns its table component. A sibling is a new, closed table
//      component of the same session and database name; a result table then
//      moves to the temporary database with SetTemporary.
//   2. Reading goes through the dataset's buffers, so a record read stays
//      shown when the table moves past its end (Eof), as the operators expect.
//   3. The record being inserted is the dataset's active buffer; constraints
//      are checked on it by the engine cursor before the post.
//   4. Index look-ups remember, per key, the records of the view they found,
//      until the next PrepareProbe: a join looks many equal keys up while
//      its statement holds the table's shared lock, so neither the table
//      nor the view changes meanwhile, and a key met again reads its
//      records without walking the index. Keys with long runs are not kept,
//      nor more than a bounded number of keys.
//   5. For the same reason a record the look-ups showed once keeps the
//      bytes its active buffer then held (a bounded amount in all, and only
//      where those bytes are the whole record: no calculated or BLOB field),
//      and showing it again puts them back instead of reading the record
//      from its page and converting it once more: the same record, unchanged
//      and still in the view, would read as those very bytes.
//   6. A result table filled row by row (a join's rows, a filtered or
//      computed column's) may take each row as a record made in a buffer of
//      its own and added through the cursor, where the table is a private
//      temporary one (VEXLocalCursor.h, AppendViewRecords): the dataset's
//      insert and post would store the same bytes, since such a table has
//      no defaults, constraints, autoincrements, BLOB streams, locks or
//      waits, and every value goes into the record as the dataset puts it
//      into its active buffer (the cursor's own SetFieldValue and
//      CopyFieldValue).
//   7. A walk of the view reads its records in batches of up to
//      kViewWalkBatch, each batch in one scan of the table
//      (TVEXTableData::ReadNextViewRecords), and shows them one by one from
//      there; the cursor's position moves to the last record read, and back
//      to the record shown before each next batch is read.
//   8. A base table may let its table go at the end of one execution and be
//      taken by the next execution of the same text (Suspend, Resume; design
//      note 5 of VEXTable.h): what notes 4 and 5 keep holds only under one
//      statement's lock, so it goes with the let-go, as do the filter and
//      any walk or append under way.
//   9. A result table kept for the next execution stays open where its
//      cursor can be made to show what a new open would show
//      (EmptyAndKeepOpen): emptied through that cursor, with what a dataset
//      that showed it leaves behind (the dataset it reports to, the
//      projection being set, read-only, a remembered index position, the
//      view bitmap) reset to what the open gave, and the table's own dataset
//      moved onto the now empty table. Anything a new open would not have
//      (a filter, range, order, key, BLOB stream, calculated fields in the
//      buffers, a projection that shows other fields than the open showed, a
//      cursor other than the one the open made) sends it to be closed and
//      opened again. The records are what a new open shows (none), and the
//      fill, projection and order that follow are those of a new open.
//  10. Notes 4 and 5 are kept only where they pay: once 1,024 look-ups (or
//      shown records) have met fewer than one key (or record) in eight
//      again, as a join of mostly distinct keys does, the memories are
//      dropped and the look-ups walk the index and read each record as
//      they would without them; remembered finds and kept bytes only ever
//      stood for those walks and reads, so what is shown stays the same.
//      A look-up of a unique index over all its columns (no key is null)
//      finds one record at most, so it ends at the first record found
//      instead of stepping on through the index to the next key, and
//      finds it in one descent (TVEXTableData::FindFirstEqualKey): the
//      records shown are those the walk of the run of equal keys would
//      show, since no second record has that key.
//  11. A live result over one base table is the table component itself,
//      and the statement's next execution may run the same operator again
//      (design note 5 of VEXSQLCursorCommand.h) instead of opening the table
//      anew: the component must still show the cursor its open made, in
//      browse state, with nothing a dataset that showed it may have set and
//      a new open would not have (a filter of its own, a range, an order, a
//      key, a BLOB stream, calculated fields in the buffers); what that
//      dataset left on the cursor and a new open resets (the dataset it
//      reports to, the projection being set, read-only, a remembered index
//      position) goes back to what the open gave, and what notes 4 to 8
//      keep goes as a let-go drops it. The projection stays: the same select
//      list sets the same one. The filter goes; the next one is set and the
//      view looked up from the first record, as a new open's would be.
//  12. A join may hand the keys of a batch of its driving rows over before
//      it shows them (ProbeBatch), where the look-ups find one record at
//      most (note 10): they are made in ascending order of the keys
//      (integers by value, other keys by their bytes), one after another
//      under one hold of the database lock (TVEXKeyLookups::FindBatch of
//      components/VEXKeyLookups.h, which makes the keys and the look-ups of
//      the table's index: TVEXTableData::FindFirstEqualKeys), so that the
//      index's descents meet the pages the last one met and take them
//      without the page manager (design note 1 of VEXBTree.h). Each
//      answer is kept for its row, which StartBatchedProbe then shows as
//      a remembered find (note 4): the same record the row's own descent
//      would find, since nothing changes the index while the statement
//      holds its lock, shown and tested as then, and the rows come in the
//      order they came. Off (the fast path BatchedProbes of
//      foundation/VEXFastPaths.h), every row makes its own look-up.
//  13. A key with a text longer than the index keeps of it (20 characters
//      by default) is settled, when the kept part is equal, by reading the
//      record of the entry the descent meets (TVEXRecordKeyRef::
//      CompareShortKeys); that record is then the row the look-up finds,
//      which note 12's answer used to read again to show it. The batch's
//      look-ups give each row a record buffer, and the index keeps there
//      the last record a descent read for an entry (TVEXRecordKeyRef::
//      SetReadRecord); when that is the record found, the row is shown
//      from it (ShowReadRecord) and not read again: the same bytes the
//      record manager gives the row's own read, read under the same hold
//      of the lock that found the record. Only where shown bytes could be
//      kept (note 5: no calculated, lookup or BLOB field) and where the
//      view shows every record (no filter, range or DISTINCT), so that the
//      row's own read would show it as it is. A record read for another
//      entry, or no record read (a key whole in the kept part), leaves the
//      row to its own read. Off (the fast path RowsFromProbeReads
//      of foundation/VEXFastPaths.h), every row is read anew.
//  14. The records a batch's look-ups found (note 12) and did not read
//      (note 13) are read before the batch's rows are shown, in ascending
//      order of their record ids, the records of one page in one hold of it
//      (TVEXTableData::ReadRecordsInPageOrder): a table filled in another
//      order than its key's keeps the records of ascending keys on pages at
//      random, so one read per row took a page from the cache at random
//      (its hash look-up, its use renewal) and met its bytes cold, a quarter
//      of such a join. Each row is then shown from its record as note 13
//      shows it (ShowReadRecord), under the same conditions (kept bytes
//      possible, every record in view), in the order the rows come: the
//      bytes the record manager's read of that record gives (the same
//      grmCurrent checks: a record page of the table, the slot in use),
//      read while the statement's lock keeps the table as it was when the
//      look-up found the record. A record whose read fails is left to the
//      row's own read, which meets the failure as before. Off (the fast path
//      ProbeRowsInPageOrder of foundation/VEXFastPaths.h), each row reads
//      its record alone. A row shown from bytes the batch read (here or by
//      note 13) keeps no bytes of its record for note 5, nor looks for
//      them: every batch reads the records it found, so kept bytes would
//      only ever stand in for bytes read as the row is shown.
//  15. The buffers of a walk's batch (note 7) and of a batch's look-ups
//      (notes 12 to 14) lie many to a block of kPieceBytes (TVEXBufferRows),
//      made as the batch first needs them: a walk reads its first batch in
//      steps (256 records, then up to twice those read) so that a table
//      smaller than a batch takes buffers for its own records only, reading
//      on from the last record read as the next batch does. A heap block
//      for each buffer made and freed them at about a tenth of a join of
//      10,000 rows; one block of them all was a fresh mapping of pages at
//      every execution. The blocks, and the batch's lists that grow with
//      its rows, are the memory manager's kept blocks (design note 2 of
//      VEXMemory.h), which the next execution takes where this one left
//      them instead of pages new from the system. The batch's keys are first made
//      in one key record, their key columns' bytes kept in order of the
//      rows, and the key records the look-ups read are then made in the
//      order the look-ups go: the look-ups read them one after the other,
//      where in the rows' order each one was a line of memory met at
//      random. Each such key record holds what the row's own key record
//      held: the buffer as made (InternalInitKeyBuffer), the key columns
//      not null and holding the bytes the key's SetFieldValue (and, for a
//      text, ClearStringFieldsGarbage) left in them.
//  16. The memories of notes 4 and 5 keep a key of at most eight bytes and a
//      record id by their bytes as a number, in an open-addressed table of
//      a power of two slots (TNumberMemo: a multiplication finds the slot,
//      linear probing the entry): a hash table of the standard library
//      found its bucket by a division by a prime and its entry by following
//      a pointer, twice for every row of a join whose keys repeat (with the
//      key written and read back, a fifth of the three-table join W5 of
//      bench/VEXSQLBench.cpp). What either memory holds, and when it takes
//      or drops an entry, is as before.
//  17. A look-up of a key of at most eight bytes and no text first tells
//      the key's number from the key's values (KeyNumberOfValues) where each
//      value has its column's type and size: the bytes the cursor's
//      SetFieldValue would write into the key record are then the value's
//      own (no conversion, the whole size copied), so the number is the one
//      the key record gives. A key the memory of note 4 knows is answered
//      from it with the state StartProbe leaves after a find there; only a
//      key it does not know (or a value of another type) writes the key
//      record, which nothing but the index's walk reads. Off (the fast path
//      ProbeKeyFromValues of foundation/VEXFastPaths.h), every look-up
//      writes the key record first.
//
// Threads: used by the thread running the statement, like its table.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/VEXKeyLookups.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXKeptVector.h"
#include "foundation/value/VEXFieldTypes.h"
#include "sql/algebra/VEXAODataset.h"
#include "storage/VEXPage.h"

namespace vex {

class TVEXLocalCursor;
class TVEXTable;
class TVEXTableData;

class TVEXAOTableDataset final : public TVEXAODataset {
 public:
  // Takes Table over (10315 "Nil pointer occured" for none).
  explicit TVEXAOTableDataset(std::unique_ptr<TVEXTable> Table);
  // Closes and frees the table component; never raises.
  ~TVEXAOTableDataset() override;

  // The table component itself, for the statement that shows the result.
  TVEXTable& Table() const { return *FTable; }

  const std::string& TableName() const override;
  void SetTableName(const std::string& Value) override;
  std::string SessionName() const override;
  std::string DatabaseName() const override;
  void SetDatabaseName(const std::string& Value) override;
  bool InMemory() const override;
  void SetInMemory(bool Value) override;
  bool Temporary() const override;
  void SetTemporary(bool Value) override;
  void SetDisableTempFiles(bool Value) override;
  TVEXAdvFieldDefs& AdvFieldDefs() override;
  TVEXAdvIndexDefs& AdvIndexDefs() override;
  std::unique_ptr<TVEXAODataset> NewSibling() override;

  bool Exists() override;
  // From AdvFieldDefs and AdvIndexDefs alone: the component's own field and
  // index definitions of an earlier table are dropped first.
  void CreateTable() override;
  void DeleteTable() override;
  void Open() override;
  void Close() override;
  bool Active() const override;
  void SetReadOnly(bool Value) override;
  TVEXCursor* Handle() override;

  void First() override;
  void Next() override;
  void Prior() override;
  void Last() override;
  bool Eof() const override;
  bool Bof() const override;
  // 0 for a closed table.
  int64_t RecordCount() override;
  std::vector<uint8_t> GetBookmark() override;
  void GotoBookmark(const std::vector<uint8_t>& Bookmark) override;
  // The current record's id, the bytes GetBookmark starts with; false
  // where GetBookmark gives an empty bookmark.
  bool CurrentRecordID(TVEXPageItemID& ID);

  void Insert() override;
  void Post() override;
  void Cancel() override;
  // 10316 "Nil pointer occured" when no record is being inserted.
  bool CheckConstraints() override;
  // Both tables must be open on local cursors (see
  // TVEXLocalCursor::CanAppendViewRecords).
  bool AppendRowsFrom(TVEXAODataset& Source, const std::vector<int32_t>& SourceFieldNos) override;
  // Design note 6: an open table in browse state whose local cursor takes
  // records (TVEXLocalCursor::CanAppendRecords).
  bool BeginRecordAppends() override;
  void EndRecordAppends() noexcept override;
  bool EmptyAndClose() override;
  // Design note 9.
  bool EmptyAndKeepOpen() override;
  int32_t IntegerPrimaryKeyField() override;
  std::vector<std::string> PrimaryKeyFields() override;
  // Design note 8; never raises.
  bool Suspend() noexcept;
  // Design note 8: false (the table is then to be closed) or raises where
  // TVEXTable::ResumeHandle does. The table is left where it was: its
  // reader moves it first. KeepProjection: as TVEXTable::ResumeHandle's.
  bool Resume(bool KeepProjection = false);
  // Design note 11: the base table as the execution before left it, made
  // to show what its open and projection showed, without its filter, for
  // the same operator's next execution; false, changing nothing, where the
  // dataset that showed it left anything a new open would not have.
  bool ReadyForNextExecution();

  void GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) override;
  // 10317 "Invalid field number - FieldNo = %d, FieldCount = %d" outside the
  // table's fields; 10315 for a closed table.
  std::string FieldName(int32_t FieldNo, bool DirectAccess) override;
  void SetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) override;
  // 10503 when Dest is not a table component.
  void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                      TVEXAODataset& Dest) override;

  void ApplyProjection(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AliasList,
                       bool ReadByNumber) override;
  std::string FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                const rtl::TStringList& AscDescList,
                                const rtl::TStringList& CaseSensitivityList,
                                bool& IsCreated) override;
  bool IndexExists(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                   const rtl::TStringList& CaseSensitivityList) override;
  void AddIndex(const std::string& Name, const std::string& Fields, const std::string& DescFields,
                const std::string& CaseInsFields) override;
  // The open cursor's current index, else the one the component was given.
  std::string IndexName() const override;
  void SetIndexName(const std::string& Value) override;
  void ApplyDistinct(const rtl::TStringList& FieldNamesList, const rtl::TStringList& AscDescList,
                     const rtl::TStringList& CaseSensitivityList) override;
  // 10319 when Source is not a table component.
  void ApplyDistinctFrom(TVEXAODataset& Source) override;
  void SetSQLFilter(TVEXExpression* FilterExpr, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                    bool MoveToFirst) override;
  TVEXExpression* SQLFilter() const override { return FSQLFilter; }

  int32_t FindProbeIndex(const std::vector<std::string>& Fields,
                         std::vector<int32_t>& Columns) override;
  bool PrepareProbe(int32_t IndexID, int32_t KeyFieldCount) override;
  bool StartProbe(TVEXVariant* Key) override;
  bool NextProbe() override;
  bool ProbeBatch(TVEXVariant* Keys, const std::vector<uint8_t>& HasKey, int32_t Count) override;
  // The record buffer and key buffer of the open table; 0 for a closed one.
  int32_t RowBufferBytes() override;
  int64_t StoredRecordCount() override;
  bool StartBatchedProbe(int32_t Slot) override;
  int64_t EstimateProbe(TVEXVariant* Key) override;
  bool ProbeFindsOne() const override { return FProbeIndexID != -1 && FLookups.Unique(); }
  // Design note 7.
  bool StartViewWalk(int32_t MostRows = 0) override;
  bool NextViewWalk() override;
  int32_t WalkBatchCount() const override { return FWalkCount; }
  int32_t WalkBatchPos() const override { return FWalkPos - 1; }
  bool ShowWalkRow(int32_t Index) override;

 private:
  // What a dataset that showed Cursor may have left on it and a new open
  // resets (the dataset it reports to, the projection being set, read-only,
  // a remembered index position), as the open left them.
  void ResetShowingCursor(TVEXLocalCursor& Cursor);
  // Ends what one execution's walk, probes and appends left (notes 4 to 8
  // keep them no longer), the table as it stands.
  void EndExecution() noexcept;
  // Design note 9: the cursor the last open made, and its read-only flag and
  // record buffer size as the open left them.
  TVEXCursor* FOpenedCursor = nullptr;
  bool FOpenedReadOnly = false;
  int32_t FOpenedRecordBufferSize = 0;
  // The fields the open showed: name, table field number, buffer offset.
  struct TOpenedField {
    std::string Name;
    int32_t FieldNo;
    int32_t Offset;
  };
  std::vector<TOpenedField> FOpenedFields;
  // Forgets what earlier probes found and the records they kept.
  void DropProbeFinds() noexcept;

  // Design note 16: values by a number, each where it was made until Clear.
  template <class T>
  class TNumberMemo {
   public:
    T* Find(uint64_t Number) {
      if (FSlots.empty()) return nullptr;
      for (size_t s = SlotOf(Number);; s = (s + 1) & (FSlots.size() - 1)) {
        const TSlot& slot = FSlots[s];
        if (slot.At == 0) return nullptr;
        if (slot.Number == Number) return &FValues[slot.At - 1];
      }
    }
    // The value of Number, made (empty) where there was none.
    T& operator[](uint64_t Number) {
      if (T* found = Find(Number)) return *found;
      if ((FValues.size() + 1) * 2 > FSlots.size()) Grow();
      FValues.emplace_back();
      Place({Number, static_cast<uint32_t>(FValues.size())});
      return FValues.back();
    }
    size_t Size() const { return FValues.size(); }
    void Clear() noexcept {
      FSlots.clear();
      FValues.clear();
      FShift = 64;
    }

   private:
    // At: 1 + the value's place in FValues; 0 for a free slot.
    struct TSlot {
      uint64_t Number;
      uint32_t At;
    };
    size_t SlotOf(uint64_t Number) const {
      return static_cast<size_t>((Number * 0x9E3779B97F4A7C15ULL) >> FShift);
    }
    void Place(TSlot Slot) {
      size_t s = SlotOf(Slot.Number);
      while (FSlots[s].At != 0) s = (s + 1) & (FSlots.size() - 1);
      FSlots[s] = Slot;
    }
    void Grow() {
      std::vector<TSlot> old = std::move(FSlots);
      const size_t size = old.empty() ? 16 : old.size() * 2;
      FSlots.assign(size, TSlot{0, 0});
      FShift = 64;
      for (size_t n = size; n > 1; n >>= 1) --FShift;
      for (const TSlot& slot : old)
        if (slot.At != 0) Place(slot);
    }
    std::vector<TSlot> FSlots;
    std::deque<T> FValues;
    int FShift = 64;
  };

  std::unique_ptr<TVEXTable> FTable;
  TVEXExpression* FSQLFilter = nullptr;
  // Design note 7: the batch read, its records' ids, how many it holds and
  // the next one to show, and whether the view has ended; the most a batch
  // holds.
  static constexpr int32_t kViewWalkBatch = 256;
  TVEXBufferRows FWalkRows;
  TVEXKeptVector<TVEXPageItemID> FWalkIDs;
  int32_t FWalkBatch = kViewWalkBatch;
  int32_t FWalkCount = 0;
  int32_t FWalkPos = 0;
  bool FWalkEnded = true;
  // Reads the next batch after the last record shown.
  bool ReadWalkBatch();
  // Reads a batch from where Cursor stands into the walk's rows, the rows
  // made as the records come (design note 15): the number read, -1 where
  // the view cannot be walked so.
  int32_t ReadWalkRows(TVEXLocalCursor& Cursor);
  // Between BeginRecordAppends and EndRecordAppends: the table's cursor,
  // the record being made, and the cursor's record buffer before.
  TVEXLocalCursor* FAppendCursor = nullptr;
  TVEXMemBlock FAppendRecord;
  uint8_t* FAppendCursorWas = nullptr;
  // The look-up under way: the look-ups of the index's key (design notes
  // 12 to 15 and the key record in VEXKeyLookups.h), the index, whether
  // the key fits in eight bytes, and whether the walk has begun or ended.
  TVEXKeyLookups FLookups;
  int32_t FProbeIndexID = -1;
  // Design note 17: the number of the key Key, false where a value is not
  // of its column's type and size.
  bool KeyNumberOfValues(const TVEXVariant* Key, uint64_t& Number) const;
  bool FProbeStarted = false;
  bool FProbeDone = true;
  // Design note 4: the records of the view found for each key looked up
  // since PrepareProbe, the key's bytes, and the walk's finds so far (or the
  // cached list being read and the position in it).
  std::unordered_map<std::string, std::vector<TVEXPageItemID>> FProbeCache;
  std::string FProbeKeyBytes;
  // Keys of at most eight bytes (integer keys) are remembered by their bytes
  // as a number: a string's hash and comparison were a tenth of a join over
  // such keys.
  TNumberMemo<std::vector<TVEXPageItemID>> FProbeCacheByNumber;
  bool FProbeKeyIsNumber = false;
  uint64_t FProbeKeyNumber = 0;
  std::vector<TVEXPageItemID> FProbeFound;
  const std::vector<TVEXPageItemID>* FProbeCached = nullptr;
  size_t FProbeCachedPos = 0;
  // Design note 5: the shown records' bytes by record id, whether they may
  // be kept, and the bytes kept so far.
  TNumberMemo<std::vector<uint8_t>> FProbeRecords;
  bool FProbeKeepRecords = false;
  size_t FProbeRecordBytes = 0;
  // Design notes 12 to 14: the one find of a batch being shown, and its
  // record as the look-ups read it; whether rows may be shown from the
  // records the look-ups read (set with the probe).
  std::vector<TVEXPageItemID> FBatchShown;
  const uint8_t* FBatchShownRecord = nullptr;
  bool FProbeShowReads = false;
  // Design note 10: whether keys are remembered, and the look-ups, shown
  // records and hits so far.
  bool FProbeRemember = true;
  uint64_t FProbeStarts = 0;
  uint64_t FProbeKeyHits = 0;
  uint64_t FProbeShows = 0;
  uint64_t FProbeRecordHits = 0;
  static bool RarelyHit(uint64_t Tries, uint64_t Hits);
  // Shows a record found (its kept bytes where there are, else Read, the
  // record as the look-up read it, where given), keeping it.
  bool ShowFound(TVEXPageItemID RecordID, const uint8_t* Read = nullptr);
};

}  // namespace vex
