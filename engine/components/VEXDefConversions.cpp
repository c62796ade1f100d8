/*
 * Converts a table's structure between the platform field and index lists, the advanced
 * definitions and the engine's field, index and constraint definitions. Field types are mapped by
 * FieldTypeToAdvancedFieldType or AdvancedToFieldType. Towards the engine, Required and the
 * Min/Max bounds become NOT NULL and CHECK constraints, and each unique or primary index becomes a
 * constraint through ConstraintDefFromIndexDef. On the way back, constraints are matched by object
 * id to the visible fields and folded into field properties. Index conversions go through
 * BuildEngineIndexDef, which splits the ";" lists and checks each name against the platform
 * fields.
 */
#include "components/VEXDefConversions.h"

#include <memory>

#include "components/VEXEngineError.h"
#include "db/FieldDefs.h"
#include "foundation/VEXExcept.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "rtl/Lists.h"
#include "rtl/NumberText.h"

namespace vex {
namespace {

// Key size of an index column whose size list has no entry for it.
constexpr int32_t kDefaultMaxIndexedSize = 20;

// Every algorithm without its own case maps to acaNone, caNone included.
TVEXCompressionAlgorithm ToEngineCompressionAlgorithm(TCompressionAlgorithm Algorithm) {
  switch (Algorithm) {
    case caZLIB:
      return acaZLIB;
    case caBZIP:
      return acaBZIP;
    case caPPM:
      return acaPPM;
    default:
      return acaNone;
  }
}

// Without leading and trailing blanks and control characters.
std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && static_cast<unsigned char>(Text.front()) <= ' ') Text.remove_prefix(1);
  while (!Text.empty() && static_cast<unsigned char>(Text.back()) <= ' ') Text.remove_suffix(1);
  return Text;
}

// Compares the lists as whole strings, so only outer blanks and letter case are ignored. "A;B" and
// "a ; b" differ, because the inner spaces stay, and so do "A;B" and "B;A".
bool SameFieldList(std::string_view A, std::string_view B) {
  return rtl::UpperCase(Trimmed(A)) == rtl::UpperCase(Trimmed(B));
}

// Works on a copy because ParseFieldNamesToList rewrites commas in place; the caller's text is
// left as it was.
void SplitFieldList(std::string_view Text, rtl::TStringList& List) {
  std::string copy(Text);
  ParseFieldNamesToList(&List, copy);
}

// Puts ';' only between names, with none at the end. An empty vector gives "", which
// BuildEngineIndexDef reads back as an empty list. Example: {"A","B"} gives "A;B".
std::string JoinFieldList(const std::vector<std::string>& Names) {
  std::string joined;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) joined += ';';
    joined += Names[i];
  }
  return joined;
}

// The first visible field that shows table field FieldNo; -1 when none.
int32_t VisibleFieldShowing(const TVEXFieldDefs& VisibleFieldDefs, int32_t FieldNo) {
  // A linear scan where the first match wins: when two visible fields reference the same table
  // field, only the first one receives a folded constraint.
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    if (VisibleFieldDefs.GetDef(i)->FieldNoReference == FieldNo) return i;
  }
  return -1;
}

}  // namespace

// ---- Fields ----------------------------------------------------------------

void FieldDefsToEngineFieldDefs(const db::TFieldDefs& FieldDefs, TVEXFieldDefs& EngineFieldDefs) {
  // The target is emptied first. A field whose type fails to map is freed with its unique_ptr and
  // never appended, so only earlier fields remain.
  EngineFieldDefs.Clear();
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const db::TFieldDef& source = *FieldDefs[i];
    auto def = std::make_unique<TVEXFieldDef>();
    def->Name = source.Name();
    def->SetFieldDefDataType(FieldTypeToAdvancedFieldType(source.DataType()), source.Size());
    EngineFieldDefs.InternalAdd(std::move(def));
  }
}

void AdvFieldDefsToFieldDefs(const TVEXAdvFieldDefs& AdvFieldDefs, db::TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVEXAdvFieldDef& source = *AdvFieldDefs.GetDef(i);
    // Required is the only constraint information that reaches the platform list; bounds,
    // defaults, autoincrement and BLOB settings have no place in it.
    FieldDefs.Add(source.Name, AdvancedToFieldType(source.DataType), source.Size, source.Required);
  }
}

