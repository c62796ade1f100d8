// The disk page manager: the file's life (create, open, close, its size),
// its prologue (file header, crypto header, lock bytes, object-id counter)
// and the byte locks. See VEXDiskPageManager.h for the invariants and the
// commit's state diagram, docs/file-formats.md for the bytes. The class's
// other concerns have files of their own: VEXDiskPageManagerReads.cpp (page
// reads, the cache's checks of them), VEXDiskPageManagerCommit.cpp (page
// writes, the commit and its rollback journal),
// VEXDiskPageManagerAllocation.cpp (page numbers from and back to the
// free-space maps) and VEXDiskPageManagerCipher.cpp (the page ciphers).
//
// Design notes
//   1. OpenDatabaseFile: one handle for the test and the open. Whether the file
//      can be written was asked of a probe handle of its own (opened with the
//      probe's share, its first byte read and written back, closed) before the
//      file was opened, and before that of the file's attributes (a stat and an
//      access(2)): a second open, with its share checks, was over a third of
//      opening a file, an eighth of opening it and running a first point query
//      (system calls cost much here). The handle is now opened for writing with
//      the stricter of the probe's share and the one kept, and drops to the
//      kept share. Its open refuses a file without any write permission bit
//      (what the stat looked for); a descriptor that opens for writing is one
//      that access(2) and the probe's write-back would have let write, as the
//      system checks the same permission, the same read-only mount and the same
//      immutable and append-only marks at the open (and the open no longer
//      writes the file). Where it succeeds, both the probe and the open would
//      have. Where it fails, the probe and the open run as before and decide
//      (read-only, or the open's error), so every outcome is the old one; a
//      probe that found another connection in the way opens read-only as it
//      did.
//   2. OpenDatabase (ReadPrologueAtStart): the prologue in one read. The header
//      was found (a read of the file's start), read under the header lock, and
//      the crypto header and the lock bytes' size read after it: four reads
//      where one does. A file whose header starts it locks byte 360 as every
//      connection to it does, and one read under that lock (when it is free at
//      once) takes the header, the crypto header and the lock bytes' size
//      (bytes no connection locks). A file whose start is not a whole prologue
//      of the usual header size (a database behind a stub, a short or damaged
//      file) leaves the lock and is opened the way before, so that its offset,
//      its lock byte and every error stay what they were.
#include "storage/disk/VEXDiskPageManager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "foundation/VEXStream.h"
#include "os/Clock.h"
#include "rtl/SmallScratch.h"
#include "storage/disk/VEXDiskPageManagerInternal.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

