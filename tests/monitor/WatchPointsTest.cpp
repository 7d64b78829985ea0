#include <unistd.h>

#include <functional>
#include <regex>
#include <thread>

#include "MonitorFixture.h"

namespace monitortest {
namespace {

class WatchPointsTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        StopWorker();
    }

    void Begin(const std::string& name, int32_t timeoutMs = 60000, bool appendTid = false) {
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, timeoutMs, appendTid);
    }
    void End(const std::string& name, bool appendTid = false) {
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, appendTid);
    }
    bool IsOpen(const std::string& name) { return monitor->m_watchdogMonitorMap.count(name) > 0; }
    static std::string Suffixed(const std::string& name) {
        return name + "-" + std::to_string(gettid());
    }

    struct BreachLine {
        std::string text;  // the cost replaced by "N"
        int costMs;
    };
    // The breach lines written since the log was cleared, in order; only
    // warnings count.
    std::vector<BreachLine> BreachLines() const {
        static const std::regex cost(" cost ([0-9]+) ms ");
        std::vector<BreachLine> lines;
        for (const auto& line : log.Lines()) {
            std::smatch match;
            if (line.text.find(") breach: ") == std::string::npos)
                continue;
            EXPECT_EQ(line.priority, ANDROID_LOG_WARN) << line.text;
            if (!std::regex_search(line.text, match, cost)) {
                ADD_FAILURE() << line.text;
                continue;
            }
            lines.push_back(
                {std::string(match.prefix()) + " cost N ms " + std::string(match.suffix()),
                 std::stoi(match[1])});
        }
        return lines;
    }
};

TEST_F(WatchPointsTest, SecondBeginKeepsFirstStampAndOverwritesThresholdAndThreadId) {
    Begin("GolemTask", 1000);
    const int64_t firstStamp = monitor->m_watchdogMonitorMap.at("GolemTask");
    monitor->m_tidMap["GolemTask"] = -1;
    log.Clear();
    Begin("GolemTask", 2000);
    EXPECT_EQ(monitor->m_watchdogMonitorMap.at("GolemTask"), firstStamp);
    EXPECT_EQ(monitor->m_timeoutThresholdMap.at("GolemTask"), 2000);
    EXPECT_EQ(monitor->m_tidMap.at("GolemTask"), gettid());
    auto texts = MonitorTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "[WatchDogCdr]SetWatchDogPoint [watched name:GolemTask] [pointtype:0] "
              "[timeoutInMs:2000]");
    EXPECT_EQ(texts[1].rfind("[WatchDogCdr]WatchdogMonitorMap add point GolemTask:", 0), 0u);
}

TEST_F(WatchPointsTest, EndOfAStageThatIsNotOpenOnlyLogs) {
    Begin("Ended");
    End("Ended");
    OpenStageSince("Dropped", 0ms, 0);
    Locked([&] { monitor->CheckTimeOutLoop(); });  // drops it: time-out 0
    // Let the backtrace thread that the drop started write its lines first.
    ASSERT_TRUE(log.WaitForText("tarn::WatchDog start to sleep 3s", 10s));
    Begin("AtriumClkPhoto-1");
    End("AtriumClkPhoto");
    for (const char* name : {"NeverBegun", "Ended", "Dropped", "AtriumClkPhoto-1"}) {
        SCOPED_TRACE(name);
        const auto queued = monitor->m_timeoutList.size();
        log.Clear();
        End(name);
        auto texts = MonitorTexts();
        // The scan's drop is followed: its late end mark says how late.
        const bool dropped = std::string(name) == "Dropped";
        ASSERT_EQ(texts.size(), dropped ? 3u : 2u);
        EXPECT_EQ(texts[1].rfind(std::string("[WatchDogCdr]WatchdogMonitorMap  point has been "
                                             "deleted ") +
                                     name + ":",
                                 0),
                  0u);
        if (dropped) {
            EXPECT_EQ(texts[2].rfind("[WatchDogCdr]stage Dropped ended after ", 0), 0u);
        }
        EXPECT_EQ(monitor->m_timeoutList.size(), queued);
    }
}

TEST_F(WatchPointsTest, AppendTidMatchesOnlyOnTheSameThread) {
    Begin("GolemTask", 60000, true);
    EXPECT_TRUE(IsOpen(Suffixed("GolemTask")));
    std::thread other([&] { End("GolemTask", true); });
    other.join();
    EXPECT_TRUE(IsOpen(Suffixed("GolemTask")));
    End("GolemTask", true);
    EXPECT_FALSE(IsOpen(Suffixed("GolemTask")));
    EXPECT_EQ(monitor->m_tidMap.count(Suffixed("GolemTask")), 0u);
}

