// The disk page manager. See VEXDiskPageManager.h for the invariants and the
// commit's state diagram, docs/file-formats.md for the bytes.
#include "storage/disk/VEXDiskPageManager.h"

#include <algorithm>
#include <atomic>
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
#include "foundation/cipher/VEXCipher.h"
#include "foundation/cipher/VEXSecurity.h"
#include "os/Clock.h"
#include "rtl/SmallScratch.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {

namespace {

constexpr int16_t kCryptoHeaderSize = 280;
constexpr int16_t kLockedByteSize = 20;
constexpr int32_t kLastObjectIDSize = 4;
// Written states run 0 .. kMaxWrittenPageState, then start again at 0.
constexpr uint32_t kMaxWrittenPageState = 0x7FFFFFFC;
constexpr uint32_t kObjectIDReadOnlySpread = 10000;
constexpr const char* kNotOpened = "Error - database file is not opened.";
constexpr const char* kInvalidFormat = "Invalid database format";
constexpr const char* kDatabaseLocked = "Database is locked";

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

struct PairClasses {
  TCipherClass Cipher;
  THashClass Hash;
};

// The cipher and hash of each TVEXCryptoAlgorithm, by ordinal.
PairClasses PairOf(uint8_t Algorithm) {
  switch (Algorithm) {
    case craRijndael_128:
      return {TCipher_Rijndael::Class(), THash_RipeMD128::Class()};
    case craRijndael_256:
      return {TCipher_Rijndael::Class(), THash_RipeMD256::Class()};
    case craDES_Single:
      return {TCipher_1DES::Class(), THash_RipeMD128::Class()};
    case craDES_Triple:
      return {TCipher_3TDES::Class(), THash_RipeMD128::Class()};
    case craBlowfish:
      return {TCipher_Blowfish::Class(), THash_RipeMD256::Class()};
    case craTwofish_128:
      return {TCipher_Twofish::Class(), THash_RipeMD128::Class()};
    case craTwofish_256:
      return {TCipher_Twofish::Class(), THash_RipeMD256::Class()};
    case craSquare:
      return {TCipher_Square::Class(), THash_RipeMD128::Class()};
    default:
      return {nullptr, nullptr};
  }
}

// A cipher of the pair, keyed from the password with its own vector.
std::shared_ptr<TCipher> MakePairCipher(uint8_t Algorithm, const std::string& Password) {
  const PairClasses pair = PairOf(Algorithm);
  if (pair.Cipher == nullptr) return nullptr;
  std::shared_ptr<TCipher> cipher = pair.Cipher->Create(Password);
  cipher->SetHashClass(pair.Hash);
  cipher->InitKey(Password, cipher->Vector());
  return cipher;
}

bool CodeWithFreshCipher(uint8_t Algorithm, uint8_t* Buffer, int32_t Size,
                         const std::string& Password, bool Encode) {
  try {
    std::shared_ptr<TCipher> cipher = MakePairCipher(Algorithm, Password);
    if (cipher == nullptr) return false;
    if (Encode) {
      cipher->EncodeBuffer(Buffer, Buffer, Size);
    } else {
      cipher->DecodeBuffer(Buffer, Buffer, Size);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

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

int32_t NextWrittenState(int32_t State) {
  const uint32_t next = static_cast<uint32_t>(State) + 1;
  return next > kMaxWrittenPageState ? 0 : static_cast<int32_t>(next);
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
// Unit routines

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

bool EncryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password) {
  return CodeWithFreshCipher(CryptoAlgorithm, Buffer, Size, Password, true);
}

bool DecryptPageBuffer(TVEXCryptoAlgorithm CryptoAlgorithm, uint8_t* Buffer, int32_t Size,
                       const std::string& Password) {
  return CodeWithFreshCipher(CryptoAlgorithm, Buffer, Size, Password, false);
}

// ---------------------------------------------------------------------------
// TVEXPageCipher

TVEXPageCipher::TVEXPageCipher() = default;
TVEXPageCipher::~TVEXPageCipher() = default;

void TVEXPageCipher::SetPassword(const std::string& Password) {
  FPassword = Password;
  for (auto& cipher : FCiphers) cipher.reset();
}

TCipher* TVEXPageCipher::CipherFor(uint8_t Algorithm) {
  if (Algorithm >= kCryptoAlgorithmCount) return nullptr;
  std::shared_ptr<TCipher>& cipher = FCiphers[Algorithm];
  if (cipher == nullptr) cipher = MakePairCipher(Algorithm, FPassword);
  return cipher.get();
}

bool TVEXPageCipher::Encrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size) {
  return Code(Algorithm, Buffer, Size, true);
}

bool TVEXPageCipher::Decrypt(uint8_t Algorithm, uint8_t* Buffer, int32_t Size) {
  return Code(Algorithm, Buffer, Size, false);
}

bool TVEXPageCipher::Code(uint8_t Algorithm, uint8_t* Buffer, int32_t Size, bool Encode) {
  try {
    TCipher* cipher = CipherFor(Algorithm);
    if (cipher == nullptr) return false;
    // Every buffer starts the chain afresh, as a newly keyed cipher would.
    cipher->Done();
    if (Encode) {
      cipher->EncodeBuffer(Buffer, Buffer, Size);
    } else {
      cipher->DecodeBuffer(Buffer, Buffer, Size);
    }
    cipher->Done();
    return true;
  } catch (const std::exception&) {
    return false;
  }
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
  // Design note: one handle for the test and the open. Whether the file can
  // be written was asked of a probe handle of its own (opened with the
  // probe's share, its first byte read and written back, closed) before the
  // file was opened, and before that of the file's attributes (a stat and an
  // access(2)): a second open, with its share checks, was over a third of
  // opening a file, an eighth of opening it and running a first point query
  // (system calls cost much here). The handle is now opened for writing
  // with the stricter of the probe's share and the one kept, and drops to
  // the kept share. Its open refuses a file without any write permission bit
  // (what the stat looked for); a descriptor that opens for writing is one
  // that access(2) and the probe's write-back would have let write, as the
  // system checks the same permission, the same read-only mount and the same
  // immutable and append-only marks at the open (and the open no longer
  // writes the file). Where it succeeds, both the probe and the open would
  // have. Where it fails, the probe and the open run as before and decide
  // (read-only, or the open's error), so every outcome is the old one; a
  // probe that found another connection in the way opens read-only as it
  // did.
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

  // Design note: the prologue in one read. The header was found (a read of
  // the file's start), read under the header lock, and the crypto header
  // and the lock bytes' size read after it: four reads where one does. A
  // file whose header starts it locks byte 360 as every connection to it
  // does, and one read under that lock (when it is free at once) takes the
  // header, the crypto header and the lock bytes' size (bytes no connection
  // locks). A file whose start is not a whole prologue of the usual header
  // size (a database behind a stub, a short or damaged file) leaves the lock
  // and is opened the way before, so that its offset, its lock byte and
  // every error stay what they were.
  uint8_t prologue[kProloguePrefixSize];
  const bool atStart = ReadPrologueAtStart(prologue);
  int64_t headerOffset = 0;
  if (!atStart) {
    // The header is found before its lock is taken, so that a database
    // behind a stub locks the same byte as every other connection to it.
    if (!FDatabaseFile->FindSignature(headerOffset)) headerOffset = 0;
    SetPrologueOffsets(headerOffset, kLockedByteSize);
    LockDBHeaderOrRaise(20230);
    ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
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
  LockDBHeaderOrRaise(20213);
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
  // Read again: another connection may have taken pages since this one last
  // looked, and cutting them off would lose them.
  ReadDBHeader();
  const int64_t unused = int64_t{FDBHeader.TotalPageCount} - 1 - int64_t{FDBHeader.LastUsedPageNo};
  if (unused > 0) TruncateFile(static_cast<int32_t>(unused));
}

void TVEXDiskPageManager::ExtendFile(int32_t PageCount) {
  if (PageCount < 1) return;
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
  if (FUnwrittenFrom > before || zerosFrom != before) FUnwrittenFrom = zerosFrom;
}

void TVEXDiskPageManager::TruncateFile(int32_t PageCount) {
  if (PageCount < 1 || PageCount > FDBHeader.TotalPageCount) return;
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
// Page I/O

int64_t TVEXDiskPageManager::GetPagePosition(int32_t PageNo) const {
  if (PageNo < 0) throw EVEXException(10471, "Invalid PageNo = %d", PageNo);
  return FOffsetToFirstPage + int64_t{PageNo} * FPageSize;
}

int64_t TVEXDiskPageManager::PageCountBound() {
  const int64_t inFile =
      (FDatabaseFile->GetSize() - FOffsetToFirstPage) / std::max<int32_t>(FPageSize, 1);
  FPagesInFileSeen = std::max<int64_t>(inFile, 0);
  return std::max<int64_t>({int64_t{FDBHeader.TotalPageCount}, FPagesInFileSeen});
}

bool TVEXDiskPageManager::ExceedsPageCountBound(int64_t Count) {
  if (Count <= std::max<int64_t>(FDBHeader.TotalPageCount, FPagesInFileSeen)) return false;
  return Count > PageCountBound();
}

bool TVEXDiskPageManager::IsSystemPage(int32_t PageNo) const {
  return FDatabaseFreeSpaceManager != nullptr && FDatabaseFreeSpaceManager->IsSystemPage(PageNo);
}

bool TVEXDiskPageManager::PageIsEncrypted(const TVEXPage* aPage) const {
  return Encrypted() && !IsSystemPage(aPage->PageNo());
}

// Design note: a page read into a new buffer filled the buffer with zeros
// and wrote the default header over it, and then read the whole page over
// both (the fill, under the profiler, about 1 % of the booking retrieval).
// The read delivers every byte of the page or fails, so a new buffer is
// taken as it comes; a read that delivered only part of the page then makes
// the rest what the fill and the header would have left there, so the
// buffer holds the same bytes either way, a failed read's included (such a
// page is dropped or read again before use in any case). A buffer the page
// already had is read over as before. Twin test:
// DiskPageManager.ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes
// (VEXDiskPageManagerTest), both ways over whole, cut off and missing pages.
bool TVEXDiskPageManager::InternalReadPage(TVEXPage* aPage) {
  if (FPageReadsRefused) RaisePageReadRefused(aPage->PageNo());
  const bool unfilled = aPage->PageBuffer() == nullptr && fastpath::ReadIntoUnfilledBuffers.Take();
  if (unfilled) {
    aPage->AllocPageBufferToReadOver();
  } else if (aPage->PageBuffer() == nullptr) {
    aPage->AllocPageBuffer();
  }
  // A page the file does not wholly hold (another connection has cut it off)
  // cannot be read: a zero-filled image in the cache would pass for a page.
  size_t transferred = 0;
  if (!FDatabaseFile->ReadBuffer(aPage->PageBuffer(), FPageSize, GetPagePosition(aPage->PageNo()),
                                 transferred) ||
      transferred < static_cast<size_t>(FPageSize)) {
    if (unfilled) aPage->FinishPartialRead(transferred);
    aPage->PageHeader()->State = kRemovedPageState;
    return false;
  }
  if (PageIsEncrypted(aPage)) {
    TVEXDiskPageHeader* header = aPage->PageHeader();
    // A cipher byte no pair answers to leaves the data as read; the CRC
    // check then tells.
    FCipher.Decrypt(header->Cipherype, aPage->PageData(), FPageDataSize);
    if (!FIgnoreCRCErrors && UpdateCrc32(0, aPage->PageData(), FPageDataSize) != header->CRC32) {
      throw EVEXException(30446, "Decrypt page error. Check CRC failed. PageNo: %d",
                          aPage->PageNo());
    }
  }
  aPage->SetReloaded(true);
  return true;
}

void TVEXDiskPageManager::InternalWritePage(TVEXPage* aPage) { InternalWritePage(aPage, nullptr); }

void TVEXDiskPageManager::InternalWritePage(TVEXPage* aPage, const uint8_t* FileImage) {
  JournalPageBeforeWrite(aPage->PageNo(), FileImage);
  const uint8_t* image = ImageForWrite(aPage, FScratch.data());
  FDatabaseFile->WriteBuffer(image, FPageSize, GetPagePosition(aPage->PageNo()), 10469);
}

const uint8_t* TVEXDiskPageManager::ImageForWrite(TVEXPage* aPage, uint8_t* Scratch) {
  TVEXDiskPageHeader* header = aPage->PageHeader();
  header->State = NextWrittenState(header->State);
  if (!PageIsEncrypted(aPage) || !aPage->EncryptionEnabled()) return aPage->PageBuffer();
  header->Cipherype = FPassword.CryptoAlgorithm;
  header->CRC32 = UpdateCrc32(0, aPage->PageData(), FPageDataSize);
  std::memcpy(Scratch, aPage->PageBuffer(), FPageSize);
  if (!FCipher.Encrypt(FPassword.CryptoAlgorithm, Scratch + kDiskPageHeaderSize, FPageDataSize)) {
    // Never write the plain data of an encrypted database.
    throw EVEXException(10469, "Cannot encrypt page. PageNo: %d", aPage->PageNo());
  }
  return Scratch;
}

// Design note: a commit's pages in runs. A commit wrote each changed page
// with a call of its own, and a call into the system cost several times the
// copy of the page it carried: an UPDATE of a tenth of a table spent a third
// of its commit there. Pages of consecutive numbers lie side by side in the
// file, so a run of them now goes in one write of their images laid side by
// side, the same bytes at the same places as the writes per page. The crash
// protocol is unchanged: every page of the run has its old image in the
// journal before the run is written (the journal took the change set's pages
// at its start, and any other is journaled here before the write, J2), and a
// run cut short by a crash is a commit stopped between two of its page
// writes, which the journal undoes as before.
//
// Design note: a run's pages go from where they lie. The images of a run
// were copied side by side into one buffer for the write, a copy of every
// page a commit writes (a tenth of an UPDATE's commit of a tenth of a
// shuffled table). The run is now handed to the file as the list of its
// images, each where it lies (the page's buffer, or an encrypted page's
// copy in its slot of the run buffer), and written in one gathered write
// (TVEXDatabaseFile::WriteBlocks): the bytes, their places and the one
// write the fault hooks count are those of the copy's write. The twin test
// runs both ways (fastpath::DirectCommitIO).
void TVEXDiskPageManager::InternalWritePages(TVEXPage* const* Pages, size_t Count) {
  const auto pageSize = static_cast<size_t>(FPageSize);
  for (size_t i = 0; i < Count; ++i) JournalPageBeforeWrite(Pages[i]->PageNo());
  const bool direct = fastpath::DirectCommitIO.Take();
  // Slots are needed for the copy, or for an encrypted page's image only.
  if (!direct || Encrypted()) FWriteRun.resize(Count * pageSize);
  FWriteBlocks.resize(Count);
  for (size_t i = 0; i < Count; ++i) {
    uint8_t* slot =
        FWriteRun.size() >= (i + 1) * pageSize ? FWriteRun.data() + i * pageSize : nullptr;
    const uint8_t* image = ImageForWrite(Pages[i], slot);
    if (!direct && image != slot) std::memcpy(slot, image, pageSize);
    FWriteBlocks[i] = direct ? image : slot;
  }
  if (direct) {
    FDatabaseFile->WriteBlocks(FWriteBlocks.data(), Count, pageSize,
                               GetPagePosition(Pages[0]->PageNo()), 10469);
    return;
  }
  FDatabaseFile->WriteBuffer(FWriteRun.data(), static_cast<int64_t>(Count * pageSize),
                             GetPagePosition(Pages[0]->PageNo()), 10469);
}

bool TVEXDiskPageManager::CodeSpilledImage(uint8_t* Image, int32_t Size, bool Encode) {
  if (!Encrypted()) return true;
  return Encode ? FCipher.Encrypt(FPassword.CryptoAlgorithm, Image, Size)
                : FCipher.Decrypt(FPassword.CryptoAlgorithm, Image, Size);
}

int32_t TVEXDiskPageManager::InternalReadPageState(int32_t PageNo) {
  if (!FMultiUser) return kRemovedPageState;
  int32_t state = kRemovedPageState;
  try {
    FDatabaseFile->ReadBuffer(&state, sizeof(state), GetPagePosition(PageNo) + 4, 20197);
  } catch (const EVEXException&) {
    return kRemovedPageState;
  }
  return state;
}

void TVEXDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t PageState) {
  JournalPageBeforeWrite(PageNo);
  FDatabaseFile->WriteBuffer(&PageState, sizeof(PageState), GetPagePosition(PageNo) + 4, 20198);
}

void TVEXDiskPageManager::CheckRegion(uint16_t Offset, uint16_t Count,
                                      int32_t NativeErrorCode) const {
  if (int32_t{Offset} + Count > FPageSize) {
    throw EVEXException(NativeErrorCode, "Error - invalid page offset = %d, page size = %d",
                        int32_t{Offset} + Count, int32_t{FPageSize});
  }
}

void TVEXDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset,
                                         uint16_t Count) {
  CheckRegion(Offset, Count, 10476);
  PlayBackOwnJournalBeforeRead();
  FDatabaseFile->ReadBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, 10474);
}

void TVEXDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset,
                                          uint16_t Count) {
  CheckRegion(Offset, Count, 10477);
  JournalPageBeforeWrite(PageNo);
  FDatabaseFile->WriteBuffer(Buffer, Count, GetPagePosition(PageNo) + Offset, 10475);
}

void TVEXDiskPageManager::WriteEmptyPage(int32_t PageNo) {
  JournalPageBeforeWrite(PageNo);
  std::vector<uint8_t> image(FPageSize, 0);
  TVEXDiskPageHeader header{};
  std::memcpy(header.Signature, "VEX1", 4);
  header.State = NextWrittenState(0);
  header.PageType = ptEmpty;
  header.NextPageNo = -1;
  header.ObjectID = -1;
  std::memcpy(image.data(), &header, sizeof(header));
  FDatabaseFile->WriteBuffer(image.data(), FPageSize, GetPagePosition(PageNo), 10469);
}

TVEXDatabaseFreeSpaceManager& TVEXDiskPageManager::OpenFreeSpaceManager() const {
  // The maps exist exactly while the file is open.
  if (FDatabaseFreeSpaceManager == nullptr) throw EVEXException(10459, kNotOpened);
  return *FDatabaseFreeSpaceManager;
}

// Design note: page numbers taken ahead. Each number taken from the maps on
// its own cost a header lock, a header read and write and a journal begun and
// cut around the map change: for a transaction that adds thousands of pages
// that was a fifth of its time. A change set that keeps growing now takes its
// numbers in batches (as many as it has added so far, at most
// kMaxReservedPages), in one journaled map change; the numbers not yet handed
// out wait in FReservedPages, marked used in the maps, and go back to the
// maps when a change set ends (in the commit's own journal, or in a map
// change of their own after a rollback) or the file closes. The numbers and
// their order are those single takes would give (the same search in the
// same maps), so a single connection lays out its pages as before; a change
// set's first two pages are taken one by one, as before, so small
// transactions take no more than they use. Crash safety is that of the pages
// a change set adds: a killed process leaves them marked used and unowned
// (leaked, as the pages of any transaction that died), and each map change,
// taking a batch or giving it back, stands whole or not at all.
// The bound is 256 numbers: a map change costs the same for 32 numbers as for
// 256 (the lock, the header, the journal), and at 32 a transaction of a
// million rows still made some 600 of them, a few per cent of its time; a
// batch is never larger than what its change set has added, so a kill leaks
// at most as many pages again as the transaction took.
// The free-space manager's page manager is this one, so its lock is held; the
// analysis cannot see through that pointer.
void TVEXDiskPageManager::InternalAddPage(TVEXPage* aPage) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  // The buffer first: a number taken from the maps and then lost to a failed
  // allocation would stay marked used.
  aPage->AllocPageBuffer();
  if (FReservedPages.empty()) {
    const int32_t count = std::clamp(PagesAddedBeforeThis(), 1, kMaxReservedPages);
    std::vector<int32_t> pages;
    pages.reserve(static_cast<size_t>(count));
    // The maps and the header change together or not at all.
    JournaledMapChange(20231,
                       [&]() VEX_REQUIRES(DatabaseLockName) { space.GetPages(count, pages); });
    FReservedPages.assign(pages.rbegin(), pages.rend());
  }
  aPage->SetPageNo(FReservedPages.back());
  FReservedPages.pop_back();
}

