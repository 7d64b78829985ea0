// The registry under its lock: DebugShow's text, a direct Begin with a name
// already present, the 61 s pruning rule of RemoveBadNode and StarveToDeath,
// which reads the monotonic clock and not the wall clock, and the closed
// registry of process exit. Entry stamps are set by hand and the clocks moved
// through their test hooks, so nothing waits for time to pass.

#include <WatchDog.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "LogCapture.h"
#include "Sanitizers.h"
#include "tests/watchdog/DogLog.h"
#include "watchdog/Registry.h"

namespace {

using dogtest::Described;
using dogtest::Dog;
using dogtest::DogTexts;
using dogtest::IdOf;
using dogtest::IndexOf;
using tarn::WatchDog;

constexpr int kNeverFires = 600;
constexpr int64_t kSecond = 1'000'000;

std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    for (const auto& entry : WatchDog::mBrindleMap)
        names.push_back(entry.first);
    return names;
}

struct AgedEntry {
    std::string name;
    int64_t ageUs;  // negative: stamped after `nowUs`
};

// The monotonic clock may have started shortly before the test (it counts
// from boot). A day more lets entries be dated back an hour, and takes the
// clock past 2^32 us, which a 32-bit unsigned long would cut short.
uint64_t MonotonicNowADayOn() {
    tarn::AdvanceMonotonicClockForTesting(24 * 3600 * kSecond);
    return tarn::MonotonicNowUs();
}

// Arms every entry first, then dates them back from `nowUs` on the monotonic
// clock: arming prunes, so dating as it goes would lose the old ones before
// the test looks at them.
void ArmAged(const std::vector<AgedEntry>& entries, uint64_t nowUs) {
    std::vector<std::unique_ptr<WatchDog>> dogs;
    for (const AgedEntry& entry : entries) {
        dogs.push_back(std::make_unique<WatchDog>(entry.name, kNeverFires, nullptr, 0));
    }
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    for (const AgedEntry& entry : entries) {
        WatchDog::mBrindleMap.at(entry.name).monotonicStamp = nowUs - entry.ageUs;
    }
}

TEST(WatchDogRegistryTest, DebugShowDescribesEveryEntryInKeyOrder) {
    WatchDog refused("", 0, nullptr, 0);
    testsupport::LogCapture log;
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        WatchDog::DebugShow();
    }
    WatchDog later("beta", kNeverFires, nullptr, 0);
    WatchDog earlier("alpha", kNeverFires, nullptr, 0);
    log.Clear();
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    WatchDog::DebugShow();
    // An entry without id cell or name, as no arming makes one.
    WatchDog::mBrindleMap.emplace("gamma", tarn::BrindleNode(nullptr, nullptr, nullptr, nullptr));
    WatchDog::DebugShow();

    const tarn::BrindleNode& alpha = WatchDog::mBrindleMap.at("alpha");
    const std::string two =
        "size:2 alpha , nodeId:2, timeStamp:" + std::to_string(alpha.timeStamp) +
        "beta , nodeId:1, timeStamp:" + std::to_string(WatchDog::mBrindleMap.at("beta").timeStamp);
    EXPECT_EQ(DogTexts(log),
              (std::vector<std::string>{Dog(two), Dog("create BrindleNode:unknown"),
                                        Dog("size:3 " + Described("alpha") + Described("beta") +
                                            "gamma , nodeId:null")}));
    WatchDog::mBrindleMap.erase("gamma");
    EXPECT_FALSE(log.Contains("destory"));  // a node without name and id goes silently
    EXPECT_EQ(log.Lines().size(), 3u);
}

TEST(WatchDogRegistryTest, DebugShowOfAnEmptyRegistryEndsInOneBlank) {
    testsupport::LogCapture log;
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    WatchDog::DebugShow();
    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{Dog("size:0 ")}));
}

TEST(WatchDogRegistryTest, DirectBeginWithANamePresentStartsAndEndsAFreshTimer) {
    WatchDog armed("stage", kNeverFires, nullptr, 0);
    WatchDog spare("", 0, nullptr, 0);
    const uint64_t stamp = WatchDog::mBrindleMap.at("stage").timeStamp;
    testsupport::LogCapture log;
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        spare.Begin("stage", 30, 0);
    }
    const std::vector<std::string> texts = DogTexts(log);
    EXPECT_EQ(texts, (std::vector<std::string>{Dog("create BrindleNode:stage"),
                                               Dog("destory BrindleNode:stage, nodeId:2"),
                                               Dog("stage Begin, currentSize:1")}));
    EXPECT_EQ(WatchDog::mReqIdGenerator, 2);  // the discarded entry consumed an id
    EXPECT_EQ(IdOf("stage"), 1);
    EXPECT_EQ(WatchDog::mBrindleMap.at("stage").timeStamp, stamp);
    EXPECT_EQ(spare.GetName(), "stage");

    // The fresh timer was started, and ended only after the Begin line.
    std::vector<std::string> all;
    for (const testsupport::LogLine& line : log.Lines())
        all.push_back(line.text);
    const std::set<std::string> started = dogtest::StartedTimerIds(all, "stage");
    ASSERT_EQ(started.size(), 1u);
    const size_t ended = IndexOf(all, "end id=" + *started.begin());
    EXPECT_LT(ended, all.size());
    EXPECT_GT(ended, IndexOf(all, Dog("stage Begin, currentSize:1")));
}

