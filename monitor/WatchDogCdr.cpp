// The monitor itself: the one process-wide instance with its holder, the
// construction and destruction of a monitor (its lock and condition variable,
// the configuration), and the worker thread's start and stop.

#include <WatchDogCdr.h>
#include <WatchDogCdrConfig.h>
#include <cutils/properties.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "contract/LogContract.h"
#include "monitor/AllocationFailure.h"
#include "monitor/DeferredOutput.h"
#include "monitor/DetachedThread.h"
#include "monitor/HeldLogLines.h"
#include "monitor/MonitorLock.h"
#include "monitor/MonitorLog.h"
#include "monitor/SlowStageWatch.h"
#include "monitor/StageNotifier.h"
#include "monitor/WorkerExit.h"
#include "watchdog/StaticLifetime.h"

namespace cdr {

// Host threads may ask for the monitor while the process exits, after static
// destruction has begun, so neither is ever destroyed.
watchdogcdr::PthreadMutex WatchDogCdr::m_instanceLock = PTHREAD_MUTEX_INITIALIZER;
WDC_NO_DESTROY std::shared_ptr<WatchDogCdr> WatchDogCdr::m_WatchDogCdr;

namespace {

bool g_holderClosed WDC_GUARDED_BY(WatchDogCdr::m_instanceLock) = false;

// A monitor for callers that come after the holder has let go at exit (host
// threads still marking stages). It lives until the process ends.
std::shared_ptr<WatchDogCdr> LateMonitor() {
    static WatchDogCdr* const late = new WatchDogCdr();
    return std::shared_ptr<WatchDogCdr>(std::shared_ptr<WatchDogCdr>(), late);  // not owning
}

// Releases the monitor at process exit or library unload: empties the holder
// under the creation lock and closes it, so that later callers get the late
// monitor instead of a fresh one. Where the holder is still destroyed (see
// watchdog/StaticLifetime.h) this runs first, as objects of one file go in
// the reverse order of their definition.
struct HolderTeardown {
    ~HolderTeardown() {
        std::shared_ptr<WatchDogCdr> last;
        {
            watchdogcdr::PthreadMutexLock lock(WatchDogCdr::m_instanceLock);
            g_holderClosed = true;
            last =
                std::atomic_exchange(&WatchDogCdr::m_WatchDogCdr, std::shared_ptr<WatchDogCdr>());
        }
        // `last` goes here, outside the lock: the monitor ends unless a client
        // still holds it, in which case it ends with that client's copy.
    }
};
WDC_EXIT_TIME_DESTRUCTOR_BEGIN
HolderTeardown g_holderTeardown;
WDC_EXIT_TIME_DESTRUCTOR_END

}  // namespace

std::shared_ptr<WatchDogCdr> WatchDogCdr::GetInstance() {
    // The unlocked test pairs with the release store below: a caller that skips
    // the lock sees a fully constructed monitor.
    std::shared_ptr<WatchDogCdr> monitor =
        std::atomic_load_explicit(&m_WatchDogCdr, std::memory_order_acquire);
    if (monitor)
        return monitor;

    // Made before the lock, so the lines of the creation reach the log (and a
    // logger that may ask for the monitor) only once the lock is released.
    HeldLogLines creationLines;
    watchdogcdr::PthreadMutexLock lock(m_instanceLock);
    if (g_holderClosed)
        return LateMonitor();
    monitor = std::atomic_load_explicit(&m_WatchDogCdr, std::memory_order_relaxed);
    if (monitor)
        return monitor;
    monitor = std::make_shared<WatchDogCdr>();  // one allocation with its control block
    // A monitor without its worker would never scan; it is not kept, and the
    // next call tries again. Built with exceptions the caller gets the
    // failure as one; built without, an empty pointer.
    if (!monitor->HasWorker()) {
#if defined(__cpp_exceptions)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the monitor's worker thread");
#else
        return nullptr;
#endif
    }
    std::atomic_store_explicit(&m_WatchDogCdr, monitor, std::memory_order_release);
    return monitor;
}

namespace {

const char kConfigEnableProperty[] = "vendor.camera.WatchDogCdr.ConfigEnable";
constexpr char kWorkerThreadName[] = "wdc-monitor";
constexpr int32_t kLoopPeriodInMs = 500;
constexpr std::chrono::milliseconds kStopResendInterval{10};

void InitMonotonicCondition(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

}  // namespace

WatchDogCdr::WatchDogCdr()
    : m_output(std::make_unique<DeferredOutput>()),
      m_slowStages(std::make_unique<SlowStageWatch>()) {
    pthread_mutex_init(&m_mutex, nullptr);
    InitMonotonicCondition(&m_cond);
    WDC_LOGD(logcontract::kEnterLine, "WatchDogCdr");
    m_dogExit = false;
    m_dogSleep = false;
    m_config = nullptr;
    m_loopPeriodInMs = kLoopPeriodInMs;
    Init();
    Run();
}

WatchDogCdr::~WatchDogCdr() {
    WDC_LOGD(logcontract::kEnterLine, "~WatchDogCdr");
    StopWorker();
    ReleaseResources();
}

void WatchDogCdr::Init() {
    WDC_LOGD(logcontract::kEnterLine, "Init");
    m_config = new (std::nothrow) tarn::WatchDogCdrConfig();
    if (m_config == nullptr) {
        WDC_LOGE("[WatchDogCdr]%s() WatchDogCdrConfig construct failed", "Init");
        return;
    }
    const tarn::WatchDogConfig* config = m_config->GetMonitorConfig();
    if (!property_get_bool(kConfigEnableProperty, false)) {
        WDC_LOGE("[WatchDogCdr]watchdogconfig is unabled");
        return;
    }
    WDC_LOGE("[WatchDogCdr]watchdogconfig is enabled");
    // Init runs inside the constructor, before any other thread can reach the
    // monitor; taking m_mutex here would nest it in m_instanceLock.
    [this, config]() WDC_NO_THREAD_SAFETY_ANALYSIS { m_timeoutThresholdMap = config->lv2Map; }();
}

// Without a thread for the worker the monitor still evaluates end marks but
// never scans; it says so, and GetInstance() does not keep it.
void WatchDogCdr::Run() {
    WDC_LOGD(logcontract::kEnterLine, "Run");
    // Made before the worker starts, which reads it first thing (ThreadLoop).
    m_workerExit = std::make_shared<WorkerExit>();
    const int error = StartMonitorThread(kWorkerThreadName, [this, workerExit = m_workerExit]() {
        {
            watchdogcdr::MutexLock lock(workerExit->mutex);
            workerExit->worker = std::this_thread::get_id();
        }
        // An allocation failure inside a scan must not end the process; the
        // loop starts again with its state as the failure left it, unless
        // the monitor went meanwhile.
        while (!RunUnlessMemoryRunsOut(
                   [this] { ThreadLoop(); },
                   [] {
                       WDC_LOGE("[WatchDogCdr]%s() out of memory, scan abandoned", "ThreadLoop");
                   }) &&
               !workerExit->MonitorGone()) {
        }
        // From here on the monitor may already be gone.
        watchdogcdr::MutexLock lock(workerExit->mutex);
        workerExit->hasLeft = true;
        workerExit->left.notify_all();
    });
    if (error != 0) {
        m_workerExit.reset();
        WDC_LOGE("[WatchDogCdr]%s() cannot start the worker thread: %s", "Run",
                 std::strerror(error));
    }
}

namespace {

// The process's monitor while a fork() is under way, or null.
WatchDogCdr* g_forkingMonitor = nullptr;

}  // namespace

// fork() gives the child the forking thread alone. The worker is not there,
// so the child's stages would never be scanned and its exit would wait for
// the worker's leaving forever; and a lock another thread held would stay
// held. The parent therefore holds the creation lock and m_mutex across
// fork(), and the child starts a worker of its own for the process's monitor.
// The locks are taken here and released in the other two handlers.
void WatchDogCdr::PrepareFork() WDC_NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_lock(&m_instanceLock);
    g_forkingMonitor = std::atomic_load_explicit(&m_WatchDogCdr, std::memory_order_relaxed).get();
    if (g_forkingMonitor != nullptr)
        pthread_mutex_lock(&g_forkingMonitor->m_mutex);
    LockStageNotifierForFork();
}

void WatchDogCdr::ParentAfterFork() WDC_NO_THREAD_SAFETY_ANALYSIS {
    UnlockStageNotifierInParent();
    if (g_forkingMonitor != nullptr)
        pthread_mutex_unlock(&g_forkingMonitor->m_mutex);
    g_forkingMonitor = nullptr;
    pthread_mutex_unlock(&m_instanceLock);
}

void WatchDogCdr::ChildAfterFork() WDC_NO_THREAD_SAFETY_ANALYSIS {
    ResetStageNotifierInChild();
    WatchDogCdr* const monitor = g_forkingMonitor;
    g_forkingMonitor = nullptr;
    if (monitor != nullptr) {
        // The parent's worker may have been waiting on m_cond; no such
        // waiter exists here. Its exit record stays with its copy of the
        // worker's closure, which never runs again.
        InitMonotonicCondition(&monitor->m_cond);
        monitor->m_dogSleep = false;
        pthread_mutex_unlock(&monitor->m_mutex);
    }
    pthread_mutex_unlock(&m_instanceLock);
    // With the locks free, as its lines may reach a logger that marks stages.
    if (monitor != nullptr && monitor->HasWorker()) {
        monitor->m_workerExit.reset();
        monitor->Run();
    }
}

const int WatchDogCdr::m_forkHandlers =
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

void WatchDogCdr::LockMonitor(bool debugLines) {
    MonitorLock::Lock(*this, debugLines);
}

void WatchDogCdr::UnlockMonitor() {
    MonitorLock::Unlock(*this);
}

void WatchDogCdr::StopWorker() {
    if (!m_workerExit)
        return;  // never started
    {
        // The last owner let go on the worker itself, from code the worker
        // called out to with m_mutex released; the worker leaves as soon as
        // that code returns to it, without touching the monitor again.
        watchdogcdr::MutexLock lock(m_workerExit->mutex);
        if (m_workerExit->worker == std::this_thread::get_id()) {
            m_workerExit->monitorGone = true;
            return;
        }
    }
    // The worker tests the flag only after a wait, so a wake-up sent before
    // it starts its timed wait is lost; repeating it keeps the stop prompt
    // instead of taking up to a whole period.
    WorkerExit& workerExit = *m_workerExit;
    watchdogcdr::MutexLock lock(workerExit.mutex);
    while (!workerExit.hasLeft) {
        lock.Unlock();
        {
            watchdogcdr::PthreadMutexLock monitorLock(m_mutex);
            m_dogExit = true;
            pthread_cond_broadcast(&m_cond);
        }
        lock.Lock();
        workerExit.left.wait_for(lock.Unique(), kStopResendInterval,
                                 [&workerExit]()
                                     WDC_REQUIRES(workerExit.mutex) { return workerExit.hasLeft; });
    }
}

void WatchDogCdr::ReleaseResources() {
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
    // Nothing reads the configuration after Init; keeping it past the monitor
    // would only leak it (and have leak checkers report every host program).
    delete m_config;
    m_config = nullptr;
}

}  // namespace cdr