void TVEXDiskPageManager::FreeReservedPagesInMaps(bool ForgetEach) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  // The highest first: the file's unused tail then shrinks as it would have
  // without them.
  std::vector<int32_t> pages(FReservedPages);
  std::sort(pages.begin(), pages.end(), std::greater<>());
  // Under a journal (the commit's or a map change's) a failure puts every
  // map page back: the numbers go in one batch. Without one, each stays
  // given back as soon as it is.
  if (!ForgetEach) {
    space.FreePages(pages);
    return;
  }
  for (int32_t pageNo : pages) {
    space.FreePage(pageNo);
    std::erase(FReservedPages, pageNo);
  }
}

void TVEXDiskPageManager::ReturnReservedPages() {
  if (FReservedPages.empty() || FDatabaseFreeSpaceManager == nullptr) return;
  // Without a journal a failure keeps what was given back; with one it puts
  // every map page back, and the pages stay reserved.
  const bool journaled = FJournal != nullptr;
  JournaledMapChange(20232,
                     [&]() VEX_REQUIRES(DatabaseLockName) { FreeReservedPagesInMaps(!journaled); });
  FReservedPages.clear();
}

void TVEXDiskPageManager::InternalRemovePage(int32_t PageNo) {
  TVEXDatabaseFreeSpaceManager& space = OpenFreeSpaceManager();
  JournaledMapChange(20232, [&]() VEX_REQUIRES(DatabaseLockName) {
    InternalWritePageState(PageNo, kRemovedPageState);
    space.FreePage(PageNo);
  });
}

