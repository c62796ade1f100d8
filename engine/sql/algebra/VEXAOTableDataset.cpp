// The table component as the operators' dataset (see VEXAOTableDataset.h).
#include "sql/algebra/VEXAOTableDataset.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "components/VEXLocalCursor.h"
#include "components/VEXTable.h"
#include "db/FieldDefs.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXNumberSort.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXTypesRoutines.h"
#include "rtl/CodePage.h"
#include "sql/expression/VEXExpression.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/VEXTableData.h"
#include "storage/search/VEXRecordBitmap.h"
#include "storage/search/VEXScanConditions.h"

namespace vex {

TVEXAOTableDataset::TVEXAOTableDataset(std::unique_ptr<TVEXTable> Table)
    : FTable(std::move(Table)) {
  // A null table is refused here, before any later member call could dereference FTable; every
  // method below relies on FTable being set.
  if (FTable == nullptr) RaiseNilPointer(10315);
  // A base or result table of one execution: its rows are read and written,
  // its structure never rebuilt (design note 8 of VEXDataSet.h).
  FTable->SetKeepsRestructureDefs(false);
}

// Close runs inside a try because an exception leaving a destructor would end the program. Only
// std::exception is caught, and it is passed to ReportReleaseFault instead of being rethrown.
TVEXAOTableDataset::~TVEXAOTableDataset() {
  try {
    FTable->Close();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

// These properties are forwarded to the owned table as they are; the dataset keeps no copy of any
// of them.
const std::string& TVEXAOTableDataset::TableName() const { return FTable->TableName(); }
void TVEXAOTableDataset::SetTableName(const std::string& Value) { FTable->SetTableName(Value); }
std::string TVEXAOTableDataset::SessionName() const { return FTable->SessionName(); }
std::string TVEXAOTableDataset::DatabaseName() const { return FTable->DatabaseName(); }
void TVEXAOTableDataset::SetDatabaseName(const std::string& Value) {
  FTable->SetDatabaseName(Value);
}
bool TVEXAOTableDataset::InMemory() const { return FTable->InMemory(); }
void TVEXAOTableDataset::SetInMemory(bool Value) { FTable->SetInMemory(Value); }
bool TVEXAOTableDataset::Temporary() const { return FTable->Temporary(); }
void TVEXAOTableDataset::SetTemporary(bool Value) { FTable->SetTemporary(Value); }
void TVEXAOTableDataset::SetDisableTempFiles(bool Value) { FTable->SetDisableTempFiles(Value); }
TVEXAdvFieldDefs& TVEXAOTableDataset::AdvFieldDefs() { return FTable->AdvFieldDefs(); }
TVEXAdvIndexDefs& TVEXAOTableDataset::AdvIndexDefs() { return FTable->AdvIndexDefs(); }

// The sibling is a fresh table built with a null owner, in the same session and database. It gets
// no name, fields or indexes, so the caller must give it a structure before it can be opened.
std::unique_ptr<TVEXAODataset> TVEXAOTableDataset::NewSibling() {
  auto sibling = std::make_unique<TVEXTable>(nullptr);
  sibling->SetSessionName(FTable->SessionName());
  sibling->SetDatabaseName(FTable->DatabaseName());
  return std::make_unique<TVEXAOTableDataset>(std::move(sibling));
}

bool TVEXAOTableDataset::Exists() { return FTable->Exists(); }

// The table's plain field and index definitions are emptied first, so no definitions left from an
// earlier use of this table reach CreateTable.
void TVEXAOTableDataset::CreateTable() {
  FTable->FieldDefs().Clear();
  FTable->IndexDefs().Clear();
  FTable->CreateTable();
}

void TVEXAOTableDataset::DeleteTable() { FTable->DeleteTable(); }
// Open records the state a fresh open gives: the cursor, its read-only flag, its record buffer
// size and its visible fields. EmptyAndKeepOpen and ReadyForNextExecution later compare the cursor
// with this state to decide whether it can be reused without a new open.
void TVEXAOTableDataset::Open() {
  FTable->Open();
  // Design note 9: what a new open gives the cursor, for EmptyAndKeepOpen.
  FOpenedCursor = FTable->Handle();
  // Without a handle the noted fields are emptied. A later reuse check then also fails, because
  // Handle() would differ from the null FOpenedCursor.
  if (FOpenedCursor == nullptr) {
    FOpenedFields.clear();
    return;
  }
  FOpenedReadOnly = FOpenedCursor->ReadOnly();
  FOpenedRecordBufferSize = FOpenedCursor->RecordBufferSize();
  // A table open already (a kept subquery's, opened again for each outer
  // row) shows the fields noted last: they are checked, not copied again.
  const TVEXFieldDefs& shown = FOpenedCursor->VisibleFieldDefs();
  // The comparison goes in order and needs the same count and, at each position, the same field
  // number, memory offset and name. For example, three shown fields that all match leave the noted
  // list as it is, with no string copied.
  bool same = FOpenedFields.size() == static_cast<size_t>(shown.Count());
  for (int32_t i = 0; same && i < shown.Count(); ++i) {
    const TVEXFieldDef& def = *shown.GetDef(i);
    const TOpenedField& noted = FOpenedFields[static_cast<size_t>(i)];
    same = noted.FieldNo == def.FieldNoReference && noted.Offset == def.MemoryOffset &&
           std::string_view(noted.Name) == std::string_view(def.Name.str());
  }
  if (same) return;
  // On any mismatch the whole list is rebuilt from the shown definitions, in the order they are
  // shown.
  FOpenedFields.clear();
  FOpenedFields.reserve(static_cast<size_t>(shown.Count()));
  for (int32_t i = 0; i < shown.Count(); ++i) {
    const TVEXFieldDef& def = *shown.GetDef(i);
    FOpenedFields.push_back({std::string(def.Name.str()), def.FieldNoReference, def.MemoryOffset});
  }
}

void TVEXAOTableDataset::Close() {
  // Appends end before the close so the append cursor's current buffer is put back while the
  // cursor still exists. The remembered filter expression is forgotten along with it.
  EndRecordAppends();
  FSQLFilter = nullptr;
  FTable->Close();
}

bool TVEXAOTableDataset::Active() const { return FTable->Active(); }
void TVEXAOTableDataset::SetReadOnly(bool Value) { FTable->SetReadOnly(Value); }
TVEXCursor* TVEXAOTableDataset::Handle() { return FTable->Handle(); }

void TVEXAOTableDataset::First() { FTable->First(); }
void TVEXAOTableDataset::Next() { FTable->Next(); }
void TVEXAOTableDataset::Prior() { FTable->Prior(); }
void TVEXAOTableDataset::Last() { FTable->Last(); }
bool TVEXAOTableDataset::Eof() const { return FTable->Eof(); }
bool TVEXAOTableDataset::Bof() const { return FTable->Bof(); }

// A closed table, or one without a handle, counts as zero rows instead of raising an error.
int64_t TVEXAOTableDataset::RecordCount() {
  TVEXCursor* cursor = FTable->Handle();
  return FTable->Active() && cursor != nullptr ? cursor->GetRecordCount() : 0;
}

std::vector<uint8_t> TVEXAOTableDataset::GetBookmark() { return FTable->GetBookmark(); }

bool TVEXAOTableDataset::CurrentRecordID(TVEXPageItemID& ID) { return FTable->CurrentRecordID(ID); }

void TVEXAOTableDataset::GotoBookmark(const std::vector<uint8_t>& Bookmark) {
  FTable->GotoBookmark(Bookmark);
}

void TVEXAOTableDataset::Insert() {
  // Outside append mode the table's own Insert is used. In append mode the private append record
  // is initialised and made the cursor's current buffer, so the field writes that follow go into
  // it.
  if (FAppendCursor == nullptr) {
    FTable->Insert();
    return;
  }
  FAppendCursor->InternalInitRecord(FAppendRecord.As<uint8_t>(), true);
  FAppendCursor->SetCurrentRecordBuffer(FAppendRecord.As<uint8_t>());
}

void TVEXAOTableDataset::Post() {
  // In append mode the filled record goes straight to the cursor's AppendRecord. The dataset's
  // Insert/Post state machine is bypassed entirely.
  if (FAppendCursor == nullptr)
    FTable->Post();
  else
    FAppendCursor->AppendRecord(FAppendRecord.As<uint8_t>());
}

void TVEXAOTableDataset::Cancel() {
  // Cancel does nothing in append mode: the append record is simply initialised again at the next
  // Insert.
  if (FAppendCursor == nullptr) FTable->Cancel();
}

// Append mode needs all of the following: no appends already running, an active table in browse
// state, and a local cursor that accepts appends. A false return changes nothing, so Insert and
// Post keep going through the table.
bool TVEXAOTableDataset::BeginRecordAppends() {
  if (FAppendCursor != nullptr || !FTable->Active() || FTable->State() != db::dsBrowse)
    return false;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  if (cursor == nullptr || !cursor->CanAppendRecords()) return false;
  FAppendRecord = cursor->AllocateRecordBuffer();
  // The cursor's current buffer is saved here so that EndRecordAppends can hand it back.
  FAppendCursorWas = cursor->CurrentRecordBuffer();
  FAppendCursor = cursor;
  return true;
}

// This does nothing when no appends are running, which is why Close, EmptyAndKeepOpen and
// EndExecution can call it unconditionally.
void TVEXAOTableDataset::EndRecordAppends() noexcept {
  if (FAppendCursor == nullptr) return;
  FAppendCursor->SetCurrentRecordBuffer(FAppendCursorWas);
  FAppendCursor = nullptr;
  FAppendRecord.Reset();
}

bool TVEXAOTableDataset::CheckConstraints() {
  TVEXCursor* cursor = FTable->Handle();
  // Constraints are only checked for a row being inserted. The cursor is first pointed at the
  // table's active buffer so the check reads that row's values.
  if (cursor == nullptr || FTable->State() != db::dsInsert) RaiseNilPointer(10316);
  cursor->SetCurrentRecordBuffer(FTable->ActiveBuffer());
  return cursor->CheckConstraints(true);
}

bool TVEXAOTableDataset::AppendRowsFrom(TVEXAODataset& Source,
                                        const std::vector<int32_t>& SourceFieldNos) {
  // The bulk copy needs two table datasets, both active and in browse state, with local cursors
  // whose view records the destination can take. Every check comes before AppendViewRecords, so a
  // false return leaves both tables unwritten.
  auto* source = dynamic_cast<TVEXAOTableDataset*>(&Source);
  if (source == nullptr || !FTable->Active() || !source->FTable->Active() ||
      FTable->State() != db::dsBrowse || source->FTable->State() != db::dsBrowse)
    return false;
  auto* dest = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  auto* from = dynamic_cast<TVEXLocalCursor*>(source->FTable->Handle());
  if (dest == nullptr || from == nullptr || !dest->CanAppendViewRecords(*from, SourceFieldNos))
    return false;
  dest->AppendViewRecords(*from, SourceFieldNos);
  // The dataset's buffers showed the table empty.
  FTable->First();
  return true;
}

void TVEXAOTableDataset::GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) {
  FTable->GetFieldValue(Value, FieldNo, DirectAccess);
}

std::string TVEXAOTableDataset::FieldName(int32_t FieldNo, bool DirectAccess) {
  TVEXCursor* cursor = FTable->Handle();
  if (cursor == nullptr) RaiseNilPointer(10315);
  // DirectAccess selects the cursor's full field definitions; otherwise only the visible ones are
  // used. An out-of-range number raises an error that reports both the number and the count.
  const TVEXFieldDefs& defs = DirectAccess ? cursor->FieldDefs() : cursor->VisibleFieldDefs();
  if (FieldNo < 0 || FieldNo >= defs.Count())
    throw EVEXException(10317, "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                        defs.Count());
  return std::string(defs.GetDef(FieldNo)->Name);
}

void TVEXAOTableDataset::SetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) {
  // In append mode the append record is made current and is also passed explicitly. The value
  // therefore lands in that record, whatever buffer the cursor showed last.
  if (FAppendCursor == nullptr) {
    FTable->SetFieldValue(Value, FieldNo, DirectAccess);
    return;
  }
  // As the dataset sets a field that is no BLOB (design note 6).
  uint8_t* record = FAppendRecord.As<uint8_t>();
  FAppendCursor->SetCurrentRecordBuffer(record);
  FAppendCursor->SetFieldValue(Value, FieldNo, DirectAccess, record);
}

void TVEXAOTableDataset::CopyFieldValue(int32_t SrcFieldNo, bool DirectAccess, int32_t DestFieldNo,
                                        TVEXAODataset& Dest) {
  // Per column of every row stored: the class is final, so its type alone
  // answers what a dynamic_cast would, without the cast's walk.
  if (typeid(Dest) != typeid(TVEXAOTableDataset)) RaiseNilPointer(10503);
  // The typeid test above has already proven the exact type, so this static_cast matches what a
  // dynamic_cast would give.
  auto& dest = static_cast<TVEXAOTableDataset&>(Dest);
  // When the destination is appending, its append record is made current and the value is copied
  // into its cursor. Otherwise the copy goes table to table, into the destination's active row.
  if (dest.FAppendCursor != nullptr) {
    dest.FAppendCursor->SetCurrentRecordBuffer(dest.FAppendRecord.As<uint8_t>());
    FTable->CopyFieldValue(SrcFieldNo, DirectAccess, DestFieldNo, *dest.FAppendCursor);
    return;
  }
  FTable->CopyFieldValue(SrcFieldNo, DirectAccess, DestFieldNo, dest.FTable.get());
}

void TVEXAOTableDataset::ApplyProjection(const rtl::TStringList& FieldNamesList,
                                         const rtl::TStringList& AliasList, bool ReadByNumber) {
  FTable->ApplyProjection(FieldNamesList, AliasList, ReadByNumber);
}

std::string TVEXAOTableDataset::FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                                  const rtl::TStringList& AscDescList,
                                                  const rtl::TStringList& CaseSensitivityList,
                                                  bool& IsCreated) {
  return FTable->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
}

bool TVEXAOTableDataset::IndexExists(const rtl::TStringList& FieldNamesList,
                                     const rtl::TStringList& AscDescList,
                                     const rtl::TStringList& CaseSensitivityList) {
  return FTable->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TVEXAOTableDataset::AddIndex(const std::string& Name, const std::string& Fields,
                                  const std::string& DescFields, const std::string& CaseInsFields) {
  // The index is added with default options; only the field lists and the descending and
  // case-insensitive field lists are passed on.
  FTable->AddIndex(Name, Fields, db::TIndexOptions{}, DescFields, CaseInsFields);
}

std::string TVEXAOTableDataset::IndexName() const {
  // An open table reports the cursor's index name; a closed one reports the table's property.
  if (TVEXCursor* cursor = FTable->Handle()) return cursor->IndexName();
  return FTable->IndexName();
}

void TVEXAOTableDataset::SetIndexName(const std::string& Value) {
  // A new order changes what the current position means, so an open table is moved back to its
  // first row.
  FTable->SetIndexName(Value);
  if (FTable->Active()) FTable->First();
}

void TVEXAOTableDataset::ApplyDistinct(const rtl::TStringList& FieldNamesList,
                                       const rtl::TStringList& AscDescList,
                                       const rtl::TStringList& CaseSensitivityList) {
  // After distinct is applied the table is moved to its first row, so readers start at the
  // beginning of the reduced view.
  FTable->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
  FTable->First();
}

void TVEXAOTableDataset::ApplyDistinctFrom(TVEXAODataset& Source) {
  auto* source = dynamic_cast<TVEXAOTableDataset*>(&Source);
  // Distinct from another dataset needs a table dataset as the source; any other kind raises an
  // error.
  if (source == nullptr) RaiseNilPointer(10319);
  FTable->ApplyDistinct(*source->FTable);
  FTable->First();
}

void TVEXAOTableDataset::SetSQLFilter(TVEXExpression* FilterExpr, TVEXAO* ParentQueryAO,
                                      TVEXCursor* ParentCursor, bool MoveToFirst) {
  // The expression pointer is remembered, and Close and EndExecution clear it. With MoveToFirst
  // false the position is left as the table's SetSQLFilter leaves it.
  FTable->SetSQLFilter(FilterExpr, ParentQueryAO, ParentCursor);
  FSQLFilter = FilterExpr;
  if (MoveToFirst) FTable->First();
}

bool TVEXAOTableDataset::EmptyAndClose() {
  // Only an active temporary table in browse state, with a local cursor, is emptied here. If the
  // cursor refuses to empty, false is returned and the table stays open.
  if (!FTable->Active() || !FTable->Temporary() || FTable->State() != db::dsBrowse) return false;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  if (cursor == nullptr || !cursor->EmptyOpenTemporaryTable()) return false;
  Close();
  return true;
}

// Puts back on the cursor what a new open would give it: this table as its dataset, projection
// setting off, the read-only flag noted at Open, and an empty index position cache.
void TVEXAOTableDataset::ResetShowingCursor(TVEXLocalCursor& Cursor) {
  Cursor.Dataset = FTable.get();
  // The table stayed open to the cursor (design note 5 of
  // VEXSQLCursorCommand.h): the query's open reads the same definitions.
  Cursor.KeepFieldDefsOnce();
  Cursor.SetSettingProjection(false);
  Cursor.SetReadOnly(FOpenedReadOnly);
  Cursor.IndexPositionCache = TVEXIndexPositionCache{};
}

bool TVEXAOTableDataset::EmptyAndKeepOpen() {
  TVEXCursor* const handle = FTable->Handle();
  // The table may be emptied in place only when it is still the cursor from the last Open,
  // temporary, active, in browse state, unfiltered, without calculated fields, and without an
  // index order. Any other case returns false, and the table is closed and opened again instead.
  if (!FTable->Active() || !FTable->Temporary() || FTable->State() != db::dsBrowse ||
      handle == nullptr || handle != FOpenedCursor || FTable->Filtered() ||
      FTable->CalcFieldsSize() != 0 || !FTable->IndexName().empty())
    return false;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(handle);
  // Whatever a dataset that showed the cursor may have set on it and a new
  // open would not have (a filter, a range, an order, calculated fields in
  // its buffers, a key, a BLOB stream) sends the table to be closed.
  if (cursor == nullptr || cursor->IsViewRestricted() || cursor->IsIndexApplied() ||
      !cursor->IndexName().empty() || cursor->KeyBuffer() != nullptr ||
      !cursor->BLOBStreams().empty() || cursor->RecordBufferSize() != FOpenedRecordBufferSize ||
      cursor->Suspended() || cursor->IsDesignMode())
    return false;
  // The fill writes the fields an open shows, by their numbers: a projection
  // that shows other ones (fewer, or under other names) is what only a new
  // open takes away.
  const TVEXFieldDefs& shown = cursor->VisibleFieldDefs();
  // For example, if Open noted three fields and a projection now shows two, the counts differ and
  // the table must be opened again.
  if (shown.Count() != static_cast<int32_t>(FOpenedFields.size())) return false;
  for (int32_t i = 0; i < shown.Count(); ++i) {
    const TVEXFieldDef& def = *shown.GetDef(i);
    const TOpenedField& opened = FOpenedFields[static_cast<size_t>(i)];
    if (def.Name.str() != opened.Name || def.FieldNoReference != opened.FieldNo ||
        def.MemoryOffset != opened.Offset)
      return false;
  }
  // What a dataset that showed it leaves and a new open resets.
  ResetShowingCursor(*cursor);
  // The cursor gets a fresh record bitmap over its table data, as a new open would give it.
  cursor->RecordBitmap = std::make_unique<TVEXRecordBitmap>(cursor->TableData());
  // Appends and the remembered filter are dropped because a freshly opened table has neither.
  EndRecordAppends();
  FSQLFilter = nullptr;
  // If the emptying is refused, the cursor has already been reset but the table is still open, and
  // false sends it to be closed.
  if (!cursor->EmptyOpenTemporaryTable()) return false;
  // The dataset's buffers showed the rows just removed.
  FTable->First();
  return true;
}

// ---- between two executions (design note 8)

void TVEXAOTableDataset::EndExecution() noexcept {
  // Resets everything that belongs to one execution. The walk is marked ended, so NextViewWalk
  // returns false. FProbeIndexID goes back to -1, so StartProbe and EstimateProbe raise an error
  // until PrepareProbe runs again.
  EndRecordAppends();
  FSQLFilter = nullptr;
  FWalkCount = FWalkPos = 0;
  FWalkEnded = true;
  FProbeIndexID = -1;
  FProbeDone = true;
  FProbeStarted = false;
  DropProbeFinds();
  FLookups.Reset();
}

bool TVEXAOTableDataset::Suspend() noexcept {
  // The execution state is cleared before the handle is suspended; the result of the suspension is
  // returned.
  EndExecution();
  return FTable->SuspendHandle();
}

bool TVEXAOTableDataset::ReadyForNextExecution() {
  TVEXCursor* const handle = FTable->Handle();
  // These checks are stricter than those of EmptyAndKeepOpen: a filter expression or record, a
  // range, or distinct also block reuse. The table need not be temporary, though, and the shown
  // fields are not compared.
  if (!FTable->Active() || FTable->State() != db::dsBrowse || handle == nullptr ||
      handle != FOpenedCursor || FTable->Filtered() || FTable->CalcFieldsSize() != 0 ||
      !FTable->IndexName().empty())
    return false;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(handle);
  if (cursor == nullptr || cursor->FilterExpression != nullptr ||
      static_cast<bool>(cursor->FilterRecord) || cursor->IsRangeApplied() ||
      cursor->IsDistinctApplied() || cursor->IsIndexApplied() || !cursor->IndexName().empty() ||
      cursor->KeyBuffer() != nullptr || !cursor->BLOBStreams().empty() ||
      cursor->RecordBufferSize() != FOpenedRecordBufferSize || cursor->Suspended() ||
      cursor->IsDesignMode())
    return false;
  ResetShowingCursor(*cursor);
  EndExecution();
  // The table's own SQL filter is cleared without moving the table, so the next execution starts
  // unfiltered.
  SetSQLFilter(nullptr, nullptr, nullptr, false);
  return true;
}

void TVEXAOTableDataset::DropProbeFinds() noexcept {
  // Clears both key memories, the kept record bytes and their running total, the batched look-up
  // results, and the shown list used for a batch slot.
  FProbeCache.clear();
  FProbeCacheByNumber.Clear();
  FProbeCached = nullptr;
  FProbeRecords.Clear();
  FProbeRecordBytes = 0;
  FLookups.DropBatch();
  FBatchShown.clear();
}

// The operators move a table before they read it (the filter's MoveToFirst,
// or a parent's fill from a First of its own): a move here would be a
// look-up that nothing reads.
bool TVEXAOTableDataset::Resume(bool KeepProjection) {
  return FTable->ResumeHandle(false, KeepProjection);
}

// ---- a walk of the view (design note 7)

bool TVEXAOTableDataset::StartViewWalk(int32_t MostRows) {
  // A walk needs an active table in browse state that may keep shown records, with a local cursor
  // behind it.
  if (!FTable->Active() || FTable->State() != db::dsBrowse || !FTable->MayKeepShownRecords())
    return false;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  if (cursor == nullptr) return false;
  // A MostRows of zero or less means the default batch size.
  FWalkBatch = MostRows > 0 ? MostRows : kViewWalkBatch;
  // The position is saved so that a refused first read can put it back. FirstPosition makes the
  // read start at the first record of the view.
  TVEXMemBlock position = cursor->SavePosition();
  cursor->FirstPosition = true;
  cursor->LastPosition = false;
  FWalkCount = FWalkPos = 0;
  FWalkEnded = false;
  // A refused first read restores the position, ends the walk and returns false. On success the
  // cursor is left after the rows it read.
  if (ReadWalkRows(*cursor) < 0) {
    cursor->RestorePosition(position);
    FWalkEnded = true;
    return false;
  }
  return true;
}

int32_t TVEXAOTableDataset::ReadWalkRows(TVEXLocalCursor& Cursor) {
  int32_t count = 0;
  for (;;) {
    // Design note 15: room for twice the rows read so far, up to a batch.
    const int32_t room = std::min(FWalkBatch, std::max(count * 2, kViewWalkBatch));
    FWalkRows.Grow(static_cast<size_t>(room), Cursor.RecordBufferSize());
    if (FWalkIDs.size() < static_cast<size_t>(room)) FWalkIDs.resize(static_cast<size_t>(room));
    const int32_t read = Cursor.ReadNextViewRecords(FWalkRows.Rows.data() + count,
                                                    FWalkIDs.data() + count, room - count);
    if (read < 0) {
      // Only a walk from the first record is refused so.
      if (count == 0) return -1;
      throw EVEXException(10026, "Cannot retrieve record");
    }
    // Fewer rows than asked for means the view has no more rows.
    const bool ended = read < room - count;
    count += read;
    if (ended || count >= FWalkBatch) break;
    // On from the last record read, as the next batch goes on.
    Cursor.CurrentRecordID = FWalkIDs[static_cast<size_t>(count - 1)];
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
  }
  FWalkCount = count;
  FWalkPos = 0;
  // A batch that comes back exactly full leaves the walk open. The next ReadWalkBatch may then
  // find no rows and return false.
  FWalkEnded = count < FWalkBatch;
  return count;
}

bool TVEXAOTableDataset::ReadWalkBatch() {
  // This is only called when FWalkCount > 0, because NextViewWalk checks first; the last kept ID
  // then always exists.
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  if (cursor == nullptr) RaiseNilPointer(10315);
  // On from the last record read, wherever the table was read meanwhile.
  cursor->CurrentRecordID = FWalkIDs[static_cast<size_t>(FWalkCount - 1)];
  cursor->FirstPosition = false;
  cursor->LastPosition = false;
  const int32_t read = ReadWalkRows(*cursor);
  // Unlike the first read, a refused read partway through a walk raises an error.
  if (read < 0) throw EVEXException(10026, "Cannot retrieve record");
  return read > 0;
}

bool TVEXAOTableDataset::NextViewWalk() {
  if (FWalkPos >= FWalkCount) {
    // The walk ends when the batch is used up and either the view has ended, nothing was ever
    // read, or the next batch is empty.
    if (FWalkEnded || FWalkCount == 0 || !ReadWalkBatch()) {
      FWalkEnded = true;
      return false;
    }
  }
  const size_t at = static_cast<size_t>(FWalkPos++);
  // The result is whatever ShowReadRecord returns, so a false here can come from a failed show
  // even though the walk has not ended.
  return FTable->ShowReadRecord(FWalkIDs[at], FWalkRows.Rows[at]);
}

bool TVEXAOTableDataset::ShowWalkRow(int32_t Index) {
  // Only rows of the batch read last can be shown, by their positions from 0 to FWalkCount - 1.
  if (Index < 0 || Index >= FWalkCount) return false;
  const auto at = static_cast<size_t>(Index);
  return FTable->ShowReadRecord(FWalkIDs[at], FWalkRows.Rows[at]);
}

// ---- index look-ups

namespace {
TVEXTableData* TableDataOf(TVEXTable& Table) {
  // Gives null when the handle is missing or is not a local cursor; the callers treat null as "no
  // index information".
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(Table.Handle());
  return cursor != nullptr ? cursor->TableData() : nullptr;
}
}  // namespace

// Only the first non-temporary primary index with exactly one column is considered. Its field's
// position in the cursor's full field definitions is returned when that field's base type falls in
// the range from signed 8-bit to unsigned 32-bit integer. If the field is not an integer, or no
// field matches, -1 is returned without looking at other indexes.
int32_t TVEXAOTableDataset::IntegerPrimaryKeyField() {
  TVEXTableData* data = TableDataOf(*FTable);
  TVEXCursor* cursor = FTable->Handle();
  if (data == nullptr || cursor == nullptr) return -1;
  // The database lock is held while the index definitions are read.
  TVEXLockGuard lock(data->DatabaseLock());
  TVEXBaseIndexManager* indexes = data->IndexManager();
  if (indexes == nullptr) return -1;
  const TVEXIndexDefs& defs = indexes->IndexDefs();
  for (int32_t d = 0; d < defs.Count(); ++d) {
    const TVEXIndexDef& def = *defs.GetIndexDef(d);
    if (!def.Primary || def.Temporary || def.ColumnCount() != 1) continue;
    const TVEXFieldDefs& fields = cursor->FieldDefs();
    for (int32_t f = 0; f < fields.Count(); ++f) {
      const TVEXFieldDef& field = *fields.GetDef(f);
      if (!rtl::SameText(field.Name.str(), def.GetIndexColumn(0)->FieldName)) continue;
      const TVEXBaseFieldType type = field.BaseFieldType;
      return type >= bftSignedInt8 && type <= bftUnsignedInt32 ? f : -1;
    }
    return -1;
  }
  return -1;
}

// Returns the column names of the first non-temporary primary index, in index order, or an empty
// list when there is none.
std::vector<std::string> TVEXAOTableDataset::PrimaryKeyFields() {
  TVEXTableData* data = TableDataOf(*FTable);
  if (data == nullptr) return {};
  TVEXLockGuard lock(data->DatabaseLock());
  TVEXBaseIndexManager* indexes = data->IndexManager();
  if (indexes == nullptr) return {};
  const TVEXIndexDefs& defs = indexes->IndexDefs();
  for (int32_t d = 0; d < defs.Count(); ++d) {
    const TVEXIndexDef& def = *defs.GetIndexDef(d);
    if (!def.Primary || def.Temporary) continue;
    std::vector<std::string> names;
    for (int32_t c = 0; c < def.ColumnCount(); ++c)
      names.emplace_back(def.GetIndexColumn(c)->FieldName);
    return names;
  }
  return {};
}

// For each non-temporary index, counts the leading columns that can be matched, by
// case-insensitive name, to separate entries of Fields. Counting stops at the first
// case-insensitive or unmatched column. The index with the most leading matches wins, and an
// earlier index wins a tie.
int32_t TVEXAOTableDataset::FindProbeIndex(const std::vector<std::string>& Fields,
                                           std::vector<int32_t>& Columns) {
  Columns.clear();
  TVEXTableData* data = TableDataOf(*FTable);
  if (data == nullptr) return -1;
  TVEXLockGuard lock(data->DatabaseLock());
  TVEXBaseIndexManager* indexes = data->IndexManager();
  if (indexes == nullptr) return -1;
  int32_t best = -1;
  const TVEXIndexDefs& defs = indexes->IndexDefs();
  for (int32_t d = 0; d < defs.Count(); ++d) {
    const TVEXIndexDef& def = *defs.GetIndexDef(d);
    if (def.Temporary) continue;
    std::vector<int32_t> taken;
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      const TVEXIndexColumn& column = *def.GetIndexColumn(c);
      if (column.CaseInsensitive) break;
      int32_t at = -1;
      for (size_t f = 0; f < Fields.size() && at < 0; ++f)
        if (!Fields[f].empty() && rtl::SameText(Fields[f], column.FieldName) &&
            std::find(taken.begin(), taken.end(), static_cast<int32_t>(f)) == taken.end())
          at = static_cast<int32_t>(f);
      if (at < 0) break;
      taken.push_back(at);
    }
    // For example, Fields {"b","a"} against an index on (a,b,c) gives taken {1,0}, so Columns
    // holds positions in Fields in index-column order. An index must match at least one column to
    // win, otherwise -1 is returned.
    if (taken.size() > Columns.size()) {
      Columns = std::move(taken);
      best = def.ObjectID;
    }
  }
  return best;
}

bool TVEXAOTableDataset::PrepareProbe(int32_t IndexID, int32_t KeyFieldCount) {
  // The probe is marked unprepared before anything else, so a failed preparation leaves StartProbe
  // raising an error instead of using an older index.
  FProbeIndexID = -1;
  FProbeDone = true;
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FTable->Handle());
  if (cursor == nullptr || !FLookups.Prepare(*cursor, IndexID, KeyFieldCount)) {
    FLookups.Reset();
    return false;
  }
  size_t keySize = 0;
  for (const auto& at : FLookups.KeyBytesAt()) keySize += static_cast<size_t>(at.second);
  // Keys up to the width of FProbeKeyNumber are remembered as one number. For example, a 4-byte
  // and a 2-byte column make 6 bytes, which fit; longer keys are remembered by their bytes.
  FProbeKeyIsNumber = keySize <= sizeof(FProbeKeyNumber);
  FProbeIndexID = IndexID;
  // Memories from an earlier preparation are dropped, and remembering starts switched on with
  // zeroed counters.
  DropProbeFinds();
  FProbeRemember = true;
  FProbeKeepRecords = FTable->MayKeepShownRecords();
  // Design note 13: the record manager's memory record is the cursor's
  // record up to its bookmark.
  FProbeShowReads = FProbeKeepRecords && FLookups.RecordsAsShown();
  FProbeStarts = FProbeKeyHits = FProbeShows = FProbeRecordHits = 0;
  return true;
}

