// Walks through an index with many equal keys while another connection's
// statements commit between the steps: rows deleted and new rows inserted
// into the freed places with the same keys, values changed in place, keys
// moved. The views: the index both ways, a range of it, a filter, and the
// detail side of a master-detail link (the detail rows of one master, in
// the order of the link's index). Judged against the history of the table:
//   - every row met is in the view, as committed, when it is read;
//   - the keys come in the index's order;
//   - a row whose key stayed from the walk's start to its end is met exactly
//     once (whatever else changed in it), and no row is met twice at one key.
// Settings: another session on a multi-user file, another component on a
// single-user file, and the memory engine with another session. VEX_WALK_SEED=<n> runs another
// random history.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "db/DataSet.h"
#include "db/Fields.h"
#include "engine/sql/CheckedDatabaseFiles.h"
#include "rtl/Variant.h"
#include "support/ScratchDir.h"

namespace walkbeside {

struct Row {
  int32_t M = 0;  // the master's key
  int32_t K = 0;  // the key walked, with many equal values
  int32_t Ver = 0;
};
using Table = std::map<int32_t, Row>;

enum class Engine { MultiUserFile, SingleUserFile, Memory };

class WalkBesideStatements : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    Mine.SetSessionName("WalkMine");
    Theirs.SetSessionName("WalkTheirs");
    if (!Memory()) {
      File = Files.New(Dir, "walk.vex", "");
      for (vex::TVEXSession* session : {&Mine, &Theirs}) {
        auto* database = new vex::TVEXDatabase(session);
        database->SetDatabaseName("Hotel");
        database->SetDatabaseFileName(File);
        database->SetMultiUser(GetParam() == Engine::MultiUserFile);
        database->SetSilentMode(true);
        database->Open();
      }
    }
    Exec(
        "CREATE TABLE w (id INTEGER NOT NULL, m INTEGER NOT NULL, k INTEGER NOT NULL, "
        "ver INTEGER NOT NULL, PRIMARY KEY (id), INDEX ByK (k), INDEX ByMK (m, k))");
    Exec("CREATE TABLE master (m INTEGER NOT NULL, PRIMARY KEY (m))");
    Exec("INSERT INTO master VALUES (1), (2), (3)");
  }
  void TearDown() override {
    if (Memory()) {
      for (const char* table : {"w", "master"}) {
        try {
          Exec(std::string("DROP TABLE ") + table);
        } catch (const std::exception&) {
        }
      }
      return;
    }
    Theirs.Close();
    Mine.Close();
    if (!HasFatalFailure()) Files.ExpectSound();
  }
  bool Memory() const { return GetParam() == Engine::Memory; }
  template <class T>
  void Bind(T& Data, const char* Session) const {
    Data.SetSessionName(Session);
    if (Memory()) {
      Data.SetInMemory(true);
    } else {
      Data.SetDatabaseName("Hotel");
    }
  }
  // Runs Text on theirs's connection.
  void Exec(const std::string& Text) {
    vex::TVEXQuery q(nullptr);
    Bind(q, "WalkTheirs");
    q.SQL().SetText(Text);
    q.ExecSQL();
  }
  std::unique_ptr<vex::TVEXTable> OpenTable(const std::string& Name, const std::string& Index) {
    auto t = std::make_unique<vex::TVEXTable>(nullptr);
    Bind(*t, "WalkMine");
    t->SetTableName(Name);
    if (!Index.empty()) t->SetIndexName(Index);
    return t;
  }

  testsupport::ScratchDir Dir;
  vextest::CheckedDatabaseFiles Files;
  std::string File;
  vex::TVEXSession Mine{nullptr};
  vex::TVEXSession Theirs{nullptr};
};

// One walk: the view, its rows' test, and what the walk met.
struct View {
  std::string Name;
  bool Forward = true;
  bool (*Holds)(const Row&) = nullptr;
};

bool Any(const Row&) { return true; }
bool InRange(const Row& R) { return R.K >= 2 && R.K <= 4; }
bool Filtered(const Row& R) { return R.Ver < 2; }
bool OfMaster2(const Row& R) { return R.M == 2; }

