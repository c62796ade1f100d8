// Edits held open in this process while another process commits statements
// on the same multi-user file: the held edit's row is locked, so the other
// process changes the rows around it (on the same record page: UPDATE plain
// and with a subquery, DELETE, INSERT into the freed places, INSERT ...
// SELECT, some in a transaction it rolls back). The post that follows must
// keep every one of those changes and write its own row only; an edit begun
// on a row the other process changed after this process read it shows the
// change or is refused, never posts over it. After every round a read of
// the table, and a walk of its secondary index, meet exactly the committed
// history; the file passes the checker at the end. The editors are a table
// component in storage order, one in the order of the secondary index with
// a range, and a live query. A watchdog ends a worker that overran.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "VEXFileCheck.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/multiprocess/SqlWorker.h"
#include "rtl/Variant.h"
#include "support/ScratchDir.h"

namespace heldedit {

constexpr auto kWatchdog = std::chrono::seconds(120);
constexpr int32_t kRows = 40;
constexpr int kRounds = 14;

struct Version {
  int32_t V = 0;
  int32_t Ver = 0;
  bool operator==(const Version&) const = default;
};
using Table = std::map<int32_t, Version>;

std::string Show(const Table& T) {
  std::string s;
  for (const auto& [id, row] : T)
    s += std::to_string(id) + ":" + std::to_string(row.V) + "/" + std::to_string(row.Ver) + " ";
  return s;
}

class HeldEditBesideAnotherProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    vex::TVEXLocalSession creator;
    creator.SetDatabaseName("New");
    creator.SetDatabaseFileName(File);
    creator.SetPageSize(4096);
    creator.SetPageCountInExtent(4);
    creator.SetMaxSessionCount(16);
    creator.CreateDatabase();
    Session.SetSessionName("Held");
    vextest::AddHotel(Session, File);
    Run("CREATE TABLE h (id INTEGER NOT NULL, v INTEGER NOT NULL, ver INTEGER NOT NULL, "
        "PRIMARY KEY (id), INDEX ByV (v))");
  }
  void Run(const std::string& Text) {
    vex::TVEXQuery q(nullptr);
    q.SetSessionName("Held");
    q.SetDatabaseName("Hotel");
    q.SQL().SetText(Text);
    q.ExecSQL();
  }
  // The table as a statement reads it, and as a walk of ByV meets it (in
  // its order, each row once).
  Table ReadAll(std::string* Fault) {
    Table rows;
    vex::TVEXQuery q(nullptr);
    q.SetSessionName("Held");
    q.SetDatabaseName("Hotel");
    q.SQL().SetText("SELECT id, v, ver FROM h");
    q.Open();
    for (; !q.Eof(); q.Next())
      rows[q.FieldByName("id")->AsInteger()] = {q.FieldByName("v")->AsInteger(),
                                                q.FieldByName("ver")->AsInteger()};
    q.Close();
    vex::TVEXTable walk(nullptr);
    walk.SetSessionName("Held");
    walk.SetDatabaseName("Hotel");
    walk.SetTableName("h");
    walk.SetIndexName("ByV");
    walk.Open();
    Table walked;
    int32_t last = INT32_MIN;
    for (walk.First(); !walk.Eof(); walk.Next()) {
      const int32_t id = walk.FieldByName("id")->AsInteger();
      const Version row{walk.FieldByName("v")->AsInteger(), walk.FieldByName("ver")->AsInteger()};
      if (row.V < last || walked.count(id) != 0) *Fault += "index walk at " + std::to_string(id);
      last = row.V;
      walked[id] = row;
    }
    if (walked != rows) *Fault += "index walk " + Show(walked) + "!= statement; ";
    return rows;
  }
  std::unique_ptr<db::TDataSet> OpenEditor(int Kind) {
    if (Kind == 2) {
      auto q = std::make_unique<vex::TVEXQuery>(nullptr);
      q->SetSessionName("Held");
      q->SetDatabaseName("Hotel");
      q->SetRequestLive(true);
      q->SQL().SetText("SELECT * FROM h WHERE v >= 0");
      q->Open();
      return q;
    }
    auto t = std::make_unique<vex::TVEXTable>(nullptr);
    t->SetSessionName("Held");
    t->SetDatabaseName("Hotel");
    t->SetTableName("h");
    if (Kind == 1) t->SetIndexName("ByV");
    t->Open();
    if (Kind == 1) t->SetRange({rtl::Variant(0)}, {rtl::Variant(INT32_MAX)});
    return t;
  }

  testsupport::ScratchDir Dir;
  const std::string File = Dir / "held.vdb";
  vex::TVEXSession Session{nullptr};
};

