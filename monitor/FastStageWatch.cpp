#include "monitor/FastStageWatch.h"

#include <WatchDogCdr.h>

#include <atomic>
#include <utility>

#include "contract/LogContract.h"
#include "monitor/DeferredOutput.h"
#include "monitor/FastStageThreads.h"
#include "monitor/MonitorLock.h"
#include "monitor/MonitorLog.h"
#include "monitor/SlowStageWatch.h"
#include "monitor/StageCost.h"
#include "monitor/StageNotes.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

std::atomic<WatchDogCdr*> g_testMonitor{nullptr};
// Compared with, never followed: the process-wide monitor as last handed out.
std::atomic<const WatchDogCdr*> g_processMonitor{nullptr};
std::atomic<bool> g_watched{false};

bool WatchesFastStages(const WatchDogCdr* monitor) {
    const WatchDogCdr* test = g_testMonitor.load(std::memory_order_acquire);
    return monitor == (test != nullptr ? test : g_processMonitor.load(std::memory_order_relaxed));
}

// The threads of the newest fast-stage breaches queued, by full name. Only
// the newest breach is ever dispatched, and it is queued just before, so a
// few entries suffice. Its own lock: the monitor's is held around it.
struct BreachThread {
    std::string name;
    int32_t tid;
};
constexpr size_t kBreachThreads = 16;
watchdogcdr::PthreadMutex g_breachThreadsMutex = PTHREAD_MUTEX_INITIALIZER;
BreachThread* const g_breachThreads WDC_PT_GUARDED_BY(g_breachThreadsMutex) =
    new BreachThread[kBreachThreads];
size_t g_nextBreachThread WDC_GUARDED_BY(g_breachThreadsMutex) = 0;

void NoteBreachThread(const std::string& name, int32_t tid) {
    watchdogcdr::PthreadMutexLock lock(g_breachThreadsMutex);
    g_breachThreads[g_nextBreachThread] = {name, tid};
    g_nextBreachThread = (g_nextBreachThread + 1) % kBreachThreads;
}

void WakeWorker(WatchDogCdr& monitor) WDC_EXCLUDES(monitor.m_mutex) {
    MonitorLock lock(monitor, false);
    if (monitor.m_dogSleep) {
        pthread_cond_signal(&monitor.m_cond);
        monitor.m_dogSleep = false;
    }
}

}  // namespace

std::shared_ptr<WatchDogCdr> FastStageMonitor() {
    if (WatchDogCdr* test = g_testMonitor.load(std::memory_order_acquire))
        return std::shared_ptr<WatchDogCdr>(std::shared_ptr<WatchDogCdr>(), test);
    std::shared_ptr<WatchDogCdr> monitor = WatchDogCdr::GetInstance();
    g_processMonitor.store(monitor.get(), std::memory_order_relaxed);
    return monitor;
}

void WatchFastStages() {
    if (g_watched.exchange(true))
        return;
    // Without a monitor (its worker could not start) there is no one to wake.
    if (const std::shared_ptr<WatchDogCdr> monitor = FastStageMonitor())
        WakeWorker(*monitor);
}

bool FastStagesWatched() {
    return g_watched.load(std::memory_order_relaxed);
}

std::string FastStageName(const FastStageInfo& stage, int32_t tid) {
    return stage.name + "-" + std::to_string(tid);
}

int32_t FastStageBreachThreadOf(const std::string& name) {
    watchdogcdr::PthreadMutexLock lock(g_breachThreadsMutex);
    for (size_t i = 0; i < kBreachThreads; ++i) {
        const BreachThread& breach =
            g_breachThreads[(g_nextBreachThread + kBreachThreads - 1 - i) % kBreachThreads];
        if (breach.name == name)
            return breach.tid;
    }
    return 0;
}

