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
//   dump begin pid=<pid> id=<timer id> threads=<count> process=<program> name=<timer name>
//   dump thread tid=<tid> state=<letter> [focus=1] [live=1] [reason=<gap>]
//               [notes=<key>:<value>,...] name=<thread name>      (one line)
//   dump kernel tid=<tid> index=<i> function=<kernel function>
//   dump frame tid=<tid> index=<i> pc=0x<hex16> rel_pc=0x<hex16> module=<module>
//              build_id=<hex> [module_changed=1] [reason=read-refused]
//              function=<f>                                      (one line)
//   dump same tid=<tid> as=<earlier tid>
//   dump skipped tid=<tid> reason=<reason>
//   dump end pid=<pid> id=<timer id> threads=<count> unwound=<n> skipped=<n> ms=<elapsed>
//            hold_us=<longest answer> [partial=<n>]
//            [reason=list-failed errno=<errno>]                  (one line)
// Each thread has one "thread" line followed by its "frame" lines (index 0
// is the innermost frame, at most 64 frames), by one "same" line when its
// frames are those of an earlier thread of the dump, or by one "skipped"
// line. live=1 marks a thread that was not signalled and whose stack was
// read where it lies (see below). reason=<gap> marks a thread whose frames
// may stop short: stack-unmapped (its stack pointer was in no readable
// mapping, so nothing was copied) or read-refused (a read of its stack was
// refused); such a thread is counted in partial= (written only when not 0)
// rather than in unwound=, so that threads = unwound + skipped + partial.
// "kernel" lines come right after the thread line of a thread in state D,
// where /proc/<pid>/task/<tid>/stack can be read (it takes CAP_SYS_ADMIN):
// its kernel frames, innermost first, <kernel function> as the kernel names
// them ("<name>+0x<offset>/0x<size>"). reason=list-failed errno=<errno> on
// the end line says why a dump has no threads: the directory of the
// process's threads could not be opened or read (EMFILE when the descriptors
// are used up, ENOENT without /proc). The thread a timer name ending in
// "-tid<N>" is about comes first, marked focus=1. <letter> is the state letter
// of /proc (R, S, D, T, ...; "?" for a thread that has gone). rel_pc is the pc
// relative to its module, for offline symbolisation, and build_id the module's
// GNU build id (empty when it has none). <module> is the mapped file, "??" when
// unknown; <f> is the demangled function name followed by "+0x<hex offset>", or
// "??" when unknown. In name, label, module and function values '%' and control
// characters are written as %XX (two upper-case hex digits), and so are spaces
// in process, module and build_id; name=, label= and function= are the last
// field and run to the end of the line. Reasons: blocks-signal (the thread
// blocks the dump signal and is not asked), in-sigwait (it waits for signals,
// and the dump signal would end its wait), zombie (it has exited), no-answer
// (it did not answer in time), gone (it exited meanwhile), signal-unavailable
// (the dump signal has a handler of someone else), no-frames (the unwind found
// nothing), stopped (state t or T) and uninterruptible (state D). A thread that
// blocks the signal, waits for it, is stopped or waits uninterruptibly gets its
// reason only when its stack cannot be read in place (it runs, or the unwind
// found nothing). Other "brindle" lines (start, end, expire of other timers,
// samples) may come between the lines of a dump.
// A frame marked module_changed=1 lies in a module that was unloaded or
// replaced between the thread's capture and its unwind: module and build_id
// are those of the module the thread was in, function is ?? and the thread's
// frames end there. reason=read-refused on a frame marks where a read of the
// process's memory was refused: the frames end there, and the thread line
// carries reason=read-refused too.
// notes= on a thread line holds the notes the thread had set
// (brindle_set_thread_notes()) when its handler ran, outermost first; its
// keys and values have '%', ',', ':', spaces and control characters written
// as %XX. A thread not signalled, or without notes, has no notes= field.
// The lines are read back by one parser, in platform/brindle/lines/DumpLines.h.
//
// When the property "debug.brindle.dump_dir" names a directory, the same
// lines also go to "<dir>/brindle-<pid>-<timer id>.txt" (truncated if it
// exists), which is complete once the "dump end" line is in the log. When the
// property "debug.brindle.dump_enable" is false, an expiry that asks for a
// dump logs "dump off id=<timer id>" instead and signals no thread.
//
// How the dump works: the threads are taken in batches of 64. Each is sent
// the real-time signal SIGRTMIN + 3; its handler copies the thread's
// registers and at most 128 KiB of its own stack (from the stack pointer up,
// never past its mapping) into memory set aside before the signal was sent,
// and returns at once: it allocates nothing, takes no lock, waits for nothing
// and keeps errno. Once a batch has answered, the service thread unwinds each
// thread from its copy with libunwindstack. So a thread is held for one copy
// (tens of microseconds), whatever it holds (a malloc arena lock included)
// is free again before anything is unwound, and a thread whose stack is
// deeper than the copy shows its innermost frames only. Threads that do not
// answer cost the dump at most one second in total; a batch stops waiting
// once the threads still to answer have exited or another handler has taken
// the signal. The handler is installed at the first dump (unless the signal
// already has another handler) and stays installed; it is checked again
// before every batch and while a batch waits.
//
// The handler copies with plain loads, bounded by a table of the readable
// mappings read before the signals are sent, and makes no system call but
// gettid and a futex wake: a seccomp filter that traps, kills or refuses
// process_vm_readv changes nothing. Its mask leaves SIGSYS, SIGSEGV, SIGBUS,
// SIGILL, SIGFPE and SIGTRAP unblocked, so that a host's own handler of those
// still runs. It runs on the thread's alternate stack when one is set
// (SA_ONSTACK). This library is linked with immediate binding, so the first
// dump needs no more stack than later ones: measured on x86-64 with AVX-512
// (a 3,376-byte kernel signal frame), the kernel's frame and the handler
// take 3,128 bytes, first dump and later ones alike; a one-page alternate
// stack is enough.
//
// Threads not signalled but read in place: a thread that blocks the dump
// signal, waits for it (sigwait(), sigtimedwait(), sigsuspend(), pause()), is
// stopped (t, T) or waits uninterruptibly (D) is unwound from the stack
// pointer and program counter that /proc/<pid>/task/<tid>/syscall shows of a
// thread blocked in the kernel, on its stack as it is at that moment. Such a
// stack may end early where a frame's caller is found through a register
// other than those two, and a thread that wakes during the read may show
// frames of two moments.
//
// What a dump does to a host: every signalled thread runs the handler once.
// The handler is SA_RESTART, so calls the kernel restarts go on unseen
// (read() and write() on pipes and sockets without a time-out, futex waits,
// mutexes and condition variables); the others end as they would for any
// handled signal: poll(), epoll_wait(), select(), nanosleep(), usleep(),
// sigtimedwait() for other signals and recv() with a socket time-out fail
// with EINTR; sleep() returns early; a write() or send() larger than the pipe
// or socket buffer and a recv() with MSG_WAITALL return a short count.
// Threads waiting for signals in sigwait(), sigsuspend() or pause() are not
// signalled (their stacks are read in place). A thread with less than a few KiB
// of stack left can be killed by this handler as by any other: the kernel's
// signal frame takes 1 to 4 KiB of the thread's stack (more with wide vector
// registers), the handler little more. To keep a process from being signalled
// at all, set "debug.brindle.dump_enable" to false, or give SIGRTMIN + 3 a
// disposition of its own (SIG_IGN included) before the first dump. Function
// names of an executable appear only when it exports its symbols (-rdynamic;
// CMake ENABLE_EXPORTS) or has a symbol table.
//
// After fork(), the child has none of the parent's timers and no service
// thread; its first call starts a service of its own.
//
// One-thread sample (brindle_sample_thread()): the same capture of one
// thread, taken on the service thread between expiries, in the order the
// samples were asked for, and written to the log (tag "brindle", info
// priority) as
//   sample begin tid=<tid> [live=1] [reason=<gap>] label=<label>
//   sample frame tid=<tid> index=<i> ...     (the fields of a "dump frame" line)
//   sample end tid=<tid> frames=<n> us=<elapsed>
// or, when the thread cannot be sampled, as the one line
//   sample skipped tid=<tid> reason=<reason> label=<label>
// with the dump's reasons, and no-thread for thread id 0 (the requester did
// not know the thread). live=1 and reason=<gap> are those of a dump's
// thread line. <label> is the requester's, passed on as it is; us is
// the time from the sample's turn to its last frame. A thread that does not
// answer within 250 ms is skipped (no-answer).

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_H

