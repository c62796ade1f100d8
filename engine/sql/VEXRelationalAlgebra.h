// The relational operators that execute a SELECT plan, and the select-list
// item they are configured with.
//
// A SELECT runs as a tree of operators. The leaf reads a base table
// (TVEXAOTable, algebra/VEXAOTable.h); every other operator executes its
// inputs, reads their rows through its own iteration and writes its output
// into a result table of its own (the fill loop), after which the inputs are
// freed and the output is that table. Expression nodes bind their column
// references to operators by name and read values through them.
//
// Design notes
//   1. An output column is a field link of one of three kinds: computed
//      (IsExpression; the link owns Expr), a dataset field (Dataset set:
//      the base table or the result table), or passed through from an input
//      (AO set, FieldNo = that input's link index).
//   2. Hidden links exist in the operator but are not output; name lookup
//      with Unhide makes a match visible along the whole path down to the base
//      table, so a column selected at the top reaches the result tables.
//   3. FResultFieldsOrder lists the visible links in select-list order;
//      result tables hold the visible links in link order (a join at the
//      root only those it shows: design note 8 of VEXAOJoin.h).
//   4. The TOP range: FTopRowCount is the most rows a fill keeps, FFirstRowNo
//      the first input row (from 1) it takes. An operator that hands a range
//      on to its input gives it only a row limit covering the range, never the
//      first row number, so rows are skipped once, by the operator that was
//      asked for the range.
//   5. DISTINCT while filling: a row equal to the row before it is dropped by
//      comparison; any other repeat is refused by the unique index on the
//      DISTINCT columns. Each column's value is evaluated once per row and the
//      compared value is what the row stores.
//   6. Ordering of a result is an index on the result table, added after the
//      fill; only with TOP is it defined before the fill, and the input is
//      then read in that order so that the fill can stop early. A table
//      expression asked for TOP over an ordering it sorts itself keeps only
//      the rows that can be shown (FillWithLowestRows).
//   7. Locks go left input before right; the right input is not asked when
//      the left one refused.
//   8. A root's temporary result table outlives its tree for the next
//      execution of the same text (KeepResultTable, OfferKeptResult):
//      emptied, and left open where its cursor can be made to show what a
//      new open shows (design note 9 of VEXAOTableDataset.h), else closed
//      and opened again, it is taken instead of a new one being made when
//      the next root makes a table of the very same shape (columns, types,
//      sizes, DISTINCT index, database) with no index of its own order. The
//      table then holds what a new table would: its records went with the
//      empty, its cursor and dataset are new or as new ones are, and every
//      row is filled again.
//   9. With it goes the root's only input when that is a base table read by
//      field number (a plain SELECT over one table): its table component
//      stays open, its table let go as a close lets it go (design note 8 of
//      VEXAOTableDataset.h), and the next execution's table operator for the
//      same table, database and session takes it instead of opening a new
//      one when the table can be taken again unchanged (design note 5 of
//      VEXTable.h); otherwise the component is closed and a new one opened.
//      Between the two executions no lock is held and no cursor is in the
//      table's list: what a closed table holds. A root whose statement runs
//      again on its tree keeps the table operator itself, its table let go
//      alike (design note 7 of VEXSQLCursorCommand.h).
//  10. A FROM item with an alias is known by the alias alone: the alias
//      hides the table's name inside its query. So in a subquery over an
//      aliased copy of the outer query's table, the table's name is the
//      outer row (x.b < t1.b in SELECT ... FROM t1 AS x, inside a query
//      over t1), and in FROM t, t AS u the name t is the plain copy alone.
//      Answering to both names made such references read the subquery's
//      own row, or made them ambiguous.
//  11. A materialised operator lets its inputs go, and with them the names
//      of the FROM items its columns came from; yet a correlated subquery
//      planned at each run reads them by those names (a subquery inside an
//      aggregate of a query grouped by a computed alias reads the grouping's
//      input, a copy of the FROM items). So each link keeps the FROM item
//      it comes from and its column's name there (FromItem, FromColumn), and
//      a qualified name that an operator without inputs does not know
//      otherwise finds its column by them. A derived table passes on its own
//      name and the names it shows, never its inner ones, and answers to no
//      inner name itself.
//  12. TOP n over an ordering FillWithLowestRows keeps (design note 6) read
//      the whole base table below to find the first n rows, even where an
//      index of that table leads with the ordering's first columns: such an
//      index was used only when it served the whole ordering in its own
//      direction. Where an index's first k columns are the ordering's first
//      k columns, each a column of the table as read (not a text, whose key
//      an index may cut short, nor a BLOB), in the ordering's directions all
//      alike or all reversed, the fill reads the table in that index's order,
//      forwards or backwards (a DESC index read backwards is ascending;
//      null keys, lowest in both orders, come where the ordering puts them),
//      and stops at the first row whose first k values sort after those of
//      the held row that leaves first, once n rows are held: every later row
//      has first k values at least as far on, so it sorts after that row
//      and would be refused by the heap as it stands, or later, by a heap
//      whose rows only got lower. The rows read before are the rows
//      the whole read offers to the heap first, in another order, and the
//      heap keeps the lowest n by (key, record id) whatever the order they
//      come in; the record id orders equal keys as before. So within the
//      first k columns' groups the rest of the ordering is sorted by the
//      heap, and the rows shown are the same. Only a table read whole (no
//      filter of its own, no index set) is read so; its index is set back
//      afterwards. Fast path TopFromIndexOrder.
//  13. The rows FillWithLowestRows keeps went into the result table in the
//      order of their positions, and the result's index was then built over
//      them to show them in the ordering: an index made, filled and dropped
//      on every execution of a TOP over an ordering. Where every ordering
//      column holds numbers, dates, times or logicals (no text, whose key an
//      index may cut short or collate by rules of its own, no bytes), the
//      values' comparison the heap keeps the rows by is the index's order of
//      their keys, and the index orders equal keys by the record, that is
//      by the order the rows went in, which was their positions' order. So
//      the held rows go in sorted by (key, position), the order the index
//      would show, and no index is built: the result table shows its rows
//      in the order they went in, as every result without an ordering of
//      its own does, and a parent reading it gets the same rows in the same
//      order. Fast path TopRowsInResultOrder.
//  14. TOP n over an ordering is a top-row operator over a table
//      expression that holds the first n rows: the lowest n it kept itself
//      (design note 6), in their order since design note 13, or the first n
//      of a table read in its index's order, copied in that order; either
//      way its table has no index and shows them in the order they went in.
//      The top-row operator copied them row by row into a table of its own,
//      the same rows in the same order. Where its own table would be
//      that table again (no filter, DISTINCT, ordering, INTO or first row
//      number of its own, a range of at least the rows held, every column
//      it stores one the input stores, of the same type, size and name, no
//      autoincrement, and no select list of its own to show them by), it
//      takes the input's table as its result instead, showing only its own
//      columns, under the names its own table would show (an ordering's
//      column the input added stays unseen). Its rows, their order, the
//      columns and their names are those of the copy. Fast path
//      TopRowsTakenOver.
//  15. A table taken so was deleted with the statement's tree and the
//      input's table made anew at the next execution: a temporary table
//      made, opened, closed and deleted per run of a prepared TOP, some 7 %
//      of its execution over an index. A root that may take its input's
//      table (all of design note 14 but what depends on the input's fill)
//      now hands the table kept from the last execution (design note 8) on
//      to its input, which works out the shape of the table it makes as a
//      root does and takes the kept one of the very same shape (emptied,
//      open or opened again, as design note 8 has it) instead of making
//      one; the input's table is made before the fill knows whether its
//      order needs an index, and an index built on it afterwards is built
//      on the kept table as on a new one. The root that takes the table
//      takes that shape with it, and keeps the table for the next
//      execution as it keeps one of its own: emptied, without an index of
//      an order (an input that built one is not taken), for the same
//      session. Where the root does not take it, the input's table goes
//      with the input, as before; a table the root then made and kept of
//      its own is handed on alike, and serves the input where it has the
//      shape the input makes. Either way the table holds what a new table
//      would: its records went with the empty, and the fill puts every row
//      in again. Fast path TopResultKept.
//  16. Where the index read of design note 12 serves the whole ordering
//      (every ordering column one of the index's first columns, all alike
//      or all reversed) and every ordering column holds whole numbers,
//      dates or times, the rows come in the heap's order of
//      (key, position) as long as no two of them have equal keys: the
//      index keeps such values apart exactly when their comparison does
//      (unlike floating point, whose -0.0 and 0.0 compare equal), and the
//      rows kept are the first n read. The heap then only copied their
//      values twice, into held rows and from there into the result. So
//      each row read goes straight into the result as the ordinary fill
//      copies it, until n rows are in; the keys of each row (and of the
//      one after the last) are compared with those of the row before, and
//      at the first two that are equal (ties, whose order the heap sets by
//      position, a read backwards giving them the other way round) the
//      rows put are taken out and the read starts again for the heap.
//      Where every column of the table's primary key is one of those
//      ordering columns, no two rows have equal keys (a primary key
//      repeats no set of values, nulls included), and the keys are not
//      compared. The result holds the rows design note 13 would put in,
//      in that order. Fast path TopRowsFromIndexRead.
//  17. The base table under a TOP over an ordering was opened anew at every
//      execution of a prepared statement: design note 9 keeps only a table
//      read by field number, and its projection had made the table
//      component show the selected columns alone, under their aliases,
//      which a table let go cannot (it must show every field to be taken
//      again unchanged). Yet its one reader, the table expression above,
//      reads and copies its columns by the table's field numbers, and the
//      ordering finds its index by the table's own column names (the
//      links' names, never an alias), both of which the component shows
//      with every field as well. So such a table (not live, no DISTINCT,
//      no outer query) is read by number too: the projection is set on its
//      cursor alone, as a plain SELECT's is. At the end of the fill the
//      index the ordering set on it goes (a new open sets none), and it is
//      let go and kept with the root's result table as design notes 9 and
//      15 keep it, for the next build's table operator to take again where
//      it is the same table unchanged; else a new one is opened. Fast path
//      TopPlanKept.
//
// Threads: an operator tree and its expressions are used by the one thread
// running their statement; nothing here takes a lock of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "foundation/value/VEXFieldTypes.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/Lists.h"

