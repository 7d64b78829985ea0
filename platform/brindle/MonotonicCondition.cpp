#include "MonotonicCondition.h"

#include <time.h>

namespace brindle {

MonotonicCondition::MonotonicCondition() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&mCondition, &attributes);
    pthread_condattr_destroy(&attributes);
}

MonotonicCondition::~MonotonicCondition() {
    pthread_cond_destroy(&mCondition);
}

void MonotonicCondition::Wait(std::unique_lock<std::mutex>& lock) {
    pthread_cond_wait(&mCondition, lock.mutex()->native_handle());
}

void MonotonicCondition::WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    // The epoch of steady_clock is that of CLOCK_MONOTONIC.
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    timespec until{};
    until.tv_sec = seconds.count();
    until.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count();
    pthread_cond_timedwait(&mCondition, lock.mutex()->native_handle(), &until);
}

void MonotonicCondition::NotifyOne() {
    pthread_cond_signal(&mCondition);
}

}  // namespace brindle
