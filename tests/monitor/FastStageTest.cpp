// Fast stages: their registration, their breaches at the end on the client's
// thread, the worker's drop of one left open (dump, samples, follow-up
// lines), nesting past the watched depth, threads that exit with a stage
// open, and many threads marking while the scan reads their records.

#include <FastStage.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "DumpParser.h"
#include "DumpTesting.h"
#include "MonitorFixture.h"
#include "monitor/FastStageWatch.h"

namespace monitortest {
namespace {

using cdr::FastStage;
using cdr::OpenFastStagesForTesting;
using cdr::RegisterStage;

class FastStageTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        cdr::SetFastStageMonitorForTesting(monitor.get());
    }
    void TearDown() override { cdr::SetFastStageMonitorForTesting(nullptr); }

    // The monitor's own maps never hold a fast stage.
    void ExpectMapsEmpty() {
        Locked([&] {
            EXPECT_TRUE(monitor->m_watchdogMonitorMap.empty());
            EXPECT_TRUE(monitor->m_tidMap.empty());
            EXPECT_TRUE(monitor->m_timeoutThresholdMap.empty());
        });
    }

    bool WaitForArmed(const std::string& timerName) {
        return log.WaitFor(
            [&](const testsupport::LogLine& line) {
                return line.tag == "brindle" && line.text.rfind("start id=", 0) == 0 &&
                       line.text.find(" name=" + timerName + " ") != std::string::npos;
            },
            15s);
    }
};

std::string Suffixed(const std::string& name, pid_t tid) {
    return name + "-" + std::to_string(tid);
}

TEST_F(FastStageTest, RegistrationGivesOneKeyPerNameAndNoneForAnEmptyName) {
    const cdr::StageKey first = RegisterStage("GolemTask", 3000);
    EXPECT_TRUE(first.IsValid());
    EXPECT_EQ(RegisterStage("GolemTask", 3000), first);
    EXPECT_NE(RegisterStage("GolemTaskOther", 3000), first);
    // A different time-out is refused with a line; the first one stays.
    EXPECT_EQ(RegisterStage("GolemTask", 10), first);
    EXPECT_TRUE(log.Contains("GolemTask keeps its time-out of 3000 ms, not 10 ms"));
    {
        FastStage stage(first);
        const auto open = OpenFastStagesForTesting();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].timeoutMs, 3000);
        EXPECT_EQ(open[0].name, Suffixed("GolemTask", gettid()));
        EXPECT_EQ(open[0].tid, gettid());
    }
    EXPECT_TRUE(OpenFastStagesForTesting().empty());

    const cdr::StageKey empty = RegisterStage("", 3000);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_TRUE(log.Contains("[WatchDogCdr]RegisterStage() error: name is null"));
    {
        FastStage nothing(empty);
        FastStage alsoNothing{cdr::StageKey()};
        EXPECT_TRUE(OpenFastStagesForTesting().empty());
    }
    ExpectMapsEmpty();
}

TEST_F(FastStageTest, ALevelOneThresholdGivenAtRegistrationReplacesTheTablesAndStays) {
    StopWorker();
    // BannerSerialize's row says 200 ms; the caller's 30 ms wins, and a
    // second registration keeps it, whichever overload it calls.
    const cdr::StageKey key = RegisterStage("BannerSerialize-own", 60000, 30);
    ASSERT_TRUE(key.IsValid());
    EXPECT_EQ(RegisterStage("BannerSerialize-own", 60000, 500), key);
    EXPECT_TRUE(log.Contains("BannerSerialize-own keeps its lv1 threshold of 30 ms, not 500 ms"));
    EXPECT_EQ(RegisterStage("BannerSerialize-own", 60000), key);
    EXPECT_FALSE(RegisterStage("NegativeLv1", 60000, -1).IsValid());
    EXPECT_TRUE(log.Contains("NegativeLv1 has a negative lv1 threshold -1"));

    pid_t tid = 0;
    std::thread client([&] {
        tid = gettid();
        FastStage stage(key);
        std::this_thread::sleep_for(80ms);
    });
    client.join();
    const std::string name = Suffixed("BannerSerialize-own", tid);
    // The row's flag still decides what a breach does: a jank report.
    ASSERT_TRUE(log.WaitForText("#ARG1:<" + name + ">#ARG2:<", 5s));
    EXPECT_TRUE(log.Contains("name(" + name + ") exceed lv1 threshold"));
    EXPECT_TRUE(log.Contains("> 30 ms"));
    ExpectMapsEmpty();
}

