/*
 * Implements the leaf nodes of expressions (constants, the system values ROWNUM and LASTAUTOINC,
 * and MIME text turned into a BLOB), plus the narrow-text case helpers the string functions use. A
 * constant reports its type and size and offers the checks that let a LIKE pattern ending in one
 * '%' become a prefix comparison. LASTAUTOINC opens its table through a private component when the
 * node is built, checks the column there, and reads the table's last autoincrement value on each
 * evaluation. ROWNUM counts the evaluations of its node.
 */
#include "sql/nodes/VEXExprLeafNodes.h"

#include "components/VEXAdvDefs.h"
#include "components/VEXTable.h"
#include "foundation/VEXExcept.h"
#include "foundation/cipher/VEXDecUtil.h"
#include "foundation/value/VEXConverts.h"
#include "foundation/value/VEXWideText.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"

namespace vex {

std::string AnsiTextUpperCase(const std::string& Text) {
  // The 8-bit text is read as Windows-1252, cased as UTF-16 and converted back, so accented
  // letters of that code page are cased as well.
  return rtl::Utf16ToWin1252(UpperCaseWideText(rtl::Win1252ToUtf16(Text)));
}

std::string AnsiTextLowerCase(const std::string& Text) {
  return rtl::Utf16ToWin1252(LowerCaseWideText(rtl::Win1252ToUtf16(Text)));
}

TVEXAdvancedFieldType TVEXExprNodeConst::GetDataType() {
  return BaseToAdvancedFieldType(Value.DataType());
}

int32_t TVEXExprNodeConst::GetDataSize() {
  if (Value.IsNull() || !Value.IsStringDataType()) return 0;
  // Wide texts count two bytes per code unit, so a wide 'abc' has size 6 and a narrow one 3. A
  // null or a non-text value has size 0.
  return Value.IsWideStringDataType() ? Value.StrLen() * 2 : Value.StrLen();
}

bool TVEXExprNodeConst::IsLikePatternEqualToPartialComparePattern() const {
  if (Value.IsNull() || !Value.IsStringDataType()) return false;
  const std::u16string s = Value.AsWideString();
  // True only when the first '%' is the last character and something comes before it. So 'ab%' is
  // true, while '%' and 'a%b%' are false.
  return s.size() >= 2 && s.find(u'%') == s.size() - 1;
}

void TVEXExprNodeConst::TruncateForPartialCompare() {
  if (Value.IsNull() || !Value.IsStringDataType()) return;
  if (Value.IsWideStringDataType()) {
    std::u16string s = Value.AsWideString();
    // Drops the last character, which is the trailing '%' when the check above held. An empty text
    // is left unchanged.
    if (!s.empty()) s.pop_back();
    Value.SetAsWideString(s);
  } else {
    std::string s = Value.AsAnsiString();
    if (!s.empty()) s.pop_back();
    Value.SetAsAnsiString(s);
  }
}

bool TVEXExprNodeConst::IsUpperCase() const {
  if (!Value.IsStringDataType()) return false;
  if (Value.IsWideStringDataType()) {
    const std::u16string s = Value.AsWideString();
    // A text counts as upper case when casing changes nothing, so '123' counts as both upper and
    // lower case.
    return s == UpperCaseWideText(s);
  }
  const std::string s = Value.AsAnsiString();
  return s == AnsiTextUpperCase(s);
}

bool TVEXExprNodeConst::IsLowerCase() const {
  if (!Value.IsStringDataType()) return false;
  if (Value.IsWideStringDataType()) {
    const std::u16string s = Value.AsWideString();
    return s == LowerCaseWideText(s);
  }
  const std::string s = Value.AsAnsiString();
  return s == AnsiTextLowerCase(s);
}

namespace {

// The table LASTAUTOINC names, through a table component of its own: opened
// read-only when the node is made, so that a missing table or column shows
// when the statement is parsed, and closed with the node.
class TVEXComponentAutoincTable : public TVEXLastAutoincTable {
 public:
  TVEXComponentAutoincTable(const std::string& SessionName, const std::string& DatabaseName,
                            const std::string& TableName, bool InMemory)
      : FTable(std::make_unique<TVEXTable>(nullptr)) {
    FTable->SetSessionName(SessionName);
    FTable->SetDatabaseName(DatabaseName);
    FTable->SetTableName(TableName);
    // Last: it names the in-memory database whatever DatabaseName said.
    if (InMemory) FTable->SetInMemory(true);
    FTable->SetReadOnly(true);
    // Opening comes after every setting, because the settings name what is opened; a failure
    // raised here leaves the node unbuilt.
    FTable->Open();
  }
  ~TVEXComponentAutoincTable() override {
    // Close's exceptions are caught because a destructor that lets one escape ends the program.
    try {
      FTable->Close();
    } catch (...) {  // a read-only table has nothing to lose; freeing goes on
    }
  }