TEST_F(WatchPointsTest, BadArgumentsAreRefusedBeforeTheLock) {
    const struct {
        const char* name;
        int pointType;
        bool appendTid;  // an empty name stays empty: no "-<tid>" to open
        const char* errorLine;
    } cases[] = {
        {"", cdr::WATCHDOG_BEGIN, false, "[WatchDogCdr]SetWatchDogPoint() error: name is null"},
        {"", cdr::WATCHDOG_BEGIN, true, "[WatchDogCdr]SetWatchDogPoint() error: name is null"},
        {"", cdr::WATCHDOG_END, true, "[WatchDogCdr]SetWatchDogPoint() error: name is null"},
        {"GolemTask", 2, false, "[WatchDogCdr]SetWatchDogPoint() error: pointType 2 out of range"},
        {"GolemTask", -1, true, "[WatchDogCdr]SetWatchDogPoint() error: pointType -1 out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.errorLine) + (c.appendTid ? ", appendTid" : ""));
        log.Clear();
        // Holding the lock shows the refusal never waits for it.
        Locked([&] {
            monitor->SetWatchDogPoint(c.name, static_cast<cdr::WATCHDOG_FLAG>(c.pointType), 5,
                                      c.appendTid);
        });
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].priority, ANDROID_LOG_ERROR);
        EXPECT_EQ(lines[1].text, c.errorLine);
        EXPECT_TRUE(monitor->m_watchdogMonitorMap.empty());
        EXPECT_TRUE(monitor->m_timeoutThresholdMap.empty());
        EXPECT_TRUE(monitor->m_tidMap.empty());
    }
}

TEST_F(WatchPointsTest, FamilyEndMarkDropsEveryStageContainingItWithoutEvaluation) {
    Begin("AtriumClkPhoto", 0);
    Begin("AtriumClkPhoto", 0, true);
    Begin("xAtriumClkPhotoy", 0);
    Begin("AtriumClk", 0);
    log.Clear();
    End("AtriumClkPhoto");
    EXPECT_EQ(monitor->m_watchdogMonitorMap.size(), 1u);
    EXPECT_TRUE(IsOpen("AtriumClk"));
    EXPECT_EQ(monitor->m_tidMap.size(), 1u);
    EXPECT_TRUE(monitor->m_timeoutList.empty());
    EXPECT_EQ(MonitorTexts().size(), 1u);  // only the entry line

    // With appendTid the end mark carries a suffix: an ordinary end mark.
    Begin("AtriumClkPhoto", 0, true);
    Begin("AtriumClkPhoto-other", 0);
    End("AtriumClkPhoto", true);
    EXPECT_FALSE(IsOpen(Suffixed("AtriumClkPhoto")));
    EXPECT_TRUE(IsOpen("AtriumClkPhoto-other"));
    EXPECT_TRUE(
        log.Contains("error: name(" + Suffixed("AtriumClkPhoto") + ") exceed lv2 threshold"));
}

TEST_F(WatchPointsTest, RemoveBySubstringMatchesAnyContiguousRun) {
    const std::vector<std::string> names = {"Atrium", "GolemTask", "PluginGolem", "Golem"};
    const struct {
        std::string fragment;
        std::vector<std::string> left;
    } cases[] = {
        {"Golem", {"Atrium"}},  // at 0, inside, and equal
        {"", {}},               // contained in every name
        {"GolemTaskLonger", {"Atrium", "Golem", "GolemTask", "PluginGolem"}},  // longer: none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("fragment '" + c.fragment + "'");
        Locked([&] {
            for (const auto& name : names) {
                monitor->m_watchdogMonitorMap[name] = 1;
                monitor->m_tidMap[name] = 1;
            }
            monitor->RemoveMapItemBySubstr(c.fragment);
        });
        std::vector<std::string> open, withThread;
        for (const auto& entry : monitor->m_watchdogMonitorMap)
            open.push_back(entry.first);
        for (const auto& entry : monitor->m_tidMap)
            withThread.push_back(entry.first);
        EXPECT_EQ(open, c.left);
        EXPECT_EQ(withThread, c.left);
    }
}

TEST_F(WatchPointsTest, ZeroTimeOutBreachesAtTheEndMarkAndAtTheScan) {
    Begin("Plugin:Stork", 0);
    End("Plugin:Stork");
    EXPECT_TRUE(log.Contains("error: name(Plugin:Stork) exceed lv2 threshold"));

    Begin("Plugin:Gannet", 0);
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeOutLoop(); }));
    EXPECT_FALSE(IsOpen("Plugin:Gannet"));
}

