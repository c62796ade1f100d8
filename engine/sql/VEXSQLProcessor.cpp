#include "sql/VEXSQLProcessor.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "components/VEXTable.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "rtl/Exception.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/ddl/VEXDDLIndex.h"
#include "sql/ddl/VEXDDLTable.h"
#include "sql/dml/VEXSQLDelete.h"
#include "sql/dml/VEXSQLInsert.h"
#include "sql/dml/VEXSQLTransaction.h"
#include "sql/dml/VEXSQLUpdate.h"
#include "sql/nodes/VEXExprSubquery.h"
#include "sql/statements/VEXSQLUnion.h"
#include "storage/VEXCursor.h"

namespace vex {

namespace {

// The first words that name an object type in the token after them, with the
// codes for a missing and for a wrong object word. RENAME takes any token
// (and one more when that is TABLE), so it has no code for a wrong one.
struct TObjectWord {
  TReservedWord Word;
  int32_t EndCode;
  int32_t WrongCode;
};
constexpr TObjectWord kObjectWords[] = {
    {rwCREATE, 30148, 30147},
    {rwDROP, 30150, 30149},
    {rwALTER, 30152, 30151},
    {rwRENAME, 30353, 0},
};

const TObjectWord* FindObjectWord(TReservedWord Word) {
  for (const TObjectWord& o : kObjectWords)
    if (o.Word == Word) return &o;
  return nullptr;
}

[[noreturn]] void RaiseSQLTokenExpected(int32_t Code, const TToken& Token) {
  throw EVEXException(Code, "SQL token expected, but '%s' found at line %d, column %d", Token.Text,
                      Token.LineNum, Token.ColumnNum);
}

}  // namespace

std::span<const TVEXStatementRow> StatementRows() {
  // One row per statement class the engine has; a new class adds its row.
  static const std::vector<TVEXStatementRow> rows = {
      {rwSELECT, rwNone, NewSQLStatement<TVEXSQLUnion>},
      {rwCREATE, rwTABLE, &NewSQLStatement<TVEXDDLCreateTable>},
      {rwCREATE, rwUNIQUE, &NewSQLStatement<TVEXDDLCreateIndex>},
      {rwCREATE, rwINDEX, &NewSQLStatement<TVEXDDLCreateIndex>},
      {rwDROP, rwTABLE, &NewSQLStatement<TVEXDDLDropTable>},
      {rwDROP, rwINDEX, &NewSQLStatement<TVEXDDLDropIndex>},
      {rwALTER, rwTABLE, &NewSQLStatement<TVEXDDLAlterTable>},
      {rwRENAME, rwNone, &NewSQLStatement<TVEXDDLRenameTable>},
      {rwTRUNCATE, rwNone, &NewSQLStatement<TVEXDDLTruncateTable>},
      {rwINSERT, rwNone, &NewSQLStatement<TVEXSQLInsert>},
      {rwUPDATE, rwNone, &NewSQLStatement<TVEXSQLUpdate>},
      {rwDELETE, rwNone, &NewSQLStatement<TVEXSQLDelete>},
      {rwSTART, rwNone, &NewSQLStatement<TVEXSQLStartTransaction>},
      {rwCOMMIT, rwNone, &NewSQLStatement<TVEXSQLCommit>},
      {rwROLLBACK, rwNone, &NewSQLStatement<TVEXSQLRollback>},
  };
  return rows;
}

TVEXSQLProcessor::TVEXSQLProcessor(db::TDataSet* Query, std::span<const TVEXStatementRow> Rows)
    : VEXQuery(Query), FRows(Rows) {}

TVEXSQLProcessor::~TVEXSQLProcessor() {
  // Statements point into the lexer; they go first.
  Queries.clear();
  FLex.reset();
  FInsertTargets.reset();
}

const TVEXStatementRow* TVEXSQLProcessor::FindRow(TReservedWord FirstWord,
                                                  TReservedWord NextWord) const {
  auto it = std::find_if(FRows.begin(), FRows.end(), [&](const TVEXStatementRow& r) {
    return r.FirstWord == FirstWord && r.NextWord == NextWord;
  });
  return it == FRows.end() ? nullptr : &*it;
}

TVEXCursor* TVEXSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  TVEXExprNodeSubquery::StartPlanBudget();
  // Design note: a text that is one INSERT of literal and parameter values
  // runs again from its parsed statement, the new parameter values put where
  // the parse put the old ones (a third of such an INSERT's time was the lex
  // and parse). The results are those of a fresh parse: the text has not
  // changed (a new text comes through PrepareStatement), so it lexes without
  // error again; the statement reads no table while it parses, so nothing
  // another connection or DDL did in between changes it; and each parameter
  // still has a value of the type and nullness it was parsed with, which is
  // all the parser chooses by (RebindParameters refuses otherwise and the
  // text is parsed afresh, raising what a fresh parse raises).
  if (FRebindable != nullptr) {
    TVEXSQLInsert* statement = std::exchange(FRebindable, nullptr);
    if (statement->RebindParameters(FSQLParams)) {
      statement->ExecSQL(VEXQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
      FRowsAffected = statement->RowsAffected;
      FRebindable = statement;
      return nullptr;
    }
  }
  // The last statement's result table may serve the same text again
  // (design note 8 of VEXRelationalAlgebra.h); one no statement takes is
  // deleted when this run ends, however it ends.
  std::unique_ptr<TVEXKeptResultTable> kept;
  if (auto* last = dynamic_cast<TVEXSQLCursorCommand*>(CurrentStatement()))
    kept = last->TakeKeptResult();
  // Its base table likewise, until the first operator of that table takes
  // it; a table no operator took is closed when the run ends.
  ScopeExit closeInput([this]() noexcept { FKeptInput.reset(); });
  if (kept != nullptr) FKeptInput = std::move(kept->Input);
  // A text that is one SELECT runs again from its parse where the statement
  // kept it (design note 5 of VEXSQLSelect.h): the same text lexes and
  // parses to the same tree, which the plan of each execution gets a copy
  // of, the parameters' new values in the constants the parse made of the
  // old ones. Where it cannot (a parameter missing or of another type or
  // nullness), the text is lexed and parsed afresh below, raising what a
  // fresh parse raises.
  if (FKeptSelect != nullptr) {
    TVEXSQLUnion* statement = std::exchange(FKeptSelect, nullptr);
    if (statement->RestoreParse(FSQLParams)) {
      statement->KeptResult = std::move(kept);
      statement->ExecSQL(VEXQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
      FRowsAffected = statement->RowsAffected;
      FKeptSelect = statement;
      TVEXCursor* cursor = statement->GetResultCursor();
      if (cursor != nullptr) cursor->InternalFirst();
      return cursor;
    }
  }
  Queries.clear();
  // A text of SELECTs alone that ran whole last time takes its lexer again
  // with the new parameter values (the design note of TVEXLexer::Rescan):
  // a SELECT changes none of the text's tokens, and the statements that
  // pointed at them went just above.
  const bool rescan = std::exchange(FLexRescannable, false) && FLex != nullptr && FLex->Rescan();
  if (!rescan) {
    FLex.reset();
    FLex = std::make_unique<TVEXLexer>(FSqlText, &FSQLParams, false);
  }
  bool selectsOnly = true;
  TVEXSQLUnion* keepsParse = nullptr;
  while (ParseNextCommand(*FLex)) {
    TVEXSQLCommand& statement = *Queries.back();
    auto* select = dynamic_cast<TVEXSQLUnion*>(&statement);
    if (select == nullptr) selectsOnly = false;
    keepsParse = nullptr;
    if (select != nullptr && FLex->NumCommands() == 1 && select->KeepParse()) keepsParse = select;
    if (kept != nullptr)
      if (auto* cursorStatement = dynamic_cast<TVEXSQLCursorCommand*>(&statement))
        cursorStatement->KeptResult = std::move(kept);
    if (auto* insert = dynamic_cast<TVEXSQLInsert*>(&statement)) {
      if (!FInsertTargets) FInsertTargets = std::make_unique<TVEXInsertTargets>();
      insert->KeptTargets = FInsertTargets.get();
    }
    statement.ExecSQL(VEXQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
    int64_t sum;
    if (__builtin_add_overflow(FRowsAffected, static_cast<int64_t>(statement.RowsAffected), &sum))
      throw rtl::EIntOverflow("Integer overflow");
    FRowsAffected = sum;
  }
  FLexRescannable = selectsOnly;
  if (Queries.empty()) return nullptr;
  if (keepsParse != nullptr && Queries.back().get() == keepsParse) FKeptSelect = keepsParse;
  if (FLex->NumCommands() == 1) {
    auto* insert = dynamic_cast<TVEXSQLInsert*>(Queries.back().get());
    if (insert != nullptr && insert->Rebindable()) FRebindable = insert;
  }
  TVEXCursor* cursor = Queries.back()->GetResultCursor();
  // The executions leave the cursor wherever their fill ended; the query
  // shows it from its first record.
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

bool TVEXSQLProcessor::ParseNextCommand(TVEXLexer& Lex) {
  if (Lex.NumCommands() == 0) throw EVEXException(30145, "Blank SQL command");
  if (!Lex.GetNextCommand()) return false;
  TVEXExprNodeSubquery::StartPlanBudget();
  FRebindable = nullptr;
  FKeptSelect = nullptr;
  Queries.clear();

  TToken first;
  if (!Lex.GetCurrentToken(first)) throw EVEXException(30146, "Blank SQL command");

  const TVEXStatementRow* row = nullptr;
  if (first.TokenType == tktLeftParenthesis) {
    row = FindRow(rwSELECT, rwNone);
    if (!row) RaiseSQLTokenExpected(30154, first);
  } else if (first.TokenType != tktReservedWord) {
    RaiseSQLTokenExpected(30154, first);
  } else {
    const TReservedWord word = first.ReservedWord;
    const bool known = std::any_of(FRows.begin(), FRows.end(),
                                   [&](const TVEXStatementRow& r) { return r.FirstWord == word; });
    if (!known) RaiseSQLTokenExpected(30153, first);
    if (const TObjectWord* object = FindObjectWord(word)) {
      TToken next = first;
      if (!Lex.GetNextToken(next))
        throw EVEXException(object->EndCode,
                            "Unexpected end of SQL command found at line %d, column %d",
                            first.LineNum, first.ColumnNum);
      if (object->WrongCode == 0) {
        if (IsReservedWordToken(next, rwTABLE)) Lex.GetNextToken(next);
        row = FindRow(word, rwNone);
      } else {
        if (next.ReservedWord != rwNone) row = FindRow(word, next.ReservedWord);
        if (!row)
          throw EVEXException(object->WrongCode,
                              "Object type keyword expected, but '%s' found at line %d, column %d",
                              next.Text, next.LineNum, next.ColumnNum);
      }
    } else {
      row = FindRow(word, rwNone);
    }
    if (!row) RaiseSQLTokenExpected(30153, first);
  }

  Queries.push_back(row->Create(Lex, VEXQuery));

  if (row->FirstWord == rwSELECT) {
    TToken left;
    if (Lex.GetCurrentToken(left))
      throw EVEXException(20260,
                          "End of SQL command expected, but '%s' found at line %d, column %d",
                          left.Text, left.LineNum, left.ColumnNum);
  }
  return true;
}

}  // namespace vex
