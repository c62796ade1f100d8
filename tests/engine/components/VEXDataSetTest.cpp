// The dataset component on a multi-user database file of the disk engine, with
// two connections (two sessions) and lock waits in virtual time: record
// buffers and bookmarks, the database flags, editing through the framework's
// error-event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/VEXDataSet.h"
#include "components/VEXDatabase.h"
#include "components/VEXEngineError.h"
#include "components/VEXEngineState.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "db/DBCommon.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXDiskTableData.h"
#include "support/DatabaseError.h"
#include "support/FakeClock.h"
#include "support/FastPathTwin.h"
#include "support/NativeError.h"
#include "support/ScratchDir.h"

namespace {

using testsupport::RaisesNativeError;
using vextest::TableDataSet;

using testsupport::DatabaseErrorOf;

int32_t EngineErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vex::EVEXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// A twin run: Body logs one run with a shortcut switched on and one with it
// off (Set), the switch left on at the end; the two logs must be the same.
template <class TEntry, class TBody>
void ExpectSameLogBothWays(rtl::FastPath& Path, const char* On, const char* Off, TBody Body) {
  std::vector<TEntry> seen[2];
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? On : Off);
    const rtl::FastPathScope way(Path, on);
    Body(seen[on ? 0 : 1]);
    if (on) {
      EXPECT_TRUE(testsupport::Took(way));
    }
  }
  EXPECT_EQ(seen[0], seen[1]);
}

class DataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    File = Dir / "hotel.vdb";
    vextest::CreateCounterFile(File);
    S1.SetSessionName("S1");
    S2.SetSessionName("S2");
    vextest::AddHotel(S1, File);
    vextest::AddHotel(S2, File);
    A = NewDataSet("S1");
    B = NewDataSet("S2");
    A->Open();
    for (int32_t id = 1; id <= 3; ++id) AddRow(*A, id, "Row" + std::to_string(id));
    B->Open();
  }
  std::unique_ptr<TableDataSet> NewDataSet(const std::string& Session) {
    auto ds = std::make_unique<TableDataSet>();
    ds->SetSessionName(Session);
    ds->SetDatabaseName("Hotel");
    ds->TableName = "Counter";
    return ds;
  }
  static void AddRow(TableDataSet& ds, int32_t Id, const std::string& Name) {
    ds.Insert();
    ds.FieldByName("ID")->SetAsInteger(Id);
    ds.FieldByName("NAME")->SetAsString(Name);
    ds.FieldByName("N")->SetAsInteger(0);
    ds.Post();
  }
  static void Seek(TableDataSet& ds, int32_t Id) {
    ds.First();
    while (!ds.Eof() && ds.FieldByName("ID")->AsInteger() != Id) ds.Next();
    ASSERT_FALSE(ds.Eof()) << Id;
  }

  testsupport::ScratchDir Dir;
  testsupport::FakeClockScope Clock;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
  std::string File;
  vex::TVEXSession S1{nullptr};
  vex::TVEXSession S2{nullptr};
  std::unique_ptr<TableDataSet> A;
  std::unique_ptr<TableDataSet> B;
};