void FieldDefsToAdvFieldDefs(const db::TFieldDefs& FieldDefs, TVEXAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const db::TFieldDef& source = *FieldDefs[i];
    const TVEXAdvancedFieldType type = FieldTypeToAdvancedFieldType(source.DataType());
    AdvFieldDefs.Add(source.Name(), type, source.Size(), source.Required());
  }
}

void AdvFieldDefsToEngineDefs(const TVEXAdvFieldDefs& AdvFieldDefs, TVEXFieldDefs& FieldDefs,
                              const TVEXIndexDefs& IndexDefs, TVEXConstraintDefs& ConstraintDefs,
                              bool Temporary) {
  // Both outputs are cleared. Constraints from the field loop come first and index constraints
  // after them, so every NOT NULL and CHECK precedes the index constraints in ConstraintDefs.
  FieldDefs.Clear();
  ConstraintDefs.Clear();
  for (int32_t i = 0; i < AdvFieldDefs.Count(); ++i) {
    const TVEXAdvFieldDef& source = *AdvFieldDefs.GetDef(i);
    auto def = std::make_unique<TVEXFieldDef>();
    def->Name = source.Name;
    def->SetFieldDefDataType(source.DataType, source.Size);
    def->BLOBCompressionAlgorithm = ToEngineCompressionAlgorithm(source.BLOBCompressionAlgorithm);
    def->BLOBCompressionMode = source.BLOBCompressionMode;
    // A block size of zero or less falls back to 102400.
    def->BLOBBlockSize = source.BLOBBlockSize > 0 ? source.BLOBBlockSize : 102400;
    def->AutoincIncrement = source.AutoincIncrement;
    def->AutoincInitialValue = source.AutoincInitialValue;
    def->AutoincMinValue = source.AutoincMinValue;
    def->AutoincMaxValue = source.AutoincMaxValue;
    def->AutoincCycled = source.AutoincCycled;
    // Only copied: the table prepares a default expression when it takes the
    // definitions over.
    def->DefaultValue.Assign(source.DefaultValue, true);
    // The name is read before the move, because def no longer holds the field once it has been
    // handed to the list.
    const TVEXShortName columnName = def->Name;
    FieldDefs.InternalAdd(std::move(def));

    // A temporary table holds intermediate results, which are never checked.
    if (Temporary) continue;
    // The constraint is tied to its column by name only.
    if (source.Required) ConstraintDefs.AddNotNull()->ColumnName = columnName;
    // One bound is enough: the other is copied as null, so a CHECK may hold only a minimum or only
    // a maximum.
    if (!source.MinValue.IsNull() || !source.MaxValue.IsNull()) {
      TVEXConstraintDefCheck* check = ConstraintDefs.AddCheck();
      check->ColumnName = columnName;
      check->MinValue.Assign(source.MinValue, true);
      check->MaxValue.Assign(source.MaxValue, true);
    }
  }
  // This loop runs for temporary tables too; only the field loop skips on Temporary.
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    ConstraintDefFromIndexDef(*IndexDefs.GetIndexDef(i), ConstraintDefs);
  }
}

