// The table component's long operations on database files made by the engine:
// restructure, copy, import, export, batch move and the SQL script.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "db/FieldDefs.h"
#include "db/Fields.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "platform/db/VectorDataSet.h"
#include "rtl/DateTime.h"
#include "rtl/FormatSettings.h"
#include "rtl/Lists.h"
#include "rtl/Variant.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::RaisesNativeError;
using namespace vex;

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vex";
    Database = NewDatabase("Hotel", File);
    Database->Open();
  }
  // Tables go first, then the extra databases, then the main one, so that no table component
  // outlives the database it was opened through. The members declared before these are destroyed
  // afterwards in reverse order, leaving the scratch directory until last.
  void TearDown() override {
    Tables.clear();
    Databases.clear();
    Database.reset();
  }
  // Creates the file on disk with 4096-byte pages, 8 pages per extent and up to 50 sessions, and
  // gives it an internal name "New" + Name that differs from the component's name. It returns an
  // unopened component, so callers must call Open. Silent mode is on; the restructure test
  // switches it off to get a wait view.
  std::unique_ptr<TVEXDatabase> NewDatabase(const std::string& Name, const std::string& Path) {
    testsupport::CreateDatabaseFile(Path, {.PageSize = 4096,
                                           .PageCountInExtent = 8,
                                           .MaxSessionCount = 50,
                                           .DatabaseName = "New" + Name});
    auto database = std::make_unique<TVEXDatabase>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileName(Path);
    database->SetSilentMode(true);
    return database;
  }
  // Only the names are set; the table is neither created nor opened. The returned reference stays
  // valid after later push_backs because each component lives on the heap, owned by Tables until
  // TearDown.
  TVEXTable& NewTable(const std::string& Name, const std::string& DatabaseName = "Hotel") {
    Tables.push_back(std::make_unique<TVEXTable>(nullptr));
    TVEXTable& t = *Tables.back();
    t.SetDatabaseName(DatabaseName);
    t.SetTableName(Name);
    return t;
  }
  // The table must be open. Append enters insert state and Post writes the row, so a key or bound
  // violation would surface from Post.
  static void AddRow(TVEXTable& t, int32_t Id, const std::string& Name) {
    t.Append();
    t.FieldByName("ID")->SetAsVariant(rtl::Variant(Id));
    t.FieldByName("NAME")->SetAsVariant(rtl::Variant(Name));
    t.Post();
  }
  // Guest (ID Integer primary key "PK", NAME String(20)) with the rows
  // given, closed.
  TVEXTable& GuestTable(const std::vector<std::pair<int32_t, std::string>>& Rows,
                        const std::string& Name = "Guest",
                        const std::string& DatabaseName = "Hotel") {
    TVEXTable& t = NewTable(Name, DatabaseName);
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("NAME", aftString, 20, false);
    // The primary index is named "PK" so that the batch-move tests can select it by name.
    t.AdvIndexDefs().Add("PK", "ID", db::TIndexOptions{db::ixPrimary});
    t.CreateTable();
    t.Open();
    for (const auto& [id, name] : Rows) AddRow(t, id, name);
    t.Close();
    return t;
  }
  // "id:name" per row in the table's order (null: "-").
  static std::vector<std::string> Rows(TVEXTable& t, const std::string& NameField = "NAME") {
    // An already open table is left open but with its cursor past the last row, because the loop
    // walks it from First.
    const bool wasActive = t.Active();
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      db::TField* name = t.FieldByName(NameField);
      rows.push_back(t.FieldByName("ID")->AsString() + ":" +
                     (name->IsNull() ? std::string("-") : name->AsString()));
    }
    if (!wasActive) t.Close();
    return rows;
  }
  // Only the fixture's "Hotel" database is asked, so tables in "MEMORY" or other files are not
  // seen here.
  bool TableExists(const std::string& Name) { return Database->TableExists(Name); }

  testsupport::ScratchDir Dir;
  // Tests script the UI through this object: OnPump runs while a long operation pumps, and
  // WaitViews collects every wait form shown. UiScope installs it and, being declared after it, is
  // destroyed before it.
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  std::unique_ptr<TVEXDatabase> Database;
  std::vector<std::unique_ptr<TVEXDatabase>> Databases;
  std::vector<std::unique_ptr<TVEXTable>> Tables;
};

// ---- restructure ------------------------------------------------------------