namespace {

constexpr int16_t kCryptoHeaderSize = 280;
constexpr int16_t kLockedByteSize = 20;
constexpr int32_t kLastObjectIDSize = 4;
constexpr uint32_t kObjectIDReadOnlySpread = 10000;
constexpr const char* kNotOpened = "Error - database file is not opened.";
constexpr const char* kInvalidFormat = "Invalid database format";

constexpr const char* kPageTypeNames[] = {"Unknown Page",
                                          "Empty Page",
                                          "EAM Page",
                                          "PFS Page",
                                          "FileSystemDirectory Page",
                                          "ActiveSessionList Page",
                                          "TableList Page",
                                          "TableLocks Page",
                                          "TableMetaData Page",
                                          "TableMostUpdated Page",
                                          "TableRecord Page",
                                          "TableBlob Page",
                                          "TableIndex Page"};

// An engine error's text without the native-error tail its message ends
// with, for a raise of the same text under another code.
std::string MessageText(const EVEXException& Error) {
  const std::string_view text = Error.what();
  const size_t tail = text.rfind(" - Native error: ");
  return std::string(tail == std::string_view::npos ? text : text.substr(0, tail));
}

// Runs Lock (a byte lock, or the waits for one): a lock call the system
// failed (kLockCallFailed) raises NativeErrorCode, the code of the waiting
// step, with its message (the system's cause).
bool LockOrRaiseAs(int32_t NativeErrorCode, const std::function<bool()>& Lock) {
  try {
    return Lock();
  } catch (const EVEXException& e) {
    if (e.NativeError != kLockCallFailed) throw;
    throw EVEXException(NativeErrorCode, MessageText(e));
  }
}

// The read-only probe: whether the file cannot be written. Writing back the
// first byte is the test, as an attribute alone does not tell (a file on a
// read-only share, a file another program holds).
bool IsFileReadOnly(const std::string& FileName, bool& MultiUser) {
  if (os::File::IsReadOnly(FileName)) {
    MultiUser = false;
    return true;
  }
  os::File probe;
  if (!probe.Open(FileName, os::Access::ReadWrite,
                  MultiUser ? os::Share::DenyNone : os::Share::DenyRead)) {
    return true;
  }
  uint8_t first = 0;
  size_t got = 0;
  bool readOnly = false;
  if (probe.Read(&first, 1, 0, &got) && got == 1) readOnly = !probe.Write(&first, 1, 0);
  probe.Close();
  return readOnly;
}

bool FileExists(const std::string& FileName) {
  std::error_code error;
  return std::filesystem::exists(FileName, error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Page types

std::string GetPageTypeName(uint16_t PageType) {
  if (PageType > ptTableIndex) throw EVEXException(30382, "Unknown Page Type: (%d)", PageType);
  return kPageTypeNames[PageType];
}

void CheckPageType(uint16_t Found, uint16_t Expected, int32_t NativeErrorCode) {
  if (Found == Expected) return;
  // A damaged page may carry any number; its name must not hide the error.
  const std::string found =
      Found > ptTableIndex ? rtl::Format("Unknown Page Type: (%d)", Found) : GetPageTypeName(Found);
  throw EVEXException(NativeErrorCode, "Wrong page type. Found '%s', but expecting: '%s'", found,
                      GetPageTypeName(Expected));
}

// ---------------------------------------------------------------------------
// TVEXDiskPageManager: life

TVEXDiskPageManager::TVEXDiskPageManager(TVEXLock* DatabaseLock)
    : TVEXPageManager(DatabaseLock),
      FDatabaseFile(std::make_unique<TVEXDatabaseFile>()),
      FTablePagesCacheManager(std::make_unique<TVEXDiskTablePagesCacheManager>()) {
  FSpillChangeSets = true;
  InitDBHeader();
  SetPrologueOffsets(0, kLockedByteSize);
}

// Nothing else can reach a page manager that is being destroyed.
TVEXDiskPageManager::~TVEXDiskPageManager() { CloseDatabase(); }

void TVEXDiskPageManager::InitDBHeader() {
  FDBHeader = TVEXDBHeader{};
  std::memcpy(FDBHeader.Signature, kDBSignature, sizeof(FDBHeader.Signature));
  FDBHeader.HeaderSize = sizeof(TVEXDBHeader);
  FDBHeader.Version = kDBVersion;
  FDBHeader.TotalPageCount = 0;
  FDBHeader.LastUsedPageNo = -1;
  FDBHeader.WriteChangesState = kWriteChangesDone;
  FCryptoHeader = TVEXCryptoHeader{};
  FCryptoHeader.CryptoHeaderSize = kCryptoHeaderSize;
  FLockedBytes = TVEXLockedBytes{};
  FLockedBytes.LockedByteSize = kLockedByteSize;
}

void TVEXDiskPageManager::SetGeometry(uint16_t PageSize) {
  FPageSize = PageSize;
  FPageHeaderSize = kDiskPageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(PageSize - kDiskPageHeaderSize);
  FScratch.assign(PageSize, 0);
}

void TVEXDiskPageManager::SetPrologueOffsets(int64_t HeaderOffset, int64_t LockedByteSize) {
  FOffsetToDBHeader = HeaderOffset;
  FOffsetToCryptoHeader = HeaderOffset + static_cast<int64_t>(sizeof(TVEXDBHeader));
  FOffsetToLockedBytes = FOffsetToCryptoHeader + kCryptoHeaderSize;
  FOffsetToLastObjectID = FOffsetToLockedBytes + LockedByteSize;
  FOffsetToFirstPage = FOffsetToLastObjectID + kLastObjectIDSize;
}

void TVEXDiskPageManager::CheckOpenedFor(int32_t NativeErrorCode) const {
  if (!FDatabaseFile->IsOpened()) throw EVEXException(NativeErrorCode, kNotOpened);
}

void TVEXDiskPageManager::CheckHeaderFormat(const TVEXDBHeader& Header) const {
  const int32_t total = Header.TotalPageCount;
  const int32_t lastUsed = Header.LastUsedPageNo;
  const bool valid = Header.HeaderSize == static_cast<int16_t>(sizeof(TVEXDBHeader)) &&
                     Header.PageSize >= kMinPageSize && Header.PageSize <= kMaxPageSize &&
                     Header.PageCountInExtent >= 1 && total >= 0 && lastUsed >= -1 &&
                     lastUsed < total;
  if (!valid) throw EVEXException(20237, kInvalidFormat);
}

void TVEXDiskPageManager::CreateFreeSpaceManager() {
  FDatabaseFreeSpaceManager = std::make_unique<TVEXDatabaseFreeSpaceManager>(this);
}

TVEXDatabaseFreeSpaceManager& TVEXDiskPageManager::OpenFreeSpaceManager() const {
  // The maps exist exactly while the file is open.
  if (FDatabaseFreeSpaceManager == nullptr) throw EVEXException(10459, kNotOpened);
  return *FDatabaseFreeSpaceManager;
}

void TVEXDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const TVEXPassword& Password, uint16_t PageSize,
                                                uint16_t ExtentPageCount) {
  if (IsOpened()) {
    throw EVEXException(10461, "Error - database file %s is in use.", FDatabaseFile->FileName());
  }
  const bool encrypted = !Password.Password.empty();
  if (PageSize < kMinPageSize || ExtentPageCount < 1 ||
      (encrypted && Password.CryptoAlgorithm >= kCryptoAlgorithmCount)) {
    throw EVEXException(20237, kInvalidFormat);
  }
  // Pages of an earlier file must not be taken for this one's.
  FreeAllPages();
  ForgetFileKnowledge();
  InitDBHeader();
  SetPrologueOffsets(0, kLockedByteSize);
  SetGeometry(PageSize);
  FPassword = Password;
  FCipher.SetPassword(Password.Password);

  // A journal left beside a file of that name belongs to the file that goes.
  FJournalBase = os::File::Identity(DatabaseFileName);
  TVEXRollbackJournal::Discard(FJournalBase);
  FDatabaseFile->CreateAndOpenFile(DatabaseFileName);
  ScopeFailure closeOnFailure([this]() VEX_REQUIRES(DatabaseLockName) { CloseDatabase(); });
  FJournal = std::make_unique<TVEXRollbackJournal>(FJournalBase);
  FExclusive = true;
  FMultiUser = false;
  FWritable = true;

  FDBHeader.Encrypted = encrypted ? 0xFF : 0;
  FDBHeader.PageSize = PageSize;
  FDBHeader.PageCountInExtent = ExtentPageCount;
  if (encrypted) {
    FCryptoHeader.CryptoAlgorithm = Password.CryptoAlgorithm;
    os::Clock& clock = os::CurrentClock();
    for (uint8_t& b : FCryptoHeader.ControlBlock) b = static_cast<uint8_t>(clock.Random(255));
    FCryptoHeader.ControlBlockCRC =
        UpdateCrc32(0, FCryptoHeader.ControlBlock, sizeof(FCryptoHeader.ControlBlock));
    if (!FCipher.Encrypt(Password.CryptoAlgorithm, FCryptoHeader.ControlBlock,
                         sizeof(FCryptoHeader.ControlBlock))) {
      throw EVEXException(30438, "Cannot encrypt the password check block");
    }
  }
  WriteDBHeader(true);
  WriteCryptoHeader();
  WriteLockedBytes();
  InitObjectID(kDBHeaderLockTries, kDBHeaderLockDelayMS);
  CreateFreeSpaceManager();
}

// Opens the file for OpenDatabase: read-only where it cannot be written
// (ReadOnly set), else with the share the connection keeps.
void TVEXDiskPageManager::OpenDatabaseFile(const std::string& DatabaseFileName, bool& ReadOnly,
                                           bool Exclusive, bool aMultiUser) {
  // One handle for the test and the open (design note 1 of
  // VEXDiskPageManager.cpp).
  bool opened = false;
  // A missing file fails the open here and again in the plain way below.
  if (!ReadOnly) {
    const TVEXShareMode kept = Exclusive ? smExclusive : smShareDenyNone;
    const os::Share test =
        Exclusive ? os::Share::Exclusive : (aMultiUser ? os::Share::DenyNone : os::Share::DenyRead);
    opened = FDatabaseFile->TryOpenWritable(DatabaseFileName, test, kept);
  }
  if (!opened && !ReadOnly && FileExists(DatabaseFileName)) {
    ReadOnly = IsFileReadOnly(DatabaseFileName, aMultiUser);
  }
  FMultiUser = aMultiUser;
  FExclusive = Exclusive;
  TVEXAccessMode access = amReadWrite;
  TVEXShareMode share = smShareDenyNone;
  if (ReadOnly) {
    access = amReadOnly;
  } else if (Exclusive) {
    share = smExclusive;
    FMultiUser = false;
  }
  if (!opened) FDatabaseFile->OpenFile(DatabaseFileName, access, share);
}

bool TVEXDiskPageManager::ReadPrologueAtStart(uint8_t* Prologue) {
  SetPrologueOffsets(0, kLockedByteSize);
  // One try: a busy byte 360 may be a stub's (the way before waits for the
  // lock at the header it finds).
  if (!LockOrRaiseAs(20230, [this]() VEX_REQUIRES(DatabaseLockName) { return LockDBHeader(); }))
    return false;
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
  const auto readWhole = [&]() VEX_REQUIRES(DatabaseLockName) {
    size_t got = 0;
    if (!FDatabaseFile->ReadBuffer(Prologue, kProloguePrefixSize, 0, got) ||
        got != kProloguePrefixSize) {
      return false;
    }
    TVEXDBHeader header;
    std::memcpy(&header, Prologue, sizeof(header));
    return std::memcmp(header.Signature, kDBSignature, sizeof(header.Signature)) == 0 &&
           header.HeaderSize == static_cast<int16_t>(sizeof(TVEXDBHeader));
  };
  if (!readWhole()) return false;
  // A commit that died half-way is undone before anything reads the file;
  // the crash marker's repair then covers what the journal cannot know.
  if (RecoverHotJournal() && !readWhole()) return false;
  std::memcpy(&FDBHeader, Prologue, sizeof(FDBHeader));
  return true;
}

// The password check block, read and decrypted with the connection's
// password; the file decides the algorithm.
void TVEXDiskPageManager::ReadAndCheckCryptoHeader() {
  ReadCryptoHeader();
  CheckCryptoHeader();
}

void TVEXDiskPageManager::CheckCryptoHeader() {
  if (FCryptoHeader.CryptoHeaderSize != kCryptoHeaderSize) {
    throw EVEXException(20237, kInvalidFormat);
  }
  if (Encrypted()) {
    if (FCryptoHeader.CryptoAlgorithm >= kCryptoAlgorithmCount) {
      throw EVEXException(20237, kInvalidFormat);
    }
    // The file decides the pair, not the caller.
    FPassword.CryptoAlgorithm = static_cast<TVEXCryptoAlgorithm>(FCryptoHeader.CryptoAlgorithm);
    const bool decrypted =
        FCipher.Decrypt(FCryptoHeader.CryptoAlgorithm, FCryptoHeader.ControlBlock,
                        sizeof(FCryptoHeader.ControlBlock));
    if (!decrypted ||
        UpdateCrc32(0, FCryptoHeader.ControlBlock, sizeof(FCryptoHeader.ControlBlock)) !=
            FCryptoHeader.ControlBlockCRC) {
      throw EVEXException(30445, "Cannot open database - incorrect password");
    }
  }
}

void TVEXDiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const TVEXPassword& Password, bool& ReadOnly,
                                       bool& RepairNeeded, bool Exclusive, bool& aMultiUser) {
  if (IsOpened()) {
    throw EVEXException(10462, "Error - database file %s is in use.", FDatabaseFile->FileName());
  }
  FreeAllPages();
  ForgetFileKnowledge();
  InitDBHeader();
  FPassword = Password;
  FCipher.SetPassword(Password.Password);
  OpenDatabaseFile(DatabaseFileName, ReadOnly, Exclusive, aMultiUser);
  ScopeFailure closeOnFailure([this]() VEX_REQUIRES(DatabaseLockName) { CloseDatabase(); });
  FWritable = !ReadOnly;
  FJournalBase = FDatabaseFile->Identity();
  if (FWritable) FJournal = std::make_unique<TVEXRollbackJournal>(FJournalBase);

  // The prologue in one read (design note 2 of VEXDiskPageManager.cpp).
  uint8_t prologue[kProloguePrefixSize];
  const bool atStart = ReadPrologueAtStart(prologue);
  int64_t headerOffset = 0;
  if (!atStart) {
    // The header is found before its lock is taken, so that a database
    // behind a stub locks the same byte as every other connection to it.
    if (!FDatabaseFile->FindSignature(headerOffset)) headerOffset = 0;
    SetPrologueOffsets(headerOffset, kLockedByteSize);
    THeaderLockHold headerLock(*this, 20230);
    // A commit that died half-way is undone before anything reads the file;
    // the crash marker's repair then covers what the journal cannot know.
    RecoverHotJournal();
    ReadDBHeader();
  }
  RepairNeeded = FDBHeader.WriteChangesState != kWriteChangesDone ||
                 !(FDBHeader.Version >= kDBOldFormatVersion);

  if (std::memcmp(FDBHeader.Signature, kDBSignature, sizeof(FDBHeader.Signature)) != 0) {
    char text[sizeof(TVEXDBHeader) + 1] = {};
    std::memcpy(text, &FDBHeader, sizeof(TVEXDBHeader));
    throw EVEXException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        std::string(text), std::string(kDBSignature));
  }
  CheckHeaderFormat(FDBHeader);
  SetGeometry(FDBHeader.PageSize);

