// Dispatch of the newest queued breach: a jank report line, or a backtrace
// request that arms a one-second watchdog timer on a detached thread. Both
// leave the library, so they are carried out once m_mutex is released (see
// monitor/DeferredOutput.h).

#include <WatchDog.h>
#include <WatchDogCdr.h>
#include <cutils/properties.h>
#include <fcntl.h>
#include <pthread.h>
#include <tarnlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include "contract/LogContract.h"
#include "monitor/AllocationFailure.h"
#include "monitor/DeferredOutput.h"
#include "monitor/DetachedThread.h"
#include "monitor/MonitorLock.h"
#include "monitor/MonitorLog.h"
#include "monitor/StageNotes.h"
#include "monitor/StageNotifier.h"
#include "monitor/StageTables.h"
#include "monitor/SystemTrace.h"
#include "monitor/WorkerExit.h"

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

// The child of fork() has none of the parent's backtrace threads, whose
// places would otherwise stay taken there for good.
void ForgetBacktraceThreadsInChild() {
    g_backtraceThreads.store(0, std::memory_order_relaxed);
}

[[maybe_unused]] const int g_atforkRegistered =
    pthread_atfork(nullptr, nullptr, ForgetBacktraceThreadsInChild);
// What StartBacktraceThread returns while kMaxBacktraceThreads are alive;
// no error number of the system.
constexpr int kTooManyBacktraceThreads = -1;

const char kIgnoreWhenTracedProperty[] = "vendor.camera.WatchDogCdr.IgnoreWhenTraced";

// The TracerPid of /proc/self/status, 0 when no debugger is attached or the
// file cannot be read. Reads into a buffer of its own: it runs under m_mutex
// and allocates nothing.
int TracerPid() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[4096];
    size_t size = 0;
    for (ssize_t got = 1; got > 0 && size + 1 < sizeof buffer; size += static_cast<size_t>(got)) {
        got = read(fd, buffer + size, sizeof buffer - 1 - size);
        if (got < 0 && errno == EINTR)
            got = 0;
        if (got <= 0)
            break;
    }
    close(fd);
    buffer[size] = '\0';
    const char* field = std::strstr(buffer, "\nTracerPid:");
    return field == nullptr ? 0 : std::atoi(field + std::strlen("\nTracerPid:"));
}

// What a backtrace request took from the monitor, for it to put back when
// its thread does not start.
struct ConsumedBreaches {
    std::list<AlgoTimeOutInfo> breaches;
    std::map<std::string, int32_t> threads;
};

const char* DescribeStartError(int error) {
    return error == kTooManyBacktraceThreads ? "too many backtrace threads alive"
                                             : std::strerror(error);
}

// Starts `body` on a backtrace thread; 0, or kTooManyBacktraceThreads, or
// the error number of a failed start. `body` must end by handing its place
// back (g_backtraceThreads).
int StartBacktraceThread(std::function<void()> body) {
    if (g_backtraceThreads.fetch_add(1) >= kMaxBacktraceThreads) {
        g_backtraceThreads.fetch_sub(1);
        return kTooManyBacktraceThreads;
    }
    const int result = StartMonitorThread(kBacktraceThreadName, std::move(body));
    if (result != 0)
        g_backtraceThreads.fetch_sub(1);
    return result;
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
    WDC_DEFER_DEBUG(*m_output, logcontract::kEnterLine, "ProcessTimeoutEvent");
    if (m_timeoutList.empty())
        return;
    const AlgoTimeOutInfo& newest = m_timeoutList.front();
    const int flag = GetBrindleFlag(GetNameWithoutSuffix(newest.name), newest.type);
    if ((flag & kJankReportBit) == 0) {
        DumpBacktraceUsingBrindle();
        return;
    }
    WDC_DEFER_DEBUG(*m_output, "[WatchDogCdr]%s() wldebug::WatchDog", "ProcessTimeoutEvent");
    AnnounceBreaches(logcontract::kBreachFollowedByJank, StageEvent::Kind::kJankReport, false);
    m_output->Call([report = logcontract::JankReport(newest.name, newest.timeCost)] {
        __tarnlog_jank_print(kJankFirstArgument, kJankSecondArgument, report.c_str());
    });
}

