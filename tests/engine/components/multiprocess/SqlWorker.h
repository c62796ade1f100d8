// Statements committed by another process: the dataset worker's "sql"
// command (worker/DataSetWorker.cpp) opens File in a connection of its own
// and runs each text in turn, each a commit of its own. Only the test
// programs that know DATASET_WORKER include it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/WorkerProcesses.h"

namespace vextest {

// Runs Texts in the worker on File and expects it to end well before
// Watchdog.
inline void CommitInWorker(const std::string& File, const std::vector<std::string>& Texts,
                           std::chrono::seconds Watchdog) {
  std::vector<std::string> args{File, "sql"};
  args.insert(args.end(), Texts.begin(), Texts.end());
  testsupport::WorkerProcesses workers(DATASET_WORKER);
  workers.Start(args);
  ASSERT_EQ(workers.WaitAll(Watchdog).front(), 0);
}

}  // namespace vextest
