/*
 * Exercises the two kinds of internal file kept in page chains of a disk database: transacted
 * files, whose writes become durable through ApplyChanges and are dropped by CancelChanges, and
 * direct files, whose bytes are read, written and locked in place. The tests follow a chain
 * through the next-page number at offset 10 of each page header, and compare what a reopened
 * connection reads from the file with what was written. A whole-file read with the one-hold fast
 * path on is checked against the same read with it off. Chains and headers are damaged by patching
 * the raw file to check the error codes raised. Closed-file, out-of-range and wrong-type calls are
 * checked for their codes too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXGuards.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXInternalFiles.h"
#include "support/FastPathTwin.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

// Session passed to ApplyChanges after work on direct files, where the transacted tests use
// session 0.
constexpr int32_t kSystem = -2;

// Byte i is (i * 31 + seed) % 251, so seed 7 gives 7, 38, 69, ... The cycle of 251 is prime and
// never lines up with a page size. Each size step uses a different seed, so stale bytes from an
// earlier write would not compare equal.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 7) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 31 + seed) % 251);
  return bytes;
}

class InternalFileTest : public DiskDatabaseTest {
 protected:
  // The chain of a file as the page headers in the file link it.
  std::vector<int32_t> ChainOf(int32_t startPageNo) {
    std::vector<int32_t> chain;
    // The 100-page cap stops a chain that links back on itself from hanging the test.
    for (int32_t pageNo = startPageNo; pageNo != -1 && chain.size() < 100;) {
      chain.push_back(pageNo);
      // Reads the 4-byte next-page number at header offset 10 into pageNo itself. That is the next
      // page the loop visits, and -1 ends the chain.
      FManager->ReadPageRegion(&pageNo, pageNo, 10, 4);
    }
    return chain;
  }

  // Reads count bytes from the file's start. Asking for more than the stored size raises 30387
  // rather than returning a short buffer.
  std::vector<uint8_t> ReadContent(TVEXInternalDBTransactedAccessFile& file, int32_t count,
                                   int32_t session = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    file.ReadFile(session, bytes.data(), count, true);
    return bytes;
  }

  std::unique_ptr<TVEXDiskPageManager> FManager;
};

// ---------------------------------------------------------------------------
// Transacted files

TEST_F(InternalFileTest, ATransactedFileSpansPagesAndKeepsItsChainWhenItShrinks) {
  FManager = Create();
  TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableMetaData);
  file.CreateFile(0);
  FManager->ApplyChanges(0);
  const int32_t start = file.StartPageNo();
  uint8_t header[10];
  // A new, empty file's first page holds a 10-byte header at offset 40, whose first byte is 10 and
  // all others zero.
  FManager->ReadPageRegion(header, start, 40, 10);
  const uint8_t emptyHeader[10] = {10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(header, emptyHeader, 10), 0);
  EXPECT_EQ(file.GetSize(0), 0);

  struct Step {
    int32_t size;
    size_t chainPages;
  };
  std::vector<int32_t> chain;
  // 5000 bytes need two pages. Shrinking to 100 keeps both pages in the chain, and growing to 9000
  // adds a third behind the two kept.
  for (const Step& s : {Step{5000, 2}, Step{100, 2}, Step{9000, 3}}) {
    SCOPED_TRACE(s.size);
    const std::vector<uint8_t> content = Pattern(static_cast<size_t>(s.size), s.size);
    file.WriteFile(0, content.data(), s.size, acaNone, 0);
    FManager->ApplyChanges(0);
    const std::vector<int32_t> now = ChainOf(start);
    EXPECT_EQ(now.size(), s.chainPages);
    // Pages the shrink left in the chain serve again.
    EXPECT_TRUE(std::equal(chain.begin(), chain.end(), now.begin()));
    chain = now;
    int32_t stored = 0, contentSize = 0;
    TVEXCompressionAlgorithm algorithm;
    bool changed;
    // For plain content the stored size and the content size are both the written size. They
    // differ only when the content is compressed.
    file.GetFileSize(0, stored, contentSize, algorithm, changed, true);
    EXPECT_EQ(stored, s.size);
    EXPECT_EQ(contentSize, s.size);
    EXPECT_EQ(ReadContent(file, s.size), content);
  }
  // One byte past the 9000 stored is refused, while a 10-byte prefix reads fine.
  EXPECT_EQ(CodeOf([&] { ReadContent(file, 9001); }), 30387);
  const std::vector<uint8_t> last = Pattern(9000, 9000);
  EXPECT_EQ(ReadContent(file, 10), std::vector<uint8_t>(last.begin(), last.begin() + 10));
  // Opening with -1 leaves the file on its current start page.
  file.OpenFile(-1);
  EXPECT_EQ(file.StartPageNo(), start);

  // Another connection reads it from the file.
  FManager.reset();
  // A fresh connection must find the committed chain and bytes in the file itself.
  FManager = Open().Manager;
  TVEXInternalDBTransactedAccessFile again(FManager.get(), ptTableMetaData);
  again.OpenFile(start);
  EXPECT_EQ(ReadContent(again, 9000), Pattern(9000, 9000));
}

TEST_F(InternalFileTest, CompressedContentOfAnEncryptedDatabaseReadsBackWhole) {
  FManager = Create("db.vex", {"pw", craTwofish_256});
  std::vector<uint8_t> content(20000);
  // 20000 bytes repeating the 6 characters "table ", so every algorithm shrinks them well below
  // 4000 stored bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>("table "[i % 6]);
  struct Case {
    TVEXCompressionAlgorithm algorithm;
    uint8_t mode;
  };
  for (const Case& c : {Case{acaZLIB, 6}, Case{acaBZIP, 5}, Case{acaPPM, 6}}) {
    SCOPED_TRACE(static_cast<int>(c.algorithm));
    TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableMostUpdated);
    file.CreateFile(0);
    file.WriteFile(0, content.data(), static_cast<int32_t>(content.size()), c.algorithm, c.mode);
    FManager->ApplyChanges(0);
    int32_t stored = 0, contentSize = 0;
    TVEXCompressionAlgorithm algorithm;
    bool changed;
    file.GetFileSize(0, stored, contentSize, algorithm, changed, true);
    EXPECT_LT(stored, 4000);
    EXPECT_EQ(contentSize, 20000);
    EXPECT_EQ(algorithm, c.algorithm);
    EXPECT_EQ(ReadContent(file, 20000), content);
    EXPECT_EQ(ReadContent(file, 50), std::vector<uint8_t>(content.begin(), content.begin() + 50));
    EXPECT_EQ(CodeOf([&] { ReadContent(file, 20001); }), 30387);

    // Stored bytes that do not decompress are reported, not handed out.
    const uint8_t junk[16] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    TVEXPage* page = FManager->GetPage(0, file.StartPageNo(), ptTableMostUpdated, true);
    // Overwrites 16 bytes in the middle of the stored stream, which starts after the 10-byte file
    // header. The page is then committed so the next read decompresses damaged input and raises
    // 20189.
    std::memcpy(page->PageData() + 10 + stored / 2, junk, sizeof(junk));
    page->SetIsDirty(true);
    FManager->PutPage(page);
    FManager->ApplyChanges(0);
    EXPECT_EQ(CodeOf([&] { ReadContent(file, 20000); }), 20189);
  }
}

// Twin test of design note 1 of VEXInternalFiles.cpp: the content copied from the
// hold that read the header against GetFileSize and ReadFile one after the
// other, for contents that fit the first page (to its last byte), that pass
// it by a byte, of several pages and compressed; read by the connection that
// wrote them (the page cached) and by a new one (read from the file): the
// same sizes, changed flags and bytes, and the check's error before any.
TEST_F(InternalFileTest, AWholeFileReadInOneHoldGivesTheSizesAndBytesOfThePlainRead) {
  // What the first page holds after the page header and the 10-byte file header. The cases at fits
  // and fits + 1 sit on either side of needing a second page.
  const int32_t fits = static_cast<int32_t>(kPageSize) - kDiskPageHeaderSize - 10;
  struct Case {
    int32_t Size;
    TVEXCompressionAlgorithm Algorithm;
  };
  // The check lambdas capture nothing, so the content size they are given reaches the test through
  // this static.
  static int32_t checkedContent;
  const TVEXInternalDBTransactedAccessFile::TSizeCheck check =
      [](TVEXDiskPageManager&, int32_t, int32_t ContentSize, TVEXCompressionAlgorithm) {
        checkedContent = ContentSize;
      };
  // Throws before any bytes are handed out. The test then expects the block to stay empty.
  const TVEXInternalDBTransactedAccessFile::TSizeCheck refuse =
      [](TVEXDiskPageManager&, int32_t, int32_t, TVEXCompressionAlgorithm) {
        throw EVEXException(30388, "refused");
      };
  for (const Case& c : {Case{0, acaNone}, Case{1, acaNone}, Case{40, acaNone}, Case{fits, acaNone},
                        Case{fits + 1, acaNone}, Case{9000, acaNone}, Case{9000, acaZLIB}}) {
    SCOPED_TRACE(std::to_string(c.Size) + (c.Algorithm == acaNone ? " plain" : " compressed"));
    const std::vector<uint8_t> content = Pattern(static_cast<size_t>(c.Size), c.Size);
    struct Read {
      int32_t ContentSize = -1;
      int32_t Checked = -1;
      bool Changed = false;
      std::vector<uint8_t> Bytes;
      bool operator==(const Read&) const = default;
    };
    // checkedContent is reset to -1 so a read that skips the check shows up as a difference. Only
    // max(ContentSize, 0) bytes are copied from the block.
    const auto readWhole = [&](TVEXInternalDBTransactedAccessFile& file, bool sync) {
      Read read;
      TVEXMemBlock block;
      checkedContent = -1;
      file.ReadWholeFile(0, sync, check, block, read.ContentSize, read.Changed);
      read.Checked = checkedContent;
      read.Bytes.assign(block.As<uint8_t>(), block.As<uint8_t>() + std::max(read.ContentSize, 0));
      return read;
    };
    std::vector<Read> reads[2];
    // Both settings give five reads each: two by the writing connection, whose pages are cached,
    // and three by a reopened one reading from the file.
    for (const bool oneHold : {true, false}) {
      const rtl::FastPathScope way(fastpath::WholeFileInOneHold, oneHold);
      std::vector<Read>& seen = reads[oneHold ? 0 : 1];
      FManager = Create();
      int32_t start = -1;
      {
        TVEXInternalDBTransactedAccessFile written(FManager.get(), ptTableMostUpdated);
        written.CreateFile(0);
        written.WriteFile(0, content.data(), c.Size, c.Algorithm, 6);
        FManager->ApplyChanges(0);
        start = written.StartPageNo();
        seen.push_back(readWhole(written, true));
        seen.push_back(readWhole(written, false));
      }
      FManager.reset();
      FManager = Open().Manager;
      TVEXInternalDBTransactedAccessFile again(FManager.get(), ptTableMostUpdated);
      again.OpenFile(start);
      seen.push_back(readWhole(again, true));
      seen.push_back(readWhole(again, true));
      seen.push_back(readWhole(again, false));
      TVEXMemBlock block;
      int32_t size = 0;
      bool changed = false;
      EXPECT_EQ(CodeOf([&] { again.ReadWholeFile(0, true, refuse, block, size, changed); }), 30388);
      EXPECT_EQ(block.Get(), nullptr);
      FManager.reset();
      if (oneHold) {
        // Confirms the one-hold way was really used, so the comparison below is not two plain
        // reads.
        EXPECT_TRUE(testsupport::Took(way));
      }
    }
    EXPECT_EQ(reads[0].front().Bytes, content);
    EXPECT_EQ(reads[0].front().ContentSize, c.Size);
    // Compares size, checked size, changed flag and bytes of every read across the two ways.
    EXPECT_TRUE(reads[0] == reads[1]);
  }
}

TEST_F(InternalFileTest, EmptyContentIsStoredPlainButCannotBeCompressed) {
  FManager = Create();
  TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableList);
  file.CreateFile(0);
  // Compressing zero bytes is refused with 20187, while storing them plain succeeds.
  EXPECT_EQ(CodeOf([&] { file.WriteFile(0, "", 0, acaZLIB, 6); }), 20187);
  file.WriteFile(0, "", 0, acaNone, 0);
  EXPECT_EQ(file.GetSize(0), 0);
}

TEST_F(InternalFileTest, ARollbackDropsTheUncommittedContent) {
  FManager = Create();
  TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableList);
  file.CreateFile(0);
  file.WriteFile(0, "abc", 3, acaNone, 0);
  FManager->ApplyChanges(0);
  file.WriteFile(0, "defgh", 5, acaNone, 0);
  EXPECT_EQ(file.GetSize(0), 5);
  // Rolls back the uncommitted 5-byte write, so size and bytes return to the committed "abc".
  FManager->CancelChanges(0);
  EXPECT_EQ(file.GetSize(0), 3);
  const std::vector<uint8_t> expected = {'a', 'b', 'c'};
  EXPECT_EQ(ReadContent(file, 3), expected);
}

TEST_F(InternalFileTest, DamagedChainsRaiseAndNeverLoop) {
  FManager = Create();
  TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableMetaData);
  file.CreateFile(0);
  const std::vector<uint8_t> content = Pattern(9000);
  file.WriteFile(0, content.data(), 9000, acaNone, 0);
  FManager->ApplyChanges(0);
  const std::vector<int32_t> chain = ChainOf(file.StartPageNo());
  ASSERT_EQ(chain.size(), 3u);
  FManager.reset();

  struct Case {
    const char* what;
    int32_t pageIndex;  // whose NextPageNo is damaged
    int32_t next;
    std::function<void(TVEXInternalDBTransactedAccessFile&)> act;
    int32_t code;
  };
  // Page 1 ending the chain leaves too few pages for a 9000-byte read (30388). Page 0 ending it
  // fails growth to 13000 (20300). Page 2 pointing back to page 0 must not make delete loop
  // (20300).
  const std::vector<Case> cases = {
      {"cut short, read", 1, -1, [&](auto& f) { ReadContent(f, 9000); }, 30388},
      {"cut short, grown", 0, -1,
       [&](auto& f) {
         const std::vector<uint8_t> more = Pattern(13000);
         f.WriteFile(0, more.data(), 13000, acaNone, 0);
       },
       20300},
      {"loops back, deleted", 2, chain[0], [&](auto& f) { f.DeleteFile(0); }, 20300},
  };
  // A clean copy is kept so each case damages an undamaged file.
  const std::string clean = PathOf("clean.vex");
  WriteWholeFile(clean, ReadWholeFile(PathOf()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(PathOf(), ReadWholeFile(clean));
    // Raw file offset of the damaged page's next-page number: first-page offset, plus page number
    // times page size, plus 10.
    const int64_t at = kPage0 + chain[static_cast<size_t>(c.pageIndex)] * kPageSize + 10;
    PatchFile(PathOf(), at, &c.next, 4);
    FManager = Open().Manager;
    TVEXInternalDBTransactedAccessFile damaged(FManager.get(), ptTableMetaData);
    damaged.OpenFile(chain[0]);
    EXPECT_EQ(CodeOf([&] { c.act(damaged); }), c.code);
    // Drops whatever the failed operation left pending before the connection closes.
    FManager->CancelChanges(0);
    FManager.reset();
  }
}

TEST_F(InternalFileTest, InitFileHeaderResetsADamagedFirstPage) {
  FManager = Create("db.vex", {"pw", craRijndael_256});
  TVEXInternalDBTransactedAccessFile file(FManager.get(), ptTableMostUpdated);
  // Calling InitFileHeader on a file that was never opened or created raises 20301.
  EXPECT_EQ(CodeOf([&] { file.InitFileHeader(0); }), 20301);
  file.CreateFile(0);
  file.WriteFile(0, "state", 5, acaNone, 0);
  FManager->ApplyChanges(0);
  const int32_t start = file.StartPageNo();
  FManager.reset();
  const uint8_t flipped = 0x55;
  // Flips a byte inside the file header, at page offset 42, of the encrypted first page, so
  // reading the size raises 30446.
  PatchFile(PathOf(), kPage0 + start * kPageSize + 40 + 2, &flipped, 1);

  FManager = Open("db.vex", {"pw", craRijndael_256}).Manager;
  TVEXInternalDBTransactedAccessFile damaged(FManager.get(), ptTableMostUpdated);
  damaged.OpenFile(start);
  EXPECT_EQ(CodeOf([&] { damaged.GetSize(0); }), 30446);
  damaged.InitFileHeader(0);
  // Resetting the header must not leave the manager ignoring CRC errors afterwards.
  EXPECT_FALSE(FManager->IgnoreCRCErrors());
  EXPECT_EQ(damaged.GetSize(0), 0);
}

TEST_F(InternalFileTest, OperationsOnAClosedFileNameThemselves) {
  FManager = Create();
  TVEXInternalDBTransactedAccessFile transacted(FManager.get(), ptTableList);
  TVEXInternalDBDirectAccessFile direct(FManager.get(), ptTableLocks);
  uint8_t byte = 0;
  struct Case {
    const char* operation;
    std::function<void()> act;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"SetSize", [&] { transacted.SetFileSize(0, 1, 1, acaNone); }, 30389},
      {"GetSize", [&] { transacted.GetSize(0); }, 30389},
      {"ReadFile", [&] { transacted.ReadFile(0, &byte, 1, true); }, 30389},
      {"WriteFile", [&] { transacted.WriteFile(0, &byte, 1, acaNone, 0); }, 30389},
      {"LockFile", [&] { transacted.LockFile(); }, 30389},
      {"UnlockFile", [&] { transacted.UnlockFile(); }, 30389},
      {"GetSize", [&] { direct.GetSize(); }, 20156},
      {"DirectReadBuffer", [&] { direct.ReadBuffer(&byte, 1, 0); }, 20156},
      {"DirectWriteBuffer", [&] { direct.WriteBuffer(&byte, 1, 0); }, 20156},
      {"LockFile", [&] { direct.LockFile(); }, 20156},
      {"UnlockFile", [&] { direct.UnlockFile(); }, 20156},
      {"LockByte", [&] { direct.LockByte(0); }, 20156},
      {"UnlockByte", [&] { direct.UnlockByte(0); }, 20156},
      {"IsByteLocked", [&] { direct.IsByteLocked(0); }, 20156},
      {"IsRegionLocked", [&] { direct.IsRegionLocked(0, 1); }, 20156},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::string message;
    // Each message must name the operation in parentheses. Transacted files raise 30389 and direct
    // files 20156.
    EXPECT_EQ(CodeOf(c.act, &message), c.code);
    EXPECT_NE(message.find(std::string("(") + c.operation + ")"), std::string::npos) << message;
  }
  transacted.CreateFile(0);
  // Creating a file that is already created raises 30383.
  EXPECT_EQ(CodeOf([&] { transacted.CreateFile(0); }), 30383);
}

// ---------------------------------------------------------------------------
// Direct files

TEST_F(InternalFileTest, AOnePageDirectFileIsUsableToTheEndOfItsPage) {
  FManager = Create();
  TVEXInternalDBDirectAccessFile file(FManager.get(), ptActiveSessionList);
  file.CreateFile(500);
  // A second create on the same direct file raises 20157.
  EXPECT_EQ(CodeOf([&] { file.CreateFile(500); }), 20157);
  FManager->ApplyChanges(kSystem);
  const int32_t start = file.StartPageNo();

  TVEXInternalDBDirectAccessFile opened(FManager.get(), ptActiveSessionList);
  opened.OpenFile(start);
  EXPECT_EQ(opened.FilePages().size(), 1u);
  // FileSize is the room the one page gives (4046 bytes), while GetSize is the 500 bytes asked
  // for.
  EXPECT_EQ(opened.FileSize(), 4046);
  EXPECT_EQ(opened.GetSize(), 500);
  const std::vector<uint8_t> content = Pattern(500);
  struct WriteCase {
    int32_t position, count, code;
  };
  // Writes must end within the 500 stored bytes. Any byte at or past 500 raises 20158.
  for (const WriteCase& c : {WriteCase{0, 500, 0}, WriteCase{499, 1, 0}, WriteCase{0, 501, 20158},
                             WriteCase{500, 1, 20158}}) {
    SCOPED_TRACE(c.position + c.count);
    EXPECT_EQ(CodeOf([&] { opened.WriteBuffer(content.data() + c.position, c.count, c.position); }),
              c.code);
  }
  std::vector<uint8_t> back(500);
  opened.ReadBuffer(back.data(), 500, 0);
  EXPECT_EQ(back, content);
  // Bytes past the stored size still serve as lock targets.
  EXPECT_TRUE(opened.LockByte(4045));
  EXPECT_TRUE(opened.IsByteLocked(4045));
  EXPECT_TRUE(opened.UnlockByte(4045));
  // Locks reach up to the page's 4046 bytes of room. 4047 is past it and raises 20159.
  EXPECT_EQ(CodeOf([&] { opened.LockByte(4047); }), 20159);
}

TEST_F(InternalFileTest, ADirectFileAddressesBytesAcrossItsPagesAndLocksThem) {
  FManager = Create("db.vex", {"pw", craBlowfish});
  int32_t start;
  {
    TVEXInternalDBDirectAccessFile file(FManager.get(), ptTableLocks);
    file.CreateFile(6000);
    FManager->ApplyChanges(kSystem);
    start = file.StartPageNo();
  }
  FManager.reset();
  OpenResult first = Open("db.vex", {"pw", craBlowfish}, true);
  OpenResult second = Open("db.vex", {"pw", craBlowfish}, true);
  TVEXInternalDBDirectAccessFile mine(first.Manager.get(), ptTableLocks);
  TVEXInternalDBDirectAccessFile theirs(second.Manager.get(), ptTableLocks);
  mine.OpenFile(start);
  theirs.OpenFile(start);
  ASSERT_EQ(mine.FilePages().size(), 2u);
  EXPECT_EQ(mine.FileSize(), 6000);
  const int32_t page0 = mine.FilePages()[0], page1 = mine.FilePages()[1];

  // Content byte 4045 is the last byte of the first page, 4046 the first data
  // byte of the second.
  struct ByteCase {
    int32_t byteNo, pageNo;
    uint16_t offset;
  };
  // Content byte n lies on page n / 4046 at offset 40 + n % 4046. Byte 4045 gives page 0, offset
  // 4095, and byte 4046 gives page 1, offset 40.
  for (const ByteCase& c : {ByteCase{4045, page0, 4095}, ByteCase{4046, page1, 40}}) {
    SCOPED_TRACE(c.byteNo);
    ASSERT_TRUE(mine.LockByte(c.byteNo));
    EXPECT_TRUE(second.Manager->IsPageByteLocked(c.pageNo, c.offset));
    EXPECT_TRUE(mine.UnlockByte(c.byteNo));
  }

  // A region across the page boundary sees another connection's lock on its
  // last byte, and only then.
  EXPECT_FALSE(mine.IsRegionLocked(4000, 100));
  ASSERT_TRUE(theirs.LockByte(4099));
  EXPECT_TRUE(mine.IsRegionLocked(4000, 100));
  EXPECT_FALSE(mine.IsRegionLocked(4000, 99));
  EXPECT_TRUE(theirs.UnlockByte(4099));

  // Writes go straight to the file, plain in an encrypted database.
  const std::vector<uint8_t> content = Pattern(6000, 3);
  mine.WriteBuffer(content.data(), 6000, 0);
  std::vector<uint8_t> back(6000);
  theirs.ReadBuffer(back.data(), 6000, 0);
  EXPECT_EQ(back, content);
  const std::vector<uint8_t> file = ReadWholeFile(PathOf());
  // The file holds the content bytes unchanged at the computed offsets, even though the database
  // is encrypted.
  EXPECT_EQ(file[kPage0 + page0 * kPageSize + 4095], content[4045]);
  EXPECT_EQ(file[kPage0 + page1 * kPageSize + 40], content[4046]);
  // A read starting past the 6000 stored bytes raises 20159.
  EXPECT_EQ(CodeOf([&] { mine.ReadBuffer(back.data(), 1, 6001); }), 20159);

  // A page of another type is refused.
  TVEXInternalDBDirectAccessFile wrongType(first.Manager.get(), ptActiveSessionList);
  // A start page whose type differs from the file's raises 20155.
  EXPECT_EQ(CodeOf([&] { wrongType.OpenFile(start); }), 20155);

  mine.DeleteFile();
  first.Manager->ApplyChanges(kSystem);
  EXPECT_EQ(mine.StartPageNo(), -1);
  int32_t state = 0;
  // After the delete is committed, page 1's state word at offset 4 reads as removed.
  first.Manager->ReadPageRegion(&state, page1, 4, 4);
  EXPECT_EQ(state, kRemovedPageState);
}

}  // namespace
}  // namespace vex::testing
