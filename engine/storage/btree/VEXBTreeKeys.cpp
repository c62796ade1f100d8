// Design notes
//   1. A cut part's order and the test of whether its stored characters
//      decide (the design note at CutPartDecides) both compare the two
//      stored prefixes, the first by the column's collation and the second,
//      where the first found them different, at its primary level: two
//      passes over the same characters, and the text compare of the index's
//      descents where a long text key is looked up. CompareTextsWithPrimary
//      gives both from one pass where the platform's ASCII tables serve (and
//      the two comparisons elsewhere): the same order, and the same answer
//      to whether the prefixes decide (they differ at the primary level, or
//      both values end inside them). Prefix searches, which decide by their
//      length first, take the plain way. Off (the fast path CutKeyInOnePass
//      of foundation/VEXFastPaths.h), the plain way always
//      (TVEXRecordKeyRef::CutPartOrder).
//   2. A look-up by the first column of a key of several (a correlated
//      EXISTS probing a (C, D) key by C, a range of C) compares that column
//      alone, and every such search went through the general comparison's
//      part loop; where many entries share the value, the search for the
//      first of them stepped back over them one comparison at a time.
//      Where that first column is a whole number of the kinds the plain
//      number order serves (the design note at
//      TVEXBTreeKeyRef::ComparePlainNumberKeys) and the compared column
//      count is 1, the key takes that order: CompareStoredParts then reads
//      part 0 alone, a number never cut (so never undecided), nulls first
//      and reversed when descending, which is ComparePlainNumberKeys at the
//      part's offset. The searches then take the plain number's ways too
//      (the leaf's guess, design note 2 of VEXBTree.h), which find the same
//      entries by the same order. With every column compared, the key
//      compares the general way. Off (the fast path PrefixNumberOrder of
//      foundation/VEXFastPaths.h), such keys always do.
//   3. A search of one page (TVEXBTreePage::SearchPosition) compared the
//      key with each entry through four calls (CompareKeyAt, then
//      CompareShortKeys or CompareStoredKeys by the page's kind, the part
//      loop of CompareStoredParts with its test of each part for a cut,
//      ComparePart): most of the instructions of an insert into an index of
//      a composite number key or a text key went to those layers, not to the
//      comparisons of values. Where no compared part is cut, or every cut
//      one holds the whole value (WholeInPrefix), no comparison is ever
//      undecided: both comparisons then give CompareStoredParts' order, on
//      a leaf and on an inner page, with or without full keys allowed. So
//      the search asks once per page whether the key is such a key
//      (DecidedKeys) and then compares by CompareDecidedKeys, the part loop
//      alone: the same parts, compare lengths, directions and so the same
//      order, entry by entry. Keys with cut parts keep the general way. Off
//      (the fast path StoredKeyOrder of foundation/VEXFastPaths.h), every
//      search does. Twin test:
//      MidPageRecordIndex.KeysDecidedByTheirBytesOrderAsTheGeneralWayDoes.

#include "storage/btree/VEXBTreeKeys.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXTypes.h"
#include "foundation/value/VEXValueCompare.h"
#include "storage/VEXFieldManager.h"
#include "storage/VEXManagerLinks.h"
#include "storage/VEXMetaDefCollections.h"
#include "storage/VEXMetaDefs.h"
#include "text/Text.h"

