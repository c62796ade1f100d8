// What the "MEMORY" and "TEMP" databases do alike (their common base in
// VEXMemEngineSupport.h), run on both: sessions, object ids and a table's
// life to the database's end, indexes made with the table, added and dropped afterwards, and the
// BLOB descriptor of a new value with each engine's own error code.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../VEXDatabaseFakes.h"
#include "rtl/Lists.h"
#include "storage/btree/VEXBTreeRecordIndex.h"
#include "storage/memory/VEXMemEngine.h"
#include "storage/temp/VEXTempEngine.h"
#include "support/NativeError.h"

namespace vex {
namespace {

using testing::AddField;
using testing::NullRecord;
using testing::SetField;
using testing::TestCursor;
using testing::TestSession;
using testsupport::RaisesNativeError;

// Each engine's name and the codes its own operations raise where the base
// now does the work.
struct MemoryEngine {
  using Database = TVEXMemoryDatabaseData;
  static constexpr const char* kName = "MEMORY";
  static constexpr int32_t kBlobOfNoBlobField = 10112;
};
struct TemporaryEngine {
  using Database = TVEXTemporaryDatabaseData;
  static constexpr const char* kName = "TEMP";
  static constexpr int32_t kBlobOfNoBlobField = 10140;
};

TVEXIndexDef& AddIndexDef(TVEXIndexDefs& Indexes, const std::string& Name,
                          const std::string& Column) {
  TVEXIndexDef* def = Indexes.AddCreated();
  def->Name = Name;
  rtl::TStringList names, dirs, cases;
  names.Add(Column);
  dirs.Add("ASC");
  cases.Add("CASE");
  def->AssignByNames(names, dirs, cases);
  return *def;
}

template <class Engine>
class InProcessEngineTest : public ::testing::Test {
 protected:
  using Database = typename Engine::Database;

  // Table "Items" (Id integer, Name string 20, Data BLOB) made without a
  // cursor with the index ById, then opened by the cursor.
  TVEXTableData& MakeTable() VEX_NO_THREAD_SAFETY_ANALYSIS {
    session.SetConnected(true);
    TVEXTableData& table = *db->FindOrCreateTableData(cursor);
    TVEXFieldDefs fields;
    AddField(fields, "Id", aftInteger);
    AddField(fields, "Name", aftString, 20);
    AddField(fields, "Data", aftBlob);
    TVEXIndexDefs indexes;
    AddIndexDef(indexes, "ById", "Id");
    TVEXConstraintDefs constraints;
    table.CreateTable(nullptr, fields, indexes, constraints);
    table.InitCursorBuffers(cursor);
    cursor.FieldDefs().Assign(table.FieldManager()->FieldDefs());
    table.OpenTable(cursor);
    return table;
  }

  bool Insert(TVEXTableData& Table, int32_t Id) VEX_NO_THREAD_SAFETY_ANALYSIS {
    const TVEXFieldDefs& fields = Table.FieldManager()->FieldDefs();
    cursor.Record = NullRecord(fields);
    cursor.SetCurrentRecordBuffer(cursor.Record.data());
    SetField<int32_t>(fields, cursor.Record, 0, Id);
    const std::string name = "n" + std::to_string(Id % 97);
    std::memcpy(cursor.Record.data() + fields.GetDef(1)->MemoryOffset, name.c_str(),
                name.size() + 1);
    SetBitInBuffer(false, 1, cursor.Record.data());
    return Table.InsertRecord(cursor);
  }

  // Every index of the table passes its integrity walk, and a walk of the
  // table in its order reads Count records.
  void ExpectIndexesHold(TVEXTableData& Table, int64_t Count) VEX_NO_THREAD_SAFETY_ANALYSIS {
    const TVEXIndexDefs& defs = Table.IndexManager()->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const int32_t id = defs.GetDef(i)->ObjectID;
      SCOPED_TRACE(defs.GetDef(i)->Name.str());
      auto* index = static_cast<TVEXBTreeRecordIndex*>(Table.IndexManager()->OpenIndex(id));
      EXPECT_NO_THROW(index->CheckIntegrity(0));
      cursor.SetIndexID(id);
      cursor.FirstPosition = true;
      cursor.LastPosition = false;
      int64_t read = 0;
      while (Table.GetRecordBuffer(cursor, grmNext) == grrOK) ++read;
      EXPECT_EQ(read, Count);
    }
    cursor.SetIndexID(-1);
    Table.PageManager()->CheckInvariants();
  }