TEST_F(Transfer, RestructureKeepsARenamedFieldsDataAndAddsTheNewField) {
  TVEXTable& t = GuestTable({{1, "Ann"}, {2, "Bob"}});
  // Loads the stored structure of the closed table before the restructure definitions are edited.
  t.FieldDefs().Update();
  t.IndexDefs().Update();
  // Definition 1 is NAME, the second one GuestTable added. Renaming it must carry its data across,
  // as the Rows call with "FULLNAME" checks.
  t.RestructureFieldDefs().GetDef(1)->Name = "FULLNAME";
  t.RestructureFieldDefs().Add("ROOM", aftInteger, 0, false);
  std::vector<int32_t> progress;
  t.OnRestructureProgress = [&](rtl::TComponent&, int32_t Percent, bool&) {
    progress.push_back(Percent);
  };
  std::string log;
  EXPECT_TRUE(t.RestructureTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(t.TableName(), "Guest");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(Rows(t, "FULLNAME"), (std::vector<std::string>{"1:Ann", "2:Bob"}));
  t.Open();
  EXPECT_TRUE(t.FieldByName("ROOM")->IsNull());
  t.Close();
  ASSERT_FALSE(progress.empty());
  // The last progress value reported is 99, not 100.
  EXPECT_EQ(progress.back(), 99);
  rtl::TStringList names;
  Database->GetTablesList(names);
  EXPECT_EQ(names.Count(), 1);  // the old table is gone
}

TEST_F(Transfer, AStoppedRestructureRollsBackToTheOldTableUnderItsName) {
  // Stopped by the progress event, or by Abort on the wait form shown
  // without events.
  for (const bool byWaitForm : {false, true}) {
    TVEXTable& t = GuestTable({{1, "Ann"}, {2, "Bob"}});
    t.FieldDefs().Update();
    t.IndexDefs().Update();
    t.RestructureFieldDefs().Add("ROOM", aftInteger, 0, false);
    // The wait-form pass sets no AfterRestructure handler, so `after` starts true there. Only the
    // event pass proves the handler ran on a stopped restructure.
    bool after = byWaitForm;
    if (byWaitForm) {
      // With silent mode off the restructure shows a wait view. Each pump then clicks Abort on the
      // newest one.
      Database->SetSilentMode(false);
      Ui.OnPump = [&] { Ui.WaitViews.back()->Abort->Click(); };
    } else {
      t.OnRestructureProgress = [&](rtl::TComponent&, int32_t, bool& Continue) {
        Continue = false;
      };
      t.AfterRestructure = [&](db::TDataSet&) { after = true; };
    }
    std::string log;
    EXPECT_FALSE(t.RestructureTable(log));
    // Both are restored before any expectation, so the next pass and the rest of the test run
    // silently and no pump handler is left pointing at this pass.
    Ui.OnPump = nullptr;
    Database->SetSilentMode(true);
    EXPECT_EQ(log, "Terminated by User.\r\n");
    EXPECT_TRUE(after);
    EXPECT_EQ(Ui.WaitViews.size(), byWaitForm ? 1u : 0u);
    if (byWaitForm) {
      EXPECT_FALSE(Ui.WaitViews.back()->Visible);
    }
    EXPECT_EQ(t.TableName(), "Guest");
    rtl::TStringList names;
    Database->GetTablesList(names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(names[0], "Guest");
    // Marking the definitions not updated makes Update read them from the file again instead of
    // keeping the list loaded before the restructure.
    t.FieldDefs().SetUpdated(false);
    t.FieldDefs().Update();
    EXPECT_EQ(t.FieldDefs().Count(), 2);  // the old structure
    EXPECT_EQ(Rows(t), (std::vector<std::string>{"1:Ann", "2:Bob"}));
    // The table is dropped so that the next pass's GuestTable can create "Guest" again.
    t.DeleteTable();
  }
}

TEST_F(Transfer, RestructureInATransactionIsRefusedBeforeAnyRename) {
  TVEXTable& t = GuestTable({{1, "Ann"}});
  t.FieldDefs().Update();
  t.IndexDefs().Update();
  Database->StartTransaction();
  // Error code 20180 is raised while the transaction is open. The checks after the rollback
  // confirm the table was neither renamed nor emptied.
  EXPECT_THAT([&] { t.RestructureTable(); }, RaisesNativeError(20180));
  // Ending the transaction lets the reads below run normally.
  Database->Rollback();
  EXPECT_EQ(t.TableName(), "Guest");
  EXPECT_TRUE(TableExists("Guest"));
  EXPECT_EQ(Rows(t), std::vector<std::string>{"1:Ann"});
}

// ---- SQL export --------------------------------------------------------------

// "Guest List": a blank in its name, a primary index "PK", a default with a
// quote, a column named like a reserved word, and one row with a quote and
// a null; closed, its script to hold the data.
TVEXTable& GuestListTable(TVEXTable& t) {
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  // The quote in the default has to be doubled in the script, as 'It''s'.
  t.AdvFieldDefs().Add("NAME", aftString, 20, false)->DefaultValue.SetAsAnsiString("It's");
  t.AdvFieldDefs().Add("ARRIVAL", aftDate, 0, false);
  t.AdvFieldDefs().Add("PAID", aftBoolean, 0, false);
  // "Order" appears quoted as 'Order' in the script.
  t.AdvFieldDefs().Add("Order", aftInteger, 0, false);
  t.AdvIndexDefs().Add("PK", "ID", db::TIndexOptions{db::ixPrimary});
  // The expected script renders this index as NAME NOCASE, ID DESC, so the fifth argument names
  // the descending field and the sixth the case-insensitive one.
  t.AdvIndexDefs().Add("By Name", "NAME;ID", {}, false, "ID", "NAME");
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsVariant(rtl::Variant(1));
  t.FieldByName("NAME")->SetAsVariant(rtl::Variant("O'Hara"));
  t.FieldByName("ARRIVAL")->SetAsDateTime(rtl::EncodeDate(2016, 9, 6));
  t.FieldByName("PAID")->SetAsBoolean(true);
  t.Post();
  t.Close();
  // The options live on the component, so Data stays on for later exports of this table.
  t.ExportToSqlOptions().Data = true;
  return t;
}

TEST_F(Transfer, ExportToSQLWritesTheTableAsAScriptByteForByte) {
  TVEXTable& t = GuestListTable(NewTable("Guest List"));

  const std::string script = t.ExportToSQL();
  // Lines end in CRLF. The 'Order' line and the PRIMARY KEY line end in ", " with a trailing
  // space, while the earlier columns do not; because the comparison is exact, those spaces matter.
  // The null column is written NULL, the date quoted, the boolean as True.
  EXPECT_EQ(script,
            "DROP TABLE 'Guest List';\r\n"
            "CREATE TABLE 'Guest List' (\r\n"
            "  ID INTEGER NOT NULL,\r\n"
            "  NAME VARCHAR(20) DEFAULT 'It''s',\r\n"
            "  ARRIVAL DATE,\r\n"
            "  PAID LOGICAL,\r\n"
            "  'Order' INTEGER, \r\n"
            "  PRIMARY KEY PK (ID), \r\n"
            "  INDEX 'By Name' (NAME NOCASE, ID DESC)\r\n"
            ");\r\n"
            "INSERT INTO 'Guest List' values (1, 'O''Hara', '2016-09-06', True, NULL);\r\n"
            "\r\n");
  // Exporting a closed table leaves it closed.
  EXPECT_FALSE(t.Active());

  // The file and stream forms carry the same bytes; an open table is refused.
  const std::string path = Dir / "guest.sql";
  t.ExportToSQL(path);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), script);
  t.Open();
  // The export is refused once the table is open, with EDatabaseError.
  EXPECT_THROW(t.ExportToSQL(), db::EDatabaseError);
}

