// A host's booking screen in a process of its own, for the tests that run it
// against the plug-in's retrievals on one database file:
//
//   host-writer FILE COUNT SEED FIRSTDAY DAYS ORDER
//
// opens FILE multi-user and books COUNT stays as HostWriterRun.h describes,
// ORDER one of guest-first, reservation-first, check-then-post, guests-only.
// Prints "booked N wait W" (the stays it could book, the most milliseconds
// one booking slept in lock waits) and exits 0; prints the failure and exits
// 1 when one raises.
//
//   host-writer hold FILE TABLE FIELD VALUE
//
// keeps the row of TABLE whose FIELD reads VALUE in an edit (RowHold),
// prints "held" once it is, and lets it go when its standard input ends;
// prints "released" and exits 0 (1 when the row cannot be held).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "HostWriterRun.h"
#include "components/VEXEngineState.h"
#include "foundation/VEXStartup.h"
#include "os/Clock.h"
#include "sql/expression/VEXExpression.h"

namespace {

int Hold(char** argv) {
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  int rc = 0;
  try {
    hostwriter::RowHold hold(argv[2], argv[3], argv[4], argv[5], "RowHolder");
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host-writer: %s\n", e.what());
    rc = 1;
  }
  if (rc == 0) std::printf("released\n");
  vex::StopEngine();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "hold") return Hold(argv);
  hostwriter::TOptions options;
  if (argc != 7 || !hostwriter::ParseOrder(argv[6], options.Order)) {
    std::fprintf(stderr, "usage: host-writer FILE COUNT SEED FIRSTDAY DAYS ORDER\n");
    return 2;
  }
  options.File = argv[1];
  options.Count = std::atoi(argv[2]);
  options.Seed = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  options.FirstDay = std::atof(argv[4]);
  options.Days = std::atoi(argv[5]);
  hostwriter::SleepCounter counter(os::CurrentClock());
  os::ScopedClock counting(counter);
  vex::AddComponentsStartupSteps();
  vex::AddSqlStartupSteps();
  vex::StartEngine();
  hostwriter::TResult result;
  try {
    result = hostwriter::Run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host-writer: %s\n", e.what());
    vex::StopEngine();
    return 1;
  }
  std::printf("booked %d wait %llu\n", result.Booked,
              static_cast<unsigned long long>(result.LongestWaitMs));
  vex::StopEngine();
  return 0;
}
