// POSIX implementation of os::File. See File.h for the contract; the notes here
// are about how share modes and the lock registry are kept honest.
//
// Share-mode sentinels. Every open handle holds read locks on the sentinel bytes
// that describe it: one byte for "has read access", one for "has write access",
// one for "denies read" and one for "denies write". An opener first publishes its
// own bytes, then looks (F_OFD_GETLK) for another handle's lock on each byte that
// contradicts it. Publishing before looking means that of two racing openers at
// least one sees the other, so two incompatible opens can never both succeed.
// Openers that can write also hold a mutex byte (an exclusive lock) across
// publish-and-look, so that two of them never refuse each other spuriously, and
// Delete, Rename and Replace hold it across their in-use test and the unlink or
// rename (Replace holds the bytes of both files, taken in one order).
#include "os/File.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "os/FileFaults.h"
#include "os/OsError.h"
#include "rtl/SmallScratch.h"

namespace os {

#ifndef VALMORA_TEST_HOOKS
namespace faults {
// The kinds of call the hooks of a test build count (FileFaults.h).
enum class Call { Open, Stat, Fstat, Read, Truncate, Unlink, Lock };
}  // namespace faults
#endif

namespace {

constexpr int64_t kMutexByte = File::kLockLimit;
// Has read, has write, denies read, denies write, side by side in this order.
constexpr int64_t kHasReadByte = File::kLockLimit + 1;
constexpr int64_t kDenyReadByte = File::kLockLimit + 3;
constexpr int64_t kDenyWriteByte = File::kLockLimit + 4;

#ifdef VALMORA_TEST_HOOKS
bool CallFaultFires(faults::Call call, const std::string& path, int& error);
#endif

// Whether the test hooks make this call fail; errno is then its error.
bool CallFails([[maybe_unused]] faults::Call call, [[maybe_unused]] const std::string* path) {
#ifdef VALMORA_TEST_HOOKS
  int error = 0;
  if (path != nullptr && CallFaultFires(call, *path, error)) {
    errno = error;
    return true;
  }
#endif
  return false;
}

// A lock call interrupted by a signal is made again, a few times: a
// non-waiting lock call is not expected to be interrupted at all, and one
// interrupted on every try is a failure, not a reason to spin.
constexpr int kInterruptedLockTries = 16;

// One fcntl(2) lock command; a call of the engine's own locks names the
// file (`counted`), for the fault hooks.
int LockCommand(int fd, int command, struct flock& fl, const std::string* counted) {
  for (int tries = 1;; ++tries) {
    if (!CallFails(faults::Call::Lock, counted) && fcntl(fd, command, &fl) == 0) return 0;
    if (errno != EINTR || (command != F_OFD_SETLKW && tries >= kInterruptedLockTries)) return -1;
  }
}

bool SetRange(int fd, short type, int64_t offset, int64_t count, bool wait,
              const std::string* counted = nullptr) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  return LockCommand(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, fl, counted) == 0;
}

// Does a handle other than the one behind `fd` hold a lock that conflicts with a
// lock of `type` on the region? -1 when the test itself failed. The region of
// the conflicting lock found goes into heldStart and heldEnd (a length of 0
// reaching to the end of the file).
int HeldByOther(int fd, short type, int64_t offset, int64_t count, int64_t& heldStart,
                int64_t& heldEnd, const std::string* counted = nullptr) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = count;
  if (LockCommand(fd, F_OFD_GETLK, fl, counted) != 0) return -1;
  if (fl.l_type == F_UNLCK) return 0;
  heldStart = fl.l_start;
  heldEnd = fl.l_len == 0 ? INT64_MAX : fl.l_start + fl.l_len;
  return 1;
}

int HeldByOther(int fd, short type, int64_t offset, int64_t count,
                const std::string* counted = nullptr) {
  int64_t heldStart = 0;
  int64_t heldEnd = 0;
  return HeldByOther(fd, type, offset, count, heldStart, heldEnd, counted);
}

// The answer of a test whose look HeldByOther answered `held`.
os::LockResult TestAnswer(int held) {
  if (held < 0) {
    SetLastError(errno);
    return os::LockResult::Failed;
  }
  if (held > 0) {
    SetLastError(EAGAIN);
    return os::LockResult::Refused;
  }
  return os::LockResult::Granted;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0666) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool CannotWrite(int error) {
  return error == EACCES || error == EROFS || error == ETXTBSY || error == EPERM;
}