// The script run as SQL drops the table and makes it again: the same
// columns, indexes and row, so that exporting it again gives the same bytes.
TEST_F(Transfer, ExportToSQLsScriptRunAsSQLRecreatesTableIndexesAndRows) {
  TVEXTable& t = GuestListTable(NewTable("Guest List"));
  const std::string script = t.ExportToSQL();
  // After the script is taken, one row is changed and a second row with ID 2 is added. Running the
  // script must therefore bring the earlier state back, not keep these edits.
  t.Open();
  t.Edit();
  t.FieldByName("NAME")->SetAsVariant(rtl::Variant("changed"));
  t.Post();
  t.Append();
  t.FieldByName("ID")->SetAsVariant(rtl::Variant(2));
  t.Post();
  t.Close();

  TVEXQuery run(nullptr);
  run.SetDatabaseName("Hotel");
  run.SQL().SetText(script);
  run.ExecSQL();
  // The count is 1, matching the single INSERT in the script.
  EXPECT_EQ(run.RowsAffected(), 1);

  // A fresh component reads the recreated table from the file.
  TVEXTable& again = NewTable("Guest List");
  again.ExportToSqlOptions().Data = true;
  EXPECT_EQ(again.ExportToSQL(), script);
  again.Open();
  EXPECT_EQ(Rows(again), std::vector<std::string>{"1:O'Hara"});
  EXPECT_EQ(again.FieldByName("ARRIVAL")->AsDateTime(), rtl::EncodeDate(2016, 9, 6));
  EXPECT_TRUE(again.FieldByName("PAID")->AsBoolean());
  EXPECT_TRUE(again.FieldByName("Order")->IsNull());
  again.IndexDefs().Update();
  ASSERT_EQ(again.IndexDefs().Count(), 2);
  EXPECT_TRUE(again.IndexDefs().Find("PK")->Options().Contains(db::ixPrimary));
  EXPECT_EQ(again.IndexDefs().Find("By Name")->Fields(), "NAME;ID");
  // The default came back as the text it was.
  again.Append();
  // Only ID is set, so Post fills NAME from the recreated default.
  again.FieldByName("ID")->SetAsVariant(rtl::Variant(3));
  again.Post();
  EXPECT_EQ(again.FieldByName("NAME")->AsString(), "It's");
}