namespace vex {

class TVEXAODataset;
class TVEXCursor;
class TVEXDatabase;
class TVEXKeptResultTable;
class TVEXExpression;

// One item of a select list, GROUP BY list or join column list.
struct TVEXSelectListItem {
  std::string TableName;
  // The item is "*" or "t.*".
  bool AllFields = false;
  // Empty for a computed item.
  std::string FieldName;
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  // The computed value; nullptr for a plain column. Owned by the list that
  // holds the item until an operator takes it (and clears this pointer).
  TVEXExpression* ValueExpr = nullptr;
  // The alias given with AS, or empty.
  std::string Pseudonym;
  // The item as written (its tokens), for the messages that name it: an
  // unnamed computed item has only an inner name of the engine's.
  std::string Text;
};

// A growable list of select-list items.
class TVEXFields {
 public:
  std::vector<TVEXSelectListItem> Items;
  int32_t ItemCount = 0;
  // Copies Item into a new last element (the expression pointer is copied).
  void Append(const TVEXSelectListItem& Item) {
    Items.push_back(Item);
    ItemCount = static_cast<int32_t>(Items.size());
  }
};

class TVEXAO;

// One output column of an operator (design note 1).
struct TVEXFieldLink {
  std::string FieldName;
  std::string DisplayName;
  TVEXAdvancedFieldType FieldType = aftUnknown;
  int32_t FieldPrecision = 0;
  int32_t FieldSize = 0;
  uint8_t BLOBCompressionAlgorithm = 0;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 0;
  TVEXAO* AO = nullptr;
  TVEXAODataset* Dataset = nullptr;
  bool IsHidden = false;
  // Visible but not stored in the result table (design note 8 of VEXAOJoin.h).
  bool NotStored = false;
  int32_t FieldNo = -1;
  // The dataset field behind the link is of another type than FieldType (a
  // set operation's later input): its value is converted to FieldType as it
  // is read, so every step above sees the one value the result column holds.
  bool ConvertsToFieldType = false;
  bool IsExpression = false;
  bool IsAggregate = false;
  // The FROM item the column is read from and its name there; empty for a
  // computed column (design note 11).
  std::string FromItem;
  std::string FromColumn;
  // Owned when IsExpression.
  TVEXExpression* Expr = nullptr;
  // A computed select item's text as written, for the messages that name it
  // (its FieldName may be an inner name of the engine's); empty otherwise.
  std::string Text;
  // The link has a column in the operator's result table.
  bool IsStored() const { return !IsHidden && !NotStored; }
};

class TVEXAO {
 public:
  // Leaves the operator bare; subclass constructors call InitAO first.
  TVEXAO();
  // Gives a held table lock back, frees the links' expressions, closes the
  // result table and deletes it when it is temporary (a failure is
  // ignored), then frees the inputs. Never raises.
  virtual ~TVEXAO();
  TVEXAO(const TVEXAO&) = delete;
  TVEXAO& operator=(const TVEXAO&) = delete;