  if (atStart) {
    std::memcpy(&FCryptoHeader, prologue + sizeof(TVEXDBHeader), sizeof(TVEXCryptoHeader));
    std::memcpy(&FLockedBytes.LockedByteSize, prologue + kOffsetToLockedBytesAtStart,
                sizeof(FLockedBytes.LockedByteSize));
    CheckCryptoHeader();
  } else {
    ReadAndCheckCryptoHeader();
    ReadLockedByteSize();
  }
  if (FLockedBytes.LockedByteSize != kLockedByteSize) throw EVEXException(20237, kInvalidFormat);
  SetPrologueOffsets(headerOffset, FLockedBytes.LockedByteSize);
  CreateFreeSpaceManager();
  aMultiUser = FMultiUser;
}

void TVEXDiskPageManager::CloseDatabase() noexcept {
  FCommitJournalActive = false;
  ForgetFileKnowledge();
  if (!FReservedPages.empty() && FDatabaseFile->IsOpened()) {
    try {
      ReturnReservedPages();
    } catch (const std::exception&) {
      // They stay marked used and unowned, as the pages of a transaction
      // that died.
    }
    FReservedPages.clear();
  }
  if (FJournal != nullptr) {
    // The ended journal goes with the last connection, and only under the
    // header lock: another connection may be about to write it. A connection
    // that never opened the journal has nothing to close or delete.
    bool locked = false;
    if (FJournal->IsOpen() && FDatabaseFile->IsOpened() && FLockDBHeaderCount == 0) {
      try {
        locked = FDatabaseFile->LockByte(FOffsetToLockedBytes + 4, 1);
      } catch (const std::exception&) {
        locked = false;
      }
    }
    FJournal->Close(locked && !FJournalMayBeHot);
    if (locked) {
      try {
        FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 4, 1);
      } catch (const std::exception&) {
        // Closing the file drops the lock anyway.
      }
    }
    FJournal.reset();
  }
  FJournalMayBeHot = false;
  if (FDatabaseFile->IsOpened()) {
    try {
      FDatabaseFile->CloseFile();
    } catch (const std::exception&) {
      // The file object counts as closed all the same.
    }
  }
  FLockDBHeaderCount = 0;
  FHeaderInHoldKnown = false;
  FDatabaseFreeSpaceManager.reset();
  FreeAllPages();
}

