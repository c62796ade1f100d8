// The table component on a database file made by the engine: tables opened by
// name with their definitions, index choice, structure operations, key
// search, ranges, master-detail and the provider's key fields.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "db/FieldDefs.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXExcept.h"
#include "rtl/Lists.h"
#include "rtl/Variant.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::RaisesNativeError;
using namespace vex;

std::vector<rtl::Variant> Keys(std::initializer_list<rtl::Variant> Values) { return Values; }

class Table : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vex";
    testsupport::CreateDatabaseFile(
        File, {.PageSize = 4096, .PageCountInExtent = 8, .MaxSessionCount = 500});
    Database = std::make_unique<TVEXDatabase>(nullptr);
    Database->SetDatabaseName("Hotel");
    Database->SetDatabaseFileName(File);
    Database->SetSilentMode(true);
    Database->Open();
  }
  void TearDown() override {
    Tables.clear();
    Database.reset();
  }
  TVEXTable& NewTable(const std::string& Name) {
    Tables.push_back(std::make_unique<TVEXTable>(nullptr));
    TVEXTable& t = *Tables.back();
    t.SetDatabaseName("Hotel");
    t.SetTableName(Name);
    return t;
  }
  // Runs (ID AutoInc primary, V Integer unique), empty and open.
  TVEXTable& RunsTable() {
    TVEXTable& t = NewTable("Runs");
    t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
    t.AdvFieldDefs().Add("V", aftInteger, 0, false);
    t.AdvIndexDefs().Add("ByID", "ID", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
    t.AdvIndexDefs().Add("ByV", "V", db::TIndexOptions{db::ixUnique}, false, "", "", "");
    t.CreateTable();
    t.Open();
    return t;
  }
  // Appends V to a Runs table; the ID the post gave it.
  static int32_t PostRun(TVEXTable& T, int32_t V) {
    T.Append();
    T.FieldByName("V")->SetAsInteger(V);
    T.Post();
    return T.FieldByName("ID")->AsInteger();
  }
  // Appends V to a Runs table that holds it already: the unique key refuses
  // the post, after it took the next value.
  static void RefusedRun(TVEXTable& T, int32_t V) {
    T.Append();
    T.FieldByName("V")->SetAsInteger(V);
    EXPECT_THROW(T.Post(), db::EDatabaseError);
    T.Cancel();
  }
  // Stay (A Integer, B String(10), C Integer) with the indexes ByA (primary)
  // and ByAB, holding A = 1..5 with B "b<A>" and C = 10 * A.
  TVEXTable& StayTable() {
    TVEXTable& t = NewTable("Stay");
    t.AdvFieldDefs().Add("A", aftInteger, 0, true);
    t.AdvFieldDefs().Add("B", aftString, 10, false);
    t.AdvFieldDefs().Add("C", aftInteger, 0, false);
    t.AdvIndexDefs().Add("ByA", "A", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
    t.AdvIndexDefs().Add("ByAB", "A;B", {}, false, "", "", "");
    t.CreateTable();
    t.Open();
    for (int32_t a = 1; a <= 5; ++a) {
      t.Append();
      t.FieldByName("A")->SetAsVariant(rtl::Variant(a));
      t.FieldByName("B")->SetAsVariant(rtl::Variant("b" + std::to_string(a)));
      t.FieldByName("C")->SetAsVariant(rtl::Variant(10 * a));
      t.Post();
    }
    return t;
  }
  static int32_t A(TVEXTable& t) { return t.FieldByName("A")->AsVariant().AsInteger(); }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  std::unique_ptr<TVEXDatabase> Database;
  std::vector<std::unique_ptr<TVEXTable>> Tables;
};

TEST_F(Table, OpensByNameWithItsDefinitionsAndChoosesIndexesByNameOrFields) {
  StayTable().Close();
  TVEXTable& t = NewTable("Stay");
  t.FieldDefs().Update();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldDefs()[1]->Name(), "B");
  EXPECT_EQ(t.FieldDefs()[1]->Size(), 10);
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 2);
  EXPECT_EQ(t.IndexDefs()[0]->Name(), "ByA");

  t.SetIndexName("ByAB");
  t.Open();
  EXPECT_EQ(t.Handle()->IndexName(), "ByAB");
  EXPECT_EQ(t.IndexFieldCount(), 2);
  t.SetIndexFieldNames("A;B");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "A;B");
  EXPECT_EQ(t.Handle()->IndexName(), "ByAB");
  t.SetIndexFieldNames("A");
  EXPECT_EQ(t.Handle()->IndexName(), "ByA");
  int32_t rows = 0;
  for (t.First(); !t.Eof(); t.Next()) ++rows;
  EXPECT_EQ(rows, 5);
}