void EngineDefsToAdvFieldDefs(const TVEXFieldDefs& VisibleFieldDefs, const TVEXFieldDefs& FieldDefs,
                              const TVEXConstraintDefs& ConstraintDefs,
                              TVEXAdvFieldDefs& AdvFieldDefs) {
  AdvFieldDefs.Clear();
  // Every open of a table component converts its lists: sized once.
  AdvFieldDefs.Reserve(VisibleFieldDefs.Count());
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TVEXFieldDef& source = *VisibleFieldDefs.GetDef(i);
    // Fields are appended in visible order, so entry i of AdvFieldDefs belongs to visible field i.
    // The constraint loop relies on this when it indexes by VisibleFieldShowing.
    TVEXAdvFieldDef& def = *AdvFieldDefs.AddFieldDef();
    def.Name = source.Name.str();
    def.ObjectID = source.ObjectID;
    def.DataType = source.AdvancedFieldType;
    // GUID fields report size 0; every other type passes FieldSize through unchanged.
    def.Size = source.AdvancedFieldType == aftGuid ? 0 : source.FieldSize;
    def.AutoincIncrement = source.AutoincIncrement;
    def.AutoincInitialValue = source.AutoincInitialValue;
    def.AutoincMinValue = source.AutoincMinValue;
    def.AutoincMaxValue = source.AutoincMaxValue;
    def.AutoincCycled = source.AutoincCycled;
    def.BLOBCompressionAlgorithm = ToComponentCompressionAlgorithm(source.BLOBCompressionAlgorithm);
    def.BLOBCompressionMode = source.BLOBCompressionMode;
    def.BLOBBlockSize = source.BLOBBlockSize;
    def.DefaultValue.Assign(source.DefaultValue, true);
  }
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVEXConstraintDef& constraint = *ConstraintDefs.GetDef(i);
    switch (constraint.ConstraintType) {
      // Unique and primary-key constraints belong to the index definitions and add nothing to the
      // fields.
      case ctPK:
      case ctUnique:
        break;
      case ctNotNull: {
        const auto& notNull = static_cast<const TVEXConstraintDefNotNull&>(constraint);
        // The constraint names a table field by object id. The id becomes a table field number,
        // and that number becomes the visible field that shows it.
        const int32_t fieldNo = FieldDefs.GetDefNumberByObjectId(notNull.ColumnObjectID);
        if (fieldNo < 0) throw EVEXException(30032, "Field #%d not found", notNull.ColumnObjectID);
        const int32_t visible = VisibleFieldShowing(VisibleFieldDefs, fieldNo);
        if (visible >= 0) AdvFieldDefs.GetDef(visible)->Required = true;
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TVEXConstraintDefCheck&>(constraint);
        const int32_t fieldNo = FieldDefs.GetDefNumberByObjectId(check.ColumnObjectID);
        if (fieldNo < 0) throw EVEXException(30031, "Field #%d not found", check.ColumnObjectID);
        const int32_t visible = VisibleFieldShowing(VisibleFieldDefs, fieldNo);
        if (visible >= 0) {
          TVEXAdvFieldDef& def = *AdvFieldDefs.GetDef(visible);
          // When one field has two CHECK constraints, the later one overwrites both bounds,
          // including with a null bound.
          def.MinValue.Assign(check.MinValue, true);
          def.MaxValue.Assign(check.MaxValue, true);
        }
        break;
      }
      default:
        // Any other constraint type stops the conversion. AdvFieldDefs then already holds every
        // field, with only the constraints seen so far folded in.
        throw EVEXException(30039, "Not implemented yet");
    }
  }
}

void EngineDefsToFieldDefs(const TVEXFieldDefs& VisibleFieldDefs,
                           const TVEXConstraintDefs& ConstraintDefs, db::TFieldDefs& FieldDefs) {
  FieldDefs.Clear();
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    const TVEXFieldDef& source = *VisibleFieldDefs.GetDef(i);
    const db::TFieldType type = AdvancedToFieldType(source.AdvancedFieldType);
    // Only sized types other than GUID pass FieldSize. Every field starts out not required, and
    // the loop below sets Required.
    const bool sized = IsSizedAdvancedFieldType(source.AdvancedFieldType) && type != db::ftGuid;
    FieldDefs.Add(source.Name, type, sized ? source.FieldSize : 0, false);
  }
  for (int32_t i = 0; i < ConstraintDefs.Count(); ++i) {
    const TVEXConstraintDef& constraint = *ConstraintDefs.GetDef(i);
    if (constraint.ConstraintType != ctNotNull) continue;
    const auto& notNull = static_cast<const TVEXConstraintDefNotNull&>(constraint);
    // Unlike EngineDefsToAdvFieldDefs, the id is looked up among the visible fields directly, and
    // an id none of them has is skipped instead of raised. CHECK and index constraints are ignored
    // here.
    const TVEXMetaObjectDef* visible = VisibleFieldDefs.GetDefByObjectId(notNull.ColumnObjectID);
    if (visible == nullptr) continue;
    // The field is found by name in the list just built; a null result is passed over.
    db::TFieldDef* field = FieldDefs.FindDef(visible->Name);
    // An autoincrement field is filled by the engine, so the application need
    // not give it.
    if (field != nullptr && field->DataType() != db::ftAutoInc) field->SetRequired(true);
  }
}

// ---- Indexes ---------------------------------------------------------------

void ParseFieldNamesToList(rtl::TStringList* List, std::string& Text) {
  // Commas become semicolons in the caller's string even when List is null.
  for (char& c : Text) {
    if (c == ',') c = ';';
  }
  if (List == nullptr) return;
  List->Clear();
  // ExtractFieldName advances pos past each name and its separator, and the loop ends when pos
  // reaches the end. For example, "A,B" becomes "A;B" and yields A and B.
  size_t pos = 0;
  while (pos < Text.size()) List->Add(db::ExtractFieldName(Text, pos));
}

