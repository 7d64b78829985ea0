// The worker thread: a time-out scan of the open stages every period while any
// is open, and a wait without time-out while none is (CanDogSleep).
//
// Every cycle carries out what it decided (lines, reports, requests) once it
// has released m_mutex, and then hands the scan's samples to the service.
// Each of those calls leaves the library, and code outside may drop the last
// reference to the monitor (~WatchDogCdr then runs on this thread); after
// each, the worker asks its exit record before it touches the monitor again.

#include <WatchDogCdr.h>
#include <utils/Timers.h>

#include <cerrno>
#include <vector>

#include "contract/LogContract.h"
#include "monitor/Deadline.h"
#include "monitor/DeferredOutput.h"
#include "monitor/FastStageWatch.h"
#include "monitor/MonitorLock.h"
#include "monitor/MonitorLog.h"
#include "monitor/SlowStageWatch.h"
#include "monitor/StageCost.h"
#include "monitor/StageNotes.h"
#include "monitor/SystemTrace.h"
#include "monitor/WorkerExit.h"

namespace cdr {

bool WatchDogCdr::CheckTimeOutLoop() {
    WDC_DEFER_DEBUG(*m_output, logcontract::kEnterLine, "CheckTimeOutLoop");
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    m_slowStages->BeginScan(now, *m_output);
    bool breached = ScanFastStages(now);
    const bool someIgnore = g_hangsIgnoredEver.load(std::memory_order_relaxed);
    for (auto it = m_watchdogMonitorMap.begin(); it != m_watchdogMonitorMap.end();) {
        const std::string& name = it->first;
        if (someIgnore && HangsIgnoredOn(ThreadOf(name))) {
            ++it;
            continue;
        }
        const int64_t timeCost = CostInMs(now, it->second);
        const int32_t timeout = TimeOutOf(name);
        if (ReachedTimeOut(name, timeCost, timeout)) {
            m_slowStages->Dropped(ThreadOf(name), name, it->second, ClampedMs(timeCost), timeout);
            it = m_watchdogMonitorMap.erase(it);  // its thread id stays recorded
            breached = true;
            continue;
        }
        if (m_slowStages->ReachesHalfway(it->second, timeout))
            m_slowStages->QueueSample(ThreadOf(name), name, ClampedMs(timeCost), timeout);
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
    WDC_DEFER_DEBUG(*m_output, "[WatchDogCdr]%s() watchdaogcdr sleep now ...", "CanDogSleep");
    return true;
}

bool WatchDogCdr::ThreadLoop() {
    // The record outlives the monitor (monitor/WorkerExit.h); Run made it
    // before this thread started.
    const std::shared_ptr<WorkerExit> exitRecord = m_workerExit;
    for (;;) {
        WDC_LOGD(logcontract::kWorkerCycleLine, logcontract::kWorkerOperation);
        RefreshSystemTrace();
        if (exitRecord->MonitorGone())
            return false;
        const WorkerStep step = NextWorkerStep();
        if (exitRecord->MonitorGone() || step == WorkerStep::kLeave)
            return false;
        std::vector<SlowStageSample> samples;
        const bool stay = WaitAndScan(step, &samples);
        if (exitRecord->MonitorGone() || !stay)
            return false;
        // The scan's samples reach the service while clients mark.
        SlowStageWatch::Send(samples);
        if (exitRecord->MonitorGone())
            return false;
    }
}

// Which wait comes next. An idle worker's "sleep now" line is written before
// it waits, so the decision and the wait take the lock apart.
WatchDogCdr::WorkerStep WatchDogCdr::NextWorkerStep() {
    MonitorLock lock(*this, WDC_DEBUG_ON());
    if (!CanDogSleep())
        return WorkerStep::kTimedWait;
    if (m_dogExit) {
        WDC_DEFER_DEBUG(*m_output, "[WatchDogCdr]m_dogExit %s() CanDogSleep return false",
                        "ThreadLoop");
        return WorkerStep::kLeave;
    }
    m_dogSleep = true;
    return WorkerStep::kIdleWait;
}

// The wait, and the scan when a timed wait runs out; false when the worker
// must leave. The scan's samples go to `samples`.
bool WatchDogCdr::WaitAndScan(WorkerStep step, std::vector<SlowStageSample>* samples) {
    MonitorLock lock(*this, WDC_DEBUG_ON());
    if (step == WorkerStep::kIdleWait) {
        // A mark since NextWorkerStep found m_dogSleep set, cleared it and
        // signalled no one: the worker has work and does not wait.
        if (m_dogSleep && !m_dogExit)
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
        WDC_DEFER_DEBUG(*m_output, "[WatchDogCdr]m_dogExit %s() return false", "ThreadLoop");
        return false;
    }
    *samples = m_slowStages->TakeSamples();
    return true;
}

}  // namespace cdr
