// A cursor keeps its place by the key of the row it stands on, not by the
// row's place in the file. Another connection's delete frees a place and a
// later insert may take it: a key-order walk standing on the deleted row
// still meets the rows after its key, each once; a read of the current
// record, a Refresh and a bookmark never take the row now at that place for
// the one deleted. Each case runs with the fast paths on and off, against
// another process on a multi-user file and against another session of this
// process on an in-memory table (the random walks, with many small commits,
// against another session of this process on the file too).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/multiprocess/SqlWorker.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/Variant.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace cursorplace {

constexpr auto kWatchdog = std::chrono::seconds(240);
constexpr int kRows = 400;

// Every fast path on or off for the scope (the workers too), as they were
// after.
class FastPathsMode {
 public:
  explicit FastPathsMode(bool On) {
    for (rtl::FastPath* path : vex::FastPaths()) FWas.push_back(path->On());
    vex::SetEveryFastPath(On);
    ::setenv(vex::kFastPathsVariable, On ? "on" : "off", 1);
  }
  ~FastPathsMode() {
    size_t i = 0;
    for (rtl::FastPath* path : vex::FastPaths()) path->SetOn(FWas[i++]);
    ::unsetenv(vex::kFastPathsVariable);
  }
  FastPathsMode(const FastPathsMode&) = delete;
  FastPathsMode& operator=(const FastPathsMode&) = delete;

 private:
  std::vector<bool> FWas;
};

std::string Row(int Id) {
  return "INSERT INTO acct (id, bal, ver, tx, pid, pver, ck, body) VALUES (" + std::to_string(Id) +
         ", 1000, 0, 0, 0, 0, 0, 'account " + std::to_string(Id) + "')";
}

std::vector<int> Range(int From, int To, int Step = 1) {
  std::vector<int> ids;
  for (int id = From; id <= To; id += Step) ids.push_back(id);
  return ids;
}

