// Steps along an index through the table component, the step hint (design
// note 10 of VEXBTreeRecordIndex.cpp) taken and switched off: one random walk
// forward and backward over a composite key, with rows inserted before and
// after the walk's row, that row and its neighbours deleted (their places
// freed, and taken by later inserts) and keys changed between the steps, by
// this connection and by another session, meets the same rows in the same
// order both ways. On a multi-user file and on an in-memory table (there the
// changes come through other cursors of the walk's session).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/VEXDatabase.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXQuery.h"
#include "components/VEXSession.h"
#include "components/VEXTable.h"
#include "engine/components/DataSetFixture.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/Variant.h"
#include "support/FastPathTwin.h"
#include "support/NewDatabaseFile.h"
#include "support/ScratchDir.h"

namespace {

using namespace vex;

// The table F (C Integer, T Varchar(30), N Integer, primary key (C, T)): a
// key of about forty bytes, some eighty entries a leaf.
class StepStore {
 public:
  virtual ~StepStore() = default;
  // A table component on F of the named session, in key order, open.
  virtual std::unique_ptr<TVEXTable> Open(const std::string& Session) = 0;
};

class FileStepStore : public StepStore {
 public:
  FileStepStore() {
    testsupport::CreateDatabaseFile(
        FFile, {.PageSize = 4096, .PageCountInExtent = 4, .MaxSessionCount = 16});
    FMine.SetSessionName("StepsMine");
    vextest::AddHotel(FMine, FFile);
    FTheirs.SetSessionName("StepsTheirs");
    vextest::AddHotel(FTheirs, FFile);
    TVEXQuery query(nullptr);
    query.SetSessionName("StepsMine");
    query.SetDatabaseName("Hotel");
    query.SQL().Add("CREATE TABLE F (C INTEGER, T VARCHAR(30), N INTEGER, PRIMARY KEY (C, T))");
    query.ExecSQL();
  }
  std::unique_ptr<TVEXTable> Open(const std::string& Session) override {
    auto table = std::make_unique<TVEXTable>(nullptr);
    table->SetSessionName(Session == "Mine" ? "StepsMine" : "StepsTheirs");
    table->SetDatabaseName("Hotel");
    table->SetTableName("F");
    table->SetIndexFieldNames("C;T");
    table->Open();
    return table;
  }

