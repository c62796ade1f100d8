// Design notes
//   1. Where the stream holds the whole value in one block of memory (a query's
//      result in memory, a value without compression), the text is made from
//      that block at once: one copy, its memory written once, where reading
//      through the stream wrote it twice (zeros, then the bytes) or passed
//      every byte through the pieces of ReadAll's other road. The bytes are
//      those the reads would give (HeldBytes promises as much), and a value not
//      wholly held takes the reads with their errors.

#include "db/Fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "db/DataSet.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/DateTime.h"
#include "rtl/Format.h"
#include "rtl/FreshMemory.h"
#include "rtl/NumberText.h"
#include "rtl/ScopeGuard.h"
#include "rtl/Stream.h"

namespace db {

namespace {

template <class T>
T ReadAs(const std::vector<uint8_t>& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}
}  // namespace

TSQLTimeStamp DateTimeToSQLTimeStamp(double dateTime) {
  // Splits the day-count value into calendar and clock parts; the millisecond part goes straight
  // into Fractions, so Fractions here counts milliseconds.
  TSQLTimeStamp ts;
  int y, m, d, h, n, s, ms;
  rtl::DecodeDate(dateTime, y, m, d);
  rtl::DecodeTime(dateTime, h, n, s, ms);
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h);
  ts.Minute = static_cast<uint16_t>(n);
  ts.Second = static_cast<uint16_t>(s);
  ts.Fractions = static_cast<uint32_t>(ms);
  return ts;
}

double SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // An all-zero date stands for no value and gives 0. Before day zero the time is subtracted
  // rather than added: date -1 with time 0.25 gives -1.25, while date 2 gives 2.25.
  if (ts.Year == 0 && ts.Month == 0 && ts.Day == 0) return 0;
  double date = rtl::EncodeDate(ts.Year, ts.Month, ts.Day);
  double time = rtl::EncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
  return date >= 0 ? date + time : date - time;
}

// ========================================================================= TField

