// How one stage of a run is described in the closing table, the JSON summary
// and the trace.

#ifndef WATCHDOGCDR_TOOLS_STAGESUMMARY_H
#define WATCHDOGCDR_TOOLS_STAGESUMMARY_H

#include <optional>
#include <string>
#include <vector>

#include "StageStatistics.h"
#include "Timeline.h"

namespace wdctool {

// "250 ms"; "~450 ms" as the tool saw it; ">=1450 ms" when the end is not in the log.
std::string CostText(const StageCost& cost);
// "measured", "at_least", "seen".
const char* CostKindToken(CostKind kind);

// The threshold that decided the outcome, and its level: the breached one,
// else the lower of the two levels (the one the stage came closest to).
// `ms` is 0 and `known` false when the log never told it.
struct Threshold {
    int32_t ms;
    int level;
    bool known;
};
Threshold DecidingThreshold(const StageRecord& record);

// The outcome as prose, for people ("timed out, backtrace dumped"), with what
// a record made from the default lines alone cannot know.
std::string OutcomeText(const StageRecord& record);
// What the log did not tell of a record made from the default lines:
// "begin" (reckoned back from a cost or an age), "end", "level", "time-out".
std::vector<std::string> UnknownOf(const StageRecord& record);
// The outcome as one token, for programs: "ok", "open", "dropped", "jank",
// "backtrace", "breach" (not reported), "backtrace_requested",
// "timer_already_armed", "timer_armed", "timer_fired".
const char* OutcomeToken(const StageRecord& record);
// Which level the stage breached: "none", "lv1", "lv2", "timed_out", or
// "unknown" for a backtrace whose breach line is not in the log.
const char* BreachToken(const StageRecord& record);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_STAGESUMMARY_H