bool Fail(int error) {
  SetLastError(error);
  return false;
}

// Closes a descriptor without touching errno or the last error.
void QuietClose(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
}

// Publishes this handle's sentinel bytes and checks them against every other
// handle. On failure the bytes are withdrawn and the last error is set.
bool AcquireShare(int fd, bool fdWritable, Access access, Share share) {
  const bool wantsRead = access != Access::Write;
  const bool wantsWrite = access != Access::Read;
  const bool deniesRead = share == Share::Exclusive || share == Share::DenyRead;
  const bool deniesWrite = share == Share::Exclusive || share == Share::DenyWrite;

  if (fdWritable && !SetRange(fd, F_WRLCK, kMutexByte, 1, /*wait=*/true)) return Fail(errno);

  bool ok = true;
  int error = 0;
  // The four sentinels lie side by side, so each run of neighbouring bytes to
  // publish, and each run to look at, takes one call: a read lock over a run
  // is a read lock on each of its bytes, and another handle's lock on any
  // byte of a run shows in one look at the run.
  const auto runs = [](const bool(&wanted)[4], auto each) {
    for (int64_t i = 0; i < 4;) {
      if (!wanted[i]) {
        ++i;
        continue;
      }
      int64_t end = i;
      while (end < 4 && wanted[end]) ++end;
      each(kHasReadByte + i, end - i);
      i = end;
    }
  };
  const bool publish[4] = {wantsRead, wantsWrite, deniesRead, deniesWrite};
  runs(publish, [&](int64_t from, int64_t count) {
    if (ok && !SetRange(fd, F_RDLCK, from, count, false)) {
      ok = false;
      error = errno;
    }
  });
  // What clashes with each byte of ours: a reader with a denier of reads, and
  // so on.
  const bool clashes[4] = {deniesRead, deniesWrite, wantsRead, wantsWrite};
  runs(clashes, [&](int64_t from, int64_t count) {
    if (!ok) return;
    int held = HeldByOther(fd, F_WRLCK, from, count);
    if (held != 0) {
      ok = false;
      error = held < 0 ? errno : kSharingViolation;
    }
  });

  // A file unlinked between our open(2) and now is gone for everyone else; do not
  // hand out a handle to it.
  if (ok) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      ok = false;
      error = errno;
    } else if (st.st_nlink == 0) {
      ok = false;
      error = ENOENT;
    }
  }

  if (!ok) SetRange(fd, F_UNLCK, kHasReadByte, 4, false);
  if (fdWritable) SetRange(fd, F_UNLCK, kMutexByte, 1, false);
  if (!ok) return Fail(error);
  return true;
}

// A look at one file on behalf of Delete, Rename and Replace: a descriptor of
// the file that holds the file's mutex byte, so that no opener that can write
// publishes its sentinels while the change is decided and made.
class InUseProbe {
 public:
  InUseProbe() = default;
  InUseProbe(const InUseProbe&) = delete;
  InUseProbe& operator=(const InUseProbe&) = delete;
  ~InUseProbe() {
    if (FFd < 0) return;
    if (FLocked) SetRange(FFd, F_UNLCK, kMutexByte, 1, false);
    QuietClose(FFd);
  }

  // Opens `path`; false when it cannot be opened (missing, a folder, no read
  // permission), in which case no handle of ours can hold it either.
  bool Open(const std::string& path) {
    FFd = OpenRetrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    FWritable = FFd >= 0;
    if (FFd < 0 && CannotWrite(errno))
      FFd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (FFd < 0) return false;
    struct stat st {};
    if (fstat(FFd, &st) == 0) FKey = {st.st_dev, st.st_ino};
    return true;
  }
  bool IsOpen() const { return FFd >= 0; }
  // Which file it is, to order the mutex bytes of two files and to see one
  // file under two names.
  std::pair<dev_t, ino_t> Key() const { return FKey; }
  // Takes the mutex byte (waiting for an opener that holds it); 0 or errno.
  int Lock() {
    if (!FWritable) return 0;
    if (!SetRange(FFd, F_WRLCK, kMutexByte, 1, /*wait=*/true)) return errno;
    FLocked = true;
    return 0;
  }
  // 0 when no handle has the file open, else kSharingViolation or errno.
  int InUse() const {
    int held = HeldByOther(FFd, F_WRLCK, kHasReadByte, 2);
    if (held < 0) return errno;
    return held > 0 ? kSharingViolation : 0;
  }

