// The one main of every benchmark program. The engine, with every layer up to
// the plug-in, is started before the first benchmark as the library's load
// starts it, so no program can forget it; it stops at exit after every object
// a benchmark kept in a function-local static, since those were made after the
// stop was registered. After the usual table the engine ÷ peer ratios follow
// (BenchRatio.h). In a smoke run (BenchSize.h) each case runs as briefly as
// google-benchmark allows, on the program's smallest sizes.
#include "BenchMain.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "BenchRatio.h"
#include "BenchSize.h"
#include "ValmoraLibrary.h"

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char smokeTime[] = "--benchmark_min_time=0.000001";
  // Before the user's own arguments, so that one given there still wins.
  if (bench::Smoke()) args.insert(args.begin() + 1, smokeTime);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  try {
    valmora::LibraryLoad();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the engine did not start: %s\n", e.what());
    return 1;
  }
  std::atexit([] { valmora::LibraryUnload(); });
  if (bench::TakeOptionsAndRegister != nullptr) bench::TakeOptionsAndRegister(count, args.data());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return reporter.Failed() ? 1 : 0;
}