TField::TField(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TField::~TField() {
  // Leaves the dataset's field list so it keeps no pointer to a destroyed field.
  if (FDataSet) FDataSet->FFields.Remove(this);
}

void TField::CheckDataSet() const {
  // Every data access goes through this check, so a field without a dataset raises DataSetMissing,
  // named by its display label when it has one.
  if (FDataSet == nullptr) DatabaseError(rtl::Format(msg::DataSetMissing, DisplayName()));
}

void TField::SetDataSet(TDataSet* ADataSet) {
  // Re-setting the same dataset returns here, so the field is not flagged as its own duplicate
  // below.
  if (ADataSet == FDataSet) return;
  // Both the old and the new dataset must be inactive, and the new one must not already hold a
  // field of this name; only then does the field move from one list to the other.
  if (FDataSet) FDataSet->CheckInactive();
  if (ADataSet) {
    ADataSet->CheckInactive();
    if (!FFieldName.empty() && ADataSet->FindField(FFieldName))
      DatabaseError(rtl::Format(msg::DuplicateFieldName, FFieldName), ADataSet);
  }
  if (FDataSet) FDataSet->FFields.Remove(this);
  FDataSet = ADataSet;
  if (FDataSet) FDataSet->FFields.Add(this);
}

void TField::SetFieldName(const std::string& Value) {
  // A rename that only changes case skips the lookup, which would otherwise find this very field
  // and fail.
  if (FDataSet && !rtl::AnsiSameText(Value, FFieldName) && FDataSet->FindField(Value))
    DatabaseError(rtl::Format(msg::DuplicateFieldName, Value), FDataSet);
  FFieldName = Value;
}

const std::string& TField::DisplayName() const {
  // Falls back to the field name when no label is set; the reference points into this field.
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

void TField::SetFieldKind(TFieldKind Value) {
  // The kind and the size can only change while the dataset is closed.
  if (FDataSet) FDataSet->CheckInactive();
  FFieldKind = Value;
}

void TField::SetSize(int32_t Value) {
  if (FDataSet) FDataSet->CheckInactive();
  FSize = Value;
}

int32_t TField::Index() const { return FDataSet ? FDataSet->FFields.IndexOf(this) : -1; }

bool TField::GetData(void* Buffer, bool NativeFormat) {
  // While OnValidate runs, reads come from the buffer being validated instead of the record:
  // native reads copy DataSize bytes, others go through DataConvert. A null Buffer only asks
  // whether a value exists, which is how IsNull works.
  CheckDataSet();
  if (FValidating) {
    // OnValidate reads the value about to be stored.
    if (FValueBuffer == nullptr) return false;
    if (Buffer) {
      if (NativeFormat)
        std::memcpy(Buffer, FValueBuffer, static_cast<size_t>(DataSize()));
      else
        FDataSet->DataConvert(this, FValueBuffer, Buffer, false);
    }
    return true;
  }
  return FDataSet->GetFieldData(this, Buffer, NativeFormat);
}

void TField::SetData(const void* Buffer, bool NativeFormat) {
  CheckDataSet();
  FDataSet->SetFieldData(this, Buffer, NativeFormat);
}

void TField::Validate(const void* Buffer) {
  // The candidate buffer is visible only while the handler runs; the guard clears both members
  // even if the handler throws, so later reads return to the dataset.
  if (!OnValidate) return;
  FValueBuffer = Buffer;
  FValidating = true;
  rtl::ScopeExit reset([this] {
    FValidating = false;
    FValueBuffer = nullptr;
  });
  OnValidate(*this);
}

bool TField::GetNative(std::vector<uint8_t>& Buffer) {
  // At least one byte even for a DataSize of 0, so data() is a real pointer to hand to GetData.
  Buffer.assign(static_cast<size_t>(std::max(DataSize(), 1)), 0);
  return GetData(Buffer.data());
}

// Every value read of a number, date or flag field comes here: one that fits
// a small zeroed buffer on the stack is read there instead of into a vector
// (an allocation and a release per read); the bytes are the same.
template <class T>
bool TField::GetNativeValue(T& Value) {
  constexpr size_t kSmall = 32;
  // Value must fit the stack buffer, because the small path copies sizeof(T) bytes out of it.
  static_assert(sizeof(T) <= kSmall);
  const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
  bool ok = false;
  // Above 32 bytes the read goes through a vector, and ReadAs takes only the leading sizeof(T)
  // bytes.
  if (size <= kSmall) {
    alignas(16) uint8_t b[kSmall] = {};
    ok = GetData(b);
    if (ok) std::memcpy(&Value, b, sizeof Value);
  } else {
    std::vector<uint8_t> b;
    ok = GetNative(b);
    if (ok) Value = ReadAs<T>(b);
  }
  // A null or failed read leaves Value zeroed, so AsInteger, AsFloat and the like give 0 for a
  // null field.
  if (!ok) Value = T{};
  return ok;
}

// Passing null asks only whether the field holds a value.
bool TField::IsNull() { return !GetData(nullptr); }

rtl::Variant TField::OldValue() {
  CheckDataSet();
  // In dsOldValue the reads return the value the record had before editing; the guard restores the
  // earlier state on return and on throw.
  TDataSetState saved = FDataSet->SetTempState(dsOldValue);
  rtl::ScopeExit restore([dataSet = FDataSet, saved] { dataSet->RestoreState(saved); });
  return AsVariant();
}

void TField::AccessError(const char* TypeName) {
  DatabaseError(rtl::Format(msg::FieldAccessError, DisplayName(), TypeName));
}

// Base accessors raise FieldAccessError naming the requested type, and subclasses override the
// ones they support. The wide-string and currency forms route through the string and float
// accessors, so a subclass that supports those gets these forms as well.
std::string TField::AsString() { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
std::u16string TField::AsWideString() { return rtl::Win1252ToUtf16(AsString()); }
void TField::SetAsWideString(const std::u16string& Value) {
  SetAsString(rtl::Utf16ToWin1252(Value));
}
int32_t TField::AsInteger() { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() { AccessError("LargeInt"); }
void TField::SetAsLargeInt(int64_t) { AccessError("LargeInt"); }
double TField::AsFloat() { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
double TField::AsDateTime() { AccessError("DateTime"); }
void TField::SetAsDateTime(double) { AccessError("DateTime"); }
rtl::Currency TField::AsCurrency() { return rtl::Currency::FromDouble(AsFloat()); }
void TField::SetAsCurrency(rtl::Currency Value) { SetAsFloat(Value.ToDouble()); }
rtl::Variant TField::AsVariant() { AccessError("Variant"); }
void TField::SetVarValue(const rtl::Variant&) { AccessError("Variant"); }

void TField::SetAsVariant(const rtl::Variant& Value) {
  // A null or empty variant clears the field rather than reaching the subclass's SetVarValue.
  if (Value.IsNull() || Value.IsEmpty())
    Clear();
  else
    SetVarValue(Value);
}

void TField::Assign(TField* Source) {
  // A null source clears the field; any other value passes through a Variant, so the target's
  // SetVarValue does the type conversion.
  if (Source == nullptr)
    Clear();
  else
    SetAsVariant(Source->AsVariant());
}

void TField::CalcLookupValue() {
  // All four lookup settings are required. When the lookup dataset is closed, the field keeps its
  // value. Otherwise the values of FKeyFields in this dataset are matched against FLookupKeyFields
  // there, and the FLookupResultField value is stored.
  if (FLookupDataSet == nullptr || FLookupKeyFields.empty() || FLookupResultField.empty() ||
      FKeyFields.empty())
    DatabaseError(rtl::Format(msg::LookupInfoError, DisplayName()), FDataSet);
  if (FLookupDataSet->Active())
    SetAsVariant(FLookupDataSet->Lookup(FLookupKeyFields, FDataSet->FieldValues(FKeyFields),
                                        FLookupResultField));
}

// ========================================================================= TFields

TField* TFields::FindField(std::string_view FieldName) const {
  // Names of another length are passed over without a call: most are.
  for (TField* f : FList)
    if (f->FieldName().size() == FieldName.size() && rtl::AnsiSameText(f->FieldName(), FieldName))
      return f;
  return nullptr;
}

TField* TFields::FieldByName(std::string_view FieldName) const {
  TField* f = FindField(FieldName);
  if (f == nullptr) DatabaseError(rtl::Format(msg::FieldNotFound, FieldName), FDataSet);
  return f;
}

int32_t TFields::IndexOf(const TField* Field) const {
  // Matches by pointer identity, not by name.
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == Field) return static_cast<int32_t>(i);
  return -1;
}

void TFields::Add(TField* Field) { FList.push_back(Field); }

// Erases the first occurrence only; a field not in the list is ignored.
void TFields::Remove(TField* Field) {
  for (auto it = FList.begin(); it != FList.end(); ++it)
    if (*it == Field) {
      FList.erase(it);
      return;
    }
}

// =================================================================== TStringField

TStringField::TStringField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  // New text fields default to size 20; CreateField overwrites this with the definition's size.
  SetSize(20);
}

// Reads into a 256-byte stack buffer when DataSize fits, else into a vector; only the first size
// bytes are zeroed, as GetData fills no more than that. A null read empties Value and returns
// false.
bool TStringField::GetValue(std::string& Value) {
  // A text of usual size is read on the stack (see GetNativeValue).
  constexpr size_t kSmall = 256;
  const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
  std::vector<uint8_t> large;
  uint8_t small[kSmall];
  uint8_t* b = small;
  if (size <= kSmall) {
    std::memset(small, 0, size);
    if (!GetData(small)) {
      Value.clear();
      return false;
    }
  } else {
    if (!GetNative(large)) {
      Value.clear();
      return false;
    }
    b = large.data();
  }
  b[size - 1] = 0;  // a full slot still ends the text
  // Text stops at the first zero byte, so bytes after an embedded zero are dropped.
  Value.assign(reinterpret_cast<const char*>(b));
  return true;
}

std::string TStringField::AsString() {
  std::string v;
  GetValue(v);
  return v;
}

void TStringField::SetAsString(const std::string& Value) {
  // Longer text is cut to the field's size, as the platform does. A field of
  // a usual size is filled on the stack (this runs for every text stored);
  // the bytes are the same as in a vector.
  constexpr size_t kSmall = 256;
  const auto size = static_cast<size_t>(DataSize());
  // At most Size() characters are copied into a zero-filled buffer of DataSize bytes, so the rest
  // of the slot stays zero; 30 characters into a size-20 field keeps the first 20.
  const size_t n = std::min(Value.size(), static_cast<size_t>(Size()));
  if (size <= kSmall) {
    uint8_t b[kSmall] = {};
    std::memcpy(b, Value.data(), n);
    SetData(b);
    return;
  }
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), Value.data(), n);
  SetData(b.data());
}

// Number, date and currency accessors convert through the text; a value that does not parse raises
// from the rtl conversion.
int32_t TStringField::AsInteger() { return rtl::StrToInt(AsString()); }
void TStringField::SetAsInteger(int32_t Value) { SetAsString(rtl::IntToStr(Value)); }
int64_t TStringField::AsLargeInt() { return rtl::StrToInt64(AsString()); }
void TStringField::SetAsLargeInt(int64_t Value) { SetAsString(rtl::IntToStr(Value)); }
double TStringField::AsFloat() { return static_cast<double>(rtl::StrToFloat(AsString())); }
void TStringField::SetAsFloat(double Value) { SetAsString(rtl::FloatToStr(Value)); }
double TStringField::AsDateTime() { return rtl::StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(double Value) { SetAsString(rtl::DateTimeToStr(Value)); }
rtl::Currency TStringField::AsCurrency() { return rtl::StrToCurr(AsString()); }
void TStringField::SetAsCurrency(rtl::Currency Value) { SetAsString(rtl::CurrToStr(Value)); }
std::u16string TStringField::AsWideString() { return rtl::Win1252ToUtf16(AsString()); }
void TStringField::SetAsWideString(const std::u16string& Value) {
  SetAsString(rtl::Utf16ToWin1252(Value));
}

// Only the first character counts, upper-cased: "yes" and "true" give true, while "1" and "" give
// false.
bool TStringField::AsBoolean() {
  std::string s = AsString();
  if (s.empty()) return false;
  char c = rtl::AnsiUpperChar(s[0]);
  return c == 'T' || c == 'Y';
}

void TStringField::SetAsBoolean(bool Value) { SetAsString(Value ? "T" : "F"); }

rtl::Variant TStringField::AsVariant() {
  std::string v;
  // A null field gives a Null variant rather than an empty string.
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TStringField::SetVarValue(const rtl::Variant& Value) { SetAsString(Value.AsString()); }

TGuidField::TGuidField(rtl::TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftGuid);
  // 38 characters is the braced textual form of a GUID.
  SetSize(38);
}

// =============================================================== TWideStringField

TWideStringField::TWideStringField(rtl::TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftWideString);
}

// Reads the native bytes as 16-bit units up to the first zero unit; an odd trailing byte is
// ignored, and memcpy avoids an unaligned char16_t read.
bool TWideStringField::GetWide(std::u16string& Value) {
  std::vector<uint8_t> b;
  Value.clear();
  if (!GetNative(b)) return false;
  size_t units = b.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, b.data() + i * 2, 2);
    if (c == 0) break;
    Value.push_back(c);
  }
  return true;
}

