/*
 * Parses the column, option and constraint part of CREATE TABLE and ALTER TABLE, and runs CREATE,
 * DROP and TRUNCATE TABLE through a table component. Parsing moves through the lexer one token at
 * a time. Column definitions fill SQLFieldDefs with only the attributes they name flagged, while
 * PRIMARY KEY, UNIQUE and INDEX clauses, at column or table level, append entries to Indexes.
 * PrepareTable then builds a table component, with a private database component when the statement
 * names a database file. BuildIndexDefs turns Indexes into the table's index definitions. Errors
 * from the table component are rethrown under the statement's own error numbers, carrying the
 * underlying message.
 */
#include "sql/ddl/VEXDDLTable.h"

#include <optional>
#include <string_view>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/FieldDefs.h"
#include "foundation/VEXStream.h"
#include "foundation/compression/VEXCompression.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/CodePage.h"
#include "rtl/NumberText.h"
#include "sql/expression/VEXExpression.h"

namespace vex {

namespace {

// What may stand among a column's options: an option word, any other word
// (skipped), or the end of the column.
constexpr TTokenTypes kOptionTokens{tktString,       tktQuotedString,     tktBracketedString,
                                    tktReservedWord, tktRightParenthesis, tktComma};

constexpr std::string_view kSeparatorExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr std::string_view kNullExpected =
    "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d";
constexpr std::string_view kIndexKeywordExpected =
    "'INDEX' keyword expected, but '%s' found at line %d, column %d";

// Words that stand for the clock in a DEFAULT and are evaluated per record.
bool IsClockWord(std::string_view Upper) {
  // The word is compared already upper-cased, so "now" and "Now" match as well.
  return Upper == "NOW" || Upper == "CURRENT_TIMESTAMP" || Upper == "CURRENT_TIME" ||
         Upper == "CURRENT_DATE" || Upper == "SYSDATE";
}

// The AUTOINC variant of the integer type an AUTOINC option list names;
// aftUnknown for a type that has none.
TVEXAdvancedFieldType AutoincVariant(TVEXAdvancedFieldType Type) {
  switch (Type) {
    case aftShortint:
      return aftAutoIncShortint;
    case aftSmallint:
      return aftAutoIncSmallint;
    case aftInteger:
      return aftAutoInc;
    case aftLargeint:
      return aftAutoIncLargeint;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      // Types that are already AUTOINC variants map to themselves; any other type has no variant.
      return IsAutoIncAdvancedFieldType(Type) ? Type : aftUnknown;
  }
}

// The text as a DEFAULT string literal: in double quotes, its own doubled.
std::u16string QuotedDefault(std::u16string_view Text) {
  // For example, ab"c becomes "ab""c", with the inner quote doubled and the whole text wrapped in
  // double quotes.
  std::u16string quoted = u"\"";
  for (char16_t c : Text) {
    if (c == u'"') quoted += u'"';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

}  // namespace

// ---- TVEXDDLTarget ------------------------------------------------------------

TVEXDDLTarget::TVEXDDLTarget(TVEXDDLTarget&&) noexcept = default;
TVEXDDLTarget& TVEXDDLTarget::operator=(TVEXDDLTarget&&) noexcept = default;
TVEXDDLTarget::~TVEXDDLTarget() {
  // The table refers to the database component; it goes first.
  Table.reset();
  Database.reset();
}

// ---- TVEXDDLTableManipulation: parsing ---------------------------------------

void TVEXDDLTableManipulation::Parse() {
  // Reached after a statement's last clause. Any token still left makes the statement fail with
  // 30246.
  if (ReadCurrentToken())
    throw EVEXException(30246, "Unexpected token '%s' found at line %d, column %d", Token.Text,
                        Token.LineNum, Token.ColumnNum);
}

// Reads the next token, which must be an integer token. A literal too large for 64 bits fails with
// 30291 instead of wrapping.
int64_t TVEXDDLTableManipulation::ReadIntegerValue() {
  static constexpr std::string_view kIntegerExpected =
      "Integer expected, but '%s' found at line %d, column %d";
  ReadNextSpecifiedToken({tktInt}, 30292, kIntegerExpected);
  int64_t value = 0;
  if (!rtl::TryStrToInt64(NameOfToken(Token), value))
    throw EVEXException(30291, kIntegerExpected, Token.Text, Token.LineNum, Token.ColumnNum);
  return value;
}

// Each column or constraint is entered from the current "(" or ",". The loop ends when a column or
// constraint leaves ")" current, and that ")" is left current for the caller to step past.
void TVEXDDLTableManipulation::ParseColumnDefinitions() {
  if (!ReadCurrentToken()) RaiseUnexpectedEnd();
  if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30226, u"(");
  while (ReadCurrentToken() && Token.TokenType != tktRightParenthesis) {
    ReadNextSpecifiedToken(kFieldNameTokens, 30227,
                           "Field name expected, but '%s' found at line %d, column %d");
    // A constraint clause leaves "," or ")" current, so the loop checks it directly.
    if (ParseTableConstraint()) continue;

    TSQLFieldDef& def = SQLFieldDefs.AddCreated();
    if (IsReservedWordToken(Token, rwIF)) {
      ReadNextWord(rwNOT, 30488, u"NOT");
      ReadNextWord(rwEXISTS, 30489, u"EXISTS");
      ReadNextSpecifiedToken(kFieldNameTokens, 30227,
                             "Field name expected, but '%s' found at line %d, column %d");
      def.CreateIfNotExists = true;
    }
    def.FieldName = NameOfToken(Token);
    ReadNextSpecifiedToken({tktString, tktBracketedString, tktReservedWord}, 30228,
                           "Field type expected, but '%s' found at line %d, column %d");
    ParseColumnType(def);

    // Options up to the end of the column; a word that is no option is
    // passed over.
    ReadNextSpecifiedToken(kOptionTokens, 30229, kSeparatorExpected);
    // ParseColumnOption returns true when it has already moved to the token after the option.
    // Otherwise the current token is still the option word, or a word that is skipped, and the
    // next one is read here.
    while (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
      if (ParseColumnOption(def)) {
        if (!ReadCurrentToken()) RaiseUnexpectedEnd();
      } else {
        ReadNextSpecifiedToken(kOptionTokens, 30229, kSeparatorExpected);
      }
    }
  }
}

void TVEXDDLTableManipulation::ParseColumnType(TSQLFieldDef& Def) {
  // The length is set and flagged only for sized types; other types get Length 0 without the flag.
  // For example, VARCHAR(40) gives Length 40, while INTEGER gives 0 unflagged.
  Def.FieldType = SQLTypeNameToAdvancedType(NameOfToken(Token));
  Def.newFieldType = true;
  if (Def.FieldType == aftUnknown)
    throw EVEXException(30232, "Unknown field type '%s' at line %d, column %d", Token.Text,
                        Token.LineNum, Token.ColumnNum);
  if (IsSizedAdvancedFieldType(Def.FieldType)) {
    static constexpr std::string_view kDecimalExpected =
        "Decimal constant expected, but '%s' found at line %d, column %d";
    ReadNextSpecifiedToken({tktLeftParenthesis}, 30233,
                           "'(' symbol expected, but '%s' found at line %d, column %d");
    ReadNextSpecifiedToken({tktInt}, 30235, kDecimalExpected);
    int64_t length = 0;
    // A length above INT32_MAX fails here instead of being truncated by the narrowing cast below.
    if (!rtl::TryStrToInt64(NameOfToken(Token), length) || length > INT32_MAX)
      throw EVEXException(30235, kDecimalExpected, Token.Text, Token.LineNum, Token.ColumnNum);
    Def.Length = static_cast<int32_t>(length);
    Def.newLength = true;
    ReadNextSpecifiedToken({tktRightParenthesis}, 30236, kSeparatorExpected);
  } else {
    Def.Length = 0;
  }
  if (IsAutoIncAdvancedFieldType(Def.FieldType)) {
    TToken next;
    // The token after the type is only looked at, not consumed, so an AUTOINC without an option
    // list leaves the lexer where ParseColumnDefinitions expects it.
    if (LLex->LookNextToken(next) && next.TokenType == tktLeftParenthesis) ParseAutoincOptions(Def);
  }
}

void TVEXDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
  // Only plain AUTOINC may name its integer type inside the list. For example, AUTOINC(LARGEINT,
  // INCREMENT 2) becomes aftAutoIncLargeint; sized AUTOINC variants reject any word that is not an
  // option.
  const bool plain = Def.FieldType == aftAutoInc;
  ReadNextToken();  // "("
  for (;;) {
    if (!ReadNextToken()) RaiseUnexpectedEnd(30290);
    // A single comma between options is skipped, so options may be separated by commas or by
    // spaces.
    if (Token.TokenType == tktComma && !ReadNextToken()) RaiseUnexpectedEnd(30290);
    if (Token.TokenType == tktRightParenthesis) break;
    switch (Token.TokenType == tktReservedWord ? Token.ReservedWord : rwNone) {
      case rwINCREMENT:
        Def.AutoincIncrement = ReadIntegerValue();
        Def.newAutoincIncrement = true;
        break;
      case rwMAXVALUE:
        Def.AutoincMaxValue = ReadIntegerValue();
        Def.newAutoincMaxValue = true;
        break;
      case rwMINVALUE:
        Def.AutoincMinValue = ReadIntegerValue();
        Def.newAutoincMinValue = true;
        break;
      case rwINITIALVALUE:
      case rwSTARTVALUE:
        Def.AutoincLastValue = ReadIntegerValue();
        Def.newAutoincLastValue = true;
        break;
      case rwCYCLED:
      case rwNOCYCLED:
        Def.AutoincCycled = Token.ReservedWord == rwCYCLED;
        Def.newAutoincCycled = true;
        break;
      case rwNOMAXVALUE:
        // NOMAXVALUE and NOMINVALUE store the widest bounds, INT64_MAX and 0, rather than clearing
        // the flag, so a MODIFY resets the bound.
        Def.AutoincMaxValue = INT64_MAX;
        Def.newAutoincMaxValue = true;
        break;
      case rwNOMINVALUE:
        Def.AutoincMinValue = 0;
        Def.newAutoincMinValue = true;
        break;
      default: {
        if (!plain)
          throw EVEXException(30294, "Unexpected token '%s' found at line %d, column %d",
                              Token.Text, Token.LineNum, Token.ColumnNum);
        const TVEXAdvancedFieldType variant =
            AutoincVariant(SQLTypeNameToAdvancedType(NameOfToken(Token)));
        if (variant == aftUnknown)
          throw EVEXException(30295,
                              "Unsupported Autoinc DataType (%s) found at line %d, column %d",
                              Token.Text, Token.LineNum, Token.ColumnNum);
        Def.FieldType = variant;
        break;
      }
    }
  }
}

// A true result means the token after the option is already current. NOT NULL, NULL, the BLOB
// options and the clock or quoted-string DEFAULT forms leave their last token current and return
// false.
bool TVEXDDLTableManipulation::ParseColumnOption(TSQLFieldDef& Def) {
  if (Token.TokenType != tktReservedWord) return false;
  switch (Token.ReservedWord) {
    case rwNOT:
      ReadNextRequiredToken();
      if (!IsReservedWordToken(Token, rwNULL))
        throw EVEXException(Token.TokenType == tktReservedWord ? 2011 : 30237, kNullExpected,
                            Token.Text, Token.LineNum, Token.ColumnNum);
      Def.Required = true;
      Def.newRequired = true;
      // Returning false moves past the NULL token that was just checked.
      return false;
    case rwNULL:
      Def.Required = false;
      Def.newRequired = true;
      return false;
    case rwBLOBBLOCKSIZE:
      Def.BlobBlockSize = static_cast<int32_t>(static_cast<uint32_t>(ReadIntegerValue()));
      Def.newBlobBlockSize = true;
      return false;
    case rwBLOBCOMPRESSIONMODE:
      // The integer is narrowed to eight bits, so values from 0 to 255 keep their value.
      Def.BlobCompressionMode = static_cast<uint8_t>(ReadIntegerValue());
      Def.newBlobCompressionMode = true;
      return false;
    case rwBLOBCOMPRESSIONALGORITHM:
      ReadNextRequiredToken();
      Def.BlobCompressionAlgorithm =
          static_cast<TCompressionAlgorithm>(CompressionAlgorithmFromName(NameOfToken(Token)));
      Def.newBlobCompressionAlgorithm = true;
      return false;
    case rwDEFAULT:
      return ParseDefault(Def);
    case rwMINVALUE:
    case rwMAXVALUE: {
      const bool min = Token.ReservedWord == rwMINVALUE;
      ReadBound(Def, min ? Def.MinValue : Def.MaxValue);
      (min ? Def.newMinValue : Def.newMaxValue) = true;
      // ReadBound leaves the bound's literal current; this steps past it, so the caller finds the
      // next option already current.
      ReadNextToken();
      return true;
    }
    case rwNOMINVALUE:
    case rwNOMAXVALUE: {
      const bool min = Token.ReservedWord == rwNOMINVALUE;
      (min ? Def.MinValue : Def.MaxValue).SetNull(bftUnknown);
      (min ? Def.newMinValue : Def.newMaxValue) = true;
      ReadNextToken();
      return true;
    }
    case rwPRIMARY:
    case rwUNIQUE: {
      TVEXDDLIndex index;
      index.Primary = Token.ReservedWord == rwPRIMARY;
      index.Unique = !index.Primary;
      index.IndexFields.push_back({Def.FieldName, false, false});
      Indexes.push_back(std::move(index));
      // After PRIMARY an optional KEY is skipped; after UNIQUE, whatever follows is already the
      // next option or the column's end.
      if (ReadNextToken() && Indexes.back().Primary && IsReservedWordToken(Token, rwKEY))
        ReadNextToken();
      return true;
    }
    default:
      return false;
  }
}

void TVEXDDLTableManipulation::ReadBound(const TSQLFieldDef& Def, TVEXVariant& Bound) {
  ReadNextRequiredToken();
  // A literal of the column's type: a number with its sign, a quoted text
  // (dates and times in their SQL form), or a word such as TRUE.
  std::string text;
  // A sign arrives as its own token. For example, "-" followed by 5 gives the text "-5", and "+5"
  // gives "5", since the plus sign is dropped.
  if (Token.TokenType == tktString && (Token.Text == u"-" || Token.Text == u"+")) {
    text = NameOfToken(Token);
    ReadNextSpecifiedToken({tktInt, tktFloat}, 30292,
                           "Number expected, but '%s' found at line %d, column %d");
    if (text == "+") text.clear();
  }
  const bool number = Token.TokenType == tktInt || Token.TokenType == tktFloat;
  text += NameOfToken(Token);
  // Setting the bound to null first clears any type left from an earlier value, so the text is
  // stored as a plain ANSI string before the cast.
  Bound.SetNull(bftUnknown);
  Bound.SetAsAnsiString(text);
  // A column whose type this statement does not give keeps the bound as text;
  // the table casts it when its definitions are prepared.
  const TVEXBaseFieldType type =
      Def.newFieldType ? AdvancedToBaseFieldType(Def.FieldType) : bftUnknown;
  if (type == bftUnknown || IsBLOBBaseFieldType(type)) return;
  // A number in SQL has a point whatever the locale; money text takes the
  // locale's separator, so money goes through a real, which takes the point.
  if (number && type == bftCurrency) Bound.Cast(bftDouble);
  Bound.Cast(type);
}

bool TVEXDDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
  ReadNextRequiredToken();
  if (Def.newDefaultValue)
    throw EVEXException(30299, "default value for column '%s' declared twice", Def.FieldName);
  Def.newDefaultValue = true;
  const std::string upper = rtl::AnsiUpperCase(NameOfToken(Token));
  // A parameter token whose text matches a clock word is not taken as the clock. A clock word is
  // kept as its upper-case text for the table to evaluate on each record.
  if (Token.TokenType != tktParameter && IsClockWord(upper)) {
    Def.DefaultValue.SetAsAnsiString(upper);
    return false;
  }
  if (Token.TokenType == tktQuotedString) {
    Def.DefaultValue.SetAsWideString(QuotedDefault(Token.Text));
    return false;
  }
  // The first token is kept because the expression parser moves the lexer past the whole default
  // value. Its type then decides whether the value becomes an integer or a real, and its position
  // goes into error messages.
  const TToken first = Token;
  TVEXExpression expression;
  expression.ParseForValueExpression(LQuery, *LLex);
  // When nothing parses as a value, the current token is reread so the error shows where the parse
  // stopped.
  if (expression.IsEmpty()) {
    ReadCurrentToken();
    throw EVEXException(30297, "Error parsing parameter '%s' at line %d, column %d", Token.Text,
                        Token.LineNum, Token.ColumnNum);
  }
  ReadCurrentToken();
  // DEFAULT NULL stores a null value, but newDefaultValue stays set, so a MODIFY clears the
  // column's default.
  if (IsReservedWordToken(first, rwNULL)) {
    Def.DefaultValue.SetNull(bftUnknown);
    return true;
  }
  std::u16string text;
  std::optional<double> real;
  try {
    const TVEXVariant* value = expression.GetValue(true);
    if (value != nullptr) text = value->AsWideString();
    if (value != nullptr && first.TokenType == tktFloat && !value->IsNull())
      real = value->AsDouble();
  } catch (const rtl::Exception&) {
    throw EVEXException(30297, "Error parsing parameter '%s' at line %d, column %d", first.Text,
                        first.LineNum, first.ColumnNum);
  }
  // A real keeps every digit its literal gave: its text has fifteen.
  if (real) {
    Def.DefaultValue.SetAsDouble(*real);
    return true;
  }
  Def.DefaultValue.SetAsWideString(text);
  // For example, DEFAULT 2+3 starts with an integer token and is stored as the 64-bit integer 5. A
  // default starting with a string or a word stays as wide text.
  if (first.TokenType == tktInt) Def.DefaultValue.Cast(bftSignedInt64);
  if (first.TokenType == tktFloat) Def.DefaultValue.Cast(bftDouble);
  return true;
}