 private:
  int FFd = -1;
  bool FWritable = false;
  bool FLocked = false;
  std::pair<dev_t, ino_t> FKey{};
};

// Runs `change` (an unlink or rename) unless some handle has one of `paths`
// open. Returns false with the last error set when refused or failed.
template <class Change>
bool ChangeUnlessInUse(std::initializer_list<const std::string*> paths, Change change) {
  std::vector<std::unique_ptr<InUseProbe>> probes;
  for (const std::string* path : paths) {
    auto probe = std::make_unique<InUseProbe>();
    if (!probe->Open(*path)) continue;
    // One file under two names is looked at once: two descriptors of it
    // would wait for each other's mutex byte.
    const bool seen = std::any_of(probes.begin(), probes.end(),
                                  [&](const auto& p) { return p->Key() == probe->Key(); });
    if (!seen) probes.push_back(std::move(probe));
  }
  // Every changer takes the mutex bytes in one order, so two of them never
  // wait for each other.
  std::sort(probes.begin(), probes.end(),
            [](const auto& a, const auto& b) { return a->Key() < b->Key(); });
  for (auto& probe : probes) {
    if (int error = probe->Lock(); error != 0) return Fail(error);
  }
  for (auto& probe : probes) {
    if (int error = probe->InUse(); error != 0) return Fail(error);
  }
  if (change() != 0) return Fail(errno);
  return true;
}

#ifdef VALMORA_TEST_HOOKS
std::atomic<uint64_t> gWritesCounted{0};
std::atomic<uint64_t> gFaultAt{0};  // 0: disarmed
std::atomic<int> gFaultKind{0};
std::atomic<int> gFaultExitCode{77};
std::atomic<int> gReplaceFault{0};
std::atomic<bool> gCountSyncs{false};
std::atomic<int> gFaultError{EIO};
// The call fault: its kind (-1 none), the files it counts, its k-th call.
std::atomic<int> gCallKind{-1};
std::atomic<uint64_t> gCallsCounted{0};
std::atomic<uint64_t> gCallFaultAt{0};
std::atomic<int> gCallFaultKind{0};
std::atomic<int> gCallFaultError{EIO};
char gCallPathSuffix[512] = {};

// True when this write must fail with EIO; never returns for ExitProcess.
bool WriteFaultFires() {
  uint64_t n = gWritesCounted.fetch_add(1) + 1;
  uint64_t at = gFaultAt.load();
  if (at == 0 || n < at) return false;
  auto kind = static_cast<faults::WriteFault>(gFaultKind.load());
  if (kind == faults::WriteFault::ExitProcess) _exit(gFaultExitCode.load());
  if (kind == faults::WriteFault::FailOnce) return n == at;
  return true;
}
#endif

}  // namespace

#ifdef VALMORA_TEST_HOOKS
namespace faults {
void ArmWriteFault(uint64_t k, WriteFault fault, int exitCode, bool countSyncs, int error) {
  gFaultAt.store(0);
  gFaultError.store(error);
  gCountSyncs.store(countSyncs);
  gFaultKind.store(static_cast<int>(fault));
  gFaultExitCode.store(exitCode);
  gWritesCounted.store(0);
  gFaultAt.store(k == 0 ? 1 : k);
}
void DisarmWriteFault() {
  gFaultAt.store(0);
  gCountSyncs.store(false);
  gFaultError.store(EIO);
}
uint64_t WritesCounted() { return gWritesCounted.load(); }
void FailNextReplace(int error) { gReplaceFault.store(error); }

void ArmCallFault(Call call, uint64_t k, WriteFault fault, int error, const char* pathSuffix) {
  gCallFaultAt.store(0);
  gCallKind.store(-1);
  std::snprintf(gCallPathSuffix, sizeof gCallPathSuffix, "%s", pathSuffix);
  gCallFaultError.store(error);
  gCallFaultKind.store(static_cast<int>(fault));
  gCallsCounted.store(0);
  gCallFaultAt.store(k == 0 ? 1 : k);
  gCallKind.store(static_cast<int>(call));
}
void DisarmCallFault() { gCallFaultAt.store(0); }
uint64_t CallsCounted() { return gCallsCounted.load(); }
}  // namespace faults

