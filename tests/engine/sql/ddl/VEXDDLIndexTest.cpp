// CREATE INDEX and DROP INDEX run through the statement processor: the index
// they add with its options, the three forms of the dropped index's name, a
// table of another database file and their parse errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/ddl/DDLFixture.h"

namespace {

using testing::HasSubstr;
using vextest::DDL;
using namespace vex;

class DDLIndex : public DDL {
 protected:
  void SetUp() override {
    DDL::SetUp();
    // Stay has no primary key, so it starts with no index; the duplicate test counts on a count of
    // 0.
    Run("CREATE TABLE Stay (a INTEGER, b VARCHAR(10), c INTEGER)");
  }
};

TEST_F(DDLIndex, CreateIndexAddsTheIndexWithItsOrderCaseAndUniqueness) {
  // ix gets Fields "a;b": DESC puts a in DescFields, NOCASE puts b in CaseInsFields, and the word
  // whatever is passed over while ASC keeps b ascending.
  Run("CREATE UNIQUE INDEX ix ON Stay (a DESC, b NOCASE whatever ASC)");
  // An alias after the table name is accepted; CASE keeps c case-sensitive, so CaseInsFields stays
  // empty.
  Run("CREATE INDEX byC ON Stay s (c CASE)");
  TVEXAdvIndexDefs& i = TableOf("Stay").AdvIndexDefs();
  const TVEXAdvIndexDef* ix = i.Find("ix");
  ASSERT_NE(ix, nullptr);
  EXPECT_EQ(ix->Fields, "a;b");
  EXPECT_EQ(ix->DescFields, "a");
  EXPECT_EQ(ix->CaseInsFields, "b");
  EXPECT_TRUE(ix->Options.Contains(db::ixUnique));
  const TVEXAdvIndexDef* byC = i.Find("byC");
  ASSERT_NE(byC, nullptr);
  EXPECT_EQ(byC->Fields, "c");
  EXPECT_EQ(byC->CaseInsFields, "");
  EXPECT_FALSE(byC->Options.Contains(db::ixUnique));

  // The unique index now refuses a second record with the same a and b.
  TVEXTable& t = TableOf("Stay");
  t.Open();
  Append(t, {{"a", rtl::Variant(1)}, {"b", rtl::Variant("x")}}, "a");
  // "X" differs from "x" only in case, and b is case-insensitive in ix, so (1, "X") duplicates (1,
  // "x") and the post throws.
  EXPECT_ANY_THROW(Append(t, {{"a", rtl::Variant(1)}, {"b", rtl::Variant("X")}}, "a"));
  // Cancel ends the append the failed post left pending.
  t.Cancel();
}

TEST_F(DDLIndex, AUniqueIndexOverRepeatedValuesIsRefusedAndTheTableStaysAsItWas) {
  // b repeats 'y' but a is distinct, so a unique index fails over b and succeeds over a.
  Run("INSERT INTO Stay VALUES (1, 'x', 1), (2, 'y', 1), (3, 'y', 2)");
  std::string message;
  // This component failure comes back unwrapped with 30320; the index list stays empty.
  EXPECT_EQ(CodeOfRun("CREATE UNIQUE INDEX ix ON Stay (b)", &message), 30320);
  EXPECT_THAT(message, HasSubstr("Duplicate found"));
  EXPECT_EQ(TableOf("Stay").AdvIndexDefs().Count(), 0);
  Tables.clear();
  // The table takes the index over distinct values, and keeps its rows.
  Run("CREATE UNIQUE INDEX ix ON Stay (a)");
  TVEXTable& t = TableOf("Stay");
  EXPECT_NE(t.AdvIndexDefs().Find("ix"), nullptr);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  Tables.clear();
}

TEST_F(DDLIndex, DropIndexTakesTableDotIndexAndDatabaseDotTableDotIndex) {
  Run("CREATE INDEX ix ON Stay (a)");
  // A two-part name gives the table and the index.
  Run("DROP INDEX Stay.ix");
  EXPECT_EQ(TableOf("Stay").AdvIndexDefs().Find("ix"), nullptr);

  std::string message;
  // A bare index name is refused, because the part before the dot must be a table.
  EXPECT_EQ(CodeOfRun("DROP INDEX ix", &message), 30498);
  EXPECT_THAT(message, HasSubstr("Table name expected, but 'ix' found"));

  const std::string other = NewFile("other.vex", "secret");
  // The quoted file path before the dot names a table in another, encrypted database file; its
  // password follows the table name.
  Run("CREATE TABLE '" + other + "'.Rate PASSWORD 'secret' (room INTEGER, price CURRENCY)");
  // In CREATE INDEX, the password is the last item inside the parentheses.
  Run("CREATE INDEX byRoom ON '" + other + "'.Rate (room DESC, PASSWORD 'secret')");
  // A second database component on the other file, named Other, lets TableOf read Rate's
  // definitions there.
  TVEXDatabase second(nullptr);
  second.SetDatabaseName("Other");
  second.SetDatabaseFileName(other);
  second.SetPassword("secret");
  second.SetSilentMode(true);
  second.Open();
  const TVEXAdvIndexDef* byRoom = TableOf("Rate", "Other").AdvIndexDefs().Find("byRoom");
  ASSERT_NE(byRoom, nullptr);
  EXPECT_EQ(byRoom->DescFields, "room");
  // The components are released and the file closed before the DROP; it is reopened afterwards to
  // read the definitions again.
  Tables.clear();
  second.Close();

  // A three-part name gives file, table and index, with the password after it.
  Run("DROP INDEX '" + other + "'.Rate.byRoom PASSWORD 'secret'");
  second.Open();
  EXPECT_EQ(TableOf("Rate", "Other").AdvIndexDefs().Find("byRoom"), nullptr);
  Tables.clear();
}

TEST_F(DDLIndex, IndexStatementErrorsNameTheTokenAndTheirFailuresPassOnUnwrapped) {
  // Parse errors give their own codes. Failures of the component (an unknown field 20050, an
  // unknown index 20021) pass on with the component's own code, where ALTER TABLE wraps them. In
  // "DROP INDEX Stay." the end is reported at column 16, the dot.
  ExpectErrors({
      {"CREATE UNIQUE 5", 30267, "'INDEX' keyword expected, but '5' found"},
      {"CREATE UNIQUE TABLE", 30268, "'INDEX' keyword expected, but 'TABLE' found"},
      {"CREATE INDEX 5 ON Stay (a)", 30269, "index name expected, but '5' found"},
      {"CREATE INDEX ix 5 Stay (a)", 30270, "'ON' keyword expected, but '5' found"},
      {"CREATE INDEX ix IN Stay (a)", 30271, "'ON' keyword expected, but 'IN' found"},
      {"CREATE INDEX ix ON Stay 'a'", 30273, "'(' symbol expected, but 'a' found"},
      {"CREATE INDEX ix ON Stay (5)", 30274, "Field name expected, but '5' found"},
      {"CREATE INDEX ix ON Stay (a, PASSWORD x)", 30275, "Quoted password expected"},
      {"CREATE INDEX ix ON Stay (PASSWORD 'p' a)", 30276, "')' or ',' symbol expected"},
      {"CREATE INDEX ix ON Stay (a", 30059, "Missing symbol ')'"},
      {"DROP INDEX", 30278, "Unexpected end of SQL command found at line 1, column 6"},
      {"DROP INDEX Stay.", 30161, "Unexpected end of SQL command found at line 1, column 16"},
      {"DROP INDEX db.Stay.ix PASSWORD x", 30282, "Quoted password expected"},
      // The component's own failures, unwrapped.
      {"CREATE INDEX ix ON Stay (nothere)", 20050, "nothere"},
      {"DROP INDEX Stay.nothere", 20021, "nothere"},
  });
}

}  // namespace
