// The table component's structure work (see VEXTable.h for the design notes).
#include "components/VEXTable.h"

#include <algorithm>

#include "components/VEXDatabase.h"
#include "components/VEXDefConversions.h"
#include "db/FieldDefs.h"
#include "db/Params.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXConverts.h"
#include "storage/VEXBaseSession.h"
#include "storage/VEXLockTypes.h"
#include "storage/VEXSeams.h"
#include "storage/VEXTableData.h"

namespace vex {

namespace {

// Size given to every GUID field by PrepareAdvFieldDefs and CreateTableFromDefs.
constexpr int32_t kGuidSize = 38;
// The MaxIndexedSize that NormalizeIndexColumnSizes gives to index columns whose own size it does
// not keep.
constexpr int32_t kDefaultIndexedSize = 20;

bool IsDefaultExpression(const TVEXVariant& Value) {
  TVEXExpressionParser* parser = ExpressionParser();
  // False when no expression parser is registered, so then every non-empty default is cast.
  return parser != nullptr && parser->IsDefaultValueExpression(Value);
}

// A bound: null stays a typed null, empty text becomes null, the rest is cast.
void PrepareBound(TVEXVariant& Value, TVEXBaseFieldType BaseType) {
  // Example: a MinValue of "" becomes a null of BaseType instead of a failed cast.
  if (!Value.IsNull() && Value.AsAnsiString().empty()) {
    Value.Clear(BaseType);
    return;
  }
  Value.Cast(BaseType);
}

// Options opened exclusively and writable, as making, deleting, emptying or
// renaming a table as a whole needs.
TVEXTableCursorOptions WholeTable(TVEXTableCursorOptions Options) {
  // Options is taken by value, so the caller's options stay as they were.
  Options.Exclusive = true;
  Options.ReadOnly = false;
  return Options;
}

}  // namespace

std::unique_ptr<TVEXLocalCursor> NewTableCursor(TVEXBaseSession& Session,
                                                const TVEXTableCursorOptions& Options) {
  // Only configures a new cursor; nothing is opened here. The cursor keeps a pointer to Session,
  // so Session must outlive it.
  auto cursor = std::make_unique<TVEXLocalCursor>();
  cursor->SetSession(&Session);
  cursor->SetTableName(Options.TableName);
  cursor->SetExclusive(Options.Exclusive);
  cursor->SetReadOnly(Options.ReadOnly);
  cursor->SetInMemory(Options.InMemory);
  cursor->SetTemporary(Options.Temporary);
  cursor->SetDisableTempFiles(Options.DisableTempFiles);
  cursor->SetIsDesignMode(Options.DesignMode);
  cursor->SetIsRepairing(Options.IsRepairing);
  return cursor;
}

void CheckNotInTransaction(const TVEXBaseSession& Session, int32_t ErrorCode,
                           std::string_view Operation) {
  // Each caller passes its own error code, e.g. 20182 for CreateTable and 20183 for DeleteTable.
  if (Session.InTransaction())
    throw EVEXException(ErrorCode, "Cannot perform '%s' operation on a database in transaction",
                        std::string(Operation));
}

void PrepareAdvFieldDefs(TVEXAdvFieldDefs& AdvFieldDefs) {
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    TVEXAdvFieldDef& def = *AdvFieldDefs.GetDef(i);
    const TVEXBaseFieldType baseType = AdvancedToBaseFieldType(def.DataType);
    // A default given as empty text becomes a null of the field's base type rather than an empty
    // value.
    if (!def.DefaultValue.IsNull() && def.DefaultValue.AsAnsiString().empty()) {
      def.DefaultValue.Clear(baseType);
    } else if (!IsDefaultExpression(def.DefaultValue) && !IsBLOBBaseFieldType(baseType)) {
      // A BLOB default stays text: values have no BLOB form to cast it to, and
      // a new record writes it into the field through a BLOB stream.
      def.DefaultValue.Cast(baseType);
    }
    PrepareBound(def.MinValue, baseType);
    PrepareBound(def.MaxValue, baseType);
    // The size is kept only for string and bytes types; every other type has it set to 0.
    if (!IsStringBaseFieldType(baseType) && baseType != bftBytes && baseType != bftVarBytes)
      def.Size = 0;
    // Comes after the zeroing, so a GUID field always ends with kGuidSize.
    if (def.DataType == aftGuid) def.Size = kGuidSize;
  }
}

