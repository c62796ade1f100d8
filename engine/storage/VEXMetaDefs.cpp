/*
 * Reads, writes and copies single schema definitions in the metadata stream format: the root's
 * name and object id, and the field, index and constraint definitions built on it. Integers go out
 * little-endian one byte at a time through the checked stream calls, each with its own code. Names
 * are a length byte and their characters or, for constraints, a count ahead of that length byte.
 * Each definition's LoadFromStream and SaveToStream first handle the root's items, then its own in
 * one fixed order that the two must share. Counts read from a stream are bounded by the bytes left
 * before anything is sized by them.
 */
#include "storage/VEXMetaDefs.h"

#include "foundation/VEXConst.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Exception.h"
#include "rtl/Lists.h"

namespace vex {

namespace metastream {

void WriteU8(TVEXStream& Stream, uint8_t Value, int32_t Code) {
  WriteStreamChecked(&Value, 1, Stream, Code);
}

uint8_t ReadU8(TVEXStream& Stream, int32_t Code) {
  uint8_t value = 0;
  ReadStreamChecked(&value, 1, Stream, Code);
  return value;
}

// Cast to unsigned first so that shifting a negative value is defined: -1 goes out as FF FF FF FF,
// and 0x01020304 as 04 03 02 01 whatever the host's byte order.
void WriteI32(TVEXStream& Stream, int32_t Value, int32_t Code) {
  const auto u = static_cast<uint32_t>(Value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                            static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  WriteStreamChecked(bytes, 4, Stream, Code);
}

int32_t ReadI32(TVEXStream& Stream, int32_t Code) {
  uint8_t bytes[4];
  ReadStreamChecked(bytes, 4, Stream, Code);
  uint32_t u = 0;
  // Builds the value from the last byte down, so the bytes 04 03 02 01 give 0x01020304; the cast
  // back to signed turns FF FF FF FF into -1.
  for (int i = 3; i >= 0; --i) u = (u << 8) | bytes[i];
  return static_cast<int32_t>(u);
}

// Eight bytes, lowest first, shifting the unsigned copy right by a byte after each.
void WriteI64(TVEXStream& Stream, int64_t Value, int32_t Code) {
  auto u = static_cast<uint64_t>(Value);
  uint8_t bytes[8];
  for (uint8_t& b : bytes) {
    b = static_cast<uint8_t>(u);
    u >>= 8;
  }
  WriteStreamChecked(bytes, 8, Stream, Code);
}

int64_t ReadI64(TVEXStream& Stream, int32_t Code) {
  uint8_t bytes[8];
  ReadStreamChecked(bytes, 8, Stream, Code);
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | bytes[i];
  return static_cast<int64_t>(u);
}

// Refuses a negative count, or one whose items could not fit in the bytes left at MinItemSize
// each.
void CheckCount(TVEXStream& Stream, int64_t Count, int64_t MinItemSize, int32_t Code) {
  const int64_t position = Stream.Position();
  const int64_t size = Stream.Size();
  // A position past the end leaves 0 bytes, so any positive count then fails when MinItemSize is
  // positive.
  const int64_t left = size > position ? size - position : 0;
  // Division rather than Count * MinItemSize cannot overflow: with 100 bytes left and 7-byte
  // items, 14 passes (100 / 7) and 15 raises Code. A MinItemSize of 0 or less checks only the
  // sign.
  if (Count < 0 || (MinItemSize > 0 && Count > left / MinItemSize)) {
    throw EVEXException(Code, "Invalid item count in stream: %d. Position = %d, Stream size = %d",
                        Count, position, size);
  }
}

}  // namespace metastream

using namespace metastream;

namespace {

[[noreturn]] void RaiseInvalidCast() { throw rtl::EInvalidOperation(sInvalidClassTypecast); }

// dynamic_cast, so a source of a derived class passes too: a primary key definition can be the
// source of a unique constraint's Assign.
template <class T>
const T& SourceAs(const TVEXMetaObjectDef& Source) {
  const auto* typed = dynamic_cast<const T*>(&Source);
  if (typed == nullptr) RaiseInvalidCast();
  return *typed;
}

// Any nonzero byte reads as true; WriteBool only ever writes 0 or 1.
bool ReadBool(TVEXStream& Stream, int32_t Code) { return ReadU8(Stream, Code) != 0; }
void WriteBool(TVEXStream& Stream, bool Value, int32_t Code) {
  WriteU8(Stream, Value ? 1 : 0, Code);
}

// An empty text makes no stream call at all.
void WriteBytes(TVEXStream& Stream, std::string_view Bytes, int32_t Code) {
  if (!Bytes.empty()) {
    WriteStreamChecked(Bytes.data(), static_cast<int32_t>(Bytes.size()), Stream, Code);
  }
}

// A Count of 0 gives an empty string without touching the stream.
std::string ReadBytes(TVEXStream& Stream, int32_t Count, int32_t Code) {
  std::string bytes(static_cast<size_t>(Count), '\0');
  if (Count > 0) ReadStreamChecked(bytes.data(), Count, Stream, Code);
  return bytes;
}

// A name as its length byte and its characters. Longer text cannot be counted
// by the byte; it is refused rather than written with a wrapped length.
void WriteByteCountedName(TVEXStream& Stream, std::string_view Name, int32_t LengthCode,
                          int32_t TextCode) {
  if (Name.size() > TVEXShortName::MaxLength) {
    throw EVEXException(LengthCode, sNameTooLong, Name.size());
  }
  WriteU8(Stream, static_cast<uint8_t>(Name.size()), LengthCode);
  WriteBytes(Stream, Name, TextCode);
}

// The length byte n, then exactly n bytes; n of 0 reads nothing more and gives an empty name.
std::string ReadByteCountedName(TVEXStream& Stream, int32_t LengthCode, int32_t TextCode) {
  const uint8_t n = ReadU8(Stream, LengthCode);
  return ReadBytes(Stream, n, TextCode);
}

// The constraint names: a count k = n + 1 (a byte or an int32) ahead of the
// name's own length byte n and its characters. k of 0 or above 256, or a length
// byte that disagrees with k, cannot come from a sound stream.
enum class CountWidth { Byte, Int32 };

// The name "ID" goes out as the count 3 (a byte or an int32), then the bytes 02 'I' 'D'.
void WriteCountedName(TVEXStream& Stream, const TVEXShortName& Name, CountWidth Width,
                      int32_t CountCode, int32_t TextCode) {
  const auto n = static_cast<int32_t>(Name.size());
  if (Width == CountWidth::Byte) {
    // With a byte-wide count, k = n + 1 must itself fit in a byte.
    if (n + 1 > 255) {
      throw EVEXException(CountCode, sNameTooLong, n);
    }
    WriteU8(Stream, static_cast<uint8_t>(n + 1), CountCode);
  } else {
    WriteI32(Stream, n + 1, CountCode);
  }
  // The length byte and the characters are joined so that they go out in one write under TextCode.
  std::string bytes(1, static_cast<char>(n));
  bytes += Name.str();
  WriteBytes(Stream, bytes, TextCode);
}

TVEXShortName ReadCountedName(TVEXStream& Stream, CountWidth Width, int32_t CountCode,
                              int32_t TextCode) {
  const int32_t k =
      Width == CountWidth::Byte ? ReadU8(Stream, CountCode) : ReadI32(Stream, CountCode);
  // Checked before ReadBytes sizes its string by k; k of at least 1 also guarantees that bytes[0]
  // exists.
  if (k < 1 || k > static_cast<int32_t>(TVEXShortName::MaxLength) + 1) {
    throw EVEXException(CountCode, "Invalid name length in stream: %d", k);
  }
  const std::string bytes = ReadBytes(Stream, k, TextCode);
  // The count 3 followed by the length byte 05 raises TextCode; 3 followed by 02 'I' 'D' gives
  // "ID".
  if (static_cast<uint8_t>(bytes[0]) != k - 1) {
    throw EVEXException(TextCode, "Invalid name length in stream: %d, expected %d",
                        static_cast<int32_t>(static_cast<uint8_t>(bytes[0])), k - 1);
  }
  // Drops the length byte, keeping the k - 1 characters.
  return TVEXShortName(std::string_view(bytes).substr(1));
}

}  // namespace

// --- Root ------------------------------------------------------------------

void TVEXMetaObjectDef::Assign(const TVEXMetaObjectDef& Source) {
  // SchemaName and SchemaID are copied here, but the stream forms below store only Name and
  // ObjectID.
  Name = Source.Name;
  ObjectID = Source.ObjectID;
  SchemaName = Source.SchemaName;
  SchemaID = Source.SchemaID;
}

void TVEXMetaObjectDef::LoadFromStream(TVEXStream& Stream) {
  // This order (name, then object id) must match SaveToStream's.
  Name = ReadByteCountedName(Stream, 10166, 10167);
  ObjectID = ReadI32(Stream, 10169);
}

void TVEXMetaObjectDef::SaveToStream(TVEXStream& Stream) const {
  WriteByteCountedName(Stream, Name, 10164, 10165);
  WriteI32(Stream, ObjectID, 10168);
}

// --- Field definition ------------------------------------------------------

TVEXFieldDef::TVEXFieldDef() = default;
TVEXFieldDef::~TVEXFieldDef() = default;

void TVEXFieldDef::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXFieldDef>(Source);
  // Assigning a definition to itself changes nothing.
  if (&source == this) return;
  TVEXMetaObjectDef::Assign(source);
  BaseFieldType = source.BaseFieldType;
  AdvancedFieldType = source.AdvancedFieldType;
  FieldSize = source.FieldSize;
  DiskDataSize = source.DiskDataSize;
  MemoryDataSize = source.MemoryDataSize;
  // The offsets are copied as well, so a copy keeps the source's layout until its collection's
  // RecalcFieldOffsets runs again.
  DiskOffset = source.DiskOffset;
  MemoryOffset = source.MemoryOffset;
  DefaultValue.Assign(source.DefaultValue, true);
  // The copy gets an expression of its own, rebuilt from the copied value rather than shared with
  // the source.
  PrepareDefaultValueExpr();
  BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = source.BLOBCompressionMode;
  BLOBBlockSize = source.BLOBBlockSize;
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
}

// Mirrors SaveToStream item for item: root, the two type bytes, FieldSize, the BLOB settings (BLOB
// types only), the five autoincrement values, then the default value. Offsets are not stored; the
// owning collection lays them out.
void TVEXFieldDef::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDef::LoadFromStream(Stream);
  BaseFieldType = static_cast<TVEXBaseFieldType>(ReadU8(Stream, 10187));
  AdvancedFieldType = static_cast<TVEXAdvancedFieldType>(ReadU8(Stream, 10188));
  FieldSize = ReadI32(Stream, 10189);
  // The text and byte types take their record space from FieldSize: a negative
  // size, or one whose data size overflows, would lay out overlapping fields.
  // No sound file holds one.
  const bool sized = IsStringBaseFieldType(BaseFieldType) || BaseFieldType == bftBytes ||
                     BaseFieldType == bftVarBytes;
  // Only sizes from 0 to INT32_MAX / 2 - 1 (1,073,741,822) reach CalcDataSizes for these types.
  if (sized && (FieldSize < 0 || FieldSize > INT32_MAX / 2 - 1)) {
    throw EVEXException(10189, "Invalid field size in stream: %d", FieldSize);
  }
  // For a type that is not a BLOB the stream holds no BLOB settings, and the members keep whatever
  // values they held before the load.
  if (IsBLOBBaseFieldType(BaseFieldType)) {
    const uint8_t algorithm = ReadU8(Stream, 10192);
    // Compression code selects its algorithm by this byte; only the four
    // known algorithms can come from a sound file.
    if (algorithm > acaPPM) {
      throw EVEXException(10192, "Invalid BLOB compression algorithm in stream: %d",
                          static_cast<int32_t>(algorithm));
    }
    BLOBCompressionAlgorithm = static_cast<TVEXCompressionAlgorithm>(algorithm);
    BLOBCompressionMode = ReadU8(Stream, 10193);
    // Modes are 0 to 9; a larger one would size the compressor's memory.
    if (BLOBCompressionMode > 9) {
      throw EVEXException(10193, "Invalid BLOB compression mode in stream: %d",
                          static_cast<int32_t>(BLOBCompressionMode));
    }
    BLOBBlockSize = ReadI32(Stream, 10194);
  }
  AutoincIncrement = ReadI64(Stream, 30407);
  AutoincInitialValue = ReadI64(Stream, 30408);
  AutoincMinValue = ReadI64(Stream, 30409);
  AutoincMaxValue = ReadI64(Stream, 30410);
  AutoincCycled = ReadBool(Stream, 30411);
  // Cleared, then loaded, then its expression rebuilt from the loaded value.
  DefaultValue.SetNull();
  DefaultValue.LoadFromStream(Stream);
  PrepareDefaultValueExpr();
  // Data sizes follow from the type and size just read; MemoryOffset and DiskOffset are left to
  // RecalcFieldOffsets.
  CalcDataSizes();
}

