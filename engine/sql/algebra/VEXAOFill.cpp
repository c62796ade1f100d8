// Execution of an operator with inputs: the result table is defined from the
// visible links, filled row by row (filter, TOP range, DISTINCT), ordered and
// projected, and the links are rebound to it (design notes 4 to 6 of
// VEXRelationalAlgebra.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/VEXAdvDefs.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTable.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXPage.h"
#include "text/Text.h"

namespace vex {

namespace {

[[noreturn]] void RaiseHidden(int32_t Code, const std::string& TableName, const TVEXFieldLink& Link,
                              int32_t FieldNo) {
  throw EVEXException(Code,
                      "Cannot access hidden field: table name = %s, field name = %s, display "
                      "name = %s, FieldNo = %d",
                      TableName, Link.FieldName, Link.DisplayName, FieldNo);
}

void AddResultFieldDef(TVEXAdvFieldDefs& Defs, const TVEXFieldLink& Link, bool AllAutoIncs) {
  TVEXAdvancedFieldType type = Link.FieldType;
  if (AllAutoIncs) {
    if (type >= aftAutoInc && type <= aftAutoIncCardinal)
      type = BaseToAdvancedFieldType(AdvancedToBaseFieldType(type));
  } else if (type == aftAutoInc) {
    type = aftInteger;
  }
  TVEXAdvFieldDef* def = Defs.AddFieldDef();
  def->Name = Link.FieldName;
  def->DataType = type;
  def->Size = Link.FieldSize;
  def->BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(Link.BLOBCompressionAlgorithm);
  def->BLOBCompressionMode = Link.BLOBCompressionMode;
  if (Link.BLOBBlockSize > 0) def->BLOBBlockSize = Link.BLOBBlockSize;
}

// What a result table is made from, as far as it decides what the table can
// hold and how it compares its rows (design note 8 of VEXRelationalAlgebra.h);
// empty for a table that is not to be kept (an autoincrement column counts
// on from the table's past).
std::string ResultShape(TVEXAODataset& Result, bool DisableTempFiles,
                        const std::string& DistinctFields, bool Distinct) {
  std::string shape = Result.SessionName();
  const auto add = [&shape](const std::string& Part) {
    shape += '\x1f';
    shape += Part;
  };
  add(Result.DatabaseName());
  add(DisableTempFiles ? "T" : "F");
  add(Distinct ? DistinctFields : std::string("\x1e"));
  const TVEXAdvFieldDefs& defs = Result.AdvFieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TVEXAdvFieldDef& def = *defs.GetDef(i);
    if (IsAutoIncAdvancedFieldType(def.DataType)) return {};
    add(def.Name);
    add(std::to_string(static_cast<int32_t>(def.DataType)) + "," + std::to_string(def.Size) + "," +
        std::to_string(static_cast<int32_t>(def.BLOBCompressionAlgorithm)) + "," +
        std::to_string(def.BLOBCompressionMode) + "," + std::to_string(def.BLOBBlockSize));
  }
  return shape;
}

// For each of the links Stored of AO, the column of Table it copies as
// CopyFieldValue finds it (a visible, not computed link read from Table),
// else {nullptr, -1}.
std::vector<std::pair<TVEXAODataset*, int32_t>> ColumnsOfTable(TVEXAO& AO,
                                                               const std::vector<int32_t>& Stored,
                                                               const TVEXAODataset* Table) {
  std::vector<std::pair<TVEXAODataset*, int32_t>> columns(Stored.size(), {nullptr, -1});
  for (size_t s = 0; s < Stored.size(); ++s) {
    const TVEXFieldLink& link = AO.FieldLink(Stored[s]);
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    if (!link.IsHidden && !link.IsExpression &&
        AO.GetFieldDatsetAndFieldNo(Stored[s], source, sourceNo) && source == Table)
      columns[s] = {source, sourceNo};
  }
  return columns;
}

// Copies link Link of AO's current row into field Dest of Result, as
// AO.CopyFieldValue does, from Column (ColumnsOfTable) where it has one.
void CopyFromColumn(TVEXAO& AO, const std::pair<TVEXAODataset*, int32_t>& Column, int32_t Link,
                    int32_t Dest, bool DirectAccess, TVEXAODataset& Result) {
  TVEXAODataset* source = Column.first;
  if (source == nullptr || (source->Bof() && source->Eof()))
    AO.CopyFieldValue(Link, Dest);
  else
    source->CopyFieldValue(Column.second, DirectAccess, Dest, Result);
}

// Rows put into Result as records made from their values (design note 6 of
// VEXAOTableDataset.h), from construction on where Wanted and Result allows
// it; the appends end on every way out, and End ends them at once.
class TRecordAppends {
 public:
  explicit TRecordAppends(TVEXAODataset& Result, bool Wanted = true)
      : FResult(Result), FOn(Wanted && Result.BeginRecordAppends()) {}
  TRecordAppends(const TRecordAppends&) = delete;
  TRecordAppends& operator=(const TRecordAppends&) = delete;
  ~TRecordAppends() { End(); }

  // Whether rows go in as records (Result's count of rows is then not kept
  // up).
  bool On() const { return FOn; }

  // Ends the appends: true where they were on, and Result's dataset is then
  // to be moved to its first row (it still shows the table as it was).
  bool End() noexcept {
    if (!FOn) return false;
    FOn = false;
    FResult.EndRecordAppends();
    return true;
  }

 private:
  TVEXAODataset& FResult;
  bool FOn;
};

}  // namespace

void TVEXAO::Execute(bool IsRootAO, TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  FIsRootAO = IsRootAO;
  // Design note 15 of VEXRelationalAlgebra.h: a root that may take its
  // input's table hands the table kept from the last execution on to it.
  if (IsRootAO && MayTakeInputsTable() && !FLeftAO->FIsAOTable && fastpath::TopResultKept.On()) {
    FLeftAO->FTableGoesToRoot = true;
    FLeftAO->FOfferedResult = std::move(FOfferedResult);
  }
  if (!FIsAOTable && FFilterExpr != nullptr)
    FFilterExpr->AssignAO(this, ParentQueryAO, ParentCursor);
  if (FLeftAO != nullptr) FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
  if (FRightAO != nullptr) FRightAO->Execute(false, ParentQueryAO, ParentCursor);
  BeforeMaterialize();
  if (FTopRowCount > 0 && HasIndexSpec() && FLeftAO != nullptr) {
    // Read the input in result order so that the fill can stop at the limit.
    TVEXAODataset& input = *FLeftAO->ResultDataset();
    rtl::TStringList names;
    for (int32_t i = 0; i < FResultIndexFieldsList->Count(); ++i)
      names.Add((*FResultIndexFieldsList)[i]);
    bool created = false;
    input.SetIndexName(input.FindOrCreateIndex(names, *FResultIndexAscDescFieldsList,
                                               *FResultIndexCaseInsFieldsList, created));
  }
  if (FLeftAO != nullptr) Materialize();
  // Design note 13 of VEXRelationalAlgebra.h: rows in the result's order
  // need no index for it.
  if (FRowsInResultOrder)
    FreeIndexSpecLists();
  else if (HasIndexSpec())
    ApplyResultIndex(true);
}

