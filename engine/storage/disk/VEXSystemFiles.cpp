// The system files. See VEXSystemFiles.h for the invariants and
// docs/file-formats.md for the bytes.
//
// The analysis cannot tell that an internal file's page manager is this
// object's: the declarations state REQUIRES of the database lock for callers,
// and the bodies that reach the internal files are exempt from the check.
//
// Design notes
//   1. SingleUserConnect: a single-user connection holds every session byte, so
//      that no other connection finds a free one. They are taken as one lock
//      per page of the file (LockRegion) rather than byte by byte: other
//      connections test and take single bytes, which conflict with a lock over
//      a range exactly as with a lock on each byte, and the range is given back
//      the way it was taken. Opening a database took a system call per session
//      byte twice (in and out), most of what opening a file cost. A lock over
//      the range that is refused (the bytes were found free under the file
//      lock, so only a failing system could refuse it) leaves the connection
//      read-only, as a byte found locked does; byte by byte, the refusal went
//      unnoticed.
//   2. SingleUserConnect: slots on one page are taken without the whole-file
//      lock. The lock made the test of the slots and their taking one step,
//      which a single lock over a range of one page is of itself: the system
//      grants it only when no byte of it is held by another handle (this
//      handle's own locks are refused by its registry, as the test found them),
//      and a refused one takes nothing. The whole-file lock, the test and the
//      release were three of the few system calls an open makes. Slots over
//      several pages are taken page by page, which another connection could see
//      half done, and keep the lock and the test.
//   3. SingleUserDisconnect: the slots go back without the whole-file lock. The
//      lock makes another connection's test and take of slots one step; giving
//      back bytes only this handle holds needs no such step: a connection that
//      looks meanwhile finds them taken or free, as it would just before or
//      just after a release under the lock. Taking and dropping the lock were
//      two of the few system calls closing a file makes, and a connection
//      holding it long (a count) no longer keeps the close waiting, nor fails
//      it (20241).
#include "storage/disk/VEXSystemFiles.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "rtl/CodePage.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "storage/disk/VEXDiskPageManager.h"

