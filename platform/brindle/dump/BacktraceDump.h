// The backtrace dump: every thread of the process with its native stack,
// written to the log (and a file) in the line format documented in <brindle.h>.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "DumpLines.h"
#include "ProcTask.h"
#include "StackCapture.h"
#include "ThreadUnwind.h"
#include "TimerTable.h"

namespace brindle {

// Runs on the service thread only: one dump at a time.
void DumpBacktraces(const DueTimer& timer);

// Why the thread `tid`, as `status` shows it, must not be sent the dump
// signal; nothing when it may be. `canSignal` is false while the signal has
// no handler of ours.
std::optional<SkipReason> ReasonNotToSignal(TaskDirectory& tasks, pid_t tid,
                                            const TaskStatus& status, bool canSignal);

// Whether a thread not signalled for `reason` may still sit in the kernel,
// where its stack can be read in place.
bool ReadsStackInPlace(SkipReason reason);

// The frames of thread `tid`, which is not signalled, unwound from the stack
// pointer and program counter that /proc shows while it is blocked in the
// kernel, on its stack as it is now; null when /proc shows none (the thread runs)
// or the unwind finds nothing. The frames are the unwinder's, valid until its
// next unwind.
const std::vector<Frame>* UnwindInPlace(TaskDirectory& tasks, ThreadUnwinder& unwinder, pid_t tid);

// Why the frames unwound from `snapshot` may stop short; nothing when they
// need not. A snapshot's stack that was not copied, or a read of the
// process's memory refused where the frames end (the unwinder marks it).
std::optional<StackGap> GapOf(const ThreadSnapshot& snapshot, const std::vector<Frame>& frames);
// The same for frames read in place, which have no copy to lack.
std::optional<StackGap> GapOf(const std::vector<Frame>& frames);

// The thread a timer is about: N of a name that ends in "-tid<N>"; 0 when
// the name has no such suffix.
pid_t FocusThreadOf(std::string_view timerName);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