std::vector<int> Joined(std::vector<int> A, const std::vector<int>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// The other side of a case: commits that another connection makes, and the
// table component of this one. Made by a concrete store below.
class Store {
 public:
  virtual ~Store() = default;
  // Runs each statement in this process's own connection.
  virtual void Own(const std::vector<std::string>& Texts) = 0;
  // Commits each statement through the other connection.
  virtual void Other(const std::vector<std::string>& Texts) = 0;
  // The same through another connection of this process (a session of its
  // own on the file), for many small commits.
  virtual void OtherHere(const std::vector<std::string>& Texts) = 0;
  // A new table component on acct of this connection, in the order of Index
  // ("" for storage order), open.
  virtual std::unique_ptr<vex::TVEXTable> Open(const std::string& Index) = 0;
  // A query of this connection, open (live unless Live is false).
  virtual std::unique_ptr<vex::TVEXQuery> OpenQuery(const std::string& Text, bool Live = true) = 0;

  void Fill(const std::vector<int>& Ids) { Own(Inserts(Ids)); }
  // Commits each statement through another process, else through another
  // session of this one.
  void OtherBy(bool OtherProcess, const std::vector<std::string>& Texts) {
    if (OtherProcess) {
      Other(Texts);
    } else {
      OtherHere(Texts);
    }
  }
  // The first column of every row of the query Text of this connection.
  std::vector<int> Ids(const std::string& Text, bool Live = true) {
    std::unique_ptr<vex::TVEXQuery> query = OpenQuery(Text, Live);
    std::vector<int> found;
    for (; !query->Eof(); query->Next()) found.push_back(query->Fields()[0]->AsInteger());
    return found;
  }
  static std::vector<std::string> Inserts(const std::vector<int>& Ids) {
    std::vector<std::string> texts;
    for (int id : Ids) texts.push_back(Row(id));
    return texts;
  }
};

// A multi-user file (4 KB pages) with the table acct; the other connection is
// a worker process.
class FileStore : public Store {
 public:
  FileStore() {
    testsupport::CreateDatabaseFile(
        FFile, {.PageSize = 4096, .PageCountInExtent = 4, .MaxSessionCount = 16});
    FSession.SetSessionName("Place");
    vextest::AddHotel(FSession, FFile);
    FNeighbour.SetSessionName("PlaceNeighbour");
    vextest::AddHotel(FNeighbour, FFile);
    Own(
        {"CREATE TABLE acct (id INTEGER, bal INTEGER, ver INTEGER, tx INTEGER, pid INTEGER, "
         "pver INTEGER, ck INTEGER, body VARCHAR(90), PRIMARY KEY (id))",
         "CREATE INDEX ByCk ON acct (ck)"});
  }
  void Own(const std::vector<std::string>& Texts) override { Run("Place", Texts); }
  void OtherHere(const std::vector<std::string>& Texts) override { Run("PlaceNeighbour", Texts); }
  static void Run(const std::string& Session, const std::vector<std::string>& Texts) {
    for (const std::string& text : Texts) {
      vex::TVEXQuery query(nullptr);
      query.SetSessionName(Session);
      query.SetDatabaseName("Hotel");
      query.SQL().Add(text);
      query.ExecSQL();
    }
  }
  void Other(const std::vector<std::string>& Texts) override {
    vextest::CommitInWorker(FFile, Texts, kWatchdog);
  }
  std::unique_ptr<vex::TVEXTable> Open(const std::string& Index) override {
    auto table = std::make_unique<vex::TVEXTable>(nullptr);
    table->SetSessionName("Place");
    table->SetDatabaseName("Hotel");
    table->SetTableName("acct");
    if (!Index.empty()) table->SetIndexFieldNames(Index);
    table->Open();
    return table;
  }
  std::unique_ptr<vex::TVEXQuery> OpenQuery(const std::string& Text, bool Live) override {
    auto query = std::make_unique<vex::TVEXQuery>(nullptr);
    query->SetSessionName("Place");
    query->SetDatabaseName("Hotel");
    query->SetRequestLive(Live);
    query->SQL().Add(Text);
    query->Open();
    return query;
  }

 private:
  testsupport::ScratchDir FDir;
  const std::string FFile = FDir / "acct.vdb";
  vex::TVEXSession FSession{nullptr};
  vex::TVEXSession FNeighbour{nullptr};
};

// An in-memory table of this process; the other connection is a table
// component of another session. The memory engine gives a place back only
// at the end of the table, so the row to be deleted is inserted last.
class MemoryStore : public Store {
 public:
  MemoryStore() {
    FMine.SetSessionName("Mine");
    FTheirs.SetSessionName("Theirs");
    vex::TVEXTable maker(nullptr);
    maker.SetSessionName("Mine");
    maker.SetInMemory(true);
    maker.SetTableName("acct");
    for (const char* name : {"id", "bal", "ver", "tx", "pid", "pver", "ck"})
      maker.AdvFieldDefs().Add(name, vex::aftInteger, 0, false);
    maker.AdvFieldDefs().Add("body", vex::aftString, 90, false);
    maker.AdvIndexDefs().Add("ById", "id", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
    maker.AdvIndexDefs().Add("ByCk", "ck", db::TIndexOptions{}, false, "", "", "");
    maker.CreateTable();
  }
  ~MemoryStore() override {
    vex::TVEXTable dropper(nullptr);
    dropper.SetSessionName("Mine");
    dropper.SetInMemory(true);
    dropper.SetTableName("acct");
    try {
      dropper.DeleteTable();
    } catch (const std::exception&) {
    }
  }
  void Own(const std::vector<std::string>& Texts) override { Run("Mine", Texts); }
  void Other(const std::vector<std::string>& Texts) override { Run("Theirs", Texts); }
  void OtherHere(const std::vector<std::string>& Texts) override { Run("Theirs", Texts); }
  std::unique_ptr<vex::TVEXTable> Open(const std::string& Index) override {
    return OpenIn("Mine", Index);
  }
  std::unique_ptr<vex::TVEXQuery> OpenQuery(const std::string& Text, bool Live) override {
    auto query = std::make_unique<vex::TVEXQuery>(nullptr);
    query->SetSessionName("Mine");
    query->SetInMemory(true);
    query->SetRequestLive(Live);
    query->SQL().Add(Text);
    query->Open();
    return query;
  }

 private:
  static std::unique_ptr<vex::TVEXTable> OpenIn(const std::string& Session,
                                                const std::string& Index) {
    auto table = std::make_unique<vex::TVEXTable>(nullptr);
    table->SetSessionName(Session);
    table->SetInMemory(true);
    table->SetTableName("acct");
    if (!Index.empty()) table->SetIndexFieldNames(Index);
    table->Open();
    return table;
  }
  // The statements of the cases, through a table component: "DELETE FROM
  // acct WHERE id = N", "UPDATE acct SET bal = bal + 1 WHERE id = N" and
  // the rows of Row.
  static void Run(const std::string& Session, const std::vector<std::string>& Texts) {
    std::unique_ptr<vex::TVEXTable> table = OpenIn(Session, "id");
    for (const std::string& text : Texts) {
      const std::string deleting = "DELETE FROM acct WHERE id = ";
      if (text.rfind(deleting, 0) == 0) {
        ASSERT_TRUE(table->FindKey({rtl::Variant(std::stoi(text.substr(deleting.size())))}));
        table->Delete();
        continue;
      }
      const std::string updating = "UPDATE acct SET bal = bal + 1 WHERE id = ";
      if (text.rfind(updating, 0) == 0) {
        ASSERT_TRUE(table->FindKey({rtl::Variant(std::stoi(text.substr(updating.size())))}));
        table->Edit();
        table->FieldByName("bal")->SetAsInteger(table->FieldByName("bal")->AsInteger() + 1);
        table->Post();
        continue;
      }
      const size_t open = text.find("VALUES (") + 8;
      const int id = std::stoi(text.substr(open));
      table->Append();
      table->FieldByName("id")->SetAsInteger(id);
      for (const char* name : {"bal", "ver", "tx", "pid", "pver", "ck"})
        table->FieldByName(name)->SetAsInteger(name == std::string("bal") ? 1000 : 0);
      table->FieldByName("body")->SetAsString("account " + std::to_string(id));
      table->Post();
    }
  }
  vex::TVEXSession FMine{nullptr};
  vex::TVEXSession FTheirs{nullptr};
};

struct Mode {
  bool Memory;
  bool FastPaths;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& Info) {
  return std::string(Info.param.Memory ? "MemoryTable" : "MultiUserFile") +
         (Info.param.FastPaths ? "FastPaths" : "Plain");
}

class CursorPlace : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    store.reset();
    if (GetParam().Memory)
      store = std::make_unique<MemoryStore>();
    else
      store = std::make_unique<FileStore>();
  }
  void TearDown() override { store.reset(); }

  // The rows 1..kRows; in memory 201 last, so that its place is the one the
  // memory engine gives to the next insert once it is deleted.
  void FillAccounts() {
    if (GetParam().Memory) {
      store->Fill(Joined(Joined(Range(1, 200), Range(202, kRows)), {201}));
    } else {
      store->Fill(Range(1, kRows));
    }
  }
  // Of the rows Inserted, those DeleteAndReuse inserts: in memory the last
  // alone, as the first insert takes the freed place there.
  std::vector<int> Reusing(const std::vector<int>& Inserted) {
    return GetParam().Memory ? std::vector<int>{Inserted.back()} : Inserted;
  }
  // What another connection commits in the cases: the row Id deleted, then
  // rows inserted until one takes its place (in memory, the next one does).
  std::vector<std::string> DeleteAndReuse(int Id, const std::vector<int>& Inserted) {
    std::vector<std::string> texts{"DELETE FROM acct WHERE id = " + std::to_string(Id)};
    const std::vector<std::string> rows = Store::Inserts(Reusing(Inserted));
    texts.insert(texts.end(), rows.begin(), rows.end());
    return texts;
  }
  // The walk of View, open in Query or Table: "live query" (the rows with
  // ck = 0 in id order), or a table component in id order with "range" (ids
  // 0 to 5000), "filter" (bal > 0) or "filter on another index" (ck = 0,
  // whose index holds every row).
  db::TDataSet& OpenView(const std::string& View, std::unique_ptr<vex::TVEXQuery>& Query,
                         std::unique_ptr<vex::TVEXTable>& Table) {
    if (View == "live query") {
      Query = store->OpenQuery("SELECT * FROM acct WHERE ck = 0 AND id > 0 ORDER BY id");
      return *Query;
    }
    Table = store->Open("id");
    if (View == "range") {
      Table->SetRange({rtl::Variant(0)}, {rtl::Variant(5000)});
    } else {
      Table->SetFilter(View == "filter" ? "bal > 0" : "ck = 0");
      Table->SetFiltered(true);
    }
    return *Table;
  }
  // The id of the row now at the place of Bookmark (taken as a place only).
  int AtPlace(const db::TBookmark& Bookmark) {
    std::unique_ptr<vex::TVEXTable> probe = store->Open("");
    const db::TBookmark place(Bookmark.begin(), Bookmark.begin() + 7);
    probe->GotoBookmark(place);
    return probe->FieldByName("id")->AsInteger();
  }
  static int Id(db::TDataSet& Table) { return Table.FieldByName("id")->AsInteger(); }
  // Runs Case on a new store of its own twice: against another process, and
  // against another session of this process on the file.
  void AgainstEachOtherConnection(const std::function<void(bool OtherProcess)>& Case) {
    for (const bool otherProcess : {true, false}) {
      SCOPED_TRACE(otherProcess ? "another process" : "another session");
      SetUp();
      Case(otherProcess);
      TearDown();
    }
  }
  // The rows (id, id / 3, id % 7) of the ids 1 to 2000 into Table, 500 to a
  // statement.
  static std::vector<std::string> ThirdsAndSevenths(const std::string& Table) {
    std::vector<std::string> inserts;
    for (int from = 1; from <= 2000; from += 500) {
      std::string rows;
      for (int id = from; id < from + 500; ++id)
        rows += (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(id / 3) +
                ", " + std::to_string(id % 7) + ")";
      inserts.push_back("INSERT INTO " + Table + " VALUES " + rows);
    }
    return inserts;
  }
  // Walks Table from its first row to the row Id.
  static void WalkTo(db::TDataSet& Table, int Id) {
    for (Table.First(); !Table.Eof() && CursorPlace::Id(Table) != Id; Table.Next()) {
    }
    ASSERT_FALSE(Table.Eof());
  }
  static std::vector<int> RestOf(db::TDataSet& Table) {
    std::vector<int> met;
    for (Table.Next(); !Table.Eof(); Table.Next()) met.push_back(Id(Table));
    return met;
  }

  std::unique_ptr<Store> store;
};

// The walk stands on 201; the other connection deletes it and inserts rows,
// the last of which takes its place. The next step is 202, and the walk
// meets every row after 201 once, the new ones after 400 included.
// The same through a filtered view and a range of the walk's index.
TEST_P(CursorPlace, AKeyOrderWalkGoesOnAfterItsDeletedRowWhosePlaceANewRowTook) {
  FastPathsMode mode(GetParam().FastPaths);
  for (const std::string view : {"whole table", "filter", "range"}) {
    SCOPED_TRACE(view);
    SetUp();
    FillAccounts();
    std::unique_ptr<vex::TVEXTable> walk = store->Open("id");
    if (view == "filter") {
      walk->SetFilter("bal > 0");
      walk->SetFiltered(true);
    } else if (view == "range") {
      walk->SetRange({rtl::Variant(100)}, {rtl::Variant(5000)});
    }
    WalkTo(*walk, 201);
    const db::TBookmark at201 = walk->GetBookmark();
    store->Other(DeleteAndReuse(201, Range(1000, 1030)));
    const int taker = AtPlace(at201);
    EXPECT_GE(taker, 1000) << "a new row took the deleted row's place";
    const std::vector<int> met = RestOf(*walk);
    EXPECT_EQ(met, Joined(Range(202, kRows), Reusing(Range(1000, 1030))));
    walk.reset();
    TearDown();
  }
}

// The same walk in both directions through views that another index than
// the walk's serves (a filter on ck, whose index holds every row), through
// the walk's own filter and range backward, and through a live query:
// standing on 201 when the other connection deletes it (and a new row takes
// its place, or none), the walk goes on with the row after (before) 201 in
// the id order and meets every row once.
TEST_P(CursorPlace, AWalkInEitherDirectionGoesOnFromItsDeletedRowThroughAnyView) {
  FastPathsMode mode(GetParam().FastPaths);
  const std::vector<int> inserted = Reusing(Range(1000, 1030));
  struct Case {
    const char* View;
    bool Forward;
    // Whether a new row takes the deleted row's place (else it stays free).
    bool Reused = true;
  };
  for (const Case& c :
       {Case{"filter on another index", true}, Case{"filter on another index", false},
        Case{"filter on another index", true, false}, Case{"filter on another index", false, false},
        Case{"filter", false}, Case{"range", false}, Case{"live query", true},
        Case{"live query", false}}) {
    SCOPED_TRACE(std::string(c.View) + (c.Forward ? " forward" : " backward") +
                 (c.Reused ? "" : ", place left free"));
    SetUp();
    FillAccounts();
    std::unique_ptr<vex::TVEXQuery> query;
    std::unique_ptr<vex::TVEXTable> table;
    db::TDataSet& walk = OpenView(c.View, query, table);
    if (c.Forward) {
      WalkTo(walk, 201);
    } else {
      for (walk.Last(); !walk.Bof() && Id(walk) != 201; walk.Prior()) {
      }
      ASSERT_FALSE(walk.Bof());
    }
    if (c.Reused)
      store->Other(DeleteAndReuse(201, Range(1000, 1030)));
    else
      store->Other({"DELETE FROM acct WHERE id = 201"});
    std::vector<int> met;
    if (c.Forward) {
      met = RestOf(walk);
      EXPECT_EQ(met, c.Reused ? Joined(Range(202, kRows), inserted) : Range(202, kRows));
    } else {
      for (walk.Prior(); !walk.Bof(); walk.Prior()) met.push_back(Id(walk));
      const std::vector<int> up = Range(1, 200);
      EXPECT_EQ(met, std::vector<int>(up.rbegin(), up.rend()));
    }
    query.reset();
    table.reset();
    TearDown();
  }
}

// Walks through each view, both ways, while another connection commits
// deletes, inserts (new keys ahead of the walk and behind it, into places
// the deletes freed) and updates between the steps, judged against the
// history of the table: no row is met twice, the rows come in key order,
// every row met was in the table when it was read, and every row that was
// there from the walk's start to its end is met.
TEST_P(CursorPlace, WalksMeetEveryLastingRowOnceWhileAnotherConnectionCommits) {
  FastPathsMode mode(GetParam().FastPaths);
  std::mt19937 random(20261215);
  const auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
  for (const char* viewName : {"filter on another index", "range", "filter", "live query"}) {
    for (const bool forward : {true, false}) {
      const std::string view = viewName;
      SCOPED_TRACE(view + (forward ? " forward" : " backward"));
      SetUp();
      store->Fill(Range(1, 120));
      const std::vector<int> first = Range(1, 120);
      std::set<int> present(first.begin(), first.end());
      std::set<int> used = present, gone;
      std::unique_ptr<vex::TVEXQuery> query;
      std::unique_ptr<vex::TVEXTable> table;
      db::TDataSet& walk = OpenView(view, query, table);
      std::vector<int> met;
      for (forward ? walk.First() : walk.Last(); !(forward ? walk.Eof() : walk.Bof());
           forward ? walk.Next() : walk.Prior()) {
        const int id = Id(walk);
        EXPECT_EQ(present.count(id), 1u) << id << " met after it was deleted";
        if (!met.empty() && (forward ? id <= met.back() : id >= met.back())) {
          ADD_FAILURE() << id << " met after " << met.back();
          break;
        }
        met.push_back(id);
        if (pick(100) >= 45) continue;
        std::vector<std::string> texts;
        for (int n = 1 + pick(3); n > 0; --n) {
          const int dice = pick(3);
          if (dice == 0 && present.size() > 10) {
            // The row under the walk now and then.
            auto at = present.find(id);
            if (at == present.end() || pick(4) != 0)
              at = std::next(present.begin(), pick(static_cast<int>(present.size())));
            texts.push_back("DELETE FROM acct WHERE id = " + std::to_string(*at));
            gone.insert(*at);
            present.erase(at);
          } else if (dice == 1) {
            int key = 0;
            do {
              key = 1 + pick(400);
            } while (used.count(key) != 0);
            used.insert(key);
            present.insert(key);
            texts.push_back(Row(key));
          } else {
            auto at = std::next(present.begin(), pick(static_cast<int>(present.size())));
            texts.push_back("UPDATE acct SET bal = bal + 1 WHERE id = " + std::to_string(*at));
          }
        }
        store->OtherHere(texts);
      }
      for (int id : Range(1, 120))
        if (gone.count(id) == 0) {
          EXPECT_NE(std::find(met.begin(), met.end(), id), met.end())
              << id << " was there throughout and was not met";
        }
      query.reset();
      table.reset();
      TearDown();
    }
  }
}

// Keys inserted behind the walk, one of them into the place of the row the
// walk stands on: no key is met twice, and the walk goes on at 302.
TEST_P(CursorPlace, KeysInsertedBehindTheWalkIntoItsRowsPlaceAreNotMetAgain) {
  FastPathsMode mode(GetParam().FastPaths);
  const bool memory = GetParam().Memory;
  store->Fill(memory ? Joined(Range(1, 300), Range(302, kRows)) : Range(1, kRows));
  std::vector<std::string> before;
  for (int id = 2; id <= 120; id += 2)
    before.push_back("DELETE FROM acct WHERE id = " + std::to_string(id));
  store->Own(before);
  store->Fill(Range(2000, 2059));
  // In memory 301 comes last: its place is the one the next insert takes.
  if (memory) store->Fill({301});
  std::unique_ptr<vex::TVEXTable> walk = store->Open("id");
  WalkTo(*walk, 301);
  const db::TBookmark at301 = walk->GetBookmark();
  std::vector<std::string> texts{"DELETE FROM acct WHERE id = 301"};
  const std::vector<std::string> rows = Store::Inserts(Range(2, 60, 2));
  texts.insert(texts.end(), rows.begin(), rows.end());
  store->Other(texts);
  const int taker = AtPlace(at301);
  EXPECT_TRUE(taker >= 2 && taker <= 60 && taker % 2 == 0)
      << "a new row took the deleted row's place: " << taker;
  const std::vector<int> met = RestOf(*walk);
  ASSERT_FALSE(met.empty());
  EXPECT_EQ(met.front(), 302);
  EXPECT_EQ(std::set<int>(met.begin(), met.end()).size(), met.size()) << "a key met twice";
  EXPECT_EQ(met, Joined(Range(302, kRows), Range(2000, 2059)));
}

// A cursor set on 201 by FindKey, the row deleted and its place taken, then
// Refresh: the cursor shows the row after 201, never the new row at 201's
// place; a read of the current record says the row is gone.
TEST_P(CursorPlace, RefreshAfterTheFoundRowsPlaceWasTakenNeverShowsTheNewRow) {
  FastPathsMode mode(GetParam().FastPaths);
  FillAccounts();
  std::unique_ptr<vex::TVEXTable> table = store->Open("id");
  ASSERT_TRUE(table->FindKey({rtl::Variant(201)}));
  EXPECT_EQ(Id(*table), 201);
  const db::TBookmark at201 = table->GetBookmark();
  store->Other(DeleteAndReuse(201, Range(1000, 1030)));
  ASSERT_GE(AtPlace(at201), 1000);
  std::vector<uint8_t> scratch(static_cast<size_t>(table->Handle()->RecordBufferSize()));
  EXPECT_FALSE(table->GetCurrentRecord(scratch.data())) << "the current row is gone";
  table->Refresh();
  EXPECT_EQ(Id(*table), 202);
  table->Next();
  EXPECT_EQ(Id(*table), 203);
}

// A look-up's answer and the record it leaves under the cursor come from one
// view: a cursor that Locate set on 201 reads no other row at 201's place
// after another connection's commit; the table component's FindKey and
// Locate find what is there now.
TEST_P(CursorPlace, ALookUpsRowIsTheRowTheCursorReadsAfterAnotherCommit) {
  FastPathsMode mode(GetParam().FastPaths);
  FillAccounts();
  std::unique_ptr<vex::TVEXTable> table = store->Open("id");
  vex::TVEXCursor& cursor = *table->Handle();
  std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordBufferSize()));
  uint8_t* const shown = cursor.CurrentRecordBuffer();
  cursor.SetCurrentRecordBuffer(record.data());
  ASSERT_TRUE(cursor.Locate("id", rtl::Variant(201), false, false));
  int32_t id = 0;
  std::memcpy(&id, record.data() + cursor.FieldDefs().GetDef(0)->MemoryOffset, sizeof id);
  EXPECT_EQ(id, 201);
  store->Other(DeleteAndReuse(201, Range(1000, 1030)));
  EXPECT_EQ(cursor.GetRecordBuffer(vex::grmCurrent), vex::grrError)
      << "the row found is gone; the row now at its place is another";
  cursor.SetCurrentRecordBuffer(shown);
  EXPECT_FALSE(table->FindKey({rtl::Variant(201)}));
  EXPECT_FALSE(table->Locate("id", rtl::Variant(201), {}));
  ASSERT_TRUE(table->FindKey({rtl::Variant(1030)}));
  EXPECT_EQ(Id(*table), 1030);
  ASSERT_TRUE(table->Locate("id", rtl::Variant(202), {}));
  EXPECT_EQ(Id(*table), 202);
}

