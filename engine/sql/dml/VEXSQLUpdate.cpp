// UPDATE (see VEXSQLUpdate.h).
#include "sql/dml/VEXSQLUpdate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "components/VEXDefConversions.h"
#include "components/VEXEngineError.h"
#include "components/VEXLocalCursor.h"
#include "components/VEXTable.h"
#include "db/DBCommon.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/value/VEXVariant.h"
#include "os/Clock.h"
#include "rtl/CodePage.h"
#include "rtl/NumberText.h"
#include "sql/dml/VEXDMLCommand.h"
#include "sql/expression/VEXExpression.h"
#include "sql/nodes/VEXExprSubquery.h"
#include "sql/statements/VEXSQLSelect.h"
#include "storage/VEXCursor.h"

namespace vex {

namespace {

constexpr std::string_view kTokenExpected =
    "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr std::string_view kUnexpectedEnd =
    "Unexpected end of SQL command found at line %d, column %d";

// A record or table lock that another connection held too long.
bool IsLockFailure(const EVEXEngineError& E) {
  return E.ErrorCode() == -12 || E.ErrorCode() == -13;
}

// Only a disk table's cancelled batch undoes what an attempt changed.
bool CancelUndoesChanges(TVEXCursor& Cursor) {
  auto* local = dynamic_cast<TVEXLocalCursor*>(&Cursor);
  return local != nullptr && local->OnDisk();
}

// A copy of a value that an expression owns and overwrites on its next
// evaluation; nothing for nothing.
std::unique_ptr<TVEXVariant> CopyOf(const TVEXVariant* Value) {
  if (Value == nullptr) return nullptr;
  auto copy = std::make_unique<TVEXVariant>();
  copy->Assign(*Value, true);
  return copy;
}

}  // namespace

// The rows of the view, in its order. Where the cursor's bitmap stands for
// the view, its bits are the rows the dataset's walk would step through
// (that walk goes by the same bits), and no record is read for them; their
// record ids are kept end to end (a bookmark each, ten thousand small
// vectors, was a tenth of updating a tenth of a table).
TVEXSQLUpdate::TNotedRows TVEXSQLUpdate::NoteRows(TVEXTable& Source) {
  TNotedRows rows;
  if (TVEXRecordBitmap* bitmap = Source.Handle()->ViewBitmap()) {
    rows.ById = true;
    // Found a run at a time, in the room the bits' count sets aside: the
    // same ids as one search per bit, each from the one before.
    constexpr int32_t kRun = 1024;
    rows.Ids.reserve(static_cast<size_t>(bitmap->GetRecordCount()) + kRun);
    for (bool first = true;; first = false) {
      const TVEXPageItemID after = first ? TVEXPageItemID{-1, 0} : rows.Ids.back();
      const size_t at = rows.Ids.size();
      rows.Ids.resize(at + kRun);
      const int32_t found = bitmap->FindNextRecords(first, after, rows.Ids.data() + at, kRun);
      rows.Ids.resize(at + static_cast<size_t>(found));
      if (found < kRun) break;
    }
    return rows;
  }
  for (Source.First(); !Source.Eof(); Source.Next()) rows.Bookmarks.push_back(Source.GetBookmark());
  return rows;
}

TVEXSQLUpdate::TVEXSQLUpdate(TVEXLexer& Lexer, db::TDataSet* Query)
    : TVEXSQLCommand(Lexer, Query),
      FSelectLexer(std::make_unique<TVEXLexer>(u"", nullptr, false)) {}

TVEXSQLUpdate::~TVEXSQLUpdate() {
  // The SELECT's expressions may point into the lexer's tokens: it goes first.
  InternalSelecter.reset();
  FSelectLexer.reset();
}

// ---------------------------------------------------------------- grammar

void TVEXSQLUpdate::Parse() {
  if (!ReadCurrentToken()) throw EVEXException(30216, "Blank SQL command");
  if (!ReadNextToken() || !kTableNameTokens.Contains(Token.TokenType))
    RaiseAtToken(30217, "Table name expected, but '%s' found at line %d, column %d");
  const TToken tableToken = Token;
  ParseTableReference(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
  if (!IsReservedWordToken(Token, rwSET))
    throw EVEXException(30220, kTokenExpected, "SET", Token.Text, Token.LineNum, Token.ColumnNum);
  ReadNextToken();
  if (Token.TokenType == tktLeftParenthesis)
    ParseRowSubqueryForm();
  else
    ParseSetList();
  // Only a WHERE may follow the values: anything else would be dropped.
  if (ReadCurrentToken() && !IsReservedWordToken(Token, rwWHERE))
    RaiseAtToken(30527, "End of SQL command expected, but '%s' found at line %d, column %d");
  BuildInternalSelect(tableToken);
  FValuesReadTable = HoldsSubquery(FieldValuesSubqueryExpr.get()) ||
                     std::any_of(FieldValues.begin(), FieldValues.end(),
                                 [](const auto& Value) { return HoldsSubquery(Value.get()); });
}

void TVEXSQLUpdate::ParseColumn() {
  if (Token.TokenType == tktNone)
    throw EVEXException(30223, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
  std::string name = NameOfToken(Token);
  TToken next;
  LLex->LookNextToken(next);
  if (next.TokenType == tktDot && rtl::SameText(name, TableName)) {
    ReadNextToken();
    if (!ReadNextToken())
      throw EVEXException(30223, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
    name = NameOfToken(Token);
  }
  FieldNames.Add(std::move(name));
  ReadNextToken();
}

void TVEXSQLUpdate::ParseRowSubqueryForm() {
  IsFieldValuesSubquery = true;
  ReadNextToken();
  ParseColumn();
  while (Token.TokenType == tktComma) {
    ReadNextToken();
    ParseColumn();
  }
  if (Token.TokenType != tktRightParenthesis)
    throw EVEXException(30494, kTokenExpected, ")", Token.Text, Token.LineNum, Token.ColumnNum);
  ReadNextToken();
  if (Token.Text != u"=")
    throw EVEXException(30495, kTokenExpected, "=", Token.Text, Token.LineNum, Token.ColumnNum);
  ReadNextToken();
  FieldValuesSubqueryExpr = std::make_unique<TVEXExpression>();
  FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, *LLex);
}

void TVEXSQLUpdate::ParseSetList() {
  for (;;) {
    ParseColumn();
    if (Token.Text != u"=")
      throw EVEXException(30221, kTokenExpected, "=", Token.Text, Token.LineNum, Token.ColumnNum);
    ReadNextToken();
    auto value = std::make_unique<TVEXExpression>();
    value->ParseForValueExpression(LQuery, *LLex);
    FieldValues.push_back(std::move(value));
    if (!ReadCurrentToken() || IsReservedWordToken(Token, rwWHERE)) return;
    if (Token.TokenType != tktComma)
      throw EVEXException(30222, kTokenExpected, ",", Token.Text, Token.LineNum, Token.ColumnNum);
    if (!ReadNextToken())
      throw EVEXException(30223, kUnexpectedEnd, Token.LineNum, Token.ColumnNum);
  }
}

void TVEXSQLUpdate::BuildInternalSelect(const TToken& At) {
  TVEXLexer& lexer = *FSelectLexer;
  lexer.AddCommand();
  const auto add = [&](TTokenType Type, TReservedWord Word, std::u16string Text) {
    TToken t;
    t.TokenType = Type;
    t.ReservedWord = Word;
    t.Text = std::move(Text);
    t.LineNum = At.LineNum;
    t.ColumnNum = At.ColumnNum;
    lexer.AddToken(t);
  };
  add(tktReservedWord, rwSELECT, u"select");
  add(tktString, rwNone, u"*");
  add(tktReservedWord, rwFROM, u"from");
  if (IntoMemory) add(tktReservedWord, rwMEMORY, u"MEMORY");
  if (!DatabaseFileName.empty()) {
    add(tktQuotedString, rwNone, rtl::Win1252ToUtf16(DatabaseFileName));
    add(tktDot, rwNone, u".");
  }
  add(tktString, rwNone, rtl::Win1252ToUtf16(TableName));
  if (!FTablePseudonym.empty()) add(tktString, rwNone, rtl::Win1252ToUtf16(FTablePseudonym));
  if (!Password.empty()) {
    add(tktReservedWord, rwPASSWORD, u"PASSWORD");
    add(tktQuotedString, rwNone, rtl::Win1252ToUtf16(Password));
  }
  if (ReadCurrentToken() && IsReservedWordToken(Token, rwWHERE)) {
    const int32_t command = LLex->CurrentCommandNo;
    const int32_t count = LLex->Commands.at(static_cast<size_t>(command)).NumTokens;
    for (int32_t no = LLex->GetCurrentTokenNo(); no < count; ++no)
      lexer.MoveTokenFrom(*LLex, command, no);
    LLex->SetCurrentTokenNo(count);
  }
  lexer.SetCurrentTokenNo(0);
  InternalSelecter = std::make_unique<TVEXSQLSelect>(lexer, LQuery);
  InternalSelecter->Parse();
  TToken left;
  if (lexer.GetCurrentToken(left))
    throw EVEXException(30527, "End of SQL command expected, but '%s' found at line %d, column %d",
                        left.Text, left.LineNum, left.ColumnNum);
}

// ---------------------------------------------------------------- running

void TVEXSQLUpdate::ExecSQL(db::TDataSet* Query, bool IsRoot, bool /*RequestLive*/, bool& ReadOnly,
                            TVEXAO* /*ParentQueryAO*/, TVEXCursor* /*ParentCursor*/) {
  RowsAffected = 0;
  Attempts = 0;
  InternalSelecter->ExecSQL(Query, IsRoot, true, ReadOnly, nullptr, nullptr);
  auto* source = dynamic_cast<TVEXTable*>(InternalSelecter->GetResultDataset());
  if (source == nullptr || source->Handle() == nullptr) RaiseNilPointer(30528);
  TVEXCursor& sourceCursor = *source->Handle();

  TVEXTable writer(nullptr);
  writer.SetSessionName(source->SessionName());
  writer.SetDatabaseName(source->DatabaseName());
  writer.SetTableName(source->TableName());
  writer.SetInMemory(source->InMemory());
  writer.Open();
  TVEXCursor& writerCursor = *writer.Handle();

  sourceCursor.LockTableData();
  ScopeExit unlockData([&] { sourceCursor.UnlockTableData(); });
  // Column references in the values read the row being updated, named as
  // the statement names its table.
  TVEXCursorNamedBy named(&writerCursor, InternalSelecter->RootAO());
  for (auto& value : FieldValues) value->AssignCursor(&writerCursor, nullptr, nullptr);
  if (FieldValuesSubqueryExpr != nullptr)
    FieldValuesSubqueryExpr->AssignCursor(&writerCursor, nullptr, nullptr);

  // The rows are chosen under the write lock, from the state the last
  // commit left (design note 3 of VEXDMLCommand.h).
  if (sourceCursor.InTransaction()) {
    Attempts = 1;
    TVEXWriteLocks locks(sourceCursor);
    if (!locks.LockForTransaction()) throw EVEXException(20223, "Table is locked");
    sourceCursor.LoadCommittedState();
    UpdateRows(writer, NoteRows(*source));
    return;
  }
  const bool undoable = CancelUndoesChanges(writerCursor);
  for (int32_t attempt = 1;; ++attempt) {
    Attempts = attempt;
    TVEXWriteLocks locks(sourceCursor);
    if (!locks.LockInRounds()) throw EVEXException(20223, "Table is locked");
    sourceCursor.LoadCommittedState();
    try {
      TVEXBatchUpdate batch(writerCursor);
      RowsAffected = 0;
      // The rows are noted under the write lock, before the first change: a
      // row that the update moves forward in the view's order is not met
      // twice.
      UpdateRows(writer, NoteRows(*source));
      batch.Commit();
      locks.Unlock();
      return;
    } catch (const EVEXEngineError& e) {
      // Another try makes sense only when the lock held by someone else was
      // the cause and the cancelled batch took back every row of this one.
      if (!undoable || !IsLockFailure(e) || attempt >= kUpdateAttempts) throw;
    }
    locks.Unlock();
    sourceCursor.UnlockTableData();
    ScopeExit retake([&] { sourceCursor.LockTableData(); });
    os::CurrentClock().Sleep(kAttemptPauseMs);
  }
}

// Design note: the dataset's round trip per row (the move to the row and
// its read, the edit, the value through the field, the post, the re-read
// after it) is, on a single-user disk table without BLOBs, the cursor's
// edit and post between two record buffers: the record as stored and its
// changed copy. The rows are read a record page at a time, straight from
// the record manager, into buffers laid out as the move would have left
// them (the record id and the flag of a current record); the SET values
// read the stored buffer, as they read the dataset's before any column of
// the row changed; each value reaches the copy through the same conversions
// and the cursor's SetFieldData the field would have used; the dataset's
// check of required fields runs on the copy, with the dataset's error; then
// the cursor's own InternalEdit and InternalPost run with the buffers the
// dataset would have handed them (the post's constraint, unique-key, index
// and single-user write steps unchanged, but for the unique tests where no
// changed column is in an index: the keys are then the stored ones; and the
// write check, which passes for every row once it passed for one, is made
// once in one hold of the database lock), and a
// failure cancels the edit as the dataset's Cancel does. Each record is read once instead of three
// times, and nothing else of the dataset happens: the writer is a private
// component without events, shown to nobody. Subquery rows, BLOBs, memory,
// temporary and multi-user tables, and columns of other kinds keep the
// dataset's road (UpdateRows).
bool TVEXSQLUpdate::UpdateRowsInPlace(TVEXTable& Writer, const TNotedRows& Rows) {
  auto* cursor = dynamic_cast<TVEXLocalCursor*>(Writer.Handle());
  if (!Rows.ById || IsFieldValuesSubquery || cursor == nullptr ||
      !cursor->CanUpdateRecordsInPlace())
    return false;
  const int32_t columns = FieldNames.Count();
  if (static_cast<size_t>(columns) != FieldValues.size()) return false;
  std::vector<db::TField*> fields;
  std::vector<TInPlaceStore> stores;
  for (int32_t i = 0; i < columns; ++i) {
    db::TField* field = Writer.FindField(FieldNames.Strings(i));
    if (field == nullptr) return false;
    const TInPlaceStore how = InPlaceStoreOf(*field);
    if (how == TInPlaceStore::None) return false;
    fields.push_back(field);
    stores.push_back(how);
  }
  // Columns in no index leave every key of a row as stored: the post's
  // unique tests, which could only find those keys, are left out.
  std::vector<int32_t> fieldNos;
  for (db::TField* field : fields) fieldNos.push_back(field->FieldNo() - 1);
  const bool keysAsStored = !cursor->AnyIndexHasField(fieldNos);
  // The fields the dataset's post requires a value of.
  std::vector<db::TField*> required;
  for (db::TField* field : Writer.Fields().List()) {
    if (field->FieldKind() != db::fkData) return false;
    if (field->Required() && field->DataType() != db::ftAutoInc) required.push_back(field);
  }

  const auto size = static_cast<size_t>(cursor->RecordBufferSize());
  constexpr size_t kBatch = 128;
  std::vector<uint8_t> storedBytes(size * kBatch);
  std::vector<uint8_t*> stored(kBatch);
  for (size_t i = 0; i < kBatch; ++i) stored[i] = storedBytes.data() + i * size;
  std::vector<uint8_t> changed(size);
  uint8_t* record = changed.data();
  std::vector<uint8_t> text;
  std::vector<std::unique_ptr<TVEXVariant>> values(static_cast<size_t>(columns));

  uint8_t* const ownCurrent = cursor->CurrentRecordBuffer();
  uint8_t* const ownEdit = cursor->EditRecordBuffer();
  ScopeExit restore([&] {
    cursor->SetCurrentRecordBuffer(ownCurrent);
    cursor->SetEditRecordBuffer(ownEdit);
  });
  // One hold of the database lock for all the rows: the single-user write
  // check of every edit and post after the first that passed could only
  // pass again (design note 6 of VEXLocalCursor.h).
  cursor->BeginWriteRun();
  ScopeExit endRun([&] { cursor->EndWriteRun(); });
  const size_t count = Rows.Ids.size();
  for (size_t from = 0; from < count; from += kBatch) {
    const size_t batch = std::min(kBatch, count - from);
    cursor->ReadRecordsForUpdate(Rows.Ids.data() + from, stored.data(),
                                 static_cast<int32_t>(batch));
    for (size_t row = 0; row < batch; ++row) {
      uint8_t* const before = stored[row];
      cursor->CurrentRecordID = Rows.Ids[from + row];
      cursor->FirstPosition = false;
      cursor->LastPosition = false;
      cursor->SetCurrentRecordBuffer(before);
      cursor->InternalEdit();
      CheckEngineError(cursor->ErrorCode(), cursor->ErrorMessage());
      std::memcpy(record, before, size);
      try {
        for (auto& value : FieldValues) value->AssignCursorBuffer(before, false);
        // Every value is had before any is stored, as on the dataset's road
        // (the same error comes first where a row has two).
        if (columns == 1) {
          StoreInPlace(FieldValues.front()->GetValue(true), *fields.front(), stores.front(),
                       *cursor, record, text);
        } else {
          for (int32_t i = 0; i < columns; ++i)
            values[static_cast<size_t>(i)] =
                CopyOf(FieldValues[static_cast<size_t>(i)]->GetValue(true));
          for (int32_t i = 0; i < columns; ++i)
            StoreInPlace(values[static_cast<size_t>(i)].get(), *fields[static_cast<size_t>(i)],
                         stores[static_cast<size_t>(i)], *cursor, record, text);
        }
        for (db::TField* field : required)
          if (!cursor->GetFieldData(field->FieldNo() - 1, nullptr, record))
            db::DatabaseError(rtl::Format(db::msg::FieldRequired, field->DisplayName()), &Writer);
        cursor->SetCurrentRecordBuffer(record);
        cursor->SetEditRecordBuffer(before);
        // Read just now under the database lock the statement holds.
        cursor->SetEditCopyIsStored(true);
        cursor->SetKeysAsStored(keysAsStored);
        cursor->InternalPost(false);
        CheckEngineError(cursor->ErrorCode(), cursor->ErrorMessage());
      } catch (...) {
        cursor->SetCurrentRecordBuffer(record);
        try {
          cursor->InternalCancel(false);
        } catch (...) {
        }
        throw;
      }
      ++RowsAffected;
    }
  }
  return true;
}

void TVEXSQLUpdate::UpdateRows(TVEXTable& Writer, const TNotedRows& Rows) {
  if (!FValuesReadTable && UpdateRowsInPlace(Writer, Rows)) return;
  // The writer's fields stay while it is open: each column is looked up by
  // name once. A name the table lacks still raises at the first row's edit,
  // through FieldByName, as it did when it was looked up per row.
  std::vector<db::TField*> fields(static_cast<size_t>(FieldNames.Count()), nullptr);
  const auto field = [&](int32_t I) {
    db::TField*& f = fields[static_cast<size_t>(I)];
    if (f == nullptr) f = Writer.FieldByName(FieldNames.Strings(I));
    return f;
  };
  // One value has no other column's assignment to outlive: it goes from the
  // expression to the field without a copy.
  const bool single = !FValuesReadTable && !IsFieldValuesSubquery && FieldValues.size() == 1 &&
                      FieldNames.Count() == 1;
  // A table's bookmark is the bytes of its record id.
  db::TBookmark byId(sizeof(TVEXPageItemID));
  const auto gotoRow = [&](size_t Row) {
    if (Rows.ById) {
      std::memcpy(byId.data(), &Rows.Ids[Row], sizeof(TVEXPageItemID));
      Writer.GotoBookmark(byId);
    } else {
      Writer.GotoBookmark(Rows.Bookmarks[Row]);
    }
  };
  // The values of the row the writer is on, read before any column of it
  // changes.
  using TRowValues = std::vector<std::unique_ptr<TVEXVariant>>;
  const auto readValues = [&](TRowValues& Values) {
    // The values read the writer's current record, whose buffer the dataset
    // picks anew for every move and edit.
    const uint8_t* record = Writer.Handle()->CurrentRecordBuffer();
    for (auto& value : FieldValues) value->AssignCursorBuffer(record, false);
    if (FieldValuesSubqueryExpr != nullptr)
      FieldValuesSubqueryExpr->AssignCursorBuffer(record, false);
    if (IsFieldValuesSubquery) {
      FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
      for (int32_t i = 0; i < FieldNames.Count(); ++i)
        Values.push_back(CopyOf(FieldValuesSubqueryExpr->GetSubqueryFieldValue(i)));
    } else {
      for (auto& value : FieldValues) Values.push_back(CopyOf(value->GetValue(true)));
    }
  };
  const size_t count = Rows.ById ? Rows.Ids.size() : Rows.Bookmarks.size();
  // A value's subquery reads the table as it was before the statement
  // (design note 5 of VEXDMLCommand.h): every row's values first.
  std::vector<TRowValues> noted(FValuesReadTable ? count : 0);
  for (size_t row = 0; row < noted.size(); ++row) {
    gotoRow(row);
    readValues(noted[row]);
  }
  for (size_t row = 0; row < count; ++row) {
    gotoRow(row);
    Writer.Edit();
    // The move to the row read it afresh, and the statement holds the
    // database lock from there to the post: the edit copy is the record
    // as stored, and the post need not read it again to compare.
    Writer.Handle()->SetEditCopyIsStored(true);
    try {
      TRowValues values;
      if (FValuesReadTable) {
        values = std::move(noted[row]);
      } else if (single) {
        const uint8_t* record = Writer.Handle()->CurrentRecordBuffer();
        FieldValues.front()->AssignCursorBuffer(record, false);
        AssignVariantToField(FieldValues.front()->GetValue(true), field(0));
      } else {
        readValues(values);
      }
      for (size_t i = 0; i < values.size(); ++i)
        AssignVariantToField(values[i].get(), field(static_cast<int32_t>(i)));
      Writer.Post();
    } catch (...) {
      try {
        Writer.Cancel();
      } catch (...) {
      }
      throw;
    }
    ++RowsAffected;
  }
}

}  // namespace vex
