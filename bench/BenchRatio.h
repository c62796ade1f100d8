// The report of every benchmark program (support/BenchMain.cpp), for those
// that measure the engine beside a peer library in the same run. A benchmark named "Engine_<case>"
// and one named "Peer_<case>" (same suffix, arguments included) form a pair; after the ordinary
// table the program prints, per pair, engine time ÷ peer time by CPU time and by wall time: above
// 1 the peer is that many times faster, below 1 the engine is. CPU time is the one to compare on
// a shared machine, where waiting for a core swells the wall time of either side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        FFailed = true;
        continue;
      }
      // With repetitions the median stands for the case; otherwise the run.
      const std::string name = run.run_name.str();
      // A case timed by hand (UseManualTime) times CPU time itself, its own or
      // a child process's: that figure stands for both.
      const bool byHand = run.run_name.time_type == "manual_time";
      const TTimes times{byHand ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime(),
                         run.GetAdjustedRealTime()};
      if (run.run_type != Run::RT_Aggregate) {
        FRunTimes[name] = times;
      } else if (run.aggregate_name == "median") {
        FMedianTimes[name] = times;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    bool header = false;
    std::map<std::string, TTimes> times = FRunTimes;
    for (const auto& [name, time] : FMedianTimes) times[name] = time;
    for (const auto& [name, engine] : times) {
      if (name.rfind("Engine_", 0) != 0) continue;
      // A program may pair a case twice: with "Peer_" and with "PeerLayout_"
      // (the peer given the engine's own storage layout), named so.
      for (const char* prefix : {"Peer_", "PeerLayout_"}) {
        const auto peer = times.find(prefix + name.substr(7));
        if (peer == times.end() || peer->second.Cpu <= 0 || peer->second.Wall <= 0) continue;
        if (!header) {
          std::printf("\n%-72s %14s %14s\n", "case", "engine / peer", "(wall time)");
          header = true;
        }
        const std::string label =
            name.substr(7) +
            (std::string(prefix) == "Peer_" ? "" : " [peer in the engine's layout]");
        std::printf("%-72s %14.2f %14.2f\n", label.c_str(), engine.Cpu / peer->second.Cpu,
                    engine.Wall / peer->second.Wall);
      }
    }
    std::fflush(stdout);
  }

  // A case stopped with an error (SkipWithError): the program fails.
  bool Failed() const { return FFailed; }

 private:
  struct TTimes {
    double Cpu = 0;
    double Wall = 0;
  };
  bool FFailed = false;
  std::map<std::string, TTimes> FRunTimes;
  std::map<std::string, TTimes> FMedianTimes;
};

}  // namespace bench