void CheckAdvFieldDefs(const TVEXAdvFieldDefs& AdvFieldDefs, std::string_view TableName) {
  const std::string table(TableName);
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVEXAdvFieldDef& def = *AdvFieldDefs.GetDef(i);
    // FieldNo in the message is the zero-based position i.
    if (def.Name.empty())
      throw EVEXException(30499, "Missing field name. FieldNo=%d, table '%s'", i, table);
    // String and bytes fields need a positive size. Example: a string field of size 0 is refused
    // with 30453.
    if ((IsStringAdvancedFieldType(def.DataType) || IsBytesAdvancedFieldType(def.DataType)) &&
        def.Size <= 0)
      throw EVEXException(30453, "Cannot create table '%s' with field: %s %s(%d)", table, def.Name,
                          BaseFieldTypeToSQLName(AdvancedToBaseFieldType(def.DataType)), def.Size);
    // Checked only for BLOB fields that use a compression algorithm. Both mode 0 and mode 10 are
    // refused.
    if (IsBLOBAdvancedFieldType(def.DataType) && def.BLOBCompressionAlgorithm != caNone &&
        (def.BLOBCompressionMode == 0 || def.BLOBCompressionMode > 9))
      throw EVEXException(20257,
                          "Invalid BlobCompressionMode (must be in 1..9 range) for blob field "
                          "'%s'. Cannot create table '%s'",
                          def.Name, table);
  }
}

void NormalizeIndexColumnSizes(TVEXAdvIndexDefs& AdvIndexDefs, const TVEXAdvFieldDefs& AdvFieldDefs,
                               const db::TFieldDefs& FieldDefs) {
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    TVEXAdvIndexDef& advIndex = *AdvIndexDefs.GetDef(i);
    TVEXIndexDef engineIndex;
    // The advanced definition is converted to an engine definition only so its columns can be read
    // and adjusted.
    AdvIndexDefToEngineIndexDef(advIndex, engineIndex, FieldDefs);
    bool changed = false;
    for (int32_t c = 0; c < engineIndex.ColumnCount(); ++c) {
      TVEXIndexColumn& column = *engineIndex.GetIndexColumn(c);
      const TVEXAdvFieldDef* field = AdvFieldDefs.Find(column.FieldName);
      // A size is kept only when it is positive and its field is a sized type, or is not in
      // AdvFieldDefs. Example: a string column with 30 keeps 30, while a column on an integer
      // field with 10 gets kDefaultIndexedSize.
      const bool keep = column.MaxIndexedSize > 0 &&
                        (field == nullptr || IsSizedAdvancedFieldType(field->DataType));
      if (!keep && column.MaxIndexedSize != kDefaultIndexedSize) {
        column.MaxIndexedSize = kDefaultIndexedSize;
        changed = true;
      }
    }
    // Written back only when a column changed, so untouched definitions are not rebuilt.
    if (changed) EngineIndexDefToAdvIndexDef(engineIndex, advIndex);
  }
}

void CreateTableFromDefs(TVEXBaseSession& Session, const TVEXTableCursorOptions& Options,
                         TVEXAdvFieldDefs& AdvFieldDefs, TVEXAdvIndexDefs& AdvIndexDefs,
                         db::TFieldDefs& FieldDefs, db::TIndexDefs& IndexDefs) {
  // Made with exclusive, writable options before the definitions are converted.
  std::unique_ptr<TVEXLocalCursor> cursor = NewTableCursor(Session, WholeTable(Options));

  // Whichever side has definitions is the source, and the other side is rebuilt from it. GUID
  // sizes are fixed before the conversion, so the check sees them.
  if (AdvFieldDefs.Count() == 0) {
    for (int32_t i = 0; i < FieldDefs.Count(); ++i)
      if (FieldDefs[i]->DataType() == db::ftGuid) FieldDefs[i]->SetSize(kGuidSize);
    FieldDefsToAdvFieldDefs(FieldDefs, AdvFieldDefs);
    CheckAdvFieldDefs(AdvFieldDefs, Options.TableName);
  } else {
    PrepareAdvFieldDefs(AdvFieldDefs);
    CheckAdvFieldDefs(AdvFieldDefs, Options.TableName);
    AdvFieldDefsToFieldDefs(AdvFieldDefs, FieldDefs);
  }

  // The same rule applies to indexes: plain index definitions are used only when there are no
  // advanced ones.
  if (AdvIndexDefs.Count() == 0) {
    IndexDefsToAdvIndexDefs(IndexDefs, AdvIndexDefs);
  } else {
    AdvIndexDefsToIndexDefs(AdvIndexDefs, IndexDefs);
  }
  // Runs after both field and index sides are settled, because it needs the final advanced field
  // types.
  NormalizeIndexColumnSizes(AdvIndexDefs, AdvFieldDefs, FieldDefs);

  TVEXIndexDefs engineIndexDefs;
  AdvIndexDefsToEngineIndexDefs(AdvIndexDefs, engineIndexDefs, FieldDefs);
  TVEXFieldDefs engineFieldDefs;
  TVEXConstraintDefs engineConstraintDefs;
  AdvFieldDefsToEngineDefs(AdvFieldDefs, engineFieldDefs, engineIndexDefs, engineConstraintDefs,
                           Options.Temporary);

  // Checked only after all conversions, so errors in the definitions are raised before a
  // transaction error.
  CheckNotInTransaction(Session, 20182, "CreateTable");
  cursor->CreateTable(engineFieldDefs, engineIndexDefs, engineConstraintDefs);
}

