// The disk page manager: the file's bytes, passwords and page encryption,
// a model test of random change sets, the open (its write probe, damaged and
// old files, a stub's offset), object ids, page regions and states, and what
// one connection sees of another's commits through the header. The commit's
// crash protection is tested in VEXDiskPageManagerCommitTest.cpp, change sets
// spilled to a scratch file in VEXDiskPageManagerSpillTest.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DiskDatabaseFixture.h"
#include "foundation/VEXFastPaths.h"
#include "foundation/VEXStream.h"
#include "os/File.h"
#include "os/FileFaults.h"
#include "storage/disk/VEXDiskPageManager.h"
#include "storage/disk/VEXFreeSpaceManager.h"

namespace vex::testing {
namespace {

using testsupport::CodeOf;

class DiskPageManagerTest : public DiskDatabaseTest {};

// The file's bytes

TEST_F(DiskPageManagerTest, NewFileIsItsPrologueThenTheFirstPageBringsThreePages) {
  Create().reset();
  const std::vector<uint8_t> prologue = ReadWholeFile(PathOf());
  ASSERT_EQ(prologue.size(), 380u);

  std::vector<uint8_t> expected(380, 0);
  const auto put = [&expected](size_t offset, const void* bytes, size_t count) {
    std::memcpy(expected.data() + offset, bytes, count);
  };
  put(0, "VEX0LITEDATABASE", 16);
  const int16_t headerSize = 76, cryptoSize = 280, lockedSize = 20;
  const double version = 7.5;
  const uint16_t pageSize = 4096, extent = 8;
  const int32_t lastUsed = -1;
  put(16, &headerSize, 2);
  put(18, &version, 8);
  put(26, &pageSize, 2);
  put(28, &extent, 2);
  put(34, &lastUsed, 4);  // TotalPageCount 0 at 30, State 0 at 38
  expected[42] = 2;       // WriteChangesState; Encrypted 0 at 43
  put(76, &cryptoSize, 2);
  put(356, &lockedSize, 2);  // the object-id counter at 376 is 0
  EXPECT_EQ(prologue, expected);

  auto manager = Open().Manager;
  const int32_t first = AddPageWith(*manager, 0xAB);
  EXPECT_EQ(first, 2);
  manager.reset();

  const std::vector<uint8_t> file = ReadWholeFile(PathOf());
  ASSERT_EQ(file.size(), 380u + 6 * 4096);
  EXPECT_EQ(ValueAt<int32_t>(file, 30), 6);  // TotalPageCount
  EXPECT_EQ(ValueAt<int32_t>(file, 34), 2);  // LastUsedPageNo
  EXPECT_EQ(ValueAt<int32_t>(file, 38), 1);  // State: one commit
  EXPECT_EQ(file[42], 2);

  struct PageCase {
    int32_t pageNo;
    uint16_t type;
    uint8_t firstData;
    uint8_t restData;
  };
  for (const PageCase& c : {PageCase{0, ptPFS, 0x07, 0}, PageCase{1, ptEAM, 0x01, 0},
                            PageCase{2, ptTableRecord, 0xAB, 0xAB}}) {
    SCOPED_TRACE(c.pageNo);
    const int64_t at = PageOffset(c.pageNo);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at]), 4), "VEXP");
    EXPECT_EQ(ValueAt<uint16_t>(file, at + 8), c.type);
    EXPECT_EQ(ValueAt<int32_t>(file, at + 10), -1);   // NextPageNo
    EXPECT_EQ(ValueAt<uint32_t>(file, at + 14), 0u);  // no CRC without encryption
    EXPECT_EQ(file[at + 20], 0);                      // Cipherype
    EXPECT_EQ(ValueAt<int32_t>(file, at + 22), -1);   // ObjectID
    EXPECT_EQ(file[at + 40], c.firstData);
    for (int64_t i = at + 41; i < at + kPageSize; ++i) ASSERT_EQ(file[i], c.restData) << i;
  }
  for (int64_t i = PageOffset(3); i < PageOffset(6); ++i) ASSERT_EQ(file[i], 0) << i;
}

// ---------------------------------------------------------------------------
// Password and page encryption

