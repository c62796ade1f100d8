// Hostile bytes in the structures that link pages together: the free-space
// maps, the page chains of internal files and the page lists of large BLOBs
// (their compressed blocks included). A small valid database of 1024-byte
// pages holds a table of notes with large BLOBs, plain and compressed, whose
// metadata spans several pages, a bystander table of guests and two more
// tables, so that the table list spans two pages too. Each case patches one
// structure where docs/file-formats.md places its fields; a child process
// under an alarm then opens the copy, walks it and runs the file checker,
// changes the notes (every BLOB rewritten, a row deleted, one added, the table
// dropped) and reads the guests before and after. The damage must give engine
// errors or reads of what is left, never a crash, a sanitizer report, a hang
// or a file grown past reason; the checker must report it; and writes to the
// damaged notes must not spread the damage: guests that read whole before
// read whole after, and none of their pages is freed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/DatabaseWalk.h"
#include "../fuzz/SeedDatabases.h"
#include "components/VEXQuery.h"
#include "support/ScratchDir.h"

namespace {

constexpr int64_t kFirstPage = 380;
constexpr int64_t kPageSize = 1024;
constexpr int64_t kHeader = 40;  // page header; the data follow
constexpr unsigned kAlarmSeconds = 60;

int64_t PageAt(int64_t PageNo) { return kFirstPage + PageNo * kPageSize; }
int64_t DataAt(int64_t PageNo) { return PageAt(PageNo) + kHeader; }

template <class T>
T Get(const std::vector<uint8_t>& Bytes, int64_t At) {
  T value{};
  std::memcpy(&value, Bytes.data() + At, sizeof(T));
  return value;
}

template <class T>
void Put(std::vector<uint8_t>& Bytes, int64_t At, T Value) {
  std::memcpy(Bytes.data() + At, &Value, sizeof(T));
}

uint16_t TypeOf(const std::vector<uint8_t>& Bytes, int64_t PageNo) {
  return Get<uint16_t>(Bytes, PageAt(PageNo) + 8);
}
int32_t NextOf(const std::vector<uint8_t>& Bytes, int64_t PageNo) {
  return Get<int32_t>(Bytes, PageAt(PageNo) + 10);
}
void SetNext(std::vector<uint8_t>& Bytes, int64_t PageNo, int32_t Next) {
  Put<int32_t>(Bytes, PageAt(PageNo) + 10, Next);
}

// Where the structures of the valid file lie.
struct FileMap {
  int64_t Pages = 0;
  std::vector<int32_t> TableListChain;
  // First page of each table's metadata file, by name.
  std::map<std::string, int32_t> Metadata, MostUpdated, Locks;
  std::vector<int32_t> NoteMetadataChain, GuestMetadataChain;
  std::vector<int32_t> GuestRecordPages;
  // The guests' own pages: records, metadata, state and locks files.
  std::vector<int32_t> GuestPages;
  // Large BLOBs: the first page of the plain one whose list spans two pages
  // (its last data page holds one entry), and of a compressed one.
  int32_t PlainBlob = -1, OtherPlainBlob = -1, ZipBlob = -1;
  // A page holding small BLOB items.
  int32_t SmallBlobPage = -1;
};

std::vector<int32_t> ChainOf(const std::vector<uint8_t>& Bytes, int32_t First) {
  std::vector<int32_t> chain;
  for (int32_t p = First; p != -1 && chain.size() < 64; p = NextOf(Bytes, p)) chain.push_back(p);
  return chain;
}

// The large value's data pages as its list names them (docs/file-formats.md
// section 19): descriptor at data offset 22, list from ListOffset on.
std::vector<int32_t> BlobPages(const std::vector<uint8_t>& Bytes, int32_t First,
                               std::vector<int64_t>* EntryAt = nullptr) {
  int32_t listPage = Get<int32_t>(Bytes, DataAt(First) + 22);
  int64_t offset = Get<uint16_t>(Bytes, DataAt(First) + 26);
  const int32_t count = Get<int32_t>(Bytes, DataAt(First) + 28);
  std::vector<int32_t> pages;
  while (static_cast<int32_t>(pages.size()) < count && listPage > 0) {
    for (; offset + 4 <= kPageSize - kHeader && static_cast<int32_t>(pages.size()) < count;
         offset += 4) {
      if (EntryAt != nullptr) EntryAt->push_back(DataAt(listPage) + offset);
      pages.push_back(Get<int32_t>(Bytes, DataAt(listPage) + offset));
    }
    listPage = NextOf(Bytes, listPage);
    offset = 0;
  }
  return pages;
}

FileMap MapOf(const std::vector<uint8_t>& Bytes) {
  FileMap m;
  m.Pages = (static_cast<int64_t>(Bytes.size()) - kFirstPage) / kPageSize;
  // The table list: the system directory (page 2) names it.
  const int64_t directory = DataAt(2) + 10;
  for (int32_t i = 0; i < Get<int32_t>(Bytes, DataAt(2) + 1) / 5; ++i)
    if (Bytes[static_cast<size_t>(directory + 5 * i)] == 1)
      m.TableListChain = ChainOf(Bytes, Get<int32_t>(Bytes, directory + 5 * i + 1));
  std::vector<uint8_t> list;
  for (int32_t p : m.TableListChain)
    list.insert(list.end(), Bytes.begin() + DataAt(p), Bytes.begin() + PageAt(p + 1));
  const int32_t listSize = Get<int32_t>(list, 1);
  for (int64_t at = 10; at + 272 <= 10 + listSize; at += 272) {
    const std::string name(reinterpret_cast<const char*>(list.data() + at + 1), list[at]);
    m.Metadata[name] = Get<int32_t>(list, at + 260);
    m.MostUpdated[name] = Get<int32_t>(list, at + 264);
    m.Locks[name] = Get<int32_t>(list, at + 268);
  }
  m.NoteMetadataChain = ChainOf(Bytes, m.Metadata["Note"]);
  m.GuestMetadataChain = ChainOf(Bytes, m.Metadata["Guest"]);
  for (int32_t p = 0; p < m.Pages; ++p) {
    const uint16_t type = TypeOf(Bytes, p);
    if (type == 10 && m.GuestRecordPages.empty()) {
      // Guest's rows hold the name 'Ann'; the notes' do not.
      const auto begin = Bytes.begin() + DataAt(p), end = Bytes.begin() + PageAt(p + 1);
      const std::string ann = "Ann";
      if (std::search(begin, end, ann.begin(), ann.end()) != end) m.GuestRecordPages.push_back(p);
    }
    if (type != 11 || Get<uint16_t>(Bytes, DataAt(p)) != 0xFFFF) continue;
    const int32_t blocks = Get<int32_t>(Bytes, DataAt(p) + 2);
    const int32_t count = Get<int32_t>(Bytes, DataAt(p) + 28);
    if (blocks > 0) {
      if (m.ZipBlob < 0) m.ZipBlob = p;
    } else if (count == 3 && Get<uint16_t>(Bytes, DataAt(p) + 26) == kPageSize - kHeader - 4) {
      m.PlainBlob = p;
    } else if (m.OtherPlainBlob < 0) {
      m.OtherPlainBlob = p;
    }
  }
  m.GuestPages = m.GuestRecordPages;
  m.GuestPages.insert(m.GuestPages.end(), m.GuestMetadataChain.begin(), m.GuestMetadataChain.end());
  m.GuestPages.push_back(m.MostUpdated["Guest"]);
  m.GuestPages.push_back(m.Locks["Guest"]);
  // A page of small items: a BLOB page that no large value lists.
  std::set<int32_t> large;
  for (int32_t p = 0; p < m.Pages; ++p) {
    if (TypeOf(Bytes, p) != 11 || Get<uint16_t>(Bytes, DataAt(p)) != 0xFFFF) continue;
    for (int32_t listed : BlobPages(Bytes, p)) large.insert(listed);
    for (int32_t list = Get<int32_t>(Bytes, DataAt(p) + 22); list > 0 && large.size() < 1000;
         list = NextOf(Bytes, list))
      large.insert(list);
  }
  for (int32_t p = 0; p < m.Pages && m.SmallBlobPage < 0; ++p)
    if (TypeOf(Bytes, p) == 11 && large.count(p) == 0) m.SmallBlobPage = p;
  return m;
}

struct Damage {
  const char* Name;
  std::function<void(std::vector<uint8_t>&, const FileMap&)> Apply;
  // Bytes that nothing reads back as a fact about the data, which the
  // checker may pass.
  bool Harmless = false;
};

// What the child found, sent back through a pipe.
struct Outcome {
  int32_t Finished = 0;  // 1 when the child got through every step
  int32_t CheckerSound = -1;
  // Guests read before and after the notes were changed, and the guests'
  // own pages that the changes marked freed or gave another type.
  int32_t GuestRowsBefore = -1, GuestRowsAfter = -1, GuestPagesLost = -1;
  int64_t FileSize = -1;
};

void Run(const std::string& Statement) {
  vex::TVEXQuery query(nullptr);
  query.SetDatabaseName("HOSTILE");
  query.SQL().SetText(Statement);
  query.ExecSQL();
}

template <class Step>
void Try(Step&& Do) {
  try {
    Do();
  } catch (const rtl::Exception&) {
  }
}

// Opens the file as database HOSTILE and runs Do; false when the open fails.
template <class Step>
bool WithDatabase(const std::string& Path, Step&& Do) {
  vex::TVEXDatabase database(nullptr);
  database.SetDatabaseName("HOSTILE");
  database.SetDatabaseFileName(Path);
  database.SetSilentMode(true);
  try {
    database.Open();
  } catch (const rtl::Exception&) {
    return false;
  }
  Do();
  Try([&] { database.Close(); });
  return true;
}

// The guests read whole, every field: the rows read, -1 when reading them
// failed or the file did not open.
int32_t ReadGuests(const std::string& Path) {
  int32_t rows = -1;
  WithDatabase(Path, [&] {
    try {
      vex::TVEXTable guests(nullptr);
      guests.SetDatabaseName("HOSTILE");
      guests.SetTableName("Guest");
      guests.Open();
      int32_t read = 0;
      for (guests.First(); !guests.Eof() && read < 100; guests.Next(), ++read) {
        for (int32_t i = 0; i < guests.FieldCount(); ++i) guests.Fields()[i]->AsString();
      }
      guests.Close();
      rows = read;
    } catch (const rtl::Exception&) {
    }
  });
  return rows;
}

// Every note's BLOBs rewritten (each old value deleted), a row deleted, one
// added, the BLOBs cleared, then the table dropped; each step may fail with
// an engine error.
void ChangeNotes(const std::string& Path) {
  WithDatabase(Path, [&] {
    const std::string big = seeddb::Letters(2500, 99);
    Try([&] { Run("UPDATE Note SET RAW = '" + big + "', ZIP = '" + big + "', TXT = 'new'"); });
    Try([&] { Run("DELETE FROM Note WHERE ID = 2"); });
    Try([&] { Run("INSERT INTO Note (ID, RAW, ZIP, TXT) VALUES (9, '" + big + "', 'z', 't')"); });
    Try([&] { Run("UPDATE Note SET RAW = NULL, ZIP = NULL, TXT = NULL"); });
    Try([&] { Run("DROP TABLE Note"); });
  });
}

// The pages of Pages that Bytes holds marked freed or of another type than
// Valid does.
int32_t PagesLost(const std::vector<uint8_t>& Valid, const std::vector<uint8_t>& Bytes,
                  const std::vector<int32_t>& Pages) {
  int32_t lost = 0;
  for (const int32_t p : Pages) {
    if (PageAt(p + 1) > static_cast<int64_t>(Bytes.size()) ||
        Get<int32_t>(Bytes, PageAt(p) + 4) == 0x7FFFFFFF || TypeOf(Bytes, p) != TypeOf(Valid, p))
      ++lost;
  }
  return lost;
}

Outcome RunInChild(const std::string& Path, const std::vector<uint8_t>& Valid,
                   const std::vector<int32_t>& GuestPages) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(kAlarmSeconds);
    Outcome outcome;
    try {
      outcome.CheckerSound = dbwalk::OpenWalkAndCheck(Path).CheckerSound ? 1 : 0;
      outcome.GuestRowsBefore = ReadGuests(Path);
      ChangeNotes(Path);
      outcome.GuestRowsAfter = ReadGuests(Path);
      outcome.GuestPagesLost = PagesLost(Valid, dbwalk::ReadBytes(Path), GuestPages);
      std::error_code error;
      outcome.FileSize = static_cast<int64_t>(std::filesystem::file_size(Path, error));
      outcome.Finished = 1;
    } catch (...) {
    }
    const ssize_t written = ::write(fds[1], &outcome, sizeof outcome);
    ::_exit(written == sizeof outcome ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome outcome;
  const ssize_t got = ::read(fds[0], &outcome, sizeof outcome);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof outcome) {
    ADD_FAILURE() << "the child died, status " << status;
    return {};
  }
  return outcome;
}

class HostileStructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir.SkipFileCheck();
    FPath = FDir / "hostile.vex";
    seeddb::MakeDatabase(FPath, false, seeddb::LinkedPages());
    FValid = dbwalk::ReadBytes(FPath);
    FMap = MapOf(FValid);
    ASSERT_EQ(FMap.TableListChain.size(), 2u);
    ASSERT_GE(FMap.NoteMetadataChain.size(), 2u);
    ASSERT_FALSE(FMap.GuestRecordPages.empty());
    ASSERT_GE(FMap.PlainBlob, 0);
    ASSERT_GE(FMap.OtherPlainBlob, 0);
    ASSERT_GE(FMap.ZipBlob, 0);
    ASSERT_GE(FMap.SmallBlobPage, 0);
    // The valid file passes, and its guests survive the changes.
    dbwalk::WriteBytes(FPath, FValid.data(), FValid.size());
    const Outcome sound = RunInChild(FPath, FValid, FMap.GuestPages);
    ASSERT_EQ(sound.CheckerSound, 1);
    ASSERT_EQ(sound.GuestRowsBefore, 4);
    ASSERT_EQ(sound.GuestRowsAfter, 4);
    ASSERT_EQ(sound.GuestPagesLost, 0);
  }

  void RunCases(const std::vector<Damage>& Cases) {
    for (const Damage& d : Cases) {
      SCOPED_TRACE(d.Name);
      std::vector<uint8_t> bytes = FValid;
      d.Apply(bytes, FMap);
      ASSERT_NE(bytes, FValid);
      dbwalk::WriteBytes(FPath, bytes.data(), bytes.size());
      std::filesystem::remove(FPath + "-journal");
      const Outcome outcome = RunInChild(FPath, FValid, FMap.GuestPages);
      EXPECT_EQ(outcome.Finished, 1);
      if (!d.Harmless) {
        EXPECT_EQ(outcome.CheckerSound, 0) << "the checker passed a damaged file";
      }
      if (outcome.GuestRowsBefore == 4) {
        EXPECT_EQ(outcome.GuestRowsAfter, 4) << "the damage spread to the guests";
        EXPECT_EQ(outcome.GuestPagesLost, 0) << "the changes freed pages of the guests";
      }
      // The changes add a few pages at most.
      EXPECT_LT(outcome.FileSize, static_cast<int64_t>(FValid.size()) + 64 * kPageSize);
    }
  }

  testsupport::ScratchDir FDir;
  std::string FPath;
  std::vector<uint8_t> FValid;
  FileMap FMap;
};