// ---- the table component -------------------------------------------------------

namespace {

constexpr char kTempDatabaseName[] = "TEMP";

// Trims only spaces. Example: "  T1 " becomes "T1", and an all-space name becomes empty.
std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

}  // namespace

// A database flag held for one operation, released on every way out.
class TVEXTable::TDBFlagScope {
 public:
  TDBFlagScope(TVEXTable& Table, int32_t Flag) : FTable(Table), FFlag(Flag) {
    // The flag is set on construction. The destructor clears it, reporting rather than throwing
    // any fault.
    FTable.SetDBFlag(Flag, true);
  }
  ~TDBFlagScope() {
    try {
      FTable.SetDBFlag(FFlag, false);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  }
  TDBFlagScope(const TDBFlagScope&) = delete;
  TDBFlagScope& operator=(const TDBFlagScope&) = delete;

 private:
  TVEXTable& FTable;
  int32_t FFlag;
};

TVEXTable::TVEXTable(rtl::TComponent* AOwner)
    : TVEXDataSet(AOwner), FMasterLink(std::make_unique<db::TMasterDataLink>(this)) {
  // The callbacks capture this. The destructor resets the link before the dataset part goes, so
  // they cannot reach a half-destroyed table.
  FMasterLink->OnMasterChange = [this](db::TMasterDataLink&) { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this](db::TMasterDataLink&) { MasterDisabled(); };
}

TVEXTable::~TVEXTable() {
  // Closed while the overrides still exist; the link goes before the dataset.
  Destroying();
  try {
    Close();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  FMasterLink.reset();
}

void TVEXTable::SetTableName(const std::string& Value) {
  // While loading, the name is only stored, with no inactivity check and no event.
  if (ComponentState().Contains(rtl::csLoading)) {
    FTableName = Value;
    return;
  }
  if (Value == FTableName) return;
  CheckInactive();
  FTableName = Value;
  // The property-change event marks the index definitions stale (see DataEvent).
  DataEvent(db::dePropertyChange, 0);
}

void TVEXTable::SetTemporary(bool Value) {
  CheckInactive();
  FTemporary = Value;
  // Switching on forces the database name to kTempDatabaseName. Switching off leaves the database
  // name as it is.
  if (Value) FDatabaseName = kTempDatabaseName;
  PlaceChanged();
}

// FIndexName holds either an index name or a field list, and FFieldsIndex says which, so only one
// of the two getters returns it.
std::string TVEXTable::IndexName() const { return FFieldsIndex ? std::string() : FIndexName; }
std::string TVEXTable::IndexFieldNames() const { return FFieldsIndex ? FIndexName : std::string(); }
void TVEXTable::SetIndexName(const std::string& Value) { SetIndex(Value, false); }
// An empty list stores an index name of "", which clears both.
void TVEXTable::SetIndexFieldNames(const std::string& Value) { SetIndex(Value, !Value.empty()); }

bool TVEXTable::Exists() {
  // With no database name there is nothing to look in.
  if (FDatabaseName.empty()) return false;
  try {
    if (FDatabase != nullptr) return FDatabase->TableExists(FTableName);
    // Without an attached database, one is opened for the check and given back on every way out.
    TVEXDatabase& database = OpenDatabase();
    ScopeExit giveBack([&] { CloseDatabase(&database); });
    return database.TableExists(FTableName);
  } catch (const std::exception&) {
    return false;
  }
}

void TVEXTable::DataEvent(db::TDataEvent Event, intptr_t Info) {
  // Marks the index definitions stale so the next Update rereads them.
  if (Event == db::dePropertyChange) IndexDefs().SetUpdated(false);
  TVEXDataSet::DataEvent(Event, Info);
}

void TVEXTable::DefChanged(void*) { FStoreDefs = true; }

void TVEXTable::CheckTableName() const {
  if (Trimmed(FTableName).empty()) db::DatabaseError("Missing TableName property", this);
}

TVEXBaseSession& TVEXTable::EngineSession() {
  // Raises 20151 when there is no database or the database has no engine session.
  if (FDatabase == nullptr || FDatabase->Handle() == nullptr)
    throw EVEXException(20151, "Pointer is nil");
  return *FDatabase->Handle();
}

TVEXTableCursorOptions TVEXTable::CursorOptions() const {
  TVEXTableCursorOptions options;
  options.TableName = FTableName;
  options.Exclusive = FExclusive;
  // Read-only when the component or its database is read-only.
  options.ReadOnly = FReadOnly || (FDatabase != nullptr && FDatabase->ReadOnly());
  options.InMemory = FInMemory;
  options.Temporary = FTemporary;
  // In-memory tables never use temporary files. A temporary database follows the table's own flag,
  // and otherwise the database's flag decides (false when there is no database).
  if (FInMemory)
    options.DisableTempFiles = true;
  else if (FDatabase != nullptr && FDatabase->Temporary())
    options.DisableTempFiles = FDisableTempFiles;
  else
    options.DisableTempFiles = FDatabase != nullptr && FDatabase->DisableTempFiles();
  // IgnoreDesignMode forces run-time behaviour even at design time.
  options.DesignMode = IgnoreDesignMode() ? false : DesignMode();
  options.IsRepairing = FIsRepairing;
  return options;
}

void TVEXTable::AddFieldDefsOfFields() {
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    db::TField* field = Fields()[i];
    // Calculated and lookup fields are skipped, and existing definitions are left as they are.
    if (field->FieldKind() != db::fkData) continue;
    if (FieldDefExists(FieldDefs(), field->FieldName())) continue;
    db::TFieldDef* def = FieldDefs().AddFieldDef();
    def->SetName(field->FieldName());
    def->SetDataType(field->DataType());
    def->SetSize(field->Size());
    def->SetRequired(field->Required());
  }
}

bool TVEXTable::SuspendHandle() noexcept {
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FHandle);
  // Suspends only a plain browsing local cursor: any filter, range, master link, index, special
  // mode or projection refuses.
  if (cursor == nullptr || FExternalHandle != nullptr || !Active() || State() != db::dsBrowse ||
      Filtered() || CalcFieldsSize() != 0 || MasterSource() != nullptr || !FIndexName.empty() ||
      FExclusive || FInMemory || FTemporary || cursor->Exclusive() || cursor->InMemory() ||
      cursor->Temporary() || cursor->IsDesignMode() || cursor->IsRepairing() ||
      cursor->IsRangeApplied() || cursor->IsDistinctApplied() || !cursor->IndexName().empty() ||
      cursor->SettingProjection())
    return false;
  // The component shows every field of the table, in the table's order.
  const TVEXFieldDefs& tableDefs = cursor->FieldDefs();
  if (FieldDefs().Count() != tableDefs.Count()) return false;
  for (int32_t i = 0; i < tableDefs.Count(); ++i)
    if (FieldDefs()[i]->Name() != tableDefs.GetDef(i)->Name.str()) return false;
  // The result of suspending the engine table is what is reported.
  return cursor->SuspendTable();
}