void BuildEngineIndexDef(TVEXIndexDef& IndexDef, std::string_view Name, std::string_view Fields,
                         db::TIndexOptions Options, bool Temporary, std::string_view DescFields,
                         std::string_view CaseInsFields, std::string_view MaxIndexedSizes,
                         const db::TFieldDefs& FieldDefs) {
  // Both checks run before IndexDef is touched, so they leave it unchanged. A field missing from
  // FieldDefs is only found later, after the name, flags and column count are already set.
  if (Name.empty()) throw EVEXException(20048, "Invalid index name '%s'", Name);
  if (Fields.empty()) throw EVEXException(20049, "Cannot find index field '%s'", Fields);
  IndexDef.Name = Name;
  IndexDef.IndexType = itBTree;
  IndexDef.Unique = Options.Contains(db::ixUnique);
  IndexDef.Primary = Options.Contains(db::ixPrimary);
  IndexDef.Temporary = Temporary;

  // Names in the DESC and case lists match ignoring case (the lists' default).
  rtl::TStringList fieldList, descList, caseList, sizeList;
  SplitFieldList(Fields, fieldList);
  SplitFieldList(DescFields, descList);
  SplitFieldList(CaseInsFields, caseList);
  SplitFieldList(MaxIndexedSizes, sizeList);
  // Columns are allocated first and then filled in place. A missing field stops the loop and
  // leaves the later columns as they were allocated.
  IndexDef.SetColumnCount(fieldList.Count());
  for (int32_t i = 0; i < fieldList.Count(); ++i) {
    const std::string& fieldName = fieldList[i];
    if (FieldDefs.IndexOf(fieldName) < 0) {
      throw EVEXException(20050, "Cannot find index field '%s'", fieldName);
    }
    TVEXIndexColumn& column = *IndexDef.GetIndexColumn(i);
    column.FieldName = fieldName;
    // A non-empty DESC list overrides the option for every column. With Fields "A;B", DescFields
    // "B" and ixDescending set, only B is descending.
    column.Descending = descList.Count() > 0 ? descList.IndexOf(fieldName) >= 0
                                             : Options.Contains(db::ixDescending);
    column.CaseInsensitive = caseList.Count() > 0 ? caseList.IndexOf(fieldName) >= 0
                                                  : Options.Contains(db::ixCaseInsensitive);
    // Sizes are matched by position, not by name. For Fields "A;B;C" and sizes "10;;40", A gets
    // 10, B gets the default 20 and C gets 40.
    column.MaxIndexedSize = i < sizeList.Count() && !sizeList[i].empty()
                                ? rtl::StrToInt(sizeList[i])
                                : kDefaultMaxIndexedSize;
  }
}

void AdvIndexDefToEngineIndexDef(const TVEXAdvIndexDef& AdvIndexDef, TVEXIndexDef& IndexDef,
                                 const db::TFieldDefs& FieldDefs) {
  BuildEngineIndexDef(IndexDef, AdvIndexDef.Name, AdvIndexDef.Fields, AdvIndexDef.Options,
                      AdvIndexDef.Temporary, AdvIndexDef.DescFields, AdvIndexDef.CaseInsFields,
                      AdvIndexDef.MaxIndexedSizes, FieldDefs);
}

void AdvIndexDefsToEngineIndexDefs(const TVEXAdvIndexDefs& AdvIndexDefs, TVEXIndexDefs& IndexDefs,
                                   const db::TFieldDefs& FieldDefs) {
  IndexDefs.Clear();
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    // Each index is built in its own object and appended only once it has converted, so a failing
    // index leaves nothing of itself in IndexDefs.
    auto def = std::make_unique<TVEXIndexDef>();
    AdvIndexDefToEngineIndexDef(*AdvIndexDefs.GetDef(i), *def, FieldDefs);
    IndexDefs.InternalAdd(std::move(def));
  }
}

