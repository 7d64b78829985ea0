// Behaviour that needs the library's internal hooks (linked statically).
#include <limits>
#include <system_error>

#include <ScopedStage.h>

#include "MonitorFixture.h"
#include "monitor/Deadline.h"
#include "monitor/DetachedThread.h"
#include "monitor/StageCost.h"

namespace monitortest {
namespace {

TEST(StageCostTest, TruncatesTowardZeroAndKeeps64Bits) {
    constexpr int64_t kDayNs = int64_t{86400} * 1000 * 1000000;
    EXPECT_EQ(cdr::CostInMs(1999999, 0), 1);
    EXPECT_EQ(cdr::CostInMs(2000000, 0), 2);
    EXPECT_EQ(cdr::CostInMs(0, 1999999), -1);
    EXPECT_EQ(cdr::CostInMs(int64_t{5000} * 1000000 + 999999, 0), 5000);
    EXPECT_EQ(cdr::CostInMs(25 * kDayNs, 0), int64_t{2160000000});  // past INT32_MAX ms
}

TEST(StageCostTest, ClampedToThe32BitBoundsOfALine) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        int64_t ms;
        int32_t clamped;
    } cases[] = {
        {0, 0},
        {-5, -5},
        {kMax, INT32_MAX},
        {kMax + 1, INT32_MAX},
        {INT64_MAX, INT32_MAX},
        {kMin, INT32_MIN},
        {kMin - 1, INT32_MIN},
        {INT64_MIN, INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cdr::ClampedMs(c.ms), c.clamped) << c.ms;
}

TEST(DeadlineTest, AddsThePeriodNormalisedAndSaturating) {
    constexpr time_t kMax = std::numeric_limits<time_t>::max();
    const struct {
        timespec now;
        int32_t periodMs;
        timespec expected;
    } cases[] = {
        {{10, 0}, 500, {10, 500000000}},
        {{10, 600000000}, 500, {11, 100000000}},
        {{10, 499999999}, 500, {10, 999999999}},
        {{10, 500000000}, 500, {11, 0}},
        {{10, 0}, 2500, {12, 500000000}},
        {{kMax - 1, 0}, 5000, {kMax, 0}},
        {{kMax, 900000000}, 500, {kMax, 400000000}},
    };
    for (const auto& c : cases) {
        const timespec deadline = cdr::DeadlineAfter(c.now, c.periodMs);
        EXPECT_EQ(deadline.tv_sec, c.expected.tv_sec) << c.now.tv_sec << " + " << c.periodMs;
        EXPECT_EQ(deadline.tv_nsec, c.expected.tv_nsec) << c.now.tv_sec << " + " << c.periodMs;
    }
}

class ThreadStartFailureTest : public MonitorTest {
  protected:
    void TearDown() override { cdr::FailThreadStartsForTesting(false); }
};

TEST_F(ThreadStartFailureTest, BacktraceRequestIsDroppedAndStateKept) {
    StopWorker();
    cdr::FailThreadStartsForTesting(true);
    Locked([&] {
        monitor->m_tidMap = {{"GolemTask", 9}, {"Other", 1}};
        monitor->m_timeoutList.push_front({cdr::THRESHOLD_LV2, "GolemTask", 9000, 3000});
        monitor->ProcessTimeoutEvent();
        // The caller's lock is still held: another lock attempt must fail.
        EXPECT_NE(pthread_mutex_trylock(&monitor->m_mutex), 0);
    });
    EXPECT_EQ(monitor->m_timeoutList.size(), 1u);
    EXPECT_EQ(monitor->m_tidMap.size(), 2u);
    bool reported = false;
    for (const auto& line : log.Lines()) {
        if (line.priority == ANDROID_LOG_ERROR &&
            line.text.rfind("[WatchDogCdr]DumpBacktraceUsingBrindle() cannot start the backtrace "
                            "thread for GolemTask",
                            0) == 0) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported);
    EXPECT_TRUE(log.TextsWithTag("brindleDog").empty());

    // The process goes on: a later request, with threads available, is made.
    cdr::FailThreadStartsForTesting(false);
    Locked([&] { monitor->ProcessTimeoutEvent(); });
    EXPECT_TRUE(monitor->m_timeoutList.empty());
    EXPECT_TRUE(log.WaitForText("create BrindleNode:wdc-9-GolemTask-tid9", 10s));
}

TEST(SingletonFailureTest, FailedConstructionLeavesHolderEmptyAndLockFree) {
    testsupport::LogCapture log;
    cdr::FailThreadStartsForTesting(true);  // the worker cannot start
    EXPECT_THROW(cdr::WatchDogCdr::GetInstance(), std::system_error);
    EXPECT_TRUE(log.Contains("[WatchDogCdr]Run() cannot start the worker thread: "));
    // No monitor: the guard's constructor fails the same way and marks nothing.
    EXPECT_THROW({ WATCHDOGCDR_SCOPED_STAGE("GolemTask", 100); }, std::system_error);
    EXPECT_FALSE(log.Contains("[watched name:GolemTask-"));
    cdr::FailThreadStartsForTesting(false);
    EXPECT_FALSE(cdr::WatchDogCdr::m_WatchDogCdr);
    ASSERT_EQ(pthread_mutex_trylock(&cdr::WatchDogCdr::m_instanceLock), 0);
    pthread_mutex_unlock(&cdr::WatchDogCdr::m_instanceLock);

    auto monitor = cdr::WatchDogCdr::GetInstance();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor, cdr::WatchDogCdr::m_WatchDogCdr);
    // Every call tried again: the first, the guard's and the last.
    EXPECT_EQ(log.Count("[WatchDogCdr]enter WatchDogCdr()"), 3u);
    EXPECT_EQ(log.Count("[WatchDogCdr]enter Run()"), 3u);
}

}  // namespace
}  // namespace monitortest
