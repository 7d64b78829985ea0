// Arming through the exported interface: ids, refusals, a start the service
// refuses, the busy warning and what End() and destruction leave alone. No timer here is short
// enough to fire while a test runs, so the registry is read without its lock.

#include <WatchDog.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "tests/watchdog/DogLog.h"
#include "tests/watchdog/FailingTimerStart.h"

namespace {

using dogtest::Described;
using dogtest::Dog;
using dogtest::DogTexts;
using dogtest::Has;
using dogtest::IdOf;
using tarn::WatchDog;

constexpr int kNeverFires = 600;  // seconds: outlives every test process

uint64_t WallClockMicroseconds() {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    using std::chrono::system_clock;
    return static_cast<uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

TEST(WatchDogArmingTest, ArmedTimersGetIdsOneAndTwoAndRefusalsConsumeNone) {
    testsupport::LogCapture log;
    const uint64_t before = WallClockMicroseconds();
    WatchDog first("first", kNeverFires, nullptr, 15);
    const uint64_t after = WallClockMicroseconds();
    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{Dog("entry size 0"), Dog("exit size 0"),
                                                       Dog("create BrindleNode:first"),
                                                       Dog("first Begin, currentSize:1")}));
    EXPECT_TRUE(log.Contains("name=first timeout=600 flag=15"));  // the flag word unchanged

    WatchDog badArgument("refused", 0, nullptr, 15);
    WatchDog sameName("first", kNeverFires, nullptr, 15);
    WatchDog second("second", 1000, nullptr, 11);

    EXPECT_EQ(IdOf("first"), 1);
    EXPECT_EQ(IdOf("second"), 2);
    EXPECT_EQ(WatchDog::mReqIdGenerator, 2);
    EXPECT_EQ(first.GetName(), "first");
    EXPECT_EQ(first.mTimeout, kNeverFires);
    EXPECT_EQ(second.GetName(), "second");
    EXPECT_TRUE(log.Contains("name=second timeout=1000 flag=11"));

    // The entry's stamp, which the registry's lines show, is the wall clock
    // in microseconds at its making.
    const uint64_t stamp = WatchDog::mBrindleMap.at("first").timeStamp;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST(WatchDogArmingTest, RefusedArgumentsArmNothing) {
    struct Case {
        std::string name;
        int timeout;
    };
    for (const Case& c : {Case{"zero", 0}, Case{"negative", -3}, Case{"", 5}, Case{"", 0}}) {
        SCOPED_TRACE("name '" + c.name + "' timeout " + std::to_string(c.timeout));
        testsupport::LogCapture log;
        WatchDog dog(
            c.name, c.timeout, [] {}, 15);
        EXPECT_EQ(DogTexts(log), (std::vector<std::string>{
                                     Dog("entry size 0"), Dog("exit size 0"),
                                     Dog(c.name + " bad arg: " + std::to_string(c.timeout))}));
        EXPECT_EQ(dog.GetName(), "");
        EXPECT_EQ(dog.mTimeout, -1);
        EXPECT_TRUE(WatchDog::mBrindleMap.empty());
        EXPECT_EQ(WatchDog::mReqIdGenerator, 0);
        EXPECT_TRUE(log.TextsWithTag("brindle").empty());  // no timer started
    }
}

TEST(WatchDogArmingTest, NameStillArmedIsRefusedAndTheRegistryShown) {
    WatchDog first("camera", kNeverFires, nullptr, 15);
    testsupport::LogCapture log;
    WatchDog again("camera", 5, nullptr, 15);

    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{Dog("entry size 1"), Dog("exit size 1"),
                                                       Dog("WatchDog: camera exist already"),
                                                       Dog("size:1 " + Described("camera"))}));
    EXPECT_EQ(again.GetName(), "");
    EXPECT_EQ(again.mTimeout, -1);
    EXPECT_EQ(IdOf("camera"), 1);
    EXPECT_EQ(WatchDog::mReqIdGenerator, 1);
    EXPECT_TRUE(log.TextsWithTag("brindle").empty());
}

