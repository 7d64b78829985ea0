// Starting the monitor's detached threads (the worker, backtrace requests).

#ifndef WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
#define WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H

#include <functional>

namespace cdr {

// Runs `body` on a new detached thread named `name` (at most 15 bytes, a
// string that lives as long as the process), placed and masked as
// threadplacement/ThreadPlacement.h says, placed before it is named. Returns
// 0, or an error number with nothing started and `body` dropped: EAGAIN when
// the system has no thread to give, ENOMEM when the start's own record
// cannot be allocated, or pthread_create's own. Allocates nothing else and
// throws nothing.
int StartMonitorThread(const char* name, std::function<void()> body);

// Test hook, not exported: while `fail` is true every start fails with
// EAGAIN, as if the system had no thread to give.
void FailThreadStartsForTesting(bool fail);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
