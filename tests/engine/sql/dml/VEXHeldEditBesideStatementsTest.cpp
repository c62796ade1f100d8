// Edits held open beside statements on one table. Two connections, "mine"
// and "theirs", each hold an edit open through a dataset (a table component
// in storage order, one in the order of a secondary index, a live query) for
// several steps, then post or cancel it, while "theirs" runs UPDATE (plain
// and with a subquery), DELETE, INSERT and INSERT ... SELECT, the new rows
// taking the places the deletes freed, and opens transactions it commits or
// rolls back. Random steps are judged against the history of the table:
//   - a post that succeeds was begun on the row as it is now (the version
//     its edit read is the version committed, or visible to the poster):
//     never a silent overwrite of another writer's change by a stale buffer;
//   - a statement that succeeds changes exactly the rows the history says;
//   - after every step a read of mine meets exactly the rows visible to it
//     (the committed ones, or its own transaction's), never a rolled-back
//     row, and a walk through the secondary index meets the same rows in
//     its order; the file passes the checker at the end.
// Refusals (a lock held, a changed or deleted record) are allowed anywhere;
// each setting must still see some posts and statements succeed.
//
// Settings: the other connection another session on the multi-user file,
// the same connection (one database object) multi-user and single-user, and
// the memory engine with another session (no transactions there). Waits run
// on a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "engine/sql/CheckedDatabaseFiles.h"
#include "rtl/Variant.h"
#include "support/FakeClock.h"
#include "support/ScratchDir.h"

namespace {

struct Setting {
  const char* Name;
  bool Memory;
  bool SameConnection;
  bool MultiUser;
};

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

// The history: what is committed, and what the open transaction of theirs
// (if any) shows to its own connection.
struct History {
  Table Committed;
  std::optional<Table> Pending;
  const Table& SeenBy(bool InTheirTransaction) const {
    return InTheirTransaction && Pending ? *Pending : Committed;
  }
};

enum class EditorKind { StorageOrder, SecondaryIndex, LiveQuery };

class HeldEdits : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    const Setting& s = GetParam();
    if (!s.Memory) File = Files.New(Dir, "held.vex", "");
    Mine.SetSessionName("HeldMine");
    Theirs.SetSessionName("HeldTheirs");
    if (!s.Memory) {
      for (vex::TVEXSession* session : {&Mine, &Theirs}) {
        if (s.SameConnection && session == &Theirs) break;
        auto* database = new vex::TVEXDatabase(session);
        database->SetDatabaseName("Hotel");
        database->SetDatabaseFileName(File);
        database->SetMultiUser(s.MultiUser);
        database->SetSilentMode(true);
        database->Open();
      }
    }
    Exec(false,
         "CREATE TABLE h (id INTEGER NOT NULL, v INTEGER NOT NULL, ver INTEGER NOT NULL, "
         "PRIMARY KEY (id), INDEX ByV (v))");
  }
  void TearDown() override {
    if (GetParam().Memory) {
      try {
        Exec(false, "DROP TABLE h");
      } catch (const std::exception&) {
      }
      return;
    }
    Theirs.Close();
    Mine.Close();
    if (!HasFatalFailure()) Files.ExpectSound();
  }

  // The session of the side: theirs is mine in the same-connection settings.
  std::string SessionOf(bool TheirSide) const {
    return TheirSide && !GetParam().SameConnection ? "HeldTheirs" : "HeldMine";
  }
  template <class T>
  void Bind(T& Data, bool TheirSide) const {
    Data.SetSessionName(SessionOf(TheirSide));
    if (GetParam().Memory) {
      Data.SetInMemory(true);
    } else {
      Data.SetDatabaseName("Hotel");
    }
  }
  int32_t Exec(bool TheirSide, const std::string& Text) {
    vex::TVEXQuery q(nullptr);
    Bind(q, TheirSide);
    q.SQL().SetText(Text);
    q.ExecSQL();
    return q.RowsAffected();
  }
  // Every row as mine reads it through a statement, and through a walk of
  // the secondary index (whose order must hold).
  Table ReadAll(std::string* Fault) {
    Table rows;
    vex::TVEXQuery q(nullptr);
    Bind(q, false);
    q.SQL().SetText("SELECT id, v, ver FROM h");
    q.Open();
    for (; !q.Eof(); q.Next()) {
      const int32_t id = q.FieldByName("id")->AsInteger();
      if (rows.count(id) != 0) *Fault += "statement met " + std::to_string(id) + " twice; ";
      rows[id] = {q.FieldByName("v")->AsInteger(), q.FieldByName("ver")->AsInteger()};
    }
    q.Close();
    vex::TVEXTable walk(nullptr);
    Bind(walk, false);
    walk.SetTableName("h");
    walk.SetIndexName("ByV");
    walk.Open();
    Table walked;
    int32_t lastV = INT32_MIN;
    for (walk.First(); !walk.Eof(); walk.Next()) {
      const int32_t id = walk.FieldByName("id")->AsInteger();
      const Version row{walk.FieldByName("v")->AsInteger(), walk.FieldByName("ver")->AsInteger()};
      if (row.V < lastV) *Fault += "index walk out of order at " + std::to_string(id) + "; ";
      lastV = row.V;
      if (walked.count(id) != 0) *Fault += "index walk met " + std::to_string(id) + " twice; ";
      walked[id] = row;
    }
    walk.Close();
    if (walked != rows) *Fault += "index walk " + Show(walked) + "!= statement; ";
    return rows;
  }

  testsupport::ScratchDir Dir;
  vextest::CheckedDatabaseFiles Files;
  std::string File;
  vex::TVEXSession Mine{nullptr};
  vex::TVEXSession Theirs{nullptr};
};