TEST_F(DiskPageManagerTest, EveryCipherPairChecksThePasswordAndEncryptsPagesAsAFreshCipher) {
  for (int algorithm = 0; algorithm < kCryptoAlgorithmCount; ++algorithm) {
    SCOPED_TRACE(algorithm);
    const auto pair = static_cast<TVEXCryptoAlgorithm>(algorithm);
    const std::string name = "enc" + std::to_string(algorithm) + ".vex";
    auto manager = Create(name, {"Secret", pair});
    AddPageWith(*manager, 0x5A);
    AddPageWith(*manager, 0xC3);
    manager.reset();

    const std::vector<uint8_t> file = ReadWholeFile(PathOf(name));
    EXPECT_EQ(file[43], 0xFF);
    EXPECT_EQ(file[78], algorithm);
    // The control block decrypts to bytes whose CRC is stored beside it.
    std::vector<uint8_t> block(file.begin() + 80, file.begin() + 336);
    ASSERT_TRUE(DecryptPageBuffer(pair, block.data(), 256, "Secret"));
    EXPECT_EQ(UpdateCrc32(0, block.data(), 256), ValueAt<uint32_t>(file, 336));
    // Each page is what a cipher built for it alone makes of the plain data.
    for (const auto& [pageNo, fill] : {std::pair{2, 0x5A}, std::pair{3, 0xC3}}) {
      std::vector<uint8_t> plain(kPageSize - 40, static_cast<uint8_t>(fill));
      const uint32_t crc = UpdateCrc32(0, plain.data(), static_cast<int32_t>(plain.size()));
      ASSERT_TRUE(
          EncryptPageBuffer(pair, plain.data(), static_cast<int32_t>(plain.size()), "Secret"));
      const int64_t at = PageOffset(pageNo);
      EXPECT_EQ(file[at + 20], algorithm);
      EXPECT_EQ(ValueAt<uint32_t>(file, at + 14), crc);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin() + at + 40));
    }
    // Map pages are never encrypted.
    EXPECT_EQ(file[PageOffset(0) + 40], 0x0F);

    // The file chooses the pair: another one from the caller still opens.
    const auto other = static_cast<TVEXCryptoAlgorithm>((algorithm + 1) % kCryptoAlgorithmCount);
    OpenResult right = Open(name, {"Secret", other});
    EXPECT_EQ(right.Manager->Password()->CryptoAlgorithm, pair);
    EXPECT_EQ(FirstDataByte(*right.Manager, 2), 0x5A);
    EXPECT_EQ(FirstDataByte(*right.Manager, 3), 0xC3);
    right.Manager.reset();

    TVEXDiskPageManager wrong;
    bool readOnly = false, repair = false, multiUser = false;
    EXPECT_EQ(
        CodeOf([&] {
          wrong.OpenDatabase(PathOf(name), {"secret", pair}, readOnly, repair, false, multiUser);
        }),
        30445);
    EXPECT_FALSE(wrong.IsOpened());
  }
}

TEST_F(DiskPageManagerTest, AFlippedDataByteOfAnEncryptedPageFailsItsCRC) {
  auto manager = Create("db.vex", {"pw", craRijndael_128});
  const int32_t pageNo = AddPageWith(*manager, 0x11);
  manager.reset();
  uint8_t byte = ReadWholeFile(PathOf())[PageOffset(pageNo) + 1000] ^ 0x01;
  PatchFile(PathOf(), PageOffset(pageNo) + 1000, &byte, 1);

  OpenResult opened = Open("db.vex", {"pw", craRijndael_128});
  std::string message;
  EXPECT_EQ(CodeOf([&] { FirstDataByte(*opened.Manager, pageNo); }, &message), 30446);
  EXPECT_NE(message.find("PageNo: 2"), std::string::npos) << message;
  // A repair reads what is there.
  opened.Manager->SetIgnoreCRCErrors(true);
  EXPECT_EQ(FirstDataByte(*opened.Manager, pageNo), 0x11);
}

