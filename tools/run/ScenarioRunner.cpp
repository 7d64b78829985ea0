#include "ScenarioRunner.h"

#include <WatchDogCdr.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>

#include "Expectations.h"
#include "LogDecoder.h"
#include "LogTap.h"
#include "Timeline.h"

namespace wdctool {
namespace {

using namespace std::chrono_literals;

// How long a run waits, once its threads are done, for backtrace timers that
// are still on their way (each fires one second after it is armed).
constexpr auto kSettleLimit = 4s;
constexpr auto kProgressEvery = 1s;

// What the main thread and one scenario thread share.
struct ThreadSlot {
    const ScenarioThread* thread = nullptr;
    std::atomic<bool> done{false};
    std::mutex mutex;  // guards the members below
    pid_t tid = 0;
    HangGate* gate = nullptr;  // set while the thread is in a hang step
    Clock::time_point hangSince;
    bool hangShown = false;
    std::vector<HangRecord> hangs;
};

class Run {
  public:
    Run(const RunPlan& plan, Reporter& reporter) : mPlan(plan), mReporter(reporter) {}

    RunResult Execute() {
        RunResult result;
        result.start = Clock::now();
        mReporter.OnStart(mPlan.title, result.start);
        std::shared_ptr<cdr::WatchDogCdr> monitor = cdr::WatchDogCdr::GetInstance();
        std::vector<std::thread> threads = StartThreads(monitor);
        FollowUntilSettled();
        for (std::thread& thread : threads)
            thread.join();
        Drain(0ms);
        result.end = Clock::now();
        result.stages = mTimeline.Stages();
        for (ThreadSlot& slot : mSlots) {
            result.hangs.insert(result.hangs.end(), slot.hangs.begin(), slot.hangs.end());
        }
        result.expected = mPlan.scenario->expectations.size() + result.hangs.size();
        result.missing =
            MissingDiagnostics(*mPlan.scenario, mPlan.fileName, result.stages, result.hangs);
        mReporter.OnFinish(result);
        return result;
    }

  private:
    std::vector<std::thread> StartThreads(const std::shared_ptr<cdr::WatchDogCdr>& monitor) {
        std::vector<std::thread> threads;
        for (const ScenarioThread& thread : mPlan.scenario->threads) {
            mSlots.emplace_back();
            mSlots.back().thread = &thread;
        }
        for (ThreadSlot& slot : mSlots) {
            threads.emplace_back([this, &slot, monitor] { PlaySteps(slot, *monitor); });
        }
        return threads;
    }

    void PlaySteps(ThreadSlot& slot, cdr::WatchDogCdr& monitor) {
        pthread_setname_np(pthread_self(), slot.thread->name.c_str());
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.tid = static_cast<pid_t>(syscall(SYS_gettid));
        }
        for (const Step& step : slot.thread->steps)
            PlayStep(slot, monitor, step);
        slot.done = true;
    }

    void PlayStep(ThreadSlot& slot, cdr::WatchDogCdr& monitor, const Step& step) {
        switch (step.kind) {
            case StepKind::kBegin:
                monitor.SetWatchDogPoint(step.stage, cdr::WATCHDOG_BEGIN, step.timeoutMs,
                                         step.appendTid);
                return;
            case StepKind::kEnd:
                monitor.SetWatchDogPoint(step.stage, cdr::WATCHDOG_END, 0, step.appendTid);
                return;
            case StepKind::kSleep:
                ScenarioStepSleeping(step.duration);
                return;
            case StepKind::kHang:
                Hang(slot, step);
                return;
        }
    }

    void Hang(ThreadSlot& slot, const Step& step) {
        HangGate gate;
        {
            std::lock_guard<std::mutex> lock(slot.mutex);
            slot.gate = &gate;
            slot.hangSince = Clock::now();
            slot.hangShown = false;
        }
        mPlan.hang(gate, step.duration);
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.gate = nullptr;
        slot.hangs.push_back(
            {slot.thread->name, slot.tid, step.line, mPlan.hangFunctionName, slot.hangShown});
    }

    bool AllThreadsDone() const {
        for (const ThreadSlot& slot : mSlots) {
            if (!slot.done)
                return false;
        }
        return true;
    }

    void FollowUntilSettled() {
        Clock::time_point nextProgress = Clock::now() + kProgressEvery;
        while (!AllThreadsDone()) {
            Drain(100ms);
            if (Clock::now() >= nextProgress) {
                ReportHungThreads();
                nextProgress += kProgressEvery;
            }
        }
        const Clock::time_point limit = Clock::now() + kSettleLimit;
        while (!mTimeline.BacktracesSettled() && Clock::now() < limit)
            Drain(100ms);
    }

    void Drain(std::chrono::milliseconds wait) {
        for (const CapturedLine& line : TakeCapturedLines(wait)) {
            mReporter.OnLogLine(line);
            const std::optional<Event> event = DecodeLogLine(line.tag, line.text);
            if (!event)
                continue;
            for (const Event& told : mTimeline.Apply(line, *event)) {
                mReporter.OnEvent(told);
                if (told.kind == EventKind::kDumpEnd)
                    ReleaseDumpedThread(line.time);
            }
        }
    }

    void ReportHungThreads() {
        for (ThreadSlot& slot : mSlots) {
            std::lock_guard<std::mutex> lock(slot.mutex);
            if (slot.gate == nullptr)
                continue;
            const auto stuck = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - slot.hangSince);
            char text[64];
            std::snprintf(text, sizeof text, "%.1f s", stuck.count() / 1000.0);
            mReporter.OnProgress("thread " + slot.thread->name + " stuck in " +
                                 mPlan.hangFunctionName + " for " + text +
                                 ": waiting for the scan, the backtrace timer and the dump");
        }
    }

    // A hung thread has served its purpose once the dump of its own stage,
    // the one whose focus it is, has covered it; another stage's dump does
    // not release it, or the hang could end before its own stage's dump.
    void ReleaseDumpedThread(Clock::time_point now) {
        const DumpRecord& dump = *mTimeline.LastDump();
        for (ThreadSlot& slot : mSlots) {
            std::lock_guard<std::mutex> lock(slot.mutex);
            if (slot.gate == nullptr || slot.tid != dump.focusTid)
                continue;
            Event stack = HungStack(dump, slot, now);
            for (const StackFrame& frame : stack.frames)
                slot.hangShown |= frame.marked;
            mReporter.OnEvent(stack);
            slot.gate->Release();
        }
    }

    Event HungStack(const DumpRecord& dump, const ThreadSlot& slot, Clock::time_point now) {
        Event stack;
        stack.kind = EventKind::kStack;
        stack.time = now;
        stack.thread = slot.thread->name;
        stack.tid = slot.tid;
        stack.timerId = dump.timerId;
        const auto frames = dump.frames.find(slot.tid);
        if (frames != dump.frames.end())
            stack.frames = frames->second;
        for (StackFrame& frame : stack.frames) {
            frame.marked = frame.function.find(mPlan.hangFunctionName) != std::string::npos;
        }
        const auto skipped = dump.skipped.find(slot.tid);
        stack.detail = skipped != dump.skipped.end() ? skipped->second
                       : stack.frames.empty()        ? "not in the dump"
                                                     : "";
        return stack;
    }

    const RunPlan& mPlan;
    Reporter& mReporter;
    Timeline mTimeline;
    std::list<ThreadSlot> mSlots;  // a list: slots must not move while threads use them
};

}  // namespace

RunResult RunScenario(const RunPlan& plan, Reporter& reporter) {
    return Run(plan, reporter).Execute();
}

}  // namespace wdctool