namespace vex {

namespace {

constexpr uint8_t kNullFlag = 0x01;

int32_t Sign(int32_t c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The order of two stored values of one fixed-size number type, as the
// general comparison gives it (a NaN equals anything).
template <class T>
int32_t OrderOf(const uint8_t* p1, const uint8_t* p2) {
  const T v1 = Load<T>(p1);
  const T v2 = Load<T>(p2);
  return v1 < v2 ? -1 : v2 < v1 ? 1 : 0;
}

}  // namespace

bool IsTextFieldType(TVEXBaseFieldType Type) {
  return Type == bftChar || Type == bftWideChar || Type == bftVarchar || Type == bftWideVarchar;
}

bool IsWideTextFieldType(TVEXBaseFieldType Type) {
  return Type == bftWideChar || Type == bftWideVarchar;
}

// --- Key path ----------------------------------------------------------------

void TVEXKeyPath::Assign(const TVEXKeyPath& KeyPath) {
  Count = KeyPath.Count;
  ItemNo = KeyPath.ItemNo;
  for (int32_t i = 0; i < Count; ++i)
    Items[static_cast<size_t>(i)] = KeyPath.Items[static_cast<size_t>(i)];
}

void TVEXKeyPath::AddItem(int32_t aPageNo, int32_t aEntryNo, int32_t aEntryCount) {
  if (ItemNo < 0 || ItemNo >= kMaxLevels) throw EVEXException(20051, "Invalid index key path");
  Items[static_cast<size_t>(ItemNo)] = TItem{aPageNo, aEntryNo, aEntryCount};
  ++ItemNo;
  ++Count;
}

bool TVEXKeyPath::PageExists(int32_t aPageNo) const {
  for (int32_t i = 0; i < Count; ++i) {
    if (Items[static_cast<size_t>(i)].PageNo == aPageNo) return true;
  }
  return false;
}

int32_t TVEXKeyPath::Compare(const TVEXKeyPath& aKeyPath) const {
  if (Count != aKeyPath.Count) throw EVEXException(20051, "Invalid index key path");
  for (int32_t i = 0; i < Count; ++i) {
    const TItem& mine = Items[static_cast<size_t>(i)];
    const TItem& theirs = aKeyPath.Items[static_cast<size_t>(i)];
    if (mine.PageNo != theirs.PageNo) throw EVEXException(20052, "Invalid index key path");
    if (mine.EntryNo != theirs.EntryNo) return mine.EntryNo < theirs.EntryNo ? -1 : 1;
  }
  return 0;
}

double TVEXKeyPath::GetApproxRecNoInPercents() const {
  // Deep trees multiply entry counts past 64 bits; doubles keep the ratio.
  double a = 1;
  double b = 0;
  for (int32_t n = Count - 1; n >= 0; --n) {
    const TItem& item = Items[static_cast<size_t>(n)];
    b += static_cast<double>(item.EntryNo) * a;
    a *= static_cast<double>(std::max(item.EntryCount, 1));
  }
  return b / a;
}

int64_t TVEXKeyPath::GetBitmapRecNoByIndexPosition(int32_t MaxEntriesPerPage) const {
  const uint64_t base = static_cast<uint64_t>(MaxEntriesPerPage) + 1;
  uint64_t result = 0;
  for (int32_t level = 0; level < Count; ++level) {
    result = result * base + static_cast<uint64_t>(Items[static_cast<size_t>(level)].EntryNo + 1);
  }
  return static_cast<int64_t>(result);
}

void TVEXKeyPath::FillItemsByBitmapRecNo(int64_t RecordNo, int32_t MaxEntriesPerPage) {
  Clear();
  const int64_t base = static_cast<int64_t>(MaxEntriesPerPage) + 1;
  if (RecordNo < 1 || base < 2) return;
  int32_t digits = 0;
  for (int64_t n = RecordNo; n > 0; n /= base) ++digits;
  if (digits > kMaxLevels) throw EVEXException(20051, "Invalid index key path");
  Count = digits;
  int64_t n = RecordNo;
  for (int32_t k = 1; k <= digits; ++k) {
    TItem& item = Items[static_cast<size_t>(digits - k)];
    item.EntryNo = static_cast<int32_t>(n % base) - 1;
    item.PageNo = -1;
    item.EntryCount = 0;
    n /= base;
  }
}

// --- Key references ----------------------------------------------------------

TVEXMemBlock TVEXBTreeKeyRef::AllocShortKeyBuffer() const {
  return TVEXMemBlock::AllocMem(std::max(FShortKeySize, 1));
}

TVEXMemBlock TVEXBTreeKeyRef::AllocFullKeyBuffer() const {
  return TVEXMemBlock::AllocMem(std::max(FFullKeySize, 1));
}

int32_t TVEXBTreeKeyRef::CompareReferences(const uint8_t* Reference1, const uint8_t* Reference2,
                                           int32_t Size) {
  if (Size == 6) {
    const int32_t page1 = Load<int32_t>(Reference1);
    const int32_t page2 = Load<int32_t>(Reference2);
    if (page1 != page2) return page1 < page2 ? -1 : 1;
    const uint16_t item1 = Load<uint16_t>(Reference1 + 4);
    const uint16_t item2 = Load<uint16_t>(Reference2 + 4);
    return item1 < item2 ? -1 : item1 > item2 ? 1 : 0;
  }
  return Size <= 0 ? 0 : Sign(std::memcmp(Reference1, Reference2, static_cast<size_t>(Size)));
}

void TVEXRecordKeyRef::SetPartCount(int32_t Value) {
  TVEXBTreeKeyRef::SetPartCount(Value);
  FPlainNumberAt = -1;
  FCompareLengths.assign(static_cast<size_t>(Value), -1);
}

void TVEXRecordKeyRef::Assign(const TVEXIndexDef& IndexDef, TVEXManagedTable* aTableData) {
  LTableData = aTableData;
  TVEXBaseFieldManager* fieldManager =
      aTableData != nullptr ? aTableData->GetFieldManager() : nullptr;
  if (fieldManager == nullptr) throw EVEXException(20044, "Pointer is nil");
  const TVEXFieldDefs& fields = fieldManager->FieldDefs();
  if (fields.Count() == 0) throw EVEXException(20045, "Pointer is nil");
  SetPartCount(IndexDef.ColumnCount());
  FShortKeySize = 0;
  FFullKeySize = 0;
  for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TVEXIndexColumn* column = IndexDef.GetIndexColumn(i);
    const int32_t fieldNo = fields.GetDefNumberByName(column->FieldName);
    const TVEXFieldDef* field = fieldNo >= 0 ? fields.GetDef(fieldNo) : nullptr;
    if (field == nullptr)
      throw EVEXException(20043, "Cannot find index field '%s'", column->FieldName);
    if (field->BaseFieldType == bftBlob || field->BaseFieldType == bftClob ||
        field->BaseFieldType == bftWideClob)
      throw EVEXException(20295,
                          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not "
                          "supported yet, please use CAST(blob_field, string) function to "
                          "convert BLOB field to a string expression before indexing.",
                          column->FieldName);
    TVEXKeyPart& part = Parts[static_cast<size_t>(i)];
    part.OffsetInShortKeyBuffer = FShortKeySize;
    part.OffsetInFullKeyBuffer = FFullKeySize;
    part.OffsetInRecordBuffer = field->MemoryOffset;
    part.FieldNo = fieldNo;
    part.FullSize = field->MemoryDataSize + 1;
    // Only values compared within their stored bytes can be cut: a number or
    // date cut short would be compared by reading past its part.
    const bool cuttable = IsTextFieldType(field->BaseFieldType) || field->BaseFieldType == bftBytes;
    if (cuttable && column->MaxIndexedSize < field->MemoryDataSize) {
      part.ShortSize = std::max(column->MaxIndexedSize, 0) + 3;
      part.AddedSize = 2;
    } else {
      part.ShortSize = field->MemoryDataSize + 1;
      part.AddedSize = 0;
    }
    part.DataType = field->BaseFieldType;
    // The characters a value can have: its memory data less the terminator.
    const int32_t unit = IsWideTextFieldType(field->BaseFieldType) ? 2 : 1;
    part.WholeInPrefix = part.AddedSize != 0 && (part.ShortSize - part.AddedSize - 1) / unit >=
                                                    field->MemoryDataSize / unit - 1;
    part.Descending = column->Descending;
    part.CaseInsensitive = column->CaseInsensitive;
    FShortKeySize += part.ShortSize;
    FFullKeySize += part.FullSize;
  }
  FCompareFieldCount = IndexDef.ColumnCount();
  // The design note at ComparePlainNumberKeys (VEXBTreeKeys.h).
  // Design note 2: a first column of that kind before others.
  FPlainNumberAt = -1;
  if (!Parts.empty() && Parts[0].AddedSize == 0) {
    const TVEXBaseFieldType type = Parts[0].DataType;
    const bool narrow = type == bftSignedInt32 || type == bftDate || type == bftTime;
    if (narrow || type == bftSignedInt64) {
      FPlainNumberAt = Parts[0].OffsetInShortKeyBuffer;
      FPlainNumberWhole = Parts.size() == 1;
      FPlainNumberWide = !narrow;
      FPlainNumberDescending = Parts[0].Descending;
    }
  }
}

void TVEXRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                    uint8_t* KeyBuffer) {
  for (const TVEXKeyPart& part : Parts) {
    uint8_t* out = KeyBuffer + part.OffsetInShortKeyBuffer;
    if (GetBitFromBuffer(part.FieldNo, RecordBuffer)) {
      out[0] = kNullFlag;
      continue;
    }
    out[0] = 0;
    const int32_t n = part.ShortSize - part.AddedSize - 1;
    std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(n));
    // The cut value always ends, whatever a reused buffer held there.
    if (part.AddedSize > 0) std::memset(out + 1 + n, 0, static_cast<size_t>(part.AddedSize));
  }
  LRecordBuffer = RecordBuffer;
}

void TVEXRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* RecordBuffer,
                                                   uint8_t* KeyBuffer) const {
  for (const TVEXKeyPart& part : Parts) {
    uint8_t* out = KeyBuffer + part.OffsetInFullKeyBuffer;
    if (GetBitFromBuffer(part.FieldNo, RecordBuffer)) {
      out[0] = kNullFlag;
      continue;
    }
    out[0] = 0;
    std::memcpy(out + 1, RecordBuffer + part.OffsetInRecordBuffer,
                static_cast<size_t>(part.FullSize - 1));
  }
}

void TVEXRecordKeyRef::MakeFullKeyFromRecordID(const uint8_t* Reference, uint8_t* KeyBuffer,
                                               int32_t SessionID, bool Entry) {
  TVEXBaseRecordManager* records = LTableData != nullptr ? LTableData->GetRecordManager() : nullptr;
  TVEXBaseFieldManager* fieldManager =
      LTableData != nullptr ? LTableData->GetFieldManager() : nullptr;
  if (records == nullptr || fieldManager == nullptr)
    throw EVEXException(20170, "Cannot retrieve record for index");
  const int32_t size = std::max(fieldManager->FieldDefs().GetMemoryRecordBufferSize(), 1);
  TReadRecord* const kept = Entry ? FReadRecord : nullptr;
  TVEXMemBlock own;
  uint8_t* record = nullptr;
  if (kept != nullptr) {
    kept->Held = false;
    record = kept->Into;
    std::memset(record, 0, static_cast<size_t>(size));
  } else {
    own = TVEXMemBlock::AllocMem(size);
    record = own.As<uint8_t>();
  }
  TVEXNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  std::memcpy(&info.RecordID, Reference, sizeof(TVEXPageItemID));
  info.RecordBuffer = record;
  info.FirstPosition = false;
  info.LastPosition = false;
  records->GetRecordBuffer(SessionID, info);
  if (info.GetRecordResult != grrOK) throw EVEXException(20170, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(record, KeyBuffer);
  if (kept != nullptr) {
    static_assert(sizeof(kept->Reference) == sizeof(TVEXPageItemID));
    std::memcpy(kept->Reference.data(), Reference, kept->Reference.size());
    kept->Held = true;
  }
}

int32_t TVEXRecordKeyRef::ComparePart(const TVEXKeyPart& Part, const uint8_t* Data1,
                                      const uint8_t* Data2, int32_t MaxLength,
                                      int32_t DataSize) const {
  const bool null1 = Data1[0] == kNullFlag;
  const bool null2 = Data2[0] == kNullFlag;
  // Both parts have the part's own type, so numbers, dates and times need
  // neither the general comparison's type resolution nor its conversions
  // (most of every tree search's key comparisons): the same order, nulls
  // first, taken straight from the bytes; texts go straight to the text
  // comparison.
  if (null1 || null2) return null1 == null2 ? 0 : null1 ? -1 : 1;
  switch (Part.DataType) {
    case bftSignedInt8:
      return OrderOf<int8_t>(Data1 + 1, Data2 + 1);
    case bftSignedInt16:
      return OrderOf<int16_t>(Data1 + 1, Data2 + 1);
    case bftSignedInt32:
    case bftDate:
    case bftTime:
      return OrderOf<int32_t>(Data1 + 1, Data2 + 1);
    case bftSignedInt64:
      return OrderOf<int64_t>(Data1 + 1, Data2 + 1);
    case bftUnsignedInt8:
      return OrderOf<uint8_t>(Data1 + 1, Data2 + 1);
    case bftUnsignedInt16:
      return OrderOf<uint16_t>(Data1 + 1, Data2 + 1);
    case bftUnsignedInt32:
      return OrderOf<uint32_t>(Data1 + 1, Data2 + 1);
    case bftSingle:
      return OrderOf<float>(Data1 + 1, Data2 + 1);
    case bftDouble:
    case bftCurrency:
      return OrderOf<double>(Data1 + 1, Data2 + 1);
    case bftChar:
    case bftVarchar: {
      // The order the text comparison below gives, where the ASCII tables
      // give it, without its layers (most of a text key's comparison); the
      // rest goes the whole way.
      const auto operand = [&](const uint8_t* Data) {
        const char* text = reinterpret_cast<const char*>(Data + 1);
        size_t n = DataSize >= 0 ? strnlen(text, static_cast<size_t>(DataSize)) : std::strlen(text);
        if (MaxLength >= 0) n = std::min(n, static_cast<size_t>(MaxLength));
        return std::string_view(text, n);
      };
      const int c = text::CompareAnsiByTables(operand(Data1), operand(Data2), Part.CaseInsensitive);
      if (c != text::kByCollator) return c;
      return CompareTextsAsInteger(Data1 + 1, Data2 + 1, Part.DataType, MaxLength,
                                   Part.CaseInsensitive, DataSize, DataSize);
    }
    case bftBytes:
    case bftWideChar:
    case bftWideVarchar:
      return CompareTextsAsInteger(Data1 + 1, Data2 + 1, Part.DataType, MaxLength,
                                   Part.CaseInsensitive, DataSize, DataSize);
    default:
      break;
  }
  return CompareValuesAsInteger(Data1 + 1, Data2 + 1, Part.DataType, Part.DataType, null1, null2,
                                MaxLength, Part.CaseInsensitive, LOCALE_USER_DEFAULT, DataSize,
                                DataSize);
}

int32_t TVEXRecordKeyRef::StoredChars(const TVEXKeyPart& Part) const {
  if (!IsTextFieldType(Part.DataType)) return -1;
  const int32_t n = Part.ShortSize - Part.AddedSize - 1;
  return IsWideTextFieldType(Part.DataType) ? n / 2 : n;
}

bool TVEXRecordKeyRef::EndsInPrefix(const TVEXKeyPart& Part, const uint8_t* Data) const {
  const int32_t bytes = Part.ShortSize - Part.AddedSize - 1;
  if (IsWideTextFieldType(Part.DataType)) {
    for (int32_t at = 0; at + 1 < bytes; at += 2)
      if (Load<uint16_t>(Data + 1 + at) == 0) return true;
    return false;
  }
  return std::memchr(Data + 1, 0, static_cast<size_t>(bytes)) != nullptr;
}

// Design note: when the cut key decides and when the whole text does.
//
// A cut part stores the first MaxIndexedSize bytes of a long text (bytes
// compare as 8-bit text). The stored characters settle the order of the two
// whole values only in these cases:
//   - a prefix search whose length ends inside the stored prefix: only
//     stored characters take part;
//   - both values end inside their stored prefixes: the key holds them
//     whole;
//   - the stored prefixes differ at the collation's primary level (a base
//     letter, digit or symbol): such a difference outweighs whatever either
//     text holds after the cut.
//   - the stored prefix has room for as many characters as a value of the
//     column can have (WholeInPrefix: a column of 20 characters cut at 20
//     bytes, as the default cut of such a column is): every value is whole
//     in the key, as if it ended inside the prefix. Checked once, when the
//     parts are laid out, instead of looking for the terminators in every
//     comparison; a value of the full length, which has no terminator in the
//     prefix, is then ordered by its stored characters, which are all of
//     it, where the record would have been read for the same order.
// Everywhere else the whole values decide: where the prefixes are equal,
// and where they differ only in case or accent, since the collation lets a
// later difference in a base letter outweigh an earlier one in case ('kkk..z'
// sorts after 'KKK..a', while 'kkk' sorts before 'KKK'). Letting the stored
// case decide there ordered entries by their first MaxIndexedSize characters,
// against the order of every comparison outside the index. The stored key
// bytes are the same either way; only this comparison decides differently.
//
// A comparison that cannot be decided by the keys reads the whole values
// (the records of both entries, or the record the search key was made from)
// when its caller allows that; otherwise it answers 0, and the tree settles
// such a tie with a separator on the real first entry below it.
//
// Not covered: characters the collation ignores entirely (control
// characters) and contractions that the cut splits can make a primary
// difference of the prefixes differ from that of the whole texts; the
// engine's texts are not expected to hold such characters in their first
// MaxIndexedSize characters.
bool TVEXRecordKeyRef::CutPartDecides(const TVEXKeyPart& Part, const uint8_t* Data1,
                                      const uint8_t* Data2, int32_t CompareLength,
                                      int32_t Order) const {
  const int32_t stored = StoredChars(Part);
  if (stored >= 0 && CompareLength >= 0 && CompareLength <= stored) return true;
  const bool whole1 = EndsInPrefix(Part, Data1);
  const bool whole2 = EndsInPrefix(Part, Data2);
  if (whole1 && whole2) return true;
  if (Order == 0) return false;
  const int32_t bytes = Part.ShortSize - Part.AddedSize - 1;
  return ComparePrimaryTexts(Data1 + 1, Data2 + 1, Part.DataType, bytes) != 0;
}

// A cut part's order and whether its stored characters decide, in one pass
// where it can (design note 1).
bool TVEXRecordKeyRef::CutPartOrder(const TVEXKeyPart& Part, const uint8_t* Data1,
                                    const uint8_t* Data2, int32_t CompareLength,
                                    int32_t& Order) const {
  if (CompareLength < 0 && fastpath::CutKeyInOnePass.Take()) {
    int32_t primary = 0;
    Order =
        CompareTextsWithPrimary(Data1 + 1, Data2 + 1, Part.DataType, Part.CaseInsensitive,
                                Part.ShortSize - 1, Part.ShortSize - Part.AddedSize - 1, primary);
    return (Order != 0 && primary != 0) || (EndsInPrefix(Part, Data1) && EndsInPrefix(Part, Data2));
  }
  Order = ComparePart(Part, Data1, Data2, CompareLength, Part.ShortSize - 1);
  return CutPartDecides(Part, Data1, Data2, CompareLength, Order);
}

int32_t TVEXRecordKeyRef::CompareStoredParts(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                             int32_t FirstPart, int32_t& UndecidedPart) const {
  UndecidedPart = -1;
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = FirstPart; i < count; ++i) {
    const TVEXKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* data1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* data2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    const int32_t compareLength = FCompareLengths[static_cast<size_t>(i)];
    // The stored bytes of the part, the zero bytes that end a cut value
    // included: no comparison reads beyond them.
    int32_t c = 0;
    if (part.AddedSize != 0 && !part.WholeInPrefix && data1[0] != kNullFlag &&
        data2[0] != kNullFlag) {
      if (!CutPartOrder(part, data1, data2, compareLength, c)) {
        UndecidedPart = i;
        return 0;
      }
    } else {
      c = ComparePart(part, data1, data2, compareLength, part.ShortSize - 1);
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// Design note 3.
const TVEXRecordKeyRef* TVEXRecordKeyRef::DecidedKeys() const {
  if (!FDecidedOn) return nullptr;
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TVEXKeyPart& part = Parts[static_cast<size_t>(i)];
    if (part.AddedSize != 0 && !part.WholeInPrefix) return nullptr;
  }
  return fastpath::StoredKeyOrder.Take() ? this : nullptr;
}

int32_t TVEXRecordKeyRef::CompareDecidedKeys(const uint8_t* KeyBuffer1,
                                             const uint8_t* KeyBuffer2) const {
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TVEXKeyPart& part = Parts[static_cast<size_t>(i)];
    const uint8_t* data1 = KeyBuffer1 + part.OffsetInShortKeyBuffer;
    const uint8_t* data2 = KeyBuffer2 + part.OffsetInShortKeyBuffer;
    int32_t c = 0;
    // ComparePart's answer for the 32-bit numbers of most composite keys,
    // without its call.
    const bool narrow =
        part.DataType == bftSignedInt32 || part.DataType == bftDate || part.DataType == bftTime;
    if (narrow && data1[0] != kNullFlag && data2[0] != kNullFlag) {
      c = OrderOf<int32_t>(data1 + 1, data2 + 1);
    } else {
      c = ComparePart(part, data1, data2, FCompareLengths[static_cast<size_t>(i)],
                      part.ShortSize - 1);
    }
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

int32_t TVEXRecordKeyRef::CompareStoredKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                            bool& Undecided) {
  int32_t undecidedPart = -1;
  const int32_t c = CompareStoredParts(KeyBuffer1, KeyBuffer2, 0, undecidedPart);
  Undecided = undecidedPart >= 0;
  return c;
}

int32_t TVEXRecordKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2,
                                           bool MayUseFullKeys, int32_t SessionID,
                                           const uint8_t* Reference1, const uint8_t* Reference2) {
  int32_t undecided = -1;
  int32_t c = CompareStoredParts(KeyBuffer1, KeyBuffer2, 0, undecided);
  while (undecided >= 0) {
    if (!MayUseFullKeys) return 0;
    if (Reference2 == nullptr || (Reference1 == nullptr && LRecordBuffer == nullptr)) {
      // No record to read: the part counts as equal and the later parts
      // go on.
      c = CompareStoredParts(KeyBuffer1, KeyBuffer2, undecided + 1, undecided);
      continue;
    }
    TVEXMemBlock full1 = AllocFullKeyBuffer();
    TVEXMemBlock full2 = AllocFullKeyBuffer();
    if (Reference1 != nullptr) {
      MakeFullKeyFromRecordID(Reference1, full1.As<uint8_t>(), SessionID);
    } else {
      MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.As<uint8_t>());
    }
    MakeFullKeyFromRecordID(Reference2, full2.As<uint8_t>(), SessionID, true);
    return CompareFullKeys(full1.As<uint8_t>(), full2.As<uint8_t>());
  }
  return c;
}