 private:
  testsupport::ScratchDir FDir;
  const std::string FFile = FDir / "steps.vdb";
  TVEXSession FMine{nullptr};
  TVEXSession FTheirs{nullptr};
};

// In memory the changes come through a second table component of the same
// (default) session: the process's MEMORY database component is shared,
// and another suite of this program may leave it open in that session.
class MemoryStepStore : public StepStore {
 public:
  MemoryStepStore() {
    TVEXTable maker(nullptr);
    maker.SetInMemory(true);
    maker.SetTableName("F");
    maker.AdvFieldDefs().Add("C", aftInteger, 0, false);
    maker.AdvFieldDefs().Add("T", aftString, 30, false);
    maker.AdvFieldDefs().Add("N", aftInteger, 0, false);
    maker.AdvIndexDefs().Add("ByCT", "C;T", db::TIndexOptions{db::ixPrimary}, false, "", "", "");
    maker.CreateTable();
  }
  ~MemoryStepStore() override {
    TVEXTable dropper(nullptr);
    dropper.SetInMemory(true);
    dropper.SetTableName("F");
    try {
      dropper.DeleteTable();
    } catch (const std::exception&) {
    }
  }
  std::unique_ptr<TVEXTable> Open(const std::string& /*Session*/) override {
    auto table = std::make_unique<TVEXTable>(nullptr);
    table->SetInMemory(true);
    table->SetTableName("F");
    table->SetIndexFieldNames("C;T");
    table->Open();
    return table;
  }
};

std::string TextOf(int Key) {
  return "guest-" + std::to_string(Key % 7) + "-" + std::to_string(100000 + Key);
}

void Insert(TVEXTable& Table, int Key) {
  if (Table.FindKey({rtl::Variant(Key / 20), rtl::Variant(TextOf(Key))})) return;
  Table.Append();
  Table.FieldByName("C")->SetAsInteger(Key / 20);
  Table.FieldByName("T")->SetAsString(TextOf(Key));
  Table.FieldByName("N")->SetAsInteger(Key);
  Table.Post();
}

// Deletes the row of Key, when there is one.
void Remove(TVEXTable& Table, int Key) {
  if (Table.FindKey({rtl::Variant(Key / 20), rtl::Variant(TextOf(Key))})) Table.Delete();
}

// The walk of one seed: what each step met (the key, -1 at an end).
std::vector<int> Walk(StepStore& Store, uint32_t Seed) {
  std::unique_ptr<TVEXTable> own = Store.Open("Mine");
  std::unique_ptr<TVEXTable> theirs = Store.Open("Theirs");
  std::mt19937 random(Seed);
  const auto pick = [&](int N) { return static_cast<int>(random() % static_cast<unsigned>(N)); };
  for (int i = 0; i < 700; ++i) Insert(*own, pick(1400));
  std::unique_ptr<TVEXTable> walk = Store.Open("Mine");
  std::vector<int> met;
  bool forward = true;
  walk->First();
  for (int step = 0; step < 1500; ++step) {
    const int dice = pick(100);
    const int here = walk->IsEmpty() ? pick(1400) : walk->FieldByName("N")->AsInteger();
    TVEXTable& changer = pick(3) == 0 ? *own : *theirs;
    if (dice < 6) {
      for (int k = -3; k <= 3; ++k)
        if (here + k >= 0) Insert(changer, here + k);
    } else if (dice < 11) {
      for (int k = -1; k <= 1; ++k) Remove(changer, here + k);
    } else if (dice < 14) {
      Remove(changer, pick(1400));
      Insert(changer, pick(1400));
    } else if (dice < 16) {
      if (changer.FindKey({rtl::Variant(here / 20), rtl::Variant(TextOf(here))})) {
        changer.Edit();
        const int key = 1400 + step;
        changer.FieldByName("C")->SetAsInteger(key / 20);
        changer.FieldByName("T")->SetAsString(TextOf(key));
        changer.FieldByName("N")->SetAsInteger(key);
        changer.Post();
      }
    } else if (dice < 18) {
      if (pick(2) == 0) {
        walk->First();
      } else {
        walk->Last();
      }
    } else if (dice < 24) {
      forward = !forward;
    }
    if (forward) {
      walk->Next();
    } else {
      walk->Prior();
    }
    met.push_back(walk->Eof() || walk->Bof() ? -1 : walk->FieldByName("N")->AsInteger());
  }
  return met;
}

class IndexSteps : public ::testing::TestWithParam<bool> {};

TEST_P(IndexSteps, WalksWithChangesBetweenStepsMeetTheRowsOfThePlainSteps) {
  for (const uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<int> hinted;
    std::vector<int> plain;
    {
      const rtl::FastPathScope counting(fastpath::HintStep, true);
      std::unique_ptr<StepStore> store = GetParam()
                                             ? std::unique_ptr<StepStore>(new MemoryStepStore)
                                             : std::unique_ptr<StepStore>(new FileStepStore);
      hinted = Walk(*store, seed);
      EXPECT_TRUE(testsupport::Took(counting));
    }
    {
      const rtl::FastPathScope off(fastpath::HintStep, false);
      std::unique_ptr<StepStore> store = GetParam()
                                             ? std::unique_ptr<StepStore>(new MemoryStepStore)
                                             : std::unique_ptr<StepStore>(new FileStepStore);
      plain = Walk(*store, seed);
    }
    EXPECT_EQ(hinted, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(, IndexSteps, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "MemoryTable" : "MultiUserFile");
                         });

}  // namespace
