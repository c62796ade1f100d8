#include "storage/VEXFieldManager.h"

#include <cstring>
#include <limits>

#include "foundation/VEXExcept.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXVariant.h"

namespace vex {

namespace {

bool IsSignedType(TVEXBaseFieldType Type) {
  return Type >= bftSignedInt8 && Type <= bftSignedInt64;
}

[[noreturn]] void RaiseInvalidHeader() { throw EVEXException(20164, "Invalid table header data"); }

// Without BLOB fields the disk and memory layouts are the same bytes (each
// field's disk and memory sizes agree, the offsets follow from them): the
// size of such a record, where a conversion either way is one copy; -1 where
// the layouts differ. The laid-out list's summary answers at once (every
// record read or written asks).
int32_t SameLayoutSize(const TVEXFieldDefs& Defs) {
  if (const TVEXFieldDefs::TLayoutSummary* layout = Defs.LayoutSummary())
    return layout->SameLayouts ? layout->MemoryRecordSize : -1;
  int32_t size = Defs.GetNullBitmapSize();
  bool same = true;
  Defs.ForEachField([&](const TVEXFieldDef& def) {
    same = same && def.DiskOffset == size && def.MemoryOffset == size &&
           def.DiskDataSize == def.MemoryDataSize;
    size += def.DiskDataSize;
  });
  return same ? size : -1;
}

}  // namespace

int64_t ReadFieldInteger(const uint8_t* Data, int32_t Size, TVEXBaseFieldType Type) {
  uint64_t raw = 0;
  const int32_t n = Size < 8 ? Size : 8;
  for (int32_t i = 0; i < n; ++i) raw |= static_cast<uint64_t>(Data[i]) << (8 * i);
  if (IsSignedType(Type) && n > 0 && n < 8 && (Data[n - 1] & 0x80) != 0) {
    raw |= ~uint64_t{0} << (8 * n);
  }
  return static_cast<int64_t>(raw);
}

void WriteFieldInteger(uint8_t* Data, int32_t Size, int64_t Value) {
  const auto raw = static_cast<uint64_t>(Value);
  const int32_t n = Size < 8 ? Size : 8;
  for (int32_t i = 0; i < n; ++i) Data[i] = static_cast<uint8_t>(raw >> (8 * i));
}

TVEXBaseFieldManager::TVEXBaseFieldManager(TVEXManagedTable* aTableData) : FTableData(aTableData) {}

TVEXBaseFieldManager::~TVEXBaseFieldManager() = default;

void TVEXBaseFieldManager::LoadMetadata(TVEXStream& Stream) {
  FFieldDefs.LoadFromStream(Stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TVEXBaseFieldManager::SaveMetadata(TVEXStream& Stream) const {
  FFieldDefs.SaveToStream(Stream);
}

void TVEXBaseFieldManager::LoadMostUpdated(std::span<const uint8_t> Buf, int32_t& Offset) {
  if (Offset < 0 || static_cast<size_t>(Offset) + 4 > Buf.size()) RaiseInvalidHeader();
  int32_t count;
  std::memcpy(&count, Buf.data() + Offset, 4);
  const size_t end =
      static_cast<size_t>(Offset) + 4 + 8 * static_cast<size_t>(count < 0 ? 0 : count);
  if (count < 0 || end > Buf.size()) RaiseInvalidHeader();
  // Into the room the counters already have: every record read of a disk
  // table loads them, nearly always the same count.
  FLastAutoIncValues.resize(static_cast<size_t>(count));
  if (count > 0)
    std::memcpy(FLastAutoIncValues.data(), Buf.data() + Offset + 4, 8 * FLastAutoIncValues.size());
  Offset = static_cast<int32_t>(end);
}

void TVEXBaseFieldManager::SaveMostUpdated(std::span<uint8_t> Buf, int32_t& Offset) const {
  const auto count = static_cast<int32_t>(FLastAutoIncValues.size());
  const size_t end =
      static_cast<size_t>(Offset < 0 ? 0 : Offset) + 4 + 8 * FLastAutoIncValues.size();
  if (Offset < 0 || end > Buf.size()) RaiseInvalidHeader();
  std::memcpy(Buf.data() + Offset, &count, 4);
  if (count > 0)
    std::memcpy(Buf.data() + Offset + 4, FLastAutoIncValues.data(), 8 * FLastAutoIncValues.size());
  Offset = static_cast<int32_t>(end);
}

void TVEXBaseFieldManager::InitLastAutoIncValues() {
  FLastAutoIncValues.assign(static_cast<size_t>(FFieldDefs.Count()), 0);
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (IsAutoIncAdvancedFieldType(def->AdvancedFieldType)) {
      FLastAutoIncValues[static_cast<size_t>(i)] = def->AutoincInitialValue;
    }
  }
}

// Design note: a table with a BLOB field has a memory layout that differs
// from the disk one only in each BLOB slot's last 4 bytes, so the field by
// field conversion (one copy per field, after a fill of the whole memory
// record) did the same work as a copy of each stretch between two BLOBs and
// a zero fill of each BLOB slot's rest, in some six times the calls for the
// guest table every room search reads (twenty against three or four). The
// conversions take the stretches and gaps the layout summary notes
// (TLayoutSummary::CopyRuns, MemoryGaps): every target byte is written once,
// by the same source byte or the same zero as field by field; and the disk
// record has no gaps, as the runs cover it whole. Field by field stays for a
// list not laid out, and for a layout where some field's disk bytes exceed
// its memory ones. Twin test: FieldManagerRecordLayouts.
// RunsConvertAsFieldByField in VEXFieldManagerTest.
namespace {

// Field by field from one layout to the other: the target record (of
// TargetSize bytes a field) zeroed, the null bitmap copied, then each
// field's disk bytes from SourceOffset to TargetOffset.
void ConvertFieldByField(const TVEXFieldDefs& Defs, const uint8_t* Source, uint8_t* Target,
                         int32_t TVEXFieldDef::*SourceOffset, int32_t TVEXFieldDef::*TargetOffset,
                         int32_t TVEXFieldDef::*TargetSize) {
  int32_t size = Defs.GetNullBitmapSize();
  Defs.ForEachField([&](const TVEXFieldDef& def) { size += def.*TargetSize; });
  std::memset(Target, 0, static_cast<size_t>(size));
  std::memcpy(Target, Source, static_cast<size_t>(Defs.GetNullBitmapSize()));
  Defs.ForEachField([&](const TVEXFieldDef& def) {
    std::memcpy(Target + def.*TargetOffset, Source + def.*SourceOffset,
                static_cast<size_t>(def.DiskDataSize));
  });
}

}  // namespace

void DiskRecordToMemRecordFieldByField(const TVEXFieldDefs& Defs, const uint8_t* DiskRecordBuffer,
                                       uint8_t* MemRecordBuffer) {
  ConvertFieldByField(Defs, DiskRecordBuffer, MemRecordBuffer, &TVEXFieldDef::DiskOffset,
                      &TVEXFieldDef::MemoryOffset, &TVEXFieldDef::MemoryDataSize);
}

void MemRecordToDiskRecordFieldByField(const TVEXFieldDefs& Defs, const uint8_t* MemRecordBuffer,
                                       uint8_t* DiskRecordBuffer) {
  ConvertFieldByField(Defs, MemRecordBuffer, DiskRecordBuffer, &TVEXFieldDef::MemoryOffset,
                      &TVEXFieldDef::DiskOffset, &TVEXFieldDef::DiskDataSize);
}

void TVEXBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* DiskRecordBuffer,
                                                             uint8_t* MemRecordBuffer) const {
  // With the same layouts the zeroed record with the null bitmap and every
  // field copied in is the disk record itself, taken in one copy instead of
  // one per field.
  if (const int32_t same = SameLayoutSize(FFieldDefs); same >= 0) {
    std::memcpy(MemRecordBuffer, DiskRecordBuffer, static_cast<size_t>(same));
    return;
  }
  const TVEXFieldDefs::TLayoutSummary* layout = FFieldDefs.LayoutSummary();
  if (layout == nullptr || layout->CopyRuns.empty()) {
    DiskRecordToMemRecordFieldByField(FFieldDefs, DiskRecordBuffer, MemRecordBuffer);
    return;
  }
  for (const TVEXFieldDefs::TLayoutSummary::TCopyRun& run : layout->CopyRuns)
    std::memcpy(MemRecordBuffer + run.MemoryOffset, DiskRecordBuffer + run.DiskOffset,
                static_cast<size_t>(run.Size));
  for (const TVEXFieldDefs::TLayoutSummary::TMemoryGap& gap : layout->MemoryGaps)
    std::memset(MemRecordBuffer + gap.Offset, 0, static_cast<size_t>(gap.Size));
}

void TVEXBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* MemRecordBuffer,
                                                             uint8_t* DiskRecordBuffer) const {
  // With the same layouts the zeroed disk record with the null bitmap and
  // every field copied in is the memory record's first bytes, taken in one
  // copy (every post writes one).
  if (const int32_t same = SameLayoutSize(FFieldDefs); same >= 0) {
    std::memcpy(DiskRecordBuffer, MemRecordBuffer, static_cast<size_t>(same));
    return;
  }
  const TVEXFieldDefs::TLayoutSummary* layout = FFieldDefs.LayoutSummary();
  if (layout == nullptr || layout->CopyRuns.empty()) {
    MemRecordToDiskRecordFieldByField(FFieldDefs, MemRecordBuffer, DiskRecordBuffer);
    return;
  }
  for (const TVEXFieldDefs::TLayoutSummary::TCopyRun& run : layout->CopyRuns)
    std::memcpy(DiskRecordBuffer + run.DiskOffset, MemRecordBuffer + run.MemoryOffset,
                static_cast<size_t>(run.Size));
}