TEST_F(FastStageTest, AStageMayBeginAndEndAtTheCallersStampsAndEndsOnce) {
    StopWorker();
    const cdr::StageKey key = RegisterStage("FastStamped", 100);
    const std::string name = Suffixed("FastStamped", gettid());
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC);
    {
        // Within its time-out by the caller's stamps, whatever the clock says.
        FastStage stage(key, now);
        stage.EndAt(now + 50'000'000);
        EXPECT_TRUE(OpenFastStagesForTesting().empty());
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_FALSE(log.Contains("name(" + name + ")"));
    {
        FastStage stage(key, now - 300'000'000);
        ASSERT_EQ(OpenFastStagesForTesting().size(), 1u);
        stage.EndAt(now);
        stage.EndAt(now + 1'000'000'000);
    }
    EXPECT_TRUE(
        log.Contains("name(" + name + ") exceed lv2 threshold, timeCost = 300 ms > 100 ms"));
    EXPECT_EQ(log.Count("name(" + name + ") exceed lv2 threshold"), 1u);
    ExpectMapsEmpty();
}

struct EndBreachCase {
    const char* name;
    int timeoutMs;
    std::chrono::milliseconds takes;
    cdr::THRESHOLD_TPYE level;
    int threshold;
    bool jank;  // else a backtrace request
};

TEST_F(FastStageTest, AStageThatCrossesAThresholdAtItsEndIsDispatchedAsAPairWithItsTidWouldBe) {
    StopWorker();  // no scan may drop the level-2 stage before its end
    const EndBreachCase cases[] = {
        // BannerSerialize's level 1 is 200 ms, and its flag asks for a jank report.
        {"BannerSerialize", 60000, 260ms, cdr::THRESHOLD_LV1, 200, true},
        // Level 2, the time-out, of a stage without rows: a backtrace request.
        {"FastTimeOut", 40, 80ms, cdr::THRESHOLD_LV2, 40, false},
    };
    for (const EndBreachCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        const cdr::StageKey key = RegisterStage(c.name, c.timeoutMs);
        pid_t tid = 0;
        std::thread client([&] {
            tid = gettid();
            FastStage stage(key);
            std::this_thread::sleep_for(c.takes);
        });
        client.join();
        const std::string name = Suffixed(c.name, tid);
        if (c.jank) {
            ASSERT_TRUE(log.WaitForText("#ARG1:<" + name + ">#ARG2:<", 5s));
        } else {
            EXPECT_TRUE(WaitForArmed("wdc-default-" + name + "-tid" + std::to_string(tid)));
            EXPECT_TRUE(log.Contains("stagename: " + name +
                                     ", encodeName:default, tid: " + std::to_string(tid)));
        }
        const char* exceeded = c.level == cdr::THRESHOLD_LV1 ? "lv1" : "lv2";
        EXPECT_TRUE(log.Contains("name(" + name + ") exceed " + exceeded + " threshold"));
        // A jank report leaves its breach queued; a backtrace request consumes it.
        Locked([&] {
            ASSERT_EQ(monitor->m_timeoutList.size(), c.jank ? 1u : 0u);
            if (!c.jank)
                return;
            const cdr::AlgoTimeOutInfo& newest = monitor->m_timeoutList.front();
            EXPECT_EQ(newest.name, name);
            EXPECT_EQ(newest.type, c.level);
            EXPECT_EQ(newest.threshold, c.threshold);
            EXPECT_GE(newest.timeCost, c.takes.count());
            monitor->m_timeoutList.clear();
        });
    }
    // A stage that stays under both thresholds leaves no trace.
    log.Clear();
    { FastStage quick(RegisterStage("FastQuick", 60000)); }
    EXPECT_FALSE(log.Contains("FastQuick"));
    ExpectMapsEmpty();
}

// Where a stuck client's thread sits; the dump and the samples must name it.
__attribute__((noinline)) void FastStageStuckInKnownFunction(std::mutex& mutex,
                                                             std::condition_variable& changed,
                                                             const bool& released) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return released; });
    asm volatile("" ::: "memory");
}

