// Sixteen client threads mark stages at random on the process-wide monitor
// while its worker scans, jank reports are written, backtrace requests arm
// timers and the watchdog service dumps the process. Nothing may hang (a
// progress watch aborts after 10 s without progress), and afterwards the
// monitor's state must match what the clients left behind and the monitor
// must still evaluate fresh stages.

#include <WatchDogCdr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BuildScale.h"
#include "EventTally.h"
#include "LogCapture.h"
#include "ProgressWatch.h"
#include "QuietExit.h"

namespace reliability {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kClients = 16;
constexpr int32_t kLongTimeoutMs = 60000;
constexpr int32_t kShortTimeoutMs = 300;
constexpr auto kStallLimit = 10s;
// "BannerSerialize" breaches level 1 at 200 ms, and its level-1 flag asks for a jank report.
constexpr auto kJankHold = 230ms;
constexpr auto kJankInterval = 1s;  // per client
// Each request keeps a thread for 3 s and each armed timer makes a dump, so
// clients ask rarely; breaches found by the scan and at end marks add more.
constexpr auto kBacktraceInterval = 4s;  // per client

// Stages of the built-in tables (jank and backtrace flags, the special end
// mark's family) and stages without a row, some with dashes in their names.
const char* const kNames[] = {
    "BannerSerialize",    "GolemDeserialize", "GolemTask",
    "GolemAbortTask",     "Plugin:Heron",     "Plugin:Wren",
    "GolemPlugin:Ibis",   "aiRawProcess",     "AtriumClkPhoto",
    "AtriumClkPhotoLate", "xAtriumClkPhoto",  "AtriumProcessAsset",
    "AtriumUpdateMediaP", "GolemIspPostProc", "GolemStartPrepare",
    "GolemStopProcess",   "Stage-A",          "Stage-B",
    "Stage--C",           "-Leading",         "Unlisted0",
    "Unlisted1",          "Unlisted2",        "Unlisted3",
    "Unlisted4",          "Unlisted5",        "Unlisted6",
    "Unlisted7",          "Unlisted8",        "Unlisted9",
    "Unlisted10",         "Unlisted11",
};

// A stage a client opened with the long time-out and will end itself.
struct HeldStage {
    std::string name;
    bool appendTid;
    Clock::time_point endAt;
};

class Client {
  public:
    Client(cdr::WatchDogCdr& monitor, unsigned seed) : mMonitor(monitor), mRandom(seed) {}

    void Step() {
        const int roll = Uniform(0, 99);
        if (roll < 30) {
            BeginHeld();
        } else if (roll < 40) {
            BeginAbandoned();
        } else if (roll < 70) {
            EndDueStages(Clock::now());
        } else if (roll < 85) {
            EndAnyName();
        } else if (roll < 88) {
            mMonitor.SetWatchDogPoint("AtriumClkPhoto", cdr::WATCHDOG_END, 0, false);
        } else if (roll < 94) {
            JankIfDue();
        } else {
            BacktraceIfDue();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(Uniform(50, 500)));
    }

    void EndHeldStages() { EndDueStages(Clock::time_point::max()); }

  private:
    int Uniform(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(mRandom);
    }
    bool Coin() { return Uniform(0, 1) == 1; }
    const char* AnyName() { return kNames[Uniform(0, std::size(kNames) - 1)]; }

    void BeginHeld() {
        HeldStage stage{AnyName(), Coin(),
                        Clock::now() + std::chrono::milliseconds(Uniform(0, 50))};
        mMonitor.SetWatchDogPoint(stage.name, cdr::WATCHDOG_BEGIN, kLongTimeoutMs, stage.appendTid);
        mHeld.push_back(std::move(stage));
    }

    // Left open past its time-out, for the scan to find.
    void BeginAbandoned() {
        mMonitor.SetWatchDogPoint(AnyName(), cdr::WATCHDOG_BEGIN, kShortTimeoutMs, Coin());
    }

    // A shared name may have been ended, or dropped, by another client
    // meanwhile; the end mark then finds nothing, which is fine.
    void EndDueStages(Clock::time_point now) {
        auto due = std::stable_partition(mHeld.begin(), mHeld.end(),
                                         [now](const HeldStage& s) { return s.endAt > now; });
        for (auto it = due; it != mHeld.end(); ++it)
            mMonitor.SetWatchDogPoint(it->name, cdr::WATCHDOG_END, 0, it->appendTid);
        mHeld.erase(due, mHeld.end());
    }

    void EndAnyName() { mMonitor.SetWatchDogPoint(AnyName(), cdr::WATCHDOG_END, 0, Coin()); }

    void JankIfDue() {
        if (Clock::now() < mNextJank)
            return;
        mNextJank = Clock::now() + kJankInterval;
        mMonitor.SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_BEGIN, kLongTimeoutMs, true);
        std::this_thread::sleep_for(kJankHold);
        mMonitor.SetWatchDogPoint("BannerSerialize", cdr::WATCHDOG_END, 0, true);
    }