// A freed page copied over a live one of its type reads whole, CRC and all,
// in an encrypted file as in a plain one; its header's freed mark gives it
// away. A repair reads what is there.
TEST_F(DiskPageManagerTest, AFreedPageCopiedOverALiveOneIsRefusedPlainAndEncrypted) {
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craTwofish_128}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    int32_t live = 0;
    int32_t freed = 0;
    {
      auto manager = Create("db.vex", password);
      live = AddPageWith(*manager, 0x11);
      freed = AddPageWith(*manager, 0x22);
      manager->RemovePage(0, freed);
      manager->ApplyChanges(0);
    }
    const std::vector<uint8_t> file = ReadWholeFile(PathOf());
    PatchFile(PathOf(), PageOffset(live), file.data() + PageOffset(freed),
              static_cast<size_t>(kPageSize));

    OpenResult opened = Open("db.vex", password);
    std::string message;
    EXPECT_EQ(CodeOf([&] { FirstDataByte(*opened.Manager, live); }, &message), 20299);
    EXPECT_NE(message.find("Page No: " + std::to_string(live)), std::string::npos) << message;
    opened.Manager->SetIgnoreCRCErrors(true);
    EXPECT_EQ(FirstDataByte(*opened.Manager, live), 0x22);
  }
}

// Twin test of design note 1 of VEXDiskPageManagerReads.cpp: a
// page read into a new buffer taken unfilled holds the bytes the read into a
// zero-filled buffer with the default header leaves, for a whole page, one
// the file cuts off half-way and one wholly beyond the file's end, plain and
// encrypted; and both ways answer alike.
TEST_F(DiskPageManagerTest, ReadsIntoUnfilledBuffersGiveTheFilledBuffersBytes) {
  int64_t unfilledTaken = 0;
  for (const TVEXPassword& password : {TVEXPassword{}, TVEXPassword{"pw", craRijndael_128}}) {
    SCOPED_TRACE(password.Password.empty() ? "plain" : "encrypted");
    std::vector<int32_t> pages;
    {
      auto manager = Create("db.vex", password);
      for (int i = 0; i < 3; ++i) pages.push_back(AddPageWith(*manager, 0x31 + i));
    }
    std::sort(pages.begin(), pages.end());
    OpenResult opened = Open("db.vex", password);
    TVEXDiskPageManager& manager = *opened.Manager;
    // The last page cut off half-way, and one more number past the end.
    std::filesystem::resize_file(PathOf(),
                                 static_cast<uintmax_t>(PageOffset(pages.back()) + kPageSize / 2));
    pages.push_back(pages.back() + 1);
    for (const int32_t pageNo : pages) {
      SCOPED_TRACE(pageNo);
      std::vector<uint8_t> bytes[2];
      bool read[2] = {};
      for (const bool unfilled : {true, false}) {
        const rtl::FastPathScope way(fastpath::ReadIntoUnfilledBuffers, unfilled);
        TVEXPage page(&manager);
        page.SetPageNo(pageNo);
        read[unfilled ? 0 : 1] = manager.InternalReadPage(&page);
        unfilledTaken += way.Taken();
        ASSERT_NE(page.PageBuffer(), nullptr);
        bytes[unfilled ? 0 : 1].assign(page.PageBuffer(), page.PageBuffer() + kPageSize);
      }
      EXPECT_EQ(read[0], read[1]);
      EXPECT_EQ(read[0], pageNo < pages[2]);
      EXPECT_TRUE(bytes[0] == bytes[1]);
    }
  }
  EXPECT_GT(unfilledTaken, 0) << "no read took an unfilled buffer";
}

