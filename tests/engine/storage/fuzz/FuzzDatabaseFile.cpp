// Fuzzes a database file: the input is the whole file, opened as a user opens
// one, every table walked in its physical order and through each index with
// every field read (BLOBs included), then checked by the file checker. A
// damaged file may be refused or fail part-way with an engine error; a refused
// open must leave the file's bytes as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../../sql/fuzz/FuzzFixture.h"
#include "DatabaseWalk.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sqlfuzz::StartOnce();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string path = "fuzzed.vex";
  dbwalk::WriteBytes(path, Data, Size);
  const dbwalk::WalkOutcome outcome = dbwalk::OpenWalkAndCheck(path);
  if (outcome.RefusedFileChanged) {
    std::fprintf(stderr, "a refused open wrote to the file\n");
    std::abort();
  }
  return 0;
}