// A bookmark is the record's place: once its row is deleted and a new row
// takes the place, the bookmark is no longer valid. A row changed in place
// keeps its bookmark.
TEST_P(CursorPlace, TheBookmarkOfADeletedRowWhosePlaceWasTakenIsNotValid) {
  FastPathsMode mode(GetParam().FastPaths);
  FillAccounts();
  std::unique_ptr<vex::TVEXTable> table = store->Open("id");
  ASSERT_TRUE(table->FindKey({rtl::Variant(201)}));
  const db::TBookmark at201 = table->GetBookmark();
  ASSERT_TRUE(table->FindKey({rtl::Variant(150)}));
  const db::TBookmark at150 = table->GetBookmark();
  EXPECT_TRUE(table->BookmarkValid(at201));
  store->Other(DeleteAndReuse(201, Range(1000, 1030)));
  ASSERT_GE(AtPlace(at201), 1000);
  EXPECT_FALSE(table->BookmarkValid(at201));
  EXPECT_TRUE(table->BookmarkValid(at150));
  std::unique_ptr<vex::TVEXTable> other = store->Open("id");
  ASSERT_TRUE(other->FindKey({rtl::Variant(150)}));
  other->Edit();
  other->FieldByName("bal")->SetAsInteger(7);
  other->Post();
  EXPECT_TRUE(table->BookmarkValid(at150));
  table->GotoBookmark(at150);
  EXPECT_EQ(Id(*table), 150);
  EXPECT_EQ(table->FieldByName("bal")->AsInteger(), 7);
}

