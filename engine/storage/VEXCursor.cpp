/*
 * Does a cursor's record-level work: reading and writing field values in a memory record, zeroing
 * leftover text bytes, hashing a row's unique-key values into an identity stamp, saving a position
 * as an 8-byte block, and setting projection, range and SQL filter. Field numbers come through the
 * visible (projected) list or go directly to the table list. A visible entry points to its table
 * field by FieldNoReference, and offsets, sizes and null bits always come from FFieldDefs. Each
 * change of range or filter calls DisableRecordBitmap, so the bitmap and view plan built for the
 * old conditions are not reused.
 */
#include "storage/VEXCursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXVariant.h"
#include "rtl/Lists.h"
#include "storage/VEXPassword.h"
#include "storage/VEXTableData.h"

namespace vex {

namespace {
// The layout of a saved position (design note 1).
constexpr int64_t kPositionSize = 8;
// Byte 0 holds the first-position flag, byte 1 the last-position flag, bytes 2 to 5 the page
// number and bytes 6 and 7 the item number, 8 bytes in all.
constexpr size_t kFirstAt = 0;
constexpr size_t kLastAt = 1;
constexpr size_t kPageNoAt = 2;
constexpr size_t kPageItemNoAt = 6;

// Zeroes Field from its terminator to its end: the first zero byte of an 8-bit
// text, the first zero 16-bit unit of a wide one. Nothing when the field holds
// no terminator.
void ClearAfterTerminator(uint8_t* Field, int32_t Size, bool Wide) {
  // Example: a wide field of 8 bytes with units 'A', 'B', 0 and 'x' stops at byte 4 and zeroes
  // bytes 4 to 7. In an odd-sized wide field the last byte never starts a unit.
  const int32_t unit = Wide ? 2 : 1;
  for (int32_t at = 0; at + unit <= Size; at += unit) {
    if (Field[at] == 0 && (!Wide || Field[at + 1] == 0)) {
      std::memset(Field + at, 0, static_cast<size_t>(Size - at));
      return;
    }
  }
}
}  // namespace

TVEXCursor::TVEXCursor() : FPassword(std::make_unique<TVEXPassword>()) {}

TVEXCursor::~TVEXCursor() = default;

// ---- base bodies of the virtual operations

void TVEXCursor::RenameField(std::string_view FieldName, std::string_view NewFieldName) {
  TVEXFieldDef* def = FFieldDefs.GetFieldDefByName(FieldName);
  // The lookup by the new name also finds the field itself, so renaming a field to its own name
  // raises 30346.
  if (def == nullptr) throw EVEXException(30345, "Field '%s' not found", std::string(FieldName));
  if (FFieldDefs.GetDefByName(NewFieldName) != nullptr)
    throw EVEXException(30346, "Cannot rename field '%s'. Field '%s' already exists",
                        std::string(FieldName), std::string(NewFieldName));
  def->Name = NewFieldName;
}

TVEXIndexDefs& TVEXCursor::GetIndexDefs() { return FIndexDefs; }

void TVEXCursor::FreeRecordBuffer(uint8_t*& Buffer) {
  // A null buffer is left alone.
  if (Buffer != nullptr) MemoryManager->FreeAndNillMem(Buffer);
}

// ---- field values

bool TVEXCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) {
  // The number is checked against the visible count, then mapped to the table's field number.
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    RaiseInvalidFieldNumber(10005, FieldNo, FVisibleFieldDefs.Count());
  return GetFieldDataFromRecordBuffer(FVisibleFieldDefs.GetDef(FieldNo)->FieldNoReference,
                                      FFieldDefs, Buffer, RecordBuffer);
}

void TVEXCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
  if (FieldNo < 0 || FieldNo >= FVisibleFieldDefs.Count())
    RaiseInvalidFieldNumber(10006, FieldNo, FVisibleFieldDefs.Count());
  SetFieldDataToRecordBuffer(FVisibleFieldDefs.GetDef(FieldNo)->FieldNoReference, FFieldDefs,
                             Buffer, RecordBuffer);
}

