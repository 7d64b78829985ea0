// The calling thread's kernel thread id, read once per thread.

#ifndef WATCHDOGCDR_MONITOR_THREADID_H
#define WATCHDOGCDR_MONITOR_THREADID_H

#include <cstdint>

namespace cdr {

int32_t CurrentThreadId();

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_THREADID_H