std::u16string TWideStringField::AsWideString() {
  std::u16string v;
  GetWide(v);
  return v;
}

void TWideStringField::SetAsWideString(const std::u16string& Value) {
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()), 0);
  // At most Size() units, each two bytes, go into a zero-filled buffer of DataSize bytes.
  size_t n = std::min(Value.size(), static_cast<size_t>(Size()));
  std::memcpy(b.data(), Value.data(), n * 2);
  SetData(b.data());
}

// Narrow text passes through the rtl Win1252 conversion in both directions.
std::string TWideStringField::AsString() { return rtl::Utf16ToWin1252(AsWideString()); }
void TWideStringField::SetAsString(const std::string& Value) {
  SetAsWideString(rtl::Win1252ToUtf16(Value));
}

rtl::Variant TWideStringField::AsVariant() {
  std::u16string v;
  if (!GetWide(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TWideStringField::SetVarValue(const rtl::Variant& Value) {
  SetAsWideString(Value.AsWideString());
}

// ================================================================== TIntegerField

TIntegerField::TIntegerField(rtl::TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftInteger);
}

bool TIntegerField::GetValue(int32_t& Value) { return GetNativeValue(Value); }

void TIntegerField::StoreValue(int32_t Value) { SetData(&Value); }

void TIntegerField::CheckRange(int64_t Value, int64_t Min, int64_t Max) {
  // A nonzero FMinValue or FMaxValue replaces the type's limits with both configured ones.
  // Example: with FMinValue 0 and FMaxValue 100 on a smallint, 150 fails even though it fits 16
  // bits; with both zero, the limits passed in (-32768..32767) apply.
  if (FMinValue != 0 || FMaxValue != 0) {
    Min = FMinValue;
    Max = FMaxValue;
  }
  if (Value < Min || Value > Max)
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::IntToStr(Value), DisplayName(),
                              rtl::IntToStr(Min), rtl::IntToStr(Max)));
}