void AdvIndexDefsToIndexDefs(const TVEXAdvIndexDefs& AdvIndexDefs, db::TIndexDefs& IndexDefs) {
  IndexDefs.Clear();
  for (int32_t i = 0; i < AdvIndexDefs.Count(); ++i) {
    const TVEXAdvIndexDef& source = *AdvIndexDefs.GetDef(i);
    db::TIndexOptions options = source.Options;
    // Only a DESC or case list that matches the whole field list sets the whole-index option. A
    // partial list is carried only by SetDescFields or SetCaseInsFields.
    if (SameFieldList(source.Fields, source.DescFields)) options.Include(db::ixDescending);
    if (SameFieldList(source.Fields, source.CaseInsFields)) options.Include(db::ixCaseInsensitive);
    db::TIndexDef* def = IndexDefs.Add(source.Name, source.Fields, options);
    def->SetDescFields(source.DescFields);
    def->SetCaseInsFields(source.CaseInsFields);
  }
}

void IndexDefsToAdvIndexDefs(const db::TIndexDefs& IndexDefs, TVEXAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    const db::TIndexDef& source = *IndexDefs[i];
    // MaxIndexedSizes is empty, so converting back to the engine gives every column the default
    // key size.
    AdvIndexDefs.Add(source.Name(), source.Fields(), source.Options(), false, source.DescFields(),
                     source.CaseInsFields(), "");
  }
}

void EngineIndexDefToAdvIndexDef(const TVEXIndexDef& IndexDef, TVEXAdvIndexDef& AdvIndexDef) {
  std::vector<std::string> fields, descFields, caseInsFields, sizes;
  for (int32_t i = 0; i < IndexDef.ColumnCount(); ++i) {
    const TVEXIndexColumn& column = *IndexDef.GetIndexColumn(i);
    fields.push_back(column.FieldName);
    // A column enters the DESC or case list only when its own flag is set, so BuildEngineIndexDef
    // restores the flags from these lists. When the DESC list is empty, the options decide
    // instead, and here they hold no ixDescending.
    if (column.Descending) descFields.push_back(column.FieldName);
    if (column.CaseInsensitive) caseInsFields.push_back(column.FieldName);
    // One size per column, in column order, so BuildEngineIndexDef's positional reading lines the
    // sizes up with the columns again.
    sizes.push_back(rtl::IntToStr(column.MaxIndexedSize));
  }
  db::TIndexOptions options;
  if (IndexDef.Primary) options.Include(db::ixPrimary);
  if (IndexDef.Unique) options.Include(db::ixUnique);
  AdvIndexDef.Name = IndexDef.Name.str();
  AdvIndexDef.Fields = JoinFieldList(fields);
  AdvIndexDef.DescFields = JoinFieldList(descFields);
  AdvIndexDef.CaseInsFields = JoinFieldList(caseInsFields);
  AdvIndexDef.MaxIndexedSizes = JoinFieldList(sizes);
  AdvIndexDef.Options = options;
  AdvIndexDef.Temporary = IndexDef.Temporary;
}

void EngineIndexDefsToAdvIndexDefs(const TVEXIndexDefs& IndexDefs, TVEXAdvIndexDefs& AdvIndexDefs) {
  AdvIndexDefs.Clear();
  for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
    EngineIndexDefToAdvIndexDef(*IndexDefs.GetIndexDef(i), *AdvIndexDefs.AddIndexDef());
  }
}

// ---- Helpers ---------------------------------------------------------------

bool FieldDefExists(const db::TFieldDefs& FieldDefs, std::string_view Name) {
  // Uses the locale-aware AnsiUpperCase, whereas SameFieldList compares with UpperCase.
  const std::string wanted = rtl::AnsiUpperCase(Name);
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    if (rtl::AnsiUpperCase(FieldDefs[i]->Name()) == wanted) return true;
  }
  return false;
}

// Every value without its own case maps to caNone.
TCompressionAlgorithm ToComponentCompressionAlgorithm(TVEXCompressionAlgorithm Algorithm) {
  switch (Algorithm) {
    case acaZLIB:
      return caZLIB;
    case acaBZIP:
      return caBZIP;
    case acaPPM:
      return caPPM;
    default:
      return caNone;
  }
}

void RaiseEngineError(int32_t ErrorCode, std::string_view ErrorMessage) {
  throw EVEXEngineError(ErrorCode, ErrorMessage);
}

void CheckEngineError(int32_t ErrorCode, std::string_view ErrorMessage) {
  if (ErrorCode != 0) RaiseEngineError(ErrorCode, ErrorMessage);
}

}  // namespace vex