bool TVEXAOTableDataset::ShowFound(TVEXPageItemID RecordID, const uint8_t* Read) {
  // Design note 13.
  const auto show = [&] {
    return Read != nullptr ? FTable->ShowReadRecord(RecordID, Read)
                           : FTable->ShowViewRecord(RecordID);
  };
  // A record the batch read is shown from those bytes: kept bytes of it
  // would stand for that very read (note 5), so they are neither looked for
  // nor kept (note 14).
  if (!FProbeKeepRecords || Read != nullptr) return show();
  // Kept record bytes are capped near 8 MiB (8 << 20 = 8388608). The check comes before adding, so
  // one record may pass the cap.
  constexpr size_t kMostRecordBytes = size_t{8} << 20;
  // The record key puts the page number above the 16-bit page item number. For example, page 3,
  // item 5 gives (3 << 16) | 5 = 196613.
  const uint64_t id = (static_cast<uint64_t>(static_cast<uint32_t>(RecordID.PageNo)) << 16) |
                      static_cast<uint64_t>(RecordID.PageItemNo);
  ++FProbeShows;
  if (const std::vector<uint8_t>* kept = FProbeRecords.Find(id)) {
    ++FProbeRecordHits;
    FTable->ShowKeptRecord(RecordID, *kept);
    return true;
  }
  // Design note 10: kept bytes that are seldom shown again cost more than
  // they save.
  if (RarelyHit(FProbeShows, FProbeRecordHits)) {
    FProbeKeepRecords = false;
    FProbeRecords.Clear();
    FProbeRecordBytes = 0;
    return show();
  }
  // A record is kept only after it has been shown, and KeepShownRecord copies it from the shown
  // row.
  if (!show()) return false;
  if (FProbeRecordBytes < kMostRecordBytes) {
    std::vector<uint8_t>& bytes = FProbeRecords[id];
    FTable->KeepShownRecord(bytes);
    FProbeRecordBytes += bytes.size();
  }
  return true;
}

