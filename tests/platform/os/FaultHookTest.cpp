#include <functional>
#include <string>

#include "os/File.h"
#include "os/FileFaults.h"
#include "os/OsError.h"
#include "platform/os/OsTestSupport.h"

namespace {

using os::faults::WriteFault;

class FaultHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file.Open(path, os::Access::ReadWrite, os::Share::Exclusive,
                          os::Disposition::CreateAlways));
  }
  void TearDown() override {
    os::faults::DisarmWriteFault();
    os::faults::DisarmCallFault();
  }

  // Writes one byte per record; returns which writes succeeded as "+" and "-".
  std::string WriteRecords(int n) {
    std::string outcome;
    for (int i = 0; i < n; ++i) {
      bool ok = file.Write("r", 1, i);
      outcome += ok ? '+' : '-';
      if (!ok) {
        EXPECT_EQ(os::LastError(), EIO);
      }
    }
    return outcome;
  }

  testsupport::ScratchDir dir;
  std::string path = dir / "faults.vex";
  os::File file;
};

TEST_F(FaultHookTest, FailsTheKthWriteOnceOrFromThenOn) {
  os::faults::ArmWriteFault(3, WriteFault::FailOnce);
  EXPECT_EQ(WriteRecords(5), "++-++");
  char third = 0;
  size_t got = 0;
  ASSERT_TRUE(file.Read(&third, 1, 2, &got));
  EXPECT_EQ(third, '\0');  // the failed write wrote nothing
  os::faults::ArmWriteFault(2, WriteFault::FailFromThen);
  EXPECT_EQ(WriteRecords(4), "+---");
  EXPECT_EQ(os::faults::WritesCounted(), 4u);
  os::faults::DisarmWriteFault();
  EXPECT_EQ(WriteRecords(2), "++");
}

TEST_F(FaultHookTest, EndsAWriterProcessAtWriteK) {
  ASSERT_TRUE(file.Close());
  ostest::Worker worker({"write", path, "4", "10"});
  EXPECT_FALSE(worker.Start());  // it ends before it could report
  EXPECT_EQ(worker.Wait(), 42);
  os::File check;
  ASSERT_TRUE(check.Open(path, os::Access::Read, os::Share::DenyNone));
  int64_t size = 0;
  ASSERT_TRUE(check.GetSize(size));
  EXPECT_EQ(size, 3 * 8);  // three whole records, nothing of the fourth
}

// Each kind of call fails at its k-th call on the files named, once or from
// then on, and only that kind: a lock call whose system call fails is Failed
// with its error, never Refused as a busy byte; one interrupted once is made
// again and granted.
TEST_F(FaultHookTest, FailsTheKthCallOfAKindOnTheFilesNamed) {
  using os::faults::Call;
  const std::string other = dir / "other.vex";
  ASSERT_TRUE(file.Write("abcd", 4, 0));
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(path, os::Access::ReadWrite, os::Share::DenyNone));
  os::File second;
  ASSERT_TRUE(second.Open(other, os::Access::ReadWrite, os::Share::DenyNone,
                          os::Disposition::CreateAlways));
  struct Case {
    Call Kind;
    int Error;
    std::function<bool()> Make;  // one call of the kind on faults.vex
  };
  char buffer[4];
  int64_t size = 0;
  const Case cases[] = {
      {Call::Open, EMFILE,
       [&] {
         os::File f;
         return f.Open(path, os::Access::Read, os::Share::DenyNone);
       }},
      {Call::Stat, EACCES, [&] { return os::File::SizeOf(path, size); }},
      {Call::Fstat, EIO, [&] { return file.GetSize(size); }},
      {Call::Read, EIO, [&] { return file.Read(buffer, 4, 0); }},
      {Call::Truncate, ENOSPC, [&] { return file.SetSize(4); }},
      {Call::Lock, ENOLCK, [&] { return file.TestLock(10, 1) == os::LockResult::Granted; }},
      {Call::Lock, EINTR, [&] { return file.TestLock(10, 1) == os::LockResult::Granted; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    for (const auto fault : {WriteFault::FailOnce, WriteFault::FailFromThen}) {
      os::faults::ArmCallFault(c.Kind, 2, fault, c.Error, "faults.vex");
      std::string outcome;
      int error = 0;
      for (int i = 0; i < 3; ++i) {
        // The other file never counts.
        EXPECT_TRUE(second.GetSize(size) && second.Read(buffer, 1, 0));
        const bool ok = c.Make();
        outcome += ok ? '+' : '-';
        if (!ok) error = os::LastError();
      }
      os::faults::DisarmCallFault();
      // A lock call interrupted once is made again; every try interrupted
      // fails with EINTR.
      const bool retried = c.Error == EINTR && fault == WriteFault::FailOnce;
      EXPECT_EQ(outcome, retried ? "+++" : fault == WriteFault::FailOnce ? "+-+" : "+--");
      if (!retried) {
        EXPECT_EQ(error, c.Error);
      }
    }
  }
  os::faults::ArmCallFault(Call::Lock, 1, WriteFault::FailOnce, ENOLCK);
  EXPECT_EQ(file.Lock(10, 1), os::LockResult::Failed);
  EXPECT_EQ(os::LastError(), ENOLCK);
  os::faults::ArmCallFault(Call::Unlink, 1, WriteFault::FailOnce, EIO);
  EXPECT_FALSE(os::File::Delete(other + ".none"));
  EXPECT_EQ(os::LastError(), EIO);
  os::faults::DisarmCallFault();
}

}  // namespace