void TVEXAO::Materialize() {
  if (FIsMaterialized) return;
  if (TakeInputsHeldRows()) return;
  rtl::TStringList fieldNames, displayNames;
  CreateResultTable(fieldNames, displayNames);
  FRowsInResultOrder = false;
  FRowsHeldInOrder = -1;
  // A TOP range of its own: at most that many rows go in, and without an
  // ordering of its own the table shows them in the order they went in.
  const int64_t range = FTopRowCount;
  if (!FillWithLowestRows(fieldNames, displayNames)) {
    FillResultTable();
    if (range >= 0 && !HasIndexSpec() && !FDistinctApplied) FRowsHeldInOrder = range;
  } else if (FRowsInResultOrder) {
    FRowsHeldInOrder = FOrderedRowLimit;
  }
  FinishResultTable(fieldNames, displayNames);
  if (!FResultDataset->IndexName().empty()) FRowsHeldInOrder = -1;
}

void TVEXAO::CreateResultTable(rtl::TStringList& FieldNames, rtl::TStringList& DisplayNames) {
  TVEXAODataset& result = *FResultDataset;
  result.Close();
  result.AdvFieldDefs().Clear();
  result.AdvIndexDefs().Clear();
  if (!FResultFieldsOrder.empty()) {
    if (!(FIsRootAO && FResultImmediate)) {
      FResultTableName.clear();
      FResultDatabaseName.clear();
    }
    for (int32_t no : FResultFieldsOrder) {
      const TVEXFieldLink& link = FFieldLinks[no];
      if (link.IsHidden) RaiseHidden(10312, FTableName, link, no);
      if (!link.DisplayName.empty()) {
        FieldNames.Add(link.FieldName);
        DisplayNames.Add(link.DisplayName);
      }
    }
    for (const TVEXFieldLink& link : FFieldLinks)
      if (link.IsStored()) AddResultFieldDef(result.AdvFieldDefs(), link, false);
  } else {
    for (const TVEXFieldLink& link : FFieldLinks) {
      if (!link.IsStored()) continue;
      FieldNames.Add(link.FieldName);
      DisplayNames.Add("");
      AddResultFieldDef(result.AdvFieldDefs(), link, true);
    }
  }
  // An input of which the query reads no column (COUNT(*) over a cross join)
  // still has its rows: a table needs a field to hold them, so they get one
  // that nothing reads.
  if (result.AdvFieldDefs().Count() == 0) result.AdvFieldDefs().Add("ROW$", aftBoolean, 0, false);
  std::string topIndex;
  if (FTopRowCount >= 0 && HasIndexSpec()) topIndex = AddResultIndex(true);
  if (!FResultTableName.empty()) {
    result.SetTemporary(false);
    if (!FResultDatabaseName.empty()) result.SetDatabaseName(FResultDatabaseName);
    result.SetTableName(FResultTableName);
    result.SetInMemory(FResultInMemory);
    FOwnsTemporaryResult = false;
  } else {
    result.SetTemporary(true);
    result.SetInMemory(false);
    result.SetDisableTempFiles(FDisableTempFiles);
    // Design note 8 of VEXRelationalAlgebra.h: only a root's table without an
    // index of its own order is kept, and one kept is opened again only for
    // the same shape.
    // Design note 15 of VEXRelationalAlgebra.h: so is the table of an input
    // whose root may take it, made before its order is known to need no
    // index.
    std::unique_ptr<TVEXKeptResultTable> offered = std::move(FOfferedResult);
    FKeptShape =
        (FIsRootAO || FTableGoesToRoot) && topIndex.empty() && (!HasIndexSpec() || FTableGoesToRoot)
            ? ResultShape(result, FDisableTempFiles, FDistinctFields, FDistinctApplied)
            : std::string();
    if (offered != nullptr && !FKeptShape.empty() && offered->Shape == FKeptShape) {
      std::unique_ptr<TVEXAODataset> kept = std::move(offered->Table);
      // Kept open, it shows what an open shows (EmptyAndKeepOpen).
      bool opened = kept->Active();
      if (!opened) {
        try {
          kept->Open();
          opened = true;
        } catch (...) {
          // Gone with its database meanwhile: a new table is made below.
          offered->Table = std::move(kept);
        }
      }
      if (opened) {
        std::unique_ptr<TVEXAODataset> made = std::exchange(FResultDataset, std::move(kept));
        // Design note 7 of VEXSQLCursorCommand.h: the closed table the
        // shape was worked out on serves the next fill of the same tree.
        if (fastpath::KeptPlainTree.On()) FSpareResult = std::move(made);
        FOwnsTemporaryResult = true;
        if (FTableGoesToRoot) fastpath::TopResultKept.Take();
        return;
      }
    }
    do {
      result.SetTableName(MakeUniqueName("TEMPORARY_TABLE_"));
    } while (result.Exists());
  }
  if (FDistinctApplied) {
    TVEXAdvIndexDef* def = result.AdvIndexDefs().AddIndexDef();
    def->Name = MakeUniqueName("TEMPORARY_INDEX_");
    def->Fields = FDistinctFields;
    def->Options = db::TIndexOptions{db::ixUnique};
  }
  result.CreateTable();
  FOwnsTemporaryResult = FResultTableName.empty();
  result.Open();
  if (!topIndex.empty()) result.SetIndexName(topIndex);
}

