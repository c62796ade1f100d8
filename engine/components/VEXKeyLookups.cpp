// Look-ups of a local cursor's table by an index's key (see VEXKeyLookups.h).
#include "components/VEXKeyLookups.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string_view>

#include "components/VEXLocalCursor.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXNumberSort.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXTypesRoutines.h"
#include "foundation/value/VEXVariant.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXIndexManager.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/VEXTableData.h"

namespace vex {

// Returns how many buffers there were before the call, so the caller initialises only the new
// ones. For example, with 4 buffers of the same size and a Count of 10, it returns 4 and adds 6.
// Each buffer takes the size rounded up to 16 bytes: a Bytes of 20 gives a stride of 32.
size_t TVEXBufferRows::Grow(size_t Count, int32_t Bytes) {
  // A new size makes every earlier buffer unusable, so they are all dropped. Because Size starts
  // at -1 and no buffer is ever made at that size, Grow(0, -1) always leaves no rows.
  if (Bytes != Size) {
    Rows.clear();
    Pieces.clear();
    Size = Bytes;
  }
  const size_t had = Rows.size();
  // Nothing is made here, and the result can be larger than Count.
  if (had >= Count) return had;
  // Each buffer on a boundary of 16 bytes, as the heap gives a block.
  const auto stride = (static_cast<size_t>(Bytes) + 15) & ~size_t{15};
  // At least one buffer goes to each piece, even where one stride is larger than kPieceBytes.
  const size_t perPiece = std::max<size_t>(1, kPieceBytes / stride);
  Rows.reserve(Count);
  while (Rows.size() < Count) {
    // The last piece holds only the rows still missing.
    const size_t rows = std::min(perPiece, Count - Rows.size());
    Pieces.emplace_back(MemoryManager->AllocKeptMem(static_cast<int64_t>(stride * rows)));
    for (size_t i = 0; i < rows; ++i) Rows.push_back(Pieces.back().As<uint8_t>() + i * stride);
  }
  return had;
}

TVEXKeyLookups::TVEXKeyLookups() = default;
TVEXKeyLookups::~TVEXKeyLookups() = default;

// FSearch goes with the index it walked. FKey and the batch buffers stay allocated, and a later
// Prepare replaces or empties them.
void TVEXKeyLookups::Reset() noexcept {
  FIndexID = -1;
  FCursor = nullptr;
  FData = nullptr;
  FSearch.reset();
  FKept.clear();
}

bool TVEXKeyLookups::Prepare(TVEXLocalCursor& Cursor, int32_t IndexID, int32_t KeyFieldCount) {
  // Ready() stays false on every failing return below, because FData is set only at the end of a
  // successful prepare.
  FIndexID = -1;
  FData = nullptr;
  TVEXTableData* data = Cursor.TableData();
  if (data == nullptr) return false;
  TVEXLockGuard lock(data->DatabaseLock());
  TVEXBaseIndexManager* indexes = data->IndexManager();
  const auto* def =
      indexes != nullptr
          ? static_cast<const TVEXIndexDef*>(indexes->IndexDefs().GetDefByObjectId(IndexID))
          : nullptr;
  // A key longer than the index's columns cannot be looked up through it.
  if (def == nullptr || def->Temporary || def->ColumnCount() < KeyFieldCount) return false;
  FFieldNos.clear();
  FKeyBytesAt.clear();
  FKeyTypes.clear();
  FTextKey = false;
  for (int32_t c = 0; c < KeyFieldCount; ++c) {
    const int32_t fieldNo =
        Cursor.FieldDefs().GetDefNumberByName(def->GetIndexColumn(c)->FieldName);
    // Any key column the cursor's field definitions lack fails the whole prepare. The lists may
    // then be half built, but Ready() stays false.
    if (fieldNo < 0) return false;
    FFieldNos.push_back(fieldNo);
    const TVEXFieldDef& field = *Cursor.FieldDefs().GetDef(fieldNo);
    FKeyBytesAt.emplace_back(field.MemoryOffset, field.MemoryDataSize);
    FKeyTypes.push_back(field.BaseFieldType);
    FTextKey = FTextKey || IsStringBaseFieldType(field.BaseFieldType);
  }
  FCursor = &Cursor;
  FData = data;
  FIndexID = IndexID;
  // The key record is made for this cursor's key buffer size. After Prepare returns true,
  // WriteKey, EstimateKeyRecords and FindNext all read it.
  FKey = Cursor.AllocateKeyRecordBuffer();
  Cursor.InternalInitKeyBuffer(FKey.As<uint8_t>());
  // The scratch key and the key rows are dropped, so FindBatch remakes them at this cursor's size.
  FKeyScratch.Reset();
  FKeyRows.Grow(0, -1);
  FKept.clear();
  // A key of one integer column orders a batch's look-ups by its numbers.
  FNumberType = bftUnknown;
  if (KeyFieldCount == 1) {
    const TVEXBaseFieldType type = FKeyTypes[0];
    if (type >= bftSignedInt8 && type <= bftUnsignedInt32) FNumberType = type;
  }
  // A key over only a prefix of a unique index can match several records. For example, a key of
  // column A on a unique index over (A, B) is not unique.
  FUnique = (def->Unique || def->Primary) && def->ColumnCount() == KeyFieldCount;
  TVEXBaseFieldManager* fields = data->GetFieldManager();
  // FRecordsAsShown holds only if the table's memory record ends exactly at the cursor's bookmark.
  FRecordsAsShown = fields != nullptr &&
                    fields->FieldDefs().GetMemoryRecordBufferSize() == Cursor.BookmarkOffset();
  return true;
}

namespace {
// Value into field FieldNo of Record as TVEXCursor::SetFieldValue writes it,
// but a value longer than the field is told, not copied (design note 1).
TVEXKeyFit WriteKeyValue(TVEXLocalCursor& Cursor, TVEXVariant& Value, int32_t FieldNo,
                         uint8_t* Record) {
  // A null value is written as it is, with no cast and no length check.
  if (!Value.IsNull()) {
    const TVEXFieldDef& def = *Cursor.FieldDefs().GetDef(FieldNo);
    Value.Cast(def.BaseFieldType);
    // The check runs after the cast because the cast can change the value's size. On TooLong the
    // column is left unwritten.
    if (!Value.IsNull() && Value.DataSize() > def.MemoryDataSize) return TVEXKeyFit::TooLong;
  }
  Cursor.SetFieldValue(Value, FieldNo, true, Record);
  return TVEXKeyFit::Fits;
}
}  // namespace

// Key holds one value per key column, in FieldNos() order. The values can be cast in place, and
// writing stops at the first value that is too long.
TVEXKeyFit TVEXKeyLookups::WriteKey(TVEXVariant* Key) {
  if (FData == nullptr) RaiseNilPointer(10315);
  TVEXLocalCursor& Cursor = *FCursor;
  uint8_t* const key = FKey.As<uint8_t>();
  for (size_t c = 0; c < FFieldNos.size(); ++c)
    if (WriteKeyValue(Cursor, Key[c], FFieldNos[c], key) == TVEXKeyFit::TooLong)
      return TVEXKeyFit::TooLong;
  // Equal keys must be equal bytes whatever an earlier, longer key left.
  if (FTextKey) Cursor.ClearStringFieldsGarbage(key);
  return TVEXKeyFit::Fits;
}

int64_t TVEXKeyLookups::EstimateKeyRecords() {
  if (FData == nullptr) RaiseNilPointer(10315);
  return FData->EstimateEqualKeyRecords(FCursor->GetSessionID(), FIndexID, FKey.As<uint8_t>(),
                                        FCursor->KeyBufferSize(),
                                        static_cast<int32_t>(FFieldNos.size()));
}

// A unique key ignores Restart and FSearch: each call makes its own descent. Any other key keeps
// its place in FSearch between calls, and Restart begins the walk again.
bool TVEXKeyLookups::FindNext(bool Restart, TVEXPageItemID& Found) {
  if (FData == nullptr) RaiseNilPointer(10315);
  TVEXLocalCursor& Cursor = *FCursor;
  const auto keyFields = static_cast<int32_t>(FFieldNos.size());
  return FUnique ? FData->FindFirstEqualKey(Cursor.GetSessionID(), FIndexID, FKey.As<uint8_t>(),
                                            Cursor.KeyBufferSize(), keyFields, Found)
                 : FData->FindEqualKey(Cursor.GetSessionID(), FIndexID, FKey.As<uint8_t>(),
                                       Cursor.KeyBufferSize(), keyFields, Restart, FSearch, Found);
}

void TVEXKeyLookups::FindBatch(TVEXVariant* Keys, const std::vector<uint8_t>& HasKey, int32_t Count,
                               bool DescentReads, bool PageOrderReads) {
  // FKept is emptied before the readiness check, so an unready or empty batch reports no row as
  // kept. HasKey must have at least Count entries, and Keys must have Count times the key column
  // count.
  FKept.assign(static_cast<size_t>(std::max(Count, 0)), 0);
  if (FData == nullptr || Count <= 0) return;
  TVEXLocalCursor& Cursor = *FCursor;
  const size_t fields = FFieldNos.size();
  // The scratch key is made once after each Prepare, at this cursor's key size.
  if (!FKeyScratch) {
    FKeyScratch = Cursor.AllocateKeyRecordBuffer();
    Cursor.InternalInitKeyBuffer(FKeyScratch.As<uint8_t>());
  }
  uint8_t* const scratch = FKeyScratch.As<uint8_t>();
  // The rows whose key fits the index, each with its key columns' bytes as
  // the key record holds them (design note 15 of VEXAOTableDataset.h) and
  // what orders it. A key that does not fit is left to the row's own
  // look-up.
  FSlots.clear();
  FSlots.reserve(static_cast<size_t>(Count));
  FBytes.clear();
  for (int32_t row = 0; row < Count; ++row) {
    if (HasKey[static_cast<size_t>(row)] == 0) continue;
    TVEXVariant* values = Keys + static_cast<size_t>(row) * fields;
    bool fits = true;
    for (size_t c = 0; c < fields && fits; ++c)
      fits = WriteKeyValue(Cursor, values[c], FFieldNos[c], scratch) == TVEXKeyFit::Fits;
    // A key that does not fit leaves the row not kept, and the caller looks that row up itself.
    if (!fits) continue;
    if (FTextKey) Cursor.ClearStringFieldsGarbage(scratch);
    // BytesSize is known only after the columns are appended. For example, two int32 columns give
    // 8 bytes, and the third kept slot has a BytesAt of 16.
    TSlot slot{row, 0, static_cast<uint32_t>(FBytes.size()), 0};
    for (const auto& [offset, size] : FKeyBytesAt)
      FBytes.append(reinterpret_cast<const char*>(scratch) + offset, static_cast<size_t>(size));
    slot.BytesSize = static_cast<uint32_t>(FBytes.size()) - slot.BytesAt;
    // The number is read back from the written key, so it is the value after the cast.
    if (FNumberType != bftUnknown)
      slot.Number = LoadInteger(scratch + FKeyBytesAt[0].first, FNumberType);
    FSlots.push_back(slot);
  }
  OrderSlots();
  const std::string_view bytes(FBytes);
  // The key records, in the order of the look-ups.
  const size_t keys = FSlots.size();
  // Only the key records that Grow adds are initialised. Records kept from an earlier batch have
  // their key columns overwritten below.
  for (size_t made = FKeyRows.Grow(keys, Cursor.KeyBufferSize()); made < keys; ++made)
    Cursor.InternalInitKeyBuffer(FKeyRows.Rows[made]);
  FOrdered.resize(keys);
  for (size_t i = 0; i < keys; ++i) {
    uint8_t* key = FKeyRows.Rows[i];
    const char* from = bytes.data() + FSlots[i].BytesAt;
    for (size_t c = 0; c < fields; ++c) {
      const auto& [offset, size] = FKeyBytesAt[c];
      SetBitInBuffer(false, FFieldNos[c], key);
      std::memcpy(key + offset, from, static_cast<size_t>(size));
      from += size;
    }
    FOrdered[i] = key;
  }
  // The look-ups, and the records read for them, kept per row.
  const bool reads = DescentReads || PageOrderReads;
  FOrderedRecords.clear();
  if (reads) {
    // Record buffers are indexed by row, not by slot, so Read(Row) finds its buffer directly.
    // FOrderedRecords lists the same buffers in look-up order.
    FRecordRows.Grow(static_cast<size_t>(Count), Cursor.RecordBufferSize());
    for (const TSlot& slot : FSlots)
      FOrderedRecords.push_back(FRecordRows.Rows[static_cast<size_t>(slot.Row)]);
  }
  FOrderedFound.resize(FOrdered.size());
  FOrderedRead.assign(reads ? FSlots.size() : 0, 0);
  FData->FindFirstEqualKeys(
      Cursor.GetSessionID(), FIndexID, FOrdered, Cursor.KeyBufferSize(),
      static_cast<int32_t>(fields), FOrderedFound,
      DescentReads ? std::span<uint8_t* const>(FOrderedRecords) : std::span<uint8_t* const>(),
      Cursor.BookmarkOffset(),
      DescentReads ? std::span<uint8_t>(FOrderedRead) : std::span<uint8_t>());
  // The page-order pass runs after the descents, and FOrderedRead tells it which records a descent
  // already read.
  if (PageOrderReads)
    FData->ReadRecordsInPageOrder(Cursor.GetSessionID(), FOrderedFound, FOrderedRecords,
                                  FOrderedRead);
  // FFound is not cleared, so Found(Row) holds this batch's answer only where Kept(Row) is true.
  FFound.resize(static_cast<size_t>(Count));
  FRead.assign(static_cast<size_t>(Count), 0);
  // Each answer goes back from look-up order to its row.
  for (size_t i = 0; i < FSlots.size(); ++i) {
    const auto row = static_cast<size_t>(FSlots[i].Row);
    FFound[row] = FOrderedFound[i];
    FKept[row] = 1;
    if (reads) FRead[row] = FOrderedRead[i];
  }
}

void TVEXKeyLookups::OrderSlots() {
  // Only the order of the descents follows from this: any order finds the
  // same records.
  const std::string_view bytes(FBytes);
  const size_t count = FSlots.size();
  if (FNumberType == bftUnknown) {
    // Keys are compared by their bytes, one after the other.
    std::sort(FSlots.begin(), FSlots.end(), [bytes](const TSlot& A, const TSlot& B) {
      return bytes.substr(A.BytesAt, A.BytesSize) < bytes.substr(B.BytesAt, B.BytesSize);
    });
    return;
  }
  // One integer column: its numbers order the keys, each above the least
  // one with the slot's place below it (VEXNumberSort.h).
  int64_t least = std::numeric_limits<int64_t>::max();
  int64_t most = std::numeric_limits<int64_t>::min();
  for (const TSlot& slot : FSlots) {
    least = std::min(least, slot.Number);
    most = std::max(most, slot.Number);
  }
  const int placeBits = PlaceBits(count);
  // The span is worked out in unsigned arithmetic so that no difference of int64 values can
  // overflow. For example, a least of -5 and a most of 10 give 15.
  const uint64_t span = static_cast<uint64_t>(most) - static_cast<uint64_t>(least);
  // With no slots, least stays the maximum and most the minimum, so the span would be meaningless.
  // A comparison sort is also used wherever the offset number and the place together need more
  // than 64 bits.
  if (count == 0 || std::bit_width(span) + placeBits > 64) {
    std::sort(FSlots.begin(), FSlots.end(),
              [](const TSlot& A, const TSlot& B) { return A.Number < B.Number; });
    return;
  }
  FTurn.resize(count);
  for (size_t i = 0; i < count; ++i)
    FTurn[i] =
        (static_cast<uint64_t>(FSlots[i].Number) - static_cast<uint64_t>(least)) << placeBits | i;
  SortNumbers(FTurn, FTurnScratch);
  const uint64_t place = (uint64_t{1} << placeBits) - 1;
  FSlotsTurned.resize(count);
  // The low bits of each sorted turn give back the slot's place before the sort.
  for (size_t i = 0; i < count; ++i) FSlotsTurned[i] = FSlots[FTurn[i] & place];
  FSlots.swap(FSlotsTurned);
}

}  // namespace vex
