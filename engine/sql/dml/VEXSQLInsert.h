// INSERT: rows written into a table through a table component.
//
//   INSERT INTO [MEMORY] [database .] table [PASSWORD 'pw'] [(column, ...)]
//     { VALUES (value, ...) [, (value, ...) ...] | SELECT ... | (SELECT ...) }
//
// VALUES rows go one by one through the component's Insert and Post, each
// under the component's own record locking; a failure keeps the rows posted
// before it. The rows of a SELECT are first copied into a temporary table (so
// a table may be inserted into itself) and then written, outside a
// transaction under the table's write locks and in one batch update (see
// VEXDMLCommand.h). Values go to the listed columns in order, or to the
// table's fields by position without a list.
//
// Threads: used by the thread running its statement.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Lists.h"
#include "sql/VEXSQLProcessor.h"
#include "sql/dml/VEXDMLCommand.h"
#include "storage/VEXBaseSession.h"

namespace db {
class TField;
class TFields;
}  // namespace db

namespace vex {

class TVEXExpression;
class TVEXSQLSelect;
class TVEXTable;

// The target tables a processor's INSERT ... VALUES statements keep open
// from one execution to the next while their session is in a transaction
// (see TVEXTableKeeper): opening a disk table reads its list entry, internal
// files and metadata from the file, which costs far more than the row. A
// table is kept only after a row was posted into it in the transaction, so
// the session holds the table's transaction write lock until the end: no
// other connection can change the table meanwhile, and the session lets its
// keepers go before its own DDL and at commit or rollback. Each kept table is
// found by the query's database and session, the table name, MEMORY and the
// password.
class TVEXInsertTargets final : public TVEXTableKeeper {
 public:
  TVEXInsertTargets() = default;
  ~TVEXInsertTargets() override;
  TVEXInsertTargets(const TVEXInsertTargets&) = delete;
  TVEXInsertTargets& operator=(const TVEXInsertTargets&) = delete;

  // The open table kept under Key, or null (a kept table no longer open or
  // whose transaction ended is closed and forgotten). Serial, when given,
  // receives the number Keep gave the table: no two tables kept in the
  // process's life get the same, so an equal number is the same open table,
  // its fields the same objects as when it was kept.
  // Stamp, when not 0, names Key's content: a Find with the same stamp as
  // the last one, with no table kept or let go since, looks at the entry
  // that one found, not along the list.
  TVEXTable* Find(const std::string& Key, uint64_t* Serial = nullptr, uint64_t Stamp = 0);
  // Keeps the open Table under Key; its cursor's session lists this keeper.
  void Keep(const std::string& Key, std::unique_ptr<TVEXTable> Table);
  // Closes and forgets the table under Key.
  void Drop(const std::string& Key) noexcept;

  void ReleaseKeptTables() noexcept override;
  void ForgetSession() noexcept override;

 private:
  struct TKept {
    std::string Key;
    std::unique_ptr<TVEXTable> Table;
    uint64_t Serial = 0;
  };
  // The list changed (an entry added or removed).
  void ListChanged() { ++FGeneration; }

  TVEXBaseSession* FSession = nullptr;
  std::vector<TKept> FTables;
  uint64_t FGeneration = 0;
  // The last Find by stamp: the stamp, the list's generation then and the
  // place of the entry it found.
  uint64_t FHintStamp = 0;
  uint64_t FHintGeneration = 0;
  size_t FHintPlace = 0;
};

class TVEXSQLInsert final : public TVEXSQLCommand {
 public:
  TVEXSQLInsert(TVEXLexer& Lexer, db::TDataSet* Query);
  ~TVEXSQLInsert() override;

  // From the current token (the word INSERT). Raises EVEXException:
  //   30204 "Blank SQL command" without a token;
  //   30205 / 30209 / 30211 "Unexpected end of SQL command found at line %d,
  //     column %d" when the command ends after INSERT, the table name and the
  //     password;
  //   30206 "Token '%s' expected, but '%s' found at line %d, column %d"
  //     without INTO;
  //   30207 / 30208 / 30493 "Table name expected, but '%s' found at line %d,
  //     column %d" for the table name, after MEMORY and after the dot;
  //   30210 "Quoted password expected (for PASSWORD \"passwordData\"), but
  //     '%s' found at line %d, column %d";
  //   2156 "Field name expected, but '%s' found at line %d, column %d" and
  //     30212 "')' or ',' symbol expected, but '%s' found ..." in the column
  //     list;
  //   30213 "Unexpected end of SQL command found at line %d, column %d" when
  //     neither VALUES nor a SELECT follows (also at the end of the command);
  //   30214 "'(' symbol expected, but '%s' found at line %d, column %d" for a
  //     VALUES row that does not start with "(";
  //   30203 "Unexpected end of SQL command ..." inside a row;
  //   30357 "Error parsing parameter '%s' at line %d, column %d" for an item
  //     that is no value;
  //   30520 "')' or ',' symbol expected, but '%s' found ..." after a value;
  //   20259 "Number of field names does not equal the number of field values:
  //     %d <> %d. Found at line %d, column %d" for every row whose count
  //     differs from the column list (at the row's "(");
  //   20256 "Missing symbol ')' at line %d, column %d" for "(SELECT" not
  //     closed;
  //   30521 "End of SQL command expected, but '%s' found at line %d, column
  //     %d" for tokens left after the rows or the SELECT;
  // and the errors of the value expressions and the SELECT.
  void Parse() override;
  // Sets RowsAffected to the rows written. Raises 30356 "Parameter Value
  // undefined (FieldName='%s', Type='%s')" for a value that yields nothing,
  // 20224 "Table is locked" when INSERT ... SELECT does not get the write
  // lock, 30522 with the import's log when the SELECT's rows cannot be copied
  // into the temporary table, rtl::EListError for a SELECT with more columns
  // than the column list or the table has, and what the components raise.
  void ExecSQL(db::TDataSet* Query, bool IsRoot, bool RequestLive, bool& ReadOnly,
               TVEXAO* ParentQueryAO, TVEXCursor* ParentCursor) override;

