#include <StageListener.h>
#include <WatchDogCdr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "MonitorFixture.h"
#include "Sanitizers.h"
#include "monitor/DetachedThread.h"

namespace monitortest {
namespace {

using Kind = cdr::StageEvent::Kind;

// Keeps what a listener heard, for the test to wait on.
class EventLog {
  public:
    std::function<void(const cdr::StageEvent&)> Listener() {
        return [this](const cdr::StageEvent& event) {
            std::lock_guard<std::mutex> lock(mMutex);
            mEvents.push_back(event);
            mChanged.notify_all();
        };
    }

    // The first event of `kind` for `stage`, waiting up to `timeout` for it.
    std::optional<cdr::StageEvent> WaitFor(Kind kind, const std::string& stage,
                                           std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mMutex);
        std::optional<cdr::StageEvent> found;
        mChanged.wait_for(lock, timeout, [&] {
            for (const cdr::StageEvent& event : mEvents) {
                if (event.kind == kind && event.stage == stage) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    size_t Size() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents.size();
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<cdr::StageEvent> mEvents;
};

using Notes = std::vector<std::pair<std::string, std::string>>;

class StageListenerTest : public MonitorTest {
  protected:
    void TearDown() override {
        for (int id : ids)
            cdr::RemoveStageListener(id);
    }

    int Add(std::function<void(const cdr::StageEvent&)> listener) {
        const int id = cdr::AddStageListener(std::move(listener));
        EXPECT_GT(id, 0);
        ids.push_back(id);
        return id;
    }

    // A level-1 breach of a stage whose breach is a jank report, by its end mark.
    void JankBreach(const std::string& name) {
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_BEGIN, 60000, false);
        std::this_thread::sleep_for(250ms);
        monitor->SetWatchDogPoint(name, cdr::WATCHDOG_END, 0, false);
    }

    std::vector<int> ids;
};

TEST_F(StageListenerTest, EndMarkBreachCarriesItsFactsAndTheThreadsNotes) {
    EventLog events;
    Add(events.Listener());
    const int64_t before = systemTime(SYSTEM_TIME_MONOTONIC);
    {
        cdr::ScopedStageNote camera("camera", "0");
        cdr::ScopedStageNote request("request", "42");
        JankBreach("BannerSerialize-a");
    }
    const auto event = events.WaitFor(Kind::kJankReport, "BannerSerialize-a");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->pid, getpid());
    EXPECT_EQ(event->tid, gettid());
    EXPECT_GE(event->costMs, 250);
    EXPECT_EQ(event->thresholdMs, 200);
    EXPECT_EQ(event->level, 1);
    EXPECT_EQ(event->timeoutMs, 60000);
    EXPECT_GE(event->monotonicNs, before);
    EXPECT_LE(event->monotonicNs, systemTime(SYSTEM_TIME_MONOTONIC));
    EXPECT_EQ(event->notes, (Notes{{"camera", "0"}, {"request", "42"}}));
    EXPECT_EQ(event->dropped, 0u);
    EXPECT_FALSE(event->backtraceSkipped);
}

// Nine notes nested on one thread: the ninth finds no place; a long value is
// cut, and the breach line escapes what would end its field.
TEST_F(StageListenerTest, NotesAreBoundedCutAndEscapedInTheBreachLine) {
    EventLog events;
    Add(events.Listener());
    const std::string longValue(100, 'v');
    const std::string cutValue(cdr::ScopedStageNote::kMaxNoteBytes - 1, 'v');
    {
        cdr::ScopedStageNote spaced("a b", "x,y:z");
        cdr::ScopedStageNote cut("long", longValue.c_str());
        std::vector<std::unique_ptr<cdr::ScopedStageNote>> more;
        for (int i = 0; i < 7; ++i)
            more.push_back(std::make_unique<cdr::ScopedStageNote>("n", std::to_string(i).c_str()));
        JankBreach("BannerSerialize-n");
        while (!more.empty())
            more.pop_back();
        // A note after the others ended has its place again.
        cdr::ScopedStageNote again("again", "1");
        JankBreach("BannerSerialize-m");
    }
    const auto full = events.WaitFor(Kind::kJankReport, "BannerSerialize-n");
    ASSERT_TRUE(full);
    Notes expected = {{"a b", "x,y:z"}, {"long", cutValue}};
    for (int i = 0; i < 6; ++i)
        expected.emplace_back("n", std::to_string(i));
    EXPECT_EQ(full->notes, expected);
    const auto again = events.WaitFor(Kind::kJankReport, "BannerSerialize-m");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->notes, (Notes{{"a b", "x,y:z"}, {"long", cutValue}, {"again", "1"}}));