TEST_F(Table, CreatesFromFieldDefsOnlyOrFromAdvancedDefsAndRefusesBadOnes) {
  TVEXTable& plain = NewTable("Plain");
  db::TFieldDef* id = plain.FieldDefs().AddFieldDef();
  id->SetName("ID");
  id->SetDataType(db::ftInteger);
  plain.CreateTable();
  EXPECT_EQ(plain.AdvFieldDefs().Count(), 1);
  EXPECT_TRUE(plain.Exists());

  TVEXTable& bad = NewTable("Bad");
  bad.AdvFieldDefs().Add("Name", aftString, 0, false);
  EXPECT_THAT([&] { bad.CreateTable(); }, RaisesNativeError(30453));
  bad.AdvFieldDefs().Clear();
  bad.AdvFieldDefs().Add("Notes", aftMemo, 0, false, caZLIB, 0);
  EXPECT_THAT([&] { bad.CreateTable(); }, RaisesNativeError(20257));
  EXPECT_FALSE(bad.Exists());

  TVEXTable& noName = NewTable("  ");
  EXPECT_THROW(noName.CreateTable(), db::EDatabaseError);
}

TEST_F(Table, StructureOperationsAreRefusedInATransactionButEmptyingIsNot) {
  StayTable().Close();
  TVEXTable& t = NewTable("Stay");
  TVEXTable& fresh = NewTable("Fresh");
  fresh.AdvFieldDefs().Add("X", aftInteger, 0, false);
  Database->StartTransaction();
  struct Case {
    int32_t Code;
    std::function<void()> Run;
  };
  const Case cases[] = {
      {20182, [&] { fresh.CreateTable(); }},        {20183, [&] { t.DeleteTable(); }},
      {20181, [&] { t.RenameTable("Other"); }},     {20179, [&] { t.RenameField("C", "D"); }},
      {20175, [&] { t.AddIndex("ByC", "C", {}); }}, {20177, [&] { t.DeleteIndex("ByAB"); }},
      {20178, [&] { t.DeleteAllIndexes(); }},
  };
  for (const Case& c : cases) EXPECT_THAT(c.Run, RaisesNativeError(c.Code)) << c.Code;
  EXPECT_NO_THROW(t.EmptyTable());
  Database->Commit();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(fresh.Exists());
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.FieldDefs().Count(), 3);
  t.Close();

  t.AddIndex("ByC", "C", {});
  t.RenameTable("Other");
  EXPECT_EQ(t.TableName(), "Other");
  t.IndexDefs().Update();
  EXPECT_NE(t.IndexDefs().Find("ByC"), nullptr);
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