TEST_F(FastStageTest, AStageLeftOpenIsDroppedDumpedWithItsThreadFirstSampledAndFollowed) {
    Locked([&] { monitor->m_loopPeriodInMs = 50; });
    constexpr int kTimeoutMs = 300;
    const cdr::StageKey key = RegisterStage("FastStuck", kTimeoutMs);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::atomic<pid_t> tid{0};
    std::thread stuck([&] {
        FastStage stage(key);
        tid = gettid();
        FastStageStuckInKnownFunction(mutex, changed, released);
    });
    ASSERT_TRUE(brindletest::WaitUntil([&] { return tid != 0; }));
    const std::string name = Suffixed("FastStuck", tid);
    const std::string timer = "wdc-default-" + name + "-tid" + std::to_string(tid);

    // Still open at four times its time-out, after the drop's dump.
    ASSERT_TRUE(log.WaitForText("stage " + name + " still open after", 15s));
    ASSERT_TRUE(brindletest::WaitUntil([&] {
        for (const brindletest::Dump& dump : brindletest::ParseDumps(log.TextsWithTag("brindle")))
            if (dump.timerName == timer && dump.ended)
                return true;
        return false;
    }));
    const auto open = OpenFastStagesForTesting();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].dropped);
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    stuck.join();
    EXPECT_TRUE(OpenFastStagesForTesting().empty());

    EXPECT_TRUE(log.Contains("name(" + name + ") exceed error threshold"));
    for (const brindletest::Dump& dump : brindletest::ParseDumps(log.TextsWithTag("brindle"))) {
        if (dump.timerName != timer)
            continue;
        ASSERT_FALSE(dump.order.empty());
        EXPECT_EQ(dump.order.front(), tid.load());
        EXPECT_TRUE(dump.AnyFrameOf(tid, "FastStageStuckInKnownFunction")) << dump.Describe(tid);
    }
    // Half-way, at the drop, and at the follow-up's checkpoints.
    size_t samples = 0;
    for (const brindletest::Sample& sample :
         brindletest::ParseSamples(log.TextsWithTag("brindle"))) {
        if (sample.label.rfind("stage " + name + " open ", 0) != 0)
            continue;
        ++samples;
        EXPECT_EQ(sample.tid, tid.load());
    }
    EXPECT_GE(samples, 2u);
    ASSERT_TRUE(log.WaitForText("stage " + name + " ended after ", 5s));
    ExpectMapsEmpty();
}

TEST_F(FastStageTest, StagesPastTheDepthAreCountedNotWatchedAndFramesFreeInAnyOrder) {
    StopWorker();
    const cdr::StageKey key = RegisterStage("FastNested", 60000);
    constexpr int kExtra = 3;
    std::vector<std::unique_ptr<FastStage>> stages;
    for (int i = 0; i < cdr::kMaxFastStageDepth + kExtra; ++i)
        stages.push_back(std::make_unique<FastStage>(key));
    EXPECT_EQ(OpenFastStagesForTesting().size(), static_cast<size_t>(cdr::kMaxFastStageDepth));
    EXPECT_EQ(cdr::UnwatchedFastStagesForTesting(), static_cast<uint64_t>(kExtra));

    // Ended out of order: every other one, then the rest from the front.
    for (size_t i = 0; i < stages.size(); i += 2)
        stages[i].reset();
    stages.erase(std::remove(stages.begin(), stages.end(), nullptr), stages.end());
    const size_t left = stages.size();
    EXPECT_LE(OpenFastStagesForTesting().size(), left);
    // The frames freed are taken again before any stage goes unwatched.
    const size_t freed = cdr::kMaxFastStageDepth - OpenFastStagesForTesting().size();
    for (size_t i = 0; i < freed; ++i)
        stages.push_back(std::make_unique<FastStage>(key));
    EXPECT_EQ(OpenFastStagesForTesting().size(), static_cast<size_t>(cdr::kMaxFastStageDepth));
    EXPECT_EQ(cdr::UnwatchedFastStagesForTesting(), static_cast<uint64_t>(kExtra));
    stages.clear();
    EXPECT_TRUE(OpenFastStagesForTesting().empty());
}