int32_t TIntegerField::AsInteger() {
  // A null field reads as 0 (see GetNativeValue).
  int32_t v;
  GetValue(v);
  return v;
}

void TIntegerField::SetAsInteger(int32_t Value) {
  // Limits follow the data type: a word field rejects 70000 and -1, and a smallint field rejects
  // 40000.
  int64_t min = INT32_MIN, max = INT32_MAX;
  if (DataType() == ftSmallint) min = INT16_MIN, max = INT16_MAX;
  if (DataType() == ftWord) min = 0, max = UINT16_MAX;
  CheckRange(Value, min, max);
  StoreValue(Value);
}

void TIntegerField::SetAsLargeInt(int64_t Value) {
  // Checking the 32-bit range first makes the narrowing cast exact; SetAsInteger then applies the
  // narrower limits of the type.
  CheckRange(Value, INT32_MIN, INT32_MAX);
  SetAsInteger(static_cast<int32_t>(Value));
}

void TIntegerField::SetAsFloat(double Value) {
  // nearbyint rounds in the current rounding mode, which under the default gives 2 for 2.5. The
  // negated test also rejects NaN, since every comparison with NaN is false.
  double r = std::nearbyint(Value);
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::FloatToStr(Value), DisplayName(),
                              rtl::IntToStr(INT32_MIN), rtl::IntToStr(INT32_MAX)));
  SetAsInteger(static_cast<int32_t>(r));
}

std::string TIntegerField::AsString() {
  int32_t v;
  return GetValue(v) ? rtl::IntToStr(v) : std::string();
}

void TIntegerField::SetAsString(const std::string& Value) {
  // Empty text clears the field. Text is parsed as 64 bits, so "3000000000" raises a range error
  // rather than a parse error.
  if (Value.empty())
    Clear();
  else
    SetAsLargeInt(rtl::StrToInt64(Value));
}

rtl::Variant TIntegerField::AsVariant() {
  int32_t v;
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TIntegerField::SetVarValue(const rtl::Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

TSmallintField::TSmallintField(rtl::TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftSmallint);
}

bool TSmallintField::GetValue(int32_t& Value) {
  // Reads 16 bits and sign-extends, so a stored -1 gives -1.
  int16_t v = 0;
  const bool ok = GetNativeValue(v);
  Value = v;
  return ok;
}

void TSmallintField::StoreValue(int32_t Value) {
  // SetAsInteger has already range-checked Value, so the narrowing cast keeps the number.
  int16_t v = static_cast<int16_t>(Value);
  SetData(&v);
}

TWordField::TWordField(rtl::TComponent* AOwner) : TIntegerField(AOwner) { SetDataType(ftWord); }

bool TWordField::GetValue(int32_t& Value) {
  // Reads 16 bits and zero-extends, so stored bits 0xFFFF give 65535.
  uint16_t v = 0;
  const bool ok = GetNativeValue(v);
  Value = v;
  return ok;
}

void TWordField::StoreValue(int32_t Value) {
  uint16_t v = static_cast<uint16_t>(Value);
  SetData(&v);
}

TAutoIncField::TAutoIncField(rtl::TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftAutoInc);
}