TEST_F(Table, AddIndexFailsWhileAnotherConnectionHasTheTableOpen) {
  StayTable().Close();
  testsupport::FakeClockScope clock;
  TVEXLocalSession other;
  other.SetDatabaseName("Hotel");
  other.SetDatabaseFileName(File);
  other.SetSessionName("Other");
  other.SetMultiUser(true);
  Database->Close();
  Database->SetMultiUser(true);
  Database->Open();
  other.SetConnected(true);
  TVEXTableCursorOptions options;
  options.TableName = "Stay";
  auto cursor = NewTableCursor(other, options);
  TVEXFieldDefs f;
  TVEXIndexDefs i;
  TVEXConstraintDefs k;
  cursor->OpenTableByFieldDefs(f, i, k);

  TVEXTable& t = NewTable("Stay");
  const auto sleepsBefore = clock.Clock.SleepCount();
  EXPECT_THAT([&] { t.AddIndex("ByC", "C", {}); }, RaisesNativeError(20228));
  EXPECT_GE(clock.Clock.SleepCount() - sleepsBefore, 49u);
  cursor.reset();
  EXPECT_NO_THROW(t.AddIndex("ByC", "C", {}));
  t.IndexDefs().Update();
  EXPECT_NE(t.IndexDefs().Find("ByC"), nullptr);
}

// A multi-user insert reloads the committed counters before it writes; the
// values the record took from them must stay counted, or every insert hands
// out the same value and a key on the field refuses the second record.
TEST_F(Table, MultiUserInsertsCountTheirAutoincValuesOn) {
  Database->Close();
  Database->SetMultiUser(true);
  Database->Open();
  TVEXTable& t = NewTable("Runs");
  t.AdvFieldDefs().Add("ID", aftAutoInc, 0, false);
  t.AdvFieldDefs().Add("V", aftInteger, 0, false);
  t.AdvIndexDefs().Add("ByID", "ID", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
  t.CreateTable();
  t.Open();
  std::vector<int32_t> ids;
  for (int32_t v = 1; v <= 3; ++v) {
    t.Append();
    t.FieldByName("V")->SetAsInteger(v);
    t.Post();
    ids.push_back(t.FieldByName("ID")->AsInteger());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  // A value given explicitly raises the counter for the next one.
  t.Append();
  t.FieldByName("ID")->SetAsInteger(10);
  t.Post();
  t.Append();
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 11);
}

// A single-user insert may keep the counters its session's last post saved
// instead of reading them again; what a refused post, a transaction's
// rollback or an emptied table did to them in memory must still be read
// back from the file, so each next value is the one the file's counters give.
TEST_F(Table, SingleUserInsertsTakeTheCountersTheFileHoldsAfterAnyUnsavedChange) {
  TVEXTable& t = RunsTable();
  std::vector<int32_t> ids;
  const auto insert = [&](int32_t v) { ids.push_back(PostRun(t, v)); };
  insert(1);
  insert(2);
  RefusedRun(t, 1);
  insert(3);
  Database->StartTransaction();
  insert(4);
  insert(5);
  Database->Rollback();
  insert(6);
  t.Close();
  t.EmptyTable();
  t.Open();
  insert(7);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 4, 1}));
}

// Inside a single-user transaction the counters reach the file with the
// commit: a refused post gives its value back as outside one, a close in
// mid-transaction and the commit leave the rows and counters of the last
// post that stood (not a refused post's), and a reopened file counts on from
// them.
TEST_F(Table, ATransactionsCountersReachTheFileAsItsLastPostLeftThem) {
  TVEXTable& t = RunsTable();
  std::vector<int32_t> ids;
  const auto insert = [&](int32_t v) { ids.push_back(PostRun(t, v)); };
  const auto reopen = [&] {
    t.Close();
    Database->Close();
    Database->Open();
    t.Open();
  };
  Database->StartTransaction();
  insert(1);
  insert(2);
  RefusedRun(t, 1);
  insert(3);
  t.Close();
  t.Open();
  insert(4);
  Database->Commit();
  EXPECT_EQ(t.RecordCount(), 4);
  reopen();
  EXPECT_EQ(t.RecordCount(), 4);
  insert(5);
  Database->StartTransaction();
  insert(6);
  RefusedRun(t, 2);
  Database->Commit();
  reopen();
  EXPECT_EQ(t.RecordCount(), 6);
  insert(7);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(Table, TemporaryTablesLiveInTEMPAndExistsIsFalseOnAnyFailure) {
  TVEXTable& t = NewTable("Scratch");
  t.SetTemporary(true);
  EXPECT_EQ(t.DatabaseName(), "TEMP");

  TVEXTable& noDatabase = NewTable("Stay");
  noDatabase.SetDatabaseName("");
  EXPECT_FALSE(noDatabase.Exists());
  TVEXTable& unknown = NewTable("Stay");
  unknown.SetDatabaseName("Nowhere");
  EXPECT_FALSE(unknown.Exists());
  EXPECT_FALSE(NewTable("Missing").Exists());
}

TEST_F(Table, AMemoDefaultTextFillsANewRecordButAWideMemoDefaultDoesNot) {
  TVEXTable& t = NewTable("Notes");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, false);
  t.AdvFieldDefs().Add("Memo", aftMemo, 0, false)->DefaultValue.SetAsAnsiString("no remarks");
  t.AdvFieldDefs().Add("Wide", aftWideMemo, 0, false)->DefaultValue.SetAsAnsiString("none");
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsVariant(rtl::Variant(1));
  t.Post();
  t.First();
  EXPECT_EQ(t.FieldByName("Memo")->AsString(), "no remarks");
  EXPECT_TRUE(t.FieldByName("Wide")->IsNull());
}

