#include "MonotonicCondition.h"

#include <time.h>

namespace brindle {

MonotonicCondition::MonotonicCondition() {
    Initialize();
}

void MonotonicCondition::ResetAfterFork() {
    Initialize();
}

void MonotonicCondition::Initialize() {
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
    const timespec until = NsToTimespec(ToMonotonicNs(deadline));
    pthread_cond_timedwait(&mCondition, lock.mutex()->native_handle(), &until);
}

void MonotonicCondition::NotifyOne() {
    pthread_cond_signal(&mCondition);
}

}  // namespace brindle