namespace vex {

namespace {

constexpr int32_t kSystemSession = -2;
constexpr int32_t kSessionsFileLockTries = 4500;
constexpr int32_t kSessionsFileLockDelayMS = 20;

// The table list's stored item: a length byte and 255 name bytes, then the
// four numbers.
constexpr size_t kTableListItemSize = 272;
constexpr size_t kTableNameFieldSize = 256;

// The whole items of a transacted system file, read in the system session.
// A stored size that no chain of this file could hold is damage and raises
// 20300 before anything is allocated for it.
std::vector<uint8_t> ReadWholeItems(TVEXDiskPageManager& manager,
                                    TVEXInternalDBTransactedAccessFile& file, size_t itemSize)
    VEX_REQUIRES(manager.DatabaseLock()) {
  int32_t stored = 0, content = 0;
  TVEXCompressionAlgorithm algorithm = acaNone;
  bool changed = false;
  file.GetFileSize(kSystemSession, stored, content, algorithm, changed, true);
  // Only pages the file holds can carry the items: a damaged page count in
  // the header must not make room for gigabytes. The page the header came
  // from is in the file, so a size within one page needs no status call (the
  // table list is read on every table open).
  const int64_t onePage = manager.PageDataSize();
  const bool withinOnePage = stored >= 0 && content >= 0 && stored <= onePage && content <= onePage;
  const int64_t pagesInFile =
      withinOnePage ? 1
                    : (manager.DatabaseFile().GetSize() - manager.OffsetToFirstPage()) /
                          std::max<int64_t>(manager.PageSize(), 1);
  const int64_t room = std::max<int64_t>(pagesInFile, 0) * manager.PageDataSize();
  // System files are written plain; a compressed one (a damaged algorithm
  // byte) cannot decompress to more than deflate ever expands.
  const int64_t most = algorithm == acaNone ? room : std::min<int64_t>(stored, room) * 1032 + 1024;
  if (content < 0 || stored < 0 || content > most) {
    throw EVEXException(
        20300,
        "Error getting %d-th table file page. Probably database is corrupted and needs repair.",
        int64_t{0});
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(content) / itemSize * itemSize);
  file.ReadFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()), true);
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEXSystemDirectory

TVEXSystemDirectory::TVEXSystemDirectory(TVEXDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptFileSystemDirectory) {}

void TVEXSystemDirectory::CreateDirectory() {
  FHandle.CreateFile(kSystemSession);
  if (FHandle.StartPageNo() != kSystemDirectoryPageNo) {
    throw EVEXException(30392,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        FHandle.StartPageNo(), kSystemDirectoryPageNo);
  }
}

void TVEXSystemDirectory::LoadDirectory() {
  FHandle.OpenFile(kSystemDirectoryPageNo);
  const std::vector<uint8_t> bytes =
      ReadWholeItems(*LPageManager, FHandle, sizeof(TVEXSystemDirectoryListItem));
  FFileList.resize(bytes.size() / sizeof(TVEXSystemDirectoryListItem));
  // A damaged size can leave nothing to copy, and an empty vector has no data.
  if (!bytes.empty()) std::memcpy(FFileList.data(), bytes.data(), bytes.size());
}

void TVEXSystemDirectory::SaveDirectory() {
  FHandle.WriteFile(kSystemSession, FFileList.data(),
                    static_cast<int32_t>(FFileList.size() * sizeof(TVEXSystemDirectoryListItem)),
                    acaNone, 0);
}

void TVEXSystemDirectory::CreateFile(TVEXDBFileType FileType, int32_t FirstPageNo) {
  FFileList.push_back({FileType, FirstPageNo});
}

int32_t TVEXSystemDirectory::GetFileFirstPageNo(TVEXDBFileType FileType) const {
  for (const TVEXSystemDirectoryListItem& item : FFileList) {
    if (item.FileID == FileType) return item.FirstPageNo;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// TVEXActiveSessionsFile

TVEXActiveSessionsFile::TVEXActiveSessionsFile(TVEXDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptActiveSessionList) {}

int32_t TVEXActiveSessionsFile::CreateFile(int32_t aMaxSessionCount) {
  FMaxSessionCount = aMaxSessionCount;
  FHandle.CreateFile(aMaxSessionCount);
  const int32_t start = FHandle.StartPageNo();
  CloseFile();
  return start;
}

void TVEXActiveSessionsFile::OpenFile(int32_t aStartPageNo) {
  FHandle.OpenFile(aStartPageNo);
  // The stored size the open has just read.
  FMaxSessionCount = std::max(0, std::min(FHandle.StoredSize(), FHandle.FileSize()));
}

void TVEXActiveSessionsFile::CloseFile() {
  FHandle = TVEXInternalDBDirectAccessFile(LPageManager, ptActiveSessionList);
}

template <class Work>
auto TVEXActiveSessionsFile::UnderFileLock(int32_t ErrorCode, Work work) {
  // Going on without the lock would make the work race other connections
  // (two connects taking one slot), so a refused lock stops here.
  if (!RetryCall(kSessionsFileLockTries, kSessionsFileLockDelayMS,
                 [this]() VEX_REQUIRES(DatabaseLockName) { return FHandle.LockFile(); })) {
    throw EVEXException(ErrorCode, "Cannot lock sessions file");
  }
  ScopeFailure release([this]() VEX_REQUIRES(DatabaseLockName) {
    Quietly([this]() VEX_REQUIRES(DatabaseLockName) { FHandle.UnlockFile(); });
  });
  auto result = work();
  if (!FHandle.UnlockFile()) throw EVEXException(ErrorCode, "Cannot unlock sessions file");
  return result;
}

int32_t TVEXActiveSessionsFile::MultiUserConnect() {
  if (!LPageManager->MultiUser()) return 0;
  int32_t slot = -1;
  ScopeFailure giveBack([&]() VEX_REQUIRES(DatabaseLockName) {
    if (slot >= 0) Quietly([&]() VEX_REQUIRES(DatabaseLockName) { FHandle.UnlockByte(slot); });
  });
  UnderFileLock(20093, [&]() VEX_REQUIRES(DatabaseLockName) {
    for (int32_t i = 0; i < FMaxSessionCount; ++i) {
      if (FHandle.LockByte(i)) {
        slot = i;
        return true;
      }
    }
    throw EVEXException(20094,
                        "Cannot connect session. Maximum connections quantity exceeded or "
                        "database is open in single-user mode");
  });
  return slot;
}

void TVEXActiveSessionsFile::MultiUserDisconnect(int32_t SessionID) {
  if (!LPageManager->MultiUser()) return;
  UnderFileLock(20096, [&]() VEX_REQUIRES(DatabaseLockName) {
    if (SessionID < 0 || SessionID >= FMaxSessionCount || !FHandle.UnlockByte(SessionID)) {
      throw EVEXException(20095, "Cannot disconnect session");
    }
    return true;
  });
}

// Every slot in one lock (design note 1), without the whole-file lock where
// they lie on one page (design note 2).
bool TVEXActiveSessionsFile::SingleUserConnect() {
  if (FHandle.RegionOnOnePage(0, FMaxSessionCount)) return FHandle.LockRegion(0, FMaxSessionCount);
  return UnderFileLock(20240, [&]() VEX_REQUIRES(DatabaseLockName) {
    if (FHandle.IsRegionLocked(0, FMaxSessionCount)) return false;
    return FHandle.LockRegion(0, FMaxSessionCount);
  });
}

// The slots go back without the whole-file lock (design note 3).
void TVEXActiveSessionsFile::SingleUserDisconnect() { FHandle.UnlockRegion(0, FMaxSessionCount); }

int32_t TVEXActiveSessionsFile::GetDBFileConnectionsCount() {
  return UnderFileLock(30484, [&]() VEX_REQUIRES(DatabaseLockName) {
    int32_t count = 0;
    for (int32_t i = 0; i < FMaxSessionCount; ++i) {
      if (FHandle.IsByteLocked(i)) ++count;
    }
    return count;
  });
}

// ---------------------------------------------------------------------------
// TVEXTableListFile

TVEXTableListFile::TVEXTableListFile(TVEXDiskPageManager* PageManager)
    : LPageManager(PageManager), FHandle(PageManager, ptTableList) {}

int32_t TVEXTableListFile::CreateFile() {
  FHandle.CreateFile(kSystemSession);
  const int32_t start = FHandle.StartPageNo();
  CloseFile();
  return start;
}

void TVEXTableListFile::OpenFile(int32_t aStartPageNo) {
  if (FHandle.StartPageNo() != -1) {
    throw EVEXException(30393, "Table list file already opened.");
  }
  FHandle.OpenFile(aStartPageNo);
}

void TVEXTableListFile::CloseFile() {
  FHandle = TVEXInternalDBTransactedAccessFile(LPageManager, ptTableList);
}

void TVEXTableListFile::Load() {
  const std::vector<uint8_t> bytes = ReadWholeItems(*LPageManager, FHandle, kTableListItemSize);
  std::vector<TVEXTableListItem> items(bytes.size() / kTableListItemSize);
  for (size_t i = 0; i < items.size(); ++i) {
    const uint8_t* stored = bytes.data() + i * kTableListItemSize;
    TVEXTableListItem& item = items[i];
    item.TableName.assign(reinterpret_cast<const char*>(stored + 1), stored[0]);
    int32_t numbers[4];
    std::memcpy(numbers, stored + kTableNameFieldSize, sizeof(numbers));
    item.TableID = numbers[0];
    item.MetaDataFilePageNo = numbers[1];
    item.MostUpdatedFilePageNo = numbers[2];
    item.LocksFilePageNo = numbers[3];
  }
  FTableList = std::move(items);
}

void TVEXTableListFile::Save() {
  std::vector<uint8_t> bytes(FTableList.size() * kTableListItemSize);
  for (size_t i = 0; i < FTableList.size(); ++i) {
    uint8_t* stored = bytes.data() + i * kTableListItemSize;
    const TVEXTableListItem& item = FTableList[i];
    const size_t length = std::min(item.TableName.size(), kMaxTableNameSize);
    stored[0] = static_cast<uint8_t>(length);
    std::memcpy(stored + 1, item.TableName.data(), length);
    const int32_t numbers[4] = {item.TableID, item.MetaDataFilePageNo, item.MostUpdatedFilePageNo,
                                item.LocksFilePageNo};
    std::memcpy(stored + kTableNameFieldSize, numbers, sizeof(numbers));
  }
  FHandle.WriteFile(kSystemSession, bytes.data(), static_cast<int32_t>(bytes.size()), acaNone, 0);
}

int32_t TVEXTableListFile::FindTable(const std::string& TableName) const {
  for (size_t i = 0; i < FTableList.size(); ++i) {
    // ASCII letters folded, other bytes exact: the same answer as comparing the
    // names' UTF-16 forms folded a to z, since Windows-1252 maps one to one.
    if (rtl::SameText(FTableList[i].TableName, TableName)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TVEXTableListFile::AddTable(int32_t TableID, const std::string& TableName,
                                 int32_t MetadataFilePageNo, int32_t MostUpdatedFilePageNo,
                                 int32_t LocksFilePageNo) {
  if (FindTable(TableName) >= 0) {
    throw EVEXException(30395, "Cannot create table. Table '%s' already exists", TableName);
  }
  // Stored cut, the table could never be found by its name again.
  if (TableName.size() > kMaxTableNameSize) {
    throw EVEXException(30394, "Cannot create table '%s'. Table name is longer than %d bytes",
                        TableName, static_cast<int32_t>(kMaxTableNameSize));
  }
  FTableList.push_back(
      {TableName, TableID, MetadataFilePageNo, MostUpdatedFilePageNo, LocksFilePageNo});
}

void TVEXTableListFile::OpenTable(const std::string& TableName, int32_t& TableID,
                                  int32_t& MetadataFilePageNo, int32_t& MostUpdatedFilePageNo,
                                  int32_t& LocksFilePageNo) const {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EVEXException(30396, "Table '%s' not exists.", TableName);
  const TVEXTableListItem& item = FTableList[static_cast<size_t>(i)];
  TableID = item.TableID;
  MetadataFilePageNo = item.MetaDataFilePageNo;
  MostUpdatedFilePageNo = item.MostUpdatedFilePageNo;
  LocksFilePageNo = item.LocksFilePageNo;
}

void TVEXTableListFile::RemoveTable(const std::string& TableName) {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EVEXException(30405, "Table '%s' not exists.", TableName);
  FTableList.erase(FTableList.begin() + i);
}

void TVEXTableListFile::RenameTable(const std::string& TableName, const std::string& NewTableName) {
  const int32_t i = FindTable(TableName);
  if (i < 0) throw EVEXException(30397, "Table '%s' not exists.", TableName);
  if (NewTableName.size() > kMaxTableNameSize) {
    throw EVEXException(30398, "Cannot rename table '%s'. Table name is longer than %d bytes",
                        NewTableName, static_cast<int32_t>(kMaxTableNameSize));
  }
  FTableList[static_cast<size_t>(i)].TableName = NewTableName;
}

bool TVEXTableListFile::TableExists(const std::string& TableName) const {
  return FindTable(TableName) >= 0;
}

void TVEXTableListFile::GetTablesList(std::vector<std::u16string>& List) {
  Load();
  List.clear();
  for (const TVEXTableListItem& item : FTableList)
    List.push_back(rtl::Win1252ToUtf16(item.TableName));
}

}  // namespace vex