TEST_F(Table, FindKeySearchesTheLeadingFieldsOfTheCurrentIndex) {
  TVEXTable& t = StayTable();
  EXPECT_THROW(t.FindKey(Keys({3})), db::EDatabaseError);  // no index active
  t.SetIndexName("ByAB");
  EXPECT_TRUE(t.FindKey(Keys({3})));
  EXPECT_EQ(A(t), 3);
  EXPECT_TRUE(t.FindKey(Keys({4, "b4"})));
  EXPECT_EQ(A(t), 4);
  EXPECT_FALSE(t.FindKey(Keys({4, "zz"})));
  EXPECT_EQ(A(t), 4);
  EXPECT_FALSE(t.FindKey(Keys({9})));
}

TEST_F(Table, GotoNearestHonoursKeyExclusiveAndStopsOnTheLastRecord) {
  TVEXTable& t = StayTable();
  t.SetIndexName("ByA");
  t.FindNearest(Keys({3}));
  EXPECT_EQ(A(t), 3);
  t.SetKey();
  t.FieldByName("A")->SetAsVariant(rtl::Variant(3));
  t.SetKeyExclusive(true);
  t.Post();
  t.GotoNearest();
  EXPECT_EQ(A(t), 4);
  t.FindNearest(Keys({9}));
  EXPECT_EQ(A(t), 5);
}

TEST_F(Table, KeyHeaderNeedsKeyEditingAndCancelRestoresTheKey) {
  TVEXTable& t = StayTable();
  t.SetIndexName("ByA");
  EXPECT_THROW(t.KeyFieldCount(), db::EDatabaseError);
  EXPECT_THROW(t.KeyExclusive(), db::EDatabaseError);
  t.SetKey();
  t.FieldByName("A")->SetAsVariant(rtl::Variant(2));
  t.SetKeyFieldCount(1);
  t.Post();
  t.EditKey();
  EXPECT_EQ(t.FieldByName("A")->AsVariant().AsInteger(), 2);
  EXPECT_EQ(t.KeyFieldCount(), 1);
  t.FieldByName("A")->SetAsVariant(rtl::Variant(4));
  t.Cancel();
  EXPECT_EQ(t.State(), db::dsBrowse);
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(A(t), 2);
}

