// The monitor's side of IgnoreHangsInScope (include/StageListener.h).

#ifndef WATCHDOGCDR_MONITOR_IGNOREDHANGS_H
#define WATCHDOGCDR_MONITOR_IGNOREDHANGS_H

#include <cstdint>

namespace cdr {

// The stages of thread `tid` open in the process-wide monitor start their
// clock again now. Takes the monitor's lock.
void RestartOpenStagesOfThread(int32_t tid);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_IGNOREDHANGS_H
