// Fault injection for the file layer, compiled only into test builds
// (VALMORA_TEST_HOOKS). Crash and error-path tests arm it to stop a writer at a
// chosen write: every File::Write on an open, writable handle counts as one
// write, whatever the number of system calls it makes, in the whole process.
// Error-path tests of callers that replace files make the next replacing move
// fail.
//
// Threads: arming, disarming and counting are atomic; arm the hook before the
// writer starts.
#pragma once

#ifdef VALMORA_TEST_HOOKS

#include <cerrno>
#include <cstdint>

namespace os::faults {

enum class WriteFault {
  FailOnce,      // the k-th write fails (EIO unless told) and writes nothing; later writes succeed
  FailFromThen,  // the k-th and every later write fail until disarmed
  ExitProcess,   // the k-th write ends the process with _exit(exitCode) before writing
};

// The hook fires at the k-th File::Write counted from this call (k >= 1).
// With countSyncs, File::Flush and File::SetSize count (and fail) as writes
// too, so a crash test can stop a writer at each of its syncs and cuts. A
// failing call fails with `error` (EIO, ENOSPC, ...).
void ArmWriteFault(uint64_t k, WriteFault fault, int exitCode = 77, bool countSyncs = false,
                   int error = EIO);

// No more faults; the count of writes goes on, of writes alone (syncs and
// cuts no longer count).
void DisarmWriteFault();

// Writes counted since the last ArmWriteFault (or since the process started).
uint64_t WritesCounted();

// The next File::Replace (in the whole process) fails with `error` before it
// changes anything; later ones run normally. 0 disarms it.
void FailNextReplace(int error);

// The calls other than writes that a test can make fail, each counted on its
// own: an open (File::Open, before open(2)), a look at a file's size by name
// (File::SizeOf, File::IsReadOnly: stat(2)) or by handle (File::GetSize and
// the check of a newly opened descriptor: fstat(2)), a read (File::Read,
// File::ReadBlocks), a cut or growth (File::SetSize), a delete (File::Delete)
// and a byte-range lock call of the engine's locks (File::Lock, Unlock,
// UnlockTogether, TestLock, TestLockSkipping: each system call fails as
// fcntl(2) would, so an EINTR meets the retry there; the share-mode
// sentinels are not counted).
enum class Call { Open, Stat, Fstat, Read, Truncate, Unlink, Lock };

// The k-th call of that kind counted from this call (k >= 1), among those on
// a file whose path ends with `pathSuffix` (every file when empty), fails
// with `error`, once (FailOnce) or from then on (FailFromThen); a failing
// call does nothing else. One such fault is armed at a time, beside the
// write fault.
void ArmCallFault(Call call, uint64_t k, WriteFault fault, int error, const char* pathSuffix = "");

// No call fault any more; the count of the kind last armed goes on.
void DisarmCallFault();

// Calls of the kind last armed (on matching files) counted since it was armed.
uint64_t CallsCounted();

}  // namespace os::faults

#endif
