// The shared table object over the fake engine: table creation, DDL and its
// refusals, indexes with their constraints, the per-operation change set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "FakePageStore.h"
#include "VEXDatabaseFakes.h"
#include "VEXManagerFakes.h"
#include "rtl/Lists.h"
#include "storage/VEXTableData.h"
#include "support/StringLists.h"

namespace vex {
namespace {

using testing::AddField;
using testing::ExpectVEXError;
using testing::FakeDatabaseData;
using testing::FakePageStore;
using testing::FakeTableData;
using testing::NullRecord;
using testing::TestCursor;
using testing::TestSession;

using testsupport::List;

// Sets the process-wide design flag for one scope.
struct DesignTime {
  // Sets the flag on construction. The destructor always clears it rather than restoring the
  // earlier value, so a nested guard ends design mode when the inner one goes out of scope.
  explicit DesignTime(bool on) { SetDesignMode(on); }
  ~DesignTime() { SetDesignMode(false); }
};

// A "Guests" table of a database file: Id (autoincrement), Name, City, with a
// unique index on Name.
class TableDataTest : public ::testing::Test {
 protected:
  // The session is connected before the table object is looked up. The table is then created from
  // local definitions, and the cursor is opened last with the definitions the table now holds.
  void SetUp() override {
    session.SetConnected(true);
    // The cast relies on this fake database handing out FakeTableData objects; every later member
    // call through `table` depends on it.
    table = static_cast<FakeTableData*>(db.FindOrCreateTableData(cursor));
    TVEXFieldDefs fields;
    AddField(fields, "Id", aftAutoInc);
    AddField(fields, "Name", aftString, 10);
    AddField(fields, "City", aftString, 10);
    TVEXIndexDefs indexes;
    TVEXIndexDef* byName = indexes.AddCreated();
    byName->Name = "ByName";
    byName->Unique = true;
    // The three lists run in parallel, one entry per index column: field name, direction and case
    // option.
    byName->AssignByNames(List({"Name"}), List({"ASC"}), List({"CASE"}));
    TVEXConstraintDefs constraints;
    table->CreateTable(&cursor, fields, indexes, constraints);
    // This copy is made after CreateTable so that the cursor carries the object ids that creation
    // assigned. The first test checks those ids.
    cursor.FieldDefs().Assign(table->FieldManager()->FieldDefs());
    table->OpenTable(cursor);
  }

  TVEXFieldDefs& Fields() { return table->FieldManager()->FieldDefs(); }
  TVEXIndexDefs& Indexes() { return table->IndexManager()->IndexDefs(); }
  // Precondition: an index of that name exists, because the result is dereferenced without a
  // check.
  int32_t IndexID(const char* name) { return Indexes().GetIndexDefByName(name)->ObjectID; }

  // Builds a record with every field null, fills both text fields and clears their null bits. The
  // field manager then fills the autoincrement Id before the cursor's record is inserted. Values
  // must fit the 10-character fields together with their terminator.
  void Insert(const char* name, const char* city) {
    cursor.Record = NullRecord(Fields());
    auto text = [&](int32_t fieldNo, const char* value) {
      std::memcpy(cursor.Record.data() + Fields().GetDef(fieldNo)->MemoryOffset, value,
                  std::strlen(value) + 1);
      // A false bit marks the field as not null; GetBitFromBuffer returns true for a null field.
      SetBitInBuffer(false, fieldNo, cursor.Record.data());
    };
    text(1, name);
    text(2, city);
    // The Id comes from the table's autoincrement counter here, not from the caller. After
    // EmptyTable the next insert therefore gets 1.
    table->FieldManager()->ApplyAutoincsToRecordBuffer(session, cursor.Record.data());
    table->Insert(cursor);
  }

