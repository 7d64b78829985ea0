// Fails a test whose threads stop making progress. Each watched thread ticks
// its own slot whenever it completes an operation; a watcher thread looks at
// the slots and, when one has not ticked for the stall limit, names it on
// stderr and aborts. A deadlocked test can end no other way, and a hang is
// exactly what the tests that use this must catch.

#ifndef WATCHDOGCDR_TESTS_RELIABILITY_PROGRESSWATCH_H
#define WATCHDOGCDR_TESTS_RELIABILITY_PROGRESSWATCH_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace reliability {

class ProgressWatch {
  public:
    // `what` names the watched work in the report.
    ProgressWatch(std::string what, size_t slots, std::chrono::seconds stallLimit);
    ~ProgressWatch();
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

    void Tick(size_t slot);
    // The slot's thread has finished: it is no longer expected to tick.
    void Finish(size_t slot);

  private:
    static constexpr int64_t kFinished = INT64_MAX;

    void Watch();
    void AbortIfStalled(int64_t nowNs) const;

    const std::string mWhat;
    const size_t mSlots;
    const int64_t mStallLimitNs;
    std::unique_ptr<std::atomic<int64_t>[]> mLastTickNs;
    std::mutex mMutex;
    std::condition_variable mStop;
    bool mStopping = false;
    std::thread mWatcher;
};

}  // namespace reliability

#endif  // WATCHDOGCDR_TESTS_RELIABILITY_PROGRESSWATCH_H