void TVEXDiskPageManager::PlayBackOwnJournalBeforeRead() {
  if (!FJournalMayBeHot || FLockDBHeaderCount > 0) return;
  // The first holder of the header lock plays it back (LockDBHeader); a
  // playback that fails again raises here, and nothing is read.
  LockDBHeaderOrRaise(20230);
  UnlockDBHeader();
}

TVEXPage* TVEXDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                       bool SynchronizeAllowed) {
  PlayBackOwnJournalBeforeRead();
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  return TVEXPageManager::GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
}

void TVEXDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TVEXPageManager::RemovePage(SessionID, PageNo);
}

int32_t TVEXDiskPageManager::PageCount() {
  // A journal of a failed commit still to be played back would put another
  // count back: the lock below plays it back first.
  if (FExclusive && FWritable && !FJournalMayBeHot) return FDBHeader.TotalPageCount;
  // Waits for the header lock as every other reader of the header does: one
  // refusal only means another connection is committing, and a read that
  // failed on it broke a writer's statement at random under load.
  LockDBHeaderOrRaise(20236);
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
  ReadDBHeader();
  return FDBHeader.TotalPageCount;
}

TVEXPage* TVEXDiskPageManager::GetPageIfInFile(int32_t SessionID, int32_t PageNo, uint16_t PageType,
                                               bool SynchronizeAllowed) {
  if (PageNo < 1) return nullptr;
  if (FPageReadsRefused && PageNo >= FDBHeader.TotalPageCount) RaisePageReadRefused(PageNo);
  if (PageNo >= FDBHeader.TotalPageCount && PageNo >= PageCount()) return nullptr;
  try {
    return GetPage(SessionID, PageNo, PageType, SynchronizeAllowed);
  } catch (const EVEXException& e) {
    // A page that cannot be read beyond the count the header now gives went
    // with a cut of the file; below it the failure stands.
    if (e.NativeError != 20299 || PageNo < PageCount()) throw;
    return nullptr;
  }
}

