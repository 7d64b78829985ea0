// Everything a finished run or decoded log knows, for the closing table and
// the verdict.

#ifndef WATCHDOGCDR_TOOLS_RUNRESULT_H
#define WATCHDOGCDR_TOOLS_RUNRESULT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "LogLine.h"
#include "StageStatistics.h"
#include "Timeline.h"

namespace wdctool {

// One "hang" step as it played out.
struct HangRecord {
    std::string thread;
    pid_t tid = 0;
    int line = 0;
    std::string function;  // the function the thread was stuck in
    bool shown = false;    // a dump showed that function on this thread
};

struct RunResult {
    Clock::time_point start;
    Clock::time_point end;
    std::vector<StageRecord> stages;
    std::vector<HangRecord> hangs;
    bool checksExpectations = true;    // a scenario's run; a captured log has none
    size_t expected = 0;               // diagnostics the scenario expects
    std::vector<std::string> missing;  // those that never came
    std::vector<StageFigures> statistics;
    std::vector<std::string> notes;  // what the reader could not follow, said at the end
};

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_RUNRESULT_H