int32_t TVEXCursor::TableFieldNo(int32_t FieldNo, bool DirectAccess, int32_t DirectCode,
                                 int32_t VisibleCode) const {
  // A direct number indexes FFieldDefs, a visible one FVisibleFieldDefs. Each path has its own
  // error code.
  const TVEXFieldDefs& defs = DirectAccess ? FFieldDefs : FVisibleFieldDefs;
  if (FieldNo < 0 || FieldNo >= defs.Count())
    throw EVEXException(DirectAccess ? DirectCode : VisibleCode,
                        "Invalid field number - FieldNo = %d, FieldCount = %d", FieldNo,
                        defs.Count());
  const int32_t tableNo = DirectAccess ? FieldNo : defs.GetDef(FieldNo)->FieldNoReference;
  // A visible field whose table field went away reads as a bad number too,
  // never as a read outside the record.
  if (tableNo < 0 || tableNo >= FFieldDefs.Count())
    throw EVEXException(DirectAccess ? DirectCode : VisibleCode,
                        "Invalid field number - FieldNo = %d, FieldCount = %d", tableNo,
                        FFieldDefs.Count());
  return tableNo;
}

void TVEXCursor::GetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess) {
  const int32_t fieldNo = TableFieldNo(FieldNo, DirectAccess, 20191, 10317);
  // The number is checked before the record, so a bad number raises its own code even with no
  // record.
  if (FCurrentRecordBuffer == nullptr) RaiseNilPointer(10008);
  if (GetBitFromBuffer(fieldNo, FCurrentRecordBuffer)) {
    Value.SetNull();
    return;
  }
  // The variant takes the bytes at the field's memory offset with its memory size and base type.
  const TVEXFieldDef* def = FFieldDefs.GetDef(fieldNo);
  Value.SetData(FCurrentRecordBuffer + def->MemoryOffset, def->MemoryDataSize, def->BaseFieldType,
                true);
}

void TVEXCursor::SetFieldValue(TVEXVariant& Value, int32_t FieldNo, bool DirectAccess,
                               uint8_t* RecordBuffer) {
  const int32_t fieldNo = TableFieldNo(FieldNo, DirectAccess, 20192, 20193);
  // A null RecordBuffer means the current record.
  uint8_t* record = RecordBuffer != nullptr ? RecordBuffer : FCurrentRecordBuffer;
  if (record == nullptr) RaiseNilPointer(10012);
  if (Value.IsNull()) {
    // A null only sets the bit and leaves the field's bytes as they were; ClearStringFieldsGarbage
    // zeroes them for text fields.
    SetBitInBuffer(true, fieldNo, record);
    return;
  }
  SetBitInBuffer(false, fieldNo, record);
  const TVEXFieldDef* def = FFieldDefs.GetDef(fieldNo);
  Value.Cast(def->BaseFieldType);
  uint8_t* field = record + def->MemoryOffset;
  if (!Value.CopyDataToAddress(field, def->MemoryDataSize) &&
      IsStringBaseFieldType(def->BaseFieldType)) {
    // An empty text copies no data; its terminator still has to replace the
    // text the field held, or the old text would show through a non-null
    // field.
    const int32_t terminator = IsWideStringBaseFieldType(def->BaseFieldType) ? 2 : 1;
    // std::min keeps the terminator inside a field smaller than it, such as a one-byte wide field.
    std::memset(field, 0, static_cast<size_t>(std::min(terminator, def->MemoryDataSize)));
  }
}

void TVEXCursor::ClearStringFieldsGarbage(uint8_t* RecordBuffer) const {
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (!IsStringBaseFieldType(def->BaseFieldType)) continue;
    uint8_t* field = RecordBuffer + def->MemoryOffset;
    // A null text field is zeroed whole, so its stale bytes cannot differ between equal records.
    if (GetBitFromBuffer(i, RecordBuffer))
      std::memset(field, 0, static_cast<size_t>(def->MemoryDataSize));
    else
      ClearAfterTerminator(field, def->MemoryDataSize,
                           IsWideStringBaseFieldType(def->BaseFieldType));
  }
}

// ---- row identity

namespace {
// The number of the field named Name; with Kept, through its slot Slot
// (design note 7 of VEXCursor.h).
int32_t KeyFieldNo(const TVEXFieldDefs& FieldDefs, const std::string& Name,
                   std::vector<int32_t>* Kept, size_t Slot) {
  // Without a cache, every call is a plain name lookup.
  if (Kept == nullptr) return FieldDefs.GetDefNumberByName(Name);
  if (Slot < Kept->size()) {
    const int32_t kept = (*Kept)[Slot];
    // A cached number counts only while the field at that number still has the name. A rename or
    // reorder falls through to the lookup below.
    if (kept >= 0 && kept < FieldDefs.Count() && FieldDefs.GetDef(kept)->Name.str() == Name)
      return kept;
  } else {
    // The cache grows on first use; new slots hold -1 until looked up.
    Kept->resize(Slot + 1, -1);
  }
  const int32_t found = FieldDefs.GetDefNumberByName(Name);
  (*Kept)[Slot] = found;
  return found;
}
}  // namespace

