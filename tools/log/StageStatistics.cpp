#include "StageStatistics.h"

#include <algorithm>

namespace wdctool {

void StageStatistics::Add(const StageRecord& record) {
    if (!record.costMs)
        return;
    Costs& costs = mStages[BaseStageName(record.stage)];
    costs.costs.push_back(record.realCostMs.value_or(*record.costMs));
    costs.lv1 += record.breachLevel == 1 ? 1 : 0;
    costs.lv2 += record.breachLevel == 2 ? 1 : 0;
}

std::vector<StageFigures> StageStatistics::Figures() const {
    std::vector<StageFigures> figures;
    for (const auto& [stage, costs] : mStages) {
        std::vector<int32_t> sorted = costs.costs;
        std::sort(sorted.begin(), sorted.end());
        figures.push_back({stage, sorted.size(), Percentile(sorted, 50), Percentile(sorted, 90),
                           Percentile(sorted, 99), sorted.back(), costs.lv1, costs.lv2});
    }
    return figures;
}

int32_t Percentile(const std::vector<int32_t>& sorted, int percent) {
    // Rank ceil(percent/100 * n), counted from 1.
    const size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
    return sorted[std::max<size_t>(rank, 1) - 1];
}

}  // namespace wdctool
