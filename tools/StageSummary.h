// How one stage of a run is described in the closing table, the JSON summary
// and the trace.

#ifndef WATCHDOGCDR_TOOLS_STAGESUMMARY_H
#define WATCHDOGCDR_TOOLS_STAGESUMMARY_H

#include <optional>
#include <string>

#include "Timeline.h"

namespace wdctool {

// The cost in ms: measured by the library, or, for a stage that it dropped
// unevaluated or that is still open, the time the tool saw it open.
int32_t CostMs(const StageRecord& record, Clock::time_point runEnd);
bool CostMeasured(const StageRecord& record);

// The threshold that decided the outcome, and its level: the breached one,
// else the lower of the two levels (the one the stage came closest to).
struct Threshold {
    int32_t ms;
    int level;
};
Threshold DecidingThreshold(const StageRecord& record);

std::string OutcomeText(const StageRecord& record);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_STAGESUMMARY_H
