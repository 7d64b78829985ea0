// The one-thread sample: what it writes for a thread it can reach and for one
// it cannot, its bounded queue while the service thread is busy, its turn
// beside a dump, and a forked child's queue.

#include <brindle.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DumpTesting.h"
#include "LogCapture.h"
#include "ParkedThreads.h"

namespace {

using namespace std::chrono_literals;
using brindletest::Clock;
using brindletest::CurrentTid;
using brindletest::kGenerous;
using brindletest::kThreadSanitizer;
using brindletest::ParkedThreads;
using brindletest::ParseSamples;
using brindletest::Sample;
using brindletest::SampleEndOf;
using brindletest::SignalBlockingThread;
using brindletest::ThreadNamed;
using brindletest::WaitUntil;

constexpr char kHostileLabel[] = "stage Plugin:Heron-7 open 120 ms, 100% \t of\nit";

// Holds the service thread inside a timer's callback, so that whatever is
// asked of the service meanwhile waits behind it.
class BusyService {
  public:
    BusyService() {
        EXPECT_GT(__brindle_start_ex("busy", 1, &BusyService::Hold, this, 0), 0);
        std::unique_lock<std::mutex> lock(mMutex);
        EXPECT_TRUE(mChanged.wait_for(lock, kGenerous, [this] { return mEntered; }));
    }
    // Returns once the callback no longer touches this object.
    ~BusyService() {
        Release();
        while (!mLeft.load(std::memory_order_acquire))
            std::this_thread::sleep_for(1ms);
    }
    BusyService(const BusyService&) = delete;
    BusyService& operator=(const BusyService&) = delete;

    void Release() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

  private:
    static void Hold(void* raw) {
        auto* self = static_cast<BusyService*>(raw);
        std::unique_lock<std::mutex> lock(self->mMutex);
        self->mEntered = true;
        self->mChanged.notify_all();
        self->mChanged.wait(lock, [self] { return self->mReleased; });
        lock.unlock();
        self->mLeft.store(true, std::memory_order_release);  // its last touch
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mReleased = false;
    std::atomic<bool> mLeft{false};
};

TEST(BrindleSampleTest, ParkedThreadIsSampledWhereItWaitsAtInfoPriority) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(1, "sampled-");
    const pid_t tid = parked.Tids()[0];
    ASSERT_EQ(brindle_sample_thread(tid, kHostileLabel), 0);
    ASSERT_TRUE(log.WaitForText(SampleEndOf(tid), kGenerous));

    const std::vector<Sample> samples = ParseSamples(log.TextsWithTag("brindle"));
    ASSERT_EQ(samples.size(), 1u);
    const Sample& sample = samples[0];
    EXPECT_TRUE(sample.wellFormed);
    EXPECT_TRUE(sample.ended);
    EXPECT_EQ(sample.tid, tid);
    EXPECT_EQ(sample.label, kHostileLabel);
    EXPECT_TRUE(sample.skipped.empty());
    EXPECT_LE(sample.frames.size(), 64u);
    EXPECT_TRUE(sample.AnyFrameOf("parkedInSlowStage"));
    for (const testsupport::LogLine& line : log.Lines()) {
        if (line.tag == "brindle" && line.text.rfind("sample ", 0) == 0) {
            EXPECT_EQ(line.priority, ANDROID_LOG_INFO) << line.text;
        }
    }
}

TEST(BrindleSampleTest, ThreadThatCannotBeSignalledIsSampledOrSkippedInOneLine) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    pid_t gone = 0;
    std::thread([&gone] { gone = CurrentTid(); }).join();
    const SignalBlockingThread blocking;
    const pid_t blocker = blocking.Tid();
    brindle_init();
    pid_t service = 0;
    // The service thread names itself once it runs.
    ASSERT_TRUE(WaitUntil([&service] { return (service = ThreadNamed("brindle")) != 0; }));
    struct Case {
        const char* what;
        pid_t tid;
        const char* skipped;  // nullptr: sampled
    };
    const Case cases[] = {
        {"thread 0, not known", 0, "no-thread"},
        {"a thread that has exited", gone, "gone"},
        {"a thread that blocks the dump signal, read in place", blocker, nullptr},
        {"the service thread itself, unwound where it is", service, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        ASSERT_EQ(brindle_sample_thread(c.tid, c.what), 0);
        const std::string last = c.skipped != nullptr
                                     ? "sample skipped tid=" + std::to_string(c.tid) + " "
                                     : SampleEndOf(c.tid);
        ASSERT_TRUE(log.WaitForText(last, kGenerous));
        const std::vector<Sample> samples = ParseSamples(log.TextsWithTag("brindle"));
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].label, c.what);
        EXPECT_TRUE(samples[0].wellFormed);
        if (c.skipped != nullptr) {
            EXPECT_EQ(samples[0].skipped, c.skipped);
            EXPECT_TRUE(samples[0].frames.empty());
            EXPECT_EQ(samples[0].firstLine, samples[0].lastLine);
        } else {
            EXPECT_TRUE(samples[0].ended);
            EXPECT_FALSE(samples[0].frames.empty());
            EXPECT_EQ(samples[0].live, c.tid == blocker);
        }
    }
}

TEST(BrindleSampleTest, BadArgumentsAreRefusedWithALineAndQueueNothing) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    EXPECT_EQ(brindle_sample_thread(-1, "negative"), -EINVAL);
    EXPECT_EQ(brindle_sample_thread(CurrentTid(), nullptr), -EINVAL);
    EXPECT_EQ(log.Count("sample refused tid=-1 label=negative"), 1u);
    EXPECT_EQ(log.Count("sample refused tid=" + std::to_string(CurrentTid()) + " label=(null)"),
              1u);
    // The service is idle: a later good request comes out alone.
    ASSERT_EQ(brindle_sample_thread(0, "after"), 0);
    ASSERT_TRUE(log.WaitForText("sample skipped tid=0 ", kGenerous));
    EXPECT_EQ(ParseSamples(log.TextsWithTag("brindle")).size(), 1u);
}