// Writes without the range checks that LoadFromStream applies; the order must stay identical to
// LoadFromStream's.
void TVEXFieldDef::SaveToStream(TVEXStream& Stream) const {
  TVEXMetaObjectDef::SaveToStream(Stream);
  WriteU8(Stream, BaseFieldType, 10170);
  WriteU8(Stream, AdvancedFieldType, 10171);
  WriteI32(Stream, FieldSize, 10172);
  if (IsBLOBBaseFieldType(BaseFieldType)) {
    WriteU8(Stream, BLOBCompressionAlgorithm, 10175);
    WriteU8(Stream, BLOBCompressionMode, 10176);
    WriteI32(Stream, BLOBBlockSize, 10177);
  }
  WriteI64(Stream, AutoincIncrement, 30412);
  WriteI64(Stream, AutoincInitialValue, 30413);
  WriteI64(Stream, AutoincMinValue, 30414);
  WriteI64(Stream, AutoincMaxValue, 30415);
  WriteBool(Stream, AutoincCycled, 30416);
  DefaultValue.SaveToStream(Stream);
}

// When 30007 is raised, both type members already hold the new types while FieldSize and the data
// sizes keep their old values.
void TVEXFieldDef::SetFieldDefDataType(TVEXAdvancedFieldType AdvancedType, int32_t Size) {
  AdvancedFieldType = AdvancedType;
  BaseFieldType = AdvancedToBaseFieldType(AdvancedType);
  if (BaseFieldType == bftUnknown) {
    throw EVEXException(30007, sUnsupportedDataType, AdvancedFieldTypeToSQLName(AdvancedType));
  }
  FieldSize = Size;
  CalcDataSizes();
}

