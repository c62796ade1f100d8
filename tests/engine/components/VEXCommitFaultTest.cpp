// A commit whose write, sync or cut fails, each in turn: the k-th of the
// commit's writes, syncs and cuts (database file and journal alike) fails
// with EIO or ENOSPC, once or from then on, in a plain and an encrypted file,
// flushing and not. After each, the commit was reported by what the file
// holds: reported committed, a reopen finds the transaction whole; reported
// failed, it finds none of it. Either way the connection is out of the
// transaction, reads what the file holds, starts another and closes, and the
// file checker passes the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VEXFileCheck.h"
#include "components/VEXDatabase.h"
#include "components/VEXLocalCursor.h"
#include "components/VEXLocalEngine.h"
#include "components/VEXTable.h"
#include "engine/components/ScriptedUi.h"
#include "engine/storage/VEXManagerFakes.h"
#include "foundation/VEXGuards.h"
#include "os/FileFaults.h"
#include "rtl/Variant.h"
#include "storage/disk/VEXRollbackJournal.h"
#include "support/ScratchDir.h"

namespace {

using Rows = std::map<int32_t, int32_t>;

std::string Slurp(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int gWarnings = 0;
void CountWarning(const std::exception& /*Error*/) { ++gWarnings; }

struct FaultCase {
  const char* Name;
  const char* Password;
  bool Flush;
};

class CommitFault : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    if (*GetParam().Password != '\0') Dir.SetFilePassword(GetParam().Password);
    FPreviousHandler = vex::SetReleaseFaultHandler(&CountWarning);
  }
  void TearDown() override {
    os::faults::DisarmWriteFault();
    vex::SetReleaseFaultHandler(FPreviousHandler);
  }

  std::unique_ptr<vex::TVEXDatabase> NewDatabase() {
    auto database = std::make_unique<vex::TVEXDatabase>(nullptr);
    database->SetDatabaseName("DB" + std::to_string(++FDatabases));
    database->SetDatabaseFileName(File());
    database->SetPassword(GetParam().Password);
    database->SetSilentMode(true);
    return database;
  }
  std::string File() const { return Dir / "hotel.vex"; }

  static std::unique_ptr<vex::TVEXTable> OpenTable(vex::TVEXDatabase& Database) {
    auto table = std::make_unique<vex::TVEXTable>(nullptr);
    table->SetDatabaseName(Database.DatabaseName());
    table->SetTableName("T");
    table->Open();
    return table;
  }
  static Rows Read(vex::TVEXTable& Table) {
    Rows rows;
    Table.First();
    while (!Table.Eof()) {
      rows[Table.FieldByName("ID")->AsInteger()] = Table.FieldByName("V")->AsInteger();
      Table.Next();
    }
    return rows;
  }
  static void Append(vex::TVEXTable& Table, int32_t Id, int32_t Value) {
    Table.Append();
    Table.FieldByName("ID")->SetAsVariant(rtl::Variant(Id));
    Table.FieldByName("V")->SetAsVariant(rtl::Variant(Value));
    Table.FieldByName("N")->SetAsString(std::string(150, static_cast<char>('a' + Id % 26)));
    Table.Post();
  }
  static bool Seek(vex::TVEXTable& Table, int32_t Id) {
    Table.First();
    while (!Table.Eof() && Table.FieldByName("ID")->AsInteger() != Id) Table.Next();
    return !Table.Eof();
  }

  // The transaction of every run: new rows that add pages, changed rows and
  // a deleted one; the model follows it.
  static void Change(vex::TVEXTable& Table, Rows& Model) {
    for (int32_t id = 41; id <= 100; ++id) {
      Append(Table, id, id);
      Model[id] = id;
    }
    for (int32_t id : {3, 17, 29}) {
      ASSERT_TRUE(Seek(Table, id));
      Table.Edit();
      Table.FieldByName("V")->SetAsVariant(rtl::Variant(-id));
      Table.Post();
      Model[id] = -id;
    }
    ASSERT_TRUE(Seek(Table, 8));
    Table.Delete();
    Model.erase(8);
  }