// The committed pages against a map of page number to fill byte: change sets
// of random adds, rewrites and removals, committed or rolled back, with the
// free-space maps walked and every page read back after each one, and the
// database reopened now and then so that the pages come from the file.
// Change sets take their page numbers in batches ahead of use: what they did
// not use must be back in the maps after each commit and rollback, also where
// the file grows past a PFS and EAM page pair, and for change sets large
// enough that their batches reach the largest size.
TEST_F(DiskPageManagerTest, RandomChangeSetsKeepTheFileInStepWithAModel) {
  const TVEXPassword password{"model", craDES_Triple};
  struct Case {
    uint32_t Seed;
    size_t MaxChanges;
    int Rounds;
    int ReopenEvery;
  };
  for (const Case& c :
       {Case{1u, 6, 150, 30}, Case{2u, 6, 150, 30}, Case{3u, 90, 150, 30}, Case{4u, 1200, 12, 4}}) {
    SCOPED_TRACE(c.Seed);
    auto manager = Create("db.vex", password, 512, 2);
    const int32_t dataSize = manager->PageDataSize();
    std::map<int32_t, uint8_t> committed;
    std::mt19937 random(c.Seed);
    const auto pick = [&random](size_t n) {
      return std::uniform_int_distribution<size_t>(0, n - 1)(random);
    };
    for (int round = 0; round < c.Rounds; ++round) {
      std::map<int32_t, uint8_t> next = committed;
      for (size_t change = 0, count = 1 + pick(c.MaxChanges); change < count; ++change) {
        const auto fill = static_cast<uint8_t>(pick(256));
        const size_t kind = next.empty() ? 0 : pick(3);
        if (kind == 0) {
          TVEXPage* page = manager->AddPage(0, ptTableRecord);
          std::memset(page->PageData(), fill, static_cast<size_t>(dataSize));
          next[page->PageNo()] = fill;
          manager->PutPage(page);
          continue;
        }
        auto it = next.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(next.size())));
        if (kind == 1) {
          TVEXPage* page = manager->GetPage(0, it->first, ptTableRecord, true);
          std::memset(page->PageData(), fill, static_cast<size_t>(dataSize));
          page->SetIsDirty(true);
          manager->PutPage(page);
          it->second = fill;
        } else {
          manager->RemovePage(0, it->first);
          next.erase(it);
        }
      }
      if (pick(4) == 0) {
        manager->CancelChanges(0);
      } else {
        manager->ApplyChanges(0);
        committed = next;
      }
      manager->CheckInvariants();
      if (round % c.ReopenEvery == c.ReopenEvery - 1) {
        manager.reset();
        manager = Open("db.vex", password).Manager;
      }
      std::set<int32_t> inUse;
      for (const auto& [pageNo, fill] : committed) inUse.insert(pageNo);
      CheckFreeSpaceMaps(*manager, inUse);
      for (const auto& [pageNo, fill] : committed) {
        TVEXPage* page = manager->GetPage(0, pageNo, ptTableRecord, true);
        const uint8_t first = page->PageData()[0], last = page->PageData()[dataSize - 1];
        manager->PutPage(page);
        ASSERT_EQ(first, fill) << "page " << pageNo;
        ASSERT_EQ(last, fill) << "page " << pageNo;
      }
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// The open's write probe; a commit without changes

// The open tests on the handle it keeps whether it may write (design note 1
// of VEXDiskPageManager.cpp). Twin of the way before: a probe handle of its own with the
// probe's share, then the open in the modes the probe's answer gives; for
// every other handle on the file and every wish, both end the same.
TEST_F(DiskPageManagerTest, TheOpenEndsAsASeparateProbeAndOpenDid) {
  Create().reset();
  const std::string path = PathOf();
  struct Other {
    const char* Name;
    bool Present;
    os::Access Access;
    os::Share Share;
  };
  const Other others[] = {{"none", false, os::Access::Read, os::Share::DenyNone},
                          {"reader", true, os::Access::Read, os::Share::DenyNone},
                          {"writer", true, os::Access::ReadWrite, os::Share::DenyNone},
                          {"reader denying writes", true, os::Access::Read, os::Share::DenyWrite},
                          {"writer denying reads", true, os::Access::Write, os::Share::DenyRead}};
  for (const Other& other : others) {
    for (const bool multiUser : {false, true}) {
      for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(std::string(other.Name) + (multiUser ? ", multi-user" : ", single-user") +
                     (exclusive ? ", exclusive" : ""));
        os::File holder;
        if (other.Present) {
          ASSERT_TRUE(holder.Open(path, other.Access, other.Share));
        }
        bool plainReadOnly = true;
        {
          os::File probe;
          if (probe.Open(path, os::Access::ReadWrite,
                         multiUser ? os::Share::DenyNone : os::Share::DenyRead)) {
            uint8_t first = 0;
            size_t got = 0;
            plainReadOnly =
                probe.Read(&first, 1, 0, &got) && got == 1 && !probe.Write(&first, 1, 0);
          }
        }
        bool plainOpens = false;
        {
          os::File real;
          plainOpens =
              real.Open(path, plainReadOnly ? os::Access::Read : os::Access::ReadWrite,
                        !plainReadOnly && exclusive ? os::Share::Exclusive : os::Share::DenyNone);
        }
        OpenResult opened;
        const int32_t code =
            CodeOf([&] { opened = Open("db.vex", {}, multiUser, false, exclusive); });
        EXPECT_EQ(code == 0, plainOpens) << "code " << code;
        if (code == 0 && plainOpens) {
          EXPECT_EQ(opened.ReadOnly, plainReadOnly);
          EXPECT_EQ(opened.MultiUser, multiUser && !(exclusive && !plainReadOnly));
          // The handle kept denies what the open's share denies, no more.
          os::File reader;
          EXPECT_EQ(reader.Open(path, os::Access::Read, os::Share::DenyNone),
                    other.Share != os::Share::DenyRead && (plainReadOnly || !exclusive));
        }
      }
    }
  }
  // A file without any write permission bit opens read-only, as the read-only
  // test before the open found it (also for the superuser, whom the bits do
  // not stop), and the open leaves the file's bytes and times alone.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  for (const mode_t mode : {mode_t{0444}, mode_t{0644}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    OpenResult opened = Open("db.vex");
    EXPECT_EQ(opened.ReadOnly, mode == 0444);
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(DiskPageManagerTest, ACommitWithoutChangesLeavesTheFileAlone) {
  auto manager = Create();
  AddPageWith(*manager, 0x01);
  manager->PutPage(manager->GetPage(5, 2, ptTableRecord, true));  // a change set, empty
  const uint64_t before = os::faults::WritesCounted();
  manager->ApplyChanges(5);
  manager->ApplyChanges(6);  // no change set at all
  EXPECT_EQ(os::faults::WritesCounted(), before);
}

// ---------------------------------------------------------------------------
// Opening damaged and old files

// A damaged prologue is refused with the format error (the file is closed
// again); an unfinished commit or the old format opens and asks for repair.
TEST_F(DiskPageManagerTest, DamagedProloguesAreRefusedAndUnfinishedOnesAskForRepair) {
  struct Case {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    int32_t code;
    bool repair;
  };
  const auto le16 = [](int v) {
    return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  };
  const auto le32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  std::vector<uint8_t> oldVersion(8);
  const double v25 = 2.5;
  std::memcpy(oldVersion.data(), &v25, 8);
  const std::vector<Case> cases = {
      {"signature", 3, {'X'}, 10470, false},
      {"header size", 16, le16(75), 20237, false},
      {"page size 0", 26, le16(0), 20237, false},
      {"page size below the minimum", 26, le16(100), 20237, false},
      {"no pages per extent", 28, le16(0), 20237, false},
      {"negative page count", 30, le32(-5), 20237, false},
      {"last used page past the end", 34, le32(6), 20237, false},
      {"last used page below -1", 34, le32(-7), 20237, false},
      {"crypto header size", 76, le16(100), 20237, false},
      {"unknown cipher of an encrypted file", 78, {9}, 20237, false},
      {"locked byte size", 356, le16(7), 20237, false},
      {"clean", 42, {2}, 0, false},
      {"marker 1", 42, {1}, 0, true},
      {"marker 0", 42, {0}, 0, true},
      {"version 2.5", 18, oldVersion, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto manager = Create("db.vex", {"pw", craSquare});
    AddPageWith(*manager, 0x01);  // TotalPageCount 6
    manager.reset();
    PatchFile(PathOf(), c.offset, c.bytes.data(), c.bytes.size());
    TVEXDiskPageManager opened;
    bool readOnly = false, repair = false, multiUser = false;
    EXPECT_EQ(
        CodeOf([&] {
          opened.OpenDatabase(PathOf(), {"pw", craSquare}, readOnly, repair, false, multiUser);
        }),
        c.code);
    EXPECT_EQ(opened.IsOpened(), c.code == 0);
    if (c.code == 0) {
      EXPECT_EQ(repair, c.repair);
    }
  }
}

TEST_F(DiskPageManagerTest, ADatabaseBehindAStubTakesItsHeaderLockAtItsOwnOffset) {
  auto manager = Create();
  AddPageWith(*manager, 0x3C);
  manager.reset();
  std::vector<uint8_t> image(5000, 0x90);
  std::memcpy(image.data(),
              "\x7f"
              "ELF",
              4);
  const std::vector<uint8_t> database = ReadWholeFile(PathOf());
  image.insert(image.end(), database.begin(), database.end());
  WriteWholeFile(PathOf("stub.vex"), image);

  OpenResult opened = Open("stub.vex");
  EXPECT_EQ(opened.Manager->OffsetToDBHeader(), 5000);
  EXPECT_EQ(opened.Manager->OffsetToFirstPage(), 5380);
  EXPECT_EQ(FirstDataByte(*opened.Manager, 2), 0x3C);
  opened.Manager.reset();

  // Another connection committing holds byte 5360; byte 360 belongs to the stub.
  struct LockCase {
    int64_t byte;
    int32_t code;
  };
  for (const LockCase& c : {LockCase{360, 0}, LockCase{5360, 20230}}) {
    SCOPED_TRACE(c.byte);
    os::File other;
    ASSERT_TRUE(other.Open(PathOf("stub.vex"), os::Access::ReadWrite, os::Share::DenyNone));
    ASSERT_EQ(other.Lock(c.byte, 1), os::LockResult::Granted);
    EXPECT_EQ(CodeOf([&] { Open("stub.vex", {}, true); }), c.code);
  }
}

// ---------------------------------------------------------------------------
// Object ids, page regions, states, map pages

TEST_F(DiskPageManagerTest, ObjectIdsCountUpAndAReadOnlyConnectionNeverRepeatsOne) {
  auto manager = Create();
  EXPECT_EQ(manager->GetNextObjectID(1, 1), 1);
  EXPECT_EQ(manager->GetNextObjectID(1, 1), 2);
  manager.reset();
  EXPECT_EQ(ValueAt<int32_t>(ReadWholeFile(PathOf()), 376), 2);

  OpenResult readOnly = Open("db.vex", {}, false, true);
  ASSERT_TRUE(readOnly.ReadOnly);
  std::set<int32_t> seen;
  for (int i = 0; i < 500; ++i) {
    const int32_t id = readOnly.Manager->GetNextObjectID(1, 1);
    EXPECT_GT(id, 2);
    EXPECT_TRUE(seen.insert(id).second) << "handed out twice: " << id;
  }
  readOnly.Manager.reset();
  EXPECT_EQ(ValueAt<int32_t>(ReadWholeFile(PathOf()), 376), 2);
}

TEST_F(DiskPageManagerTest, PageRegionsEndAtThePageEnd) {
  auto manager = Create();
  const int32_t pageNo = AddPageWith(*manager, 0x21);
  uint8_t buffer[200] = {};
  struct Case {
    uint16_t offset, count;
    int32_t readCode, writeCode;
  };
  for (const Case& c : {Case{4000, 96, 0, 0}, Case{4000, 97, 10476, 10477}}) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(CodeOf([&] { manager->ReadPageRegion(buffer, pageNo, c.offset, c.count); }),
              c.readCode);
    EXPECT_EQ(CodeOf([&] { manager->WritePageRegion(buffer, pageNo, c.offset, c.count); }),
              c.writeCode);
  }
  EXPECT_EQ(CodeOf([&] { manager->GetPagePosition(-1); }), 10471);
}

TEST_F(DiskPageManagerTest, AClosedDatabaseRefusesHeaderPageAndObjectIdWork) {
  auto manager = Create();
  manager->CloseDatabase();
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"read header", [&] { manager->ReadDBHeader(); }, 10459},
      {"write header", [&] { manager->WriteDBHeader(true); }, 10460},
      {"add page", [&] { manager->AddPage(0, ptTableRecord); }, 10459},
      {"object id", [&] { manager->GetNextObjectID(1, 1); }, 30399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    EXPECT_EQ(CodeOf(c.act, &message), c.code);
    EXPECT_NE(message.find("Error - database file is not opened."), std::string::npos) << message;
  }
  bool readOnly = false, repair = false, multiUser = false;
  manager->OpenDatabase(PathOf(), {}, readOnly, repair, false, multiUser);
  EXPECT_EQ(
      CodeOf([&] { manager->OpenDatabase(PathOf(), {}, readOnly, repair, false, multiUser); }),
      10462);
  EXPECT_EQ(CodeOf([&] { manager->CreateAndOpenDatabase(PathOf("other.vex"), {}, 4096, 8); }),
            10461);
}