namespace {
bool CallFaultFires(faults::Call call, const std::string& path, int& error) {
  if (gCallKind.load() != static_cast<int>(call)) return false;
  const std::string_view suffix(gCallPathSuffix);
  if (path.size() < suffix.size() ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix.data(), suffix.size()) != 0)
    return false;
  const uint64_t n = gCallsCounted.fetch_add(1) + 1;
  const uint64_t at = gCallFaultAt.load();
  if (at == 0 || n < at) return false;
  if (static_cast<faults::WriteFault>(gCallFaultKind.load()) == faults::WriteFault::FailOnce &&
      n != at)
    return false;
  error = gCallFaultError.load();
  return true;
}
}  // namespace
#endif

bool File::MapView(int64_t position, size_t count, FileView& view) const {
  view.Reset();
  if (FFd < 0 || FAccess == Access::Write || position < 0 || count == 0) {
    SetLastError(FFd < 0 ? EBADF : EINVAL);
    return false;
  }
  const long pageSize = sysconf(_SC_PAGESIZE);
  const int64_t start = position - position % (pageSize > 0 ? pageSize : 4096);
  const size_t length = static_cast<size_t>(position - start) + count;
  void* base = mmap(nullptr, length, PROT_READ, MAP_SHARED, FFd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    SetLastError(errno);
    return false;
  }
  view.FBase = base;
  view.FLength = length;
  view.FBytes = static_cast<const unsigned char*>(base) + (position - start);
  view.FCount = count;
  return true;
}

FileView::~FileView() { Reset(); }

FileView::FileView(FileView&& other) noexcept { *this = std::move(other); }

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    Reset();
    FBase = std::exchange(other.FBase, nullptr);
    FLength = std::exchange(other.FLength, 0);
    FBytes = std::exchange(other.FBytes, nullptr);
    FCount = std::exchange(other.FCount, 0);
  }
  return *this;
}

void FileView::Copy(void* buffer, size_t offset, size_t count) const noexcept {
  // Each look reads the mapped bytes anew: the compiler may neither keep an
  // earlier look's bytes nor move this one before what precedes it.
  std::atomic_thread_fence(std::memory_order_acquire);
  const volatile unsigned char* from = FBytes + offset;
  auto* to = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
  std::atomic_thread_fence(std::memory_order_acquire);
}

void FileView::Reset() noexcept {
  if (FBase != nullptr) munmap(FBase, FLength);
  FBase = nullptr;
  FLength = 0;
  FBytes = nullptr;
  FCount = 0;
}

File::~File() {
  if (FFd >= 0) ::close(FFd);
}

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this == &other) return *this;
  if (FFd >= 0) ::close(FFd);
  FFd = other.FFd;
  FFdWritable = other.FFdWritable;
  FPath = std::move(other.FPath);
  FAccess = other.FAccess;
  FShare = other.FShare;
  FLocks = std::move(other.FLocks);
  other.Reset();
  return *this;
}

void File::Reset() noexcept {
  FFd = -1;
  FFdWritable = false;
  FLocks.clear();
}

bool File::Open(const std::string& path, Access access, Share share, Disposition disposition) {
  if (FFd >= 0) return Fail(EINVAL);  // not the sharing code: nothing else was in the way
  if (CallFails(faults::Call::Open, &path)) return Fail(errno);
  const bool create = disposition == Disposition::CreateAlways;
  // The descriptor is opened for writing whenever possible, also for a read-only
  // handle: exclusive byte-range locks need a writable descriptor. The handle's
  // own access is enforced by Read and Write.
  int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
  int fd = OpenRetrying(path.c_str(), flags);
  bool writable = fd >= 0;
  if (fd < 0 && access == Access::Read && !create && CannotWrite(errno)) {
    fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) return Fail(errno);

  struct stat st {};
  int statError = CallFails(faults::Call::Fstat, &path) || fstat(fd, &st) != 0 ? errno : 0;
  if (statError == 0 && !S_ISREG(st.st_mode)) statError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (statError == 0 && disposition == Disposition::OpenExistingWritable &&
      access != Access::Read && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    statError = EACCES;
  }
  if (statError != 0) {
    QuietClose(fd);
    return Fail(statError);
  }
  if (!AcquireShare(fd, writable, access, share)) {
    QuietClose(fd);
    return false;
  }
  // Emptying waits for the share check: a file another handle may not lose must
  // not lose its content either.
  if (create && ftruncate(fd, 0) != 0) {
    int error = errno;
    QuietClose(fd);
    return Fail(error);
  }
  std::lock_guard guard(FLocksMutex);
  FFd = fd;
  FFdWritable = writable;
  FPath = path;
  FAccess = access;
  FShare = share;
  FLocks.clear();
  return true;
}

