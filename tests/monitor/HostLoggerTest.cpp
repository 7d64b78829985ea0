// A host's logger is code outside the library that the library calls on its
// own threads and on its callers': it may drop the last reference to the
// monitor, mark stages of its own, or be slow. None of that may reach into
// the monitor's lock or its memory. Run under AddressSanitizer, a use of the
// monitor after it is freed fails here.

#include <WatchDogCdr.h>
#include <android/log.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ThreadInspection.h"
#include "monitor/DetachedThread.h"

namespace monitortest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool OnThreadNamed(const char* wanted) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == wanted;
}

// Installs `logger` at debug priority for one test; the default logger
// comes back after it.
class HostLoggerTest : public ::testing::Test {
  protected:
    static void Install(__android_logger_function logger) {
        __android_log_set_logger(logger);
        __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    }
    void TearDown() override {
        cdr::FailThreadStartsForTesting(false);
        __android_log_set_logger(__android_log_stderr_logger);
        __android_log_set_minimum_priority(ANDROID_LOG_INFO);
    }

    // Runs `body` on a thread of its own; a body stuck past `bound` (a
    // deadlock) ends the test binary, which could not end otherwise.
    static void FinishesWithin(std::chrono::milliseconds bound, std::function<void()> body) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([body = std::move(body), done] {
            body();
            done->set_value();
        }).detach();
        if (finished.wait_for(bound) != std::future_status::ready) {
            ADD_FAILURE() << "still running after " << bound.count() << " ms";
            std::_Exit(1);
        }
    }
};

// ---- The last owner let go inside a logger the worker calls ----

struct LastOwner {
    std::mutex mutex;
    std::shared_ptr<cdr::WatchDogCdr> monitor;
    std::string dropAt;             // a fragment of the line to drop it at
    std::atomic<pid_t> dropper{0};  // the thread that dropped it
};
LastOwner& TheOwner() {
    static LastOwner* owner = new LastOwner();  // outlives late lines
    return *owner;
}

void DropOwnerOnWorker(const struct __android_logger_data*, const char* message) {
    if (!OnThreadNamed("wdc-monitor"))
        return;
    LastOwner& owner = TheOwner();
    std::shared_ptr<cdr::WatchDogCdr> last;
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        if (!owner.monitor || std::string(message).find(owner.dropAt) == std::string::npos)
            return;
        last = std::move(owner.monitor);
    }
    owner.dropper = gettid();
    last.reset();  // ~WatchDogCdr, here on the worker
}

TEST_F(HostLoggerTest, LastOwnerDroppedFromALoggerTheWorkerCallsEndsTheMonitorSafely) {
    // A stage open keeps the worker cycling; one with a short time-out is
    // dropped by the first scan, and the worker goes idle after it.
    struct Case {
        const char* dropAt;
        int32_t stageTimeoutMs;
        bool failThreadStarts;  // the scan's backtrace request is refused
    };
    const Case cases[] = {
        {"[WatchDogCdr]ThreadLoop", 60000, false},                // written in place
        {"CanDogSleep() watchdaogcdr sleep now", 1, false},       // before the idle wait
        {"[WatchDogCdr]enter CheckTimeOutLoop()", 60000, false},  // after a scan
        {") breach: stage Hung ", 1, false},  // before the scan's request starts its thread
        {") breach: stage Hung ", 1, true},   // ... which is refused, after the monitor went
    };
    Install(DropOwnerOnWorker);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropAt) + (c.failThreadStarts ? ", starts failing" : ""));
        cdr::FailThreadStartsForTesting(false);
        LastOwner& owner = TheOwner();
        owner.dropper = 0;
        auto monitor = std::make_shared<cdr::WatchDogCdr>();
        monitor->SetWatchDogPoint("Hung", cdr::WATCHDOG_BEGIN, c.stageTimeoutMs, false);
        cdr::FailThreadStartsForTesting(c.failThreadStarts);
        {
            // Nothing logs on this thread while it holds the owner's lock,
            // which the logger takes inside liblog's.
            std::lock_guard<std::mutex> lock(owner.mutex);
            owner.dropAt = c.dropAt;
            owner.monitor = std::move(monitor);  // the only owner from here on
        }
        const auto deadline = Clock::now() + 20s;
        while (owner.dropper == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        const pid_t worker = owner.dropper;
        ASSERT_NE(worker, 0) << "the worker never wrote the line";
        // The worker leaves after the monitor has gone.
        const auto leftBy = Clock::now() + 10s;
        while (testsupport::ThreadExists(worker) && Clock::now() < leftBy)
            std::this_thread::sleep_for(5ms);
        EXPECT_FALSE(testsupport::ThreadExists(worker));
    }
}

// ---- A logger that marks a stage of its own ----

