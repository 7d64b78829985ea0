// Where the library's detached threads run and which signals reach them: the
// one place for what the monitor's threads and the watchdog service's thread
// share, so the two cannot drift apart.
//
// A thread started here owes nothing to its creator, which may be any thread
// of the host: it runs under SCHED_OTHER at the default priority and nice
// value, on the process's CPUs (those of its main thread, which taskset or a
// service manager set for the whole process; a pinned creator's own are not
// inherited), and it blocks every signal but those a fault raises. Neither
// the creator's real-time policy, nor its CPU pinning, nor its signal mask
// carries over; no signal of the host is delivered to the thread; a crash on
// it still reaches the process's crash handler.
//
// Plain pthread and sched calls, no allocation, no exception: built into both
// the library and the service, with or without exceptions.

#ifndef WATCHDOGCDR_THREADPLACEMENT_THREADPLACEMENT_H
#define WATCHDOGCDR_THREADPLACEMENT_THREADPLACEMENT_H

namespace threadplacement {

// Creates a detached thread running `body(arg)` with the policy, priority
// and signal mask above; the creator's own mask is left as it was. Returns
// pthread_create's result: 0, or the error number (EAGAIN when the system
// has no thread to give).
int CreateDetachedThread(void* (*body)(void*), void* arg);

// The new thread's first call: the process's CPUs and nice value 0, which
// the creation attributes cannot set. Going back to nice 0 may need a
// privilege the process lacks, which is fine.
void TakeDefaultPlacement();

}  // namespace threadplacement

#endif  // WATCHDOGCDR_THREADPLACEMENT_THREADPLACEMENT_H
