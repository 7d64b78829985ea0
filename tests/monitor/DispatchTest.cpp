#include <android/log.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "MonitorFixture.h"
#include "Sanitizers.h"

namespace monitortest {
namespace {

class DispatchTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        StopWorker();
    }

    void Queue(cdr::THRESHOLD_TPYE type, const std::string& name, int32_t cost) {
        monitor->m_timeoutList.push_front({type, name, cost, 0});
    }

    // Waits for the service's line that arms the timer `timerName`.
    bool WaitForArmed(const std::string& timerName, int flag) {
        const std::string wanted = " name=" + timerName + " timeout=1 flag=" + std::to_string(flag);
        return log.WaitFor(
            [&](const testsupport::LogLine& line) {
                return line.tag == "brindle" && line.text.rfind("start id=", 0) == 0 &&
                       line.text.find(wanted) != std::string::npos;
            },
            10s);
    }
};

TEST_F(DispatchTest, EmptyQueueDoesNothing) {
    Locked([&] {
        monitor->ProcessTimeoutEvent();
        monitor->DumpBacktraceUsingBrindle();
    });
    EXPECT_EQ(MonitorTexts(),
              (std::vector<std::string>{"[WatchDogCdr]enter ProcessTimeoutEvent()",
                                        "[WatchDogCdr]enter DumpBacktraceUsingBrindle()"}));
    EXPECT_TRUE(log.TextsWithTag("tarnlog").empty());
    EXPECT_TRUE(log.TextsWithTag("brindleDog").empty());
}

TEST_F(DispatchTest, JankReportLeavesQueueAndThreadIdsAlone) {
    Locked([&] {
        monitor->m_tidMap = {{"BannerSerialize-77", 77}, {"Other", 5}};
        Queue(cdr::THRESHOLD_LV2, "Older", 1);
        Queue(cdr::THRESHOLD_LV1, "BannerSerialize-77", 250);
        monitor->ProcessTimeoutEvent();
    });
    EXPECT_EQ(MonitorTexts(),
              (std::vector<std::string>{"[WatchDogCdr]enter ProcessTimeoutEvent()",
                                        "[WatchDogCdr]ProcessTimeoutEvent() wldebug::WatchDog",
                                        "[WatchDogCdr]CheckTimeCost() breach: stage Older cost 1 "
                                        "ms >= lv2 0 ms on thread 0, no report of its own",
                                        "[WatchDogCdr]CheckTimeCost() breach: stage "
                                        "BannerSerialize-77 cost 250 ms >= lv1 0 ms on thread 77, "
                                        "jank report"}));
    EXPECT_EQ(log.TextsWithTag("tarnlog"),
              std::vector<std::string>{"jank 3 474 #ARG1:<BannerSerialize-77>#ARG2:<250>"});
    EXPECT_EQ(monitor->m_timeoutList.size(), 2u);
    EXPECT_EQ(monitor->m_tidMap.size(), 2u);
}

struct BacktraceCase {
    cdr::THRESHOLD_TPYE type;
    std::string name;
    std::map<std::string, int32_t> threadIds;
    std::string stageLine;
    std::string timerName;
    int flag;
    std::map<std::string, int32_t> threadIdsAfter;  // those of the other stages
};

TEST_F(DispatchTest, BacktraceRequestArmsNamedTimerEmptiesQueueAndForgetsOnlyItsThreadIds) {
    const BacktraceCase cases[] = {
        {cdr::THRESHOLD_LV2,
         "AtriumClkPhoto-12",
         {{"AtriumClkPhoto-12", 12}, {"Other", 5}},
         "[WatchDogCdr]stagename: AtriumClkPhoto-12, encodeName:8, tid: 12, flag:11",
         "wdc-8-AtriumClkPhoto-12-tid12",
         11,
         {{"Other", 5}}},
        {cdr::THRESHOLD_LV1,
         "Mystery",
         {{"Other", 5}},
         "[WatchDogCdr]stagename: Mystery, encodeName:default, tid: 0, flag:15",
         "wdc-default-Mystery-tid0",
         15,
         {{"Other", 5}}},
        {static_cast<cdr::THRESHOLD_TPYE>(7),
         "GolemTask-3",
         {{"GolemTask-3", 3}},
         "[WatchDogCdr]stagename: GolemTask-3, encodeName:9, tid: 3, flag:15",
         "wdc-9-GolemTask-3-tid3",
         15,
         {}},
    };
    for (const BacktraceCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        Locked([&] {
            monitor->m_tidMap = c.threadIds;
            Queue(c.type, c.name, 9000);
            auto started = std::chrono::steady_clock::now();
            monitor->ProcessTimeoutEvent();
            // Arming and the three-second hold happen on the backtrace thread.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        });
        auto texts = MonitorTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.stageLine), texts.end());
        EXPECT_TRUE(monitor->m_timeoutList.empty());
        EXPECT_EQ(monitor->m_tidMap, c.threadIdsAfter);
        EXPECT_TRUE(WaitForArmed(c.timerName, c.flag));
    }
}

