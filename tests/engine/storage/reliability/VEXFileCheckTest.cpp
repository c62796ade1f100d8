// The file checker against files it must pass and files damaged in the ways
// it must see: a database with two tables, rows inserted, changed and deleted,
// BLOBs small and large and a second index passes, plain and encrypted; each
// damage of a table of them is reported with the fault it makes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../disk/DiskTableFixture.h"
#include "VEXFileCheck.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex {
namespace {

using testing::DiskCursor;
using testing::DiskSession;
using testing::DiskTableTest;

// Joins each fault with a newline and adds the line "pages leaked" when any page is leaked, so a
// case can look for either kind by substring.
std::string Faults(const TVEXFileCheckReport& report) {
  std::string text;
  for (const std::string& f : report.Faults) text += f + "\n";
  if (!report.LeakedPages.empty()) text += "pages leaked\n";
  return text;
}

class FileCheckTest : public DiskTableTest {
 protected:
  // Table "T" (key, value, BLOB; 400 rows, every third deleted, every fifth
  // changed, a BLOB on every seventh of 100, 5,000 or 20,000 bytes) and table
  // "U" without BLOBs.
  void Build(const std::string& password = {}) VEX_NO_THREAD_SAFETY_ANALYSIS {
    auto db = NewDatabase();
    db->Password()->Password = password;
    db->CreateDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    CreateTable(*db, session, "T", true);
    CreateTable(*db, session, "U", false);
    {
      DiskCursor cursor(session, "T");
      TVEXDiskTableData& table = Open(*db, cursor);
      const auto insert = [&](int32_t key, size_t blobSize) VEX_NO_THREAD_SAFETY_ANALYSIS {
        SetRecord(table, cursor, key, key * 10);
        // The database lock is taken after the key and value are set and held until the lambda
        // returns, so the BLOB writing and the insert both run under it.
        TVEXLockGuard lock(db->DatabaseLock());
        if (blobSize > 0) {
          const std::string text(blobSize, static_cast<char>('a' + key % 26));
          std::unique_ptr<TVEXStream> writer =
              table.InternalCreateBlobStream(cursor, true, 2, bomWrite);
          writer->Write(text.data(), static_cast<int32_t>(text.size()));
          writer->SetModified(true);
          // The stream's bytes go into field 2 of the record buffer before InsertRecord, so the
          // row is stored with its BLOB.
          table.WriteBLOBFieldToRecordBuffer(cursor, 2, *writer);
        }
        return table.InsertRecord(cursor);
      };
      for (int32_t key = 1; key <= 400; ++key) {
        // Only multiples of 7 get a BLOB, sized by key % 3: for example key 7 gets 5,000 bytes (7
        // % 3 = 1), key 14 gets 20,000 (14 % 3 = 2) and key 21 gets 100 (21 % 3 = 0).
        const size_t blobSize = key % 7 != 0 ? 0 : key % 3 == 0 ? 100 : key % 3 == 1 ? 5000 : 20000;
        ASSERT_TRUE(insert(key, blobSize));
      }
      // Deletes keys 3, 6, …, 399, which is 133 rows; that is the 133 subtracted in the record
      // count below.
      for (int32_t key = 3; key <= 400; key += 3) ASSERT_TRUE(Delete(table, cursor, key));
      // Keys 5, 20, 35, … are 5 mod 15, so none is a multiple of 3 and each update hits a row that
      // still exists.
      for (int32_t key = 5; key <= 400; key += 15) ASSERT_TRUE(Update(table, cursor, key, -key));
      // Two small values on a shared page.
      ASSERT_TRUE(insert(401, 60));
      // Record 402 is the one whose BLOB id the damage cases later overwrite with 401's.
      ASSERT_TRUE(insert(402, 60));
      Close(*db, table, cursor);
    }
    {
      DiskCursor cursor(session, "U");
      TVEXDiskTableData& table = Open(*db, cursor);
      for (int32_t key = 1; key <= 50; ++key) ASSERT_TRUE(Insert(table, cursor, key, key));
      Close(*db, table, cursor);
    }
    session.SetConnected(false);
  }
};

TEST_F(FileCheckTest, ASoundFilePassesPlainAndEncrypted) {
  for (const std::string password : {"", "secret"}) {
    SCOPED_TRACE(password);
    FFilePassword = password;
    Build(password);
    const TVEXFileCheckReport report = CheckDatabaseFile(PathOf(), password);
    EXPECT_TRUE(report.Sound() && report.LeakedPages.empty())
        << FormatFileCheckReport(PathOf(), report);
    EXPECT_EQ(report.TableCount, 2);
    // 400 rows less 133 deleted, plus keys 401 and 402, plus the 50 rows of "U" gives 319.
    EXPECT_EQ(report.RecordCount, 400 - 133 + 2 + 50);
    EXPECT_EQ(report.IndexCount, 2);
    EXPECT_GT(report.BlobCount, 20);
  }
}

TEST_F(FileCheckTest, EveryDamageIsReportedWithItsFault) VEX_NO_THREAD_SAFETY_ANALYSIS {
  // Each case writes a damaged image over the file, so the file is left damaged when the test
  // ends.
  FCheckFilesAtEnd = false;
  Build();
  const std::vector<uint8_t> valid = testing::ReadWholeFile(PathOf());
  int64_t firstPage = 0;
  int64_t pageSize = 0;
  int64_t total = 0;
  std::vector<int64_t> recordPages;
  {
    auto db = NewDatabase();
    DiskSession session(*db);
    session.SetConnected(true);
    // The geometry comes from a fresh connection to the undamaged file, before any case changes
    // it.
    firstPage = db->DiskPageManager()->OffsetToFirstPage();
    pageSize = db->DiskPageManager()->PageSize();
    total = db->DiskPageManager()->DBHeader()->TotalPageCount;
    session.SetConnected(false);
  }
  for (int64_t p = 0; p < total; ++p) {
    // The page type is the uint16 at byte 8 of each page's header.
    if (testing::ValueAt<uint16_t>(valid, static_cast<size_t>(firstPage + p * pageSize + 8)) ==
        ptTableRecord)
      recordPages.push_back(p);
  }
  ASSERT_FALSE(recordPages.empty());
  const auto pageAt = [&](int64_t p) { return static_cast<size_t>(firstPage + p * pageSize); };
  const auto firstPageOfType = [&](uint16_t type) {
    for (int64_t p = 0; p < total; ++p)
      if (testing::ValueAt<uint16_t>(valid, pageAt(p) + 8) == type) return p;
    return int64_t{-1};
  };
  // The record of key K in table "T" (null bitmap, K, V, the BLOB's 6-byte
  // id): its slot's offset in the file.
  constexpr int64_t recordSize = 1 + 4 + 4 + 6;
  // Each slot costs recordSize bytes plus one bit of the presence bitmap, out of the page's bytes
  // after the 40-byte header and one more byte; for a 1,024-byte page this gives (1024 - 41) /
  // 15.125 = 64 slots.
  const int64_t slots = static_cast<int64_t>((pageSize - 40 - 1) / (recordSize + 0.125L));
  const auto recordOf = [&](int32_t key) -> size_t {
    for (int64_t p : recordPages)
      for (int64_t s = 0; s < slots; ++s) {
        const size_t data = pageAt(p) + 40;
        // Slots follow the bitmap of (slots + 7) / 8 bytes, which is 8 bytes for 64 slots.
        const size_t slot = data + static_cast<size_t>((slots + 7) / 8 + s * recordSize);
        // A slot counts only if its bitmap bit is set, and its key sits one byte in, after the
        // null bitmap.
        if ((valid[data + static_cast<size_t>(s / 8)] >> (s % 8) & 1) != 0 &&
            testing::ValueAt<int32_t>(valid, slot + 1) == key)
          return slot;
      }
    // 0 marks a key that was not found, and the assertions below reject it.
    return 0;
  };
  const size_t record401 = recordOf(401), record402 = recordOf(402);
  ASSERT_NE(record401, 0u);
  ASSERT_NE(record402, 0u);
  // Skips the null bitmap, key and value (9 bytes) plus 4 bytes of the id, and requires its last 2
  // bytes to differ from 0xFFFF.
  ASSERT_NE(testing::ValueAt<uint16_t>(valid, record401 + 9 + 4), 0xFFFF) << "a small value";
  const int64_t locksPage = firstPageOfType(ptTableLocks);
  ASSERT_GE(locksPage, 0);
  // An internal file's stored size: data bytes 1 to 4 of its first page.
  const auto setStoredSize = [&](std::vector<uint8_t>& f, int64_t page, int32_t size) {
    std::memcpy(f.data() + pageAt(page) + 40 + 1, &size, 4);
  };
  // PFS page 0's data: bit p for page p.
  const auto pfsBit = [&](std::vector<uint8_t>& f, int64_t p, bool set) {
    // Page p is bit p % 8 of byte p / 8; for example, page 13 is mask 1 << 5 in byte 1.
    uint8_t& byte = f[pageAt(0) + 40 + static_cast<size_t>(p / 8)];
    byte = set ? static_cast<uint8_t>(byte | (1 << (p % 8)))
               : static_cast<uint8_t>(byte & ~(1 << (p % 8)));
  };
  struct Damage {
    const char* Name;
    const char* Fault;
    std::function<void(std::vector<uint8_t>&)> Apply;
  };
  // The header's last used page is the int32 at byte 34, and the page count is at byte 30.
  const int32_t lastUsed = testing::ValueAt<int32_t>(valid, 34);
  const std::vector<Damage> cases = {
      {"crash marker set", "asks for repair", [](auto& f) { f[42] = 1; }},
      {"a free page marked used", "pages leaked",
       [&](auto& f) {
         // A page past the last used one, or the file grown by one.
         if (lastUsed + 1 < total) {
           // This page is past the last used one, so setting its bit claims a page that nothing
           // uses.
           pfsBit(f, lastUsed + 1, true);
         } else {
           // With no page past the last used one, a zeroed page is appended and its bit is set
           // instead.
           f.resize(f.size() + static_cast<size_t>(pageSize), 0);
           std::memcpy(f.data() + 30, &(total), 4);
           pfsBit(f, total, true);
         }
       }},
      {"a record page marked free", "is free in the PFS",
       [&](auto& f) { pfsBit(f, recordPages[0], false); }},
      {"last used page wrong", "last used page",
       [&](auto& f) {
         const int32_t wrong = lastUsed - 1;
         std::memcpy(f.data() + 34, &wrong, 4);
       }},
      {"object-id counter reset", "object-id counter",
       [](auto& f) {
         const int32_t zero = 0;
         std::memcpy(f.data() + 376, &zero, 4);
       }},
      {"a record slot cleared", "records walked",
       [&](auto& f) { f[pageAt(recordPages[0]) + 40] &= 0xFE; }},
      {"a record page freed in place", "marked freed",
       [&](auto& f) {
         // 0x7FFFFFFF at byte 4 of a page header is the freed mark.
         const int32_t freed = 0x7FFFFFFF;
         std::memcpy(f.data() + pageAt(recordPages.back()) + 4, &freed, 4);
       }},
      {"file cut by a page", "bytes, its header",
       [&](auto& f) { f.resize(f.size() - static_cast<size_t>(pageSize)); }},
      {"a small BLOB given to a second record", "also the value of record",
       [&](auto& f) { std::memcpy(f.data() + record402 + 9, f.data() + record401 + 9, 6); }},
      {"system directory of three items", "system directory: an item of unknown file type 0",
       [&](auto& f) {
         // A stored size of 15 makes the directory read as three 5-byte items.
         setStoredSize(f, 2, 15);
         const int32_t content = 15;
         std::memcpy(f.data() + pageAt(2) + 40 + 5, &content, 4);
       }},
      {"system directory of a broken item", "system directory: size 7",
       [&](auto& f) { setStoredSize(f, 2, 7); }},
      {"locks file a session short", "is not 12 bytes for each of the",
       [&](auto& f) {
         // The locks file's stored size sits at data bytes 1 to 4 (file byte 41 of the page);
         // taking 12 from it leaves one session's entry short.
         setStoredSize(f, locksPage, testing::ValueAt<int32_t>(valid, pageAt(locksPage) + 41) - 12);
       }},
      {"a page of another program", "has the signature 'XEXP'",
       [&](auto& f) { f[pageAt(recordPages.back())] = 'X'; }},
  };
  // Each case starts from a copy of the valid bytes, so the damages never add up.
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.Name);
    std::vector<uint8_t> image = valid;
    d.Apply(image);
    testing::WriteWholeFile(PathOf(), image);
    // No password is passed, which matches the plain file that Build made.
    const TVEXFileCheckReport report = CheckDatabaseFile(PathOf());
    EXPECT_NE(Faults(report).find(d.Fault), std::string::npos)
        << FormatFileCheckReport(PathOf(), report);
  }
}

}  // namespace
}  // namespace vex