bool TVEXDDLTableManipulation::ParseTableConstraint() {
  const bool primary = IsReservedWordToken(Token, rwPRIMARY);
  const bool unique = IsReservedWordToken(Token, rwUNIQUE);
  // The token is the first word of the entry. Returning false means it is the name of a column,
  // not a constraint.
  if (!primary && !unique && !IsReservedWordToken(Token, rwINDEX)) return false;
  TVEXDDLIndex index;
  index.Primary = primary;
  index.Unique = unique;
  if (primary) {
    ReadNextRequiredToken();
    if (IsReservedWordToken(Token, rwKEY)) ReadNextRequiredToken();
    // PRIMARY [KEY] may carry a constraint name before the column list; without one, DDLIndexName
    // generates a name.
    if (Token.TokenType != tktLeftParenthesis) {
      index.IndexName = NameOfToken(Token);
      ReadNextRequiredToken();
    }
  } else {
    if (unique) {
      // UNIQUE must be followed by the word INDEX. A non-reserved word fails with 30267, any other
      // reserved word with 30268.
      ReadNextSpecifiedToken({tktReservedWord}, 30267, kIndexKeywordExpected);
      if (Token.ReservedWord != rwINDEX)
        throw EVEXException(30268, kIndexKeywordExpected, Token.Text, Token.LineNum,
                            Token.ColumnNum);
    }
    ReadNextSpecifiedToken(
        {tktLeftParenthesis, tktString, tktQuotedString, tktBracketedString, tktReservedWord},
        30269, "index name expected, but '%s' found at line %d, column %d");
    if (Token.TokenType != tktLeftParenthesis) {
      index.IndexName = NameOfToken(Token);
      ReadNextRequiredToken();
    }
  }
  // ParseIndexColumns treats the current token as the one before the first column and steps past
  // it.
  ParseIndexColumns(index);
  Indexes.push_back(std::move(index));
  return true;
}