TEST_F(WatchPointsTest, ScanDispatchesTheLastBreachInKeyOrderOnce) {
    OpenStageSince("Plugin:Wren", 2000ms, 1000);
    OpenStageSince("BannerSerialize", 2000ms, 1000);
    OpenStageSince("Plugin:Egret", 2000ms, 1000);
    OpenStageSince("StillFine", 10ms, 60000);
    monitor->m_tidMap["Plugin:Wren"] = 42;
    log.Clear();
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeOutLoop(); }));
    EXPECT_EQ(monitor->m_watchdogMonitorMap.size(), 1u);
    EXPECT_TRUE(IsOpen("StillFine"));
    EXPECT_EQ(log.Count("[WatchDogCdr]enter ProcessTimeoutEvent()"), 1u);
    EXPECT_TRUE(
        log.Contains("[WatchDogCdr]stagename: Plugin:Wren, encodeName:79, tid: 42, flag:15"));
    EXPECT_TRUE(monitor->m_timeoutList.empty());
}

// 32-bit milliseconds wrap after 24.8 days: such a stage would have seemed
// to cost less than nothing and never breached.
TEST_F(WatchPointsTest, StageOpenLongerThan32BitMillisecondsBreachesWithItsCostClamped) {
    constexpr std::chrono::milliseconds kTwentyFiveDays{int64_t{25} * 86400 * 1000};
    OpenStageSince("Ancient", kTwentyFiveDays, 60000);
    End("Ancient");
    EXPECT_TRUE(
        log.Contains("[WatchDogCdr]CheckTimeCost() breach: stage Ancient cost 2147483647 "
                     "ms >= lv2 60000 ms"));

    OpenStageSince("AncientOpen", kTwentyFiveDays, 60000);
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeOutLoop(); }));
    EXPECT_FALSE(IsOpen("AncientOpen"));
    EXPECT_TRUE(
        log.Contains("[WatchDogCdr]CheckTimeCostLoop() breach: stage AncientOpen cost "
                     "2147483647 ms >= lv2 60000 ms"));
}

// One warning line per breach, at the dispatch after its evaluation: a jank
// report's breach stays queued but is not announced again when a later
// request consumes it; of the stages one scan drops, only the newest has a
// report of its own.
TEST_F(WatchPointsTest, EveryBreachActedOnHasOneWarningLine) {
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> lines;
        int minimumCostMs;
    };
    const Step steps[] = {
        {"level 1 at an end mark, a jank report",
         [&] {
             OpenStageSince("BannerSerialize-9", 300ms, 60000);
             monitor->m_tidMap["BannerSerialize-9"] = 9;
             End("BannerSerialize-9");
         },
         {"[WatchDogCdr]CheckTimeCost() breach: stage BannerSerialize-9 cost N ms >= lv1 200 ms "
          "on thread 9, jank report"},
         300},
        {"level 2 at an end mark, a backtrace request",
         [&] {
             OpenStageSince("GolemTask", 50ms, 10);
             End("GolemTask");
         },
         {"[WatchDogCdr]CheckTimeCost() breach: stage GolemTask cost N ms >= lv2 10 ms on "
          "thread 0, backtrace request"},
         50},
        {"two stages dropped by one scan",
         [&] {
             OpenStageSince("Plugin:Egret", 2000ms, 1000);
             OpenStageSince("Plugin:Wren", 2000ms, 1000);
             monitor->m_tidMap["Plugin:Egret"] = 5;
             monitor->m_tidMap["Plugin:Wren"] = 6;
             Locked([&] { monitor->CheckTimeOutLoop(); });
         },
         {"[WatchDogCdr]CheckTimeCostLoop() breach: stage Plugin:Egret cost N ms >= lv2 1000 ms "
          "on thread 5, no report of its own",
          "[WatchDogCdr]CheckTimeCostLoop() breach: stage Plugin:Wren cost N ms >= lv2 1000 ms "
          "on thread 6, backtrace request"},
         2000},
        {"an end mark within its thresholds",
         [&] {
             Begin("Plugin:Ibis");
             End("Plugin:Ibis");
         },
         {},
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        log.Clear();
        step.act();
        std::vector<std::string> texts;
        for (const BreachLine& line : BreachLines()) {
            texts.push_back(line.text);
            EXPECT_GE(line.costMs, step.minimumCostMs);
        }
        EXPECT_EQ(texts, step.lines);
    }
    EXPECT_TRUE(monitor->m_timeoutList.empty());
}

}  // namespace
}  // namespace monitortest