// Twin test of design note 16 of VEXDiskTableData.h: a connection's
// transactions insert, change and delete rows and read the table between
// (walks, counts, locates), another connection reads throughout and posts
// between them. The same rows, counts and answers come whether a read in
// the transaction's lock period takes the counters its own posts left or
// loads them again.
TEST_F(DataSet, ReadsAfterOwnPostsInALockPeriodSeeWhatLoadingAgainGives) {
  vex::TVEXDatabase& hotel = *S1.FindDatabase("Hotel");
  const auto rows = [](TableDataSet& ds) {
    std::vector<std::pair<int32_t, int32_t>> found;
    for (ds.First(); !ds.Eof(); ds.Next())
      found.emplace_back(ds.FieldByName("ID")->AsInteger(), ds.FieldByName("N")->AsInteger());
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto ids = [](const std::vector<std::pair<int32_t, int32_t>>& found) {
    std::set<int32_t> set;
    for (const auto& row : found) set.insert(row.first);
    return set;
  };
  ExpectSameLogBothWays<std::string>(
      vex::fastpath::OwnSavesKeptInPeriod, "kept", "loaded", [&](std::vector<std::string>& log) {
        // The same start both ways: rows 1 to 3, committed.
        for (A->First(); !A->Eof();) A->Delete();
        for (int32_t id = 1; id <= 3; ++id) AddRow(*A, id, "Row" + std::to_string(id));
        std::set<int32_t> committed = {1, 2, 3};
        std::set<int32_t> model = committed;
        int32_t nextId = 4;
        std::mt19937 random(20261214);
        const auto pick = [&]() {
          auto it = model.begin();
          std::advance(it, static_cast<long>(random() % model.size()));
          return *it;
        };
        for (int32_t step = 0; step < 160; ++step) {
          SCOPED_TRACE("step " + std::to_string(step));
          const uint32_t dice = random() % 100;
          if (dice < 10 && !hotel.InTransaction()) {
            hotel.StartTransaction();
          } else if (dice < 16 && hotel.InTransaction()) {
            if (random() % 2 == 0) {
              hotel.Commit();
              committed = model;
            } else {
              hotel.Rollback();
              model = committed;
            }
          } else if (dice < 50 || model.empty()) {
            AddRow(*A, nextId, "R" + std::to_string(nextId));
            model.insert(nextId++);
          } else if (dice < 64) {
            ASSERT_TRUE(A->Locate("ID", rtl::Variant(pick()), {}));
            A->Edit();
            A->FieldByName("N")->SetAsInteger(step);
            A->Post();
          } else if (dice < 72) {
            const int32_t id = pick();
            ASSERT_TRUE(A->Locate("ID", rtl::Variant(id), {}));
            A->Delete();
            model.erase(id);
          } else if (dice < 80 && !hotel.InTransaction()) {
            AddRow(*B, nextId, "B" + std::to_string(nextId));
            model.insert(nextId);
            committed.insert(nextId++);
          } else {
            const auto other = rows(*B);
            EXPECT_EQ(ids(other), committed);
            log.push_back("B " + std::to_string(other.size()));
          }
          if (!hotel.InTransaction()) committed = model;
          const auto own = rows(*A);
          ASSERT_EQ(ids(own), model);
          std::string line = "A " + std::to_string(A->RecordCount());
          for (const auto& [id, n] : own)
            line += " " + std::to_string(id) + "=" + std::to_string(n);
          line += A->Locate("ID", rtl::Variant(static_cast<int32_t>(random() % nextId)), {}) ? " +"
                                                                                             : " -";
          log.push_back(line);
        }
        if (hotel.InTransaction()) hotel.Rollback();
      });
}

// Two sessions of one database data work with one table object, whose
// counters in memory are whichever view of the file was loaded or saved
// last. The other session's read between a transaction's post and its next
// read loads the committed counters, with the very table state the
// transaction's lock period began with: the transaction's read must not take
// them for its own (it saw an empty table, and Locate missed its row).
// The table's change counter as each connection sees it: every change
// moves it by one, whoever made it (a post, a delete); a read leaves it
// alone; a change inside a
// transaction is the session's own until the commit, and a rollback leaves
// the counter where the transaction found it.
TEST_F(DataSet, TheChangeCounterMovesWithEveryChangeOfEitherConnection) {
  vex::TVEXDatabase& hotel = *S1.FindDatabase("Hotel");
  vex::TVEXCursor& a = *A->Handle();
  vex::TVEXCursor& b = *B->Handle();
  const int32_t start = a.GetTableState();
  EXPECT_EQ(b.GetTableState(), start);
  AddRow(*B, 10, "Ten");
  EXPECT_EQ(a.GetTableState(), start + 1);
  Seek(*A, 10);
  EXPECT_EQ(b.GetTableState(), start + 1);
  hotel.StartTransaction();
  AddRow(*A, 11, "Eleven");
  EXPECT_EQ(a.GetTableState(), start + 2);
  hotel.Rollback();
  EXPECT_EQ(a.GetTableState(), start + 1);
  hotel.StartTransaction();
  AddRow(*A, 12, "Twelve");
  hotel.Commit();
  EXPECT_EQ(b.GetTableState(), start + 2);
  Seek(*B, 12);
  B->Delete();
  EXPECT_EQ(a.GetTableState(), start + 3);
}

TEST_F(DataSet, ReadsInATransactionSeeItsPostsAfterATwinSessionLoadedTheCommittedCounters) {
  vex::TVEXDatabase& hotel = *S1.FindDatabase("Hotel");
  // A second database component of S1 on the file: a session of its own
  // (another slot) on S1's database data, so on the same table object.
  auto* twin = new vex::TVEXDatabase(&S1);
  twin->SetDatabaseName("Twin");
  twin->SetDatabaseFileName(File);
  twin->SetMultiUser(true);
  twin->SetSilentMode(true);
  const std::unique_ptr<TableDataSet> C = NewDataSet("S1");
  C->SetDatabaseName("Twin");
  C->Open();
  const auto ids = [](TableDataSet& ds) {
    std::vector<int32_t> found;
    for (ds.First(); !ds.Eof(); ds.Next()) found.push_back(ds.FieldByName("ID")->AsInteger());
    std::sort(found.begin(), found.end());
    return found;
  };
  for (A->First(); !A->Eof();) A->Delete();
  ASSERT_TRUE(ids(*C).empty());
  hotel.StartTransaction();
  AddRow(*A, 7, "Seven");
  EXPECT_TRUE(ids(*C).empty());
  EXPECT_EQ(ids(*A), std::vector<int32_t>({7}));
  EXPECT_TRUE(ids(*C).empty());
  EXPECT_TRUE(A->Locate("ID", rtl::Variant(7), {}));
  AddRow(*A, 8, "Eight");
  EXPECT_TRUE(ids(*C).empty());
  EXPECT_EQ(ids(*A), std::vector<int32_t>({7, 8}));
  EXPECT_EQ(A->RecordCount(), 2);
  hotel.Commit();
  EXPECT_EQ(ids(*C), std::vector<int32_t>({7, 8}));
  EXPECT_EQ(C->RecordCount(), 2);
  EXPECT_EQ(ids(*A), std::vector<int32_t>({7, 8}));
}

// Twin test of design note 17 of VEXDiskTableData.h: a connection inserts
// rows of a table with a primary key and changes their keys, in and out of
// transactions, while another connection inserts and deletes keys between
// them. Every post is refused exactly when its key is taken in the view of its
// connection (the other's committed changes seen), and the answers are the
// same whether a post's unique checks run with the table as the work table or
// revalidate every cached page.
TEST_F(DataSet, UniqueChecksOfPostsInALockPeriodAnswerAsRevalidatingEveryPage) {
  {
    vex::TVEXQuery make(nullptr);
    make.SetSessionName("S1");
    make.SetDatabaseName("Hotel");
    make.SQL().SetText("CREATE TABLE Stay (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID))");
    make.ExecSQL();
  }
  vex::TVEXDatabase& hotel = *S1.FindDatabase("Hotel");
  const auto stay = [this](const std::string& Session) {
    std::unique_ptr<TableDataSet> ds = NewDataSet(Session);
    ds->TableName = "Stay";
    ds->Open();
    return ds;
  };
  const std::unique_ptr<TableDataSet> a = stay("S1");
  const std::unique_ptr<TableDataSet> b = stay("S2");
  // Whether the post of key Key (a new row, or row From changed to Key) went
  // through; a refused one is cancelled.
  const auto post = [](TableDataSet& ds, int32_t Key, int32_t From) {
    try {
      if (From == 0) {
        ds.Insert();
      } else {
        EXPECT_TRUE(ds.Locate("ID", rtl::Variant(From), {}));
        ds.Edit();
      }
      ds.FieldByName("ID")->SetAsInteger(Key);
      ds.FieldByName("V")->SetAsInteger(Key);
      ds.Post();
      return true;
    } catch (const std::exception&) {
      ds.Cancel();
      return false;
    }
  };
  ExpectSameLogBothWays<std::string>(
      vex::fastpath::PostChecksInWorkFrame, "framed", "revalidated",
      [&](std::vector<std::string>& log) {
        for (a->First(); !a->Eof();) a->Delete();
        std::set<int32_t> committed;
        std::set<int32_t> model;
        std::mt19937 random(20261214);
        for (int32_t step = 0; step < 200; ++step) {
          SCOPED_TRACE("step " + std::to_string(step));
          const uint32_t dice = random() % 100;
          const auto key = static_cast<int32_t>(random() % 12) + 1;
          if (dice < 10 && !hotel.InTransaction()) {
            hotel.StartTransaction();
          } else if (dice < 18 && hotel.InTransaction()) {
            if (random() % 2 == 0) {
              hotel.Commit();
              committed = model;
            } else {
              hotel.Rollback();
              model = committed;
            }
          } else if (dice < 55) {
            const bool taken = model.count(key) != 0;
            const bool posted = post(*a, key, 0);
            EXPECT_EQ(posted, !taken) << key;
            if (posted) model.insert(key);
            log.push_back("A+" + std::to_string(key) + (posted ? " ok" : " refused"));
          } else if (dice < 70 && !model.empty()) {
            auto from = model.begin();
            std::advance(from, static_cast<long>(random() % model.size()));
            const int32_t old = *from;
            const bool taken = model.count(key) != 0 && key != old;
            const bool posted = post(*a, key, old);
            EXPECT_EQ(posted, !taken) << old << "->" << key;
            if (posted) {
              model.erase(old);
              model.insert(key);
            }
            log.push_back("A" + std::to_string(old) + ">" + std::to_string(key) +
                          (posted ? " ok" : " refused"));
          } else if (!hotel.InTransaction()) {
            // The other connection's change, committed at once.
            if (model.count(key) != 0) {
              ASSERT_TRUE(b->Locate("ID", rtl::Variant(key), {}));
              b->Delete();
              model.erase(key);
            } else {
              ASSERT_TRUE(post(*b, key, 0));
              model.insert(key);
            }
            log.push_back("B" + std::to_string(key));
          }
          if (!hotel.InTransaction()) committed = model;
        }
        if (hotel.InTransaction()) hotel.Rollback();
        std::set<int32_t> stored;
        for (a->First(); !a->Eof(); a->Next()) stored.insert(a->FieldByName("ID")->AsInteger());
        EXPECT_EQ(stored, committed);
      });
}

// Twin test of design note 3 of VEXDiskPageManager.h (NoteAddedPage): a
// connection's transactions add pages of rows (committed or rolled back), it
// reads them after each commit, and another connection changes and deletes
// rows on those very pages between its reads. Every read shows the rows as
// committed, the same whether the pages a commit added enter the cache with
// the table state of their insert or are revalidated after it.
TEST_F(DataSet, PagesAddedByOwnCommitsReadAsRevalidatedOnes) {
  vex::TVEXDatabase& hotel = *S1.FindDatabase("Hotel");
  using TRows = std::map<int32_t, int32_t>;
  const auto rows = [](TableDataSet& ds) {
    TRows found;
    for (ds.First(); !ds.Eof(); ds.Next())
      found[ds.FieldByName("ID")->AsInteger()] = ds.FieldByName("N")->AsInteger();
    return found;
  };
  ExpectSameLogBothWays<TRows>(
      vex::fastpath::AddedPagesStamped, "stamped", "revalidated", [&](std::vector<TRows>& log) {
        for (A->First(); !A->Eof();) A->Delete();
        TRows model;
        int32_t nextId = 1;
        std::mt19937 random(20261214);
        for (int32_t round = 0; round < 8; ++round) {
          SCOPED_TRACE("round " + std::to_string(round));
          const bool commit = round % 4 != 3;
          hotel.StartTransaction();
          TRows added;
          for (int32_t k = 0; k < 200; ++k, ++nextId) {
            A->Insert();
            A->FieldByName("ID")->SetAsInteger(nextId);
            A->FieldByName("NAME")->SetAsString("R" + std::to_string(nextId));
            A->FieldByName("N")->SetAsInteger(round);
            A->Post();
            added[nextId] = round;
          }
          if (commit) {
            hotel.Commit();
            model.insert(added.begin(), added.end());
          } else {
            hotel.Rollback();
          }
          ASSERT_EQ(rows(*A), model);
          // The other connection changes rows on the pages just added.
          for (int32_t k = 0; k < 6 && !model.empty(); ++k) {
            auto it = model.lower_bound(nextId - 1 - static_cast<int32_t>(random() % 200));
            if (it == model.end()) it = std::prev(model.end());
            ASSERT_TRUE(B->Locate("ID", rtl::Variant(it->first), {}));
            if (k % 3 == 2) {
              B->Delete();
              model.erase(it);
            } else {
              B->Edit();
              B->FieldByName("N")->SetAsInteger(1000 + round);
              B->Post();
              it->second = 1000 + round;
            }
          }
          const TRows after = rows(*A);
          ASSERT_EQ(after, model);
          log.push_back(after);
        }
      });
}

TEST_F(DataSet, NewRecordsCarryTheInsertedFlagUntilPostedAndBookmarksCompareInTableOrder) {
  // The framework marks the new buffer with the record it was inserted
  // before; the record itself is initialised with no id.
  A->Insert();
  uint8_t* buffer = A->ActiveBuffer();
  EXPECT_EQ(A->FlagOf(buffer), 3);
  A->InitRecord(buffer);
  EXPECT_EQ(A->FlagOf(buffer), 3);
  EXPECT_EQ(A->IdOf(buffer).PageNo, -1);
  EXPECT_EQ(A->IdOf(buffer).PageItemNo, 0xFFFF);
  EXPECT_EQ(A->RecNo(), -1);
  A->FieldByName("ID")->SetAsInteger(4);
  A->FieldByName("NAME")->SetAsString("Four");
  A->Post();
  EXPECT_EQ(A->FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(A->FlagOf(A->ActiveBuffer()), 0);
  const db::TBookmark fourth = A->GetBookmark();
  vex::TVEXPageItemID id{};
  std::memcpy(&id, fourth.data(), 6);
  EXPECT_GE(id.PageNo, 0);
  EXPECT_EQ(A->RecordCount(), 4);

  Seek(*A, 1);
  EXPECT_EQ(A->RecNo(), 1);
  const db::TBookmark first = A->GetBookmark();
  A->GotoBookmark(fourth);
  EXPECT_EQ(A->FieldByName("ID")->AsInteger(), 4);
  EXPECT_EQ(A->CompareBookmarks(first, fourth), -1);
  EXPECT_EQ(A->CompareBookmarks(fourth, first), 1);
  EXPECT_EQ(A->CompareBookmarks(first, first), 0);
  EXPECT_EQ(A->CompareBookmarks({}, first), 1);
  EXPECT_EQ(A->CompareBookmarks(first, {}), -1);
  EXPECT_EQ(A->CompareBookmarks({}, {}), 0);

  // A record another connection deleted leaves its bookmark invalid.
  Seek(*A, 2);
  const db::TBookmark second = A->GetBookmark();
  Seek(*B, 2);
  B->Delete();
  EXPECT_FALSE(A->BookmarkValid(second));
  EXPECT_TRUE(A->BookmarkValid(first));
  EXPECT_FALSE(A->BookmarkValid({}));

  A->Close();
  EXPECT_EQ(A->RecordCount(), 0);
  EXPECT_FALSE(A->BookmarkValid(first));
}

TEST_F(DataSet, DatabaseNamesAndFlagsDecideWhenTheDatabaseIsHeldAndGivenBack) {
  vex::TVEXSession& defaultSession = vex::GetDefaultSession();
  const int32_t databases = defaultSession.DatabaseCount();
  TableDataSet blank;
  blank.TableName = "Counter";
  EXPECT_NE(DatabaseErrorOf([&] { blank.Open(); }).find("DatabaseName property is blank"),
            std::string::npos);
  EXPECT_EQ(blank.Database(), nullptr);
  EXPECT_EQ(blank.DBFlags(), 0);
  EXPECT_EQ(defaultSession.DatabaseCount(), databases);

  blank.SetInMemory(true);
  EXPECT_EQ(blank.DatabaseName(), "MEMORY");
  blank.SetDatabaseName("Hotel");
  EXPECT_FALSE(blank.InMemory());
  blank.SetDatabaseName("memory");
  EXPECT_TRUE(blank.InMemory());

  // Another flag holds the database while the dataset is closed.
  vex::TVEXDatabase* hotel = S1.FindDatabase("Hotel");
  ASSERT_NE(hotel, nullptr);
  auto c = NewDataSet("S1");
  c->SetDBFlag(vex::dbfFieldDefs, true);
  EXPECT_EQ(c->Database(), hotel);
  EXPECT_EQ(hotel->DataSetCount(), 2);
  EXPECT_NE(DatabaseErrorOf([&] {
              c->SetDatabaseName("Other");
            }).find("Cannot perform this operation on an open database"),
            std::string::npos);
  EXPECT_EQ(c->DatabaseName(), "Hotel");
  c->Open();
  c->Close();
  EXPECT_EQ(c->Database(), hotel);
  c->SetDBFlag(vex::dbfFieldDefs, false);
  EXPECT_EQ(c->Database(), nullptr);
  EXPECT_EQ(hotel->DataSetCount(), 1);
  c->SetDatabaseName("Other");
  EXPECT_EQ(c->DatabaseName(), "Other");

  // The database closes its datasets from the last; as they let go of it
  // they do not close it a second time from inside its own close.
  auto d = NewDataSet("S1");
  d->Open();
  hotel->SetKeepConnection(false);
  std::vector<std::string> closed;
  A->AfterClose = [&](db::TDataSet&) { closed.push_back("A"); };
  d->AfterClose = [&](db::TDataSet&) { closed.push_back("D"); };
  hotel->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"D", "A"}));
  EXPECT_FALSE(A->Active());
  EXPECT_EQ(A->Database(), nullptr);
  EXPECT_EQ(hotel->DataSetCount(), 0);
  EXPECT_EQ(hotel->RefCount(), 0);
  A->Open();
  EXPECT_EQ(A->RecordCount(), 3);
}