  // ---- properties
  bool IsMaterialized() const { return FIsMaterialized; }
  int32_t FieldCount() const { return FFieldCount; }
  TVEXAODataset* ResultDataset() const { return FResultDataset.get(); }
  const std::string& TableAlias() const { return FTableAlias; }
  // Names the operator as a derived table: from then on its columns are the
  // ones it selects, under the names it shows them by (FieldExists).
  void SetTableAlias(const std::string& Value) {
    FTableAlias = Value;
    FIsDerivedTable = true;
  }
  const std::string& TableName() const { return FTableName; }
  bool IsAOTable() const { return FIsAOTable; }
  bool IsAOGroupBy() const { return FIsAOGroupBy; }
  bool IsRootAO() const { return FIsRootAO; }
  bool HasSetResultFields() const { return FHasSetResultFields; }
  bool DistinctApplied() const { return FDistinctApplied; }
  const std::string& DistinctFields() const { return FDistinctFields; }
  int64_t TopRowCount() const { return FTopRowCount; }
  int64_t FirstRowNo() const { return FFirstRowNo; }
  bool DisableTempFiles() const { return FDisableTempFiles; }
  TVEXExpression* FilterExpr() const { return FFilterExpr.get(); }
  TVEXAO* LeftAO() const { return FLeftAO.get(); }
  TVEXAO* RightAO() const { return FRightAO.get(); }
  const std::vector<int32_t>& ResultFieldsOrder() const { return FResultFieldsOrder; }
  const TVEXFieldLink& FieldLink(int32_t FieldNo) const { return FFieldLinks[FieldNo]; }
  // The index description that orders the result, or nullptr.
  const rtl::TStringList* ResultIndexFieldsList() const { return FResultIndexFieldsList.get(); }
  int64_t RecordCount() { return GetRecordCount(); }
  bool Eof() { return GetEof(); }