bool TVEXDiskPageManager::IsPageTableStateCurrent(int32_t SessionID, TVEXPage* Page) {
  if (!FMultiUser) return true;
  // The design note at TrustEpochPages.
  if (FEpochPagesTrusted && Page->VerifiedEpoch() == FCacheEpoch) return true;
  if (FPageReadsRefused) RaisePageReadRefused(Page->PageNo());
  int32_t workTable = -1;
  int32_t workState = 0;
  if (!FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) return false;
  // Equal states of two tables, or of one table before and after it was
  // dropped and made again, say nothing about each other.
  int32_t pageTable = -1;
  int32_t pageState = 0;
  if (!Page->GetTableState(SessionID, pageTable, pageState) || pageTable != workTable) return false;
  if (pageState == workState) return true;
  // The table state moved since the page was found current. When every
  // commit since then was this connection's own, the cached image is still
  // the file's: a commit puts the images it writes into the cache. The file's
  // commit counter tells: any commit raises it, and a commit of another
  // connection between two of ours, or before a lock period of ours began,
  // leaves it above the value this connection knows, which ends the epoch.
  // It is read once per lock period, while the work table is locked against
  // modification, so no commit to the table can come after it in the period;
  // before, this re-read the State word of every cached page of a table
  // whose state the connection's own posts had moved.
  if (Page->VerifiedEpoch() != FCacheEpoch) return false;
  TVEXDTPCTableInfo& info = FTablePagesCacheManager->GetTableInfo(SessionID, workTable);
  if (!info.CommitsChecked) {
    CheckForeignCommits();
    info.CommitsChecked = true;
  }
  return Page->VerifiedEpoch() == FCacheEpoch;
}

