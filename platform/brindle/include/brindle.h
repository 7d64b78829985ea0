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
// Refused arguments and dump-file failures are logged at error priority.
//
// Backtrace dump (BRINDLE_FLAG_DUMP_BACKTRACE): on expiry, before the
// callback, every thread listed in /proc/self/task is written to the log (tag
// "brindle", info priority) as lines of these forms, in this order:
//   dump begin pid=<pid> id=<timer id> threads=<count> name=<timer name>
//   dump thread tid=<tid> state=<letter> name=<thread name>
//   dump frame tid=<tid> index=<i> pc=0x<hex16> rel_pc=0x<hex16> module=<module> function=<f>
//   dump skipped tid=<tid> reason=<reason>
//   dump end pid=<pid> id=<timer id> threads=<count> unwound=<n> skipped=<n> ms=<elapsed>
// Each thread has one "thread" line followed either by its "frame" lines
// (index 0 is the innermost frame, at most 64 frames) or by one "skipped"
// line. <letter> is the state letter of /proc (R, S, D, T, ...; "?" for a
// thread that has gone). rel_pc is the pc relative to its module, for offline
// symbolisation. <module> is the mapped file, "??" when unknown; <f> is the
// demangled function name followed by "+0x<hex offset>", or "??" when
// unknown. In name, module and function values '%' and control characters
// are written as %XX (two upper-case hex digits), and so are spaces in
// module; name= and function= are the last field and run to the end of the
// line. Reasons: blocks-signal (the thread blocks the dump signal and is not
// asked), no-answer (it did not answer in time), gone (it exited), size-limit
// (the dump's 4096 frame lines or 512 threads are used up),
// signal-unavailable (the dump signal has a handler of someone else),
// no-frames (the unwind found nothing). Other "brindle" lines (start, end,
// expire of other timers) may come between the lines of a dump.
//
// When the property "debug.brindle.dump_dir" names a directory, the same
// lines also go to "<dir>/brindle-<pid>-<timer id>.txt" (truncated if it
// exists), which is complete once the "dump end" line is in the log.
//
// How the dump works: the service thread unwinds itself; every other thread is
// sent the real-time signal SIGRTMIN + 3 (unless /proc shows it blocked), and
// waits in its handler while libbacktrace unwinds its stack, one thread at a
// time. Threads that do not answer cost the dump at most one second in total.
// The handler is installed at the first dump (unless the signal already has
// another handler) and stays installed; it is SA_RESTART and keeps errno, so
// interrupted system calls resume, except those the kernel never restarts
// (nanosleep, poll, epoll_wait, ...), which fail with EINTR as they do for
// any handled signal. Function names of an executable appear only when it
// exports its symbols (-rdynamic; CMake ENABLE_EXPORTS).

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_H

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of __brindle_start_ex(). Only this bit has a meaning; all other
// bits (0x01, 0x04 and 0x08 included, which callers commonly pass) are ignored.
#define BRINDLE_FLAG_DUMP_BACKTRACE 0x02  // dump every thread's native stack on expiry

// Results of brindle_end().
#define BRINDLE_END_CANCELLED 0  // the timer had not expired; its callback never runs
#define BRINDLE_END_IN_FLIGHT \
    1  // the expiry is already being delivered; the callback
       // runs (or runs now) and still reads its `arg`

// Starts the service on first use. Idempotent and thread-safe; returns 0.
int brindle_init(void);

// Arms a one-shot timer that expires `timeout` seconds from now (monotonic
// clock) and then calls `callback(arg)` on the service's thread. The service
// keeps `name` and `arg` as pointers: the caller keeps both valid until
// brindle_end() for this timer has returned (or the callback has run).
// Returns a positive id, unique for the life of the process, or a negative
// value (with a log line) for a null name, a null callback or a timeout below 1
// (-EINVAL), or once every positive id has been used (-EOVERFLOW).
int __brindle_start_ex(const char* name, int timeout, void (*callback)(void*), void* arg, int flag);

// Ends the timer `timerId`: once this returns, no callback for it starts any
// more. Never waits for a callback in progress, so it may be called from inside
// that callback and while holding locks that the callback takes. Returns
// BRINDLE_END_CANCELLED or BRINDLE_END_IN_FLIGHT, or a negative value
// (-ENOENT) for an unknown or already ended id, and for a timer whose callback
// has returned.
int brindle_end(int timerId);

#ifdef __cplusplus
}
#endif

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_H