TEST_F(FastStageTest, AThreadThatExitsWithAStageOpenGivesItsRecordBackUnreported) {
    StopWorker();
    const cdr::StageKey key = RegisterStage("FastOrphan", 10);
    // A stage whose guard outlives its thread: never destroyed there.
    alignas(FastStage) static unsigned char storage[sizeof(FastStage)];
    FastStage* orphan = nullptr;
    std::thread([&] { orphan = new (storage) FastStage(key); }).join();
    EXPECT_TRUE(OpenFastStagesForTesting().empty());

    // The next thread takes the record; the old guard, destroyed here, must
    // not end the new thread's stage.
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool released = false;
    pid_t tid = 0;
    std::thread next([&] {
        FastStage stage(RegisterStage("FastHeir", 60000));
        std::unique_lock<std::mutex> lock(mutex);
        tid = gettid();
        opened = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return opened; });
    }
    orphan->~FastStage();
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(Locked([&] { return monitor->CheckTimeOutLoop(); }));
    const auto open = OpenFastStagesForTesting();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].name, Suffixed("FastHeir", tid));
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    next.join();
    EXPECT_FALSE(log.Contains("FastOrphan"));
}

// The child of fork() has one thread: its copy of the forking one, under a
// new id. Its records follow: the forking thread's stages carry the child's
// id, and those of the threads left behind in the parent are gone.
TEST_F(FastStageTest, AForkedChildKeepsOnlyItsOwnThreadsStagesUnderItsNewId) {
    StopWorker();
    const cdr::StageKey key = RegisterStage("FastForked", 60000);
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool released = false;
    std::thread other([&] {
        FastStage stage(key);
        std::unique_lock<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return opened; });
    }
    std::optional<FastStage> mine(std::in_place, key);
    ASSERT_EQ(OpenFastStagesForTesting().size(), 2u);

    const pid_t child = fork();
    if (child == 0) {
        // Exit codes name the check that failed; no logging in the child.
        const auto open = OpenFastStagesForTesting();
        if (open.size() != 1)
            _exit(10 + static_cast<int>(open.size()));
        if (open[0].tid != getpid() || open[0].name != Suffixed("FastForked", getpid()))
            _exit(2);
        mine.reset();
        { FastStage again(key); }
        _exit(OpenFastStagesForTesting().empty() ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(OpenFastStagesForTesting().size(), 2u);  // the parent's are untouched
    mine.reset();
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    other.join();
}

// Under ThreadSanitizer this is the test of the records' protocol: clients
// nest, end and recycle their records while scans read them. The scans look
// an hour ahead, so each drops whatever is open just as its owner ends it.
TEST_F(FastStageTest, ManyThreadsMarkWhileScansDropTheirStages) {
    StopWorker();
    const cdr::StageKey key = RegisterStage("FastStorm", 60000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    constexpr int kDropsPerRound = 5;
    constexpr int64_t kHourNs = 3600LL * 1000 * 1000 * 1000;
    std::atomic<bool> stop{false};
    std::atomic<int> drops{0};
    std::thread scanner([&] {
        while (!stop) {
            Locked([&] {
                if (monitor->ScanFastStages(systemTime(SYSTEM_TIME_MONOTONIC) + kHourNs))
                    ++drops;
                monitor->m_timeoutList.clear();
            });
            std::this_thread::sleep_for(1ms);
        }
    });
    // Each round's threads mark until the scans have dropped some of their
    // stages (or a generous while has passed), then exit, handing their
    // records to the next round's.
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<std::thread> clients;
        for (int t = 0; t < kThreads; ++t) {
            clients.emplace_back([&] {
                // Registered at once by every thread: one key for all.
                EXPECT_EQ(RegisterStage("FastStorm", 60000), key);
                const cdr::StageKey inner = RegisterStage("FastStormInner", 60000);
                while (drops < round * kDropsPerRound &&
                       std::chrono::steady_clock::now() < giveUp) {
                    for (int i = 0; i < 100; ++i) {
                        FastStage outerStage(key);
                        FastStage innerStage(inner);
                    }
                }
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    stop = true;
    scanner.join();
    EXPECT_GE(drops.load(), kRounds * kDropsPerRound);
    EXPECT_TRUE(OpenFastStagesForTesting().empty());
    ExpectMapsEmpty();
}

}  // namespace
}  // namespace monitortest
