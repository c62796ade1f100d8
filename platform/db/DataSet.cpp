/*
 * Implements a dataset cursor that keeps a ring of record buffers, the data sources that pass on
 * its events, and the data links that each show a window of that ring. TDataSet moves between
 * states (inactive, browse, edit, insert, set-key and the temporary calc states) and fills
 * FBuffers around FActiveRecord through virtual steps such as InternalOpen, GetRecord,
 * InternalFirst and InternalLast. Indexes below FRecordCount hold records, and the buffer at
 * FRecordCount is scratch space that the next fetch writes into before it is rotated into place.
 * Events go from TDataSet::DataEvent to each TDataSource, which hands them to its TDataLinks; each
 * link moves its FFirstRecord so that its window keeps the dataset's active record. The ring's
 * size is the largest BufferCount among the links (at least 1), worked out again whenever a source
 * or link joins or leaves.
 */
#include "db/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rtl/CodePage.h"
#include "rtl/DateTime.h"
#include "rtl/Format.h"
#include "rtl/ScopeGuard.h"

namespace db {

namespace {
// The body, then the cleanup also when the body raises; the body's error wins
// over one of the cleanup.
template <class Body, class Cleanup>
void TryFinally(Body body, Cleanup cleanup) {
  try {
    body();
  } catch (...) {
    try {
      cleanup();
    } catch (...) {
    }
    throw;
  }
  // On success the cleanup runs once here, and any error it raises reaches the caller.
  cleanup();
}

// Only dsEdit and dsInsert count; dsSetKey is tested separately where it matters (UpdateRecord,
// UpdateCalcFields, CheckBrowseMode).
bool IsEditMode(TDataSetState s) { return s == dsEdit || s == dsInsert; }
}  // namespace

// ====================================================================== TDataSet

TDataSet::TDataSet(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner), FFields(this), FFieldDefs(this), FIndexDefs(this) {}

// Destroying comes first; RemoveDataSource and SetActive test IsDestroying to skip buffer resizing
// and the close notifications.
TDataSet::~TDataSet() {
  Destroying();
  // A descendant closes in its own destructor; what is left here is a dataset
  // whose cursor never opened, or one closed already.
  FState = dsInactive;
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  // The detach loop takes back() until the list is empty, so it ends only because each
  // SetDataSet(nullptr) takes the field out of FFields.
  DestroyFields();
  // Fields owned by others stay alive without a dataset.
  while (!FFields.List().empty()) FFields.List().back()->SetDataSet(nullptr);
}

// --- opening and closing ---

void TDataSet::SetActive(bool Value) {
  // While the component is being loaded, the wanted state is only stored; Loaded applies it once
  // loading has ended.
  if (ComponentState().Contains(rtl::csLoading)) {
    FStreamedActive = Value;
    return;
  }
  // Asking for the current state does nothing, so no open or close event fires twice.
  if (Active() == Value) return;
  if (Value) {
    Notify(BeforeOpen);
    // Cleared here and set only at the end of DoInternalOpen, so OpenCursorComplete(true) goes to
    // browse only when the whole open actually ran.
    FInternalOpenComplete = false;
    try {
      OpenCursor(false);
    } catch (...) {
      OpenCursorComplete(false);
      throw;
    }
    // With the flag still false, even this call closes the cursor rather than going to browse.
    OpenCursorComplete(true);
  } else {
    if (!IsDestroying()) Notify(BeforeClose);
    // The state drops to inactive before CloseCursor, so sources and links hear deUpdateState
    // while the buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    if (!IsDestroying()) Notify(AfterClose);
  }
}

// The flag is cleared before opening, so a failed open is not tried again by a later Loaded.
void TDataSet::Loaded() {
  rtl::TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::OpenCursorComplete(bool Complete) {
  // Browse needs both the caller's success and a finished DoInternalOpen; AfterScroll is announced
  // only when a record was fetched.
  if (Complete && FInternalOpenComplete) {
    SetState(dsBrowse);
    Notify(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    // A failed open leaves nothing behind: the cursor is closed again.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
      // The open's own error is the one the caller sees.
    }
  }
}

void TDataSet::OpenCursor(bool InfoQuery) {
  // InfoQuery opens only far enough to read the field definitions (InitFieldDefs); otherwise the
  // full open runs.
  if (InfoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  // Records whether the dataset had no fields before InternalOpen ran; CloseCursor sets it back to
  // false.
  FDefaultFields = FieldCount() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // This sizes the ring from the links, and SetBufferCount fetches the first records; after a
  // close FBufferCount is 0, so the size always differs and the fetch happens.
  UpdateBufferCount();
  FBOF = true;
}

// Field buffers are released and every ring buffer freed through FreeRecordBuffer before
// InternalClose; FBufferCount goes to 0 so the next open resizes the ring again.
void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  FBufferCount = 0;
  InternalClose();
  FDefaultFields = false;
}

// An open cursor is asked directly; a closed one is opened just for the definitions and closed
// again, even when reading them raises.
void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  TryFinally([this] { OpenCursor(true); }, [this] { CloseCursor(); });
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(msg::DataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(msg::DataSetOpen, this);
}

// --- fields ---

void TDataSet::CreateFields() {
  // Definitions of type ftUnknown get no field.
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    TFieldDef* def = FFieldDefs[i];
    if (def->DataType() != ftUnknown) def->CreateField(this);
  }
}

// The dataset's own fields are collected first and then deleted from the last to the first, so the
// deleting loop never walks the list it changes; fields with other owners are left for the
// destructor to detach.
void TDataSet::DestroyFields() {
  // Only the fields the dataset made for itself; persistent fields belong to
  // their owners.
  std::vector<TField*> own;
  for (TField* f : FFields.List())
    if (f->Owner() == this) own.push_back(f);
  for (auto it = own.rbegin(); it != own.rend(); ++it) delete *it;
}

// Calculated and lookup fields are laid out one after another in a calc area, each taking DataSize
// + 1 bytes: fields of DataSize 4 and 8 get offsets 0 and 5, and FCalcFieldsSize ends at 14.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (TField* field : FFields.List()) {
    // Unbinding resets every field's number and offset and leaves FCalcFieldsSize at 0.
    if (!Binding) {
      field->FFieldNo = 0;
      field->FOffset = 0;
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      if (field->IsBlob() || field->DataSize() <= 0)
        DatabaseError(rtl::Format(msg::InvalidCalcType, field->DisplayName()), this);
      // FieldNo -1 marks a field that has no column in the record.
      field->FFieldNo = -1;
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += field->DataSize() + 1;
      continue;
    }
    TFieldDef* def = FFieldDefs.Find(field->FieldName());
    // ftAutoInc counts as ftInteger and ftFixedChar as ftString, so an ftAutoInc field bound to an
    // ftInteger definition passes the type check.
    auto base = [](TFieldType t) {
      switch (t) {
        case ftAutoInc:
          return ftInteger;
        case ftFixedChar:
          return ftString;
        default:
          return t;
      }
    };
    if (base(field->DataType()) != base(def->DataType()))
      DatabaseError(rtl::Format(msg::FieldTypeMismatch, field->DisplayName(),
                                FieldTypeName(field->DataType()), FieldTypeName(def->DataType())),
                    this);
    switch (def->DataType()) {
      // The native buffer of these kinds is sized by Size: a mismatch would let
      // the dataset write past the field's buffer.
      case ftString:
      case ftFixedChar:
      case ftWideString:
      case ftGuid:
      case ftBytes:
      case ftVarBytes:
        if (field->Size() != def->Size())
          DatabaseError(
              rtl::Format(msg::FieldSizeMismatch, field->DisplayName(), field->Size(), def->Size()),
              this);
        break;
      default:
        break;
    }
    // Every data field takes its column number from the definition of the same name.
    field->FFieldNo = def->FieldNo();
  }
}