TEST_F(DataSet, AnAutomaticSessionNameReachesTheOwnersDataSets) {
  rtl::TComponent form(nullptr);
  auto* before = new TableDataSet(&form);
  before->SetSessionName("Old");
  auto* session = new vex::TVEXSession(&form);
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  EXPECT_EQ(before->SessionName(), session->SessionName());
  auto* after = new TableDataSet(&form);
  EXPECT_EQ(after->SessionName(), session->SessionName());
  EXPECT_FALSE(session->SessionName().empty());
}

TEST_F(DataSet, AFailedPostKeepsTheEditAndClosingWhileEditingReleasesTheLock) {
  Seek(*A, 1);
  A->FieldByName("NAME")->SetRequired(false);
  A->Edit();
  A->FieldByName("NAME")->Clear();
  A->FieldByName("N")->SetAsInteger(7);
  EXPECT_EQ(EngineErrorOf([&] { A->Post(); }), -8);
  EXPECT_EQ(A->State(), db::dsEdit);
  A->FieldByName("NAME")->SetAsString("Fixed");
  A->Post();
  EXPECT_EQ(A->State(), db::dsBrowse);
  Seek(*B, 1);
  B->Refresh();
  EXPECT_EQ(B->FieldByName("N")->AsInteger(), 7);
  EXPECT_EQ(B->FieldByName("NAME")->AsString(), "Fixed");

  // Closing in the middle of an edit lets the other connection in at once.
  Seek(*A, 2);
  A->Edit();
  A->Close();
  Seek(*B, 2);
  const auto sleeps = Clock.Clock.SleepCount();
  B->Edit();
  EXPECT_EQ(Clock.Clock.SleepCount(), sleeps);
  B->Cancel();

  // Edit of a read-only dataset is refused before anything is locked.
  B->SetReadOnly(true);
  EXPECT_FALSE(DatabaseErrorOf([&] { B->Edit(); }).empty());
  EXPECT_EQ(B->State(), db::dsBrowse);
}