// Bounds with a sign, decimals or text, and reals that fifteen digits would
// change, run back as they were: the table is made again with its bounds and
// every row comes back with the same value.
TEST_F(Transfer, ExportToSQLsBoundsAndRealsRunBackAsTheyWere) {
  rtl::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // The comma decimal separator holds for the test's scope. The expected strings show the script
  // still uses a dot.
  rtl::ScopedFormatSettings locale(comma);
  TVEXTable& t = NewTable("Rate");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true)->MinValue.SetAsAnsiString("-5");
  t.AdvFieldDefs().Add("AMOUNT", aftDouble, 0, false)->MaxValue.SetAsAnsiString("999.5");
  t.AdvFieldDefs().Add("CODE", aftString, 4, false)->MaxValue.SetAsAnsiString("m");
  // The bound is given in the local comma form, "-2,5".
  t.AdvFieldDefs().Add("FEE", aftCurrency, 0, false)->MinValue.SetAsAnsiString("-2,5");
  t.AdvFieldDefs().Add("SINCE", aftDate, 0, false)->MinValue.SetAsAnsiString("2016-09-06");
  t.AdvFieldDefs().Add("SHARE", aftSingle, 0, false);
  // In doubles 0.1 + 0.2 is 0.30000000000000004, which fifteen significant digits would print as
  // 0.3. The check at the TIP line expects all seventeen digits.
  t.AdvFieldDefs().Add("TIP", aftDouble, 0, false)->DefaultValue.SetAsDouble(0.1 + 0.2);
  t.CreateTable();
  // The first two values differ only in the last bit. The values -1/3, 1e-7 and 987.6543210987654
  // need sixteen or seventeen digits. The value 999.5 sits exactly on AMOUNT's maximum, which is
  // allowed.
  const std::vector<double> amounts = {0.1 + 0.2, 0.3, -1.0 / 3, 1e-7, 987.6543210987654, 999.5};
  t.Open();
  for (size_t i = 0; i < amounts.size(); ++i) {
    t.Append();
    // IDs run from -5 to 0, so row 0 sits exactly on the -5 minimum.
    t.FieldByName("ID")->SetAsInteger(static_cast<int32_t>(i) - 5);
    t.FieldByName("AMOUNT")->SetAsFloat(amounts[i]);
    // Even rows carry a quote to escape; odd rows hit the 'm' maximum exactly.
    t.FieldByName("CODE")->SetAsString(i % 2 == 0 ? "a'b" : "m");
    // FEE runs from -2.5, equal to its minimum, up to 2.5.
    t.FieldByName("FEE")->SetAsFloat(-2.5 + static_cast<double>(i));
    t.FieldByName("SHARE")->SetAsFloat(static_cast<double>(static_cast<float>(amounts[i])));
    t.Post();
  }
  t.Close();
  t.ExportToSqlOptions().Data = true;
  const std::string script = t.ExportToSQL();
  EXPECT_NE(script.find("ID INTEGER NOT NULL MINVALUE -5"), std::string::npos) << script;
  EXPECT_NE(script.find("AMOUNT FLOAT MAXVALUE 999.5"), std::string::npos) << script;
  EXPECT_NE(script.find("CODE VARCHAR(4) MAXVALUE 'm'"), std::string::npos) << script;
  EXPECT_NE(script.find("SINCE DATE MINVALUE '2016-09-06'"), std::string::npos) << script;
  EXPECT_NE(script.find("TIP FLOAT DEFAULT 0.30000000000000004"), std::string::npos) << script;
  EXPECT_NE(script.find(", 0.30000000000000004, "), std::string::npos) << script;
  EXPECT_NE(script.find(", 0.3, "), std::string::npos) << script;

  TVEXQuery run(nullptr);
  run.SetDatabaseName("Hotel");
  run.SQL().SetText(script);
  // ASSERT stops the test here, so the reads below never run against a script that failed.
  ASSERT_NO_THROW(run.ExecSQL()) << script;

  TVEXTable& again = NewTable("Rate");
  again.ExportToSqlOptions().Data = true;
  EXPECT_EQ(again.ExportToSQL(), script);
  again.Open();
  size_t row = 0;
  for (again.First(); !again.Eof(); again.Next(), ++row) {
    ASSERT_LT(row, amounts.size());
    // Exact equality holds only if the printed digits round-trip to the same double.
    EXPECT_EQ(again.FieldByName("AMOUNT")->AsFloat(), amounts[row]) << row;
    EXPECT_EQ(static_cast<float>(again.FieldByName("SHARE")->AsFloat()),
              static_cast<float>(amounts[row]));
    EXPECT_EQ(again.FieldByName("CODE")->AsString(), row % 2 == 0 ? "a'b" : "m");
  }
  EXPECT_EQ(row, amounts.size());
  // The bounds hold again.
  for (const auto& [field, value] :
       std::vector<std::pair<const char*, rtl::Variant>>{{"ID", rtl::Variant(-6)},
                                                         {"AMOUNT", rtl::Variant(999.75)},
                                                         {"CODE", rtl::Variant("n")}}) {
    SCOPED_TRACE(field);
    again.Append();
    // ID is filled first, within its bound, so only the probed field can fail; the ID probe then
    // overwrites it with -6.
    again.FieldByName("ID")->SetAsInteger(100);
    again.FieldByName(field)->SetAsVariant(value);
    EXPECT_ANY_THROW(again.Post());
    // Cancel drops the rejected insert so the next Append starts from browse state.
    again.Cancel();
  }
}