bool TVEXTable::ResumeHandle(bool MoveToFirst, bool KeepProjection) {
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(FHandle);
  // Resumes only on the same engine session the cursor was suspended on.
  if (cursor == nullptr || !Active() || !cursor->Suspended() || FDatabase == nullptr ||
      FDatabase->Handle() == nullptr || cursor->Session() != FDatabase->Handle())
    return false;
  const TVEXTableCursorOptions options = CursorOptions();
  // Any option changed since the suspend refuses the resume, so the caller opens afresh instead.
  if (options.TableName != cursor->TableName() || options.Exclusive != cursor->Exclusive() ||
      options.ReadOnly != cursor->ReadOnly() || options.InMemory != cursor->InMemory() ||
      options.Temporary != cursor->Temporary() ||
      options.DisableTempFiles != cursor->DisableTempFiles() ||
      options.DesignMode != cursor->IsDesignMode() || options.IsRepairing != cursor->IsRepairing())
    return false;
  if (!cursor->ResumeTable(KeepProjection)) return false;
  // Moves to the first record only after a successful resume.
  if (MoveToFirst) First();
  return true;
}

std::unique_ptr<TVEXLocalCursor> TVEXTable::OpenLocalCursor() {
  std::unique_ptr<TVEXLocalCursor> cursor = NewTableCursor(EngineSession(), CursorOptions());
  // Persistent fields get their definitions before the temporary and in-memory branch reads
  // FieldDefs.
  AddFieldDefsOfFields();
  // For temporary or in-memory tables the component's definitions describe the table. Empty
  // FieldDefs are filled from the advanced definitions; otherwise the engine definitions are
  // rebuilt from FieldDefs. Index definitions are rebuilt only when there are any.
  if (FTemporary || FInMemory) {
    if (FieldDefs().Count() == 0) {
      AdvFieldDefsToFieldDefs(AdvFieldDefs(), FieldDefs());
    } else {
      VEXFieldDefs().Clear();
      FieldDefsToEngineFieldDefs(FieldDefs(), VEXFieldDefs());
    }
    if (IndexDefs().Count() > 0) {
      VEXIndexDefs().Clear();
      IndexDefsToAdvIndexDefs(IndexDefs(), AdvIndexDefs());
      AdvIndexDefsToEngineIndexDefs(AdvIndexDefs(), VEXIndexDefs(), FieldDefs());
    }
  }
  cursor->OpenTableByFieldDefs(VEXFieldDefs(), VEXIndexDefs(), VEXConstraintDefs());
  // Copies back what the cursor ended with, so a read-only database leaves the component
  // read-only.
  FReadOnly = cursor->ReadOnly();
  return cursor;
}