TEST_F(DiskPageManagerTest, CreatingRefusesAFileItCouldNotOpenAgain) {
  struct Case {
    const char* what;
    TVEXPassword password;
    uint16_t pageSize, extentPages;
  };
  for (const Case& c :
       {Case{"page size below the minimum", {}, 100, 8}, Case{"no pages per extent", {}, 4096, 0},
        Case{"unknown cipher", {"pw", static_cast<TVEXCryptoAlgorithm>(9)}, 4096, 8}}) {
    SCOPED_TRACE(c.what);
    TVEXDiskPageManager manager;
    EXPECT_EQ(CodeOf([&] {
                manager.CreateAndOpenDatabase(PathOf(), c.password, c.pageSize, c.extentPages);
              }),
              20237);
    EXPECT_FALSE(manager.IsOpened());
  }
}

TEST_F(DiskPageManagerTest, PageStatesAdvanceWrapBelowTheRemovedMarkAndMarkRemovedPages) {
  auto manager = Create();
  TVEXPage* page = manager->AddPage(0, ptTableRecord);
  const int32_t pageNo = page->PageNo();
  page->PageHeader()->State = 0x7FFFFFFC;
  manager->PutPage(page);
  manager->ApplyChanges(0);
  int32_t state = -1;
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, 0);
  RewritePage(*manager, pageNo, 0x01);
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, 1);

  manager->RemovePage(0, pageNo);
  manager->ApplyChanges(0);
  manager->ReadPageRegion(&state, pageNo, 4, 4);
  EXPECT_EQ(state, kRemovedPageState);
}