// Raises FieldNotFound instead of returning null.
TField* TDataSet::FieldByName(std::string_view FieldName) const {
  TField* f = FFields.FindField(FieldName);
  if (f == nullptr) DatabaseError(rtl::Format(msg::FieldNotFound, FieldName), this);
  return f;
}

// Appends one field per name as ExtractFieldName splits the list and moves pos forward; an unknown
// name raises and leaves List holding the fields found before it.
void TDataSet::GetFieldList(std::vector<TField*>& List, std::string_view FieldNames) const {
  size_t pos = 0;
  while (pos < FieldNames.size()) List.push_back(FieldByName(ExtractFieldName(FieldNames, pos)));
}

// Without a ';' the result is the field's own value; otherwise it is a variant array indexed from
// 0, so "A;B" gives elements 0 and 1.
rtl::Variant TDataSet::FieldValues(const std::string& FieldNames) {
  if (FieldNames.find(';') == std::string::npos) return FieldByName(FieldNames)->AsVariant();
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  rtl::Variant result = rtl::Variant::Array(0, static_cast<int32_t>(list.size()) - 1);
  for (size_t i = 0; i < list.size(); ++i)
    result.SetElement(static_cast<int32_t>(i), list[i]->AsVariant());
  return result;
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const rtl::Variant& Value) {
  // A value that is not an array goes to the single field named by the whole string, even if that
  // string holds a ';'.
  if (!Value.IsArray()) {
    FieldByName(FieldNames)->SetAsVariant(Value);
    return;
  }
  std::vector<TField*> list;
  GetFieldList(list, FieldNames);
  // Field i takes the element at the array's low bound plus i, so an array with bounds 1..2 sets
  // the first field from element 1.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetAsVariant(Value.Element(Value.ArrayLowBound() + static_cast<int32_t>(i)));
}

bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  // A native-format request, or no buffer, goes to the two-argument overload with no conversion.
  if (NativeFormat || Buffer == nullptr) return GetFieldData(Field, Buffer);
  // Every date or time read from a field comes here: as on the way in
  // (SetFieldData below), a value that fits the small zeroed buffer on the
  // stack is read there instead of into a vector; the bytes are the same.
  constexpr int32_t kSmall = 16;
  if (Field->DataSize() <= kSmall) {
    uint8_t native[kSmall] = {};
    if (!GetFieldData(Field, native)) return false;
    DataConvert(Field, native, Buffer, false);
    return true;
  }
  std::vector<uint8_t> native(static_cast<size_t>(Field->DataSize()), 0);
  if (!GetFieldData(Field, native.data())) return false;
  DataConvert(Field, native.data(), Buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr) {
    SetFieldData(Field, Buffer);
    return;
  }
  // Every date or time a field is given comes here: a value that fits a
  // small zeroed buffer on the stack is converted there instead of into a
  // vector (an allocation and a release per value); the bytes are the same.
  constexpr int32_t kSmall = 16;
  if (Field->DataSize() <= kSmall) {
    uint8_t native[kSmall] = {};
    DataConvert(Field, Buffer, native, true);
    SetFieldData(Field, native);
    return;
  }
  std::vector<uint8_t> native(static_cast<size_t>(Field->DataSize()), 0);
  DataConvert(Field, Buffer, native.data(), true);
  SetFieldData(Field, native.data());
}

// Dates and times come in as a day-count double; natively a date is an int32 day number shifted by
// DateDelta, a time an int32 count of milliseconds within the day, and a date-time a double of
// milliseconds.
void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  switch (Field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (ToNative) {
        double dt;
        std::memcpy(&dt, Source, sizeof dt);
        if (Field->DataType() == ftDateTime) {
          // Milliseconds since 0001-01-01 minus one day, in a double; whole
          // milliseconds so that a stored value reads back exactly.
          double ms = std::nearbyint((dt + rtl::DateDelta) * rtl::MSecsPerDay);
          std::memcpy(Dest, &ms, sizeof ms);
        } else {
          int32_t v;
          if (Field->DataType() == ftDate) {
            // Truncation drops the time of day toward zero: 1.75 and -1.25 become days 1 and -1
            // before the shift.
            v = static_cast<int32_t>(std::trunc(dt)) + rtl::DateDelta;
          } else {
            // Only the fraction is kept, taken as a magnitude: 1.75 stores 0.75 × MSecsPerDay, and
            // -1.25 stores 0.25 × MSecsPerDay.
            double frac = std::fabs(dt - std::trunc(dt));
            v = static_cast<int32_t>(std::nearbyint(frac * rtl::MSecsPerDay));
          }
          std::memcpy(Dest, &v, sizeof v);
        }
      } else {
        double dt;
        if (Field->DataType() == ftDateTime) {
          double ms;
          std::memcpy(&ms, Source, sizeof ms);
          dt = ms / rtl::MSecsPerDay - rtl::DateDelta;
        } else {
          int32_t v;
          std::memcpy(&v, Source, sizeof v);
          // A time read back has no date part: it is the fraction of a single day.
          dt = Field->DataType() == ftDate ? static_cast<double>(v - rtl::DateDelta)
                                           : static_cast<double>(v) / rtl::MSecsPerDay;
        }
        std::memcpy(Dest, &dt, sizeof dt);
      }
      break;
    }
    default:
      // Time stamps and everything else: the native form is the value form.
      std::memcpy(Dest, Source, static_cast<size_t>(Field->DataSize()));
      break;
  }
}

// These three raise CapabilityNotSupported and have no return statement, so they rely on
// DatabaseError never returning.
std::unique_ptr<rtl::TStream> TDataSet::CreateBlobStream(TField*, TBlobStreamMode) {
  DatabaseError(msg::CapabilityNotSupported, this);
}

bool TDataSet::Locate(const std::string&, const rtl::Variant&, TLocateOptions) {
  DatabaseError(msg::CapabilityNotSupported, this);
}

rtl::Variant TDataSet::Lookup(const std::string&, const rtl::Variant&, const std::string&) {
  DatabaseError(msg::CapabilityNotSupported, this);
}