    std::string line;
    for (const std::string& text : MonitorTexts()) {
        if (text.find("stage BannerSerialize-n ") != std::string::npos)
            line = text;
    }
    EXPECT_NE(line.find(", jank report notes=a%20b:x%2Cy%3Az,long:" + cutValue + ",n:0,n:1,"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.substr(line.size() - 4), ",n:5") << line;
}

// A thread without notes writes the breach line as it always was, and its
// events carry none, even while another thread holds notes.
TEST_F(StageListenerTest, AnotherThreadsNotesStayOutOfAStage) {
    EventLog events;
    Add(events.Listener());
    std::promise<void> noted;
    std::promise<void> done;
    std::thread other([&] {
        cdr::ScopedStageNote note("camera", "9");
        noted.set_value();
        done.get_future().wait();
    });
    noted.get_future().wait();
    JankBreach("BannerSerialize-o");
    done.set_value();
    other.join();
    const auto event = events.WaitFor(Kind::kJankReport, "BannerSerialize-o");
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->notes.empty());
    const std::vector<std::string> texts = MonitorTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[WatchDogCdr]CheckTimeCost() breach: stage BannerSerialize-o cost " +
                            std::to_string(event->costMs) + " ms >= lv1 200 ms on thread " +
                            std::to_string(gettid()) + ", jank report"),
              texts.end());
}

// Each thread's dump line shows the notes it held when its handler ran;
// a thread without notes has no notes field.
TEST_F(StageListenerTest, DumpThreadLinesCarryEachThreadsNotes) {
    std::promise<void> ready[2];
    // The threads wait in pthread_cond_wait, where ThreadSanitizer runs a
    // signal's handler at once; in libstdc++'s own futex wait (a future's) it
    // holds the signal until the thread next enters one of its interceptors.
    std::mutex finishLock;
    std::condition_variable finishChanged;
    bool finished = false;
    auto waitForFinish = [&] {
        std::unique_lock<std::mutex> lock(finishLock);
        finishChanged.wait(lock, [&] { return finished; });
    };
    std::atomic<pid_t> tids[2] = {{0}, {0}};
    std::thread camera([&] {
        cdr::ScopedStageNote note("camera", "0");
        cdr::ScopedStageNote request("request", "42");
        tids[0] = gettid();
        ready[0].set_value();
        waitForFinish();
    });
    std::thread plain([&] {
        tids[1] = gettid();
        ready[1].set_value();
        waitForFinish();
    });
    ready[0].get_future().wait();
    ready[1].get_future().wait();
    // A level-2 breach of a stage whose flag word asks for a dump.
    monitor->SetWatchDogPoint("DumpedWithNotes", cdr::WATCHDOG_BEGIN, 0, false);
    monitor->SetWatchDogPoint("DumpedWithNotes", cdr::WATCHDOG_END, 0, false);
    auto threadLine = [&](pid_t tid) {
        const std::string start = "dump thread tid=" + std::to_string(tid) + " ";
        std::string found;
        log.WaitFor(
            [&](const testsupport::LogLine& line) {
                if (line.tag != "brindle" || line.text.rfind(start, 0) != 0)
                    return false;
                found = line.text;
                return true;
            },
            15s);
        return found;
    };
    const std::string noted = threadLine(tids[0]);
    const std::string bare = threadLine(tids[1]);
    {
        std::lock_guard<std::mutex> lock(finishLock);
        finished = true;
    }
    finishChanged.notify_all();
    camera.join();
    plain.join();
    EXPECT_NE(noted.find(" notes=camera:0,request:42 name="), std::string::npos) << noted;
    ASSERT_FALSE(bare.empty());
    EXPECT_EQ(bare.find("notes="), std::string::npos) << bare;
}

