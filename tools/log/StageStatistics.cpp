#include "StageStatistics.h"

#include <algorithm>

namespace wdctool {

StageCost CostOf(const StageRecord& record, Clock::time_point logEnd) {
    if (record.realCostMs)
        return {*record.realCostMs, CostKind::kMeasured};
    if (record.costMs)
        return {*record.costMs, CostKind::kMeasured};
    if (record.fromDefaultLines)
        return {record.seenOpenMs, CostKind::kAtLeast};
    const Clock::time_point end = record.state == StageState::kOpen ? logEnd : record.closed;
    const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(end - record.begun);
    return {static_cast<int32_t>(seen.count()), CostKind::kSeen};
}

void StageStatistics::Add(const StageRecord& record, Clock::time_point logEnd) {
    Costs& costs = mStages[BaseStageName(record.stage)];
    ++costs.runs;
    const StageCost cost = CostOf(record, logEnd);
    if (cost.kind == CostKind::kMeasured)
        costs.costs.push_back(cost.ms);
    costs.lv1 += record.breachLevel == 1 ? 1 : 0;
    costs.lv2 += record.breachLevel == 2 ? 1 : 0;
    costs.dropped += record.state == StageState::kDropped ? 1 : 0;
    costs.neverEnded += StillRunning(record) ? 1 : 0;
}

std::vector<StageFigures> StageStatistics::Figures() const {
    std::vector<StageFigures> figures;
    for (const auto& [stage, costs] : mStages) {
        std::vector<int32_t> sorted = costs.costs;
        std::sort(sorted.begin(), sorted.end());
        StageFigures row;
        row.stage = stage;
        row.runs = costs.runs;
        row.count = sorted.size();
        if (!sorted.empty()) {
            row.p50Ms = Percentile(sorted, 50);
            row.p90Ms = Percentile(sorted, 90);
            row.p99Ms = Percentile(sorted, 99);
            row.maxMs = sorted.back();
        }
        row.lv1Breaches = costs.lv1;
        row.lv2Breaches = costs.lv2;
        row.dropped = costs.dropped;
        row.neverEnded = costs.neverEnded;
        figures.push_back(row);
    }
    return figures;
}

int32_t Percentile(const std::vector<int32_t>& sorted, int percent) {
    // Rank ceil(percent/100 * n), counted from 1.
    const size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
    return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace wdctool
