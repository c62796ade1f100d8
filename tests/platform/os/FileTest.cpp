/*
 * Exercises the positional file handle: reads and writes at explicit offsets, memory views,
 * multi-block transfers, sizing, access and share enforcement, name operations, identities,
 * temporary files and share checks across processes. Each test gets its own scratch folder and a
 * path inside it. Create opens that path read-write with CreateAlways. Failures are checked twice:
 * by the call's boolean or LockResult, and by the error code os::LastError leaves behind. Slurp
 * reads the file through an independent stream, so assertions see what actually reached the disk
 * rather than what the handle reports.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/File.h"
#include "os/FileFaults.h"
#include "os/OsError.h"
#include "os/TempFile.h"
#include "platform/os/OsTestSupport.h"

namespace {

using os::Access;
using os::Disposition;
using os::File;
using os::Share;

// Reads the whole file as raw bytes. If the file cannot be opened, the stream reads nothing and
// the result is an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Declaration order matters here: path is built from dir, so dir must be constructed first.
class FileTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir dir;
  std::string path = dir / "data.vex";

  // Uses EXPECT because ASSERT cannot return from a function that yields a value. If the open
  // fails, the caller gets an unopened File, and its later calls fail on their own.
  File Create() {
    File f;
    EXPECT_TRUE(f.Open(path, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
    return f;
  }
};

// "hello" is written at 0 and 10 bytes are read from offset 2. Only "llo" exists there, so got is
// 3 and the other 7 bytes keep their 'x'. A read at 1000 returns 0 bytes and leaves buffer[0] as
// the earlier 'l'.
TEST_F(FileTest, ReadPastTheEndSucceedsAndLeavesTheRestOfTheBufferUntouched) {
  File f = Create();
  ASSERT_TRUE(f.Write("hello", 5, 0));
  char buffer[10];
  std::memset(buffer, 'x', sizeof buffer);
  // 99 is a sentinel, so the test can prove Read really stores the count.
  size_t got = 99;
  ASSERT_TRUE(f.Read(buffer, sizeof buffer, 2, &got));
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(buffer, 10), "lloxxxxxxx");
  ASSERT_TRUE(f.Read(buffer, sizeof buffer, 1000, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer[0], 'l');
}

// A view shows what any handle writes to its bytes afterwards, at an offset
// that is not a page boundary, and outlives the handle it came from; a
// closed handle or an empty region gives none.
TEST_F(FileTest, AViewShowsWhatAnyHandleWritesToItsBytes) {
  File f = Create();
  ASSERT_TRUE(f.SetSize(10000));
  ASSERT_TRUE(f.Write("state=1", 7, 5000));
  os::FileView view;
  // Offset 5000 is not a multiple of any page size, so the view must map from a lower boundary and
  // hide the difference.
  ASSERT_TRUE(f.MapView(5000, 7, view));
  EXPECT_EQ(view.Size(), 7u);
  char seen[8] = {};
  view.Copy(seen, 0, 7);
  EXPECT_STREQ(seen, "state=1");
  {
    File other;
    ASSERT_TRUE(other.Open(path, Access::ReadWrite, Share::DenyNone));
    ASSERT_TRUE(other.Write("2", 1, 5006));
  }
  view.Copy(seen, 6, 1);
  EXPECT_EQ(seen[0], '2');
  // Closing the handle the view came from must leave the view readable.
  ASSERT_TRUE(f.Close());
  // A handle that was never opened refuses to map. The failed call also leaves the passed view
  // unmapped, which the next line checks.
  EXPECT_FALSE(File().MapView(0, 1, view));
  EXPECT_FALSE(view.IsMapped());
  File again;
  ASSERT_TRUE(again.Open(path, Access::ReadWrite, Share::DenyNone));
  ASSERT_TRUE(again.MapView(5000, 7, view));
  // A zero-length region is refused, and this refusal also unmaps the view that the previous call
  // had just filled.
  EXPECT_FALSE(again.MapView(5000, 0, view));
  EXPECT_FALSE(view.IsMapped());
}

TEST_F(FileTest, PositionsBeyondFourGibibytesAreHonoured) {
  File f = Create();
  // 5 GiB + 7 = 5368709127, an offset that a 32-bit position would truncate.
  const int64_t far = (int64_t{5} << 30) + 7;
  ASSERT_TRUE(f.Write("tail", 4, far));
  int64_t size = 0;
  ASSERT_TRUE(f.GetSize(size));
  // Writing past the end grows the file, so its size is exactly the offset plus the 4 bytes
  // written.
  EXPECT_EQ(size, far + 4);
  char buffer[4] = {};
  ASSERT_TRUE(f.Read(buffer, 4, far));
  EXPECT_EQ(std::string(buffer, 4), "tail");
}

// Blocks written side by side leave the bytes one Write of their copy would,
// past the most one system call takes and from an odd position; a handle
// that cannot write, or a negative position, refuses them whole.
TEST_F(FileTest, WriteBlocksLeavesWhatOneWriteOfTheirCopyWould) {
  File f = Create();
  constexpr size_t kBlocks = 2500;  // more than IOV_MAX
  constexpr size_t kSize = 7;
  std::vector<std::string> blocks;
  std::vector<const void*> pointers;
  std::string joined = "ab";
  for (size_t i = 0; i < kBlocks; ++i) {
    // Each 7-byte block is distinct: the low byte of i goes first, its high byte last, and a
    // letter repeats in between.
    std::string block(kSize, static_cast<char>('A' + i % 26));
    block[0] = static_cast<char>(i & 0xFF);
    block[kSize - 1] = static_cast<char>(i >> 8);
    blocks.push_back(block);
    joined += block;
  }
  for (const std::string& block : blocks) pointers.push_back(block.data());
  // The leading "ab" makes the blocks start at position 2, which is not aligned to the block size.
  ASSERT_TRUE(f.Write("ab", 2, 0));
  ASSERT_TRUE(f.WriteBlocks(pointers.data(), pointers.size(), kSize, 2));
  // Flushes so that Slurp, reading through its own stream, sees every block.
  ASSERT_TRUE(f.Flush());
  EXPECT_EQ(Slurp(path), joined);
  // Zero blocks is a successful no-op. The final Slurp confirms that nothing was written at
  // position 5.
  EXPECT_TRUE(f.WriteBlocks(pointers.data(), 0, kSize, 5));
  EXPECT_FALSE(f.WriteBlocks(pointers.data(), 1, kSize, -1));
  EXPECT_EQ(os::LastError(), EINVAL);
  ASSERT_TRUE(f.Close());
  File reader;
  ASSERT_TRUE(reader.Open(path, Access::Read, Share::DenyNone));
  // A read-only handle refuses the whole batch with EBADF. The comparison that follows shows that
  // no partial write happened.
  EXPECT_FALSE(reader.WriteBlocks(pointers.data(), 1, kSize, 0));
  EXPECT_EQ(os::LastError(), EBADF);
  EXPECT_EQ(Slurp(path), joined);
}

// Blocks read side by side get the bytes one Read into one buffer would,
// past the most one system call takes, from an odd position, and with the
// file's end inside a block (the rest left as it was); a handle that cannot
// read, or a negative position, reads nothing.
TEST_F(FileTest, ReadBlocksGetWhatOneReadIntoOneBufferWould) {
  File f = Create();
  constexpr size_t kBlocks = 2500;  // more than IOV_MAX
  constexpr size_t kSize = 7;
  std::string content;
  // 2500 * 7 + 5 = 17505 bytes. Each byte is (i * 31) & 0xFF, so a misplaced block shows up as a
  // mismatch.
  for (size_t i = 0; i < kBlocks * kSize + 5; ++i) content += static_cast<char>((i * 31) & 0xFF);
  ASSERT_TRUE(f.Write(content.data(), content.size(), 0));
  struct Case {
    const char* Name;
    int64_t Position;
    size_t Blocks;
  };
  // From offset 3, the 17500 bytes asked for all exist. From offset 9, only 17496 remain (2499
  // full blocks plus 3 bytes), so the last block keeps 4 '#'. From 17509, nothing is read. "none"
  // asks for zero blocks.
  const Case cases[] = {{"whole blocks", 3, kBlocks},
                        {"the end inside a block", 9, kBlocks},
                        {"past the end", static_cast<int64_t>(content.size()) + 4, 2},
                        {"none", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> blocks(c.Blocks, std::string(kSize, '#'));
    std::vector<void*> pointers;
    for (std::string& block : blocks) pointers.push_back(block.data());
    // The reference single Read is prefilled with the same '#', so untouched tails must match byte
    // for byte.
    std::string one(c.Blocks * kSize, '#');
    size_t oneGot = 0;
    size_t got = 99;
    // The reference Read goes first, and ReadBlocks must then report the same count and the same
    // bytes.
    ASSERT_TRUE(f.Read(one.data(), one.size(), c.Position, &oneGot));
    ASSERT_TRUE(f.ReadBlocks(pointers.data(), pointers.size(), kSize, c.Position, &got));
    EXPECT_EQ(got, oneGot);
    std::string joined;
    for (const std::string& block : blocks) joined += block;
    EXPECT_EQ(joined, one);
  }
  void* block = nullptr;
  std::string sink(kSize, '#');
  block = sink.data();
  // A negative position fails with EINVAL. The following checks show that neither this call nor
  // the closed-handle call touched sink.
  EXPECT_FALSE(f.ReadBlocks(&block, 1, kSize, -1));
  EXPECT_EQ(os::LastError(), EINVAL);
  ASSERT_TRUE(f.Close());
  EXPECT_FALSE(f.ReadBlocks(&block, 1, kSize, 0));
  EXPECT_EQ(os::LastError(), EBADF);
  EXPECT_EQ(sink, std::string(kSize, '#'));
}

TEST_F(FileTest, SetSizeGrowsWithZerosAndShrinks) {
  File f = Create();
  ASSERT_TRUE(f.Write("abc", 3, 0));
  // Growing from 3 to 8192 bytes must fill the gap with zeros. The buffer is prefilled with 1 so
  // that those zeros are visible.
  ASSERT_TRUE(f.SetSize(8192));
  int64_t size = 0;
  ASSERT_TRUE(f.GetSize(size));
  EXPECT_EQ(size, 8192);
  char buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(f.Read(buffer, 8, 8184));
  EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
  // Shrinking to 2 keeps only "ab" of the original "abc".
  ASSERT_TRUE(f.SetSize(2));
  ASSERT_TRUE(f.Flush());
  EXPECT_EQ(Slurp(path), "ab");
  EXPECT_FALSE(f.SetSize(-1));
  EXPECT_EQ(os::LastError(), EINVAL);
}

TEST_F(FileTest, AccessModeIsEnforcedAndAClosedHandleRefusesEverything) {
  // The temporary handle creates an empty file and closes it, so the opens below find it.
  Create().Close();
  char byte = 0;
  File reader;
  ASSERT_TRUE(reader.Open(path, Access::Read, Share::DenyNone));
  EXPECT_FALSE(reader.Write("x", 1, 0));
  EXPECT_EQ(os::LastError(), EBADF);
  // A read-only handle also may not resize the file.
  EXPECT_FALSE(reader.SetSize(10));
  File writer;
  ASSERT_TRUE(writer.Open(path, Access::Write, Share::DenyNone));
  EXPECT_FALSE(writer.Read(&byte, 1, 0));
  EXPECT_EQ(os::LastError(), EBADF);
  ASSERT_TRUE(writer.Close());
  // After Close, every operation fails. The second Close leaves EBADF as the last error.
  EXPECT_FALSE(writer.Write("x", 1, 0));
  EXPECT_FALSE(writer.Flush());
  EXPECT_FALSE(writer.Close());
  EXPECT_EQ(os::LastError(), EBADF);
}

TEST_F(FileTest, OpeningAMissingFileFailsWithItsErrorCodeAndText) {
  File f;
  // A failed open leaves the handle closed and reports ENOENT.
  EXPECT_FALSE(f.Open(dir / "missing.vex", Access::Read, Share::DenyNone));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(os::LastError(), ENOENT);
  EXPECT_EQ(os::ErrorText(ENOENT), "No such file or directory");
  // Opening a folder as a file reports EISDIR.
  EXPECT_FALSE(f.Open(dir.Path(), Access::Read, Share::DenyNone));
  EXPECT_EQ(os::LastError(), EISDIR);
}

// One row per scenario: how the first handle opens, how the second tries, and whether the second
// may open.
struct ShareCase {
  Access firstAccess;
  Share firstShare;
  Access secondAccess;
  Share secondShare;
  bool secondOpens;
};

// A second open is refused either when the first handle's share mode denies the second's access,
// or when the second's share mode denies an access the first already holds. For example, row 3
// fails because Exclusive denies the read that the first handle has. Row 7 succeeds because
// DenyWrite finds no writer open.
TEST_F(FileTest, ShareModesDecideWhetherASecondHandleMayOpen) {
  const ShareCase cases[] = {
      {Access::ReadWrite, Share::Exclusive, Access::Read, Share::DenyNone, false},
      {Access::Read, Share::DenyNone, Access::ReadWrite, Share::Exclusive, false},
      {Access::Read, Share::DenyNone, Access::Read, Share::Exclusive, false},
      {Access::Read, Share::DenyWrite, Access::Read, Share::DenyNone, true},
      {Access::Read, Share::DenyWrite, Access::ReadWrite, Share::DenyNone, false},
      {Access::ReadWrite, Share::DenyNone, Access::Read, Share::DenyWrite, false},
      {Access::Read, Share::DenyNone, Access::Read, Share::DenyWrite, true},
      {Access::Write, Share::DenyRead, Access::Read, Share::DenyNone, false},
      {Access::Write, Share::DenyRead, Access::Write, Share::DenyNone, true},
      {Access::ReadWrite, Share::DenyNone, Access::ReadWrite, Share::DenyNone, true},
  };
  Create().Close();
  int index = 0;
  for (const ShareCase& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    File first, second;
    ASSERT_TRUE(first.Open(path, c.firstAccess, c.firstShare));
    EXPECT_EQ(second.Open(path, c.secondAccess, c.secondShare), c.secondOpens);
    // The refusal must leave no state behind. Once the first handle closes, the same arguments
    // succeed.
    if (!c.secondOpens) {
      EXPECT_EQ(os::LastError(), os::kSharingViolation);
      // The refused handle left nothing behind, and the first one's close frees the file.
      ASSERT_TRUE(first.Close());
      EXPECT_TRUE(second.Open(path, c.secondAccess, c.secondShare));
    }
  }
}

TEST_F(FileTest, ARelaxedShareLetsInWhatItNoLongerDeniesAndNeverTightens) {
  Create().Close();
  struct Case {
    Share from, to;
    // The expected outcomes for a plain reader and a plain writer opening after the relax.
    bool readerOpens, writerOpens;  // a second handle after the relax
  };
  // The last row relaxes to the same mode, which counts as allowed. Going from Exclusive to
  // DenyWrite admits the reader but still keeps the writer out.
  for (const Case& c : {Case{Share::Exclusive, Share::DenyNone, true, true},
                        Case{Share::Exclusive, Share::DenyWrite, true, false},
                        Case{Share::DenyRead, Share::DenyNone, true, true},
                        Case{Share::DenyWrite, Share::DenyWrite, true, false}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " to " +
                 std::to_string(static_cast<int>(c.to)));
    File first;
    ASSERT_TRUE(first.Open(path, Access::ReadWrite, c.from));
    ASSERT_TRUE(first.RelaxShare(c.to));
    EXPECT_EQ(first.GetShare(), c.to);
    File reader, writer;
    EXPECT_EQ(reader.Open(path, Access::Read, Share::DenyNone), c.readerOpens);
    EXPECT_EQ(writer.Open(path, Access::Write, Share::DenyNone), c.writerOpens);
  }
  File first;
  ASSERT_TRUE(first.Open(path, Access::ReadWrite, Share::DenyWrite));
  // Going from DenyWrite to DenyRead would start denying reads, so it is refused with EINVAL. The
  // share mode and its effect on writers stay as they were.
  EXPECT_FALSE(first.RelaxShare(Share::DenyRead));
  EXPECT_EQ(os::LastError(), EINVAL);
  EXPECT_EQ(first.GetShare(), Share::DenyWrite);
  File writer;
  EXPECT_FALSE(writer.Open(path, Access::Write, Share::DenyNone)) << "still denied";
  ASSERT_TRUE(first.Close());
  // A closed handle cannot relax anything and reports EBADF.
  EXPECT_FALSE(first.RelaxShare(Share::DenyNone));
  EXPECT_EQ(os::LastError(), EBADF);
}

TEST_F(FileTest, CreateAlwaysEmptiesAFileOnlyWhenNoOtherHandleForbidsIt) {
  File keeper = Create();
  ASSERT_TRUE(keeper.Write("precious", 8, 0));
  File exclusive;
  ASSERT_TRUE(keeper.Close());
  ASSERT_TRUE(exclusive.Open(path, Access::Read, Share::Exclusive));
  File creator;
  // CreateAlways is refused while an Exclusive reader holds the file. The content check shows the
  // truncation did not happen before the share check.
  EXPECT_FALSE(creator.Open(path, Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways));
  EXPECT_EQ(Slurp(path), "precious");
  ASSERT_TRUE(exclusive.Close());
  ASSERT_TRUE(creator.Open(path, Access::ReadWrite, Share::Exclusive, Disposition::CreateAlways));
  // Once nothing forbids it, CreateAlways empties the file.
  EXPECT_EQ(Slurp(path), "");
}

TEST_F(FileTest, DeleteAndRenameRefuseAnOpenFileAndRenameNeverReplaces) {
  File f = Create();
  const std::string moved = dir / "moved.vex";
  // While a handle is open, both Delete and Rename report a sharing violation instead of acting.
  EXPECT_FALSE(File::Delete(path));
  EXPECT_EQ(os::LastError(), os::kSharingViolation);
  EXPECT_FALSE(File::Rename(path, moved));
  EXPECT_EQ(os::LastError(), os::kSharingViolation);
  ASSERT_TRUE(f.Close());

  std::ofstream(moved) << "other";
  // Rename never overwrites an existing target. It reports EEXIST and leaves the target's text
  // intact.
  EXPECT_FALSE(File::Rename(path, moved));
  EXPECT_EQ(os::LastError(), EEXIST);
  EXPECT_EQ(Slurp(moved), "other");
  ASSERT_TRUE(File::Delete(moved));
  ASSERT_TRUE(File::Rename(path, moved));
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(File::Delete(moved));
  // Deleting a file that is already gone reports ENOENT.
  EXPECT_FALSE(File::Delete(moved));
  EXPECT_EQ(os::LastError(), ENOENT);
}

TEST_F(FileTest, ReplaceMovesOverTheTargetOnlyWhileNeitherFileIsOpen) {
  const std::string target = dir / "target.vex";
  std::ofstream(path) << "new";
  std::ofstream(target) << "old";
  // Even a DenyNone read handle on either file, source or target, blocks Replace, and both files
  // keep their text.
  for (const std::string& open : {path, target}) {
    File holder;
    ASSERT_TRUE(holder.Open(open, Access::Read, Share::DenyNone));
    EXPECT_FALSE(File::Replace(path, target)) << open;
    EXPECT_EQ(os::LastError(), os::kSharingViolation);
    EXPECT_EQ(Slurp(path), "new");
    EXPECT_EQ(Slurp(target), "old");
  }
  // Makes the next Replace fail with EIO, to show that a failure part-way leaves the target's old
  // content.
  os::faults::FailNextReplace(EIO);
  EXPECT_FALSE(File::Replace(path, target));
  EXPECT_EQ(os::LastError(), EIO);
  EXPECT_EQ(Slurp(target), "old");

  ASSERT_TRUE(File::Replace(path, target));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Slurp(target), "new");
  // One file under both names is left as it is; a missing source changes
  // nothing; a missing target is simply created.
  ASSERT_TRUE(File::Replace(target, target));
  EXPECT_EQ(Slurp(target), "new");
  EXPECT_FALSE(File::Replace(path, target));
  EXPECT_EQ(os::LastError(), ENOENT);
  EXPECT_EQ(Slurp(target), "new");
  // The source path was consumed by the earlier Replace, so here the target name does not exist
  // and is created.
  ASSERT_TRUE(File::Replace(target, path));
  EXPECT_EQ(Slurp(path), "new");
}

TEST_F(FileTest, ReadOnlyMeansNoWriteBitEvenForTheSuperuser) {
  Create().Close();
  EXPECT_FALSE(File::IsReadOnly(path));
  // Mode 0444 clears every write bit, so IsReadOnly turns true.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(File::IsReadOnly(path));
  // A missing path is not reported as read-only. The call fails with ENOENT instead.
  EXPECT_FALSE(File::IsReadOnly(dir / "missing"));
  EXPECT_EQ(os::LastError(), ENOENT);
}

TEST_F(FileTest, FreeSpaceIsKnownForAFolderAndForAFileYetToBeCreated) {
  int64_t folderBytes = -1, fileBytes = -1;
  ASSERT_TRUE(File::FreeSpace(dir.Path(), folderBytes));
  // A file that does not exist yet is answered through the folder it would live in.
  ASSERT_TRUE(File::FreeSpace(dir / "new.vex", fileBytes));
  EXPECT_GT(folderBytes, 0);
  EXPECT_GT(fileBytes, 0);
  // A missing parent folder gives ENOENT.
  EXPECT_FALSE(File::FreeSpace(dir / "absent/new.vex", fileBytes));
  EXPECT_EQ(os::LastError(), ENOENT);
}

TEST_F(FileTest, IdentityResolvesLinksAndDotsAndIsCaseSensitive) {
  Create().Close();
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(path, dir / "link.vex");
  const std::string id = File::Identity(path);
  // The symbolic link and the "sub/.." detour both resolve to the same identity as the plain path.
  EXPECT_EQ(File::Identity(dir / "link.vex"), id);
  EXPECT_EQ(File::Identity(dir / "sub/../data.vex"), id);
  // A name differing only in case is a different file, so its identity differs.
  EXPECT_NE(File::Identity(dir / "DATA.vex"), id);
  // A file yet to be created is named through its folder's identity.
  EXPECT_EQ(File::Identity(dir / "sub/../new.vex"),
            std::filesystem::path(id).parent_path().string() + "/new.vex");
}

// The identity asked of an open handle is the one of its name, however the
// file was reached; a handle whose file lost its name, and a closed one, give
// the name's.
TEST_F(FileTest, AnOpenHandlesIdentityIsItsNames) {
  Create().Close();
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "folder link");
  std::filesystem::create_symlink(path, dir / "link.vex");
  for (const std::string& name : std::vector<std::string>{
           path, dir / "link.vex", dir / "sub/../data.vex", dir / "folder link/../data.vex"}) {
    SCOPED_TRACE(name);
    File f;
    ASSERT_TRUE(f.Open(name, Access::ReadWrite, Share::DenyNone));
    EXPECT_EQ(f.OpenIdentity(), File::Identity(name));
  }
  const std::string inLink = dir / "folder link/in.vex";
  File linked;
  // The file is created through the folder link, so it lives in the real folder.
  ASSERT_TRUE(linked.Open(inLink, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
  EXPECT_EQ(linked.OpenIdentity(), File::Identity(inLink));
  // The identity through the link equals the one through the real folder.
  EXPECT_EQ(linked.OpenIdentity(), File::Identity(dir / "real/in.vex"));
  linked.Close();
  // After Close, the handle still answers with the identity of the name it was opened by.
  EXPECT_EQ(linked.OpenIdentity(), File::Identity(inLink));

  File gone;
  const std::string goneName = dir / "gone.vex";
  ASSERT_TRUE(gone.Open(goneName, Access::ReadWrite, Share::DenyNone, Disposition::CreateAlways));
  // Removing the file's only name while the handle stays open; the answer still comes from the
  // name.
  std::filesystem::remove(goneName);
  EXPECT_EQ(gone.OpenIdentity(), File::Identity(goneName));
}

TEST_F(FileTest, TemporaryFilesStartWithVexInTmpdirAndLeaveNothingBehind) {
  const char* saved = std::getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", (dir.Path() + "/").c_str(), 1);
  std::string name;
  {
    // The temporary file's name is reported through name, but no entry is visible in the folder,
    // as the next checks show.
    File temp = os::CreateTempFile(&name);
    EXPECT_EQ(name.rfind(dir.Path() + "/VEX", 0), 0u) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // Writing at offset 100 of an empty temporary file works like any positional write.
    ASSERT_TRUE(temp.Write("spill", 5, 100));
    char buffer[5] = {};
    ASSERT_TRUE(temp.Read(buffer, 5, 100));
    EXPECT_EQ(std::string(buffer, 5), "spill");
  }
  ::setenv("TMPDIR", (dir.Path() + "/absent").c_str(), 1);
  // An unreachable temporary folder makes creation throw OsError instead of returning a closed
  // handle.
  EXPECT_THROW(os::CreateTempFile(), os::OsError);
  // Restores TMPDIR, or unsets it if it was unset, so later tests see the original environment.
  if (saved) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(FileTest, AnExclusiveOpenInAnotherProcessRefusesOursUntilThatProcessDies) {
  Create().Close();
  // The worker process opens the file exclusively and keeps it open until it is killed.
  ostest::Worker worker({"open", path, "exclusive"});
  ASSERT_TRUE(worker.Start());
  File f;
  EXPECT_FALSE(f.Open(path, Access::Read, Share::DenyNone));
  EXPECT_EQ(os::LastError(), os::kSharingViolation);
  // Killing the worker must release its exclusive open, so our open succeeds at once.
  worker.Kill();
  EXPECT_TRUE(f.Open(path, Access::Read, Share::DenyNone));
}

TEST_F(FileTest, AnOpenHandleHereRefusesAnExclusiveOpenInAnotherProcess) {
  File f = Create();
  ostest::Worker worker({"open", path, "exclusive"});
  // The worker's exclusive open is refused because this process holds a handle, and the worker's
  // exit status is expected to be 3.
  EXPECT_FALSE(worker.Start());
  EXPECT_EQ(worker.Wait(), 3);
}

}  // namespace
