// The host's own copy of the engine, started for the life of one object: for
// making and reading the hotel's database in the host's process (the plug-in
// library starts its own copy when it is loaded).
#pragma once

#include "components/VEXEngineState.h"
#include "foundation/VEXStartup.h"
#include "sql/expression/VEXExpression.h"

namespace lodgemark {

class HostEngine {
 public:
  HostEngine() {
    vex::AddComponentsStartupSteps();
    vex::AddSqlStartupSteps();
    vex::StartEngine();
  }
  ~HostEngine() { vex::StopEngine(); }
  HostEngine(const HostEngine&) = delete;
  HostEngine& operator=(const HostEngine&) = delete;
};

}  // namespace lodgemark
