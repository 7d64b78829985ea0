// The fast stages' registry and their marks on the client's thread: a pair
// that breaches nothing stays in the thread's own record (FastStageThreads.h).

#include <FastStage.h>
#include <WatchDogCdr.h>
#include <utils/Timers.h>

#include <map>

#include "monitor/FastStageThreads.h"
#include "monitor/FastStageWatch.h"
#include "monitor/MonitorLog.h"
#include "monitor/StageCost.h"
#include "monitor/StageTables.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

// Keys point into the entries, which are never destroyed.
watchdogcdr::PthreadMutex g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, FastStageInfo*>* const g_registry WDC_PT_GUARDED_BY(g_registryMutex) =
    new std::map<std::string, FastStageInfo*>;

}  // namespace

StageKey RegisterStage(const std::string& name, int timeoutMs) {
    if (name.empty()) {
        WDC_LOGE("[WatchDogCdr]%s() error: name is null", "RegisterStage");
        return StageKey();
    }
    const std::shared_ptr<WatchDogCdr> monitor = FastStageMonitor();
    if (monitor == nullptr) {
        WDC_LOGE("[WatchDogCdr]%s() error: no monitor for %s", "RegisterStage", name.c_str());
        return StageKey();
    }
    const FastStageInfo* stage;
    {
        watchdogcdr::PthreadMutexLock lock(g_registryMutex);
        auto [entry, added] = g_registry->try_emplace(name, nullptr);
        if (added) {
            const std::string baseName = monitor->GetNameWithoutSuffix(name);
            entry->second = new FastStageInfo{name, Lv1ThresholdOf(baseName), timeoutMs};
        }
        stage = entry->second;
    }
    if (stage->timeoutMs != timeoutMs) {
        WDC_LOGW("[WatchDogCdr]%s() %s keeps its time-out of %d ms, not %d ms", "RegisterStage",
                 name.c_str(), stage->timeoutMs, timeoutMs);
    }
    WatchFastStages();
    RefreshSystemTrace();
    return StageKey(stage);
}

FastStage::FastStage(StageKey key) {
    const FastStageInfo* stage = key.mInfo;
    if (stage == nullptr)
        return;
    mTraced = SystemTraceOn();
    if (mTraced)
        TraceSliceBegin(stage->name);
    FastStageThread* thread = CurrentFastStageThread();
    if (thread == nullptr)
        return;
    mFrame = BeginFastFrame(*thread, *stage, systemTime(SYSTEM_TIME_MONOTONIC));
    if (mFrame >= 0)
        mThread = thread;
}

FastStage::~FastStage() {
    if (mTraced)
        TraceSliceEnd();
    // A record handed back at its thread's exit may serve another thread now.
    if (mThread == nullptr || !IsCurrentFastStageThread(*mThread))
        return;
    const EndedFastFrame ended = EndFastFrame(*mThread, mFrame);
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    if (ended.stage == nullptr)
        return;
    if (!ended.dropped) {
        const int64_t cost = CostInMs(now, ended.beginNs);
        if (cost < ended.stage->lv1ThresholdMs && cost < ended.stage->timeoutMs)
            return;
    }
    const int32_t tid = mThread->tid.load(std::memory_order_relaxed);
    if (const std::shared_ptr<WatchDogCdr> monitor = FastStageMonitor())
        monitor->EndBreachedFastStage({ended.stage, tid, ended.beginNs, now, ended.dropped});
}

}  // namespace cdr