bool TVEXDiskPageManager::CheckForeignCommits() {
  TVEXDBHeader header{};
  FDatabaseFile->ReadBuffer(&header, sizeof(header), FOffsetToDBHeader, 10464);
  if (FKnownCommitStateSet && header.State == FKnownCommitState)
    return header.WriteChangesState == kWriteChangesDone;
  ++FCacheEpoch;
  FKnownCommitState = header.State;
  FKnownCommitStateSet = true;
  return false;
}

void TVEXDiskPageManager::RaisePageReadRefused(int32_t PageNo) {
  throw EVEXException(30380, "Page %d is not to be read now", PageNo);
}

bool TVEXDiskPageManager::LookAtCommitMark(int32_t& State) {
  constexpr size_t kStateAt = offsetof(TVEXDBHeader, State);
  constexpr size_t kMarkAt = offsetof(TVEXDBHeader, WriteChangesState);
  if (!FHeaderViewTried) {
    FHeaderViewTried = true;
    FDatabaseFile->MapView(FOffsetToDBHeader, sizeof(TVEXDBHeader), FHeaderView);
  }
  uint8_t bytes[kMarkAt + 1 - kStateAt];
  if (FHeaderView.IsMapped())
    FHeaderView.Copy(bytes, kStateAt, sizeof(bytes));
  else
    FDatabaseFile->ReadBuffer(bytes, sizeof(bytes), FOffsetToDBHeader + kStateAt, 10464);
  std::memcpy(&State, bytes, sizeof(State));
  return bytes[kMarkAt - kStateAt] == kWriteChangesDone;
}

bool TVEXDiskPageManager::PeriodFindsNoForeignCommit() {
  return FMultiUser && !FJournalMayBeHot && FKnownCommitStateSet && CheckForeignCommits();
}

void TVEXDiskPageManager::EndCacheEpoch() {
  ++FCacheEpoch;
  FKnownCommitStateSet = false;
}

void TVEXDiskPageManager::NoteAddedPage(int32_t SessionID, TVEXPage* Page) {
  // The design note at the declaration.
  if (!FMultiUser || !fastpath::AddedPagesStamped.Take()) return;
  int32_t workTable = -1;
  int32_t workState = 0;
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) {
    Page->SetTableState(SessionID, workTable, workState);
    Page->SetVerifiedEpoch(FCacheEpoch);
  }
}

void TVEXDiskPageManager::UpdatePageTableState(int32_t SessionID, TVEXPage* Page) {
  if (!FMultiUser) return;
  if (FEpochPagesTrusted) Page->SetVerifiedEpoch(FCacheEpoch);
  int32_t workTable = -1;
  int32_t workState = 0;
  if (FTablePagesCacheManager->GetWorkTableState(SessionID, workTable, workState)) {
    Page->SetTableState(SessionID, workTable, workState);
    Page->SetVerifiedEpoch(FCacheEpoch);
  }
}

// ---------------------------------------------------------------------------
// Commit

void TVEXDiskPageManager::ApplyChanges(int32_t SessionID, bool DoFlushBuffers) {
  int32_t index;
  if (!FindSessionIndex(SessionID, index)) return;
  const TVEXSessionPageInfo& info = *FSessions[static_cast<size_t>(index)];
  if (info.DirtyPages->Count() == 0 && info.AddedPageNumbers.ItemCount == 0 &&
      info.RemovedPageNumbers.ItemCount == 0) {
    return;
  }
  FCommitUndone = false;
  // A commit the base would refuse must not leave the crash marker behind.
  CheckChangesCanBeApplied(SessionID);
  const bool firstHold = FLockDBHeaderCount == 0;
  LockDBHeaderOrRaise(20213);
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
  // A journal another connection left hot would be overwritten by this one.
  // The lock's first hold has just looked for one (LockDBHeader) unless the
  // file is exclusive; a journal turns hot only in a commit, which needs the
  // lock held since, so looking again found the same file status.
  const bool justLooked = firstHold && FDatabaseFreeSpaceManager != nullptr && !FExclusive;
  if (!justLooked || FJournalMayBeHot) RecoverHotJournal();

  ReadDBHeader();
  // Another connection's commit since the last known one ends the epoch; so
  // does this commit if it fails half-way (AbandonCommit forgets the file).
  if (!FKnownCommitStateSet || FDBHeader.State != FKnownCommitState) EndCacheEpoch();
  FKnownCommitStateSet = false;
  const bool wasClean = FDBHeader.WriteChangesState == kWriteChangesDone;
  ScopeFailure abandon([this]() VEX_REQUIRES(DatabaseLockName) { AbandonCommit(); });
  bool spending = false;
  ScopeFailure spent([this, &spending]()
                         VEX_REQUIRES(DatabaseLockName) { FCommitUndone = spending; });
  if (FJournal != nullptr) BeginJournal(&info, DoFlushBuffers);
  FDBHeader.WriteChangesState = kWriteChangesInProgress;
  WriteDBHeader(true);

  // The numbers taken ahead go back with the commit, whole or not at all
  // with it; they stay reserved until it stands.
  const bool returnReserved = !FReservedPages.empty();
  {
    // The pages the commit frees and the numbers it gives back go in one
    // release run under the header lock held since above: the counters and
    // each map page are read once for all of them, not once per page.
    TVEXDatabaseFreeSpaceManager* space =
        info.RemovedPageNumbers.ItemCount > 0 || returnReserved ? &OpenFreeSpaceManager() : nullptr;
    if (space != nullptr) space->BeginReleaseRun();
    ScopeExit endRun([space] {
      if (space != nullptr) space->EndReleaseRun();
    });
    // From here a failure spends the change set.
    spending = true;
    TVEXPageManager::ApplyChanges(SessionID);
    if (returnReserved) FreeReservedPagesInMaps(false);
  }

  FDBHeader.State = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.State) + 1);
  // A marker found set tells of a commit that never ended; only a rebuild of
  // the file may forget it.
  FDBHeader.WriteChangesState = wasClean ? kWriteChangesDone : kWriteChangesInProgress;
  WriteDBHeader(true);
  // A failed sync fails the commit, whatever a later sync would answer
  // (TVEXDatabaseFile::FlushFileBuffers): the journal undoes it.
  if (DoFlushBuffers) FDatabaseFile->FlushFileBuffers();
  // The file holds the commit whole; it stands once the journal is not hot.
  // Only a journal that stays hot still fails it (EndCommitJournal).
  EndCommitJournal(DoFlushBuffers);
  if (returnReserved) FReservedPages.clear();
  FKnownCommitState = FDBHeader.State;
  FKnownCommitStateSet = true;
}

