// Costs of each stage over a whole log: how often it ran, its percentiles
// and its worst, how often it breached each level, and how many of its runs
// were dropped or never ended. Stages are grouped by their name without the
// thread-id suffix. The figures come from the very records the stage table
// lists, with the cost the table shows.

#ifndef WATCHDOGCDR_TOOLS_STAGESTATISTICS_H
#define WATCHDOGCDR_TOOLS_STAGESTATISTICS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Timeline.h"

namespace wdctool {

// How the tool knows a stage's cost.
enum class CostKind {
    kMeasured,  // the library's: an evaluation, the scan, an "ended after" line
    kAtLeast,   // a line saw it open that long; its end is not in the log
    kSeen,      // the time the tool saw it open: dropped unevaluated, or still open
};

struct StageCost {
    int32_t ms;
    CostKind kind;
};

// The cost of `record` as the table, the JSON and the statistics give it: the
// time it really took once the library says so, else what it was timed at.
StageCost CostOf(const StageRecord& record, Clock::time_point logEnd);

struct StageFigures {
    std::string stage;
    size_t runs = 0;   // every run of the stage the log holds
    size_t count = 0;  // runs whose cost the library measured; the percentiles are theirs
    int32_t p50Ms = 0;
    int32_t p90Ms = 0;
    int32_t p99Ms = 0;
    int32_t maxMs = 0;
    size_t lv1Breaches = 0;
    size_t lv2Breaches = 0;  // time-outs of the scan included
    size_t dropped = 0;      // by the family end mark, unevaluated
    size_t neverEnded = 0;   // open at the end of the log, or dropped by the scan and never ended
};

class StageStatistics {
  public:
    void Add(const StageRecord& record, Clock::time_point logEnd);
    // One row per stage name, in name order.
    std::vector<StageFigures> Figures() const;
    bool Empty() const { return mStages.empty(); }

  private:
    struct Costs {
        std::vector<int32_t> costs;
        size_t runs = 0;
        size_t lv1 = 0;
        size_t lv2 = 0;
        size_t dropped = 0;
        size_t neverEnded = 0;
    };
    std::map<std::string, Costs> mStages;
};

// The nearest-rank percentile `percent` of `sorted`, which is not empty.
int32_t Percentile(const std::vector<int32_t>& sorted, int percent);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_STAGESTATISTICS_H
