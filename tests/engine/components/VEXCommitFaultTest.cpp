// A commit whose write, sync or cut fails, each in turn: the k-th of the
// commit's writes, syncs and cuts (database file and journal alike) fails
// with EIO or ENOSPC, once or from then on, in a plain and an encrypted file,
// flushing and not. After each, the commit was reported by what the file
// holds: reported committed, a reopen finds the transaction whole; reported
// failed, it finds none of it. Either way the connection is out of the
// transaction, reads what the file holds, starts another and closes, and the
// file checker passes the file.
//
// The same for the other calls of a commit (a look at a file's size, an open
// of the journal, a read, a cut, a delete, a byte-lock call failing with
// ENOLCK or interrupted), and for the open of a file whose writer died in its
// commit (its journal hot): whatever call fails there, no row of the dead
// writer's transaction is ever read, and a clean reopen finds the file the
// caller was told of.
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
#include "os/Clock.h"
#include "os/FileFaults.h"
#include "os/OsError.h"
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
    os::faults::DisarmCallFault();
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
    ReadInto(Table, rows);
    return rows;
  }
  // The same into Rows, which keeps what was read before a failure.
  static void ReadInto(vex::TVEXTable& Table, Rows& Rows) {
    Table.First();
    while (!Table.Eof()) {
      Rows[Table.FieldByName("ID")->AsInteger()] = Table.FieldByName("V")->AsInteger();
      Table.Next();
    }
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

// A call other than a write failing: which call, with what error, on which
// files (the end of their path: "" every file).
struct CallFaultCase {
  const char* Name;
  os::faults::Call Call;
  int Error;
  const char* Suffix;
};

std::string CaseName(const CallFaultCase& Case, os::faults::WriteFault Fault, uint64_t K) {
  return std::string(Case.Name) +
         (Fault == os::faults::WriteFault::FailOnce ? ", once" : ", sticky") + " at call " +
         std::to_string(K);
}

constexpr os::faults::WriteFault kOnceAndSticky[] = {os::faults::WriteFault::FailOnce,
                                                     os::faults::WriteFault::FailFromThen};

// The sweeps below run in virtual time: a failed call waited out as a busy
// lock shows as sleeps, and costs the test nothing.
class CallFault : public CommitFault {
 protected:
  void SetUp() override {
    CommitFault::SetUp();
    FPristineRows = Build();
    std::filesystem::copy_file(File(), Dir / "pristine.vex");
    Dir.SkipFileCheck("pristine.vex");
  }
  void Restore(const std::string& Saved) {
    std::filesystem::copy_file(Dir / Saved, File(),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(Journal());
    if (std::filesystem::exists(Dir / (Saved + "-journal")))
      std::filesystem::copy_file(Dir / (Saved + "-journal"), Journal());
  }
  std::string Journal() const { return vex::TVEXRollbackJournal::FileNameFor(File()); }
  // After a case: a clean reopen finds Expected, the journal is not hot, and
  // the checker passes the file.
  void ExpectFileHolds(const Rows& Expected) {
    EXPECT_EQ(Reopened(), Expected);
    EXPECT_FALSE(vex::TVEXRollbackJournal::MayBeHot(File())) << "the open played it back";
    const vex::TVEXFileCheckReport check = vex::CheckDatabaseFile(File(), GetParam().Password);
    EXPECT_TRUE(check.Sound()) << vex::FormatFileCheckReport(File(), check);
  }

  Rows FPristineRows;
  os::FakeClock FClock;
  os::ScopedClock FUseClock{FClock};
};

// The k-th call of its kind from the commit on fails, once or from then on.
// A failed call is reported at once (never waited out as a busy lock), one
// failed lock call or one interruption is harmless, and when the commit's
// pages cannot be put back the journal stays hot for the next open.
TEST_P(CallFault, EveryFailedCallOfACommitReportsItByWhatTheFileHolds) {
  const CallFaultCase cases[] = {
      {"lock call, ENOLCK", os::faults::Call::Lock, ENOLCK, ""},
      {"lock call, interrupted", os::faults::Call::Lock, EINTR, ""},
      {"fstat", os::faults::Call::Fstat, EIO, ""},
      {"read of the journal", os::faults::Call::Read, EIO, "-journal"},
      {"read of the database", os::faults::Call::Read, EIO, ".vex"},
  };
  const Rows& before = FPristineRows;
  int runs = 0;
  for (const CallFaultCase& f : cases) {
    const auto run = [&](uint64_t k, os::faults::WriteFault fault, uint64_t& calls) {
      Restore("pristine.vex");
      auto database = NewDatabase();
      database->Open();
      auto table = OpenTable(*database);
      Rows after = before;
      database->StartTransaction();
      Change(*table, after);
      const uint64_t sleptBefore = FClock.SleptMs();
      os::faults::ArmCallFault(f.Call, k == 0 ? UINT64_MAX : k, fault, f.Error, f.Suffix);
      bool committed = true;
      std::string error;
      try {
        database->Commit(GetParam().Flush);
      } catch (const std::exception& e) {
        committed = false;
        error = e.what();
      }
      if (!committed && database->InTransaction()) {
        try {
          database->Rollback();
        } catch (const std::exception&) {
          // Refused too (the same call fails), yet it ends the transaction.
        }
      }
      EXPECT_FALSE(database->InTransaction());
      calls = os::faults::CallsCounted();
      os::faults::DisarmCallFault();
      // A busy header lock is waited for 90 s; a failed call is not busy.
      EXPECT_LT(FClock.SleptMs() - sleptBefore, 30000u) << error;
      if (f.Call == os::faults::Call::Lock) {
        if (fault == os::faults::WriteFault::FailOnce) {
          EXPECT_TRUE(committed) << error;
        }
        if (!committed) {
          EXPECT_NE(error.find(os::ErrorText(f.Error)), std::string::npos) << error;
        }
      }
      EXPECT_EQ(Read(*table), committed ? after : before);
      table->Close();
      database->Close();
      ExpectFileHolds(committed ? after : before);
      ++runs;
    };
    uint64_t count = 0;
    run(0, os::faults::WriteFault::FailOnce, count);
    EXPECT_GT(count, 0u) << f.Name << ": the commit makes no such call";
    for (const auto fault : kOnceAndSticky) {
      for (uint64_t k = 1; k <= count; ++k) {
        SCOPED_TRACE(CaseName(f, fault, k));
        uint64_t calls = 0;
        run(k, fault, calls);
        ASSERT_GE(calls, k) << "the fault was not met";
        if (HasFailure()) return;
      }
    }
  }
  RecordProperty("cases", runs);
}

// A commit that fails at its k-th write, while its journal cannot be opened
// again to put its pages back (from the first try on): the journal stays
// hot, never emptied, the connection refuses to read until it is played
// back, and a clean reopen finds the file of before.
TEST_P(CallFault, ACommitWhosePutBackCannotRunLeavesItsJournalHot) {
  const Rows& before = FPristineRows;
  uint64_t writes = 0;
  for (uint64_t k = 0; k == 0 || k <= writes; ++k) {
    SCOPED_TRACE("the put-back's open refused, write " + std::to_string(k) + " failing");
    Restore("pristine.vex");
    auto database = NewDatabase();
    database->Open();
    auto table = OpenTable(*database);
    Rows after = before;
    database->StartTransaction();
    Change(*table, after);
    os::faults::ArmWriteFault(k == 0 ? UINT64_MAX : k, os::faults::WriteFault::FailOnce, 77, true);
    os::faults::ArmCallFault(os::faults::Call::Open, 1, os::faults::WriteFault::FailFromThen,
                             EMFILE, "-journal");
    bool committed = true;
    try {
      database->Commit(GetParam().Flush);
    } catch (const std::exception&) {
      committed = false;
    }
    if (k == 0) writes = os::faults::WritesCounted();
    os::faults::DisarmWriteFault();
    if (!committed && database->InTransaction()) {
      try {
        database->Rollback();
      } catch (const std::exception&) {
        // Out of the transaction all the same.
      }
    }
    EXPECT_FALSE(database->InTransaction());
    if (!committed) {
      // While the journal cannot be played back, no row of the transaction
      // is read: the read fails, or finds the rows of before.
      Rows seen;
      try {
        ReadInto(*table, seen);
      } catch (const std::exception&) {
        // Refused until the journal is played back.
      }
      for (const auto& [id, value] : seen) {
        const auto it = before.find(id);
        EXPECT_TRUE(it != before.end() && it->second == value) << "read row " << id;
      }
    }
    os::faults::DisarmCallFault();
    EXPECT_EQ(Read(*table), committed ? after : before);
    table->Close();
    database->Close();
    ExpectFileHolds(committed ? after : before);
    if (HasFailure()) return;
  }
  EXPECT_GT(writes, 4u);
  RecordProperty("cases", static_cast<int>(writes) + 1);
}

// A file whose writer died in its commit: the journal is hot beside it, and
// the file holds the writer's pages up to where it died (Late: all of them
// and its closing header; Mid: half of its writes). The k-th call of its
// kind from the open on fails, once or from then on; the connection opens,
// reads the table and commits a row. Whatever fails, no row of the dead
// writer's transaction is read, a journal that could not be looked at or
// opened fails the open with its name and the cause, and a clean reopen
// finds what the caller was told.
TEST_P(CallFault, AHotJournalIsPlayedBackBeforeAnyReadWhateverCallFails) {
  const Rows& before = FPristineRows;
  // The commit's writes, syncs and cuts, counted.
  uint64_t writes = 0;
  {
    Restore("pristine.vex");
    auto database = NewDatabase();
    database->Open();
    auto table = OpenTable(*database);
    Rows after = before;
    database->StartTransaction();
    Change(*table, after);
    os::faults::ArmWriteFault(UINT64_MAX, os::faults::WriteFault::FailOnce, 77, true);
    database->Commit(GetParam().Flush);
    writes = os::faults::WritesCounted();
    os::faults::DisarmWriteFault();
    database->Close();
  }
  // A writer that dies from its k-th write on, and cannot delete its
  // journal: the files as it left them are saved under Name.
  const auto leaveHotJournal = [&](uint64_t k, const std::string& name) {
    Restore("pristine.vex");
    auto database = NewDatabase();
    database->Open();
    auto table = OpenTable(*database);
    Rows after = before;
    database->StartTransaction();
    Change(*table, after);
    os::faults::ArmWriteFault(k, os::faults::WriteFault::FailFromThen, 77, true);
    os::faults::ArmCallFault(os::faults::Call::Unlink, 1, os::faults::WriteFault::FailFromThen,
                             EIO);
    EXPECT_ANY_THROW(database->Commit(GetParam().Flush));
    ASSERT_TRUE(vex::TVEXRollbackJournal::MayBeHot(File()));
    std::filesystem::copy_file(File(), Dir / name);
    std::filesystem::copy_file(Journal(), Dir / (name + "-journal"));
    Dir.SkipFileCheck(name);
    os::faults::DisarmWriteFault();
    os::faults::DisarmCallFault();
    table->Close();
    database->Close();
  };
  leaveHotJournal(writes, "late.vex");
  leaveHotJournal(writes / 2, "mid.vex");
  if (HasFatalFailure()) return;

  const CallFaultCase cases[] = {
      {"stat of the journal, EACCES", os::faults::Call::Stat, EACCES, "-journal"},
      {"stat of the journal, EIO", os::faults::Call::Stat, EIO, "-journal"},
      {"fstat", os::faults::Call::Fstat, EIO, ""},
      {"open of the journal, EACCES", os::faults::Call::Open, EACCES, "-journal"},
      {"open of the journal, ENOSPC", os::faults::Call::Open, ENOSPC, "-journal"},
      {"open of the journal, EMFILE", os::faults::Call::Open, EMFILE, "-journal"},
      {"read of the database", os::faults::Call::Read, EIO, ".vex"},
      {"read of the journal", os::faults::Call::Read, EIO, "-journal"},
      {"cut", os::faults::Call::Truncate, EIO, ""},
      {"delete", os::faults::Call::Unlink, EIO, ""},
      {"lock call, ENOLCK", os::faults::Call::Lock, ENOLCK, ""},
      {"lock call, interrupted", os::faults::Call::Lock, EINTR, ""},
  };
  int runs = 0;
  for (const char* state : {"late.vex", "mid.vex"}) {
    for (const CallFaultCase& f : cases) {
      const auto run = [&](uint64_t k, os::faults::WriteFault fault, uint64_t& calls) {
        Restore(state);
        auto database = NewDatabase();
        std::unique_ptr<vex::TVEXTable> table;
        Rows seen;
        bool opened = false;
        bool added = false;
        std::string error;
        os::faults::ArmCallFault(f.Call, k == 0 ? UINT64_MAX : k, fault, f.Error, f.Suffix);
        try {
          database->Open();
          opened = true;
          table = OpenTable(*database);
          ReadInto(*table, seen);
          database->StartTransaction();
          Append(*table, 500, 5);
          database->Commit(GetParam().Flush);
          added = true;
        } catch (const std::exception& e) {
          error = e.what();
        }
        if (database->InTransaction()) {
          try {
            database->Rollback();
          } catch (const std::exception&) {
            // Out of the transaction all the same.
          }
        }
        EXPECT_FALSE(database->InTransaction());
        // The close too: it deletes the ended journal.
        table.reset();
        try {
          database->Close();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the close raised " << e.what();
        }
        calls = os::faults::CallsCounted();
        os::faults::DisarmCallFault();
        for (const auto& [id, value] : seen) {
          const auto it = before.find(id);
          EXPECT_TRUE(it != before.end() && it->second == value)
              << "read row " << id << " of the dead writer's transaction";
        }
        const bool journalUnseen = f.Call == os::faults::Call::Stat ||
                                   (f.Call == os::faults::Call::Open && *f.Suffix == '-');
        if (!opened && journalUnseen) {
          EXPECT_NE(error.find(Journal()), std::string::npos) << error;
          EXPECT_NE(error.find(os::ErrorText(f.Error)), std::string::npos) << error;
        }
        Rows expected = before;
        if (added) expected[500] = 5;
        ExpectFileHolds(expected);
        ++runs;
      };
      uint64_t count = 0;
      run(0, os::faults::WriteFault::FailOnce, count);
      EXPECT_GT(count, 0u) << state << ", " << f.Name << ": the open makes no such call";
      for (const auto fault : kOnceAndSticky) {
        for (uint64_t k = 1; k <= count; ++k) {
          SCOPED_TRACE(std::string(state) + ": " + CaseName(f, fault, k));
          uint64_t calls = 0;
          run(k, fault, calls);
          ASSERT_GE(calls, k) << "the fault was not met";
          if (HasFailure()) return;
        }
      }
    }
  }
  RecordProperty("cases", runs);
}

INSTANTIATE_TEST_SUITE_P(Files, CallFault,
                         ::testing::Values(FaultCase{"plain", "", false},
                                           FaultCase{"encrypted", "secret", false}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.index == 0 ? "Plain" : "Encrypted");
                         });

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
