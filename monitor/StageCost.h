// The cost of a stage: whole milliseconds between two monotonic stamps. A
// cost stays in 64 bits while it is compared: 32-bit milliseconds would wrap
// for a stage open 24.8 days. Only what a log line or a 32-bit field holds
// is clamped.

#ifndef WATCHDOGCDR_MONITOR_STAGECOST_H
#define WATCHDOGCDR_MONITOR_STAGECOST_H

#include <cstdint>
#include <limits>

namespace cdr {

inline constexpr int64_t kNsPerMs = 1000000;

// Truncates toward zero, so 1,999,999 ns is 1 ms.
inline int64_t CostInMs(int64_t nowNs, int64_t beginNs) {
    return (nowNs - beginNs) / kNsPerMs;
}

// `ms` for a "%d" of a line or an int32_t field: saturated at its bounds.
inline int32_t ClampedMs(int64_t ms) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ms > kMax ? kMax : ms < kMin ? kMin : ms);
}

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGECOST_H