TVEXCursor* TVEXTable::CreateHandle() {
  CheckTableName();
  // The index definitions are read from the cursor being shown, unless it is
  // the one they were read from, shown again under a projection (which does
  // not touch indexes).
  if (!(FReopeningForProjection && FExternalHandle != nullptr)) IndexDefs().SetUpdated(false);
  // An external handle is used as given; otherwise a new local cursor is owned through FHandle.
  TVEXCursor* cursor = FExternalHandle;
  if (cursor == nullptr) cursor = OpenLocalCursor().release();
  FHandle = cursor;
  // On failure, FHandle is cleared and only a cursor made here is freed; an external one stays
  // with its owner.
  ScopeFailure drop([&] {
    FHandle = nullptr;
    if (cursor != FExternalHandle) delete cursor;
  });
  // FHandle is already set, so UpdateIndexDefs reads from this cursor instead of opening another.
  IndexDefs().Update();
  const std::string name = ResolveIndexName(FIndexName, FFieldsIndex);
  if (!name.empty()) cursor->SetIndexName(name);
  return cursor;
}

std::string TVEXTable::ResolveIndexName(const std::string& Text, bool ByFields) {
  // An empty name means no index, and no definitions are read.
  if (Text.empty()) return {};
  IndexDefs().Update();
  // An index name is returned unchanged. A field list is turned into the name of the index found
  // for those fields.
  if (!ByFields) return Text;
  return IndexDefs().FindIndexForFields(Text)->Name();
}

void TVEXTable::SetIndex(const std::string& Text, bool ByFields) {
  if (Active()) CheckBrowseMode();
  if (Text != FIndexName || ByFields != FFieldsIndex) {
    if (Active()) {
      // The cursor switches before the new values are stored, so a failed switch leaves FIndexName
      // and FFieldsIndex unchanged.
      SwitchToIndex(ResolveIndexName(Text, ByFields));
      ApplyMasterRange();
    }
    FIndexName = Text;
    FFieldsIndex = ByFields;
    if (Active()) Resync(db::TResyncMode{});
  }
}

void TVEXTable::InitFieldDefs() {
  // With an open handle, the definitions come from it.
  if (FHandle != nullptr) {
    InternalInitFieldDefs();
    return;
  }
  // Otherwise a cursor is opened under the field-definitions flag only to read the definitions,
  // and it is freed when this scope ends.
  TDBFlagScope flag(*this, dbfFieldDefs);
  CheckTableName();
  std::unique_ptr<TVEXLocalCursor> cursor = OpenLocalCursor();
  cursor->InternalInitFieldDefs();
  VEXFieldDefs().Assign(cursor->VisibleFieldDefs());
  EngineDefsToFieldDefs(cursor->VisibleFieldDefs(), cursor->ConstraintDefs(), FieldDefs());
  EngineDefsToAdvFieldDefs(cursor->VisibleFieldDefs(), cursor->FieldDefs(),
                           cursor->ConstraintDefs(), AdvFieldDefs());
  if (KeepsRestructureDefs()) RestructureFieldDefs().Assign(AdvFieldDefs());
}

void TVEXTable::UpdateIndexDefs() {
  // Returns at once when the definitions are current.
  if (IndexDefs().Updated()) return;
  TDBFlagScope flag(*this, dbfIndexDefs);
  // Field definitions are brought up to date first, because the index conversion needs them.
  FieldDefs().Update();
  std::unique_ptr<TVEXLocalCursor> own;
  // Uses the open cursor when there is one; otherwise a temporary one is opened.
  TVEXCursor* cursor = FHandle;
  if (cursor == nullptr) {
    own = OpenLocalCursor();
    cursor = own.get();
  }
  EngineIndexDefsToAdvIndexDefs(cursor->GetIndexDefs(), AdvIndexDefs());
  AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
  if (KeepsRestructureDefs()) RestructureIndexDefs().Assign(AdvIndexDefs(), false);
  // Set last, so after a failure the definitions stay stale and the next Update tries again.
  IndexDefs().SetUpdated(true);
}

