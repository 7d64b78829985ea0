#include <FastStage.h>
#include <StageListener.h>
#include <WatchDogCdr.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utils/Timers.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace monitortest {
namespace {

using namespace std::chrono_literals;
using Kind = cdr::StageEvent::Kind;

// The events of one stage, kept for the test.
class StageEvents {
  public:
    explicit StageEvents(std::string stage) : mStage(std::move(stage)) {
        mId = cdr::AddStageListener([this](const cdr::StageEvent& event) {
            std::lock_guard<std::mutex> lock(mMutex);
            if (event.stage != mStage)
                return;
            mEvents.push_back(event);
            mChanged.notify_all();
        });
    }
    ~StageEvents() { cdr::RemoveStageListener(mId); }

    std::optional<cdr::StageEvent> WaitFor(Kind kind, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mMutex);
        std::optional<cdr::StageEvent> found;
        mChanged.wait_for(lock, timeout, [&] {
            for (const cdr::StageEvent& event : mEvents) {
                if (event.kind == kind)
                    found = event;
            }
            return found.has_value();
        });
        return found;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents.size();
    }
    int Id() const { return mId; }

  private:
    const std::string mStage;
    int mId;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<cdr::StageEvent> mEvents;
};

// A stage of the calling thread, marked as a host marks it: through the
// monitor's begin and end marks, or as a fast stage.
enum class Road { kWatchPoint, kFastStage };

class MarkedStage {
  public:
    MarkedStage(Road road, const std::string& name, int timeoutMs)
        : mRoad(road),
          mName(name + (road == Road::kFastStage ? "Fast" : "")),
          mTimeoutMs(timeoutMs) {
        if (road == Road::kFastStage)
            mKey = cdr::RegisterStage(mName, timeoutMs);
    }
    void Begin() {
        if (mRoad == Road::kFastStage)
            mFast.emplace(mKey);
        else
            Monitor()->SetWatchDogPoint(mName, cdr::WATCHDOG_BEGIN, mTimeoutMs, false);
    }
    void End() {
        if (mRoad == Road::kFastStage)
            mFast.reset();
        else
            Monitor()->SetWatchDogPoint(mName, cdr::WATCHDOG_END, 0, false);
    }
    // The stage as its events name it: a fast stage carries its thread's id.
    std::string EventName() const {
        return mRoad == Road::kFastStage ? mName + "-" + std::to_string(gettid()) : mName;
    }

  private:
    static std::shared_ptr<cdr::WatchDogCdr> Monitor() { return cdr::WatchDogCdr::GetInstance(); }

    const Road mRoad;
    const std::string mName;
    const int mTimeoutMs;
    cdr::StageKey mKey;
    std::optional<cdr::FastStage> mFast;
};

class IgnoredHangsOnEachRoad : public testing::TestWithParam<Road> {};

INSTANTIATE_TEST_SUITE_P(Roads, IgnoredHangsOnEachRoad,
                         testing::Values(Road::kWatchPoint, Road::kFastStage),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param == Road::kFastStage ? "FastStage" : "WatchPoint";
                         });

// A hang inside the scope is neither sampled nor dropped, and its end mark
// reports nothing; the breach line is not written either.
TEST_P(IgnoredHangsOnEachRoad, HangInsideTheScopeIsNotReported) {
    testsupport::LogCapture log(ANDROID_LOG_WARN);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    MarkedStage stage(GetParam(), "WaitsOnPurpose", 300);
    StageEvents events(stage.EventName());
    {
        cdr::IgnoreHangsInScope ignore;
        stage.Begin();
        std::this_thread::sleep_for(1600ms);  // three scans past its time-out
        stage.End();
    }
    // A stage that breaches after it, so that the listener has caught up.
    StageEvents after("BannerSerialize-after");
    monitor->SetWatchDogPoint("BannerSerialize-after", cdr::WATCHDOG_BEGIN, 60000, false);
    std::this_thread::sleep_for(250ms);
    monitor->SetWatchDogPoint("BannerSerialize-after", cdr::WATCHDOG_END, 0, false);
    ASSERT_TRUE(after.WaitFor(Kind::kJankReport, 10s));
    EXPECT_EQ(events.Size(), 0u);
    for (const testsupport::LogLine& line : log.Lines())
        EXPECT_EQ(line.text.find("WaitsOnPurpose"), std::string::npos) << line.text;
}