bool TVEXAOTableDataset::RarelyHit(uint64_t Tries, uint64_t Hits) {
  // After enough tries to judge, fewer than one hit in eight.
  constexpr uint64_t kJudgeAfter = 1024;
  // For example, 1024 tries with 127 hits gives 1016 < 1024, so this is true; 128 hits gives 1024,
  // which is not less, so it is false. Fewer than 1024 tries are never judged.
  return Tries >= kJudgeAfter && Hits * 8 < Tries;
}

namespace {
// The little-endian number of Size bytes (at most eight) at Bytes: a load of
// its own for the usual sizes, where a copy of a size known only now into a
// wider number would be a call and a store the load waits for.
uint64_t BytesAsNumber(const char* Bytes, int32_t Size) {
  const auto load = [Bytes](auto Value) {
    std::memcpy(&Value, Bytes, sizeof Value);
    return static_cast<uint64_t>(Value);
  };
  switch (Size) {
    case 1:
      return load(uint8_t{});
    case 2:
      return load(uint16_t{});
    case 4:
      return load(uint32_t{});
    case 8:
      return load(uint64_t{});
    // For other sizes, such as 3, the bytes are copied into a zeroed number. Size must be between
    // 0 and 8.
    default: {
      uint64_t value = 0;
      std::memcpy(&value, Bytes, static_cast<size_t>(Size));
      return value;
    }
  }
}
}  // namespace