// ================================================================= TLargeintField

TLargeintField::TLargeintField(rtl::TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftLargeint);
}

bool TLargeintField::GetValue(int64_t& Value) { return GetNativeValue(Value); }

int64_t TLargeintField::AsLargeInt() {
  int64_t v;
  GetValue(v);
  return v;
}

int32_t TLargeintField::AsInteger() {
  // A 64-bit value outside the 32-bit range raises instead of wrapping.
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX)
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::IntToStr(v), DisplayName(),
                              rtl::IntToStr(INT32_MIN), rtl::IntToStr(INT32_MAX)));
  return static_cast<int32_t>(v);
}

// Every int64 fits, so no range check is needed before storing.
void TLargeintField::SetAsLargeInt(int64_t Value) { SetData(&Value); }

void TLargeintField::SetAsFloat(double Value) {
  double r = std::nearbyint(Value);
  // The lower bound -2^63 is inclusive and the upper bound 2^63 is exclusive, because 2^63 itself
  // does not fit int64; NaN fails both.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::FloatToStr(Value), DisplayName(),
                              rtl::IntToStr(INT64_MIN), rtl::IntToStr(INT64_MAX)));
  SetAsLargeInt(static_cast<int64_t>(r));
}

std::string TLargeintField::AsString() {
  int64_t v;
  return GetValue(v) ? rtl::IntToStr(v) : std::string();
}

void TLargeintField::SetAsString(const std::string& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsLargeInt(rtl::StrToInt64(Value));
}

rtl::Variant TLargeintField::AsVariant() {
  int64_t v;
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TLargeintField::SetVarValue(const rtl::Variant& Value) { SetAsLargeInt(Value.AsInt64()); }

// ==================================================================== TFloatField

TFloatField::TFloatField(rtl::TComponent* AOwner) : TNumericField(AOwner) { SetDataType(ftFloat); }

bool TFloatField::GetValue(double& Value) { return GetNativeValue(Value); }

double TFloatField::AsFloat() {
  double v;
  GetValue(v);
  return v;
}

void TFloatField::SetAsFloat(double Value) { SetData(&Value); }

int32_t TFloatField::AsInteger() {
  // Rounds to nearest, as SetAsFloat does for integer fields; a null field reads 0.0 and gives 0.
  double r = std::nearbyint(AsFloat());
  if (!(r >= INT32_MIN && r <= INT32_MAX))
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::FloatToStr(r), DisplayName(),
                              rtl::IntToStr(INT32_MIN), rtl::IntToStr(INT32_MAX)));
  return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() {
  double r = std::nearbyint(AsFloat());
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    DatabaseError(rtl::Format(msg::FieldRangeError, rtl::FloatToStr(r), DisplayName(),
                              rtl::IntToStr(INT64_MIN), rtl::IntToStr(INT64_MAX)));
  return static_cast<int64_t>(r);
}

rtl::Currency TFloatField::AsCurrency() { return rtl::Currency::FromDouble(AsFloat()); }

std::string TFloatField::AsString() {
  double v;
  return GetValue(v) ? rtl::FloatToStr(v) : std::string();
}

void TFloatField::SetAsString(const std::string& Value) {
  if (Value.empty())
    Clear();
  else
    SetAsFloat(static_cast<double>(rtl::StrToFloat(Value)));
}

rtl::Variant TFloatField::AsVariant() {
  double v;
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TFloatField::SetVarValue(const rtl::Variant& Value) { SetAsFloat(Value.AsDouble()); }

TCurrencyField::TCurrencyField(rtl::TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
  // The Currency flag is set on top of the float storage.
  SetCurrency(true);
}

rtl::Variant TCurrencyField::AsVariant() {
  // The variant carries the Currency type, converted from the stored double.
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant(AsCurrency());
}

TBCDField::TBCDField(rtl::TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftBCD);
  // New BCD fields default to size 4; CreateField applies the definition's size and precision.
  SetSize(4);
}

rtl::Variant TBCDField::AsVariant() {
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant(AsCurrency());
}

// ================================================================== TBooleanField

TBooleanField::TBooleanField(rtl::TComponent* AOwner) : TField(AOwner) { SetDataType(ftBoolean); }

// Reads 16 bits, and any nonzero value counts as true, not only 0xFFFF.
bool TBooleanField::GetValue(bool& Value) {
  uint16_t v = 0;
  const bool ok = GetNativeValue(v);
  Value = ok && v != 0;
  return ok;
}

