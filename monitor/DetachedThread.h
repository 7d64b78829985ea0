// Starting the monitor's detached threads (the worker, backtrace requests).

#ifndef WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
#define WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H

#include <functional>

namespace cdr {

// Runs `body` on a new thread and detaches it at once. Throws
// std::system_error when no thread can be started.
void StartDetachedThread(std::function<void()> body);

// Test hook, not exported: while `fail` is true every start throws
// std::system_error as if the system had no thread to give.
void FailThreadStartsForTesting(bool fail);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