TEST_F(DataSet, LockAndChangeErrorsReachTheErrorEventsAndRetrySucceedsOnceReleased) {
  Seek(*A, 1);
  A->Edit();
  Seek(*B, 1);
  std::vector<int32_t> editErrors;
  B->OnEditError = [&](db::TDataSet&, db::EDatabaseError& E, db::TDataAction& Action) {
    auto* engine = dynamic_cast<vex::EVEXEngineError*>(&E);
    editErrors.push_back(engine != nullptr ? engine->ErrorCode() : 0);
    if (editErrors.size() == 1) {
      A->Cancel();
      Action = db::daRetry;
    }
  };
  B->Edit();
  EXPECT_EQ(editErrors, std::vector<int32_t>{-12});
  EXPECT_EQ(B->State(), db::dsEdit);
  B->FieldByName("N")->SetAsInteger(5);
  B->Post();

  // A's buffer is older than B's change: editing it is refused as changed.
  editErrors.clear();
  A->OnEditError = [&](db::TDataSet&, db::EDatabaseError& E, db::TDataAction&) {
    auto* engine = dynamic_cast<vex::EVEXEngineError*>(&E);
    editErrors.push_back(engine != nullptr ? engine->ErrorCode() : 0);
  };
  EXPECT_EQ(EngineErrorOf([&] { A->Edit(); }), -4);
  EXPECT_EQ(editErrors, std::vector<int32_t>{-4});
  A->Refresh();
  A->Edit();
  EXPECT_EQ(A->FieldByName("N")->AsInteger(), 5);

  int32_t deleteError = 0;
  B->OnDeleteError = [&](db::TDataSet&, db::EDatabaseError& E, db::TDataAction&) {
    auto* engine = dynamic_cast<vex::EVEXEngineError*>(&E);
    deleteError = engine != nullptr ? engine->ErrorCode() : 0;
  };
  EXPECT_EQ(EngineErrorOf([&] { B->Delete(); }), -12);
  EXPECT_EQ(deleteError, -12);

  int32_t postError = 0;
  A->OnPostError = [&](db::TDataSet&, db::EDatabaseError& E, db::TDataAction& Action) {
    auto* engine = dynamic_cast<vex::EVEXEngineError*>(&E);
    postError = engine != nullptr ? engine->ErrorCode() : 0;
    A->FieldByName("NAME")->SetAsString("Again");
    Action = db::daRetry;
  };
  A->FieldByName("NAME")->SetRequired(false);
  A->FieldByName("NAME")->Clear();
  A->Post();
  EXPECT_EQ(postError, -8);
  EXPECT_EQ(A->FieldByName("NAME")->AsString(), "Again");
  B->Refresh();
  B->Delete();
  EXPECT_EQ(B->RecordCount(), 2);
}