bool TBooleanField::AsBoolean() {
  bool v;
  GetValue(v);
  return v;
}

void TBooleanField::SetAsBoolean(bool Value) {
  // True is stored as all bits set, as the platform's 16-bit boolean.
  uint16_t v = Value ? 0xFFFF : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() {
  bool v;
  if (!GetValue(v)) return std::string();
  return v ? "True" : "False";
}

// Accepts these spellings in any case; empty text clears the field, and anything else raises
// InvalidBoolValue.
void TBooleanField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  std::string u = rtl::AnsiUpperCase(Value);
  if (u == "TRUE" || u == "T" || u == "YES" || u == "Y" || u == "1")
    SetAsBoolean(true);
  else if (u == "FALSE" || u == "F" || u == "NO" || u == "N" || u == "0")
    SetAsBoolean(false);
  else
    DatabaseError(rtl::Format(msg::InvalidBoolValue, Value, DisplayName()));
}

rtl::Variant TBooleanField::AsVariant() {
  bool v;
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant(v);
}

void TBooleanField::SetVarValue(const rtl::Variant& Value) { SetAsBoolean(Value.AsBoolean()); }

// ================================================================= TDateTimeField

TDateTimeField::TDateTimeField(rtl::TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftDateTime);
}

// Asks the dataset for the converted (non-native) form and takes its first 8 bytes as the
// day-count double; the 16-byte buffer is zeroed first.
bool TDateTimeField::GetValue(double& Value) {
  Value = 0;
  alignas(16) uint8_t b[16] = {};
  if (!GetData(b, false)) return false;
  std::memcpy(&Value, b, sizeof Value);
  return true;
}

double TDateTimeField::AsDateTime() {
  double v;
  GetValue(v);
  return v;
}

void TDateTimeField::SetAsDateTime(double Value) { SetData(&Value, false); }

std::string TDateTimeField::AsString() {
  double v;
  return GetValue(v) ? rtl::DateTimeToStr(v) : std::string();
}

void TDateTimeField::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  // The parser follows the data type, so a date field takes date-only text and a time field takes
  // time-only text.
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(rtl::StrToDate(Value));
      break;
    case ftTime:
      SetAsDateTime(rtl::StrToTime(Value));
      break;
    default:
      SetAsDateTime(rtl::StrToDateTime(Value));
      break;
  }
}

rtl::Variant TDateTimeField::AsVariant() {
  double v;
  if (!GetValue(v)) return rtl::Variant::Null();
  return rtl::Variant::FromDate(v);
}

void TDateTimeField::SetVarValue(const rtl::Variant& Value) { SetAsDateTime(Value.AsDateTime()); }

TDateField::TDateField(rtl::TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftDate); }

std::string TDateField::AsString() {
  // Date only, with no time part, and empty for null.
  return IsNull() ? std::string() : rtl::DateToStr(AsDateTime());
}

TTimeField::TTimeField(rtl::TComponent* AOwner) : TDateTimeField(AOwner) { SetDataType(ftTime); }

std::string TTimeField::AsString() {
  // Time only, with no date part, and empty for null.
  return IsNull() ? std::string() : rtl::TimeToStr(AsDateTime());
}

TSQLTimeStampField::TSQLTimeStampField(rtl::TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataType(ftTimeStamp);
}

TSQLTimeStamp TSQLTimeStampField::AsSQLTimeStamp() {
  TSQLTimeStamp ts;
  // A null field leaves ts as default-constructed; the return value of GetData is not checked.
  GetData(&ts, false);
  return ts;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& Value) { SetData(&Value, false); }

bool TSQLTimeStampField::GetValue(double& Value) {
  TSQLTimeStamp ts;
  Value = 0;
  if (!GetData(&ts, false)) return false;
  // Converts through SQLTimeStampToDateTime, so an all-zero stamp reads as 0.
  Value = SQLTimeStampToDateTime(ts);
  return true;
}

double TSQLTimeStampField::AsDateTime() {
  double v;
  GetValue(v);
  return v;
}

void TSQLTimeStampField::SetAsDateTime(double Value) {
  // Stored as a stamp; Fractions receives the millisecond part.
  SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(Value));
}

// ========================================================== TBytesField, TVarBytes

std::string TBinaryField::AsString() {
  // The subclass's ReadBytes decides how many of the native bytes form the value.
  std::vector<uint8_t> b;
  if (!GetNative(b)) return std::string();
  return ReadBytes(b);
}

void TBinaryField::SetAsString(const std::string& Value) {
  // The buffer is zero-filled, so bytes that WriteBytes leaves untouched are stored as zeros.
  std::vector<uint8_t> b(static_cast<size_t>(DataSize()), 0);
  WriteBytes(Value, b);
  SetData(b.data());
}

rtl::Variant TBinaryField::AsVariant() {
  std::vector<uint8_t> b;
  if (!GetNative(b)) return rtl::Variant::Null();
  return rtl::Variant(ReadBytes(b));
}

void TBinaryField::SetVarValue(const rtl::Variant& Value) { SetAsString(Value.AsString()); }

