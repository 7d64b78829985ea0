// Absolute deadlines for the worker's timed wait on the monotonic clock.

#ifndef WATCHDOGCDR_MONITOR_DEADLINE_H
#define WATCHDOGCDR_MONITOR_DEADLINE_H

#include <cstdint>
#include <ctime>
#include <limits>

namespace cdr {

// `now` plus `periodMs`, normalised, the seconds saturating at their largest value.
inline timespec DeadlineAfter(timespec now, int32_t periodMs) {
    constexpr int64_t kNanosPerSecond = 1000000000;
    constexpr time_t kMaxSeconds = std::numeric_limits<time_t>::max();
    auto saturatingAdd = [](time_t seconds, time_t more) {
        return seconds > kMaxSeconds - more ? kMaxSeconds : seconds + more;
    };
    timespec deadline = now;
    deadline.tv_sec = saturatingAdd(deadline.tv_sec, periodMs / 1000);
    deadline.tv_nsec += (static_cast<int64_t>(periodMs) * 1000000) % kNanosPerSecond;
    if (deadline.tv_nsec > kNanosPerSecond - 1) {
        deadline.tv_nsec -= kNanosPerSecond;
        deadline.tv_sec = saturatingAdd(deadline.tv_sec, 1);
    }
    return deadline;
}

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_DEADLINE_H