void TVEXDiskPageManager::TruncateDatabase() {
  THeaderLockHold headerLock(*this, 20213);
  // Read again: another connection may have taken pages since this one last
  // looked, and cutting them off would lose them.
  ReadDBHeader();
  const int64_t unused = int64_t{FDBHeader.TotalPageCount} - 1 - int64_t{FDBHeader.LastUsedPageNo};
  if (unused > 0) TruncateFile(static_cast<int32_t>(unused));
}

void TVEXDiskPageManager::ExtendFile(int32_t PageCount) {
  if (PageCount < 1) return;
  // Design note 6: the file's size changes.
  ForgetKeptImages();
  const int64_t before = FDBHeader.TotalPageCount;
  const int64_t total = before + PageCount;
  if (total > std::numeric_limits<int32_t>::max()) {
    throw EVEXException(20237, kInvalidFormat);
  }
  // Only the pages past the file's true end come out of the growth as zeros:
  // a file left longer than its count keeps what it held there.
  int64_t zerosFrom = kNoUnwrittenPages;
  if (!FMultiUser) {
    const int64_t size = FDatabaseFile->GetSize() - FOffsetToFirstPage;
    const int64_t pageSize = std::max<int64_t>(FPageSize, 1);
    zerosFrom = std::max<int64_t>(before, size <= 0 ? 0 : (size + pageSize - 1) / pageSize);
  }
  // The size follows the page count rather than the current size, so a file
  // left longer by an interrupted growth comes back into step.
  FDatabaseFile->SetSize(FOffsetToFirstPage + total * FPageSize);
  FDBHeader.TotalPageCount = static_cast<int32_t>(total);
  // The pages from FUnwrittenFrom up to the old end stay unwritten; the new
  // ones join them only where they follow on.
  if (FUnwrittenFrom > before || zerosFrom != before) SetUnwrittenFrom(zerosFrom);
}

