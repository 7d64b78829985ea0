// Timers that really fire: the expiry removes the entry of a destroyed
// WatchDog, frees the name for arming again, an armed timer outlives a step
// of the wall clock, and an expiry already on its way when its entry is
// pruned reads a live id cell and removes nothing else.
// Timers are whole seconds, so each test waits for one firing only; two
// seconds leave time to look at the entry before it goes.

#include <WatchDog.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "tests/watchdog/DogLog.h"
#include "watchdog/Registry.h"

namespace {

using namespace std::chrono_literals;
using dogtest::Dog;
using dogtest::DogTexts;
using dogtest::Has;
using dogtest::IdOf;
using dogtest::IndexOf;
using tarn::WatchDog;

constexpr auto kGenerous = 10s;  // bound for a one-second timer on a busy machine
constexpr int kNeverFires = 600;

bool WaitForExpiryOf(const testsupport::LogCapture& log, const std::string& name) {
    return log.WaitFor(
        [&](const testsupport::LogLine& line) {
            return line.tag == "brindle" && line.text.rfind("expire id=", 0) == 0 &&
                   line.text.find(" name=" + name + " ") != std::string::npos;
        },
        kGenerous);
}

TEST(WatchDogExpiryTest, ExpiryRemovesTheEntryOfADestroyedObjectAndFreesItsName) {
    testsupport::LogCapture log;
    bool called = false;
    const auto armed = std::chrono::steady_clock::now();
    auto dog = std::make_unique<WatchDog>(
        "stage", 2, [&called] { called = true; }, 0);
    dog.reset();
    std::weak_ptr<int> cell;
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        cell = WatchDog::mBrindleMap.at("stage").nodeId;
    }
    WatchDog whileArmed("stage", 1, nullptr, 0);
    EXPECT_EQ(whileArmed.GetName(), "");
    EXPECT_TRUE(Has(DogTexts(log), Dog("WatchDog: stage exist already")));

    ASSERT_TRUE(log.WaitForText(Dog("remain item:"), kGenerous));
    EXPECT_GE(std::chrono::steady_clock::now() - armed, 1900ms);
    const std::vector<std::string> texts = DogTexts(log);
    const size_t destroyed = IndexOf(texts, Dog("destory BrindleNode:stage, nodeId:1"));
    const size_t remaining = IndexOf(texts, Dog("remain item:0"));
    ASSERT_LT(remaining, texts.size());
    EXPECT_LT(destroyed, remaining);
    EXPECT_FALSE(called);  // expiry does not call the entry's callback
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        EXPECT_TRUE(WatchDog::mBrindleMap.empty());
        EXPECT_TRUE(cell.expired());  // released once its expiry had read it
    }

    WatchDog again("stage", kNeverFires, nullptr, 0);
    EXPECT_EQ(again.GetName(), "stage");
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    EXPECT_EQ(IdOf("stage"), 2);
}

// The wall clock set an hour forward while a backtrace timer is armed (a
// network time fix, say): the next construction prunes, but the timer's entry
// is not old, so the timer fires and its own expiry removes the entry.
TEST(WatchDogExpiryTest, ArmedTimerOutlivesAWallClockStepAndFires) {
    testsupport::LogCapture log;
    auto dog = std::make_unique<WatchDog>("stage", 1, nullptr, 0);
    dog.reset();  // as a backtrace request's thread lets go
    tarn::StepWallClockForwardForTesting(3600'000'000);
    WatchDog next("next", kNeverFires, nullptr, 0);
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        ASSERT_EQ(WatchDog::mBrindleMap.count("stage"), 1u);
    }

    ASSERT_TRUE(WaitForExpiryOf(log, "stage"));
    ASSERT_TRUE(log.WaitForText(Dog("remain item:1"), kGenerous));
    const std::vector<std::string> texts = DogTexts(log);
    EXPECT_LT(IndexOf(texts, Dog("destory BrindleNode:stage, nodeId:1")),
              IndexOf(texts, Dog("remain item:1")));
    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    EXPECT_EQ(WatchDog::mBrindleMap.count("stage"), 0u);
    EXPECT_EQ(WatchDog::mBrindleMap.count("next"), 1u);
}

TEST(WatchDogExpiryTest, ExpiryOfAPrunedEntryReadsALiveCellAndRemovesNothingElse) {
    tarn::AdvanceMonotonicClockForTesting(3600'000'000);  // so that a stamp can be dated back
    testsupport::LogCapture log;
    WatchDog bystander("bystander", kNeverFires, nullptr, 0);
    WatchDog victim("victim", 2, nullptr, 0);
    WatchDog spare("", 0, nullptr, 0);
    std::weak_ptr<int> victimCell;
    {
        watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
        victimCell = WatchDog::mBrindleMap.at("victim").nodeId;
        // From here the victim's StarveToDeath waits for this lock.
        ASSERT_TRUE(WaitForExpiryOf(log, "victim"));
        WatchDog::mBrindleMap.at("victim").monotonicStamp -= 61'000'000;
        spare.RemoveBadNode(tarn::MonotonicNowUs());
        ASSERT_EQ(WatchDog::mBrindleMap.count("victim"), 0u);
        EXPECT_FALSE(victimCell.expired());
        // A fresh id cell, which must not take the place of the victim's.
        spare.Begin("newcomer", kNeverFires, 0);
    }
    ASSERT_TRUE(log.WaitForText(Dog("remain item:"), kGenerous));

    watchdogcdr::PthreadMutexLock lock(tarn::RegistryMutex());
    EXPECT_TRUE(Has(DogTexts(log), Dog("remain item:2")));
    EXPECT_EQ(WatchDog::mBrindleMap.count("bystander"), 1u);
    EXPECT_EQ(WatchDog::mBrindleMap.count("newcomer"), 1u);
    EXPECT_TRUE(victimCell.expired());
}

}  // namespace