bool TVEXBaseFieldManager::CompareRecordBuffers(const uint8_t* RecordBuffer1,
                                                const uint8_t* RecordBuffer2) const {
  // Byte for byte: a field's data may hold zero bytes anywhere (256 is 00 01),
  // so nothing here may stop at a zero.
  if (std::memcmp(RecordBuffer1, RecordBuffer2,
                  static_cast<size_t>(FFieldDefs.GetNullBitmapSize())) != 0) {
    return false;
  }
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (std::memcmp(RecordBuffer1 + def->MemoryOffset, RecordBuffer2 + def->MemoryOffset,
                    static_cast<size_t>(def->DiskDataSize)) != 0) {
      return false;
    }
  }
  return true;
}

bool TVEXBaseFieldManager::BlobFieldsPresent() const {
  // The first BLOB field decides: the laid-out list names it, else a walk
  // finds it; its block size is read as it is now.
  int32_t first = -1;
  if (const TVEXFieldDefs::TLayoutSummary* layout = FFieldDefs.LayoutSummary()) {
    first = layout->FirstBlobField;
  } else {
    for (int32_t i = 0; i < FFieldDefs.Count() && first < 0; ++i)
      if (IsBLOBBaseFieldType(FFieldDefs.GetDef(i)->BaseFieldType)) first = i;
  }
  if (first < 0) return false;
  const TVEXFieldDef* def = FFieldDefs.GetDef(first);
  if (def->BLOBBlockSize <= 0)
    throw EVEXException(10421, "BLOB block size should be > 0 for field %s", def->Name.str());
  return true;
}

void TVEXBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TVEXManagerSession& /*Session*/,
                                                            uint8_t* RecordBuffer) {
  // A laid-out list without any default has nothing to fill (every new
  // record asks).
  if (const TVEXFieldDefs::TLayoutSummary* layout = FFieldDefs.LayoutSummary();
      layout != nullptr && !layout->HasDefaults)
    return;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (IsBLOBBaseFieldType(def->BaseFieldType) || def->DefaultValue.IsNull()) continue;
    uint8_t* slot = RecordBuffer + def->MemoryOffset;
    if (def->DefaultValueExpr != nullptr) {
      TVEXVariant* value = def->DefaultValueExpr->GetValue(true);
      // A default that works out to null leaves the field null: clearing the
      // bit over a zero-filled slot would make up a value (day 0 is no date).
      if (value == nullptr || value->IsNull()) continue;
      value->Cast(def->BaseFieldType);
      value->CopyDataToAddress(slot, def->MemoryDataSize);
    } else if (def->DefaultValue.DataType() == def->BaseFieldType) {
      def->DefaultValue.CopyDataToAddress(slot, def->MemoryDataSize);
    } else {
      // A default kept in another type than its field's would otherwise put
      // that type's bytes into the slot.
      TVEXVariant value;
      value.Assign(def->DefaultValue, true);
      value.Cast(def->BaseFieldType);
      value.CopyDataToAddress(slot, def->MemoryDataSize);
    }
    SetBitInBuffer(false, i, RecordBuffer);
  }
}

void TVEXBaseFieldManager::ApplyAutoincsToRecordBuffer(TVEXManagerSession& Session,
                                                       uint8_t* RecordBuffer) {
  // A laid-out list without any counter has nothing to count (every new
  // record asks).
  if (const TVEXFieldDefs::TLayoutSummary* layout = FFieldDefs.LayoutSummary();
      layout != nullptr && !layout->HasAutoincs)
    return;
  for (int32_t i = 0; i < FFieldDefs.Count(); ++i) {
    const TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (!IsAutoIncAdvancedFieldType(def->AdvancedFieldType)) continue;
    uint8_t* slot = RecordBuffer + def->MemoryOffset;
    if (GetBitFromBuffer(i, RecordBuffer)) {
      const int64_t value = GetNextAutoinc(Session, i);
      WriteFieldInteger(slot, def->MemoryDataSize, value);
      SetBitInBuffer(false, i, RecordBuffer);
    } else {
      UpdateLastAutoinc(Session, i,
                        ReadFieldInteger(slot, def->MemoryDataSize, def->BaseFieldType));
    }
  }
}