TEST_F(DiskPageManagerTest, MapPagesCannotBeAskedForOrRemoved) {
  auto manager = Create();
  AddPageWith(*manager, 0x01);
  for (int32_t pageNo : {0, 1}) {
    SCOPED_TRACE(pageNo);
    EXPECT_EQ(CodeOf([&] { manager->GetPage(0, pageNo, kAnyPageType, true); }), 30434);
    EXPECT_EQ(CodeOf([&] { manager->RemovePage(0, pageNo); }), 30434);
  }
}

TEST_F(DiskPageManagerTest, AnotherConnectionsCommitIsSeenThroughThePageState) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  ASSERT_TRUE(first.MultiUser);
  const int32_t pageNo = AddPageWith(*first.Manager, 0x01);
  EXPECT_EQ(FirstDataByte(*second.Manager, pageNo), 0x01);  // now cached by the second
  RewritePage(*first.Manager, pageNo, 0x02);
  EXPECT_EQ(FirstDataByte(*second.Manager, pageNo), 0x02);
  EXPECT_EQ(second.Manager->PageCount(), 6);
}

// A connection that reads the page count while another commits (and so holds
// the header lock for a moment) waits for it, as every other reader of the
// header does, instead of failing with "Database is locked". The other
// connection's commit ends after the reader's third wait.
TEST_F(DiskPageManagerTest, APageCountWaitsOutAnotherConnectionsHeaderLock) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  AddPageWith(*first.Manager, 0x01);
  os::File other;
  ASSERT_TRUE(other.Open(PathOf(), os::Access::ReadWrite, os::Share::DenyNone));
  ASSERT_EQ(other.Lock(360, 1), os::LockResult::Granted);  // the header lock byte
  struct CommitEndsAfterWaits : os::Clock {
    explicit CommitEndsAfterWaits(os::File& aOther) : Other(aOther) {}
    uint64_t TickCount() override { return 0; }
    void Sleep(uint32_t) override {
      if (++Waits == 3) Other.Unlock(360, 1);
    }
    uint32_t Random(uint32_t) override { return 0; }
    void Randomize(uint64_t) override {}
    os::File& Other;
    int Waits = 0;
  } clock(other);
  os::ScopedClock installed(clock);
  int32_t count = -1;
  EXPECT_EQ(CodeOf([&] { count = second.Manager->PageCount(); }), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(clock.Waits, 3);
}

