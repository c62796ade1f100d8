#include "components/VEXQuery.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <string_view>
#include <utility>

#include "components/VEXDatabase.h"
#include "db/SQLScan.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"

namespace vex {

namespace {

#ifdef VALMORA_TEST_HOOKS
std::span<const TVEXStatementRow> TestStatementRows;
#endif

std::span<const TVEXStatementRow> QueryStatementRows() {
#ifdef VALMORA_TEST_HOOKS
  if (!TestStatementRows.empty()) return TestStatementRows;
#endif
  return StatementRows();
}

// The platform's parameter parser takes a colon for the start of a name
// wherever it stands; a colon quoted as one name is hidden from it.
constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string Text, std::string_view From, std::string_view To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

// A double through the extended precision the variant's general conversion
// reads it in: the same number, and the same bits for every NaN.
double Widened(double Value) { return static_cast<double>(static_cast<long double>(Value)); }

// Param's value as the processor's parameter list carries it: by data type,
// never converted to that type (design note 4). Fill is FillType's answer
// for Param. With ShareBlob a BLOB points at Param's bytes (design note 6).
void ParamToValue(const db::TParam& Param, TVEXSQLParam& Value, TVEXBaseFieldType Fill,
                  bool ShareBlob) {
  // A type the conversion table does not know is refused for null and
  // non-null parameters alike (30289). A parameter FillType names a type for
  // is not null and of a kind the table knows: its look-up neither fails nor
  // is used.
  if (Fill == bftUnknown) {
    TVEXBaseFieldType baseType = bftUnknown;
    if (Param.DataType() != db::ftUnknown)
      baseType = AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(Param.DataType()));
    if (Param.IsNull()) {
      Value.Clear(baseType);
      return;
    }
  }
  // The commonest kinds go straight to the setter SetAsVariant picks for
  // their variant type (FillType's answer names it). FillType names the
  // three numeric fills for a varInteger, varDouble and varDate value only:
  // the number is read as held, which is what the general conversion gives
  // for it (a varInteger outside 32 bits, which no setter makes, takes the
  // conversion and its overflow error).
  switch (Fill) {
    case bftSignedInt32: {
      const int64_t held = Param.Value().HeldInteger();
      Value.SetAsInteger(held >= INT32_MIN && held <= INT32_MAX ? static_cast<int32_t>(held)
                                                                : Param.Value().AsInteger());
      return;
    }
    case bftDouble:
      Value.SetAsDouble(Widened(Param.Value().HeldDouble()));
      return;
    case bftDateTime:
      Value.SetAsTDateTime(Widened(Param.Value().HeldDouble()));
      return;
    case bftVarchar:
      // FillType names this fill only for a varString value: its text is
      // read in place.
      Value.SetAsAnsiString(Param.Value().StringView());
      return;
    default:
      break;
  }
  switch (Param.DataType()) {
    case db::ftUnknown:
      // Nothing says what the value is: it stays null.
      break;
    case db::ftTime:
      Value.SetAsTTime(Param.AsDateTime());
      break;
    case db::ftBlob:
    case db::ftGraphic: {
      // The bytes are taken straight from the parameter's own text, shared
      // or copied once: a large BLOB taken through a string first would be
      // held once more.
      if (Param.Value().VarType() == rtl::varString) {
        const std::string_view bytes = Param.Value().StringView();
        Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob,
                      !ShareBlob || bytes.empty());
      } else {
        const std::string bytes = Param.AsBlob();
        Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      }
      break;
    }
    case db::ftMemo:
    case db::ftFmtMemo:
      Value.SetAsAnsiString(Param.AsString());
      break;
    case db::ftWideMemo:
      // The engine's wide text: two bytes per character and the terminator
      // that every engine text counts in its size.
      Value.SetAsWideString(Param.AsWideString());
      break;
    default:
      Value.SetAsVariant(Param.Value());
      break;
  }
}

// The type ParamToValue's fill writes for Param (through SetAsVariant), for
// the common kinds of a value that is not null: a fixed-size number, date or
// flag, or an 8-bit text (which SetAsVariant writes as bftVarchar);
// bftUnknown for every other kind.
TVEXBaseFieldType FillType(const db::TParam& Param) {
  if (Param.IsNull()) return bftUnknown;
  if ((Param.DataType() == db::ftString || Param.DataType() == db::ftFixedChar) &&
      Param.Value().VarType() == rtl::varString)
    return bftVarchar;
  switch (Param.DataType()) {
    case db::ftSmallint:
    case db::ftInteger:
    case db::ftLargeint:
    case db::ftFloat:
    case db::ftDate:
    case db::ftDateTime:
    case db::ftBoolean:
      break;
    default:
      return bftUnknown;
  }
  switch (Param.Value().VarType()) {
    case rtl::varSmallint:
      return bftSignedInt16;
    case rtl::varInteger:
      return bftSignedInt32;
    case rtl::varInt64:
      return bftSignedInt64;
    case rtl::varDouble:
      return bftDouble;
    case rtl::varDate:
      return bftDateTime;
    case rtl::varBoolean:
      return bftLogical;
    default:
      return bftUnknown;
  }
}