bool WatchDogCdr::ScanFastStages(int64_t nowNs) {
    if (!WatchesFastStages(this))
        return false;
    bool breached = false;
    const bool someIgnore = g_hangsIgnoredEver.load(std::memory_order_relaxed);
    OpenFastStages stages;
    for (OpenFastStage open; stages.Next(&open);) {
        if (open.Dropped() || (someIgnore && HangsIgnoredOn(open.tid)))
            continue;
        const FastStageInfo& stage = *open.stage;
        const int32_t cost = ClampedMs(CostInMs(nowNs, open.beginNs));
        if (cost >= stage.timeoutMs) {
            if (!MarkFastStageDropped(open))
                continue;  // ended meanwhile: its end judges it
            std::string name = FastStageName(stage, open.tid);
            WDC_DEFER_DEBUG(*m_output, logcontract::kTimedOutLine,
                            logcontract::kScanEvaluationOperation, name.c_str(), cost,
                            stage.timeoutMs);
            m_slowStages->Dropped(open.tid, name, open.beginNs, cost, stage.timeoutMs);
            NoteBreachThread(name, open.tid);
            TraceInstant("breach lv2", name);
            m_timeoutList.push_front(
                {THRESHOLD_LV2, std::move(name), cost, stage.timeoutMs, /*foundByScan=*/true});
            breached = true;
        } else if (m_slowStages->ReachesHalfway(open.beginNs, stage.timeoutMs) &&
                   open.frame->state.load(std::memory_order_acquire) == open.state) {
            // Still the begin it read: not one that an ignoring scope's end restarted.
            m_slowStages->QueueSample(open.tid, FastStageName(stage, open.tid), cost,
                                      stage.timeoutMs);
        }
    }
    return breached;
}

void WatchDogCdr::EndBreachedFastStage(const FastStageEnd& end) {
    const FastStageInfo& stage = *end.stage;
    std::string name = FastStageName(stage, end.tid);
    const int32_t cost = ClampedMs(CostInMs(end.endNs, end.beginNs));
    MonitorLock lock(*this, WDC_DEBUG_ON());
    if (end.dropped) {
        m_slowStages->EndedLate(name, end.endNs, *m_output);
        return;
    }
    const bool reachedLv1 = cost >= stage.lv1ThresholdMs;
    const bool reachedLv2 = cost >= stage.timeoutMs;
    if (reachedLv1) {
        WDC_DEFER_DEBUG(*m_output, logcontract::kExceededLv1Line,
                        logcontract::kEndEvaluationOperation, name.c_str(), cost,
                        stage.lv1ThresholdMs);
    }
    if (reachedLv2) {
        WDC_DEFER_DEBUG(*m_output, logcontract::kExceededLv2Line,
                        logcontract::kEndEvaluationOperation, name.c_str(), cost, stage.timeoutMs);
    }
    NoteBreachThread(name, end.tid);
    TraceInstant(reachedLv2 ? "breach lv2" : "breach lv1", name);
    m_timeoutList.push_front({reachedLv2 ? THRESHOLD_LV2 : THRESHOLD_LV1, std::move(name), cost,
                              reachedLv2 ? stage.timeoutMs : stage.lv1ThresholdMs});
    ProcessTimeoutEvent();
}

void SetFastStageMonitorForTesting(WatchDogCdr* monitor) {
    g_testMonitor.store(monitor, std::memory_order_release);
    if (monitor != nullptr && FastStagesWatched())
        WakeWorker(*monitor);
}

std::vector<OpenFastStageForTesting> OpenFastStagesForTesting() {
    std::vector<OpenFastStageForTesting> stages;
    OpenFastStages open;
    for (OpenFastStage stage; open.Next(&stage);) {
        stages.push_back({FastStageName(*stage.stage, stage.tid), stage.tid, stage.stage->timeoutMs,
                          stage.Dropped()});
    }
    return stages;
}

uint64_t UnwatchedFastStagesForTesting() {
    return UnwatchedFastStages();
}

}  // namespace cdr
