// Starting the monitor's detached threads (the worker, backtrace requests).

#ifndef WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
#define WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H

#include <functional>

namespace cdr {

// Runs `body` on a new thread named `name` (at most 15 bytes, a string that
// lives as long as the process) and detaches it at once. The thread owes
// nothing to its caller, which may be any client thread: it runs under
// SCHED_OTHER at the default priority, may use the process's CPUs (those of
// its main thread), and blocks every signal but those a fault raises, so
// that neither the caller's real-time policy, its CPU pinning nor its signal
// mask carries over, no signal of the host is delivered to it, and a crash
// on it still reaches the process's crash handler. Throws std::system_error
// when no thread can be started.
void StartDetachedThread(const char* name, std::function<void()> body);

// Test hook, not exported: while `fail` is true every start throws
// std::system_error as if the system had no thread to give.
void FailThreadStartsForTesting(bool fail);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_DETACHEDTHREAD_H
