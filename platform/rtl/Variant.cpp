/*
 * Holds a tagged value: the numeric kinds in one scalar slot, narrow and wide text in two strings,
 * and arrays as a vector of elements with a low bound. It converts between kinds on demand.
 * Numeric conversions go through AsLongDouble or IntegerIn, which raise overflow or cast errors
 * naming the source and target kinds. ChangeType maps each target kind onto one As accessor.
 * VarCompareValue orders two values by choosing a common kind: text, wide integers, currency or
 * double. Large narrow text assigned or given up passes its block through the memory keeper.
 */
#include "rtl/Variant.h"

#include <cmath>
#include <cstring>

#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/Format.h"
#include "rtl/FreshMemory.h"
#include "rtl/NumberText.h"

namespace rtl {

namespace {

bool IsSignedKind(uint16_t t) {
  return t == varSmallint || t == varInteger || t == varShortInt || t == varInt64;
}
bool IsUnsignedKind(uint16_t t) {
  return t == varByte || t == varWord || t == varLongWord || t == varUInt64;
}
bool IsFloatKind(uint16_t t) { return t == varSingle || t == varDouble; }
bool IsStringKind(uint16_t t) { return t == varString || t == varOleStr || t == varUString; }

// Only spaces are trimmed, so " true " matches TRUE but a tab-padded word does not.
std::string TrimmedUpper(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return UpperCase(s);
}

}  // namespace

Variant Variant::Null() {
  Variant v;
  v.FType = varNull;
  return v;
}

Variant::Variant(bool v) : FType(varBoolean) { FBool = v; }
Variant::Variant(float v) : FType(varSingle) { FDouble = v; }
Variant::Variant(double v) : FType(varDouble) { FDouble = v; }
Variant::Variant(Currency v) : FType(varCurrency) { FInt = v.Raw; }
Variant::Variant(const char* v) : FType(varString), FStr(v ? v : "") {}
Variant::Variant(std::string_view v) : FType(varString), FStr(v) {}
Variant::Variant(const std::string& v) : FType(varString), FStr(v) {}

// The scalar slot is copied as raw bytes through FUInt, whatever kind it holds. Each container is
// moved only when either side is non-empty, which spares scalar-only variants the work.
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this == &other) return *this;
  FType = other.FType;
  std::memcpy(&FUInt, &other.FUInt, sizeof FUInt);
  if (!FStr.empty() || !other.FStr.empty()) FStr = std::move(other.FStr);
  if (!FWStr.empty() || !other.FWStr.empty()) FWStr = std::move(other.FWStr);
  FLow = other.FLow;
  if (!FItems.empty() || !other.FItems.empty()) FItems = std::move(other.FItems);
  return *this;
}

std::string_view Variant::StringView() const {
  if (FType != varString) CastError(varString);
  return FStr;
}

void Variant::AssignString(std::string_view v) {
  FType = varString;
  // Zeroes the scalar slot so no bytes from a previous numeric kind linger beside the text.
  FInt = 0;
  if (v.size() > FStr.capacity() && v.size() >= kPrepareToFillFrom) {
    // A large text (a BLOB parameter's bytes) in a block of its own, whose
    // pages are asked for at once (design note 1 of FreshMemory.h). Growing
    // past the capacity, v cannot lie in the text it replaces; emptied
    // first, the old bytes are not carried into the new block. A block a
    // text gave up serves first (design note 2 of FreshMemory.h).
    FStr.clear();
    if (!TakeTextBlock(FStr, v.size())) {
      FStr.reserve(v.size());
      PrepareToFill(FStr.data(), v.size());
    }
  }
  // When the larger block was taken or reserved above, this assign fits without reallocating.
  FStr.assign(v);
  FWStr.clear();
  FLow = 0;
  FItems.clear();
}