  // What a fresh connection finds in the file.
  Rows Reopened() {
    auto database = NewDatabase();
    database->Open();
    Rows rows = Read(*OpenTable(*database));
    database->Close();
    return rows;
  }

  // The file of 40 rows the runs start from; answers its rows.
  Rows Build() {
    Rows before;
    auto database = NewDatabase();
    database->CreateDatabase();
    database->Open();
    vex::TVEXFieldDefs fields;
    vex::testing::AddField(fields, "ID", vex::aftInteger);
    vex::testing::AddField(fields, "V", vex::aftInteger);
    vex::testing::AddField(fields, "N", vex::aftString, 200);
    vex::TVEXIndexDefs indexes;
    vex::TVEXConstraintDefs constraints;
    vex::TVEXLocalCursor maker;
    maker.SetSession(dynamic_cast<vex::TVEXLocalSession*>(database->Handle()));
    maker.SetTableName("T");
    maker.CreateTable(fields, indexes, constraints);
    auto table = OpenTable(*database);
    for (int32_t id = 1; id <= 40; ++id) {
      Append(*table, id, id * 10);
      before[id] = id * 10;
    }
    table->Close();
    database->Close();
    return before;
  }

  testsupport::ScratchDir Dir;
  vextest::ScriptedUi Ui;
  ui::ScopedUi UiScope{Ui};

 private:
  vex::TVEXReleaseFaultHandler FPreviousHandler = nullptr;
  int FDatabases = 0;
};