db::TField* TVEXTable::GetIndexField(int32_t Index) {
  if (Index < 0 || Index >= FIndexFieldCount) db::DatabaseError("Field index out of range", this);
  // FIndexFieldMap gives field numbers counted from 1; the error path below reads definition
  // fieldNo - 1. Example: Index 0 mapped to 3 finds the field with FieldNo 3, or names definition
  // 2.
  const int32_t fieldNo = FIndexFieldMap[static_cast<size_t>(Index)];
  for (int32_t i = 0; i < Fields().Count(); ++i)
    if (Fields()[i]->FieldNo() == fieldNo) return Fields()[i];
  const std::string name = FHandle != nullptr
                               ? std::string(FHandle->FieldDefs().GetDef(fieldNo - 1)->Name.str())
                               : std::string();
  // Reached when no field object has that number. Without a handle the name in the message is
  // empty.
  db::DatabaseError(rtl::Format("Cannot access index field '%s'", name), this);
}

void TVEXTable::SetIndexField(int32_t Index, db::TField* Value) {
  GetIndexField(Index)->Assign(Value);
}

// ---- structure operations ------------------------------------------------------

void TVEXTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  TDBFlagScope flag(*this, dbfTable);
  // Definitions of persistent fields are added so a table can be created from them alone.
  AddFieldDefsOfFields();
  CreateTableFromDefs(EngineSession(), CursorOptions(), AdvFieldDefs(), AdvIndexDefs(), FieldDefs(),
                      IndexDefs());
}

void TVEXTable::DeleteTable() {
  // Unlike the other structure operations, an open table is closed instead of refused.
  if (Active()) Close();
  CheckTableName();
  TDBFlagScope flag(*this, dbfTable);
  std::unique_ptr<TVEXLocalCursor> cursor =
      NewTableCursor(EngineSession(), WholeTable(CursorOptions()));
  CheckNotInTransaction(EngineSession(), 20183, "DeleteTable");
  cursor->DeleteTable();
}

void TVEXTable::EmptyTable() {
  CheckInactive();
  TDBFlagScope flag(*this, dbfTable);
  // The cursor is temporary and freed at the end of the statement.
  NewTableCursor(EngineSession(), WholeTable(CursorOptions()))->EmptyTable();
}

void TVEXTable::RenameTable(const std::string& NewTableName) {
  CheckInactive();
  CheckTableName();
  TDBFlagScope flag(*this, dbfTable);
  std::unique_ptr<TVEXLocalCursor> cursor =
      NewTableCursor(EngineSession(), WholeTable(CursorOptions()));
  CheckNotInTransaction(EngineSession(), 20181, "RenameTable");
  cursor->RenameTable(NewTableName);
  // The name is stored directly only after the rename succeeded, so no property-change event is
  // raised.
  FTableName = NewTableName;
}

void TVEXTable::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
  CheckInactive();
  const bool exclusive = FExclusive;
  // The table is opened exclusively for the rename. The scopes unwind in reverse, so Close runs
  // before the old flag comes back.
  FExclusive = true;
  ScopeExit restore([&] { FExclusive = exclusive; });
  Open();
  ScopeExit close([&] { Close(); });
  CheckNotInTransaction(EngineSession(), 20179, "RenameField");
  FHandle->RenameField(FieldName, NewFieldName);
}

TVEXCursor* TVEXTable::BrowsingOrOwnCursor(std::unique_ptr<TVEXLocalCursor>& Own) {
  if (FHandle != nullptr) {
    // An open table must be in browse mode. A closed table gets its own cursor, held in the
    // caller's Own.
    CheckBrowseMode();
    return FHandle;
  }
  Own = OpenLocalCursor();
  return Own.get();
}

void TVEXTable::AddIndex(const std::string& Name, const std::string& Fields,
                         db::TIndexOptions Options, const std::string& DescFields,
                         const std::string& CaseInsFields) {
  FieldDefs().Update();
  TDBFlagScope flag(*this, dbfIndexDefs);
  std::unique_ptr<TVEXLocalCursor> own;
  TVEXCursor* cursor = BrowsingOrOwnCursor(own);
  // When the component's own cursor is used, the position is marked changed so it is read again
  // afterwards.
  if (own == nullptr) CursorPosChanged();
  if (Name.empty()) throw EVEXException(20046, "Invalid index name '%s'", Name);
  if (Fields.empty()) throw EVEXException(20047, "Cannot find index field '%s'", Fields);
  CheckNotInTransaction(EngineSession(), 20175, "AddIndex");
  TVEXIndexDef def;
  BuildEngineIndexDef(def, Name, Fields, Options, false, DescFields, CaseInsFields, "",
                      FieldDefs());
  cursor->InternalInitFieldDefs();
  // An exclusive table lock is needed; not getting it raises 20228.
  if (!cursor->LockTable(ltX, 50, 100, true))
    throw EVEXException(20228,
                        "Cannot access table '%s' in exclusive mode. Table is open by another user",
                        FTableName);
  {
    // The lock is given back even when AddIndex throws; a fault in unlocking is reported.
    ScopeExit unlock([&] {
      try {
        cursor->UnlockTable(ltX, true);
      } catch (const std::exception& e) {
        ReportReleaseFault(e);
      }
    });
    cursor->AddIndex(def);
  }
  // The index definitions are reread on their next Update.
  IndexDefs().SetUpdated(false);
}