// An index dropped and another made on the same table by another connection
// (another process, or another session of this process on the file) takes
// the freed pages again while no row changes. This connection had read the
// old index; its ordered read through the new one meets every row, in the
// new index's order, and counts every row of a range.
TEST_P(CursorPlace, AnIndexMadeAgainByAnotherConnectionIsReadFromItsOwnPages) {
  if (GetParam().Memory) GTEST_SKIP() << "no other connection caches a memory table's pages";
  FastPathsMode mode(GetParam().FastPaths);
  AgainstEachOtherConnection([this](bool OtherProcess) {
    std::vector<std::string> fill = ThirdsAndSevenths("ab");
    fill.insert(fill.begin(),
                "CREATE TABLE ab (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))");
    fill.push_back("CREATE INDEX ByAB ON ab (a, b)");
    store->Own(fill);
    EXPECT_EQ(store->Ids("SELECT id FROM ab WHERE a = 1 ORDER BY id"), Range(3, 5));
    store->OtherBy(OtherProcess, {"DROP INDEX ab.ByAB", "CREATE INDEX ByAId ON ab (a, id)"});
    EXPECT_EQ(store->Ids("SELECT id FROM ab WHERE a <= 2 ORDER BY a, id"), Range(1, 8));
    EXPECT_EQ(store->Ids("SELECT COUNT(*) FROM ab WHERE a >= 2 AND a <= 600"),
              std::vector<int>{1797});
  });
}