  // ---- iteration (the result table once materialised)
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual int64_t InternalRecordCount();
  // Whether the rows are the left input's, one for one and in its order
  // (InternalFirst and InternalNext only pass on to it): the fill may then
  // read them from the input's table itself.
  virtual bool PassesInputRows() const { return false; }
  void First();
  void Next();
  bool GetEof();
  int64_t GetRecordCount();

  // ---- configuration and execution
  // Every link gets a name of its own (MakeFieldNamesUnique below).
  void MakeFieldNamesUnique();
  // Executes the inputs, then materialises this operator and orders its
  // result. Errors of the table component and expressions pass through.
  virtual void Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor);
  // Ignored under DISTINCT or an ordering; a negative FirstRowNo means 1.
  virtual void SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount);
  // Turns a select list into the visible output; an empty list means "*".
  // Takes the computed items' expressions (their pointers are cleared).
  // 10305 "Cannot find field %s" for a column that matches nothing.
  virtual void SetResultFields(std::vector<TVEXSelectListItem>& FieldRefs, bool bDistinct);
  // Whether Qualifier names this operator: its alias, or its table's name
  // when it has no alias (design note 10).
  bool IsNamed(const std::string& Qualifier) const;
  // The number of links FieldName (qualified by TableName when not empty)
  // matches, their numbers appended to FieldNumbers when given (design note
  // 2 for Unhide, 10 for the qualifier).
  virtual int32_t FieldExists(const std::string& FieldName, const std::string& TableName,
                              bool Unhide, std::vector<int32_t>* FieldNumbers,
                              bool UnhideChildrenOnly, bool ScanOnlyVisibleFields);
  // The ordering of the result (";"-separated lists).
  void SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                const std::string& CaseInsensitiveFields);

  // ---- table locks (design note 7)
  virtual bool OpenTables();
  virtual bool CloseTables();
  virtual bool LockTables();
  virtual bool UnlockTables();

  // Takes FilterExpr; a second filter is ANDed into the first.
  void SetFilter(std::unique_ptr<TVEXExpression> FilterExpr);
  void SetResultTable(bool InMemory, bool Immediate, const std::string& TableName,
                      const std::string& DatabaseName);
  void ApplyDistinct(const std::string& DistinctFields);
  // ---- the result table kept between executions (design note 8)
  // The emptied result table of this root (closed, or open as a new open
  // leaves it; design note 8), for the next execution
  // of its statement; nullptr (nothing changed) unless this is a root whose
  // own temporary result, made without an index for an order, belongs to the
  // session SessionName (temporary tables live as long as their session).
  // Never raises: what fails stays here and is deleted with the operator.
  std::unique_ptr<TVEXKeptResultTable> KeepResultTable(const std::string& SessionName) noexcept;
  // A kept table the fill opens again when its shape is the one it would make;
  // otherwise (or when never filled) it is deleted.
  void OfferKeptResult(std::unique_ptr<TVEXKeptResultTable> Kept);
  // Design note 7 of VEXSQLCursorCommand.h: whether this root kept its
  // table operator for the next execution of its plain SELECT.
  bool KeepsInputForNextFill() const { return FParkedInput != nullptr; }
  // The table component of that operator; nullptr without one.
  const TVEXAODataset* InputKeptForNextFill() const {
    return FParkedInput != nullptr ? FParkedInput->ResultDataset() : nullptr;
  }
  // Readies this root, filled by the last execution, to be executed again as
  // the build of the same plain SELECT on DB in session SessionName would
  // be: its table operator taken again (its filter dropped, for the
  // statement to push the new conditions to it), its links as the build
  // made them, and its result table emptied and offered to the fill (design
  // note 8). False where it cannot (the tree is then to be built anew).
  // Never raises.
  bool ReadyToFillAgain(const TVEXDatabase* DB, const std::string& SessionName) noexcept;

  // ---- columns
  bool FindFieldInFieldLinks(const std::string& FieldName, int32_t& FieldNo) const;
  // 10306 outside the links.
  std::string GetFieldName(int32_t FieldNo, bool ApplyOrderBy);
  std::string GetFieldNameByColumnName(const std::string& ColumnName) const;
  virtual std::string GetFieldNameByColumnNo(int32_t ColumnNo);
  // 20243 "Invalid field number in ORDER BY clause: %d" outside the order.
  std::string GetFieldNameByVisibleNumber(int32_t VisibleFieldNo) const;
  int32_t GetFieldNoByVisibleNumber(int32_t VisibleFieldNo) const;
  // 10307 outside the links, 10309 for a link without source, 10310 for a
  // hidden link read without AccessToHidden.
  virtual void GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden);
  // 10376, 10377, 10378 outside the links.
  virtual TVEXAdvancedFieldType GetFieldType(int32_t FieldNo);
  virtual int32_t GetFieldSize(int32_t FieldNo);
  virtual int32_t GetFieldPrecision(int32_t FieldNo);
  // Column SrcFieldNo of the current row into field DestFieldNo of the
  // record the result table is inserting.
  void CopyFieldValue(int32_t SrcFieldNo, int32_t DestFieldNo);
  // The dataset field that finally supplies column FieldNo; false for a
  // computed column or an input absent from the current row. Direct, when
  // given, receives how GetFieldValue would read that field (the
  // DirectAccess of the operator whose link names it).
  bool GetFieldDatsetAndFieldNo(int32_t FieldNo, TVEXAODataset*& SrcFieldDatset,
                                int32_t& SrcFieldDatasetFieldNo, bool* Direct = nullptr);

 protected:
  // Creates the result table as a sibling of an input's, stores the names
  // and inputs, and resets the state.
  void InitAO(std::unique_ptr<TVEXAO> Left, std::unique_ptr<TVEXAO> Right,
              const std::string& TableName, const std::string& TableAlias);
  // Appends a link passing input column FieldNo of the left input through.
  void AddFieldLinkFromChild(int32_t FieldNo, bool SkipHidden);
  // A link that reads column FieldNo of Input, described as that column is.
  static TVEXFieldLink LinkToInput(TVEXAO& Input, int32_t FieldNo);
  // The links of a single-input operator: one per position of the left
  // input's visible order when it ran SetResultFields, else one per input
  // link.
  void AddLinksFromLeftInput();
  int32_t AddFieldLink(TVEXFieldLink Link);
  void CheckFieldNo(int32_t FieldNo, int32_t Code) const;
  bool HasIndexSpec() const {
    return FResultIndexFieldsList != nullptr && FResultIndexFieldsList->Count() > 0;
  }
  // Field access of datasets below this operator is by physical number.
  virtual bool DirectAccess() const;
  // Values of this operator's own rows come from its result table.
  void Materialize();
  void CreateResultTable(rtl::TStringList& FieldNames, rtl::TStringList& DisplayNames);
  void FillResultTable();
  // The fill of an ordered result of which only the first FOrderedRowLimit
  // rows are read; false, having read nothing, where it does not apply.
  bool FillWithLowestRows(const rtl::TStringList& FieldNames, const rtl::TStringList& DisplayNames);
  // Design note 12: the name of an index of the base table below whose
  // first columns are those the links KeyLinks read, in the directions
  // Descending gives them (or all reversed: Backward), for as many of them
  // as it can (Leading); empty where there is none.
  std::string IndexLeadingOrder(const std::vector<int32_t>& KeyLinks,
                                const std::vector<bool>& Descending, bool& Backward,
                                size_t& Leading);
  // DISTINCT over the rows of one base table compares that table's primary
  // key of one integer column: every row is distinct and stays.
  bool DistinctKeepsEveryInputRow();
  // Whether FillWithLowestRows may hold Limit rows of the visible links.
  bool MayHoldLowestRows(int64_t Limit) const;
  // Whether the base table's primary key has only columns among the first
  // Count of KeyLinks (links read from it): no two rows have equal values
  // in those.
  bool KeyLinksHoldPrimaryKey(const std::vector<int32_t>& KeyLinks, size_t Count);
  void FinishResultTable(rtl::TStringList& FieldNames, rtl::TStringList& DisplayNames);
  std::string AddResultIndex(bool AsDefinition);
  void MapIndexFieldNames(const rtl::TStringList& FieldNames, const rtl::TStringList& DisplayNames);
  // 10308 without a result table.
  void ApplyResultIndex(bool FreeSpec);
  void ApplyDistinctToResult();
  void CreateIndexSpecLists();
  void FreeIndexSpecLists();
  // Runs before the fill: what a subclass must set up once its inputs ran.
  virtual void BeforeMaterialize() {}
  // Runs when DISTINCT is applied to an operator without filter: a join
  // hands it on to its inputs.
  virtual void ApplyDistinctToInputs() {}
  // Design note 14: this operator, of a TOP range over an input that holds
  // no more rows than the range, in the order they went in, no index,
  // takes the input's table as its own instead of copying its rows; false,
  // having changed nothing, where it does not apply.
  bool TakeInputsHeldRows();
  // What TakeInputsHeldRows asks of this operator itself, before its input
  // ran (design note 15).
  bool MayTakeInputsTable() const;
  // Design note 7 of VEXSQLCursorCommand.h: this is a root whose kept result
  // is filled from one table operator, every stored column one of the
  // table's as read, with nothing of its own that a fill changes (no filter,
  // order, DISTINCT, TOP or INTO).
  bool KeepsInputWhole() const;

  bool FIsRootAO = false;
  bool FIsAOTable = false;
  bool FIsAOGroupBy = false;
  // Design note 15: the root above may take this operator's table; it is
  // made and kept as a root's own.
  bool FTableGoesToRoot = false;
  std::unique_ptr<TVEXExpression> FFilterExpr;
  int64_t FTopRowCount = -1;
  int64_t FFirstRowNo = -1;
  // With an ordering of the operator's own: only this many rows of the
  // ordered result are read (-1: all of them).
  int64_t FOrderedRowLimit = -1;
  // The ordering came from the base table below (TransferIndexToParentIfNeeded):
  // equal keys keep the order of that table's records, as its index would.
  bool FOrderTiesByInputRecord = false;
  // FillWithLowestRows put the rows in in the result's order: no index is
  // built for it (design note 13).
  bool FRowsInResultOrder = false;
  // The result table holds at most this many rows and shows them in the
  // order they went in, without an index (design note 14); -1 otherwise.
  int64_t FRowsHeldInOrder = -1;
  bool FHasSetResultFields = false;
  std::string FResultTableName;
  bool FResultInMemory = false;
  bool FResultImmediate = false;
  std::string FResultDatabaseName;
  std::string FTableName;
  std::string FTableAlias;
  bool FIsDerivedTable = false;
  bool FIsMaterialized = false;
  std::unique_ptr<TVEXAODataset> FResultDataset;
  std::vector<int32_t> FResultFieldsOrder;
  int32_t FFieldCount = 0;
  bool FLeftAONull = false;
  bool FRightAONull = false;
  bool FDistinctApplied = false;
  std::string FDistinctFields;
  int32_t FDistinctFieldCount = 0;
  std::vector<int32_t> FDistinctFieldsMap;
  std::unique_ptr<rtl::TStringList> FResultIndexFieldsList;
  std::unique_ptr<rtl::TStringList> FResultIndexAscDescFieldsList;
  std::unique_ptr<rtl::TStringList> FResultIndexCaseInsFieldsList;
  bool FExpressionsExists = false;
  bool FIsLocked = false;
  // The shared locks a table operator holds: a set operation built while its
  // statement holds them takes and gives back one more of its own, and the
  // statement's stay until it gives them back.
  int32_t FLockCount = 0;
  bool FDisableTempFiles = false;
  TVEXVariant FValue;
  std::vector<TVEXFieldLink> FFieldLinks;
  std::unique_ptr<TVEXAO> FLeftAO;
  std::unique_ptr<TVEXAO> FRightAO;
  // The result table is a temporary table this operator created.
  bool FOwnsTemporaryResult = false;
  // The shape of that table when it may be kept (design note 8), else empty.
  std::string FKeptShape;
  // A table kept from the statement's previous execution, until the fill.
  std::unique_ptr<TVEXKeptResultTable> FOfferedResult;
  // Design note 9: the input's table component, let go by the fill.
  std::unique_ptr<TVEXAODataset> FKeptInput;
  // Design note 7 of VEXSQLCursorCommand.h: the table operator itself, its
  // table let go by the fill, and the links as they read it before the fill
  // pointed them at the result table.
  std::unique_ptr<TVEXAO> FParkedInput;
  std::vector<TVEXFieldLink> FParkedLinks;
  // The closed table the last fill worked the kept result's shape out on.
  std::unique_ptr<TVEXAODataset> FSpareResult;
};