bool File::RelaxShare(Share share) {
  if (FFd < 0) return Fail(EBADF);
  const auto deniesRead = [](Share s) { return s == Share::Exclusive || s == Share::DenyRead; };
  const auto deniesWrite = [](Share s) { return s == Share::Exclusive || s == Share::DenyWrite; };
  if ((deniesRead(share) && !deniesRead(FShare)) || (deniesWrite(share) && !deniesWrite(FShare)))
    return Fail(EINVAL);
  // Withdrawing a sentinel needs no check: it only lets others do more.
  if (deniesRead(FShare) && !deniesRead(share) && !SetRange(FFd, F_UNLCK, kDenyReadByte, 1, false))
    return Fail(errno);
  if (deniesWrite(FShare) && !deniesWrite(share) &&
      !SetRange(FFd, F_UNLCK, kDenyWriteByte, 1, false)) {
    const int error = errno;
    // The read sentinel may be gone already: what is held is what it says.
    if (!deniesRead(share)) FShare = Share::DenyWrite;
    return Fail(error);
  }
  FShare = share;
  return true;
}

bool File::Close() {
  if (FFd < 0) return Fail(EBADF);
  int fd = FFd;
  {
    std::lock_guard guard(FLocksMutex);
    Reset();
  }
  if (::close(fd) != 0) return Fail(errno);
  return true;
}

bool File::CheckOpen(bool forWrite, bool forRead) {
  if (FFd < 0) return Fail(EBADF);
  if (forWrite && (FAccess == Access::Read || !FFdWritable)) return Fail(EBADF);
  if (forRead && FAccess == Access::Write) return Fail(EBADF);
  return true;
}

bool File::Read(void* buffer, size_t count, int64_t position, size_t* transferred) {
  if (transferred) *transferred = 0;
  if (!CheckOpen(false, true)) return false;
  if (position < 0) return Fail(EINVAL);
  if (CallFails(faults::Call::Read, &FPath)) return Fail(errno);
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(FFd, out + done, count - done, position + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (transferred) *transferred = done;
      return Fail(errno);
    }
    if (n == 0) break;  // end of file: the rest of the buffer stays as it was
    done += static_cast<size_t>(n);
  }
  if (transferred) *transferred = done;
  return true;
}

bool File::Write(const void* buffer, size_t count, int64_t position) {
  if (!CheckOpen(true, false)) return false;
  if (position < 0) return Fail(EINVAL);
#ifdef VALMORA_TEST_HOOKS
  if (WriteFaultFires()) return Fail(gFaultError.load());
#endif
  auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(FFd, in + done, count - done, position + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);  // no progress: never loop forever
    done += static_cast<size_t>(n);
  }
  return true;
}

bool File::WriteBlocks(const void* const* blocks, size_t count, size_t size, int64_t position) {
  if (!CheckOpen(true, false)) return false;
  if (position < 0) return Fail(EINVAL);
#ifdef VALMORA_TEST_HOOKS
  if (WriteFaultFires()) return Fail(gFaultError.load());
#endif
  if (size == 0) return true;
  constexpr size_t kMostPerCall = IOV_MAX;
  std::vector<iovec> pieces;
  pieces.reserve(std::min(count, kMostPerCall));
  size_t block = 0;   // the first block not wholly written
  size_t offset = 0;  // bytes of it already written
  while (block < count) {
    pieces.clear();
    for (size_t i = block; i < count && pieces.size() < kMostPerCall; ++i) {
      const size_t skip = i == block ? offset : 0;
      pieces.push_back(
          {const_cast<char*>(static_cast<const char*>(blocks[i])) + skip, size - skip});
    }
    const int64_t at = position + static_cast<int64_t>(block * size + offset);
    ssize_t n = ::pwritev(FFd, pieces.data(), static_cast<int>(pieces.size()), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);  // no progress: never loop forever
    // A short write goes on from the first byte not written.
    size_t done = offset + static_cast<size_t>(n);
    block += done / size;
    offset = done % size;
  }
  return true;
}