void TVEXDiskPageManager::TruncateFile(int32_t PageCount) {
  if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
  // Design note 6: the file's size changes.
  ForgetKeptImages();
  JournalPagesBeforeCut(int64_t{FDBHeader.TotalPageCount} - PageCount);
  FDBHeader.TotalPageCount -= PageCount;
  // The header goes first: a file cut short of its header's page count would
  // lose pages, one left longer only wastes space.
  WriteDBHeader(true);
  FDatabaseFile->SetSize(FOffsetToFirstPage + int64_t{FDBHeader.TotalPageCount} * FPageSize);
}

// ---------------------------------------------------------------------------
// Headers

void TVEXDiskPageManager::ReadProloguePart(void* Buffer, int64_t Count, int64_t Position,
                                           int32_t ErrorCode, const char* Part) {
  size_t transferred = 0;
  if (!FDatabaseFile->ReadBuffer(Buffer, Count, Position, transferred)) {
    FDatabaseFile->ReadBuffer(Buffer, Count, Position, ErrorCode);
  }
  // A file cut short there is damaged, whatever its bytes would have said
  // (an encrypted one would otherwise be refused for its password).
  if (static_cast<int64_t>(transferred) < Count) {
    throw EVEXException(20237, "%s: the file ends inside its %s", std::string(kInvalidFormat),
                        std::string(Part));
  }
}

