// A condition variable whose deadlines are on CLOCK_MONOTONIC, so that setting
// the wall clock neither fires timers early nor holds them back.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_MONOTONICCONDITION_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_MONOTONICCONDITION_H

#include <pthread.h>

#include <mutex>

#include "Clock.h"

namespace brindle {

class MonotonicCondition {
  public:
    MonotonicCondition();
    ~MonotonicCondition();
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    void Wait(std::unique_lock<std::mutex>& lock);
    // Returns at `deadline` at the latest; may return early (spurious wake-up).
    void WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    void NotifyOne();
    // In a child after fork(): waiters of the parent's threads are not there.
    void ResetAfterFork();

  private:
    void Initialize();

    pthread_cond_t mCondition;
};

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_MONOTONICCONDITION_H
