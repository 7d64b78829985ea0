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

// The outcome as prose, for people ("timed out, backtrace dumped").
std::string OutcomeText(const StageRecord& record);
// The outcome as one token, for programs: "ok", "open", "dropped", "jank",
// "backtrace", "breach" (not reported), "backtrace_requested",
// "timer_already_armed", "timer_armed", "timer_fired".
const char* OutcomeToken(const StageRecord& record);
// Which level the stage breached: "none", "lv1", "lv2", "timed_out".
const char* BreachToken(const StageRecord& record);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_STAGESUMMARY_H