// Every separator here differs from the script's forms, so dots in numbers and colons in times
// must come from the export itself.
TEST_F(Transfer, ExportToSQLWritesTimesBytesAndNumbersTheSameUnderAnyLocale) {
  rtl::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  comma.TimeSeparator = '.';
  rtl::ScopedFormatSettings locale(comma);
  TVEXTable& t = NewTable("Stay");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  t.AdvFieldDefs().Add("AT", aftTime, 0, false);
  t.AdvFieldDefs().Add("RATE", aftDouble, 0, false)->MaxValue.SetAsAnsiString("999.5");
  t.AdvFieldDefs().Add("NOTE", aftBlob, 0, false);
  t.AdvFieldDefs().Add("CODE", aftBytes, 2, false);
  t.AdvFieldDefs().Add("ID2", aftGuid, 0, false);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsVariant(rtl::Variant(7));
  t.FieldByName("AT")->SetAsDateTime(rtl::EncodeTime(14, 5, 0, 0));
  t.FieldByName("RATE")->SetAsFloat(12.5);
  t.FieldByName("NOTE")->SetAsString("Hi");
  t.FieldByName("CODE")->SetAsString("Hi");
  t.Post();
  t.Close();
  t.ExportToSqlOptions().Data = true;
  // FieldNamesInInserts adds the column list to the INSERT, AddDropTable off removes the DROP
  // line, and BlobSettings adds the block-size and compression clauses to the BLOB column.
  t.ExportToSqlOptions().FieldNamesInInserts = true;
  t.ExportToSqlOptions().AddDropTable = false;
  t.ExportToSqlOptions().BlobSettings = true;
  // The time goes through ToDate with colons despite the '.' separator. The blob and bytes fields
  // hold the same text, so they get the same MimeToBin literal. The unset GUID is written NULL.
  EXPECT_EQ(t.ExportToSQL(),
            "CREATE TABLE Stay (\r\n"
            "  ID INTEGER NOT NULL,\r\n"
            "  'AT' TIME,\r\n"
            "  RATE FLOAT MAXVALUE 999.5,\r\n"
            "  NOTE BLOB BLOBBlockSize 102400 BLOBCompressionAlgorithm NONE BLOBCompressionMode "
            "0,\r\n"
            "  CODE BYTES(2),\r\n"
            "  ID2 GUID\r\n"
            ");\r\n"
            "INSERT INTO Stay (ID, 'AT', RATE, NOTE, CODE, ID2) values (7, "
            "ToDate('14:05:00','HH24:NN:SS'), 12.5, MimeToBin('SGk='), MimeToBin('SGk='), "
            "NULL);\r\n"
            "\r\n");
}

