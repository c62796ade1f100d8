// INSERT (see VEXSQLInsert.h).
#include "sql/dml/VEXSQLInsert.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXSerial.h"
#include "foundation/VEXStream.h"
#include "foundation/value/VEXConverts.h"
#include "rtl/Exception.h"
#include "rtl/Format.h"
#include "sql/dml/VEXDMLCommand.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprLeafNodes.h"
#include "sql/statements/VEXSQLSelect.h"
#include "storage/VEXCursor.h"

namespace vex {

namespace {

constexpr std::string_view kUnexpectedEnd =
    "Unexpected end of SQL command found at line %d, column %d";
constexpr std::string_view kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr std::string_view kCloseOrComma =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr TTokenTypes kColumnTokens{tktString, tktQuotedString, tktBracketedString,
                                    tktReservedWord};

}  // namespace

TVEXSQLInsert::TVEXSQLInsert(TVEXLexer& Lexer, db::TDataSet* Query)
    : TVEXSQLCommand(Lexer, Query) {}

TVEXSQLInsert::~TVEXSQLInsert() = default;

// ---------------------------------------------------------------- grammar

void TVEXSQLInsert::Parse() {
  if (!ReadCurrentToken()) throw EVEXException(30204, "Blank SQL command");
  if (!ReadNextToken()) throw EVEXException(30205, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
  if (!IsReservedWordToken(Token, rwINTO))
    throw EVEXException(30206, "Token '%s' expected, but '%s' found at line %d, column %d", "INTO",
                        Token.Text, Token.LineNum, Token.ColumnNum);

  if (!ReadNextToken() || !kTableNameTokens.Contains(Token.TokenType))
    RaiseAtToken(30207, kTableNameExpected);
  if (IsReservedWordToken(Token, rwMEMORY)) {
    IntoMemory = true;
    if (!ReadNextToken() || !kTableNameTokens.Contains(Token.TokenType))
      RaiseAtToken(30208, kTableNameExpected);
  }
  TableName = NameOfToken(Token);
  if (!ReadNextToken()) throw EVEXException(30209, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);

  if (Token.TokenType == tktDot) {
    DatabaseFileName = TableName;
    if (!ReadNextToken() || !kAliasTokens.Contains(Token.TokenType))
      RaiseAtToken(30493, kTableNameExpected);
    TableName = NameOfToken(Token);
    ReadNextToken();
  }

  if (IsReservedWordToken(Token, rwPASSWORD)) {
    if (!ReadNextToken() || !kPasswordTokens.Contains(Token.TokenType))
      RaiseAtToken(
          30210,
          "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
          "column %d");
    Password = NameOfToken(Token);
    if (!ReadNextToken())
      throw EVEXException(30211, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
  }

  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex->LookNextToken(next);
    if (IsReservedWordToken(next, rwSELECT)) {
      ReadNextToken();
      ParseSelect();
      if (Token.TokenType != tktRightParenthesis)
        throw EVEXException(20256, "Missing symbol ')' at line %d, column %d", Token.LineNum,
                            Token.ColumnNum);
      ReadNextToken();
    } else {
      ParseColumnList();
    }
  }

  if (InternalSelecter == nullptr) {
    if (IsReservedWordToken(Token, rwVALUES)) {
      ParseValues();
    } else {
      // A SELECT, possibly in parentheses. The end of the command is no
      // statement: an INSERT that names no rows would report success having
      // done nothing.
      const bool known = Token.TokenType == tktLeftParenthesis ||
                         Token.TokenType == tktRightParenthesis ||
                         IsReservedWordToken(Token, rwSELECT);
      if (!known) throw EVEXException(30213, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
      if (Token.TokenType == tktLeftParenthesis) ReadNextToken();
      if (IsReservedWordToken(Token, rwSELECT)) {
        ParseSelect();
        if (Token.TokenType == tktRightParenthesis) ReadNextToken();
      }
      if (InternalSelecter == nullptr)
        throw EVEXException(30213, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
    }
  }

  // What is left would otherwise be dropped without a word.
  if (ReadCurrentToken())
    RaiseAtToken(30521, "End of SQL command expected, but '%s' found at line %d, column %d");

  // A positional parameter is found by its place, not by the name its token
  // carries.
  if (InternalSelecter != nullptr || LLex->SQL().find(u'?') != std::u16string::npos)
    FRebindable = false;
  if (FRebindable) {
    // A parameter outside the values (a table name, a password) would be
    // taken at its old value.
    const std::vector<TToken>& tokens = LLex->Commands[LLex->CurrentCommandNo].Tokens;
    const auto parameters = std::count_if(
        tokens.begin(), tokens.end(), [](const TToken& t) { return t.TokenType == tktParameter; });
    FRebindable = static_cast<size_t>(parameters) == FBoundParams.size();
  }
  if (!FRebindable) FBoundParams.clear();
}

void TVEXSQLInsert::ParseColumnList() {
  do {
    if (!ReadNextToken() || !kColumnTokens.Contains(Token.TokenType))
      RaiseAtToken(2156, "Field name expected, but '%s' found at line %d, column %d");
    FieldNames.Add(NameOfToken(Token));
    ReadNextToken();
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
      RaiseAtToken(30212, kCloseOrComma);
  } while (Token.TokenType != tktRightParenthesis);
  if (!ReadNextToken()) throw EVEXException(30213, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
}

void TVEXSQLInsert::ParseValues() {
  constexpr std::string_view kOpenExpected =
      "'(' symbol expected, but '%s' found at line %d, column %d";
  ReadNextToken();
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30214, kOpenExpected);
  FRebindable = true;
  for (;;) {
    const TToken rowStart = Token;
    std::vector<std::unique_ptr<TVEXExpression>> row;
    do {
      if (!ReadNextToken())
        throw EVEXException(30203, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
      auto value = std::make_unique<TVEXExpression>();
      const TToken start = Token;
      const int32_t firstToken = LLex->GetCurrentTokenNo();
      value->ParseForValueExpression(LQuery, *LLex);
      if (value->IsEmpty())
        throw EVEXException(30357, "Error parsing parameter '%s' at line %d, column %d", Token.Text,
                            Token.LineNum, Token.ColumnNum);
      NoteValue(*value, start, firstToken, FieldValues.size(), row.size());
      row.push_back(std::move(value));
      // Values are separated by commas: anything else in between would be
      // skipped, and the value after it stored in the wrong column.
      if (!ReadCurrentToken())
        throw EVEXException(30203, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
      if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
        RaiseAtToken(30520, kCloseOrComma);
    } while (Token.TokenType != tktRightParenthesis);
    // Every row is checked against the column list, not only the first: a
    // later row with another count would be written by position.
    if (FieldNames.Count() > 0 && static_cast<int32_t>(row.size()) != FieldNames.Count())
      throw EVEXException(
          20259,
          "Number of field names does not equal the number of field values: %d <> %d. Found at "
          "line %d, column %d",
          FieldNames.Count(), static_cast<int32_t>(row.size()), rowStart.LineNum,
          rowStart.ColumnNum);
    FieldValues.push_back(std::move(row));
    ReadNextToken();
    if (Token.TokenType != tktComma) return;
    ReadNextToken();
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30214, kOpenExpected);
  }
}

void TVEXSQLInsert::NoteValue(TVEXExpression& Value, const TToken& Start, int32_t FirstToken,
                              size_t Row, size_t Column) {
  if (!FRebindable) return;
  // Only a value of one token is surely the same constant after a new
  // parse: a longer expression may fold parameters or read the clock.
  const bool literal = Start.TokenType == tktInt || Start.TokenType == tktFloat ||
                       Start.TokenType == tktQuotedString || Start.TokenType == tktParameter ||
                       IsReservedWordToken(Start, rwNULL) || IsReservedWordToken(Start, rwTRUE) ||
                       IsReservedWordToken(Start, rwFALSE);
  auto* constant = dynamic_cast<TVEXExprNodeConst*>(Value.RootNode());
  if (!literal || constant == nullptr || LLex->GetCurrentTokenNo() != FirstToken + 1) {
    FRebindable = false;
    return;
  }
  if (Start.TokenType != tktParameter) return;
  if (Start.ParamValue == nullptr) {
    FRebindable = false;
    return;
  }
  TBoundParam& bound = FBoundParams.emplace_back();
  bound.Name = Start.Text;
  bound.DataType = Start.ParamValue->DataType();
  bound.IsNull = Start.ParamValue->IsNull();
  bound.Constant = &constant->Value;
  // Only a null constant is ever put back from it (RebindParameters): a
  // value that is not null, a large BLOB among them, is not kept twice.
  bound.Parsed = std::make_unique<TVEXVariant>(bftUnknown);
  if (bound.IsNull) bound.Parsed->Assign(constant->Value, true);
  bound.Row = Row;
  bound.Column = Column;
}

bool TVEXSQLInsert::RebindParameters(const TVEXSQLParams& Params) {
  if (!FRebindable) return false;
  // The search by name answers as before while the list has the same
  // entries under the same names (its generation says so): the values found
  // last are the ones it would find.
  if (&Params != FFoundIn || Params.Generation() != FFoundGeneration) {
    FFoundIn = nullptr;
    FFound.clear();
    for (const TBoundParam& bound : FBoundParams)
      FFound.push_back(Params.GetParamByName(bound.Name));
    FFoundIn = &Params;
    FFoundGeneration = Params.Generation();
  }
  for (size_t i = 0; i < FBoundParams.size(); ++i) {
    const TBoundParam& bound = FBoundParams[i];
    const TVEXVariant* value = FFound[i];
    if (value == nullptr || value->DataType() != bound.DataType || value->IsNull() != bound.IsNull)
      return false;
  }
  // Every literal the parser makes of a value that is not null is a copy of
  // it: the run reads the value itself in the constant's place (the copy's
  // type, size and bytes are the value's, and the run only reads it). A
  // null one is the constant as parsed.
  for (const TBoundParam& bound : FBoundParams)
    if (bound.IsNull) bound.Constant->Assign(*bound.Parsed, true);
  FReadFound = true;
  return true;
}

void TVEXSQLInsert::ParseSelect() {
  InternalSelecter = std::make_unique<TVEXSQLSelect>(*LLex, LQuery);
  InternalSelecter->Parse();
  ReadCurrentToken();
}

// ---------------------------------------------------------------- running

db::TField* TVEXSQLInsert::TargetField(TVEXTable& Table, int32_t Index) const {
  if (FieldNames.Count() > 0) {
    // A prepared INSERT runs against the same open table again and again: the
    // field found last time answers while the same field list still holds it
    // at the same place under the same name (names are unique in a list, so
    // the search by name would find it again); anything else searches.
    const db::TFields& fields = Table.Fields();
    const auto at = static_cast<size_t>(Index);
    if (FTargetFieldsOf == &fields && at < FTargetFields.size() && FTargetFields[at] != nullptr &&
        FTargetPlaces[at] < fields.Count() && fields[FTargetPlaces[at]] == FTargetFields[at] &&
        FTargetFields[at]->FieldName() == FTargetNames[at])
      return FTargetFields[at];
    db::TField* field = Table.FieldByName(FieldNames.Strings(Index));
    if (FTargetFieldsOf != &fields ||
        FTargetFields.size() != static_cast<size_t>(FieldNames.Count())) {
      FTargetFieldsOf = &fields;
      FTargetFields.assign(static_cast<size_t>(FieldNames.Count()), nullptr);
      FTargetPlaces.assign(static_cast<size_t>(FieldNames.Count()), 0);
      FTargetNames.assign(static_cast<size_t>(FieldNames.Count()), std::string());
    }
    if (at < FTargetFields.size()) {
      FTargetFields[at] = field;
      FTargetPlaces[at] = fields.IndexOf(field);
      FTargetNames[at] = field->FieldName();
      if (FTargetPlaces[at] < 0) FTargetFields[at] = nullptr;
    }
    return field;
  }
  if (Index < 0 || Index >= Table.Fields().Count())
    throw rtl::EListError(rtl::Format("List index out of bounds (%d)", Index));
  return Table.Fields()[Index];
}

const std::string& TVEXSQLInsert::TargetKey(db::TDataSet* Query) const {
  // The statement runs for the query whose processor holds it, always the
  // same object: its query component is found once.
  if (Query != FTargetKeyQueryOf || FTargetKeyQuery == nullptr) {
    FTargetKeyQuery = &QueryComponent(Query);
    FTargetKeyQueryOf = Query;
    FTargetKeyKind = '\0';
  }
  TVEXQuery& query = *FTargetKeyQuery;
  // The query's session, database and memory setting are what they were
  // when the key was made while its place serial says so; the table's name,
  // its password and MEMORY are the parse's, which no run changes.
  if (FTargetKeyKind != '\0' && query.PlaceSerial() == FTargetKeyPlace) return FTargetKey;
  const std::array<const std::string*, 4> parts = {&query.SessionName(), &query.DatabaseName(),
                                                   &TableName, &Password};
  const char kind = IntoMemory || query.InMemory() ? 'M' : 'D';
  // Every execution of a prepared INSERT asks: the key made last answers
  // while it was made from the same parts.
  FTargetKeyPlace = query.PlaceSerial();
  bool same = FTargetKeyKind == kind;
  for (size_t i = 0; same && i < parts.size(); ++i) same = *parts[i] == FTargetKeyParts[i];
  if (same) return FTargetKey;
  FTargetKeyStamp = NextProcessSerial();
  FTargetKey.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    FTargetKeyParts[i] = *parts[i];
    FTargetKey += *parts[i];
    FTargetKey += '\0';
  }
  FTargetKey += kind;
  FTargetKeyKind = kind;
  return FTargetKey;
}

void TVEXSQLInsert::ExecSQL(db::TDataSet* Query, bool IsRoot, bool /*RequestLive*/, bool& ReadOnly,
                            TVEXAO* /*ParentQueryAO*/, TVEXCursor* /*ParentCursor*/) {
  RowsAffected = 0;
  // Only rows of VALUES into a table of the query's own database may reuse a
  // kept table; INSERT ... SELECT takes its own locks and batch.
  const bool mayKeep =
      KeptTargets != nullptr && InternalSelecter == nullptr && DatabaseFileName.empty();
  const bool readFound = std::exchange(FReadFound, false);
  // TargetKey's own copy: nothing else asks it for a key during this run.
  const std::string* key = nullptr;
  if (mayKeep) {
    key = &TargetKey(Query);
    uint64_t serial = 0;
    if (TVEXTable* kept = KeptTargets->Find(*key, &serial, FTargetKeyStamp)) {
      // A failure lets the kept table go (a handler, not a guard: this runs
      // once per row of a prepared INSERT).
      try {
        InsertValues(*kept, readFound, serial);
      } catch (...) {
        KeptTargets->Drop(*key);
        throw;
      }
      return;
    }
  }
  std::unique_ptr<TVEXDatabase> database;
  std::unique_ptr<TVEXTable> table;
  CreateTargetTable(Query, DatabaseFileName, database, table, IntoMemory, Password, TableName);
  ScopeExit free([&] { FreeTargetTable(table, database); });
  table->Open();
  if (InternalSelecter == nullptr)
    InsertValues(*table, readFound, 0);
  else
    InsertSelected(Query, IsRoot, ReadOnly, *table);
  // A disk table posted to in a transaction stays write-locked by this
  // session until the transaction ends: it may stay open until then.
  const TVEXCursor* cursor = table->Handle();
  const TVEXBaseSession* session = cursor != nullptr ? cursor->Session() : nullptr;
  if (mayKeep && session != nullptr && session->InTransaction() && !session->InMemory() &&
      !cursor->InMemory() && !cursor->Temporary() && !cursor->Exclusive() && RowsAffected > 0) {
    KeptTargets->Keep(*key, std::move(table));
    return;
  }
  table->Close();
}

// ---------------------------------------------------------------- kept targets

TVEXInsertTargets::~TVEXInsertTargets() { ReleaseKeptTables(); }

TVEXTable* TVEXInsertTargets::Find(const std::string& Key, uint64_t* Serial, uint64_t Stamp) {
  auto it = FTables.end();
  if (Stamp != 0 && Stamp == FHintStamp && FGeneration == FHintGeneration &&
      FHintPlace < FTables.size()) {
    it = FTables.begin() + static_cast<std::ptrdiff_t>(FHintPlace);
  } else {
    it = std::find_if(FTables.begin(), FTables.end(),
                      [&](const TKept& entry) { return entry.Key == Key; });
    if (it == FTables.end()) return nullptr;
    FHintStamp = Stamp;
    FHintGeneration = FGeneration;
    FHintPlace = static_cast<size_t>(it - FTables.begin());
  }
  TVEXTable* table = it->Table.get();
  const TVEXCursor* cursor = table->Active() ? table->Handle() : nullptr;
  if (cursor != nullptr && FSession != nullptr && cursor->Session() == FSession &&
      FSession->InTransaction() && table->State() == db::dsBrowse) {
    if (Serial != nullptr) *Serial = it->Serial;
    return table;
  }
  Drop(Key);
  return nullptr;
}

void TVEXInsertTargets::Keep(const std::string& Key, std::unique_ptr<TVEXTable> Table) {
  TVEXBaseSession* session = Table->Handle()->Session();
  // One session at a time: a query moved to another database lets the old
  // tables go.
  if (FSession != nullptr && FSession != session) ReleaseKeptTables();
  Drop(Key);
  FTables.push_back(TKept{Key, std::move(Table), NextProcessSerial()});
  ListChanged();
  FSession = session;
  FSession->AddTableKeeper(this);
}

void TVEXInsertTargets::Drop(const std::string& Key) noexcept {
  auto it = std::find_if(FTables.begin(), FTables.end(),
                         [&](const TKept& entry) { return entry.Key == Key; });
  if (it == FTables.end()) return;
  std::unique_ptr<TVEXTable> table = std::move(it->Table);
  FTables.erase(it);
  ListChanged();
  Quietly([&] { table->Close(); });
  Quietly([&] { table.reset(); });
  if (FTables.empty() && FSession != nullptr) {
    FSession->RemoveTableKeeper(this);
    FSession = nullptr;
  }
}

void TVEXInsertTargets::ReleaseKeptTables() noexcept {
  if (FSession != nullptr) FSession->RemoveTableKeeper(this);
  FSession = nullptr;
  auto tables = std::move(FTables);
  FTables.clear();
  ListChanged();
  for (TKept& entry : tables) {
    Quietly([&] { entry.Table->Close(); });
    Quietly([&] { entry.Table.reset(); });
  }
}

void TVEXInsertTargets::ForgetSession() noexcept { FSession = nullptr; }

void TVEXSQLInsert::InsertValues(TVEXTable& Table, bool ReadFound, uint64_t KeptSerial) {
  // Each row is made and stored without the dataset's Insert and Post where
  // the table allows it (TVEXDataSet's design note 7): the same values
  // through the same fields, the same checks and errors, the rows posted
  // before a failure kept as before; the dataset's own buffers, which
  // nothing here reads, are not moved to each new row.
  const bool direct = Table.BeginDirectInserts();
  ScopeExit endDirect([&]() noexcept {
    if (direct) Table.EndDirectInserts();
  });
  // In a run, a value for a field of a kind StoreInPlace knows is written
  // straight into the run's record: the bytes, checks and errors of the
  // field's setter and the dataset's SetFieldData, without their calls.
  TVEXCursor* const cursor = direct ? Table.Handle() : nullptr;
  // After a rebind the bound parameters' values stand in for their
  // constants (in parse order, so one walk along the rows finds them).
  size_t nextBound = 0;
  // A kept table is the same open table under the same number: its fields
  // are the objects found for each column last time, with the same names,
  // kinds and handlers (it is the processor's own, out of every
  // application's reach, and is let go before DDL touches it), so the field
  // and its kind of store found then answer again (TargetField's search and
  // InPlaceStoreOf would give them).
  if (KeptSerial == 0 || KeptSerial != FColumnsSerial) {
    FColumnFields.clear();
    FColumnStores.clear();
    FColumnsSerial = KeptSerial;
  }
  for (size_t r = 0; r < FieldValues.size(); ++r) {
    const auto& row = FieldValues[r];
    if (direct)
      Table.StartDirectInsert();
    else
      Table.Insert();
    try {
      for (size_t j = 0; j < row.size(); ++j) {
        db::TField* field = nullptr;
        TInPlaceStore store = TInPlaceStore::None;
        if (j < FColumnFields.size()) {
          field = FColumnFields[j];
          store = FColumnStores[j];
        } else {
          field = TargetField(Table, static_cast<int32_t>(j));
          store = InPlaceStoreOf(*field);
          if (KeptSerial != 0 && j == FColumnFields.size()) {
            FColumnFields.push_back(field);
            FColumnStores.push_back(store);
          }
        }
        const TVEXVariant* value = nullptr;
        if (ReadFound && nextBound < FBoundParams.size() && FBoundParams[nextBound].Row == r &&
            FBoundParams[nextBound].Column == j) {
          const size_t bound = nextBound++;
          value = FBoundParams[bound].IsNull ? row[j]->GetValue(true) : FFound[bound];
        } else {
          value = row[j]->GetValue(true);
        }
        if (value == nullptr)
          throw EVEXException(
              30356, "Parameter Value undefined (FieldName='%s', Type='%s')", field->FieldName(),
              AdvancedFieldTypeToSQLName(FieldTypeToAdvancedFieldType(field->DataType())));
        const TInPlaceStore how = cursor != nullptr ? store : TInPlaceStore::None;
        if (how != TInPlaceStore::None)
          StoreInPlace(value, *field, how, *cursor, Table.DirectRecord(), FText);
        else
          // The value lives in the statement (or the parameter list it
          // points at) past the post below: a BLOB is bound, not copied.
          AssignVariantToField(value, field, true);
      }
      if (direct)
        Table.PostDirectInsert();
      else
        Table.Post();
    } catch (...) {
      if (direct)
        Table.CancelDirectInsert();
      else
        Quietly([&] { Table.Cancel(); });
      throw;
    }
    ++RowsAffected;
  }
}

void TVEXSQLInsert::InsertSelected(db::TDataSet* Query, bool IsRoot, bool& ReadOnly,
                                   TVEXTable& Table) {
  InternalSelecter->ExecSQL(Query, IsRoot, false, ReadOnly, nullptr, nullptr);
  auto* result = dynamic_cast<TVEXDataSet*>(InternalSelecter->GetResultDataset());
  if (result == nullptr) RaiseNilPointer(30523);

  // The rows are copied first, so that a table inserted into itself grows by
  // exactly the rows it had.
  TVEXQuery& query = QueryComponent(Query);
  TVEXTable rows(nullptr);
  rows.SetSessionName(query.SessionName());
  rows.SetTemporary(true);
  rows.SetDisableTempFiles(query.InMemory() ||
                           (query.Database() != nullptr && query.Database()->DisableTempFiles()));
  rows.SetTableName(MakeUniqueName("TmpTableForInsert"));
  ScopeExit dropRows([&] {
    Quietly([&] { rows.Close(); });
    Quietly([&] { rows.DeleteTable(); });
  });
  // The result's indexes order the SELECT's rows; the copy needs none.
  result->AdvIndexDefs().Clear();
  result->IndexDefs().Clear();
  std::string log;
  if (!rows.ImportTable(*result, log, nullptr)) throw EVEXException(30522, "%s", log);
  rows.Open();
  rows.First();

  TVEXCursor* cursor = Table.Handle();
  if (cursor == nullptr) RaiseNilPointer(30523);
  if (cursor->InTransaction()) {
    CopyRows(rows, Table);
    return;
  }
  TVEXWriteLocks locks(*cursor);
  if (!locks.LockInOneCall()) throw EVEXException(20224, "Table is locked");
  TVEXBatchUpdate batch(*cursor);
  CopyRows(rows, Table);
  batch.Commit();
  locks.Unlock();
}

void TVEXSQLInsert::CopyRows(TVEXTable& Source, TVEXTable& Table) {
  while (!Source.Eof()) {
    Table.Insert();
    try {
      for (int32_t i = 0; i < Source.Fields().Count(); ++i)
        CopyFieldValue(Source.Fields()[i], TargetField(Table, i));
      Table.Post();
    } catch (...) {
      Quietly([&] { Table.Cancel(); });
      throw;
    }
    ++RowsAffected;
    Source.Next();
  }
}

}  // namespace vex
