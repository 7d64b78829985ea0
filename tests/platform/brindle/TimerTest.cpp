// Timers of the watchdog service: expiry, cancellation, ends racing delivery.
// Timers are whole seconds, so each test arms several timers at once and
// waits for them together. What a callback touches is static: a callback may
// still be returning when the test body ends.

#include <brindle.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests arm timers of one or two seconds, so ten seconds leaves room for a loaded machine, and
// a timer that never fires still ends as a failure instead of a hang.
constexpr auto kGenerous = 10s;  // upper bound for anything that should take ~1-3 s

// Records the expiries of the timers of one test, in the order they arrive.
class Expiries {
  public:
    // Filled in on the delivering thread, so thread and when describe the delivery itself and not
    // the moment a test got round to looking.
    struct Expiry {
        int label;
        std::thread::id thread;
        Clock::time_point when;
    };
    // What a timer hands back as its arg: which recorder, and which timer.
    struct Arg {
        Expiries* expiries;
        int label;
    };

    // Has the plain function signature the timer API takes, so the recorder can only come in
    // through arg. The Arg and its recorder must therefore outlive the timer.
    static void Callback(void* arg) {
        Arg* a = static_cast<Arg*>(arg);
        a->expiries->Add(a->label);
    }

    // Returns at once if enough expiries are already recorded, and false on time-out. More than
    // count also satisfies it, so tests that care about extras compare Labels() afterwards.
    bool WaitForCount(size_t count, Clock::duration timeout = kGenerous) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mSeen.size() >= count; });
    }
    // Hands out a copy, so callers can read it without the lock while callbacks keep adding.
    std::vector<Expiry> Seen() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSeen;
    }
    // Seen() takes the lock, and mMutex is not recursive, so this must not be called with it held.
    std::vector<int> Labels() {
        std::vector<int> labels;
        for (const Expiry& e : Seen())
            labels.push_back(e.label);
        return labels;
    }

  private:
    void Add(int label) {
        std::lock_guard<std::mutex> lock(mMutex);
        // The time is read under the lock, so the order of entries and the order of their times
        // agree.
        mSeen.push_back({label, std::this_thread::get_id(), Clock::now()});
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Expiry> mSeen;
};