// ---- copy --------------------------------------------------------------------

TEST_F(Transfer, CopyTableIntoMemoryCopiesRecordsAndIndexesAndKeepsThePosition) {
  TVEXTable& t = GuestTable({{1, "Ann"}, {2, "Bob"}});
  // The table is left open on its second row, ID 2, to check that the copy keeps the position.
  t.Open();
  t.Next();
  EXPECT_TRUE(t.CopyTable("GuestCopy", "MEMORY", ""));
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.FieldByName("ID")->AsString(), "2");

  TVEXTable& copy = NewTable("GuestCopy", "MEMORY");
  // ScopeExit deletes the in-memory copy even if the ASSERT below returns early from the test.
  ScopeExit drop([&] { copy.DeleteTable(); });
  EXPECT_EQ(Rows(copy), (std::vector<std::string>{"1:Ann", "2:Bob"}));
  copy.IndexDefs().Update();
  ASSERT_EQ(copy.IndexDefs().Count(), 1);
  EXPECT_EQ(copy.IndexDefs()[0]->Name(), "PK");

  // Onto the existing copy: refused (in-memory code), logged, or replaced.
  t.Close();
  // The short form throws error code 10515 when the in-memory target already exists.
  EXPECT_THAT([&] { t.CopyTable("GuestCopy", "MEMORY", ""); }, RaisesNativeError(10515));
  std::string log;
  bool goOn = true;
  // With these flags the long form does not throw: it returns false and writes the clash into the
  // log.
  EXPECT_FALSE(t.CopyTable("GuestCopy", log, goOn, "MEMORY", "", true, false, true, 0, 100));
  EXPECT_EQ(log, "Table 'MEMORY.GuestCopy' already exists");
  EXPECT_FALSE(t.Active());
}

TEST_F(Transfer, CopyTableIntoAnotherFileRefusesAnExistingTableUnlessToldToOverwrite) {
  TVEXTable& t = GuestTable({{1, "Ann"}, {2, "Bob"}});
  const std::string other = Dir / "other.vex";
  Databases.push_back(NewDatabase("Other", other));
  Databases.back()->Open();
  // A "Guest" table with one row already exists in the second file.
  GuestTable({{9, "Old"}}, "Guest", "Other");
  TVEXTable& target = NewTable("Guest", "Other");

  // The short form throws 30448 and leaves the existing target untouched, as the next line checks.
  EXPECT_THAT([&] { t.CopyTable("Guest", other, ""); }, RaisesNativeError(30448));
  EXPECT_EQ(Rows(target), std::vector<std::string>{"9:Old"});
  std::string log;
  bool goOn = true;
  EXPECT_FALSE(t.CopyTable("Guest", log, goOn, other, "", true, false, true, 0, 100));
  EXPECT_EQ(log, "Table '" + other + ".Guest' already exists");
  log.clear();
  // With the second and third flags swapped from the refused call, the existing table is replaced
  // and nothing is logged.
  EXPECT_TRUE(t.CopyTable("Guest", log, goOn, other, "", false, true, true, 0, 100));
  EXPECT_EQ(log, "");
  EXPECT_EQ(Rows(target), (std::vector<std::string>{"1:Ann", "2:Bob"}));
}

TEST_F(Transfer, CopyTableOntoItselfOrIntoAFileThatCannotOpenFailsCleanly) {
  TVEXTable& t = GuestTable({{1, "Ann"}});
  // An empty database argument targets the same database, so this is a copy onto itself.
  EXPECT_THAT([&] { t.CopyTable("Guest", "", ""); }, RaisesNativeError(30447));
  // Naming the database by its file path, with the table name in another case, still counts as the
  // same table.
  EXPECT_THAT([&] { t.CopyTable("GUEST", File, ""); }, RaisesNativeError(30447));
  const std::string missing = Dir / "missing.vex";
  // The file does not exist, so the short form throws.
  EXPECT_THROW(t.CopyTable("Guest", missing, ""), std::exception);
  std::string log;
  bool goOn = true;
  EXPECT_FALSE(t.CopyTable("Guest", log, goOn, missing, "", true, false, true, 0, 100));
  // Only the prefix of the message is fixed; the engine's own error text follows it.
  EXPECT_NE(log.find("Create table '" + missing + ".Guest' error: "), std::string::npos) << log;
  EXPECT_EQ(Rows(t), std::vector<std::string>{"1:Ann"});
  EXPECT_FALSE(t.Active());
}