void TVEXTable::DeleteIndex(const std::string& Name) {
  TDBFlagScope flag(*this, dbfIndexDefs);
  std::unique_ptr<TVEXLocalCursor> own;
  TVEXCursor* cursor = BrowsingOrOwnCursor(own);
  CheckNotInTransaction(EngineSession(), 20177, "DeleteIndex");
  // Field definitions are initialised on the cursor before its indexes are changed, here and in
  // DeleteAllIndexes.
  cursor->InternalInitFieldDefs();
  cursor->DeleteIndex(Name);
  IndexDefs().SetUpdated(false);
}

void TVEXTable::DeleteAllIndexes() {
  TDBFlagScope flag(*this, dbfIndexDefs);
  std::unique_ptr<TVEXLocalCursor> own;
  TVEXCursor* cursor = BrowsingOrOwnCursor(own);
  CheckNotInTransaction(EngineSession(), 20178, "DeleteAllIndexes");
  cursor->InternalInitFieldDefs();
  cursor->DeleteAllIndexes();
  IndexDefs().SetUpdated(false);
}

void TVEXTable::RepairTable() {
  TDBFlagScope flag(*this, dbfRepair);
  // CursorOptions passes this on, so the local cursor opens in repair mode. It is freed right
  // away, and the flag is reset after.
  FIsRepairing = true;
  ScopeExit reset([&] { FIsRepairing = false; });
  OpenLocalCursor();
}

std::string TVEXTable::FindOrCreateIndex(const rtl::TStringList& FieldNamesList,
                                         const rtl::TStringList& AscDescList,
                                         const rtl::TStringList& CaseSensitivityList,
                                         bool& IsCreated) {
  // These engine-side calls need an open handle; each raises its own nil-pointer code.
  if (FHandle == nullptr) RaiseNilPointer(10311);
  return FHandle->FindOrCreateIndex(FieldNamesList, AscDescList, CaseSensitivityList, IsCreated);
}

bool TVEXTable::IndexExists(const rtl::TStringList& FieldNamesList,
                            const rtl::TStringList& AscDescList,
                            const rtl::TStringList& CaseSensitivityList) {
  if (FHandle == nullptr) RaiseNilPointer(10514);
  return FHandle->IndexExists(FieldNamesList, AscDescList, CaseSensitivityList);
}

void TVEXTable::ApplyDistinct(const rtl::TStringList& FieldNamesList,
                              const rtl::TStringList& AscDescList,
                              const rtl::TStringList& CaseSensitivityList) {
  if (FHandle == nullptr) RaiseNilPointer(10319);
  FHandle->ApplyDistinct(FieldNamesList, AscDescList, CaseSensitivityList);
  // The component's index name follows the index the engine chose for the distinct view.
  SetIndexName(FHandle->IndexName());
}

void TVEXTable::ApplyDistinct(TVEXDataSet& ds) {
  if (FHandle == nullptr || ds.Handle() == nullptr) RaiseNilPointer(10319);
  // Takes over the other dataset's index and distinct field count.
  SetIndexName(ds.Handle()->IndexName());
  FHandle->DistinctFieldCount = ds.Handle()->DistinctFieldCount;
  FHandle->DisableRecordBitmap();
}

// False while closed.
bool TVEXTable::IsRecordLocked() { return FHandle != nullptr && FHandle->IsRecordLocked(); }

int64_t TVEXTable::LastAutoincValue(int32_t FieldIndex) {
  if (FHandle == nullptr) RaiseNilPointer(10311);
  return FHandle->LastAutoincValue(FieldIndex);
}

int64_t TVEXTable::LastAutoincValue(const std::string& FieldName) {
  // FieldByName resolves the name, and the field's position is passed on.
  return LastAutoincValue(FieldByName(FieldName)->Index());
}

// ---- new records -------------------------------------------------------------

void TVEXTable::DoOnNewRecord() {
  // Master field i goes into index field i. Then the base handler runs, and the BLOB defaults are
  // written last.
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<db::TField*>& master = FMasterLink->Fields();
    for (size_t i = 0; i < master.size(); ++i)
      GetIndexField(static_cast<int32_t>(i))->Assign(master[i]);
  }
  TVEXDataSet::DoOnNewRecord();
  WriteBLOBDefaults();
}

bool TVEXTable::DirectInsertsAllowed() {
  // No direct inserts while linked to a master.
  return !FMasterLink->Active() && TVEXDataSet::DirectInsertsAllowed();
}