TBytesField::TBytesField(rtl::TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftBytes);
  SetSize(16);
}

std::string TBytesField::ReadBytes(const std::vector<uint8_t>& Native) {
  // Always Size() bytes, trailing zeros included, since a fixed-length field stores no length.
  return std::string(reinterpret_cast<const char*>(Native.data()), static_cast<size_t>(Size()));
}

void TBytesField::WriteBytes(const std::string& Value, std::vector<uint8_t>& Native) {
  std::memcpy(Native.data(), Value.data(), std::min(Value.size(), static_cast<size_t>(Size())));
}

TVarBytesField::TVarBytesField(rtl::TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftVarBytes);
  SetSize(16);
}

std::string TVarBytesField::ReadBytes(const std::vector<uint8_t>& Native) {
  if (Native.size() < 2) return std::string();  // a field of size 0 holds nothing
  uint16_t len;
  // The first two bytes hold the length, and the value follows them.
  std::memcpy(&len, Native.data(), 2);
  // A damaged length must not read past the slot.
  len = static_cast<uint16_t>(std::min<size_t>(len, static_cast<size_t>(Capacity())));
  return std::string(reinterpret_cast<const char*>(Native.data()) + 2, len);
}

void TVarBytesField::WriteBytes(const std::string& Value, std::vector<uint8_t>& Native) {
  if (Native.size() < 2) return;
  // Longer text is cut to Capacity(), and the cut length is what goes into the 16-bit prefix.
  uint16_t len = static_cast<uint16_t>(std::min(Value.size(), static_cast<size_t>(Capacity())));
  std::memcpy(Native.data(), &len, 2);
  std::memcpy(Native.data() + 2, Value.data(), len);
}

// ===================================================================== TBlobField

TBlobField::TBlobField(rtl::TComponent* AOwner) : TField(AOwner) { SetDataType(ftBlob); }

// A named switch for the held-bytes road of ReadAll; each ReadAll asks Take() whether to use it.
constinit rtl::FastPath fastpath::CopiesHeldBytes{
    "CopiesHeldBytes", "design note 1 of Fields.cpp",
    "QueryRoad.ABlobReadsTheSameByThePiecewiseAndThePlainCopy"};

// Opens a read stream, takes its size and rewinds it. When the stream lends all size bytes from
// memory, they are appended in one copy. Otherwise values up to 64 KiB are read straight into a
// sized text, and larger ones are read in pieces onto a reserved one.
std::string TBlobField::ReadAll() {
  CheckDataSet();
  std::unique_ptr<rtl::TStream> s = DataSet()->CreateBlobStream(this, bmRead);
  const auto size = static_cast<size_t>(s->Size());
  s->SetPosition(0);
  // Design note 1.
  if (size > 0 && fastpath::CopiesHeldBytes.Take()) {
    const std::span<const uint8_t> held = s->HeldBytes(0, static_cast<int64_t>(size));
    // A shorter span means the value is not wholly held, so the reads below are used, with their
    // errors.
    if (held.size() == size) {
      std::string data;
      data.reserve(size);
      // Its pages asked for at once (design note 1 of FreshMemory.h).
      rtl::PrepareToFill(data.data(), size);
      data.append(reinterpret_cast<const char*>(held.data()), size);
      return data;
    }
  }
  // Design note: a large value is read in pieces onto the end of the text.
  // Made at its size first, the text was filled with zeros and then read
  // over: two passes over memory the value had just been given, the first
  // of which was a third of reading a megabyte (the zeros are fresh memory's
  // page faults and a write of the whole). The pieces pass through a buffer
  // small enough to stay in the processor's cache; the bytes, and the error
  // of a stream that ends early, are those of the one read.
  constexpr size_t kPiece = 64 * 1024;
  std::string data;
  // Up to one piece, a single ReadBuffer into the text sized beforehand is cheaper than the
  // staging buffer; an empty value skips the read.
  if (size <= kPiece) {
    data.resize(size);
    if (size > 0) s->ReadBuffer(data.data(), static_cast<int32_t>(size));
    return data;
  }
  data.reserve(size);
  // Its pages asked for at once (design note 1 of FreshMemory.h).
  rtl::PrepareToFill(data.data(), size);
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  // Example: a 150000-byte value is read as pieces of 65536, 65536 and 18928 bytes, the last one
  // cut to what remains.
  while (data.size() < size) {
    const size_t n = std::min(kPiece, size - data.size());
    s->ReadBuffer(piece.get(), static_cast<int32_t>(n));
    data.append(piece.get(), n);
  }
  return data;
}

void TBlobField::WriteAll(const void* Data, size_t Count) {
  CheckDataSet();
  std::unique_ptr<rtl::TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  // The write stream is created even for Count 0; only the write itself is skipped.
  if (Count > 0) s->WriteBuffer(Data, static_cast<int32_t>(Count));
}

int64_t TBlobField::BlobSize() {
  CheckDataSet();
  // The temporary stream is destroyed at the end of this statement, after its size has been taken.
  return DataSet()->CreateBlobStream(this, bmRead)->Size();
}

