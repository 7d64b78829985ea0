// The monitor's side of IgnoreHangsInScope (include/StageListener.h).

#ifndef WATCHDOGCDR_MONITOR_IGNOREDHANGS_H
#define WATCHDOGCDR_MONITOR_IGNOREDHANGS_H

#include <cstdint>

namespace cdr {

// The stages the calling thread (whose id is `tid`) has open start their
// clock again now: those in the process-wide monitor's maps and its fast
// stages. Takes the monitor's lock.
void RestartOwnOpenStages(int32_t tid);

}  // namespace cdr

#endif  // WATCHDOGCDR_MONITOR_IGNOREDHANGS_H