// ---------------------------------------------------------------------------
// The rollback journal

void TVEXDiskPageManager::WaitForHotJournal() {
  if (FLockDBHeaderCount > 0) return;
  // A journal of this connection's own failed commit is played back by the
  // lock below whatever the mode.
  if (!FJournalMayBeHot && (!FMultiUser || !JournalMayBeHot())) return;
  LockDBHeaderOrRaise(20230);
  UnlockDBHeader();
}

bool TVEXDiskPageManager::JournalMayBeHot() {
  return FJournal != nullptr ? FJournal->MayBeHotHere()
                             : TVEXRollbackJournal::MayBeHot(FJournalBase);
}

bool TVEXDiskPageManager::RecoverHotJournal() {
  if (!JournalMayBeHot()) {
    FJournalMayBeHot = false;
    return false;
  }
  // Without write access the old pages cannot be put back, and the pages
  // the file now holds must not be read.
  if (!FWritable) throw EVEXException(20230, kDatabaseLocked);
  const bool playedBack = TVEXRollbackJournal::PlayBackJournal(FJournalBase, *FDatabaseFile);
  if (playedBack) {
    ForgetFileKnowledge();
    DropUnheldCachedPages();
    // The header in memory may be the one of the commit undone.
    if (FDatabaseFreeSpaceManager != nullptr) ReadDBHeader();
  }
  FJournalMayBeHot = false;
  return playedBack;
}

void TVEXDiskPageManager::BeginJournal(const TVEXSessionPageInfo* Info, bool DoFlushBuffers) {
  StartJournal();
  if (Info != nullptr) {
    JournalAddedPageHeaders(*Info);
    JournalWholeImages(PagesToJournalWhole(*Info));
  }
  FJournal->WriteJournal();
  if (DoFlushBuffers) FJournal->Sync();
  FCommitJournalFlush = DoFlushBuffers;
  FCommitJournalActive = true;
}

void TVEXDiskPageManager::StartJournal() {
  const int64_t sizeBefore = FDatabaseFile->GetSize();
  FPagesBeforeCommit =
      std::max<int64_t>((sizeBefore - FOffsetToFirstPage) / std::max<int32_t>(FPageSize, 1), 0);
  FAddedPages.clear();
  FJournaledPages.clear();

  TVEXJournalHeader header{};
  header.PageSize = FPageSize;
  header.OffsetToDBHeader = FOffsetToDBHeader;
  header.OffsetToFirstPage = FOffsetToFirstPage;
  header.FileSizeBefore = sizeBefore;
  header.Nonce = os::CurrentClock().Random(0xFFFFFFFFu) ^ static_cast<uint32_t>(FDBHeader.State);
  std::memcpy(header.DBHeader, &FDBHeader, sizeof(header.DBHeader));
  FJournal->Begin(header);
}

void TVEXDiskPageManager::JournalAddedPageHeaders(const TVEXSessionPageInfo& Info) {
  // The pages the change set added keep only their old page header: a
  // commit undone leaves them as the never-written or freed pages they
  // were (leaked in the maps, as after any transaction that died).
  std::vector<int32_t> added;
  added.reserve(static_cast<size_t>(Info.AddedPageNumbers.ItemCount));
  for (int32_t i = 0; i < Info.AddedPageNumbers.ItemCount; ++i) {
    const int32_t pageNo = Info.AddedPageNumbers.Items[static_cast<size_t>(i)];
    if (pageNo < 0 || pageNo >= FPagesBeforeCommit || !FAddedPages.insert(pageNo).second) continue;
    added.push_back(pageNo);
  }
  // A transaction that grows the file adds its pages in ascending runs: the
  // headers of a run of consecutive numbers (in the change set's order) come
  // from one read of the run's pages, where a read per header made a large
  // insert's commit one system call per page it added. The records, their
  // order and their bytes are those of a read per header; a run that cannot
  // be read whole is read again header by header, so a failing page reports
  // itself as before.
  constexpr size_t kHeaderReadRun = 32;
  const auto wholePage = static_cast<size_t>(FPageSize);
  for (size_t at = 0; at < added.size();) {
    size_t run = 1;
    while (at + run < added.size() && run < kHeaderReadRun &&
           added[at + run] == added[at] + static_cast<int32_t>(run))
      ++run;
    if (added[at] >= FUnwrittenFrom) {
      // The run ascends: every page of it lies past the file's end of
      // before its growth and was never written since.
      for (size_t k = 0; k < run; ++k)
        FJournal->Add(added[at + k], kUnwrittenPageHeader.data(), kDiskPageHeaderSize);
      at += run;
      continue;
    }
    GrowJournalImage(run * wholePage);
    size_t transferred = 0;
    if (run == 1 ||
        !FDatabaseFile->ReadBuffer(FJournalImage.data(), static_cast<int64_t>(run * wholePage),
                                   GetPagePosition(added[at]), transferred) ||
        transferred != run * wholePage) {
      for (size_t k = 0; k < run; ++k)
        FDatabaseFile->ReadBuffer(FJournalImage.data() + k * wholePage, kDiskPageHeaderSize,
                                  GetPagePosition(added[at + k]), 10464);
    }
    for (size_t k = 0; k < run; ++k)
      FJournal->Add(added[at + k], FJournalImage.data() + k * wholePage, kDiskPageHeaderSize);
    at += run;
  }
}

