// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK: their parse errors, the
// transaction spanning executions, and the data-changing statements taking
// no table locks inside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/VEXEngineState.h"
#include "db/DBCommon.h"
#include "engine/sql/dml/DMLFixture.h"
#include "sql/dml/VEXSQLTransaction.h"
#include "support/FakeClock.h"

namespace {

using namespace vex;
using testing::HasSubstr;
using testsupport::CodeOf;
using vextest::DML;
using vextest::Rows;

// Tests START TRANSACTION, COMMIT and ROLLBACK against a table t that SetUp fills with rows 1, 2
// and 3 before every test, so each expectation counts from those rows. The parse cases build each
// statement directly on a lexer, without a processor. The other tests run statements through the
// fixture's Exec and Select. They also use a second connection's "holder", which takes table
// locks, to show what a transaction does and does not lock. Across executions, a transaction ends
// only by COMMIT, ROLLBACK or dropping the component that owns it.
class Transaction : public DML {
 protected:
  void SetUp() override {
    DML::SetUp();
    // Both statements run in one Exec, split at the semicolon.
    Exec(
        "CREATE TABLE t (a INTEGER, b VARCHAR(10)); "
        "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  }
};

TEST_F(Transaction, ParseErrorsOfTheThreeStatements) {
  using Factory = std::function<std::unique_ptr<TVEXSQLCommand>(TVEXLexer&)>;
  const Factory start = [](TVEXLexer& l) {
    return std::make_unique<TVEXSQLStartTransaction>(l, nullptr);
  };
  const Factory commit = [](TVEXLexer& l) { return std::make_unique<TVEXSQLCommit>(l, nullptr); };
  const Factory rollback = [](TVEXLexer& l) {
    return std::make_unique<TVEXSQLRollback>(l, nullptr);
  };
  struct Case {
    const char16_t* Sql;
    Factory Make;
    int32_t Code;
    const char* Text;
  };
  const Case cases[] = {
      // Through the processor only these two can arise: the first word picks
      // the statement.
      {u"START", start, 30459, "Unexpected end of SQL command found at line 1, column 1"},
      {u"START WORK", start, 30460,
       "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
      {u"", start, 30457, "Blank SQL command"},
      {u"BEGIN", start, 30458, "Token 'START' expected, but 'BEGIN' found at line 1, column 1"},
      {u"", commit, 30461, "Blank SQL command"},
      {u"END", commit, 30462, "Token 'COMMIT' expected, but 'END' found"},
      {u"", rollback, 30463, "Blank SQL command"},
      {u"UNDO", rollback, 30464, "Token 'ROLLBACK' expected, but 'UNDO' found"},
  };
  for (const Case& c : cases) {
    TVEXLexer lexer(c.Sql, nullptr, false);
    // An empty text gives the lexer no command, so one is added and the blank cases still reach
    // Parse and report "Blank SQL command".
    lexer.GetNextCommand();
    if (lexer.NumCommands() == 0) lexer.AddCommand();
    std::unique_ptr<TVEXSQLCommand> statement = c.Make(lexer);
    std::string message;
    EXPECT_EQ(CodeOf([&] { statement->Parse(); }, &message), c.Code) << message;
    EXPECT_THAT(message, HasSubstr(c.Text));
  }
}

TEST_F(Transaction, CommitReadsFlushAmongTheWordsAfterIt) {
  const std::pair<const char*, bool> cases[] = {{"COMMIT", false},
                                                {"COMMIT WORK", false},
                                                {"COMMIT FLUSH", true},
                                                {"COMMIT WORK FLUSH", true}};
  for (const auto& [sql, flush] : cases) {
    SCOPED_TRACE(sql);
    // Deleting and re-inserting row 3 leaves t at 1, 2, 3 once committed, which the final Select
    // checks. Each COMMIT must end the transaction, or the next iteration's START would be
    // refused.
    Exec("START TRANSACTION; DELETE FROM t WHERE a = 3; INSERT INTO t VALUES (3, 'c')");
    TVEXQuery& q = NewQuery(sql);
    q.Prepare();
    q.ExecSQL();
    // The executed statement is the parsed commit; FFlush holds whether FLUSH appeared among its
    // words.
    EXPECT_EQ(dynamic_cast<TVEXSQLCommit&>(*q.StmtHandle()->CurrentStatement()).FFlush, flush);
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_EQ(q.RowsAffected(), 0);
  }
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "2", "3"}));
}

TEST_F(Transaction, ItSpansExecutionsUntilRolledBackOrCommitted) {
  Exec("START TRANSACTION");
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_EQ(Exec("DELETE FROM t"), 3);
  // The DELETE is already visible to this session, so the copy finds no rows: 0 affected.
  EXPECT_EQ(Exec("INSERT INTO t SELECT * FROM t"), 0);
  EXPECT_EQ(Exec("INSERT INTO t VALUES (9, 'z')"), 1);
  EXPECT_EQ(Select("SELECT a FROM t"), (Rows{"9"}));
  // Undoes the DELETE and the INSERT of 9 together, though they ran in separate executions.
  Exec("ROLLBACK");
  EXPECT_EQ(Select("SELECT a, b FROM t ORDER BY a"), (Rows{"1|a", "2|b", "3|c"}));

  Exec("START TRANSACTION; DELETE FROM t WHERE a = 1");
  Exec("COMMIT");
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"2", "3"}));
}