// Each column may carry any number of ASC, DESC, CASE or NOCASE words, and the last one of each
// pair wins. For example, "a DESC ASC" is ascending. The do-while loop reads columns until ")"
// closes the list, then steps past it.
void TVEXDDLTableManipulation::ParseIndexColumns(TVEXDDLIndex& Index) {
  do {
    ReadNextSpecifiedToken(kFieldNameTokens, 30274,
                           "Field name expected, but '%s' found at line %d, column %d");
    TVEXIndexField field{NameOfToken(Token), false, false};
    for (;;) {
      ReadNextRequiredToken();
      if (IsReservedWordToken(Token, rwASC) || IsReservedWordToken(Token, rwDESC))
        field.desc = Token.ReservedWord == rwDESC;
      else if (IsReservedWordToken(Token, rwCASE) || IsReservedWordToken(Token, rwNOCASE))
        field.nocase = Token.ReservedWord == rwNOCASE;
      else
        break;
    }
    Index.IndexFields.push_back(std::move(field));
  } while (Token.TokenType != tktRightParenthesis);
  ReadNextToken();
}

// ---- TVEXDDLTableManipulation: the table component ---------------------------

TVEXDDLTarget TVEXDDLTableManipulation::PrepareTable(bool WithFieldDefs) {
  TVEXDataSet* query = &QueryComponent(LQuery);
  TVEXDatabase* queryDatabase = query->Database();
  // When the query has no database component, it is looked up by name in the session; it may still
  // be null.
  if (queryDatabase == nullptr)
    queryDatabase = query->DBSession().FindDatabase(query->DatabaseName());

  TVEXDDLTarget target;
  // A named database file gets a private, silent database component under a fresh unique name. The
  // table is bound to that component instead of the query's database, and the component takes the
  // query's temp-file setting when there is one.
  if (!DatabaseName.empty()) {
    target.Database = std::make_unique<TVEXDatabase>(nullptr);
    TVEXDatabase& database = *target.Database;
    database.SetSessionName(query->SessionName());
    database.SetDatabaseName(MakeUniqueName("ExternalDb"));
    database.SetDatabaseFileName(DatabaseName);
    if (queryDatabase != nullptr) database.SetDisableTempFiles(queryDatabase->DisableTempFiles());
    database.SetSilentMode(true);
    database.SetPassword(Password);
  }
  target.Table = std::make_unique<TVEXTable>(query->Owner());
  TVEXTable& table = *target.Table;
  table.SetSessionName(query->SessionName());
  table.SetDatabaseName(target.Database ? target.Database->DatabaseName() : query->DatabaseName());
  table.SetTableName(TableName);
  // The table is in memory when either the statement or the query asks for it.
  if (IntoMemory || query->InMemory()) table.SetInMemory(true);
  if (WithFieldDefs) {
    // The table's column definitions are replaced by the statement's own, in the order written,
    // with names copied.
    table.AdvFieldDefs().Clear();
    for (const auto& def : SQLFieldDefs.List)
      AssignSQLFieldDef(*def, *table.AdvFieldDefs().AddFieldDef(), true);
  }
  return target;
}

