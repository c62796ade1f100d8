// Twin test of the commit counter looked at through the window on the file
// header instead of read (design note 7 of VEXDiskPageManager.h,
// fastpath::CommitCheckInView): two connections to one multi-user file, one
// working in transactions (each a lock period of its tables), the other
// committing between them to the same table and to another one, so that the
// first one's checks find its commits and their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "engine/components/DataSetFixture.h"
#include "engine/components/ScriptedUi.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/FastPath.h"
#include "support/FakeClock.h"
#include "support/FastPathTwin.h"
#include "support/ScratchDir.h"

namespace {

using vextest::TableDataSet;

class CommitCheckInView : public ::testing::Test {
 protected:
  // One run on a new file: what both connections saw, step by step.
  std::vector<std::string> Run(const std::string& Name) {
    const std::string file = Dir / Name;
    vextest::CreateCounterFile(file);
    vex::TVEXSession s1(nullptr), s2(nullptr);
    s1.SetSessionName("S1");
    s2.SetSessionName("S2");
    vex::TVEXDatabase& hotel = vextest::AddHotel(s1, file);
    vextest::AddHotel(s2, file);
    {
      vex::TVEXQuery make(nullptr);
      make.SetSessionName("S2");
      make.SetDatabaseName("Hotel");
      make.SQL().SetText("CREATE TABLE Other (ID INTEGER NOT NULL, PRIMARY KEY (ID))");
      make.ExecSQL();
    }
    const auto open = [](const std::string& Session, const std::string& Table) {
      auto ds = std::make_unique<TableDataSet>();
      ds->SetSessionName(Session);
      ds->SetDatabaseName("Hotel");
      ds->TableName = Table;
      ds->Open();
      return ds;
    };
    const std::unique_ptr<TableDataSet> a = open("S1", "Counter");
    const std::unique_ptr<TableDataSet> b = open("S2", "Counter");
    const std::unique_ptr<TableDataSet> other = open("S2", "Other");
    const auto rows = [](TableDataSet& ds) {
      std::vector<std::pair<int32_t, int32_t>> found;
      for (ds.First(); !ds.Eof(); ds.Next())
        found.emplace_back(ds.FieldByName("ID")->AsInteger(), ds.FieldByName("N")->AsInteger());
      std::sort(found.begin(), found.end());
      return found;
    };
    const auto add = [](TableDataSet& ds, int32_t Id) {
      ds.Insert();
      ds.FieldByName("ID")->SetAsInteger(Id);
      ds.FieldByName("NAME")->SetAsString("R" + std::to_string(Id));
      ds.FieldByName("N")->SetAsInteger(Id);
      ds.Post();
    };
    std::vector<std::string> log;
    // The rows committed, and those A's transaction sees.
    std::set<int32_t> committed, model;
    int32_t nextId = 1, nextOther = 1;
    std::mt19937 random(20261215);
    const auto pick = [&](const std::set<int32_t>& Ids) {
      auto it = Ids.begin();
      std::advance(it, static_cast<long>(random() % Ids.size()));
      return *it;
    };
    for (int32_t step = 0; step < 240; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const uint32_t dice = random() % 100;
      if (!hotel.InTransaction()) {
        if (dice < 25) {
          // The other connection's change of A's table, committed at once.
          if (committed.empty() || random() % 3 != 0) {
            add(*b, nextId);
            committed.insert(nextId++);
          } else {
            const int32_t id = pick(committed);
            EXPECT_TRUE(b->Locate("ID", rtl::Variant(id), {}));
            if (random() % 2 == 0) {
              b->Delete();
              committed.erase(id);
            } else {
              b->Edit();
              b->FieldByName("N")->SetAsInteger(1000 + step);
              b->Post();
            }
          }
        } else if (dice < 40) {
          // A commit to another table: the counter moves, A's table does not.
          other->Insert();
          other->FieldByName("ID")->SetAsInteger(nextOther++);
          other->Post();
        } else if (dice < 65) {
          hotel.StartTransaction();
        }
        model = committed;
      } else if (dice < 12) {
        const bool commit = random() % 3 != 0;
        if (commit) {
          hotel.Commit();
          committed = model;
        } else {
          hotel.Rollback();
          model = committed;
        }
        log.push_back(commit ? "commit" : "rollback");
      } else if (dice < 50 || model.empty()) {
        add(*a, nextId);
        model.insert(nextId++);
      } else if (dice < 70) {
        const int32_t id = pick(model);
        EXPECT_TRUE(a->Locate("ID", rtl::Variant(id), {}));
        a->Edit();
        a->FieldByName("N")->SetAsInteger(step);
        a->Post();
      } else if (dice < 80) {
        const int32_t id = pick(model);
        EXPECT_TRUE(a->Locate("ID", rtl::Variant(id), {}));
        a->Delete();
        model.erase(id);
      }
      const auto own = rows(*a);
      std::set<int32_t> ids;
      std::string line = "A " + std::to_string(a->RecordCount());
      for (const auto& [id, n] : own) {
        ids.insert(id);
        line += " " + std::to_string(id) + "=" + std::to_string(n);
      }
      EXPECT_EQ(ids, model);
      log.push_back(line);
      if (!hotel.InTransaction()) {
        std::string seen = "B";
        for (const auto& [id, n] : rows(*b))
          seen += " " + std::to_string(id) + "=" + std::to_string(n);
        log.push_back(seen);
      }
    }
    if (hotel.InTransaction()) hotel.Rollback();
    return log;
  }

  testsupport::ScratchDir Dir;
  testsupport::FakeClockScope Clock;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};
};

TEST_F(CommitCheckInView, LockPeriodsFindWhatReadingTheHeaderFindsWhileAnotherConnectionCommits) {
  std::vector<std::string> looked, read;
  {
    const rtl::FastPathScope scope(vex::fastpath::CommitCheckInView, true);
    looked = Run("looked.vdb");
    EXPECT_TRUE(testsupport::Took(scope));
    // Every transaction's first post checks the counter, every commit reads
    // the header under its lock.
    EXPECT_GT(scope.Taken(), 100) << "taken";
  }
  ASSERT_FALSE(HasFailure());
  {
    const rtl::FastPathScope scope(vex::fastpath::CommitCheckInView, false);
    read = Run("read.vdb");
  }
  EXPECT_EQ(looked, read);
}

}  // namespace
