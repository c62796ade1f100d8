// The statement base: token readers, aliases, table references, column lists
// and the components a statement reaches its table through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "foundation/VEXExcept.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "sql/VEXRelationalAlgebra.h"
#include "sql/VEXSQLProcessor.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using namespace vex;
using testsupport::CodeOf;

// A statement that parses nothing by itself: the test calls the shared
// routines on its lexer.
class Probe final : public TVEXSQLCommand {
 public:
  // The base gets the lexer and a dataset; the tests pass nullptr for the dataset, and the empty
  // Parse and ExecSQL leave each test free to call one shared routine on the tokens itself.
  Probe(TVEXLexer& Lexer, db::TDataSet* Query) : TVEXSQLCommand(Lexer, Query) {}
  void Parse() override {}
  void ExecSQL(db::TDataSet*, bool, bool, bool&, TVEXAO*, TVEXCursor*) override {}
};

// One command of Text with the parameters p = "secret" and tn = "Stay".
class Statement : public ::testing::Test {
 protected:
  // Both parameters are in Params before any lexer is made, since On hands &Params to each lexer;
  // a text such as ":tn AS :p" then reads as table Stay with alias secret.
  Statement() {
    TVEXSQLParam& p = Params.AddCreated();
    p.Name = u"p";
    p.SetAsAnsiString("secret");
    TVEXSQLParam& tn = Params.AddCreated();
    tn.Name = u"tn";
    tn.SetAsAnsiString("Stay");
  }
  // Replaces the lexer and probe of any earlier call, so a Probe& kept from before no longer
  // refers to a live object. The first ReadCurrentToken makes the first token of Text current, as
  // the parsing routines expect.
  Probe& On(const std::string& Text) {
    Lex = std::make_unique<TVEXLexer>(rtl::Utf8ToUtf16(Text), &Params, false);
    Lex->GetNextCommand();
    P = std::make_unique<Probe>(*Lex, nullptr);
    P->ReadCurrentToken();
    return *P;
  }
  // Gives the text of the token the probe now stands on, or "<end>" once the lexer has nothing
  // left (type tktNone).
  std::string Current() {
    P->ReadCurrentToken();
    return P->Token.TokenType == tktNone ? "<end>" : rtl::Utf16ToUtf8(P->Token.Text);
  }

  TVEXSQLParams Params;
  // Lex is declared before P, so P, which holds a reference to the lexer, is destroyed first.
  // Params comes before both and outlives every lexer that points to it.
  std::unique_ptr<TVEXLexer> Lex;
  std::unique_ptr<Probe> P;
};

// The outcome ParseTableReference should give for Text; empty texts and false mean that part was
// not in the text.
struct ReferenceCase {
  const char* Text;
  const char* Database;
  const char* Table;
  bool InMemory;
  const char* Alias;
  const char* Password;
  const char* Left;  // the token left current
};

TEST_F(Statement, TableReferencesReadDatabaseAliasMemoryAndPassword) {
  const ReferenceCase cases[] = {
      {"t", "", "t", false, "", "", "<end>"},
      {"db.t WHERE", "db", "t", false, "", "", "WHERE"},
      {"MEMORY t", "", "t", true, "", "", "<end>"},
      {"t AS x", "", "t", false, "x", "", "<end>"},
      {"t AS 'x y'", "", "t", false, "x y", "", "<end>"},
      {"t x", "", "t", false, "x", "", "<end>"},
      {"t [x]", "", "t", false, "x", "", "<end>"},
      {"t PASSWORD 'pw'", "", "t", false, "", "pw", "<end>"},
      {"db.t x PASSWORD :p", "db", "t", false, "x", "secret", "<end>"},
      // A quoted text is an alias only after AS; it is left for the statement.
      {"t 'x'", "", "t", false, "", "", "x"},
      {":tn AS :p", "", "Stay", false, "secret", "", "<end>"},
      {"MEMORY db.\"order\"", "db", "order", true, "", "", "<end>"},
      // Reserved words name tables, except MEMORY which is the flag.
      {"ORDER o", "", "ORDER", false, "o", "", "<end>"},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The outputs are seeded with "?", and inMemory with the opposite of the expected flag. An
    // expected empty text or false then shows the parser wrote the output rather than leaving it
    // alone.
    std::string database = "?", table, password = "?", alias = "?";
    bool inMemory = !c.InMemory;
    On(c.Text).ParseTableReference(database, table, inMemory, password, alias);
    EXPECT_EQ(database, c.Database);
    EXPECT_EQ(table, c.Table);
    EXPECT_EQ(inMemory, c.InMemory);
    EXPECT_EQ(alias, c.Alias);
    EXPECT_EQ(password, c.Password);
    // Left shows where parsing stopped. "db.t WHERE" leaves WHERE current, and "t 'x'" leaves x
    // for the statement.
    EXPECT_EQ(Current(), c.Left);
  }
}