bool File::ReadBlocks(void* const* blocks, size_t count, size_t size, int64_t position,
                      size_t* transferred) {
  if (transferred) *transferred = 0;
  if (!CheckOpen(false, true)) return false;
  if (position < 0) return Fail(EINVAL);
  if (CallFails(faults::Call::Read, &FPath)) return Fail(errno);
  constexpr size_t kMostPerCall = IOV_MAX;
  std::vector<iovec> pieces;
  pieces.reserve(std::min(count, kMostPerCall));
  const size_t total = count * size;
  size_t done = 0;
  while (done < total) {
    pieces.clear();
    const size_t block = done / size;
    const size_t offset = done % size;
    for (size_t i = block; i < count && pieces.size() < kMostPerCall; ++i) {
      const size_t skip = i == block ? offset : 0;
      pieces.push_back({static_cast<char*>(blocks[i]) + skip, size - skip});
    }
    ssize_t n = ::preadv(FFd, pieces.data(), static_cast<int>(pieces.size()),
                         position + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (transferred) *transferred = done;
      return Fail(errno);
    }
    if (n == 0) break;  // end of file: the blocks past it stay as they were
    done += static_cast<size_t>(n);
  }
  if (transferred) *transferred = done;
  return true;
}

bool File::GetSize(int64_t& size) {
  if (!CheckOpen(false, false)) return false;
  struct stat st {};
  if (CallFails(faults::Call::Fstat, &FPath) || fstat(FFd, &st) != 0) return Fail(errno);
  size = st.st_size;
  return true;
}

bool File::SetSize(int64_t size) {
  if (!CheckOpen(true, false)) return false;
#ifdef VALMORA_TEST_HOOKS
  if (gCountSyncs.load() && WriteFaultFires()) return Fail(gFaultError.load());
#endif
  if (size < 0) return Fail(EINVAL);
  if (CallFails(faults::Call::Truncate, &FPath)) return Fail(errno);
  // Emptying the file never grows it: only a growth needs the size it has
  // (a journal is emptied at the end of every commit, and the look cost a
  // system call there).
  int64_t current = 0;
  if (size > 0 && !GetSize(current)) return false;
  if (size > current) {
    int rc;
    do {
      rc = ::fallocate(FFd, 0, current, size - current);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS) {
      // A failed reservation may still have moved the end; put it back. The
      // reservation's error is the one worth reporting.
      (void)!ftruncate(FFd, current);
      return Fail(error);
    }
    // The file system cannot reserve space: plain extension is the best there is.
  }
  if (ftruncate(FFd, size) != 0) return Fail(errno);
  return true;
}

bool File::Flush() {
  if (!CheckOpen(false, false)) return false;
#ifdef VALMORA_TEST_HOOKS
  if (gCountSyncs.load() && WriteFaultFires()) return Fail(gFaultError.load());
#endif
  for (;;) {
    if (fdatasync(FFd) == 0) return true;
    if (errno != EINTR) return Fail(errno);
  }
}

bool File::ValidRegion(int64_t offset, int64_t count) {
  if (offset < 0 || count <= 0 || offset >= kLockLimit || count > kLockLimit - offset) {
    return Fail(EINVAL);
  }
  return true;
}

std::vector<std::pair<int64_t, int64_t>>::iterator File::FirstLockFrom(int64_t offset) {
  return std::lower_bound(
      FLocks.begin(), FLocks.end(), offset,
      [](const std::pair<int64_t, int64_t>& region, int64_t at) { return region.first < at; });
}

std::vector<std::pair<int64_t, int64_t>>::const_iterator File::FirstLockAfter(
    int64_t offset) const {
  return std::upper_bound(
      FLocks.begin(), FLocks.end(), offset,
      [](int64_t at, const std::pair<int64_t, int64_t>& region) { return at < region.first; });
}

bool File::OverlapsOwnLock(int64_t offset, int64_t count) const {
  // Regions in the registry never overlap, so only the nearest one starting at or
  // before `offset` and the first one after it can reach into the region.
  auto next = FirstLockAfter(offset);
  if (next != FLocks.end() && next->first < offset + count) return true;
  if (next != FLocks.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second > offset) return true;
  }
  return false;
}

