// ALTER TABLE and RENAME TABLE run through the statement processor: columns
// added, dropped, modified and renamed with the table's records kept, the
// table renamed, and the wrapping of every failure as 30265.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ddl/DDLFixture.h"
#include "rtl/Lists.h"

namespace {

using testing::HasSubstr;
using vextest::DDL;
using namespace vex;

class DDLAlter : public DDL {
 protected:
  // Stay (a INTEGER, b VARCHAR(10), c INTEGER, d INTEGER) with two records.
  void SetUp() override {
    DDL::SetUp();
    // Declaring a as the primary key gives Stay the index C_PK$a from the start; the add test
    // looks that index up, and the failed-restructure test depends on it when it drops a.
    Run("CREATE TABLE Stay (a INTEGER PRIMARY KEY, b VARCHAR(10), c INTEGER, d INTEGER)");
    TVEXTable& t = TableOf("Stay");
    t.Open();
    // Record a gets b = "b" + a, c = 10 * a and d = 100 * a, so the second record holds b2, 20 and
    // 200; the tests read these values back after each change.
    for (int32_t a = 1; a <= 2; ++a)
      Append(t,
             {{"a", rtl::Variant(a)},
              {"b", rtl::Variant("b" + std::to_string(a))},
              {"c", rtl::Variant(10 * a)},
              {"d", rtl::Variant(100 * a)}},
             "a");
    // Destroying the open component here means no table component from setup remains when a test's
    // statements restructure Stay.
    Tables.clear();
  }
  // The values of one field in record order, joined by ",".
  std::string Column(const std::string& Table, const std::string& Field) {
    // Column opens its own component and clears Tables at the end, so it also drops any component
    // an earlier TableOf call left there; an empty table gives "".
    TVEXTable& t = TableOf(Table);
    t.Open();
    std::string values;
    for (t.First(); !t.Eof(); t.Next())
      values += (values.empty() ? "" : ",") + t.FieldByName(Field)->AsVariant().AsString();
    Tables.clear();
    return values;
  }
};

TEST_F(DDLAlter, RenameColumnAndRenameTableKeepTheRecords) {
  Run("ALTER TABLE Stay RENAME COLUMN b TO name");
  // RENAME without COLUMN renames a column in the same way.
  Run("ALTER TABLE Stay RENAME c TO count");
  EXPECT_EQ(FieldNames("Stay"), "a,name,count,d");
  EXPECT_EQ(Column("Stay", "name"), "b1,b2");

  // RENAME TO with no column name renames the table itself; RENAME TABLE and a bare RENAME below
  // do the same.
  Run("ALTER TABLE Stay RENAME TO Visit");
  EXPECT_FALSE(Exists("Stay"));
  Run("RENAME TABLE Visit TO Booking");
  Run("RENAME Booking TO Stay2");
  // After one column rename and three table renames, count still holds 10 and 20.
  EXPECT_EQ(Column("Stay2", "count"), "10,20");
}

TEST_F(DDLAlter, AddAndDropColumnsKeepTheRecordsOfTheOthers) {
  // The unnamed unique index is named C_Unique$ followed by its fields joined by "$", while its
  // Fields list joins them with ";".
  Run("ALTER TABLE Stay ADD (e INTEGER DEFAULT 7, f VARCHAR(5), UNIQUE INDEX (e, a))");
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d,e,f");
  EXPECT_EQ(Column("Stay", "b"), "b1,b2");
  const TVEXAdvIndexDef* unique = TableOf("Stay").AdvIndexDefs().Find("C_Unique$e$a");
  ASSERT_NE(unique, nullptr);
  EXPECT_EQ(unique->Fields, "e;a");
  EXPECT_NE(TableOf("Stay").AdvIndexDefs().Find("C_PK$a"), nullptr);
  EXPECT_EQ(TableOf("Stay").AdvFieldDefs().Find("e")->DefaultValue.AsInt64(), 7);

  // IF NOT EXISTS skips e, which is already there, so e stays INTEGER instead of becoming
  // VARCHAR(9); g is still added.
  Run("ALTER TABLE Stay ADD (IF NOT EXISTS e VARCHAR(9), g INTEGER)");
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d,e,f,g");
  EXPECT_EQ(TableOf("Stay").AdvFieldDefs().Find("e")->DataType, aftInteger);
  std::string message;
  // One existing name fails the whole list: h is not added either. The component's 30351 comes
  // back wrapped as 30265.
  EXPECT_EQ(CodeOfRun("ALTER TABLE Stay ADD (h INTEGER, b INTEGER)", &message), 30265);
  EXPECT_THAT(message, HasSubstr("Error altering table: 'Field by name 'b' already exists - "
                                 "Native error: 30351"));
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d,e,f,g");

  Run("ALTER TABLE Stay DROP COLUMN c");
  Run("ALTER TABLE Stay DROP (f, g)");
  // Only "(" or COLUMN is passed over before the names: d itself is dropped.
  Run("ALTER TABLE Stay DROP d");
  EXPECT_EQ(FieldNames("Stay"), "a,b,e");
  EXPECT_EQ(Column("Stay", "b"), "b1,b2");
  // A missing field in DROP fails in the component with 30349, wrapped the same way.
  EXPECT_EQ(CodeOfRun("ALTER TABLE Stay DROP nothere", &message), 30265);
  EXPECT_THAT(message, HasSubstr("Native error: 30349"));
}

TEST_F(DDLAlter, ModifyChangesOnlyWhatItNames) {
  // MODIFY sets only what it names: b's size and NOT NULL and c's maximum; the unnamed INDEX (d
  // DESC) gets the generated name i$d.
  Run("ALTER TABLE Stay MODIFY (b VARCHAR(30) NOT NULL, c INTEGER MAXVALUE 50, INDEX (d DESC))");
  TVEXTable& t = TableOf("Stay");
  const TVEXAdvFieldDef& b = *t.AdvFieldDefs().Find("b");
  EXPECT_EQ(b.Size, 30);
  EXPECT_TRUE(b.Required);
  EXPECT_EQ(t.AdvFieldDefs().Find("c")->MaxValue.AsInt64(), 50);
  // c gets no NOT NULL in MODIFY, so it stays optional.
  EXPECT_FALSE(t.AdvFieldDefs().Find("c")->Required);
  EXPECT_NE(t.AdvIndexDefs().Find("i$d"), nullptr);
  EXPECT_EQ(Column("Stay", "b"), "b1,b2");

  std::string message;
  // MODIFY only changes fields that exist; an unknown one fails with 30259 inside the wrapper.
  EXPECT_EQ(CodeOfRun("ALTER TABLE Stay MODIFY (x INTEGER)", &message), 30265);
  EXPECT_THAT(message, HasSubstr("Field 'x' not found - Native error: 30259"));
}

TEST_F(DDLAlter, AFailedRestructureLeavesTheTableAsItWas) {
  // The primary index still names a, which the new structure lacks.
  std::string message;
  EXPECT_EQ(CodeOfRun("ALTER TABLE Stay DROP a", &message), 30265);
  EXPECT_THAT(message, HasSubstr("Restructure table error: 'Error restructuring table. Cannot "
                                 "create table due to error: "));
  EXPECT_THAT(message, HasSubstr("Native error: 30347"));
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d");
  EXPECT_EQ(Column("Stay", "a"), "1,2");
  // A single table in the file shows that the failed restructure left no second table behind.
  rtl::TStringList tables;
  Database->GetTablesList(tables);
  EXPECT_EQ(tables.Count(), 1);
}

TEST_F(DDLAlter, AStructureChangeInsideATransactionIsRefused) {
  Database->StartTransaction();
  std::string message;
  // An ADD inside a transaction is refused by the component with 20180 and a rename with 20181;
  // both come back wrapped as 30265.
  EXPECT_EQ(CodeOfRun("ALTER TABLE Stay ADD (e INTEGER)", &message), 30265);
  EXPECT_THAT(message, HasSubstr("operation on a database in transaction - Native error: 20180"));
  EXPECT_EQ(CodeOfRun("RENAME TABLE Stay TO Visit", &message), 30265);
  EXPECT_THAT(message, HasSubstr("Native error: 20181"));
  // The rollback ends the transaction here; TearDown only rolls back if one is still open.
  Database->Rollback();
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d");
}

TEST_F(DDLAlter, ParseErrorsNameTheTokenAndTheirPlace) {
  // Parse errors keep their own codes, and the failures of the table component are wrapped as
  // 30265. Column 20 in the 'ADD' case is the opening quote: "ALTER TABLE Stay s " takes 19
  // characters.
  ExpectErrors({
      {"ALTER TABLE", 30261, "Blank SQL command"},
      {"ALTER TABLE Stay s 'ADD' (a INTEGER)", 30253,
       "ADD, DROP or MODIFY keyword expected, but 'ADD' found at line 1, column 20"},
      {"ALTER TABLE Stay SELECT", 30252, "ADD, DROP or MODIFY keyword expected, but 'SELECT'"},
      {"ALTER TABLE Stay", 30161, "Unexpected end of SQL command"},
      {"ALTER TABLE Stay ADD e INTEGER", 30226, "Token '(' expected, but 'e' found"},
      {"ALTER TABLE Stay RENAME b c", 30352, "Token 'TO' expected, but 'c' found"},
      {"ALTER TABLE Stay DROP COLUMN 5", 10408, "Field name expected, but expression '5...'"},
      {"RENAME TABLE", 30354, "Blank SQL command"},
      {"RENAME Stay INTO Visit", 30355, "Token 'TO' expected, but 'INTO' found"},
      {"RENAME Stay TO", 30161, "Unexpected end of SQL command"},
      // Failures of the table component, wrapped with their own code.
      {"ALTER TABLE Stay RENAME nothere TO x", 30265, "Error altering table: '"},
      {"ALTER TABLE Missing RENAME TO x", 30265, "Error altering table: '"},
  });
  // None of the refused statements changed Stay's fields.
  EXPECT_EQ(FieldNames("Stay"), "a,b,c,d");
}

}  // namespace