// Each text must fail with the native code CodeOf reports for it. Texts that end too early give
// 30161.
TEST_F(Statement, BadTableReferencesRaiseTheirCodes) {
  const std::pair<const char*, int32_t> cases[] = {
      {", t", 30230},    {"MEMORY ,", 30231}, {"MEMORY", 30161},       {"db.,", 30231},
      {"t AS ,", 30177}, {"t AS", 30161},     {"t PASSWORD x", 30238}, {"t PASSWORD", 30161},
  };
  for (const auto& [textOf, code] : cases) {
    const char* text = textOf;
    SCOPED_TRACE(text);
    std::string d, t, p, a;
    bool m;
    std::string message;
    EXPECT_EQ(CodeOf([&] { On(text).ParseTableReference(d, t, m, p, a); }, &message), code);
    // Column 12 is where x starts in "t PASSWORD x": t at 1, a blank, PASSWORD at 3 to 10, a blank
    // at 11.
    if (code == 30238) {
      EXPECT_NE(message.find("Quoted password expected (for PASSWORD \"passwordData\"), but 'x' "
                             "found at line 1, column 12"),
                std::string::npos)
          << message;
    }
  }
}

// New names are added after what the vector already holds. Bracketed and double-quoted names are
// unwrapped, and the "=" after the last name is left current.
TEST_F(Statement, FieldNameListsStopAfterTheLastName) {
  std::vector<std::string> names{"kept"};
  On("a, [b c], \"d\" = rest").ParseFieldNameList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b c", "d"}));
  EXPECT_EQ(Current(), "=");

  // A number where the first name should be gives 10408 and one after a comma gives 10406; a comma
  // followed by the end gives 30161.
  const std::pair<const char*, int32_t> bad[] = {{"1, a", 10408}, {"a, 1", 10406}, {"a,", 30161}};
  for (const auto& [textOf, code] : bad) {
    const char* text = textOf;
    SCOPED_TRACE(text);
    std::vector<std::string> list;
    EXPECT_EQ(CodeOf([&] { On(text).ParseFieldNameList(list); }), code);
  }
}

// A qualified reference splits into table and field. An unqualified one has an empty table name,
// is not an expression and has no value expression.
TEST_F(Statement, FieldReferenceListsTakeColumnReferencesOnly) {
  TVEXFields fields;
  On("t.a, b HAVING").ParseFieldReferenceList(fields);
  ASSERT_EQ(fields.ItemCount, 2);
  EXPECT_EQ(fields.Items[0].TableName, "t");
  EXPECT_EQ(fields.Items[0].FieldName, "a");
  EXPECT_EQ(fields.Items[1].TableName, "");
  EXPECT_EQ(fields.Items[1].FieldName, "b");
  EXPECT_FALSE(fields.Items[1].IsExpression);
  EXPECT_EQ(fields.Items[1].ValueExpr, nullptr);
  EXPECT_EQ(Current(), "HAVING");

  // An expression gives 10409 and a number gives 10410. The message for "a + 1" names the
  // expression from its first token, at column 1.
  const std::pair<const char*, int32_t> bad[] = {{"a + 1", 10409}, {"a, 2", 10410}};
  for (const auto& [textOf, code] : bad) {
    const char* text = textOf;
    SCOPED_TRACE(text);
    TVEXFields list;
    std::string message;
    EXPECT_EQ(CodeOf([&] { On(text).ParseFieldReferenceList(list); }, &message), code);
    if (code == 10409) {
      EXPECT_NE(
          message.find("Field name expected, but expression 'a...' found at line 1, column 1"),
          std::string::npos)
          << message;
    }
  }
}

// The three calls walk "a 1". The first reads 1, which is not a string, and raises the code given,
// 777. The second reaches the end and, with code -1, returns without raising. The third is already
// at the end and raises 30161 even with code 0.
TEST_F(Statement, ReadNextSpecifiedTokenRaisesOnlyWithACode) {
  Probe& p = On("a 1");
  EXPECT_EQ(CodeOf([&] { p.ReadNextSpecifiedToken({tktString}, 777, "%s %d %d"); }), 777);
  p.ReadNextSpecifiedToken({tktString}, -1, "");  // the end, quietly
  EXPECT_EQ(p.Token.TokenType, tktNone);
  EXPECT_EQ(CodeOf([&] { p.ReadNextSpecifiedToken({}, 0, ""); }), 30161);
}

