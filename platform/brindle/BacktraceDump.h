// The backtrace dump: every thread of the process with its native stack,
// written to the log (and a file) in the line format documented in <brindle.h>.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "DumpLines.h"
#include "ProcTask.h"
#include "TimerTable.h"

namespace brindle {

// Runs on the service thread only: one dump at a time.
void DumpBacktraces(const DueTimer& timer);

// Why the thread `tid`, as `status` shows it, must not be sent the dump
// signal; nothing when it may be. `canSignal` is false while the signal has
// no handler of ours.
std::optional<SkipReason> ReasonNotToSignal(const TaskDirectory& tasks, pid_t tid,
                                            const TaskStatus& status, bool canSignal);

// The thread a timer is about: N of a name that ends in "-tid<N>"; 0 when
// the name has no such suffix.
pid_t FocusThreadOf(std::string_view timerName);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