  TVEXAdvancedFieldType FindFieldType(const std::string& ColumnName) override {
    const TVEXAdvFieldDef* def = FTable->AdvFieldDefs().Find(ColumnName);
    // aftUnknown marks a column the table lacks; the node's constructor turns it into error 30337.
    return def != nullptr ? def->DataType : aftUnknown;
  }
  int64_t LastAutoincValue(const std::string& ColumnName) override {
    return FTable->LastAutoincValue(ColumnName);
  }

 private:
  std::unique_ptr<TVEXTable> FTable;
};

std::unique_ptr<TVEXLastAutoincTable> OpenAutoincTable(TVEXDataOperator Op,
                                                       const std::string& SessionName,
                                                       const std::string& DatabaseName,
                                                       const std::string& TableName,
                                                       bool InMemory) {
  // Only LASTAUTOINC reads a table, so other operators get none.
  if (Op != doLASTAUTOINC) return nullptr;
  return std::make_unique<TVEXComponentAutoincTable>(SessionName, DatabaseName, TableName,
                                                     InMemory);
}

}  // namespace

TVEXExprNodeSystem::TVEXExprNodeSystem(TVEXDataOperator Op, const std::string& SessionName,
                                       const std::string& DatabaseName,
                                       const std::string& TableName, const std::string& ColumnName,
                                       bool InMemory)
    : TVEXExprNodeSystem(Op, OpenAutoincTable(Op, SessionName, DatabaseName, TableName, InMemory),
                         TableName, ColumnName, InMemory) {}

TVEXExprNodeSystem::TVEXExprNodeSystem(TVEXDataOperator Op,
                                       std::unique_ptr<TVEXLastAutoincTable> Table,
                                       const std::string& TableName, const std::string& ColumnName,
                                       bool InMemory)
    : TVEXExprNode(Op, false, false),
      FTableName(TableName),
      FColumnName(ColumnName),
      FInMemory(InMemory),
      FTable(std::move(Table)) {
  // Nothing is checked for ROWNUM or when no table was given.
  if (Op != doLASTAUTOINC || FTable == nullptr) return;
  FFieldType = FTable->FindFieldType(ColumnName);
  if (FFieldType == aftUnknown) throw EVEXException(30337, "Field '%s' not found", ColumnName);
}

TVEXVariant& TVEXExprNodeSystem::GetDataValue() {
  if (Operator == doLASTAUTOINC && FTable != nullptr) {
    // The value is read anew at each evaluation rather than once when the node is made.
    const int64_t last = FTable->LastAutoincValue(FColumnName);
    // The storage type is 64-bit whatever the column's declared type.
    Value.Clear(bftSignedInt64);
    Value.SetAsInt64(last);
    return Value;
  }
  if (Operator != doROWNUM)
    throw EVEXException(30338, "Unknown operator: '%s'", GetOperatorName(Operator));
  // Each evaluation adds one to the counter, so ROWNUM numbers the evaluations of this node.
  // Passing the counter's maximum raises an integer overflow instead of wrapping.
  if (__builtin_add_overflow(FRowNumValue, 1, &FRowNumValue))
    throw rtl::EIntOverflow(sIntegerOverflow);
  Value.SetNull();
  Value.SetAsInteger(FRowNumValue);
  return Value;
}

TVEXExprNodeBlob::TVEXExprNodeBlob(TVEXExprNodePtr Node)
    : TVEXExprNode(doMIMETOBIN, std::move(Node), false, false) {}

TVEXVariant& TVEXExprNodeBlob::GetDataValue() {
  const TVEXVariant& text = ChildValue(0);
  // A null text is handled as the empty text and ends as a BLOB value without data.
  const std::string encoded = text.IsNull() ? std::string() : text.AsAnsiString();
  const std::string bytes =
      TStringFormat_MIME64::Class()->ToStr(encoded.data(), static_cast<int32_t>(encoded.size()));
  // The value type has no empty payload: no bytes is a BLOB value without
  // data, which reads as null.
  if (bytes.empty())
    Value.Clear(bftBlob);
  else
    Value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  return Value;
}

TVEXAdvancedFieldType TVEXExprNodeSystem::GetDataType() {
  // The column type found at construction, which can differ from the 64-bit type of the value.
  if (Operator == doLASTAUTOINC) return FFieldType;
  if (Operator == doROWNUM) return aftInteger;
  // Any other operator has no type here.
  return aftUnknown;
}

}  // namespace vex