// ---- import and export -----------------------------------------------------------

TEST_F(Transfer, ImportFromAPlatformDatasetNamesAnUnnamedPrimaryIndexAndSkipsExpressionIndexes) {
  dbtest::TVectorDataSet source;
  source.AddColumn("ID", db::ftInteger, 0, true);
  source.AddColumn("NAME", db::ftString, 20);
  source.Open();
  for (const auto& [id, name] :
       std::vector<std::pair<int32_t, std::string>>{{1, "Ann"}, {2, "Bob"}}) {
    source.Append();
    source.FieldByName("ID")->SetAsInteger(id);
    source.FieldByName("NAME")->SetAsString(name);
    source.Post();
  }
  db::TIndexDefs indexes(nullptr);
  // The primary index has no name; the import names it "idxPrimaryKey".
  indexes.Add("", "ID", db::TIndexOptions{db::ixPrimary});
  // An expression index cannot be imported. It is logged and skipped, and that makes ImportTable
  // return false even though the rows arrive.
  indexes.Add("ByUpperName", "", {})->SetExpression("UPPER(NAME)");

  TVEXTable& t = NewTable("Guest");
  std::string log;
  EXPECT_FALSE(t.ImportTable(source, log, &indexes));
  EXPECT_EQ(log, "Cannot import index 'ByUpperName'. Index type is not supported, index skipped");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(Rows(t), (std::vector<std::string>{"1:Ann", "2:Bob"}));
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_EQ(t.IndexDefs()[0]->Name(), "idxPrimaryKey");
  EXPECT_TRUE(t.IndexDefs()[0]->Options().Contains(db::ixPrimary));

  // Imported again from the table component: its own definitions, no log.
  TVEXTable& again = NewTable("GuestAgain");
  // With no index list given, the table component's own definitions are used, and nothing fails.
  EXPECT_TRUE(again.ImportTable(t));
  EXPECT_EQ(Rows(again), (std::vector<std::string>{"1:Ann", "2:Bob"}));
}

TEST_F(Transfer, ExportCreatesTheDestinationThroughTheCallerAndKeepsThePosition) {
  TVEXTable& t = GuestTable({{1, "Ann"}, {2, "Bob"}});
  TVEXTable& out = NewTable("GuestOut");
  t.Open();
  // The source sits on its last row, ID 2, which must still be current after the export.
  t.Last();
  std::vector<std::string> events;
  t.BeforeExport = [&](db::TDataSet&) { events.push_back("before"); };
  t.AfterExport = [&](db::TDataSet&) { events.push_back("after"); };
  std::string log;
  // ExportTable calls the lambda to create the destination, so its creation is up to the caller.
  EXPECT_TRUE(t.ExportTable(
      out, [&] { out.CreateTable(); }, log));
  EXPECT_EQ(log, "");
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(t.FieldByName("ID")->AsString(), "2");
  EXPECT_EQ(Rows(out), (std::vector<std::string>{"1:Ann", "2:Bob"}));

  // A creation that fails is logged; the After handler never ran for it.
  events.clear();
  // The log still holds "" from the first export, so the message stands alone in it.
  EXPECT_FALSE(t.ExportTable(
      out, [] { throw std::runtime_error("disk full"); }, log));
  EXPECT_EQ(log, "Error exporting table. Cannot create table due to error: disk full\r\n");
  // Nothing was recorded, so neither handler fired for the failed creation.
  EXPECT_TRUE(events.empty());
  // The source stays open after the failure.
  EXPECT_TRUE(t.Active());
}

// ---- batch move ------------------------------------------------------------------

class BatchMove : public Transfer {
 protected:
  void SetUp() override {
    Transfer::SetUp();
    // Source holds IDs 1, 2 and 3. Target holds ID 2 under another name plus ID 4, so each move
    // type meets one matched row, two missing rows and one row found only in the target.
    Source = &GuestTable({{1, "Ann"}, {2, "Bob"}, {3, "Cid"}});
    Target = &GuestTable({{2, "Old"}, {4, "Dan"}}, "Target");
    Target->AddIndex("ByName", "NAME", {});
    Target->OnBatchMoveProgress = [&](rtl::TComponent&, int32_t Percent, bool&) {
      Progress.push_back(Percent);
    };
  }
  TVEXTable* Source = nullptr;
  TVEXTable* Target = nullptr;
  std::vector<int32_t> Progress;
};