// The base dataset finds nothing.
bool TDataSet::FindRecord(bool, bool) { return false; }

// --- states ---

void TDataSet::SetState(TDataSetState Value) {
  // Setting the state it already has does nothing; a real change always clears FModified and sends
  // deUpdateState.
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches state without any event and raises FDisableCount as DisableControls does; the returned
// state must be handed back to RestoreState, which lowers the count again.
TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState old = FState;
  FState = Value;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

void TDataSet::DisableControls() {
  // Only the outermost call remembers the state and resets the pending event to deDataSetChange,
  // so nested calls keep the first one.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A surplus call at zero is ignored.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    // On the last enable, a state change made while disabled is announced first; the pending event
    // follows only when the dataset was active both before and now.
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  // A dataset nobody shows (a query read in a loop) hears two events per row
  // (the browse-mode check and the scroll). With controls enabled, no source
  // to tell and an event the dataset does not act on itself, the rest would
  // copy an empty list and tell nobody; answered first, before the work the
  // rest needs is set up.
  if (FDataSources.empty() && !ControlsDisabled() && Event != deFieldChange &&
      Event != dePropertyChange)
    return;
  switch (Event) {
    // Only data and internal-calc fields mark the record modified; every field change
    // recalculates.
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(Info);
      if (field && (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
        SetModified(true);
      UpdateCalcFields();
      break;
    }
    // A property change marks the field definitions out of date.
    case dePropertyChange:
      FFieldDefs.SetUpdated(false);
      break;
    default:
      break;
  }
  if (!ControlsDisabled()) {
    // Out of line, so that the answer above needs none of its setting up.
    const auto tell = [ this, Event, Info ]() __attribute__((noinline)) {
      // A source may leave the list while it is notified (a link closing it).
      std::vector<TDataSource*> sources = FDataSources;
      for (TDataSource* s : sources)
        if (std::find(FDataSources.begin(), FDataSources.end(), s) != FDataSources.end())
          s->DataEvent(Event, Info);
    };
    tell();
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::UpdateCalcFields() {
  // Calc fields are recomputed on a field change only in edit or insert, with AutoCalcFields on
  // and a calc area present.
  if (FState != dsSetKey && FAutoCalcFields && FCalcFieldsSize > 0 && IsEditMode(FState))
    GetCalcFields(ActiveBuffer());
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize <= 0) return;
  // The state is dsCalcFields while the fields are computed, and the ScopeExit restores it even
  // when OnCalcFields raises.
  TDataSetState saved = SetTempState(dsCalcFields);
  rtl::ScopeExit restore([&] { RestoreState(saved); });
  CalculateFields(Buffer);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  // FCalcBuffer points calculated values at Buffer; in dsInternalCalc the calc area is not cleared
  // and lookups are not recomputed, so only OnCalcFields runs.
  FCalcBuffer = Buffer;
  if (FState != dsInternalCalc) {
    ClearCalcFields(Buffer);
    for (TField* f : FFields.List())
      if (f->FieldKind() == fkLookup) f->CalcLookupValue();
  }
  Notify(OnCalcFields);
}

// Walks the master chain: the source's dataset, that dataset's own source, and so on; reaching
// this dataset means the link would be circular.
bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  while (DataSource != nullptr) {
    TDataSet* ds = DataSource->DataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    DataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::DefChanged(void*) {}

void TDataSet::AddDataSource(TDataSource* Source) {
  // Each new source may bring links that need more buffers, so the ring is resized.
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source),
                     FDataSources.end());
  // During destruction the ring is not resized.
  if (!IsDestroying()) UpdateBufferCount();
}

// --- the ring of buffers ---

void TDataSet::SetBufListSize(int32_t Value) {
  // Shrinking frees buffers from the end; growing allocates new ones at the end, so existing
  // buffers keep their places.
  int32_t current = static_cast<int32_t>(FBuffers.size());
  if (current == Value) return;
  if (Value < current) {
    for (int32_t i = current - 1; i >= Value; --i)
      FreeRecordBuffer(FBuffers[static_cast<size_t>(i)]);
    FBuffers.resize(static_cast<size_t>(Value));
  } else {
    FBuffers.reserve(static_cast<size_t>(Value));
    while (static_cast<int32_t>(FBuffers.size()) < Value) FBuffers.push_back(AllocRecordBuffer());
  }
}

void TDataSet::SetBufferCount(int32_t Value) {
  if (Value <= 0) Value = 1;
  if (Value == FBufferCount) return;
  // Example: active record 5 shrunk to 3 buffers gives drop 3, so buffers 0-2 rotate to the end,
  // the active index becomes 2 and FRecordCount falls by 3.
  if (Value < FBufferCount && FRecordCount > 0) {
    // Keep the active record inside the smaller window: the records before it
    // that no longer fit go to the end of the list, which is then cut.
    int32_t drop = FActiveRecord - Value + 1;
    if (drop > 0) {
      for (int32_t i = 0; i < drop; ++i) MoveBuffer(0, static_cast<int32_t>(FBuffers.size()) - 1);
      FActiveRecord -= drop;
      FRecordCount -= drop;
      if (FCurrentRecord != -1) FCurrentRecord -= drop;
    }
  }
  // One more buffer than the window: the scratch buffer at index FRecordCount.
  SetBufListSize(Value + 1);
  FBufferCount = Value;
  if (FRecordCount > FBufferCount) FRecordCount = FBufferCount;
  // An out-of-range current index becomes -1, so the next SetCurrentRecord repositions the cursor.
  if (FCurrentRecord < 0 || FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  // A larger ring is filled with the records after the last one held.
  GetNextRecords();
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // Starts at 1, so a dataset with no links still keeps one record buffer.
  int32_t maxCount = 1;
  for (TDataSource* s : FDataSources)
    for (TDataLink* l : s->FDataLinks) maxCount = std::max(maxCount, l->BufferCount());
  SetBufferCount(maxCount);
}

void TDataSet::ClearBuffers() {
  // An empty ring counts as both BOF and EOF.
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  // A single record, active and current, fills the ring.
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::MoveBuffer(int32_t CurIndex, int32_t NewIndex) {
  // Moves one buffer to NewIndex and shifts the ones between: from 0 to 3, [a,b,c,d] becomes
  // [b,c,d,a]; from 3 to 0 it becomes [d,a,b,c].
  if (CurIndex == NewIndex) return;
  // Neighbours (every step of a one-buffer ring, the scratch buffer and the
  // record): rotating two buffers is swapping them.
  if (CurIndex == NewIndex + 1 || NewIndex == CurIndex + 1) {
    std::swap(FBuffers[static_cast<size_t>(CurIndex)], FBuffers[static_cast<size_t>(NewIndex)]);
    return;
  }
  auto first = FBuffers.begin();
  if (CurIndex < NewIndex)
    std::rotate(first + CurIndex, first + CurIndex + 1, first + NewIndex + 1);
  else
    std::rotate(first + NewIndex, first + CurIndex, first + CurIndex + 1);
}

void TDataSet::SetCurrentRecord(int32_t Index) {
  // Positions the underlying cursor on the record held in buffer Index by its flag: a real or
  // inserted record by its data, a BOF or EOF marker at that end; an index already current costs
  // nothing.
  if (FCurrentRecord == Index) return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(Index)];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  // An empty ring has no record to stand on.
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // The next record is the one after the last buffer held.
    SetCurrentRecord(FRecordCount - 1);
    // In insert mode, when the last buffer is the active one and still flagged bfCurrent, the
    // record the cursor stands on is fetched itself (gmCurrent) rather than the one after it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The fetch writes into the scratch buffer at index FRecordCount.
  bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      // A full ring rotates buffer 0 to the end: with 3 buffers, [r1,r2,r3,new] becomes
      // [r2,r3,new,r1], and r1 becomes the scratch buffer; FActiveRecord is left for the caller to
      // adjust.
      if (FRecordCount < FBufferCount)
        ++FRecordCount;
      else
        MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // On failure the ring is unchanged.
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  // The fetched record is moved to the front; a growing ring shifts the active index with it,
  // while a full ring pushes its last record into the scratch slot: [r1,r2,r3,r0] becomes
  // [r0,r1,r2,r3].
  bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// --- navigation ---

void TDataSet::DoBeforeScroll() { Notify(BeforeScroll); }
void TDataSet::DoAfterScroll() { Notify(AfterScroll); }

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  TryFinally(
      [this] {
        // InternalFirst puts the cursor before the first record, and the fetches fill the ring
        // from the top; the cleanup sets BOF and announces the change even when a fetch raises.
        InternalFirst();
        GetNextRecord();
        GetNextRecords();
      },
      [this] {
        FBOF = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  TryFinally(
      [this] {
        // Mirrors First: the ring is filled backwards from the last record, and EOF is set.
        InternalLast();
        GetPriorRecord();
        GetPriorRecords();
      },
      [this] {
        FEOF = true;
        DataEvent(deDataSetChange, 0);
        DoAfterScroll();
      });
}

int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  int32_t result = 0;
  DoBeforeScroll();
  // Moving toward an end already reached does nothing and returns 0, though BeforeScroll has
  // already been announced.
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int32_t scrollCount = 0;
    TryFinally(
        [&] {
          while (Distance > 0) {
            if (FActiveRecord < FRecordCount - 1) {
              ++FActiveRecord;
            } else {
              // A fetch into a full ring rotates every buffer by one, so the links' windows move:
              // each such step forward counts -1 in scrollCount.
              int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
              if (GetNextRecord()) {
                scrollCount -= shift;
                // The active index lands on the new record either way: a grown ring puts that
                // record one past the index, and a rotated ring moves it under the index that did
                // not change.
                if (FActiveRecord < FRecordCount - 1) ++FActiveRecord;
              } else {
                FEOF = true;
                break;
              }
            }
            --Distance;
            ++result;
          }
          while (Distance < 0) {
            if (FActiveRecord > 0) {
              --FActiveRecord;
            } else {
              int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
              if (GetPriorRecord()) {
                // Example: with a full ring of 3 and the active record at 0, MoveBy(-2) fetches
                // twice, returns -2 and sends deDataSetScroll with +2.
                scrollCount += shift;
                if (FActiveRecord > 0) --FActiveRecord;
              } else {
                FBOF = true;
                break;
              }
            }
            ++Distance;
            --result;
          }
        },
        [&] {
          // Links get the shift through Info and move their FFirstRecord by it, even when the move
          // stopped early.
          DataEvent(deDataSetScroll, scrollCount);
          DoAfterScroll();
        });
  }
  return result;
}

void TDataSet::Resync(TResyncMode Mode) {
  // The scratch buffer tests whether the cursor's record still exists before the ring is rebuilt.
  TRecordBuffer scratch = FBuffers[static_cast<size_t>(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    CursorPosChanged();
    // rmExact requires that very record; otherwise the current, next or previous record will do,
    // and if none exists the ring is emptied.
    if (GetRecord(scratch, gmCurrent, true) != grOK) DatabaseError(msg::RecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK &&
             GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Records to refetch before the found one: with rmCenter (FBufferCount - 1) / 2, so 2 of 5;
  // otherwise as many as stood before the active record.
  int32_t count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // The scratch buffer holding the found record becomes buffer 0, the only and active record; each
  // GetPriorRecord then raises the active index so it stays on that record.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  TryFinally(
      [&] {
        while (count > 0 && GetPriorRecord()) --count;
        GetNextRecords();
        GetPriorRecords();
      },
      [this] { DataEvent(deDataSetChange, 0); });
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  // The cursor is moved to the active record first, so the refresh and resync keep the row that
  // was shown.
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
}

// --- bookmarks ---

bool TDataSet::BookmarkAvailable() {
  // A bookmark exists only for a real record (bfCurrent) in browse, edit or insert.
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark result;
  if (BookmarkAvailable()) {
    result.resize(static_cast<size_t>(FBookmarkSize));
    GetBookmarkData(ActiveBuffer(), result.data());
  }
  return result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  // An empty bookmark, as GetBookmark returns when none is available, is ignored.
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  // Raises RecordNotFound when the bookmarked record is gone; otherwise centers the ring on it.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// The base dataset has no bookmarks to test or order.
bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int32_t TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// --- editing ---

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(msg::DataSetReadOnly, this);
}

void TDataSet::UpdateRecord() {
  // deUpdateRecord lets each link write its pending edits into the record buffer.
  if (!IsEditMode(FState) && FState != dsSetKey) DatabaseError(msg::NotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  // Links finish their own editing before the dataset's state is examined.
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      // An unmodified edit or insert is cancelled rather than posted.
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::CheckOperation(TDataOperation Operation, const TDataSetErrorEvent& ErrorEvent) {
  // Retries until the operation succeeds, the handler leaves daFail, or it asks for daAbort; only
  // EDatabaseError is caught, so other errors pass straight through.
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& e) {
      // Starts as daFail, so with no handler the error is raised again.
      TDataAction action = daFail;
      if (ErrorEvent) ErrorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
      // daRetry: the cursor may have moved meanwhile; position it again.
      CursorPosChanged();
    }
  }
}

void TDataSet::FreeFieldBuffers() {
  for (TField* f : FFields.List()) {
    // Every post and cancel comes here: a cast of every field to find the
    // few BLOBs cost a statement that edits many rows more than the edit.
    if (!f->IsBlob()) continue;
    auto* blob = dynamic_cast<TBlobField*>(f);
    if (blob == nullptr || !blob->Modified()) continue;
    CloseBlob(blob);
    blob->SetModified(false);
  }
}

void TDataSet::InternalPost() {
  // Required data fields may not be null, except auto-increment ones.
  for (TField* f : FFields.List())
    if (f->Required() && f->FieldKind() == fkData && f->DataType() != ftAutoInc && f->IsNull())
      DatabaseError(rtl::Format(msg::FieldRequired, f->DisplayName()), this);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  // A fresh buffer is flagged bfInserted; Insert and Append may then change the flag.
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Notify(OnNewRecord); }

void TDataSet::BeginInsertAppend() {
  // Pending edits are posted or cancelled and the dataset must be modifiable before any event for
  // the new record fires.
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    // If OnNewRecord raises, the new record is dropped: back to browse with the ring read again
    // around the cursor.
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so a new record left untouched is cancelled
  // rather than posted by CheckBrowseMode.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Notify(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The record active before the insert, remembered so the new buffer can point back to it.
  TBookmark oldCurrent = GetBookmark();
  // The scratch buffer moves in at the active index and pushes the rest down: ring [a,b,c,s] with
  // active 1 becomes [a,s,b,c]; in a full ring c then lies in the scratch slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // The new buffer remembers the record it was inserted before, so that the
  // cursor can stand there again when the insert is cancelled.
  if (FRecordCount == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else if (!oldCurrent.empty())
    SetBookmarkData(buffer, oldCurrent.data());
  if (FRecordCount < FBufferCount) ++FRecordCount;
  // The buffers after the new one shifted: none of them is where the cursor is.
  FCurrentRecord = -1;
  InsertOperation();
  EndInsertAppend();
}

void TDataSet::InsertOperation() {
  try {
    CheckOperation(&TDataSet::InternalInsert, OnEditError);
  } catch (...) {
    // The new buffer is dropped: the ring is read again around the record the
    // cursor was put back on.
    try {
      Resync(TResyncMode{});
    } catch (...) {
    }
    throw;
  }
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  // The ring is cleared and the new record placed in buffer 0 with bfEOF, so positioning on it
  // goes to the last record.
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  // The records before it are fetched backwards; each raises the active index, so the new record
  // stays active at the bottom.
  GetPriorRecords();
  InsertOperation();
  EndInsertAppend();
}

void TDataSet::Edit() {
  if (IsEditMode(FState)) return;
  // An empty dataset starts an insert instead.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Notify(BeforeEdit);
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  // Calc fields are computed for the record before the state becomes dsEdit.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Notify(AfterEdit);
}

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey UpdateRecord passes but nothing is posted here.
  if (!IsEditMode(FState)) return;
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforePost);
  CheckOperation(&TDataSet::InternalPost, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Notify(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditMode(FState)) return;
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeCancel);
  // Only a cancelled insert removes a row from view, so only it is announced as a scroll.
  bool scrollEvents = FState == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Notify(AfterCancel);
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A pending insert or set-key is cancelled rather than deleted.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(msg::DataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(TResyncMode{});
  Notify(AfterDelete);
  DoAfterScroll();
}

// --- filters ---

void TDataSet::SetFilterData(const std::string& Text, TFilterOptions Options) {
  // Stored only; nothing here filters the records again.
  FFilterText = Text;
  FFilterOptions = Options;
}
void TDataSet::SetFilterText(const std::string& Value) { SetFilterData(Value, FFilterOptions); }
void TDataSet::SetFilterOptions(TFilterOptions Value) { SetFilterData(FFilterText, Value); }
void TDataSet::SetFiltered(bool Value) { FFiltered = Value; }
void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

// =================================================================== TDataSource

TDataSource::TDataSource(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TDataSource::~TDataSource() {
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet->RemoveFreeNotification(this);
    FDataSet = nullptr;
  }
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) {
  // True when this source already lies on the chain of masters above DataSet; SetDataSet refuses
  // such a dataset as a circular link.
  while (DataSet != nullptr) {
    TDataSource* source = DataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    DataSet = source->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (IsLinkedTo(Value)) DatabaseError(msg::CircularDataLink, this);
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    FDataSet->RemoveFreeNotification(this);
  }
  FDataSet = Value;
  if (FDataSet) {
    // FreeNotification makes Notification clear FDataSet when that dataset is freed.
    FDataSet->FreeNotification(this);
    FDataSet->AddDataSource(this);
  }
  // Links learn the new dataset's state, or inactive when it is null.
  NotifyState();
}

void TDataSource::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // A freed dataset is let go so nothing points at it.
  if (Operation == rtl::opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  NotifyState();
}

void TDataSource::Edit() {
  // Only browse mode starts an automatic edit.
  if (FAutoEdit && FState == dsBrowse) FDataSet->Edit();
}

// A disabled source, or one with no dataset, counts as inactive for its links.
void TDataSource::NotifyState() { SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive); }

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  // Links are told from a copy, so one may leave the list while it is notified.
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links) l->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  // State changes always pass; other events are dropped while the source is inactive.
  if (Event == deUpdateState) {
    NotifyState();
    return;
  }
  if (FState == dsInactive) return;
  std::vector<TDataLink*> links = FDataLinks;
  for (TDataLink* l : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end())
      l->DataEvent(Event, Info);
  switch (Event) {
    case deFieldChange:
      // Links are told first, then the source's handlers: a field change passes the field,
      // record-wide changes pass nullptr.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(Info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  // A new link may need more buffers than the ring has.
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), Link), FDataLinks.end());
  if (FDataSet) FDataSet->UpdateBufferCount();
}

