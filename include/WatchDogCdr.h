// cdr::WatchDogCdr: the process-wide stage timing monitor.
//
// Code marks the begin and end of named stages:
//
//   auto monitor = cdr::WatchDogCdr::GetInstance();
//   monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 3000, true);
//   ...
//   monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, true);
//
// Each stage has two thresholds in ms: level 1 from a built-in table under the
// stage's base name (the part before the first "-"; 7000 when the table has no
// row), checked when the stage ends, and level 2, the time-out given at its
// begin mark, checked when it ends and every 500 ms while it is open. A breach
// becomes a jank report line or a backtrace request (a one-second timer of the
// system watchdog service, which dumps every thread's stack when it fires).
// A stage open for half its time-out gets its thread sampled by that service
// while it still runs; a stage the scan dropped is followed until its end
// mark comes (property "vendor.camera.WatchDogCdr.SampleEnable", default on).
//
// Threads and locks:
//   - Client threads call GetInstance(), SetWatchDogPoint() and
//     SetTimeoutThreshold(); each takes what it needs itself.
//   - One worker thread per monitor, "wdc-monitor", runs ThreadLoop(); the
//     destructor stops it and waits until it no longer touches the monitor.
//     Where the last reference goes on the worker itself (code the worker
//     called, a host's logger, let go of it), the destructor returns at once
//     and the worker leaves as soon as that code returns, without touching
//     the monitor again. Backtrace requests run on threads of their own,
//     "wdc-backtrace", and touch nothing of the monitor.
//   - m_mutex guards every non-static data member below except m_config. The
//     operations marked WDC_REQUIRES(m_mutex) must be called with it held;
//     m_mutex is not recursive. Built with clang, the compiler checks both.
//   - Nothing leaves the library while m_mutex is held: log lines, the jank
//     report and the start of a backtrace thread are carried out once it is
//     released (LockMonitor/UnlockMonitor), in the order they were decided.
//     A host's logger may mark stages of its own, and a slow one stalls only
//     the thread that logs.
//   - m_instanceLock is held only while the one monitor is being created.
//   - A monitor must outlive every call into it. Clients hold the shared
//     pointer that GetInstance() returned for as long as they use it.
//
// Log lines go to the Android log under the program's name (the monitor has no
// tag of its own) and begin with "[WatchDogCdr]".

#ifndef WATCHDOGCDR_WATCHDOGCDR_H
#define WATCHDOGCDR_WATCHDOGCDR_H

#include <StageListener.h>
#include <WatchDogCdrExport.h>
#include <WatchDogCdrThreadAnnotations.h>

#include <pthread.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarn {
class WatchDogCdrConfig;
}

namespace cdr {

class DeferredOutput;
class SlowStageWatch;
struct SlowStageSample;
struct FastStageEnd;

// The level of a breach.
enum THRESHOLD_TPYE : int32_t {
    THRESHOLD_LV1 = 1,  // reached level 1 but not level 2
    THRESHOLD_LV2 = 2,  // reached level 2
};

// The kind of a watch point.
enum WATCHDOG_FLAG : int32_t {
    WATCHDOG_BEGIN = 0,
    WATCHDOG_END = 1,
};

// One queued breach.
struct AlgoTimeOutInfo {
    THRESHOLD_TPYE type;
    std::string name;          // full stage name, suffix included
    int32_t timeCost;          // ms, saturated at INT32_MAX
    int32_t threshold;         // ms, of the level named by type
    bool foundByScan = false;  // dropped by the scan, not found at its end mark
    bool announced = false;    // its warning line has been written
};

// Flag word of a breach of the stage whose base name is `name`: bit 0x10 asks
// for a jank report, otherwise the word is the watchdog timer's flag. 15 when
// the built-in table has no row, or for a level other than 1 and 2.
WATCHDOGCDR_EXPORT int GetBrindleFlag(std::string name, THRESHOLD_TPYE type);

class WATCHDOGCDR_EXPORT WatchDogCdr {
  public:
    // The one monitor of the process, created by the first call. When the
    // system gives no thread for its worker (an error line says so), it
    // throws std::system_error, or returns an empty pointer when built
    // without exceptions; the next call then tries again. Otherwise it throws
    // only when memory runs out (built with exceptions).
    static std::shared_ptr<WatchDogCdr> GetInstance();

    // A monitor that finds no thread for its worker writes an error line and
    // evaluates end marks without ever scanning.
    WatchDogCdr();
    ~WatchDogCdr();
    WatchDogCdr(const WatchDogCdr&) = delete;
    WatchDogCdr& operator=(const WatchDogCdr&) = delete;

    void Init();  // reads the configuration; called by the constructor
    void Run();   // starts the worker thread; called by the constructor

    // Marks the begin or the end of stage `name`. With `appendTid` the name gets
    // "-<kernel thread id>" appended, so begin and end match only on one thread.
    // `timeoutInMs` is the stage's level-2 threshold; end marks ignore it. An
    // empty name, or a `pointType` that is neither, is refused with an error
    // line, with or without `appendTid`.
    void SetWatchDogPoint(std::string name, WATCHDOG_FLAG pointType, int32_t timeoutInMs,
                          bool appendTid) WDC_EXCLUDES(m_mutex);
    void RemoveMapItemBySubstr(const std::string& substr) WDC_REQUIRES(m_mutex);
    bool CheckTimeOutLoop() WDC_REQUIRES(m_mutex);
    bool ThreadLoop() WDC_EXCLUDES(m_mutex);  // the worker thread's body