// One stage held open past its time-out: the scan samples it, drops it and
// asks for a backtrace, says it is still open at twice its time-out, and its
// end mark says it ended late.
TEST_F(StageListenerTest, ScanAndFollowUpReportEveryKind) {
    EventLog events;
    Add(events.Listener());
    const std::string stage = "ListenedHang";
    {
        cdr::ScopedStageNote note("camera", "1");
        monitor->SetWatchDogPoint(stage, cdr::WATCHDOG_BEGIN, 400, false);
        ASSERT_TRUE(events.WaitFor(Kind::kStillOpen, stage, 15s));
        monitor->SetWatchDogPoint(stage, cdr::WATCHDOG_END, 0, false);
    }
    const auto sampled = events.WaitFor(Kind::kSampled, stage);
    const auto timedOut = events.WaitFor(Kind::kTimedOut, stage);
    const auto requested = events.WaitFor(Kind::kBacktraceRequested, stage);
    const auto stillOpen = events.WaitFor(Kind::kStillOpen, stage);
    const auto endedLate = events.WaitFor(Kind::kEndedLate, stage);
    ASSERT_TRUE(sampled && timedOut && requested && stillOpen && endedLate);
    for (const auto* event : {&*sampled, &*timedOut, &*requested, &*stillOpen, &*endedLate}) {
        SCOPED_TRACE(static_cast<int>(event->kind));
        EXPECT_EQ(event->tid, gettid());
        EXPECT_EQ(event->timeoutMs, 400);
        EXPECT_EQ(event->notes, (Notes{{"camera", "1"}}));
    }
    EXPECT_GE(sampled->costMs, 200);
    EXPECT_EQ(sampled->level, 0);
    EXPECT_GE(timedOut->costMs, 400);
    EXPECT_EQ(timedOut->thresholdMs, 400);
    EXPECT_EQ(timedOut->level, 2);
    EXPECT_EQ(requested->costMs, timedOut->costMs);
    EXPECT_GE(stillOpen->costMs, 800);
    EXPECT_GE(endedLate->costMs, stillOpen->costMs);
    EXPECT_LE(sampled->monotonicNs, timedOut->monotonicNs);
    EXPECT_LE(timedOut->monotonicNs, stillOpen->monotonicNs);
    EXPECT_LE(stillOpen->monotonicNs, endedLate->monotonicNs);
}

TEST_F(StageListenerTest, RefusesAnEmptyListener) {
    EXPECT_LT(cdr::AddStageListener({}), 0);
    EXPECT_TRUE(log.WaitForText("[WatchDogCdr]AddStageListener() refused: an empty listener", 5s));
}

TEST_F(StageListenerTest, NoThreadForDeliveryIsRefusedAndALaterAddWorks) {
    cdr::FailThreadStartsForTesting(true);
    EXPECT_LT(cdr::AddStageListener([](const cdr::StageEvent&) {}), 0);
    cdr::FailThreadStartsForTesting(false);
    EventLog events;
    Add(events.Listener());
    JankBreach("BannerSerialize-b");
    EXPECT_TRUE(events.WaitFor(Kind::kJankReport, "BannerSerialize-b"));
}