TEST_F(HeldEditBesideAnotherProcess, ThePostKeepsEveryChangeOfTheOtherProcessAroundItsRow) {
  Table committed;
  std::string rows;
  for (int32_t id = 1; id <= kRows; ++id) {
    committed[id] = {id * 10, 0};
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " +
            std::to_string(id * 10) + ", 0)";
  }
  Run("INSERT INTO h VALUES " + rows);
  int32_t nextId = kRows + 1;
  std::mt19937 random(1215);
  int posts = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto pick = [&](const Table& T) {
      auto at = T.begin();
      std::advance(at, random() % T.size());
      return at->first;
    };
    const int32_t r = pick(committed);
    std::unique_ptr<db::TDataSet> editor = OpenEditor(round % 3);
    ASSERT_TRUE(editor->Locate("id", rtl::Variant(r), {}));
    // Every third round the other process changes the row after this one
    // read it and before the edit begins.
    const bool changedFirst = round % 3 == 1;
    if (changedFirst) {
      vextest::CommitInWorker(
          File, {"UPDATE h SET v = v + 1, ver = ver + 1 WHERE id = " + std::to_string(r)},
          kWatchdog);
      ++committed[r].V;
      ++committed[r].Ver;
    }
    Version read;
    try {
      editor->Edit();
      read = {editor->FieldByName("v")->AsInteger(), editor->FieldByName("ver")->AsInteger()};
    } catch (const std::exception& e) {
      // A stale buffer may be refused; only a changed row may be.
      EXPECT_TRUE(changedFirst) << e.what();
      continue;
    }
    EXPECT_EQ(read, committed[r]) << "the edit shows a version that is not the committed one";
    editor->FieldByName("v")->SetAsInteger(read.V + 1000);
    editor->FieldByName("ver")->SetAsInteger(read.Ver + 1);

    // The other process's statements around the locked row, the same page.
    std::vector<std::string> texts;
    Table after = committed;
    const bool rolledBack = round % 4 == 3;
    if (rolledBack) texts.push_back("START TRANSACTION");
    for (int k = 0; k < 5; ++k) {
      int32_t id = pick(after);
      if (id == r) continue;
      switch (random() % 5) {
        case 0:
          texts.push_back("UPDATE h SET v = v + 1, ver = ver + 1 WHERE id = " + std::to_string(id));
          ++after[id].V;
          ++after[id].Ver;
          break;
        case 1: {
          texts.push_back("UPDATE h SET v = (SELECT MAX(v) FROM h) + 1, ver = ver + 1 WHERE id = " +
                          std::to_string(id));
          int32_t top = 0;
          for (const auto& [k2, row] : after) top = std::max(top, row.V);
          after[id] = {top + 1, after[id].Ver + 1};
          break;
        }
        case 2:
          texts.push_back("DELETE FROM h WHERE id = " + std::to_string(id));
          after.erase(id);
          break;
        case 3:
          id = nextId++;
          texts.push_back("INSERT INTO h VALUES (" + std::to_string(id) + ", " +
                          std::to_string(id * 10) + ", 0)");
          after[id] = {id * 10, 0};
          break;
        default: {
          const int32_t copy = nextId++;
          texts.push_back("INSERT INTO h SELECT " + std::to_string(copy) +
                          ", v, ver FROM h WHERE id = " + std::to_string(id));
          after[copy] = after[id];
          break;
        }
      }
    }
    // A new row ahead of the others, in a place a delete freed.
    const int32_t last = nextId++;
    texts.push_back("INSERT INTO h VALUES (" + std::to_string(last) + ", 5, 0)");
    after[last] = {5, 0};
    if (rolledBack) texts.push_back("ROLLBACK");
    vextest::CommitInWorker(File, texts, kWatchdog);
    if (!rolledBack) committed = after;

    if (random() % 5 == 0) {
      editor->Cancel();
    } else {
      editor->Post();
      ++posts;
      committed[r] = {read.V + 1000, read.Ver + 1};
    }
    editor.reset();
    std::string fault;
    const Table seen = ReadAll(&fault);
    EXPECT_EQ(fault, "");
    ASSERT_EQ(Show(seen), Show(committed));
  }
  EXPECT_GT(posts, 5);
  Session.Close();
  const vex::TVEXFileCheckReport report = vex::CheckDatabaseFile(File, "");
  EXPECT_TRUE(report.Sound() && report.LeakedPages.empty());
}

}  // namespace heldedit
