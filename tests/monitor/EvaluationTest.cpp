#include "MonitorFixture.h"

namespace monitortest {
namespace {

class EvaluationTest : public MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        StopWorker();
    }
};

struct DecisionCase {
    int32_t cost;
    int32_t lv2;
    std::vector<std::string> errorLines;  // after the enter and summary lines
    bool queued;
    cdr::THRESHOLD_TPYE type;
    int32_t threshold;
};

// "GolemTask" has no row in the level-1 table: its level-1 threshold is 7000.
TEST_F(EvaluationTest, DecisionTableForAStageEnd) {
    const std::string lv1Line =
        "[WatchDogCdr]CheckTimeCost() error: name(GolemTask) exceed lv1 threshold, timeCost = ";
    const std::string lv2Line =
        "[WatchDogCdr]CheckTimeCost() error: name(GolemTask) exceed lv2 threshold, timeCost = ";
    const DecisionCase cases[] = {
        {100, 5000, {}, false, cdr::THRESHOLD_LV1, 0},
        {6999, 7000, {}, false, cdr::THRESHOLD_LV1, 0},
        {6000, 5000, {lv2Line + "6000 ms > 5000 ms"}, true, cdr::THRESHOLD_LV2, 5000},
        {5000, 5000, {lv2Line + "5000 ms > 5000 ms"}, true, cdr::THRESHOLD_LV2, 5000},
        {7000, 9000, {lv1Line + "7000 ms > 7000 ms"}, true, cdr::THRESHOLD_LV1, 7000},
        {9000,
         8000,
         {lv1Line + "9000 ms > 7000 ms", lv2Line + "9000 ms > 8000 ms"},
         true,
         cdr::THRESHOLD_LV2,
         8000},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE("cost " + std::to_string(c.cost) + " lv2 " + std::to_string(c.lv2));
        log.Clear();
        bool queued = Locked([&] {
            monitor->m_timeoutList.clear();
            monitor->m_timeoutThresholdMap["GolemTask"] = c.lv2;
            return monitor->CheckTimeCost("GolemTask", c.cost);
        });
        std::vector<std::string> expected = {
            "[WatchDogCdr]enter CheckTimeCost()",
            "[WatchDogCdr]CheckTimeCost() name(GolemTask), timeCost = " + std::to_string(c.cost) +
                " ms  thresholdLv1 = 7000 ms, thresholdLv2 = " + std::to_string(c.lv2) + " ms"};
        expected.insert(expected.end(), c.errorLines.begin(), c.errorLines.end());
        EXPECT_EQ(MonitorTexts(), expected);
        EXPECT_EQ(queued, c.queued);
        ASSERT_EQ(monitor->m_timeoutList.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            const auto& breach = monitor->m_timeoutList.front();
            EXPECT_EQ(breach.type, c.type);
            EXPECT_EQ(breach.name, "GolemTask");
            EXPECT_EQ(breach.timeCost, c.cost);
            EXPECT_EQ(breach.threshold, c.threshold);
        }
    }
}

// Without debug lines the level-1 table is read only for costs that can reach
// it; at and over each stage's own threshold the breach must still be queued.
TEST_F(EvaluationTest, Level1BreachWithDebugLinesOff) {
    struct Case {
        const char* name;
        int32_t cost;
        bool queued;
    };
    const Case cases[] = {
        {"BannerSerialize-7", 199, false}, {"BannerSerialize-7", 200, true},
        {"aiRawProcess", 29999, false},    {"aiRawProcess", 30000, true},
        {"GolemTask", 6999, false},        {"GolemTask", 7000, true},
    };
    __android_log_set_minimum_priority(ANDROID_LOG_INFO);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.cost));
        const bool queued = Locked([&] {
            monitor->m_timeoutList.clear();
            monitor->m_timeoutThresholdMap[c.name] = 100000;
            return monitor->CheckTimeCost(c.name, c.cost);
        });
        EXPECT_EQ(queued, c.queued);
        if (c.queued) {
            EXPECT_EQ(monitor->m_timeoutList.front().type, cdr::THRESHOLD_LV1);
        }
    }
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EvaluationTest, AbsentLevel2ThresholdIsZeroAndIsInserted) {
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeCost("NeverBegun", 0); }));
    EXPECT_EQ(monitor->m_timeoutList.front().type, cdr::THRESHOLD_LV2);
    EXPECT_EQ(monitor->m_timeoutList.front().threshold, 0);
    EXPECT_EQ(monitor->m_timeoutThresholdMap.at("NeverBegun"), 0);

    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeCostLoop("AlsoNeverBegun", 0); }));
    EXPECT_EQ(monitor->m_timeoutThresholdMap.at("AlsoNeverBegun"), 0);
}

