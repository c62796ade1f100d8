// Fuzzes the rollback journal found hot beside a database file: the input is
// the journal's bytes, placed beside a sound file of guests, which is then
// opened as a user opens one (the open plays the journal back), walked and
// checked. The harness sets the header's and every record's CRC right
// before the journal is written (JournalWithRightCrcs), as a hostile journal
// would: a wrong CRC only makes a journal not hot, and the fuzzer would not
// get past it. The journal may be refused or played back; a crash, a
// sanitizer report, a hang or an exception of another kind is a fault. (A
// journal grows the file only as far as the map-page images it holds account
// for: docs/file-formats.md, section 26.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../sql/fuzz/FuzzFixture.h"
#include "DatabaseWalk.h"
#include "JournalSeeds.h"
#include "SeedDatabases.h"

namespace {

std::vector<uint8_t>& SoundFile() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  seeddb::MakeDatabase("sound.vex", false, seeddb::kGuests);
  SoundFile() = dbwalk::ReadBytes("sound.vex");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = "journaled.vex";
  const std::vector<uint8_t>& sound = SoundFile();
  dbwalk::WriteBytes(path, sound.data(), sound.size());
  const std::vector<uint8_t> journal =
      journalseed::JournalWithRightCrcs(std::vector<uint8_t>(Data, Data + Size));
  dbwalk::WriteBytes(path + "-journal", journal.data(), journal.size());
  (void)dbwalk::OpenWalkAndCheck(path);
  return 0;
}
