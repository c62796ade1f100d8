/*
 * Exercises TVEXDatabaseFile through its public calls: opening and creating with access and share
 * modes, positioned reads and writes, size and file pointer, byte-range locks between two objects
 * on one file, and the path that reopens a handle that stopped working. Each test gets a scratch
 * directory and a fake clock from the fixture, so retry pauses are counted rather than slept.
 * Fault hooks from os::faults make a chosen system call fail once or from then on. Failures are
 * checked through CodeOf, which returns the raised error code (0 when nothing raised) and fills in
 * its message. The last tests cover signature search and the RetryCall and IsNetworkError helpers
 * on their own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/VEXExcept.h"
#include "os/Clock.h"
#include "os/FileFaults.h"
#include "os/OsError.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "support/FakeClock.h"
#include "support/NativeError.h"
#include "support/ScratchDir.h"
#include "support/WriteFault.h"

namespace vex {
namespace {

using testsupport::CodeOf;

// The trunc flag matters where one path is rewritten per case, as exe.vex is in the signature
// search, so a shorter file keeps no tail from a longer one.
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator copies raw bytes with no formatting or whitespace skipping, so the vector
  // holds the file exactly as stored.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A database file whose handle a test can make stop working, as a dropped
// network share does: the handle is closed under the object, which stays open.
class BreakableFile : public TVEXDatabaseFile {
 public:
  // Closing the handle directly skips CloseFile, so the object learns of it only when a later call
  // on the handle fails.
  void BreakHandle() { FHandle.Close(); }
};

// Members are built in declaration order: the scratch directory, then the fake clock scope, and
// only then the FClock reference that binds to it.
class DatabaseFileTest : public ::testing::Test {
 protected:
  // A file of `size` bytes whose byte i is i mod 251.
  std::string MakeFile(const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    // Because 251 is below 256, byte i holds i for every i under 251, so a read can check its
    // offset by value: byte 42 reads back as 42.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    WriteWholeFile(FDir / name, bytes);
    return FDir / name;
  }

  testsupport::ScratchDir FDir;
  testsupport::FakeClockScope FFake;
  os::FakeClock& FClock = FFake.Clock;
};

// The fourth WriteBuffer and ReadBuffer argument is the code raised on failure, as the read-only
// write test shows; nothing fails here.
TEST_F(DatabaseFileTest, WritesReadsResizesAndKeepsTheFilePointer) {
  const std::string path = FDir / "db.vex";
  TVEXDatabaseFile file;
  file.CreateAndOpenFile(path);
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(file.FileName(), path);
  EXPECT_EQ(file.GetSize(), 0);

  const char text[] = "page-bytes";
  // Writing 10 bytes at offset 100 into an empty file makes it 110 bytes long and leaves the
  // pointer just past the written range.
  file.WriteBuffer(text, 10, 100, 10469);
  EXPECT_EQ(file.GetPosition(), 110);
  EXPECT_EQ(file.GetSize(), 110);

  char back[10] = {};
  file.ReadBuffer(back, 10, 100, 10464);
  EXPECT_EQ(std::string(back, 10), "page-bytes");

  // Growing to 4096 moves the pointer to the new end; shrinking to 105 then cuts into the 110
  // bytes written, which the on-disk check at the end sees.
  file.SetSize(4096);
  EXPECT_EQ(file.GetSize(), 4096);
  EXPECT_EQ(file.GetPosition(), 4096);
  file.SetSize(105);
  EXPECT_EQ(file.GetSize(), 105);
  file.SetPosition(7);
  EXPECT_EQ(file.GetPosition(), 7);
  file.FlushFileBuffers();
  file.CloseFile();
  EXPECT_FALSE(file.IsOpened());
  // The size is read from disk after CloseFile, so it confirms the truncation reached the file,
  // not only the object's view of it.
  EXPECT_EQ(ReadWholeFile(path).size(), 105u);
}

// Every call that needs a handle is tried on a fresh object and must raise 30376 naming itself;
// the three that need the object closed are then tried on an open one and must raise 30377.
TEST_F(DatabaseFileTest, OperationsCheckWhetherTheFileIsOpen) {
  const std::string path = MakeFile("db.vex", 10);
  TVEXDatabaseFile file;
  char buffer[4];
  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case closedCases[] = {
      {"CloseFile", [&] { file.CloseFile(); }},
      {"ReadBuffer", [&] { file.ReadBuffer(buffer, 4, 0); }},
      {"WriteBuffer", [&] { file.WriteBuffer(buffer, 4, 0, 10469); }},
      {"FlushFileBuffers", [&] { file.FlushFileBuffers(); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"SetSize", [&] { file.SetSize(0); }},
      {"GetPosition", [&] { file.GetPosition(); }},
      {"SetPosition", [&] { file.SetPosition(0); }},
      {"LockByte", [&] { file.LockByte(0, 1); }},
      {"UnlockByte", [&] { file.UnlockByte(0, 1); }},
      {"IsByteLocked", [&] { file.IsByteLocked(0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(0, 2); }},
  };
  for (const Case& c : closedCases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.call, &message), 30376) << c.operation;
    EXPECT_NE(message.find(std::string("(") + c.operation + ") on a closed file"),
              std::string::npos)
        << message;
  }

  file.OpenFile(path, amReadWrite, smExclusive);
  const Case openCases[] = {
      {"CreateFile", [&] { file.CreateAndOpenFile(path); }},
      {"OpenFile", [&] { file.OpenFile(path, amReadOnly, smShareDenyNone); }},
      {"DeleteFile", [&] { file.DeleteFile(path); }},
  };
  for (const Case& c : openCases) {
    std::string message;
    EXPECT_EQ(CodeOf(c.call, &message), 30377) << c.operation;
    EXPECT_NE(message.find(std::string("(") + c.operation + ") on a opened file"),
              std::string::npos)
        << message;
  }
  EXPECT_EQ(ReadWholeFile(path).size(), 10u);  // the refused create left the file alone
}

// Asking for 20 bytes at offset 6 of a 10-byte file returns true with only bytes 6 to 9 copied;
// the other 16 keep their 0xEE fill.
TEST_F(DatabaseFileTest, ReadRunningPastTheEndSucceedsAndLeavesTheRestOfTheBuffer) {
  const std::string path = MakeFile("db.vex", 10);
  TVEXDatabaseFile file;
  file.OpenFile(path, amReadOnly, smShareDenyWrite);

  std::vector<uint8_t> buffer(20, 0xEE);
  EXPECT_TRUE(file.ReadBuffer(buffer.data(), 20, 6));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
            (std::vector<uint8_t>{6, 7, 8, 9}));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.end()), std::vector<uint8_t>(16, 0xEE));

  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Even a read starting past the end, given a code to raise, neither raises nor writes into the
  // buffer.
  EXPECT_NO_THROW(file.ReadBuffer(buffer.data(), 20, 1000, 10464));
  EXPECT_EQ(buffer, std::vector<uint8_t>(20, 0xEE));
}

// Access mode 7 and share mode 3 lie outside their enums; each raises its own code, the object
// stays closed, and a later valid open still works.
TEST_F(DatabaseFileTest, UnknownAccessOrShareModeRaisesAndLeavesTheObjectClosed) {
  const std::string path = MakeFile("db.vex", 10);
  TVEXDatabaseFile file;
  std::string message;
  EXPECT_EQ(
      CodeOf([&] { file.OpenFile(path, static_cast<TVEXAccessMode>(7), smExclusive); }, &message),
      30366);
  EXPECT_NE(message.find("Unknown Access mode: '7'"), std::string::npos) << message;
  EXPECT_EQ(file.FileName(), path);  // stored before the modes are mapped
  EXPECT_EQ(
      CodeOf([&] { file.OpenFile(path, amReadOnly, static_cast<TVEXShareMode>(3)); }, &message),
      30367);
  EXPECT_NE(message.find("Unknown Share mode: '3'"), std::string::npos) << message;
  EXPECT_FALSE(file.IsOpened());
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  EXPECT_TRUE(file.IsOpened());
}

// After chmod to 0444, CreateAndOpenFile still opens the file empty; a second object creating the
// same path while the first holds it gets 30361 and stays closed.
TEST_F(DatabaseFileTest, CreateReplacesAReadOnlyFileButNotOneInUse) {
  const std::string path = MakeFile("db.vex", 50);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TVEXDatabaseFile file;
  file.CreateAndOpenFile(path);
  EXPECT_EQ(file.GetSize(), 0);

  TVEXDatabaseFile other;
  EXPECT_EQ(CodeOf([&] { other.CreateAndOpenFile(path); }), 30361);
  EXPECT_FALSE(other.IsOpened());
  // An empty name raises 30374 and opening a missing file raises 30364, each on a temporary
  // object.
  EXPECT_EQ(CodeOf([&] { TVEXDatabaseFile().CreateAndOpenFile(""); }), 30374);
  EXPECT_EQ(
      CodeOf([&] { TVEXDatabaseFile().OpenFile(FDir / "missing", amReadWrite, smExclusive); }),
      30364);
}

// DeleteFile removes the file last opened, not its argument, so deleting the already removed path
// later raises 30362; RenameFile onto an existing name raises 30378 and succeeds once the target
// is gone.
TEST_F(DatabaseFileTest, DeleteTakesTheLastFileOpenedAndRenameNeverReplaces) {
  const std::string path = MakeFile("db.vex", 10);
  const std::string other = MakeFile("other.vex", 10);
  TVEXDatabaseFile file;
  file.OpenFile(path, amReadWrite, smExclusive);
  file.CloseFile();

  EXPECT_EQ(CodeOf([&] { file.RenameFile(path, other); }), 30378);
  file.DeleteFile(other);  // the argument plays no part
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_EQ(CodeOf([&] { file.DeleteFile(path); }), 30362);

  file.RenameFile(other, path);
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Locks are per object even inside one process: the second object is refused a byte the first
// holds, and IsByteLocked answers true to both, the holder included.
TEST_F(DatabaseFileTest, TwoHandlesOfOneProcessExcludeEachOther) {
  const std::string path = MakeFile("db.vex", 400);
  TVEXDatabaseFile first;
  TVEXDatabaseFile second;
  first.OpenFile(path, amReadWrite, smShareDenyNone);
  second.OpenFile(path, amReadOnly, smShareDenyNone);

  ASSERT_TRUE(first.LockByte(360, 1));
  EXPECT_FALSE(second.LockByte(360, 1));
  EXPECT_FALSE(second.LockByte(350, 20));  // overlapping region
  EXPECT_FALSE(first.LockByte(360, 1));    // locks do not nest
  EXPECT_TRUE(first.IsByteLocked(360));    // held by the asking object itself
  EXPECT_TRUE(second.IsByteLocked(360));
  // Start 300 with length 61 covers bytes 300 to 360 and so reaches the locked byte; length 60
  // stops at 359.
  EXPECT_TRUE(second.IsRegionLocked(300, 61));
  EXPECT_FALSE(second.IsRegionLocked(300, 60));
  EXPECT_FALSE(second.IsByteLocked(361));

  EXPECT_TRUE(first.UnlockByte(360, 1));
  EXPECT_FALSE(first.UnlockByte(360, 1));  // nothing left to release
  EXPECT_FALSE(second.IsByteLocked(360));
  EXPECT_TRUE(second.LockByte(360, 1));
  EXPECT_FALSE(first.LockByte(360, 1));
  EXPECT_FALSE(first.WasCriticalError());  // busy bytes are no sign of a broken connection
}

TEST_F(DatabaseFileTest, LockFailingWithANetworkErrorIsNotGrantedNowOrLater) {
  const std::string path = MakeFile("db.vex", 400);
  const std::string away = FDir / "away.vex";
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smShareDenyNone);

  // The connection drops and the file cannot be reached again.
  file.BreakHandle();
  // With the handle closed and the path moved away, every reopen tried for the lock fails before
  // the lock raises.
  std::filesystem::rename(path, away);
  // A lock call that fails is no busy byte: it raises at once.
  EXPECT_EQ(CodeOf([&] { file.LockByte(360, 1); }), kLockCallFailed);
  EXPECT_TRUE(file.WasCriticalError());
  EXPECT_EQ(FClock.SleepCount(), 2u);  // three opens, 1000 ms apart
  EXPECT_EQ(FClock.SleptMs(), 2000u);

  // The file is back and another connection holds the header byte: a byte
  // that is busy stays refused after the earlier network error.
  std::filesystem::rename(away, path);
  TVEXDatabaseFile other;
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(other.LockByte(360, 1));
  // Both tries on the busy byte are refused rather than raising, so the earlier failure does not
  // turn later busy answers into errors.
  EXPECT_FALSE(file.LockByte(360, 1));
  EXPECT_FALSE(file.LockByte(360, 1));
  EXPECT_TRUE(file.LockByte(361, 1));  // the reopened handle works
  EXPECT_TRUE(other.UnlockByte(360, 1));
  EXPECT_TRUE(file.LockByte(360, 1));
}

// A lock call the system fails (ENOLCK where the file system keeps no locks)
// is made twice and then raises with the system's cause, a lock and a test
// alike, where a busy byte is only refused; a call failing once, or
// interrupted by a signal, is harmless.
TEST_F(DatabaseFileTest, AFailedLockCallRaisesWithItsCauseABusyByteIsRefused) {
  const std::string path = MakeFile("db.vex", 400);
  TVEXDatabaseFile file;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  TVEXDatabaseFile other;
  other.OpenFile(path, amReadWrite, smShareDenyNone);
  // The other object holds byte 370 so every case has a busy byte to test against.
  ASSERT_TRUE(other.LockByte(370, 1));
  struct Case {
    int Error;
    os::faults::WriteFault Fault;
    bool Raises;
  };
  const Case cases[] = {
      {ENOLCK, os::faults::WriteFault::FailOnce, false},
      {EINTR, os::faults::WriteFault::FailOnce, false},
      {ENOLCK, os::faults::WriteFault::FailFromThen, true},
      {EINTR, os::faults::WriteFault::FailFromThen, true},
  };
  // With FailOnce the call answers as if nothing failed and CodeOf reports 0; with FailFromThen it
  // raises kLockCallFailed and the message carries the system text for the error.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Error) + (c.Raises ? ", sticky" : ", once"));
    const auto expect = [&](const std::function<bool()>& Call, bool Answer) {
      os::faults::ArmCallFault(os::faults::Call::Lock, 1, c.Fault, c.Error);
      std::string message;
      const int32_t code = CodeOf([&] { EXPECT_EQ(Call(), Answer); }, &message);
      os::faults::DisarmCallFault();
      EXPECT_EQ(code, c.Raises ? kLockCallFailed : 0) << message;
      if (c.Raises) {
        EXPECT_NE(message.find(os::ErrorText(c.Error)), std::string::npos) << message;
      }
    };
    expect([&] { return file.LockByte(360, 1); }, true);
    // A sticky case raised before byte 360 was granted, so only the once cases hold a lock there
    // to release before the next case.
    if (!c.Raises) {
      EXPECT_TRUE(file.UnlockByte(360, 1));
    }
    expect([&] { return file.LockByte(370, 1); }, false);  // busy
    expect([&] { return file.IsByteLocked(361); }, false);
    expect([&] { return file.IsByteLocked(370); }, true);
  }
  // Neither the repeated lock calls nor anything after them paused on the clock.
  EXPECT_EQ(FClock.SleepCount(), 0u);
  // The sticky cases never granted byte 360, so it is still free here.
  EXPECT_TRUE(file.LockByte(360, 1));
}

// The lock went away with the closed handle; UnlockByte still answers true but records a critical
// error.
TEST_F(DatabaseFileTest, UnlockOfALockLostWithTheConnectionSucceeds) {
  const std::string path = MakeFile("db.vex", 400);
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(file.LockByte(360, 1));
  file.BreakHandle();
  EXPECT_TRUE(file.UnlockByte(360, 1));
  EXPECT_TRUE(file.WasCriticalError());
  // With no lock left the handle may be replaced, and the byte is free.
  EXPECT_TRUE(file.LockByte(360, 1));
}

// A broken handle with no locks is replaced on the first failing read with no pause, since the
// first reopen succeeds; byte 42 holds 42 from the MakeFile pattern.
TEST_F(DatabaseFileTest, AHandleThatStoppedWorkingIsReopenedTransparently) {
  const std::string path = MakeFile("db.vex", 100);
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smExclusive);
  file.BreakHandle();

  uint8_t byte = 0;
  EXPECT_TRUE(file.ReadBuffer(&byte, 1, 42));
  EXPECT_EQ(byte, 42);
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(FClock.SleepCount(), 0u);
}

// Since the lock's owner still counts on it, the handle is kept: the read returns false,
// ReopenDatabaseFile refuses, and a read given a code raises that code, all without pausing.
TEST_F(DatabaseFileTest, AHandleHoldingLocksIsNotReopened) {
  const std::string path = MakeFile("db.vex", 100);
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  ASSERT_TRUE(file.LockByte(90, 1));
  file.BreakHandle();  // the lock is gone, but its owner still counts on it

  uint8_t byte = 0;
  EXPECT_FALSE(file.ReadBuffer(&byte, 1, 42));
  EXPECT_FALSE(file.ReopenDatabaseFile());
  EXPECT_EQ(CodeOf([&] { file.ReadBuffer(&byte, 1, 42, 10464); }), 10464);
  EXPECT_EQ(FClock.SleepCount(), 0u);
}

// With the file removed every reopen fails: three opens with two 1000 ms pauses, then GetSize
// raises 30371 with EBADF, the error of the closed handle, in its message.
TEST_F(DatabaseFileTest, GivesUpAfterThreeOpensAndRaisesItsOwnError) {
  const std::string path = MakeFile("db.vex", 100);
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smExclusive);
  file.BreakHandle();
  std::filesystem::remove(path);

  std::string message;
  EXPECT_EQ(CodeOf([&] { file.GetSize(); }, &message), 30371);
  EXPECT_EQ(FClock.SleepCount(), 2u);
  EXPECT_EQ(FClock.SleptMs(), 2000u);
  EXPECT_NE(message.find(std::string("ErrorCode:") + std::to_string(EBADF)), std::string::npos)
      << message;

  // A failed read names the caller's code and the place, not a size failure.
  uint8_t bytes[4];
  // After giving up, the read's message shows -1 for both file position and size, and the object
  // still counts as opened.
  EXPECT_EQ(CodeOf([&] { file.ReadBuffer(bytes, 4, 8, 10464); }, &message), 10464);
  EXPECT_NE(message.find("Cannot Read from file: '" + path +
                         "' Position = 8, Count = 4, FilePosition = -1, FileSize = -1, ErrorCode:" +
                         std::to_string(EBADF) + ". ErrorMessage: " + os::ErrorText(EBADF)),
            std::string::npos)
      << message;
  EXPECT_TRUE(file.IsOpened());
}

// Writing to a read-only handle raises the caller's code, and the message gives the requested
// position and count with the current pointer and size.
TEST_F(DatabaseFileTest, WriteToAReadOnlyHandleRaisesTheCallersCode) {
  const std::string path = MakeFile("db.vex", 100);
  TVEXDatabaseFile file;
  file.OpenFile(path, amReadOnly, smShareDenyNone);
  std::string message;
  EXPECT_EQ(CodeOf([&] { file.WriteBuffer("x", 1, 5, 10462); }, &message), 10462);
  EXPECT_NE(message.find("Cannot Write to file: '" + path +
                         "' Position = 5, Count = 1, FilePosition = 5, FileSize = 100"),
            std::string::npos)
      << message;
  // A negative position raises 30372 from SetPosition and from a write given code 0, but a write
  // given a nonzero code raises that code instead.
  EXPECT_EQ(CodeOf([&] { file.SetPosition(-1); }), 30372);
  EXPECT_EQ(CodeOf([&] { file.WriteBuffer("x", 1, -1, 0); }), 30372);
  EXPECT_EQ(CodeOf([&] { file.WriteBuffer("x", 1, -1, 10469); }), 10469);
}

// The armed fault fails the first write once; WritesCounted of 2 shows the write was made again on
// the same handle with no pause, and the file ends up holding the four bytes.
TEST_F(DatabaseFileTest, AWriteThatFailsOnceOnAHealthyHandleSucceeds) {
  const std::string path = FDir / "db.vex";
  TVEXDatabaseFile file;
  file.CreateAndOpenFile(path);
  {
    testsupport::ArmedWriteFault fault(1, os::faults::WriteFault::FailOnce);
    file.WriteBuffer("abcd", 4, 0, 10469);
  }
  EXPECT_EQ(os::faults::WritesCounted(), 2u);
  EXPECT_EQ(FClock.SleepCount(), 0u);
  file.CloseFile();
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

// A sync that failed may have lost its pages while a second one, on this
// handle or a reopened one, answers success: it raises at once, on a healthy
// handle and on a broken one alike.
TEST_F(DatabaseFileTest, AFailedSyncIsNeverRetried) {
  const std::string path = MakeFile("db.vex", 100);
  BreakableFile file;
  file.OpenFile(path, amReadWrite, smExclusive);
  os::faults::ArmWriteFault(1, os::faults::WriteFault::FailOnce, 77, true);
  EXPECT_EQ(CodeOf([&] { file.FlushFileBuffers(); }), 30379);
  // A count of 1 shows the failed sync was made once and not repeated.
  EXPECT_EQ(os::faults::WritesCounted(), 1u);
  os::faults::DisarmWriteFault();
  file.BreakHandle();
  // On the broken handle the sync raises 30379 as well, again with no reopen pause.
  EXPECT_EQ(CodeOf([&] { file.FlushFileBuffers(); }), 30379);
  EXPECT_EQ(FClock.SleepCount(), 0u);
}

// Design-time opens are counted: a close with no open leaves the count at 0, two opens need two
// closes, and only the last close shuts the file.
TEST_F(DatabaseFileTest, DesignTimeOpensNest) {
  const std::string path = MakeFile("db.vex", 100);
  TVEXDatabaseFile file;
  file.OpenFile(path, amReadWrite, smShareDenyNone);
  file.CloseFile();

  file.CloseFileForDesignTime();  // without an open: nothing
  EXPECT_EQ(file.DesignOpenCount, 0);
  // OpenFileForDesignTime takes no path, so it reopens the name kept from the earlier OpenFile.
  file.OpenFileForDesignTime();
  file.OpenFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  EXPECT_EQ(file.DesignOpenCount, 2);
  // A lock taken through an earlier handle is gone once that handle closed, so
  // its release cannot fail at design time.
  EXPECT_TRUE(file.UnlockByte(50, 1));
  file.CloseFileForDesignTime();
  EXPECT_TRUE(file.IsOpened());
  file.CloseFileForDesignTime();
  EXPECT_FALSE(file.IsOpened());
  EXPECT_EQ(file.DesignOpenCount, 0);
}

// ---- signature search ----

std::vector<uint8_t> HeaderBytes(uint16_t headerSize) {
  // Lays out a 76-byte header: the 16-byte signature string, then the header size as a
  // little-endian 16-bit value in bytes 16 and 17, the rest zero; for 76, byte 16 is 76 and byte
  // 17 is 0.
  std::vector<uint8_t> header(76, 0);
  std::memcpy(header.data(), "VEX0LITEDATABASE", 16);
  header[16] = static_cast<uint8_t>(headerSize & 0xFF);
  header[17] = static_cast<uint8_t>(headerSize >> 8);
  return header;
}

// Each case fills a file with 'V', so the signature's first letter matches almost everywhere,
// places headers, and checks the result, that offset keeps -7 when nothing is found, and that the
// pointer set to 123 is restored.
TEST_F(DatabaseFileTest, FindSignatureLocatesTheHeaderAndKeepsTheFilePointer) {
  struct Header {
    size_t at;
    uint16_t size;
  };
  struct Case {
    const char* name;
    size_t fileSize;
    std::vector<Header> headers;
    bool found;
    int64_t offset;
  };
  // Offsets 9983 to 9990 put a header across the point where the first search window ends, one
  // with only its size bytes past it; sizes 77 and 0 are passed over; a signature cut off at the
  // file end, lacking size bytes, is not found.
  const Case cases[] = {
      {"at the start", 500, {{0, 76}}, true, 0},
      {"behind a stub", 5500, {{5000, 76}}, true, 5000},
      {"across the first window boundary", 10200, {{9990, 76}}, true, 9990},
      {"size bytes beyond the first window", 10200, {{9983, 76}}, true, 9983},
      {"at the start of the overlap", 10200, {{9984, 76}}, true, 9984},
      {"wrong size skipped", 30000, {{0, 77}, {700, 0}, {20000, 76}}, true, 20000},
      {"signature ending the file", 5016, {{5000, 76}}, false, 0},
      {"no header at all", 12000, {}, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.fileSize, 'V');  // plenty of false starts
    for (const Header& h : c.headers) {
      const std::vector<uint8_t> header = HeaderBytes(h.size);
      // Copying is clipped at the file end, so a header at 5000 in a 5016-byte file keeps only its
      // 16 signature bytes.
      const size_t n = std::min(header.size(), c.fileSize - h.at);
      std::copy_n(header.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(h.at));
    }
    const std::string path = FDir / "exe.vex";
    WriteWholeFile(path, bytes);

    TVEXDatabaseFile file;
    file.OpenFile(path, amReadOnly, smShareDenyNone);
    file.SetPosition(123);
    int64_t offset = -7;
    EXPECT_EQ(file.FindSignature(offset), c.found) << c.name;
    EXPECT_EQ(offset, c.found ? c.offset : -7) << c.name;
    EXPECT_EQ(file.GetPosition(), 123) << c.name;
  }
}

// ---- unit routines ----

TEST_F(DatabaseFileTest, RetryCallPausesAfterEveryFailedTry) {
  struct Case {
    int32_t tryCount;
    int32_t delayMs;
    int succeedAt;  // 0: never
    bool result;
    int calls;
    uint64_t sleeps;
  };
  // RetryCall pauses after every failed try, the last included: 3 tries all failing give 3 calls
  // and 3 pauses of 20 ms; success on try 2 gives 2 calls and 1 pause; a try count of 0 makes no
  // call and returns false.
  const Case cases[] = {
      {3, 20, 0, false, 3, 3}, {4500, 20, 0, false, 4500, 4500}, {3, 20, 2, true, 2, 1},
      {3, 20, 1, true, 1, 0},  {0, 20, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh scope per case lets the sleep counts start from zero for every row.
    testsupport::FakeClockScope fake;
    os::FakeClock& clock = fake.Clock;
    int calls = 0;
    const bool result = RetryCall(c.tryCount, c.delayMs, [&] { return ++calls == c.succeedAt; });
    EXPECT_EQ(result, c.result) << c.tryCount << "/" << c.succeedAt;
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(clock.SleepCount(), c.sleeps);
    EXPECT_EQ(clock.SleptMs(), c.sleeps * static_cast<uint64_t>(c.delayMs));
  }
}

// IsNetworkError reads the error last set through os::SetLastError; access, bad handle, I/O, stale
// handle and connection errors count.
TEST(IsNetworkErrorTest, CountsOnlyConnectionAndDeviceFailures) {
  for (int code : {EACCES, EBADF, EIO, ESTALE, ENETDOWN, ECONNRESET, EHOSTUNREACH}) {
    os::SetLastError(code);
    EXPECT_TRUE(IsNetworkError()) << code;
  }
  // Zero, try-again, no-locks, invalid argument, missing file, full disk and sharing violation are
  // not counted.
  for (int code : {0, EAGAIN, ENOLCK, EINVAL, ENOENT, ENOSPC, os::kSharingViolation}) {
    os::SetLastError(code);
    EXPECT_FALSE(IsNetworkError()) << code;
  }
}

}  // namespace
}  // namespace vex