// KeepTextBlock always leaves FStr empty. The kind becomes Empty only when it was narrow text; for
// other kinds just the text buffer is given up.
void Variant::GiveUpTextBlock() noexcept {
  KeepTextBlock(FStr);
  if (FType == varString) FType = varEmpty;
}
void Variant::DropContainers() {
  // Clearing keeps each container's capacity, and empty ones are not touched at all.
  if (!FStr.empty()) FStr.clear();
  if (!FWStr.empty()) FWStr.clear();
  FLow = 0;
  if (!FItems.empty()) FItems.clear();
}

void Variant::AssignScalar(uint16_t type, int64_t v) {
  DropContainers();
  FType = type;
  FInt = v;
}

void Variant::AssignFloat(uint16_t type, double v) {
  DropContainers();
  FType = type;
  FDouble = v;
}

Variant::Variant(std::u16string_view v) : FType(varUString), FWStr(v) {}
Variant::Variant(const std::u16string& v) : FType(varUString), FWStr(v) {}
Variant::Variant(const char16_t* v) : FType(varUString), FWStr(v ? v : u"") {}

Variant Variant::FromDate(TDateTime value) {
  Variant v;
  v.FType = varDate;
  v.FDouble = value;
  return v;
}

Variant Variant::OleStr(std::u16string_view value) {
  Variant v(value);
  v.FType = varOleStr;
  return v;
}

Variant Variant::Array(int32_t low, int32_t high, TVarType elementType) {
  // high may be low - 1 for an empty array. The element kind must carry no flag bits and may not
  // be Null.
  if (high < low - 1 || (elementType & ~varTypeMask) != 0 || elementType == varNull) {
    throw EVariantError("Invalid variant array bounds or element type");
  }
  Variant v;
  v.FType = static_cast<uint16_t>(varArray | elementType);
  v.FLow = low;
  // Blank elements are Empty converted to the element kind, so an Integer array starts as zeros
  // and a String array as empty texts. Variant elements stay Empty.
  Variant blank = elementType == varVariant ? Variant() : Variant().ChangeType(elementType);
  // The count is worked out in 64 bits: low 1, high 3 gives 3 elements, and the full int32 range
  // gives 2^32 without overflowing int32.
  v.FItems.assign(static_cast<size_t>(static_cast<int64_t>(high) - low + 1), blank);
  return v;
}

Variant Variant::ArrayOf(std::initializer_list<Variant> values) {
  Variant v;
  v.FType = varArray | varVariant;
  v.FItems.assign(values.begin(), values.end());
  return v;
}

bool Variant::IsString() const { return IsStringKind(FType); }

bool Variant::IsNumeric() const {
  return IsSignedKind(FType) || IsUnsignedKind(FType) || IsFloatKind(FType) || FType == varCurrency;
}

const std::vector<Variant>& Variant::Items() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return FItems;
}

int32_t Variant::ArrayLowBound() const {
  // Called only for its error on a non-array.
  Items();
  return FLow;
}

// An empty array with low bound 5 reports high bound 4.
int32_t Variant::ArrayHighBound() const { return FLow + static_cast<int32_t>(Items().size()) - 1; }

const Variant& Variant::Element(int32_t index) const {
  const auto& items = Items();
  // The offset is computed in 64 bits so that index minus a negative low bound cannot overflow.
  int64_t at = static_cast<int64_t>(index) - FLow;
  if (at < 0 || at >= static_cast<int64_t>(items.size())) {
    throw EVariantError(Format("Variant array index out of bounds (%d)", index));
  }
  return items[static_cast<size_t>(at)];
}

void Variant::SetElement(int32_t index, const Variant& value) {
  // Raises for a bad index before anything is converted or stored.
  Element(index);  // bounds check
  uint16_t elementType = FType & varTypeMask;
  FItems[static_cast<size_t>(static_cast<int64_t>(index) - FLow)] =
      elementType == varVariant ? value : value.ChangeType(static_cast<TVarType>(elementType));
}

void Variant::OverflowError(uint16_t target) const {
  throw EVariantOverflowError(
      Format("Overflow while converting variant of type (%s) into type (%s)", VarTypeAsText(FType),
             VarTypeAsText(target)));
}

void Variant::CastError(uint16_t target) const {
  throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                     VarTypeAsText(FType), VarTypeAsText(target)));
}