TEST_F(HostileStructureTest, DamagedFreeSpaceMaps) {
  const int64_t pfs = DataAt(0), eam = DataAt(1);
  RunCases({
      {"PFS: the bits of every used page cleared",
       [&](auto& f, auto& m) {
         for (int64_t p = 2; p < m.Pages; ++p)
           f[pfs + p / 8] &= static_cast<uint8_t>(~(1 << (p % 8)));
       }},
      {"PFS: the guests' record page marked free",
       [&](auto& f, auto& m) {
         const int64_t p = m.GuestRecordPages[0];
         f[pfs + p / 8] &= static_cast<uint8_t>(~(1 << (p % 8)));
       }},
      {"PFS: every bit set, past the page count too",
       [&](auto& f, auto&) { std::memset(f.data() + pfs, 0xFF, kPageSize - kHeader); }},
      {"PFS page zeroed", [&](auto& f, auto&) { std::memset(f.data() + PageAt(0), 0, kPageSize); }},
      {"PFS page typed EAM", [&](auto& f, auto&) { Put<uint16_t>(f, PageAt(0) + 8, 2); }},
      {"EAM: every extent full", [&](auto& f, auto&) { std::memset(f.data() + eam, 0xFF, 64); }},
      // An EAM entry only steers the search for a free page.
      {"EAM: no extent described", [&](auto& f, auto&) { std::memset(f.data() + eam, 0, 64); },
       true},
      {"EAM page typed PFS", [&](auto& f, auto&) { Put<uint16_t>(f, PageAt(1) + 8, 3); }},
      {"header: last used page below the used ones",
       [](auto& f, auto&) { Put<int32_t>(f, 34, 2); }},
      {"header: page count below the used pages",
       [](auto& f, auto& m) { Put<int32_t>(f, 30, static_cast<int32_t>(m.Pages / 2)); }},
  });
}