void TVEXDDLTableManipulation::BuildIndexDefs(TVEXTable& Table) {
  // The plain index definitions are cleared so that only the advanced ones from this statement
  // describe the table's indexes.
  Table.IndexDefs().Clear();
  AddDDLIndexDefs(Indexes, Table.AdvIndexDefs(), Table.RestructureIndexDefs());
}

// ---- CREATE TABLE ---------------------------------------------------------------

void TVEXDDLCreateTable::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) throw EVEXException(30249, "Blank SQL command");
  if (IsReservedWordToken(Token, rwIF)) {
    ReadNextWord(rwNOT, 30486, u"NOT");
    ReadNextWord(rwEXISTS, 30487, u"EXISTS");
    ReadNextRequiredToken();
    FCreateIfNotExists = true;
  }
  ParseTableReference(DatabaseName, TableName, IntoMemory, Password, TableAlias);
  ParseColumnDefinitions();
  // This steps past the ")" that closes the column list, so that Parse finds any trailing token.
  ReadNextToken();
  TVEXDDLTableManipulation::Parse();
}

void TVEXDDLCreateTable::ExecSQL(db::TDataSet*, bool, bool, bool&, TVEXAO*, TVEXCursor*) {
  TVEXDDLTarget target = PrepareTable(true);
  TVEXTable& table = *target.Table;
  // An existing table is an error unless IF NOT EXISTS was given; in that case the statement
  // silently does nothing.
  if (table.Exists()) {
    if (!FCreateIfNotExists)
      throw EVEXException(30247, "Cannot create table. Table '%s' already exists", TableName);
    return;
  }
  try {
    BuildIndexDefs(table);
    table.CreateTable();
  } catch (const rtl::Exception& e) {
    throw EVEXException(30248, "Error creating table: '%s'", std::string_view(e.what()));
  }
}