bool TVEXAOTableDataset::StartProbe(TVEXVariant* Key) {
  TVEXCursor* cursor = FTable->Handle();
  // A probe needs PrepareProbe to have succeeded on the cursor that the table still has.
  if (cursor == nullptr || FProbeIndexID == -1 || cursor != FLookups.Cursor())
    RaiseNilPointer(10315);
  FProbeDone = true;
  FProbeCached = nullptr;
  // Design note 17: a key the memory knows, told by its values' bytes.
  uint64_t number = 0;
  // The quick path builds the key number straight from the values, without writing the key record.
  // It needs remembering switched on, a numeric key that is not text, matching values, and a
  // fastpath token. Only a memory hit returns here; a miss falls through and writes the key.
  if (FProbeRemember && FProbeKeyIsNumber && !FLookups.TextKey() &&
      KeyNumberOfValues(Key, number) && fastpath::ProbeKeyFromValues.Take())
    if (const std::vector<TVEXPageItemID>* cached = FProbeCacheByNumber.Find(number)) {
      FProbeKeyNumber = number;
      FProbeCached = cached;
      FProbeCachedPos = 0;
      FProbeFound.clear();
      FProbeStarted = false;
      FProbeDone = false;
      ++FProbeStarts;
      ++FProbeKeyHits;
      return true;
    }
  if (FLookups.WriteKey(Key) == TVEXKeyFit::TooLong) return false;  // longer than the column
  FProbeCachedPos = 0;
  FProbeFound.clear();
  FProbeStarted = false;
  FProbeDone = false;
  // While remembering is off, the key is written but not looked up in any memory, and no counters
  // change.
  if (!FProbeRemember) return true;
  const auto* key = reinterpret_cast<const char*>(FLookups.KeyRecord());
  if (FProbeKeyIsNumber) {
    // Every key of the look-up has the same size: equal numbers, equal bytes
    // (each column's bytes where they would lie in the key's bytes).
    FProbeKeyNumber = 0;
    int32_t at = 0;
    for (const auto& [offset, size] : FLookups.KeyBytesAt()) {
      // Each column's bytes move up by the bytes before them. For columns of 4 and 2 bytes, the
      // second column is shifted left by 32 bits.
      FProbeKeyNumber |= BytesAsNumber(key + offset, size) << (8 * at);
      at += size;
    }
    FProbeCached = FProbeCacheByNumber.Find(FProbeKeyNumber);
  } else {
    FProbeKeyBytes.clear();
    for (const auto& [offset, size] : FLookups.KeyBytesAt())
      FProbeKeyBytes.append(key + offset, static_cast<size_t>(size));
    const auto cached = FProbeCache.find(FProbeKeyBytes);
    FProbeCached = cached != FProbeCache.end() ? &cached->second : nullptr;
  }
  ++FProbeStarts;
  // Starts and hits are counted together, so RarelyHit can stop remembering for the rest of this
  // preparation.
  if (FProbeCached != nullptr) {
    ++FProbeKeyHits;
  } else if (RarelyHit(FProbeStarts, FProbeKeyHits)) {
    // Design note 10: keys seldom met again are not worth remembering.
    FProbeRemember = false;
    FProbeCache.clear();
    FProbeCacheByNumber.Clear();
  }
  return true;
}