long double Variant::AsLongDouble(uint16_t target) const {
  if (IsSignedKind(FType)) return static_cast<long double>(FInt);
  if (IsUnsignedKind(FType)) return static_cast<long double>(FUInt);
  switch (FType) {
    case varEmpty:
      return 0;
    case varSingle:
    case varDouble:
    case varDate:
      return FDouble;
    case varCurrency:
      return Currency::FromRaw(FInt).ToLongDouble();
    case varBoolean:
      // True counts as -1, as in the boolean-to-number rule used throughout this file.
      return FBool ? -1 : 0;
    case varString:
    case varOleStr:
    case varUString: {
      // Text is tried as TRUE or FALSE, then as an integer, then as a float under the format
      // settings. For example, "12" gives 12, " false " gives 0, and "abc" raises a cast error.
      std::string text = AsString();
      std::string upper = TrimmedUpper(text);
      if (upper == "TRUE") return -1;
      if (upper == "FALSE") return 0;
      int64_t i;
      if (TryStrToInt64(text, i)) return static_cast<long double>(i);
      long double f;
      if (TryStrToFloat(text, f, FormatSettings())) return f;
      CastError(target);
    }
    default:
      CastError(target);
  }
}

int64_t Variant::IntegerIn(int64_t min, int64_t max, uint16_t target) const {
  if (IsSignedKind(FType) || FType == varEmpty || FType == varBoolean) {
    // Empty reads as 0 and Boolean as -1 or 0, and both are range-checked like the signed kinds.
    int64_t v = FType == varEmpty ? 0 : FType == varBoolean ? (FBool ? -1 : 0) : FInt;
    if (v < min || v > max) OverflowError(target);
    return v;
  }
  if (IsUnsignedKind(FType)) {
    // Unsigned values need only the upper check, since every min passed here is zero or negative.
    // A UInt64 of 2^63 overflows Int64.
    if (FUInt > static_cast<uint64_t>(max)) OverflowError(target);
    return static_cast<int64_t>(FUInt);
  }
  if (IsStringKind(FType)) {
    int64_t v;
    // Integer text is taken exactly. Other text falls through to rounding, so "2.5" becomes 2.
    if (TryStrToInt64(AsString(), v)) {
      if (v < min || v > max) OverflowError(target);
      return v;
    }
  }
  long double f = std::nearbyint(AsLongDouble(target));  // halves to even
  // Written as a negated range test so that a NaN also counts as overflow.
  if (!(f >= static_cast<long double>(min) && f <= static_cast<long double>(max))) {
    OverflowError(target);
  }
  return static_cast<int64_t>(f);
}

bool Variant::AsBoolean() const {
  if (IsStringKind(FType)) {
    // The words TRUE and FALSE win over numbers. Other text must read as a number, where any
    // non-zero value is true.
    std::string upper = TrimmedUpper(AsString());
    if (upper == "TRUE") return true;
    if (upper == "FALSE") return false;
  }
  if (FType == varBoolean) return FBool;
  return AsLongDouble(varBoolean) != 0;
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(IntegerIn(INT32_MIN, INT32_MAX, varInteger));
}

int64_t Variant::AsInt64() const { return IntegerIn(INT64_MIN, INT64_MAX, varInt64); }

double Variant::AsDouble() const { return static_cast<double>(AsLongDouble(varDouble)); }

Currency Variant::AsCurrency() const {
  if (FType == varCurrency) return Currency::FromRaw(FInt);
  if (IsStringKind(FType)) {
    Currency c;
    if (TryStrToCurr(AsString(), c, FormatSettings())) return c;
  }
  // Multiplies by Currency::Scale and rounds to the nearest raw integer. The accepted range is
  // -2^63 inclusive to 2^63 exclusive, so the cast to int64 cannot overflow.
  long double scaled = std::nearbyint(AsLongDouble(varCurrency) * Currency::Scale);
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L)) {
    OverflowError(varCurrency);
  }
  return Currency::FromRaw(static_cast<int64_t>(scaled));
}

