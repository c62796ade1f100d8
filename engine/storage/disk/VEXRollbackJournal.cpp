// The rollback journal. See VEXRollbackJournal.h, and VEXDiskPageManager.h for
// the commit protocol around it.
#include "storage/disk/VEXRollbackJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "os/OsError.h"
#include "storage/disk/VEXDatabaseFile.h"

namespace vex {

namespace {

constexpr int32_t kJournalWriteError = 10469;
constexpr int32_t kJournalReadError = 10464;
// Geometry a journal may claim; anything else is not one of ours.
constexpr uint32_t kMinJournalPageSize = 512;
constexpr uint32_t kMaxJournalPageSize = 65535;
constexpr int64_t kMaxPrologueOffset = int64_t{1} << 40;
// Written over an ended journal's header: its magic is gone, so it is not hot.
constexpr uint8_t kZeroHeader[sizeof(TVEXJournalHeader)] = {};
constexpr char kDatabaseSignature[16] = {'V', 'E', 'X', '0', 'L', 'I', 'T', 'E',
                                         'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};

// A journal that cannot be looked at, opened or read: the error names it and
// the system's cause (the calling thread's last error).
[[noreturn]] void RaiseJournalError(int32_t ErrorCode, const char* Action,
                                    const std::string& Name) {
  const int error = os::LastError();
  throw EVEXException(ErrorCode, "Cannot %s the journal file %s. ErrorCode:%d. ErrorMessage: %s",
                      std::string(Action), Name, error, os::ErrorText(error));
}

uint32_t HeaderCrc(const TVEXJournalHeader& Header) {
  return UpdateCrc32(0, &Header, static_cast<int32_t>(offsetof(TVEXJournalHeader, CRC32)));
}

uint32_t RecordCrc(uint32_t Nonce, int32_t PageNo, const uint8_t* Image, uint32_t Length) {
  uint32_t crc = UpdateCrc32(0, &Nonce, sizeof(Nonce));
  crc = UpdateCrc32(crc, &PageNo, sizeof(PageNo));
  crc = UpdateCrc32(crc, &Length, sizeof(Length));
  return UpdateCrc32(crc, Image, static_cast<int32_t>(Length));
}

// Whether a header read from a journal is whole and fits the database as the
// file now stands (same page size, same signature at the same place): a
// journal of some other file must never be played into this one. Only a
// read that succeeded proves a journal another file's: a failed read of
// the database raises (10464), and the journal stays as it is.
bool HeaderFits(const TVEXJournalHeader& Header, TVEXDatabaseFile& Database) {
  if (std::memcmp(Header.Magic, kJournalMagic, sizeof(Header.Magic)) != 0 ||
      HeaderCrc(Header) != Header.CRC32) {
    return false;
  }
  if (Header.PageSize < kMinJournalPageSize || Header.PageSize > kMaxJournalPageSize ||
      Header.OffsetToDBHeader < 0 || Header.OffsetToDBHeader > kMaxPrologueOffset ||
      Header.OffsetToFirstPage <= Header.OffsetToDBHeader ||
      Header.OffsetToFirstPage > kMaxPrologueOffset ||
      Header.FileSizeBefore < Header.OffsetToFirstPage ||
      std::memcmp(Header.DBHeader, kDatabaseSignature, sizeof(kDatabaseSignature)) != 0) {
    return false;
  }
  uint8_t current[sizeof(Header.DBHeader)] = {};
  size_t got = 0;
  if (!Database.ReadBuffer(current, sizeof(current), Header.OffsetToDBHeader, got)) {
    // The raising read, made again, reports the cause.
    Database.ReadBuffer(current, sizeof(current), Header.OffsetToDBHeader, kJournalReadError);
    got = sizeof(current);
  }
  if (got != sizeof(current)) return false;
  // Signature (16 bytes) and PageSize (uint16 at 26) of the file header.
  return std::memcmp(current, kDatabaseSignature, sizeof(kDatabaseSignature)) == 0 &&
         std::memcmp(current + 26, Header.DBHeader + 26, 2) == 0;
}

// Whether the journal open in File starts with the magic: a journal that was
// ended has zeros there (Invalidate). A read that fails answers yes, so that
// the caller's playback reports the error rather than the file being read.
bool StartsWithMagic(os::File& File) {
  char magic[sizeof(kJournalMagic)] = {};
  size_t got = 0;
  if (!File.Read(magic, sizeof(magic), 0, &got)) return true;
  return got == sizeof(magic) && std::memcmp(magic, kJournalMagic, sizeof(magic)) == 0;
}

// MayBeHot of the journal file named Name. Only a journal that is not there
// is not hot; one that cannot be looked at or opened, for whatever reason,
// may be, and raises (10464): the pages it would put back must not be read.
bool JournalFileMayBeHot(const std::string& Name) {
  int64_t size = 0;
  if (!os::File::SizeOf(Name, size)) {
    if (os::LastError() == ENOENT) return false;
    RaiseJournalError(kJournalReadError, "look at", Name);
  }
  if (size < static_cast<int64_t>(sizeof(TVEXJournalHeader))) return false;
  os::File file;
  if (!file.Open(Name, os::Access::Read, os::Share::DenyNone)) {
    if (os::LastError() == ENOENT) return false;
    RaiseJournalError(kJournalReadError, "open", Name);
  }
  return StartsWithMagic(file);
}

}  // namespace

TVEXRollbackJournal::TVEXRollbackJournal(const std::string& DatabaseFileName)
    : FFileName(FileNameFor(DatabaseFileName)) {}

TVEXRollbackJournal::~TVEXRollbackJournal() { Close(false); }

std::string TVEXRollbackJournal::FileNameFor(const std::string& DatabaseFileName) {
  return DatabaseFileName + "-journal";
}

bool TVEXRollbackJournal::MayBeHot(const std::string& DatabaseFileName) {
  return JournalFileMayBeHot(FileNameFor(DatabaseFileName));
}

bool TVEXRollbackJournal::MayBeHotHere() {
  return FFile.IsOpen() ? StartsWithMagic(FFile) : JournalFileMayBeHot(FFileName);
}

void TVEXRollbackJournal::Discard(const std::string& DatabaseFileName) {
  const std::string name = FileNameFor(DatabaseFileName);
  std::error_code error;
  if (!std::filesystem::exists(name, error) || os::File::Delete(name)) return;
  os::File file;
  if (file.Open(name, os::Access::ReadWrite, os::Share::DenyNone)) file.SetSize(0);
}

bool TVEXRollbackJournal::PlayBackJournal(const std::string& DatabaseFileName,
                                          TVEXDatabaseFile& Database, bool KeepJournal) {
  const std::string name = FileNameFor(DatabaseFileName);
  os::File journal;
  // Only a journal that is not there has nothing to play back; one that
  // cannot be opened stays as it is, for the next try.
  if (!journal.Open(name, KeepJournal ? os::Access::Read : os::Access::ReadWrite,
                    os::Share::DenyNone)) {
    if (os::LastError() == ENOENT) return false;
    RaiseJournalError(kJournalReadError, "open", name);
  }
  int64_t size = 0;
  if (!journal.GetSize(size)) RaiseJournalError(kJournalReadError, "read", name);
  TVEXJournalHeader header{};
  size_t got = 0;
  if (size < static_cast<int64_t>(sizeof(header))) return false;
  if (!journal.Read(&header, sizeof(header), 0, &got)) {
    RaiseJournalError(kJournalReadError, "read", name);
  }
  bool played = false;
  if (got == sizeof(header) && HeaderFits(header, Database)) {
    std::vector<uint8_t> image(header.PageSize);
    int64_t at = sizeof(header);
    while (at + static_cast<int64_t>(sizeof(TVEXJournalRecordHeader)) <= size) {
      TVEXJournalRecordHeader record{};
      if (!journal.Read(&record, sizeof(record), at, &got)) {
        RaiseJournalError(kJournalReadError, "read", name);
      }
      if (got != sizeof(record)) {
        throw EVEXException(kJournalReadError, "Cannot read the journal file %s", name);
      }
      at += static_cast<int64_t>(sizeof(record));
      // A record cut short by the crash ends the journal: its page and every
      // later one were never overwritten.
      if (record.Length == 0 || record.Length > header.PageSize ||
          at + static_cast<int64_t>(record.Length) > size) {
        break;
      }
      if (!journal.Read(image.data(), record.Length, at, &got)) {
        RaiseJournalError(kJournalReadError, "read", name);
      }
      if (got != record.Length) {
        throw EVEXException(kJournalReadError, "Cannot read the journal file %s", name);
      }
      at += static_cast<int64_t>(record.Length);
      if (record.CRC32 != RecordCrc(header.Nonce, record.PageNo, image.data(), record.Length))
        break;
      const int64_t position = header.OffsetToFirstPage + int64_t{record.PageNo} * header.PageSize;
      if (record.PageNo < 0 || position + header.PageSize > header.FileSizeBefore) break;
      Database.WriteBuffer(image.data(), record.Length, position, 10469);
    }
    Database.WriteBuffer(header.DBHeader, sizeof(header.DBHeader), header.OffsetToDBHeader, 10462);
    Database.SetSize(header.FileSizeBefore);
    // The file must hold the old pages before the journal that brings them
    // back is gone.
    Database.FlushFileBuffers();
    played = true;
  }
  if (KeepJournal) return played;
  if (!journal.SetSize(0) || !journal.Flush()) RaiseJournalError(kJournalWriteError, "write", name);
  return played;
}

void TVEXRollbackJournal::OpenFile() {
  if (FFile.IsOpen()) return;
  // Only the holder of the header lock gets here, and a hot journal has been
  // played back before, so whatever the file holds may go.
  if (!FFile.Open(FFileName, os::Access::ReadWrite, os::Share::DenyNone,
                  os::Disposition::CreateAlways)) {
    throw EVEXException(kJournalWriteError, "Cannot write the journal file %s", FFileName);
  }
  FLength = 0;
}

void TVEXRollbackJournal::Begin(TVEXJournalHeader Header) {
  std::memcpy(Header.Magic, kJournalMagic, sizeof(Header.Magic));
  Header.CRC32 = HeaderCrc(Header);
  FNonce = Header.Nonce;
  FPageSize = Header.PageSize;
  FBuffer.assign(reinterpret_cast<const uint8_t*>(&Header),
                 reinterpret_cast<const uint8_t*>(&Header) + sizeof(Header));
  FEnd = 0;
  FStarted = true;
}

void TVEXRollbackJournal::Add(int32_t PageNo, const uint8_t* Image, uint32_t Length) {
  TVEXJournalRecordHeader record{PageNo, Length, RecordCrc(FNonce, PageNo, Image, Length)};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  FBuffer.insert(FBuffer.end(), bytes, bytes + sizeof(record));
  FBuffer.insert(FBuffer.end(), Image, Image + Length);
  if (FBuffer.size() >= kWriteAt) WriteJournal();
}

void TVEXRollbackJournal::Reserve(size_t Count, uint32_t Length) {
  const size_t record = sizeof(TVEXJournalRecordHeader) + Length;
  // Past kWriteAt: the claims of one stretch of pages, sealed together.
  constexpr size_t kClaimSlack = size_t{512} * 1024;
  FBuffer.reserve(std::min(FBuffer.size() + Count * record, kWriteAt + record + kClaimSlack));
}

size_t TVEXRollbackJournal::Claim(int32_t PageNo, uint32_t Length) {
  const TVEXJournalRecordHeader record{PageNo, Length, 0};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  FBuffer.insert(FBuffer.end(), bytes, bytes + sizeof(record));
  const size_t image = FBuffer.size();
  FBuffer.resize(image + Length);
  return image;
}

void TVEXRollbackJournal::SealFrom(size_t Mark) {
  for (size_t at = Mark; at < FBuffer.size();) {
    TVEXJournalRecordHeader record{};
    std::memcpy(&record, FBuffer.data() + at, sizeof(record));
    const uint8_t* image = FBuffer.data() + at + sizeof(record);
    record.CRC32 = RecordCrc(FNonce, record.PageNo, image, record.Length);
    std::memcpy(FBuffer.data() + at, &record, sizeof(record));
    at += sizeof(record) + record.Length;
  }
  if (FBuffer.size() >= kWriteAt) WriteJournal();
}

void TVEXRollbackJournal::DropFrom(size_t Mark) {
  if (Mark < FBuffer.size()) FBuffer.resize(Mark);
}

void TVEXRollbackJournal::WriteJournal() {
  if (FBuffer.empty()) return;
  OpenFile();
  // The records of an earlier, longer journal may follow; the end mark
  // stops a playback before them (the next piece writes over it).
  const size_t size = FBuffer.size();
  FBuffer.resize(size + sizeof(TVEXJournalRecordHeader));
  std::memset(FBuffer.data() + size, 0, sizeof(TVEXJournalRecordHeader));
  if (!FFile.Write(FBuffer.data(), FBuffer.size(), FEnd)) {
    FBuffer.resize(size);
    throw EVEXException(kJournalWriteError, "Cannot write the journal file %s", FFileName);
  }
  FEnd += static_cast<int64_t>(size);
  FLength = std::max(FLength, FEnd + static_cast<int64_t>(sizeof(TVEXJournalRecordHeader)));
  FBuffer.clear();
}

void TVEXRollbackJournal::Sync() {
  if (FFile.IsOpen() && !FFile.Flush()) {
    throw EVEXException(kJournalWriteError, "Cannot write the journal file %s", FFileName);
  }
}

void TVEXRollbackJournal::Invalidate(bool Flush) {
  FBuffer.clear();
  if (!FStarted) return;
  if (FFile.IsOpen() && !FFile.Write(kZeroHeader, sizeof(kZeroHeader), 0)) {
    throw EVEXException(kJournalWriteError, "Cannot write the journal file %s", FFileName);
  }
  // Ended: no longer hot, whatever the cut and the sync below answer.
  FStarted = false;
  FEnd = 0;
  // A long file is not kept (design note in the header); failing, it is
  // cut after a later commit.
  if (FLength > kKeepLength && FFile.SetSize(0)) FLength = 0;
  if (Flush && FFile.IsOpen() && !FFile.Flush()) {
    throw EVEXException(kJournalWriteError, "Cannot write the journal file %s", FFileName);
  }
}

bool TVEXRollbackJournal::Disarm() noexcept {
  FBuffer.clear();
  if (!FStarted) return true;
  // An empty journal is not hot either.
  bool disarmed = FFile.IsOpen() && FFile.SetSize(0);
  if (disarmed) FLength = 0;
  if (!disarmed) {
    // Gone is not hot either; this handle must go first, as any open one
    // keeps the file from being deleted.
    FFile.Close();
    std::error_code error;
    disarmed = os::File::Delete(FFileName) || !std::filesystem::exists(FFileName, error);
  }
  if (disarmed) {
    FStarted = false;
    FEnd = 0;
  }
  return disarmed;
}

void TVEXRollbackJournal::Close(bool DeleteEmpty) noexcept {
  FBuffer.clear();
  FStarted = false;
  if (!FFile.IsOpen()) return;
  const bool empty = !StartsWithMagic(FFile);
  FFile.Close();
  // Refused while another connection has it open: it stays, empty.
  if (DeleteEmpty && empty) os::File::Delete(FFileName);
}

}  // namespace vex