// When 30008 is raised, BaseFieldType, FieldSize and AdvancedFieldType already hold the new values
// while the data sizes keep the old ones.
void TVEXFieldDef::SetFieldDefDataType(TVEXBaseFieldType BaseType, int32_t Size) {
  BaseFieldType = BaseType;
  FieldSize = Size;
  AdvancedFieldType = BaseToAdvancedFieldType(BaseType);
  if (AdvancedFieldType == aftUnknown) {
    throw EVEXException(30008, sUnsupportedDataType, BaseFieldTypeToSQLName(BaseType));
  }
  CalcDataSizes();
}

void TVEXFieldDef::CalcDataSizes() {
  // For a BLOB this is the memory slot's size (10 bytes per the layout notes), against 6 on disk.
  MemoryDataSize = GetDataTypeSize(BaseFieldType, FieldSize);
  // The disk record keeps only the BLOB's page item id.
  DiskDataSize = IsBLOBBaseFieldType(BaseFieldType) ? 6 : MemoryDataSize;
}

// The old expression is always dropped; a new one is made only when a parser exists and judges the
// default an expression, otherwise DefaultValueExpr stays empty.
void TVEXFieldDef::PrepareDefaultValueExpr() {
  DefaultValueExpr.reset();
  TVEXExpressionParser* parser = ExpressionParser();
  if (parser != nullptr && parser->IsDefaultValueExpression(DefaultValue)) {
    DefaultValueExpr = parser->CreateDefaultValueExpression(DefaultValue.AsWideString());
  }
}

