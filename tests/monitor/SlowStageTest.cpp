// Samples of a slow stage's thread while it is still slow, and the follow-up
// of a stage the scan dropped, until its end mark comes: what the worker
// writes and asks the watchdog service for, in which order, and that the
// property turns it all off.

#include <cutils/properties.h>
#include <unistd.h>

#include <brindle.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "DumpParser.h"
#include "DumpTesting.h"
#include "MonitorFixture.h"

namespace monitortest {
class StuckClient;
}

// Where a stuck client's thread sits; samples must name it.
void StageStuckInKnownFunction(monitortest::StuckClient& client);

namespace monitortest {

// A client thread that begins a stage, is stuck in StageStuckInKnownFunction
// until released, then ends the stage.
class StuckClient {
  public:
    StuckClient(cdr::WatchDogCdr& monitor, std::string name, int32_t timeoutMs)
        : mThread([this, &monitor, name, timeoutMs] {
              monitor.SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, timeoutMs, false);
              StageStuckInKnownFunction(*this);
              monitor.SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);
          }) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [this] { return mTid != 0; });
    }
    ~StuckClient() { Release(); }
    StuckClient(const StuckClient&) = delete;
    StuckClient& operator=(const StuckClient&) = delete;

    pid_t Tid() const { return mTid; }

    // Lets the client end its stage, and waits until it has.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReleased = true;
        }
        mChanged.notify_all();
        if (mThread.joinable())
            mThread.join();
    }

    void WaitForRelease() {
        std::unique_lock<std::mutex> lock(mMutex);
        mTid = gettid();
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mReleased; });
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    pid_t mTid = 0;
    bool mReleased = false;
    std::thread mThread;
};

}  // namespace monitortest

__attribute__((noinline)) void StageStuckInKnownFunction(monitortest::StuckClient& client) {
    client.WaitForRelease();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

namespace monitortest {
namespace {

constexpr char kKnownFunction[] = "StageStuckInKnownFunction";
constexpr char kSampleProperty[] = "vendor.camera.WatchDogCdr.SampleEnable";

class SlowStageTest : public MonitorTest {
  protected:
    // Scans every 50 ms instead of 500, so that the multiples of short
    // time-outs fall into scans of their own.
    void ScanOften() {
        Locked([&] { monitor->m_loopPeriodInMs = 50; });
    }

    // Samples are taken in the order they were asked for: once this marker
    // is out, every sample asked for before it is too.
    std::vector<brindletest::Sample> SamplesSoFar() {
        const std::string marker = "marker" + std::to_string(++mMarkers);
        EXPECT_EQ(brindle_sample_thread(0, marker.c_str()), 0);
        EXPECT_TRUE(log.WaitForText("sample skipped tid=0 reason=no-thread label=" + marker, 15s));
        std::vector<brindletest::Sample> samples;
        for (brindletest::Sample& sample : brindletest::ParseSamples(log.TextsWithTag("brindle"))) {
            if (sample.label.rfind("marker", 0) != 0)
                samples.push_back(std::move(sample));
        }
        return samples;
    }

    // Index of the first line whose text starts with `prefix`; -1 when none.
    long IndexOf(const std::string& prefix) const {
        const std::vector<testsupport::LogLine> lines = log.Lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].text.rfind(prefix, 0) == 0)
                return static_cast<long>(i);
        }
        return -1;
    }

    // The ms figure of a still-open line of `name`, -1 for another line.
    static int StillOpenMs(const std::string& name, const testsupport::LogLine& line, pid_t tid) {
        int ms = -1;
        int thread = -1;
        const std::string format =
            "[WatchDogCdr]stage " + name + " still open after %d ms on thread %d";
        if (std::sscanf(line.text.c_str(), format.c_str(), &ms, &thread) != 2 || thread != tid)
            return -1;
        EXPECT_EQ(line.priority, ANDROID_LOG_WARN) << line.text;
        return ms;
    }

    // The open ms in the label of a sample of `name` with time-out `timeoutMs`.
    static int LabelOpenMs(const std::string& name, int timeoutMs,
                           const brindletest::Sample& sample) {
        int open = -1;
        int timeout = -1;
        const std::string format = "stage " + name + " open %d ms, time-out %d ms";
        if (std::sscanf(sample.label.c_str(), format.c_str(), &open, &timeout) != 2 ||
            timeout != timeoutMs) {
            return -1;
        }
        return open;
    }

    int mMarkers = 0;
};