// Removal from another thread waits for the call in progress, and the
// listener is not called after it.
TEST_F(StageListenerTest, RemovalWaitsForTheCallInProgressThenSilencesIt) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    const int id = Add([&, released](const cdr::StageEvent&) {
        if (calls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
    });
    JankBreach("BannerSerialize-c");
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    auto removal = std::async(std::launch::async, [id] { cdr::RemoveStageListener(id); });
    EXPECT_EQ(removal.wait_for(300ms), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(removal.wait_for(10s), std::future_status::ready);

    EventLog after;
    Add(after.Listener());
    JankBreach("BannerSerialize-d");
    ASSERT_TRUE(after.WaitFor(Kind::kJankReport, "BannerSerialize-d"));
    EXPECT_EQ(calls.load(), 1);
}

// A listener that removes itself, marks a stage of its own and adds another
// listener, all from the delivery thread.
TEST_F(StageListenerTest, ListenerMayRemoveItselfMarkAndAdd) {
    std::atomic<int> calls{0};
    EventLog added;
    std::atomic<int> selfId{0};
    std::atomic<int> addedId{0};
    selfId = Add([&](const cdr::StageEvent&) {
        if (calls.fetch_add(1) != 0)
            return;
        cdr::RemoveStageListener(selfId.load());
        auto marks = cdr::WatchDogCdr::GetInstance();
        marks->SetWatchDogPoint("FromListener", cdr::WATCHDOG_BEGIN, 1000, true);
        marks->SetWatchDogPoint("FromListener", cdr::WATCHDOG_END, 0, true);
        addedId = cdr::AddStageListener(added.Listener());
    });
    JankBreach("BannerSerialize-e");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (addedId.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GT(addedId.load(), 0);
    ids.push_back(addedId.load());
    JankBreach("BannerSerialize-f");
    EXPECT_TRUE(added.WaitFor(Kind::kJankReport, "BannerSerialize-f"));
    EXPECT_EQ(calls.load(), 1);
}

// A listener that blocks holds up no mark and no dispatch; the queue keeps
// what it can hold and the next event delivered counts the rest.
TEST_F(StageListenerTest, BlockedListenerFillsTheQueueWhichDropsAndCounts) {
    StopWorker();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> firstCall;
    std::atomic<int> calls{0};
    std::atomic<uint32_t> dropped{0};
    Add([&, released](const cdr::StageEvent& event) {
        dropped += event.dropped;
        if (calls.fetch_add(1) == 0) {
            firstCall.set_value();
            released.wait();
        }
    });
    auto dispatchOne = [&](int i) {
        Locked([&] {
            monitor->m_timeoutList.push_front(
                {cdr::THRESHOLD_LV1, "BannerSerialize-" + std::to_string(i), 250, 200});
            monitor->ProcessTimeoutEvent();
        });
    };
    dispatchOne(0);
    ASSERT_EQ(firstCall.get_future().wait_for(10s), std::future_status::ready);
    constexpr int kMore = 1024 + 100;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i <= kMore; ++i)
        dispatchOne(i);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (calls.load() + dropped.load() < 1 + kMore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls.load(), 1 + 1024);
    EXPECT_EQ(dropped.load(), static_cast<uint32_t>(kMore - 1024));
}

// A child of fork() made while a listener is being called: its locks are
// free, and a listener of its own hears its breaches.
TEST_F(StageListenerTest, ForkedChildDeliversOnceItAddsAListener) {
    if (testsupport::kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    std::promise<void> inCall;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    Add([&, released](const cdr::StageEvent&) {
        if (calls.fetch_add(1) == 0) {
            inCall.set_value();
            released.wait();
        }
    });
    JankBreach("BannerSerialize-p");
    ASSERT_EQ(inCall.get_future().wait_for(10s), std::future_status::ready);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto own = cdr::WatchDogCdr::GetInstance();
        EventLog events;
        if (cdr::AddStageListener(events.Listener()) <= 0)
            _exit(2);
        own->SetWatchDogPoint("BannerSerialize-q", cdr::WATCHDOG_BEGIN, 60000, false);
        std::this_thread::sleep_for(250ms);
        own->SetWatchDogPoint("BannerSerialize-q", cdr::WATCHDOG_END, 0, false);
        _exit(events.WaitFor(Kind::kJankReport, "BannerSerialize-q") ? 0 : 3);
    }
    release.set_value();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#if defined(__cpp_exceptions)
TEST_F(StageListenerTest, ThrowingListenerHarmsNeitherOthersNorLaterEvents) {
    Add([](const cdr::StageEvent&) { throw std::runtime_error("listener fault"); });
    EventLog events;
    Add(events.Listener());
    JankBreach("BannerSerialize-g");
    JankBreach("BannerSerialize-h");
    EXPECT_TRUE(events.WaitFor(Kind::kJankReport, "BannerSerialize-g"));
    EXPECT_TRUE(events.WaitFor(Kind::kJankReport, "BannerSerialize-h"));
    EXPECT_TRUE(log.WaitForText(
        "[WatchDogCdr]DeliverStageEvent() a stage listener threw on BannerSerialize-g", 5s));
}
#endif

}  // namespace
}  // namespace monitortest