TEST(BrindleTimerTest, InitIsIdempotentAndReturnsZero) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads race the first initialisation; the call after the joins covers the case where
    // it has long been done.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (brindle_init() != 0)
                ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(brindle_init(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST(BrindleTimerTest, TimerFiresOnceAfterItsTimeoutOnTheServiceThreadWithItsArg) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    static Expiries expiries;
    static Expiries::Arg arg{&expiries, 7};
    static Expiries::Arg witness{&expiries, 8};
    // Taken before the start call, so the measured span can only come out longer than the timer's
    // own, and the one-second lower bound below is not missed by sampling late.
    const Clock::time_point armed = Clock::now();
    // The flag is passed in hex and logged in decimal: 0x40 appears as flag=64 in the lines
    // checked below.
    const int id = __brindle_start_ex("fires.once", 1, Expiries::Callback, &arg, 0x40);
    ASSERT_GT(id, 0);
    // Delivered after the first one has been dealt with in full.
    ASSERT_GT(__brindle_start_ex("witness", 1, Expiries::Callback, &witness, 0), 0);

    ASSERT_TRUE(expiries.WaitForCount(2));
    const Expiries::Expiry fired = expiries.Seen().at(0);
    EXPECT_EQ(fired.label, 7);
    EXPECT_NE(fired.thread, std::this_thread::get_id());
    EXPECT_GE(fired.when - armed, 1s);
    EXPECT_LT(fired.when - armed, kGenerous);
    EXPECT_EQ(expiries.Labels(), (std::vector<int>{7, 8}));

    // A delivered timer is forgotten: ending it afterwards is an unknown id.
    EXPECT_LT(brindle_end(id), 0);
    const std::vector<std::string> texts = log.TextsWithTag("brindle");
    const std::string idText = std::to_string(id);
    EXPECT_EQ(texts.at(0), "start id=" + idText + " name=fires.once timeout=1 flag=64");
    EXPECT_EQ(log.Count("expire id=" + idText + " name=fires.once flag=64"), 1u);
    // The failed end above must leave no end line, since only a successful one is logged that way.
    EXPECT_EQ(log.Count("end id=" + idText), 0u);
}

TEST(BrindleTimerTest, TimersExpireInDeadlineOrderAndASlowCallbackLosesNone) {
    static Expiries expiries;
    static std::atomic<bool> slowDone{false};
    struct SlowArg {
        Expiries::Arg arg;
        std::atomic<bool>* done;
    };
    static SlowArg slow{{&expiries, 1}, &slowDone};
    static Expiries::Arg second{&expiries, 2};
    static Expiries::Arg later{&expiries, 3};

    // Armed first but due last, so the expected order 1, 2, 3 can come only from deadlines and not
    // from the order of arming.
    ASSERT_GT(__brindle_start_ex("later", 2, Expiries::Callback, &later, 0), 0);
    ASSERT_GT(__brindle_start_ex(
                  "slow", 1,
                  [](void* a) {
                      SlowArg* s = static_cast<SlowArg*>(a);
                      // The label is recorded before the sleep, so slowDone, not the label, tells
                      // whether this callback has finished.
                      Expiries::Callback(&s->arg);
                      std::this_thread::sleep_for(1500ms);  // past the deadline of "later"
                      s->done->store(true);
                  },
                  &slow, 0),
              0);
    ASSERT_GT(__brindle_start_ex("second", 1, Expiries::Callback, &second, 0), 0);

    ASSERT_TRUE(expiries.WaitForCount(3));
    EXPECT_EQ(expiries.Labels(), (std::vector<int>{1, 2, 3}));
    // One after another: nothing else was delivered while the slow one ran.
    EXPECT_TRUE(slowDone.load());
}

TEST(BrindleTimerTest, TimerEndedBeforeExpiryNeverFires) {
    testsupport::LogCapture log(ANDROID_LOG_DEBUG);
    static Expiries expiries;
    static Expiries::Arg ended{&expiries, 1};
    static Expiries::Arg witness{&expiries, 2};

    const int endedId = __brindle_start_ex("ended", 1, Expiries::Callback, &ended, 0);
    const int witnessId = __brindle_start_ex("witness", 1, Expiries::Callback, &witness, 0);
    ASSERT_GT(endedId, 0);
    ASSERT_GT(witnessId, 0);
    // Has to happen within the second before the deadline, which is why nothing waits between
    // arming and ending.
    EXPECT_EQ(brindle_end(endedId), BRINDLE_END_CANCELLED);
    EXPECT_TRUE(log.Contains("end id=" + std::to_string(endedId)));
    EXPECT_LT(brindle_end(endedId), 0) << "a second end is an unknown id";

    // The witness has the later deadline: the ended one would have come first.
    ASSERT_TRUE(expiries.WaitForCount(1));
    EXPECT_EQ(expiries.Labels(), (std::vector<int>{2}));
    EXPECT_FALSE(log.Contains("expire id=" + std::to_string(endedId)));
}

TEST(BrindleTimerTest, EndFromInsideItsOwnCallbackIsInFlight) {
    struct Self {
        std::atomic<int> id{0};
        std::atomic<int> firstEnd{-100};
        std::atomic<int> secondEnd{-100};
        Expiries expiries;
        Expiries::Arg arg{&expiries, 1};
    };
    static Self self;
    // The callback reads id, which is stored only once the start call has returned; the one-second
    // timeout lies between the two.
    self.id = __brindle_start_ex(
        "ends.itself", 1,
        [](void* a) {
            Self* s = static_cast<Self*>(a);
            s->firstEnd = brindle_end(s->id);
            // The first end has used up the id, so even inside the callback a second one finds
            // nothing to end.
            s->secondEnd = brindle_end(s->id);
            // Recorded last, so when WaitForCount returns both results are already stored.
            Expiries::Callback(&s->arg);
        },
        &self, 0);
    ASSERT_GT(self.id.load(), 0);

    ASSERT_TRUE(self.expiries.WaitForCount(1));
    EXPECT_EQ(self.firstEnd.load(), BRINDLE_END_IN_FLIGHT);
    EXPECT_LT(self.secondEnd.load(), 0);
}

TEST(BrindleTimerTest, EndWhileHoldingALockTheCallbackWaitsForDoesNotDeadlock) {
    struct Shared {
        std::mutex registryLock;
        std::atomic<bool> entered{false};
        std::atomic<bool> gotLock{false};
    };
    static Shared shared;
    // Taken before the timer is armed, so the callback is certain to block on it.
    std::unique_lock<std::mutex> hold(shared.registryLock);
    const int id = __brindle_start_ex(
        "waits.for.lock", 1,
        [](void* a) {
            Shared* s = static_cast<Shared*>(a);
            s->entered = true;
            std::lock_guard<std::mutex> lock(s->registryLock);
            s->gotLock = true;
        },
        &shared, 0);
    ASSERT_GT(id, 0);

    // One deadline serves both polling loops, so together they wait ten seconds at most.
    const Clock::time_point until = Clock::now() + kGenerous;
    while (!shared.entered && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(shared.entered);
    EXPECT_EQ(brindle_end(id), BRINDLE_END_IN_FLIGHT);  // returns although the callback is stuck
    // The lock is still held here, so this shows that the end call did not wait for the callback
    // to finish.
    EXPECT_FALSE(shared.gotLock);
    hold.unlock();

    while (!shared.gotLock && Clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(shared.gotLock);
}

TEST(BrindleTimerTest, IdsArePositiveAndDistinct) {
    static Expiries expiries;
    static Expiries::Arg arg{&expiries, 0};
    std::set<int> ids;
    std::mutex idsLock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Sixty seconds keeps these timers armed until they are cancelled below. They
                // share one name, so only the ids tell them apart.
                const int id = __brindle_start_ex("many", 60, Expiries::Callback, &arg, 0);
                // Guards the set alone; the start calls stay outside it and really run
                // concurrently.
                std::lock_guard<std::mutex> lock(idsLock);
                EXPECT_GT(id, 0);
                ids.insert(id);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // 4 threads times 50 timers make 200 ids. The set drops duplicates, so one repeated id would
    // leave 199.
    EXPECT_EQ(ids.size(), 200u);
    for (int id : ids)
        EXPECT_EQ(brindle_end(id), BRINDLE_END_CANCELLED);
}

TEST(BrindleTimerTest, RefusedArgumentsAreNegativeAndLogged) {
    // Static, so the lambda can use it without a capture and still convert to a plain function
    // pointer.
    static int dummy;
    auto callback = [](void*) { dummy = 1; };
    // Each case spoils one argument and keeps the others valid, so a refusal can be put down to
    // that argument.
    struct Case {
        const char* what;
        const char* name;
        int timeout;
        void (*callback)(void*);
    };
    const Case cases[] = {
        {"null name", nullptr, 1, callback},
        {"null callback", "no.callback", 1, nullptr},
        {"zero timeout", "zero", 0, callback},
        {"negative timeout", "negative", -5, callback},
    };
    for (const Case& c : cases) {
        // A fresh capture per case, so the single line expected below belongs to this call.
        testsupport::LogCapture log(ANDROID_LOG_DEBUG);
        EXPECT_LT(__brindle_start_ex(c.name, c.timeout, c.callback, &dummy, 15), 0) << c.what;
        const std::vector<std::string> texts = log.TextsWithTag("brindle");
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_EQ(texts[0].rfind("refused ", 0), 0u) << c.what << ": " << texts[0];
    }
    // Zero and -1 can never be issued, as ids are positive; 1 and 123456 look like real ids but
    // name no armed timer.
    for (int id : {0, -1, 1, 123456}) {
        testsupport::LogCapture log(ANDROID_LOG_DEBUG);
        EXPECT_LT(brindle_end(id), 0) << id;
        EXPECT_FALSE(log.Contains("end id=")) << id;
    }
    EXPECT_EQ(dummy, 0);
}

}  // namespace