TEST_F(SlowStageTest, OnlyAStagePastHalfItsTimeOutIsSampledInItsFunctionBeforeItsEndMark) {
    ScanOften();
    StuckClient slow(*monitor, "SlowStage", 4000);
    // Beside it, a stage of the same time-out that ends well before half of it.
    monitor->SetWatchDogPoint("QuickStage", cdr::WATCHDOG_BEGIN, 4000, true);
    std::this_thread::sleep_for(500ms);
    monitor->SetWatchDogPoint("QuickStage", cdr::WATCHDOG_END, 0, true);
    ASSERT_TRUE(log.WaitForText(brindletest::SampleEndOf(slow.Tid()), 15s));
    slow.Release();

    const std::vector<brindletest::Sample> samples = SamplesSoFar();
    ASSERT_EQ(samples.size(), 1u);
    const brindletest::Sample& sample = samples[0];
    EXPECT_EQ(sample.tid, slow.Tid());
    const int openMs = LabelOpenMs("SlowStage", 4000, sample);
    EXPECT_GE(openMs, 2000) << sample.label;
    EXPECT_LT(openMs, 4000) << sample.label;
    EXPECT_TRUE(sample.ended);
    EXPECT_TRUE(sample.AnyFrameOf(kKnownFunction));
    // Taken while the stage still ran: before its end mark, which found it open.
    const long sampleEnd = IndexOf(brindletest::SampleEndOf(slow.Tid()));
    const long endMark = IndexOf("[WatchDogCdr]WatchdogMonitorMap delete point SlowStage:");
    ASSERT_GE(endMark, 0);
    EXPECT_LT(sampleEnd, endMark);
    EXPECT_FALSE(log.Contains("name(SlowStage) exceed error threshold"));
}

TEST_F(SlowStageTest, DroppedStageIsSampledAtTwiceAndFourTimesItsTimeOutUntilItsLateEndMark) {
    ScanOften();
    constexpr int kTimeoutMs = 300;
    StuckClient stuck(*monitor, "StuckStage", kTimeoutMs);
    const pid_t tid = stuck.Tid();
    int lastMs = -1;
    ASSERT_TRUE(log.WaitFor(
        [&](const testsupport::LogLine& line) {
            lastMs = StillOpenMs("StuckStage", line, tid);
            return lastMs >= 4 * kTimeoutMs;
        },
        15s));
    // Released once the sample of that line has been taken.
    ASSERT_TRUE(brindletest::WaitUntil([&] {
        for (const brindletest::Sample& sample :
             brindletest::ParseSamples(log.TextsWithTag("brindle"))) {
            if (sample.ended && LabelOpenMs("StuckStage", kTimeoutMs, sample) == lastMs)
                return true;
        }
        return false;
    }));
    stuck.Release();

    const std::vector<brindletest::Sample> samples = SamplesSoFar();
    std::vector<int> stillOpen;
    for (const testsupport::LogLine& line : log.Lines()) {
        const int ms = StillOpenMs("StuckStage", line, tid);
        if (ms >= 0)
            stillOpen.push_back(ms);
    }
    // One line at twice the time-out, one at four times (and one at eight
    // times if the release came that late).
    ASSERT_GE(stillOpen.size(), 2u);
    EXPECT_GE(stillOpen[0], 2 * kTimeoutMs);
    EXPECT_LT(stillOpen[0], 4 * kTimeoutMs);
    EXPECT_GE(stillOpen[1], 4 * kTimeoutMs);
    EXPECT_LE(stillOpen.size(), 3u);

    // The samples at half the time-out and at the drop (one, when a late
    // scan saw both), then one for each still-open line, with its figure.
    ASSERT_GE(samples.size(), 1 + stillOpen.size());
    const size_t beforeDrop = samples.size() - stillOpen.size();
    EXPECT_LE(beforeDrop, 2u);
    EXPECT_GE(LabelOpenMs("StuckStage", kTimeoutMs, samples[0]), kTimeoutMs / 2);
    EXPECT_GE(LabelOpenMs("StuckStage", kTimeoutMs, samples[beforeDrop - 1]), kTimeoutMs);
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].tid, tid) << i;
        EXPECT_TRUE(samples[i].AnyFrameOf(kKnownFunction)) << i;
        if (i >= beforeDrop) {
            EXPECT_EQ(LabelOpenMs("StuckStage", kTimeoutMs, samples[i]), stillOpen[i - beforeDrop]);
        }
    }

    // The late end mark: its own line, then how late it was.
    const std::vector<testsupport::LogLine> lines = log.Lines();
    const long missing =
        IndexOf("[WatchDogCdr]WatchdogMonitorMap  point has been deleted StuckStage:");
    ASSERT_GE(missing, 0);
    const testsupport::LogLine& ended = lines.at(static_cast<size_t>(missing) + 1);
    int tookMs = -1;
    int pastMs = -1;
    ASSERT_EQ(
        std::sscanf(ended.text.c_str(),
                    "[WatchDogCdr]stage StuckStage ended after %d ms, %d ms past its time-out",
                    &tookMs, &pastMs),
        2)
        << ended.text;
    EXPECT_EQ(ended.priority, ANDROID_LOG_WARN);
    EXPECT_GE(tookMs, stillOpen.back());
    EXPECT_EQ(pastMs, tookMs - kTimeoutMs);
    EXPECT_EQ(log.Count("[WatchDogCdr]stage StuckStage ended after"), 1u);
}