TEST_F(DispatchTest, OnlyTheNewestOfSeveralBreachesIsDispatched) {
    Locked([&] {
        Queue(cdr::THRESHOLD_LV2, "Plugin:Egret", 1);
        Queue(cdr::THRESHOLD_LV2, "Plugin:Wren", 2);
        Queue(cdr::THRESHOLD_LV1, "GolemDeserialize", 300);  // newest: jank
        monitor->ProcessTimeoutEvent();
    });
    EXPECT_EQ(monitor->m_timeoutList.size(), 3u);
    EXPECT_EQ(log.TextsWithTag("tarnlog").size(), 1u);

    Locked([&] {
        Queue(cdr::THRESHOLD_LV2, "Plugin:Ibis", 4);  // newest: backtrace
        monitor->ProcessTimeoutEvent();
    });
    EXPECT_TRUE(monitor->m_timeoutList.empty());
    EXPECT_TRUE(WaitForArmed("wdc-83-Plugin:Ibis-tid0", 15));
    EXPECT_EQ(log.Count("start id="), 1u);
}

TEST_F(DispatchTest, NameStillArmedIsNotArmedTwiceButStateIsEmptiedAgain) {
    for (int round = 0; round < 2; ++round) {
        Locked([&] {
            monitor->m_tidMap = {{"GolemTask", 8}};
            Queue(cdr::THRESHOLD_LV2, "GolemTask", 9000);
            monitor->ProcessTimeoutEvent();
        });
        EXPECT_TRUE(monitor->m_timeoutList.empty());
        EXPECT_TRUE(monitor->m_tidMap.empty());
    }
    EXPECT_TRUE(log.WaitForText("[WatchDogCdr]WatchDog: wdc-9-GolemTask-tid8 exist already", 10s));
    EXPECT_EQ(log.Count("start id="), 1u);
}

// A request consumes the breaches queued before it, and only their stages'
// thread ids go: a stage still open keeps its thread, so its own hang later
// is armed under a timer name with that thread, not thread 0.
TEST_F(DispatchTest, BacktraceRequestLeavesTheThreadsOfOtherOpenStages) {
    pid_t otherThread = 0;
    std::thread([&] {
        otherThread = gettid();
        monitor->SetWatchDogPoint("StageB", cdr::WATCHDOG_BEGIN, 60000, false);
    }).join();
    monitor->SetWatchDogPoint("StageA", cdr::WATCHDOG_BEGIN, 0, false);
    monitor->SetWatchDogPoint("StageA", cdr::WATCHDOG_END, 0, false);  // a breach: a request
    ASSERT_TRUE(WaitForArmed("wdc-default-StageA-tid" + std::to_string(gettid()), 15));
    EXPECT_EQ(Locked([&] { return monitor->m_tidMap; }),
              (std::map<std::string, int32_t>{{"StageB", otherThread}}));

    monitor->SetTimeoutThreshold("StageB", 0);
    Locked([&] { monitor->CheckTimeOutLoop(); });  // StageB hangs: dropped, a request
    const std::string threadId = std::to_string(otherThread);
    EXPECT_TRUE(log.Contains(
        "[WatchDogCdr]stagename: StageB, encodeName:default, tid: " + threadId + ", flag:15"));
    EXPECT_TRUE(WaitForArmed("wdc-default-StageB-tid" + threadId, 15));
    EXPECT_TRUE(Locked([&] { return monitor->m_tidMap.empty(); }));
}

// Each request holds a thread for three seconds; a breach on every mark must
// not use up the host's threads. Requests beyond the bound are refused like a
// failed thread start: nothing is armed and the state stays.
TEST_F(DispatchTest, BacktraceThreadsAliveAtOnceAreBounded) {
    int refused = 0;
    for (int i = 0; i < 80; ++i) {
        Locked([&] {
            monitor->m_timeoutList.clear();
            Queue(cdr::THRESHOLD_LV2, "Stage" + std::to_string(i), 9000);
            monitor->ProcessTimeoutEvent();
        });
        // A refused request puts its breach back once the lock is released.
        if (!Locked([&] { return monitor->m_timeoutList.empty(); }))
            ++refused;
    }
    EXPECT_EQ(refused, 80 - 64);
    EXPECT_EQ(log.Count("cannot start the backtrace thread for Stage79: too many backtrace "
                        "threads alive"),
              1u);
}

// The child of fork() has none of the parent's backtrace threads: with the
// bound reached in the parent, the child's request still gets a thread.
TEST_F(DispatchTest, AForkedChildHasAllTheBacktraceThreadsToItself) {
    if (testsupport::kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    const auto request = [&](const std::string& name) {
        return Locked([&] {
            monitor->m_timeoutList.clear();
            Queue(cdr::THRESHOLD_LV2, name, 9000);
            monitor->ProcessTimeoutEvent();
        });
    };
    const auto refused = [&] { return !Locked([&] { return monitor->m_timeoutList.empty(); }); };
    for (int i = 0; i < 64; ++i)
        request("Stage" + std::to_string(i));
    request("StageOverTheBound");
    ASSERT_TRUE(refused());

    // The parent's backtrace threads log while the child is forked; the
    // capture's lock, which one of them may hold then, stays held in the
    // child, and so would liblog's own if the logger were set there.
    __android_log_set_logger([](const struct __android_logger_data*, const char*) {});
    const pid_t child = fork();
    if (child == 0) {
        request("StageInTheChild");
        _exit(refused() ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace monitortest