void WatchDogCdr::DumpBacktraceUsingBrindle() {
    WDC_DEFER_DEBUG(*m_output, logcontract::kEnterLine, "DumpBacktraceUsingBrindle");
    if (m_timeoutList.empty())
        return;
    const AlgoTimeOutInfo& newest = m_timeoutList.front();
    const std::string baseName = GetNameWithoutSuffix(newest.name);
    const std::string encodeName = EncodeNameOf(baseName);
    const std::string threadId = std::to_string(ThreadOf(newest.name));
    const int flag = GetBrindleFlag(baseName, newest.type);
    WDC_DEFER_DEBUG(*m_output, logcontract::kBacktraceRequestLine, newest.name.c_str(),
                    encodeName.c_str(), threadId.c_str(), flag);
    const int tracer = property_get_bool(kIgnoreWhenTracedProperty, true) ? TracerPid() : 0;
    AnnounceBreaches(logcontract::kBreachFollowedByBacktrace, StageEvent::Kind::kBacktraceRequested,
                     tracer != 0);
    if (tracer != 0) {
        // A debugger holds the process: its threads may be stopped at a
        // breakpoint, and a dump would signal every one of them.
        m_output->Warning(logcontract::kBacktraceSkippedTracedLine, "DumpBacktraceUsingBrindle",
                          tracer, newest.name.c_str());
        ForgetThreadsOfConsumedBreaches();
        m_timeoutList.clear();
        return;
    }
    std::string timerName = logcontract::BacktraceTimerName(encodeName, newest.name, threadId);
    TraceInstant("backtrace request", timerName);

    // The thread takes its own copies only, never the monitor (see ArmBacktraceTimer).
    std::function<void()> body = [timerName = std::move(timerName), flag]() {
        RunUnlessMemoryRunsOut([&] { ArmBacktraceTimer(timerName, flag); },
                               [&] {
                                   WDC_LOGE("[WatchDogCdr]%s() out of memory arming %s",
                                            "BrindleFunc", timerName.c_str());
                               });
        g_backtraceThreads.fetch_sub(1);
    };
    // The request consumes every queued breach, and the thread ids that go
    // with them; a request that cannot start its thread puts both back once
    // it knows, as if it had not been made. Whatever allocates comes before
    // the queue is touched, so that a failure leaves the state as it was.
    auto consumed = std::make_shared<ConsumedBreaches>();
    m_output->Call([this, exitRecord = m_workerExit, body = std::move(body), stage = newest.name,
                    consumed]() mutable {
        const int error = StartBacktraceThread(std::move(body));
        if (error == 0)
            return;
        // On the worker, what was carried out before may have ended the monitor.
        if (!exitRecord || !exitRecord->MonitorGone())
            RequeueRefusedRequest(std::move(consumed->breaches), std::move(consumed->threads));
        WDC_LOGE("[WatchDogCdr]%s() cannot start the backtrace thread for %s: %s",
                 "DumpBacktraceUsingBrindle", stage.c_str(), DescribeStartError(error));
    });
    consumed->threads = ForgetThreadsOfConsumedBreaches();
    consumed->breaches.swap(m_timeoutList);
}

// The stages' thread ids go with their breaches, so the map stays bounded.
// Every other stage keeps its thread, and so does a stage open again under a
// consumed breach's name: its thread is that of its new begin mark. Returns
// the ids taken out (their nodes, so that putting them back allocates nothing).
std::map<std::string, int32_t> WatchDogCdr::ForgetThreadsOfConsumedBreaches() {
    std::map<std::string, int32_t> forgotten;
    for (const AlgoTimeOutInfo& breach : m_timeoutList) {
        if (m_watchdogMonitorMap.count(breach.name) != 0)
            continue;
        auto node = m_tidMap.extract(breach.name);
        if (node)
            forgotten.insert(std::move(node));
    }
    return forgotten;
}

// A request whose thread did not start: its breaches go back behind those
// queued since (they are older), its thread ids back unless a new begin mark
// of the name recorded another. Moves nodes only, so it cannot fail.
void WatchDogCdr::RequeueRefusedRequest(std::list<AlgoTimeOutInfo> consumed,
                                        std::map<std::string, int32_t> threads) {
    MonitorLock lock(*this, false);
    m_timeoutList.splice(m_timeoutList.end(), consumed);
    m_tidMap.merge(threads);
}

// Every breach gets one warning line, at the dispatch that follows its
// evaluation. The breaches not yet announced are those of that evaluation
// (a scan may drop several stages); the newest is followed by `report`, the
// others by no report of their own. Oldest first, so that the line just
// before a report names the breach it is for. The listeners hear of each
// stage the scan dropped (kTimedOut) and of the report (`reportKind`).
void WatchDogCdr::AnnounceBreaches(const char* report, StageEvent::Kind reportKind,
                                   bool backtraceSkipped) {
    for (auto breach = m_timeoutList.rbegin(); breach != m_timeoutList.rend(); ++breach) {
        if (breach->announced)
            continue;
        breach->announced = true;
        const bool newest = breach == std::prev(m_timeoutList.rend());
        const int32_t tid = ThreadOf(breach->name);
        const char* operation = breach->foundByScan ? logcontract::kScanEvaluationOperation
                                                    : logcontract::kEndEvaluationOperation;
        const char* follows = newest ? report : logcontract::kBreachFollowedByNone;
        NoteSnapshot notes;
        SnapshotNotesOf(tid, &notes);
        if (notes.count == 0) {
            m_output->Warning(logcontract::kBreachLine, operation, breach->name.c_str(),
                              breach->timeCost, static_cast<int>(breach->type), breach->threshold,
                              tid, follows);
        } else {
            m_output->Warning(logcontract::kBreachNotesLine, operation, breach->name.c_str(),
                              breach->timeCost, static_cast<int>(breach->type), breach->threshold,
                              tid, follows, FormatNotes(notes).c_str());
        }
        if (breach->foundByScan)
            NotifyBreach(*breach, tid, StageEvent::Kind::kTimedOut, false);
        if (newest)
            NotifyBreach(*breach, tid, reportKind, backtraceSkipped);
    }
}

void WatchDogCdr::NotifyBreach(const AlgoTimeOutInfo& breach, int32_t tid, StageEvent::Kind kind,
                               bool backtraceSkipped) {
    if (!g_stageListenersAdded.load(std::memory_order_relaxed))
        return;
    int32_t timeoutMs = breach.threshold;
    if (breach.type != THRESHOLD_LV2) {
        const auto found = m_timeoutThresholdMap.find(breach.name);
        timeoutMs = found == m_timeoutThresholdMap.end() ? 0 : found->second;
    }
    QueueStageEvent({kind, breach.name, tid, breach.timeCost, breach.threshold,
                     static_cast<int32_t>(breach.type), timeoutMs, backtraceSkipped});
}

void WatchDogCdr::BrindleFunc(std::string timerName, int flag) {
    ArmBacktraceTimer(std::move(timerName), flag);
}

}  // namespace cdr