void TVEXBaseFieldManager::KeepAutoincsOfRecordBuffer(const uint8_t* RecordBuffer) {
  const size_t counters = FLastAutoIncValues.size();
  for (int32_t i = 0; i < FFieldDefs.Count() && static_cast<size_t>(i) < counters; ++i) {
    const TVEXFieldDef* def = FFieldDefs.GetDef(i);
    if (!IsAutoIncAdvancedFieldType(def->AdvancedFieldType)) continue;
    if (GetBitFromBuffer(i, RecordBuffer)) continue;
    const int64_t value =
        ReadFieldInteger(RecordBuffer + def->MemoryOffset, def->MemoryDataSize, def->BaseFieldType);
    int64_t& last = FLastAutoIncValues[static_cast<size_t>(i)];
    if (value > last) last = value;
  }
}

void TVEXBaseFieldManager::CheckCounterNo(int32_t FieldNo) const {
  if (FieldNo < 0 || FieldNo >= FFieldDefs.Count()) {
    throw EVEXException(30402, "Field #%d not found", FieldNo);
  }
  if (static_cast<size_t>(FieldNo) >= FLastAutoIncValues.size()) {
    throw EVEXException(30403, "Field #%d not found", FieldNo);
  }
}

int64_t TVEXBaseFieldManager::IncrementAutoinc(int32_t FieldNo) {
  CheckCounterNo(FieldNo);
  const TVEXFieldDef* def = FFieldDefs.GetDef(FieldNo);
  int64_t& last = FLastAutoIncValues[static_cast<size_t>(FieldNo)];
  const int64_t increment = def->AutoincIncrement == 0 ? 1 : def->AutoincIncrement;
  int64_t next;
  const bool overflow = __builtin_add_overflow(last, increment, &next);
  // Past the end of Int64 a counting-up counter has passed every maximum.
  const bool aboveMax = def->AutoincMaxValue != 0 &&
                        ((overflow && increment > 0) || (!overflow && next > def->AutoincMaxValue));
  auto exceeded = [&]() {
    return EVEXException(20160, "Autoinc max value exceeded for field '%s'", def->Name.str());
  };
  if (aboveMax) {
    if (!def->AutoincCycled) {
      last = overflow ? INT64_MAX : next;
      throw exceeded();
    }
    next = def->AutoincMinValue;
  } else if (overflow) {
    last = increment > 0 ? INT64_MAX : INT64_MIN;
    throw exceeded();
  }
  last = next;
  TVEXIntegerRange range = IntegerRangeOf(def->BaseFieldType);
  // The dataset holds every counter but the 8-byte one in a 32-bit signed
  // field: a 4-byte unsigned counter past its upper half would be read back
  // there as a negative number, so the counter ends where the field does.
  if (def->AdvancedFieldType == aftAutoIncCardinal) range.Max = INT32_MAX;
  if (next < range.Min || next > range.Max) throw exceeded();
  return next;
}

int64_t TVEXBaseFieldManager::GetNextAutoinc(TVEXManagerSession& Session, int32_t FieldNo) {
  const int64_t value = IncrementAutoinc(FieldNo);
  Session.SetSequenceValue(FFieldDefs.GetDef(FieldNo)->ObjectID, value);
  return value;
}

void TVEXBaseFieldManager::UpdateLastAutoinc(TVEXManagerSession& Session, int32_t FieldNo,
                                             int64_t InsertedValue) {
  CheckCounterNo(FieldNo);
  int64_t& last = FLastAutoIncValues[static_cast<size_t>(FieldNo)];
  if (InsertedValue <= last) return;
  last = InsertedValue;
  Session.SetSequenceValue(FFieldDefs.GetDef(FieldNo)->ObjectID, InsertedValue);
}

int64_t TVEXBaseFieldManager::GetLastAutoinc(TVEXManagerSession& Session, int32_t FieldNo) {
  const TVEXFieldDef* def = FFieldDefs.GetDef(FieldNo);
  int64_t value = 0;
  if (Session.GetSequenceValue(def->ObjectID, value)) return value;
  if (Session.GetMultiUser()) {
    throw EVEXException(30012,
                        "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                        def->Name.str());
  }
  if (!IsAutoIncAdvancedFieldType(def->AdvancedFieldType)) return 0;
  CheckCounterNo(FieldNo);
  return FLastAutoIncValues[static_cast<size_t>(FieldNo)];
}

}  // namespace vex
