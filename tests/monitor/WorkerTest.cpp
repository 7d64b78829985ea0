#include <memory>
#include <thread>

#include "MonitorFixture.h"
#include "ThreadInspection.h"

namespace monitortest {
namespace {

using Clock = std::chrono::steady_clock;

class WorkerTest : public MonitorTest {
  protected:
    // The worker reports its first idle wait once it has nothing to do.
    void WaitUntilIdle() {
        ASSERT_TRUE(log.WaitForText("[WatchDogCdr]CanDogSleep() watchdaogcdr sleep now ...", 5s));
        ASSERT_TRUE(Locked([&] { return monitor->m_dogSleep; }));
    }
};

TEST_F(WorkerTest, StageOpenPastItsTimeOutIsDroppedByTheWorker) {
    WaitUntilIdle();
    const auto begun = Clock::now();
    monitor->SetWatchDogPoint("Plugin:Kestrel", cdr::WATCHDOG_BEGIN, 300, false);
    // The first scan comes one period (500 ms) after the begin mark woke the
    // worker; allow generously for a loaded machine.
    ASSERT_TRUE(log.WaitForText("name(Plugin:Kestrel) exceed error threshold", 10s));
    EXPECT_GE(Clock::now() - begun, 300ms);
    EXPECT_TRUE(Locked([&] { return monitor->m_watchdogMonitorMap.empty(); }));

    log.Clear();
    monitor->SetWatchDogPoint("Plugin:Kestrel", cdr::WATCHDOG_END, 0, false);
    EXPECT_TRUE(
        log.Contains("[WatchDogCdr]WatchdogMonitorMap  point has been deleted Plugin:Kestrel:"));
}

TEST_F(WorkerTest, IdleWorkerBlocksInsteadOfPolling) {
    WaitUntilIdle();
    log.Clear();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(log.Count("[WatchDogCdr]ThreadLoop"), 0u);
}

TEST_F(WorkerTest, BeginMarkWakesAnIdleWorkerAndEndMarkLetsItSleepAgain) {
    WaitUntilIdle();
    log.Clear();
    monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_BEGIN, 60000, false);
    EXPECT_FALSE(Locked([&] { return monitor->m_dogSleep; }));
    ASSERT_TRUE(log.WaitForText("[WatchDogCdr]ThreadLoop", 5s));

    monitor->SetWatchDogPoint("GolemTask", cdr::WATCHDOG_END, 0, false);
    log.Clear();
    // Back to its idle wait after the timed wait in progress ends.
    WaitUntilIdle();
}

// Destroying the monitor must wait until the worker no longer touches it,
// whatever the worker is doing, and no longer: the stop is prompt (not a
// whole period, not a hang) and leaves no worker behind. Run under the
// sanitizers, a use after free or a race shows up here too.
TEST(WorkerStopTest, DestroyInEveryWorkerState) {
    testsupport::LogCapture quiet(ANDROID_LOG_INFO);  // debug lines would only slow it down
    const int rounds = 200;
    Clock::duration stopping{};  // all the destructions together
    auto destroy = [&stopping](std::unique_ptr<cdr::WatchDogCdr>& monitor) {
        const auto started = Clock::now();
        monitor.reset();
        stopping += Clock::now() - started;
    };
    for (int round = 0; round < rounds; ++round) {
        // Idle wait: nothing open.
        auto idle = std::make_unique<cdr::WatchDogCdr>();
        destroy(idle);
        // Timed wait: a stage open, the period not yet over.
        auto timed = std::make_unique<cdr::WatchDogCdr>();
        timed->SetWatchDogPoint("Open", cdr::WATCHDOG_BEGIN, 60000, false);
        destroy(timed);
        // Scanning: a short period and many open stages. None reaches its
        // time-out, so no backtrace requests pile up over the rounds.
        auto scanning = std::make_unique<cdr::WatchDogCdr>();
        pthread_mutex_lock(&scanning->m_mutex);
        scanning->m_loopPeriodInMs = 1;
        for (int i = 0; i < 200; ++i) {
            const std::string name = "Stage" + std::to_string(i);
            scanning->m_timeoutThresholdMap[name] = 60000;
            scanning->m_watchdogMonitorMap[name] = systemTime(SYSTEM_TIME_MONOTONIC);
        }
        pthread_mutex_unlock(&scanning->m_mutex);
        scanning->SetWatchDogPoint("Wake", cdr::WATCHDOG_BEGIN, 60000, false);
        std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 300));
        destroy(scanning);
    }
    // A stop waits for the worker's current step, not for its period to end
    // (500 ms): the timed waits alone would take 200 of those half-spent.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(stopping).count(), 25);
    // Every worker has left; a thread may take a moment to end after that.
    const auto deadline = Clock::now() + 10s;
    while (!testsupport::ThreadsNamed("wdc-monitor").empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(testsupport::ThreadsNamed("wdc-monitor").empty());
}

}  // namespace
}  // namespace monitortest