struct MarkingLogger {
    std::atomic<cdr::WatchDogCdr*> monitor{nullptr};
    std::atomic<int> marks{0};  // the logger's own stages, begun and ended
};
MarkingLogger& TheMarkingLogger() {
    static MarkingLogger* logger = new MarkingLogger();
    return *logger;
}

// Every warning of the monitor (its breach lines) makes the logger time a
// stage of its own around it, on whichever thread logs.
void MarkOnWarning(const struct __android_logger_data* data, const char* message) {
    thread_local bool inside = false;
    cdr::WatchDogCdr* monitor = TheMarkingLogger().monitor;
    if (inside || monitor == nullptr || data->priority != ANDROID_LOG_WARN ||
        std::string(message).find(") breach: ") == std::string::npos) {
        return;
    }
    inside = true;
    monitor->SetWatchDogPoint("LoggerStage", cdr::WATCHDOG_BEGIN, 60000, true);
    monitor->SetWatchDogPoint("LoggerStage", cdr::WATCHDOG_END, 0, true);
    TheMarkingLogger().marks.fetch_add(1);
    inside = false;
}

TEST_F(HostLoggerTest, LoggerMayMarkAStageOfItsOwnOnTheCallersThreadAndOnTheWorker) {
    auto monitor = std::make_shared<cdr::WatchDogCdr>();
    TheMarkingLogger().monitor = monitor.get();
    Install(MarkOnWarning);
    FinishesWithin(20s, [&] {
        // An end mark's breach: the logger runs on this thread.
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 0, false);
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, false);
        EXPECT_EQ(TheMarkingLogger().marks, 1);
        // A stage the scan drops: the logger runs on the worker.
        monitor->SetWatchDogPoint("Plugin:Egret", cdr::WATCHDOG_BEGIN, 1, false);
        while (TheMarkingLogger().marks < 2)
            std::this_thread::sleep_for(5ms);
    });
    TheMarkingLogger().monitor = nullptr;
    EXPECT_TRUE(monitor->m_watchdogMonitorMap.empty());
}

// ---- A logger that asks for the monitor before there is one ----

std::atomic<int> g_instanceMarks{0};  // the marks of AskForTheMonitor

// Every line makes the logger mark a stage on the process's monitor, which it
// asks for each time, as a host's code does; the first lines it gets are
// those the monitor writes while it is created.
void AskForTheMonitor(const struct __android_logger_data*, const char*) {
    thread_local bool inside = false;
    if (inside)
        return;
    inside = true;
    cdr::WatchDogCdr::GetInstance()->SetWatchDogPoint("LoggerStage", cdr::WATCHDOG_BEGIN, 60000,
                                                      true);
    cdr::WatchDogCdr::GetInstance()->SetWatchDogPoint("LoggerStage", cdr::WATCHDOG_END, 0, true);
    g_instanceMarks.fetch_add(1);
    inside = false;
}

TEST_F(HostLoggerTest, LoggerMayAskForTheMonitorWhileItIsCreated) {
    Install(AskForTheMonitor);
    FinishesWithin(20s, [] { cdr::WatchDogCdr::GetInstance(); });
    // One mark per line of the creation (at least its enter lines), each
    // after the monitor was there.
    EXPECT_GE(g_instanceMarks, 3);
}

// ---- A slow logger on one thread while another marks stages ----

constexpr auto kSlowLog = 2s;

struct SlowLogger {
    std::atomic<pid_t> slowThread{0};  // the thread whose lines are slow
    std::atomic<bool> inside{false};
};
SlowLogger& TheSlowLogger() {
    static SlowLogger* logger = new SlowLogger();
    return *logger;
}

void SlowOnOneThread(const struct __android_logger_data* data, const char*) {
    SlowLogger& logger = TheSlowLogger();
    if (gettid() != logger.slowThread || data->priority != ANDROID_LOG_WARN)
        return;
    logger.inside = true;
    std::this_thread::sleep_for(kSlowLog);
    logger.inside = false;
}

TEST_F(HostLoggerTest, SlowLoggerStallsOnlyTheThreadThatLogs) {
    auto monitor = std::make_shared<cdr::WatchDogCdr>();
    Install(SlowOnOneThread);
    std::thread slow([&] {
        TheSlowLogger().slowThread = gettid();
        // A breach: its warning line takes the slow logger's time.
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 0, false);
        monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, false);
    });
    const auto deadline = Clock::now() + 10s;
    while (!TheSlowLogger().inside && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(TheSlowLogger().inside);

    const auto started = Clock::now();
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Quick" + std::to_string(i);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, 60000, true);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, true);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const bool slowStillLogging = TheSlowLogger().inside;
    slow.join();
    EXPECT_LT(took.count(), std::chrono::milliseconds(kSlowLog / 2).count());
    EXPECT_TRUE(slowStillLogging) << "the slow line ended before the marks did";
}

}  // namespace
}  // namespace monitortest