  std::unique_ptr<Database> db = std::make_unique<Database>();
  TestSession session{db.get()};
  TestCursor cursor{session, "Items"};
};

using Engines = ::testing::Types<MemoryEngine, TemporaryEngine>;
class EngineNames {
 public:
  template <class Engine>
  static std::string GetName(int) {
    return Engine::kName;
  }
};
TYPED_TEST_SUITE(InProcessEngineTest, Engines, EngineNames);

TYPED_TEST(InProcessEngineTest, SessionsObjectIdsAndATablesLife) {
  auto& db = *this->db;
  EXPECT_EQ(db.DatabaseName(), TypeParam::kName);
  EXPECT_EQ(db.PageManager(), nullptr) << "each table has its own";
  this->session.SetSessionID(7);
  this->session.SetConnected(true);
  EXPECT_EQ(this->session.SessionID(), 0) << "every session shares one change set";
  EXPECT_EQ(db.GetNewObjectId(), 1);
  EXPECT_EQ(db.GetNewObjectId(), 2);

  TestCursor same{this->session, "ITEMS"}, other{this->session, "Other"};
  {
    TVEXLockGuard lock(db.DatabaseLock());
    TVEXTableData* items = db.FindOrCreateTableData(this->cursor);
    EXPECT_EQ(items->TableName(), "Items");
    EXPECT_EQ(db.FindOrCreateTableData(same), items) << "names compare in any letter case";
    TVEXTableData* second = db.FindOrCreateTableData(other);
    ASSERT_EQ(db.TableDataList().size(), 2u);

    items->OpenTable(this->cursor);
    EXPECT_THAT([&] { items->DeleteTable(&this->cursor, false); }, RaisesNativeError(20017));
    items->DeleteTable(&this->cursor, true);
    EXPECT_EQ(db.TableDataList().size(), 2u) << "a designer's delete keeps a table still open";
    second->DeleteTable(nullptr, false);
    ASSERT_EQ(db.TableDataList().size(), 1u) << "a table no cursor has open goes";
    EXPECT_EQ(db.TableDataList().front().get(), items);
  }
  this->session.SetConnected(false);
  this->db.reset();  // frees the table still open, reporting, not raising
}

// The index made with the table, one added to the filled table and one
// added to it empty, then dropped: each is committed with the operation
// (the table's pages hold them whole) and follows the inserts.
TYPED_TEST(InProcessEngineTest, IndexesMadeAddedAndDroppedStayWholeInTheTablesPages) {
  TVEXLockGuard lock(this->db->DatabaseLock());
  TVEXTableData& table = this->MakeTable();
  TVEXIndexDefs byName;
  TVEXIndexDef& nameDef = AddIndexDef(byName, "ByName", "Name");
  table.AddIndex(nameDef, this->cursor);
  ASSERT_EQ(table.IndexManager()->IndexDefs().Count(), 2);
  const int32_t pagesBefore = table.PageManager()->PageCount();
  for (int32_t id = 0; id < 600; ++id) ASSERT_TRUE(this->Insert(table, 600 - id));
  this->ExpectIndexesHold(table, 600);
  EXPECT_GT(table.PageManager()->PageCount(), pagesBefore + 2) << "the indexes span pages";

  const int32_t nameID = table.IndexManager()->IndexDefs().GetDef(1)->ObjectID;
  const int32_t pagesWithBoth = table.PageManager()->PageCount();
  table.DeleteIndex(nameID, &this->cursor);
  ASSERT_EQ(table.IndexManager()->IndexDefs().Count(), 1);
  EXPECT_LT(table.PageManager()->PageCount(), pagesWithBoth) << "its pages were given back";
  for (int32_t id = 601; id <= 650; ++id) ASSERT_TRUE(this->Insert(table, id));
  this->ExpectIndexesHold(table, 650);
}

// A BLOB stream opened on a field that holds no BLOB is refused with the
// engine's code; one on the BLOB field starts empty for writing.
TYPED_TEST(InProcessEngineTest, ABlobStreamOnlyOnABlobField) {
  TVEXLockGuard lock(this->db->DatabaseLock());
  TVEXTableData& table = this->MakeTable();
  this->cursor.Record = NullRecord(table.FieldManager()->FieldDefs());
  this->cursor.SetCurrentRecordBuffer(this->cursor.Record.data());
  for (int32_t field : {0, 1, 3, -1}) {
    SCOPED_TRACE(field);
    EXPECT_THAT([&] { table.InternalCreateBlobStream(this->cursor, false, field, bomWrite); },
                RaisesNativeError(TypeParam::kBlobOfNoBlobField));
  }
  std::unique_ptr<TVEXStream> stream =
      table.InternalCreateBlobStream(this->cursor, false, 2, bomWrite);
  EXPECT_EQ(stream->GetSize(), 0);
}

}  // namespace
}  // namespace vex