// Every value must be non-null, have data, and carry the column's key type and exact byte size.
// The packing is the same as in StartProbe, so both paths reach the same memory entry. A false
// return makes StartProbe write the key instead.
bool TVEXAOTableDataset::KeyNumberOfValues(const TVEXVariant* Key, uint64_t& Number) const {
  Number = 0;
  int32_t at = 0;
  for (size_t c = 0; c < FLookups.KeyBytesAt().size(); ++c) {
    const TVEXVariant& value = Key[c];
    const int32_t size = FLookups.KeyBytesAt()[c].second;
    if (value.IsNull() || value.pData() == nullptr || value.DataType() != FLookups.KeyTypes()[c] ||
        value.DataSize() != size)
      return false;
    Number |= BytesAsNumber(static_cast<const char*>(value.pData()), size) << (8 * at);
    at += size;
  }
  return true;
}

// ---- batched look-ups (design note 12)

bool TVEXAOTableDataset::ProbeBatch(TVEXVariant* Keys, const std::vector<uint8_t>& HasKey,
                                    int32_t Count) {
  // The previous batch is dropped first, so a refused batch leaves no old slot results behind.
  FLookups.DropBatch();
  TVEXCursor* cursor = FTable->Handle();
  // Batches are only used for unique indexes, with at least one key and a fastpath token.
  if (cursor == nullptr || FProbeIndexID == -1 || cursor != FLookups.Cursor() ||
      !FLookups.Unique() || Count <= 0 || !fastpath::BatchedProbes.Take())
    return false;
  // Design notes 13 and 14: rows shown from records read here, where the
  // row's own read would show them as they are.
  const bool mayRead = FProbeShowReads && !cursor->IsViewRestricted() && !FTable->Filtered();
  // Reading rows during the descent also needs a text key; page-order reads do not.
  const bool descentReads = mayRead && FLookups.TextKey() && fastpath::RowsFromProbeReads.Take();
  const bool pageOrderReads = mayRead && fastpath::ProbeRowsInPageOrder.Take();
  FLookups.FindBatch(Keys, HasKey, Count, descentReads, pageOrderReads);
  return true;
}

