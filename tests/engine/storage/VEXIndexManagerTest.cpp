/*
 * Tests TVEXBaseIndexManager on a FakeTable with the fields Name, City and Age. It covers
 * temporary indexes made per session, their rebuild when the table's state moves, keeping indexes
 * in step through inserts, updates and deletes, navigation from records that are gone, creating,
 * dropping and emptying indexes, and renaming fields. CheckIndexes is the common check. It
 * compares each index's entries in the fake store against keys computed from every stored record,
 * and compares each definition's TableState against the table's.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "VEXTableFakes.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "rtl/Lists.h"
#include "storage/VEXIndexManager.h"
#include "storage/search/VEXScanConditions.h"
#include "support/NativeError.h"
#include "support/StringLists.h"

namespace vex {
namespace {

using testing::AddField;
using testing::FakeCursor;
using testing::FakeIndex;
using testing::FakeTable;
using testing::NullRecord;
using testsupport::CodeOf;

using testsupport::List;

// "TEMPORARY_INDEX_" and a GUID in braces: 8-4-4-4-12 hexadecimal digits.
bool IsTemporaryIndexName(const std::string& name) {
  // The prefix is 17 characters and the shape 37, so a matching name is exactly 54 characters
  // long.
  const std::string prefix = "TEMPORARY_INDEX_{";
  // 'X' stands for any hexadecimal digit; every other character must match exactly.
  const std::string shape = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  if (name.size() != prefix.size() + shape.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  for (size_t i = 0; i < shape.size(); ++i) {
    const char c = name[prefix.size() + i];
    // The cast to unsigned char keeps isxdigit defined for bytes above 0x7F. Both letter cases
    // pass.
    if (shape[i] == 'X' ? !std::isxdigit(static_cast<unsigned char>(c)) : c != shape[i])
      return false;
  }
  return true;
}

class IndexManagerTest : public ::testing::Test {
 protected:
  // Fields 0 to 2 are Name, City and Age. They are defined before the table opens.
  void SetUp() override {
    AddField(Fields(), "Name", aftString, 10);
    AddField(Fields(), "City", aftString, 10);
    AddField(Fields(), "Age", aftInteger);
    Table.Open();
  }

  TVEXFieldDefs& Fields() { return Table.Fields.FieldDefs(); }
  TVEXBaseIndexManager& Indexes() { return Table.Indexes; }

  // Fills the cursor's record with the three fields (an empty text: null).
  void Fill(FakeCursor& cursor, const std::string& name, const std::string& city, int32_t age) {
    cursor.Record = NullRecord(Fields());
    auto text = [&](int32_t fieldNo, const std::string& value) {
      // An empty text leaves the field null, since its bit is never cleared.
      if (value.empty()) return;
      // Copies the terminating zero too, so a value may be at most the field's size.
      std::memcpy(cursor.Record.data() + Fields().GetDef(fieldNo)->MemoryOffset, value.c_str(),
                  value.size() + 1);
      SetBitInBuffer(false, fieldNo, cursor.Record.data());
    };
    text(0, name);
    text(1, city);
    // Age is always set, so it is never null.
    testing::SetField<int32_t>(Fields(), cursor.Record, 2, age);
  }

  // Returns the record id the table assigned on insert.
  TVEXPageItemID Insert(const std::string& name, const std::string& city, int32_t age) {
    FakeCursor cursor(1, Fields());
    Fill(cursor, name, city, age);
    Table.Insert(cursor);
    return cursor.RecordID;
  }

  // One ascending column. CreateIndex with no cursor returns the new index's object id.
  int32_t CreatePermanent(const std::string& name, const char* field, bool unique) {
    TVEXIndexDef def;
    def.Name = name;
    def.Unique = unique;
    def.AssignByNames(List({field}), List({"ASC"}), List({"CASE"}));
    return Indexes().CreateIndex(nullptr, def);
  }

  const TVEXIndexDef& Def(int32_t id) {
    return *static_cast<TVEXIndexDef*>(Indexes().IndexDefs().GetDefByObjectId(id));
  }

  // Integrity walk: every index holds exactly one entry per stored record,
  // keyed by that record, and every definition is as current as the table.
  void CheckIndexes() {
    for (int32_t i = 0; i < Indexes().IndexDefs().Count(); ++i) {
      const TVEXIndexDef& def = *Indexes().IndexDefs().GetIndexDef(i);
      SCOPED_TRACE(def.Name.str());
      // A stale TableState would make the next synchronisation rebuild the index.
      EXPECT_EQ(def.TableState, Table.Records->TableState());
      auto* index = static_cast<FakeIndex*>(Indexes().OpenIndex(def.ObjectID));
      std::multiset<std::pair<std::string, int32_t>> expected;
      // One pair of key and page number per stored record; a multiset keeps duplicate keys.
      for (const auto& [pageNo, record] : Table.Records->Records) {
        expected.insert({index->Key(record.data()), pageNo});
      }
      // The fake store keeps each index's entries under its root page number.
      EXPECT_EQ(Table.Store.Roots.at(def.RootPageNo), expected);
    }
  }

  FakeTable Table;
};

TEST_F(IndexManagerTest, TemporaryIndexesAreMadePerSessionAndFoundAgain) {
  Insert("Ann", "Oslo", 30);
  Insert("Bob", "Rome", 40);
  FakeCursor first(1, Fields()), second(2, Fields());
  const auto names = List({"City"}), dirs = List({"ASC"}), cases = List({"CASE"});

  bool created = false;
  // created reports whether a new temporary index was made or an existing one found.
  const int32_t id = Indexes().FindOrCreateIndex(first, names, dirs, cases, created);
  EXPECT_TRUE(created);
  const TVEXIndexDef& def = Def(id);
  EXPECT_TRUE(IsTemporaryIndexName(def.Name.str())) << def.Name.str();
  EXPECT_TRUE(def.Temporary);
  EXPECT_FALSE(def.Unique);
  EXPECT_FALSE(def.Primary);
  // The session id is taken from the cursor, here 1.
  EXPECT_EQ(def.SessionID, 1);
  EXPECT_EQ(def.TableState, Table.Records->TableState());
  EXPECT_EQ(def.GetIndexColumn(0)->MaxIndexedSize, 20);
  // The new index is filled from the table's two records at once.
  EXPECT_EQ(Table.Store.Roots.at(def.RootPageNo).size(), 2u) << "filled from the table";
  // Temporary index pages are kept on the temporary page manager, and permanent ones on the
  // table's.
  EXPECT_EQ(Table.Store.PageManagers.at(def.Name.str()), &Table.TempPages);

  EXPECT_EQ(Indexes().FindOrCreateIndex(first, names, dirs, cases, created), id);
  EXPECT_FALSE(created);
  // The same columns in session 2 give a separate index.
  const int32_t other = Indexes().FindOrCreateIndex(second, names, dirs, cases, created);
  EXPECT_TRUE(created);
  EXPECT_NE(other, id);
  EXPECT_EQ(Indexes().FindOrCreateIndex(second, names, dirs, cases, created), other);
  EXPECT_FALSE(created);

  // Temporary indexes are never stored with the table.
  const int32_t permanent = CreatePermanent("ByName", "Name", false);
  EXPECT_EQ(Table.Store.PageManagers.at("ByName"), &Table.TablePages);
  TVEXMemoryStream stream;
  Indexes().SaveMetadata(stream);
  // Rewinds so the definitions are read from the start of what was saved.
  stream.Seek(0, rtl::soFromBeginning);
  TVEXIndexDefs loaded;
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.GetIndexDef(0)->ObjectID, permanent);
}

TEST_F(IndexManagerTest, SynchronisationRebuildsATemporaryIndexOnceWhenTheTableMoved) {
  Insert("Ann", "Oslo", 30);
  FakeCursor cursor(1, Fields());
  CreatePermanent("ByName", "Name", false);
  bool created = false;
  const int32_t id =
      Indexes().FindOrCreateIndex(cursor, List({"City"}), List({""}), List({""}), created);
  // Preset to true, so the call must itself report that nothing changed.
  bool changed = true;
  Indexes().SynchronizeTemporaryIndexes(cursor, changed);
  EXPECT_FALSE(changed) << "nothing moved yet";

  // Another connection changes the table: its record store moves on.
  Table.Records->Touch();
  // A rebuild's own table scan would ask again; that inner call must not
  // start a second rebuild.
  bool innerChanged = true;
  // Fires during the rebuild, making the re-entrant call described above.
  Table.Store.OnRebuild = [&] { Indexes().SynchronizeTemporaryIndexes(cursor, innerChanged); };
  Indexes().SynchronizeTemporaryIndexes(cursor, changed);
  EXPECT_TRUE(changed);
  // The inner call reports no change and starts no rebuild of its own.
  EXPECT_FALSE(innerChanged);
  EXPECT_EQ(Table.Store.Rebuilds, 1) << "the temporary index once, the permanent one never";
  EXPECT_EQ(Def(id).TableState, Table.Records->TableState());

  // The state is current again, so a second call does nothing.
  Indexes().SynchronizeTemporaryIndexes(cursor, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Table.Store.Rebuilds, 1);

  // The rebuilt index is found again after it was closed.
  Indexes().CloseIndex(id);
  EXPECT_EQ(Indexes().FindOpenIndex(id), nullptr);
  // Reopening finds the rebuilt root recorded in the definition.
  EXPECT_EQ(Indexes().OpenIndex(id)->IndexDef()->RootPageNo, Def(id).RootPageNo);
  EXPECT_EQ(Table.Store.Roots.count(Def(id).RootPageNo), 1u);
}

TEST_F(IndexManagerTest, RecordChangesKeepEveryIndexInStepWithTheTable) {
  CreatePermanent("ByName", "Name", false);
  // Ages are step or 1000 + step, all distinct, so the unique index is never violated.
  CreatePermanent("ByAge", "Age", true);
  FakeCursor other(2, Fields());
  bool created = false;
  Indexes().FindOrCreateIndex(other, List({"City", "Name"}), List({"", ""}), List({"", ""}),
                              created);
  ASSERT_TRUE(created);
  CheckIndexes();

  // A fixed seed makes the same 200 operations on every run.
  std::mt19937 random(24);
  std::vector<TVEXPageItemID> ids;
  const char* names[] = {"", "Ann", "Bob", "Cy"};
  const char* cities[] = {"", "Oslo", "Rome"};
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Sessions 1 and 2 alternate at random; session 2 owns the temporary index.
    FakeCursor cursor(1 + static_cast<int32_t>(random() % 2), Fields());
    // With no records yet, only an insert is possible.
    const unsigned action = ids.empty() ? 0 : random() % 3;
    if (action == 0) {
      Fill(cursor, names[random() % 4], cities[random() % 3], step);
      Table.Insert(cursor);
      ids.push_back(cursor.RecordID);
    } else {
      const size_t pick = random() % ids.size();
      cursor.RecordID = ids[pick];
      // The cursor carries the stored bytes, so Update and Delete see the record's old keys.
      cursor.Record = Table.Records->Records.at(int32_t{ids[pick].PageNo});
      if (action == 1) {
        Fill(cursor, names[random() % 4], cities[random() % 3], 1000 + step);
        Table.Update(cursor);
      } else {
        Table.Delete(cursor);
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    }
    CheckIndexes();
    // Stops at the first failure rather than repeating it for every later step.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(IndexManagerTest, DeletingARecordAnotherConnectionRemovedLeavesTheIndexesAlone) {
  CreatePermanent("ByName", "Name", false);
  FakeCursor cursor(1, Fields());
  Fill(cursor, "Ann", "Oslo", 1);
  Table.Insert(cursor);
  const TVEXIndexDef& def = *Indexes().IndexDefs().GetIndexDef(0);
  const int32_t stateBefore = def.TableState;
  TVEXPageItemID gone = cursor.RecordID;
  // Session 2 removes the record straight from the record store, bypassing the index manager.
  Table.Records->DeleteRecord(2, gone);

  // Deleting that record again through the indexes changes neither the entries nor TableState.
  Indexes().DeleteRecord(cursor);
  EXPECT_EQ(def.TableState, stateBefore);
  EXPECT_EQ(Table.Store.Roots.at(def.RootPageNo).size(), 1u);
}

TEST_F(IndexManagerTest, MovingFromARecordThatIsGoneAsksForTheClosestEntry) {
  const int32_t id = CreatePermanent("ByName", "Name", false);
  const TVEXPageItemID kept = Insert("Ann", "Oslo", 1);
  const TVEXPageItemID removed = Insert("Bob", "Rome", 2);
  TVEXPageItemID gone = removed;
  // Bob is removed from the record store only, so the index still holds his entry.
  Table.Records->DeleteRecord(2, gone);
  std::vector<uint8_t> buffer = NullRecord(Fields());
  // A place in the index the cursor cached: none, one of the table state
  // before the record went, or one for another record.
  enum Cached { kNone, kOlderState, kOtherRecord };
  struct Case {
    const char* Name;
    TVEXPageItemID RecordID;
    bool FirstPosition;
    Cached Cache;
    const char* Expected;
  };
  const Case cases[] = {
      {"on a stored record", kept, false, kNone, "GetRecordBuffer"},
      {"on a record that is gone", removed, false, kNone, "GetClosestRecordBuffer"},
      {"gone since the cursor's place was cached", removed, false, kOlderState,
       "GetClosestRecordBuffer"},
      {"gone, a place of another record cached", removed, false, kOtherRecord,
       "GetClosestRecordBuffer"},
      {"before the first record", removed, true, kNone, "GetRecordBuffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVEXIndexPositionCache cache;
    cache.Position = std::make_unique<TVEXIndexPosition>();
    cache.IndexID = id;
    // kOtherRecord caches the place of the kept record instead.
    cache.RecordID = c.Cache == kOtherRecord ? kept : c.RecordID;
    // kOlderState makes the cache one table state behind the current one.
    cache.TableState = Table.Records->TableState() - (c.Cache == kOlderState ? 1 : 0);
    TVEXNavigationInfo info;
    info.GetRecordMode = grmNext;
    info.IndexID = id;
    info.RecordID = c.RecordID;
    info.RecordBuffer = buffer.data();
    info.FirstPosition = c.FirstPosition;
    // The cache is passed only when the case has one.
    Indexes().GetRecordBuffer(1, info, c.Cache == kNone ? nullptr : &cache,
                              Table.Records->TableState());
    // FakeIndex records which fetch the manager asked for last.
    EXPECT_EQ(static_cast<FakeIndex*>(Indexes().FindOpenIndex(id))->LastCall, c.Expected);
    EXPECT_EQ(info.GetRecordMode, grmNext) << "the caller's step is passed on unchanged";
  }
}

TEST_F(IndexManagerTest, CreatingTakesANewIdAndAFailedBuildLeavesNoDefinition) {
  Insert("Ann", "Oslo", 1);
  TVEXIndexDef def;
  def.Name = "ByCity";
  def.AssignByNames(List({"City"}), List({""}), List({""}));
  FakeCursor cursor(1, Fields());
  // Built with a cursor this time, from the record already in the table.
  const int32_t id = Indexes().CreateIndex(&cursor, def);
  // 1000 is the first id this table hands out.
  EXPECT_EQ(id, 1000);
  EXPECT_EQ(def.ObjectID, 1000) << "the caller's definition takes the id";
  EXPECT_EQ(Def(id).RootPageNo, def.RootPageNo);
  EXPECT_GE(def.RootPageNo, 1);
  // The index used while building is closed again once the build is done.
  EXPECT_EQ(Indexes().FindOpenIndex(id), nullptr) << "the building object is not kept open";

  TVEXIndexDef failing;
  failing.Name = "Broken";
  failing.AssignByNames(List({"Age"}), List({""}), List({""}));
  // The next index creation in the store fails, and the manager raises 20119.
  Table.Store.FailNextCreate = true;
  EXPECT_EQ(CodeOf([&] { Indexes().CreateIndex(&cursor, failing); }), 20119);
  EXPECT_EQ(Indexes().IndexDefs().Count(), 1);
  EXPECT_EQ(Indexes().IndexDefs().GetDefByName("Broken"), nullptr);
  // "Broken" took 1001 before failing, so the next id is 1002.
  EXPECT_EQ(Table.NextObjectId, 1002) << "the failed index's id is spent";
}

TEST_F(IndexManagerTest, DroppingOpensTheIndexFirstAndTemporaryOnesGoTogether) {
  const int32_t permanent = CreatePermanent("ByName", "Name", false);
  FakeCursor first(1, Fields()), second(2, Fields());
  bool created = false;
  Indexes().FindOrCreateIndex(first, List({"City"}), List({""}), List({""}), created);
  Indexes().FindOrCreateIndex(second, List({"Age"}), List({""}), List({""}), created);
  ASSERT_EQ(Indexes().IndexDefs().Count(), 3);

  // An unknown id is refused with 20018 whether dropping or opening.
  EXPECT_EQ(CodeOf([&] { Indexes().DropIndex(1, 4711); }), 20018);
  EXPECT_EQ(CodeOf([&] { Indexes().OpenIndex(4711); }), 20018);

  // Both temporary indexes go, the one made by session 2 as well, and the store counts two drops.
  Indexes().DropTemporaryIndexes(1);
  ASSERT_EQ(Indexes().IndexDefs().Count(), 1);
  EXPECT_EQ(Indexes().IndexDefs().GetIndexDef(0)->ObjectID, permanent);
  EXPECT_EQ(Table.Store.Drops, 2);

  // Never opened: the drop opens it, frees its pages and closes it again.
  const int32_t root = Def(permanent).RootPageNo;
  Indexes().DropIndex(1, permanent);
  EXPECT_EQ(Table.Store.Roots.count(root), 0u);
  EXPECT_EQ(Indexes().IndexDefs().Count(), 0);
  EXPECT_EQ(Indexes().FindOpenIndex(permanent), nullptr);
}

TEST_F(IndexManagerTest, ANewTablesIndexesAreBuiltFromTheirDefinitionsAndEmptiedInPlace) {
  TVEXIndexDefs defs;
  for (const char* name : {"ByName", "ByCity", "ByAge"}) {
    TVEXIndexDef* def = defs.AddCreated();
    def->Name = name;
    // Ids come from the table, as CreateIndex would take them.
    def->ObjectID = Table.GetNewObjectId();
    def->SetColumnCount(1);
    // name + 2 skips "By", giving the field names Name, City and Age.
    def->GetIndexColumn(0)->FieldName = name + 2;
  }
  // Definitions are taken first; the next call makes their index pages, with no cursor and so no
  // records to load.
  Indexes().CreateIndexDefs(defs);
  Indexes().CreateIndexesByIndexDefs(nullptr);
  for (int32_t i = 0; i < 3; ++i) EXPECT_GE(Indexes().IndexDefs().GetIndexDef(i)->RootPageNo, 1);
  Insert("Ann", "Oslo", 1);
  Insert("Bob", "Rome", 2);
  CheckIndexes();

  // Emptying keeps each root page but removes its entries and leaves the index closed.
  Indexes().EmptyAllIndexes(1);
  for (int32_t i = 0; i < 3; ++i) {
    const TVEXIndexDef& def = *Indexes().IndexDefs().GetIndexDef(i);
    EXPECT_TRUE(Table.Store.Roots.at(def.RootPageNo).empty()) << def.Name.str();
    EXPECT_EQ(Indexes().FindOpenIndex(def.ObjectID), nullptr);
  }
}

TEST_F(IndexManagerTest, RenamedFieldIsRenamedInEveryIndexWhateverTheLetterCase) {
  TVEXIndexDefs defs;
  auto add = [&](const char* name, std::initializer_list<const char*> columns) {
    TVEXIndexDef* def = defs.AddCreated();
    def->Name = name;
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t c = 0;
    for (const char* column : columns) def->GetIndexColumn(c++)->FieldName = column;
  };
  add("A", {"name", "City"});
  add("B", {"City", "NAME"});
  add("C", {"\xC9tat"});  // accented capital in the 8-bit code page
  add("D", {"Names"});
  Indexes().CreateIndexDefs(defs);
  // "name" and "NAME" are renamed too, but "Names" is a different field and stays.
  Indexes().RenameField("Name", "FullName");
  // The lower-case form matches the capital stored in "C", so the match ignores case in the 8-bit
  // code page as well.
  Indexes().RenameField("\xE9tat", "State");
  auto column = [&](int32_t def, int32_t col) {
    return Indexes().IndexDefs().GetIndexDef(def)->GetIndexColumn(col)->FieldName;
  };
  EXPECT_EQ(column(0, 0), "FullName");
  EXPECT_EQ(column(0, 1), "City");
  EXPECT_EQ(column(1, 1), "FullName");
  EXPECT_EQ(column(2, 0), "State");
  EXPECT_EQ(column(3, 0), "Names");
}

}  // namespace
}  // namespace vex