TEST_F(BatchMove, EachMoveTypeTreatsFoundAndMissingRecordsByItsRule) {
  struct Case {
    TVEXBatchMoveType Type;
    const char* Index;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {bmtUpdate, "", {"2:Bob", "4:Dan"}},
      {bmtAppendUpdate, "", {"1:Ann", "2:Bob", "3:Cid", "4:Dan"}},
      // Matched by name, Bob is missing; his insert violates the key and is skipped.
      {bmtAppend, "ByName", {"1:Ann", "2:Old", "3:Cid", "4:Dan"}},
      {bmtDelete, "", {"4:Dan"}},
      {bmtSynchronize, "", {"1:Ann", "2:Bob", "3:Cid"}},
      {bmtCopy, "", {"1:Ann", "2:Bob", "3:Cid"}},
  };
  for (const Case& c : cases) {
    Target->Close();
    Target->DeleteTable();
    // Each case starts from a fresh target, since the previous move changed it. The rebuilt
    // components carry no progress handler.
    Target = &GuestTable({{2, "Old"}, {4, "Dan"}}, "Target");
    Target->AddIndex("ByName", "NAME", {});
    Target->BatchMove(*Source, c.Type, c.Index);
    // Rows reads in index order, so selecting PK makes the comparison order by ID whatever index
    // the move left in place.
    Target->SetIndexName("PK");
    EXPECT_EQ(Rows(*Target), c.Rows) << c.Type;
    // GuestTable left the source closed; the move opens it and leaves it open.
    EXPECT_TRUE(Source->Active()) << c.Type;
  }
}

TEST_F(BatchMove, ProgressCountsSourceRecordsAndTheIndexChoiceComesBack) {
  Target->SetIndexName("ByName");
  Target->Open();
  Target->BatchMove(*Source, bmtUpdate, "");
  // Three source records give 100 × 1/3 ≈ 33, 100 × 2/3 ≈ 67, then 100.
  EXPECT_EQ(Progress, (std::vector<int32_t>{33, 67, 100}));
  EXPECT_EQ(Target->IndexName(), "ByName");
  EXPECT_FALSE(Target->ControlsDisabled());
}

TEST_F(BatchMove, WithoutAKeyIndexAMoveMatchesOnAnIndexOfTheSharedFieldsDroppedAfter) {
  TVEXTable& plain = NewTable("Plain");
  plain.AdvFieldDefs().Add("ID", aftInteger, 0, false);
  plain.AdvFieldDefs().Add("NAME", aftString, 20, false);
  plain.CreateTable();
  plain.Open();
  AddRow(plain, 2, "Bob");
  // Plain has no index, yet the row with ID 2 and the same name is matched and updated rather than
  // added a second time.
  plain.BatchMove(*Source, bmtAppendUpdate, "");
  // In the order of storage: Bob updated in place, not added twice.
  EXPECT_EQ(Rows(plain), (std::vector<std::string>{"2:Bob", "1:Ann", "3:Cid"}));
  plain.IndexDefs().Update();
  // The index used for matching is gone after the move.
  EXPECT_EQ(plain.IndexDefs().Count(), 0);
}

TEST_F(BatchMove, AFailingMoveStillRestoresIndexChoiceMasterAndControls) {
  db::TDataSource master(nullptr);
  // An empty table, opened, serves as the master dataset.
  TVEXTable& rooms = GuestTable({}, "Rooms");
  rooms.Open();
  master.SetDataSet(&rooms);
  Target->SetIndexFieldNames("NAME");
  Target->SetMasterSource(&master);
  bool after = false;
  Target->AfterBatchMove = [&](db::TDataSet& Sender) {
    after = true;
    EXPECT_EQ(&Sender, Source);
  };
  Target->OnBatchMoveProgress = [](rtl::TComponent&, int32_t, bool&) {
    throw std::runtime_error("stop here");
  };
  // The progress handler throws on the first report; BatchMove lets the exception through but
  // still runs AfterBatchMove with the source as sender.
  EXPECT_THROW(Target->BatchMove(*Source, bmtAppendUpdate, "PK"), std::runtime_error);
  EXPECT_TRUE(after);
  EXPECT_EQ(Target->IndexFieldNames(), "NAME");
  EXPECT_EQ(Target->MasterSource(), &master);
  EXPECT_FALSE(Target->ControlsDisabled());
  EXPECT_FALSE(Source->ControlsDisabled());
  // The master link is cut because `master` is a local destroyed at the end of the test, while
  // Target lives on in Tables until TearDown.
  Target->SetMasterSource(nullptr);
}

}  // namespace