void TVEXAO::FillResultTable() {
  TVEXAODataset& result = *FResultDataset;
  // Every row of a base table's view, each stored column one of its columns
  // as read: the rows go over as records, without the dataset's insert and
  // post per row (AppendRowsFrom stores what they would store); DISTINCT
  // only where it removes no row (DistinctKeepsEveryInputRow). Anything
  // that evaluates, skips or limits rows takes the loop below.
  if (PassesInputRows() && FLeftAO != nullptr && FLeftAO->IsAOTable() && FRightAO == nullptr &&
      FFilterExpr == nullptr && (!FDistinctApplied || DistinctKeepsEveryInputRow()) &&
      FTopRowCount < 0 && FFirstRowNo < 0 && FResultTableName.empty() && DirectAccess()) {
    TVEXAODataset* input = FLeftAO->ResultDataset();
    std::vector<int32_t> sourceFieldNos;
    bool asRead = input != nullptr;
    for (int32_t i = 0; i < FFieldCount && asRead; ++i) {
      const TVEXFieldLink& link = FFieldLinks[i];
      if (!link.IsStored()) continue;
      TVEXAODataset* source = nullptr;
      int32_t sourceNo = -1;
      asRead = !link.IsExpression && link.AO == FLeftAO.get() &&
               GetFieldDatsetAndFieldNo(i, source, sourceNo) && source == input;
      sourceFieldNos.push_back(sourceNo);
    }
    if (asRead && result.AppendRowsFrom(*input, sourceFieldNos)) return;
  }
  // The value each DISTINCT column had in the row before; each column is
  // evaluated once per row, and that value is what the row stores.
  std::vector<TVEXVariant> previous(FDistinctApplied ? FDistinctFieldCount : 0);
  std::vector<TVEXVariant> current(previous.size());
  std::vector<int32_t> distinctSlotOfLink(FFieldCount, -1);
  if (!FDistinctApplied) FDistinctFieldCount = 0;
  for (int32_t k = 0; k < FDistinctFieldCount; ++k) distinctSlotOfLink[FDistinctFieldsMap[k]] = k;
  // Where no row is refused by the table (no DISTINCT index), each row goes
  // in as a record made from its values, as a post stores it (design note 6
  // of VEXAOTableDataset.h); the table's dataset is then moved to its first
  // row, which still shows the table as it was before. Its count of rows is
  // not kept up meanwhile: a TOP range counts the rows that went in, which
  // are all the rows of the empty table it started as.
  TRecordAppends appends(result, !FDistinctApplied && FResultTableName.empty());
  // The rows of one table input, one for one: each link reads the same
  // column of the table for every row, looked up once (ColumnsOfTable).
  std::vector<std::pair<TVEXAODataset*, int32_t>> sources(FFieldLinks.size(), {nullptr, -1});
  if (PassesInputRows() && FLeftAO != nullptr && FLeftAO->IsAOTable() && FRightAO == nullptr) {
    std::vector<int32_t> every(FFieldLinks.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<int32_t>(i);
    sources = ColumnsOfTable(*this, every, FLeftAO->ResultDataset());
  }
  int64_t appended = 0;
  First();
  int64_t j = 0;
  while (!Eof()) {
    ++j;
    if (FTopRowCount >= 0 && (appends.On() ? appended : result.RecordCount()) >= FTopRowCount)
      break;
    if (FFirstRowNo >= 0 && j < FFirstRowNo) {
      Next();
      continue;
    }
    if (FFilterExpr != nullptr && !FFilterExpr->GetResult()) {
      Next();
      continue;
    }
    if (FDistinctFieldCount > 0) {
      bool allEqual = true;
      for (int32_t k = 0; k < FDistinctFieldCount; ++k) {
        GetFieldValue(current[k], FDistinctFieldsMap[k], true, false);
        if (previous[k].Compare(current[k], false, false, false) != cmprEqual) allEqual = false;
        previous[k].Assign(current[k], true);
      }
      if (allEqual && result.RecordCount() > 0) {
        Next();
        continue;
      }
    }
    result.Insert();
    int32_t dest = 0;
    for (int32_t i = 0; i < FFieldCount; ++i) {
      const TVEXFieldLink& link = FFieldLinks[i];
      if (!link.IsStored()) continue;
      const int32_t slot = distinctSlotOfLink[i];
      if (slot >= 0 && link.IsExpression)
        result.SetFieldValue(previous[slot], dest, true);
      else
        CopyFromColumn(*this, sources[static_cast<size_t>(i)], i, dest, DirectAccess(), result);
      ++dest;
    }
    if (FDistinctFieldCount > 0 && !result.CheckConstraints()) {
      result.Cancel();
    } else {
      result.Post();
      ++appended;
    }
    Next();
  }
  if (appends.End()) result.First();
  if (FTopRowCount >= 0) FTopRowCount = -1;
}

// Design note: a base table holds no two rows with the same primary key, and a
// key of one integer column is never null and compares equal exactly when the
// numbers are the same, both in the table's index and in DISTINCT's
// comparison; so when the columns DISTINCT compares include that column as
// read from the table, no row of the table's view repeats another in them and
// DISTINCT removes nothing. Its rows then go over as records (the result
// table keeps its unique index on the DISTINCT columns, which they all pass).
bool TVEXAO::DistinctKeepsEveryInputRow() {
  if (!FDistinctApplied || FLeftAO == nullptr || !FLeftAO->IsAOTable() ||
      FLeftAO->DistinctApplied() || FRightAO != nullptr)
    return false;
  TVEXAODataset* input = FLeftAO->ResultDataset();
  if (input == nullptr) return false;
  const int32_t key = input->IntegerPrimaryKeyField();
  if (key < 0) return false;
  std::vector<std::string> names;
  SplitFieldNames(names, FDistinctFields);
  if (names.size() != FDistinctFieldsMap.size()) return false;
  for (size_t k = 0; k < names.size(); ++k) {
    const int32_t no = FDistinctFieldsMap[k];
    if (no < 0 || no >= FFieldCount) continue;
    const TVEXFieldLink& link = FFieldLinks[no];
    if (link.IsExpression || !rtl::SameText(link.FieldName, names[k])) continue;
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    if (GetFieldDatsetAndFieldNo(no, source, sourceNo) && source == input && sourceNo == key)
      return true;
  }
  return false;
}

// ORDER BY ... TOP n over rows this operator sorts itself. An index orders
// equal keys by record. On the result table that is the order the rows are
// posted in (a temporary table numbers its records so), the order the input
// delivers them; an order taken over from a base table would have been that
// table's index, which puts equal keys in the order of the table's record
// ids. Either way the rows shown are the first n by (ordering key, position),
// position being the input row's number or its record id, and only those
// need to be stored: they are kept in a bounded heap while the input is read
// (each key compared as the index compares it: nulls lowest, DESC reversed,
// NO_CASE ignoring the case of texts), then posted by position, and the
// result's index orders those n rows as the other index would have ordered
// them among all. That is N log n comparisons and n posts instead of an index
// over N rows. It applies where every stored value can be held in memory as
// read (no BLOB) and every ordering column is an input column, whose stored
// value is the value read; anything else takes the ordinary fill.
bool TVEXAO::MayHoldLowestRows(int64_t Limit) const {
  // The rows held are copies in memory: a bounded number, and no BLOB.
  constexpr int64_t kMostHeldRows = 10000;
  if (Limit < 1 || Limit > kMostHeldRows) return false;
  for (const TVEXFieldLink& link : FFieldLinks)
    if (link.IsStored() && IsBLOBAdvancedFieldType(link.FieldType)) return false;
  return true;
}

namespace {

// An ordering column of FillWithLowestRows: the stored column it names and
// how the index compares it.
struct TLowestRowKey {
  size_t Slot;
  bool Descending;
  bool CaseInsensitive;
};

// The bytes each held value of a row has room for in its row's own memory
// (numbers, dates, short texts); a longer value gets a payload of its own.
constexpr int32_t kHeldValueRoom = 16;

// Value copied into Into to be held: into Room (kHeldValueRoom bytes) where
// it fits, into a payload of Into's own otherwise.
void HoldValue(const TVEXVariant& Value, uint8_t* Room, TVEXVariant& Into) {
  if (!Value.IsNull() && Value.DataSize() >= 0 && Value.DataSize() <= kHeldValueRoom) {
    std::memcpy(Room, Value.pData(), static_cast<size_t>(Value.DataSize()));
    Into.SetData(Room, Value.DataSize(), Value.DataType(), false);
    return;
  }
  Into.SetNull();
  Into.Assign(Value, true);
}

// A row held by FillWithLowestRows: its position and its stored values
// (owned by the TLowestRowStore it came from, as is Room, kHeldValueRoom
// bytes for each value).
struct TLowestRow {
  int64_t Position = 0;
  TVEXVariant* Values = nullptr;
  uint8_t* Room = nullptr;
};

// The rows FillWithLowestRows holds, made in a few blocks with their values,
// and a row the heap dropped taken again for a later one: the fill copied
// every row it held into a row, an array of values and a payload per value
// of their own, about a seventh of a TOP's execution over an index. A value is
// copied into its row's room where it fits (the held value points at it)
// and into a payload of its own otherwise.
class TLowestRowStore {
 public:
  TLowestRowStore(size_t Columns, size_t Limit) : FColumns(Columns), FLimit(Limit) {}
  TLowestRow* Take() {
    if (!FSpare.empty()) {
      TLowestRow* row = FSpare.back();
      FSpare.pop_back();
      return row;
    }
    if (FBlocks.empty() || FBlocks.back().Used == FBlocks.back().Count) {
      // The first block serves a small TOP whole; later ones double, up to
      // the most rows held at once.
      const size_t wanted = FBlocks.empty() ? size_t{64} : FMade;
      const size_t rows =
          std::max<size_t>(1, std::min(wanted, FLimit > FMade ? FLimit - FMade : 1));
      TBlock block;
      block.Rows = std::make_unique<TLowestRow[]>(rows);
      block.Values = std::make_unique<TVEXVariant[]>(rows * FColumns);
      // In words of 8 bytes: every room starts aligned for any value.
      constexpr size_t kWords = kHeldValueRoom / sizeof(uint64_t);
      block.Room = std::make_unique<uint64_t[]>(rows * FColumns * kWords);
      for (size_t r = 0; r < rows; ++r) {
        block.Rows[r].Values = block.Values.get() + r * FColumns;
        block.Rows[r].Room = reinterpret_cast<uint8_t*>(block.Room.get() + r * FColumns * kWords);
      }
      block.Count = rows;
      FBlocks.push_back(std::move(block));
      FMade += rows;
    }
    TBlock& block = FBlocks.back();
    return &block.Rows[block.Used++];
  }
  // A row no longer held, for a later Take.
  void Give(TLowestRow* Row) { FSpare.push_back(Row); }

 private:
  struct TBlock {
    std::unique_ptr<TLowestRow[]> Rows;
    std::unique_ptr<TVEXVariant[]> Values;
    std::unique_ptr<uint64_t[]> Room;
    size_t Count = 0;
    size_t Used = 0;
  };

  size_t FColumns;
  size_t FLimit;
  std::vector<TBlock> FBlocks;
  std::vector<TLowestRow*> FSpare;
  size_t FMade = 0;
};

// For each ordering column of the result's index (IndexFields, with its
// ASC/DESC and case lists) the stored column it names, as FinishResultTable
// maps the index's names: a display name stands for its field name. False
// where a column is not stored, is an expression, or there is none.
bool MapLowestRowKeys(const rtl::TStringList& IndexFields, const rtl::TStringList& AscDesc,
                      const rtl::TStringList& CaseIns, const std::vector<TVEXFieldLink>& Links,
                      const std::vector<int32_t>& Stored, const rtl::TStringList& FieldNames,
                      const rtl::TStringList& DisplayNames, std::vector<TLowestRowKey>& Keys) {
  for (int32_t k = 0; k < IndexFields.Count(); ++k) {
    std::string column = IndexFields[k];
    if (FieldNames.IndexOf(column) < 0)
      for (int32_t d = 0; d < DisplayNames.Count(); ++d)
        if (rtl::UpperCase(DisplayNames[d]) == column) {
          column = rtl::UpperCase(FieldNames[d]);
          break;
        }
    size_t slot = Stored.size();
    for (size_t s = 0; s < Stored.size() && slot == Stored.size(); ++s)
      if (rtl::UpperCase(Links[Stored[s]].FieldName) == column) slot = s;
    if (slot == Stored.size() || Links[Stored[slot]].IsExpression) return false;
    Keys.push_back({slot, k < AscDesc.Count() && AscDesc[k] == "DESC",
                    k < CaseIns.Count() && CaseIns[k] == "NO_CASE"});
  }
  return !Keys.empty();
}

// The heap's order of held rows: by the key values, then by position.
struct THeldRowBefore {
  const std::vector<TLowestRowKey>* Keys;
  bool operator()(const TLowestRow* A, const TLowestRow* B) const {
    for (const TLowestRowKey& key : *Keys) {
      const TVEXCompareResult r =
          A->Values[key.Slot].Compare(B->Values[key.Slot], false, key.CaseInsensitive, false);
      if (r == cmprEqual) continue;
      const bool lower = r == cmprLower;
      return key.Descending ? !lower : lower;
    }
    return A->Position < B->Position;
  }
};

// The rows FillWithLowestRows holds. Rows that come in the order of the
// heap's comparison (as an index read over the whole ordering gives them),
// or in its reverse (a group of an index read backwards whose rest is
// ascending), are only appended, the row that leaves first being the last
// or the first; a row out of that run, or the first row to leave, makes them
// a max-heap by (key, position), whose top leaves first.
class THeldRows {
 public:
  THeldRows(const THeldRowBefore& Before, size_t Limit) : FBefore(Before) { FRows.reserve(Limit); }
  size_t Count() const { return FRows.size(); }
  // The held row that leaves first.
  const TLowestRow& Leaving() const {
    return !FHeap && FAscending ? *FRows.back() : *FRows.front();
  }
  // Drops the row that leaves first and gives it back.
  TLowestRow* DropLeaving() {
    MakeHeap();
    std::pop_heap(FRows.begin(), FRows.end(), FBefore);
    TLowestRow* dropped = FRows.back();
    FRows.pop_back();
    return dropped;
  }
  void Add(TLowestRow* Row) {
    if (!FHeap && !FRows.empty()) {
      FAscending = FAscending && FBefore(FRows.back(), Row);
      FDescending = FDescending && FBefore(Row, FRows.back());
    }
    FRows.push_back(Row);
    if (FHeap)
      std::push_heap(FRows.begin(), FRows.end(), FBefore);
    else if (!FAscending && !FDescending)
      MakeHeap();
  }
  // The rows sorted by (key, position), or by position alone.
  std::vector<TLowestRow*> Sorted(bool ByKey) {
    if (!ByKey) {
      std::sort(FRows.begin(), FRows.end(),
                [](const TLowestRow* A, const TLowestRow* B) { return A->Position < B->Position; });
    } else if (FHeap) {
      std::sort(FRows.begin(), FRows.end(), FBefore);
    } else if (!FAscending) {
      std::reverse(FRows.begin(), FRows.end());
    }
    return std::move(FRows);
  }

 private:
  // The rows appended in a run, in either direction, become a heap (the
  // last one added not yet pushed when Add calls it).
  void MakeHeap() {
    if (FHeap) return;
    const auto last = FAscending || FDescending ? FRows.end() : FRows.end() - 1;
    std::make_heap(FRows.begin(), last, FBefore);
    FHeap = true;
    FAscending = FDescending = false;
    if (last != FRows.end()) std::push_heap(FRows.begin(), FRows.end(), FBefore);
  }

  const THeldRowBefore& FBefore;
  std::vector<TLowestRow*> FRows;
  bool FHeap = false;
  // The rows appended so far sort in their order, or in its reverse.
  bool FAscending = true;
  bool FDescending = true;
};

// The position of the current row: its number, or, with Records, the record
// id of the base table's current record (page, then item, as an index
// compares them).
int64_t LowestRowPosition(TVEXAODataset* Records, int64_t Number) {
  if (Records == nullptr) return Number;
  // A base table's record id is read from its dataset's buffer, as its
  // bookmark would copy it.
  TVEXPageItemID id{};
  if (auto* table = dynamic_cast<TVEXAOTableDataset*>(Records);
      table != nullptr && table->CurrentRecordID(id))
    return int64_t{id.PageNo} * 65536 + id.PageItemNo;
  const std::vector<uint8_t> bookmark = Records->GetBookmark();
  if (bookmark.size() < sizeof(TVEXPageItemID)) RaiseNilPointer(10318);
  int32_t page = 0;
  uint16_t item = 0;
  std::memcpy(&page, bookmark.data(), sizeof(page));
  std::memcpy(&item, bookmark.data() + sizeof(page), sizeof(item));
  return int64_t{page} * 65536 + item;
}

// Most rows are only compared with the held row that leaves first. Where an
// ordering column holds 8-bit text, that row's text is kept in its Unicode
// form, so that each row converts only its own text and goes to the
// collation directly: the order the values' own comparison gives (both texts
// up to their terminators, CompareAnsi), without the second conversion and
// the value layers around it. Anything else compares as values.
class TLeavingRowComparer {
 public:
  explicit TLeavingRowComparer(const std::vector<TLowestRowKey>& Keys)
      : FKeys(Keys), FText(Keys.size()), FIsText(Keys.size(), false) {}
  // The row that leaves first has changed.
  void Forget() { FKnown = false; }
  // Negative, 0 or positive as the key values of Probe (indexed by slot)
  // sort before, with or after those of Leaving.
  int Compare(const TVEXVariant* Probe, const TLowestRow& Leaving) {
    if (!FKnown) {
      for (size_t k = 0; k < FKeys.size(); ++k) {
        const TVEXVariant& value = Leaving.Values[FKeys[k].Slot];
        FIsText[k] = IsAnsiText(value);
        if (FIsText[k]) FText[k] = rtl::Win1252ToUtf16(AnsiText(value));
      }
      FKnown = true;
    }
    for (size_t k = 0; k < FKeys.size(); ++k) {
      const TLowestRowKey& key = FKeys[k];
      const TVEXVariant& row = Probe[key.Slot];
      const TVEXVariant& last = Leaving.Values[key.Slot];
      int c = 0;
      bool compared = false;
      if (FIsText[k] && IsAnsiText(row) && row.DataType() == last.DataType()) {
        try {
          c = static_cast<int>(
              text::CompareAnsiToWide(AnsiText(row), FText[k], key.CaseInsensitive));
          compared = true;
        } catch (const text::TextError&) {
          // The value's own comparison reports it as the engine's error.
        }
      }
      if (!compared) {
        const TVEXCompareResult r = row.Compare(last, false, key.CaseInsensitive, false);
        c = r == cmprEqual ? 0 : r == cmprLower ? -1 : 1;
      }
      if (c == 0) continue;
      return key.Descending ? -c : c;
    }
    return 0;
  }

 private:
  static std::string_view AnsiText(const TVEXVariant& V) {
    const char* p = static_cast<const char*>(V.pData());
    return std::string_view(
        p, V.DataSize() >= 0 ? strnlen(p, static_cast<size_t>(V.DataSize())) : std::strlen(p));
  }
  static bool IsAnsiText(const TVEXVariant& V) {
    return !V.IsNull() && (V.DataType() == bftChar || V.DataType() == bftVarchar);
  }

  const std::vector<TLowestRowKey>& FKeys;
  std::vector<std::u16string> FText;
  std::vector<bool> FIsText;
  bool FKnown = false;
};

// Whether every ordering column's type passes Holds.
bool EveryKeyColumn(const std::vector<TLowestRowKey>& Keys, const std::vector<int32_t>& Stored,
                    const std::vector<TVEXFieldLink>& Links, bool (*Holds)(TVEXBaseFieldType)) {
  return std::all_of(Keys.begin(), Keys.end(), [&](const TLowestRowKey& key) {
    return Holds(AdvancedToBaseFieldType(Links[Stored[key.Slot]].FieldType));
  });
}

// Design note 16 of VEXRelationalAlgebra.h: whole numbers, dates and times,
// whose values an index keeps apart exactly when their comparison does (no
// floating point, whose index may keep -0.0 and 0.0 apart where the values
// compare equal).
bool OrdersAsItsValues(TVEXBaseFieldType Type) {
  return (Type >= bftSignedInt8 && Type <= bftUnsignedInt32) || Type == bftDate || Type == bftTime;
}

// Design note 13 of VEXRelationalAlgebra.h: numbers, dates, times and
// logicals, whose values compare as an index on them compares its keys (no
// text, whose key an index may cut short or collate on its own, no bytes, no
// BLOB).
bool OrdersAsAnIndex(TVEXBaseFieldType Type) {
  return OrdersAsItsValues(Type) || (Type >= bftSingle && Type <= bftDateTime) ||
         Type == bftLogical || Type == bftCurrency;
}

// Design note 12 of VEXRelationalAlgebra.h: the base table's rows read in
// the order of an index whose first Leading columns are the ordering's.
struct TIndexOrderRead {
  TVEXAODataset* Input = nullptr;
  bool Backward = false;
  bool More = false;
  const std::vector<TLowestRowKey>* Keys = nullptr;
  size_t Leading = 0;
  std::string Before;

  // Sets index Index (read backwards: Backward, its first Leading columns
  // the ordering's) and goes to the first row of the read.
  void Start(TVEXAODataset& Table, const std::vector<TLowestRowKey>& OrderKeys,
             const std::string& Index, bool ReadBackward, size_t LeadingColumns) {
    Before = Table.IndexName();
    Table.SetIndexName(Index);
    Input = &Table;
    Keys = &OrderKeys;
    Backward = ReadBackward;
    Leading = LeadingColumns;
    Restart();
  }
  // Goes to the first row of the read again.
  void Restart() {
    TVEXAODataset& Table = *Input;
    // The last record is found as the first is (a table without records
    // shows neither); finding the first one too was a descent for nothing.
    if (Backward) {
      Table.Last();
      More = !Table.Bof();
    } else {
      Table.First();
      More = !Table.Eof();
    }
  }
  bool Next() {
    if (Backward) {
      Input->Prior();
      return !Input->Bof();
    }
    Input->Next();
    return !Input->Eof();
  }
  // Whether the first Leading key values of Probe (indexed by slot) sort
  // after those of Leaving.
  bool LeadingAfter(const TVEXVariant* Probe, const TLowestRow& Leaving) const {
    for (size_t k = 0; k < Leading; ++k) {
      const TLowestRowKey& key = (*Keys)[k];
      const TVEXCompareResult r =
          Probe[key.Slot].Compare(Leaving.Values[key.Slot], false, key.CaseInsensitive, false);
      if (r == cmprEqual) continue;
      return key.Descending ? r == cmprLower : r == cmprGreater;
    }
    return false;
  }
  void Finish() noexcept {
    if (Input == nullptr) return;
    try {
      Input->SetIndexName(Before);
    } catch (...) {
      // The table goes with its operator; nothing reads it in this order.
    }
    Input = nullptr;
  }
};

// The rows FillWithLowestRows held put into Result in the order given, as
// records made from their values, as FillResultTable puts rows in (design
// note 6 of VEXAOTableDataset.h).
void PutHeldRows(TVEXAODataset& Result, const std::vector<TLowestRow*>& Rows, size_t Columns) {
  TRecordAppends appends(Result);
  for (const TLowestRow* row : Rows) {
    Result.Insert();
    for (size_t s = 0; s < Columns; ++s)
      Result.SetFieldValue(row->Values[s], static_cast<int32_t>(s), false);
    Result.Post();
  }
  if (appends.End()) Result.First();
}

// Design note 16 of VEXRelationalAlgebra.h: the rows of a read in the order
// of an index serving the whole ordering, each that passes Filter put in by
// Put as it is read, up to Limit rows. FetchKey fetches a key value of the
// current row by its slot. False as soon as a row's key values equal those
// of the row put before it (then the rows put are not the ones to show);
// with NoTies (a primary key among the keys) no two rows can have equal
// keys, and they are not compared.
template <class TFetchKey, class TPut>
bool PutRowsAsRead(TIndexOrderRead& Read, const std::vector<TLowestRowKey>& Keys,
                   TVEXExpression* Filter, int64_t Limit, bool NoTies, const TFetchKey& FetchKey,
                   const TPut& Put) {
  std::vector<TVEXVariant> current(Keys.size()), before(Keys.size());
  // The keys of the row put before, each in room of its own (the values
  // fetched may be the input's own, gone when it moves).
  constexpr size_t kWords = kHeldValueRoom / sizeof(uint64_t);
  std::vector<uint64_t> room(Keys.size() * kWords);
  int64_t put = 0;
  for (bool more = Read.More; more; more = Read.Next()) {
    if (Filter != nullptr && !Filter->GetResult()) continue;
    if (NoTies) {
      Put();
      if (++put == Limit) break;
      continue;
    }
    bool tie = put > 0;
    for (size_t k = 0; k < Keys.size(); ++k) {
      FetchKey(Keys[k].Slot, current[k]);
      if (tie && current[k].Compare(before[k], false, Keys[k].CaseInsensitive, false) != cmprEqual)
        tie = false;
    }
    if (tie) return false;
    // The row after the last one put is read only to see that it is no tie.
    if (put == Limit) break;
    for (size_t k = 0; k < Keys.size(); ++k)
      HoldValue(current[k], reinterpret_cast<uint8_t*>(room.data() + k * kWords), before[k]);
    Put();
    ++put;
  }
  return true;
}

// Design note 16 of VEXRelationalAlgebra.h: the rows of the read put into
// the empty Result as PutRowsAsRead puts them, CopyRow copying the current
// row's stored values into Result's new row. False where two rows tie: the
// rows put are then taken out again and the read is back at its first row.
template <class TFetchKey, class TCopyRow>
bool FillInReadOrder(TVEXAODataset& Result, TIndexOrderRead& Read,
                     const std::vector<TLowestRowKey>& Keys, TVEXExpression* Filter, int64_t Limit,
                     bool NoTies, const TFetchKey& FetchKey, const TCopyRow& CopyRow) {
  TRecordAppends appends(Result);
  const bool inOrder =
      PutRowsAsRead(Read, Keys, Filter, Limit, NoTies, FetchKey, [&Result, &CopyRow] {
        Result.Insert();
        CopyRow();
        Result.Post();
      });
  appends.End();
  Result.First();
  if (inOrder) return true;
  // A temporary table in browse state: emptied as a kept one is.
  if (!Result.EmptyAndKeepOpen()) {
    if (!Result.EmptyAndClose()) RaiseNilPointer(10318);
    Result.Open();
  }
  Read.Restart();
  return false;
}

}  // namespace

std::string TVEXAO::IndexLeadingOrder(const std::vector<int32_t>& KeyLinks,
                                      const std::vector<bool>& Descending, bool& Backward,
                                      size_t& Leading) {
  TVEXAODataset* table = FLeftAO != nullptr ? FLeftAO->ResultDataset() : nullptr;
  if (table == nullptr) return {};
  rtl::TStringList names, forward, reversed, cases;
  for (size_t k = 0; k < KeyLinks.size(); ++k) {
    const TVEXFieldLink& link = FFieldLinks[KeyLinks[k]];
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    bool direct = false;
    const TVEXBaseFieldType type = AdvancedToBaseFieldType(link.FieldType);
    if (link.IsExpression || IsStringBaseFieldType(type) || IsBLOBBaseFieldType(type) ||
        !GetFieldDatsetAndFieldNo(KeyLinks[k], source, sourceNo, &direct) || source != table)
      break;
    names.Add(source->FieldName(sourceNo, direct));
    forward.Add(Descending[k] ? "DESC" : "ASC");
    reversed.Add(Descending[k] ? "ASC" : "DESC");
    cases.Add("CASE");
  }
  // The longest run of leading columns an index serves, forwards first.
  for (int32_t count = names.Count(); count > 0; --count) {
    rtl::TStringList n, f, r, c;
    for (int32_t i = 0; i < count; ++i) {
      n.Add(names[i]);
      f.Add(forward[i]);
      r.Add(reversed[i]);
      c.Add(cases[i]);
    }
    for (const bool backward : {false, true}) {
      const rtl::TStringList& directions = backward ? r : f;
      if (!table->IndexExists(n, directions, c)) continue;
      bool created = false;
      std::string name = table->FindOrCreateIndex(n, directions, c, created);
      if (created) return {};
      Backward = backward;
      Leading = static_cast<size_t>(count);
      return name;
    }
  }
  return {};
}

bool TVEXAO::KeyLinksHoldPrimaryKey(const std::vector<int32_t>& KeyLinks, size_t Count) {
  TVEXAODataset* table = FLeftAO != nullptr ? FLeftAO->ResultDataset() : nullptr;
  if (table == nullptr) return false;
  const std::vector<std::string> primary = table->PrimaryKeyFields();
  std::vector<std::string> names;
  for (size_t k = 0; k < Count && k < KeyLinks.size(); ++k) {
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    bool direct = false;
    if (!FFieldLinks[KeyLinks[k]].IsExpression &&
        GetFieldDatsetAndFieldNo(KeyLinks[k], source, sourceNo, &direct) && source == table)
      names.push_back(source->FieldName(sourceNo, direct));
  }
  for (const std::string& column : primary)
    if (std::none_of(names.begin(), names.end(),
                     [&column](const std::string& N) { return rtl::SameText(N, column); }))
      return false;
  return !primary.empty();
}

bool TVEXAO::FillWithLowestRows(const rtl::TStringList& FieldNames,
                                const rtl::TStringList& DisplayNames) {
  if (!MayHoldLowestRows(FOrderedRowLimit) || !HasIndexSpec() || FDistinctApplied ||
      FTopRowCount >= 0 || FFirstRowNo >= 0 || FRightAO != nullptr || !FResultTableName.empty() ||
      !FResultDataset->IndexName().empty())
    return false;
  // The stored columns in result order, and for each ordering column the
  // stored column it names.
  std::vector<int32_t> stored;
  for (int32_t i = 0; i < FFieldCount; ++i)
    if (FFieldLinks[i].IsStored()) stored.push_back(i);
  std::vector<TLowestRowKey> keys;
  if (!MapLowestRowKeys(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                        *FResultIndexCaseInsFieldsList, FFieldLinks, stored, FieldNames,
                        DisplayNames, keys))
    return false;

  // The value of stored column Slot of the current row, as the ordinary
  // fill stores it, into Value; it may still be the input's own (read with
  // direct access) and last only until the input moves.
  const auto fetch = [this, &stored](size_t Slot, TVEXVariant& Value) {
    const int32_t no = stored[Slot];
    TVEXAODataset* source = nullptr;
    int32_t sourceNo = -1;
    Value.SetNull();
    if (!FFieldLinks[no].IsExpression && GetFieldDatsetAndFieldNo(no, source, sourceNo)) {
      if (source->Bof() && source->Eof()) return;
      source->GetFieldValue(Value, sourceNo, DirectAccess());
    } else {
      GetFieldValue(Value, no, true, false);
    }
  };
  // The same value copied, to be held. It is fetched into Probe, a value
  // per stored column, each keeping a payload of its column's size for the
  // next row's: one value for every column made a payload per value of
  // each row.
  auto probe = std::make_unique<TVEXVariant[]>(stored.size());
  const auto read = [&fetch, &probe](size_t Slot, TLowestRow& Row) {
    fetch(Slot, probe[Slot]);
    HoldValue(probe[Slot], Row.Room + Slot * kHeldValueRoom, Row.Values[Slot]);
  };
  TVEXAODataset* records =
      FOrderTiesByInputRecord && FLeftAO->IsAOTable() ? FLeftAO->ResultDataset() : nullptr;
  TLeavingRowComparer compareWithLeaving(keys);
  const THeldRowBefore rowBefore{&keys};

  THeldRows held(rowBefore, static_cast<size_t>(FOrderedRowLimit));
  TLowestRowStore store(stored.size(), static_cast<size_t>(FOrderedRowLimit));
  // The rows of a base table's view, one for one, are read as a walk of
  // the view (VEXAOTableDataset.h design note 7): batches of records, each
  // read in one scan of the table, shown one after the other in the order
  // Next gives them, so the row numbers and record ids are the same.
  TVEXAODataset* walk = nullptr;
  // Design note 12 of VEXRelationalAlgebra.h: the table read in the order of
  // an index that leads with the ordering's first columns.
  TIndexOrderRead ordered;
  bool noTies = false;
  if (PassesInputRows() && FLeftAO->IsAOTable() && FLeftAO->ResultDataset()->IndexName().empty()) {
    if (records != nullptr && records->SQLFilter() == nullptr && fastpath::TopFromIndexOrder.On()) {
      std::vector<int32_t> links;
      std::vector<bool> descending;
      for (const TLowestRowKey& key : keys) {
        links.push_back(stored[key.Slot]);
        descending.push_back(key.Descending);
      }
      bool backward = false;
      size_t leading = 0;
      const std::string index = IndexLeadingOrder(links, descending, backward, leading);
      if (!index.empty() && fastpath::TopFromIndexOrder.Take()) {
        ordered.Start(*records, keys, index, backward, leading);
        noTies = KeyLinksHoldPrimaryKey(links, leading);
      }
    }
    if (ordered.Input == nullptr) {
      FLeftAO->First();
      if (!FLeftAO->Eof() && FLeftAO->ResultDataset()->StartViewWalk())
        walk = FLeftAO->ResultDataset();
    }
  } else {
    First();
  }
  ScopeExit setIndexBack([&ordered]() noexcept { ordered.Finish(); });
  // The rows put as read copy each column as CopyFieldValue does, from the
  // table column its link names: the table read is the one input, so that
  // column is the same for every row and is looked up once, not per value.
  std::vector<std::pair<TVEXAODataset*, int32_t>> sources(stored.size(), {nullptr, -1});
  const auto copyRow = [this, &stored, &sources] {
    for (size_t s = 0; s < stored.size(); ++s)
      CopyFromColumn(*this, sources[s], stored[s], static_cast<int32_t>(s), DirectAccess(),
                     *FResultDataset);
  };
  const bool putAsRead = ordered.Input != nullptr && ordered.Leading == keys.size() &&
                         EveryKeyColumn(keys, stored, FFieldLinks, OrdersAsItsValues) &&
                         fastpath::TopRowsFromIndexRead.On();
  if (putAsRead) sources = ColumnsOfTable(*this, stored, ordered.Input);
  if (putAsRead && FillInReadOrder(*FResultDataset, ordered, keys, FFilterExpr.get(),
                                   FOrderedRowLimit, noTies, fetch, copyRow)) {
    fastpath::TopRowsFromIndexRead.Take();
    FRowsInResultOrder = true;
    return true;
  }
  const auto nextRow = [this, walk, &ordered] {
    if (ordered.Input != nullptr) return ordered.Next();
    if (walk != nullptr) return walk->NextViewWalk();
    Next();
    return !Eof();
  };
  bool more = ordered.Input != nullptr ? ordered.More
              : walk != nullptr        ? walk->NextViewWalk()
                                       : !Eof();
  for (int64_t number = 0; more; ++number, more = nextRow()) {
    if (FFilterExpr != nullptr && !FFilterExpr->GetResult()) continue;
    int64_t position = 0;
    bool positionKnown = false;
    if (static_cast<int64_t>(held.Count()) >= FOrderedRowLimit) {
      // Most rows are only compared with the held row that leaves first,
      // before the input moves: their keys need no copy.
      for (const TLowestRowKey& key : keys) fetch(key.Slot, probe[key.Slot]);
      const TLowestRow& last = held.Leaving();
      if (ordered.Input != nullptr && ordered.LeadingAfter(probe.get(), last)) break;
      const int c = compareWithLeaving.Compare(probe.get(), last);
      if (c > 0) continue;
      if (c == 0) {
        // A later row number sorts after the held row; a record id may not.
        if (records == nullptr) continue;
        position = LowestRowPosition(records, number);
        positionKnown = true;
        if (position > last.Position) continue;
      }
      store.Give(held.DropLeaving());
    }
    TLowestRow* row = store.Take();
    row->Position = positionKnown ? position : LowestRowPosition(records, number);
    for (size_t s = 0; s < stored.size(); ++s) read(s, *row);
    held.Add(row);
    compareWithLeaving.Forget();
  }
  // Design note 13 of VEXRelationalAlgebra.h: where the values' comparison
  // orders the rows as the result's index would, they go in in that order
  // and the index is not built.
  FRowsInResultOrder = EveryKeyColumn(keys, stored, FFieldLinks, OrdersAsAnIndex) &&
                       fastpath::TopRowsInResultOrder.On();
  if (FRowsInResultOrder) fastpath::TopRowsInResultOrder.Take();
  PutHeldRows(*FResultDataset, held.Sorted(FRowsInResultOrder), stored.size());
  return true;
}

void TVEXAO::FinishResultTable(rtl::TStringList& FieldNames, rtl::TStringList& DisplayNames) {
  TVEXAODataset& result = *FResultDataset;
  if (HasIndexSpec() && FTopRowCount < 0 && !FDistinctApplied && result.IndexName().empty() &&
      !FRowsInResultOrder) {
    MapIndexFieldNames(FieldNames, DisplayNames);
    result.SetIndexName(AddResultIndex(false));
  }
  if (FieldNames.Count() > 0) {
    rtl::TStringList aliases;
    for (int32_t i = 0; i < FieldNames.Count(); ++i)
      aliases.Add(DisplayNames[i].empty() ? FieldNames[i] : DisplayNames[i]);
    result.ApplyProjection(FieldNames, aliases, false);
  }
  for (int32_t no : FResultFieldsOrder)
    if (FIsRootAO && FFieldLinks[no].IsHidden) RaiseHidden(10314, FTableName, FFieldLinks[no], no);
  // Design note 7 of VEXSQLCursorCommand.h: the links as they read the
  // input, for a root that may keep its table operator.
  std::vector<TVEXFieldLink> inputLinks;
  const bool mayKeepInput = fastpath::KeptPlainTree.On() && KeepsInputWhole();
  if (mayKeepInput) inputLinks = FFieldLinks;
  // The result table holds the visible links in link order; its field
  // numbers are read as physical numbers, so they do not depend on the
  // projection above.
  int32_t fieldNo = 0;
  for (TVEXFieldLink& link : FFieldLinks) {
    if (!link.IsStored()) {
      // Its input is about to go: reading it now fails cleanly (10309).
      if (link.IsExpression) delete link.Expr;
      link.Expr = nullptr;
      link.IsExpression = link.IsAggregate = false;
      link.AO = nullptr;
      link.Dataset = nullptr;
      continue;
    }
    if (link.IsExpression) delete link.Expr;
    link.Expr = nullptr;
    link.IsExpression = link.IsAggregate = false;
    link.ConvertsToFieldType = false;
    link.AO = nullptr;
    link.Dataset = &result;
    link.FieldNo = fieldNo++;
  }
  FIsMaterialized = true;
  // Design note 9 of VEXRelationalAlgebra.h: a root whose result may be kept
  // keeps its base table open for the next execution.
  if ((FIsRootAO || FTableGoesToRoot) && !FKeptShape.empty() && FRightAO == nullptr &&
      FLeftAO != nullptr && FLeftAO->IsAOTable()) {
    auto& table = static_cast<TVEXAOTable&>(*FLeftAO);
    if (!mayKeepInput) {
      FKeptInput = table.KeepTableForNextExecution();
    } else if (table.LetTableGoForNextFill()) {
      FParkedInput = std::move(FLeftAO);
      FParkedLinks = std::move(inputLinks);
    }
  }
  FRightAO.reset();
  FLeftAO.reset();
  result.First();
}

bool TVEXAO::MayTakeInputsTable() const {
  return FLeftAO != nullptr && FRightAO == nullptr && !FIsAOTable && FTopRowCount >= 0 &&
         FFirstRowNo <= 1 && FFilterExpr == nullptr && !FDistinctApplied && !HasIndexSpec() &&
         FResultTableName.empty() && FResultFieldsOrder.empty() && fastpath::TopRowsTakenOver.On();
}

// Design note 14 of VEXRelationalAlgebra.h.
bool TVEXAO::TakeInputsHeldRows() {
  if (!MayTakeInputsTable()) return false;
  TVEXAO& input = *FLeftAO;
  if (!input.FIsMaterialized || input.FRowsHeldInOrder < 0 ||
      input.FRowsHeldInOrder > FTopRowCount || !input.FOwnsTemporaryResult ||
      input.FResultDataset == nullptr || !input.FResultTableName.empty() ||
      !input.FResultDataset->IndexName().empty())
    return false;
  // Each stored column one of the input's stored ones, of its type and size
  // and under its name, so that the input's table holds it as this
  // operator's own table would.
  std::vector<int32_t> fieldNos(FFieldLinks.size(), -1);
  rtl::TStringList names;
  for (size_t i = 0; i < FFieldLinks.size(); ++i) {
    const TVEXFieldLink& link = FFieldLinks[i];
    if (!link.IsStored()) continue;
    if (link.IsExpression || link.AO != &input || link.ConvertsToFieldType || link.FieldNo < 0 ||
        link.FieldNo >= input.FFieldCount ||
        (link.FieldType >= aftAutoInc && link.FieldType <= aftAutoIncCardinal))
      return false;
    const TVEXFieldLink& from = input.FFieldLinks[link.FieldNo];
    if (!from.IsStored() || from.Dataset != input.FResultDataset.get() ||
        from.FieldType != link.FieldType || from.FieldSize != link.FieldSize ||
        from.FieldName != link.FieldName)
      return false;
    fieldNos[i] = from.FieldNo;
    names.Add(link.FieldName);
  }
  if (names.Count() == 0) return false;
  fastpath::TopRowsTakenOver.Take();
  FOfferedResult.reset();
  // Design note 15 of VEXRelationalAlgebra.h: an input that made its table
  // as a root would goes on to the next execution with it, as this root's
  // own table would.
  FKeptShape = input.FTableGoesToRoot ? std::move(input.FKeptShape) : std::string();
  if (input.FTableGoesToRoot) FKeptInput = std::move(input.FKeptInput);
  FResultDataset = std::move(input.FResultDataset);
  FOwnsTemporaryResult = std::exchange(input.FOwnsTemporaryResult, false);
  TVEXAODataset& result = *FResultDataset;
  // The columns this operator shows, under the names its own table would
  // show them by; the input's other columns (an ordering's) are not shown.
  result.ApplyProjection(names, names, false);
  for (size_t i = 0; i < FFieldLinks.size(); ++i) {
    TVEXFieldLink& link = FFieldLinks[i];
    if (link.IsExpression) delete link.Expr;
    link.Expr = nullptr;
    link.IsExpression = link.IsAggregate = false;
    link.ConvertsToFieldType = false;
    link.AO = nullptr;
    link.Dataset = fieldNos[i] >= 0 ? &result : nullptr;
    link.FieldNo = fieldNos[i];
  }
  FIsMaterialized = true;
  FRowsInResultOrder = false;
  FRowsHeldInOrder = std::exchange(input.FRowsHeldInOrder, -1);
  FTopRowCount = -1;
  FLeftAO.reset();
  result.First();
  return true;
}

bool TVEXAO::KeepsInputWhole() const {
  if (!FIsRootAO || FKeptShape.empty() || !FOwnsTemporaryResult || FLeftAO == nullptr ||
      !FLeftAO->IsAOTable() || FRightAO != nullptr || FFilterExpr != nullptr || HasIndexSpec() ||
      FDistinctApplied || FTopRowCount >= 0 || FFirstRowNo >= 0 || FOrderedRowLimit >= 0 ||
      !FResultTableName.empty())
    return false;
  for (const TVEXFieldLink& link : FFieldLinks)
    if (link.IsExpression || link.IsAggregate || link.Expr != nullptr || link.AO != FLeftAO.get() ||
        link.Dataset != nullptr || link.ConvertsToFieldType)
      return false;
  return true;
}

bool TVEXAO::ReadyToFillAgain(const TVEXDatabase* DB, const std::string& SessionName) noexcept {
  if (FParkedInput == nullptr || !FIsRootAO || !FIsMaterialized || FLeftAO != nullptr ||
      FRightAO != nullptr)
    return false;
  std::unique_ptr<TVEXAO> input = std::move(FParkedInput);
  std::vector<TVEXFieldLink> links = std::move(FParkedLinks);
  FParkedLinks.clear();
  if (!static_cast<TVEXAOTable&>(*input).TakeTableForNextFill(DB)) return false;
  // Emptied as the processor empties a kept result (design note 8 of
  // VEXRelationalAlgebra.h), and
  // offered to the fill as a new build's root is offered it.
  std::unique_ptr<TVEXKeptResultTable> kept = KeepResultTable(SessionName);
  if (kept == nullptr) return false;
  try {
    // The closed sibling a new root makes of its input's table (InitAO):
    // the one the last fill worked the shape out on, whose settings and
    // definitions the next one sets again, else a new one.
    FResultDataset =
        FSpareResult != nullptr ? std::move(FSpareResult) : input->ResultDataset()->NewSibling();
  } catch (...) {
    return false;
  }
  FFieldLinks = std::move(links);
  FFieldCount = static_cast<int32_t>(FFieldLinks.size());
  FLeftAO = std::move(input);
  FIsMaterialized = false;
  OfferKeptResult(std::move(kept));
  return true;
}

std::string TVEXAO::AddResultIndex(bool AsDefinition) {
  std::string fields, desc, caseIns;
  IndexListsToSpec(fields, desc, caseIns, *FResultIndexFieldsList, *FResultIndexAscDescFieldsList,
                   *FResultIndexCaseInsFieldsList);
  const std::string name = MakeUniqueName("TEMPORARY_INDEX_");
  if (AsDefinition) {
    TVEXAdvIndexDef* def = FResultDataset->AdvIndexDefs().AddIndexDef();
    def->Name = name;
    def->Fields = fields;
    def->DescFields = desc;
    def->CaseInsFields = caseIns;
  } else {
    FResultDataset->AddIndex(name, fields, desc, caseIns);
  }
  return name;
}

void TVEXAO::MapIndexFieldNames(const rtl::TStringList& FieldNames,
                                const rtl::TStringList& DisplayNames) {
  for (int32_t i = 0; i < FResultIndexFieldsList->Count(); ++i) {
    const std::string column = (*FResultIndexFieldsList)[i];
    if (FieldNames.IndexOf(column) >= 0) continue;
    for (int32_t k = 0; k < DisplayNames.Count(); ++k)
      if (rtl::UpperCase(DisplayNames[k]) == column) {
        FResultIndexFieldsList->SetStrings(i, rtl::UpperCase(FieldNames[k]));
        break;
      }
  }
}

}  // namespace vex