TEST_F(DataSet, TheFilterEventHidesRecordsFromOpeningOnAndItsFailureIsShown) {
  A->Close();
  A->SetFiltered(true);
  A->SetOnFilterRecord([](db::TDataSet& ds, bool& Accept) {
    const int32_t id = ds.FieldByName("ID")->AsInteger();
    if (id == 3) throw std::runtime_error("bad row");
    Accept = id != 2;
  });
  A->Open();
  std::vector<int32_t> ids;
  for (A->First(); !A->Eof(); A->Next()) ids.push_back(A->FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
  ASSERT_FALSE(Ui.Shown.empty());
  EXPECT_NE(Ui.Shown.back().find("bad row"), std::string::npos) << Ui.Shown.back();
}

TEST_F(DataSet, MisuseWithoutACursorRaisesItsOwnCodes) {
  TableDataSet closed;
  EXPECT_THAT([&] { closed.SwitchToIndex("X"); }, RaisesNativeError(10287));
  EXPECT_FALSE(closed.PSInTransaction());
  EXPECT_EQ(closed.PSGetQuoteChar(), "`");
  EXPECT_EQ(closed.CurrentVersion(), "7.50 ");
  // ReadOnly set in the middle of an edit refuses the post.
  Seek(*A, 1);
  A->Edit();
  A->SetReadOnly(true);
  EXPECT_THAT([&] { A->Post(); }, RaisesNativeError(10032));
  EXPECT_FALSE(A->CanModify());
  A->Cancel();
  EXPECT_EQ(A->State(), db::dsBrowse);
}

}  // namespace