TEST(WatchDogRegistryTest, RemoveBadNodePrunesEntriesFrom61SecondsAndKeepsFutureOnes) {
    WatchDog spare("", 0, nullptr, 0);  // made first: construction prunes
    const uint64_t now = MonotonicNowADayOn();
    ArmAged({{"aged61s", 61 * kSecond},
             {"aged61sMinus1us", 61 * kSecond - 1},
             {"aged10min", 600 * kSecond},
             {"stampedNow", 0},
             {"ahead1us", -1},
             {"ahead1h", -3600 * kSecond}},
            now);
    testsupport::LogCapture log;
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        spare.RemoveBadNode(now);
    }
    EXPECT_EQ(EntryNames(),
              (std::vector<std::string>{"aged61sMinus1us", "ahead1h", "ahead1us", "stampedNow"}));
    EXPECT_EQ(DogTexts(log),
              (std::vector<std::string>{
                  Dog("entry size 6"), Dog("destory BrindleNode:aged10min, nodeId:3"),
                  Dog("destory BrindleNode:aged61s, nodeId:1"), Dog("exit size 4")}));
    EXPECT_EQ(log.Count("end id="), 2u);  // the pruned entries' timers ended
}

TEST(WatchDogRegistryTest, ConstructionPrunesBeforeLookingForTheName) {
    const uint64_t now = MonotonicNowADayOn();
    ArmAged({{"stage", 120 * kSecond}}, now);
    testsupport::LogCapture log;
    WatchDog again("stage", kNeverFires, nullptr, 0);
    EXPECT_EQ(again.GetName(), "stage");
    EXPECT_EQ(IdOf("stage"), 2);
    EXPECT_EQ(DogTexts(log).at(1), Dog("destory BrindleNode:stage, nodeId:1"));
}

TEST(WatchDogRegistryTest, StarveToDeathRemovesTheFiredEntryAndEntriesFrom61Seconds) {
    const uint64_t now = MonotonicNowADayOn();
    // 60.5 s old is 60 whole seconds: kept, as long as this test takes less than half a second.
    ArmAged({{"fired", 0},
             {"aged61s", 61 * kSecond},
             {"aged60.5s", 60 * kSecond + kSecond / 2},
             {"ahead", -3600 * kSecond}},
            now);
    const int firedId = IdOf("fired");

    testsupport::LogCapture log;
    int unknownId = 999;
    WatchDog::StarveToDeath(&unknownId);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"aged60.5s", "ahead", "fired"}));
    const std::vector<std::string> unknown = DogTexts(log);
    ASSERT_EQ(unknown.size(), 3u);
    EXPECT_EQ(unknown[0].rfind(Dog("size:4 "), 0), 0u) << unknown[0];  // DebugShow comes first
    EXPECT_EQ(unknown[1], Dog("destory BrindleNode:aged61s, nodeId:2"));
    EXPECT_EQ(unknown[2], Dog("remain item:3"));

    log.Clear();
    int firedIdCopy = firedId;
    WatchDog::StarveToDeath(&firedIdCopy);
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"aged60.5s", "ahead"}));
    EXPECT_EQ(DogTexts(log).at(1), Dog("destory BrindleNode:fired, nodeId:1"));
    EXPECT_EQ(DogTexts(log).at(2), Dog("remain item:2"));
}

TEST(WatchDogRegistryTest, StarveToDeathWithoutArgumentShowsTheRegistryAndRemovesNothing) {
    WatchDog armed("stage", kNeverFires, nullptr, 0);
    tarn::AdvanceMonotonicClockForTesting(3600 * kSecond);  // even an old entry stays
    testsupport::LogCapture log;
    WatchDog::StarveToDeath(nullptr);
    EXPECT_EQ(DogTexts(log),
              (std::vector<std::string>{Dog("size:1 " + Described("stage")), Dog("arg NULL")}));
    EXPECT_EQ(WatchDog::mBrindleMap.size(), 1u);
}

