// The rollback journal. See VEXRollbackJournal.h, and VEXDiskPageManager.h for
// the commit protocol around it.
#include "storage/disk/VEXRollbackJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/VEXExcept.h"
#include "foundation/VEXStream.h"
#include "os/OsError.h"
#include "storage/disk/VEXDatabaseFile.h"
#include "storage/disk/VEXDiskFileFormat.h"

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

// Every record a playback plays, in order: Visitor(record, image, position
// in the database file). Ends at the end mark, at a record cut short by the
// crash (its page and every later one were never overwritten), at the first
// whose CRC fails and at one whose page lies outside the file of before.
template <class Visit>
void ForEachRecord(os::File& Journal, int64_t Size, const TVEXJournalHeader& Header,
                   const std::string& Name, Visit&& Visitor) {
  std::vector<uint8_t> image(Header.PageSize);
  size_t got = 0;
  int64_t at = sizeof(Header);
  while (at + static_cast<int64_t>(sizeof(TVEXJournalRecordHeader)) <= Size) {
    TVEXJournalRecordHeader record{};
    if (!Journal.Read(&record, sizeof(record), at, &got)) {
      RaiseJournalError(kJournalReadError, "read", Name);
    }
    if (got != sizeof(record)) {
      throw EVEXException(kJournalReadError, "Cannot read the journal file %s", Name);
    }
    at += static_cast<int64_t>(sizeof(record));
    if (record.Length == 0 || record.Length > Header.PageSize ||
        at + static_cast<int64_t>(record.Length) > Size) {
      return;
    }
    if (!Journal.Read(image.data(), record.Length, at, &got)) {
      RaiseJournalError(kJournalReadError, "read", Name);
    }
    if (got != record.Length) {
      throw EVEXException(kJournalReadError, "Cannot read the journal file %s", Name);
    }
    at += static_cast<int64_t>(record.Length);
    if (record.CRC32 != RecordCrc(Header.Nonce, record.PageNo, image.data(), record.Length)) return;
    const int64_t position = Header.OffsetToFirstPage + int64_t{record.PageNo} * Header.PageSize;
    if (record.PageNo < 0 || position + Header.PageSize > Header.FileSizeBefore) return;
    Visitor(record, image.data(), position);
  }
}

// The first map page (PFS or EAM, docs/file-formats.md section 14) at or
// after PageNo, in a file of PageSize-byte pages and PageCountInExtent pages
// per extent.
int64_t NextMapPage(int64_t PageNo, int64_t PageSize, int64_t PageCountInExtent) {
  const int64_t pfsStride = 8 * (PageSize - kDiskPageHeaderSize);
  const int64_t eamStride = 4 * (PageSize - kDiskPageHeaderSize) * PageCountInExtent;
  const int64_t pfs = (PageNo + pfsStride - 1) / pfsStride * pfsStride;
  // EAM page k is page k x eamStride, or the page after it when that is a
  // PFS page.
  const auto eam = [&](int64_t Index) {
    const int64_t page = Index * eamStride;
    return page % pfsStride == 0 ? page + 1 : page;
  };
  int64_t next = eam(PageNo / eamStride);
  if (next < PageNo) next = eam(PageNo / eamStride + 1);
  return std::min(pfs, next);
}

// What a journal may make of the file's size. Playback sets the file to
// FileSizeBefore, and a journal, checksummed but not signed, could name any
// size: a sparse file of terabytes. A journal that names more than the file now
// holds is legitimate only when its commit cut the file's tail and died after
// the cut, and such a commit put the whole image of every map page it cut off
// into its journal before cutting (the page manager's JournalPagesBeforeCut; a
// journal of a map change runs the same way). Every map page from the file's
// end as it stands up to the size of before is then in the journal whole: a
// later growth only moves the end further, a playback cut short only writes
// pages below that size. So the growth is accounted for when the journal holds,
// among the records a playback plays, a whole image of each map page from the
// file's end on up to FileSizeBefore; the first map page missing bounds the
// size a journal may name. Each map page stands for at most 8 x (PageSize - 40)
// pages, so the growth is bounded by the journal's own length, and a journal of
// no map page grows the file by less than one map's reach. A journal that names
// more was not written by a commit of this file: it is not hot, and, like one
// of another file, is emptied without writing a byte. Counting the map pages
// stops at the first missing one, so it takes at most one step per record.
bool GrowthAccountedFor(os::File& Journal, int64_t Size, const TVEXJournalHeader& Header,
                        TVEXDatabaseFile& Database, const std::string& Name) {
  const int64_t current = Database.GetSize();
  if (Header.FileSizeBefore <= current) return true;
  TVEXDBHeader before{};
  static_assert(sizeof(before) == sizeof(Header.DBHeader));
  std::memcpy(&before, Header.DBHeader, sizeof(before));
  const int64_t pageCountInExtent = before.PageCountInExtent;
  if (pageCountInExtent == 0) return false;
  const int64_t pageSize = Header.PageSize;
  const int64_t pagesNow = std::max<int64_t>(current - Header.OffsetToFirstPage, 0) / pageSize;
  const int64_t pagesBefore = (Header.FileSizeBefore - Header.OffsetToFirstPage) / pageSize;
  std::set<int64_t> wholeImages;
  ForEachRecord(Journal, Size, Header, Name,
                [&](const TVEXJournalRecordHeader& Record, const uint8_t*, int64_t) {
                  if (Record.Length == Header.PageSize && Record.PageNo >= pagesNow)
                    wholeImages.insert(Record.PageNo);
                });
  for (int64_t page = NextMapPage(pagesNow, pageSize, pageCountInExtent); page < pagesBefore;
       page = NextMapPage(page + 1, pageSize, pageCountInExtent)) {
    if (wholeImages.count(page) == 0) return false;
  }
  return true;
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
  if (got == sizeof(header) && HeaderFits(header, Database) &&
      GrowthAccountedFor(journal, size, header, Database, name)) {
    ForEachRecord(
        journal, size, header, name,
        [&](const TVEXJournalRecordHeader& Record, const uint8_t* Image, int64_t Position) {
          Database.WriteBuffer(Image, Record.Length, Position, 10469);
        });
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