// Nothing is armed when the service refuses the start, so nothing may hold
// the name: the next request under it arms at once.
TEST(WatchDogArmingTest, RefusedStartEntersNothingAndLeavesTheNameFree) {
    testsupport::LogCapture log;
    failingstart::FailNextTimerStart(-EAGAIN);
    WatchDog refused("camera", kNeverFires, nullptr, 15);
    EXPECT_EQ(DogTexts(log),
              (std::vector<std::string>{Dog("entry size 0"), Dog("exit size 0"),
                                        Dog("camera start failed: " + std::to_string(-EAGAIN))}));
    EXPECT_TRUE(WatchDog::mBrindleMap.empty());

    log.Clear();
    WatchDog again("camera", kNeverFires, nullptr, 15);
    EXPECT_EQ(again.GetName(), "camera");
    EXPECT_TRUE(Has(DogTexts(log), Dog("camera Begin, currentSize:1")));
    EXPECT_FALSE(log.Contains("exist already"));
    EXPECT_EQ(IdOf("camera"), 2);  // the refused start had passed the argument test
    EXPECT_EQ(dogtest::StartedTimerIds(log.TextsWithTag("brindle"), "camera").size(), 1u);
}

TEST(WatchDogArmingTest, BusyWarningFromTheFifthTimerOnWhichIsArmedAnyway) {
    WatchDog a("a", kNeverFires, nullptr, 0);
    WatchDog b("b", kNeverFires, nullptr, 0);
    WatchDog c("c", kNeverFires, nullptr, 0);
    {
        testsupport::LogCapture log;
        WatchDog d("d", kNeverFires, nullptr, 0);
        EXPECT_FALSE(log.Contains("busy"));
        EXPECT_TRUE(Has(DogTexts(log), Dog("d Begin, currentSize:4")));
    }
    testsupport::LogCapture log;
    const std::string registry =
        "size:4 " + Described("a") + Described("b") + Described("c") + Described("d");
    WatchDog e("e", kNeverFires, nullptr, 0);
    EXPECT_EQ(DogTexts(log),
              (std::vector<std::string>{
                  Dog("entry size 4"), Dog("exit size 4"), Dog("brindle seem too busy"),
                  Dog(registry), Dog("create BrindleNode:e"), Dog("e Begin, currentSize:5")}));
    EXPECT_EQ(e.GetName(), "e");
}

TEST(WatchDogArmingTest, EndAndDestructionOnlyLog) {
    testsupport::LogCapture log;
    auto armed = std::make_unique<WatchDog>("stage", kNeverFires, nullptr, 0);
    auto refused = std::make_unique<WatchDog>("", kNeverFires, nullptr, 0);
    log.Clear();

    armed->End();
    armed.reset();
    refused->End();
    refused.reset();

    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{
                                 Dog("name stage currentSize:1"), Dog("name stage currentSize:1"),
                                 Dog("name  currentSize:1"), Dog("name  currentSize:1")}));
    EXPECT_EQ(WatchDog::mBrindleMap.count("stage"), 1u);
    EXPECT_FALSE(log.Contains("end id="));  // the timer is still armed
}

// The entry holds the callback alone: the WatchDog object keeps no copy (a
// moved-from std::function need not be empty), so what the callback holds
// goes with the entry, however long the object lives.
TEST(WatchDogArmingTest, IdsWrapToOneAfterTheLargestInt) {
    WatchDog::mReqIdGenerator = std::numeric_limits<int>::max() - 1;
    WatchDog last("last", kNeverFires, nullptr, 0);
    WatchDog wrapped("wrapped", kNeverFires, nullptr, 0);
    EXPECT_EQ(IdOf("last"), std::numeric_limits<int>::max());
    EXPECT_EQ(IdOf("wrapped"), 1);
}

TEST(WatchDogArmingTest, EntryKeepsTheCallbackWhichNothingButItsWrapperCalls) {
    int calls = 0;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    WatchDog withCallback(
        "with", kNeverFires, [&calls, held] { ++calls; }, 0);
    held.reset();
    WatchDog without("without", 7, nullptr, 0);
    EXPECT_FALSE(withCallback.mCallback);
    EXPECT_EQ(calls, 0);

    testsupport::LogCapture log;
    WatchDog::mBrindleMap.at("with").callback();
    WatchDog::mBrindleMap.at("without").callback();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DogTexts(log), (std::vector<std::string>{Dog("bad mCallback: 7")}));

    EXPECT_FALSE(watched.expired());
    WatchDog::mBrindleMap.erase("with");
    EXPECT_TRUE(watched.expired());
}

}  // namespace