// --- Index definition ------------------------------------------------------

TVEXIndexDef::TVEXIndexDef() {
  ObjectID = 0;
  SchemaID = 0;
}

TVEXIndexDef::~TVEXIndexDef() = default;

// A negative count is taken as 0. Shrinking destroys the columns past the new count; growing keeps
// the existing ones and appends default columns, so 3 to 5 keeps the first three and adds two.
void TVEXIndexDef::SetColumnCount(int32_t Value) {
  if (Value < 0) Value = 0;
  const auto count = static_cast<size_t>(Value);
  if (count < FIndexColumns.size()) {
    FIndexColumns.resize(count);
    return;
  }
  FIndexColumns.reserve(count);
  while (FIndexColumns.size() < count) FIndexColumns.push_back(std::make_unique<TVEXIndexColumn>());
}

TVEXIndexColumn* TVEXIndexDef::GetIndexColumn(int32_t Index) const {
  // Positions outside the columns raise the list index error.
  if (Index < 0 || Index >= ColumnCount()) rtl::RaiseListIndexError(Index);
  return FIndexColumns[static_cast<size_t>(Index)].get();
}

void TVEXIndexDef::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXIndexDef>(Source);
  if (&source == this) return;
  TVEXMetaObjectDef::Assign(source);
  IndexType = source.IndexType;
  Unique = source.Unique;
  Primary = source.Primary;
  RootPageNo = source.RootPageNo;
  // Sizes the column list to the source's first, so the loop below copies each column into an
  // object owned by this definition.
  SetColumnCount(source.ColumnCount());
  Temporary = source.Temporary;
  SessionID = source.SessionID;
  TableState = source.TableState;
  NeedRebuild = source.NeedRebuild;
  // Copies the column's contents, not the pointer.
  for (int32_t i = 0; i < ColumnCount(); ++i) *FIndexColumns[i] = *source.FIndexColumns[i];
}

