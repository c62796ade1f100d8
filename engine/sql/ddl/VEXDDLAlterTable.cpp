/*
 * Parses ALTER TABLE and RENAME TABLE into an action kind (AlterType) and the names or column
 * definitions that go with it, then applies that action through a table component. For ADD, DROP
 * and MODIFY, the statement's column and index definitions are merged into the restructure
 * definitions that opening the table loads, and one restructure rebuilds the table. The two
 * renames call the table component directly and skip the restructure. ExecSQL relies on Parse
 * having filled AlterType and its lists.
 */
#include "components/VEXTable.h"
#include "sql/ddl/VEXDDLTable.h"

namespace vex {

// ---- ALTER TABLE ------------------------------------------------------------------

void TVEXDDLAlterTable::Parse() {
  // The statement's opening keyword is current. A statement with nothing after it fails as blank
  // before the table reference is read.
  ReadCurrentToken();
  if (!ReadNextToken()) throw EVEXException(30261, "Blank SQL command");
  ParseTableReference(DatabaseName, TableName, IntoMemory, Password, TableAlias);
  ParseAction();
}

// Accepts ADD ( ... ), MODIFY ( ... ), DROP [(|COLUMN] names, RENAME TO name and RENAME [COLUMN]
// old TO new. A token that is not a reserved word fails with 30253; any other reserved word fails
// with 30252.
void TVEXDDLAlterTable::ParseAction() {
  static constexpr std::string_view kActionExpected =
      "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d";
  if (!ReadCurrentToken()) RaiseUnexpectedEnd();
  if (Token.TokenType != tktReservedWord)
    throw EVEXException(30253, kActionExpected, Token.Text, Token.LineNum, Token.ColumnNum);
  switch (Token.ReservedWord) {
    case rwADD:
    case rwMODIFY:
      AlterType = Token.ReservedWord == rwADD ? atAdd : atModify;
      ReadNextRequiredToken();
      ParseColumnDefinitions();
      break;
    case rwDROP:
      AlterType = atDrop;
      ReadNextRequiredToken();
      // Only "(" or COLUMN may stand before the names; any other token is the
      // first name.
      if (Token.TokenType == tktLeftParenthesis || IsReservedWordToken(Token, rwCOLUMN))
        ReadNextRequiredToken();
      ParseFieldNameList(DropColumnNamesList);
      break;
    case rwRENAME:
      ReadNextRequiredToken();
      if (IsReservedWordToken(Token, rwTO)) {
        AlterType = atRenameTable;
        ReadNextRequiredToken();
        NewTableName = NameOfToken(Token);
        break;
      }
      AlterType = atRenameColumn;
      if (IsReservedWordToken(Token, rwCOLUMN)) ReadNextRequiredToken();
      // Only one column is renamed per statement, but AlterStructure walks the lists pairwise, so
      // both lists must stay the same length.
      RenameColumnOldNamesList.push_back(NameOfToken(Token));
      ReadNextWord(rwTO, 30352, u"TO");
      ReadNextRequiredToken();
      RenameColumnNewNamesList.push_back(NameOfToken(Token));
      break;
    default:
      throw EVEXException(30252, kActionExpected, Token.Text, Token.LineNum, Token.ColumnNum);
  }
}

void TVEXDDLAlterTable::ExecSQL(db::TDataSet*, bool, bool, bool&, TVEXAO*, TVEXCursor*) {
  TVEXDDLTarget target = PrepareTable(false);
  TVEXTable& table = *target.Table;
  try {
    // Opening loads the structure into the restructure definitions.
    table.Open();
    // Closing again before AlterStructure leaves the table closed while its definitions are
    // changed and restructured.
    table.Close();
    AlterStructure(table);
  } catch (const rtl::Exception& e) {
    throw EVEXException(30265, "Error altering table: '%s'", std::string_view(e.what()));
  }
}

// RestructureFieldDefs are the column definitions loaded by Open. Each action edits them in place,
// and only the RestructureTable call at the end writes the change to the table.
void TVEXDDLAlterTable::AlterStructure(TVEXTable& Table) {
  TVEXAdvFieldDefs& fields = Table.RestructureFieldDefs();
  switch (AlterType) {
    case atAdd:
      for (const auto& def : SQLFieldDefs.List) {
        if (fields.Find(def->FieldName) != nullptr) {
          // With IF NOT EXISTS an existing column is passed over without any change. Without it,
          // the whole statement fails before anything is restructured.
          if (def->CreateIfNotExists) continue;
          throw EVEXException(30351, "Field by name '%s' already exists", def->FieldName);
        }
        // CopyName is true because the new definition starts empty; MODIFY passes false because
        // the column keeps its name.
        AssignSQLFieldDef(*def, *fields.AddFieldDef(), true);
      }
      // The index definitions are replaced by those this statement declared (column-level PRIMARY
      // KEY or UNIQUE and table-level constraints), not merged with the table's earlier ones.
      BuildIndexDefs(Table);
      break;
    case atDrop:
      for (const std::string& name : DropColumnNamesList) fields.DeleteFieldDef(name);
      break;
    case atModify:
      for (const auto& def : SQLFieldDefs.List) {
        TVEXAdvFieldDef* field = fields.Find(def->FieldName);
        if (field == nullptr) throw EVEXException(30259, "Field '%s' not found", def->FieldName);
        // Only the attributes the MODIFY named are flagged, so everything else keeps the column's
        // current values.
        AssignSQLFieldDef(*def, *field, false);
      }
      BuildIndexDefs(Table);
      break;
    case atRenameColumn:
      for (size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
        Table.RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
      return;
    case atRenameTable:
      Table.RenameTable(NewTableName);
      return;
  }
  std::string log;
  // The log explains a failed restructure and becomes the text of error 30347.
  if (!Table.RestructureTable(log))
    throw EVEXException(30347, "Restructure table error: '%s'", log);
}

// ---- RENAME TABLE -----------------------------------------------------------------

void TVEXDDLRenameTable::Parse() {
  // RENAME TABLE old TO new. It sets the same AlterType as ALTER TABLE ... RENAME TO.
  if (!ReadCurrentToken()) throw EVEXException(30354, "Blank SQL command");
  ParseTableReference(DatabaseName, TableName, IntoMemory, Password, TableAlias);
  if (!ReadCurrentToken()) RaiseUnexpectedEnd();
  if (!IsReservedWordToken(Token, rwTO)) RaiseTokenExpected(30355, u"TO");
  ReadNextRequiredToken();
  NewTableName = NameOfToken(Token);
  AlterType = atRenameTable;
}

}  // namespace vex
