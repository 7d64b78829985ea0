// Costs of each stage over a whole log: how often it ran, its percentiles
// and its worst, and how often it breached each level. Stages are grouped by
// their name without the thread-id suffix.

#ifndef WATCHDOGCDR_TOOLS_STAGESTATISTICS_H
#define WATCHDOGCDR_TOOLS_STAGESTATISTICS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Timeline.h"

namespace wdctool {

struct StageFigures {
    std::string stage;
    size_t count = 0;  // runs whose cost the library measured
    int32_t p50Ms = 0;
    int32_t p90Ms = 0;
    int32_t p99Ms = 0;
    int32_t maxMs = 0;
    size_t lv1Breaches = 0;
    size_t lv2Breaches = 0;  // time-outs of the scan included
};

class StageStatistics {
  public:
    void Add(const StageRecord& record);
    // One row per stage with a measured cost, in name order.
    std::vector<StageFigures> Figures() const;
    bool Empty() const { return mStages.empty(); }

  private:
    struct Costs {
        std::vector<int32_t> costs;
        size_t lv1 = 0;
        size_t lv2 = 0;
    };
    std::map<std::string, Costs> mStages;
};

// The nearest-rank percentile `percent` of `sorted`, which is not empty.
int32_t Percentile(const std::vector<int32_t>& sorted, int percent);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_STAGESTATISTICS_H
