// The cost of a stage: whole milliseconds between two monotonic stamps.

#ifndef WATCHDOGCDR_MONITOR_STAGECOST_H
#define WATCHDOGCDR_MONITOR_STAGECOST_H

#include <cstdint>

namespace cdr {

inline constexpr int64_t kNsPerMs = 1000000;

// Truncates toward zero, so 1,999,999 ns is 1 ms.
inline int32_t CostInMs(int64_t nowNs, int64_t beginNs) {
    return static_cast<int32_t>((nowNs - beginNs) / kNsPerMs);
}

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_STAGECOST_H
