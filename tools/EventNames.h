// The short names of run events in the JSON outputs.

#ifndef WATCHDOGCDR_TOOLS_EVENTNAMES_H
#define WATCHDOGCDR_TOOLS_EVENTNAMES_H

#include "RunEvent.h"

namespace wdctool {

const char* EventName(RunEventType type);

}  // namespace wdctool

#endif  // WATCHDOGCDR_TOOLS_EVENTNAMES_H