uint64_t RowIdentityStamp(const TVEXIndexDefs& IndexDefs, const TVEXFieldDefs& FieldDefs,
                          const uint8_t* Record, std::vector<int32_t>* KeptFieldNos) {
  if (Record == nullptr) return 0;
  // A 64-bit FNV-1a hash: the standard offset basis, and each byte is mixed in by XOR and then
  // multiplied by the FNV prime.
  uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const uint8_t* Bytes, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
      hash ^= Bytes[i];
      hash *= 1099511628211ull;
    }
  };
  bool any = false;
  // Slots count key columns across all qualifying indexes in order, so a cached number belongs to
  // one column of one index.
  size_t slot = 0;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const TVEXIndexDef* index = IndexDefs.GetIndexDef(i);
    // Temporary indexes and indexes that are neither unique nor primary do not identify a row.
    if (index->Temporary || !(index->Unique || index->Primary)) continue;
    for (int32_t c = 0; c < index->ColumnCount(); ++c) {
      const int32_t fieldNo =
          KeyFieldNo(FieldDefs, index->GetIndexColumn(c)->FieldName, KeptFieldNos, slot++);
      if (fieldNo < 0) continue;
      const TVEXFieldDef* def = FieldDefs.GetDef(fieldNo);
      any = true;
      // The null flag is mixed in first, so a null value and an empty value give different stamps.
      const uint8_t isNull = GetBitFromBuffer(fieldNo, Record) ? 1 : 0;
      mix(&isNull, 1);
      if (isNull != 0) continue;
      const uint8_t* field = Record + def->MemoryOffset;
      // A negative memory size counts as 0 bytes.
      auto size = static_cast<size_t>(std::max(def->MemoryDataSize, 0));
      // A text's bytes after its terminator are not its value.
      if (IsStringBaseFieldType(def->BaseFieldType)) {
        const size_t unit = IsWideStringBaseFieldType(def->BaseFieldType) ? 2 : 1;
        size_t at = 0;
        // Example: an 8-bit field holding "abc", a zero and then "zz" stops at 3, so "zz" leaves
        // the stamp unchanged.
        while (at + unit <= size && (field[at] != 0 || (unit == 2 && field[at + 1] != 0)))
          at += unit;
        size = at;
      }
      mix(field, size);
    }
  }
  // 0 means only that no key column was found, which is why a hash of 0 becomes 1.
  if (!any) return 0;
  return hash == 0 ? 1 : hash;
}

uint64_t TVEXCursor::RowIdentity(const uint8_t* Record) const {
  return RowIdentityStamp(FIndexDefs, FFieldDefs, Record, &FIdentityFieldNos);
}

// ---- buffers and position

void TVEXCursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) {
  // The whole key buffer is zeroed (a negative size zeroes nothing) before InternalInitRecord
  // prepares it as a record.
  std::memset(RecordBuffer, 0, static_cast<size_t>(std::max(FKeyBufferSize, 0)));
  InternalInitRecord(RecordBuffer, false);
}

TVEXMemBlock TVEXCursor::SavePosition() const {
  TVEXMemBlock pos = TVEXMemBlock::GetMem(kPositionSize);
  uint8_t* p = pos.As<uint8_t>();
  p[kFirstAt] = FirstPosition ? 1 : 0;
  p[kLastAt] = LastPosition ? 1 : 0;
  std::memcpy(p + kPageNoAt, &CurrentRecordID.PageNo, sizeof(int32_t));
  std::memcpy(p + kPageItemNoAt, &CurrentRecordID.PageItemNo, sizeof(uint16_t));
  return pos;
}

