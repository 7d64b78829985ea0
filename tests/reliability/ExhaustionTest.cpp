// The system runs out of threads while clients mark stages and the worker
// scans: every backtrace request that cannot start its thread is dropped
// with the breach kept queued, and nothing wedges, neither the clients, nor
// the worker, nor the monitor's lock. Starting threads is made to fail by the
// library's test hook (the process runs as a user whose thread limit cannot
// be lowered safely, and a real limit would hit the test's threads too).

#include <WatchDogCdr.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ProgressWatch.h"
#include "QuietExit.h"
#include "monitor/DetachedThread.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kClients = 4;
constexpr auto kRunFor = 2s;
// Starts fail most of the time, so that few backtrace threads pile up.
constexpr auto kFailingSpell = 45ms;
constexpr auto kWorkingSpell = 5ms;
// Every request that gets its thread arms a timer, and every timer dumps.
constexpr auto kRoundInterval = 50ms;

class ReliabilityExhaustionTest : public ::testing::Test {
  protected:
    void TearDown() override {
        cdr::FailThreadStartsForTesting(false);
        QuietLibraryLinesBeforeExit();
    }

    testsupport::LogCapture log{ANDROID_LOG_DEBUG};
};

// Flips thread starts between failing and working until `stop`.
void FlipThreadStarts(const std::atomic<bool>& stop) {
    while (!stop) {
        cdr::FailThreadStartsForTesting(true);
        std::this_thread::sleep_for(kFailingSpell);
        cdr::FailThreadStartsForTesting(false);
        std::this_thread::sleep_for(kWorkingSpell);
    }
}

// Each round breaches level 2 at an end mark (a time-out of 0), and leaves a
// stage open past a short time-out for the worker's scan to dispatch.
void MarkBreaches(cdr::WatchDogCdr& monitor, size_t client, ProgressWatch& watch,
                  Clock::time_point stopAt) {
    for (int round = 0; Clock::now() < stopAt; ++round) {
        const std::string name =
            "Plugin:Heron-" + std::to_string(client) + "-" + std::to_string(round);
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, 0, false);
        monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);
        monitor.SetWatchDogPoint("GolemTask-" + name, cdr::WATCHDOG_BEGIN, 10, false);
        watch.Tick(client);
        std::this_thread::sleep_for(kRoundInterval);
    }
    watch.Finish(client);
}

TEST_F(ReliabilityExhaustionTest, FailingThreadStartsUnderLoadWedgeNothing) {
    auto monitor = std::make_shared<cdr::WatchDogCdr>();
    std::atomic<bool> stop{false};
    std::thread flipper(FlipThreadStarts, std::cref(stop));
    {
        ProgressWatch watch("client under thread exhaustion", kClients, 10s);
        const auto stopAt = Clock::now() + kRunFor;
        std::vector<std::thread> clients;
        for (size_t i = 0; i < kClients; ++i)
            clients.emplace_back(MarkBreaches, std::ref(*monitor), i, std::ref(watch), stopAt);
        for (std::thread& client : clients)
            client.join();
    }
    stop = true;
    flipper.join();
    cdr::FailThreadStartsForTesting(false);

    EXPECT_TRUE(log.Contains("cannot start the backtrace thread for Plugin:Heron-"));
    ASSERT_EQ(pthread_mutex_trylock(&monitor->m_mutex), 0) << "the monitor's lock was left held";
    pthread_mutex_unlock(&monitor->m_mutex);

    // Threads are back: a breach is requested again and empties the queue,
    // and the worker still scans. The storm's backtrace threads hold on for
    // three seconds, and while the most allowed are alive a request is
    // refused, so breach until one is taken.
    log.Clear();
    bool armed = false;
    for (const auto giveUpAt = Clock::now() + 10s; !armed && Clock::now() < giveUpAt;) {
        monitor->SetWatchDogPoint("Plugin:Wren", cdr::WATCHDOG_BEGIN, 0, false);
        monitor->SetWatchDogPoint("Plugin:Wren", cdr::WATCHDOG_END, 0, false);
        armed = log.WaitForText("create BrindleNode:wdc-79-Plugin:Wren-tid", 500ms);
    }
    EXPECT_TRUE(armed);
    pthread_mutex_lock(&monitor->m_mutex);
    EXPECT_TRUE(monitor->m_timeoutList.empty());
    pthread_mutex_unlock(&monitor->m_mutex);
    monitor->SetWatchDogPoint("Unlisted", cdr::WATCHDOG_BEGIN, 10, false);
    EXPECT_TRUE(log.WaitForText("name(Unlisted) exceed error threshold", 10s));
}

// The first callers race to create the monitor while no worker can start:
// every one of them gets the failure, none is left waiting on the creation
// lock, and once threads are back they all get the one monitor.
TEST_F(ReliabilityExhaustionTest, FirstUseFromManyThreadsWithoutThreadsFailsEveryCallerCleanly) {
    constexpr size_t kCallers = 8;
    auto callAll = [&](auto call) {
        std::vector<std::thread> callers;
        for (size_t i = 0; i < kCallers; ++i)
            callers.emplace_back(call, i);
        for (std::thread& caller : callers)
            caller.join();
    };

    cdr::FailThreadStartsForTesting(true);
    std::atomic<size_t> refused{0};
    callAll([&](size_t) {
        try {
            cdr::WatchDogCdr::GetInstance();
        } catch (const std::system_error&) {
            ++refused;
        }
    });
    EXPECT_EQ(refused, kCallers);
    EXPECT_FALSE(cdr::WatchDogCdr::m_WatchDogCdr);

    cdr::FailThreadStartsForTesting(false);
    std::vector<std::shared_ptr<cdr::WatchDogCdr>> got(kCallers);
    callAll([&](size_t i) { got[i] = cdr::WatchDogCdr::GetInstance(); });
    for (const auto& monitor : got)
        EXPECT_EQ(monitor, got.front());
    ASSERT_TRUE(got.front());
}

}  // namespace
}  // namespace reliability
