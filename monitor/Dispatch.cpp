// Dispatch of the newest queued breach: a jank report line, or a backtrace
// request that arms a one-second watchdog timer on a detached thread.

#include <WatchDog.h>
#include <WatchDogCdr.h>
#include <tarnlog.h>

#include <atomic>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "contract/LogContract.h"
#include "monitor/DetachedThread.h"
#include "monitor/MonitorLog.h"
#include "monitor/StageTables.h"
#include "monitor/SystemTrace.h"

namespace cdr {
namespace {

constexpr int kJankFirstArgument = 3;
constexpr int kJankSecondArgument = 474;
constexpr int kBacktraceTimeoutSeconds = 1;
constexpr std::chrono::nanoseconds kBacktraceHold{3000000000};

// Every backtrace request holds a thread for three seconds, even when its
// timer name is still armed; a stage that breaches on every mark would
// otherwise use up the host's threads.
constexpr int kMaxBacktraceThreads = 64;
constexpr char kBacktraceThreadName[] = "wdc-backtrace";
std::atomic<int> g_backtraceThreads{0};

// Starts `body` on a backtrace thread, or throws std::system_error, as a
// failed start does, while kMaxBacktraceThreads of them are alive.
void StartBacktraceThread(std::function<void()> body) {
    if (g_backtraceThreads.fetch_add(1) >= kMaxBacktraceThreads) {
        g_backtraceThreads.fetch_sub(1);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "too many backtrace threads alive");
    }
    try {
        StartDetachedThread(kBacktraceThreadName, [body = std::move(body)] {
            body();
            g_backtraceThreads.fetch_sub(1);
        });
    } catch (...) {
        g_backtraceThreads.fetch_sub(1);
        throw;
    }
}

// The body of BrindleFunc. It reads nothing of the monitor: a backtrace thread
// runs it for three seconds, and the monitor may be gone well before that.
void ArmBacktraceTimer(std::string timerName, int flag) {
    WDC_LOGD(logcontract::kEnterLine, logcontract::kBacktraceThreadOperation);
    tarn::WatchDog watchDog(std::move(timerName), kBacktraceTimeoutSeconds, {}, flag);
    WDC_LOGD("[WatchDogCdr]%s() tarn::WatchDog start to sleep %ds", "operator()", 3);
    std::this_thread::sleep_for(kBacktraceHold);
}

}  // namespace

void WatchDogCdr::ProcessTimeoutEvent() {
    WDC_LOGD(logcontract::kEnterLine, "ProcessTimeoutEvent");
    if (m_timeoutList.empty())
        return;
    const AlgoTimeOutInfo& newest = m_timeoutList.front();
    const int flag = GetBrindleFlag(GetNameWithoutSuffix(newest.name), newest.type);
    if ((flag & kJankReportBit) == 0) {
        DumpBacktraceUsingBrindle();
        return;
    }
    WDC_LOGD("[WatchDogCdr]%s() wldebug::WatchDog", "ProcessTimeoutEvent");
    __tarnlog_jank_print(kJankFirstArgument, kJankSecondArgument,
                         logcontract::JankReport(newest.name, newest.timeCost).c_str());
}

void WatchDogCdr::DumpBacktraceUsingBrindle() {
    WDC_LOGD(logcontract::kEnterLine, "DumpBacktraceUsingBrindle");
    if (m_timeoutList.empty())
        return;
    const AlgoTimeOutInfo& newest = m_timeoutList.front();
    const std::string baseName = GetNameWithoutSuffix(newest.name);
    const std::string encodeName = EncodeNameOf(baseName);
    const std::string threadId = std::to_string(ThreadOf(newest.name));
    const int flag = GetBrindleFlag(baseName, newest.type);
    WDC_LOGD(logcontract::kBacktraceRequestLine, newest.name.c_str(), encodeName.c_str(),
             threadId.c_str(), flag);

    std::string timerName = logcontract::BacktraceTimerName(encodeName, newest.name, threadId);
    TraceInstant("backtrace request", timerName);
    try {
        // The thread takes its own copies only, never the monitor (see ArmBacktraceTimer).
        StartBacktraceThread([timerName = std::move(timerName), flag]() {
            // An exception must not escape a detached thread: that would end the process.
            try {
                ArmBacktraceTimer(timerName, flag);
            } catch (const std::bad_alloc&) {
                WDC_LOGE("[WatchDogCdr]%s() out of memory arming %s", "BrindleFunc",
                         timerName.c_str());
            }
        });
    } catch (const std::system_error& error) {
        // The breach stays queued and the thread ids stay recorded, as if the
        // request had not been made; the caller goes on.
        WDC_LOGE("[WatchDogCdr]%s() cannot start the backtrace thread for %s: %s",
                 "DumpBacktraceUsingBrindle", newest.name.c_str(), error.what());
        return;
    }
    ForgetThreadsOfConsumedBreaches();
    m_timeoutList.clear();
}

// The request consumes every queued breach; their stages' thread ids go with
// them, so the map stays bounded. Every other stage keeps its thread, and so
// does a stage open again under a consumed breach's name: its thread is that
// of its new begin mark.
void WatchDogCdr::ForgetThreadsOfConsumedBreaches() {
    for (const AlgoTimeOutInfo& breach : m_timeoutList) {
        if (m_watchdogMonitorMap.count(breach.name) == 0)
            m_tidMap.erase(breach.name);
    }
}

void WatchDogCdr::BrindleFunc(std::string timerName, int flag) {
    ArmBacktraceTimer(std::move(timerName), flag);
}

}  // namespace cdr
