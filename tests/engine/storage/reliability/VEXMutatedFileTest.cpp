// A thousand damaged copies of small valid database files: each copy has a
// few bytes changed, a run overwritten or zeroed, or its end cut, and is then
// opened, walked through every table and index with every field read (BLOBs
// included) and checked, as the database-file fuzz target does. Running under
// the sanitizers, any read or write out of bounds ends the test; an open that
// the engine refuses must leave the file's bytes as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/DatabaseWalk.h"
#include "../fuzz/JournalSeeds.h"
#include "../fuzz/SeedDatabases.h"
#include "support/ScratchDir.h"

namespace {

void Mutate(std::vector<uint8_t>& Bytes, std::mt19937& Random) {
  auto below = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(Random() % n); };
  const int edits = 1 + static_cast<int>(Random() % 4);
  for (int e = 0; e < edits && !Bytes.empty(); ++e) {
    switch (Random() % 6) {
      case 0:  // one bit
        Bytes[below(Bytes.size())] ^= static_cast<uint8_t>(1u << (Random() % 8));
        break;
      case 1:  // one byte, often an extreme one
        Bytes[below(Bytes.size())] = static_cast<uint8_t>(Random() % 3 == 0 ? 0xFF : Random());
        break;
      case 2: {  // a 32-bit number made large, small or negative
        const size_t at = below(Bytes.size() - 3);
        const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, uint32_t(Random())};
        const uint32_t v = values[Random() % 6];
        for (int i = 0; i < 4 && at + i < Bytes.size(); ++i) Bytes[at + i] = uint8_t(v >> (8 * i));
        break;
      }
      case 3: {  // a run overwritten or zeroed
        const size_t at = below(Bytes.size());
        const size_t n = 1 + below(64);
        const bool zero = Random() % 2 == 0;
        for (size_t i = at; i < at + n && i < Bytes.size(); ++i)
          Bytes[i] = zero ? 0 : static_cast<uint8_t>(Random());
        break;
      }
      case 4:  // the end cut
        Bytes.resize(below(Bytes.size()));
        break;
      default: {  // a run copied from elsewhere in the file
        const size_t from = below(Bytes.size());
        const size_t to = below(Bytes.size());
        const size_t n = 1 + below(32);
        for (size_t i = 0; i < n && from + i < Bytes.size() && to + i < Bytes.size(); ++i)
          Bytes[to + i] = Bytes[from + i];
        break;
      }
    }
  }
}

TEST(MutatedDatabaseFiles, AThousandDamagedCopiesAreReadOrRefusedAndARefusalWritesNothing) {
  testsupport::ScratchDir dir;
  std::vector<std::vector<uint8_t>> seeds;
  const std::vector<std::pair<bool, std::vector<std::string>>> kinds = {
      {false, seeddb::kGuests},
      {true, seeddb::kGuests},
      {false, seeddb::NoteTable("ZLIB")},
      {false, seeddb::NoteTable("NONE")},
      {true, seeddb::NoteTable("ZLIB")}};
  for (size_t k = 0; k < kinds.size(); ++k) {
    const std::string path = dir / ("seed" + std::to_string(k) + ".vex");
    seeddb::MakeDatabase(path, kinds[k].first, kinds[k].second);
    seeds.push_back(dbwalk::ReadBytes(path));
    // The seeds themselves open whole and check sound.
    const dbwalk::WalkOutcome sound = dbwalk::OpenWalkAndCheck(path);
    ASSERT_FALSE(sound.Refused) << k;
    EXPECT_EQ(sound.Tables, 1) << k;
    EXPECT_TRUE(sound.CheckerSound) << k;
  }
  std::mt19937 random(20261212);
  int refused = 0, opened = 0;
  const std::string path = dir / "mutated.vex";
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> bytes = seeds[static_cast<size_t>(i) % seeds.size()];
    Mutate(bytes, random);
    dbwalk::WriteBytes(path, bytes.data(), bytes.size());
    const dbwalk::WalkOutcome outcome = dbwalk::OpenWalkAndCheck(path);
    EXPECT_FALSE(outcome.RefusedFileChanged) << "copy " << i;
    ++(outcome.Refused ? refused : opened);
  }
  RecordProperty("refused", refused);
  RecordProperty("opened", opened);
  // Both answers occur: the damage reaches past the prologue.
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0);
}