// A stage whose end mark never comes keeps the worker waking only until its
// last checkpoint; then the worker waits without a time-out again.
TEST_F(SlowStageTest, StageThatNeverEndsIsFollowedToEightTimesItsTimeOutAndNoFurther) {
    ScanOften();
    monitor->SetWatchDogPoint("Forgotten", cdr::WATCHDOG_BEGIN, 50, false);
    const pid_t tid = gettid();
    // The worker slept once already before the stage began; only a sleep
    // after the last checkpoint shows it has stopped following the stage.
    ASSERT_TRUE(log.WaitForAfter(
        [&](const testsupport::LogLine& line) {
            return StillOpenMs("Forgotten", line, tid) >= 400;
        },
        [](const testsupport::LogLine& line) {
            return line.text == "[WatchDogCdr]CanDogSleep() watchdaogcdr sleep now ...";
        },
        15s));
    log.Clear();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.Count("[WatchDogCdr]ThreadLoop"), 0u);
    EXPECT_EQ(log.Count("still open"), 0u);
}

TEST_F(SlowStageTest, StormOfDroppedStagesIsFollowedOnlyForTheNewestSixtyFour) {
    StopWorker();
    constexpr int kStages = 1000;
    auto nameOf = [](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "Storm%04d", i);
        return std::string(name);
    };
    for (int i = 0; i < kStages; ++i)
        OpenStageSince(nameOf(i), 0ms, 0);
    Locked([&] { monitor->CheckTimeOutLoop(); });  // drops all, in key order
    log.Clear();
    Locked([&] { monitor->CheckTimeOutLoop(); });  // past every checkpoint of a 0 ms time-out
    EXPECT_EQ(log.Count(" still open after "), 64u);
    for (int i = kStages - 64; i < kStages; ++i)
        EXPECT_EQ(log.Count("[WatchDogCdr]stage " + nameOf(i) + " still open after "), 1u) << i;

    log.Clear();
    for (int i = 0; i < kStages; ++i)
        monitor->SetWatchDogPoint(nameOf(i), cdr::WATCHDOG_END, 0, false);
    EXPECT_EQ(log.Count(" ended after "), 64u);
    for (int i = kStages - 64; i < kStages; ++i)
        EXPECT_EQ(log.Count("[WatchDogCdr]stage " + nameOf(i) + " ended after "), 1u) << i;
}

// A new begin mark of a followed name stands for a new stage: the old one is
// followed no further, and the new one's end mark is an ordinary one.
TEST_F(SlowStageTest, NewBeginMarkEndsTheFollowUpWithoutALine) {
    StopWorker();
    OpenStageSince("Again", 0ms, 0);
    Locked([&] { monitor->CheckTimeOutLoop(); });
    monitor->SetWatchDogPoint("Again", cdr::WATCHDOG_BEGIN, 60000, false);
    Locked([&] { monitor->CheckTimeOutLoop(); });
    monitor->SetWatchDogPoint("Again", cdr::WATCHDOG_END, 0, false);
    monitor->SetWatchDogPoint("Again", cdr::WATCHDOG_END, 0, false);  // and once more, late
    EXPECT_EQ(log.Count("[WatchDogCdr]stage Again"), 0u);
    EXPECT_EQ(log.Count("[WatchDogCdr]WatchdogMonitorMap delete point Again:"), 1u);
}

class SlowStageOffTest : public SlowStageTest {
  protected:
    void SetUp() override {
        property_set(kSampleProperty, "false");  // read when the monitor is made
        SlowStageTest::SetUp();
    }
};

TEST_F(SlowStageOffTest, PropertyOffTakesNoSampleAndWritesNoExtraLine) {
    ScanOften();
    constexpr int kTimeoutMs = 300;
    {
        StuckClient stuck(*monitor, "QuietStage", kTimeoutMs);
        ASSERT_TRUE(log.WaitForText("name(QuietStage) exceed error threshold", 15s));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTimeoutMs));  // past 4 times
    }
    EXPECT_TRUE(
        log.Contains("[WatchDogCdr]WatchdogMonitorMap  point has been deleted QuietStage:"));
    EXPECT_TRUE(SamplesSoFar().empty());
    EXPECT_EQ(log.Count("[WatchDogCdr]stage QuietStage"), 0u);
    EXPECT_EQ(log.Count("sample begin"), 0u);
}

}  // namespace
}  // namespace monitortest
