// Cost evaluation of stages against their level-1 and level-2 thresholds.

#include <WatchDogCdr.h>

#include <cstdint>

#include "contract/LogContract.h"
#include "monitor/DeferredOutput.h"
#include "monitor/StageCost.h"
#include "monitor/StageTables.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

// The part of `name` before its first dash; the whole name when it has none.
std::string_view BaseNameOf(const std::string& name) {
    return std::string_view(name).substr(0, name.find('-'));
}

}  // namespace

std::string WatchDogCdr::GetNameWithoutSuffix(const std::string& name) {
    return std::string(BaseNameOf(name));
}

bool WatchDogCdr::CheckTimeCost(std::string name, int64_t timeCost) {
    const bool debug = m_output->DebugOn();
    WDC_DEFER_DEBUG(*m_output, logcontract::kEnterLine, logcontract::kEndEvaluationOperation);
    const int32_t lv2 = TimeOutOf(name);
    // Most stages end well under every level-1 threshold: the table is read
    // only when the cost can reach one or the debug line shows it.
    const bool lv1Reachable = timeCost >= kSmallestLv1ThresholdMs;
    const int32_t lv1 = lv1Reachable || debug ? Lv1ThresholdOf(BaseNameOf(name)) : INT32_MAX;
    WDC_DEFER_DEBUG(*m_output, logcontract::kEvaluatedLine, logcontract::kEndEvaluationOperation,
                    name.c_str(), ClampedMs(timeCost), lv1, lv2);

    const bool reachedLv1 = timeCost >= lv1;
    const bool reachedLv2 = timeCost >= lv2;
    if (!reachedLv1 && !reachedLv2)
        return false;
    if (reachedLv1) {
        WDC_DEFER_DEBUG(*m_output, logcontract::kExceededLv1Line,
                        logcontract::kEndEvaluationOperation, name.c_str(), ClampedMs(timeCost),
                        lv1);
    }
    if (reachedLv2) {
        WDC_DEFER_DEBUG(*m_output, logcontract::kExceededLv2Line,
                        logcontract::kEndEvaluationOperation, name.c_str(), ClampedMs(timeCost),
                        lv2);
    }
    const THRESHOLD_TPYE type = reachedLv2 ? THRESHOLD_LV2 : THRESHOLD_LV1;
    TraceInstant(reachedLv2 ? "breach lv2" : "breach lv1", name);
    m_timeoutList.push_front({type, std::move(name), ClampedMs(timeCost), reachedLv2 ? lv2 : lv1});
    return true;
}

bool WatchDogCdr::CheckTimeCostLoop(std::string name, int64_t timeCost) {
    return ReachedTimeOut(name, timeCost, TimeOutOf(name));
}

// The level-2 threshold of `name`; a name without one gets 0, which stays.
int32_t WatchDogCdr::TimeOutOf(const std::string& name) {
    return m_timeoutThresholdMap.try_emplace(name, 0).first->second;
}

// The scan's evaluation of an open stage against its time-out `lv2`, which
// the scan looks up once for this and for the stage's sample.
bool WatchDogCdr::ReachedTimeOut(const std::string& name, int64_t timeCost, int32_t lv2) {
    WDC_DEFER_DEBUG(*m_output, logcontract::kEnterLine, logcontract::kScanEvaluationOperation);
    WDC_DEFER_DEBUG(*m_output,
                    "[WatchDogCdr]%s() name(%s), timeCost = %d ms, Lv2ThresholdInMs = %d ms",
                    logcontract::kScanEvaluationOperation, name.c_str(), ClampedMs(timeCost), lv2);
    if (lv2 > timeCost)
        return false;
    TraceInstant("breach lv2", name);
    m_timeoutList.push_front({THRESHOLD_LV2, name, ClampedMs(timeCost), lv2, /*foundByScan=*/true});
    WDC_DEFER_DEBUG(*m_output, logcontract::kTimedOutLine, logcontract::kScanEvaluationOperation,
                    name.c_str(), ClampedMs(timeCost), lv2);
    return true;
}

}  // namespace cdr
