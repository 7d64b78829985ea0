// Plays a scenario against the process-wide monitor and follows the log to
// see what the library and the service made of it.

#ifndef WATCHDOGCDR_TOOLS_SCENARIORUNNER_H
#define WATCHDOGCDR_TOOLS_SCENARIORUNNER_H

#include <string>

#include "HangGate.h"
#include "Reporter.h"
#include "RunResult.h"
#include "Scenario.h"

namespace wdctool {

struct RunPlan {
    const Scenario* scenario;
    std::string fileName;  // for the "file:line" of missing diagnostics
    std::string title;
    HangFunction hang;
    std::string hangFunctionName;  // what a dump shows for `hang`
};

// The log tap must be installed, and the working directory and properties
// set up, before this first creates the monitor.
RunResult RunScenario(const RunPlan& plan, Reporter& reporter);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_SCENARIORUNNER_H
