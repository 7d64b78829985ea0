// Absolute deadlines for the worker's timed wait on the monotonic clock.

#ifndef WATCHDOGCDR_MONITOR_DEADLINE_H
#define WATCHDOGCDR_MONITOR_DEADLINE_H

#include <cstdint>
#include <ctime>

namespace cdr {

// `now` plus `periodMs`, normalised, the seconds saturating at their largest value.
timespec DeadlineAfter(timespec now, int32_t periodMs);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_DEADLINE_H