// A correlated EXISTS and a join look their inner table up by its index
// from inside the read of the outer table. Another connection then commits
// rows to the inner table only (keys past every key there: the index's last
// leaf): the next queries of this connection meet them, as IN, which reads
// the inner table whole, does after them.
TEST_P(CursorPlace, LookUpsFromAnOuterTablesReadMeetAnotherConnectionsNewRows) {
  if (GetParam().Memory) GTEST_SKIP() << "no other connection caches a memory table's pages";
  FastPathsMode mode(GetParam().FastPaths);
  AgainstEachOtherConnection([this](bool OtherProcess) {
    std::vector<std::string> fill{
        "CREATE TABLE inner_t (id INTEGER, a INTEGER, b INTEGER, PRIMARY KEY (id))",
        "CREATE INDEX ByAB ON inner_t (a, b)",
        "CREATE TABLE outer_t (id INTEGER, x INTEGER, PRIMARY KEY (id))"};
    for (const std::string& rows : ThirdsAndSevenths("inner_t")) fill.push_back(rows);
    std::string rows;
    for (int id = 1; id <= 799; ++id)
      rows +=
          (rows.empty() ? "(" : ", (") + std::to_string(id) + ", " + std::to_string(2 * id) + ")";
    fill.push_back("INSERT INTO outer_t VALUES " + rows);
    store->Own(fill);
    const auto ids = [this](const std::string& Text) { return store->Ids(Text, false); };
    const std::string exists =
        "SELECT o.id FROM outer_t o WHERE EXISTS (SELECT * FROM inner_t i WHERE i.a = o.x) "
        "ORDER BY o.id";
    const std::string in =
        "SELECT o.id FROM outer_t o WHERE o.x IN (SELECT a FROM inner_t) ORDER BY o.id";
    const std::string join =
        "SELECT o.id FROM outer_t o JOIN inner_t i ON i.a = o.x WHERE i.b = 3 ORDER BY o.id";
    EXPECT_EQ(ids(exists), Range(1, 333));
    const std::vector<int> joined = ids(join);
    store->OtherBy(OtherProcess, {"INSERT INTO inner_t VALUES (7700, 830, 3), (7701, 958, 3), "
                                  "(7702, 1148, 3), (7703, 20, 3)"});
    const std::vector<int> all = Joined(Range(1, 333), {415, 479, 574});
    EXPECT_EQ(ids(exists), all);
    std::vector<int> joinedNow = Joined(joined, {10, 415, 479, 574});
    std::sort(joinedNow.begin(), joinedNow.end());
    EXPECT_EQ(ids(join), joinedNow);
    EXPECT_EQ(ids(in), all);
  });
}

INSTANTIATE_TEST_SUITE_P(, CursorPlace,
                         ::testing::Values(Mode{false, true}, Mode{false, false}, Mode{true, true},
                                           Mode{true, false}),
                         ModeName);

}  // namespace cursorplace