TEST_F(HostileStructureTest, DamagedInternalFileChains) {
  RunCases({
      {"table list: the last page leads back to the first",
       [](auto& f, auto& m) { SetNext(f, m.TableListChain[1], m.TableListChain[0]); }},
      {"table list: the first page leads to itself",
       [](auto& f, auto& m) { SetNext(f, m.TableListChain[0], m.TableListChain[0]); }},
      {"table list: the chain leads past the file",
       [](auto& f, auto& m) { SetNext(f, m.TableListChain[0], 1000000); }},
      {"notes' metadata: the last page leads back to the first",
       [](auto& f, auto& m) { SetNext(f, m.NoteMetadataChain.back(), m.NoteMetadataChain[0]); }},
      {"notes' metadata: the chain leads into a guests' record page",
       [](auto& f, auto& m) { SetNext(f, m.NoteMetadataChain[0], m.GuestRecordPages[0]); }},
      {"notes' metadata: the chain leads into the guests' metadata",
       [](auto& f, auto& m) {
         SetNext(
             f, m.NoteMetadataChain[0],
             m.GuestMetadataChain.size() > 1 ? m.GuestMetadataChain[1] : m.GuestMetadataChain[0]);
       }},
      {"notes' metadata: the chain leads past the file",
       [](auto& f, auto& m) { SetNext(f, m.NoteMetadataChain[0], 1000000); }},
      {"notes' metadata: the chain leads to a map page",
       [](auto& f, auto& m) { SetNext(f, m.NoteMetadataChain[0], 0); }},
      {"notes' metadata: stored size past its chain",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.NoteMetadataChain[0]) + 1, 100000); }},
      {"notes' metadata: stored size negative",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.NoteMetadataChain[0]) + 1, -5); }},
      {"notes' state file leads to itself",
       [](auto& f, auto& m) { SetNext(f, m.MostUpdated.at("Note"), m.MostUpdated.at("Note")); }},
      {"notes' state file leads into the guests' state file",
       [](auto& f, auto& m) { SetNext(f, m.MostUpdated.at("Note"), m.MostUpdated.at("Guest")); }},
      {"notes' locks file leads to itself",
       [](auto& f, auto& m) { SetNext(f, m.Locks.at("Note"), m.Locks.at("Note")); }},
      {"notes' locks file leads into the guests' locks file",
       [](auto& f, auto& m) { SetNext(f, m.Locks.at("Note"), m.Locks.at("Guest")); }},
      {"system directory leads to itself", [](auto& f, auto&) { SetNext(f, 2, 2); }},
  });
}