// The target components on a database file of the engine's making.
class TargetTable : public ::testing::Test {
 protected:
  // Both files are made, but only File is opened, as Hotel in multi-user mode; Other is only a
  // target for CreateTargetTable.
  void SetUp() override {
    File = Dir / "hotel.vex";
    Other = Dir / "other.vex";
    for (const std::string& f : {File, Other}) {
      testsupport::CreateDatabaseFile(
          f, {.PageSize = 4096, .PageCountInExtent = 8, .MaxSessionCount = 50});
    }
    Database = std::make_unique<TVEXDatabase>(nullptr);
    Database->SetDatabaseName("Hotel");
    Database->SetDatabaseFileName(File);
    Database->SetSilentMode(true);
    Database->SetMultiUser(true);
    Database->Open();
    Query = std::make_unique<TVEXQuery>(nullptr);
    Query->SetDatabaseName("Hotel");
    // As a prepared query does: its database component is open.
    Query->SetDBFlag(1, true);
  }

  // Dir is declared first, so it is destroyed after Query and Database, once the components have
  // let go of its files.
  testsupport::ScratchDir Dir;
  std::string File, Other;
  std::unique_ptr<TVEXDatabase> Database;
  std::unique_ptr<TVEXQuery> Query;
};

// With no file name, the target table sits on the query's database Hotel, and the database
// component it comes with takes Hotel's multi-user mode.
TEST_F(TargetTable, WithoutAFileTheTableIsOnTheQuerysDatabase) {
  std::unique_ptr<TVEXDatabase> db;
  std::unique_ptr<TVEXTable> table;
  TVEXSQLCommand::CreateTargetTable(Query.get(), "", db, table, false, "", "Stay");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(table->DatabaseName(), "Hotel");
  EXPECT_EQ(table->TableName(), "Stay");
  EXPECT_FALSE(table->InMemory());
  EXPECT_TRUE(db->MultiUser());
  table->AdvFieldDefs().Add("A", aftInteger, 0, false);
  table->CreateTable();
  EXPECT_TRUE(Database->TableExists("Stay"));
  // Frees both components and sets both pointers to null, so the same pointers can take the next
  // target table.
  TVEXSQLCommand::FreeTargetTable(table, db);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(db, nullptr);

  TVEXSQLCommand::CreateTargetTable(Query.get(), "", db, table, true, "", "M");
  EXPECT_TRUE(table->InMemory());
  EXPECT_EQ(table->DatabaseName(), "MEMORY");
}

// Each call with a file name makes a database component of its own, with a name starting
// "TEMP_DB{" and different for each call. It carries the file and password given, is silent, and
// is not yet connected.
TEST_F(TargetTable, WithAFileTheTableIsOnANewSilentDatabaseComponent) {
  std::unique_ptr<TVEXDatabase> db, second;
  std::unique_ptr<TVEXTable> table, secondTable;
  TVEXSQLCommand::CreateTargetTable(Query.get(), Other, db, table, false, "pw", "Stay");
  TVEXSQLCommand::CreateTargetTable(Query.get(), Other, second, secondTable, false, "", "Stay");
  EXPECT_EQ(db->DatabaseName().rfind("TEMP_DB{", 0), 0u) << db->DatabaseName();
  EXPECT_NE(db->DatabaseName(), second->DatabaseName());
  EXPECT_EQ(table->DatabaseName(), db->DatabaseName());
  EXPECT_EQ(db->DatabaseFileName(), Other);
  EXPECT_EQ(db->Password(), "pw");
  EXPECT_TRUE(db->SilentMode());
  EXPECT_FALSE(db->Connected());

  secondTable->AdvFieldDefs().Add("A", aftInteger, 0, false);
  secondTable->CreateTable();
  // The table made through the second component lands in other.vex, not in Hotel, and shows once
  // that component is opened.
  EXPECT_FALSE(Database->TableExists("Stay"));
  second->Open();
  EXPECT_TRUE(second->TableExists("Stay"));
}

// Anything but a query component as the dataset, null included, raises EInvalidCast and leaves db
// unset.
TEST_F(TargetTable, OnlyTheQueryComponentIsAccepted) {
  std::unique_ptr<TVEXDatabase> db;
  std::unique_ptr<TVEXTable> table;
  EXPECT_THROW(TVEXSQLCommand::CreateTargetTable(nullptr, "", db, table, false, "", "T"),
               rtl::EInvalidCast);
  TVEXTable notAQuery(nullptr);
  EXPECT_THROW(TVEXSQLCommand::CreateTargetTable(&notAQuery, "", db, table, false, "", "T"),
               rtl::EInvalidCast);
  EXPECT_EQ(db, nullptr);
}

}  // namespace
