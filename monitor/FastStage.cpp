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
#include "monitor/StageNotes.h"
#include "monitor/StageTables.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

// Keys point into the entries, which are never destroyed.
watchdogcdr::PthreadMutex g_registryMutex = PTHREAD_MUTEX_INITIALIZER;
std::map<std::string, FastStageInfo*>* const g_registry WDC_PT_GUARDED_BY(g_registryMutex) =
    new std::map<std::string, FastStageInfo*>;

// Registers `name` once; `lv1ThresholdMs` < 0 takes the built-in table's.
// Null for an empty name, or without a monitor (its worker could not start).
const FastStageInfo* Register(const std::string& name, int timeoutMs, int lv1ThresholdMs) {
    if (name.empty()) {
        WDC_LOGE("[WatchDogCdr]%s() error: name is null", "RegisterStage");
        return nullptr;
    }
    // Fetched before g_registryMutex is taken, so the registry lock is not held during this call;
    // a failure here also leaves no entry behind.
    const std::shared_ptr<WatchDogCdr> monitor = FastStageMonitor();
    if (monitor == nullptr) {
        WDC_LOGE("[WatchDogCdr]%s() error: no monitor for %s", "RegisterStage", name.c_str());
        return nullptr;
    }
    const FastStageInfo* stage;
    {
        watchdogcdr::PthreadMutexLock lock(g_registryMutex);
        auto [entry, added] = g_registry->try_emplace(name, nullptr);
        if (added) {
            // Zero is a valid explicit threshold, so only a negative value falls back to the
            // table, which is looked up by the part before the first dash: "preview-12" uses the
            // entry for "preview".
            const int32_t lv1 = lv1ThresholdMs >= 0
                                    ? lv1ThresholdMs
                                    : Lv1ThresholdOf(monitor->GetNameWithoutSuffix(name));
            entry->second = new FastStageInfo{name, lv1, timeoutMs};
        }
        stage = entry->second;
    }
    // The first registration of a name wins. Registering "a" with 50 ms and later with 80 ms
    // returns the same entry, still at 50, and logs this warning. The fields can be read without
    // the lock because an entry is not written again after its creation.
    if (stage->timeoutMs != timeoutMs) {
        WDC_LOGW("[WatchDogCdr]%s() %s keeps its time-out of %d ms, not %d ms", "RegisterStage",
                 name.c_str(), stage->timeoutMs, timeoutMs);
    }
    if (lv1ThresholdMs >= 0 && stage->lv1ThresholdMs != lv1ThresholdMs) {
        WDC_LOGW("[WatchDogCdr]%s() %s keeps its lv1 threshold of %d ms, not %d ms",
                 "RegisterStage", name.c_str(), stage->lv1ThresholdMs, lv1ThresholdMs);
    }
    WatchFastStages();
    RefreshSystemTrace();
    return stage;
}

}  // namespace

StageKey RegisterStage(const std::string& name, int timeoutMs) {
    return StageKey(Register(name, timeoutMs, -1));
}

StageKey RegisterStage(const std::string& name, int timeoutMs, int lv1ThresholdMs) {
    // Register takes a negative value as a request for the built-in table, so without this check a
    // caller's -5 would silently select the table's threshold.
    if (lv1ThresholdMs < 0) {
        WDC_LOGE("[WatchDogCdr]%s() error: %s has a negative lv1 threshold %d", "RegisterStage",
                 name.c_str(), lv1ThresholdMs);
        return StageKey();
    }
    return StageKey(Register(name, timeoutMs, lv1ThresholdMs));
}

FastStage::FastStage(StageKey key) {
    if (key.IsValid())
        Begin(key, systemTime(SYSTEM_TIME_MONOTONIC));
}

FastStage::FastStage(StageKey key, int64_t beginNs) {
    if (key.IsValid())
        Begin(key, beginNs);
}

void FastStage::Begin(StageKey key, int64_t beginNs) {
    const FastStageInfo* stage = key.mInfo;
    // Remembered for the end, so that a slice is closed exactly when one was opened, even if
    // tracing is switched in between.
    mTraced = SystemTraceOn();
    if (mTraced)
        TraceSliceBegin(stage->name);
    FastStageThread* thread = CurrentFastStageThread();
    if (thread == nullptr)
        return;
    mFrame = BeginFastFrame(*thread, *stage, beginNs);
    // A non-null mThread thus implies a valid mFrame; with all frames in use, the stage is at most
    // traced and its end evaluates nothing.
    if (mFrame >= 0)
        mThread = thread;
}

FastStage::~FastStage() {
    if (mTraced || mThread != nullptr)
        EndAt(systemTime(SYSTEM_TIME_MONOTONIC));
}

void FastStage::EndAt(int64_t now) {
    if (mTraced)
        TraceSliceEnd();
    // Both members are cleared before any return below, so a second end, such as the destructor's
    // after an explicit one, does nothing.
    mTraced = false;
    FastStageThread* thread = mThread;
    mThread = nullptr;
    // A record handed back at its thread's exit may serve another thread now.
    if (thread == nullptr || !IsCurrentFastStageThread(*thread))
        return;
    // The frame is freed before the cost is judged, so every return below leaves it reusable.
    const EndedFastFrame ended = EndFastFrame(*thread, mFrame);
    if (ended.stage == nullptr)
        return;
    // A stage the scan has dropped goes to the monitor whatever its cost, and even while hangs are
    // ignored.
    if (!ended.dropped) {
        // A thread inside IgnoreHangsInScope ends its stage without an evaluation.
        if (g_hangsIgnoredEver.load(std::memory_order_relaxed) && OwnHangsIgnored())
            return;
        const int64_t cost = CostInMs(now, ended.beginNs);
        // Reaching a threshold counts as a breach: with 100 and 500 ms, a cost of 99 returns here
        // and 100 goes on.
        if (cost < ended.stage->lv1ThresholdMs && cost < ended.stage->timeoutMs)
            return;
    }
    const int32_t tid = thread->tid.load(std::memory_order_relaxed);
    // The shared pointer keeps the monitor alive for the length of the call.
    if (const std::shared_ptr<WatchDogCdr> monitor = FastStageMonitor())
        monitor->EndBreachedFastStage({ended.stage, tid, ended.beginNs, now, ended.dropped});
}

}  // namespace cdr