    // Take and release m_mutex. What the holder decides to write or start
    // goes to m_output, and UnlockMonitor carries it out once the lock is
    // free, on the calling thread, in the order it was decided: no log line,
    // jank report or thread start leaves the library with m_mutex held.
    // `debugLines`: whether debug lines are kept (asked before the lock).
    void LockMonitor(bool debugLines) WDC_ACQUIRE(m_mutex);
    void UnlockMonitor() WDC_RELEASE(m_mutex);

    void SetTimeoutThreshold(std::string name, int32_t timeoutInMs) WDC_EXCLUDES(m_mutex);
    // `timeCost` in ms, 64 bits: a stage may be open longer than 32-bit ms count.
    bool CheckTimeCost(std::string name, int64_t timeCost) WDC_REQUIRES(m_mutex);
    bool CheckTimeCostLoop(std::string name, int64_t timeCost) WDC_REQUIRES(m_mutex);
    bool CanDogSleep() const WDC_REQUIRES(m_mutex);
    std::string GetNameWithoutSuffix(const std::string& name);

    void ProcessTimeoutEvent() WDC_REQUIRES(m_mutex);
    void DumpBacktraceUsingBrindle() WDC_REQUIRES(m_mutex);
    // What a backtrace request's thread runs; reads nothing of the monitor.
    void BrindleFunc(std::string timerName, int flag);

    // Fast stages (FastStage.h), which never enter the maps below: the scan's
    // share, queueing the breaches of those past their time-out, and the end
    // of one that breached or was dropped (monitor/FastStageWatch.cpp).
    bool ScanFastStages(int64_t nowNs) WDC_REQUIRES(m_mutex);
    void EndBreachedFastStage(const FastStageEnd& end) WDC_EXCLUDES(m_mutex);

    int32_t m_loopPeriodInMs WDC_GUARDED_BY(m_mutex);
    // full name to level-2 ms
    std::map<std::string, int32_t> m_timeoutThresholdMap WDC_GUARDED_BY(m_mutex);
    // open stages: begin stamp, ns
    std::map<std::string, int64_t> m_watchdogMonitorMap WDC_GUARDED_BY(m_mutex);
    std::map<std::string, int32_t> m_tidMap WDC_GUARDED_BY(m_mutex);   // thread of each begin
    std::list<AlgoTimeOutInfo> m_timeoutList WDC_GUARDED_BY(m_mutex);  // breaches, newest first
    watchdogcdr::PthreadMutex m_mutex;                                 // a pthread_mutex_t
    pthread_cond_t m_cond;                                             // bound to CLOCK_MONOTONIC
    bool m_dogExit WDC_GUARDED_BY(m_mutex);                            // asks the worker to leave
    bool m_dogSleep WDC_GUARDED_BY(m_mutex);  // the worker is in its wait without time-out
    tarn::WatchDogCdrConfig* m_config;        // created by Init, released with the monitor
    // What the holder of m_mutex decided to write or start; made with the
    // monitor, never replaced.
    const std::unique_ptr<DeferredOutput> m_output WDC_PT_GUARDED_BY(m_mutex);

    // Read without the lock, atomically, once a monitor is in it; written
    // only with m_instanceLock held. Emptied at process exit or library
    // unload, and never destroyed: host threads may still call GetInstance().
    static std::shared_ptr<WatchDogCdr> m_WatchDogCdr;
    // A pthread_mutex_t, ready from load on and never destroyed.
    static watchdogcdr::PthreadMutex m_instanceLock;

  private:
    struct WorkerExit;
    enum class WorkerStep { kLeave, kTimedWait, kIdleWait };
    WorkerStep NextWorkerStep() WDC_EXCLUDES(m_mutex);
    bool WaitAndScan(WorkerStep step, std::vector<SlowStageSample>* samples) WDC_EXCLUDES(m_mutex);
    bool HasWorker() const { return m_workerExit != nullptr; }
    void StopWorker();
    // Around fork(): the process's monitor keeps its locks free and its
    // worker running in the child (monitor/WatchDogCdr.cpp).
    static void PrepareFork();
    static void ParentAfterFork();
    static void ChildAfterFork();
    static const int m_forkHandlers;  // pthread_atfork's result
    void ReleaseResources();
    int32_t TimeOutOf(const std::string& name) WDC_REQUIRES(m_mutex);
    bool ReachedTimeOut(const std::string& name, int64_t timeCost, int32_t timeoutInMs)
        WDC_REQUIRES(m_mutex);
    int32_t ThreadOf(const std::string& name) const WDC_REQUIRES(m_mutex);
    std::map<std::string, int32_t> ForgetThreadsOfConsumedBreaches() WDC_REQUIRES(m_mutex);
    void RequeueRefusedRequest(std::list<AlgoTimeOutInfo> consumed,
                               std::map<std::string, int32_t> threads) WDC_EXCLUDES(m_mutex);
    void AnnounceBreaches(const char* report, StageEvent::Kind reportKind, bool backtraceSkipped)
        WDC_REQUIRES(m_mutex);
    void NotifyBreach(const AlgoTimeOutInfo& breach, int32_t tid, StageEvent::Kind kind,
                      bool backtraceSkipped) WDC_REQUIRES(m_mutex);

    std::shared_ptr<WorkerExit> m_workerExit;  // the worker's leaving, seen without the monitor
    // Samples of slow stages' threads and the follow-up of dropped stages;
    // made with the monitor, never replaced.
    const std::unique_ptr<SlowStageWatch> m_slowStages WDC_PT_GUARDED_BY(m_mutex);
};

}  // namespace cdr

#endif  // WATCHDOGCDR_WATCHDOGCDR_H