TEST_P(WalkBesideStatements, ARowWhoseKeyStaysIsMetOnceAndEveryRowMetIsCommitted) {
  const char* seed = std::getenv("VEX_WALK_SEED");
  std::mt19937 random(seed != nullptr ? static_cast<uint32_t>(std::atoi(seed)) : 1215u);
  const auto pick = [&](uint32_t N) { return static_cast<int32_t>(random() % N); };
  const std::vector<View> views = {{"index", true, Any},        {"index", false, Any},
                                   {"range", true, InRange},    {"range", false, InRange},
                                   {"filter", true, Filtered},  {"detail", true, OfMaster2},
                                   {"detail", false, OfMaster2}};
  Table rows;
  int32_t nextId = 1;
  for (; nextId <= 90; ++nextId) {
    rows[nextId] = {1 + nextId % 3, nextId % 6, 0};
    Exec("INSERT INTO w VALUES (" + std::to_string(nextId) + ", " + std::to_string(rows[nextId].M) +
         ", " + std::to_string(rows[nextId].K) + ", 0)");
  }
  for (const View& view : views) {
    SCOPED_TRACE(view.Name + (view.Forward ? " forward" : " backward"));
    std::unique_ptr<vex::TVEXTable> master;
    db::TDataSource source(nullptr);
    std::unique_ptr<vex::TVEXTable> walk = OpenTable("w", view.Name == "detail" ? "ByMK" : "ByK");
    if (view.Name == "detail") {
      master = OpenTable("master", "");
      master->SetIndexFieldNames("m");
      master->Open();
      ASSERT_TRUE(master->FindKey({rtl::Variant(2)}));
      source.SetDataSet(master.get());
      walk->SetMasterSource(&source);
      walk->SetMasterFields("m");
    }
    if (view.Name == "filter") {
      walk->SetFilter("ver < 2");
      walk->SetFiltered(true);
    }
    walk->Open();
    if (view.Name == "range") walk->SetRange({rtl::Variant(2)}, {rtl::Variant(4)});
    const Table atStart = rows;
    std::set<int32_t> moved;  // rows whose key or view changed during the walk
    std::set<std::pair<int32_t, int32_t>> met;
    std::map<int32_t, int> times;
    int32_t lastKey = view.Forward ? INT32_MIN : INT32_MAX;
    int steps = 0;
    for (view.Forward ? walk->First() : walk->Last(); !(view.Forward ? walk->Eof() : walk->Bof());
         view.Forward ? walk->Next() : walk->Prior()) {
      ASSERT_LT(++steps, 1000) << "the walk does not end";
      const int32_t id = walk->FieldByName("id")->AsInteger();
      const Row read{walk->FieldByName("m")->AsInteger(), walk->FieldByName("k")->AsInteger(),
                     walk->FieldByName("ver")->AsInteger()};
      const auto now = rows.find(id);
      if (now == rows.end() || now->second.K != read.K || now->second.Ver != read.Ver ||
          now->second.M != read.M || !view.Holds(read)) {
        ADD_FAILURE() << id << " met as " << read.K << "/" << read.Ver
                      << (now == rows.end() ? ", a deleted row" : ", not as committed or in view");
        break;
      }
      if (view.Forward ? read.K < lastKey : read.K > lastKey) {
        ADD_FAILURE() << id << " at key " << read.K << " met after key " << lastKey;
        break;
      }
      lastKey = read.K;
      if (!met.insert({id, read.K}).second) ADD_FAILURE() << id << " met twice at " << read.K;
      ++times[id];
      // Theirs commits a few changes before the next step.
      if (pick(100) >= 60) continue;
      for (int n = 1 + pick(3); n > 0; --n) {
        auto at = std::next(rows.begin(), pick(static_cast<uint32_t>(rows.size())));
        // Now and then the row under the walk.
        if (pick(4) == 0 && rows.count(id) != 0) at = rows.find(id);
        const int32_t target = at->first;
        switch (pick(5)) {
          case 0: {
            // Deleted, and a new row with its key into its place.
            const Row gone = at->second;
            rows.erase(at);
            moved.insert(target);
            Exec("DELETE FROM w WHERE id = " + std::to_string(target));
            const int32_t id2 = nextId++;
            rows[id2] = {gone.M, gone.K, 0};
            moved.insert(id2);
            Exec("INSERT INTO w VALUES (" + std::to_string(id2) + ", " + std::to_string(gone.M) +
                 ", " + std::to_string(gone.K) + ", 0)");
            break;
          }
          case 1:
            // In place: the key stays, the filter's view may change.
            ++at->second.Ver;
            if (view.Name == "filter") moved.insert(target);
            Exec("UPDATE w SET ver = ver + 1 WHERE id = " + std::to_string(target));
            break;
          case 2: {
            const int32_t k = pick(6);
            at->second.K = k;
            moved.insert(target);
            Exec("UPDATE w SET k = " + std::to_string(k) + " WHERE id = " + std::to_string(target));
            break;
          }
          case 3: {
            const int32_t m = 1 + pick(3);
            at->second.M = m;
            if (view.Name == "detail") moved.insert(target);
            Exec("UPDATE w SET m = " + std::to_string(m) + " WHERE id = " + std::to_string(target));
            break;
          }
          default: {
            const int32_t id2 = nextId++;
            rows[id2] = {1 + pick(3), pick(6), 0};
            moved.insert(id2);
            Exec("INSERT INTO w VALUES (" + std::to_string(id2) + ", " +
                 std::to_string(rows[id2].M) + ", " + std::to_string(rows[id2].K) + ", 0)");
          }
        }
      }
    }
    for (const auto& [id, row] : atStart) {
      if (moved.count(id) != 0 || rows.count(id) == 0 || !view.Holds(row)) continue;
      EXPECT_EQ(times[id], 1) << id << " kept its key " << row.K << " throughout";
    }
    walk->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, WalkBesideStatements,
                         testing::Values(Engine::MultiUserFile, Engine::SingleUserFile,
                                         Engine::Memory),
                         [](const testing::TestParamInfo<Engine>& Info) {
                           return std::string(Info.param == Engine::Memory ? "Memory"
                                              : Info.param == Engine::SingleUserFile
                                                  ? "SingleUserFile"
                                                  : "MultiUserFile");
                         });

}  // namespace walkbeside
