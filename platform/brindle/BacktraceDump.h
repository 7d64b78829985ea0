// The backtrace dump: every thread of the process with its native stack,
// written to the log (and a file) in the line format documented in <brindle.h>.

#ifndef WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
#define WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H

#include "TimerTable.h"

namespace brindle {

// Runs on the service thread only: one dump at a time.
void DumpBacktraces(const DueTimer& timer);

}  // namespace brindle

#endif  // WATCHDOGCDR_PLATFORM_BRINDLE_BACKTRACEDUMP_H