void TVEXDiskPageManager::ReadDBHeader() {
  CheckOpenedFor(10459);
  TVEXDBHeader header{};
  // Design note 7 of VEXDiskPageManager.h: under the header lock only this
  // connection writes the header, and the window shows what it wrote.
  if (FLockDBHeaderCount > 0 && fastpath::CommitCheckInView.On() && HeaderViewMapped() &&
      fastpath::CommitCheckInView.Take())
    FHeaderView.Copy(&header, 0, sizeof(header));
  else
    FDatabaseFile->ReadBuffer(&header, sizeof(header), FOffsetToDBHeader, 10464);
  FDBHeader = header;
  NoteHeaderInHold();
}

void TVEXDiskPageManager::ReadDBHeaderInHold() {
  if (!FHeaderInHoldKnown || FLockDBHeaderCount <= 0) {
    ReadDBHeader();
    return;
  }
  CheckOpenedFor(10459);
  FDBHeader = FHeaderInHold;
}

void TVEXDiskPageManager::NoteHeaderInHold() noexcept {
  FHeaderInHoldKnown = FLockDBHeaderCount > 0;
  if (FHeaderInHoldKnown) FHeaderInHold = FDBHeader;
}

int32_t TVEXDiskPageManager::ReadCommitCounter() {
  CheckOpenedFor(10459);
  int32_t state = 0;
  FDatabaseFile->ReadBuffer(&state, sizeof(state),
                            FOffsetToDBHeader + offsetof(TVEXDBHeader, State), 10464);
  // Single-user mode has no cache epochs: the known counter serves only the
  // table open's check (design note 7 of VEXDiskDatabaseData.h). A journal
  // still to be played back would put an older header back.
  if (!FMultiUser && !FJournalMayBeHot) {
    FKnownCommitState = state;
    FKnownCommitStateSet = true;
  }
  return state;
}