#include <stdint.h>
#include <sys/types.h>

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

// Starts the service on first use. Idempotent and thread-safe; returns 0, or
// -EAGAIN when the service thread could not be started.
int brindle_init(void);

// Arms a one-shot timer that expires `timeout` seconds from now (monotonic
// clock) and then calls `callback(arg)` on the service's thread. The service
// keeps `name` and `arg` as pointers: the caller keeps both valid until
// brindle_end() for this timer has returned (or the callback has run).
// Returns a positive id, unique for the life of the process, or a negative
// value (with a log line) for a null name, a null callback or a timeout below 1
// (-EINVAL), when the service thread could not be started (-EAGAIN), or once
// every positive id has been used (-EOVERFLOW).
int __brindle_start_ex(const char* name, int timeout, void (*callback)(void*), void* arg, int flag);

// Ends the timer `timerId`: once this returns, no callback for it starts any
// more. Never waits for a callback in progress, so it may be called from inside
// that callback and while holding locks that the callback takes. Returns
// BRINDLE_END_CANCELLED or BRINDLE_END_IN_FLIGHT, or a negative value
// (-ENOENT) for an unknown or already ended id, and for a timer whose callback
// has returned.
int brindle_end(int timerId);

// Asks for a sample of the thread `tid` of this process (its kernel thread
// id; 0 when not known), logged with `label`, which is copied. Returns at
// once, never waiting for the sample nor for the service thread beyond a
// short lock: 0 once queued; -EINVAL (with a log line) for a negative tid or
// a null label; -EAGAIN when BRINDLE_MAX_QUEUED_SAMPLES samples are queued
// already (the request is dropped; the first refusal of a run is logged at
// error priority, the next ones until the queue has room again are not) or
// the service thread cannot be started. A child after fork() has none of its
// parent's queued samples.
#define BRINDLE_MAX_QUEUED_SAMPLES 64
int brindle_sample_thread(pid_t tid, const char* label);

// Notes of a thread for its "dump thread" line (notes=<key>:<value>,...):
// the first `count` keys and values, each a string ended by '\0' within its
// BRINDLE_THREAD_NOTE_BYTES. The thread that owns them changes them by
// writing a note's strings before it raises `count`, and lowers `count`
// before it changes a counted note, so that its own dump signal's handler,
// which copies them with plain loads, finds every counted note whole.
#define BRINDLE_MAX_THREAD_NOTES 8
#define BRINDLE_THREAD_NOTE_BYTES 64
struct brindle_thread_notes {
    uint32_t count;
    char keys[BRINDLE_MAX_THREAD_NOTES][BRINDLE_THREAD_NOTE_BYTES];
    char values[BRINDLE_MAX_THREAD_NOTES][BRINDLE_THREAD_NOTE_BYTES];
};
// Makes `notes` (NULL for none) the calling thread's, until it calls again
// or exits; the memory must stay valid until then. Async-signal-safe.
void brindle_set_thread_notes(const struct brindle_thread_notes* notes);

#ifdef __cplusplus
}
#endif

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_H