  std::string TableName;
  std::string DatabaseFileName;
  std::string Password;
  rtl::TStringList FieldNames;
  std::vector<std::vector<std::unique_ptr<TVEXExpression>>> FieldValues;
  std::unique_ptr<TVEXSQLSelect> InternalSelecter;
  // Where the processor keeps target tables between executions; null: none.
  TVEXInsertTargets* KeptTargets = nullptr;

  // Whether the statement may run again on new parameter values without a
  // new parse: VALUES rows whose every value is one literal or parameter
  // token, and no parameter elsewhere (a table name or password).
  bool Rebindable() const { return FRebindable; }
  // Puts the values Params holds now where the parse put the old ones, for
  // the next ExecSQL. False, changing nothing, when a parameter is missing
  // or its type or nullness changed: the parser chooses the literal by them,
  // so only a new parse gives the same statement then. Params must keep its
  // values until that ExecSQL has run.
  bool RebindParameters(const TVEXSQLParams& Params);

 private:
  // A value that is one parameter token: the constant the parser made of it.
  struct TBoundParam {
    std::u16string Name;
    TVEXBaseFieldType DataType = bftUnknown;
    bool IsNull = false;
    TVEXVariant* Constant = nullptr;
    // The constant as parsed, for a null value (its type is the parser's
    // choice, and the run may change the constant in place).
    std::unique_ptr<TVEXVariant> Parsed;
    // The value's place: its row in FieldValues and its column in the row.
    size_t Row = 0;
    size_t Column = 0;
  };
  // The key of the target in KeptTargets; valid until the next call.
  const std::string& TargetKey(db::TDataSet* Query) const;
  void ParseColumnList();
  void ParseValues();
  void ParseSelect();
  // ReadFound: the run follows a RebindParameters (FReadFound). KeptSerial:
  // Table's number among the kept tables (TVEXInsertTargets::Find), 0 for a
  // table opened for this run.
  void InsertValues(TVEXTable& Table, bool ReadFound, uint64_t KeptSerial);
  void InsertSelected(db::TDataSet* Query, bool IsRoot, bool& ReadOnly, TVEXTable& Table);
  void CopyRows(TVEXTable& Source, TVEXTable& Table);
  // The field that takes value Index of a row: the listed column, or the
  // table's field Index without a list (rtl::EListError outside either).
  db::TField* TargetField(TVEXTable& Table, int32_t Index) const;
  // Notes whether the value just parsed from token FirstToken (Start) is one
  // constant token; clears FRebindable when not.
  void NoteValue(TVEXExpression& Value, const TToken& Start, int32_t FirstToken, size_t Row,
                 size_t Column);

  std::vector<TBoundParam> FBoundParams;
  bool FRebindable = false;
  // RebindParameters: the value each bound parameter found by name in the
  // list FFoundIn at its generation FFoundGeneration (null: none found).
  const TVEXSQLParams* FFoundIn = nullptr;
  uint64_t FFoundGeneration = 0;
  std::vector<const TVEXVariant*> FFound;
  // Set by RebindParameters, taken by the next ExecSQL: the bound
  // parameters that are not null are read from FFound, not their constants.
  bool FReadFound = false;
  // The listed columns' fields as last found by name, with their places in
  // the field list they were found in and their names there (TargetField).
  mutable const db::TFields* FTargetFieldsOf = nullptr;
  mutable std::vector<db::TField*> FTargetFields;
  mutable std::vector<int32_t> FTargetPlaces;
  mutable std::vector<std::string> FTargetNames;
  // The field of each value's column and the way it is stored, as found on
  // the kept table numbered FColumnsSerial (InsertValues).
  uint64_t FColumnsSerial = 0;
  std::vector<db::TField*> FColumnFields;
  std::vector<TInPlaceStore> FColumnStores;
  // Scratch room for a text stored in place (InsertValues).
  std::vector<uint8_t> FText;
  // The key TargetKey made last and the parts it made it from.
  mutable std::string FTargetKey;
  mutable std::array<std::string, 4> FTargetKeyParts;
  mutable char FTargetKeyKind = '\0';
  // The query's place serial when the key was last checked, and a number
  // given to each key made, unique in the process (Find's hint).
  mutable uint64_t FTargetKeyPlace = 0;
  mutable uint64_t FTargetKeyStamp = 0;
  // The query TargetKey was last asked for and its query component.
  mutable const db::TDataSet* FTargetKeyQueryOf = nullptr;
  mutable TVEXQuery* FTargetKeyQuery = nullptr;
};

}  // namespace vex
