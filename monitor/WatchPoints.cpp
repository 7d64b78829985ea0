// Stage begin and end marks, the callers' entry into the monitor, and the
// setter of a stage's time-out that callers may use between them.

#include <WatchDogCdr.h>
#include <pthread.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <string_view>

#include "contract/LogContract.h"
#include "monitor/DeferredOutput.h"
#include "monitor/MonitorLock.h"
#include "monitor/MonitorLog.h"
#include "monitor/SlowStageWatch.h"
#include "monitor/StageCost.h"
#include "monitor/StageNotes.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

// 0 until the thread first asks. gettid() is a system call, and every watch
// point needs the id, so each thread keeps its own.
thread_local int32_t t_threadId = 0;

// The child of fork() runs on a copy of the forking thread, with a new id.
void ForgetThreadIdInChild() {
    t_threadId = 0;
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

// The calling thread's kernel thread id.
int32_t CurrentThreadId() {
    if (t_threadId == 0)
        t_threadId = static_cast<int32_t>(gettid());
    return t_threadId;
}

}  // namespace

void WatchDogCdr::SetWatchDogPoint(std::string name, WATCHDOG_FLAG pointType, int32_t timeoutInMs,
                                   bool appendTid) {
    const int32_t threadId = CurrentThreadId();
    // An empty name is refused below, with or without the suffix.
    if (appendTid && !name.empty())
        name += "-" + std::to_string(threadId);
    const bool debug = WDC_DEBUG_ON();
    WDC_LOGD_IF(debug, logcontract::kWatchPointLine, logcontract::kWatchPointOperation,
                name.c_str(), pointType, timeoutInMs);
    if (name.empty()) {
        WDC_LOGE("[WatchDogCdr]%s() error: name is null", "SetWatchDogPoint");
        return;
    }
    if (static_cast<uint32_t>(pointType) >= 2) {
        WDC_LOGE("[WatchDogCdr]%s() error: pointType %d out of range", "SetWatchDogPoint",
                 pointType);
        return;
    }
    TraceWatchPoint(name, pointType, appendTid);

    MonitorLock lock(*this, debug);
    if (m_dogSleep) {
        pthread_cond_signal(&m_cond);
        m_dogSleep = false;
    }
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    if (pointType == WATCHDOG_BEGIN) {
        m_timeoutThresholdMap[name] = timeoutInMs;
        m_watchdogMonitorMap.try_emplace(name, now);  // an open stage keeps its first stamp
        m_tidMap[name] = threadId;
        m_slowStages->Begun(name);
        WDC_DEFER_DEBUG(*m_output, logcontract::kStageAddedLine, name.c_str(), now);
        return;
    }

    if (std::string_view(name) == std::string_view(logcontract::kFamilyEndMark)) {
        RemoveMapItemBySubstr(name);
        return;
    }
    auto open = m_watchdogMonitorMap.find(name);
    if (open == m_watchdogMonitorMap.end()) {
        WDC_DEFER_DEBUG(*m_output, logcontract::kStageMissingLine, name.c_str(), now);
        m_slowStages->EndedLate(name, now, *m_output);
        return;
    }
    // The stage's own key is handed to the evaluation, which keeps a breach's
    // name: one copy of the name fewer on every end mark. The dispatch finds
    // the stage's thread in m_tidMap, so that entry goes after it.
    auto ended = m_watchdogMonitorMap.extract(open);
    // A thread inside IgnoreHangsInScope ends its stage without an evaluation.
    const bool ignored = g_hangsIgnoredEver.load(std::memory_order_relaxed) && OwnHangsIgnored();
    if (!ignored && CheckTimeCost(std::move(ended.key()), CostInMs(now, ended.mapped())))
        ProcessTimeoutEvent();
    m_tidMap.erase(name);
    WDC_DEFER_DEBUG(*m_output, logcontract::kStageDeletedLine, name.c_str(), now);
}

void WatchDogCdr::RemoveMapItemBySubstr(const std::string& substr) {
    for (auto it = m_watchdogMonitorMap.begin(); it != m_watchdogMonitorMap.end();) {
        if (it->first.find(substr) == std::string::npos) {
            ++it;
            continue;
        }
        m_tidMap.erase(it->first);
        it = m_watchdogMonitorMap.erase(it);
    }
}

void WatchDogCdr::SetTimeoutThreshold(std::string name, int32_t timeoutInMs) {
    MonitorLock lock(*this, false);
    m_timeoutThresholdMap[name] = timeoutInMs;
}

}  // namespace cdr