int32_t TVEXAOTableDataset::RowBufferBytes() {
  const TVEXCursor* cursor = FTable->Active() ? FTable->Handle() : nullptr;
  // Counts the record buffer plus the key buffer of the open cursor, or 0 when the table is
  // closed.
  return cursor != nullptr ? cursor->RecordBufferSize() + cursor->KeyBufferSize() : 0;
}

int64_t TVEXAOTableDataset::StoredRecordCount() {
  TVEXTableData* data = FTable->Active() ? TableDataOf(*FTable) : nullptr;
  if (data == nullptr) return 0;
  // The count comes from the record manager under the database lock: stored records, not rows of
  // the filtered view.
  TVEXLockGuard lock(data->DatabaseLock());
  const TVEXBaseRecordManager* records = data->RecordManager();
  return records != nullptr ? records->RecordCount() : 0;
}

int64_t TVEXAOTableDataset::EstimateProbe(TVEXVariant* Key) {
  TVEXCursor* cursor = FTable->Handle();
  if (cursor == nullptr || FProbeIndexID == -1 || cursor != FLookups.Cursor())
    RaiseNilPointer(10315);
  // A key too long for its column gives -1 instead of an estimate. Like StartProbe, this writes
  // the look-up's key record.
  if (FLookups.WriteKey(Key) == TVEXKeyFit::TooLong) return -1;
  return FLookups.EstimateKeyRecords();
}

