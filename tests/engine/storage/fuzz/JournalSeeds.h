// Rollback journals for the journal fuzz target (docs/file-formats.md,
// section 26): the journal a commit over a database file would leave, made
// from the file's own bytes, and any bytes turned into a journal whose
// header and records pass their CRCs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/VEXStream.h"
#include "storage/disk/VEXRollbackJournal.h"

namespace journalseed {

inline constexpr size_t kHeaderSize = sizeof(vex::TVEXJournalHeader);
inline constexpr size_t kRecordHeaderSize = sizeof(vex::TVEXJournalRecordHeader);

// Bytes with the header's CRC and each record's set as the engine would
// set them, up to the first record that cannot be a record (the end mark,
// a length of 0 or over the page size, or one cut short). Shorter inputs
// are left as they are.
inline std::vector<uint8_t> JournalWithRightCrcs(std::vector<uint8_t> Bytes) {
  if (Bytes.size() < kHeaderSize) return Bytes;
  vex::TVEXJournalHeader header;
  std::memcpy(&header, Bytes.data(), kHeaderSize);
  header.CRC32 =
      vex::UpdateCrc32(0, &header, static_cast<int32_t>(offsetof(vex::TVEXJournalHeader, CRC32)));
  std::memcpy(Bytes.data(), &header, kHeaderSize);
  size_t at = kHeaderSize;
  while (at + kRecordHeaderSize <= Bytes.size()) {
    vex::TVEXJournalRecordHeader record;
    std::memcpy(&record, Bytes.data() + at, kRecordHeaderSize);
    if (record.Length == 0 || record.Length > header.PageSize ||
        at + kRecordHeaderSize + record.Length > Bytes.size())
      break;
    uint32_t crc = vex::UpdateCrc32(0, &header.Nonce, sizeof(header.Nonce));
    crc = vex::UpdateCrc32(crc, &record.PageNo, sizeof(record.PageNo));
    crc = vex::UpdateCrc32(crc, &record.Length, sizeof(record.Length));
    record.CRC32 = vex::UpdateCrc32(crc, Bytes.data() + at + kRecordHeaderSize,
                                    static_cast<int32_t>(record.Length));
    std::memcpy(Bytes.data() + at, &record, kRecordHeaderSize);
    at += kRecordHeaderSize + record.Length;
  }
  return Bytes;
}

// The journal of a commit over File (a database file whose header is at 0
// and whose first page follows the 380 bytes of its prologue) that
// overwrites its first Pages pages and adds one: their images as the file
// holds them, the added page's header, the end mark.
inline std::vector<uint8_t> JournalFor(const std::vector<uint8_t>& File, int32_t Pages) {
  constexpr int64_t kFirstPage = 380;
  vex::TVEXJournalHeader header{};
  std::memcpy(header.Magic, vex::kJournalMagic, sizeof(header.Magic));
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, File.data() + 26, sizeof(pageSize));
  header.PageSize = pageSize;
  header.OffsetToDBHeader = 0;
  header.OffsetToFirstPage = kFirstPage;
  header.FileSizeBefore = static_cast<int64_t>(File.size());
  header.Nonce = 20261215;
  std::memcpy(header.DBHeader, File.data(), sizeof(header.DBHeader));
  std::vector<uint8_t> bytes(kHeaderSize);
  std::memcpy(bytes.data(), &header, kHeaderSize);
  const auto add = [&](int32_t PageNo, uint32_t Length, const uint8_t* Image) {
    const vex::TVEXJournalRecordHeader record{PageNo, Length, 0};
    const auto* raw = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), raw, raw + kRecordHeaderSize);
    bytes.insert(bytes.end(), Image, Image + Length);
  };
  int32_t page = 0;
  for (; page < Pages &&
         kFirstPage + (page + 1) * int64_t{pageSize} <= static_cast<int64_t>(File.size());
       ++page)
    add(page, pageSize, File.data() + kFirstPage + page * int64_t{pageSize});
  const std::vector<uint8_t> added(40, 0);
  add(page, 40, added.data());
  bytes.resize(bytes.size() + kRecordHeaderSize, 0);  // the end mark
  return JournalWithRightCrcs(bytes);
}

// The journal of a commit over File that cut the file's tail, as it names
// the size of before (FileSizeBefore) and the pages it took away: a whole-
// page record for each of MapPages (the image of the file's first PFS page
// each, as a map page's image), then the end mark.
inline std::vector<uint8_t> JournalOfCut(const std::vector<uint8_t>& File, int64_t FileSizeBefore,
                                         const std::vector<int32_t>& MapPages,
                                         uint32_t Length = 0) {
  constexpr int64_t kFirstPage = 380;
  std::vector<uint8_t> bytes = JournalFor(File, 0);
  bytes.resize(kHeaderSize);
  std::memcpy(bytes.data() + offsetof(vex::TVEXJournalHeader, FileSizeBefore), &FileSizeBefore,
              sizeof(FileSizeBefore));
  uint16_t pageSize = 0;
  std::memcpy(&pageSize, File.data() + 26, sizeof(pageSize));
  if (Length == 0) Length = pageSize;
  for (const int32_t page : MapPages) {
    const vex::TVEXJournalRecordHeader record{page, Length, 0};
    const auto* raw = reinterpret_cast<const uint8_t*>(&record);
    bytes.insert(bytes.end(), raw, raw + kRecordHeaderSize);
    bytes.insert(bytes.end(), File.begin() + kFirstPage, File.begin() + kFirstPage + Length);
  }
  bytes.resize(bytes.size() + kRecordHeaderSize, 0);  // the end mark
  return JournalWithRightCrcs(bytes);
}

}  // namespace journalseed