TDateTime Variant::AsDateTime() const {
  if (IsStringKind(FType)) {
    TDateTime value;
    // Text must parse as a date and time or the conversion raises. Other kinds are read as their
    // numeric day value.
    if (TryStrToDateTime(AsString(), value, FormatSettings())) return value;
    CastError(varDate);
  }
  return static_cast<double>(AsLongDouble(varDate));
}

std::string Variant::AsString() const {
  if (IsSignedKind(FType)) return IntToStr(FInt);
  if (IsUnsignedKind(FType)) return UIntToStr(FUInt);
  switch (FType) {
    case varEmpty:
      return "";
    case varString:
      return FStr;
    case varOleStr:
    case varUString:
      // Wide text is narrowed to Windows-1252.
      return Utf16ToWin1252(FWStr);
    case varSingle:
      // Single keeps 7 significant digits in general format, so the widened float does not print
      // spurious digits.
      return FloatToStrF(FDouble, ffGeneral, 7, 0);
    case varDouble:
      return FloatToStr(FDouble);
    case varCurrency:
      return CurrToStr(Currency::FromRaw(FInt));
    case varDate:
      return DateTimeToStr(FDouble);
    case varBoolean:
      return FBool ? "True" : "False";
    default:
      CastError(varString);
  }
}

std::u16string Variant::AsWideString() const {
  if (FType == varOleStr || FType == varUString) return FWStr;
  try {
    return Win1252ToUtf16(AsString());
  } catch (const EVariantTypeCastError&) {
    // A failed narrow conversion is raised again with OleStr as the target kind, not String.
    CastError(varOleStr);
  }
}

Variant Variant::ChangeType(TVarType type) const {
  // Arrays never convert to anything, not even to their own kind.
  if (IsArray()) CastError(type);
  switch (type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Null();
    case varSmallint:
      return static_cast<int16_t>(IntegerIn(INT16_MIN, INT16_MAX, type));
    case varInteger:
      return AsInteger();
    case varShortInt:
      return static_cast<int8_t>(IntegerIn(INT8_MIN, INT8_MAX, type));
    case varInt64:
      return AsInt64();
    case varByte:
      return static_cast<uint8_t>(IntegerIn(0, UINT8_MAX, type));
    case varWord:
      return static_cast<uint16_t>(IntegerIn(0, UINT16_MAX, type));
    case varLongWord:
      return static_cast<uint32_t>(IntegerIn(0, UINT32_MAX, type));
    case varUInt64: {
      // Values above INT64_MAX are reachable only from a UInt64 source, which is returned as it
      // is. Every other source passes through IntegerIn's int64 result.
      if (FType == varUInt64) return *this;
      return static_cast<uint64_t>(IntegerIn(0, INT64_MAX, type));
    }
    case varSingle:
      return static_cast<float>(AsDouble());
    case varDouble:
      return AsDouble();
    case varCurrency:
      return AsCurrency();
    case varDate:
      return FromDate(AsDateTime());
    case varBoolean:
      return AsBoolean();
    case varString:
      return AsString();
    case varOleStr:
      return OleStr(AsWideString());
    case varUString:
      return AsWideString();
    default:
      CastError(type);
  }
}

std::string VarTypeAsText(uint16_t type) {
  std::string prefix;
  // The array flag adds the prefix; unknown kinds show as $ followed by four hex digits.
  if (type & varArray) prefix = "Array ";
  switch (type & varTypeMask) {
    case varEmpty:
      return prefix + "Empty";
    case varNull:
      return prefix + "Null";
    case varSmallint:
      return prefix + "Smallint";
    case varInteger:
      return prefix + "Integer";
    case varSingle:
      return prefix + "Single";
    case varDouble:
      return prefix + "Double";
    case varCurrency:
      return prefix + "Currency";
    case varDate:
      return prefix + "Date";
    case varOleStr:
      return prefix + "OleStr";
    case varBoolean:
      return prefix + "Boolean";
    case varVariant:
      return prefix + "Variant";
    case varShortInt:
      return prefix + "ShortInt";
    case varByte:
      return prefix + "Byte";
    case varWord:
      return prefix + "Word";
    case varLongWord:
      return prefix + "LongWord";
    case varInt64:
      return prefix + "Int64";
    case varUInt64:
      return prefix + "UInt64";
    case varString:
      return prefix + "String";
    case varUString:
      return prefix + "UnicodeString";
    default:
      return prefix + "$" + IntToHex(type & varTypeMask, 4);
  }
}

