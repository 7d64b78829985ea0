// The system watchdog service, host edition: named one-shot timers whose
// expiry can dump the native backtraces of every thread of the process.
//
// Threads: any thread may arm and end timers. Expiries are delivered one after
// another, in expiry order, on the service's own thread, with no service lock
// held, so a callback may arm and end timers (its own included) and take locks
// that other threads hold while they call brindle_end().
//
// Log lines: tag "brindle", info priority:
//   start id=<id> name=<name> timeout=<s> flag=<flag>
//   end id=<id>
//   expire id=<id> name=<name> flag=<flag>

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_H

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of __brindle_start_ex(). Unknown bits are ignored.
#define BRINDLE_FLAG_DUMP_BACKTRACE 0x02  // dump every thread's native stack on expiry

// Results of brindle_end().
#define BRINDLE_END_CANCELLED 0  // the timer had not expired; its callback never runs
#define BRINDLE_END_IN_FLIGHT 1  // the expiry is already being delivered; the callback
                                 // runs (or runs now) and still reads its `arg`

// Starts the service on first use. Idempotent and thread-safe; returns 0.
int brindle_init(void);

// Arms a one-shot timer that expires `timeout` seconds from now (monotonic
// clock) and then calls `callback(arg)` on the service's thread. The service
// keeps `name` and `arg` as pointers: the caller keeps both valid until
// brindle_end() for this timer has returned (or the callback has run).
// Returns a positive id, unique for the life of the process, or a negative
// value (with a log line) for a null name, a null callback or a timeout below 1.
int __brindle_start_ex(const char* name, int timeout, void (*callback)(void*), void* arg,
                       int flag);

// Ends the timer `timerId`: once this returns, no callback for it starts any
// more. Never waits for a callback in progress, so it may be called from inside
// that callback and while holding locks that the callback takes. Returns
// BRINDLE_END_CANCELLED or BRINDLE_END_IN_FLIGHT, or a negative value for an
// unknown or already ended id.
int brindle_end(int timerId);

#ifdef __cplusplus
}
#endif

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_H
