// What a relational operator asks of the datasets it reads and writes: the
// base table of a table operator and the result table of every other one.
//
// The operators never depend on a concrete dataset class: a base table and a
// result table are both reached through this interface, behind which stands
// the table component (VEXAOTableDataset.h). A dataset made by NewSibling
// lives on the same session and, for a result table, in the same temporary
// database.
//
// Design notes
//   1. Field numbers are physical (table field numbers) with DirectAccess and
//      positions among the visible fields otherwise; a projection changes the
//      visible fields only.
//   2. Insert starts one new record, which receives values through
//      SetFieldValue or a source's CopyFieldValue until Post stores it or
//      Cancel drops it.
//   3. Index lists hold one upper-case column name per entry, with "ASC" or
//      "DESC" and "CASE" or "NO_CASE" at the same position of the other two.
//
// Threads: a dataset is used by the thread running its statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Lists.h"

namespace vex {

class TVEXAO;
class TVEXAdvFieldDefs;
class TVEXAdvIndexDefs;
class TVEXCursor;
class TVEXExpression;
class TVEXVariant;

class TVEXAODataset {
 public:
  virtual ~TVEXAODataset() = default;

  // ---- what the table is
  virtual const std::string& TableName() const = 0;
  virtual void SetTableName(const std::string& Value) = 0;
  virtual std::string SessionName() const = 0;
  virtual std::string DatabaseName() const = 0;
  virtual void SetDatabaseName(const std::string& Value) = 0;
  virtual bool InMemory() const = 0;
  virtual void SetInMemory(bool Value) = 0;
  // A table of the temporary database.
  virtual bool Temporary() const = 0;
  virtual void SetTemporary(bool Value) = 0;
  virtual void SetDisableTempFiles(bool Value) = 0;
  // The definitions CreateTable builds the table from (of an open table: its
  // visible fields).
  virtual TVEXAdvFieldDefs& AdvFieldDefs() = 0;
  virtual TVEXAdvIndexDefs& AdvIndexDefs() = 0;
  // A new, closed dataset on the same session, for a result table or a second
  // cursor over this one's table.
  virtual std::unique_ptr<TVEXAODataset> NewSibling() = 0;

  // ---- structure. What the engine raises passes on.
  virtual bool Exists() = 0;
  virtual void CreateTable() = 0;
  virtual void DeleteTable() = 0;
  virtual void Open() = 0;
  // Never raises for a closed table.
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  virtual void SetReadOnly(bool Value) = 0;
  // The engine cursor of an open table, else nullptr.
  virtual TVEXCursor* Handle() = 0;

  // ---- navigation
  virtual void First() = 0;
  virtual void Next() = 0;
  // Back to the record before the current one.
  virtual void Prior() = 0;
  // To the last record (Eof is then true, as after the dataset's Last).
  virtual void Last() = 0;
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  virtual int64_t RecordCount() = 0;
  // The current record, to come back to with GotoBookmark (an empty
  // bookmark for an empty table).
  virtual std::vector<uint8_t> GetBookmark() = 0;
  virtual void GotoBookmark(const std::vector<uint8_t>& Bookmark) = 0;