void TVEXDiskPageManager::WriteDBHeader(bool /*CheckExternalChange*/) {
  CheckOpenedFor(10460);
  // A write that failed may have left any part of it in the file.
  FHeaderInHoldKnown = false;
  FDatabaseFile->WriteBuffer(&FDBHeader, sizeof(FDBHeader), FOffsetToDBHeader, 10462);
  NoteHeaderInHold();
}

void TVEXDiskPageManager::ReadCryptoHeader() {
  CheckOpenedFor(30436);
  TVEXCryptoHeader header{};
  ReadProloguePart(&header, sizeof(header), FOffsetToCryptoHeader, 30439, "crypto header");
  FCryptoHeader = header;
}

void TVEXDiskPageManager::WriteCryptoHeader() {
  CheckOpenedFor(30437);
  FDatabaseFile->WriteBuffer(&FCryptoHeader, sizeof(FCryptoHeader), FOffsetToCryptoHeader, 30438);
}

void TVEXDiskPageManager::WriteLockedBytes() {
  CheckOpenedFor(30441);
  FDatabaseFile->WriteBuffer(&FLockedBytes, sizeof(FLockedBytes), FOffsetToLockedBytes, 30442);
}

void TVEXDiskPageManager::ReadLockedByteSize() {
  CheckOpenedFor(30443);
  // Only the size: the bytes after it may be locked by other connections.
  int16_t size = 0;
  ReadProloguePart(&size, sizeof(size), FOffsetToLockedBytes, 30444, "locked bytes");
  FLockedBytes.LockedByteSize = size;
}

// ---------------------------------------------------------------------------
// Object ids

int32_t TVEXDiskPageManager::GetNextObjectID(int32_t /*TryCount*/, int32_t /*DelayMS*/) {
  CheckOpenedFor(30399);
  if (!LockOrRaiseAs(30401, [this]() VEX_REQUIRES(DatabaseLockName) {
        return RetryCall(kDBHeaderLockTries, kDBHeaderLockDelayMS,
                         [this]() VEX_REQUIRES(DatabaseLockName) { return LockLastObjectID(); });
      })) {
    throw EVEXException(30401, "Cannot get NextObjectID. File area is Locked.");
  }
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockLastObjectID(); });
  int32_t counter = 0;
  FDatabaseFile->ReadBuffer(&counter, sizeof(counter), FOffsetToLastObjectID, 30400);
  const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1);
  if (FWritable) {
    FDatabaseFile->WriteBuffer(&next, sizeof(next), FOffsetToLastObjectID, 30404);
    return next;
  }
  // Nothing can be stored: a random spread keeps read-only connections apart,
  // and this connection never repeats itself.
  int64_t id = int64_t{next} + os::CurrentClock().Random(kObjectIDReadOnlySpread);
  if (id <= FLastReadOnlyObjectID) id = FLastReadOnlyObjectID + 1;
  FLastReadOnlyObjectID = id;
  return static_cast<int32_t>(id);
}

void TVEXDiskPageManager::InitObjectID(int32_t /*TryCount*/, int32_t /*DelayMS*/) {
  CheckOpenedFor(30399);
  if (!RetryCall(kDBHeaderLockTries, kDBHeaderLockDelayMS,
                 [this]() VEX_REQUIRES(DatabaseLockName) { return LockLastObjectID(); })) {
    return;
  }
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockLastObjectID(); });
  if (!FWritable) return;
  const int32_t zero = 0;
  FDatabaseFile->WriteBuffer(&zero, sizeof(zero), FOffsetToLastObjectID, 30406);
}

// ---------------------------------------------------------------------------
// Byte locks