    // A time-out of 0 is reached at once, so the end mark breaches level 2.
    void BacktraceIfDue() {
        if (Clock::now() < mNextBacktrace)
            return;
        mNextBacktrace = Clock::now() + kBacktraceInterval;
        mMonitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_BEGIN, 0, true);
        mMonitor.SetWatchDogPoint("Plugin:Heron", cdr::WATCHDOG_END, 0, true);
    }

    cdr::WatchDogCdr& mMonitor;
    std::mt19937 mRandom;
    std::vector<HeldStage> mHeld;
    Clock::time_point mNextJank{};
    Clock::time_point mNextBacktrace{};
};

// Lets the clients end their held stages only once every client has stopped
// opening new ones.
class Rendezvous {
  public:
    explicit Rendezvous(size_t count) : mWaiting(count) {}
    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        if (--mWaiting == 0)
            mAllThere.notify_all();
        mAllThere.wait(lock, [this] { return mWaiting == 0; });
    }

  private:
    std::mutex mMutex;
    std::condition_variable mAllThere;
    size_t mWaiting;
};

template <typename F>
auto Locked(cdr::WatchDogCdr& monitor, F body) {
    pthread_mutex_lock(&monitor.m_mutex);
    auto result = body();
    pthread_mutex_unlock(&monitor.m_mutex);
    return result;
}

// Every stage a client still meant to end has been ended, so any stage
// still open was left open on purpose, with the short time-out.
std::vector<std::string> OpenStagesWithLongTimeOuts(cdr::WatchDogCdr& monitor) {
    return Locked(monitor, [&] {
        std::vector<std::string> names;
        for (const auto& [name, stamp] : monitor.m_watchdogMonitorMap) {
            auto threshold = monitor.m_timeoutThresholdMap.find(name);
            if (threshold == monitor.m_timeoutThresholdMap.end() ||
                threshold->second > kShortTimeoutMs)
                names.push_back(name);
        }
        return names;
    });
}

bool WaitUntilNoStageIsOpen(cdr::WatchDogCdr& monitor, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!Locked(monitor, [&] { return monitor.m_watchdogMonitorMap.empty(); })) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void RunClients(cdr::WatchDogCdr& monitor, Clock::duration runFor) {
    ProgressWatch watch("stress client", kClients, kStallLimit);
    Rendezvous stopped(kClients);
    const auto stopAt = Clock::now() + runFor;
    std::vector<std::thread> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            Client client(monitor, static_cast<unsigned>(i + 1));
            while (Clock::now() < stopAt) {
                client.Step();
                watch.Tick(i);
            }
            stopped.ArriveAndWait();
            client.EndHeldStages();
            watch.Finish(i);
        });
    }
    for (std::thread& client : clients)
        client.join();
}

TEST(ReliabilityStressTest, SixteenClientsAtRandomLeaveAConsistentWorkingMonitor) {
    StartTally(ANDROID_LOG_DEBUG);  // every line is formatted, as on a device with debug logs on
    auto monitor = cdr::WatchDogCdr::GetInstance();
    const auto runFor = std::chrono::seconds(Scaled("WATCHDOGCDR_STRESS_SECONDS", 10, 3));

    RunClients(*monitor, runFor);

    EXPECT_EQ(OpenStagesWithLongTimeOuts(*monitor), std::vector<std::string>{});
    EXPECT_TRUE(WaitUntilNoStageIsOpen(*monitor, 10s))
        << "stages left open with the short time-out were not all dropped by the scan";
    const Tally tally = ReadTally();
    std::cout << "lines " << tally.lines << ", jank reports " << tally.janks << ", scan breaches "
              << tally.scanBreaches << ", timers armed " << tally.armed << ", fired "
              << tally.expired << "\n";
    EXPECT_GT(tally.janks, 0u);
    EXPECT_GT(tally.scanBreaches, 0u);
    EXPECT_GT(tally.armed, 0u);
    EXPECT_GT(tally.expired, 0u);

    // The monitor still works: an end mark evaluates, and the scan still runs.
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    monitor->SetWatchDogPoint("GolemDeserialize", cdr::WATCHDOG_BEGIN, kLongTimeoutMs, false);
    std::this_thread::sleep_for(kJankHold);
    monitor->SetWatchDogPoint("GolemDeserialize", cdr::WATCHDOG_END, 0, false);
    EXPECT_TRUE(log.WaitForText("#ARG1:<GolemDeserialize>#ARG2:<", 5s));
    monitor->SetWatchDogPoint("Unlisted0", cdr::WATCHDOG_BEGIN, 100, false);
    EXPECT_TRUE(log.WaitForText("name(Unlisted0) exceed error threshold", 10s));
    QuietLibraryLinesBeforeExit();
}

}  // namespace
}  // namespace reliability