// One held edit: the dataset, the row it edits and the version it read.
struct Editor {
  bool TheirSide = false;
  EditorKind Kind = EditorKind::StorageOrder;
  std::unique_ptr<db::TDataSet> Data;
  int32_t Id = 0;
  Version Read;
  bool Editing() const { return Data && Data->State() == db::dsEdit; }
};

TEST_P(HeldEdits, NoPostOverwritesAChangeItDidNotReadAndEveryReadIsOfTheHistory) {
  const Setting& setting = GetParam();
  testsupport::FakeClockScope clock;
  History history;
  int32_t nextId = 1;
  for (; nextId <= 12; ++nextId) {
    Exec(true, "INSERT INTO h VALUES (" + std::to_string(nextId) + ", " +
                   std::to_string(nextId * 10) + ", 0)");
    history.Committed[nextId] = {nextId * 10, 0};
  }
  std::vector<Editor> editors(4);
  for (size_t i = 0; i < editors.size(); ++i) {
    editors[i].TheirSide = i % 2 == 1;
    editors[i].Kind = static_cast<EditorKind>(i % 3);
  }
  editors[3].Kind = EditorKind::LiveQuery;
  bool inTransaction = false;  // theirs
  const char* seedText = std::getenv("VEX_HELD_EDIT_SEED");
  std::mt19937 random(seedText != nullptr ? static_cast<uint32_t>(std::atoi(seedText)) : 20261215u);
  std::map<std::string, int> refusals;
  int posts = 0;
  int statements = 0;
  std::string faults;
  auto pick = [&](const Table& T) {
    // Mostly a row that exists, sometimes one deleted or never made.
    if (T.empty() || random() % 8 == 0) return static_cast<int32_t>(1 + random() % nextId);
    auto at = T.begin();
    std::advance(at, random() % T.size());
    return at->first;
  };
  // Whether the side's connection shares theirs's transaction.
  auto inTheirs = [&](bool TheirSide) {
    return inTransaction && (TheirSide || setting.SameConnection);
  };
  auto open = [&](Editor& E) {
    if (E.Data) return;
    if (E.Kind == EditorKind::LiveQuery) {
      auto q = std::make_unique<vex::TVEXQuery>(nullptr);
      Bind(*q, E.TheirSide);
      q->SetRequestLive(true);
      q->SQL().SetText("SELECT * FROM h WHERE v >= 0");
      q->Open();
      E.Data = std::move(q);
    } else {
      auto t = std::make_unique<vex::TVEXTable>(nullptr);
      Bind(*t, E.TheirSide);
      t->SetTableName("h");
      if (E.Kind == EditorKind::SecondaryIndex) t->SetIndexName("ByV");
      t->Open();
      E.Data = std::move(t);
    }
  };
  // Theirs runs Text; Expect (applied to a copy of what theirs sees) is
  // what it must change when it succeeds.
  auto statement = [&](const std::string& Text, const std::function<int32_t(Table&)>& Expect) {
    Table after = history.SeenBy(inTheirs(true));
    const int32_t expected = Expect(after);
    try {
      const int32_t affected = Exec(true, Text);
      ++statements;
      if (affected != expected)
        faults += Text + ": " + std::to_string(affected) + " rows, not " +
                  std::to_string(expected) + "; ";
      if (inTheirs(true)) {
        history.Pending = after;
      } else {
        history.Committed = after;
        if (history.Pending) history.Pending = after;
      }
    } catch (const std::exception& e) {
      ++refusals[std::string("statement: ") + e.what()];
    }
  };

  const int kSteps = 600;
  for (int step = 0; step < kSteps; ++step) {
    const uint32_t op = random() % 12;
    Editor& E = editors[random() % editors.size()];
    const std::string trace = "step " + std::to_string(step) + " op " + std::to_string(op);
    if (op <= 1) {  // begin an edit
      if (E.Editing()) continue;
      open(E);
      const int32_t id = pick(history.Committed);
      try {
        E.Data->Refresh();
        if (!E.Data->Locate("id", rtl::Variant(id), {})) continue;
        E.Data->Edit();
        E.Id = id;
        E.Read = {E.Data->FieldByName("v")->AsInteger(), E.Data->FieldByName("ver")->AsInteger()};
        E.Data->FieldByName("v")->SetAsInteger(E.Read.V + 1000);
        E.Data->FieldByName("ver")->SetAsInteger(E.Read.Ver + 1);
      } catch (const std::exception& e) {
        ++refusals[std::string("edit: ") + e.what()];
        if (E.Editing()) E.Data->Cancel();
      }
    } else if (op <= 3) {  // post the held edit
      if (!E.Editing()) continue;
      const Table seen = history.SeenBy(inTheirs(E.TheirSide));
      try {
        E.Data->Post();
        ++posts;
        const auto row = seen.find(E.Id);
        if (row == seen.end() || !(row->second == E.Read)) {
          faults += trace + ": post of " + std::to_string(E.Id) + " read at version " +
                    std::to_string(E.Read.Ver) + " overwrote " +
                    (row == seen.end() ? std::string("a deleted row")
                                       : "version " + std::to_string(row->second.Ver)) +
                    "; ";
        }
        const Version posted{E.Read.V + 1000, E.Read.Ver + 1};
        if (inTheirs(E.TheirSide)) {
          (*history.Pending)[E.Id] = posted;
        } else {
          if (history.Pending && history.Pending->at(E.Id) != history.Committed.at(E.Id))
            faults += trace + ": post beside an open transaction's change of the row; ";
          history.Committed[E.Id] = posted;
          if (history.Pending) (*history.Pending)[E.Id] = posted;
        }
      } catch (const std::exception& e) {
        ++refusals[std::string("post: ") + e.what()];
        try {
          if (E.Editing()) E.Data->Cancel();
        } catch (const std::exception& c) {
          faults += trace + ": cancel after a refused post: " + c.what() + "; ";
        }
      }
    } else if (op == 4) {
      if (E.Editing()) E.Data->Cancel();
    } else if (op == 5) {
      const int32_t id = pick(history.Committed);
      statement("UPDATE h SET v = v + 1, ver = ver + 1 WHERE id = " + std::to_string(id),
                [&](Table& T) {
                  if (T.count(id) == 0) return 0;
                  ++T[id].V;
                  ++T[id].Ver;
                  return 1;
                });
    } else if (op == 6) {
      const int32_t id = pick(history.Committed);
      statement("UPDATE h SET v = (SELECT MAX(v) FROM h) + 1, ver = ver + 1 WHERE id = " +
                    std::to_string(id),
                [&](Table& T) {
                  if (T.count(id) == 0) return 0;
                  int32_t top = 0;
                  for (const auto& [k, row] : T) top = std::max(top, row.V);
                  T[id] = {top + 1, T[id].Ver + 1};
                  return 1;
                });
    } else if (op == 7) {
      const int32_t id = pick(history.Committed);
      statement("DELETE FROM h WHERE id = " + std::to_string(id),
                [&](Table& T) { return static_cast<int32_t>(T.erase(id)); });
    } else if (op == 8) {
      const int32_t id = nextId++;
      statement(
          "INSERT INTO h VALUES (" + std::to_string(id) + ", " + std::to_string(id * 10) + ", 0)",
          [&](Table& T) {
            T[id] = {id * 10, 0};
            return 1;
          });
    } else if (op == 9) {
      // A copy of a row under a new id, the key given by the history.
      const int32_t from = pick(history.Committed);
      const int32_t id = nextId++;
      statement("INSERT INTO h SELECT " + std::to_string(id) +
                    ", v, ver FROM h WHERE id = " + std::to_string(from),
                [&](Table& T) {
                  if (T.count(from) == 0) return 0;
                  T[id] = T[from];
                  return 1;
                });
    } else if (op == 10 && !setting.Memory) {  // a transaction of theirs begins or ends
      try {
        if (!inTransaction) {
          Exec(true, "START TRANSACTION");
          inTransaction = true;
          history.Pending = history.Committed;
        } else if (random() % 2 == 0) {
          Exec(true, "COMMIT");
          inTransaction = false;
          history.Committed = *history.Pending;
          history.Pending.reset();
        } else {
          Exec(true, "ROLLBACK");
          inTransaction = false;
          history.Pending.reset();
        }
      } catch (const std::exception& e) {
        ++refusals[std::string("transaction: ") + e.what()];
      }
    }
    std::string fault;
    const Table read = ReadAll(&fault);
    const Table& expected = history.SeenBy(inTheirs(false));
    if (read != expected) fault += "read " + Show(read) + "\n  history " + Show(expected);
    if (!fault.empty()) {
      ADD_FAILURE() << trace << ": " << fault;
      break;
    }
  }
  for (Editor& e : editors) {
    if (e.Editing()) e.Data->Cancel();
    e.Data.reset();
  }
  if (inTransaction) Exec(true, "ROLLBACK");
  EXPECT_EQ(faults, "");
  EXPECT_GT(posts, 10);
  EXPECT_GT(statements, 50);
  std::string seen;
  for (const auto& [what, count] : refusals) seen += std::to_string(count) + " x " + what + "\n";
  RecordProperty("refusals", seen);
  std::printf("%s: %d posts, %d statements; refusals:\n%s", setting.Name, posts, statements,
              seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Settings, HeldEdits,
                         testing::Values(Setting{"OtherConnection", false, false, true},
                                         Setting{"SameConnectionMultiUser", false, true, true},
                                         Setting{"SameConnectionSingleUser", false, true, false},
                                         Setting{"Memory", true, false, false}),
                         [](const testing::TestParamInfo<Setting>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
