// Memory running out while a WatchDog is constructed: the failure reaches the
// caller as std::bad_alloc, with every timer it started ended, the registry
// as it was and the registry lock free. A replacement operator new fails the
// Nth allocation on the constructing thread, for every N up to the first that
// lets construction succeed.

#include <WatchDog.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "tests/watchdog/DogLog.h"
#include "tests/watchdog/FailingAllocation.h"
#include "watchdog/Registry.h"

namespace {

// liblog calls the logger from C code, which an exception must not cross, so
// the planned failure never fires inside it. The texts outlive static
// destruction, when the registry's teardown still logs.
struct Texts {
    std::mutex mutex;
    std::vector<std::string> texts;
};
Texts& LoggedTexts() {
    static Texts* texts = new Texts();
    return *texts;
}

void RecordText(const struct __android_logger_data*, const char* message) {
    failingalloc::Uncounted uncounted;
    std::lock_guard<std::mutex> lock(LoggedTexts().mutex);
    LoggedTexts().texts.push_back(message);
}

std::vector<std::string> TakeTexts() {
    std::lock_guard<std::mutex> lock(LoggedTexts().mutex);
    std::vector<std::string> texts;
    texts.swap(LoggedTexts().texts);
    return texts;
}

TEST(WatchDogOutOfMemoryTest, FailedAllocationLeavesNoTimerNoEntryAndTheLockFree) {
    if (!failingalloc::kCanFailAllocations) {
        GTEST_SKIP() << "operator new cannot be replaced under ThreadSanitizer";
    }
    __android_log_set_logger(RecordText);
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
    tarn::WatchDog kept("kept", 600, nullptr, 0);
    const uint64_t keptStamp = tarn::WatchDog::mBrindleMap.at("kept").timeStamp;
    std::array<char, 64> bulky{};  // too big for std::function's inline storage
    auto callback = [bulky] { (void)bulky; };

    int failures = 0;
    bool failedWithATimerStarted = false;
    for (long n = 1;; ++n) {
        ASSERT_LT(n, 1000) << "construction never succeeded";
        TakeTexts();
        bool thrown = false;
        failingalloc::FailAllocation(n);
        try {
            tarn::WatchDog dog("oom", 600, callback, 0);
            failingalloc::StopFailing();
        } catch (const std::bad_alloc&) {
            failingalloc::StopFailing();
            thrown = true;
        }
        if (!thrown)
            break;
        ++failures;
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");

        ASSERT_EQ(pthread_mutex_trylock(&tarn::RegistryMutex()), 0);
        pthread_mutex_unlock(&tarn::RegistryMutex());
        ASSERT_EQ(tarn::WatchDog::mBrindleMap.size(), 1u);
        EXPECT_EQ(*tarn::WatchDog::mBrindleMap.at("kept").nodeId, 1);
        EXPECT_EQ(tarn::WatchDog::mBrindleMap.at("kept").timeStamp, keptStamp);
        const std::vector<std::string> texts = TakeTexts();
        const std::set<std::string> started = dogtest::StartedTimerIds(texts, "oom");
        EXPECT_EQ(started, dogtest::EndedTimerIds(texts));
        failedWithATimerStarted = failedWithATimerStarted || !started.empty();
    }
    EXPECT_GT(failures, 3);
    EXPECT_TRUE(failedWithATimerStarted);  // the failures reached past the timer's start
    EXPECT_EQ(tarn::WatchDog::mBrindleMap.count("oom"), 1u);
}

}  // namespace