void TVEXIndexDef::AssignByNames(const rtl::TStringList& FieldNames,
                                 const rtl::TStringList& AscDescList,
                                 const rtl::TStringList& CaseSensitivityList) {
  // Both lengths are checked before anything changes, so on 10278 or 10279 the definition keeps
  // its old columns.
  if (FieldNames.Count() != AscDescList.Count()) {
    throw EVEXException(10278, sDifferentListLengths, FieldNames.Count(), AscDescList.Count());
  }
  if (FieldNames.Count() != CaseSensitivityList.Count()) {
    throw EVEXException(10279, sDifferentListLengths, FieldNames.Count(),
                        CaseSensitivityList.Count());
  }
  SetColumnCount(FieldNames.Count());
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    TVEXIndexColumn& column = *FIndexColumns[i];
    column.FieldName = FieldNames[i];
    // Only the exact text "DESC" makes a column descending and only "NO_CASE" makes it
    // case-insensitive; anything else gives ascending and case-sensitive.
    column.Descending = AscDescList[i] == "DESC";
    column.CaseInsensitive = CaseSensitivityList[i] == "NO_CASE";
    // Every column built from names gets the same MaxIndexedSize of 20.
    column.MaxIndexedSize = 20;
  }
}

namespace {
// The fewest bytes a stored index column takes: an empty name's length byte,
// two flags and MaxIndexedSize.
constexpr int64_t kMinIndexColumnSize = 1 + 1 + 1 + 4;
}  // namespace