bool TVEXAOTableDataset::StartBatchedProbe(int32_t Slot) {
  // A slot the batch did not keep gives false, and the caller must probe that key alone.
  if (!FLookups.Kept(Slot)) return false;
  FProbeDone = true;
  FProbeStarted = false;
  FBatchShown.clear();
  const TVEXPageItemID found = FLookups.Found(Slot);
  // A found ID with PageNo -1 means the key matched nothing, so the list stays empty and NextProbe
  // returns false.
  if (found.PageNo != -1) FBatchShown.push_back(found);
  FBatchShownRecord = FLookups.Read(Slot);
  // The slot's one record is served through the cached-list path of NextProbe, using the bytes the
  // batch read. FProbeDone set above keeps the index walk from running.
  FProbeCached = &FBatchShown;
  FProbeCachedPos = 0;
  return true;
}

bool TVEXAOTableDataset::NextProbe() {
  // A cached list is shown entry by entry. Records that fail to show are skipped, and the list's
  // end returns false.
  if (FProbeCached != nullptr) {
    const uint8_t* read = FProbeCached == &FBatchShown ? FBatchShownRecord : nullptr;
    while (FProbeCachedPos < FProbeCached->size())
      if (ShowFound((*FProbeCached)[FProbeCachedPos++], read)) return true;
    return false;
  }
  if (!FLookups.Ready() || FTable->Handle() == nullptr) RaiseNilPointer(10315);
  // Memory is capped at 65536 keys and 64 records per key. FProbeFound may reach 65 entries, which
  // marks a key as too large to remember.
  constexpr size_t kMostKeys = 65536;
  constexpr size_t kMostRecordsPerKey = 64;
  while (!FProbeDone) {
    TVEXPageItemID found{-1, 0};
    // The first call starts the index search and later calls step on from it.
    const bool any = FLookups.FindNext(!FProbeStarted, found);
    FProbeStarted = true;
    // Design note 10: the one record of a unique key ends its look-up; no
    // second step through the index looks for another.
    FProbeDone = !any || FLookups.Unique();
    const bool shown = any && ShowFound(found);
    // One past the bound is enough to keep the key out of the memory.
    if (shown && FProbeRemember && FProbeFound.size() <= kMostRecordsPerKey)
      FProbeFound.push_back(found);
    if (FProbeDone && FProbeRemember) {
      const size_t keys = FProbeKeyIsNumber ? FProbeCacheByNumber.Size() : FProbeCache.size();
      if (keys < kMostKeys && FProbeFound.size() <= kMostRecordsPerKey) {
        // An existing numeric entry is not replaced.
        if (FProbeKeyIsNumber && FProbeCacheByNumber.Find(FProbeKeyNumber) == nullptr)
          FProbeCacheByNumber[FProbeKeyNumber] = FProbeFound;
        else if (!FProbeKeyIsNumber)
          FProbeCache.emplace(FProbeKeyBytes, FProbeFound);
      }
    }
    // A record that fails to show does not end the look-up; the loop searches for the next one
    // until the key is done.
    if (shown) return true;
  }
  return false;
}

}  // namespace vex