std::vector<int32_t> TVEXDiskPageManager::PagesToJournalWhole(const TVEXSessionPageInfo& Info) {
  GrowJournalImage(static_cast<size_t>(FPageSize));
  // The pages the change set will overwrite or free, known before the
  // first write, go in writes of up to a megabyte each (the journal's
  // pieces) and (flushing) one sync.
  std::vector<int32_t> pages;
  pages.reserve(static_cast<size_t>(Info.DirtyPages->Count() + Info.RemovedPageNumbers.ItemCount));
  for (int32_t i = 0; i < Info.DirtyPages->Count(); ++i)
    pages.push_back(Info.DirtyPages->Page(i)->PageNo());
  for (int32_t i = 0; i < Info.RemovedPageNumbers.ItemCount; ++i)
    pages.push_back(Info.RemovedPageNumbers.Items[static_cast<size_t>(i)]);
  std::sort(pages.begin(), pages.end());
  // A page the commit frees is written only in its State word, so its old
  // page header is all that undoing needs, as long as no cut of the file's
  // tail can take the page away (a cut page comes back as zeros, and its
  // contents are then needed whole). A cut takes only pages above the last
  // used one, and a page the change set writes stays in use: a freed page
  // below the highest such page is never cut.
  std::vector<int32_t> freed(
      Info.RemovedPageNumbers.Items.begin(),
      Info.RemovedPageNumbers.Items.begin() + Info.RemovedPageNumbers.ItemCount);
  std::sort(freed.begin(), freed.end());
  const auto isFreed = [&freed](int32_t PageNo) {
    return std::binary_search(freed.begin(), freed.end(), PageNo);
  };
  // A freed page the change set also holds changed (a record page whose
  // records a DELETE took one by one until none was left) is no exception:
  // the commit drops the freed pages from the change set before it writes
  // the rest (TVEXPageManager::ApplyChanges), so their changed bytes never
  // reach the file. Their whole images were most of a large DELETE's
  // journal.
  int32_t highestKept = -1;
  for (int32_t i = 0; i < Info.DirtyPages->Count(); ++i) {
    const int32_t pageNo = Info.DirtyPages->Page(i)->PageNo();
    if (pageNo > highestKept && !isFreed(pageNo)) highestKept = pageNo;
  }
  const auto onlyHeaderChanges = [&](int32_t PageNo) {
    return PageNo < highestKept && isFreed(PageNo);
  };
  std::vector<int32_t> journaled;
  journaled.reserve(pages.size());
  for (int32_t pageNo : pages) {
    if (pageNo < 0 || pageNo >= FPagesBeforeCommit || FAddedPages.count(pageNo) != 0 ||
        !FJournaledPages.insert(pageNo).second) {
      continue;
    }
    if (onlyHeaderChanges(pageNo)) {
      FDatabaseFile->ReadBuffer(FJournalImage.data(), kDiskPageHeaderSize, GetPagePosition(pageNo),
                                10464);
      FJournal->Add(pageNo, FJournalImage.data(), kDiskPageHeaderSize);
      continue;
    }
    journaled.push_back(pageNo);
  }
  return journaled;
}

// Design note: old images come from the file, not from the page cache. The
// cache holds one object per page number, and a session changes that object
// in place: when it is released changed it leaves the cache for the change
// set, so at the commit no clean copy of a changed page is left in memory
// (measured: none of the 1,300 pages an UPDATE of a tenth of a 100,000-row
// table journals). A copy survives only where another session read the page
// again meanwhile. Keeping a copy of every page before its first change
// would copy each page once as the read here does, and also every page read
// but never changed, in memory the cache would lose; the read copies only
// the pages the commit changes, and gives exactly the bytes on disk, an
// encrypted page's included, without proving what the cache holds. (The
// reads were 0.8 ms of that UPDATE's 8.5 ms of CPU; the records' CRCs,
// copies and writes 1.8 ms.)
void TVEXDiskPageManager::JournalWholeImages(const std::vector<int32_t>& Pages) {
  // Room for the whole images only, not for every page of the change set:
  // most of a growing transaction's are pages it added, recorded above by
  // their headers alone.
  FJournal->Reserve(Pages.size(), static_cast<uint32_t>(FPageSize));
  // Pages of near numbers lie near each other in the file: each stretch of
  // them (at most kPageRunBytes from its first to its last, no two more
  // than kJournalReadGap pages apart) is read in one call, pages
  // between them included, and each journaled page's image taken from its
  // place in the stretch: the same bytes a read per page gives (the commit
  // holds the header lock: no other connection writes the file meanwhile,
  // and every page of a stretch lies below the file's end, as its last
  // does). A change set's pages are seldom consecutive, since a table's
  // record and index pages were taken from the maps in turns, so reading
  // the few pages between them costs less than a call per run. A stretch
  // that cannot be read whole is read again page by page, so a failing
  // page reports itself as before.
  constexpr int32_t kJournalReadGap = 4;
  const auto pageSize = static_cast<size_t>(FPageSize);
  const auto maxSpan =
      static_cast<int32_t>(std::max<size_t>(kPageRunBytes / std::max<size_t>(pageSize, 1), 1));
  for (size_t at = 0; at < Pages.size();) {
    const int32_t first = Pages[at];
    size_t count = 1;
    while (at + count < Pages.size() &&
           Pages[at + count] - Pages[at + count - 1] <= kJournalReadGap &&
           Pages[at + count] - first < maxSpan)
      ++count;
    const auto span = static_cast<size_t>(Pages[at + count - 1] - first + 1);
    if (fastpath::DirectCommitIO.Take()) {
      JournalStretchInPlace(&Pages[at], count, span);
      at += count;
      continue;
    }
    GrowJournalImage(span * pageSize);
    const auto offsetOf = [&](size_t k) {
      return static_cast<size_t>(Pages[at + k] - first) * pageSize;
    };
    size_t transferred = 0;
    if (count == 1 ||
        !FDatabaseFile->ReadBuffer(FJournalImage.data(), static_cast<int64_t>(span * pageSize),
                                   GetPagePosition(first), transferred) ||
        transferred != span * pageSize) {
      for (size_t k = 0; k < count; ++k)
        FDatabaseFile->ReadBuffer(FJournalImage.data() + offsetOf(k), FPageSize,
                                  GetPagePosition(Pages[at + k]), 10464);
    }
    for (size_t k = 0; k < count; ++k)
      FJournal->Add(Pages[at + k], FJournalImage.data() + offsetOf(k), FPageSize);
    at += count;
  }
}