// Null reads as empty text; other kinds convert through AsString and may raise.
std::string VarToStr(const Variant& value) { return value.IsNull() ? "" : value.AsString(); }

namespace {

template <class T>
TVariantRelationship Order(const T& a, const T& b) {
  if (a < b) return vrLessThan;
  if (b < a) return vrGreaterThan;
  return vrEqual;
}

bool IsIntegral(const Variant& v) {
  uint16_t t = v.VarType();
  return IsSignedKind(t) || IsUnsignedKind(t) || t == varBoolean || t == varEmpty;
}

}  // namespace

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Null equals only Null and has no order against anything else.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() ? vrEqual : vrNotEqual;
  // Arrays give only equal or not equal: they must have the same bounds and equal elements,
  // compared one by one.
  if (a.IsArray() || b.IsArray()) {
    if (!(a.IsArray() && b.IsArray()) || a.ArrayLowBound() != b.ArrayLowBound() ||
        a.ArrayHighBound() != b.ArrayHighBound()) {
      return vrNotEqual;
    }
    for (int32_t i = a.ArrayLowBound(); i <= a.ArrayHighBound(); ++i) {
      if (VarCompareValue(a.Element(i), b.Element(i)) != vrEqual) return vrNotEqual;
    }
    return vrEqual;
  }
  if (a.IsEmpty() && b.IsEmpty()) return vrEqual;
  // Empty counts as text here, so Empty against "abc" compares "" with "abc".
  bool aText = a.IsString() || a.IsEmpty();
  bool bText = b.IsString() || b.IsEmpty();
  if (aText && bText) {
    // Narrow comparison is used only when a is narrow and b is narrow or Empty. Any other pair of
    // texts is compared as UTF-16.
    if (a.VarType() == varString && (b.VarType() == varString || b.IsEmpty())) {
      return Order(a.AsString(), b.AsString());
    }
    return Order(a.AsWideString(), b.AsWideString());
  }
  if (IsIntegral(a) && IsIntegral(b)) {
    bool aU = a.VarType() == varUInt64;
    bool bU = b.VarType() == varUInt64;
    // 128-bit integers are used only when a UInt64 is involved, so that 2^64-1 still orders above
    // every Int64.
    if (!aU && !bU) return Order(a.AsInt64(), b.AsInt64());
    // An unsigned 64-bit value may exceed every signed one.
    auto wide = [](const Variant& v) {
      return v.VarType() == varUInt64 ? static_cast<__int128>(v.FUInt)
                                      : static_cast<__int128>(v.AsInt64());
    };
    return Order(wide(a), wide(b));
  }
  // Currency against currency or an integral value compares scaled raw values exactly, with no
  // rounding through double.
  if (a.VarType() == varCurrency && (b.VarType() == varCurrency || IsIntegral(b))) {
    return Order(a.AsCurrency().Raw, b.AsCurrency().Raw);
  }
  if (b.VarType() == varCurrency && IsIntegral(a)) {
    return Order(a.AsCurrency().Raw, b.AsCurrency().Raw);
  }
  double x = a.AsDouble();
  double y = b.AsDouble();
  // Everything else compares as doubles, and a NaN on either side is not equal to anything.
  if (std::isnan(x) || std::isnan(y)) return vrNotEqual;
  return Order(x, y);
}

// Only vrEqual counts as equal, so Null equals Null while NaN never equals itself.
bool operator==(const Variant& a, const Variant& b) { return VarCompareValue(a, b) == vrEqual; }

}  // namespace rtl