bool TVEXDiskPageManager::LockFreeSpaceManager() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + 2, 1);
}

bool TVEXDiskPageManager::UnlockFreeSpaceManager() {
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 2, 1);
}

bool TVEXDiskPageManager::LockTables() {
  return FDatabaseFile->LockByte(FOffsetToLockedBytes + 3, 1);
}

bool TVEXDiskPageManager::UnlockTables() {
  return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 3, 1);
}

bool TVEXDiskPageManager::LockDBHeader() {
  if (FLockDBHeaderCount > 0) {
    ++FLockDBHeaderCount;
    return true;
  }
  if (!FDatabaseFile->LockByte(FOffsetToLockedBytes + 4, 1)) return false;
  ++FLockDBHeaderCount;
  FHeaderInHoldKnown = false;
  // The first holder after a writer that died in its commit finds its
  // journal hot and puts the pages back before it reads anything. The open
  // does this itself; a connection of its own on an exclusive file meets
  // only a journal of its own failed commit.
  if (FDatabaseFreeSpaceManager != nullptr && (!FExclusive || FJournalMayBeHot)) {
    ScopeFailure unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
    RecoverHotJournal();
  }
  return true;
}

bool TVEXDiskPageManager::UnlockDBHeader() {
  if (FLockDBHeaderCount <= 0) return false;
  if (--FLockDBHeaderCount > 0) return true;
  FHeaderInHoldKnown = false;
  try {
    return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 4, 1);
  } catch (const EVEXException&) {
    // A closed file has dropped its locks already.
    return false;
  }
}

void TVEXDiskPageManager::LockDBHeaderOrRaise(int32_t NativeErrorCode) {
  if (!LockOrRaiseAs(NativeErrorCode, [this]() VEX_REQUIRES(DatabaseLockName) {
        return RetryCall(kDBHeaderLockTries, kDBHeaderLockDelayMS,
                         [this]() VEX_REQUIRES(DatabaseLockName) { return LockDBHeader(); });
      })) {
    throw EVEXException(NativeErrorCode, diskpagemanager::kDatabaseLocked);
  }
}

bool TVEXDiskPageManager::LockLastObjectID() {
  return FDatabaseFile->LockByte(FOffsetToLastObjectID, 1);
}

bool TVEXDiskPageManager::UnlockLastObjectID() {
  try {
    return FDatabaseFile->UnlockByte(FOffsetToLastObjectID, 1);
  } catch (const EVEXException&) {
    return false;
  }
}

bool TVEXDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->LockByte(GetPagePosition(PageNo) + Offset, 1);
}

bool TVEXDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->UnlockByte(GetPagePosition(PageNo) + Offset, 1);
}

bool TVEXDiskPageManager::UnlockPageBytePair(int32_t PageNo, uint16_t First, uint16_t Second) {
  return FDatabaseFile->UnlockBytePair(GetPagePosition(PageNo) + First,
                                       GetPagePosition(PageNo) + Second);
}

bool TVEXDiskPageManager::LockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  return FDatabaseFile->LockByte(GetPagePosition(PageNo) + Offset, Count);
}

bool TVEXDiskPageManager::UnlockPageRegion(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  return FDatabaseFile->UnlockByte(GetPagePosition(PageNo) + Offset, Count);
}

bool TVEXDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
  return FDatabaseFile->IsByteLocked(GetPagePosition(PageNo) + Offset);
}

bool TVEXDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  return FDatabaseFile->IsRegionLocked(GetPagePosition(PageNo) + Offset, Count);
}

bool TVEXDiskPageManager::IsPageRegionLockedSkipping(int32_t PageNo, uint16_t Offset,
                                                     uint16_t Count,
                                                     std::span<const uint16_t> Skip) {
  const int64_t page = GetPagePosition(PageNo);
  // A table lock's test skips a byte or two: on the stack then.
  const rtl::SmallScratch<int64_t, 8> scratch(Skip.size());
  const std::span<int64_t> positions = scratch.Room();
  for (size_t i = 0; i < Skip.size(); ++i) positions[i] = page + Skip[i];
  return FDatabaseFile->IsRegionLockedSkipping(page + Offset, Count, positions);
}

}  // namespace vex