// Share-locks every base table below Root (LockTables) with the bounded wait
// of a statement: up to 900 attempts, the locks of a failed attempt given
// back (20226 "Cannot unlock table" when that fails) and 100 ms slept
// through os::Clock before the next one. False when every attempt failed.
bool LockTablesWithRetries(TVEXAO& Root);

// Moves the conjuncts of Expr (or its whole root) that AO can evaluate on its
// own rows (columns of AO, else of the outer query) into AO's filter, where
// they are ANDed to what is there. True when something moved; Expr keeps the
// rest.
bool ApplyFilterParts(TVEXExpression& Expr, TVEXAO& AO, TVEXAO* ParentQueryAO,
                      TVEXCursor* ParentCursor);

// Raises Code "Cannot compare values for fields: %s, %s. Error: %s": a value
// of the field LeftName and one of RightName, met as a join's keys, a set
// operation's columns or a grouping's keys, did not compare (Error). Each
// operator keeps its own code.
[[noreturn]] void RaiseCannotCompare(int32_t Code, const std::string& LeftName,
                                     const std::string& RightName, const std::exception& Error);

// Splits IndexFieldNames (SplitFieldNames) into FieldNamesList; "DESC" where
// DescFields names the column, else "ASC"; "NO_CASE" where CaseInsFields
// names it, else "CASE".
void IndexSpecToLists(const std::string& IndexFieldNames, const std::string& DescFields,
                      const std::string& CaseInsFields, rtl::TStringList& FieldNamesList,
                      rtl::TStringList& AscDescList, rtl::TStringList& CaseSensitivityList);
// The reverse of IndexSpecToLists: the names joined by ";".
void IndexListsToSpec(std::string& IndexFieldNames, std::string& DescFields,
                      std::string& CaseInsFields, const rtl::TStringList& FieldNamesList,
                      const rtl::TStringList& AscDescList,
                      const rtl::TStringList& CaseSensitivityList);

}  // namespace vex