TEST_F(Transaction, TheDatabaseComponentsRefusalsPassThrough) {
  Exec("START TRANSACTION");
  EXPECT_THROW(
      {
        try {
          Exec("START TRANSACTION");
        } catch (const db::EDatabaseError& e) {
          EXPECT_THAT(e.what(), HasSubstr("Database is already within a transaction"));
          // Rethrown after the message check so EXPECT_THROW still sees the error.
          throw;
        }
      },
      db::EDatabaseError);
  // Ends the transaction the first START opened.
  Exec("ROLLBACK");
}

TEST_F(Transaction, OnTheSessionsOwnMemoryComponentItLastsUntilEndedOrTheComponentIsDropped) {
  // Each query on "MEMORY" finds the component the session made for the
  // first and kept.
  auto onMemory = [](std::string_view Text) {
    TVEXQuery q(nullptr);
    q.SetDatabaseName("MEMORY");
    q.SQL().SetText(Text);
    q.ExecSQL();
  };
  auto createsTable = [&] {
    return CodeOf([&] { onMemory("CREATE TABLE Scratch (a INTEGER); DROP TABLE Scratch"); });
  };
  onMemory("START TRANSACTION");
  // With a transaction open on the component, creating a table there fails with this code; after
  // ROLLBACK the same statements succeed.
  EXPECT_EQ(createsTable(), 30248);
  onMemory("ROLLBACK");
  EXPECT_EQ(createsTable(), 0);

  onMemory("START TRANSACTION");
  // Dropping the session's connections drops the MEMORY component with its open transaction. The
  // next query then finds a new component, with no transaction, and can create the table.
  GetDefaultSession().DropConnections();
  EXPECT_EQ(GetDefaultSession().FindDatabase("MEMORY"), nullptr);
  EXPECT_EQ(createsTable(), 0);
}

TEST_F(Transaction, InsideItTheStatementsTakeNoWriteLock) {
  Exec("CREATE TABLE u (a INTEGER, b VARCHAR(10)); INSERT INTO u VALUES (7, 'g')");
  OpenHolder("t");
  // A reader's shared lock: outside a transaction no statement gets the write
  // lock (see the DELETE and INSERT tests).
  ASSERT_TRUE(HolderTakes(ltS));
  // A statement that waited on the holder's shared lock would sleep on this clock. A count of zero
  // shows that neither the DELETE nor the INSERT waited.
  testsupport::FakeClockScope clock;
  Exec("START TRANSACTION");
  EXPECT_EQ(Exec("DELETE FROM t WHERE a = 2"), 1);
  EXPECT_EQ(Exec("INSERT INTO t SELECT * FROM u"), 1);
  EXPECT_EQ(clock.Clock.SleepCount(), 0u);
  Exec("ROLLBACK");
  HolderGives(ltS);
  EXPECT_EQ(Select("SELECT a FROM t ORDER BY a"), (Rows{"1", "2", "3"}));
  // Once the holder gives up its shared lock it can take the exclusive one, so the rolled-back
  // transaction left no lock on t.
  ASSERT_TRUE(HolderTakes(ltX));
  HolderGives(ltX);
}

}  // namespace