LockResult File::Lock(int64_t offset, int64_t count) {
  if (!CheckOpen(false, false) || !ValidRegion(offset, count)) return LockResult::Failed;
  std::lock_guard guard(FLocksMutex);
  if (OverlapsOwnLock(offset, count)) {
    SetLastError(EAGAIN);
    return LockResult::Refused;
  }
  if (!SetRange(FFd, FFdWritable ? F_WRLCK : F_RDLCK, offset, count, false, &FPath)) {
    int error = errno;
    // Some file systems answer a conflict with EACCES, which callers read as a
    // revoked share; a refusal always leaves EAGAIN.
    bool conflict = error == EAGAIN || error == EACCES;
    SetLastError(conflict ? EAGAIN : error);
    return conflict ? LockResult::Refused : LockResult::Failed;
  }
  // Not overlapping any held region, so no held region starts at offset.
  FLocks.insert(FirstLockFrom(offset), {offset, count});
  return LockResult::Granted;
}

LockResult File::Unlock(int64_t offset, int64_t count) {
  if (!CheckOpen(false, false) || !ValidRegion(offset, count)) return LockResult::Failed;
  std::lock_guard guard(FLocksMutex);
  auto it = FirstLockFrom(offset);
  if (it == FLocks.end() || it->first != offset || it->second != count) {
    SetLastError(ENOLCK);
    return LockResult::Refused;
  }
  if (!SetRange(FFd, F_UNLCK, offset, count, false, &FPath)) {
    SetLastError(errno);
    return LockResult::Failed;
  }
  FLocks.erase(it);
  return LockResult::Granted;
}

LockResult File::UnlockTogether(std::span<const std::pair<int64_t, int64_t>> regions) {
  if (regions.empty()) return LockResult::Granted;
  const int64_t from = regions.front().first;
  const int64_t to = regions.back().first + regions.back().second;
  if (!CheckOpen(false, false) || !ValidRegion(from, to - from)) return LockResult::Failed;
  std::lock_guard guard(FLocksMutex);
  // The registry is sorted and its regions never overlap: the regions are
  // held, with nothing of this handle's between them, exactly when they are
  // consecutive entries of it.
  auto first = FirstLockFrom(from);
  if (static_cast<size_t>(FLocks.end() - first) < regions.size() ||
      !std::equal(regions.begin(), regions.end(), first)) {
    SetLastError(ENOLCK);
    return LockResult::Refused;
  }
  if (!SetRange(FFd, F_UNLCK, from, to - from, false, &FPath)) {
    SetLastError(errno);
    return LockResult::Failed;
  }
  FLocks.erase(first, first + static_cast<std::ptrdiff_t>(regions.size()));
  return LockResult::Granted;
}

LockResult File::TestLock(int64_t offset, int64_t count) {
  if (!CheckOpen(false, false) || !ValidRegion(offset, count)) return LockResult::Failed;
  std::lock_guard guard(FLocksMutex);
  if (OverlapsOwnLock(offset, count)) {
    SetLastError(EAGAIN);
    return LockResult::Refused;
  }
  return TestAnswer(HeldByOther(FFd, FFdWritable ? F_WRLCK : F_RDLCK, offset, count, &FPath));
}

// Design note: one look over runs that only skipped bytes part. A test of
// whether another handle holds any byte of several runs took one system call
// per run (a table lock's test looks at the other sessions' bytes of each
// kind that conflicts with it, the session's own byte parting each row in
// two). The kernel's look over the whole region answers the same whenever no
// other handle holds a skipped byte, and the conflicting lock it reports
// tells when one might: a lock that reaches a byte of a run refuses as the
// run's own look would, and only one lying on skipped bytes alone sends the
// test back to a look per run. This handle's own locks never show in the
// kernel's look (a handle's locks do not conflict with each other), so they
// are looked up in the registry run by run, as TestLock does.
LockResult File::TestLockSkipping(int64_t offset, int64_t count, std::span<const int64_t> skip) {
  if (!CheckOpen(false, false) || !ValidRegion(offset, count)) return LockResult::Failed;
  const int64_t end = offset + count;
  // The runs between the skipped bytes, non-empty ones only; a table lock's
  // test skips a byte or two, so they fit on the stack.
  const rtl::SmallScratch<std::pair<int64_t, int64_t>, 8> scratch(skip.size() + 1);
  const std::span<std::pair<int64_t, int64_t>> room = scratch.Room();
  size_t runCount = 0;
  int64_t from = offset;
  for (const int64_t byte : skip) {
    if (byte < from || byte >= end) {
      SetLastError(EINVAL);
      return LockResult::Failed;
    }
    if (byte > from) room[runCount++] = {from, byte - from};
    from = byte + 1;
  }
  if (end > from) room[runCount++] = {from, end - from};
  const std::span<const std::pair<int64_t, int64_t>> runs = room.first(runCount);
  if (runs.empty()) return LockResult::Granted;
  std::lock_guard guard(FLocksMutex);
  for (const auto& [start, length] : runs) {
    if (OverlapsOwnLock(start, length)) {
      SetLastError(EAGAIN);
      return LockResult::Refused;
    }
  }
  const short type = FFdWritable ? F_WRLCK : F_RDLCK;
  const int64_t first = runs.front().first;
  const int64_t last = runs.back().first + runs.back().second;
  int64_t heldStart = 0;
  int64_t heldEnd = 0;
  int held = HeldByOther(FFd, type, first, last - first, heldStart, heldEnd, &FPath);
  if (held > 0) {
    const bool onRun =
        std::any_of(runs.begin(), runs.end(), [&](const std::pair<int64_t, int64_t>& run) {
          return heldStart < run.first + run.second && heldEnd > run.first;
        });
    if (!onRun) {
      held = 0;
      for (const auto& [start, length] : runs) {
        held = HeldByOther(FFd, type, start, length, &FPath);
        if (held != 0) break;
      }
    }
  }
  return TestAnswer(held);
}