// The stage stays open past the scope; its clock starts again when the
// scope ends, and the hang after it is reported as usual.
TEST_P(IgnoredHangsOnEachRoad, StageStillOpenAfterTheScopeIsTimedFromItsEnd) {
    MarkedStage stage(GetParam(), "OutlivesTheScope", 400);
    StageEvents events(stage.EventName());
    int64_t scopeEndNs = 0;
    {
        cdr::IgnoreHangsInScope outer;
        {
            cdr::IgnoreHangsInScope inner;  // nested: only the outer end restarts
            stage.Begin();
            std::this_thread::sleep_for(600ms);
        }
        std::this_thread::sleep_for(600ms);
        EXPECT_EQ(events.Size(), 0u);
        scopeEndNs = systemTime(SYSTEM_TIME_MONOTONIC);
    }
    const auto timedOut = events.WaitFor(Kind::kTimedOut, 10s);
    ASSERT_TRUE(timedOut);
    EXPECT_GE(timedOut->monotonicNs - scopeEndNs, 400 * 1000000LL);
    // Its cost counts from the scope's end, not from the begin mark 1.2 s earlier.
    EXPECT_LT(timedOut->costMs, (timedOut->monotonicNs - scopeEndNs) / 1000000 + 100);
    stage.End();
}

// Another thread's scope leaves this thread's stages alone.
TEST(IgnoredHangsTest, ScopeOnAnotherThreadDoesNotHideAHang) {
    auto monitor = cdr::WatchDogCdr::GetInstance();
    StageEvents events("HangBesideAScope");
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        cdr::IgnoreHangsInScope ignore;
        while (!done)
            std::this_thread::sleep_for(10ms);
    });
    monitor->SetWatchDogPoint("HangBesideAScope", cdr::WATCHDOG_BEGIN, 300, false);
    EXPECT_TRUE(events.WaitFor(Kind::kTimedOut, 10s));
    done = true;
    waiter.join();
    monitor->SetWatchDogPoint("HangBesideAScope", cdr::WATCHDOG_END, 0, false);
}

// In a child that asked its parent to trace it: a backtrace request writes
// the line instead of a dump unless the property turns that off, and the
// listener hears of the request either way. The child's exit status says
// which check failed.
int TracedChild(bool ignoreWhenTraced) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        return 10;
    property_set("vendor.camera.WatchDogCdr.IgnoreWhenTraced", ignoreWhenTraced ? "true" : "false");
    testsupport::LogCapture log(ANDROID_LOG_INFO);
    auto monitor = cdr::WatchDogCdr::GetInstance();
    StageEvents events("UnderADebugger");
    monitor->SetWatchDogPoint("UnderADebugger", cdr::WATCHDOG_BEGIN, 0, false);
    monitor->SetWatchDogPoint("UnderADebugger", cdr::WATCHDOG_END, 0, false);
    const auto requested = events.WaitFor(Kind::kBacktraceRequested, 10s);
    if (!requested)
        return 11;
    if (requested->backtraceSkipped != ignoreWhenTraced)
        return 12;
    const bool skippedLine =
        log.WaitForText("a debugger holds the process (tracer " + std::to_string(getppid()) +
                            "): no backtrace dump for UnderADebugger",
                        ignoreWhenTraced ? 10s : 100ms);
    if (skippedLine != ignoreWhenTraced)
        return 13;
    const bool armed = log.WaitForText("start id=", ignoreWhenTraced ? 1500ms : 10s);
    if (armed == ignoreWhenTraced)
        return 14;
    return 0;
}

TEST(IgnoredHangsTest, NoDumpWhileTracedUnlessThePropertySaysSo) {
    for (const bool ignoreWhenTraced : {true, false}) {
        SCOPED_TRACE(ignoreWhenTraced);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(TracedChild(ignoreWhenTraced));
        // The tracer: every signal stops the child; hand it on.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status) || WIFSIGNALED(status))
                break;
            if (WIFSTOPPED(status))
                ptrace(PTRACE_CONT, child, nullptr, WSTOPSIG(status));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace monitortest