// ---- DROP TABLE -----------------------------------------------------------------

void TVEXDDLDropTable::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) throw EVEXException(30251, "Blank SQL command");
  if (IsReservedWordToken(Token, rwIF)) {
    // IF EXISTS is only parsed; ExecSQL checks whether the table exists in every case.
    ReadNextWord(rwEXISTS, 30485, u"EXISTS");
    ReadNextRequiredToken();
  }
  ParseTableReference(DatabaseName, TableName, IntoMemory, Password, TableAlias);
  TVEXDDLTableManipulation::Parse();
}

void TVEXDDLDropTable::ExecSQL(db::TDataSet*, bool, bool, bool&, TVEXAO*, TVEXCursor*) {
  TVEXDDLTarget target = PrepareTable(true);
  try {
    // A table that is not there is already dropped.
    if (target.Table->Exists()) target.Table->DeleteTable();
  } catch (const rtl::Exception& e) {
    throw EVEXException(30250, "Error dropping table: '%s'", std::string_view(e.what()));
  }
}

// ---- TRUNCATE TABLE -------------------------------------------------------------

void TVEXDDLTruncateTable::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) throw EVEXException(30490, "Blank SQL command");
  // The word TABLE is optional. If it is the last token, the statement is blank.
  if (IsReservedWordToken(Token, rwTABLE) && !ReadNextToken())
    throw EVEXException(30490, "Blank SQL command");
  ParseTableReference(DatabaseName, TableName, IntoMemory, Password, TableAlias);
  TVEXDDLTableManipulation::Parse();
}

void TVEXDDLTruncateTable::ExecSQL(db::TDataSet*, bool, bool, bool&, TVEXAO*, TVEXCursor*) {
  TVEXDDLTarget target = PrepareTable(true);
  try {
    target.Table->EmptyTable();
  } catch (const rtl::Exception& e) {
    throw EVEXException(30491, "Error truncating table: '%s'", std::string_view(e.what()));
  }
}

}  // namespace vex