// ===================================================================== TDataLink

TDataLink::~TDataLink() {
  // The source forgets the link, and the ring may shrink.
  if (FDataSource) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  // Leaving the old source first makes the link inactive, then the new source decides its state
  // again.
  if (FDataSource) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
    UpdateState();
  }
  FDataSource = Value;
  if (FDataSource) FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  // Active for any state but inactive; editing only in edit or insert.
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  SetEditing(FDataSource != nullptr && IsEditMode(FDataSource->State()));
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  // Becoming active puts the window around the active record; becoming inactive resets it to 0.
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::UpdateRange() {
  // Example: dataset buffer count 10, active record 7, link buffer count 3 gives minFirst 5 and
  // maxFirst 7, so a window at 0 moves to 5 and shows records 5-7.
  TDataSet* ds = DataSet();
  int32_t minFirst = std::max(0, ds->FActiveRecord - FBufferCount + 1);
  int32_t maxFirst = std::max(0, ds->FBufferCount - FBufferCount);
  maxFirst = std::min(maxFirst, ds->FActiveRecord);
  FFirstRecord = std::clamp(FFirstRecord, minFirst, std::max(minFirst, maxFirst));
}

void TDataLink::SetBufferCount(int32_t Value) {
  // A link never asks for fewer than one buffer; only an active link resizes the ring.
  if (Value < 1) Value = 1;
  if (FBufferCount == Value) return;
  FBufferCount = Value;
  if (FActive) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

int32_t TDataLink::ActiveRecord() const {
  if (!FActive) return 0;
  // In dsSetKey the link shows one key record at 0.
  if (FDataSource->State() == dsSetKey) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  if (FActive && FDataSource->State() != dsSetKey) DataSet()->FActiveRecord = Value + FFirstRecord;
}

int32_t TDataLink::RecordCount() const {
  if (!FActive) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  // No more than the link's own window, though the ring may be larger.
  return std::min(DataSet()->FRecordCount, FBufferCount);
}

bool TDataLink::Edit() {
  // Returns whether the link ended up editing: a read-only link or one with no source never asks.
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  return FEditing;
}

int32_t TDataLink::MoveBy(int32_t Distance) { return DataSet()->MoveBy(Distance); }

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // Skipped while the link's own UpdateData writes field values, so its writes do not come
      // back to it as changes.
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int32_t count = 0;
      if (FDataSource->State() != dsSetKey) {
        int32_t active = DataSet()->FActiveRecord;
        // Example: window 3 on a full ring of 3, first 0, active 2; MoveBy(1) sends Info -1, so
        // first is -1, last 1, active 2 exceeds it by 1, and the window returns to 0 with
        // DataSetScrolled(1).
        int32_t first = FFirstRecord + static_cast<int32_t>(Event == deDataSetScroll ? Info : 0);
        int32_t last = first + FBufferCount - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        FFirstRecord = first + count;
      }
      if (Event == deDataSetChange)
        DataSetChanged();
      else if (Event == deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord: {
      FUpdating = true;
      // FUpdating is cleared again even when UpdateData raises.
      rtl::ScopeExit done([this] { FUpdating = false; });
      UpdateData();
      break;
    }
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// =============================================================== TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (FFieldNames == Value) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    // A name that cannot be found raises from GetFieldList, and the partial list is cleared so no
    // stale fields remain.
    rtl::ScopeFailure forget([this] { FFields.clear(); });
    DataSet()->GetFieldList(FFields, FFieldNames);
  }
  // The detail dataset is told only while it is active and not being destroyed: a change when
  // master fields exist, otherwise OnMasterDisable.
  if (FDataSet->Active() && !FDataSet->ComponentState().Contains(rtl::csDestroying)) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
      OnMasterDisable(*this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  // A record-wide change (nullptr) or a change to one of the master fields refetches the detail;
  // other fields and set-key mode are ignored.
  if (DataSource()->State() != dsSetKey && FDataSet->Active() && !FFields.empty() &&
      (Field == nullptr || std::find(FFields.begin(), FFields.end(), Field) != FFields.end()) &&
      OnMasterChange)
    OnMasterChange(*this);
}

}  // namespace db