void TVEXCursor::RestorePosition(const TVEXMemBlock& Pos) {
  // An empty block leaves the position as it is.
  if (!Pos) return;
  const uint8_t* p = Pos.As<uint8_t>();
  FirstPosition = p[kFirstAt] != 0;
  LastPosition = p[kLastAt] != 0;
  int32_t pageNo;
  uint16_t pageItemNo;
  std::memcpy(&pageNo, p + kPageNoAt, sizeof(pageNo));
  std::memcpy(&pageItemNo, p + kPageItemNoAt, sizeof(pageItemNo));
  CurrentRecordID = {pageNo, pageItemNo};
}

// ---- view

void TVEXCursor::SetIndexName(std::string_view Value) {
  FIndexName = Value;
  const TVEXIndexDef* def = FIndexDefs.GetIndexDefByName(Value);
  // An unknown name is still stored, but with index id -1, which ViewBitmap reads as no index.
  FIndexID = def != nullptr ? def->ObjectID : -1;
}

void TVEXCursor::DisableRecordBitmap() {
  if (RecordBitmap) RecordBitmap->Clear();
  ViewPlan.reset();
}

TVEXRecordBitmap* TVEXCursor::ViewBitmap() const {
  TVEXRecordBitmap* bitmap = RecordBitmap.get();
  // The bitmap is returned only when it is active, not built on an index, and not outdated, and
  // when the cursor has no index order, no DISTINCT and no record filter.
  if (bitmap == nullptr || !bitmap->Active() || bitmap->IndexBased() || IndexID() != -1 ||
      IsDistinctApplied() || FilterRecord || bitmap->Outdated())
    return nullptr;
  return bitmap;
}

void TVEXCursor::ApplyProjection(const rtl::TStringList& FieldNamesList,
                                 const rtl::TStringList& AliasList) {
  const int32_t count = FieldNamesList.Count();
  if (count != AliasList.Count())
    throw EVEXException(10321, "Error - different list lengths. L1 = %d, L2 = %d", count,
                        AliasList.Count());
  if (count == 0) throw EVEXException(10322, "No fields were specified while setting projection");
  // Every name is checked before the visible list is touched, so a bad name
  // leaves the projection that was in place.
  for (int32_t i = 0; i < count; ++i) {
    // Example: projecting A and Z where Z is unknown raises 10323, and A and B stay visible as
    // before.
    if (FFieldDefs.GetDefNumberByName(FieldNamesList[i]) == -1)
      throw EVEXException(10323, "Cannot find field %s", FieldNamesList[i]);
  }
  FVisibleFieldDefs.Clear();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t tableNo = FFieldDefs.GetDefNumberByName(FieldNamesList[i]);
    TVEXFieldDef* copy = FVisibleFieldDefs.AddCreated();
    copy->Assign(*FFieldDefs.GetDef(tableNo));
    copy->FieldNoReference = tableNo;
    const std::string& alias = AliasList[i];
    if (alias.empty()) continue;
    // The copy is already in the list, so its name is cleared first, or the lookup below would
    // find the copy itself.
    copy->Name = "";
    // Candidates run from n = 0 to count, count + 1 distinct names against at most count - 1 other
    // entries, so one is always free. Aliases "X" and "X" give "X" and "X_1".
    for (int32_t n = 0; n <= count; ++n) {
      const std::string candidate = n == 0 ? alias : alias + "_" + std::to_string(n);
      if (FVisibleFieldDefs.GetDefNumberByName(candidate) == -1) {
        copy->Name = candidate;
        break;
      }
    }
  }
}

void TVEXCursor::ResetRange() {
  RangeStartBuffer = nullptr;
  RangeEndBuffer = nullptr;
  DisableRecordBitmap();
}

void TVEXCursor::ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                            int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
  RangeStartBuffer = StartBuffer;
  RangeEndBuffer = EndBuffer;
  RangeStartKeyFieldCount = StartKeyFieldCount;
  RangeEndKeyFieldCount = EndKeyFieldCount;
  RangeStartExclusive = StartExclusive;
  RangeEndExclusive = EndExclusive;
  DisableRecordBitmap();
}

void TVEXCursor::SetSQLFilter(TVEXBaseExpression* FilterExpr, TVEXAO* ParentQueryAO,
                              TVEXCursor* ParentCursor) {
  SQLFilterExpression = FilterExpr;
  // The filter expression is bound to this cursor and to the parent query and cursor it may refer
  // to.
  if (FilterExpr != nullptr) FilterExpr->AssignCursor(this, ParentQueryAO, ParentCursor);
  DisableRecordBitmap();
}

}  // namespace vex