void TBlobField::LoadFromStream(rtl::TStream& Stream) {
  CheckDataSet();
  std::unique_ptr<rtl::TStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  s->CopyFrom(Stream, 0);
}

void TBlobField::SaveToStream(rtl::TStream& Stream) {
  CheckDataSet();
  std::unique_ptr<rtl::TStream> s = DataSet()->CreateBlobStream(this, bmRead);
  // An empty value copies nothing into Stream.
  if (s->Size() > 0) Stream.CopyFrom(*s, 0);
}

std::string TBlobField::AsString() { return ReadAll(); }
void TBlobField::SetAsString(const std::string& Value) { WriteAll(Value.data(), Value.size()); }
std::u16string TBlobField::AsWideString() { return rtl::Win1252ToUtf16(AsString()); }
void TBlobField::SetAsWideString(const std::u16string& Value) {
  SetAsString(rtl::Utf16ToWin1252(Value));
}

rtl::Variant TBlobField::AsVariant() {
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant(ReadAll());
}

void TBlobField::SetVarValue(const rtl::Variant& Value) { SetAsString(Value.AsString()); }

void TBlobField::Assign(TField* Source) {
  // Between blob fields the bytes go stream to stream, with no Variant in between; other sources,
  // and a blob without a dataset, take TField::Assign.
  auto* blob = dynamic_cast<TBlobField*>(Source);
  if (blob == nullptr || blob->DataSet() == nullptr) {
    TField::Assign(Source);
    return;
  }
  std::unique_ptr<rtl::TStream> from = blob->DataSet()->CreateBlobStream(blob, bmRead);
  std::unique_ptr<rtl::TStream> to = DataSet()->CreateBlobStream(this, bmWrite);
  if (from->Size() > 0) to->CopyFrom(*from, 0);
}

TMemoField::TMemoField(rtl::TComponent* AOwner) : TBlobField(AOwner) { SetDataType(ftMemo); }

TGraphicField::TGraphicField(rtl::TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftGraphic);
}

TWideMemoField::TWideMemoField(rtl::TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftWideMemo);
}

std::u16string TWideMemoField::AsWideString() {
  // The stored bytes are taken as UTF-16 units; an odd trailing byte is dropped, so 7 bytes give 3
  // units.
  std::string bytes = ReadAll();
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

void TWideMemoField::SetAsWideString(const std::u16string& Value) {
  // Two bytes are written per unit, with no terminator.
  WriteAll(Value.data(), Value.size() * 2);
}

std::string TWideMemoField::AsString() { return rtl::Utf16ToWin1252(AsWideString()); }
void TWideMemoField::SetAsString(const std::string& Value) {
  SetAsWideString(rtl::Win1252ToUtf16(Value));
}

rtl::Variant TWideMemoField::AsVariant() {
  if (IsNull()) return rtl::Variant::Null();
  return rtl::Variant(AsWideString());
}

void TWideMemoField::SetVarValue(const rtl::Variant& Value) {
  SetAsWideString(Value.AsWideString());
}

// ================================================================== field classes

TField* CreateDefaultField(TFieldType Type, rtl::TComponent* Owner) {
  // Maps a field type to a new field of the matching class, which the caller receives; types that
  // are not listed give null. ftFixedChar shares TStringField (CreateField then marks it fixed),
  // and ftOraClob shares TMemoField.
  switch (Type) {
    case ftString:
    case ftFixedChar:
      return new TStringField(Owner);
    case ftWideString:
      return new TWideStringField(Owner);
    case ftGuid:
      return new TGuidField(Owner);
    case ftSmallint:
      return new TSmallintField(Owner);
    case ftInteger:
      return new TIntegerField(Owner);
    case ftWord:
      return new TWordField(Owner);
    case ftAutoInc:
      return new TAutoIncField(Owner);
    case ftLargeint:
      return new TLargeintField(Owner);
    case ftBoolean:
      return new TBooleanField(Owner);
    case ftFloat:
      return new TFloatField(Owner);
    case ftCurrency:
      return new TCurrencyField(Owner);
    case ftBCD:
      return new TBCDField(Owner);
    case ftDate:
      return new TDateField(Owner);
    case ftTime:
      return new TTimeField(Owner);
    case ftDateTime:
      return new TDateTimeField(Owner);
    case ftTimeStamp:
      return new TSQLTimeStampField(Owner);
    case ftBytes:
      return new TBytesField(Owner);
    case ftVarBytes:
      return new TVarBytesField(Owner);
    case ftMemo:
    case ftOraClob:
      return new TMemoField(Owner);
    case ftWideMemo:
      return new TWideMemoField(Owner);
    case ftGraphic:
      return new TGraphicField(Owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
      auto* f = new TBlobField(Owner);
      // The constructor set ftBlob, so the specific blob-like type is put back here.
      f->SetDataType(Type);
      return f;
    }
    default:
      return nullptr;
  }
}

}  // namespace db