int32_t TVEXRecordKeyRef::CompareFullKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2) {
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TVEXKeyPart& part = Parts[static_cast<size_t>(i)];
    int32_t c = ComparePart(part, KeyBuffer1 + part.OffsetInFullKeyBuffer,
                            KeyBuffer2 + part.OffsetInFullKeyBuffer,
                            FCompareLengths[static_cast<size_t>(i)], part.FullSize - 1);
    if (part.Descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

void TVEXRecordKeyRef::SetPartialCompare(const uint8_t* RecordBuffer, bool PartialCompare) {
  FCompareLengths.assign(Parts.size(), -1);
  if (!PartialCompare || RecordBuffer == nullptr) return;
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TVEXKeyPart& part = Parts[i];
    if (!IsTextFieldType(part.DataType) || GetBitFromBuffer(part.FieldNo, RecordBuffer)) continue;
    const uint8_t* text = RecordBuffer + part.OffsetInRecordBuffer;
    const int32_t bytes = part.FullSize - 1;
    int32_t chars = 0;
    if (IsWideTextFieldType(part.DataType)) {
      while (chars < bytes / 2 && Load<uint16_t>(text + chars * 2) != 0) ++chars;
    } else {
      chars = static_cast<int32_t>(
          strnlen(reinterpret_cast<const char*>(text), static_cast<size_t>(bytes)));
    }
    FCompareLengths[i] = chars;
  }
}

TVEXPageKeyRef::TVEXPageKeyRef() {
  TVEXKeyPart part;
  part.ShortSize = 4;
  part.FullSize = 4;
  part.DataType = bftSignedInt32;
  Parts.push_back(part);
  FShortKeySize = 4;
  FFullKeySize = 4;
  FReferenceSize = 2;
  FCompareFieldCount = 1;
}

int32_t TVEXPageKeyRef::CompareShortKeys(const uint8_t* KeyBuffer1, const uint8_t* KeyBuffer2, bool,
                                         int32_t, const uint8_t*, const uint8_t*) {
  const int32_t a = Load<int32_t>(KeyBuffer1);
  const int32_t b = Load<int32_t>(KeyBuffer2);
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace vex