  // Members are built in declaration order, and each takes the one above it: pages, then db,
  // session and cursor. Reordering them would hand a constructor an unbuilt object.
  FakePageStore pages;
  FakeDatabaseData db{&pages};
  TestSession session{&db};
  TestCursor cursor{session, "Guests"};
  FakeTableData* table = nullptr;
};

TEST_F(TableDataTest, CreationGivesEveryDefinitionADatabaseIdAndSizesTheCursor) {
  // Fields are numbered from 1 in their order, and the index takes the next id (4). One sequence
  // covers every definition of the table.
  for (int32_t i = 0; i < Fields().Count(); ++i) EXPECT_EQ(Fields().GetDef(i)->ObjectID, 1 + i);
  EXPECT_EQ(Indexes().GetDef(0)->ObjectID, 4);
  ASSERT_EQ(table->ConstraintManager()->ConstraintDefs().Count(), 0);

  table->InitCursorBuffers(cursor);
  // Three fields need three null bits, which fit in one byte, so the field values start at offset
  // 1.
  EXPECT_EQ(cursor.FieldValuesOffset(), 1) << "after the null bitmap";
  EXPECT_EQ(cursor.RecordSize(), Fields().GetMemoryRecordBufferSize());
  EXPECT_EQ(table->RecordManager()->RecordBufferSize(), cursor.RecordSize());
}

TEST_F(TableDataTest, DDLIsRefusedWithItsCodes) {
  TestCursor other(session, "Other");
  // A second table object with nothing created yet, used only by the two CreateTable refusals.
  auto* empty = static_cast<FakeTableData*>(db.FindOrCreateTableData(other));
  TVEXFieldDefs noFields;
  TVEXIndexDefs noIndexes;
  TVEXConstraintDefs foreignKey;
  foreignKey.AddUnique()->ConstraintType = ctFK;
  TVEXFieldDefs someFields;
  AddField(someFields, "A", aftInteger);
  TVEXConstraintDefs noConstraints;

  struct Case {
    const char* What;
    int32_t Code;
    std::function<void()> Run;
  } cases[] = {
      {"rename a table a cursor has open", 10150, [&] { table->RenameTable("Visitors", nullptr); }},
      {"... also at design time", 10150,
       [&] {
         DesignTime on(true);
         table->RenameTable("Visitors", nullptr);
       }},
      {"delete a table a cursor has open", 20017, [&] { table->DeleteTable(nullptr, false); }},
      {"rename a field that does not exist", 30343, [&] { table->RenameField("Phone", "Tel"); }},
      {"rename a field onto another's name", 30344, [&] { table->RenameField("Name", "City"); }},
      {"... in another letter case", 30344, [&] { table->RenameField("Name", "NAME"); }},
      {"create with a foreign key", 30058,
       [&] { empty->CreateTable(&other, someFields, noIndexes, foreignKey); }},
      {"create without fields", 10131,
       [&] { empty->CreateTable(&other, noFields, noIndexes, noConstraints); }},
  };
  // Every case must throw exactly its code. Only the rename refusals also have their full message
  // checked, including the quoted table name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string message = ExpectVEXError(c.Code, c.Run);
    if (c.Code == 10150) {
      EXPECT_EQ(message,
                "Cannot rename table 'Guests'. Table is open by another dataset - Native error: "
                "10150");
    }
  }
  // None of the refused operations changed the name or the field definitions.
  EXPECT_EQ(table->TableName(), "Guests");
  EXPECT_NE(Fields().GetFieldDefByName("Name"), nullptr);

  // What the refusals leave possible.
  table->DeleteTable(nullptr, true);  // a designer may
  {
    // Unlike the 10131 case above, design time accepts a table created without fields.
    DesignTime on(true);
    TVEXFieldDefs none;
    TVEXConstraintDefs nothing;
    empty->CreateTable(&other, none, noIndexes, nothing);
  }
  // Closing the fixture's cursor is what lets the rename that was refused at the start of this
  // test go through.
  table->CloseTable(cursor);
  table->RenameTable("Visitors", nullptr);
  EXPECT_EQ(table->TableName(), "Visitors");
  // The lookup of the old name ignores case, and the new name is carried into the index columns
  // that use the field.
  table->RenameField("name", "Guest");
  EXPECT_EQ(Fields().GetDef(1)->Name, "Guest");
  EXPECT_EQ(Indexes().GetIndexDef(0)->GetIndexColumn(0)->FieldName, "Guest");
}

TEST_F(TableDataTest, EmptyTableRestartsAutoincrementsAndEmptiesTheIndexes) {
  Insert("Ann", "Oslo");
  Insert("Bob", "Rome");
  // Two inserts advanced the first autoincrement counter to 2, and the unique index root holds one
  // entry per record.
  EXPECT_EQ(table->FieldManager()->LastAutoIncValues()[0], 2);
  const int32_t root = Indexes().GetIndexDef(0)->RootPageNo;
  EXPECT_EQ(table->Store.Roots.at(root).size(), 2u);

  // The session's records are emptied before EmptyTable. EmptyTable itself resets the counters and
  // clears the index roots checked below.
  table->Records()->Empty(session.SessionID());
  table->EmptyTable(&cursor);
  EXPECT_EQ(table->FieldManager()->LastAutoIncValues()[0], 0);
  EXPECT_TRUE(table->Store.Roots.at(root).empty());
  Insert("Cid", "Bern");
  EXPECT_EQ(testing::GetField<int32_t>(Fields(), cursor.Record, 0), 1);
}

TEST_F(TableDataTest, FindOrCreateIndexLeavesTheCursorWhereItStood) {
  Insert("Ann", "Oslo");
  // A position that no record of this test has. It checks that the index calls save and restore
  // the cursor's position instead of leaving it on a found record.
  cursor.CurrentRecordID = {5, 3};
  cursor.FirstPosition = false;
  cursor.LastPosition = true;
  auto expectInPlace = [&] {
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 5);
    EXPECT_EQ(cursor.CurrentRecordID.PageItemNo, 3);
    EXPECT_FALSE(cursor.FirstPosition);
    EXPECT_TRUE(cursor.LastPosition);
  };