void TVEXIndexDef::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDef::LoadFromStream(Stream);
  // Stored indexes are never temporary, since temporary ones are not saved; SessionID, TableState
  // and NeedRebuild are not in the stream and keep their values.
  Temporary = false;
  IndexType = static_cast<TVEXIndexType>(ReadU8(Stream, 10349));
  Unique = ReadBool(Stream, 10350);
  Primary = ReadBool(Stream, 10351);
  const int32_t count = ReadI32(Stream, 10352);
  RootPageNo = ReadI32(Stream, 10353);
  // Checked only after RootPageNo is read, so the bytes left are the column bytes alone: 20 of
  // them allow at most 2 columns (20 / 7).
  CheckCount(Stream, count, kMinIndexColumnSize, 10352);
  SetColumnCount(count);
  for (auto& column : FIndexColumns) {
    column->FieldName = ReadByteCountedName(Stream, 10358, 10359);
    column->Descending = ReadBool(Stream, 10360);
    column->CaseInsensitive = ReadBool(Stream, 10361);
    column->MaxIndexedSize = ReadI32(Stream, 20168);
  }
}

// Mirrors LoadFromStream: the count is written before RootPageNo, as it is read.
void TVEXIndexDef::SaveToStream(TVEXStream& Stream) const {
  TVEXMetaObjectDef::SaveToStream(Stream);
  WriteU8(Stream, IndexType, 10344);
  WriteBool(Stream, Unique, 10345);
  WriteBool(Stream, Primary, 10346);
  WriteI32(Stream, ColumnCount(), 10347);
  WriteI32(Stream, RootPageNo, 10348);
  for (const auto& column : FIndexColumns) {
    WriteByteCountedName(Stream, column->FieldName, 10354, 10355);
    WriteBool(Stream, column->Descending, 10356);
    WriteBool(Stream, column->CaseInsensitive, 10357);
    WriteI32(Stream, column->MaxIndexedSize, 20169);
  }
}

// --- Constraints -----------------------------------------------------------

void TVEXConstraintDef::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXConstraintDef>(Source);
  TVEXMetaObjectDef::Assign(source);
  ConstraintType = source.ConstraintType;
}

namespace {

// The write and read codes of the NOT NULL and CHECK forms, item by item.
struct ColumnConstraintCodes {
  // Each pair holds the write code at [W] and the read code at [R].
  int32_t SchemaObjectID[2], TableObjectID[2], ColumnObjectID[2];
  int32_t SchemaCount[2], SchemaText[2], TableCount[2], TableText[2], ColumnCount[2], ColumnText[2];
};

constexpr ColumnConstraintCodes kNotNullCodes{{10240, 10249}, {10241, 10250}, {10242, 10251},
                                              {10243, 10252}, {10244, 10253}, {10245, 10254},
                                              {10246, 10255}, {10247, 10256}, {10248, 10257}};
constexpr ColumnConstraintCodes kCheckCodes{{10227, 10230}, {10228, 10231}, {10229, 10232},
                                            {10221, 10233}, {10222, 10234}, {10223, 10235},
                                            {10224, 10236}, {10225, 10237}, {10226, 10238}};

constexpr int W = 0;
constexpr int R = 1;

// The NOT NULL and CHECK classes share their six fields but not a parent.
template <class Def>
void SaveColumnConstraint(TVEXStream& Stream, const Def& d, const ColumnConstraintCodes& c) {
  // Three object ids, then three names, each with a byte-wide count; LoadColumnConstraint reads
  // them back in the same order.
  WriteI32(Stream, d.TableSchemaObjectID, c.SchemaObjectID[W]);
  WriteI32(Stream, d.TableObjectID, c.TableObjectID[W]);
  WriteI32(Stream, d.ColumnObjectID, c.ColumnObjectID[W]);
  WriteCountedName(Stream, d.TableSchemaName, CountWidth::Byte, c.SchemaCount[W], c.SchemaText[W]);
  WriteCountedName(Stream, d.TableName, CountWidth::Byte, c.TableCount[W], c.TableText[W]);
  WriteCountedName(Stream, d.ColumnName, CountWidth::Byte, c.ColumnCount[W], c.ColumnText[W]);
}

template <class Def>
void LoadColumnConstraint(TVEXStream& Stream, Def& d, const ColumnConstraintCodes& c) {
  d.TableSchemaObjectID = ReadI32(Stream, c.SchemaObjectID[R]);
  d.TableObjectID = ReadI32(Stream, c.TableObjectID[R]);
  d.ColumnObjectID = ReadI32(Stream, c.ColumnObjectID[R]);
  d.TableSchemaName = ReadCountedName(Stream, CountWidth::Byte, c.SchemaCount[R], c.SchemaText[R]);
  d.TableName = ReadCountedName(Stream, CountWidth::Byte, c.TableCount[R], c.TableText[R]);
  d.ColumnName = ReadCountedName(Stream, CountWidth::Byte, c.ColumnCount[R], c.ColumnText[R]);
}

template <class Def>
void AssignColumnConstraint(Def& d, const Def& s) {
  d.TableSchemaName = s.TableSchemaName;
  d.TableSchemaObjectID = s.TableSchemaObjectID;
  d.TableName = s.TableName;
  d.TableObjectID = s.TableObjectID;
  d.ColumnName = s.ColumnName;
  d.ColumnObjectID = s.ColumnObjectID;
}

}  // namespace

