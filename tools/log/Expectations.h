// The verdict of a run: which of the diagnostics that the scenario expects
// (its "expect" lines, and a dump of every hung thread) did not show.

#ifndef WATCHDOGCDR_TOOLS_EXPECTATIONS_H
#define WATCHDOGCDR_TOOLS_EXPECTATIONS_H

#include <string>
#include <vector>

#include "RunResult.h"
#include "Scenario.h"

namespace wdctool {

// One line per missing diagnostic: "file:line: missing ...".
std::vector<std::string> MissingDiagnostics(const Scenario& scenario, const std::string& fileName,
                                            const std::vector<StageRecord>& stages,
                                            const std::vector<HangRecord>& hangs);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_EXPECTATIONS_H