  bool created = true;
  // Identical column, direction and case lists find the existing unique index, so its name comes
  // back and `created` is set to false.
  EXPECT_EQ(
      table->FindOrCreateIndex(cursor, List({"Name"}), List({"ASC"}), List({"CASE"}), created),
      "ByName");
  EXPECT_FALSE(created);
  expectInPlace();
  EXPECT_TRUE(table->IndexExists(cursor, List({"Name"}), List({"ASC"}), List({"CASE"})));
  EXPECT_FALSE(table->IndexExists(cursor, List({"City"}), List({"ASC"}), List({"CASE"})));

  const std::string temp =
      table->FindOrCreateIndex(cursor, List({"City"}), List({"ASC"}), List({"CASE"}), created);
  EXPECT_TRUE(created);
  // rfind with a start position of 0 tests whether the generated name begins with the temporary
  // prefix.
  EXPECT_EQ(temp.rfind("TEMPORARY_INDEX_", 0), 0u) << temp;
  expectInPlace();

  // A failure cancels the session's change set and still puts the cursor back.
  TVEXPage* page = pages.AddPage(session.SessionID(), 10);
  pages.PutPage(page);
  // The next index build fails with 20119.
  table->Store.FailNextCreate = true;
  ExpectVEXError(20119, [&] {
    table->FindOrCreateIndex(cursor, List({"Id"}), List({"ASC"}), List({"CASE"}), created);
  });
  expectInPlace();
  EXPECT_EQ(pages.DirtyCount(session.SessionID()), 0);
  EXPECT_EQ(pages.Writes, 0);
  // The two are ByName and the temporary City index made above; the failed Id index left no
  // definition.
  EXPECT_EQ(Indexes().Count(), 2) << "no definition of the failed index";
}

TEST_F(TableDataTest, AnIndexAndItsConstraintComeAndGoTogether) {
  TVEXConstraintDefs& constraints = table->ConstraintManager()->ConstraintDefs();
  // Set so that each AddIndex call below can be checked for leaving the position unchanged.
  cursor.CurrentRecordID = {9, 1};

  TVEXIndexDef byCity;
  byCity.Name = "ByCity";
  byCity.Unique = true;
  byCity.AssignByNames(List({"City"}), List({"ASC"}), List({"CASE"}));
  table->AddIndex(byCity, cursor);
  ASSERT_EQ(constraints.Count(), 1);
  // A unique index added through a normal cursor gets a unique constraint, named from the prefix
  // and its field.
  EXPECT_EQ(constraints.GetDef(0)->Name, "C_Unique$City");
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 9);

  // A temporary cursor's index carries no constraint; a failed build leaves
  // the cursor where it was.
  TestCursor temporary(session, "Guests");
  temporary.SetTemporary(true);
  temporary.FieldDefs().Assign(Fields());
  TVEXIndexDef byBoth;
  byBoth.Name = "ByBoth";
  byBoth.Unique = true;
  byBoth.AssignByNames(List({"Name", "City"}), List({"ASC", "ASC"}), List({"CASE", "CASE"}));
  // The temporary cursor's unique index adds no constraint, so the count stays at 1.
  table->AddIndex(byBoth, temporary);
  EXPECT_EQ(constraints.Count(), 1);
  table->Store.FailNextCreate = true;
  TVEXIndexDef broken;
  broken.Name = "Broken";
  broken.AssignByNames(List({"Id"}), List({"ASC"}), List({"CASE"}));
  ExpectVEXError(20119, [&] { table->AddIndex(broken, cursor); });
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, 9);

  // Deleting the index also removes the constraint that came with it.
  table->DeleteIndex(byCity.ObjectID, &cursor);
  EXPECT_EQ(constraints.Count(), 0);
  table->DeleteAllIndexes(&cursor);
  EXPECT_EQ(Indexes().Count(), 0);
}