// Starts with ObjectID 0 and the NOT NULL type.
TVEXConstraintDefNotNull::TVEXConstraintDefNotNull() : TVEXConstraintDef(ctNotNull) {
  ObjectID = 0;
}

// Copies the root fields, the type and the six column fields.
void TVEXConstraintDefNotNull::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXConstraintDefNotNull>(Source);
  TVEXConstraintDef::Assign(source);
  AssignColumnConstraint(*this, source);
}

void TVEXConstraintDefNotNull::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDef::LoadFromStream(Stream);
  LoadColumnConstraint(Stream, *this, kNotNullCodes);
}

void TVEXConstraintDefNotNull::SaveToStream(TVEXStream& Stream) const {
  TVEXMetaObjectDef::SaveToStream(Stream);
  SaveColumnConstraint(Stream, *this, kNotNullCodes);
}

// Column and Table are stored whole; Schema is cut to its first TVEXShortName::MaxLength
// characters before going into SchemaName.
void TVEXConstraintDefNotNull::SetNames(std::string_view Column, std::string_view Table,
                                        std::string_view Schema) {
  ColumnName = Column;
  TableName = Table;
  SchemaName = std::string(Schema.substr(0, TVEXShortName::MaxLength));
}

TVEXConstraintDefCheck::TVEXConstraintDefCheck() : TVEXConstraintDef(ctCheck) { ObjectID = 0; }

TVEXConstraintDefCheck::~TVEXConstraintDefCheck() = default;

// On top of the column fields, copies both bounds.
void TVEXConstraintDefCheck::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXConstraintDefCheck>(Source);
  if (&source == this) return;
  TVEXConstraintDef::Assign(source);
  AssignColumnConstraint(*this, source);
  MinValue.Assign(source.MinValue, true);
  MaxValue.Assign(source.MaxValue, true);
}

// The bounds follow the column form in the same order as SaveToStream writes them.
void TVEXConstraintDefCheck::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDef::LoadFromStream(Stream);
  LoadColumnConstraint(Stream, *this, kCheckCodes);
  MinValue.LoadFromStream(Stream);
  MaxValue.LoadFromStream(Stream);
}

void TVEXConstraintDefCheck::SaveToStream(TVEXStream& Stream) const {
  TVEXMetaObjectDef::SaveToStream(Stream);
  SaveColumnConstraint(Stream, *this, kCheckCodes);
  MinValue.SaveToStream(Stream);
  MaxValue.SaveToStream(Stream);
}

