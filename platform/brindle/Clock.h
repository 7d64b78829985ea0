// The one clock of the service: CLOCK_MONOTONIC, which setting the wall clock
// does not move, as std::chrono time points and as plain nanoseconds for the
// code that runs in a signal handler.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_CLOCK_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_CLOCK_H

#include <time.h>

#include <chrono>
#include <cstdint>

namespace brindle {

// libstdc++ reads CLOCK_MONOTONIC for steady_clock, so its time points share
// the epoch of clock_gettime(CLOCK_MONOTONIC).
using Clock = std::chrono::steady_clock;

inline int64_t ToMonotonicNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Both safe in a signal handler.
int64_t MonotonicNowNs();
timespec NsToTimespec(int64_t ns);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_CLOCK_H
