// A process on a database file that another process (the test) keeps open,
// for the shared crash-point test:
//
//   share_worker commit <database> <k> <ready file> <hold ms> <prelude count>
//                <statement> ...
//       Opens the file on a multi-user database component and runs the first
//       <prelude count> statements (a START TRANSACTION and its changes: the
//       table locks they take stay held), then creates <ready file>, sleeps
//       <hold ms> (so that the test's own transaction comes to wait for those
//       locks) and runs the rest (the COMMIT, or a statement that commits by
//       itself) with the write hook set to end the process at its k-th write
//       (syncs and cuts counted), as a workstation that dies there. With k 0
//       nothing is armed, and the writes the rest made go to <ready file>.
//   share_worker read <database> <state file>
//       Opens the file, as a third connection that comes later, and writes
//       what it finds (SharedFileState.h) to <state file>.
//
// Exit 0 when done, 77 when stopped at the k-th write, 2 for bad arguments,
// 3 when an index walks other rows than its table, 4 when anything fails
// (the message goes to stderr).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "SharedFileState.h"
#include "components/VEXEngineState.h"
#include "foundation/VEXStartup.h"
#include "os/FileFaults.h"
#include "sql/expression/VEXExpression.h"

namespace {

constexpr int kStopped = 77;

int Commit(const std::string& path, uint64_t k, const std::string& ready, int holdMs,
           const std::vector<std::string>& prelude, const std::vector<std::string>& change) {
  auto database = sharedfile::SharedDatabase("Share", path);
  database->Open();
  sharedfile::Run(*database, prelude);
  // Not through the file layer: this is no write of the commit's.
  ::close(::open(ready.c_str(), O_WRONLY | O_CREAT, 0644));
  if (holdMs > 0) ::usleep(static_cast<useconds_t>(holdMs) * 1000);
  if (k > 0)
    os::faults::ArmWriteFault(k, os::faults::WriteFault::ExitProcess, kStopped, true);
  else
    os::faults::ArmWriteFault(UINT64_MAX, os::faults::WriteFault::FailOnce, kStopped, true);
  sharedfile::Run(*database, change);
  const uint64_t writes = os::faults::WritesCounted();
  os::faults::DisarmWriteFault();
  if (k == 0) {
    std::ofstream out(ready, std::ios::trunc);
    out << writes << '\n';
  }
  database->Close();
  return 0;
}

int Read(const std::string& path, const std::string& report) {
  auto database = sharedfile::SharedDatabase("Third", path);
  database->Open();
  std::vector<std::string> mismatches;
  const sharedfile::DatabaseState state = sharedfile::Read(*database, mismatches);
  database->Close();
  std::ofstream(report, std::ios::trunc) << sharedfile::Dump(state);
  for (const std::string& mismatch : mismatches) std::cerr << "share_worker: " << mismatch << '\n';
  return mismatches.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool commit = mode == "commit" && argc >= 7 && std::atoi(argv[6]) <= argc - 7;
  if (!commit && !(mode == "read" && argc == 4)) {
    std::cerr << "usage: share_worker commit <database> <k> <ready> <hold ms> <prelude count> "
                 "<statement> ...\n"
                 "       share_worker read <database> <state file>\n";
    return 2;
  }
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int code = 4;
  try {
    if (commit) {
      const auto preludeEnd = argv + 7 + std::atoi(argv[6]);
      code = Commit(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4], std::atoi(argv[5]),
                    std::vector<std::string>(argv + 7, preludeEnd),
                    std::vector<std::string>(preludeEnd, argv + argc));
    } else {
      code = Read(argv[2], argv[3]);
    }
  } catch (const std::exception& e) {
    std::cerr << "share_worker " << mode << ": " << e.what() << '\n';
  }
  vex::StopEngine();
  return code;
}