void TVEXConstraintDefCheck::SetNames(std::string_view Column, std::string_view Table,
                                      std::string_view Schema) {
  ColumnName = Column;
  TableName = Table;
  SchemaName = std::string(Schema.substr(0, TVEXShortName::MaxLength));
}

TVEXConstraintDefUnique::TVEXConstraintDefUnique() : TVEXConstraintDef(ctUnique) {}

// A primary key is a unique constraint whose type is ctPK.
TVEXConstraintDefPrimary::TVEXConstraintDefPrimary() : TVEXConstraintDefUnique(ctPK) {}

void TVEXConstraintDefUnique::Assign(const TVEXMetaObjectDef& Source) {
  const auto& source = SourceAs<TVEXConstraintDefUnique>(Source);
  if (&source == this) return;
  TVEXConstraintDef::Assign(source);
  // The columns are copied as a whole vector.
  Columns = source.Columns;
  TableSchemaName = source.TableSchemaName;
  TableSchemaObjectID = source.TableSchemaObjectID;
  TableName = source.TableName;
  TableObjectID = source.TableObjectID;
  IndexName = source.IndexName;
  IndexObjectID = source.IndexObjectID;
}

namespace {
// The fewest bytes a stored constraint column takes: its object id, a count and
// an empty name's length byte.
constexpr int64_t kMinConstraintColumnSize = 4 + 4 + 1;
}  // namespace

void TVEXConstraintDefUnique::LoadFromStream(TVEXStream& Stream) {
  TVEXMetaObjectDef::LoadFromStream(Stream);
  // The three ids first, then three names with int32-wide counts, then the columns; SaveToStream
  // writes the same order.
  TableSchemaObjectID = ReadI32(Stream, 30303);
  TableObjectID = ReadI32(Stream, 30304);
  IndexObjectID = ReadI32(Stream, 30317);
  TableSchemaName = ReadCountedName(Stream, CountWidth::Int32, 30305, 30306);
  TableName = ReadCountedName(Stream, CountWidth::Int32, 30307, 30308);
  IndexName = ReadCountedName(Stream, CountWidth::Int32, 30321, 30322);
  const int32_t count = ReadI32(Stream, 30309);
  // Checked before the vector is sized by the count: each column takes at least 9 bytes, so 27
  // bytes left allow at most 3.
  CheckCount(Stream, count, kMinConstraintColumnSize, 30309);
  std::vector<TVEXConstraintColumn> columns(static_cast<size_t>(count));
  for (auto& column : columns) {
    column.ColumnObjectID = ReadI32(Stream, 30310);
    column.ColumnName = ReadCountedName(Stream, CountWidth::Int32, 30311, 30312);
  }
  // The columns are read into a local vector and moved in only once all have been read, so a
  // failed read leaves Columns as it was.
  Columns = std::move(columns);
}

void TVEXConstraintDefUnique::SaveToStream(TVEXStream& Stream) const {
  TVEXMetaObjectDef::SaveToStream(Stream);
  WriteI32(Stream, TableSchemaObjectID, 30313);
  WriteI32(Stream, TableObjectID, 30314);
  WriteI32(Stream, IndexObjectID, 30318);
  WriteCountedName(Stream, TableSchemaName, CountWidth::Int32, 30315, 30316);
  WriteCountedName(Stream, TableName, CountWidth::Int32, 30317, 30318);
  WriteCountedName(Stream, IndexName, CountWidth::Int32, 30323, 30324);
  // The column count comes from Columns' own size.
  WriteI32(Stream, static_cast<int32_t>(Columns.size()), 30319);
  for (const auto& column : Columns) {
    WriteI32(Stream, column.ColumnObjectID, 30320);
    WriteCountedName(Stream, column.ColumnName, CountWidth::Int32, 30321, 30322);
  }
}

}  // namespace vex
