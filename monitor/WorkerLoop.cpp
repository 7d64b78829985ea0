// The worker thread: a time-out scan of the open stages every period while any
// is open, and a wait without time-out while none is (CanDogSleep).

#include <WatchDogCdr.h>
#include <utils/Timers.h>

#include <cerrno>
#include <vector>

#include "contract/LogContract.h"
#include "monitor/Deadline.h"
#include "monitor/FastStageWatch.h"
#include "monitor/MonitorLog.h"
#include "monitor/SlowStageWatch.h"
#include "monitor/StageCost.h"
#include "monitor/SystemTrace.h"

namespace cdr {

bool WatchDogCdr::CheckTimeOutLoop() {
    WDC_LOGD(logcontract::kEnterLine, "CheckTimeOutLoop");
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    m_slowStages->BeginScan(now);
    bool breached = ScanFastStages(now);
    for (auto it = m_watchdogMonitorMap.begin(); it != m_watchdogMonitorMap.end();) {
        const std::string& name = it->first;
        const int32_t timeCost = CostInMs(now, it->second);
        const int32_t timeout = TimeOutOf(name);
        if (ReachedTimeOut(name, timeCost, timeout)) {
            m_slowStages->Dropped(ThreadOf(name), name, it->second, timeCost, timeout);
            it = m_watchdogMonitorMap.erase(it);  // its thread id stays recorded
            breached = true;
            continue;
        }
        if (m_slowStages->ReachesHalfway(it->second, timeout))
            m_slowStages->QueueSample(ThreadOf(name), name, timeCost, timeout);
        ++it;
    }
    if (breached)
        ProcessTimeoutEvent();
    return breached;
}

int32_t WatchDogCdr::ThreadOf(const std::string& name) const {
    const auto recorded = m_tidMap.find(name);
    return recorded != m_tidMap.end() ? recorded->second : FastStageBreachThreadOf(name);
}

bool WatchDogCdr::CanDogSleep() const {
    if (!m_watchdogMonitorMap.empty() || m_slowStages->AwaitsCheckpoint() || FastStagesWatched())
        return false;
    WDC_LOGD("[WatchDogCdr]%s() watchdaogcdr sleep now ...", "CanDogSleep");
    return true;
}

bool WatchDogCdr::ThreadLoop() {
    for (;;) {
        WDC_LOGD(logcontract::kWorkerCycleLine, logcontract::kWorkerOperation);
        RefreshSystemTrace();
        std::vector<SlowStageWatch::Sample> samples;
        {
            watchdogcdr::PthreadMutexLock lock(m_mutex);  // released at the end of every cycle
            if (CanDogSleep()) {
                if (m_dogExit) {
                    WDC_LOGD("[WatchDogCdr]m_dogExit %s() CanDogSleep return false", "ThreadLoop");
                    return false;
                }
                m_dogSleep = true;
                pthread_cond_wait(&m_cond, &m_mutex);
            } else {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                const timespec deadline = DeadlineAfter(now, m_loopPeriodInMs);
                if (pthread_cond_timedwait(&m_cond, &m_mutex, &deadline) == ETIMEDOUT) {
                    CheckTimeOutLoop();
                }
            }
            if (m_dogExit) {
                WDC_LOGD("[WatchDogCdr]m_dogExit %s() return false", "ThreadLoop");
                return false;
            }
            samples = m_slowStages->TakeSamples();
        }
        // Without m_mutex: the scan's samples reach the service while clients mark.
        SlowStageWatch::Send(samples);
    }
}

}  // namespace cdr
