#include "monitor/Deadline.h"

#include <limits>

namespace cdr {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

time_t SaturatingAdd(time_t seconds, int64_t more) {
    constexpr time_t kMax = std::numeric_limits<time_t>::max();
    return seconds > kMax - more ? kMax : seconds + more;
}

}  // namespace

timespec DeadlineAfter(timespec now, int32_t periodMs) {
    timespec deadline = now;
    deadline.tv_sec = SaturatingAdd(deadline.tv_sec, periodMs / 1000);
    deadline.tv_nsec += (static_cast<int64_t>(periodMs) * 1000000) % kNanosPerSecond;
    if (deadline.tv_nsec > kNanosPerSecond - 1) {
        deadline.tv_nsec -= kNanosPerSecond;
        deadline.tv_sec = SaturatingAdd(deadline.tv_sec, 1);
    }
    return deadline;
}

}  // namespace cdr