// The caller never waits for the service: while its thread is busy, requests
// queue up to the bound and are refused beyond it, with one line for the run
// of refusals; once the service is free every queued one is taken, in order.
TEST(BrindleSampleTest, QueueWhileTheServiceIsBusyIsBoundedAndDrainsInOrder) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(1, "queued-");
    const pid_t tid = parked.Tids()[0];
    BusyService busy;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < BRINDLE_MAX_QUEUED_SAMPLES; ++i)
        ASSERT_EQ(brindle_sample_thread(tid, std::to_string(i).c_str()), 0) << i;
    EXPECT_EQ(brindle_sample_thread(tid, "refused"), -EAGAIN);
    EXPECT_EQ(brindle_sample_thread(tid, "refused too"), -EAGAIN);
    // 66 requests, none waited: far less than one sample's answer time.
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_EQ(log.Count("sample refused tid=" + std::to_string(tid) + ": 64 samples queued"), 1u);
    EXPECT_EQ(log.Count("sample begin"), 0u);

    busy.Release();
    ASSERT_TRUE(WaitUntil([&] {
        return ParseSamples(log.TextsWithTag("brindle")).size() ==
               static_cast<size_t>(BRINDLE_MAX_QUEUED_SAMPLES);
    }));
    ASSERT_TRUE(
        log.WaitForText("sample begin tid=" + std::to_string(tid) + " label=63", kGenerous));
    ASSERT_TRUE(WaitUntil([&] { return ParseSamples(log.TextsWithTag("brindle")).back().ended; }));
    const std::vector<Sample> samples = ParseSamples(log.TextsWithTag("brindle"));
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].label, std::to_string(i));
        EXPECT_TRUE(samples[i].wellFormed && samples[i].ended) << i;
        EXPECT_TRUE(samples[i].AnyFrameOf("parkedInSlowStage")) << i;
    }
    EXPECT_EQ(brindle_sample_thread(tid, "room again"), 0);
}

// A dump and samples use the same capture slots; the service takes them one
// after the other, the due expiry first, and both come out whole.
TEST(BrindleSampleTest, SamplesWaitingBesideADumpComeOutWholeAfterIt) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(4, "beside-");
    int dumpId = 0;
    {
        BusyService busy;
        dumpId = __brindle_start_ex("beside.dump", 1, brindletest::CountCallback, nullptr,
                                    BRINDLE_FLAG_DUMP_BACKTRACE);
        ASSERT_GT(dumpId, 0);
        for (const pid_t tid : parked.Tids())
            ASSERT_EQ(brindle_sample_thread(tid, "beside"), 0);
        std::this_thread::sleep_for(1100ms);  // the dump's timer is due when the service is free
    }
    ASSERT_TRUE(log.WaitForText(brindletest::EndOf(dumpId), kGenerous));
    ASSERT_TRUE(log.WaitForText(SampleEndOf(parked.Tids().back()), kGenerous));

    const std::vector<std::string> texts = log.TextsWithTag("brindle");
    const std::vector<brindletest::Dump> dumps = brindletest::ParseDumps(texts);
    ASSERT_EQ(dumps.size(), 1u);
    brindletest::ExpectWellFormed(dumps[0]);
    const std::vector<Sample> samples = ParseSamples(texts);
    ASSERT_EQ(samples.size(), parked.Tids().size());
    size_t dumpEnd = 0;
    while (texts[dumpEnd].rfind(brindletest::EndOf(dumpId), 0) != 0)
        ++dumpEnd;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].tid, parked.Tids()[i]);
        EXPECT_TRUE(samples[i].wellFormed && samples[i].ended) << i;
        EXPECT_TRUE(samples[i].AnyFrameOf("parkedInSlowStage")) << i;
        EXPECT_GT(samples[i].firstLine, dumpEnd) << i;
        EXPECT_TRUE(dumps[0].AnyFrameOf(parked.Tids()[i], "parkedInSlowStage")) << i;
    }
}

TEST(BrindleSampleTest, ForkedChildHasNoneOfTheParentsQueuedSamples) {
    if (kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    ParkedThreads parked(1, "parent-");
    const pid_t tid = parked.Tids()[0];
    BusyService busy;  // the service thread writes nothing while the child is born
    ASSERT_EQ(brindle_sample_thread(tid, "parent"), 0);

    const brindletest::ChildRun run = brindletest::RunInChild([] {
        if (brindle_sample_thread(CurrentTid(), "child") != 0)
            _exit(1);
        // Expiries and samples are taken in turn, so once the timer armed
        // after it has fired the sample has been taken.
        const int before = brindletest::g_callbacks;
        const bool fired =
            __brindle_start_ex("child.after", 1, brindletest::CountCallback, nullptr, 0) > 0 &&
            WaitUntil([&] { return brindletest::g_callbacks == before + 1; });
        _exit(fired ? 0 : 1);
    });
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    const std::vector<Sample> childSamples = ParseSamples(run.brindleTexts);
    ASSERT_EQ(childSamples.size(), 1u);
    EXPECT_EQ(childSamples[0].label, "child");
    EXPECT_TRUE(childSamples[0].ended);

    busy.Release();
    ASSERT_TRUE(log.WaitForText(SampleEndOf(tid), kGenerous));  // the parent's, in the parent
    EXPECT_EQ(ParseSamples(log.TextsWithTag("brindle")).front().label, "parent");
}

}  // namespace