// Design note: a stretch's images read into the journal's buffer. Each
// stretch was read into a buffer of its own and every journaled image copied
// from there into the journal's buffer behind its record header: a second
// copy of every old image, on top of the copy the write of the journal
// makes. The journal now makes room for the stretch's records first
// (TVEXRollbackJournal::Claim) and the stretch is read in one call whose
// pieces are those records' image slots, the pages between them going to
// one scratch page (TVEXDatabaseFile::ReadBlocks); then the records get
// their CRCs (SealFrom). The journal's bytes and the reads' calls and
// fallbacks are those of the copying way, which stays for the twin test
// (fastpath::DirectCommitIO); only its pieces end after a stretch rather than
// after the record that filled one, so the journal's writes may fall a
// few records apart (each piece still follows what the file holds, and
// all come before the marker and the first page). A read that raises drops
// the stretch's unsealed records, and the commit fails as before.
void TVEXDiskPageManager::JournalStretchInPlace(const int32_t* Pages, size_t Count, size_t Span) {
  const auto pageSize = static_cast<size_t>(FPageSize);
  const int32_t first = Pages[0];
  GrowJournalImage(pageSize);
  const size_t mark = FJournal->Mark();
  ScopeFailure drop([this, mark] { FJournal->DropFrom(mark); });
  FJournalSlots.resize(Count);
  for (size_t k = 0; k < Count; ++k)
    FJournalSlots[k] = FJournal->Claim(Pages[k], static_cast<uint32_t>(FPageSize));
  const auto slot = [&](size_t k) { return FJournal->ImageAt(FJournalSlots[k]); };
  size_t transferred = 0;
  bool whole = false;
  if (Count > 1) {
    FReadBlocks.assign(Span, FJournalImage.data());
    for (size_t k = 0; k < Count; ++k) FReadBlocks[static_cast<size_t>(Pages[k] - first)] = slot(k);
    whole = FDatabaseFile->ReadBlocks(FReadBlocks.data(), Span, pageSize, GetPagePosition(first),
                                      transferred) &&
            transferred == Span * pageSize;
  }
  if (!whole) {
    for (size_t k = 0; k < Count; ++k)
      FDatabaseFile->ReadBuffer(slot(k), FPageSize, GetPagePosition(Pages[k]), 10464);
  }
  FJournal->SealFrom(mark);
}

void TVEXDiskPageManager::EndJournal(bool DoFlushBuffers) {
  FCommitJournalActive = false;
  if (FJournal != nullptr) FJournal->Invalidate(DoFlushBuffers);
}

void TVEXDiskPageManager::EndCommitJournal(bool DoFlushBuffers) {
  FCommitJournalActive = false;
  if (FJournal == nullptr) return;
  try {
    FJournal->Invalidate(DoFlushBuffers);
  } catch (const std::exception& e) {
    // Ended but not forced to the device, or not ended but disarmed
    // another way: nothing undoes the commit now, short of a power loss
    // before the device holds the ended journal. The caller hears of it as
    // a warning; the commit is reported by what the file holds.
    if (!FJournal->Started() || FJournal->Disarm()) {
      ReportReleaseFault(e);
      return;
    }
    // Still hot: the next open would undo the commit, so it fails now.
    throw;
  }
}

template <typename Change>
void TVEXDiskPageManager::JournaledMapChange(int32_t LockErrorCode, Change&& MapChange) {
  if (FJournal == nullptr || FCommitJournalActive) {
    MapChange();
    return;
  }
  LockDBHeaderOrRaise(LockErrorCode);
  ScopeExit unlock([this]() VEX_REQUIRES(DatabaseLockName) { UnlockDBHeader(); });
  ReadDBHeader();
  ScopeFailure abandon([this]() VEX_REQUIRES(DatabaseLockName) { AbandonCommit(); });
  BeginJournal(nullptr, false);
  MapChange();
  EndJournal(false);
}

void TVEXDiskPageManager::JournalPageBeforeWrite(int32_t PageNo, const uint8_t* FileImage) {
  if (PageNo >= FUnwrittenFrom) FUnwrittenFrom = int64_t{PageNo} + 1;
  if (!FCommitJournalActive || PageNo < 0 || PageNo >= FPagesBeforeCommit ||
      FAddedPages.count(PageNo) != 0 || !FJournaledPages.insert(PageNo).second) {
    return;
  }
  // Journaled only once the record is in the journal (and, flushing, on the
  // device): a page whose record failed must not be written by a second try
  // (a write after the failure, such as the maps' own) as if it were.
  ScopeFailure notJournaled([this, PageNo] { FJournaledPages.erase(PageNo); });
  if (FileImage == nullptr) {
    GrowJournalImage(static_cast<size_t>(FPageSize));
    FDatabaseFile->ReadBuffer(FJournalImage.data(), FPageSize, GetPagePosition(PageNo), 10464);
    FileImage = FJournalImage.data();
  }
  FJournal->Add(PageNo, FileImage, FPageSize);
  FJournal->WriteJournal();
  if (FCommitJournalFlush) FJournal->Sync();
}

void TVEXDiskPageManager::JournalPagesBeforeCut(int64_t NewPageCount) {
  if (!FCommitJournalActive) return;
  // Free pages come back as zeros, which is all a free page is; the map
  // pages among them must come back as they were. Pages the commit freed
  // were journaled when their State word was written.
  for (int64_t pageNo = std::max<int64_t>(NewPageCount, 0); pageNo < FPagesBeforeCommit; ++pageNo) {
    if (IsSystemPage(static_cast<int32_t>(pageNo))) {
      JournalPageBeforeWrite(static_cast<int32_t>(pageNo));
    }
  }
}

void TVEXDiskPageManager::AbandonCommit() noexcept {
  FCommitJournalActive = false;
  ForgetFileKnowledge();
  if (FJournal == nullptr || !FJournal->Started()) return;
  try {
    TVEXRollbackJournal::PlayBackJournal(FJournalBase, *FDatabaseFile);
    FJournal->Invalidate(false);
    // The header of before, as the file holds it again.
    ReadDBHeader();
  } catch (const std::exception&) {
    // The journal stays hot; the next header lock or open plays it back,
    // and nothing reads the file before (WaitForHotJournal, PageCount).
    FJournalMayBeHot = true;
  }
  try {
    DropUnheldCachedPages();
  } catch (const std::exception&) {
    // Nothing in it raises; the cache only shrinks.
  }
}

void TVEXDiskPageManager::ForgetFileKnowledge() noexcept {
  FHeaderView.Reset();
  FHeaderViewTried = false;
  FHeaderInHoldKnown = false;
  FUnwrittenFrom = kNoUnwrittenPages;
  FPagesInFileSeen = 0;
  EndCacheEpoch();
}

void TVEXDiskPageManager::DropUnheldCachedPages() {
  // The pages still held are no longer known to be the file's.
  EndCacheEpoch();
  std::vector<TVEXPage*> held;
  FSharedPages->ForEachPage([&held](TVEXPage* page) {
    if (page->UseCount() > 0) {
      held.push_back(page);
    } else {
      delete page;
    }
  });
  FSharedPages->Clear();
  // Back in ascending page number, the use order they always took here.
  std::sort(held.begin(), held.end(),
            [](const TVEXPage* a, const TVEXPage* b) { return a->PageNo() < b->PageNo(); });
  for (TVEXPage* page : held) FSharedPages->Insert(page);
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
    throw EVEXException(NativeErrorCode, kDatabaseLocked);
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