TEST_F(Table, ARangeShowsItsKeysAndTheSameRangeAgainDoesNotMove) {
  TVEXTable& t = StayTable();
  t.SetIndexName("ByA");
  t.SetRange(Keys({2}), Keys({4}));
  EXPECT_EQ(A(t), 2);
  std::vector<int32_t> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(A(t));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4}));
  t.First();
  t.Next();
  t.SetRange(Keys({2}), Keys({4}));
  EXPECT_EQ(A(t), 3);  // the same range: no move
  t.CancelRange();
  seen.clear();
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(A(t));
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(Table, AProjectionShowsItsFieldsFromTheFirstRowAndDropsWhatAReopenDrops) {
  // Each case: what is done to the open table first, the projection (names
  // and aliases), then the fields shown, the values of A from the row the
  // table stands on to the end, and whether a range is still in place.
  struct Case {
    const char* Name;
    std::function<void(TVEXTable&)> Before;
    std::vector<std::string> Names, Aliases;
    std::string Fields;
    std::vector<int32_t> Rows;
    bool Ranged;
  };
  const auto onThird = [](TVEXTable& t) {
    t.First();
    t.Next();
    t.Next();
  };
  const std::vector<Case> cases = {
      {"the fields shown, under their own names",
       onThird,
       {"A", "B", "C"},
       {"A", "B", "C"},
       "A B C",
       {1, 2, 3, 4, 5},
       false},
      {"under other names", onThird, {"A", "B", "C"}, {"X", "B", "C"}, "X B C", {}, false},
      {"another order", onThird, {"C", "A"}, {"C", "A"}, "C A", {1, 2, 3, 4, 5}, false},
      {"a pending insert",
       [](TVEXTable& t) {
         t.Insert();
         t.FieldByName("A")->SetAsVariant(rtl::Variant(9));
       },
       {"A", "B", "C"},
       {"A", "B", "C"},
       "A B C",
       {1, 2, 3, 4, 5},
       false},
      {"a range",
       [](TVEXTable& t) {
         t.SetIndexName("ByA");
         t.SetRange(Keys({2}), Keys({4}));
         t.Next();
       },
       {"A", "B", "C"},
       {"A", "B", "C"},
       "A B C",
       {1, 2, 3, 4, 5},
       false},
      {"a filter",
       [](TVEXTable& t) {
         t.SetFilter("A > 3");
         t.SetFiltered(true);
       },
       {"A", "B", "C"},
       {"A", "B", "C"},
       "A B C",
       {4, 5},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Tables.clear();
    TVEXTable& before = NewTable("Stay");
    if (before.Exists()) before.DeleteTable();
    TVEXTable& t = StayTable();
    c.Before(t);
    rtl::TStringList names, aliases;
    for (const std::string& n : c.Names) names.Add(n);
    for (const std::string& a : c.Aliases) aliases.Add(a);
    t.ApplyProjection(names, aliases);
    EXPECT_EQ(t.State(), db::dsBrowse);
    EXPECT_EQ(t.IndexDefs().Count(), 2);
    std::string fields;
    for (int32_t i = 0; i < t.FieldCount(); ++i)
      fields += (i ? " " : "") + t.Fields()[i]->FieldName();
    EXPECT_EQ(fields, c.Fields);
    EXPECT_EQ(t.Handle()->IsRangeApplied(), c.Ranged);
    if (t.FindField("A") == nullptr) continue;
    std::vector<int32_t> rows;
    for (; !t.Eof(); t.Next()) rows.push_back(A(t));
    EXPECT_EQ(rows, c.Rows);
  }
}

// A table without indexes is searched in storage order, a record page at a
// time; the records between and after pages, gaps left by deletes, and an
// emptied page must come out as stepping record by record gives them.
TEST_F(Table, AScanInStorageOrderSeesEveryRecordOfEveryPageOnceInBothDirections) {
  TVEXTable& t = NewTable("Wide");
  t.AdvFieldDefs().Add("A", aftInteger, 0, false);
  t.AdvFieldDefs().Add("B", aftString, 10, false);
  t.AdvFieldDefs().Add("C", aftInteger, 0, false);
  t.CreateTable();
  t.Open();
  constexpr int32_t kRows = 1000;  // several record pages
  auto cOf = [](int32_t a) { return (a * 37) % 101; };
  for (int32_t a = 1; a <= kRows; ++a) {
    t.Append();
    t.FieldByName("A")->SetAsVariant(rtl::Variant(a));
    t.FieldByName("B")->SetAsVariant(rtl::Variant("b" + std::to_string(a)));
    t.FieldByName("C")->SetAsVariant(rtl::Variant(cOf(a)));
    t.Post();
  }
  // Gaps on every page, and a run long enough to empty whole pages.
  auto kept = [](int32_t a) { return a % 7 != 3 && (a < 300 || a > 560); };
  for (t.First(); !t.Eof();) {
    if (kept(A(t)))
      t.Next();
    else
      t.Delete();
  }
  std::vector<int32_t> forward, backward;
  for (int32_t a = 1; a <= kRows; ++a)
    if (kept(a) && cOf(a) > 60) forward.push_back(a);
  backward.assign(forward.rbegin(), forward.rend());

  t.SetFilter("C > 60");
  t.SetFiltered(true);
  std::vector<int32_t> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(A(t));
  EXPECT_EQ(rows, forward);
  rows.clear();
  for (t.Last(); !t.Bof(); t.Prior()) rows.push_back(A(t));
  EXPECT_EQ(rows, backward);

  // A search stops at its first match, inside a page.
  t.SetFiltered(false);
  for (int32_t c : {0, 55, 100}) {
    SCOPED_TRACE(c);
    int32_t first = 0;
    for (int32_t a = 1; a <= kRows && first == 0; ++a)
      if (kept(a) && cOf(a) == c) first = a;
    ASSERT_TRUE(t.Locate("C", rtl::Variant(c), {}));
    EXPECT_EQ(A(t), first);
  }
  EXPECT_FALSE(t.Locate("C", rtl::Variant(101), {}));
}

TEST_F(Table, ADetailFollowsItsMasterAndTakesItsValuesInNewRecords) {
  TVEXTable& master = StayTable();
  master.SetIndexName("ByA");
  TVEXTable& detail = NewTable("Night");
  detail.AdvFieldDefs().Add("A", aftInteger, 0, false);
  detail.AdvFieldDefs().Add("N", aftInteger, 0, false);
  detail.AdvIndexDefs().Add("ByAN", "A;N", {}, false, "", "", "");
  detail.CreateTable();
  detail.Open();
  for (int32_t a : {1, 2, 2, 3}) {
    detail.Append();
    detail.FieldByName("A")->SetAsVariant(rtl::Variant(a));
    detail.FieldByName("N")->SetAsVariant(rtl::Variant(a * 100 + detail.RecordCount()));
    detail.Post();
  }
  detail.Close();
  db::TDataSource source(nullptr);
  source.SetDataSet(&master);
  detail.SetIndexName("ByAN");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("A");
  detail.Open();

  const auto rows = [&] {
    int32_t n = 0;
    for (detail.First(); !detail.Eof(); detail.Next()) ++n;
    return n;
  };
  master.FindKey(Keys({2}));
  EXPECT_EQ(rows(), 2);
  master.FindKey(Keys({4}));
  EXPECT_EQ(rows(), 0);
  detail.Append();
  detail.FieldByName("N")->SetAsVariant(rtl::Variant(7));
  EXPECT_EQ(detail.FieldByName("A")->AsVariant().AsInteger(), 4);
  detail.Post();
  EXPECT_EQ(rows(), 1);

  master.Close();
  EXPECT_EQ(rows(), 5);
  EXPECT_THROW(master.SetMasterSource(&source), db::EDatabaseError);
}

TEST_F(Table, ProviderKeyFieldsComeFromAUniqueIndexOrAreAllFields) {
  EXPECT_EQ(StayTable().PSGetKeyFields(), "A");
  TVEXTable& t = NewTable("Loose");
  t.AdvFieldDefs().Add("X", aftInteger, 0, false);
  t.AdvFieldDefs().Add("Y", aftString, 5, false);
  t.AdvIndexDefs().Add("ByY", "Y", {}, false, "", "", "");
  t.CreateTable();
  t.Open();
  EXPECT_EQ(t.PSGetKeyFields(), "X;Y");
}

}  // namespace