// Hot journals beside a sound file of guests, as the journal fuzz target
// places them: the journals of a commit over the file, damaged as the files
// above are, and some with extreme sizes and page numbers; the harness sets
// their CRCs right, as a hostile journal would. Each is played back or
// refused, and the file then opened, walked and checked, under the same
// rule as above: an engine error is an answer, a crash or sanitizer report a
// fault. A journal that names a large file size without the map pages to
// account for it is not played back (the next test).
TEST(MutatedDatabaseFiles, DamagedAndHostileJournalsArePlayedBackOrRefused) {
  testsupport::ScratchDir dir;
  dir.SkipFileCheck();
  const std::string path = dir / "journaled.vex";
  seeddb::MakeDatabase(path, false, seeddb::kGuests);
  const std::vector<uint8_t> sound = dbwalk::ReadBytes(path);
  std::vector<std::vector<uint8_t>> journals;
  for (const int32_t pages : {0, 1, 3, 6})
    journals.push_back(journalseed::JournalFor(sound, pages));
  // Field offsets of the header and of the first record (docs/file-formats.md).
  const auto with = [&](size_t At, int64_t Value, size_t Width) {
    std::vector<uint8_t> bytes = journals[2];
    for (size_t i = 0; i < Width; ++i) bytes[At + i] = static_cast<uint8_t>(Value >> (8 * i));
    return bytes;
  };
  std::vector<std::vector<uint8_t>> inputs = {
      with(32, int64_t{1} << 34, 8),        // file size before far past the file
      with(32, 380, 8),                     // file size before of no page at all
      with(24, (int64_t{1} << 40) - 1, 8),  // first page at the farthest prologue
      with(124, 0x7FFFFFFF, 4),             // a record of the last page number
      with(124, -1, 4),                     // a record of a negative page
      with(128, 1025, 4),                   // a record longer than a page
      with(8, 65535, 4),                    // a page size of another file
  };
  // And every journal that once made the journal fuzz target report a fault.
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(FUZZ_REGRESSIONS) + "/FuzzRollbackJournal"))
    inputs.push_back(dbwalk::ReadBytes(entry.path().string()));
  std::mt19937 random(20261215);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes = journals[static_cast<size_t>(i) % journals.size()];
    Mutate(bytes, random);
    inputs.push_back(std::move(bytes));
  }
  int kept = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE("journal " + std::to_string(i));
    dbwalk::WriteBytes(path, sound.data(), sound.size());
    const std::vector<uint8_t> journal = journalseed::JournalWithRightCrcs(inputs[i]);
    dbwalk::WriteBytes(path + "-journal", journal.data(), journal.size());
    const dbwalk::WalkOutcome outcome = dbwalk::OpenWalkAndCheck(path);
    if (!outcome.Refused && outcome.Tables == 1 && outcome.CheckerSound) ++kept;
  }
  RecordProperty("sound", kept);
  // The journals that only put back what the file holds leave it sound.
  EXPECT_GE(kept, 4);
}

// A journal names the size the file had when its commit began, and playback
// cuts the file back or grows it (sparse) to that size. Growth is what a
// commit that cut the file's tail and died needs undone; such a commit put
// every map page it cut off into its journal first, whole. So a journal may
// grow the file only over map pages it holds images of: the first map page
// past the file's end that it has no whole image of bounds the size it may
// name. A journal that names more is no journal of this file's: it is played
// back not at all (the file keeps its size and bytes) and emptied. Pages of
// 1024 bytes and 4 per extent: PFS pages at 0, 7872, 15744, EAM pages at 1,
// 15745.
TEST(MutatedDatabaseFiles, AJournalGrowsTheFileOnlyOverTheMapPagesItHoldsImagesOf) {
  testsupport::ScratchDir dir;
  dir.SkipFileCheck();
  const std::string path = dir / "grown.vex";
  seeddb::MakeDatabase(path, false, seeddb::kGuests);
  const std::vector<uint8_t> sound = dbwalk::ReadBytes(path);
  constexpr int64_t kFirstPage = 380, kPageSize = 1024;
  const int64_t pages = (static_cast<int64_t>(sound.size()) - kFirstPage) / kPageSize;
  ASSERT_LT(pages, 7872);
  const auto pagesEnd = [&](int64_t Count) { return kFirstPage + Count * kPageSize; };
  struct Case {
    const char* Name;
    int64_t FileSizeBefore;
    std::vector<int32_t> MapPages;  // whole images, or headers alone with Length 40
    uint32_t Length;
    bool PlayedBack;
  };
  const std::vector<Case> cases = {
      {"free pages cut off the tail", pagesEnd(pages + 50), {}, 0, true},
      {"a partial page past them", pagesEnd(pages + 50) + 100, {}, 0, true},
      {"2 TB, nothing recorded", int64_t{1} << 41, {}, 0, false},
      {"past the second PFS page, no image of it", pagesEnd(7873), {}, 0, false},
      {"up to the second PFS page, no image of it", pagesEnd(7872), {}, 0, true},
      {"past the second PFS page with its image", pagesEnd(7873), {7872}, 0, true},
      {"past the second PFS page, only its header", pagesEnd(7873), {7872}, 40, false},
      {"past the third PFS page with the second's image", pagesEnd(15745), {7872}, 0, false},
      {"past the second EAM page with every map image",
       pagesEnd(15800),
       {7872, 15744, 15745},
       0,
       true},
      {"past the second EAM page without it", pagesEnd(15800), {7872, 15744}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<uint8_t> journal =
        journalseed::JournalOfCut(sound, c.FileSizeBefore, c.MapPages, c.Length);
    dbwalk::WriteBytes(path, sound.data(), sound.size());
    dbwalk::WriteBytes(path + "-journal", journal.data(), journal.size());
    const dbwalk::WalkOutcome outcome = dbwalk::OpenWalkAndCheck(path);
    EXPECT_FALSE(outcome.Refused);
    EXPECT_EQ(outcome.Tables, 1);
    std::error_code error;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path, error));
    EXPECT_EQ(size, c.PlayedBack ? c.FileSizeBefore : static_cast<int64_t>(sound.size()));
    if (!c.PlayedBack) {
      EXPECT_TRUE(outcome.CheckerSound);
    }
    // Played back or refused, the journal is emptied (or deleted at close).
    EXPECT_TRUE(!std::filesystem::exists(path + "-journal") ||
                std::filesystem::file_size(path + "-journal", error) == 0u);
  }
}

// Every database file that once made the database-file fuzz target report a
// fault is kept and read again here, under the same rule.
TEST(MutatedDatabaseFiles, EveryFileThatOnceFoundAFaultIsReadOrRefused) {
  testsupport::ScratchDir dir;
  const std::string path = dir / "kept.vex";
  int kept = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(FUZZ_REGRESSIONS) + "/FuzzDatabaseFile")) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> bytes = dbwalk::ReadBytes(entry.path().string());
    dbwalk::WriteBytes(path, bytes.data(), bytes.size());
    EXPECT_FALSE(dbwalk::OpenWalkAndCheck(path).RefusedFileChanged);
    ++kept;
  }
  EXPECT_GT(kept, 0);
}

}  // namespace