  // ---- records (design note 2)
  virtual void Insert() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  // Whether the record being inserted passes the table's constraints.
  virtual bool CheckConstraints() = 0;
  // Fills this open result table, a private temporary table, with every
  // row of Source's view from its first on: field d of each row holds
  // Source's field SourceFieldNos[d] (physical numbers), stored as an
  // Insert, CopyFieldValue and Post of each row would store it; this table
  // then stands on its first row, and Source is left to be closed (its
  // dataset may still show a row it has passed). False, with neither table
  // touched, when the tables do not allow it (the caller then copies row by
  // row).
  virtual bool AppendRowsFrom(TVEXAODataset& Source,
                              const std::vector<int32_t>& SourceFieldNos) = 0;
  // From BeginRecordAppends on, Insert, SetFieldValue, a source's
  // CopyFieldValue into this table and Post make and add one record each,
  // stored as through the dataset (as AppendRowsFrom stores them), without
  // the dataset's buffers; nothing else may be asked of the table until
  // EndRecordAppends, which leaves its dataset to be moved to its first row
  // (it still shows the table as it was). False, changing nothing, when the
  // table does not allow it (the caller then posts row by row).
  // EndRecordAppends never raises and does nothing without a Begin.
  virtual bool BeginRecordAppends() = 0;
  virtual void EndRecordAppends() noexcept = 0;
  // Empties the open temporary table through its own cursor and closes it,
  // so that it can be opened again as the empty table it was when made.
  // False, leaving it as it is, when it is not an open temporary table in
  // browse state.
  virtual bool EmptyAndClose() = 0;
  // The same emptying with the table left open, where its cursor can be
  // made to show what opening it again would show; false, leaving it as it
  // is, where it cannot (the caller then empties and closes it).
  virtual bool EmptyAndKeepOpen() = 0;
  // The physical number of the field that is on its own the table's primary
  // key, when it holds whole numbers (values that compare equal exactly when
  // they are the same, and never null in a key of one column); -1 otherwise.
  virtual int32_t IntegerPrimaryKeyField() = 0;
  // The names of the columns of the table's primary key (which repeats no
  // set of values, nulls included); none without one.
  virtual std::vector<std::string> PrimaryKeyFields() = 0;