bool File::Delete(const std::string& path) {
  if (CallFails(faults::Call::Unlink, &path)) return Fail(errno);
  return ChangeUnlessInUse({&path}, [&] { return ::unlink(path.c_str()); });
}

bool File::Rename(const std::string& from, const std::string& to) {
  return ChangeUnlessInUse({&from}, [&]() -> int {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // A file system without RENAME_NOREPLACE: link(2) refuses an existing target
    // just as atomically.
    if (::link(from.c_str(), to.c_str()) != 0) return -1;
    return ::unlink(from.c_str());
  });
}

bool File::Replace(const std::string& from, const std::string& to) {
#ifdef VALMORA_TEST_HOOKS
  if (int error = gReplaceFault.exchange(0); error != 0) return Fail(error);
#endif
  return ChangeUnlessInUse({&from, &to}, [&] { return ::rename(from.c_str(), to.c_str()); });
}

bool File::IsReadOnly(const std::string& path) {
  struct stat st {};
  if (CallFails(faults::Call::Stat, &path) || ::stat(path.c_str(), &st) != 0) return Fail(errno);
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  if (::access(path.c_str(), W_OK) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY) return true;
    return Fail(errno);
  }
  return false;
}

bool File::SizeOf(const std::string& path, int64_t& size) {
  struct stat st {};
  if (CallFails(faults::Call::Stat, &path) || ::stat(path.c_str(), &st) != 0) return Fail(errno);
  size = st.st_size;
  return true;
}

bool File::FreeSpace(const std::string& path, int64_t& bytes) {
  struct statvfs fs {};
  int rc = ::statvfs(path.c_str(), &fs);
  if (rc != 0 && errno == ENOENT) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    rc = ::statvfs(folder.empty() ? "." : folder.c_str(), &fs);
  }
  if (rc != 0) return Fail(errno);
  bytes = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  return true;
}

std::string File::OpenIdentity() const {
  if (FFd >= 0) {
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", FFd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n > 0 && static_cast<size_t>(n) < sizeof target && target[0] == '/') {
      std::string path(target, static_cast<size_t>(n));
      // The system's mark of a file whose name is gone; a name that truly ends
      // so is looked up the long way.
      constexpr std::string_view kGone = " (deleted)";
      if (path.size() < kGone.size() ||
          path.compare(path.size() - kGone.size(), kGone.size(), kGone) != 0) {
        return path;
      }
    }
  }
  return Identity(FPath);
}

std::string File::Identity(const std::string& path) {
  namespace fs = std::filesystem;
  auto canonical = [](const std::string& p, std::string& out) {
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (resolved == nullptr) return false;
    out = resolved;
    ::free(resolved);
    return true;
  };
  std::string result;
  if (canonical(path, result)) return result;
  std::error_code ec;
  fs::path absolute = fs::absolute(fs::path(path), ec);
  if (ec) absolute = fs::path(path);
  absolute = absolute.lexically_normal();
  if (absolute.has_filename()) {
    std::string folder;
    if (canonical(absolute.parent_path().string(), folder)) {
      return (fs::path(folder) / absolute.filename()).string();
    }
  }
  return absolute.string();
}

}  // namespace os