TEST_F(EvaluationTest, SuffixedNameTakesLevel1FromBaseAndLevel2FromFullName) {
    // A level-2 value under the base name does not govern the suffixed stage.
    monitor->SetTimeoutThreshold("BannerSerialize", 100);
    monitor->SetTimeoutThreshold("BannerSerialize-42", 10000);
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeCost("BannerSerialize-42", 250); }));
    const auto& breach = monitor->m_timeoutList.front();
    EXPECT_EQ(breach.type, cdr::THRESHOLD_LV1);
    EXPECT_EQ(breach.threshold, 200);
    EXPECT_EQ(breach.name, "BannerSerialize-42");
}

TEST_F(EvaluationTest, BreachesQueueNewestFirst) {
    Locked([&] {
        monitor->CheckTimeCost("First", 10);
        monitor->CheckTimeCostLoop("Second", 20);
    });
    ASSERT_EQ(monitor->m_timeoutList.size(), 2u);
    EXPECT_EQ(monitor->m_timeoutList.front().name, "Second");
    EXPECT_EQ(monitor->m_timeoutList.back().name, "First");
}

TEST_F(EvaluationTest, ScanEvaluationAtAndBelowTheTimeOut) {
    monitor->SetTimeoutThreshold("Plugin:Heron", 1000);
    EXPECT_FALSE(Locked([&] { return monitor->CheckTimeCostLoop("Plugin:Heron", 999); }));
    EXPECT_EQ(MonitorTexts(), (std::vector<std::string>{
                                  "[WatchDogCdr]enter CheckTimeCostLoop()",
                                  "[WatchDogCdr]CheckTimeCostLoop() name(Plugin:Heron), timeCost "
                                  "= 999 ms, Lv2ThresholdInMs = 1000 ms"}));
    EXPECT_TRUE(monitor->m_timeoutList.empty());

    log.Clear();
    EXPECT_TRUE(Locked([&] { return monitor->CheckTimeCostLoop("Plugin:Heron", 1000); }));
    EXPECT_EQ(MonitorTexts().back(),
              "[WatchDogCdr]CheckTimeCostLoop() error: name(Plugin:Heron) exceed error threshold, "
              "timeCost = 1000 ms > 1000 ms");
    ASSERT_EQ(monitor->m_timeoutList.size(), 1u);
    EXPECT_EQ(monitor->m_timeoutList.front().type, cdr::THRESHOLD_LV2);
    EXPECT_EQ(monitor->m_timeoutList.front().threshold, 1000);
}

TEST_F(EvaluationTest, BaseNameIsThePartBeforeTheFirstDash) {
    const std::pair<std::string, std::string> cases[] = {
        {"GolemTask", "GolemTask"},
        {"GolemTask-123", "GolemTask"},
        {"a-b-c", "a"},
        {"-leading", ""},
        {"GolemPlugin:Wren-7", "GolemPlugin:Wren"},
        {"", ""},
    };
    for (const auto& [name, base] : cases) {
        EXPECT_EQ(monitor->GetNameWithoutSuffix(name), base) << name;
    }
}

TEST_F(EvaluationTest, DogSleepsOnlyWhenNoStageIsOpen) {
    EXPECT_TRUE(Locked([&] { return monitor->CanDogSleep(); }));
    EXPECT_EQ(MonitorTexts(),
              std::vector<std::string>{"[WatchDogCdr]CanDogSleep() watchdaogcdr sleep now ..."});
    OpenStageSince("Open", 0ms, 1000);
    log.Clear();
    EXPECT_FALSE(Locked([&] { return monitor->CanDogSleep(); }));
    EXPECT_TRUE(MonitorTexts().empty());
}

}  // namespace
}  // namespace monitortest
