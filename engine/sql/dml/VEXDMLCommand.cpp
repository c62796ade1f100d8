// What the data-changing statements share (see VEXDMLCommand.h).
#include "sql/dml/VEXDMLCommand.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "components/VEXDataSet.h"
#include "components/VEXDataSetFields.h"
#include "db/DBCommon.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXVariant.h"
#include "os/Clock.h"
#include "rtl/Format.h"
#include "rtl/NumberText.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprSubquery.h"
#include "storage/VEXCursor.h"
#include "storage/VEXLockTypes.h"

namespace vex {

namespace {

bool NodeHoldsSubquery(const TVEXExprNode* Node) {
  if (Node == nullptr) return false;
  if (dynamic_cast<const TVEXExprNodeSubquery*>(Node) != nullptr) return true;
  return std::any_of(Node->Children.begin(), Node->Children.end(),
                     [](const TVEXExprNodePtr& Child) { return NodeHoldsSubquery(Child.get()); });
}

bool IsWideTextType(TVEXBaseFieldType T) {
  return T == bftWideChar || T == bftWideVarchar || T == bftWideClob;
}

bool IsNarrowTextType(TVEXBaseFieldType T) {
  return T == bftChar || T == bftVarchar || T == bftClob;
}

// A floating value (a currency is held as a double) read at its own
// precision, without the value's general conversion.
long double FloatOf(const TVEXVariant& Value) {
  switch (Value.DataType()) {
    case bftSingle:
      return Value.AsSingle();
    case bftExtended:
      return Value.AsExtended();
    case bftCurrency:
      return Value.AsCurrency();
    default:
      return Value.AsDouble();
  }
}

[[noreturn]] void RaiseFloatOutOfRange(long double Value, const db::TField& Field, int64_t Min,
                                       int64_t Max) {
  db::DatabaseError(rtl::Format(db::msg::FieldRangeError, rtl::FloatToStr(Value),
                                Field.DisplayName(), rtl::IntToStr(Min), rtl::IntToStr(Max)));
}

// The 32-bit whole number a floating value gives an integer column: cut
// toward zero, as the value's own conversion to an integer cuts it. That
// conversion keeps only the low 32 bits of a wider number (1e12 would be
// stored as -727379968), so a value whose whole part lies outside the
// column's range, NaN and the infinities included, is refused with the
// column's range error instead.
int32_t WholeForInteger(long double Value, const db::TField& Field) {
  const long double whole = std::trunc(Value);
  if (!(whole >= INT32_MIN && whole <= INT32_MAX))
    RaiseFloatOutOfRange(Value, Field, INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(whole);
}

}  // namespace

void AssignVariantToField(const TVEXVariant* Value, db::TField* Field, bool BindBlob) {
  if (Value == nullptr) throw EVEXException(30359, "Value is Null");
  if (Value->IsNull()) {
    Field->Clear();
    return;
  }
  switch (Field->DataType()) {
    case db::ftInteger:
      if (MayExceedInteger(Value->DataType()))
        Field->SetAsLargeInt(Value->AsInt64());
      else if (IsFloatingType(Value->DataType()))
        Field->SetAsInteger(WholeForInteger(FloatOf(*Value), *Field));
      else
        Field->SetAsInteger(Value->AsInteger());
      break;
    case db::ftSmallint:
    case db::ftWord:
      // These take the platform's variant, which rounds a float and range
      // checks it as a 64-bit number first: a float outside that range (NaN
      // and the infinities among them) would fail as a variant overflow, not
      // as the column's range error every other wide value gets.
      if (IsFloatingType(Value->DataType())) {
        const long double v = FloatOf(*Value);
        const long double whole = std::nearbyint(v);
        if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
          RaiseFloatOutOfRange(v, *Field, INT32_MIN, INT32_MAX);
      }
      Field->SetAsVariant(Value->AsVariant());
      break;
    case db::ftLargeint:
      Field->SetAsLargeInt(Value->AsInt64());
      break;
    case db::ftDate:
      Field->SetAsDateTime(Value->AsTDate());
      break;
    case db::ftTime:
      Field->SetAsDateTime(Value->AsTTime());
      break;
    case db::ftDateTime:
    case db::ftTimeStamp:
      Field->SetAsDateTime(Value->AsTDateTime());
      break;
    case db::ftBlob:
    case db::ftGraphic:
    case db::ftMemo:
    case db::ftFmtMemo:
      // A wide large text is wide text too: its raw bytes read as 8-bit
      // characters would store every second byte as a character of its own.
      if (IsWideTextType(Value->DataType())) {
        Field->SetAsWideString(Value->AsWideString());
      } else if (IsNarrowTextType(Value->DataType())) {
        Field->SetAsString(Value->AsAnsiString());
      } else if (const std::type_info& type = typeid(*Field); type == typeid(db::TBlobField) ||
                                                              type == typeid(db::TMemoField) ||
                                                              type == typeid(db::TGraphicField)) {
        // What SetAsString of these does, from the value's own bytes: a large
        // BLOB is not copied into a string first, and where the caller keeps
        // the value until the post, not copied at all (the pages are written
        // from it).
        auto* blob = static_cast<db::TBlobField*>(Field);
        const auto size = static_cast<size_t>(Value->DataSize());
        auto* dataSet = BindBlob ? dynamic_cast<TVEXDataSet*>(Field->DataSet()) : nullptr;
        if (dataSet == nullptr || size == 0 || !dataSet->BindBlobBytes(blob, Value->pData(), size))
          blob->WriteAll(Value->pData(), size);
      } else {
        Field->SetAsString(std::string(static_cast<const char*>(Value->pData()),
                                       static_cast<size_t>(Value->DataSize())));
      }
      break;
    case db::ftString:
      // The platform's variant of an 8-bit text is that text, which a text
      // field takes as it is: without the variant, the text is copied once.
      if (Value->DataType() == bftChar || Value->DataType() == bftVarchar)
        Field->SetAsString(Value->AsAnsiString());
      else
        Field->SetAsVariant(Value->AsVariant());
      break;
    case db::ftFloat:
      // Likewise a floating-point value, which the variant holds as a double.
      if (Value->DataType() == bftSingle || Value->DataType() == bftDouble ||
          Value->DataType() == bftExtended || Value->DataType() == bftCurrency)
        Field->SetAsFloat(Value->AsDouble());
      else
        Field->SetAsVariant(Value->AsVariant());
      break;
    default:
      Field->SetAsVariant(Value->AsVariant());
      break;
  }
}

TInPlaceStore InPlaceStoreOf(const db::TField& Field) {
  if (Field.FieldKind() != db::fkData || Field.OnValidate) return TInPlaceStore::None;
  const std::type_info& type = typeid(Field);
  switch (Field.DataType()) {
    case db::ftString:
      return type == typeid(db::TStringField) ? TInPlaceStore::Text : TInPlaceStore::None;
    case db::ftInteger: {
      if (type != typeid(db::TIntegerField)) return TInPlaceStore::None;
      const auto& field = static_cast<const db::TIntegerField&>(Field);
      return field.MinValue() == 0 && field.MaxValue() == 0 ? TInPlaceStore::Integer
                                                            : TInPlaceStore::None;
    }
    case db::ftLargeint:
      return type == typeid(db::TLargeintField) ? TInPlaceStore::Largeint : TInPlaceStore::None;
    case db::ftFloat:
      return type == typeid(db::TFloatField) ? TInPlaceStore::Float : TInPlaceStore::None;
    case db::ftDate:
      return type == typeid(db::TDateField) ? TInPlaceStore::Date : TInPlaceStore::None;
    default:
      return TInPlaceStore::None;
  }
}

// Each kind repeats the road AssignVariantToField's call takes: the field's
// setter (TField::SetAsVariant for a text or a float of another type,
// SetAsInteger and SetAsLargeInt for the integers, SetAsFloat for a float,
// SetAsDateTime for a date), the framework's conversion of a date to its
// native form and the engine dataset's SetFieldData, which converts a date
// once more to the engine's form and hands the native bytes to the cursor's
// SetFieldData (nullptr for null).
void StoreInPlace(const TVEXVariant* Value, db::TField& Field, TInPlaceStore How,
                  TVEXCursor& Cursor, uint8_t* Record, std::vector<uint8_t>& Text) {
  if (Value == nullptr) throw EVEXException(30359, "Value is Null");
  const int32_t no = Field.FieldNo() - 1;
  if (Value->IsNull()) {
    Cursor.SetFieldData(no, nullptr, Record);
    return;
  }
  switch (How) {
    case TInPlaceStore::Integer: {
      // The same range check the field makes: a wider whole number is
      // refused, not cut to its low 32 bits.
      if (IsFloatingType(Value->DataType())) {
        const int32_t v = WholeForInteger(FloatOf(*Value), Field);
        Cursor.SetFieldData(no, &v, Record);
        return;
      }
      if (MayExceedInteger(Value->DataType())) {
        const int64_t wide = Value->AsInt64();
        if (wide < INT32_MIN || wide > INT32_MAX)
          db::DatabaseError(rtl::Format(db::msg::FieldRangeError, rtl::IntToStr(wide),
                                        Field.DisplayName(), rtl::IntToStr(INT32_MIN),
                                        rtl::IntToStr(INT32_MAX)));
      }
      const int32_t v = Value->AsInteger();
      Cursor.SetFieldData(no, &v, Record);
      return;
    }
    case TInPlaceStore::Largeint: {
      const int64_t v = Value->AsInt64();
      // A CARDINAL column is a 64-bit field too: the dataset's range check
      // for it, which this road passes by.
      CheckColumnRange(Cursor.VisibleFieldDefs().GetDef(no)->AdvancedFieldType, &v, Field);
      Cursor.SetFieldData(no, &v, Record);
      return;
    }
    case TInPlaceStore::Date: {
      // AsTDate: the value's day number made a date-time. A date-time's day
      // number is its date part (what the general conversion to a date
      // gives), read here without that conversion's scratch block.
      int32_t day = 0;
      if (Value->DataType() == bftDateTime && Value->pData() != nullptr &&
          Value->DataSize() >= static_cast<int32_t>(sizeof(TVEXDateTime))) {
        TVEXDateTime whole;
        std::memcpy(&whole, Value->pData(), sizeof whole);
        day = whole.Date;
      } else {
        day = Value->AsVEXDate();
      }
      // Design note: the setter's road makes the day a date-time
      // (VEXDateToDateTime), the framework's native form of it
      // (DateTimeToVEXDate) and the engine's form of that (the day less the
      // delta as a date-time, DateTimeToVEXDate again). Each step undoes the
      // one before it exactly for every 32-bit day (the date-times are whole
      // numbers well inside a double's exact range, and the wrap to 32 bits
      // gives the day back), so the bytes handed on are the day's own.
      Cursor.SetFieldData(no, &day, Record);
      return;
    }
    case TInPlaceStore::Float: {
      const TVEXBaseFieldType type = Value->DataType();
      if (type == bftSingle || type == bftDouble || type == bftExtended || type == bftCurrency) {
        const double d = Value->AsDouble();
        Cursor.SetFieldData(no, &d, Record);
        return;
      }
      break;
    }
    default:
      break;
  }
  const auto storeText = [&](std::string_view S) {
    Text.assign(static_cast<size_t>(Field.DataSize()), 0);
    std::memcpy(Text.data(), S.data(), std::min(S.size(), static_cast<size_t>(Field.Size())));
    Cursor.SetFieldData(no, Text.data(), Record);
  };
  // An 8-bit text's variant is a string variant of the text AsAnsiString
  // gives, and that is what its AsString gives back: the value's bytes up
  // to the first terminator, within its size, read here in place.
  if (How == TInPlaceStore::Text &&
      (Value->DataType() == bftVarchar || Value->DataType() == bftChar)) {
    const auto* text = static_cast<const char*>(Value->pData());
    const size_t length =
        text == nullptr ? 0 : strnlen(text, static_cast<size_t>(std::max(Value->DataSize(), 0)));
    storeText(std::string_view(text == nullptr ? "" : text, length));
    return;
  }
  const rtl::Variant v = Value->AsVariant();
  if (v.IsNull() || v.IsEmpty()) {
    Cursor.SetFieldData(no, nullptr, Record);
  } else if (How == TInPlaceStore::Float) {
    const double d = v.AsDouble();
    Cursor.SetFieldData(no, &d, Record);
  } else {
    storeText(v.AsString());
  }
}

// ---- write locks

TVEXWriteLocks::~TVEXWriteLocks() {
  try {
    Unlock();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

void TVEXWriteLocks::TryExclusiveWrite() { FXIRW = FCursor.LockTable(ltXIRW, 1, 0, false); }

bool TVEXWriteLocks::LockInOneCall() {
  FRW = FCursor.LockTable(ltRW, kWriteLockTries, kWriteLockPauseMs, true);
  if (FRW) TryExclusiveWrite();
  return FRW;
}

bool TVEXWriteLocks::LockInRounds() {
  for (int32_t round = 1; round <= kWriteLockTries; ++round) {
    FRW = FCursor.LockTable(ltRW, 1, 0, true);
    if (FRW) break;
    if (round == kWriteLockTries) return false;
    FCursor.UnlockTableData();
    ScopeExit retake([this] { FCursor.LockTableData(); });
    os::CurrentClock().Sleep(kWriteLockPauseMs);
  }
  TryExclusiveWrite();
  return true;
}

bool TVEXWriteLocks::LockForTransaction() {
  for (int32_t round = 1; round <= kWriteLockTries; ++round) {
    if (FCursor.LockTableForTransaction()) return true;
    if (round == kWriteLockTries) break;
    FCursor.UnlockTableData();
    ScopeExit retake([this] { FCursor.LockTableData(); });
    os::CurrentClock().Sleep(kWriteLockPauseMs);
  }
  return false;
}

void TVEXWriteLocks::Unlock() {
  if (FXIRW) {
    FXIRW = false;
    FCursor.UnlockTable(ltXIRW, false);
  }
  if (FRW) {
    FRW = false;
    FCursor.UnlockTable(ltRW, false);
  }
}

// ---- batch update

TVEXBatchUpdate::TVEXBatchUpdate(TVEXCursor& Cursor) : FCursor(Cursor) {
  FCursor.BeginBatchUpdate();
}

TVEXBatchUpdate::~TVEXBatchUpdate() {
  if (FDone) return;
  try {
    FCursor.CancelBatchUpdate();
  } catch (const std::exception& e) {
    ReportReleaseFault(e);
  }
}

void TVEXBatchUpdate::Commit() {
  const bool wasInBatch = FCursor.InBatchUpdate();
  try {
    FCursor.EndBatchUpdate();
  } catch (...) {
    // Ending the batch cleared its flag before the changes were applied: put
    // it back, so that the destructor's cancel drops what was not applied.
    FCursor.SetInBatchUpdate(wasInBatch);
    throw;
  }
  FDone = true;
}

bool HoldsSubquery(const TVEXExpression* Expr) {
  return Expr != nullptr && NodeHoldsSubquery(Expr->RootNode());
}

}  // namespace vex