TEST_F(HostileStructureTest, DamagedBlobPageLists) {
  const auto entries = [](const std::vector<uint8_t>& f, int32_t first) {
    std::vector<int64_t> at;
    BlobPages(f, first, &at);
    return at;
  };
  RunCases({
      {"list page past the file",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.PlainBlob) + 22, 1000000); }},
      {"list offset past the page",
       [](auto& f, auto& m) { Put<uint16_t>(f, DataAt(m.PlainBlob) + 26, 2000); }},
      {"page count one more than the stored size needs",
       [](auto& f, auto& m) {
         Put<int32_t>(f, DataAt(m.PlainBlob) + 28, Get<int32_t>(f, DataAt(m.PlainBlob) + 28) + 1);
       }},
      {"stored size of a terabyte",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.PlainBlob) + 6, int64_t{1} << 40); }},
      {"stored size negative",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.PlainBlob) + 6, -1); }},
      {"list chain loops on its first list page",
       [](auto& f, auto& m) {
         const int32_t listPage = Get<int32_t>(f, DataAt(m.PlainBlob) + 22);
         SetNext(f, listPage, listPage);
       }},
      {"list chain leads into the guests' record page",
       [](auto& f, auto& m) {
         SetNext(f, Get<int32_t>(f, DataAt(m.PlainBlob) + 22), m.GuestRecordPages[0]);
       }},
      {"a data page of the guests' records",
       [&](auto& f, auto& m) {
         Put<int32_t>(f, entries(f, m.PlainBlob)[1], m.GuestRecordPages[0]);
       }},
      {"a data page that is the table list",
       [&](auto& f, auto& m) { Put<int32_t>(f, entries(f, m.PlainBlob)[2], m.TableListChain[0]); }},
      {"a data page that is the guests' metadata",
       [&](auto& f, auto& m) {
         Put<int32_t>(f, entries(f, m.PlainBlob)[2], m.Metadata.at("Guest"));
       }},
      {"a data page that is a map page",
       [&](auto& f, auto& m) { Put<int32_t>(f, entries(f, m.PlainBlob)[1], 1); }},
      {"a data page past the file",
       [&](auto& f, auto& m) { Put<int32_t>(f, entries(f, m.PlainBlob)[1], 1000000); }},
      {"a data page listed twice",
       [&](auto& f, auto& m) {
         Put<int32_t>(f, entries(f, m.PlainBlob)[2], Get<int32_t>(f, entries(f, m.PlainBlob)[1]));
       }},
      {"a data page that another value lists",
       [&](auto& f, auto& m) {
         Put<int32_t>(f, entries(f, m.PlainBlob)[1],
                      Get<int32_t>(f, entries(f, m.OtherPlainBlob)[1]));
       }},
      {"the first entry another value's first page",
       [&](auto& f, auto& m) { Put<int32_t>(f, entries(f, m.PlainBlob)[0], m.OtherPlainBlob); }},
      {"block count of the compressed value huge",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.ZipBlob) + 2, 0x7FFFFFFF); }},
      {"uncompressed size of the plain value huge",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.PlainBlob) + 14, int64_t{1} << 40); }},
      // A compressed value's size is the sum of its blocks; this one is not
      // read back.
      {"uncompressed size of the compressed value huge",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.ZipBlob) + 14, int64_t{1} << 40); }, true},
      // The first block header follows the descriptor (data offset 32).
      {"first block: compressed size past the value",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.ZipBlob) + 32, 1000000); }},
      {"first block: compressed size zero",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.ZipBlob) + 32, 0); }},
      {"first block: uncompressed size past the block size",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.ZipBlob) + 36, 1000000); }},
      {"first block: uncompressed size that lies by one",
       [](auto& f, auto& m) { Put<int32_t>(f, DataAt(m.ZipBlob) + 36, 63); }},
      {"first block: next header offset that lies",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.ZipBlob) + 44, 1 << 20); }},
      {"small items: the first item's size past the page",
       [](auto& f, auto& m) { Put<int64_t>(f, DataAt(m.SmallBlobPage) + 2 + 6, 1000000); }},
      {"small items: a count of 65535",
       [](auto& f, auto& m) { Put<uint16_t>(f, DataAt(m.SmallBlobPage), 0xFFFF); }},
  });
}

}  // namespace
