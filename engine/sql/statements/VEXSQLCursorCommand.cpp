// Cursor statements (see VEXSQLCursorCommand.h).
#include "sql/statements/VEXSQLCursorCommand.h"

#include <charconv>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "os/Clock.h"
#include "rtl/CodePage.h"
#include "sql/algebra/VEXAODataset.h"
#include "sql/algebra/VEXAOTableDataset.h"
#include "storage/VEXCursor.h"

namespace vex {

namespace {

// Shared message format for the 30186 and 30189 errors; it is filled with the token's text, line
// and column.
constexpr std::string_view kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";

// A whole number written as ORDER BY key; -1 reads as a name.
bool ReadColumnPosition(const std::string& Text, int32_t& Position) {
  // from_chars must consume the whole text. "12" gives 12, while "12a", "a" and "" give false, and
  // so does "-1". "0" and other negative numbers pass, and the caller's range checks deal with
  // them.
  const char* end = Text.data() + Text.size();
  auto [ptr, ec] = std::from_chars(Text.data(), end, Position);
  return ec == std::errc() && ptr == end && !Text.empty() && Position != -1;
}

// The link number of visible column Position (from 1) of an operator without
// a visible column order of its own (a set operation): its visible links in
// link order. -1 outside them.
int32_t VisibleLinkOfUnorderedAO(const TVEXAO& AO, int32_t Position) {
  // Only visible links take a position, so hidden links are skipped. With link 0 visible, 1 hidden
  // and 2 visible, Position 2 gives link 2. Position 0 or less, or a position above the visible
  // count, gives -1.
  int32_t seen = 0;
  for (int32_t no = 0; no < AO.FieldCount(); ++no) {
    if (AO.FieldLink(no).IsHidden) continue;
    if (++seen == Position) return no;
  }
  return -1;
}

}  // namespace

TVEXSQLCursorCommand::~TVEXSQLCursorCommand() = default;

std::unique_ptr<TVEXKeptResultTable> TVEXSQLCursorCommand::TakeKeptResult() noexcept {
  // Nothing is kept in three cases: there is no tree, the last query is not a TVEXQuery (its
  // session name is needed), or there is an INTO target. Any exception while keeping becomes
  // nullptr, as noexcept requires, and the next execution then makes a new table.
  auto* query = dynamic_cast<TVEXQuery*>(ResultDataset);
  if (FRootAO == nullptr || query == nullptr || !IntoTable.empty()) return nullptr;
  try {
    return FRootAO->KeepResultTable(query->SessionName());
  } catch (...) {
    return nullptr;
  }
}

// ---------------------------------------------------------------- ORDER BY

bool TVEXSQLCursorCommand::ParseOrderBy() {
  // Returns false before reading anything, so the caller goes on with the same token.
  if (!IsReservedWordToken(Token, rwORDER)) return false;
  ReadNextToken();
  if (!IsReservedWordToken(Token, rwBY))
    throw EVEXException(30188, "Token '%s' expected, but '%s' found at line %d, column %d", "BY",
                        Token.Text, Token.LineNum, Token.ColumnNum);
  // The first key may be a number (a position) or a parameter. A column after "." may be a
  // parameter but not a number. A key after "," may be a number but not a parameter.
  constexpr TTokenTypes kKeyStart{tktString, tktQuotedString, tktBracketedString,
                                  tktInt,    tktReservedWord, tktParameter};
  constexpr TTokenTypes kAfterDot{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                  tktParameter};
  constexpr TTokenTypes kAfterComma{tktString, tktQuotedString, tktBracketedString, tktInt,
                                    tktReservedWord};
  ReadNextSpecifiedToken(kKeyStart, 30187,
                         "Field name expected, but '%s' found at line %d, column %d");
  // Each pass reads one key and leaves the token after it current. The first token that is not a
  // comma ends the loop and stays current for the next clause.
  for (;;) {
    TVEXSortSpecification spec;
    spec.ColumnName = NameOfToken(Token);
    ReadNextToken();
    if (Token.TokenType == tktDot) {
      // A qualified key: the first name read was the table.
      spec.TableName = spec.ColumnName;
      ReadNextSpecifiedToken(kAfterDot, 30186, kUnexpectedToken);
      spec.ColumnName = NameOfToken(Token);
      ReadNextToken();
    }
    if (IsReservedWordToken(Token, rwASC)) {
      ReadNextToken();
    } else if (IsReservedWordToken(Token, rwDESC)) {
      spec.Descending = true;
      ReadNextToken();
    }
    // ASC changes nothing. Keys stay in the order written, and that order is the sort's key order.
    OrderBySpecs.push_back(std::move(spec));
    if (Token.TokenType != tktComma) return true;
    ReadNextSpecifiedToken(kAfterComma, 30189, kUnexpectedToken);
  }
}

void TVEXSQLCursorCommand::ApplyOrderBy(TVEXAO& AO) {
  if (OrderBySpecs.empty()) return;
  // Builds two ";"-separated lists for SetIndex: the names of all keys, and the names of the DESC
  // keys. For example, ORDER BY a, 2 DESC, with position 2 being b, gives "a;b" and "b".
  std::string fields, descending;
  const auto append = [](std::string& list, const std::string& name) {
    if (!list.empty()) list += ";";
    list += name;
  };
  for (const TVEXSortSpecification& spec : OrderBySpecs) {
    std::string column = spec.ColumnName;
    int32_t link = -1;
    int32_t position = 0;
    // Only an unqualified key whose whole text is a number other than -1 is read as a position.
    if (spec.TableName.empty() && ReadColumnPosition(column, position)) {
      // An operator with an empty ResultFieldsOrder counts its visible links in link order.
      if (AO.ResultFieldsOrder().empty()) {
        // A set operation shows its columns without an order of its own:
        // positions count its visible columns.
        link = VisibleLinkOfUnorderedAO(AO, position);
        if (link < 0)
          throw EVEXException(20243, "Invalid field number in ORDER BY clause: %d", position);
      } else {
        // The selected column itself: two selected columns may share a
        // display name (x.a and y.a), and the name would find the first.
        link = AO.GetFieldNoByVisibleNumber(position - 1);
      }
    }
    // A name is looked up by its text, and so is a position whose lookup gave a negative link. The
    // first match is used.
    if (link < 0) {
      std::vector<int32_t> matches;
      // A grouping shows one row per group: its input's other columns are
      // not there to order by, so they count as no match.
      const bool grouping = AO.IsAOGroupBy();
      // FieldExists returning 0 means no match; otherwise matches holds at least one link.
      if (AO.FieldExists(column, spec.TableName, !grouping, &matches, false, grouping) == 0)
        throw EVEXException(30195, "Column '%s' from ORDER BY clause not found", column);
      link = matches.front();
    }
    // The operator's own name of the column, which its result table has. (A
    // set operation's links read their input tables by visible position,
    // which the inputs' physical field names do not follow.)
    const std::string name = AO.FieldLink(link).FieldName;
    append(fields, name);
    if (spec.Descending) append(descending, name);
  }
  // A single SetIndex call carries all keys; the third argument is left empty.
  AO.SetIndex(fields, descending, "");
}

// ----------------------------------------------------------------- running

bool TVEXSQLCursorCommand::LockQueryTables() {
  // The tables must open before any lock is tried. A failed open returns false, and ExecSQL then
  // gives back what is held and raises 20225.
  if (!FRootAO->OpenTables()) return false;
  for (int32_t attempt = 1; attempt <= kLockAttempts; ++attempt) {
    // A failed attempt gives back every lock before the next one, so nothing is held between
    // attempts. At most kLockAttempts tries are made, with 899 pauses of 100 ms (89.9 s of sleep)
    // and no pause after the last try.
    if (FRootAO->LockTables()) return true;
    if (!FRootAO->UnlockTables()) throw EVEXException(20226, "Cannot unlock table");
    if (attempt < kLockAttempts) os::CurrentClock().Sleep(kLockPauseMs);
  }
  return false;
}

bool TVEXSQLCursorCommand::UnlockQueryTables() noexcept {
  try {
    // Swallows exceptions, so it can run on the error paths of ExecSQL and RunTreeAgain before
    // their rethrow without replacing the first exception.
    return FRootAO->UnlockTables();
  } catch (...) {
    return false;
  }
}

bool TVEXSQLCursorCommand::TryKeptShortcut(db::TDataSet* Query, bool IsRoot, bool RequestLive,
                                           TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) {
  // Both marks are cleared before any test, whatever the outcome, even if ReadyKeptTree raises.
  // The next call sees them only if this execution ends whole and sets them again.
  const bool restored = std::exchange(FParseRestored, false);
  const bool ranWhole = std::exchange(FTreeRanWhole, false);
  // The cheap checks come first. ReadyKeptTree, which may raise and changes the tree, runs only
  // when every one of them holds.
  return restored && ranWhole && FRootAO != nullptr && IsRoot && ParentQueryAO == nullptr &&
         ParentCursor == nullptr && IntoTable.empty() && Query == ResultDataset &&
         RequestLive == FTreeRequestLive && ReadyKeptTree(*FRootAO, Query, RequestLive);
}

void TVEXSQLCursorCommand::ExecSQL(db::TDataSet* Query, bool IsRoot, bool RequestLive,
                                   bool& ReadOnly, TVEXAO* ParentQueryAO,
                                   TVEXCursor* ParentCursor) {
  RowsAffected = 0;
  if (!TryKeptShortcut(Query, IsRoot, RequestLive, ParentQueryAO, ParentCursor)) {
    // The old tree is freed before the new one is built, so two trees never exist at once.
    FRootAO.reset();
    FRootAO = BuildAOTree(Query, RequestLive, ParentQueryAO, ParentCursor, false);
  }

  const bool hasInto = !IntoTable.empty();
  // Design note 4 (design note 2 of VEXSQLProcessor.h).
  if (std::unique_ptr<TVEXKeptResultTable> kept = std::move(KeptResult))
    if (IsRoot && !hasInto && !FRootAO->IsAOTable()) FRootAO->OfferKeptResult(std::move(kept));
  // A root that is not a table operator writes its result straight into the INTO target. Without a
  // named database, and without MEMORY, the query's database is filled in; CopyResultInto reads
  // the same field.
  if (hasInto && !FRootAO->IsAOTable()) {
    TVEXQuery& query = QueryComponent(Query);
    if (IntoDatabase.empty() && !IntoMemory) IntoDatabase = query.DatabaseName();
    FRootAO->SetResultTable(IntoMemory || query.InMemory(), IntoImmediate, IntoTable, IntoDatabase);
  }

  // A failed lock still calls UnlockQueryTables, which gives back any lock the attempts left held.
  if (!LockQueryTables()) {
    UnlockQueryTables();
    throw EVEXException(20225, "Table is locked");
  }
  // Design note 6: the query reads the kept result from its first record.
  try {
    FRootAO->Execute(IsRoot, ParentQueryAO, ParentCursor);
  } catch (...) {
    UnlockQueryTables();
    throw;
  }
  if (!UnlockQueryTables()) throw EVEXException(20227, "Cannot unlock table");

  if (IsRoot) {
    // With RequestLive true, a table operator root gives false (writable) and a join without INTO
    // gives true. With RequestLive false the result is always true.
    ReadOnly = !RequestLive || (!FRootAO->IsAOTable() && !hasInto);
    if (TVEXCursor* cursor = GetResultCursor()) cursor->SetReadOnly(ReadOnly);
  }
  // A root that wrote into the target has it as its (lasting) result table.
  if (hasInto && (FRootAO->IsAOTable() || FRootAO->ResultDataset() == nullptr ||
                  FRootAO->ResultDataset()->Temporary()))
    CopyResultInto(Query);
  // Set only after a whole run, so any exception above leaves FTreeRanWhole false and neither
  // shortcut reuses a half-run tree.
  FTreeRanWhole = true;
  FTreeRequestLive = RequestLive;
}

bool TVEXSQLCursorCommand::CanRunTreeAgain() const {
  const TVEXAO* root = FRootAO.get();
  // True only for a live run whose root is a table operator, with no INTO, ORDER BY or DISTINCT, a
  // negative TopRowCount, and a result dataset with no index name.
  return FTreeRanWhole && FTreeRequestLive && root != nullptr && root->IsAOTable() &&
         IntoTable.empty() && OrderBySpecs.empty() && !root->DistinctApplied() &&
         root->TopRowCount() < 0 && root->ResultDataset() != nullptr &&
         root->ResultDataset()->IndexName().empty();
}

void TVEXSQLCursorCommand::RunTreeAgain(TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor,
                                        const std::function<void()>& Read) {
  if (FRootAO == nullptr || FRootAO->ResultDataset() == nullptr) RaiseNilPointer(30517);
  // Cleared first, so an exception leaves the tree marked as not run whole. FTreeRequestLive keeps
  // the value of the run that built the tree.
  FTreeRanWhole = false;
  RowsAffected = 0;
  if (!LockQueryTables()) {
    UnlockQueryTables();
    throw EVEXException(20225, "Table is locked");
  }
  try {
    // With Read, only the filter is set for the current outer row, and Read does the reading under
    // the locks. Without Read, the root executes again as a root.
    if (Read) {
      FRootAO->ResultDataset()->SetSQLFilter(FRootAO->FilterExpr(), ParentQueryAO, ParentCursor,
                                             false);
      Read();
    } else {
      FRootAO->Execute(true, ParentQueryAO, ParentCursor);
    }
  } catch (...) {
    UnlockQueryTables();
    throw;
  }
  if (!UnlockQueryTables()) throw EVEXException(20227, "Cannot unlock table");
  FTreeRanWhole = true;
}

void TVEXSQLCursorCommand::CopyResultInto(db::TDataSet* Query) {
  TVEXQuery& query = QueryComponent(Query);
  // The result must be a TVEXDataSet to import from; otherwise RaiseNilPointer is called with
  // 10513.
  auto* result = dynamic_cast<TVEXDataSet*>(GetResultDataset());
  if (result == nullptr) RaiseNilPointer(10513);
  const bool inMemory = IntoMemory || query.InMemory();
  // A table component with no owner, made only for this import; it lives as long as this call.
  TVEXTable target(nullptr);
  target.SetSessionName(query.SessionName());
  // A database named with INTO is kept, as the root's own write keeps it.
  target.SetDatabaseName(inMemory               ? "MEMORY"
                         : IntoDatabase.empty() ? query.DatabaseName()
                                                : IntoDatabase);
  target.SetInMemory(inMemory);
  target.SetTableName(IntoTable);

  TVEXDatabase* database = query.Database();
  // Silent mode is switched on for the import. ScopeExit puts the old value back on every way out,
  // exceptions included.
  const bool wasSilent = database != nullptr && database->SilentMode();
  if (database != nullptr) database->SetSilentMode(true);
  ScopeExit restore([&] {
    if (database != nullptr) database->SetSilentMode(wasSilent);
  });
  // Both index definition lists of the result are cleared before ImportTable reads it.
  result->AdvIndexDefs().Clear();
  result->IndexDefs().Clear();
  std::string log;
  // On failure, the log ImportTable filled in is placed in the 10403 message.
  if (!target.ImportTable(*result, log, nullptr))
    throw EVEXException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", log);
}

TVEXCursor* TVEXSQLCursorCommand::GetResultCursor() {
  // Null until a tree exists whose root has a result dataset.
  if (FRootAO == nullptr || FRootAO->ResultDataset() == nullptr) return nullptr;
  return FRootAO->ResultDataset()->Handle();
}

db::TDataSet* TVEXSQLCursorCommand::GetResultDataset() {
  if (FRootAO == nullptr) return nullptr;
  // Only a TVEXAOTableDataset result gives its table component; any other kind of result gives
  // null.
  auto* dataset = dynamic_cast<TVEXAOTableDataset*>(FRootAO->ResultDataset());
  return dataset == nullptr ? nullptr : &dataset->Table();
}

}  // namespace vex
