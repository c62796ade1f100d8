// A writer of recognisable batches, for the kill sweep:
//
//   batch_worker <database file> <first batch> <last batch> <progress file>
//
// It opens table "T" of the file (the table of DiskTableFixture.h, without
// BLOB) on a single-user connection and commits batches first .. last, one
// transaction each. Batch j inserts the rows j x 100 + 1 .. j x 100 + n(j)
// (n(j) = 1 + j mod 15) with value j, sets row 1 (the state row) to j and
// deletes row (j - 1) x 100 + 1 of the batch before. So a file that holds
// batch K whole holds exactly BatchImage(K), and anything else shows a batch
// torn or lost. After each commit returns, the batch number is appended to
// the progress file with one write(2), so the test knows every batch that was
// committed before the kill. Exit 0 after the last batch, 2 for bad
// arguments, 4 when anything fails (the message goes to stderr).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "WorkerTable.h"
#include "components/VEXEngineState.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace {

using vex::TVEXDiskDatabaseData;
using vex::TVEXDiskTableData;
using vex::testing::DiskCursor;
using vex::testing::DiskSession;

using Table = vex::testing::WorkerTable;

int Run(const std::string& path, int32_t first, int32_t last,
        const std::string& progress) VEX_NO_THREAD_SAFETY_ANALYSIS {
  const int out = ::open(progress.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out < 0) return 4;
  auto db = std::make_unique<TVEXDiskDatabaseData>();
  db->SetDatabaseName(path);
  DiskSession session(*db);
  session.SetConnected(true);
  DiskCursor cursor(session, "T");
  TVEXDiskTableData& table = Table::Open(*db, cursor);
  for (int32_t j = first; j <= last; ++j) {
    session.StartTransaction();
    for (int32_t i = 1; i <= 1 + j % 15; ++i) {
      if (!Table::Insert(table, cursor, j * 100 + i, j)) return 4;
    }
    if (!Table::Update(table, cursor, 1, j)) return 4;
    if (j > 1 && !Table::Delete(table, cursor, (j - 1) * 100 + 1)) return 4;
    session.Commit(false);
    const std::string line = std::to_string(j) + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
  }
  Table::Close(*db, table, cursor);
  session.SetConnected(false);
  ::close(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: batch_worker <database> <first batch> <last batch> <progress file>\n";
    return 2;
  }
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int code = 4;
  try {
    code = Run(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "batch_worker: " << e.what() << '\n';
  }
  vex::StopEngine();
  return code;
}