// Within one hold of the header lock the header is read once: a second read
// gives the bytes the file holds (not a copy changed in memory ahead of a
// write, nor one older than this connection's own write), and a new hold reads
// again what another connection's commit left.
TEST_F(DiskPageManagerTest, AHeaderReadInAHoldIsTheFilesUntilTheHoldEnds) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  AddPageWith(*first.Manager, 0x01);
  TVEXDiskPageManager& a = *first.Manager;
  const auto fileState = [&] {
    TVEXDBHeader header{};
    std::vector<uint8_t> bytes = ReadWholeFile(PathOf());
    std::memcpy(&header, bytes.data(), sizeof(header));
    return int32_t{header.State};
  };
  ASSERT_TRUE(a.LockDBHeader());
  a.ReadDBHeader();
  const TVEXDBHeader found = *a.DBHeader();
  a.DBHeader()->TotalPageCount += 5;
  a.DBHeader()->State += 1;
  a.ReadDBHeaderInHold();
  EXPECT_EQ(std::memcmp(a.DBHeader(), &found, sizeof(found)), 0);
  // Its own write is what the file holds next.
  a.DBHeader()->Reserved[0] = 7;
  a.WriteDBHeader(true);
  a.DBHeader()->Reserved[0] = 0;
  a.ReadDBHeaderInHold();
  EXPECT_EQ(a.DBHeader()->Reserved[0], 7);
  a.DBHeader()->Reserved[0] = 0;
  a.WriteDBHeader(true);
  ASSERT_TRUE(a.UnlockDBHeader());
  AddPageWith(*second.Manager, 0x02);
  ASSERT_NE(fileState(), int32_t{found.State});
  ASSERT_TRUE(a.LockDBHeader());
  a.ReadDBHeaderInHold();
  EXPECT_EQ(int32_t{a.DBHeader()->State}, fileState());
  ASSERT_TRUE(a.UnlockDBHeader());
}