TEST_P(CommitFault, EveryFailedWriteSyncOrCutReportsTheCommitByWhatTheFileHolds) {
  const FaultCase& c = GetParam();
  const Rows before = Build();
  const std::string pristine = Dir / "pristine.vex";
  std::filesystem::copy_file(File(), pristine);
  Dir.SkipFileCheck("pristine.vex");

  // One run: the transaction, its commit with the k-th write from the
  // commit on failing (k = 0: none), the connection's use afterwards.
  // Answers whether the commit was reported committed; Writes gets the
  // writes, syncs and cuts counted.
  const auto run = [&](uint64_t k, os::faults::WriteFault fault, int error, Rows& after,
                       uint64_t& writes) {
    std::filesystem::copy_file(pristine, File(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(File() + "-journal");
    auto database = NewDatabase();
    database->Open();
    auto table = OpenTable(*database);
    after = before;
    database->StartTransaction();
    Change(*table, after);
    os::faults::ArmWriteFault(k == 0 ? UINT64_MAX : k, fault, 77, true, error);
    bool committed = true;
    try {
      database->Commit(c.Flush);
    } catch (const std::exception&) {
      committed = false;
    }
    writes = os::faults::WritesCounted();
    os::faults::DisarmWriteFault();
    // Usable: out of the transaction (a commit refused before it wrote its
    // change set keeps it, to be rolled back), reading what the file holds,
    // able to start another and to close.
    if (!committed && database->InTransaction()) database->Rollback();
    EXPECT_FALSE(database->InTransaction());
    EXPECT_EQ(Read(*table), committed ? after : before);
    database->StartTransaction();
    Append(*table, 1000, 1);
    database->Rollback();
    EXPECT_EQ(Read(*table), committed ? after : before);
    table->Close();
    database->Close();
    return committed;
  };

  Rows after;
  uint64_t commitWrites = 0;
  ASSERT_TRUE(run(0, os::faults::WriteFault::FailOnce, EIO, after, commitWrites));
  ASSERT_GT(commitWrites, 4u);
  int failed = 0;
  int standing = 0;
  gWarnings = 0;
  for (const auto fault :
       {os::faults::WriteFault::FailOnce, os::faults::WriteFault::FailFromThen}) {
    for (const int error : {EIO, ENOSPC}) {
      for (uint64_t k = 1; k <= commitWrites; ++k) {
        SCOPED_TRACE(std::string(c.Name) +
                     (fault == os::faults::WriteFault::FailOnce ? ", failing once" : ", sticky") +
                     (error == EIO ? ", EIO" : ", ENOSPC") + " at write " + std::to_string(k));
        uint64_t writes = 0;
        const bool committed = run(k, fault, error, after, writes);
        ASSERT_GE(writes, k) << "the fault was not met";
        (committed ? standing : failed) += 1;
        EXPECT_EQ(Reopened(), committed ? after : before);
        EXPECT_FALSE(vex::TVEXRollbackJournal::MayBeHot(File())) << "the open played it back";
        const vex::TVEXFileCheckReport check = vex::CheckDatabaseFile(File(), c.Password);
        EXPECT_TRUE(check.Sound()) << vex::FormatFileCheckReport(File(), check);
        if (HasFailure()) return;
      }
    }
  }
  // Failures before the closing header fail the commit; those after it (the
  // journal's cut or sync) let it stand with a warning.
  RecordProperty("failed", failed);
  RecordProperty("standing", standing);
  EXPECT_GT(failed, 0);
  EXPECT_GT(standing, 0);
  EXPECT_GE(gWarnings, standing > 0 ? 1 : 0);
}

// A commit that fails while every write fails cannot put its pages back: the
// journal stays hot beside the file. The checker names it and checks the
// file as the journal's playback will leave it (the rows of before), and
// writes neither file; the connection then plays it back before it reads.
TEST_P(CommitFault, TheCheckerReadsAFileWithAHotJournalAsAfterItsPlayback) {
  const Rows before = Build();
  auto database = NewDatabase();
  database->Open();
  auto table = OpenTable(*database);
  database->StartTransaction();
  Rows after = before;
  Change(*table, after);
  // The journal and the marker get through; the first page write fails, and
  // so does everything after it.
  os::faults::ArmWriteFault(3, os::faults::WriteFault::FailFromThen, 77, false);
  EXPECT_ANY_THROW(database->Commit(GetParam().Flush));
  os::faults::DisarmWriteFault();
  const std::string journal = vex::TVEXRollbackJournal::FileNameFor(File());
  ASSERT_TRUE(vex::TVEXRollbackJournal::MayBeHot(File()));
  const std::string fileBytes = Slurp(File());
  const std::string journalBytes = Slurp(journal);

  const vex::TVEXFileCheckReport check = vex::CheckDatabaseFile(File(), GetParam().Password);
  const std::string text = vex::FormatFileCheckReport(File(), check);
  EXPECT_TRUE(check.Sound()) << text;
  EXPECT_EQ(check.HotJournal, journal);
  EXPECT_NE(text.find("journal " + journal + " waits to be played back"), std::string::npos)
      << text;
  EXPECT_EQ(check.RecordCount, static_cast<int64_t>(before.size())) << text;
  EXPECT_EQ(Slurp(File()), fileBytes);
  EXPECT_EQ(Slurp(journal), journalBytes);

  EXPECT_EQ(Read(*table), before);
  EXPECT_FALSE(vex::TVEXRollbackJournal::MayBeHot(File()));
  table->Close();
  database->Close();
}

INSTANTIATE_TEST_SUITE_P(Files, CommitFault,
                         ::testing::Values(FaultCase{"plain", "", false},
                                           FaultCase{"plain, flushing", "", true},
                                           FaultCase{"encrypted", "secret", false},
                                           FaultCase{"encrypted, flushing", "secret", true}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.index == 0   ? "Plain"
                                              : info.index == 1 ? "PlainFlushing"
                                              : info.index == 2 ? "Encrypted"
                                                                : "EncryptedFlushing");
                         });

}  // namespace