// Whether Wide is Narrow (a code page 1252 name) converted: compared in
// place while the name is plain ASCII, where the conversion keeps every
// character.
bool SameParamName(const std::string& Narrow, const std::u16string& Wide) {
  if (Narrow.size() != Wide.size()) return false;
  for (size_t i = 0; i < Narrow.size(); ++i) {
    const auto c = static_cast<unsigned char>(Narrow[i]);
    if (c >= 0x80) return rtl::Win1252ToUtf16(Narrow) == Wide;
    if (Wide[i] != c) return false;
  }
  return true;
}

}  // namespace

#ifdef VALMORA_TEST_HOOKS
std::span<const TVEXStatementRow> SetQueryStatementRowsForTesting(
    std::span<const TVEXStatementRow> Rows) {
  return std::exchange(TestStatementRows, Rows);
}
#endif

// --- the data link ------------------------------------------------------------

db::TDataSet* TVEXQueryDataLink::GetDetailDataSet() { return FQuery; }

void TVEXQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TVEXQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

void TVEXQueryDataLink::RecordChanged(db::TField* Field) {
  if (Field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

// --- construction -------------------------------------------------------------

TVEXQuery::TVEXQuery(rtl::TComponent* AOwner)
    : TVEXDataSet(AOwner), FParams(this), FDataLink(std::make_unique<TVEXQueryDataLink>(this)) {
  FSQL.OnChange = [this] { QueryChanged(); };
}

TVEXQuery::~TVEXQuery() {
  // Closed and unprepared while the overrides still exist; the link goes
  // before the dataset.
  Destroying();
  try {
    CloseAndRelease();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
  FSQL.OnChange = nullptr;
  FDataLink.reset();
}

// --- the SQL text -------------------------------------------------------------

void TVEXQuery::SetSQL(const rtl::TStringList& Value) {
  if (FSQL.Text() == Value.Text()) return;
  CloseAndRelease();
  FSQL.BeginUpdate();
  FSQL.Clear();
  for (int32_t i = 0; i < Value.Count(); ++i) FSQL.Add(Value[i]);
  // Fires the change handler once.
  FSQL.EndUpdate();
}

void TVEXQuery::QueryChanged() {
  if (ComponentState().Contains(rtl::csReading)) {
    FText = FParams.ParseSQL(FSQL.Text(), false);
    return;
  }
  CloseAndRelease();
  FSQLBinary.reset();
  if (FParamCheck || ComponentState().Contains(rtl::csDesigning)) {
    db::TParams fresh(this);
    const std::string marked =
        fresh.ParseSQL(ReplaceAll(FSQL.Text(), kQuotedColon, kCutColon), true);
    FText = ReplaceAll(marked, kCutColon, kQuotedColon);
    fresh.AssignValues(FParams);
    FParams.Clear();
    FParams.Assign(fresh);
  } else {
    FText = FSQL.Text();
  }
  DataEvent(db::dePropertyChange, 0);
}

// --- preparing and running ------------------------------------------------------

void TVEXQuery::SetPrepared(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

void TVEXQuery::Prepare() {
  // The flag is taken back when this call set it and preparing fails, so a
  // failed Prepare does not hold the database.
  const bool hadFlag = (FDBFlags & (1u << dbfPrepared)) != 0;
  SetDBFlag(dbfPrepared, true);
  ScopeFailure release([&] {
    if (hadFlag) return;
    try {
      SetDBFlag(dbfPrepared, false);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  });
  SetPrepare(true);
}

void TVEXQuery::UnPrepare() {
  SetPrepare(false);
  SetDBFlag(dbfPrepared, false);
}

void TVEXQuery::SetPrepare(bool Value) {
  if (FHandle != nullptr) {
    if (Value) throw EVEXException(30141, "Cannot perform this operation on an open dataset");
    // The cursor belongs to the statement and goes with the processor: a
    // query still showing it is closed first, while its record buffers can
    // still be given back through it.
    Close();
    FHandle = nullptr;
    FExternalHandle = nullptr;
  }
  if (Value == FPrepared) return;
  // A new processor's list is checked name by name again.
  FNamesCheckedIn = nullptr;
  if (Value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const std::string text = FSQL.Text();
    if (text.size() < 2) throw EVEXException(30142, "No SQL statement available");
    auto processor = std::make_unique<TVEXLocalSQLProcessor>(this, QueryStatementRows());
    processor->SetRequestLive(FRequestLive);
    processor->SetInMemory(InMemory());
    processor->PrepareStatement(rtl::Win1252ToUtf16(text));
    FStmtHandle = std::move(processor);
  } else {
    if (FCheckRowsAffected) FRowsAffected = RowsAffected();
    FStmtHandle.reset();
  }
  FPrepared = Value;
}

void TVEXQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(dbfExecuting, true);
  // A failure clears the flag (which may unprepare) before it passes on (a
  // handler, not a guard: a prepared statement runs here once per row).
  try {
    ExecuteStatement(false);
  } catch (...) {
    try {
      SetDBFlag(dbfExecuting, false);
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
    throw;
  }
  SetDBFlag(dbfExecuting, false);
}

int32_t TVEXQuery::RowsAffected() const {
  if (FStmtHandle == nullptr) return FRowsAffected;
  // The low 32 bits of the processor's count.
  return static_cast<int32_t>(static_cast<uint32_t>(FStmtHandle->RowsAffected()));
}

TVEXCursor* TVEXQuery::ExecuteStatement(bool WantCursor) {
  if (FSQL.Count() == 0) throw EVEXException(20034, "No SQL statement available");
  SetPrepare(true);
  if (DataSource() != nullptr) SetParamsFromMaster();
  TVEXCursor* cursor = RunStatement(WantCursor);
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

TVEXCursor* TVEXQuery::RunStatement(bool WantCursor) {
  TVEXSQLProcessor& processor = *FStmtHandle;
  if (FParams.Count() > 0) {
    // A prepared statement runs again and again with the same parameters:
    // while the processor's list still has the query's names in order, each
    // entry is emptied back to what a new one is (null, type unknown) and
    // filled again, instead of the list being rebuilt and every name
    // converted anew. Only this function fills the list, so the values it
    // ends with are those a rebuilt list would hold.
    TVEXSQLParams& values = processor.SQLParams();
    const int32_t count = FParams.Count();
    // The names are checked in the same pass that fills: each entry is read
    // once per run. A name that differs at entry i leaves entries before it
    // filled; the list is then rebuilt and filled whole, as it would have
    // been had the names been checked first.
    // The names found equal last time still are while neither list has had
    // an entry added, removed or renamed since (their generations say so;
    // the entries' names are written here alone).
    const bool namesKnown = FNamesCheckedIn == &values &&
                            values.Generation() == FNamesCheckedGeneration &&
                            FParams.Generation() == FNamesCheckedParams;
    bool reuse = values.Count() == count;
    for (int32_t i = 0; reuse && i < count; ++i) {
      const db::TParam& param = *FParams[i];
      TVEXSQLParam& value = values.GetValue(i);
      if (!namesKnown && !SameParamName(param.Name(), value.Name)) {
        reuse = false;
        break;
      }
      const TVEXBaseFieldType fill = FillType(param);
      // A value that already holds a value of the very type the fill writes
      // is written over (same type and size: the block stays; a text of
      // another size or an empty one takes what it would take after
      // emptying); emptied first, it would end the same.
      if (fill == bftUnknown || value.IsNull() || value.IsDataLinked() || value.DataType() != fill)
        value.Clear(bftUnknown);
      ParamToValue(param, value, fill, !WantCursor);
    }
    if (!reuse) {
      values.Clear();
      for (int32_t i = 0; i < count; ++i) {
        const db::TParam& param = *FParams[i];
        TVEXSQLParam& value = values.AddCreated();
        value.Name = rtl::Win1252ToUtf16(param.Name());
        ParamToValue(param, value, FillType(param), !WantCursor);
      }
    }
    FNamesCheckedIn = &values;
    FNamesCheckedGeneration = values.Generation();
    FNamesCheckedParams = FParams.Generation();
  }
  if (!WantCursor) {
    processor.ExecuteQuery();
    return nullptr;
  }
  TVEXCursor* cursor = processor.OpenQuery();
  if (cursor != nullptr) {
    // The statement's projection is what the dataset shows as its fields.
    cursor->SetSettingProjection(true);
    FExternalHandle = cursor;
  }
  FReadOnly = processor.ReadOnly() || (FDatabase != nullptr && FDatabase->ReadOnly());
  return cursor;
}

TVEXCursor* TVEXQuery::CreateHandle() {
  // No question or dialog while the statement runs.
  TVEXDatabase* database = FDatabase;
  const bool silent = database != nullptr && database->SilentMode();
  if (database != nullptr) database->SetSilentMode(true);
  ScopeExit restore([&] {
    if (database != nullptr) database->SetSilentMode(silent);
  });
  TVEXCursor* cursor = FExternalHandle != nullptr ? FExternalHandle : ExecuteStatement(true);
  // The statement leaves its result cursor on the row it wrote or read last;
  // the dataset reads its first row with a step forward, so the cursor must
  // stand before the first row, or the dataset opens on the second (and a
  // result of one row opens empty).
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

void TVEXQuery::InternalRefresh() {
  if (!Active()) return;
  if (!FReadOnly) {
    TVEXDataSet::InternalRefresh();
    return;
  }
  // A copied result does not follow its tables: the text runs again.
  Close();
  Open();
}

void TVEXQuery::CloseAndRelease() {
  Close();
  UnPrepare();
}

void TVEXQuery::SetDBFlag(int32_t Flag, bool Value) {
  if (!Value && Flag >= 0 && Flag <= 15 && (FDBFlags & ~(1u << Flag)) == 0) SetPrepare(false);
  TVEXDataSet::SetDBFlag(Flag, Value);
}

// --- master data source ---------------------------------------------------------

db::TDataSource* TVEXQuery::DataSource() const { return FDataLink->DataSource(); }

void TVEXQuery::SetDataSource(db::TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) db::DatabaseError(db::msg::CircularDataLink, this);
  FDataLink->SetDataSource(Value);
}

void TVEXQuery::GetDetailLinkFields(std::vector<db::TField*>& MasterFields,
                                    std::vector<db::TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  db::TDataSource* source = DataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    const std::string& name = FParams[i]->Name();
    db::TField* master = source->DataSet()->FindField(name);
    if (master == nullptr) continue;
    MasterFields.push_back(master);
    if (db::TField* detail = FindField(name)) DetailFields.push_back(detail);
  }
}

void TVEXQuery::SetParamsFromMaster() {
  db::TDataSet* master = DataSource()->DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    db::TParam& param = *FParams[i];
    if (param.Bound()) continue;
    db::TField* field = master->FieldByName(param.Name());
    param.AssignFieldValue(field, field->AsVariant());
    // Taken from the master again at the next run.
    param.SetBound(false);
    if (param.IsNull()) param.SetDataType(db::ftInteger);
  }
}

void TVEXQuery::RefreshParams() {
  DisableControls();
  {
    ScopeFailure enable([&] {
      try {
        EnableControls();
      } catch (const std::exception& e) {
        ReportReleaseFault(e);
      }
    });
    db::TDataSource* source = DataSource();
    db::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
    if (master != nullptr && master->Active() && master->State() != db::dsSetKey) {
      Close();
      Open();
    }
  }
  EnableControls();
}

// --- provider support -------------------------------------------------------------

std::string TVEXQuery::PSGetTableName() const { return db::GetTableNameFromSQL(FSQL.Text()); }

void TVEXQuery::PSSetCommandText(const std::string& CommandText) {
  if (!CommandText.empty()) FSQL.SetText(CommandText);
}

std::unique_ptr<db::TIndexDef> TVEXQuery::PSGetDefaultOrder() {
  return db::GetIndexForOrderBy(FSQL.Text(), this);
}

void TVEXQuery::PSSetParams(const db::TParams& AParams) {
  if (AParams.Count() != 0) FParams.Assign(AParams);
  Close();
}

// --- the dataset's statement execution for providers ------------------------------

int32_t TVEXDataSet::PSExecuteStatement(const std::string& ASQL, const db::TParams* AParams) {
  db::TDataSet* resultSet = nullptr;
  return PSExecuteStatement(ASQL, AParams, resultSet);
}

int32_t TVEXDataSet::PSExecuteStatement(const std::string& ASQL, const db::TParams* AParams,
                                        db::TDataSet*& ResultSet) {
  TVEXQuery query(nullptr);
  query.SetDatabaseName(FDatabaseName);
  query.SetSessionName(FSessionName);
  if (FInMemory) query.SetInMemory(true);
  query.SQL().SetText(ASQL);
  if (AParams != nullptr) query.Params().Assign(*AParams);
  ResultSet = &query;
  ScopeExit forget([&] { ResultSet = nullptr; });
  query.ExecSQL();
  return query.RowsAffected();
}

}  // namespace vex