// A connection that asks for a page by the page count it read last must meet
// pages another connection has added since, and must be told (not raised at)
// when another connection's commit has cut the page off the end of the file.
TEST_F(DiskPageManagerTest, APageAskedForByAnOldPageCountFollowsAnotherConnectionsGrowthAndCut) {
  Create().reset();
  OpenResult first = Open("db.vex", {}, true);
  OpenResult second = Open("db.vex", {}, true);
  TVEXDiskPageManager& mine = *second.Manager;
  EXPECT_EQ(mine.GetPageIfInFile(0, 2, kAnyPageType, true), nullptr);  // an empty file
  EXPECT_EQ(mine.GetPageIfInFile(0, 0, kAnyPageType, true), nullptr);

  std::vector<int32_t> added;
  for (int i = 0; i < 60; ++i) {
    TVEXPage* page = first.Manager->AddPage(0, ptTableRecord);
    page->PageData()[0] = static_cast<uint8_t>(i);
    added.push_back(page->PageNo());
    first.Manager->PutPage(page);
  }
  first.Manager->ApplyChanges(0);
  const int32_t last = added.back();
  TVEXPage* grown = mine.GetPageIfInFile(0, last, ptTableRecord, true);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->PageData()[0], 59);
  mine.PutPage(grown);
  const int32_t known = mine.PageCount();

  for (size_t i = 1; i < added.size(); ++i) first.Manager->RemovePage(0, added[i]);
  first.Manager->ApplyChanges(0);
  ASSERT_LT(first.Manager->PageCount(), known - 8) << "the removals cut the file";
  // Below this connection's old count, never read by it: gone with the cut.
  EXPECT_EQ(mine.GetPageIfInFile(0, known - 2, kAnyPageType, true), nullptr);
  EXPECT_EQ(mine.GetPageIfInFile(0, known + 5, kAnyPageType, true), nullptr);
  TVEXPage* kept = mine.GetPageIfInFile(0, added.front(), ptTableRecord, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->PageData()[0], 0);
  mine.PutPage(kept);
}

}  // namespace
}  // namespace vex::testing
