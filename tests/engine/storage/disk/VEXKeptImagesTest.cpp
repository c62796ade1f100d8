// Twin test of a commit's old images taken from the images this connection's
// commits wrote (design note 6 of VEXDiskPageManager.h, fastpath::
// KeptCommitImages) against the reads from the file.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXFastPaths.h"
#include "rtl/FastPath.h"
#include "support/FastPathTwin.h"

namespace vex::testing {
namespace {

struct Record {
  int32_t PageNo;
  uint32_t Length;
  std::vector<uint8_t> Image;
  bool operator==(const Record&) const = default;
};

// The records of the journal the last commit left behind it (ended: its
// header cleared, its records kept up to the end mark), each checked to be
// the bytes Before (the file before that commit) held at its page.
std::vector<Record> LastJournal(const std::string& Journal, const std::vector<uint8_t>& Before,
                                const TVEXDiskPageManager& Manager) {
  const std::vector<uint8_t> journal = ReadWholeFile(Journal);
  std::vector<Record> records;
  for (size_t at = sizeof(TVEXJournalHeader);
       at + sizeof(TVEXJournalRecordHeader) <= journal.size();) {
    TVEXJournalRecordHeader header{};
    std::memcpy(&header, journal.data() + at, sizeof(header));
    if (header.Length == 0) break;
    at += sizeof(header);
    EXPECT_LE(at + header.Length, journal.size());
    if (at + header.Length > journal.size()) break;
    const auto offset = static_cast<size_t>(Manager.OffsetToFirstPage() +
                                            int64_t{header.PageNo} * Manager.PageSize());
    Record record{
        header.PageNo, header.Length,
        std::vector<uint8_t>(journal.begin() + static_cast<ptrdiff_t>(at),
                             journal.begin() + static_cast<ptrdiff_t>(at + header.Length))};
    EXPECT_LE(offset + header.Length, Before.size()) << "page " << header.PageNo;
    if (offset + header.Length <= Before.size()) {
      EXPECT_TRUE(std::equal(record.Image.begin(), record.Image.end(),
                             Before.begin() + static_cast<ptrdiff_t>(offset)))
          << "the journal's image of page " << header.PageNo << " is not the file's";
    }
    records.push_back(std::move(record));
    at += header.Length;
  }
  return records;
}

class KeptImagesTest : public DiskDatabaseTest {
 protected:
  // Rounds of commits by connection A of the pages it changed (some of them
  // written by its last commits, some not; record and index pages, which are
  // kept, and metadata pages, which are not), with commits of connection B
  // between some rounds, and pages A frees and takes again: the journal of
  // each of A's commits, and the file at the end.
  std::vector<std::vector<Record>> Rounds(const TVEXPassword& Password,
                                          std::vector<uint8_t>& File) {
    // Both runs draw the same page states and journal nonces.
    const testsupport::FakeClockScope clock;
    std::vector<std::vector<Record>> rounds;
    OpenResult a = Open("db.vex", Password, true);
    OpenResult b = Open("db.vex", Password, true);
    TVEXDiskPageManager& writer = *a.Manager;
    std::vector<std::pair<int32_t, uint16_t>> pages;
    const uint16_t kinds[] = {ptTableRecord, ptTableIndex, ptTableRecord, ptTableMetaData};
    for (int i = 0; i < 60; ++i) {
      const uint16_t kind = kinds[i % 4];
      TVEXPage* page = writer.AddPage(0, kind);
      std::memset(page->PageData(), i & 0xFF, static_cast<size_t>(writer.PageDataSize()));
      pages.emplace_back(page->PageNo(), kind);
      writer.PutPage(page);
    }
    writer.ApplyChanges(0);
    std::mt19937 random(41);
    auto pick = [&random](int From, int To) {
      return std::uniform_int_distribution<int>(From, To)(random);
    };
    auto change = [&](TVEXDiskPageManager& manager, size_t at, uint8_t fill) {
      TVEXPage* page = manager.GetPage(0, pages[at].first, pages[at].second, true);
      std::memset(page->PageData() + pick(0, 3000), fill, 64);
      page->SetIsDirty(true);
      manager.PutPage(page);
    };
    for (int round = 0; round < 40; ++round) {
      if (round % 6 == 5) {
        // Another connection's commit: the file is no longer what A wrote.
        for (int k = 0; k < 4; ++k) change(*b.Manager, static_cast<size_t>(pick(0, 59)), 0xB0);
        b.Manager->ApplyChanges(0);
      }
      if (round % 9 == 4) {
        // A page freed (its State word written) and taken again.
        const auto at = static_cast<size_t>(pick(0, 59));
        writer.RemovePage(0, pages[at].first);
        writer.ApplyChanges(0);
        TVEXPage* page = writer.AddPage(0, pages[at].second);
        std::memset(page->PageData(), 0x5A, static_cast<size_t>(writer.PageDataSize()));
        pages[at].first = page->PageNo();
        writer.PutPage(page);
        writer.ApplyChanges(0);
      }
      // Mostly the pages of the last rounds, now and then others.
      for (int k = 0; k < 8; ++k)
        change(writer, static_cast<size_t>(pick(0, 3) == 0 ? pick(0, 59) : pick(0, 9)),
               static_cast<uint8_t>(round));
      const std::vector<uint8_t> before = ReadWholeFile(PathOf());
      writer.ApplyChanges(0);
      rounds.push_back(LastJournal(PathOf() + "-journal", before, writer));
    }
    a.Manager.reset();
    b.Manager.reset();
    File = ReadWholeFile(PathOf());
    return rounds;
  }
};

TEST_F(KeptImagesTest, CommitsJournalTheOldImagesTheFileHeldAsReadingThemDoes) {
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craRijndael_256}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    Create("db.vex", password).reset();
    const std::vector<uint8_t> start = ReadWholeFile(PathOf());
    std::vector<uint8_t> fastFile, plainFile;
    std::vector<std::vector<Record>> fast, plain;
    {
      const rtl::FastPathScope direct(fastpath::DirectCommitIO, true);
      const rtl::FastPathScope scope(fastpath::KeptCommitImages, true);
      fast = Rounds(password, fastFile);
      EXPECT_TRUE(testsupport::Took(scope));
      // Most of a round's pages were written by A's last commits.
      EXPECT_GT(scope.Taken(), 100);
    }
    ASSERT_FALSE(HasFailure());
    WriteWholeFile(PathOf(), start);
    {
      const rtl::FastPathScope direct(fastpath::DirectCommitIO, true);
      const rtl::FastPathScope scope(fastpath::KeptCommitImages, false);
      plain = Rounds(password, plainFile);
    }
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fastFile, plainFile);
    std::filesystem::remove(PathOf());
    std::filesystem::remove(PathOf() + "-journal");
  }
}

}  // namespace
}  // namespace vex::testing