// An armed entry's age is read from the monotonic clock alone: setting the
// wall clock forward, by however much, ages nothing, wherever pruning runs.
TEST(WatchDogRegistryTest, EntriesAgeByTheMonotonicClockAloneWhereverPruningRuns) {
    struct ClockMove {
        const char* what;
        std::function<void()> move;
        bool pruned;
    };
    const ClockMove moves[] = {
        {"the wall clock set a day forward",
         [] { tarn::StepWallClockForwardForTesting(24 * 3600 * kSecond); }, false},
        {"60 s passed", [] { tarn::AdvanceMonotonicClockForTesting(60 * kSecond); }, false},
        {"61 s passed", [] { tarn::AdvanceMonotonicClockForTesting(61 * kSecond); }, true},
    };
    struct PruningRoute {
        const char* what;
        std::function<void()> run;
    };
    const PruningRoute routes[] = {
        {"a construction", [] { WatchDog refused("", 0, nullptr, 0); }},
        {"another timer's expiry",
         [] {
             int unknownId = 999;
             WatchDog::StarveToDeath(&unknownId);
         }},
    };
    for (const PruningRoute& route : routes) {
        for (const ClockMove& move : moves) {
            SCOPED_TRACE(std::string(move.what) + ", then " + route.what);
            WatchDog armed("armed", kNeverFires, nullptr, 0);
            move.move();
            route.run();
            watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
            EXPECT_EQ(WatchDog::mBrindleMap.count("armed"), move.pruned ? 0u : 1u);
            WatchDog::mBrindleMap.erase("armed");
        }
    }
}

TEST(WatchDogRegistryTest, ClosedRegistryHasEndedEveryTimerAndTouchesNothingMore) {
    auto armed = std::make_unique<WatchDog>("first", kNeverFires, nullptr, 0);
    WatchDog second("second", kNeverFires, nullptr, 0);
    std::weak_ptr<int> firstCell = WatchDog::mBrindleMap.at("first").nodeId;
    int* const firstArg = firstCell.lock().get();
    testsupport::LogCapture log;

    tarn::CloseRegistry();
    EXPECT_TRUE(WatchDog::mBrindleMap.empty());
    std::vector<std::string> destroyed = DogTexts(log);
    std::sort(destroyed.begin(), destroyed.end());  // in no particular order
    EXPECT_EQ(destroyed, (std::vector<std::string>{Dog("destory BrindleNode:first, nodeId:1"),
                                                   Dog("destory BrindleNode:second, nodeId:2")}));
    EXPECT_EQ(log.Count("end id="), 2u);
    EXPECT_TRUE(firstCell.expired());

    // A late expiry finds the cell behind its arg freed; it must not read it.
    log.Clear();
    WatchDog::StarveToDeath(firstArg);
    WatchDog late("late", kNeverFires, nullptr, 0);
    armed.reset();
    EXPECT_EQ(late.GetName(), "");
    EXPECT_TRUE(WatchDog::mBrindleMap.empty());
    EXPECT_EQ(WatchDog::mReqIdGenerator, 2);
    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{Dog("name first currentSize:0")}));
    EXPECT_TRUE(log.TextsWithTag("brindle").empty());
}

// The child of fork() made while another thread arms timers finds the
// registry's lock free and none of its parent's entries, whose timers it
// does not have: it arms the name its parent holds. Its exit status says
// which check failed.
int ArmInForkedChild(const std::string& held) {
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        if (!WatchDog::mBrindleMap.empty())
            return 2;
    }
    WatchDog dog(held, kNeverFires, nullptr, 0);
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    return EntryNames() == std::vector<std::string>{held} ? 0 : 3;
}

TEST(WatchDogRegistryTest, ForkedChildStartsWithAnEmptyRegistryWhileAThreadArms) {
    if (testsupport::kThreadSanitizer)
        GTEST_SKIP() << testsupport::kThreadSanitizerForkSkip;
    // The test's log capture is not made for a fork; the lines go nowhere.
    __android_log_set_logger([](const __android_logger_data*, const char*) {});
    WatchDog held("held.by.parent", kNeverFires, nullptr, 0);
    std::atomic<bool> done{false};
    std::thread arming([&] {
        while (!done)
            WatchDog busy("armed.again", kNeverFires, nullptr, 0);  // refused after the first
    });
    for (int round = 0; round < 100; ++round) {
        const int status = testsupport::RunInForkedChild(
            [] { return ArmInForkedChild("held.by.parent"); }, std::chrono::seconds(10));
        if (status != 0) {
            ADD_FAILURE() << "child of round " << round << (status == -1 ? " hung" : " failed: ")
                          << status;
            break;
        }
    }
    done = true;
    arming.join();
    __android_log_set_logger(__android_log_stderr_logger);
}

}  // namespace