  // ---- values (design note 1)
  virtual void GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) = 0;
  // The name of field FieldNo, numbered as GetFieldValue numbers it.
  virtual std::string FieldName(int32_t FieldNo, bool DirectAccess) = 0;
  virtual void SetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) = 0;
  // Field SrcFieldNo of the current record into visible field DestFieldNo of
  // the record Dest is inserting, byte for byte where the types agree.
  virtual void CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                              TVEXAODataset& Dest) = 0;

  // ---- views (design note 3)
  // ReadByNumber: the dataset is read only by GetFieldValue, CopyFieldValue
  // and AppendRowsFrom with table field numbers (DirectAccess), so what it
  // shows of itself under the projection's names need not change.
  virtual void ApplyProjection(const rtl::TStringList& FieldNamesList,
                               const rtl::TStringList& AliasList, bool ReadByNumber) = 0;
  virtual std::string FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                        const rtl::TStringList& AscDescList,
                                        const rtl::TStringList& CaseSensitivityList,
                                        bool& IsCreated) = 0;
  virtual bool IndexExists(const rtl::TStringList& FieldNamesList,
                           const rtl::TStringList& AscDescList,
                           const rtl::TStringList& CaseSensitivityList) = 0;
  // A temporary index of the open table: ";"-separated fields, descending and
  // case-insensitive ones.
  virtual void AddIndex(const std::string& Name, const std::string& Fields,
                        const std::string& DescFields, const std::string& CaseInsFields) = 0;
  virtual std::string IndexName() const = 0;
  virtual void SetIndexName(const std::string& Value) = 0;
  virtual void ApplyDistinct(const rtl::TStringList& FieldNamesList,
                             const rtl::TStringList& AscDescList,
                             const rtl::TStringList& CaseSensitivityList) = 0;
  // The same current index and distinct view as Source.
  virtual void ApplyDistinctFrom(TVEXAODataset& Source) = 0;
  // The SQL filter (not owned; nullptr for none) bound to this table's
  // cursor with the outer query's operator and cursor; with MoveToFirst the
  // table reads from its first record again, else it is left for the next
  // First to position (each First is a look-up of the filter's range).
  virtual void SetSQLFilter(TVEXExpression* FilterExpr, TVEXAO* ParentQueryAO,
                            TVEXCursor* ParentCursor, bool MoveToFirst) = 0;
  virtual TVEXExpression* SQLFilter() const = 0;

  // ---- a walk of the view that reads each record once (a join's driving
  // input, VEXAOJoin.h design note 7)
  // Readies a walk of the open table's view from its first row; false,
  // with nothing changed, where the view cannot be walked so (see
  // TVEXTableData::ReadNextViewRecords; a calculated field). From then on
  // NextViewWalk shows the view's rows one after the other, in the order
  // Next would give them, as ShowViewRecord shows a record (read there,
  // not scrolled from there); false after the last. Nothing else may move
  // the table meanwhile.
  // MostRows: how many records a batch of the walk may read at most (the
  // walk's own bound when 0).
  virtual bool StartViewWalk(int32_t MostRows = 0) = 0;
  virtual bool NextViewWalk() = 0;
  // The batch the walk has read (design note 7 of VEXAOTableDataset.h): how
  // many rows it holds, which of them NextViewWalk showed last (0-based),
  // and ShowWalkRow shows row Index of it again as NextViewWalk showed it,
  // without moving the walk (false where NextViewWalk would have ended).
  virtual int32_t WalkBatchCount() const = 0;
  virtual int32_t WalkBatchPos() const = 0;
  virtual bool ShowWalkRow(int32_t Index) = 0;

  // ---- index look-ups (a join finding each row's partners, VEXAOJoin.h)
  // The index whose first columns are the most of Fields (names of this
  // table's fields; an empty name takes no part), each comparing as values
  // compare (no case-insensitive column) and kept current by every record
  // change (no temporary index). Columns receives the positions in Fields
  // of those first columns, in index order. -1 when no index begins with one
  // of them.
  virtual int32_t FindProbeIndex(const std::vector<std::string>& Fields,
                                 std::vector<int32_t>& Columns) = 0;
  // Readies look-ups on the first KeyFieldCount columns of index IndexID;
  // false when the table no longer has that index.
  virtual bool PrepareProbe(int32_t IndexID, int32_t KeyFieldCount) = 0;
  // Starts a look-up of the records whose key equals Key (one value per key
  // column of PrepareProbe, in index order, of the column's type, none null);
  // false, with no look-up under way, when a value does not fit its column's
  // key (a text longer than the column).
  virtual bool StartProbe(TVEXVariant* Key) = 0;
  // The next record of the look-up that the view shows becomes the current
  // record (read only, not scrolled from); false when none is left.
  virtual bool NextProbe() = 0;
  // Design note 12 of VEXAOTableDataset.h: the look-ups of Count keys made
  // at once (key i: KeyFieldCount values from Keys[i * KeyFieldCount], as
  // StartProbe takes them; none where HasKey[i] is 0), their answers kept
  // for StartBatchedProbe. False, nothing kept, where look-ups are not made
  // so (not a unique index over the key).
  virtual bool ProbeBatch(TVEXVariant* Keys, const std::vector<uint8_t>& HasKey, int32_t Count) = 0;
  // StartProbe of key Slot of the last ProbeBatch, from its kept answer;
  // false, with no look-up under way, when none was kept for it.
  virtual bool StartBatchedProbe(int32_t Slot) = 0;
  // After PrepareProbe: the index's estimate of the records of Key (one
  // value per key column), whatever the view shows; -1 where the key is
  // longer than its column.
  virtual int64_t EstimateProbe(TVEXVariant* Key) = 0;
  // After PrepareProbe: whether a key finds one record at most (a unique
  // index over the key's columns).
  virtual bool ProbeFindsOne() const = 0;
  // The bytes of one record buffer and one key buffer of the open table:
  // what a row of a walk's or a look-up's batch takes of them.
  virtual int32_t RowBufferBytes() = 0;
  // The records the open table holds as its store last counted them,
  // whatever its view shows: a size to plan work by, found without a
  // search; 0 for a closed table.
  virtual int64_t StoredRecordCount() = 0;
};

// A root operator's temporary result table, emptied (and closed, or open as
// a new open would leave it), held from
// one execution of a statement's text to the next (TVEXAO::KeepResultTable).
// Shape is what the table was made from; the table is deleted when it is
// let go without being taken (a failure to delete is ignored: a temporary
// table left behind goes with its database).
class TVEXKeptResultTable {
 public:
  TVEXKeptResultTable(std::unique_ptr<TVEXAODataset> ATable, std::string AShape)
      : Table(std::move(ATable)), Shape(std::move(AShape)) {}
  ~TVEXKeptResultTable();
  TVEXKeptResultTable(const TVEXKeptResultTable&) = delete;
  TVEXKeptResultTable& operator=(const TVEXKeptResultTable&) = delete;

  std::unique_ptr<TVEXAODataset> Table;
  std::string Shape;
  // Design note 9 of VEXRelationalAlgebra.h: the root's input table, or none.
  std::unique_ptr<TVEXAODataset> Input;
};

}  // namespace vex