TEST_F(TableDataTest, UniqueTestOpensNoIndexOnAnEmptyTable) {
  const int32_t id = IndexID("ByName");
  // The index is closed first, so a non-null FindOpenIndex below would show that the test had
  // opened it.
  table->IndexManager()->CloseIndex(id);
  std::vector<uint8_t> record = NullRecord(Fields());
  EXPECT_FALSE(table->IsUniqueConstraintFailed(0, id, record.data(), nullptr, true, {-1, 0}));
  EXPECT_EQ(table->IndexManager()->FindOpenIndex(id), nullptr);

  Insert("Ann", "Oslo");
  std::vector<uint8_t> same = cursor.Record;
  // The same record's values now clash with the stored row, so the test reports a failure. The
  // index may now be opened.
  EXPECT_TRUE(table->IsUniqueConstraintFailed(0, id, same.data(), nullptr, true, {-1, 0}));
}

// Outside a transaction an operation is its own change set; inside, its
// changes wait for the database's commit.
TEST_F(TableDataTest, AnOperationCommitsItsOwnChangeSetOrCancelsIt) {
  // Adds a dirty page to the session and returns its number, which is read before PutPage.
  auto changePage = [&] {
    TVEXPage* page = pages.AddPage(session.SessionID(), 10);
    const int32_t number = page->PageNo();
    pages.PutPage(page);
    return number;
  };

  int32_t committed;
  {
    // Commit outside a transaction writes the change set right away, one write for the page.
    TVEXTableOperation operation(*table, cursor);
    committed = changePage();
    operation.Commit();
  }
  EXPECT_EQ(pages.WritesOf[committed], 1);

  int32_t failed = -1;
  // The exception leaves the scope without Commit. The operation's destructor must then cancel the
  // change set, leaving no dirty page and releasing the page it allocated.
  EXPECT_THROW(
      {
        TVEXTableOperation operation(*table, cursor);
        failed = changePage();
        throw EVEXException(20001, "failed");
      },
      EVEXException);
  EXPECT_EQ(pages.DirtyCount(session.SessionID()), 0);
  EXPECT_EQ(pages.Allocated.count(failed), 0u);

  session.StartTransaction();
  int32_t waiting;
  {
    TVEXTableOperation operation(*table, cursor);
    // Inside a transaction the operation's Commit only hands its changes on. Nothing is written
    // until the session commits, and the write then happens exactly once.
    waiting = changePage();
    operation.Commit();
  }
  EXPECT_EQ(pages.WritesOf.count(waiting), 0u);
  session.Commit(false);
  EXPECT_EQ(pages.WritesOf[waiting], 1);
  EXPECT_EQ(pages.Violations, 0);
}

TEST_F(TableDataTest, RollbackRebuildsTheTemporaryIndexesOfTheSessionsCursors) {
  Insert("Ann", "Oslo");
  bool created = false;
  table->FindOrCreateIndex(cursor, List({"City"}), List({"ASC"}), List({"CASE"}), created);
  ASSERT_TRUE(created);
  // Marks the table as changed. Without this, the rollback below would have no reason to rebuild
  // the temporary City index.
  table->Records()->Touch();  // another connection changed the table

  // Only a session that has cursors open has temporary indexes rebuilt. Session 7 has none, so
  // nothing is rebuilt; the fixture's session then gets exactly one rebuild.
  db.Rollback(7);  // no cursor of session 7 is open
  EXPECT_EQ(table->Store.Rebuilds, 0);
  db.Rollback(session.SessionID());
  EXPECT_EQ(table->Store.Rebuilds, 1);
}

}  // namespace
}  // namespace vex