void TVEXTable::WriteBLOBDefaults() {
  if (FHandle == nullptr) return;
  const TVEXFieldDefs& defs = FHandle->FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TVEXFieldDef& def = *defs.GetDef(i);
    // Only BLOB and CLOB definitions with a default get one written.
    if ((def.BaseFieldType != bftBlob && def.BaseFieldType != bftClob) || def.DefaultValue.IsNull())
      continue;
    std::string text;
    bool evaluated = false;
    // An expression's value is used when it evaluates. Otherwise, or on any failure, the stored
    // default text is used.
    if (def.DefaultValueExpr != nullptr) {
      try {
        if (TVEXVariant* value = def.DefaultValueExpr->GetValue(false)) {
          text = value->AsAnsiString();
          evaluated = true;
        }
      } catch (const std::exception&) {
        evaluated = false;
      }
    }
    if (!evaluated) text = def.DefaultValue.AsAnsiString();
    // Fields are matched to definitions by position.
    db::TField* field = i < Fields().Count() ? Fields()[i] : nullptr;
    if (field == nullptr) continue;
    std::unique_ptr<rtl::TStream> stream = CreateBlobStream(field, db::bmWrite);
    // The stream is opened even for empty text, but only non-empty text is written.
    if (stream != nullptr && !text.empty())
      stream->Write(text.data(), static_cast<int32_t>(text.size()));
  }
}

// ---- provider support ------------------------------------------------------------

void TVEXTable::PSSetCommandText(const std::string& Text) {
  // Empty text leaves the table name unchanged.
  if (!Text.empty()) SetTableName(Text);
}

namespace {

// Whether every field of a ";"-separated list has a field object (any list
// when the dataset has none).
bool FieldsHaveObjects(db::TDataSet& DataSet, const std::string& List) {
  if (DataSet.FieldCount() == 0) return true;
  size_t start = 0;
  // Parts are split on ';' and trimmed of spaces; empty parts are skipped. Example: "A; ;B" checks
  // "A" and "B". The loop ends when start passes the end.
  while (start <= List.size()) {
    const size_t end = std::min(List.find(';', start), List.size());
    const std::string name = Trimmed(List.substr(start, end - start));
    if (!name.empty() && DataSet.FindField(name) == nullptr) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string TVEXTable::PSGetKeyFields() {
  // A table that does not exist has no key fields.
  if (!Exists()) return {};
  IndexDefs().Update();
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
    const db::TIndexDef& def = *IndexDefs()[i];
    // The first primary or unique index whose fields all have field objects supplies the key.
    if ((def.Options().Contains(db::ixPrimary) || def.Options().Contains(db::ixUnique)) &&
        FieldsHaveObjects(*this, def.Fields()))
      return def.Fields();
  }
  // Otherwise all field names, joined with ';', form the key.
  std::string all;
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    if (!all.empty()) all += ";";
    all += Fields()[i]->FieldName();
  }
  return all;
}

std::unique_ptr<db::TIndexDef> TVEXTable::PSGetDefaultOrder() {
  IndexDefs().Update();
  const db::TIndexDef* chosen = nullptr;
  // The current index is preferred when its fields have objects. A lookup error falls through to
  // the primary and unique search.
  try {
    if (!FIndexName.empty()) {
      const db::TIndexDef* def =
          FFieldsIndex ? IndexDefs().FindIndexForFields(FIndexName) : IndexDefs().Find(FIndexName);
      if (def != nullptr && FieldsHaveObjects(*this, def->Fields())) chosen = def;
    }
  } catch (const std::exception&) {
    chosen = nullptr;
  }
  // All primary indexes are searched before any unique one.
  for (db::TIndexOption kind : {db::ixPrimary, db::ixUnique}) {
    for (int32_t i = 0; chosen == nullptr && i < IndexDefs().Count(); ++i) {
      const db::TIndexDef* def = IndexDefs()[i];
      if (def->Options().Contains(kind) && FieldsHaveObjects(*this, def->Fields())) chosen = def;
    }
  }
  if (chosen == nullptr) return nullptr;
  // A copy is returned, so the caller owns it and it outlives IndexDefs changes.
  auto copy = std::make_unique<db::TIndexDef>();
  copy->Assign(*chosen);
  return copy;
}

void TVEXTable::PSSetParams(const db::TParams& Params) {
  if (Params.Count() > 0) {
    Open();
    // Named parameters go to the field of that name; unnamed ones go to index field i by position.
    const auto assign = [&] {
      for (int32_t i = 0; i < Params.Count(); ++i) {
        const db::TParam& param = *Params[i];
        db::TField* field = param.Name().empty() ? GetIndexField(i) : FieldByName(param.Name());
        field->SetAsVariant(param.Value());
      }
    };
    // The same values are set as both range start and range end, giving an equal range.
    SetRangeStart();
    assign();
    SetRangeEnd();
    assign();
    ApplyRange();
  } else if (Active()) {
    // No parameters cancel any range on an open table.
    CancelRange();
  }
  PSReset();
}

}  // namespace vex
